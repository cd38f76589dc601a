// Take to announce on the running program, as an automation system sees it: the example studio
// generated into a scratch data root (1024 signals a layer, or 10,000: 40,000 signals in all;
// the emulation and the SW-P-08 matrix on free ports), `morvantis` started headless on it, and a Quartz client on the emulation's port
// that sends ".SV<t>,<s>" and times until the ".UV<t>,<s>" announcement of that change arrives:
// the take through the engine, the simulated router and back. 10,000 single takes one at a time,
// then bursts of 1000 takes on distinct targets sent in one write (time until the last
// announcement). The program runs with the trace into a file as `make run` starts it
// ("-Trace example", argument 1) or with no trace (argument 0).
//
// The floor: a loopback TCP echo of a line of the same size, one round before each take, so the
// ratio says what the program adds to the network's own round trip at the same moment. The
// second floor, also one round before each take: the same line through four threads of this
// benchmark that do nothing but hand it on (HandoffChain below), the thread structure a take
// crosses in the program, with its CPU time and wake-ups per round.
//
// The same on the emulation's SW-P-08 matrix (BM_ProgramSwp08ConnectToConnected): a controller on
// its port sends a connect (0x02) and times until the "connected" message (0x04) of that
// crosspoint arrives, every frame of the program acknowledged as a controller does.
//
// Counters: median and 99th percentile in microseconds; the burst's median in milliseconds; the
// program's CPU time per single take (all its threads, and the I/O, "Timer", "Requests",
// "Reports", "Network", "EventTimer", "Msg-Pump", "Trace Writer" and "TimerQueue" threads apart)
// and its wake-ups (voluntary context switches) per take, from /proc/<pid>/task over the single
// takes; each also with the program's idle figures subtracted ("_idle_subtracted"): the program
// is then left idle for as long as the single takes took (at most 5 s, scaled), so its ticks and
// polls are not charged to the takes. The floors' threads run on the program's processors
// (MORVANTIS_BENCH_PROGRAM_CPUS), else on any but the client's: the rounds cross cores as a
// take does.

#include <benchmark/benchmark.h>

#include "program_bench_support.h"

#include "comm/dle_frame.h"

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

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <semaphore>
#include <sstream>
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

constexpr int kBurst = 1000;
constexpr int kSingleTakes = 10000;
constexpr int kBursts = 5;

/// A listening loopback TCP socket on a free port, given through `port`.
int ListenOnLoopback(uint16_t& port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return listener;
}

/// Pins the calling thread to the program's processors (MORVANTIS_BENCH_PROGRAM_CPUS, "5,6" or
/// "5-6"), where a peer of the client runs. Without them: to every processor of this process but
/// `clientCpu`, so that the round still crosses cores as it does to a peer.
void PinToPeerCpus(int clientCpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (const char* cpus = std::getenv("MORVANTIS_BENCH_PROGRAM_CPUS"); cpus && *cpus)
    {
        std::istringstream list(cpus);
        for (std::string item; std::getline(list, item, ',');)
        {
            const size_t dash = item.find('-');
            const int first = std::atoi(item.c_str());
            const int last = dash == std::string::npos ? first : std::atoi(item.c_str() + dash + 1);
            for (int cpu = first; cpu <= last && cpu >= 0 && cpu < CPU_SETSIZE; ++cpu)
                CPU_SET(cpu, &set);
        }
    }
    else
    {
        if (::sched_getaffinity(0, sizeof(set), &set) != 0 || CPU_COUNT(&set) < 2)
            return;
        if (clientCpu >= 0 && clientCpu < CPU_SETSIZE)
            CPU_CLR(clientCpu, &set);
    }
    ::pthread_setaffinity_np(::pthread_self(), sizeof(set), &set);
}

/// One round of a take-sized line out on `fd` and a line back (microseconds); negative when it
/// failed.
double LineRound(int fd, LineReader& reader)
{
    std::string line;
    const auto start = Clock::now();
    if (!SendAll(fd, ".SV1000,1000\r") || !reader.Next(line, start + std::chrono::seconds(10)))
        return -1.0;
    return Micros(Clock::now() - start);
}

/// A loopback TCP echo peer for the floor, one round at a time, for the whole benchmark. Its
/// thread runs where the program runs (PinToPeerCpus), never on the client's core: an echo on
/// the client's own core is a round without the cross-core wake every take pays.
class EchoPeer
{
public:
    EchoPeer()
    {
        uint16_t port = 0;
        m_Listener = ListenOnLoopback(port);
        m_Echo = std::thread([this, clientCpu = ::sched_getcpu()] {
            ::pthread_setname_np(::pthread_self(), "Echo");
            PinToPeerCpus(clientCpu);
            const int peer = ::accept(m_Listener, nullptr, nullptr);
            const int one = 1;
            ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            char chunk[256];
            for (ssize_t n; (n = ::recv(peer, chunk, sizeof(chunk), 0)) > 0;)
                if (!SendAll(peer, std::string(chunk, static_cast<size_t>(n))))
                    break;
            ::close(peer);
        });
        m_Fd = Connect(port);
        m_Reader.emplace(m_Fd);
    }
    ~EchoPeer()
    {
        ::close(m_Fd);
        m_Echo.join();
        ::close(m_Listener);
    }
    /// One round trip (microseconds); negative when it failed.
    double Round() { return LineRound(m_Fd, *m_Reader); }

private:
    int m_Listener = -1;
    int m_Fd = -1;
    std::thread m_Echo;
    std::optional<LineReader> m_Reader;
};

/// The thread structure of a take without its work, the second floor: a line from the client
/// read on one thread and handed on by condition variables through three more (as a take goes
/// from the I/O thread that reads it to "Requests", to the I/O thread of the router's answer and
/// to "Timer"), the last writing the answer back. The four threads are named "Handoff-<n>" and
/// run on the program's processors (MORVANTIS_BENCH_PROGRAM_CPUS), so their CPU time per round
/// compares with the program's per take.
class HandoffChain
{
public:
    static constexpr int kStages = 4;

    HandoffChain()
    {
        uint16_t port = 0;
        m_Listener = ListenOnLoopback(port);
        const int clientCpu = ::sched_getcpu();
        m_Threads.emplace_back([this, clientCpu] { Reader(clientCpu); });
        for (int stage = 1; stage < kStages; ++stage)
            m_Threads.emplace_back([this, stage, clientCpu] { Stage(stage, clientCpu); });
        m_Fd = Connect(port);
        m_Reader.emplace(m_Fd);
    }
    ~HandoffChain()
    {
        ::shutdown(m_Fd, SHUT_RDWR);
        ::close(m_Fd);
        for (auto& thread : m_Threads)
            thread.join();
        ::close(m_Listener);
    }
    /// One round trip through the four threads (microseconds); negative when it failed.
    double Round() { return LineRound(m_Fd, *m_Reader); }

private:
    struct SMailbox
    {
        std::mutex lock;
        std::condition_variable wake;
        int count = 0;
        bool stop = false;
    };

    static void Enter(int stage, int clientCpu)
    {
        const std::string name = "Handoff-" + std::to_string(stage);
        ::pthread_setname_np(::pthread_self(), name.c_str());
        PinToPeerCpus(clientCpu);
    }
    void Post(SMailbox& box)
    {
        {
            std::lock_guard hold(box.lock);
            ++box.count;
        }
        box.wake.notify_one();
    }
    void StopAll()
    {
        for (SMailbox& box : m_Boxes)
        {
            {
                std::lock_guard hold(box.lock);
                box.stop = true;
            }
            box.wake.notify_one();
        }
    }
    void Reader(int clientCpu)
    {
        Enter(0, clientCpu);
        m_Peer = ::accept(m_Listener, nullptr, nullptr);
        const int one = 1;
        ::setsockopt(m_Peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        char chunk[256];
        for (ssize_t n; (n = ::recv(m_Peer, chunk, sizeof(chunk), 0)) > 0;)
            for (ssize_t i = 0; i < n; ++i)
                if (chunk[i] == '\r')
                    Post(m_Boxes[1]);
        StopAll();
        for (int stage = 1; stage < kStages; ++stage)
            m_Stopped.acquire();  // the last stage may still write
        ::close(m_Peer);
    }
    void Stage(int stage, int clientCpu)
    {
        Enter(stage, clientCpu);
        SMailbox& box = m_Boxes[stage];
        for (;;)
        {
            {
                std::unique_lock hold(box.lock);
                box.wake.wait(hold, [&] { return box.count > 0 || box.stop; });
                if (box.stop)
                    break;
                --box.count;
            }
            if (stage + 1 < kStages)
                Post(m_Boxes[stage + 1]);
            else if (!SendAll(m_Peer, ".UV1000,1000\r"))
                break;
        }
        m_Stopped.release();
    }

    int m_Listener = -1;
    int m_Fd = -1;
    int m_Peer = -1;
    std::array<SMailbox, kStages> m_Boxes;
    std::counting_semaphore<kStages> m_Stopped{0};
    std::vector<std::thread> m_Threads;
    std::optional<LineReader> m_Reader;
};

/// A controller on the emulation's SW-P-08 matrix (matrix 0, level 0): a connect in the
/// standard form answered by the "connected" message of that crosspoint; every frame the
/// program sends is acknowledged. Sources 1..1000 (the standard form's numbers).
class Swp08Client : public bench::TakeClient<Swp08Client, uint32_t>
{
public:
    explicit Swp08Client(int signalsPerLayer) : TakeClient(std::min(signalsPerLayer, 1000)) {}

    //     DLE STX  02  matrix << 4 | level  (destination DIV 128) << 4 | source DIV 128
    //              destination MOD 128  source MOD 128  BTC  CHK  DLE ETX
    static std::string Request(int target, int source)
    {
        const uint8_t data[] = {kConnect, 0x00, static_cast<uint8_t>((target / 128) << 4 | (source / 128)),
                                static_cast<uint8_t>(target & 0x7F), static_cast<uint8_t>(source & 0x7F)};
        const std::vector<uint8_t> frame = dle_frame::Encode(data);
        return std::string(frame.begin(), frame.end());
    }
    static uint32_t AnswerOf(int target, int source)
    {
        return static_cast<uint32_t>(target) << 16 | static_cast<uint32_t>(source);
    }
    void Connected() {}
    bool AwaitAll(std::unordered_set<uint32_t> expected, std::chrono::milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        const std::string ack(dle_frame::kAck.begin(), dle_frame::kAck.end());
        while (!expected.empty())
        {
            uint8_t chunk[65536];
            const ssize_t n = bench::ReceiveUntil(m_Fd, chunk, sizeof(chunk), deadline);
            if (n <= 0)
                return false;
            std::string acks;
            for (ssize_t i = 0; i < n; ++i)
            {
                if (m_Decoder.Push(chunk[i]) != dle_frame::Decoder::Event::Frame)
                    continue;
                acks += ack;
                const auto data = m_Decoder.Data();
                if (data.size() >= 5 && data[0] == kConnected && data[1] == 0x00)
                    expected.erase(AnswerOf((data[2] >> 4 & 0x07) * 128 | data[3], (data[2] & 0x07) * 128 | data[4]));
            }
            if (!acks.empty() && !SendAll(m_Fd, acks))
                return false;
        }
        return true;
    }

private:
    static constexpr uint8_t kConnect = 0x02;
    static constexpr uint8_t kConnected = 0x04;

    dle_frame::Decoder m_Decoder;
};

/// Single takes and bursts of `Client` (QuartzClient or Swp08Client) on the running program, with
/// the floors and the program's per-thread figures in the same run.
template <typename Client>
void TakesOnProgram(benchmark::State& state, uint16_t RunningProgram::*port)
{
    const bool traced = state.range(0) != 0;
    const int signalsPerLayer = static_cast<int>(state.range(1));
    EchoPeer echo;
    HandoffChain handoff;
    RunningProgram program(signalsPerLayer, traced ? std::vector<std::string>{"-Trace", "example"}
                                                    : std::vector<std::string>{});
    Client client(signalsPerLayer);
    if (!program.IsRunning() || !client.Open(program.*port))
    {
        state.SkipWithError("the program did not start or announce a take");
        return;
    }
    std::vector<double> floors;
    std::vector<double> handoffs;
    std::vector<double> singles;
    std::vector<double> bursts;
    const std::vector<std::string> groups = {"",        "IO-A",       "Timer",   "Requests",     "Reports",
                                             "Network", "EventTimer", "Msg-Pump", "Trace Writer", "TimerQueue"};
    std::vector<bench::SThreadFigures> perThread;
    std::vector<bench::SThreadFigures> idle;
    std::vector<bench::SThreadFigures> handoffFigures;
    double singlesWallSeconds = 0.0;
    double idleWallSeconds = 0.0;
    for (auto _ : state)
    {
        const auto before = bench::ReadThreadFigures(program.Pid());
        const auto ownBefore = bench::ReadThreadFigures(::getpid());
        const auto singlesStart = Clock::now();
        for (int i = 0; i < kSingleTakes; ++i)
        {
            const double floor = echo.Round();
            if (floor < 0)
            {
                state.SkipWithError("an echo round failed");
                return;
            }
            floors.push_back(floor);
            const double round = handoff.Round();
            if (round < 0)
            {
                state.SkipWithError("a hand-off round failed");
                return;
            }
            handoffs.push_back(round);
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
        const auto after = bench::ReadThreadFigures(program.Pid());
        singlesWallSeconds = std::chrono::duration<double>(Clock::now() - singlesStart).count();
        perThread = bench::ThreadFigureGroups(before, after, groups);
        handoffFigures = bench::ThreadFigureGroups(ownBefore, bench::ReadThreadFigures(::getpid()), {"Handoff"});
        // The program idle for as long (at most 5 s), in the same run: what its threads cost
        // without takes (ticks, polls), which is not charged to the takes.
        const auto idleStart = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(singlesWallSeconds, 5.0)));
        idle = bench::ThreadFigureGroups(after, bench::ReadThreadFigures(program.Pid()), groups);
        idleWallSeconds = std::chrono::duration<double>(Clock::now() - idleStart).count();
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
    const double floorMedian = At(floors, 0.5);
    double load = 0.0;
    if (std::ifstream loadavg("/proc/loadavg"); loadavg >> load)
        state.counters["load_average_1min"] = load;
    state.counters["floor_median_us"] = floorMedian;
    state.counters["floor_p99_us"] = At(floors, 0.99);
    state.counters["take_median_us"] = median;
    state.counters["take_p99_us"] = At(singles, 0.99);
    state.counters["take_per_floor"] = floorMedian > 0 ? median / floorMedian : 0.0;
    const double handoffMedian = At(handoffs, 0.5);
    state.counters["handoff_floor_median_us"] = handoffMedian;
    state.counters["handoff_floor_p99_us"] = At(handoffs, 0.99);
    state.counters["take_per_handoff_floor"] = handoffMedian > 0 ? median / handoffMedian : 0.0;
    if (!handoffFigures.empty())
    {
        state.counters["handoff_cpu_per_round_us"] = handoffFigures[0].cpuSeconds * 1e6 / kSingleTakes;
        state.counters["handoff_wakes_per_round"] = static_cast<double>(handoffFigures[0].wakes) / kSingleTakes;
    }
    state.counters["burst1000_median_ms"] = At(bursts, 0.5);
    // Per thread group: CPU per take, and wake-ups (voluntary context switches) per take; both as
    // measured and less the idle figures scaled to the takes' wall time.
    const char* const names[] = {"",         "io",          "timer",    "requests",     "reports",
                                 "network",  "event_timer", "msg_pump", "trace_writer", "timer_queue"};
    const double idleScale = idleWallSeconds > 0 ? singlesWallSeconds / idleWallSeconds : 0.0;
    for (size_t g = 0; g < perThread.size(); ++g)
    {
        const std::string prefix = *names[g] ? std::string(names[g]) + "_" : std::string();
        const double idleCpu = g < idle.size() ? idle[g].cpuSeconds * idleScale : 0.0;
        const double idleWakes = g < idle.size() ? static_cast<double>(idle[g].wakes) * idleScale : 0.0;
        state.counters[prefix + "cpu_per_take_us"] = perThread[g].cpuSeconds * 1e6 / kSingleTakes;
        state.counters[prefix + "cpu_per_take_idle_subtracted_us"] =
            (perThread[g].cpuSeconds - idleCpu) * 1e6 / kSingleTakes;
        state.counters[prefix + "wakes_per_take"] = static_cast<double>(perThread[g].wakes) / kSingleTakes;
        state.counters[prefix + "wakes_per_take_idle_subtracted"] =
            (static_cast<double>(perThread[g].wakes) - idleWakes) / kSingleTakes;
    }
    if (!idle.empty() && idleWallSeconds > 0)
        state.counters["idle_cpu_ms_per_s"] = idle[0].cpuSeconds * 1e3 / idleWallSeconds;
}

void BM_ProgramTakeToAnnounce(benchmark::State& state)
{
    TakesOnProgram<QuartzClient>(state, &RunningProgram::port);
}

void BM_ProgramSwp08ConnectToConnected(benchmark::State& state)
{
    TakesOnProgram<Swp08Client>(state, &RunningProgram::swp08Port);
}

}  // namespace program_take_bench

BENCHMARK(program_take_bench::BM_ProgramTakeToAnnounce)
    ->ArgNames({"trace", "signals_per_layer"})
    ->Args({1, 1024})
    ->Args({0, 1024})
    ->Args({1, 10000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(program_take_bench::BM_ProgramSwp08ConnectToConnected)
    ->ArgNames({"trace", "signals_per_layer"})
    ->Args({1, 1024})
    ->Args({0, 1024})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
