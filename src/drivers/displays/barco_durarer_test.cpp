/*
 * The tests first check the static message builders byte for byte, then drive a driver made from
 * settings and compare what it writes. OnTick does the sending, and Transport().Take() returns the
 * writes made since the last call, so each step is judged by its own writes. Received frames are
 * fed in as bytes and seen through the accepted-frame counter.
 */
#include "drivers/displays/barco_durarer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/displays/umd_test_support.h"

namespace barco_durarer_test {

using umd_test::B;
using umd_test::Bytes;
using umd_test::Cat;

class BarcoDurarerTest : public umd_test::CDisplayFixture
{
protected:
    CSerial_UMD_BarcoDurarer& Make(const umd_test::Settings& settings)
    {
        return CDisplayFixture::Make<CSerial_UMD_BarcoDurarer>(settings);
    }
    static Bytes Text(const std::array<uint8_t, CSerial_UMD_BarcoDurarer::kTextLength>& message)
    {
        return Bytes(message.begin(), message.end());
    }
};

TEST_F(BarcoDurarerTest, TextAndTallyMessagesByteForByte)
{
    // Eight characters fill two groups of four, so the third group is four blanks; the address
    // 0x40 + 3 = 0x43 starts each group.
    EXPECT_EQ(Text(CSerial_UMD_BarcoDurarer::BuildText(3, "CAMERA 1")),
              B({0x43, 0x3B, 0x7C, 'C', 'A', 'M', 'E', 0x43, 0x3B, 0x7C, 'R', 'A', ' ', '1', 0x43, 0x3B, 0x7C, ' ', ' ', ' ', ' '}));
    // 0x40 + 200 is 264, or 0x108, of which the address byte keeps 0x08.
    EXPECT_EQ(Text(CSerial_UMD_BarcoDurarer::BuildText(200, "ABCDEFGHIJKLMNO")),
              B({0x08, 0x3B, 0x7C, 'A', 'B', 'C', 'D', 0x08, 0x3B, 0x7C, 'E', 'F', 'G', 'H', 0x08, 0x3B, 0x7C, 'I', 'J', 'K', 'L'}))
        << "unit 200 is address 0x08; 15 characters cut to 12";
    const auto tally = CSerial_UMD_BarcoDurarer::BuildTally(0, 2);
    EXPECT_EQ(Bytes(tally.begin(), tally.end()), B({0x40, 0x3C, 0x02, 0, 0, 0, 0, 0}));
}

TEST_F(BarcoDurarerTest, TallyValueIsBitsZeroAndOneWhenSetElseFour)
{
    CmSignal* s = NewSignal("S");
    struct Case
    {
        uint32_t bits;
        uint8_t value;
    };
    // Bit 2 and above do not count: 0x4 and 0xF0 give 4 like no tally at all, and 0x7 gives 3.
    for (const Case& c : std::vector<Case>{{0, 4}, {0x1, 1}, {0x2, 2}, {0x3, 3}, {0x4, 4}, {0x7, 3}, {0xF0, 4}})
    {
        SetTally(s, c.bits);
        EXPECT_EQ(CSerial_UMD_BarcoDurarer::TallyValue(s), c.value) << "tally bits " << c.bits;
    }
    EXPECT_EQ(CSerial_UMD_BarcoDurarer::TallyValue(nullptr), 4);
}

TEST_F(BarcoDurarerTest, UnitsShowFixedTextOrTheLabelAndQuietUnitsAreSentAgain)
{
    CmSignal* s = NewSignal("Camera", "CAM 3");
    CSerial_UMD_BarcoDurarer& driver = Make({{"Unit 0/Identifer", "#1"},
                                             {"Unit 0/PiP-00", Id(s)},
                                             {"Unit 2/Identifer", "#1"},
                                             {"Unit 2/PiP-00 Text", "FIXED"},
                                             {"Unit 5/PiP-00", Id(s)}});
    // The first tick loads the units and sends both of them, a text and a tally message each,
    // hence four writes.
    driver.OnTick(2);
    ASSERT_EQ(driver.GetUnits().size(), 2u) << "unit 5 has no Identifer: it does not exist";
    std::vector<Bytes> writes = Transport().Take();
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0], Text(CSerial_UMD_BarcoDurarer::BuildText(0, "CAM 3")));
    EXPECT_EQ(writes[1], B({0x40, 0x3C, 4, 0, 0, 0, 0, 0}));
    EXPECT_EQ(writes[2], Text(CSerial_UMD_BarcoDurarer::BuildText(2, "FIXED")));

    SetLabel(s, 1, "CAM 3 WIDE");
    driver.OnTick(2);
    writes = Transport().Take();
    ASSERT_EQ(writes.size(), 1u) << "a new label: the text again";
    EXPECT_EQ(writes[0], Text(CSerial_UMD_BarcoDurarer::BuildText(0, "CAM 3 WIDE")));
    SetTally(s, 0x1);
    driver.OnTick(2);
    EXPECT_EQ(Transport().Take(), std::vector<Bytes>{B({0x40, 0x3C, 1, 0, 0, 0, 0, 0})});

    // Quiet units: after 2 s without a send each is sent again, one unit per 500 ms.
    std::vector<std::pair<uint32_t, size_t>> sends;
    // Steps of 100 ms make the gap between two units measurable; the text and tally of one unit
    // fall into the same step.
    for (uint32_t t = 100; t <= 4000; t += 100)
    {
        driver.OnTick(100);
        if (const size_t n = Transport().Take().size())
            sends.emplace_back(t, n);
    }
    ASSERT_GE(sends.size(), 2u);
    EXPECT_EQ(sends[0].second, 2u) << "text and tally of one unit";
    EXPECT_GE(sends[1].first - sends[0].first, 500u);
}

TEST_F(BarcoDurarerTest, ReceivedFramesAreCheckedByTheirSum)
{
    CSerial_UMD_BarcoDurarer& driver = Make({});
    // 0x01 + 0x41 + 0xBE = 0x100, whose low byte is 0, so the frame is accepted; the 0x55 before
    // the STX is skipped.
    Feed(driver, B({0x55, 0x02, 0x01, 0x41, 0xBE}));
    EXPECT_EQ(driver.GetAcceptedFrames(), 1u);
    // With 0xBF the sum ends in 1. The second frame has n = 0 and a sum of 0, so three bytes are
    // enough.
    Feed(driver, B({0x02, 0x01, 0x41, 0xBF, 0x02, 0x00, 0x00}));
    EXPECT_EQ(driver.GetAcceptedFrames(), 2u) << "the bad one dropped, the empty one taken";
}

}  // namespace barco_durarer_test
