/*
 * Turns bytes from the router into crosspoint reports, and crosspoint requests into binary frames.
 * Received bytes pass through ReceiveByte into the frame reader; a completed frame goes to
 * HandleFrame and, for a crosspoint, on to HandleCrosspoint, which drops sources equal to the
 * cached ones. Outgoing commands go through Send, which encodes, writes and traces them, while
 * OnTick writes the bare probe byte itself. A take leaves the cache alone, so its result shows
 * only once the device reports it.
 */
#include "drivers/routers/norv_nova17.h"

#include <cstdio>
#include <string>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "engine/ticket_connect.h"
#include "drivers/routers/router_helpers.h"
#include "engine/count_down_timeout.h"
#include "model/layer.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Norv_Nova17p1, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_Norv_Nova17p1)

namespace norv_nova17_detail {

uint32_t ReadBig32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
// The result is 0..65535 and never negative, so callers need to test only the upper bound.
int32_t ReadBig16(const uint8_t* p) { return (int32_t{p[0]} << 8) | p[1]; }

}  // namespace norv_nova17_detail

namespace nova17 = norv_nova17_detail;

// Collects one frame: its second byte n fixes the whole length as n + 8, so n = 2 completes at the
// tenth byte and the longest frame is 263 bytes. A "*" or "$" inside a frame is plain data,
// because both are looked for only while m_Count is 0.
Nova17FrameReader::EEvent Nova17FrameReader::Push(uint8_t byte)
{
    if (m_Count == 0)
    {
        if (byte == CSerial_XSwitch_Norv_Nova17p1::kProbe)
            return EEvent::Probe;
        if (byte == CSerial_XSwitch_Norv_Nova17p1::kFrameStart)
        {
            m_Buffer[0] = byte;
            m_Count = 1;
            m_Expected = 0;
        }
        return EEvent::None;
    }
    if (m_Count >= kBufferSize)
    {
        m_Count = 0;
        return EEvent::None;
    }
    m_Buffer[m_Count++] = byte;
    if (m_Count == 2)
        m_Expected = size_t{byte} + kHeaderLength;
    if (m_Expected == 0 || m_Count < m_Expected)
        return EEvent::None;
    // Only the count is reset. m_Expected and the buffer must survive, because Frame(), Command()
    // and Data() read the completed frame from them until the next "$" arrives.
    m_Count = 0;
    return EEvent::Frame;
}

uint32_t Nova17FrameReader::Command() const { return nova17::ReadBig32(&m_Buffer[4]) & 0xFFFFFF00u; }

CSerial_XSwitch_Norv_Nova17p1::CSerial_XSwitch_Norv_Nova17p1()
{
    SetLayerCount(1);
    // No received source can be -1, so the first report for each target passes the comparison in
    // HandleCrosspoint.
    m_Known.fill(-1);
}

CSerial_XSwitch_Norv_Nova17p1::~CSerial_XSwitch_Norv_Nova17p1() { CSerial_Admin::UnregisterInterfaces(this); }

// "$", n, 00, 00, the command code big-endian (4 bytes), then the n data bytes.
std::vector<uint8_t> CSerial_XSwitch_Norv_Nova17p1::Encode(ECommand command, std::span<const uint8_t> data)
{
    const auto code = static_cast<uint32_t>(command);
    // The length field is a single byte, so data may hold at most 255 bytes; the commands sent
    // here carry 2 or 8.
    std::vector<uint8_t> frame{kFrameStart,
                               static_cast<uint8_t>(data.size()),
                               0,
                               0,
                               static_cast<uint8_t>(code >> 24),
                               static_cast<uint8_t>(code >> 16),
                               static_cast<uint8_t>(code >> 8),
                               static_cast<uint8_t>(code)};
    frame.insert(frame.end(), data.begin(), data.end());
    return frame;
}

void CSerial_XSwitch_Norv_Nova17p1::TraceFrame(const char* direction, size_t length, uint32_t command,
                                              std::span<const uint8_t> data)
{
    if (!IsTraceOn())
        return;
    char head[192];
    std::snprintf(head, sizeof head, "%s %s %s Nova17-p1: %02d - %08x - ", FormatCurrentTimeOfDay().c_str(),
                  GetDisplayName().c_str(), direction, static_cast<int>(length), command);
    TraceText(head + router_helpers::FormatHexBytes(data), direction[0] == '>' ? 'N' : 'F');
}

void CSerial_XSwitch_Norv_Nova17p1::Send(ECommand command, std::span<const uint8_t> data)
{
    const std::vector<uint8_t> frame = Encode(command, data);
    Write(frame.data(), frame.size());
    TraceFrame(">", data.size(), static_cast<uint32_t>(command), data);
}

void CSerial_XSwitch_Norv_Nova17p1::SendLogIn()
{
    const uint8_t data[] = {0, 0};
    Send(ECommand::LogIn, data);
}

bool CSerial_XSwitch_Norv_Nova17p1::SetCrosspoint(int target, int source, int /*layer*/)
{
    if (target < 0 || target >= kNumberLimit || source < 0 || source >= kNumberLimit)
        return false;
    // Numbers go out high byte first: target 300 is 0x012C and is sent as 01 2C.
    const uint8_t data[] = {static_cast<uint8_t>(target >> 8), static_cast<uint8_t>(target),
                            static_cast<uint8_t>(source >> 8), static_cast<uint8_t>(source), 0, 0, 0, 0};
    Send(ECommand::SetCrosspoint, data);
    return true;
}

void CSerial_XSwitch_Norv_Nova17p1::ReceiveByte(uint8_t byte)
{
    if (IsRawTraceOn())
        TracePlain("%02x", byte);
    switch (m_Reader.Push(byte))
    {
    case Nova17FrameReader::EEvent::Probe:
        ReportCommState(true);
        if (!m_bLoggedIn)
            SendLogIn();
        break;
    case Nova17FrameReader::EEvent::Frame:
        HandleFrame();
        break;
    case Nova17FrameReader::EEvent::None:
        break;
    }
}

void CSerial_XSwitch_Norv_Nova17p1::HandleFrame()
{
    ReportCommState(true);
    const std::span<const uint8_t> data = m_Reader.Data();
    TraceFrame("<", data.size(), m_Reader.Command(), data);
    // The reader has already cleared the lowest code byte, so a received C0C30005 still selects
    // Crosspoint.
    switch (static_cast<ECommand>(m_Reader.Command()))
    {
    case ECommand::LogInAccepted:
        m_bLoggedIn = true;
        break;
    case ECommand::Crosspoint:
        HandleCrosspoint(data);
        break;
    default:
        break;
    }
}

void CSerial_XSwitch_Norv_Nova17p1::HandleCrosspoint(std::span<const uint8_t> data)
{
    if (data.size() < 4)
        return;
    const int32_t target = nova17::ReadBig16(&data[0]);
    const int32_t source = nova17::ReadBig16(&data[2]);
    // The range test has to come first, since target is also the index into m_Known.
    if (target >= kNumberLimit || m_Known[static_cast<size_t>(target)] == source)
        return;
    // Stored before the source is judged, so a source above 1023 is traced once and then stays
    // quiet, without a report, until it changes.
    m_Known[static_cast<size_t>(target)] = source;
    TraceReportPlain("%s: X-Switch: T:%04d, S:%04d, L:-- - Nova17-p1", GetDisplayName().c_str(), target, source);
    if (source > kParkSource)
        return;
    const int flags = m_bLoggedIn ? 0 : 2;
    if (source < kParkSource)
    {
        ReportCrosspoint(target, source, 0, flags, nullptr, false);
        return;
    }
    // The park signal: its index in the bound layer, else 1023 itself.
    int32_t park = kParkSource;
    if (CmLayer* layer = GetLayer(0))
        if (CmSignal* signal = layer->GetParkSignal())
            if (const int index = layer->GetSourceIndex(signal); index >= 0)
                park = index;
    ReportCrosspoint(target, park, 0, flags, nullptr, true);
}

void CSerial_XSwitch_Norv_Nova17p1::OnTick(uint32_t elapsedMs)
{
    if (!CountDownTimeout(m_ProbeTimer, elapsedMs))
        return;
    // The timer starts at 1000 ms and is reloaded with 10000 ms, which makes only the first probe
    // early.
    m_ProbeTimer = kProbeIntervalMs;
    Write(&kProbe, 1);
}

void CSerial_XSwitch_Norv_Nova17p1::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    // Emptying the cache lets the next report for each target through, even if its source has not
    // changed since before the attach.
    m_Known.fill(-1);
    SendLogIn();
}
