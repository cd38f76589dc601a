/*
 * Drives the router through short framed texts and keeps the last known source of each target in
 * m_Cache. ReceiveByte assembles and checks a frame, HandleFrameLocked compares a status answer
 * with the cache, and the targets that differ are then reported. OnTick sends the status requests
 * when m_PollTimer runs out, and SetCrosspoint shortens that timer so the result of a switch is
 * read back soon. SendLocked clears m_bAnswered and a checked frame sets it, which tells OnTick
 * whether the last command was heard.
 */
#include "drivers/routers/etl.h"

#include <cstdio>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "drivers/routers/router_helpers.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_ETL, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_ETL)

std::string CSerial_XSwitch_ETL::Frame(std::string_view text)
{
    std::string frame = "{" + std::string(text) + "}";
    int32_t sum = 0;
    // The braces count too: "{B^?}" sums to 311, 311 mod 95 is 26, and 26 + 32 is ':'. The
    // unsigned cast keeps bytes above 0x7F from counting as negative.
    for (const char c : frame)
        sum += static_cast<uint8_t>(c) - 32;
    frame.push_back(static_cast<char>(sum % 95 + 32));
    return frame;
}

CSerial_XSwitch_ETL::CSerial_XSwitch_ETL() { SetLayerCount(1); }

CSerial_XSwitch_ETL::~CSerial_XSwitch_ETL() { CSerial_Admin::UnregisterInterfaces(this); }

void CSerial_XSwitch_ETL::SendLocked(std::string_view text)
{
    const std::string frame = Frame(text);
    Write(frame.data(), frame.size());
    // ReceiveByte needs the lock held here, so an answer cannot be noted before the flag is
    // cleared.
    m_bAnswered = false;
    if (IsTraceOn())
    {
        char head[256];
        std::snprintf(head, sizeof head, "\v%s - ETL: ", GetDisplayName().c_str());
        TraceText(head + frame + "\v", 'N');
    }
}

void CSerial_XSwitch_ETL::HandleFrameLocked(std::string_view text, std::vector<SReport>& reports)
{
    m_bAnswered = true;
    m_bStatusPending = false;
    if (text.size() < 9 || text.substr(2, 6) != "STATUS")
        return;
    m_PollTimer = kAfterStatusMs;
    // Position 8 holds the separator after "STATUS"; the list starts behind it.
    size_t at = 9;
    for (int32_t target = 0; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++target)
    {
        // The cap prevents overflow: 1000000 * 10 + 9 still fits an int32_t.
        int32_t number = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
            number = std::min<int32_t>(number * 10 + (text[at] - '0'), 1000000);
        ++at;  // the separator
        // A target without a source keeps its cache entry and is not reported.
        if (number == 0)
            continue;
        const int32_t source = number - 1;
        if (static_cast<size_t>(target) < m_Cache.size() && m_Cache[static_cast<size_t>(target)] == source)
            continue;
        // The filler -1 equals no source, so a target named for the first time is reported.
        if (static_cast<size_t>(target) >= m_Cache.size())
            m_Cache.resize(static_cast<size_t>(target) + 1, -1);
        m_Cache[static_cast<size_t>(target)] = source;
        reports.push_back({target, source});
    }
}

void CSerial_XSwitch_ETL::TraceFrame(const std::string& frame)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(frame.data());
    TraceText("\v" + GetDisplayName() + " - ETL: " + router_helpers::FormatHexBytes({bytes, frame.size()}) + "\v", 'F');
}

void CSerial_XSwitch_ETL::ReceiveByte(uint8_t byte)
{
    std::vector<SReport> reports;
    {
        std::lock_guard hold(m_StateLock);
        if (byte == '{')
        {
            m_bInFrame = true;
            m_bFrameComplete = false;
            m_Frame = "{";
            m_Sum = '{' - 32;
            return;
        }
        if (!m_bInFrame)
            return;
        if (!m_bFrameComplete)
        {
            // A frame longer than the buffer is dropped whole.
            m_bInFrame = m_Frame.size() < kFrameLimit;
            m_Frame.push_back(static_cast<char>(byte));
            m_Sum += byte - 32;
            m_bFrameComplete = byte == '}';
            return;
        }
        // This byte is the check character; right or wrong, it ends the frame.
        m_bInFrame = false;
        m_bFrameComplete = false;
        if (byte != m_Sum % 95 + 32)
            return;
        if (IsTraceOn())
            TraceFrame(m_Frame);
        HandleFrameLocked(std::string_view(m_Frame).substr(1, m_Frame.size() - 2), reports);
    }
    ReportCommState(true);
    for (const SReport& r : reports)
    {
        TraceReportPlain("\v%s: X-Switch: T:%04d, S:%04d, L:-- - ETL\v", GetDisplayName().c_str(), r.target, r.source);
        ReportCrosspoint(r.target, r.source, 0, 0, nullptr, false);
    }
}

void CSerial_XSwitch_ETL::OnTick(uint32_t elapsedMs)
{
    bool lost = false;
    {
        std::lock_guard hold(m_StateLock);
        if (!CountDownTimeout(m_PollTimer, elapsedMs))
            return;
        if (!m_bAnswered)
        {
            // Every target is reported again once the router answers.
            m_Cache.clear();
            // An unanswered switch also leaves m_bAnswered false, but only a pending status
            // request counts as lost communication.
            lost = m_bStatusPending;
        }
        m_PollTimer = kPollMs;
        SendLocked("B^?");
        m_bStatusPending = true;
    }
    if (lost)
        ReportCommState(false);
}

bool CSerial_XSwitch_ETL::SetCrosspoint(int target, int source, int layer)
{
    // Index 999 would go out as 1000, which needs a fourth digit.
    if (layer != 0 || target < 0 || target >= kWireLimit || source < 0 || source >= kWireLimit)
        return false;
    char text[32];
    std::snprintf(text, sizeof text, "B^S,%03d,%03d", target + 1, source + 1);
    std::lock_guard hold(m_StateLock);
    SendLocked(text);
    m_PollTimer = kAfterSwitchMs;
    // Forgetting the source makes the next status report this target even if the router kept the
    // old one.
    if (static_cast<size_t>(target) < m_Cache.size())
        m_Cache[static_cast<size_t>(target)] = -1;
    return true;
}
