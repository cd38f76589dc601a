// Cost of the component reference count and of component pointers.
//
// AddRef/Release of a CComponent against a plain std::atomic<int> increment and decrement in the
// same run, once on one thread and once with four threads on the same object; setting and
// resetting a CComponentPointer (its own lock, the target's reference lock, list links).
#include <benchmark/benchmark.h>

#include <atomic>

#include "core/component.h"
#include "core/component_pointer.h"

namespace {

std::atomic<int> g_Counter{0};
CComponent* g_Shared = new CComponent;  // shared by all threads of a run; never freed
CComponent* g_Owner = new CComponent;

void BM_AtomicIncrementDecrement(benchmark::State& state)
{
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(g_Counter.fetch_add(1, std::memory_order_acq_rel));
        benchmark::DoNotOptimize(g_Counter.fetch_sub(1, std::memory_order_acq_rel));
    }
}
BENCHMARK(BM_AtomicIncrementDecrement);
BENCHMARK(BM_AtomicIncrementDecrement)->Threads(4);

void BM_ComponentAddRefRelease(benchmark::State& state)
{
    CComponent* component = g_Shared;
    benchmark::DoNotOptimize(component);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(component->AddRef());
        benchmark::DoNotOptimize(component->Release());
    }
}
BENCHMARK(BM_ComponentAddRefRelease);
BENCHMARK(BM_ComponentAddRefRelease)->Threads(4);

// Each thread sets its own pointer to one target and resets it: with four threads the target's
// reference lock is shared.
void BM_ComponentPointerSetReset(benchmark::State& state)
{
    CComponentPointer<CComponent> pointer(g_Owner, eeComponentPointer_Refer);
    CComponent* target = g_Shared;
    benchmark::DoNotOptimize(target);
    for (auto _ : state)
    {
        pointer.SetTarget(target);
        pointer.Reset();
    }
}
BENCHMARK(BM_ComponentPointerSetReset);
BENCHMARK(BM_ComponentPointerSetReset)->Threads(4);

// Assigning the target a pointer already holds: no lock is taken.
void BM_ComponentPointerSetSame(benchmark::State& state)
{
    CComponentPointer<CComponent> pointer(g_Owner, eeComponentPointer_Refer, g_Shared);
    for (auto _ : state)
        benchmark::DoNotOptimize(pointer.SetTarget(g_Shared));
}
BENCHMARK(BM_ComponentPointerSetSame);

}  // namespace

BENCHMARK_MAIN();
