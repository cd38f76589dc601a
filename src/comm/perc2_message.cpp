/*
 * Builds and reads length-prefixed messages. Encode writes the header through the big-endian
 * append helpers, while Reader::Push collects incoming bytes and uses ReadU32 to learn from the
 * header where the message ends. A finished message stays in the reader's buffer until the next
 * byte is pushed.
 */
#include "comm/perc2_message.h"

#include <cstdio>

namespace perc2 {

std::vector<uint8_t> Encode(uint32_t command, std::span<const uint8_t> payload)
{
    std::vector<uint8_t> message;
    message.reserve(kHeaderLength + payload.size());
    AppendU32(message, command);
    AppendU32(message, static_cast<uint32_t>(payload.size()));
    message.insert(message.end(), payload.begin(), payload.end());
    return message;
}

std::string DescribeSent(uint32_t command, std::span<const uint8_t> payload)
{
    char head[48];
    // The second number counts the header too: a payload of 2 bytes is shown as 000A.
    std::snprintf(head, sizeof head, "PESA PERC2: %04X, %04X", static_cast<unsigned>(command),
                  static_cast<unsigned>(kHeaderLength + payload.size()));
    std::string text = head;
    for (const uint8_t b : payload)
    {
        char byte[8];
        std::snprintf(byte, sizeof byte, "<%02x>", b);
        text += byte;
    }
    return text;
}

uint16_t ReadU16(std::span<const uint8_t> bytes, size_t offset)
{
    if (offset + 2 > bytes.size())
        return 0;
    return static_cast<uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

uint32_t ReadU32(std::span<const uint8_t> bytes, size_t offset)
{
    if (offset + 4 > bytes.size())
        return 0;
    return (uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) | (uint32_t{bytes[offset + 2]} << 8) |
           bytes[offset + 3];
}

void AppendU16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void AppendU32(std::vector<uint8_t>& out, uint32_t value)
{
    AppendU16(out, static_cast<uint16_t>(value >> 16));
    AppendU16(out, static_cast<uint16_t>(value));
}

Reader::EEvent Reader::Push(uint8_t byte)
{
    if (m_bOutOfStep)
        return EEvent::None;
    m_Buffer[m_Count++] = byte;
    if (m_Count == kHeaderLength)
    {
        m_Declared = ReadU32({m_Buffer.data(), kHeaderLength}, 4);
        // Subtracting the header from the capacity avoids a sum with the declared length. The
        // constructor makes the buffer at least a header long, so the difference cannot wrap.
        if (m_Declared > m_Buffer.size() - kHeaderLength)
        {
            m_bOutOfStep = true;
            m_Count = 0;
            return EEvent::Overflow;
        }
        m_Expected = kHeaderLength + m_Declared;
    }
    // Until the eighth byte m_Expected still belongs to the previous message, or is 0, so the
    // header length is tested as well.
    if (m_Count < kHeaderLength || m_Count < m_Expected)
        return EEvent::None;
    // Only the count is rewound; the bytes and m_Expected stay so that the accessors can serve the
    // message.
    m_Count = 0;
    return EEvent::Message;
}

void Reader::Reset()
{
    m_Count = 0;
    m_Expected = 0;
    m_Declared = 0;
    m_bOutOfStep = false;
}

}  // namespace perc2
