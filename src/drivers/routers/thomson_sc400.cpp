/*
 * Paces what goes out by what comes in. Received bytes become lines, and a line starting with Z
 * sets m_bAnswer, a permit that the next write uses up. A request spends the permit at once or
 * waits in the transmit queue, which OnTick drains one line per tick, ahead of the full status
 * request and the sweep. m_SendLock guards the permit, the spacing and the writes across threads.
 */
#include "drivers/routers/thomson_sc400.h"

#include <cstdio>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"
#include "platform/text_encoding.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Thomson_SC400, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_Thomson_SC400)

namespace {

constexpr uint8_t kScQueuedLine = 1;
constexpr char kScKeepAlive[] = "ZA";
constexpr char kScStatusAll[] = "ZW999";

}  // namespace

CSerial_XSwitch_Thomson_SC400::CSerial_XSwitch_Thomson_SC400() { SetLayerCount(kLayerCount); }

CSerial_XSwitch_Thomson_SC400::~CSerial_XSwitch_Thomson_SC400() { CSerial_Admin::UnregisterInterfaces(this); }

void CSerial_XSwitch_Thomson_SC400::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    m_bRefreshRequested = false;
}

// ---- sending ------------------------------------------------------------------------------------

void CSerial_XSwitch_Thomson_SC400::WriteLocked(const std::string& line)
{
    // The caller holds m_SendLock. A direct write restarts the spacing as a queued one does, but
    // only OnTick waits for it.
    const std::string bytes = platform::Utf8ToCp1252(line) + "\r";
    Write(bytes.data(), bytes.size());
    m_Spacing = kSpacingMs;
    if (IsTraceOn())
        TraceText("\v" + FormatCurrentTimeOfDay() + " >>> " + GetDisplayName() + " - Jupiter: " + line, 'N');
}

void CSerial_XSwitch_Thomson_SC400::SendLine(const std::string& line)
{
    // m_SendLock is not recursive, so the caller must not hold it; OnTick closes its locked scopes
    // before calling here or WriteNextQueued.
    std::lock_guard hold(m_SendLock);
    if (m_bAnswer)
    {
        m_bAnswer = false;
        WriteLocked(line);
        return;
    }
    auto message = std::make_shared<CQueued_Message>();
    message->bytes.assign(line.begin(), line.end());
    message->bytes.push_back(0);
    message->flags = kScQueuedLine;
    QueueTransmit(std::move(message));
}

bool CSerial_XSwitch_Thomson_SC400::WriteNextQueued()
{
    std::lock_guard hold(m_SendLock);
    CQueued_MessagePtr message;
    if (!DequeueTransmit(message) || !message || message->bytes.empty())
        return false;
    m_bAnswer = false;
    WriteLocked(std::string(message->bytes.begin(), message->bytes.end() - 1));
    return true;
}

bool CSerial_XSwitch_Thomson_SC400::SetCrosspoint(int target, int source, int layer)
{
    if (target < 0 || target > kMaxNumber || source < 0 || source > kMaxNumber || layer < 0 || layer >= kLayerCount)
        return false;  // what three digits cannot carry
    char line[32];
    // Layers count from 0, levels on the wire from 1: target 5, source 6, layer 2 gives ZS0050063.
    std::snprintf(line, sizeof line, "ZS%03d%03d%d", target, source, layer + 1);
    SendLine(line);
    return true;
}

// ---- receiving ----------------------------------------------------------------------------------

void CSerial_XSwitch_Thomson_SC400::ReceiveByte(uint8_t byte)
{
    // Otherwise the LF of a CR LF pair would open the next line, which would then fail the check
    // for a leading Z.
    if (byte == '\n')
        return;
    if (m_Assembler.Push(byte) == line_frame::LineAssembler::Result::Line && !m_Assembler.Line().empty())
        HandleLine(m_Assembler.Line());
}

void CSerial_XSwitch_Thomson_SC400::HandleLine(std::string_view line)
{
    if (IsTraceOn())
        TraceText("\v" + FormatCurrentTimeOfDay() + " <<< " + GetDisplayName() + " - Jupiter: " + std::string(line), 'F');
    ReportCommState(true);
    if (line.empty() || line[0] != 'Z')
        return;
    {
        std::lock_guard hold(m_SendLock);
        m_bAnswer = true;
    }
    if (line.substr(0, 2) == "ZA")
        m_KeepAlive = kKeepAliveAnsweredMs;
    else if (line.substr(0, 2) == "ZZ")
        m_bRefreshRequested = false;
    else if (line.substr(0, 2) == "ZR")
    {
        // "ZR" ddd sss, then one digit per level
        int destination = 0, source = 0;
        const std::string text(line.substr(2, 6));
        if (std::sscanf(text.c_str(), "%3d%3d", &destination, &source) != 2 || destination < 0 || source < 0)
            return;
        // In "ZR0120341 23" the levels start at index 8: 1, 2 and 3 give layers 0, 1 and 2, and
        // the space falls out of range. The min keeps substr from throwing on a shorter line.
        for (const char digit : line.substr(std::min<std::size_t>(line.size(), 8)))
        {
            const int layer = digit - '1';
            if (layer < 0 || layer >= kLayerCount)
                continue;
            TraceReport("\v~CB%s <<< %s - X-Switch: T:%04d, S:%04d, M:%02d - Jupiter\v",
                        FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), destination, source, layer);
            ReportCrosspoint(destination, source, layer, 0, nullptr, false);
        }
        // Only the destination being asked moves the sweep on; a zero countdown stops its timeout
        // and lets a later tick ask the next number.
        if (m_bSweepRunning && destination == m_SweepNumber)
        {
            m_SweepCountdown = 0;
            ++m_SweepNumber;
        }
    }
}

// ---- tick ---------------------------------------------------------------------------------------

void CSerial_XSwitch_Thomson_SC400::OnTick(uint32_t elapsedMs)
{
    if (CountDownTimeout(m_KeepAlive, elapsedMs))
    {
        bool answered;
        {
            std::lock_guard hold(m_SendLock);
            answered = m_bAnswer;
            // Set even when no answer came, so that the keep-alive below can be written at once
            // instead of queued; that write clears it again.
            m_bAnswer = true;
        }
        if (!answered)
        {
            // With this cleared, a later free tick repeats the full status request and restarts
            // the sweep at 0.
            m_bRefreshRequested = false;
            m_bSweepRunning = false;
            ReportCommState(false);
            ClearTransmitQueue();
        }
        SendLine(kScKeepAlive);
        m_KeepAlive = kKeepAliveMs;
        return;
    }
    // An unanswered status request ends the sweep and frees the line.
    if (m_bSweepRunning && CountDownTimeout(m_SweepCountdown, elapsedMs))
    {
        m_bSweepRunning = false;
        std::lock_guard hold(m_SendLock);
        m_bAnswer = true;
    }
    {
        std::lock_guard hold(m_SendLock);
        CountDownTimeout(m_Spacing, elapsedMs);
        if (!m_bAnswer || m_Spacing != 0)
            return;
    }
    if (WriteNextQueued())
        return;
    // The exchange lets the request out once, until OnDocumentAttached, a ZZ line or a lost link
    // clears the flag.
    if (!m_bRefreshRequested.exchange(true))
    {
        SendLine(kScStatusAll);
        m_bSweepRunning = true;
        m_SweepCountdown = 0;
        m_SweepNumber = 0;
        return;
    }
    // Once destination 999 has answered, the number is 1000 and no further request goes out.
    if (m_bSweepRunning && m_SweepCountdown == 0 && m_SweepNumber <= kMaxNumber)
    {
        m_SweepCountdown = kSweepStepMs;
        char line[16];
        std::snprintf(line, sizeof line, "ZR%03d", m_SweepNumber);
        SendLine(line);
    }
}
