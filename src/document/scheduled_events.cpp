/*
 * Saves, converts and loads the timeline events of a configuration through state files. Saving
 * groups the events by first channel and writes the files of the channels whose changed counter it
 * finds above zero. The version check runs before the load and may move an old single file to
 * "tmp"; the load then reads either that file or one file per channel, never both. Loaded events
 * pass through MergeEvent or AppendUntagged into the root's event list, which the load has emptied
 * beforehand. Refused events are gathered in one discard collection that lives for the whole load.
 */
#include "document/scheduled_events.h"

#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/cx_archive.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "document/document_file.h"
#include "document/document_messages.h"
#include "document/state_files.h"
#include "model/matrix.h"
#include "model/request_seam.h"
#include "model/timeline_seam.h"
#include "platform/file_util.h"

namespace scheduled_events_detail {

/// View hint of a replaced or deleted event.
constexpr int32_t kHintEventsChanged = 43;
/// Version from which a channel file holds class-tagged events.
constexpr uint16_t kFirstTaggedVersion = 3;

/// One read of a file: the archive set up for events, and what it refused.
struct SReadContext
{
    // These are references to locals of LoadScheduledEvents and to the configuration, so the
    // struct must not outlive that call.
    CMatrix& root;
    const CTimelineServices& services;
    CStateLoadDiscards& discards;
};

void PrepareArchive(CxArchive& ar, CDocumentArchiveContext& context, const CTimelineServices& services,
                    bool loading, bool legacy)
{
    // Reader and writer share this setup, so both treat the same classes as owned. Channels are
    // not among the classes added here by name; ReadConvertedFile adds the channel class itself
    // because its file carries the channels in full.
    ar.AttachDocument(&context);
    ar.SetComponentMode();
    ar.AddOwnedClass(services.eventClass);
    services.addOwnedClasses(ar);
    if (loading)
        ar.SetCollectMode();
    // This has to be set before the first object is read, since it changes which objects enter the
    // archive's table and so how back-references are numbered.
    if (legacy)
        ar.SetMapEveryObject();
}

/// A new event of the event class, its own fields read without a class tag (old layouts).
CMatrix_Component* ReadUntaggedEvent(CxArchive& ar, const CTimelineServices& services)
{
    CObject* object = services.eventClass->CreateObject();
    auto* event = DynamicDowncast<CMatrix_Component>(object);
    // The created object must be both a component and a timeline event. Otherwise it is deleted
    // here, through the original pointer because the downcast may have given null, and the read is
    // aborted as a bad class.
    if (!event || !AsTimelineEvent(event))
    {
        delete object;
        ar.ThrowArchive(CArchiveException::badClass);
    }
    // Until the return nobody else owns the event, so a failure while its fields are read has to
    // delete it before the exception goes on.
    try
    {
        event->Serialize(ar);
    }
    catch (...)
    {
        delete event;
        throw;
    }
    return event;
}

/// Old layouts: the event joins the list once, registered, marked changed.
void AppendUntagged(CxArchive& ar, CMatrix& root, CMatrix_Component* event)
{
    if (!root.GetTimelineEvents().Contains(event))
        root.GetTimelineEvents().AddTail(event);
    // Marking comes last and relies on the channels the event already has: it raises their changed
    // counters, so the next save writes those channels in the current layout.
    ar.RegisterTree(event);
    root.MarkScheduledEventChanged(event);
}

/// Registers the event, rebuilds its secondary actions and marks it modified with its own time.
void Adopt(CxArchive& ar, CMatrix& root, CMatrix_Component* event)
{
    // Both merge outcomes that keep the loaded event end here, after it has been put in the list.
    ar.RegisterTree(event);
    AsTimelineEvent(event)->CollectSecondaries();
    root.MarkComponentModified(event, event->GetStateTime().GetValue(), 0);
}

/// Merges one event of a channel file into the configuration.
void MergeEvent(CxArchive& ar, SReadContext& read, CMatrix_Component* channel, CMatrix_Component* loaded)
{
    CMatrix& root = read.root;
    ITimelineEvent* event = AsTimelineEvent(loaded);
    if (!event)
    {
        // A refused object is dropped from the archive and handed to the discards instead of being
        // deleted on the spot; the three refusals in this method follow the same pattern.
        ar.DropTree(loaded);
        read.discards.Add(loaded);
        return;
    }
    // The event is tied to the channel of the file it came from before the decisions below, in
    // addition to the channels it stored itself.
    event->AddChannel(channel);
    if (root.IsTombstoned(loaded->GetRsn()))
    {
        ar.DropTree(loaded);
        PostInformationLine("Tombstoned Event Detected: \"" + loaded->GetDescription() + "\"");
        read.discards.Add(loaded);
        return;
    }
    // The same event can lie in two channel files, so the lookup goes by RSN. A component found
    // there that is not a timeline event does not count as a copy, and the loaded event is simply
    // appended.
    CMatrix_Component* existing = root.LookupComponent(loaded->GetRsn());
    if (existing && AsTimelineEvent(existing))
    {
        // On equal times the copy already present wins. With 100 present, a loaded 100 is dropped
        // and a loaded 101 replaces it.
        if (existing->GetStateTime().GetValue() >= loaded->GetStateTime().GetValue())
        {
            TracePlain("\v###### Dropping: %s vs %s\v", existing->GetDescription().c_str(),
                       loaded->GetDescription().c_str());
            ar.DropTree(loaded);
            read.discards.Add(loaded);
            return;
        }
        TracePlain("\v###### Replacing: %s vs %s\v", existing->GetDescription().c_str(),
                   loaded->GetDescription().c_str());
        // The list is swapped before the old copy is deleted and before the views are told, so a
        // view that refreshes finds the new event in the list.
        root.GetTimelineEvents().Remove(existing);
        root.GetTimelineEvents().AddTail(loaded);
        ar.RegisterTree(loaded);
        existing->Delete();
        root.UpdateAllViews(nullptr, kHintEventsChanged, nullptr);
        root.MarkScheduledEventChanged(loaded);
        Adopt(ar, root, loaded);
        return;
    }
    root.GetTimelineEvents().AddTail(loaded);
    Adopt(ar, root, loaded);
}

/// One attempt at a channel file.
void ReadChannelFile(CxArchive& ar, uint16_t version, SReadContext& read, CDocumentArchiveContext& context,
                     CMatrix_Component* channel, bool legacy)
{
    // The version picks the layout: 0 to 2 take the untagged branch, 3 and above the tagged one.
    // Events are merged one by one while reading, so the list already changes before the end of
    // the file is reached.
    PrepareArchive(ar, context, read.services, true, legacy);
    if (version < kFirstTaggedVersion)
    {
        RSN rsn;
        ar.ReadRsn(rsn);
        // A file that names another channel ends the read without an exception, and none of its
        // events is added.
        if (rsn != channel->GetRsn())
            return;
        uint32_t count = 0;
        ar >> count;
        // The count comes from the file, so it is checked before the first event is created.
        ar.EnsureAvailable(count, 2);
        for (uint32_t i = 0; i < count; ++i)
        {
            CMatrix_Component* event = ReadUntaggedEvent(ar, read.services);
            // The channel is added before AppendUntagged, because marking the event changed has to
            // reach this channel's counter.
            AsTimelineEvent(event)->AddChannel(channel);
            AppendUntagged(ar, read.root, event);
        }
        return;
    }
    auto* fileChannel = DynamicDowncast<CMatrix_Component>(ar.ReadObject(read.services.channelClass));
    // If the stored reference yields no component, the channel whose file is being read takes its
    // place, so MergeEvent gets a channel in either case.
    if (!fileChannel)
        fileChannel = channel;
    TracePlain(legacy ? "\v###### Loading: %s (legacy mode)\v" : "\v###### Loading: %s\v",
               fileChannel->GetDescription().c_str());
    const uint64_t count = ar.ReadCount(2);
    for (uint64_t i = 0; i < count; ++i)
    {
        // A null object uses up its place in the count and is skipped.
        auto* loaded = static_cast<CMatrix_Component*>(ar.ReadOwnedObject(read.services.eventClass));
        if (loaded)
            MergeEvent(ar, read, fileChannel, loaded);
    }
}

/// The converted single file of builds before 582 ("tmp"): channels and events. True when it
/// was there.
bool ReadConvertedFile(const CStateFileStore& store, SReadContext& read)
{
    const std::filesystem::path tmp = store.StateFilePath(eeStateSave_ScheduledEvents, "tmp");
    CDocumentArchiveContext context(read.root, &read.root.GetTimelineCommissioner());
    const CStateFileStore::ELoad result = store.LoadFile(tmp, [&](CxArchive& ar, uint16_t) {
        PrepareArchive(ar, context, read.services, true, false);
        ar.AddOwnedClass(read.services.channelClass);
        // The file brings its own channels, so the present ones are removed. This stands inside
        // the reader, so it happens only when the store hands over an archive.
        read.root.GetTimelineChannels().DeleteAll();
        const uint64_t channels = ar.ReadCount(2);
        for (uint64_t i = 0; i < channels; ++i)
            if (auto* channel = static_cast<CMatrix_Component*>(ar.ReadOwnedObject(read.services.channelClass)))
            {
                // Channels precede the events in the file, and each is registered before any event
                // is read.
                ar.RegisterTree(channel);
                read.root.GetTimelineChannels().AddTail(channel);
            }
        uint32_t count = 0;
        ar >> count;
        // No channel is added to these events, unlike in ReadChannelFile: they keep the ones their
        // own fields brought.
        ar.EnsureAvailable(count, 2);
        for (uint32_t i = 0; i < count; ++i)
            AppendUntagged(ar, read.root, ReadUntaggedEvent(ar, read.services));
    });
    // Moving the file away makes the conversion happen once; left as "tmp", it would be read again
    // at the next load in place of the channel files.
    platform::ReplaceFileWith(tmp, store.StateFilePath(eeStateSave_ScheduledEvents, "bak"));  // failure ignored
    return result != CStateFileStore::ELoad::Absent;
}

// Copies the non-null entries, so the loops in save and load do not walk the live list.
std::vector<CMatrix_Component*> Channels(CMatrix& root)
{
    std::vector<CMatrix_Component*> channels;
    for (CMatrix_Component* channel : root.GetTimelineChannels())
        if (channel)
            channels.push_back(channel);
    return channels;
}

// The order of the event's channel list decides its file: with channels A and B it is written to
// A's file only.
CMatrix_Component* FirstChannel(CMatrix_Component* event)
{
    const ITimelineEvent* timelineEvent = AsTimelineEvent(event);
    if (!timelineEvent)
        return nullptr;
    const std::vector<CMatrix_Component*> channels = timelineEvent->GetChannels();
    return channels.empty() ? nullptr : channels.front();
}

}  // namespace scheduled_events_detail

namespace sed = scheduled_events_detail;

bool SaveScheduledEvents(CMatrix& root, const CStateFileStore& store)
{
    TracePlain("\vSave: ScheduledEvents\v");
    const CTimelineServices services = GetTimelineServices();
    // Without an event class there is nothing to write, which counts as success, and the changed
    // counters stay as they are.
    if (!services.eventClass)
        return true;
    // The read lock is held until the method returns, file writing included.
    CxLockGuard map(&g_ComponentMapLock, CxLockGuard::eLockRead);
    // Each event goes into the file of its first channel (an event without a channel is not
    // saved); a channel whose last event went still gets its file, with an empty list.
    std::unordered_map<CMatrix_Component*, std::vector<CMatrix_Component*>> groups;
    // All events are grouped, not just changed ones, because a channel's file is rewritten whole.
    for (CMatrix_Component* event : root.GetTimelineEvents())
        if (CMatrix_Component* channel = sed::FirstChannel(event))
            groups[channel].push_back(event);
    bool allWritten = true;
    for (CMatrix_Component* channel : sed::Channels(root))
    {
        ITimelineChannel* timelineChannel = AsTimelineChannel(channel);
        // The counter is taken before the file is written, so a change counted during the write
        // remains for the next save.
        if (!timelineChannel || timelineChannel->TakeChanged() == 0)
            continue;
        // Indexing creates an empty group for a channel that is nobody's first, which gives the
        // file with the empty list.
        const std::vector<CMatrix_Component*>& group = groups[channel];
        const std::filesystem::path target = store.ChannelFilePath(channel->GetRsn().GetValue(), "dat");
        TracePlain("\vSaving: %s\v", target.c_str());
        CDocumentArchiveContext context(root, &root.GetTimelineCommissioner());
        const std::error_code ec = store.SaveFile(target, kScheduledEventsVersion, [&](CxArchive& ar) {
            sed::PrepareArchive(ar, context, services, false, false);
            ar.WriteObject(channel);
            ar.WriteCount(group.size());
            for (const CMatrix_Component* event : group)
                ar.WriteObject(event);
        });
        // One failed file does not stop the others; it only turns the result to false.
        if (ec)
            allWritten = false;
    }
    return allWritten;
}

bool CheckScheduledEventsVersion(const CStateFileStore& store, uint16_t fileBuild, bool& convert)
{
    // Set first, so the caller's flag is defined on every way out; only the Yes answer raises it.
    convert = false;
    if (fileBuild >= kFirstPerChannelBuild)
        return true;
    const std::filesystem::path dat = store.StateFilePath(eeStateSave_ScheduledEvents, "dat");
    std::error_code ec;
    // With the error code overload a failed file query does not throw; it reads as "no such file"
    // and the open goes on without a question.
    if (!std::filesystem::is_regular_file(dat, ec))
        return true;
    switch (AskDocumentQuestion(kStringConvertScheduledEvents, EDocumentAnswer::Yes))
    {
    case EDocumentAnswer::Yes:
        platform::ReplaceFileWith(dat, store.StateFilePath(eeStateSave_ScheduledEvents, "tmp"));
        convert = true;
        return true;
    case EDocumentAnswer::No:
        platform::ReplaceFileWith(dat, store.StateFilePath(eeStateSave_ScheduledEvents, "bak"));
        return true;
    default:
        // Cancel leaves the old file where it is.
        return false;
    }
}

int LoadScheduledEvents(CMatrix& root, const CStateFileStore& store)
{
    root.GetTimelineEvents().DeleteAll();
    const CTimelineServices services = GetTimelineServices();
    if (!services.eventClass || !services.channelClass)
    {
        static std::once_flag s_NotBuilt;
        // The trace appears once per process, however many documents are opened.
        std::call_once(s_NotBuilt, [] { TracePlain("\v*** ScheduledEvents: timelines not built - no events\v"); });
        return 0;
    }
    // Declared outside the loop, so refused events of every file outlast the archives they were
    // read from.
    CStateLoadDiscards discards;
    sed::SReadContext read{root, services, discards};
    if (!sed::ReadConvertedFile(store, read))
    {
        for (CMatrix_Component* channel : sed::Channels(root))
        {
            const std::filesystem::path path = store.ChannelFilePath(channel->GetRsn().GetValue(), "dat");
            // The reader captures this flag by reference; it is false for the first attempt and
            // true for the second.
            bool legacy = false;
            CDocumentArchiveContext context(root, &root.GetTimelineCommissioner());
            CStateFileStore::ELoad result = store.LoadFile(path, [&](CxArchive& ar, uint16_t version) {
                sed::ReadChannelFile(ar, version, read, context, channel, legacy);
            });
            // Loaded and absent files are done; only a damaged one gets the second attempt, with a
            // fresh archive context.
            if (result != CStateFileStore::ELoad::Damaged)
                continue;
            legacy = true;
            CDocumentArchiveContext legacyContext(root, &root.GetTimelineCommissioner());
            result = store.LoadFile(path, [&](CxArchive& ar, uint16_t version) {
                sed::ReadChannelFile(ar, version, read, legacyContext, channel, legacy);
            });
            if (result == CStateFileStore::ELoad::Loaded)
            {
                // Without a raised counter the scheduled save would skip this channel, and the
                // file would need legacy mode again at the next load.
                if (ITimelineChannel* timelineChannel = AsTimelineChannel(channel))
                    timelineChannel->NoteChanged();
                root.ScheduleScheduledEventsSave();
            }
        }
    }
    // One time is taken for the whole pass, so all events that receive an identifier here are
    // touched with the same value.
    const uint64_t now = GetPreciseTime();
    int count = 0;
    for (CMatrix_Component* component : root.GetTimelineEvents())
    {
        // Each list entry counts, whether or not it is a timeline event or needed an identifier.
        ++count;
        if (ITimelineEvent* event = AsTimelineEvent(component); event && !event->HasShortId())
        {
            event->GenerateShortId();
            component->Touch(now, 0);
        }
    }
    return count;
}
