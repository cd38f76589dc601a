/*
 * Checks the exact text this driver sends, first through the static command builders and then
 * through a whole driver fed with bytes and ticks. Each driver test follows the same path: signals
 * get labels and tallies, Feed plays the device's answers, and After ticks the driver and returns
 * what it wrote. Order matters, because the driver sends a batch only in reply to a ">" prompt and
 * spends the first prompt on switching the echo off.
 */
#include "drivers/displays/zandar_dmx16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/displays/umd_test_support.h"

namespace zandar_dmx16_test {

using Dmx16 = CSerial_UMD_Zandar_DMX16;

class ZandarDmx16Test : public umd_test::CDisplayFixture
{
protected:
    // Joins the writes of one tick, so a test compares the text sent and not how it was split.
    // Writes hands out what has collected and starts afresh, so a result never repeats text from
    // an earlier call.
    std::string After(Dmx16& driver, uint32_t ms)
    {
        driver.OnTick(ms);
        std::string joined;
        for (const std::string& write : Writes())
            joined += write;
        return joined;
    }
};

TEST_F(ZandarDmx16Test, CommandsOfAPip)
{
    const std::string cam = "CAM 1";
    struct Case
    {
        const char* name;
        std::string built;
        std::string expected;
    };
    // The index counts from 0 and the commands from 1, so index 15 gives "PB_OFF 16". The second
    // argument is a bit set: 1 selects the PL_COLOR text commands, 2 the PB_ frame commands, 3
    // both. A frame that is already lit gets a new colour without another PB_ON, and text without
    // a tally goes back to white.
    const std::vector<Case> cases = {
        {"first name, red, both", Dmx16::PipCommands(0, 3, &cam, false, Dmx16::kNone, Dmx16::kRed, true),
         "PL_NAME 1 CAM 1,PL_ON 1,PB_COLOR 1 255 0 0,PB_ON 1,PL_COLOR 1 255 0 0,"},
        {"red to green, frame only", Dmx16::PipCommands(2, 2, nullptr, true, Dmx16::kRed, Dmx16::kGreen, false),
         "PB_COLOR 3 0 255 0,"},
        {"green to none, text only", Dmx16::PipCommands(2, 1, nullptr, true, Dmx16::kGreen, Dmx16::kNone, false),
         "PL_COLOR 3 255 255 255,"},
        {"none to yellow", Dmx16::PipCommands(15, 3, nullptr, true, Dmx16::kNone, Dmx16::kYellow, false),
         "PB_COLOR 16 255 255 0,PB_ON 16,PL_COLOR 16 255 255 0,"},
        {"yellow to none, frame", Dmx16::PipCommands(15, 2, nullptr, true, Dmx16::kYellow, Dmx16::kNone, false),
         "PB_OFF 16,"},
        {"a new name only", Dmx16::PipCommands(1, 3, &cam, true, Dmx16::kRed, Dmx16::kRed, false), "PL_NAME 2 CAM 1,"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.built, c.expected) << c.name;
    // When several bits are set, bit 0 wins over bit 1 and bit 1 over bit 2: 3 gives red, 6 (bits
    // 1 and 2) gives green, and yellow needs 4 alone.
    const std::vector<std::pair<uint32_t, Dmx16::ETallyState>> states = {
        {0, Dmx16::kNone}, {1, Dmx16::kRed}, {2, Dmx16::kGreen}, {3, Dmx16::kRed}, {4, Dmx16::kYellow}, {6, Dmx16::kGreen}};
    for (const auto& [tally, state] : states)
        EXPECT_EQ(Dmx16::TallyState(tally), state) << tally;
}

TEST_F(ZandarDmx16Test, WithoutAPromptOnlyAPollGoesOnceASecond)
{
    Dmx16& driver = Make<Dmx16>();
    EXPECT_EQ(After(driver, 999), "");
    EXPECT_EQ(After(driver, 1), "SC\r");
    EXPECT_EQ(After(driver, 500), "");
    EXPECT_EQ(After(driver, 500), "SC\r");
    // These bytes hold no prompt, so they only restart the one-second count: 999 ms later there is
    // still no poll.
    Feed(driver, umd_test::B("S\r"));
    EXPECT_EQ(After(driver, 999), "") << "every byte restarts the silence";
}

TEST_F(ZandarDmx16Test, PromptsDriveEchoOffAndBatchesOfThePipsCurrentSources)
{
    CmSignal* camera = NewSignal("Camera", "CAM A");
    CmSignal* pip = NewSignal("PiP 1");
    Switch(pip, camera);
    SetTally(pip, 0x1);
    // The setting key counts from 0, the commands from 1: "PiP-00" is addressed as 1.
    Dmx16& driver = Make<Dmx16>({{"PiP-00", Id(pip)}});
    Feed(driver, umd_test::B(">"));
    EXPECT_EQ(After(driver, 1), "ECHO_OFF\r");
    EXPECT_EQ(After(driver, 1), "") << "the next batch waits for the next prompt";
    // This prompt takes two ticks: the first builds the batch and writes nothing, the second sends
    // it.
    Feed(driver, umd_test::B(">"));
    EXPECT_EQ(After(driver, 1), "") << "the batch is made";
    EXPECT_EQ(After(driver, 1), "PL_NAME 1 CAM A,PL_ON 1,PB_COLOR 1 255 0 0,PB_ON 1,PL_COLOR 1 255 0 0,SC\r")
        << "named by its current source's label";

    SetLabel(camera, 1, "CAM;B");
    SetTally(pip, 0x0);
    // The prompt arrives right after a line of the device, so the batch waits: two ticks of 5 ms
    // use up the 10 ms and the next one sends.
    Feed(driver, umd_test::B("ERR\r>"));
    EXPECT_EQ(After(driver, 5), "") << "a line of the device holds the batch 10 ms";
    EXPECT_EQ(After(driver, 5), "");
    EXPECT_EQ(After(driver, 1), "PL_NAME 1 CAM B,PB_OFF 1,PL_COLOR 1 255 255 255,SC\r") << "';' goes as a blank";

    // A silent second without a prompt: the echo is switched off again at the next prompt.
    EXPECT_EQ(After(driver, 1000), "SC\r");
    // The silent second made the driver forget that the echo was off, so this prompt is answered
    // like the very first one.
    Feed(driver, umd_test::B(">"));
    EXPECT_EQ(After(driver, 1), "ECHO_OFF\r");
}

TEST_F(ZandarDmx16Test, TallyModeChoosesTextFrameOrBoth)
{
    CmSignal* pip = NewSignal("PiP", "P");
    SetTally(pip, 0x2);
    // Mode 0 colours the text only, 1 the frame only and 7 both. Tally 0x2 is green, hence the
    // colour 0 255 0 in each row.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0", "PL_NAME 3 P,PL_ON 3,PL_COLOR 3 0 255 0,SC\r"},
        {"1", "PL_NAME 3 P,PL_ON 3,PB_COLOR 3 0 255 0,PB_ON 3,SC\r"},
        {"7", "PL_NAME 3 P,PL_ON 3,PB_COLOR 3 0 255 0,PB_ON 3,PL_COLOR 3 0 255 0,SC\r"},
    };
    for (const auto& [mode, expected] : cases)
    {
        // A new driver for each mode starts without any state, so the name and PL_ON are part of
        // each expected batch.
        Dmx16& driver = Make<Dmx16>({{"PiP-02", Id(pip)}, {"Tally Mode", "#" + mode}});
        // The first prompt goes to ECHO_OFF and the second to building the batch. Both results are
        // dropped, and only the third tick is compared.
        Feed(driver, umd_test::B(">"));
        After(driver, 1);
        Feed(driver, umd_test::B(">"));
        After(driver, 1);
        EXPECT_EQ(After(driver, 1), expected) << "mode " << mode;
    }
}

}  // namespace zandar_dmx16_test
