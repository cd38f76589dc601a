// Deferred actions: the one process-wide list of CTimeline_Timer entries and the "EventTimer"
// thread that fires them.
//
// Anything that must happen later (a GPI pulse's end, a GPI item's delay, a module's debounce, a
// count timer reaching zero, a timeline phase) is an entry owned by a component. When its due
// time has come the thread takes it off the list and calls the owner's OnTimelineEvent with a
// shared pointer to the entry; the owner tells its entries apart by comparing that pointer.
//
// Order of the list (and of firing): due time ascending; at equal due time the larger order key
// first (modules and GPI pulses use -999, count timers 11, timeline phases 1 to 4, the rest 0);
// equal keys in insertion order.
//
//     owner ──SetDueTime──> list (one lock) ──due──> EventTimerTick ──Fire──> owner's
//                                                     (engine lock, read)       OnTimelineEvent
//
// Entries are made only through CTimeline_Timer::Create (a shared object). An owner keeps its
// entries in shared_ptr members and, first thing in its destructor, hands each to
// ReleaseTimelineTimer: the entry leaves the list, forgets its owner and, when the thread is
// firing it right then, the call waits until that call into the owner has returned. So no owner
// is destroyed under a running OnTimelineEvent.
//
// Once a second the thread also runs the document's housekeeping: on the first new second of a
// configuration the input GPI 0 is propagated; otherwise, while the list is idle, the retention
// pass of reporting events at least 8 s apart. About one second after the list last changed it
// traces a dump of the list (entries marked quiet are left out).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

class CComponent;
class CMatrix_Document;

class CTimeline_Timer : public std::enable_shared_from_this<CTimeline_Timer>
{
public:
    /// Use Create: an entry not held by a shared pointer never fires.
    CTimeline_Timer(CComponent* owner, std::string label, uint32_t userWord2 = 0);
    CTimeline_Timer(CComponent* owner, std::string label, uint32_t userWord1, uint32_t userWord2);
    /// Cancels the entry (a destroyed entry is never left in the list).
    ~CTimeline_Timer();
    CTimeline_Timer(const CTimeline_Timer&) = delete;
    CTimeline_Timer& operator=(const CTimeline_Timer&) = delete;

    /// A new entry: unlisted, due time 0, order key 0.
    static std::shared_ptr<CTimeline_Timer> Create(CComponent* owner, std::string label, uint32_t userWord2 = 0);

    /// False, and nothing done, when the due time already equals `due` (listed or not);
    /// otherwise the entry moves to its place for `due` (100-ns units on the precise clock).
    bool SetDueTime(uint64_t due);
    /// The same with a new order key; nothing done only when both are unchanged.
    bool SetDueTimeAndOrder(uint64_t due, int32_t order);
    /// Unlinks the entry and sets its due time to 0.
    void Cancel();
    /// True while the entry has a neighbour in the list.
    bool IsLinked() const;
    /// True while the entry is in the list (also as its only entry).
    bool IsListed() const;

    void SetUserData(uint32_t word1, uint32_t word2);
    uint32_t GetUserWord1() const;
    uint32_t GetUserWord2() const;
    uint64_t GetDueTime() const;
    int32_t GetOrder() const;
    const std::string& GetLabel() const { return m_Label; }
    /// Quiet entries stay out of the list's dump (refresh timers that run for ever).
    void SetQuiet(bool quiet);
    bool IsQuiet() const;

    /// "%s %s": the owner's trace form (a configuration component's type and display name in
    /// braces) and the label; "%08x %s" with the owner's address for other owners.
    std::string Describe() const;
    /// Describe, or "<NULL>" for no entry.
    static std::string Describe(const CTimeline_Timer* entry);
    /// With an owner: calls its OnTimelineEvent with a shared pointer to this entry, held until
    /// the call returns.
    void Fire();

    /// The entry leaves the list and fires into nothing from now on; when another thread is
    /// firing it at this moment, waits until that call has returned.
    void ReleaseOwner();

private:
    friend struct CTimelineTimerAccess;

    // Guarded by the list lock.
    CTimeline_Timer* m_pNext = nullptr;
    CTimeline_Timer* m_pPrevious = nullptr;
    CComponent* m_pOwner = nullptr;
    uint64_t m_Due = 0;
    int32_t m_Order = 0;
    const std::string m_Label;
    uint32_t m_UserWord1 = 0;
    uint32_t m_UserWord2 = 0;
    bool m_bQuiet = false;
    std::thread::id m_FiringThread;  // set while the thread calls into the owner
};

/// Cancels the entry, detaches its owner (waiting for a call into the owner on another thread to
/// return) and empties the pointer. For owners' destructors; nothing for an empty pointer.
void ReleaseTimelineTimer(std::shared_ptr<CTimeline_Timer>& entry);

// --- the thread ------------------------------------------------------------------------------------

/// Starts the "EventTimer" thread unless one runs. A thread still ending after a slow stop is
/// kept on instead of starting a second one.
void StartEventTimer();
/// Asks the thread to end and waits for it up to 10 x 100 ms (without the list lock); a thread
/// that needs longer ends on its next pass.
void StopEventTimer();
/// The number of event-timer threads alive (0 or 1).
int GetEventTimerThreadCount();

/// One tick as the thread runs it (tests call it on a fake clock instead of the thread): fires
/// every due entry in list order when the millisecond changed, counts the dump down, and on the
/// first tick of a new second runs the document's housekeeping.
void EventTimerTick();
/// Ticks whose millisecond time changed (the editor's timeline view redraws on a change).
uint32_t GetEventTimerTickCount();
/// Forgets the process-wide tick state (last tick, last second, last retention run, the
/// configuration seen): the next tick is a first tick. For tests.
void ResetEventTimerForTesting();

// --- the list --------------------------------------------------------------------------------------

/// Traces the list ("Timeline Queue (next hour):" and one line per entry up to two hours ahead,
/// or "Timeline Queue:" / "No Entries"), as the thread does a second after the last change.
void DumpTimelineQueue();
/// Entries in the list.
size_t GetTimelineQueueLength();
/// Installs the timing code in the model's seams (timer entries for signals, the entry
/// describer of the component base, the root's start of the thread) and the timeline classes
/// in the timeline services (scheduled events and channels).
void InstallTimelineServices();
