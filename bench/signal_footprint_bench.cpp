// What a signal costs in memory: the object itself (sizeof) and everything it allocates, in a
// configuration of 10,000 signals laid out like the example studio's: "Video" and "Audio" with
// 2500 sources and 2500 targets each, the sources also in two virtual layers that mirror
// "Video". The layers are made before counting; then every byte the signals allocate while they
// are made, named and placed (their block allocator slots, names, layer infos, array slots, the
// root's signal array) is counted by this program's operator new.
//
// Counters: signal_sizeof (bytes); bytes_per_signal (the usable bytes of every allocation still
// live afterwards, per signal); allocator_bytes_per_signal (the same with the 8-byte header the
// allocator keeps in front of every block: what the heap really spends, the figure to hold
// against a memory target); blocks_per_signal (live allocations per signal).

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/example_studio.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"

namespace signal_footprint_bench {

/// Bytes held by live allocations of operator new (as the allocator hands them out), and their
/// number.
std::atomic<int64_t> g_LiveBytes{0};
std::atomic<int64_t> g_LiveBlocks{0};
/// The allocator's header in front of each block (glibc: one size word).
constexpr int64_t kBlockHeader = sizeof(size_t);

void* Counted(void* block)
{
    if (block)
    {
        g_LiveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
        g_LiveBlocks.fetch_add(1, std::memory_order_relaxed);
    }
    return block;
}

void Uncounted(void* block)
{
    if (block)
    {
        g_LiveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
        g_LiveBlocks.fetch_sub(1, std::memory_order_relaxed);
    }
    std::free(block);
}

void* Allocate(size_t size, size_t alignment)
{
    void* block = nullptr;
    if (alignment <= alignof(std::max_align_t))
        block = std::malloc(size ? size : 1);
    else if (::posix_memalign(&block, alignment, size ? size : 1) != 0)
        block = nullptr;
    return Counted(block);
}

constexpr int32_t kPerLayer = 2500;
constexpr int kSignals = 4 * kPerLayer;

struct SFootprint
{
    double bytesPerSignal = 0;
    double blocksPerSignal = 0;
};

/// Layers first (not counted), then the 10,000 signals placed like the example's (counted).
SFootprint MeasureConfiguration()
{
    CMatrix root;
    CmLayer* video = example_studio::AddLayer(root, example_studio::kVideoLayerName, kPerLayer);
    CmLayer* audio = example_studio::AddLayer(root, example_studio::kAudioLayerName, kPerLayer);
    CmLayer* mirrors[] = {example_studio::AddLayer(root, example_studio::kQuartzLayerName, kPerLayer),
                          example_studio::AddLayer(root, example_studio::kSwp08LayerName, kPerLayer)};
    for (CmLayer* mirror : mirrors)
        mirror->SetVirtual(true);

    const int64_t before = g_LiveBytes.load();
    const int64_t blocksBefore = g_LiveBlocks.load();
    for (CmLayer* layer : {video, audio})
    {
        const std::string name = layer->GetName();
        for (int32_t i = 0; i < kPerLayer; ++i)
        {
            CmSignal* source = example_studio::AddSignal(root, name + " In " + std::to_string(i + 1));
            source->SetSourceIndex(layer, i);
            CmSignal* target = example_studio::AddSignal(root, name + " Out " + std::to_string(i + 1));
            target->SetTargetLayer(layer, i);
            if (layer != video)
                continue;
            for (CmLayer* mirror : mirrors)
            {
                mirror->SetSourceSlot(i, source);
                mirror->SetTargetSlot(i, target);
            }
        }
    }
    SFootprint footprint;
    footprint.bytesPerSignal = static_cast<double>(g_LiveBytes.load() - before) / kSignals;
    footprint.blocksPerSignal = static_cast<double>(g_LiveBlocks.load() - blocksBefore) / kSignals;
    return footprint;
}

void BM_SignalFootprint(benchmark::State& state)
{
    SFootprint footprint;
    for (auto _ : state)
        footprint = MeasureConfiguration();
    state.counters["signal_sizeof"] = static_cast<double>(sizeof(CmSignal));
    state.counters["bytes_per_signal"] = footprint.bytesPerSignal;
    state.counters["allocator_bytes_per_signal"] =
        footprint.bytesPerSignal + footprint.blocksPerSignal * static_cast<double>(kBlockHeader);
    state.counters["blocks_per_signal"] = footprint.blocksPerSignal;
}
BENCHMARK(BM_SignalFootprint)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace signal_footprint_bench

// The counting allocator: every form of operator new and delete of this program.
void* operator new(size_t size)
{
    if (void* block = signal_footprint_bench::Allocate(size, alignof(std::max_align_t)))
        return block;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return signal_footprint_bench::Allocate(size, alignof(std::max_align_t));
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return signal_footprint_bench::Allocate(size, alignof(std::max_align_t));
}
void* operator new(size_t size, std::align_val_t alignment)
{
    if (void* block = signal_footprint_bench::Allocate(size, static_cast<size_t>(alignment)))
        return block;
    throw std::bad_alloc();
}
void* operator new[](size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void operator delete(void* block) noexcept { signal_footprint_bench::Uncounted(block); }
void operator delete[](void* block) noexcept { signal_footprint_bench::Uncounted(block); }
void operator delete(void* block, size_t) noexcept { signal_footprint_bench::Uncounted(block); }
void operator delete[](void* block, size_t) noexcept { signal_footprint_bench::Uncounted(block); }
void operator delete(void* block, std::align_val_t) noexcept { signal_footprint_bench::Uncounted(block); }
void operator delete[](void* block, std::align_val_t) noexcept { signal_footprint_bench::Uncounted(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { signal_footprint_bench::Uncounted(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { signal_footprint_bench::Uncounted(block); }

BENCHMARK_MAIN();
