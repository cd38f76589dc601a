/*
 * Feeds raw bytes and elapsed time to the RG-500 driver and checks what comes out: answers on the
 * line, status bytes, trace text, published frames and GPI levels. The first group of tests runs
 * on the gadget driver fixture. The GPI test uses a separate fixture and creates the driver
 * itself, so that the queued changes can be run and read back as levels.
 */
#include "gadgets/mccurdy_rg500.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/test_support.h"
#include "gadgets/gadget_driver_test_support.h"
#include "timing/gpi_test_support.h"

namespace mccurdy_rg500_test {

using RG500 = CSerial_Gadget_RG500;

class RG500Test : public gadget_driver_test::CGadgetDriverFixture
{
};

TEST_F(RG500Test, ChecksumsAndFadeTimes)
{
    struct Case
    {
        uint8_t b0, b1, b2, checksum;
    };
    // The second row sums to 0x144, so the carry beyond eight bits must fall away: 44 inverted and
    // masked gives 3B.
    for (const Case& c : std::vector<Case>{{0xC5, 0x21, 0x0A, 0x0F}, {0xC5, 0x30, 0x4F, 0x3B}, {0xC5, 0x30, 0x50, 0x3A}})
        EXPECT_EQ(RG500::Checksum(c.b0, c.b1, c.b2), c.checksum);
    EXPECT_EQ(RG500::FadeMilliseconds(10), 2000);
    // The conversion truncates, so a product slightly below 600 would show up here as 599.
    EXPECT_EQ(RG500::FadeMilliseconds(3), 600);
    EXPECT_EQ(RG500::FadeMilliseconds(0), 0);
}

TEST_F(RG500Test, SettingsTakeTheirDefaultsAndAreWrittenBack)
{
    RG500& driver = Make<RG500>();
    EXPECT_EQ(driver.GetBaseInputs(), -1);
    EXPECT_EQ(driver.GetReflectIdentifier(), "RG-500 Box");
    std::string value;
    EXPECT_TRUE(driver.GetSettingText("Base-Inputs", value));
    // Integer settings are stored as text with a leading "#", the same form in which the second
    // driver below gets its base.
    EXPECT_EQ(value, "#-1");
    EXPECT_TRUE(driver.GetSettingText("Base-Outputs", value));
    EXPECT_TRUE(driver.GetSettingText("Reflect Identifier", value));
    EXPECT_EQ(value, "RG-500 Box");
    RG500& other = Make<RG500>({{"Base-Inputs", "#100"}, {"Reflect Identifier", "Fader"}});
    EXPECT_EQ(other.GetBaseInputs(), 100);
    EXPECT_EQ(other.GetReflectIdentifier(), "Fader");
}

TEST_F(RG500Test, PollsAreAnsweredWithTheStatusAndCommandsChecked)
{
    RG500& driver = Make<RG500>();
    test_support::TraceCapture trace;
    Feed(driver, {0x85});
    EXPECT_EQ(Written(), "00") << "status of unit 5";
    EXPECT_TRUE(driver.IsItemOnline());
    EXPECT_TRUE(driver.IsUnitSeen(5));

    // The right checksum would be 0F. With 10 the fade must leave no mark on the status.
    Feed(driver, {0xC5, 0x21, 0x0A, 0x10});
    EXPECT_EQ(driver.GetStatus(5), 0) << "a wrong checksum: dropped";
    EXPECT_NE(trace.Text().find("Box > RG500 #05: Checksum Error: c5, 21, 0a, 10"), std::string::npos);

    // Without the poll in between, C5 21 0A 0F would be a complete fade up and the status would
    // become 04.
    Feed(driver, {0x11, 0xC5, 0x21, 0x85, 0x0A, 0x0F});
    EXPECT_EQ(Written(), "00") << "stray bytes ignored, a poll inside a command abandons it";
    EXPECT_EQ(driver.GetStatus(5), 0);

    // The steps build on each other, so their order matters: the status goes 04, 05, 03, 02 and
    // then stays at 02, because reset, unknown and gain commands do not touch it.
    const struct
    {
        std::vector<uint8_t> command;
        uint8_t status;
        const char* text;
    } steps[] = {
        {{0xC5, 0x21, 0x0A, 0x0F}, 0x04, "FadeUp(2.000000s)"},
        {{0xC5, 0x40, 0x40, RG500::Checksum(0xC5, 0x40, 0x40)}, 0x05, "SelectProgram()"},
        {{0xC5, 0x20, 0x03, RG500::Checksum(0xC5, 0x20, 0x03)}, 0x03, "FadeDown(0.600000s)"},
        {{0xC5, 0x41, 0x41, RG500::Checksum(0xC5, 0x41, 0x41)}, 0x02, "SelectApology()"},
        {{0xC5, 0x30, 0x4F, 0x3B}, 0x02, "ResetCard()"},
        {{0xC5, 0x30, 0x50, 0x3A}, 0x02, "UnknownCommand()"},
        {{0xC5, 0x1F, 0x0E, RG500::Checksum(0xC5, 0x1F, 0x0E)}, 0x02, "SetGain(-2)"},
    };
    for (const auto& step : steps)
    {
        Feed(driver, step.command);
        EXPECT_EQ(driver.GetStatus(5), step.status) << step.text;
        char bytes[32];
        std::snprintf(bytes, sizeof bytes, "%02x, %02x, %02x, %02x", step.command[0], step.command[1],
                      step.command[2], step.command[3]);
        EXPECT_NE(trace.Text().find(std::string(" <<< Box - RG500 ") + bytes + "; #05 - " + step.text),
                  std::string::npos)
            << step.text;
    }
    // The poll must return the status the commands left behind: faded down, with apology selected.
    Feed(driver, {0x85});
    EXPECT_EQ(Written(), "02");
}

TEST_F(RG500Test, TheLinkIsLostASecondAfterStartThenTenSecondsAfterThePoll)
{
    RG500& driver = Make<RG500>();
    // Stops just short of the 1000 ms allowed for the first poll; the next 10 ms use it up.
    Tick(driver, 990);
    EXPECT_FALSE(driver.HasCommProblem());
    Tick(driver, 10);
    EXPECT_TRUE(driver.HasCommProblem());
    Feed(driver, {0x80});
    Feed(driver, {0xC0, 0x40, 0x40, RG500::Checksum(0xC0, 0x40, 0x40)});
    Tick(driver, 5000);
    // Sent 5 s after the poll. If commands restarted the timeout, the link would last until 15 s
    // instead of 10 s.
    Feed(driver, {0xC0, 0x41, 0x41, RG500::Checksum(0xC0, 0x41, 0x41)});
    // Brings the time since the poll to 9990 ms, so the final 10 ms reach the limit exactly.
    Tick(driver, 4990);
    EXPECT_TRUE(driver.IsItemOnline()) << "only polls restart it";
    Tick(driver, 10);
    EXPECT_TRUE(driver.HasCommProblem());
}

TEST_F(RG500Test, FadesArePublishedAndTheDirectoryListsTheUnitsSeen)
{
    RG500& driver = Make<RG500>();
    // Takes away frames sent during creation, so the comparison below sees the fades alone.
    Frames();
    // Unit 2 is only polled and unit 5 only commanded, so the directory shows that either is
    // enough to be listed.
    Feed(driver, Octets("82"));
    Feed(driver, Octets("C5 21 0A 0F"));
    Feed(driver, Octets("C5 20 03 17"));
    // C6 is unit 5 plus one. Ten steps of 0.2 s give 2000 ms as fade in (P1), three steps give 600
    // ms as fade out (P2).
    EXPECT_EQ(Frames(), (std::vector<std::string>{"C1{C6{P1{A3=2000}}}", "C1{C6{P2{A3=600}}}"}));
    // The single byte answers the poll of unit 2; commands get no answer on the line.
    EXPECT_EQ(Written(), "00");

    Request(driver, {Directory()});
    ASSERT_TRUE(Settled());
    const std::string unit = ",P1{A2='FadeInTime'},P2{A2='FadeOutTime'}}";
    EXPECT_EQ(Frames(), (std::vector<std::string>{"C1{C3{A1='Unit 02'" + unit + ",C6{A1='Unit 05'" + unit + "}"}))
        << "only the units polled or commanded";
    Request(driver, {Value(1, 5)});
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(Frames().empty()) << "sets are not answered";
}

class RG500GpiTest : public gpi_test::CGpiFixture
{
};

TEST_F(RG500GpiTest, CommandsSetTheUnitsGpisFromBaseInputs)
{
    // The run with -1 is the counter-check: the same bytes arrive, but the GPIs must keep their
    // starting levels.
    for (const int32_t base : {100, -1})
    {
        RG500 driver;
        driver.SetDisplayName("Box");
        driver.GetSettings().SetAttribute("Base-Inputs", "#" + std::to_string(base));
        driver.LoadSettings();
        for (const uint32_t k : {0u, 1u, 2u, 3u})
        {
            // Starts unit 5 (150 to 153) with only "faded down" on, so that clearing it is as
            // visible as setting the others.
            Change(CGpi::kInput, 100 + 50 + k, k == 3 ? 1 : 0);
            Run();
        }
        m_Clock.Advance(1);
        // A fade up followed by program. The second checksum comes from C5 + 40 + 40 = 0x145,
        // whose low seven bits inverted are 3A.
        for (const uint8_t byte : {0xC5, 0x21, 0x0A, 0x0F, 0xC5, 0x40, 0x40, 0x3A})
            driver.ReceiveByte(byte);
        Run();
        // With base 100 the fade and program levels change over; with -1 input 153 is still on and
        // 150 and 152 are still off.
        const bool on = base >= 0;
        EXPECT_EQ(Level(CGpi::kInput, 100 + 52), on) << base << ": faded up";
        EXPECT_EQ(Level(CGpi::kInput, 100 + 53), !on) << base << ": no longer faded down";
        EXPECT_EQ(Level(CGpi::kInput, 100 + 50), on) << base << ": program";
        EXPECT_FALSE(Level(CGpi::kInput, 100 + 51)) << base;
    }
}

}  // namespace mccurdy_rg500_test
