/*
 * Exercises CmLayer from slot level up to its stored form, using a gtest fixture that owns a real
 * configuration root with small test doubles for the document, the views and the view-update
 * service. Layers and signals enter the root through AddLayer and AddSignal, so array positions,
 * and with them layer numbers and signal order, follow the order of the calls. The stored-form
 * tests write byte streams by hand with Build and compare them with what Store produces or feed
 * them to Load and ExpectRefused. Two globals, g_ViewHints and g_SourceLayers, carry data across
 * plain callbacks and have to be cleared between tests.
 */
#include "model/layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/cx_archive.h"
#include "core/test_support.h"
#include "model/matrix.h"
#include "model/signal.h"

namespace layer_test {

// The document side of a root. While `open` is set the root counts as having an open document
// (an opaque non-null document pointer), which is when layers build their index maps.
class LayerTestOwner : public IMatrixOwner
{
public:
    // The pointer is the owner's own address under a foreign type, so it may only be compared with
    // null. Reading through it as a document would be undefined behaviour.
    CMatrix_Document* GetMatrixDocument() override { return open ? reinterpret_cast<CMatrix_Document*>(this) : nullptr; }
    void SetModifiedFlag(bool) override {}
    void UpdateAllViews(void*, int32_t, CObject*) override {}
    void SaveState(EStateSaveKind) override {}
    CxReadWriteLockObject* GetStateSaveLock() override { return nullptr; }

    // Read again at each query, so a test can close and reopen the document between two lookups on
    // the same layer.
    bool open = true;
};

// A view that records what its headers show.
class RecordingView : public ILayerView
{
public:
    // Starts from empty maps and reads each numbered slot through the layer's getters, so
    // afterwards there is an entry for each index below the counts, null for an empty slot. Source
    // -2 is not recorded.
    void PresentLayer(CmLayer& layer) override
    {
        ++presented;
        sources.clear();
        targets.clear();
        for (int i = 0; i < layer.GetSourceCount(); ++i)
            sources[i] = layer.GetSource(i);
        for (int i = 0; i < layer.GetTargetCount(); ++i)
            targets[i] = layer.GetTarget(i);
    }
    // Overwrites one entry and leaves the rest, as a single header update does. The map accepts
    // whatever index it is given, so a test has to check the index it expects; reading an entry
    // that was never set also yields null.
    void SetSourceHeaderSignal(int index, CmSignal* signal) override { sources[index] = signal; }
    void SetTargetHeaderSignal(int index, CmSignal* signal) override { targets[index] = signal; }

    int presented = 0;
    std::map<int, CmSignal*> sources;
    std::map<int, CmSignal*> targets;
};

// A plain function because LayerViewFactory is a function pointer and can carry no state. The
// object is created with new since the layer keeps it in a unique_ptr and deletes it.
ILayerView* MakeRecordingView(CmLayer&) { return new RecordingView; }

// The factory is shared by the whole process, so it is put back on destruction and does not leak
// into other tests. Installing returns the factory that was there before, which is why one call in
// the initialiser both replaces and remembers it. Nested scopes must end in reverse order.
class ScopedViewFactory
{
public:
    explicit ScopedViewFactory(LayerViewFactory factory) : m_Previous(SetLayerViewFactory(factory)) {}
    ~ScopedViewFactory() { SetLayerViewFactory(m_Previous); }

private:
    LayerViewFactory m_Previous;
};

// View updates of the components, as the document would receive them.
std::vector<int32_t> g_ViewHints;

// Swaps the complete service table for one in which only updateAllViews is set, and restores the
// former table at the end. The lambda captures nothing and writes to g_ViewHints, so that list is
// emptied here to keep hints of an earlier test out of the next one.
class ScopedViewUpdates
{
public:
    ScopedViewUpdates()
    {
        CMatrix_ComponentServices services;
        services.updateAllViews = [](CMatrix_Document*, void*, int32_t hint, CObject*) { g_ViewHints.push_back(hint); };
        m_Previous = SetMatrixComponentServices(services);
        g_ViewHints.clear();
    }
    ~ScopedViewUpdates() { SetMatrixComponentServices(m_Previous); }

private:
    CMatrix_ComponentServices m_Previous;
};

// Member order matters. The root receives the address of owner, so owner is built before it and
// outlives it. The view factory and the update services come after the root and are therefore put
// back before the root is destroyed.
class LayerTest : public ::testing::Test
{
protected:
    // Makes a layer, sizes it and appends it to the root. The arguments are targets first, then
    // sources, while the stored form has the sources first. The first layer of a test gets number
    // 0, the next number 1, and the tie-line tests rely on these numbers.
    CmLayer* AddLayer(int targets, int sources, bool isVirtual = false)
    {
        auto* layer = new CmLayer(&root->GetCommissioner());
        layer->SetTargetCount(targets);
        layer->SetSourceCount(sources);
        layer->SetVirtual(isVirtual);
        // The count setters change only the counts. The slots follow with this call, so it has to
        // come after both of them.
        layer->ResizeSlots();
        const int index = root->GetLayerCount();
        // The root's count is raised first so that the position exists when the layer is put
        // there. Numbering comes last because a layer's number is its position in this array.
        root->SetLayerCount(index + 1);
        root->GetLayers().SetAt(index, layer);
        NumberLayers(*root);
        return layer;
    }
    // Appends to the root's signal array, so signals stand in the order of the calls. The tie-line
    // rebuild takes the first blind source in that order as park signal.
    CmSignal* AddSignal(const std::string& name)
    {
        auto* signal = new CmSignal(&root->GetCommissioner());
        signal->SetName(name);
        root->GetSignals().Add(signal);
        return signal;
    }
    // Creates the view on first use, so calling this changes the layer: assignments on a virtual
    // layer are refused until it has happened. Some tests call it for that effect alone and drop
    // the result. GetView looks without creating.
    RecordingView* ViewOf(CmLayer* layer) { return dynamic_cast<RecordingView*>(layer->BuildViewInformation()); }

    LayerTestOwner owner;
    std::unique_ptr<CMatrix> root = std::make_unique<CMatrix>(&owner);
    ScopedViewFactory views{&MakeRecordingView};
    ScopedViewUpdates viewUpdates;
};

// --- slots and the crosspoint status ---------------------------------------------------------

TEST_F(LayerTest, SlotAccessKeepsToTheNumberedRangeAndSourceMinusTwo)
{
    CmLayer* layer = AddLayer(4, 4);
    CmSignal* a = AddSignal("A");
    CmSignal* park = AddSignal("Park");
    layer->SetSourceSlot(1, a);
    layer->SetSourceSlot(-2, park);
    layer->SetTargetSlot(2, a);
    layer->SetSourceSlot(7, a);  // beyond the count: nothing

    EXPECT_EQ(layer->GetSource(1), a);
    EXPECT_EQ(layer->GetSource(-2), park);
    EXPECT_EQ(layer->GetTarget(-2), nullptr);
    EXPECT_EQ(layer->GetTarget(2), a);
    EXPECT_EQ(layer->GetSource(4), nullptr);
    // -1 is neither a numbered slot nor the special index -2, so it answers null like an index
    // past the end.
    EXPECT_EQ(layer->GetSource(-1), nullptr);
    // A negative index reports the size of the array, which ends at the last slot in use.
    EXPECT_EQ(layer->SetTargetSlot(-1, a), 3);
    // Target 2 was the highest slot in use, so the array held 3 entries. Storing into 3, the last
    // slot a count of 4 allows, grows it to 4; the store into 4 after it changes nothing.
    layer->SetTargetSlot(3, a);
    EXPECT_EQ(layer->SetTargetSlot(-1, a), 4);
    layer->SetTargetSlot(4, a);  // beyond the count: nothing
    EXPECT_EQ(layer->SetTargetSlot(-1, a), 4);
}

TEST_F(LayerTest, CrosspointStatusIgnoresUnknownTargetsAndStoresUnknownSourcesAsNone)
{
    CmLayer* layer = AddLayer(3, 2);
    // Fills the slots first, because the status table covers the target slots the array holds.
    // With all three in use, the stores below differ only in their indexes.
    for (int i = 0; i < 3; ++i)
        layer->SetTargetSlot(i, AddSignal("T" + std::to_string(i)));
    // With 3 targets and 2 sources, the pair (0, 1) is kept. In (1, 5) the target is known but
    // source 5 is not, so the entry becomes -1. Targets 3 and -1 have no entry, and those calls
    // are ignored.
    layer->SetTargetSourceIndex(0, 1);
    layer->SetTargetSourceIndex(1, 5);
    layer->SetTargetSourceIndex(3, 0);
    layer->SetTargetSourceIndex(-1, 0);

    EXPECT_EQ(layer->GetTargetSourceIndex(0), 1);
    EXPECT_EQ(layer->GetTargetSourceIndex(1), -1);
    EXPECT_EQ(layer->GetTargetSourceIndex(2), -1);
    EXPECT_EQ(layer->GetTargetSourceIndex(3), -1);

    // Resizing sets each status entry back to -1, so the source 1 recorded for target 0 is
    // forgotten even though the counts have not changed.
    layer->ResizeSlots();
    EXPECT_EQ(layer->GetTargetSourceIndex(0), -1);
}

// --- placement on physical layers ------------------------------------------------------------

TEST_F(LayerTest, PlacingATargetTakesOutTheOccupantAndThePreviousPlacement)
{
    CmLayer* first = AddLayer(8, 8);
    CmLayer* second = AddLayer(8, 8);
    CmSignal* a = AddSignal("A");
    CmSignal* b = AddSignal("B");

    // The call goes through the signal, which has the layer do the placement. The slot and the
    // signal's own layer, index and target flag describe the same fact twice, so both sides are
    // checked after each move.
    ASSERT_TRUE(a->SetTargetLayer(first, 3));
    EXPECT_EQ(first->GetTarget(3), a);
    EXPECT_EQ(a->GetLayer(), first);
    EXPECT_EQ(a->GetLayerIndex(), 3);
    EXPECT_TRUE(a->IsTarget());

    // Moving to another layer empties the old slot.
    ASSERT_TRUE(a->SetTargetLayer(second, 5));
    EXPECT_EQ(first->GetTarget(3), nullptr);
    EXPECT_EQ(second->GetTarget(5), a);

    // A new signal in an occupied slot takes the occupant out.
    ASSERT_TRUE(b->SetTargetLayer(second, 5));
    EXPECT_EQ(second->GetTarget(5), b);
    // The displaced signal loses its home layer, index and target flag along with the slot.
    // Otherwise it would still claim target 5, which now belongs to b.
    EXPECT_EQ(a->GetLayer(), nullptr);
    EXPECT_EQ(a->GetLayerIndex(), -1);
    EXPECT_FALSE(a->IsTarget());
}

TEST_F(LayerTest, TargetWithoutSlotIsATargetThatHoldsNoSlot)
{
    CmLayer* layer = AddLayer(4, 4);
    CmSignal* a = AddSignal("A");
    ASSERT_TRUE(a->SetTargetLayer(layer, 1));

    // Index -3 gives up slot 1 but keeps the home layer and the target flag. The signal alone
    // still knows of the placement, so walking the slots does not find it.
    ASSERT_TRUE(layer->SetTargetSlotSignal(CmLayer::kNoSlotIndex, a));
    EXPECT_EQ(a->GetLayer(), layer);
    EXPECT_EQ(a->GetLayerIndex(), -3);
    EXPECT_TRUE(a->IsTarget());
    for (int i = 0; i < layer->GetTargetCount(); ++i)
        EXPECT_EQ(layer->GetTarget(i), nullptr) << i;

    // From -3 into a slot.
    ASSERT_TRUE(layer->SetTargetSlotSignal(2, a));
    EXPECT_EQ(layer->GetTarget(2), a);
    EXPECT_EQ(a->GetLayerIndex(), 2);
}

TEST_F(LayerTest, TargetPlacementRefusals)
{
    CmLayer* layer = AddLayer(4, 4);
    CmLayer* virtualLayer = AddLayer(4, 4, true);
    CmSignal* a = AddSignal("A");
    CmSignal* b = AddSignal("B");
    ASSERT_TRUE(a->SetTargetLayer(layer, 0));

    // On a virtual layer the slots are references only, so this call must not give b a home layer.
    EXPECT_FALSE(virtualLayer->SetTargetSlotSignal(1, b));
    EXPECT_EQ(b->GetLayer(), nullptr);

    // A null signal empties the slot and reports false.
    EXPECT_FALSE(layer->SetTargetSlotSignal(0, nullptr));
    EXPECT_EQ(layer->GetTarget(0), nullptr);
    EXPECT_EQ(a->GetLayer(), nullptr);

    // An index outside the slots takes the signal out of its placement and places nothing.
    ASSERT_TRUE(b->SetTargetLayer(layer, 2));
    // True means no more than that the layer is physical and a signal was given. For index 9 of 4
    // slots the old placement is undone and none takes its place, so a caller has to ask the
    // signal for its layer to learn whether it was placed.
    EXPECT_TRUE(layer->SetTargetSlotSignal(9, b));
    EXPECT_EQ(layer->GetTarget(2), nullptr);
    EXPECT_EQ(b->GetLayer(), nullptr);
    EXPECT_FALSE(b->IsTarget());
}

TEST_F(LayerTest, SourceSlotPlacement)
{
    CmLayer* layer = AddLayer(4, 4);
    CmLayer* virtualLayer = AddLayer(4, 4, true);
    CmSignal* a = AddSignal("A");

    // Unlike a target placement, this compares only the slot with the signal: the same call twice
    // returns true and then false because nothing is left to change. Index -2 follows the same
    // rule, while 4 and -1 are outside the range.
    EXPECT_TRUE(layer->SetSlotSignal(2, a));
    EXPECT_FALSE(layer->SetSlotSignal(2, a));  // already there
    EXPECT_EQ(layer->GetSource(2), a);
    EXPECT_TRUE(layer->SetSlotSignal(-2, a));
    EXPECT_EQ(layer->GetSource(-2), a);
    EXPECT_FALSE(layer->SetSlotSignal(-2, a));
    EXPECT_FALSE(layer->SetSlotSignal(4, a));
    EXPECT_FALSE(layer->SetSlotSignal(-1, a));
    EXPECT_FALSE(virtualLayer->SetSlotSignal(0, a));
    // A null signal is accepted here and empties the slot; as slot 2 held a, this counts as a
    // change and returns true. SetTargetSlotSignal returns false for null although it empties the
    // slot too.
    EXPECT_TRUE(layer->SetSlotSignal(2, nullptr));
    EXPECT_EQ(layer->GetSource(2), nullptr);
}

TEST_F(LayerTest, PlacementRebuildsTheViewFromTheSlots)
{
    CmLayer* layer = AddLayer(4, 4);
    CmSignal* a = AddSignal("A");
    ASSERT_TRUE(a->SetTargetLayer(layer, 1));
    // Asks for the existing view instead of building one, which shows that the placement itself
    // created it. The second placement then updates the same object, so the pointer is still good
    // for the source side.
    RecordingView* view = dynamic_cast<RecordingView*>(layer->GetView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->targets[1], a);
    ASSERT_TRUE(layer->SetSlotSignal(3, a));
    EXPECT_EQ(view->sources[3], a);
}

// --- assignment on virtual layers ------------------------------------------------------------

TEST_F(LayerTest, AssigningASourceMovesItAndKeepsMapAndHeadersInStep)
{
    CmLayer* layer = AddLayer(8, 8, true);
    CmSignal* a = AddSignal("A");
    CmSignal* b = AddSignal("B");
    // The view has to exist before the first assignment, since AssignSource and AssignTarget
    // return false without one.
    RecordingView* view = ViewOf(layer);
    ASSERT_NE(view, nullptr);

    // Assigning to 5 after 3 is a move: slot 3, its header and the map entry all have to let go of
    // a. A signal standing in two source slots would have no single index to report.
    ASSERT_TRUE(layer->AssignSource(3, a));
    ASSERT_TRUE(layer->AssignSource(5, a));
    EXPECT_EQ(layer->GetSource(3), nullptr);
    EXPECT_EQ(layer->GetSource(5), a);
    EXPECT_EQ(view->sources[3], nullptr);
    EXPECT_EQ(view->sources[5], a);
    EXPECT_EQ(layer->GetSourceIndex(a), 5);
    // The map is known to be built from here on, so the next assignment has to correct it in
    // place. A fresh build at the following lookup cannot hide a forgotten entry.
    EXPECT_TRUE(layer->IsSourceMapValid());

    // Overwriting a slot drops its previous occupant from the map.
    ASSERT_TRUE(layer->AssignSource(5, b));
    EXPECT_EQ(layer->GetSourceIndex(a), -1);
    EXPECT_EQ(layer->GetSourceIndex(b), 5);

    // Targets work the same way; removal empties every slot holding the signal.
    ASSERT_TRUE(layer->AssignTarget(0, a));
    ASSERT_TRUE(layer->AssignTarget(6, a));
    EXPECT_EQ(layer->GetTarget(0), nullptr);
    EXPECT_EQ(layer->GetTargetIndex(a), 6);
    ASSERT_TRUE(layer->RemoveTarget(a));
    EXPECT_EQ(layer->GetTarget(6), nullptr);
    EXPECT_EQ(view->targets[6], nullptr);
    EXPECT_EQ(layer->GetTargetIndex(a), -1);
    // Stops the test when no hint arrived, because back() on an empty vector is undefined.
    ASSERT_FALSE(g_ViewHints.empty());
    EXPECT_EQ(g_ViewHints.back(), CmLayer::kAssignmentHint);
}

TEST_F(LayerTest, AssignmentRefusals)
{
    CmLayer* physical = AddLayer(4, 4);
    CmLayer* virtualLayer = AddLayer(4, 4, true);
    CmSignal* a = AddSignal("A");
    // Gives the physical layer a view as well, so its refusal below can only come from not being
    // virtual.
    ViewOf(physical);

    EXPECT_FALSE(physical->AssignSource(0, a));
    EXPECT_FALSE(virtualLayer->AssignSource(0, a));  // no view yet
    EXPECT_FALSE(virtualLayer->RemoveSource(a));
    ViewOf(virtualLayer);
    // With 4 slots the valid indexes are 0 to 3, so 4 and -1 are the nearest ones outside. The
    // accepted assignment to 3 at the end shows that the view was the only thing missing before.
    EXPECT_FALSE(virtualLayer->AssignSource(4, a));
    EXPECT_FALSE(virtualLayer->AssignTarget(-1, a));
    EXPECT_TRUE(virtualLayer->AssignSource(3, a));
}

// --- index lookups ---------------------------------------------------------------------------

TEST_F(LayerTest, VirtualIndexMapsAnswerFromTheSlotsAndAreRebuiltAfterInvalidation)
{
    CmLayer* layer = AddLayer(8, 8, true);
    CmSignal* a = AddSignal("A");
    CmSignal* b = AddSignal("B");
    // Filled with the raw setters before any lookup, so the maps built by the first lookups below
    // start from these slots.
    layer->SetTargetSlot(2, a);
    layer->SetSourceSlot(4, b);

    EXPECT_EQ(layer->GetTargetIndex(nullptr), -1);
    EXPECT_EQ(layer->GetTargetIndex(a), 2);
    EXPECT_EQ(layer->GetSourceIndex(b), 4);
    // The two sides have separate maps: a is a target only and has no source index.
    EXPECT_EQ(layer->GetSourceIndex(a), -1);
    EXPECT_TRUE(layer->IsTargetMapValid());

    // The raw setters leave a built map as it is; invalidation brings it up to date.
    layer->SetTargetSlot(2, nullptr);
    layer->SetTargetSlot(7, a);
    EXPECT_EQ(layer->GetTargetIndex(a), 2);
    layer->InvalidateIndexMaps();
    EXPECT_EQ(layer->GetTargetIndex(a), 7);

    // ResizeSlots empties and invalidates the maps.
    layer->ResizeSlots();
    // No lookup has followed the resize, so the flags show the cleared state. The next lookup
    // would set the flag of its side again.
    EXPECT_FALSE(layer->IsTargetMapValid());
    EXPECT_FALSE(layer->IsSourceMapValid());
}

TEST_F(LayerTest, WithoutAnOpenDocumentNoMapIsBuiltButLookupsStillAnswer)
{
    CmLayer* layer = AddLayer(8, 8, true);
    CmSignal* a = AddSignal("A");
    layer->SetSourceSlot(6, a);
    // Closed before the first lookup, so there is no map to answer from and the index has to come
    // from the slots. The valid flag stays false, which lets the same lookup build the map once
    // the document is open again.
    owner.open = false;

    EXPECT_EQ(layer->GetSourceIndex(a), 6);
    EXPECT_FALSE(layer->IsSourceMapValid());
    owner.open = true;
    EXPECT_EQ(layer->GetSourceIndex(a), 6);
    EXPECT_TRUE(layer->IsSourceMapValid());
}

TEST_F(LayerTest, PhysicalTargetIndexIsTheSignalsOwnPlacement)
{
    CmLayer* layer = AddLayer(8, 8);
    CmLayer* other = AddLayer(8, 8);
    CmSignal* a = AddSignal("A");
    ASSERT_TRUE(a->SetTargetLayer(layer, 5));

    // On a physical layer the answer is read from the signal: its index where the layer is its
    // home, -1 elsewhere. No map takes part, which is why the target map is still not valid at the
    // end although the document is open.
    EXPECT_EQ(layer->GetTargetIndex(a), 5);
    EXPECT_EQ(other->GetTargetIndex(a), -1);
    EXPECT_FALSE(layer->IsTargetMapValid());
}

TEST_F(LayerTest, ADeletedSignalLeavesSlotsAndMaps)
{
    CmLayer* layer = AddLayer(4, 4, true);
    CmSignal* a = AddSignal("A");
    layer->SetSourceSlot(1, a);
    layer->SetTargetSlot(3, a);
    // These lookups also build both maps, so the signal's address is a key in each of them when it
    // is deleted.
    ASSERT_EQ(layer->GetSourceIndex(a), 1);
    ASSERT_EQ(layer->GetTargetIndex(a), 3);

    // Taken out of the root's array before the delete, so the root is not left with the pointer.
    // The layer is not told by the test; it has to learn of the deletion through
    // OnComponentRemoved.
    root->GetSignals().RemoveAt(root->GetSignals().IndexOf(a));
    delete a;

    EXPECT_EQ(layer->GetSource(1), nullptr);
    EXPECT_EQ(layer->GetTarget(3), nullptr);
    CmSignal* b = AddSignal("B");  // may reuse the address: the maps must not know it
    EXPECT_EQ(layer->GetSourceIndex(b), -1);
    EXPECT_EQ(layer->GetTargetIndex(b), -1);
}

TEST_F(LayerTest, ConnectedSourceIndexOfAVirtualLayerFollowsTheTargetsSource)
{
    CmLayer* layer = AddLayer(4, 4, true);
    CmSignal* target = AddSignal("T");
    CmSignal* source = AddSignal("S");
    CmSignal* elsewhere = AddSignal("X");
    layer->SetTargetSlot(1, target);
    layer->SetSourceSlot(2, source);

    EXPECT_EQ(layer->GetConnectedSourceIndex(0), -1);  // no target
    EXPECT_EQ(layer->GetConnectedSourceIndex(1), -1);  // nothing feeds it
    // From here the lookup goes from slot 1 to its signal T, from T's state to S, and from S to
    // its source slot 2. With X as the upstream source the last step finds no slot, so the answer
    // is -1 although the target is fed.
    target->GetState()->SetSource(nullptr, source);
    EXPECT_EQ(layer->GetConnectedSourceIndex(1), 2);
    target->GetState()->SetSource(nullptr, elsewhere);  // not a source of the layer
    EXPECT_EQ(layer->GetConnectedSourceIndex(1), -1);
    target->GetState()->SetSource(nullptr, nullptr);
}

// --- properties ------------------------------------------------------------------------------

TEST_F(LayerTest, PropertySettersMarkModifiedOnlyOnAChange)
{
    CmLayer* layer = AddLayer(4, 4);
    // Taken after AddLayer, whose own setter calls may already have counted as changes. The three
    // calls that follow store the values the layer already has.
    const uint32_t before = layer->GetChangeCount();
    layer->SetAutoFade(false);
    layer->SetInboundRuleMask(~uint64_t{0});
    layer->SetVirtual(false);
    EXPECT_EQ(layer->GetChangeCount(), before);
    layer->SetAutoFade(true);
    layer->SetInboundRuleMask(0);
    // Two real changes raise the count by exactly two, so each setter marks the layer once.
    EXPECT_EQ(layer->GetChangeCount(), before + 2);
    EXPECT_TRUE(layer->IsAutoFade());
    EXPECT_EQ(layer->GetInboundRuleMask(), 0u);
}

TEST_F(LayerTest, SwitchBehaviourAndNames)
{
    CmLayer* layer = AddLayer(4, 4);
    // The emulated form counts as one-to-one too, so behaviour 2 answers true to both questions.
    // Code that has to tell real from emulated must ask IsOneToOneEmulated.
    struct Case
    {
        uint32_t behavior;
        bool oneToOne;
        bool emulated;
    };
    for (const Case& c : {Case{0, false, false}, Case{1, true, false}, Case{2, true, true}}) {
        layer->SetSwitchBehavior(c.behavior);
        EXPECT_EQ(layer->IsOneToOne(), c.oneToOne) << c.behavior;
        EXPECT_EQ(layer->IsOneToOneEmulated(), c.emulated) << c.behavior;
    }
    layer->SetName("Video");
    EXPECT_EQ(layer->GetPreferredName(), "Video");
    layer->SetShortName("VID");
    EXPECT_EQ(layer->GetPreferredName(), "VID");
    // The short name wins only in GetPreferredName; the display name stays the full name.
    EXPECT_EQ(layer->GetDisplayName(), "Video");
    EXPECT_EQ(layer->GetTypeName(), "Layer");
    EXPECT_EQ(CMatrix_Component::DisplayNameOf(nullptr), "<NULL>");
}

TEST_F(LayerTest, CopyFromTakesTheSettingsAndRecordsTheOrigin)
{
    CmLayer* original = AddLayer(4, 4);
    CmSignal* park = AddSignal("Park");
    original->SetName("Audio");
    original->SetComment("c");
    // Changes the count alone, without resizing the original. The copy resizes its own slots to 12
    // while copying, so its target 11 is in range and empty.
    original->SetTargetCount(12);
    original->SetSwitchBehavior(CmLayer::eeSwitch_OneToOne);
    original->SetAutoFade(true);
    original->SetParkSignalIfUnset(park);

    CmLayer copy(original);
    EXPECT_EQ(copy.GetEditOrigin(), original);
    EXPECT_EQ(copy.GetName(), "Audio");
    EXPECT_EQ(copy.GetTargetCount(), 12);
    EXPECT_EQ(copy.GetTarget(11), nullptr);
    EXPECT_TRUE(copy.IsAutoFade());
    EXPECT_EQ(copy.GetParkSignal(), park);

    // The result tells whether a setting differed, not whether the copy ran. A second copy from an
    // unchanged original finds nothing new and returns false.
    EXPECT_FALSE(copy.CopyFrom(original));
    copy.SetComment("changed");
    // Copying back is how an edit reaches the original, and it records the local copy as the
    // original's edit origin. That pointer is not owned and must not be followed once the copy has
    // gone.
    EXPECT_TRUE(original->CopyFrom(&copy));
    EXPECT_EQ(original->GetComment(), "changed");
    EXPECT_FALSE(copy.CopyFrom(nullptr));
}

// --- tie-line information --------------------------------------------------------------------

TEST_F(LayerTest, TielineInfoIndexesAreBounded)
{
    CmLayer* layer = AddLayer(4, 4);
    layer->SetTielineInfoCount(2);
    EXPECT_EQ(layer->GetTielineInfo(2), nullptr);
    EXPECT_EQ(layer->GetTielineInfo(-1), nullptr);
    // Asking for a slot within the array creates its info, with the slot index as layer number.
    // PeekTielineInfo is the call that looks without creating.
    CMatrix_LayerTielineInfo* info = layer->GetTielineInfo(1);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetLayerNumber(), 1);
    EXPECT_EQ(info->GetOwner(), layer);

    CmLayer far(&root->GetCommissioner());
    // Two limits apply, the info array and the 256 bits of the layer set. Number 5 fits the set
    // but not the array of 2, so its bit is set while the count returned is 0. Number 256 fits
    // neither, so nothing is recorded. A zero result therefore does not mean that the bit is
    // clear.
    far.SetIndex(5);  // beyond the info array
    EXPECT_EQ(layer->AddTielineLayer(&far), 0);
    EXPECT_TRUE(layer->IsInLayerMask(&far));
    far.SetIndex(CmLayer::kTielineLayerBits);  // beyond the layer set
    EXPECT_EQ(layer->AddTielineLayer(&far), 0);
    EXPECT_FALSE(layer->IsInLayerMask(&far));
    EXPECT_FALSE(layer->IsInLayerMask(nullptr));
    EXPECT_EQ(layer->AddTielineLayer(nullptr), 0);

    layer->SetTielineInfoCount(100000);
    EXPECT_EQ(layer->GetTielineInfoCount(), CmLayer::kTielineLayerBits);
}

TEST_F(LayerTest, TielineCountsMergeAndReset)
{
    CmLayer* a = AddLayer(4, 4);
    CmLayer* b = AddLayer(4, 4);
    CmSignal* park = AddSignal("P");
    b->SetTielineInfoCount(2);
    EXPECT_EQ(b->AddTielineLayer(a), 1);
    EXPECT_EQ(b->AddTielineLayer(a), 2);
    EXPECT_TRUE(b->IsInLayerMask(a));
    EXPECT_FALSE(a->IsInLayerMask(b));
    // Merging is a plain union of bits and carries no counts. Layer a is number 0 itself and still
    // receives bit 0 from b, so leaving a layer out of its own set is not the task of this call.
    a->MergeTielineLayers(b);
    EXPECT_TRUE(a->IsInLayerMask(0));

    b->SetParkSignalIfUnset(park);
    b->SetParkSignalIfUnset(nullptr);
    EXPECT_EQ(b->GetParkSignal(), park);
    b->ResetTielineInfo();
    EXPECT_FALSE(b->IsInLayerMask(a));
    EXPECT_EQ(b->PeekTielineInfo(0), nullptr);
    // The reset deletes the infos but keeps the two empty slots, so tie-lines can be counted again
    // without sizing the array anew.
    EXPECT_EQ(b->GetTielineInfoCount(), 2);
    EXPECT_EQ(b->GetParkSignal(), nullptr);
}

// Source placement of the rebuild tests: which layers each signal is a source on.
std::map<const CmSignal*, std::vector<const CmLayer*>> g_SourceLayers;

// Answers from g_SourceLayers in place of the signal's layer infos. A signal without an entry is a
// source nowhere. It reads a global because SourcePlacementQuery is a function pointer.
bool IsSourceInTest(const CmSignal& signal, CmLayer& layer)
{
    const auto it = g_SourceLayers.find(&signal);
    return it != g_SourceLayers.end() && std::find(it->second.begin(), it->second.end(), &layer) != it->second.end();
}

TEST_F(LayerTest, TielineRebuildRecordsDirectAndIndirectReachAndTheParkSource)
{
    g_SourceLayers.clear();
    CmLayer* l0 = AddLayer(4, 4);
    CmLayer* l1 = AddLayer(4, 4);
    CmLayer* l2 = AddLayer(4, 4);
    // Tie-lines from layer 0 into layers 1 and 2 (listed on its home layer too), and from
    // layer 1 into layer 2; then layer 1 is also reached from layer 0 through nothing else.
    CmSignal* t01 = AddSignal("T01");
    ASSERT_TRUE(t01->SetTargetLayer(l0, 0));
    t01->SetTieLine(true);
    g_SourceLayers[t01] = {l0, l1};
    CmSignal* t12 = AddSignal("T12");
    ASSERT_TRUE(t12->SetTargetLayer(l1, 1));
    t12->SetTieLine(true);
    g_SourceLayers[t12] = {l2};
    CmSignal* t12b = AddSignal("T12b");
    ASSERT_TRUE(t12b->SetTargetLayer(l1, 2));
    t12b->SetTieLine(true);
    g_SourceLayers[t12b] = {l2};
    // A source on layer 2 that is no tie-line, and two blind sources: the first one in the
    // signal array becomes layer 2's park signal.
    CmSignal* plain = AddSignal("Plain");
    ASSERT_TRUE(plain->SetTargetLayer(l0, 3));
    // Its home is layer 0 and it is a source on layer 2, so it would count as a direct link from 0
    // to 2 if the rebuild ignored the tie-line flag. The zero count expected below depends on
    // that.
    g_SourceLayers[plain] = {l2};
    CmSignal* blind1 = AddSignal("Black");
    CmSignal* blind2 = AddSignal("Black 2");
    for (CmSignal* blind : {blind1, blind2}) {
        blind->SetBlindSource(true);
        g_SourceLayers[blind] = {l2};
    }
    l1->SetParkSignalIfUnset(plain);  // the rebuild starts afresh
    // The maps are built on purpose: only a map that was valid before can show that the rebuild
    // invalidates it.
    for (CmLayer* layer : {l0, l1, l2}) {
        layer->BuildSourceMap();
        ASSERT_TRUE(layer->IsSourceMapValid());
    }

    RebuildTielines(*root, &IsSourceInTest);

    // T01 alone leads from layer 0 to layer 1, so the count is 1. T12 and T12b both lead from 1 to
    // 2, so layer 2 counts 2. Layer 2 starts with bit 1 and gains bit 0 by taking over the set of
    // layer 1.
    EXPECT_EQ(l1->PeekTielineInfo(0)->GetTielineCount(), 1);
    EXPECT_EQ(l0->PeekTielineInfo(0), nullptr);  // the home layer records nothing
    EXPECT_TRUE(l1->IsInLayerMask(l0));
    EXPECT_TRUE(l2->IsInLayerMask(l1));
    EXPECT_EQ(l2->PeekTielineInfo(1)->GetTielineCount(), 2);
    // Layer 0 reaches layer 2 only through layer 1: its bit, with count 0.
    EXPECT_TRUE(l2->IsInLayerMask(l0));
    EXPECT_EQ(l2->PeekTielineInfo(0), nullptr);
    EXPECT_FALSE(l0->IsInLayerMask(l1));
    EXPECT_FALSE(l0->IsInLayerMask(l0));
    EXPECT_EQ(l2->GetParkSignal(), blind1);
    EXPECT_EQ(l1->GetParkSignal(), nullptr);
    for (CmLayer* layer : {l0, l1, l2}) {
        // The rebuild sizes each info array to the number of layers, here 3; the test never set a
        // size itself.
        EXPECT_EQ(layer->GetTielineInfoCount(), 3);
        EXPECT_FALSE(layer->IsSourceMapValid());
    }

    // A second rebuild starts from scratch.
    t12->SetTieLine(false);
    t12b->SetTieLine(false);
    RebuildTielines(*root, &IsSourceInTest);
    // Without the tie-lines from 1 to 2, layer 2 loses the indirect bit 0 along with the direct
    // bit 1. T01 is still a tie-line, so layer 1 keeps its bit.
    EXPECT_FALSE(l2->IsInLayerMask(l1));
    EXPECT_FALSE(l2->IsInLayerMask(l0));
    EXPECT_TRUE(l1->IsInLayerMask(l0));
    g_SourceLayers.clear();
}

TEST_F(LayerTest, TielineRebuildSkipsTielinesWithoutHomeLayer)
{
    g_SourceLayers.clear();
    CmLayer* l0 = AddLayer(4, 4);
    CmSignal* loose = AddSignal("Loose");
    // The signal is never given a target layer, so there is no layer number to record, although it
    // is a source on layer 0. All eight words of the set have to stay zero.
    loose->SetTieLine(true);
    g_SourceLayers[loose] = {l0};

    RebuildTielines(*root, &IsSourceInTest);
    EXPECT_EQ(l0->GetTielineLayers(), (std::array<uint32_t, 8>{}));
    g_SourceLayers.clear();
}

TEST_F(LayerTest, RootLayerAccessAndNumbering)
{
    CmLayer* a = AddLayer(1, 1);
    CmLayer* b = AddLayer(1, 1);
    // Both numbers are made wrong and equal, so the right ones can only come from the positions in
    // the array.
    a->SetIndex(7);
    b->SetIndex(7);
    NumberLayers(*root);
    EXPECT_EQ(a->GetIndex(), 0);
    EXPECT_EQ(b->GetIndex(), 1);
    EXPECT_EQ(GetLayerAt(*root, 1), b);
    EXPECT_EQ(GetLayerAt(*root, 2), nullptr);
    EXPECT_EQ(GetLayerAt(*root, -1), nullptr);
    root->SetLayerCount(3);  // an empty slot
    EXPECT_EQ(GetLayerAt(*root, 2), nullptr);
    // Has nothing to compare; numbering has to pass over the empty slot 2 without touching a layer
    // there.
    NumberLayers(*root);
}


// --- stored form -----------------------------------------------------------------------------

// The document side of an archive, with a chosen component format.
class FormatDocument : public IArchiveDocument
{
public:
    // Keeps the commissioner pointer without owning it, so the root must outlive this object. The
    // format is the only answer that varies between tests.
    FormatDocument(CCommissioner* commissioner, uint32_t format) : m_pCommissioner(commissioner), m_Format(format) {}
    uint32_t GetComponentFormat() const override { return m_Format; }
    CCommissioner* GetCommissioner() override { return m_pCommissioner; }
    bool GetNodeSignals(const CMatrix_Component*, RSN&, RSN&) override { return false; }
    CMatrix_Component* FindOrCreateNode(RSN, RSN) override { return nullptr; }

private:
    CCommissioner* m_pCommissioner;
    uint32_t m_Format;
};

// Both members null means a plain archive, enough for streams without references to live signals.
// Tests that expect loaded slots to hold the very same signals set the commissioner for storing
// and loading alike.
struct ArchiveSetup
{
    CCommissioner* componentMode = nullptr;  // component mode with this commissioner
    IArchiveDocument* document = nullptr;
};

// Has to run before the first byte is written or read, because the mode and the document influence
// how the layer and its references are stored.
void Configure(CxArchive& ar, const ArchiveSetup& setup)
{
    if (setup.document)
        ar.AttachDocument(setup.document);
    if (setup.componentMode) {
        ar.SetComponentMode();
        ar.SetCommissioner(setup.componentMode);
    }
}

// Returns the bytes produced by the given writer. The archive is closed and leaves its scope
// before the data is taken, so nothing is still buffered in it.
template <class Write>
std::vector<uint8_t> Build(Write write, const ArchiveSetup& setup = {})
{
    CMemFile file;
    {
        CxArchive ar(&file, CArchive::store);
        Configure(ar, setup);
        write(ar);
        ar.Close();
    }
    return file.GetData();
}

// Calls Serialize directly and not WriteObject, so the bytes start with the layer's own data and
// no class information comes before it.
std::vector<uint8_t> Store(CmLayer& layer, const ArchiveSetup& setup = {})
{
    return Build([&](CxArchive& ar) { layer.Serialize(ar); }, setup);
}

/// Loads a layer from the bytes; every byte must be consumed.
std::unique_ptr<CmLayer> Load(const std::vector<uint8_t>& bytes, const ArchiveSetup& setup = {})
{
    CMemFile file(bytes);
    CxArchive ar(&file, CArchive::load);
    Configure(ar, setup);
    auto layer = std::make_unique<CmLayer>();
    layer->Serialize(ar);
    // Catches a form that reads too little, which the values alone might not show. A form that
    // reads too much ends in an archive exception instead.
    EXPECT_EQ(ar.GetBytesLeft(), 0u);
    return layer;
}

/// The load fails with an archive error of `cause`.
void ExpectRefused(const std::vector<uint8_t>& bytes, CArchiveException::Cause cause)
{
    // Uses an archive without any setup. Only CArchiveException is caught; another exception type
    // leaves the function and fails the test by itself.
    CMemFile file(bytes);
    CxArchive ar(&file, CArchive::load);
    CmLayer layer;
    try {
        layer.Serialize(ar);
        ADD_FAILURE() << "loaded";
    } catch (const CArchiveException& e) {
        EXPECT_EQ(e.m_cause, cause);
    }
}

// Fields 4 to 19 of the current stored form of a physical layer without pool information.
void WriteCurrentHead(CxArchive& ar, int32_t sources, int32_t targets)
{
    // The version byte goes before this part, and the key picture and the tie-line infos follow
    // it. Sources come before targets. Of the seven flags, the first is show as tab, the third
    // virtual, and the last four are zone synchronisation, no external control, automation entry
    // point and auto fade, with the inbound rule mask after them.
    ar << int32_t{0} << std::string("Video") << std::string("VID") << uint32_t{0} << std::string("note") << sources
       << targets << uint32_t{2};
    ar << false << false << false << true << true << true << true << uint64_t{0x1234};
}

TEST_F(LayerTest, CurrentStoredFormOfAPhysicalLayer)
{
    CmLayer* layer = AddLayer(12, 10);
    layer->SetName("Video");
    layer->SetShortName("VID");
    layer->SetComment("note");
    layer->SetSwitchBehavior(CmLayer::eeSwitch_OneToOneEmulated);
    layer->SetShowAsTab(false);
    layer->SetSynchronizeZone(true);
    layer->SetNoExternalControl(true);
    layer->SetAutomationEntryPoint(true);
    layer->SetAutoFade(true);
    layer->SetInboundRuleMask(0x1234);
    layer->SetTielineInfoCount(3);
    // Creates the info in slot 2 only. Slots 0 and 1 stay empty and are stored as null objects, so
    // the position of an info survives in the file.
    layer->GetTielineInfo(2)->AddTieline();
    CmSignal* a = AddSignal("A");
    ASSERT_TRUE(a->SetTargetLayer(layer, 1));  // slots of a physical layer are not stored

    const std::vector<uint8_t> expected = Build([](CxArchive& ar) {
        ar << uint8_t{24};
        WriteCurrentHead(ar, 10, 12);
        ar.WriteObject(nullptr);  // key picture
        ar.WriteCount(3);
        ar.WriteObject(nullptr);
        ar.WriteObject(nullptr);
        ar.WriteClass(CMatrix_LayerTielineInfo::GetThisClass());
        ar << uint8_t{1} << uint32_t{1};
    });
    // Compares byte by byte, so a changed field order or width shows up even where storing and
    // loading still agree with each other. The same bytes are then loaded to check the other
    // direction.
    EXPECT_EQ(Store(*layer), expected);

    std::unique_ptr<CmLayer> loaded = Load(expected);
    EXPECT_EQ(loaded->GetName(), "Video");
    EXPECT_EQ(loaded->GetShortNameText(), "VID");
    EXPECT_EQ(loaded->GetComment(), "note");
    EXPECT_EQ(loaded->GetSourceCount(), 10);
    EXPECT_EQ(loaded->GetTargetCount(), 12);
    EXPECT_EQ(loaded->GetSwitchBehavior(), 2u);
    EXPECT_FALSE(loaded->IsShownAsTab());
    EXPECT_FALSE(loaded->IsVirtual());
    EXPECT_TRUE(loaded->IsZoneSynchronized());
    EXPECT_TRUE(loaded->IsNoExternalControl());
    EXPECT_TRUE(loaded->IsAutomationEntryPoint());
    EXPECT_TRUE(loaded->IsAutoFade());
    EXPECT_EQ(loaded->GetInboundRuleMask(), 0x1234u);
    ASSERT_EQ(loaded->GetTielineInfoCount(), 3);
    ASSERT_NE(loaded->PeekTielineInfo(2), nullptr);
    EXPECT_EQ(loaded->PeekTielineInfo(2)->GetTielineCount(), 1);
    // The layer number of an info is not stored, so it is 0 after loading even in slot 2. The
    // position in the array is what tells the layer.
    EXPECT_EQ(loaded->PeekTielineInfo(2)->GetLayerNumber(), 0);  // as loaded
    EXPECT_EQ(loaded->GetTargetSourceIndex(11), -1);            // slots sized to the counts
}

TEST_F(LayerTest, VirtualLayerStoresItsSlotsAndSourceMinusTwo)
{
    CmLayer* layer = AddLayer(2, 3, true);
    CmSignal* a = AddSignal("A");
    CmSignal* b = AddSignal("B");
    CmSignal* c = AddSignal("C");
    CmSignal* d = AddSignal("D");
    // The slots 0 and 2 are filled and 1 is left empty, so the round trip also shows that a gap
    // keeps its place and the later references do not move up.
    layer->SetSourceSlot(0, a);
    layer->SetSourceSlot(2, b);
    layer->SetTargetSlot(1, c);
    layer->SetSourceSlot(-2, d);
    const ArchiveSetup components{&root->GetCommissioner(), nullptr};

    std::unique_ptr<CmLayer> loaded = Load(Store(*layer, components), components);
    ASSERT_TRUE(loaded->IsVirtual());
    EXPECT_EQ(loaded->GetSource(0), a);
    EXPECT_EQ(loaded->GetSource(1), nullptr);
    EXPECT_EQ(loaded->GetSource(2), b);
    EXPECT_EQ(loaded->GetTarget(0), nullptr);
    EXPECT_EQ(loaded->GetTarget(1), c);
    EXPECT_EQ(loaded->GetSource(-2), d);
    EXPECT_EQ(loaded->GetSourceIndex(b), 2);
}

TEST_F(LayerTest, VirtualLayerWithoutSlotsStoresTwoZeroCountsAndSourceMinusTwo)
{
    CmLayer* layer = AddLayer(0, 0, true);
    layer->SetName("Video");
    layer->SetShortName("VID");
    layer->SetComment("note");
    layer->SetSwitchBehavior(2);
    layer->SetShowAsTab(false);
    layer->SetSynchronizeZone(true);
    layer->SetNoExternalControl(true);
    layer->SetAutomationEntryPoint(true);
    layer->SetAutoFade(true);
    layer->SetInboundRuleMask(0x1234);

    const std::vector<uint8_t> expected = Build([](CxArchive& ar) {
        ar << uint8_t{24} << int32_t{0} << std::string("Video") << std::string("VID") << uint32_t{0}
           << std::string("note") << int32_t{0} << int32_t{0} << uint32_t{2};
        ar << false << false << true << true << true << true << true << uint64_t{0x1234};
        ar.WriteObject(nullptr);
        ar.WriteCount(0);
        // The tail of a virtual layer: the source count, the target count and one empty reference
        // for source -2. That reference is written even when there are no slots at all.
        ar << int32_t{0} << int32_t{0} << uint32_t{0};
    });
    EXPECT_EQ(Store(*layer), expected);
}

TEST_F(LayerTest, BasePartIsStoredFromComponentFormat267)
{
    CmLayer* layer = AddLayer(1, 1);
    // The two documents differ only in the format. At 266 the stream begins with the layer's
    // version byte; from 267 on the component base part comes first, so the first byte is the
    // schema of the base instead.
    FormatDocument old(&root->GetCommissioner(), 266);
    FormatDocument current(&root->GetCommissioner(), 267);
    EXPECT_EQ(Store(*layer, {nullptr, &old}).front(), CmLayer::kVersion);
    EXPECT_EQ(Store(*layer, {nullptr, &current}).front(), CMatrix_Component::kBaseSchema);
}

TEST_F(LayerTest, OldStoredFormsLoad)
{
    // Version 4: legacy object, pool information name, the old 1:1 bool; nothing later.
    std::unique_ptr<CmLayer> v4 = Load(Build([](CxArchive& ar) {
        ar << uint8_t{4};
        ar.WriteObject(nullptr);
        ar << int32_t{0} << std::string("Old") << std::string("O") << std::string("Pool A") << std::string("")
           << int32_t{3} << int32_t{5} << true;
    }));
    EXPECT_EQ(v4->GetName(), "Old");
    EXPECT_EQ(v4->GetPoolInformationName(), "Pool A");
    EXPECT_EQ(v4->GetSwitchBehavior(), CmLayer::eeSwitch_OneToOne);
    // Version 4 has no such field, so the value is the default of a new layer. The missing
    // tie-line infos are treated the same way and leave an empty array.
    EXPECT_TRUE(v4->IsShownAsTab());
    EXPECT_EQ(v4->GetSourceCount(), 3);
    EXPECT_EQ(v4->GetTargetCount(), 5);
    EXPECT_EQ(v4->GetTielineInfoCount(), 0);

    // Version 11: the bool cleared keeps 1:n; show as tab; two words of the old tie-line set;
    // key picture; tie-line infos (one of version 0, which has no count).
    std::unique_ptr<CmLayer> v11 = Load(Build([](CxArchive& ar) {
        ar << uint8_t{11} << int32_t{0} << std::string("L") << std::string("") << std::string("") << std::string("")
           << int32_t{1} << int32_t{1} << false << false << false << uint32_t{0x5} << uint32_t{0x1};
        ar.WriteObject(nullptr);
        ar.WriteCount(1);
        ar.WriteClass(CMatrix_LayerTielineInfo::GetThisClass());
        ar << uint8_t{0};
    }));
    EXPECT_EQ(v11->GetSwitchBehavior(), CmLayer::eeSwitch_OneToMany);
    EXPECT_FALSE(v11->IsShownAsTab());
    // The first word 0x5 has bits 0 and 2 set, and bit 0 of the second word is layer 1 * 32 + 0 =
    // 32.
    EXPECT_TRUE(v11->IsInLayerMask(0));
    EXPECT_TRUE(v11->IsInLayerMask(2));
    EXPECT_TRUE(v11->IsInLayerMask(32));
    ASSERT_EQ(v11->GetTielineInfoCount(), 1);
    EXPECT_EQ(v11->PeekTielineInfo(0)->GetTielineCount(), 0);

    // Version 21: pool information as an object, options up to AutoFade, no tie-line set.
    std::unique_ptr<CmLayer> v21 = Load(Build([](CxArchive& ar) {
        ar << uint8_t{21} << int32_t{0} << std::string("L") << std::string("");
        ar.WriteObject(nullptr);
        ar << std::string("") << int32_t{1} << int32_t{1} << uint32_t{1};
        ar << true << false << false << true << false << true << true;
        ar.WriteObject(nullptr);
        ar.WriteCount(0);
    }));
    EXPECT_EQ(v21->GetSwitchBehavior(), 1u);
    EXPECT_TRUE(v21->IsZoneSynchronized());
    EXPECT_FALSE(v21->IsNoExternalControl());
    EXPECT_TRUE(v21->IsAutomationEntryPoint());
    EXPECT_TRUE(v21->IsAutoFade());
    // Version 21 carries no mask, so all 64 bits stay set as in a new layer.
    EXPECT_EQ(v21->GetInboundRuleMask(), ~uint64_t{0});
}

TEST_F(LayerTest, OldVirtualSlotFormsLoad)
{
    CmSignal* a = AddSignal("A");
    CmSignal* b = AddSignal("B");
    const ArchiveSetup components{&root->GetCommissioner(), nullptr};

    // Version 14: the slot arrays in their own encoding.
    std::unique_ptr<CmLayer> v14 = Load(Build([&](CxArchive& ar) {
        ar << uint8_t{14} << int32_t{0} << std::string("V") << std::string("") << std::string("") << std::string("")
           << int32_t{2} << int32_t{1} << uint32_t{0} << true << false << true << uint32_t{0} << uint32_t{0};
        ar.WriteObject(nullptr);
        ar.WriteCount(0);
        // Sources come first, here an empty slot and then a; the target array with b follows. This
        // version writes its slot counts with WriteCount, while the newer form below uses an
        // int32.
        ar.WriteCount(2);
        ar.WriteObject(nullptr);
        ar.WriteObject(a);
        ar.WriteCount(1);
        ar.WriteObject(b);
    }, components), components);
    ASSERT_TRUE(v14->IsVirtual());
    EXPECT_EQ(v14->GetSource(1), a);
    EXPECT_EQ(v14->GetTarget(0), b);

    // Version 23: slot references, no source -2 yet.
    std::unique_ptr<CmLayer> v23 = Load(Build([&](CxArchive& ar) {
        ar << uint8_t{23} << int32_t{0} << std::string("V") << std::string("");
        ar.WriteObject(nullptr);
        ar << std::string("") << int32_t{1} << int32_t{1} << uint32_t{0};
        ar << true << false << true << false << false << false << false << uint64_t{0};
        ar.WriteObject(nullptr);
        ar.WriteCount(0);
        ar << int32_t{1};
        ar.WriteObject(b);
        ar << int32_t{1};
        ar.WriteObject(a);
    }, components), components);
    EXPECT_EQ(v23->GetSource(0), b);
    EXPECT_EQ(v23->GetTarget(0), a);
    // The mask is part of version 23, so the stored 0 replaces the default of all bits set.
    EXPECT_EQ(v23->GetInboundRuleMask(), 0u);
    EXPECT_EQ(v23->GetSource(-2), nullptr);
}

// A physical layer's slots are the signals placed in it: the counts a file gives allocate
// nothing until signals fill them (eight layers of the largest counts took 120 MB before).
TEST_F(LayerTest, TheCountsOfALoadedPhysicalLayerCostNothingUntilSignalsFillThem)
{
    const std::vector<uint8_t> stored = Build([](CxArchive& ar) {
        ar << uint8_t{24};
        WriteCurrentHead(ar, CmLayer::kMaxSlotCount, CmLayer::kMaxSlotCount);
        ar.WriteObject(nullptr);
        ar.WriteCount(0);
    });
    // Holds all eight layers at once, so their memory adds up. The stream was built before the
    // first measurement and is not counted.
    std::vector<std::unique_ptr<CmLayer>> layers;
    const size_t before = test_support::AllocatedHeapBytes();
    for (int i = 0; i < 8; ++i)
        layers.push_back(Load(stored));
    // Eight layers of 65536 sources and 65536 targets make 1,048,576 slots, and the limit is
    // 1,048,576 bytes. Even a single byte reserved per slot would reach it and fail.
    EXPECT_LT(test_support::AllocatedHeapBytes() - before, size_t{1} << 20) << "for " << 8 * stored.size() << " bytes";

    CmLayer& layer = *layers.front();
    EXPECT_EQ(layer.GetTargetCount(), CmLayer::kMaxSlotCount);
    CmSignal* last = AddSignal("Last");
    // The full count still applies: storing into slot 65535 grows the array to reach it, and the
    // status entry for that target can then be set as well.
    layer.SetTargetSlot(CmLayer::kMaxSlotCount - 1, last);
    layer.SetTargetSourceIndex(CmLayer::kMaxSlotCount - 1, 3);
    EXPECT_EQ(layer.GetTarget(CmLayer::kMaxSlotCount - 1), last);
    EXPECT_EQ(layer.GetTargetSourceIndex(CmLayer::kMaxSlotCount - 1), 3);
    EXPECT_EQ(layer.GetTarget(CmLayer::kMaxSlotCount - 2), nullptr);
    layer.SetTargetSlot(CmLayer::kMaxSlotCount - 1, nullptr);
}

TEST_F(LayerTest, BadStoredFormsAreRefused)
{
    // The stream is complete apart from the counts, so a refusal can only be due to them. The two
    // cases use -1 and 65537, each one step outside the accepted range of 0 to 65536.
    auto withCounts = [](int32_t sources, int32_t targets) {
        return Build([=](CxArchive& ar) {
            ar << uint8_t{24};
            WriteCurrentHead(ar, sources, targets);
            ar.WriteObject(nullptr);
            ar.WriteCount(0);
        });
    };
    ExpectRefused(withCounts(-1, 4), CArchiveException::badIndex);
    ExpectRefused(withCounts(4, CmLayer::kMaxSlotCount + 1), CArchiveException::badIndex);
    ExpectRefused(Build([](CxArchive& ar) { ar << uint8_t{25}; }), CArchiveException::badSchema);

    // A virtual layer whose slot count promises more references than the stream holds.
    ExpectRefused(Build([](CxArchive& ar) {
        ar << uint8_t{24} << int32_t{0} << std::string("") << std::string("") << uint32_t{0} << std::string("")
           << int32_t{4} << int32_t{4} << uint32_t{0};
        ar << true << false << true << false << false << false << false << uint64_t{0};
        ar.WriteObject(nullptr);
        ar.WriteCount(0);
        // 60000 is below the largest slot count, so the number itself is accepted. A single empty
        // reference follows, and reading the next one runs past the end of the stream.
        ar << int32_t{60000} << uint32_t{0};
    }), CArchiveException::endOfFile);

    // Tie-line infos are owned: a back-reference to one read before is refused.
    ExpectRefused(Build([](CxArchive& ar) {
        ar << uint8_t{24};
        WriteCurrentHead(ar, 1, 1);
        ar.WriteObject(nullptr);
        // Writing the same object twice makes the second entry a back-reference to the first. Each
        // slot owns its info through a unique_ptr, so accepting it would have two slots delete one
        // object.
        CMatrix_LayerTielineInfo info;
        ar.WriteCount(2);
        ar.WriteObject(&info);
        ar.WriteObject(&info);
    }), CArchiveException::badIndex);
}

}  // namespace
