#pragma once

// Test-only helper of the scenario tests with scripted devices: a device on a descriptor (the far
// end of a socat pty pair, or a socket) that answers what the program sends by a script.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace answering_device_test {

/// The scripted end of a pty, raw at `speed`.
inline int OpenController(const std::string& device, speed_t speed = B9600)
{
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fd;
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, speed);
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

/// A scripted device on a descriptor (a pty end or a socket): what arrives is kept in Heard()
/// and appended to the pending bytes, from which `answer` takes what it understands and returns
/// the reply to write.
class ScriptedDevice
{
public:
    using Answer = std::function<std::string(std::string& pending)>;
    ScriptedDevice(int fd, Answer answer) : m_Fd(fd), m_Answer(std::move(answer))
    {
        int type = 0;
        socklen_t length = sizeof type;
        m_bSocket = ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0;
    }

    /// Reads what came, writes the answers; true so that it can stand in a Pump condition.
    void Serve()
    {
        char buffer[512];
        for (ssize_t n; (n = m_bSocket ? ::recv(m_Fd, buffer, sizeof buffer, MSG_DONTWAIT)
                                       : ::read(m_Fd, buffer, sizeof buffer)) > 0;)
        {
            m_Heard.append(buffer, static_cast<size_t>(n));
            m_Pending.append(buffer, static_cast<size_t>(n));
        }
        Say(m_Answer(m_Pending));
    }
    void Say(const std::string& bytes)
    {
        if (!bytes.empty())
            EXPECT_EQ(::write(m_Fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    bool HasHeard(const std::string& bytes)
    {
        Serve();
        return m_Heard.find(bytes) != std::string::npos;
    }

private:
    int m_Fd;
    bool m_bSocket = false;
    Answer m_Answer;
    std::string m_Heard;
    std::string m_Pending;
};

}  // namespace answering_device_test
