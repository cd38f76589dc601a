/*
 * Fills in the Pro-Bel steps of the display-slot scheme. ReadSlotIds and ReadSlot supply a half's
 * identifier, text and lamp, ShowIdentification replaces the texts with numbers and names, and
 * SendChanges packs two halves into one message per unit. The steps meet in each slot's change
 * mask: whoever wants a half sent sets it, and SendChanges clears it. ReceiveByte and TickTimers
 * share m_Silence, whose expiry requests a refresh.
 */
#include "drivers/displays/probel_umd.h"

#include <cstdio>
#include <cstring>

#include "drivers/displays/display_setting_names.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "drivers/displays/display_support.h"
#include "engine/count_down_timeout.h"

MV_IMPLEMENT_DYNCREATE(CSerial_UMD_Probel, CSerial_UMD_DisplaySlots)
MV_REGISTER_DRIVER(CSerial_UMD_Probel)

namespace probel_umd_detail {

constexpr size_t kHalfBytes = 8;
constexpr uint8_t kCommand = 0x07;
constexpr uint8_t kLampBase = 0x0F;
constexpr uint8_t kLeftLamp = 0x10;
constexpr uint8_t kRightLamp = 0x20;
constexpr char kSentColour = 'N';

CSerial_UMD_DisplaySlots::SScheme ProbelScheme()
{
    CSerial_UMD_DisplaySlots::SScheme scheme;
    scheme.slotCount = CSerial_UMD_Probel::kHalves;
    scheme.wholeSlot = true;
    scheme.compareSource = true;
    return scheme;
}

/// The text with 8 blanks appended, its first 8 characters, in the system code page.
void PutHalf(uint8_t* out, const std::string& text)
{
    // The cut is made after the conversion and counts converted bytes, so a half cannot run into
    // the next one. "Longer than eight" becomes "Longer t".
    const std::string bytes = display_support::ToAnsi(text + std::string(kHalfBytes, ' '));
    std::memset(out, ' ', kHalfBytes);
    std::memcpy(out, bytes.data(), std::min(bytes.size(), kHalfBytes));
}

}  // namespace probel_umd_detail

namespace pud = probel_umd_detail;

// The base needs the finished scheme before this object's own members exist, so a free function
// builds it.
CSerial_UMD_Probel::CSerial_UMD_Probel() : CSerial_UMD_DisplaySlots(pud::ProbelScheme()) {}

void CSerial_UMD_Probel::ReceiveByte(uint8_t) { m_Silence = kSilenceMs; }

void CSerial_UMD_Probel::TickTimers(uint32_t elapsedMs)
{
    if (CountDownTimeout(m_Silence, elapsedMs))
    {
        // Without a new value the countdown would stay expired and a silent line would get no
        // further resend. The first wait is 1 s, the later ones 30 s, until a byte sets it back to
        // 1 s.
        m_Silence = kSilentResendMs;
        RequestRefresh();
    }
}

void CSerial_UMD_Probel::ReadSlotIds(int32_t n, SSlot& slot)
{
    RSN id;
    // A missing setting leaves the identifier as it was; ShowIdentification marks a null one with
    // " - (N/A)".
    if (GetSettingRsn(display_names::ProbelSlotName(n), id))
        slot.outboundId = id;
}

bool CSerial_UMD_Probel::ReadSlot(CmSignal& signal, SReading& reading)
{
    CmSignal* source = signal.GetUpstreamSource();
    if (!source)
        return false;  // the half keeps its text and lamp
    reading.label = source->GetLabelText(1, 1);
    // The tally is taken from the signal itself, the label from its source. BuildMessage tests
    // only bit 0 of the lamp value, which kLampOn (3) contains.
    reading.tally = (signal.GetTally() & 0x4) ? kLampOn : 0;
    reading.source = source;
    return true;
}

void CSerial_UMD_Probel::MarkResolvedSlots()
{
    for (int32_t n = 0; n < GetSlotCount(); ++n)
        Slot(n).change = kChangeAll;
}

void CSerial_UMD_Probel::ShowIdentification()
{
    // Without this guard every call would mark all halves changed and send all eight units again.
    if (!TakeRefresh())
        return;
    for (int32_t n = 0; n < GetSlotCount(); ++n)
    {
        SSlot& slot = Slot(n);
        char number[16];
        std::snprintf(number, sizeof number, "%02d", n + 1);
        // The number stands first so that it survives the cut to 8 characters: half 11 named "VTR
        // 1" gives "12 - VTR 1", shown as "12 - VTR".
        slot.labelToSend = slot.identification.empty() ? number : std::string(number) + " - " + slot.identification;
        if (slot.outboundId.IsNull())
            slot.labelToSend += " - (N/A)";
        slot.change = kChangeAll;
    }
}

// D0 + unit, 07, lamps, 8 characters of each half.
void CSerial_UMD_Probel::BuildMessage(uint8_t* out, int32_t unit, const SSlot& left, const SSlot& right)
{
    out[0] = static_cast<uint8_t>(kUnitAddress + unit);
    out[1] = pud::kCommand;
    // With only the left lamp on this is 0x0F | 0x10 = 0x1F, with only the right one 0x2F.
    out[2] = static_cast<uint8_t>(pud::kLampBase | ((left.tally & 1) ? pud::kLeftLamp : 0) |
                                  ((right.tally & 1) ? pud::kRightLamp : 0));
    pud::PutHalf(out + 3, left.labelToSend);
    pud::PutHalf(out + 3 + pud::kHalfBytes, right.labelToSend);
}

void CSerial_UMD_Probel::SendChanges(uint32_t)
{
    for (int32_t unit = 0; unit < kUnits; ++unit)
    {
        SSlot& left = Slot(unit);
        SSlot& right = Slot(unit + kUnits);
        // A message always carries both halves, so a change in either one sends the pair.
        if (left.change == 0 && right.change == 0)
            continue;
        left.change = 0;
        right.change = 0;
        uint8_t message[kMessageLength];
        BuildMessage(message, unit, left, right);
        if (IsTraceOn())
            TraceText("\v" + GetDisplayName() + " - UMDs ProBel: " + gpio_driver::Hex(message, sizeof message) + "\v",
                      pud::kSentColour);
        Write(message, sizeof message);
        // Tested after the write, so one changed unit still goes out per tick during a backlog.
        // Units not reached keep their change mask and are found by the next call.
        if (GetPendingWriteCount() > kMaxPendingWrites)
            return;  // the other units wait for the next tick
    }
}
