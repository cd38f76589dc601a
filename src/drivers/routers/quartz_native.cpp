/*
 * Drives a Quartz router over a line-based protocol. Received bytes are assembled into lines,
 * parsed, and turned into crosspoint reports, signal locks or a link-group role, after which the
 * next queued command is released. While acknowledgements are honored, m_bClearToSend acts as a
 * single send token: writing a command takes it, and an answer with nothing left in the queue
 * gives it back. OnTick supplies the timeouts and polls and starts the sweep, which the answers
 * then carry forward target by target. Level tables, protect states and the token share
 * m_StateLock, while the collected salvo has m_SalvoLock, taken first where both are held.
 */
#include "drivers/routers/quartz_native.h"

#include <algorithm>

#include "comm/communication_service.h"
#include "comm/link_group.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/routers/layer_binding_codec.h"
#include "drivers/routers/router_helpers.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/signal.h"
#include "model/signal_lock.h"
#include "model/signal_state.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Quartz_Native, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_Quartz_Native)

namespace {

constexpr char kTraceReceived = 'F';
constexpr char kTraceSent = 'N';
constexpr char kTraceCrosspoint = 'B';
constexpr uint8_t kQueuedAwaitsAnswer = 1;  // flag of a queued command: an answer is expected

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of throwing: "." against ".M" gives false.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

// Position 0 marks the level as being swept from the first target, so StartInterrogation has to
// put -1 back for levels it leaves out. The caller holds m_StateLock.
void CSerial_XSwitch_Quartz_Native::LevelState::Reset()
{
    std::fill(sources.begin(), sources.end(), kSourceUnknown);
    position = 0;
}

CSerial_XSwitch_Quartz_Native::CSerial_XSwitch_Quartz_Native() { SetLayerCount(kLayerCount); }

CSerial_XSwitch_Quartz_Native::~CSerial_XSwitch_Quartz_Native()
{
    // Leave the router list before the salvo list and the level tables go: the base would do it
    // only after they were destroyed, while the "Requests" thread might still reach them.
    CSerial_Admin::UnregisterInterfaces(this);
}

// ---- settings -----------------------------------------------------------------------------------

void CSerial_XSwitch_Quartz_Native::LoadSettings()
{
    // Settings are read into plain locals first and then stored in the members that other methods
    // load. OnConnected runs this again, so changed settings take effect with the next connection
    // at the latest.
    CSerial_XSwitch::LoadSettings();

    bool salvoEnabled = false;
    GetSettingBool("Salvo Enabled", salvoEnabled);
    m_bSalvoEnabled = salvoEnabled;

    uint32_t lockSync = 0;
    // When the setting is absent, the default is written back so that it appears among the stored
    // settings. The two boolean settings fall back to their defaults without being stored.
    if (!GetSettingDword("Lock Sync", lockSync))
        SetSettingDword("Lock Sync", lockSync);
    m_LockSync = lockSync;

    bool honor = true;
    GetSettingBool("Honor Acknowledge", honor);
    m_bHonorAcknowledge = honor;

    int32_t disconnect = kDefaultDisconnectSource;
    if (!GetSettingInt("Disconnect Source", disconnect))
        SetSettingInt("Disconnect Source", disconnect);
    m_DisconnectSource = disconnect;

    m_ProtectIdentity.Load(*this, DefaultReflectIdentifier());
}

std::string CSerial_XSwitch_Quartz_Native::DefaultReflectIdentifier() const { return "Quartz " + GetDisplayName(); }

std::string CSerial_XSwitch_Quartz_Native::GetReflectIdentifier()
{
    return m_ProtectIdentity.GetReflect(DefaultReflectIdentifier());
}

bool CSerial_XSwitch_Quartz_Native::ReadLocalSetting(int level)
{
    bool local = false;
    GetSettingBool(layer_binding::LocalName(level), local);
    return local;
}

void CSerial_XSwitch_Quartz_Native::OnConnected()
{
    // Reset before new bytes arrive, or the tail of the old line would be joined to the first line
    // of the new connection.
    m_Assembler.Reset();  // a partial line of the previous connection is no line
    LoadSettings();
}

// ---- level tables -------------------------------------------------------------------------------

CSerial_XSwitch_Quartz_Native::LevelState* CSerial_XSwitch_Quartz_Native::ObtainLevel(int level)
{
    // Returns the level's table, creating it on first use, or null for a level out of range.
    // Callers that dereference the result unchecked rely on a valid level. It takes m_StateLock
    // itself, so call it without holding that lock.
    if (level < 0 || level >= quartz::kLevelCount)
        return nullptr;
    {
        std::lock_guard hold(m_StateLock);
        if (m_Levels[level])
            return m_Levels[level].get();
    }
    // Read the setting without the private lock (it takes the settings lock).
    auto created = std::make_unique<LevelState>();
    // The local flag is read once, when the table is created; LevelState::Reset leaves it as it
    // is.
    created->bLocal = ReadLocalSetting(level);
    created->position = -1;  // interrogated only by a sweep
    std::lock_guard hold(m_StateLock);
    // Another thread may have created the table while the lock was free. Its table is then kept
    // and this one discarded, so pointers already handed out stay valid.
    if (!m_Levels[level])
        m_Levels[level] = std::move(created);
    return m_Levels[level].get();
}

int32_t CSerial_XSwitch_Quartz_Native::GetInterrogationPosition(int level)
{
    // Three kinds of result: -2 for a level that is out of range or has no table yet, -1 for a
    // level not being swept, and 0 or more for the target index the sweep has reached.
    if (level < 0 || level >= quartz::kLevelCount)
        return -2;
    std::lock_guard hold(m_StateLock);
    return m_Levels[level] ? m_Levels[level]->position : -2;
}

uint16_t CSerial_XSwitch_Quartz_Native::GetStoredSource(int level, int target)
{
    // A query creates no table: a level not yet touched reads as kSourceUnknown, just like an
    // index outside the table.
    if (level < 0 || level >= quartz::kLevelCount || target < 0 || target >= kTargetLimit)
        return kSourceUnknown;
    std::lock_guard hold(m_StateLock);
    return m_Levels[level] ? m_Levels[level]->sources[target] : kSourceUnknown;
}

uint8_t CSerial_XSwitch_Quartz_Native::GetProtectState(int target)
{
    std::lock_guard hold(m_StateLock);
    return target >= 0 && static_cast<size_t>(target) < m_ProtectStates.size() ? m_ProtectStates[target]
                                                                               : kProtectUnknown;
}

// ---- sending ------------------------------------------------------------------------------------

bool CSerial_XSwitch_Quartz_Native::IsClearToSend()
{
    std::lock_guard hold(m_StateLock);
    return m_bClearToSend;
}

// Writes the line at once if the token is free, otherwise queues it for SendNextQueued. Testing
// and taking the token happen under one lock, so two threads can't both find it free. Without
// acknowledgements, lines go straight out and the token is left alone.
void CSerial_XSwitch_Quartz_Native::SendCommand(std::string_view line)
{
    if (line.empty())
        return;
    std::lock_guard hold(m_StateLock);
    if (!m_bHonorAcknowledge)
    {
        WriteLineLocked(line);
        return;
    }
    if (m_bClearToSend)
    {
        m_bClearToSend = false;
        WriteLineLocked(line);
        return;
    }
    auto message = std::make_shared<CQueued_Message>();
    message->bytes.assign(line.begin(), line.end());
    // The queued copy carries a terminating zero that is not part of the command; SendNextQueued
    // strips it before writing.
    message->bytes.push_back(0);
    message->flags = kQueuedAwaitsAnswer;
    QueueTransmit(std::move(message));
}

// Passes the token on: a queued command takes it over directly, and an empty queue frees it for
// the next SendCommand. Without this call after an answer, queued commands would stay where they
// are.
void CSerial_XSwitch_Quartz_Native::SendNextQueued()
{
    std::lock_guard hold(m_StateLock);
    CQueued_MessagePtr message;
    if (!DequeueTransmit(message) || !message)
    {
        m_bClearToSend = true;
        return;
    }
    m_bClearToSend = false;
    std::string_view line(reinterpret_cast<const char*>(message->bytes.data()), message->bytes.size());
    if (!line.empty() && line.back() == '\0')
        line.remove_suffix(1);
    WriteLineLocked(line);
}

// The caller holds m_StateLock, which keeps the salvo flag in step with the line actually written.
// The flag is set here and not on queuing, because HandleLine needs to know what was sent last,
// not what is waiting.
void CSerial_XSwitch_Quartz_Native::WriteLineLocked(std::string_view line)
{
    m_bSalvoSentLast = StartsWith(line, ".M");
    Write(line.data(), line.size());
    if (IsTraceOn())
    {
        std::string text = "\v" + FormatCurrentTimeOfDay() + " >>> " + GetDisplayName() + " - Quartz: ";
        text += line;
        TraceText(text, kTraceSent);
    }
}

// Starts a delay and sends nothing itself; OnTick sends the reset poll once the time has run out.
// Calling it again restarts the delay.
void CSerial_XSwitch_Quartz_Native::ResetPolling() { m_ResetTimer = kResetDelayMs; }

void CSerial_XSwitch_Quartz_Native::ReportProblem()
{
    // Clearing m_bEstablished makes SetCrosspoint refuse requests until a ready line arrives or
    // OnTick finds the token free again.
    ReportCommState(false);
    m_bEstablished = false;
}

// ---- receiving ----------------------------------------------------------------------------------

void CSerial_XSwitch_Quartz_Native::ReceiveByte(uint8_t byte)
{
    switch (m_Assembler.Push(byte))
    {
    // HandleLine gets a view, not a copy, so the characters have to stay untouched until it
    // returns.
    case quartz::LineAssembler::Result::Line:
        HandleLine(m_Assembler.Line());
        break;
    case quartz::LineAssembler::Result::Dropped:
        if (m_Assembler.DropReason() == quartz::LineAssembler::Drop::Overlong)
            TracePlain("\v%s --- %s - Quartz: line longer than %zu bytes dropped\v", FormatCurrentTimeOfDay().c_str(),
                       GetDisplayName().c_str(), quartz::kMaxLineLength);
        break;
    case quartz::LineAssembler::Result::NeedMore:
        break;
    }
}

void CSerial_XSwitch_Quartz_Native::HandleLine(std::string_view line)
{
    if (IsTraceOn())
    {
        std::string text = "\v" + FormatCurrentTimeOfDay() + " <<< " + GetDisplayName() + " - Quartz: ";
        text += line;
        text += '\v';
        TraceText(text, kTraceReceived);
    }
    // Any complete line proves that the link is alive, even one the parser refuses, so the timers
    // restart before the content is looked at.
    m_AnswerTimer = kAnswerTimeoutMs;
    m_ConnectionTimer = kConnectionTimeoutMs;
    ReportCommState(true);

    const quartz::RouterMessage message =
        quartz::ParseRouterLine(line, {m_DisconnectSource.load(), kTargetLimit});
    using Kind = quartz::RouterMessage::Kind;
    switch (message.kind)
    {
    case Kind::ControllerState:
        OnControllerState(message);
        break;
    case Kind::Error:
        // Restarting the interval here puts off the next poll, since the router has just answered.
        m_PollTimer = kPollIntervalMs;
        break;
    case Kind::Ready:
    {
        std::lock_guard hold(m_StateLock);
        m_bClearToSend = true;
        m_bEstablished = true;
        break;
    }
    case Kind::Answer:
        OnAnswer(message);
        break;
    case Kind::EmptyAnswer:
        m_PollTimer = kPollIntervalMs;
        break;
    case Kind::ProtectState:
        OnProtectState(message);
        break;
    case Kind::Update:
    {
        // OnUpdate takes m_StateLock itself, so it runs before the lock is taken here. The block
        // then ends before SendNextQueued, which needs the same lock.
        OnUpdate(message);
        std::lock_guard hold(m_StateLock);
        if (m_bSalvoSentLast)
            return;  // the salvo's confirmations: the next command waits for its answer
        break;
    }
    case Kind::Refused:
        if (IsTraceOn())
            TracePlain("\v%s --- %s - Quartz: line refused: %s\v", FormatCurrentTimeOfDay().c_str(),
                       GetDisplayName().c_str(), message.refusal.c_str());
        break;
    }
    // Reached by every kind of line except an update that follows a salvo. Refused and error lines
    // count as answers too; otherwise one bad line would hold up the queue until the next poll.
    SendNextQueued();
}

void CSerial_XSwitch_Quartz_Native::OnControllerState(const quartz::RouterMessage& message)
{
    CSerial_AdminItemLink* group = GetLinkGroup();
    // Without a link group there is no role to hand out. OnTick makes the same distinction when it
    // picks the redundant or the standalone poll.
    if (!group)
        return;
    if (message.active)
        group->SetPrimary(this);
    else
        group->SetStandby(this);
}

void CSerial_XSwitch_Quartz_Native::ReportEntry(const quartz::Entry& entry, int flags)
{
    char text[160];
    // snprintf cuts an overlong display name to fit the buffer and still terminates the text.
    std::snprintf(text, sizeof text, "\v%s: X-Switch: T:%04d, S:%04d, L:%2d - Quartz\v", GetDisplayName().c_str(),
                  entry.targetIndex, entry.sourceIndex, entry.level);
    TraceReportText(text, kTraceCrosspoint);
    ReportCrosspoint(entry.targetIndex, entry.sourceIndex, entry.level, flags, nullptr, false);
}

void CSerial_XSwitch_Quartz_Native::OnUpdate(const quartz::RouterMessage& message)
{
    for (const quartz::Entry& entry : message.entries)
    {
        LevelState* table = ObtainLevel(entry.level);
        {
            std::lock_guard hold(m_StateLock);
            table->sources[entry.targetIndex] = static_cast<uint16_t>(entry.sourceIndex);
        }
        // Reported outside the lock and even when the source is unchanged, unlike in OnAnswer,
        // which reports differences only.
        ReportEntry(entry, 0);
    }
}

void CSerial_XSwitch_Quartz_Native::OnAnswer(const quartz::RouterMessage& message)
{
    uint16_t named = 0;  // levels named by the answer's entries
    for (const quartz::Entry& entry : message.entries)
    {
        // One bit per level lets an answer with many entries advance each level once. Entries on
        // levels 0 and 2 give binary 101, so two levels move on however many targets were listed.
        named |= static_cast<uint16_t>(1u << entry.level);
        LevelState* table = ObtainLevel(entry.level);
        bool changed = false;
        {
            std::lock_guard hold(m_StateLock);
            uint16_t& stored = table->sources[entry.targetIndex];
            changed = stored != entry.sourceIndex;
            stored = static_cast<uint16_t>(entry.sourceIndex);
            // The position moves forward only, and only during a sweep. An answer listing targets
            // 0 to 7 takes it from 0 to 7, and the next question starts the search at 8. A
            // position of -1 stays, so stray answers start no sweep.
            if (table->position >= 0 && table->position < entry.targetIndex)
                table->position = entry.targetIndex;
        }
        if (changed)
            ReportEntry(entry, 2);
    }
    for (int level = 0; level < quartz::kLevelCount; ++level)
        if (named & (1u << level))
            AdvanceInterrogation(level);
}

// Asks for the next target of a running sweep. One question per answer keeps the sweep from
// flooding the queue.
void CSerial_XSwitch_Quartz_Native::AdvanceInterrogation(int level)
{
    LevelState* table = ObtainLevel(level);
    int32_t from = -1;
    {
        std::lock_guard hold(m_StateLock);
        from = table->position;
    }
    if (from < 0)
        return;  // not interrogating
    // The next target index the bound matrix layer has (layer lock: not under the private lock).
    int32_t next = -1;
    if (CmLayer* layer = GetLayer(level))
        for (int32_t index = from + 1; index < kTargetLimit; ++index)
            if (layer->GetTarget(index))
            {
                next = index;
                break;
            }
    {
        std::lock_guard hold(m_StateLock);
        table->position = next;
    }
    if (next < 0)
        return;
    SendCommand(quartz::FormatInterrogate(level, next));
    // Protects are kept per target and not per level, so asking along with level 0 covers them
    // once.
    if (level == 0)
        SendCommand(quartz::FormatProtectInterrogate(next));
}

void CSerial_XSwitch_Quartz_Native::OnProtectState(const quartz::RouterMessage& message)
{
    // Any nonzero Lock Sync value accepts protects from the router, whereas OnTargetChanged needs
    // the kLockSyncToRouter bit. Protects under this driver's own device number are ignored, as
    // they would come back as a lock on the signal that caused them.
    if (m_LockSync.load() == 0 || message.device == m_ProtectIdentity.GetDevice())
        return;
    CmLayer* layer = GetLayer(0);
    CmSignal* target = layer ? layer->GetTarget(message.targetIndex) : nullptr;
    if (!target)
        return;
    const std::string holder = GetReflectIdentifier();
    // Device 0 means that nobody holds the protect, so it unlocks the target.
    const bool protect = message.device != 0;
    TracePlain("\v%s --- %s - Quartz: %s: %d, %d\v", FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(),
               protect ? "Protect" : "Unprotect", message.targetIndex, message.device);
    target->LockByName(protect ? CmSignal_Lock::eeTargetLock : CmSignal_Lock::eeUnlock, holder, false, false);
}

// ---- protects from signal locks -----------------------------------------------------------------

void CSerial_XSwitch_Quartz_Native::OnTargetChanged(CmSignal* signal)
{
    // Turns a lock change on a layer 0 target into a protect or unprotect command. Targets without
    // a connected source are passed over.
    if (!signal || !(m_LockSync.load() & kLockSyncToRouter))
        return;
    CmLayer* layer = GetLayer(0);
    if (!layer)
        return;
    const int target = layer->GetTargetIndex(signal);
    if (target < 0 || target >= kTargetLimit || layer->GetConnectedSourceIndex(target) < 0)
        return;
    const uint8_t fresh = router_helpers::ProtectStateOf(*signal, GetReflectIdentifier());

    uint8_t old = 0;
    {
        std::lock_guard hold(m_StateLock);
        // The vector grows on demand: target 5 on an empty one makes six entries, with 0 to 4
        // unknown, which is also what GetProtectState returns past the end.
        if (static_cast<size_t>(target) >= m_ProtectStates.size())
            m_ProtectStates.resize(target + 1, kProtectUnknown);
        old = m_ProtectStates[target];
        if (old == fresh)
            return;
        // Stored before sending, so a repeated notification with the same state ends at the
        // comparison above. The lock is released first because SendCommand takes it too.
        m_ProtectStates[target] = fresh;
    }
    TracePlain("\v%s --- %s - Quartz: ~CAProtection Change: %d, %d >> %d (%d)\v", FormatCurrentTimeOfDay().c_str(),
               GetDisplayName().c_str(), target, old, fresh, old ^ fresh);
    // Bit 0 decides what is sent. 0 to 1 protects, 1 to 0 unprotects, 1 to 3 protects again, and 0
    // to 2 is stored and traced but sends nothing.
    if (fresh & 1)
        SendCommand(quartz::FormatProtect(target));
    else if (old & 1)
        SendCommand(quartz::FormatUnprotect(target));
}

// ---- tick ---------------------------------------------------------------------------------------

void CSerial_XSwitch_Quartz_Native::OnTick(uint32_t elapsedMs)
{
    // Without acknowledgements SendCommand never takes the token, so a silent router is noticed by
    // this timer. With them, the token check at the next poll does that job.
    if (!m_bHonorAcknowledge && CountDownTimeout(m_AnswerTimer, elapsedMs))
        ReportProblem();
    if (CountDownTimeout(m_ConnectionTimer, elapsedMs))
    {
        TracePlain("\v%s --- %s - Quartz: Connection Timeout\v", FormatCurrentTimeOfDay().c_str(),
                   GetDisplayName().c_str());
        RequestRestart("protocol");  // CSerial_Admin::ItemRestart: the connection starts again
        return;
    }
    if (CountDownTimeout(m_ResetTimer, elapsedMs))
        SendCommand(quartz::kPollReset);
    if (CountDownTimeout(m_PollTimer, elapsedMs))
    {
        // A token still taken when the poll falls due means that the last command went unanswered.
        if (!IsClearToSend())
            ReportProblem();
        m_PollTimer = kPollIntervalMs;
        const std::string_view poll = GetLinkGroup() ? quartz::kPollRedundant : quartz::kPollStandalone;
        {
            std::lock_guard hold(m_StateLock);
            // Freed by force so that the poll is written at once instead of queuing behind the
            // unanswered command. The answer to the poll then sets the queue moving again.
            m_bClearToSend = true;
        }
        SendCommand(poll);
        return;
    }
    if (!IsClearToSend())
        return;
    // The first tick with a free token after a problem only marks the link as established;
    // releasing commands or starting a sweep waits for a later tick.
    if (!m_bEstablished.exchange(true))
        return;
    if (!IsConfigurationChanged())
    {
        SendNextQueued();
        return;
    }
    StartInterrogation();
}

// Clears the known sources and asks for target 0 on each level that has a layer and is not local.
// OnAnswer carries each sweep on from there.
void CSerial_XSwitch_Quartz_Native::StartInterrogation()
{
    std::array<bool, quartz::kLevelCount> sweep{};
    for (int level = 0; level < quartz::kLevelCount && level < GetLayerCount(); ++level)
        sweep[level] = GetLayer(level) != nullptr;
    for (int level = 0; level < quartz::kLevelCount; ++level)
        if (sweep[level])
            ObtainLevel(level);
    {
        std::lock_guard hold(m_StateLock);
        // Every existing table is cleared, including those of levels without a layer, whose
        // position then goes back to -1.
        for (int level = 0; level < quartz::kLevelCount; ++level)
        {
            LevelState* table = m_Levels[level].get();
            if (!table)
                continue;
            table->Reset();
            sweep[level] = sweep[level] && !table->bLocal;
            if (!sweep[level])
                table->position = -1;  // an answer for it starts no sweep
        }
    }
    for (int level = 0; level < quartz::kLevelCount; ++level)
    {
        if (!sweep[level])
            continue;
        // With acknowledgements honored and levels 0 and 1 swept, three commands arise: the level
        // 0 question goes out, while the protect question and level 1 wait in the queue.
        SendCommand(quartz::FormatInterrogate(level, 0));
        if (level == 0)
            SendCommand(quartz::FormatProtectInterrogate(0));
    }
}

// ---- salvos -------------------------------------------------------------------------------------

void CSerial_XSwitch_Quartz_Native::BeginSalvo()
{
    std::lock_guard hold(m_SalvoLock);
    m_Salvo.clear();
}

// Collects a crosspoint for ExecuteSalvo and sends nothing itself. False means it was not taken:
// the link is not established, the level is local, or a number is out of range.
bool CSerial_XSwitch_Quartz_Native::SetCrosspoint(int target, int source, int layer)
{
    if (!m_bEstablished.load() || layer < 0 || layer >= quartz::kLevelCount || target < 0)
        return false;
    if (source < 0 && source != m_DisconnectSource.load())
        return false;  // nothing the wire can carry (the park source is not offered)
    LevelState* table = ObtainLevel(layer);
    {
        std::lock_guard hold(m_StateLock);
        if (table->bLocal)
            return false;
    }
    const uint16_t bit = static_cast<uint16_t>(1u << layer);
    std::lock_guard hold(m_SalvoLock);
    for (SSalvo& entry : m_Salvo)
        if (entry.target == target && entry.source == source)
        {
            // The same route on several levels shares one entry: target 4 from source 7 on layers
            // 0 and 2 ends up with levels = 1 | 4 = 5.
            entry.levels |= bit;
            return true;
        }
    m_Salvo.push_back({target, source, bit});
    if (target < kTargetLimit)
    {
        // The router's confirmation then reads as a change and is reported.
        std::lock_guard state(m_StateLock);
        // m_StateLock is taken inside m_SalvoLock here; code that took them the other way round
        // could deadlock with this.
        table->sources[target] = kSourceUnknown;
    }
    return true;
}

void CSerial_XSwitch_Quartz_Native::ExecuteSalvo()
{
    std::vector<quartz::SalvoEntry> entries;
    {
        // Entries are copied so that formatting and sending run without the salvo lock. The list
        // itself stays filled until BeginSalvo, so a second call would send the same salvo again.
        std::lock_guard hold(m_SalvoLock);
        for (const SSalvo& entry : m_Salvo)
            entries.push_back({entry.target, entry.source, entry.levels});
    }
    if (entries.empty())
        return;
    for (const std::string& line : quartz::FormatSalvo(entries, m_bSalvoEnabled.load(), m_DisconnectSource.load()))
        SendCommand(line);
}

std::vector<CSerial_XSwitch_Quartz_Native::SSalvo> CSerial_XSwitch_Quartz_Native::GetSalvoList()
{
    std::lock_guard hold(m_SalvoLock);
    // Returns a copy made under the lock, so the caller can walk it while other threads add
    // crosspoints.
    return m_Salvo;
}
