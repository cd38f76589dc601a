// CSerial_XSwitch_Thomson_SC400: controller of a Thomson SC400 in its Jupiter ASCII ("Z")
// protocol. Protocol key "X-Switch-Thomson-SC400". Numbers are three decimal digits used as
// they are (0-based); a level is one digit, driver layer + 1 (8 layers). Lines end with CR:
//
//     ZA                      keep-alive (every 2 s; 5 s after the router answered "ZA")
//     ZS ddd sss l            take
//     ZW999                   full status request, once per attachment or lost link
//     ZR ddd                  status request of one destination (the sweep)
//     ZR ddd sss l...         status on every level listed (reported, no filter)
//
// One line goes out directly per line received (the answer flag), others wait in the transmit
// queue and leave 50 ms apart. After "ZW999" the sweep asks destination after destination, each
// given 100 ms; one that does not answer ends the sweep and frees the line. A keep-alive period
// without any line reports the link lost and drops what is queued.
//
// Threads: ReceiveByte and OnTick run under the item lock; SetCrosspoint comes from the
// "Requests" thread: the answer flag and the writes are under m_SendLock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "comm/line_assembler.h"
#include "drivers/routers/xswitch.h"

class CSerial_XSwitch_Thomson_SC400 : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Thomson_SC400)

public:
    static constexpr int kLayerCount = 8;
    static constexpr int kMaxNumber = 999;
    static constexpr std::size_t kMaxLine = 4096;
    static constexpr uint32_t kSpacingMs = 50;
    static constexpr uint32_t kKeepAliveMs = 2000;
    static constexpr uint32_t kKeepAliveAnsweredMs = 5000;
    static constexpr uint32_t kFirstKeepAliveMs = 1000;
    static constexpr uint32_t kSweepStepMs = 100;

    CSerial_XSwitch_Thomson_SC400();
    ~CSerial_XSwitch_Thomson_SC400() override;

    // ---- CSerial_AdminItem / CSerial_XSwitch overrides -----------------------------------------
    void ReceiveByte(uint8_t byte) override;
    /// Keep-alive, the paced queue, the full status request and the sweep.
    void OnTick(uint32_t elapsedMs) override;
    /// Sends "ZS" (at once when a line was heard since the last direct write, else queued).
    bool SetCrosspoint(int target, int source, int layer) override;
    /// Reloads the bindings; the next free tick asks for the full status again.
    void OnDocumentAttached() override;

    // ---- for tests -----------------------------------------------------------------------------
    void HandleLine(std::string_view line);
    bool IsSweepRunning() const { return m_bSweepRunning; }
    int32_t GetSweepNumber() const { return m_SweepNumber; }
    bool IsRefreshRequested() const { return m_bRefreshRequested.load(); }

private:
    void SendLine(const std::string& line);
    void WriteLocked(const std::string& line);
    bool WriteNextQueued();

    std::mutex m_SendLock;  // answer flag, spacing, writes
    bool m_bAnswer = false;
    uint32_t m_Spacing = 0;
    std::atomic<bool> m_bRefreshRequested{false};

    // Tick and parser (item lock).
    uint32_t m_KeepAlive = kFirstKeepAliveMs;
    bool m_bSweepRunning = false;
    uint32_t m_SweepCountdown = 0;
    int32_t m_SweepNumber = 0;
    line_frame::LineAssembler m_Assembler{{'\0', '\r', kMaxLine, true}};
};
