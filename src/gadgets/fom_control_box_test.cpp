// The FOM ControlBox driver against a captured transport: its frames byte for byte, the
// receive parser's ACK/NAK answers, the poll cycle and the loss of the link on a fake clock
// (ticks), what it publishes, and client requests answered on its strand.

#include "gadgets/fom_control_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gadgets/gadget_driver_test_support.h"

namespace fom_control_box_test {

using gadget_driver_test::Bytes;

class FomControlBoxTest : public gadget_driver_test::CGadgetDriverFixture
{
protected:
    CSerial_Gadget_FomControlBox& Box() { return Make<CSerial_Gadget_FomControlBox>(); }
};

TEST_F(FomControlBoxTest, RegistersUnderItsIdentifierAndStoresTheDefault)
{
    CSerial_Gadget_FomControlBox& box = Box();
    EXPECT_EQ(box.GetReflectPath(), "FomControlBox Box");
    std::string stored;
    ASSERT_TRUE(box.GetSettingText("Reflect Identifier", stored));
    EXPECT_EQ(stored, "FomControlBox Box");

    box.SetSettingText("Reflect Identifier", "Audio\nDesk FOM");
    box.OnDocumentAttached();
    EXPECT_EQ(box.GetReflectPath(), "Audio\nDesk FOM") << "a changed identifier moves the target";
    EXPECT_EQ(CReflectHub::GetRootCount(), 1u) << "the old root went with its last target";
}

TEST_F(FomControlBoxTest, ALevelFrameIsAcknowledgedAndPublished)
{
    CSerial_Gadget_FomControlBox& box = Box();
    Frames();
    // Unit 1 at -1 dB (-32 = E0 FF), answer to a poll.
    Feed(box, Octets("10 02 60 FA 1F 01 E0 FF 06 A1 10 03"));
    EXPECT_EQ(Written(), "10 06");
    EXPECT_EQ(Frames(), std::vector<std::string>{"C1{C2{P1{A3=-32}}}"});
    EXPECT_TRUE(box.IsItemOnline());

    // A 0x10 of the data arrives doubled and is taken once: unit 0 at 16, answer to a set.
    Feed(box, Octets("10 02 60 FA 21 00 10 10 00 06 6F 10 03"));
    EXPECT_EQ(Written(), "10 06");
    EXPECT_EQ(Frames(), std::vector<std::string>{"C1{C1{P1{A3=16}}}"});

    // Octets before a DLE STX, and the device's own ACK and NAK, are not answered.
    Feed(box, Octets("55 AA 10 06 10 15"));
    EXPECT_EQ(Written(), "");
}

TEST_F(FomControlBoxTest, DamagedFramesAreRefused)
{
    struct SCase
    {
        const char* name;
        const char* octets;
        const char* answer;
    };
    const SCase cases[] = {
        {"wrong checksum", "10 02 60 FA 1F 01 E0 FF 06 A2 10 03", "10 15"},
        {"wrong length", "10 02 60 FA 1F 01 E0 FF 05 A2 10 03", "10 15"},
        {"DLE before an unknown octet", "10 41", "10 15"},
        // A frame that is no level report is acknowledged and ignored.
        {"not a level", "10 02 60 FA 1E 01 04 83 10 03", "10 06"},
        {"level frame too short", "10 02 60 FA 1F 01 04 82 10 03", "10 06"},
        // Too short to be a frame: refused, the 03 stays as data; the frame then completes with it.
        {"ETX after two octets", "10 02 60 FA 10 03 03 A0 10 03", "10 15 10 06"},
    };
    CSerial_Gadget_FomControlBox& box = Box();
    for (const SCase& test : cases)
    {
        Frames();
        Feed(box, Octets(test.octets));
        EXPECT_EQ(Written(), test.answer) << test.name;
        EXPECT_TRUE(Frames().empty()) << test.name << ": nothing published";
    }
    // After all that, a good frame is still read.
    Feed(box, Octets("10 02 60 FA 1F 01 E0 FF 06 A1 10 03"));
    EXPECT_EQ(Frames().size(), 1u);
}

TEST_F(FomControlBoxTest, AFrameLongerThanTheBufferIsCutAndRefused)
{
    CSerial_Gadget_FomControlBox& box = Box();
    Bytes flood = Octets("10 02");
    flood.insert(flood.end(), 5000, 0x55);
    Feed(box, flood);
    Feed(box, Octets("10 03"));
    EXPECT_EQ(Written(), "10 15");
    Feed(box, Octets("10 02 60 FA 1F 01 E0 FF 06 A1 10 03"));
    EXPECT_EQ(Written(), "10 06");
}

TEST_F(FomControlBoxTest, PollsTheEnabledUnitsInTurnEveryTwoSeconds)
{
    CSerial_Gadget_FomControlBox& box = Box();
    Tick(box, 1999);
    EXPECT_EQ(Written(), "") << "the first poll comes after 2 s";
    const char* polls[] = {"10 02 60 FA 1E 01 04 83 10 03", "10 02 60 FA 1E 02 04 82 10 03",
                           "10 02 60 FA 1E 03 04 81 10 03", "10 02 60 FA 1E 00 04 84 10 03",
                           "10 02 60 FA 1E 01 04 83 10 03"};
    Tick(box, 1);
    for (const char* poll : polls)
    {
        EXPECT_EQ(Written(), poll);
        Tick(box, 1000);
        EXPECT_EQ(Written(), "");
        Tick(box, 1000);
    }
}

TEST_F(FomControlBoxTest, TenSecondsWithoutAValidFrameLoseTheLink)
{
    CSerial_Gadget_FomControlBox& box = Box();
    Feed(box, Octets("10 02 60 FA 1F 01 E0 FF 06 A1 10 03"));
    ASSERT_TRUE(box.IsItemOnline());
    for (int i = 0; i < 9; ++i)
        Tick(box, 1000);
    Feed(box, Octets("10 02 60 FA 1F 01 E0 FF 06 A2 10 03"));  // damaged: does not count
    Tick(box, 999);
    EXPECT_TRUE(box.IsItemOnline());
    Tick(box, 1);
    EXPECT_TRUE(box.HasCommProblem());
    Feed(box, Octets("10 02 60 FA 1E 01 04 83 10 03"));  // any valid frame
    EXPECT_TRUE(box.IsItemOnline());
    Tick(box, 9999);
    EXPECT_TRUE(box.IsItemOnline()) << "a valid frame restarts the 10 s";
    Tick(box, 1);
    EXPECT_TRUE(box.HasCommProblem());
}

TEST_F(FomControlBoxTest, ADirectoryListsTheEnabledUnits)
{
    CSerial_Gadget_FomControlBox& box = Box();
    Frames();
    Request(box, {Directory()});
    ASSERT_TRUE(Settled());
    const std::vector<std::string> frames = Frames();
    ASSERT_EQ(frames.size(), 1u);
    std::string units;
    for (const char* unit : {"00", "01", "02", "03"})
        units += std::string(units.empty() ? "" : ",") + "C" + std::to_string(std::stoi(unit) + 1) + "{A1='Unit " +
                 unit + "',P1{A2='Microphone Level',A4=-4096,A5=480,A9=32,A7='%.2f\u00b0\ndB',A6=true}}";
    EXPECT_EQ(frames[0], "C1{" + units + "}");
    EXPECT_EQ(Written(), "");
}

TEST_F(FomControlBoxTest, ClientSetsAreSentClampedOnlyForEnabledUnits)
{
    struct SCase
    {
        const char* name;
        CEmber_Node* (*request)();
        const char* sent;
    };
    const SCase cases[] = {
        {"unit 2 to -128 dB", [] { return Context(3, {Value(1, -4096)}); }, "10 02 60 FA 20 02 00 F0 06 8E 10 03"},
        {"above +15 dB: 480", [] { return Context(2, {Value(1, 5000)}); }, "10 02 60 FA 20 01 E0 01 06 9E 10 03"},
        {"below -128 dB: -4096", [] { return Context(1, {Value(1, -70000)}); }, "10 02 60 FA 20 00 00 F0 06 90 10 03"},
        {"disabled unit 4", [] { return Context(5, {Value(1, 0)}); }, ""},
        {"node 0", [] { return Context(0, {Value(1, 0)}); }, ""},
        {"parameter 2", [] { return Context(1, {Value(2, 0)}); }, ""},
        // Only CONTEXT children address units.
        {"APPLICATION 2 container", [] {
             auto* node = new CEmber_DynamicContainer(kEmberClassApplication, 2);
             node->AddChild(Value(1, 0));
             return static_cast<CEmber_Node*>(node);
         },
         ""},
    };
    CSerial_Gadget_FomControlBox& box = Box();
    for (const SCase& test : cases)
    {
        Frames();
        Request(box, {test.request()});
        ASSERT_TRUE(Settled()) << test.name;
        EXPECT_EQ(Written(), test.sent) << test.name;
        EXPECT_TRUE(Frames().empty()) << test.name << ": the level is published from the box's answer";
    }
}

}  // namespace fom_control_box_test
