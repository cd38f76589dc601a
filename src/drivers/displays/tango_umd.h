// CSerial_UMD_Tango ("Tango-UMDs"): 32 Tango units of four outputs, each output with an
// eight-character text and two tally lamps, on the display-slot scheme with 128 slots (slot i is
// unit i / 4 + 1, output i % 4 + 1). An output shows label 1 of its signal's current source; while
// no configuration runs the bound outputs show their identification. It only sends:
//
//     $uu:oo:PUT:<first 8 characters>\r\n     (control characters sent as blanks)
//     $uu:oo:LTS:<tally bit 0>\r\n
//     $uu:oo:RTS:<tally bit 1>\r\n
//
// "Slow" keeps "Delay" ms between updates of one unit; "Message Delay" spaces every message,
// the ones waiting in the transmit queue.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "drivers/displays/display_slots.h"

class CSerial_UMD_Tango : public CSerial_UMD_DisplaySlots
{
    MV_DECLARE_DYNCREATE(CSerial_UMD_Tango)

public:
    static constexpr int32_t kSlots = 128;
    static constexpr int32_t kUnits = 32;
    static constexpr uint32_t kDefaultUnitPauseMs = 100;
    static constexpr uint32_t kFirstRefreshMs = 1000;
    static constexpr uint32_t kRefreshMs = 60000;
    static constexpr size_t kTextCharacters = 8;

    CSerial_UMD_Tango();

    /// The three lines of slot `n`: PUT, LTS, RTS.
    static std::array<std::string, 3> BuildLines(int32_t n, const std::string& text, uint32_t tally);

    bool IsSlow() const { return m_bSlow; }
    uint32_t GetUnitPause() const { return m_UnitPause; }
    uint32_t GetMessageGap() const { return m_MessageGap; }

protected:
    /// The refresh countdown, then the message gap: its expiry sends the oldest waiting message.
    void TickTimers(uint32_t elapsedMs) override;
    void ReadDriverSettings() override;
    /// Every output is cleared once when the item starts running.
    void MarkResolvedSlots() override;
    void ShowIdentification() override { ShowPlaceholders(kChangeAll, false); }
    void SendChanges(uint32_t elapsedMs) override;

private:
    void SendLine(const std::string& line);
    void WriteLine(const std::string& bytes);

    bool m_bSlow = false;
    uint32_t m_UnitPause = kDefaultUnitPauseMs;
    uint32_t m_MessageGap = 0;
    uint32_t m_GapCountdown = 0;
    uint32_t m_Refresh = kFirstRefreshMs;
    std::array<uint32_t, kUnits> m_UnitCountdowns{};
};
