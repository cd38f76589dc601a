/*
 * Shows signal labels and tallies on a card in an Axon frame by setting the card's named
 * parameters. Frame devices deliver messages to OnFrameMessage, which only queues them; OnTick
 * then handles the queue, runs the restart and poll countdowns, compares the signals with the
 * stored quadrants and sends what changed. Replies move the state from startup through card
 * information and parameters to active, and sending waits for that last state. The parameter
 * descriptions gathered on the way tell SetParameter each control's number and type. Silence from
 * the slot leads back to startup.
 */
#include "drivers/displays/axon_umd.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "drivers/displays/display_setting_names.h"
#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/read_write_lock.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/displays/display_support.h"
#include "engine/count_down_timeout.h"
#include "gadgets/axon_frame_port.h"
#include "gadgets/axon_protocol.h"
#include "platform/text_encoding.h"

MV_IMPLEMENT_DYNCREATE(CSerial_UMD_Axon, CSerial_AdminItem)
MV_REGISTER_DRIVER(CSerial_UMD_Axon)

namespace axon_umd_detail {

constexpr const char* kCardPrefixes[] = {"HQW", "HDW", "SQW", "SDW", "GQW"};
// Offset of the card name text in an identity label reply.
constexpr size_t kCardNameAt = 13;
// Offset of the current value in the stored description of an enumerated control.
constexpr size_t kEnumValueAt = 13;

/// The name families and control modes a parameter name announces.
struct SNameRule
{
    const char* name;
    CSerial_UMD_Axon::EControlMode mode;
    CSerial_UMD_Axon::EFamily family;
};
// A row sets either a control mode or a family, and the None in its other column tells LearnName
// which of the two to leave alone.
constexpr SNameRule kNameRules[] = {
    {"UMDOverACP", CSerial_UMD_Axon::eeControlUmdOverAcp, CSerial_UMD_Axon::eeFamilyNone},
    {"UMD/ACP", CSerial_UMD_Axon::eeControlUmdAcp, CSerial_UMD_Axon::eeFamilyNone},
    {"Displ_qA", CSerial_UMD_Axon::eeControlNone, CSerial_UMD_Axon::eeFamilyDisplFirst},
    {"qA_Displ", CSerial_UMD_Axon::eeControlNone, CSerial_UMD_Axon::eeFamilyQuadFirst},
    {"Inp1_UMDText", CSerial_UMD_Axon::eeControlNone, CSerial_UMD_Axon::eeFamilyInputs},
};

// Compares the first three characters, case included; a shorter name matches no prefix.
bool IsKnownCard(const std::string& name)
{
    return std::any_of(std::begin(kCardPrefixes), std::end(kCardPrefixes),
                       [&](const char* prefix) { return name.compare(0, 3, prefix) == 0; });
}

/// The first `count` characters of the text, padded with blanks to `count`.
std::string Fitted(const std::string& text, size_t count)
{
    std::string fitted(platform::CutToCodePoints(text, count));
    // Counts characters rather than bytes, so text with multi-byte characters still fills the
    // right width. After the cut the count cannot exceed the wanted one, so the difference is not
    // negative.
    fitted.append(count - platform::CountCodePoints(fitted), ' ');
    return fitted;
}

std::string MenuText(const std::string& text)
{
    return std::string(platform::CutToCodePoints(text, CSerial_UMD_Axon::kMenuTextCharacters));
}

const char* OnOff(uint32_t bits, uint32_t bit, const char* on, const char* off) { return (bits & bit) ? on : off; }

/// The enumeration items of a stored description: one comma-separated list after the name.
std::vector<std::string> EnumerationItems(const std::vector<uint8_t>& description)
{
    size_t end = 0;
    axon::ObjectLabel(description.data(), description.size(), &end);
    std::vector<std::string> items;
    std::string list;
    size_t after = 0;
    // An end of 0 means no name was found, so there is no place to read the list from.
    if (end == 0 || !axon::ReadText(description.data(), description.size(), end, list, after))
        return items;
    size_t start = 0;
    // The position in the result is the value the card expects, so empty items are kept. "Off,Red"
    // gives "Off" from 0 to 3, then "Red" from 4 to the end at 7; start becomes 8 and the loop
    // ends.
    while (start <= list.size())
    {
        const size_t comma = std::min(list.find(',', start), list.size());
        items.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

bool BeginsWithNoCase(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && EqualsNoCase(std::string_view(text).substr(0, prefix.size()), prefix);
}

}  // namespace axon_umd_detail

namespace axud = axon_umd_detail;

CSerial_UMD_Axon::CSerial_UMD_Axon() = default;

CSerial_UMD_Axon::~CSerial_UMD_Axon()
{
    // Every frame must drop its pointer to this driver before the object goes, or a later message
    // would call into a destroyed listener.
    LeaveFrames(0);
    CSerial_Admin::UnregisterInterfaces(this);
}

void CSerial_UMD_Axon::Initialize() { CSerial_Admin::RegisterInterfaces(this); }

const char* CSerial_UMD_Axon::StateName(EState state)
{
    switch (state)
    {
    case eeStartup: return "Startup";
    case eeRequestCardInformation: return "RequestCardInformation";
    case eeRequestParameters: return "RequestParameters";
    case eeActive: return "Active";
    }
    return "?";
}

std::string CSerial_UMD_Axon::Name() { return display_support::ItemName(*this); }

void CSerial_UMD_Axon::SetState(EState state)
{
    // Setting the present state again does nothing, so the trace shows real changes only.
    if (state == m_State)
        return;
    TracePlain("\v%s - State Change %s -> %s\v", Name().c_str(), StateName(m_State), StateName(state));
    m_State = state;
}

void CSerial_UMD_Axon::OnDocumentAttached()
{
    SetState(eeStartup);
    InvalidateSettings();
    LoadSettings();
    m_bForce = true;
    // Starting as not running makes the first tick with a running item look like a start, and
    // CheckRunning then reads the settings and binds the signals.
    m_bRunning = false;
    m_PollCountdown = kFirstPollMs;
    m_RestartCountdown = kFirstRestartMs;
}

bool CSerial_UMD_Axon::ReloadSettings()
{
    CxLockGuard hold(&GetItemLock(), CxLockGuard::eLockWrite);
    // Nothing is read here. The inverted flag differs from the item's actual state, so the next
    // CheckRunning sees a change and, with the item running, reads the settings and binds the
    // signals again.
    m_bRunning = !m_bRunning;
    m_bViewModePending = true;
    m_bForce = true;
    return true;
}

// --- frame devices --------------------------------------------------------------------------------

template <class F>
void CSerial_UMD_Axon::ForEachFrame(bool create, F&& use)
{
    // Address 0 stands for no frame configured, so nothing is created or visited.
    if (m_Address == 0)
        return;
    if (create)
        CreateAxonFrames(m_Address, false, false);
    // The list lock is taken first and the device's item lock second, as in LeaveFrames; keep this
    // order everywhere to avoid a deadlock. The callback runs with both held.
    std::lock_guard list(g_AxonFramesLock);
    for (CSerial_Gadget_AxonFrame* device : g_AxonFrames)
        if (device->GetAddress() == m_Address)
        {
            CxLockGuard item(&device->GetItemLock(), CxLockGuard::eLockWrite);
            use(*device);
        }
}

// Stops listening to the frames of all addresses except `keep`; 0 keeps none.
void CSerial_UMD_Axon::LeaveFrames(uint32_t keep)
{
    std::lock_guard list(g_AxonFramesLock);
    // RemoveListener may end a device, which leaves the list only in its destructor, later.
    for (CSerial_Gadget_AxonFrame* device : std::vector<CSerial_Gadget_AxonFrame*>(g_AxonFrames))
        if (keep == 0 || device->GetAddress() != keep)
        {
            CxLockGuard item(&device->GetItemLock(), CxLockGuard::eLockWrite);
            device->RemoveListener(this);
        }
}

void CSerial_UMD_Axon::OnFrameMessage(CSerial_Gadget_AxonFrame&, const uint8_t* message, size_t length)
{
    // The frame device calls in here, so the work is limited to a copy of the bytes under a lock
    // of its own. The reply is handled on the next tick.
    std::lock_guard hold(m_InboxLock);
    if (m_Inbox.size() >= kInboxLimit)
    {
        m_Inbox.erase(m_Inbox.begin());
        // Traced once per overflow; HandleInbox clears the flag when it empties the queue.
        if (!std::exchange(m_bInboxOverflowTraced, true))
            TracePlain("\v%s - Axon Splitter: more than %zu messages waiting, the oldest dropped\v",
                       Name().c_str(), kInboxLimit);
    }
    m_Inbox.emplace_back(message, message + length);
}

void CSerial_UMD_Axon::HandleInbox()
{
    std::vector<std::vector<uint8_t>> messages;
    {
        std::lock_guard hold(m_InboxLock);
        // The queue is swapped out and handled without the inbox lock, because HandleReply may
        // take the frame locks through ForEachFrame while a frame may be waiting to deliver a
        // message.
        messages.swap(m_Inbox);
        m_bInboxOverflowTraced = false;
    }
    for (const std::vector<uint8_t>& message : messages)
        HandleReply(message.data(), message.size());
}

void CSerial_UMD_Axon::RequestRoot()
{
    ForEachFrame(false, [this](CSerial_Gadget_AxonFrame& device) { device.RequestRoot(m_Slot); });
}

// --- tick ---------------------------------------------------------------------------------------

void CSerial_UMD_Axon::OnTick(uint32_t elapsedMs)
{
    // Comes first so that waiting replies reload both countdowns before the elapsed time is taken
    // off them.
    HandleInbox();
    // No message came from the slot for the whole restart time, so the dialogue begins again. The
    // countdown is not reloaded here; the next message from the slot does that.
    if (CountDownTimeout(m_RestartCountdown, elapsedMs))
    {
        SetState(eeStartup);
        ReportCommState(false);
        m_PollCountdown = kStartupPollMs;
    }
    if (CountDownTimeout(m_PollCountdown, elapsedMs))
    {
        m_PollCountdown = m_State == eeStartup ? kStartupPollMs : kPollMs;
        // Without both a frame address and a slot number there is nothing to poll.
        if (m_Address != 0 && m_Slot != 0)
            ForEachFrame(true, [this](CSerial_Gadget_AxonFrame& device) {
                // Repeated on each poll, so a frame device that has just come into being gets this
                // listener as well.
                device.AddListener(this);
                const std::shared_ptr<CSerial_Gadget_AxonFrame::CAxon_Slot> slot = device.GetSlot(m_Slot);
                // The root is requested only while the frame is active and reports the slot in
                // state 2 or 3.
                if (device.GetState() == CSerial_Gadget_AxonFrame::eeActive && slot &&
                    (slot->state == 2 || slot->state == 3))
                    device.RequestRoot(m_Slot);
            });
    }
    // A stopped item must not carry a pending force over, so the flag is dropped. When the item
    // starts, CheckRunning sets it again.
    if (CheckRunning())
        UpdateQuadrants();
    else
        m_bForce = false;
    if (m_State == eeActive)
        SendUpdates();
}

void CSerial_UMD_Axon::ReadSettings()
{
    InvalidateSettings();
    LoadSettings();
    // Kept for the comparison at the end, which leaves the old frame if the address changed.
    const uint32_t previous = m_Address;
    // Everything goes back to its default first, so a setting that has been removed does not live
    // on with its former value.
    m_Address = 0;
    m_Slot = 0;
    m_Colours = SColours{};
    m_ViewMode = 0;
    m_bForceMenuMode = false;
    int32_t number = 0;
    if (GetSettingInt("Default Text Colour", number))
        m_Colours.defaultTextColour = number;
    GetSettingBool("Force ACP Menu Mode", m_bForceMenuMode);
    GetSettingBool("Frame Tally Enable Green", m_Colours.frameGreen);
    GetSettingBool("Frame Tally Enable Red", m_Colours.frameRed);
    GetSettingBool("Frame Tally Enable Yellow", m_Colours.frameYellow);
    GetSettingDword("IpAddress", m_Address);
    uint32_t slot = 0;
    // Only the low eight bits are kept.
    if (GetSettingDword("Slot", slot))
        m_Slot = static_cast<uint8_t>(slot);
    GetSettingBool("Text Colour follows Frame", m_Colours.textFollowsFrame);
    if (GetSettingInt("ViewMode", number))
        m_ViewMode = number;
    // A device of the address read before would keep calling this driver after it went.
    if (previous != 0 && previous != m_Address)
        LeaveFrames(m_Address);
}

bool CSerial_UMD_Axon::CheckRunning()
{
    // Works on changes: while the running state stays the same, the stored answer is returned and
    // the settings and signals are left alone.
    const bool running = CSerial_Admin::IsItemRunning(this);
    if (running == m_bRunning)
        return m_bRunning;
    m_bRunning = running;
    m_bForce = true;
    if (!running)
        return false;
    ReadSettings();
    m_Signals.RemoveAll();
    gpio_driver::CItemDocument document(*this);
    for (size_t n = 0; n < kQuadrants; ++n)
    {
        RSN id;
        CmSignal* signal = nullptr;
        if (document.IsValid() && GetSettingRsn(display_names::IdName(static_cast<int32_t>(n)), id))
            signal = display_support::FindSignal(*this, id);
        // A missing signal is added as null, so that position n in the list stays quadrant n.
        m_Signals.Add(signal);
        m_Quadrants[n].text = signal ? signal->GetLabelText(1, 1) : std::string();
        m_Quadrants[n].tally = 0;
        // UpdateQuadrants skips unbound quadrants, so this mark is what gets them sent once, as
        // blank.
        m_Quadrants[n].changed = true;
    }
    return true;
}

void CSerial_UMD_Axon::UpdateQuadrants()
{
    gpio_driver::CItemDocument document(*this);
    // Returning here leaves m_bForce set, so the forced update is made up for on a later tick.
    if (!document.IsValid())
        return;
    for (size_t n = 0; n < kQuadrants; ++n)
    {
        const CmSignal* signal = m_Signals.GetAt(static_cast<int>(n));
        if (!signal)
            continue;
        SQuadrant& quadrant = m_Quadrants[n];
        const std::string text = signal->GetSourceLabel(1, 1, true);
        // Other tally bits are masked out, so a change in them causes no sending.
        const uint32_t tally = signal->GetTally() & (kRed | kGreen | kYellow);
        if (m_bForce || text != quadrant.text || tally != quadrant.tally)
        {
            quadrant.text = text;
            quadrant.tally = tally;
            quadrant.changed = true;
        }
    }
    m_bForce = false;
}

// --- replies --------------------------------------------------------------------------------------

void CSerial_UMD_Axon::HandleReply(const uint8_t* message, size_t length)
{
    axon::SAxonMessageHeader header;
    // Messages of other slots in the same frame arrive here too and must not touch this driver's
    // countdowns.
    if (!axon::ReadHeader(message, length, header) || header.slot != m_Slot)
        return;
    // Any message from the slot proves it alive, so both countdowns are reloaded before the kind
    // is looked at.
    m_PollCountdown = kReplyPollMs;
    m_RestartCountdown = kReplyRestartMs;
    if (header.kind != axon::eeKindReply)
        return;
    if (header.command == axon::eeCommandSetValue)
    {
        // An enumerated control takes the value the card reports.
        const Description& stored = m_Objects[header.attribute];
        if (header.object == axon::eeObjectControl && length > axon::kHeaderSize && stored &&
            stored->size() > axud::kEnumValueAt && (*stored)[10] == axon::eeTypeEnum)
        {
            // Stored descriptions are shared and constant, so the new value goes into a copy.
            auto updated = std::make_shared<std::vector<uint8_t>>(*stored);
            (*updated)[axud::kEnumValueAt] = message[10];
            m_Objects[header.attribute] = updated;
            const std::string name = axon::ObjectLabel(updated->data(), updated->size());
            const auto named = m_Parameters.find(name);
            if (named != m_Parameters.end() && named->second == stored)
                named->second = updated;
        }
        return;
    }
    if (header.command != axon::eeCommandGetObject)
        return;
    if (header.object == axon::eeObjectIdentity && header.attribute == axon::eeIdentityLabel &&
        length > axon::kHeaderSize && message[10] == axon::eeTypeString)
    {
        std::string card;
        size_t end = 0;
        if (!axon::ReadText(message, length, axud::kCardNameAt, card, end))
            return;
        // An unknown card gets no further: the state does not advance and communication is not
        // reported as up.
        if (!axud::IsKnownCard(card))
        {
            TracePlain("\v%s - Axon Splitter: Unknown Card Detected: %s\v", Name().c_str(), card.c_str());
            return;
        }
        ReportCommState(true);
        // Later identity replies only confirm the communication; the parameter query is not
        // started again.
        if (m_State == eeStartup)
        {
            SetState(eeRequestCardInformation);
            RequestRoot();
        }
        return;
    }
    // Polling brings root replies in other states as well. Those have done their work by reloading
    // the countdowns.
    if (header.object == axon::eeObjectRoot && m_State == eeRequestCardInformation)
    {
        SetState(eeRequestParameters);
        ForEachFrame(false, [this](CSerial_Gadget_AxonFrame& device) {
            device.RequestControlObjects(m_Slot);
            // The number of controls lets HandleControlObject recognise the last one.
            if (const auto slot = device.GetSlot(m_Slot))
                m_ControlCount = slot->GetControlCount();
        });
        return;
    }
    if (header.object == axon::eeObjectControl)
        HandleControlObject(message, length);
}

void CSerial_UMD_Axon::HandleControlObject(const uint8_t* message, size_t length)
{
    const uint8_t number = message[9];
    const std::string name = axon::ObjectLabel(message, length);
    auto description = std::make_shared<const std::vector<uint8_t>>(message, message + length);
    // The description is filed under its name for SetParameter and under its number for value
    // reports, which carry no name.
    m_Parameters[name] = description;
    m_Objects[number] = description;
    LearnName(name);
    if (IsTraceOn())
        TracePlain("\v%s - Axon Splitter: \"%s\"\v", Name().c_str(), name.c_str());
    // Control numbers start at 0, so with 40 controls number 39 ends the query. A control that
    // arrives later still updates the stored description but does not repeat this step.
    if (number + 1 == m_ControlCount && m_State == eeRequestParameters)
    {
        SetState(eeActive);
        // The card may show anything after a restart, so the bound quadrants are marked for
        // sending even if their texts are unchanged. As the inbox is handled first, that happens
        // in the same tick.
        m_bForce = true;
        // A card without this parameter, or without the next one, just causes a trace line in
        // SetParameter.
        SetParameter("Characters", "16", false);
        SetParameter("TSL-Mode", "16 char", false);
    }
}

void CSerial_UMD_Axon::LearnName(const std::string& name)
{
    for (const axud::SNameRule& rule : axud::kNameRules)
    {
        if (!EqualsNoCase(name, rule.name))
            continue;
        bool changed = false;
        // std::exchange stores the new value and returns the old one, so `changed` is true only
        // for a real difference. If several names match, the last one received decides.
        if (rule.mode != eeControlNone)
            changed = std::exchange(m_ControlMode, rule.mode) != rule.mode;
        else
            changed = std::exchange(m_Family, rule.family) != rule.family;
        // Stays set until SendUpdates consumes it, even if names that follow bring no change.
        m_bModeDetected = m_bModeDetected || changed;
    }
}

std::vector<std::string> CSerial_UMD_Axon::GetParameterNames() const
{
    std::vector<std::string> names;
    for (const auto& entry : m_Parameters)
        names.push_back(entry.first);
    return names;
}

// --- sending --------------------------------------------------------------------------------------

uint8_t CSerial_UMD_Axon::ControlByte(const SColours& colours, uint32_t bits)
{
    // The top two bits are the frame colour, and one colour wins: red before green before yellow,
    // each only if enabled. A disabled colour lets the next one through.
    uint8_t frame = 0;
    if (colours.frameRed && (bits & kRed))
        frame = 0x80;
    else if (colours.frameGreen && (bits & kGreen))
        frame = 0x40;
    else if (colours.frameYellow && (bits & kYellow))
        frame = 0xC0;
    uint8_t control = frame;
    // Shifting by two moves the frame colour into the text colour bits, 0x80 becoming 0x20. With a
    // default text colour set, the text follows the frame for red only.
    if (colours.textFollowsFrame && (colours.defaultTextColour == 0 || (bits & kRed)))
        control = static_cast<uint8_t>(control + (frame >> 2));
    // The default colour is used only if the frame left no text colour. With default 2, text
    // following and green enabled, green alone gives 0x40 + 0x10 + 4 = 0x54.
    if ((control & 0x30) == 0)
    {
        static constexpr uint8_t kTextColours[] = {0x00, 0x20, 0x10, 0x30};
        if (colours.defaultTextColour >= 1 && colours.defaultTextColour <= 3)
            control = static_cast<uint8_t>(control + kTextColours[colours.defaultTextColour]);
    }
    // The low bits show yellow and green whether or not their frame colours are enabled; both
    // together add 7, which does not reach the text colour bits.
    if (bits & kYellow)
        control = static_cast<uint8_t>(control + 3);
    if (bits & kGreen)
        control = static_cast<uint8_t>(control + 4);
    return control;
}

// Each quadrant gives two hex digits and a text of fixed width, so a quadrant's position does not
// depend on the texts before it. Red and green with both frame colours enabled, text following and
// no default colour begins with "A4".
std::string CSerial_UMD_Axon::CombinedText(const SColours& colours, const std::array<SQuadrant, kQuadrants>& quadrants)
{
    std::string text;
    for (const SQuadrant& quadrant : quadrants)
        text += FormatPrintf("%02X", ControlByte(colours, quadrant.tally)) + axud::Fitted(quadrant.text, kCombinedCharacters);
    return text;
}

void CSerial_UMD_Axon::SendViewMode()
{
    // The request is used up even if the mode is outside 1 to 5 or the card lacks the parameter;
    // ReloadSettings raises it again.
    if (!std::exchange(m_bViewModePending, false) || m_ViewMode < 1 || m_ViewMode > 5)
        return;
    // The two kinds of card name full screens differently: mode 2 is "FullScr_2" here and
    // "FullScr_B" below.
    if (m_ControlMode == eeControlUmdAcp)
        SetParameter("FS_Mode", m_ViewMode == 5 ? std::string("Quad_Split") : "FullScr_" + std::to_string(m_ViewMode),
                     false);
    else
        SetParameter("Mode",
                     m_ViewMode == 5 ? std::string("Quad_Split") : "FullScr_" + std::string(1, static_cast<char>('A' + m_ViewMode - 1)),
                     false);
}

void CSerial_UMD_Axon::SendMenuTexts()
{
    for (size_t j = 0; j < kQuadrants; ++j)
    {
        SQuadrant& quadrant = m_Quadrants[j];
        // The mark is cleared even when no family is known and nothing is sent.
        if (!std::exchange(quadrant.changed, false))
            continue;
        // An unbound quadrant is sent as empty text with its lamps off, which wipes what it showed
        // before.
        const bool bound = m_Signals.GetAt(static_cast<int>(j)) != nullptr;
        const std::string t = bound ? quadrant.text : std::string();
        const uint32_t b = bound ? quadrant.tally : 0;
        const char letter = static_cast<char>('A' + j);
        const int input = static_cast<int>(j) + 1;
        switch (m_Family)
        {
        case eeFamilyDisplFirst:
            SetParameter(FormatPrintf("q%c_text", letter), axud::MenuText(t), false);
            SetParameter(FormatPrintf("Displ_q%c", letter), axud::OnOff(b, kRed, "Red", "Off"), false);
            SetParameter(FormatPrintf("Tal_l_q%c", letter), axud::OnOff(b, kGreen, "Green", "Off"), false);
            SetParameter(FormatPrintf("Tal_r_q%c", letter), axud::OnOff(b, kYellow, "Amber", "Off"), false);
            break;
        case eeFamilyQuadFirst:
            SetParameter(FormatPrintf("q%c_text", letter), axud::MenuText(t), false);
            SetParameter(FormatPrintf("q%c_Tal_l", letter), axud::OnOff(b, kGreen, "Green", "Off"), false);
            SetParameter(FormatPrintf("q%c_Tal_r", letter), axud::OnOff(b, kYellow, "Amber", "Off"), false);
            // Forced, so it is written even if the slot already holds the same value.
            SetParameter(FormatPrintf("q%c_Displ", letter), axud::OnOff(b, kRed, "Red", "Off"), true);
            break;
        case eeFamilyInputs:
        {
            // Unlike in the other two families, the text is not cut to the menu length here.
            SetParameter(FormatPrintf("Inp%d_UMDText", input), t, false);
            SetParameter(FormatPrintf("Inp%d_UMDColor", input), axud::OnOff(b, kRed, "Red", "Gray"), false);
            SetParameter(FormatPrintf("Inp%d_Tal_l", input), axud::OnOff(b, kGreen, "Green", "Gray"), false);
            SetParameter(FormatPrintf("Inp%d_Tal_r", input), axud::OnOff(b, kYellow, "Amber", "Gray"), false);
            // The border follows the same order and enable flags as the frame colour in
            // ControlByte, while the lamps above ignore those flags.
            const char* border = (m_Colours.frameRed && (b & kRed))         ? "Red"
                                 : (m_Colours.frameGreen && (b & kGreen))   ? "Green"
                                 : (m_Colours.frameYellow && (b & kYellow)) ? "Amber"
                                                                            : "Gray";
            SetParameter(FormatPrintf("Inp%d_Border", input), border, false);
            break;
        }
        case eeFamilyNone:
            break;
        }
    }
}

void CSerial_UMD_Axon::SendUpdates()
{
    SendViewMode();
    if (m_ControlMode == eeControlNone || m_bForceMenuMode)
    {
        // After a mode change this tick only switches the card to its menu. The quadrants keep
        // their change marks, so their texts follow on the next tick.
        if (std::exchange(m_bModeDetected, false))
        {
            SetParameter("CtrlMode", "ACP menu", false);
            return;
        }
        SendMenuTexts();
        return;
    }
    // The detection mark is cleared whatever the family is, as the exchange stands first in the
    // condition.
    if (std::exchange(m_bModeDetected, false) && m_Family == eeFamilyNone)
    {
        if (m_ControlMode == eeControlUmdOverAcp)
            SetParameter("Protocol", "ACP", false);
        else
            SetParameter("CtrlMode", "UMD over ACP", false);
    }
    bool changed = false;
    // The exchange must stand before the `||`; the other way round, the first changed quadrant
    // would stop the later marks from being cleared.
    for (SQuadrant& quadrant : m_Quadrants)
        changed = std::exchange(quadrant.changed, false) || changed;
    if (!changed)
        return;
    // Unbound quadrants are blanked in a copy, so the stored ones stay as they are. One change
    // sends all quadrants, because they share a single parameter.
    std::array<SQuadrant, kQuadrants> shown = m_Quadrants;
    for (size_t j = 0; j < kQuadrants; ++j)
        if (!m_Signals.GetAt(static_cast<int>(j)))
            shown[j] = SQuadrant{};
    SetParameter(m_ControlMode == eeControlUmdOverAcp ? "UMDoverACP" : "UMD/ACP", CombinedText(m_Colours, shown), false);
}

void CSerial_UMD_Axon::SetParameter(const std::string& name, const std::string& value, bool force)
{
    const std::string item = Name();
    TracePlain("\v%s - Axon Splitter: set %s = %s\v", item.c_str(), name.c_str(), value.c_str());
    const auto found = m_Parameters.find(name);
    // Holding the shared pointer keeps the description alive even if the map entry is replaced.
    const Description description = found != m_Parameters.end() ? found->second : nullptr;
    // A name the card never reported leaves type 0, which ends in the failure trace with nothing
    // sent.
    const uint8_t type = description && description->size() > axon::kHeaderSize ? (*description)[10] : 0;
    if (type == axon::eeTypeString)
        SetString(name, value, description, force);
    else if (type == axon::eeTypeEnum)
        SetEnumeration(name, value, description, force);
    else
        TracePlain("%s ~CAAxon: set %s = %s (failed)\v", item.c_str(), name.c_str(), value.c_str());
}

void CSerial_UMD_Axon::SetString(const std::string& name, const std::string& value, const Description& description,
                                 bool force)
{
    const uint8_t number = (*description)[9];
    const std::string item = Name();
    ForEachFrame(false, [&](CSerial_Gadget_AxonFrame& device) {
        const auto slot = device.GetSlot(m_Slot);
        if (!slot)
            return;
        // Nothing written yet counts as different: the card may show anything.
        const std::optional<std::string> last = slot->LastText(number);
        const std::string old = last.value_or(std::string());
        // With nothing written yet, `last` is empty and equals no value, not even an empty text,
        // so the first write goes out.
        if (last == value && !force)
        {
            TracePlain("%s ~CBAxon: set %s = %s (%s) static\v", item.c_str(), name.c_str(), value.c_str(), old.c_str());
            return;
        }
        device.SetStringValue(m_Slot, number, value);
        TracePlain("%s ~CBAxon: set %s = %s (%s)\v", item.c_str(), name.c_str(), value.c_str(), old.c_str());
    });
}

void CSerial_UMD_Axon::SetEnumeration(const std::string& name, const std::string& value, const Description& description,
                                      bool force)
{
    const std::vector<std::string> items = axud::EnumerationItems(*description);
    // The value need only be the beginning of an item, case ignored, and the first match wins:
    // "red" in "Off,Red,Green" gives index 1.
    const auto match = std::find_if(items.begin(), items.end(),
                                    [&](const std::string& entry) { return axud::BeginsWithNoCase(entry, value); });
    const std::string item = Name();
    if (match == items.end())
    {
        TracePlain("%s ~CAAxon: set %s = %s (failed)\v", item.c_str(), name.c_str(), value.c_str());
        return;
    }
    // The card is sent the item's position, not its text.
    const auto index = static_cast<uint8_t>(match - items.begin());
    const uint8_t number = (*description)[9];
    ForEachFrame(false, [&](CSerial_Gadget_AxonFrame& device) {
        const auto slot = device.GetSlot(m_Slot);
        if (!slot)
            return;
        const std::optional<uint8_t> last = slot->LastByte(number);
        // Compares with the last byte written to the slot; an equal index is traced as static and
        // not sent unless forced.
        if (last == index && !force)
        {
            TracePlain("%s ~CCAxon: set %s = %s (%d) static\v", item.c_str(), name.c_str(), value.c_str(), index);
            return;
        }
        device.SetByteValue(m_Slot, number, index);
        // The number in brackets is the previous index, or -1 if none was written.
        TracePlain("%s ~CBAxon: set %s = %s (%d [%d])\v", item.c_str(), name.c_str(), value.c_str(), index,
                   last ? int{*last} : -1);
    });
}
