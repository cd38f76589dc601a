/*
 * Runs both Z-protocol drivers against a simulated clock and compares the lines they write. The
 * tests of the plain driver bind signals to slots, let Drain take the first full sending, and then
 * change one thing at a time to see which lines follow. The Netia tests feed text lines and look
 * at the replies, the link state and the labels that reach the inbound signals. Writes are
 * consumed when read, so a test must collect or discard earlier lines before it compares new ones.
 */
#include "drivers/displays/zprotocol_umd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/displays/umd_test_support.h"

namespace zprotocol_umd_test {

using umd_test::Settings;

class ZProtocolTest : public umd_test::CDisplayFixture
{
protected:
    std::vector<std::string> Lines() { return Writes(); }
    /// Ticks of 2 ms until a tick writes nothing; the lines written.
    template <class Driver>
    std::vector<std::string> Drain(Driver& driver)
    {
        std::vector<std::string> all;
        // The bound keeps a driver that never falls silent from hanging the test. The first tick
        // without a line ends the loop, so this helper does not suit a driver with "Slow" on,
        // whose pauses look like the end.
        for (int i = 0; i < 2000; ++i)
        {
            driver.OnTick(2);
            const std::vector<std::string> lines = Lines();
            if (lines.empty())
                break;
            all.insert(all.end(), lines.begin(), lines.end());
        }
        return all;
    }
    void FeedLine(CSerial_UMD_ZProtocol_Netia& driver, const std::string& line)
    {
        m_Clock.Advance(1);
        Feed(driver, umd_test::B(line));
    }
};

TEST_F(ZProtocolTest, ABoundSlotIsSentWholeThenChangesOneLinePerTick)
{
    CmSignal* source = NewSignal("Camera", "CAM 1");
    CmSignal* monitor = NewSignal("Monitor");
    CmSignal* other = NewSignal("Other", "VTR");
    // The keys are decimal and the lines hexadecimal: "ID-10" appears as 0a and "ID-11" as 0b.
    CSerial_UMD_ZProtocol& driver = Make<CSerial_UMD_ZProtocol>({{"ID-10", Id(monitor)}, {"ID-11", Id(other)}});
    EXPECT_EQ(Drain(driver), (std::vector<std::string>{"ZD0a1Monitor\r\n", "ZL0a0011\r\n", "ZT0a100\r\n",
                                                       "ZD0b1VTR\r\n", "ZL0b0011\r\n", "ZT0b100\r\n"}));
    // Label and tally change before the same tick, yet they leave in two: one line per tick, with
    // the label first.
    Switch(monitor, source);
    SetTally(monitor, 0x1);
    driver.OnTick(2);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"ZD0a1CAM 1\r\n"}));
    driver.OnTick(2);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"ZL0a0021\r\n"}));
    driver.OnTick(2);
    EXPECT_TRUE(Lines().empty());
    // From 0x1 to 0x5 only bit 2 changes. Bit 0 stays lit, so no ZL line may appear.
    SetTally(monitor, 0x5);
    EXPECT_EQ(Drain(driver), (std::vector<std::string>{"ZT0a110\r\n"})) << "tally bit 2 on, bit 1 off";

    // Another source with the same label sends nothing; a control character cannot end the line.
    CmSignal* twin = NewSignal("Twin", "CAM 1");
    // The source changes but the text to show does not, and the slot compares text, not signals.
    Switch(monitor, twin);
    EXPECT_TRUE(Drain(driver).empty());
    SetLabel(twin, 1, "A\rB");
    EXPECT_EQ(Drain(driver), (std::vector<std::string>{"ZD0a1A B\r\n"}));
}

TEST_F(ZProtocolTest, ARefreshMarksOnlyTheTallyBitsThatAreOff)
{
    CmSignal* lit = NewSignal("Lit", "ON");
    CmSignal* dark = NewSignal("Dark", "OFF");
    // All three tally bits of this signal are on, so the refresh should repeat its label but none
    // of its tally lines.
    SetTally(lit, 0x7);
    CSerial_UMD_ZProtocol& driver = Make<CSerial_UMD_ZProtocol>({{"ID-00", Id(lit)}, {"ID-01", Id(dark)}});
    Drain(driver);
    // The idle refresh: 10 s without a display line.
    driver.OnTick(9000);
    // The time since the last display line is still below 10 s here, so the refresh must not have
    // fired.
    EXPECT_TRUE(Lines().empty());
    std::vector<std::string> lines;
    // One line leaves per tick, so the four lines need several ticks. The limit of ten ends the
    // loop if a line is missing, and the comparison below then fails.
    for (int i = 0; i < 10 && lines.size() < 4; ++i)
    {
        driver.OnTick(1000);
        for (const std::string& line : Lines())
            lines.push_back(line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"ZD001ON\r\n", "ZD011OFF\r\n", "ZL010011\r\n", "ZT01100\r\n"}));
}

TEST_F(ZProtocolTest, SlowSpacesLinesFiftyMillisecondsAndUnboundSlotsSendNothing)
{
    CmSignal* s = NewSignal("S", "x");
    // The identifier for slot 1 matches no signal created here, which makes that slot unbound
    // although it has a setting.
    CSerial_UMD_ZProtocol& driver =
        Make<CSerial_UMD_ZProtocol>({{"ID-00", Id(s)}, {"ID-01", "fedcba9876543210"}, {"Slow", "true"}});
    std::vector<uint32_t> times;
    for (uint32_t t = 0; t < 400; t += 2)
    {
        driver.OnTick(2);
        // The time is noted once per line, so two lines in one tick would give a distance of 0 and
        // fail the checks below.
        for (size_t n = Lines().size(); n > 0; --n)
            times.push_back(t);
    }
    // This has to be an assertion that stops the test, because the next checks index times up to
    // 2.
    ASSERT_EQ(times.size(), 3u) << "the unbound slot 1 never sends";
    EXPECT_GE(times[1] - times[0], 50u);
    EXPECT_GE(times[2] - times[1], 50u);
}

TEST_F(ZProtocolTest, ASlotKeepsItsBindingUntilTheItemReloads)
{
    CmSignal* s = NewSignal("S", "one");
    CSerial_UMD_ZProtocol& driver = Make<CSerial_UMD_ZProtocol>({{"ID-03", Id(s)}});
    Drain(driver);
    // The stored settings are emptied but not reloaded, so the slot must go on with the binding it
    // has already read.
    driver.GetSettings().RemoveAll();
    SetLabel(s, 1, "two");
    EXPECT_EQ(Drain(driver), (std::vector<std::string>{"ZD031two\r\n"}));
    // A reload marks the bound slot as a whole, so "two" is sent again although the label has not
    // changed since the last line.
    EXPECT_TRUE(driver.ReloadSettings());
    EXPECT_EQ(Drain(driver).front(), "ZD031two\r\n") << "a missing setting keeps the identifier";
}

// ---- Netia ------------------------------------------------------------------------------------

TEST_F(ZProtocolTest, NetiaKeepsTheLinkAliveAndAsksForInboundLabelsOnce)
{
    CmSignal* in3 = NewSignal("In 3");
    CmSignal* in12 = NewSignal("In 12");
    // The four digits of the key are the decimal slot, the same number that "ZR003" and "ZD003"
    // carry with three digits.
    auto& driver = Make<CSerial_UMD_ZProtocol_Netia>({{"Inbound-ID-0003", Id(in3)}, {"Inbound-ID-0012", Id(in12)}});
    driver.Initialize();
    EXPECT_FALSE(driver.IsItemOnline()) << "good only on the first ZA";
    // One "ZA" does three things: it makes the link good, is answered with "ZA" and triggers one
    // request per bound inbound slot. This line ends in CR and the next in LF, so both line ends
    // are covered.
    FeedLine(driver, "ZA\r");
    EXPECT_TRUE(driver.IsItemOnline());
    EXPECT_EQ(Lines(), (std::vector<std::string>{"ZA\r\n", "ZR003\r\n", "ZR012\r\n"}));
    FeedLine(driver, "ZA\n");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"ZA\r\n"})) << "labels are asked for once";

    FeedLine(driver, "ZD012 Studio Cam\r");
    EXPECT_EQ(LabelAfterQueues(in12, 8), "Studio Cam");
    FeedLine(driver, "ZD003xVTR\n");
    EXPECT_EQ(LabelAfterQueues(in3, 8), "VTR");
    // Each line fails for its own reason: slot 999 is out of range, "a12" is not a number, "ZD05"
    // is too short, "QD" is no known code, and slot 4 has no signal.
    for (const char* ignored : {"ZD999 x\r", "ZDa12 x\r", "ZD05\r", "QD012 x\r", "ZD004 nobody\r"})
        FeedLine(driver, ignored);
    EXPECT_EQ(LabelAfterQueues(in12, 8), "Studio Cam");

    // Attaching resets the memory of the label requests, so the next "ZA" is treated like the
    // first.
    driver.OnDocumentAttached();
    FeedLine(driver, "ZA\r");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"ZA\r\n", "ZR003\r\n", "ZR012\r\n"})) << "asked again after an attach";
}

TEST_F(ZProtocolTest, NetiaWritesTheLabelNumberAndReportsTheLinkLostAfterTenQuietSeconds)
{
    CmSignal* in = NewSignal("In");
    auto& driver = Make<CSerial_UMD_ZProtocol_Netia>({{"Inbound-ID-0001", Id(in)}, {"Label", "#5"}});
    driver.Initialize();
    FeedLine(driver, "ZA\r");
    FeedLine(driver, "ZD001 five\r");
    EXPECT_EQ(LabelAfterQueues(in, 5), "five");
    // Throws away the "ZA" answer and the label request, which would otherwise show up as events
    // of the first step.
    Lines();
    // Timeline: keep-alive every 3 s; the idle refresh 1 s after creation and then every 10 s
    // without a display line reports the link lost; the next ZA reports it good.
    std::vector<std::pair<uint32_t, std::string>> events;
    // The link is good at this point, so the first change recorded can only be its loss.
    bool online = driver.IsItemOnline();
    for (uint32_t t = 100; t <= 12000; t += 100)
    {
        driver.OnTick(100);
        for (const std::string& line : Lines())
            events.emplace_back(t, line);
        if (driver.IsItemOnline() != online)
        {
            online = driver.IsItemOnline();
            events.emplace_back(t, online ? "good" : "lost");
        }
    }
    // The loss comes after 1 s because the first idle refresh has the short delay and this driver
    // has no display slot that would postpone it. The refresh at 11 s reports the loss again, but
    // the state does not change and no event is added. The keep-alives count from the "ZA"
    // received before the loop.
    const std::vector<std::pair<uint32_t, std::string>> expected = {
        {1000, "lost"}, {3000, "ZA\r\n"}, {6000, "ZA\r\n"}, {9000, "ZA\r\n"}, {12000, "ZA\r\n"}};
    EXPECT_EQ(events, expected);
    FeedLine(driver, "ZA\r");
    EXPECT_TRUE(driver.IsItemOnline());
}

}  // namespace zprotocol_umd_test
