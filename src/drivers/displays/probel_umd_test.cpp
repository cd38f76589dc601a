/*
 * Tests the Pro-Bel driver through the unit messages that reach its transport. BuildMessage is
 * first checked alone on hand-made slots; the other tests run a driver with OnTick and look at
 * which units were sent and what their halves show. Units() empties the transport, so a call whose
 * result is ignored discards earlier messages and the next one sees only new ones.
 */
#include "drivers/displays/probel_umd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/displays/umd_test_support.h"

namespace probel_umd_test {

using umd_test::B;
using umd_test::Bytes;
using umd_test::Cat;

class ProbelUmdTest : public umd_test::CDisplayFixture
{
protected:
    // Hides the fixture's template of the same name, which is why the call inside names its class.
    CSerial_UMD_Probel& Make(const umd_test::Settings& settings = {})
    {
        return CDisplayFixture::Make<CSerial_UMD_Probel>(settings);
    }
    /// Unit messages written since the last call, keyed by their first byte.
    std::vector<Bytes> Units() { return Transport().Take(); }
    // The left half is bytes 3 to 10 of a message, the right half bytes 11 to 18.
    static std::string Half(const Bytes& message, bool right)
    {
        return std::string(message.begin() + (right ? 11 : 3), message.begin() + (right ? 19 : 11));
    }
};

TEST_F(ProbelUmdTest, UnitMessagesByteForByte)
{
    CSerial_UMD_DisplaySlots::SSlot left;
    left.labelToSend = "ABC";
    left.tally = CSerial_UMD_Probel::kLampOn;
    CSerial_UMD_DisplaySlots::SSlot right;
    right.labelToSend = "Longer than eight";
    uint8_t message[CSerial_UMD_Probel::kMessageLength];
    // Unit 2 gives D2, and the left lamp alone gives 0F | 10 = 1F. "ABC" is padded with five
    // blanks and the longer text is cut after 8 characters.
    CSerial_UMD_Probel::BuildMessage(message, 2, left, right);
    EXPECT_EQ(Bytes(message, message + sizeof message), Cat(B({0xD2, 0x07, 0x1F}), B("ABC     Longer t")));
    right.tally = CSerial_UMD_Probel::kLampOn;
    left.tally = 0;
    CSerial_UMD_Probel::BuildMessage(message, 7, left, right);
    EXPECT_EQ(Bytes(message, message + 3), B({0xD7, 0x07, 0x2F}));
}

TEST_F(ProbelUmdTest, NotRunningTheHalvesShowTheirNumbersAfterTheFirstSilentSecond)
{
    CmSignal* nameless = NewSignal("");
    CmSignal* named = NewSignal("VTR 1");
    // ID-00-L is half 0, shown as 01. ID-03-R is half 3 + 8 = 11, shown as 12.
    CSerial_UMD_Probel& driver = Make({{"ID-00-L", Id(nameless)}, {"ID-03-R", Id(named)}});
    driver.OnTick(2);  // running: loads the halves
    Units();
    CSerial_Admin::OnConfigurationClosed(&Document());
    driver.OnTick(2);  // no longer running: the identification shows at the next silence
    Units();
    std::vector<std::pair<uint32_t, size_t>> sends;
    // 60 s without a received byte. The resends fall at about 1 s and 31 s; a third would be due
    // at about 61 s, after the loop has ended.
    for (uint32_t t = 0; t < 60000; t += 100)
    {
        driver.OnTick(100);
        if (const size_t units = Units().size())
            sends.emplace_back(t, units);
    }
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0].second, 8u) << "every unit";
    EXPECT_EQ(sends[1].first - sends[0].first, 30000u) << "a silent line gets everything every 30 s";

    // About 1 s of the 30 s countdown is left here, so this single tick is sure to end it.
    driver.OnTick(30000);
    const std::vector<Bytes> units = Units();
    ASSERT_EQ(units.size(), 8u);
    EXPECT_EQ(Half(units[0], false), "01      ") << "a name that is empty: the number alone";
    EXPECT_EQ(Half(units[3], true), "12 - VTR") << "number and name, cut to 8";
    // Half 9 is bound to nothing: its text "10 - (N/A)" loses the last two characters.
    EXPECT_EQ(Half(units[1], true), "10 - (N/") << "no identifier";
}

TEST_F(ProbelUmdTest, ALiveLineIsNeverResentAndRunningHalvesFollowTheirSources)
{
    CmSignal* source = NewSignal("Camera", "CAM 2");
    CmSignal* left = NewSignal("Monitor L");
    CmSignal* right = NewSignal("Monitor R");
    // Only the left monitor gets a source. The right one stays without, which is the case where
    // ReadSlot returns false.
    Switch(left, source);
    CSerial_UMD_Probel& driver = Make({{"ID-01-L", Id(left)}, {"ID-01-R", Id(right)}});
    driver.OnTick(2);
    std::vector<Bytes> units = Units();
    ASSERT_EQ(units.size(), 8u) << "a reload sends every unit";
    EXPECT_EQ(Half(units[1], false), "CAM 2   ");
    EXPECT_EQ(Half(units[1], true), "        ") << "no source: nothing taken";

    // 60 s in total, but each byte sets the countdown back to 1000 ms and the tick takes only 500,
    // so it does not run out.
    for (int i = 0; i < 120; ++i)
    {
        driver.ReceiveByte('>');
        driver.OnTick(500);
    }
    EXPECT_TRUE(Units().empty()) << "a byte every half second: no resend";

    // The tally belongs to the monitor's own signal, not to the camera feeding it.
    SetTally(left, 0x4);
    driver.OnTick(2);
    units = Units();
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(Bytes(units[0].begin(), units[0].begin() + 3), B({0xD1, 0x07, 0x1F})) << "tally bit 2 lights the lamp";
    SetTally(right, 0x4);
    driver.OnTick(2);
    EXPECT_TRUE(Units().empty()) << "a signal without a source: its half keeps text and lamp";
}

TEST_F(ProbelUmdTest, MoreThanEightOutstandingWritesHoldTheRestBack)
{
    CmSignal* s = NewSignal("S", "x");
    CSerial_UMD_Probel& driver = Make({{"ID-00-L", Id(s)}});
    // Nine is just above the limit of 8. The first tick marks all units, and SendChanges then
    // stops after each single write.
    CSerial_AdminAccess::PostedDeliveries(driver) = 9;
    driver.OnTick(2);
    EXPECT_EQ(Units().size(), 1u);
    driver.OnTick(2);
    EXPECT_EQ(Units().size(), 1u) << "one unit per tick while the writes are backed up";
    CSerial_AdminAccess::PostedDeliveries(driver) = 0;
    driver.OnTick(2);
    // Two units went out during the backlog, so 8 - 2 = 6 remain and leave together.
    EXPECT_EQ(Units().size(), 6u);
}

}  // namespace probel_umd_test
