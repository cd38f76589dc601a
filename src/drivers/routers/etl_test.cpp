// ETL: framing and its check character, status answers, switches and the silent router, on
// elapsed-time ticks.
#include "drivers/routers/etl.h"

#include <gtest/gtest.h>

#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"

namespace etl_test {

using Etl = router_driver_test::Recording<CSerial_XSwitch_ETL>;
using router_driver_test::SReport;
using Reports = std::vector<SReport>;
using Texts = std::vector<std::string>;

TEST(EtlFrame, CheckCharacter)
{
    struct Case
    {
        std::string text, frame;
    };
    // An empty text still sums its braces: 91 + 93 is 184, 184 mod 95 is 89, and 89 + 32 is 'y'.
    for (const Case& c : std::vector<Case>{{"B^?", "{B^?}:"}, {"", "{}" + std::string(1, static_cast<char>(184 % 95 + 32))}})
        EXPECT_EQ(CSerial_XSwitch_ETL::Frame(c.text), c.frame);
}

class EtlTest : public router_driver_test::DriverFixture<Etl>
{
protected:
    // Each test calls this first, since it creates the driver that the test then uses.
    void Make()
    {
        CmLayer* layer = MakeLayer("V", 16);
        for (int i = 0; i < 16; ++i)
        {
            MakeTarget("T" + std::to_string(i), layer);
            MakeSource("S" + std::to_string(i), layer);
        }
        AttachDriver("ETL", {layer}, {}).LoadSettings();
    }
};

TEST_F(EtlTest, PollsAndReportsChangedTargets)
{
    Make();
    // One millisecond short of kFirstPollMs, so nothing may be sent yet.
    driver->OnTick(999);
    EXPECT_EQ(transport->TakeText(), Texts{});
    driver->OnTick(1);
    EXPECT_EQ(transport->TakeText(), (Texts{"{B^?}:"}));
    EXPECT_FALSE(driver->HasCommProblem()) << "nothing was awaited before the first poll";
    struct Case
    {
        std::string bytes;
        Reports reports;
    };
    // The cases share one driver, so each builds on the cache left by those before it. In the
    // third, target 0 keeps source 2, target 1 gets its first source, target 2 goes from 11 to 12,
    // and the x ends the list. In the last, the overlong frame is given up at kFrameLimit and its
    // tail is ignored until the next "{".
    const std::vector<Case> cases = {
        {CSerial_XSwitch_ETL::Frame("01STATUS:3,0,12"), {{0, 2, 0}, {2, 11, 0}}},
        {CSerial_XSwitch_ETL::Frame("01STATUS:3,0,12"), {}},
        {CSerial_XSwitch_ETL::Frame("01STATUS:3,5,13,x9"), {{1, 4, 0}, {2, 12, 0}}},
        {"{01STATUS:7,7,7}!", {}},  // wrong check character
        {"junk" + CSerial_XSwitch_ETL::Frame("01STATUS:4"), {{0, 3, 0}}},
        {"{" + std::string(2000, '1') + "}x" + CSerial_XSwitch_ETL::Frame("01STATUS:5"), {{0, 4, 0}}},
    };
    for (const Case& c : cases)
    {
        driver->Feed(c.bytes);
        EXPECT_EQ(driver->TakeReports(), c.reports) << c.bytes.substr(0, 30);
    }
    EXPECT_TRUE(driver->IsItemOnline());
    // After a status answer the next poll comes 5000 ms later.
    driver->OnTick(4990);
    EXPECT_EQ(transport->TakeText(), Texts{});
    driver->OnTick(10);
    EXPECT_EQ(transport->TakeText(), (Texts{"{B^?}:"}));
}

TEST_F(EtlTest, SwitchIsFramedAndFollowedByAStatusRequest)
{
    Make();
    driver->OnTick(1000);
    driver->Feed(CSerial_XSwitch_ETL::Frame("01STATUS:3,0,12"));
    // Clears away the first poll and its reports, so the checks below see just what the switch
    // causes.
    transport->Take();
    driver->TakeReports();
    // One case each for a wrong layer, a negative target, and a target and a source one past the
    // highest index, 998.
    for (const auto& [target, source, layer] : std::vector<std::tuple<int, int, int>>{{0, 0, 1}, {-1, 0, 0}, {999, 0, 0}, {0, 999, 0}})
        EXPECT_FALSE(driver->SetCrosspoint(target, source, layer)) << target << " " << source << " " << layer;
    ASSERT_TRUE(driver->SetCrosspoint(0, 2, 0));
    EXPECT_EQ(transport->TakeText(), (Texts{CSerial_XSwitch_ETL::Frame("B^S,001,003")}));
    // The switch cut the wait to kAfterSwitchMs; without it the next poll would come 5000 ms after
    // the status answer.
    driver->OnTick(200);
    EXPECT_EQ(transport->TakeText(), (Texts{"{B^?}:"}));
    // The switch went unanswered: every target is reported again, and a switch without an
    // answer is no communication problem.
    driver->Feed(CSerial_XSwitch_ETL::Frame("01STATUS:3,0,12"));
    EXPECT_EQ(driver->TakeReports(), (Reports{{0, 2, 0}, {2, 11, 0}}));
    EXPECT_TRUE(driver->IsItemOnline());
}

TEST_F(EtlTest, UnansweredPollIsAProblemAndEveryTargetIsReportedAgain)
{
    Make();
    driver->OnTick(1000);
    driver->Feed(CSerial_XSwitch_ETL::Frame("01STATUS:3,0,12"));
    driver->TakeReports();
    // The previous poll was answered, so sending this one raises no problem. It stays unanswered.
    driver->OnTick(5000);
    EXPECT_TRUE(driver->IsItemOnline());
    // After kPollMs the request is still pending, and this is where the loss shows.
    driver->OnTick(2000);
    EXPECT_TRUE(driver->HasCommProblem());
    driver->Feed(CSerial_XSwitch_ETL::Frame("01STATUS:3,0,12"));
    // The sources are the same as before, yet they are reported because the cache was emptied.
    EXPECT_EQ(driver->TakeReports(), (Reports{{0, 2, 0}, {2, 11, 0}}));
    EXPECT_TRUE(driver->IsItemOnline());
}

}  // namespace etl_test
