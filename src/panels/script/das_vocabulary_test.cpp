/*
 * Runs short panel scripts on fixture keys and checks which signal, pool, node or parameter link
 * each phrase leads to. A test first arranges routes, pools, devices or metadata on the fixture's
 * objects, then passes script text to Run and compares the returned pointer, or its text form from
 * Show. Source(n) and Target(n) count from zero while the shown names count from one, so Source(5)
 * is "In 6" and Target(2) is "Out 3". Steps inside a test build on each other, so many
 * expectations hold only at their place in the sequence.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "model/meta_object.h"
#include "model/pool_information.h"
#include "model/pseudo_device.h"
#include "model/signal_layer_info.h"
#include "model/signal_pool.h"
#include "panels/script/das_test_support.h"

namespace das_vocabulary_test {

using VocabularyTest = das_test::ScriptFixture;

TEST_F(VocabularyTest, RelativesOfASignal)
{
    // Out 3 is fed by In 2; In 2 is Out 3's disconnect source.
    struct SCase
    {
        std::string script;
        std::string result;
    };
    // The result "connect Out 1 << In 1" stands for a phrase that led nowhere, here an unknown
    // word such as Nonsense or a relative that Out 3 lacks. An empty word after the slash is
    // different: it leaves Out 3 itself as the result.
    const std::vector<SCase> cases = {
        {"SelectedTarget/Source", "In 2"},          {"SelectedTarget/RawSource", "In 2"},
        {"SelectedTarget/pSource", "In 2"},         {"SelectedTarget/PhysicalSource", "In 2"},
        {"SelectedTarget/fSource", "In 2"},         {"SelectedTarget/EffectiveSource", "In 2"},
        {"SelectedTarget/xTarget", "connect Out 1 << In 1"},
        {"SelectedTarget/Connected to Blind", "In 2"},
        {"SelectedTarget/Connected", "connect Out 1 << In 1"},
        {"SelectedTarget/Nonsense", "connect Out 1 << In 1"},
        {"SelectedTarget/null", "connect Out 1 << In 1"},
        {"SelectedTarget/xSwap", "Out 3"},
        {"SelectedTarget/", "Out 3"},
        {"Attached/Connected", "connect Out 1 << In 1"},
    };
    Target(2)->SetDisconnectSource(Source(1));
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(Show(Run(m_Key, c.script)), c.result);
    }
    // This has to follow the loop, because the last row runs the same script and expects the
    // crosspoint to be still unconnected.
    Connect(Target(0), Source(0));
    EXPECT_EQ(Run(m_Key, "Attached/Connected"), m_Node) << "a connected crosspoint";
}

TEST_F(VocabularyTest, XTargetIsTheFirstFedTargetWhoseLayerSwitchingDiffersFromItsInversion)
{
    // In 6 is the selected source; nothing shows as the key's default connect. The state lists
    // the signals it feeds newest first: Out 6, then Out 5.
    struct SCase
    {
        CmLayer::ESwitchBehavior behavior;
        bool invertOut5;
        bool invertOut6;
        const char* result;
    };
    // A target qualifies when "layer is one-to-one" and "target is inverted" differ, and both
    // one-to-one behaviours count. In the second row Out 6 is inverted on a one-to-one layer, so
    // it is passed over and Out 5 is taken. In the last row both are inverted, so neither
    // qualifies.
    const SCase cases[] = {
        {CmLayer::eeSwitch_OneToOne, false, false, "Out 6"},
        {CmLayer::eeSwitch_OneToOneEmulated, false, true, "Out 5"},
        {CmLayer::eeSwitch_OneToOne, true, false, "Out 6"},
        {CmLayer::eeSwitch_OneToOne, true, true, "connect Out 1 << In 1"},
    };
    EXPECT_EQ(Show(Run(m_Key, "SelectedSource/xTarget")), "connect Out 1 << In 1") << "it feeds nothing";
    Connect(Target(4), Source(5));
    // Connected last so that Out 6 is the newest route and is examined before Out 5; swapping
    // these two calls would change the expected names.
    Connect(Target(5), Source(5));
    EXPECT_EQ(Show(Run(m_Key, "SelectedSource/xTarget")), "connect Out 1 << In 1") << "not 1:1, nothing inverted";
    Target(5)->SetInvertTargetSwitching(true);
    EXPECT_EQ(Show(Run(m_Key, "SelectedSource/xTarget")), "Out 6") << "not 1:1, inverted";
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.result);
        // Each row sets the behaviour and both flags, so nothing is left over from the row before
        // or from the inversion set ahead of the loop.
        m_Layer->SetSwitchBehavior(c.behavior);
        Target(4)->SetInvertTargetSwitching(c.invertOut5);
        Target(5)->SetInvertTargetSwitching(c.invertOut6);
        EXPECT_EQ(Show(Run(m_Key, "SelectedSource/xTarget")), c.result);
    }
    // A further step after a failed xTarget does not revive the search: the result is still the
    // default connect.
    EXPECT_EQ(Show(Run(m_Key, "SelectedSource/xTarget/Source")), "connect Out 1 << In 1")
        << "the last case found none";
}

TEST_F(VocabularyTest, PoolAndPoolHandleLookups)
{
    auto* order = Root().FindPoolInformation("Studio", true);
    CMatrix_SignalPool* pool = Root().GetOrCreateSignalPool("Embedder");
    pool->SetShortName("EMB");
    ASSERT_TRUE(order->InsertSourceSideEntry(0, pool, false));
    // The layer gets the pool order before the handle is fetched, as the handle looked up below
    // belongs to a pool in that order.
    m_Layer->SetPoolInformation(order);
    CmSignal* output = Source(5)->GetFirstLayerInfo()->GetPoolHandle(pool)->GetOutputSignal();
    ASSERT_NE(output, nullptr);

    EXPECT_EQ(Run(m_Key, "SelectedSource.Pool:emb"), output) << "the short name, without case";
    EXPECT_EQ(Run(m_Key, "SelectedSource.Pool:Embedder:Target"), output);
    // Parked yields the pool object itself, whereas the plain name and Target yield the output
    // signal of the handle.
    EXPECT_EQ(Run(m_Key, "SelectedSource.Pool:Embedder:Parked"), pool);
    EXPECT_EQ(Show(Run(m_Key, "SelectedSource.Pool:Embedder:Inserted")), "connect Out 1 << In 1") << "a free handle";
    EXPECT_EQ(Show(Run(m_Key, "SelectedSource.Pool:Missing")), "connect Out 1 << In 1");
    // No register is filled in this test, and the lookup still answers with the pool rather than
    // the default connect.
    EXPECT_EQ(Run(m_Key, "$panel.SR2/Pool:Embedder"), pool) << "a matching pool without a handle";
    EXPECT_EQ(Show(Run(m_Key, "SelectedTarget.Pool")), "Out 3") << "a pool owner is still its signal";
}

TEST_F(VocabularyTest, APoolArgumentPicksTheLetteredHandleItsPoolSignalFeeds)
{
    auto* order = Root().FindPoolInformation("Studio", true);
    CMatrix_SignalPool* pool = Root().GetOrCreateSignalPool("Embedder");
    ASSERT_TRUE(order->InsertSourceSideEntry(0, pool, true));
    m_Layer->SetPoolInformation(order);
    CmSignal_LayerInfo* info = Source(5)->GetFirstLayerInfo();
    CmSignal_LayerInfoPoolHandle* a = info->CreateLetteredPoolHandle(pool);
    CmSignal_LayerInfoPoolHandle* b = info->CreateLetteredPoolHandle(pool);
    // The two handles must be distinct, or the checks below could not tell which one the argument
    // picked.
    ASSERT_TRUE(a && b && a != b);
    // Each handle's output is fed by a pool signal: In 10 feeds A, In 11 feeds B; In 11 feeds
    // Out 12 in turn.
    Connect(a->GetOutputSignal(), Source(9));
    Connect(b->GetOutputSignal(), Source(10));
    Connect(Target(11), Source(10));
    ASSERT_EQ(b->GetPoolMember(), Source(10));

    // Register numbers count from zero here and from one in scripts, so index 1 is what $panel.SR2
    // reads.
    m_Panel->SetScriptRegister(1, Source(10));
    EXPECT_EQ(Run(m_Key, "SelectedSource.Pool($panel.SR2):Embedder"), b->PeekOutputSignal());
    // Out 12 feeds no handle. The match is found by going upstream from it to In 11, which feeds
    // handle b.
    m_Panel->SetScriptRegister(1, Target(11));
    EXPECT_EQ(Run(m_Key, "SelectedSource.Pool($panel.SR2):Embedder"), b->PeekOutputSignal())
        << "a pool signal upstream of the argument";
    m_Panel->SetScriptRegister(1, Source(9));
    EXPECT_EQ(Run(m_Key, "SelectedSource.Pool($panel.SR2):Embedder"), a->PeekOutputSignal());
    m_Panel->SetScriptRegister(1, Source(3));
    EXPECT_EQ(Run(m_Key, "SelectedSource.Pool($panel.SR2):Embedder"), pool) << "no handle fed by the argument";
    // The register still holds In 4, which matched nothing above, so this result shows that it is
    // ignored when the script passes no argument.
    EXPECT_EQ(Run(m_Key, "SelectedSource.Pool:Embedder"), a->PeekOutputSignal()) << "without an argument: the first";
    m_Panel->SetScriptRegister(1, Source(10));
    EXPECT_EQ(Run(m_Key, "SelectedSource.Pool($panel.SR2):Embedder:Inserted"), Source(10)) << "the handle's pool signal";
}

TEST_F(VocabularyTest, PseudoDeviceSlotsAndBound)
{
    CMatrix_PseudoDevice::SetActiveMatrix(&Root());  // the slot names (the start-up sets it)
    CMatrix_PseudoDevice device(Commissioner());
    device.SetSourceSlot(Source(0), 1);  // the main signal
    device.SetMainSignal(Source(0), 1);  // which now belongs to the device
    // Slot 11 is the one the scripts below reach as TC, in either letter case.
    device.SetSourceSlot(Source(9), 11);
    ASSERT_EQ(Source(0)->GetSourceDevice(), &device);
    // The key is attached to the device's main signal, so Attached:tc goes from In 1 to its device
    // and on to the slot holding In 10.
    CPanel_Button* key = SetKey(m_Panel, 5, eeKey_Source, Source(0));
    EXPECT_EQ(Run(key, "Attached:tc"), Source(9));
    EXPECT_EQ(Run(key, "Attached:Key"), nullptr);
    // The second script line shows whether the run got past the first: In 6 means it did, nullptr
    // in the next check means it stopped.
    EXPECT_EQ(Run(key, "x = Attached:TC\nSelectedSource"), Source(5));
    EXPECT_EQ(Run(key, "x = Attached:TC/Bound\nSelectedSource"), nullptr) << "Bound after a slot look-up ends the script";
    EXPECT_EQ(Run(key, "x = Attached/Bound\nSelectedSource"), Source(5)) << "Bound without a slot look-up";
    EXPECT_EQ(Run(key, "SelectedTarget:TC"), nullptr) << "a signal without a device";
    // Undoes the static setting made at the top, so the pointer to this fixture's Root() is not
    // carried into a later test.
    CMatrix_PseudoDevice::SetActiveMatrix(nullptr);
}

TEST_F(VocabularyTest, MetadataStatesAndTheContextsSelection)
{
    CmAssociated* meta = Target(2)->GetMeta(true);
    ASSERT_NE(meta, nullptr);
    // Scripts find the entry by this alias, not by the signal's own name.
    meta->AddEntry(Source(7))->SetAlias("Backup");
    EXPECT_EQ(Run(m_Key, "SelectedTarget.Meta:Backup"), Source(7));
    EXPECT_EQ(Run(m_Key, "SelectedTarget.Gadget:Backup"), Source(7));
    EXPECT_EQ(Show(Run(m_Key, "SelectedTarget.Meta:Other")), "connect Out 1 << In 1");

    // In these two-line scripts a true condition gives Out 3 and a false one falls through to In
    // 6, so In 6 here means the source is not yet used.
    EXPECT_EQ(Run(m_Key, "if (SelectedSource is Used) SelectedTarget\nSelectedSource"), Source(5));
    EXPECT_EQ(Run(m_Key, "if (SelectedSource Has Inserts) SelectedTarget\nSelectedSource"), Source(5));
    Source(5)->AddPoolHold();
    // A state phrase used as the whole script returns the tested signal itself when the state
    // holds.
    EXPECT_EQ(Run(m_Key, "SelectedSource is Used"), Source(5));
    EXPECT_TRUE(m_Key->IsScriptComponent(Source(5)));
    EXPECT_EQ(Run(m_Key, "SelectedSource is Not Blind"), Source(5));
    Source(5)->SetBlindSource(true);
    EXPECT_EQ(Run(m_Key, "SelectedSource is Blind"), Source(5));
    EXPECT_EQ(Run(m_Key, "if (SelectedSource is Locked) SelectedTarget\nSelectedSource"), Source(5));
    // The same script fell through to In 6 before the pool hold was added.
    EXPECT_EQ(Run(m_Key, "if (SelectedSource Has Inserts) SelectedTarget\nSelectedSource"), Target(2))
        << "a plain signal whose pool inserts hold a route";

    CPanel_Button* key = SetKey(m_Panel, 6, eeKey_Control);
    EXPECT_EQ(Run(key, "Current"), nullptr) << "no earlier result";
    EXPECT_EQ(Run(key, "SelectedTarget"), Target(2));
    // Moves the selected target to Out 5, so that getting Out 3 from Current proves the stored
    // result is returned and SelectedTarget is not evaluated again.
    m_Scope->m_pTarget = Target(4);
    EXPECT_EQ(Run(key, "Current"), Target(2)) << "the key's result of its previous run";

    m_Context->SetControlComponent(key, m_Node, false);
    EXPECT_EQ(Run(key, "SelectedNode"), m_Node);
    EXPECT_EQ(Run(key, "SelectedComponent"), m_Node);
    // The selected component is a node, so asking for a gadget gives nullptr and not the node.
    EXPECT_EQ(Run(key, "SelectedGadget"), nullptr);
}

TEST_F(VocabularyTest, FollowLinksAParameterToTheParameterNamedAndAnythingElseClearsTheLink)
{
    CGadget* gadget = FindOrCreateGadget(Root(), nullptr, "Mixer");
    CGadget_Parameter* fader = gadget->FindOrCreateParameter(1, "Fader");
    CGadget_Parameter* master = gadget->FindOrCreateParameter(2, "Master");
    CmAssociated* meta = Target(2)->GetMeta(true);
    meta->AddEntry(fader)->SetAlias("Fader");
    meta->AddEntry(master)->SetAlias("Master");
    // Both ends of the link are checked afterwards, since the fader records its source and the
    // master its target.
    Run(m_Key, "SelectedTarget.Meta:Fader.Follow = SelectedTarget.Meta:Master");
    EXPECT_EQ(fader->GetLinkSource(), master);
    EXPECT_EQ(master->GetLinkTarget(), fader);
    // Follow is written here without the equals sign, and the value is still taken: Out 3 replaces
    // the master and so removes the link.
    Run(m_Key, "SelectedTarget.Meta:Fader.Follow SelectedTarget");
    EXPECT_EQ(fader->GetLinkSource(), nullptr) << "a signal is no parameter";
    // For the master to have no link target here, the previous script must also have cleared the
    // master's end, and this one must not set it again.
    Run(m_Key, "SelectedTarget.Follow = SelectedTarget.Meta:Master");
    EXPECT_EQ(master->GetLinkTarget(), nullptr) << "only a parameter follows";
}

}  // namespace das_vocabulary_test
