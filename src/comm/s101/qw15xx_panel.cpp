/*
 * Drives one panel on the serial bus: it takes the key, encoder, badge and input reports, binds a
 * panel context of the configuration to the device and sends lamps, pictures and settings back.
 * Messages act at once on the key records and the context, while Tick runs the timers and the
 * states: waiting for the initialisation report, no panel with a key test, operating, and dark. A
 * new context is bound only in SetContext. SetState keeps an entry mark, from which the next Tick
 * knows that a state's first step is due.
 */
#include "comm/s101/qw15xx_panel.h"

#include <algorithm>
#include <cstdio>

#include "app/application.h"
#include "comm/s101/s101_bus_master.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "document/matrix_document.h"
#include "ember/ember_container.h"
#include "ember/ember_tag.h"
#include "engine/count_down_timeout.h"
#include "model/matrix.h"
#include "model/security_tag.h"
#include "model/signal.h"
#include "panels/button_bitmap.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_pool.h"

namespace qw15xx_panel_detail {

constexpr char kTraceColour = 'F';

std::unique_ptr<CSerial_S101_Slave> Make(CSerial_S101_BusMaster* master, uint8_t address,
                                         const s101::SIdentification& identification)
{
    return std::make_unique<CSerial_S101_Slave_QW15xx>(master, address, identification);
}

// Runs during static initialisation, as the initialiser of a namespace constant. The types here
// are those of the identification; m_nModel comes from the initialisation report instead, so
// models not in this list, such as 1412 and 1435, can turn up there.
const bool g_Registered = [] {
    for (uint16_t type : {uint16_t(1411), uint16_t(1429), uint16_t(1432), uint16_t(1433)})
        RegisterS101SlaveType(type, type, Make);
    RegisterS101SlaveType(1500, 1599, Make);
    return true;
}();

// 0xFF stands where a message otherwise has the device's address. SetContext sends this when the
// bound panel has joins.
constexpr uint8_t kJoinedPanelBroadcast[4] = {0xFF, CSerial_S101_Slave_QW15xx::eeJoinedPanel, 0x03, 0x01};

/// Reads an application setting with a default; an unset value (the default) is written back
/// as `written`.
int32_t SettingWithDefault(const char* name, int32_t unset, int32_t written)
{
    // Without an application the default is returned and nothing is stored. The `unset` value must
    // not be a real setting: for the display dim it is 2, so the first run stores and returns 1,
    // and a stored 0 or 1 is returned as it is.
    CApplication* app = GetApp();
    if (!app)
        return written;
    const int32_t value = app->GetProfileInt(CApplication::kSettings, name, unset);
    if (value != unset)
        return value;
    app->WriteProfileInt(CApplication::kSettings, name, written);
    return written;
}

}  // namespace qw15xx_panel_detail

// ---- records ------------------------------------------------------------------------------------------

void CSerial_S101_Slave_QW15xx::SKeyRecord::Reset()
{
    // The held bit outlives the reset because the key is still down, and OnKeyReleased lowers
    // m_nKeysHeld only for a key with that bit. The pending release is dropped, so a key held
    // across a change of panel sends no release to the new one.
    const uint16_t held = flags & kKeyHeld;
    *this = SKeyRecord{};
    flags = held;
}

// ---- construction -------------------------------------------------------------------------------------

CSerial_S101_Slave_QW15xx::CSerial_S101_Slave_QW15xx(CSerial_S101_BusMaster* master, uint8_t address,
                                                     const s101::SIdentification& identification)
    : CSerial_S101_Slave(master, address, identification),
      m_Keys(static_cast<size_t>(kInitialKeyRecords)),
      m_Slots(static_cast<size_t>(kPictureSlotTable))
{
    ReadDriverSettings();
}

CSerial_S101_Slave_QW15xx::~CSerial_S101_Slave_QW15xx()
{
    // While the configuration is there, SetContext(nullptr) takes m_PanelRelease, a member of this
    // object, off the context's targets before it is destroyed.
    CDocRef document;
    if (document.IsValid() && HoldsConfiguration())
        SetContext(nullptr);
    else
        m_pContext = nullptr;  // the configuration went, and its contexts with it
    m_PictureMap.clear();
}

void CSerial_S101_Slave_QW15xx::ReadDriverSettings()
{
    using qw15xx_panel_detail::SettingWithDefault;
    m_bDisplayDim = SettingWithDefault("QW1534ZTV Display Dim", 2, 1) != 0;
    m_nBackgroundBrightness = SettingWithDefault("PBP Background Brightness", -1, 6);
    m_nDimBrightness = SettingWithDefault("PBP Dim Brightness", -1, 2);
}

std::string CSerial_S101_Slave_QW15xx::Origin() const
{
    char text[160];
    std::snprintf(text, sizeof text, "%s %03d/%03d", GetBusName().c_str(), GetAddress(), GetDeviceNumber());
    return text;
}

std::string CSerial_S101_Slave_QW15xx::DeviceText() const { return Origin(); }

bool CSerial_S101_Slave_QW15xx::IsLayoutDevice() const
{
    // For these models the panel's layout translates key numbers and lamp positions; MapKeyInput
    // and GetLampCount depend on this answer.
    return m_nModel == 1413 || m_nModel == 1435 || m_nModel == 1437;
}

bool CSerial_S101_Slave_QW15xx::HasEncoderColours() const
{
    return (m_nModel >= qw15xx::kFirstWideModel && m_nModel <= qw15xx::kLastWideModel) || m_nModel == 1435;
}

qw15xx::SLampDevice CSerial_S101_Slave_QW15xx::LampDevice() const
{
    // The order is that of the fields in SLampDevice. All four are int32_t, so a swap would
    // compile unnoticed.
    return {m_nModel, m_nVariant, m_nKeyCount, GetVersion()};
}

// ---- slave operations -----------------------------------------------------------------------------------

void CSerial_S101_Slave_QW15xx::SetRedundancyState(uint8_t standby)
{
    const char* text = standby ? "~CAStandby" : "~CBActive";
    // Only a change between zero and nonzero counts, so going from 1 to 2 is ignored.
    if ((standby != 0) == (GetRedundancyState() != 0))
    {
        TracePlain("\v%s - Connection: %s (Ignored)\v", Origin().c_str(), text);
        return;
    }
    CSerial_S101_Slave::SetRedundancyState(standby);
    TracePlain("\v%s - Connection: %s\v", Origin().c_str(), text);
    CDocRef document;
    // The picture cache and the key records are emptied first, so that RefreshKeys and
    // SendPictures start from nothing. A device that is not operating goes back to waiting for its
    // initialisation.
    ClearPictureCache();
    ResetKeys();
    m_nChangeStamp = 0;
    RefreshKeys();
    SendPictures();
    if (m_nState != eeStateOperating)
        SetState(eeStateWaitingForInit);
}

void CSerial_S101_Slave_QW15xx::Reinitialize()
{
    // This must be false for OnInitReport to do its full work again. eeStateNone has no case of
    // its own in Tick, whose default branch then goes on to waiting for the report.
    m_bInitialized = false;
    SendInitRequest();
    CDocRef document;
    if (HoldsConfiguration())
        SetContext(nullptr);
    SetState(eeStateNone);
}

// Does two jobs. A new state is stored with an entry mark, and the result is false; for the
// current state the mark is handed out once. After SetState(eeStateDark), the next Tick asks with
// the current state and gets true, the one after it gets false. A call from elsewhere with the
// current state uses up the mark, and the entry step is then skipped.
bool CSerial_S101_Slave_QW15xx::SetState(int32_t state)
{
    if (state != m_nState)
    {
        m_nState = state;
        m_bStateEntry = true;
        return false;
    }
    return std::exchange(m_bStateEntry, false);
}

// ---- messages -------------------------------------------------------------------------------------------

bool CSerial_S101_Slave_QW15xx::HandleMessage(uint8_t address, const uint8_t* message, size_t length)
{
    // The command is byte 1, so anything shorter is left to the base class, as are the commands
    // not listed below.
    if (length < 2)
        return CSerial_S101_Slave::HandleMessage(address, message, length);
    CDocRef document;
    switch (message[1])
    {
    case eeName:
        // The name starts at byte 9 and may lack a closing zero, so strnlen stops at the end of
        // the message. A message that ends before it keeps the old name.
        if (length > 9)
            m_strDeviceName.assign(reinterpret_cast<const char*>(message + 9),
                                   strnlen(reinterpret_cast<const char*>(message + 9), length - 9));
        return true;
    case qw15xx::eeMessage_InitReport: OnInitReport(message, length); return true;
    case qw15xx::eeMessage_KeyReport:
    case qw15xx::eeMessage_WideKeyReport: OnKeyReport(message, length); return true;
    case qw15xx::eeMessage_EncoderReport: OnEncoderReport(message, length); return true;
    case eeEncoderButton: OnEncoderButton(message, length); return true;
    case qw15xx::eeMessage_BadgeReport:
        if (const auto badge = qw15xx::DecodeBadgeReport(message, length))
            OnBadge(*badge);
        return true;
    case qw15xx::eeMessage_DisplayReport: OnDisplayReport(message, length); return true;
    case eeEncoderLedCount: OnEncoderLedCount(message, length); return true;
    case eeInputReport: OnInputReport(message, length); return true;
    default: return CSerial_S101_Slave::HandleMessage(address, message, length);
    }
}

void CSerial_S101_Slave_QW15xx::OnInitReport(const uint8_t* message, size_t length)
{
    const auto report = qw15xx::DecodeInitReport(message, length);
    if (!report)
    {
        TracePlain("\v%s - Initialisation report of %d bytes dropped (needs 9)\v", Origin().c_str(),
                   static_cast<int>(length));
        return;
    }
    // Both figures come from the device and are limited to what the slot table and the key records
    // can hold. The trace further down shows them as reported.
    m_nPictureSlots = std::min(report->pictureSlots, kPictureSlotTable);
    m_nKeyCount = std::min(report->keyCount, kMaxKeyRecords);
    m_nModel = report->model;
    m_nVariant = report->variant;
    if (m_nModel != 1534)
        m_bDisplayDim = true;
    // A repeated report refreshes the figures above and ends here. The trace, the brightness
    // message, the input settings and the sizing of the key records follow only for the first
    // report and for the first one after Reinitialize.
    if (std::exchange(m_bInitialized, true))
        return;
    char text[240];
    std::snprintf(text, sizeof text, "\v~CF%s-%03d - Initialized: Panel %03d [%d, %d, %d, %d]\r\n", GetBusName().c_str(),
                  GetAddress(), GetDeviceNumber(), report->pictureSlots, report->keyCount, m_nModel, m_nVariant);
    TraceText(text, qw15xx_panel_detail::kTraceColour);
    if (m_nModel == 1412 || m_nModel == 1429 || m_nModel == 1438)
        m_nPictureSize = 1;
    if (m_nModel == 1411)
        Send({GetAddress(), eeBackgroundBrightness, static_cast<uint8_t>(m_nBackgroundBrightness),
              static_cast<uint8_t>(m_nDimBrightness)});
    // A base of -1 keeps the inputs off, since OnInputReport drops a negative one. With an
    // identity both values are read and then written back, whether or not they were stored before.
    if (m_nModel == 1435)
    {
        m_nInputBase = -1;
        m_nInputCount = 8;
        if (HasIdentity())
        {
            GetSettingInt("Base-Inputs", m_nInputBase);
            GetSettingInt("Inputs", m_nInputCount);
            SetSettingInt("Base-Inputs", m_nInputBase);
            SetSettingInt("Inputs", m_nInputCount);
        }
    }
    SizeKeyRecords(m_nKeyCount);
}

// Handles the keys of a report in turn and gathers one trace line for all of them. A key that the
// layout does not know is traced as a map error and changes nothing. M marks a press and R a
// release; the index is added only where the mapping changed the number, as in M05>12.
void CSerial_S101_Slave_QW15xx::OnKeyReport(const uint8_t* message, size_t length)
{
    const bool wide = message[1] == qw15xx::eeMessage_WideKeyReport;
    std::string line = "\v" + Origin() + " - Key: ";
    char part[64];
    for (const qw15xx::SKeyChange& change : qw15xx::DecodeKeyReport(message, length, m_nModel, m_nVariant))
    {
        const int32_t k = change.number;
        const int32_t c = MapKeyInput(k);
        if (c < 0)
        {
            std::snprintf(part, sizeof part, "R%02d>~CA<map error>~CF ", k);
            line += part;
            continue;
        }
        const char letter = change.released ? 'R' : 'M';
        // When both numbers agree, the format uses two arguments and the third is ignored, which
        // printf allows.
        if (wide)
            std::snprintf(part, sizeof part, k == c ? "%c%03d " : "%c%03d>%03d ", letter, k, c);
        else
            std::snprintf(part, sizeof part, k == c ? "%c%02d " : "%c%02d>%02d ", letter, k, c);
        line += part;
        change.released ? OnKeyReleased(c) : OnKeyPressed(c);
    }
    if (!wide)
    {
        std::snprintf(part, sizeof part, "- pressed: %d", m_nKeysHeld);
        line += part;
    }
    line += "\v";
    // Passed through %s, because the bus name in the line could hold a percent sign.
    TracePlain("%s", line.c_str());
}

void CSerial_S101_Slave_QW15xx::OnEncoderReport(const uint8_t* message, size_t length)
{
    // On a dark panel a turn only wakes it: RestartIdleTimers leaves the dark state, and the turn
    // itself is dropped before the scaling sees it.
    if (m_nState == eeStateDark)
    {
        RestartIdleTimers();
        NoteActivity();
        return;
    }
    const auto turn = qw15xx::DecodeEncoderReport(message, length);
    if (!turn)
        return;
    // What does not make a whole step is kept for the next report. With 1 step and a divisor of 4,
    // two turns of 3 give 0 and then 1, with 2 left over.
    const int32_t q = m_Encoder.Add(turn->delta);
    if (q == 0)
        return;
    if (turn->encoder == 255)
        TracePlain("\v%s - Internal Encoder, Delta = %d\v", Origin().c_str(), q);
    else
        TracePlain("\v%s - Encoder %d, Delta = %d\v", Origin().c_str(), turn->encoder, q);
    CPanel_Context* context = GetActiveContext();
    // On a locked panel the turn is traced but goes no further.
    if (context && !m_bLocked)
    {
        context->OnEncoder(turn->encoder, q);
        RefreshKeys();
    }
}

void CSerial_S101_Slave_QW15xx::OnEncoderButton(const uint8_t* message, size_t length)
{
    if (m_nState == eeStateDark)
    {
        RestartIdleTimers();
        NoteActivity();
        return;
    }
    // Four bytes have the encoder in byte 2 and its state in byte 3, where 1 is pressed. Other
    // lengths from three up mean the internal encoder, with bit 7 of byte 2 set for a release.
    // Either way the button is only traced.
    if (length == 4)
        TracePlain(message[3] == 1 ? "\v%s - Encoder Button %d Pressed\v" : "\v%s - Encoder Button %d Released\v",
                   Origin().c_str(), message[2]);
    else if (length >= 3)
        TracePlain(message[2] & 0x80 ? "\v%s - Internal Encoder Button Released\v"
                                     : "\v%s - Internal Encoder Button Pressed\v",
                   Origin().c_str());
}

void CSerial_S101_Slave_QW15xx::OnDisplayReport(const uint8_t* message, size_t length)
{
    const bool identity = HasIdentity();
    // Without an identity Apply stores the settings but returns no numbers, so nothing is
    // published.
    for (int32_t number : m_Display.Apply(message, length, identity))
    {
        switch (number)
        {
        case eeParameterContrast: PublishInteger(number, m_Display.contrast); break;
        case eeParameterRed: PublishInteger(number, m_Display.red); break;
        case eeParameterGreen: PublishInteger(number, m_Display.green); break;
        case eeParameterBrightness: PublishInteger(number, m_Display.brightness); break;
        default: break;
        }
    }
}

void CSerial_S101_Slave_QW15xx::OnInputReport(const uint8_t* message, size_t length)
{
    if (!HoldsConfiguration() || length < 3 || message[2] != 0 || m_nInputBase < 0 || m_nInputBase >= 65536)
        return;
    const size_t bytes = length - 3;
    // Each report queues the level of every assigned input below 65536, changed or not, and a bit
    // beyond the end of the message reads as low. With a base of 100 and a first data byte of
    // 0x05, inputs 100 and 102 are high and 101 is low.
    for (int32_t i = 0; i < m_nInputCount && m_nInputBase + i < 65536; ++i)
    {
        // Bit n of the field is bit n mod 32 of the little-endian word n / 32; n = i mod 256.
        const int32_t n = i % 256;
        const size_t byte = static_cast<size_t>(n / 8);
        const bool level = byte < bytes && (message[3 + byte] >> (n % 8) & 1) != 0;
        QueueInputChange(static_cast<uint32_t>(m_nInputBase + i), level, GetBusName());
    }
}

void CSerial_S101_Slave_QW15xx::OnEncoderLedCount(const uint8_t* message, size_t length)
{
    if (length < 4 || message[2] != 0)
        return;
    if (std::exchange(m_nLedCount, message[3]) != message[3])
        m_nChangeStamp = 0;
}

// ---- binding ------------------------------------------------------------------------------------------

bool CSerial_S101_Slave_QW15xx::HoldsConfiguration() const
{
    // Contexts and panels go with the configuration, so SetContext and the destructor ask this
    // before they tell an old context anything.
    return GetMatrix() && GetMatrixDocument() == GetMatrix();
}

std::vector<CPanel*> CSerial_S101_Slave_QW15xx::ConfiguredPanels() const
{
    if (!HoldsConfiguration())
        return {};
    return GetPanels(GetMatrix()->GetMatrix());
}

CPanel_Context* CSerial_S101_Slave_QW15xx::FindPanelContext()
{
    if (m_nStartupDelay != 0 || m_nModel == 1501 || !HoldsConfiguration())
        return nullptr;
    // The bound panel wins while it is live and still configured, even if it does not own the
    // device number. This keeps a panel chosen by a key, a badge or a client; otherwise the next
    // tick would go back to the panel of the device number.
    if (CPanel_Context* bound = GetContext())
    {
        const std::vector<CPanel*> panels = ConfiguredPanels();
        if (bound->GetPanel() && bound->GetPanel()->IsLive() &&
            std::find(panels.begin(), panels.end(), bound->GetPanel()) != panels.end())
            return bound;
    }
    // With no usable binding, the first live panel that owns the device number is taken; a number
    // of 0 means none.
    const int32_t number = GetDeviceNumber();
    if (number == 0)
        return nullptr;
    for (CPanel* panel : ConfiguredPanels())
        if (panel && panel->IsLive() && panel->OwnsPanelNumber(number))
            return panel->GetContext();
    return nullptr;
}

CPanel_Context* CSerial_S101_Slave_QW15xx::GetActiveContext()
{
    if (!HoldsConfiguration())
    {
        // The configuration closes: its contexts go with it, so the old one is not told.
        if (GetContext())
        {
            m_pContext = nullptr;
            m_PictureMap.clear();
            ClearPictureCache();
            ResetKeys();
            m_nChangeStamp = 0;
            PublishInteger(eeParameterPanelNumber, 0);
        }
        return nullptr;
    }
    // Before the initialisation report there is no context, and one still bound is let go.
    // SetContext is called only for a change, so asking in every tick does not reset the keys.
    CPanel_Context* chosen = m_bInitialized ? FindPanelContext() : nullptr;
    if (chosen != GetContext())
        SetContext(chosen);
    return GetContext();
}

// Moves the device from one context to another. The release target leaves the old context before
// the pointer changes and joins the new one, so that CPanelRelease hears of a deleted panel.
// Offset, key records and layout are then set up for the new panel, and its number is published, 0
// for none.
void CSerial_S101_Slave_QW15xx::SetContext(CPanel_Context* context)
{
    CPanel_Context* old = GetContext();
    if (context == old)
        return;
    if (old && HoldsConfiguration())
        old->RemoveReflectTarget(&m_PanelRelease);
    m_pContext = context;
    if (context)
        context->AddReflectTarget(&m_PanelRelease);
    CPanel* panel = context ? context->GetPanel() : nullptr;
    m_pLayout.reset();
    // The panel item that belongs to this device's key 0. Key events and item lookups add it to
    // the key index, so it must change together with the context.
    m_nKeyOffset = panel ? panel->GetJoinKeys(GetDeviceNumber()) : 0;
    // Makes room for the device's own keys and for the panel's items from the offset on. A 32-key
    // device at offset 32 of a 96-item panel asks for max(32, 64) = 64 records, if kMaxRefreshKeys
    // allows that many.
    if (panel)
        SizeKeyRecords(std::max(m_nKeyCount, std::min(panel->GetItemCount() - m_nKeyOffset, kMaxRefreshKeys)));
    ResetKeys();
    m_nChangeStamp = 0;
    if (!context)
    {
        PublishInteger(eeParameterPanelNumber, 0);
        return;
    }
    if (panel && panel->HasJoins())
        Send(qw15xx_panel_detail::kJoinedPanelBroadcast, sizeof qw15xx_panel_detail::kJoinedPanelBroadcast);
    PublishInteger(eeParameterPanelNumber, panel ? panel->GetPanelNumber() : 0);
    if (panel && !panel->GetLayoutName().empty())
        m_pLayout = CPanel_LayoutManager::FindOrAddRegistration(panel->GetLayoutName())->GetDefinition();
}

void CSerial_S101_Slave_QW15xx::CPanelRelease::ReleasePanelContext(CPanel_Context* context)
{
    // The next tick finds no panel and shows the info screen.
    if (context && m_Owner.GetContext() == context)
    {
        TracePlain("%s - The bound panel is deleted: released\n", m_Owner.DeviceText().c_str());
        m_Owner.SetContext(nullptr);
    }
}

void CSerial_S101_Slave_QW15xx::BindPanel(CPanel* panel)
{
    // The pointer is only compared with the configured panels until it is found among them. A null
    // or unknown panel leaves the binding as it is.
    const std::vector<CPanel*> panels = ConfiguredPanels();
    if (panel && std::find(panels.begin(), panels.end(), panel) != panels.end())
        SetContext(panel->GetContext());
}

bool CSerial_S101_Slave_QW15xx::CheckPendingPanel()
{
    if (m_nPendingPanel == 0)
        return false;
    CPanel_Context* context = GetContext();
    if (context && !context->NoKeysDown())
        return false;  // engaged: the switch waits
    // Taken out before the search, so a number without a live panel is tried once and then
    // forgotten. After a switch Tick ends early, and the state step follows in the next tick.
    const int32_t number = std::exchange(m_nPendingPanel, 0);
    for (CPanel* panel : ConfiguredPanels())
        if (panel && panel->IsLive() && panel->GetPanelNumber() == number)
        {
            SetContext(panel->GetContext());
            return true;
        }
    return false;
}

// ---- the tick -------------------------------------------------------------------------------------------

void CSerial_S101_Slave_QW15xx::RestartIdleTimers()
{
    // Waking drops the pending releases, so the key that woke the panel sends no release to the
    // context, and the held count starts again from 0.
    if (m_nState == eeStateDark)
    {
        for (SKeyRecord& key : m_Keys)
            key.flags &= static_cast<uint16_t>(~kKeyReleasePending);
        m_nKeysHeld = 0;
        SetState(eeStateOperating);
    }
    CPanel_Context* context = GetContext();
    CPanel* panel = context ? context->GetPanel() : nullptr;
    // The seconds are multiplied in 64 bits and capped: 5,000,000 s would be 5,000,000,000 ms,
    // more than the 32-bit timer holds.
    const uint64_t ms = panel ? uint64_t{panel->GetDimAfter()} * 1000u : 0;
    m_nDarkTimer = static_cast<uint32_t>(std::min<uint64_t>(ms, UINT32_MAX));
}

void CSerial_S101_Slave_QW15xx::NoteActivity()
{
    if (CPanel_Context* context = GetContext())
    {
        // The count is read back at once, so the next Tick does not take this device's own
        // activity for a new one. A count changed by anyone else restarts the idle timer there and
        // wakes a dark panel.
        context->NoteActivity();
        m_nActivity = context->GetActivity();
    }
}

// One step of the device in a fixed order: lamps that waited, the binding and its activity, a
// pending panel, then the current state. The binding comes before the state, so the state steps
// work with a context that has just been checked.
void CSerial_S101_Slave_QW15xx::Tick(uint32_t elapsedMs)
{
    CDocRef document;
    // The request stays set until the device is initialised, because exchange is not reached
    // before that.
    if (m_bInitialized && std::exchange(m_bReinitialise, false))
        SetState(eeStateWaitingForInit);
    if (m_nLampThrottle != 0 && CountDownTimeout(m_nLampThrottle, elapsedMs) && m_bLampsWaiting)
        SendLamps(true);
    if (CPanel_Context* context = GetActiveContext())
    {
        if (CPanel* panel = context->GetPanel())
            if (CPanel_Pool* pool = panel->GetPool(); pool && panel->GetPoolIndex() >= 0)
            {
                // The bit is the pool index modulo 32, so index 33 shares bit 1 with index 1. It
                // is cleared when served, which makes a request a single wake-up.
                const uint32_t bit = 1u << (static_cast<uint32_t>(panel->GetPoolIndex()) % 32);
                if (pool->GetRequestMask() & bit)
                {
                    pool->ClearRequestBit(panel->GetPoolIndex());
                    RestartIdleTimers();
                }
            }
        if (context->GetActivity() != m_nActivity)
        {
            m_nActivity = context->GetActivity();
            RestartIdleTimers();
        }
    }
    if (CheckPendingPanel())
        return;
    CountDownTimeout(m_nStartupDelay, elapsedMs);
    switch (m_nState)
    {
    case eeStateWaitingForInit: TickWaitingForInit(elapsedMs, SetState(eeStateWaitingForInit)); break;
    case eeStateNoPanel: TickNoPanel(elapsedMs, SetState(eeStateNoPanel)); break;
    case eeStateOperating: TickOperating(elapsedMs, SetState(eeStateOperating)); break;
    case eeStateDark: TickDark(elapsedMs, SetState(eeStateDark)); break;
    default: SetState(eeStateWaitingForInit); break;
    }
}

void CSerial_S101_Slave_QW15xx::TickWaitingForInit(uint32_t elapsedMs, bool entry)
{
    // The lock arming timer serves here as a pause on entry: nothing is requested or drawn until
    // it has run out.
    if (entry)
        m_nLockArming = kLockArmingMs;
    if (m_nLockArming != 0)
    {
        CountDownTimeout(m_nLockArming, elapsedMs);
        return;
    }
    if (m_bInitialized)
    {
        ClearPictureCache();
        if (m_nPictureSlots != 0)
            SendBlankPicture();
        ResetKeysAndLamps();
        SetState(eeStateNoPanel);
        return;
    }
    // A timer of 0 asks at once. After that the request is repeated every kInitRequestMs until a
    // report sets m_bInitialized.
    if (CountDownTimeout(m_nInitRequest, elapsedMs) || m_nInitRequest == 0)
    {
        m_nInitRequest = kInitRequestMs;
        SendInitRequest();
    }
}

void CSerial_S101_Slave_QW15xx::TickNoPanel(uint32_t elapsedMs, bool entry)
{
    // Entry shows the info screen and lights the first five keys. It returns before the context is
    // looked at, so even a panel that is already bound appears only from the next tick on.
    if (entry)
    {
        ClearPictureCache();
        ResetKeys();
        m_nKeysHeld = 0;
        m_nChangeStamp = 0;
        m_bLocked = false;
        ResetKeysAndLamps();
        SendInfoScreen();
        static constexpr uint16_t kTestPictures[5] = {1, 2, 4, 3, 5};
        for (int32_t i = 0; i < 5; ++i)
            if (SKeyRecord* key = KeyRecord(i))
            {
                key->picture = kTestPictures[i];
                key->lamp = eeLampKeyTest;
            }
        SendLamps(true);
        m_nTimerB = kKeyTestMs;
        return;
    }
    if (GetContext())
    {
        ResetKeysAndLamps();
        SetState(eeStateOperating);
        return;
    }
    KeyTest(elapsedMs);
}

// Tests the keys while no panel is bound. Touched keys light up, and kKeyTestMs after the last one
// is let go a running light starts to move over the first five keys. Timer B measures that pause,
// timer A the light's next step.
void CSerial_S101_Slave_QW15xx::KeyTest(uint32_t elapsedMs)
{
    if (CountDownTimeout(m_nTimerB, elapsedMs))
        m_nTimerA = kRunningLightMs;
    CountDownTimeout(m_nTimerA, elapsedMs);
    const auto testLamps = [this] {
        for (SKeyRecord& key : m_Keys)
            key.lamp = 0;
        for (int32_t i = 0; i < 5 && i < GetKeyRecordCount(); ++i)
            m_Keys[static_cast<size_t>(i)].lamp = eeLampKeyTest;
    };
    // The counter goes up for presses and releases alike, so a key pressed and let go between two
    // ticks is still noticed although none is held any more.
    if (m_nKeyEvents != m_nKeyEventsSeen)
    {
        m_nKeyEventsSeen = m_nKeyEvents;
        if (m_nKeysHeld == 0)
            m_nTimerB = kKeyTestMs;
        testLamps();
        // A key with the released mark is lit as held once more and then loses the mark.
        for (SKeyRecord& key : m_Keys)
            if (key.flags & (kKeyHeld | kKeyReleasedMark))
            {
                key.lamp = eeLampKeyHeld;
                key.flags = static_cast<uint16_t>(key.flags & ~kKeyReleasedMark);
            }
        SendLamps(true);
        return;
    }
    if (m_nKeysHeld != 0 || m_nTimerA != 0 || m_nTimerB != 0)
        return;
    const uint64_t now = GetTimeMs64();
    // The lit key follows from the clock and not from a counter, so late ticks do not make the
    // light drift. For illustration, with a period of 200 ms and a time of 1050 ms, 1050 / 200 = 5
    // and 5 % 5 = 0 lights key 0.
    const auto k = static_cast<int32_t>(now / kRunningLightMs % 5);
    for (int32_t i = 0; i < 5 && i < GetKeyRecordCount(); ++i)
        m_Keys[static_cast<size_t>(i)].lamp = i == k ? eeLampKeyTest : 0;
    SendLamps(true);
    // Must come after SendLamps, which sets timer A itself. The wait ends at the next multiple of
    // the period: at 1050 ms with a period of 200 ms it is 200 - 50 = 150 ms. It is at least 1, so
    // the timer does start.
    m_nTimerA = static_cast<uint32_t>(kRunningLightMs - now % kRunningLightMs);
}

void CSerial_S101_Slave_QW15xx::ReadOperatingSettings()
{
    int32_t value = 0;
    // ToggleLock stores this value, and each entry into operating reads it back. If there is none,
    // the lock stays as it is.
    if (GetSettingInt("Locked", value))
    {
        m_bLocked = value != 0;
        m_nLockArming = 0;
    }
    int32_t steps = 1;
    int32_t divisor = 1;
    // A failed read puts the default back, so a divisor of 0 can only come from the settings.
    // Configure counts it as 1, and the case is traced.
    if (!GetSettingInt("Encoder Steps", steps))
        steps = 1;
    if (!GetSettingInt("Encoder Divisor", divisor))
        divisor = 1;
    bool zero = false;
    m_Encoder.Configure(steps, divisor, &zero);
    if (zero)
        TracePlain("\v%s - \"Encoder Divisor\" 0 counts as 1\v", Origin().c_str());
    bool trace = false;
    // The trace is switched on the bus master and not on this device, and only if the setting
    // exists.
    if (GetSettingBool("Trace", trace))
        if (CSerial_S101_BusMaster* master = GetMaster())
            master->SetTrace(trace);
}

void CSerial_S101_Slave_QW15xx::TickOperating(uint32_t elapsedMs, bool entry)
{
    if (entry)
    {
        m_nChangeStamp = 0;
        RestartIdleTimers();
        ReadOperatingSettings();
    }
    if (!GetContext())
    {
        SetState(eeStateNoPanel);
        return;
    }
    RefreshKeys();
    // The timers form a chain: the first one to run out acts, and those after it are not counted
    // down in that tick. The return timer runs only while no badge is present.
    if (CountDownTimeout(m_nDarkTimer, elapsedMs))
        SetState(eeStateDark);
    else if (m_nBadge == 0 && CountDownTimeout(m_nReturnTimer, elapsedMs))
    {
        if (m_nRememberedMode == CSecurityTag::eeUseTimeoutOrManualReturn)
            BadgeReturn();
    }
    else if (CountDownTimeout(m_nLockArming, elapsedMs))
    {
        // Locking takes two timers. A key press starts the arming; if exactly three keys are held
        // when it ends, the hold timer starts. Any further press or release sets the hold back to
        // 0, so only an undisturbed hold reaches ToggleLock. Model 1437 is left out.
        const CPanel* panel = GetContext()->GetPanel();
        if (m_nKeysHeld == 3 && m_nModel != 1437 && panel)
            m_nLockHold = kLockHoldMs;
    }
    else if (CountDownTimeout(m_nLockHold, elapsedMs))
        ToggleLock();
}

void CSerial_S101_Slave_QW15xx::TickDark(uint32_t elapsedMs, bool entry)
{
    if (entry)
    {
        ResetKeysAndLamps();
        SendInfoScreen();
        // Zeroed after ResetKeysAndLamps, whose SendLamps starts timer A, so the first pair of
        // pictures comes with the next tick.
        m_nTimerA = 0;
        CMatrix* root = HoldsConfiguration() ? &GetMatrix()->GetMatrix() : nullptr;
        const CAsset_SystemPicture* saver = root ? root->GetSystemPicture(kScreenSaverSystemPicture) : nullptr;
        m_ScreenSaver[0] = saver ? saver->GetFirst() : nullptr;
        m_ScreenSaver[1] = saver ? saver->GetSecond() : nullptr;
        SendPictures();
        return;
    }
    if (!GetContext())
    {
        SetState(eeStateNoPanel);
        return;
    }
    if (m_nTimerA != 0)
    {
        CountDownTimeout(m_nTimerA, elapsedMs);
        return;
    }
    ResetKeys();
    // Two different random keys; 24, 32 and 40 stand for 25, 33 and 41.
    std::array<int32_t, 2> chosen{-1, -1};
    // The first key is settled by one draw; the second gets up to eight, until it differs from the
    // first. With a single key both stay 0 and share that key, and with no keys nothing is chosen.
    for (size_t n = 0; n < chosen.size() && m_nKeyCount > 0; ++n)
        for (int draw = 0; draw < 8; ++draw)
        {
            m_nRandom = m_nRandom * 1103515245u + 12345u;
            // The low eight bits are dropped, as the low bits of such a generator repeat in short
            // cycles.
            int32_t k = static_cast<int32_t>((m_nRandom >> 8) % static_cast<uint32_t>(m_nKeyCount));
            if (k == 24 || k == 32 || k == 40)
                ++k;
            chosen[n] = k;
            if (n == 0 || k != chosen[0])
                break;
        }
    static constexpr uint16_t kDefaultSlots[2] = {2, 3};
    for (size_t n = 0; n < chosen.size(); ++n)
        if (SKeyRecord* key = chosen[n] >= 0 ? KeyRecord(chosen[n]) : nullptr)
        {
            // With bit 15 masked off, 0 means that there is no slot for the picture, and default
            // slot 2 or 3 is shown.
            const uint16_t slot =
                AllocPictureSlot(dynamic_cast<CAsset_ButtonBitmap*>(m_ScreenSaver[n].Get())) & 0x7FFF;
            key->picture = slot != 0 ? slot : kDefaultSlots[n];
            key->lamp = eeLampScreenSaver;
        }
    SendPictures();
    SendLamps(true);
    // Set after SendLamps, which would overwrite it with its own time.
    m_nTimerA = kScreenSaverMs;
}

// ---- key records ------------------------------------------------------------------------------------------

void CSerial_S101_Slave_QW15xx::SizeKeyRecords(int32_t count)
{
    count = std::min(count, kMaxKeyRecords);
    // The records only grow. Growing can move them in memory, so a pointer or reference into
    // m_Keys must not be used after a call that can end up here, such as KeyRecord or SetContext.
    if (count <= GetKeyRecordCount())
        return;
    const size_t old = m_Keys.size();
    m_Keys.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < old; ++i)
    {
        m_Keys[i].text.clear();
        m_Keys[i].flags = static_cast<uint16_t>(m_Keys[i].flags & ~kKeyHeld);
    }
}

CSerial_S101_Slave_QW15xx::SKeyRecord* CSerial_S101_Slave_QW15xx::KeyRecord(int32_t index)
{
    if (index < 0 || index >= kMaxKeyRecords)
        return nullptr;
    // A missing record is made on demand, so null means only that the index lies outside the
    // limits.
    if (index >= GetKeyRecordCount())
        SizeKeyRecords(index + 1);
    return &m_Keys[static_cast<size_t>(index)];
}

void CSerial_S101_Slave_QW15xx::ResetKeys()
{
    for (SKeyRecord& key : m_Keys)
        key.Reset();
}

void CSerial_S101_Slave_QW15xx::ResetKeysAndLamps()
{
    ResetKeys();
    SendLamps(true);
}

void CSerial_S101_Slave_QW15xx::SendBlankPicture()
{
    // The byte count has to fit the picture form: model 1422 has one of its own, size 1 is 64x32
    // and the others are 36x24.
    std::vector<uint8_t> blank(m_nModel == 1422 ? CAsset_LcdButtonBitmap::kExportBytes1422
                                                : m_nPictureSize == 1 ? CAsset_LcdButtonBitmap::kExportBytes64x32
                                                                      : CAsset_LcdButtonBitmap::kExportBytes36x24,
                               0);
    SendPictureData(0, blank);
}

// ---- keys -----------------------------------------------------------------------------------------------

int32_t CSerial_S101_Slave_QW15xx::MapKeyInput(int32_t number) const
{
    // Without a layout the number is used as it is, whereas a number outside the layout's map
    // gives -1, which OnKeyReport traces as an error.
    if (!IsLayoutDevice() || !m_pLayout)
        return number;
    const std::vector<int32_t>& map = m_pLayout->positionOfButton;
    return number >= 0 && static_cast<size_t>(number) < map.size() ? map[static_cast<size_t>(number)] : -1;
}

int32_t CSerial_S101_Slave_QW15xx::MapLampIndex(int32_t index) const
{
    // A missing layout gives -1, meaning no lamp, unlike the key side, where the number passes
    // unchanged.
    if (!m_pLayout)
        return -1;
    const std::vector<int32_t>& map = m_pLayout->lampAtPosition;
    return index >= 0 && static_cast<size_t>(index) < map.size() ? map[static_cast<size_t>(index)] : -1;
}

bool CSerial_S101_Slave_QW15xx::OnKeyPressed(int32_t index)
{
    if (index < 0 || index >= GetKeyRecordCount())
        return false;
    SKeyRecord& key = m_Keys[static_cast<size_t>(index)];
    // A press reported again for a held key must not count twice, because a single release takes
    // it back.
    if (!(key.flags & kKeyHeld))
    {
        ++m_nKeysHeld;
        ++m_nKeyEvents;
    }
    key.flags |= kKeyPressBits;
    m_nLockHold = 0;
    CPanel_Context* context = GetContext();
    // In the dark the press reaches no context. RestartIdleTimers at the end wakes the panel and
    // drops the pending release, so the touch has no other effect.
    if (context && m_nState != eeStateDark)
    {
        // Started only from 0, so further keys do not put off the end of the arming.
        if (m_nLockArming == 0)
            m_nLockArming = kLockArmingMs;
        if (!m_bLocked)
        {
            m_nReturnTimer = m_nReturnReload;
            CPanel_Button* pressed = context->OnKeyEvent(static_cast<uint32_t>(index + m_nKeyOffset), 0, false, Origin());
            if (pressed && pressed->GetFunction() == eeKey_ChangePanel)
            {
                // Cleared before ChangePanel, because binding a panel can resize m_Keys and leave
                // `key` dangling. Without the pending bit the release of this key does not reach
                // the new panel.
                key.flags = static_cast<uint16_t>(key.flags & ~kKeyReleasePending);
                ChangePanel(context, pressed, index);
            }
            else if (pressed && pressed->GetFunction() == eeKey_Escape &&
                     m_nRememberedMode == CSecurityTag::eeUseTimeoutOrManualReturn)
            {
                CPanel* panel = context->GetPanel();
                CPanel_Scope* scope = panel ? context->GetScopeOfItem(panel->PeekItem(index + m_nKeyOffset)) : nullptr;
                // At the top level, page 0 with no target chosen, escape has nothing left to close
                // and goes back to the remembered panel.
                if (scope && scope->m_nPage == 0 && !scope->GetTarget())
                    BadgeReturn();
            }
            RefreshKeys();
        }
    }
    // Asked again, because ChangePanel or BadgeReturn may have bound another context by now.
    if (GetContext())
    {
        RestartIdleTimers();
        NoteActivity();
    }
    return true;
}

bool CSerial_S101_Slave_QW15xx::OnKeyReleased(int32_t index)
{
    if (index < 0 || index >= GetKeyRecordCount())
        return false;
    SKeyRecord& key = m_Keys[static_cast<size_t>(index)];
    if (key.flags & kKeyHeld)
    {
        // The lower limit is needed: waking and ReleaseAllKeys set the count to 0 while keys are
        // still down, and their releases arrive afterwards.
        m_nKeysHeld = std::max(m_nKeysHeld - 1, 0);
        ++m_nKeyEvents;
    }
    m_nLockHold = 0;
    key.flags = static_cast<uint16_t>(key.flags & ~(kKeyHeldTransient | kKeyHeld));
    // The pending bit tells whether the context is still owed a release. It is gone after a reset,
    // a panel change or a wake-up, and then the release ends here.
    if (!(key.flags & kKeyReleasePending))
        return true;
    key.flags = static_cast<uint16_t>(key.flags & ~kKeyReleasePending);
    CPanel_Context* context = GetContext();
    if (m_nState != eeStateDark && !m_bLocked && context)
    {
        context->OnKeyEvent(static_cast<uint32_t>(index + m_nKeyOffset), 1, false, Origin());
        RefreshKeys();
    }
    return true;
}

/// A panel-change key: the attached panel is bound and the selection carried over.
void CSerial_S101_Slave_QW15xx::ChangePanel(CPanel_Context* old, CPanel_Button* key, int32_t index)
{
    CPanel* target = old->GetAttachedPanel(key);
    if (!target)
        return;
    CPanel* oldPanel = old->GetPanel();
    // Looked up before BindPanel, which replaces m_nKeyOffset; afterwards the index would point at
    // another item.
    CPanel_Scope* oldScope = oldPanel ? old->GetScopeOfItem(oldPanel->PeekItem(index + m_nKeyOffset)) : nullptr;
    BindPanel(target);
    CPanel_Context* context = GetContext();
    // Nothing is carried over when the binding failed or led back to the same context.
    if (!context || context == old)
        return;
    const uint64_t parameter = key->GetParameter();
    if (parameter & 0x8000)
        context->ResetScopes(false);
    CmSignal* carried = old->GetAttachedSignal(key);
    // Bit 14 carries over the target of the old key's scope in place of the signal attached to the
    // key; if that scope has none, nothing is adopted. Bit 15 has reset the new context's scopes
    // by then, so with 0xC000 the carried signal survives the reset.
    if ((parameter & 0x4000) && oldScope)
        carried = oldScope->GetTarget();
    if (carried)
        context->AdoptPanelTarget(carried);
}

void CSerial_S101_Slave_QW15xx::ToggleLock()
{
    m_bLocked = !m_bLocked;
    m_nChangeStamp = 0;
    m_nTimerA = 0;
    SendInfoScreen();
    ShowLockKeys();
    SendLamps(true);
    // The keys that worked the lock are still down. Without this their releases would go to the
    // context after unlocking, though their presses did not.
    ReleaseAllKeys();
    SetSettingInt("Locked", m_bLocked ? 1 : 0);
    TracePlain("\v%s - %s\v", Origin().c_str(), m_bLocked ? "Locked" : "Unlocked");
}

void CSerial_S101_Slave_QW15xx::ShowLockKeys()
{
    if (!m_bLocked || m_nState == eeStateDark || m_nKeyCount < 3)
        return;
    static constexpr uint16_t kLockPictures[3] = {9, 8, 7};
    // Counts back from the last key: with 32 keys, keys 31, 30 and 29 show pictures 9, 8 and 7.
    // SendLamps calls this before each message, so a refresh of the key records cannot cover them.
    for (int32_t n = 0; n < 3; ++n)
        if (SKeyRecord* key = KeyRecord(m_nKeyCount - 1 - n))
        {
            key->picture = kLockPictures[n];
            key->lamp = eeLampLockKeys;
        }
}

void CSerial_S101_Slave_QW15xx::ReleaseAllKeys()
{
    for (SKeyRecord& key : m_Keys)
        key.flags = static_cast<uint16_t>(key.flags & ~kKeyReleasePending);
    m_nKeysHeld = 0;
}

// ---- lamps ---------------------------------------------------------------------------------------------

int32_t CSerial_S101_Slave_QW15xx::GetLampCount() const
{
    int32_t count = m_nKeyCount;
    // Above 254 the key count is not used. The bound panel's items from the offset on count
    // instead, or 255 without a panel: 300 keys with a panel of 280 items at offset 40 give 240.
    // The result is then limited to the existing records.
    if (count > 254)
    {
        const CPanel* panel = GetContext() ? GetContext()->GetPanel() : nullptr;
        count = panel ? std::max(panel->GetItemCount() - m_nKeyOffset, 0) : 255;
    }
    count = std::min(count, GetKeyRecordCount());
    // A layout can place lamps beyond the key count, and the message must reach the highest: 100
    // keys with a lamp at 119 need 120, as far as there are records.
    if (IsLayoutDevice() && m_pLayout)
    {
        int32_t highest = -1;
        for (int32_t lamp : m_pLayout->lampAtPosition)
            highest = std::max(highest, lamp);
        count = std::max(count, std::min(highest + 1, GetKeyRecordCount()));
    }
    return count;
}

void CSerial_S101_Slave_QW15xx::SendLamps(bool forced)
{
    // Unforced calls are spaced by kLampThrottleMs. A call inside the span only leaves a mark, and
    // Tick sends the records as they are when the span ends. Forced calls go out at once and
    // neither heed nor start the span.
    if (!forced)
    {
        if (m_nLampThrottle != 0)
        {
            m_bLampsWaiting = true;
            return;
        }
        m_nLampThrottle = kLampThrottleMs;
    }
    m_bLampsWaiting = false;
    ShowLockKeys();
    const int32_t count = GetLampCount();
    std::vector<qw15xx::SLampKey> keys(static_cast<size_t>(std::max(count, 0)));
    for (int32_t i = 0; i < count; ++i)
        keys[static_cast<size_t>(i)] = {m_Keys[static_cast<size_t>(i)].picture, m_Keys[static_cast<size_t>(i)].lamp};
    // Layout devices: key i's lamp position is the lamp of its layout position.
    const auto lampIndex = [this](int32_t i) { return MapLampIndex(i); };
    const std::vector<uint8_t> message = qw15xx::BuildLampMessage(GetAddress(), LampDevice(), keys, lampIndex);
    SendBatched(message.data(), message.size());
    // Overwrites timer A whatever the state, so a caller that needs its own time there must set it
    // after this call.
    m_nTimerA = kLampTimerMs;
    SendKeyGeometry();
}

bool CSerial_S101_Slave_QW15xx::SetEncoderLedWord(int32_t index, uint16_t word)
{
    const CPanel* panel = GetContext() ? GetContext()->GetPanel() : nullptr;
    const int32_t offset = panel ? panel->GetEncoderLedOffset() : 0;
    // The ring on this device: with an offset of 4, index 6 is ring 2. A ring outside the reported
    // count or the array is left alone and counts as unchanged.
    const int32_t at = index - offset;
    if (at < 0 || at >= m_nLedCount || at >= static_cast<int32_t>(m_LedWords.size()))
        return false;
    return std::exchange(m_LedWords[static_cast<size_t>(at)], word) != word;
}

void CSerial_S101_Slave_QW15xx::SendEncoderLedColours()
{
    if (m_nLedCount <= 0)
        return;
    const std::vector<uint16_t> words(m_LedWords.begin(), m_LedWords.begin() + std::min<int32_t>(m_nLedCount, 256));
    const std::vector<uint8_t> message = qw15xx::BuildEncoderLedColours(GetAddress(), words);
    SendBatched(message.data(), message.size());
}

// ---- badges --------------------------------------------------------------------------------------------

void CSerial_S101_Slave_QW15xx::OnBadge(uint64_t badge)
{
    // The same badge reported again changes nothing; a removal arrives as 0 and is a change like
    // any other.
    if (std::exchange(m_nBadge, badge) == badge)
        return;
    bool returned = false;
    // The remembered panel comes back before the new badge is looked up. With one badge after
    // another, the panel remembered below is therefore the one from before the first badge. On a
    // plain removal this happens only in eePendingIdentificationRequired mode; in
    // eeUseTimeoutOrManualReturn mode the return timer or the escape key leads back.
    if (m_pRememberedPanel.Get() && (m_nRememberedMode == CSecurityTag::eePendingIdentificationRequired || badge != 0))
    {
        BindPanel(m_pRememberedPanel.Get());
        m_pRememberedPanel = nullptr;
        returned = true;
    }
    if (badge == 0)
        TracePlain("\v%s - RFID: Lost\v", Origin().c_str());
    else
        TracePlain("\v%s - RFID: %02x-%02x-%02x-%02x-%02x\v", Origin().c_str(), static_cast<unsigned>(badge & 0xFF),
                   static_cast<unsigned>(badge >> 8 & 0xFF), static_cast<unsigned>(badge >> 16 & 0xFF),
                   static_cast<unsigned>(badge >> 24 & 0xFF), static_cast<unsigned>(badge >> 32 & 0xFF));
    CSecurityTag* tag = HoldsConfiguration() && badge != 0 ? CSecurityTag::FindSecurityTag(badge) : nullptr;
    if (auto* panel = tag ? dynamic_cast<CPanel*>(tag->GetAccessPanel()) : nullptr)
    {
        // Must come before BindPanel, which replaces the context. In eeSwitchAndStay mode nothing
        // is remembered, so BadgeReturn has nowhere to go.
        if (tag->GetMode() != CSecurityTag::eeSwitchAndStay && GetContext())
        {
            m_pRememberedPanel = GetContext()->GetPanel();
            m_nRememberedMode = tag->GetMode();
        }
        BindPanel(panel);
        if (GetContext())
        {
            // Capped like the dark timer, and kept as the reload value with which each key press
            // starts the return timer again.
            const uint64_t ms = uint64_t{panel->GetIdleAfter()} * 1000u;
            m_nReturnReload = static_cast<uint32_t>(std::min<uint64_t>(ms, UINT32_MAX));
            m_nReturnTimer = m_nReturnReload;
            // A new panel was opened, so the answer for a return is not sent as well.
            returned = false;
            Send({GetAddress(), eeBadgeFeedback, 1, 100, 0});
        }
    }
    if (returned)
        Send({GetAddress(), eeBadgeFeedback, 0, 80, 0});
    m_nChangeStamp = 0;
    RefreshKeys();
    SendPictures();
    m_nReturnTimer = m_nReturnReload;
}

void CSerial_S101_Slave_QW15xx::BadgeReturn()
{
    CPanel* panel = m_pRememberedPanel.Get();
    const std::vector<CPanel*> panels = ConfiguredPanels();
    // The remembered panel may have left the configuration in the meantime. Once it is bound again
    // it is forgotten, so the return happens once.
    if (!panel || std::find(panels.begin(), panels.end(), panel) == panels.end())
        return;
    BindPanel(panel);
    m_pRememberedPanel = nullptr;
    m_nChangeStamp = 0;
    RefreshKeys();
    SendPictures();
}

// ---- published parameters ---------------------------------------------------------------------------

void CSerial_S101_Slave_QW15xx::HandleReflectRequest(const CEmber_Container& request, CEmber_Container& answer)
{
    CSerial_S101_Slave::HandleReflectRequest(request, answer);
    struct SDescription
    {
        uint32_t number;
        const char* text;
        int32_t minimum;
        int32_t maximum;
        bool only1422;
    };
    // Equal limits mean that no range is published, as for the panel number. The last column keeps
    // the colours and the brightness to model 1422.
    static constexpr SDescription kParameters[] = {
        {eeParameterContrast, "Contrast\nLCD Contrast", -7, 7, false},
        {eeParameterRed, "LCD BK R\nLCD Background Red", 0, 4, true},
        {eeParameterGreen, "LCD BK G\nLCD Background Green", 0, 4, true},
        {eeParameterBrightness, "Brightness\nButton Brightness", 0, 100, true},
        {eeParameterPanelNumber, "Panel #", 0, 0, false},
    };
    CDocRef document;
    for (const auto& child : request.GetChildList())
    {
        if (child->GetTagClass() == kEmberClassApplication && child->GetTagNumber() == eeEmberField_GetDirectory)
        {
            const CPanel* panel = GetContext() && HoldsConfiguration() ? GetContext()->GetPanel() : nullptr;
            for (const SDescription& d : kParameters)
            {
                if (d.only1422 && m_nModel != 1422)
                    continue;
                auto* parameter = new CGlow_Parameter(d.number, d.text);
                if (d.minimum != d.maximum)
                    parameter->SetRange(d.minimum, d.maximum);
                parameter->AddWritable(true);
                switch (d.number)
                {
                case eeParameterContrast:
                    // A setting that the device has not reported is listed without a value, so the
                    // marker 9999 does not reach a client.
                    if (m_Display.contrast != qw15xx::SDisplaySettings::kNotReported)
                        parameter->AddIntegerValue(m_Display.contrast);
                    break;
                case eeParameterRed:
                    if (m_Display.red != qw15xx::SDisplaySettings::kNoCount)
                        parameter->AddIntegerValue(m_Display.red);
                    break;
                case eeParameterGreen:
                    if (m_Display.green != qw15xx::SDisplaySettings::kNoCount)
                        parameter->AddIntegerValue(m_Display.green);
                    break;
                case eeParameterBrightness: parameter->AddIntegerValue(m_Display.brightness); break;
                default: parameter->AddIntegerValue(panel ? panel->GetPanelNumber() : 0); break;
                }
                answer.AddChild(parameter);
            }
            continue;
        }
        if (!child->IsContainer() || child->GetTagClass() != kEmberClassPrivate)
            continue;
        const auto& inner = static_cast<const CEmber_Container&>(*child);
        int32_t value = 0;
        if (!CEmber_Container::GetChildInteger(&inner, eeEmberField_Value, kEmberClassApplication, value))
            continue;
        // Stays empty for a contrast or colour out of range and for an unknown number, and then
        // nothing is sent. m_Display is not changed here; it follows the device's own display
        // report.
        std::optional<std::vector<uint8_t>> message;
        switch (inner.GetTagNumber())
        {
        case eeParameterContrast: message = qw15xx::ContrastMessage(GetAddress(), value); break;
        case eeParameterRed:
            // Both colours share one byte, so the green nibble has to be sent along as last
            // reported.
            message = qw15xx::LcdBackgroundRedMessage(GetAddress(), value, m_Display.lcdBackground);
            break;
        case eeParameterGreen:
            message = qw15xx::LcdBackgroundGreenMessage(GetAddress(), value, m_Display.lcdBackground);
            break;
        case eeParameterBrightness: message = qw15xx::BrightnessMessage(GetAddress(), value); break;
        // Only noted here. CheckPendingPanel binds the panel in a later tick, once no key is down
        // in the context.
        case eeParameterPanelNumber: m_nPendingPanel = value; break;
        default: break;
        }
        if (message)
            SendBatched(message->data(), message->size());
    }
}
