#include "comm/s101/qw15xx_lamps.h"

#include <algorithm>
#include <array>
#include <limits>

namespace qw15xx {

namespace {

// Colours by lamp state code 0 to 29.
constexpr std::array<uint16_t, 30> kTableA = {
    0x0000, 0x00C3, 0x00CF, 0x008D, 0x1033, 0x00CF, 0x0033, 0x0005, 0x00CF, 0x00CF,
    0x0003, 0x10FF, 0x0001, 0x00C0, 0x009B, 0x00CC, 0x000C, 0x0033, 0x0033, 0x0004,
    0x10FF, 0x000C, 0x000F, 0x0003, 0x0003, 0x000C, 0x00FF, 0x00FF, 0x0005, 0x0000};
constexpr std::array<uint8_t, 30> kTableB = {
    0x00, 0xB0, 0x3C, 0x23, 0x33, 0x24, 0x2C, 0x15, 0x3F, 0x34, 0x3A, 0x07, 0x11, 0x30, 0x36,
    0x20, 0x3F, 0x0C, 0x04, 0x04, 0x07, 0x3F, 0x3F, 0x08, 0x03, 0x30, 0x0E, 0x0C, 0x15, 0x00};
// Model 1438; 28 and 29 have no colour of their own and are off.
constexpr std::array<uint16_t, 30> kTableC = {
    0x0000, 0x80CC, 0x004F, 0x004C, 0x00C0, 0x00CC, 0x00C0, 0x0044, 0x00CC, 0x004F,
    0x00AC, 0x00F3, 0x0021, 0x000C, 0x0081, 0x000C, 0x0001, 0x0050, 0x0020, 0x0010,
    0x00F3, 0x0001, 0x0099, 0x00C0, 0x0040, 0x000C, 0x0050, 0x0051, 0x0000, 0x0000};

template <class Table>
auto Entry(const Table& table, int32_t code)
{
    return code >= 0 && static_cast<size_t>(code) < table.size() ? table[static_cast<size_t>(code)]
                                                                 : typename Table::value_type{0};
}

/// The lamp nibble of the byte-a-lamp forms: 2 blinking, 4 full, 1 lit, 0 off.
uint8_t LampLevel(uint8_t colour)
{
    if (colour == 0)
        return 0;
    if (Blinks(colour))
        return 2;
    return colour == 0xFF ? 4 : 1;
}

/// Model 1438's 16-bit entry of a lamp word.
uint16_t Entry1438(uint16_t lamp)
{
    if (!(lamp & kExplicitColour))
        return LampTableC(lamp & kStateMask);
    const auto g = static_cast<uint8_t>(lamp & 0xFF);
    if (g == 0)
        return 0;
    auto entry = static_cast<uint16_t>(((g & 0x30) << 2) | ((g & 0xC0) >> 4) | ((g & 0x03) << 6) | (g & 0x0C));
    if (Blinks(g))
        entry |= 0x8000;
    return entry;
}

void Put(std::vector<uint8_t>& message, int32_t at, uint8_t value)
{
    if (at >= 0 && static_cast<size_t>(at) < message.size())
        message[static_cast<size_t>(at)] = value;
}

}  // namespace

uint16_t LampTableA(int32_t code) { return Entry(kTableA, code); }
uint8_t LampTableB(int32_t code) { return Entry(kTableB, code); }
uint16_t LampTableC(int32_t code) { return Entry(kTableC, code); }

uint8_t LampCommand(const SLampDevice& device)
{
    if (device.model == eeModel_1412 && device.firmware >= kFirstLamps41Firmware1412)
        return eeCommand_Lamps;
    if (device.model == eeModel_1429 || device.model == eeModel_1433)
        return eeCommand_Lamps;
    return eeCommand_OldLamps;
}

uint8_t KeyColour(uint16_t lampWord, uint8_t command, int32_t model)
{
    const int32_t code = lampWord & kStateMask;
    const auto blink = static_cast<uint8_t>(lampWord & kBlink);
    if (model == eeModel_1435)
        return lampWord & kExplicitColour ? 0 : static_cast<uint8_t>((LampTableA(code) >> 8) | blink);
    if (lampWord & kExplicitColour)
        return static_cast<uint8_t>(lampWord & 0xFF);
    if (command == eeCommand_Lamps)
        return static_cast<uint8_t>(LampTableB(code) | blink);
    return static_cast<uint8_t>((LampTableA(code) & 0xFF) | blink);
}

bool Blinks(uint8_t colour) { return ((colour & 0xF0) ^ ((colour & (colour >> 4)) << 4)) != 0; }

int32_t LampPosition1411(int32_t variant, int32_t keyCount, int32_t index)
{
    switch (variant)
    {
    case 0:
    {
        const int32_t f = index < 19 ? 2 * index : 2 * index - 37;
        return f >= 32 ? f + 2 : f;
    }
    case 1:
        if (index < 20)
            return 2 * index;
        if (index < 40)
            return 2 * index - 39;
        if (index < 60)
            return 2 * index - 40;
        return 2 * index - 79;
    case 2:
        return ((keyCount - index - 1) & 0xF8) + (index & 7);
    default:
        return index;
    }
}

int32_t KeyIndex1411(int32_t variant, int32_t keyNumber)
{
    int32_t k = keyNumber;
    if (variant == 0)
    {
        if (k > 33)
            k -= 2;
        return k % 2 ? k / 2 + 19 : k / 2;
    }
    if (variant == 1)
    {
        int32_t d = k / 2;
        if (k >= 40)
            d += k % 2 ? 40 : 20;
        else if (k % 2)
            d += 20;
        return d;
    }
    return k;
}

/*
 * Lamp message, by model (bytes from the start; count = the keys handed in):
 *
 *   all   0 address, 1 command (0x41 / 0x42)
 *   1411  3 bytes a lamp position f: 0, 0, level (2 blink, 4 full, 1 lit, 0 off) at 2 + 3f;
 *         long enough for the highest position
 *   1413, 1437  byte 2 + f (lamp map): colour nibble << 4 | level
 *   1435  byte 2 + f (f < 200) or f - 198 (200 <= f < 400): the colour (on or off)
 *   1436  byte 2 + i: the colour
 *   1438  16-bit entry at 2 + 2i (table C, or the explicit colour's bits rearranged)
 *   other picture reference (16-bit LE) at 2 + 3i, colour at 4 + 3i
 *
 *   length: 1413, 1435, 1436 min(count, 200) + 2; 1438 2 count + 2; others 3 count + 2
 */
std::vector<uint8_t> BuildLampMessage(uint8_t address, const SLampDevice& device, const std::vector<SLampKey>& keys,
                                      const std::function<int32_t(int32_t)>& lampIndex)
{
    const auto count = static_cast<int32_t>(std::min<size_t>(keys.size(), std::numeric_limits<int16_t>::max()));
    const uint8_t command = LampCommand(device);
    size_t length = 3 * static_cast<size_t>(count) + 2;
    if (device.model == eeModel_1413 || device.model == eeModel_1435 || device.model == eeModel_1436)
        length = static_cast<size_t>(std::min(count, kByteLamps)) + 2;
    else if (device.model == eeModel_1438)
        length = 2 * static_cast<size_t>(count) + 2;
    else if (device.model == eeModel_1411)
        for (int32_t i = 0; i < count; ++i)  // a position beyond 3 count + 2 still fits
            length = std::max(length, 3 * static_cast<size_t>(LampPosition1411(device.variant, device.keyCount, i)) + 5);
    std::vector<uint8_t> message(length, 0);
    message[0] = address;
    message[1] = command;
    const auto mapped = [&](int32_t i) { return lampIndex ? lampIndex(i) : -1; };
    for (int32_t i = 0; i < count; ++i)
    {
        const SLampKey& key = keys[static_cast<size_t>(i)];
        const uint8_t g = KeyColour(key.lamp, command, device.model);
        switch (device.model)
        {
        case eeModel_1438:
        {
            const uint16_t entry = Entry1438(key.lamp);
            Put(message, 2 + 2 * i, static_cast<uint8_t>(entry));
            Put(message, 3 + 2 * i, static_cast<uint8_t>(entry >> 8));
            break;
        }
        case eeModel_1411:
            Put(message, 4 + 3 * LampPosition1411(device.variant, device.keyCount, i), LampLevel(g));
            break;
        case eeModel_1413:
        case eeModel_1437:
            if (const int32_t f = mapped(i); f >= 0)
                Put(message, 2 + f, g == 0 ? 0 : static_cast<uint8_t>(((g & 0x0F) << 4) | LampLevel(g)));
            break;
        case eeModel_1436:
            Put(message, 2 + i, g);
            break;
        case eeModel_1435:
            if (const int32_t f = mapped(i); f >= 0 && f < kByteLamps)
                Put(message, 2 + f, g);
            else if (f >= kByteLamps && f < 2 * kByteLamps)
                Put(message, f - 198, g);
            break;
        default:
        {
            const auto picture = static_cast<uint16_t>(key.picture & 0x7FFF);
            Put(message, 2 + 3 * i, static_cast<uint8_t>(picture));
            Put(message, 3 + 3 * i, static_cast<uint8_t>(picture >> 8));
            Put(message, 4 + 3 * i, g);
            break;
        }
        }
    }
    return message;
}

void CEncoderScale::Configure(int32_t steps, int32_t divisor, bool* zeroDivisor)
{
    m_Steps = steps;
    m_Divisor = divisor == 0 ? 1 : divisor;
    if (zeroDivisor)
        *zeroDivisor = divisor == 0;
}

int32_t CEncoderScale::Add(int32_t delta)
{
    const int64_t total = int64_t{m_Remainder} + int64_t{delta} * m_Steps;
    const int64_t q = total / m_Divisor;  // toward zero
    m_Remainder = static_cast<int32_t>(total - q * m_Divisor);
    return static_cast<int32_t>(std::clamp<int64_t>(q, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

std::vector<uint8_t> BuildEncoderLedColours(uint8_t address, const std::vector<uint16_t>& ledWords)
{
    std::vector<uint8_t> message{address, eeCommand_EncoderLedColours, 0, 1};
    const auto level = [](uint16_t two) { return static_cast<uint8_t>((two & 3) * 7 / 3); };
    for (uint16_t v : ledWords)
    {
        message.push_back(static_cast<uint8_t>(level(v >> 4) | (v & 0x80)));
        message.push_back(level(v >> 2));
        message.push_back(level(v));
    }
    return message;
}

}  // namespace qw15xx
