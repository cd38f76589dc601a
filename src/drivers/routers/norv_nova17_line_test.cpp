// Norv Nova17 (ASCII lines): salvos as take lines, lock-step interrogation, absent targets, the
// supervision, on a recording transport and a fake clock.
#include "drivers/routers/norv_nova17_line.h"

#include <gtest/gtest.h>

#include "comm/protocol_table.h"
#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"

namespace norv_nova17_line_test {

using Nova17 = router_driver_test::Recording<CSerial_XSwitch_Norv_Nova17>;
using router_driver_test::SReport;

TEST(Nova17LineRegistration, RowMakesTheDriver)
{
    const SSerialProtocolInfo* row = FindProtocol("X-Switch-NorvNova17");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->defaultSettings, "38400,N,8,1");
    EXPECT_EQ(row->GetDevices(), (std::vector<std::pair<std::string, std::string>>{{"Norv", "Nova17"}}));
    std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*row));
    ASSERT_NE(dynamic_cast<CSerial_XSwitch_Norv_Nova17*>(item.get()), nullptr);
}

TEST(Nova17LineSalvo, SeventeenEntriesAreTwoLines)
{
    std::vector<SNova17Salvo> salvo;
    for (int i = 0; i < 17; ++i)
        salvo.push_back({i, 100 + i, 1});
    const std::vector<std::string> lines = CSerial_XSwitch_Norv_Nova17::TakeLines(salvo);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 14), ".CA1,100A2,101");
    EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), 'A'), 16);
    EXPECT_EQ(lines[1], ".CA17,116\r");
    // Letters for every layer of an entry, lowest first; bits past 15 make no letter.
    EXPECT_EQ(CSerial_XSwitch_Norv_Nova17::TakeLines({{4, 7, 0b101 | (1u << 20)}}), std::vector<std::string>{".CAC5,7\r"});
    // Past 200 characters a line ends early.
    std::vector<SNova17Salvo> wide(12, {999, 999, 0xFFFF});
    EXPECT_EQ(CSerial_XSwitch_Norv_Nova17::TakeLines(wide).size(), 12u * 24u / 200u + 1u);
}

class Nova17LineTest : public router_driver_test::DriverFixture<Nova17>
{
protected:
    Nova17& Make()
    {
        layer = MakeLayer("A", 6);
        for (int i = 0; i < 6; ++i)
        {
            MakeTarget("T" + std::to_string(i), layer);
            MakeSource("S" + std::to_string(i), layer);
        }
        AttachDriver("Nova", {layer}, {}).LoadSettings();
        return *driver;
    }
    /// Up to the refresh: the first time-out frees the line, the answer comes, the next tick
    /// restarts the poll.
    void Start()
    {
        driver->OnTick(1000);
        EXPECT_EQ(transport->TakeLines(), std::vector<std::string>{".IA1,-"});
        EXPECT_TRUE(driver->HasCommProblem());
        driver->Feed(".AA1,3\r");
        EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{0, 3, 0, 0}}));
        driver->OnTick(10);
        EXPECT_EQ(transport->TakeLines(), std::vector<std::string>{".IA2,-"}) << "after a refresh the first is target 2";
        driver->TakeReports();
    }
    CmLayer* layer = nullptr;
};

TEST_F(Nova17LineTest, InterrogationInLockStepSkipsAbsentTargets)
{
    Make();
    Start();
    driver->OnTick(10);
    EXPECT_TRUE(transport->Take().empty()) << "waiting for the answer";
    driver->Feed(".AA2,4\r");
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{1, 4, 0, 0}}));
    driver->OnTick(10);
    EXPECT_EQ(transport->TakeLines(), std::vector<std::string>{".IA3,-"});
    driver->Feed(".AA3,0\r");  // source 0: ignored, the poll stays
    driver->OnTick(10);
    EXPECT_EQ(transport->TakeLines(), std::vector<std::string>{".IA3,-"});
    driver->Feed("xx.AA3,5 junk A4,1\r");  // two groups, text before the "." dropped; both advance
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{2, 5, 0, 0}, {3, 1, 0, 0}}));
    driver->OnTick(10);
    EXPECT_EQ(transport->TakeLines(), std::vector<std::string>{".IA5,-"});
    driver->Feed(".AA4,1\r");  // cached: not reported; not the poll position
    EXPECT_TRUE(driver->TakeReports().empty());
    driver->Feed(".NA5,0\r");  // target position 4 is absent: skipped from now on
    driver->OnTick(10);
    EXPECT_EQ(transport->TakeLines(), std::vector<std::string>{".IA6,-"});
    driver->Feed(".AA6,2\r");
    driver->OnTick(10);
    EXPECT_EQ(transport->TakeLines(), std::vector<std::string>{".IA1,-"}) << "wrapped";
    for (const char* answer : {".AA1,3\r", ".AA2,4\r", ".AA3,5\r", ".AA4,1\r"})
    {
        driver->Feed(answer);
        driver->OnTick(10);
    }
    EXPECT_EQ(transport->TakeLines(), (std::vector<std::string>{".IA2,-", ".IA3,-", ".IA4,-", ".IA6,-"}));
    driver->Feed(".AA2000,1\r.AA3,2000\r");  // out of range: ignored
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{5, 2, 0, 0}, {0, 3, 0, 0}}))
        << "target 0 again after the refresh emptied the cache; the rest was known";
}

TEST_F(Nova17LineTest, SalvosWaitForTheLineAndSilenceIsALoss)
{
    Make();
    EXPECT_FALSE(driver->SetCrosspoint(1, 2, 0)) << "offline";
    Start();
    driver->BeginSalvo();
    EXPECT_TRUE(driver->SetCrosspoint(1, 2, 0));
    EXPECT_TRUE(driver->SetCrosspoint(1, 2, 1));
    EXPECT_FALSE(driver->SetCrosspoint(4096, 2, 0));
    driver->ExecuteSalvo();
    EXPECT_TRUE(transport->Take().empty()) << "the interrogation is unanswered";
    driver->Feed(".AA2,4\r");
    EXPECT_EQ(transport->TakeLines(), std::vector<std::string>{".CAB2,2"}) << "one entry for both layers";
    // No answer: 5 s after the last one the link is lost, the line freed, the poll repeated.
    driver->OnTick(4999);
    EXPECT_TRUE(transport->Take().empty());
    driver->OnTick(1);
    EXPECT_TRUE(driver->HasCommProblem());
    EXPECT_EQ(transport->TakeLines(), std::vector<std::string>{".IA3,-"});
    driver->OnTick(2000);
    EXPECT_EQ(transport->TakeLines(), std::vector<std::string>{".IA3,-"}) << "every 2 s while silent";
    driver->Feed(".AA3,1\r");
    EXPECT_TRUE(driver->IsItemOnline());
}

}  // namespace norv_nova17_line_test
