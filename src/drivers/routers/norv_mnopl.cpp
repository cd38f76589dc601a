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

constexpr uint32_t kCommMs = 21000;
constexpr uint32_t kHelloFirstMs = 1000;
constexpr uint32_t kHelloRepeatMs = 2000;
constexpr uint32_t kWorkMs = 10000;
constexpr uint32_t kSaveDelayMs = 1000;
constexpr uint32_t kSubscribeWaitMs = 1000;
constexpr size_t kReceiveCapacity = 4096;

// The standing subscriptions made on every activation (repeats are sent once).
constexpr uint16_t kStandardSubscriptions[] = {
    0xFE21, 0xED23, 0xED24, 0xED03, 0xED83, 0xED84, 0xED04, 0xEB01, 0xEB02, 0xEB03, 0xEB04, 0xEB05, 0xEB06, 0xEB07,
    0xEB08, 0xEB09, 0xEB0A, 0xEB0B, 0xEB0C, 0xEB0D, 0xEB0E, 0xEB0F, 0xEB10, 0x30B1, 0xEC01, 0xEC00, 0xC101, 0xC102,
    0xC103, 0xC601, 0xC603, 0xC604, 0xC610, 0xC611, 0xC61F, 0xC620, 0xC621, 0xC622, 0xC630, 0xC631, 0xC640, 0xC642,
    0xD201, 0xD202, 0xD210, 0xD211, 0xD212, 0xD213, 0xD214, 0xD215, 0xD216, 0xD217, 0xC801, 0xC802, 0xC803, 0xC804,
    0xC810, 0xC811, 0xC81F, 0xC820, 0xC821, 0xC811, 0xC81F, 0xC820, 0xC821, 0xC701, 0xC702, 0xC703, 0xC704, 0xC706,
    0xC707, 0xC716, 0xC717, 0xC718, 0xC719, 0xC71A, 0xC71B, 0xC71D, 0xC71E, 0xC71F, 0xC721, 0xC722, 0xC723, 0xCA01,
    0xCA02, 0x30A0, 0x20F3, 0x1351, 0x4002, 0x4005, 0x4041, 0x4011, 0x400E, 0x4042, 0x4102, 0x4103, 0x4105, 0x4202,
    0x4203, 0x4206, 0x4204, 0x5100, 0x5102, 0x5101, 0xEB05,
};

/// A "Mapping Identifier" that names a file inside the mapping folder.
bool IsSafeIdentifier(std::string_view id)
{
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
    CSerial_Admin::UnregisterInterfaces(this);
    ClearItems();
    ReleaseNorvMapping(m_Mapping);
}

void CSerial_XSwitch_Norv_Mnopl::ResetSessionState()
{
    m_SenderByte = 0;
    m_RouterOid = 255;
    m_HelloCountdown = kHelloFirstMs;
    m_WorkCountdown = kWorkMs;
    m_CommCountdown = kCommMs;
    m_ConnectionCountdown = static_cast<uint32_t>(std::max(0, m_ConnectionTimeout)) + kCommMs;
    m_SubscribeCountdown = 0;
    m_MappingSaveCountdown = 0;
    m_bLoggedOn = false;
    m_bServerActive = false;
    m_bRouterActive = false;
    m_bRunning = false;
    m_ReceivePos = 0;
    m_ExpectedLength = kHeaderSize;
    m_ItemListAnswer.clear();
    m_bItemListTruncated = false;
    m_EventStates.fill(0);
}

void CSerial_XSwitch_Norv_Mnopl::LoadSettings()
{
    CSerial_XSwitch::LoadSettings();
    int32_t native = 0;
    GetSettingInt("Native Mapping", native);
    m_NativeMapping = native >= 0 && native <= 15 ? native : 0;
    std::string reflect;
    if (!GetSettingText("Reflect Identifier", reflect))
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
            if (m_ExpectedLength > m_ReceiveBuffer.size())
                m_ReceiveBuffer.resize(m_ExpectedLength);
        }
    }
    else
        m_ReceiveBuffer[m_ReceivePos++] = byte;
    if (m_ReceivePos == m_ExpectedLength)
    {
        const size_t length = m_ExpectedLength;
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
        const bool quiet = code == kCodeHeartbeat ||
                           (kind == eeNorvKind_Reply &&
                            (code == kCodeItemList || code == kCodeCrosspoints || code == kCodeLabels)) ||
                           (kind == eeNorvKind_Notify && (code == 0xDF01 || code == 0xDF04));
        if (!quiet || IsRawTraceOn())
            TraceFrame("<<<", frame, length, 'D');
    }
    ReportCommState(true);
    m_ConnectionCountdown = static_cast<uint32_t>(m_ConnectionTimeout) + kCommMs;
    if (m_bLoggedOn)
        m_CommCountdown = kCommMs;

    switch (code)
    {
    case kCodeHeartbeat: SendHeader(kCodeHeartbeat, eeNorvKind_Set); return;
    case kCodeSubscriptionStart: SubscribeStandardParameters(); return;
    case kCodeSubscribe:
        m_SubscribeCountdown = 0;
        for (size_t i = kHeaderSize; i + 2 <= length; i += 2)
            MarkSubscribed(ReadWord(frame + i));
        return;
    case kCodeEvents:
    {
        const uint16_t number = ReadWord(frame + 2);
        if (number < 256 && length > kHeaderSize)
            m_EventStates[number] = frame[8] == 0 ? 2 : 1;
        return;
    }
    case kCodeRouterText: OnRouterMessage(frame, length); return;
    case kCodeProxyRouterChange:
        LogMessage("%s - remote MNOPL proxy reports router change: %s", GetDisplayName().c_str(),
                   RouterTextToUtf8(std::string_view(reinterpret_cast<const char*>(frame + 8), length - 8)).c_str());
        return;
    default: break;
    }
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
}

// ---- log-on and active state ---------------------------------------------------------------------

void CSerial_XSwitch_Norv_Mnopl::OnLogOnAnswer(const uint8_t* frame, size_t length)
{
    if (length < 48)
    {
        TraceLine("log-on answer of " + std::to_string(length) + " bytes ignored", 'E');
        return;
    }
    m_bLoggedOn = true;
    m_CommCountdown = kCommMs;
    m_RouterOid = 255;
    m_SenderByte = frame[45];
    m_bServerActive = frame[46] == 1;
    m_bRouterActive = frame[47] == 1;
    EvaluateActiveState();
}

void CSerial_XSwitch_Norv_Mnopl::OnActiveStatusReply(const uint8_t* frame, size_t length)
{
    if (length < 10)
        return;
    m_CommCountdown = kCommMs;
    SetRouterActive(frame[8] == 1);
    SetServerActive(frame[9] == 1);
}

void CSerial_XSwitch_Norv_Mnopl::OnActiveRequest()
{
    m_CommCountdown = kCommMs;
    TraceLine("Router has requested Active Router Status...", 'B');
    LogMessage("%s - Has requested Active Router Status...", GetDisplayName().c_str());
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
    m_SubscribedIds.clear();
    CSerial_AdminItemLink* group = GetLinkGroup();
    if (m_bServerActive && m_bRouterActive)
    {
        LogMessage("%s - Is now active...", GetDisplayName().c_str());
        if (m_bSubscribed)
            LogMessage("%s - Restarting Subscriptions...", GetDisplayName().c_str());
        m_bSubscribed = true;
        SendFrame([this] {
            std::vector<uint8_t> frame = NewFrame(kCodeNotifications, eeNorvKind_Set, 0, m_SenderByte, 1);
            frame[8] = 1;
            return frame;
        }());
        RequestSubscriptions();
        RequestItemList();
        if (group)
            group->SetPrimary(this);
        return;
    }
    LogMessage("%s - Is now passive [Server %s, Router %s]...", GetDisplayName().c_str(),
               m_bServerActive ? "active" : "passive", m_bRouterActive ? "active" : "passive");
    if (group)
        group->SetStandby(this);
}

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
    for (const uint16_t id : kStandardSubscriptions)
        Subscribe(id);
}

void CSerial_XSwitch_Norv_Mnopl::RequestSubscriptions()
{
    if (MarkSubscribed(0xFFFF))
        return;
    m_SubscribeCountdown = kSubscribeWaitMs;
    SendHeader(kCodeSubscriptionStart, eeNorvKind_Set);
}

void CSerial_XSwitch_Norv_Mnopl::RequestItemList()
{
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
        TraceText("*** Norv connection timeout...", 'E');
        RequestRestart("protocol");
        ResetSessionState();
    }
    if (!UpdateRunningState() || !AcceptsRouting())
        return;
    if (GetDocumentMatrix())
    {
        RefreshLabels();
        if (CountDownTimeout(m_SubscribeCountdown, elapsedMs))
        {
            SubscribeStandardParameters();
            return;
        }
        if (m_SubscribeCountdown == 0)
            CountDownTimeout(m_WorkCountdown, elapsedMs);
        if (m_bLoadDevices)
        {
            m_bLoadDevices = false;
            LoadDevices();
        }
    }
    if (CountDownTimeout(m_MappingSaveCountdown, elapsedMs))
        SaveMapping();
}

// ---- mapping and items ------------------------------------------------------------------------------

std::filesystem::path CSerial_XSwitch_Norv_Mnopl::GetMappingPath()
{
    std::string id;
    if (!GetSettingText("Mapping Identifier", id))
        return MappingFolder() / "Norv-Nova73.ini";
    if (!IsSafeIdentifier(id))
        return {};
    return MappingFolder() / ("Norv-Nova73-" + id + ".ini");
}

CNorvMapping* CSerial_XSwitch_Norv_Mnopl::GetMapping()
{
    std::lock_guard hold(m_MappingLock);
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
    std::unique_lock hold(m_ItemLock);
    m_Targets.clear();
    m_Sources.clear();
    m_UnmappedTargets.clear();
    m_UnmappedSources.clear();
    m_TargetsByAddress.clear();
    m_SourcesByAddress.clear();
    m_LabelItems.clear();
    m_Owned.clear();
}

CNorvItem* CSerial_XSwitch_Norv_Mnopl::FindItem(uint32_t address)
{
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
        if (array.size() <= index)
            array.resize(index + 1, nullptr);
        array[index] = item;
    }
    map[address] = item;
    return item;
}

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
    return n >= 0 && static_cast<size_t>(n) < m_Sources.size() ? m_Sources[n] : nullptr;
}

CNorvItem* CSerial_XSwitch_Norv_Mnopl::TargetByIndex(int32_t n) const
{
    return n >= 0 && static_cast<size_t>(n) < m_Targets.size() ? m_Targets[n] : nullptr;
}

void CSerial_XSwitch_Norv_Mnopl::LoadMapping()
{
    ClearItems();
    CNorvMapping* mapping = GetMapping();
    if (!mapping)
        return;
    const std::filesystem::path path = mapping->GetPath();
    platform::IniFile file(path);
    const int version = std::atoi(file.ReadString("Internal", "Version", "0").c_str());
    const int variant = std::atoi(file.ReadString("Internal", "Mapping", "0").c_str());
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
    const bool changed = variant != m_NativeMapping;
    if (changed)
    {
        std::error_code ignored;
        std::filesystem::create_directories(path.parent_path(), ignored);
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
    m_LabelItems.clear();
    for (const auto& [number, address] : mapping->ReadNumbered("Labels", m_RouterOid))
    {
        (void)number;
        CNorvItem* item = FindItem(address);
        if (item && std::find(m_LabelItems.begin(), m_LabelItems.end(), item) == m_LabelItems.end())
            m_LabelItems.push_back(item);
    }
}

// ---- item list, labels, texts -----------------------------------------------------------------------

void CSerial_XSwitch_Norv_Mnopl::OnItemListReply(const uint8_t* frame, size_t length)
{
    const uint8_t oid = frame[4];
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
        if (m_ItemListAnswer.size() >= kItemListLimit)
        {
            if (!m_bItemListTruncated)
                TraceLine("item list longer than " + std::to_string(kItemListLimit) + " addresses, rest dropped", 'E');
            m_bItemListTruncated = true;
            break;
        }
        m_ItemListAnswer.push_back(ReadLong(frame + i));
    }
    if (ReadWord(frame + 2) != 0)
        return;
    CNorvMapping* mapping = GetMapping();
    if (!mapping)
    {
        m_ItemListAnswer.clear();
        return;  // no mapping, no routing
    }
    mapping->AddAll(m_ItemListAnswer, m_RouterOid);
    for (const uint32_t address : m_ItemListAnswer)
        FindOrCreateItem(address);
    m_ItemListAnswer.clear();
    m_bItemListTruncated = false;
    QueryCrosspoints();
    QueryLabels(0);
    QueryLabels(2);
    QueryEvents();
    SaveMapping();
    m_bLoadDevices = true;
    m_bItemListValid = true;
}

void CSerial_XSwitch_Norv_Mnopl::SendAddressQueries(uint16_t code, uint16_t word, const std::vector<uint32_t>& addresses)
{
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
    if (kind == 1 && identifier <= 0xFFFF)
        SetEventState(identifier, value != 0);
}

void CSerial_XSwitch_Norv_Mnopl::QueryLabels(uint16_t kind)
{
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
    for (size_t i = kHeaderSize; i + 8 <= length; i += 8)
    {
        const uint32_t sourceAddress = ReadLong(frame + i);
        const uint32_t targetAddress = ReadLong(frame + i + 4);
        const auto s = m_SourcesByAddress.find(sourceAddress);
        const auto t = m_TargetsByAddress.find(targetAddress);
        if (s == m_SourcesByAddress.end() || t == m_TargetsByAddress.end() || !s->second->IsRouted(oid) ||
            !t->second->IsRouted(oid))
            continue;
        t->second->m_bCrosspointUnknown = false;
        pairs.push_back({t->second->GetIndex(), s->second->GetIndex(), targetAddress, sourceAddress});
    }
    for (const SPair& pair : pairs)
    {
        if (!m_bInitialSync)
            TracePlain("~CB%s <<< %s - X-Switch: T:%04d, S:%04d, L:-- - Norv (T:%08x, S:%08x) - %s",
                       FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), pair.target, pair.source,
                       pair.targetAddress, pair.sourceAddress, kind == eeNorvKind_Notify ? "change" : "");
        else if (m_bSyncStartTraced)
        {
            m_bSyncStartTraced = false;
            TracePlain("~CC%s --- %s - Norv: Initial Connection Sync Started...", FormatCurrentTimeOfDay().c_str(),
                       GetDisplayName().c_str());
        }
        if (pair.target >= 0 && pair.source >= 0)
            ReportCrosspoint(pair.target, pair.source, 0, kind == eeNorvKind_Notify ? 0 : 2, nullptr, false);
    }
}

void CSerial_XSwitch_Norv_Mnopl::OnLabelReply(const uint8_t* frame, size_t length)
{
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
        const std::string text = signal->GetSourceLabel(0, m_LabelMode, true);
        if (text == item->GetSecondLabel())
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
    m_bLoadDevices = true;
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
        std::shared_lock items(m_ItemLock);
        const uint32_t oid = m_RouterOid;
        const CNorvItem* t = TargetByIndex(target);
        const CNorvItem* s = SourceByIndex(source);
        if (!t || !s || !t->IsRouted(oid) || !s->IsRouted(oid))
            return false;
    }
    std::lock_guard hold(m_SalvoLock);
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
        salvo = m_Salvo;
    }
    if (salvo.empty())
        return;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    size_t dropped = 0;
    {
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
