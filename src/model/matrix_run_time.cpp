// CMatrix: the run-time objects that live only in state files (alarm entries, signal locks,
// scheduled events) and the tombstones of the deleted ones.

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/cx_archive.h"
#include "core/notification_queue.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "core/utility.h"
#include "model/matrix.h"
#include "model/reporting_event.h"
#include "model/request_seam.h"
#include "model/signal_lock.h"
#include "model/timeline_seam.h"
#include "model/tombstone.h"

namespace matrix_run_time_detail {

/// Guards the tombstone register and queue of every root.
std::recursive_mutex g_TombstoneMutex;
/// Buckets of the open-entry map at its first use.
constexpr size_t kOpenEntryBuckets = 4073;
/// View hint of a deleted scheduled event.
constexpr int32_t kHintEventDeleted = 43;

/// Logs and traces the deletion line, tells the notification queues and tombstones the object.
void AnnounceDeletion(CMatrix& root, CMatrix_Component* object, const std::string& line)
{
    // The object must still be alive and keep its RSN here, since the queues and the tombstone are
    // given the object itself. The callers therefore announce first and unlink and delete
    // afterwards.
    PostInformationLine(line);
    TraceText("\v*** " + line + "\v", 'G');
    CNotificationQueue::PostDeletedToAll(object);
    root.AddTombstone(object, true);
}

}  // namespace matrix_run_time_detail

namespace mrd = matrix_run_time_detail;

// ---------------------------------------------------------------------------------------------
// Alarm entries

void CMatrix::AddReportingEvent(CmReportingEvent* entry)
{
    if (!entry)
        return;
    // This lock guards the list of entries. The map of open entries has its own lock, and adding
    // an entry here does not open it.
    CxLockGuard guard(&m_ReportingLock, CxLockGuard::eLockWrite);
    m_ReportingEvents.AddTail(entry);
}

// Makes the entry the one open entry of its source and closes the one before it. An entry that is
// no newer than the open one is ignored: with one raised at 100 open, an entry raised at 90 or 100
// changes nothing, while one raised at 110 replaces it.
void CMatrix::OpenReportingEvent(CMatrix_Component* source, CmReportingEvent* entry)
{
    if (!source || !entry)
        return;
    CxLockGuard guard(&m_ReportingMapLock, CxLockGuard::eLockWrite);
    if (m_ReportingByComponent.empty())
        m_ReportingByComponent.reserve(mrd::kOpenEntryBuckets);
    if (const auto it = m_ReportingByComponent.find(source); it != m_ReportingByComponent.end())
    {
        auto* open = DynamicDowncast<CmReportingEvent>(it->second);
        // The origin is compared too, so an entry that now belongs to another source does not
        // block the new one.
        if (open && open != entry && open->GetOrigin() == source && open->GetRaisedTime() >= entry->GetRaisedTime())
            return;
    }
    const uint64_t now = GetPreciseTime();
    // The closed entry may be the very one being opened, and that one must not be marked as
    // acknowledged.
    if (CmReportingEvent* previous = CloseReportingEvent(source, nullptr, now); previous && previous != entry)
    {
        // Uses the same time as the close above, so the end and the acknowledgement carry the same
        // stamp.
        previous->SetThirdTime(now);  // acknowledged
        previous->Touch(now, 0);
    }
    entry->SetOrigin(source);
    m_ReportingByComponent[source] = entry;
}

CmReportingEvent* CMatrix::CloseReportingEvent(CMatrix_Component* source, CmReportingEvent* entry, uint64_t endTime)
{
    return CmReportingEvent::CloseOpenEntry(this, source, entry, endTime);
}

// Returns null when the source has no open entry or when the mapped object is not a
// CmReportingEvent.
CmReportingEvent* CMatrix::FindOpenReportingEvent(CMatrix_Component* source)
{
    if (!source)
        return nullptr;
    CxLockGuard guard(&m_ReportingMapLock, CxLockGuard::eLockRead);
    const auto it = m_ReportingByComponent.find(source);
    return it == m_ReportingByComponent.end() ? nullptr : DynamicDowncast<CmReportingEvent>(it->second);
}

CMatrix_Component* CMatrix::GetReportingChannel()
{
    // Held for writing over the whole method, so two callers cannot both find the channel missing
    // and create two.
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
    if (CMatrix_Component* channel = m_TimelineChannel.Get())
        return channel;
    CMatrix_Component* channel = GetTimelineServices().createReportingChannel(*this);
    // Nothing is stored on failure, so the next call tries again.
    if (!channel)
        return nullptr;
    m_TimelineChannels.AddHead(channel);
    m_TimelineChannel = channel;
    SetModifiedFlag();
    return channel;
}

// ---------------------------------------------------------------------------------------------
// Tombstones

void CMatrix::AddTombstone(CMatrix_Component* component, bool propagate)
{
    // Tombstones are keyed by RSN, so an object without one cannot be recorded.
    if (!component || component->GetRsn().IsNull())
        return;
    const RSN rsn = component->GetRsn();
    {
        std::lock_guard lock(mrd::g_TombstoneMutex);
        // The first tombstone stands: a second deletion changes neither its time nor its propagate
        // flag and schedules no save.
        if (m_TombstoneMap.Lookup(rsn))
            return;
        // The hash table is sized only while the map is empty, before the first entry goes in.
        if (m_TombstoneMap.IsEmpty())
            m_TombstoneMap.InitHashTable(kRsnMapBuckets);
        auto* tombstone = new CTombstone(rsn, propagate);
        tombstone->SetTime(GetPreciseTime());
        m_TombstoneMap.SetAt(rsn, tombstone);
    }
    // Only tombstones that are to be passed on lead to a save, and it is scheduled after the mutex
    // is released.
    if (propagate)
        ScheduleTombstonesSave();
}

bool CMatrix::IsTombstoned(RSN rsn) const
{
    std::lock_guard lock(mrd::g_TombstoneMutex);
    return rsn.IsSet() && m_TombstoneMap.Lookup(rsn) != nullptr;
}

bool CMatrix::FindTombstone(RSN rsn, uint64_t& time, bool& persistent) const
{
    std::lock_guard lock(mrd::g_TombstoneMutex);
    const auto* tombstone = static_cast<const CTombstone*>(m_TombstoneMap.Lookup(rsn));
    // When nothing is found, time and persistent keep the values the caller gave them.
    if (!tombstone)
        return false;
    time = tombstone->GetTime();
    persistent = tombstone->IsPersistent();
    return true;
}

// Takes ownership of the incoming tombstone: it is either stored in the map or deleted before the
// lookup of the live object.
void CMatrix::ApplyTombstone(CTombstone* incoming)
{
    if (!incoming)
        return;
    // Copied now because the tombstone may be deleted below, while the RSN is still needed for the
    // lookup.
    const RSN rsn = incoming->GetRsn();
    bool arm = false;
    {
        std::lock_guard lock(mrd::g_TombstoneMutex);
        if (auto* known = static_cast<CTombstone*>(m_TombstoneMap.Lookup(rsn)))
        {
            // Touch stands first so that the known tombstone takes the incoming time in either
            // case; the second test only decides about the save.
            arm = known->Touch(incoming->GetTime()) && known->IsAliveAndPersistent();
            delete incoming;
        }
        else if (incoming->IsAliveAndPersistent() && rsn.IsSet())
        {
            if (m_TombstoneMap.IsEmpty())
                m_TombstoneMap.InitHashTable(kRsnMapBuckets);
            m_TombstoneMap.SetAt(rsn, incoming);
            arm = true;
        }
        else
        {
            delete incoming;
        }
    }
    if (arm)
        ScheduleTombstonesSave();

    // Looked up even if the tombstone was not kept. This runs outside the mutex block, as the
    // deletions below do their own locking.
    CMatrix_Component* live = LookupComponent(rsn);
    if (!live)
        return;
    TracePlain("\v*** Found Tombstoned Object %s - %s\v", rsn.Format().c_str(), live->GetDescription().c_str());
    // Only scheduled events and signal locks are deleted this way; another kind of object with
    // this RSN stays.
    if (AsTimelineEvent(live))
        DeleteScheduledEvent(live, "(Tombstoned)");
    else if (auto* lock = DynamicDowncast<CmSignal_Lock>(live))
        DeleteSignalLock(lock);
}

void CMatrix::QueueTombstone(CTombstone* tombstone)
{
    if (!tombstone)
        return;
    std::lock_guard lock(mrd::g_TombstoneMutex);
    // The queue owns the tombstone until ApplyQueuedTombstones hands it to ApplyTombstone.
    m_IncomingTombstones.push_back(tombstone);
}

void CMatrix::ApplyQueuedTombstones()
{
    // Runs on the "Timer" thread, which also writes the state files, so the deletions it causes
    // never overlap a save.
    std::list<matrix_element::Tombstone*> queue;
    {
        std::lock_guard lock(mrd::g_TombstoneMutex);
        // Swapping keeps the mutex held only briefly. Tombstones that arrive while these are
        // applied wait for the next call.
        queue.swap(m_IncomingTombstones);
    }
    for (CObject* object : queue)
        ApplyTombstone(static_cast<CTombstone*>(object));
}

// Writes the living persistent tombstones newer than since and then moves since on to the newest
// one written. With since at 100 and times 90, 120 and 150, it writes two and sets since to 150.
int CMatrix::PackTombstones(CxArchive& ar, uint64_t& since)
{
    std::vector<CTombstone*> packed;
    uint64_t newest = 0;
    // Held until the objects are written, because the vector holds plain pointers into the map.
    std::lock_guard lock(mrd::g_TombstoneMutex);
    // One time for the whole pass, so that expiry is judged at the same moment for each tombstone.
    const uint64_t now = GetPreciseTime();
    CMapRsnToObject::Position position = m_TombstoneMap.GetStartPosition();
    while (position)
    {
        RSN key;
        CObject* object = nullptr;
        m_TombstoneMap.GetNextAssoc(position, key, object);
        auto* tombstone = static_cast<CTombstone*>(object);
        if (!tombstone || !tombstone->IsAliveAndPersistent(now) || tombstone->GetTime() <= since)
            continue;
        packed.push_back(tombstone);
        newest = std::max(newest, tombstone->GetTime());
    }
    TracePlain("\vPacked Tombstones since: %s = %d\v", since ? FormatTimeOfDay(since).c_str() : "--:--:--.---",
               static_cast<int>(packed.size()));
    since = newest;
    ar.WriteCount(packed.size());
    for (const CTombstone* tombstone : packed)
        ar.WriteObject(tombstone);
    return static_cast<int>(packed.size());
}

// ---------------------------------------------------------------------------------------------
// Deletions

void CMatrix::DeleteScheduledEvent(CMatrix_Component* event, const std::string& who)
{
    if (!event)
        return;
    // Comes first because it reads the channels of the event, which must still exist.
    MarkScheduledEventChanged(event);
    mrd::AnnounceDeletion(*this, event,
                          "Scheduled Event \"" + event->GetDescription() + "\" - Queued for deletion by " + who);
    // Unlinked before Delete, so the list keeps no pointer to a deleted event.
    m_TimelineEvents.Remove(event);
    event->Delete();
    UpdateAllViews(nullptr, mrd::kHintEventDeleted, nullptr);
}

void CMatrix::DeleteSignalLock(CmSignal_Lock* lock)
{
    if (!lock)
        return;
    ScheduleSignalLocksSave();
    mrd::AnnounceDeletion(*this, lock, "Signal Lock \"" + lock->GetDescription() + "\" - queued for deletion");
    {
        // The lock covers only the removal from the list and is released before Delete.
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        m_SignalLocks.Remove(lock);
    }
    lock->Delete();
}

void CMatrix::DeleteAlarmEntry(CmReportingEvent* entry, const std::string& who)
{
    if (!entry)
        return;
    ScheduleReportingSave();
    mrd::AnnounceDeletion(*this, entry,
                          "AlarmEntry \"" + entry->GetDescription() + "\" - queued for deletion by " + who);
    {
        CxLockGuard guard(&m_ReportingLock, CxLockGuard::eLockWrite);
        m_ReportingEvents.Remove(entry);
    }
    entry->Delete();
}

// Tells the event's channels that they changed and then schedules the save, which happens even if
// the object is not a timeline event.
void CMatrix::MarkScheduledEventChanged(CMatrix_Component* event)
{
    if (ITimelineEvent* timelineEvent = AsTimelineEvent(event))
        for (CMatrix_Component* channel : timelineEvent->GetChannels())
            if (ITimelineChannel* timelineChannel = AsTimelineChannel(channel))
                timelineChannel->NoteChanged();
    ScheduleScheduledEventsSave();
}

// Takes the channel out of each event and deletes the events left without one. An event on
// channels A and B survives the removal of A; an event on A alone does not.
void CMatrix::RemoveChannelFromScheduledEvents(CMatrix_Component* channel, bool refresh)
{
    // Collected first, because removing events from the list inside the loop would disturb the
    // iteration.
    std::vector<CMatrix_Component*> orphans;
    for (CMatrix_Component* component : m_TimelineEvents)
        if (ITimelineEvent* event = AsTimelineEvent(component);
            event && event->RemoveChannel(channel) && event->GetChannels().empty())
            orphans.push_back(component);
    for (CMatrix_Component* orphan : orphans)
    {
        // Only the notification queues are told here; AnnounceDeletion, with its log line and
        // tombstone, is not called.
        CNotificationQueue::PostDeletedToAll(orphan);
        m_TimelineEvents.Remove(orphan);
        orphan->Delete();
    }
    // The refresh function is optional and is skipped when none is installed.
    if (refresh)
        if (auto refreshContexts = GetSignalRequestServices().refreshAllPanelContexts)
            refreshContexts();
}
