#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <functional>

namespace platform {
namespace text_encoding_test {

struct CodePage {
  const char* name;
  std::function<std::string(std::string_view)> toUtf8;
  std::function<std::string(std::string_view, char)> fromUtf8;
  std::string undefinedBytes;
};

const CodePage kCodePages[] = {
    {"1252", Cp1252ToUtf8, Utf8ToCp1252, "\x81\x8D\x8F\x90\x9D"},
    {"1250", Cp1250ToUtf8, Utf8ToCp1250, "\x81\x83\x88\x90\x98"},
};

std::string Utf8Of(char32_t cp) {
  std::string s;
  AppendUtf8(s, cp);
  return s;
}

TEST(TextEncodingTest, EveryByteRoundTripsThroughUtf8) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (const auto& page : kCodePages) {
    SCOPED_TRACE(page.name);
    const std::string utf8 = page.toUtf8(all);
    EXPECT_TRUE(IsValidUtf8(utf8));
    EXPECT_EQ(CountCodePoints(utf8), 256u);
    EXPECT_EQ(page.fromUtf8(utf8, '?'), all);
  }
}

TEST(TextEncodingTest, KnownMappings) {
  struct Case {
    bool cp1250;
    unsigned char byte;
    char32_t cp;
  };
  const Case cases[] = {
      {false, 0x80, 0x20AC}, {true, 0x80, 0x20AC},  // euro sign in both
      {false, 0x8A, 0x0160}, {true, 0x8A, 0x0160},  // S with caron in both
      {false, 0x9F, 0x0178}, {true, 0x9F, 0x017A},  // Y diaeresis / z acute
      {false, 0xA5, 0x00A5}, {true, 0xA5, 0x0104},  // yen / A ogonek
      {false, 0xE8, 0x00E8}, {true, 0xE8, 0x010D},  // e grave / c caron
      {false, 0x99, 0x2122}, {true, 0xFF, 0x02D9},  // trade mark / dot above
      {false, 0x41, 0x0041}, {true, 0x00, 0x0000},
  };
  for (const auto& c : cases) {
    const CodePage& page = kCodePages[c.cp1250 ? 1 : 0];
    SCOPED_TRACE(std::string(page.name) + " byte " + std::to_string(c.byte));
    const std::string byte(1, static_cast<char>(c.byte));
    EXPECT_EQ(page.toUtf8(byte), Utf8Of(c.cp));
    EXPECT_EQ(page.fromUtf8(Utf8Of(c.cp), '?'), byte);
  }
}

TEST(TextEncodingTest, UndefinedBytesMapToC1ControlsOfSameValue) {
  for (const auto& page : kCodePages) {
    SCOPED_TRACE(page.name);
    for (char b : page.undefinedBytes) {
      const auto cp = static_cast<char32_t>(static_cast<unsigned char>(b));
      EXPECT_EQ(page.toUtf8(std::string(1, b)), Utf8Of(cp));
    }
    // A C1 control that is not one of the undefined bytes has no byte: U+0080 is not 0x80.
    EXPECT_EQ(page.fromUtf8(Utf8Of(0x80), '?'), "?");
  }
}

TEST(TextEncodingTest, UnmappableAndIllFormedInputBecomesReplacement) {
  // U+0104 exists in 1250 only; U+00A5 in 1252 only; U+4E2D and U+1F600 in neither.
  EXPECT_EQ(Utf8ToCp1252("a\xC4\x84" "b", '?'), "a?b");
  EXPECT_EQ(Utf8ToCp1250("a\xC2\xA5" "b", '#'), "a#b");
  EXPECT_EQ(Utf8ToCp1252("\xE4\xB8\xAD\xF0\x9F\x98\x80", '?'), "??");
  // A stray continuation byte and a cut sequence each give one replacement.
  EXPECT_EQ(Utf8ToCp1252("x\x80y\xE2\x82", '?'), "x?y?");
}

TEST(TextEncodingTest, Utf16SurrogatePairsAndLoneSurrogates) {
  const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600
  EXPECT_EQ(Utf8ToUtf16(grin), (std::u16string{0xD83D, 0xDE00}));
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD83D, 0xDE00}), grin);
  EXPECT_EQ(Utf8ToUtf16("A\xC3\xA9\xE2\x82\xAC"), (std::u16string{u'A', 0x00E9, 0x20AC}));

  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD83D}), fffd);               // high at the end
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xDE00, u'x'}), fffd + "x");   // low alone
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD83D, u'x'}), fffd + "x");   // high without low
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD83D, 0xD83D, 0xDE00}), fffd + grin);
}

TEST(TextEncodingTest, IllFormedUtf8DecodesToOneReplacementPerMaximalSubpart) {
  const std::u16string R(1, 0xFFFD);
  struct Case {
    const char* name;
    std::string in;
    std::u16string out;
    bool valid;
  };
  const Case cases[] = {
      {"stray continuation", "\x80", R, false},
      {"overlong two-byte", "\xC0\xAF", R + R, false},
      {"overlong three-byte", "\xE0\x80\xAF", R + R + R, false},
      {"encoded surrogate", "\xED\xA0\x80", R + R + R, false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R, false},
      {"invalid lead", "\xFF" "a", R + u"a", false},
      {"truncated three-byte", "\xE2\x82" "a", R + u"a", false},
      {"truncated at end", "a\xF0\x9F\x98", u"a" + R, false},
      {"largest valid", "\xF4\x8F\xBF\xBF", std::u16string{0xDBFF, 0xDFFF}, true},
      {"real U+FFFD", "\xEF\xBF\xBD", R, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToUtf16(c.in), c.out);
    EXPECT_EQ(IsValidUtf8(c.in), c.valid);
  }
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8("plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
}

TEST(TextEncodingTest, Utf16LeBytes) {
  EXPECT_EQ(Utf8ToUtf16LeBytes("A\xE2\x82\xAC", true), std::string("\xFF\xFE" "A\0\xAC\x20", 6));
  EXPECT_EQ(Utf8ToUtf16LeBytes("A", false), std::string("A\0", 2));
  EXPECT_EQ(Utf8ToUtf16LeBytes("", true), "\xFF\xFE");

  EXPECT_EQ(Utf16LeBytesToUtf8(std::string("\xFF\xFE" "A\0\xAC\x20", 6)), "A\xE2\x82\xAC");
  EXPECT_EQ(Utf16LeBytesToUtf8(std::string("A\0B", 3)), "A");  // odd last byte ignored
  EXPECT_EQ(Utf16LeBytesToUtf8(std::string("\x3D\xD8\x00\xDE", 4)), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf16LeBytesToUtf8("\xFF"), "");
  // Only a leading mark is skipped; one further in is U+FEFF, kept as text.
  EXPECT_EQ(Utf16LeBytesToUtf8(std::string("A\0\xFF\xFE", 4)), "A\xEF\xBB\xBF");
}

TEST(TextEncodingTest, CountAndCutByCodePoints) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  EXPECT_EQ(CountCodePoints(text), 5u);
  EXPECT_EQ(CutToCodePoints(text, 0), "");
  EXPECT_EQ(CutToCodePoints(text, 1), "a");
  EXPECT_EQ(CutToCodePoints(text, 2), "a\xC3\xA9");
  EXPECT_EQ(CutToCodePoints(text, 4), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(CutToCodePoints(text, 99), text);
  // An ill-formed tail counts as one code point and is kept whole or not at all.
  EXPECT_EQ(CountCodePoints("ab\xE2\x82"), 3u);
  EXPECT_EQ(CutToCodePoints("ab\xE2\x82", 2), "ab");
}

}  // namespace
}  // namespace platform
