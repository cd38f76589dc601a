/*
 * Checks the formatter from both sides: lines with their expected text, and lines that must yield
 * the error text and an invalid struct. The last test looks at the parsed fields themselves,
 * because the printed text alone would not show how the conversion was rebuilt.
 */
#include "gadgets/gadget_value_format.h"

#include <gtest/gtest.h>

#include <string>

namespace gadget_value_format_test {

struct SCase
{
    const char* format;
    double value;
    const char* expected;
};

// The row expecting "+002.2" depends on rounding: 2.25 is exact in binary, and the tie goes to the
// even digit.
TEST(GadgetValueFormatTest, OneNumericConversionAmongLiteralText)
{
    const SCase cases[] = {
        {"%d", 5, "5"},
        {"%d", -5.9, "-5"},               // integer conversions take the value truncated
        {"%.2f", 5, "5.00"},
        {"%.1f \xC2\xB0", 5, "5.0 \xC2\xB0"},
        {"%+06.1f", 2.25, "+002.2"},
        {"%-5d|", 42, "42   |"},
        {"% d", 7, " 7"},
        {"%#x", 255, "0xff"},
        {"%X", 255, "FF"},
        {"%o", 8, "10"},
        {"%u", 3, "3"},
        {"%e", 1500, "1.500000e+03"},
        {"%g", 0.5, "0.5"},
        {"%lf", 1.5, "1.500000"},         // length modifiers are dropped
        {"%ld", 12, "12"},
        {"%hhd", 300, "300"},
        {"%d%%", 50, "50%"},
        {"100%% %d", 1, "100% 1"},
        {"Gain: %.0f dB", -3.4, "Gain: -3 dB"},
        {"%d", 1e300, "9223372036854775807"},  // saturated, never undefined
    };
    for (const SCase& c : cases)
        EXPECT_EQ(FormatGadgetNumber(c.format, c.value), c.expected) << c.format;
}

// The lines fail at different points: "%ll" ends before a letter, "%1000d" exceeds the width
// limit, "%*d" and "%1$d" meet a character that is no conversion letter, and "text" holds no
// conversion.
TEST(GadgetValueFormatTest, HostileOrBrokenFormatsAreNotUsed)
{
    for (const char* format : {"%s", "%n", "%d%d", "%p", "%c", "%*d", "%.*f", "%", "text", "", "%ll", "%1000d",
                               "%.100f", "%d %s", "%1$d", "%'d", "%q"})
    {
        EXPECT_EQ(FormatGadgetNumber(format, 1), kIllFormattedFormat) << format;
        EXPECT_FALSE(ParseGadgetNumberFormat(format).valid) << format;
    }
}

TEST(GadgetValueFormatTest, TheRebuiltConversionIsOurs)
{
    // Both "-" and "0" are read as flags, 8 is the width, and the "L" is dropped.
    const SGadgetNumberFormat format = ParseGadgetNumberFormat("x=%-08.3Lf%%");
    ASSERT_TRUE(format.valid);
    EXPECT_EQ(format.prefix, "x=");
    EXPECT_EQ(format.conversion, "%-08.3f");
    EXPECT_EQ(format.suffix, "%");
    EXPECT_FALSE(format.integer);
    const SGadgetNumberFormat integer = ParseGadgetNumberFormat("%5lld");
    // The "ll" here is the one the parser adds; the one in the line was skipped, so "%5d" would
    // give the same result.
    EXPECT_EQ(integer.conversion, "%5lld");
    EXPECT_TRUE(integer.integer);
    // The widest number fits (grows beyond the first buffer).
    EXPECT_EQ(FormatGadgetNumber("%.64f", 1e300).size(), 301u + 1u + 64u);
}

}  // namespace gadget_value_format_test
