/*
 * Exercises a reader/writer lock that is recursive per thread, the guards that hold it for a
 * scope, and the pool that lends lock objects to slots. Single-threaded rules run as a table of
 * steps, with state, depths, owner and reported faults compared after each one. Tests that need an
 * order between threads poll the lock's waiting counts or use promises before the next move, while
 * the stress tests let threads run freely and check shared data that two overlapping holds would
 * spoil. The fixture sends lock faults to one static log, so a test must take the faults it
 * provokes before it ends. The pool lives longer than a single test, so tests that count its
 * objects first read how many earlier tests left free.
 */
#include "core/read_write_lock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace read_write_lock_test {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr int32_t kWriteLocked = CxReadWriteLockObject::kWriteLocked;
constexpr uint32_t kNoOwner = CxReadWriteLockObject::kNoOwner;

// Collects lock faults instead of asserting. Thread-safe: stress threads report here too.
class FaultLog
{
public:
    static void Record(const char* message)
    {
        // The lock calls the handler on whichever thread misused it, so the static list needs its
        // own mutex.
        std::lock_guard<std::mutex> lock(s_mutex);
        // Stores a copy as a std::string, so the log does not depend on how long the lock keeps
        // the message text.
        s_messages.emplace_back(message);
    }
    static std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        // Hands out the list and leaves an empty one in a single step under the mutex, so each
        // fault is seen by exactly one caller. The sequence test relies on this to count faults
        // per step.
        return std::exchange(s_messages, {});
    }

private:
    static inline std::mutex s_mutex;
    static inline std::vector<std::string> s_messages;
};

// Every test runs with the recording handler; a fault a test did not take fails it.
class ReadWriteLockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Drops anything left in the log, so that the check in TearDown judges this test alone.
        FaultLog::Take();
        // Keeps the handler that was installed before, since TearDown must put that one back and
        // not merely the default.
        m_previous = SetLockFaultHandler(&FaultLog::Record);
    }
    void TearDown() override
    {
        SetLockFaultHandler(m_previous);
        EXPECT_THAT(FaultLog::Take(), IsEmpty()) << "unexpected lock faults";
    }

private:
    CxLockFaultHandler m_previous = nullptr;
};

// Bounded poll for a state another thread reaches by blocking (it cannot signal from inside a wait).
template <class Predicate>
bool WaitUntil(Predicate predicate)
{
    // The limit is generous because it only matters on failure: a passing poll returns within
    // about one sleep of the state being reached, while a loaded machine may need far longer than
    // usual to get there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!predicate()) {
        // Looked at only after the predicate has failed, so a state reached during the last sleep
        // still counts as success even when the deadline has passed meanwhile.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Order in which threads got through.
class EventLog
{
public:
    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }
    std::vector<std::string> Events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns a copy made under the mutex, so a matcher can walk the result while other
        // threads keep adding events.
        return m_events;
    }
    std::size_t Size() const { return Events().size(); }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// A thread that takes `lock` in `kind`, reports it and holds it until told to release.
class Holder
{
public:
    // The same thread must take and release, because holds belong to threads and an unlock from
    // the test's own thread would be refused. The lock is captured by reference and must outlive
    // the holder.
    Holder(CxReadWriteLockObject& lock, int kind)
        : m_thread([this, &lock, kind] {
              kind == CxLockGuard::eLockRead ? lock.LockRead() : lock.LockWrite();
              // Set only after the lock call returned, so a test that passed WaitTaken knows the
              // hold exists and needs no polling.
              m_taken.set_value();
              m_release.get_future().wait();
              kind == CxLockGuard::eLockRead ? lock.UnlockRead() : lock.UnlockWrite();
          })
    {
    }
    // Releases even when a failed assertion leaves the test early; without the join, destroying a
    // joinable std::thread would end the process.
    ~Holder()
    {
        ReleaseAndJoin();
    }
    // May be called once per holder: std::promise hands out its future a single time and throws on
    // a second request.
    void WaitTaken() { m_taken.get_future().wait(); }
    void ReleaseAndJoin()
    {
        // After the first call the thread is no longer joinable, so an explicit release followed
        // by the destructor neither sets the promise twice nor joins twice.
        if (!m_thread.joinable())
            return;
        m_release.set_value();
        m_thread.join();
    }

private:
    // Both promises stand before the thread because members are built in declaration order and the
    // thread's body uses them as soon as it starts. Moving m_thread above them would let it touch
    // promises that do not exist yet.
    std::promise<void> m_taken;
    std::promise<void> m_release;
    std::thread m_thread;
};

// Runs `body` on a new thread and waits for it.
template <class Body>
void OnOtherThread(Body body)
{
    // Joining at once means the thread has ended, its thread-local destructors included, when the
    // call returns. The tests of ended threads' records depend on that.
    std::thread(body).join();
}

// ---- one thread: a table of operation sequences ----

enum class Op { Read, Write, TryRead, TryWrite, UnlockRead, UnlockWrite };

// One row of a sequence: the call to make and everything the lock must show afterwards. For
// example {Read, true, 1, 2, 0, 0} is a second read by the same thread: it succeeds, the state
// stays 1 because it counts threads, and the read depth is 2.
struct Step
{
    Op op;
    // Unlock calls return nothing, so their rows must say true, the value the test starts each
    // step with.
    bool result;       // for the lock calls
    int32_t state;     // after the step
    uint32_t readDepth;
    uint32_t writeDepth;
    int faults;        // faults reported by this step
};

// A named run of steps on one fresh lock. The steps build on each other, so a row's expected
// values include what the rows before it left behind.
struct SequenceCase
{
    const char* name;
    std::vector<Step> steps;
};

class ReadWriteLockSequenceTest : public ReadWriteLockTest,
                                  public ::testing::WithParamInterface<SequenceCase>
{
};

// Plays the steps on one thread, so no step may be a call that would wait: it would hang the test.
// Cases that expect a refusal therefore use the try calls.
TEST_P(ReadWriteLockSequenceTest, StateAndDepthsAfterEachStep)
{
    CxReadWriteLockObject lock;
    const uint32_t self = GetLockThreadId();
    int index = 0;
    for (const Step& step : GetParam().steps) {
        // Adds the zero-based row number to each failure message inside the loop body, which is
        // the only hint as to which row of the table went wrong.
        SCOPED_TRACE("step " + std::to_string(index++));
        bool result = true;
        switch (step.op) {
        case Op::Read: result = lock.LockRead(); break;
        case Op::Write: result = lock.LockWrite(); break;
        case Op::TryRead: result = lock.TryLockRead(); break;
        case Op::TryWrite: result = lock.TryLockWrite(); break;
        case Op::UnlockRead: lock.UnlockRead(); break;
        case Op::UnlockWrite: lock.UnlockWrite(); break;
        }
        EXPECT_EQ(result, step.result);
        EXPECT_EQ(lock.GetLockState(), step.state);
        EXPECT_EQ(lock.GetThreadReadDepth(), step.readDepth);
        EXPECT_EQ(lock.GetThreadWriteDepth(), step.writeDepth);
        // The owner must follow the write depth alone: a thread that only reads never shows up as
        // owner, and the last write unlock must clear the field.
        EXPECT_EQ(lock.GetOwnerThread(), step.writeDepth > 0 ? self : kNoOwner);
        // Taking the log here both checks the step's faults and empties it, so the next step
        // starts from zero and the fixture finds nothing left over at the end.
        EXPECT_EQ(static_cast<int>(FaultLog::Take().size()), step.faults);
    }
}

// The state while a writer also reads: the write-locked value plus one reading thread. Deeper
// reads by the same writer leave it unchanged, as the third step of ReadInsideWrite shows with
// depth 2.
const int32_t kWriteAndRead = static_cast<int32_t>(0x80000001u);

// Each case ends with state 0 and both depths 0, so the lock is destroyed unheld. In the last case
// the write unlock at state 0x80000001 reports one fault and still gives up the write hold: the
// state becomes 1 with read depth 1, and one UnlockRead then frees the lock. The lambda turns the
// case name into the test name, so names must be unique and made of letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Sequences, ReadWriteLockSequenceTest,
    ::testing::Values(
        SequenceCase{"ReadRecursion",
                     {{Op::Read, true, 1, 1, 0, 0},
                      {Op::Read, true, 1, 2, 0, 0},
                      {Op::TryRead, true, 1, 3, 0, 0},
                      {Op::UnlockRead, true, 1, 2, 0, 0},
                      {Op::UnlockRead, true, 1, 1, 0, 0},
                      {Op::UnlockRead, true, 0, 0, 0, 0}}},
        SequenceCase{"WriteRecursion",
                     {{Op::Write, true, kWriteLocked, 0, 1, 0},
                      {Op::Write, true, kWriteLocked, 0, 2, 0},
                      {Op::TryWrite, true, kWriteLocked, 0, 3, 0},
                      {Op::UnlockWrite, true, kWriteLocked, 0, 2, 0},
                      {Op::UnlockWrite, true, kWriteLocked, 0, 1, 0},
                      {Op::UnlockWrite, true, 0, 0, 0, 0}}},
        SequenceCase{"ReadInsideWrite",
                     {{Op::Write, true, kWriteLocked, 0, 1, 0},
                      {Op::Read, true, kWriteAndRead, 1, 1, 0},
                      {Op::TryRead, true, kWriteAndRead, 2, 1, 0},
                      {Op::UnlockRead, true, kWriteAndRead, 1, 1, 0},
                      {Op::UnlockRead, true, kWriteLocked, 0, 1, 0},
                      {Op::UnlockWrite, true, 0, 0, 0, 0}}},
        SequenceCase{"NoUpgradeFromRead",
                     {{Op::Read, true, 1, 1, 0, 0},
                      {Op::TryWrite, false, 1, 1, 0, 0},
                      {Op::UnlockRead, true, 0, 0, 0, 0},
                      {Op::TryWrite, true, kWriteLocked, 0, 1, 0},
                      {Op::UnlockWrite, true, 0, 0, 0, 0}}},
        SequenceCase{"UnlockReadWithoutHoldIsRefused",
                     {{Op::UnlockRead, true, 0, 0, 0, 1},
                      {Op::Write, true, kWriteLocked, 0, 1, 0},
                      {Op::UnlockRead, true, kWriteLocked, 0, 1, 1},
                      {Op::UnlockWrite, true, 0, 0, 0, 0},
                      {Op::Read, true, 1, 1, 0, 0},
                      {Op::UnlockRead, true, 0, 0, 0, 0},
                      {Op::UnlockRead, true, 0, 0, 0, 1}}},
        SequenceCase{"UnlockWriteWithoutHoldIsRefused",
                     {{Op::UnlockWrite, true, 0, 0, 0, 1},
                      {Op::Read, true, 1, 1, 0, 0},
                      {Op::UnlockWrite, true, 1, 1, 0, 1},
                      {Op::UnlockRead, true, 0, 0, 0, 0},
                      {Op::Write, true, kWriteLocked, 0, 1, 0},
                      {Op::UnlockWrite, true, 0, 0, 0, 0},
                      {Op::UnlockWrite, true, 0, 0, 0, 1}}},
        SequenceCase{"WriteReleasedBeforeItsInnerReadLeavesAReader",
                     {{Op::Write, true, kWriteLocked, 0, 1, 0},
                      {Op::Read, true, kWriteAndRead, 1, 1, 0},
                      {Op::UnlockWrite, true, 1, 1, 0, 1},
                      {Op::UnlockRead, true, 0, 0, 0, 0},
                      {Op::TryWrite, true, kWriteLocked, 0, 1, 0},
                      {Op::UnlockWrite, true, 0, 0, 0, 0}}}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

// ---- several threads ----

TEST_F(ReadWriteLockTest, UnlockByAnotherThreadIsRefused)
{
    CxReadWriteLockObject lock;
    lock.LockWrite();
    OnOtherThread([&] {
        lock.UnlockWrite();
        lock.UnlockRead();
    });
    EXPECT_EQ(lock.GetLockState(), kWriteLocked);
    EXPECT_EQ(lock.GetOwnerThread(), GetLockThreadId());
    // One fault for each of the two refused calls. The state and owner checks before it show that
    // neither call touched the hold of the thread that owns it.
    EXPECT_EQ(FaultLog::Take().size(), 2u);
    lock.UnlockWrite();

    lock.LockRead();
    OnOtherThread([&] { lock.UnlockRead(); });
    EXPECT_EQ(lock.GetLockState(), 1);
    // The other thread has no read hold of its own, so its unlock must be refused although the
    // state says that one thread reads. Accepting it would drop the state to 0 under a live
    // reader.
    EXPECT_THAT(FaultLog::Take(), ElementsAre(HasSubstr("UnlockRead")));
    lock.UnlockRead();
    EXPECT_EQ(lock.GetLockState(), 0);
}

TEST_F(ReadWriteLockTest, ReaderReentersWhileWriterWaitsButNewReaderQueuesBehindIt)
{
    CxReadWriteLockObject lock;
    EventLog log;
    lock.LockRead();
    std::thread writer([&] {
        lock.LockWrite();
        log.Add("writer");
        lock.UnlockWrite();
    });
    // The writer must be counted as waiting before the next calls, or the re-entries below would
    // run against a lock with no writer in the queue and prove nothing.
    ASSERT_TRUE(WaitUntil([&] { return lock.GetWaitingWriters() == 1; }));

    ASSERT_TRUE(lock.TryLockRead());
    ASSERT_TRUE(lock.LockRead());
    // Three levels held by one thread are one reading thread, so the state stays 1 while the depth
    // is 3.
    EXPECT_EQ(lock.GetLockState(), 1);
    EXPECT_EQ(lock.GetThreadReadDepth(), 3u);

    std::thread reader([&] {
        lock.LockRead();
        log.Add("reader");
        lock.UnlockRead();
    });
    ASSERT_TRUE(WaitUntil([&] { return lock.GetWaitingReaders() == 1; }));
    // Neither thread may be through yet: the writer waits for this thread's read hold, and the new
    // reader waits for the writer even though the lock is only read-locked.
    EXPECT_EQ(log.Size(), 0u);

    // Every level has to go before the state reaches 0, since only the last unlock removes this
    // thread from the count and lets the writer in.
    lock.UnlockRead();
    lock.UnlockRead();
    lock.UnlockRead();
    writer.join();
    reader.join();
    EXPECT_THAT(log.Events(), ElementsAre("writer", "reader"));
    EXPECT_EQ(lock.GetLockState(), 0);
}

TEST_F(ReadWriteLockTest, TryLockRefusesWhatWouldWait)
{
    CxReadWriteLockObject lock;
    {
        Holder reader(lock, CxLockGuard::eLockRead);
        reader.WaitTaken();
        EXPECT_FALSE(lock.TryLockWrite());
        ASSERT_TRUE(lock.TryLockRead());  // readers share
        // Two different threads read here, so the state is 2, unlike two levels held by a single
        // thread.
        EXPECT_EQ(lock.GetLockState(), 2);
        lock.UnlockRead();

        // A waiting writer shuts out new readers, try or not.
        std::thread writer([&] {
            lock.LockWrite();
            lock.UnlockWrite();
        });
        ASSERT_TRUE(WaitUntil([&] { return lock.GetWaitingWriters() == 1; }));
        EXPECT_FALSE(lock.TryLockRead());
        EXPECT_FALSE(lock.TryLockWrite());
        // The writer can finish only once this read hold is gone, so joining it first would wait
        // forever.
        reader.ReleaseAndJoin();
        writer.join();
    }
    {
        Holder writer(lock, CxLockGuard::eLockWrite);
        writer.WaitTaken();
        EXPECT_FALSE(lock.TryLockRead());
        EXPECT_FALSE(lock.TryLockWrite());
    }
    EXPECT_EQ(lock.GetLockState(), 0);
    EXPECT_EQ(lock.GetOwnerThread(), kNoOwner);
}

TEST_F(ReadWriteLockTest, LastWriteReleaseWakesWritersBeforeReaders)
{
    CxReadWriteLockObject lock;
    EventLog log;
    std::array<std::promise<void>, 2> proceed;
    // Hands gate 0 to whichever writer gets the lock first and gate 1 to the other. The order of
    // the two writers is not fixed, so the gates follow the order of entry and not the thread
    // index.
    std::atomic<int> nextGate{0};

    lock.LockWrite();
    lock.LockWrite();
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] {
            lock.LockWrite();
            log.Add("writer");
            // Each writer logs first and then stays inside the lock until its gate opens, which
            // lets the test look at the lock between two releases.
            proceed[nextGate++].get_future().wait();
            lock.UnlockWrite();
        });
    // Both writers must be waiting before the reader is started, and the reader before the lock is
    // released. Otherwise a late writer could miss the release and the expected order would depend
    // on scheduling.
    ASSERT_TRUE(WaitUntil([&] { return lock.GetWaitingWriters() == 2; }));
    threads.emplace_back([&] {
        lock.LockRead();
        log.Add("reader");
        lock.UnlockRead();
    });
    ASSERT_TRUE(WaitUntil([&] { return lock.GetWaitingReaders() == 1; }));

    lock.UnlockWrite();
    EXPECT_EQ(lock.GetLockState(), kWriteLocked);  // one level still held
    lock.UnlockWrite();
    ASSERT_TRUE(WaitUntil([&] { return log.Size() == 1; }));
    // The reader still waits while the first writer is inside. The same check after the second
    // writer's entry shows that a release with both kinds waiting chose the writer.
    EXPECT_EQ(lock.GetWaitingReaders(), 1u);

    proceed[0].set_value();
    ASSERT_TRUE(WaitUntil([&] { return log.Size() == 2; }));
    EXPECT_EQ(lock.GetWaitingReaders(), 1u);

    proceed[1].set_value();
    // The reader needs no gate: once the second writer leaves, no writer waits and it can enter by
    // itself.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_THAT(log.Events(), ElementsAre("writer", "writer", "reader"));
    EXPECT_EQ(lock.GetLockState(), 0);
    EXPECT_EQ(lock.GetOwnerThread(), kNoOwner);
}

TEST_F(ReadWriteLockTest, RecordsOfEndedThreadsAreFreedOnNextLookup)
{
    CxReadWriteLockObject lock;
    EXPECT_EQ(lock.GetThreadReadDepth(), 0u);  // the main thread's record
    uint32_t endedId = 0;
    OnOtherThread([&] {
        endedId = GetLockThreadId();
        lock.LockRead();  // ends holding it, as a faulty thread might
    });
    // This thread's record plus that of the ended thread. GetRecordCount only counts; it is the
    // depth query on the next line that looks up a record and thereby frees the dead one.
    EXPECT_EQ(lock.GetRecordCount(), 2u) << "the ended thread's record stays until a lookup";
    EXPECT_EQ(lock.GetThreadReadDepth(), 0u);
    EXPECT_EQ(lock.GetRecordCount(), 1u);

    OnOtherThread([&] {
        // Ids are not reused, so a new thread cannot be taken for the ended one and inherit its
        // read hold.
        EXPECT_NE(GetLockThreadId(), endedId);
        EXPECT_EQ(lock.GetThreadReadDepth(), 0u);
        lock.UnlockRead();  // nothing inherited to release
    });
    EXPECT_EQ(FaultLog::Take().size(), 1u);
    // Freeing a record does not undo the hold it described, so the state still counts the ended
    // thread.
    EXPECT_EQ(lock.GetLockState(), 1);  // the ended thread's hold is never released
    EXPECT_EQ(lock.GetRecordCount(), 2u);
    // Any lock call that looks up a record frees dead ones, not just the depth query. The try
    // succeeds because the leftover state 1 is a read, and readers share.
    lock.TryLockRead();
    EXPECT_EQ(lock.GetRecordCount(), 1u);
    lock.UnlockRead();
}

// A thread_local made before the thread's first lock call is destroyed after the thread-end step.
struct LocksAtThreadEnd
{
    CxReadWriteLockObject* lock = nullptr;
    ~LocksAtThreadEnd()
    {
        if (lock != nullptr) {
            lock->LockRead();
            lock->UnlockRead();
        }
    }
};
thread_local LocksAtThreadEnd t_locksAtThreadEnd;

TEST_F(ReadWriteLockTest, LockCallFromALaterThreadLocalDestructorIsAlsoMarkedDead)
{
    CxReadWriteLockObject lock;
    lock.GetThreadReadDepth();
    OnOtherThread([&] {
        // Must come before the first lock call: thread-local objects are destroyed in reverse
        // order of construction, so touching this one first makes its destructor run after the
        // lock's thread-end step.
        t_locksAtThreadEnd.lock = &lock;
        lock.LockWrite();
        lock.UnlockWrite();
    });
    // One record for this thread and one for the ended thread. The next lookup must bring the
    // count to 1, which it can do only if the record used by the late calls was marked dead as
    // well.
    EXPECT_EQ(lock.GetRecordCount(), 2u);
    lock.GetThreadReadDepth();
    EXPECT_EQ(lock.GetRecordCount(), 1u);
    EXPECT_EQ(lock.GetLockState(), 0);
}

// A thread keeps its records of several locks linked together, so destroying one lock must unlink
// its record from a thread that is still running. The destroyed lock is used between two others,
// so both neighbours in the chain have to be joined up again.
TEST_F(ReadWriteLockTest, DestroyedLockLeavesTheChainsOfLiveThreads)
{
    CxReadWriteLockObject before;
    CxReadWriteLockObject after;
    auto middle = std::make_unique<CxReadWriteLockObject>();
    std::promise<void> used;
    std::promise<void> destroyed;
    std::thread thread([&] {
        for (CxReadWriteLockObject* lock : {&before, middle.get(), &after}) {
            lock->LockWrite();
            lock->UnlockWrite();
        }
        used.set_value();
        // Keeps the thread alive until the middle lock is gone; otherwise its thread end could run
        // first and the case under test would not occur.
        destroyed.get_future().wait();
        // Thread end walks the chain; a record of the destroyed object left in it is a use after free.
    });
    used.get_future().wait();
    middle.reset();
    destroyed.set_value();
    thread.join();

    for (CxReadWriteLockObject* lock : {&before, &after}) {
        // Only the ended thread ever used these locks, so the single record is its own. The depth
        // query then frees it and adds this thread's, which leaves the count at 1 again.
        EXPECT_EQ(lock->GetRecordCount(), 1u);
        lock->GetThreadReadDepth();
        EXPECT_EQ(lock->GetRecordCount(), 1u);  // now only the main thread's own
    }
}

// ---- guards ----

TEST_F(ReadWriteLockTest, GuardHoldsItsKindForItsScope)
{
    CxReadWriteLockObject lock;
    const std::array<std::pair<int, int32_t>, 3> kinds{{{CxLockGuard::eLockNone, 0},
                                                        {CxLockGuard::eLockRead, 1},
                                                        {CxLockGuard::eLockWrite, kWriteLocked}}};
    for (const auto& [kind, state] : kinds) {
        {
            CxLockGuard guard(&lock, kind);
            EXPECT_EQ(guard.GetKind(), kind);
            EXPECT_EQ(lock.GetLockState(), state) << "kind " << kind;
        }
        EXPECT_EQ(lock.GetLockState(), 0) << "kind " << kind;
    }
    // A null lock turns the requested write kind into 0, so the destructor has nothing to release.
    CxLockGuard none(static_cast<CxReadWriteLockObject*>(nullptr), CxLockGuard::eLockWrite);
    EXPECT_EQ(none.GetKind(), CxLockGuard::eLockNone);
}

TEST_F(ReadWriteLockTest, GuardLockUnlockAndTryLock)
{
    CxReadWriteLockObject lock;
    CxLockGuard guard(&lock, CxLockGuard::eLockRead);

    guard.Unlock();
    EXPECT_EQ(guard.GetKind(), CxLockGuard::eLockNone);
    // Unlock keeps the lock pointer, unlike Release, which is why the same guard can lock again
    // below.
    EXPECT_EQ(guard.GetLock(), &lock);
    EXPECT_EQ(lock.GetLockState(), 0);

    // A kind other than 1 or 2 is turned down even though the guard is empty and the lock is free.
    EXPECT_FALSE(guard.TryLock(3));
    ASSERT_TRUE(guard.TryLock(CxLockGuard::eLockWrite));
    EXPECT_EQ(guard.GetKind(), CxLockGuard::eLockWrite);
    EXPECT_FALSE(guard.TryLock(CxLockGuard::eLockRead)) << "already holds a kind";
    guard.Lock(CxLockGuard::eLockRead);  // holds a kind: nothing
    EXPECT_EQ(lock.GetLockState(), kWriteLocked);

    guard.Unlock();
    {
        Holder other(lock, CxLockGuard::eLockRead);
        other.WaitTaken();
        // The refusal comes from the lock this time, not from the guard: another thread reads. The
        // guard must stay at kind 0, or its destructor would release a hold it never got.
        EXPECT_FALSE(guard.TryLock(CxLockGuard::eLockWrite));
        EXPECT_EQ(guard.GetKind(), CxLockGuard::eLockNone);
    }
    guard.Lock(CxLockGuard::eLockRead);
    EXPECT_EQ(lock.GetLockState(), 1);

    guard.Release();
    EXPECT_EQ(guard.GetKind(), CxLockGuard::eLockRead) << "Release keeps the kind";
    EXPECT_EQ(guard.GetLock(), nullptr);
    EXPECT_EQ(lock.GetLockState(), 0);
    // Once released, the guard has no lock, so both calls do nothing although the kind still says
    // read. A second real unlock would show up as a fault when the fixture checks the log.
    guard.Release();
    guard.Unlock();
    EXPECT_EQ(lock.GetLockState(), 0);
}

TEST_F(ReadWriteLockTest, SlotGuardOfKindNoneOnlyBorrows)
{
    CxLockSlot slot;
    CxReadWriteLockObject* object = nullptr;
    {
        CxLockGuard guard(&slot, CxLockGuard::eLockNone);
        object = guard.GetLock();
        ASSERT_NE(object, nullptr);
        // A guard of kind 0 still fills the slot and takes the object out of the pool, and its end
        // empties the slot and puts the object back, all without touching the lock state.
        EXPECT_EQ(slot.Peek(), object);
        EXPECT_EQ(object->GetLockState(), 0);
        EXPECT_FALSE(CxLockSlot::PoolContains(object));
    }
    EXPECT_EQ(slot.Peek(), nullptr);
    EXPECT_TRUE(CxLockSlot::PoolContains(object));
    EXPECT_EQ(CxLockSlot::PoolUseCount(object), 0u);
}

TEST_F(ReadWriteLockTest, GuardsOnOneSlotShareTheObjectUntilTheLastReleases)
{
    CxLockSlot slot;
    auto first = std::make_unique<CxLockGuard>(&slot, CxLockGuard::eLockWrite);
    CxReadWriteLockObject* object = first->GetLock();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetLockState(), kWriteLocked);
    {
        CxLockGuard nested(&slot, CxLockGuard::eLockRead);  // same thread: the writer reads
        EXPECT_EQ(nested.GetLock(), object);
        EXPECT_EQ(object->GetLockState(), kWriteAndRead);
        // The use count follows guards and not threads: two guards of one thread count 2.
        EXPECT_EQ(CxLockSlot::PoolUseCount(object), 2u);
    }
    EXPECT_EQ(CxLockSlot::PoolUseCount(object), 1u);

    std::atomic<CxReadWriteLockObject*> seen{nullptr};
    std::promise<void> taken;
    std::promise<void> release;
    std::thread other([&] {
        CxLockGuard second(&slot, CxLockGuard::eLockWrite);
        seen = second.GetLock();
        taken.set_value();
        release.get_future().wait();
    });
    // The second guard borrows before it waits for the lock.
    ASSERT_TRUE(WaitUntil([&] { return object->GetWaitingWriters() == 1; }));
    // Counted while still waiting: the first guard and the blocked second one make 2. That early
    // count keeps the slot filled when the first guard goes, so the second never waits on an
    // object that was returned to the pool.
    EXPECT_EQ(CxLockSlot::PoolUseCount(object), 2u);

    // Drops the count from 2 to 1, so the object stays with the slot, and then unlocks, which lets
    // the other thread in.
    first.reset();
    taken.get_future().wait();
    EXPECT_EQ(seen.load(), object);
    EXPECT_EQ(slot.Peek(), object);
    EXPECT_FALSE(CxLockSlot::PoolContains(object));
    EXPECT_EQ(CxLockSlot::PoolUseCount(object), 1u);

    release.set_value();
    other.join();
    EXPECT_EQ(slot.Peek(), nullptr);
    EXPECT_TRUE(CxLockSlot::PoolContains(object));
    EXPECT_EQ(object->GetLockState(), 0);
}

TEST_F(ReadWriteLockTest, PoolLendsTheLongestFreeObjectFirst)
{
    CxLockSlot slotA;
    CxLockSlot slotB;
    auto a = std::make_unique<CxLockGuard>(&slotA, CxLockGuard::eLockRead);
    auto b = std::make_unique<CxLockGuard>(&slotB, CxLockGuard::eLockRead);
    CxReadWriteLockObject* objectA = a->GetLock();
    CxReadWriteLockObject* objectB = b->GetLock();
    ASSERT_NE(objectA, objectB);
    // Read while A and B are lent out, so it counts only the objects that other tests left free;
    // these are older than either of the two.
    const std::size_t older = CxLockSlot::PoolFreeCount();
    a.reset();
    b.reset();
    ASSERT_EQ(CxLockSlot::PoolFreeCount(), older + 2);

    // Objects returned earlier by other tests come first, then A, then B.
    std::vector<CxLockSlot> slots(older + 2);
    std::vector<std::unique_ptr<CxLockGuard>> guards;
    for (CxLockSlot& slot : slots)
        guards.push_back(std::make_unique<CxLockGuard>(&slot, CxLockGuard::eLockNone));
    // The pool is first in, first out. With older = 3, for example, guards 0 to 2 drain the
    // earlier objects, guard 3 gets A and guard 4 gets B.
    EXPECT_EQ(guards[older]->GetLock(), objectA);
    EXPECT_EQ(guards[older + 1]->GetLock(), objectB);
    EXPECT_EQ(CxLockSlot::PoolFreeCount(), 0u);
}

// Far more objects than the pool's first ring holds come back in a shuffled order: they are lent
// again in exactly that order, whatever rings the pool grew to hold them.
TEST_F(ReadWriteLockTest, PoolKeepsTheReturnOrderWhileItGrows)
{
    constexpr std::size_t kLent = 1000;
    const std::size_t older = CxLockSlot::PoolFreeCount();
    // Borrows every free object besides the 1000, so that the pool is empty and its later content
    // is exactly what this test returns.
    std::vector<CxLockSlot> slots(older + kLent);
    std::vector<std::unique_ptr<CxLockGuard>> guards;
    for (CxLockSlot& slot : slots)
        guards.push_back(std::make_unique<CxLockGuard>(&slot, CxLockGuard::eLockRead));
    ASSERT_EQ(CxLockSlot::PoolFreeCount(), 0u);

    std::vector<std::size_t> order(guards.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // The fixed seed gives the same order on each run of a build, so a failure can be repeated.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::vector<CxReadWriteLockObject*> returned;
    for (std::size_t index : order) {
        returned.push_back(guards[index]->GetLock());
        // Leaves a null pointer in the vector, so its size does not shrink; the new guards are
        // appended behind these and reached through back().
        guards[index].reset();
    }
    ASSERT_EQ(CxLockSlot::PoolFreeCount(), returned.size());
    EXPECT_TRUE(CxLockSlot::PoolContains(returned.front()));
    EXPECT_TRUE(CxLockSlot::PoolContains(returned.back()));

    std::vector<CxLockSlot> again(returned.size());
    std::vector<CxReadWriteLockObject*> lent;
    for (CxLockSlot& slot : again) {
        guards.push_back(std::make_unique<CxLockGuard>(&slot, CxLockGuard::eLockWrite));
        lent.push_back(guards.back()->GetLock());
    }
    // Comparing the whole sequences checks order and completeness together: a lost, doubled or
    // swapped object makes them differ.
    EXPECT_EQ(lent, returned);
    EXPECT_EQ(CxLockSlot::PoolFreeCount(), 0u);
    EXPECT_FALSE(CxLockSlot::PoolContains(returned.front()));
    // The second slot vector is declared after the guards and would be destroyed before them,
    // while each guard still writes to its slot when it gives its use back.
    guards.clear();  // before the slots they use
}

// A reader whose guard gave its count back may still be unlocking when the slot's last guard
// returns the object: the next slot to borrow it must wait for that read like any writer.
TEST_F(ReadWriteLockTest, ObjectReturnedWithALingeringReadMakesTheNextWriterWait)
{
    // Empties the pool first. The object returned below is then the only free one, so the second
    // slot is certain to borrow it.
    std::vector<CxLockSlot> older(CxLockSlot::PoolFreeCount());
    std::vector<std::unique_ptr<CxLockGuard>> drained;
    for (CxLockSlot& slot : older)
        drained.push_back(std::make_unique<CxLockGuard>(&slot, CxLockGuard::eLockNone));
    ASSERT_EQ(CxLockSlot::PoolFreeCount(), 0u);

    CxLockSlot first;
    auto guard = std::make_unique<CxLockGuard>(&first, CxLockGuard::eLockRead);
    CxReadWriteLockObject* object = guard->GetLock();
    // Locks the object directly and not through a slot, so the use count stays 1 and the next
    // reset returns the object to the pool while its state is still 1.
    Holder lingering(*object, CxLockGuard::eLockRead);  // a read not counted in the slot
    lingering.WaitTaken();
    guard.reset();
    ASSERT_TRUE(CxLockSlot::PoolContains(object));
    EXPECT_EQ(object->GetLockState(), 1);

    CxLockSlot second;
    std::atomic<bool> written{false};
    std::thread writer([&] {
        CxLockGuard write(&second, CxLockGuard::eLockWrite);
        EXPECT_EQ(write.GetLock(), object);
        written = true;
    });
    // Does not abort on failure, unlike an ASSERT, so that the lingering read is still released
    // and the writer thread joined.
    EXPECT_TRUE(WaitUntil([&] { return object->GetWaitingWriters() == 1; }));
    EXPECT_FALSE(written.load());
    lingering.ReleaseAndJoin();
    writer.join();
    EXPECT_TRUE(written.load());
    EXPECT_EQ(object->GetLockState(), 0);
    // Borrowing a returned object with a plain store is allowed only when it is free. Had the
    // writer taken that path over the lingering read, the reader's unlock would have worked on a
    // state it no longer matched.
    EXPECT_EQ(object->GetOwnerThread(), kNoOwner);
    drained.clear();
}

TEST_F(ReadWriteLockTest, SlotCopiesStartEmpty)
{
    CxLockSlot slot;
    CxLockGuard guard(&slot, CxLockGuard::eLockRead);
    CxLockSlot copy(slot);
    // A copied slot must not name the object, because the copy is not part of the use count and no
    // guard would ever empty it.
    EXPECT_EQ(copy.Peek(), nullptr);
    CxLockSlot assigned;
    assigned = slot;
    EXPECT_EQ(assigned.Peek(), nullptr);
    EXPECT_EQ(slot.Peek(), guard.GetLock());
}

// Uses plain TEST, since the fixture would install the recording handler and the default one would
// never run.
TEST(ReadWriteLockFaultTest, DefaultHandlerAssertsInDebugBuilds)
{
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are off";
#else
    // This style starts the test program afresh for the child process instead of continuing from a
    // fork, which matters in a binary whose other tests create threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            SetLockFaultHandler(nullptr);
            CxReadWriteLockObject lock;
            lock.UnlockRead();
        },
        "misused");
#endif
}

// ---- stress ----

using ReadWriteLockStress = ReadWriteLockTest;

// Shared data guarded by one lock; writers keep first == second.
struct Guarded
{
    long first = 0;
    long second = 0;
    std::atomic<int> readers{0};
    std::atomic<int> writers{0};
};

// Counts violations instead of asserting on the spot, so worker threads stay cheap and the test
// reports one total after the join.
class Checker
{
public:
    void Reading(const Guarded& data)
    {
        // A writer inside at the same time shows either as a nonzero writer count or as a pair
        // caught halfway, with first already raised and second not yet.
        if (data.writers.load() != 0 || data.first != data.second)
            ++m_broken;
    }
    void Writing(Guarded& data)
    {
        // fetch_add returns the count before this writer, so anything but 0 means that another
        // writer is inside.
        if (data.writers.fetch_add(1) != 0 || data.readers.load() != 0)
            ++m_broken;
        // Plain increments on purpose: only the lock protects them, so two writers at once may
        // lose an update and the final sums then fall short of the writes counted.
        ++data.first;
        ++data.second;
        data.writers.fetch_sub(1);
    }
    int Broken() const { return m_broken.load(); }

private:
    std::atomic<int> m_broken{0};
};

// Reads recursively, with one guard per level. The inner levels must get in even while a writer
// waits; if they queued behind it, this thread would wait for a writer that waits for this thread.
void ReadAt(CxReadWriteLockObject& lock, Guarded& data, Checker& checker, int depth)
{
    CxLockGuard guard(&lock, CxLockGuard::eLockRead);
    ++data.readers;
    checker.Reading(data);
    if (depth > 1)
        ReadAt(lock, data, checker, depth - 1);
    // Runs before the guard's destructor releases the lock. Counting down after the release could
    // make a proper writer see a reader that has already left.
    --data.readers;
}

TEST_F(ReadWriteLockStress, MixedOperationsKeepTheInvariant)
{
    constexpr int kThreads = 6;
    constexpr int kIterations = 5000;
    constexpr int kSlots = 4;
    CxReadWriteLockObject lock;
    Guarded data;
    std::array<CxLockSlot, kSlots> slots;
    std::array<Guarded, kSlots> slotData;
    Checker checker;
    std::atomic<long> writes{0};
    std::array<std::atomic<long>, kSlots> slotWrites{};
    // Lets all threads begin together, so the first ones do not finish most of their work
    // unopposed.
    std::latch start(kThreads);

    auto body = [&](int seed) {
        std::mt19937 random(static_cast<unsigned>(seed));
        start.arrive_and_wait();
        for (int i = 0; i < kIterations; ++i) {
            // Drawn in every round, also for cases that use no slot, and seeded per thread, so
            // each thread performs a fixed sequence of operations and only the interleaving
            // varies.
            const int slot = static_cast<int>(random() % kSlots);
            switch (random() % 6) {
            case 0: ReadAt(lock, data, checker, 1 + static_cast<int>(random() % 3)); break;
            case 1: {
                CxLockGuard write(&lock, CxLockGuard::eLockWrite);
                CxLockGuard again(&lock, CxLockGuard::eLockWrite);
                checker.Writing(data);
                // Reading must follow Writing: the check demands a writer count of 0, and Writing
                // has already taken its own count back although the write lock is still held.
                CxLockGuard read(&lock, CxLockGuard::eLockRead);  // the writer also reads
                checker.Reading(data);
                ++writes;
                break;
            }
            case 2: {
                // Starts with nothing held so that TryLock can decide; if it fails, the kind stays
                // 0 and the destructor releases nothing.
                CxLockGuard guard(&lock, CxLockGuard::eLockNone);
                if (guard.TryLock(CxLockGuard::eLockRead)) {
                    ++data.readers;
                    checker.Reading(data);
                    --data.readers;
                }
                break;
            }
            case 3: {
                // A refusal is normal under load and skips the round. Only successful writes are
                // counted, so the totals still have to match at the end.
                if (lock.TryLockWrite()) {
                    checker.Writing(data);
                    ++writes;
                    lock.UnlockWrite();
                }
                break;
            }
            case 4: {
                CxLockGuard guard(&slots[slot], CxLockGuard::eLockWrite);
                // Takes the read lock inside the write hold of the same slot, so the use count
                // goes up and down while other threads join or leave that slot.
                CxLockGuard nested(&slots[slot], CxLockGuard::eLockRead);
                checker.Writing(slotData[slot]);
                ++slotWrites[slot];
                break;
            }
            default: {
                CxLockGuard guard(&slots[slot], CxLockGuard::eLockRead);
                ++slotData[slot].readers;
                checker.Reading(slotData[slot]);
                CxLockGuard nested(&slots[slot], CxLockGuard::eLockRead);
                checker.Reading(slotData[slot]);
                --slotData[slot].readers;
                break;
            }
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(body, t + 1);
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(checker.Broken(), 0);
    // Each successful write raised both fields once and the counter once, so any difference is an
    // update lost to two writers overlapping.
    EXPECT_EQ(data.first, writes.load());
    EXPECT_EQ(data.second, writes.load());
    EXPECT_EQ(lock.GetLockState(), 0);
    EXPECT_EQ(lock.GetOwnerThread(), kNoOwner);
    for (int s = 0; s < kSlots; ++s) {
        EXPECT_EQ(slots[s].Peek(), nullptr);
        EXPECT_EQ(slotData[s].first, slotWrites[s].load());
    }
}

// Holds long enough that waiters stop spinning and park: one parked writer is woken at a time
// while others spin, readers wait behind them, and nobody is left parked once the lock is free.
TEST_F(ReadWriteLockStress, WaitersThatOutlastTheirSpinAreAllWoken)
{
    constexpr int kWriters = 8;
    constexpr int kReaders = 4;
    constexpr int kWrites = 30;
    CxReadWriteLockObject lock;
    Guarded data;
    Checker checker;
    std::atomic<int> writersLeft{kWriters};
    std::latch start(kWriters + kReaders);
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kWrites; ++i) {
                CxLockGuard write(&lock, CxLockGuard::eLockWrite);
                checker.Writing(data);
                // Sleeps 0, 50, 100 or 150 microseconds while holding the lock. The shift by t
                // puts the writers out of step, so short and long holds mix.
                std::this_thread::sleep_for(std::chrono::microseconds(50 * ((i + t) % 4)));
            }
            --writersLeft;
        });
    for (int t = 0; t < kReaders; ++t)
        threads.emplace_back([&] {
            start.arrive_and_wait();
            // Readers go on until the last writer is done, so the writers are never without
            // competing readers; the count drops only after a writer's last guard has released.
            while (writersLeft.load() > 0)
                ReadAt(lock, data, checker, 1);
        });
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(checker.Broken(), 0);
    // 8 writers with 30 writes each give 240.
    EXPECT_EQ(data.first, kWriters * kWrites);
    EXPECT_EQ(lock.GetLockState(), 0);
    EXPECT_EQ(lock.GetWaitingWriters(), 0u);
    EXPECT_EQ(lock.GetWaitingReaders(), 0u);

    // A writer that parks now (long past its spin) is still woken by the next release.
    lock.LockWrite();
    std::atomic<bool> took{false};
    std::thread late([&] {
        CxLockGuard write(&lock, CxLockGuard::eLockWrite);
        took = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return lock.GetWaitingWriters() == 1; }));
    // The waiting count already includes writers that are still spinning, so reaching 1 does not
    // prove that the thread is parked. The pause gives it time to get past its spin.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lock.UnlockWrite();
    EXPECT_TRUE(WaitUntil([&] { return took.load(); }));
    late.join();
    EXPECT_EQ(lock.GetLockState(), 0);
}

// Threads lend and return many objects at once (the pool grows meanwhile): an object is never
// lent to two slots at the same time, and every object comes back to the pool exactly once.
TEST_F(ReadWriteLockStress, PoolLendsEachObjectToOneSlotAtATime)
{
    constexpr int kThreads = 6;
    constexpr int kRounds = 300;
    constexpr int kSlotsPerThread = 48;
    const std::size_t older = CxLockSlot::PoolFreeCount();
    std::vector<CxLockSlot> slots(kThreads * kSlotsPerThread);
    std::mutex lentSection;
    std::vector<CxReadWriteLockObject*> lent;  // every object a guard of some slot uses right now
    std::atomic<int> twice{0};
    std::latch start(kThreads);

    auto body = [&](int thread) {
        std::mt19937 random(static_cast<unsigned>(thread + 11));
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
            const int held = 1 + static_cast<int>(random() % kSlotsPerThread);
            std::vector<std::unique_ptr<CxLockGuard>> guards;
            std::vector<CxReadWriteLockObject*> own;
            for (int i = 0; i < held; ++i) {
                // Every fourth slot is the neighbour thread's too, so fills and emptyings race.
                const int owner = (i % 4 == 0) ? (thread + 1) % kThreads : thread;
                CxLockSlot& slot = slots[owner * kSlotsPerThread + i];
                guards.push_back(std::make_unique<CxLockGuard>(&slot, CxLockGuard::eLockRead));
                if (owner != thread)
                    continue;
                own.push_back(guards.back()->GetLock());
                std::lock_guard<std::mutex> section(lentSection);
                if (std::find(lent.begin(), lent.end(), own.back()) != lent.end())
                    ++twice;
                lent.push_back(own.back());
            }
            {
                // Entries come off the list before the guards return their objects. Once an object
                // is back, another thread may rightly borrow it, and a stale entry would count
                // that as a double loan.
                std::lock_guard<std::mutex> section(lentSection);
                for (CxReadWriteLockObject* object : own)
                    lent.erase(std::find(lent.begin(), lent.end(), object));
            }
            // Mixes the guards before the vector is destroyed, so objects go back in an order
            // unrelated to the one in which they were borrowed.
            std::shuffle(guards.begin(), guards.end(), random);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(body, t);
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(twice.load(), 0);
    for (const CxLockSlot& slot : slots)
        EXPECT_EQ(slot.Peek(), nullptr);
    // No more objects were made than slots were lent at once, plus one spare per thread racing
    // to fill a slot: a take never works around a return that is under way.
    const std::size_t free = CxLockSlot::PoolFreeCount();
    EXPECT_LE(free, older + slots.size() + kThreads);
    // Borrowing every free object at once gives each of them once.
    std::vector<CxLockSlot> all(free);
    std::vector<std::unique_ptr<CxLockGuard>> guards;
    std::vector<CxReadWriteLockObject*> objects;
    for (CxLockSlot& slot : all) {
        guards.push_back(std::make_unique<CxLockGuard>(&slot, CxLockGuard::eLockNone));
        objects.push_back(guards.back()->GetLock());
    }
    EXPECT_EQ(CxLockSlot::PoolFreeCount(), 0u);
    std::sort(objects.begin(), objects.end());
    // After sorting, equal pointers would be neighbours, so finding no equal pair proves that each
    // object was in the pool once.
    EXPECT_EQ(std::adjacent_find(objects.begin(), objects.end()), objects.end());
    for (CxReadWriteLockObject* object : objects)
        EXPECT_EQ(object->GetLockState(), 0);
}

// Short guards in tight loops on more threads than may get a core: a thread preempted in the
// middle of a return must not make the others lend new objects meanwhile.
TEST_F(ReadWriteLockStress, PoolMakesNoMoreObjectsThanAreLentAtOnce)
{
    constexpr int kThreads = 8;
    constexpr int kIterations = 20000;
    const std::size_t older = CxLockSlot::PoolFreeCount();
    std::vector<CxLockSlot> slots(kThreads * 2);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kIterations; ++i) {
                // Each thread has two slots to itself, for example 6 and 7 for thread 3, so all
                // contention is in the pool. Both slots fill and empty on every round, which makes
                // each round two loans and two returns.
                CxLockGuard outer(&slots[2 * t], CxLockGuard::eLockWrite);
                CxLockGuard inner(&slots[2 * t + 1], CxLockGuard::eLockRead);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // With 8 threads and two slots each, at most 16 objects are lent at once. The pool may thus
    // end with 16, or with what it already held if that was more.
    EXPECT_LE(CxLockSlot::PoolFreeCount(), std::max(older, slots.size()));
}

TEST_F(ReadWriteLockStress, ShortLivedThreadsAndDestroyedLocks)
{
    constexpr int kWaves = 12;
    constexpr int kThreads = 4;
    CxReadWriteLockObject shared;
    CxLockSlot slot;
    Guarded data;
    Checker checker;
    std::atomic<long> writes{0};

    for (int wave = 0; wave < kWaves; ++wave) {
        auto local = std::make_unique<CxReadWriteLockObject>();
        std::latch used(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 50; ++i) {
                    // Alternates read and write, (i + t) % 2 + 1 being 1 or 2. Locks are nested in
                    // one order only, the local one outside and then the shared one or the slot's,
                    // so the threads cannot deadlock.
                    CxLockGuard guard(local.get(), (i + t) % 2 + 1);
                    if ((i + t) % 3 == 0) {
                        CxLockGuard write(&shared, CxLockGuard::eLockWrite);
                        checker.Writing(data);
                        ++writes;
                    } else {
                        ReadAt(shared, data, checker, 2);
                    }
                    CxLockGuard slotGuard(&slot, (i % 2) + 1);
                }
                // Counted after the loop, when this thread's guards are all gone, so the main
                // thread may destroy the local lock once the latch opens.
                used.count_down();
                // Ends now, while the main thread may be destroying `local`.
            });
        used.wait();
        // Runs before the joins on purpose: the lock frees its records while the threads that own
        // them may be ending, so both sides of that clean-up meet.
        local.reset();
        for (std::thread& thread : threads)
            thread.join();
    }

    EXPECT_EQ(checker.Broken(), 0);
    EXPECT_EQ(data.first, writes.load());
    EXPECT_EQ(shared.GetLockState(), 0);
    EXPECT_EQ(slot.Peek(), nullptr);
    // All workers have ended: one lookup leaves only the main thread's record.
    shared.GetThreadReadDepth();
    // Twelve waves of four threads used the shared lock, 48 in all, and none of their records may
    // survive the lookup.
    EXPECT_EQ(shared.GetRecordCount(), 1u);
}

}  // namespace
