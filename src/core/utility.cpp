/*
 * Turns times, addresses, GUIDs, error codes and text encodings into the forms the rest of the
 * program displays, compares or writes, with two rectangle helpers at the end. Times come in as
 * tick counts, become calendar fields in local time or UTC, and are then printed at a fixed width.
 * Text is held as UTF-8 inside the program, and the code page functions convert at the boundary
 * through one shared routine for output and a mirrored switch for input. Malformed input mostly
 * yields a placeholder, an empty result or the unchanged text instead of an error. The one
 * variable that survives between calls is the last accepted clock value in the millisecond
 * counter.
 */
#include "core/utility.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/archive.h"
#include "core/cx_time.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "platform/text_encoding.h"
#include "platform/thread.h"

namespace {

constexpr const char* kErrorFormatterFailed = "<error formatter failed>";

// Times below this lie in the year 1601: a time of day or a span, never converted to local time
// (the zone rules of 1601 would shift them by a local mean time offset).
constexpr uint64_t kSpanLimit = 365ULL * 86'400 * kTicksPerSecond;

CxTimeFields UtcFields(uint64_t time) { return CxTime(time).ToFields(); }

// Falls back to UTC fields when the time is a span or when the C library cannot convert it, so
// callers get a usable result either way.
CxTimeFields LocalFields(uint64_t time)
{
    if (time < kSpanLimit)
        return UtcFields(time);
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    CxTime(time).ToUnix(seconds, nanoseconds);
    const time_t t = static_cast<time_t>(seconds);
    tm local{};
    if (localtime_r(&t, &local) == nullptr)
        return UtcFields(time);
    CxTimeFields f;
    f.year = local.tm_year + 1900;
    f.month = local.tm_mon + 1;
    f.day = local.tm_mday;
    f.hour = local.tm_hour;
    f.minute = local.tm_min;
    f.second = std::min(local.tm_sec, 59);  // a leap second shows as :59
    f.millisecond = static_cast<int>(nanoseconds / 1'000'000);
    f.dayOfWeek = local.tm_wday;
    return f;
}

// A year of 1601 marks a time of day or span, so its date part is printed as dots of the same
// width and columns still line up.
std::string DateTimeText(const CxTimeFields& f, bool milliseconds)
{
    char text[64];
    if (f.year == 1601) {
        if (milliseconds)
            std::snprintf(text, sizeof text, "....-..-.. %02d:%02d:%02d.%03d", f.hour, f.minute, f.second,
                          f.millisecond);
        else
            std::snprintf(text, sizeof text, "....-..-.. %02d:%02d:%02d", f.hour, f.minute, f.second);
    } else if (milliseconds) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", f.year, f.month, f.day, f.hour,
                      f.minute, f.second, f.millisecond);
    } else {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute,
                      f.second);
    }
    return text;
}

// Zero means "no time" here and gives a placeholder exactly as wide as a real value, 12
// characters.
std::string TimeOfDayText(uint64_t time, bool local)
{
    if (time == 0)
        return "--:--:--.---";
    const CxTimeFields f = local ? LocalFields(time) : UtcFields(time);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", f.hour, f.minute, f.second, f.millisecond);
    return text;
}

// Reads a run of decimal digits at `pos` as a value no greater than `limit`; false when there is
// no digit or the value exceeds the limit.
bool ReadNumber(std::string_view text, size_t& pos, unsigned limit, unsigned& value)
{
    const size_t start = pos;
    uint64_t v = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        v = v * 10 + static_cast<unsigned>(text[pos] - '0');
        // Testing the limit at each digit keeps v from overflowing however long the run is. With
        // limit 255, "256" goes 2, 25, 256 and fails on the last digit, leaving value untouched
        // and pos on that digit.
        if (v > limit)
            return false;
        ++pos;
    }
    value = static_cast<unsigned>(v);
    return pos > start;
}

bool ReadChar(std::string_view text, size_t& pos, char c)
{
    if (pos >= text.size() || text[pos] != c)
        return false;
    ++pos;
    return true;
}

bool IsDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Lower case of ASCII and Latin-1 capitals (U+00C0..U+00DE without the multiplication sign).
char32_t FoldCase(char32_t c)
{
    if (c >= U'A' && c <= U'Z')
        return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return c + 32;
    return c;
}

// Compares the digit runs starting at `ia` and `ib` as numbers of any length; advances both past
// their runs.
int CompareDigitRuns(std::string_view a, size_t& ia, std::string_view b, size_t& ib)
{
    auto run = [](std::string_view s, size_t& i) {
        const size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
        std::string_view digits = s.substr(start, i - start);
        const size_t nonZero = digits.find_first_not_of('0');
        // Leading zeros are dropped so that length can stand for magnitude: "007" becomes "7",
        // which is shorter than "12" and therefore smaller. A run of nothing but zeros becomes
        // empty, which makes "0" and "000" equal and lower than any other number.
        return nonZero == std::string_view::npos ? std::string_view() : digits.substr(nonZero);
    };
    const std::string_view da = run(a, ia);
    const std::string_view db = run(b, ib);
    if (da.size() != db.size())
        return da.size() < db.size() ? -1 : 1;
    // With equal lengths and no leading zeros, text order is the same as numeric order, so no
    // conversion to an integer is needed.
    const int c = da.compare(db);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// An unknown code page gives an empty string, which the callers below then treat like empty text.
std::string ToCodePage(std::string_view text, unsigned codePage, bool& known)
{
    known = true;
    switch (codePage) {
        case kCodePageAnsi:
        case kCodePage1252:
            return platform::Utf8ToCp1252(text);
        case kCodePage1250:
            return platform::Utf8ToCp1250(text);
        case kCodePageUtf8:
            return platform::Utf16ToUtf8(platform::Utf8ToUtf16(text));  // ill-formed parts as U+FFFD
        default:
            known = false;
            return {};
    }
}

}  // namespace

std::string FormatSystemError(platform::WinError code)
{
    std::string text = platform::FormatWinError(code);
    return text.empty() ? kErrorFormatterFailed : text;
}

std::string FormatSystemError(const std::error_code& error)
{
    std::string text = error.message();
    return text.empty() ? kErrorFormatterFailed : text;
}

std::string NormalizeAddressText(std::string_view text)
{
    unsigned v[5] = {};
    size_t pos = 0;
    bool ok = ReadNumber(text, pos, 255, v[0]);
    for (int i = 1; ok && i < 4; ++i)
        ok = ReadChar(text, pos, '.') && ReadNumber(text, pos, 255, v[i]);
    ok = ok && ReadChar(text, pos, ':') && ReadNumber(text, pos, 65535, v[4]) && pos == text.size();
    if (!ok)
        return std::string(text);
    char out[32];
    std::snprintf(out, sizeof out, "%03u.%03u.%03u.%03u:%05u", v[0], v[1], v[2], v[3], v[4]);
    return out;
}

std::string FormatSocketAddress(const sockaddr_in& address, bool withoutPort)
{
    // The address is stored in network byte order, so reading it byte by byte gives the octets
    // from left to right on any host. The port is read as a number and needs ntohs for that
    // reason.
    const auto* b = reinterpret_cast<const uint8_t*>(&address.sin_addr.s_addr);
    char out[32];
    if (withoutPort)
        std::snprintf(out, sizeof out, "%03d.%03d.%03d.%03d", b[0], b[1], b[2], b[3]);
    else
        std::snprintf(out, sizeof out, "%03d.%03d.%03d.%03d:%05d", b[0], b[1], b[2], b[3], ntohs(address.sin_port));
    return out;
}

std::string FormatIpAddress(const std::array<uint8_t, 4>& b)
{
    char out[20];
    std::snprintf(out, sizeof out, "%03d.%03d.%03d.%03d", b[0], b[1], b[2], b[3]);
    return out;
}

std::string FormatIpAddressPlain(const std::array<uint8_t, 4>& b)
{
    char out[20];
    std::snprintf(out, sizeof out, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return out;
}

std::string FormatDateTime(uint64_t time)
{
    // The placeholder has the width of a full date and time with milliseconds, 23 characters.
    if (time == 0)
        return "....-..-.. ..:..:......";
    return DateTimeText(LocalFields(time), true);
}

std::string FormatDateTimeSeconds(uint64_t time)
{
    if (time == 0)
        return "....-..-.. ..:..:..";
    return DateTimeText(LocalFields(time), false);
}

std::string FormatTimeOfDay(uint64_t time) { return TimeOfDayText(time, true); }

std::string FormatTimeOfDayUtc(uint64_t time) { return TimeOfDayText(time, false); }

std::string FormatCurrentTimeOfDay() { return FormatTimeOfDay(CxTime::GetCurrentTime()); }

// Unlike the local forms above, this one has no placeholder: zero and spans are printed with their
// 1601 date.
std::string FormatUtcDateTime(uint64_t time)
{
    const CxTimeFields f = UtcFields(time);
    char text[64];
    std::snprintf(text, sizeof text, "UTC %04d-%02d-%02d %02d:%02d:%02d.%03d", f.year, f.month, f.day, f.hour,
                  f.minute, f.second, f.millisecond);
    return text;
}

// Returns a millisecond count that does not go backwards across threads, even if the underlying
// clock does. A reading above the last accepted value is stored and returned; otherwise the stored
// value is returned.
uint64_t GetMonotonicMilliseconds()
{
    static std::atomic<uint64_t> lastAccepted{0};
    const uint64_t now = GetTimeMs64();
    uint64_t last = lastAccepted.load(std::memory_order_relaxed);
    while (now > last) {
        // A failed exchange reloads last with the value another thread stored, and the loop ends
        // once that value has reached now. Relaxed order is enough because no other data is
        // published through this variable.
        if (lastAccepted.compare_exchange_weak(last, now, std::memory_order_relaxed))
            return now;
    }
    // A lag of one millisecond is tolerated, since another thread may have just stored a later
    // reading. With last at 101, a reading of 100 stays silent and 99 is traced.
    if (now + 1 < last)
        TraceHighlighted("\v*** timer skip detected ***\v");
    return last;
}

std::string GuidToString(const platform::Guid& guid) { return platform::ToString(guid, true); }

std::string UuidToText(const platform::Guid& guid)
{
    std::string text = platform::ToString(guid, false);
    // The cast to unsigned char is required because toupper is undefined for negative values other
    // than EOF.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Writes the 16 bytes with no length in front, so a reader has to expect exactly that many.
void WriteGuid(CArchive& archive, const platform::Guid& guid)
{
    const std::array<uint8_t, 16> bytes = platform::ToBytes(guid);
    archive.Write(bytes.data(), bytes.size());
}

// Orders text ignoring case, with digit runs compared as numbers, so "file2" comes before
// "file10". Only the sign of the result has meaning. Zero does not imply identical text: "a01" and
// "A1" compare equal. emptyFirst decides on which side an empty text goes when the other is not
// empty.
int CompareNatural(std::string_view a, std::string_view b, bool emptyFirst)
{
    if (a.empty() || b.empty()) {
        if (a.empty() && b.empty())
            return 0;
        return (a.empty() == emptyFirst) ? -1 : 1;
    }
    size_t ia = 0;
    size_t ib = 0;
    while (ia < a.size() && ib < b.size()) {
        if (IsDigit(static_cast<unsigned char>(a[ia])) && IsDigit(static_cast<unsigned char>(b[ib]))) {
            if (const int c = CompareDigitRuns(a, ia, b, ib); c != 0)
                return c;
            // Both indexes already stand behind their digit runs, so the next round starts with
            // fresh characters.
            continue;
        }
        const char32_t ca = FoldCase(platform::DecodeUtf8(a, ia));
        const char32_t cb = FoldCase(platform::DecodeUtf8(b, ib));
        if (ca != cb)
            return static_cast<int>(ca) - static_cast<int>(cb);
    }
    // At least one side is used up here. It counts as 0, which puts a text before any longer one
    // that continues it.
    const int ca = ia < a.size() ? static_cast<int>(FoldCase(platform::DecodeUtf8(a, ia))) : 0;
    const int cb = ib < b.size() ? static_cast<int>(FoldCase(platform::DecodeUtf8(b, ib))) : 0;
    return ca - cb;
}

uint32_t HashTextSampled(std::string_view text)
{
    const std::u16string units = platform::Utf8ToUtf16(text);
    // The step limits the work to ten samples at most, whatever the length. A text of 25 units has
    // step 3 and reads the nine units at 0, 3, up to 24. Texts of equal length that differ only in
    // skipped units get the same hash.
    const size_t step = units.size() / 10 + 1;
    uint32_t hash = 0x811c9dc5u;
    for (size_t i = 0; i < units.size(); i += step) {
        hash *= 16777619u;
        hash ^= units[i];
    }
    return hash;
}

// This list has to match the cases in ToCodePage and MultiByteToWide, which return empty text for
// other pages.
bool IsKnownCodePage(unsigned codePage)
{
    return codePage == kCodePageAnsi || codePage == kCodePage1250 || codePage == kCodePage1252 ||
           codePage == kCodePageUtf8;
}

// Returns the number of bytes written, counting the terminator only if there was room for it.
// "abc" with size 4 writes a terminator and returns 4; with size 3 it fills the buffer, adds no
// terminator and returns 3. Callers must go by the count, not by a closing zero.
size_t WideToAnsi(char* destination, std::string_view text, size_t size, unsigned codePage)
{
    if (destination == nullptr || size == 0)
        return 0;
    bool known = false;
    const std::string bytes = ToCodePage(text, codePage, known);
    const size_t count = std::min(bytes.size(), size);
    std::memcpy(destination, bytes.data(), count);
    if (count < size) {
        destination[count] = '\0';
        return count + 1;
    }
    return count;
}

// Writes no terminator; the returned count is the only mark of the end. Three bytes of text with
// minimum 5 and maximum 8 get two fill characters and return 5.
size_t WideToAnsiPadded(char* destination, std::string_view text, size_t maximum, int minimum, char fill,
                        unsigned codePage)
{
    if (destination == nullptr)
        return 0;
    bool known = false;
    const std::string bytes = ToCodePage(text, codePage, known);
    size_t count = std::min(bytes.size(), maximum);
    std::memcpy(destination, bytes.data(), count);
    // The sign is tested before the cast, because a negative minimum would turn into a huge size
    // and pad the field up to maximum. A minimum above maximum is cut to maximum, which keeps the
    // fill inside the buffer.
    const size_t padTo = minimum < 0 ? 0 : std::min(static_cast<size_t>(minimum), maximum);
    for (; count < padTo; ++count)
        destination[count] = fill;
    return count;
}

std::string WideToMultiByte(std::string_view text, unsigned codePage)
{
    bool known = false;
    return ToCodePage(text, codePage, known);
}

// The result is UTF-8. UTF-8 input also takes the trip through UTF-16, which replaces ill-formed
// parts and leaves valid text as it is.
std::string MultiByteToWide(std::string_view bytes, unsigned codePage)
{
    switch (codePage) {
        case kCodePageAnsi:
        case kCodePage1252:
            return platform::Cp1252ToUtf8(bytes);
        case kCodePage1250:
            return platform::Cp1250ToUtf8(bytes);
        case kCodePageUtf8:
            return platform::Utf16ToUtf8(platform::Utf8ToUtf16(bytes));
        default:
            return {};
    }
}

std::string NarrowToString(const char* text)
{
    // Null is caught first because building a string view from a null pointer is undefined.
    return text == nullptr ? std::string() : platform::Cp1252ToUtf8(text);
}

void SetDebuggerThreadName(std::string_view name) { platform::SetCurrentThreadName(name); }

std::string CollapseBlanks(std::string_view text)
{
    // White space as the C library's test has it (blank, tab, line feed, vertical tab, form feed,
    // carriage return) goes at both ends; inside, only pairs of blanks become one.
    constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
    const size_t begin = text.find_first_not_of(kWhiteSpace);
    if (begin == std::string_view::npos)
        return std::string();
    const std::string_view trimmed = text.substr(begin, text.find_last_not_of(kWhiteSpace) - begin + 1);
    std::string result;
    result.reserve(trimmed.size());
    // Comparing with the last character of the output, not the input, reduces a run of any length
    // to one blank. Inner tabs and line breaks are kept, and so is a blank on each side of them.
    for (char c : trimmed)
        if (!(c == ' ' && !result.empty() && result.back() == ' '))
            result.push_back(c);
    return result;
}

// Output beyond 4095 characters is cut off. The arguments must match the format, as with printf.
std::string FormatPrintf(const char* format, ...)
{
    char text[4096];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

// --- geometry ------------------------------------------------------------------------------

std::vector<SHatchLine> HatchLines(const SScreenRect& rect)
{
    std::vector<SHatchLine> lines;
    const int height = rect.Height();
    if (height <= 0 || rect.Width() <= 0)
        return lines;
    // Starting a full height left of the rectangle includes the diagonals that enter through its
    // left side. For left 0, top 0, right 20, bottom 10, x takes -10, -2, 6 and 14. The first is
    // dropped, and the others run (0,2)-(8,10), (6,0)-(16,10) and (14,0)-(20,6).
    for (int x = rect.left - height; x < rect.right; x += 8)
    {
        // a is the length cut off before the left edge and b the length cut off past the right
        // edge. As the lines have a slope of one, the same amount applies to x and y.
        const int a = x < rect.left ? rect.left - x : 0;
        const int b = std::max(x + height - rect.right, 0);
        if (a + b >= height)
            continue;  // the line only touches the rectangle's corner outside it
        lines.push_back({x + a, rect.top + a, x + height - b, rect.bottom - b});
    }
    return lines;
}

// Moves the rectangle, without resizing it, into the work area that holds the largest part of it.
// Returns false and leaves it unchanged if it is empty or no area holds at least one percent of
// it.
bool FitRectToWorkAreas(SScreenRect& rect, const std::vector<SScreenRect>& workAreas)
{
    const int64_t area = int64_t{rect.Width()} * rect.Height();
    if (area <= 0)
        return false;
    const SScreenRect* best = nullptr;
    int64_t bestShare = 0;
    for (const SScreenRect& work : workAreas)
    {
        const int64_t w = std::min(rect.right, work.right) - std::max(rect.left, work.left);
        const int64_t h = std::min(rect.bottom, work.bottom) - std::max(rect.top, work.top);
        if (w <= 0 || h <= 0)
            continue;
        // The share is a whole percentage, rounded down. A 200 by 100 rectangle overlapping by 150
        // pixels gets 15000 / 20000 = 0 and does not count. On equal shares the earlier area in
        // the list wins.
        const int64_t share = w * h * 100 / area;
        if (share > bestShare)
        {
            bestShare = share;
            best = &work;
        }
    }
    if (!best)
        return false;
    const auto shift = [&rect](int dx, int dy) {
        rect.left += dx;
        rect.right += dx;
        rect.top += dy;
        rect.bottom += dy;
    };
    // Each test sees the edges as moved by the one before, so the order matters. A rectangle wider
    // than the area ends up aligned to its right edge, and one taller than it to its bottom edge.
    if (rect.left < best->left)
        shift(best->left - rect.left, 0);
    if (rect.right > best->right)
        shift(best->right - rect.right, 0);
    if (rect.top < best->top)
        shift(0, best->top - rect.top);
    if (rect.bottom > best->bottom)
        shift(0, best->bottom - rect.bottom);
    return true;
}
