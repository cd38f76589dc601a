/*
 * Checks the route search from outside, by the hop names it returns and the trace text it leaves.
 * Each test builds a small matrix of layers, sources, targets and tie-lines with the fixture's
 * helpers, then runs a search for one target and source. Most tests go through a helper that turns
 * the found path into a list of names. Tie-line costs and the order of creation are chosen so that
 * breaking the rule under test would change the expected hops. Signals must be placed, occupied or
 * locked before the search runs.
 */
#include "engine/route_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/connect_test_fixture.h"
#include "model/signal_state.h"

namespace route_search_test {

using connect_test::ConnectFixture;

// GoogleTest builds a new fixture object for each test, so tie-lines and trace text from one test
// cannot affect another.
class RouteSearchTest : public ConnectFixture
{
protected:
    void SetUp() override
    {
        a = MakeLayer("A");
        b = MakeLayer("B");
        c = MakeLayer("C");
    }

    /// The names of the found route's hops, or {} when there is none.
    std::vector<std::string> Route(CmSignal* target, CmSignal* source)
    {
        // Before `::` the compiler looks up only namespaces and types, so `Route` here is the
        // namespace and not this method.
        Route::Search search(m_Root.get(), target, source);
        std::vector<std::string> names;
        if (!search.Run())
            return names;
        for (CmSignal* signal : search.GetPath()->GetSignals())
            names.push_back(signal->GetName());
        return names;
    }

    /// Marks a tie-line as carrying `source` for another route.
    void Occupy(CmSignal* tieLine, CmSignal* source)
    {
        Report(tieLine, source);
        tieLine->SetReservation(m_Root->GetLayerAt(0));
    }

    CmLayer* a = nullptr;
    CmLayer* b = nullptr;
    CmLayer* c = nullptr;
};

TEST_F(RouteSearchTest, SourceOnTheTargetsLayerThroughALayerEntryNeedsNoTieLine)
{
    CmSignal* source = MakeSource("Cam", a);
    PlaceSource(source, b);
    CmSignal* target = MakeTarget("Mon", b);
    MakeTieLine("TL", a, b);

    // Source expansion makes one copy on A and one on B. The B copy joins Mon directly, while the
    // A copy would need TL as an additional element.
    EXPECT_EQ(Route(target, source), (std::vector<std::string>{"Cam", "Mon"}));
}

TEST_F(RouteSearchTest, RoutesOverTieLinesAcrossLayers)
{
    CmSignal* source = MakeSource("Cam", a);
    CmSignal* target = MakeTarget("Mon", c);
    MakeTieLine("AB", a, b);
    MakeTieLine("BC", b, c);
    MakeTieLine("AX", a, a);  // loops back to its own layer: never useful

    EXPECT_EQ(Route(target, source), (std::vector<std::string>{"Cam", "AB", "BC", "Mon"}));
}

TEST_F(RouteSearchTest, NoTieLineNoRoute)
{
    CmSignal* source = MakeSource("Cam", a);
    CmSignal* target = MakeTarget("Mon", c);
    MakeTieLine("AB", a, b);

    // AB widens the path as far as B, but nothing leads on to C, so Run returns false and the
    // helper returns an empty list.
    EXPECT_TRUE(Route(target, source).empty());
}

TEST_F(RouteSearchTest, CheapestTieLineWinsAndOneCallKeepsTheFirstOfEqualStates)
{
    CmSignal* source = MakeSource("Cam", a);
    CmSignal* target = MakeTarget("Mon", b);
    MakeTieLine("Dear", a, b, 5);
    MakeTieLine("Cheap1", a, b, 1);
    MakeTieLine("Cheap2", a, b, 1);

    // Within one insertion call a state is kept only at a lower cost: Cheap1 at 1 beats Dear at 5,
    // then Cheap2 at 1 is not lower and is dropped.
    EXPECT_EQ(Route(target, source), (std::vector<std::string>{"Cam", "Cheap1", "Mon"}));
    // The trace must still name Cheap2, which shows that it was tried before being dropped.
    EXPECT_NE(m_Trace.Text().find("Try: <Cheap2>  [~CA-~CCFree:"), std::string::npos);
}

TEST_F(RouteSearchTest, AmongEqualCostsTheRouteCompletedLastWins)
{
    // The source is on A and on C; each of its two paths takes its own tie-line to B.
    CmSignal* source = MakeSource("Cam", a);
    // The second layer entry gives a second source copy, so the two tie-lines are inserted by
    // separate calls. The per-call table cannot compare them; the search-wide rule decides, and
    // there the later path wins a tie in the same generation.
    PlaceSource(source, c);
    CmSignal* target = MakeTarget("Mon", b);
    MakeTieLine("FromA", a, b, 1);
    MakeTieLine("FromC", c, b, 1);

    EXPECT_EQ(Route(target, source), (std::vector<std::string>{"Cam", "FromC", "Mon"}));
}

TEST_F(RouteSearchTest, ATieLineCarryingTheSourceIsSharedAndOneCarryingAnotherIsSkipped)
{
    CmSignal* source = MakeSource("Cam", a);
    CmSignal* other = MakeSource("Other", a);
    CmSignal* target = MakeTarget("Mon", b);
    CmSignal* busy = MakeTieLine("Busy", a, b, 1);
    MakeTieLine("Free", a, b, 1);
    // Made last on purpose: at equal cost the earlier Free would be kept, so Shared can win only
    // by being cheaper.
    CmSignal* shared = MakeTieLine("Shared", a, b, 1);

    Occupy(busy, other);
    Occupy(shared, source);
    // Busy is cheapest by order but carries another source; Shared counts half its cost.
    EXPECT_EQ(Route(target, source), (std::vector<std::string>{"Cam", "Shared", "Mon"}));
    EXPECT_NE(m_Trace.Text().find("Unrelated Source"), std::string::npos);
}

TEST_F(RouteSearchTest, LockedAndDisabledTieLinesAreNotUsed)
{
    CmSignal* source = MakeSource("Cam", a);
    CmSignal* target = MakeTarget("Mon", b);
    CmSignal* locked = MakeTieLine("Locked", a, b, 1);
    MakeTieLine("Spare", a, b, 9);
    locked->Lock(1, m_Root->GetLayerAt(0), false, false, false);
    // Stops here if the lock did not take, since the route below would then prove nothing about
    // locked tie-lines.
    ASSERT_TRUE(locked->IsLocked());

    EXPECT_EQ(Route(target, source), (std::vector<std::string>{"Cam", "Spare", "Mon"}));
    EXPECT_NE(m_Trace.Text().find("- Locked"), std::string::npos);
}

TEST_F(RouteSearchTest, APendingTieLineForThisSourceIsTakenAndOneForAnotherIsNot)
{
    CmSignal* source = MakeSource("Cam", a);
    CmSignal* other = MakeSource("Other", a);
    CmSignal* target = MakeTarget("Mon", b);
    CmSignal* mine = MakeTieLine("Mine", a, b, 2);
    // Cheaper than Mine, so it would win if the pending source were ignored.
    CmSignal* theirs = MakeTieLine("Theirs", a, b, 1);
    mine->GetState()->SetPendingRoute(nullptr, source);
    theirs->GetState()->SetPendingRoute(nullptr, other);

    EXPECT_EQ(Route(target, source), (std::vector<std::string>{"Cam", "Mine", "Mon"}));
    EXPECT_NE(m_Trace.Text().find("Unrelated Pending"), std::string::npos);
}

TEST_F(RouteSearchTest, AMeshOfLayersEndsWithTheShortestRoute)
{
    // Every layer tied to every other: without search-wide pruning the frontier would grow with
    // the orders in which the layers can be visited.
    std::vector<CmLayer*> layers{a, b, c};
    for (int i = 0; i < 7; ++i)
        layers.push_back(MakeLayer("L" + std::to_string(i)));
    // Ten layers, each tied to the nine others, give 90 tie-lines.
    for (CmLayer* from : layers)
        for (CmLayer* to : layers)
            if (from != to)
                MakeTieLine(from->GetName() + ">" + to->GetName(), from, to);
    CmSignal* source = MakeSource("Cam", a);
    CmSignal* target = MakeTarget("Mon", layers.back());

    Route::Search search(m_Root.get(), target, source);
    // Must be an ASSERT: GetPath returns null when no route was found, and the next check
    // dereferences it.
    ASSERT_TRUE(search.Run());
    EXPECT_EQ(search.GetPath()->GetSignals().size(), 3u);
    // Paths from A to the last layer that visit no layer twice number 109601, so this bound fails
    // long before kMaxPaths if pruning stops working.
    EXPECT_LT(search.GetPathCount(), 2000u);
}

TEST_F(RouteSearchTest, DumpListsEveryHop)
{
    CmSignal* source = MakeSource("Cam", a);
    CmSignal* target = MakeTarget("Mon", b);
    MakeTieLine("AB", a, b);
    Route::Search search(m_Root.get(), target, source);
    ASSERT_TRUE(search.Run());
    search.Dump();
    // Read after Dump, so that the text includes the hop lines.
    const std::string text = m_Trace.Text();
    EXPECT_NE(text.find(" - \"Cam\""), std::string::npos);
    EXPECT_NE(text.find(">> <AB>"), std::string::npos);
}

}  // namespace
