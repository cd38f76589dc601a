// Cost of the reader/writer lock, direct and through a slot guard, beside std::shared_mutex:
// uncontended lock/unlock pairs, then read-mostly and write-only loads on 2 and 4 threads.

#include "core/read_write_lock.h"

#include <benchmark/benchmark.h>

#include <shared_mutex>

namespace {

// Each flavour takes its lock for one read or one write of a shared value. The lock and the value
// are shared by every thread of a benchmark.
struct LockObject
{
    static CxReadWriteLockObject& Lock()
    {
        static CxReadWriteLockObject lock;
        return lock;
    }
    static long Read(const long& value)
    {
        CxLockGuard guard(&Lock(), CxLockGuard::eLockRead);
        return value;
    }
    static void Write(long& value)
    {
        CxLockGuard guard(&Lock(), CxLockGuard::eLockWrite);
        ++value;
    }
};

struct SlotGuard
{
    static CxLockSlot& Slot()
    {
        static CxLockSlot slot;
        return slot;
    }
    static long Read(const long& value)
    {
        CxLockGuard guard(&Slot(), CxLockGuard::eLockRead);
        return value;
    }
    static void Write(long& value)
    {
        CxLockGuard guard(&Slot(), CxLockGuard::eLockWrite);
        ++value;
    }
};

struct SharedMutex
{
    static std::shared_mutex& Mutex()
    {
        static std::shared_mutex mutex;
        return mutex;
    }
    static long Read(const long& value)
    {
        std::shared_lock<std::shared_mutex> lock(Mutex());
        return value;
    }
    static void Write(long& value)
    {
        std::unique_lock<std::shared_mutex> lock(Mutex());
        ++value;
    }
};

template <class Flavour>
long& Value()
{
    static long value = 0;
    return value;
}

template <class Flavour>
void BM_Read(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Flavour::Read(Value<Flavour>()));
}

template <class Flavour>
void BM_Write(benchmark::State& state)
{
    for (auto _ : state)
        Flavour::Write(Value<Flavour>());
}

// One write in 16 operations.
template <class Flavour>
void BM_ReadMostly(benchmark::State& state)
{
    unsigned n = 0;
    for (auto _ : state) {
        if ((++n & 15) == 0)
            Flavour::Write(Value<Flavour>());
        else
            benchmark::DoNotOptimize(Flavour::Read(Value<Flavour>()));
    }
}

BENCHMARK_TEMPLATE(BM_Read, LockObject);
BENCHMARK_TEMPLATE(BM_Read, SlotGuard);
BENCHMARK_TEMPLATE(BM_Read, SharedMutex);
BENCHMARK_TEMPLATE(BM_Write, LockObject);
BENCHMARK_TEMPLATE(BM_Write, SlotGuard);
BENCHMARK_TEMPLATE(BM_Write, SharedMutex);

BENCHMARK_TEMPLATE(BM_ReadMostly, LockObject)->Threads(2)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_ReadMostly, SlotGuard)->Threads(2)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_ReadMostly, SharedMutex)->Threads(2)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Write, LockObject)->Threads(2)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Write, SlotGuard)->Threads(2)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Write, SharedMutex)->Threads(2)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
