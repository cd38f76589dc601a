#include "drivers/routers/nvision.h"

#include <algorithm>

#include "comm/communication_service.h"
#include "comm/link_group.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "ember/ember_container.h"
#include "ember/ember_tag.h"
#include "engine/count_down_timeout.h"
#include "engine/queued_gpis.h"
#include "engine/ticket_connect.h"
#include "model/gpi_seam.h"
#include "model/layer.h"
#include "model/request_seam.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_nVision, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_nVision)

using nvision_wire::kHeaderBytes;
using nvision_wire::PutWord;
using nvision_wire::Word;

namespace {

constexpr uint32_t kSwitchFirstMs = 100;
constexpr uint32_t kSwitchNextMs = 1000;
constexpr uint32_t kStandbyHoldMs = 2000;
constexpr uint32_t kActiveRequestMs = 1000;
constexpr uint32_t kOtherActiveMs = 16000;
constexpr std::size_t kReceiveTraceLimit = 48;

/// Entries of `size` bytes from `first`: at most `count`, and only those wholly inside.
std::size_t EntriesInside(std::span<const uint8_t> message, std::size_t first, std::size_t size, uint32_t count)
{
    if (message.size() < first)
        return 0;
    return std::min<std::size_t>(count, (message.size() - first) / size);
}

int32_t Signed(uint32_t word) { return static_cast<int32_t>(word); }

}  // namespace

bool SnVisionLevel::Record(int32_t destination, int32_t source, int32_t limit)
{
    if (destination < 0 || destination >= limit)
        return false;
    if (sources.size() <= static_cast<std::size_t>(destination))
        sources.resize(static_cast<std::size_t>(destination) + 1, -1);
    int32_t& entry = sources[static_cast<std::size_t>(destination)];
    const bool changed = entry != source;
    entry = source;
    return changed;
}

CSerial_XSwitch_nVision::CSerial_XSwitch_nVision()
{
    SetLayerCount(kLayerCount);
    SetReplyTimeouts(kRetryIntervalMs, kLossLimitMs, kAllowanceMs);
}

CSerial_XSwitch_nVision::~CSerial_XSwitch_nVision()
{
    CReflectHub::UnregisterTarget(this);
    CSerial_Admin::UnregisterInterfaces(this);
}

// ---- settings -----------------------------------------------------------------------------------

void CSerial_XSwitch_nVision::LoadSettings()
{
    CSerial_XSwitch::LoadSettings();
    nvision_wire::LoadReflectIdentifier(*this, *this, m_ReflectLock, m_ReflectIdentifier);
}

std::string CSerial_XSwitch_nVision::GetReflectIdentifier()
{
    std::lock_guard hold(m_ReflectLock);
    return m_ReflectIdentifier;
}

void CSerial_XSwitch_nVision::ReadSettings()
{
    bool flag = true;
    if (GetSettingBool("Honor Acknowledge", flag))
        m_bHonorAcknowledge = flag;
    int32_t value = 0;
    if (GetSettingInt("GPI-Bypass-Size", value))
        m_GpiBypassSize = value;
    if (GetSettingBool("Force Slow Poll", flag))
        m_bForceSlowPoll = flag;
    if (GetSettingBool("Use 'Coherent' Take Command", flag))
        m_bCoherentTake = flag;
    if (GetSettingInt("GPI-Bypass-Base", value))
        m_GpiBypassBase = value;
    else
    {
        SetSettingInt("GPI-Bypass-Base", m_GpiBypassBase);
        SetSettingInt("GPI-Bypass-Size", m_GpiBypassSize);
    }
}

void CSerial_XSwitch_nVision::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    ReadSettings();
    if (!IsConnectionOpen())
        return;
    {
        std::lock_guard hold(m_StateLock);
        DeleteLevelTablesLocked();
    }
    SendInformationRequests();
}

void CSerial_XSwitch_nVision::OnConnected()
{
    m_Framer.Clear();
    {
        std::lock_guard hold(m_StateLock);
        ClearLevelTablesLocked();
    }
    SendMessage(Build(eReadLevels, {}));
    if (GetConfiguration())
        OnDocumentAttached();
}

bool CSerial_XSwitch_nVision::UpdateRunningState()
{
    const bool running = CSerial_Admin::IsItemRunning(this);
    bool load = false;
    {
        std::lock_guard hold(m_StateLock);
        if (running != m_bRunning)
        {
            m_bTraceLevels = true;
            if (running)
            {
                ClearLevelTablesLocked();
                load = true;
            }
        }
        m_bRunning = running;
    }
    if (load)
        LoadSettings();
    return running;
}

// ---- level tables (m_StateLock) -----------------------------------------------------------------

SnVisionLevel* CSerial_XSwitch_nVision::GetLevelLocked(int level)
{
    if (level < 0 || level >= kLevelCount)
        return nullptr;
    auto& table = m_Levels[static_cast<std::size_t>(level)];
    if (!table)
        table = std::make_unique<SnVisionLevel>();
    return table.get();
}

void CSerial_XSwitch_nVision::ClearLevelTablesLocked()
{
    for (auto& table : m_Levels)
        if (table)
            table->Clear();
}

void CSerial_XSwitch_nVision::DeleteLevelTablesLocked()
{
    for (auto& table : m_Levels)
        table.reset();
}

// ---- sending ------------------------------------------------------------------------------------

std::vector<uint8_t> CSerial_XSwitch_nVision::Build(uint32_t opcode, std::initializer_list<uint32_t> payload)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(kHeaderBytes + 4 * payload.size());
    PutWord(bytes, kProtocolWord);
    PutWord(bytes, m_Sequence.fetch_add(1));
    PutWord(bytes, static_cast<uint32_t>(kHeaderBytes + 4 * payload.size()));
    PutWord(bytes, opcode);
    for (const uint32_t word : payload)
        PutWord(bytes, word);
    return bytes;
}

void CSerial_XSwitch_nVision::TraceMessage(const char* direction, std::span<const uint8_t> bytes)
{
    TraceText("\v" + FormatCurrentTimeOfDay() + " " + direction + " " + GetDisplayName() + " - nVision: " +
                  nvision_wire::FormatWords(bytes, direction[0] == '<' ? kReceiveTraceLimit : SIZE_MAX),
              direction[0] == '>' ? 'N' : 'F');
}

void CSerial_XSwitch_nVision::SendMessage(const std::vector<uint8_t>& bytes)
{
    Write(bytes.data(), bytes.size());
    if (IsTraceOn())
        TraceMessage(">>>", bytes);
}

void CSerial_XSwitch_nVision::SendAndRemember(std::shared_ptr<PendingMessage> message)
{
    {
        std::lock_guard hold(m_PendingLock);
        ++message->attempts;
        message->lastSent = m_TickClock;
    }
    SendMessage(message->bytes);
    std::shared_ptr<PendingMessage> dropped;
    {
        std::lock_guard hold(m_PendingLock);
        m_Pending.push_back(std::move(message));
        if (m_Pending.size() > kMaxPending)
        {
            dropped = m_Pending.front();
            m_Pending.pop_front();
        }
    }
    if (dropped)
        TraceAlert("%s - nVision: more than %zu messages unanswered, the oldest [%08x] is dropped\v",
                   GetDisplayName().c_str(), kMaxPending, dropped->Opcode());
}

std::shared_ptr<CSerial_XSwitch_nVision::PendingMessage> CSerial_XSwitch_nVision::FindPending(uint32_t sequence)
{
    std::lock_guard hold(m_PendingLock);
    while (!m_Pending.empty())
    {
        const int32_t d = static_cast<int32_t>(m_Pending.front()->Sequence() - sequence);
        if (d >= 1)
            return nullptr;  // the head is newer
        std::shared_ptr<PendingMessage> head = m_Pending.front();
        m_Pending.pop_front();
        if (d == 0)
            return head;
    }
    return nullptr;
}

void CSerial_XSwitch_nVision::SendReadCrosspoints(uint32_t level, uint32_t first, uint32_t count)
{
    SendMessage(Build(eReadCrosspoints, {level, first, count}));
}

void CSerial_XSwitch_nVision::SendRequestChanges()
{
    auto message = std::make_shared<PendingMessage>();
    message->bytes = Build(eRequestChanges, {1});
    message->length = static_cast<int32_t>(message->bytes.size());
    SendAndRemember(std::move(message));
}

void CSerial_XSwitch_nVision::SendInformationRequests()
{
    SendMessage(Build(eReadLevels, {}));
    SendMessage(Build(eReadSystemState, {2}));
}

void CSerial_XSwitch_nVision::SendSetControllerOffline(uint32_t flag)
{
    if (IsTraceOn())
        TracePlain("\v%s --- %s - nVision: Diagnostic Set Controller Offline: %08x %08x\v", FormatCurrentTimeOfDay().c_str(),
                   GetDisplayName().c_str(), 1u, flag);
    SendMessage(Build(eSetControllerOffline, {1, flag}));
}

bool CSerial_XSwitch_nVision::SetCrosspoint(int target, int source, int layer)
{
    CxLockGuard hold(&m_SalvoLock, CxLockGuard::eLockWrite);
    auto entry = std::find_if(m_Salvo.begin(), m_Salvo.end(),
                              [&](const SnVisionSalvo& s) { return s.destination == target && s.level == layer; });
    if (entry != m_Salvo.end())
        entry->source = source;
    else
        m_Salvo.push_back({target, source, layer});
    return true;
}

void CSerial_XSwitch_nVision::ExecuteSalvo() { SendTakes(); }

void CSerial_XSwitch_nVision::SendTakes()
{
    CxLockGuard hold(&m_SalvoLock, CxLockGuard::eLockWrite);
    while (!m_Salvo.empty())
    {
        const std::size_t n = std::min(m_Salvo.size(), kTakeBatch);
        auto message = std::make_shared<PendingMessage>();
        std::vector<uint8_t>& bytes = message->bytes;
        bytes = Build(m_bCoherentTake ? eCoherentTake : eTake, {static_cast<uint32_t>(n)});
        bytes.reserve(bytes.size() + 16 * n);
        for (std::size_t i = 0; i < n; ++i)
            for (const uint32_t word : {static_cast<uint32_t>(m_Salvo[i].level), kControllerId,
                                        static_cast<uint32_t>(m_Salvo[i].source), static_cast<uint32_t>(m_Salvo[i].destination)})
                PutWord(bytes, word);
        // the length word covers the entries
        const uint32_t length = static_cast<uint32_t>(bytes.size());
        for (int k = 0; k < 4; ++k)
            bytes[8 + k] = static_cast<uint8_t>(length >> (24 - 8 * k));
        message->length = static_cast<int32_t>(length);
        m_Salvo.erase(m_Salvo.begin(), m_Salvo.begin() + static_cast<std::ptrdiff_t>(n));
        SendAndRemember(std::move(message));
        if (m_bHonorAcknowledge)
            break;
    }
}

std::vector<CSerial_XSwitch_nVision::SnVisionSalvo> CSerial_XSwitch_nVision::GetPendingSalvo()
{
    CxLockGuard hold(&m_SalvoLock, CxLockGuard::eLockRead);
    return m_Salvo;
}

size_t CSerial_XSwitch_nVision::GetPendingCount()
{
    std::lock_guard hold(m_PendingLock);
    return m_Pending.size();
}

int CSerial_XSwitch_nVision::GetPollPhase()
{
    std::lock_guard hold(m_StateLock);
    return m_PollPhase;
}

// ---- polling and tick ---------------------------------------------------------------------------

void CSerial_XSwitch_nVision::Poll()
{
    std::vector<std::vector<uint8_t>> sends;
    bool requestChanges = false;
    {
        std::lock_guard hold(m_StateLock);
        PollLocked(sends, requestChanges);
    }
    if (requestChanges)
        SendRequestChanges();
    for (const auto& bytes : sends)
        SendMessage(bytes);
}

void CSerial_XSwitch_nVision::PollLocked(std::vector<std::vector<uint8_t>>& sends, bool& requestChanges)
{
    CmLayer* layer = nullptr;
    if (GetConfiguration())
    {
        if (m_PollLevel == -1)
            m_PollLevel = NextLayerIndex(-1);
        layer = m_PollLevel >= 0 ? GetLayer(m_PollLevel) : nullptr;
    }
    if (layer)
    {
        if (m_PollPhase == 2 && !m_bForceSlowPoll)
        {
            // Started by the first unanswered request only: polls come every 500 ms of silence,
            // and restarting it each time would never let it run out.
            if (m_ChangeWatchdog == 0)
                m_ChangeWatchdog = kChangeWatchdogMs;
            requestChanges = true;
            return;
        }
        if (m_bAnnounce)
        {
            m_bAnnounce = false;
            sends.push_back(Build(eLevelAnnouncement, {1, 1, 12, 1, static_cast<uint32_t>(m_PollLevel)}));
        }
        SnVisionLevel* table = m_PollLevel < kLevelCount ? m_Levels[static_cast<std::size_t>(m_PollLevel)].get() : nullptr;
        bool wrapped = true;
        if (table && table->destinationHigh != 0)
        {
            // Destination high is the level's last destination: it is read as well.
            const int32_t low = table->destinationLow;
            const int32_t end = std::min(table->destinationHigh + 1, layer->GetTargetCount());
            m_PollCursor = std::max(m_PollCursor, low);
            wrapped = false;
            bool found = false;
            int32_t cursor = m_PollCursor;
            for (int32_t searched = 0; searched < end - low; ++searched, ++cursor)
            {
                if (cursor >= end)
                {
                    cursor = low;
                    wrapped = true;
                }
                if (layer->GetTarget(cursor))
                {
                    found = true;
                    break;
                }
            }
            if (found)
            {
                m_PollCursor = cursor;
                const int32_t count = std::clamp<int32_t>(table->destinationHigh + 1 - cursor, 0, kReadChunk);
                sends.push_back(Build(eReadCrosspoints, {static_cast<uint32_t>(m_PollLevel), static_cast<uint32_t>(cursor),
                                                         static_cast<uint32_t>(count)}));
                m_PollCursor += count;
            }
            else
                wrapped = true;  // no target on this level: nothing to read
            if (!wrapped)
                return;
        }
        m_PollLevel = NextLayerIndex(m_PollLevel);
        m_PollCursor = 0;
        if (m_PollLevel == -1 && m_PollPhase < 2)
            ++m_PollPhase;
    }
    sends.push_back(Build(eReadLevels, {}));
    sends.push_back(Build(eReadSystemState, {2}));
}

bool CSerial_XSwitch_nVision::OnRetry(uint32_t /*attempt*/)
{
    Poll();
    return true;
}

void CSerial_XSwitch_nVision::OnCommunicationLost()
{
    ReportCommState(false);
    Poll();
    std::lock_guard hold(m_StateLock);
    m_bTraceLevels = true;
    m_PollPhase = 0;
}

void CSerial_XSwitch_nVision::OnCommunicationRestored(bool wasNotOk)
{
    if (!wasNotOk)
        ReportCommState(true);
}

void CSerial_XSwitch_nVision::OnTick(uint32_t elapsedMs)
{
    {
        std::lock_guard hold(m_PendingLock);
        m_TickClock += elapsedMs;
    }
    if (!CheckReplyTimeouts(elapsedMs))
    {
        std::lock_guard hold(m_StateLock);
        m_bRunning = false;
        return;
    }
    {
        std::lock_guard hold(m_StateLock);
        CountDownTimeout(m_StandbyHold, elapsedMs);
    }
    // The head of the pending list: sent again 200 ms after each send, dropped after the third.
    // The rest of the tick goes on after a resend, so that the timers below keep running while
    // requests go unanswered.
    std::shared_ptr<PendingMessage> resend;
    std::shared_ptr<PendingMessage> dropped;
    {
        std::lock_guard hold(m_PendingLock);
        if (!m_Pending.empty() && m_TickClock - m_Pending.front()->lastSent >= kResendMs)
        {
            if (m_Pending.front()->attempts < kMaxSends)
            {
                resend = m_Pending.front();
                ++resend->attempts;
                resend->lastSent = m_TickClock;
            }
            else
            {
                dropped = m_Pending.front();
                m_Pending.pop_front();
            }
        }
    }
    if (resend)
    {
        if (IsTraceOn())
            TracePlain("\v%s --- %s - nVision: Resending lost Packet... [%08x, %d]\v", FormatCurrentTimeOfDay().c_str(),
                       GetDisplayName().c_str(), resend->Opcode(), resend->attempts - 1);
        SendMessage(resend->bytes);
    }
    if (dropped)
    {
        TraceAlert("%s --- %s - nVision: Discarding lost Packet - Retry limit excided...\v", FormatCurrentTimeOfDay().c_str(),
                   GetDisplayName().c_str());
        ReportCommState(false);
        if (dropped->Opcode() == eTake || dropped->Opcode() == eCoherentTake)
            TakeFailed(*dropped, SIZE_MAX, "no answer after three sends");
    }
    UpdateRunningState();
    bool requestActive = false;
    uint32_t offlineFlag = 2;
    {
        std::lock_guard hold(m_StateLock);
        if (CountDownTimeout(m_ChangeWatchdog, elapsedMs) && m_PollPhase == 2)
            m_PollPhase = 3;
        if (m_SwitchSteps > 0)
        {
            if (CountDownTimeout(m_SwitchTimer, elapsedMs))
            {
                m_SwitchTimer = kSwitchNextMs;
                m_StandbyHold = kStandbyHoldMs;
                --m_SwitchSteps;
                offlineFlag = m_SwitchSteps == 1 ? 1 : 0;
                m_bAnnounce = true;
                m_ChangeWatchdog = kChangeWatchdogMs;
                m_PollPhase = 0;
                if (m_SwitchSteps == 0)
                    m_SwitchTimer = 0;
            }
        }
        else if (m_bRunning && CountDownTimeout(m_ActiveRequestTimer, elapsedMs))
            requestActive = true;
    }
    if (offlineFlag != 2)
        SendSetControllerOffline(offlineFlag);
    if (requestActive)
    {
        if (IsTraceOn())
            TracePlain("\v%s - System has requested Active Router State...\v", GetDisplayName().c_str());
        LogMessage("%s - System has requested Active Router State...", GetDisplayName().c_str());
        RequestActiveState();
    }
}

// ---- active and standby -------------------------------------------------------------------------

void CSerial_XSwitch_nVision::RequestActiveState()
{
    std::lock_guard hold(m_StateLock);
    RequestActiveStateLocked();
}

void CSerial_XSwitch_nVision::RequestActiveStateLocked()
{
    if (m_SwitchSteps != 0)
        return;
    m_SwitchSteps = 2;
    m_SwitchTimer = kSwitchFirstMs;
}

void CSerial_XSwitch_nVision::ResetPolling()
{
    if (IsTraceOn())
        TracePlain("\v%s - User has requested Active Router State...\v", GetDisplayName().c_str());
    LogMessage("%s - User has requested Active Router State...", GetDisplayName().c_str());
    RequestActiveState();
}

void CSerial_XSwitch_nVision::OnBecomeStandby()
{
    std::lock_guard hold(m_StateLock);
    m_ActiveRequestTimer = 0;
}

void CSerial_XSwitch_nVision::OnActiveReply()
{
    {
        std::lock_guard hold(m_StateLock);
        m_ActiveRequestTimer = 0;
    }
    if (CSerial_AdminItemLink* group = GetLinkGroup())
        group->SetPrimary(this);
}

void CSerial_XSwitch_nVision::OnNotActive()
{
    {
        std::lock_guard hold(m_StateLock);
        if (m_StandbyHold != 0)
            return;
    }
    CSerial_AdminItemLink* group = GetLinkGroup();
    if (!group)
        return;
    group->SetStandby(this);
    if (CSerial_AdminItem* primary = group->GetPrimary(); primary && primary != this)
    {
        const bool online = primary->IsItemOnline();
        std::lock_guard hold(m_StateLock);
        m_ActiveRequestTimer = online ? kOtherActiveMs : 0;
    }
}

// ---- receiving ----------------------------------------------------------------------------------

void CSerial_XSwitch_nVision::ReceiveByte(uint8_t byte)
{
    switch (m_Framer.Push(byte))
    {
    case nvision_wire::Framer::EResult::eMore: break;
    case nvision_wire::Framer::EResult::eBadLength:
        // Nothing marks the next message start: begin the connection afresh.
        TraceAlert("%s - nVision: message length %zu out of 16..8192, the connection is restarted to resync\v",
                   GetDisplayName().c_str(), m_Framer.BadLength());
        PostRestart("nVision message length");
        break;
    case nvision_wire::Framer::EResult::eMessage: HandleMessage(m_Framer.TakeMessage()); break;
    }
}

void CSerial_XSwitch_nVision::Report(const std::vector<SReport>& reports)
{
    for (const SReport& r : reports)
    {
        TraceReport("\v~CB%s: X-Switch: T:%04d, S:%04d, M:%02d - nVision\v", GetDisplayName().c_str(),
                    r.destination, r.source, r.level);
        ReportCrosspoint(r.destination, r.source, r.level, r.flags, nullptr, false);
    }
}

void CSerial_XSwitch_nVision::HandleMessage(std::span<const uint8_t> message)
{
    if (message.size() < kHeaderBytes)
        return;
    ResetReplyTimer();
    if (IsTraceOn())
        TraceMessage("<<<", message);
    switch (Word(message, 12))
    {
    case eReadCrosspoints | eReply: OnReadReply(message); break;
    case eReadLevels | eReply: OnLevelInformation(message); break;
    case eRequestChanges | eReply: OnChangesReply(message); break;
    case eTake | eReply: OnTakeReply(message); break;
    case eChangeNotification: OnNotification(message); break;
    case eErrorReply: OnErrorReply(message); break;
    case eReadSystemState | eReply: OnSystemState(message); break;
    default: break;
    }
}

void CSerial_XSwitch_nVision::OnReadReply(std::span<const uint8_t> message)
{
    OnActiveReply();
    if (message.size() < 32)
        return;
    FindPending(Word(message, 16));
    const int level = Signed(Word(message, 20));
    CmLayer* layer = level >= 0 && level < kLevelCount ? GetLayer(level) : nullptr;
    if (!layer)
        return;
    const int32_t first = Signed(Word(message, 24));
    const std::size_t count = EntriesInside(message, 32, 8, Word(message, 28));
    const int32_t gpiBase = m_GpiBypassBase;
    const int32_t gpiSize = m_GpiBypassSize;
    std::vector<SGpi> gpis;
    std::vector<SReport> reports;
    {
        std::lock_guard hold(m_StateLock);
        SnVisionLevel* table = GetLevelLocked(level);
        for (std::size_t k = 0; k < count; ++k)
        {
            const int64_t destination = int64_t{first} + static_cast<int64_t>(k);
            if (destination < 0 || destination > kMaxTargetIndex)
                continue;
            const uint32_t status = Word(message, 32 + 8 * k);
            const int32_t source = Signed(Word(message, 36 + 8 * k));
            if (gpiBase != -1 && destination < gpiSize && gpiBase + destination >= 0)
                gpis.push_back({static_cast<uint32_t>(gpiBase + destination), status == kBypassStatus});
            if (table->Record(static_cast<int32_t>(destination), source, layer->GetTargetCount()))
                reports.push_back({static_cast<int>(destination), source, level, 2});
        }
    }
    for (const SGpi& gpi : gpis)
        QueueGpiChange(nullptr, eeGpiTable_Inputs, gpi.number, gpi.on ? eeGpiValue_Set : eeGpiValue_Clear, GetDisplayName(), 0);
    Report(reports);
}

void CSerial_XSwitch_nVision::OnLevelInformation(std::span<const uint8_t> message)
{
    if (message.size() < 24)
        return;
    const std::size_t count = EntriesInside(message, 24, 32, Word(message, 20));
    std::lock_guard hold(m_StateLock);
    for (std::size_t k = 0; k < count; ++k)
    {
        const std::size_t at = 24 + 32 * k;
        const int level = Signed(Word(message, at));
        const int32_t firstSource = Signed(Word(message, at + 8));
        const int32_t lastSource = Signed(Word(message, at + 12));
        const int32_t sourceBase = Signed(Word(message, at + 16));
        const int32_t firstDestination = Signed(Word(message, at + 20));
        const int32_t lastDestination = Signed(Word(message, at + 24));
        const int32_t destinationBase = Signed(Word(message, at + 28));
        if (m_bTraceLevels && IsTraceOn())
            TracePlain("\vLevel %d, %02x, Sources: %d-%d (%d), Targets: %d-%d (%d)\v", level, Word(message, at + 4), firstSource,
                       lastSource, sourceBase, firstDestination, lastDestination, destinationBase);
        if (level < 0 || level >= kLevelCount || !GetLayer(level))
            continue;
        SnVisionLevel* table = GetLevelLocked(level);
        table->sourceLow = sourceBase;
        table->sourceHigh = sourceBase + lastSource - firstSource;
        table->destinationLow = std::max(0, destinationBase);
        table->destinationHigh = destinationBase + lastDestination - firstDestination;
    }
    m_bTraceLevels = false;
}

void CSerial_XSwitch_nVision::OnChangesReply(std::span<const uint8_t> message)
{
    {
        std::lock_guard hold(m_StateLock);
        m_ChangeWatchdog = 0;
    }
    if (message.size() < 36)
        return;
    FindPending(Word(message, 16));
    const uint32_t format = Word(message, 20);
    const int level = Signed(Word(message, 24));
    const bool more = Word(message, 32) != 0;
    CmLayer* layer = level >= 0 && level < kLevelCount ? GetLayer(level) : nullptr;
    std::vector<SReport> reports;
    if (layer && (format == 1 || format == 2))
    {
        const std::size_t size = format == 1 ? 12 : 20;
        const std::size_t count = EntriesInside(message, 36, size, Word(message, 28));
        std::lock_guard hold(m_StateLock);
        SnVisionLevel* table = GetLevelLocked(level);
        for (std::size_t k = 0; k < count; ++k)
        {
            const int32_t destination = Signed(Word(message, 36 + size * k + 4));
            const int32_t source = Signed(Word(message, 36 + size * k + 8));
            if (destination < 0 || destination > kMaxTargetIndex)
                continue;
            table->Record(destination, source, layer->GetTargetCount());
            reports.push_back({destination, source, level, 0});
        }
    }
    Report(reports);
    if (more)
        SendRequestChanges();
}

void CSerial_XSwitch_nVision::OnTakeReply(std::span<const uint8_t> message)
{
    if (message.size() < 24)
        return;
    const std::shared_ptr<PendingMessage> take = FindPending(Word(message, 16));
    const uint32_t count = Word(message, 20);
    if (take && (take->Opcode() == eTake || take->Opcode() == eCoherentTake) && take->FirstPayloadWord() == count)
    {
        const std::size_t statuses = EntriesInside(message, 24, 4, count);
        std::vector<SReport> reports;
        for (std::size_t k = 0; k < statuses; ++k)
        {
            if (Word(message, 24 + 4 * k) != 0)
            {
                TakeFailed(*take, k, nvision_wire::ErrorText(Word(message, 24 + 4 * k)));
                continue;
            }
            const std::size_t at = 20 + 16 * k;
            const int level = Signed(Word(take->bytes, at));
            const int32_t source = Signed(Word(take->bytes, at + 8));
            const int32_t destination = Signed(Word(take->bytes, at + 12));
            CmLayer* layer = level >= 0 && level < kLevelCount ? GetLayer(level) : nullptr;
            if (!layer)
                continue;
            std::lock_guard hold(m_StateLock);
            GetLevelLocked(level)->Record(destination, source, layer->GetTargetCount());
            reports.push_back({destination, source, level, 0});
        }
        Report(reports);
    }
    if (m_bHonorAcknowledge)
        SendTakes();
}

void CSerial_XSwitch_nVision::TakeFailed(const PendingMessage& take, std::size_t index, const char* why)
{
    const std::size_t entries = std::min<std::size_t>(take.FirstPayloadWord(), (take.bytes.size() - 20) / 16);
    for (std::size_t k = index == SIZE_MAX ? 0 : index; k < entries && (index == SIZE_MAX || k == index); ++k)
    {
        const std::size_t at = 20 + 16 * k;
        const uint32_t level = Word(take.bytes, at);
        const uint32_t source = Word(take.bytes, at + 8);
        const uint32_t destination = Word(take.bytes, at + 12);
        TraceAlert("%s - nVision: take of source %u to destination %u on level %u failed: %s\v", GetDisplayName().c_str(),
                   source, destination, level, why);
        LogMessage("%s - nVision: take of source %u to destination %u on level %u failed: %s", GetDisplayName().c_str(),
                   source, destination, level, why);
        SendReadCrosspoints(level, destination, 1);
    }
}

void CSerial_XSwitch_nVision::OnNotification(std::span<const uint8_t> message)
{
    {
        std::lock_guard hold(m_StateLock);
        m_ChangeWatchdog = 0;
    }
    SendMessage(Build(eAcknowledge, {Word(message, 4)}));
    if (message.size() < 20)
        return;
    const std::size_t count = EntriesInside(message, 20, 16, Word(message, 16));
    std::vector<SReport> reports;
    for (std::size_t k = 0; k < count; ++k)
    {
        const std::size_t at = 20 + 16 * k;
        const uint32_t level = Word(message, at);
        const int32_t source = Signed(Word(message, at + 4));
        const int32_t destination = Signed(Word(message, at + 12));
        if (level >= static_cast<uint32_t>(kLevelCount) || destination < 0 || destination > kMaxTargetIndex)
            continue;
        CmLayer* layer = GetLayer(static_cast<int>(level));
        {
            std::lock_guard hold(m_StateLock);
            GetLevelLocked(static_cast<int>(level))->Record(destination, source, layer ? layer->GetTargetCount() : 0);
        }
        reports.push_back({destination, source, static_cast<int>(level), 0});
    }
    Report(reports);
}

void CSerial_XSwitch_nVision::OnErrorReply(std::span<const uint8_t> message)
{
    if (message.size() < 24)
        return;
    const uint32_t sequence = Word(message, 16);
    const uint32_t code = Word(message, 20);
    if (IsTraceOn())
        TracePlain("\v%s --- %s - nVision: %08x %08x:%s\v", FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), sequence,
                   code, nvision_wire::ErrorText(code));
    const std::shared_ptr<PendingMessage> request = FindPending(sequence);
    const bool wasTake = request && (request->Opcode() == eTake || request->Opcode() == eCoherentTake);
    if (wasTake)
        TakeFailed(*request, SIZE_MAX, nvision_wire::ErrorText(code));
    if (code == eNotActive)
    {
        OnNotActive();
        SendTakes();
        return;
    }
    if (code != eCommandNotSupported || !request)
        return;
    const char* what = nullptr;
    if (request->Opcode() == eRequestChanges && !m_bForceSlowPoll.exchange(true))
        what = "Request Change";
    else if (request->Opcode() == eCoherentTake && m_bCoherentTake.exchange(false))
        what = "Coherent Take";
    if (!what)
        return;
    TraceAlert("%s - nVision: \"%s\" command not supported by router.\v", GetDisplayName().c_str(), what);
    LogMessage("%s - nVision: \"%s\" command not supported by router.", GetDisplayName().c_str(), what);
}

void CSerial_XSwitch_nVision::OnSystemState(std::span<const uint8_t> message)
{
    if (message.size() < 16 + 11 * 4 || !IsTraceOn())
        return;
    TracePlain("\v%s --- %s - nVision: system state %08x, mode %08x, Health %08x, other active %08x, other Health %08x\v",
               FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), Word(message, 36), Word(message, 40),
               Word(message, 44), Word(message, 52), Word(message, 48));
}

// ---- published tree -----------------------------------------------------------------------------

bool CSerial_XSwitch_nVision::HandleRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response)
{
    if (holder && DeferRequest(*this, holder, element))
        return false;
    for (const auto& child : element.GetChildList())
    {
        if (reflect_request::IsDirectoryRequest(*child))
        {
            response.AddString(kEmberClassApplication, eeEmberField_Description, GetDisplayName());
            auto* node = new CGlow_Node(3);
            node->AddIdentifier("tqz::Control");
            node->AddDescription("Control");
            response.AddChild(node);
        }
        else if (child->GetTagClass() == kEmberClassContext && child->GetTagNumber() == 3 && child->IsContainer())
        {
            auto node = std::make_unique<CGlow_Node>(3);
            for (const auto& request : child->GetChildList())
            {
                uint32_t number = 0;
                int32_t value = 0;
                if (reflect_request::IsDirectoryRequest(*request))
                {
                    auto* parameter = new CGlow_Parameter(1, "Make Primary");
                    parameter->AddBoolean(kEmberClassApplication, eeEmberField_Trigger, true);
                    node->AddChild(parameter);
                }
                else if (reflect_request::GetPrivateValue(*request, number, value) && number == 1)
                    RequestActiveState();
            }
            if (!node->GetChildList().empty())
                response.AddChild(node.release());
        }
    }
    return true;
}
