/*
 * Sends router commands one character per echo and turns the answer lines into crosspoint reports.
 * SendLocked writes a command's first character or, while an earlier command is unanswered, queues
 * it; ReceiveByte writes the rest as echoes arrive and then collects the answer. HandleLineLocked
 * interprets an answer by the command, target and level noted at sending, so commands must not
 * overlap. OnTick drives the start, polls, timeouts and the queue.
 */
#include "drivers/routers/datatek.h"

#include <charconv>
#include <cstdio>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Datatek, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_Datatek)

namespace {

constexpr size_t kMaxFields = 12;

/// A decimal field; -1 when empty or no number.
int32_t Field(std::string_view text)
{
    int32_t value = -1;
    // Parsing stops at the first character that is no digit, so "12x" gives 12. Empty text or a
    // number too large for int32_t gives -1, which RecordLocked refuses.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end != text.data() ? value : -1;
}

/// The fields after "R,": at most 12 are read.
std::vector<int32_t> Fields(std::string_view text)
{
    std::vector<int32_t> fields;
    size_t at = 0;
    // "1,,9" yields 1, -1, 9. Even empty text yields one field, so the caller may read fields[0]
    // unchecked.
    while (fields.size() < kMaxFields)
    {
        const size_t end = std::min(text.find(',', at), text.size());
        fields.push_back(Field(text.substr(at, end - at)));
        if (end >= text.size())
            break;
        at = end + 1;
    }
    return fields;
}

std::string Format(const char* format, int a, int b = 0, int c = 0)
{
    char text[32];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

}  // namespace

CSerial_XSwitch_Datatek::CSerial_XSwitch_Datatek()
{
    SetLayerCount(kLevelCount);
    // -1 matches no valid source, so the first answer for a target is reported even if its source
    // is 0.
    for (auto& level : m_Cache)
        level.fill(-1);
}

CSerial_XSwitch_Datatek::~CSerial_XSwitch_Datatek() { CSerial_Admin::UnregisterInterfaces(this); }

void CSerial_XSwitch_Datatek::SendLocked(const std::string& command)
{
    // OnTick passes a queued command here again, so the last-command fields are set when it is
    // written, not when it was requested.
    if (!m_bClearToSend)
    {
        auto queued = std::make_shared<CQueued_Message>();
        queued->bytes.assign(command.begin(), command.end());
        queued->flags = 1;
        QueueTransmit(std::move(queued));
        return;
    }
    m_bClearToSend = false;
    m_Command = command;
    m_EchoPosition = 0;
    m_LastCommand = command.empty() ? 0 : command[0];
    int target = -1, level = -1, source = -1;
    // "Q0122007" reads as target 12, level 2, source 7. The answer to a switch carries just the
    // source, so target and level are kept to place it.
    if (m_LastCommand == 'Q' && std::sscanf(command.c_str() + 1, "%3d%1d%3d", &target, &level, &source) == 3)
    {
        m_LastTarget = target;
        m_LastLevel = level;
    }
    else if (m_LastCommand == 'T' && std::sscanf(command.c_str() + 1, "%3d", &target) == 1)
        m_LastTarget = target;
    else
        m_LastTarget = -1;
    if (!m_Command.empty())
        Write(m_Command.data(), 1);
    if (IsTraceOn())
        TracePlain("%s > Datatek: %s", GetDisplayName().c_str(), command.substr(0, command.size() - 1).c_str());
}

void CSerial_XSwitch_Datatek::RecordLocked(std::vector<SReport>& reports, int level, int32_t target, int32_t source)
{
    if (level < 0 || level >= kLevelCount || target < 0 || target >= kSignalLimit || source < 0 || source >= kSignalLimit)
        return;
    int32_t& cached = m_Cache[static_cast<size_t>(level)][static_cast<size_t>(target)];
    if (cached == source)
        return;
    cached = source;
    reports.push_back({target, source, level});
}

void CSerial_XSwitch_Datatek::HandleLineLocked(std::string_view line, std::vector<SReport>& reports, bool& valid)
{
    if (IsTraceOn())
        TracePlain("%s < Datatek: %.*s", GetDisplayName().c_str(), static_cast<int>(line.size()), line.data());
    // Such a line frees the next command but neither restarts the poll timer nor reports the
    // router as present.
    if (line.empty() || line[0] != 'R')
    {
        m_bClearToSend = true;
        return;
    }
    m_PollTimer = kPollMs;
    valid = true;
    bool more = false;
    if (line.size() >= 2 && line[1] == ',')
    {
        const std::vector<int32_t> fields = Fields(line.substr(2));
        if ((fields[0] == 1 || m_LastTarget >= 0) && (fields.size() == 12 || fields.size() == 10))
        {
            const bool full = fields.size() == 12;
            const int32_t target = full ? fields[1] : m_LastTarget;
            // With 12 fields the sources start at index 2; with 10 they start at index 0 and the
            // target is that of the last T or Q command.
            for (int level = 0; level < kLevelCount; ++level)
                RecordLocked(reports, level, target, fields[static_cast<size_t>(level + (full ? 2 : 0))]);
        }
        more = fields[0] > 0;
    }
    else if (m_LastCommand == 'Q')
        RecordLocked(reports, m_LastLevel, m_LastTarget, Field(line.substr(1)));
    m_bClearToSend = true;
    // Clear to send must be set before this call, or the continuation would join the queue instead
    // of going out at once.
    if (more)
        SendLocked("C\r");
}

void CSerial_XSwitch_Datatek::ReceiveByte(uint8_t byte)
{
    std::vector<SReport> reports;
    bool valid = false;
    {
        std::lock_guard hold(m_StateLock);
        // For "C\r" the echo of C releases the CR, and the echo of the CR empties m_Command. A
        // differing byte still advances the command but is then treated as answer data.
        if (!m_Command.empty())
        {
            const auto expected = static_cast<uint8_t>(m_Command[m_EchoPosition++]);
            if (m_EchoPosition < m_Command.size())
                Write(m_Command.data() + m_EchoPosition, 1);
            else
                m_Command.clear();
            if (byte == expected)
                return;
        }
        if (m_Line.empty())
        {
            // The opening LF is stored as the mark that a line has begun; bytes before it are
            // dropped.
            if (byte == '\n')
                m_Line.push_back('\n');
            return;
        }
        if (byte == '\n')
        {
            const std::string line = std::exchange(m_Line, {});
            // Past kLineLimit bytes are no longer stored, so a far too long line loses its CR as
            // well and is dropped here.
            if (line.size() >= 2 && line.back() == '\r')
                HandleLineLocked(std::string_view(line).substr(1, line.size() - 2), reports, valid);
        }
        else if (m_Line.size() <= kLineLimit)
            m_Line.push_back(static_cast<char>(byte));
    }
    if (valid)
        ReportCommState(true);
    for (const SReport& r : reports)
        ReportCrosspoint(r.target, r.source, r.layer, 0, nullptr, false);
}

void CSerial_XSwitch_Datatek::OnTick(uint32_t elapsedMs)
{
    bool lost = false;
    bool ready = false;
    {
        std::lock_guard hold(m_StateLock);
        if (CountDownTimeout(m_PollTimer, elapsedMs))
        {
            m_PollTimer = kPollMs;
            // Not being clear at the timeout means an answer is overdue. Forcing the flag lets the
            // abort replace the unfinished command instead of being queued. The flag starts false,
            // so the first timeout after construction sends the abort too.
            lost = !m_bClearToSend;
            m_bClearToSend = true;
            if (lost)
                m_bInitialised = false;
            SendLocked(lost ? "\x7F\r" : "C\r");
        }
        else if (m_bClearToSend && !m_bInitialised)
        {
            m_bInitialised = true;
            SendLocked("?000\r");
        }
        else
            ready = m_bClearToSend;
    }
    if (lost)
        ReportCommState(false);
    if (!ready)
        return;
    // The configuration is asked outside the state lock (it takes the document's locks).
    const bool changed = IsConfigurationChanged();
    // SetCrosspoint may have sent a command while the lock was free, so clear to send is tested
    // again before dequeuing.
    std::lock_guard hold(m_StateLock);
    CQueued_MessagePtr queued;
    if (changed)
    {
        // Clearing the cache makes the coming answers count as changes. At most the first query
        // goes out now; the others wait in the queue.
        for (auto& level : m_Cache)
            level.fill(-1);
        for (int target = 0; target < kQueriedTargets; ++target)
            SendLocked(Format("T%03dA\r", target));
    }
    else if (m_bClearToSend && DequeueTransmit(queued) && queued)
        SendLocked(std::string(queued->bytes.begin(), queued->bytes.end()));
}

bool CSerial_XSwitch_Datatek::SetCrosspoint(int target, int source, int layer)
{
    // A number of 1000 would print four digits and shift the fields behind it.
    if (target < 0 || target > kWireLimit || source < 0 || source > kWireLimit || layer < 0 || layer >= kLevelCount)
        return false;
    std::lock_guard hold(m_StateLock);
    if (!m_bInitialised)
        return false;
    SendLocked(Format("Q%03d%01d%03d\r", target, layer, source));
    return true;
}

bool CSerial_XSwitch_Datatek::IsInitialised() const
{
    std::lock_guard hold(m_StateLock);
    return m_bInitialised;
}
