// CSerial_UMD_Probel ("ProBel-UMDs"): a chain of eight Pro-Bel under-monitor displays, each with
// a left and a right half of 8 characters and a tally lamp per half, on the display-slot scheme
// with 16 halves (half u of unit u is the left one, u + 8 the right one). A half shows label 1 of
// the source one step upstream of its signal and lights its lamp from tally bit 2; while no
// configuration runs it shows its number and name. The line only tells that the device lives:
// after a second of silence, and every 30 s while it stays silent, everything is sent again.
//
// Message of unit u, 19 bytes, written at once:
//
//     0      0xD0 + u
//     1      0x07
//     2      0x0F | 0x10 left lamp on | 0x20 right lamp on
//     3..10  left half, 8 characters blank padded
//     11..18 right half
#pragma once

#include <cstdint>

#include "drivers/displays/display_slots.h"

class CSerial_UMD_Probel : public CSerial_UMD_DisplaySlots
{
    MV_DECLARE_DYNCREATE(CSerial_UMD_Probel)

public:
    static constexpr int32_t kUnits = 8;
    static constexpr int32_t kHalves = 16;
    static constexpr size_t kMessageLength = 19;
    static constexpr uint8_t kUnitAddress = 0xD0;
    static constexpr uint32_t kSilenceMs = 1000;
    static constexpr uint32_t kSilentResendMs = 30000;
    /// Sending stops for the tick while more writes than this are outstanding.
    static constexpr size_t kMaxPendingWrites = 8;
    static constexpr uint32_t kLampOn = 3;

    CSerial_UMD_Probel();

    /// Every byte shows the device lives; its content is not used.
    void ReceiveByte(uint8_t byte) override;
    /// Does nothing (the running state is kept). False.
    bool ReloadSettings() override { return false; }

    /// The message of unit u from the halves' texts and lamps.
    static void BuildMessage(uint8_t* out, int32_t unit, const SSlot& left, const SSlot& right);

protected:
    void TickTimers(uint32_t elapsedMs) override;
    /// "ID-%02d-L" for halves 0..7, "ID-%02d-R" for 8..15.
    void ReadSlotIds(int32_t n, SSlot& slot) override;
    /// Only a signal with a source one step upstream: that source's label 1, lamp 3 when tally
    /// bit 2 is on.
    bool ReadSlot(CmSignal& signal, SReading& reading) override;
    /// Every half is sent after a reload.
    void MarkResolvedSlots() override;
    /// "%02d" or "%02d - <name>", and " - (N/A)" for a half without identifier.
    void ShowIdentification() override;
    void SendChanges(uint32_t elapsedMs) override;

private:
    uint32_t m_Silence = kSilenceMs;
};
