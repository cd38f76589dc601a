#include "drivers/routers/xswitch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>
#include <vector>

#include "comm/link_group.h"
#include "drivers/routers/layer_binding_codec.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"

namespace {

class TestSwitch : public CSerial_XSwitch
{
public:
    explicit TestSwitch(CMatrix* root) : m_pRoot(root) { SetLayerCount(8); }
    CMatrix* GetDocumentMatrix(uint32_t) override { return m_pRoot; }
    bool SetCrosspoint(int target, int source, int layer) override
    {
        std::lock_guard hold(m_CallLock);
        switches.emplace_back(target, source, layer);
        return accepts;
    }
    bool IsGadgetProvider() override { return gadgetProvider; }
    void OnCommunicationRestored(bool wasNotOk) override { events.push_back(wasNotOk ? "restored+" : "restored-"); }
    void OnCommunicationLost() override { events.push_back("lost@" + std::to_string(now)); }
    bool OnRetry(uint32_t attempt) override
    {
        events.push_back("retry" + std::to_string(attempt) + "@" + std::to_string(now));
        return true;
    }
    /// Sets a setting on the item's own set (no settings store in these tests).
    void Set(const std::string& name, const std::string& value) { GetSettings().SetAttribute(name, value); }
    void GoOnline() { ReportCommState(true); }

    std::mutex m_CallLock;
    std::vector<std::tuple<int, int, int>> switches;
    std::vector<std::string> events;
    uint32_t now = 0;
    bool accepts = true;
    bool gadgetProvider = false;

private:
    CMatrix* m_pRoot;
};

// A configuration with three real layers of 4 targets and 4 sources.
class XSwitchTest : public ::testing::Test
{
protected:
    XSwitchTest()
    {
        for (int i = 0; i < 3; ++i)
        {
            auto* layer = new CmLayer(&m_Root.GetCommissioner());
            layer->SetTargetCount(4);
            layer->SetSourceCount(4);
            layer->ResizeSlots();
            layer->SetIndex(i);
            m_Root.SetLayerCount(i + 1);
            m_Root.GetLayers().SetAt(i, layer);
            layers.push_back(layer);
        }
    }
    ~XSwitchTest() override
    {
        for (CmSignal* signal : m_Signals)
            delete signal;
        for (int i = 0; i < 3; ++i)
            m_Root.GetLayers().SetAt(i, nullptr);
        for (CmLayer* layer : layers)
            delete layer;
    }
    CmSignal* Target(CmLayer* layer, int index)
    {
        auto* signal = new CmSignal(&m_Root.GetCommissioner());
        EXPECT_TRUE(signal->SetTargetLayer(layer, index));
        m_Signals.push_back(signal);
        return signal;
    }
    CmSignal* Source(CmLayer* layer, int index)
    {
        auto* signal = new CmSignal(&m_Root.GetCommissioner());
        EXPECT_TRUE(signal->SetSourceIndex(layer, index));
        m_Signals.push_back(signal);
        return signal;
    }
    void Associate(TestSwitch& driver, int layer, int association, int matrixLayer)
    {
        const RSN rsn = matrixLayer < 3 ? layers[matrixLayer]->GetRsn() : RSN(0x7777);  // 3 and up: no such layer
        driver.Set(layer_binding::AssociatedName(layer, association), rsn.Format());
    }

    CMatrix m_Root;
    std::vector<CmLayer*> layers;
    std::vector<CmSignal*> m_Signals;
};

// ---- bindings -----------------------------------------------------------------------------------

struct Association
{
    int layer, association, matrixLayer;
};
struct BindingCase
{
    const char* what;
    std::vector<Association> associations;
    std::vector<std::pair<std::string, std::string>> settings;
    // expected records in creation order: matrix layer, mask, Local
    std::vector<std::tuple<int, uint64_t, bool>> records;
    uint64_t boundMask;
};

TEST_F(XSwitchTest, LoadSettingsBindsTheAssociatedLayers)
{
    const BindingCase cases[] = {
        {"one layer on driver layers 0 and 1", {{0, 0, 1}, {1, 0, 1}}, {}, {{1, 0x3, false}}, 0x3},
        {"driver layer 2 on two matrix layers", {{2, 0, 0}, {2, 1, 2}}, {}, {{0, 0x4, false}, {2, 0x4, false}}, 0x4},
        {"unknown RSN and unparsable text skipped", {{0, 0, 7}}, {{"Layer-01/Associated", "rubbish"}}, {}, 0},
        {"local default", {{0, 0, 0}}, {{"local", "True"}}, {{0, 0x1, true}}, 0x1},
        {"Layer-00/Local overrides", {{0, 0, 0}}, {{"local", "True"}, {"Layer-00/Local", "False"}}, {{0, 0x1, false}}, 0x1},
        {"Local read only for association 0", {{0, 1, 0}}, {{"Layer-00/Local", "True"}}, {{0, 0x1, false}}, 0x1},
        {"layers beyond the count ignored", {{8, 0, 0}, {3, 0, 0}}, {}, {{0, 0x8, false}}, 0x8},
    };
    for (const BindingCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        TestSwitch driver(&m_Root);
        for (const Association& a : c.associations)
            Associate(driver, a.layer, a.association, a.matrixLayer);
        for (const auto& [name, value] : c.settings)
            driver.Set(name, value);
        driver.LoadSettings();
        const auto bindings = driver.GetBindings();
        ASSERT_EQ(bindings.size(), c.records.size());
        for (size_t i = 0; i < bindings.size(); ++i)
        {
            EXPECT_EQ(bindings[i].pLayer, layers[std::get<0>(c.records[i])]);
            EXPECT_EQ(bindings[i].mask, std::get<1>(c.records[i]));
            EXPECT_EQ(bindings[i].bLocal, std::get<2>(c.records[i]));
        }
        EXPECT_EQ(driver.GetBoundLayerMask(), c.boundMask);
    }
}

TEST_F(XSwitchTest, LoadSettingsRebuildsAndNeedsAConfiguration)
{
    TestSwitch driver(&m_Root);
    Associate(driver, 0, 0, 0);
    driver.LoadSettings();
    driver.LoadSettings();
    EXPECT_EQ(driver.GetBindings().size(), 1u);

    TestSwitch detached(nullptr);
    Associate(detached, 0, 0, 0);
    detached.LoadSettings();
    EXPECT_TRUE(detached.GetBindings().empty());
    EXPECT_EQ(detached.GetLayer(0), nullptr);  // not running either
}

TEST_F(XSwitchTest, NextLayerIndexWalksTheBoundLayers)
{
    TestSwitch driver(&m_Root);
    EXPECT_EQ(driver.NextLayerIndex(-1), -1);
    Associate(driver, 3, 0, 0);
    Associate(driver, 7, 0, 1);
    driver.LoadSettings();
    EXPECT_EQ(driver.NextLayerIndex(-1), 3);
    EXPECT_EQ(driver.NextLayerIndex(3), 7);
    EXPECT_EQ(driver.NextLayerIndex(7), -1);
    EXPECT_EQ(driver.NextLayerIndex(63), -1);
}

TEST_F(XSwitchTest, RequestSwitchRecordsEvenWhenRefused)
{
    TestSwitch driver(&m_Root);
    driver.accepts = false;
    EXPECT_FALSE(driver.RequestSwitch(2, 3, 1));
    EXPECT_EQ(driver.GetTargetEntry(1, 2)->GetRequestedSource(), 3);
    EXPECT_EQ(driver.GetTargetEntry(1, 0)->GetRequestedSource(), -1);
    EXPECT_EQ(driver.GetTargetEntry(-1, 0), nullptr);
    EXPECT_EQ(driver.GetTargetEntry(0, CSerial_XSwitch::kMaxTargetIndex + 1), nullptr);
    driver.accepts = true;
    EXPECT_TRUE(driver.RequestSwitch(2, 1, 1));
    EXPECT_EQ(driver.GetTargetEntry(1, 2)->GetRequestedSource(), 1);
}

// ---- router interface ---------------------------------------------------------------------------

TEST_F(XSwitchTest, FindRouterForSignalAnswers)
{
    CmSignal* target = Target(layers[0], 1);
    CmSignal* source = Source(layers[0], 2);
    CmSignal* foreign = Source(layers[1], 2);
    CmSignal* unplaced = new CmSignal(&m_Root.GetCommissioner());
    m_Signals.push_back(unplaced);
    CSerial_AdminItemLink group("pair");
    TestSwitch other(&m_Root);

    struct Case
    {
        const char* what;
        bool online, standby, bound;
        CmSignal *target, *source;
        int32_t expected;
    };
    const Case cases[] = {
        {"valid", true, false, true, target, source, eeRouter_Valid},
        {"source on another layer", true, false, true, target, foreign, eeRouter_LayerMismatch},
        {"standby", true, true, true, target, source, eeRouter_Offline},
        {"offline", false, false, true, target, source, eeRouter_Offline},
        {"layer not served", true, false, false, target, source, eeRouter_Offline},
        {"null source", true, false, true, target, nullptr, eeRouter_Invalid},
        {"target on no layer", true, false, true, unplaced, source, eeRouter_Invalid},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TestSwitch driver(&m_Root);
        Associate(driver, 0, 0, c.bound ? 0 : 2);
        driver.LoadSettings();
        driver.Initialize();
        if (c.online)
            driver.GoOnline();
        if (c.standby)
        {
            driver.SetLinkGroup(&group);
            group.SetPrimary(&other);
        }
        EXPECT_EQ(FindRouterForSignal(c.target, c.source), c.expected);
        driver.SetLinkGroup(nullptr);
    }
    EXPECT_TRUE(g_RouterInterfaces.empty());  // every driver left the list with its destructor
}

TEST_F(XSwitchTest, ConnectSwitchesEveryDriverLayerOfTheTargetLayerInOrder)
{
    TestSwitch driver(&m_Root);
    Associate(driver, 2, 0, 0);
    Associate(driver, 0, 0, 0);
    Associate(driver, 1, 0, 1);
    driver.LoadSettings();
    driver.Initialize();
    CmSignal* target = Target(layers[0], 3);
    CmSignal* source = Source(layers[0], 1);

    EXPECT_FALSE(OfferConnectToRouters(target, source));  // not online yet
    driver.GoOnline();
    EXPECT_TRUE(OfferConnectToRouters(target, source));
    using Switch = std::tuple<int, int, int>;
    EXPECT_EQ(driver.switches, (std::vector<Switch>{{3, 1, 0}, {3, 1, 2}}));
    EXPECT_EQ(driver.GetTargetEntry(2, 3)->GetRequestedSource(), 1);
}

TEST_F(XSwitchTest, ParkSourceReachesOnlyGadgetProviders)
{
    TestSwitch driver(&m_Root);
    Associate(driver, 0, 0, 0);
    driver.LoadSettings();
    driver.Initialize();
    driver.GoOnline();
    CmSignal* target = Target(layers[0], 0);
    CmSignal* park = Source(layers[0], CSerial_XSwitch::kParkSource);

    EXPECT_FALSE(OfferConnectToRouters(target, park));
    EXPECT_TRUE(driver.switches.empty());
    driver.gadgetProvider = true;
    EXPECT_TRUE(OfferConnectToRouters(target, park));
    EXPECT_EQ(driver.switches, (std::vector<std::tuple<int, int, int>>{{0, -2, 0}}));
}

// ---- reply supervision --------------------------------------------------------------------------

// Ticks of 100 ms without answers; the call-backs note the time they came at.
std::vector<std::string> RunTimeline(TestSwitch& driver, uint32_t untilMs)
{
    driver.events.clear();
    for (driver.now = 100; driver.now <= untilMs; driver.now += 100)
        driver.CheckReplyTimeouts(100);
    return driver.events;
}

TEST_F(XSwitchTest, ReplySupervisionSlowRetries)
{
    TestSwitch driver(&m_Root);
    driver.SetReplyTimeouts(10000, 11000, 2000);
    EXPECT_EQ(RunTimeline(driver, 15400),
              (std::vector<std::string>{"retry1@10100", "lost@11100", "lost@13200", "lost@15300"}));
    EXPECT_EQ(driver.GetReplyState(), CSerial_XSwitch::eReply_Lost);
    EXPECT_FALSE(driver.IsItemOnline());  // the loss was reported

    driver.events.clear();
    driver.ResetReplyTimer();
    driver.ResetReplyTimer();
    EXPECT_EQ(driver.events, (std::vector<std::string>{"restored+", "restored-"}));
    EXPECT_EQ(driver.GetReplyState(), CSerial_XSwitch::eReply_OK);
    EXPECT_TRUE(driver.IsItemOnline());
}

TEST_F(XSwitchTest, ReplySupervisionFastRetries)
{
    TestSwitch driver(&m_Root);
    driver.SetReplyTimeouts(500, 12000, 500);
    const auto events = RunTimeline(driver, 13300);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], "retry1@600");
    EXPECT_EQ(events[1], "retry2@1200");
    EXPECT_EQ(events[2], "retry3@1800");
    const std::vector<std::string> tail(events.end() - 4, events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"retry20@12000", "lost@12100", "lost@12700", "lost@13300"}));
}

TEST_F(XSwitchTest, ReplyStateRetryingFromTheSecondRetry)
{
    TestSwitch driver(&m_Root);
    driver.SetReplyTimeouts(500, 0, 500);
    RunTimeline(driver, 600);
    EXPECT_EQ(driver.GetReplyState(), CSerial_XSwitch::eReply_OK);
    driver.CheckReplyTimeouts(600);
    EXPECT_EQ(driver.GetReplyState(), CSerial_XSwitch::eReply_Retrying);
}

// ---- concurrency --------------------------------------------------------------------------------

TEST_F(XSwitchTest, ConcurrentLoadSettingsAndTakes)
{
    TestSwitch driver(&m_Root);
    Associate(driver, 0, 0, 0);
    Associate(driver, 1, 0, 0);
    driver.LoadSettings();
    driver.Initialize();
    driver.GoOnline();
    CmSignal* target = Target(layers[0], 1);
    CmSignal* source = Source(layers[0], 2);

    std::atomic<bool> stop{false};
    std::thread loader([&] {
        for (int i = 0; i < 300; ++i)
            driver.LoadSettings();
        stop = true;
    });
    int offers = 0;
    while (!stop)
    {
        EXPECT_NE(FindRouterForSignal(target, source), eeRouter_LayerMismatch);
        OfferConnectToRouters(target, source);
        ++offers;
    }
    loader.join();
    std::lock_guard hold(driver.m_CallLock);
    for (const auto& [t, s, l] : driver.switches)
    {
        EXPECT_EQ(t, 1);
        EXPECT_EQ(s, 2);
        EXPECT_TRUE(l == 0 || l == 1);
    }
    EXPECT_GT(offers, 0);
}

}  // namespace
