// Take to announce on the running program, as an automation system sees it: the example studio
// generated into a scratch data root (1024 signals a layer, the emulation and the SW-P-08 matrix
// on free ports), `morvantis` started headless on it, and a Quartz client on the emulation's port
// that sends ".SV<t>,<s>" and times until the ".UV<t>,<s>" announcement of that change arrives:
// the take through the engine, the simulated router and back. Single takes one at a time, and
// bursts of 1000 takes on distinct targets sent in one write (time until the last announcement).
//
// The floor: a loopback TCP echo of a line of the same size, measured in the same run, so the
// ratio says what the program adds to the network's own round trip on this machine.
//
// Counters: median and 99th percentile in microseconds; the burst's median in milliseconds.

#include <benchmark/benchmark.h>

#include "program_bench_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>


namespace program_take_bench {

using bench::At;
using bench::Clock;
using bench::Connect;
using bench::LineReader;
using bench::Micros;
using bench::QuartzClient;
using bench::RunningProgram;
using bench::SendAll;

constexpr int kSignalsPerLayer = 1024;
constexpr int kBurst = 1000;
constexpr int kSingleTakes = 300;
constexpr int kBursts = 3;
constexpr int kEchoRounds = 2000;

/// Round trips of a line through a loopback TCP echo (median, p99 in microseconds).
std::pair<double, double> EchoFloor()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::thread echo([listener] {
        const int peer = ::accept(listener, nullptr, nullptr);
        const int one = 1;
        ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        char chunk[256];
        for (ssize_t n; (n = ::recv(peer, chunk, sizeof(chunk), 0)) > 0;)
            if (!SendAll(peer, std::string(chunk, static_cast<size_t>(n))))
                break;
        ::close(peer);
    });
    const int fd = Connect(ntohs(address.sin_port));
    LineReader reader(fd);
    std::vector<double> rounds;
    std::string line;
    for (int i = 0; i < kEchoRounds; ++i)
    {
        const auto start = Clock::now();
        SendAll(fd, ".SV1000,1000\r");
        if (!reader.Next(line, start + std::chrono::seconds(10)))
            break;
        rounds.push_back(Micros(Clock::now() - start));
    }
    ::close(fd);
    echo.join();
    ::close(listener);
    return {At(rounds, 0.5), At(rounds, 0.99)};
}

void BM_ProgramTakeToAnnounce(benchmark::State& state)
{
    const auto [floorMedian, floorP99] = EchoFloor();
    RunningProgram program(kSignalsPerLayer);
    QuartzClient client(kSignalsPerLayer);
    if (!program.IsRunning() || !client.Open(program.port))
    {
        state.SkipWithError("the program did not start or announce a take");
        return;
    }
    std::vector<double> singles;
    std::vector<double> bursts;
    for (auto _ : state)
    {
        for (int i = 0; i < kSingleTakes; ++i)
        {
            const int target = 1 + i % 16;
            const int source = client.NextSource(target);
            const auto start = Clock::now();
            if (!client.Take(target, source))
            {
                state.SkipWithError("a take was not announced within 10 s");
                return;
            }
            singles.push_back(Micros(Clock::now() - start));
        }
        for (int b = 0; b < kBursts; ++b)
        {
            std::vector<std::pair<int, int>> takes;
            for (int target = 1; target <= kBurst; ++target)
                takes.emplace_back(target, client.NextSource(target));
            const auto start = Clock::now();
            if (!client.Burst(takes))
            {
                state.SkipWithError("a burst was not announced within 30 s");
                return;
            }
            bursts.push_back(Micros(Clock::now() - start) / 1000.0);
        }
    }
    const double median = At(singles, 0.5);
    state.counters["floor_median_us"] = floorMedian;
    state.counters["floor_p99_us"] = floorP99;
    state.counters["take_median_us"] = median;
    state.counters["take_p99_us"] = At(singles, 0.99);
    state.counters["take_per_floor"] = floorMedian > 0 ? median / floorMedian : 0.0;
    state.counters["burst1000_median_ms"] = At(bursts, 0.5);
}

}  // namespace program_take_bench

BENCHMARK(program_take_bench::BM_ProgramTakeToAnnounce)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
