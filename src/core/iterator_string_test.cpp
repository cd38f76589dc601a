/*
 * Expands patterns with CIteratorString and compares names, flags and error texts literally. Two
 * tables hold accepted and rejected patterns, and each row gets a fresh expander whose public
 * fields are read after Expand. Separate tests cover the padding of empty braces, the limits on
 * input and output, and the extraction of braced parts. The last test feeds generated patterns,
 * for which no names are known in advance, and checks only relations between result, error and
 * count.
 */
#include "core/iterator_string.h"

#include <gtest/gtest.h>

#include <random>

namespace iterator_string_test {

using Names = std::vector<std::string>;

// One accepted pattern with its whole outcome. Both flags default to false, so a row spells them
// out only when names are left out or a range has no end; a row that sets openEnded has to give
// truncated too, because the fields are filled in order.
struct ExpandCase
{
    const char* pattern;
    int maximum;
    Names names;
    bool truncated = false;
    bool openEnded = false;
};

TEST(IteratorStringTest, ExpandsPatterns)
{
    // In {A-C}^{1-4} the letters run out after three steps, so the fourth name is the bare "4":
    // the longer side sets the length. {0-7$5} stops at 5 because 10 would pass the end.
    // {20-0$10:2} counts down although its step is written positive, and pads 0 to "00". {1-3}
    // with a maximum of 3 is not truncated, with 2 it is: the flag tells whether a name was left
    // out, not whether the limit was reached.
    const ExpandCase cases[] = {
        {"Cam {1-3}", 0, {"Cam 1", "Cam 2", "Cam 3"}},
        {"Cam  {1-3}", 0, {"Cam 1", "Cam 2", "Cam 3"}},
        {"{A-C}{1-2}", 0, {"A1", "A2", "B1", "B2", "C1", "C2"}},
        {"{A-C}*{1-2}", 0, {"A1", "B1", "C1", "A2", "B2", "C2"}},
        {"{A-C}^{1-3}", 0, {"A1", "B2", "C3"}},
        {"{A-C}^{1-4}", 0, {"A1", "B2", "C3", "4"}},
        {"{1-10:3}", 0, {"001", "002", "003", "004", "005", "006", "007", "008", "009", "010"}},
        {"{1-10:}", 0, {"01", "02", "03", "04", "05", "06", "07", "08", "09", "10"}},
        {"{10-7}", 0, {"10", "9", "8", "7"}},
        {"{0-20$5}", 0, {"0", "5", "10", "15", "20"}},
        {"{0-7$5}", 0, {"0", "5"}},
        {"{20-0$10:2}", 0, {"20", "10", "00"}},
        {"{3+3}", 0, {"3", "4", "5"}},
        {"{0x0A-0x0C}", 0, {"10", "11", "12"}},
        {"{a,b,c}X", 0, {"aX", "bX", "cX"}},
        {"{a,,c}", 0, {"a", "", "c"}},
        {"{a,}", 0, {"a", ""}},
        {"{a, b}", 0, {"a", " b"}},
        {"{Left,Right} {1-2}", 0, {"Left 1", "Left 2", "Right 1", "Right 2"}},
        {"{x{1-2},y}", 0, {"x1", "x2", "y"}},
        {"{007}", 0, {"7"}},
        {"{\"a,b\"}", 0, {"a,b"}},
        {"{a\\,b}", 0, {"a,b"}},
        {"{\\x41\\066\\t}", 0, {"AB\t"}},
        {"\\{1-2}", 0, {"{1-2}"}},
        {"Studio \\\\ {1-2}", 0, {"Studio \\ 1", "Studio \\ 2"}},
        {"{}", 50, {}, true},
        {"{5-}", 3, {"5", "6", "7"}, true, true},
        {"{5-*}", 2, {"5", "6"}, true, true},
        {"{5+}", 2, {"5", "6"}, true, true},
        {"{1-3}", 3, {"1", "2", "3"}},
        {"{1-3}", 2, {"1", "2"}, true},
        {"Kamera \xC3\x9C{\xC3\x84-\xC3\x86}", 0, {"Kamera \xC3\x9C\xC3\x84", "Kamera \xC3\x9C\xC3\x85", "Kamera \xC3\x9C\xC3\x86"}},
        {"Only text", 0, {"Only text"}},
        {"", 0, {}},
    };
    for (const ExpandCase& c : cases) {
        // Puts the pattern into each failure message. The ASSERT below leaves the whole test, so
        // the rows after a failing one are not run.
        SCOPED_TRACE(c.pattern);
        CIteratorString expander(c.pattern);
        ASSERT_TRUE(expander.Expand(c.maximum)) << expander.m_Error;
        // The {} row has no name list; its 50 names are checked by count and by both ends. The
        // maximum 50 has two digits, which makes the first name "01".
        if (std::string(c.pattern) == "{}") {
            ASSERT_EQ(expander.m_Names.size(), 50u);
            EXPECT_EQ(expander.m_Names.front(), "01");
            EXPECT_EQ(expander.m_Names.back(), "50");
        } else {
            EXPECT_EQ(expander.m_Names, c.names);
        }
        // For {} the row expects truncated but not openEnded: the second flag belongs to ranges
        // written without an end.
        EXPECT_EQ(expander.m_Truncated, c.truncated);
        EXPECT_EQ(expander.m_OpenEnded, c.openEnded);
        EXPECT_TRUE(expander.m_Error.empty());
    }
}

TEST(IteratorStringTest, EmptyBracesPadToTheDigitsOfTheMaximum)
{
    CIteratorString expander("Sig{}");
    // 200 has three digits, so 1 becomes "001". All 200 requested names come out and the result
    // still counts as truncated, since {} has no last value of its own.
    ASSERT_TRUE(expander.Expand(200));
    ASSERT_EQ(expander.m_Names.size(), 200u);
    EXPECT_EQ(expander.m_Names[0], "Sig001");
    EXPECT_EQ(expander.m_Names[199], "Sig200");
    EXPECT_TRUE(expander.m_Truncated);
}

// One rejected pattern with its full message. The text is compared as a whole, so a change of
// wording or of position breaks the row.
struct ErrorCase
{
    const char* pattern;
    const char* message;
};

TEST(IteratorStringTest, SyntaxErrorsNamePositionAndToken)
{
    // Positions count from 1. "Cam {1-3" has 8 characters, so the missing brace is reported at 9,
    // one past the end; in {12x} the "x" is the fourth character.
    const ErrorCase cases[] = {
        {"{A-}", "Syntax error at position 4: a character range needs an end"},
        {"{1-5$0}", "Syntax error at position 6: the step of a range must not be 0"},
        {"{1-5$}", "Syntax error at position 6: \"Integer token\" expected"},
        {"{A-Z:2}", "Syntax error at position 5: a character range takes no zero-padding"},
        {"{1-b}", "Syntax error at position 4: \"Integer token\" expected"},
        {"{a-1}", "Syntax error at position 4: \"Character token\" expected"},
        {"{1+b}", "Syntax error at position 4: \"Integer token\" expected"},
        {"Cam {1-3", "Syntax error at position 9: \"}\" expected"},
        {"Cam {abc", "Syntax error at position 9: \"}\" expected"},
        {"{1-3y}", "Syntax error at position 5: \"}\" expected"},
        {"{1 - 3}", "Syntax error at position 4: unexpected \"-\""},
        {"{a:b}", "Syntax error at position 3: unexpected \":\""},
        {"{12x}", "Invalid text at position 4: \"x\" only right after a single leading 0"},
        {"{0x1x}", "Invalid text at position 5: \"x\" only right after a single leading 0"},
        {"{1-5:99}", "Syntax error at position 6: zero-padding wider than 32 digits"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.pattern);
        CIteratorString expander(c.pattern);
        EXPECT_FALSE(expander.Expand(0));
        EXPECT_EQ(expander.m_Error, c.message);
        EXPECT_TRUE(expander.m_Names.empty());
    }
}

TEST(IteratorStringTest, BoundsOnPatternsAndResults)
{
    // "No limit" still stops at the cap and says so.
    CIteratorString many("{1-400}{1-400}");
    // Without the cap there would be 400 * 400 = 160000 names. The second group varies faster, so
    // name 100000 has 99999 / 400 + 1 = 250 in front and 99999 % 400 + 1 = 400 behind, which reads
    // "250400".
    ASSERT_TRUE(many.Expand(0));
    EXPECT_EQ(many.m_Names.size(), static_cast<size_t>(CIteratorString::kMaxNames));
    EXPECT_TRUE(many.m_Truncated);
    EXPECT_EQ(many.m_Names.back(), "250400");

    // Ends near the 32-bit limit saturate instead of wrapping.
    CIteratorString high("{2147483640-}");
    ASSERT_TRUE(high.Expand(0));
    // 2147483640 to 2147483647 are 8 values, both ends included.
    ASSERT_EQ(high.m_Names.size(), 8u);
    EXPECT_EQ(high.m_Names.back(), "2147483647");
    EXPECT_TRUE(high.m_OpenEnded);
    // The start is beyond 32 bits and becomes 2147483647. Two values are asked for, but none
    // follows the largest, so one name remains.
    CIteratorString huge("{0xFFFFFFFFFF+2}");
    ASSERT_TRUE(huge.Expand(0));
    EXPECT_EQ(huge.m_Names, Names{"2147483647"});

    // A count of 0 gives no values rather than counting down.
    CIteratorString none("A{5+0}");
    // The empty group adds nothing, yet the literal text before it still makes one name.
    ASSERT_TRUE(none.Expand(0));
    EXPECT_EQ(none.m_Names, Names{"A"});

    // 17 opening braces and no closing one: the nesting limit must be reported, not the missing
    // brace.
    CIteratorString deep(std::string(CIteratorString::kMaxNesting + 1, '{'));
    EXPECT_FALSE(deep.Expand(0));
    EXPECT_NE(deep.m_Error.find("nested deeper than 16"), std::string::npos) << deep.m_Error;

    // 513 ASCII letters, one more than allowed; for ASCII, bytes and code points are the same
    // number.
    CIteratorString longPattern(std::string(CIteratorString::kMaxPatternLength + 1, 'a'));
    EXPECT_FALSE(longPattern.Expand(0));
    EXPECT_NE(longPattern.m_Error.find("longer than 512"), std::string::npos) << longPattern.m_Error;

    // Literal text beyond one token's length continues in the next.
    const std::string text(300, 'n');
    CIteratorString longText(text);
    ASSERT_TRUE(longText.Expand(0));
    EXPECT_EQ(longText.m_Names, Names{text});
}

TEST(IteratorStringTest, ExtractBracedParts)
{
    // Nesting is not followed: in "}{a{b}c}" the inner "{" is plain text and the next "}" ends the
    // part, which leaves "c}" outside. A "}" without an open part and a "{" that is never closed
    // give nothing.
    const std::pair<const char*, const char*> cases[] = {
        {"Cam {1-3} Out {A,B}", "{1-3}{A,B}"},
        {"no braces", ""},
        {"\\{x} {y}", "{y}"},
        {"{a\\}b}", "{a\\}b}"},
        {"{open", ""},
        {"}{a{b}c}", "{a{b}"},
    };
    for (const auto& [text, parts] : cases) EXPECT_EQ(CIteratorString::ExtractBracedParts(text), parts) << text;
}

TEST(IteratorStringTest, RandomPatternsNeverCrash)
{
    // The fixed seed gives the same patterns on each run, so a failure can be repeated.
    std::mt19937 random(52);
    // Braces stand in twice to be drawn more often. The last two bytes form one UTF-8 character
    // but are drawn singly, so patterns can hold broken sequences.
    const std::string alphabet = "{}{},:-+$*^ \"\\x0123aAZ\xC3\x84";
    for (int i = 0; i < 3000; ++i) {
        std::string pattern;
        const int length = static_cast<int>(random() % 24);
        for (int k = 0; k < length; ++k) pattern += alphabet[random() % alphabet.size()];
        CIteratorString expander(pattern);
        // The maximum lies between 1 and 299 and never asks for all names, which is what makes the
        // bound of 300 below hold.
        const bool ok = expander.Expand(1 + static_cast<int>(random() % 299));
        EXPECT_EQ(ok, expander.m_Error.empty()) << pattern;
        EXPECT_LE(expander.m_Names.size(), 300u) << pattern;
    }
}

}  // namespace iterator_string_test
