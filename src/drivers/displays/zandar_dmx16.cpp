/*
 * Drives the splitter one step per prompt. ReceiveByte records prompts, line ends and activity,
 * and OnTick alone decides what to send. Each Send uses up the prompt, so nothing but the silence
 * poll goes out until the next ">". When a prompt finds no batch waiting, the tick fills m_Pending
 * from the signals or the identification texts, and a later tick sends it.
 */
#include "drivers/displays/zandar_dmx16.h"

#include <cstdio>
#include <utility>

#include "drivers/displays/display_setting_names.h"
#include "comm/protocol_table.h"
#include "drivers/displays/display_support.h"
#include "engine/count_down_timeout.h"

MV_IMPLEMENT_DYNCREATE(CSerial_UMD_Zandar_DMX16, CSerial_UMD_DisplaySlots)
MV_REGISTER_DRIVER(CSerial_UMD_Zandar_DMX16)

namespace zandar_dmx16_detail {

constexpr const char* kPoll = "SC\r";
constexpr const char* kEchoOff = "ECHO_OFF\r";
constexpr const char* kWhite = "255 255 255";
/// Colours of the tally states red, green, yellow.
constexpr const char* kColours[4] = {"255 255 255", "255 0 0", "0 255 0", "255 255 0"};

CSerial_UMD_DisplaySlots::SScheme Dmx16Scheme()
{
    CSerial_UMD_DisplaySlots::SScheme scheme;
    scheme.slotCount = CSerial_UMD_Zandar_DMX16::kPips;
    scheme.reportGoodAtStart = false;
    return scheme;
}

// Window 3 without an argument gives "PB_OFF 3,". An empty label likewise leaves just the window
// number after the name.
std::string Command(const char* name, int32_t window, const std::string& argument = {})
{
    std::string command = std::string(name) + " " + std::to_string(window);
    if (!argument.empty())
        command += " " + argument;
    return command + ",";
}

}  // namespace zandar_dmx16_detail

namespace zdd = zandar_dmx16_detail;

CSerial_UMD_Zandar_DMX16::CSerial_UMD_Zandar_DMX16() : CSerial_UMD_DisplaySlots(zdd::Dmx16Scheme()) {}

void CSerial_UMD_Zandar_DMX16::ReadSlotIds(int32_t n, SSlot& slot)
{
    RSN id;
    if (GetSettingRsn(display_names::PipName(n), id))
        slot.outboundId = id;
}

void CSerial_UMD_Zandar_DMX16::ReadDriverSettings()
{
    // Starts at "Both". Adding one turns a choice into mode bits: 0 becomes 1 (text), 1 becomes 2
    // (frame) and 2 becomes 3, which is both bits.
    int32_t choice = 2;
    GetSettingInt("Tally Mode", choice);
    // 0 "Text", 1 "Frame", 2 "Both"; another number counts as "Both".
    m_TallyMode = choice >= 0 && choice <= 2 ? static_cast<uint32_t>(choice) + 1 : (kModeText | kModeFrame);
}

void CSerial_UMD_Zandar_DMX16::ReceiveByte(uint8_t byte)
{
    // Any byte counts as activity, whatever it means.
    m_Silence = kSilenceMs;
    if (byte == '\r' || byte == '\n')
    {
        // The device needs a moment after a line of its own; the next batch waits for the tick.
        if (m_Line != "S")
            m_Hold = kLineHoldMs;
        m_Line.clear();
        return;
    }
    // The prompt is recognised as a character, since no line end need follow it, and it is kept
    // out of the line text.
    if (byte == '>')
    {
        m_bPrompt = true;
        return;
    }
    // Bytes beyond the limit are dropped until a line end empties the buffer, which bounds its
    // size.
    if (m_Line.size() < kMaxLine)
        m_Line += static_cast<char>(byte);
}

void CSerial_UMD_Zandar_DMX16::OnTick(uint32_t elapsedMs)
{
    CountDownTimeout(m_Hold, elapsedMs);
    // Checked before the prompt, because without a prompt nothing else here would ever send again.
    if (CountDownTimeout(m_Silence, elapsedMs))
    {
        // A second without a prompt leaves the device's echo setting in doubt, so the next prompt
        // switches it off again and refreshes.
        if (!m_bPrompt)
            m_bEchoOff = false;
        m_Silence = kSilenceMs;
        Send(zdd::kPoll);
        return;
    }
    if (!m_bPrompt || m_Hold != 0)
        return;
    // Comes before any batch. The refresh and the cleared running state make the following ticks
    // build the full display content anew.
    if (!m_bEchoOff)
    {
        m_bEchoOff = true;
        Send(zdd::kEchoOff);
        RequestRefresh();
        ClearRunning();
        return;
    }
    // Emptied in the same step, so a batch is sent once.
    const std::string batch = std::exchange(m_Pending, {});
    if (batch.empty())
    {
        // This only fills m_Pending; the prompt stays valid, so the next tick can send. Signals
        // are not read while a batch waits, so changes in that time merge into their latest state.
        if (CheckRunning())
            UpdateRunning();
        else
            ShowIdentification();
        return;
    }
    // The closing poll also ends the command line with its "\r".
    Send(batch + zdd::kPoll);
}

void CSerial_UMD_Zandar_DMX16::Send(const std::string& text)
{
    const std::string bytes = display_support::ToAnsi(text);
    Write(bytes.data(), bytes.size());
    m_bPrompt = false;
}

// The lowest bit set wins: 0x6 gives green and 0x7 gives red.
CSerial_UMD_Zandar_DMX16::ETallyState CSerial_UMD_Zandar_DMX16::TallyState(uint32_t tally)
{
    if (tally & 1)
        return kRed;
    if (tally & 2)
        return kGreen;
    if (tally & 4)
        return kYellow;
    return kNone;
}

// Example: n = 0, both modes, no new label, from none to red gives "PB_COLOR 1 255 0 0,PB_ON
// 1,PL_COLOR 1 255 0 0,". From red to green PB_ON is left out, as the frame is already on.
std::string CSerial_UMD_Zandar_DMX16::PipCommands(int32_t n, uint32_t mode, const std::string* label, bool named,
                                                  ETallyState previous, ETallyState state, bool refresh)
{
    const int32_t window = n + 1;
    std::string commands;
    if (label)
    {
        commands += zdd::Command("PL_NAME", window, *label);
        if (!named)
            commands += zdd::Command("PL_ON", window);
    }
    if (!refresh && state == previous)
        return commands;
    if (mode & kModeFrame)
    {
        if (state == kNone)
            commands += zdd::Command("PB_OFF", window);
        else
        {
            commands += zdd::Command("PB_COLOR", window, zdd::kColours[state]);
            if (previous == kNone)
                commands += zdd::Command("PB_ON", window);
        }
    }
    // Text has no off state; without a tally it goes back to white, the first colour of the table.
    if (mode & kModeText)
        commands += zdd::Command("PL_COLOR", window, zdd::kColours[state]);
    return commands;
}

void CSerial_UMD_Zandar_DMX16::UpdateRunning()
{
    const bool refresh = TakeRefresh();
    for (int32_t n = 0; n < kPips; ++n)
    {
        CmSignal* signal = GetOutboundSignal(n);
        SReading reading;
        // A slot without a readable signal is passed over and keeps its remembered label and
        // state.
        if (!signal || !ReadSlot(*signal, reading))
            continue;
        SSlot& slot = Slot(n);
        // Blanked before the comparison, because lastLabel holds the text in the form it was sent.
        const std::string label = display_support::BlankCommandCharacters(reading.label);
        const bool labelChanged = refresh || label != slot.lastLabel;
        const auto state = TallyState(reading.tally);
        // Taking the previous state as none on a refresh makes PipCommands send PB_ON again for a
        // lit frame.
        const auto previous = refresh ? kNone : static_cast<ETallyState>(m_States[static_cast<size_t>(n)]);
        m_Pending += PipCommands(n, m_TallyMode, labelChanged ? &label : nullptr, m_Named[static_cast<size_t>(n)],
                                 previous, state, refresh);
        slot.lastLabel = label;
        m_States[static_cast<size_t>(n)] = state;
        m_Named[static_cast<size_t>(n)] = m_Named[static_cast<size_t>(n)] || labelChanged;
    }
}

void CSerial_UMD_Zandar_DMX16::ShowIdentification()
{
    // Runs at each idle prompt while the item is not running; without this test the same texts
    // would be sent endlessly.
    if (!TakeRefresh())
        return;
    for (int32_t n = 0; n < kPips; ++n)
    {
        const SSlot& slot = Slot(n);
        char number[8];
        std::snprintf(number, sizeof number, "%02d", n + 1);
        std::string name = number;
        if (!slot.identification.empty())
            name += " - " + display_support::BlankCommandCharacters(slot.identification);
        // An unbound third window identified as "CAM" reads "03 - CAM - (N/A)".
        if (slot.outboundId.IsNull())
            name += " - (N/A)";
        const int32_t window = n + 1;
        // Switches the frame off and sets white text first, so no tally colour from earlier
        // running remains behind the identification.
        m_Pending += zdd::Command("PB_OFF", window) + zdd::Command("PL_COLOR", window, zdd::kWhite) +
                     zdd::Command("PL_NAME", window, name) + zdd::Command("PL_ON", window);
    }
}
