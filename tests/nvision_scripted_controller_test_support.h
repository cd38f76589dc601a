#pragma once

// Test-only: an nVision router controller on a free loopback port, scripted. An active
// controller answers level information (one level of 24 destinations and sources), reads from
// its crosspoint table, takes (applied, all entries successful), change requests (the
// destinations SetSource changed since the last request) and
// the system state; a controller that is not active answers reads, takes and change requests
// with error 20 ("Not Active"). Included only by test files.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/routers/nvision_wire.h"
#include "studio_test_support.h"

namespace nvision_scripted {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint32_t>;

class ScriptedController
{
public:
    static constexpr uint32_t kSize = 24;

    explicit ScriptedController(bool active) : m_bActive(active), m_Sources(kSize, 0) {}
    uint16_t Port() const { return m_Server.Port(); }

    void Serve()
    {
        if (!m_Peer)
        {
            m_Peer = m_Server.Accept(std::chrono::milliseconds(1));
            if (!m_Peer)
                return;
            ::fcntl(m_Peer->Fd(), F_SETFL, ::fcntl(m_Peer->Fd(), F_GETFL) | O_NONBLOCK);
        }
        uint8_t buffer[4096];
        for (ssize_t n; (n = ::read(m_Peer->Fd(), buffer, sizeof buffer)) > 0;)
            m_In.insert(m_In.end(), buffer, buffer + n);
        while (m_In.size() >= 16)
        {
            const uint32_t length = nvision_wire::Word(m_In, 8);
            if (length < 16 || m_In.size() < length)
                break;
            Handle(Bytes(m_In.begin(), m_In.begin() + length));
            m_In.erase(m_In.begin(), m_In.begin() + length);
        }
    }
    /// A change on the router's own panel: read by the next poll, or given by the next change
    /// request.
    void SetSource(uint32_t destination, uint32_t source)
    {
        m_Sources.at(destination) = source;
        m_Changed.push_back(destination);
    }
    /// The payloads of the takes received.
    const std::vector<Words>& Takes() const { return m_Takes; }

private:
    void Send(uint32_t opcode, const Words& payload)
    {
        Bytes out;
        for (const uint32_t word : Words{12, ++m_Sequence, static_cast<uint32_t>(16 + 4 * payload.size()), opcode})
            nvision_wire::PutWord(out, word);
        for (const uint32_t word : payload)
            nvision_wire::PutWord(out, word);
        size_t sent = 0;
        for (int spin = 0; sent < out.size() && spin < 10000; ++spin)
        {
            const ssize_t n = ::write(m_Peer->Fd(), out.data() + sent, out.size() - sent);
            if (n > 0)
                sent += static_cast<size_t>(n);
            else
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    void Handle(const Bytes& message)
    {
        const uint32_t sequence = nvision_wire::Word(message, 4);
        const uint32_t opcode = nvision_wire::Word(message, 12);
        Words payload;
        for (size_t at = 16; at + 4 <= message.size(); at += 4)
            payload.push_back(nvision_wire::Word(message, at));
        if (opcode == 0x59)
            Send(0x80000059, {0, 1, 0, 1, 0, kSize - 1, 0, 0, kSize - 1, 0});
        else if (opcode == 0x5000)
            Send(0x80005000, Words(11, m_bActive ? 1 : 0));
        else if (opcode == 0x5E || opcode == 0x50 || opcode == 0x53)
        {
            if (opcode == 0x50)
                m_Takes.push_back(payload);
            if (!m_bActive)
                Send(0x80000000, {sequence, 20});
            else if (opcode == 0x53)
            {
                Words reply = {sequence, 1, 0, static_cast<uint32_t>(m_Changed.size()), 0};
                for (const uint32_t destination : m_Changed)
                    for (const uint32_t word : {0u, destination, m_Sources[destination]})
                        reply.push_back(word);
                m_Changed.clear();
                Send(0x80000053, reply);
            }
            else if (opcode == 0x50)
            {
                Words reply = {sequence, payload[0]};
                for (uint32_t k = 0; k < payload[0]; ++k)
                {
                    const uint32_t destination = payload[4 + 4 * k];
                    if (destination < kSize)
                        m_Sources[destination] = payload[3 + 4 * k];
                    reply.push_back(destination < kSize ? 0 : 4);
                }
                Send(0x80000050, reply);
            }
            else
            {
                const uint32_t first = payload[1];
                const uint32_t count = std::min(payload[2], first < kSize ? kSize - first : 0);
                Words reply = {sequence, payload[0], first, count};
                for (uint32_t k = 0; k < count; ++k)
                {
                    reply.push_back(0);
                    reply.push_back(m_Sources[first + k]);
                }
                Send(0x8000005E, reply);
            }
        }
    }

    bool m_bActive;
    Words m_Sources;
    std::vector<Words> m_Takes;
    Words m_Changed;
    uint32_t m_Sequence = 0;
    Bytes m_In;
    studio_test::TcpServer m_Server;
    std::unique_ptr<studio_test::TcpPeer> m_Peer;
};

}  // namespace nvision_scripted
