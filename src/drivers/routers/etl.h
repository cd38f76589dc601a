// CSerial_XSwitch_ETL: a single-level ETL router, protocol key "X-Switch-ETL".
//
//     frame: "{" text "}" check, check = (sum of (byte - 32) from "{" to "}") mod 95 + 32
//     "B^?"                    status request, every 2000 ms (5000 after a status answer)
//     "B^S,%03d,%03d"          switch (target + 1, source + 1)
//     "xxSTATUS:n,n,n..."      from the router: the source number (from 1; 0 = none) of every
//                              target, target 1 first
//
// Communication is valid on every checked frame and a problem when a status request went
// unanswered. The cache is emptied whenever a command went unanswered until the next poll, so
// that every target is reported again once the router answers.
//
// Threads: ReceiveByte (I/O thread) and OnTick ("Timer" thread) run under the item lock;
// SetCrosspoint comes from the "Requests" thread without it. The cache, the poll timer and the
// answered flag are guarded by m_StateLock; reports are made after it is released.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/routers/xswitch.h"

class CSerial_XSwitch_ETL : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_ETL)

public:
    static constexpr uint32_t kFirstPollMs = 1000;
    static constexpr uint32_t kPollMs = 2000;
    static constexpr uint32_t kAfterStatusMs = 5000;
    static constexpr uint32_t kAfterSwitchMs = 200;
    static constexpr size_t kFrameLimit = 1018;
    /// The widest number the three-digit fields carry.
    static constexpr int kWireLimit = 999;

    /// "{" text "}" and the check character.
    static std::string Frame(std::string_view text);

    CSerial_XSwitch_ETL();
    ~CSerial_XSwitch_ETL() override;

    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    /// Layer 0 only, targets and sources 0 to 998.
    bool SetCrosspoint(int target, int source, int layer) override;

private:
    struct SReport
    {
        int target, source;
    };
    // With m_StateLock held.
    void SendLocked(std::string_view text);
    void HandleFrameLocked(std::string_view text, std::vector<SReport>& reports);
    void TraceFrame(const std::string& frame);

    mutable std::mutex m_StateLock;
    bool m_bFrameComplete = false;
    uint32_t m_PollTimer = kFirstPollMs;
    std::vector<int32_t> m_Cache;
    bool m_bAnswered = false;
    bool m_bStatusPending = false;  // a status request waits for a frame
    int32_t m_Sum = 0;
    bool m_bInFrame = false;
    std::string m_Frame;  // from "{" to "}"
};
