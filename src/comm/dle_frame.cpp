/*
 * Builds escaped DLE frames and takes them apart again one byte at a time. Encode appends the
 * count and the checksum to the data; the decoder undoes the doubling, collects the bytes behind a
 * start marker and judges them when DLE ETX arrives. Between calls the decoder keeps the fill
 * count and whether a DLE is pending, so a frame may arrive in pieces of any size.
 */
#include "comm/dle_frame.h"

namespace dle_frame {

namespace {

void AppendEscaped(std::vector<uint8_t>& out, uint8_t byte)
{
    out.push_back(byte);
    if (byte == kDLE)
        out.push_back(kDLE);
}

}  // namespace

uint8_t Checksum(std::span<const uint8_t> data, bool countInChecksum)
{
    uint8_t sum = 0;
    for (const uint8_t byte : data)
        sum = static_cast<uint8_t>(sum + byte);
    if (countInChecksum)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(data.size()));
    return static_cast<uint8_t>(0x100 - sum);
}

std::vector<uint8_t> Encode(std::span<const uint8_t> data, bool countInChecksum)
{
    std::vector<uint8_t> frame;
    // The 8 covers both delimiters and a doubled count and checksum; doubled data bytes may need
    // more. A single data byte 0x10 becomes 10 02 10 10 01 EF 10 03.
    frame.reserve(data.size() + 8);
    frame.push_back(kDLE);
    frame.push_back(kSTX);
    for (const uint8_t byte : data)
        AppendEscaped(frame, byte);
    AppendEscaped(frame, static_cast<uint8_t>(data.size()));
    AppendEscaped(frame, Checksum(data, countInChecksum));
    frame.push_back(kDLE);
    frame.push_back(kETX);
    return frame;
}

void Decoder::Reset()
{
    m_Count = 0;
    m_DataLength = 0;
    m_bEscape = false;
}

// The offset skips the start marker. Push zeroes the length first, so the span is empty after
// events that complete no frame.
std::span<const uint8_t> Decoder::Data() const { return {m_Buffer.data() + 1, m_DataLength}; }

void Decoder::Store(uint8_t byte)
{
    // A count of zero means no frame is open, so stray bytes are ignored.
    if (m_Count >= 1 && m_Count < kBufferSize)
        m_Buffer[m_Count++] = byte;
}

Decoder::Event Decoder::Push(uint8_t byte)
{
    m_DataLength = 0;
    if (!m_bEscape)
    {
        if (byte == kDLE)
            m_bEscape = true;
        else
            Store(byte);
        return Event::None;
    }
    m_bEscape = false;
    switch (byte)
    {
    case kDLE:
        Store(kDLE);
        return Event::None;
    case kSTX:
    {
        const bool wasOpen = m_Count != 0;
        m_Buffer[0] = kSTX;
        m_Count = 1;
        return wasOpen ? Event::Restarted : Event::None;
    }
    case kETX:
    {
        const size_t count = m_Count;
        m_Count = 0;
        if (count == 0)
            return Event::EtxBeforeStx;
        // Marker, count and checksum alone make 3, so a frame without data is refused too, and the
        // subtractions below cannot wrap.
        if (count <= 3)
            return Event::ShortFrame;
        if (m_Buffer[count - 2] != count - 3)
            return Event::CountMismatch;
        // For data 01 02 the stored count is 02 and the checksum FB; together they add up to
        // 0x100, which is 0 in eight bits.
        uint8_t sum = 0;
        for (size_t i = 1; i < count; ++i)
            sum = static_cast<uint8_t>(sum + m_Buffer[i]);
        m_DataLength = count - 3;
        return sum == 0 ? Event::Frame : Event::ChecksumError;
    }
    case kACK:
        // The fill count is untouched, so a frame being collected continues after the
        // acknowledgement.
        return Event::Ack;
    case kNAK:
        return Event::Nak;
    default:
        Store(byte);
        return Event::BadEscape;
    }
}

}  // namespace dle_frame
