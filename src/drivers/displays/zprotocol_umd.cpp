/*
 * Turns marked changes of display slots into text lines and, in the Netia variant, also handles
 * lines from the device. The base class keeps the slots and their change marks; SendChanges picks
 * the first marked slot, clears the mark it serves and writes one line through SendLine.
 * TickTimers asks for a full refresh when no display line has gone out for a while. The Netia
 * variant collects bytes into m_Line, and its "ZA" and "ZD" lines drive the link state, the label
 * requests and the labels written to inbound signals.
 */
#include "drivers/displays/zprotocol_umd.h"

#include <cctype>
#include <cstdio>

#include "comm/protocol_table.h"
#include "engine/count_down_timeout.h"
#include "drivers/displays/display_support.h"

MV_IMPLEMENT_DYNCREATE(CSerial_UMD_ZProtocol, CSerial_UMD_DisplaySlots)
MV_IMPLEMENT_DYNCREATE(CSerial_UMD_ZProtocol_Netia, CSerial_UMD_ZProtocol)
MV_REGISTER_DRIVER(CSerial_UMD_ZProtocol)
MV_REGISTER_DRIVER(CSerial_UMD_ZProtocol_Netia)

namespace zprotocol_umd_detail {

constexpr char kSentColour = 'N';
constexpr char kReceivedColour = 'D';
constexpr uint8_t kGroupStart = 0x80;

// A free function, because the scheme must be complete before the base class is constructed and no
// member of the driver can be used by then.
CSerial_UMD_DisplaySlots::SScheme ZScheme(bool reportGoodAtStart)
{
    CSerial_UMD_DisplaySlots::SScheme scheme;
    scheme.slotCount = CSerial_UMD_ZProtocol::kSlots;
    scheme.tallyMask = CSerial_UMD_ZProtocol::kTallyMask;
    scheme.extendedIds = true;
    scheme.reportGoodAtStart = reportGoodAtStart;
    return scheme;
}

// Formats with fewer than three conversions leave the surplus arguments unused, which printf
// permits. That lets "ZR%03d" and "ZT%02x1%s%s" share this helper.
std::string Format(const char* format, int slot, const char* a = "", const char* b = "")
{
    char line[64];
    std::snprintf(line, sizeof line, format, slot, a, b);
    return line;
}

}  // namespace zprotocol_umd_detail

namespace zud = zprotocol_umd_detail;

// =============================================================================================
// Z protocol

CSerial_UMD_ZProtocol::CSerial_UMD_ZProtocol() : CSerial_UMD_ZProtocol(true) {}

CSerial_UMD_ZProtocol::CSerial_UMD_ZProtocol(bool reportGoodAtStart)
    : CSerial_UMD_DisplaySlots(zud::ZScheme(reportGoodAtStart))
{
}

void CSerial_UMD_ZProtocol::TickTimers(uint32_t elapsedMs)
{
    // The timer starts at kFirstRefreshMs, so the first refresh is due 1 s after creation unless a
    // display line moves it to 10 s. It is set again before the hook runs, so the refresh repeats
    // even if no slot is bound.
    if (CountDownTimeout(m_IdleRefresh, elapsedMs))
    {
        m_IdleRefresh = kIdleRefreshMs;
        RequestRefresh();
        OnIdleRefresh();
    }
}

void CSerial_UMD_ZProtocol::ReadDriverSettings()
{
    // The default is restored first, so "Slow" from an earlier load cannot linger when the setting
    // yields no value.
    m_bSlow = false;
    GetSettingBool("Slow", m_bSlow);
}

void CSerial_UMD_ZProtocol::SendLine(const std::string& line)
{
    if (IsTraceOn())
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
        // The hexadecimal part shows the whole line with its CR LF, the readable part stops before
        // the CR.
        display_support::TraceData(*this, true, "ZProtocol",
                                   gpio_driver::Hex(bytes, line.size()) + " - " + line.substr(0, line.find('\r')),
                                   zud::kSentColour);
    }
    Write(line.data(), line.size());
}

void CSerial_UMD_ZProtocol::SendChanges(uint32_t elapsedMs)
{
    // The countdown runs in every tick, but it only holds lines back while "Slow" is on.
    CountDownTimeout(m_SlowCountdown, elapsedMs);
    if (m_bSlow && m_SlowCountdown != 0)
        return;
    // The search starts at slot 0 each time, so lower slots go first. A slot with everything
    // marked needs three ticks: label, tally bit 0, then bits 1 and 2.
    for (int32_t n = 0; n < GetSlotCount(); ++n)
    {
        SSlot& slot = Slot(n);
        if ((slot.change & (kLabelChanged | kTallyMask)) == 0)
            continue;
        // Only display lines postpone the idle refresh. Keep-alives and label requests call
        // SendLine directly and leave this timer alone.
        m_IdleRefresh = kIdleRefreshMs;
        if (slot.change & kLabelChanged)
        {
            slot.change &= static_cast<uint8_t>(~kLabelChanged);
            // Control characters are blanked before the line is built, because a CR inside a label
            // would end the line early for the device: "A\rB" goes as "A B".
            const std::string label = display_support::ToAnsi(display_support::BlankControls(slot.labelToSend));
            SendLine(zud::Format("ZD%02x1%s\r\n", n, label.c_str()));
        }
        else if (slot.change & 0x01)
        {
            slot.change &= static_cast<uint8_t>(~0x01);
            SendLine(zud::Format((slot.tally & 0x01) ? "ZL%02x0021\r\n" : "ZL%02x0011\r\n", n));
        }
        else
        {
            // Bits 1 and 2 share one line, so both marks are cleared even if just one of them
            // changed. Slot 10 with tally 0x5 gives "ZT0a110": bit 2 on, bit 1 off.
            slot.change &= static_cast<uint8_t>(~0x06);
            SendLine(zud::Format("ZT%02x1%s%s\r\n", n, (slot.tally & 0x04) ? "1" : "0", (slot.tally & 0x02) ? "1" : "0"));
        }
        m_SlowCountdown = kSlowPauseMs;
        return;  // one line per tick
    }
}

void CSerial_UMD_ZProtocol::ReceiveByte(uint8_t byte)
{
    // A byte with bit 7 set starts a new group even in the middle of one, and the unfinished group
    // is dropped. Other bytes are skipped until such a start has been seen.
    if (byte & zud::kGroupStart)
        m_GroupFill = 0;
    else if (m_GroupFill == 0)
        return;
    // The index stays below kGroupLength, because a group that reaches 20 bytes sets the fill back
    // to 0 before the next byte arrives.
    m_Group[m_GroupFill++] = byte;
    if (m_GroupFill < kGroupLength)
        return;
    if (IsTraceOn())
        display_support::TraceData(*this, false, "ZProtocol", gpio_driver::Hex(m_Group, kGroupLength),
                                   zud::kReceivedColour);
    m_GroupFill = 0;
}

// =============================================================================================
// Netia

CSerial_UMD_ZProtocol_Netia::CSerial_UMD_ZProtocol_Netia() : CSerial_UMD_ZProtocol(false) {}

void CSerial_UMD_ZProtocol_Netia::TickTimers(uint32_t elapsedMs)
{
    CSerial_UMD_ZProtocol::TickTimers(elapsedMs);
    if (CountDownTimeout(m_KeepAlive, elapsedMs))
    {
        // OnKeepAlive sets the same timer, so the driver sends its own "ZA" only after 3 s without
        // one from the device.
        m_KeepAlive = kKeepAliveMs;
        SendLine("ZA\r\n");
    }
}

void CSerial_UMD_ZProtocol_Netia::ReadDriverSettings()
{
    CSerial_UMD_ZProtocol::ReadDriverSettings();
    m_Label = kDefaultLabel;
    GetSettingInt("Label", m_Label);
}

void CSerial_UMD_ZProtocol_Netia::ReceiveByte(uint8_t byte)
{
    // Either character ends a line. For CR LF the LF then finds an empty m_Line, and the length
    // check below drops it.
    if (byte == '\r' || byte == '\n')
    {
        if (m_Line.size() >= 2)
            HandleLine();
        m_Line.clear();
        return;
    }
    // Other control characters are left out. Bytes from 0x80 up are kept, since FromAnsi converts
    // them later.
    if (byte < 0x20)
        return;
    if (m_Line.size() >= kMaxLine)
    {
        m_Line.clear();  // over-long: dropped
        return;
    }
    m_Line += static_cast<char>(byte);
}

// Splits by the first two characters, which ReceiveByte guarantees to exist. Lines with another
// code are traced and otherwise ignored.
void CSerial_UMD_ZProtocol_Netia::HandleLine()
{
    if (IsTraceOn())
        display_support::TraceData(*this, false, "ZProtocol", display_support::FromAnsi(m_Line), zud::kReceivedColour);
    if (m_Line.compare(0, 2, "ZA") == 0)
        OnKeepAlive();
    else if (m_Line.compare(0, 2, "ZD") == 0)
        OnLabel();
}

void CSerial_UMD_ZProtocol_Netia::OnKeepAlive()
{
    // Inbound signals are resolved by the running state; a "ZA" before the first tick finds them.
    CheckRunning();
    ReportCommState(true);
    SendLine("ZA\r\n");
    // The answer just written counts as a keep-alive, so the next one is due a full 3 s from now.
    m_KeepAlive = kKeepAliveMs;
    // Labels are requested after the first "ZA" only; OnAttached clears the flag, which makes the
    // next "ZA" ask again.
    if (m_bLabelsRequested)
        return;
    m_bLabelsRequested = true;
    for (int32_t n = 0; n < GetSlotCount(); ++n)
        if (GetInboundSignal(n))
            SendLine(zud::Format("ZR%03d\r\n", n));
}

// Takes a line such as "ZD012 Studio Cam": characters 2 to 4 give slot 12, character 5 is skipped
// whatever it is, and the label starts at character 6.
void CSerial_UMD_ZProtocol_Netia::OnLabel()
{
    if (m_Line.size() < 5)
        return;
    int32_t slot = 0;
    for (size_t i = 2; i < 5; ++i)
    {
        // The cast is needed because isdigit is undefined for negative values, which a char from
        // 0x80 up can have.
        if (!std::isdigit(static_cast<unsigned char>(m_Line[i])))
            return;
        slot = slot * 10 + (m_Line[i] - '0');
    }
    // Three digits reach 999 but there are 256 slots, so the number is checked before it is used
    // to look up a signal.
    if (slot >= GetSlotCount())
        return;
    CheckRunning();
    gpio_driver::CItemDocument document(*this);
    CmSignal* signal = GetInboundSignal(slot);
    if (!document.IsValid() || !signal)
        return;
    // A line of six characters or fewer carries no text and passes on an empty label.
    const std::string text = m_Line.size() > 6 ? display_support::FromAnsi(m_Line.substr(6)) : std::string();
    display_support::PostReceivedLabel(*this, signal, text, m_Label);
}
