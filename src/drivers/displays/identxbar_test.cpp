/*
 * Checks the message layout directly through BuildMessage, and the timing, order and content of
 * the writes by ticking a driver against the fixture's transport. Signals are bound to entries
 * through "ID-nn" settings, and Run then records what is written and when.
 */
#include "drivers/displays/identxbar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/displays/umd_test_support.h"

namespace identxbar_test {

using umd_test::B;
using umd_test::Bytes;

class IdentXBarTest : public umd_test::CDisplayFixture
{
protected:
    /// (time, message) of every write over `ms` milliseconds of 10 ms ticks.
    std::vector<std::pair<uint32_t, Bytes>> Run(CSerial_UMD_IdentXBar& driver, uint32_t ms)
    {
        std::vector<std::pair<uint32_t, Bytes>> sent;
        for (uint32_t t = 10; t <= ms; t += 10)
        {
            driver.OnTick(10);
            // Taking the writes after each tick gives every message the time of the tick that
            // caused it.
            for (const Bytes& write : Transport().Take())
                sent.emplace_back(m_Elapsed + t, write);
        }
        // Carried over between runs, so the times of a later Run continue those of the earlier
        // ones.
        m_Elapsed += ms;
        return sent;
    }
    uint32_t m_Elapsed = 0;
};

TEST_F(IdentXBarTest, MnemonicsAreFourCharacters)
{
    const auto message = [](int32_t entry, const std::string& text) {
        const auto bytes = CSerial_UMD_IdentXBar::BuildMessage(entry, text);
        return Bytes(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(message(9, "AB"), B({0x95, 9, 'A', 'B', ' ', ' '}));
    EXPECT_EQ(message(127, "Camera One"), B({0x95, 127, 'C', 'a', 'm', 'e'}));
}

TEST_F(IdentXBarTest, EntriesGoOnePerTwoHundredMillisecondsAfterTheFirstSecond)
{
    CmSignal* a = NewSignal("A", "one");
    CmSignal* b = NewSignal("B", "two");
    SetLabel(b, 3, "TRE");
    // Entry 4 is given before entry 0, so the order seen below comes from the entry numbers and
    // not from the settings.
    CSerial_UMD_IdentXBar& driver = Make<CSerial_UMD_IdentXBar>({{"ID-04", Id(a)}, {"ID-00", Id(b)}});
    const auto sent = Run(driver, 1500);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (std::pair<uint32_t, Bytes>{1000, B({0x95, 0, 'T', 'R', 'E', ' '})}))
        << "the lowest entry first, label 3 wins, not before a second";
    EXPECT_EQ(sent[1], (std::pair<uint32_t, Bytes>{1200, B({0x95, 4, 'o', 'n', 'e', ' '})})) << "label 3 empty: label 1";

    // Both entries have gone out and are unchanged, so a full second stays silent.
    EXPECT_TRUE(Run(driver, 1000).empty());
    driver.ReceiveByte(0x42);
    EXPECT_TRUE(Run(driver, 500).empty()) << "other bytes are ignored";
    driver.ReceiveByte(CSerial_UMD_IdentXBar::kRefreshRequest);
    const auto again = Run(driver, 1000);
    ASSERT_EQ(again.size(), 2u) << "0xBE: every entry with a signal";
    // Only the distance is compared, since it must hold whenever the refresh arrives.
    EXPECT_EQ(again[1].first - again[0].first, 200u);
}

TEST_F(IdentXBarTest, NotRunningEntriesThatShowedASignalShowPlaceholders)
{
    CmSignal* a = NewSignal("A", "one");
    CSerial_UMD_IdentXBar& driver = Make<CSerial_UMD_IdentXBar>({{"ID-01", Id(a)}});
    // The signal has to be shown first, and this run also uses up the start delay and the gap
    // after the write.
    Run(driver, 1500);
    CSerial_Admin::OnConfigurationClosed(&Document());
    const auto sent = Run(driver, 500);
    ASSERT_EQ(sent.size(), 1u);
    // The placeholder text starts with a bracket, which takes one of the four characters and
    // leaves three for the label.
    EXPECT_EQ(sent[0].second, B({0x95, 1, '(', 'o', 'n', 'e'}));
}

}  // namespace identxbar_test
