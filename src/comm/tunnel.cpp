#include "comm/tunnel.h"

#include "core/checksum.h"

namespace tunnel {

bool NeedsEscape(const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (data[i] == kEscape || data[i] == kBeginOfFrame)
            return true;
    return false;
}

std::vector<uint8_t> Escape(const uint8_t* data, size_t length)
{
    std::vector<uint8_t> out;
    out.reserve(length + length / 8 + 1);
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = data[i];
        if (byte == kEscape || byte == kBeginOfFrame) {
            out.push_back(kEscape);
            out.push_back(static_cast<uint8_t>(byte ^ kEscapeXor));
        } else {
            out.push_back(byte);
        }
    }
    return out;
}

std::vector<uint8_t> BuildControlFrame(const uint8_t* payload, size_t length)
{
    std::vector<uint8_t> out;
    out.reserve(2 * length + 6);
    auto put = [&out](uint8_t byte) {
        if (byte > kFrameEscapeAbove) {
            out.push_back(kEscape);
            out.push_back(static_cast<uint8_t>(byte ^ kEscapeXor));
        } else {
            out.push_back(byte);
        }
    };
    const uint16_t crc = static_cast<uint16_t>(~Crc16Update(0xFFFF, payload, length));
    out.push_back(kBeginOfFrame);
    for (size_t i = 0; i < length; ++i)
        put(payload[i]);
    put(static_cast<uint8_t>(crc & 0xFF));
    put(static_cast<uint8_t>(crc >> 8));
    out.push_back(kEndOfFrame);
    return out;
}

}  // namespace tunnel
