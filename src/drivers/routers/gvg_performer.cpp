/*
 * Drives a one-layer router by polling: while a scan runs, each answer triggers the next query,
 * and afterwards a one-second timer does. ReceiveByte gathers a length-prefixed message and passes
 * it to HandleMessageLocked, which compares it with the cache, notes a changed crosspoint and
 * writes a queued message or the next poll. OnTick detects a start, refreshes the list of bound
 * targets and notices a missing answer. SetCrosspoint writes at once, even while another answer is
 * awaited. The methods ending in Locked need the state lock held by their caller.
 */
#include "drivers/routers/gvg_performer.h"

#include <cstdio>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/hex_digit.h"
#include "drivers/routers/router_helpers.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_GVG_Performer, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_GVG_Performer)

namespace {

// Numbers 0 and 255 both arrive as this index, but it is sent only as 0.
constexpr int32_t kWildSourceIndex = 254;

/// Two hexadecimal characters at `at`; -1 when they are not.
int Hex2(const std::string& text, size_t at)
{
    if (at + 2 > text.size())
        return -1;
    const int high = HexDigitValue(text[at]), low = HexDigitValue(text[at + 1]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

std::string Query(int32_t target)
{
    char text[16];
    std::snprintf(text, sizeof text, "\r0003Q%02X", static_cast<unsigned>(target + 1));
    return text;
}

}  // namespace

CSerial_XSwitch_GVG_Performer::CSerial_XSwitch_GVG_Performer()
{
    SetLayerCount(1);
    // No two-digit number equals kUnknown, so the first answer for a target is reported whatever
    // it says.
    m_Cache.fill(kUnknown);
}

CSerial_XSwitch_GVG_Performer::~CSerial_XSwitch_GVG_Performer() { CSerial_Admin::UnregisterInterfaces(this); }

void CSerial_XSwitch_GVG_Performer::TraceBytes(const std::string& bytes, char colour)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    TraceText("\v" + GetDisplayName() + " - GVG_Performer: " + router_helpers::FormatHexBytes({data, bytes.size()}) + "\v",
              colour);
}

// Any message written, be it a poll, a switch or a queued one, starts a wait, which a valid answer
// or the poll timer ends.
void CSerial_XSwitch_GVG_Performer::WriteLocked(const std::string& message)
{
    m_bAwaiting = true;
    Write(message.data(), message.size());
    if (IsTraceOn())
        TraceBytes(message, 'N');
}

void CSerial_XSwitch_GVG_Performer::ForgetLocked()
{
    m_bScan = true;
    m_PollIndex = 0;
    m_Cache.fill(kUnknown);
}

void CSerial_XSwitch_GVG_Performer::HandleMessageLocked(std::vector<SReport>& reports, bool& valid)
{
    if (IsTraceOn())
        TraceBytes(m_Receive, 'F');
    if (m_Receive.size() != 13 || (m_Receive[5] != 'S' && m_Receive[6] != 'P'))
        return;
    valid = true;
    m_bAnswered = true;
    m_bAwaiting = false;
    m_PollTimer = std::max(m_PollTimer, kPollMs);
    // For CR 0008SP000703 these are level 0, number 7 and target 3, which reports source 6.
    // Characters that are not hexadecimal leave the cache alone, though the message has already
    // ended the wait.
    const int level = Hex2(m_Receive, 7), number = Hex2(m_Receive, 9), target = Hex2(m_Receive, 11);
    if (level >= 0 && number >= 0 && target >= 0 && target < kTargetLimit &&
        m_Cache[static_cast<size_t>(target)] != static_cast<uint16_t>(number))
    {
        m_Cache[static_cast<size_t>(target)] = static_cast<uint16_t>(number);
        TraceReportPlain("\v%s: X-Switch: T:%04d, S:%04d, L:-- - GVG_Performer\v", GetDisplayName().c_str(), target, number);
        const int32_t source = number == 0 ? kWildSourceIndex : number - 1;
        if (source < kTargetLimit - 1)
            reports.push_back({target, source});
    }
    // A queued message goes before the next poll, and only one of the two is written, since each
    // starts its own wait.
    CQueued_MessagePtr queued;
    if (DequeueTransmit(queued) && queued)
        WriteLocked(std::string(queued->bytes.begin(), queued->bytes.end()));
    else if (m_bScan)
        PollLocked(m_Bound);
}

void CSerial_XSwitch_GVG_Performer::ReceiveByte(uint8_t byte)
{
    std::vector<SReport> reports;
    bool valid = false;
    {
        std::lock_guard hold(m_StateLock);
        if (byte == '\r')
        {
            m_Receive = "\r";
            m_ExpectedLength = kNoLength;
            return;
        }
        if (m_Receive.empty())
            return;
        if (m_Receive.size() < kBufferSize)
            m_Receive.push_back(static_cast<char>(byte));
        // The length is read from the last two of its four characters: 0008 gives 8 + 5 = 13
        // bytes, counting the CR and the length itself. Bad digits give kNoLength, a size that
        // HandleMessageLocked refuses.
        if (m_Receive.size() == 5)
        {
            const int length = Hex2(m_Receive, 3);
            m_ExpectedLength = length < 0 ? kNoLength : length + 5;
        }
        if (static_cast<int32_t>(m_Receive.size()) != m_ExpectedLength)
            return;
        HandleMessageLocked(reports, valid);
        m_Receive.clear();
        m_ExpectedLength = kNoLength;
    }
    if (valid)
        ReportCommState(true);
    for (const SReport& r : reports)
        ReportCrosspoint(r.target, r.source, 0, 0, nullptr, false);
}

void CSerial_XSwitch_GVG_Performer::PollLocked(const std::vector<int32_t>& bound)
{
    if (bound.empty())
    {
        m_bScan = false;
        return;
    }
    // The list may have become shorter since the last poll.
    if (m_PollIndex >= bound.size())
        m_PollIndex = 0;
    WriteLocked(Query(bound[m_PollIndex]));
    // With targets 0, 2 and 4 bound, the third query ends the scan before its answer has come in.
    if (++m_PollIndex >= bound.size())
    {
        m_PollIndex = 0;
        m_bScan = false;
    }
}

void CSerial_XSwitch_GVG_Performer::OnTick(uint32_t elapsedMs)
{
    const bool running = CSerial_Admin::IsItemRunning(this);
    bool started = false;
    {
        std::lock_guard hold(m_StateLock);
        started = running && !m_bRunning;
        m_bRunning = running;
    }
    if (started)
        LoadSettings();
    std::vector<int32_t> bound;
    if (CmLayer* layer = GetLayer(0))
        for (int32_t target = 0; target < layer->GetTargetCount() && bound.size() < static_cast<size_t>(kPolledTargets); ++target)
            if (layer->GetTarget(target))
                bound.push_back(target);
    bool lost = false;
    {
        std::lock_guard hold(m_StateLock);
        m_Bound = bound;
        if (started)
            ForgetLocked();
        bool due = false;
        if (CountDownTimeout(m_PollTimer, elapsedMs))
        {
            m_PollTimer = kPollMs;
            if (m_bAwaiting)
            {
                // The last message got no answer: poll every target again once it answers.
                lost = m_bAnswered;
                // The flag is copied to lost before it is cleared, so a silent router is reported
                // once. Until it answers again, queued messages stay in the queue.
                m_bAnswered = false;
                ForgetLocked();
            }
            m_bAwaiting = false;
            due = true;
        }
        CQueued_MessagePtr queued;
        // DequeueTransmit is tested last, so no message leaves the queue while it cannot be
        // written.
        if (m_bAnswered && !m_bAwaiting && DequeueTransmit(queued) && queued)
            WriteLocked(std::string(queued->bytes.begin(), queued->bytes.end()));
        if ((due || m_bScan) && !m_bAwaiting)
            PollLocked(bound);
    }
    if (lost)
        ReportCommState(false);
}

bool CSerial_XSwitch_GVG_Performer::SetCrosspoint(int target, int source, int layer)
{
    if (source < 0 || source > 255 || target < 0 || target >= kPolledTargets || layer < 0 || layer > 3)
        return false;
    const int number = source == kWildSourceIndex ? 0 : source + 1;
    // Source 255 would need number 256, which takes three hex digits.
    if (number > 255)
        return false;
    char text[40];
    std::snprintf(text, sizeof text, "\r0008D%02X%02X%02XA\r0003Q%02X", static_cast<unsigned>(layer),
                  static_cast<unsigned>(number), static_cast<unsigned>(target + 1), static_cast<unsigned>(target + 1));
    std::lock_guard hold(m_StateLock);
    // The answer to the query sent along is then reported even when the router kept its old
    // source.
    m_Cache[static_cast<size_t>(target)] = kUnknown;
    WriteLocked(text);
    return true;
}

bool CSerial_XSwitch_GVG_Performer::IsScanning() const
{
    std::lock_guard hold(m_StateLock);
    return m_bScan;
}
