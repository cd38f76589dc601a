/*
 * Checks the command text for windows and controls, and the timing with which the driver sends it.
 * Static builders are compared with literal strings, while the driver tests move time on with
 * After and play the device with Feed. A line end from the device matters in three ways: it ends
 * the send pause, keeps the link good and restarts the wait for the next keep-alive. Many steps
 * therefore feed a line end only to steer the timing.
 */
#include "drivers/displays/zandar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_support.h"
#include "drivers/displays/umd_test_support.h"
#include "ember/ember_container.h"
#include "gadgets/reflect_test_support.h"

namespace zandar_test {

using Zandar = CSerial_UMD_Zandar;

class ZandarTest : public umd_test::CDisplayFixture
{
protected:
    /// The writes of one tick of `ms`, joined.
    std::string After(Zandar& driver, uint32_t ms)
    {
        driver.OnTick(ms);
        std::string joined;
        for (const std::string& write : Writes())
            joined += write;
        return joined;
    }
};

TEST_F(ZandarTest, CommandsOfWindowsAndControls)
{
    struct Case
    {
        const char* name;
        std::string built;
        std::string expected;
    };
    // The second argument of TallyCommands marks the lamps to send and the third holds their
    // state. Lamps that go off come before lamps that go on: marks 0x05 with tally 0x4 give lamp 1
    // off, then lamp 3 on. Mark 0x80 belongs to no lamp and yields nothing. In labels each
    // forbidden character becomes one blank, so CR LF turns into two.
    const std::vector<Case> cases = {
        {"lamp 1 off, lamp 3 on", Zandar::TallyCommands(0, 0x05, 0x4), "TALLY_SET 1 1 0;TALLY_SET 1 3 1"},
        {"every lamp on a refresh", Zandar::TallyCommands(127, 0xFF, 0x2),
         "TALLY_SET 128 1 0;TALLY_SET 128 3 0;TALLY_SET 128 2 1"},
        {"no tally change", Zandar::TallyCommands(3, 0x80, 0x7), ""},
        {"a label", Zandar::LabelCommand(4, "CAM 5"), "UMD_SET 5 1 'CAM 5'"},
        {"quotes, separators and controls as blanks", Zandar::LabelCommand(0, "a'b\"c;d,e\r\nf"),
         "UMD_SET 1 1 'a b c d e  f'"},
        {"load preset 5", Zandar::ParameterCommand(Zandar::kLoadPreset, 5), "Z_ShowFile 5\r\n"},
        {"load preset 0 sends nothing", Zandar::ParameterCommand(Zandar::kLoadPreset, 0), ""},
        {"load preset 100 is outside 1..99", Zandar::ParameterCommand(Zandar::kLoadPreset, 100), ""},
        {"full screen 7", Zandar::ParameterCommand(Zandar::kFullScreen, 7), "FULLSCREEN 7\r\n"},
        {"full screen 0 returns", Zandar::ParameterCommand(Zandar::kFullScreen, 0), "FULLSCREEN_RET\r\n"},
        {"full screen -1", Zandar::ParameterCommand(Zandar::kFullScreen, -1), ""},
        {"parameter 3", Zandar::ParameterCommand(3, 1), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.built, c.expected) << c.name;
}

TEST_F(ZandarTest, TalliesOfATickGoInOneLineAndLabelsInTheNext)
{
    CmSignal* a = NewSignal("A", "CAM A");
    CmSignal* b = NewSignal("B", "CAM B");
    CmSignal* c = NewSignal("C", "CAM C");
    SetTally(a, 0x1);
    // Keys count from 0 and commands from 1, so "ID-127" is window 128, the one that gets tallies
    // but no label.
    Zandar& driver = Make<Zandar>({{"ID-00", Id(a)}, {"ID-04", Id(b)}, {"ID-127", Id(c)}});
    EXPECT_EQ(After(driver, 2), "") << "the first second after creation is a send pause";
    // 2 + 998 ms complete the first second. The keep-alive and the tallies of all three windows
    // leave in the same tick, with window 1 showing that "off" commands precede the "on" command.
    EXPECT_EQ(After(driver, 998),
              "\r\nTALLY_SET 1 2 0;TALLY_SET 1 3 0;TALLY_SET 1 1 1;TALLY_SET 5 1 0;TALLY_SET 5 2 0;TALLY_SET 5 3 0;"
              "TALLY_SET 128 1 0;TALLY_SET 128 2 0;TALLY_SET 128 3 0\r\n")
        << "the keep-alive, then every lamp";
    EXPECT_EQ(After(driver, 199), "") << "200 ms pause after a line";
    EXPECT_EQ(After(driver, 1), "UMD_SET 1 1 'CAM A';UMD_SET 5 1 'CAM B'\r\n") << "window 128 takes no label";

    // Tally 0x1 becomes 0x4, so two lamps change: lamp 1 goes off and lamp 3 on. Lamp 2 stays as
    // it was and is not sent.
    SetTally(a, 0x4);
    SetLabel(b, 1, "B2");
    // Both a tally and a label are waiting, and the tally goes first. The label of window 5 stays
    // marked and leaves with the next line.
    EXPECT_EQ(After(driver, 200), "TALLY_SET 1 1 0;TALLY_SET 1 3 1\r\n");
    SetLabel(a, 1, "A2");
    // Without this line end the driver would still be in its 200 ms pause and the 1 ms tick below
    // would write nothing.
    Feed(driver, umd_test::B("OK\r"));
    EXPECT_EQ(After(driver, 1), "UMD_SET 1 1 'A2';UMD_SET 5 1 'B2'\r\n")
        << "a line end of the device ends the pause; both marked labels go";
}

TEST_F(ZandarTest, LineEndsKeepTheLinkAndSilenceLosesIt)
{
    // No window is bound, so keep-alives are the only thing this driver can write.
    Zandar& driver = Make<Zandar>();
    driver.Initialize();
    EXPECT_FALSE(driver.IsItemOnline()) << "nothing reported before the device answers";
    Feed(driver, umd_test::B("\n"));
    EXPECT_TRUE(driver.IsLinkGood());
    EXPECT_TRUE(driver.IsItemOnline());
    EXPECT_EQ(After(driver, 4999), "");
    EXPECT_EQ(After(driver, 1), "\r\n") << "5 s after the last line end: a keep-alive";
    EXPECT_TRUE(driver.IsItemOnline()) << "the line end before it still counts";
    // One missed interval is enough to lose the link: the keep-alive written at 5 s had no line
    // end after it when the next 5 s were over.
    EXPECT_EQ(After(driver, 5000), "\r\n");
    EXPECT_FALSE(driver.IsItemOnline()) << "the keep-alive went unanswered";
    EXPECT_FALSE(driver.IsLinkGood());
}

TEST_F(ZandarTest, TenSecondsAfterTheLinkBecameGoodEveryWindowIsSentAgain)
{
    CmSignal* a = NewSignal("A", "CAM A");
    Zandar& driver = Make<Zandar>({{"ID-02", Id(a)}});
    // These two calls let the first tallies and then the first labels go out, so that later text
    // can only come from the repeat.
    After(driver, 1000);
    After(driver, 200);
    // The link becomes good here, which starts the ten seconds.
    Feed(driver, umd_test::B("\r"));
    for (int i = 0; i < 9; ++i)
    {
        // A line end before each second keeps the 5 s keep-alive from firing, so all nine ticks
        // must stay silent.
        Feed(driver, umd_test::B("\r"));
        EXPECT_EQ(After(driver, 1000), "") << i;
    }
    // The tenth second brings the tallies again though nothing changed. The label follows one tick
    // later, after another line end has ended the pause.
    Feed(driver, umd_test::B("\r"));
    EXPECT_EQ(After(driver, 1000), "TALLY_SET 3 1 0;TALLY_SET 3 2 0;TALLY_SET 3 3 0\r\n");
    Feed(driver, umd_test::B("\r"));
    EXPECT_EQ(After(driver, 1), "UMD_SET 3 1 'CAM A'\r\n");
}

TEST_F(ZandarTest, ClientsSeeBothControlsAndTheirWritesGoOutAtOnce)
{
    Zandar& driver = Make<Zandar>();
    driver.LoadSettings();
    EXPECT_EQ(driver.GetReflectPath(), "Zandar UMD");
    const std::string directory = reflect_test::Answer(driver, {reflect_test::Directory()});
    EXPECT_EQ(directory, "P1{A2='Load Preset',A4=1,A5=99,A6=true}P2{A2='Full Screen',A4=0,A5=99,A6=true}");
    // The capture has to exist before the values are written, since the refusal of 120 is traced
    // during that call.
    test_support::TraceCapture trace;
    // No tick runs between these writes and the check, which proves that control commands do not
    // wait for the send pause. 12 and 0 are in range and are sent, while 120 is above 99 and only
    // leaves a trace.
    reflect_test::Answer(driver, {reflect_test::Value(Zandar::kLoadPreset, 12), reflect_test::Value(Zandar::kFullScreen, 0), reflect_test::Value(Zandar::kFullScreen, 120)});
    EXPECT_EQ(Writes(), (std::vector<std::string>{"Z_ShowFile 12\r\n", "FULLSCREEN_RET\r\n"}));
    EXPECT_NE(trace.Text().find("UMD > Zandar: value 120 of \"Full Screen\" is outside its range; not sent"),
              std::string::npos);
}

}  // namespace zandar_test
