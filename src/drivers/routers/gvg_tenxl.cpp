/*
 * Drives a router whose three-byte replies do not name the output they belong to, so one message
 * at a time is outstanding and m_AwaitedOutput remembers which output it concerned. ReceiveByte
 * assembles a reply, and HandleReplyLocked assigns it to that output, moves the poll cursor on and
 * writes the next queued message. OnTick resets the poll on a start, gives up on an overdue reply
 * and queries the output under the cursor. A take is written at once, or queued while a reply is
 * awaited. The poll and wait state is guarded by m_StateLock, and reports are made outside it.
 */
#include "drivers/routers/gvg_tenxl.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/routers/router_helpers.h"
#include "engine/ticket_connect.h"
#include "engine/count_down_timeout.h"
#include "model/layer.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_GVG_TenXL_ASCII, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_GVG_TenXL_ASCII)

namespace gvg_tenxl_detail {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr size_t kMaxTracedBytes = 42;
constexpr const char* kTag = "GVG TEN-XL ASCII";

}  // namespace gvg_tenxl_detail

namespace tenxl = gvg_tenxl_detail;

std::optional<std::array<uint8_t, TenXlReplyReader::kReplyLength>> TenXlReplyReader::Push(uint8_t byte, uint64_t nowMs)
{
    // A pause longer than kGapMs drops a partial reply, so a lost byte misaligns the replies only
    // until the next such pause. The time is renewed with each byte, so the gap between
    // neighbouring bytes counts, not the age of the reply.
    if (m_LastMs && nowMs - *m_LastMs > kGapMs)
        m_Count = 0;
    m_LastMs = nowMs;
    m_Bytes[m_Count++] = byte;
    if (m_Count < kReplyLength)
        return std::nullopt;
    m_Count = 0;
    return m_Bytes;
}

CSerial_XSwitch_GVG_TenXL_ASCII::CSerial_XSwitch_GVG_TenXL_ASCII()
{
    SetLayerCount(1);
    for (auto& table : m_Reported)
        table.fill(kUnknown);
    for (auto& table : m_Requested)
        table.fill(0);
}

CSerial_XSwitch_GVG_TenXL_ASCII::~CSerial_XSwitch_GVG_TenXL_ASCII() { CSerial_Admin::UnregisterInterfaces(this); }

std::optional<int> CSerial_XSwitch_GVG_TenXL_ASCII::HexValue(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return std::nullopt;
}

// STX, T1, T2, ENQ: the output as two upper-case hex digits, high digit first.
std::vector<uint8_t> CSerial_XSwitch_GVG_TenXL_ASCII::EncodeQuery(int output)
{
    // Output 31 is 0x1F, so its digits are 1 and F. Bits above the low eight are dropped.
    return {static_cast<uint8_t>(EWire::STX), static_cast<uint8_t>(tenxl::kHexDigits[(output >> 4) & 0xF]),
            static_cast<uint8_t>(tenxl::kHexDigits[output & 0xF]), static_cast<uint8_t>(EWire::ENQ)};
}

// STX, T1, T2, S, S: the output's two digits, then the source digit twice.
std::vector<uint8_t> CSerial_XSwitch_GVG_TenXL_ASCII::EncodeTake(int output, int source)
{
    const auto digit = static_cast<uint8_t>(tenxl::kHexDigits[source & 0xF]);
    return {static_cast<uint8_t>(EWire::STX), static_cast<uint8_t>(tenxl::kHexDigits[(output >> 4) & 0xF]),
            static_cast<uint8_t>(tenxl::kHexDigits[output & 0xF]), digit, digit};
}

void CSerial_XSwitch_GVG_TenXL_ASCII::TraceMessage(const char* direction, const uint8_t* bytes, size_t count)
{
    if (!IsTraceOn())
        return;
    char head[160];
    std::snprintf(head, sizeof head, "%s %s %s - %s: ", FormatCurrentTimeOfDay().c_str(), direction,
                  GetDisplayName().c_str(), tenxl::kTag);
    std::string text = head + router_helpers::FormatHexBytes({bytes, std::min(count, tenxl::kMaxTracedBytes)});
    if (count > tenxl::kMaxTracedBytes)
        text += ",...";
    TraceText(text, direction[0] == '>' ? 'N' : 'F');
}

void CSerial_XSwitch_GVG_TenXL_ASCII::WriteLocked(const std::vector<uint8_t>& message)
{
    m_bAwaiting = true;
    // The output is read back from the message: the digits 1 and F give 1 * 16 + 15 = 31. Bytes 1
    // and 2 must be hex digits, because the results of HexValue are used untested.
    m_AwaitedOutput = *HexValue(message[1]) * 16 + *HexValue(message[2]);
    Write(message.data(), message.size());
    TraceMessage(">>>", message.data(), message.size());
}

// With two messages unanswered, m_AwaitedOutput could name the wrong output for a reply.
// HandleReplyLocked writes one queued message for each reply; OnTick writes none.
void CSerial_XSwitch_GVG_TenXL_ASCII::SendLocked(std::vector<uint8_t> message)
{
    if (!m_bAwaiting)
    {
        WriteLocked(message);
        return;
    }
    auto queued = std::make_shared<CQueued_Message>();
    queued->bytes = std::move(message);
    QueueTransmit(std::move(queued));
}

void CSerial_XSwitch_GVG_TenXL_ASCII::ForgetReportedLocked()
{
    for (auto& table : m_Reported)
        table.fill(kUnknown);
}

void CSerial_XSwitch_GVG_TenXL_ASCII::AdvanceCursorLocked(CmLayer* layer)
{
    if (!layer)
        return;
    // Every output the layer has, 255 included.
    const int count = std::min(layer->GetTargetCount(), kOutputCount);
    if (count <= 0)
        return;
    // With outputs 0, 2 and 5 bound out of 6, the cursor goes from 2 past 3 and 4 to 5, and from
    // there to 0. The current output is tried last, so a single bound output is found again, and
    // with none bound the cursor stays.
    int candidate = m_PollCursor;
    for (int step = 0; step < count; ++step)
    {
        candidate = (candidate + 1) % count;
        if (layer->GetTarget(candidate))
        {
            m_PollCursor = candidate;
            break;
        }
    }
    if (m_PollCursor == 0)
        m_bPollPass = false;
}

bool CSerial_XSwitch_GVG_TenXL_ASCII::SetCrosspoint(int target, int source, int layer)
{
    if (source < 0 || source >= kSourceCount || target < 0 || target >= kOutputCount || layer < 0 || layer > 1)
        return false;
    std::lock_guard hold(m_StateLock);
    m_Requested[static_cast<size_t>(layer)][static_cast<size_t>(target)] = static_cast<uint16_t>(source);
    // On layer 0 this makes the next reply for the output count as a change, even if the source is
    // the same as before.
    m_Reported[static_cast<size_t>(layer)][static_cast<size_t>(target)] = kUnknown;
    SendLocked(EncodeTake(target, m_Requested[0][static_cast<size_t>(target)]));
    return true;
}

std::optional<CSerial_XSwitch_GVG_TenXL_ASCII::SReport> CSerial_XSwitch_GVG_TenXL_ASCII::HandleReplyLocked(
    const std::array<uint8_t, 3>& reply, CmLayer* layer)
{
    m_bAwaiting = false;
    m_ReplyTimer = kReplyTimeoutMs;
    TraceMessage("<<<", reply.data(), reply.size());
    const int output = m_AwaitedOutput;
    // Cleared so that a reply arriving when none is awaited finds -1 and changes no output.
    m_AwaitedOutput = -1;
    const std::optional<int> source = HexValue(reply[0]);
    std::optional<SReport> report;
    if (!source)
        TracePlain("%s: X-Switch: reply %02x,%02x,%02x does not start with a hex digit, refused - %s",
                   GetDisplayName().c_str(), reply[0], reply[1], reply[2], tenxl::kTag);
    if (output >= 0 && output < kOutputCount && source &&
        m_Reported[0][static_cast<size_t>(output)] != *source)
    {
        m_Reported[0][static_cast<size_t>(output)] = static_cast<uint16_t>(*source);
        report = SReport{output, *source};
    }
    // The reply to a take on another output leaves the cursor alone, so the output that is due
    // still gets its poll.
    if (output >= 0 && output == m_PollCursor)
        AdvanceCursorLocked(layer);
    CQueued_MessagePtr next;
    // WriteLocked reads bytes 1 and 2, so a shorter message is dropped here.
    if (DequeueTransmit(next) && next && next->bytes.size() >= 3)
        WriteLocked(next->bytes);
    return report;
}

void CSerial_XSwitch_GVG_TenXL_ASCII::ReceiveByte(uint8_t byte)
{
    if (IsRawTraceOn())
        TracePlain("%02x,", byte);
    const auto reply = m_Reader.Push(byte, GetTimeMs64());
    if (!reply)
        return;
    if (HexValue((*reply)[0]))
        ReportCommState(true);
    CmLayer* layer = GetLayer(0);
    std::optional<SReport> report;
    {
        std::lock_guard hold(m_StateLock);
        report = HandleReplyLocked(*reply, layer);
    }
    if (!report)
        return;
    TraceReportPlain("%s: X-Switch: T:%04d, S:%04d, L:00 - %s", GetDisplayName().c_str(), report->output, report->source,
                     tenxl::kTag);
    // Called with the lock released, so that a SetCrosspoint made in response can take it.
    ReportCrosspoint(report->output, report->source, 0, 0, nullptr, false);
}

void CSerial_XSwitch_GVG_TenXL_ASCII::OnTick(uint32_t elapsedMs)
{
    const bool running = CSerial_Admin::IsItemRunning(this);
    const bool started = running && !m_bRunning;
    m_bRunning = running;
    if (started)
        LoadSettings();
    CmLayer* layer = GetLayer(0);
    bool lost = false;
    {
        std::lock_guard hold(m_StateLock);
        if (started)
        {
            m_PollCursor = 0;
            m_bPollPass = true;
            ForgetReportedLocked();
        }
        bool pollDue = false;
        if (CountDownTimeout(m_ReplyTimer, elapsedMs))
        {
            m_ReplyTimer = kReplyTimeoutMs;
            if (m_bAwaiting)
            {
                m_bAwaiting = false;
                m_AwaitedOutput = -1;
                // Skips the silent output, so that it cannot hold up the others. The pass flag is
                // set afterwards because the advance clears it on reaching output 0.
                AdvanceCursorLocked(layer);
                m_bPollPass = true;
                ForgetReportedLocked();
                lost = true;
            }
            pollDue = true;
        }
        // During a pass the next query goes out on the first tick after a reply. Otherwise it
        // waits for the timer, which each reply restarts.
        if (GetConfiguration() && m_bPollPass)
            pollDue = true;
        if (pollDue && !m_bAwaiting && layer)
            WriteLocked(EncodeQuery(m_PollCursor));
    }
    if (lost)
        ReportCommState(false);
}

void CSerial_XSwitch_GVG_TenXL_ASCII::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    CmLayer* layer = GetLayer(0);
    std::lock_guard hold(m_StateLock);
    m_PollCursor = 0;
    m_bPollPass = true;
    // Starting from 0, this finds the first bound output above 0 and settles on 0 only if there is
    // no other. In that case it clears the pass flag, which is why the flag is set again below.
    AdvanceCursorLocked(layer);
    m_bPollPass = true;
    ForgetReportedLocked();
}

// Gives a snapshot: the cursor may move as soon as the lock is released.
int CSerial_XSwitch_GVG_TenXL_ASCII::GetPollCursor() const
{
    std::lock_guard hold(m_StateLock);
    return m_PollCursor;
}

bool CSerial_XSwitch_GVG_TenXL_ASCII::IsAwaiting() const
{
    std::lock_guard hold(m_StateLock);
    return m_bAwaiting;
}

bool CSerial_XSwitch_GVG_TenXL_ASCII::IsPollPassRunning() const
{
    std::lock_guard hold(m_StateLock);
    return m_bPollPass;
}
