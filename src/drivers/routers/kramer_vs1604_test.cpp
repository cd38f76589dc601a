// Kramer VS1604: discovery and the full poll against a scripted switcher, frames, switches and
// the lost device, on elapsed-time ticks.
#include "drivers/routers/kramer_vs1604.h"

#include <gtest/gtest.h>

#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"

namespace kramer_vs1604_test {

using Kramer = router_driver_test::Recording<CSerial_XSwitch_Kramer_VS1604>;
using router_driver_test::Bytes;
using router_driver_test::SReport;
using Reports = std::vector<SReport>;

/// A switcher with 4 outputs on layer 0 and 2 on layer 1: output n shows source n + 2 on layer 0
/// and n on layer 1; a switch is answered with its report, the mode message acknowledged.
Bytes Answer(const Bytes& message)
{
    if (message.size() != 4)
        return {};
    const uint8_t output = message[2] & 0x7F;
    switch (message[0])
    {
    case 0x3E: return {0x7E, 0x82, static_cast<uint8_t>(message[2] == 0x82 ? 0x84 : 0x82), 0x81};
    case 0x08: return {0x48, 0x80, 0x81, 0x81};
    case 0x01: return {0x41, message[1], message[2], 0x81};
    case 0x02: return {0x42, message[1], message[2], 0x81};
    case 0x05: return {0x45, 0x80, static_cast<uint8_t>(0x80 | (output + 2)), 0x81};
    case 0x06: return {0x46, 0x80, static_cast<uint8_t>(0x80 | output), 0x81};
    default: return {};
    }
}

class KramerTest : public router_driver_test::DriverFixture<Kramer>
{
protected:
    Kramer& Make()
    {
        video = MakeLayer("V", 8);
        audio = MakeLayer("A", 8);
        for (int i = 0; i < 8; ++i)
        {
            MakeTarget("VT" + std::to_string(i), video);
            MakeSource("VS" + std::to_string(i), video);
            MakeTarget("AT" + std::to_string(i), audio);
            MakeSource("AS" + std::to_string(i), audio);
        }
        AttachDriver("Kramer", {video, audio}, {}).LoadSettings();
        return *driver;
    }
    /// Ticks of `stepMs` for `totalMs`; the switcher answers every write when `answering`.
    std::vector<Bytes> Run(uint32_t totalMs, uint32_t stepMs = 10, bool answering = true)
    {
        std::vector<Bytes> heard;
        for (uint32_t t = 0; t < totalMs; t += stepMs)
        {
            driver->OnTick(stepMs);
            for (const Bytes& write : transport->Take())
            {
                heard.push_back(write);
                if (answering)
                    driver->Feed(Answer(write));
            }
        }
        return heard;
    }

    CmLayer* video = nullptr;
    CmLayer* audio = nullptr;
};

TEST_F(KramerTest, DiscoversBothCountsThenPollsEveryOutputOnce)
{
    Make();
    const std::vector<Bytes> heard = Run(8000);
    EXPECT_EQ(driver->GetCount(0), 4);
    EXPECT_EQ(driver->GetCount(1), 2);
    ASSERT_GE(heard.size(), 8u);
    EXPECT_EQ(heard[0], (Bytes{0x3E, 0x82, 0x82, 0x81}));
    EXPECT_EQ(heard[1], (Bytes{0x3E, 0x82, 0x81, 0x81}));
    const std::vector<Bytes> poll(heard.begin() + 2, heard.begin() + 8);
    EXPECT_EQ(poll, (std::vector<Bytes>{{0x05, 0x80, 0x81, 0x81}, {0x06, 0x80, 0x81, 0x81},
                                        {0x05, 0x80, 0x82, 0x81}, {0x06, 0x80, 0x82, 0x81},
                                        {0x05, 0x80, 0x83, 0x81}, {0x05, 0x80, 0x84, 0x81}}));
    EXPECT_EQ(driver->TakeReports(), (Reports{{1, 3, 0}, {1, 1, 1}, {2, 4, 0}, {2, 2, 1}, {3, 5, 0}, {4, 6, 0}}));
    EXPECT_TRUE(driver->IsItemOnline());
}

// Frames as the switcher sends them unasked: a report once per change, reported again after the
// item restarts running; malformed bytes and other instructions change nothing.
TEST_F(KramerTest, SwitchReportsOnceUntilRunningRestarts)
{
    Make();
    struct Case
    {
        Bytes bytes;
        Reports reports;
    };
    const std::vector<Case> cases = {
        {{0x41, 0x83, 0x82, 0x81}, {{2, 3, 0}}},
        {{0x41, 0x83, 0x82, 0x81}, {}},
        {{0x42, 0x85, 0x81, 0x81}, {{1, 5, 1}}},
        {{0x83, 0x82, 0x81, 0x81}, {}},          // bit 7 set outside a frame
        {{0x43, 0x83, 0x82, 0x81}, {}},          // another instruction
        {{0x41, 0x83, 0x41, 0x84, 0x82, 0x81}, {{2, 4, 0}}},  // a new frame restarts reception
    };
    for (const Case& c : cases)
    {
        driver->Feed(c.bytes);
        EXPECT_EQ(driver->TakeReports(), c.reports);
    }
    // The item stops and runs again: every output is reported again.
    CSerial_AdminAccess::Configuration(*driver) = nullptr;
    EXPECT_FALSE(driver->CheckRunning());
    CSerial_AdminAccess::Configuration(*driver) = Document();
    EXPECT_TRUE(driver->CheckRunning());
    driver->Feed(Bytes{0x41, 0x83, 0x82, 0x81});
    EXPECT_EQ(driver->TakeReports(), (Reports{{2, 3, 0}}));
}

TEST_F(KramerTest, SwitchSendsModeFirstAndRefusesWhatTheWireCannotCarry)
{
    Make();
    Run(8000);
    transport->Take();
    driver->TakeReports();
    struct Case
    {
        int target, source, layer;
        bool accepted;
    };
    for (const Case& c : std::vector<Case>{{0, 1, 0, false}, {5, 1, 0, false}, {2, 128, 0, false},
                                           {2, -1, 0, false}, {2, 1, 2, false}})
        EXPECT_EQ(driver->SetCrosspoint(c.target, c.source, c.layer), c.accepted)
            << c.target << " " << c.source << " " << c.layer;
    // Refused switches still send the mode message; the switch follows it.
    EXPECT_TRUE(driver->SetCrosspoint(3, 7, 1));
    const std::vector<Bytes> heard = Run(400);
    ASSERT_GE(heard.size(), 2u);
    EXPECT_EQ(heard[0], (Bytes{0x08, 0x80, 0x81, 0x81}));
    const auto at = std::find(heard.begin(), heard.end(), Bytes{0x02, 0x87, 0x83, 0x81});
    ASSERT_NE(at, heard.end());
    EXPECT_EQ(*(at - 1), (Bytes{0x08, 0x80, 0x81, 0x81}));
    EXPECT_TRUE(driver->IsModeAcknowledged());
    EXPECT_EQ(driver->TakeReports(), (Reports{{3, 7, 1}}));
    // Acknowledged: the next switch goes without the mode message.
    EXPECT_TRUE(driver->SetCrosspoint(4, 2, 0));
    const std::vector<Bytes> next = Run(100);
    EXPECT_NE(std::find(next.begin(), next.end(), Bytes{0x01, 0x82, 0x84, 0x81}), next.end());
    EXPECT_EQ(std::find(next.begin(), next.end(), Bytes{0x08, 0x80, 0x81, 0x81}), next.end());
}

TEST_F(KramerTest, SilentDeviceIsLostAndRediscovered)
{
    Make();
    Run(8000);
    ASSERT_TRUE(driver->IsItemOnline());
    driver->TakeReports();
    // The next background poll goes unanswered: counts and caches are forgotten.
    Run(10000, 10, false);
    EXPECT_TRUE(driver->HasCommProblem());
    EXPECT_EQ(driver->GetCount(0), 0);
    // The device answers again: counts again, and every output reported again.
    Run(12000);
    EXPECT_TRUE(driver->IsItemOnline());
    EXPECT_EQ(driver->GetCount(0), 4);
    const Reports reports = driver->TakeReports();
    EXPECT_NE(std::find(reports.begin(), reports.end(), SReport{4, 6, 0}), reports.end());
}

TEST_F(KramerTest, DestroyedWithSwitchesPending)
{
    Make();
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(driver->SetCrosspoint(1 + i % 4, i, i % 2));
    EXPECT_GT(driver->GetTransmitCount(), 0u);
    driver.reset();
    EXPECT_EQ(transport->Take().size(), 0u) << "nothing is written after destruction";
}

}  // namespace kramer_vs1604_test
