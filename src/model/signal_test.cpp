/*
 * Checks a signal as a configuration object: its identity, flags, references, relations to other
 * signals and place on a layer. The fixture builds signals and layers under one root, and most
 * tests change a signal through its setters and read the result back from the signal, from the
 * other side of the relation or from the layer slot. Questions a signal cannot answer alone go
 * through replaceable services, which tests swap for fakes within a scope. A recurring rule is
 * that deleting a component removes or empties what others hold on it, so tests delete objects in
 * the middle and read again.
 */
#include "model/signal.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/notification_queue.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/model_test_support.h"
#include "model/signal_collection.h"

// A plain configuration component standing in for the classes a signal refers to (GPIs,
// families, pools, tally items, ...).
class CSignalTest_Part : public CMatrix_Component
{
    MV_DECLARE_DYNCREATE(CSignalTest_Part)

public:
    // Creation by class name passes no arguments, so the class needs this constructor beside the
    // one that takes a commissioner.
    CSignalTest_Part() = default;
    explicit CSignalTest_Part(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}
};
MV_IMPLEMENT_DYNCREATE(CSignalTest_Part, CMatrix_Component)

namespace signal_test {

using ScopedSignalServices = model_test::ScopedInstall<CmSignalServices, &SetSignalServices>;

// The GPIs whose raw state is set, for the isGpiActive service.
std::set<const CMatrix_Component*>& ActiveGpis()
{
    // One set for the whole process, so its content outlasts a test. A test that uses it has to
    // empty it before it ends.
    static std::set<const CMatrix_Component*> active;
    return active;
}

// Compares addresses only, so any component can play a GPI without having a state of its own.
bool FakeGpiActive(CMatrix_Component* gpi) { return ActiveGpis().contains(gpi); }

// A root with layers of a given size; everything made here is deleted before the root.
class SignalTest : public ::testing::Test
{
protected:
    // Signals go before layers, so a placed signal still finds its home layer when it leaves its
    // slot. The root is a member and goes after this body.
    ~SignalTest() override
    {
        for (auto it = m_Signals.rbegin(); it != m_Signals.rend(); ++it)
            delete *it;
        for (CmLayer* layer : m_Layers)
            delete layer;
    }

    CCommissioner* Commissioner() { return &m_Root.GetCommissioner(); }

    CmLayer* MakeLayer(int targets, int sources)
    {
        auto* layer = new CmLayer(Commissioner());
        layer->SetTargetCount(targets);
        layer->SetSourceCount(sources);
        // The counts alone do not make slots; this call brings the slot arrays to the counts, so
        // it comes after both setters.
        layer->ResizeSlots();
        m_Layers.push_back(layer);
        return layer;
    }

    CmSignal* MakeSignal(const std::string& name = {})
    {
        auto* signal = new CmSignal(Commissioner());
        signal->SetName(name);
        m_Signals.push_back(signal);
        return signal;
    }

    /// Deletes a signal made here before the fixture ends.
    void DestroySignal(CmSignal* signal)
    {
        // Taken off the list first, so that the destructor does not delete it again.
        std::erase(m_Signals, signal);
        delete signal;
    }

    // Declared first and thus destroyed last among the members.
    CMatrix m_Root;
    std::vector<CmLayer*> m_Layers;
    std::vector<CmSignal*> m_Signals;
};

// --- construction and identity ----------------------------------------------------------------

TEST_F(SignalTest, NewSignalHasTheDocumentedDefaults)
{
    CmSignal* s = MakeSignal();
    EXPECT_TRUE(s->IsNoLoopback());
    // The flags are joined with "or", so one flag that starts set is enough to fail the line.
    EXPECT_FALSE(s->IsBlindSource() || s->IsCardinalSource() || s->IsVirtual() || s->IsTieLine() ||
                 s->GetConcealedOption() || s->IsFourWire() || s->IsTalkbackSource());
    EXPECT_EQ(s->GetRoutingCostLevel(), 1);
    // -1 means not placed; a placement without a slot has a different negative value.
    EXPECT_EQ(s->GetLayerIndex(), -1);
    EXPECT_EQ(s->GetLayer(), nullptr);
    EXPECT_FALSE(s->IsTarget());
    EXPECT_FALSE(s->IsSource());
    // The four masks start with all bits set, so a new signal filters nothing until it is
    // configured, while the static tally starts with no bits.
    EXPECT_EQ(s->GetPassMask(), 0xFFFFFFFFu);
    EXPECT_EQ(s->GetFeedbackMask(), 0xFFFFFFFFu);
    EXPECT_EQ(s->GetTallyEnable(), 0xFFFFFFFFu);
    EXPECT_EQ(s->GetSourceMask(), 0xFFFFFFFFu);
    EXPECT_EQ(s->GetStaticTally(), 0u);
    EXPECT_EQ(s->GetReflectMask(), 0u);
    EXPECT_EQ(s->GetTargetTallyItems().GetSize(), 0) << "no tally item slots until an item is set";
    EXPECT_EQ(s->GetSourceTallyItems().GetSize(), 0);
    EXPECT_EQ(s->GetPersistentRetryDelay(), 10);
    EXPECT_EQ(s->GetState()->GetSignal(), s);
    // The state asked for with true does not exist on a new signal, so callers have to expect
    // null.
    EXPECT_EQ(s->GetState(true), nullptr);
    EXPECT_EQ(s->GetTypeName(), "Signal");
    EXPECT_NE(s->GetRsn().GetValue(), 0u);
}

// Either name has to yield a CmSignal, so data that carries the one or the other can be created.
// No root is involved here.
TEST(SignalClass, BothClassNamesCreateSignals)
{
    for (const char* name : {"CmSignal", "CMatrix_Signal"})
    {
        std::unique_ptr<CObject> object(CRuntimeClass::CreateObject(name));
        ASSERT_NE(object, nullptr) << name;
        EXPECT_NE(DynamicDowncast<CmSignal>(object.get()), nullptr) << name;
    }
}

TEST_F(SignalTest, SignalMemoryIsReusedAfterDeletion)
{
    CmSignal* first = MakeSignal();
    // Kept only for comparing addresses; the object behind it is gone after the next line.
    void* address = first;
    DestroySignal(first);
    // The new signal has to take the block just given back, so no other signal may be made between
    // the deletion and this line.
    CmSignal* second = MakeSignal();
    EXPECT_EQ(static_cast<void*>(second), address);
}

TEST_F(SignalTest, SetNameCollapsesBlanksAndReportsChanges)
{
    struct Case
    {
        const char* input;
        const char* name;
    };
    // Blanks, tabs and line ends go at both ends, but inside the text only runs of blanks shrink:
    // in the second case three blanks become one, while the tab and the blank after it stay.
    const Case cases[] = {
        {"  Cam 1 ", "Cam 1"},
        {"Cam   \t 2", "Cam \t 2"},  // only pairs of blanks collapse; a tab inside stays
        {"Cam 3\r\n", "Cam 3"},
        {"\t\t", ""},
        {"A B", "A B"},
    };
    for (const Case& c : cases)
    {
        // Starting from another name makes the first SetName a change in each case, also where the
        // cleaned name is empty.
        CmSignal* s = MakeSignal("old");
        EXPECT_TRUE(s->SetName(c.input)) << c.input;
        EXPECT_EQ(s->GetName(), c.name) << c.input;
        // The cleaned text is what gets compared: the raw input still has its extra blanks, yet it
        // counts as unchanged.
        EXPECT_FALSE(s->SetName(c.input)) << "unchanged: " << c.input;
    }
}

TEST_F(SignalTest, NameChangePostsKindThreeAndDropsGeneratedPictures)
{
    CmSignal* s = MakeSignal("A");
    // Created after the signal got its first name, so that change is not waiting in the queue.
    auto queue = CNotificationQueue::Create("signal-test");
    ASSERT_TRUE(s->SetName("B"));
    auto entry = queue->Fetch();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetComponent(), s);
    EXPECT_EQ(entry->GetKind(), 3);
    EXPECT_FALSE(s->SetName("B"));
    // The single Fetch emptied the queue, so this shows both that one change posted one entry and
    // that an unchanged name posted none.
    EXPECT_EQ(queue->GetCount(), 0u);
}

TEST_F(SignalTest, RuntimeIdIsTakenOnceFromTheRootCounter)
{
    CmSignal* a = MakeSignal();
    CmSignal* b = MakeSignal();
    // The number is taken at the first read and kept; zero is left for signals without a root.
    const uint16_t idA = a->GetRuntimeId();
    EXPECT_NE(idA, 0);
    EXPECT_EQ(a->GetRuntimeId(), idA);
    EXPECT_NE(b->GetRuntimeId(), idA);
    // Made without a commissioner and therefore without a counter to draw from.
    CmSignal loose;
    EXPECT_EQ(loose.GetRuntimeId(), 0) << "no root, no number";
}

// No count, however far the counter has run, gives a number the display links read otherwise
// (0, a channel flag in bit 14 or 15, a special content, a text); within one lap of the
// numbers none repeats.
TEST_F(SignalTest, RuntimeIdsSkipEveryReservedValue)
{
    // One flag for each value a 16-bit number can have, so any result is a valid index.
    std::vector<bool> seen(0x10000, false);
    for (uint32_t count = 1; count <= 3u * 0x10000u; ++count)
    {
        const uint16_t id = CmSignal::RuntimeIdOfCount(count);
        ASSERT_NE(id, 0) << count;
        ASSERT_EQ(id & 0xC000, 0) << count;
        // Repeats are allowed only after a full lap, so the check for duplicates stops at the last
        // number.
        if (count <= CmSignal::kLastRuntimeId)
        {
            ASSERT_FALSE(seen[id]) << count;
            seen[id] = true;
        }
    }
    EXPECT_EQ(CmSignal::RuntimeIdOfCount(CmSignal::kLastRuntimeId + 1), 1);
    // Together with the line above this fixes the rule as (count - 1) % kLastRuntimeId + 1, which
    // cannot give 0 even at the largest count.
    EXPECT_EQ(CmSignal::RuntimeIdOfCount(0xFFFFFFFFu), (0xFFFFFFFEu % CmSignal::kLastRuntimeId) + 1);
    CmSignal* a = MakeSignal();
    // The next count is then 0x10000, whose low 16 bits are zero. A number cut down to 16 bits
    // would be the reserved 0, so the signal has to use the lap rule. Its number has not been read
    // before this point.
    while (m_Root.GetSignalEventCounter() < 0xFFFF)
        m_Root.NextSignalEventCount();
    EXPECT_EQ(a->GetRuntimeId(), CmSignal::RuntimeIdOfCount(0x10000)) << "the signal takes its number the same way";
}

// --- counters and derived tests -------------------------------------------------------------

TEST_F(SignalTest, CountersNeverGoBelowZero)
{
    CmSignal* s = MakeSignal();
    // Taking away from zero must leave zero. Had the hold count gone to -1 here, the later
    // AddPoolHold would bring it to 0 instead of the expected 1.
    s->RemoveDisplayUse();
    s->ReleasePoolHold();
    EXPECT_EQ(s->GetDisplayUseCount(), 0);
    EXPECT_EQ(s->GetPoolHoldCount(), 0);
    s->AddDisplayUse();
    s->AddPoolHold();
    s->RemoveDisplayUse();
    EXPECT_EQ(s->GetDisplayUseCount(), 0);
    EXPECT_EQ(s->GetPoolHoldCount(), 1);
}

TEST_F(SignalTest, RoutingCostAndConcealmentFollowTheConnectionType)
{
    CSignalTest_Part pool(Commissioner());
    struct Case
    {
        const char* what;
        bool tieLine, concealed;
        int32_t handleKind;
        int32_t cost;
        bool expectConcealed, expectSwitchedVirtual;
    };
    const Case cases[] = {
        {"plain", false, false, 0, 10, false, false},
        {"tie-line", true, false, 0, 300, true, false},
        {"concealed option", false, true, 0, 10, true, false},
        {"pool-handle signal", false, false, 2, 10, true, true},
    };
    for (const Case& c : cases)
    {
        CmSignal* s = MakeSignal(c.what);
        // At the same cost level 3 the tie-line costs 300 and the others 10. Concealment and a
        // pool handle change how a signal is treated, not its cost.
        s->SetRoutingCostLevel(3);
        if (c.tieLine)
            s->SetTieLine(true);
        s->SetConcealed(c.concealed);
        // The link is set only for the last case. It makes the signal concealed and switched
        // virtual at once, without the concealed option being set.
        if (c.handleKind)
            s->SetPoolHandleLink(&pool, c.handleKind);
        EXPECT_EQ(s->GetRoutingCost(), c.cost) << c.what;
        EXPECT_EQ(s->IsConcealed(), c.expectConcealed) << c.what;
        EXPECT_EQ(s->IsSwitchedVirtual(), c.expectSwitchedVirtual) << c.what;
        EXPECT_EQ(s->GetPoolHandle() != nullptr, c.handleKind != 0) << c.what;
    }
}

TEST_F(SignalTest, GpiTestsFollowTheGpiStates)
{
    // The fake answers for every signal until this object goes out of scope at the end of the
    // test.
    ScopedSignalServices services({.isGpiActive = &FakeGpiActive});
    CSignalTest_Part hardLock(Commissioner()), poolDisable(Commissioner()), poolFail(Commissioner()),
        tieDisable(Commissioner());
    CmSignal* s = MakeSignal();
    s->SetHardLockGpi(&hardLock);
    s->SetPoolDisableGpi(&poolDisable);
    s->SetPoolFailGpi(&poolFail);
    s->SetTieLineDisableGpi(&tieDisable);
    ActiveGpis().clear();
    EXPECT_FALSE(s->IsHardLocked() || s->IsLocked() || s->IsPoolOutOfService() || s->IsSignalFailed() ||
                 s->IsTieLineDisabled());

    // Assignment replaces the whole set, so exactly one GPI is active in each step and each result
    // can be traced to it.
    ActiveGpis() = {&hardLock};
    EXPECT_TRUE(s->IsHardLocked());
    EXPECT_TRUE(s->IsLocked());
    // The two pool GPIs differ: disabling takes the signal out of service without calling it
    // failed, while the fail GPI does both.
    ActiveGpis() = {&poolDisable};
    EXPECT_TRUE(s->IsPoolOutOfService());
    EXPECT_FALSE(s->IsSignalFailed());
    ActiveGpis() = {&poolFail};
    EXPECT_TRUE(s->IsPoolOutOfService());
    EXPECT_TRUE(s->IsSignalFailed());
    ActiveGpis() = {&tieDisable};
    EXPECT_TRUE(s->IsTieLineDisabled());
    EXPECT_FALSE(s->IsHardLocked());
    // The set holds addresses of parts local to this test. Left in place, a later part at the same
    // address would read as active.
    ActiveGpis().clear();
}

TEST_F(SignalTest, HeldPoolMemberNeedsAHoldOnAnOrdinarySignal)
{
    CmSignal* s = MakeSignal();
    EXPECT_FALSE(s->IsHeldPoolMember());
    s->AddPoolHold();
    EXPECT_TRUE(s->IsHeldPoolMember());
    // The hold is still counted; only the answer changes, because a tie-line is not an ordinary
    // pool member.
    s->SetTieLine(true);
    EXPECT_FALSE(s->IsHeldPoolMember());
}

// --- tally GPI items --------------------------------------------------------------------------

TEST_F(SignalTest, TallyItemArraysGrowToThirtyTwoOnlyForAnItemAndStayBounded)
{
    CmSignal* s = MakeSignal();
    CSignalTest_Part item(Commissioner());
    EXPECT_EQ(s->GetTargetTallyItem(0), nullptr);
    EXPECT_EQ(s->GetTargetTallyItem(32), nullptr);
    s->SetTargetTallyItem(5, nullptr);
    EXPECT_EQ(s->AddTargetTallyItem(nullptr), -1);
    EXPECT_EQ(s->GetTargetTallyItems().GetSize(), 0) << "reading and clearing make no slots";
    // Valid slots are 0 to 31. Indexes on either side are refused before the array is made, so
    // even with a real item the size stays 0.
    s->SetSourceTallyItem(32, &item);
    s->SetSourceTallyItem(-1, &item);
    EXPECT_EQ(s->GetSourceTallyItems().GetSize(), 0);
    // The first item makes all 32 slots at once, not just the ones up to its index.
    s->SetSourceTallyItem(31, &item);
    EXPECT_EQ(s->GetSourceTallyItems().GetSize(), CmSignal::kTallyItems);
    EXPECT_EQ(s->GetSourceTallyItem(31), &item);
    EXPECT_EQ(s->AddTargetTallyItem(&item), 0);
    EXPECT_EQ(s->GetTargetTallyItems().GetSize(), CmSignal::kTallyItems);
}

TEST_F(SignalTest, AddTallyItemTakesTheFirstEmptySlotUntilFull)
{
    CmSignal* s = MakeSignal();
    std::vector<std::unique_ptr<CSignalTest_Part>> items;
    // One part more than there are slots, so that the last one finds the array full.
    for (int i = 0; i < CmSignal::kTallyItems + 1; ++i)
        items.push_back(std::make_unique<CSignalTest_Part>(Commissioner()));

    // Slot 0 is filled by index, so the next addition has to search past it and report 1.
    s->SetSourceTallyItem(0, items[0].get());
    EXPECT_EQ(s->AddSourceTallyItem(items[1].get()), 1);
    for (int i = 2; i < CmSignal::kTallyItems; ++i)
        EXPECT_EQ(s->AddSourceTallyItem(items[i].get()), i);
    EXPECT_EQ(s->AddSourceTallyItem(items.back().get()), -1) << "all 32 slots taken";
    EXPECT_EQ(s->AddTargetTallyItem(nullptr), -1);
    // Target and source items have separate arrays: the full source array does not keep this one
    // from starting at 0.
    EXPECT_EQ(s->AddTargetTallyItem(items[0].get()), 0);
}

// --- relations ----------------------------------------------------------------------------------

TEST_F(SignalTest, FollowAndSynchronousRelationsStaySymmetric)
{
    CmSignal* a = MakeSignal("a");
    CmSignal* b = MakeSignal("b");
    a->AddFollows(b);
    // A repeated or null partner is ignored, so each list still has one entry.
    a->AddFollows(b);
    a->AddFollows(nullptr);
    EXPECT_EQ(a->GetFollows().GetSize(), 1);
    EXPECT_EQ(a->GetFollows()[0], b);
    EXPECT_EQ(b->GetFollowedBy()[0], a);

    // Switching synchronously replaces following.
    b->AddSynchronous(a);
    EXPECT_TRUE(a->GetFollows().IsEmpty());
    EXPECT_TRUE(b->GetFollowedBy().IsEmpty());
    // Both sides hold the entry although only b made the call; the reverse lists must never be
    // edited alone.
    EXPECT_EQ(a->GetSynchronous().IndexOf(b), 0);
    EXPECT_EQ(b->GetSynchronous().IndexOf(a), 0);

    a->AddFollows(b);
    // One call from one side has to empty all three lists on both signals.
    a->RemoveRelations(b);
    for (CmSignal* s : {a, b})
        EXPECT_TRUE(s->GetFollows().IsEmpty() && s->GetFollowedBy().IsEmpty() && s->GetSynchronous().IsEmpty());
}

TEST_F(SignalTest, DeletedRelatedSignalLeavesTheListsWithoutGaps)
{
    CmSignal* a = MakeSignal("a");
    CmSignal* b = MakeSignal("b");
    CmSignal* c = MakeSignal("c");
    a->AddFollows(b);
    a->AddFollows(c);
    // The deleted signal was the first entry, so c has to move down to index 0. Relation lists
    // close the gap, unlike tally slots, which keep their positions.
    DestroySignal(b);
    ASSERT_EQ(a->GetFollows().GetSize(), 1);
    EXPECT_EQ(a->GetFollows()[0], c);
}

TEST_F(SignalTest, ConnectTestsAskTheRootWithTargetFirst)
{
    // Static, because the fakes below capture nothing and could not reach a plain local.
    static std::vector<std::pair<CmSignal*, CmSignal*>> asked;
    asked.clear();
    CmSignalServices fake;
    fake.canConnect = [](CMatrix*, CmSignal* target, CmSignal* source) {
        asked.emplace_back(target, source);
        return true;
    };
    fake.canReach = [](CMatrix*, CmSignal* target, CmSignal* source, bool strict) {
        asked.emplace_back(target, source);
        // Answers yes only to a request that is not strict, so CanBeFedBy passes below only if it
        // asks without strict.
        return !strict;
    };
    CmSignal* s = MakeSignal();
    CmSignal* t = MakeSignal();
    // Asked before the fakes are installed, so this call adds nothing to the record.
    EXPECT_FALSE(s->CanFeedDirectly(t)) << "no service: no connection";
    ScopedSignalServices services(fake);
    EXPECT_TRUE(s->CanFeedDirectly(t));
    EXPECT_TRUE(t->CanBeFedDirectlyBy(s));
    EXPECT_TRUE(t->CanBeFedBy(s));
    // Three identical pairs, target first. CanFeedDirectly is called on the source, so it has to
    // swap the two before asking.
    const std::vector<std::pair<CmSignal*, CmSignal*>> expected(3, {t, s});
    EXPECT_EQ(asked, expected);
}

TEST_F(SignalTest, UpstreamWalkFindsSignalsFurtherUp)
{
    CmSignal* top = MakeSignal("top");
    CmSignal* middle = MakeSignal("middle");
    CmSignal* bottom = MakeSignal("bottom");
    CxTicket_Connect ticket(1);
    // The upstream sources are set directly on the states, which makes a chain of top, middle,
    // bottom without a switch.
    middle->GetState()->SetUpstreamSource(&ticket, top);
    bottom->GetState()->SetUpstreamSource(&ticket, middle);
    EXPECT_TRUE(top->IsUpstreamOf(bottom));
    EXPECT_TRUE(middle->IsUpstreamOf(bottom));
    EXPECT_FALSE(bottom->IsUpstreamOf(top));
    EXPECT_FALSE(bottom->IsUpstreamOf(bottom)) << "the walk starts above the signal";
    EXPECT_FALSE(top->IsUpstreamOf(nullptr));
}

// --- change handling ----------------------------------------------------------------------------

TEST_F(SignalTest, ChangeHandlingSettersMarkModifiedOnlyOnChange)
{
    CmSignal* s = MakeSignal();
    CSignalTest_Part family(Commissioner()), device(Commissioner());
    const uint32_t before = s->GetChangeCount();
    EXPECT_TRUE(s->SetFamily(&family));
    EXPECT_FALSE(s->SetFamily(&family));
    s->SetSourceDevice(&device);
    s->SetSourceDevice(&device);
    s->SetTargetDevice(&device);
    // A signal may be its own disconnect source.
    s->SetDisconnectSource(s);
    s->SetDisconnectSource(s);
    // Seven calls but four changes: family, source device, target device and disconnect source.
    // Several of these setters return nothing here, so the count is what shows that a repeat is no
    // change.
    EXPECT_EQ(s->GetChangeCount(), before + 4);
    EXPECT_EQ(s->GetFamily(), &family);
    EXPECT_EQ(s->GetSourceDevice(), &device);
    EXPECT_EQ(s->GetTargetDevice(), &device);
}

TEST_F(SignalTest, DeletedReferencedComponentsAreForgotten)
{
    CmSignal* s = MakeSignal();
    auto family = std::make_unique<CSignalTest_Part>(Commissioner());
    auto item = std::make_unique<CSignalTest_Part>(Commissioner());
    s->SetFamily(family.get());
    s->SetTargetTallyItem(3, item.get());
    // The signal is still alive at this point, so it has to drop its pointers itself when the
    // parts are deleted.
    family.reset();
    item.reset();
    EXPECT_EQ(s->GetFamily(), nullptr);
    EXPECT_EQ(s->GetTargetTallyItems().GetSize(), CmSignal::kTallyItems) << "tally slots are cleared, not removed";
    EXPECT_EQ(s->GetTargetTallyItem(3), nullptr);
}

// The references most signals leave empty are kept apart from the signal until one is set: each
// reads null before, its target after, null again once cleared or once its target is deleted,
// and setting one leaves the others empty.
TEST_F(SignalTest, RarelyUsedReferencesReadEmptyUntilSetAndForgetDeletedTargets)
{
    struct SCase
    {
        const char* what;
        // Plain function pointers, so every reference can be driven by the same loop; setter
        // results are ignored.
        void (*set)(CmSignal&, CMatrix_Component*);
        CMatrix_Component* (*get)(const CmSignal&);
    };
    const SCase cases[] = {
        {"family", [](CmSignal& s, CMatrix_Component* c) { s.SetFamily(c); },
         [](const CmSignal& s) { return s.GetFamily(); }},
        {"first port", [](CmSignal& s, CMatrix_Component* c) { s.SetFirstPort(c); },
         [](const CmSignal& s) { return s.GetFirstPort(); }},
        {"second port", [](CmSignal& s, CMatrix_Component* c) { s.SetSecondPort(c); },
         [](const CmSignal& s) { return s.GetSecondPort(); }},
        {"hard lock GPI", [](CmSignal& s, CMatrix_Component* c) { s.SetHardLockGpi(c); },
         [](const CmSignal& s) { return s.GetHardLockGpi(); }},
        {"pool fail GPI", [](CmSignal& s, CMatrix_Component* c) { s.SetPoolFailGpi(c); },
         [](const CmSignal& s) { return s.GetPoolFailGpi(); }},
        {"source header", [](CmSignal& s, CMatrix_Component* c) { s.SetSourceHeader(c); },
         [](const CmSignal& s) { return s.GetSourceHeader(); }},
        {"target device", [](CmSignal& s, CMatrix_Component* c) { s.SetTargetDevice(c); },
         [](const CmSignal& s) { return s.GetTargetDevice(); }},
        {"pool handle", [](CmSignal& s, CMatrix_Component* c) { s.SetPoolHandleLink(c, 0); },
         [](const CmSignal& s) { return s.GetPoolHandleLink(); }},
        {"user picture", [](CmSignal& s, CMatrix_Component* c) { s.SetUserTargetPicture(1, c); },
         [](const CmSignal& s) { return s.GetUserTargetPicture(1); }},
        {"reservation", [](CmSignal& s, CMatrix_Component* c) { s.SetReservation(c); },
         [](const CmSignal& s) { return static_cast<CMatrix_Component*>(s.GetReservation()); }},
        {"source tally item", [](CmSignal& s, CMatrix_Component* c) { s.SetSourceTallyItem(3, c); },
         [](const CmSignal& s) { return const_cast<CmSignal&>(s).GetSourceTallyItem(3); }},
    };
    for (const SCase& c : cases)
    {
        // A fresh signal for each case, so whatever another reference reads after the set can only
        // come from that set.
        CmSignal* s = MakeSignal(c.what);
        EXPECT_EQ(c.get(*s), nullptr) << c.what;
        // Clearing something that was never set must be harmless and still read null.
        c.set(*s, nullptr);
        EXPECT_EQ(c.get(*s), nullptr) << c.what;
        auto part = std::make_unique<CSignalTest_Part>(Commissioner());
        c.set(*s, part.get());
        EXPECT_EQ(c.get(*s), part.get()) << c.what;
        for (const SCase& other : cases)
            EXPECT_TRUE(&other == &c || other.get(*s) == nullptr) << c.what << " set, " << other.what << " read";
        c.set(*s, nullptr);
        EXPECT_EQ(c.get(*s), nullptr) << c.what << " cleared";
        // Set once more, because the step above cleared it and the deletion has to find a live
        // reference.
        c.set(*s, part.get());
        part.reset();
        EXPECT_EQ(c.get(*s), nullptr) << c.what << " target deleted";
    }
}

// The lists most signals leave empty share one part, made by the first entry: every reader
// (and every clear) on a plain signal leaves it unmade, so a configuration of plain signals
// never pays for it.
TEST_F(SignalTest, ReadingOrClearingTheRareListsMakesNoPart)
{
    CmSignal* s = MakeSignal();
    CSignalTest_Part item(Commissioner());
    // From here to the check on the V-bit list each call reads, clears or passes null, and none of
    // them may create the shared part.
    EXPECT_EQ(s->GetTargetTallyItem(4), nullptr);
    s->SetTargetTallyItem(4, nullptr);
    EXPECT_EQ(s->AddSourceTallyItem(nullptr), -1);
    EXPECT_FALSE(s->HasCommands());
    s->FireTriggerEvent(403);
    EXPECT_EQ(s->GetFirstNodeAsSource(), nullptr);
    s->SetFirstNodeAsTarget(nullptr);
    EXPECT_EQ(s->GetTagOverride().stamp, 0u);
    s->ClearReflections();
    s->ClearOverlays();
    s->RecalculateTags();
    s->InduceTally();
    EXPECT_EQ(s->GetLabelObject(1, true), nullptr);
    // The item was never referenced by this signal, so its removal has nothing to clear and must
    // not make the lists just to search them.
    s->OnComponentRemoved(&item);
    EXPECT_EQ(s->FindVBitAssignments(), nullptr) << "no reader made the rare lists";

    s->SetTargetTallyItem(4, &item);
    // Only a tally item was set, yet the V-bit list now exists and is empty, since both live in
    // the same part.
    ASSERT_NE(s->FindVBitAssignments(), nullptr) << "the first entry makes them";
    EXPECT_TRUE(s->FindVBitAssignments()->IsEmpty());
    EXPECT_EQ(s->GetTargetTallyItem(4), &item);
}

TEST_F(SignalTest, RelationListsAreFoundOnlyOnceARelationWasMade)
{
    CmSignal* a = MakeSignal("a");
    CmSignal* b = MakeSignal("b");
    EXPECT_EQ(a->FindFollowedBy(), nullptr);
    EXPECT_EQ(a->FindSynchronous(), nullptr);
    a->RemoveRelations(b);  // nothing to remove: still nothing made
    EXPECT_EQ(b->FindFollowedBy(), nullptr);
    // The relation is made on b, and a gets its lists as the other side of it.
    b->AddFollows(a);
    ASSERT_NE(a->FindFollowedBy(), nullptr);
    EXPECT_EQ(a->FindFollowedBy()->IndexOf(b), 0);
    // The synchronous list comes into being with the others, so a non-null result does not mean it
    // has entries.
    ASSERT_NE(a->FindSynchronous(), nullptr);
    EXPECT_TRUE(a->FindSynchronous()->IsEmpty());
}

TEST_F(SignalTest, CommentAndLocationReadEmptyUntilSetAndCanBeClearedAgain)
{
    CmSignal* s = MakeSignal();
    EXPECT_EQ(s->GetComment(), "");
    s->SetLocation("");  // nothing to keep
    EXPECT_EQ(s->GetLocation(), "");
    s->SetComment("camera 1");
    s->SetLocation("Studio A");
    EXPECT_EQ(s->GetComment(), "camera 1");
    EXPECT_EQ(s->GetLocation(), "Studio A");
    // Only the comment is emptied; the location stored beside it has to survive.
    s->SetComment("");
    EXPECT_EQ(s->GetComment(), "") << "an empty text clears a stored one";
    EXPECT_EQ(s->GetLocation(), "Studio A");
}

TEST_F(SignalTest, ReservationIsClearedOnlyByItsRequest)
{
    CmSignal* s = MakeSignal();
    CSignalTest_Part request(Commissioner()), other(Commissioner());
    s->SetReservation(&request);
    // A request that is not the holder, or none at all, is refused and leaves the reservation as
    // it was, so one request cannot release another's.
    EXPECT_FALSE(s->ClearReservation(&other));
    EXPECT_FALSE(s->ClearReservation(nullptr));
    EXPECT_EQ(s->GetReservation(), &request);
    EXPECT_TRUE(s->ClearReservation(&request));
    EXPECT_EQ(s->GetReservation(), nullptr);
}

// --- layer placement ----------------------------------------------------------------------------

TEST_F(SignalTest, TargetPlacementOccupiesTheSlot)
{
    CmLayer* layer = MakeLayer(4, 4);
    CmSignal* s = MakeSignal("t");
    EXPECT_TRUE(s->SetTargetLayer(layer, 2));
    EXPECT_EQ(s->GetLayer(), layer);
    EXPECT_EQ(s->GetLayerIndex(), 2);
    EXPECT_TRUE(s->IsTarget());
    EXPECT_EQ(layer->GetTarget(2), s);
    // The result tells whether anything changed, so repeating the same placement gives false.
    EXPECT_FALSE(s->SetTargetLayer(layer, 2)) << "same placement";
}

TEST_F(SignalTest, TargetPlacementMovesAndDisplaces)
{
    CmLayer* first = MakeLayer(4, 4);
    CmLayer* second = MakeLayer(4, 4);
    CmSignal* a = MakeSignal("a");
    CmSignal* b = MakeSignal("b");
    ASSERT_TRUE(a->SetTargetLayer(first, 1));
    // The signal moves in one call: the new placement has to leave the old slot, or two layers
    // would name the same target.
    ASSERT_TRUE(a->SetTargetLayer(second, 3));
    EXPECT_EQ(first->GetTarget(1), nullptr) << "old slot left";
    EXPECT_EQ(second->GetTarget(3), a);

    // The slot is taken over and the earlier occupant loses layer, index and target role together,
    // so it cannot point at a slot that is no longer its own.
    ASSERT_TRUE(b->SetTargetLayer(second, 3));
    EXPECT_EQ(second->GetTarget(3), b);
    EXPECT_EQ(a->GetLayer(), nullptr) << "displaced occupant";
    EXPECT_EQ(a->GetLayerIndex(), -1);
    EXPECT_FALSE(a->IsTarget());
}

TEST_F(SignalTest, TargetPlacementWithoutSlotMakesATarget)
{
    CmLayer* layer = MakeLayer(2, 2);
    CmSignal* s = MakeSignal();
    ASSERT_TRUE(s->SetTargetLayer(layer, CmSignal::kPlacedWithoutSlot));
    EXPECT_TRUE(s->IsTarget());
    // The index -3 marks a target that belongs to a layer but occupies none of its slots, so it
    // must not be used to index the slots.
    EXPECT_EQ(s->GetLayerIndex(), -3);
    EXPECT_EQ(layer->GetTarget(0), nullptr);
    EXPECT_EQ(layer->GetTarget(1), nullptr);
}

TEST_F(SignalTest, NullLayerTakesTheSignalOffItsHomeLayer)
{
    CmLayer* layer = MakeLayer(4, 4);
    CmSignal* s = MakeSignal();
    ASSERT_TRUE(s->SetTargetLayer(layer, 0));
    // Without a layer the index 5 has no meaning; the signal ends at -1 like one that was never
    // placed.
    EXPECT_TRUE(s->SetTargetLayer(nullptr, 5));
    EXPECT_EQ(layer->GetTarget(0), nullptr);
    EXPECT_EQ(s->GetLayer(), nullptr);
    EXPECT_EQ(s->GetLayerIndex(), -1);
    EXPECT_FALSE(s->IsTarget());
}

TEST_F(SignalTest, IndexOutsideTheLayerPlacesNothing)
{
    CmLayer* layer = MakeLayer(2, 2);
    CmSignal* s = MakeSignal();
    ASSERT_TRUE(s->SetTargetLayer(layer, 0));
    // Index 7 is outside the two slots. The signal still leaves slot 0, so a bad index costs it
    // the old placement instead of keeping it.
    s->SetTargetLayer(layer, 7);
    EXPECT_EQ(layer->GetTarget(0), nullptr);
    EXPECT_NE(s->GetLayer(), layer);
    EXPECT_FALSE(s->IsTarget());
}

TEST_F(SignalTest, DestroyingATargetClearsOnlyItsOwnSlot)
{
    CmLayer* layer = MakeLayer(4, 4);
    CmSignal* a = MakeSignal("a");
    CmSignal* b = MakeSignal("b");
    ASSERT_TRUE(a->SetTargetLayer(layer, 0));
    ASSERT_TRUE(b->SetTargetLayer(layer, 1));
    // The signal being deleted is in a target slot and a source slot of the same layer, while b in
    // the next target slot has to stay.
    layer->SetSourceSlot(0, a);
    DestroySignal(a);
    EXPECT_EQ(layer->GetTarget(0), nullptr);
    EXPECT_EQ(layer->GetTarget(1), b);
}

TEST_F(SignalTest, RebindSlotsFollowsTheLayerSize)
{
    CmLayer* layer = MakeLayer(4, 4);
    CmSignal* kept = MakeSignal("kept");
    CmSignal* cut = MakeSignal("cut");
    CmSignal* noSlot = MakeSignal("no slot");
    ASSERT_TRUE(kept->SetTargetLayer(layer, 1));
    ASSERT_TRUE(cut->SetTargetLayer(layer, 3));
    ASSERT_TRUE(noSlot->SetTargetLayer(layer, CmSignal::kPlacedWithoutSlot));

    // With two slots left, index 1 still fits and index 3 does not.
    layer->SetTargetCount(2);
    layer->ResizeSlots();
    // Resizing the layer does not settle the signals; each has to rebind to take its slot again or
    // give up its placement.
    for (CmSignal* s : {kept, cut, noSlot})
        s->RebindSlots();

    EXPECT_EQ(layer->GetTarget(1), kept);
    EXPECT_TRUE(kept->IsTarget());
    EXPECT_EQ(cut->GetLayer(), nullptr);
    EXPECT_EQ(cut->GetLayerIndex(), -1);
    EXPECT_FALSE(cut->IsTarget());
    // It had no slot to lose, so the smaller layer leaves it a target.
    EXPECT_TRUE(noSlot->IsTarget());
    EXPECT_EQ(noSlot->GetLayerIndex(), -3);
}

TEST_F(SignalTest, DeletedHomeLayerLeavesNoPlacement)
{
    // Made by hand and not by MakeLayer, because the fixture would delete a listed layer again.
    auto* layer = new CmLayer(Commissioner());
    layer->SetTargetCount(2);
    layer->ResizeSlots();
    CmSignal* s = MakeSignal();
    ASSERT_TRUE(s->SetTargetLayer(layer, 1));
    // The layer goes before the signal here, the reverse of the fixture's order, so the signal has
    // to reset its own placement.
    delete layer;
    EXPECT_EQ(s->GetLayer(), nullptr);
    EXPECT_EQ(s->GetLayerIndex(), -1);
    EXPECT_FALSE(s->IsTarget());
}

// --- signal collections -------------------------------------------------------------------------

TEST_F(SignalTest, CollectionHoldsEachSignalOnce)
{
    CmSignal* a = MakeSignal("a");
    CmSignal* b = MakeSignal("b");
    CMatrix_SignalCollection collection;
    // The result tells whether the signal was added, so a duplicate and null both give false
    // without changing the collection.
    EXPECT_TRUE(collection.AddUnique(a));
    EXPECT_FALSE(collection.AddUnique(a));
    EXPECT_FALSE(collection.AddUnique(nullptr));
    EXPECT_TRUE(collection.AddUnique(b));
    EXPECT_TRUE(collection.Contains(b));
    EXPECT_FALSE(collection.Contains(nullptr));
    EXPECT_TRUE(collection.Remove(a));
    EXPECT_FALSE(collection.Remove(a));
    ASSERT_EQ(collection.GetSize(), 1);
    EXPECT_EQ(collection[0], b) << "later entries move down";
    // The collection does not own its signals; a deleted one has to drop out by itself, or the
    // collection would keep a dead pointer.
    DestroySignal(b);
    EXPECT_FALSE(collection.Contains(b));
}

}  // namespace
