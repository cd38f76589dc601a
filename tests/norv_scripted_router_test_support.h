#pragma once

// Test-only: one core of a scripted Norv MNOPL router on a free loopback port or on the far end
// of a pty pair. It answers the log-on with its activity flags and the item list with its items
// (OID 1), echoes crosspoint sets as notifies, answers the parameter gets it was given a value
// for, sends frames on request and keeps every frame it received.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drivers/routers/norv_mnopl.h"
#include "studio_test_support.h"

namespace norv_scripted_router {

using Bytes = std::vector<uint8_t>;

/// Three targets and three sources.
inline const std::vector<uint32_t> kDefaultItems = {0x80000001, 0x80000002, 0x80000003,
                                                    0x00000011, 0x00000012, 0x00000013};

class ScriptedCore
{
public:
    explicit ScriptedCore(bool activeCore, std::vector<uint32_t> items = kDefaultItems)
        : m_bActiveCore(activeCore), m_Items(std::move(items))
    {
    }
    /// The core on a serial device (the far end of a pty pair) instead of a TCP port.
    ScriptedCore(bool activeCore, const std::string& device) : m_bActiveCore(activeCore), m_Items(kDefaultItems)
    {
        m_Device = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        m_Fd = m_Device;
    }
    ~ScriptedCore()
    {
        if (m_Device >= 0)
            ::close(m_Device);
    }
    ScriptedCore(const ScriptedCore&) = delete;
    ScriptedCore& operator=(const ScriptedCore&) = delete;
    uint16_t Port() const { return m_Server.Port(); }
    bool IsOpen() const { return m_Device >= 0 || m_Peer; }

    void Serve()
    {
        if (m_Fd < 0)
        {
            m_Peer = m_Server.Accept(std::chrono::milliseconds(1));
            if (!m_Peer)
                return;
            m_Fd = m_Peer->Fd();
            ::fcntl(m_Fd, F_SETFL, ::fcntl(m_Fd, F_GETFL) | O_NONBLOCK);
        }
        char buffer[4096];
        for (ssize_t n; (n = ::read(m_Fd, buffer, sizeof buffer)) > 0;)
            m_In.append(buffer, static_cast<size_t>(n));
        const std::string& in = m_In;
        while (in.size() - m_Used >= 8)
        {
            const auto* p = reinterpret_cast<const uint8_t*>(in.data() + m_Used);
            const size_t length = norv::ReadWord(p + 6);
            if (length < 8 || in.size() - m_Used < length)
                break;
            Handle(Bytes(p, p + length));
            m_Used += length;
        }
    }

    /// A get of the code for the item is answered (kind 6) with the value bytes.
    void Answer(uint16_t code, uint32_t address, Bytes value) { m_Answers[{code, address}] = std::move(value); }
    /// Sends a frame to the driver (once connected).
    void SendFrame(const Bytes& frame)
    {
        if (m_Fd >= 0)
            Send(frame);
    }

    /// Frames received of the code and kind.
    std::vector<Bytes> Received(uint16_t code, uint8_t kind) const
    {
        std::vector<Bytes> frames;
        for (const Bytes& frame : m_Frames)
            if (norv::ReadWord(frame.data()) == code && frame[5] == kind)
                frames.push_back(frame);
        return frames;
    }

private:
    void Send(const Bytes& frame)
    {
        size_t sent = 0;
        for (int spin = 0; sent < frame.size() && spin < 10000; ++spin)
        {
            const ssize_t n = ::write(m_Fd, frame.data() + sent, frame.size() - sent);
            if (n > 0)
                sent += static_cast<size_t>(n);
            else
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    void Handle(const Bytes& frame)
    {
        m_Frames.push_back(frame);
        const uint16_t code = norv::ReadWord(frame.data());
        if (code == norv::kCodeLogOn)
        {
            Bytes answer = norv::NewFrame(norv::kCodeLogOn, norv::eeNorvKind_Notify, 0, 0, 48);
            answer[45] = 0x21;
            answer[46] = 1;
            answer[47] = m_bActiveCore ? 1 : 0;
            Send(answer);
        }
        else if (code == norv::kCodeItemList && frame[5] == norv::eeNorvKind_Get)
        {
            Bytes answer = norv::NewFrame(norv::kCodeItemList, norv::eeNorvKind_Reply, 0, 1, m_Items.size() * 4);
            for (size_t i = 0; i < m_Items.size(); ++i)
                norv::PutLong(answer.data() + 8 + 4 * i, m_Items[i]);
            Send(answer);
        }
        else if (frame[5] == norv::eeNorvKind_Get && frame.size() == 12 &&
                 m_Answers.count({code, norv::ReadLong(frame.data() + 8)}))
        {
            const Bytes& value = m_Answers.at({code, norv::ReadLong(frame.data() + 8)});
            Bytes answer = norv::NewFrame(code, norv::eeNorvKind_Reply, 0, 0, 4 + value.size());
            std::copy(frame.begin() + 8, frame.begin() + 12, answer.begin() + 8);
            std::copy(value.begin(), value.end(), answer.begin() + 12);
            Send(answer);
        }
        else if (code == norv::kCodeCrosspoints && frame[5] == norv::eeNorvKind_Set)
        {
            Bytes notify = frame;
            notify[5] = norv::eeNorvKind_Notify;
            Send(notify);
        }
    }

    bool m_bActiveCore;
    std::vector<uint32_t> m_Items;
    studio_test::TcpServer m_Server;
    std::unique_ptr<studio_test::TcpPeer> m_Peer;
    int m_Device = -1;
    int m_Fd = -1;
    std::string m_In;
    size_t m_Used = 0;
    std::vector<Bytes> m_Frames;
    std::map<std::pair<uint16_t, uint32_t>, Bytes> m_Answers;
};

}  // namespace norv_scripted_router
