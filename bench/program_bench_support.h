// What the benchmarks that start the real program in a child process share: a free loopback
// port for its listeners, the spawn with the process's environment plus the benchmark's, the
// program on a generated example studio, and a Quartz client of its emulation port.
#pragma once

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
#include <functional>
#include <iterator>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

extern char** environ;

namespace bench {

/// A loopback port of `type` (SOCK_STREAM or SOCK_DGRAM) that was free a moment ago.
inline uint16_t FreePort(int type = SOCK_STREAM)
{
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

/// Spawns `args` (the first a path) with this process's environment and `extraEnv`, its
/// descriptors arranged by `actions`; the child's pid, or -1.
inline pid_t SpawnProgram(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                          const posix_spawn_file_actions_t& actions)
{
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    return failed ? -1 : pid;
}

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// VmRSS of the process in MB, 0 when it cannot be read.
inline double ResidentMb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key)
    {
        if (key == "VmRSS:")
        {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0.0;
}

inline double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

inline double At(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

inline int Connect(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

inline bool SendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size())
    {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

/// Waits until `fd` has bytes or the deadline passes, then reads them into `buffer`: their
/// count, 0 once the deadline passed, -1 when the peer closed or the read failed.
inline ssize_t ReceiveUntil(int fd, void* buffer, size_t size, Clock::time_point deadline)
{
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return 0;
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left)) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, size, 0);
        return n > 0 ? n : -1;
    }
}

/// Lines ending in '\r' from a socket, each waited for at most until a deadline.
class LineReader
{
public:
    explicit LineReader(int fd) : m_Fd(fd) {}
    /// The next line (without '\r'); false once the deadline passed or the peer closed.
    bool Next(std::string& line, Clock::time_point deadline)
    {
        for (;;)
        {
            const size_t end = m_Buffer.find('\r', m_Start);
            if (end != std::string::npos)
            {
                line.assign(m_Buffer, m_Start, end - m_Start);
                m_Start = end + 1;
                if (m_Start > 65536)
                {
                    m_Buffer.erase(0, m_Start);
                    m_Start = 0;
                }
                return true;
            }
            char chunk[65536];
            const ssize_t n = ReceiveUntil(m_Fd, chunk, sizeof(chunk), deadline);
            if (n <= 0)
                return false;
            m_Buffer.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    int m_Fd;
    std::string m_Buffer;
    size_t m_Start = 0;
};

/// The program on a generated example studio, stopped (SIGTERM) and its files removed at the end.
/// MORVANTIS_BENCH_PROGRAM_DIR names another folder holding `morvantis` and its example maker
/// (to time another build with the same benchmark); MORVANTIS_BENCH_PROGRAM_CPUS ("2,3") runs the
/// program on those processors only (taskset), apart from the benchmark's client.
class RunningProgram
{
public:
    /// `prepare` changes the generated data root (its settings, say) before the program starts.
    explicit RunningProgram(int signalsPerLayer, std::vector<std::string> arguments = {},
                            const std::function<void(const fs::path& dataRoot)>& prepare = {})
    {
        const char* other = std::getenv("MORVANTIS_BENCH_PROGRAM_DIR");
        const fs::path bin = other && *other ? fs::path(other) : fs::read_symlink("/proc/self/exe").parent_path();
        std::string pattern = (fs::temp_directory_path() / "morvantis-program-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        m_Scratch = pattern;
        fs::create_directories(m_Scratch / "run");
        port = FreePort();
        swp08Port = FreePort();
        const std::string root = (m_Scratch / "data").string();
        if (!Run({(bin / "morvantis-make-example").string(), "--data-root", root, "--port", std::to_string(port),
                  "--swp08-port", std::to_string(swp08Port), "--tsl-port", std::to_string(FreePort()),
                  "--signals", std::to_string(signalsPerLayer)},
                 m_Scratch / "generated.txt", false))
            return;
        if (prepare)
            prepare(root);
        const std::string home = "MORVANTIS_HOME=" + root;
        const std::string runtime = "XDG_RUNTIME_DIR=" + (m_Scratch / "run").string();
        m_Env = {home, runtime};
        std::vector<std::string> command;
        if (const char* cpus = std::getenv("MORVANTIS_BENCH_PROGRAM_CPUS"); cpus && *cpus)
            command = {"/usr/bin/taskset", "-c", cpus};
        command.insert(command.end(), {(bin / "morvantis").string(), "-Headless", "-NoMonitor"});
        command.insert(command.end(), arguments.begin(), arguments.end());
        Run(command, m_Scratch / "out.txt", true);
    }
    ~RunningProgram()
    {
        if (m_Pid > 0)
        {
            ::kill(m_Pid, SIGTERM);
            int status = 0;
            for (int i = 0; i < 300 && ::waitpid(m_Pid, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (::waitpid(m_Pid, &status, WNOHANG) == 0)
            {
                ::kill(m_Pid, SIGKILL);
                ::waitpid(m_Pid, &status, 0);
            }
        }
        std::error_code error;
        if (!m_Scratch.empty())
            fs::remove_all(m_Scratch, error);
    }
    bool IsRunning() const { return m_Pid > 0; }
    fs::path DataRoot() const { return m_Scratch / "data"; }
    pid_t Pid() const { return m_Pid; }

    /// The emulation's Quartz port, and its SW-P-08 matrix's.
    uint16_t port = 0;
    uint16_t swp08Port = 0;

private:
    bool Run(const std::vector<std::string>& args, const fs::path& output, bool background)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const pid_t pid = SpawnProgram(args, m_Env, actions);
        const bool failed = pid < 0;
        posix_spawn_file_actions_destroy(&actions);
        if (failed)
            return false;
        if (background)
        {
            m_Pid = pid;
            return true;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    fs::path m_Scratch;
    std::vector<std::string> m_Env;
    pid_t m_Pid = -1;
};

/// CPU time (user + system) and voluntary context switches (wake-ups after a wait) of each
/// thread of a process, by thread name, from /proc/<pid>/task.
struct SThreadFigures
{
    double cpuSeconds = 0.0;
    uint64_t wakes = 0;
};

inline std::unordered_map<std::string, SThreadFigures> ReadThreadFigures(pid_t pid)
{
    std::unordered_map<std::string, SThreadFigures> figures;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::error_code error;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", error))
    {
        std::ifstream statFile(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        const size_t open = stat.find('(');
        const size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        const std::string name = stat.substr(open + 1, close - open - 1);
        // After the name: state (3), ... utime (14), stime (15).
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        double ticks = 0.0;
        for (int n = 3; n <= 15 && fields >> field; ++n)
            if (n == 14 || n == 15)
                ticks += std::strtod(field.c_str(), nullptr);
        SThreadFigures& figure = figures[name];
        figure.cpuSeconds += ticks / tick;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                figure.wakes += std::strtoull(line.c_str() + 24, nullptr, 10);
    }
    return figures;
}

/// The figures of `after` less those of `before`, summed over the threads named as each of
/// `groups` or that name and "-<n>" ("IO-A" sums "IO-A-0", "IO-A-1", ...; "" sums all threads).
inline std::vector<SThreadFigures> ThreadFigureGroups(const std::unordered_map<std::string, SThreadFigures>& before,
                                                      const std::unordered_map<std::string, SThreadFigures>& after,
                                                      const std::vector<std::string>& groups)
{
    std::vector<SThreadFigures> sums(groups.size());
    for (const auto& [name, figure] : after)
    {
        SThreadFigures change = figure;
        if (const auto it = before.find(name); it != before.end())
        {
            change.cpuSeconds -= it->second.cpuSeconds;
            change.wakes -= std::min(change.wakes, it->second.wakes);
        }
        for (size_t g = 0; g < groups.size(); ++g)
            if (groups[g].empty() || name == groups[g] || name.rfind(groups[g] + "-", 0) == 0)
            {
                sums[g].cpuSeconds += change.cpuSeconds;
                sums[g].wakes += change.wakes;
            }
    }
    return sums;
}

/// What a client taking on one of the program's emulation ports shares: the connection, the
/// source it set on each target, single takes and bursts. `Derived` gives the bytes of a take
/// (`Request`), the answer that announces it (`AnswerOf`, of type `Answer`), what it does once
/// connected (`Connected`) and the wait for a set of answers (`AwaitAll`).
template <class Derived, class Answer>
class TakeClient
{
public:
    explicit TakeClient(int sources) : m_Signals(sources) {}
    ~TakeClient()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    TakeClient(const TakeClient&) = delete;
    TakeClient& operator=(const TakeClient&) = delete;

    /// Connects (the program may still be starting) and waits until a take is answered, which
    /// means the simulated router runs too.
    bool Open(uint16_t port)
    {
        const auto until = Clock::now() + std::chrono::seconds(120);
        while (Clock::now() < until && (m_Fd = Connect(port)) < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (m_Fd < 0)
            return false;
        Self().Connected();
        for (int source = 2; Clock::now() < until; source = source % m_Signals + 1)
            if (Take(1, source, std::chrono::seconds(1)))
                return true;
        return false;
    }
    /// Sends one take and waits for its answer.
    bool Take(int target, int source, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        m_Sources[target] = source;
        return SendAll(m_Fd, Derived::Request(target, source)) &&
               Self().AwaitAll({Derived::AnswerOf(target, source)}, limit);
    }
    /// Sends the takes in one write and waits for all their answers.
    bool Burst(const std::vector<std::pair<int, int>>& takes)
    {
        std::string bytes;
        std::unordered_set<Answer> expected;
        for (const auto& [target, source] : takes)
        {
            m_Sources[target] = source;
            bytes += Derived::Request(target, source);
            expected.insert(Derived::AnswerOf(target, source));
        }
        return SendAll(m_Fd, bytes) && Self().AwaitAll(std::move(expected), std::chrono::seconds(30));
    }
    /// A source other than the target's present one.
    int NextSource(int target) const
    {
        const auto it = m_Sources.find(target);
        return it == m_Sources.end() ? 2 : it->second % m_Signals + 1;
    }

protected:
    int m_Fd = -1;

private:
    Derived& Self() { return static_cast<Derived&>(*this); }

    int m_Signals;
    std::unordered_map<int, int> m_Sources;
};

/// A Quartz client on the program's emulation port: ".SV<t>,<s>" answered by ".UV<t>,<s>".
class QuartzClient : public TakeClient<QuartzClient, std::string>
{
public:
    using TakeClient::TakeClient;

    static std::string Request(int target, int source)
    {
        return ".SV" + std::to_string(target) + "," + std::to_string(source) + "\r";
    }
    static std::string AnswerOf(int target, int source)
    {
        return ".UV" + std::to_string(target) + "," + std::to_string(source);
    }
    void Connected() { m_Reader.emplace(m_Fd); }
    bool AwaitAll(std::unordered_set<std::string> expected, std::chrono::milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        std::string line;
        while (!expected.empty() && m_Reader->Next(line, deadline))
            expected.erase(line);
        return expected.empty();
    }

private:
    std::optional<LineReader> m_Reader;
};

}  // namespace bench
