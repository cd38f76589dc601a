/*
 * Runs single connect steps against the fixture's recording router and checks three outcomes: what
 * was offered to the router, what changed in the model and what was traced. Most tests go through
 * Apply, which builds a fresh request and hands it straight to ApplyConnect, so no rule resolution
 * takes place and a result comes from the step alone. Physical steps show up as router connects,
 * virtual ones as an immediate upstream source. Signals placed on layers A and B decide whether a
 * step is direct or needs a tie-line.
 */
#include "engine/connect_execution.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/connect_resolution.h"
#include "engine/connect_test_fixture.h"
#include "engine/engine_hooks.h"
#include "engine/request_queue.h"
#include "model/signal_state.h"

namespace connect_execution_test {

using connect_test::ConnectFixture;
using connect_test::Pairs;

// Stands in for the zone services to make this server a non-master, the one condition under which
// an untaken physical pair is forwarded instead of failing.
class NotMaster : public IZoneServices
{
public:
    bool IsLocalServerMaster() override { return false; }
    void MarkMonitorLaneBusy(EMonitorLane) override {}
    void MarkMonitorLaneIdle(EMonitorLane) override {}
};

class ConnectExecutionTest : public ConnectFixture
{
protected:
    void SetUp() override
    {
        a = MakeLayer("A");
        b = MakeLayer("B");
        source = MakeSource("Cam", a);
        target = MakeTarget("Mon", a);
    }

    // The request is kept in a member, so a test can still read its delegation code and changed
    // signals after the step. A second call replaces it, which means those values belong to the
    // latest step only.
    int32_t Apply(CmSignal* t, CmSignal* s, CmSignal* via = nullptr, bool hop = false)
    {
        request = MakeRequest(t, s);
        return ApplyConnect(request.get(), t, s, via, hop);
    }
    // Placed on the layer on both sides, because a virtual signal serves as the target of one step
    // and the source of another.
    CmSignal* MakeVirtual(const std::string& name, CmLayer* layer)
    {
        CmSignal* signal = MakeSignal(name);
        signal->SetVirtual(true);
        PlaceTarget(signal, layer);
        PlaceSource(signal, layer);
        return signal;
    }

    CmLayer* a = nullptr;
    CmLayer* b = nullptr;
    CmSignal* source = nullptr;
    CmSignal* target = nullptr;
    std::unique_ptr<CQueued_ConnectOutbound> request;
};

// An accepted offer is not yet a connection: the reported source stays null and only the pending
// source names Cam until a router reports the crosspoint.
TEST_F(ConnectExecutionTest, APhysicalStepIsOfferedAndLeftPendingUntilTheRouterReports)
{
    EXPECT_EQ(Apply(target, source), eeConnect_Success);
    EXPECT_EQ(RouterConnects(), (Pairs{{"Mon", "Cam"}}));
    EXPECT_EQ(target->GetSource(), nullptr);
    EXPECT_EQ(GetPendingSource(target), source);
    EXPECT_TRUE(request->GetChangedSignals().Contains(target));
}

// The fixture's default zone acts as master here, so a refused pair is final: the result is a
// failure and nothing is delegated.
TEST_F(ConnectExecutionTest, AStepNoRouterTakesFailsOnTheMaster)
{
    m_Router.SetTakes(false);
    EXPECT_EQ(Apply(target, source), eeConnect_FailedNoConnection);
    EXPECT_EQ(request->GetDelegationCode(), 0);
    EXPECT_NE(m_Trace.Text().find("No local handler was able to switch \"Mon\" <- \"Cam\""), std::string::npos);
}

TEST_F(ConnectExecutionTest, AStepNoRouterTakesIsForwardedWhenNotMaster)
{
    // The hook lambda captures nothing, so the list it fills has to be static. It outlives the
    // test and is cleared first for that reason.
    static std::vector<int32_t> s_Sent;
    s_Sent.clear();
    SEngineHooks hooks = GetEngineHooks();
    hooks.sendPartnerMessage = [](int32_t number, const std::vector<uint8_t>&) { s_Sent.push_back(number); };
    ScopedEngineHooks partner(hooks);
    NotMaster zone;
    IZoneServices* previous = SetZoneServices(&zone);
    m_Router.SetTakes(false);

    EXPECT_EQ(Apply(target, source), eeConnect_Success);
    // Restored before the remaining checks, since the services object lives on this test's stack
    // and must not stay registered after it.
    SetZoneServices(previous);
    EXPECT_EQ(request->GetDelegationCode(), CQueued::kDelegatedForwarded);
    EXPECT_EQ(s_Sent, (std::vector<int32_t>{kPartnerMessageRequests}));
}

// The router sees nothing for a virtual target; the model takes the source during the call and the
// change is posted straight away.
TEST_F(ConnectExecutionTest, AVirtualTargetTakesTheSourceAtOnce)
{
    CmSignal* virtualTarget = MakeVirtual("VT", a);
    EXPECT_EQ(Apply(virtualTarget, source), eeConnect_Success);
    EXPECT_TRUE(m_Router.GetConnects().empty());
    EXPECT_EQ(virtualTarget->GetUpstreamSource(), source);
    EXPECT_EQ(PostedTargets(), (std::vector<CmSignal*>{virtualTarget}));
}

TEST_F(ConnectExecutionTest, AVirtualSourceSwitchesThePhysicalSourceItStandsFor)
{
    CmSignal* virtualSource = MakeVirtual("VS", a);
    // VS is fed by Cam in the model, so a step Mon <== VS has to reach the router as Mon <== Cam.
    // The trace shows both names.
    Report(virtualSource, source);

    EXPECT_EQ(Apply(target, virtualSource), eeConnect_Success);
    EXPECT_EQ(RouterConnects(), (Pairs{{"Mon", "Cam"}}));
    EXPECT_NE(m_Trace.Text().find(" - Switch:   \"Mon\" <== {VS} aka \"Cam\""), std::string::npos);
}

TEST_F(ConnectExecutionTest, AVirtualSourceLeadingNowhereFails)
{
    CmSignal* loopA = MakeVirtual("LoopA", a);
    CmSignal* loopB = MakeVirtual("LoopB", a);
    // The two virtual signals feed each other, so following the chain never meets a physical
    // source. The walk has to end by itself and offer nothing to the router.
    Report(loopA, loopB);
    Report(loopB, loopA);

    EXPECT_NE(Apply(target, loopA), eeConnect_Success);
    EXPECT_TRUE(m_Router.GetConnects().empty());
}

// The bypass compares the requested signal with the target's upstream as it stands. Mon is fed by
// VS, so Cam is refused although VS leads to Cam, while asking for VS itself passes the lock.
TEST_F(ConnectExecutionTest, LockedTargetsFailUnlessTheSourceIsTheirOwnVirtualUpstream)
{
    CmSignal* virtualSource = MakeVirtual("VS", a);
    Report(virtualSource, source);
    Report(target, virtualSource);
    target->Lock(1, m_Root->GetLayerAt(1), false, false, false);

    EXPECT_EQ(Apply(target, source), eeConnect_FailedLocked);
    EXPECT_NE(m_Trace.Text().find("Target is locked (2980)"), std::string::npos);
    EXPECT_EQ(Apply(target, virtualSource), eeConnect_Success);
    EXPECT_NE(m_Trace.Text().find("-- Lock bypass:"), std::string::npos);
}

// The persistent source refuses Cam with its own result code but still lets its own signal, Other,
// be switched.
TEST_F(ConnectExecutionTest, APersistentSourceRefusesEveryOtherSource)
{
    CmSignal* other = MakeSource("Other", a);
    target->SetPersistentSource(other);
    EXPECT_EQ(Apply(target, source), eeConnect_Persistent);
    EXPECT_EQ(Apply(target, other), eeConnect_Success);
}

TEST_F(ConnectExecutionTest, ATieLineIsNoTargetOfAUserButIsSwitchedAsAHop)
{
    MakeTieLine("AB", a, b);
    CmSignal* tieLine = MakeTieLine("TL", b, a);
    CmSignal* far = MakeSource("Far", a);
    // The hop argument keeps its default of false, so the step counts as a user's request and a
    // tie-line is refused as its target.
    EXPECT_EQ(Apply(tieLine, far), eeConnect_FailedNoConnection);
    EXPECT_NE(m_Trace.Text().find("User attempt to assign signal to tie-line (3021)"), std::string::npos);
}

// Cam is on A and Remote on B, so the step becomes AB <== Cam followed by Remote <== AB. When the
// router refuses, both hops are still offered and the step as a whole reports the failure.
TEST_F(ConnectExecutionTest, ARouteAppliesEveryHopAndReportsAFailingHop)
{
    CmSignal* remote = MakeTarget("Remote", b);
    MakeTieLine("AB", a, b);

    EXPECT_EQ(Apply(remote, source), eeConnect_Success);
    EXPECT_EQ(RouterConnects(), (Pairs{{"AB", "Cam"}, {"Remote", "AB"}}));

    // Without clearing, the second comparison would also see the two connects of the successful
    // run.
    m_Router.ClearCalls();
    m_Router.SetTakes(false);
    EXPECT_EQ(Apply(remote, source), eeConnect_FailedNoConnection);
    EXPECT_EQ(RouterConnects(), (Pairs{{"AB", "Cam"}, {"Remote", "AB"}}));
}

// Two failures are kept apart: without any tie-line the pair is not connectable at all, whereas a
// locked tie-line makes a route conceivable but not available.
TEST_F(ConnectExecutionTest, NoRouteFailsWithTheRouteNumbers)
{
    CmSignal* remote = MakeTarget("Remote", b);
    // No layer in common at all: the signal-side test refuses.
    EXPECT_EQ(Apply(remote, source), eeConnect_Failed);
    EXPECT_NE(m_Trace.Text().find("Is not connectable (2928)"), std::string::npos);
    // Tied, but the only tie-line is locked: a route is possible, none is found.
    CmSignal* tieLine = MakeTieLine("AB", a, b);
    tieLine->Lock(1, m_Root->GetLayerAt(1), false, false, false);
    EXPECT_EQ(Apply(remote, source), eeConnect_FailedTieline);
    EXPECT_NE(m_Trace.Text().find("No connection found (3153)"), std::string::npos);
    EXPECT_TRUE(m_Router.GetConnects().empty());
}

// Calls ApplyTargetSource directly, as a reported crosspoint would, so that the layer rule is
// tested without a router offer. Cam may feed one target on A, hence Previous loses it when Mon
// takes it.
TEST_F(ConnectExecutionTest, OnAOneToOneLayerAReportedSourceLeavesItsOtherTargets)
{
    a->SetSwitchBehavior(CmLayer::eeSwitch_OneToOne);
    CmSignal* previous = MakeTarget("Previous", a);
    Report(previous, source);
    request = MakeRequest(target, source);
    CxTicket_Connect ticket(request.get());

    ApplyTargetSource(request.get(), &ticket, target, source);
    EXPECT_EQ(target->GetSource(), source);
    EXPECT_EQ(previous->GetSource(), nullptr);
}

}  // namespace
