/*
 * Checks unpacking, repacking and the handling of unusual choices with literal values. The table
 * test unpacks each value and packs the result straight back, so it also shows which bits a save
 * without edits drops.
 */
#include "comm/tally_map_calculator.h"

#include <gtest/gtest.h>

namespace {

struct SUnpackCase
{
    int mode;
    uint32_t value;
    STallyMapChoices shown;
    // What packing returns when nothing was edited; it differs from value where high bits or a
    // second tally bit were set.
    uint32_t savedUnchanged;
};

TEST(TallyMapCalculator, ShowsAndSavesTheLayoutOfEachMode)
{
    const SUnpackCase cases[] = {
        // tally 2 (bit 1); c6: brightness 3, left idle, text red, right green; high bits dropped
        {0, 0x1234c602u, {2, 0, 1, 2, 3}, 0xc602u},
        {1, 0x1234c602u, {2, 0, 1, 2, 3}, 0xc602u},
        {2, 0x1bu, {0, 1, 2, 3, 0}, 0x1bu},
        // bits 0 and 2: amber wins and is saved alone
        {1, 0x5u, {3, 0, 0, 0, 0}, 0x4u},
        {0, 0x0u, {0, 0, 0, 0, 0}, 0x0u},
        {2, 0xffffff00u, {0, 0, 0, 0, 0}, 0x0u},
    };
    for (const SUnpackCase& c : cases)
    {
        const STallyMapChoices shown = UnpackTallyMap(c.mode, c.value);
        EXPECT_EQ(shown, c.shown) << c.mode << " " << std::hex << c.value;
        EXPECT_EQ(PackTallyMap(c.mode, shown, c.value), c.savedUnchanged) << c.mode << " " << std::hex << c.value;
    }
}

TEST(TallyMapCalculator, ModeZeroKeepsItsDisabledChoicesInTheResult)
{
    EXPECT_FALSE(AreTallyMapColoursEditable(0));
    EXPECT_TRUE(AreTallyMapColoursEditable(1));
    EXPECT_FALSE(IsTallyMapTallyEditable(2));
    STallyMapChoices choices = UnpackTallyMap(0, 0xc602u);
    choices.tally = 1;
    // Only the tally bit moves, from 2 to 1; the colour byte 0xC6 stays.
    EXPECT_EQ(PackTallyMap(0, choices, 0xc602u), 0xc601u);
}

TEST(TallyMapCalculator, NoTallyChosenKeepsTheValueAndBadChoicesCountAsZero)
{
    STallyMapChoices none;
    none.tally = -1;
    none.left = 3;
    // The changed left colour is ignored too, because a negative tally returns the previous value
    // whole.
    EXPECT_EQ(PackTallyMap(1, none, 0x12345678u), 0x12345678u);
    STallyMapChoices odd{7, 9, -2, 1, 3};
    // Tally 7, left 9 and text -2 count as 0, leaving 3 * 64 + 1 = 0xC1, shifted up by eight bits.
    EXPECT_EQ(PackTallyMap(1, odd, 0), 0xC100u);
    EXPECT_EQ(PackTallyMap(2, odd, 0), 0xC1u);
}

}  // namespace
