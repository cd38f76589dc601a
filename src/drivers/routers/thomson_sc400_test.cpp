/*
 * Drives the SC400 driver through a recording transport: router lines are fed in as text, time
 * passes only through OnTick, and the tests compare the lines written and the crosspoints
 * reported.
 */
#include "drivers/routers/thomson_sc400.h"

#include <gtest/gtest.h>

#include "comm/protocol_table.h"
#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"

namespace thomson_sc400_test {

using SC400 = router_driver_test::Recording<CSerial_XSwitch_Thomson_SC400>;
using SReport = router_driver_test::SReport;
using Texts = std::vector<std::string>;

class ThomsonSc400Test : public router_driver_test::DriverFixture<SC400>
{
protected:
    ThomsonSc400Test()
    {
        AttachDriver("SC400", {MakeLayer("V", 8)}, {});
        driver->OnDocumentAttached();
    }
    Texts Sent() { return transport->TakeLines(); }
};

TEST_F(ThomsonSc400Test, StatusLinesReportEveryListedLevel)
{
    // The first line holds destination 012, source 034 and levels 1 to 3, so layers 0 to 2; the
    // second holds level 8, the highest, so layer 7.
    driver->Feed("ZR0120341 23\r\nZR0010028\r");
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{12, 34, 0}, {12, 34, 1}, {12, 34, 2}, {1, 2, 7}}));
    driver->Feed("ZR0120341\r");
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{12, 34, 0}})) << "no known-source filter";
    driver->Feed("XR0120341\r");
    EXPECT_EQ(driver->TakeReports(), std::vector<SReport>{});
}

TEST_F(ThomsonSc400Test, KeepAliveFullStatusAndTheSweep)
{
    // A step holds a label, the text received, the milliseconds ticked and the lines expected. The
    // status of destination 5 frees the line without advancing the sweep, so ZR000 still comes
    // next.
    const router_driver_test::STimelineStep steps[] = {
        {"the first keep-alive after 1 s", nullptr, 1000, {"ZA"}},
        {"waits for an answer", nullptr, 100, {}},
        {"the router answers", "ZA\r", 0, {}},
        {"the full status, the sweep starts", nullptr, 10, {"ZW999"}},
        {"the router's status of another destination", "ZR0050011\r", 0, {}},
        {"destination 0 asked", nullptr, 50, {"ZR000"}},
        {"answered", "ZR0000021\r", 0, {}},
        {"destination 1 asked", nullptr, 50, {"ZR001"}},
        {"not answered within 100 ms: the sweep ends", nullptr, 100, {}},
        {"nothing more to ask", nullptr, 50, {}},
    };
    router_driver_test::RunTimeline(*driver, steps, [&] { return Sent(); });
    EXPECT_FALSE(driver->IsSweepRunning());
    EXPECT_EQ(driver->GetSweepNumber(), 1);
}

TEST_F(ThomsonSc400Test, TakesQueueWhileAnAnswerIsOutstandingAndLeave50msApart)
{
    driver->OnTick(1000);
    EXPECT_EQ(Sent(), (Texts{"ZA"}));
    EXPECT_TRUE(driver->SetCrosspoint(12, 34, 0));
    EXPECT_TRUE(driver->SetCrosspoint(5, 6, 2));
    EXPECT_FALSE(driver->SetCrosspoint(1000, 1, 0));
    EXPECT_EQ(Sent(), Texts{}) << "queued behind the keep-alive";
    driver->Feed("ZA\r");
    driver->OnTick(50);
    // Queued takes go before the full status request, so no ZW999 appears although it is still
    // due.
    EXPECT_EQ(Sent(), (Texts{"ZS0120341"}));
    driver->Feed("ZR0120341\r");
    driver->OnTick(20);
    EXPECT_EQ(Sent(), Texts{}) << "50 ms between writes";
    driver->OnTick(30);
    EXPECT_EQ(Sent(), (Texts{"ZS0050063"}));
    // A keep-alive period without a line: lost, the queue dropped, the full status asked again.
    EXPECT_TRUE(driver->SetCrosspoint(1, 1, 0));
    // The ZA answer set the period to 5000 ms and 100 ms of it are gone, so this tick ends it with
    // ZS0050063 unanswered.
    driver->OnTick(5000);
    EXPECT_TRUE(driver->HasCommProblem());
    EXPECT_EQ(Sent(), (Texts{"ZA"}));
    EXPECT_FALSE(driver->IsRefreshRequested());
}

}  // namespace thomson_sc400_test
