// Our codecs side by side with outside implementations of the same protocols, on the same
// messages, both timed in this run (medians of five rounds each):
//
//   Glow:    a tree of one node with 10,000 integer parameters (identifier, value, minimum,
//            maximum, read-write access) encoded by GlowEncode and by node-emberplus 3.0.8; the
//            octets node-emberplus wrote decoded by both (ours: the BER stream reader and
//            GlowDecodeRoot);
//   SW-P-08: 10,000 framed crosspoint connect messages (command 0x02) built by dle_frame::Encode
//            and by probel-swp-08;
//   TSL 5.0: 10,000 framed display packets built by CSerial_UMD_TSL50::BuildPacket and Frame and
//            by tsl-umd-v5.
//
// The outside side runs in node (tests/interop/codec_bench.js through run-node.sh, which installs
// the locked packages of tests/interop); the source folder is MORVANTIS_SOURCE_DIR, else the
// folder this benchmark was built from. The SW-P-08 and TSL messages of both sides are compared
// byte for byte first: a ratio is only given for the same message.
//
// A fair race: both sides run on the same one processor (the one this benchmark starts on, or
// MORVANTIS_BENCH_CPU), node and all its helper threads included; both time only the work (node's
// start and its package install are outside its clock) and both run warm-up rounds first, so
// neither side's first-round costs (node's compiler, our first allocations) are in the medians.
//
// Counters: ours_ms, outside_ms and ratio (ours / outside: below 1 means ours is faster).

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "comm/dle_frame.h"
#include "drivers/displays/tsl_umd.h"
#include "ember/glow_ber.h"
#include "ember/glow_codec.h"
#include "glow_bench_support.h"

namespace codec_side_by_side_bench {

constexpr int kMessages = 10'000;
constexpr int kRounds = 5;
constexpr int kWarmUpRounds = 2;

#ifndef MORVANTIS_BENCH_SOURCE_DIR
#define MORVANTIS_BENCH_SOURCE_DIR "."
#endif

/// Pins the calling thread (and so node, which it starts) to one processor: MORVANTIS_BENCH_CPU,
/// else the one it runs on now. Once, before either side is timed.
void PinToOneProcessor()
{
    static const bool pinned = [] {
        const char* chosen = std::getenv("MORVANTIS_BENCH_CPU");
        const int cpu = chosen && *chosen ? std::atoi(chosen) : ::sched_getcpu();
        if (cpu < 0 || cpu >= CPU_SETSIZE)
            return false;
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        return ::pthread_setaffinity_np(::pthread_self(), sizeof(set), &set) == 0;
    }();
    (void)pinned;
}

/// What codec_bench.js printed: its one JSON object.
struct SOutside
{
    std::string json;
    bool ok = false;

    std::optional<double> Number(const std::string& key) const
    {
        const size_t at = json.find("\"" + key + "\":");
        if (at == std::string::npos)
            return std::nullopt;
        return std::strtod(json.c_str() + at + key.size() + 3, nullptr);
    }
    std::vector<uint8_t> Octets(const std::string& key) const
    {
        std::vector<uint8_t> octets;
        const size_t at = json.find("\"" + key + "\":\"");
        if (at == std::string::npos)
            return octets;
        for (size_t i = at + key.size() + 4; i + 1 < json.size() && json[i] != '"'; i += 2)
            octets.push_back(static_cast<uint8_t>(std::stoul(json.substr(i, 2), nullptr, 16)));
        return octets;
    }
};

const SOutside& Outside()
{
    static const SOutside outside = [] {
        SOutside result;
        PinToOneProcessor();
        const char* source = std::getenv("MORVANTIS_SOURCE_DIR");
        const std::string folder = source && *source ? source : MORVANTIS_BENCH_SOURCE_DIR;
        const std::string command = "bash '" + folder + "/tests/interop/run-node.sh' codec_bench.js " +
                                    std::to_string(kRounds) + " " + std::to_string(kWarmUpRounds);
        if (FILE* pipe = ::popen(command.c_str(), "r"))
        {
            char chunk[65536];
            for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0;)
                result.json.append(chunk, n);
            result.ok = ::pclose(pipe) == 0 && result.json.find("\"tsl5_ms\"") != std::string::npos;
        }
        return result;
    }();
    return outside;
}

/// The median milliseconds of `body` over the rounds, after the warm-up rounds.
double MedianMs(const std::function<void()>& body)
{
    PinToOneProcessor();
    for (int r = 0; r < kWarmUpRounds; ++r)
        body();
    std::vector<double> times;
    for (int r = 0; r < kRounds; ++r)
    {
        const auto start = std::chrono::steady_clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::nth_element(times.begin(), times.begin() + kRounds / 2, times.end());
    return times[kRounds / 2];
}

void Report(benchmark::State& state, double ours, const char* outsideKey)
{
    const std::optional<double> outside = Outside().Number(outsideKey);
    state.counters["ours_ms"] = ours;
    state.counters["outside_ms"] = outside.value_or(0.0);
    state.counters["ratio"] = outside && *outside > 0 ? ours / *outside : 0.0;
}

/// Times building the 10,000 messages (`build` makes message i and gives its size) against the
/// outside side's figure `outsideKey`.
void TimeMessages(benchmark::State& state, size_t (*build)(int), const char* outsideKey)
{
    double ours = 0.0;
    for (auto _ : state)
        ours = MedianMs([&] {
            size_t bytes = 0;
            for (int i = 0; i < kMessages; ++i)
                bytes += build(i);
            benchmark::DoNotOptimize(bytes);
        });
    Report(state, ours, outsideKey);
}

/// Parameters found below the first element of the messages in `octets`.
size_t DecodedParameters(const std::vector<uint8_t>& octets)
{
    size_t parameters = 0;
    CBerStreamReader reader([&](const CBerView& message) {
        const SGlowRoot root = GlowDecodeRoot(message);
        if (!root.elements.empty() && root.elements[0].children)
            parameters += root.elements[0].children->size();
    });
    reader.Feed(octets.data(), octets.size());
    return parameters;
}

void BM_GlowEncode10000ParametersAgainstNodeEmberplus(benchmark::State& state)
{
    if (!Outside().ok)
    {
        state.SkipWithError("node-emberplus did not run (node, npm and tests/interop needed)");
        return;
    }
    const SGlowRoot root = bench::GlowTreeOf10000Parameters();
    double ours = 0.0;
    for (auto _ : state)
        ours = MedianMs([&] { benchmark::DoNotOptimize(GlowEncode(root).data()); });
    Report(state, ours, "glow_encode_ms");
    state.counters["bytes"] = static_cast<double>(GlowEncode(root).size());
}

void BM_GlowDecode10000ParametersAgainstNodeEmberplus(benchmark::State& state)
{
    if (!Outside().ok)
    {
        state.SkipWithError("node-emberplus did not run (node, npm and tests/interop needed)");
        return;
    }
    const std::vector<uint8_t> octets = Outside().Octets("glow_hex");
    if (DecodedParameters(octets) != static_cast<size_t>(bench::kGlowParameters))
    {
        state.SkipWithError("our decoder does not read node-emberplus's 10,000 parameters");
        return;
    }
    double ours = 0.0;
    for (auto _ : state)
        ours = MedianMs([&] { benchmark::DoNotOptimize(DecodedParameters(octets)); });
    Report(state, ours, "glow_decode_ms");
    state.counters["bytes"] = static_cast<double>(octets.size());
}

/// The connect's data as codec_bench.js builds it: command 0x02, matrix 0 level 0, the multiplier
/// (the numbers' high bits), destination and source.
std::vector<uint8_t> Swp08Connect(int i)
{
    const int destination = i % 1024;
    const int source = (i * 7) % 1024;
    return {0x02, 0x00, static_cast<uint8_t>(((destination >> 7) << 4) | (source >> 7)),
            static_cast<uint8_t>(destination & 0x7F), static_cast<uint8_t>(source & 0x7F)};
}

void BM_Swp08Connect10000MessagesAgainstProbelSwp08(benchmark::State& state)
{
    if (!Outside().ok)
    {
        state.SkipWithError("probel-swp-08 did not run (node, npm and tests/interop needed)");
        return;
    }
    if (dle_frame::Encode(Swp08Connect(1234)) != Outside().Octets("swp08_hex"))
    {
        state.SkipWithError("the two connect messages differ");
        return;
    }
    TimeMessages(state, [](int i) { return dle_frame::Encode(Swp08Connect(i)).size(); }, "swp08_ms");
}

/// The display packet codec_bench.js builds: index i % 1000, "Cam <index>", right tally red (1),
/// text green (2), left amber (3), brightness 3.
std::string Tsl5Packet(int i)
{
    const int index = i % 1000;
    const uint32_t control = 1u | (2u << 2) | (3u << 4) | (3u << 6);
    const std::string packet = CSerial_UMD_TSL50::BuildPacket(index, "Cam " + std::to_string(index), control,
                                                              CSerial_UMD_TSL50::eeTextUtf8);
    return CSerial_UMD_TSL50::Frame(reinterpret_cast<const uint8_t*>(packet.data()), packet.size());
}

void BM_Tsl5Display10000PacketsAgainstTslUmdV5(benchmark::State& state)
{
    if (!Outside().ok)
    {
        state.SkipWithError("tsl-umd-v5 did not run (node, npm and tests/interop needed)");
        return;
    }
    const std::string ours1234 = Tsl5Packet(1234);
    if (std::vector<uint8_t>(ours1234.begin(), ours1234.end()) != Outside().Octets("tsl5_hex"))
    {
        state.SkipWithError("the two display packets differ");
        return;
    }
    TimeMessages(state, [](int i) { return Tsl5Packet(i).size(); }, "tsl5_ms");
}

BENCHMARK(BM_GlowEncode10000ParametersAgainstNodeEmberplus)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlowDecode10000ParametersAgainstNodeEmberplus)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Swp08Connect10000MessagesAgainstProbelSwp08)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tsl5Display10000PacketsAgainstTslUmdV5)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace codec_side_by_side_bench

BENCHMARK_MAIN();
