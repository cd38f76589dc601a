#pragma once

// Test-only helper of the scenario tests with a serial device scripted on the far end of a socat
// pty pair: it writes octets and waits for octets or texts the program sends.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "comm/transport_test_support.h"
#include "core/test_support.h"
#include "studio_test_support.h"

namespace scripted_device_test {

class CScriptedDevice
{
public:
    explicit CScriptedDevice(const std::string& device)
        : m_Fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~CScriptedDevice()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    CScriptedDevice(const CScriptedDevice&) = delete;
    CScriptedDevice& operator=(const CScriptedDevice&) = delete;

    bool IsOpen() const { return m_Fd >= 0; }
    int Fd() const { return m_Fd; }
    void Send(const std::string& hex)
    {
        const std::string octets = test_support::Bytes(hex);
        ASSERT_EQ(::write(m_Fd, octets.data(), octets.size()), static_cast<ssize_t>(octets.size()));
    }
    /// Waits until the octets (hex) have arrived; what came before them and they are consumed.
    bool Expect(const std::string& hex) { return ExpectText(test_support::Bytes(hex)); }
    /// Waits until the text has arrived; what came before it and it are consumed.
    bool ExpectText(const std::string& wanted)
    {
        const bool seen = studio_test::WaitFor([&] {
            const std::vector<uint8_t> more = transport_test::ReadSome(m_Fd, 64, std::chrono::milliseconds(20));
            m_Received += std::string(more.begin(), more.end());
            return m_Received.find(wanted) != std::string::npos;
        });
        if (!seen)
        {
            ADD_FAILURE() << "the device did not receive " << test_support::Hex(wanted) << "; it has "
                          << test_support::Hex(m_Received);
            return false;
        }
        m_Received.erase(0, m_Received.find(wanted) + wanted.size());
        return true;
    }

    /// What arrived within `wait` besides what Expect consumed, in hex.
    std::string Unexpected(std::chrono::milliseconds wait)
    {
        const std::vector<uint8_t> more = transport_test::ReadSome(m_Fd, 64, wait);
        m_Received += std::string(more.begin(), more.end());
        return test_support::Hex(m_Received);
    }

private:
    int m_Fd = -1;
    std::string m_Received;
};

}  // namespace scripted_device_test
