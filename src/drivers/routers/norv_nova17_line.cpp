/*
 * Runs a routing matrix over a text line protocol in which one request at a time waits for its
 * answer. OnTick interrogates one target after another, and ReceiveByte gathers answers into lines
 * that ProcessLine hands to the status or absent handler. Those update the source cache m_Sources,
 * report changes and move the poll on. Takes are collected between BeginSalvo and ExecuteSalvo,
 * then sent as lines that share the transmit queue with the interrogations. m_bLineFree decides
 * whether SendText writes at once or queues, and the supervision timer frees the line when no
 * answer comes.
 */
#include "drivers/routers/norv_nova17_line.h"

#include <algorithm>
#include <cstdio>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Norv_Nova17, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_Norv_Nova17)

namespace {

constexpr char kStart = '.';
constexpr char kEnd = '\r';
constexpr int kLetters = 16;

/// Digits from `at` on as a number (capped); false without a digit.
bool ParseNumber(std::string_view text, size_t& at, int64_t& value)
{
    const size_t first = at;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
    {
        // The cap keeps a long run of digits from overflowing, and 1,000,000 lies above every
        // limit the callers test, so such a number is still rejected as out of range.
        value = std::min<int64_t>(value * 10 + (text[at] - '0'), 1'000'000);
        ++at;
    }
    return at > first;
}

/// "%d,%d" from `at` on.
bool ParsePair(std::string_view text, size_t& at, int64_t& first, int64_t& second)
{
    // On failure `at` stays where parsing stopped, and HandleStatus resumes its scan from there.
    if (!ParseNumber(text, at, first) || at >= text.size() || text[at] != ',')
        return false;
    ++at;
    return ParseNumber(text, at, second);
}

}  // namespace

CSerial_XSwitch_Norv_Nova17::CSerial_XSwitch_Norv_Nova17()
{
    SetLayerCount(1);
    // The header gives m_Sources no initial value, so this fill must come before any comparison
    // with it.
    m_Sources.fill(kUnknown);
}

CSerial_XSwitch_Norv_Nova17::~CSerial_XSwitch_Norv_Nova17() { CSerial_Admin::UnregisterInterfaces(this); }

int32_t CSerial_XSwitch_Norv_Nova17::GetPollPosition() const
{
    std::lock_guard hold(m_Lock);
    return m_PollPosition;
}

bool CSerial_XSwitch_Norv_Nova17::IsOnline() const
{
    std::lock_guard hold(m_Lock);
    return m_bOnline;
}

// Acts only on a change of the running state. OnTick calls this while already holding m_Lock,
// which works because the mutex is recursive.
bool CSerial_XSwitch_Norv_Nova17::CheckRunning()
{
    std::lock_guard hold(m_Lock);
    const bool running = CSerial_Admin::IsItemRunning(this);
    if (running != std::exchange(m_bRunning, running))
    {
        m_bRefresh = true;
        if (running)
            LoadSettings();
    }
    return m_bRunning;
}

// ---- salvos ------------------------------------------------------------------------------------

void CSerial_XSwitch_Norv_Nova17::BeginSalvo()
{
    std::lock_guard hold(m_Lock);
    m_Salvo.clear();
}

bool CSerial_XSwitch_Norv_Nova17::SetCrosspoint(int target, int source, int layer)
{
    std::lock_guard hold(m_Lock);
    if (!m_bOnline || target < 0 || target >= kCacheSize || layer < 0 || layer >= 32)
        return false;
    // Takes with the same target and source merge into one entry: layers 0 and 1 give mask 0b11,
    // which TakeLines writes as the letters "AB".
    const auto same = std::find_if(m_Salvo.begin(), m_Salvo.end(),
                                   [&](const SNova17Salvo& entry) { return entry.target == target && entry.source == source; });
    if (same != m_Salvo.end())
    {
        same->levelMask |= 1u << layer;
        return true;
    }
    if (m_Salvo.size() >= kSalvoLimit)
    {
        TracePlain("~CA%s: Nova17: salvo of %d entries full, take refused", GetDisplayName().c_str(),
                   static_cast<int>(kSalvoLimit));
        return false;
    }
    m_Salvo.push_back({target, source, 1u << layer});
    // Forgetting the cached source makes the next valid answer for this target count as a change
    // and be reported. It also lifts an absent mark, so the target is polled again.
    m_Sources[static_cast<size_t>(target)] = kUnknown;
    return true;
}

// ".C" then per entry its level letters ("A" + n for each bit n of the mask) and
// "<target + 1>,<source>"; a line ends after 16 entries or past 200 characters.
std::vector<std::string> CSerial_XSwitch_Norv_Nova17::TakeLines(const std::vector<SNova17Salvo>& salvo)
{
    std::vector<std::string> lines;
    std::string text = ".C";
    size_t entries = 0;
    for (const SNova17Salvo& entry : salvo)
    {
        for (int n = 0; n < kLetters; ++n)
            if (entry.levelMask & (1u << n))
                text += static_cast<char>('A' + n);
        text += std::to_string(entry.target + 1) + "," + std::to_string(entry.source);
        // The length is tested after appending, so a line can pass 200 characters by part of one
        // entry. With 24-character entries, eight give 2 + 8 * 24 = 194 and the ninth gives 218,
        // so the line closes after nine.
        if (++entries == kEntriesPerLine || text.size() > kLineLimit)
        {
            lines.push_back(text + kEnd);
            text = ".C";
            entries = 0;
        }
    }
    if (entries > 0)
        lines.push_back(text + kEnd);
    return lines;
}

// The salvo list is kept after sending; only BeginSalvo empties it, so a second call would send
// the same takes again. With the line free, the first line is written at once and the others are
// queued.
void CSerial_XSwitch_Norv_Nova17::ExecuteSalvo()
{
    std::lock_guard hold(m_Lock);
    for (const std::string& line : TakeLines(m_Salvo))
        SendText(line);
}

// ---- the line ----------------------------------------------------------------------------------

void CSerial_XSwitch_Norv_Nova17::WriteText(const std::string& text)
{
    Write(text.data(), text.size());
    if (IsTraceOn() && !text.empty())
        TracePlain("%s > Nova17 (%d): %s", GetDisplayName().c_str(), static_cast<int>(GetMonotonicMilliseconds()),
                   text.substr(0, text.size() - (text.back() == kEnd ? 1 : 0)).c_str());
}

void CSerial_XSwitch_Norv_Nova17::SendText(const std::string& text)
{
    // The exchange claims the line in the same step as testing it: whoever finds it free writes,
    // and later texts queue until an answer or the supervision frees it.
    if (std::exchange(m_bLineFree, false))
    {
        WriteText(text);
        return;
    }
    if (GetTransmitCount() >= kQueueLimit)
    {
        TracePlain("~CA%s: Nova17: %d lines wait, line dropped", GetDisplayName().c_str(), static_cast<int>(kQueueLimit));
        return;
    }
    auto queued = std::make_shared<CQueued_Message>();
    queued->bytes.assign(text.begin(), text.end());
    queued->flags = 1;
    QueueTransmit(std::move(queued));
}

// Passes the line straight to the oldest waiting text, or marks it free if none waits. The flag is
// cleared explicitly because OnTick calls this with the line still free.
void CSerial_XSwitch_Norv_Nova17::SendNextQueued()
{
    CQueued_MessagePtr next;
    if (DequeueTransmit(next) && next)
    {
        m_bLineFree = false;
        WriteText(std::string(next->bytes.begin(), next->bytes.end()));
        return;
    }
    m_bLineFree = true;
}

void CSerial_XSwitch_Norv_Nova17::SendInterrogate(int32_t position)
{
    // Positions count from 0 and the router's targets from 1: position 4 is asked as ".IA5,-".
    SendText(".IA" + std::to_string(position + 1) + ",-" + kEnd);
}

void CSerial_XSwitch_Norv_Nova17::ReceiveByte(uint8_t byte)
{
    std::lock_guard hold(m_Lock);
    if (IsRawTraceOn())
        TracePlain("%c", byte);
    if (!m_bInLine)
    {
        if (byte == kStart)
        {
            m_bInLine = true;
            m_Line.assign(1, kStart);
        }
        return;
    }
    if (byte == kEnd)
    {
        m_bInLine = false;
        // The exchange empties m_Line for the next line, while the temporary it returns keeps the
        // text alive for the whole ProcessLine call.
        ProcessLine(std::exchange(m_Line, {}));
        return;
    }
    if (m_Line.size() >= kLineBuffer)
    {
        // Leaving the line state drops the rest of the overlong text too, up to the next ".".
        m_bInLine = false;  // overlong: discarded
        m_Line.clear();
        return;
    }
    m_Line.push_back(static_cast<char>(byte));
}

void CSerial_XSwitch_Norv_Nova17::ProcessLine(std::string_view line)
{
    if (IsTraceOn() && !line.empty())
        TracePlain("%s < Nova17 (%d): %.*s", GetDisplayName().c_str(), static_cast<int>(GetMonotonicMilliseconds()),
                   static_cast<int>(line.size()), line.data());
    ReportCommState(true);
    // Every completed line restarts the 5 s, whether or not its content is recognised, and
    // likewise releases the line through SendNextQueued below.
    m_Supervision = kAnswerMs;
    if (line.size() > 2 && line[1] == 'A' && line[2] == 'A')
        HandleStatus(line);
    else if (line.size() > 2 && line[1] == 'N' && line[2] == 'A')
        HandleAbsent(line);
    SendNextQueued();
}

// ".A" then groups "A<target>,<source>"; anything up to the next "A" is skipped.
void CSerial_XSwitch_Norv_Nova17::HandleStatus(std::string_view line)
{
    for (size_t at = 2; at < line.size();)
    {
        if (line[at++] != 'A')
            continue;
        int64_t target = 0;
        int64_t source = 0;
        // An answer with target or source 0 is ignored and does not move the poll, so the same
        // target is interrogated again.
        if (!ParsePair(line, at, target, source) || target == 0 || source == 0)
            continue;
        const int32_t position = static_cast<int32_t>(target - 1);
        // The range tests must precede the exchange, which indexes the cache. The exchange stores
        // the new source and yields the old one, so an unchanged source is not reported.
        if (source <= kPolled && position < kPolled &&
            std::exchange(m_Sources[static_cast<size_t>(position)], static_cast<int32_t>(source)) != source)
        {
            TraceReportPlain("%s: X-Switch: T:%04d, S:%04d, L:%2d - Nova17", GetDisplayName().c_str(), position,
                             static_cast<int>(source), 0);
            ReportCrosspoint(position, static_cast<int>(source), 0, 0, nullptr, false);
        }
        // Tested for each group against the current position: with the poll at 2, ".AA3,5 A4,1"
        // moves it to 3 and then, if those targets exist, to 4. A source above 1024 is not
        // reported but still moves the poll on.
        if (position == m_PollPosition)
            AdvancePoll();
    }
}

// ".NA<target>,<n>": the router has no such target.
void CSerial_XSwitch_Norv_Nova17::HandleAbsent(std::string_view line)
{
    size_t at = 3;
    int64_t target = 0;
    int64_t ignored = 0;
    if (!ParsePair(line, at, target, ignored) || target < 1 || target > kPolled)
        return;
    const int32_t position = static_cast<int32_t>(target - 1);
    // AdvancePoll skips this target until a refresh or a new take resets the entry.
    m_Sources[static_cast<size_t>(position)] = kAbsent;
    if (position == m_PollPosition)
        AdvancePoll();
}

// ---- the poll ----------------------------------------------------------------------------------

void CSerial_XSwitch_Norv_Nova17::AdvancePoll()
{
    CmLayer* layer = GetLayer(0);
    if (!layer)
        return;
    const int32_t n = std::min<int32_t>(layer->GetTargetCount(), kPolled);
    int32_t position = m_PollPosition;
    // At most n steps are tried, so the search ends even if all targets are absent; the position
    // then stays as it was. With six targets and position 4 absent, 3 is followed by 5, and 5
    // wraps to 0.
    for (int32_t tried = 0; tried < n; ++tried)
    {
        position = position + 1 >= n ? 0 : position + 1;
        if (m_Sources[static_cast<size_t>(position)] != kAbsent && layer->GetTarget(position))
        {
            m_PollPosition = position;
            if (position == 0)
                m_bRefresh = false;
            return;
        }
    }
}

void CSerial_XSwitch_Norv_Nova17::RestartPoll()
{
    // AdvancePoll steps before it tests, so a restarted round normally begins at position 1 and
    // reaches position 0 last.
    m_PollPosition = 0;
    AdvancePoll();
}

void CSerial_XSwitch_Norv_Nova17::OnTick(uint32_t elapsedMs)
{
    std::lock_guard hold(m_Lock);
    if (CountDownTimeout(m_Supervision, elapsedMs))
    {
        // An expired timer means a loss only if a request is outstanding; with the line free it is
        // merely restarted.
        if (!m_bLineFree)
        {
            m_bOnline = false;
            ReportCommState(false);
        }
        m_Supervision = kRetryMs;
        m_bLineFree = true;
    }
    if (!m_bLineFree)
        return;
    CheckRunning();
    // The first free tick after a loss only sets the flag and repeats the interrogation. Refresh
    // and queued lines wait for a later tick or an answer, so waiting takes are not written to a
    // silent router.
    if (std::exchange(m_bOnline, true))
    {
        if (std::exchange(m_bRefresh, false))
        {
            m_Sources.fill(kUnknown);
            if (GetLayer(0))
                RestartPoll();
        }
        else
        {
            // If this writes a queued line, the line is taken and the interrogation below joins
            // the queue; otherwise it is written at once.
            SendNextQueued();
        }
    }
    if (GetLayer(0))
        SendInterrogate(m_PollPosition);
}
