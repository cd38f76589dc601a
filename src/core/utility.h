#pragma once

// Small helpers many subsystems share: texts for system errors, IPv4 addresses, times and GUIDs,
// a monotonic millisecond tick, natural text comparison, a sampled text hash and conversions
// between the internal UTF-8 and the code pages devices speak. No shared state unless noted.
//
// Times are CxTime values: 64-bit counts of 100 ns since 1601-01-01 UTC. A value below one year
// (a time of day or a span) is shown as it is, without conversion to local time.

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/error_code.h"
#include "platform/guid.h"

class CArchive;

// System errors.

/// Assigns `value` to `field` when they differ; true when it did.
template <class T>
bool AssignIfChanged(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

/// The message text of a system error value; "<error formatter failed>" when there is none.
std::string FormatSystemError(platform::WinError code);
/// The message text of an error code (an errno in the system or generic category gives the C
/// library's text, e.g. "No such file or directory"); "<error formatter failed>" when empty.
std::string FormatSystemError(const std::error_code& error);

// Addresses.

/// "%d.%d.%d.%d:%d" (four values up to 255, port up to 65535, digits only) becomes
/// "%03d.%03d.%03d.%03d:%05d"; any other text is returned unchanged.
std::string NormalizeAddressText(std::string_view text);
/// "%03d.%03d.%03d.%03d:%05d", or without the port part when `withoutPort`.
std::string FormatSocketAddress(const sockaddr_in& address, bool withoutPort = false);
/// "%03d.%03d.%03d.%03d", first address byte first (10.0.0.5 gives "010.000.000.005").
std::string FormatIpAddress(const std::array<uint8_t, 4>& bytes);
/// "%d.%d.%d.%d".
std::string FormatIpAddressPlain(const std::array<uint8_t, 4>& bytes);

// Times.

/// Local "%04d-%02d-%02d %02d:%02d:%02d.%03d"; "....-..-.. %02d:%02d:%02d.%03d" for a time in
/// the year 1601 (a time of day or a span); "....-..-.. ..:..:......" for 0.
std::string FormatDateTime(uint64_t time);
/// printf into a string (at most 4095 bytes). Never pass outside text as the format.
std::string FormatPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// FormatDateTime without milliseconds; "....-..-.. ..:..:.." for 0.
std::string FormatDateTimeSeconds(uint64_t time);
/// Local "%02d:%02d:%02d.%03d"; "--:--:--.---" for 0.
std::string FormatTimeOfDay(uint64_t time);
/// FormatTimeOfDay in UTC.
std::string FormatTimeOfDayUtc(uint64_t time);
/// FormatTimeOfDay of the current precise time; the usual first field of driver trace lines.
std::string FormatCurrentTimeOfDay();
/// "UTC %04d-%02d-%02d %02d:%02d:%02d.%03d", without conversion.
std::string FormatUtcDateTime(uint64_t time);

/// Milliseconds of the monotonic clock (the precise clock's source). Never less than an earlier
/// result: a reading more than 1 ms below the last one traces "\v*** timer skip detected ***\v"
/// and the last one is returned instead.
uint64_t GetMonotonicMilliseconds();

// GUIDs.

/// The registry form: braced, upper case, 38 characters.
std::string GuidToString(const platform::Guid& guid);
/// The UUID form in upper case: 36 characters, no braces.
std::string UuidToText(const platform::Guid& guid);
/// Writes the GUID's 16 bytes, as Windows stores the structure, into the archive.
void WriteGuid(CArchive& archive, const platform::Guid& guid);

// Text handling.

/// Natural order: runs of decimal digits compare as numbers, other characters without regard to
/// case (ASCII and Latin-1 letters); a text that ends first sorts first. When either text is
/// empty, the empty one sorts first with `emptyFirst` and last without it. Negative, 0 or
/// positive.
int CompareNatural(std::string_view a, std::string_view b, bool emptyFirst);

/// White space (blank, tab, line feed, vertical tab, form feed, carriage return) trimmed at
/// both ends, and every pair of blanks inside made one (a run of blanks becomes one blank;
/// other white space inside stays).
std::string CollapseBlanks(std::string_view text);

/// 32-bit FNV-1 (multiply, then exclusive-or) over the UTF-16 units at positions 0, k, 2k, ...
/// with k = length / 10 + 1.
uint32_t HashTextSampled(std::string_view text);

// Code pages. The internal text is UTF-8; devices and files speak single-byte code pages.

inline constexpr unsigned kCodePageAnsi = 0;     // the system "ANSI" code page: Windows-1252
inline constexpr unsigned kCodePage1250 = 1250;  // Central European (the console)
inline constexpr unsigned kCodePage1252 = 1252;  // Western European
inline constexpr unsigned kCodePageUtf8 = 65001;

/// True for a code page the conversions below know.
bool IsKnownCodePage(unsigned codePage);

/// Converts `text` to the code page and copies the bytes while fewer than `size` have been
/// written, then a NUL when room is left; returns the bytes written, the NUL included. An
/// unknown code page converts to nothing.
size_t WideToAnsi(char* destination, std::string_view text, size_t size, unsigned codePage = kCodePageAnsi);
/// Copies the converted bytes up to `maximum`, then `fill` up to `minimum` (cut to the maximum;
/// a negative minimum adds no fill); no NUL. Returns the bytes written.
size_t WideToAnsiPadded(char* destination, std::string_view text, size_t maximum, int minimum, char fill,
                        unsigned codePage = kCodePageAnsi);
/// The text in the code page; empty for an unknown code page.
std::string WideToMultiByte(std::string_view text, unsigned codePage);
/// Bytes of the code page as text; empty for an unknown code page. Ill-formed UTF-8 (code page
/// 65001) becomes U+FFFD.
std::string MultiByteToWide(std::string_view bytes, unsigned codePage);
/// A NUL-terminated text in the system code page (Windows-1252) as text; empty for null.
std::string NarrowToString(const char* text);

// Geometry (screen rectangles with exclusive right and bottom edges).

/// A rectangle in screen pixels: right and bottom are one past the last pixel.
struct SScreenRect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const SScreenRect&) const = default;
};

/// One line of a hatch: from (x1, y1) towards (x2, y2), the end point itself not drawn.
struct SHatchLine
{
    int x1, y1, x2, y2;
    bool operator==(const SHatchLine&) const = default;
};

/// The 45-degree lines every 8 pixels from upper left to lower right that hatch `rect`, each cut
/// to the rectangle: for x from left - height while x < right, step 8, the line from (x + a,
/// top + a) to (x + height - b, bottom - b), a = left - x when x < left, b = x + height - right
/// when positive.
std::vector<SHatchLine> HatchLines(const SScreenRect& rect);

/// Moves `rect` (keeping its size) into the work area that covers the largest share of it
/// (intersection area x 100 / the rectangle's area; the first of equal shares wins, a share of 0
/// never does): its left edge not left of the area, its right edge not right of it, then its top
/// not above it and its bottom not below it. False, and `rect` unchanged, when no area covers it.
bool FitRectToWorkAreas(SScreenRect& rect, const std::vector<SScreenRect>& workAreas);

// Other.

/// Names the calling thread for debuggers and system tools (15 bytes kept, cut at a code point).
void SetDebuggerThreadName(std::string_view name);
