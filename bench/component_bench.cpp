// Cost of the component reference count and of component pointers.
//
// AddRef/Release of a CComponent against a plain std::atomic<int> increment and decrement in the
// same run, once on one thread and once with four threads on the same object; setting and
// resetting a CComponentPointer (its own lock, the target's reference lock, list links); building
// components whose pointers start empty (a bare pointer, and 10,000 signals as a configuration
// load makes them before it reads their stored form).
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <vector>

#include "core/component.h"
#include "core/component_pointer.h"
#include "model/matrix.h"
#include "model/signal.h"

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

// Constructing and destroying an empty pointer of a live owner, as a pointer array's new slots do.
void BM_ComponentPointerEmptyLifetime(benchmark::State& state)
{
    for (auto _ : state)
    {
        CComponentPointer<CComponent> pointer(g_Owner, eeComponentPointer_Watch);
        benchmark::DoNotOptimize(&pointer);
    }
    state.counters["pointer_bytes"] = static_cast<double>(sizeof(CComponentPointer<CComponent>));
}
BENCHMARK(BM_ComponentPointerEmptyLifetime);

// Constructing 10,000 signals of one configuration (each with its component pointers, all still
// empty); their destruction is left out of the time.
void BM_SignalConstruct10000(benchmark::State& state)
{
    constexpr int kSignals = 10'000;
    auto root = std::make_unique<CMatrix>();
    std::vector<CmSignal*> signals;
    signals.reserve(kSignals);
    for (auto _ : state)
    {
        for (int i = 0; i < kSignals; ++i)
            signals.push_back(new CmSignal(&root->GetCommissioner()));
        state.PauseTiming();
        for (CmSignal* signal : signals)
            delete signal;
        signals.clear();
        state.ResumeTiming();
    }
    state.counters["signal_bytes"] = static_cast<double>(sizeof(CmSignal));
    state.counters["pointer_bytes"] = static_cast<double>(sizeof(CComponentPointer<CComponent>));
    state.counters["per_signal_us"] = benchmark::Counter(
        static_cast<double>(kSignals), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SignalConstruct10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
