// A cold configuration load as an operator sees it: the example studio with 10,000 or 40,000
// signals (morvantis-make-example --signals 2500 / 10000, every port free) generated once into a
// scratch data root, then per iteration its files dropped from the page cache
// (posix_fadvise DONTNEED, checked with mincore) and a fresh `morvantis` process started headless
// on it, timed from its start until it says "configuration ... loaded" on standard error. Its
// peak memory (VmHWM) is read at that moment; then the process is stopped (SIGTERM) and waited
// for, untimed. Where the files cannot be dropped from the cache the benchmark is named
// BM_ProgramLoadFromPageCache instead of BM_ProgramColdLoad.
//
// Counters: load_ms (wall time, start to loaded, median of the iterations), program_ms (what
// the program itself reports), peak_rss_mb, rss_mb (the program's resident memory when it says
// "loaded", median; the difference between the two sizes over their 30,000 signals is the
// resident memory per signal), resident_kb (what stayed cached after the drop).

#include <benchmark/benchmark.h>

#include "program_bench_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>


namespace program_load_bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kLoadLimit = std::chrono::seconds(120);

using bench::FreePort;

/// Spawns `args` with the extra environment; its standard error (and output) into `errFd`.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, int errFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    const pid_t pid = bench::SpawnProgram(args, extraEnv, actions);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

/// VmHWM of a process in MiB; 0 when it cannot be read.
/// A kB figure of the process's status ("VmHWM:" peak, "VmRSS:" resident now) in MiB.
double StatusMiB(pid_t pid, const std::string& key)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0)
            return std::strtod(line.c_str() + key.size(), nullptr) / 1024.0;
    return 0.0;
}

/// Ends the process: SIGTERM, then SIGKILL when it does not end within 30 s.
void Stop(pid_t pid)
{
    ::kill(pid, SIGTERM);
    int status = 0;
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (::waitpid(pid, &status, WNOHANG) == 0)
    {
        if (Clock::now() > until)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

/// The example studio in a scratch folder, removed at the end.
class Studio
{
public:
    explicit Studio(int signalsPerLayer)
    {
        // MORVANTIS_BENCH_PROGRAM_DIR: another build's programs (as the take benchmark has it).
        const char* other = std::getenv("MORVANTIS_BENCH_PROGRAM_DIR");
        m_Bin = other && *other ? fs::path(other) : fs::read_symlink("/proc/self/exe").parent_path();
        std::string pattern = (fs::temp_directory_path() / "morvantis-load-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        m_Scratch = pattern;
        fs::create_directories(m_Scratch / "run");
        const int out = ::open((m_Scratch / "generated.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const pid_t pid = Spawn({(m_Bin / "morvantis-make-example").string(), "--data-root", DataRoot().string(),
                                 "--port", std::to_string(FreePort(SOCK_STREAM)), "--swp08-port",
                                 std::to_string(FreePort(SOCK_STREAM)), "--tsl-port",
                                 std::to_string(FreePort(SOCK_DGRAM)), "--panel-port", "0", "--signals",
                                 std::to_string(signalsPerLayer)},
                                {}, out);
        ::close(out);
        int status = 0;
        m_bReady = pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ~Studio()
    {
        std::error_code error;
        if (!m_Scratch.empty())
            fs::remove_all(m_Scratch, error);
    }
    bool IsReady() const { return m_bReady; }
    fs::path DataRoot() const { return m_Scratch / "data"; }
    std::vector<std::string> Environment() const
    {
        return {"MORVANTIS_HOME=" + DataRoot().string(), "XDG_RUNTIME_DIR=" + (m_Scratch / "run").string()};
    }
    std::string Program() const { return (m_Bin / "morvantis").string(); }

private:
    fs::path m_Bin;
    fs::path m_Scratch;
    bool m_bReady = false;
};

/// Drops every file below `root` from the page cache; the kilobytes still resident afterwards.
size_t DropFromPageCache(const fs::path& root)
{
    size_t resident = 0;
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(root, error))
    {
        if (!entry.is_regular_file(error))
            continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info{};
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        if (::fstat(fd, &info) == 0 && info.st_size > 0)
        {
            const size_t length = static_cast<size_t>(info.st_size);
            void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
            if (map != MAP_FAILED)
            {
                std::vector<unsigned char> pages((length + page - 1) / page);
                if (::mincore(map, length, pages.data()) == 0)
                    for (unsigned char in : pages)
                        resident += (in & 1) ? page / 1024 : 0;
                ::munmap(map, length);
            }
        }
        ::close(fd);
    }
    return resident;
}

struct SLoad
{
    double wallMs = 0;
    double programMs = 0;
    double peakMiB = 0;
    double residentMiB = 0;
};

/// The number in "... loaded <n> ms after process start" of a status line, when it is one.
std::optional<double> LoadedMs(const std::string& line)
{
    const size_t loaded = line.find("\" loaded ");
    if (line.find("Morvantis: configuration") == std::string::npos || loaded == std::string::npos)
        return std::nullopt;
    return std::strtod(line.c_str() + loaded + 9, nullptr);
}

/// One fresh process until its configuration is loaded; nullopt when it does not get there.
std::optional<SLoad> LoadOnce(const Studio& studio)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::nullopt;
    const auto start = Clock::now();
    const pid_t pid = Spawn({studio.Program(), "-Headless", "-NoMonitor"}, studio.Environment(), pipeFds[1]);
    ::close(pipeFds[1]);
    std::optional<SLoad> result;
    std::string buffer;
    const auto deadline = start + kLoadLimit;
    while (pid > 0 && !result && Clock::now() < deadline)
    {
        pollfd wait{pipeFds[0], POLLIN, 0};
        if (::poll(&wait, 1, 100) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::read(pipeFds[0], chunk, sizeof(chunk));
        if (n <= 0)
            break;
        buffer.append(chunk, static_cast<size_t>(n));
        for (size_t end; !result && (end = buffer.find('\n')) != std::string::npos; buffer.erase(0, end + 1))
            if (const std::optional<double> programMs = LoadedMs(buffer.substr(0, end)))
            {
                const double wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                result = SLoad{wallMs, *programMs, StatusMiB(pid, "VmHWM:"), StatusMiB(pid, "VmRSS:")};
            }
    }
    if (pid > 0)
    {
        // Keep reading while it stops, so a full pipe never holds its shut-down up.
        std::thread drain([fd = pipeFds[0]] {
            char chunk[4096];
            while (::read(fd, chunk, sizeof(chunk)) > 0)
            {
            }
        });
        Stop(pid);
        drain.join();
    }
    ::close(pipeFds[0]);
    return result;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

void ProgramLoad(benchmark::State& state)
{
    Studio studio(static_cast<int>(state.range(0)));
    if (!studio.IsReady())
    {
        state.SkipWithError("the example studio was not generated");
        return;
    }
    std::vector<double> wall;
    std::vector<double> program;
    double peak = 0;
    std::vector<double> rss;
    size_t resident = 0;
    for (auto _ : state)
    {
        resident = std::max(resident, DropFromPageCache(studio.DataRoot()));
        const std::optional<SLoad> load = LoadOnce(studio);
        if (!load)
        {
            state.SkipWithError("the program did not report its configuration loaded");
            return;
        }
        state.SetIterationTime(load->wallMs / 1000.0);
        wall.push_back(load->wallMs);
        program.push_back(load->programMs);
        peak = std::max(peak, load->peakMiB);
        rss.push_back(load->residentMiB);
    }
    state.counters["load_ms"] = Median(wall);
    state.counters["program_ms"] = Median(program);
    state.counters["peak_rss_mb"] = peak;
    state.counters["rss_mb"] = Median(rss);
    state.counters["resident_kb"] = static_cast<double>(resident);
}

/// Whether this machine lets a file be dropped from the page cache (a written, read and dropped
/// probe file holds no resident page afterwards).
bool CanDropFromPageCache()
{
    std::string pattern = (fs::temp_directory_path() / "morvantis-load-probe-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return false;
    const fs::path folder = pattern;
    {
        std::ofstream probe(folder / "probe");
        probe << std::string(1 << 20, 'p');
    }
    {
        std::ifstream probe(folder / "probe");
        std::string read((std::istreambuf_iterator<char>(probe)), std::istreambuf_iterator<char>());
    }
    const bool dropped = DropFromPageCache(folder) == 0;
    std::error_code error;
    fs::remove_all(folder, error);
    return dropped;
}

}  // namespace program_load_bench

int main(int argc, char** argv)
{
    const char* name = program_load_bench::CanDropFromPageCache() ? "BM_ProgramColdLoad" : "BM_ProgramLoadFromPageCache";
    benchmark::RegisterBenchmark(name, program_load_bench::ProgramLoad)
        ->ArgName("signals_per_layer")
        ->Arg(2500)
        ->Arg(10000)
        ->Iterations(5)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
