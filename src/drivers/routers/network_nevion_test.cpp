// Network / Nevion: messages by level identifier and type, the supervision and polling on
// elapsed-time ticks, takes and their refusals.
#include "drivers/routers/network_nevion.h"

#include <gtest/gtest.h>

#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"

namespace network_nevion_test {

using Network = router_driver_test::Recording<CSerial_XSwitch_Network>;
using router_driver_test::Bytes;
using router_driver_test::SReport;
using Reports = std::vector<SReport>;

// Gives the tests one shared set of bindings, with bytes going in through driver->Feed and written
// messages coming out of transport->Take. Two layers share level 5 on purpose, to show that
// received messages go to the first while polls and takes work for both.
class NetworkTest : public router_driver_test::DriverFixture<Network>
{
protected:
    /// Layer 0 video on level 2, layer 1 audio on level 5, layer 2 without a type on level 7,
    /// layer 3 video on level 5 again (the audio layer has it first).
    void Make()
    {
        std::vector<CmLayer*> layers;
        for (int i = 0; i < 4; ++i)
            layers.push_back(MakeLayer("L" + std::to_string(i), 8));
        // LoadSettings is called explicitly because the call in CheckRunning is reached only
        // through a tick or a direct call, and some tests make neither.
        AttachDriver("Network", layers,
                     {{"Layer-00/Identifier", "#2"}, {"Layer-00/Type", "#0"},
                      {"Layer-01/Identifier", "#5"}, {"Layer-01/Type", "#1"},
                      {"Layer-02/Identifier", "#7"},
                      {"Layer-03/Identifier", "#5"}, {"Layer-03/Type", "#0"}})
            .LoadSettings();
    }
};

TEST_F(NetworkTest, MessagesReachTheLayerOfTheirIdentifier)
{
    Make();
    struct Case
    {
        const char* what;
        Bytes bytes;
        Reports reports;
    };
    // The rows run in order on one driver, so the cache and an open message carry over. The second
    // row is silent only because the first filled the cache, and the lone 0xA2 is completed by the
    // row after it. Reordering rows changes the expected reports, which read target, source,
    // layer.
    const Case cases[] = {
        {"video on level 2", {0xA2, 0x03, 0x07}, {{3, 7, 0}}},
        {"the same again", {0xA2, 0x03, 0x07}, {}},
        {"audio on level 5: the first layer of that identifier", {0x95, 0x01, 0x7F}, {{1, 127, 1}}},
        {"a level nobody binds", {0xA9, 0x01, 0x02}, {}},
        {"a status answer is only a sign of life", {0xC2, 0x00}, {}},
        {"an unknown kind closes the open message", {0xA2, 0x04, 0xE0, 0x05}, {}},
        {"a new start byte restarts reception", {0xA2, 0x04, 0xA2, 0x05, 0x06}, {{5, 6, 0}}},
        {"split across deliveries", {0xA2}, {}},
        {"... and completed", {0x02, 0x01}, {{2, 1, 0}}},
        {"data bytes outside a message", {0x12, 0x34}, {}},
    };
    for (const Case& c : cases)
    {
        driver->Feed(c.bytes);
        EXPECT_EQ(driver->TakeReports(), c.reports) << c.what;
    }
    EXPECT_TRUE(driver->IsItemOnline());
}

TEST_F(NetworkTest, PollsEveryBoundLevelAndReportsTheSilentRouter)
{
    Make();
    // 999 + 1 reaches kPollMs exactly, which pins the expiry to the millisecond.
    driver->OnTick(999);
    EXPECT_EQ(transport->Take(), std::vector<Bytes>{});
    driver->OnTick(1);
    // Polls follow layer order and ignore the type: layer 2 is asked as C7, and C5 goes out twice
    // because layers 1 and 3 share level 5.
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{{0xC2, 0x00}, {0xC5, 0x00}, {0xC7, 0x00}, {0xC5, 0x00}}));
    // A crosspoint message holds the next poll back for 4000 ms, even one that repeats the cache.
    driver->Feed(Bytes{0xA2, 0x03, 0x07});
    // After 3000 ms only 1000 would be left. The repeated message restarts the full 4000, so the
    // 3999 ms below stay quiet and one more millisecond polls.
    driver->OnTick(3000);
    driver->Feed(Bytes{0xA2, 0x03, 0x07});
    EXPECT_EQ(driver->TakeReports(), (Reports{{3, 7, 0}}));
    driver->OnTick(3999);
    EXPECT_EQ(transport->Take(), std::vector<Bytes>{});
    driver->OnTick(1);
    EXPECT_EQ(transport->Take().size(), 4u);
    EXPECT_TRUE(driver->IsItemOnline());
    // That poll goes unanswered: lost at the next expiry, and the cache is emptied.
    driver->OnTick(1000);
    // The four requests of the previous expiry are still pending here, as no crosspoint message
    // came after them.
    EXPECT_TRUE(driver->HasCommProblem());
    driver->OnTick(1000);
    // The same crosspoint as before is reported only because the silent expiries emptied the
    // cache.
    driver->Feed(Bytes{0xA2, 0x03, 0x07});
    EXPECT_EQ(driver->TakeReports(), (Reports{{3, 7, 0}}));
    EXPECT_TRUE(driver->IsItemOnline());
}

TEST_F(NetworkTest, TakesGoOutOnceTheRouterHasReported)
{
    Make();
    // m_bOnline is still false, so the take is refused and nothing reaches the transport, although
    // target, source and layer are valid.
    EXPECT_FALSE(driver->SetCrosspoint(3, 7, 0)) << "nothing heard from the router yet";
    EXPECT_EQ(transport->Take(), std::vector<Bytes>{});
    driver->Feed(Bytes{0xA2, 0x03, 0x07});
    driver->TakeReports();
    struct Case
    {
        int target, source, layer;
        Bytes sent;
    };
    // An empty `sent` stands for a refusal, so one table checks both the return value and the
    // bytes. Layer 3 is video on identifier 5, giving 0xA0 | 5 = 0xA5, where audio layer 1 gives
    // 0x95.
    const Case cases[] = {
        {3, 7, 0, {0xA2, 0x03, 0x07}},
        {127, 0, 1, {0x95, 0x7F, 0x00}},
        {1, 2, 3, {0xA5, 0x01, 0x02}},
        {1, 2, 2, {}},    // layer without a type: read-only
        {128, 0, 0, {}},  // beyond 7 bits
        {0, 128, 0, {}},
        {-1, 0, 0, {}},
        {0, 0, 8, {}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(driver->SetCrosspoint(c.target, c.source, c.layer), !c.sent.empty()) << c.target << " " << c.layer;
        const std::vector<Bytes> writes = transport->Take();
        EXPECT_EQ(writes, c.sent.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{c.sent});
    }
    // The take forgot the cache entry: the router's confirmation is reported again.
    driver->Feed(Bytes{0xA2, 0x03, 0x07});
    EXPECT_EQ(driver->TakeReports(), (Reports{{3, 7, 0}}));
}

TEST_F(NetworkTest, RunningAgainReportsEverythingAgain)
{
    Make();
    // The tick records the item as running, so clearing the configuration below is a change to
    // stopped and restoring it a new start, which empties the cache.
    driver->OnTick(1);
    driver->Feed(Bytes{0xA2, 0x03, 0x07});
    driver->TakeReports();
    CSerial_AdminAccess::Configuration(*driver) = nullptr;
    EXPECT_FALSE(driver->CheckRunning());
    CSerial_AdminAccess::Configuration(*driver) = Document();
    EXPECT_TRUE(driver->CheckRunning());
    driver->Feed(Bytes{0xA2, 0x03, 0x07});
    EXPECT_EQ(driver->TakeReports(), (Reports{{3, 7, 0}}));
}

TEST_F(NetworkTest, DestroyedWithTakesPending)
{
    Make();
    driver->Feed(Bytes{0xA2, 0x03, 0x07});
    // Takes are written at once rather than queued, so all 20 are in the transport before the
    // driver goes away.
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(driver->SetCrosspoint(i, i, 0));
    EXPECT_EQ(transport->Take().size(), 20u);
    driver.reset();
    EXPECT_EQ(transport->Take().size(), 0u) << "nothing is written on destruction";
}

}  // namespace network_nevion_test
