/*
 * Plays the router and GPIO side of a request-and-answer serial protocol. Received bytes run
 * through ReceiveByte, which cuts them into messages by a length worked out on the way and checks
 * a running CRC. A good message goes to HandleMessage, which picks a handler by the message code
 * and sends the answer. Crosspoint sets are passed to ReportCrosspoint, crosspoint queries are
 * answered from the model's layers, and output commands are queued as GPI changes. HandleMessage
 * has to store the sequence number before it dispatches, because its answers echo it.
 */
#include "drivers/routers/klotz_dseries.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "comm/bulk_gate.h"
#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/routers/router_helpers.h"
#include "engine/queued_gpis.h"
#include "engine/ticket_connect.h"
#include "model/gpi_seam.h"
#include "model/layer.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Klotz_DSeries, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_Klotz_DSeries)

namespace klotz {

// Takes each byte lowest bit first. Passing an earlier result as crc continues the sum, so feeding
// a message byte by byte gives the same value as one call over the whole, and an empty span
// returns crc unchanged. ReceiveByte depends on both this and the sum reaching 0 once a message's
// own CRC has been run through it.
uint16_t Crc16(std::span<const uint8_t> bytes, uint16_t crc)
{
    for (const uint8_t byte : bytes)
    {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

const char* CodeName(uint16_t code)
{
    struct SName
    {
        ECode code;
        const char* name;
    };
    // Kept in step with ECode by hand. A code left out here is still handled as usual, but the
    // trace shows it as unknown.
    static constexpr SName kNames[] = {
        {klotz::ECode::SystemCommandStatus, "SystemCommandStatus"},
        {klotz::ECode::SystemStatus, "SystemStatus"},
        {klotz::ECode::SystemStatusQuery, "~CBSystemStatusQuery"},
        {klotz::ECode::SystemVersion, "SystemVersion"},
        {klotz::ECode::SystemVersionQuery, "~CBSystemVersionQuery"},
        {klotz::ECode::OutputCommandStatus, "OutputCommandStatus"},
        {klotz::ECode::OutputStatus, "OutputStatus"},
        {klotz::ECode::OutputStatusQuery, "OutputStatusQuery"},
        {klotz::ECode::OutputSet, "OutputSet"},
        {klotz::ECode::OutputClear, "OutputClear"},
        {klotz::ECode::OutputPulseHigh, "OutputPulseHigh"},
        {klotz::ECode::OutputPulseLow, "OutputPulseLow"},
        {klotz::ECode::OutputFlash, "OutputFlash"},
        {klotz::ECode::RouterCommandStatus, "RouterCommandStatus"},
        {klotz::ECode::RouterStatus, "RouterStatus"},
        {klotz::ECode::RouterStatusQuery, "~CBRouterStatusQuery"},
        {klotz::ECode::RouterCrosspointSet, "RouterCrosspointSet"},
        {klotz::ECode::RouterCrosspointStatus, "RouterCrosspointStatus"},
        {klotz::ECode::RouterCrosspointStatusQuery, "~CBRouterCrosspointStatusQuery"},
        {klotz::ECode::RouterCrosspointMonitor, "RouterCrosspointMonitor"},
        {klotz::ECode::RouterCrosspointIgnore, "RouterCrosspointIgnore"},
        {klotz::ECode::RouterCrosspointIgnoreAll, "RouterCrosspointIgnoreAll"},
        {klotz::ECode::InputCommandStatus, "InputCommandStatus"},
        {klotz::ECode::InputStatus, "InputStatus"},
        {klotz::ECode::InputStatusQuery, "InputStatusQuery"},
        {klotz::ECode::InputNotificationEnable, "InputNotificationEnable"},
        {klotz::ECode::InputNotificationDisable, "InputNotificationDisable"},
        {klotz::ECode::InputMaintain, "InputMaintain"},
        {klotz::ECode::InputLeadingEdgeHigh, "InputLeadingEdgeHigh"},
        {klotz::ECode::InputLeadingEdgeLow, "InputLeadingEdgeLow"},
        {klotz::ECode::InputIgnore, "InputIgnore"},
        {klotz::ECode::InputState, "InputState"},
        {klotz::ECode::InputStateQuery, "InputStateQuery"},
    };
    for (const SName& entry : kNames)
        if (static_cast<uint16_t>(entry.code) == code)
            return entry.name;
    return nullptr;
}

std::vector<uint8_t> Seal(std::vector<uint8_t> message)
{
    const uint16_t crc = Crc16(message);
    // The low byte has to go first: only in that order does the CRC over the sealed message come
    // to 0, which is the receiver's whole test. A CRC of 0x6F91 is appended as 91 6F.
    message.push_back(static_cast<uint8_t>(crc & 0xFF));
    message.push_back(static_cast<uint8_t>(crc >> 8));
    return message;
}

// F0 D2 seq N code(lo, hi) payload CRC(lo, hi), N = 2 + payload bytes
std::vector<uint8_t> Reply(uint8_t sequence, ECode code, std::span<const uint8_t> payload)
{
    const auto value = static_cast<uint16_t>(code);
    // The length byte counts the two code bytes as well, so a 2-byte payload gives 4. The sum is
    // narrowed to one byte, so callers must keep the payload to 253 bytes, which gives 255.
    std::vector<uint8_t> message = {kStart, kReplyType, sequence, static_cast<uint8_t>(payload.size() + 2),
                                    static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
    message.insert(message.end(), payload.begin(), payload.end());
    return Seal(std::move(message));
}

}  // namespace klotz

namespace {

// Does no bounds check: the caller must make sure that at + 1 is still inside the span. The bytes
// 34 12 read as 0x1234.
uint16_t KlotzWord(std::span<const uint8_t> bytes, std::size_t at) { return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)); }

// Keeps only the low 16 bits of value, so callers have to rule out larger numbers beforehand.
void KlotzPutWord(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

// Ready-made payloads holding one 16-bit value, low byte first. The status queries are answered
// with 1 and the set and output commands with 0.
constexpr std::array<uint8_t, 2> kKlotzOne = {1, 0};
constexpr std::array<uint8_t, 2> kKlotzZero = {0, 0};
constexpr char kKlotzVersion[] = "Morvantis";  // sent with its terminating zero

}  // namespace


CSerial_XSwitch_Klotz_DSeries::CSerial_XSwitch_Klotz_DSeries()
{
    // One layer for each bit of the 16-bit level mask, so that every bit a request can set has a
    // layer number.
    SetLayerCount(kLayerCount);
    SetReplyTimeouts(kRetryIntervalMs, kLossLimitMs, kAllowanceMs);
    m_Buffer.reserve(klotz::kMaxMessage);
}

CSerial_XSwitch_Klotz_DSeries::~CSerial_XSwitch_Klotz_DSeries() { CSerial_Admin::UnregisterInterfaces(this); }

void CSerial_XSwitch_Klotz_DSeries::LoadSettings()
{
    CSerial_XSwitch::LoadSettings();
    // The settings are read into plain locals that start at the defaults and are copied to the
    // atomics afterwards, so the parser never sees a default that is about to be replaced.
    const auto readPair = [this](const char* baseName, const char* sizeName, std::atomic<int32_t>& base, std::atomic<int32_t>& size) {
        int32_t b = kDefaultBase;
        int32_t s = kDefaultSize;
        GetSettingInt(baseName, b);
        GetSettingInt(sizeName, s);
        SetSettingInt(baseName, b);
        SetSettingInt(sizeName, s);
        base = b;
        size = s;
    };
    readPair("GPI-Base", "GPI-Size", m_GpiBase, m_GpiSize);
    readPair("GPO-Base", "GPO-Size", m_GpoBase, m_GpoSize);
}

void CSerial_XSwitch_Klotz_DSeries::OnConnected()
{
    // Drops a message cut off by the end of the last connection; otherwise the first new bytes
    // would be added to it. Buffer, CRC and expected length may keep old values, as the next start
    // byte resets all three.
    m_bInMessage = false;
    TraceOpenRouterRole();
}

void CSerial_XSwitch_Klotz_DSeries::OnTick(uint32_t elapsedMs) { CheckReplyTimeouts(elapsedMs); }

void CSerial_XSwitch_Klotz_DSeries::OnCommunicationLost() { ClearTransmitQueue(); }

bool CSerial_XSwitch_Klotz_DSeries::OnRetry(uint32_t /*attempt*/)
{
    ClearTransmitQueue();
    return true;
}

void CSerial_XSwitch_Klotz_DSeries::OnCommunicationRestored(bool wasNotOk)
{
    if (!wasNotOk)
        ReportCommState(true);
}

// ---- receiving ----------------------------------------------------------------------------------

size_t CSerial_XSwitch_Klotz_DSeries::ReceiveBlock(const uint8_t* data, size_t length)
{
    // Has to live until the function returns, so that it spans every answer that ReceiveByte sends
    // for this block.
    CSerial_BulkGate gate(this);
    for (size_t i = 0; i < length; ++i)
        ReceiveByte(data[i]);
    return length;
}

// Works in two states: between messages it waits for a start byte, inside one it collects until
// the expected length is reached. A 0xF0 inside a message is plain data, so after a garbled length
// the parser finds its place again only once that many bytes have gone by.
void CSerial_XSwitch_Klotz_DSeries::ReceiveByte(uint8_t byte)
{
    if (!m_bInMessage)
    {
        if (byte != klotz::kStart)
            return;
        m_bInMessage = true;
        m_Buffer.assign(1, byte);
        m_Crc = klotz::Crc16(std::span(&byte, 1));
        // 0 means that the length is not known yet, which holds off the completeness check below.
        m_Expected = 0;
        return;
    }
    m_Buffer.push_back(byte);
    // The two CRC bytes at the end are summed like the others, so no separate comparison is
    // needed.
    m_Crc = klotz::Crc16(std::span(&byte, 1), m_Crc);
    // The second byte decides the form. Short messages are 5 bytes in all; a long one has to wait
    // for its length byte, the fourth. Its total is 4 bytes up to there, the counted bytes and 2
    // for the CRC: a length byte of 4 gives 10, and the largest, 255, gives 261.
    if (m_Buffer.size() == 2 && !(m_Buffer[1] & klotz::kLongBit))
        m_Expected = 5;
    else if (m_Buffer.size() == 4 && (m_Buffer[1] & klotz::kLongBit))
        m_Expected = static_cast<std::size_t>(m_Buffer[3]) + 6;
    if (m_Expected != 0 && m_Buffer.size() == m_Expected)
    {
        m_bInMessage = false;
        // A message summed together with its own CRC gives 0. With any other result HandleMessage
        // is not called, so a damaged message neither changes the stored sequence number nor
        // resets the reply timer.
        if (m_Crc != 0)
        {
            Send(klotz::Seal({klotz::kStart, klotz::kReject, 0x01}));
            return;
        }
        HandleMessage(m_Buffer);
        return;
    }
    if (m_Buffer.size() >= klotz::kMaxMessage)
        m_bInMessage = false;  // dropped without an answer
}

void CSerial_XSwitch_Klotz_DSeries::TraceMessage(std::span<const uint8_t> message)
{
    if (!IsTraceOn())
        return;
    std::string text = "\v" + FormatCurrentTimeOfDay() + " <<< " + GetDisplayName() + " - Klotz D-Series: ";
    const bool isLong = message[1] & klotz::kLongBit;
    if (!isLong)
    {
        TraceText(text + router_helpers::FormatHexBytes(message), 'F');
        return;
    }
    const std::size_t payloadEnd = message.size() - 2;
    const uint16_t code = KlotzWord(message, 4);
    const char* name = klotz::CodeName(code);
    text += router_helpers::FormatHexBytes(message.subspan(0, 4)) + " ~CB" + router_helpers::FormatHexBytes(message.subspan(4, 2)) +
            "~CF " + router_helpers::FormatHexBytes(message.subspan(6, payloadEnd - 6)) + " " +
            router_helpers::FormatHexBytes(message.subspan(payloadEnd)) + " - " + (name ? name : "~CAUnknown");
    if (m_bHasSequence && message[2] == m_PreviousSequence)
        text += "~CA - Repeated";
    TraceText(text, 'F');
}

// Expects a message whose CRC has already been checked, as it does not check again. Acknowledges
// whatever it has no handler for.
void CSerial_XSwitch_Klotz_DSeries::HandleMessage(std::span<const uint8_t> message)
{
    if (message.size() < 5)
        return;
    // Comes before the code is looked at, so short messages and unknown codes also count as a sign
    // of life.
    ResetReplyTimer();
    TraceMessage(message);
    m_PreviousSequence = m_Sequence;
    m_Sequence = message[2];
    m_bHasSequence = true;
    // A long message needs 8 bytes to hold a code: 4 in front, 2 for the code, 2 for the CRC.
    // Anything less is acknowledged without reading one.
    if (!(message[1] & klotz::kLongBit) || message.size() < 8)
    {
        SendAck();
        return;
    }
    const auto code = static_cast<klotz::ECode>(KlotzWord(message, 4));
    // Leaves out the 6 bytes in front and the 2 CRC bytes. An 8-byte message gives an empty
    // payload, for which the entry loops of the handlers do nothing.
    const std::span<const uint8_t> payload = message.subspan(6, message.size() - 8);
    switch (code)
    {
    case klotz::ECode::SystemStatusQuery: Send(klotz::Reply(m_Sequence, klotz::ECode::SystemStatus, kKlotzOne)); break;
    case klotz::ECode::SystemVersionQuery:
        // sizeof works here because the constant is an array: it gives 10, the nine letters and
        // the zero. With a pointer it would give the pointer's size.
        Send(klotz::Reply(m_Sequence, klotz::ECode::SystemVersion,
                          std::span(reinterpret_cast<const uint8_t*>(kKlotzVersion), sizeof kKlotzVersion)));
        break;
    case klotz::ECode::OutputStatusQuery: Send(klotz::Reply(m_Sequence, klotz::ECode::OutputStatus, kKlotzOne)); break;
    case klotz::ECode::RouterStatusQuery: Send(klotz::Reply(m_Sequence, klotz::ECode::RouterStatus, kKlotzOne)); break;
    case klotz::ECode::InputStatusQuery: Send(klotz::Reply(m_Sequence, klotz::ECode::InputStatus, kKlotzOne)); break;
    case klotz::ECode::RouterCrosspointStatusQuery: OnCrosspointStatusQuery(payload); break;
    case klotz::ECode::RouterCrosspointSet:
        // The handler returns nothing, so the zero status goes out whatever the entries held. The
        // output commands below work the same way, even when no GPI base is set.
        OnCrosspointSet(payload);
        Send(klotz::Reply(m_Sequence, klotz::ECode::RouterCommandStatus, kKlotzZero));
        break;
    case klotz::ECode::OutputSet:
    case klotz::ECode::OutputClear:
    case klotz::ECode::OutputPulseHigh:
    case klotz::ECode::OutputPulseLow:
        OnOutputCommand(code, payload);
        Send(klotz::Reply(m_Sequence, klotz::ECode::OutputCommandStatus, kKlotzZero));
        break;
    // Also takes codes that have a name but no action here, such as OutputFlash or
    // InputStateQuery.
    default: SendAck(); break;
    }
}

// ---- requests -----------------------------------------------------------------------------------

void CSerial_XSwitch_Klotz_DSeries::OnCrosspointSet(std::span<const uint8_t> payload)
{
    // entries: destination (16), source (16), level mask (16)
    for (std::size_t at = 0; at + 6 <= payload.size(); at += 6)
    {
        const uint16_t destination = KlotzWord(payload, at);
        const uint16_t source = KlotzWord(payload, at + 2);
        const uint16_t mask = KlotzWord(payload, at + 4);
        if (IsTraceOn())
            TracePlain(" Set: %04x - %d << %d\v", mask, destination, source);
        // One entry can give several reports: mask 0x0005 reports the same destination and source
        // on levels 0 and 2.
        for (int level = 0; level < kLayerCount; ++level)
        {
            if (!(mask & (1u << level)))
                continue;
            TraceReport("\v~CB%s: X-Switch: T:%04d, S:%04d, L:%d - Klotz D-Series\v",
                        GetDisplayName().c_str(), destination, source, level);
            ReportCrosspoint(destination, source, level, 0, nullptr, false);
        }
    }
}

void CSerial_XSwitch_Klotz_DSeries::OnCrosspointStatusQuery(std::span<const uint8_t> payload)
{
    // entries asked: destination (16), level mask (16); answered: destination, answered mask,
    // one source (16) per answered level. Replies are split so that each holds whole entries
    // within the 253 payload bytes a reply can carry.
    std::vector<std::vector<uint8_t>> replies(1);
    for (std::size_t at = 0; at + 4 <= payload.size(); at += 4)
    {
        const uint16_t destination = KlotzWord(payload, at);
        const uint16_t asked = KlotzWord(payload, at + 2);
        uint16_t answered = 0;
        std::vector<uint8_t> sources;
        for (int level = 0; level < kLayerCount; ++level)
        {
            if (!(asked & (1u << level)))
                continue;
            CmLayer* layer = GetLayer(level);
            // A missing layer is treated like a destination without a source.
            const int source = layer ? layer->GetConnectedSourceIndex(destination) : -1;
            // Skips the level before its bit is set in answered. Bits and sources must stay
            // paired, because the sources carry no level of their own and follow in rising level
            // order: mask 5 with sources 9 and 4 means level 0 has 9 and level 2 has 4.
            if (source < 0 || source > 0xFFFF)
                continue;
            answered = static_cast<uint16_t>(answered | (1u << level));
            KlotzPutWord(sources, static_cast<uint32_t>(source));
        }
        if (answered == 0)
            continue;
        std::vector<uint8_t> entry;
        KlotzPutWord(entry, destination);
        KlotzPutWord(entry, answered);
        entry.insert(entry.end(), sources.begin(), sources.end());
        // An entry has at most 4 + 16 * 2 = 36 bytes, so it always fits a fresh reply. With 6-byte
        // entries the first reply takes 42 of them, 252 bytes, and the 43rd would make 258.
        if (replies.back().size() + entry.size() > klotz::kMaxPayload)
            replies.emplace_back();
        replies.back().insert(replies.back().end(), entry.begin(), entry.end());
    }
    // The first entry built always lands in the first reply, so an empty one means that nothing
    // asked for has a source, or that the query held no whole entry.
    if (replies.front().empty())
    {
        Send(klotz::Reply(m_Sequence, klotz::ECode::RouterCommandStatus, kKlotzZero));
        return;
    }
    // All parts of a split answer carry the sequence number of the one query.
    for (const std::vector<uint8_t>& reply : replies)
        Send(klotz::Reply(m_Sequence, klotz::ECode::RouterCrosspointStatus, reply));
}

void CSerial_XSwitch_Klotz_DSeries::OnOutputCommand(klotz::ECode code, std::span<const uint8_t> payload)
{
    // Read once, so that a whole command works with the same values even if the settings are
    // loaded again meanwhile.
    const int32_t base = m_GpiBase.load();
    const int32_t size = m_GpiSize.load();
    // The default base of -1 switches output commands off; the caller still answers them.
    if (base < 0)
        return;
    int32_t level = eeGpiValue_Set;
    switch (code)
    {
    case klotz::ECode::OutputClear: level = eeGpiValue_Clear; break;
    case klotz::ECode::OutputPulseHigh: level = eeGpiValue_PulseHigh; break;
    case klotz::ECode::OutputPulseLow: level = eeGpiValue_PulseLow; break;
    default: break;  // OutputSet sets the input
    }
    // entries: group (16), bit mask (32)
    for (std::size_t at = 0; at + 6 <= payload.size(); at += 6)
    {
        const uint32_t group = KlotzWord(payload, at);
        // The low word of the mask comes first: the bytes 08 00 00 00 are bit 3, and 00 00 01 00
        // are bit 16.
        const uint32_t mask = KlotzWord(payload, at + 2) | (static_cast<uint32_t>(KlotzWord(payload, at + 4)) << 16);
        for (uint32_t bit = 0; bit < 32; ++bit)
        {
            // Each group covers 32 indexes, so group 1, bit 0 is index 32, which a size of 32
            // already shuts out. The index is signed so that a zero or negative size lets nothing
            // through. With base 100, group 0, bit 3 changes input 103.
            const int64_t index = static_cast<int64_t>(group) * 32 + bit;
            if ((mask & (1u << bit)) && index < size)
                QueueGpiChange(nullptr, eeGpiTable_Inputs, static_cast<uint32_t>(base + index), level, GetDisplayName(), 0);
        }
    }
}

// ---- sending ------------------------------------------------------------------------------------

void CSerial_XSwitch_Klotz_DSeries::SendAck() { Send(klotz::Seal({klotz::kStart, klotz::kAck, m_Sequence})); }

// Takes a message that already has its CRC. All answers of the driver leave through here, so each
// one shows up in the trace.
void CSerial_XSwitch_Klotz_DSeries::Send(const std::vector<uint8_t>& message)
{
    Write(message.data(), message.size());
    if (IsTraceOn())
        TraceText("\v" + FormatCurrentTimeOfDay() + " >>> " + GetDisplayName() + " - Klotz D-Series: " +
                      router_helpers::FormatHexBytes(message),
                  'N');
}
