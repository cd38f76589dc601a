// CSerial_XSwitch_NTI: NTI matrix switches (VEEMUX series, SM-nXm-15V-LCD) over their ASCII
// command line, protocol key "X-Switch-NTI". One layer; targets and sources 0..99 are the unit's
// 1..100.
//
//     "SS 01\r"          poll, every 2000 ms (the first after 1000 ms)
//     "SS 01\rSX\r"      poll with the full status: first poll of an online period and first
//                        poll after a configuration is attached
//     "CS %02d,%02d\r"   connect (target + 1, source + 1)
//     "pc03:07"          from the unit: output 3 shows input 7; every other line is a sign of life
//
// Received lines end with CR or LF (a CR LF pair is one line). Each line keeps the unit online
// for 4000 ms and the connection for 30000 ms (100000 before the first line); a connection
// silent that long is restarted.
//
// Threads: ReceiveByte (I/O thread), OnTick ("Timer" thread) and the attach run under the item
// lock; SetCrosspoint comes from the "Requests" thread without it. The state is guarded by
// m_StateLock; reports and restarts are made after it is released.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/routers/xswitch.h"

class CSerial_XSwitch_NTI : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_NTI)

public:
    static constexpr int32_t kWireLimit = 100;
    static constexpr uint32_t kSupervisionMs = 4000;
    static constexpr uint32_t kFirstPollMs = 1000;
    static constexpr uint32_t kPollMs = 2000;
    static constexpr uint32_t kFirstConnectionMs = 100000;
    static constexpr uint32_t kConnectionMs = 30000;
    static constexpr size_t kBufferSize = 4096;

    CSerial_XSwitch_NTI();
    ~CSerial_XSwitch_NTI() override;

    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    /// The base's attach, then every target is unknown and the next poll asks for the full status.
    void OnDocumentAttached() override;
    /// Layer 0, targets and sources 0..99: "CS" sent at once, true.
    bool SetCrosspoint(int target, int source, int layer) override;

private:
    struct SReport
    {
        int target, source;
    };
    // With m_StateLock held.
    void ProcessLineLocked(std::string_view line, std::vector<SReport>& reports);
    void SendTextLocked(const char* text);
    void ResetCacheLocked() { m_Cache.fill(-1); }

    mutable std::mutex m_StateLock;
    std::array<int32_t, kWireLimit> m_Cache;
    uint32_t m_SupervisionTimer = kSupervisionMs;
    uint32_t m_PollTimer = kFirstPollMs;
    uint32_t m_ConnectionTimer = kFirstConnectionMs;
    bool m_bRefresh = true;
    bool m_bOnline = false;
    bool m_bFullStatus = false;
    std::string m_Line;
};
