/*
 * Drives a StageTec Nexus router over an escaped byte stream. Bytes fed to ReceiveByte build up
 * frames, which are acknowledged and handed to ProcessFrame; crosspoint and disconnect entries go
 * on to Learn, which passes on just the changes. Takes run the other way, from SetCrosspoint
 * through TakeMessage and SendFrame, and carry the matrix number from the router's announcement,
 * or 0 before one has come. OnTick times the keep-alives and the silence limit, and m_Lock guards
 * the state that both directions share.
 */
#include "drivers/routers/stagetec_matrix4.h"

#include <cstdio>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/routers/router_helpers.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_StageTec_Matrix4, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_StageTec_Matrix4)

namespace {

constexpr size_t kHeader = 4;

uint16_t Kind(std::span<const uint8_t> message) { return static_cast<uint16_t>(message[0] << 8 | message[1]); }

}  // namespace

CSerial_XSwitch_StageTec_Matrix4::CSerial_XSwitch_StageTec_Matrix4()
{
    SetLayerCount(1);
    m_Sources.fill(-1);
}

CSerial_XSwitch_StageTec_Matrix4::~CSerial_XSwitch_StageTec_Matrix4() { CSerial_Admin::UnregisterInterfaces(this); }

uint8_t CSerial_XSwitch_StageTec_Matrix4::GetMatrixNumber() const
{
    std::lock_guard hold(m_Lock);
    return m_Matrix;
}

bool CSerial_XSwitch_StageTec_Matrix4::CheckRunning()
{
    std::lock_guard hold(m_Lock);
    const bool running = CSerial_Admin::IsItemRunning(this);
    // The exchange stores the new state and yields the old one, so the block runs just on the
    // change from stopped to running; a further tick while running leaves the cache alone.
    if (running != std::exchange(m_bRunning, running) && running)
    {
        m_Sources.fill(-1);
        LoadSettings();
    }
    return m_bRunning;
}

void CSerial_XSwitch_StageTec_Matrix4::TraceBytes(const char* direction, std::span<const uint8_t> bytes)
{
    if (IsRawTraceOn())
        TracePlain("%s %s Nexus (%d): %s", GetDisplayName().c_str(), direction, static_cast<int>(GetMonotonicMilliseconds()),
                   router_helpers::FormatHexBytes(bytes).c_str());
}

void CSerial_XSwitch_StageTec_Matrix4::SendFrame(std::span<const uint8_t> message)
{
    const std::vector<uint8_t> frame = fe_escaped_frame::Encode(message, fe_escaped_frame::ECheck::Sum);
    Write(frame.data(), frame.size());
    TraceBytes(">", frame);
}

// Crosspoint: 00 0A, matrix, 00, (t >> 8) << 4 | (s >> 8), s & FF, t & FF.
// Disconnect: 00 0B, matrix, 00, t >> 8, t & FF.
std::vector<uint8_t> CSerial_XSwitch_StageTec_Matrix4::TakeMessage(uint8_t matrix, int target, int source)
{
    if (source < 0 || source >= kFirstDisconnectSource)
        return {0x00, static_cast<uint8_t>(EKind::Disconnects), matrix, 0x00, static_cast<uint8_t>((target >> 8) & 0x0F),
                static_cast<uint8_t>(target)};
    return {0x00,
            static_cast<uint8_t>(EKind::Crosspoints),
            matrix,
            0x00,
            static_cast<uint8_t>(((target >> 8) & 0x0F) << 4 | ((source >> 8) & 0x0F)),
            static_cast<uint8_t>(source),
            static_cast<uint8_t>(target)};
}

bool CSerial_XSwitch_StageTec_Matrix4::SetCrosspoint(int target, int source, int /*layer*/)
{
    std::lock_guard hold(m_Lock);
    if (target < 0 || target >= kNumbers)
        return false;
    // Forgetting the cached source makes the router's confirmation count as a change in Learn, so
    // it is reported even when the take repeats the present source.
    m_Sources[static_cast<size_t>(target)] = -1;
    SendFrame(TakeMessage(m_Matrix, target, source));
    return true;
}

void CSerial_XSwitch_StageTec_Matrix4::ReceiveByte(uint8_t byte)
{
    std::lock_guard hold(m_Lock);
    using EEvent = fe_escaped_frame::Decoder::EEvent;
    switch (m_Decoder.Push(byte))
    {
    case EEvent::Frame:
        // The acknowledgement goes out before ProcessFrame runs, so it precedes the crosspoint
        // request that an announcement triggers.
        Write(fe_escaped_frame::kAck, sizeof fe_escaped_frame::kAck);
        TraceBytes("<", m_Decoder.Message());
        ProcessFrame(m_Decoder.Message());
        break;
    case EEvent::BadCheck:
        Write(fe_escaped_frame::kNak, sizeof fe_escaped_frame::kNak);
        break;
    default:
        break;
    }
}

void CSerial_XSwitch_StageTec_Matrix4::Learn(int target, int source)
{
    // The cache takes the new source in the same step as the comparison. Its reset value -1 equals
    // neither a source of 0 to 4095 nor kDisconnected, so the first entry for a target after a
    // reset gets through.
    if (std::exchange(m_Sources[static_cast<size_t>(target)], source) == source)
        return;
    if (source == kDisconnected)
        TraceReportPlain("%s: X-Switch: T:%04d, S:4097, L:-- - Nexus", GetDisplayName().c_str(), target);
    else
        TraceReportPlain("%s: X-Switch: T:%04d, S:%04d, L:-- - Nexus", GetDisplayName().c_str(), target, source);
    // Source 0 is cached and traced but not passed on as a crosspoint.
    if (source != 0)
        ReportCrosspoint(target, source, 0, 0, nullptr, false);
}

void CSerial_XSwitch_StageTec_Matrix4::ProcessFrame(std::span<const uint8_t> message)
{
    ReportCommState(true);
    m_Silence = kSilenceMs;
    if (message.empty())
    {
        m_KeepAlive = kFirstKeepAliveMs;
        return;
    }
    // Kind reads bytes 0 and 1 and the announcement reads byte 3, so shorter messages stop here,
    // after they have already counted as a sign of life.
    if (message.size() < kHeader)
        return;
    const std::span<const uint8_t> entries = message.subspan(kHeader);
    switch (static_cast<EKind>(Kind(message)))
    {
    case EKind::Announcement:
    {
        m_Matrix = message[3];
        const uint8_t ask[] = {0x00, static_cast<uint8_t>(EKind::AskCrosspoints), m_Matrix, 0x00};
        SendFrame(ask);
        break;
    }
    case EKind::Crosspoints:
        // Entry 14 56 23 gives target 0x123 and source 0x456. Both are 12-bit values, which keeps
        // Learn's unchecked index inside m_Sources; an incomplete entry at the end is ignored.
        for (size_t at = 0; at + 3 <= entries.size(); at += 3)
            Learn((entries[at] >> 4) << 8 | entries[at + 2], (entries[at] & 0x0F) << 8 | entries[at + 1]);
        break;
    case EKind::Disconnects:
        // The mask limits the target to 4095, the last index of m_Sources.
        for (size_t at = 0; at + 2 <= entries.size(); at += 2)
            Learn((entries[at] & 0x0F) << 8 | entries[at + 1], kDisconnected);
        break;
    default:
        break;
    }
}

void CSerial_XSwitch_StageTec_Matrix4::OnTick(uint32_t elapsedMs)
{
    std::lock_guard hold(m_Lock);
    CheckRunning();
    if (CountDownTimeout(m_KeepAlive, elapsedMs))
    {
        m_KeepAlive = kKeepAliveMs;
        SendFrame({});
    }
    // Silence is counted only while the item is online, so a lost link is not reported again on
    // later ticks; the next frame reloads the full time.
    if (IsItemOnline() && CountDownTimeout(m_Silence, elapsedMs))
    {
        TracePlain("~CA%s: Nexus: no frame for %d s", GetDisplayName().c_str(), static_cast<int>(kSilenceMs / 1000));
        ReportCommState(false);
    }
}
