/*
 * Exercises saving, loading and converting scheduled events against real files, using a small
 * channel class and event class registered as the timeline services. The fixture creates channels
 * A and B, and its helpers add events or write channel files by hand, bypassing the save to
 * produce layouts and duplicates it would not write. A load empties the event list first, so tests
 * fetch events from the list afterwards and do not reuse the pointers they created. Log checks
 * come after RunQueues.
 */
#include "document/scheduled_events.h"

#include <gtest/gtest.h>

#include <random>

#include "core/cx_archive.h"
#include "core/test_support.h"
#include "document/document_file.h"
#include "document/document_messages.h"
#include "document/run_time_test_support.h"
#include "document/state_files.h"
#include "model/label.h"
#include "platform/file_util.h"

namespace scheduled_events_test {

using run_time_test::CRunTimeFixture;

/// A timeline channel: a name and the changed counter.
class CSchedTest_Channel : public CMatrix_Component, public ITimelineChannel
{
    MV_DECLARE_SERIAL(CSchedTest_Channel)

public:
    CSchedTest_Channel() = default;
    CSchedTest_Channel(CCommissioner* commissioner, std::string name)
        : CMatrix_Component(commissioner), name(std::move(name))
    {
    }
    std::string GetTypeName() const override { return "Channel"; }
    std::string GetDisplayName() const override { return name; }
    void Serialize(CArchive& ar) override
    {
        // The base part comes first in both directions; reading must follow the order of writing
        // exactly.
        CMatrix_Component::Serialize(ar);
        if (ar.IsStoring())
            ar << name;
        else
            ar >> name;
    }
    CMatrix_Component* GetChannelComponent() override { return this; }
    void NoteChanged() override { ++changed; }
    // Returns the count and clears it in one atomic step: after three changes the first call gives
    // 3 and the next 0, which makes the save skip the channel.
    uint32_t TakeChanged() override { return changed.exchange(0); }

    std::string name;
    std::atomic<uint32_t> changed{0};
};

/// A scheduled event: a text, its short identifier, a record it writes twice (the second time as
/// a back-reference) and its channels (references). Old files numbered an embedded record
/// before it, so they read only in legacy mode.
class CSchedTest_Event : public CMatrix_Component, public ITimelineEvent
{
    MV_DECLARE_SERIAL(CSchedTest_Event)

public:
    // ReadUntaggedEvent creates events through the class object, without arguments, and fills them
    // by Serialize.
    CSchedTest_Event() = default;
    CSchedTest_Event(CCommissioner* commissioner, std::string text) : CMatrix_Component(commissioner), text(std::move(text)) {}
    std::string GetTypeName() const override { return "Event"; }
    std::string GetDisplayName() const override { return text; }
    void Serialize(CArchive& archive) override
    {
        CMatrix_Component::Serialize(archive);
        CxArchive& ar = RequireConfigurationArchive(archive, "test event");
        // Called when storing and when loading, so a legacy writer and a legacy reader number the
        // objects alike. If only one of them is in legacy mode, the record's back-reference no
        // longer matches.
        ar.MapObjectIfLegacy(&embedded);
        if (ar.IsStoring())
        {
            ar << text << shortId;
            ar.WriteObject(&record);
            ar.WriteObject(&record);
        }
        else
        {
            ar >> text >> shortId;
            // The event owns the record it has read; the second read must only refer back to it.
            loadedRecord.reset(ar.ReadObject(CLabel::GetThisClass()));
            // Both reads have to give the same object. A shifted table breaks this, and the
            // exception turns a numbering mismatch into a damaged file, which LoadScheduledEvents
            // answers with its legacy attempt.
            if (ar.ReadObject(CLabel::GetThisClass()) != loadedRecord.get())
                ar.ThrowArchive(CArchiveException::badIndex);
        }
        // Stored after the record in both directions, so a loaded event already has its saved
        // channels when the merge adds the file's channel.
        channels.Serialize(ar);
    }
    CMatrix_Component* GetEventComponent() override { return this; }
    std::vector<CMatrix_Component*> GetChannels() const override
    {
        std::vector<CMatrix_Component*> list;
        // Slots without a component are left out, so with an empty slot followed by B the first
        // channel is B.
        for (const auto& slot : channels)
            if (slot.Get())
                list.push_back(slot.Get());
        return list;
    }
    bool AddChannel(CMatrix_Component* channel) override
    {
        // Null and repeated channels are refused. An event read from the file of a channel it
        // already lists therefore keeps a single entry for it.
        if (!channel || channels.IndexOf(channel) >= 0)
            return false;
        channels.Add(channel);
        return true;
    }
    bool RemoveChannel(CMatrix_Component* channel) override
    {
        const int index = channels.IndexOf(channel);
        // A negative index means the channel is not in the list, and nothing is removed.
        if (index < 0)
            return false;
        channels.RemoveAt(index);
        return true;
    }
    bool HasShortId() const override { return !shortId.empty(); }
    // Built from the RSN alone, so a test can work out the expected identifier.
    void GenerateShortId() override { shortId = "E" + GetRsn().Format(); }
    // Only counts the calls, which lets a test see that the merge adopted the event.
    void CollectSecondaries() override { ++secondaries; }

    std::string text;
    std::string shortId;
    int secondaries = 0;
    CLabel embedded;
    CLabel record{"note", 1};
    std::unique_ptr<CObject> loadedRecord;
    CComponentPointerArray<CMatrix_Component> channels{this, eeComponentPointer_Watch};
};

MV_IMPLEMENT_SERIAL(CSchedTest_Channel, CMatrix_Component, 1)
MV_IMPLEMENT_SERIAL(CSchedTest_Event, CMatrix_Component, 1)

EDocumentAnswer AnswerCancel(const std::string&, EDocumentAnswer) { return EDocumentAnswer::Cancel; }

class ScheduledEventsTest : public CRunTimeFixture
{
protected:
    void SetUp() override
    {
        // The base fixture has to be ready first, because MakeChannel uses its commissioner and
        // root.
        CRunTimeFixture::SetUp();
        CTimelineServices services;
        services.eventClass = CSchedTest_Event::GetThisClass();
        services.channelClass = CSchedTest_Channel::GetThisClass();
        // The previous services are kept, since the registration is shared beyond this fixture and
        // TearDown has to put it back.
        m_PreviousTimeline = SetTimelineServices(services);
        m_A = MakeChannel("A");
        m_B = MakeChannel("B");
    }
    void TearDown() override
    {
        // The base fixture is taken down while the test classes are still registered; the former
        // services return only afterwards.
        CRunTimeFixture::TearDown();
        SetTimelineServices(m_PreviousTimeline);
    }

    CSchedTest_Channel* MakeChannel(const std::string& name)
    {
        auto* channel = new CSchedTest_Channel(Commissioner(), name);
        Root().GetTimelineChannels().AddTail(channel);
        return channel;
    }
    CSchedTest_Event* MakeEvent(const std::string& text, std::initializer_list<CMatrix_Component*> channels)
    {
        // The channels are added before the event is marked changed, because the marking raises
        // the counters of the channels it has by then. The first one given decides the file it is
        // saved in.
        auto* event = new CSchedTest_Event(&Root().GetTimelineCommissioner(), text);
        for (CMatrix_Component* channel : channels)
            event->AddChannel(channel);
        event->SetStateTime(m_Clock.Now());
        Root().GetTimelineEvents().AddTail(event);
        Root().MarkScheduledEventChanged(event);
        return event;
    }
    CStateFileStore Store() { return Document().GetStateFiles(); }
    std::filesystem::path FileOf(CMatrix_Component* channel)
    {
        return Store().ChannelFilePath(channel->GetRsn().GetValue(), "dat");
    }
    std::vector<std::string> Texts()
    {
        // Keeps the list order, so a test can also check the order in which files and events were
        // read.
        std::vector<std::string> texts;
        for (CMatrix_Component* event : Root().GetTimelineEvents())
            texts.push_back(static_cast<CSchedTest_Event*>(event)->text);
        return texts;
    }
    /// A channel file written by hand: `legacy` enters every object into the archive's table.
    void WriteChannelFile(CMatrix_Component* channel, const std::vector<CSchedTest_Event*>& events, bool legacy)
    {
        // Writes whatever events it is given, without looking at first channels or changed
        // counters. That is how one event can end up in the files of two channels.
        CDocumentArchiveContext context(Root(), &Root().GetTimelineCommissioner());
        ASSERT_FALSE(Store().SaveFile(FileOf(channel), kScheduledEventsVersion, [&](CxArchive& ar) {
            ar.AttachDocument(&context);
            ar.SetComponentMode();
            ar.AddOwnedClass(CSchedTest_Event::GetThisClass());
            if (legacy)
                ar.SetMapEveryObject();
            // Same sequence as in SaveScheduledEvents: the channel, the count, then the events.
            ar.WriteObject(channel);
            ar.WriteCount(events.size());
            for (const CSchedTest_Event* event : events)
                ar.WriteObject(event);
        }));
    }

    CSchedTest_Channel* m_A = nullptr;
    CSchedTest_Channel* m_B = nullptr;
    CTimelineServices m_PreviousTimeline;
};

TEST_F(ScheduledEventsTest, OnlyTheFilesOfChangedChannelsAreWritten)
{
    // MakeEvent marks each event changed, so the first save finds both counters raised and writes
    // both files.
    MakeEvent("e1", {m_A});
    CSchedTest_Event* e2 = MakeEvent("e2", {m_B});
    CSchedTest_Event* e3 = MakeEvent("e3", {m_A, m_B});
    ASSERT_TRUE(SaveScheduledEvents(Root(), Store()));
    ASSERT_TRUE(std::filesystem::exists(FileOf(m_A)));
    ASSERT_TRUE(std::filesystem::exists(FileOf(m_B)));

    // With the files removed, their existence after the next save shows which channels were
    // written.
    std::filesystem::remove(FileOf(m_A));
    std::filesystem::remove(FileOf(m_B));
    Root().MarkScheduledEventChanged(e2);
    ASSERT_TRUE(SaveScheduledEvents(Root(), Store()));
    EXPECT_FALSE(std::filesystem::exists(FileOf(m_A))) << "channel A had no change";
    EXPECT_TRUE(std::filesystem::exists(FileOf(m_B)));

    // An event of two channels lies in its first channel's file; its change rewrites both.
    std::filesystem::remove(FileOf(m_B));
    Root().MarkScheduledEventChanged(e3);
    ASSERT_TRUE(SaveScheduledEvents(Root(), Store()));
    EXPECT_TRUE(std::filesystem::exists(FileOf(m_A)));
    EXPECT_TRUE(std::filesystem::exists(FileOf(m_B)));

    EXPECT_EQ(LoadScheduledEvents(Root(), Store()), 3);
    // The file of A holds e1 and e3, that of B only e2. A was created first and is read first,
    // hence e1, e3, e2 although e2 was made before e3.
    EXPECT_EQ(Texts(), (std::vector<std::string>{"e1", "e3", "e2"})) << "channel by channel, in file order";
}

TEST_F(ScheduledEventsTest, DeletingAChannelsLastEventRewritesItsFileEmpty)
{
    CSchedTest_Event* only = MakeEvent("only", {m_B});
    ASSERT_TRUE(SaveScheduledEvents(Root(), Store()));
    // The deletion has to raise B's counter; otherwise the next save would skip B, and its file
    // would still hold the event.
    Root().DeleteScheduledEvent(only, "Operator");
    ASSERT_TRUE(SaveScheduledEvents(Root(), Store()));
    EXPECT_EQ(LoadScheduledEvents(Root(), Store()), 0);
    RunQueues();
    EXPECT_NE(Log().find("Scheduled Event \""), std::string::npos);
    EXPECT_NE(Log().find("\" - Queued for deletion by Operator"), std::string::npos) << Log();
}

TEST_F(ScheduledEventsTest, TheNewerOfTwoCopiesStaysAndTombstonedEventsAreRefused)
{
    CSchedTest_Event* shared = MakeEvent("old copy", {m_A});
    CSchedTest_Event* gone = MakeEvent("gone", {m_B});
    // The same event is written twice in different states: A's file gets the old text and time,
    // B's file the new text with a later time.
    WriteChannelFile(m_A, {shared}, false);
    shared->text = "new copy";
    shared->SetStateTime(m_Clock.Now() + 100);
    WriteChannelFile(m_B, {shared, gone}, false);
    // The tombstone is added after the files are written, so the refusal has to happen while
    // loading.
    Root().AddTombstone(gone, true);

    // Three events are read: the old copy from A, the newer one from B that replaces it, and the
    // tombstoned one that is refused. One remains.
    EXPECT_EQ(LoadScheduledEvents(Root(), Store()), 1);
    EXPECT_EQ(Texts(), std::vector<std::string>{"new copy"});
    // Taken from the list, because the load has removed the original event and read new ones.
    auto* kept = static_cast<CSchedTest_Event*>(Root().GetTimelineEvents().GetHead());
    EXPECT_EQ(kept->GetChannels().size(), 2u) << "its stored channel and the channel of the file it came from";
    EXPECT_GE(kept->secondaries, 1);
    RunQueues();
    EXPECT_NE(Log().find("Tombstoned Event Detected: \""), std::string::npos) << Log();
    // The refusal must name the other event, not the one that stayed.
    EXPECT_EQ(Log().find("Tombstoned Event Detected: \"" + kept->GetDescription()), std::string::npos);
}

TEST_F(ScheduledEventsTest, AFileThatOnlyLoadsInLegacyModeIsRewritten)
{
    CSchedTest_Event* one = MakeEvent("one", {m_A});
    CSchedTest_Event* two = MakeEvent("two", {m_A});
    WriteChannelFile(m_A, {one, two}, true);
    // MakeEvent raised A's counter. With both at zero and the save disarmed, whatever is found
    // afterwards was caused by the load.
    m_A->changed = 0;
    m_B->changed = 0;
    Root().DisarmStateSave(eeStateSave_ScheduledEvents);

    EXPECT_EQ(LoadScheduledEvents(Root(), Store()), 2);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"one", "two"}));
    // Only the channel whose file needed the second attempt is marked; B has no file and stays at
    // zero.
    EXPECT_GT(m_A->changed.load(), 0u);
    EXPECT_EQ(m_B->changed.load(), 0u);
    EXPECT_GT(Root().GetSaveTimer(CMatrix::eeSaveTimer_ScheduledEvents).remaining, 0) << "rewritten within 5 s";
}

TEST_F(ScheduledEventsTest, TheOlderChannelLayoutIsReadOnlyForItsOwnChannel)
{
    // Made without a channel, so the one it has after loading can only come from the file it was
    // read from.
    CSchedTest_Event* event = MakeEvent("old layout", {});
    CDocumentArchiveContext context(Root(), &Root().GetTimelineCommissioner());
    // The first argument selects whose file is written, the second the RSN stored in it, so the
    // two can be made to disagree. Version 2 is below 3 and leads the reader into the untagged
    // branch.
    const auto writeOld = [&](CMatrix_Component* file, RSN named) {
        ASSERT_FALSE(Store().SaveFile(FileOf(file), 2, [&](CxArchive& ar) {
            ar.AttachDocument(&context);
            ar.SetComponentMode();
            ar.WriteRsn(named);
            ar << uint32_t{1};
            // The fields are written directly, without a class tag, as ReadUntaggedEvent expects
            // them.
            event->Serialize(ar);
        }));
    };
    writeOld(m_A, m_A->GetRsn());
    writeOld(m_B, m_A->GetRsn());  // names another channel: not read
    // Both files hold one event, but B's file names A and is left unread, so the result is 1 and
    // not 2.
    EXPECT_EQ(LoadScheduledEvents(Root(), Store()), 1);
    auto* loaded = static_cast<CSchedTest_Event*>(Root().GetTimelineEvents().GetHead());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->text, "old layout");
    EXPECT_EQ(loaded->GetChannels(), std::vector<CMatrix_Component*>{m_A});
    EXPECT_GT(m_A->changed.load(), 0u) << "marked changed: written in the current layout next";
}

TEST_F(ScheduledEventsTest, ChannelFilesCutAnywhereOrRandomisedLoadCleanly)
{
    MakeEvent("e1", {m_A});
    // A is the first channel of both events, so its file holds both and B's file has an empty
    // list. The count of 2 at the end depends on A's file alone.
    MakeEvent("e2", {m_A, m_B});
    ASSERT_TRUE(SaveScheduledEvents(Root(), Store()));
    const std::filesystem::path file = FileOf(m_A);
    const std::string saved = document_test::ReadAll(file);
    // The fixed seed repeats the same changes on each run, so a failing round can be reproduced.
    std::mt19937 random(25);
    // Runs from an empty file up to one that lacks only its last byte. The results are not
    // checked, because the number of events that survive depends on the cut; the load just has to
    // come back.
    for (size_t cut = 0; cut < saved.size(); ++cut)
    {
        ASSERT_FALSE(platform::WriteFileAtomic(file, saved.substr(0, cut)));
        LoadScheduledEvents(Root(), Store());
    }
    for (int round = 0; round < 200; ++round)
    {
        std::string mangled = saved;
        // Overwrites one to four bytes per round, each round starting from the intact content. A
        // position may be hit twice or receive the value it already had.
        for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips)
            mangled[random() % mangled.size()] = static_cast<char>(random());
        ASSERT_FALSE(platform::WriteFileAtomic(file, mangled));
        LoadScheduledEvents(Root(), Store());
    }
    // With the original bytes back, both events load again, so the damaged rounds left nothing
    // behind that would refuse them.
    ASSERT_FALSE(platform::WriteFileAtomic(file, saved));
    EXPECT_EQ(LoadScheduledEvents(Root(), Store()), 2);
}

TEST_F(ScheduledEventsTest, EventsWithoutAShortIdentifierGetOne)
{
    // MakeEvent sets no short identifier, so the file stores an empty one and the load has to
    // generate it.
    MakeEvent("e", {m_A});
    ASSERT_TRUE(SaveScheduledEvents(Root(), Store()));
    EXPECT_EQ(LoadScheduledEvents(Root(), Store()), 1);
    auto* loaded = static_cast<CSchedTest_Event*>(Root().GetTimelineEvents().GetHead());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->shortId, "E" + loaded->GetRsn().Format());
}

TEST_F(ScheduledEventsTest, TheSingleFileOfAnOldBuildIsConvertedAfterTheQuestion)
{
    const CStateFileStore store = Store();
    const std::filesystem::path single = store.StateFilePath(eeStateSave_ScheduledEvents, "dat");

    // The single file of builds before 582: channels in full, then events without class tag.
    auto* channel = new CSchedTest_Channel(nullptr, "Old channel");
    // The channel and the event exist only to be written: they join no list, so the test deletes
    // them itself.
    auto* event = new CSchedTest_Event(nullptr, "old event");
    CDocumentArchiveContext context(Root(), &Root().GetTimelineCommissioner());
    ASSERT_FALSE(store.SaveFile(single, 1, [&](CxArchive& ar) {
        ar.AttachDocument(&context);
        ar.SetComponentMode();
        ar.AddOwnedClass(CSchedTest_Channel::GetThisClass());
        // Follows the order ReadConvertedFile reads: channel count, channels, a 32-bit event
        // count, then the event's fields. The channel class is declared as owned above, so the
        // channel is written in full.
        ar.WriteCount(1);
        ar.WriteObject(channel);
        ar << uint32_t{1};
        event->Serialize(ar);
    }));
    delete event;
    delete channel;

    bool convert = false;
    // The limit itself, 582, already counts as new, while 581 below is the last build that leads
    // to the question.
    EXPECT_TRUE(CheckScheduledEventsVersion(store, kFirstPerChannelBuild, convert)) << "a newer build asks nothing";
    EXPECT_FALSE(convert);
    SetDocumentQuestionSink(&AnswerCancel);
    EXPECT_FALSE(CheckScheduledEventsVersion(store, 581, convert)) << "Cancel abandons the open";
    // The sink applies beyond this call, so it is reset before the next check, which has to run
    // without anyone to answer.
    SetDocumentQuestionSink(nullptr);
    EXPECT_TRUE(std::filesystem::exists(single));

    // Nobody to ask: Yes, logged. The file becomes "tmp", is read at the load, then kept as "bak".
    EXPECT_TRUE(CheckScheduledEventsVersion(store, 581, convert));
    EXPECT_TRUE(convert);
    EXPECT_FALSE(std::filesystem::exists(single));
    EXPECT_EQ(LoadScheduledEvents(Root(), store), 1);
    EXPECT_EQ(Texts(), std::vector<std::string>{"old event"});
    // The fixture's channels A and B were removed by the conversion, leaving only the one from the
    // file; m_A and m_B are not used after this load.
    ASSERT_EQ(Root().GetTimelineChannels().GetCount(), 1);
    EXPECT_EQ(static_cast<CSchedTest_Channel*>(Root().GetTimelineChannels().GetHead())->name, "Old channel");
    EXPECT_TRUE(std::filesystem::exists(store.StateFilePath(eeStateSave_ScheduledEvents, "bak")));
    EXPECT_FALSE(std::filesystem::exists(store.StateFilePath(eeStateSave_ScheduledEvents, "tmp")));
    RunQueues();
    EXPECT_NE(Log().find("pre B0582"), std::string::npos) << "the question and its answer are logged";
}

}  // namespace
