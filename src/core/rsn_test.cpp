/*
 * Checks RSN in both of its text forms, the plain hexadecimal one and the tag. Fixed tables pin
 * down exact results, refused inputs included, and round trips check that reading undoes writing.
 * The tag tests use kData as the 16 bytes a tag is tied to, and some swap in other bytes to show
 * that the result depends on them. The tests share no changeable state, so their order does not
 * matter.
 */
#include "core/rsn.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace rsn_test {

constexpr std::array<uint8_t, 16> kData = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

bool IsTagCharacter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

TEST(RsnTest, SetJoinsHalvesLowFirst)
{
    RSN rsn;
    EXPECT_TRUE(rsn.Set(0x89ABCDEF, 0x01234567));
    EXPECT_EQ(rsn.GetValue(), 0x0123456789ABCDEFULL);
    EXPECT_EQ(rsn.GetLow(), 0x89ABCDEFu);
    EXPECT_EQ(rsn.GetHigh(), 0x01234567u);
    EXPECT_TRUE(rsn.IsSet());
    EXPECT_TRUE(RSN().IsNull());
}

TEST(RsnTest, FormatKeepsSixteenLowerCaseDigits)
{
    EXPECT_EQ(RSN(0x12).Format(), "0000000000000012");
    EXPECT_EQ(RSN(0).Format(), "0000000000000000");
    EXPECT_EQ(RSN(0xFFFF0000ABCDEF01ULL).Format(), "ffff0000abcdef01");
}

TEST(RsnTest, ParseTable)
{
    struct Case
    {
        const char* text;
        bool ok;
        uint64_t value;
    };
    const Case cases[] = {
        {"#255", true, 0xFF},
        {"ff", true, 0xFF},
        {"FF", true, 0xFF},
        {"", false, 0},
        {"#", false, 0},
        {"0000000000000012", true, 0x12},
        {"  1a2b", true, 0x1A2B},          // leading blanks skipped
        {"12zz", true, 0x12},              // stops at the first character that does not fit
        {"#12ab", true, 12},
        {"# 42", true, 42},
        {"0x1F", true, 0x1F},
        {"+7", true, 7},
        {"ffffffffffffffff", true, UINT64_MAX},
        {"#18446744073709551615", true, UINT64_MAX},
        {"zz", false, 0},
        {"-1", false, 0},                  // no wrapped negative serial numbers
        {"#-1", false, 0},
        {"1ffffffffffffffff", false, 0},   // beyond 64 bits
        {"#18446744073709551616", false, 0},
    };
    for (const Case& c : cases) {
        // Starts from a value that no row expects, so a failed Parse that left the old number in
        // place would show up against the expected 0.
        RSN rsn(0x5555);
        EXPECT_EQ(rsn.Parse(c.text), c.ok) << c.text;
        EXPECT_EQ(rsn.GetValue(), c.value) << c.text;
    }
}

// Format writes neither "#" nor "0x", so Parse reads its text as hexadecimal; the value 1 covers
// leading zeros and UINT64_MAX the full 16 digits.
TEST(RsnTest, FormatParseRoundTrip)
{
    for (uint64_t v : {uint64_t{1}, uint64_t{0xFFFFFFFF}, uint64_t{0xFFFF000000000001}, UINT64_MAX}) {
        RSN parsed;
        ASSERT_TRUE(parsed.Parse(RSN(v).Format()));
        EXPECT_EQ(parsed, RSN(v));
    }
}

// Reference texts computed independently from the algorithm's description.
TEST(RsnTest, EncodeTagKnownTexts)
{
    struct Case
    {
        uint64_t value;
        const char* tag;
    };
    const Case cases[] = {
        {0x1, "MLZPhqe8B0bQUC"},
        {0x0123456789ABCDEF, "DJEDx3DHEXJz6r"},
        {UINT64_MAX, "FxWOS6GaOGUHFv"},
        {0x00000000FFFFFFFF, "JhhM5gmnwKkukS"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RSN(c.value).EncodeTag(kData), c.tag);
        EXPECT_EQ(RSN::DecodeTag(kData, c.tag), RSN(c.value)) << c.tag;
    }
    std::array<uint8_t, 16> other;
    other.fill(0xA5);
    EXPECT_EQ(RSN(0x12).EncodeTag(other), "McFQQOxLIEXlU5");
}

TEST(RsnTest, TagRoundTripAndShape)
{
    uint64_t v = 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < 200; ++i) {
        // Unsigned multiplication wraps modulo 2^64, so each run produces the same sequence.
        v = v * 6364136223846793005ULL + 1442695040888963407ULL;
        // The remainder keeps the shift within 0 to 63, because shifting a 64-bit value by 64 is
        // undefined.
        const uint64_t value = v >> (i % 64);  // small and large values
        const std::string tag = RSN(value).EncodeTag(kData);
        ASSERT_EQ(tag.size(), RSN::kTagLength);
        for (char c : tag)
            ASSERT_TRUE(IsTagCharacter(c)) << tag;
        EXPECT_EQ(RSN::DecodeTag(kData, tag).GetValue(), value) << tag;
    }
}

// The text is cut to 14 characters before digits are read, so the "-" and the space, which are not
// base-62 digits, cause no refusal.
TEST(RsnTest, DecodeTagIgnoresCharactersAfterTheFourteenth)
{
    const std::string tag = RSN(0x0123456789ABCDEF).EncodeTag(kData);
    EXPECT_EQ(RSN::DecodeTag(kData, tag + "-- junk"), RSN(0x0123456789ABCDEF));
}

TEST(RsnTest, DecodeTagRejectsBadTexts)
{
    const std::string good = RSN(0x0123456789ABCDEF).EncodeTag(kData);
    std::array<uint8_t, 16> otherData = kData;
    // One flipped bit is enough: the same serial number is recovered, but its check over the
    // changed bytes no longer equals the one in the tag.
    otherData[15] ^= 1;
    EXPECT_TRUE(RSN::DecodeTag(otherData, good).IsNull());

    // Positions 0 and 2 are the first and last check digits, 3 and 13 the first and last value
    // digits, so both parts are tried at their edges.
    for (size_t pos : {size_t{0}, size_t{2}, size_t{3}, size_t{13}}) {
        for (char bad : {' ', '-', '+', '/'}) {
            std::string text = good;
            text[pos] = bad;
            EXPECT_TRUE(RSN::DecodeTag(kData, text).IsNull()) << text;
        }
        // A changed digit breaks the check.
        std::string text = good;
        // Picks 'C' where the digit is already 'B', because otherwise the text would stay
        // unchanged and valid.
        text[pos] = text[pos] == 'B' ? 'C' : 'B';
        EXPECT_TRUE(RSN::DecodeTag(kData, text).IsNull()) << text;
    }
    EXPECT_TRUE(RSN::DecodeTag(kData, good.substr(0, 13)).IsNull());
    EXPECT_TRUE(RSN::DecodeTag(kData, "").IsNull());
    // 'z' * 14 overflows both the 16-bit check and the 64-bit value: must not crash, and is refused.
    EXPECT_TRUE(RSN::DecodeTag(kData, std::string(14, 'z')).IsNull());
}

}  // namespace
