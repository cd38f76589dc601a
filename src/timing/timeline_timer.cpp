/*
 * Pending entries sit in one doubly linked list sorted by due time, and a single thread fires
 * them. SetDueTime relinks an entry under the list lock. About every 2 ms the thread takes the
 * engine lock for reading and runs EventTimerTick, which unlinks each due head, drops the list
 * lock and calls Fire, so an owner can reschedule or release entries from inside its callback. The
 * list lock guards links and entry fields, while a separate control lock guards start and stop.
 * The last-tick, last-second and last-retention times are used without a lock and rely on ticks
 * not overlapping. InstallTimelineServices hands these functions to the model as callbacks.
 */
#include "timing/timeline_timer.h"

#include "timing/timeline_event.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "core/component.h"
#include "core/matrix_component.h"
#include "core/precise_clock.h"
#include "core/read_write_lock.h"
#include "core/trace.h"
#include "core/utility.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/gpi_seam.h"
#include "model/matrix.h"
#include "model/request_seam.h"
#include "platform/thread.h"
#include "timing/timeline_event.h"

namespace timeline_timer_detail {

/// Milliseconds from the last change of the list to its dump.
constexpr uint32_t kDumpDelayMs = 1000;
/// The dump lists entries up to this far ahead (two hours; its header says "next hour").
constexpr uint64_t kDumpHorizon = 72'000'000'000ULL;
/// A piece of the dump is written once it is longer than this.
constexpr size_t kDumpPieceLength = 1024;
/// The list counts as idle when its head is due more than this far ahead.
constexpr uint64_t kIdleHorizon = kTicksPerSecond;
/// Retention passes lie more than this apart (so at least 8 s).
constexpr uint64_t kRetentionGap = 7 * kTicksPerSecond;
/// Wait of one pass of the thread.
constexpr auto kPassWait = std::chrono::milliseconds(2);
/// StopEventTimer waits this many times this long.
constexpr int kStopWaits = 10;
constexpr auto kStopWait = std::chrono::milliseconds(100);
/// Exit code of the thread (kept for the trace).
constexpr int kThreadExitCode = 888888;

/// The list and the tick state, for the life of the process.
struct SList
{
    // Recursive because code that already holds it calls entry methods that lock again: the tick
    // and the dump both call GetDueTime, and the tick calls DumpTimelineQueue.
    std::recursive_mutex lock;
    std::condition_variable_any fired;  // an owner call ended (ReleaseOwner waits on it)
    CTimeline_Timer* head = nullptr;
    size_t length = 0;
    // Milliseconds left until the dump; 0 means no dump is pending.
    uint32_t dumpCountdown = 0;
    std::atomic<uint32_t> tickCounter{0};
    // Tick state (the tick runs on one thread at a time).
    bool started = false;
    uint64_t lastTick = 0;
    uint64_t lastSecond = 0;
    uint64_t lastRetention = 0;
};

SList& List()
{
    static SList* list = new SList;  // never destroyed: entries may outlive static destruction
    return *list;
}

/// Thread control. The thread commits to its end under this lock (running false), so a start
/// either keeps a thread that has not committed yet or starts a new one after the old is gone.
struct SThread
{
    std::mutex lock;
    std::condition_variable changed;
    // True from StartEventTimer until the thread commits to its end, which is slightly before the
    // thread has really exited; alive covers that last stretch.
    bool running = false;
    bool stopRequested = false;
    std::thread::id id;
    platform::NamedThread thread;
    std::atomic<int> alive{0};
};

SThread& Thread()
{
    static SThread* control = new SThread;  // never destroyed: the thread may outlive exit
    return *control;
}

// The result is still in clock ticks, only cut down to a whole millisecond. With 100-ns ticks,
// 12,345,678 becomes 12,340,000, so an entry due at 12,345,678 is not fired until the clock
// reaches 12,350,000: up to a millisecond late, but not early.
uint64_t NowMilliseconds() { return GetPreciseTime() / kTicksPerMillisecond * kTicksPerMillisecond; }
uint64_t ToSecond(uint64_t time) { return time / kTicksPerSecond * kTicksPerSecond; }

}  // namespace timeline_timer_detail

namespace ttd = timeline_timer_detail;

/// The list operations on an entry's links (list lock held by the caller).
struct CTimelineTimerAccess
{
    // Does nothing for an entry that is not listed, so callers need not check first and the length
    // stays right. The due time and order key are left alone.
    static void Unlink(CTimeline_Timer& entry)
    {
        ttd::SList& list = ttd::List();
        // A sole entry has no neighbours, so only the head pointer shows that it is listed.
        const bool listed = entry.m_pNext || entry.m_pPrevious || list.head == &entry;
        if (!listed)
            return;
        // Has to be tested before the links are cleared below. Taking out the only entry does not
        // restart the dump countdown.
        if (entry.m_pNext || entry.m_pPrevious)
            list.dumpCountdown = ttd::kDumpDelayMs;
        if (entry.m_pPrevious)
            entry.m_pPrevious->m_pNext = entry.m_pNext;
        if (entry.m_pNext)
            entry.m_pNext->m_pPrevious = entry.m_pPrevious;
        if (list.head == &entry)
            list.head = entry.m_pNext;
        // Null links are part of the test for being listed; stale ones would make a later Unlink
        // patch former neighbours and count the length down twice.
        entry.m_pNext = nullptr;
        entry.m_pPrevious = nullptr;
        --list.length;
    }

    // Expects m_Due and m_Order to be final: the position is worked out once here, and changing
    // either field on a listed entry would break the sort that the tick relies on when it looks at
    // the head alone.
    static void InsertSorted(CTimeline_Timer& entry)
    {
        ttd::SList& list = ttd::List();
        list.dumpCountdown = ttd::kDumpDelayMs;
        Unlink(entry);
        const uint64_t due = entry.m_Due;
        const int32_t order = entry.m_Order;
        ++list.length;
        CTimeline_Timer* element = list.head;
        if (!element)
        {
            list.head = &entry;
            return;
        }
        CTimeline_Timer* last = nullptr;
        for (; element; last = element, element = element->m_pNext)
        {
            if (element == &entry)
                TraceHighlighted("\vTimerList Error\v");
            // At equal due time, a new entry with key 0 meeting one with key 11 gives 0 <= 11 and
            // goes behind it; a new 11 meeting a 0 stops in front. The equal sign in <= sends a
            // new entry behind those with the same key, which keeps insertion order.
            const bool later = due > element->m_Due || (due == element->m_Due && order <= element->m_Order);
            if (!later)
                break;
        }
        if (!element)
        {
            last->m_pNext = &entry;
            entry.m_pPrevious = last;
            return;
        }
        entry.m_pNext = element;
        entry.m_pPrevious = element->m_pPrevious;
        if (element->m_pPrevious)
            element->m_pPrevious->m_pNext = &entry;
        else
            list.head = &entry;
        element->m_pPrevious = &entry;
    }

    static CComponent* Owner(const CTimeline_Timer& entry) { return entry.m_pOwner; }
    static void SetFiring(CTimeline_Timer& entry, std::thread::id id) { entry.m_FiringThread = id; }
    static CTimeline_Timer* Next(const CTimeline_Timer& entry) { return entry.m_pNext; }
};

// ---------------------------------------------------------------------------------------------
// The entry

CTimeline_Timer::CTimeline_Timer(CComponent* owner, std::string label, uint32_t userWord2)
    : CTimeline_Timer(owner, std::move(label), 0, userWord2)
{
}

CTimeline_Timer::CTimeline_Timer(CComponent* owner, std::string label, uint32_t userWord1, uint32_t userWord2)
    : m_pOwner(owner), m_Label(std::move(label)), m_UserWord1(userWord1), m_UserWord2(userWord2)
{
}

// Cancel takes the list lock, so memory is not freed while a tick holding that lock is still
// looking at the entry.
CTimeline_Timer::~CTimeline_Timer() { Cancel(); }

std::shared_ptr<CTimeline_Timer> CTimeline_Timer::Create(CComponent* owner, std::string label, uint32_t userWord2)
{
    return std::make_shared<CTimeline_Timer>(owner, std::move(label), userWord2);
}

// Firing unlinks an entry but keeps m_Due, so an owner that sets the same time again gets false
// and the entry stays unlisted; a Cancel in between resets m_Due to 0 and lets the same time count
// as new. Changing a nonzero due time to 0 does not cancel: it sorts the entry to the front, to
// fire on a coming tick.
bool CTimeline_Timer::SetDueTime(uint64_t due)
{
    std::lock_guard hold(ttd::List().lock);
    if (m_Due == due)
        return false;
    CTimelineTimerAccess::Unlink(*this);
    m_Due = due;
    CTimelineTimerAccess::InsertSorted(*this);
    return true;
}

// A change of the key alone also relists the entry, even one that was unlisted, using the due time
// passed in.
bool CTimeline_Timer::SetDueTimeAndOrder(uint64_t due, int32_t order)
{
    std::lock_guard hold(ttd::List().lock);
    if (m_Due == due && m_Order == order)
        return false;
    CTimelineTimerAccess::Unlink(*this);
    m_Due = due;
    m_Order = order;
    CTimelineTimerAccess::InsertSorted(*this);
    return true;
}

// Does not wait for a callback that is already running on another thread; ReleaseOwner does.
void CTimeline_Timer::Cancel()
{
    std::lock_guard hold(ttd::List().lock);
    CTimelineTimerAccess::Unlink(*this);
    m_Due = 0;
}

bool CTimeline_Timer::IsLinked() const
{
    std::lock_guard hold(ttd::List().lock);
    return m_pNext || m_pPrevious;
}

bool CTimeline_Timer::IsListed() const
{
    std::lock_guard hold(ttd::List().lock);
    return m_pNext || m_pPrevious || ttd::List().head == this;
}

void CTimeline_Timer::SetUserData(uint32_t word1, uint32_t word2)
{
    std::lock_guard hold(ttd::List().lock);
    m_UserWord1 = word1;
    m_UserWord2 = word2;
}

uint32_t CTimeline_Timer::GetUserWord1() const
{
    std::lock_guard hold(ttd::List().lock);
    return m_UserWord1;
}

uint32_t CTimeline_Timer::GetUserWord2() const
{
    std::lock_guard hold(ttd::List().lock);
    return m_UserWord2;
}

uint64_t CTimeline_Timer::GetDueTime() const
{
    std::lock_guard hold(ttd::List().lock);
    return m_Due;
}

int32_t CTimeline_Timer::GetOrder() const
{
    std::lock_guard hold(ttd::List().lock);
    return m_Order;
}

void CTimeline_Timer::SetQuiet(bool quiet)
{
    std::lock_guard hold(ttd::List().lock);
    m_bQuiet = quiet;
}

bool CTimeline_Timer::IsQuiet() const
{
    std::lock_guard hold(ttd::List().lock);
    return m_bQuiet;
}

std::string CTimeline_Timer::Describe() const
{
    std::lock_guard hold(ttd::List().lock);  // the owner stays while the lock is held
    if (const auto* component = dynamic_cast<const CMatrix_Component*>(m_pOwner))
        return CMatrix_Component::Describe(component) + " " + m_Label;
    char address[16];
    // Masking to the low 32 bits keeps the address at eight digits on 64-bit builds too, well
    // within the buffer.
    std::snprintf(address, sizeof address, "%08llx", static_cast<unsigned long long>(
                                                         reinterpret_cast<uintptr_t>(m_pOwner) & 0xFFFFFFFFu));
    return std::string(address) + " " + m_Label;
}

std::string CTimeline_Timer::Describe(const CTimeline_Timer* entry) { return entry ? entry->Describe() : "<NULL>"; }

// Works in three steps: under the lock it copies the owner, takes a shared reference and records
// the firing thread; without the lock it calls the owner; under the lock again it clears the mark
// and wakes waiters. If ReleaseOwner got in first, the owner is null and no call is made.
void CTimeline_Timer::Fire()
{
    CComponent* owner = nullptr;
    std::shared_ptr<CTimeline_Timer> self;
    {
        std::lock_guard hold(ttd::List().lock);
        owner = m_pOwner;
        self = weak_from_this().lock();
        if (!owner || !self)
            return;
        m_FiringThread = std::this_thread::get_id();
    }
    // Must run without the list lock, or a ReleaseOwner waiting elsewhere could not proceed and a
    // slow owner would block the whole list. The owner may be destroyed during this call, so only
    // the entry, kept alive by self, is used afterwards.
    owner->OnTimelineEvent(self);
    std::lock_guard hold(ttd::List().lock);
    m_FiringThread = {};
    ttd::List().fired.notify_all();
}

// The caller must not hold the list lock: the wait gives up one level of the recursive mutex, so
// with an outer level still held Fire could not lock it to clear its mark, and the wait would not
// end.
void CTimeline_Timer::ReleaseOwner()
{
    ttd::SList& list = ttd::List();
    std::unique_lock hold(list.lock);
    CTimelineTimerAccess::Unlink(*this);
    m_Due = 0;
    m_pOwner = nullptr;
    const std::thread::id self = std::this_thread::get_id();
    // An owner that releases its entry from inside its own OnTimelineEvent is on the firing
    // thread; waiting there would mean waiting for itself, so that case passes at once.
    list.fired.wait(hold, [&] { return m_FiringThread == std::thread::id() || m_FiringThread == self; });
}

void ReleaseTimelineTimer(std::shared_ptr<CTimeline_Timer>& entry)
{
    if (!entry)
        return;
    entry->ReleaseOwner();
    entry.reset();
}

// ---------------------------------------------------------------------------------------------
// The dump

void DumpTimelineQueue()
{
    ttd::SList& list = ttd::List();
    // Held for the whole walk, so links and owners stay valid while their descriptions are read.
    std::lock_guard hold(list.lock);
    if (!list.head)
    {
        TraceHighlighted("\vTimeline Queue:\v  No Entries\v");
        return;
    }
    const uint64_t limit = GetPreciseTime() + ttd::kDumpHorizon;
    std::string text = "\vTimeline Queue (next hour):\v";
    char line[96];
    for (CTimeline_Timer* entry = list.head; entry; entry = CTimelineTimerAccess::Next(*entry))
    {
        if (entry->IsQuiet())
            continue;
        CComponent* owner = CTimelineTimerAccess::Owner(*entry);
        const auto address = static_cast<unsigned>(reinterpret_cast<uintptr_t>(owner) & 0xFFFFFFFFu);
        const uint64_t due = entry->GetDueTime();
        text += "  @ " + FormatDateTime(due) + " - ";
        if (const auto* component = dynamic_cast<const CMatrix_Component*>(owner))
        {
            std::snprintf(line, sizeof line, "%08x %016llx ", address,
                          static_cast<unsigned long long>(component->GetRsn().GetValue()));
            text += line + CMatrix_Component::Describe(component) + " " + entry->GetLabel() + "\v";
        }
        else
        {
            std::snprintf(line, sizeof line, "%08x ", address);
            text += line + entry->GetLabel() + "\v";
        }
        // Long lists go out in pieces. The horizon is checked after an entry's line is added, so
        // the first entry past it is still shown.
        if (text.size() > ttd::kDumpPieceLength)
        {
            TraceString(text);
            text.clear();
        }
        else if (due > limit)
        {
            text += "    more...";
            break;
        }
    }
    // Empty when the last entry's line completed a piece that has already been traced.
    if (!text.empty())
        TraceString(text);
}

size_t GetTimelineQueueLength()
{
    std::lock_guard hold(ttd::List().lock);
    return ttd::List().length;
}

// ---------------------------------------------------------------------------------------------
// The tick

namespace timeline_timer_detail {

/// The once-a-second housekeeping of the document (Tick step 4).
void RunSecondHousekeeping(SList& list, uint64_t second, bool idle)
{
    CDocRef document;
    if (!document.IsValid())
        return;
    if (document->BeginHousekeeping())
    {
        // A configuration became current: the NULL GPI tells everything bound to it.
        if (IGpi* nullGpi = document->FindGpi(eeGpiTable_Inputs, 0))
            nullGpi->PropagateState(second);
        return;
    }
    // Both times are in clock ticks. With the last pass at second 100, second 107 gives a gap of
    // 7, which is not greater than 7, so the next pass comes at 108 at the earliest.
    if (idle && second - list.lastRetention > kRetentionGap)
    {
        list.lastRetention = second;
        document->PurgeReportingEvents();
    }
}

}  // namespace timeline_timer_detail

// The caller must keep ticks from overlapping and must not hold the list lock, because one unlock
// here has to free it fully before an owner is called.
void EventTimerTick()
{
    ttd::SList& list = ttd::List();
    const uint64_t now = ttd::NowMilliseconds();
    bool idle = false;
    if (!list.started)
    {
        // The first tick only sets the reference times. Since lastTick then equals now, it fires
        // nothing, and overdue entries wait for the next millisecond.
        list.started = true;
        list.lastTick = now;
        list.lastRetention = now;
        list.lastSecond = ttd::ToSecond(now);
    }
    if (now != list.lastTick)
    {
        MarkMonitorLaneBusy(EMonitorLane::EventTimer);
        const uint32_t elapsed = static_cast<uint32_t>((now - list.lastTick) / kTicksPerMillisecond);
        list.lastTick = now;
        std::unique_lock hold(list.lock);
        list.tickCounter.fetch_add(1, std::memory_order_relaxed);
        if (list.head && list.head->GetDueTime() <= now)
        {
            // The head is read afresh each round because callbacks may change the list. now stays
            // fixed, so an entry relisted for a time at or before it fires again within this same
            // tick.
            while (list.head && list.head->GetDueTime() <= now)
            {
                CTimeline_Timer* entry = list.head;
                // Unlinked before the call, so the owner can list the entry again from its
                // callback without that being undone afterwards.
                CTimelineTimerAccess::Unlink(*entry);
                // An entry whose last holder is letting go right now (its destructor waits for
                // the lock) is not fired.
                std::shared_ptr<CTimeline_Timer> held = entry->weak_from_this().lock();
                if (!held)
                    continue;
                hold.unlock();
                held->Fire();
                // If this was the last reference, the destructor runs here, while the list lock is
                // free, and takes the lock itself.
                held.reset();
                hold.lock();
            }
        }
        else
        {
            // Worked out only in a tick that fired nothing; otherwise idle stays false and a
            // retention pass falling on this second is put off.
            idle = !list.head || list.head->GetDueTime() > now + ttd::kIdleHorizon;
            if (list.dumpCountdown != 0)
            {
                // Counts real elapsed time, not passes: from 1000, steps of 2 ms reach the dump
                // after 500 quiet ticks. Ticks that fire entries do not count down, and a new
                // insertion sets it back to 1000.
                if (list.dumpCountdown > elapsed)
                    list.dumpCountdown -= elapsed;
                else
                {
                    list.dumpCountdown = 0;
                    DumpTimelineQueue();
                }
            }
        }
    }
    const uint64_t second = ttd::ToSecond(now);
    if (second == list.lastSecond)
        return;
    list.lastSecond = second;
    // The list lock was released at the end of the block above, so document code runs without it.
    ttd::RunSecondHousekeeping(list, second, idle);
}

uint32_t GetEventTimerTickCount() { return ttd::List().tickCounter.load(std::memory_order_relaxed); }

void ResetEventTimerForTesting()
{
    ttd::SList& list = ttd::List();
    std::lock_guard hold(list.lock);
    // Enough to reset the tick state, since the next tick sets all three reference times again.
    // Listed entries and the tick counter are kept.
    list.started = false;
    list.dumpCountdown = 0;
}

// ---------------------------------------------------------------------------------------------
// The thread

namespace timeline_timer_detail {

void EventTimerThread()
{
    SThread& control = Thread();
    {
        std::lock_guard hold(control.lock);
        control.id = std::this_thread::get_id();
    }
    while (true)
    {
        MarkMonitorLaneIdle(EMonitorLane::EventTimer);
        {
            std::unique_lock hold(control.lock);
            // Doubles as the pause between passes and the wake-up for a stop; the predicate also
            // catches a stop requested before the wait began.
            control.changed.wait_for(hold, kPassWait, [&] { return control.stopRequested; });
            if (control.stopRequested)
            {
                // Committed: a start from now on makes a new thread.
                control.running = false;
                control.stopRequested = false;
                control.id = {};
                control.changed.notify_all();
                break;
            }
        }
        // Taken only after the control lock is released. A caller holding the engine lock for
        // writing can therefore still stop the thread: it may time out, but it does not deadlock.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
        EventTimerTick();
    }
    TracePlain("EventTimer: thread ends (%d)\n", kThreadExitCode);
    control.alive.fetch_sub(1);
}

}  // namespace timeline_timer_detail

void StartEventTimer()
{
    ttd::SThread& control = ttd::Thread();
    std::lock_guard hold(control.lock);
    if (control.running)
    {
        control.stopRequested = false;  // a stop not taken up yet: the same thread goes on
        return;
    }
    // Joining with the control lock held cannot deadlock, because a thread that has cleared
    // running does not take that lock again.
    control.thread.Join();  // a thread that committed to its end has nothing left to wait for
    control.running = true;
    control.stopRequested = false;
    // Counted before the thread exists, so its own decrement at the end cannot come first.
    control.alive.fetch_add(1);
    control.thread = platform::NamedThread("EventTimer", &ttd::EventTimerThread, platform::ThreadPriority::AboveNormal);
}

void StopEventTimer()
{
    ttd::SThread& control = ttd::Thread();
    std::unique_lock hold(control.lock);
    if (!control.running)
        return;
    control.stopRequested = true;
    control.changed.notify_all();
    if (control.id == std::this_thread::get_id())
        return;  // asked from its own pass: it ends on the next one
    MarkMonitorLaneIdle(EMonitorLane::EventTimer);
    // Ten waits of 100 ms give one second in all. Each wait frees the control lock, which the
    // thread needs in order to commit to its end.
    for (int wait = 0; wait < ttd::kStopWaits && control.running; ++wait)
    {
        control.changed.wait_for(hold, ttd::kStopWait, [&] { return !control.running; });
        MarkMonitorLaneIdle(EMonitorLane::EventTimer);
    }
    if (control.running)
    {
        TraceAlert("\v*** EventTimer: the thread did not end within a second; it ends on its next pass\v");
        return;
    }
    control.thread.Join();
}

int GetEventTimerThreadCount() { return ttd::Thread().alive.load(); }

// ---------------------------------------------------------------------------------------------
// Seams

namespace timeline_timer_detail {

// Adapts Create to the seam's two arguments, since a function pointer does not carry default
// arguments; the user word stays 0.
std::shared_ptr<CTimeline_Timer> CreateEntry(CComponent* owner, const std::string& label)
{
    return CTimeline_Timer::Create(owner, label);
}
bool SetEntryDue(CTimeline_Timer& entry, uint64_t due) { return entry.SetDueTime(due); }
bool SetEntryDueAndOrder(CTimeline_Timer& entry, uint64_t due, int32_t order)
{
    return entry.SetDueTimeAndOrder(due, order);
}
std::string DescribeEntry(const CTimeline_Timer& entry) { return entry.Describe(); }
void ReleaseEntry(std::shared_ptr<CTimeline_Timer>& entry) { ReleaseTimelineTimer(entry); }

}  // namespace timeline_timer_detail

void InstallTimelineServices()
{
    SetTimelineTimerDescriber(&ttd::DescribeEntry);
    // Reads the current set, fills in the timer fields and writes it back, so services installed
    // there by other code are kept. The root services below are handled the same way.
    CmSignalRequestServices requests = GetSignalRequestServices();
    requests.createTimer = &ttd::CreateEntry;
    requests.setDueTime = &ttd::SetEntryDue;
    requests.setDueTimeAndOrder = &ttd::SetEntryDueAndOrder;
    requests.describeTimer = &ttd::DescribeEntry;
    requests.releaseTimer = &ttd::ReleaseEntry;
    SetSignalRequestServices(requests);
    CMatrix_RootServices root = GetMatrixRootServices();
    root.startEventTimer = &StartEventTimer;
    SetMatrixRootServices(root);
    InstallTimelineEventServices();
}
