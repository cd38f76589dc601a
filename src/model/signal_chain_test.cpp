// Source chains, holds, pool use, inheritance groups, fed targets and caches of the signal state.
#include "model/signal_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/notification_queue.h"
#include "core/precise_clock.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/model_test_support.h"
#include "model/signal_collection.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Stands in for the configuration parts a signal refers to (ports, pool handles, vBits).
class CChainTest_Part : public CMatrix_Component
{
};

namespace signal_chain_test {

using ScopedStateServices = model_test::ScopedInstall<CmSignalStateServices, &SetSignalStateServices>;

// Each test builds a small chain with Switch and then reads the derived state. Where a test uses
// the result of Switch, it is the list of signals the change touched.
class SignalChainTest : public model_test::SignalFixture<>
{
protected:
    // Deletes the signals while m_Part still exists. Members of this class are destroyed before
    // the base destructor runs, so leaving the deletion to the base would let signals outlive the
    // part their pool handle links to.
    ~SignalChainTest() override { DeleteAll(); }

    CmSignal* MakeConcealed(const std::string& name)
    {
        CmSignal* signal = MakeSignal(name);
        signal->SetConcealed(true);
        return signal;
    }
    static std::vector<CmSignal*> Members(const CMatrix_SignalCollection& collection)
    {
        std::vector<CmSignal*> signals;
        for (const auto& slot : collection)
            signals.push_back(slot.Get());
        return signals;
    }

    // Reads the list the way a caller does: UpdateFedTargets builds or reuses the cache, then each
    // index is fetched singly. For a signal that feeds nobody the count is 0 and no index is
    // tried.
    static std::vector<CmSignal*> FedTargets(CmSignal* feeder)
    {
        std::vector<CmSignal*> targets;
        const int count = feeder->GetState()->UpdateFedTargets();
        for (int i = 0; i < count; ++i)
            targets.push_back(feeder->GetState()->GetFedTargetAt(i));
        return targets;
    }

    // One part serves as the pool handle of several signals, since the tests need a handle that
    // exists but nothing from it.
    CChainTest_Part m_Part;
};

// --- fed targets -------------------------------------------------------------------------------

TEST_F(SignalChainTest, FedTargetsAreNewestFirstAndLookThroughTieLinesAndConcealedSignals)
{
    CmSignal* source = MakeSignal("S");
    CmSignal* direct = MakeSignal("Direct");
    CmSignal* tie = MakeTieLine("Tie");
    CmSignal* behindTie = MakeSignal("BehindTie");
    CmSignal* concealed = MakeConcealed("Concealed");
    CmSignal* behindConcealed = MakeSignal("BehindConcealed");
    CmSignal* handle = MakeSignal("Handle");
    handle->SetPoolHandleLink(&m_Part, 1);

    // The clock steps give three ages: direct is oldest, the signals switched around the tie-line
    // come 10 later, the concealed pair another 10 later. The expected list runs through them
    // backwards.
    Switch(direct, source);
    m_Clock.Advance(10);
    Switch(tie, source);
    Switch(behindTie, tie);
    m_Clock.Advance(10);
    Switch(concealed, source);
    Switch(behindConcealed, concealed);
    m_Clock.Advance(10);
    Switch(handle, source);  // the newest, but pool-handle signals are never listed

    // The two concealed entries have equal change times, so the stable sort keeps the walk order,
    // feeder before fed. The tie-line itself is missing, the target behind it is present.
    EXPECT_THAT(FedTargets(source), ElementsAre(concealed, behindConcealed, behindTie, direct));
    // A negative index is taken as 0. Index 4 equals the size of the list and gives null, and the
    // signal without targets gives null even for -1.
    EXPECT_EQ(source->GetState()->GetFedTargetAt(-1), concealed);
    EXPECT_EQ(source->GetState()->GetFedTargetAt(4), nullptr);
    EXPECT_THAT(FedTargets(tie), ElementsAre(behindTie));
    EXPECT_THAT(FedTargets(direct), IsEmpty());
    EXPECT_EQ(direct->GetState()->GetFedTargetAt(-1), nullptr);
}

TEST_F(SignalChainTest, ASwitchDropsTheCachedFedTargetsAlongTheChain)
{
    CmSignal* a = MakeSignal("A");
    CmSignal* b = MakeSignal("B");
    CmSignal* tie = MakeTieLine("Tie");
    CmSignal* target = MakeSignal("T");
    Switch(tie, a);
    Switch(target, tie);
    // Reading both lists fills both caches, so the expectations after the switch would see the old
    // target if either cache survived.
    ASSERT_THAT(FedTargets(a), ElementsAre(target));
    ASSERT_THAT(FedTargets(tie), ElementsAre(target));

    Switch(target, b);
    EXPECT_THAT(FedTargets(a), IsEmpty());
    EXPECT_THAT(FedTargets(tie), IsEmpty());
    EXPECT_THAT(FedTargets(b), ElementsAre(target));
}

TEST_F(SignalChainTest, AConnectPropagatesDownAChainOfTieLines)
{
    constexpr int kTieLines = 100;
    CmSignal* camera = MakeSignal("Camera");
    std::vector<CmSignal*> ties;
    for (int i = 0; i < kTieLines; ++i)
    {
        ties.push_back(MakeTieLine("Tie" + std::to_string(i)));
        // Linked while the first tie-line still has no source, so the chain exists in full before
        // a camera is attached at its top.
        if (i > 0)
            Switch(ties[i], ties[i - 1]);
    }
    CmSignal* monitor = MakeSignal("Monitor");
    // The hold climbs from the last tie-line to the first, taking each count from 0 to 1, and ends
    // there for want of a source.
    Switch(monitor, ties.back());
    CxTicket_Connect route(m_Clock.Now());
    monitor->GetState()->ApplyConnect(&route, camera, camera);

    // The monitor holds the chain, so the first tie-line passes the hold on to the camera.
    const std::vector<CmSignal*> touched = Switch(ties.front(), camera);
    // 100 tie-lines, the monitor at the bottom and the camera at the top make 102.
    EXPECT_EQ(touched.size(), kTieLines + 2u);
    EXPECT_EQ(camera->GetState()->GetHoldCount(), 1u);
    for (CmSignal* tie : ties)
        EXPECT_EQ(tie->GetState()->GetUpstreamSource(), camera) << tie->GetName();
    EXPECT_EQ(monitor->GetState()->GetUpstreamSource(), camera);
    // The 100 tie-lines are looked through and not listed, which leaves the monitor as the one fed
    // target.
    EXPECT_THAT(FedTargets(camera), ElementsAre(monitor));
    EXPECT_EQ(monitor->GetState()->GetOriginSource(false), camera);
}

TEST_F(SignalChainTest, ASourceChangeReachesEveryTargetOfAWideFanOutOnce)
{
    // Past the touched list's search limit, with targets in both of the tie-line's lists and a
    // concealed signal whose own targets are reached through the work list.
    constexpr int kTargets = 300;
    CmSignal* first = MakeSignal("First");
    CmSignal* second = MakeSignal("Second");
    CmSignal* tie = MakeTieLine("Tie");
    Switch(tie, first);
    CmSignal* concealed = MakeConcealed("Concealed");
    Switch(concealed, tie);
    std::vector<CmSignal*> targets;
    std::vector<CmSignal*> lastTouched;
    for (int i = 0; i < kTargets; ++i)
    {
        CmSignal* target = MakeSignal("Target" + std::to_string(i));
        targets.push_back(target);
        // Targets 0, 3, 6 and so on, 100 of the 300, hang on the concealed signal; the other 200
        // hang on the tie-line directly.
        lastTouched = Switch(target, i % 3 == 0 ? concealed : tie);
        if (i % 3 != 0)
        {
            // The route the tie-line will carry once it takes the second source.
            CxTicket_Connect route(m_Clock.Now());
            target->GetState()->ApplyConnect(&route, second, second);
        }
    }
    // Earlier targets already hold the tie-line, so the last take stops there without recording
    // it, and the first source is not reached either.
    EXPECT_EQ(lastTouched, std::vector<CmSignal*>{targets.back()}) << "a target that feeds nothing touches only itself";

    // The whole fan-out hangs on this one switch, so a signal reached over two lists would show up
    // twice in the result if repeats were not removed.
    const std::vector<CmSignal*> touched = Switch(tie, second);
    // The tie-line, the concealed signal and every target, each once (the feeders join too).
    EXPECT_EQ(std::set<CmSignal*>(touched.begin(), touched.end()).size(), touched.size());
    EXPECT_EQ(std::count(touched.begin(), touched.end(), tie), 1);
    EXPECT_EQ(std::count(touched.begin(), touched.end(), concealed), 1);
    for (int i = 0; i < kTargets; ++i)
    {
        CmSignal* target = targets[static_cast<size_t>(i)];
        EXPECT_EQ(std::count(touched.begin(), touched.end(), target), 1) << target->GetName();
        // Targets behind the concealed signal keep it as their upstream source, while those on the
        // tie-line change over to the second source.
        EXPECT_EQ(target->GetState()->GetUpstreamSource(), i % 3 == 0 ? concealed : second) << target->GetName();
    }
}

TEST_F(SignalChainTest, WalksEndOnALoop)
{
    CmSignal* a = MakeConcealed("A");
    CmSignal* b = MakeConcealed("B");
    Switch(a, b);
    Switch(b, a);
    EXPECT_EQ(a->GetState()->GetUpstreamSource(), b);
    EXPECT_EQ(b->GetState()->GetUpstreamSource(), a);

    // Each signal feeds the other, so the walk from a comes back to a and lists it as one of its
    // own targets. Expansion stops there because a has been visited.
    EXPECT_THAT(FedTargets(a), UnorderedElementsAre(a, b));
    // The walk starts at b, steps to a and finds b visited, so it ends on a itself. The cardinal
    // walk takes the same two steps.
    EXPECT_EQ(a->GetState()->GetOriginSource(false), a);
    EXPECT_EQ(a->GetState()->GetCardinalSource(), a);
    CMatrix_SignalCollection chain;
    EXPECT_TRUE(a->GetState()->GetSourceChain(&chain));
    EXPECT_EQ(chain.GetSize(), 2);
    a->GetState()->InvalidateFedTargets();
    // Opens the loop again before the fixture deletes the signals.
    Switch(a, nullptr);
}

TEST_F(SignalChainTest, FedTargetWithInvertMismatch)
{
    auto* layer = new CmLayer(&m_Root.GetCommissioner());
    m_Layers.push_back(layer);
    layer->SetTargetCount(4);
    layer->SetSourceCount(4);
    layer->ResizeSlots();
    CmSignal* source = MakeSignal("S");
    CmSignal* plain = MakeSignal("Plain");
    CmSignal* inverted = MakeSignal("Inverted");
    ASSERT_TRUE(plain->SetTargetLayer(layer, 0));
    ASSERT_TRUE(inverted->SetTargetLayer(layer, 1));
    inverted->SetInvertTargetSwitching(true);
    Switch(plain, source);
    Switch(inverted, source);

    // The layer is not one-to-one yet, so the target that is not inverted fits and the inverted
    // one is reported. Switching the layer to one-to-one turns both answers round.
    EXPECT_EQ(source->GetState()->FindFedTargetWithInvertMismatch(), inverted);
    layer->SetSwitchBehavior(CmLayer::eeSwitch_OneToOne);
    EXPECT_EQ(source->GetState()->FindFedTargetWithInvertMismatch(), plain);
}

// --- origin, cardinal source, source chain -----------------------------------------------------

TEST_F(SignalChainTest, TheOriginLooksThroughConcealedSignalsButStopsAtABlindSource)
{
    CmSignal* camera = MakeSignal("Camera");
    CmSignal* concealed = MakeConcealed("Concealed");
    CmSignal* target = MakeSignal("T");
    Switch(concealed, camera);
    Switch(target, concealed);
    EXPECT_EQ(target->GetState()->GetOriginSource(false), camera);
    EXPECT_EQ(target->GetState()->GetOriginOrSelf(false), camera);  // the cached origin
    EXPECT_EQ(concealed->GetState()->GetOriginOrSelf(false), camera);
    // A signal without an upstream source answers with itself, where GetOriginSource would give
    // null.
    EXPECT_EQ(camera->GetState()->GetOriginOrSelf(false), camera);

    CmSignal* black = MakeSignal("Black");
    black->SetBlindSource(true);
    // The target still has the camera cached from above. The last expectation gets the concealed
    // signal, so this switch also has to drop caches further down the chain.
    Switch(concealed, black);
    // The owner is concealed and the blind source is directly upstream, so it is accepted as the
    // origin; skipBlind then turns the same cached value into null.
    EXPECT_EQ(concealed->GetState()->GetOriginSource(false), black);
    EXPECT_EQ(concealed->GetState()->GetOriginSource(true), nullptr);
    // Below the concealed signal the walk does not step onto the blind source.
    EXPECT_EQ(target->GetState()->GetOriginSource(false), concealed);
}

TEST_F(SignalChainTest, DroppingACachedOriginPostsKindThree)
{
    std::shared_ptr<CNotificationQueue> queue = CNotificationQueue::Create("chain-test");
    CmSignal* a = MakeSignal("A");
    CmSignal* target = MakeSignal("T");
    Switch(target, a);
    // Empties the queue on each call and counts just the kind 3 entries for the target, so two
    // calls in a row never count the same entry twice.
    auto kindThreeEntries = [&] {
        int count = 0;
        while (std::shared_ptr<CNotificationEntry> entry = queue->Fetch())
            if (entry->GetKind() == 3 && entry->GetComponent() == target)
                ++count;
        return count;
    };
    // Throws away what the setup posted, so that the counts below start from an empty queue.
    kindThreeEntries();

    // No origin has been read yet, so there is none to drop and nothing is posted. The read below
    // fills the cache, and the second call then posts one entry.
    target->GetState()->InvalidateCaches();
    EXPECT_EQ(kindThreeEntries(), 0);
    ASSERT_EQ(target->GetState()->GetOriginSource(false), a);
    target->GetState()->InvalidateCaches();
    EXPECT_EQ(kindThreeEntries(), 1);
}

TEST_F(SignalChainTest, CardinalSourceAndSourceChain)
{
    CmSignal* top = MakeSignal("Top");
    CmSignal* middle = MakeSignal("Middle");
    CmSignal* lower = MakeSignal("Lower");
    CmSignal* target = MakeSignal("T");
    Switch(middle, top);
    Switch(lower, middle);
    Switch(target, lower);

    // No signal is marked yet, so the topmost one is the answer; once the middle one is marked,
    // the climb from lower ends there.
    EXPECT_EQ(target->GetState()->GetCardinalSource(), top);
    middle->SetCardinalSource(true);
    EXPECT_EQ(target->GetState()->GetCardinalSource(), middle);
    EXPECT_EQ(top->GetState()->GetCardinalSource(), nullptr);

    CMatrix_SignalCollection chain;
    EXPECT_TRUE(target->GetState()->GetSourceChain(&chain));
    EXPECT_THAT(Members(chain), ElementsAre(top, middle, lower, target));
    CMatrix_SignalCollection alone;
    // Without an upstream the signal is still added while the result is false, so callers cannot
    // take false to mean an empty collection.
    EXPECT_FALSE(top->GetState()->GetSourceChain(&alone));
    EXPECT_THAT(Members(alone), ElementsAre(top));
    EXPECT_FALSE(top->GetState()->GetSourceChain(nullptr));
}

TEST_F(SignalChainTest, CollectSourceChainTouchesTheSignalAndEverySignalItFeedsOnce)
{
    CmSignal* camera = MakeSignal("Camera");
    CmSignal* tie = MakeTieLine("Tie");
    CmSignal* monitor = MakeSignal("Monitor");
    CmSignal* behindTie = MakeSignal("BehindTie");
    CmSignal* other = MakeSignal("Other");
    CmSignal* unrelated = MakeSignal("Unrelated");
    Switch(tie, camera);
    Switch(monitor, camera);
    Switch(behindTie, tie);
    Switch(unrelated, other);

    CxTicket_Connect ticket(m_Clock.Now());
    camera->CollectSourceChain(&ticket);
    ASSERT_NE(ticket.GetTouchedSignals(), nullptr);
    EXPECT_THAT(Members(*ticket.GetTouchedSignals()), UnorderedElementsAre(camera, tie, monitor, behindTie));
    // The starting signal is touched before anything it feeds. The order of the rest follows the
    // work list and is left open by the unordered check above.
    EXPECT_EQ(Members(*ticket.GetTouchedSignals()).front(), camera);

    // A loop in the links ends the walk; a target at the end of the chain collects itself.
    CxTicket_Connect second(m_Clock.Now());
    // Closes the ring camera, tie-line, target behind it, camera. With the monitor that makes four
    // signals, each touched once.
    Switch(camera, behindTie);
    camera->CollectSourceChain(&second);
    EXPECT_EQ(second.GetTouchedCount(), 4);
    CxTicket_Connect last(m_Clock.Now());
    unrelated->CollectSourceChain(&last);
    EXPECT_THAT(Members(*last.GetTouchedSignals()), ElementsAre(unrelated));
    unrelated->CollectSourceChain(nullptr);
}

// --- holds and pool use ------------------------------------------------------------------------

TEST_F(SignalChainTest, HoldsPassThroughATieLineOnlyWhenItsCountLeavesOrReachesZero)
{
    CmSignal* source = MakeSignal("S");
    CmSignal* tie = MakeTieLine("Tie");
    CmSignal* t1 = MakeSignal("T1");
    CmSignal* t2 = MakeSignal("T2");
    Switch(tie, source);
    EXPECT_EQ(source->GetState()->GetHoldCount(), 0u);  // a tie-line holds nothing by itself

    // Both counts leave zero here, so the tie-line and its source are recorded along with the
    // target. The second target raises the tie-line from 1 to 2 and goes no further.
    EXPECT_THAT(Switch(t1, tie), UnorderedElementsAre(t1, tie, source));
    EXPECT_EQ(tie->GetState()->GetHoldCount(), 1u);
    EXPECT_EQ(source->GetState()->GetHoldCount(), 1u);
    Switch(t2, tie);
    EXPECT_EQ(tie->GetState()->GetHoldCount(), 2u);
    EXPECT_EQ(source->GetState()->GetHoldCount(), 1u);

    // The count of the tie-line drops from 2 to 1, so its source keeps its hold; it is released
    // when t2 goes and the tie-line reaches 0.
    Switch(t1, nullptr);
    EXPECT_EQ(tie->GetState()->GetHoldCount(), 1u);
    EXPECT_EQ(source->GetState()->GetHoldCount(), 1u);
    Destroy(t2);  // a target that goes away gives its hold back
    EXPECT_EQ(tie->GetState()->GetHoldCount(), 0u);
    EXPECT_EQ(source->GetState()->GetHoldCount(), 0u);
    EXPECT_FALSE(tie->GetState()->ReleaseSourceHold());
}

TEST_F(SignalChainTest, ASourceHoldIsNeverLoweredBelowZero)
{
    CmSignal* source = MakeSignal("S");
    CmSignal* target = MakeSignal("T");
    Switch(target, source);
    ASSERT_EQ(source->GetState()->GetHoldCount(), 1u);
    // The first call lowers the count from 1 to 0, the second finds 0 and changes nothing. Both
    // return true, because the target is no tie-line and the result does not report the count.
    EXPECT_TRUE(target->GetState()->ReleaseSourceHold());
    EXPECT_TRUE(target->GetState()->ReleaseSourceHold());
    EXPECT_EQ(source->GetState()->GetHoldCount(), 0u);
    target->GetState()->TakeSourceHold(false);
    EXPECT_EQ(source->GetState()->GetHoldCount(), 0u);
    target->GetState()->TakeSourceHold(true);
    EXPECT_TRUE(source->GetState()->HasHolds());
}

// The hook is a lambda without captures, so it records through this function-level static. The
// list outlives a test, which is why the test clears it first.
std::vector<std::pair<CmSignal*, bool>>& HandleHolds()
{
    static std::vector<std::pair<CmSignal*, bool>> holds;
    return holds;
}

TEST_F(SignalChainTest, AnOutputSideHandleSignalUsesItsUpstreamSource)
{
    HandleHolds().clear();
    CmSignalStateServices services;
    services.poolHandleHold = [](CmSignal* signal, bool add) { HandleHolds().emplace_back(signal, add); };
    ScopedStateServices scoped(services);

    CmSignal* a = MakeSignal("A");
    CmSignal* b = MakeSignal("B");
    CmSignal* output = MakeSignal("Out");
    output->SetPoolHandleLink(&m_Part, 2);
    CmSignal* input = MakeSignal("In");
    input->SetPoolHandleLink(&m_Part, 1);

    Switch(output, a);
    EXPECT_EQ(a->GetState()->GetPoolUserCount(), 1u);
    // The use has to come off a before the upstream link moves to b. The recorded order shows it:
    // true for a, false for a, true for b.
    Switch(output, b);
    EXPECT_EQ(a->GetState()->GetPoolUserCount(), 0u);
    EXPECT_EQ(b->GetState()->GetPoolUserCount(), 1u);
    Switch(input, b);  // only the output side counts
    EXPECT_EQ(b->GetState()->GetPoolUserCount(), 1u);
    EXPECT_THAT(HandleHolds(), ElementsAre(std::pair{output, true}, std::pair{output, false}, std::pair{output, true}));

    // The count of a is already 0, and the surplus call must leave it there instead of wrapping to
    // a huge value.
    a->GetState()->RemovePoolUser();
    EXPECT_FALSE(a->GetState()->HasPoolUsers());
    Destroy(output);
    EXPECT_FALSE(b->GetState()->HasPoolUsers());
}

// --- inheritance groups ------------------------------------------------------------------------

TEST_F(SignalChainTest, AnUpstreamChangeMovesTheTargetAndWhatItFeedsIntoTheNewGroup)
{
    CmSignal* s = MakeSignal("S");
    CmSignal* a = MakeSignal("A");
    CmSignal* b = MakeSignal("B");
    CmSignal* c = MakeSignal("C");
    Switch(a, s);
    Switch(b, a);
    // New members are placed right behind the root, so b, which joined last, comes before a.
    EXPECT_THAT(b->GetState()->GetInheritanceGroup(), ElementsAre(s, b, a));
    EXPECT_EQ(a->GetState()->GetGroupRoot(), s->GetState());

    // Moving a takes b along, because b is fed through it. They enter behind c one after the
    // other, a first, which gives c, b, a; s stays behind as a group of one.
    Switch(a, c);
    EXPECT_THAT(a->GetState()->GetInheritanceGroup(), ElementsAre(c, b, a));
    EXPECT_THAT(s->GetState()->GetInheritanceGroup(), ElementsAre(s));

    Switch(a, nullptr);  // a keeps its group
    EXPECT_EQ(a->GetState()->GetGroupRoot(), c->GetState());

    // The root goes away, so its next member b takes over as root and a is pointed to it.
    Destroy(c);  // the members left behind stay together
    EXPECT_THAT(a->GetState()->GetInheritanceGroup(), ElementsAre(b, a));
    EXPECT_EQ(b->GetState()->GetGroupRoot(), b->GetState());
}

// --- caches ------------------------------------------------------------------------------------

int& LayerFlagCalls()
{
    static int calls = 0;
    return calls;
}

TEST_F(SignalChainTest, EffectiveLayerFlagsAreCachedUntilTheUpstreamChanges)
{
    LayerFlagCalls() = 0;
    CmSignalStateServices services;
    services.layerInfoFlags = [](CmSignal* source, CmLayer*, SignalStateLayerFlagWords& flags) {
        ++LayerFlagCalls();
        flags = {1, source->GetName() == "A" ? 0xAu : 0xBu, 3, 4};
        return true;
    };
    ScopedStateServices scoped(services);

    auto* layer = new CmLayer(&m_Root.GetCommissioner());
    m_Layers.push_back(layer);
    layer->SetTargetCount(1);
    layer->SetSourceCount(1);
    layer->ResizeSlots();
    CmSignal* a = MakeSignal("A");
    CmSignal* b = MakeSignal("B");
    CmSignal* target = MakeSignal("T");
    // Without a layer the service is not asked, so the result is all zeros and the call counter
    // stays at 0. These zeros must not survive the layer assignment and switch that follow.
    EXPECT_EQ(target->GetEffectiveLayerFlags(), (SignalStateLayerFlagWords{}));  // no layer, no upstream
    ASSERT_TRUE(target->SetTargetLayer(layer, 0));
    Switch(target, a);

    EXPECT_EQ(target->GetEffectiveLayerFlags()[1], 0xAu);
    EXPECT_EQ(target->GetEffectiveLayerFlags()[1], 0xAu);
    // Two reads cost one call, since the second is answered from the cached words. Switching to b
    // marks them dirty, and the next read makes the second call.
    EXPECT_EQ(LayerFlagCalls(), 1);
    Switch(target, b);
    EXPECT_EQ(target->GetEffectiveLayerFlags()[1], 0xBu);
    EXPECT_EQ(LayerFlagCalls(), 2);
}

TEST_F(SignalChainTest, InduceTallyClearsTheVBitsOfAnUntalliedSignal)
{
    // vBit numbers of the assignments by slot: 5, 0 (ignored), 8192 (ignored), 40.
    static std::map<const CMatrix_Component*, int32_t> numbers;
    CChainTest_Part parts[4];
    const int32_t values[] = {5, 0, 8192, 40};
    for (int i = 0; i < 4; ++i)
        numbers[&parts[i]] = values[i];
    CmSignalStateServices services;
    // A lookup with at throws for an assignment that was not registered, so an unexpected part
    // would not pass as number 0.
    services.vBitNumber = [](CMatrix_Component* assignment) { return numbers.at(assignment); };
    ScopedStateServices scoped(services);

    CmSignal* signal = MakeSignal("S");
    for (int i = 0; i < 4; ++i)
        signal->GetVBitAssignments().SetAtGrow(i, &parts[i]);
    auto& bits = m_Root.GetFlagBits();
    // Both bits are set although the signal has no tally, so InduceTally has something to clear:
    // vBit 5 is bit 5 of word 0.
    bits[0] |= 1u << 5;
    bits[1] |= 1u << 8;  // vBit 40
    const int32_t before = m_Root.NextFlagBitsSerial();
    signal->InduceTally();
    EXPECT_EQ(bits[0] & (1u << 5), 0u);
    EXPECT_EQ(bits[1] & (1u << 8), 0u);
    // Reading the serial raises it as well. One step comes from InduceTally, a single one for its
    // two cleared bits, and one from this call.
    EXPECT_EQ(m_Root.NextFlagBitsSerial(), before + 2);

    signal->InduceTally();  // nothing left to change
    // One step more than before, which is this call's own, so the idle InduceTally took no serial.
    EXPECT_EQ(m_Root.NextFlagBitsSerial(), before + 3);
    // The parts are locals and end with the test body, while the signal lives until the fixture
    // deletes it; its list must not keep pointing to them.
    signal->GetVBitAssignments().RemoveAll();
}

}  // namespace
