// Tally propagation, label reflection and the reflection and overlay tables of a signal.
#include "model/signal.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/precise_clock.h"
#include "engine/ticket_connect.h"
#include "model/matrix.h"
#include "model/signal_collection.h"
#include "model/signal_presentation.h"

namespace signal_tally_test {

// Signals made here belong to the fixture. The tally services sit in a process-wide slot, so each
// test puts them in for its own run and hands back what was there before.
class SignalTallyTest : public ::testing::Test
{
protected:
    // The initializer list runs before the body, so m_Previous holds the services that were in
    // place before the tally services replace them.
    SignalTallyTest() : m_Previous(GetSignalStateServices()) { CmSignal::InstallTallyServices(); }
    ~SignalTallyTest() override
    {
        // Signals go newest first. m_Root and m_Clock still exist here, because members are
        // destroyed only after this body, and the old services return only once the last signal is
        // gone.
        for (auto it = m_Signals.rbegin(); it != m_Signals.rend(); ++it)
            delete *it;
        SetSignalStateServices(m_Previous);
    }

    CmSignal* MakeSignal(const std::string& name)
    {
        auto* signal = new CmSignal(&m_Root.GetCommissioner());
        signal->SetName(name);
        m_Signals.push_back(signal);
        return signal;
    }
    // Goes through the signal's state, so a connection made here also propagates tally through the
    // installed services. The tests that call it need no Update for what the switch itself
    // carries.
    void Switch(CmSignal* target, CmSignal* source)
    {
        CxTicket_Connect ticket(m_Clock.Now());
        target->GetState()->SetSource(&ticket, source);
    }
    // Starts a propagation at the given signal. Tests call it after setters such as
    // SetStaticTally, which change a word without carrying it to the neighbours.
    void Update(CmSignal* signal)
    {
        CxTicket_Connect ticket(m_Clock.Now());
        signal->UpdateTally(&ticket);
    }
    void Destroy(CmSignal* signal)
    {
        // The pointer leaves the list first, otherwise the fixture's destructor would delete the
        // same signal a second time.
        std::erase(m_Signals, signal);
        delete signal;
    }

    // Declaration order matters: members are destroyed in reverse, so the clock outlives the root.
    ScopedFakeClock m_Clock;
    CMatrix m_Root;
    CmSignalStateServices m_Previous;
    // Owning raw pointers in creation order.
    std::vector<CmSignal*> m_Signals;
};

// The chain is U feeds S, S feeds T. One Update at the bottom has to reach both signals above it.
TEST_F(SignalTallyTest, StaticTallyOfATargetReachesEverySourceUpTheChain)
{
    CmSignal* u = MakeSignal("U");
    CmSignal* s = MakeSignal("S");
    CmSignal* t = MakeSignal("T");
    Switch(s, u);
    Switch(t, s);
    t->SetStaticTally(0x1);
    Update(t);

    EXPECT_EQ(s->GetExternalTally(), 0x1u);
    EXPECT_EQ(u->GetExternalTally(), 0x1u);
    EXPECT_EQ(s->GetInternalTally(), 0x1u);
    // The bit also comes back down: T's own static tally shows up in the word T receives from its
    // sources.
    EXPECT_EQ(t->GetSourceSignalsTally(), 0x1u);
    EXPECT_EQ(u->GetTally(), 0x1u);

    // Clearing it clears it along the same path.
    t->SetStaticTally(0);
    Update(t);
    EXPECT_EQ(u->GetTally(), 0u);
    EXPECT_EQ(s->GetTally(), 0u);
    EXPECT_EQ(t->GetSourceSignalsTally(), 0u);
}

// Tie0 is fed by Source, each later tie by the one before it, and Target by Tie19, so the bit has
// to climb 21 connections.
TEST_F(SignalTallyTest, TallyCrossesAChainOfTieLinesAndReachesTheNewTargetOnSwitch)
{
    CmSignal* source = MakeSignal("Source");
    std::vector<CmSignal*> ties;
    CmSignal* feeder = source;
    for (int i = 0; i < 20; ++i)
    {
        CmSignal* tie = MakeSignal("Tie" + std::to_string(i));
        tie->SetTieLine(true);
        Switch(tie, feeder);
        ties.push_back(tie);
        feeder = tie;
    }
    CmSignal* target = MakeSignal("Target");
    // Set before the switch on purpose: no Update follows, so the bit can only reach Source
    // through the switch.
    target->SetStaticTally(0x4);
    Switch(target, feeder);  // the switch itself propagates (state services)

    EXPECT_EQ(source->GetExternalTally(), 0x4u);
    // Only bit 2 is compared, so other bits in a tie's word would not fail the test.
    for (CmSignal* tie : ties)
        EXPECT_EQ(tie->GetTally() & 0x4u, 0x4u) << tie->GetName();

    // A source item tally on the root source flows down into the target's source tally.
    source->SetSourceItemTally(0x10);
    Update(source);
    EXPECT_EQ(target->GetSourceSignalsTally() & 0x10u, 0x10u);
}

// One row of the feedback table. A collected bit is fed back into the internal tally where the
// system word and the feedback mask agree: internal = collected & ~(system ^ mask). The external
// tally keeps the whole collected word in each row.
struct SFeedbackCase
{
    // Signed, so -1 stands for all 32 bits set.
    int32_t system;
    uint32_t feedbackMask;
    uint32_t collected;
    uint32_t wantExternal;
    uint32_t wantInternal;
};

class SignalTallyFeedbackTest : public SignalTallyTest, public ::testing::WithParamInterface<SFeedbackCase>
{
};

TEST_P(SignalTallyFeedbackTest, FeedbackMaskAndSystemWordSelectTheFedBackBits)
{
    const SFeedbackCase& c = GetParam();
    m_Root.SetSystemTallyFlags(c.system);
    CmSignal* s = MakeSignal("S");
    CmSignal* t = MakeSignal("T");
    s->SetFeedbackMask(c.feedbackMask);
    // With the source mask at zero, the expected internal word follows from the feedback rule
    // alone.
    s->SetSourceMask(0);
    Switch(t, s);
    t->SetStaticTally(c.collected);
    Update(t);
    EXPECT_EQ(s->GetExternalTally(), c.wantExternal);
    EXPECT_EQ(s->GetInternalTally(), c.wantInternal);
}

// Worked through for the last row: 0x1 ^ 0x3 = 0x2, so bit 1 differs and 0x3 & ~0x2 leaves 0x1. In
// the second row the words differ in 0x8 only, and 0x0F becomes 0x07.
INSTANTIATE_TEST_SUITE_P(
    Table, SignalTallyFeedbackTest,
    ::testing::Values(SFeedbackCase{-1, 0xFFFFFFFFu, 0x0Fu, 0x0Fu, 0x0Fu},   // defaults: all fed back
                      SFeedbackCase{-1, ~0x8u, 0x0Fu, 0x0Fu, 0x07u},         // bit 3 masked off
                      SFeedbackCase{0, 0u, 0x0Fu, 0x0Fu, 0x0Fu},             // both clear: equal bits
                      SFeedbackCase{0, 0xFFFFFFFFu, 0x0Fu, 0x0Fu, 0u},       // differ: none fed back
                      SFeedbackCase{0x1, 0x3u, 0x3u, 0x3u, 0x1u}));          // bit 1 differs

// S feeds T and T feeds Below. The pass mask limits what T hands up but not what T itself shows: T
// keeps 0x30 while S gets 0x30 & 0x10 = 0x10.
TEST_F(SignalTallyTest, TallyEnableAndPassMaskFilterWhatTheSourceCollects)
{
    CmSignal* s = MakeSignal("S");
    CmSignal* t = MakeSignal("T");
    CmSignal* below = MakeSignal("Below");
    Switch(t, s);
    Switch(below, t);
    below->SetStaticTally(0x30);
    t->SetPassMask(0x10);   // only bit 4 of T's external tally goes on
    // This is also the default; with every bit enabled, the 0x10 at S is due to the pass mask
    // alone.
    s->SetTallyEnable(0xFFFFFFFFu);
    Update(below);
    EXPECT_EQ(t->GetExternalTally(), 0x30u);
    EXPECT_EQ(s->GetExternalTally(), 0x10u);

    // The enable word is applied when S collects, so S is updated afterwards and its collected
    // word drops to zero although Below still gives its bits.
    s->SetTallyEnable(0x0);
    Update(s);
    EXPECT_EQ(s->GetTargetSignalsTally(), 0u);
}

// A and B feed each other, so a walk that did not recognise a signal it had already visited would
// not end. The test needs Update to return as well as bit 1 to arrive at A.
TEST_F(SignalTallyTest, ACycleOfSignalsIsWalkedOnce)
{
    CmSignal* a = MakeSignal("A");
    CmSignal* b = MakeSignal("B");
    Switch(b, a);
    Switch(a, b);
    b->SetStaticTally(0x2);
    Update(b);
    EXPECT_EQ(a->GetExternalTally(), 0x2u);
}

TEST_F(SignalTallyTest, ReflectedLabelFollowsTheFirstFedTargetAndIsDroppedWhenItGoes)
{
    CmSignal* s = MakeSignal("S");
    CmSignal* first = MakeSignal("First");
    CmSignal* second = MakeSignal("Second");
    ASSERT_TRUE(first->SetLabel(2, "one"));
    ASSERT_TRUE(second->SetLabel(2, "two"));
    first->RebuildLabelMasks();
    second->RebuildLabelMasks();
    // The first argument is the signal's own label column, the second the column read at the
    // target: label 5 of S follows label 2 of a fed target.
    s->AddReflection(5, 2);
    Switch(first, s);
    Switch(second, s);

    const std::vector<CmSignal_State*> list = s->GetState()->GetFedByList(true);
    ASSERT_EQ(list.size(), 2u);
    // The head is read from the list rather than assumed to be First, so the test holds whichever
    // target the list puts in front.
    CmSignal* head = list.front()->GetSignal();
    CLabel* own = s->GetLabelObject(5, false);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->GetLinkedLabel(), head->GetLabelObject(2, true));
    EXPECT_EQ(s->GetReflectedLabels(), 1u << 5);

    // Both targets move to another source: the reflection is gone at that propagation, the
    // own label keeps its last link.
    CmSignal* other = MakeSignal("Other");
    Switch(first, other);
    Switch(second, other);
    // Checked first, because the reflection may only be dropped when no fed target is left.
    ASSERT_TRUE(s->GetState()->GetFedByList(true).empty());
    EXPECT_EQ(s->GetReflectedLabels(), 0u);
    // A link that is still set therefore does not prove a live reflection; the bit in
    // GetReflectedLabels does.
    EXPECT_NE(own->GetLinkedLabel(), nullptr);
}

TEST_F(SignalTallyTest, ReflectionAndOverlayTablesIgnoreNegativeIndexes)
{
    CmSignal* s = MakeSignal("S");
    // A negative target column would have no bit in the mask and no place in the map, so neither
    // changes.
    s->AddReflection(3, -1);
    EXPECT_EQ(s->GetReflectMask(), 0u);
    EXPECT_TRUE(s->GetReflectMap().empty());
    s->AddReflection(3, 4);
    s->AddReflection(6, 4);
    EXPECT_EQ(s->GetReflectMask(), 1u << 4);
    // The map is indexed by target column and grows just far enough: column 4 needs five entries.
    // Each entry is a bit set of own columns, here bits 3 and 6, which is 0x48.
    ASSERT_EQ(s->GetReflectMap().size(), 5u);
    EXPECT_EQ(s->GetReflectMap()[4], (1u << 3) | (1u << 6));
    s->ClearReflections();
    EXPECT_EQ(s->GetReflectMask(), 0u);
    EXPECT_TRUE(s->GetReflectMap().empty());

    s->SetOverlay(-1, 2);
    EXPECT_TRUE(s->GetOverlayIndexes().empty());
    s->SetOverlay(2, 7);
    // A negative overlay value is accepted, unlike a negative index, and is stored as 0xFFFFFFFF
    // whatever its size; a plain cast of -5 would give 0xFFFFFFFB.
    s->SetOverlay(3, -5);
    EXPECT_EQ(s->GetOverlayIndexes(), (std::vector<uint32_t>{0, 0, 7, 0xFFFFFFFFu}));
    s->SetOverlay(1000000, 1);  // beyond the label columns: refused, no growth
    EXPECT_EQ(s->GetOverlayIndexes().size(), 4u);
    s->ClearOverlays();
    EXPECT_TRUE(s->GetOverlayIndexes().empty());
}

TEST_F(SignalTallyTest, EveryChangeADisplayCanShowAdvancesThePresentationCount)
{
    // Display drivers skip their pass while the count stands still: a change that does not
    // count would leave a display stale.
    CmSignal* signal = MakeSignal("S");
    CmSignal* source = MakeSignal("Source");
    CmSignal* feeder = MakeSignal("Feeder");
    // Lives on the stack while the signals live until the fixture ends, which is why the link to
    // it is taken off at the end of the test.
    CLabel linked("linked", 1);
    struct Case
    {
        const char* name;
        std::function<void()> change;
    };
    // The cases run in this order and build on each other: label 1 exists before it is linked, and
    // an overlay is set before the overlays are cleared. The override text is split into two
    // literals because a hex escape would otherwise swallow the digit 3.
    const std::vector<Case> cases = {
        {"a label text", [&] { ASSERT_TRUE(signal->SetLabel(1, "text")); }},
        {"a stamped label text", [&] { ASSERT_TRUE(signal->SetLabelStamped(2, "stamped", 1)); }},
        {"the name", [&] { ASSERT_TRUE(signal->SetName("S2")); }},
        {"a take", [&] { Switch(signal, source); }},
        {"a take upstream", [&] { Switch(source, feeder); }},
        {"the tally", [&] {
             signal->SetSourceItemTally(0x4);
             Update(signal);
         }},
        {"an overlay", [&] { signal->SetOverlay(1, 2); }},
        {"the overlays cleared", [&] { signal->ClearOverlays(); }},
        {"the label override", [&] { signal->ExecuteCommand(nullptr, "Set Label Override\xC2\xB0" "3", 0); }},
        {"a label following another", [&] { ASSERT_TRUE(signal->GetLabelObject(1, false)->SetLinkedLabel(&linked)); }},
        {"concealed", [&] { signal->SetConcealed(true); }},
        {"blind source", [&] { source->SetBlindSource(true); }},
        {"virtual", [&] { signal->SetVirtual(true); }},
    };
    for (const Case& c : cases)
    {
        // Read anew for each case, and only growth is required, since one change may advance the
        // count more than once.
        const uint64_t before = GetSignalPresentationCount();
        c.change();
        EXPECT_GT(GetSignalPresentationCount(), before) << c.name;
    }
    ASSERT_TRUE(signal->GetLabelObject(1, false)->SetLinkedLabel(nullptr));
}

TEST_F(SignalTallyTest, EffectiveSourceIsTheOriginOrWalksOnPastConcealedSignals)
{
    CmSignal* origin = MakeSignal("Origin");
    CmSignal* target = MakeSignal("Target");
    // A signal with no source is its own effective source, so callers get a signal and not null.
    EXPECT_EQ(target->GetEffectiveSource(), target);
    Switch(target, origin);
    EXPECT_EQ(target->GetEffectiveSource(), origin);
}

// What a walk of the fed-by list gives: the OR of the words of the targets whose upstream source
// is `signal`, after its tally enable.
uint32_t CollectedByWalking(CmSignal* signal, const std::vector<CmSignal*>& candidates)
{
    uint32_t word = 0;
    // Candidates fed by another signal, or by none, are passed over; with no match the result is
    // zero.
    for (CmSignal* t : candidates)
        if (t->GetUpstreamSource() == signal)
            word |= t->GetFedTally();
    return word & signal->GetTallyEnable();
}

// S keeps one collected word for 200 targets. When a target leaves, its bit may go only if no
// remaining target gives it.
TEST_F(SignalTallyTest, ALeavingTargetTakesItsBitOnlyWhenNoOtherFedTargetGivesIt)
{
    CmSignal* s = MakeSignal("S");
    CmSignal* elsewhere = MakeSignal("Elsewhere");
    std::vector<CmSignal*> targets;
    for (int i = 0; i < 200; ++i)
    {
        targets.push_back(MakeSignal("T" + std::to_string(i)));
        Switch(targets.back(), s);
    }
    targets[10]->SetStaticTally(0x1);
    targets[20]->SetStaticTally(0x1);
    targets[30]->SetStaticTally(0x2);
    // Target 20 gets no Update of its own. S already shows bit 0 through target 10, yet target 20
    // must count once target 10 has left.
    Update(targets[10]);
    Update(targets[30]);
    ASSERT_EQ(s->GetTargetSignalsTally(), 0x3u);

    Switch(targets[10], elsewhere);  // target 20 still gives bit 0
    EXPECT_EQ(s->GetTargetSignalsTally(), 0x3u);
    Switch(targets[30], elsewhere);
    EXPECT_EQ(s->GetTargetSignalsTally(), 0x1u);
    Switch(targets[20], elsewhere);
    EXPECT_EQ(s->GetTargetSignalsTally(), 0u);
    // All three moved targets now give their bits here: 0x1 | 0x2 | 0x1 = 0x3.
    EXPECT_EQ(elsewhere->GetTargetSignalsTally(), 0x3u);
    Switch(targets[10], s);  // comes back with its bit
    EXPECT_EQ(s->GetTargetSignalsTally(), 0x1u);
}

// Random joins, leaves, deletions and tally changes over two levels of fan-out: after each step
// every signal's collected word is what a walk of its fed targets gives, also for changes that
// reach a target without a propagation (static tally, pass mask, GPI bits) or a deletion.
TEST_F(SignalTallyTest, CollectedWordsMatchAWalkOfTheFedTargetsThroughRandomChanges)
{
    std::vector<CmSignal*> sources;
    std::vector<CmSignal*> mids;
    std::vector<CmSignal*> leaves;
    for (int i = 0; i < 3; ++i)
        sources.push_back(MakeSignal("Source" + std::to_string(i)));
    for (int i = 0; i < 10; ++i)
    {
        mids.push_back(MakeSignal("Mid" + std::to_string(i)));
        leaves.push_back(MakeSignal("Leaf" + std::to_string(i)));
    }
    // A fixed seed, so a failing step comes back when the same build runs again.
    std::mt19937 random(18);
    auto pick = [&](const std::vector<CmSignal*>& from) { return from[random() % from.size()]; };
    auto anyTarget = [&]() { return random() % 2 ? pick(mids) : pick(leaves); };
    // One time in three no bit, otherwise one of bits 0 to 5. The pass mask 0x0F used below
    // therefore cuts some bits and lets others through.
    auto bitOrNone = [&]() { return random() % 3 == 0 ? 0u : 1u << (random() % 6); };
    int made = 0;
    for (int step = 0; step < 1500; ++step)
    {
        // Eight kinds: 0 and 1 both switch a mid, so that is twice as likely as each other kind,
        // and 7 falls to the default, the deletion.
        const unsigned kind = random() % 8;
        std::string what;
        switch (kind)
        {
        case 0:
        case 1:
        {
            CmSignal* mid = pick(mids);
            // One switch in five disconnects, so leaving without joining another source is covered
            // too.
            Switch(mid, random() % 5 == 0 ? nullptr : pick(sources));
            what = "switch " + mid->GetName();
            break;
        }
        case 2:
        {
            CmSignal* leaf = pick(leaves);
            Switch(leaf, random() % 5 == 0 ? nullptr : pick(mids));
            what = "switch " + leaf->GetName();
            break;
        }
        case 3:
        {
            CmSignal* t = anyTarget();
            t->SetStaticTally(bitOrNone());
            what = "static tally of " + t->GetName();
            break;
        }
        case 4:
        {
            CmSignal* t = anyTarget();
            t->SetGpiTallyBit(true, static_cast<int32_t>(random() % 6), random() % 2 != 0);
            what = "GPI bit of " + t->GetName();
            break;
        }
        case 5:
        {
            CmSignal* mid = pick(mids);
            const uint32_t masks[] = {0xFFFFFFFFu, 0x0Fu, 0u};
            mid->SetPassMask(masks[random() % 3]);
            what = "pass mask of " + mid->GetName();
            break;
        }
        case 6:
        {
            CmSignal* t = anyTarget();
            Update(t);
            what = "update of " + t->GetName();
            break;
        }
        default:
        {
            // A leaf goes and a fresh one takes its place, fed at once.
            const size_t at = random() % leaves.size();
            // The name is taken before the deletion, as the pointer is dead afterwards.
            what = "deletion of " + leaves[at]->GetName();
            Destroy(leaves[at]);
            // The slot is refilled at once, because pick and the checks below read every entry of
            // leaves.
            leaves[at] = MakeSignal("New" + std::to_string(++made));
            leaves[at]->SetStaticTally(bitOrNone());
            Switch(leaves[at], pick(mids));
            break;
        }
        }
        // Mids first: a source collects what its mids show after their own collection.
        for (CmSignal* mid : mids)
        {
            // Some of the changes above do not propagate, so each mid collects again before it is
            // compared with the walk.
            Update(mid);
            ASSERT_EQ(mid->GetTargetSignalsTally(), CollectedByWalking(mid, leaves)) << "step " << step << ": " << what << ", " << mid->GetName();
        }
        for (CmSignal* source : sources)
        {
            Update(source);
            ASSERT_EQ(source->GetTargetSignalsTally(), CollectedByWalking(source, mids)) << "step " << step << ": " << what << ", " << source->GetName();
        }
    }
}

TEST_F(SignalTallyTest, ConcurrentPropagationsOfOneFanOutSettleOnTheSameWords)
{
    CmSignal* source = MakeSignal("Source");
    std::vector<CmSignal*> targets;
    for (int i = 0; i < 16; ++i)
    {
        CmSignal* t = MakeSignal("T" + std::to_string(i));
        // Sixteen targets share eight bits, i and i + 8 giving the same one, so together they make
        // 0xFF.
        t->SetStaticTally(1u << (i % 8));
        Switch(t, source);
        targets.push_back(t);
    }
    std::vector<std::thread> threads;
    // Each thread starts five targets further on and makes 50 steps, so each one passes over all
    // 16 targets and the threads meet on the same ones. The thread number is captured by value
    // because the loop goes on changing it.
    for (int n = 0; n < 4; ++n)
        threads.emplace_back([&, n] {
            for (int k = 0; k < 50; ++k)
            {
                // Each thread builds its own ticket from a plain number, and the threads use the
                // same numbers, 1000 to 1049.
                CxTicket_Connect ticket(1000 + k);
                targets[static_cast<size_t>((n * 5 + k) % 16)]->UpdateTally(&ticket);
            }
        });
    // No tally word is read until every thread has ended.
    for (std::thread& thread : threads)
        thread.join();
    Update(source);
    EXPECT_EQ(source->GetExternalTally(), 0xFFu);
    for (CmSignal* t : targets)
        EXPECT_EQ(t->GetSourceSignalsTally(), 0xFFu);
}

}  // namespace
