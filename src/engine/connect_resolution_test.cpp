/*
 * Runs connect requests through ExecuteConnect against a one-layer configuration and compares the
 * result, the resolved steps, the router's calls and the trace text. A test shapes the model first
 * with followers, locks, persistent sources or layer behaviour, then executes and inspects the
 * request, which the test class keeps alive for that purpose. Executing a request does not stand
 * in for the router's answer, so a test that needs a current source sets it with Report.
 */
#include "engine/connect_resolution.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/connect_test_fixture.h"
#include "engine/engine_hooks.h"
#include "model/signal_state.h"

namespace connect_resolution_test {

using connect_test::ConnectFixture;
using connect_test::Pairs;
using connect_test::StepsOf;

// The signal and layer pointers are borrowed from the root. The request is a member here, so it is
// destroyed before the base class releases the root it points into.
class ConnectResolutionTest : public ConnectFixture
{
protected:
    void SetUp() override
    {
        // The layer comes first because placing a signal looks up the next free slot by layer
        // index: Cam and Other take source slots 0 and 1, Mon target slot 0.
        layer = MakeLayer("Video");
        source = MakeSource("Cam", layer);
        other = MakeSource("Other", layer);
        target = MakeTarget("Mon", layer);
    }

    /// Executes a connect of target <== source with the given operation.
    int32_t Execute(CmSignal* t, CmSignal* s, int32_t operation = eeConnect)
    {
        // Replaces the previous request, so read Steps() before the next Execute.
        request = MakeRequest(t, s, operation);
        return ExecuteConnect(request.get());
    }
    Pairs Steps() const { return StepsOf(request->GetConnectList()); }
    CMatrix_Component* Panel() { return m_Root->GetLayerAt(0); }

    CmLayer* layer = nullptr;
    CmSignal* source = nullptr;
    CmSignal* other = nullptr;
    CmSignal* target = nullptr;
    std::unique_ptr<CQueued_ConnectOutbound> request;
};

TEST_F(ConnectResolutionTest, MissingSignalsFailBeforeAnySalvo)
{
    EXPECT_EQ(Execute(target, nullptr), eeConnect_Failed);
    EXPECT_EQ(Execute(nullptr, source), eeConnect_Failed);
    // Checks all calls, not only connects, so that even an opened salvo would fail the test.
    EXPECT_TRUE(m_Router.GetCalls().empty());
}

TEST_F(ConnectResolutionTest, FollowersAndSyncPartnersJoinUnlessTheyAreNewerOrAlreadyThere)
{
    CmSignal* follower = MakeTarget("Follower", layer);
    CmSignal* newer = MakeTarget("Newer", layer);
    CmSignal* there = MakeTarget("There", layer);
    CmSignal* sync = MakeTarget("Sync", layer);
    for (CmSignal* signal : {follower, newer, there})
        signal->AddFollows(target);
    target->AddSynchronous(sync);
    // There already has Cam as its source, so following Mon gives it no step.
    Report(there, source);
    m_Clock.Advance(10);
    // A request of its own, later than the one executed below.
    request = MakeRequest(target, source);
    m_Clock.Advance(10);
    // Stamps Newer 10 clock units after the request was made; the older request must not override
    // it.
    newer->GetState()->UpdateRequestTime(GetPreciseTime());

    EXPECT_EQ(ExecuteConnect(request.get()), eeConnect_Success);
    EXPECT_EQ(Steps(), (Pairs{{"Mon", "Cam"}, {"Follower", "Cam"}, {"Sync", "Cam"}}));
}

TEST_F(ConnectResolutionTest, AFollowCycleEndsAtTheFirstRecord)
{
    CmSignal* follower = MakeTarget("Follower", layer);
    follower->AddFollows(target);
    target->AddFollows(follower);

    EXPECT_EQ(Execute(target, source), eeConnect_Success);
    EXPECT_EQ(Steps(), (Pairs{{"Mon", "Cam"}, {"Follower", "Cam"}}));
    // The trace names Mon as a follower, which shows that the way back round the cycle was tried
    // and added no second step.
    EXPECT_NE(m_Trace.Text().find("(Follow: \"Mon\" <== \"Cam\" (eeConnect))"), std::string::npos);
}

TEST_F(ConnectResolutionTest, ALockedTargetFailsTheRequestUnlessOverridden)
{
    target->Lock(1, Panel(), false, false, false);
    ASSERT_TRUE(target->IsLocked());

    EXPECT_EQ(Execute(target, source), eeConnect_FailedLocked);
    EXPECT_TRUE(Steps().empty());
    EXPECT_TRUE(m_Router.GetConnects().empty());

    request = MakeRequest(target, source);
    // The flag has to be set before execution, so this request is built by hand instead of through
    // Execute.
    request->AddFlags(kConnectFlagLockOverride);
    EXPECT_EQ(ExecuteConnect(request.get()), eeConnect_Success);
    EXPECT_EQ(RouterConnects(), (Pairs{{"Mon", "Cam"}}));
    EXPECT_NE(m_Trace.Text().find("Lock overide"), std::string::npos);
}

TEST_F(ConnectResolutionTest, ALockedFollowerIsLeftOut)
{
    CmSignal* follower = MakeTarget("Follower", layer);
    follower->AddFollows(target);
    // The same lock that fails a request at level 0 only drops the step at level 1.
    follower->Lock(1, Panel(), false, false, false);

    EXPECT_EQ(Execute(target, source), eeConnect_Success);
    EXPECT_EQ(Steps(), (Pairs{{"Mon", "Cam"}}));
}

TEST_F(ConnectResolutionTest, DepthLimitCutsTheChainAndFailsTheRequest)
{
    // Chains of followers: level n is the n-th follower down the chain.
    auto chain = [this](int length) {
        std::vector<CmSignal*> signals{MakeTarget("Head" + std::to_string(length), layer)};
        for (int i = 1; i < length; ++i)
        {
            signals.push_back(MakeSignal("F" + std::to_string(length) + "_" + std::to_string(i)));
            // Only the head takes a slot; a chain of over 110 signals would not fit the layer's
            // default 32.
            signals.back()->SetTargetLayer(layer, CmSignal::kPlacedWithoutSlot);
            signals.back()->AddFollows(signals[i - 1]);
        }
        return signals;
    };
    const std::vector<CmSignal*> deepest = chain(kMaxResolveDepth + 1);  // levels 0..110
    EXPECT_EQ(Execute(deepest.front(), source), eeConnect_Success);
    EXPECT_EQ(request->GetConnectList().Count(), kMaxResolveDepth + 1);

    // 112 signals put the last one at level 111, one past the limit.
    const std::vector<CmSignal*> tooDeep = chain(kMaxResolveDepth + 2);  // level 111
    EXPECT_EQ(Execute(tooDeep.front(), source), eeConnect_Failed);
    EXPECT_TRUE(m_Router.GetConnects().size() == static_cast<size_t>(kMaxResolveDepth + 1));
    EXPECT_NE(m_Trace.Text().find("Dependency chain to deep!"), std::string::npos);
}

TEST_F(ConnectResolutionTest, TheRequestReportsItsFirstFailureNotItsLastStep)
{
    CmSignal* follower = MakeTarget("Follower", layer);
    follower->AddFollows(target);
    target->SetPersistentSource(other);

    // Mon is held on Other and refuses Cam, while the later Follower step still reaches the
    // router; its success must not replace the earlier failure.
    EXPECT_EQ(Execute(target, source), eeConnect_Persistent);
    EXPECT_EQ(RouterConnects(), (Pairs{{"Follower", "Cam"}}));
    EXPECT_NE(m_Trace.Text().find("-- todo Aborted..."), std::string::npos);
}

TEST_F(ConnectResolutionTest, TalkBackPressedTwiceReturnsToThePreviousSource)
{
    CmSignal* talk = MakeSource("Talk", layer);
    talk->SetTalkbackSource(true);
    Report(target, other);

    EXPECT_EQ(Execute(target, talk), eeConnect_Success);
    EXPECT_EQ(Steps(), (Pairs{{"Mon", "Talk"}}));
    // Makes Talk the current source, so that the next identical request counts as the second press
    // and resolves to Other.
    Report(target, talk);

    EXPECT_EQ(Execute(target, talk), eeConnect_Success);
    EXPECT_EQ(Steps(), (Pairs{{"Mon", "Other"}}));
    EXPECT_EQ(target->GetState()->GetSignalConnectCount(), 0u);
}

TEST_F(ConnectResolutionTest, AModuleDeferralEndsTheRequestWithoutSalvo)
{
    // Starts from the installed hooks so that the fixture's own stay in place and only the
    // deferral changes.
    SEngineHooks hooks = GetEngineHooks();
    hooks.isDeferredByModule = [](CmSignal* signal, CQueued*) { return signal->GetName() == "Cam"; };
    ScopedEngineHooks deferral(hooks);

    EXPECT_EQ(Execute(target, source), eeConnect_Deferral);
    EXPECT_TRUE(m_Router.GetCalls().empty());
}

TEST_F(ConnectResolutionTest, EmulatedOneToOneParksTheSourcesOtherTarget)
{
    CmSignal* park = MakeSource("Park", layer);
    park->SetBlindSource(true);
    layer->SetParkSignalIfUnset(park);
    layer->SetSwitchBehavior(CmLayer::eeSwitch_OneToOneEmulated);
    CmSignal* partner = MakeTarget("Partner", layer);
    // Cam now feeds Partner, so giving Cam to Mon must move Partner to the layer's park source.
    Report(partner, source);

    EXPECT_EQ(Execute(target, source), eeConnect_Success);
    EXPECT_EQ(Steps(), (Pairs{{"Mon", "Cam"}, {"Partner", "Park"}}));

    // Nothing reported the first request's steps, so Partner still holds Cam and would have to be
    // parked again. Unlike a locked follower, a locked partner fails the whole request.
    partner->Lock(1, Panel(), false, false, false);
    EXPECT_EQ(Execute(target, source), eeConnect_FailedLocked);
    EXPECT_NE(m_Trace.Text().find("1:1; \"Cam\" / \"Partner\" - Locked"), std::string::npos);
}

}  // namespace
