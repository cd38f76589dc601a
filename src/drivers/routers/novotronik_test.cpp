// Novotronik: STX/ETX frames, status and confirmation texts, switches and the silent router, on
// elapsed-time ticks.
#include "drivers/routers/novotronik.h"

#include <gtest/gtest.h>

#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"

namespace novotronik_test {

using Novotronik = router_driver_test::Recording<CSerial_XSwitch_Novotronik>;
using router_driver_test::SReport;
using Reports = std::vector<SReport>;
using Texts = std::vector<std::string>;

// The control bytes are literals of their own because a hex escape takes in every hex digit that
// follows it.
std::string Frame(const std::string& text) { return "\x02" + text + "\x03"; }

class NovotronikTest : public router_driver_test::DriverFixture<Novotronik>
{
protected:
    void Make()
    {
        CmLayer* layer = MakeLayer("V", 8);
        AttachDriver("Novotronik", {layer}, {}).LoadSettings();
    }
};

TEST_F(NovotronikTest, StatusAndConfirmationTexts)
{
    Make();
    // 999 and 1 add up to kFirstPollMs, which pins the first poll to the exact millisecond.
    driver->OnTick(999);
    EXPECT_EQ(transport->TakeText(), Texts{});
    driver->OnTick(1);
    EXPECT_EQ(transport->TakeText(), (Texts{Frame("ST")}));
    struct Case
    {
        std::string bytes;
        Reports reports;
    };
    // The cases share one driver and its cache, so their order matters: the repeated status
    // reports nothing, and the third reports only output 2, whose input went from 5 to 6.
    const std::vector<Case> cases = {
        {Frame("STxSO01I03O02I05"), {{0, 2, 0}, {1, 4, 0}}},
        {Frame("STxSO01I03O02I05"), {}},
        {Frame("STSO01I03O02I06O00I04O03I00"), {{1, 5, 0}}},  // zero numbers are ignored
        {Frame("SEO01I03"), {{0, 2, 0}}},                      // a confirmation, not compared
        {"junk" + Frame("SEO04I\x01" "07"), {{3, 6, 0}}},       // control bytes inside are dropped
        {Frame("XYZ"), {}},
        {"\x02" + std::string(5000, 'S') + "\x03", {}},
    };
    for (const Case& c : cases)
    {
        driver->Feed(c.bytes);
        EXPECT_EQ(driver->TakeReports(), c.reports) << c.bytes.substr(0, 30);
    }
    EXPECT_TRUE(driver->IsItemOnline());
}

TEST_F(NovotronikTest, SwitchAndRefusals)
{
    Make();
    ASSERT_TRUE(driver->SetCrosspoint(0, 4, 0));
    EXPECT_EQ(transport->TakeText(), (Texts{Frame("SEO01I05")}));
    // The switch replaced the initial 1000 ms countdown with kAfterSwitchMs, so 200 ms are enough
    // here.
    driver->OnTick(200);
    EXPECT_EQ(transport->TakeText(), (Texts{Frame("ST")})) << "the status follows the switch";
    // Index 99 would become number 100, which does not fit the two-digit fields.
    for (const auto& [target, source, layer] : std::vector<std::tuple<int, int, int>>{{0, 0, 1}, {-1, 0, 0}, {99, 0, 0}, {0, 99, 0}})
        EXPECT_FALSE(driver->SetCrosspoint(target, source, layer)) << target << " " << source << " " << layer;
    EXPECT_EQ(transport->TakeText(), Texts{});
}

TEST_F(NovotronikTest, UnansweredPollIsAProblemAndEverythingIsReportedAgain)
{
    Make();
    driver->OnTick(1000);
    driver->Feed(Frame("STSO01I03O02I05"));
    driver->TakeReports();
    EXPECT_TRUE(driver->IsItemOnline());
    // The status answer armed 5000 ms, so this tick sends a poll. The next 2000 ms pass without a
    // frame, which empties the cache and raises the problem.
    driver->OnTick(5000);
    driver->OnTick(2000);
    EXPECT_TRUE(driver->HasCommProblem());
    // The text is the same as before, so the reports below appear only because the cache was
    // emptied.
    driver->Feed(Frame("STSO01I03O02I05"));
    EXPECT_EQ(driver->TakeReports(), (Reports{{0, 2, 0}, {1, 4, 0}}));
    EXPECT_TRUE(driver->IsItemOnline());
}

}  // namespace novotronik_test
