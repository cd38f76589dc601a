/*
 * Sending half of escaped mode: blocks are checked for bytes the box would misread and rewritten
 * with those bytes escaped, while control payloads go to the S101 encoder for their framing.
 */
#include "comm/tunnel.h"

#include "ember/s101_codec.h"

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
    // Room for one escape in eight bytes; a denser block, at worst twice its length, makes the
    // vector grow.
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
    return S101EncodeFrame(payload, length);
}

}  // namespace tunnel
