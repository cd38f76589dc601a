#pragma once
// Test-only: a scripted StageTec Nexus Matrix5 router in packet mode on a free loopback UDP port.
// Once the driver's first datagram arrives it announces matrix 3; the first datagram with blocks
// is lost (so the driver must carry them again on the router's next datagram); it answers a
// crosspoint request with its crosspoint list and confirms every crosspoint list it is sent,
// each time repeating its previous block beside the new ones; a keep-alive every 50th call. Included only by test files.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <map>
#include <vector>

#include "drivers/routers/stagetec_matrix5.h"
#include "studio_test_support.h"

namespace matrix5_test {

class ScriptedMatrix5Router
{
public:
    using Bytes = std::vector<uint8_t>;
    using Driver = CSerial_XSwitch_StageTec_Matrix5;
    static constexpr uint8_t kMatrix = 3;

    /// `crosspoints`: (target, source) pairs it lists when asked.
    explicit ScriptedMatrix5Router(std::vector<std::pair<uint16_t, uint16_t>> crosspoints)
        : m_Crosspoints(std::move(crosspoints))
    {
    }
    ScriptedMatrix5Router(const ScriptedMatrix5Router&) = delete;
    ScriptedMatrix5Router& operator=(const ScriptedMatrix5Router&) = delete;

    uint16_t Port() const { return m_Socket.Port(); }
    /// Reads the datagrams that came and answers them; every 50th call, a keep-alive.
    void Serve()
    {
        uint8_t buffer[2048];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        for (ssize_t n; (n = ::recvfrom(m_Socket.Fd(), buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length)) > 0;
             length = sizeof from)
        {
            m_Driver = from;
            m_bHeard = true;
            Take(Bytes(buffer, buffer + n));
        }
        if (!m_bHeard)
            return;
        if (!std::exchange(m_bAnnounced, true))
            Send({{0x00, 0x04, 0x00, kMatrix}}, false);
        else if (++m_Calls % 50 == 0)
            Send({}, false);
    }
    /// Blocks of the driver carried again after their datagram was lost.
    int Retransmits() const { return m_Retransmits; }
    /// Crosspoint lists of the driver received, each entry (target, source).
    const std::vector<std::pair<uint16_t, uint16_t>>& Taken() const { return m_Taken; }

private:
    void Take(const Bytes& datagram)
    {
        std::vector<Driver::RxMessage> blocks;
        EXPECT_TRUE(Driver::DecodeBlocks(datagram, blocks));
        if (blocks.empty())
            return;
        // The first datagram with blocks is lost: they must come again.
        if (!std::exchange(m_bLost, true))
        {
            for (const Driver::RxMessage& block : blocks)
                m_LostBlocks.push_back(block.sequence);
            return;
        }
        std::vector<Bytes> answers;
        for (const Driver::RxMessage& block : blocks)
        {
            if (!m_Seen.emplace(block.sequence, Bytes(block.payload.begin(), block.payload.end())).second)
                continue;  // a repeat of a block taken already
            if (std::find(m_LostBlocks.begin(), m_LostBlocks.end(), block.sequence) != m_LostBlocks.end())
                ++m_Retransmits;
            m_LastSeen = block.sequence;
            const uint16_t kind = Get16(block.payload, 0);
            if (kind == static_cast<uint16_t>(Driver::EKind::AskCrosspoints))
                answers.push_back(List(m_Crosspoints));
            if (kind == static_cast<uint16_t>(Driver::EKind::Crosspoints))
            {
                std::vector<std::pair<uint16_t, uint16_t>> entries;
                for (size_t at = 4; at + 4 <= block.payload.size(); at += 4)
                    entries.emplace_back(Get16(block.payload, at + 2), Get16(block.payload, at));
                m_Taken.insert(m_Taken.end(), entries.begin(), entries.end());
                answers.push_back(List(entries));
            }
        }
        Send(answers, true);
    }
    static uint16_t Get16(std::span<const uint8_t> bytes, size_t at)
    {
        return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
    }
    static Bytes List(const std::vector<std::pair<uint16_t, uint16_t>>& entries)
    {
        Bytes payload{0x00, 0x28, kMatrix, 0x00};
        for (const auto& [target, source] : entries)
            payload.insert(payload.end(), {static_cast<uint8_t>(source >> 8), static_cast<uint8_t>(source),
                                           static_cast<uint8_t>(target >> 8), static_cast<uint8_t>(target)});
        return payload;
    }
    /// New blocks after a repeat of the previous one; with `ack`, the last block heard.
    void Send(const std::vector<Bytes>& payloads, bool ack)
    {
        std::vector<Bytes> blocks;
        const bool repeat = m_Next > kFirstBlock && !payloads.empty();
        if (repeat)
            blocks.push_back(m_Previous);
        blocks.insert(blocks.end(), payloads.begin(), payloads.end());
        const uint16_t first = static_cast<uint16_t>(m_Next - (repeat ? 1 : 0));
        Bytes datagram = Driver::EncodeHeader(static_cast<uint8_t>((ack ? Driver::eeFlag_Ack : 0) |
                                                                   (blocks.empty() ? 0 : Driver::eeFlag_Blocks)),
                                              ack ? m_LastSeen : 0, first, static_cast<uint8_t>(blocks.size()));
        for (const Bytes& payload : blocks)
        {
            const Bytes block = Driver::EncodeBlock(payload);
            datagram.insert(datagram.end(), block.begin(), block.end());
        }
        m_Next = static_cast<uint16_t>(m_Next + payloads.size());
        if (!payloads.empty())
            m_Previous = payloads.back();
        ::sendto(m_Socket.Fd(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&m_Driver), sizeof m_Driver);
    }

    static constexpr uint16_t kFirstBlock = 100;
    studio_test::UdpSocket m_Socket;
    std::vector<std::pair<uint16_t, uint16_t>> m_Crosspoints;
    sockaddr_in m_Driver{};
    bool m_bHeard = false;
    bool m_bAnnounced = false;
    bool m_bLost = false;
    std::vector<uint16_t> m_LostBlocks;
    int m_Calls = 0;
    std::map<uint16_t, Bytes> m_Seen;
    uint16_t m_LastSeen = 0;
    uint16_t m_Next = kFirstBlock;
    Bytes m_Previous;
    int m_Retransmits = 0;
    std::vector<std::pair<uint16_t, uint16_t>> m_Taken;
};

}  // namespace matrix5_test
