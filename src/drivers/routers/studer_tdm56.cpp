/*
 * Turns takes and a running round of target queries into text commands for a Studer TDM-56 router,
 * and its answers into crosspoint reports. SetCrosspoint only queues text; OnTick takes it from
 * the queue and hands it to SendTdmCommand, which opens an exchange. ReceiveByte gathers
 * characters into lines for ProcessTdmLine, which updates the stored sources through UpdateKnown
 * and moves the query round on. An ACK or ERROR line followed by a CR closes the exchange, and no
 * further text is sent until then or until the reply time runs out.
 */
#include "drivers/routers/studer_tdm56.h"

#include <cstdio>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Studer_TDM56, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_Studer_TDM56)

namespace {

// The closing space keeps an interrogation apart: "\rcnx? 0" has a question mark in its place, so
// SendTdmCommand does not take it for a connect.
constexpr std::string_view kConnect = "\rcnx ";
constexpr std::string_view kDisconnect = "\rdcnx ";
constexpr std::string_view kAnswer = "<==";
constexpr std::string_view kAck = "ACK";
constexpr std::string_view kError = "ERROR";
constexpr int32_t kNumberLimit = 0xFFFF;

/// The text with CR and LF shown as "<CR>" and "<LF>".
std::string Visible(std::string_view text)
{
    std::string out;
    for (const char c : text)
        out += c == '\r' ? "<CR>" : c == '\n' ? "<LF>" : std::string(1, c);
    return out;
}

/// A hexadecimal number at `at` (after spaces), advancing `at`; -1 without a digit.
int32_t Hex(std::string_view text, size_t& at)
{
    while (at < text.size() && text[at] == ' ')
        ++at;
    int32_t value = -1;
    for (; at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at])); ++at)
    {
        const char c = text[at];
        const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        // Clamping at every digit keeps a long run of digits from overflowing: the largest step is
        // 0xFFFF * 16 + 15. For "1F" the value goes from -1 to 1 to 31.
        value = std::min((value < 0 ? 0 : value) * 16 + digit, kNumberLimit);
    }
    return value;
}

/// Two numbers "t,s" from `at` on; false unless both could be read.
bool HexPair(std::string_view text, size_t at, int32_t& first, int32_t& second)
{
    first = Hex(text, at);
    if (first < 0 || at >= text.size() || text[at] != ',')
        return false;
    ++at;
    second = Hex(text, at);
    return second >= 0;
}

std::string Format(const char* format, int32_t a, int32_t b = 0)
{
    char text[32];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

}  // namespace

CSerial_XSwitch_Studer_TDM56::CSerial_XSwitch_Studer_TDM56()
{
    SetLayerCount(1);
    // kUnknown equals neither a source nor -1, so the first answer for each target counts as a
    // change.
    m_Known.fill(kUnknown);
}

CSerial_XSwitch_Studer_TDM56::~CSerial_XSwitch_Studer_TDM56() { CSerial_Admin::UnregisterInterfaces(this); }

bool CSerial_XSwitch_Studer_TDM56::IsCommunicationValid() const
{
    std::lock_guard hold(m_StateLock);
    return m_bCommValid;
}

void CSerial_XSwitch_Studer_TDM56::TraceQuoted(const char* direction, std::string_view text, char colour)
{
    ::TraceText("\v" + GetDisplayName() + direction + " Studer: \"" + Visible(text) + "\"\v", colour);
}

void CSerial_XSwitch_Studer_TDM56::QueueText(const std::string& text)
{
    auto queued = std::make_shared<CQueued_Message>();
    queued->bytes.assign(text.begin(), text.end());
    QueueTransmit(std::move(queued));
}

void CSerial_XSwitch_Studer_TDM56::SendTdmCommand(const std::string& text)
{
    m_ReplyTimer = kReplyMs;
    m_bAwaiting = true;
    // Cleared so that an ACK of the exchange before cannot let the next CR end this one.
    m_bAnswered = false;
    ::TraceText("{", 'E');
    const std::string_view view(text);
    const bool connect = view.substr(0, kConnect.size()) == kConnect;
    const bool disconnect = view.substr(0, kDisconnect.size()) == kDisconnect;
    if (connect || disconnect)
    {
        // An ACK names no target, so the take is read back from its own text and kept for
        // ProcessTdmLine. A disconnect leaves the source at kNoCommand, which the ACK turns into
        // -1.
        m_CommandedSource = kNoCommand;
        int32_t target = -1, source = kNoCommand;
        if (connect)
            HexPair(view, kConnect.size(), target, source);
        else
        {
            size_t at = kDisconnect.size();
            target = Hex(view, at);
        }
        m_CommandedTarget = target;
        m_CommandedSource = source;
        m_HoldOff = kCommandHoldOffMs;
    }
    Write(text.data(), text.size());
    TraceQuoted(" >", text, connect || disconnect ? 'A' : 'N');
}

void CSerial_XSwitch_Studer_TDM56::ReceiveByte(uint8_t byte)
{
    // The longer wait wins: a character must not cut short the 500 ms set by a take.
    m_HoldOff = std::max(m_HoldOff, kCharacterHoldOffMs);
    if (IsRawTraceOn())
        ::TraceText(byte == '\r' ? "<CR>" : byte == '\n' ? "<LF>" : std::string(1, static_cast<char>(byte)), 'P');
    if (byte == '\n')
    {
        ProcessTdmLine(m_Line);
        m_Line.clear();
    }
    else if (byte == '\r')
    {
        if (m_bAnswered)
        {
            ::TraceText("}", 'E');
            m_bAwaiting = false;
        }
    }
    else if (m_Line.size() >= kLineLimit)
        m_Line.clear();  // an overlong line is dropped
    else
        m_Line.push_back(static_cast<char>(byte));
}

void CSerial_XSwitch_Studer_TDM56::UpdateKnown(int32_t target, int32_t source)
{
    {
        // The lock ends with this block, so tracing and reporting below run without it. Callers
        // have already checked that target lies in m_Known.
        std::lock_guard hold(m_StateLock);
        int32_t& known = m_Known[static_cast<size_t>(target)];
        if (known == source)
            return;
        known = source;
    }
    char line[96];
    std::snprintf(line, sizeof line, ": X-Switch: T:%04d, S:%04d, L:-- - Studer TDM-56\v", target, source);
    TraceReportText("\v" + GetDisplayName() + line, 'B');
    if (source >= 0)
        ReportCrosspoint(target, source, 0, 0, nullptr, false);
}

void CSerial_XSwitch_Studer_TDM56::ProcessTdmLine(std::string_view line)
{
    TraceQuoted(" <", line, 'F');
    // Any line, even an unreadable one, proves the router alive and restarts the reply time.
    m_ReplyTimer = kReplyMs;
    {
        std::lock_guard hold(m_StateLock);
        m_bCommValid = true;
    }
    ReportCommState(true);
    int32_t target = 0, source = 0;
    // Numbers are read from column 5, after "<==" and two spaces: "<==  1F,45" gives 31 and 69,
    // and 69 is mapped to 5.
    if (line.substr(0, kAnswer.size()) == kAnswer && HexPair(line, 5, target, source))
    {
        m_CommandedTarget = -1;
        const int32_t mapped = source == 0 ? kSourceLimit - 1 : source % kSourceLimit;
        if (target < kKnownTargets)
            UpdateKnown(target, mapped);
        // Only the answer for the target being polled moves the round on; at 56 the sweep ends,
        // and OnTick later wraps the index to 0.
        if (target == m_PollIndex && ++m_PollIndex >= kPolledTargets)
            m_bSweep = false;
    }
    else if (line.substr(0, kAck.size()) == kAck)
    {
        if (m_CommandedTarget >= 0 && m_CommandedTarget < kKnownTargets)
            UpdateKnown(m_CommandedTarget, m_CommandedSource <= kSourceLimit ? m_CommandedSource % kSourceLimit : -1);
        m_CommandedTarget = -1;
        m_bAnswered = true;
    }
    else if (line.substr(0, kError.size()) == kError)
        m_bAnswered = true;
}

void CSerial_XSwitch_Studer_TDM56::OnTick(uint32_t elapsedMs)
{
    CountDownTimeout(m_HoldOff, elapsedMs);
    if (m_HoldOff > 0)
        return;
    const bool running = CSerial_Admin::IsItemRunning(this);
    if (running && !m_bRunning)
    {
        LoadSettings();
        m_bSweep = true;
        m_PollIndex = 0;
        std::lock_guard hold(m_StateLock);
        m_Known.fill(kUnknown);
    }
    m_bRunning = running;
    bool due = false;
    if (CountDownTimeout(m_ReplyTimer, elapsedMs))
    {
        m_ReplyTimer = kReplyMs;
        due = true;
        if (std::exchange(m_bAwaiting, false))
        {
            // The position in the round decides, not the text sent, so an unanswered take is
            // treated the same way: past target 0 the round merely goes back to it, at target 0
            // the router counts as lost.
            if (m_PollIndex != 0)
            {
                ::TraceText("<<Last>>", 'E');
                m_PollIndex = 0;
                m_bSweep = false;
            }
            else
            {
                ::TraceText("<<Reset>>", 'E');
                m_bSweep = true;
                {
                    std::lock_guard hold(m_StateLock);
                    m_bCommValid = false;
                    m_Known.fill(kUnknown);
                }
                ReportCommState(false);
            }
        }
    }
    if (!m_bAwaiting)
    {
        if (!IsCommunicationValid())
        {
            if (m_PollIndex >= kPolledTargets)
                m_PollIndex = 0;
            SendTdmCommand(Format("\rcnx? %X\n", m_PollIndex));
            return;
        }
        CQueued_MessagePtr queued;
        if (DequeueTransmit(queued) && queued)
        {
            ::TraceText("\v------------", 'E');
            SendTdmCommand(std::string(queued->bytes.begin(), queued->bytes.end()));
            return;
        }
    }
    if ((!due && !m_bSweep) || m_bAwaiting)
        return;
    if (m_PollIndex >= kPolledTargets)
        m_PollIndex = 0;
    // Reached only when no queued text was found, so at most one interrogation waits ahead of
    // later takes; it goes out on a following tick.
    QueueText(Format("\rcnx? %X\n", m_PollIndex));
}

bool CSerial_XSwitch_Studer_TDM56::SetCrosspoint(int target, int source, int /*layer*/)
{
    if (target < 0 || target >= kSwitchableTargets || source < 0)
        return false;
    const std::string text = source >= kSourceLimit ? Format("\rdcnx %X\n", target) : Format("\rcnx %X,%X\n", target, source);
    {
        std::lock_guard hold(m_StateLock);
        // Forgetting the source makes the ACK count as a change even when the same route is taken
        // again.
        m_Known[static_cast<size_t>(target)] = -1;
        if (!m_bCommValid)
            return false;
    }
    QueueText(text);
    return true;
}
