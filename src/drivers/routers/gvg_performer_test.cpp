// GVG Performer: length-prefixed answers, the poll through the bound targets, switches and the
// silent router, on elapsed-time ticks.
#include "drivers/routers/gvg_performer.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"

namespace gvg_performer_test {

using Performer = router_driver_test::Recording<CSerial_XSwitch_GVG_Performer>;
using router_driver_test::SReport;
using Reports = std::vector<SReport>;
using Texts = std::vector<std::string>;

// Answer(3, 0) is CR 0008SP000300, source 2 on target 0. The number is one above the source index,
// while the target is not shifted as it is in a query.
std::string Answer(int number, int target)
{
    char text[16];
    std::snprintf(text, sizeof text, "\r0008SP00%02X%02X", number, target);
    return text;
}

class PerformerTest : public router_driver_test::DriverFixture<Performer>
{
protected:
    /// Targets 0, 2 and 4 bound.
    void Make()
    {
        CmLayer* layer = MakeLayer("V", 6);
        for (int i = 0; i < 6; ++i)
        {
            // Leaving 1, 3 and 5 unbound makes gaps that the poll must skip.
            if (i % 2 == 0)
            {
                ASSERT_TRUE(MakeSignal("T" + std::to_string(i))->SetTargetLayer(layer, i));
            }
            MakeSource("S" + std::to_string(i), layer);
        }
        AttachDriver("Performer", {layer}, {}).LoadSettings();
    }
};

TEST_F(PerformerTest, ScanStepsThroughTheBoundTargetsAndEndsWhenItWraps)
{
    Make();
    // 10 ms is far short of the poll period, so it is the running scan that causes this query.
    driver->OnTick(10);
    EXPECT_EQ(transport->TakeText(), (Texts{"\r0003Q01"}));
    driver->OnTick(10);
    EXPECT_EQ(transport->TakeText(), Texts{}) << "the answer is awaited";
    driver->Feed(Answer(3, 0));
    EXPECT_EQ(transport->TakeText(), (Texts{"\r0003Q03"})) << "the answer ends the wait";
    driver->Feed(Answer(0, 2));
    EXPECT_EQ(transport->TakeText(), (Texts{"\r0003Q05"}));
    driver->Feed(Answer(0xFF, 4));
    EXPECT_EQ(transport->TakeText(), Texts{});
    EXPECT_FALSE(driver->IsScanning());
    // Number 3 stands for source 2, while 0 and FF both give source 254.
    EXPECT_EQ(driver->TakeReports(), (Reports{{0, 2, 0}, {2, 254, 0}, {4, 254, 0}}));
    EXPECT_TRUE(driver->IsItemOnline());
    // Afterwards one poll a second, the next bound target each time; unchanged answers report
    // nothing and the communication state stays.
    for (const char* query : {"\r0003Q01", "\r0003Q03", "\r0003Q05"})
    {
        // The last answer set the timer back to 1000 ms, so 990 leaves 10 and the tick after it
        // expires the timer.
        driver->OnTick(990);
        EXPECT_EQ(transport->TakeText(), Texts{});
        driver->OnTick(10);
        EXPECT_EQ(transport->TakeText(), (Texts{query}));
        // Target 0 answers whatever was polled. The driver does not compare an answer with its
        // query, so this ends the wait, and number 3 is already cached for target 0.
        driver->Feed(Answer(3, 0));
        EXPECT_TRUE(driver->IsItemOnline());
    }
    EXPECT_EQ(driver->TakeReports(), Reports{});
}

// Received bytes: what each reports.
TEST_F(PerformerTest, Answers)
{
    Make();
    struct Case
    {
        std::string bytes;
        Reports reports;
    };
    // The cases share one driver and its cache, so their order counts: the second answer with
    // number 6 is no change. A length of 9 makes 14 bytes, where an answer has 13.
    const std::vector<Case> cases = {
        {Answer(6, 3), {{3, 5, 0}}},
        {Answer(6, 3), {}},
        {"xx" + Answer(7, 3), {{3, 6, 0}}},
        {"\r0008XX000703", {}},        // another message
        {"\r0009SP0007031", {}},       // another length
        {"\r0008SP00G703", {}},        // not hexadecimal
        {"\r00" + Answer(8, 3), {{3, 7, 0}}},  // a carriage return restarts the message
    };
    for (const Case& c : cases)
    {
        // No tick has run, so the driver's list of bound targets is still empty, and the first
        // valid answer ends the scan instead of sending a query.
        driver->Feed(c.bytes);
        EXPECT_EQ(driver->TakeReports(), c.reports) << c.bytes;
    }
}

TEST_F(PerformerTest, SwitchIsWrittenAtOnceWithItsQuery)
{
    Make();
    struct Case
    {
        int target, source, level;
        std::string written;
    };
    // Source 254 is sent as number 0 and source 2 as number 3, while target 0 becomes 01. A
    // refused switch writes nothing.
    const std::vector<Case> cases = {
        {4, 254, 0, "\r0008D000005A\r0003Q05"},
        {0, 2, 3, "\r0008D030301A\r0003Q01"},
        {100, 2, 0, ""},
        {-1, 2, 0, ""},
        {1, 256, 0, ""},
        {1, 255, 0, ""},  // number 256 does not fit
        {1, 2, 4, ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(driver->SetCrosspoint(c.target, c.source, c.level), !c.written.empty()) << c.target;
        EXPECT_EQ(transport->TakeText(), c.written.empty() ? Texts{} : Texts{c.written}) << c.target;
    }
}

TEST_F(PerformerTest, SilentRouterIsAProblemOnceAndScannedAgain)
{
    Make();
    driver->OnTick(10);
    for (const int target : {0, 2, 4})
        driver->Feed(Answer(3, target));
    transport->Take();
    driver->TakeReports();
    driver->OnTick(1000);  // a poll that gets no answer
    // The timer expires during the wait, which reports the loss, empties the cache and starts a
    // new scan from the first bound target.
    driver->OnTick(1000);
    EXPECT_TRUE(driver->HasCommProblem());
    EXPECT_TRUE(driver->IsScanning());
    driver->OnTick(1000);
    driver->OnTick(1000);
    EXPECT_TRUE(driver->HasCommProblem());
    transport->Take();
    driver->Feed(Answer(3, 0));
    EXPECT_TRUE(driver->IsItemOnline());
    EXPECT_EQ(driver->TakeReports(), (Reports{{0, 2, 0}})) << "the cache was forgotten";
}

}  // namespace gvg_performer_test
