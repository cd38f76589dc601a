/*
 * Turns display texts and tally words into TSL 3.1, 4.0 and 5.0 messages, and turns the same
 * messages arriving on the port back into texts and tallies for the display base. Outbound,
 * SendDisplay builds the message and hands it to SendMessage, where 5.0 adds its framing. Inbound,
 * ReceiveByte collects bytes in a member buffer until the message is complete, closes the
 * collection and calls ParseDisplayMessage, which passes a good one to OnDisplayReceived. Version
 * 4.0 reuses the 3.1 collector with a longer length and checks the checksum in its own
 * ParseDisplayMessage. In 5.0 an unframed UDP datagram skips the collector.
 */
#include "drivers/displays/tsl_umd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "comm/communication_service.h"
#include "comm/port_text.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/displays/display_support.h"
#include "platform/text_encoding.h"

MV_IMPLEMENT_DYNCREATE(CSerial_UMD_TSL31, CSerial_UMD)
MV_IMPLEMENT_DYNCREATE(CSerial_UMD_TSL40, CSerial_UMD_TSL31)
MV_IMPLEMENT_DYNCREATE(CSerial_UMD_TSL50, CSerial_UMD)
MV_REGISTER_DRIVER(CSerial_UMD_TSL31)
MV_REGISTER_DRIVER(CSerial_UMD_TSL40)
MV_REGISTER_DRIVER(CSerial_UMD_TSL50)

namespace tsl_umd_detail {

constexpr size_t kTextBytes = 16;
constexpr size_t kHalfCharacters = 8;
constexpr uint8_t kVersionTwoExtended = 0x02;
constexpr uint8_t kDisplayRightDefault = 0x3F;
constexpr char kReceivedColour = 'D';
constexpr char kErrorColour = 'A';
constexpr uint64_t kDropTraceIntervalMs = 1000;

/// The first `count` code points of the text, blank padded to `count`.
std::string FitCharacters(const std::string& text, size_t count)
{
    std::string fitted(platform::CutToCodePoints(text, count));
    // The padding is counted in code points, not bytes, so eight two-byte characters need no
    // blanks; the min keeps the unsigned subtraction from wrapping.
    fitted.append(count - std::min(count, platform::CountCodePoints(fitted)), ' ');
    return fitted;
}

/// `bytes` cut or blank padded to 16 bytes at `out`, with everything outside printable ASCII
/// sent as "?" (a receiver takes a byte with bit 7 set as a header).
void PutText(uint8_t* out, const std::string& bytes)
{
    // The field is blanked first, so a short text is padded without further work; no terminating
    // zero is written.
    std::memset(out, ' ', kTextBytes);
    std::memcpy(out, bytes.data(), std::min(bytes.size(), kTextBytes));
    display_support::MakePrintable(out, kTextBytes);
}

// Reads the low byte first whatever the host's byte order or alignment: 0x2C 0x01 gives 300. The
// caller must have checked that two bytes are there.
uint16_t Word(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

void PutWord(std::string& out, uint16_t word)
{
    out += static_cast<char>(word & 0xFF);
    out += static_cast<char>(word >> 8);
}

/// The longest prefix of well-formed UTF-8 `text` of at most `limit` bytes that ends on a
/// character boundary.
std::string CutUtf8Bytes(const std::string& text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    size_t end = limit;
    // text[end] is the first byte left out; while it is a continuation byte the cut would split a
    // character, so it moves back. With "x" and 300 two-byte characters, byte 500 is a
    // continuation byte and 499 bytes remain.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

/// The text of a received display message: bytes 2..17 in the system code page, up to the
/// first zero byte.
std::string ReceivedText(const uint8_t* bytes)
{
    // The field need not hold a zero byte, so strnlen stops at 16 characters rather than running
    // on into the checksum.
    const char* text = reinterpret_cast<const char*>(bytes + 2);
    return display_support::FromAnsi(std::string_view(text, strnlen(text, kTextBytes)));
}

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace tsl_umd_detail

namespace tud = tsl_umd_detail;

// =============================================================================================
// TSL 3.1

CSerial_UMD_TSL31::CSerial_UMD_TSL31() : CSerial_UMD_TSL31(kMaxDisplays, kMessageLength) {}

// The length decides when ReceiveByte treats a message as complete. It must not exceed the 24
// bytes of m_Buffer; 3.1 passes 18 and 4.0 passes 20.
CSerial_UMD_TSL31::CSerial_UMD_TSL31(int32_t maxDisplays, size_t messageLength)
    : CSerial_UMD(maxDisplays), m_ReceiveLength(messageLength)
{
}

void CSerial_UMD_TSL31::InitializeTallies()
{
    // The map values are 1, 2, 4 and 8, the bit positions that BuildMessage copies into the
    // control byte.
    for (int32_t i = 0; i < 4; ++i)
        SetTallyMapEntry(i, static_cast<uint16_t>(1u << i), 0);
}

// Byte 0 0x80 + index, byte 1 0x30 | tallies 1..4, bytes 2..17 the text.
void CSerial_UMD_TSL31::BuildMessage(uint8_t* out, int32_t index, const std::string& text, uint32_t tally)
{
    out[0] = static_cast<uint8_t>(kHeader + (index & 0x7F));
    // The mask keeps higher tally bits out of the brightness field: tally 0x1F gives 0x30 | 0x0F =
    // 0x3F.
    out[1] = static_cast<uint8_t>(kBrightnessFull | (tally & 0x0F));
    // The text is converted to the system code page before PutText cuts it, so the 16 positions
    // count converted bytes and not UTF-8 bytes.
    tud::PutText(out + 2, display_support::ToAnsi(text + std::string(tud::kTextBytes, ' ')));
}

// Displays 2k and 2k+1 share address k: tallies 1 and 2 of each half, 8 characters each.
void CSerial_UMD_TSL31::BuildSplitMessage(uint8_t* out, int32_t index, const std::string& text1, uint32_t tally1,
                                          const std::string& text2, uint32_t tally2)
{
    out[0] = static_cast<uint8_t>(kHeader + ((index / 2) & 0x7F));
    // The second half's two tallies move up to bits 2 and 3: tally1 0x1 and tally2 0x2 give 0x30 |
    // 0x01 | 0x08 = 0x39.
    out[1] = static_cast<uint8_t>(kBrightnessFull | (tally1 & 0x03) | ((tally2 & 0x03) << 2));
    // Each half is fitted to eight characters before joining, so the second text starts at the
    // ninth position however short or long the first is.
    tud::PutText(out + 2, display_support::ToAnsi(tud::FitCharacters(text1, tud::kHalfCharacters) +
                                                  tud::FitCharacters(text2, tud::kHalfCharacters)));
}

void CSerial_UMD_TSL31::SendDisplay(int32_t index, const std::string& text, uint32_t tally)
{
    uint8_t message[kMessageLength];
    BuildMessage(message, index, text, tally);
    SendMessage(message, sizeof message);
}

void CSerial_UMD_TSL31::SendSplitDisplay(int32_t index, const std::string& text1, uint32_t tally1,
                                         const std::string& text2, uint32_t tally2)
{
    uint8_t message[kMessageLength];
    BuildSplitMessage(message, index, text1, tally1, text2, tally2);
    SendMessage(message, sizeof message);
}

// Bit 7 is the one synchronisation mark. Between calls m_Fill stays below m_ReceiveLength, which
// keeps the write index inside m_Buffer; 0 means that no message is open.
void CSerial_UMD_TSL31::ReceiveByte(uint8_t byte)
{
    if (byte & kHeader)
    {
        // A header starts a message; an unfinished one is dropped.
        m_Buffer[0] = byte;
        m_Fill = 1;
    }
    else if (m_Fill == 0)
    {
        // Without an open message there is nowhere to put the byte. The extended bytes 20 and 21
        // of a 4.0 message also end here, since the message was closed at 20 bytes.
        return;
    }
    else
    {
        m_Buffer[m_Fill++] = byte;
    }
    if (m_Fill == m_ReceiveLength)
    {
        // Closing the message before parsing makes the collector wait for a new header, whatever
        // the parser decides about this one.
        m_Fill = 0;
        ParseDisplayMessage(m_Buffer.data(), m_ReceiveLength);
    }
}

void CSerial_UMD_TSL31::TraceReceived(const uint8_t* bytes, size_t length, const char* suffix, char colour)
{
    char head[32];
    std::snprintf(head, sizeof head, "   #%02d,%02x - ", bytes[0] & 0x7F, bytes[1]);
    // Takes the full 16 bytes, whereas ReceivedText stops at the first zero byte, so the traced
    // text can be longer than the reported one.
    const std::string text(reinterpret_cast<const char*>(bytes + 2), tud::kTextBytes);
    display_support::TraceData(*this, false, "TSL",
                               gpio_driver::Hex(bytes, length) + head + "\"" +
                                   tud::Trimmed(display_support::FromAnsi(text)) + "\"" + suffix,
                               colour);
}

void CSerial_UMD_TSL31::ReportReceived(const uint8_t* bytes)
{
    // Address and tallies are masked out of the first two bytes, which drops the header mark and
    // the brightness: 0x82 0x35 reports display 2 with tallies 0x5.
    OnDisplayReceived(bytes[0] & 0x7F, bytes[1] & 0x0F, tud::ReceivedText(bytes));
}

void CSerial_UMD_TSL31::ParseDisplayMessage(const uint8_t* bytes, size_t length)
{
    if (length < kMessageLength)
        return;
    if (IsTraceOn())
        TraceReceived(bytes, length, "", tud::kReceivedColour);
    ReportReceived(bytes);
}

// =============================================================================================
// TSL 4.0

CSerial_UMD_TSL40::CSerial_UMD_TSL40() : CSerial_UMD_TSL31(kMaxDisplays, kReceivedLength) {}

void CSerial_UMD_TSL40::InitializeTallies()
{
    // One map word feeds two message bytes: the low bits go to the control byte and bits 8..13 to
    // display L. 0x0401 therefore sets control bit 0 and sends 0x04 as display L.
    SetTallyMapEntry(0, 0x0401, 0);
    SetTallyMapEntry(1, 0x2002, 0);
    SetTallyMapEntry(2, 0x0304, 0);
    SetTallyMapEntry(kTallyIdle, 0, 0);
}

uint8_t CSerial_UMD_TSL40::Checksum(const uint8_t* bytes)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < kMessageLength; ++i)
        sum += bytes[i];
    // Seven bits keep the checksum from looking like a header. For display 1 with a blank text and
    // no tally the sum is 0x81 + 0x30 + 16 * 0x20 = 0x2B1, and its negative AND 0x7F is 0x4F.
    return static_cast<uint8_t>((0u - sum) & 0x7F);
}

// Bytes 18..21: checksum, 0x02, display L (tally word bits 8..13), display R 0x3F.
void CSerial_UMD_TSL40::Finish(uint8_t* message, uint32_t tally)
{
    // The checksum covers bytes 0..17, so those must be final before this call; changing one
    // afterwards makes the receiver reject the message.
    message[18] = Checksum(message);
    message[19] = tud::kVersionTwoExtended;
    message[20] = static_cast<uint8_t>((tally >> 8) & 0x3F);
    message[21] = tud::kDisplayRightDefault;
}

void CSerial_UMD_TSL40::SendDisplay(int32_t index, const std::string& text, uint32_t tally)
{
    uint8_t message[kSentLength];
    BuildMessage(message, index, text, tally);
    // Must come before Finish, which sums this byte. Bits 4 and 5 stay set whatever the tally word
    // holds.
    message[1] = static_cast<uint8_t>(kBrightnessFull | (tally & 0x3F));
    Finish(message, tally);
    SendMessage(message, sizeof message);
}

void CSerial_UMD_TSL40::SendSplitDisplay(int32_t index, const std::string& text1, uint32_t tally1,
                                         const std::string& text2, uint32_t tally2)
{
    uint8_t message[kSentLength];
    BuildSplitMessage(message, index, text1, tally1, text2, tally2);
    // The two halves share one display L byte, which is filled from the first text's tally word;
    // bits 8..13 of tally2 are not sent.
    Finish(message, tally1);
    SendMessage(message, sizeof message);
}

void CSerial_UMD_TSL40::ParseDisplayMessage(const uint8_t* bytes, size_t length)
{
    if (length < kReceivedLength)
        return;
    uint32_t sum = 0;
    // The loop includes byte 18, so in a good message the sum and its negative cancel in the low
    // seven bits: 0x2B1 + 0x4F = 0x300. The version byte lies outside the sum.
    for (size_t i = 0; i <= kMessageLength; ++i)
        sum += bytes[i];
    const bool good = (sum & 0x7F) == 0;
    if (!good)
        TraceReceived(bytes, length, " - Checksum Error", tud::kErrorColour);
    else if (IsTraceOn())
        TraceReceived(bytes, length, "", tud::kReceivedColour);
    if (good)
        ReportReceived(bytes);
}

// =============================================================================================
// TSL 5.0

CSerial_UMD_TSL50::CSerial_UMD_TSL50() : CSerial_UMD(kMaxDisplays) {}

void CSerial_UMD_TSL50::InitializeTallies()
{
    // The values occupy separate two-bit fields, so the inputs do not disturb each other: 0x0004
    // puts 1 in bits 2..3, 0x0020 puts 2 in bits 4..5 and 0x0003 puts 3 in bits 0..1.
    SetTallyMapEntry(0, 0x0004, 0);
    SetTallyMapEntry(1, 0x0020, 0);
    SetTallyMapEntry(2, 0x0003, 0);
    SetTallyMapEntry(kTallyIdle, 0, 0);
    m_TextEncoding = eeTextAnsi;
    if (!GetSettingInt("Text Encoding", m_TextEncoding))
        SetSettingInt("Text Encoding", eeTextAnsi);
}

void CSerial_UMD_TSL50::LoadDriverSettings()
{
    m_bForceTcpFraming = false;
    GetSettingBool("Force TCP Framing", m_bForceTcpFraming);
    GetSettingInt("Text Encoding", m_TextEncoding);
}

std::string CSerial_UMD_TSL50::BuildPacket(int32_t index, const std::string& text, uint32_t tally, int32_t encoding)
{
    std::string body;
    uint8_t flags = 0;
    if (encoding == eeTextUnicode)
    {
        std::u16string units = platform::Utf8ToUtf16(text);
        // 250 UTF-16 units fill the 500 text bytes. If the last unit kept is a high surrogate, its
        // partner would be cut off, so 249 letters and one emoji shrink to 249 units.
        size_t count = std::min(units.size(), kMaxText / 2);
        if (count < units.size() && count > 0 && units[count - 1] >= 0xD800 && units[count - 1] <= 0xDBFF)
            --count;  // never half a surrogate pair
        for (size_t i = 0; i < count; ++i)
            tud::PutWord(body, units[i]);
        flags = kFlagUnicode;
    }
    else if (encoding == eeTextUtf8)
    {
        body = tud::CutUtf8Bytes(text, kMaxText);
    }
    else
    {
        // Encoding values other than 1 and 2 end up here as well.
        body = display_support::ToAnsi(text).substr(0, kMaxText);
    }
    std::string packet;
    packet.reserve(kHeaderLength + body.size());
    // The count leaves out its own two bytes: three text bytes give 12 - 2 + 3 = 13. The largest
    // value is 510, well within 16 bits.
    tud::PutWord(packet, static_cast<uint16_t>(kHeaderLength - 2 + body.size()));
    packet += '\0';                       // VER
    packet += static_cast<char>(flags);   // FLAGS
    tud::PutWord(packet, 0);                   // SCREEN
    tud::PutWord(packet, static_cast<uint16_t>(index));
    tud::PutWord(packet, static_cast<uint16_t>(tally & 0xFFFF));
    tud::PutWord(packet, static_cast<uint16_t>(body.size()));
    return packet + body;
}

std::string CSerial_UMD_TSL50::Frame(const uint8_t* packet, size_t length)
{
    std::string framed;
    framed.reserve(length + 8);
    framed += static_cast<char>(kDle);
    framed += static_cast<char>(kStx);
    for (size_t i = 0; i < length; ++i)
    {
        framed += static_cast<char>(packet[i]);
        // Doubling covers the header fields too, so index 254 goes out as FE FE. The byte count
        // inside the packet still refers to the undoubled bytes.
        if (packet[i] == kDle)
            framed += static_cast<char>(kDle);
    }
    return framed;
}

void CSerial_UMD_TSL50::SendDisplay(int32_t index, const std::string& text, uint32_t tally)
{
    const std::string packet = BuildPacket(index, text, tally, m_TextEncoding);
    SendMessage(reinterpret_cast<const uint8_t*>(packet.data()), packet.size());
}

void CSerial_UMD_TSL50::SendMessage(const uint8_t* bytes, size_t length)
{
    // BuildPacket's output arrives here unframed; a datagram already marks where a packet ends,
    // while a byte stream needs DLE STX to find the start.
    if (IsUdp() && !m_bForceTcpFraming)
    {
        CSerial_UMD::SendMessage(bytes, length);
        return;
    }
    const std::string framed = Frame(bytes, length);
    CSerial_UMD::SendMessage(reinterpret_cast<const uint8_t*>(framed.data()), framed.size());
}

size_t CSerial_UMD_TSL50::OnReceiveBlock(const uint8_t* data, size_t length, CSerial_Overlapped* request)
{
    if (!IsUdp())
        return CSerial_UMD::OnReceiveBlock(data, length, request);
    // Without a request there is no sender to compare, and the datagram is parsed. A dropped
    // datagram still returns its full length, so it counts as consumed.
    if (request && !AcceptSender(request->GetSender()))
        return length;
    ParseDatagram(data, length);
    return length;
}

bool CSerial_UMD_TSL50::AcceptSender(const SIpv4Endpoint& sender)
{
    // The port text names the peer; datagrams from anyone else are not taken.
    const std::optional<SPortText> port = ParsePortText(GetPortText());
    // A port text that cannot be parsed, or one with address 0, names no peer and lets everyone
    // in. The port number is not compared, so the peer may send from another port.
    if (!port || port->endpoint.address == 0 || port->endpoint.address == sender.address)
        return true;
    const uint64_t now = GetMonotonicMilliseconds();
    // A repeated sender is traced at most once a second, while a change of sender is traced at
    // once.
    if (sender.address != m_LastDroppedSender || now - m_LastDropTraceMs >= tud::kDropTraceIntervalMs)
    {
        m_LastDroppedSender = sender.address;
        m_LastDropTraceMs = now;
        TraceText("\v" + FormatCurrentTimeOfDay() + " <<< " + GetDisplayName() + " - TSL: datagram from " +
                      FormatEndpoint(sender) + " dropped (not the peer " + FormatAddress(port->endpoint) + ")\v",
                  tud::kErrorColour);
    }
    return false;
}

void CSerial_UMD_TSL50::ParseDatagram(const uint8_t* data, size_t length)
{
    // As an unframed packet these two bytes would be a byte count of 0x02FE = 766, above the 510
    // that BuildPacket can produce.
    if (length >= 2 && data[0] == kDle && data[1] == kStx)
    {
        // A framed datagram: the receiver's own state machine, started afresh.
        m_bDle = false;
        m_Position = -1;
        for (size_t i = 0; i < length; ++i)
            ReceiveByte(data[i]);
        // A frame cut off by the end of the datagram must not continue into the next one.
        m_Position = -1;
        return;
    }
    ParseDisplayMessage(data, length);
}

void CSerial_UMD_TSL50::ReceiveByte(uint8_t byte)
{
    // m_bDle remembers a DLE across calls, so a pair may be split between two blocks. DLE STX
    // restarts the packet at any point, and DLE DLE falls through as one data byte FE.
    if (m_bDle)
    {
        m_bDle = false;
        if (byte == kStx)
        {
            m_Position = 0;
            return;
        }
        if (byte != kDle)
            return;  // a DLE before anything else drops the byte
    }
    else if (byte == kDle)
    {
        m_bDle = true;
        return;
    }
    if (m_Position < 0)
        return;
    if (m_Position >= static_cast<int32_t>(kBufferLength) - 1)
    {
        m_Position = -1;  // too long: wait for the next DLE STX
        return;
    }
    m_Buffer[static_cast<size_t>(m_Position++)] = byte;
    m_Buffer[static_cast<size_t>(m_Position)] = 0;
    // The count can be read once its two bytes are stored. A count of 13 completes the packet at
    // 15 bytes.
    if (m_Position > 2 && m_Position == tud::Word(m_Buffer.data()) + 2)
    {
        const auto length = static_cast<size_t>(m_Position);
        m_Position = -1;
        ParseDisplayMessage(m_Buffer.data(), length);
    }
}

void CSerial_UMD_TSL50::Refuse(const char* reason, const uint8_t* bytes, size_t length)
{
    display_support::TraceData(*this, false, "TSL",
                               std::string(reason) + " [ " + gpio_driver::Hex(bytes, length, ",", 64) + " ]",
                               tud::kErrorColour);
}

void CSerial_UMD_TSL50::ParseDisplayMessage(const uint8_t* bytes, size_t length)
{
    // The length is tested first so that the count is read from bytes that exist.
    if (length < kHeaderLength || tud::Word(bytes) < kHeaderLength - 2)
    {
        Refuse("packet too short", bytes, length);
        return;
    }
    // Bytes after the counted packet are ignored; a count that reaches past the data is refused
    // below.
    const size_t packetLength = std::min<size_t>(length, tud::Word(bytes) + 2u);
    if (packetLength < tud::Word(bytes) + 2u)
    {
        Refuse("packet shorter than its byte count", bytes, length);
        return;
    }
    const uint8_t flags = bytes[3];
    const uint16_t screen = tud::Word(bytes + 4);
    const uint16_t index = tud::Word(bytes + 6);
    const uint16_t control = tud::Word(bytes + 8);
    const size_t textLength = tud::Word(bytes + 10);
    // A text that does not fit is left undecoded here but refused only after the trace, so control
    // packets are not judged by their text length.
    const bool fits = kHeaderLength + textLength <= packetLength;
    std::string text;
    if (fits)
    {
        const std::string_view raw(reinterpret_cast<const char*>(bytes + kHeaderLength), textLength);
        text = (flags & kFlagUnicode) ? platform::Utf16LeBytesToUtf8(raw) : display_support::FromAnsi(raw);
    }
    if (IsTraceOn())
    {
        char head[48];
        if (flags & kFlagScreenControl)
            std::snprintf(head, sizeof head, "   #%04d - SCONTROL", screen);
        else
            std::snprintf(head, sizeof head, "   #%04d,%04d - ", screen, index);
        std::string body = "--,--," + gpio_driver::Hex(bytes, packetLength) + head;
        if (!(flags & kFlagScreenControl))
            body += (control & kControlData) ? std::string("Control") : "\"" + tud::Trimmed(text) + "\"";
        display_support::TraceData(*this, false, "TSL", body, tud::kReceivedColour);
    }
    if ((flags & kFlagScreenControl) || (control & kControlData))
        return;
    if (!fits)
    {
        Refuse("text beyond the packet", bytes, packetLength);
        return;
    }
    // The text goes on with tallies 0, and the false goes with a message that changes no tally
    // inputs.
    OnDisplayReceived(index, 0, text, false);
}
