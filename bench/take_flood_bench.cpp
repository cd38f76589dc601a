// A take flood from one peer against the running program, as the studio sees it: the example
// studio generated into a scratch data root (1024 signals a layer), `morvantis` started headless
// on it, one Quartz client sending takes on targets 513..1024 as fast as TCP carries them for 60 s
// and reading everything that comes back, and a second client taking targets 1..16 one at a time
// meanwhile, timing each take until its ".UV" announcement arrives. A sampler reads the program's
// resident memory (VmRSS) every 100 ms.
//
// The floor, in the same run: the second client's take-to-announce on the idle program, and the
// resident memory after start-up and those idle takes.
//
// Counters: rss_idle_mb; rss_peak_above_idle_mb (target: under 50); take_idle_p99_ms;
// take_flood_p99_ms (target: under 50); flood_takes_per_s, the flooder's takes the program read.

#include <benchmark/benchmark.h>

#include "program_bench_support.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace take_flood_bench {

using bench::At;
using bench::Clock;
using bench::Connect;
using bench::Micros;
using bench::QuartzClient;
using bench::ResidentMb;
using bench::RunningProgram;

constexpr int kSignalsPerLayer = 1024;
constexpr int kIdleTakes = 300;
constexpr auto kFlood = std::chrono::seconds(60);

/// Takes one target after another (1..16), each timed until its announcement, in milliseconds;
/// false when one was not announced within 10 s.
bool TimedTakes(QuartzClient& client, std::vector<double>& times, const std::function<bool()>& more)
{
    for (int i = 0; more(); ++i)
    {
        const int target = 1 + i % 16;
        const int source = client.NextSource(target);
        const auto start = Clock::now();
        if (!client.Take(target, source))
            return false;
        times.push_back(Micros(Clock::now() - start) / 1000.0);
    }
    return true;
}

/// The flooding peer: a writer sending blocks of takes whenever the socket takes them, and a
/// reader taking every answer, until Stop.
class Flooder
{
public:
    explicit Flooder(uint16_t port) : m_Fd(Connect(port))
    {
        for (int n = 0; n < 512; ++n)
            m_Block += ".SV" + std::to_string(513 + n) + "," + std::to_string(1 + (n * 7) % kSignalsPerLayer) + "\r";
        if (m_Fd < 0)
            return;
        m_Reader = std::thread([this] {
            char chunk[65536];
            while (!m_Stop.load())
            {
                pollfd wait{m_Fd, POLLIN, 0};
                if (::poll(&wait, 1, 50) > 0 && ::recv(m_Fd, chunk, sizeof chunk, 0) <= 0)
                    break;
            }
        });
        m_Writer = std::thread([this] {
            while (!m_Stop.load())
            {
                pollfd wait{m_Fd, POLLOUT, 0};
                if (::poll(&wait, 1, 50) <= 0)
                    continue;
                const ssize_t n = ::send(m_Fd, m_Block.data(), m_Block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0)
                    m_Sent += static_cast<size_t>(n);
                else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    break;
            }
        });
    }
    ~Flooder()
    {
        Stop();
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    bool IsConnected() const { return m_Fd >= 0; }
    void Stop()
    {
        m_Stop = true;
        if (m_Reader.joinable())
            m_Reader.join();
        if (m_Writer.joinable())
            m_Writer.join();
    }
    /// Takes sent (whole lines the socket took).
    double Takes() const { return static_cast<double>(m_Sent.load()) * 512.0 / static_cast<double>(m_Block.size()); }

private:
    int m_Fd;
    std::string m_Block;
    std::atomic<bool> m_Stop{false};
    std::atomic<size_t> m_Sent{0};
    std::thread m_Reader;
    std::thread m_Writer;
};

void BM_TakeFloodFromOnePeer(benchmark::State& state)
{
    RunningProgram program(kSignalsPerLayer);
    QuartzClient client(kSignalsPerLayer);
    if (!program.IsRunning() || !client.Open(program.port))
    {
        state.SkipWithError("the program did not start or announce a take");
        return;
    }
    std::vector<double> idle;
    std::vector<double> flooded;
    double idleMb = 0;
    double peakMb = 0;
    double floodRate = 0;
    for (auto _ : state)
    {
        int taken = 0;
        if (!TimedTakes(client, idle, [&] { return taken++ < kIdleTakes; }))
        {
            state.SkipWithError("an idle take was not announced within 10 s");
            return;
        }
        idleMb = ResidentMb(program.Pid());
        Flooder flooder(program.port);
        if (!flooder.IsConnected())
        {
            state.SkipWithError("the flooder did not connect");
            return;
        }
        std::atomic<bool> sampling{true};
        std::thread sampler([&] {
            while (sampling.load())
            {
                peakMb = std::max(peakMb, ResidentMb(program.Pid()));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        const auto start = Clock::now();
        const bool announced = TimedTakes(client, flooded, [&] { return Clock::now() - start < kFlood; });
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        flooder.Stop();
        sampling = false;
        sampler.join();
        floodRate = flooder.Takes() / seconds;
        if (!announced)
        {
            state.SkipWithError("a take during the flood was not announced within 10 s");
            return;
        }
    }
    state.counters["rss_idle_mb"] = idleMb;
    state.counters["rss_peak_above_idle_mb"] = std::max(0.0, peakMb - idleMb);
    state.counters["take_idle_p99_ms"] = At(idle, 0.99);
    state.counters["take_flood_median_ms"] = At(flooded, 0.5);
    state.counters["take_flood_p99_ms"] = At(flooded, 0.99);
    state.counters["flood_takes_per_s"] = floodRate;
}

}  // namespace take_flood_bench

BENCHMARK(take_flood_bench::BM_TakeFloodFromOnePeer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
