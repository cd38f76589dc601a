/*
 * Turns a panel's raw reports into records and builds the setting and text messages sent back to
 * it. The decoders check the length before they read a field and give an empty result when it is
 * too short, so a caller can hand in whatever arrived. The functions keep no state of their own.
 * The last reported display settings live in SDisplaySettings, and its background byte is what a
 * caller hands back to change one colour and keep the other.
 */
#include "comm/s101/qw15xx_messages.h"

#include <bit>

#include "comm/s101/qw15xx_lamps.h"
#include "platform/text_encoding.h"

namespace qw15xx {

namespace {

constexpr size_t kInitReportBytes = 9;
constexpr size_t kBadgeReportBytes = 8;
constexpr uint8_t kBadgePresent = 1;
constexpr uint8_t kBadgeRemoved = 2;

// Little-endian: 0x2C 0x01 is 300. The caller must have checked that both bytes are there.
uint16_t Word(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

std::vector<uint8_t> DisplaySetting(uint8_t address, uint8_t selector, uint8_t value)
{
    return {address, eeMessage_DisplaySetting, selector, value};
}

/// n set bits from bit 0 (n from 0 to 4).
uint8_t Row(int32_t n) { return static_cast<uint8_t>((1u << n) - 1); }

}  // namespace

std::optional<SInitReport> DecodeInitReport(const uint8_t* message, size_t length)
{
    if (length < kInitReportBytes)
        return std::nullopt;
    SInitReport report;
    report.pictureSlots = Word(message + 2);
    report.keyCount = Word(message + 4);
    report.model = Word(message + 6);
    report.variant = message[8];
    // These models keep only the low byte of the count, so a reported 300 becomes 44.
    if (report.model >= kFirstWideModel && report.model <= kLastWideModel)
        report.keyCount &= 0xFF;
    return report;
}

std::vector<SKeyChange> DecodeKeyReport(const uint8_t* message, size_t length, int32_t model, int32_t variant)
{
    std::vector<SKeyChange> keys;
    if (length < 2)
        return keys;
    if (message[1] == eeMessage_WideKeyReport)
    {
        // Both bytes of a key must lie inside the message, so an odd byte at the end is left out.
        for (size_t at = 2; at + 1 < length; at += 2)
        {
            const uint16_t word = Word(message + at);
            keys.push_back({word & 0x7FFF, (word & 0x8000) != 0});
        }
        return keys;
    }
    for (size_t at = 2; at < length; ++at)
    {
        const int32_t k = message[at] & 0x7F;
        // Bit 7 is the release, which leaves numbers 0 to 127: 0x85 is key 5 released. For models
        // other than 1411 the number is passed on as it came.
        keys.push_back({model == eeModel_1411 ? KeyIndex1411(variant, k) : k, (message[at] & 0x80) != 0});
    }
    return keys;
}

std::optional<SEncoderTurn> DecodeEncoderReport(const uint8_t* message, size_t length)
{
    // The length alone tells the two forms apart; four bytes have no room for an encoder number.
    // The cast to int16_t gives the sign, so 0xFFFE is a turn of -2.
    if (length == 4)
        return SEncoderTurn{255, static_cast<int16_t>(Word(message + 2))};
    if (length == 5)
        return SEncoderTurn{message[2], static_cast<int16_t>(Word(message + 3))};
    return std::nullopt;
}

std::optional<uint64_t> DecodeBadgeReport(const uint8_t* message, size_t length)
{
    // Tested before the full length, because a removal needs just three bytes. The 0 is a result
    // of its own, unlike nullopt, which means that there was no usable report.
    if (length >= 3 && message[2] == kBadgeRemoved)
        return 0;
    if (length < kBadgeReportBytes || message[2] != kBadgePresent)
        return std::nullopt;
    // Each byte is widened before its shift; as an int, byte 6 shifted by 24 could reach the sign
    // bit and spread into the upper half.
    const uint64_t low = uint64_t{message[3]} | uint64_t{message[4]} << 8 | uint64_t{message[5]} << 16 |
                         uint64_t{message[6]} << 24;
    return low | uint64_t{message[7]} << 32;
}

std::vector<int32_t> SDisplaySettings::Apply(const uint8_t* message, size_t length, bool withIdentity)
{
    if (length < 4)
        return {};
    const uint8_t value = message[3];
    switch (message[2])
    {
    case eeDisplay_Contrast:
        contrast = (value & 0x0F) - 8;
        return withIdentity ? std::vector<int32_t>{10} : std::vector<int32_t>{};
    case eeDisplay_LcdBackground:
        // Stored even without an identity, because the red and green messages need the other
        // colour's nibble.
        lcdBackground = value;
        if (!withIdentity)
            return {};
        // The count is the number of set bits: 0x31 has 0011 above, so red is 2, and 0001 below,
        // so green is 1.
        red = std::popcount(static_cast<unsigned>(value >> 4));
        green = std::popcount(static_cast<unsigned>(value & 0x0F));
        return {11, 12};
    case eeDisplay_Brightness:
        brightness = value;
        return withIdentity ? std::vector<int32_t>{13} : std::vector<int32_t>{};
    default:
        return {};
    }
}

std::optional<std::vector<uint8_t>> ContrastMessage(uint8_t address, int32_t contrast)
{
    if (contrast < -7 || contrast > 7)
        return std::nullopt;
    return DisplaySetting(address, eeDisplay_Contrast, static_cast<uint8_t>((contrast + 7) & 0x0F));
}

std::optional<std::vector<uint8_t>> LcdBackgroundRedMessage(uint8_t address, int32_t red, uint8_t background)
{
    if (red < 0 || red > 4)
        return std::nullopt;
    // Red 3 makes the row 0111, and a background of 0x88 keeps its low nibble, which gives 0x78.
    return DisplaySetting(address, eeDisplay_LcdBackground, static_cast<uint8_t>(Row(red) << 4 | (background & 0x0F)));
}

std::optional<std::vector<uint8_t>> LcdBackgroundGreenMessage(uint8_t address, int32_t green, uint8_t background)
{
    if (green < 0 || green > 4)
        return std::nullopt;
    return DisplaySetting(address, eeDisplay_LcdBackground, static_cast<uint8_t>(Row(green) | (background & 0xF0)));
}

std::vector<uint8_t> BrightnessMessage(uint8_t address, int32_t brightness)
{
    // Keeps the low eight bits, so 300 is sent as 44.
    return DisplaySetting(address, eeDisplay_Brightness, static_cast<uint8_t>(brightness));
}

/*
 * Text: address, 0x60, display index (16-bit LE), 0, 0, the text in Windows-1252 (at most 57
 * bytes), 0.
 */
std::vector<uint8_t> TextMessage(uint8_t address, uint16_t index, const std::string& text)
{
    // Converted before the cut, so the limit counts Windows-1252 bytes, one a character, and no
    // UTF-8 sequence is split.
    std::string bytes = platform::Utf8ToCp1252(text);
    if (bytes.size() > kMaxTextBytes)
        bytes.resize(kMaxTextBytes);
    std::vector<uint8_t> message{address, eeMessage_Text, static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8),
                                 0, 0};
    message.insert(message.end(), bytes.begin(), bytes.end());
    // Added after the cut, so the longest message has 6 + 57 + 1 = 64 bytes.
    message.push_back(0);
    return message;
}

}  // namespace qw15xx
