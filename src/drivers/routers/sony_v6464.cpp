/*
 * Drives a routing switcher over a serial line, one message in flight at a time. Takes and status
 * requests pass through Send, or from OnTick, into WriteNow, which records the message in
 * m_InFlight. ReceiveByte reads that record to learn what an ACK confirmed, then lets Answered
 * start the next message. ACKs and status frames both end in Learn, which updates m_Sources and
 * reports changes. The private methods count on m_Lock being held by the public method that called
 * them. Destinations and sources are 0-based in the table and 1-based on the wire.
 */
#include "drivers/routers/sony_v6464.h"

#include <algorithm>
#include <cstdio>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/routers/router_helpers.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Sony_V6464, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_Sony_V6464)

namespace {

constexpr size_t kHeaderLength = std::size(CSerial_XSwitch_Sony_V6464::kHeader);
constexpr int kFirstStatusCount = 32;
// Highest number that fits the one-byte take: four bits hold 1 to 15, and 16 travels as 0.
constexpr int kSmallLimit = 16;

}  // namespace

CSerial_XSwitch_Sony_V6464::CSerial_XSwitch_Sony_V6464()
{
    SetLayerCount(1);
    // The array starts zeroed, which would read as source 0 on every destination, so it has to be
    // filled with kNone.
    ForgetAll();
}

CSerial_XSwitch_Sony_V6464::~CSerial_XSwitch_Sony_V6464() { CSerial_Admin::UnregisterInterfaces(this); }

// STX, L, 31 01 01, the data, CK (length-summed, length_sum_frame.h).
std::vector<uint8_t> CSerial_XSwitch_Sony_V6464::Encode(std::span<const uint8_t> data)
{
    std::vector<uint8_t> body(std::begin(kHeader), std::end(kHeader));
    body.insert(body.end(), data.begin(), data.end());
    return length_sum_frame::Encode(body, length_sum_frame::ESum::LengthAndData);
}

bool CSerial_XSwitch_Sony_V6464::IsInFlight() const
{
    std::lock_guard hold(m_Lock);
    return !m_InFlight.empty();
}

uint8_t CSerial_XSwitch_Sony_V6464::GetKnownSource(int destination) const
{
    std::lock_guard hold(m_Lock);
    // A destination out of range gives the same kNone as one whose source is not known.
    return destination >= 0 && destination < kTableSize ? m_Sources[static_cast<size_t>(destination)] : kNone;
}

void CSerial_XSwitch_Sony_V6464::TraceBytes(const char* direction, std::span<const uint8_t> bytes, char colour)
{
    if (!IsTraceOn())
        return;
    char head[160];
    std::snprintf(head, sizeof head, "%s %s Sony (%d): ", GetDisplayName().c_str(), direction,
                  static_cast<int>(GetMonotonicMilliseconds()));
    TraceText(head + router_helpers::FormatHexBytes(bytes), colour);
}

// ---- sending -------------------------------------------------------------------------------------

void CSerial_XSwitch_Sony_V6464::WriteNow(std::vector<uint8_t> data)
{
    // The frame is built before data is moved into m_InFlight. Restarting both timers here gives
    // each message its full reply time and holds the next idle poll back.
    const std::vector<uint8_t> frame = Encode(data);
    m_InFlight = std::move(data);
    m_ReplyTimer = kReplyMs;
    m_PollTimer = kPollMs;
    Write(frame.data(), frame.size());
    TraceBytes(">", frame, 'N');
}

bool CSerial_XSwitch_Sony_V6464::Send(std::vector<uint8_t> data)
{
    if (m_InFlight.empty())
    {
        WriteNow(std::move(data));
        return true;
    }
    // With a message in flight and no byte heard since the start or the last time-out, new
    // messages are refused instead of piling up. With nothing in flight the branch above still
    // sends, so a silent link keeps being tried.
    if (!m_bLinkHeard)
        return false;
    if (GetTransmitCount() >= kQueueLimit)
    {
        TracePlain("~CA%s: Sony DVS: %d messages wait, message dropped", GetDisplayName().c_str(),
                   static_cast<int>(kQueueLimit));
        return false;
    }
    auto queued = std::make_shared<CQueued_Message>();
    queued->bytes = std::move(data);
    QueueTransmit(std::move(queued));
    return true;
}

void CSerial_XSwitch_Sony_V6464::SendStatusRequest(int firstDestination, int count)
{
    std::vector<uint8_t> data{static_cast<uint8_t>(ECommand::StatusRequest)};
    for (int d = 0; d < count; ++d)
        data.push_back(static_cast<uint8_t>(firstDestination + d));
    Send(std::move(data));
}

void CSerial_XSwitch_Sony_V6464::Poll()
{
    int n = 32;
    if (m_PollCursor + n > kTableSize)
        n = kTableSize - m_PollCursor;
    // The batch is cut at the end of the table: from cursor 248, 7 remain, so 249 to 255 are asked
    // and the cursor returns to 0.
    n = std::min(n, kPollBatch);
    SendStatusRequest(m_PollCursor + 1, n);
    m_PollCursor += n;
    if (m_PollCursor >= kTableSize)
        m_PollCursor = 0;
}

void CSerial_XSwitch_Sony_V6464::Answered()
{
    // Sends the next queued message or marks the link idle. WriteNow overwrites m_InFlight, so
    // whatever needs the answered message must run before this.
    CQueued_MessagePtr next;
    if (DequeueTransmit(next) && next)
        WriteNow(next->bytes);
    else
        m_InFlight.clear();
}

bool CSerial_XSwitch_Sony_V6464::SetCrosspoint(int target, int source, int /*layer*/)
{
    std::lock_guard hold(m_Lock);
    if (target < 0 || source < 0 || target >= kTableSize || source >= kTableSize)
        return false;  // 255 and above do not fit the one-byte numbers
    // Forgetting the source first makes Learn report the crosspoint on the ACK even if it is the
    // one already known. After a NAK or a dropped take it stays unknown until a status reply names
    // it.
    m_Sources[static_cast<size_t>(target)] = kNone;
    const int t = target + 1;
    const int s = source + 1;
    // Target 4 from source 3 becomes t = 5, s = 4 and the byte 45; 15 from 15 becomes 00. True
    // means sent or queued, not yet confirmed by the router.
    if (t <= kSmallLimit && s <= kSmallLimit)
        return Send({static_cast<uint8_t>(ECommand::TakeSmall), static_cast<uint8_t>((s % 16) * 16 + t % 16)});
    return Send({static_cast<uint8_t>(ECommand::Take), static_cast<uint8_t>(s), static_cast<uint8_t>(t)});
}

// ---- receiving -----------------------------------------------------------------------------------

void CSerial_XSwitch_Sony_V6464::ReceiveByte(uint8_t byte)
{
    std::lock_guard hold(m_Lock);
    m_bLinkHeard = true;
    // Inside a frame 04 and 05 are ordinary data, so they count as ACK and NAK only between
    // frames.
    if (!m_Decoder.InFrame() && (byte == kAck || byte == kNak))
    {
        TraceBytes("<", std::span<const uint8_t>(&byte, 1), 'V');
        ReportCommState(true);
        // HandleAck must come before Answered, which replaces or clears the message being
        // confirmed. A NAK skips it, so a refused take is neither learned nor repeated.
        if (byte == kAck)
            HandleAck();
        Answered();
        return;
    }
    if (m_Decoder.Push(byte) != length_sum_frame::Decoder::Event::Frame)
        return;
    const std::span<const uint8_t> body = m_Decoder.Data();
    if (IsTraceOn())
    {
        const std::vector<uint8_t> frame = length_sum_frame::Encode(body, length_sum_frame::ESum::LengthAndData);
        TraceBytes("<", frame, 'V');
    }
    ReportCommState(true);
    // A frame with nothing after the header holds no command. Dropping it here lets HandleFrame
    // read data[0] without a check.
    if (body.size() > kHeaderLength)
        HandleFrame(body.subspan(kHeaderLength));
}

void CSerial_XSwitch_Sony_V6464::HandleFrame(std::span<const uint8_t> data)
{
    switch (static_cast<ECommand>(data[0]))
    {
    case ECommand::StatusLow:
        HandleStatusLow(data.subspan(1));
        break;
    case ECommand::StatusHigh:
        HandleStatusHigh(data.subspan(1));
        break;
    case ECommand::StatusReply:
        TracePlain("%s: Sony DVS: Status Request.", GetDisplayName().c_str());
        break;
    case ECommand::Version:
        // Bytes outside printable ASCII show as '?'. A shorter reply is not traced but still
        // counts as the answer.
        if (data.size() >= 4)
            TracePlain("%s: Sony DVS: Software Version Request: '%c%c%c'.", GetDisplayName().c_str(),
                       data[1] >= 0x20 && data[1] < 0x7F ? data[1] : '?', data[2] >= 0x20 && data[2] < 0x7F ? data[2] : '?',
                       data[3] >= 0x20 && data[3] < 0x7F ? data[3] : '?');
        break;
    default:
        return;  // not an answer to the message in flight
    }
    Answered();
}

// The ACK of a take: its crosspoints are known, and the target is asked again 100 ms later.
void CSerial_XSwitch_Sony_V6464::HandleAck()
{
    if (m_InFlight.size() < 2)
        return;
    int firstTarget = -1;
    if (m_InFlight[0] == static_cast<uint8_t>(ECommand::TakeSmall))
    {
        // A zero half stands for 16, undoing the mod 16 of SetCrosspoint: 45 gives source 4 and
        // target 5, 00 gives 16 and 16.
        const int s = m_InFlight[1] >> 4 ? m_InFlight[1] >> 4 : 16;
        const int t = m_InFlight[1] & 0x0F ? m_InFlight[1] & 0x0F : 16;
        Learn(t - 1, s - 1, false);
        firstTarget = t;
    }
    else if (m_InFlight[0] == static_cast<uint8_t>(ECommand::Take))
    {
        for (size_t at = 1; at + 1 < m_InFlight.size(); at += 2)
        {
            Learn(m_InFlight[at + 1] - 1, m_InFlight[at] - 1, false);
            if (firstTarget < 0)
                firstTarget = m_InFlight[at + 1];
        }
    }
    if (firstTarget > 0 && m_bLinkHeard)
        m_Delayed.push_back({{static_cast<uint8_t>(ECommand::StatusRequest), static_cast<uint8_t>(firstTarget)},
                             kStatusDelayMs});
}

// Bit k of the mask: destinations 2k+1 and 2k+2 follow in one byte (low 4 bits the source of
// the first, high 4 bits of the second; 0 is 16).
void CSerial_XSwitch_Sony_V6464::HandleStatusLow(std::span<const uint8_t> data)
{
    if (data.empty())
        return;
    const uint8_t mask = data[0];
    size_t at = 1;
    // Mask 01 with byte 21 puts source 0 on destination 0 and source 1 on destination 1. Clear
    // bits use up no byte, and a reply shorter than its mask ends the loop early.
    for (int k = 0; k < 8 && at < data.size(); ++k)
    {
        if (!(mask & (1u << k)))
            continue;
        const uint8_t byte = data[at++];
        const int low = byte & 0x0F ? byte & 0x0F : 16;
        const int high = byte >> 4 ? byte >> 4 : 16;
        Learn(2 * k, low - 1, true);
        Learn(2 * k + 1, high - 1, true);
    }
}

void CSerial_XSwitch_Sony_V6464::HandleStatusHigh(std::span<const uint8_t> data)
{
    // Pairs are source first: 16 07 is source 21 on destination 6. A pair with a 0 is skipped,
    // since 0 is no valid 1-based number, and an odd last byte is ignored.
    for (size_t at = 0; at + 1 < data.size(); at += 2)
        if (data[at] != 0 && data[at + 1] != 0)
            Learn(data[at + 1] - 1, data[at] - 1, false);
}

void CSerial_XSwitch_Sony_V6464::Learn(int destination, int source, bool quiet)
{
    if (destination < 0 || destination >= kTableSize || source < 0 || source >= kTableSize)
        return;
    uint8_t& known = m_Sources[static_cast<size_t>(destination)];
    // Sources end at 254, so kNone cannot match and the first source learned for a destination is
    // always reported. An unchanged one is not reported; quiet adds a trace line for it.
    if (known == source)
    {
        if (quiet)
            TraceReportPlain("%s: X-Switch: T:%04d, S:%04d, L:-- - Sony DVS  -- No Change! ----------------",
                             GetDisplayName().c_str(), destination, source);
        return;
    }
    known = static_cast<uint8_t>(source);
    char text[160];
    std::snprintf(text, sizeof text, "%s: X-Switch: T:%04d, S:%04d, L:-- - Sony DVS", GetDisplayName().c_str(),
                  destination, source);
    TraceReportText(text, 'B');
    ReportCrosspoint(destination, source, 0, 0, nullptr, false);
}

// ---- tick ----------------------------------------------------------------------------------------

void CSerial_XSwitch_Sony_V6464::OnTick(uint32_t elapsedMs)
{
    std::lock_guard hold(m_Lock);
    if (!m_InFlight.empty())
    {
        // While a reply is awaited, the tick goes no further, so delayed requests and the poll
        // timer stand still.
        if (!CountDownTimeout(m_ReplyTimer, elapsedMs))
            return;
        // The queue is kept, and its next message leaves on the following tick. With the sources
        // forgotten, later status replies report every crosspoint afresh.
        m_InFlight.clear();
        m_bLinkHeard = false;
        m_PollCursor = 0;
        ForgetAll();
        ReportCommState(false);
        return;
    }
    CQueued_MessagePtr next;
    if (DequeueTransmit(next) && next)
    {
        WriteNow(next->bytes);
        return;
    }
    // All entries age together but one leaves per tick, as WriteNow puts it in flight. Queued
    // messages go before them, and polling comes last.
    for (SDelayed& delayed : m_Delayed)
        delayed.delayMs = delayed.delayMs > elapsedMs ? delayed.delayMs - elapsedMs : 0;
    const auto due = std::find_if(m_Delayed.begin(), m_Delayed.end(), [](const SDelayed& d) { return d.delayMs == 0; });
    if (due != m_Delayed.end())
    {
        std::vector<uint8_t> data = std::move(due->data);
        m_Delayed.erase(due);
        WriteNow(std::move(data));
        return;
    }
    if (CountDownTimeout(m_PollTimer, elapsedMs))
        Poll();
}

void CSerial_XSwitch_Sony_V6464::OnDocumentAttached()
{
    std::lock_guard hold(m_Lock);
    CSerial_XSwitch::OnDocumentAttached();
    ForgetAll();
    m_PollCursor = 0;
    if (IsConnectionOpen())
        SendStatusRequest(1, kFirstStatusCount);
}
