/*
 * Talks to a Sony router as a station on its bus and keeps a local image of the memory the router
 * sends. Bytes pass through SbusFrameReader to HandleFrame, which hands messages to HandleMessage
 * and acknowledges them. Image writes end in WriteImage, which updates tallies and reports
 * crosspoints that differ from a shadow copy. Outgoing messages, takes included, wait in a queue
 * until the peer sends a QueueEmpty frame, while acknowledgements go out at once. OnTick runs the
 * keep-alive, label and silence timers, and m_Lock guards the state these paths share.
 */
#include "drivers/routers/sony_sbus.h"

#include <algorithm>
#include <cstdio>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Sony_sBus, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_Sony_sBus)

namespace sony_sbus_detail {

// Both bytes must exist, so callers check the length first: 01 2C gives 300.
uint32_t ReadBig16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

const char* TypeName(uint8_t type)
{
    using EType = CSerial_XSwitch_Sony_sBus::EType;
    switch (static_cast<EType>(type))
    {
    case EType::Message: return "";
    case EType::PrimaryStop: return " - Primary Stop";
    case EType::PrimaryStart: return " - Primary Start";
    case EType::QueueEmpty: return " - Queue Empty";
    case EType::Acknowledge: return " - Acknowledge";
    case EType::NotAcknowledge: return " - Not Acknowledge";
    default: return " - Unknown";
    }
}

constexpr const char* kCodeNames[16] = {
    "Polling Addressing",
    "Crosspoint data request",
    "Switching request for extended matrix",
    "Data request between primary and secondary stations*",
    "Data transfer between primary and secondary stations*",
    "Data request to secondary station via primary station",
    "Data transfer to secondary station via primary station*",
    "Undefined",
    "Connection status, retrieval request number",
    "Switching execution result number*",
    "Response to Command 2",
    "Time data setting request",
    "Message code and setting*",
    "ACK",
    "NAK",
    "Reset",
};

constexpr size_t kReceiveTraceLimit = 19000;
constexpr size_t kSendTraceLimit = 30;
constexpr uint8_t kLastPiece = 0x04;
constexpr uint8_t kMorePieces = 0x44;
constexpr uint8_t kTakeCommand = 0x01;
constexpr uint8_t kLabelResetKind = 2;
constexpr uint8_t kLabelResetValue = 0x3F;
constexpr uint8_t kSubImageWrite = 4;
constexpr uint8_t kUpperBank = 1;

}  // namespace sony_sbus_detail

namespace sbus = sony_sbus_detail;

// ---- frame reader --------------------------------------------------------------------------------

SbusFrameReader::EEvent SbusFrameReader::Push(uint8_t byte)
{
    m_Buffer[m_Position++] = byte;
    if (m_Position == kHeaderLength)
    {
        // The length field counts what follows it: 00 07 means 9 bytes in all, one more than the
        // header. A value of 6 is a bare header, which completes at once.
        const size_t following = sbus::ReadBig16(m_Buffer.data());
        // Less than 6 can't hold the rest of the header, which HandleFrame reads unchecked. The
        // next byte then starts a new header.
        if (following < kHeaderLength - 2)
        {
            Reset();
            return EEvent::Short;
        }
        m_Expected = following + 2;
        if (m_Buffer.size() < m_Expected + 2)
            m_Buffer.resize(m_Expected + 2);
    }
    if (m_Position < kHeaderLength || m_Position < m_Expected)
        return EEvent::NeedMore;
    // Saved before Reset prepares for the next frame; the bytes stay in the buffer and must be
    // used before the next Push.
    m_FrameLength = m_Expected;
    Reset();
    return EEvent::Frame;
}

// ---- construction and settings -------------------------------------------------------------------

CSerial_XSwitch_Sony_sBus::CSerial_XSwitch_Sony_sBus()
{
    SetLayerCount(1);
    ResetLinkState();
}

CSerial_XSwitch_Sony_sBus::~CSerial_XSwitch_Sony_sBus() { CSerial_Admin::UnregisterInterfaces(this); }

void CSerial_XSwitch_Sony_sBus::ResetLinkState()
{
    std::lock_guard hold(m_Lock);
    m_Address = 1;
    m_StationNumber = kStation;
    m_KeepAlive = kFirstKeepAliveMs;
    m_LabelHold = kFirstLabelHoldMs;
    m_SourceScan = kFirstSourceScanMs;
    m_Silence = kSilenceMs;
    m_Reader.Reset();
    m_pImage->fill(0);
    m_pShadow->fill(0);
    (*m_pImage)[0x1FFF] = 101;
    m_bRunning = false;
    m_bAutoResponse = false;
}

void CSerial_XSwitch_Sony_sBus::LoadDriverSettings()
{
    // Also called by methods that already hold m_Lock, so the lock has to be one the same thread
    // can take again.
    std::lock_guard hold(m_Lock);
    // Forgets what was reported, so the next scan treats each non-zero crosspoint word as changed.
    m_pShadow->fill(0);
    m_LabelNumber = 1;
    m_UnitMask = -1;
    LoadSettings();
    GetSettingInt("Label", m_LabelNumber);
    GetSettingInt("Unit Mask", m_UnitMask);
    SetSettingInt("Label", m_LabelNumber);
    SetSettingInt("Unit Mask", m_UnitMask);
    bool autoResponse = false;
    m_bAutoResponse = GetSettingBool("Auto Response Identifier", autoResponse) && autoResponse;
    // Later keys win: the old single-group names first.
    static constexpr std::pair<const char*, int> kMapKeys[] = {
        {"Map Red-Tally Signal", 0}, {"Map Green-Tally Signal", 1}, {"Map Yellow-Tally Signal", 2},
        {"Map R1 Signal", 0},        {"Map G1 Signal", 1},          {"Map R2 Signal", 2},
        {"Map G2 Signal", 3},        {"Map R3 Signal", 4},          {"Map G3 Signal", 5},
        {"Map R4 Signal", 6},        {"Map G4 Signal", 7},
    };
    m_TallyMap.fill(0);
    // "Map Red-Tally Signal" and "Map R1 Signal" both go to index 0, so the order of the table
    // decides. Clearing the map first drops mappings that are no longer set.
    for (const auto& [key, index] : kMapKeys)
        GetSettingInt(key, m_TallyMap[static_cast<size_t>(index)]);
}

bool CSerial_XSwitch_Sony_sBus::CheckRunning()
{
    std::lock_guard hold(m_Lock);
    const bool running = CSerial_Admin::IsItemRunning(this);
    // Only the step from stopped to running reloads the settings; repeated calls while running
    // don't.
    if (running != std::exchange(m_bRunning, running) && running)
        LoadDriverSettings();
    return m_bRunning;
}

void CSerial_XSwitch_Sony_sBus::OnSerial_Attach() { LoadDriverSettings(); }

void CSerial_XSwitch_Sony_sBus::OnDocumentAttached()
{
    std::lock_guard hold(m_Lock);
    LoadDriverSettings();
    CSerial_XSwitch::OnDocumentAttached();
    if (IsConnectionOpen())
        SendNow(EType::Attached);
}

void CSerial_XSwitch_Sony_sBus::OnDocumentDetached() { ClearSecondaryQueue(); }

uint32_t CSerial_XSwitch_Sony_sBus::GetLabelHold() const
{
    std::lock_guard hold(m_Lock);
    return m_LabelHold;
}

uint8_t CSerial_XSwitch_Sony_sBus::GetImageByte(uint32_t offset) const
{
    std::lock_guard hold(m_Lock);
    // The image holds the lower bank followed by the upper one; an offset past its end reads as 0.
    return offset < kImageSize ? (*m_pImage)[offset] : 0;
}

// ---- frames ----------------------------------------------------------------------------------------

// LL LL (N + 6), NN NN (N), type, station, 00, 00, then the N payload bytes.
std::vector<uint8_t> CSerial_XSwitch_Sony_sBus::EncodeFrame(EType type, std::span<const uint8_t> payload)
{
    const size_t n = payload.size();
    // Seven payload bytes give 00 0D 00 07, type, station, 00 00 and then the payload. More than
    // 65529 bytes would overflow the two-byte n + 6.
    std::vector<uint8_t> frame{static_cast<uint8_t>((n + 6) >> 8), static_cast<uint8_t>(n + 6),
                               static_cast<uint8_t>(n >> 8),       static_cast<uint8_t>(n),
                               static_cast<uint8_t>(type),         kStation,
                               0,                                  0};
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

std::string CSerial_XSwitch_Sony_sBus::FormatFrameBytes(std::span<const uint8_t> frame, size_t limit)
{
    std::string text;
    char part[8];
    for (size_t i = 0; i < frame.size(); ++i)
    {
        if (i >= limit)
        {
            text += ",...";
            break;
        }
        // Dashes come before type and station; spaces come before the payload and before its
        // fourth byte, where the entry of a take begins.
        const char* separator = i == 0 ? "" : (i == 4 || i == 5) ? "-" : (i == 8 || i == 11) ? " " : ",";
        std::snprintf(part, sizeof part, "%s%02x", separator, frame[i]);
        text += part;
    }
    return text;
}

void CSerial_XSwitch_Sony_sBus::TraceFrame(const char* direction, std::span<const uint8_t> frame, size_t limit,
                                           const char* suffix)
{
    if (!IsTraceOn())
        return;
    char head[160];
    std::snprintf(head, sizeof head, "%s %s Sony (%d): ", GetDisplayName().c_str(), direction,
                  static_cast<int>(GetMonotonicMilliseconds()));
    TraceText(head + FormatFrameBytes(frame, limit) + suffix, direction[0] == '>' ? 'N' : 'D');
}

void CSerial_XSwitch_Sony_sBus::TraceMessage(std::span<const uint8_t> message)
{
    if (!IsTraceOn() || message.size() < 2)
        return;
    const uint8_t command = message[1];
    TracePlain("~CE - S-Bus: %02x - %s %s", command & 0xCF, (command & kMasterBit) ? "Master:" : "Slave: ",
               sbus::kCodeNames[command & 0x0F]);
}

void CSerial_XSwitch_Sony_sBus::SendFrame(const std::vector<uint8_t>& frame)
{
    // The length comes from the frame's own first two bytes, so these must exist; the minimum
    // below keeps the write inside the vector.
    const size_t length = sbus::ReadBig16(frame.data()) + 2;
    Write(frame.data(), std::min(length, frame.size()));
    // Any frame sent restarts the interval, so keep-alives appear only on an idle line.
    m_KeepAlive = kKeepAliveMs;
    if (frame.size() > 4 && frame[4] == static_cast<uint8_t>(EType::Message))
        TraceFrame(">", frame, sbus::kSendTraceLimit);
}

void CSerial_XSwitch_Sony_sBus::SendNow(EType type, std::span<const uint8_t> payload)
{
    SendFrame(EncodeFrame(type, payload));
}

bool CSerial_XSwitch_Sony_sBus::QueueMessage(std::span<const uint8_t> message)
{
    // At most one message leaves per QueueEmpty frame, so without a limit the queue would grow
    // while the peer is quiet. False tells the caller that the message was dropped.
    if (GetTransmitCount() >= kTransmitLimit)
    {
        TracePlain("~CA%s: Sony S-Bus: transmit queue full (%d frames), frame dropped", GetDisplayName().c_str(),
                   static_cast<int>(kTransmitLimit));
        return false;
    }
    auto queued = std::make_shared<CQueued_Message>();
    queued->bytes = EncodeFrame(EType::Message, message);
    QueueTransmit(std::move(queued));
    return true;
}

void CSerial_XSwitch_Sony_sBus::SendNextQueued()
{
    CQueued_MessagePtr next;
    if (DequeueTransmit(next) && next)
    {
        SendFrame(next->bytes);
        return;
    }
    // Labels give way to queued messages and wait until the hold time, renewed by takes and
    // crosspoint requests, has run out.
    if (m_LabelHold != 0)
        return;
    if (CQueued_MessagePtr label = NextLabelFrame())
        SendFrame(label->bytes);
}

// ---- receiving ---------------------------------------------------------------------------------------

void CSerial_XSwitch_Sony_sBus::ReceiveByte(uint8_t byte)
{
    std::lock_guard hold(m_Lock);
    switch (m_Reader.Push(byte))
    {
    case SbusFrameReader::EEvent::Frame:
        HandleFrame(m_Reader.Frame());
        break;
    case SbusFrameReader::EEvent::Short:
        TracePlain("~CA%s: Sony S-Bus: length field below 6, frame dropped", GetDisplayName().c_str());
        break;
    case SbusFrameReader::EEvent::NeedMore:
        break;
    }
}

void CSerial_XSwitch_Sony_sBus::HandleFrame(std::span<const uint8_t> frame)
{
    // The reader delivers no frame shorter than its header, so byte 4 exists; the payload may be
    // empty.
    const uint8_t type = frame[4];
    const std::span<const uint8_t> payload = frame.subspan(SbusFrameReader::kHeaderLength);
    const bool quiet = type == static_cast<uint8_t>(EType::QueueEmpty) || type == static_cast<uint8_t>(EType::Acknowledge) ||
                       (type == static_cast<uint8_t>(EType::Message) && payload.size() > 1 &&
                        (payload[1] & 0x0F) == static_cast<uint8_t>(ECode::DataRequest));
    if (!quiet)
        TraceFrame("<", frame, sbus::kReceiveTraceLimit, sbus::TypeName(type));
    // Any complete frame, whatever its type, is a sign of life and ends the refusal of takes.
    m_Silence = kSilenceMs;
    if (std::exchange(m_bSilent, false))
        TracePlain("%s: Sony S-Bus: frames again, takes accepted", GetDisplayName().c_str());
    ReportCommState(true);
    switch (static_cast<EType>(type))
    {
    case EType::Message:
        // Answers are only queued here; they leave one by one with later QueueEmpty frames, after
        // this acknowledgement.
        HandleMessage(payload);
        SendNow(EType::Acknowledge);
        break;
    case EType::PrimaryStop:
        SendNow(EType::Acknowledge);
        break;
    case EType::PrimaryStart:
        SendNow(EType::Acknowledge);
        SendNow(EType::Attached);
        break;
    // The peer's invitation to send: at most one message or label frame goes out, then the
    // acknowledgement.
    case EType::QueueEmpty:
        SendNextQueued();
        SendNow(EType::Acknowledge);
        break;
    // Not answered, since acknowledging an acknowledgement would never end. SendNextQueued has
    // already taken the message off the queue, so there is nothing to remove here.
    case EType::Acknowledge:
    case EType::NotAcknowledge:
        break;
    default:
        SendNow(EType::Acknowledge);
        break;
    }
}

void CSerial_XSwitch_Sony_sBus::HandleMessage(std::span<const uint8_t> message)
{
    if (message.size() < 2)
        return;
    TraceMessage(message);
    const uint8_t command = message[1];
    if (!(command & kMasterBit))
        return;
    // Done before the dispatch so that the reply to this very message already carries the new
    // address.
    if (m_bAutoResponse && message.size() > 2)
        m_Address = message[2];
    switch (static_cast<ECode>(command & 0x0F))
    {
    case ECode::CrosspointRequest:
        HandleCrosspointRequest(message);
        break;
    case ECode::DataRequest:
        HandleDataRequest(message);
        break;
    case ECode::DataTransfer:
        HandleDataTransfer(message);
        break;
    case ECode::TransferViaPrimary:
        // Exactly seven bytes with this kind and value are a label reset; other messages with this
        // code are ignored.
        if (message.size() == 7 && message[5] == sbus::kLabelResetKind && message[6] == sbus::kLabelResetValue)
            ResetLabels();
        break;
    case ECode::SwitchingResult:
        HandleSwitchingResult(message);
        break;
    case ECode::MessageCode:
        HandleMessageCode(message);
        break;
    default:
        break;
    }
}

// Memory reply, one message per piece of at most 128 bytes:
//     address, 44 (more follow) / 04 (last), station, start (2 bytes), the image bytes
void CSerial_XSwitch_Sony_sBus::HandleDataRequest(std::span<const uint8_t> message)
{
    if (message.size() < 7)
        return;
    const uint32_t start = sbus::ReadBig16(&message[3]);
    if (start >= kBankSize)
        return;
    // Clipped at the bank end. Well inside the bank, 300 bytes from 0x0100 become pieces of 128,
    // 128 and 44 bytes at 0x0100, 0x0180 and 0x0200, marked 0x44, 0x44 and 0x04. A count of 0
    // gives no reply.
    const uint32_t count = std::min(sbus::ReadBig16(&message[5]), kBankSize - start);
    for (uint32_t done = 0; done < count; done += kMemoryPiece)
    {
        const uint32_t piece = std::min<uint32_t>(kMemoryPiece, count - done);
        const uint32_t at = start + done;
        std::vector<uint8_t> reply{m_Address, done + piece < count ? sbus::kMorePieces : sbus::kLastPiece,
                                   m_StationNumber, static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at)};
        reply.insert(reply.end(), m_pImage->begin() + at, m_pImage->begin() + at + piece);
        // After a dropped piece the rest is given up, so no piece follows a gap.
        if (!QueueMessage(reply))
            return;
    }
}

void CSerial_XSwitch_Sony_sBus::HandleDataTransfer(std::span<const uint8_t> message)
{
    if (message.size() < 5)
        return;
    const uint32_t start = sbus::ReadBig16(&message[3]);
    if (start >= kBankSize)
        return;
    WriteImage(start, kBankSize, message.subspan(5));
}

// Code 12: byte 3 the kind; 4 = image write (byte 4: 1 for the upper bank, bytes 5-6 the start,
// from byte 7 the data); 27 = label report.
void CSerial_XSwitch_Sony_sBus::HandleMessageCode(std::span<const uint8_t> message)
{
    if (message.size() < 4)
        return;
    // Tested first because a label report has its own layout, and the seven bytes an image write
    // needs don't apply to it.
    if (message[3] == 0x1B)
    {
        HandleLabelReport(message);
        return;
    }
    if (message[3] != sbus::kSubImageWrite || message.size() < 7)
        return;
    const uint32_t start = sbus::ReadBig16(&message[5]);
    if (start >= kBankSize)
        return;
    // Any value of byte 4 other than 1 selects the lower bank. Passing the bank's own end below
    // keeps a long write from running past it.
    const uint32_t bank = message[4] == sbus::kUpperBank ? kBankSize : 0;
    WriteImage(bank + start, bank + kBankSize, message.subspan(7));
}

void CSerial_XSwitch_Sony_sBus::WriteImage(uint32_t start, uint32_t bankEnd, std::span<const uint8_t> bytes)
{
    size_t count = bytes.size();
    // The caller must pass a start below bankEnd, or the subtraction below would wrap. Ten bytes
    // written four before the end keep four and drop six.
    if (start + count > bankEnd)
    {
        TracePlain("~CA%s: Sony S-Bus: write at 0x%04x of %d bytes passes the bank end, %d bytes dropped",
                   GetDisplayName().c_str(), start, static_cast<int>(count), static_cast<int>(start + count - bankEnd));
        count = bankEnd - start;
    }
    std::copy_n(bytes.begin(), count, m_pImage->begin() + start);
    const uint32_t end = start + static_cast<uint32_t>(count);
    // Marks each tally block the written range touches; marks from earlier writes stay, so they
    // add up.
    for (int block = 0; block < kTallyBlocks; ++block)
        if (BlockTouched(TallyBlockOffset(block), start, end))
            m_MarkedBlocks = static_cast<uint16_t>(m_MarkedBlocks | (1u << block));
    UpdateTallies();
    ScanCrosspoints(start, end);
}

// The request's content isn't used; its arrival just holds back label frames for another
// kLabelHoldMs.
void CSerial_XSwitch_Sony_sBus::HandleCrosspointRequest(std::span<const uint8_t> /*message*/) { m_LabelHold = kLabelHoldMs; }

void CSerial_XSwitch_Sony_sBus::ScanCrosspoints(uint32_t /*start*/, uint32_t /*end*/)
{
    // Goes through every target whatever range was written; the shadow limits the reports to words
    // that changed.
    for (int t = 0; t < kCrosspointTargets; ++t)
    {
        const uint32_t at = kCrosspointBase + 2 * static_cast<uint32_t>(t);
        auto& image = *m_pImage;
        auto& shadow = *m_pShadow;
        if (image[at] == shadow[at] && image[at + 1] == shadow[at + 1])
            continue;
        // Updated before the range check, so a word that can't be reported is traced once and not
        // at each scan.
        shadow[at] = image[at];
        shadow[at + 1] = image[at + 1];
        // Words are 1-based: 00 05 is source 4, while 0 becomes -1, which is traced but not
        // reported.
        const int word = static_cast<int>(sbus::ReadBig16(&image[at]));
        TraceReportPlain("~CB%s: X-Switch: T:%04d, S:%04d, M:-- - Sony", GetDisplayName().c_str(), t, word - 1);
        if (word >= 1 && word <= kNumberLimit - 2)
            ReportCrosspoint(t, word - 1, 0, 0, nullptr, false);
    }
}

// From byte 3, groups of 4 bytes: level mask, target low, (target high << 4) | source high,
// source low; both 12-bit numbers are 1-based.
std::vector<CSerial_XSwitch_Sony_sBus::SCrosspointEntry> CSerial_XSwitch_Sony_sBus::DecodeEntries(
    std::span<const uint8_t> message)
{
    std::vector<SCrosspointEntry> entries;
    // FF 2C 12 05 decodes to mask FF, target 0x12C - 1 = 299 and source 0x205 - 1 = 516. One to
    // three leftover bytes are ignored, and a number of 0 becomes -1.
    for (size_t at = 3; at + 4 <= message.size(); at += 4)
        entries.push_back({message[at], ((message[at + 2] & 0xF0) << 4 | message[at + 1]) - 1,
                           ((message[at + 2] & 0x0F) << 8 | message[at + 3]) - 1});
    return entries;
}

// Inverse of one step of DecodeEntries: target 299 and source 516 give 2C 12 05 after the mask.
// The 1-based numbers must fit 12 bits, since higher bits are cut off.
std::array<uint8_t, 4> CSerial_XSwitch_Sony_sBus::EncodeEntry(uint8_t mask, int target, int source)
{
    const int t = target + 1;
    const int s = source + 1;
    return {mask, static_cast<uint8_t>(t), static_cast<uint8_t>(((t >> 4) & 0xF0) | ((s >> 8) & 0x0F)),
            static_cast<uint8_t>(s)};
}

void CSerial_XSwitch_Sony_sBus::HandleSwitchingResult(std::span<const uint8_t> message)
{
    for (const auto& [mask, target, source] : DecodeEntries(message))
    {
        // Each set bit is one level with its own report: mask 0x05 covers levels 0 and 2, mask 0
        // none.
        for (int m = 0; m < 8; ++m)
        {
            if (!(mask & (1u << m)))
                continue;
            char text[192];
            std::snprintf(text, sizeof text, "%s: X-Switch: T:%04d, S:%04d, M:%02d - Sony", GetDisplayName().c_str(),
                          target, source, m);
            TraceReportText(text, 'B');
            if (source >= 0 && source < kNumberLimit - 1 && target >= 0)
                ReportCrosspoint(target, source, m, 0, nullptr, false);
        }
    }
}

// ---- takes and tick ---------------------------------------------------------------------------------

// address, 01, station, FF, t mod 256, ((t >> 4) & F0) | ((s >> 8) & 0F), s mod 256 (1-based)
bool CSerial_XSwitch_Sony_sBus::SetCrosspoint(int target, int source, int /*layer*/)
{
    std::lock_guard hold(m_Lock);
    m_LabelHold = kLabelHoldMs;
    const int t = target + 1;
    const int s = source + 1;
    if (t < 1 || s < 1 || t >= kNumberLimit || s >= kNumberLimit)
        return false;
    // Refusing here keeps takes from piling up for a peer that isn't answering.
    if (m_bSilent || !IsItemOnline())
        return false;
    // The full mask addresses all eight levels, so the layer argument has no effect.
    const std::array<uint8_t, 4> entry = EncodeEntry(0xFF, target, source);
    const uint8_t take[] = {m_Address, sbus::kTakeCommand, m_StationNumber, entry[0], entry[1], entry[2], entry[3]};
    // True means queued, not switched; the crosspoint is reported when the router sends its result
    // or new image bytes.
    return QueueMessage(take);
}

void CSerial_XSwitch_Sony_sBus::OnTick(uint32_t elapsedMs)
{
    std::lock_guard hold(m_Lock);
    if (CountDownTimeout(m_KeepAlive, elapsedMs))
    {
        m_KeepAlive = kKeepAliveMs;
        const uint8_t zero[] = {0};
        SendNow(EType::KeepAlive, zero);
    }
    else
    {
        // Skipped in a tick that sends a keep-alive and made up for in a later one.
        TakeChangeNotifications();
    }
    CountDownTimeout(m_LabelHold, elapsedMs);
    if (CountDownTimeout(m_SourceScan, elapsedMs))
    {
        ScanSourceLabels();
        m_SourceScan = kSourceScanMs;
    }
    // The countdown comes last so that it runs only while supervised, online and not yet silent.
    // The loss is thus reported once, until HandleFrame clears m_bSilent.
    if (SupervisesSilence() && IsItemOnline() && !m_bSilent && CountDownTimeout(m_Silence, elapsedMs))
    {
        m_bSilent = true;
        TracePlain("~CA%s: Sony S-Bus: no frame for %d s, takes refused", GetDisplayName().c_str(),
                   static_cast<int>(kSilenceMs / 1000));
        ReportCommState(false);
    }
}
