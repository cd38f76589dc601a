/*
 * Plays control panels to a DD-35 on a serial link, so that crosspoints are taken by simulated key
 * presses and learned from the lamps the switcher lights. ReceiveByte cuts the stream at breaks
 * and passes polls to HandlePoll and checksummed frames to HandleFrame. An assignment frame must
 * first give a panel its address; two polls then draw the announcement answers, and later ones can
 * carry keys. SetCrosspoint only stores a wish, which PressNextKey turns into keys poll by poll,
 * and HandleLamps reports the result. The handlers share the panel arrays and rely on their caller
 * holding m_Lock.
 */
#include "drivers/routers/thomson_mpk.h"

#include <cstdio>
#include <string>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Thomson_MPK, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_Thomson_MPK)

namespace thomson_mpk_detail {

constexpr size_t kAssignmentLength = 9;  // FF 07 00 id id id id address checksum
constexpr size_t kLampsAt = 4;

}  // namespace thomson_mpk_detail

namespace mpk_wire = thomson_mpk_detail;

CSerial_XSwitch_Thomson_MPK::CSerial_XSwitch_Thomson_MPK()
{
    SetLayerCount(1);
    m_Addresses.fill(kNoAddress);
    m_HeldKeys.fill(kNoKey);
    m_Buffer.reserve(kBufferSize);
    ResetPanels();
}

CSerial_XSwitch_Thomson_MPK::~CSerial_XSwitch_Thomson_MPK() { CSerial_Admin::UnregisterInterfaces(this); }

// The panel is used as an index unchecked, so callers must pass 0 to kPanels - 1. The result is
// kNoAddress until an assignment arrives, and again after the polls stop.
uint8_t CSerial_XSwitch_Thomson_MPK::GetBusAddress(int panel) const
{
    std::lock_guard hold(m_Lock);
    return m_Addresses[static_cast<size_t>(panel)];
}

int32_t CSerial_XSwitch_Thomson_MPK::GetSelectedBus(int panel) const
{
    std::lock_guard hold(m_Lock);
    return m_SelectedBuses[static_cast<size_t>(panel)];
}

// -1 stands for unknown, so the first complete lamp message after a reset is reported whatever
// source it shows. Addresses are kept: an assigned panel goes on answering polls but starts again
// with its two announcement answers.
void CSerial_XSwitch_Thomson_MPK::ResetPanels()
{
    m_Announced.fill(false);
    m_DesiredSources.fill(-1);
    m_CurrentSources.fill(-1);
    m_SelectedBuses.fill(-1);
}

void CSerial_XSwitch_Thomson_MPK::ReadIdentifiers()
{
    for (int panel = 0; panel < kPanels; ++panel)
    {
        // The lookup starts from the one-based panel number, matching the number in the setting's
        // name: panel 0 has identifier 1 and "MPK Identifier 1".
        uint32_t identifier = static_cast<uint32_t>(panel + 1);
        GetSettingDword("MPK Identifier " + std::to_string(panel + 1), identifier);
        m_Identifiers[static_cast<size_t>(panel)] = identifier;
    }
}

void CSerial_XSwitch_Thomson_MPK::OnSerial_Attach()
{
    CSerial_XSwitch::OnSerial_Attach();
    std::lock_guard hold(m_Lock);
    ReadIdentifiers();
}

void CSerial_XSwitch_Thomson_MPK::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    std::lock_guard hold(m_Lock);
    ReadIdentifiers();
    ResetPanels();
}

bool CSerial_XSwitch_Thomson_MPK::SetCrosspoint(int target, int source, int /*layer*/)
{
    if (target < 0 || target >= kSlots || source < 0 || source >= kSlots)
        return false;
    std::lock_guard hold(m_Lock);
    // Nothing is sent here, because a panel may speak only when polled. A newer request for the
    // same target replaces one still waiting, and true means stored, not taken.
    m_DesiredSources[static_cast<size_t>(target)] = source;
    return true;
}

int CSerial_XSwitch_Thomson_MPK::PanelAt(uint8_t address) const
{
    // Unassigned panels hold kNoAddress themselves, so without this test a frame carrying that
    // value would match the first of them.
    if (address == kNoAddress)
        return -1;
    for (int panel = 0; panel < kPanels; ++panel)
        if (m_Addresses[static_cast<size_t>(panel)] == address)
            return panel;
    return -1;
}

// ---- answers ----------------------------------------------------------------------------------

// 02, address, N (payload + checksum), payload, checksum: address to checksum sum to 0.
std::vector<uint8_t> CSerial_XSwitch_Thomson_MPK::Answer(uint8_t address, std::span<const uint8_t> payload)
{
    std::vector<uint8_t> answer{eeAnswerStart, address, static_cast<uint8_t>(payload.size() + 1)};
    answer.insert(answer.end(), payload.begin(), payload.end());
    uint8_t sum = 0;
    // The sum starts at index 1 because the start byte is outside the checksum. For address 30 and
    // payload 05 (hex), N is 02, the sum is 37 and the checksum C9, giving 02 30 02 05 C9.
    for (size_t i = 1; i < answer.size(); ++i)
        sum = static_cast<uint8_t>(sum + answer[i]);
    answer.push_back(static_cast<uint8_t>(-sum));
    return answer;
}

void CSerial_XSwitch_Thomson_MPK::SendAnswer(uint8_t address, std::span<const uint8_t> payload)
{
    const std::vector<uint8_t> answer = Answer(address, payload);
    Write(answer.data(), answer.size());
    if (!IsTraceOn())
        return;
    std::string text = "\v" + GetDisplayName() + " > DD-35: ";
    char hex[8];
    for (size_t i = 0; i < answer.size(); ++i)
    {
        std::snprintf(hex, sizeof hex, i == 0 ? "%02x" : i == 1 || i + 1 == answer.size() ? "-%02x" : ",%02x", answer[i]);
        text += hex;
    }
    TraceText(text + "\v", 'F');
}

void CSerial_XSwitch_Thomson_MPK::SendEnd()
{
    const uint8_t end = eeEnd;
    Write(&end, 1);
}

// ---- reader -----------------------------------------------------------------------------------

void CSerial_XSwitch_Thomson_MPK::OnBreakReceived()
{
    std::lock_guard hold(m_Lock);
    // A break always begins a frame: a frame cut short is given up rather than joined to the next.
    m_Position = 0;
    m_Buffer.clear();
    m_bBreakSeen = false;
    if (IsRawTraceOn())
        TracePlain("*");
}

void CSerial_XSwitch_Thomson_MPK::ReceiveByte(uint8_t byte)
{
    std::lock_guard hold(m_Lock);
    // The break mark acts as an escape: followed by 00 it is a break, followed by another byte it
    // is dropped and that byte is read as data. A doubled mark therefore yields one data byte of
    // that value.
    if (std::exchange(m_bBreakSeen, false))
    {
        if (byte == 0x00)
        {
            m_Position = 0;
            m_Buffer.clear();
            return;
        }
    }
    else if (byte == eeBreakMark)
    {
        m_bBreakSeen = true;
        return;
    }
    // A negative position means idle: bytes are ignored until the next break sets it back to 0.
    if (m_Position < 0)
    {
        if (IsRawTraceOn())
            TracePlain("%s < DD-35 (idle): %02x", GetDisplayName().c_str(), byte);
        return;
    }
    if (m_Buffer.size() >= kBufferSize)
    {
        m_Position = -1;
        return;
    }
    m_Buffer.push_back(byte);
    m_Position = static_cast<int32_t>(m_Buffer.size());
    if (m_Buffer.size() == 2)
    {
        // A poll is just address and eePoll, without length or checksum, so it has to be
        // recognised before the second byte is taken as a length.
        if (m_Buffer[1] == eePoll)
        {
            const uint8_t address = m_Buffer[0];
            m_Buffer.clear();
            m_Position = 0;  // another frame may follow without a break
            HandlePoll(address);
            return;
        }
        // N counts the payload and checksum, so address and N itself are added: an assignment
        // starting FF 07 is complete at 7 + 2 = 9 bytes.
        m_Expected = size_t{m_Buffer[1]} + 2;
    }
    // m_Expected is set only at the second byte; the first test keeps a lone byte from being
    // measured against the previous frame's length.
    if (m_Buffer.size() < 2 || m_Buffer.size() < m_Expected)
        return;
    // Set before the checksum test, so that after a good or a bad frame alike the reader waits for
    // a break.
    m_Position = -1;
    uint8_t sum = 0;
    for (const uint8_t b : m_Buffer)
        sum = static_cast<uint8_t>(sum + b);
    if (sum != 0)
    {
        TracePlain("%s <checksum error %02x>", GetDisplayName().c_str(), sum);
        return;
    }
    HandleFrame(m_Buffer);
}

void CSerial_XSwitch_Thomson_MPK::TraceFrame(std::span<const uint8_t> frame, bool ours) const
{
    if (!IsTraceOn())
        return;
    std::string text = std::string(ours ? "\v" : "\v~CD") + GetDisplayName() + " < DD-35: ";
    char hex[16];
    for (size_t i = 0; i < frame.size(); ++i)
    {
        std::snprintf(hex, sizeof hex, i == 0 ? "~CA%02x~CF" : i == 2 ? ",~CB%02x~CF" : ",%02x", frame[i]);
        text += hex;
    }
    TraceText(text + "\v", 'F');
}

void CSerial_XSwitch_Thomson_MPK::HandleFrame(std::span<const uint8_t> frame)
{
    // Assignments come first because their leading byte is not a panel's address, and a panel
    // without an address could not be found by PanelAt.
    if (frame[0] == eeAssignment)
    {
        HandleAssignment(frame);
        return;
    }
    if (!GetConfiguration())
        return;
    const int panel = PanelAt(frame[0]);
    TraceFrame(frame, panel >= 0);
    if (panel < 0)
        return;
    m_CurrentPanel = static_cast<uint8_t>(panel);
    if (frame.size() > 3 && frame[2] == eeSetLamps)
    {
        if (IsTraceOn())
            TraceText("\vSet Lamps\v", 'F');
        HandleLamps(panel, frame);
    }
    // The end byte answers any valid frame to one of our panels, whether its command was
    // understood or not. Frames for other addresses stay unanswered.
    SendEnd();
}

void CSerial_XSwitch_Thomson_MPK::HandleAssignment(std::span<const uint8_t> frame)
{
    if (frame.size() < mpk_wire::kAssignmentLength || frame[2] != 0x00)
        return;
    // The identifier is sent high byte first: 00 00 00 02 is 2, the starting value of panel 1. If
    // two panels share an identifier, the lower one gets the address.
    const uint32_t identifier =
        (uint32_t{frame[3]} << 24) | (uint32_t{frame[4]} << 16) | (uint32_t{frame[5]} << 8) | frame[6];
    for (int panel = 0; panel < kPanels; ++panel)
    {
        if (m_Identifiers[static_cast<size_t>(panel)] != identifier)
            continue;
        // Only a changed address restarts the announcement; a repeat of the same one is just
        // acknowledged. After a lost link the address is kNoAddress, so a new assignment counts as
        // a change.
        if (std::exchange(m_Addresses[static_cast<size_t>(panel)], frame[7]) != frame[7])
            m_Announced[static_cast<size_t>(panel)] = false;
        SendEnd();
        return;
    }
}

// addr N 22 K, then K pairs (lamp, state) and the checksum: the last lit source lamp and the last
// lit bus lamp give the crosspoint.
void CSerial_XSwitch_Thomson_MPK::HandleLamps(int panel, std::span<const uint8_t> frame)
{
    const size_t available = (frame.size() - 1 - mpk_wire::kLampsAt) / 2;  // pairs before the checksum
    const size_t count = std::min<size_t>(frame[3], available);
    int source = -1;
    int bus = -1;
    for (size_t i = 0; i < count; ++i)
    {
        const uint8_t lamp = frame[mpk_wire::kLampsAt + 2 * i];
        if (frame[mpk_wire::kLampsAt + 2 * i + 1] == 0)
            continue;
        if (lamp < kFirstBusKey)
            source = lamp;
        else if (lamp < kFirstBusKey + kBuses)
            bus = lamp - kFirstBusKey;
    }
    // Both lamps are needed to name a crosspoint; a message lighting only one kind leaves the
    // known state untouched.
    if (source < 0 || bus < 0)
        return;
    // Stored before the duplicate test below, since PressNextKey needs the selected bus even when
    // the crosspoint itself is old news.
    m_SelectedBuses[static_cast<size_t>(panel)] = bus;
    const int target = panel * kBuses + bus;
    if (std::exchange(m_CurrentSources[static_cast<size_t>(target)], source) == source)
        return;
    TraceReportPlain("\v%s: X-Switch: T:%04d, S:%04d, L:-- - DD-35\v", GetDisplayName().c_str(), target, source);
    ReportCrosspoint(target, source, 0, 0, nullptr, false);
}

// ---- polls ------------------------------------------------------------------------------------

void CSerial_XSwitch_Thomson_MPK::HandlePoll(uint8_t address)
{
    const int panel = PanelAt(address);
    if (panel < 0)
        return;
    const size_t p = static_cast<size_t>(panel);
    m_CurrentPanel = static_cast<uint8_t>(panel);
    // Polls during the announcement restart the watchdog too, although the link is reported up
    // only from the third poll on.
    m_Watchdog = kWatchdogMs;
    if (!m_Announced[p])
    {
        m_Announced[p] = true;
        m_Ready[p] = false;
        const uint8_t first[] = {eeFirstAnswer};
        SendAnswer(address, first);
        return;
    }
    if (!m_Ready[p])
    {
        m_Ready[p] = true;
        const uint8_t second[] = {eeSecondAnswer};
        SendAnswer(address, second);
        return;
    }
    ReportCommState(true);
    if (m_HeldKeys[p] != kNoKey)
    {
        // A held key stays down for kHoldPolls further polls, answered with the end byte alone;
        // the poll after those sends the release. No new key is pressed meanwhile.
        if (m_HoldCounter > 0)
        {
            --m_HoldCounter;
        }
        else
        {
            const uint8_t up[] = {eeKey, 0x01, m_HeldKeys[p], 0x00};
            SendAnswer(address, up);
            m_HeldKeys[p] = kNoKey;
        }
    }
    else if (m_HoldOff == 0 && !PressNextKey(panel) && m_ScanPosition / kBuses == panel)
    {
        m_HoldOff = kScanHoldOffMs;
        m_ScanPosition = static_cast<uint8_t>((m_ScanPosition + 1) % kSlots);
    }
    SendEnd();
}

// A take needs two presses when its bus is not selected. For source 5 on bus 2, key kFirstBusKey +
// 2 goes first and the wish is kept; once the lamps show bus 2 selected, key 5 follows. Lower
// buses are served first, and false means no key was due.
bool CSerial_XSwitch_Thomson_MPK::PressNextKey(int panel)
{
    const size_t p = static_cast<size_t>(panel);
    for (int bus = 0; bus < kBuses; ++bus)
    {
        const size_t target = p * kBuses + static_cast<size_t>(bus);
        const int32_t desired = m_DesiredSources[target];
        if (desired < 0 || desired == m_CurrentSources[target])
            continue;
        uint8_t key;
        if (bus == m_SelectedBuses[p])
        {
            key = static_cast<uint8_t>(desired);
            // Cleared as the source key goes out, so it is pressed once; the new current source
            // comes only from the lamps.
            m_DesiredSources[target] = -1;
        }
        else
        {
            key = static_cast<uint8_t>(kFirstBusKey + bus);
        }
        const uint8_t down[] = {eeKey, 0x01, key, 0x01};
        SendAnswer(m_Addresses[p], down);
        m_HeldKeys[p] = key;
        m_HoldCounter = kHoldPolls;
        return true;
    }
    return false;
}

void CSerial_XSwitch_Thomson_MPK::OnTick(uint32_t elapsedMs)
{
    std::lock_guard hold(m_Lock);
    // Zero means no poll has come yet or the loss was already handled. The hold-off does not run
    // down in that state either, only once polls return.
    if (m_Watchdog == 0)
        return;
    if (CountDownTimeout(m_Watchdog, elapsedMs))
    {
        m_HoldOff = kLostHoldOffMs;
        // Forgetting the addresses keeps the panels silent until the switcher assigns them again,
        // which also repeats the announcement.
        m_Addresses.fill(kNoAddress);
        if (ReportCommState(false))
            TracePlain("~CA%s: DD-35: no poll of a simulated panel for %d s", GetDisplayName().c_str(),
                       static_cast<int>(kWatchdogMs / 1000));
        return;
    }
    CountDownTimeout(m_HoldOff, elapsedMs);
}
