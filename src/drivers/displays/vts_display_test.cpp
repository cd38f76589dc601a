/*
 * Pins down the exact text the VTS driver writes, publishes and traces. The static line builders
 * are checked without a driver, while the other tests make one through the fixture, advance it
 * with ticks or feed it bytes, and compare what comes out. Time passes only through the ticks a
 * test gives, so the sums of milliseconds matter. Writes() drains what it returns, so each
 * comparison sees just the output since the last call.
 */
#include "drivers/displays/vts_display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_support.h"
#include "drivers/displays/umd_test_support.h"
#include "ember/ember_container.h"
#include "gadgets/reflect_test_support.h"

namespace vts_display_test {

using Vts = CSerial_UMD_VTS;

class VtsTest : public umd_test::CDisplayFixture
{
protected:
    // Passes ms as one single tick, not as many small ones, then collects what was written up to
    // then.
    std::vector<std::string> After(Vts& driver, uint32_t ms)
    {
        driver.OnTick(ms);
        return Writes();
    }
};

TEST_F(VtsTest, LinesOfDisplaysPollsAndControls)
{
    struct Case
    {
        const char* name;
        std::string built;
        std::string expected;
    };
    // The mask is 2^(d-1): display 3 gives 4 and display 32 gives 2147483648, which needs an
    // unsigned 32-bit value. Tally 0x5 has bits 0 and 2 set, hence Y0=1 and Y2=1. A rejected
    // control value gives an empty string, so nothing would be sent.
    const std::vector<Case> cases = {
        {"unit 2, display 3, tally bit 1", Vts::DisplayLine(2, 3, "A", 0x2), "PN=2;IN=4;T1=\"A\";Y0=0;Y1=1;Y2=0;\r\n"},
        {"display 0 has mask 0", Vts::DisplayLine(1, 0, "B", 0x5), "PN=1;IN=0;T1=\"B\";Y0=1;Y1=0;Y2=1;\r\n"},
        {"display 32", Vts::DisplayLine(1, 32, "", 0), "PN=1;IN=2147483648;T1=\"\";Y0=0;Y1=0;Y2=0;\r\n"},
        {"quotes and separators as blanks", Vts::DisplayLine(1, 1, "a\"b;c,d\r", 0),
         "PN=1;IN=1;T1=\"a b c d \";Y0=0;Y1=0;Y2=0;\r\n"},
        {"load preset", Vts::ControlCommand(1, Vts::kLoadPreset, 5), "PN=1;RP=5;\r\n"},
        {"select input", Vts::ControlCommand(3, Vts::kSelectInput, 8), "PN=3;SI=8;\r\n"},
        {"screen saver", Vts::ControlCommand(2, Vts::kScreenSaver, 100), "PN=2;SR=100;\r\n"},
        {"preset 100 is outside 0..99", Vts::ControlCommand(1, Vts::kLoadPreset, 100), ""},
        {"input 9 is not in the list", Vts::ControlCommand(1, Vts::kSelectInput, 9), ""},
        {"a negative value", Vts::ControlCommand(1, Vts::kScreenSaver, -1), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.built, c.expected) << c.name;
}

TEST_F(VtsTest, UnitsFromBothSettingFormsAreSentPolledAndListed)
{
    CmSignal* a = NewSignal("A", "A");
    CmSignal* b = NewSignal("B", "B");
    SetTally(a, 0x2);
    // The keys mix upper and lower case on purpose. "unit-7" names no display and creates no unit,
    // and display 40 lies above the 32 bits of the mask, so units 1 and 2 remain.
    Vts& driver = Make<Vts>({{"ID-01", Id(b)}, {"UNIT-2-3", Id(a)}, {"unit-7", Id(a)}, {"unit-1-40", Id(b)}});
    test_support::TraceCapture trace;
    EXPECT_EQ(After(driver, 2), (std::vector<std::string>{"PN=1;IN=1;T1=\"B\";Y0=0;Y1=0;Y2=0;\r\n",
                                                           "PN=2;IN=4;T1=\"A\";Y0=0;Y1=1;Y2=0;\r\n"}))
        << "every display once after the start, unit by unit";
    EXPECT_FALSE(driver.IsSingleUnit());
    EXPECT_NE(trace.Text().find("display 40 of unit 1 skipped"), std::string::npos);
    EXPECT_TRUE(After(driver, 2).empty());
    SetTally(a, 0x0);
    EXPECT_EQ(After(driver, 2), (std::vector<std::string>{"PN=2;IN=4;T1=\"A\";Y0=0;Y1=0;Y2=0;\r\n"}));

    // The ticks before add up to 6 ms, so this one reaches 1002 and passes the 1000 ms of the
    // first poll.
    EXPECT_EQ(After(driver, 996).at(0), "?V;?IN;?TS;?SW;PN=1;?RP;?SR;?SI;PN=2;?RP;?SR;?SI;\r\n")
        << "the first poll a second after creation";
    // The interval counts from the tick that polled: 9999 ms stay silent and one more completes
    // the 10000.
    EXPECT_EQ(After(driver, 9999).size(), 0u);
    EXPECT_EQ(After(driver, 1).size(), 3u) << "ten seconds later the poll and every display again";

    driver.LoadSettings();
    EXPECT_EQ(reflect_test::Answer(driver, {reflect_test::Directory()}), "C1{A1='Unit 1'}C2{A1='Unit 2'}");
    // Writing a value returns no answer elements, so the effect shows in the written lines alone.
    EXPECT_EQ(reflect_test::Answer(driver, {reflect_test::Node(2, {reflect_test::Value(Vts::kLoadPreset, 5)}), reflect_test::Node(9, {reflect_test::Value(Vts::kLoadPreset, 5)})}), "");
    EXPECT_EQ(Writes(), (std::vector<std::string>{"PN=2;RP=5;\r\n"})) << "unit 9 does not exist";
}

TEST_F(VtsTest, ASingleUnitShowsItsControlsDirectly)
{
    CmSignal* a = NewSignal("A", "A");
    // "ID-00" binds display 0 of unit 1, which is enough to make that unit exist.
    Vts& driver = Make<Vts>({{"ID-00", Id(a)}});
    After(driver, 2);
    driver.LoadSettings();
    EXPECT_TRUE(driver.IsSingleUnit());
    // With one unit the controls stand at the top level, without the container per unit seen in
    // the test before. The list entries count from 0 at "~Select" to 8 at "YC", which is why input
    // 9 is refused.
    EXPECT_EQ(reflect_test::Answer(driver, {reflect_test::Directory()}),
              "P1{A2='Load Preset',A4=0,A5=99,A6=true}P3{A2='Screen Saver',A4=0,A5=100,A6=true}"
              "P2{A2='Select Input',A8='~Select\nSDI1\nSDI2\nVID1\nVID2\nRGB1\nRGB2\nDVI\nYC',A6=true}");
    Writes();
    // Both values arrive in one request; 101 exceeds the maximum of 100 and is dropped without
    // stopping the preset.
    reflect_test::Answer(driver, {reflect_test::Value(Vts::kLoadPreset, 5), reflect_test::Value(Vts::kScreenSaver, 101)});
    EXPECT_EQ(Writes(), (std::vector<std::string>{"PN=1;RP=5;\r\n"}));
}

TEST_F(VtsTest, ReceivedLinesAreTracedItemByItem)
{
    Vts& driver = Make<Vts>();
    driver.SetTrace(true);
    test_support::TraceCapture trace;
    // The leading and doubled separators make empty items, and "junk" has no "=", so it gets the
    // "--?" mark.
    Feed(driver, umd_test::B(";PN=1;;T1=\"a;b\";junk\r\n"));
    // A carriage return alone must complete a line too.
    Feed(driver, umd_test::B("V=2\r"));
    const std::string text = trace.Text();
    EXPECT_NE(text.find("<<< UMD - VTS: ;PN=1;;T1=\"a;b\";junk"), std::string::npos) << text;
    EXPECT_NE(text.find("---: PN = 1"), std::string::npos);
    EXPECT_NE(text.find("---: T1 = \"a;b\""), std::string::npos) << "a ; inside quotes stays in the item";
    EXPECT_NE(text.find("--?: junk"), std::string::npos);
    EXPECT_NE(text.find("---: V = 2"), std::string::npos) << "the receiver goes on after empty items";
}

}  // namespace vts_display_test
