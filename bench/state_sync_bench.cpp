// State synchronisation with 10,000 changed signals: the server item collects them from the
// configuration's change list and encodes every 332 block of the stream (target under 50 ms;
// the blocks go out one per tick, which is not timed), and the link applies 10,000 routing
// records whose stamps are newer than its own (target under 100 ms). The apply is timed as the
// partner's user waits for it: from the first block read on the link until the model shows the
// last record's state, that is the link posting a sync request per record, block by block, and
// the "Requests" thread executing them. The link thread's part, and the CPU time of the link
// and "Requests" threads, are given as counters.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "comm/communication_service.h"
#include "comm/dummy_transport.h"
#include "core/cx_archive.h"
#include "document/document_file.h"
#include "engine/request_queue.h"
#include "interconnect/interconnect_server.h"
#include "interconnect/state_sync.h"
#include "model/matrix.h"
#include "model/signal.h"

namespace state_sync_bench {

constexpr int kSignals = 10000;

/// Counts the blocks written.
class CountingTransport : public CSerial_ConnectionDummy
{
public:
    CountingTransport() : CSerial_ConnectionDummy("partner") {}
    bool Write(const uint8_t*, size_t length) override
    {
        bytes += length;
        ++writes;
        return true;
    }
    bool WriteOwned(std::unique_ptr<uint8_t[]> block, size_t length) override { return Write(block.get(), length); }

    size_t bytes = 0;
    size_t writes = 0;
};

/// The published configuration with 10,000 signals, once per process.
std::vector<CmSignal*>& Signals()
{
    static std::vector<CmSignal*> signals = [] {
        CMatrix& root = bench::DocumentScope::Get().Document().GetMatrix();
        std::vector<CmSignal*> made;
        for (int i = 0; i < kSignals; ++i)
        {
            auto* signal = new CmSignal(&root.GetCommissioner());
            signal->SetName("Signal " + std::to_string(i));
            root.GetSignals().Add(signal);
            made.push_back(signal);
        }
        return made;
    }();
    return signals;
}

void BM_CollectAndEncode10000ChangedSignals(benchmark::State& state)
{
    CMatrix_Document& document = bench::DocumentScope::Get().Document();
    CMatrix& root = document.GetMatrix();
    const std::vector<CmSignal*>& signals = Signals();
    CSerial_Admin::OnConfigurationLoaded(&document, &root);
    auto transport = std::make_shared<CountingTransport>();
    CSerial_InterconnectServer server;
    server.AttachConnection(transport);
    transport->Open({});
    CSerial_Admin::SyncItemConfiguration(server);
    size_t blocks = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (CmSignal* signal : signals)
            root.TouchComponent(signal, 0, 0);
        server.Received_StartSync("0");  // the next collection starts from an empty watermark
        const size_t before = transport->writes;
        state.ResumeTiming();
        for (int tick = 0; tick < 4 * kSignals; ++tick)
        {
            const size_t written = transport->writes;
            server.Send_ChangedObjects();
            if (transport->writes == written)
                break;
        }
        blocks = transport->writes - before;
    }
    state.counters["blocks"] = static_cast<double>(blocks);
    server.ResetSharedRef();
    CSerial_Admin::OnConfigurationClosed(&document);
}
BENCHMARK(BM_CollectAndEncode10000ChangedSignals)->Unit(benchmark::kMillisecond)->Iterations(10);

/// 332 blocks of routing records for every signal, each taking `source`, stamped `stamp`.
std::vector<std::vector<uint8_t>> RoutingBlocks(CMatrix& root, CmSignal* source, uint64_t stamp)
{
    std::vector<std::vector<uint8_t>> blocks;
    const std::vector<CmSignal*>& signals = Signals();
    for (size_t first = 0; first < signals.size(); first += state_sync::kStreamBlockUnits)
    {
        CMemFile file;
        {
            CDocumentArchiveContext context(root);
            CxArchive ar(&file, CArchive::store, 4096);
            ar.AttachDocument(&context);
            ar.SetComponentMode();
            state_sync::WriteBlockHeader(ar, state_sync::kStreamVersion, root.GetConfigurationId());
            const size_t end = std::min(signals.size(), first + state_sync::kStreamBlockUnits);
            for (size_t i = first; i < end; ++i)
            {
                state_sync::SRoutingRecord record;
                record.signal = signals[i];
                record.source = source;
                record.upstream = source;
                record.reportTime = stamp;
                record.requestTime = stamp;
                ar << uint8_t{state_sync::eeTag_Routing};
                state_sync::WriteRoutingRecord(ar, record);
            }
            ar << uint8_t{0};
            ar.Close();
        }
        blocks.push_back(file.Detach());
    }
    return blocks;
}

struct SchedStat { uint64_t run = 0, queued = 0, slices = 0; };
SchedStat ReadSchedStat()
{
    SchedStat stat;
    std::ifstream in("/proc/thread-self/schedstat");
    in >> stat.run >> stat.queued >> stat.slices;
    return stat;
}

void BM_Apply10000NewerRoutingRecordsOnTheLink(benchmark::State& state)
{
    CMatrix& root = bench::DocumentScope::Get().Document().GetMatrix();
    const std::vector<CmSignal*>& signals = Signals();
    CmSignal* const last = signals.back();
    // Each round stamps one second past the last; a repeated run starts past what the previous
    // run applied, which can lie ahead of the clock, or its records would be older and ignored.
    uint64_t stamp = std::max(GetPreciseTime(), last->GetState()->GetReportTime());
    double postedMs = 0;
    double linkCpuMs = 0;
    double requestsCpuMs = 0;
    double linkQueuedMs = 0;
    double linkSwitches = 0;
    for (auto _ : state)
    {
        // The previous round's requests have executed and been reported before this round
        // starts: the link applies a burst on an idle server.
        for (int wait = 0; wait < 20000 && (GetRequestQueueService().GetRequestsLength() > 0 ||
                                            GetRequestQueueService().GetReportsLength() > 0);
             ++wait)
            ::usleep(1000);
        stamp += 10000000;  // newer than whatever the previous round's requests applied
        const std::vector<std::vector<uint8_t>> blocks = RoutingBlocks(root, signals[0], stamp);
        const SchedStat linkBefore = ReadSchedStat();
        const uint64_t linkCpu = bench::CallingThreadCpuNs();
        const uint64_t requestsCpu = bench::ThreadCpuNs("Requests");
        const auto start = std::chrono::steady_clock::now();
        for (const std::vector<uint8_t>& block : blocks)
            state_sync::ApplyChangeStream(root, "bench", state_sync::kStreamText, block);
        const auto posted = std::chrono::steady_clock::now();
        linkCpuMs += static_cast<double>(bench::CallingThreadCpuNs() - linkCpu) / 1e6;
        const SchedStat linkAfter = ReadSchedStat();
        linkQueuedMs += static_cast<double>(linkAfter.queued - linkBefore.queued) / 1e6;
        linkSwitches += static_cast<double>(linkAfter.slices - linkBefore.slices);
        // The requests execute in posting order: the last record's state shows when all have.
        const auto deadline = posted + std::chrono::seconds(60);
        while (last->GetState()->GetReportTime() != stamp && std::chrono::steady_clock::now() < deadline)
            ::usleep(100);
        const auto shown = std::chrono::steady_clock::now();
        requestsCpuMs += static_cast<double>(bench::ThreadCpuNs("Requests") - requestsCpu) / 1e6;
        postedMs += std::chrono::duration<double, std::milli>(posted - start).count();
        state.SetIterationTime(std::chrono::duration<double>(shown - start).count());
        for (CmSignal* signal : signals)
        {
            if (signal->GetState()->GetReportTime() != stamp || signal->GetState()->GetSource() != signals[0])
            {
                state.SkipWithError("a record was not applied");
                return;
            }
        }
    }
    const auto rounds = static_cast<double>(state.iterations());
    state.counters["posted_ms"] = postedMs / rounds;
    state.counters["link_cpu_ms"] = linkCpuMs / rounds;
    state.counters["requests_cpu_ms"] = requestsCpuMs / rounds;
    state.counters["link_queued_ms"] = linkQueuedMs / rounds;
    state.counters["link_slices"] = linkSwitches / rounds;
}
BENCHMARK(BM_Apply10000NewerRoutingRecordsOnTheLink)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

}  // namespace state_sync_bench

int main(int argc, char** argv) { return bench::RunBenchmarks<bench::DocumentScope>(argc, argv); }
