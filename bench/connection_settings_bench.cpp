// The connection settings behind the communication setup:
//   - the connection tree built from 1,000 configured connections (categories, natural order,
//     unused ports): what the user waits for when the tree opens or after every change. Target:
//     under 20 ms. Floor in the same run: copying the connection list and sorting its port texts
//     naturally, the least any tree of them costs;
//   - one 100 ms tick of that tree (the images of 1,000 connections from their state). Target:
//     under 1 ms. Floor: one look per connection at its start queue entry;
//   - 6,000 attributes of one connection saved to its key and loaded back (a large router's
//     layer bindings and labels), the settings file written once. Target: under 100 ms. Floor:
//     the same 6,000 values written and read through the settings store directly. Both include
//     the store's durable write (backup copy, temporary file, fsync, rename, fsync of the folder),
//     so they time the disk as well and are named so: wall time, a fixed number of rounds (the
//     CPU-time loop would run for minutes while the disk syncs), and the bytes the round wrote.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "comm/communication_service.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/connection_tree_model.h"
#include "comm/item_lifecycle.h"
#include "core/utility.h"
#include "platform/settings_store.h"
#include "connection_bench_support.h"

namespace {

using connection_bench::kConnections;
using connection_bench::Setup;

constexpr int kAttributes = 6000;
// Rounds of the disk-syncing cases: each writes the whole settings file (about 1 MB) and its
// backup, so the disk use stays near 50 MB.
constexpr int kSyncedRounds = 20;

/// The bytes one round writes: the settings file and its backup copy, as they stand.
double WrittenBytesPerRound(const Setup& setup)
{
    std::error_code ec;
    double bytes = 0.0;
    for (const char* name : {"settings.txt", "settings.txt.bak"})
    {
        const auto size = std::filesystem::file_size(setup.Folder() / name, ec);
        if (!ec)
            bytes += static_cast<double>(size);
    }
    return bytes;
}

void BM_ConnectionTreeBuild_1000Connections(benchmark::State& state)
{
    Setup setup;
    size_t nodes = 0;
    for (auto _ : state)
    {
        CConnectionTreeModel model(setup.Sources());
        nodes = model.GetRoot().children.size();
        benchmark::DoNotOptimize(nodes);
    }
    state.counters["categories"] = static_cast<double>(nodes);
}
BENCHMARK(BM_ConnectionTreeBuild_1000Connections)->Unit(benchmark::kMillisecond);

void BM_ConnectionTreeBuild_Floor_ListAndNaturalSort(benchmark::State& state)
{
    Setup setup;
    for (auto _ : state)
    {
        std::vector<std::string> ports;
        for (const auto& connection : CConnection::GetConnections())
            ports.push_back(connection->GetPort());
        std::stable_sort(ports.begin(), ports.end(),
                         [](const auto& a, const auto& b) { return CompareNatural(a, b, true) < 0; });
        benchmark::DoNotOptimize(ports.data());
    }
}
BENCHMARK(BM_ConnectionTreeBuild_Floor_ListAndNaturalSort)->Unit(benchmark::kMillisecond);

void BM_ConnectionTreeTick_1000Connections(benchmark::State& state)
{
    Setup setup;
    CConnectionTreeModel model(setup.Sources());
    for (auto _ : state)
        benchmark::DoNotOptimize(model.Tick());
}
BENCHMARK(BM_ConnectionTreeTick_1000Connections)->Unit(benchmark::kMicrosecond);

void BM_ConnectionTreeTick_Floor_StartQueueLookups(benchmark::State& state)
{
    Setup setup;
    const auto connections = CConnection::GetConnections();
    for (auto _ : state)
    {
        size_t queued = 0;
        for (const auto& connection : connections)
            queued += CSerial_Admin::IsStartQueued(connection) ? 1 : 0;
        benchmark::DoNotOptimize(queued);
    }
}
BENCHMARK(BM_ConnectionTreeTick_Floor_StartQueueLookups)->Unit(benchmark::kMicrosecond);

void BM_ConnectionAttributesSaveAndLoad_6000_WithDiskSync(benchmark::State& state)
{
    Setup setup;
    for (auto _ : state)
    {
        CNamedConnectionAttributes attributes("X-Switch-Network on 10.9.9.9:5000", &setup.Store());
        for (int i = 0; i < kAttributes; ++i)
            attributes.SetAttribute("Layer-" + std::to_string(i % 16) + "/Associated " + std::to_string(i),
                                    i % 3 ? "#" + std::to_string(i) : "00000000000" + std::to_string(10000 + i),
                                    false);
        attributes.SaveToRegistry();
        CNamedConnectionAttributes loaded("X-Switch-Network on 10.9.9.9:5000", &setup.Store());
        loaded.LoadFromKey();
        benchmark::DoNotOptimize(loaded.GetCount());
    }
    state.counters["written_bytes_per_round"] = WrittenBytesPerRound(setup);
}
BENCHMARK(BM_ConnectionAttributesSaveAndLoad_6000_WithDiskSync)
    ->Iterations(kSyncedRounds)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_ConnectionAttributesSaveAndLoad_Floor_StoreDirectWithDiskSync(benchmark::State& state)
{
    Setup setup;
    const std::string key = ConnectionKeyPath("X-Switch-Network on 10.9.9.8:5000");
    for (auto _ : state)
    {
        {
            platform::SettingsStore::Batch batch(setup.Store());
            for (int i = 0; i < kAttributes; ++i)
            {
                const std::string subkey = key + "\\Layer-" + std::to_string(i % 16);
                if (i % 3)
                    setup.Store().SetDword(subkey, "Associated " + std::to_string(i), static_cast<uint32_t>(i));
                else
                    setup.Store().SetString(subkey, "Associated " + std::to_string(i),
                                            "00000000000" + std::to_string(10000 + i));
            }
        }
        size_t values = 0;
        for (const std::string& subkey : setup.Store().SubkeyNames(key))
            values += setup.Store().Values(key + "\\" + subkey).size();
        benchmark::DoNotOptimize(values);
    }
    state.counters["written_bytes_per_round"] = WrittenBytesPerRound(setup);
}
BENCHMARK(BM_ConnectionAttributesSaveAndLoad_Floor_StoreDirectWithDiskSync)
    ->Iterations(kSyncedRounds)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
