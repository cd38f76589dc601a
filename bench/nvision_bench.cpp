// nVision router driver, what an operator waits for: a salvo of 500 takes on one level, from
// the first SetCrosspoint to the take message handed to the transport (one batch of 500
// entries). Target: under 200 us. The router's answer, which empties the pending list, is fed
// outside the time. The floor: the same 500-entry message built word by word, without the
// driver (its salvo table, pending record and trace).

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <vector>

#include "bench_support.h"
#include "comm/admin_item.h"
#include "comm/communication_service.h"
#include "comm/dummy_transport.h"
#include "drivers/routers/layer_binding_codec.h"
#include "drivers/routers/nvision.h"
#include "drivers/routers/nvision_wire.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/model_services.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kTakes = 500;
constexpr uint32_t kTakeOpcode = 0x50;
constexpr uint32_t kController = 0x1122;

/// Keeps the last write (the take) so that its answer can be fed.
class LastWriteTransport : public CSerial_ConnectionDummy
{
public:
    LastWriteTransport() : CSerial_ConnectionDummy("Virtual 1") {}
    bool Write(const uint8_t* data, size_t length) override
    {
        last.assign(data, data + length);
        return true;
    }
    Bytes last;
};

Bytes Message(uint32_t opcode, const std::vector<uint32_t>& payload)
{
    Bytes out;
    for (const uint32_t word : {12u, 7u, static_cast<uint32_t>(16 + 4 * payload.size()), opcode})
        nvision_wire::PutWord(out, word);
    for (const uint32_t word : payload)
        nvision_wire::PutWord(out, word);
    return out;
}

std::unique_ptr<CMatrix> TakeRoot()
{
    InstallModelServices();
    auto root = std::make_unique<CMatrix>();
    bench::AppendLayer(*root, 1024);
    NumberLayers(*root);
    return root;
}

/// One layer of 1,024 targets and sources bound to level 0 of the driver, its size known.
class Setup : public bench::DriverOnRoot<CSerial_XSwitch_nVision, LastWriteTransport>
{
public:
    Setup() : DriverOnRoot(TakeRoot(), 1)
    {
        driver->LoadSettings();
        Feed(Message(0x80000059, {0, 1, 0, 0, 0, 1023, 0, 0, 1023, 0}));  // level 0: 1,024 each way
    }
    void Feed(const Bytes& bytes)
    {
        for (const uint8_t b : bytes)
            driver->ReceiveByte(b);
    }
    /// The answer to the last take: every entry taken.
    void AnswerTake()
    {
        const Bytes& take = transport->last;
        if (take.size() < 20 || nvision_wire::Word(take, 12) != kTakeOpcode)
            return;
        const uint32_t count = nvision_wire::Word(take, 16);
        std::vector<uint32_t> reply{nvision_wire::Word(take, 4), count};
        reply.resize(2 + count, 0);
        Feed(Message(0x80000050, reply));
    }
};

void NvisionTake500ToTransport(benchmark::State& state)
{
    Setup setup;
    int round = 0;
    for (auto _ : state)
    {
        ++round;
        for (int i = 0; i < kTakes; ++i)
            setup.driver->SetCrosspoint(i, (i + round) % 1024, 0);
        setup.driver->ExecuteSalvo();
        state.PauseTiming();
        if (nvision_wire::Word(setup.transport->last, 16) != kTakes)
            state.SkipWithError("the take did not carry 500 entries");
        setup.AnswerTake();
        state.ResumeTiming();
    }
    if (setup.driver->GetPendingCount() != 0)
        state.SkipWithError("takes left pending");
}
BENCHMARK(NvisionTake500ToTransport)->Unit(benchmark::kMicrosecond);

void NvisionTake500FloorMessageOnly(benchmark::State& state)
{
    int round = 0;
    for (auto _ : state)
    {
        ++round;
        Bytes out;
        out.reserve(20 + 16 * kTakes);
        for (const uint32_t word : {12u, 7u, static_cast<uint32_t>(20 + 16 * kTakes), kTakeOpcode,
                                    static_cast<uint32_t>(kTakes)})
            nvision_wire::PutWord(out, word);
        for (int i = 0; i < kTakes; ++i)
            for (const uint32_t word : {0u, kController, static_cast<uint32_t>((i + round) % 1024), static_cast<uint32_t>(i)})
                nvision_wire::PutWord(out, word);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(NvisionTake500FloorMessageOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
