// The Z-protocol display drivers on the display-slot scheme (256 slots): CSerial_UMD_ZProtocol
// ("ZProtocol-UMDs") only sends; CSerial_UMD_ZProtocol_Netia ("ZProtocol-UMDs-Netia") also keeps
// the link alive with "ZA", asks for the labels of its inbound displays and writes received
// labels into a label of the bound signals.
//
// Lines, each ended by CR LF (nn the slot in two lower-case hexadecimal digits):
//
//     ZDnn1<label>    the label (control characters sent as blanks)
//     ZLnn0021        tally bit 0 on       ZLnn0011   tally bit 0 off
//     ZTnn1<b2><b1>   tally bits 2 and 1 as "1" / "0"
//     ZA              Netia keep-alive, both ways
//     ZRnnn           Netia label request (slot in three decimal digits)
//     ZDnnn?<label>   Netia, received: the label of slot nnn (decimal)
//
// At most one line per tick, or one per 50 ms with "Slow".
#pragma once

#include <cstdint>
#include <string>

#include "drivers/displays/display_slots.h"

class CSerial_UMD_ZProtocol : public CSerial_UMD_DisplaySlots
{
    MV_DECLARE_DYNCREATE(CSerial_UMD_ZProtocol)

public:
    static constexpr int32_t kSlots = 256;
    static constexpr uint8_t kTallyMask = 0x07;
    static constexpr uint32_t kSlowPauseMs = 50;
    static constexpr uint32_t kIdleRefreshMs = 10000;
    static constexpr uint32_t kFirstRefreshMs = 1000;
    static constexpr size_t kGroupLength = 20;

    CSerial_UMD_ZProtocol();

    /// Received bytes are only traced, in groups of 20 that start at a byte with bit 7 set.
    void ReceiveByte(uint8_t byte) override;

    bool IsSlow() const { return m_bSlow; }

protected:
    explicit CSerial_UMD_ZProtocol(bool reportGoodAtStart);
    /// The idle refresh: after 10 s without a display line every bound slot is sent again.
    void TickTimers(uint32_t elapsedMs) override;
    void ReadDriverSettings() override;
    /// The first marked slot's next line.
    void SendChanges(uint32_t elapsedMs) override;
    /// Writes one line at once (traced while "Trace" is on).
    void SendLine(const std::string& line);
    /// Called when the idle refresh fires.
    virtual void OnIdleRefresh() {}

private:
    bool m_bSlow = false;
    uint32_t m_SlowCountdown = 0;
    uint32_t m_IdleRefresh = kFirstRefreshMs;
    uint8_t m_Group[kGroupLength] = {};
    size_t m_GroupFill = 0;
};

class CSerial_UMD_ZProtocol_Netia : public CSerial_UMD_ZProtocol
{
    MV_DECLARE_DYNCREATE(CSerial_UMD_ZProtocol_Netia)

public:
    static constexpr uint32_t kKeepAliveMs = 3000;
    static constexpr size_t kMaxLine = 4094;
    static constexpr int32_t kDefaultLabel = 8;

    CSerial_UMD_ZProtocol_Netia();

    /// Text lines ended by CR or LF.
    void ReceiveByte(uint8_t byte) override;
    void OnTerminate() override { CSerial_UMD_ZProtocol::OnTerminate(); }

    int32_t GetLabelNumber() const { return m_Label; }
    bool AreLabelsRequested() const { return m_bLabelsRequested; }

protected:
    /// The base's idle refresh, then the keep-alive.
    void TickTimers(uint32_t elapsedMs) override;
    /// Ten seconds without a display line: the link counts as lost until the next "ZA".
    void OnIdleRefresh() override { ReportCommState(false); }
    void ReadDriverSettings() override;
    /// The next "ZA" asks for every inbound label again.
    void OnAttached() override { m_bLabelsRequested = false; }

private:
    void HandleLine();
    void OnKeepAlive();
    void OnLabel();

    int32_t m_Label = kDefaultLabel;
    uint32_t m_KeepAlive = kKeepAliveMs;
    bool m_bLabelsRequested = false;
    std::string m_Line;
};
