// CSerial_XSwitch_Studer_ARMI and CSerial_XSwitch_Studer_FramedARMI: a Studer router or mixer
// over ARMI messages, protocol keys "X-Switch-Studer-ARMI" (bare messages) and
// "X-Switch-Studer-FramedARMI" (framed). One layer; targets and sources 0..4095 on the wire are
// the layer's indices, source 4095 is no source.
//
//     message (5 bytes):  command, target high, target low, source high, source low
//         0x90 connect, 0x91 disconnect (source FF FF), 0xA0 interrogate (source FF FF)
//         every received one is the target's current source
//     frame:  STX (02), the message and a checksum making the six bytes sum to 0, ETX (03);
//         02 03 10 inside are sent as DLE (10) and the byte XOR 0x20; received, DLE escapes any
//         byte, and plain 05 06 15 16 1B are ignored
//
// Interrogation: a sweep asks for every target the layer has, one as soon as the previous
// answer came; afterwards one target each 2000 ms. An unanswered interrogation sends the sweep
// back to target 0; one of target 0 reports lost communication and forgets every source.
//
//     sweeping --wrap to 0 answered--> idle --poll timer (2000)--> one interrogation --> idle
//         ^                                                        | no answer: back to 0
//         +---- target 0 unanswered: lost, sources forgotten <-----+
//
// Threads: ReceiveByte (I/O thread) and OnTick ("Timer" thread) run under the item lock and own
// the parser and the sweep; SetCrosspoint ("Requests" thread) shares only the known sources and
// the awaited-answer flag with them, under m_StateLock.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "drivers/routers/xswitch.h"

class CSerial_XSwitch_Studer_ARMI : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Studer_ARMI)

public:
    enum class ECommand : uint8_t
    {
        Connect = 0x90,
        Disconnect = 0x91,
        Interrogate = 0xA0,
    };
    using Message = std::array<uint8_t, 5>;
    static constexpr int32_t kWireLimit = 4096;
    static constexpr int32_t kNoSource = 4095;
    static constexpr uint16_t kUnknown = 0xFFFF;
    static constexpr uint32_t kFirstPollMs = 1000;
    static constexpr uint32_t kPollMs = 2000;
    static constexpr uint32_t kMinPollAfterAnswerMs = 1000;
    static constexpr uint32_t kReceiveMs = 100;
    static constexpr size_t kBufferSize = 4096;

    CSerial_XSwitch_Studer_ARMI();
    ~CSerial_XSwitch_Studer_ARMI() override;

    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    /// Targets and sources 0..4095 (4095: disconnect): sent at once, true.
    bool SetCrosspoint(int target, int source, int layer) override;

    /// The bytes written for a message (the bare message here, the frame in the framed driver).
    virtual std::vector<uint8_t> Encode(const Message& message) const;

    // ---- for tests ---------------------------------------------------------------------------
    int32_t GetPollIndex() const { return m_PollIndex; }
    bool IsSweeping() const { return m_bSweep; }

protected:
    /// A received message (its first five bytes; the framed driver's checksum follows).
    void ProcessArmiMessage(const uint8_t* bytes, size_t length);

    std::array<uint8_t, kBufferSize> m_Buffer{};
    size_t m_Position = 0;  // 0: outside a message
    uint32_t m_ReceiveTimer = 0;

private:
    void SendArmiMessage(const Message& message);
    void TraceBytes(const uint8_t* bytes, size_t length, char colour);
    void ForgetSourcesLocked() { m_Known.fill(kUnknown); }
    /// The next target of the sweep from the poll index on (wrapping ends the sweep).
    void FindNextTarget();

    mutable std::mutex m_StateLock;  // m_Known, m_bAwaiting
    std::array<uint16_t, kWireLimit> m_Known;
    bool m_bAwaiting = false;
    uint32_t m_PollTimer = kFirstPollMs;
    int32_t m_PollIndex = 0;
    bool m_bSweep = true;
    bool m_bRunning = false;
};

class CSerial_XSwitch_Studer_FramedARMI : public CSerial_XSwitch_Studer_ARMI
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Studer_FramedARMI)

public:
    enum class EFraming : uint8_t
    {
        Stx = 0x02,
        Etx = 0x03,
        Dle = 0x10,
    };

    void ReceiveByte(uint8_t byte) override;
    std::vector<uint8_t> Encode(const Message& message) const override { return Frame(message); }
    /// The frame of a message.
    static std::vector<uint8_t> Frame(const Message& message);

private:
    uint8_t m_Sum = 0;
    bool m_bEscape = false;
};
