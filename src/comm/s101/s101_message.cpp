/*
 * Decodes a device's identification message and formats device data as text. ParseIdentification
 * checks length and command, reads the fixed fields and hands the bytes behind them to DeviceText,
 * which returns bounded UTF-8. The device number stays as announced there; EffectiveDeviceNumber
 * resolves its special values separately.
 */
#include "comm/s101/s101_message.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/utility.h"

namespace s101 {

std::optional<SIdentification> ParseIdentification(const uint8_t* message, size_t length)
{
    if (length < kIdentificationLength || message[1] != eeIdentification)
        return std::nullopt;
    SIdentification identification;
    identification.kind = message[2];
    identification.deviceNumber = ReadU16(message + 3);
    identification.deviceType = ReadU16(message + 5);
    identification.version = ReadU16(message + 7);
    identification.name = DeviceText(message + kIdentificationLength, length - kIdentificationLength);
    return identification;
}

uint16_t EffectiveDeviceNumber(uint16_t announced, uint8_t address)
{
    // Must come first: 0xFFFF also matches the 0xFFnn test below, which would give 255 instead of
    // the address.
    if (announced == 0xFFFF)
        return address;
    if ((announced & 0xFF00) == 0xFF00)
        return announced & 0x00FF;
    return announced;
}

std::string DeviceText(const uint8_t* bytes, size_t length, size_t maxCodePoints)
{
    const auto* end = static_cast<const uint8_t*>(std::memchr(bytes, 0, length));
    const size_t used = end ? static_cast<size_t>(end - bytes) : length;
    // Every 1252 byte gives at most three UTF-8 bytes: convert no more than can be kept.
    const std::string utf8 = MultiByteToWide(
        std::string_view(reinterpret_cast<const char*>(bytes), std::min(used, maxCodePoints)), kCodePage1252);
    std::string text;
    size_t codePoints = 0;
    for (size_t i = 0; i < utf8.size() && codePoints < maxCodePoints;)
    {
        const auto lead = static_cast<uint8_t>(utf8[i]);
        const size_t width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        uint32_t value = lead;
        // Controls 0x80..0x9F take two bytes in UTF-8: C2 81 decodes to 0x81 and becomes '?'. For
        // longer sequences value stays the lead byte, at least 0xE0, and passes.
        if (width == 2 && i + 1 < utf8.size())
            value = (lead & 0x1Fu) << 6 | (static_cast<uint8_t>(utf8[i + 1]) & 0x3Fu);
        if (value < 0x20 || (value >= 0x7F && value <= 0x9F))
            text += '?';
        else
            text.append(utf8, i, width);
        i += width;
        ++codePoints;
    }
    return text;
}

void AppendHexList(std::string& text, const uint8_t* data, size_t count, size_t limit)
{
    char piece[8];
    for (size_t i = 0; i < count; ++i)
    {
        // Reached only with more than limit bytes: 01 02 03 with limit 2 gives "01,02,...", while
        // 01 02 gets no ellipsis.
        if (i == limit)
        {
            text += ",...";
            return;
        }
        std::snprintf(piece, sizeof piece, i == 0 ? "%02x" : ",%02x", data[i]);
        text += piece;
    }
}

}  // namespace s101
