// The S101 byte codec alone (no port item, no trace): decoding and encoding a stream of
// 1,000 frames of 200-byte messages, a sixteenth of whose bytes need escaping. Target for the
// bus's frame decoding: 100 MB/s or more.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "ember/s101_codec.h"

namespace
{

std::vector<std::vector<uint8_t>> Messages()
{
    std::mt19937 random(7);
    std::vector<std::vector<uint8_t>> messages(1000, std::vector<uint8_t>(200));
    for (auto& message : messages)
        for (auto& byte : message)
            byte = static_cast<uint8_t>(random() % 16 == 0 ? 0xF8 + random() % 8 : random() % 0xF8);
    return messages;
}

void S101CodecDecodeOnly(benchmark::State& state)
{
    std::vector<uint8_t> stream;
    for (const auto& message : Messages()) {
        const auto frame = S101EncodeFrame(message.data(), message.size());
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    CS101_Decoder decoder;
    size_t frames = 0;
    for (auto _ : state) {
        decoder.FeedBlock(stream.data(), stream.size(), [&](ES101Event event, uint8_t) {
            frames += event == ES101Event::eeFrame;
        });
    }
    benchmark::DoNotOptimize(frames);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(S101CodecDecodeOnly);

void S101CodecEncodeOnly(benchmark::State& state)
{
    const auto messages = Messages();
    std::vector<uint8_t> out(S101MaxEncodedSize(200));
    size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& message : messages)
            bytes += S101EncodeFrame(message.data(), message.size(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    benchmark::DoNotOptimize(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * messages.size() * 200));
}
BENCHMARK(S101CodecEncodeOnly);

}  // namespace

BENCHMARK_MAIN();
