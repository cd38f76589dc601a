/*
 * Converts text between UTF-8, two single-byte code pages and UTF-16, with code points as the
 * common middle form. DecodeUtf8 and AppendUtf8 do the UTF-8 work, and the other functions are
 * loops around them. Decoding loops pass a position that DecodeUtf8 moves forward by at least one
 * byte per call, which is what makes them end. Bad input does not stop a conversion: it turns into
 * U+FFFD, or into the caller's replacement where the target is a code page. The only shared state
 * is the constant tables and their sorted reverse forms, each built on first use.
 */
#include "platform/text_encoding.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace platform {
namespace {

// Code points of the bytes 0x80..0xFF. Undefined bytes carry their own value (C1 controls).
using HighHalf = std::array<char16_t, 128>;

// Indexed by byte minus 0x80. From 0xA0 on, each entry equals its own byte value.
constexpr HighHalf kCp1252 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,  // A8
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,  // B8
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,  // C0
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,  // C8
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,  // D0
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,  // D8
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,  // E0
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,  // E8
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,  // F0
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,  // F8
};

constexpr HighHalf kCp1250 = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,  // 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,  // A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,  // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,  // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,  // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,  // F8
};

// The same table sorted by code point, for the way back.
using ReverseTable = std::array<std::pair<char16_t, unsigned char>, 128>;

// Pairs compare by code point first, which gives the order that the binary search in
// Utf8ToCodePage depends on. Index 0 of kCp1252, for example, becomes the pair {0x20AC, 0x80}.
ReverseTable Reverse(const HighHalf& table) {
  ReverseTable out{};
  for (size_t i = 0; i < table.size(); ++i)
    out[i] = {table[i], static_cast<unsigned char>(0x80 + i)};
  std::sort(out.begin(), out.end());
  return out;
}

std::string CodePageToUtf8(std::string_view bytes, const HighHalf& table) {
  std::string out;
  // An estimate only: a high byte grows to two or three bytes of UTF-8, and the string reallocates
  // if needed.
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80)
      out.push_back(c);
    else
      AppendUtf8(out, table[b - 0x80]);
  }
  return out;
}

std::string Utf8ToCodePage(std::string_view text, const ReverseTable& reverse, char replacement) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    char32_t cp = DecodeUtf8(text, pos);
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    // The search compares in 32 bits, so U+1F600 is not cut down to 0xF600. lower_bound gives the
    // first entry not below cp, hence the equality test after it: U+0080 lands on the entry for
    // 0x0081 and becomes the replacement. U+FFFD is in neither table, so ill-formed input ends the
    // same way.
    auto it = std::lower_bound(reverse.begin(), reverse.end(), cp,
                               [](const auto& entry, char32_t v) { return entry.first < v; });
    out.push_back(it != reverse.end() && it->first == cp ? static_cast<char>(it->second)
                                                         : replacement);
  }
  return out;
}

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Expects a code point as DecodeUtf8 returns it: no surrogate and at most U+10FFFF. Above U+FFFF
// the 20 bits left after subtracting 0x10000 are split in two: U+1F600 leaves 0xF600, whose upper
// bits 0x3D give 0xD83D and lower bits 0x200 give 0xDE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

char32_t DecodeUtf8(std::string_view text, size_t& pos) {
  // The lead byte is consumed before any check, so even a bad one moves pos forward.
  const auto lead = static_cast<unsigned char>(text[pos++]);
  if (lead < 0x80) return lead;

  // Length and the allowed range of the second byte, which excludes overlong forms,
  // surrogates and values above U+10FFFF (Unicode table 3-7).
  size_t length;
  unsigned char low = 0x80, high = 0xBF;
  char32_t cp;
  // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 only values beyond
  // U+10FFFF. They fall through to the last branch together with stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    // E0 followed by less than A0 would encode a value below 0x800, which fits in two bytes.
    if (lead == 0xE0) low = 0xA0;
    // ED A0 80 would be U+D800, the first surrogate.
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    // F4 90 80 80 would be 0x110000, one past the last code point.
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kReplacementCodePoint;
  }

  for (size_t i = 1; i < length; ++i) {
    if (pos >= text.size()) return kReplacementCodePoint;
    const auto b = static_cast<unsigned char>(text[pos]);
    // The offending byte is not consumed, so the next call decodes it afresh: E2 82 61 gives one
    // U+FFFD and then the letter a.
    if (i == 1 ? (b < low || b > high) : !IsContinuation(b)) return kReplacementCodePoint;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
    ++pos;
  }
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  // Replacing bad values first keeps the output well-formed whatever the caller passes.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementCodePoint;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9 gives C3 from its upper bits and A9 from its lower six.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Cp1252ToUtf8(std::string_view bytes) { return CodePageToUtf8(bytes, kCp1252); }

std::string Utf8ToCp1252(std::string_view text, char replacement) {
  // Built once, on the first call; C++ makes this initialization safe when threads race to it.
  static const ReverseTable reverse = Reverse(kCp1252);
  return Utf8ToCodePage(text, reverse, replacement);
}

std::string Cp1250ToUtf8(std::string_view bytes) { return CodePageToUtf8(bytes, kCp1250); }

std::string Utf8ToCp1250(std::string_view text, char replacement) {
  static const ReverseTable reverse = Reverse(kCp1250);
  return Utf8ToCodePage(text, reverse, replacement);
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for any input, as no sequence yields more UTF-16 units than it has bytes.
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) AppendUtf16(out, DecodeUtf8(text, pos));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 2);
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    // The bounds test must come before the look at the next unit. A high surrogate followed by
    // another high one is replaced alone, and the second can still start a pair.
    if (IsHighSurrogate(u) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else {
      AppendUtf8(out, u);  // a lone surrogate comes out as U+FFFD
    }
  }
  return out;
}

std::string Utf8ToUtf16LeBytes(std::string_view text, bool withBom) {
  const std::u16string units = Utf8ToUtf16(text);
  std::string out;
  out.reserve(units.size() * 2 + 2);
  if (withBom) out.append("\xFF\xFE", 2);
  for (char16_t u : units) {
    // Low byte first whatever the host's byte order: U+20AC is written as AC 20.
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

std::string Utf16LeBytesToUtf8(std::string_view bytes) {
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') bytes.remove_prefix(2);
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // Testing i + 1 leaves out an odd last byte and also copes with empty input.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Without the unsigned casts, a byte from 0x80 up could be sign-extended where char is signed
    // and spoil the other half of the unit.
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return Utf16ToUtf8(units);
}

size_t CountCodePoints(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) DecodeUtf8(text, pos);
  return count;
}

// The result points into the caller's buffer and is valid only as long as that is.
std::string_view CutToCodePoints(std::string_view text, size_t maxCodePoints) {
  size_t pos = 0;
  for (size_t n = 0; n < maxCodePoints && pos < text.size(); ++n) DecodeUtf8(text, pos);
  return text.substr(0, pos);
}

bool IsValidUtf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    // The decoder returns U+FFFD both for bad input and for a real one, so the bytes consumed
    // since start have to tell them apart.
    const size_t start = pos;
    // A real U+FFFD in the text is three bytes; a replacement for bad input is shorter or
    // does not start with EF BF BD.
    if (DecodeUtf8(text, pos) == kReplacementCodePoint &&
        text.substr(start, pos - start) != "\xEF\xBF\xBD")
      return false;
  }
  return true;
}

}  // namespace platform
