/*
 * Runs one panel on the S101 bus: it decodes what the panel sends, keeps a record of what the
 * panel shows and sends it changes. Messages enter at HandleMessage, and key and encoder events
 * are passed on to the bound CPanel_Context and followed by a render. Tick drives the link from
 * settling through waiting for a context to running, and goes back when a context is lost or a
 * reinitialisation is asked for. Pictures get a slot from AcquirePictureSlot, which queues the
 * upload, and FlushPictureUploads sends the queue. Key records, slot table and rendered change
 * count must be reset whenever the panel starts afresh, or later updates would build on a state it
 * no longer has.
 */
#include "panels/link/panel_link.h"

#include <algorithm>
#include <cstdio>

#include "app/application.h"
#include "comm/express.h"
#include "comm/s101/s101_bus_master.h"
#include "comm/s101/s101_message.h"
#include "core/precise_clock.h"
#include "core/shared_resource.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "document/matrix_document.h"
#include "engine/count_down_timeout.h"
#include "model/security_tag.h"
#include "panels/button_bitmap.h"
#include "panels/link/panel_link_tags.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_pool.h"

namespace panel_link_detail {

constexpr char kTraceColour = 'F';

// The lambda runs during static initialisation and registers the factory that creates this class
// for its device type. The variable exists to trigger that call; its value carries no information.
const bool g_PanelLinkRegistered = [] {
    RegisterS101SlaveType(CSerial_S101_Slave_tqzPanel::kDeviceType, CSerial_S101_Slave_tqzPanel::kDeviceType,
                          [](CSerial_S101_BusMaster* master, uint8_t address,
                             const s101::SIdentification& identification) -> std::unique_ptr<CSerial_S101_Slave> {
                              return std::make_unique<CSerial_S101_Slave_tqzPanel>(master, address, identification);
                          });
    return true;
}();

/// The control messages to every panel of the bus: online, offline.
constexpr uint8_t kOnline[4] = {0xFF, s101::eeSystemInformation, 0x05, 0x01};
constexpr uint8_t kOffline[4] = {0xFF, s101::eeSystemInformation, 0x05, 0x00};

}  // namespace panel_link_detail

// ---- key records ------------------------------------------------------------------------------------

void CSerial_S101_Slave_tqzPanel::KeyState::Reset()
{
    // The four colours outlive a reset: they are saved here because the assignment below replaces
    // the whole record with default values.
    const uint32_t colours[4] = {clrNormalBackground, clrNormalText, clrActiveBackground, clrActiveText};
    *this = KeyState{};
    clrNormalBackground = colours[0];
    clrNormalText = colours[1];
    clrActiveBackground = colours[2];
    clrActiveText = colours[3];
}

// ---- construction -----------------------------------------------------------------------------------

CSerial_S101_Slave_tqzPanel::CSerial_S101_Slave_tqzPanel(CSerial_S101_BusMaster* master, uint8_t address,
                                                         const s101::SIdentification& identification)
    : CSerial_S101_Slave(master, address, identification),
      m_KeyStates(static_cast<size_t>(kInitialKeyStates)),
      m_aPictureSlots(static_cast<size_t>(kPictureSlotTable))
{
    ResetAllKeyStates();
}

CSerial_S101_Slave_tqzPanel::~CSerial_S101_Slave_tqzPanel()
{
    // SetContext may be used only while the open document is still the one this slave belongs to.
    // Otherwise the context has already been destroyed with its configuration, and the pointer is
    // dropped without being followed.
    CDocRef document;
    if (document.IsValid() && document.Get() == GetMatrix())
        SetContext(nullptr);
    else
        m_pContext = nullptr;  // the configuration went: so did its contexts
}

std::string CSerial_S101_Slave_tqzPanel::DeviceText() const
{
    // Address 5 and device number 12 on a bus named "Bus" give "Bus 005/012". A longer bus name is
    // cut to the buffer by snprintf.
    char text[160];
    std::snprintf(text, sizeof text, "%s %03d/%03d", GetBusName().c_str(), GetAddress(), GetDeviceNumber());
    return text;
}

size_t CSerial_S101_Slave_tqzPanel::MemoryLimitBytes()
{
    const CApplication* app = GetApp();
    const int32_t mb = app ? app->GetProfileInt(CApplication::kSettings, "Panel Link Memory Limit (MB)",
                                                static_cast<int32_t>(kDefaultMemoryLimitMb))
                           : static_cast<int32_t>(kDefaultMemoryLimitMb);
    // A setting of 0 or less falls back to the default. The shift by 20 turns megabytes into
    // bytes, so 64 becomes 67108864. The setting is read at each call, so a change applies from
    // the next check on.
    return static_cast<size_t>(mb > 0 ? mb : static_cast<int32_t>(kDefaultMemoryLimitMb)) << 20;
}

// ---- slave operations --------------------------------------------------------------------------------

void CSerial_S101_Slave_tqzPanel::OnOnline()
{
    // Forgets what was rendered, read and laid out in an earlier session before the panel is told
    // it is online.
    m_nRenderedChangeCount = 0;
    m_bDocumentNodeWanted = true;
    m_bAllowedPanelsRead = false;
    m_mapTextLayouts.clear();  // a panel coming online has none
    Send(panel_link_detail::kOnline, sizeof panel_link_detail::kOnline);
}

void CSerial_S101_Slave_tqzPanel::OnOffline()
{
    // Notifications still waiting are discarded, not kept for the next time the panel comes
    // online.
    DropNotificationQueue();
    Send(panel_link_detail::kOffline, sizeof panel_link_detail::kOffline);
}

void CSerial_S101_Slave_tqzPanel::Reinitialize()
{
    if (!m_bInitialized)
    {
        const uint8_t request[3] = {GetAddress(), eeReinitRequest, 0x01};
        Send(request, sizeof request);
        SendInitRequest();
    }
    // Set in both cases. Before the first init report the request simply waits, and Tick acts on
    // it once the panel is initialised.
    m_bReinitRequest = true;
}

// Returns true once per state, on the first call that repeats the state just entered. A change
// from settling to running returns false; the next Tick asks with the running state and gets true,
// and the ticks after that get false. The handlers do their entry work on that one true.
bool CSerial_S101_Slave_tqzPanel::SetLinkState(int32_t state)
{
    if (state != m_nLinkState)
    {
        m_nLinkState = state;
        m_bStateEntry = true;
        return false;
    }
    return std::exchange(m_bStateEntry, false);
}

void CSerial_S101_Slave_tqzPanel::Tick(uint32_t elapsedMs)
{
    CDocRef document;
    // The order of the two conditions matters: the request flag is cleared only when the panel is
    // initialised, so an early request isn't lost.
    if (m_bInitialized && std::exchange(m_bReinitRequest, false))
        SetLinkState(eeLinkSettle);
    if (CPanel_Context* context = UpdateContext())
        if (CPanel* panel = context->GetPanel())
            if (CPanel_Pool* pool = panel->GetPool())
            {
                // The mask has 32 bits, so pool indexes 32 apart share one: index 33 uses bit 1.
                const uint32_t bit = 1u << (static_cast<uint32_t>(panel->GetPoolIndex()) % 32);
                if (pool->GetRequestMask() & bit)
                    pool->ClearRequestBit(panel->GetPoolIndex());
            }
    if (m_bInitialized && GetContext())
    {
        SendParameterPushes();
        DrainNotifications();
    }
    // A panel swap takes up the whole tick, and the link state is not advanced.
    if (PerformPanelSwap())
        return;
    // Each handler is called with the result of setting the state that is already current. This
    // changes nothing and only fetches the entry flag. An unknown state starts again with
    // settling.
    switch (m_nLinkState)
    {
    case eeLinkSettle: TickSettle(elapsedMs, SetLinkState(eeLinkSettle)); break;
    case eeLinkWaitingForPanel: TickWaitingForPanel(SetLinkState(eeLinkWaitingForPanel)); break;
    case eeLinkRunning: TickRunning(elapsedMs, SetLinkState(eeLinkRunning)); break;
    default: SetLinkState(eeLinkSettle); break;
    }
}

void CSerial_S101_Slave_tqzPanel::TickSettle(uint32_t elapsedMs, bool entry)
{
    if (entry)
        m_nSettleMs = kSettleMs;
    // While time is left the tick does nothing else, so the work below starts at the earliest on
    // the tick after the count reaches zero.
    if (m_nSettleMs != 0)
    {
        CountDownTimeout(m_nSettleMs, elapsedMs);
        return;
    }
    if (m_bInitialized)
    {
        // The slots are cleared before anything is sent, so no upload queued for the earlier
        // session survives. A panel that reported no picture slots gets no blank picture.
        ResetPictureSlots();
        if (m_nPictureSlotCount != 0)
            SendBlankPicture();
        ForceFullRender();
        SetLinkState(eeLinkWaitingForPanel);
        return;
    }
    // Until the panel reports, the init request is repeated: zero means it is due, and sending it
    // starts the next wait of kStatusRequestMs.
    if (m_nInitRequestMs != 0)
        CountDownTimeout(m_nInitRequestMs, elapsedMs);
    else
    {
        m_nInitRequestMs = kStatusRequestMs;
        SendInitRequest();
    }
}

void CSerial_S101_Slave_tqzPanel::TickWaitingForPanel(bool entry)
{
    // The entry tick only brings the panel to a blank, known state. The context is looked for from
    // the next tick on, so the blank tree goes out before the first render.
    if (entry)
    {
        m_nRenderedChangeCount = 0;
        m_mapTextLayouts.clear();  // the panel starts afresh
        SendSetup(1);
        ResetPictureSlots();
        ForceFullRender();
        DropNotificationQueue();
        SendBlankTree();
        return;
    }
    if (UpdateContext())
    {
        // Key records may have been filled since entry, so they are cleared again for the first
        // render of the new context.
        ForceFullRender();
        SetLinkState(eeLinkRunning);
    }
}

void CSerial_S101_Slave_tqzPanel::TickRunning(uint32_t elapsedMs, bool entry)
{
    // Losing the context leads back to waiting, whose entry blanks the panel.
    if (!UpdateContext())
    {
        SetLinkState(eeLinkWaitingForPanel);
        return;
    }
    if (entry)
    {
        m_nRenderedChangeCount = 0;
        ReadDeviceSettings();
    }
    // A forced render takes effect only after its delay; resetting the count marks the panel's
    // content as not rendered.
    if (m_nForceRender != 0 && HasElapsedSince(m_tForceRender, kForcedRenderDelayMs))
        m_nRenderedChangeCount = 0;
    RenderPanel();
    // The order of the conditions matters: the log-off time runs down only while no tag is
    // present. It does so in every RFID mode, but only mode 1 returns to the earlier panel.
    if (m_nRfidTag == 0 && CountDownTimeout(m_nLogoffMs, elapsedMs) && m_nRfidMode == 1)
        ReturnFromRfidPanel();
}

void CSerial_S101_Slave_tqzPanel::ReadDeviceSettings()
{
    // Without a settings path the present values stay in force.
    if (GetSettingsPath().empty())
        return;
    m_nSettleMs = 0;
    // A missing setting or a 0 becomes 1; any other number, a negative one included, is kept.
    const auto positive = [this](const char* name) {
        int32_t value = 0;
        return GetSettingInt(name, value) && value != 0 ? value : 1;
    };
    m_nEncoderSteps = positive("Encoder Steps");
    m_nEncoderDivisor = positive("Encoder Divisor");
    std::string trace;
    const bool on = GetSettingText("Trace", trace) && EqualsNoCase(trace, "true");
    // The trace switch belongs to the bus master, so this panel's setting affects the whole bus. A
    // missing setting turns tracing off.
    if (CSerial_S101_BusMaster* master = GetMaster())
        master->SetTrace(on);
}

void CSerial_S101_Slave_tqzPanel::SendSetup(uint8_t value)
{
    const uint8_t setup[3] = {GetAddress(), eeSetup, value};
    Send(setup, sizeof setup);
}

void CSerial_S101_Slave_tqzPanel::SendBlankPicture()
{
    // Bytes 2 and 3 hold the slot number in a picture upload. They stay zero here, so the blank
    // picture goes to slot 0, the number AcquirePictureSlot returns for "no picture".
    std::vector<uint8_t> blank(kBlankPictureLength, 0);
    blank[0] = GetAddress();
    blank[1] = eePictureUpload;
    SendBatched(blank.data(), blank.size());
}

void CSerial_S101_Slave_tqzPanel::SendBlankTree()
{
    CExpress tree;
    auto* panel = new CExpressNode(&tree, panel_link_tags::eeTag_Panel, static_cast<const CMatrix_Component*>(nullptr));
    // A null identity and no further content under the panel node make up the blank tree.
    panel->AddBytes16(panel_link_tags::eeTag_ConfigurationIdentity, nullptr);
    SendRenderMessage(tree);
}

size_t CSerial_S101_Slave_tqzPanel::SendRenderMessage(CExpress& tree)
{
    const uint8_t* buffer = nullptr;
    size_t length = 0;
    // The first two bytes of the flattened tree are overwritten below with address and command, so
    // a shorter result can't be sent.
    if (!tree.ExpressFlatten(2, buffer, length, 0) || !buffer || length < 2)
    {
        TracePlain("\v%s - Render message not sent: the tree could not be flattened\v", DeviceText().c_str());
        // Nothing reached the panel, so the records must not claim otherwise: they are cleared and
        // the count is reset to have the content rendered again.
        ForceFullRender();
        m_nRenderedChangeCount = 0;
        return 0;
    }
    // Copied because the flattened buffer is read-only here and the header has to be written into
    // it.
    std::vector<uint8_t> message(buffer, buffer + length);
    message[0] = GetAddress();
    message[1] = eeRender;
    SendBatched(message.data(), message.size());
    m_nRenderBytesSent += message.size();
    return message.size();
}

// Returns the size of the header alone, not of the content, and 0 if nothing was sent.
size_t CSerial_S101_Slave_tqzPanel::SendResource(const std::shared_ptr<CxSharedResource>& resource)
{
    if (!resource || !resource->Load())
        return 0;
    std::shared_ptr<const std::vector<uint8_t>> data = resource->GetContent();
    if (!data || data->empty())
        return 0;
    // The second limit comes from the header, whose length field has 32 bits.
    if (data->size() > MemoryLimitBytes() || data->size() > UINT32_MAX)
    {
        TracePlain("\v%s - Download of \"%s\" (%zu bytes) refused: over the memory limit\v", DeviceText().c_str(),
                   resource->GetName().c_str(), data->size());
        return 0;
    }
    std::vector<uint8_t> header = {GetAddress(), eeDownload};
    s101::PutU32(header, static_cast<uint32_t>(resource->GetNumber()));
    s101::PutU32(header, static_cast<uint32_t>(data->size()));
    // The content is passed as a shared pointer and not copied. The header needs its size, so it
    // must be complete before the pointer is moved away.
    SendWithBlock(header.data(), header.size(), std::move(data));
    return header.size();
}

// ---- messages -------------------------------------------------------------------------------------------

bool CSerial_S101_Slave_tqzPanel::HandleMessage(uint8_t address, const uint8_t* message, size_t length)
{
    // Byte 0 is the address and byte 1 the command. The handlers rely on both being there and
    // check for themselves whatever they need beyond that.
    if (length < 2)
        return false;
    CDocRef document;
    switch (message[1])
    {
    case eeName: return false;  // from byte 9 a name: taken, without effect
    case eeInitReport: OnInitReport(message, length); return true;
    case eeKeys: OnKeyBytes(message, length); return false;
    case eeWideKeys: OnWideKeys(message, length); return false;
    case eeEncoder: OnEncoderMessage(message, length); return false;
    case eeEncoderButton: OnEncoderButton(message, length); return false;
    case eeRfid: OnRfidMessage(message, length); return false;
    case eePeripheral: return OnPeripheralMessage(message, length);
    case eeXmlCommand: return OnXmlCommand(message, length);
    case eeRfidOther: return false;
    default: return CSerial_S101_Slave::HandleMessage(address, message, length);
    }
}

void CSerial_S101_Slave_tqzPanel::TraceShortMessage(uint8_t command, size_t length, size_t needed) const
{
    TracePlain("\v%s - Message %02x of %d bytes dropped (needs %d)\v", DeviceText().c_str(), command,
               static_cast<int>(length), static_cast<int>(needed));
}

/// a 90 s0 s1 k0 k1 p0 p1 q: picture slots, keys, third and fourth value.
void CSerial_S101_Slave_tqzPanel::OnInitReport(const uint8_t* message, size_t length)
{
    // The fields reach up to byte 8, so the length is checked before the first of them is read.
    if (length < kInitReportLength)
    {
        TraceShortMessage(eeInitReport, length, kInitReportLength);
        return;
    }
    m_nPictureSlotCount = s101::ReadU16(message + 2);
    m_nPanelKeyCount = s101::ReadU16(message + 4);
    m_nInitParam3 = s101::ReadU16(message + 6);
    m_nInitParam4 = message[8];
    // Later reports still update the four values above, but only the first one marks the panel as
    // initialised and is traced.
    if (std::exchange(m_bInitialized, true))
        return;
    char text[200];
    std::snprintf(text, sizeof text, "%s-%03d - Initialized: Panel %03d [%d, %d, %d, %d]\r\n", GetBusName().c_str(),
                  GetAddress(), GetDeviceNumber(), m_nPictureSlotCount, m_nPanelKeyCount, m_nInitParam3,
                  m_nInitParam4);
    TraceText(text, panel_link_detail::kTraceColour);
}

void CSerial_S101_Slave_tqzPanel::TraceKey(bool release, uint32_t index, bool wide) const
{
    char text[200];
    // Key 7 pressed is traced as M07 from a byte message and as M0007 from a wide one; a release
    // has R in place of M.
    std::snprintf(text, sizeof text, wide ? "%s - Key: %c%04u" : "%s - Key: %c%02u", DeviceText().c_str(),
                  release ? 'R' : 'M', index);
    TraceText(text, panel_link_detail::kTraceColour);
}

/// a C0 k...: bit 7 release, bits 0-6 the key.
void CSerial_S101_Slave_tqzPanel::OnKeyBytes(const uint8_t* message, size_t length)
{
    for (size_t i = 2; i < length; ++i)
    {
        // One message can carry several events, which are handled in their order. 0x85 is the
        // release of key 5, 0x05 its press.
        const bool release = (message[i] & 0x80) != 0;
        const uint32_t index = message[i] & 0x7F;
        TraceKey(release, index, false);
        release ? OnKeyUp(static_cast<int32_t>(index)) : OnKeyDown(static_cast<int32_t>(index));
    }
}

/// a C1 w0 w1 ...: 16-bit words, bit 15 release, bits 0-14 the key.
void CSerial_S101_Slave_tqzPanel::OnWideKeys(const uint8_t* message, size_t length)
{
    // The condition needs both bytes of a word, so an odd byte at the end is ignored. The word
    // 0x8105 is the release of key 261.
    for (size_t i = 2; i + 1 < length; i += 2)
    {
        const uint16_t word = s101::ReadU16(message + i);
        const bool release = (word & 0x8000) != 0;
        const uint32_t index = word & 0x7FFF;
        TraceKey(release, index, true);
        release ? OnKeyUp(static_cast<int32_t>(index)) : OnKeyDown(static_cast<int32_t>(index));
    }
}

/// a C2 d0 d1: signed steps of the panel's own encoder.
void CSerial_S101_Slave_tqzPanel::OnEncoderMessage(const uint8_t* message, size_t length)
{
    if (length < kEncoderLength)
    {
        TraceShortMessage(eeEncoder, length, kEncoderLength);
        return;
    }
    const int32_t delta = s101::ReadI16(message + 2);
    if (IsBusTraceOn())
        TracePlain("%s - Incremental Delta = %d", DeviceText().c_str(), delta);
    if (CPanel_Context* context = UpdateContext())
    {
        context->OnEncoder(255, delta);
        // Rendered at once, so the panel shows the effect of the turn without waiting for the next
        // tick.
        RenderPanel();
    }
}

/// a C3 b: 00 pressed, 80 released.
void CSerial_S101_Slave_tqzPanel::OnEncoderButton(const uint8_t* message, size_t length)
{
    if (length < kEncoderButtonLength)
    {
        TraceShortMessage(eeEncoderButton, length, kEncoderButtonLength);
        return;
    }
    // The button is only traced; it changes no state and reaches no context.
    TracePlain("%s - Incremental Button %s", DeviceText().c_str(), message[2] & 0x80 ? "Released" : "Pressed");
}

/// a C8 01 t0 t1 t2 t3 t4: a tag present; a C8 02: the tag lost.
void CSerial_S101_Slave_tqzPanel::OnRfidMessage(const uint8_t* message, size_t length)
{
    if (length < kRfidLength)
    {
        TraceShortMessage(eeRfid, length, kRfidLength);
        return;
    }
    // Tag 0 stands for "no tag", which is what TickRunning tests before it lets the log-off time
    // run. Values other than 1 and 2 are ignored.
    if (message[2] == 2)
        OnRfid(0);
    else if (message[2] == 1)
    {
        if (length < kRfidPresentLength)
        {
            TraceShortMessage(eeRfid, length, kRfidPresentLength);
            return;
        }
        // Builds a 40-bit number: 0x11223344 from bytes 3 to 6 and 0x01 in byte 7 give
        // 0x0111223344. The cast must come before the shift, since shifting a 32-bit int by 32 is
        // undefined.
        OnRfid(static_cast<uint64_t>(s101::ReadU32(message + 3)) | static_cast<uint64_t>(message[7]) << 32);
    }
}

// ---- keys ---------------------------------------------------------------------------------------------------

bool CSerial_S101_Slave_tqzPanel::OnKeyDown(int32_t index)
{
    // Indexes without a key record are refused; the number comes from the panel and could be
    // larger than the table.
    if (index < 0 || index >= GetKeyStateCount())
        return false;
    KeyState& state = m_KeyStates[static_cast<size_t>(index)];
    // The press is recorded even without a context, so the record follows the real key.
    state.nKeyFlags |= 0xFF;
    CPanel_Context* context = GetContext();
    if (!context)
        return true;
    if (m_nSettleMs == 0)
        m_nSettleMs = kSettleMs;
    // Each press starts the log-off delay again.
    m_nLogoffMs = m_nLogoffDelayMs;
    const bool latching = GetVersion() >= kLatchingVersion;
    CPanel_Button* key = context->OnKeyEvent(static_cast<uint32_t>(index), 0, latching, DeviceText());
    if (key && key->GetFunction() == eeKey_ChangePanel)
    {
        // The release of this key must not reach the panel that is now being bound, so OnKeyUp is
        // kept from passing it on.
        state.nKeyFlags &= static_cast<uint16_t>(~kKeyPressPassed);
        ChangePanel(context, key, index);
    }
    else if (key && key->GetFunction() == eeKey_Escape && m_nRfidMode == 1)
    {
        CPanel* panel = context->GetPanel();
        CPanel_Scope* scope = panel ? context->GetScopeOfItem(panel->PeekItem(index)) : nullptr;
        // Escape leaves the RFID panel only from the outermost level: page 0, index 0 and no
        // target. Deeper down, it has no effect here beyond the key event already passed on.
        if (scope && scope->m_nPage == 0 && scope->m_nIndex == 0 && !scope->GetTarget())
            ReturnFromRfidPanel();
    }
    RenderPanel();
    // Fetched again because the panel change or the return above may have bound another context;
    // the pointer from the start must not be used here.
    if (CPanel_Context* bound = GetContext())
        bound->BumpPageRevision();
    return true;
}

bool CSerial_S101_Slave_tqzPanel::OnKeyUp(int32_t index)
{
    if (index < 0 || index >= GetKeyStateCount())
        return false;
    KeyState& state = m_KeyStates[static_cast<size_t>(index)];
    state.nKeyFlags &= static_cast<uint16_t>(~kKeyHeld);
    // A release is passed on only if its press was, so a context doesn't get a release for a press
    // that was withheld from it. The flag is cleared first, which makes a repeated release
    // harmless to the context.
    if (state.nKeyFlags & kKeyPressPassed)
    {
        state.nKeyFlags &= static_cast<uint16_t>(~kKeyPressPassed);
        if (CPanel_Context* context = GetContext())
        {
            context->OnKeyEvent(static_cast<uint32_t>(index), 1, GetVersion() >= kLatchingVersion, DeviceText());
            RenderPanel();
        }
    }
    return true;
}

// ---- picture slots ----------------------------------------------------------------------------------------

void CSerial_S101_Slave_tqzPanel::ResetPictureSlots()
{
    // The three tables refer to each other by slot number and must be emptied together. A
    // remaining map entry would make a picture look as if it were already on the panel.
    m_mapPictureSlot.clear();
    m_PendingUploads.clear();
    std::fill(m_aPictureSlots.begin(), m_aPictureSlots.end(), SPictureSlot{});
    m_bFlushPicturesFirst = true;
}

void CSerial_S101_Slave_tqzPanel::MarkUploadPending(uint16_t slot, CAsset_ButtonBitmap* picture)
{
    std::vector<uint8_t> image;
    // The first four bytes are replaced by the message header, so an image shorter than that can't
    // be used.
    if (!picture->ExportForPanel(image, GetDeviceType()) || image.size() < 4)
    {
        m_aPictureSlots[slot].flags &= ~kSlotPending;  // nothing the panel could show
        // An older image may still be queued for this slot and must not be sent in place of the
        // new one. The slot itself stays assigned.
        m_PendingUploads.erase(slot);
        return;
    }
    m_aPictureSlots[slot].flags |= kSlotPending;
    // a 40 slot-lo slot-hi picture bytes
    image[0] = GetAddress();
    image[1] = eePictureUpload;
    // Low byte first: slot 300 is 0x012C and is sent as 2C 01.
    image[2] = static_cast<uint8_t>(slot);
    image[3] = static_cast<uint8_t>(slot >> 8);
    // Replaces an image still waiting for the same slot, so only the latest one is sent.
    m_PendingUploads[slot] = std::move(image);
}

// Returns the slot that holds the picture, assigning one if needed, or 0 if there is none to give.
// The upload is only queued here; FlushPictureUploads sends it.
uint16_t CSerial_S101_Slave_tqzPanel::AcquirePictureSlot(CAsset_ButtonBitmap* picture)
{
    if (!picture || m_nPictureSlotCount == 0)
        return 0;
    if (const auto found = m_mapPictureSlot.find(picture); found != m_mapPictureSlot.end())
    {
        SPictureSlot& slot = m_aPictureSlots[found->second];
        slot.age = kSlotAgeUsed;
        // The picture keeps its slot when its content changes, and only the new image is uploaded.
        if (slot.serial != picture->GetRevision())
        {
            slot.serial = picture->GetRevision();
            MarkUploadPending(found->second, picture);
        }
        return found->second;
    }
    // The panel may report more slots than the table has, or fewer, so the smaller number bounds
    // the search.
    const int32_t limit = std::min(m_nPictureSlotCount, kPictureSlotTable);
    int32_t chosen = -1;
    for (int32_t n = kFirstPictureSlot; n < limit && chosen < 0; ++n)
        if (m_aPictureSlots[static_cast<size_t>(n)].flags == 0)
            chosen = n;
    if (chosen < 0)
    {
        // Full: the first slot of the lowest age; every slot passed on the way ages.
        uint32_t minimum = 99999;
        // A slot with a new lowest age becomes the candidate and keeps its age; the others lose
        // one. Ages 5, 3 and 4 make the second slot the choice and leave 5, 3 and 3. Age 0 ends
        // the search before the decrement, so an age can't wrap around.
        for (int32_t n = kFirstPictureSlot; n < limit; ++n)
        {
            SPictureSlot& slot = m_aPictureSlots[static_cast<size_t>(n)];
            if (slot.age == 0)
            {
                chosen = n;
                break;
            }
            if (slot.age < minimum)
            {
                minimum = slot.age;
                chosen = n;
            }
            else
                --slot.age;
        }
        // Reached when the panel reports so few slots that the range is empty.
        if (chosen < 0)
            return 0;
        // The previous picture must lose its map entry, or it would be found later in a slot that
        // now shows another picture. A slot has one owner, so the search stops at the first match.
        for (auto it = m_mapPictureSlot.begin(); it != m_mapPictureSlot.end(); ++it)
            if (it->second == chosen)
            {
                m_mapPictureSlot.erase(it);
                break;
            }
    }
    const auto number = static_cast<uint16_t>(chosen);
    SPictureSlot& slot = m_aPictureSlots[number];
    // A plain assignment, which also drops the flags of the previous owner; MarkUploadPending then
    // sets the pending flag.
    slot.flags = kSlotInUse;
    slot.age = kSlotAgeUsed;
    slot.serial = picture->GetRevision();
    m_mapPictureSlot[picture] = number;
    MarkUploadPending(number, picture);
    return number;
}

void CSerial_S101_Slave_tqzPanel::FlushPictureUploads()
{
    // Without a context the queue is kept for a later call.
    if (!GetContext() || m_nPictureSlotCount == 0)
        return;
    for (const auto& [number, message] : m_PendingUploads)
    {
        m_aPictureSlots[number].flags &= ~kSlotPending;
        SendBatched(message.data(), message.size());
    }
    m_PendingUploads.clear();
}

// ---- key records -----------------------------------------------------------------------------------------

void CSerial_S101_Slave_tqzPanel::ResetAllKeyStates()
{
    for (KeyState& state : m_KeyStates)
        state.Reset();
    // The lock guards the exported map only; the key records are reset before it is taken.
    std::lock_guard hold(m_lockExported);
    m_mapExported.clear();
}

bool CSerial_S101_Slave_tqzPanel::GrowKeyStates(int32_t count)
{
    if (count <= GetKeyStateCount())
        return true;
    // Dividing the limit avoids the overflow that multiplying the count by the record size could
    // cause. Zero and negative counts have already returned above.
    if (static_cast<size_t>(count) > MemoryLimitBytes() / sizeof(KeyState))
    {
        TracePlain("\v%s - %d key records refused: over the memory limit\v", DeviceText().c_str(), count);
        return false;
    }
    // Growing may move the records, so pointers and references to a KeyState taken earlier are
    // invalid afterwards.
    m_KeyStates.resize(static_cast<size_t>(count));
    return true;
}

CSerial_S101_Slave_tqzPanel::KeyState* CSerial_S101_Slave_tqzPanel::GetKeyState(int32_t slot)
{
    if (slot < 0)
        return nullptr;
    if (slot >= GetKeyStateCount())
    {
        CPanel_Context* context = GetContext();
        const int32_t items = context && context->GetPanel() ? context->GetPanel()->GetItemCount() : 0;
        // Grows at once to the largest known need, not record by record: slot 70 with 64 panel
        // keys and 80 items gives 80 records. The pointer returned below is valid until the table
        // grows again.
        if (!GrowKeyStates(std::max({slot + 1, m_nPanelKeyCount, items})))
            return nullptr;
    }
    return &m_KeyStates[static_cast<size_t>(slot)];
}

void CSerial_S101_Slave_tqzPanel::ForceFullRender()
{
    // The per-key memory goes first, so no key counts as already shown; only the colours are kept.
    ResetAllKeyStates();
    m_nPageItemsCrc = ~m_nPageItemsCrc;
    m_nPageItemsStampSum = ~m_nPageItemsStampSum;
}

