// CSerial_XSwitch_Studer_TDM56: a Studer TDM-56 router over its serial text protocol, protocol
// key "X-Switch-Studer-TDM56". One layer; the router's 56 targets are interrogated one by one,
// targets 0..63 can be switched from sources 0..63.
//
//     "\rcnx? %X\n"      interrogate a target (upper-case hex, no leading zeros)
//     "\rcnx %X,%X\n"    connect target, source
//     "\rdcnx %X\n"      disconnect target (a source above 63)
//     "<== t,s"          from the router: target t shows router source s (0 is source 63, else
//                        s modulo 64)
//     "ACK" / "ERROR"    the command was carried out / refused; the exchange ends at the next CR
//
// One exchange at a time: every sent text opens one, an ACK or ERROR line and then a CR end it,
// and 2000 ms without a line time it out. A time-out at target 0 resets: communication lost,
// every source forgotten, a new sweep. While the router has not answered, interrogations go out
// directly; once lines come, interrogations and takes wait in the item's transmit queue. A
// received character holds the driver back for 200 ms, a take for 500 ms, the start for 5000.
//
// Threads: ReceiveByte (I/O thread) and OnTick ("Timer" thread) run under the item lock and own
// the parser and the exchange; SetCrosspoint ("Requests" thread) reaches them only through the
// transmit queue, and shares the known sources and the communication flag under m_StateLock.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "drivers/routers/xswitch.h"

class CSerial_XSwitch_Studer_TDM56 : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Studer_TDM56)

public:
    static constexpr int32_t kPolledTargets = 56;
    static constexpr int32_t kSwitchableTargets = 64;
    static constexpr int32_t kSourceLimit = 64;
    static constexpr int32_t kKnownTargets = 128;
    static constexpr int32_t kUnknown = static_cast<int32_t>(0xFEFEFEFEu);
    static constexpr int32_t kNoCommand = 9999;
    static constexpr uint32_t kStartHoldOffMs = 5000;
    static constexpr uint32_t kCharacterHoldOffMs = 200;
    static constexpr uint32_t kCommandHoldOffMs = 500;
    static constexpr uint32_t kFirstReplyMs = 1000;
    static constexpr uint32_t kReplyMs = 2000;
    static constexpr size_t kLineLimit = 4096;

    CSerial_XSwitch_Studer_TDM56();
    ~CSerial_XSwitch_Studer_TDM56() override;

    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    /// Targets 0..63 while the router answers: the connect (sources 0..63) or disconnect (above
    /// 63) is queued, true.
    bool SetCrosspoint(int target, int source, int layer) override;

    // ---- for tests ---------------------------------------------------------------------------
    int32_t GetPollIndex() const { return m_PollIndex; }
    bool IsSweeping() const { return m_bSweep; }
    bool IsCommunicationValid() const;

private:
    void SendTdmCommand(const std::string& text);
    void ProcessTdmLine(std::string_view line);
    void QueueText(const std::string& text);
    /// Stores the source; reports it (unless -1) when it changed.
    void UpdateKnown(int32_t target, int32_t source);
    void TraceQuoted(const char* direction, std::string_view text, char colour);

    mutable std::mutex m_StateLock;  // m_Known, m_bCommValid
    std::array<int32_t, kKnownTargets> m_Known;
    bool m_bCommValid = false;

    uint32_t m_HoldOff = kStartHoldOffMs;
    uint32_t m_ReplyTimer = kFirstReplyMs;
    int32_t m_PollIndex = 0;
    int32_t m_CommandedTarget = -1;
    int32_t m_CommandedSource = kNoCommand;
    bool m_bSweep = true;
    bool m_bRunning = false;
    bool m_bAwaiting = false;
    bool m_bAnswered = false;
    std::string m_Line;
};
