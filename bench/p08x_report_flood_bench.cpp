// An SW-P-08 router flooding crosspoint reports into the running program: the example studio
// (1024 signals a layer) with one more connection, the P08x driver ("Trace" false) on the
// "Audio" layer facing a scripted router on a free loopback port. Once the link runs, the router
// sends "connected" messages as fast as TCP carries them for 60 s, each a real change, while a
// Quartz client takes on the video layer one at a time, timing each take until its ".UV"
// announcement.
//
// Counters: daily_log_bytes_per_s during the flood (target: a few kB/s, a line a second beyond
// "Report Rate Limit"; it was about 6 MB/s); take_flood_p99_ms of the other peer (target: under
// 50); reports_sent_per_s, the router's messages the program read.

#include <benchmark/benchmark.h>

#include "program_bench_support.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/example_studio.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/dle_frame.h"
#include "drivers/routers/layer_binding_codec.h"
#include "platform/guid.h"
#include "platform/settings_store.h"

namespace p08x_report_flood_bench {

using bench::At;
using bench::Clock;
using bench::Micros;
using bench::QuartzClient;
using bench::RunningProgram;
namespace fs = std::filesystem;

constexpr int kSignalsPerLayer = 1024;
constexpr auto kFlood = std::chrono::seconds(60);
constexpr char kRouter[] = "X-Switch-probel-P08x on Flooding Router";

std::string DleText(const std::vector<uint8_t>& data)
{
    const std::vector<uint8_t> frame = dle_frame::Encode(data);
    return std::string(frame.begin(), frame.end());
}

/// The router's listening socket on a free loopback port.
int Listen(uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

/// Adds the P08x connection to the generated settings, bound to the simulated router's second
/// layer ("Audio").
void AddRouterConnection(const fs::path& dataRoot, uint16_t port)
{
    platform::SettingsStore store(dataRoot / CApplication::kSettingsFileName);
    CNamedConnectionAttributes dummy(ConnectionKeyNameOfPath(ConnectionKeyPath(example_studio::DummyConnectionName())),
                                     &store);
    dummy.LoadFromKey();
    std::string audio;
    dummy.GetAttribute(layer_binding::AssociatedName(1, 0), audio);
    const std::string key = ConnectionKeyPath(kRouter);
    example_studio::WriteConnection(store, key, kRouter, "127.0.0.1:" + std::to_string(port) + " (TCP)",
                                    platform::ToString(platform::NewGuid(), true), false);
    example_studio::SetItemString(store, key, layer_binding::AssociatedName(0, 0), audio);
    store.Flush();
}

/// Bytes of the daily logs under the data root.
uintmax_t DailyLogBytes(const fs::path& dataRoot)
{
    uintmax_t bytes = 0;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(dataRoot / "LogFiles", error))
        if (entry.is_regular_file(error) && entry.path().extension() == ".log")
            bytes += entry.file_size(error);
    return bytes;
}

void BM_P08xReportFlood(benchmark::State& state)
{
    uint16_t routerPort = 0;
    const int listener = Listen(routerPort);
    RunningProgram program(kSignalsPerLayer, {}, [&](const fs::path& root) { AddRouterConnection(root, routerPort); });
    QuartzClient client(kSignalsPerLayer);
    if (listener < 0 || !program.IsRunning() || !client.Open(program.port))
    {
        state.SkipWithError("the program did not start or announce a take");
        return;
    }
    pollfd incoming{listener, POLLIN, 0};
    const int router = ::poll(&incoming, 1, 60000) > 0 ? ::accept(listener, nullptr, nullptr) : -1;
    ::close(listener);
    if (router < 0)
    {
        state.SkipWithError("the P08x driver did not connect");
        return;
    }
    // Until the link runs: every frame acknowledged, the card status request answered by the
    // active card (the driver asks for the tally dump next).
    dle_frame::Decoder decoder;
    bool running = false;
    for (const auto until = Clock::now() + std::chrono::seconds(30); !running && Clock::now() < until;)
    {
        pollfd wait{router, POLLIN, 0};
        char chunk[4096];
        const ssize_t n = ::poll(&wait, 1, 100) > 0 ? ::recv(router, chunk, sizeof chunk, 0) : 0;
        std::string reply;
        for (ssize_t i = 0; i < n; ++i)
        {
            if (decoder.Push(static_cast<uint8_t>(chunk[i])) != dle_frame::Decoder::Event::Frame)
                continue;
            reply += "\x10\x06";
            if (!decoder.Data().empty() && decoder.Data()[0] == 0x08)
                reply += DleText({0x09, 0x02});
            else
                running = true;
        }
        bench::SendAll(router, reply);
    }
    std::string block;
    for (int round = 0; round < 64; ++round)
        for (int d = 0; d < 64; ++d)
            block += DleText({0x04, 0x00, 0x00, static_cast<uint8_t>(d), static_cast<uint8_t>((round + d) % 64)});
    std::vector<double> times;
    double bytesPerSecond = 0;
    double reportsPerSecond = 0;
    for (auto _ : state)
    {
        std::atomic<bool> stop{false};
        std::atomic<size_t> sent{0};
        std::thread reader([&] {
            char chunk[65536];
            while (!stop.load())
            {
                pollfd wait{router, POLLIN, 0};
                if (::poll(&wait, 1, 50) > 0 && ::recv(router, chunk, sizeof chunk, 0) <= 0)
                    break;
            }
        });
        std::thread writer([&] {
            size_t offset = 0;
            while (!stop.load())
            {
                pollfd wait{router, POLLOUT, 0};
                if (::poll(&wait, 1, 50) <= 0)
                    continue;
                const ssize_t n =
                    ::send(router, block.data() + offset, block.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0)
                {
                    offset = (offset + static_cast<size_t>(n)) % block.size();
                    sent += static_cast<size_t>(n);
                }
                else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    break;
            }
        });
        const uintmax_t logBefore = DailyLogBytes(program.DataRoot());
        const auto start = Clock::now();
        bool announced = true;
        for (int i = 0; announced && Clock::now() - start < kFlood; ++i)
        {
            const int target = 1 + i % 16;
            const auto began = Clock::now();
            announced = client.Take(target, client.NextSource(target));
            times.push_back(Micros(Clock::now() - began) / 1000.0);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        stop = true;
        writer.join();
        reader.join();
        bytesPerSecond = static_cast<double>(DailyLogBytes(program.DataRoot()) - logBefore) / seconds;
        reportsPerSecond = static_cast<double>(sent.load()) * 4096.0 / static_cast<double>(block.size()) / seconds;
        if (!announced)
        {
            state.SkipWithError("a take during the flood was not announced within 10 s");
            break;
        }
    }
    ::close(router);
    state.counters["daily_log_bytes_per_s"] = bytesPerSecond;
    state.counters["take_flood_median_ms"] = At(times, 0.5);
    state.counters["take_flood_p99_ms"] = At(times, 0.99);
    state.counters["reports_sent_per_s"] = reportsPerSecond;
}

}  // namespace p08x_report_flood_bench

BENCHMARK(p08x_report_flood_bench::BM_P08xReportFlood)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
