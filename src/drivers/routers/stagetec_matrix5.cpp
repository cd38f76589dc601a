/*
 * Drives a StageTec Nexus router in one of two modes, chosen in InitCommunication: numbered blocks
 * in UDP datagrams, or escaped frames on a byte stream with one frame outstanding at a time. Both
 * modes share the transmit queue, filled by QueueMessage, and the message handler ProcessMessage.
 * In packet mode, sent blocks stay in m_Sent until acknowledged or out of retries, and a gate
 * spaces the data datagrams so that messages queued meanwhile travel together. Takes are collected
 * between BeginSalvo and ExecuteSalvo and are refused until the router has shown itself ready.
 * OnTick opens the gate, sends keep-alives and supervises the link; m_Lock guards the state
 * throughout.
 */
#include "drivers/routers/stagetec_matrix5.h"

#include <algorithm>
#include <cstring>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/routers/router_helpers.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_StageTec_Matrix5, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_StageTec_Matrix5)

namespace stagetec_matrix5_detail {

using Matrix5 = CSerial_XSwitch_StageTec_Matrix5;

constexpr uint8_t kDatagramTag[4] = {'M', 'T', 'X', '5'};
constexpr uint8_t kBlockTag[4] = {'M', 'S', 'G', '_'};
constexpr size_t kFlagsAt = 12;
constexpr size_t kReservedAt = 13;
constexpr size_t kAckAt = 14;
constexpr size_t kFirstAt = 16;
constexpr size_t kCountAt = 18;
constexpr size_t kBlockLengthAt = 4;
constexpr size_t kPayloadLengthAt = 8;
/// Bytes of a received payload a trace line shows.
constexpr size_t kTracedPayload = 42;

uint16_t Get16(std::span<const uint8_t> bytes, size_t at) { return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]); }

void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value)
{
    bytes[at] = static_cast<uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<uint8_t>(value);
}

uint16_t Kind(std::span<const uint8_t> message) { return Get16(message, 0); }

// Adds 12 bytes to the payload and rounds up to a multiple of 8, since the block states its length
// in units of 8: a payload of 8 gives 27 / 8 * 8 = 24.
size_t BlockLength(size_t payload) { return (payload + 12 + 7) / 8 * 8; }

/// Crosspoint requests get a smaller budget than salvos and keep-alives.
uint32_t RetryBudget(const std::vector<uint8_t>& message)
{
    // The size test comes first because Kind reads two bytes; an empty message has none and gets
    // the salvo budget.
    return message.size() >= 2 && Kind(message) == static_cast<uint16_t>(Matrix5::EKind::AskCrosspoints)
               ? Matrix5::kAskRetries
               : Matrix5::kSalvoRetries;
}

}  // namespace stagetec_matrix5_detail

namespace m5_wire = stagetec_matrix5_detail;

CSerial_XSwitch_StageTec_Matrix5::CSerial_XSwitch_StageTec_Matrix5() { SetLayerCount(1); }

CSerial_XSwitch_StageTec_Matrix5::~CSerial_XSwitch_StageTec_Matrix5() { CSerial_Admin::UnregisterInterfaces(this); }

bool CSerial_XSwitch_StageTec_Matrix5::IsPacketMode() const
{
    std::lock_guard hold(m_Lock);
    return m_bPacket;
}

bool CSerial_XSwitch_StageTec_Matrix5::IsReady() const
{
    std::lock_guard hold(m_Lock);
    return m_bReady;
}

uint8_t CSerial_XSwitch_StageTec_Matrix5::GetMatrixNumber() const
{
    std::lock_guard hold(m_Lock);
    return m_Matrix;
}

std::vector<uint16_t> CSerial_XSwitch_StageTec_Matrix5::GetSentSequences() const
{
    std::lock_guard hold(m_Lock);
    std::vector<uint16_t> numbers;
    for (const Message& sent : m_Sent)
        numbers.push_back(sent.sequence);
    return numbers;
}

// ---- messages and blocks ----------------------------------------------------------------------

// 00 28, matrix, 00, then per crosspoint: source high, source low, target high, target low.
std::vector<std::vector<uint8_t>> CSerial_XSwitch_StageTec_Matrix5::SalvoMessages(uint8_t matrix,
                                                                                 std::span<const Salvo> salvo)
{
    std::vector<std::vector<uint8_t>> messages;
    // Each pass starts a new message with its own header. The last one takes whatever remains, and
    // an empty salvo yields no message at all.
    for (size_t at = 0; at < salvo.size(); at += kEntriesPerMessage)
    {
        std::vector<uint8_t>& message = messages.emplace_back();
        message = {0x00, static_cast<uint8_t>(EKind::Crosspoints), matrix, 0x00};
        for (const Salvo& entry : salvo.subspan(at, std::min(kEntriesPerMessage, salvo.size() - at)))
        {
            message.push_back(static_cast<uint8_t>(entry.source >> 8));
            message.push_back(static_cast<uint8_t>(entry.source));
            message.push_back(static_cast<uint8_t>(entry.target >> 8));
            message.push_back(static_cast<uint8_t>(entry.target));
        }
    }
    return messages;
}

// "MSG_", length / 8, 00 00 00, payload length - 4, 00, payload, zeros.
std::vector<uint8_t> CSerial_XSwitch_StageTec_Matrix5::EncodeBlock(std::span<const uint8_t> payload)
{
    // The block starts as zeros, so the padding needs no step of its own. A message with one
    // crosspoint has 8 bytes: the block is 24 long, its length byte is 3 and its payload byte is 8
    // - 4 = 4.
    std::vector<uint8_t> block(m5_wire::BlockLength(payload.size()), 0);
    std::memcpy(block.data(), m5_wire::kBlockTag, sizeof m5_wire::kBlockTag);
    block[m5_wire::kBlockLengthAt] = static_cast<uint8_t>(block.size() / 8);
    block[m5_wire::kPayloadLengthAt] = static_cast<uint8_t>(payload.size() - 4);
    std::copy(payload.begin(), payload.end(), block.begin() + kBlockHeaderLength);
    return block;
}

// "MTX5", 04, 00 00 00, 00 01, 00, 01, flags, 00, ack (2), first (2), count, 13 zeros.
std::vector<uint8_t> CSerial_XSwitch_StageTec_Matrix5::EncodeHeader(uint8_t flags, uint16_t ack, uint16_t first,
                                                                   uint8_t count)
{
    std::vector<uint8_t> header(kHeaderLength, 0);
    std::memcpy(header.data(), m5_wire::kDatagramTag, sizeof m5_wire::kDatagramTag);
    header[4] = kHeaderLength / 8;
    header[9] = 0x01;
    header[11] = 0x01;
    header[m5_wire::kFlagsAt] = static_cast<uint8_t>(flags | eeFlag_Always);
    m5_wire::Put16(header, m5_wire::kAckAt, ack);
    m5_wire::Put16(header, m5_wire::kFirstAt, first);
    header[m5_wire::kCountAt] = count;
    return header;
}

// Splits a datagram into views of its payloads without copying, so the blocks are valid only as
// long as the datagram's bytes. On a malformed or cut block it returns false but keeps the whole
// blocks found before it, which the caller still uses.
bool CSerial_XSwitch_StageTec_Matrix5::DecodeBlocks(std::span<const uint8_t> datagram, std::vector<RxMessage>& blocks)
{
    blocks.clear();
    if (datagram.size() < kHeaderLength)
        return false;
    const uint16_t first = m5_wire::Get16(datagram, m5_wire::kFirstAt);
    size_t at = kHeaderLength;
    for (uint8_t i = 0; i < datagram[m5_wire::kCountAt]; ++i)
    {
        if (datagram.size() - at < kBlockHeaderLength)
            return false;
        const size_t length = size_t{datagram[at + m5_wire::kBlockLengthAt]} * 8;
        const size_t payload = size_t{datagram[at + m5_wire::kPayloadLengthAt]} + 4;
        // The first test makes every step cover at least the block header and payload, and the
        // second keeps the position within the datagram, so the subtraction above cannot wrap
        // below zero.
        if (length < kBlockHeaderLength + payload || length > datagram.size() - at)
            return false;
        if (std::equal(m5_wire::kBlockTag, m5_wire::kBlockTag + 4, datagram.begin() + static_cast<ptrdiff_t>(at)))
            blocks.push_back({static_cast<uint16_t>(first + i), datagram.subspan(at + kBlockHeaderLength, payload)});
        else
            blocks.push_back({static_cast<uint16_t>(first + i), {}});
        at += length;
    }
    return true;
}

// ---- receiving --------------------------------------------------------------------------------

size_t CSerial_XSwitch_StageTec_Matrix5::ReceiveBlock(const uint8_t* data, size_t length)
{
    std::lock_guard hold(m_Lock);
    // In byte-stream mode nothing is consumed here; ReceiveByte does the work. In packet mode the
    // whole length is reported as consumed, even for a datagram that is then rejected.
    if (!m_bPacket)
        return 0;
    ProcessDatagram({data, length});
    return length;
}

void CSerial_XSwitch_StageTec_Matrix5::ProcessDatagram(std::span<const uint8_t> datagram)
{
    const std::string name = GetDisplayName();
    if (IsTraceOn())
        TracePlain("%s <<< %s - Nexus MTX5: %s", FormatCurrentTimeOfDay().c_str(), name.c_str(),
                   router_helpers::FormatHexBytes(datagram).c_str());
    if (datagram.size() < kHeaderLength || !std::equal(m5_wire::kDatagramTag, m5_wire::kDatagramTag + 4, datagram.begin()))
    {
        TracePlain("~CC%s --- %s - Matrix5: unkown packet", FormatCurrentTimeOfDay().c_str(), name.c_str());
        return;
    }
    // Such a datagram is dropped before it can count as a sign of life or touch the sequence
    // numbers.
    if (datagram[m5_wire::kReservedAt] != 0)
        return;
    m_Grace = 1;
    ReportCommState(true);
    const uint8_t flags = datagram[m5_wire::kFlagsAt];
    const uint16_t first = m5_wire::Get16(datagram, m5_wire::kFirstAt);
    if (!std::exchange(m_bFirstDatagramSeen, true))
    {
        // The router starts counting with us: what we sent before is numbered afresh from 1.
        m_TxSequence = 1;
        for (Message& sent : m_Sent)
            sent.sequence = m_TxSequence++;
        m_RxSequence = static_cast<uint16_t>(first - 1);
    }
    // An acknowledgement covers its own block and all sent before it: with 1 to 5 waiting, ack 3
    // leaves 4 and 5. A number not in m_Sent removes nothing.
    if (flags & eeFlag_Ack)
    {
        const uint16_t ack = m5_wire::Get16(datagram, m5_wire::kAckAt);
        const auto found = std::find_if(m_Sent.begin(), m_Sent.end(), [&](const Message& m) { return m.sequence == ack; });
        if (found != m_Sent.end())
            m_Sent.erase(m_Sent.begin(), found + 1);
    }
    std::vector<RxMessage> blocks;
    std::vector<RxMessage> taken;
    if (datagram[m5_wire::kCountAt] > 0)
    {
        if (!DecodeBlocks(datagram, blocks))
            TracePlain("~CC%s --- %s - Matrix5: %d blocks announced, %d whole in %d bytes", FormatCurrentTimeOfDay().c_str(),
                       name.c_str(), static_cast<int>(datagram[m5_wire::kCountAt]), static_cast<int>(blocks.size()),
                       static_cast<int>(datagram.size()));
        // The first datagram with blocks sets the receive count just below its first number, so
        // all of its blocks pass as new.
        if (!std::exchange(m_bRxKnown, true))
            m_RxSequence = static_cast<uint16_t>(first - 1);
        // The signed 16-bit difference keeps the order across the wrap: after 65535, block 0
        // differs by 1 and is taken, while a repeated 65535 differs by 0 and is skipped.
        for (const RxMessage& block : blocks)
            if (static_cast<int16_t>(block.sequence - m_RxSequence) >= 1 && block.payload.data())
                taken.push_back(block);
        // Set even if every block was a repeat, so that a router which missed the earlier
        // acknowledgement gets another.
        m_bAckPending = (flags & eeFlag_Blocks) != 0;
        if (m_bAckPending)
            m_RxSequence = static_cast<uint16_t>(first + blocks.size() - 1);
    }
    // Opening the gate lets the acknowledgement leave at once in a datagram that can carry data
    // too; with the gate closed it would go out in a bare header.
    if (m_bAckPending)
    {
        m_bGateClosed = false;
        m_GateStamp = 0;
    }
    // Sending comes before processing, so the acknowledgement does not wait for the handlers.
    // ProcessMessage closes the gate again, so a request it queues stays there until a later send
    // finds the gate open.
    SendDataDatagram();
    for (const RxMessage& block : taken)
        ProcessMessage(block.payload, block.sequence);
}

void CSerial_XSwitch_StageTec_Matrix5::ReceiveByte(uint8_t byte)
{
    std::lock_guard hold(m_Lock);
    // Bytes that arrive during the startup delay are discarded unread, and so are not acknowledged
    // either.
    if (m_bPacket || m_StartupDelay > 0)
        return;
    using EEvent = fe_escaped_frame::Decoder::EEvent;
    switch (m_Decoder.Push(byte))
    {
    case EEvent::Ack:
        if (IsTraceOn())
            TracePlain("ACK");
        // Only frees the line; the next queued frame leaves with the next call of SendNextFrame,
        // from the tick or from QueueMessage.
        m_bLineFree = true;
        m_Supervision = kAnswerWindowMs;
        break;
    case EEvent::Nak:
        if (IsTraceOn())
            TracePlain("~CANAK");
        m_bLineFree = true;
        SendNextFrame();
        break;
    case EEvent::Frame:
        WriteRaw(fe_escaped_frame::kAck);
        // Stream frames carry no sequence number, so 0 stands in for it in the trace.
        ProcessMessage(m_Decoder.Message(), 0);
        break;
    case EEvent::BadCheck:
        WriteRaw(fe_escaped_frame::kNak);
        break;
    default:
        break;
    }
}

void CSerial_XSwitch_StageTec_Matrix5::TraceMessage(std::span<const uint8_t> payload, uint16_t sequence)
{
    if (!IsTraceOn())
        return;
    const bool cut = payload.size() > m5_wire::kTracedPayload;
    TracePlain("%s <<< %s - Nexus MTX5: [%d] %s%s", FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(),
               static_cast<int>(sequence),
               router_helpers::FormatHexBytes(payload.first(std::min(payload.size(), m5_wire::kTracedPayload))).c_str(),
               cut ? ",..." : "");
}

void CSerial_XSwitch_StageTec_Matrix5::ProcessMessage(std::span<const uint8_t> payload, uint16_t sequence)
{
    TraceMessage(payload, sequence);
    // A message restarts the supervision time with the answer window and restores one period of
    // grace, so a single expiry afterwards does not yet report the link lost.
    m_Supervision = kAnswerWindowMs;
    m_Grace = 1;
    ReportCommState(true);
    CloseGate();
    // An empty message is a keep-alive. It also makes the driver ready for takes without an
    // announcement, and frees the line as an acknowledgement would.
    if (payload.empty())
    {
        m_bReady = true;
        m_bLineFree = true;
        return;
    }
    if (payload.size() < kMessageHeader)
        return;
    switch (static_cast<EKind>(m5_wire::Kind(payload)))
    {
    case EKind::Announcement:
        // The number must be stored before the request below, which puts m_Matrix into its
        // message.
        m_Matrix = payload[3];
        if (CSerial_Admin::IsItemRunning(this))
            RequestCrosspoints();
        m_bReady = true;
        break;
    case EKind::Crosspoints:
        // Four bytes per crosspoint, source first: 00 05 00 03 means source 5 to target 3. An
        // incomplete entry at the end is ignored.
        for (size_t at = kMessageHeader; at + 4 <= payload.size(); at += 4)
        {
            const int source = m5_wire::Get16(payload, at);
            const int target = m5_wire::Get16(payload, at + 2);
            TraceReportPlain("%s: X-Switch: T:%04d, S:%04d, L:-- - Nexus M5", GetDisplayName().c_str(), target, source);
            ReportCrosspoint(target, source, 0, 0, nullptr, false);
        }
        break;
    default:
        break;
    }
}

// ---- sending ----------------------------------------------------------------------------------

void CSerial_XSwitch_StageTec_Matrix5::WriteRaw(std::span<const uint8_t> bytes)
{
    Write(bytes.data(), bytes.size());
    if (IsTraceOn())
        TracePlain("%s >>> %s - Nexus MTX5: %s", FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(),
                   router_helpers::FormatHexBytes(bytes).c_str());
}

void CSerial_XSwitch_StageTec_Matrix5::CloseGate()
{
    // Closed always with its stamp, so that the tick opens it again after the window.
    m_bGateClosed = true;
    m_GateStamp = GetPreciseTime();
}

void CSerial_XSwitch_StageTec_Matrix5::QueueMessage(std::vector<uint8_t> bytes)
{
    auto message = std::make_shared<CQueued_Message>();
    message->bytes = std::move(bytes);
    message->flags = 1;
    QueueTransmit(std::move(message));
    // Tries to send right away, but the message may stay queued: in packet mode while the gate is
    // closed, in stream mode while a frame is still unanswered.
    if (m_bPacket)
        SendDataDatagram();
    else
        SendNextFrame();
}

void CSerial_XSwitch_StageTec_Matrix5::RequestCrosspoints()
{
    QueueMessage({0x00, static_cast<uint8_t>(EKind::AskCrosspoints), m_Matrix, 0x00});
}

// Runs before a data datagram is built, not when a count reaches zero, so a block's last repeat
// still has until the next data datagram to be acknowledged.
void CSerial_XSwitch_StageTec_Matrix5::DropExhausted()
{
    // Blocks of a datagram are numbered without gaps, so only the front can go: a block behind
    // one that is still carried goes along until it reaches the front.
    while (!m_Sent.empty() && m_Sent.front().retriesLeft == 0)
    {
        TracePlain("~CC%s --- %s - Matrix5: block %d not acknowledged, given up", FormatCurrentTimeOfDay().c_str(),
                   GetDisplayName().c_str(), static_cast<int>(m_Sent.front().sequence));
        m_Sent.pop_front();
    }
}

void CSerial_XSwitch_StageTec_Matrix5::SendDataDatagram()
{
    // While the gate is closed, data waits, but a pending acknowledgement still goes out in a
    // header without blocks.
    if (m_bGateClosed)
    {
        if (m_bAckPending)
            SendKeepAliveDatagram();
        return;
    }
    CloseGate();
    DropExhausted();
    // The first number is provisional: the first block carried overwrites it, whether repeated or
    // new. With no blocks it remains the number the next new block will get.
    std::vector<uint8_t> datagram = EncodeHeader(0, 0, m_TxSequence, 0);
    uint8_t count = 0;
    bool whole = true;  // every sent block is carried, so new ones may follow
    for (Message& sent : m_Sent)
    {
        const std::vector<uint8_t> block = EncodeBlock(sent.message->bytes);
        // Stops before the size limit is passed or the one-byte count overflows. New blocks must
        // then wait, as they would leave a gap in the numbering behind the repeated ones.
        if (datagram.size() + block.size() > kMaxDatagram || count == 0xFF)
        {
            whole = false;
            break;
        }
        if (count++ == 0)
            m5_wire::Put16(datagram, m5_wire::kFirstAt, sent.sequence);
        // A block already at 0 can still be carried behind an older one, so the count is not
        // lowered further, where it would wrap round.
        if (sent.retriesLeft > 0)
            --sent.retriesLeft;
        datagram.insert(datagram.end(), block.begin(), block.end());
    }
    CQueued_MessagePtr next;
    // The queue is only peeked at until the size is known, so a message that does not fit stays at
    // its head for a later datagram.
    while (whole && count < 0xFF && PeekTransmit(next) &&
           datagram.size() + m5_wire::BlockLength(next->bytes.size()) <= kMaxDatagram)
    {
        DequeueTransmit(next);
        const std::vector<uint8_t> block = EncodeBlock(next->bytes);
        if (count++ == 0)
            m5_wire::Put16(datagram, m5_wire::kFirstAt, m_TxSequence);
        // The budget is not charged for this first sending, so it counts repeats. The message
        // itself is kept in m_Sent because each repeat encodes it again.
        m_Sent.push_back({m_TxSequence++, m5_wire::RetryBudget(next->bytes), next});
        datagram.insert(datagram.end(), block.begin(), block.end());
    }
    if (count == 0 && !m_bAckPending)
        return;
    datagram[m5_wire::kCountAt] = count;
    if (count > 0)
        datagram[m5_wire::kFlagsAt] |= eeFlag_Blocks;
    if (std::exchange(m_bAckPending, false))
    {
        datagram[m5_wire::kFlagsAt] |= eeFlag_Ack;
        m5_wire::Put16(datagram, m5_wire::kAckAt, m_RxSequence);
    }
    WriteRaw(datagram);
}

void CSerial_XSwitch_StageTec_Matrix5::SendKeepAliveDatagram()
{
    // The timer restarts here, so a bare acknowledgement sent while the gate is closed also puts
    // off the next periodic keep-alive.
    m_KeepAlive = kKeepAliveMs;
    const bool ack = std::exchange(m_bAckPending, false);
    WriteRaw(EncodeHeader(ack ? eeFlag_Ack : 0, ack ? m_RxSequence : 0, m_TxSequence, 0));
}

void CSerial_XSwitch_StageTec_Matrix5::SendNextFrame()
{
    CQueued_MessagePtr next;
    // The line is tested first, because DequeueTransmit takes the message off the queue and it
    // would be lost if the line then turned out to be busy.
    if (!m_bLineFree || !DequeueTransmit(next))
        return;
    m_bLineFree = false;
    WriteRaw(fe_escaped_frame::Encode(next->bytes, fe_escaped_frame::ECheck::Crc16));
}

// ---- engine side ------------------------------------------------------------------------------

void CSerial_XSwitch_StageTec_Matrix5::InitCommunication()
{
    std::lock_guard hold(m_Lock);
    m_bPacket = IsUdp();
}

void CSerial_XSwitch_StageTec_Matrix5::OnDocumentAttached()
{
    // The base class runs before the lock is taken, so its work is not done under m_Lock.
    CSerial_XSwitch::OnDocumentAttached();
    std::lock_guard hold(m_Lock);
    RequestCrosspoints();
}

void CSerial_XSwitch_StageTec_Matrix5::BeginSalvo()
{
    std::lock_guard hold(m_Lock);
    m_Salvo.clear();
}

bool CSerial_XSwitch_StageTec_Matrix5::SetCrosspoint(int target, int source, int /*layer*/)
{
    std::lock_guard hold(m_Lock);
    if (!m_bReady || target < 0 || target > kMaxNumber || source < 0 || source > kMaxNumber)
        return false;
    // Counts the messages already queued plus those the salvo has filled; the division rounds
    // down, so a partly filled message does not count yet.
    if (GetTransmitCount() + m_Salvo.size() / kEntriesPerMessage >= kQueueLimit)
    {
        TracePlain("~CC%s --- %s - Matrix5: %d messages wait, take refused", FormatCurrentTimeOfDay().c_str(),
                   GetDisplayName().c_str(), static_cast<int>(kQueueLimit));
        return false;
    }
    // Only collects the take; nothing is sent before ExecuteSalvo, and BeginSalvo discards what
    // has been collected.
    m_Salvo.push_back({static_cast<uint16_t>(target), static_cast<uint16_t>(source)});
    return true;
}

void CSerial_XSwitch_StageTec_Matrix5::ExecuteSalvo()
{
    std::lock_guard hold(m_Lock);
    // In packet mode with the gate open, the first message leaves at once and closes the gate; the
    // others stay queued and are batched when it opens again.
    for (std::vector<uint8_t>& message : SalvoMessages(m_Matrix, m_Salvo))
        QueueMessage(std::move(message));
    m_Salvo.clear();
}

// ---- time -------------------------------------------------------------------------------------

void CSerial_XSwitch_StageTec_Matrix5::Supervise(uint32_t elapsedMs)
{
    if (!CountDownTimeout(m_Supervision, elapsedMs))
        return;
    m_Supervision = kSupervisionMs;
    // With a grace of 1, the first expiry only lowers it to 0 and the second reports the link
    // lost, unless something arrives in between.
    if (m_Grace > 0)
        --m_Grace;
    else if (ReportCommState(false))
        TracePlain("~CA%s: Nexus M5: no message from the router", GetDisplayName().c_str());
    // Frees the line even if the last frame was never answered, so a lost acknowledgement cannot
    // block sending for good. It must come before QueueMessage, which sends only on a free line.
    m_bLineFree = true;
    if (!m_bPacket)
        QueueMessage({});
}

void CSerial_XSwitch_StageTec_Matrix5::OnTick(uint32_t elapsedMs)
{
    std::lock_guard hold(m_Lock);
    if (m_bPacket)
    {
        if (m_bGateClosed && HasElapsedSince(m_GateStamp, kBatchWindowMs))
        {
            // The gate must open before the call below, which would otherwise send no data. The
            // call is made only when something is queued; blocks waiting in m_Sent are repeated by
            // whichever data datagram goes next.
            m_bGateClosed = false;
            m_GateStamp = 0;
            if (GetTransmitCount() > 0)
                SendDataDatagram();
        }
        if (CountDownTimeout(m_KeepAlive, elapsedMs))
            SendKeepAliveDatagram();
    }
    else
    {
        SendNextFrame();
    }
    // Supervision starts only on the tick after the delay has run out; the sending above is not
    // held back by it.
    if (m_StartupDelay > 0)
    {
        CountDownTimeout(m_StartupDelay, elapsedMs);
        return;
    }
    Supervise(elapsedMs);
}
