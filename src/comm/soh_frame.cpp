/*
 * Builds checksummed frames and takes them apart again one byte at a time. Push collects an open
 * frame in a fixed buffer, and EOT hands it to Complete, which classifies it and sets views into
 * that buffer. The next Push clears the views, so a caller must use or copy the text before
 * feeding another byte.
 */
#include "comm/soh_frame.h"

#include "core/hex_digit.h"

namespace soh_frame {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

std::string Encode(std::string_view text, bool moreFollows)
{
    // An empty result can only mean refusal, as even an empty text gives six bytes.
    if (text.size() > kMaxText)
        return {};
    std::string frame;
    frame.reserve(text.size() + 6);
    frame += static_cast<char>(kSOH);
    frame += 'N';
    frame += moreFollows ? '1' : '0';
    frame += text;
    uint8_t sum = 0;
    // Starts at 1 to leave out SOH. For an empty last frame, 4E + 30 = 7E, so the check is 82.
    for (size_t i = 1; i < frame.size(); ++i)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(frame[i]));
    const uint8_t check = static_cast<uint8_t>(0x100 - sum);
    frame += kHexDigits[check >> 4];
    frame += kHexDigits[check & 0x0F];
    frame += static_cast<char>(kEOT);
    return frame;
}

void Decoder::Reset()
{
    m_Count = 0;
    m_Text = {};
    m_Body = {};
    m_bMore = false;
}

Decoder::Event Decoder::Push(uint8_t byte)
{
    m_Text = {};
    m_Body = {};
    if (byte == kACK)
        return Event::Ack;
    if (byte == kSOH || byte == kNAK)
    {
        m_Buffer[0] = static_cast<char>(byte);
        m_Count = 1;
        return Event::None;
    }
    if (m_Count == 0)
        return Event::None;
    if (byte == kEOT)
        return Complete();
    // The opening byte takes one place, leaving 4095 for the rest.
    if (m_Count < kBufferSize)
        m_Buffer[m_Count++] = static_cast<char>(byte);
    return Event::None;
}

// The frame is closed whatever it held: bytes after an EOT wait for the next SOH or NAK.
Decoder::Event Decoder::Complete()
{
    const size_t count = m_Count;
    m_Count = 0;
    const std::string_view stored(m_Buffer.data(), count);
    if (static_cast<uint8_t>(stored[0]) == kNAK)
    {
        m_Body = stored.substr(1);
        return Event::Nak;
    }
    // SOH, "N", the flag and a checksum of two digits at least.
    if (count < 5)
        return Event::Short;
    m_Body = stored.substr(1);
    const int high = HexDigitValue(stored[count - 2]);
    const int low = HexDigitValue(stored[count - 1]);
    uint8_t sum = static_cast<uint8_t>(high < 0 || low < 0 ? 1 : high * 16 + low);
    // The digits' value is already in `sum`, so an intact frame wraps to zero: 82 + 4E + 30 = 100
    // hexadecimal.
    for (size_t i = 1; i + 2 < count; ++i)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(stored[i]));
    if (high < 0 || low < 0 || sum != 0)
        return Event::ChecksumError;
    m_bMore = stored[2] != '0';
    // With the minimum count of 5 the text is empty.
    m_Text = stored.substr(3, count - 5);
    return Event::Frame;
}

}  // namespace soh_frame
