// The panel's XML command Connect (message 0xD1) on a bound panel link, from the S101 frame to
// the connect request the engine queue receives:
//
//   BM_XmlConnect_FrameToQueuedRequest   the frame decoded, the document parsed, source and target
//                                        looked up, the request queued. Target: under 50 us.
//   BM_XmlConnect_Floor_DecodeAndParse   floor in the same run: the same frame decoded and its
//                                        document parsed, nothing looked up or queued.

#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include <memory>
#include <string>
#include <vector>

#include "comm/s101/s101_bus_master.h"
#include "ember/s101_codec.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "panels/link/panel_link.h"

#include "bench_support.h"
#include "panel_bench_support.h"

namespace {

constexpr int kSignals = 1000;
constexpr int kKeys = 102;
constexpr uint8_t kAddress = 7;

/// Counts the connect requests the link queues.
class CountingSink : public IRequestSink
{
public:
    void QueueConnectRequest(CMatrix_Component*, CmSignal*, CmSignal*, CxTicket_Connect*) override { ++connects; }
    uint64_t connects = 0;
};

class Scope : public bench::PanelBusScope<CSerial_S101_Slave_tqzPanel>
{
public:
    Scope() : PanelBusScope(kSignals, kKeys)
    {
        m_Panel->UpdateLayout(false);
        m_Link = bench::StartTqzPanel(*this, kAddress, kKeys);
        m_Previous = SetRequestSink(&m_Sink);

        const std::string xml = "<Connect Target=\"#" + std::to_string(m_Targets[500]->GetRsn().GetValue()) +
                                "\" Source=\"#" + std::to_string(m_Sources[700]->GetRsn().GetValue()) + "\"/>";
        std::vector<uint8_t> message = {kAddress, CSerial_S101_Slave_tqzPanel::eeXmlCommand};
        message.insert(message.end(), xml.begin(), xml.end());
        m_Frame = S101EncodeFrame(message.data(), message.size());
    }
    ~Scope() { SetRequestSink(m_Previous); }

    /// Decodes the frame; the message on each complete frame.
    template <class Handler>
    void Decode(Handler&& handler)
    {
        m_Decoder.FeedBlock(m_Frame.data(), m_Frame.size(), [&](ES101Event event, uint8_t) {
            if (event == ES101Event::eeFrame)
                handler(m_Decoder.GetMessage(), m_Decoder.GetMessageLength());
        });
    }

    CSerial_S101_Slave_tqzPanel* m_Link = nullptr;
    CountingSink m_Sink;
    IRequestSink* m_Previous = nullptr;
    std::vector<uint8_t> m_Frame;
    CS101_Decoder m_Decoder;
};

void BM_XmlConnect_FrameToQueuedRequest(benchmark::State& state)
{
    Scope scope;
    for (auto _ : state)
        scope.Decode([&](const uint8_t* message, size_t length) { scope.m_Link->HandleMessage(kAddress, message, length); });
    if (scope.m_Sink.connects != static_cast<uint64_t>(state.iterations()))
        state.SkipWithError("a Connect did not reach the request queue");
}
BENCHMARK(BM_XmlConnect_FrameToQueuedRequest)->Unit(benchmark::kMicrosecond);

void BM_XmlConnect_Floor_DecodeAndParse(benchmark::State& state)
{
    Scope scope;
    for (auto _ : state)
        scope.Decode([&](const uint8_t* message, size_t length) {
            pugi::xml_document document;
            benchmark::DoNotOptimize(document.load_buffer(message + 2, length - 2, pugi::parse_default, pugi::encoding_utf8));
        });
}
BENCHMARK(BM_XmlConnect_Floor_DecodeAndParse)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
