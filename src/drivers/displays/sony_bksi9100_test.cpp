/*
 * Tests the splitter driver through the bytes it writes. Run ticks it in 10 ms steps, stamps each
 * write with the time and can answer at once like a unit; Feed and Answer play single replies. The
 * tests cover frame bytes, the order of blocks after a unit comes online, the 300 ms wait and lost
 * link without answers, rejected frames, and the display while not running. Times go on across
 * several Run calls in one test through m_Elapsed.
 */
#include "drivers/displays/sony_bksi9100.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/displays/umd_test_support.h"

namespace sony_bksi9100_test {

using umd_test::B;
using umd_test::Bytes;
using umd_test::Cat;
using Bksi = CSerial_Sony_BKSI9100;

// Uses the driver's own BuildFrame, so the checksum is proved separately by the literal bytes in
// the first test.
Bytes Frame(const Bytes& data) { return Bksi::BuildFrame(data.data(), data.size()); }
Bytes Request(int address, int command) { return Frame(B({0x80, address, 0x01, command})); }
/// A unit's answer: its address as the second data byte.
Bytes Answer(int address) { return Frame(B({0x80, address, 0x01, 0x00})); }

class SonyBksi9100Test : public umd_test::CDisplayFixture
{
protected:
    /// (time, frame) of every write over `ms` milliseconds of 10 ms ticks; `answer` answers
    /// every frame at once, as a unit would.
    std::vector<std::pair<uint32_t, Bytes>> Run(Bksi& driver, uint32_t ms, bool answer = false)
    {
        std::vector<std::pair<uint32_t, Bytes>> sent;
        for (uint32_t t = 10; t <= ms; t += 10)
        {
            driver.OnTick(10);
            for (const Bytes& write : Transport().Take())
            {
                sent.emplace_back(m_Elapsed + t, write);
                // Byte 3 of a frame is the address, behind 02, the length and 80. The answer
                // arrives before the next tick, so the 300 ms wait does not show.
                if (answer && write.size() > 3)
                    Feed(driver, Answer(write[3]));
            }
        }
        m_Elapsed += ms;
        return sent;
    }
    // Byte 5 is the command, the last of the four header bytes; each frame must have at least six
    // bytes.
    static std::vector<uint8_t> Commands(const std::vector<std::pair<uint32_t, Bytes>>& sent)
    {
        std::vector<uint8_t> commands;
        for (const auto& [time, frame] : sent)
            commands.push_back(frame[5]);
        return commands;
    }
    /// Text field j of a text block frame.
    static std::string TextField(const Bytes& frame, size_t j)
    {
        // Skips the 02 and the length, then the block header, then j fields of 17 bytes.
        const auto* field = frame.data() + 2 + 4 + j * Bksi::SUnit::kTextField;
        return std::string(field, field + Bksi::SUnit::kTextField);
    }
    uint32_t m_Elapsed = 0;
};

TEST_F(SonyBksi9100Test, FramesAndBlockBytes)
{
    // Spelled out in full, so a wrong checksum rule cannot hide behind the Frame helper.
    EXPECT_EQ(Request(3, 0x36), B({0x02, 0x04, 0x80, 0x03, 0x01, 0x36, 0x42}));
    struct OutputCase
    {
        int32_t primary, secondary;
        uint8_t output;
    };
    // Secondary 17 is too high and becomes primary 1, giving 22; 16 is still allowed and wraps to
    // 1, giving 41.
    for (const OutputCase& c : std::vector<OutputCase>{{0, 1, 0x12}, {2, 2, 0x33}, {1, 17, 0x22}, {3, 16, 0x41}})
        EXPECT_EQ(Bksi::OutputByte(c.primary, c.secondary), c.output) << c.primary << "," << c.secondary;
    struct BorderCase
    {
        uint32_t tally;
        uint8_t border;
    };
    // Both tallies show red, and a bit above the lowest two gives no border.
    for (const BorderCase& c : std::vector<BorderCase>{{0b011, 2}, {0b001, 2}, {0b010, 1}, {0b100, 0}, {0, 0}})
        EXPECT_EQ(Bksi::BorderByte(c.tally), c.border) << c.tally;

    Bksi::SUnit unit(4);
    unit.SetText(0, "12345678901234567890");
    unit.SetText(2, "- 3 -");
    EXPECT_EQ(std::string(unit.text.begin() + 4, unit.text.begin() + 21), "12345678901234567") << "no terminating zero";
    // Field 2 begins at 4 + 2 * 17 = 38; five characters leave twelve zeros.
    EXPECT_EQ(std::string(unit.text.begin() + 38, unit.text.begin() + 55), std::string("- 3 -") + std::string(12, '\0'));
}

TEST_F(SonyBksi9100Test, AUnitIsPolledUntilItAnswersThenGetsItsBlocksOneAtATime)
{
    CmSignal* cam = NewSignal("CAM", "Camera 1");
    CmSignal* mon = NewSignal("MON");
    // The monitor signal takes the camera as its source, so window 0 should show "Camera 1" and
    // not the monitor's own name.
    Switch(mon, cam);
    SetTally(mon, 0b001);
    Bksi& driver = Make<Bksi>({{"Unit 3/Identifer", "1"},
                               {"Unit 3/Primary", "#0"},
                               {"Unit 3/Secondary", "#1"},
                               {"Unit 3/Swap Outputs", "True"},
                               {"Unit 3/Same Picture", "True"},
                               {"Unit 3/PiP-00", Id(mon)},
                               {"Unit 3/PiP-01 Text", "Fixed"},
                               {"Unit 3/PiP-02 Input", "#7"}});
    auto sent = Run(driver, 3000);
    ASSERT_FALSE(sent.empty());
    // The first tick, at 10 ms, builds the unit; its 1000 ms then run from the next tick and end
    // at 1010.
    EXPECT_EQ(sent[0], (std::pair<uint32_t, Bytes>{1010, Request(3, 0x36)}))
        << "the first poll a second after the units were built";
    for (const auto& [time, frame] : sent)
        EXPECT_EQ(frame, Request(3, 0x36)) << "nothing but polls before an answer, at " << time;
    EXPECT_EQ(sent.size(), 1u) << "a poll sent starts the unit's 10 s again";
    EXPECT_TRUE(driver.HasCommProblem());
    ASSERT_EQ(driver.GetUnitCount(), 1u);

    Feed(driver, Answer(3));
    EXPECT_TRUE(driver.GetUnit(0).online);
    sent = Run(driver, 3000, true);
    ASSERT_GE(sent.size(), 7u);
    // Texts and borders were already pending from the rebuild and go out first; only then does the
    // changed flag, set by the answer, fill and queue them a second time. No status request
    // follows borders.
    EXPECT_EQ(Commands(sent), (std::vector<uint8_t>{0x31, 0x35, 0x32, 0x35, 0x33, 0x35, 0x3C, 0x33, 0x35, 0x3C}))
        << "layout, inputs, texts, borders, each after an answer; the unit's coming online marks texts and "
           "borders again";
    // Outputs 0 and 1 give 12; borders, text, swap and same picture give 01 + 02 + 08 + 10 = 1B.
    EXPECT_EQ(sent[0].second, Frame(B({0x80, 3, 0x01, 0x31, 0x12, 0x1B})));
    EXPECT_GE(sent[2].first - sent[1].first, 1000u) << "a second after the layout";
    // Windows without a setting send their own number from 1; window 2 has input 7 and sends 8.
    EXPECT_EQ(sent[2].second, Frame(B({0x80, 3, 0x01, 0x32, 1, 2, 8, 4, 5, 6, 7, 8, 9})));
    EXPECT_EQ(TextField(sent[4].second, 0), "Camera 1" + std::string(9, '\0')) << "the current source's label";
    EXPECT_EQ(TextField(sent[4].second, 1), "Fixed" + std::string(12, '\0'));
    EXPECT_EQ(TextField(sent[4].second, 8), "- 9 -" + std::string(12, '\0'));
    EXPECT_EQ(sent[6].second, Frame(B({0x80, 3, 0x01, 0x3C, 2, 0, 0, 0, 0, 0, 0, 0, 0})));
    EXPECT_TRUE(driver.IsItemOnline());

    SetTally(mon, 0b010);
    CmSignal* cam2 = NewSignal("CAM2", "Camera 2");
    Switch(mon, cam2);
    sent = Run(driver, 200, true);
    ASSERT_EQ(Commands(sent), (std::vector<uint8_t>{0x33, 0x35, 0x3C}));
    EXPECT_EQ(TextField(sent[0].second, 0), "Camera 2" + std::string(9, '\0'));
    // Byte 6 is the border of window 0, behind two frame bytes and four header bytes.
    EXPECT_EQ(sent[2].second[6], 1) << "green";
}

TEST_F(SonyBksi9100Test, WithoutAnswersOneFrameThenThreeHundredMillisecondsAndTheLinkIsLost)
{
    Bksi& driver = Make<Bksi>({{"Unit 1/Identifer", "0"}, {"Unit 2/Identifer", "0"}});
    Run(driver, 10);  // the units are built
    // Both units may now receive blocks, so what follows is held up only by the missing answers.
    Feed(driver, Answer(1));
    Feed(driver, Answer(2));
    auto sent = Run(driver, 300);
    ASSERT_EQ(sent.size(), 1u) << "one outstanding frame: the layout of unit 1, then silence";
    EXPECT_EQ(sent[0].second[5], 0x31);
    sent = Run(driver, 400);
    ASSERT_EQ(sent.size(), 1u) << "300 ms later unit 2's layout";
    EXPECT_EQ(sent[0].second[3], 2);
    // The first layout goes out at 20 ms, and 300 ms of waiting follow.
    EXPECT_GE(sent[0].first, 320u);

    // Neither answers from now on: the poll period ends and the link is lost.
    sent = Run(driver, 12000);
    // The 12 s outlast the 10 s that each unit's layout started, so a poll must be among the
    // frames.
    bool polled = false;
    for (const auto& [time, frame] : sent)
        polled = polled || frame == Request(1, 0x36);
    EXPECT_TRUE(polled);
    EXPECT_TRUE(driver.HasCommProblem());
    EXPECT_FALSE(driver.GetUnit(0).online);
}

TEST_F(SonyBksi9100Test, BadChecksumsAndStrangeAddressesChangeNoUnit)
{
    Bksi& driver = Make<Bksi>({{"Unit 5/Identifer", "0"}});
    Run(driver, 10);
    Bytes bad = Answer(5);
    // One flipped bit spoils the checksum; the two stray bytes fed before the frame must be
    // skipped.
    bad.back() ^= 1;
    Feed(driver, Cat(B({0x11, 0x22}), bad));
    EXPECT_FALSE(driver.GetUnit(0).replied);
    EXPECT_FALSE(driver.IsItemOnline()) << "a bad frame is dropped silently";
    // The checksum is right but no unit has address 9: the link counts as up while unit 5 stays
    // unanswered.
    Feed(driver, Answer(9));
    EXPECT_TRUE(driver.IsItemOnline()) << "an answer of no configured unit still reports the link";
    EXPECT_FALSE(driver.GetUnit(0).replied);
    const Bytes answer = Answer(5);
    for (const uint8_t byte : answer)
        driver.ReceiveByte(byte);
    EXPECT_TRUE(driver.GetUnit(0).online) << "byte by byte";
}

TEST_F(SonyBksi9100Test, NotRunningWindowsShowTheirNumberAndIdentification)
{
    CmSignal* cam = NewSignal("CAM", "Camera 1");
    Bksi& driver = Make<Bksi>({{"Unit 0/Identifer", "0"}, {"Unit 0/PiP-04", Id(cam)}});
    Run(driver, 10);
    // Ends the running state, so the next tick rebuilds the unit and fills the identification
    // texts.
    CSerial_Admin::OnConfigurationClosed(&Document());
    Run(driver, 10);  // rebuilt, not running
    Feed(driver, Answer(0));
    const auto sent = Run(driver, 3000, true);
    // The same doubled texts and borders as when running: once from the rebuild, once from coming
    // online.
    ASSERT_EQ(Commands(sent), (std::vector<uint8_t>{0x31, 0x35, 0x32, 0x35, 0x33, 0x35, 0x3C, 0x33, 0x35, 0x3C}));
    EXPECT_EQ(TextField(sent[4].second, 0), "- 1 -" + std::string(12, '\0'));
    EXPECT_EQ(sent[6].second, Frame(B({0x80, 0, 0x01, 0x3C, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
}

}  // namespace sony_bksi9100_test
