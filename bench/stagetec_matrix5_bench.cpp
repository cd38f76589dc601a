// A StageTec Nexus Matrix5 salvo of 1,000 crosspoints in packet mode: collected, cut into
// 67 crosspoint lists and sent as datagrams, each batch window opened and each datagram
// acknowledged by the router as it arrives, until every block has left and been acknowledged
// (the target: under 1 ms). The floor in the same run: a salvo of 15, one list in one datagram.
// The batch windows pass on a fake clock.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "comm/admin_item.h"
#include "comm/dummy_transport.h"
#include "core/precise_clock.h"
#include "drivers/routers/stagetec_matrix5.h"

namespace {

using Matrix5 = CSerial_XSwitch_StageTec_Matrix5;
using Bytes = std::vector<uint8_t>;

/// Keeps the last datagram written.
class LastWrite : public CSerial_ConnectionDummy
{
public:
    LastWrite() : CSerial_ConnectionDummy("Virtual 1") {}
    bool Write(const uint8_t* data, size_t length) override
    {
        last.assign(data, data + length);
        ++writes;
        return true;
    }
    Bytes last;
    size_t writes = 0;
};

struct Link
{
    ScopedFakeClock clock;
    std::shared_ptr<LastWrite> transport = std::make_shared<LastWrite>();
    Matrix5 driver;

    Link()
    {
        driver.SetDisplayName("bench");
        driver.SetPortText("127.0.0.1:4000 (UDP)");
        driver.AttachConnection(transport);
        transport->Open("");
        Receive(Matrix5::EncodeHeader(Matrix5::eeFlag_Blocks, 0, 1, 1), {0x00, 0x04, 0x00, 0x01});
        if (!driver.IsPacketMode() || !driver.IsReady())
            std::fprintf(stderr, "stagetec_matrix5_bench: the driver is not ready\n");
    }
    void Receive(Bytes datagram, const Bytes& payload = {})
    {
        if (!payload.empty())
        {
            const Bytes block = Matrix5::EncodeBlock(payload);
            datagram.insert(datagram.end(), block.begin(), block.end());
        }
        driver.ReceiveBlock(datagram.data(), datagram.size());
    }
    /// The salvo, then windows and acknowledgements until nothing waits.
    void Salvo(int count, int round)
    {
        driver.BeginSalvo();
        for (int i = 0; i < count; ++i)
            driver.SetCrosspoint(i, (i + round) % 1000, 0);
        driver.ExecuteSalvo();
        for (int guard = 0; guard < 1000 && (driver.GetTransmitCount() > 0 || !driver.GetSentSequences().empty()); ++guard)
        {
            const std::vector<uint16_t> sent = driver.GetSentSequences();
            if (!sent.empty())
                Receive(Matrix5::EncodeHeader(Matrix5::eeFlag_Ack, sent.back(), 0, 0));
            clock.Advance(Matrix5::kBatchWindowMs + 1);
            driver.OnTick(Matrix5::kBatchWindowMs + 1);
        }
    }
};

void Run(benchmark::State& state, int count)
{
    Link link;
    int round = 0;
    for (auto _ : state)
        link.Salvo(count, ++round);
    state.counters["datagrams"] =
        benchmark::Counter(static_cast<double>(link.transport->writes), benchmark::Counter::kAvgIterations);
}

void BM_Matrix5SalvoOf1000IntoDatagrams(benchmark::State& state) { Run(state, 1000); }
BENCHMARK(BM_Matrix5SalvoOf1000IntoDatagrams)->Unit(benchmark::kMicrosecond);

void BM_Matrix5SalvoOf15_Floor(benchmark::State& state) { Run(state, 15); }
BENCHMARK(BM_Matrix5SalvoOf15_Floor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
