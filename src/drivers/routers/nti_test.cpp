// NTI: connection reports, polls with and without the full status, switches, the silent unit
// and the restart after long silence, on elapsed-time ticks.
#include "drivers/routers/nti.h"

#include <gtest/gtest.h>

#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"

namespace nti_test {

using Nti = router_driver_test::Recording<CSerial_XSwitch_NTI>;
using router_driver_test::SReport;
using router_driver_test::STimelineStep;
using Reports = std::vector<SReport>;
using Texts = std::vector<std::string>;

class NtiTest : public router_driver_test::DriverFixture<Nti>
{
protected:
    void Make()
    {
        AttachDriver("NTI", {MakeLayer("V", 8)}, {}).LoadSettings();
        driver->OnDocumentAttached();
    }
};

TEST_F(NtiTest, ConnectionReports)
{
    Make();
    struct Case
    {
        const char* bytes;
        Reports reports;
    };
    const Case cases[] = {
        {"pc03:07\r", {{2, 6, 0}}},
        {"pc03:07\r", {}},              // unchanged
        {"PC03:08\r\n", {{2, 7, 0}}},   // any case; CR LF is one line
        {"pc00:05\n", {}},              // target 0 does not exist
        {"pc101:05\n", {}},             // beyond 100: only two digits are read, then no ':'
        {"pc99:1\n", {{98, 0, 0}}},
        {"pc100:01\r", {}},             // three digits: no ':' after two
        {"pc04\r", {}},
        {"hello\r", {}},                // a sign of life only
        {"p", {}},
        {"c05:02\n", {{4, 1, 0}}},      // a line split across deliveries
    };
    for (const Case& c : cases)
    {
        driver->Feed(c.bytes);
        EXPECT_EQ(driver->TakeReports(), c.reports) << c.bytes;
    }
    driver->Feed(std::string(5000, 'x') + "\rpc06:01\r");
    EXPECT_EQ(driver->TakeReports(), (Reports{{5, 0, 0}})) << "an overlong line is lost, the next one read";
    EXPECT_TRUE(driver->IsItemOnline());
}

TEST_F(NtiTest, PollsSupervisionAndRestart)
{
    Make();
    const STimelineStep steps[] = {
        {"nothing before the first second", nullptr, 999, {}},
        {"the first poll after attaching asks for the full status", nullptr, 1, {"SS 01\rSX\r"}},
        {"then every 2000 ms", nullptr, 2000, {"SS 01\r"}},
        {"the unit answers", "ok\r", 0, {}},
        {"first poll of the online period: full status", nullptr, 2000, {"SS 01\rSX\r"}},
        {"the unit answers again", "ok\r", 0, {}},
        {"plain poll", nullptr, 2000, {"SS 01\r"}},
    };
    router_driver_test::RunTimeline(*driver, steps, [&] { return transport->TakeText(); });
    EXPECT_TRUE(driver->IsItemOnline());
    driver->OnTick(1999);
    EXPECT_TRUE(driver->IsItemOnline());
    driver->OnTick(1);
    EXPECT_TRUE(driver->HasCommProblem()) << "4000 ms without a line";
    EXPECT_EQ(transport->TakeText(), Texts{"SS 01\r"});
    // Online again: the full status once more.
    driver->Feed("ok\r");
    driver->OnTick(2000);
    EXPECT_EQ(transport->TakeText(), Texts{"SS 01\rSX\r"});
    driver->Feed("ok\r");
    // 30000 ms without a line restart the item once; polls go on meanwhile.
    for (int i = 0; i < 29; ++i)
        driver->OnTick(1000);
    EXPECT_TRUE(driver->restarts.empty());
    driver->OnTick(1000);
    EXPECT_EQ(driver->restarts, (std::vector<std::string>{"protocol"}));
    driver->OnTick(60000);
    EXPECT_EQ(driver->restarts.size(), 1u) << "the connection timer is armed again only by a line";
}

TEST_F(NtiTest, FirstLineComesLate)
{
    Make();
    driver->OnTick(99999);
    EXPECT_TRUE(driver->restarts.empty());
    driver->OnTick(1);
    EXPECT_EQ(driver->restarts, (std::vector<std::string>{"protocol"})) << "100000 ms before the first line";
}

TEST_F(NtiTest, SwitchesAndRefusals)
{
    Make();
    driver->Feed("pc10:01\r");
    driver->TakeReports();
    EXPECT_TRUE(driver->SetCrosspoint(9, 0, 0)) << "the online flag is not consulted";
    EXPECT_EQ(transport->TakeText(), Texts{"CS 10,01\r"});
    EXPECT_TRUE(driver->SetCrosspoint(99, 99, 0));
    EXPECT_EQ(transport->TakeText(), Texts{"CS 100,100\r"});
    for (const auto& [target, source, layer] : std::vector<std::tuple<int, int, int>>{{100, 0, 0}, {0, 100, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}})
        EXPECT_FALSE(driver->SetCrosspoint(target, source, layer)) << target << " " << source << " " << layer;
    EXPECT_EQ(transport->TakeText(), Texts{});
    // The switch forgot the entry: the unit's confirmation is reported although unchanged.
    driver->Feed("pc10:01\r");
    EXPECT_EQ(driver->TakeReports(), (Reports{{9, 0, 0}}));
}

TEST_F(NtiTest, DestroyedWithTakesPending)
{
    Make();
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(driver->SetCrosspoint(i, i, 0));
    EXPECT_EQ(transport->TakeText().size(), 20u);
    driver.reset();
    EXPECT_EQ(transport->TakeText().size(), 0u) << "nothing is written on destruction";
}

}  // namespace nti_test
