// The reports a QW15xx panel sends and the display-setting and text messages it takes, as plain
// records and byte strings (no I/O): the panel driver decodes what arrives and sends what these
// build. A report shorter than its fields decodes to nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qw15xx {

/// Commands of the messages (byte 1; byte 0 is the device's address).
enum EMessage : uint8_t
{
    eeMessage_InitRequest = 0x10,
    eeMessage_DisplaySetting = 0x49,
    eeMessage_Text = 0x60,
    eeMessage_InitReport = 0x90,
    eeMessage_KeyReport = 0xC0,
    eeMessage_WideKeyReport = 0xC1,
    eeMessage_EncoderReport = 0xC2,
    eeMessage_BadgeReport = 0xC8,
    eeMessage_DisplayReport = 0xC9,
};

/// Selectors of the display setting and report.
enum EDisplaySelector : uint8_t
{
    eeDisplay_Contrast = 1,
    eeDisplay_LcdBackground = 2,
    eeDisplay_Brightness = 3,
};

/// Most text bytes a text message carries.
constexpr size_t kMaxTextBytes = 57;
/// Model codes 1500 to 1599 count their keys modulo 256.
constexpr int32_t kFirstWideModel = 1500;
constexpr int32_t kLastWideModel = 1599;

/// 0x90: picture slots, keys, model, layout variant (9 bytes at least).
struct SInitReport
{
    int32_t pictureSlots = 0;
    int32_t keyCount = 0;
    int32_t model = 0;
    int32_t variant = 0;
};
std::optional<SInitReport> DecodeInitReport(const uint8_t* message, size_t length);

/// One key of a key report: the device's key number and whether it was released.
struct SKeyChange
{
    int32_t number = 0;
    bool released = false;
};
/// 0xC0 (a byte a key, model 1411 numbers mapped by `variant`) and 0xC1 (16 bits a key).
std::vector<SKeyChange> DecodeKeyReport(const uint8_t* message, size_t length, int32_t model, int32_t variant);

/// 0xC2: the encoder (255 the internal one) and its delta; nothing for lengths other than 4, 5.
struct SEncoderTurn
{
    int32_t encoder = 255;
    int32_t delta = 0;
};
std::optional<SEncoderTurn> DecodeEncoderReport(const uint8_t* message, size_t length);

/// 0xC8: the badge now present (40 bits, low 32 and the high byte), 0 when it was removed.
std::optional<uint64_t> DecodeBadgeReport(const uint8_t* message, size_t length);

/// The display settings a device reports (0xC9) and what a client sets (0x49).
struct SDisplaySettings
{
    static constexpr int32_t kNotReported = 9999;
    static constexpr int32_t kNoCount = 255;
    int32_t contrast = kNotReported;
    uint8_t lcdBackground = 0x88;  // red in the high nibble, green in the low, rows of bits from 0
    int32_t red = kNoCount;
    int32_t green = kNoCount;
    int32_t brightness = 0;

    /// A 0xC9 report; `withIdentity`: the counts are updated too. Which parameter numbers
    /// changed (10 contrast, 11 red, 12 green, 13 brightness) are what a device with an
    /// identity publishes.
    std::vector<int32_t> Apply(const uint8_t* message, size_t length, bool withIdentity);
};

/// The 0x49 messages of the settings clients make; nothing for a value out of range
/// (contrast -7 to 7, red and green 0 to 4).
std::optional<std::vector<uint8_t>> ContrastMessage(uint8_t address, int32_t contrast);
std::optional<std::vector<uint8_t>> LcdBackgroundRedMessage(uint8_t address, int32_t red, uint8_t background);
std::optional<std::vector<uint8_t>> LcdBackgroundGreenMessage(uint8_t address, int32_t green, uint8_t background);
std::vector<uint8_t> BrightnessMessage(uint8_t address, int32_t brightness);

/// 0x60: the text (UTF-8) for display `index` in Windows-1252, cut to 57 bytes, 0-terminated.
std::vector<uint8_t> TextMessage(uint8_t address, uint16_t index, const std::string& text);

}  // namespace qw15xx
