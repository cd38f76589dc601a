/*
 * Keeps the text and tally of numbered display units current over the item's connection. Each tick
 * ages the timers, marks at most one long-quiet unit for resending, follows the running state and
 * then sends what changed. A start, a stop or a newly valid document rebuilds the unit list from
 * the settings, and the send step compares each unit with what it last sent. Received bytes are
 * assembled into checksummed frames that are only counted and traced; they never influence what is
 * sent.
 */
#include "drivers/displays/barco_durarer.h"

#include <cstdio>

#include "drivers/displays/display_setting_names.h"
#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "drivers/displays/display_support.h"
#include "engine/count_down_timeout.h"
#include "platform/text_encoding.h"

MV_IMPLEMENT_DYNCREATE(CSerial_UMD_BarcoDurarer, CSerial_AdminItem)
MV_REGISTER_DRIVER(CSerial_UMD_BarcoDurarer)

namespace barco_durarer_detail {

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kTextCommand = 0x3B;  // ';'
constexpr uint8_t kTextMarker = 0x7C;   // '|'
constexpr uint8_t kTallyCommand = 0x3C; // '<'
constexpr size_t kGroupCharacters = 4;
constexpr char kSentColour = 'N';
constexpr char kReceivedColour = 'D';

uint8_t Address(int32_t unit) { return static_cast<uint8_t>(CSerial_UMD_BarcoDurarer::kAddressBase + unit); }

}  // namespace barco_durarer_detail

namespace bdd = barco_durarer_detail;

CSerial_UMD_BarcoDurarer::CSerial_UMD_BarcoDurarer() = default;

CSerial_UMD_BarcoDurarer::~CSerial_UMD_BarcoDurarer() { CSerial_Admin::UnregisterInterfaces(this); }

void CSerial_UMD_BarcoDurarer::Initialize() { CSerial_Admin::RegisterInterfaces(this); }

// Reloads nothing itself: clearing the flag makes the next CheckRunning see the document as newly
// valid, so the units are rebuilt on the tick.
bool CSerial_UMD_BarcoDurarer::ReloadSettings()
{
    CxLockGuard hold(&GetItemLock(), CxLockGuard::eLockWrite);
    m_bDocumentValid = false;
    return true;
}

void CSerial_UMD_BarcoDurarer::OnDocumentAttached() { m_bDocumentValid = false; }

bool CSerial_UMD_BarcoDurarer::CheckRunning()
{
    const bool documentValid = GetDocumentMatrix() != nullptr;
    const bool running = CSerial_Admin::IsItemRunning(this);
    // A change of the running state in either direction reloads, but a document that stays valid
    // does so only once.
    const bool reload = (documentValid && !m_bDocumentValid) || running != m_bRunning;
    m_bDocumentValid = documentValid;
    m_bRunning = running;
    if (reload)
        LoadUnits();
    return m_bRunning;
}

void CSerial_UMD_BarcoDurarer::LoadUnits()
{
    m_Units.clear();
    m_Signals.RemoveAll();
    m_Cursor = 0;
    InvalidateSettings();
    LoadSettings();
    for (int32_t u = 0; u < kUnitNumbers; ++u)
    {
        std::string present;
        // Only the presence of the setting counts; its value is not used. Numbers may have gaps:
        // with units 0 and 2 present, unit 2 sits at index 1 but keeps number 2 for its address.
        if (!GetSettingText(display_names::UnitSettingName(u, display_names::kUnitPresentSuffix), present))
            continue;
        SUnit unit;
        unit.number = u;
        GetSettingRsn(display_names::UnitSettingName(u, "PiP-00"), unit.signalId);
        GetSettingText(display_names::UnitSettingName(u, "PiP-00 Text"), unit.fixedText);
        // Added in step with m_Units, because SendUnits pairs signal and unit by index.
        m_Signals.Add(display_support::FindSignal(*this, unit.signalId));
        m_Units.push_back(std::move(unit));
    }
}

// Only the two lowest tally bits count: tally 5 gives 1, while tally 4, like a missing signal,
// gives kNoTally.
uint8_t CSerial_UMD_BarcoDurarer::TallyValue(const CmSignal* signal)
{
    const uint32_t bits = signal ? signal->GetTally() & 0x3 : 0;
    return bits != 0 ? static_cast<uint8_t>(bits) : kNoTally;
}

// Character k of the text goes to group k / 4, position 3 + k % 4.
std::array<uint8_t, CSerial_UMD_BarcoDurarer::kTextLength> CSerial_UMD_BarcoDurarer::BuildText(int32_t unit,
                                                                                              const std::string& text)
{
    // Cut by code points before the conversion, so a multi-byte character is never split.
    const std::string bytes = display_support::ToAnsi(platform::CutToCodePoints(text, kTextCharacters));
    std::array<uint8_t, kTextLength> message{};
    for (size_t group = 0; group < 3; ++group)
    {
        uint8_t* out = message.data() + 7 * group;
        out[0] = bdd::Address(unit);
        out[1] = bdd::kTextCommand;
        out[2] = bdd::kTextMarker;
        for (size_t i = 0; i < bdd::kGroupCharacters; ++i)
        {
            const size_t k = group * bdd::kGroupCharacters + i;
            // Short texts are padded with blanks, which overwrite what an earlier, longer text
            // left. "CAMERA 1" goes out as "CAME", "RA 1" and four blanks.
            out[3 + i] = k < bytes.size() ? static_cast<uint8_t>(bytes[k]) : ' ';
        }
    }
    return message;
}

std::array<uint8_t, CSerial_UMD_BarcoDurarer::kTallyLength> CSerial_UMD_BarcoDurarer::BuildTally(int32_t unit,
                                                                                                uint8_t value)
{
    return {bdd::Address(unit), bdd::kTallyCommand, value, 0, 0, 0, 0, 0};
}

void CSerial_UMD_BarcoDurarer::OnTick(uint32_t elapsedMs)
{
    for (SUnit& unit : m_Units)
        CountDownTimeout(unit.quiet, elapsedMs);
    CountDownTimeout(m_Refresh, elapsedMs);
    if (m_Refresh == 0 && !m_Units.empty())
    {
        // One unit per step: a unit quiet for 2 s is sent again.
        if (m_Cursor >= m_Units.size())
            m_Cursor = 0;
        // The cursor moves on even when the unit is not due; m_Refresh then stays 0 and the next
        // tick looks at the next unit. After a hit the pause spreads the resends, so units that
        // fall quiet together do not all go out at once.
        SUnit& unit = m_Units[m_Cursor++];
        if (unit.quiet == 0)
        {
            unit.changed = true;
            m_Refresh = kRefreshStepMs;
        }
    }
    if (CheckRunning())
    {
        SendUnits();
        return;
    }
    for (SUnit& unit : m_Units)
        unit.changed = false;
}

void CSerial_UMD_BarcoDurarer::SendUnits()
{
    gpio_driver::CItemDocument document(*this);
    // Returning here leaves the changed marks set, so the pending units go out on a later tick.
    if (!document.IsValid())
        return;
    for (size_t i = 0; i < m_Units.size(); ++i)
    {
        SUnit& unit = m_Units[i];
        const CmSignal* signal = m_Signals.GetAt(static_cast<int>(i));
        const std::string label = signal ? signal->GetLabelText(1, 1) : std::string();
        if (unit.changed || (signal && label != unit.lastLabel))
        {
            std::string text = unit.fixedText;
            // The fixed text wins over the label, and the placeholder is only for units with
            // neither fixed text nor signal. A signal with an empty label sends blanks.
            if (text.empty() && signal)
            {
                text = label;
                unit.lastLabel = label;
            }
            else if (text.empty())
            {
                text = "- 1 -";
            }
            const auto message = BuildText(unit.number, text);
            WriteTraced(message.data(), message.size());
            unit.lastSignal = signal;
            unit.quiet = kQuietMs;
        }
        const uint8_t value = TallyValue(signal);
        if (unit.changed || value != unit.lastTally)
        {
            unit.lastTally = value;
            const auto message = BuildTally(unit.number, value);
            WriteTraced(message.data(), message.size());
            unit.quiet = kQuietMs;
        }
        // Cleared only after both checks, since one mark forces text and tally together.
        unit.changed = false;
    }
}

void CSerial_UMD_BarcoDurarer::WriteTraced(const uint8_t* bytes, size_t length)
{
    Write(bytes, length);
    if (IsTraceOn())
        TraceText("\v" + GetDisplayName() + " - UMDs Barco: " + gpio_driver::Hex(bytes, length) + "\v",
                  bdd::kSentColour);
}

void CSerial_UMD_BarcoDurarer::ReceiveByte(uint8_t byte)
{
    if (m_Frame.empty())
    {
        if (byte == bdd::kStx)
            m_Frame.push_back(byte);
        return;
    }
    // The second byte counts the data bytes; start byte, count and checksum add three. A count of
    // 1 makes a frame of 4 bytes.
    if (m_Frame.size() == 1)
        m_FrameLength = size_t{byte} + 3;
    if (m_Frame.size() < kReceiveLimit)
        m_Frame.push_back(byte);
    if (m_Frame.size() < std::min(m_FrameLength, kReceiveLimit))
        return;
    uint8_t sum = 0;
    for (size_t i = 1; i < m_Frame.size(); ++i)
        sum = static_cast<uint8_t>(sum + m_Frame[i]);
    // The checksum brings the sum of everything after the start byte to 0 modulo 256: 02 01 05 FA
    // passes, as 01 + 05 + FA = 100 hex. A frame that fails is dropped without a trace.
    if (sum == 0)
    {
        ++m_AcceptedFrames;
        if (IsTraceOn())
            display_support::TraceData(*this, false, "UMDs Barco", gpio_driver::Hex(m_Frame.data(), m_Frame.size()),
                                       bdd::kReceivedColour);
    }
    m_Frame.clear();
}
