/*
 * Checks the strip's lights, labels and width and the overlay's rates and texts on hand-made
 * input. The strip tests build zone records with Id and Record, pass them with a chosen clock
 * value to BuildServerStatusStrip and look at the entries it returns. The overlay tests fill a
 * figures struct, feed CStatusRates totals in time order, since a rate is the difference from an
 * earlier call, and compare the formatted lines as exact text.
 */
#include "interconnect/server_status.h"

#include "comm/serial_connection.h"

#include <gtest/gtest.h>

#include "core/precise_clock.h"

namespace server_status_test {

// Two such guids differ in data1 alone, so Id(2) given as a master matches the record built with
// id 2.
platform::Guid Id(uint8_t n)
{
    platform::Guid guid{};
    guid.data1 = n;
    return guid;
}

SZoneServerView Record(uint8_t id, const char* name, bool online)
{
    SZoneServerView view;
    view.identifier = Id(id);
    view.name = name;
    view.online = online;
    return view;
}

// Whole seconds, 100 and 101 after division by the tick rate; the pair selects the blink phase of
// the time warning.
constexpr uint64_t kEvenSecond = 100 * kTicksPerSecond;
constexpr uint64_t kOddSecond = 101 * kTicksPerSecond;

TEST(ServerStatusStrip, LocalLightAndLabel)
{
    // A master shows Blue with or without a configuration; for the others the title decides
    // between Grey and Green. The last row shows that a title without the extension passes
    // unchanged.
    const struct
    {
        bool isMaster;
        std::optional<std::string> title;
        EStatusIcon icon;
        const char* label;
    } cases[] = {
        {false, std::nullopt, EStatusIcon::Grey, "studio-a: < No Config Loaded >"},
        {true, std::nullopt, EStatusIcon::Blue, "studio-a: < No Config Loaded >"},
        {false, "Studio.zez", EStatusIcon::Green, "studio-a: Studio"},
        {true, "Studio.zez", EStatusIcon::Blue, "studio-a: Studio"},
        {false, "Studio", EStatusIcon::Green, "studio-a: Studio"},
    };
    for (const auto& c : cases)
    {
        SZoneServerView local = Record(1, "studio-a", true);
        local.local = true;
        local.isMaster = c.isMaster;
        const SStatusStrip strip = BuildServerStatusStrip({local}, c.title, false, kEvenSecond);
        ASSERT_EQ(strip.entries.size(), 1u);
        EXPECT_EQ(strip.entries[0].icon, c.icon) << c.label;
        EXPECT_EQ(strip.entries[0].label, c.label);
    }
}

TEST(ServerStatusStrip, PartnerLights)
{
    SZoneServerView local = Record(1, "studio-a", true);
    local.local = true;
    local.master = Id(2);
    local.configuration = Id(0xC0);
    const auto partner = [](uint8_t id, bool online, uint8_t configuration, uint8_t master, int32_t offset) {
        SZoneServerView view = Record(id, "p", online);
        // 0 stands for "not set" and leaves the default guid, which the "no configuration" case
        // relies on.
        if (configuration)
            view.configuration = Id(configuration);
        if (master)
            view.master = Id(master);
        // Offsets are in tenths of a millisecond, as the case names show: -1500 is -150 ms, and
        // 1001 is 100.1 ms, just past the limit.
        view.timeOffset = offset;
        return view;
    };
    const struct
    {
        const char* what;
        SZoneServerView record;
        uint64_t time;
        EStatusIcon icon;
    } cases[] = {
        {"offline", partner(3, false, 0xC0, 2, 0), kEvenSecond, EStatusIcon::Red},
        {"the local chain's master", partner(2, true, 0xC0, 2, 0), kEvenSecond, EStatusIcon::Blue},
        {"same master", partner(3, true, 0xC0, 2, 0), kEvenSecond, EStatusIcon::Green},
        {"another master", partner(3, true, 0xC1, 3, 0), kEvenSecond, EStatusIcon::Orange},
        {"no configuration", partner(3, true, 0, 0, 0), kEvenSecond, EStatusIcon::Grey},
        {"-150 ms, odd second", partner(3, true, 0xC0, 2, -1500), kOddSecond, EStatusIcon::TimeWarning},
        {"-150 ms, even second", partner(3, true, 0xC0, 2, -1500), kEvenSecond, EStatusIcon::Green},
        {"100.0 ms never blinks", partner(3, true, 0xC0, 2, 1000), kOddSecond, EStatusIcon::Green},
        {"100.1 ms blinks", partner(3, true, 0xC0, 2, 1001), kOddSecond, EStatusIcon::TimeWarning},
    };
    for (const auto& c : cases)
    {
        // The partner is passed first, so finding the local record at entry 0 proves that the
        // strip reorders its input.
        const SStatusStrip strip = BuildServerStatusStrip({c.record, local}, "Studio.zez", false, c.time);
        ASSERT_EQ(strip.entries.size(), 2u) << c.what;
        EXPECT_EQ(strip.entries[0].label, "studio-a: Studio") << "the local record comes first";
        EXPECT_EQ(strip.entries[1].icon, c.icon) << c.what;
    }
}

TEST(ServerStatusStrip, UnnamedRecordsAreLeftOutAndTheWidthCountsTheBadge)
{
    SZoneServerView local = Record(1, "a", true);
    local.local = true;
    const std::vector<SZoneServerView> records = {local, Record(2, "", true), Record(3, "bb", false)};
    EXPECT_TRUE(BuildServerStatusStrip({Record(2, "x", true)}, std::nullopt, false, 0).entries.empty())
        << "no local record: nothing drawn";
    const auto width = [](const std::string& text) { return static_cast<int>(text.size()) * 10; };
    const SStatusStrip plain = BuildServerStatusStrip(records, "S.zez", false, kEvenSecond);
    ASSERT_EQ(plain.entries.size(), 2u);
    // 34 for "a", 44 for "bb" and 34 for the configuration text "S" make 112, and the badge raises
    // that to 166. Names count here, not the longer labels.
    EXPECT_EQ(StatusStripWidth(plain, width), (10 + 24) + (20 + 24) + (10 + 24));
    const SStatusStrip live = BuildServerStatusStrip(records, "S.zez", true, kEvenSecond);
    EXPECT_EQ(StatusStripWidth(live, width), StatusStripWidth(plain, width) + 54);
}

TEST(StatusOverlay, RatesAreRecomputedAfterMoreThanASecond)
{
    CStatusRates rates;
    const uint64_t t0 = 1000 * kTicksPerSecond;
    EXPECT_TRUE(rates.Update(t0, 0, 0));
    EXPECT_FALSE(rates.Update(t0 + kTicksPerSecond, 5000, 100)) << "one second exactly: not yet";
    // The refused call must leave the starting point alone: 8000 bytes over 2 seconds give 4000.
    // Had it moved to 5000 bytes at one second, the result would be 3000.
    EXPECT_TRUE(rates.Update(t0 + 2 * kTicksPerSecond, 8000, 1000));
    EXPECT_EQ(rates.GetWriteRate(), 4000u);
    EXPECT_EQ(rates.GetReadRate(), 500u);
}

TEST(StatusOverlay, LaneFiguresCarryAHairSpaceBeforeMs)
{
    SStatusOverlayFigures figures;
    figures.requests = 12;
    figures.timerTotal = 3;
    figures.ioTasks = 4;
    figures.requestsWaiting = 7;
    figures.notifications = 41;
    figures.reflects = 2;
    const auto lines = FormatStatusOverlayLanes(figures);
    ASSERT_EQ(lines.size(), 10u);
    // The three bytes are the UTF-8 form of U+200A. The m after them is no hexadecimal digit, so
    // it ends the last escape.
    EXPECT_EQ(lines[1].first, "Requests: 12\xE2\x80\x8Ams");
    EXPECT_EQ(lines[3], std::make_pair(std::string("Timer Total: 3\xE2\x80\x8Ams"), std::string("I/O Tasks: 4\xE2\x80\x8Ams")));
    EXPECT_EQ(lines[6].first, "Requests: 7");
    EXPECT_EQ(lines[8].first, "Notify: 41");
    EXPECT_EQ(lines[9].first, "Reflects: 2");
}

TEST(StatusOverlay, LeftBlockShowsBytesRatesPeaksAndOverlappedRecords)
{
    SStatusOverlayFigures f;
    f.bytesWritten = 5000000000ull;  // beyond 32 bits
    f.bytesRead = 1000;
    f.peakRequests = 9;
    f.peakReports = 4;
    // The overlapped counts all differ, so two exchanged fields would change the text.
    f.overlappedFree = 11;
    f.overlappedWrites = 1;
    f.overlappedPending = 3;
    f.overlappedReads = 2;
    f.overlappedAccepts = 5;
    f.overlappedOther = 6;
    f.overlappedConnects = 7;
    f.overlappedAllocated = 14;
    f.idleLocks = 8;
    CStatusRates rates;
    ASSERT_TRUE(rates.Update(10 * kTicksPerSecond, 0, 0));
    // Two seconds after the first totals, 4000 / 2 and 1000 / 2 give the rates 2000 and 500
    // expected below.
    ASSERT_TRUE(rates.Update(12 * kTicksPerSecond, 4000, 1000));
    using Line = std::pair<std::string, std::string>;
    // The label oA occurs twice, for accepts (5) and for allocated records (14).
    const std::vector<Line> expected = {
        {"Write: 5000000000 Bytes", " 2000 Bytes/sec"},
        {"Read: 1000 Bytes", " 500 Bytes/sec"},
        {"maxReq: 9", "maxRep: 4"},
        {"oF: 11", "oW: 1"},
        {"oP: 3", "oR: 2"},
        {"oA: 5", "oO: 6"},
        {"oC: 7", ""},
        {"oA: 14", ""},
        {"OL: 8", ""},
        {"", "QPF: 1/10000000"},
    };
    EXPECT_EQ(FormatStatusOverlayCounters(f, rates), expected);
}

}  // namespace server_status_test
