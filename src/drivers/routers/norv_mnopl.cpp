/*
 * Talks to a router over a byte stream: received bytes are assembled into frames, dispatched by
 * code and kind, and turned into items, crosspoints and labels. A session runs from hello through
 * log-on and the active state to the item list; the router id in that list selects the mapping,
 * and only then are crosspoints, labels and events queried. Items are owned in one place and
 * reached by address for router traffic or by mapping index for the matrix. The tick drives the
 * time-outs and spreads background queries so that they follow the initial sync. Outgoing
 * crosspoints are gathered in a salvo and sent together.
 */
#include "drivers/routers/norv_mnopl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/application.h"
#include "comm/bulk_gate.h"
#include "comm/communication_service.h"
#include "comm/link_group.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "document/matrix_document.h"
#include "drivers/routers/norv_publish.h"
#include "engine/count_down_timeout.h"
#include "model/layer.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/text_encoding.h"
#include "engine/ticket_connect.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Norv_Mnopl, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_Norv_Mnopl)

namespace {

using namespace norv;

// These times are in milliseconds and are counted down by OnTick; a countdown at 0 is idle.
constexpr uint32_t kCommMs = 21000;
constexpr uint32_t kHelloFirstMs = 1000;
constexpr uint32_t kHelloRepeatMs = 2000;
constexpr uint32_t kWorkMs = 10000;
constexpr uint32_t kSaveDelayMs = 1000;
constexpr uint32_t kSubscribeWaitMs = 1000;
constexpr size_t kReceiveCapacity = 4096;
constexpr uint32_t kTypeQueryMs = 100;
constexpr uint32_t kFirstSilenceQueryMs = 10000;
constexpr uint32_t kSilenceQueryDefaultMs = 11000;
constexpr uint16_t kCodeDeviceType = 0x30B0;
constexpr uint16_t kCodeSilenceState = 0xEC01;

/// A "Mapping Identifier" that names a file inside the mapping folder.
bool IsSafeIdentifier(std::string_view id)
{
    // Refuses two dots anywhere in the identifier, so "a..b" fails as well. An empty identifier
    // passes.
    if (id.find("..") != std::string_view::npos)
        return false;
    return std::none_of(id.begin(), id.end(), [](char c) {
        return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
}

std::filesystem::path MappingFolder()
{
    if (CApplication* app = GetApp())
        return app->ProgramPath("Mapping");
    return platform::DataRoot() / "Mapping";
}

}  // namespace

CSerial_XSwitch_Norv_Mnopl::CSerial_XSwitch_Norv_Mnopl()
{
    SetLayerCount(1);
    ResetSessionState();
}

CSerial_XSwitch_Norv_Mnopl::~CSerial_XSwitch_Norv_Mnopl()
{
    // The hub and the interfaces are told first, so that they don't call into an object being torn
    // down. The items, built on handles of the mapping, go before the mapping is released.
    CReflectHub::UnregisterTarget(this);
    CSerial_Admin::UnregisterInterfaces(this);
    ClearItems();
    ReleaseNorvMapping(m_Mapping);
}

// Puts the driver back to the state before log-on; it runs at construction, on each connection and
// after a connection time-out. Items and mapping stay, but the router id 255 makes the next item
// list from a router with another id load the mapping again.
void CSerial_XSwitch_Norv_Mnopl::ResetSessionState()
{
    m_SenderByte = 0;
    m_RouterOid = 255;
    m_HelloCountdown = kHelloFirstMs;
    m_WorkCountdown = kWorkMs;
    m_CommCountdown = kCommMs;
    // The connection time-out counts on top of the 21 s of the communication time-out: with 4000
    // ms the line is reported bad after 21 s of silence and restarted after 25 s.
    m_ConnectionCountdown = static_cast<uint32_t>(std::max(0, m_ConnectionTimeout)) + kCommMs;
    m_SubscribeCountdown = 0;
    m_MappingSaveCountdown = 0;
    m_bLoggedOn = false;
    m_bServerActive = false;
    m_bRouterActive = false;
    // Clearing this makes the next UpdateRunningState see a fresh start and call LoadSettings,
    // which restores the base numbers and the silence delay that are put to defaults below.
    m_bRunning = false;
    m_ReceivePos = 0;
    m_ExpectedLength = kHeaderSize;
    m_ItemListAnswer.clear();
    m_bItemListTruncated = false;
    m_EventStates.fill(0);
    m_GpiGeneration = ~uint64_t{0};
    m_BaseInputs = m_BaseOutputs = m_BaseSilence = -1;
    m_DelaySilenceQuery = static_cast<int32_t>(kSilenceQueryDefaultMs);
    m_SilenceQueryCountdown = kSilenceQueryDefaultMs;
}

void CSerial_XSwitch_Norv_Mnopl::LoadSettings()
{
    CSerial_XSwitch::LoadSettings();
    // A setting that is missing is written back with its present default, so it shows up in the
    // settings for editing.
    for (const auto& [name, field] : {std::pair{"Base-Inputs", &m_BaseInputs}, std::pair{"Base-Outputs", &m_BaseOutputs},
                                      std::pair{"Base-Silence", &m_BaseSilence}})
        if (!GetSettingInt(name, *field))
            SetSettingInt(name, *field);
    int32_t native = 0;
    GetSettingInt("Native Mapping", native);
    // Values outside 0 to 15 count as 0, the plain mapping. SendHello relies on this range when it
    // puts the number into one byte.
    m_NativeMapping = native >= 0 && native <= 15 ? native : 0;
    if (!GetSettingInt("Delay-Silence-Query", m_DelaySilenceQuery))
        SetSettingInt("Delay-Silence-Query", m_DelaySilenceQuery);
    // The limits of 0 to one hour keep the later casts to unsigned free of negative values. An
    // out-of-range entry stays in the settings as it is, whereas the connection time-out below is
    // written back limited.
    m_DelaySilenceQuery = std::clamp(m_DelaySilenceQuery, 0, 3600000);
    m_SilenceQueryCountdown = static_cast<uint32_t>(m_DelaySilenceQuery);
    std::string reflect;
    // An empty identifier is treated like a missing one and replaced by a name built from the
    // display name.
    if (!GetSettingText("Reflect Identifier", reflect) || reflect.empty())
    {
        reflect = "Norv " + GetDisplayName();
        SetSettingText("Reflect Identifier", reflect);
    }
    m_ReflectIdentifier = reflect;
    m_LabelMode = 1;
    GetSettingInt("Label", m_LabelMode);
    m_ConnectionTimeout = 4000;
    GetSettingInt("Connection Timeout", m_ConnectionTimeout);
    m_ConnectionTimeout = std::clamp(m_ConnectionTimeout, 0, 3600000);
    SetSettingInt("Connection Timeout", m_ConnectionTimeout);
}

bool CSerial_XSwitch_Norv_Mnopl::UpdateRunningState()
{
    const bool running = CSerial_Admin::IsItemRunning(this);
    // Settings are read on the change from stopped to running, not on each tick. When log-on is
    // still to come, the item list is requested later by EvaluateActiveState instead.
    if (running != m_bRunning)
    {
        m_bRunning = running;
        if (running)
        {
            LoadSettings();
            if (m_bLoggedOn)
                RequestItemList();
        }
    }
    return m_bRunning;
}

void CSerial_XSwitch_Norv_Mnopl::OnConnected()
{
    CSerial_XSwitch::OnConnected();
    ResetSessionState();
}

// ---- frames ---------------------------------------------------------------------------------------

void CSerial_XSwitch_Norv_Mnopl::TraceLine(const std::string& text, char colour)
{
    TraceText(FormatCurrentTimeOfDay() + " --- " + GetDisplayName() + " - Norv: " + text, colour);
}

void CSerial_XSwitch_Norv_Mnopl::TraceFrame(const char* direction, const uint8_t* frame, size_t length, char colour)
{
    TraceText(FormatCurrentTimeOfDay() + " " + direction + " " + GetDisplayName() +
                  " - Norv: " + FormatFrameBytes(frame, length),
              colour);
}

void CSerial_XSwitch_Norv_Mnopl::SendFrame(const std::vector<uint8_t>& frame)
{
    if (frame.empty())
        return;
    Write(frame.data(), frame.size());
    if (IsTraceOn())
        TraceFrame(">>>", frame.data(), frame.size(), 'N');
}

void CSerial_XSwitch_Norv_Mnopl::SendHeader(uint16_t code, uint8_t kind, uint16_t word)
{
    SendFrame(NewFrame(code, kind, word, m_SenderByte, 0));
}

// Sent from OnTick every 2 s until OnLogOnAnswer sets m_bLoggedOn. The 48 bytes of content hold
// the client name at offset 8, a word at 40 and the native mapping at 44.
void CSerial_XSwitch_Norv_Mnopl::SendHello()
{
    std::vector<uint8_t> frame = NewFrame(kCodeLogOn, eeNorvKind_Set, 0, m_SenderByte, 48);
    std::memcpy(frame.data() + 8, "Morvantis", 9);
    PutWord(frame.data() + 40, 4);
    frame[44] = static_cast<uint8_t>(m_NativeMapping);
    SendFrame(frame);
}

void CSerial_XSwitch_Norv_Mnopl::ReceiveByte(uint8_t byte)
{
    if (m_ReceiveBuffer.empty())
        m_ReceiveBuffer.resize(kReceiveCapacity);
    // The first 8 bytes are collected before the length is known. The word at offset 6 gives the
    // length of the whole frame, header included: 12 means that 4 more bytes follow.
    if (m_ReceivePos < kHeaderSize)
    {
        m_ReceiveBuffer[m_ReceivePos++] = byte;
        if (m_ReceivePos == kHeaderSize)
        {
            m_ExpectedLength = ReadWord(m_ReceiveBuffer.data() + 6);
            if (m_ExpectedLength < kHeaderSize)
            {
                // No frame is shorter than its header: drop it, the next byte starts one.
                TraceLine("header " + FormatFrameBytes(m_ReceiveBuffer.data(), kHeaderSize) +
                              " announces length " + std::to_string(m_ExpectedLength) + ", dropped",
                          'E');
                m_ReceivePos = 0;
                m_ExpectedLength = kHeaderSize;
                return;
            }
            // The length is a 16-bit word, so the buffer grows to 65535 bytes at most. It does not
            // shrink again.
            if (m_ExpectedLength > m_ReceiveBuffer.size())
                m_ReceiveBuffer.resize(m_ExpectedLength);
        }
    }
    else
        m_ReceiveBuffer[m_ReceivePos++] = byte;
    // Checked after both branches, because a frame of just 8 bytes is complete the moment its
    // header is.
    if (m_ReceivePos == m_ExpectedLength)
    {
        const size_t length = m_ExpectedLength;
        // The receive state is reset before the frame is handled. The handlers read the frame in
        // place, so its bytes hold only until the next ones arrive and must be copied if they are
        // needed longer.
        m_ReceivePos = 0;
        m_ExpectedLength = kHeaderSize;
        OnFrame(m_ReceiveBuffer.data(), length);
    }
}

void CSerial_XSwitch_Norv_Mnopl::OnFrame(const uint8_t* frame, size_t length)
{
    CSerial_BulkGate gate(this);
    const uint16_t code = ReadWord(frame);
    const uint8_t kind = frame[5];
    if (IsTraceOn())
    {
        // Heartbeats, bulk replies and two kinds of notification come so often that they would
        // bury the rest of the trace; they appear only with the raw trace on.
        const bool quiet = code == kCodeHeartbeat ||
                           (kind == eeNorvKind_Reply &&
                            (code == kCodeItemList || code == kCodeCrosspoints || code == kCodeLabels)) ||
                           (kind == eeNorvKind_Notify && (code == 0xDF01 || code == 0xDF04));
        if (!quiet || IsRawTraceOn())
            TraceFrame("<<<", frame, length, 'D');
    }
    ReportCommState(true);
    // Any frame restarts the connection countdown, but the communication countdown restarts only
    // after log-on. A router that sends frames without answering the hello is therefore still
    // reported bad after 21 s.
    m_ConnectionCountdown = static_cast<uint32_t>(m_ConnectionTimeout) + kCommMs;
    if (m_bLoggedOn)
        m_CommCountdown = kCommMs;

    // The codes in the outer switch are handled whatever their kind. The rest mean different
    // things as notification and as reply, so the kind is looked at first for them.
    switch (code)
    {
    case kCodeHeartbeat: SendHeader(kCodeHeartbeat, eeNorvKind_Set); break;
    case kCodeGpcLevel: OnGpcLevel(frame, length); break;
    case kCodeSubscriptionStart: SubscribeStandardParameters(); break;
    case kCodeSubscribe:
        // The router lists the ids that count as subscribed. Marking them makes Subscribe skip
        // them, and clearing the countdown ends the wait that RequestSubscriptions began. An odd
        // last byte is ignored.
        m_SubscribeCountdown = 0;
        for (size_t i = kHeaderSize; i + 2 <= length; i += 2)
            MarkSubscribed(ReadWord(frame + i));
        break;
    case kCodeEvents: OnEventState(frame, length); break;
    case kCodeRouterText: OnRouterMessage(frame, length); break;
    case kCodeProxyRouterChange: OnProxyRouterChange(frame, length); break;
    default:
        if (kind == eeNorvKind_Notify)
        {
            switch (code)
            {
            case kCodeLogOn: OnLogOnAnswer(frame, length); break;
            case kCodeCrosspoints: OnCrosspointFrame(frame, length); break;
            case kCodeActiveRequest: OnActiveRequest(); break;
            case kCodeActiveStatus: SendHeader(kCodeActiveStatus, eeNorvKind_Get); break;
            default: break;
            }
        }
        else if (kind == eeNorvKind_Reply)
        {
            switch (code)
            {
            case kCodeItemList: OnItemListReply(frame, length); break;
            case kCodeCrosspoints: OnCrosspointFrame(frame, length); break;
            case kCodeLabels: OnLabelReply(frame, length); break;
            case kCodeActiveStatus: OnActiveStatusReply(frame, length); break;
            default: break;
            }
        }
        break;
    }
    // Runs for handled codes as well; a frame without a matching table row is dropped there.
    DispatchTableFrame(frame, length);
}

void CSerial_XSwitch_Norv_Mnopl::DispatchTableFrame(const uint8_t* frame, size_t length)
{
    const SNorvTableMatch match = MatchParameterFrame(ReadWord(frame), frame[5]);
    if (!match.row)
        return;
    // The address occupies offsets 8 to 11, so 12 bytes are needed before it may be read.
    if (length < kHeaderSize + 4)
    {
        char text[96];
        std::snprintf(text, sizeof text, "parameter frame %04x of %zu bytes has no item address", match.row->code,
                      length);
        TraceLine(text, 'E');
        return;
    }
    if (CNorvItem* item = FindItem(ReadLong(frame + kHeaderSize)))
        OnTableValue(match.handler, frame, length, *item);
}

bool CSerial_XSwitch_Norv_Mnopl::RequestModuleParameters(const CNorvItem& item, int32_t moduleType)
{
    return RequestTableGroup(item, kRowModuleGroup, moduleType);
}

bool CSerial_XSwitch_Norv_Mnopl::RequestGroupParameters(const CNorvItem& item, int32_t deviceType)
{
    // Group 0 means that the device type has no parameter group, and nothing is requested.
    const int32_t group = DeviceTypeGroup(deviceType);
    return group != 0 && RequestTableGroup(item, kRowDeviceGroup, group);
}

bool CSerial_XSwitch_Norv_Mnopl::RequestTableGroup(const CNorvItem& item, uint16_t headerFlags, int32_t code)
{
    // The code is narrowed to 16 bits below; without this check -1 would look up group 65535.
    if (code < 0 || code > 0xFFFF)
        return false;
    bool found = false;
    const auto rows = GroupRows(headerFlags, static_cast<uint16_t>(code), found);
    if (!found)
        return false;
    for (const SNorvParameterRow& row : rows)
    {
        // Subscribing comes before the query, so a change that happens after the answer is still
        // reported. Subscribe sends nothing for an id that is already marked.
        Subscribe(row.code);
        // A row with channels is queried once per channel, with the channel number in the header
        // word: 2 or 16 frames. Other rows take a single query without a channel.
        const uint16_t channels = row.onRequest == eeNorvRequest_Channels2    ? 2
                                  : row.onRequest == eeNorvRequest_Channels16 ? 16
                                                                              : 0;
        if (channels == 0)
            GetItemParameter(item, row.code);
        for (uint16_t channel = 0; channel < channels; ++channel)
            GetItemParameterAt(item, channel, row.code);
    }
    return true;
}

void CSerial_XSwitch_Norv_Mnopl::GetItemParameterAt(const CNorvItem& item, uint16_t index, uint16_t code)
{
    std::vector<uint8_t> frame = NewFrame(code, eeNorvKind_Get, index, m_SenderByte, 4);
    PutLong(frame.data() + kHeaderSize, item.GetAddress());
    SendFrame(frame);
}

void CSerial_XSwitch_Norv_Mnopl::SetItemByteAt(const CNorvItem& item, uint16_t index, uint16_t code, uint8_t value)
{
    // The content is 4 address bytes and 1 value byte, which puts the value at offset 12 behind
    // the header. The word and long variants differ only in the size of the value.
    std::vector<uint8_t> frame = NewFrame(code, eeNorvKind_Set, index, m_SenderByte, 5);
    PutLong(frame.data() + kHeaderSize, item.GetAddress());
    frame[12] = value;
    SendFrame(frame);
}

void CSerial_XSwitch_Norv_Mnopl::SetItemWordAt(const CNorvItem& item, uint16_t index, uint16_t code, uint16_t value)
{
    std::vector<uint8_t> frame = NewFrame(code, eeNorvKind_Set, index, m_SenderByte, 6);
    PutLong(frame.data() + kHeaderSize, item.GetAddress());
    PutWord(frame.data() + 12, value);
    SendFrame(frame);
}

void CSerial_XSwitch_Norv_Mnopl::SetItemLong(const CNorvItem& item, uint16_t code, uint32_t value)
{
    std::vector<uint8_t> frame = NewFrame(code, eeNorvKind_Set, 0, m_SenderByte, 8);
    PutLong(frame.data() + kHeaderSize, item.GetAddress());
    PutLong(frame.data() + 12, value);
    SendFrame(frame);
}

// ---- log-on and active state ---------------------------------------------------------------------

void CSerial_XSwitch_Norv_Mnopl::OnLogOnAnswer(const uint8_t* frame, size_t length)
{
    // The last byte read below is at offset 47.
    if (length < 48)
    {
        TraceLine("log-on answer of " + std::to_string(length) + " bytes ignored", 'E');
        return;
    }
    m_bLoggedOn = true;
    m_CommCountdown = kCommMs;
    // No router id is known after log-on, so the item list reply that follows brings its id and
    // loads the mapping for it.
    m_RouterOid = 255;
    m_SenderByte = frame[45];
    // Both flags are set directly rather than through their setters, so that EvaluateActiveState
    // runs exactly once, even if neither flag has changed.
    m_bServerActive = frame[46] == 1;
    m_bRouterActive = frame[47] == 1;
    EvaluateActiveState();
}

void CSerial_XSwitch_Norv_Mnopl::OnActiveStatusReply(const uint8_t* frame, size_t length)
{
    if (length < 10)
        return;
    m_CommCountdown = kCommMs;
    // Each setter evaluates on its own. When both flags turn on, the first call still reports
    // passive and the second one starts the active state.
    SetRouterActive(frame[8] == 1);
    SetServerActive(frame[9] == 1);
}

void CSerial_XSwitch_Norv_Mnopl::OnActiveRequest()
{
    m_CommCountdown = kCommMs;
    TraceLine("Router has requested Active Router Status...", 'B');
    LogMessage("%s - Has requested Active Router Status...", GetDisplayName().c_str());
    // Switching off and on again forces a fresh evaluation even if the router already counted as
    // active: the subscriptions are forgotten, sent anew, and the item list is requested again.
    SetRouterActive(false);
    SetRouterActive(true);
}

void CSerial_XSwitch_Norv_Mnopl::SetServerActive(bool on)
{
    if (on == m_bServerActive)
        return;
    m_bServerActive = on;
    EvaluateActiveState();
}

void CSerial_XSwitch_Norv_Mnopl::SetRouterActive(bool on)
{
    if (on == m_bRouterActive)
        return;
    m_bRouterActive = on;
    EvaluateActiveState();
}

void CSerial_XSwitch_Norv_Mnopl::EvaluateActiveState()
{
    // Forgetting the ids, including the 0xFFFF marker of RequestSubscriptions, is what lets the
    // subscriptions be sent again.
    m_SubscribedIds.clear();
    CSerial_AdminItemLink* group = GetLinkGroup();
    // Both sides have to be active before anything is requested. Otherwise the driver only steps
    // back to standby in its link group.
    if (m_bServerActive && m_bRouterActive)
    {
        LogMessage("%s - Is now active...", GetDisplayName().c_str());
        if (m_bSubscribed)
            LogMessage("%s - Restarting Subscriptions...", GetDisplayName().c_str());
        m_bSubscribed = true;
        m_SilenceQueryCountdown = static_cast<uint32_t>(m_DelaySilenceQuery);
        SendFrame([this] {
            std::vector<uint8_t> frame = NewFrame(kCodeNotifications, eeNorvKind_Set, 0, m_SenderByte, 1);
            frame[8] = 1;
            return frame;
        }());
        RequestSubscriptions();
        RequestItemList();
        // Going offline first gives listeners a change to react to even if the driver was online
        // already.
        PublishOnline(false);
        PublishOnline(true);
        if (group)
            group->SetPrimary(this);
        return;
    }
    LogMessage("%s - Is now passive [Server %s, Router %s]...", GetDisplayName().c_str(),
               m_bServerActive ? "active" : "passive", m_bRouterActive ? "active" : "passive");
    if (group)
        group->SetStandby(this);
}

// Returns true if the id was marked before this call and false if this call added it, so callers
// stop on true.
bool CSerial_XSwitch_Norv_Mnopl::MarkSubscribed(uint16_t id) { return !m_SubscribedIds.emplace(id, id).second; }

void CSerial_XSwitch_Norv_Mnopl::Subscribe(uint16_t id)
{
    if (MarkSubscribed(id))
        return;
    std::vector<uint8_t> frame = NewFrame(kCodeSubscribe, eeNorvKind_Set, 0, m_SenderByte, 2);
    PutWord(frame.data() + 8, id);
    SendFrame(frame);
}

void CSerial_XSwitch_Norv_Mnopl::SubscribeStandardParameters()
{
    CSerial_BulkGate gate(this);
    m_SubscribeCountdown = 0;
    for (const uint16_t id : StandardSubscriptions())
        Subscribe(id);
}

// Starts the subscription sequence once per active period. The router may answer with its own
// start frame or with a list of ids; if neither comes within a second, OnTick subscribes the
// standard set.
void CSerial_XSwitch_Norv_Mnopl::RequestSubscriptions()
{
    // 0xFFFF is entered as a marker that the sequence has begun, not sent as an id.
    if (MarkSubscribed(0xFFFF))
        return;
    m_SubscribeCountdown = kSubscribeWaitMs;
    SendHeader(kCodeSubscriptionStart, eeNorvKind_Set);
}

void CSerial_XSwitch_Norv_Mnopl::RequestItemList()
{
    // Stays false until the last frame of the reply has been worked through.
    m_bItemListValid = false;
    SendHeader(kCodeItemList, eeNorvKind_Get);
}

// ---- tick -----------------------------------------------------------------------------------------

void CSerial_XSwitch_Norv_Mnopl::OnTick(uint32_t elapsedMs)
{
    CSerial_BulkGate gate(this);
    // The hellos leave the countdowns alone: a router that never answers is reported bad and
    // restarted like one that fell silent.
    if (!m_bLoggedOn && CountDownTimeout(m_HelloCountdown, elapsedMs))
    {
        m_HelloCountdown = kHelloRepeatMs;
        SendHello();
    }
    if (CountDownTimeout(m_CommCountdown, elapsedMs))
        ReportCommState(false);
    if (CountDownTimeout(m_ConnectionCountdown, elapsedMs))
    {
        // ReportCommState(false) has normally come before this. The session is reset along with
        // the restart request, so that hellos begin again.
        TraceText("*** Norv connection timeout...", 'E');
        RequestRestart("protocol");
        ResetSessionState();
    }
    // Everything below needs a running item that accepts routing; the supervision above goes on
    // without it.
    if (!UpdateRunningState() || !AcceptsRouting())
        return;
    if (GetDocumentMatrix())
    {
        {
            // The inner block ends the life of the document reference before the labels are
            // refreshed.
            CDocRef document;
            if (document.IsValid() && document->HasGpiStateChanged(m_GpiGeneration))
                GpoPass();
        }
        RefreshLabels();
        if (CountDownTimeout(m_SubscribeCountdown, elapsedMs))
        {
            // No answer to the subscription start within a second. The rest of the work waits for
            // the next tick.
            SubscribeStandardParameters();
            return;
        }
        // While the answer to the subscription start is awaited, no other queries are sent.
        if (m_SubscribeCountdown == 0)
        {
            // Background work comes in order of rank. Type queries rearm the countdown by 100 ms
            // each, so three items go out over about 300 ms; once that list is empty the countdown
            // rests at 0 and the device queue, the GPC tree and then one meter subscription per
            // tick get their turn.
            if (CountDownTimeout(m_WorkCountdown, elapsedMs))
                QueryNextItemType();
            if (CountDownTimeout(m_SilenceQueryCountdown, elapsedMs))
                QueryNextSilenceState();
            if (m_WorkCountdown == 0 && !m_DeviceQueue.empty())
            {
                // Every device asked for its type in one go.
                while (!m_DeviceQueue.empty())
                {
                    const CNorv_Device* device = m_DeviceQueue.front();
                    m_DeviceQueue.pop_front();
                    if (const CNorvItem* item = FindItem(device->GetAddress()))
                        GetItemParameter(*item, kCodeDeviceType);
                }
            }
            else if (m_WorkCountdown == 0 && !m_PendingGpcs.empty())
                BuildGpcTree();
            else if (m_WorkCountdown == 0)
                SendNextMeterSubscription();
        }
        // The flag is cleared first, so a request made while the devices are loading is kept for
        // the next tick.
        if (m_bLoadDevices)
        {
            m_bLoadDevices = false;
            ReregisterReflectTarget();
            LoadDevices();
        }
    }
    // Labels arriving in a burst restart this countdown, so the file is written once, a second
    // after the last of them.
    if (CountDownTimeout(m_MappingSaveCountdown, elapsedMs))
        SaveMapping();
}

// ---- mapping and items ------------------------------------------------------------------------------

std::filesystem::path CSerial_XSwitch_Norv_Mnopl::GetMappingPath()
{
    std::string id;
    if (!GetSettingText("Mapping Identifier", id))
        return MappingFolder() / "Norv-Nova73.ini";
    // An empty path tells GetMapping that the identifier was refused, as opposed to a missing
    // setting, which selects the default file.
    if (!IsSafeIdentifier(id))
        return {};
    return MappingFolder() / ("Norv-Nova73-" + id + ".ini");
}

CNorvMapping* CSerial_XSwitch_Norv_Mnopl::GetMapping()
{
    std::lock_guard hold(m_MappingLock);
    // Resolved once. The flag is set before the attempt, so a refused identifier is reported a
    // single time and the answer stays null; callers must handle null as "no routing".
    if (!m_bMappingResolved)
    {
        m_bMappingResolved = true;
        const std::filesystem::path path = GetMappingPath();
        if (path.empty())
        {
            TraceLine("Mapping Identifier refused (a file name inside the mapping folder is needed); no mapping", 'E');
            LogMessage("%s - Mapping Identifier refused; no mapping, no routing", GetDisplayName().c_str());
        }
        else
            m_Mapping = AcquireNorvMapping(path);
    }
    return m_Mapping;
}

void CSerial_XSwitch_Norv_Mnopl::ClearItems()
{
    // The lists and maps hold plain pointers into m_Owned, so they are emptied first and the owner
    // last. A new container of item pointers has to be added here, or it would keep dangling
    // pointers.
    std::unique_lock hold(m_ItemLock);
    m_Targets.clear();
    m_Sources.clear();
    m_UnmappedTargets.clear();
    m_UnmappedSources.clear();
    m_TargetsByAddress.clear();
    m_SourcesByAddress.clear();
    m_LabelItems.clear();
    m_GpiItems.clear();
    m_GpoItems.clear();
    m_TypeQueryList.clear();
    m_SilenceQueryList.clear();
    m_DeviceQueue.clear();
    m_Devices.clear();
    m_PendingGpcs.clear();
    m_PpmItems.clear();
    m_CorrelationItems.clear();
    {
        // The queued subscriptions point to items too. This takes m_MeterLock while m_ItemLock is
        // held, so other code must not take the two in the opposite order.
        std::lock_guard meters(m_MeterLock);
        m_MeterSubscriptions.clear();
    }
    m_Owned.clear();
}

CNorvItem* CSerial_XSwitch_Norv_Mnopl::FindItem(uint32_t address)
{
    // The address itself tells targets from sources, so one map is searched. An unknown address is
    // traced and answered with null, which callers treat as "skip this entry".
    const auto& map = IsTargetAddress(address) ? m_TargetsByAddress : m_SourcesByAddress;
    if (const auto it = map.find(address); it != map.end())
        return it->second;
    char text[16];
    std::snprintf(text, sizeof text, "%08x", address);
    TraceText(FormatCurrentTimeOfDay() + " --- " + GetDisplayName() + " - Norv: HLSD " + text + " Unknown", 'G');
    return nullptr;
}

size_t CSerial_XSwitch_Norv_Mnopl::GetItemCount()
{
    std::shared_lock hold(m_ItemLock);
    return m_Owned.size();
}

CNorvItem* CSerial_XSwitch_Norv_Mnopl::FindOrCreateItem(uint32_t address)
{
    const bool target = IsTargetAddress(address);
    auto& map = target ? m_TargetsByAddress : m_SourcesByAddress;
    // A known item is marked as present on the router and its label as outdated, which puts it
    // into the next QueryLabels.
    if (const auto it = map.find(address); it != map.end())
    {
        it->second->m_bConfirmed = true;
        it->second->m_bLabelPending = true;
        return it->second;
    }
    CNorvMapping* mapping = GetMapping();
    CNorvItemHandlePtr handle = mapping ? mapping->Find(address, m_RouterOid) : nullptr;
    std::unique_lock hold(m_ItemLock);
    CNorvItem* item = nullptr;
    // An address without a mapping handle still becomes an item, but it is reachable by address
    // only, not by matrix index. The router id becomes one bit of a mask: id 33 gives bit 1, id
    // 255 gives bit 31.
    if (!handle)
    {
        item = m_Owned.emplace_back(std::make_unique<CNorvItem>(address, 1u << (m_RouterOid % 32))).get();
        (target ? m_UnmappedTargets : m_UnmappedSources).push_back(item);
    }
    else
    {
        item = m_Owned.emplace_back(std::make_unique<CNorvItem>(handle)).get();
        auto& array = target ? m_Targets : m_Sources;
        const auto index = static_cast<size_t>(handle->index);
        // The mapping index is the position in the array. Index 5 in an array of 3 grows it to 6
        // and leaves 3 and 4 null, so loops over the array must test for null.
        if (array.size() <= index)
            array.resize(index + 1, nullptr);
        array[index] = item;
    }
    map[address] = item;
    return item;
}

// Makes sure that the source standing for "nothing connected" exists, at address 0 with a native
// mapping. Returns true only if it had to be created, which tells LoadMapping that the file needs
// saving.
bool CSerial_XSwitch_Norv_Mnopl::EnsureDefaultSource()
{
    const uint32_t address = m_NativeMapping != 0 ? 0u : kDefaultSourceAddress;
    if (const auto it = m_SourcesByAddress.find(address); it != m_SourcesByAddress.end())
    {
        it->second->m_bConfirmed = true;
        return false;
    }
    CNorvItem* item = FindOrCreateItem(address);
    if (item)
        item->m_bConfirmed = true;
    return item != nullptr;
}

CNorvItem* CSerial_XSwitch_Norv_Mnopl::SourceByIndex(int32_t n) const
{
    // Null for an index outside the array as well as for a gap in the numbering.
    return n >= 0 && static_cast<size_t>(n) < m_Sources.size() ? m_Sources[n] : nullptr;
}

CNorvItem* CSerial_XSwitch_Norv_Mnopl::TargetByIndex(int32_t n) const
{
    return n >= 0 && static_cast<size_t>(n) < m_Targets.size() ? m_Targets[n] : nullptr;
}

void CSerial_XSwitch_Norv_Mnopl::LoadMapping()
{
    // Items belong to the mapping of one router id, so the old ones go before the new mapping is
    // read.
    ClearItems();
    CNorvMapping* mapping = GetMapping();
    if (!mapping)
        return;
    const std::filesystem::path path = mapping->GetPath();
    platform::IniFile file(path);
    const int version = std::atoi(file.ReadString("Internal", "Version", "0").c_str());
    const int variant = std::atoi(file.ReadString("Internal", "Mapping", "0").c_str());
    // A file older than format 4 is copied before it gets rewritten, for example version 3 to a
    // name ending in "-V3.ini.bak". A failed copy is ignored and loading goes on.
    if (version < 4)
    {
        std::string id;
        const std::string name = GetSettingText("Mapping Identifier", id)
                                     ? "Norv-Nova73-" + id + "-V" + std::to_string(version) + ".ini.bak"
                                     : "Norv-Nova73-V" + std::to_string(version) + ".ini.bak";
        std::error_code ignored;
        std::filesystem::copy_file(path, path.parent_path() / name, std::filesystem::copy_options::overwrite_existing,
                                   ignored);
    }
    TraceHighlighted("%s --- %s - Norv: Loading Mapping: %s", FormatCurrentTimeOfDay().c_str(),
                     GetDisplayName().c_str(), path.string().c_str());
    // With another native mapping the stored addresses don't apply, so no items are made from
    // them; they come from the item list of the router instead.
    const bool changed = variant != m_NativeMapping;
    if (changed)
    {
        std::error_code ignored;
        std::filesystem::create_directories(path.parent_path(), ignored);
        // Mapping 0 is stored as a missing key, which reads back as 0 and so matches on the next
        // load.
        if (m_NativeMapping != 0)
            file.WriteString("Internal", "Mapping", std::to_string(m_NativeMapping));
        else
            file.DeleteKey("Internal", "Mapping");
    }
    else
    {
        for (const CNorvItemHandlePtr& handle : mapping->GetTargetHandles())
            FindOrCreateItem(handle->address);
        for (const CNorvItemHandlePtr& handle : mapping->GetSourceHandles())
            FindOrCreateItem(handle->address);
    }
    if (version != 4)
        m_MappingSaveCountdown = kSaveDelayMs;
    m_bMappingLoaded = true;
    if (changed || EnsureDefaultSource())
        SaveMapping();
}

void CSerial_XSwitch_Norv_Mnopl::SaveMapping()
{
    CNorvMapping* mapping = GetMapping();
    // Saving before LoadMapping has run could replace a good file with an empty one. A document is
    // needed because the file is written from layer 0.
    if (!m_bMappingLoaded || !mapping || !GetDocumentMatrix())
        return;
    m_MappingSaveCountdown = 0;
    mapping->Save(GetLayer(0));
}

void CSerial_XSwitch_Norv_Mnopl::LoadDevices()
{
    TraceHighlighted("%s --- %s - Norv: Loading Devices", FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str());
    CNorvMapping* mapping = GetMapping();
    if (!mapping)
        return;
    const uint32_t oid = m_RouterOid;
    // FindItem rather than FindOrCreateItem is used throughout: an entry whose address the router
    // and the mapping don't know is skipped, not turned into an item.
    for (const auto& [number, address] : mapping->ReadSilenceDetect(oid))
        if (CNorvItem* item = FindItem(address))
        {
            item->m_bSilenceInput = true;
            item->m_SilenceNumber = static_cast<uint32_t>(number);
            AddSilenceQuery(item);
        }
    // Puts each item at the array slot of its number, with null in the gaps, and stores the number
    // in the given field, so GPIs and GPOs share the code. Each item is also queued for a type
    // query.
    const auto file = [this](const std::vector<std::pair<int32_t, uint32_t>>& entries,
                             std::vector<CNorvItem*>& array, int32_t CNorvItem::*number) {
        for (const auto& [n, address] : entries)
            if (CNorvItem* item = FindItem(address))
            {
                item->*number = n;
                if (array.size() <= static_cast<size_t>(n))
                    array.resize(static_cast<size_t>(n) + 1, nullptr);
                array[n] = item;
                AddTypeQuery(item);
            }
    };
    file(mapping->ReadGpis(oid), m_GpiItems, &CNorvItem::m_GpiNumber);
    file(mapping->ReadGpos(oid), m_GpoItems, &CNorvItem::m_GpoNumber);
    m_LabelItems.clear();
    for (const auto& [number, address] : mapping->ReadLabels(oid))
    {
        (void)number;
        CNorvItem* item = FindItem(address);
        if (item && std::find(m_LabelItems.begin(), m_LabelItems.end(), item) == m_LabelItems.end())
            m_LabelItems.push_back(item);
    }
    for (const auto& [number, name] : mapping->ReadGpcDevices(oid))
    {
        // Each number gets a block of 256 ids: 2 becomes 512 above the base. Ids already pending
        // are not added twice.
        const uint32_t id = static_cast<uint32_t>(number) * 256 + kGpcIdBase;
        if (std::none_of(m_PendingGpcs.begin(), m_PendingGpcs.end(), [&](const SNorvGpc& g) { return g.id == id; }))
            m_PendingGpcs.push_back({id, name});
    }
    for (const auto& [id, name] : mapping->ReadSdiDevices(oid))
    {
        if (id == 0)
            continue;
        // A device that exists is renamed rather than replaced, so pointers to it in the queue
        // stay valid.
        std::unique_ptr<CNorv_Device>& device = m_Devices[id];
        if (device)
            device->SetName(name);
        else
            device = std::make_unique<CNorv_Device>(id, name);
        if (std::find(m_DeviceQueue.begin(), m_DeviceQueue.end(), device.get()) == m_DeviceQueue.end())
            m_DeviceQueue.push_back(device.get());
    }
}

void CSerial_XSwitch_Norv_Mnopl::AddTypeQuery(CNorvItem* item)
{
    if (std::find(m_TypeQueryList.begin(), m_TypeQueryList.end(), item) == m_TypeQueryList.end())
        m_TypeQueryList.push_back(item);
    // Restarted on each call, even for an item already listed, so the first query goes out 100 ms
    // after the last addition.
    m_WorkCountdown = kTypeQueryMs;
}

void CSerial_XSwitch_Norv_Mnopl::AddSilenceQuery(CNorvItem* item)
{
    if (std::find(m_SilenceQueryList.begin(), m_SilenceQueryList.end(), item) != m_SilenceQueryList.end())
        return;
    // The first entry starts a 10 s wait; later ones join without prolonging it.
    if (m_SilenceQueryList.empty())
        m_SilenceQueryCountdown = kFirstSilenceQueryMs;
    m_SilenceQueryList.push_back(item);
}

void CSerial_XSwitch_Norv_Mnopl::QueryNextItemType()
{
    // Leaving the countdown at 0 here is what lets OnTick move on to the device queue.
    if (m_TypeQueryList.empty())
        return;
    const CNorvItem* item = m_TypeQueryList.front();
    m_TypeQueryList.pop_front();
    m_WorkCountdown = kTypeQueryMs;
    GetItemParameter(*item, kCodeDeviceType);
}

void CSerial_XSwitch_Norv_Mnopl::QueryNextSilenceState()
{
    if (m_SilenceQueryList.empty())
        return;
    const CNorvItem* item = m_SilenceQueryList.front();
    m_SilenceQueryList.pop_front();
    // A countdown of 1 ms runs out on the next tick, so the list is sent at one query per tick.
    m_SilenceQueryCountdown = 1;
    GetItemParameter(*item, kCodeSilenceState);
}

CNorvItem* CSerial_XSwitch_Norv_Mnopl::GetGpiItem(int32_t number) const
{
    return number >= 0 && static_cast<size_t>(number) < m_GpiItems.size() ? m_GpiItems[number] : nullptr;
}

CNorvItem* CSerial_XSwitch_Norv_Mnopl::GetGpoItem(int32_t number) const
{
    return number >= 0 && static_cast<size_t>(number) < m_GpoItems.size() ? m_GpoItems[number] : nullptr;
}

const CNorv_Device* CSerial_XSwitch_Norv_Mnopl::FindDevice(uint32_t id) const
{
    const auto it = m_Devices.find(id);
    return it == m_Devices.end() ? nullptr : it->second.get();
}

void CSerial_XSwitch_Norv_Mnopl::ReregisterReflectTarget()
{
    // The old registration is removed first, so a changed identifier replaces it. The refresh is
    // published only if the new registration succeeds.
    CReflectHub::UnregisterTarget(this);
    if (!m_ReflectIdentifier.empty() && CReflectHub::RegisterTarget(this, m_ReflectIdentifier))
        PublishRefresh();
}

void CSerial_XSwitch_Norv_Mnopl::OnProxyRouterChange(const uint8_t* frame, size_t length)
{
    // ReceiveByte passes on no frame shorter than its 8-byte header, so the subtraction can't
    // wrap; the text may be empty.
    LogMessage("%s - remote MNOPL proxy reports router change: %s", GetDisplayName().c_str(),
               RouterTextToUtf8(std::string_view(reinterpret_cast<const char*>(frame + 8), length - 8)).c_str());
    if (CNorvMapping* mapping = GetMapping())
        for (const auto& [number, address] : mapping->ReadSilenceDetect(m_RouterOid))
        {
            (void)number;
            if (CNorvItem* item = FindItem(address))
                AddSilenceQuery(item);
        }
    if (m_SilenceQueryCountdown != 0)
    {
        LogMessage("%s - requesting silience status from router", GetDisplayName().c_str());
        // Shortens a running wait, such as the 10 s that AddSilenceQuery has just set, to 100 ms.
        // A wait that is shorter already stays as it is.
        m_SilenceQueryCountdown = std::min<uint32_t>(m_SilenceQueryCountdown, kTypeQueryMs);
    }
}

// ---- item list, labels, texts -----------------------------------------------------------------------

void CSerial_XSwitch_Norv_Mnopl::OnItemListReply(const uint8_t* frame, size_t length)
{
    const uint8_t oid = frame[4];
    // A new router id loads its mapping before any address is looked up, since the handles depend
    // on that id.
    if (oid != m_RouterOid)
    {
        m_RouterOid = oid;
        char text[8];
        std::snprintf(text, sizeof text, "%02x", oid);
        TraceLine(std::string("OID: ") + text, 'C');
        LoadMapping();
    }
    for (size_t i = kHeaderSize; i + 4 <= length; i += 4)
    {
        // The answer is gathered over several frames, so its size needs a limit of its own. The
        // excess is dropped and reported once per list.
        if (m_ItemListAnswer.size() >= kItemListLimit)
        {
            if (!m_bItemListTruncated)
                TraceLine("item list longer than " + std::to_string(kItemListLimit) + " addresses, rest dropped", 'E');
            m_bItemListTruncated = true;
            break;
        }
        m_ItemListAnswer.push_back(ReadLong(frame + i));
    }
    // A header word other than 0 means that more frames of this list follow; the addresses wait in
    // m_ItemListAnswer until then.
    if (ReadWord(frame + 2) != 0)
        return;
    CNorvMapping* mapping = GetMapping();
    if (!mapping)
    {
        m_ItemListAnswer.clear();
        return;  // no mapping, no routing
    }
    // The addresses enter the mapping first, so that FindOrCreateItem can find a handle for new
    // ones and give them a matrix index.
    mapping->AddAll(m_ItemListAnswer, m_RouterOid);
    for (const uint32_t address : m_ItemListAnswer)
        if (CNorvItem* item = FindOrCreateItem(address); item && item->m_bSilenceInput)
            AddSilenceQuery(item);
    m_ItemListAnswer.clear();
    m_bItemListTruncated = false;
    // Crosspoints are asked before labels on purpose: QueryCrosspoints opens the initial sync, and
    // the first label reply is taken as its end.
    QueryCrosspoints();
    QueryLabels(0);
    QueryLabels(2);
    QueryEvents();
    SaveMapping();
    RequestDeviceLoad();
    m_bItemListValid = true;
}

void CSerial_XSwitch_Norv_Mnopl::SendAddressQueries(uint16_t code, uint16_t word, const std::vector<uint32_t>& addresses)
{
    // Splits the addresses into frames of at most kQueryAddresses; one address above the limit
    // makes a second frame, and an empty list sends nothing.
    for (size_t first = 0; first < addresses.size(); first += kQueryAddresses)
    {
        const size_t count = std::min(kQueryAddresses, addresses.size() - first);
        std::vector<uint8_t> frame = NewFrame(code, eeNorvKind_Get, word, m_SenderByte, count * 4);
        for (size_t i = 0; i < count; ++i)
            PutLong(frame.data() + kHeaderSize + 4 * i, addresses[first + i]);
        SendFrame(frame);
    }
}

void CSerial_XSwitch_Norv_Mnopl::QueryCrosspoints()
{
    // Holds background queries back for 10 s while the router answers the large ones.
    m_WorkCountdown = kWorkMs;
    m_bInitialSync = true;
    m_bSyncStartTraced = true;
    std::vector<uint32_t> addresses;
    for (CNorvItem* item : m_Targets)
        if (item && item->m_bCrosspointUnknown)
            addresses.push_back(item->GetAddress());
    SendAddressQueries(kCodeCrosspoints, 0, addresses);
}

void CSerial_XSwitch_Norv_Mnopl::QueryEvents()
{
    // One header-only frame per event, with the event number in the header word.
    for (uint16_t number = 1; number <= 127; ++number)
        SendHeader(kCodeEvents, eeNorvKind_Get, number);
}

void CSerial_XSwitch_Norv_Mnopl::SetEventState(uint32_t number, bool on)
{
    std::vector<uint8_t> frame = NewFrame(kCodeEvents, eeNorvKind_Set, static_cast<uint16_t>(number), m_SenderByte, 1);
    frame[8] = on ? 1 : 0;
    SendFrame(frame);
}

void CSerial_XSwitch_Norv_Mnopl::OnControlEvent(uint32_t kind, uint32_t identifier, uint32_t value)
{
    // SetEventState narrows the identifier to 16 bits, so larger ones are ignored rather than
    // hitting another event.
    if (kind == 1 && identifier <= 0xFFFF)
        SetEventState(identifier, value != 0);
}

void CSerial_XSwitch_Norv_Mnopl::QueryLabels(uint16_t kind)
{
    // Targets and sources go out in separate frames. Items that the router has not confirmed,
    // labels that are up to date and the default source are left out.
    for (const auto* array : {&m_Targets, &m_Sources})
    {
        std::vector<uint32_t> addresses;
        for (CNorvItem* item : *array)
            if (item && item->m_bConfirmed && item->m_bLabelPending && item->GetAddress() != kDefaultSourceAddress)
                addresses.push_back(item->GetAddress());
        SendAddressQueries(kCodeLabels, kind, addresses);
    }
}

void CSerial_XSwitch_Norv_Mnopl::OnCrosspointFrame(const uint8_t* frame, size_t length)
{
    const uint8_t kind = frame[5];
    const uint32_t oid = m_RouterOid;
    struct SPair
    {
        int32_t target, source;
        uint32_t targetAddress, sourceAddress;
    };
    std::vector<SPair> pairs;
    // Each entry is 8 bytes, source address first and target second; an incomplete last entry is
    // ignored.
    for (size_t i = kHeaderSize; i + 8 <= length; i += 8)
    {
        const uint32_t sourceAddress = ReadLong(frame + i);
        const uint32_t targetAddress = ReadLong(frame + i + 4);
        const auto s = m_SourcesByAddress.find(sourceAddress);
        const auto t = m_TargetsByAddress.find(targetAddress);
        // An entry counts only if both ends are known and routed on this router. A skipped target
        // keeps its unknown mark and is asked again by a later QueryCrosspoints.
        if (s == m_SourcesByAddress.end() || t == m_TargetsByAddress.end() || !s->second->IsRouted(oid) ||
            !t->second->IsRouted(oid))
            continue;
        t->second->m_bCrosspointUnknown = false;
        pairs.push_back({t->second->GetIndex(), s->second->GetIndex(), targetAddress, sourceAddress});
    }
    for (const SPair& pair : pairs)
    {
        // During the initial sync a single start line replaces one trace line per crosspoint.
        if (!m_bInitialSync)
            TraceReportPlain("~CB%s <<< %s - X-Switch: T:%04d, S:%04d, L:-- - Norv (T:%08x, S:%08x) - %s",
                             FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), pair.target, pair.source,
                             pair.targetAddress, pair.sourceAddress, kind == eeNorvKind_Notify ? "change" : "");
        else if (m_bSyncStartTraced)
        {
            m_bSyncStartTraced = false;
            TracePlain("~CC%s --- %s - Norv: Initial Connection Sync Started...", FormatCurrentTimeOfDay().c_str(),
                       GetDisplayName().c_str());
        }
        // Items without a matrix index are not reported. A notification is passed on with 0 and a
        // queried state with 2.
        if (pair.target >= 0 && pair.source >= 0)
            ReportCrosspoint(pair.target, pair.source, 0, kind == eeNorvKind_Notify ? 0 : 2, nullptr, false);
    }
}

void CSerial_XSwitch_Norv_Mnopl::OnLabelReply(const uint8_t* frame, size_t length)
{
    // The first label reply closes the initial sync; the ones after it push background queries
    // back by another 10 s.
    if (m_bInitialSync)
    {
        m_bInitialSync = false;
        TracePlain("~CB%s --- %s - Norv: Initial Connection Sync Complete...", FormatCurrentTimeOfDay().c_str(),
                   GetDisplayName().c_str());
    }
    else
        m_WorkCountdown = kWorkMs;
    const uint16_t kind = ReadWord(frame + 2);
    for (size_t i = kHeaderSize; i + 12 <= length; i += 12)
    {
        CNorvItem* item = FindItem(ReadLong(frame + i));
        if (!item)
        {
            TracePlain("%s <<< %s - Norv: Label: Unknown HLSD", FormatCurrentTimeOfDay().c_str(),
                       GetDisplayName().c_str());
            continue;
        }
        const char* text = reinterpret_cast<const char*>(frame + i + 4);
        // A label that fills its whole field has no terminating zero, so the length is bounded by
        // kLabelLength.
        const std::string label = RouterTextToUtf8(std::string_view(text, strnlen(text, kLabelLength)));
        if (kind == 0)
            item->SetFirstLabel(label);
        else if (kind == 2)
            item->SetSecondLabel(label);
        item->m_bLabelPending = false;
        m_MappingSaveCountdown = kSaveDelayMs;
    }
}

void CSerial_XSwitch_Norv_Mnopl::OnRouterMessage(const uint8_t* frame, size_t length)
{
    if (length <= 22)
        return;  // no text
    TraceIf(1u << 25, "%s <<< %s - Norv: router message: %s", FormatCurrentTimeOfDay().c_str(),
            GetDisplayName().c_str(),
            RouterTextToUtf8(std::string_view(reinterpret_cast<const char*>(frame + 22), length - 22)).c_str());
}

void CSerial_XSwitch_Norv_Mnopl::RefreshLabels()
{
    if (m_LabelItems.empty())
        return;
    CmLayer* layer = GetLayer(0);
    if (!layer)
        return;
    for (CNorvItem* item : m_LabelItems)
    {
        const int32_t index = item->GetIndex();
        const CmSignal* signal = IsTargetAddress(item->GetAddress()) ? layer->GetTarget(index) : layer->GetSource(index);
        if (!signal)
            continue;
        // Runs on each tick, so a label is sent only when its text differs. The new text is stored
        // before sending, which keeps the next tick quiet.
        const std::string text = signal->GetSourceLabel(0, m_LabelMode, true);
        if (item->HasSecondLabel(text))
            continue;
        item->SetSecondLabel(text);
        SendLabel(*item);
    }
}

void CSerial_XSwitch_Norv_Mnopl::SendLabel(CNorvItem& item)
{
    const std::string bytes = LabelToRouter(item.GetSecondLabel());
    std::vector<uint8_t> frame = NewFrame(kCodeLabels, eeNorvKind_Set, 2, m_SenderByte, 12);
    PutLong(frame.data() + kHeaderSize, item.GetAddress());
    // Copies kLabelLength bytes whatever the text, so LabelToRouter has to return at least that
    // many.
    std::memcpy(frame.data() + 12, bytes.data(), kLabelLength);
    SendFrame(frame);
    TraceIf(4, "~CB%s --- %s - Norv: Label %s = \"%s\"", FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(),
            FormatHlsd(item.GetAddress()).c_str(), platform::Cp1252ToUtf8(bytes).c_str());
}

// ---- crosspoints ------------------------------------------------------------------------------------

void CSerial_XSwitch_Norv_Mnopl::OnDocumentAttached()
{
    {
        std::unique_lock hold(m_ItemLock);
        for (const auto* array : {&m_Targets, &m_Sources})
            for (CNorvItem* item : *array)
                if (item)
                {
                    // The new document knows no crosspoints, so all targets are marked for a fresh
                    // query. Without an open connection the mark stays and the query follows the
                    // next item list.
                    item->m_bCrosspointUnknown = true;
                    item->m_bConfirmed = false;
                }
    }
    CSerial_XSwitch::OnDocumentAttached();
    if (!IsConnectionOpen())
        return;
    CSerial_BulkGate gate(this);
    QueryCrosspoints();
    QueryLabels(0);
    QueryLabels(2);
    RequestDeviceLoad();
}

void CSerial_XSwitch_Norv_Mnopl::BeginSalvo()
{
    std::lock_guard hold(m_SalvoLock);
    m_Salvo.clear();
    m_SalvoPositions.clear();
}

bool CSerial_XSwitch_Norv_Mnopl::SetCrosspoint(int target, int source, int /*layer*/)
{
    {
        // The items are checked under their own lock, which is released before m_SalvoLock is
        // taken, so the two are not held together.
        std::shared_lock items(m_ItemLock);
        const uint32_t oid = m_RouterOid;
        const CNorvItem* t = TargetByIndex(target);
        const CNorvItem* s = SourceByIndex(source);
        if (!t || !s || !t->IsRouted(oid) || !s->IsRouted(oid))
            return false;
    }
    std::lock_guard hold(m_SalvoLock);
    // A target appears once per salvo and the last source wins: target 5 from source 1 and then
    // from source 3 leaves one entry with source 3 at its first position.
    const auto [position, added] = m_SalvoPositions.try_emplace(target, m_Salvo.size());
    if (added)
        m_Salvo.push_back({target, source, 0});
    else
        m_Salvo[position->second].source = source;
    return true;
}

void CSerial_XSwitch_Norv_Mnopl::ExecuteSalvo()
{
    std::vector<SNorvSalvo> salvo;
    {
        std::lock_guard hold(m_SalvoLock);
        // A copy is taken so that the lock isn't held while sending. The salvo itself remains
        // until BeginSalvo clears it.
        salvo = m_Salvo;
    }
    if (salvo.empty())
        return;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    size_t dropped = 0;
    {
        // Items may have changed since SetCrosspoint, so they are checked again. Indexes become
        // addresses under the lock, and no item pointer is used after it.
        std::shared_lock items(m_ItemLock);
        const uint32_t oid = m_RouterOid;
        for (const SNorvSalvo& entry : salvo)
        {
            const CNorvItem* s = SourceByIndex(entry.source);
            const CNorvItem* t = TargetByIndex(entry.target);
            if (s && t && s->IsRouted(oid) && t->IsRouted(oid))
                pairs.emplace_back(s->GetAddress(), t->GetAddress());
            else
                ++dropped;
        }
    }
    if (dropped)
        TraceLine("salvo: " + std::to_string(dropped) + " of " + std::to_string(salvo.size()) +
                      " crosspoints dropped (no routed item)",
                  'E');
    CSerial_BulkGate gate(this);
    // Sent in frames of at most kSalvoPairs entries, each with the source before the target as in
    // OnCrosspointFrame. If no pair is left, nothing is sent.
    for (size_t first = 0; first < pairs.size(); first += kSalvoPairs)
    {
        const size_t count = std::min(kSalvoPairs, pairs.size() - first);
        std::vector<uint8_t> frame = NewFrame(kCodeCrosspoints, eeNorvKind_Set, 0, m_SenderByte, count * 8);
        for (size_t i = 0; i < count; ++i)
        {
            PutLong(frame.data() + kHeaderSize + 8 * i, pairs[first + i].first);
            PutLong(frame.data() + kHeaderSize + 8 * i + 4, pairs[first + i].second);
        }
        SendFrame(frame);
    }
}
