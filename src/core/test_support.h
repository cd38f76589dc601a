#pragma once

// Fixtures the core tests share: byte strings written as hex, owned children in an archive, a
// configuration root reduced to what components and commissioners use, a capture of the trace
// and the key order of the object maps. For test programs only.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/archive.h"
#include "core/commissioner.h"
#include "core/matrix_component.h"
#include "core/object_hash_map.h"
#include "core/trace.h"
#include "platform/text_encoding.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's own count (its allocator replaces the C library's).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace test_support
{

// --- programs --------------------------------------------------------------------------------

/// Runs the program (argv[0] is its path; no shell) and returns what it wrote to standard output;
/// `status` gets its wait status (-1 when it could not be started).
inline std::string RunProgram(const std::vector<std::string>& arguments, int& status)
{
    status = -1;
    int pipeFds[2];
    if (arguments.empty() || ::pipe(pipeFds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> argv;
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    if (spawned == 0)
        ::waitpid(pid, &status, 0);
    return output;
}

/// A program run beside the test that talks in lines on its standard input and output (an
/// interoperability peer). It runs in a process group of its own, so that whatever it starts
/// ends with it; closing its input asks it to end.
class ChildProcess
{
public:
    explicit ChildProcess(const std::vector<std::string>& arguments)
    {
        int input[2];
        int output[2];
        if (arguments.empty() || ::pipe2(input, O_CLOEXEC) != 0)
            return;
        if (::pipe2(output, O_CLOEXEC) != 0)
        {
            ::close(input[0]);
            ::close(input[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::vector<std::string> copies = arguments;
        std::vector<char*> argv;
        for (std::string& argument : copies)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_Pid, argv[0], &actions, &attributes, argv.data(), environ) != 0)
            m_Pid = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_Input = input[1];
        m_Output = output[0];
    }
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool IsRunning() const { return m_Pid > 0; }
    bool WriteLine(const std::string& line)
    {
        const std::string text = line + "\n";
        return m_Input >= 0 && ::write(m_Input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    /// The next line it writes within `limit` (without its line end); nullopt at the limit or
    /// when its output ended.
    std::optional<std::string> ReadLine(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;)
        {
            const size_t end = m_Buffer.find('\n');
            if (end != std::string::npos)
            {
                std::string line = m_Buffer.substr(0, end);
                m_Buffer.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{m_Output, POLLIN, 0};
            if (m_Output < 0 || left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::read(m_Output, chunk, sizeof chunk);
            if (n <= 0)
                return std::nullopt;
            m_Buffer.append(chunk, static_cast<size_t>(n));
        }
    }
    /// Closes its input, gives it a moment to end, then ends its process group.
    void Stop()
    {
        if (m_Input >= 0)
            ::close(m_Input);
        m_Input = -1;
        if (m_Pid > 0)
        {
            int status = 0;
            for (int i = 0; i < 100 && ::waitpid(m_Pid, &status, WNOHANG) == 0; ++i)
                ::poll(nullptr, 0, 20);
            ::kill(-m_Pid, SIGTERM);
            ::waitpid(m_Pid, &status, 0);
            m_Pid = -1;
        }
        if (m_Output >= 0)
            ::close(m_Output);
        m_Output = -1;
    }

private:
    pid_t m_Pid = -1;
    int m_Input = -1;
    int m_Output = -1;
    std::string m_Buffer;
};

// --- bytes -----------------------------------------------------------------------------------

/// The source folder the build was configured from (one small file of the test support holds it,
/// so the path costs the compiler cache that file only).
const char* ConfiguredSourceDir();

/// The source tree, for tests that read files of it (interoperability scripts, fixtures):
/// MORVANTIS_SOURCE_DIR when set (ctest sets it), else the folder the build was configured from,
/// so a test program started by hand from any folder finds it too. A tree without the
/// interoperability scripts fails the test that asks.
inline std::string SourceDir()
{
    const char* fromEnvironment = std::getenv("MORVANTIS_SOURCE_DIR");
    std::vector<std::string> candidates;
    if (fromEnvironment && *fromEnvironment)
        candidates.emplace_back(fromEnvironment);
    candidates.emplace_back(ConfiguredSourceDir());
    std::error_code error;
    for (const std::string& dir : candidates)
        if (std::filesystem::is_regular_file(std::filesystem::path(dir) / "tests" / "interop" / "run-node.sh", error))
            return dir;
    ADD_FAILURE() << "set MORVANTIS_SOURCE_DIR to the source tree (neither '" << candidates.front()
                  << "' nor the configured source folder holds tests/interop)";
    return candidates.front();
}

/// "FF 00 1a" -> the bytes; blanks are skipped.
inline std::string Bytes(std::string_view hex)
{
    std::string out;
    int nibbles = 0;
    unsigned value = 0;
    for (char c : hex)
    {
        if (c == ' ')
            continue;
        value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                       ? c - '0'
                                                       : std::tolower(c) - 'a' + 10);
        if (++nibbles == 2)
        {
            out.push_back(static_cast<char>(value));
            nibbles = 0;
            value = 0;
        }
    }
    return out;
}

/// The bytes as "FF 00 1A".
inline std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes)
    {
        if (!out.empty())
            out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

/// The bytes as "ff001a" (lower case, no separators: the form the interop scripts read and write).
template <class ByteRange>
std::string HexDigits(const ByteRange& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const auto byte : bytes)
    {
        const auto b = static_cast<unsigned char>(byte);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

/// Bytes() as a byte vector.
inline std::vector<uint8_t> ByteVector(std::string_view hex)
{
    const std::string bytes = Bytes(hex);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

/// Little-endian 16 and 32 bits.
inline std::string U16(uint16_t v)
{
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
inline std::string U32(uint32_t v)
{
    return U16(v & 0xFFFF) + U16(v >> 16);
}

/// An archive's class record: schema, name length, name.
inline std::string Record(uint16_t schema, const std::string& name)
{
    return U16(schema) + U16(static_cast<uint16_t>(name.size())) + name;
}

/// Objects a test object owns, in an archive: the count, then each object; loading appends them.
inline void SerializeChildren(CArchive& ar, std::vector<CObject*>& children)
{
    if (ar.IsStoring())
    {
        ar.WriteCount(children.size());
        for (CObject* child : children)
            ar << child;
        return;
    }
    const uint64_t count = ar.ReadCount(2);
    for (uint64_t i = 0; i < count; ++i)
        children.push_back(ar.ReadOwnedObject(nullptr));
}

// --- a configuration root --------------------------------------------------------------------

/// A configuration root reduced to what components and commissioners use: the counters and the
/// serial-number map. Tests derive from it to watch the calls they care about.
class TestMatrixRoot : public IMatrixRoot
{
public:
    CMatrix* GetMatrix() override { return nullptr; }
    CMatrix_Document* GetDocument() override { return nullptr; }
    uint64_t NextRsn() override { return NextRsnFromCounter(rsnCounter); }
    uint32_t GetChangeCounter() override { return changeCounter; }
    uint32_t NextChangeStamp() override { return ++changeCounter; }
    CMatrix_Component* LookupRsn(RSN rsn) override
    {
        auto it = map.find(rsn.GetValue());
        return rsn.IsSet() && it != map.end() ? it->second : nullptr;
    }
    void AddToRsnMap(CMatrix_Component* component) override
    {
        if (component)
            map[component->GetRsn().GetValue()] = component;
    }
    void RemoveFromRsnMap(CMatrix_Component* component) override
    {
        auto it = map.find(component->GetRsn().GetValue());
        if (it != map.end() && it->second == component)
            map.erase(it);
    }
    void ForgetComponent(CMatrix_Component*) override {}
    void SetModifiedFlag() override {}
    void TouchComponent(CMatrix_Component*, uint64_t, int) override {}
    CMatrix_Component* GetNewestChanged() override { return newest; }
    void SetNewestChanged(CMatrix_Component* component) override { newest = component; }

    uint64_t rsnCounter = 0;
    uint32_t changeCounter = 0;
    std::map<uint64_t, CMatrix_Component*> map;
    CMatrix_Component* newest = nullptr;
};

// --- environment ---------------------------------------------------------------------------

/// An environment variable set for the lifetime of the object, then restored.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const std::string& value) : m_Name(name)
    {
        if (const char* old = ::getenv(name))
            m_Previous = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_Previous)
            ::setenv(m_Name, m_Previous->c_str(), 1);
        else
            ::unsetenv(m_Name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_Name;
    std::optional<std::string> m_Previous;
};

// --- temporary folders -----------------------------------------------------------------------

/// A folder of its own under the system's temp folder, removed with the object.
class TempFolder
{
public:
    explicit TempFolder(const std::string& prefix = "morvantis")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()))
            m_Path = pattern;
        else
            ADD_FAILURE() << "no temporary folder";
    }
    ~TempFolder()
    {
        std::error_code ec;
        if (!m_Path.empty())
            std::filesystem::remove_all(m_Path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_Path; }
    std::filesystem::path operator/(const std::string& name) const { return m_Path / name; }

private:
    std::filesystem::path m_Path;
};

/// Runs tests/interop/`script` with node (run-node.sh installs the locked packages) on a file of
/// `lines`; the script's output lines. A failed run is a test failure.
inline std::vector<std::string> AskNodeScript(const std::string& script, const std::vector<std::string>& lines)
{
    TempFolder folder("interop-" + script);
    {
        std::ofstream out(folder / "lines.txt");
        for (const std::string& line : lines)
            out << line << "\n";
    }
    int status = 0;
    const std::string output = RunProgram(
        {"/bin/bash", SourceDir() + "/tests/interop/run-node.sh", script, (folder / "lines.txt").string()}, status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run-node.sh failed, status " << status;
    std::vector<std::string> answers;
    size_t from = 0;
    for (size_t end; (end = output.find('\n', from)) != std::string::npos; from = end + 1)
        answers.push_back(output.substr(from, end - from));
    if (from < output.size())
        answers.push_back(output.substr(from));
    return answers;
}

/// How often `part` occurs in `text` (overlapping occurrences count).
inline size_t CountOccurrences(std::string_view text, std::string_view part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// --- the trace -------------------------------------------------------------------------------

/// Captures what the trace writes while it lives, through a trace file in a temporary folder.
class TraceCapture
{
public:
    TraceCapture()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "morvantis-trace-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            ADD_FAILURE() << "no temporary folder for the trace";
        m_File = std::filesystem::path(pattern) / "capture.log";
        EXPECT_TRUE(StartTraceFile(m_File.string(), false));
    }
    ~TraceCapture()
    {
        StopTraceFile();
        std::error_code ec;
        std::filesystem::remove_all(m_File.parent_path(), ec);
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    /// Everything traced so far, as UTF-8; the capture goes on afterwards. The file stays open,
    /// so nothing another thread traces meanwhile is lost.
    std::string Text()
    {
        FlushTraceFile();
        std::ifstream in(m_File, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        return platform::Utf16LeBytesToUtf8(bytes);
    }

private:
    std::filesystem::path m_File;
};

// --- object maps -----------------------------------------------------------------------------

/// The keys of an object map in iteration order.
template <typename Key, uint32_t (*Hash)(Key)>
std::vector<Key> KeysInOrder(const CObjectHashMap<Key, Hash>& map)
{
    std::vector<Key> keys;
    for (auto pos = map.GetStartPosition(); pos;)
    {
        Key key{};
        CObject* object = nullptr;
        map.GetNextAssoc(pos, key, object);
        keys.push_back(key);
    }
    return keys;
}

/// Bytes the heap holds for the program now (the sanitizer's allocator when one runs); for
/// checks that a load allocates in proportion to what it reads.
inline size_t AllocatedHeapBytes()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// --- oracles ----------------------------------------------------------------------------------

/// Runs the Python oracle tests/interop/<script> under Debian's /usr/bin/python3 with `argument`
/// and returns what it printed; `status` gets its wait status (-1 when it did not start).
inline std::string RunPythonOracle(const std::string& script, const std::string& argument, int& status)
{
    return RunProgram({"/usr/bin/python3", SourceDir() + "/tests/interop/" + script, argument}, status);
}

}  // namespace test_support
