/*
 * Drives a router over a text line protocol. ReceiveByte collects a line; HandleLine restarts the
 * timers, records changed sources in the level tables, releases the next queued command and then
 * reports the changes. OnTick watches for silence, sends pings and, once idle, the syntax command
 * and the status requests. Takes are gathered by SetCrosspoint between BeginSalvo and
 * ExecuteSalvo, which turns them into commands. The paths meet in m_bIdle and m_bSyntax, which
 * decide whether a command may be written now and whether takes are accepted.
 */
#include "drivers/routers/network_vikinx.h"

#include <charconv>
#include <cstdio>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "core/utility.h"
#include "engine/ticket_connect.h"
#include "engine/count_down_timeout.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Network_VikinX, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_Network_VikinX)

namespace network_vikinx_detail {

// Runs of spaces give no empty tokens: "1  5 3" yields "1", "5" and "3". The tokens are views into
// text, which must outlive them.
std::vector<std::string_view> Tokens(std::string_view text)
{
    std::vector<std::string_view> tokens;
    size_t at = 0;
    while (at < text.size())
    {
        const size_t end = std::min(text.find(' ', at), text.size());
        if (end > at)
            tokens.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return tokens;
}

/// The leading decimal number of a token; nullopt when it starts with no digit.
std::optional<int32_t> Number(std::string_view token)
{
    // from_chars takes a leading minus and stops at the first character that is no digit, so "12a"
    // gives 12 and "-5" gives -5; callers check the range. A value too large for int32_t gives
    // nullopt as well.
    int32_t value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc() || end == token.data())
        return std::nullopt;
    return value;
}

}  // namespace network_vikinx_detail

namespace vikinx = network_vikinx_detail;

std::optional<std::string> VikinXLineReader::Push(uint8_t byte)
{
    // An empty line is returned as an empty string, not as nullopt, so it still reaches
    // HandleLine. The exchange leaves the buffer empty for the next line.
    if (byte == '\n')
        return std::exchange(m_Line, {});
    // With 4095 characters held, the next byte empties the buffer and is itself dropped;
    // collection then starts afresh.
    if (m_Line.size() + 1 >= kBufferSize)
        m_Line.clear();
    else
        m_Line.push_back(static_cast<char>(byte));
    return std::nullopt;
}

CSerial_XSwitch_Network_VikinX::CSerial_XSwitch_Network_VikinX() { SetLayerCount(kLevelCount); }

CSerial_XSwitch_Network_VikinX::~CSerial_XSwitch_Network_VikinX() { CSerial_Admin::UnregisterInterfaces(this); }

void CSerial_XSwitch_Network_VikinX::TraceLine(char direction, std::string_view line)
{
    if (!IsTraceOn())
        return;
    std::string shown;
    for (const char c : line)
        shown += c == '\n' ? "<LF>" : c == '\r' ? "<CR>" : std::string(1, c);
    TracePlain("%c Network (%llu): %s", direction, static_cast<unsigned long long>(GetTimeMs64()), shown.c_str());
}

// Mask 0x5 with offset 1 gives "l1,3": the "l" stands only before the first level. An empty mask
// gives an empty string.
std::string CSerial_XSwitch_Network_VikinX::LevelList(uint32_t mask) const
{
    std::string list;
    for (int layer = 0; layer < kLevelCount; ++layer)
        if (mask & (1u << layer))
            list += (list.empty() ? "l" : ",") + std::to_string(layer + m_LayerOffset.load());
    return list;
}

// Tables are created on first use, since each holds 4096 entries. A new one is filled with
// kUnknown, which no received source can equal, so first values count as changes. Null for layers
// outside 0..15, which callers use as their range check.
CSerial_XSwitch_Network_VikinX::Table* CSerial_XSwitch_Network_VikinX::GetLevel(int layer)
{
    if (layer < 0 || layer >= kLevelCount)
        return nullptr;
    auto& table = m_Levels[static_cast<size_t>(layer)];
    if (!table)
    {
        table = std::make_unique<Table>();
        table->fill(kUnknown);
    }
    return table.get();
}

void CSerial_XSwitch_Network_VikinX::WriteLocked(const std::string& command)
{
    Write(command.data(), command.size());
    TraceLine('>', command);
}

void CSerial_XSwitch_Network_VikinX::SendLocked(const std::string& command)
{
    // Without "Honor Acknowledge" everything goes at once and idle stays as it is; with it, a
    // command goes only while idle and ends the idle state.
    if (!m_bHonorAcknowledge.load() || m_bIdle)
    {
        if (m_bHonorAcknowledge.load())
            m_bIdle = false;
        WriteLocked(command);
        return;
    }
    // Waits here until a received line or an idle tick calls SendNextQueuedLocked.
    auto message = std::make_shared<CQueued_Message>();
    message->bytes.assign(command.begin(), command.end());
    QueueTransmit(std::move(message));
}

// Marks the state idle only when the queue is empty; otherwise the command just written is the one
// now awaiting its answer.
void CSerial_XSwitch_Network_VikinX::SendNextQueuedLocked()
{
    CQueued_MessagePtr next;
    if (DequeueTransmit(next) && next)
    {
        m_bIdle = false;
        WriteLocked(std::string(next->bytes.begin(), next->bytes.end()));
        return;
    }
    m_bIdle = true;
}

void CSerial_XSwitch_Network_VikinX::ReceiveByte(uint8_t byte)
{
    if (std::optional<std::string> line = m_Reader.Push(byte))
        HandleLine(*line);
}

std::optional<CSerial_XSwitch_Network_VikinX::SReport> CSerial_XSwitch_Network_VikinX::Record(
    int layer, int32_t target, std::string_view sourceToken, int flags)
{
    // The clamp ends at 0xFFFD, so a large number cannot be mistaken for kDisconnected (0xFFFE) or
    // kUnknown (0xFFFF).
    const std::optional<int32_t> number = vikinx::Number(sourceToken);
    // A source that is no number ("d") is the router's disconnect.
    const uint16_t entry = number ? static_cast<uint16_t>(std::clamp<int32_t>(*number, 0, kUnknown - 2)) : kDisconnected;
    Table* table = GetLevel(layer);
    if (!table || target < 0 || target >= kTargetLimit || (*table)[static_cast<size_t>(target)] == entry)
        return std::nullopt;
    (*table)[static_cast<size_t>(target)] = entry;
    if (entry == kDisconnected)
        return SReport{target, kParkSource, layer, flags};
    // A source of 4096 or more is stored, so its repeats are recognised, but it is not reported.
    if (entry >= kTargetLimit)
        return std::nullopt;
    return SReport{target, entry, layer, flags};
}

// The tokens are level, source, target, with the "l" already cut off by HandleLine. With offset 1,
// "x l1 5 3" arrives as "1", "5", "3" and records source 5 for target 3 on layer 0.
std::vector<CSerial_XSwitch_Network_VikinX::SReport> CSerial_XSwitch_Network_VikinX::CrosspointLine(
    const std::vector<std::string_view>& tokens)
{
    if (tokens.size() < 3)
        return {};
    const std::optional<int32_t> level = vikinx::Number(tokens[0]);
    const std::optional<int32_t> target = vikinx::Number(tokens[2]);
    if (!level || *level == 0 || !target)
        return {};
    std::lock_guard hold(m_StateLock);
    if (auto report = Record(*level - m_LayerOffset.load(), *target, tokens[1], 0))
        return {*report};
    return {};
}

// "s l<level> <source of target 0> <source of target 1> ...": the answer to "s l<level> ".
std::vector<CSerial_XSwitch_Network_VikinX::SReport> CSerial_XSwitch_Network_VikinX::StatusLine(
    const std::vector<std::string_view>& tokens)
{
    // Unlike in a crosspoint line, the "l" is still on the first token here.
    if (tokens.empty() || tokens[0].size() < 2 || tokens[0][0] != 'l')
        return {};
    const std::optional<int32_t> level = vikinx::Number(tokens[0].substr(1));
    if (!level)
        return {};
    std::vector<SReport> reports;
    std::lock_guard hold(m_StateLock);
    // Token i belongs to target i - 1: "s l1 5 d 7" gives target 0 source 5, target 1 a disconnect
    // and target 2 source 7. Only changed targets are returned.
    for (size_t i = 1; i < tokens.size() && i <= static_cast<size_t>(kTargetLimit); ++i)
        if (auto report = Record(*level - m_LayerOffset.load(), static_cast<int32_t>(i - 1), tokens[i], 2))
            reports.push_back(*report);
    return reports;
}

void CSerial_XSwitch_Network_VikinX::HandleLine(const std::string& line)
{
    TraceLine('<', line);
    // Any line restarts the three timers, even one that is not understood, because it proves the
    // router is alive.
    m_Watchdog = kWatchdogMs;
    m_ConnectionTimer = kConnectionTimeoutMs;
    m_PollTimer = kPollMs;
    ReportCommState(true);
    std::vector<SReport> reports;
    const bool crosspoint = line.size() >= 3 && line[0] == 'x' && line[1] == ' ';
    const bool status = line.size() >= 2 && line[0] == 's' && line[1] == ' ';
    if (crosspoint || status)
    {
        // Skips "x l" for a crosspoint but only "s " for a status line, which is why the two
        // parsers see the level differently.
        const std::string_view rest = std::string_view(line).substr(crosspoint ? 3 : 2);
        const std::vector<std::string_view> tokens = vikinx::Tokens(rest);
        bool valid = true;
        // One token beyond kMaxTokenLength discards the content of the whole line, yet the line
        // still counts as an answer below.
        for (const std::string_view token : tokens)
            valid = valid && token.size() <= kMaxTokenLength;
        if (valid)
            reports = crosspoint ? CrosspointLine(tokens) : StatusLine(tokens);
    }
    {
        // The parsers have released m_StateLock by now, so it can be taken again. The line answers
        // the outstanding command, so the next one may go.
        std::lock_guard hold(m_StateLock);
        SendNextQueuedLocked();
    }
    for (const SReport& r : reports)
    {
        TraceReportPlain("%s: X-Switch: T:%04d, S:%04d, L:%02d - Network VikinX", GetDisplayName().c_str(), r.target, r.source,
                         r.layer);
        ReportCrosspoint(r.target, r.source, r.layer, r.flags, nullptr, false);
    }
}

// Clearing m_bSyntax makes SetCrosspoint refuse takes until OnTick has sent the syntax command
// again. The lock is taken only after the report.
void CSerial_XSwitch_Network_VikinX::Failure()
{
    ReportCommState(false);
    std::lock_guard hold(m_StateLock);
    m_bSyntax = false;
}

void CSerial_XSwitch_Network_VikinX::OnTick(uint32_t elapsedMs)
{
    UpdateRunningState();
    if (!m_bHonorAcknowledge.load() && CountDownTimeout(m_Watchdog, elapsedMs))
        Failure();
    if (CountDownTimeout(m_ConnectionTimer, elapsedMs))
    {
        TracePlain("%s: connection timeout...", GetDisplayName().c_str());
        RequestRestart("protocol");
        return;
    }
    // HandleLine restarts this timer, so an expiry means 2000 ms without a line, or 1000 ms at the
    // start.
    if (CountDownTimeout(m_PollTimer, elapsedMs))
    {
        bool failed = false;
        {
            std::lock_guard hold(m_StateLock);
            failed = !m_bIdle;
        }
        // Failure locks m_StateLock itself, so it must be called outside the block above.
        if (failed)
            Failure();
        m_PollTimer = kPollMs;
        std::lock_guard hold(m_StateLock);
        // Forcing idle lets the ping go out at once instead of joining the queue behind a command
        // that was never answered.
        m_bIdle = true;
        SendLocked("ping\n\n");
        return;
    }
    {
        std::lock_guard hold(m_StateLock);
        if (!m_bIdle)
            return;
        // Ends the tick after sending, so status requests wait for a later tick and follow the
        // syntax command.
        if (!m_bSyntax)
        {
            m_bSyntax = true;
            SendLocked("syntax v128\n\n");
            return;
        }
    }
    if (IsConfigurationChanged())
    {
        // The bound layers are collected before locking, because no layer lock may be taken while
        // m_StateLock is held.
        std::vector<int> bound;
        for (int layer = 0; layer < GetLayerCount() && layer < kLevelCount; ++layer)
            if (GetLayer(layer))
                bound.push_back(layer);
        std::lock_guard hold(m_StateLock);
        // Emptied tables make the status answers count as changes, so known crosspoints are
        // reported again.
        for (auto& table : m_Levels)
            if (table)
                table->fill(kUnknown);
        // With "Honor Acknowledge" on, layers 0 and 2 and offset 1, "s l1 " is written at once and
        // ends the idle state, while "s l3 " is queued until a line arrives.
        for (const int layer : bound)
        {
            GetLevel(layer);
            SendLocked("s l" + std::to_string(layer + m_LayerOffset.load()) + " \n\n");
        }
        return;
    }
    std::lock_guard hold(m_StateLock);
    SendNextQueuedLocked();
}

void CSerial_XSwitch_Network_VikinX::ReadAcknowledgeSetting()
{
    bool honor = false;
    GetSettingBool("Honor Acknowledge", honor);
    m_bHonorAcknowledge = honor;
}

void CSerial_XSwitch_Network_VikinX::OnConnected() { ReadAcknowledgeSetting(); }

void CSerial_XSwitch_Network_VikinX::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    ReadAcknowledgeSetting();
    // Offset 1 applies when the setting is absent, and writing it back records the value in use.
    int32_t offset = 1;
    GetSettingInt("LayerOffset", offset);
    m_LayerOffset = offset;
    SetSettingInt("LayerOffset", offset);
}

// Settings are loaded on the change from stopped to running only, not on each tick.
void CSerial_XSwitch_Network_VikinX::UpdateRunningState()
{
    const bool running = CSerial_Admin::IsItemRunning(this);
    const bool started = running && !m_bRunning;
    m_bRunning = running;
    if (started)
        LoadSettings();
}

void CSerial_XSwitch_Network_VikinX::BeginSalvo()
{
    std::lock_guard hold(m_StateLock);
    m_Salvo.clear();
}

// Only collects the take; nothing is sent before ExecuteSalvo. GetLevel limits layer to 0..15,
// which also keeps the shifts below within the mask.
bool CSerial_XSwitch_Network_VikinX::SetCrosspoint(int target, int source, int layer)
{
    std::lock_guard hold(m_StateLock);
    Table* table = m_bSyntax ? GetLevel(layer) : nullptr;
    if (!table || target < 0)
        return false;
    // The engine's disconnect (-1, or the park source) is the wire's "d".
    if (source < 0)
        source = kDisconnectSource;
    // A take with the same target and source joins the existing entry. With offset 1, source 5 to
    // target 3 on layers 0 and 2 gives mask 0x5 and the single command "x l1,3 5 3".
    for (SQuartzSalvo& entry : m_Salvo)
        if (entry.target == target && entry.source == source)
        {
            entry.mask |= 1u << layer;
            return true;
        }
    m_Salvo.push_back({target, source, 1u << layer});
    if (target < kTargetLimit)
        (*table)[static_cast<size_t>(target)] = kUnknown;
    return true;
}

// The lock is held across the loop, so no other sender gets between the commands of a salvo. The
// list is left filled; BeginSalvo empties it, so calling this twice sends the takes twice.
void CSerial_XSwitch_Network_VikinX::ExecuteSalvo()
{
    std::lock_guard hold(m_StateLock);
    for (const SQuartzSalvo& entry : m_Salvo)
    {
        const std::string levels = LevelList(entry.mask);
        SendLocked(entry.source == kDisconnectSource
                       ? "x " + levels + " d " + std::to_string(entry.target) + "\n\n"
                       : "x " + levels + " " + std::to_string(entry.source) + " " + std::to_string(entry.target) + "\n\n");
    }
}

bool CSerial_XSwitch_Network_VikinX::IsSyntaxSent() const
{
    std::lock_guard hold(m_StateLock);
    return m_bSyntax;
}

// False until the first received line or poll expiry. With "Honor Acknowledge" it turns false
// again whenever a command is written.
bool CSerial_XSwitch_Network_VikinX::IsIdle() const
{
    std::lock_guard hold(m_StateLock);
    return m_bIdle;
}
