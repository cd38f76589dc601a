// CSerial_Gadget_RossRAP ("Ross-RAP"): a Ross audio console on its remote audio protocol. The
// console asks for the levels, mutes and balances it should show and reports its faders and
// switches; the driver answers from its tables, publishes every report in the own Ember+ tree,
// and sends what gadget clients set. Towards the console it is a mixer "NORV/TQZ".
//
// Frame, both ways: F1 n FF m[0..n-1] checksum (message + checksum sum to 0 mod 256). Message:
// type (16 bits), channel index (16 bits, 0-based), then a 16-bit position or a mute octet
// (1 = on), all big-endian:
//
//     identity query  F1 02 FF 00 07 F9  ->  F1 0A FF 80 07 "NORV/TQZ" checksum
//     level report    80 00 | 80 02  index position   (group 1 | 2)
//     mute report     80 01 | 80 03  index on
//     balance report  80 04          index position   (group 1)
//
// Published under the target: CONTEXT group { CONTEXT channel + 1 { PRIVATE 1 level | 2 mute |
// 3 balance { APPLICATION 3 } } }. Fader positions 0..1023 map to levels in 1/32 dB (-4096 ..
// 386) through a log law; balances -20..20. Groups: 1 "Faders", 2 "Master Faders", 3 "Auxes",
// 4 "Tracks", 5 "Channels", each with a count setting (at most 256).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gadgets/serial_gadget_driver.h"

class CSerial_Gadget_RossRAP : public CSerial_Gadget_SerialDriver
{
    MV_DECLARE_DYNCREATE(CSerial_Gadget_RossRAP)

public:
    static constexpr uint8_t kStart = 0xF1;
    static constexpr uint8_t kMarker = 0xFF;
    static constexpr size_t kGroupCount = 5;
    static constexpr size_t kMaxChannels = 256;
    static constexpr size_t kBufferSize = 512;
    static constexpr int32_t kMaxPosition = 1023;
    static constexpr int32_t kMinLevel = -4096;
    static constexpr int32_t kMaxLevel = 386;
    static constexpr int32_t kMaxBalance = 20;
    static constexpr uint32_t kFirstTimeoutMs = 1000;
    static constexpr char kIdentity[] = "NORV/TQZ";

    enum EMessageType : uint16_t
    {
        eeQueryLevel1 = 0x0000,
        eeQueryMute1 = 0x0001,
        eeQueryLevel2 = 0x0002,
        eeQueryMute2 = 0x0003,
        eeQueryBalance = 0x0004,
        eeQueryIdentity = 0x0007,
        eeQueryConfiguration = 0x0008,
        eeLevel1 = 0x8000,
        eeMute1 = 0x8001,
        eeLevel2 = 0x8002,
        eeMute2 = 0x8003,
        eeBalance = 0x8004,
        eeIdentity = 0x8007,
        eeConfiguration = 0x8008,
    };

    CSerial_Gadget_RossRAP();

    void LoadSettings() override;
    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    bool HandleRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response) override;

    /// The fader law: the level (1/32 dB) of a position, and the largest position at or below a
    /// level; both clamp their argument.
    static int32_t PositionToLevel(int32_t position);
    static int32_t LevelToPosition(int32_t level);
    /// The frame of a message (start, length, marker and checksum added).
    static std::vector<uint8_t> BuildFrame(const std::vector<uint8_t>& message);

    /// Channels of group 1..5.
    uint16_t GetCount(size_t group) const { return group >= 1 && group <= kGroupCount ? m_Counts[group - 1] : 0; }
    /// The stored fader position of a group 1 or 2 channel (what a level query answers).
    uint16_t GetLevelPosition(size_t group, size_t channel) const { return m_Levels[group - 1][channel]; }
    uint16_t GetBalancePosition(size_t channel) const { return m_Balances[channel]; }

private:
    void ProcessFrame();
    void Send(const std::vector<uint8_t>& message);
    void SendPosition(uint16_t type, size_t channel, uint16_t position);
    void SendMute(uint16_t type, size_t channel, bool muted);
    void PublishChannel(size_t group, size_t channel, uint32_t parameter, int32_t value);
    void AnswerGroup(size_t group, const CEmber_Node& request, CEmber_Container& answer);
    void AnswerChannel(size_t group, uint32_t node, const CEmber_Node& request, CEmber_Container& answer);
    /// The frame's octets for the trace: " - " before the marker and the index, ",..." after 42.
    std::string TraceOctets(const uint8_t* octets, size_t count) const;

    std::array<uint16_t, kGroupCount> m_Counts{64, 4, 10, 0, 20};
    std::array<std::array<uint16_t, kMaxChannels>, kGroupCount> m_Levels{};
    std::array<std::array<uint16_t, kMaxChannels>, kGroupCount> m_Mutes{};
    std::array<uint16_t, kMaxChannels> m_Balances{};
    std::array<uint8_t, kBufferSize> m_Buffer{};
    size_t m_Position = 0;
    size_t m_FrameSize = 0;
    uint32_t m_Sum = 0;
};
