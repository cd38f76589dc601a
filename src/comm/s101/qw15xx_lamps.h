// The lamp and key codes of QW15xx panels: how a device's key numbers become key indexes, how a
// key's lamp word becomes the colour byte of the lamp message (tables A, B, C by lamp state
// code), the lamp message in each model's form, encoder scaling and the encoder LED colours.
// No I/O here: the panel driver hands in its key records and sends what comes back.
//
// Lamp word: bits 0-6 a lamp state code (0 to 29), bit 7 blink, or with bit 15 set an explicit
// colour byte in bits 0-7. Picture reference: slot number in bits 0-14 (bit 15: still to send).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace qw15xx {

/// Model codes whose lamp messages differ.
enum EModel : int32_t
{
    eeModel_1411 = 1411,
    eeModel_1412 = 1412,
    eeModel_1413 = 1413,
    eeModel_1429 = 1429,
    eeModel_1433 = 1433,
    eeModel_1435 = 1435,
    eeModel_1436 = 1436,
    eeModel_1437 = 1437,
    eeModel_1438 = 1438,
};

/// Lamp message commands.
enum ECommand : uint8_t
{
    eeCommand_Lamps = 0x41,     // three bytes a key, table B colours
    eeCommand_OldLamps = 0x42,  // three bytes a key, table A colours
    eeCommand_EncoderLedColours = 0x4B,
};

/// Lamp words and colours.
constexpr uint16_t kExplicitColour = 0x8000;
constexpr uint16_t kBlink = 0x80;
constexpr uint16_t kStateMask = 0x7F;
/// The first firmware of model 1412 that takes the 0x41 lamps.
constexpr int32_t kFirstLamps41Firmware1412 = 309;
/// Lamp positions of the byte-a-lamp forms (1413, 1435, 1436).
constexpr int32_t kByteLamps = 200;

/// A lamp state code's entry of table A (16-bit), B (8-bit) and C (16-bit, model 1438); codes
/// without an entry (C: 28 and 29, every table: above 29) are off.
uint16_t LampTableA(int32_t code);
uint8_t LampTableB(int32_t code);
uint16_t LampTableC(int32_t code);

/// What the lamp message depends on.
struct SLampDevice
{
    int32_t model = 0;
    int32_t variant = 0;   // the layout variant of the initialisation report
    int32_t keyCount = 0;  // the device's key count
    int32_t firmware = 0;  // the firmware version the device announced
};

/// 0x41 for model 1412 from firmware 309 on and for models 1429 and 1433, else 0x42.
uint8_t LampCommand(const SLampDevice& device);
/// The colour byte of a lamp word in a message of `command` (model 1435: on or off only).
uint8_t KeyColour(uint16_t lampWord, uint8_t command, int32_t model);
/// Whether a colour byte blinks.
bool Blinks(uint8_t colour);

/// A key of the lamp message.
struct SLampKey
{
    uint16_t picture = 0;
    uint16_t lamp = 0;
};

/// Where key `index` lies in a model 1411 lamp message of `keyCount` keys and `variant`.
int32_t LampPosition1411(int32_t variant, int32_t keyCount, int32_t index);
/// The key index of a model 1411 key number (0xC0 reports) for `variant`.
int32_t KeyIndex1411(int32_t variant, int32_t keyNumber);

/// The lamp message to `address` for `keys` (the first `keys.size()` lamps); `lampIndex` maps a
/// key index to its lamp position on layout devices (1413, 1435, 1437; -1: none). A position
/// outside the message is left out.
std::vector<uint8_t> BuildLampMessage(uint8_t address, const SLampDevice& device, const std::vector<SLampKey>& keys,
                                      const std::function<int32_t(int32_t)>& lampIndex);

/// Encoder scaling: each delta is multiplied by the steps and divided by the divisor, the
/// remainder kept for the next report.
class CEncoderScale
{
public:
    /// Steps and divisor of the registered device; a divisor of 0 counts as 1 (`zeroDivisor`
    /// tells the caller to trace it).
    void Configure(int32_t steps, int32_t divisor, bool* zeroDivisor = nullptr);
    /// The whole steps of `delta` (0: nothing to report yet).
    int32_t Add(int32_t delta);
    int32_t GetRemainder() const { return m_Remainder; }

private:
    int32_t m_Steps = 1;
    int32_t m_Divisor = 1;
    int32_t m_Remainder = 0;
};

/// The encoder LED colour message: [address, 0x4B, 0, 1] and three bytes a ring.
std::vector<uint8_t> BuildEncoderLedColours(uint8_t address, const std::vector<uint16_t>& ledWords);

}  // namespace qw15xx
