/*
 * Checks the line format, the sending of changes, both kinds of pacing and the identification
 * display, by ticking a driver by hand and reading what it wrote. Writes() hands over the captured
 * lines and empties the capture, so a bare call discards what came before the part under test. The
 * tick lengths are chosen around the refresh countdown, which starts at one second and then runs
 * for 60 seconds.
 */
#include "drivers/displays/tango_umd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/displays/umd_test_support.h"

namespace tango_umd_test {

class TangoUmdTest : public umd_test::CDisplayFixture
{
protected:
    CSerial_UMD_Tango& Make(const umd_test::Settings& settings = {})
    {
        return CDisplayFixture::Make<CSerial_UMD_Tango>(settings);
    }
};

TEST_F(TangoUmdTest, LinesOfAnOutput)
{
    // Slot 5 is unit 2, output 2. The text is cut to its first eight characters, and tally 0x2 has
    // bit 0 clear and bit 1 set, hence LTS 0 and RTS 1.
    EXPECT_EQ(CSerial_UMD_Tango::BuildLines(5, "Camera 12 wide", 0x2),
              (std::array<std::string, 3>{"$02:02:PUT:Camera 1\r\n", "$02:02:LTS:0\r\n", "$02:02:RTS:1\r\n"}));
    EXPECT_EQ(CSerial_UMD_Tango::BuildLines(127, "a\nb", 0x1)[0], "$32:04:PUT:a b\r\n")
        << "a control character cannot end the line";
}

TEST_F(TangoUmdTest, StartingClearsEveryOutputThenBoundOnesShowTheirSource)
{
    CmSignal* source = NewSignal("Camera", "CAM 7");
    CmSignal* target = NewSignal("Monitor");
    Switch(target, source);
    SetTally(target, 0x1);
    CSerial_UMD_Tango& driver = Make({{"ID-05", Id(target)}});
    driver.OnTick(2);
    const std::vector<std::string> lines = Writes();
    ASSERT_EQ(lines.size(), 384u) << "128 outputs, three lines each";
    EXPECT_EQ(lines[0], "$01:01:PUT:\r\n");
    // Three lines per slot put slot 5 at index 5 * 3 = 15, with its LTS line next at 16.
    EXPECT_EQ(lines[15], "$02:02:PUT:CAM 7\r\n");
    EXPECT_EQ(lines[16], "$02:02:LTS:1\r\n");
    driver.OnTick(2);
    EXPECT_TRUE(Writes().empty());
    // The label is the same text as before, so a comparison of labels alone would send nothing
    // here.
    CmSignal* other = NewSignal("Other", "CAM 7");
    Switch(target, other);
    driver.OnTick(2);
    EXPECT_EQ(Writes().size(), 3u) << "another source object sends the output again";
}

TEST_F(TangoUmdTest, SlowHoldsAUnitAndMessageDelaySpacesEveryLine)
{
    CmSignal* a = NewSignal("A", "a");
    CmSignal* b = NewSignal("B", "b");
    // Slots 4 and 5 share unit 2 and its pause, while slot 8 belongs to unit 3 and has its own.
    CSerial_UMD_Tango& slow = Make({{"Slow", "true"}, {"ID-04", Id(a)}, {"ID-05", Id(b)}, {"ID-08", Id(a)}});
    slow.OnTick(2);  // the start clears every output, unit by unit
    // Two seconds also let the held outputs of the start and of that refresh drain, and the next
    // refresh lies far beyond the 300 ms measured below.
    for (int i = 0; i < 20; ++i)  // the first refresh comes a second after the start
        slow.OnTick(100);
    Writes();
    SetLabel(a, 1, "A2");
    SetLabel(b, 1, "B2");
    std::vector<std::pair<uint32_t, std::string>> puts;
    for (uint32_t t = 0; t <= 300; t += 10)
    {
        slow.OnTick(10);
        for (const std::string& line : Writes())
            if (line.find("PUT") != std::string::npos)
                puts.emplace_back(t, line);
    }
    // Slot 4 goes out at t = 0 and sets unit 2's pause to 100; ten ticks of 10 ms bring it to zero
    // at t = 100, when slot 5 follows.
    const std::vector<std::pair<uint32_t, std::string>> expected = {
        {0, "$02:01:PUT:A2\r\n"}, {0, "$03:01:PUT:A2\r\n"}, {100, "$02:02:PUT:B2\r\n"}};
    EXPECT_EQ(puts, expected) << "outputs of unit 2 100 ms apart; unit 3 not held back";

    CSerial_UMD_Tango& gapped = Make({{"Message Delay", "#50"}, {"ID-00", Id(a)}});
    std::vector<uint32_t> times;
    // The 60000 limit ends the loop if fewer than six lines ever appear.
    for (uint32_t t = 0; t < 60000 && times.size() < 6; t += 10)
    {
        gapped.OnTick(10);
        for (size_t n = Writes().size(); n > 0; --n)
            times.push_back(t);
    }
    ASSERT_EQ(times.size(), 6u);
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_EQ(times[i] - times[i - 1], 50u) << "line " << i << " waited in the transmit queue";
}

TEST_F(TangoUmdTest, NotRunningBoundOutputsShowTheirIdentificationEveryMinute)
{
    CmSignal* named = NewSignal("VTR 1");
    CSerial_UMD_Tango& driver = Make({{"ID-00", Id(named)}, {"ID-01", "fedcba9876543210"}});
    driver.OnTick(2);
    driver.OnTick(1000);  // past the first refresh: the next one comes 60 s later
    Writes();
    CSerial_Admin::OnConfigurationClosed(&Document());
    driver.OnTick(2);
    EXPECT_EQ(Writes(), (std::vector<std::string>{"$01:01:PUT:(VTR 1)\r\n", "$01:01:LTS:0\r\n", "$01:01:RTS:0\r\n",
                                                  "$01:02:PUT:ID-02\r\n", "$01:02:LTS:0\r\n", "$01:02:RTS:0\r\n"}))
        << "slot 1 has an identifier but no signal: its number; unbound slots stay as they are";
    // The tick of 2 ms left 59998 ms of the refresh; 59000 more leave 998, which the following
    // tick of 1000 uses up.
    driver.OnTick(59000);
    EXPECT_TRUE(Writes().empty());
    driver.OnTick(1000);
    EXPECT_EQ(Writes().size(), 6u) << "again after 60 s";
}

}  // namespace tango_umd_test
