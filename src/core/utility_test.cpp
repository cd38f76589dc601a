/*
 * Pins down the exact texts, bytes and numbers the utility helpers return, mostly as tables of
 * inputs and expected results walked by one loop. Tests that depend on their surroundings arrange
 * them first: a fixture fixes the time zone, scoped fake clocks supply the time, and a temporary
 * folder receives the trace log. Zone and trace folder belong to the whole process, so they are
 * reset at the end. EXPECT lets a loop go on after a mismatch, which is why the loops add the
 * input or case name to the message.
 */
#include "core/utility.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <pthread.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/archive.h"
#include "core/cx_time.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "platform/text_encoding.h"

namespace utility_test {

namespace fs = std::filesystem;

// Reduces a comparison result to -1, 0 or 1, because CompareNatural promises only the sign and not
// the size of its result.
int Sign(int v) { return (v > 0) - (v < 0); }

uint64_t Utc(int year, int month, int day, int hour, int minute, int second, int ms)
{
    const std::optional<CxTime> t = CxTime::FromFields({year, month, day, hour, minute, second, ms});
    // ASSERT needs a void function, so invalid fields are reported here and 0 is returned, the
    // value the formatters show as "no time".
    EXPECT_TRUE(t.has_value());
    return t ? t->GetValue() : 0;
}

TEST(CollapseBlanksTest, TrimsWhiteSpaceAtBothEndsAndMakesPairsOfBlanksOne)
{
    // Only adjacent blanks merge: in "Cam \t 1" the tab separates the two blanks, so all three
    // characters stay. The no-break space (C2 A0) is not in the trimmed or merged set either.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Cam 1\r\n", "Cam 1"},
        {"\vLabel\f", "Label"},
        {"  Cam   1  ", "Cam 1"},
        {"Cam\t1", "Cam\t1"},
        {"Cam \t 1", "Cam \t 1"},
        {"\t\n\v\f\r ", ""},
        {"", ""},
        {"a    b  c", "a b c"},
        {"Kamera\xC2\xA0 1", "Kamera\xC2\xA0 1"},
    };
    for (const auto& [text, collapsed] : cases)
        EXPECT_EQ(CollapseBlanks(text), collapsed) << '"' << text << '"';
}

TEST(CompareNaturalTest, DigitRunsCompareAsNumbersAndLettersWithoutCase)
{
    struct Case
    {
        const char* a;
        const char* b;
        bool emptyFirst;
        int sign;
    };
    // The huge numbers differ in digit count: the run of nines is shorter and so smaller, although
    // its first digit is larger. In "a010b" against "a10c" the numbers are equal and b before c
    // decides. With one empty text, emptyFirst alone sets the sign; two empty texts are equal.
    const Case cases[] = {
        {"item2", "item10", false, -1},
        {"item10", "item2", false, 1},
        {"Item2", "item2", false, 0},
        {"a010", "a10", false, 0},  // equal numbers, then the rest decides
        {"a010b", "a10c", false, -1},
        {"abc", "abcd", false, -1},  // the shorter text first
        {"abcd", "ABC", false, 1},
        {"a", "B", false, -1},
        {"1", "a", false, -1},
        {"n99999999999999999999999", "n100000000000000000000000", false, -1},  // beyond 64 bits
        {"ÄRGER", "ärger", false, 0},
        {"", "a", true, -1},
        {"", "a", false, 1},
        {"a", "", true, 1},
        {"a", "", false, -1},
        {"", "", true, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sign(CompareNatural(c.a, c.b, c.emptyFirst)), c.sign)
            << '"' << c.a << "\" vs \"" << c.b << "\" emptyFirst " << c.emptyFirst;
}

TEST(HashTextSampledTest, HashesEveryKthUtf16Unit)
{
    // With no units to mix in, the result is the FNV offset basis itself.
    EXPECT_EQ(HashTextSampled(""), 0x811c9dc5u);
    EXPECT_EQ(HashTextSampled("a"), 0x050c5d7eu);  // FNV-1 of "a"
    // Length 10 gives k = 10 / 10 + 1 = 2, so only a, c, e, g and i are hashed. This is the
    // shortest length at which units are skipped.
    EXPECT_EQ(HashTextSampled("abcdefghij"), 0x8c1544ceu);
    // 20 units: every third one (a d g j m p s).
    EXPECT_EQ(HashTextSampled("abcdefghijklmnopqrst"), 0x6f2bdf69u);
    // Counted in UTF-16 this is 5 units, so k is 1 and each unit is hashed; the 7 UTF-8 bytes play
    // no part.
    EXPECT_EQ(HashTextSampled("Grüße"), 0xf9619f6eu);
    EXPECT_EQ(HashTextSampled("x😀y"), 0xff3e7ca1u);  // the pair counts as two units
}

TEST(AddressTextTest, NormalizeAddressText)
{
    // Groups are read as decimal even with leading zeros: 020 stays 020, where an octal reading
    // would give 016. The rejected rows each break one rule, such as a port of 65536, a group of
    // 256, a sign or trailing text, and must come back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"10.0.0.5:80", "010.000.000.005:00080"},
        {"192.168.001.020:65535", "192.168.001.020:65535"},
        {"10.0.0.5:65536", "10.0.0.5:65536"},
        {"256.0.0.1:80", "256.0.0.1:80"},
        {"10.0.0.5", "10.0.0.5"},
        {"10.0.0.5:80x", "10.0.0.5:80x"},
        {"-1.0.0.5:80", "-1.0.0.5:80"},
        {"host:80", "host:80"},
        {"10.0.0.5:", "10.0.0.5:"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(NormalizeAddressText(in), out) << in;
}

TEST(AddressTextTest, FormatAddresses)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is stored in network byte order, so the formatter has to convert it back; on a
    // little-endian machine the raw field would read 16671 instead of 8001.
    address.sin_port = htons(8001);
    ASSERT_EQ(inet_pton(AF_INET, "10.0.0.5", &address.sin_addr), 1);
    EXPECT_EQ(FormatSocketAddress(address), "010.000.000.005:08001");
    EXPECT_EQ(FormatSocketAddress(address, true), "010.000.000.005");
    EXPECT_EQ(FormatIpAddress({10, 0, 0, 5}), "010.000.000.005");
    EXPECT_EQ(FormatIpAddress({255, 255, 255, 255}), "255.255.255.255");
    EXPECT_EQ(FormatIpAddressPlain({10, 0, 0, 5}), "10.0.0.5");
}

// Runs with a fixed zone (CET/CEST, written as a POSIX rule so that no zone files are needed).
class TimeTextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The text is copied because the setenv call below may invalidate the pointer getenv
        // returned. An unset variable leaves the optional empty, which differs from a TZ that is
        // set but empty.
        if (const char* tz = std::getenv("TZ"))
            m_savedZone = tz;
        // POSIX offsets count westwards, so CET-1 means UTC+1. Summer time, UTC+2, runs from the
        // last Sunday of March to the last Sunday of October.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        // Makes the C library take over the changed TZ; needed again after the variable is
        // restored.
        tzset();
    }
    void TearDown() override
    {
        if (m_savedZone)
            setenv("TZ", m_savedZone->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::optional<std::string> m_savedZone;
};

TEST_F(TimeTextTest, DatesAndTimesInLocalTimeAndUtc)
{
    const uint64_t winter = Utc(2024, 1, 1, 0, 0, 0, 123);
    EXPECT_EQ(FormatDateTime(winter), "2024-01-01 01:00:00.123");
    EXPECT_EQ(FormatDateTimeSeconds(winter), "2024-01-01 01:00:00");

    // July falls in summer time, so 12:00:05 UTC is 14:00:05 local, while the January value above
    // moves by one hour only. The 7 ms also check the zero padding to three digits.
    const uint64_t summer = Utc(2024, 7, 1, 12, 0, 5, 7);
    EXPECT_EQ(FormatDateTime(summer), "2024-07-01 14:00:05.007");
    EXPECT_EQ(FormatTimeOfDay(summer), "14:00:05.007");
    EXPECT_EQ(FormatTimeOfDayUtc(summer), "12:00:05.007");
    EXPECT_EQ(FormatUtcDateTime(summer), "UTC 2024-07-01 12:00:05.007");

    // The zone offset has to carry through day, month and year: 23:30 UTC on New Year's Eve is
    // already 00:30 in the next year.
    EXPECT_EQ(FormatDateTime(Utc(2024, 12, 31, 23, 30, 0, 0)), "2025-01-01 00:30:00.000");
}

TEST_F(TimeTextTest, NoTimeAndSpans)
{
    EXPECT_EQ(FormatDateTime(0), "....-..-.. ..:..:......");
    EXPECT_EQ(FormatDateTimeSeconds(0), "....-..-.. ..:..:..");
    EXPECT_EQ(FormatTimeOfDay(0), "--:--:--.---");
    EXPECT_EQ(FormatTimeOfDayUtc(0), "--:--:--.---");

    // A span of 1 h 2 min 3.004 s is shown as it is, without a zone offset.
    const uint64_t span = 3'723'004ULL * kTicksPerMillisecond;
    // 3,723,004 ms are 3,600,000 + 120,000 + 3,004. A conversion to local time would show 02 as
    // the hour.
    EXPECT_EQ(FormatDateTime(span), "....-..-.. 01:02:03.004");
    EXPECT_EQ(FormatDateTimeSeconds(span), "....-..-.. 01:02:03");
    EXPECT_EQ(FormatTimeOfDay(span), "01:02:03.004");
}

TEST_F(TimeTextTest, CurrentTimeOfDayComesFromThePreciseClock)
{
    ScopedFakeClock clock;  // 2024-01-01 00:00:00 UTC
    clock.Advance(1500);
    // Midnight UTC plus 1500 ms is 00:00:01.500, and winter time adds one hour.
    EXPECT_EQ(FormatCurrentTimeOfDay(), "01:00:01.500");
}

TEST(MonotonicMillisecondsTest, FollowsTheClockAndNeverGoesBack)
{
    std::string pattern = (fs::temp_directory_path() / "utility-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and the path may
    // be taken from it only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    // Read before the clock is replaced, so that the fake one can start 1,000,000 ms above it and
    // its first reading cannot count as a step back.
    const uint64_t before = GetMonotonicMilliseconds();
    SetTraceFolder(dir);
    ASSERT_TRUE(StartTraceFile("monotonic", false));
    {
        ScopedFakeClock ahead;
        ahead.Source().SetMonotonicTicks((before + 1'000'000) * kTicksPerMillisecond);
        const uint64_t t0 = GetMonotonicMilliseconds();
        EXPECT_EQ(t0, before + 1'000'000);
        ahead.Advance(5);
        EXPECT_EQ(GetMonotonicMilliseconds(), t0 + 5);
        {
            // A clock 10 s behind: the last value holds and the skip is traced.
            ScopedFakeClock behind;
            behind.Source().SetMonotonicTicks((t0 + 5 - 10'000) * kTicksPerMillisecond);
            EXPECT_EQ(GetMonotonicMilliseconds(), t0 + 5);
            // The clock stood at t0 + 5 - 10,000, so 10,001 ms more bring it to t0 + 6, just above
            // the held value, and results follow the clock again.
            behind.Advance(10'001);
            EXPECT_EQ(GetMonotonicMilliseconds(), t0 + 6);
            // Closed while the fake clock is still in force, so a skip noticed on return to the
            // real clock cannot add a second marker to this log.
            StopTraceFile();
        }
    }

    std::ifstream in(dir / "monotonic.log", std::ios::binary);
    const std::string text = platform::Utf16LeBytesToUtf8(std::string(std::istreambuf_iterator<char>(in), {}));
    // The log is UTF-16LE, and each vertical tab of the message appears in it as a line break.
    EXPECT_THAT(text, ::testing::HasSubstr("]\r\n*** timer skip detected ***\r\n"));
    // First and last match coincide also when there is no match, so this proves "once" only
    // together with the check above.
    EXPECT_EQ(text.find("timer skip"), text.rfind("timer skip"));  // once
    SetTraceFolder({});
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

TEST(GuidTextTest, BracedAndUuidFormsInUpperCase)
{
    const std::optional<platform::Guid> guid = platform::ParseGuid("0123abcd-4567-89ab-cdef-0123456789ab");
    ASSERT_TRUE(guid.has_value());
    EXPECT_EQ(GuidToString(*guid), "{0123ABCD-4567-89AB-CDEF-0123456789AB}");
    EXPECT_EQ(UuidToText(*guid), "0123ABCD-4567-89AB-CDEF-0123456789AB");
}

// The first three fields are stored little-endian, so 00112233 becomes 33 22 11 00 and 4455
// becomes 55 44; the last eight bytes keep the order of the text.
TEST(GuidTextTest, WriteGuidStoresTheWindowsLayout)
{
    const std::optional<platform::Guid> guid = platform::ParseGuid("{00112233-4455-6677-8899-AABBCCDDEEFF}");
    ASSERT_TRUE(guid.has_value());
    CMemFile file;
    {
        CArchive archive(&file, CArchive::store);
        WriteGuid(archive, *guid);
        archive.Close();
    }
    // The explicit length 16 is needed because the fourth byte is zero and would end a C string.
    EXPECT_EQ(file.GetDataString(),
              std::string("\x33\x22\x11\x00\x55\x44\x77\x66\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF", 16));
}

TEST(SystemErrorTextTest, TextsOfErrors)
{
    EXPECT_EQ(FormatSystemError(std::error_code(ENOENT, std::system_category())), "No such file or directory");
    EXPECT_EQ(FormatSystemError(platform::WinError::AccessDenied),
              platform::FormatWinError(platform::WinError::AccessDenied));
    // Without this, two empty texts would satisfy the comparison above.
    EXPECT_FALSE(FormatSystemError(platform::WinError::AccessDenied).empty());
}

TEST(CodePageTest, WideToAnsiCopiesWhileThereIsRoomThenANul)
{
    char out[16];
    // The filler reveals which bytes a call left untouched.
    std::fill(std::begin(out), std::end(out), '#');
    EXPECT_EQ(WideToAnsi(out, "Grüße", sizeof out), 6u);
    // Five converted bytes and the NUL make 6. The literal is split before the e because a hex
    // escape would otherwise take it in as another digit.
    EXPECT_EQ(std::string(out, 6), std::string("Gr\xFC\xDF" "e\0", 6));

    std::fill(std::begin(out), std::end(out), '#');
    EXPECT_EQ(WideToAnsi(out, "Grüße", 3), 3u);  // no room for the NUL
    EXPECT_EQ(std::string(out, 4), "Gr\xFC#");

    EXPECT_EQ(WideToAnsi(out, "Łódź", sizeof out, kCodePage1250), 5u);
    EXPECT_EQ(std::string(out, 5), std::string("\xA3\xF3" "d\x9F\0", 5));

    EXPECT_EQ(WideToAnsi(out, "x", 0), 0u);
    EXPECT_EQ(WideToAnsi(out, "abc", sizeof out, 437), 1u);  // unknown code page: just the NUL
    // The previous conversion left A3 here, so the zero shows that the terminator really was
    // written.
    EXPECT_EQ(out[0], '\0');
}

TEST(CodePageTest, WideToAnsiPaddedFillsUpToTheMinimum)
{
    struct Case
    {
        const char* text;
        size_t maximum;
        int minimum;
        std::string bytes;
    };
    // Both limits count converted bytes: "ä" is one byte in Windows-1252, so a minimum of 2 adds
    // one dot. "ab" with a minimum of 5 gets three.
    const Case cases[] = {
        {"ab", 8, 5, "ab..."},
        {"abcdef", 4, 6, "abcd"},  // the minimum is cut to the maximum
        {"ab", 8, -1, "ab"},
        {"ab", 8, 0, "ab"},
        {"", 3, 3, "..."},
        {"ä", 4, 2, "\xE4."},
    };
    for (const Case& c : cases) {
        char out[16] = {};
        const size_t n = WideToAnsiPadded(out, c.text, c.maximum, c.minimum, '.');
        // No NUL is written, so the text must be built from the returned count.
        EXPECT_EQ(std::string(out, n), c.bytes) << c.text;
    }
}

TEST(CodePageTest, ConversionsBothWays)
{
    EXPECT_EQ(WideToMultiByte("Grüße €", kCodePage1252), "Gr\xFC\xDF" "e \x80");
    EXPECT_EQ(MultiByteToWide("Gr\xFC\xDF" "e \x80", kCodePageAnsi), "Grüße €");
    EXPECT_EQ(MultiByteToWide("\xA3\xF3" "d\x9F", kCodePage1250), "Łódź");
    // The byte FF cannot occur in well-formed UTF-8, so it is replaced and the text before it is
    // kept.
    EXPECT_EQ(MultiByteToWide("ok\xFF", kCodePageUtf8), "ok\uFFFD");
    EXPECT_EQ(WideToMultiByte("Grüße", kCodePageUtf8), "Grüße");
    EXPECT_EQ(WideToMultiByte("abc", 437), "");
    EXPECT_EQ(MultiByteToWide("abc", 437), "");
    EXPECT_FALSE(IsKnownCodePage(437));
    EXPECT_EQ(NarrowToString("M\xFCnchen"), "München");
    EXPECT_EQ(NarrowToString(nullptr), "");
}

TEST(ThreadNameTest, SetDebuggerThreadNameKeepsFifteenBytes)
{
    std::string name;
    // A thread of its own keeps the test runner's name unchanged, and join makes it safe to read
    // the captured string afterwards.
    std::thread([&] {
        SetDebuggerThreadName("Requests-and-more");
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name = buffer;
    }).join();
    EXPECT_EQ(name, "Requests-and-mo");
}

}  // namespace

TEST(HatchLinesTest, LinesEveryEightPixelsCutToTheRectangle)
{
    // 20 x 10 at (100, 50): x runs from 90 while x < 120, step 8.
    const std::vector<SHatchLine> lines = HatchLines({100, 50, 120, 60});
    // x = 90: a = 10 >= height: nothing; x = 98: a = 2, b = 0; x = 106: a = 0, b = 0;
    // x = 114: a = 0, b = 4.
    const std::vector<SHatchLine> want = {{100, 52, 108, 60}, {106, 50, 116, 60}, {114, 50, 120, 56}};
    EXPECT_EQ(lines, want);
    for (const SHatchLine& l : lines)
    {
        // Holds for any cut line, because a and b shorten both directions equally. An end on the
        // exclusive edge 120 or 60 is allowed since the end point is not drawn.
        EXPECT_EQ(l.x2 - l.x1, l.y2 - l.y1) << "45 degrees";
        EXPECT_GE(l.x1, 100);
        EXPECT_LE(l.x2, 120);
        EXPECT_GE(l.y1, 50);
        EXPECT_LE(l.y2, 60);
    }
    // For x = -2 the cuts are a = 2 and b = 8, so the line would run from (0, 2) to (0, 2); such
    // lines without length have to be dropped.
    EXPECT_TRUE(HatchLines({0, 0, 0, 10}).empty());
    EXPECT_TRUE(HatchLines({0, 0, 10, 0}).empty());
}

TEST(FitRectToWorkAreasTest, MovesIntoTheAreaThatCoversMostOfIt)
{
    // Two screens side by side; the right one's work area leaves a 40-pixel bar at the top.
    const std::vector<SScreenRect> screens = {{0, 0, 1920, 1040}, {1920, 40, 3200, 1024}};
    struct Case
    {
        const char* name;
        SScreenRect in;
        bool fits;
        SScreenRect out;
    };
    // In "mostly right" the left screen covers 20 x 100 of 20,000 pixels (10) and the right one
    // 180 x 60 (54), so the right one wins. The wide rectangle first moves right to 1920..3420,
    // then back by 220 to 1700..3200: the right edge is fitted last and prevails. The empty
    // rectangle has area 0, so no share can be computed.
    const Case cases[] = {
        {"inside stays", {100, 100, 300, 200}, true, {100, 100, 300, 200}},
        {"mostly right: into the right one", {1900, 0, 2100, 100}, true, {1920, 40, 2120, 140}},
        {"mostly left: right edge pulled in", {1800, 500, 2000, 600}, true, {1720, 500, 1920, 600}},
        {"wider than the area: right edge on the right edge", {1900, 100, 3400, 200}, true, {1700, 100, 3200, 200}},
        {"below the bottom", {2000, 1000, 2100, 1100}, true, {2000, 924, 2100, 1024}},
        {"outside every screen", {4000, 0, 4100, 100}, false, {4000, 0, 4100, 100}},
        {"empty rectangle", {10, 10, 10, 10}, false, {10, 10, 10, 10}},
    };
    for (const Case& c : cases)
    {
        // Works on a copy because the function moves its argument in place; for the cases that do
        // not fit, the comparison below also proves that nothing changed.
        SScreenRect r = c.in;
        EXPECT_EQ(FitRectToWorkAreas(r, screens), c.fits) << c.name;
        EXPECT_EQ(r, c.out) << c.name;
    }
    // Equal shares: the first screen wins.
    SScreenRect half{1820, 100, 2020, 200};
    ASSERT_TRUE(FitRectToWorkAreas(half, screens));
    // Each screen covers 100 of the 200 columns. Had the second one won, the right edge would be
    // 2120.
    EXPECT_EQ(half.right, 1920);
}
