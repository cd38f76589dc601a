/*
 * Checks the Marshall driver at three levels: the bytes of its static frame builders, the timing
 * of polls and link state, and the parameter tree offered to clients. The timing tests advance the
 * driver only through After, which ticks it and returns the frames written, so every interval is
 * an exact sum of milliseconds. The expected polls and tallies there come from the same builders
 * that the first test pins byte for byte.
 */
#include "drivers/displays/marshall_monitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_support.h"
#include "drivers/displays/umd_test_support.h"
#include "ember/ember_container.h"
#include "gadgets/reflect_test_support.h"

namespace marshall_monitor_test {

using Marshall = CSerial_UMD_Marshall;
using test_support::Hex;

std::string HexOf(const std::vector<uint8_t>& bytes) { return Hex(std::string(bytes.begin(), bytes.end())); }

// Adds a tick helper to the display fixture. Tests that compare whole results rely on each call
// returning only the frames written since the previous one.
class MarshallTest : public umd_test::CDisplayFixture
{
protected:
    /// The frames of one tick of `ms`, each as hex.
    std::vector<std::string> After(Marshall& driver, uint32_t ms)
    {
        driver.OnTick(ms);
        std::vector<std::string> frames;
        for (const std::string& write : Writes())
            frames.push_back(Hex(write));
        return frames;
    }
};

TEST_F(MarshallTest, FramesByteForByte)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> built;
        const char* expected;
    };
    // In these rows the address is byte 5, the payload length byte 8, the CRC bytes 9 and 10, and
    // the payload starts at byte 11. The label "AB" for monitor 1 thus has 01 at byte 5, 02 at
    // byte 8 and 41 42 at the end. A list value goes out one lower than its number: value 2 of
    // parameter 2 becomes payload 01.
    const std::vector<Case> cases = {
        {"poll of monitor 0", Marshall::BuildFrame(0, Marshall::kGroupPoll, 0), "AA AA AA AA 01 00 01 00 00 22 3C"},
        {"tally, red and yellow: a = 0", Marshall::TallyFrames(4, 0x5)[0], "AA AA AA AA 01 04 08 02 01 81 7C 00"},
        {"tally, red and yellow: b, c = 1, 3", Marshall::TallyFrames(4, 0x5)[1],
         "AA AA AA AA 01 04 08 09 02 B8 8A 01 03"},
        {"label", Marshall::LabelFrame(1, "AB"), "AA AA AA AA 01 01 08 00 02 89 DC 41 42"},
        {"markers 2 of monitor node 4", Marshall::ParameterFrame(3, 2, 2), "AA AA AA AA 01 03 03 01 01 73 07 01"},
        {"test reset, any value", Marshall::ParameterFrame(3, 15, 0), "AA AA AA AA 01 03 05 00 00 D3 CF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HexOf(c.built), c.expected) << c.name;
    const std::vector<uint8_t> longLabel = Marshall::LabelFrame(0, std::string(300, 'x'));
    EXPECT_EQ(longLabel.size(), Marshall::kHeaderSize + Marshall::kMaxPayload) << "cut to the 245 bytes a frame holds";
    EXPECT_EQ(longLabel[8], 245);
    struct Refused
    {
        uint32_t number;
        int32_t value;
    };
    // Value 0 is the "Select" entry of a list and cannot be sent. Parameter 1 has four real
    // choices, so 1 to 4 pass and 5 is refused.
    for (const Refused& r : std::vector<Refused>{{1, 5}, {1, 0}, {21, 1}, {3, 3}, {10, 257}, {22, 1}})
        EXPECT_TRUE(Marshall::ParameterFrame(0, r.number, r.value).empty()) << r.number << "=" << r.value;
    EXPECT_FALSE(Marshall::ParameterFrame(0, 21, 2).empty()) << "Save Config to User1";
}

TEST_F(MarshallTest, BoundMonitorsArePolledInTurnAndSilenceLosesTheLink)
{
    CmSignal* a = NewSignal("A", "CAM A");
    CmSignal* b = NewSignal("B", "CAM B");
    // The tally is set before the driver exists, so the first tick has to pick up a state that was
    // already there.
    SetTally(b, 0x5);
    Marshall& driver = Make<Marshall>({{"ID-02", Id(a)}, {"ID-05", Id(b)}});
    driver.Initialize();
    std::vector<std::string> first = After(driver, 2);
    EXPECT_EQ(first.size(), 6u) << "label and both tally frames of each bound monitor";
    // Monitor 2 fills places 0 to 2 and monitor 5 places 3 to 5, label first, so place 4 is the
    // first tally frame of monitor 5.
    EXPECT_EQ(first[4], HexOf(Marshall::TallyFrames(5, 0x5)[0]));
    const std::string poll2 = HexOf(Marshall::BuildFrame(2, Marshall::kGroupPoll, 0));
    const std::string poll5 = HexOf(Marshall::BuildFrame(5, Marshall::kGroupPoll, 0));
    // With the 2 ms of the first tick this makes exactly 1000 ms, when the first poll is due.
    std::vector<std::string> second = After(driver, 998);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second[0], poll2) << "a second after creation the first poll";
    EXPECT_EQ(second.size(), 1u) << "the unanswered poll stopped the one-shot refresh of the same tick";
    EXPECT_FALSE(driver.IsItemOnline()) << "no reply in the first period";
    EXPECT_EQ(After(driver, 499), (std::vector<std::string>{}));
    // 499 + 1 ms completes the 500 ms, and the turn passes from monitor 2 to monitor 5.
    EXPECT_EQ(After(driver, 1), (std::vector<std::string>{poll5})) << "lost: every 500 ms";
    Feed(driver, umd_test::B({0xF5, 0xF1, 0x02, 0x10, 0x20}));
    EXPECT_TRUE(driver.IsItemOnline()) << "a complete reply";
    // The reply does not change the period already running: this poll still comes 500 ms after the
    // last. Only the period that starts here, with the link good, lasts 5 s.
    EXPECT_EQ(After(driver, 500), (std::vector<std::string>{poll2}));
    EXPECT_EQ(After(driver, 4999), (std::vector<std::string>{}));
    EXPECT_EQ(After(driver, 1), (std::vector<std::string>{poll5})) << "good: every 5 s";
    EXPECT_FALSE(driver.IsItemOnline()) << "the period ended without a reply";
}

TEST_F(MarshallTest, WithNoBoundMonitorNothingIsPolled)
{
    Marshall& driver = Make<Marshall>();
    driver.Initialize();
    // A full second, enough for the first poll if a monitor were bound.
    EXPECT_TRUE(After(driver, 1000).empty());
    EXPECT_FALSE(driver.IsItemOnline());
}

TEST_F(MarshallTest, ClientsListMonitorsAndTheirSettingsAndWriteThem)
{
    CmSignal* a = NewSignal("Wall", "CAM A");
    Marshall& driver = Make<Marshall>({{"ID-03", Id(a)}});
    // Takes the label and tally frames of the first tick out of the way, so that the writes read
    // further down hold only what the client's request caused.
    After(driver, 2);
    driver.LoadSettings();
    EXPECT_EQ(driver.GetReflectPath(), "Marshall UMD");
    EXPECT_EQ(reflect_test::Answer(driver, {reflect_test::Directory()}),
              "C4{A1='M003',A2='M003 - Wall'}");
    // A monitor's node number is its address plus 1, so M003 is node 4.
    const std::string settings = reflect_test::Answer(driver, {reflect_test::Node(4, {reflect_test::Directory()})});
    size_t count = 0;
    // The first P opens parameter 1. After that only a P behind a comma counts, so that a capital
    // P inside a name is not taken for a parameter.
    for (size_t at = settings.find("P"); at != std::string::npos; at = settings.find(",P", at + 1))
        ++count;
    EXPECT_EQ(count, 17u) << settings;
    EXPECT_NE(settings.find("P1{A2='Aspect Ratio',A8='~Select\n4:3\n4:3 Scaled\n16:9\n16:9 Centered\n',A3=0,A6=true}"),
              std::string::npos)
        << settings;
    EXPECT_LT(settings.find("P17{"), settings.find("P16{")) << "17 before 16";

    test_support::TraceCapture trace;
    // One request with three values. Value 2 of parameter 2 is accepted and answered, value 0 is
    // "Select" and yields neither answer nor frame, and value 9 of parameter 1 is outside its list
    // and leaves only a trace line.
    EXPECT_EQ(reflect_test::Answer(driver, {reflect_test::Node(4, {reflect_test::Value(2, 2), reflect_test::Value(2, 0), reflect_test::Value(1, 9)})}), "C4{P2{A3=2}}");
    std::vector<std::string> writes;
    for (const std::string& write : Writes())
        writes.push_back(Hex(write));
    EXPECT_EQ(writes, (std::vector<std::string>{"AA AA AA AA 01 03 03 01 01 73 07 01"}));
    EXPECT_NE(trace.Text().find("UMD > Marshall: M003: value 9 of parameter 1 is outside its list; not sent"),
              std::string::npos);
    // Parameter 15 has no list to check against, so even 0, refused for parameter 2 above, is
    // accepted and answered.
    EXPECT_EQ(reflect_test::Answer(driver, {reflect_test::Node(4, {reflect_test::Value(15, 0)})}), "C4{P15{A3=0}}") << "Test Reset for any value";
}

}  // namespace marshall_monitor_test
