/*
 * Exercises the router driver base in both directions: takes going out to a driver and crosspoints
 * reported back in. A recording driver replaces the hardware, and fixtures build small matrices of
 * layers and signals. Tests write bindings as settings text, and LoadSettings turns them into
 * layer records; takes offered through the router list also need Initialize and an online driver,
 * while reports need neither. The report tests run the request queue by hand, so what they queue
 * can be checked only after a pass. The last test follows a driver through the item lifecycle to
 * its deletion.
 */
#include "drivers/routers/xswitch.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "comm/comm_test_support.h"
#include "comm/communication_service.h"
#include "comm/item_lifecycle.h"
#include "comm/link_group.h"
#include "comm/protocol_table.h"
#include "drivers/routers/layer_binding_codec.h"
#include "engine/connect_test_fixture.h"
#include "engine/daily_log.h"
#include "engine/engine_test_support.h"
#include "engine/queued_connect.h"
#include "engine/request_queue.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"

namespace xswitch_test {

// Records what the base asks of a driver and answers from plain fields. The base's own table of
// requested sources, its bindings and its reply timer stay in use, so the tests see their real
// behaviour.
class TestSwitch : public CSerial_XSwitch
{
public:
    // Eight layers make driver layers 0 to 7 valid; a binding on layer 8 must be ignored, which
    // the binding cases rely on.
    explicit TestSwitch(CMatrix* configuration) : root(configuration) { SetLayerCount(8); }
    CMatrix* GetDocumentMatrix(uint32_t) override { return root; }
    bool SetCrosspoint(int target, int source, int layer) override
    {
        // Guards the list of switches alone; the event list and the time have no lock, so tests
        // that use those stay on one thread.
        std::lock_guard hold(m_CallLock);
        switches.emplace_back(target, source, layer);
        return accepts;
    }
    bool IsGadgetProvider() override { return gadgetProvider; }
    // The sign keeps the argument visible: "restored+" when communication was not OK before this
    // answer, "restored-" when it already was.
    void OnCommunicationRestored(bool wasNotOk) override { events.push_back(wasNotOk ? "restored+" : "restored-"); }
    void OnCommunicationLost() override { events.push_back("lost@" + std::to_string(now)); }
    // Notes the attempt number and the simulated time, so "retry2@1200" is the second retry, made
    // on the tick that reached 1200 ms.
    bool OnRetry(uint32_t attempt) override
    {
        events.push_back("retry" + std::to_string(attempt) + "@" + std::to_string(now));
        return true;
    }
    /// Sets a setting on the item's own set (no settings store in these tests).
    void Set(const std::string& name, const std::string& value) { GetSettings().SetAttribute(name, value); }
    // Takes through the router list are refused until this has run, even when the layer is bound
    // and the driver is initialized.
    void GoOnline() { ReportCommState(true); }

    std::mutex m_CallLock;
    std::vector<std::tuple<int, int, int>> switches;
    std::vector<std::string> events;
    // Simulated milliseconds, advanced by RunTimeline before each tick so that call-backs are
    // stamped with the tick that caused them.
    uint32_t now = 0;
    bool accepts = true;
    bool gadgetProvider = false;
    // Not owned. Null means that the driver has no configuration; it is public so that a test can
    // take the configuration away after binding.
    CMatrix* root;
};

// A configuration with three real layers of 4 targets and 4 sources.
class XSwitchTest : public ::testing::Test
{
protected:
    XSwitchTest()
    {
        // The layer list grows by one before each SetAt, so index i exists when the layer is put
        // there.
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
    // Signals go first because they are placed on the layers. The matrix is a member and outlives
    // this body, so its slots are set to null before the layers are deleted and it is left with no
    // dangling pointers.
    ~XSwitchTest() override
    {
        for (CmSignal* signal : m_Signals)
            delete signal;
        for (int i = 0; i < 3; ++i)
            m_Root.GetLayers().SetAt(i, nullptr);
        for (CmLayer* layer : layers)
            delete layer;
    }
    // Places a new signal as the layer's target at that index. The fixture keeps and deletes it,
    // so callers must not.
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
    // Writes the matrix layer's RSN as the text of one association of a driver layer. It changes
    // no binding by itself: the driver picks it up at its next LoadSettings.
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
// One set of settings and the records it must yield. A record belongs to a matrix layer, and its
// mask has bit n set for driver layer n, so driver layers 0 and 1 on one matrix layer give one
// record with 0x3.
struct BindingCase
{
    const char* what;
    std::vector<Association> associations;
    std::vector<std::pair<std::string, std::string>> settings;
    // expected records in creation order: matrix layer, mask, Local
    std::vector<std::tuple<int, uint64_t, bool>> records;
    // The union of the record masks. Driver layer 2 on two matrix layers gives two records of 0x4
    // but still a bound mask of 0x4.
    uint64_t boundMask;
};

TEST_F(XSwitchTest, LoadSettingsBindsTheAssociatedLayers)
{
    // The last case gives driver layers 8 and 3 to matrix layer 0. With eight layers, 8 is out of
    // range and dropped, while 3 still binds as bit 3, 0x8: one bad entry does not spoil the
    // others.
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
        // A new driver for each case, so settings left by the case before cannot bind anything.
        TestSwitch driver(&m_Root);
        for (const Association& a : c.associations)
            Associate(driver, a.layer, a.association, a.matrixLayer);
        for (const auto& [name, value] : c.settings)
            driver.Set(name, value);
        driver.LoadSettings();
        const auto bindings = driver.GetBindings();
        // Must stop the test on a mismatch, because the loop below uses one index for both lists.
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

// A second LoadSettings has to replace the records of the first: appending would show two bindings
// here. Without a configuration there is no matrix to look the RSN up in, so the same setting
// binds nothing.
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

// The walk starts at -1 and ends with -1. The argument itself is excluded, so passing each result
// back in visits bound layers 3 and 7 once each and cannot loop.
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

// The request is noted in the target table before or despite the driver's answer, so a refused
// take still leaves its source there. A later take on the same target replaces it.
TEST_F(XSwitchTest, RequestSwitchRecordsEvenWhenRefused)
{
    TestSwitch driver(&m_Root);
    driver.accepts = false;
    EXPECT_FALSE(driver.RequestSwitch(2, 3, 1));
    // The argument orders differ: RequestSwitch takes target, source, layer, while GetTargetEntry
    // takes layer, target. Target 2 of layer 1 was asked for source 3.
    EXPECT_EQ(driver.GetTargetEntry(1, 2)->GetRequestedSource(), 3);
    EXPECT_EQ(driver.GetTargetEntry(1, 0)->GetRequestedSource(), -1);
    // An index outside the table's range gives null, so callers have to check the result. An entry
    // nobody requested exists with source -1, as the line above shows.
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
    // The group and the other driver are declared outside the loop so that they outlive each
    // driver that joins the group.
    CSerial_AdminItemLink group("pair");
    TestSwitch other(&m_Root);

    struct Case
    {
        const char* what;
        bool online, standby, bound;
        CmSignal *target, *source;
        int32_t expected;
    };
    // The first case is the one that passes; each of the others changes one condition and names
    // the answer it must give. A standby driver, an offline one and one that does not serve the
    // layer all answer the same, eeRouter_Offline.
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
        // An unserved layer is made by binding the driver to matrix layer 2 while the target sits
        // on layer 0, so the driver is online and has a binding, just not the needed one.
        Associate(driver, 0, 0, c.bound ? 0 : 2);
        driver.LoadSettings();
        driver.Initialize();
        if (c.online)
            driver.GoOnline();
        if (c.standby)
        {
            driver.SetLinkGroup(&group);
            // Making another driver the group's primary puts this one on standby although it is
            // still online.
            group.SetPrimary(&other);
        }
        EXPECT_EQ(FindRouterForSignal(c.target, c.source), c.expected);
        // Leaves the group before the driver is destroyed at the end of the pass, as the group
        // lives on into the next case.
        driver.SetLinkGroup(nullptr);
    }
    // The second driver still exists here but was never initialized, so it was not on the list to
    // begin with.
    EXPECT_TRUE(g_RouterInterfaces.empty());  // every driver left the list with its destructor
}

// The bindings are written as 2, 0, 1, yet the takes must come out in ascending driver layer
// order, 0 then 2. Driver layer 1 belongs to another matrix layer and gets nothing.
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
    // A take through the router list is noted in the target table just like a direct
    // RequestSwitch: target 3 of driver layer 2 now wants source 1.
    EXPECT_EQ(driver.GetTargetEntry(2, 3)->GetRequestedSource(), 1);
}

// Covers driver layers that do not fit in a 64-bit word, with picks on both sides of the boundary:
// 63 and 64, and 250 and 251. A count of 251 makes 250 the last valid layer.
TEST_F(XSwitchTest, EveryDriverLayerOfA251LayerRouterBindsAndTakes)
{
    TestSwitch driver(&m_Root);
    driver.SetLayerCount(251);
    for (int layer : {63, 64, 100, 250, 251})
        Associate(driver, layer, 0, 1);
    Associate(driver, 100, 1, 0);  // an alias of driver layer 100 on another matrix layer
    driver.LoadSettings();
    driver.Initialize();
    driver.GoOnline();
    for (int layer : {63, 64, 100, 250})
        EXPECT_TRUE(driver.IsLayerBound(layer)) << layer;
    EXPECT_FALSE(driver.IsLayerBound(251)) << "beyond the layer count";
    EXPECT_FALSE(driver.IsLayerBound(65));
    // One record for matrix layer 1, which holds 63, 64, 100 and 250, and one for matrix layer 0,
    // which holds the alias of 100.
    ASSERT_EQ(driver.GetBindings().size(), 2u);
    EXPECT_TRUE(driver.GetBindings()[0].mask.test(250));
    // Layers from 64 up must be left out here, not wrapped round: layer 64 folded into a 64-bit
    // mask would show up as bit 0.
    EXPECT_EQ(driver.GetBoundLayerMask(), uint64_t{1} << 63) << "the first 64 layers' mask";
    EXPECT_EQ(driver.NextLayerIndex(-1), 63);
    EXPECT_EQ(driver.NextLayerIndex(63), 64);
    EXPECT_EQ(driver.NextLayerIndex(64), 100);
    EXPECT_EQ(driver.NextLayerIndex(100), 250);
    EXPECT_EQ(driver.NextLayerIndex(250), -1);
    EXPECT_EQ(driver.NextLayerIndex(255), -1);

    EXPECT_TRUE(OfferConnectToRouters(Target(layers[1], 2), Source(layers[1], 3)));
    using Switch = std::tuple<int, int, int>;
    EXPECT_EQ(driver.switches, (std::vector<Switch>{{2, 3, 63}, {2, 3, 64}, {2, 3, 100}, {2, 3, 250}}));
    // Emptied so that the second take is judged alone; driver layer 100 serves both matrix layers
    // and would otherwise appear from the first take too.
    driver.switches.clear();
    EXPECT_TRUE(OfferConnectToRouters(Target(layers[0], 1), Source(layers[0], 0)));
    EXPECT_EQ(driver.switches, (std::vector<Switch>{{1, 0, 100}})) << "the alias's matrix layer";
}

// The park source is a source index of its own, -2, not a position on the layer. A driver that is
// no gadget provider must refuse it before SetCrosspoint is reached; otherwise the driver would be
// handed -2 as a source number.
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
    // Drops events of an earlier run. The simulated time starts again at 100, but the driver's own
    // reply timer is not reset and carries on from where it was.
    driver.events.clear();
    for (driver.now = 100; driver.now <= untilMs; driver.now += 100)
        driver.CheckReplyTimeouts(100);
    return driver.events;
}

TEST_F(XSwitchTest, ReplySupervisionSlowRetries)
{
    TestSwitch driver(&m_Root);
    // In the order given: silence before a retry, silence before the loss, and the interval at
    // which the loss is repeated. A limit has to be exceeded, not just reached, so with 100 ms
    // ticks 10000 fires at 10100 and 11000 at 11100. The repeats then come 2100 apart, at 13200
    // and 15300.
    driver.SetReplyTimeouts(10000, 11000, 2000);
    EXPECT_EQ(RunTimeline(driver, 15400),
              (std::vector<std::string>{"retry1@10100", "lost@11100", "lost@13200", "lost@15300"}));
    EXPECT_EQ(driver.GetReplyState(), CSerial_XSwitch::eReply_Lost);
    EXPECT_FALSE(driver.IsItemOnline());  // the loss was reported

    driver.events.clear();
    // The first answer after the loss finds the state not OK and the second finds it OK, which
    // shows that the call-back comes with each answer and not just on a change.
    driver.ResetReplyTimer();
    driver.ResetReplyTimer();
    EXPECT_EQ(driver.events, (std::vector<std::string>{"restored+", "restored-"}));
    EXPECT_EQ(driver.GetReplyState(), CSerial_XSwitch::eReply_OK);
    EXPECT_TRUE(driver.IsItemOnline());
}

TEST_F(XSwitchTest, ReplySupervisionFastRetries)
{
    TestSwitch driver(&m_Root);
    // A 500 ms limit fires at 600 and then starts over, so retry n comes at n x 600 and the
    // twentieth at 12000. The loss at 12100 counts from the last answer, not from the last retry,
    // and ends the retries: from then on the loss repeats every 600 ms.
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
    // A loss time of 0 declares no loss here: the state moves on to retrying instead of lost,
    // although 1200 ms pass without an answer.
    driver.SetReplyTimeouts(500, 0, 500);
    RunTimeline(driver, 600);
    EXPECT_EQ(driver.GetReplyState(), CSerial_XSwitch::eReply_OK);
    // One long tick counts like six short ones. It exceeds the 500 ms limit a second time, and the
    // second retry is what turns the state from OK to retrying; a single missed answer does not
    // show.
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
    // Rebuilds the bindings over and over while the test's own thread walks them, so a reader that
    // saw a half-built list would get the chance to fail.
    std::thread loader([&] {
        for (int i = 0; i < 300; ++i)
            driver.LoadSettings();
        stop = true;
    });
    int offers = 0;
    while (!stop)
    {
        // Both signals are on one layer, so a mismatch could come only from inconsistent bindings.
        // Other answers are accepted.
        EXPECT_NE(FindRouterForSignal(target, source), eeRouter_LayerMismatch);
        OfferConnectToRouters(target, source);
        ++offers;
    }
    loader.join();
    std::lock_guard hold(driver.m_CallLock);
    for (const auto& [t, s, l] : driver.switches)
    {
        // However the reloads fall, a recorded take must carry the one target and source that were
        // offered and one of the two bound driver layers.
        EXPECT_EQ(t, 1);
        EXPECT_EQ(s, 2);
        EXPECT_TRUE(l == 0 || l == 1);
    }
    // Without at least one pass of the loop the checks inside it would have shown nothing.
    EXPECT_GT(offers, 0);
}

// ---- crosspoint reports ---------------------------------------------------------------------------

// What a report queued, seen from the engine: outbound requests are caught when the engine
// starts to execute them (a module defers them), inbound ones by the engine's trace of them.
struct SOutbound
{
    int32_t operation;
    CmSignal* target;
    CmSignal* source;
    uint64_t slotMask;
    uint32_t flags;
    // The component in whose name the request runs; the cases expect the virtual layer here, while
    // the driver appears just by name.
    CComponent* requester;
    std::string requesterName;
    // Kept for its address alone and never followed, since the request that owned the ticket may
    // be gone when the test compares.
    const CxTicket* ticket;

    // Signals, requester and ticket compare by address, so an equal name on another object does
    // not pass.
    bool operator==(const SOutbound&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. Target and
// source may be null and then print as a dash.
void PrintTo(const SOutbound& r, std::ostream* out)
{
    *out << "{op " << r.operation << ", " << (r.target ? r.target->GetName() : "-") << " <- "
         << (r.source ? r.source->GetName() : "-") << ", mask " << std::hex << r.slotMask << std::dec << ", flags "
         << r.flags << ", by " << r.requester << " \"" << r.requesterName << "\", ticket " << r.ticket << "}";
}

// Lets the hook, a free function without access to the fixture, reach the running test's list. It
// is null outside a test, and the hook checks for that.
std::vector<SOutbound>* g_pOutbound = nullptr;

bool CatchOutbound(CmSignal*, CQueued* request)
{
    // Requests of other kinds fail the cast and are not recorded, but they are deferred like the
    // rest.
    if (auto* connect = dynamic_cast<CQueued_ConnectOutbound*>(request); connect && g_pOutbound)
        g_pOutbound->push_back({connect->GetOperation(), connect->GetTarget(), connect->GetSource(),
                                connect->GetSlotMask(), connect->GetFlags(), connect->GetRequester(),
                                connect->GetRequesterName(), connect->GetTicket()});
    return true;  // deferred: the test looks at the request, nothing is switched
}

// A configuration with two real layers "R" and "R2" (4 x 4), and two virtual layers "V" and
// "V2" whose slots show R's signals. The driver "Quartz 1" binds driver layer 0 to R, 1 to V,
// 2 to V and R2, 3 to V and V2; layer 4 stays unbound. The request queues run by hand.
class ReportCrosspointTest : public connect_test::ConnectFixture
{
protected:
    void SetUp() override
    {
        m_DailyLog.emplace("mv-xswitch-report");
        // Starts from the hooks in force and replaces one, so the others keep working as the base
        // fixture set them.
        SEngineHooks hooks = GetEngineHooks();
        hooks.isDeferredByModule = &CatchOutbound;
        m_pCatch.emplace(hooks);
        g_pOutbound = &m_Outbound;
        GetRequestQueueService().Start(CRequestQueueService::EThreads::Manual);

        real = MakeLayer("R", 4);
        real2 = MakeLayer("R2", 4);
        virt = MakeLayer("V", 4);
        virt2 = MakeLayer("V2", 4);
        for (int i = 0; i < 4; ++i)
        {
            targets.push_back(MakeTarget("T" + std::to_string(i), real));
            sources.push_back(MakeSource("S" + std::to_string(i), real));
            targets2.push_back(MakeTarget("U" + std::to_string(i), real2));
            sources2.push_back(MakeSource("W" + std::to_string(i), real2));
        }
        park = MakeSignal("Park");
        ASSERT_TRUE(park->SetSourceIndex(real, CSerial_XSwitch::kParkSource));
        black = MakeSignal("Black");
        real->SetParkSignalIfUnset(black);  // the targets' disconnect source
        // Both virtual layers show the same signals as the real layer, so one report can lead to
        // requests on several layers for the same target.
        for (CmLayer* layer : {virt, virt2})
        {
            layer->SetVirtual(true);
            for (int i = 0; i < 3; ++i)  // slot 3 stays empty on both sides
            {
                layer->SetTargetSlot(i, targets[i]);
                layer->SetSourceSlot(i, sources[i]);
            }
        }
        // Source 3 is thus present on one virtual layer and missing on the other, which the ticket
        // test needs to make the first layer produce no request.
        virt2->SetSourceSlot(3, sources[3]);
        // With auto fade on, requests from this layer are expected with 0x00F0 plus bit 63.
        virt->SetInboundRuleMask(0x00F0);
        virt->SetAutoFade(true);
        virt2->SetInboundRuleMask(0x8000'0000'0000'0F00ull);  // bit 63 is the auto-fade bit's

        m_Protocol.title = "Test";
        // The key, not the title, is what the daily log shows in brackets behind the driver's
        // name.
        m_Protocol.key = "X-Switch-Test";
        driver = std::make_unique<TestSwitch>(m_Root.get());
        driver->SetDisplayName("Quartz 1");
        driver->SetProtocol(&m_Protocol);
        // Reports go through the item's configuration (the hooks hold any of them).
        CSerial_AdminAccess::Configuration(*driver) = reinterpret_cast<CMatrix_Document*>(&m_Marker);
        Bind(0, 0, real);
        Bind(1, 0, virt);
        Bind(2, 0, virt);
        Bind(2, 1, real2);
        Bind(3, 0, virt);
        Bind(3, 1, virt2);
        // Runs after the layers exist and the bindings are written, since it looks the RSNs up in
        // the matrix. The driver is neither initialized nor brought online here, and reports work
        // all the same.
        driver->LoadSettings();
    }
    void TearDown() override
    {
        // The driver goes before the queues stop, and both queues stop before the hook and the log
        // folder go, so no request can still run into a missing list or folder.
        driver.reset();
        GetRequestQueueService().StopRequests();
        GetRequestQueueService().StopReports();
        g_pOutbound = nullptr;
        m_pCatch.reset();
        m_DailyLog.reset();
    }
    void Bind(int layer, int association, CmLayer* matrixLayer)
    {
        driver->Set(layer_binding::AssociatedName(layer, association), matrixLayer->GetRsn().Format());
    }

    /// Runs what the report queued; the inbound requests as the engine traced them
    /// ("Switch T <== S" or "Info T <== S"), in order.
    std::vector<std::string> RunInbound()
    {
        // This pass executes what was queued: outbound requests end in the hook's list, inbound
        // ones leave lines in the trace. Checks on the outbound list must therefore come after
        // this call.
        GetRequestQueueService().RunRequestsPass(EQueueWake::Event);
        const std::string text = m_Trace.Text();
        std::vector<std::string> lines;
        // Begins where the last call stopped reading, so lines already returned do not come back.
        for (size_t at = m_TraceSeen; (at = text.find(" -- ", at)) != std::string::npos; at += 4)
        {
            const size_t end = text.find_first_of("\r\n", at);
            std::string line = text.substr(at + 4, end - at - 4);
            const size_t colon = line.find(':');
            // compare gives 0 on a match, so a line is skipped when its kind is neither "Switch"
            // nor "Info".
            if (colon == std::string::npos || (line.compare(0, colon, "Switch") && line.compare(0, colon, "Info")))
                continue;
            const size_t pair = line.find_first_not_of(' ', colon + 1);
            const size_t suffix = line.find(" - ", pair);  // " - Unchanged" / " - Changed"
            // The suffix is cut together with the one character before it. For "Info: A <== B  -
            // Changed" the pair starts at 6 and the suffix at 14, so 14 - 6 - 1 = 7 characters
            // remain: "A <== B". Without a suffix the rest of the line is taken.
            lines.push_back(line.substr(0, colon) + " " + line.substr(pair, suffix == std::string::npos ? suffix : suffix - pair - 1));
        }
        m_TraceSeen = text.size();
        return lines;
    }
    static std::string Pair(const char* kind, CmSignal* target, CmSignal* source)
    {
        return std::string(kind) + " " + target->GetDecoratedName() + " <== " + source->GetDecoratedName();
    }
    std::string DailyLog()
    {
        // The log is written by the report queue, so it needs its own pass before the file is
        // read. Binary reading keeps the "\r\n" that the log test looks for.
        GetRequestQueueService().RunReportsPass(EQueueWake::Event);
        std::ifstream in(GetDailyLog().GetFilePath(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    CmLayer *real = nullptr, *real2 = nullptr, *virt = nullptr, *virt2 = nullptr;
    std::vector<CmSignal*> targets, sources, targets2, sources2;
    CmSignal* park = nullptr;
    CmSignal* black = nullptr;
    std::unique_ptr<TestSwitch> driver;
    std::vector<SOutbound> m_Outbound;
    SSerialProtocolInfo m_Protocol{};
    // Optional, like the hooks below, so that SetUp and TearDown decide when each begins and ends
    // instead of the member order.
    std::optional<engine_test::ScopedDailyLogFolder> m_DailyLog;
    std::optional<ScopedEngineHooks> m_pCatch;
    // Length of the trace text already read by RunInbound.
    size_t m_TraceSeen = 0;
    // Its address alone is used, as the configuration pointer the driver is given.
    int m_Marker = 0;
};

TEST_F(ReportCrosspointTest, ReportsBecomeTheRequestsOfEachBoundLayer)
{
    constexpr uint64_t kAutoFade = uint64_t{1} << 63;
    struct Case
    {
        const char* what;
        int target, source, layer, flags;
        bool clear;
        std::vector<std::string> inbound;
        std::vector<SOutbound> outbound;
    };
    // Driver layer 2 shows the split: a report of target 2 and source 1 queues an outbound request
    // for the virtual layer's T2 and S1 and an inbound one for R2's own U2 and W1. With clear, a
    // virtual layer ignores which source was named and asks for the target's disconnect source on
    // all slots, even if that source has no signal; source -1 still gives nothing.
    const Case cases[] = {
        {"real layer: the router's state comes in", 1, 2, 0, 0, false,
         {Pair("Switch", targets[1], sources[2])}, {}},
        {"real layer, status answer", 1, 2, 0, 2, false, {Pair("Info", targets[1], sources[2])}, {}},
        {"real layer, park source", 0, -2, 0, 0, false, {Pair("Switch", targets[0], park)}, {}},
        {"real layer ignores clear", 2, 3, 0, 0, true, {Pair("Switch", targets[2], sources[3])}, {}},
        {"virtual layer enforces its state: outbound with its rule mask", 1, 2, 1, 0, false, {},
         {{eeConnect, targets[1], sources[2], 0xF0 | kAutoFade, 0, virt, "Quartz 1", nullptr}}},
        {"virtual layer, status answer", 0, 1, 1, 2, false, {},
         {{eeConnect, targets[0], sources[1], 0xF0 | kAutoFade, 2, virt, "Quartz 1", nullptr}}},
        {"virtual layer, clear asks for the disconnect source", 2, 0, 1, 0, true, {},
         {{eeDisconnect, targets[2], black, kAllSlots, 0, virt, "", nullptr}}},
        {"virtual layer, clear with a source index without signal", 1, 3, 1, 0, true, {},
         {{eeDisconnect, targets[1], black, kAllSlots, 0, virt, "", nullptr}}},
        {"virtual then real layer of one driver layer", 2, 1, 2, 0, false, {Pair("Switch", targets2[2], sources2[1])},
         {{eeConnect, targets[2], sources[1], 0xF0 | kAutoFade, 0, virt, "Quartz 1", nullptr}}},
        {"two virtual layers; bit 63 only from auto fade", 0, 2, 3, 0, false, {},
         {{eeConnect, targets[0], sources[2], 0xF0 | kAutoFade, 0, virt, "Quartz 1", nullptr},
          {eeConnect, targets[0], sources[2], 0x0F00, 0, virt2, "Quartz 1", nullptr}}},
        // Ignored.
        {"unbound driver layer", 1, 1, 4, 0, false, {}, {}},
        {"driver layer 64", 1, 1, 64, 0, false, {}, {}},
        {"negative driver layer", 1, 1, -1, 0, false, {}, {}},
        {"negative target", -1, 1, 0, 0, false, {}, {}},
        {"target without signal", 3, 1, 1, 0, false, {}, {}},
        {"target beyond the layer", 4, 1, 0, 0, false, {}, {}},
        {"source -1", 1, -1, 0, 0, false, {}, {}},
        {"source -1 with clear on a virtual layer", 1, -1, 1, 0, true, {}, {}},
        {"source without signal, virtual layer", 1, 3, 1, 0, false, {}, {}},
        {"source beyond the layer", 1, 9, 0, 0, false, {}, {}},
    };
    // Reads past whatever the set-up left in the trace, so the first case starts clean.
    RunInbound();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_Outbound.clear();
        driver->ReportCrosspoint(c.target, c.source, c.layer, c.flags, nullptr, c.clear);
        // Has to come before the outbound check, because the requests reach that list only when
        // this runs them.
        EXPECT_EQ(RunInbound(), c.inbound);
        EXPECT_EQ(m_Outbound, c.outbound);
    }
}

// A ticket has one owner, so of several requests from one report just one can carry it: the first
// that is really made, not the first layer in line.
TEST_F(ReportCrosspointTest, TheTicketGoesWithTheFirstRequest)
{
    auto ticket = std::make_unique<CxTicket_probel>(3, 2, 0, "tag", 7);
    // The address is taken before the move empties the pointer.
    const CxTicket* sent = ticket.get();
    driver->ReportCrosspoint(0, 2, 3, 0, std::move(ticket), false);
    RunInbound();
    ASSERT_EQ(m_Outbound.size(), 2u);
    EXPECT_EQ(m_Outbound[0].requester, virt);
    EXPECT_EQ(m_Outbound[0].ticket, sent);
    EXPECT_EQ(m_Outbound[1].ticket, nullptr);

    // Source 3 is empty on V but not on V2: V makes no request, so V2's gets the ticket.
    m_Outbound.clear();
    auto second = std::make_unique<CxTicket_probel>();
    const CxTicket* kept = second.get();
    driver->ReportCrosspoint(1, 3, 3, 0, std::move(second), false);
    RunInbound();
    ASSERT_EQ(m_Outbound.size(), 1u);
    EXPECT_EQ(m_Outbound[0].requester, virt2);
    EXPECT_EQ(m_Outbound[0].ticket, kept);
}

TEST_F(ReportCrosspointTest, InboundRequestsNameTheDriverAndItsProtocol)
{
    driver->ReportCrosspoint(1, 2, 0, 0, nullptr, false);
    // Both reports are queued before either is run, yet the first must still show the protocol.
    // The name is therefore fixed when the report is made, not when the request executes.
    driver->SetProtocol(nullptr);
    driver->ReportCrosspoint(1, 1, 0, 0, nullptr, false);
    EXPECT_EQ(RunInbound(), (std::vector<std::string>{Pair("Switch", targets[1], sources[2]),
                                                       Pair("Switch", targets[1], sources[1])}));
    // Read after RunInbound, since executing the requests is what produces the log entries.
    const std::string log = DailyLog();
    EXPECT_NE(log.find(" - Quartz 1 [X-Switch-Test]\r\n\t<< "), std::string::npos) << log;
    EXPECT_NE(log.find(" - Quartz 1\r\n\t<< "), std::string::npos) << log;
}

TEST_F(ReportCrosspointTest, NothingWithoutTheConfiguration)
{
    TestSwitch detached(nullptr);
    detached.Set(layer_binding::AssociatedName(0, 0), real->GetRsn().Format());
    detached.LoadSettings();
    detached.ReportCrosspoint(1, 2, 0, 0, nullptr, false);
    // Bound, then the configuration goes away.
    TestSwitch orphan(m_Root.get());
    orphan.Set(layer_binding::AssociatedName(1, 0), virt->GetRsn().Format());
    orphan.LoadSettings();
    // Makes sure the silence that follows comes from the missing configuration and not from a
    // missing binding.
    ASSERT_EQ(orphan.GetBindings().size(), 1u);
    orphan.root = nullptr;
    // Clear on a virtual layer would normally ask for a disconnect without needing the named
    // source, so this path has to notice the missing configuration as well.
    orphan.ReportCrosspoint(1, 2, 1, 0, nullptr, true);
    EXPECT_TRUE(RunInbound().empty());
    EXPECT_TRUE(m_Outbound.empty());
}

// A driver that leaves the unlisting to a base destructor: the engine threads reach it through
// the router list until the lifecycle takes it off.
class XSwitchListedAtDestruction : public CSerial_XSwitch
{
public:
    explicit XSwitchListedAtDestruction(bool* listed) : m_pListed(listed) {}
    // Virtual calls made in this destructor still reach this class's override, so the flag is set
    // if the list holds the driver at this moment. In a base destructor the override would no
    // longer be called.
    ~XSwitchListedAtDestruction() override { BeginSalvoAll(); }  // reaches BeginSalvo only while listed
    void BeginSalvo() override { *m_pListed = true; }

private:
    // Points to a variable of the test, because the result has to be read after the item is
    // deleted.
    bool* m_pListed;
};

TEST(XSwitchLifecycleTest, ADeletedDriverIsOffTheRouterListBeforeItsDestructorsRun)
{
    CSerial_Admin::ResetForTesting();
    // Supplies an empty list of configured connections, so the supervisor has just the one item
    // added below to handle.
    CSerial_Admin::SetConnectionSource({[] { return std::vector<ConfiguredConnectionPtr>{}; }, {}});
    bool listed = false;
    // Allocated without an owner here: the lifecycle deletes it once it is terminated, and the
    // pointer must not be used after that.
    auto* item = new XSwitchListedAtDestruction(&listed);
    item->SetPortText("X");
    item->Initialize();  // as the program's creators do: the driver lists its router interface
    ASSERT_TRUE(CSerial_Admin::ItemActivate(item, "X"));
    CSerial_Admin::RestartSupervisor(2);
    BeginSalvoAll();
    // Without this the later check would pass even for a driver that was never listed.
    ASSERT_TRUE(listed) << "the started driver is on the router list";

    listed = false;
    ASSERT_TRUE(CSerial_Admin::ItemTerminate(item));
    // Termination, detaching and deletion take several supervisor passes. The limit of 100 turns a
    // lifecycle that never finishes into a failure below instead of a hang.
    for (int n = 0; n < 100 && (CSerial_Admin::HasLifecycleWork() || !CSerial_Admin::GetItems().empty()); ++n)
        CSerial_Admin::RestartSupervisor(2);
    EXPECT_FALSE(CSerial_Admin::HasLifecycleWork()) << "terminated, detached and deleted";
    EXPECT_FALSE(listed) << "the destructor found the driver still listed";
    comm_test::DrainItems();
    // Undoes the connection source set above, which is shared by the whole process and would
    // otherwise reach later tests.
    CSerial_Admin::ResetConnectionSource();
}

}  // namespace
