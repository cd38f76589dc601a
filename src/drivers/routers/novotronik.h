// CSerial_XSwitch_Novotronik: a single-level Novotronik router, protocol key
// "X-Switch-Novotronik".
//
//     frames: STX text ETX both ways, no checksum
//     "ST"             status request: after 1000 ms, then every 2000 ms (5000 after a status
//                      answer, 200 after a switch)
//     "SEO%02dI%02d"   switch (target + 1, source + 1); the router confirms with the same text
//     "ST..S..O01I03O02I05"  status: output 1 from input 3, output 2 from input 5
//
// Communication is valid on every frame and a problem when a poll or switch went unanswered
// until the next expiry; the cache is then emptied so that every crosspoint is reported again.
//
// Threads: ReceiveByte (I/O thread) and OnTick ("Timer" thread) run under the item lock;
// SetCrosspoint comes from the "Requests" thread without it. The state is guarded by
// m_StateLock; reports are made after it is released.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/routers/xswitch.h"

class CSerial_XSwitch_Novotronik : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Novotronik)

public:
    static constexpr uint32_t kFirstPollMs = 1000;
    static constexpr uint32_t kPollMs = 2000;
    static constexpr uint32_t kAfterStatusMs = 5000;
    static constexpr uint32_t kAfterSwitchMs = 200;
    static constexpr size_t kFrameLimit = 4091;
    /// The widest number the two-digit fields carry.
    static constexpr int kWireLimit = 99;

    CSerial_XSwitch_Novotronik();
    ~CSerial_XSwitch_Novotronik() override;

    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    /// Layer 0 only, targets and sources 0 to 98.
    bool SetCrosspoint(int target, int source, int layer) override;
    /// Running flag (`IsItemRunning`).
    virtual bool CheckRunning();

private:
    struct SReport
    {
        int target, source;
    };
    // With m_StateLock held.
    void SendTextLocked(const std::string& text);
    void ProcessLineLocked(std::string_view text, std::vector<SReport>& reports);
    void ReportLocked(std::vector<SReport>& reports, int32_t output, int32_t input, bool compare);

    mutable std::mutex m_StateLock;
    uint32_t m_Timer = kFirstPollMs;
    std::vector<int32_t> m_Cache;  // by output number (from 1)
    bool m_bRunning = false;
    bool m_bAnswered = false;
    bool m_bSent = false;  // a frame went out since the start
    bool m_bInFrame = false;
    std::string m_Frame;
};
