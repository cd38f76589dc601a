// CSerial_XSwitch_Kramer_VS1604: a small Kramer video/audio switcher, protocol key
// "X-Switch-Kramer-VS1604". Two layers: driver layer 0 is the switcher's first crosspoint kind
// (0x01, 0x05; answers 'A', 'E'), layer 1 the second (0x02, 0x06; 'B', 'F').
//
//     every message is 4 bytes: byte 1 with bit 7 clear is the instruction (answered with
//     instruction + 0x40), bytes 2 to 4 have bit 7 set and carry 7-bit values
//     0x3E 0x82 0x82|0x81 0x81   count query (layer 0 / layer 1 outputs)
//     0x08 0x80 0x81 0x81        mode message, before a switch until acknowledged ('H')
//     0x01|0x02 src dst 0x81     switch; 0x05|0x06 0x80 out 0x81 status request
//
// One message in flight: after a write the next waits for a frame. The counts are asked for
// (alternating, every 2000 ms) until both are known, then every output is polled; afterwards each
// answer-timer expiry polls the next output. An expiry while an answer is awaited forgets counts
// and caches and reports lost communication; any frame reports it valid.
//
// Threads: ReceiveByte (I/O thread) and OnTick ("Timer" thread) run under the item lock;
// SetCrosspoint comes from the "Requests" thread without it. All state below is guarded by
// m_StateLock; reports are made after it is released.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "drivers/routers/xswitch.h"

class CSerial_XSwitch_Kramer_VS1604 : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Kramer_VS1604)

public:
    using Message = std::array<uint8_t, 4>;
    static constexpr uint32_t kFirstAnswerMs = 1000;
    static constexpr uint32_t kAnswerAfterFrameMs = 5000;
    static constexpr uint32_t kAnswerAfterExpiryMs = 2000;
    static constexpr uint32_t kAnswerAfterSwitchMs = 200;
    static constexpr uint32_t kGapAfterWriteMs = 50;
    static constexpr uint32_t kGapAfterFrameMs = 20;

    CSerial_XSwitch_Kramer_VS1604();
    ~CSerial_XSwitch_Kramer_VS1604() override;

    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    /// Refused on layers other than 0 and 1 and for targets outside 1 to 4.
    bool SetCrosspoint(int target, int source, int layer) override;
    /// Running flag; when the item became running every output is polled and reported again.
    bool CheckRunning();

    // ---- for tests ---------------------------------------------------------------------------
    int32_t GetCount(int layer) const;
    bool IsModeAcknowledged() const;

private:
    struct SReport
    {
        int target, source, layer;
    };
    // With m_StateLock held.
    void SendLocked(const Message& message);
    void WriteLocked(const Message& message);
    void HandleFrameLocked(std::vector<SReport>& reports, bool& valid);
    void RecordLocked(std::vector<SReport>& reports, int layer, int target, int source);
    void TraceBytes(const char* direction, const uint8_t* bytes);
    bool CheckRunningLocked(bool running);
    /// One tick's steps; `lost` is set when an awaited answer timed out.
    bool TickLocked(uint32_t elapsedMs, bool running, bool& lost);

    mutable std::mutex m_StateLock;
    uint32_t m_SendGap = 100;
    bool m_bModeAcknowledged = false;
    bool m_bCountToggle = false;
    std::array<int32_t, 2> m_Counts{0, 0};
    int32_t m_PollIndex = 0;
    uint32_t m_AnswerTimer = kFirstAnswerMs;
    std::array<std::vector<int32_t>, 2> m_Caches;
    bool m_bRefresh = false;
    bool m_bRunning = false;
    bool m_bCountsKnown = false;
    bool m_bClearToSend = false;
    bool m_bAwaiting = false;  // a written message waits for its answer
    int32_t m_ReceivePosition = 0;
    Message m_Receive{};
};
