/*
 * Exercises signal layer infos and their pool handles against a real root, layers, signals and
 * pool rather than mocks. Each test starts from one owner signal placed as a source on the first
 * layer and reaches the layer info through it, since the signal makes and owns it. From there the
 * tests follow three paths: index changes into layer slots, tag sets through caching, override and
 * upstream combination, and handles through letters, side signals and holds. Stored forms are
 * checked by writing to a memory file and reading back new objects. Tests that need upstream tags
 * or handle holds from the signal state install its services first.
 */
#include "model/signal_layer_info.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "comm/express.h"
#include "core/cx_archive.h"
#include "core/precise_clock.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/pool_information.h"
#include "model/signal.h"
#include "model/signal_pool.h"
#include "model/signal_state.h"
#include "model/signal_transfer.h"

namespace signal_layer_info_test {

// Installs state services that include the layer info entries for one scope and puts the earlier
// set back afterwards. The set is process-wide, so a leftover would leak into later tests. As a
// local of a test body it is gone before the fixture deletes its signals.
class ScopedStateServices
{
public:
    ScopedStateServices()
    {
        CmSignalStateServices services;
        AddLayerInfoStateServices(services);
        // The call returns the services it replaces; they are the ones the destructor installs
        // again.
        m_Previous = SetSignalStateServices(services);
    }
    ~ScopedStateServices() { SetSignalStateServices(m_Previous); }

private:
    CmSignalStateServices m_Previous;
};

// A root with real layers, signals, a pool and tags. Layers and signals made here are deleted
// before the root; the root deletes pools, tag groups and the pool-handle signals.
class LayerInfoTest : public ::testing::Test
{
protected:
    // L1 gets a short name and L2 an empty one, so that tests can tell which of the two names ends
    // up in a side signal's name. The owner takes index 1 of L1, which also creates the layer info
    // that Info() returns.
    LayerInfoTest()
    {
        m_pL1 = MakeLayer("L1", "A1", 0);
        m_pL2 = MakeLayer("L2", "", 1);
        m_pPool = m_Root.GetOrCreateSignalPool("Pool");
        m_pOwner = MakeSignal("Cam");
        m_pOwner->SetSourceIndex(m_pL1, 1);
    }
    ~LayerInfoTest() override
    {
        // Signals go before layers because a source that is destroyed empties its slots in the
        // layers, which must still exist then. Reverse order deletes the owner last, after the
        // signals that tests connected to it.
        for (auto it = m_Signals.rbegin(); it != m_Signals.rend(); ++it)
            delete *it;
        for (CmLayer* layer : m_Layers)
            delete layer;
    }

    CCommissioner* Commissioner() { return &m_Root.GetCommissioner(); }

    CmLayer* MakeLayer(const std::string& name, const std::string& shortName, int number)
    {
        auto* layer = new CmLayer(Commissioner());
        layer->SetName(name);
        layer->SetShortName(shortName);
        layer->SetTargetCount(4);
        layer->SetSourceCount(4);
        // Follows both counts so that the slots match them; with a source count of 4 the numbered
        // source indexes are 0 to 3.
        layer->ResizeSlots();
        layer->SetIndex(number);
        m_Layers.push_back(layer);
        return layer;
    }

    CmSignal* MakeSignal(const std::string& name)
    {
        auto* signal = new CmSignal(Commissioner());
        signal->SetName(name);
        m_Signals.push_back(signal);
        return signal;
    }

    // Deletes a signal in the middle of a test. It leaves the list first, otherwise the fixture's
    // destructor would delete it a second time.
    void Destroy(CmSignal* signal)
    {
        std::erase(m_Signals, signal);
        delete signal;
    }

    // Looked up anew on each call. The result belongs to the owner signal and lasts while the
    // owner stays on L1.
    CmSignal_LayerInfo* Info() { return m_pOwner->GetLayerInfo(m_pL1); }

    /// A tag of group `group` (both made on demand); the clock moves so that the root's tag
    /// stamp changes with every new tag.
    CMatrix_PoolTagGroupEntry* Tag(const std::string& group, const std::string& name)
    {
        m_Clock.Advance(1);
        CMatrix_PoolTagGroup* g = m_Root.GetOrCreateTagGroup(group, true);
        return m_Root.GetOrCreateTag(g, name, true);
    }

    // Sets the source directly in the target's state, without running a whole connect. A null
    // `source` disconnects the target.
    void Switch(CmSignal* target, CmSignal* source)
    {
        CxTicket_Connect ticket(m_Clock.Now());
        target->GetState()->SetSource(&ticket, source);
    }

    // Declared before the root so that the fake time is already in force when the root is built
    // and still there when it is destroyed.
    ScopedFakeClock m_Clock;
    CMatrix m_Root;
    // The fixture owns what these two lists hold; the single pointers below are shortcuts to
    // objects owned by the lists or by the root.
    std::vector<CmLayer*> m_Layers;
    std::vector<CmSignal*> m_Signals;
    CmLayer* m_pL1 = nullptr;
    CmLayer* m_pL2 = nullptr;
    CMatrix_SignalPool* m_pPool = nullptr;
    CmSignal* m_pOwner = nullptr;
};

// --- source placement on real layers -----------------------------------------------------------

TEST_F(LayerInfoTest, SourcePlacementOccupiesMovesAndReportsNoChange)
{
    CmSignal* s = MakeSignal("S");
    // Without a layer there is nothing to be placed on, so the call reports no change.
    EXPECT_FALSE(s->SetSourceIndex(nullptr, 0));
    EXPECT_TRUE(s->SetSourceIndex(m_pL1, 2));
    EXPECT_TRUE(s->IsSource());
    EXPECT_EQ(m_pL1->GetSource(2), s);
    EXPECT_EQ(m_pL1->GetSourceIndex(s), 2) << "the layer finds the index through the layer info";
    EXPECT_EQ(s->GetLayerInfo(m_pL1)->GetSignal(), s);
    EXPECT_EQ(s->GetLayerInfo(m_pL2), nullptr);

    EXPECT_FALSE(s->SetSourceIndex(m_pL1, 2)) << "same index";
    // A move within a layer reuses the layer info: the old slot is emptied, the new one filled and
    // the index rewritten.
    EXPECT_TRUE(s->SetSourceIndex(m_pL1, 3));
    EXPECT_EQ(m_pL1->GetSource(2), nullptr);
    EXPECT_EQ(m_pL1->GetSource(3), s);
    EXPECT_EQ(s->GetLayerInfos().GetSize(), 1) << "one layer info per layer";

    EXPECT_TRUE(s->SetSourceIndex(m_pL2, 0));
    EXPECT_EQ(s->GetSourceLayerNames(), "L1, L2");
    EXPECT_EQ(s->GetFirstLayerInfo()->GetLayer(), m_pL1);
}

// A layer info's index and the layer's slot can disagree once another signal takes the slot. If a
// move emptied its old slot without looking at who is in it, b would vanish from the layer while
// its own layer info still says 2.
TEST_F(LayerInfoTest, MovingAwayClearsOnlyTheSlotTheSignalHolds)
{
    CmSignal* a = MakeSignal("A");
    CmSignal* b = MakeSignal("B");
    a->SetSourceIndex(m_pL1, 2);
    b->SetSourceIndex(m_pL1, 2);  // b takes the slot over; a still names it
    EXPECT_EQ(m_pL1->GetSource(2), b);
    a->SetSourceIndex(m_pL1, 0);
    EXPECT_EQ(m_pL1->GetSource(2), b) << "a does not empty b's slot";
    EXPECT_EQ(m_pL1->GetSource(0), a);
}

// Index -1 names no placement; -2 is the layer's "source -2"; -3 is on the layer without a slot.
TEST_F(LayerInfoTest, ReservedAndParkPositions)
{
    struct Case
    {
        int32_t index;
        bool isSource;
        bool parked;
    };
    // The three cases differ in two answers: -1 is no source at all, -2 is a source the layer can
    // return under -2, and -3 is a source that the layer returns under no index.
    for (const Case& c : {Case{-1, false, false}, Case{-2, true, true}, Case{-3, true, false}})
    {
        CmSignal* s = MakeSignal("S" + std::to_string(c.index));
        s->SetSourceIndex(m_pL2, c.index);
        EXPECT_EQ(s->IsSource(), c.isSource) << c.index;
        EXPECT_EQ(s->GetLayerInfoIndex(m_pL2), c.index);
        EXPECT_EQ(m_pL2->GetSource(-2) == s, c.parked) << c.index;
        for (int n = 0; n < m_pL2->GetSourceCount(); ++n)
            EXPECT_NE(m_pL2->GetSource(n), s) << "no numbered slot for " << c.index;

        // True for index -1 as well: the layer info exists even though it names no placement. The
        // second call below finds no layer info and returns false.
        EXPECT_TRUE(s->RemoveFromSourceLayer(m_pL2));
        EXPECT_FALSE(s->IsSource());
        EXPECT_EQ(m_pL2->GetSource(-2), nullptr) << "the parked source leaves with its layer info";
        EXPECT_FALSE(s->RemoveFromSourceLayer(m_pL2));
        // Ends the round without a leftover signal, so the next index starts on an empty layer.
        Destroy(s);
    }
}

TEST_F(LayerInfoTest, RemovingASourceLayerKeepsTheOthers)
{
    CmSignal* s = MakeSignal("S");
    s->SetSourceIndex(m_pL1, 3);
    s->SetSourceIndex(m_pL2, 1);
    EXPECT_TRUE(s->RemoveFromSourceLayer(m_pL1));
    EXPECT_EQ(m_pL1->GetSource(3), nullptr);
    EXPECT_EQ(m_pL2->GetSource(1), s);
    EXPECT_EQ(s->GetSourceLayerNames(), "L2");
    EXPECT_TRUE(s->IsSource());
}

TEST_F(LayerInfoTest, RebindSlotsFollowsTheSourceCount)
{
    CmSignal* s = MakeSignal("S");
    // The fixture's owner already has index 1 on L1, so this takes the slot over from it.
    s->SetSourceIndex(m_pL1, 1);
    s->SetSourceIndex(m_pL2, 3);
    m_pL2->SetSourceCount(2);
    m_pL2->ResizeSlots();
    m_pL1->SetSourceSlot(1, nullptr);  // as an editor's slot rebuild leaves it
    ASSERT_EQ(m_pL1->GetSource(1), nullptr);

    // Works from the layer infos towards the layers. On L1 index 1 is below the count of 4, so the
    // slot is written again; on L2 index 3 is not below the new count of 2, so the layer info is
    // dropped.
    s->RebindSlots();
    EXPECT_EQ(m_pL1->GetSource(1), s) << "re-entered";
    EXPECT_EQ(s->GetLayerInfo(m_pL2), nullptr) << "index beyond the layer: off the layer";
    EXPECT_TRUE(s->IsSource());
}

// Covers a numbered slot and the -2 position, since both would otherwise keep a pointer to a
// deleted signal.
TEST_F(LayerInfoTest, DestroyingASourceLeavesItsSlots)
{
    CmSignal* s = MakeSignal("S");
    s->SetSourceIndex(m_pL1, 2);
    s->SetSourceIndex(m_pL2, -2);
    Destroy(s);
    EXPECT_EQ(m_pL1->GetSource(2), nullptr);
    EXPECT_EQ(m_pL2->GetSource(-2), nullptr);
}

TEST_F(LayerInfoTest, OnLayerAndLinkedLayerTests)
{
    CmSignal* target = MakeSignal("T");
    target->SetTargetLayer(m_pL1, 0);
    CmSignal* source = MakeSignal("S");
    source->SetSourceIndex(m_pL2, 0);
    EXPECT_FALSE(target->IsOnLayerOf(source));
    EXPECT_FALSE(target->IsOnLinkedLayer(source));

    // Tie-lines from L2 reach L1.
    m_pL1->SetTielineInfoCount(2);
    // The direction matters: the source's layer is added to the list of the target's layer.
    m_pL1->AddTielineLayer(m_pL2);
    EXPECT_TRUE(target->IsOnLinkedLayer(source));
    EXPECT_FALSE(target->IsOnLayerOf(source));

    // Layers of the same type: a switched-virtual target counts as on the source's layer, a
    // switched-virtual source as on a linked layer.
    auto* type = m_Root.FindPoolInformation("Type", true);
    m_pL1->SetPoolInformation(type);
    CmLayer* l3 = MakeLayer("L3", "", 2);
    l3->SetPoolInformation(type);
    CmSignal* other = MakeSignal("O");
    other->SetSourceIndex(l3, 1);
    // A shared type is not enough while neither signal is virtual. The flag on the target decides
    // the first question, the flag on the source the second.
    EXPECT_FALSE(target->IsOnLayerOf(other));
    EXPECT_FALSE(target->IsOnLinkedLayer(other));
    target->SetVirtual(true);
    EXPECT_TRUE(target->IsOnLayerOf(other));
    other->SetVirtual(true);
    EXPECT_TRUE(target->IsOnLinkedLayer(other));

    // The signal now has layer infos on L3 and L1. Clearing the target's virtual flag next rules
    // out the shared-type case, so the true result can come just from the layer info on L1.
    other->SetSourceIndex(m_pL1, 2);
    target->SetVirtual(false);
    EXPECT_TRUE(target->IsOnLayerOf(other)) << "a layer info on the home layer itself";
    EXPECT_FALSE(target->IsOnLayerOf(nullptr));
}

// --- pool membership ---------------------------------------------------------------------------

TEST_F(LayerInfoTest, SetPoolMovesTheSignalBetweenMemberArrays)
{
    CMatrix_SignalPool* other = m_Root.GetOrCreateSignalPool("Other");
    CmSignal* tie = MakeSignal("Tie");
    tie->SetPool(m_pPool);
    EXPECT_TRUE(tie->IsPooled());
    EXPECT_EQ(m_pPool->GetMembers().IndexOf(tie), 0);
    // Filled so that the calls below can show when SetPool empties the lists: a real change of
    // pool does, setting the same pool again does not.
    tie->GetPoolListA().Add(other);
    tie->GetPoolListB().Add(other);

    tie->SetPool(m_pPool);  // unchanged: the lists stay
    EXPECT_EQ(tie->GetPoolListA().GetSize(), 1);
    tie->SetPool(other);
    EXPECT_EQ(m_pPool->GetMembers().IndexOf(tie), -1);
    EXPECT_EQ(other->GetMembers().IndexOf(tie), 0);
    EXPECT_EQ(tie->GetPoolListA().GetSize(), 0) << "emptied when the pool changes";
    EXPECT_EQ(tie->GetPoolListB().GetSize(), 0);
    // A null pool takes the signal out of its member array without entering another.
    tie->SetPool(nullptr);
    EXPECT_FALSE(tie->IsPooled());
    EXPECT_EQ(other->GetMembers().IndexOf(tie), -1);
}

// --- pool tags -----------------------------------------------------------------------------------

TEST_F(LayerInfoTest, OwnTagsAreRecomputedWhenTheRootsTagStampMoves)
{
    CMatrix_PoolTagGroupEntry* t1 = Tag("G", "t1");
    CMatrix_PoolTagGroupEntry* t2 = Tag("G", "t2");
    Info()->GetTagEntries().Add(t1);
    const CmPoolTagSet first = Info()->GetFlags();
    EXPECT_EQ(first.tags, t1->GetTagBit());
    // The mask covers the whole group a carried tag belongs to, not just the carried tags. That is
    // why t2's bit is in it although t1 is the only entry; it lets the layer's choice in G
    // displace an upstream t2.
    EXPECT_EQ(first.mask, t1->GetTagBit() | t2->GetTagBit());
    EXPECT_EQ(first.groups, t1->GetGroup()->GetGroupBit());
    EXPECT_EQ(first.stamp, 0u);

    // Adding an entry does not move the root's tag stamp, so RefreshTags sees no reason to
    // recompute. Code that edits the entries has to touch the root's tags before the change shows.
    Info()->GetTagEntries().Add(t2);
    EXPECT_EQ(Info()->GetFlags().tags, t1->GetTagBit()) << "cached until the tags change";
    // The clock moves first so that the touch yields a stamp different from the cached one.
    m_Clock.Advance(1);
    m_Root.TouchTags();
    EXPECT_EQ(Info()->GetFlags().tags, t1->GetTagBit() | t2->GetTagBit());
}

// Say t1, t2 and t5 have the bits 1, 2 and 4. The own set is tags 1 with mask 3 and upstream
// brings 6. Without an override this gives 1 | (6 & ~3) = 5, which is t1 and t5. An override with
// tags 2 and mask 3 gives (1 & ~3) | 2 | (6 & ~3) = 6, which is t2 and t5.
TEST_F(LayerInfoTest, EffectiveTagsCombineOwnOverrideAndUpstream)
{
    CMatrix_PoolTagGroupEntry* t1 = Tag("G", "t1");
    CMatrix_PoolTagGroupEntry* t2 = Tag("G", "t2");
    CMatrix_PoolTagGroupEntry* t5 = Tag("H", "t5");
    const uint64_t g = t1->GetGroup()->GetGroupBit();
    const uint64_t h = t5->GetGroup()->GetGroupBit();
    Info()->GetTagEntries().Add(t1);

    // The combination reads just tags and groups of the upstream set, so its stamp and mask can
    // stay unset.
    CmPoolTagSet upstream;
    upstream.tags = t2->GetTagBit() | t5->GetTagBit();
    upstream.groups = g | h;
    CmPoolTagSet effective = Info()->GetEffectiveFlagsFor(upstream);
    EXPECT_EQ(effective.tags, t1->GetTagBit() | t5->GetTagBit()) << "own tags replace upstream ones in G";
    EXPECT_EQ(effective.groups, g | h);
    EXPECT_EQ(effective.mask, 0u);

    CmPoolTagSet tagOverride;
    tagOverride.stamp = 10;
    tagOverride.tags = t2->GetTagBit();
    tagOverride.mask = t1->GetTagBit() | t2->GetTagBit();
    tagOverride.groups = g;
    ASSERT_TRUE(Info()->SetTagOverride(tagOverride));
    effective = Info()->GetEffectiveFlagsFor(upstream);
    EXPECT_EQ(effective.tags, t2->GetTagBit() | t5->GetTagBit()) << "the override replaces both in its mask";
}

// The upstream tags are the effective tags of the upstream source's layer info on the signal's
// home layer, through the signal state.
TEST_F(LayerInfoTest, TagsFlowFromTheUpstreamSourcesLayerInfo)
{
    // Needed before the switch: the upstream tags come through the signal state, which reaches the
    // camera's layer info by way of these services.
    ScopedStateServices services;
    CMatrix_PoolTagGroupEntry* t5 = Tag("H", "t5");
    CmSignal* camera = MakeSignal("Upstream");
    camera->SetSourceIndex(m_pL2, 0);
    camera->GetLayerInfo(m_pL2)->GetTagEntries().Add(t5);

    // The owner is a target on L2 fed by the camera; its layer info on L1 sees the camera's tags.
    m_pOwner->SetTargetLayer(m_pL2, 1);
    Switch(m_pOwner, camera);
    // The owner's layer info on L1 has neither tag entries nor an override, so the result is
    // exactly what the camera carries on L2.
    const CmPoolTagSet effective = Info()->GetEffectiveFlags();
    EXPECT_EQ(effective.tags, t5->GetTagBit());
    EXPECT_EQ(effective.groups, t5->GetGroup()->GetGroupBit());

    CmSignal* target = MakeSignal("T");
    target->SetTargetLayer(m_pL1, 0);
    // The owner is asked about the target's home layer L1, where it has a layer info, and the
    // group found there is the one inherited from the camera.
    EXPECT_TRUE(m_pOwner->HasPoolGroupsOn(target));
    CmSignal* elsewhere = MakeSignal("E");
    elsewhere->SetTargetLayer(MakeLayer("L9", "", 3), 0);
    EXPECT_FALSE(m_pOwner->HasPoolGroupsOn(elsewhere)) << "no layer info for that layer";
}

TEST_F(LayerInfoTest, OverrideNeedsANewerStampAndADifference)
{
    CmPoolTagSet set;
    set.stamp = 100;
    set.tags = 1;
    set.mask = 1;
    set.groups = 1;
    // Moves the time away from the moment the objects were made, so that the state times checked
    // below must come from the override.
    m_Clock.Advance(5);
    EXPECT_TRUE(Info()->SetTagOverride(set));
    EXPECT_EQ(m_pOwner->GetStateTime().GetValue(), m_Clock.Now()) << "the owner is touched";
    EXPECT_EQ(Info()->GetStateTime().GetValue(), m_Clock.Now());

    // Newer stamp, same content: the stamp alone is no reason to notify the signal again.
    CmPoolTagSet same = set;
    same.stamp = 200;
    EXPECT_FALSE(Info()->SetTagOverride(same));
    EXPECT_EQ(Info()->GetTagOverride().stamp, 100u) << "an equal override keeps the old stamp";

    CmPoolTagSet older = set;
    // Tags 3 differ from the stored 1, which leaves the stamp as the sole ground for refusal. It
    // has to be strictly greater than 100, so both 100 and 99 fail.
    older.tags = 3;
    older.stamp = 100;
    EXPECT_FALSE(Info()->SetTagOverride(older)) << "equal stamp";
    older.stamp = 99;
    EXPECT_FALSE(Info()->SetTagOverride(older));
    EXPECT_EQ(Info()->GetTagOverride(), set);

    // The set passed here differs from an empty override and has a newer stamp, so the missing
    // signal is what makes the call return false.
    CmSignal_LayerInfo ownerless;
    EXPECT_FALSE(ownerless.SetTagOverride(older)) << "no signal to notify";
}

TEST_F(LayerInfoTest, OverrideTravelsBetweenLayerInfos)
{
    CmPoolTagSet set{77, 0x5, 0xF, 0x2};
    ASSERT_TRUE(Info()->SetTagOverride(set));
    CMemFile file;
    {
        CxArchive ar(&file, CArchive::store);
        Info()->SerializeTagOverride(ar);
        ar.Close();
    }
    EXPECT_EQ(file.GetDataString().size(), 2u + 4 * 8) << "byte 0, then the set with its own byte";

    CmSignal* peer = MakeSignal("Peer");
    peer->SetSourceIndex(m_pL2, 0);
    CMemFile in(file.GetDataString());
    CxArchive ar(&in, CArchive::load);
    // Loading ends in SetTagOverride, so the stamp rule applies to received sets too. The peer
    // takes this one because it has no override yet.
    peer->GetLayerInfo(m_pL2)->SerializeTagOverride(ar);
    EXPECT_EQ(peer->GetLayerInfo(m_pL2)->GetTagOverride(), set);
}

// --- pool handles ------------------------------------------------------------------------------

TEST_F(LayerInfoTest, LetterTexts)
{
    struct Case
    {
        int32_t letter;
        const char* text;
    };
    // The letter A is the digit zero, so this is not spreadsheet column naming: 26 is 1*26 + 0 and
    // reads "BA" instead of "AA", 27 is 1*26 + 1 and reads "BB", and 676 is 1*26*26 and reads
    // "BAA".
    for (const Case& c : {Case{-1, "?"}, Case{-2, "?"}, Case{0, "A"}, Case{25, "Z"}, Case{26, "BA"}, Case{27, "BB"},
                          Case{26 * 26, "BAA"}})
    {
        // A handle built on the stack is not appended to the layer info's array, so it can take
        // any letter without disturbing the others.
        CmSignal_LayerInfoPoolHandle handle(Info(), m_pPool, c.letter);
        EXPECT_EQ(handle.GetLetterText(), c.text) << c.letter;
        EXPECT_EQ(handle.HasLetter(), c.letter >= 0);
    }
}

TEST_F(LayerInfoTest, HandlesAreFoundOrMadePerPool)
{
    CmSignal_LayerInfo* info = Info();
    CMatrix_SignalPool* other = m_Root.GetOrCreateSignalPool("Other");
    // Made before any unlettered handle of this pool exists, so the lookup below has to settle for
    // the lettered one and must not add another.
    CmSignal_LayerInfoPoolHandle* lettered = info->CreateLetteredPoolHandle(m_pPool);
    EXPECT_EQ(lettered->GetLetterIndex(), 0);
    EXPECT_EQ(info->GetPoolHandle(m_pPool), lettered) << "the first handle of the pool, lettered or not";

    CmSignal_LayerInfoPoolHandle* plain = info->GetPoolHandle(other);
    EXPECT_EQ(plain->GetLetterIndex(), -1);
    EXPECT_EQ(plain->GetPool(), other);
    EXPECT_EQ(plain->GetLayerInfo(), info);
    EXPECT_EQ(plain->GetOwnerSignal(), m_pOwner);
    EXPECT_FALSE(plain->GetRsn().IsNull()) << "registered with the root";
    EXPECT_EQ(info->GetPoolHandles(m_pPool), std::vector<CmSignal_LayerInfoPoolHandle*>{lettered});
    EXPECT_EQ(info->GetFreePoolHandle(other, false), plain);
    EXPECT_EQ(info->GetDisplayName(), "L1: Cam");
    EXPECT_EQ(plain->GetDisplayName(), "L1: Cam: Other");
}

TEST_F(LayerInfoTest, SideSignalsAreMadeOnceNamedAndLinked)
{
    CmSignal_LayerInfoPoolHandle* handle = Info()->CreateLetteredPoolHandle(m_pPool);
    CmSignal* input = handle->GetInputSignal();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(handle->GetInputSignal(), input) << "made once";
    // The parts are the owner's name, the layer's short name, then the pool with the quoted letter
    // and "i" for the input side or "o" for the output side. "A1" appears here, not the layer's
    // name "L1".
    EXPECT_EQ(input->GetName(), "Cam\u222B" "A1\u222B" "Pool'A'i");
    EXPECT_EQ(input->GetPoolHandleKind(), 1);
    EXPECT_EQ(input->GetPoolHandle(), handle);
    // The root keeps and deletes side signals, so they must not be added to the fixture's own
    // list.
    EXPECT_EQ(m_Root.GetOtherSignals().IndexOf(input) >= 0, true);
    EXPECT_TRUE(input->IsSource());
    EXPECT_TRUE(input->IsTarget());

    CmSignal* output = handle->GetOutputSignal();
    EXPECT_EQ(output->GetName(), "Cam\u222B" "A1\u222B" "Pool'A'o");
    EXPECT_EQ(output->GetPoolHandleKind(), 2);
    // The link can be made only when both sides exist, so it appears with the second one,
    // whichever side was asked for first.
    EXPECT_EQ(output->GetConfiguredDisconnectSource(), input) << "the output side disconnects to the input side";
}

TEST_F(LayerInfoTest, TwentySixLettersThenTheUnletteredForm)
{
    CmSignal_LayerInfo* info = Info();
    for (int i = 0; i < CmSignal_LayerInfo::kLetterCount; ++i)
        EXPECT_EQ(info->CreateLetteredPoolHandle(m_pPool)->GetLetterIndex(), i);
    EXPECT_EQ(info->NextFreeLetter(m_pPool), CmSignal_LayerInfo::kNoFreeLetter);
    EXPECT_EQ(info->NextFreeLetter(m_Root.GetOrCreateSignalPool("Other")), 0) << "letters count per pool";

    CmSignal_LayerInfoPoolHandle* extra = info->CreateLetteredPoolHandle(m_pPool);
    EXPECT_EQ(extra->GetLetterIndex(), CmSignal_LayerInfo::kNoFreeLetter);
    EXPECT_EQ(extra->GetLetterText(), "?");
    // A handle without a usable letter leaves the letter part out of the name, where lettered
    // handles have 'A' and so on.
    EXPECT_EQ(extra->GetInputSignal()->GetName(), "Cam\u222B" "A1\u222B" "Pool'i");

    // A freed letter is handed out again.
    CmSignal_LayerInfoPoolHandle* dropped = info->GetPoolHandles()[3];
    info->GetPoolHandles().RemoveAt(3);
    delete dropped;
    EXPECT_EQ(info->NextFreeLetter(m_pPool), 3);
}

TEST_F(LayerInfoTest, FreeLetteredHandleSkipsHandlesFedByAPoolMember)
{
    CmSignal_LayerInfo* info = Info();
    CmSignal_LayerInfoPoolHandle* busy = info->CreateLetteredPoolHandle(m_pPool);
    CmSignal* member = MakeSignal("Tie");
    // "Tie" is never put into the pool. GetPoolMember does not look at membership: an upstream
    // source that is not itself a pool-handle signal is enough to make the handle busy.
    Switch(busy->GetOutputSignal(), member);
    ASSERT_EQ(busy->GetPoolMember(), member);

    CmSignal_LayerInfoPoolHandle* made = info->GetFreePoolHandle(m_pPool, true);
    EXPECT_NE(made, busy);
    EXPECT_EQ(made->GetLetterIndex(), 1);
    EXPECT_EQ(made->GetPoolMember(), nullptr) << "no output signal yet";
    // Handing a handle out does not reserve it. Until its output signal is fed by a pool member,
    // each further request gets the same one.
    EXPECT_EQ(info->GetFreePoolHandle(m_pPool, true), made);

    // Fed by another pool-handle signal: still free.
    Switch(made->GetOutputSignal(), busy->GetInputSignal());
    EXPECT_EQ(made->GetPoolMember(), nullptr);
    EXPECT_EQ(info->GetFreePoolHandle(m_pPool, true), made);
    EXPECT_EQ(info->GetFreePoolHandle(m_pPool, false), busy) << "unlettered: the first handle of the pool";
}

TEST_F(LayerInfoTest, HoldsRaiseTheOwnersPoolHoldOnce)
{
    CmSignal_LayerInfoPoolHandle* handle = Info()->GetPoolHandle(m_pPool);
    // Gives the owner a count of 1 that does not come from the handle. The first AddHold raises it
    // to 2 and the second leaves it. Of the three releases the second brings the handle to 0 and
    // lowers the owner to 1; the third must change nothing, or this foreign hold would be lost.
    m_pOwner->AddPoolHold();  // held elsewhere as well
    handle->AddHold();
    handle->AddHold();
    EXPECT_EQ(m_pOwner->GetPoolHoldCount(), 2);
    for (int i = 0; i < 3; ++i)
        handle->ReleaseHold();
    EXPECT_EQ(handle->GetHoldCount(), 0);
    EXPECT_EQ(m_pOwner->GetPoolHoldCount(), 1) << "lowered exactly once";
}

// The signal state takes holds on the handle when the output side gets a pool member.
TEST_F(LayerInfoTest, StateServicesReachTheHandle)
{
    ScopedStateServices services;
    CmSignal_LayerInfoPoolHandle* handle = Info()->GetPoolHandle(m_pPool);
    CmSignal* member = MakeSignal("Tie");
    Switch(handle->GetOutputSignal(), member);
    EXPECT_EQ(handle->GetHoldCount(), 1);
    EXPECT_TRUE(m_pOwner->IsHeldPoolMember());
    EXPECT_EQ(handle->GetOutputSignal()->GetUpstreamSourceResolved(), member);
    // Disconnecting the output side gives back the hold that the switch took, and with it the
    // owner's.
    Switch(handle->GetOutputSignal(), nullptr);
    EXPECT_EQ(handle->GetHoldCount(), 0);
    EXPECT_FALSE(m_pOwner->IsHeldPoolMember());

    // A pool-handle signal stands for the handle's owner; other signals for nothing.
    const CmSignalStateServices& installed = GetSignalStateServices();
    EXPECT_EQ(installed.poolHandleMember(handle->GetInputSignal()), m_pOwner);
    EXPECT_EQ(installed.poolHandleMember(member), nullptr);
}

TEST_F(LayerInfoTest, ReplacingASideSignalReleasesTheOldOne)
{
    CmSignal_LayerInfoPoolHandle* handle = Info()->GetPoolHandle(m_pPool);
    CmSignal* first = MakeSignal("First");
    CmSignal* second = MakeSignal("Second");
    // Set from the signal's side, yet the handle learns of it as well: both ends of the link are
    // written together. Kind 3 is used because no signal is made for it on demand.
    first->SetPoolHandle(handle, 3);
    EXPECT_EQ(handle->GetThirdSignal(), first);
    EXPECT_EQ(first->GetPoolHandle(), handle);
    // The replaced signal must drop its link, otherwise it would go on naming a handle that no
    // longer knows it.
    handle->SetHandleSignal(3, second);
    EXPECT_EQ(handle->GetThirdSignal(), second);
    EXPECT_EQ(second->GetPoolHandle(), handle);
    EXPECT_EQ(first->GetPoolHandleLink(), nullptr);
    // An unknown kind is ignored on both ends, so the signal does not record a handle that has no
    // place for it.
    handle->SetHandleSignal(7, first);  // no such side
    EXPECT_EQ(first->GetPoolHandleLink(), nullptr);
}

TEST_F(LayerInfoTest, HandleExportsItsSidesAndPool)
{
    CmSignal_LayerInfoPoolHandle* handle = Info()->GetPoolHandle(m_pPool);
    CExpress tree;
    handle->ExportExpress(&tree);
    ASSERT_EQ(tree.GetChildren().size(), 1u);
    const auto* node = dynamic_cast<const CExpressNode*>(tree.GetChildren()[0].get());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetTag(), 0x1036);
    ASSERT_EQ(node->GetChildren().size(), 3u);
    EXPECT_EQ(node->GetChildren()[0]->GetTag(), 0x1021);
    EXPECT_EQ(node->GetChildren()[1]->GetTag(), 0x1023);
    EXPECT_EQ(node->GetChildren()[2]->GetTag(), 0x2192);
    // Peek makes nothing, so a signal found here was made by the export and not by the check
    // itself.
    ASSERT_NE(handle->PeekOutputSignal(), nullptr) << "both sides made for the export";
    const uint64_t output = handle->PeekOutputSignal()->GetRsn().GetValue();
    // The reference payload is the 8 bytes of the RSN as they lie in memory, compared byte by
    // byte.
    EXPECT_EQ(node->GetChildren()[0]->GetPayload(),
              std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&output),
                                   reinterpret_cast<const uint8_t*>(&output) + 8));
    const std::vector<uint8_t>& name = node->GetChildren()[2]->GetPayload();
    // Length 5 for four letters: the text payload includes the terminating zero.
    EXPECT_EQ(std::string(name.begin(), name.end()), std::string("Pool", 5));

    CmSignal_LayerInfoPoolHandle unregistered;
    unregistered.ExportExpress(&tree);
    EXPECT_EQ(tree.GetChildren().size(), 1u) << "a handle without RSN exports nothing";
}

// --- stored forms ------------------------------------------------------------------------------

// Writes a layer info in the stored form of version 2, which carried the handles.
class CLayerInfoV2Writer : public CmSignal_LayerInfo
{
public:
    using CmSignal_LayerInfo::CmSignal_LayerInfo;
    // Writes the fields in the order the loader reads them for version 2. The class has no serial
    // declaration of its own, so its objects are recorded as CmSignal_LayerInfo and come back
    // through the normal loader.
    void Serialize(CArchive& ar) override
    {
        CMatrix_Component::Serialize(ar);
        ar << static_cast<uint8_t>(2);
        ar.WriteObject(GetLayer());
        ar << GetLayerIndex();
        // An empty tag entry list. Loading expects this list from version 1 on, so leaving the
        // count out would make the handle count be read in its place.
        ar.WriteCount(0);
        ar.WriteCount(static_cast<uint64_t>(GetPoolHandles().GetSize()));
        for (const auto& slot : GetPoolHandles())
            ar.WriteObject(slot.Get());
    }
};

std::string StoreObject(const CObject* object)
{
    CMemFile file;
    CxArchive ar(&file, CArchive::store);
    ar << object;
    // Closing flushes the archive's buffer; the file's data is complete only after that.
    ar.Close();
    return file.GetDataString();
}

TEST_F(LayerInfoTest, VersionTwoLoadsItsHandlesAndTheCurrentFormDropsThem)
{
    CLayerInfoV2Writer writer(m_pOwner);
    writer.SetLayerIndex(5);
    // The layer info takes ownership and deletes the handle. The handle has no pool and the writer
    // no layer, which keeps further objects out of the stored bytes.
    writer.GetPoolHandles().Add(new CmSignal_LayerInfoPoolHandle(&writer, nullptr, 0));

    std::unique_ptr<CmSignal_LayerInfo> loaded;
    {
        CMemFile file(StoreObject(&writer));
        CxArchive ar(&file, CArchive::load);
        loaded.reset(ar.ReadObjectAs<CmSignal_LayerInfo>());
    }
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetLayerIndex(), 5);
    ASSERT_EQ(loaded->GetPoolHandles().GetSize(), 1);
    // The handle's stored reference to its layer info must lead to the new object that is being
    // loaded, not to the writer.
    EXPECT_EQ(loaded->GetPoolHandles()[0]->GetLayerInfo(), loaded.get());

    // Storing again uses the current version: the index survives, the handles do not.
    CMemFile file(StoreObject(loaded.get()));
    CxArchive ar(&file, CArchive::load);
    std::unique_ptr<CmSignal_LayerInfo> again(ar.ReadObjectAs<CmSignal_LayerInfo>());
    EXPECT_EQ(again->GetLayerIndex(), 5);
    EXPECT_EQ(again->GetPoolHandles().GetSize(), 0);
}

// Tag entries, handles and the override share one part that a plain source's layer info never
// makes: reading, storing and loading it leave it unmade; the first override makes it.
TEST_F(LayerInfoTest, APlainLayerInfoMakesNoPoolPartUntilItGetsOne)
{
    CmSignal_LayerInfo* info = Info();
    ASSERT_NE(info, nullptr);
    // From here to the null check each call merely reads. FindPoolHandles is used for that check
    // because GetPoolHandles() would make the very part whose absence is tested.
    EXPECT_EQ(info->GetFlags().tags, 0u);
    EXPECT_EQ(info->GetEffectiveFlags().groups, 0u);
    EXPECT_TRUE(info->GetPoolHandles(m_pPool).empty());
    EXPECT_EQ(info->NextFreeLetter(m_pPool), 0);
    EXPECT_EQ(info->GetTagOverride(), CmPoolTagSet{});
    {
        CMemFile file;
        CxArchive ar(&file, CArchive::store);
        info->SerializeTagOverride(ar);
    }
    EXPECT_EQ(info->FindPoolHandles(), nullptr) << "no reader made the part";

    CMemFile file(StoreObject(info));
    CxArchive ar(&file, CArchive::load);
    std::unique_ptr<CmLayer> loadedLayer;  // stored in full with the layer info; goes after it
    std::unique_ptr<CmSignal_LayerInfo> loaded(ar.ReadObjectAs<CmSignal_LayerInfo>());
    ASSERT_NE(loaded, nullptr);
    loadedLayer.reset(loaded->GetLayer());
    // The archive has built a second layer object, which nobody else owns; hence the pointer that
    // deletes it.
    EXPECT_NE(loadedLayer.get(), m_pL1);
    EXPECT_EQ(loaded->FindPoolHandles(), nullptr) << "empty stored lists make no part";

    CmPoolTagSet set;
    set.stamp = 7;
    set.tags = 2;
    EXPECT_TRUE(info->SetTagOverride(set));
    ASSERT_NE(info->FindPoolHandles(), nullptr);
    EXPECT_TRUE(info->FindPoolHandles()->IsEmpty());
    EXPECT_EQ(info->GetTagOverride(), set);
}

TEST_F(LayerInfoTest, NewerVersionsAreRefused)
{
    CMemFile file(StoreObject(Info()));
    std::string bytes = file.GetDataString();
    // The version byte follows the class record and the base part (schema, narrow RSN, change
    // stamp, state time).
    const size_t at = bytes.find("CmSignal_LayerInfo") + std::string("CmSignal_LayerInfo").size() + 17;
    // Guards the computed position. If the base part changes its size, the test stops here instead
    // of altering some other byte and passing or failing for the wrong reason.
    ASSERT_EQ(static_cast<uint8_t>(bytes[at]), CmSignal_LayerInfo::kVersion);
    // One above the highest version that loads; it has to grow together with kVersion.
    bytes[at] = 4;
    CMemFile in(bytes);
    CxArchive ar(&in, CArchive::load);
    EXPECT_THROW(ar.ReadObject(CmSignal_LayerInfo::GetThisClass()), CArchiveException);
}

// The signal stores its layer infos in full and re-enters their slots after loading.
TEST_F(LayerInfoTest, LayerInfosRoundTripInTheSignalsStoredForm)
{
    CMatrix_PoolTagGroupEntry* t1 = Tag("G", "t1");
    CmSignal* s = MakeSignal("S");
    s->SetSourceIndex(m_pL1, 2);
    s->SetSourceIndex(m_pL2, -2);
    s->GetLayerInfo(m_pL1)->GetTagEntries().Add(t1);

    CMemFile file;
    {
        CxArchive ar(&file, CArchive::store);
        // Layers and tag group go in ahead of the signal, so the signal's own references point
        // back to objects already in the archive. The loads below must follow the same order, and
        // each object gets its own owner there.
        ar << static_cast<const CObject*>(m_pL1) << static_cast<const CObject*>(m_pL2)
           << static_cast<const CObject*>(t1->GetGroup()) << static_cast<const CObject*>(s);
        ar.Close();
    }
    CMemFile in(file.GetDataString());
    CxArchive ar(&in, CArchive::load);
    std::unique_ptr<CmLayer> l1(ar.ReadObjectAs<CmLayer>());
    std::unique_ptr<CmLayer> l2(ar.ReadObjectAs<CmLayer>());
    std::unique_ptr<CMatrix_PoolTagGroup> group(ar.ReadObjectAs<CMatrix_PoolTagGroup>());
    std::unique_ptr<CmSignal> loaded(ar.ReadObjectAs<CmSignal>());
    // Nothing left over means that loading consumes exactly what storing wrote, for all four
    // objects.
    EXPECT_EQ(ar.GetBytesLeft(), 0u);

    ASSERT_EQ(loaded->GetLayerInfos().GetSize(), 2);
    CmSignal_LayerInfo* first = loaded->GetLayerInfo(l1.get());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetSignal(), loaded.get());
    EXPECT_EQ(first->GetLayerIndex(), 2);
    ASSERT_EQ(first->GetTagEntries().GetSize(), 1);
    EXPECT_EQ(first->GetTagEntries()[0]->GetName(), "t1");
    EXPECT_EQ(first->GetTagEntries()[0]->GetGroup(), group.get());
    EXPECT_EQ(loaded->GetLayerInfoIndex(l2.get()), -2);
    EXPECT_EQ(l1->GetSource(2), loaded.get()) << "slots re-entered after loading";
    EXPECT_EQ(l2->GetSource(-2), loaded.get());
    EXPECT_TRUE(loaded->IsSource());
    loaded.reset();  // before its layers
}

}  // namespace
