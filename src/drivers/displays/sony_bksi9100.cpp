/*
 * Keeps picture-in-picture units on one serial line up to date from a tick and a byte receiver.
 * Rebuild makes the units from the settings, each with ready-made byte blocks and pending flags;
 * UpdateRunning or ShowIdentification refreshes texts and borders, and SendNextBlock sends one
 * pending block at a time. Send closes the line through m_bReady until OnReply gets a valid frame
 * or 300 ms have been counted off. A unit's replied flag holds back its blocks until it answers,
 * so a silent unit is passed over. Blocks are refreshed only on ticks where no unit sent or
 * waited.
 */
#include "drivers/displays/sony_bksi9100.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "drivers/displays/display_setting_names.h"
#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "drivers/displays/display_support.h"
#include "engine/count_down_timeout.h"

MV_IMPLEMENT_DYNCREATE(CSerial_Sony_BKSI9100, CSerial_AdminItem)
MV_REGISTER_DRIVER(CSerial_Sony_BKSI9100)

namespace sony_bksi9100_detail {

// Window data starts behind these four bytes: byte 4 + j for inputs and borders, 4 + 17 j for
// texts.
constexpr size_t kHeaderLength = 4;
constexpr int32_t kDefaultOutput = 2;
constexpr int32_t kHighestSecondary = 16;
constexpr uint8_t kOptionBorders = 0x01;
constexpr uint8_t kOptionText = 0x02;
constexpr uint8_t kOptionSwap = 0x08;
constexpr uint8_t kOptionSame = 0x10;
// Start value of both layout bytes. The options never exceed 0x1B, so the first ApplyLayout finds
// a difference and queues the layout.
constexpr uint8_t kUnset = 0xFF;

// Setting keys count windows from 0, unlike the numbers on screen: j = 1 with " Text" gives
// "PiP-01 Text".
std::string WindowKey(size_t j, const char* suffix)
{
    char key[32];
    std::snprintf(key, sizeof key, "PiP-%02zu%s", j, suffix);
    return key;
}

std::string WindowNumber(size_t j)
{
    char text[16];
    std::snprintf(text, sizeof text, "- %zu -", j + 1);
    return text;
}

// A template because the blocks differ in size. The address is cut to one byte, which holds the
// 0..254 that Rebuild hands out.
template <size_t N>
void SetHeader(std::array<uint8_t, N>& block, int32_t address, uint8_t command)
{
    block[0] = CSerial_Sony_BKSI9100::kHeader;
    block[1] = static_cast<uint8_t>(address);
    block[2] = CSerial_Sony_BKSI9100::kChannel;
    block[3] = command;
}

}  // namespace sony_bksi9100_detail

namespace sbd = sony_bksi9100_detail;

SSerial_Sony_BKSI9100_Information::SSerial_Sony_BKSI9100_Information(int32_t unitAddress) : address(unitAddress)
{
    sbd::SetHeader(layout, address, CSerial_Sony_BKSI9100::kLayout);
    layout[4] = sbd::kUnset;
    layout[5] = sbd::kUnset;
    sbd::SetHeader(border, address, CSerial_Sony_BKSI9100::kBorder);
    sbd::SetHeader(text, address, CSerial_Sony_BKSI9100::kText);
    sbd::SetHeader(input, address, CSerial_Sony_BKSI9100::kInput);
    // The slots must exist before Rebuild stores signals by index.
    signals.SetSize(static_cast<int32_t>(kWindows));
}

// The cut is made after the conversion, so 17 counts code page bytes. Field 2 starts at 4 + 2 * 17
// = 38; j is not checked and must be below 9.
void SSerial_Sony_BKSI9100_Information::SetText(size_t j, const std::string& value)
{
    const std::string bytes = display_support::ToAnsi(value);
    uint8_t* field = text.data() + sbd::kHeaderLength + j * kTextField;
    // Clears what a longer earlier text left behind; a text of 17 bytes or more has no terminating
    // zero.
    std::fill(field, field + kTextField, 0);
    std::copy_n(bytes.begin(), std::min(bytes.size(), kTextField), field);
}

// The longest frame is 255 + 3 = 258 bytes, so the buffer does not grow while receiving.
CSerial_Sony_BKSI9100::CSerial_Sony_BKSI9100() { m_Frame.reserve(kReceiveLimit); }

CSerial_Sony_BKSI9100::~CSerial_Sony_BKSI9100() { CSerial_Admin::UnregisterInterfaces(this); }

void CSerial_Sony_BKSI9100::Initialize() { CSerial_Admin::RegisterInterfaces(this); }

bool CSerial_Sony_BKSI9100::ReloadSettings()
{
    CxLockGuard hold(&GetItemLock(), CxLockGuard::eLockWrite);
    // CheckRunning takes this as a document that has just appeared and rebuilds the units; without
    // a document the rebuild waits for one.
    m_bDocument = false;
    return true;
}

// The length is one byte, so at most 255 data bytes fit; the text block, the longest here, has
// 157.
std::vector<uint8_t> CSerial_Sony_BKSI9100::BuildFrame(const uint8_t* data, size_t length)
{
    std::vector<uint8_t> frame{kStx, static_cast<uint8_t>(length)};
    frame.insert(frame.end(), data, data + length);
    // The sum starts with the length, as the checksum covers it but not the leading 02. For the
    // poll of unit 3 it is 04 + 80 + 03 + 01 + 36 = BE, and 100 - BE = 42.
    const uint8_t sum = std::accumulate(data, data + length, static_cast<uint8_t>(length),
                                        [](uint8_t a, uint8_t b) { return static_cast<uint8_t>(a + b); });
    frame.push_back(static_cast<uint8_t>(0x100 - sum));
    return frame;
}

uint8_t CSerial_Sony_BKSI9100::OutputByte(int32_t primary, int32_t secondary)
{
    if (secondary > sbd::kHighestSecondary)
        secondary = primary;
    // Secondary 16 wraps in its four bits: (16 + 1) & 0F = 1, so primary 3 with secondary 16 gives
    // 41.
    return static_cast<uint8_t>(((primary + 1) << 4) | ((secondary + 1) & 0x0F));
}

uint8_t CSerial_Sony_BKSI9100::BorderByte(uint32_t tally)
{
    // Red is tested first, so a signal with both tallies (binary 11) gets the red border.
    if (tally & 0x1)
        return kBorderRed;
    return (tally & 0x2) ? kBorderGreen : 0;
}

// ---- receiving ------------------------------------------------------------------------------

void CSerial_Sony_BKSI9100::ReceiveByte(uint8_t byte)
{
    // Outside a frame, bytes are dropped until a 02 comes; inside one, 02 is plain data.
    if (m_Frame.empty())
    {
        if (byte == kStx)
            m_Frame.push_back(byte);
        return;
    }
    if (m_Frame.size() < kReceiveLimit)
        m_Frame.push_back(byte);
    // A whole frame is the 02, the length, n data bytes and the checksum, so n + 3 bytes. The size
    // test comes first because m_Frame[1] must have arrived.
    if (m_Frame.size() < 2 || m_Frame.size() < static_cast<size_t>(m_Frame[1]) + 3)
        return;
    // Length, data and checksum add up to 0 mod 256 in a good frame.
    const uint8_t sum = std::accumulate(m_Frame.begin() + 1, m_Frame.end(), uint8_t{0},
                                        [](uint8_t a, uint8_t b) { return static_cast<uint8_t>(a + b); });
    if (sum == 0)
        OnReply(m_Frame.data() + 2, m_Frame[1]);
    // Also drops a frame with a wrong checksum; reception starts again at the next 02.
    m_Frame.clear();
}

void CSerial_Sony_BKSI9100::OnReply(const uint8_t* data, size_t length)
{
    // A valid frame proves the link, even if it is short or comes from an address without a unit.
    ReportCommState(true);
    if (length >= 2)
        for (const auto& unit : m_Units)
        {
            if (unit->address != data[1])
                continue;
            unit->replied = true;
            // An answer puts off the next poll, so a unit that is being served needs none.
            unit->pollCountdown = kAnsweredPollMs;
            // Coming online sets changed, so texts and borders are filled and sent again.
            if (!unit->online)
                unit->online = unit->changed = true;
        }
    m_bReady = true;
}

// ---- sending --------------------------------------------------------------------------------

void CSerial_Sony_BKSI9100::Send(const uint8_t* data, size_t length)
{
    // Expects the unit address in data[1], so at least two bytes; the blocks and Request both have
    // four header bytes.
    const std::vector<uint8_t> frame = BuildFrame(data, length);
    Write(frame.data(), frame.size());
    m_bReady = false;
    m_ReadyCountdown = kReadyMs;
    for (const auto& unit : m_Units)
        if (unit->address == data[1])
        {
            // From here the unit gets no further block until OnReply sets the flag again.
            unit->replied = false;
            unit->pollCountdown = kAnsweredPollMs;
        }
}

void CSerial_Sony_BKSI9100::Request(const SUnit& unit, uint8_t command)
{
    const uint8_t data[] = {kHeader, static_cast<uint8_t>(unit.address), kChannel, command};
    Send(data, sizeof data);
}

// Counts the poll times in list order and stops at the first one due; the units behind it do not
// count on that tick. True means a poll went out.
bool CSerial_Sony_BKSI9100::PollDue(uint32_t elapsedMs)
{
    for (const auto& unit : m_Units)
    {
        if (!CountDownTimeout(unit->pollCountdown, elapsedMs))
            continue;
        // Nothing came back since the last frame to this unit. A new unit starts this way too, so
        // its first poll also reports the link as lost.
        if (!unit->replied)
        {
            unit->online = false;
            ReportCommState(false);
        }
        // Sending starts the unit's 10 s again, so an unanswered unit is polled every 10 s.
        unit->pollCountdown = static_cast<uint32_t>(m_Units.size()) * kPollPerUnitMs;
        Request(*unit, kPoll);
        return true;
    }
    return false;
}

// Sends at most one frame. True ends the tick's work, also when the unit only waits, so the units
// behind it are not served meanwhile.
bool CSerial_Sony_BKSI9100::SendNextBlock(SUnit& unit)
{
    if (unit.statusPending)
    {
        unit.statusPending = false;
        Request(unit, kStatus);
        return true;
    }
    // Reached only after the status request has been answered, so the second after a layout starts
    // with that answer.
    if (unit.replyCountdown != 0)
    {
        CountDownTimeout(unit.replyCountdown, m_TickElapsed);
        return true;
    }
    // Clears the flag before sending and, if asked, queues a status request to go out before the
    // unit's next block.
    const auto send = [this, &unit](const auto& block, bool& pending, bool status) {
        pending = false;
        Send(block.data(), block.size());
        unit.statusPending = status;
    };
    if (unit.layoutPending)
    {
        send(unit.layout, unit.layoutPending, true);
        unit.replyCountdown = kAfterLayoutMs;
    }
    else if (unit.inputPending)
        send(unit.input, unit.inputPending, true);
    else if (unit.textPending)
        send(unit.text, unit.textPending, true);
    else if (unit.borderPending)
        send(unit.border, unit.borderPending, false);
    else
        return false;
    return true;
}

void CSerial_Sony_BKSI9100::OnTick(uint32_t elapsedMs)
{
    m_TickElapsed = elapsedMs;
    if (m_bReady)
    {
        if (PollDue(elapsedMs))
            return;
    }
    else if (m_ReadyCountdown == 0)
        m_bReady = true;  // the wait ended at the last tick
    else
    {
        // The tick after this reaches zero opens the line again and may send at once.
        CountDownTimeout(m_ReadyCountdown, elapsedMs);
        return;
    }
    for (const auto& unit : m_Units)
        if (unit->replied && SendNextBlock(*unit))
            return;
    // May replace all units, so it must stay outside the loops over m_Units.
    const bool running = CheckRunning();
    gpio_driver::CItemDocument document(*this);
    for (const auto& unit : m_Units)
    {
        if (running && document.IsValid())
            UpdateRunning(*unit);
        else if (!running)
            ShowIdentification(*unit);
    }
}

// ---- units ----------------------------------------------------------------------------------

bool CSerial_Sony_BKSI9100::CheckRunning()
{
    const bool document = GetDocumentMatrix() != nullptr;
    const bool running = CSerial_Admin::IsItemRunning(this);
    // A vanished document causes no rebuild by itself; it is noted, and its return causes one.
    const bool rebuild = (document && !m_bDocument) || running != m_bRunning;
    m_bDocument = document;
    m_bRunning = running;
    if (rebuild)
        Rebuild();
    return m_bRunning;
}

void CSerial_Sony_BKSI9100::Rebuild()
{
    // Drops online states and pending flags too: new units wait 1000 ms for their first poll and
    // get no block before they answer.
    m_Units.clear();
    InvalidateSettings();
    LoadSettings();
    gpio_driver::CItemDocument document(*this);
    for (int32_t u = 0; u < kAddresses; ++u)
    {
        std::string present;
        // Only the presence of the setting counts; its value is not used.
        if (!GetSettingText(display_names::UnitSettingName(u, display_names::kUnitPresentSuffix), present))
            continue;
        auto unit = std::make_unique<SUnit>(u);
        // Makes the first refresh fill all nine texts and borders.
        unit->changed = true;
        for (size_t j = 0; j < SUnit::kWindows; ++j)
        {
            SUnit::SWindow& window = unit->windows[j];
            GetSettingRsn(display_names::UnitSettingName(u, sbd::WindowKey(j, "")), window.id);
            GetSettingText(display_names::UnitSettingName(u, sbd::WindowKey(j, " Text")), window.fixedText);
            // Without a setting, window j takes input j. The block holds the value plus 1: setting
            // 7 is sent as 8.
            int32_t input = static_cast<int32_t>(j);
            GetSettingInt(display_names::UnitSettingName(u, sbd::WindowKey(j, " Input")), input);
            unit->input[sbd::kHeaderLength + j] = static_cast<uint8_t>(input + 1);
            CmSignal* signal = document.IsValid() ? display_support::FindSignal(*this, window.id) : nullptr;
            unit->signals.SetAt(static_cast<int32_t>(j), signal);
            window.identification = signal ? signal->GetLabelText(1, 1) : std::string();
            window.tallyState = 0;
        }
        unit->inputPending = true;
        ApplyLayout(*unit);
        m_Units.push_back(std::move(unit));
    }
}

void CSerial_Sony_BKSI9100::ApplyLayout(SUnit& unit)
{
    // Gives the option's bit or 0; a missing setting keeps the fallback.
    const auto flag = [this, &unit](const char* name, bool fallback, uint8_t bit) {
        bool on = fallback;
        GetSettingBool(display_names::UnitSettingName(unit.address, name), on);
        return on ? bit : uint8_t{0};
    };
    int32_t primary = sbd::kDefaultOutput;
    int32_t secondary = sbd::kDefaultOutput;
    GetSettingInt(display_names::UnitSettingName(unit.address, "Primary"), primary);
    GetSettingInt(display_names::UnitSettingName(unit.address, "Secondary"), secondary);
    const uint8_t output = OutputByte(primary, secondary);
    const uint8_t options = flag("Enable Borders", true, sbd::kOptionBorders) |
                            flag("Enable Text", true, sbd::kOptionText) | flag("Swap Outputs", false, sbd::kOptionSwap) |
                            flag("Same Picture", false, sbd::kOptionSame);
    if (output != unit.layout[4] || options != unit.layout[5])
        unit.layoutPending = true;
    unit.layout[4] = output;
    unit.layout[5] = options;
}

// A window shows its fixed text, else label 1 of its signal's current source, else "- j -".
void CSerial_Sony_BKSI9100::UpdateRunning(SUnit& unit)
{
    for (size_t j = 0; j < SUnit::kWindows; ++j)
    {
        SUnit::SWindow& window = unit.windows[j];
        const CmSignal* signal = unit.signals.GetAt(static_cast<int32_t>(j));
        // The source's label is not asked for while a fixed text covers it.
        const std::string label =
            window.fixedText.empty() && signal ? signal->GetSourceLabel(1, 1, false) : std::string();
        if (unit.changed || label != window.lastLabel || signal != window.signalShown)
        {
            window.lastLabel = label;
            window.signalShown = signal;
            unit.SetText(j, !window.fixedText.empty() ? window.fixedText
                                                      : (label.empty() ? sbd::WindowNumber(j) : label));
            unit.textPending = true;
        }
        const uint32_t tally = signal ? signal->GetTally() & 0x3 : 0;
        // An internal state, not the byte sent: red is 1 here but 2 in the border block. Red alone
        // and red with green are the same state, so going between them sends nothing.
        const uint32_t state = (tally & 0x1) ? 1 : ((tally & 0x2) ? 2 : 0);
        if (unit.changed || state != window.tallyState)
        {
            window.tallyState = state;
            unit.border[sbd::kHeaderLength + j] = BorderByte(tally);
            unit.borderPending = true;
        }
    }
    // Only after the loop, as each window tests the flag.
    unit.changed = false;
}

// Texts from the labels stored by Rebuild, filled once per change: label "Camera 1" in window 4
// gives "5 - Camera 1". The prefix leaves 13 of the 17 bytes for the label.
void CSerial_Sony_BKSI9100::ShowIdentification(SUnit& unit)
{
    if (!unit.changed)
        return;
    unit.changed = false;
    for (size_t j = 0; j < SUnit::kWindows; ++j)
    {
        const std::string& label = unit.windows[j].identification;
        unit.SetText(j, label.empty() ? sbd::WindowNumber(j) : std::to_string(j + 1) + " - " + label);
        unit.border[sbd::kHeaderLength + j] = 0;
    }
    unit.textPending = unit.borderPending = true;
}
