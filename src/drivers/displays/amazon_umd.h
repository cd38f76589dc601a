// CSerial_UMD_Amazon ("AMAZONE-UMDs"): up to 128 under-monitor displays speaking the Amazon UMD
// protocol, on the display-slot scheme. A display shows label 1 of its signal's source (of the
// signal itself without one) and its first three tally bits; a display quiet for a second is
// sent again. Received display messages set label 8 of inbound signals.
//
// Message of display a (t its text cut to 8 characters, n their number):
//
//     0          a, written on its own (line mode 0x87 before it, 0x07 before the rest)
//     1          0x11 + n
//     2          lamps: 0x04 tally bit 0, 0x02 bit 1, 0x08 bit 2
//     3..2+n     t
//     3+n        checksum: ones' complement of the sum of bytes 0..2+n
//
// With "Slow" each group of four displays sends at most one message per 50 ms.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "drivers/displays/display_slots.h"

class CSerial_UMD_Amazon : public CSerial_UMD_DisplaySlots
{
    MV_DECLARE_DYNCREATE(CSerial_UMD_Amazon)

public:
    static constexpr int32_t kDisplays = 128;
    static constexpr uint32_t kRefreshMs = 1000;
    static constexpr uint32_t kGroupPauseMs = 50;
    static constexpr size_t kReceivedLength = 20;
    static constexpr uint8_t kLineModeAddress = 0x87;
    static constexpr uint8_t kLineModeData = 0x07;

    CSerial_UMD_Amazon();

    /// The whole tick under one bulk gate.
    void OnTick(uint32_t elapsedMs) override;
    void ReceiveByte(uint8_t byte) override;

    /// The message of display `address`, address byte first (it goes out on its own).
    static std::vector<uint8_t> BuildMessage(int32_t address, const std::string& text, uint32_t lamps);

    bool IsSlow() const { return m_bSlow; }

protected:
    void TickTimers(uint32_t elapsedMs) override;
    void ReadDriverSettings() override;
    void SendChanges(uint32_t elapsedMs) override;

private:
    void SendDisplay(int32_t address, const SSlot& slot);
    void HandleMessage();

    bool m_bSlow = false;
    uint32_t m_Refresh = kRefreshMs;
    std::array<uint32_t, kDisplays / 4> m_Groups{};
    std::array<uint8_t, kReceivedLength + 1> m_Buffer{};
    size_t m_Fill = 0;
};
