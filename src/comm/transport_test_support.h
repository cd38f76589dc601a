// Test helpers for transports: an owner that records what its transport tells it, an I/O
// thread around an io_context, and a sink that collects daily-log lines.
#pragma once

#include <cstddef>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "comm/admin_item.h"
#include "comm/dummy_transport.h"
#include "comm/serial_connection.h"
#include "comm/serial_port_transport.h"
#include "model/request_seam.h"

extern "C" char** environ;

namespace transport_test {

using namespace std::chrono_literals;

/// An io_context run by one thread for the life of the object.
class IoThread
{
public:
    IoThread() : m_guard(asio::make_work_guard(m_context)), m_thread([this] { m_context.run(); }) {}
    ~IoThread()
    {
        m_guard.reset();
        m_context.stop();
        m_thread.join();
    }
    asio::io_context& Context() { return m_context; }

private:
    asio::io_context m_context;
    asio::executor_work_guard<asio::io_context::executor_type> m_guard;
    std::thread m_thread;
};

/// Records the transport's calls. Reads go on by themselves (StartRead issues the next one).
class RecordingOwner : public ISerial_ConnectionOwner
{
public:
    void Bind(const std::shared_ptr<CSerial_Connection>& transport)
    {
        m_transport = transport;
        transport->Attach(this);
    }

    void StartRead() override
    {
        if (auto transport = m_transport.lock())
            transport->Read();
    }
    size_t OnReceiveBlock(const uint8_t* data, size_t length, CSerial_Overlapped*) override
    {
        Note([&] {
            received.insert(received.end(), data, data + length);
            if (bytesAsEvents)
                for (size_t i = 0; i < length; ++i)
                    events.push_back("byte " + std::to_string(data[i]));
        });
        return length;
    }
    void OnReceiveByte(uint8_t byte, CSerial_Overlapped*) override
    {
        Note([&] {
            received.push_back(byte);
            if (bytesAsEvents)
                events.push_back("byte " + std::to_string(byte));
        });
    }
    void OnConnected() override { Event("connected"); }
    void OnDisconnected() override { Event("disconnected"); }
    void OnClose() override { Event("close"); }
    void OnSendCompleted() override { Note([&] { ++sendsCompleted; }); }
    void DeliverCompletion(CSerial_Connection& transport, CSerial_Overlapped* request, uint32_t error) override
    {
        if (request && request->GetKind() == eeWrite)
            Note([&] { writeLengths.push_back(request->GetBufferLength()); });
        ISerial_ConnectionOwner::DeliverCompletion(transport, request, error);
    }
    void OnBreakReceived() override { Event("break"); }
    void ReportError(uint32_t location, uint32_t error) override
    {
        if (error != 0 && error != 997)
            Note([&] { errors.emplace_back(location, error); });
    }
    uint32_t GetTcpOptions() const override { return tcpOptions; }
    void RequestRestart(const char* reason) override { Event(std::string("restart:") + reason); }
    void RequestTerminate() override { Event("terminate"); }
    std::string GetDefaultPortSettings() const override { return defaultSettings; }
    void AdjustCommState(SSerialSettings& settings) override
    {
        if (adjust)
            adjust(settings);
    }

    /// Waits until `pred` holds (checked under the owner's lock) or `timeout` passes.
    bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 5000ms)
    {
        // Woken by the owner's events; re-checked every few milliseconds as well, since some
        // predicates read transport state that changes without an owner event.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock lock(m_lock);
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            m_changed.wait_for(lock, 2ms);
        }
        return true;
    }
    bool WaitForBytes(size_t count, std::chrono::milliseconds timeout = 5000ms)
    {
        return WaitFor([&] { return received.size() >= count; }, timeout);
    }
    bool WaitForEvent(const std::string& name, std::chrono::milliseconds timeout = 5000ms)
    {
        return WaitFor([&] { return CountLocked(name) > 0; }, timeout);
    }
    size_t Count(const std::string& name)
    {
        std::lock_guard lock(m_lock);
        return CountLocked(name);
    }
    std::vector<uint8_t> Received()
    {
        std::lock_guard lock(m_lock);
        return received;
    }
    std::vector<std::string> Events()
    {
        std::lock_guard lock(m_lock);
        return events;
    }
    void ClearReceived()
    {
        std::lock_guard lock(m_lock);
        received.clear();
    }

    // Guarded by the owner's lock (read them through the functions above or inside WaitFor).
    std::vector<uint8_t> received;
    std::vector<std::string> events;
    std::vector<std::pair<uint32_t, uint32_t>> errors;
    int sendsCompleted = 0;
    std::vector<size_t> writeLengths;  // of the write completions, in their order

    // Set before the transport opens.
    /// Received bytes also go to the events ("byte 7"), to see their order among breaks.
    bool bytesAsEvents = false;
    uint32_t tcpOptions = 0;
    std::string defaultSettings;
    std::function<void(SSerialSettings&)> adjust;

private:
    size_t CountLocked(const std::string& name) const
    {
        size_t n = 0;
        for (const std::string& e : events)
            n += e == name;
        return n;
    }
    template <class F>
    void Note(F&& change)
    {
        {
            std::lock_guard lock(m_lock);
            change();
        }
        m_changed.notify_all();
    }
    void Event(std::string name)
    {
        Note([&] { events.push_back(std::move(name)); });
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::weak_ptr<CSerial_Connection> m_transport;
};

/// Collects daily-log lines while installed.
class LogCollector : public IRequestSink
{
public:
    LogCollector() : m_previous(SetRequestSink(this)) {}
    ~LogCollector() override { SetRequestSink(m_previous); }

    void PostInformationLine(const std::string& line) override
    {
        std::lock_guard lock(m_lock);
        m_lines.push_back(line);
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard lock(m_lock);
        return m_lines;
    }
    /// Lines that contain `text`.
    size_t CountContaining(const std::string& text)
    {
        std::lock_guard lock(m_lock);
        size_t n = 0;
        for (const std::string& l : m_lines)
            n += l.find(text) != std::string::npos;
        return n;
    }
    void Clear()
    {
        std::lock_guard lock(m_lock);
        m_lines.clear();
    }

private:
    IRequestSink* m_previous;
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// A socat pty pair: two devices joined back to back.
class SocatPair
{
public:
    SocatPair()
    {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
        // Not the test's standard output: a socat left behind by a test program that died would
        // keep the test runner waiting for the end of that output.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        char arg0[] = "socat", arg1[] = "-d", arg2[] = "-d", arg3[] = "pty,raw,echo=0",
             arg4[] = "pty,raw,echo=0";
        char* argv[] = {arg0, arg1, arg2, arg3, arg4, nullptr};
        const int rc = posix_spawnp(&m_pid, "socat", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        if (rc != 0) {
            m_pid = -1;
            close(pipeFds[0]);
            return;
        }
        m_stderr = pipeFds[0];
        ReadDeviceNames();
    }
    ~SocatPair()
    {
        Stop();
        if (m_stderr >= 0)
            close(m_stderr);
    }
    void Stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    bool Ready() const { return m_devices.size() == 2; }
    /// socat is on the machine (scripts/install-deps.sh installs it).
    static bool IsInstalled()
    {
        return access("/usr/bin/socat", X_OK) == 0 || access("/bin/socat", X_OK) == 0 ||
               access("/usr/local/bin/socat", X_OK) == 0;
    }
    const std::string& Device(int i) const { return m_devices[i]; }

private:
    // socat -d -d writes "... N PTY is /dev/pts/N" for each end.
    void ReadDeviceNames()
    {
        static constexpr std::string_view kPty = "PTY is ";
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (m_devices.size() < 2 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_stderr, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buffer[512];
            const ssize_t n = read(m_stderr, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<size_t>(n));
            m_devices.clear();
            for (size_t at = text.find(kPty); at != std::string::npos; at = text.find(kPty, at + 1)) {
                const size_t start = at + kPty.size();
                const size_t end = text.find_first_of(" \r\n", start);
                if (end != std::string::npos)  // a name is complete once its line ends
                    m_devices.push_back(text.substr(start, end - start));
            }
        }
    }

    pid_t m_pid = -1;
    int m_stderr = -1;
    std::vector<std::string> m_devices;
};

/// A serial port whose reads come from the test: each Feed hands a block, PARMRK-marked as
/// the line gives it (FF 00 00 a break), to the read in flight through the port's own decode
/// and delivery. Open and writes use the real device.
class CCannedReadPort : public CSerial_ConnectionComm
{
public:
    using CSerial_ConnectionComm::CSerial_ConnectionComm;

    /// False when no read was pending within the time or the block does not fit.
    bool Feed(const std::vector<uint8_t>& raw, std::chrono::milliseconds timeout = 5000ms)
    {
        CSerial_Overlapped* request = nullptr;
        uint8_t* buffer = nullptr;
        {
            std::unique_lock hold(m_lock);
            if (!m_pendingChanged.wait_for(hold, timeout, [&] { return m_request != nullptr; }) || raw.size() > m_size)
                return false;
            request = std::exchange(m_request, nullptr);
            buffer = m_buffer;
        }
        std::promise<void> done;
        RunOnStrand([&] {
            std::copy(raw.begin(), raw.end(), buffer);
            CompleteRead(request, buffer, raw.size(), {});
            done.set_value();
        });
        done.get_future().wait();
        return true;
    }

protected:
    void StartAsyncRead(CSerial_Overlapped* request, uint8_t* buffer, size_t size) override
    {
        {
            std::lock_guard hold(m_lock);
            m_request = request;
            m_buffer = buffer;
            m_size = size;
        }
        m_pendingChanged.notify_all();
    }
    void ClosePlatformObject() override
    {
        CSerial_Overlapped* request = nullptr;
        {
            std::lock_guard hold(m_lock);
            request = std::exchange(m_request, nullptr);
        }
        if (request)
            CompleteRead(request, m_buffer, 0, asio::error::operation_aborted);
        CSerial_ConnectionComm::ClosePlatformObject();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_pendingChanged;
    CSerial_Overlapped* m_request = nullptr;
    uint8_t* m_buffer = nullptr;
    size_t m_size = 0;
};

// Reads from a descriptor until `count` bytes came or the time is up.
inline std::vector<uint8_t> ReadSome(int fd, size_t count, std::chrono::milliseconds timeout = 5000ms)
{
    std::vector<uint8_t> out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        uint8_t buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0)
            out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

/// A transport that keeps every write. Writes made while a bulk gate is open on the owning item
/// are kept as one write, as a real transport stages them.
class CaptureTransport : public CSerial_ConnectionDummy
{
public:
    using Bytes = std::vector<uint8_t>;

    CaptureTransport() : CSerial_ConnectionDummy("capture") {}
    /// A serial break, kept as an empty write.
    void SendBreak() override
    {
        std::lock_guard hold(m_Lock);
        FlushStaged();
        m_Writes.emplace_back();
    }
    bool Write(const uint8_t* data, size_t length) override
    {
        std::lock_guard hold(m_Lock);
        auto* item = dynamic_cast<CSerial_AdminItem*>(GetOwner());
        const bool staged = item && item->GetBulkDepth() > 0;
        if (!staged)
            FlushStaged();
        Bytes& into = staged ? m_Staged : m_Writes.emplace_back();
        into.insert(into.end(), data, data + length);
        return true;
    }
    bool WriteOwned(std::unique_ptr<uint8_t[]> block, size_t length) override { return Write(block.get(), length); }
    /// The writes since the last call.
    std::vector<Bytes> Take()
    {
        std::lock_guard hold(m_Lock);
        FlushStaged();
        std::vector<Bytes> taken;
        taken.swap(m_Writes);
        return taken;
    }
    /// The writes since the last call, joined.
    Bytes TakeJoined()
    {
        Bytes joined;
        for (const Bytes& write : Take())
            joined.insert(joined.end(), write.begin(), write.end());
        return joined;
    }

private:
    void FlushStaged()
    {
        if (!m_Staged.empty())
            m_Writes.push_back(std::move(m_Staged));
        m_Staged.clear();
    }

    std::mutex m_Lock;
    std::vector<Bytes> m_Writes;
    Bytes m_Staged;
};

}  // namespace transport_test
