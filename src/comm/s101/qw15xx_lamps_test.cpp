/*
 * Checks the lamp and key code functions without any device, by comparing what they return with
 * expected bytes. Colours and commands are tested alone first and then inside whole lamp messages,
 * where a wrong position or length shows too. The encoder scaling test feeds several deltas to one
 * object, because there the remainder carries from call to call. The tests share no state, and the
 * table rows add their input or name to a failure.
 */
#include "comm/s101/qw15xx_lamps.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace qw15xx_lamps_test {

using namespace qw15xx;

// Numbers the pictures upward from 0x8101, so that a picture leaking into a message form that
// carries none would show as nonzero bytes.
std::vector<SLampKey> Keys(std::initializer_list<uint16_t> lamps)
{
    std::vector<SLampKey> keys;
    uint16_t picture = 0x8101;  // bit 15: the slot still to send, never in the message
    for (uint16_t lamp : lamps)
        keys.push_back({picture++, lamp});
    return keys;
}

TEST(Qw15xxLamps, KeyColourByTableModelAndExplicitColour)
{
    struct Case
    {
        uint16_t lamp;
        uint8_t command;
        int32_t model;
        uint8_t colour;
    };
    // The blink bit changes nothing in the second row, as 0xC3 has bit 7 set already. An explicit
    // colour passes unchanged (0x5A) except on model 1435, where the result is 0x10 or 0 and even
    // 0xFF gives 0.
    const Case cases[] = {
        {1, eeCommand_OldLamps, 1500, 0xC3},           // table A's low byte
        {1 | kBlink, eeCommand_OldLamps, 1500, 0xC3},  // 0xC3 | 0x80
        {1, eeCommand_Lamps, 1429, 0xB0},              // table B
        {3 | kBlink, eeCommand_Lamps, 1429, 0xA3},
        {kExplicitColour | 0x5A, eeCommand_Lamps, 1429, 0x5A},
        {4, eeCommand_OldLamps, 1435, 0x10},  // 1435: table A's high byte
        {11, eeCommand_OldLamps, 1435, 0x10},
        {20, eeCommand_OldLamps, 1435, 0x10},
        {5, eeCommand_OldLamps, 1435, 0x00},
        {kExplicitColour | 0xFF, eeCommand_OldLamps, 1435, 0x00},  // on or off only
        {29, eeCommand_Lamps, 1429, 0x00},
        {100, eeCommand_Lamps, 1429, 0x00},  // no such state: off
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyColour(c.lamp, c.command, c.model), c.colour) << c.lamp << " " << c.model;
    EXPECT_EQ(LampTableC(28), 0);
    EXPECT_EQ(LampTableC(29), 0);
    EXPECT_EQ(LampTableC(1), 0x80CC);
}

TEST(Qw15xxLamps, TheLampCommandByModelAndFirmware)
{
    struct Case
    {
        int32_t model;
        int32_t firmware;
        uint8_t command;
    };
    // 308 and 309 sit on both sides of the limit for model 1412. The 0 of 1429 and 1433 and the
    // 500 of 1411 and 1500 show that the firmware does not decide for those models.
    const Case cases[] = {{1412, 308, 0x42}, {1412, 309, 0x41}, {1429, 0, 0x41}, {1433, 0, 0x41},
                          {1411, 500, 0x42}, {1500, 500, 0x42}};
    for (const Case& c : cases)
        EXPECT_EQ(LampCommand({c.model, 0, 8, c.firmware}), c.command) << c.model << " " << c.firmware;
}

TEST(Qw15xxLamps, LampBytesPerModel)
{
    // Sends key 0 to lamp 1 and key 2 to lamp 3. In the 1435 row of three lamps, key 0 therefore
    // lights the second lamp byte, key 1 is left out, and lamp 3 falls past the end and is
    // dropped.
    const auto lampIndex = [](int32_t i) { return i == 1 ? -1 : i + 1; };  // key 1 has no lamp
    struct Case
    {
        const char* name;
        SLampDevice device;
        std::vector<uint16_t> lamps;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"1412 at 309: picture and table B", {1412, 0, 2, 309}, {1, kExplicitColour | 0x3F},
         {9, 0x41, 0x01, 0x00, 0xB0, 0x02, 0x00, 0x3F}},
        {"1412 before 309: table A", {1412, 0, 1, 308}, {2}, {9, 0x42, 0x01, 0x00, 0xCF}},
        {"1436: a byte a key", {1436, 0, 3, 0}, {1, 0, 2}, {9, 0x42, 0xC3, 0x00, 0xCF}},
        {"1435: on or off at the mapped lamp", {1435, 0, 3, 0}, {4, 4, 5}, {9, 0x42, 0x00, 0x10, 0x00}},
        {"1413: colour nibble and level", {1413, 0, 2, 0}, {1, 7}, {9, 0x42, 0x00, 0x32}},
        {"1438: table C and rearranged explicit colours", {1438, 0, 2, 0}, {1, kExplicitColour | 0x30},
         {9, 0x42, 0xCC, 0x80, 0xC0, 0x80}},
    };
    for (const Case& c : cases)
    {
        std::vector<SLampKey> keys;
        // Bit 15 is set in each picture, so the expected 0x01 0x00 and 0x02 0x00 also prove that
        // this mark is masked out.
        for (uint16_t lamp : c.lamps)
            keys.push_back({static_cast<uint16_t>(0x8000 | (keys.size() + 1)), lamp});
        EXPECT_EQ(BuildLampMessage(9, c.device, keys, lampIndex), c.bytes) << c.name;
    }
}

TEST(Qw15xxLamps, Model1411PositionsByLayoutVariant)
{
    // Variant 0, 40 keys: positions 0 to 39 but 32 and 33, and two beyond, which the message
    // is long enough to hold.
    std::set<int32_t> positions;
    for (int32_t i = 0; i < 40; ++i)
        positions.insert(LampPosition1411(0, 40, i));
    EXPECT_EQ(positions.size(), 40u) << "every key has a position of its own";
    for (int32_t f = 0; f < 40; ++f)
        EXPECT_EQ(positions.count(f), f == 32 || f == 33 ? 0u : 1u) << f;
    const std::vector<SLampKey> lit(40, SLampKey{0, 7});  // a steady colour
    // An empty function is enough for lampIndex, as model 1411 finds its positions itself; calling
    // it would throw std::bad_function_call.
    const std::vector<uint8_t> message = BuildLampMessage(1, {1411, 0, 40, 0}, lit, nullptr);
    // The level of position f is byte 4 + 3 * f, so the highest f needs 3 * f + 5 bytes; an f of
    // 39 would need 122.
    EXPECT_GE(message.size(), 3u * static_cast<size_t>(*positions.rbegin()) + 5);
    for (int32_t f : positions)
        EXPECT_EQ(message[static_cast<size_t>(4 + 3 * f)], 1) << f;

    struct Case
    {
        int32_t variant, keyCount, index, position;
    };
    // In variant 1, index 19 goes to 2 * 19 = 38 and index 20 starts the odd positions at 1;
    // indexes 40 and 60 start the same pattern again at 40 and 41.
    const Case cases[] = {{1, 80, 19, 38}, {1, 80, 20, 1}, {1, 80, 40, 40}, {1, 80, 60, 41},
                          {2, 16, 0, 8},   {2, 16, 9, 1},  {7, 16, 5, 5}};
    for (const Case& c : cases)
        EXPECT_EQ(LampPosition1411(c.variant, c.keyCount, c.index), c.position) << c.variant << " " << c.index;

    // Lamp levels: blinking, full, lit, off.
    const std::vector<uint8_t> levels =
        BuildLampMessage(1, {1411, 3, 4, 0}, Keys({kExplicitColour | 0x30, kExplicitColour | 0xFF, 7, 0}), nullptr);
    EXPECT_EQ(levels, (std::vector<uint8_t>{1, 0x42, 0, 0, 2, 0, 0, 4, 0, 0, 1, 0, 0, 0}));
}

TEST(Qw15xxLamps, Model1411KeyNumbersByLayoutVariant)
{
    struct Case
    {
        int32_t variant, number, index;
    };
    // For variant 1 these rows undo the lamp positions: number 41 gives index 60, whose lamp
    // position is 41. In variant 0 the numbers 33 and 35 both give index 35.
    const Case cases[] = {{0, 0, 0},  {0, 1, 19}, {0, 33, 35}, {0, 34, 16}, {0, 35, 35},
                          {1, 3, 21}, {1, 4, 2},  {1, 40, 40}, {1, 41, 60}, {5, 9, 9}};
    for (const Case& c : cases)
        EXPECT_EQ(KeyIndex1411(c.variant, c.number), c.index) << c.variant << " " << c.number;
}

TEST(Qw15xxLamps, EncoderRemaindersCarryOver)
{
    struct Case
    {
        int32_t steps, divisor;
        std::vector<int32_t> deltas;
        std::vector<int32_t> events;
        int32_t remainder;
    };
    // With 1 step and a divisor of 4, two deltas of 3 give 3 / 4 = 0 with 3 left, then 6 / 4 = 1
    // with 2 left. Division rounds towards zero, so -1 gives 0 with -1 left, and the -3 after it
    // completes -4 / 4 = -1.
    const Case cases[] = {
        {1, 4, {3, 3}, {0, 1}, 2},
        {1, 4, {-1, -3}, {0, -1}, 0},
        {3, 2, {1, 1}, {1, 2}, 0},
        {1, 0, {5}, {5}, 0},  // a divisor of 0 counts as 1
    };
    for (const Case& c : cases)
    {
        CEncoderScale scale;
        bool zero = false;
        scale.Configure(c.steps, c.divisor, &zero);
        EXPECT_EQ(zero, c.divisor == 0);
        std::vector<int32_t> events;
        for (int32_t delta : c.deltas)
            events.push_back(scale.Add(delta));
        EXPECT_EQ(events, c.events) << c.steps << "/" << c.divisor;
        EXPECT_EQ(scale.GetRemainder(), c.remainder);
    }
}

TEST(Qw15xxLamps, EncoderLedColoursAreThreeLevelsARing)
{
    // A ring word holds three two-bit levels, the highest pair first, sent as 0, 2, 4 or 7: 0x06
    // is 00 01 10 and gives 0, 2, 4. The 0x80 of the second word shows as bit 7 of its lit byte,
    // 0x82.
    EXPECT_EQ(BuildEncoderLedColours(4, {0x3F, 0x80 | 0x10, 0x06}),
              (std::vector<uint8_t>{4, 0x4B, 0, 1, 7, 7, 7, 0x82, 0, 0, 0, 2, 4}));
}

}  // namespace qw15xx_lamps_test
