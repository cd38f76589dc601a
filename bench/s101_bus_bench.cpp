// The S101 bus master's own paths (Release):
// - S101BusReceiveFrames: a stream of 1,000 frames of 200-byte device messages (a sixteenth of
//   the bytes escaped) through the port item's whole receive path: ReceiveBlock, the frame
//   decoder, DispatchFrame, the master's routing and the driver's message handler. Target 100
//   MB/s or more.
// - S101BusPollCycle240: one poll cycle with all 240 addresses alive, built and handed to the
//   transport (a dummy that drops the bytes). Target under 5 us.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "comm/dummy_transport.h"
#include "comm/s101/s101_bus_master.h"
#include "ember/s101_codec.h"

namespace
{

/// A master on a dummy transport, open, with no trace output.
std::unique_ptr<CSerial_S101_BusMaster> MakeMaster()
{
    auto master = std::make_unique<CSerial_S101_BusMaster>();
    master->SetDisplayName("Bench");
    auto transport = std::make_shared<CSerial_ConnectionDummy>("bench");
    master->AttachConnection(transport);
    transport->Open("");
    master->SetBaudRate(0);
    return master;
}

void Feed(CSerial_S101& bus, const std::vector<uint8_t>& message)
{
    const std::vector<uint8_t> frame = S101EncodeFrame(message.data(), message.size());
    bus.ReceiveBlock(frame.data(), frame.size());
}

void S101BusReceiveFrames(benchmark::State& state)
{
    auto master = MakeMaster();
    // A known device at address 5 (the base driver).
    Feed(*master, {5, 0x81, 0x00, 0xFF, 0xFF, 0x7B, 0x05, 0x01, 0x00, 'B', 'e', 'n', 'c', 'h'});
    std::mt19937 random(7);
    std::vector<uint8_t> stream;
    for (int n = 0; n < 1000; ++n)
    {
        std::vector<uint8_t> message(200);
        for (auto& byte : message)
            byte = static_cast<uint8_t>(random() % 16 == 0 ? 0xF8 + random() % 8 : random() % 0xF8);
        message[0] = 5;
        message[1] = 0x95;
        const std::vector<uint8_t> frame = S101EncodeFrame(message.data(), message.size());
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(master->ReceiveBlock(stream.data(), stream.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(S101BusReceiveFrames);

void S101BusPollCycle240(benchmark::State& state)
{
    auto master = MakeMaster();
    const auto answerAll = [&] {
        for (int a = 0; a < CSerial_S101::kAddressCount; ++a)
        {
            const uint8_t answer[2] = {static_cast<uint8_t>(a), 0xFC};
            master->ReceiveBlock(answer, sizeof answer);
        }
    };
    answerAll();
    int cycles = 0;
    for (auto _ : state)
    {
        master->SendPollCycle();
        if (++cycles == 150)
        {
            // Keep every address alive (each cycle counts its liveness down).
            state.PauseTiming();
            answerAll();
            cycles = 0;
            state.ResumeTiming();
        }
    }
    benchmark::DoNotOptimize(master->GetPollBuffer());
}
BENCHMARK(S101BusPollCycle240);

}  // namespace

BENCHMARK_MAIN();
