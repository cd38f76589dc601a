/*
 * Keeps a matrix switch polled over a line-based text link and turns its connection lines into
 * crosspoint reports. ReceiveByte gathers a line, ProcessLineLocked refreshes the timers and
 * compares the pair with m_Cache, and the reports go out after the lock is released. OnTick runs
 * three countdowns: supervision, connection and poll. The flags m_bOnline, m_bFullStatus and
 * m_bRefresh, shared by these paths, decide whether a poll also asks for the full status.
 */
#include "drivers/routers/nti.h"

#include <cstdio>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "core/precise_clock.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_NTI, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_NTI)

namespace {

constexpr char kPoll[] = "SS 01\r";
constexpr char kFullPoll[] = "SS 01\rSX\r";

/// Up to two decimal digits at `at` (after spaces), advancing `at`; -1 without a digit.
int32_t TwoDigits(std::string_view text, size_t& at)
{
    while (at < text.size() && text[at] == ' ')
        ++at;
    int32_t value = -1;
    // A third digit is left unread for the caller to trip over: "pc101:05" yields 10 and stops at
    // '1', where ProcessLineLocked expects ':' and drops the line.
    for (int n = 0; n < 2 && at < text.size() && text[at] >= '0' && text[at] <= '9'; ++n, ++at)
        value = (value < 0 ? 0 : value * 10) + (text[at] - '0');
    return value;
}

}  // namespace

CSerial_XSwitch_NTI::CSerial_XSwitch_NTI()
{
    SetLayerCount(1);
    // The array has no initializer, so it must be filled here. No lock is needed while the object
    // is still being constructed.
    ResetCacheLocked();
}

CSerial_XSwitch_NTI::~CSerial_XSwitch_NTI() { CSerial_Admin::UnregisterInterfaces(this); }

void CSerial_XSwitch_NTI::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    std::lock_guard hold(m_StateLock);
    ResetCacheLocked();
    m_bRefresh = true;
}

void CSerial_XSwitch_NTI::SendTextLocked(const char* text)
{
    Write(text, std::char_traits<char>::length(text));
    if (IsTraceOn())
        TracePlain("%s > NTI (%u): %s", GetDisplayName().c_str(), static_cast<unsigned>(GetTimeMs64()), text);
}

void CSerial_XSwitch_NTI::ReceiveByte(uint8_t byte)
{
    if (IsRawTraceOn())
    {
        if (byte < '!')
            TracePlain("%c[%02x]", byte == ' ' ? ' ' : '.', byte);
        else
            TracePlain("%c", byte);
    }
    if (byte == 0)
        return;
    std::vector<SReport> reports;
    {
        std::lock_guard hold(m_StateLock);
        if (byte != '\r' && byte != '\n')
        {
            // With 5000 characters, 4096 are stored, the next one empties the buffer and is
            // dropped itself, and the remaining 903 are processed as the line.
            if (m_Line.size() < kBufferSize)
                m_Line.push_back(static_cast<char>(byte));
            else
                m_Line.clear();  // an overlong line is lost
            return;
        }
        // The LF of a CR LF pair ends up here and does not count as a line of its own.
        if (m_Line.empty())
            return;
        ProcessLineLocked(m_Line, reports);
        m_Line.clear();
    }
    ReportCommState(true);
    for (const SReport& r : reports)
    {
        TraceReportPlain("~CB%s: X-Switch: T:%04d, S:%04d, L:-- - NTI", GetDisplayName().c_str(), r.target, r.source);
        ReportCrosspoint(r.target, r.source, 0, 0, nullptr, false);
    }
}

void CSerial_XSwitch_NTI::ProcessLineLocked(std::string_view line, std::vector<SReport>& reports)
{
    if (IsTraceOn())
        TracePlain("%s < NTI (%u): %.*s", GetDisplayName().c_str(), static_cast<unsigned>(GetTimeMs64()),
                   static_cast<int>(line.size()), line.data());
    m_bOnline = true;
    m_SupervisionTimer = kSupervisionMs;
    m_ConnectionTimer = kConnectionMs;
    if (line.size() < 2 || !EqualsNoCase(line.substr(0, 2), "pc"))
        return;
    size_t at = 2;
    // A missing number gives -2 and "00" gives -1, so the single test for negative values below
    // rejects both before m_Cache is indexed.
    const int32_t target = TwoDigits(line, at) - 1;
    if (at >= line.size() || line[at] != ':')
        return;
    ++at;
    const int32_t source = TwoDigits(line, at) - 1;
    if (target < 0 || target >= kWireLimit || source < 0)
        return;
    int32_t& known = m_Cache[static_cast<size_t>(target)];
    if (known == source)
        return;
    known = source;
    reports.push_back({target, source});
}

void CSerial_XSwitch_NTI::OnTick(uint32_t elapsedMs)
{
    bool lost = false;
    bool restart = false;
    {
        std::lock_guard hold(m_StateLock);
        if (CountDownTimeout(m_SupervisionTimer, elapsedMs))
        {
            // Supervision re-arms itself, so continued silence is reported again every 4000 ms.
            // Clearing m_bFullStatus makes the first poll after the unit's return a full one.
            m_SupervisionTimer = kSupervisionMs;
            m_bFullStatus = false;
            m_bOnline = false;
            lost = true;
        }
        // This timer is not re-armed here but only by a received line, so one silence causes one
        // restart. The poll countdown does not advance in the tick where it expires.
        if (CountDownTimeout(m_ConnectionTimer, elapsedMs))
            restart = true;
        else if (CountDownTimeout(m_PollTimer, elapsedMs))
        {
            const bool firstOnline = m_bOnline && !m_bFullStatus;
            if (firstOnline)
                m_bFullStatus = true;
            SendTextLocked(firstOnline || m_bRefresh ? kFullPoll : kPoll);
            m_bRefresh = false;
            m_PollTimer = kPollMs;
        }
    }
    if (lost)
        ReportCommState(false);
    if (restart)
    {
        TracePlain("*** NTI connection timeout...");
        RequestRestart("protocol");
    }
}

// "CS tt,ss\r": output tt (target + 1) from input ss (source + 1), two digits each.
bool CSerial_XSwitch_NTI::SetCrosspoint(int target, int source, int layer)
{
    if (layer != 0 || target < 0 || target >= kWireLimit || source < 0 || source >= kWireLimit)
        return false;
    char text[16];
    std::snprintf(text, sizeof text, "CS %02d,%02d\r", target + 1, source + 1);
    std::lock_guard hold(m_StateLock);
    // Forgetting the entry lets the unit's confirmation through even if the source is unchanged:
    // after a switch of (9, 0), "pc10:01" is reported again.
    m_Cache[static_cast<size_t>(target)] = -1;
    SendTextLocked(text);
    return true;
}
