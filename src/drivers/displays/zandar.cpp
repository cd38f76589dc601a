/*
 * Turns changed display slots into command lines for the device and watches the link by the line
 * ends that come back. ReceiveByte and TickTimers share the keep-alive timer and the line-end flag
 * to decide whether the link is good. SendChanges builds at most one line per call and then holds
 * itself back through the send pause, which a received line end lifts early. HandleRequest serves
 * the published controls from the same parameter table that checks written values.
 */
#include "drivers/displays/zandar.h"

#include <cstdio>

#include "comm/protocol_table.h"
#include "core/trace.h"
#include "drivers/displays/display_support.h"
#include "ember/ember_container.h"
#include "engine/count_down_timeout.h"

MV_IMPLEMENT_DYNCREATE(CSerial_UMD_Zandar, CSerial_UMD_DisplaySlots)
MV_REGISTER_DRIVER(CSerial_UMD_Zandar)

namespace zandar_detail {

constexpr char kSentColour = 'N';
constexpr char kRawColour = 'B';
constexpr uint8_t kTallyBits = 3;
/// Windows 1..127 take labels; window 128 takes tallies only.
constexpr int32_t kLabelSlots = 127;

CSerial_UMD_DisplaySlots::SScheme ZandarScheme()
{
    CSerial_UMD_DisplaySlots::SScheme scheme;
    scheme.slotCount = CSerial_UMD_Zandar::kSlots;
    scheme.tallyMask = 0x7F;
    scheme.refreshMarksAll = true;
    scheme.reportGoodAtStart = false;
    return scheme;
}

// One row serves both publishing and checking, so the range a client is shown is the range that
// ParameterCommand accepts. Both bounds are inclusive.
struct SParameter
{
    uint32_t number;
    const char* description;
    int32_t minimum;
    int32_t maximum;
};

// Full Screen starts at 0 because 0 is a command of its own, the return from full screen.
constexpr SParameter kParameters[] = {
    {CSerial_UMD_Zandar::kLoadPreset, "Load Preset", 1, 99},
    {CSerial_UMD_Zandar::kFullScreen, "Full Screen", 0, 99},
};

// Null for a number that is not published; callers test this before they use the row.
const SParameter* FindParameter(uint32_t number)
{
    for (const SParameter& parameter : kParameters)
        if (parameter.number == number)
            return &parameter;
    return nullptr;
}

// Skipping empty commands keeps stray separators out: joining "A", "" and "B" gives "A;B".
void Join(std::string& line, const std::string& command)
{
    if (command.empty())
        return;
    if (!line.empty())
        line += ';';
    line += command;
}

}  // namespace zandar_detail

namespace zd = zandar_detail;

CSerial_UMD_Zandar::CSerial_UMD_Zandar() : CSerial_UMD_DisplaySlots(zd::ZandarScheme()) {}

CSerial_UMD_Zandar::~CSerial_UMD_Zandar() { CReflectHub::UnregisterTarget(this); }

void CSerial_UMD_Zandar::LoadSettings()
{
    display_support::LoadReflectIdentifier(*this, *this, m_ReflectIdentifier, "Zandar ", "Zandar");
}

void CSerial_UMD_Zandar::ReadDriverSettings()
{
    // Read as the device's settings offer it; the timing does not depend on it.
    m_bSlow = false;
    GetSettingBool("Slow", m_bSlow);
}

void CSerial_UMD_Zandar::ReceiveByte(uint8_t byte)
{
    // Traced before the filter below, so bytes that are otherwise ignored show up as well.
    if (IsRawTraceOn())
    {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x,", byte);
        TraceText(hex, zd::kRawColour);
    }
    // The content of a reply plays no part; a line end alone proves that the device is alive. A
    // "\r\n" pair counts twice, and the second merely sets the same values again.
    if (byte != '\r' && byte != '\n')
        return;
    m_KeepAlive = kKeepAliveMs;
    m_SendPause = 0;
    m_bLineEnd = true;
    if (m_bLinkGood)
        return;
    m_bLinkGood = true;
    ReportCommState(true);
    // Armed only on the change from bad to good, so steady traffic does not keep pushing the
    // refresh back.
    m_Refresh = kRefreshAfterGoodMs;
}

void CSerial_UMD_Zandar::TickTimers(uint32_t elapsedMs)
{
    if (CountDownTimeout(m_KeepAlive, elapsedMs))
    {
        m_KeepAlive = kKeepAliveMs;
        Send("\r\n");
        // The flag tells whether a line end came since the previous keep-alive. The first expiry
        // after one clears it, and the next finds it clear and reports the loss. While the link
        // stays down, the loss is reported again with each keep-alive.
        if (m_bLineEnd)
            m_bLineEnd = false;
        else
        {
            ReportCommState(false);
            m_bLinkGood = false;
            // Drops a refresh still pending from the link that was just lost; the next good link
            // arms a new one.
            m_Refresh = 0;
        }
    }
    if (CountDownTimeout(m_Refresh, elapsedMs))
        RequestRefresh();
}

// Example: n = 4, change 0x3 and tally 0x2 give "TALLY_SET 5 1 0;TALLY_SET 5 2 1". Change bits
// above the third produce no command.
std::string CSerial_UMD_Zandar::TallyCommands(int32_t n, uint8_t change, uint32_t tally)
{
    std::string line;
    char command[48];
    // Lamps going off first, then lamps going on.
    for (const bool on : {false, true})
        for (uint8_t bit = 0; bit < zd::kTallyBits; ++bit)
            if ((change & (1u << bit)) && ((tally & (1u << bit)) != 0) == on)
            {
                std::snprintf(command, sizeof command, "TALLY_SET %d %u %d", n + 1, bit + 1u, on ? 1 : 0);
                zd::Join(line, command);
            }
    return line;
}

// A quote inside the label would end the quoted text early, and a ";" would start another command.
std::string CSerial_UMD_Zandar::LabelCommand(int32_t n, const std::string& label)
{
    return "UMD_SET " + std::to_string(n + 1) + " 1 '" + display_support::BlankCommandCharacters(label) + "'";
}

void CSerial_UMD_Zandar::SendChanges(uint32_t elapsedMs)
{
    CountDownTimeout(m_SendPause, elapsedMs);
    // Changes stay marked in their slots during the pause, so a slot that changes several times
    // sends just its latest state.
    if (m_SendPause != 0)
        return;
    std::string line;
    for (int32_t n = 0; n < GetSlotCount(); ++n)
    {
        SSlot& slot = Slot(n);
        const uint8_t taken = slot.change;
        // Takes the tally bits and leaves the label bit for the second pass, which may come in a
        // later call.
        slot.change = taken & kLabelChanged;
        if (taken != 0)
            zd::Join(line, TallyCommands(n, taken, slot.tally));
    }
    // Labels go out only when no tally is due, so lamps are never delayed by text.
    if (line.empty())
    {
        for (int32_t n = 0; n < zd::kLabelSlots; ++n)
        {
            SSlot& slot = Slot(n);
            const uint8_t taken = slot.change;
            slot.change = taken & static_cast<uint8_t>(~kLabelChanged);
            if (taken & kLabelChanged)
                zd::Join(line, LabelCommand(n, slot.labelToSend));
        }
    }
    if (line.empty())
        return;
    m_SendPause = kSendPauseMs;
    Send(line + "\r\n");
}

// Keep-alives and control commands come here directly, so they neither wait for the send pause nor
// start it. The trace shows the text before its conversion.
void CSerial_UMD_Zandar::Send(const std::string& text)
{
    const std::string bytes = display_support::ToAnsi(text);
    Write(bytes.data(), bytes.size());
    if (IsTraceOn())
        TraceText("\v" + display_support::ItemName(*this) + " - Zandar: " + text + "\v", zd::kSentColour);
}

// Load Preset 5 gives "Z_ShowFile 5", Full Screen 0 gives "FULLSCREEN_RET", and Load Preset 0 is
// below its minimum and gives an empty string.
std::string CSerial_UMD_Zandar::ParameterCommand(uint32_t number, int32_t value)
{
    const zd::SParameter* parameter = zd::FindParameter(number);
    if (!parameter || value < parameter->minimum || value > parameter->maximum)
        return {};
    if (number == kLoadPreset)
        return "Z_ShowFile " + std::to_string(value) + "\r\n";
    return value >= 1 ? "FULLSCREEN " + std::to_string(value) + "\r\n" : "FULLSCREEN_RET\r\n";
}

bool CSerial_UMD_Zandar::HandleRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response)
{
    // Must come first: a deferred request leaves with false before any child is answered or any
    // command sent.
    if (DeferRequest(*this, holder, element))
        return false;
    for (const auto& child : element.GetChildList())
    {
        uint32_t number = 0;
        int32_t value = 0;
        if (reflect_request::IsDirectoryRequest(*child))
        {
            for (const zd::SParameter& entry : zd::kParameters)
            {
                auto* parameter = new CGlow_Parameter(entry.number, entry.description);
                parameter->SetRange(entry.minimum, entry.maximum);
                parameter->AddWritable(true);
                response.AddChild(parameter);
            }
        }
        else if (reflect_request::GetPrivateValue(*child, number, value) && zd::FindParameter(number))
        {
            // The lookup above has already found the number, so an empty command can only mean a
            // value out of range.
            const std::string command = ParameterCommand(number, value);
            if (command.empty())
                TracePlain("\v%s > Zandar: value %d of \"%s\" is outside its range; not sent\v",
                           display_support::ItemName(*this).c_str(), value, zd::FindParameter(number)->description);
            else
                Send(command);
        }
    }
    return true;
}
