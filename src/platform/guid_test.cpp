/*
 * Checks the text form, byte form, generation, ordering and hashing of Guid. The fixed cases work
 * on one sample whose 16 bytes all differ, so a swapped byte or field shows up in the comparison.
 * Each test stands alone; they share only that constant.
 */
#include "platform/guid.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

namespace platform {
namespace guid_test {

// {00112233-4455-6677-8899-AABBCCDDEEFF}
const Guid kSample{0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};

TEST(GuidTest, TextForms) {
  EXPECT_EQ(ToString(kSample), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
  EXPECT_EQ(ToString(kSample, false), "00112233-4455-6677-8899-AABBCCDDEEFF");
  EXPECT_EQ(ToString(Guid{}), "{00000000-0000-0000-0000-000000000000}");
}

TEST(GuidTest, ParseAcceptsBothFormsAndRefusesTheRest) {
  for (const char* good : {"{00112233-4455-6677-8899-AABBCCDDEEFF}",
                           "00112233-4455-6677-8899-aabbccddeeff",
                           "{00112233-4455-6677-8899-aAbBcCdDeEfF}"}) {
    auto parsed = ParseGuid(good);
    ASSERT_TRUE(parsed) << good;
    EXPECT_EQ(*parsed, kSample) << good;
  }
  // Several of these have the right length of 36 and fail on one character only:
  // "001122334-455-..." has its first dash one place late, and "0x112233-..." has an x where a
  // digit belongs.
  for (const char* bad : {"", "{}", "{00112233-4455-6677-8899-AABBCCDDEEFF",
                          "00112233-4455-6677-8899-AABBCCDDEEFF}",
                          "(00112233-4455-6677-8899-AABBCCDDEEFF)",
                          " 00112233-4455-6677-8899-AABBCCDDEEFF",
                          "00112233-4455-6677-8899-AABBCCDDEEF",
                          "00112233-4455-6677-8899-AABBCCDDEEFFF",
                          "001122334-455-6677-8899-AABBCCDDEEFF",
                          "00112233-4455-6677-8899-AABBCCDDEEFG",
                          "00112233+4455-6677-8899-AABBCCDDEEFF",
                          "0x112233-4455-6677-8899-AABBCCDDEEFF"}) {
    EXPECT_FALSE(ParseGuid(bad)) << bad;
  }
}

TEST(GuidTest, BytesInWindowsLayout) {
  const std::array<uint8_t, 16> stored = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                          0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(ToBytes(kSample), stored);
  EXPECT_EQ(FromBytes(stored), kSample);
  // The length is passed explicitly because the fourth stored byte is zero, where a view built
  // from a plain char pointer would end.
  auto fromWire = FromBytes(std::string_view(reinterpret_cast<const char*>(stored.data()), 16));
  ASSERT_TRUE(fromWire);
  EXPECT_EQ(*fromWire, kSample);
  EXPECT_FALSE(FromBytes(std::string_view("short")));
  EXPECT_FALSE(FromBytes(std::string_view("seventeen bytes!!")));
}

TEST(GuidTest, NewGuidIsVersion4AndUnique) {
  std::set<Guid> seen;
  for (int i = 0; i < 200; ++i) {
    const Guid g = NewGuid();
    EXPECT_EQ(g.data3 >> 12, 4);
    // The variant is the top two bits, 10, so the fourth group of the text starts with 8, 9, A or
    // B.
    EXPECT_EQ(g.data4[0] & 0xC0, 0x80);
    EXPECT_EQ(ParseGuid(ToString(g)), g);
    EXPECT_EQ(FromBytes(ToBytes(g)), g);
    EXPECT_TRUE(seen.insert(g).second);
  }
}

TEST(GuidTest, ComparisonAndHash) {
  Guid other = kSample;
  EXPECT_EQ(other, kSample);
  other.data4[7] = 0;
  EXPECT_NE(other, kSample);
  // Members compare in declaration order; all are equal up to the last byte, where 0x00 is less
  // than 0xFF.
  EXPECT_LT(other, kSample);
  EXPECT_TRUE(Guid{}.IsNull());
  EXPECT_FALSE(kSample.IsNull());
  std::unordered_set<Guid> set{kSample, other, kSample};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(set.count(other), 1u);
}

}  // namespace
}  // namespace platform
