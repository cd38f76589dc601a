/*
 * Feeds router reports into ProcessInboundConnect and checks the model, the followers' router
 * connects and the posted targets. Inbound plays the router: it builds a request and ticket for
 * the one target Mon and makes the call directly, without a queue. Report, by contrast, sets up
 * the state that existed before the report under test.
 */
#include "engine/connect_inbound.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/connect_test_fixture.h"
#include "model/signal_state.h"

namespace connect_inbound_test {

using connect_test::ConnectFixture;
using connect_test::Pairs;

class ConnectInboundTest : public ConnectFixture
{
protected:
    void SetUp() override
    {
        layer = MakeLayer("Video");
        source = MakeSource("Cam", layer);
        target = MakeTarget("Mon", layer);
    }

    /// A router reports target <== source (flags besides the inbound bit).
    void Inbound(CmSignal* reported, uint32_t flags = 0)
    {
        // Each call uses a new request with its own time stamp, and the ticket is gone when the
        // call returns, so results are read from the model and the fixture's recordings.
        request = std::make_unique<CQueued_ConnectInbound>();
        request->SetTarget(target);
        request->SetSource(reported);
        request->SetFlags(kConnectFlagInbound | flags);
        request->SetRequestTime(GetPreciseTime());
        CxTicket_Connect ticket(request.get());
        ProcessInboundConnect(request.get(), &ticket, target, reported, kAllSlots, request->GetFlags());
    }

    CmLayer* layer = nullptr;
    CmSignal* source = nullptr;
    CmSignal* target = nullptr;
    std::unique_ptr<CQueued_ConnectInbound> request;
};

TEST_F(ConnectInboundTest, TheReportEntersTheModelAndFollowersSwitchOnTheirRouters)
{
    CmSignal* follower = MakeTarget("Follower", layer);
    follower->AddFollows(target);
    // A follower is taken only when its own last request is strictly older than the new stamp, so
    // the clock has to move on first.
    m_Clock.Advance(10);

    Inbound(source);
    EXPECT_EQ(target->GetSource(), source);
    // Mon <== Cam is missing from the router's connects on purpose: the router reported that
    // crosspoint itself, and only the follower is switched.
    EXPECT_EQ(RouterConnects(), (Pairs{{"Follower", "Cam"}}));
    EXPECT_NE(std::find(PostedTargets().begin(), PostedTargets().end(), target), PostedTargets().end());
}

// The follower is not fed by Cam and would otherwise be a candidate, which shows that the early
// return comes before the follow-up.
TEST_F(ConnectInboundTest, AnUnchangedStatusReportDoesNothing)
{
    Report(target, source);
    CmSignal* follower = MakeTarget("Follower", layer);
    follower->AddFollows(target);

    Inbound(source, kConnectFlagStatusReport);
    EXPECT_TRUE(m_Router.GetCalls().empty());
    EXPECT_TRUE(PostedTargets().empty());
    EXPECT_NE(m_Trace.Text().find("-- Info:     \"Mon\" <== \"Cam\"  - Unchanged"), std::string::npos);
}

// The repeat is traced as ignored and the follower stays where it is, even though this report
// carries no status flag.
TEST_F(ConnectInboundTest, NoThirdPartyControlIgnoresARepeatButAppliesIt)
{
    layer->SetNoExternalControl(true);
    Report(target, source);
    CmSignal* follower = MakeTarget("Follower", layer);
    follower->AddFollows(target);

    Inbound(source);
    EXPECT_TRUE(m_Router.GetConnects().empty());
    EXPECT_NE(m_Trace.Text().find("-- Ignore:   \"Mon\" <== \"Cam\""), std::string::npos);
}

// The null source reaches Mon's state, but the follower gets no router connect because there is no
// source to hand on.
TEST_F(ConnectInboundTest, NotConnectedClearsTheStateWithoutFollowUp)
{
    Report(target, source);
    CmSignal* follower = MakeTarget("Follower", layer);
    follower->AddFollows(target);

    Inbound(nullptr);
    EXPECT_EQ(target->GetSource(), nullptr);
    EXPECT_TRUE(m_Router.GetConnects().empty());
}

TEST_F(ConnectInboundTest, AConcealedChainIsAnnouncedOnce)
{
    CmSignal* first = MakeTieLine("T1", layer, layer);
    CmSignal* second = MakeTieLine("T2", layer, layer);
    CmSignal* end = MakeTarget("End", layer);
    // Mon is a concealed target here: a tie-line chain hangs below it.
    target->SetConcealed(true);
    // Each signal feeds the next: Mon, T1, T2, End. The chain has to exist before the report so
    // that the walk from Mon can find it.
    Report(first, target);
    Report(second, first);
    Report(end, second);
    // Drops whatever building the chain has posted, so the counts below belong to the report
    // alone.
    PostedTargets().clear();

    Inbound(source);
    std::vector<CmSignal*> posted = PostedTargets();
    // Exactly one post each: a missing signal would mean the walk stopped early, and a count of 2
    // that the touched set let a duplicate through.
    for (CmSignal* signal : {target, first, second, end})
        EXPECT_EQ(std::count(posted.begin(), posted.end(), signal), 1) << signal->GetName();
}

}  // namespace
