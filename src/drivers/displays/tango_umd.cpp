/*
 * Turns changed display slots into CR LF terminated lines and paces them onto a serial link.
 * SendChanges takes a slot with pending changes, BuildLines makes its three lines, and SendLine
 * encodes them and either writes them or queues them while the message gap runs. TickTimers
 * releases one queued message when the gap expires. WriteLine restarts the gap on both routes, so
 * while a nonzero "Message Delay" is in force new lines join the queue behind the waiting ones and
 * the order is kept.
 */
#include "drivers/displays/tango_umd.h"

#include <cstdio>
#include <memory>

#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/displays/display_support.h"
#include "engine/count_down_timeout.h"
#include "platform/text_encoding.h"

MV_IMPLEMENT_DYNCREATE(CSerial_UMD_Tango, CSerial_UMD_DisplaySlots)
MV_REGISTER_DRIVER(CSerial_UMD_Tango)

namespace tango_umd_detail {

constexpr char kSentColour = 'N';

CSerial_UMD_DisplaySlots::SScheme TangoScheme()
{
    CSerial_UMD_DisplaySlots::SScheme scheme;
    scheme.slotCount = CSerial_UMD_Tango::kSlots;
    scheme.tallyMask = 0x03;
    scheme.wholeSlot = true;
    scheme.compareSource = true;
    return scheme;
}

// Slots count from 0, units and outputs from 1: n = 5 gives 5 / 4 + 1 = 2 and 5 % 4 + 1 = 2, so
// the line starts with "$02:02:".
std::string Line(int32_t n, const char* command, const std::string& value)
{
    char head[32];
    std::snprintf(head, sizeof head, "$%02d:%02d:%s:", n / 4 + 1, n % 4 + 1, command);
    return head + value + "\r\n";
}

}  // namespace tango_umd_detail

namespace tgu = tango_umd_detail;

CSerial_UMD_Tango::CSerial_UMD_Tango() : CSerial_UMD_DisplaySlots(tgu::TangoScheme()) {}

void CSerial_UMD_Tango::ReadDriverSettings()
{
    // The defaults go in first so that a setting that is absent does not keep the value of an
    // earlier read.
    m_bSlow = false;
    m_UnitPause = kDefaultUnitPauseMs;
    m_MessageGap = 0;
    GetSettingBool("Slow", m_bSlow);
    GetSettingDword("Delay", m_UnitPause);
    GetSettingDword("Message Delay", m_MessageGap);
}

void CSerial_UMD_Tango::MarkResolvedSlots()
{
    // Empty texts and both tallies off go to every output once; bound ones follow their signal.
    for (int32_t n = 0; n < GetSlotCount(); ++n)
        Slot(n).change = kChangeAll;
}

void CSerial_UMD_Tango::TickTimers(uint32_t elapsedMs)
{
    if (CountDownTimeout(m_Refresh, elapsedMs))
    {
        m_Refresh = kRefreshMs;
        RequestRefresh();
    }
    if (CountDownTimeout(m_GapCountdown, elapsedMs))
    {
        // With an empty queue nothing is written and the countdown stays at zero, so the next
        // SendLine writes directly.
        CQueued_MessagePtr message;
        if (DequeueTransmit(message) && message)
            WriteLine(std::string(message->bytes.begin(), message->bytes.end()));
    }
}

std::array<std::string, 3> CSerial_UMD_Tango::BuildLines(int32_t n, const std::string& text, uint32_t tally)
{
    // Control characters are blanked before the cut; a CR or LF left in the text would end the
    // line early.
    const std::string shown(platform::CutToCodePoints(display_support::BlankControls(text), kTextCharacters));
    return {tgu::Line(n, "PUT", shown), tgu::Line(n, "LTS", (tally & 1) ? "1" : "0"),
            tgu::Line(n, "RTS", (tally & 2) ? "1" : "0")};
}

void CSerial_UMD_Tango::SendChanges(uint32_t elapsedMs)
{
    for (int32_t n = 0; n < GetSlotCount(); ++n)
    {
        uint32_t& unit = m_UnitCountdowns[static_cast<size_t>(n / 4)];
        // Counted down at the unit's first output alone; doing it for all four would subtract the
        // elapsed time four times per tick.
        if (n % 4 == 0)
            CountDownTimeout(unit, elapsedMs);
        SSlot& slot = Slot(n);
        // A held slot keeps its change flags, so a later tick sends it with the label and tally it
        // has by then.
        if ((m_bSlow && unit != 0) || slot.change == 0)
            continue;
        slot.change = 0;
        for (const std::string& line : BuildLines(n, slot.labelToSend, slot.tally))
            SendLine(line);
        unit = m_UnitPause;
    }
}

void CSerial_UMD_Tango::SendLine(const std::string& line)
{
    const std::string bytes = display_support::ToAnsi(line);
    if (m_GapCountdown != 0)
    {
        auto message = std::make_shared<CQueued_Message>();
        message->bytes.assign(bytes.begin(), bytes.end());
        QueueTransmit(std::move(message));
        return;
    }
    WriteLine(bytes);
}

void CSerial_UMD_Tango::WriteLine(const std::string& bytes)
{
    m_GapCountdown = m_MessageGap;
    Write(bytes.data(), bytes.size());
    if (IsTraceOn())
        TraceText("\v" + GetDisplayName() + " - UMDs Tango: (" + std::to_string(GetMonotonicMilliseconds()) + ") " +
                      display_support::FromAnsi(bytes.substr(0, bytes.find('\r'))) + "\v",
                  tgu::kSentColour);
}
