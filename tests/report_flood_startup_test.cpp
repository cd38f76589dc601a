// A router flooding crosspoint reports, through the program's real start-up: an SW-P-08 router
// (the P08x driver's peer, scripted on a free loopback port) sends "connected" messages as fast
// as TCP carries them, each a real change. Every report is applied to the model; the daily log
// writes at most "Report Rate Limit" reports of the connection a second and one line a second
// with the count of the others; the connection's "Trace" false keeps its report lines out of
// the trace.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/example_studio.h"
#include "comm/configured_connections.h"
#include "comm/dle_frame.h"
#include "core/test_support.h"
#include "drivers/routers/layer_binding_codec.h"
#include "drivers/routers/probel_p08x.h"
#include "model/signal.h"
#include "platform/guid.h"
#include "platform/settings_store.h"
#include "studio_test_support.h"

namespace report_flood_startup_test {

using studio_test::TcpPeer;
using studio_test::TcpServer;
using Bytes = std::vector<uint8_t>;

constexpr char kRouter[] = "X-Switch-probel-P08x on Flooding Router";
constexpr int kSignals = 8;
constexpr uint32_t kRate = 20;

std::string DleFrameText(const Bytes& data)
{
    const Bytes frame = dle_frame::Encode(data);
    return std::string(frame.begin(), frame.end());
}

/// The SW-P-08 "connected" message: matrix 0, level 0, destination and source below 128.
std::string Connected(int destination, int source)
{
    return DleFrameText({0x04, 0x00, 0x00, static_cast<uint8_t>(destination), static_cast<uint8_t>(source)});
}

/// The router's side until the link runs: every frame acknowledged, the card status request
/// answered by the active card.
void ServeUntilRunning(TcpPeer& peer, dle_frame::Decoder& decoder, size_t& done)
{
    peer.Poll();
    std::string reply;
    for (; done < peer.Received().size(); ++done)
    {
        if (decoder.Push(static_cast<uint8_t>(peer.Received()[done])) != dle_frame::Decoder::Event::Frame)
            continue;
        reply += "\x10\x06";
        if (!decoder.Data().empty() && decoder.Data()[0] == 0x08)
            reply += DleFrameText({0x09, 0x02});
    }
    if (!reply.empty())
        peer.Send(reply);
}

void SetApplicationNumber(studio_test::StudioRun& run, const char* name, int32_t value)
{
    platform::SettingsStore store(run.DataRoot() / CApplication::kSettingsFileName);
    CApplication application;
    application.SetRegistryKey(CApplication::kRegistryKey);
    application.AttachSettingsStore(&store);
    ASSERT_TRUE(application.WriteProfileInt(CApplication::kSettings, name, value));
    ASSERT_FALSE(store.Flush());
}

/// The daily-log lines holding `part`.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part)
{
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();)
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find(part) != std::string::npos)
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

TEST(ReportFloodStartup, AFloodingRouterIsAppliedLoggedAtItsRateAndSilentInTheTrace)
{
    TcpServer server;
    ASSERT_NE(server.Port(), 0);
    studio_test::StudioRun run;
    ASSERT_TRUE(run.Write([](CMatrix& root) { example_studio::AddPhysicalLayer(root, "Flooded", kSignals); },
                          [&](platform::SettingsStore& store, CMatrix& root) {
                              const std::string key = ConnectionKeyPath(kRouter);
                              example_studio::WriteConnection(store, key, kRouter,
                                                              "127.0.0.1:" + std::to_string(server.Port()) + " (TCP)",
                                                              platform::ToString(platform::NewGuid(), true), false);
                              example_studio::SetItemString(store, key, layer_binding::AssociatedName(0, 0),
                                                            studio_test::LayerNamed(root, "Flooded")->GetRsn().Format());
                          }));
    SetApplicationNumber(run, "Report Rate Limit", kRate);
    test_support::TraceCapture trace;
    ASSERT_TRUE(run.Start()) << run.StatusText();

    std::unique_ptr<TcpPeer> peer = server.Accept(std::chrono::seconds(30));
    ASSERT_NE(peer, nullptr) << "the driver did not connect";
    dle_frame::Decoder decoder;
    size_t done = 0;
    ASSERT_TRUE(studio_test::WaitFor(
        [&] {
            std::shared_ptr<CConnection> found = CConnection::FindConnection(kRouter);
            auto* driver = found ? dynamic_cast<CSerial_XSwitch_probel_P08x*>(found->GetItem()) : nullptr;
            return driver && driver->IsRunning();
        },
        std::chrono::seconds(30), [&] { ServeUntilRunning(*peer, decoder, done); }))
        << "the link did not run";

    // Round r sets destination d to source (r + d) % 8: each message changes its crosspoint.
    std::string block;
    for (int round = 0; round < 64; ++round)
        for (int d = 0; d < kSignals; ++d)
            block += Connected(d, (round + d) % kSignals);
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::thread reader([&] {
        char buffer[65536];
        while (!stop.load())
            ::recv(peer->Fd(), buffer, sizeof buffer, 0);  // the acknowledgements; the time-out ends each wait
    });
    std::thread writer([&] {
        size_t offset = 0;
        while (!stop.load() || offset != 0)  // a stop ends at a block's end, on a frame boundary
        {
            const ssize_t n = ::send(peer->Fd(), block.data() + offset, block.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                offset = (offset + static_cast<size_t>(n)) % block.size();
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            {
                failed = true;
                break;
            }
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    const std::filesystem::path log = studio_test::TodaysLog(run.DataRoot());
    // Said by the connection's port, as its other daily-log lines.
    const std::string summary = "127.0.0.1:" + std::to_string(server.Port()) + " (TCP) - ";
    const std::string summaryTail =
        " reports applied, not logged each (more than \"Report Rate Limit\" " + std::to_string(kRate) + " a second)";
    const bool summarised = studio_test::WaitFor(
        [&] { return LinesWith(studio_test::ReadText(log), summaryTail).size() >= 3; }, std::chrono::seconds(90));
    stop = true;
    writer.join();
    reader.join();
    ASSERT_TRUE(summarised) << "no summary lines in the daily log";
    ASSERT_FALSE(failed.load()) << "the router's connection ended during the flood";

    // The model follows to the last report.
    std::string last;
    for (int d = 0; d < kSignals; ++d)
        last += Connected(d, kSignals - 1 - d);
    ASSERT_TRUE(peer->Send(last));
    EXPECT_TRUE(studio_test::WaitFor(
        [&] {
            for (int d = 0; d < kSignals; ++d)
            {
                char out[32], in[32];
                std::snprintf(out, sizeof out, "Flooded Out %02d", d + 1);
                std::snprintf(in, sizeof in, "Flooded In %02d", kSignals - d);
                if (run.Signal(out)->GetSource() != run.Signal(in))
                    return false;
            }
            return true;
        },
        std::chrono::seconds(60), [&] { peer->Poll(); }))
        << "the model did not follow the router's last reports";

    const std::string text = studio_test::ReadText(log);
    const std::vector<std::string> summaries = LinesWith(text, summaryTail);
    uint64_t unlogged = 0;
    for (const std::string& line : summaries)
    {
        const size_t at = line.find(summary);
        ASSERT_NE(at, std::string::npos) << line;
        unlogged += std::stoull(line.substr(at + summary.size()));
    }
    EXPECT_GT(unlogged, 0u);
    // The reports of the connection (their first lines name its port and driver) that the
    // daily log wrote each are a small part of those applied: the rest are only counted.
    const std::regex stamp(R"(@(\d\d:\d\d:\d\d)\.\d{3} #(\d{8}))");
    std::set<std::string> logged;
    std::map<std::string, std::set<std::string>> loggedInSecond;  // by the stamps' second
    for (const std::string& line : LinesWith(text, summary.substr(0, summary.size() - 3) + " [X-Switch-probel-P08x]"))
    {
        std::smatch match;
        if (std::regex_search(line, match, stamp))
        {
            logged.insert(match[2]);
            loggedInSecond[match[1]].insert(match[2]);
        }
    }
    ASSERT_FALSE(logged.empty()) << text.substr(0, 4000);
    EXPECT_LT(logged.size() * 4, unlogged) << logged.size() << " reports logged each, " << unlogged << " counted";
    // No second of the log holds more of the connection's reports than the rate.
    for (const auto& [second, reports] : loggedInSecond)
        EXPECT_LE(reports.size(), kRate) << "reports of the connection logged each at " << second;

    const std::string traced = trace.Text();
    EXPECT_EQ(traced.find(", M:00 - probel SW-P-08"), std::string::npos)
        << "report lines traced for a connection whose \"Trace\" is false";
    peer.reset();
    EXPECT_EQ(run.Stop(), kExitClean);
}

}  // namespace report_flood_startup_test
