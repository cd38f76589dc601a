// CSerial_Gadget_FomControlBox ("FOM-ControlBox"): the microphone levels of a FOM ControlBox
// (up to 64 units) polled over a serial line, published in the own Ember+ tree, and set by
// gadget clients.
//
// Frames, both ways: DLE STX, data, length n, checksum, DLE ETX; data + n + checksum sum to
// 0 mod 256, and a 0x10 among data, length and checksum is sent twice. DLE ACK / DLE NAK answer.
//
//     poll   60 FA 1E u            level (poll answer)  60 FA 1F u lo hi
//     set    60 FA 20 u lo hi      level (set answer)   60 FA 21 u lo hi
//
//     set of unit 2 to -4096:  10 02 60 FA 20 02 00 F0 06 8E 10 03
//
// Levels are signed 1/32 dB from -4096 (-128 dB) to 480 (+15 dB). Every 2 s the next enabled unit
// is polled (1, 2, 3, 0, ... of the four enabled at creation); 10 s without a valid frame reports
// the link lost. Published: CONTEXT (u + 1) { PRIVATE 1 { APPLICATION 3 level } } under the target.
// Client sets (CONTEXT (u + 1) { PRIVATE 1 { APPLICATION 3 } }) are clamped to the published range
// and sent; the box's answer is published from there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gadgets/serial_gadget_driver.h"

class CSerial_Gadget_FomControlBox : public CSerial_Gadget_SerialDriver
{
    MV_DECLARE_DYNCREATE(CSerial_Gadget_FomControlBox)

public:
    static constexpr uint8_t kDle = 0x10;
    static constexpr uint8_t kStx = 0x02;
    static constexpr uint8_t kEtx = 0x03;
    static constexpr uint8_t kAck = 0x06;
    static constexpr uint8_t kNak = 0x15;
    static constexpr uint8_t kCommandPoll = 0x1E;
    static constexpr uint8_t kCommandPollAnswer = 0x1F;
    static constexpr uint8_t kCommandSet = 0x20;
    static constexpr uint8_t kCommandSetAnswer = 0x21;
    static constexpr size_t kUnitCount = 64;
    static constexpr size_t kBufferSize = 4096;
    static constexpr uint32_t kPollIntervalMs = 2000;
    static constexpr int32_t kMinimumLevel = -4096;
    static constexpr int32_t kMaximumLevel = 480;

    CSerial_Gadget_FomControlBox();

    void LoadSettings() override;
    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    bool HandleRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response) override;

    /// The frame of `data` (length and checksum added, 0x10 doubled).
    static std::vector<uint8_t> BuildFrame(const std::vector<uint8_t>& data);
    bool IsUnitEnabled(size_t unit) const { return unit < kUnitCount && m_Units[unit]; }
    size_t GetLastPolledUnit() const { return m_LastPolled; }

private:
    void ProcessFrame(const uint8_t* data, size_t count);
    void SendCommand(const std::vector<uint8_t>& data);
    void SendControl(uint8_t code);
    void Collect(uint8_t byte);
    void PollNextUnit();

    std::array<bool, kUnitCount> m_Units{};
    uint32_t m_PollCountdown = kPollIntervalMs;
    size_t m_LastPolled = 0;
    bool m_bDle = false;
    size_t m_Count = 0;
    std::array<uint8_t, kBufferSize> m_Buffer{};
};
