// CSerial_XSwitch_GVG_Performer: a Grass Valley Performer router, protocol key
// "X-Switch-GVG-Performer". One driver layer.
//
//     messages: CR, four hexadecimal length characters (the bytes that follow), the body
//     "\r0003Q%02X"                        query of one target (target + 1)
//     "\r0008D%02X%02X%02XA\r0003Q%02X"    switch (level, source number, target + 1), then the
//                                          query of that target
//     "\r0008SP%02X%02X%02X"               from the router: level, source number, target
//     source number = source index + 1; 0 stands for source index 254 both ways
//
// The poll steps through the bound targets (at most 100), one query per second or per answer
// while a scan runs; the scan ends when the poll wraps. An answer ends the wait; a poll-timer
// expiry while an answer is awaited is a communication problem and starts a new scan.
//
// Threads: ReceiveByte (I/O thread) and OnTick ("Timer" thread) run under the item lock;
// SetCrosspoint comes from the "Requests" thread without it. All state is guarded by
// m_StateLock; reports are made after it is released.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/routers/xswitch.h"

class CSerial_XSwitch_GVG_Performer : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_GVG_Performer)

public:
    static constexpr uint32_t kPollMs = 1000;
    static constexpr int32_t kTargetLimit = 1024;
    static constexpr int32_t kPolledTargets = 100;
    static constexpr uint16_t kUnknown = 0xFFFF;
    static constexpr size_t kBufferSize = 4096;
    static constexpr int32_t kNoLength = 999;

    CSerial_XSwitch_GVG_Performer();
    ~CSerial_XSwitch_GVG_Performer() override;

    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    /// Refused for sources outside 0 to 255, targets outside 0 to 99 and levels above 3.
    bool SetCrosspoint(int target, int source, int layer) override;

    // ---- for tests ---------------------------------------------------------------------------
    bool IsScanning() const;

private:
    struct SReport
    {
        int target, source;
    };
    // With m_StateLock held.
    void WriteLocked(const std::string& message);
    void HandleMessageLocked(std::vector<SReport>& reports, bool& valid);
    void TraceBytes(const std::string& bytes, char colour);
    void ForgetLocked();
    /// The next poll: the bound target after the last one polled; the scan ends when it wraps.
    void PollLocked(const std::vector<int32_t>& bound);

    mutable std::mutex m_StateLock;
    uint32_t m_PollTimer = kPollMs;
    size_t m_PollIndex = 0;  // into the bound targets
    std::array<uint16_t, kTargetLimit> m_Cache;
    bool m_bScan = true;
    bool m_bAnswered = false;
    bool m_bRunning = false;
    bool m_bAwaiting = false;
    std::string m_Receive;  // empty outside a message
    int32_t m_ExpectedLength = kNoLength;
    std::vector<int32_t> m_Bound;  // bound targets at the last tick
};
