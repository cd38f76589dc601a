/*
 * Builds S101 frames and takes them apart again. The encoder computes the CRC over the plain
 * message and escapes afterwards; the decoder undoes the escapes before storing, so its check runs
 * over the same plain bytes. Feed sorts a byte by whether a frame is open (m_Length above 0), and
 * leaves storing to StoreByte and the final check to EndFrame. A finished frame stays readable in
 * the buffer until the next FE overwrites its start.
 */
#include "ember/s101_codec.h"

#include <algorithm>

#include "core/checksum.h"

namespace s101_codec_detail {

inline constexpr size_t kFirstCapacity = 4096;
/// FE, at least one message byte and two CRC bytes.
inline constexpr size_t kShortestFrame = 4;
/// Bytes 0xF8 to this one end a frame in progress (0xFD escapes, 0xFE and 0xFF frame).
inline constexpr uint8_t kLastAbandoning = 0xFC;

// 0xFE goes out as FD DE (0xFE ^ 0x20), 0xF7 as itself.
inline uint8_t* PutEscaped(uint8_t* out, uint8_t byte)
{
    if (byte >= kS101FirstEscaped) {
        *out++ = kS101Escape;
        *out++ = static_cast<uint8_t>(byte ^ kS101EscapeXor);
    } else {
        *out++ = byte;
    }
    return out;
}

}  // namespace s101_codec_detail

size_t S101EncodeFrame(const uint8_t* message, size_t length, uint8_t* out)
{
    using s101_codec_detail::PutEscaped;
    // For the message 00 01 00 this is 0xDF14, sent as 14 DF.
    const auto crc = static_cast<uint16_t>(~Crc16Update(0xFFFF, message, length));
    uint8_t* p = out;
    *p++ = kS101BeginOfFrame;
    for (size_t i = 0; i < length; ++i)
        p = PutEscaped(p, message[i]);
    p = PutEscaped(p, static_cast<uint8_t>(crc & 0xFF));
    p = PutEscaped(p, static_cast<uint8_t>(crc >> 8));
    *p++ = kS101EndOfFrame;
    return static_cast<size_t>(p - out);
}

std::vector<uint8_t> S101EncodeFrame(const uint8_t* message, size_t length)
{
    std::vector<uint8_t> frame(S101MaxEncodedSize(length));
    frame.resize(S101EncodeFrame(message, length, frame.data()));
    return frame;
}

void CS101_Decoder::Reset()
{
    m_Length = 0;
    m_EscapePending = false;
}

ES101Event CS101_Decoder::Feed(uint8_t byte)
{
    using namespace s101_codec_detail;
    if (m_Length == 0) {
        switch (byte) {
        case kS101EndOfFrame: return ES101Event::eeOutOfLineEnd;
        case kS101BeginOfFrame:
            // Allocated at the first FE, so a decoder that sees no frame holds no buffer.
            if (m_Buffer.empty())
                m_Buffer.resize(kFirstCapacity);
            m_Buffer[0] = byte;
            m_Length = 1;
            m_EscapePending = false;
            return ES101Event::eeNone;
        default: return ES101Event::eeLineByte;
        }
    }
    switch (byte) {
    case kS101BeginOfFrame:
        m_Length = 1;
        m_EscapePending = false;
        return ES101Event::eeOutOfLineBegin;
    case kS101EndOfFrame: return EndFrame();
    case kS101Escape: m_EscapePending = true; return ES101Event::eeNone;
    default:
        // This holds after an FD too: a proper second byte is 0xD8 to 0xDF.
        if (byte >= kS101FirstEscaped && byte <= kLastAbandoning) {
            Reset();
            return ES101Event::eeAbandoned;
        }
        return StoreByte(byte);
    }
}

ES101Event CS101_Decoder::StoreByte(uint8_t byte)
{
    if (m_EscapePending) {
        m_EscapePending = false;
        byte ^= kS101EscapeXor;
    }
    if (m_Length >= kS101MaxFrameBytes) {
        Reset();
        return ES101Event::eeOversized;
    }
    if (m_Length == m_Buffer.size())
        m_Buffer.resize(std::min(2 * m_Buffer.size(), kS101MaxFrameBytes + 1));  // + 1: room for the FF
    m_Buffer[m_Length++] = byte;
    return ES101Event::eeData;
}

ES101Event CS101_Decoder::EndFrame()
{
    // The FF is kept behind the stored bytes, for the traces.
    const size_t stored = m_Length;
    // A frame that fills the buffer exactly, say with 4096 bytes, needs one more place.
    if (stored == m_Buffer.size())
        m_Buffer.resize(stored + 1);
    m_Buffer[stored] = kS101EndOfFrame;
    m_FrameLength = stored + 1;
    m_Length = 0;
    m_EscapePending = false;
    // The length test comes first: it keeps the CRC run and the cutting off of the two CRC bytes
    // below within the stored bytes.
    if (stored < s101_codec_detail::kShortestFrame ||
        Crc16Update(0xFFFF, m_Buffer.data() + 1, stored - 1) != kCrc16X25Residue)
        return ES101Event::eeBadFrame;
    // With FE 00 01 00 14 DF stored is 6, so positions 1 to 3 are the message.
    m_Message.assign(m_Buffer.begin() + 1, m_Buffer.begin() + static_cast<ptrdiff_t>(stored - 2));
    m_Message.push_back(0);
    return ES101Event::eeFrame;
}
