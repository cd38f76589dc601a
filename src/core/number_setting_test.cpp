/*
 * Runs a table of stored values through CheckNumberSetting with one sample setting and compares
 * both the value and the exact message text.
 */
#include "core/number_setting.h"

#include <gtest/gtest.h>

#include <vector>

namespace number_setting_test {

TEST(NumberSetting, AValueOutsideItsRangeIsClampedOrTakesTheDefaultAndIsNamed)
{
    // The fallback 8 differs from both ends, so an out-of-range value that yields 8 shows the
    // default rule at work, not clamping.
    constexpr SNumberSetting kThreads{"IoThreads", 1, 16, 8};
    struct SCase
    {
        int64_t stored;
        ENumberOutOfRange rule;
        int64_t value;
        const char* problem;
    };
    // Both ends, 1 and 16, pass unchanged; 4294967295 would show up as -1 in the message if it
    // were narrowed to a signed 32-bit int.
    const std::vector<SCase> cases = {
        {8, ENumberOutOfRange::Clamp, 8, ""},
        {1, ENumberOutOfRange::Clamp, 1, ""},
        {16, ENumberOutOfRange::UseDefault, 16, ""},
        {0, ENumberOutOfRange::Clamp, 1, "\"IoThreads\" 0 is outside 1..16; 1 is used"},
        {-1, ENumberOutOfRange::Clamp, 1, "\"IoThreads\" -1 is outside 1..16; 1 is used"},
        {17, ENumberOutOfRange::Clamp, 16, "\"IoThreads\" 17 is outside 1..16; 16 is used"},
        {0, ENumberOutOfRange::UseDefault, 8, "\"IoThreads\" 0 is outside 1..16; the default 8 is used"},
        {4294967295, ENumberOutOfRange::UseDefault, 8,
         "\"IoThreads\" 4294967295 is outside 1..16; the default 8 is used"},
    };
    for (const SCase& c : cases)
    {
        const SCheckedNumber checked = CheckNumberSetting(kThreads, c.stored, c.rule);
        EXPECT_EQ(checked.value, c.value) << c.stored;
        EXPECT_EQ(checked.problem, c.problem) << c.stored;
    }
}

}  // namespace number_setting_test
