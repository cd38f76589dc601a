#pragma once

// Test-only: the far end of an S-Bus ROT16 line on a pty (a switcher or another bus master):
// writes frames and a master's S-Bus messages, reads the frames the program sends and keeps
// their S-Bus messages. Included only by test files.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "comm/transport_test_support.h"
#include "drivers/routers/sony_sbus.h"

namespace sbus_scripted {

using Bytes = std::vector<uint8_t>;
using EType = CSerial_XSwitch_Sony_sBus::EType;

class ScriptedPeer
{
public:
    explicit ScriptedPeer(const std::string& device)
        : m_Fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~ScriptedPeer()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    bool IsOpen() const { return m_Fd >= 0; }
    void Send(EType type, const Bytes& payload = {})
    {
        const Bytes frame = CSerial_XSwitch_Sony_sBus::EncodeFrame(type, payload);
        ASSERT_EQ(::write(m_Fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    }
    /// A master's message of the code from station 5 to station 1.
    void Master(uint8_t code, const Bytes& data)
    {
        Bytes payload{0x01, static_cast<uint8_t>(0x80 | code), 0x05};
        payload.insert(payload.end(), data.begin(), data.end());
        Send(EType::Message, payload);
    }
    /// A master's code 4 write at `start` of the lower bank.
    void WriteImage(uint16_t start, const Bytes& bytes)
    {
        Bytes data{static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start)};
        data.insert(data.end(), bytes.begin(), bytes.end());
        Master(4, data);
    }
    /// Reads what arrived; the S-Bus messages (type 0 payloads) are kept.
    void Read()
    {
        for (const uint8_t byte : transport_test::ReadSome(m_Fd, 4096, std::chrono::milliseconds(5)))
            if (m_Reader.Push(byte) == SbusFrameReader::EEvent::Frame)
            {
                const auto frame = m_Reader.Frame();
                ++m_Frames;
                if (frame[4] == static_cast<uint8_t>(EType::Message))
                    m_Messages.emplace_back(frame.begin() + SbusFrameReader::kHeaderLength, frame.end());
            }
    }
    bool HasMessage(const Bytes& message) const
    {
        return std::find(m_Messages.begin(), m_Messages.end(), message) != m_Messages.end();
    }
    size_t FrameCount() const { return m_Frames; }

private:
    int m_Fd;
    SbusFrameReader m_Reader;
    std::vector<Bytes> m_Messages;
    size_t m_Frames = 0;
};

}  // namespace sbus_scripted
