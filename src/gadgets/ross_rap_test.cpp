// The Ross RAP driver against a captured transport: its answers to the console byte for byte,
// the fader law, what console reports publish, client sets (clamped) sent to the console, the
// count settings and the link time-outs on a fake clock (ticks).

#include "gadgets/ross_rap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gadgets/gadget_driver_test_support.h"

namespace ross_rap_test {

// Adds only a shorthand for creating the driver; feeding octets, sending requests and collecting
// the output come from the shared fixture.
class RossRapTest : public gadget_driver_test::CGadgetDriverFixture
{
protected:
    CSerial_Gadget_RossRAP& Console(const gadget_driver_test::Settings& settings = {})
    {
        return Make<CSerial_Gadget_RossRAP>(settings);
    }
};

TEST_F(RossRapTest, TheFaderLawMapsPositionsToLevelsAndBack)
{
    struct SPoint
    {
        int32_t position;
        int32_t level;
    };
    // The pairs 689/690 and 995/996 straddle the places where the law's correction grows to 1 and
    // to 2; 0 and 1023 are its ends.
    const SPoint points[] = {{0, -4096}, {1, -4091}, {689, 0}, {690, 1}, {995, 358}, {996, 359}, {1023, 386}};
    for (const SPoint& point : points)
        EXPECT_EQ(CSerial_Gadget_RossRAP::PositionToLevel(point.position), point.level) << point.position;
    EXPECT_EQ(CSerial_Gadget_RossRAP::PositionToLevel(-5), -4096) << "clamped";
    EXPECT_EQ(CSerial_Gadget_RossRAP::PositionToLevel(5000), 386) << "clamped";

    EXPECT_EQ(CSerial_Gadget_RossRAP::LevelToPosition(-4096), 0);
    EXPECT_EQ(CSerial_Gadget_RossRAP::LevelToPosition(0), 689);
    EXPECT_EQ(CSerial_Gadget_RossRAP::LevelToPosition(386), 1023);
    EXPECT_EQ(CSerial_Gadget_RossRAP::LevelToPosition(500), 1023) << "clamped";
    EXPECT_EQ(CSerial_Gadget_RossRAP::LevelToPosition(-9000), 0) << "clamped";
    // Stops at 1022 because each step also looks at p + 1.
    for (int32_t p = 0; p < 1023; ++p)
    {
        const int32_t level = CSerial_Gadget_RossRAP::PositionToLevel(p);
        // The inverse table is built in one upward sweep, which is only right if the law never
        // decreases. ASSERT ends the test at the first failure instead of reporting up to a
        // thousand.
        ASSERT_LE(level, CSerial_Gadget_RossRAP::PositionToLevel(p + 1)) << "the law never falls at " << p;
        ASSERT_GE(CSerial_Gadget_RossRAP::LevelToPosition(level), p) << "the largest position of a level";
        // The round trip is checked on levels: converting a level to a position and back must give
        // the same level.
        ASSERT_EQ(CSerial_Gadget_RossRAP::PositionToLevel(CSerial_Gadget_RossRAP::LevelToPosition(level)), level);
    }
}

TEST_F(RossRapTest, AnswersTheConsolesQueriesFromItsTables)
{
    struct SCase
    {
        const char* name;
        const char* query;
        const char* answer;
    };
    // In the configuration answer the counts are the defaults: 00 40 is 64, then 4, 10, 0 and 20.
    // The unknown type carries a correct checksum and a valid index, so it is the type itself that
    // gets it dropped. The wrong checksum case differs from the identity query in its last octet
    // only.
    const SCase cases[] = {
        {"identity", "F1 02 FF 00 07 F9", "F1 0A FF 80 07 4E 4F 52 56 2F 54 51 5A 06"},
        {"configuration", "F1 02 FF 00 08 F8",
         "F1 16 FF 80 08 01 00 00 40 00 04 00 0A 00 00 00 14 4E 4F 52 56 2F 54 51 5A A2"},
        // Nothing set yet: position 0 and the channel on.
        {"level of fader 5", "F1 04 FF 00 00 00 05 FB", "F1 06 FF 80 00 00 05 00 00 7B"},
        {"mute of fader 5", "F1 04 FF 00 01 00 05 FA", "F1 05 FF 80 01 00 05 01 79"},
        {"balance of fader 5", "F1 04 FF 00 04 00 05 F7", "F1 06 FF 80 04 00 05 00 00 77"},
        {"master 4 is beyond the count", "F1 04 FF 00 02 00 04 FA", ""},
        {"wrong checksum", "F1 02 FF 00 07 F8", ""},
        {"unknown type", "F1 06 FF 12 34 00 01 00 00 B9", ""},
        {"message too short for a type", "F1 01 FF 00 00", ""},
        {"octets outside a frame", "00 07 F9 AA", ""},
    };
    CSerial_Gadget_RossRAP& console = Console();
    // Discards whatever was published during set-up, so the final check sees only what the queries
    // caused.
    Frames();
    for (const SCase& test : cases)
    {
        Feed(console, Octets(test.query));
        // Written yields what was sent since its last call, so each case is compared with its own
        // answer alone.
        EXPECT_EQ(Written(), test.answer) << test.name;
    }
    EXPECT_TRUE(Frames().empty()) << "queries publish nothing";
}

TEST_F(RossRapTest, ConsoleReportsArePublished)
{
    struct SCase
    {
        const char* name;
        const char* report;
        const char* published;
    };
    // Position 689 is 02 B1 on the wire. The mute octet is inverted on its way to the tree: 00 is
    // published as 1. Indexes 64 and 4 are the first ones outside the default counts of groups 1
    // and 2.
    const SCase cases[] = {
        {"fader 0 at 689: 0 dB", "F1 06 FF 80 00 00 00 02 B1 CD", "C1{C1{C1{P1{A3=0}}}}"},
        {"fader 1 at 1023", "F1 06 FF 80 00 00 01 03 FF 7D", "C1{C1{C2{P1{A3=386}}}}"},
        {"fader 2 at 0", "F1 06 FF 80 00 00 02 00 00 7E", "C1{C1{C3{P1{A3=-4096}}}}"},
        {"master 1 at 689", "F1 06 FF 80 02 00 01 02 B1 CA", "C1{C2{C2{P1{A3=0}}}}"},
        {"fader 3 muted", "F1 05 FF 80 01 00 03 00 7C", "C1{C1{C4{P2{A3=1}}}}"},
        {"master 3 on", "F1 05 FF 80 03 00 03 01 79", "C1{C2{C4{P2{A3=0}}}}"},
        {"balance 512: centre", "F1 06 FF 80 04 00 04 02 00 76", "C1{C1{C5{P3{A3=0}}}}"},
        {"balance 1023: right", "F1 06 FF 80 04 00 04 03 FF 76", "C1{C1{C5{P3{A3=20}}}}"},
        {"balance 0: left", "F1 06 FF 80 04 00 04 00 00 78", "C1{C1{C5{P3{A3=-20}}}}"},
        {"fader 64 is beyond the count", "F1 06 FF 80 00 00 40 02 B1 8D", ""},
        {"master 4 is beyond the count", "F1 06 FF 80 02 00 04 02 B1 C7", ""},
    };
    CSerial_Gadget_RossRAP& console = Console();
    Frames();
    for (const SCase& test : cases)
    {
        Feed(console, Octets(test.report));
        const std::vector<std::string> frames = Frames();
        // An empty expectation means that no frame at all may be published, not an empty one.
        EXPECT_EQ(frames, *test.published ? std::vector<std::string>{test.published} : std::vector<std::string>{})
            << test.name;
    }
    EXPECT_EQ(Written(), "") << "reports are not answered";
    // The first case reported fader 0 at 689, yet the stored position is still 0: only client sets
    // write the tables.
    EXPECT_EQ(console.GetLevelPosition(1, 0), 0) << "a report does not change the table";
}

TEST_F(RossRapTest, ClientSetsAreStoredAndSentToTheConsole)
{
    struct SCase
    {
        const char* name;
        uint32_t group;
        uint32_t channelNode;
        uint32_t parameter;
        int32_t value;
        const char* sent;
    };
    // channelNode is the tree number, one above the wire index, so node 6 is sent as 00 05.
    // Balance 0 becomes 511, or 01 FF. The last four cases send nothing: masters have no balance,
    // auxes have no level type, index 64 is past the count and group 6 does not exist.
    const SCase cases[] = {
        {"level 0 on fader 5", 1, 6, 1, 0, "F1 06 FF 80 00 00 05 02 B1 C8"},
        {"level 500 is clamped", 1, 6, 1, 500, "F1 06 FF 80 00 00 05 03 FF 79"},
        {"level on master 1", 2, 2, 1, 0, "F1 06 FF 80 02 00 01 02 B1 CA"},
        {"mute fader 5", 1, 6, 2, 1, "F1 05 FF 80 01 00 05 00 7A"},
        {"unmute master 2", 2, 3, 2, 0, "F1 05 FF 80 03 00 02 01 7A"},
        {"balance 0", 1, 6, 3, 0, "F1 06 FF 80 04 00 05 01 FF 77"},
        {"balance -20", 1, 6, 3, -20, "F1 06 FF 80 04 00 05 00 00 77"},
        {"balance 100 is clamped to 20", 1, 6, 3, 100, "F1 06 FF 80 04 00 05 03 FF 75"},
        {"balance on a master", 2, 2, 3, 0, ""},
        {"level on an aux", 3, 1, 1, 0, ""},
        {"fader 64 is beyond the count", 1, 65, 1, 0, ""},
        {"group 6", 6, 1, 1, 0, ""},
    };
    CSerial_Gadget_RossRAP& console = Console();
    Frames();
    for (const SCase& test : cases)
    {
        Request(console, {Context(test.group, {Context(test.channelNode, {Value(test.parameter, test.value)})})});
        // The request is deferred by the driver, so it has to be carried out before the written
        // octets are compared.
        ASSERT_TRUE(Settled()) << test.name;
        EXPECT_EQ(Written(), test.sent) << test.name;
    }
    EXPECT_TRUE(Frames().empty()) << "sets are not answered; the console's reports are published";

    // The tables answer the console's next queries.
    Request(console, {Context(1, {Context(6, {Value(1, 0), Value(2, 1), Value(3, 0)})})});
    ASSERT_TRUE(Settled());
    // Drops the three frames sent for the sets, leaving only the answers to the queries that
    // follow.
    Written();
    EXPECT_EQ(console.GetLevelPosition(1, 5), 689);
    // Three queries arrive in one run of octets, which also shows that the parser is ready for a
    // new frame right after each checksum.
    Feed(console, Octets("F1 04 FF 00 00 00 05 FB F1 04 FF 00 01 00 05 FA F1 04 FF 00 04 00 05 F7"));
    EXPECT_EQ(Written(), "F1 06 FF 80 00 00 05 02 B1 C8 F1 05 FF 80 01 00 05 00 7A F1 06 FF 80 04 00 05 01 FF 77");

    // Only CONTEXT children address groups and channels; a parameter without a value ends the
    // channel's request.
    auto* application = new CEmber_DynamicContainer(kEmberClassApplication, 1);
    application->AddChild(Context(6, {Value(1, 0)}));
    // The first container holds a valid set but has the wrong tag class. In the second, the
    // parameter without a value comes first, so the valid level after it is not reached.
    Request(console, {application, Context(1, {Context(7, {new CGlow_Parameter(1), Value(1, 0)})})});
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Written(), "");
}

TEST_F(RossRapTest, DirectoriesListGroupsFadersAndParameters)
{
    CSerial_Gadget_RossRAP& console = Console({{"Count Master", "#2"}});
    Frames();
    Request(console, {Directory()});
    ASSERT_TRUE(Settled());
    // Groups are listed whatever their count; Tracks appears although it has no channels by
    // default.
    EXPECT_EQ(Frames(), std::vector<std::string>{"C1{C1{A1='Faders'},C2{A1='Master Faders'},C3{A1='Auxes'},"
                                                 "C4{A1='Tracks'},C5{A1='Channels'}}"});
    // Group 4 has a count of 0, so its node stays empty and is left out of the answer.
    Request(console, {Context(2, {Directory()}), Context(4, {Directory()})});
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Frames(), std::vector<std::string>{"C1{C2{C1{A1='Fader 0'},C2{A1='Fader 1'}}}"})
        << "a group without channels adds nothing";
    const std::string level = "P1{A2='Level',A4=-4096,A5=480,A9=32,A7='%.2f\u00b0\ndB',A6=true}";
    const std::string mute = "P2{A2='Mute',A8='Off\nOn',A6=true}";
    // The same channel directory is asked of groups 1 and 2; the answers differ only in Balance,
    // which group 2 lacks.
    Request(console, {Context(1, {Context(1, {Directory()})}), Context(2, {Context(1, {Directory()})})});
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Frames(), std::vector<std::string>{"C1{C1{C1{" + level + "," + mute +
                                                 ",P3{A2='Balance',A4=-20,A5=20,A6=true}}},C2{C1{" + level + "," +
                                                 mute + "}}}"});
}

TEST_F(RossRapTest, CountSettingsAreClampedAndWrittenBack)
{
    CSerial_Gadget_RossRAP& console =
        Console({{"Count Faders", "#300"}, {"Count Auxes", "#-1"}, {"Count Tracks", "#255"}, {"Count Channels", "#0"}});
    // 300 and -1 both become 256, while 255 and 0 are kept. Count Master is not set and keeps its
    // default of 4.
    const uint16_t expected[] = {256, 4, 256, 255, 0};
    const char* names[] = {"Count Faders", "Count Master", "Count Auxes", "Count Tracks", "Count Channels"};
    for (size_t g = 1; g <= 5; ++g)
    {
        EXPECT_EQ(console.GetCount(g), expected[g - 1]) << g;
        // A value no count can take, so a read that leaves it untouched shows up in the
        // comparison.
        int32_t stored = -99;
        EXPECT_TRUE(console.GetSettingInt(names[g - 1], stored)) << g;
        EXPECT_EQ(stored, expected[g - 1]) << names[g - 1];
    }
    Feed(console, Octets("F1 02 FF 00 08 F8"));
    // The version 01 00 is followed by the counts 256, 4, 256, 255 and 0 as 16-bit words; 256
    // would not fit in one octet.
    EXPECT_NE(Written().find("80 08 01 00 01 00 00 04 01 00 00 FF 00 00 4E"), std::string::npos);
    EXPECT_EQ(console.GetReflectPath(), "RAP Box");
}

TEST_F(RossRapTest, TheLinkIsLostAfterOneSecondThenEveryTenWithoutAValidFrame)
{
    CSerial_Gadget_RossRAP& console = Console();
    // One millisecond short of the first time-out of 1000.
    Tick(console, 999);
    EXPECT_FALSE(console.HasCommProblem());
    Tick(console, 1);
    EXPECT_TRUE(console.HasCommProblem());
    // A valid frame ends the loss and starts the longer time-out, of which the next tick uses 9999
    // ms.
    Feed(console, Octets("F1 02 FF 00 07 F9"));
    EXPECT_TRUE(console.IsItemOnline());
    Tick(console, 9999);
    EXPECT_TRUE(console.IsItemOnline());
    Feed(console, Octets("F1 02 FF 00 07 F8"));  // damaged: does not count
    // Completes the 10000 ms since the last valid frame; had the damaged one counted, the link
    // would still be up.
    Tick(console, 1);
    EXPECT_TRUE(console.HasCommProblem());
}

}  // namespace ross_rap_test
