#pragma once

// Text conversions at the edges: UTF-8 is the form inside, Windows-1252 ("ANSI") and
// Windows-1250 (console) are fixed tables, UTF-16 for the formats that need it. Never the locale.
//
// Code pages: every byte maps to one code point. The bytes a code page leaves undefined
// (1252: 0x81 0x8D 0x8F 0x90 0x9D; 1250: 0x81 0x83 0x88 0x90 0x98) map to the C1 control code
// point of the same value (0x81 -> U+0081), as Windows' own conversion does, so that every byte
// string survives a round trip through UTF-8. A code point with no byte in the code page becomes
// the replacement character; ill-formed UTF-8 counts as U+FFFD and so also becomes it.
//
// UTF-8 decoding is strict (no overlong forms, no surrogates, nothing above U+10FFFF). Each
// maximal ill-formed subsequence counts as one U+FFFD, as the Unicode standard recommends.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

inline constexpr char32_t kReplacementCodePoint = U'\uFFFD';

/// The value of a hexadecimal digit (either case), or -1.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Windows-1252 bytes to UTF-8.
std::string Cp1252ToUtf8(std::string_view bytes);
/// UTF-8 to Windows-1252; code points without a byte become `replacement`.
std::string Utf8ToCp1252(std::string_view text, char replacement = '?');
/// Windows-1250 bytes to UTF-8.
std::string Cp1250ToUtf8(std::string_view bytes);
/// UTF-8 to Windows-1250; code points without a byte become `replacement`.
std::string Utf8ToCp1250(std::string_view text, char replacement = '?');

/// UTF-8 to UTF-16 (surrogate pairs above U+FFFF); ill-formed input becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
/// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

/// UTF-8 to UTF-16LE bytes, preceded by the byte-order mark FF FE when `withBom`.
std::string Utf8ToUtf16LeBytes(std::string_view text, bool withBom);
/// UTF-16LE bytes to UTF-8: skips a leading byte-order mark FF FE and ignores an odd last byte.
std::string Utf16LeBytesToUtf8(std::string_view bytes);

/// Number of code points, counting each ill-formed subsequence as one (as decoding does).
size_t CountCodePoints(std::string_view text);
/// The longest prefix of at most `maxCodePoints` code points; never ends inside a sequence.
std::string_view CutToCodePoints(std::string_view text, size_t maxCodePoints);
/// True when `text` is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

/// Decodes the code point at `pos` and advances `pos` past it (at least one byte). Returns
/// U+FFFD for an ill-formed subsequence. `pos` must be below text.size().
char32_t DecodeUtf8(std::string_view text, size_t& pos);
/// Appends `cp` as UTF-8; a surrogate or a value above U+10FFFF is appended as U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace platform
