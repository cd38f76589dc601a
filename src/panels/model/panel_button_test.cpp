/*
 * Checks how a CPanel_Button behaves inside a panel: what choosing a function resets, how a
 * dropped component changes the function, and how reference lists, Mimic chains, conditions and
 * copies are resolved. The fixture makes one panel; the tests fetch its keys by slot and page,
 * change them through setters and read the result back. The table tests use the same keys for
 * several rows, so they first return a key to eeKey_Blank, which clears what an earlier row left.
 * Signals and reference lists belong to the shared root, so changes made there must show up in the
 * keys.
 */
#include "panels/model/panel_button.h"

#include <gtest/gtest.h>

#include "core/cx_time.h"
#include "engine/ticket_connect.h"
#include "model/signal_state.h"
#include "panels/model/panel_runtime_seam.h"
#include "panels/model/panel_test_support.h"

namespace {

using panel_test::PanelFixture;

// The tables give plain 24-bit colours while keys hold them with a full top byte, so 0x800080 is
// compared as 0xFF800080.
constexpr ColorValue Opaque(ColorValue rgb) { return rgb | 0xFF000000u; }

class PanelButtonTest : public PanelFixture
{
protected:
    PanelButtonTest() : m_Panel(MakePanel(1, "P", 3, 4)) {}

    CPanel_Button* KeyOn(int32_t slot, int32_t page = 0) { return Key(m_Panel, slot, page); }

    // Writes the source straight into the target's state, without a panel or key. This makes a
    // node of the two count as connected. The target comes first, as in FindOrCreateNode.
    void Connect(CmSignal* target, CmSignal* source)
    {
        CxTicket_Connect ticket(CxTime::GetCurrentTime());
        target->GetState()->SetSource(&ticket, source);
    }

    CPanel* m_Panel;
};

TEST(KeyFunctions, NamesAndTables)
{
    EXPECT_EQ(KeyFunctionInternalName(eeKey_DisplaySource), "Target");
    EXPECT_EQ(KeyFunctionInternalName(eeKey_DisplayTarget), "Source");
    EXPECT_EQ(KeyFunctionInternalName(eeKey_RotateSource), "Rotate Sources");
    // No entry for the editor's select tool, nor for the codes of very old files.
    EXPECT_EQ(FindKeyFunction(32799), nullptr);
    EXPECT_EQ(FindKeyFunction(32900), nullptr);
    EXPECT_EQ(KeyFunctionInternalName(32905), "<Empty>");
    EXPECT_EQ(KeyFunctionShortName(eeKey_Take, true), "TAKE");
    EXPECT_EQ(KeyFunctionShortName(eeKey_Generic, false), "Generic Button");
    // The literal is split because a hex escape takes in all hex digits that follow: without the
    // break, the c of ck would become part of \xBC. C3 BC is ü in UTF-8.
    EXPECT_EQ(KeyFunctionShortName(eeKey_Previous, true), "Zur\xC3\xBC" "ck");
    // The range must have no gaps, since the result is dereferenced at once. The codes 32799 and
    // 32900, which have no entry, therefore have to lie outside it.
    for (int32_t code = kFirstKeyFunction; code <= kLastKeyFunction; ++code)
        EXPECT_EQ(FindKeyFunction(code)->code, code);

    const struct
    {
        int32_t code;
        uint32_t groups;
        // Not implied by the number of classes: eeKey_Generic lists three but takes no attachment.
        // eeKey_Mimic gives false too, although AttachComponent accepts a key for it.
        bool takes;
        size_t classes;
    } cases[] = {
        {eeKey_Blank, 0, true, 8},           {eeKey_Control, 0x800000CF, true, 3},
        {eeKey_Generic, 0x800000CF, false, 3}, {eeKey_Layer, 0x8000000F, false, 0},
        {eeKey_InduceLabelText, 0x80000003, true, 1}, {eeKey_Take, 0x80000000, false, 0},
        {eeKey_StorageGroups, 0x800000CF, true, 2},   {eeKey_PushToTalk, 0x80000000, true, 2},
        {eeKey_Mimic, 0x80000000, false, 0},          {32903, 0x80000000, false, 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(KeyFunctionStyleGroups(c.code), c.groups) << c.code;
        EXPECT_EQ(KeyFunctionTakesAttachment(c.code), c.takes) << c.code;
        EXPECT_EQ(KeyFunctionAcceptedClassNames(c.code).size(), c.classes) << c.code;
    }
}

TEST_F(PanelButtonTest, NewKeysOfASlotHaveStyle3AndDefaultColours)
{
    CPanel_Button* key = KeyOn(0);
    EXPECT_EQ(key->GetStyle(), 3);
    EXPECT_EQ(key->GetFunction(), eeKey_Blank);
    EXPECT_EQ(key->GetNormalBackground(), 0xFF808080u);
    EXPECT_EQ(key->GetActiveText(), 0xFFFFFFFFu);
    EXPECT_EQ(key->GetColourCodes(), 0xFFFFFFFFu);
    EXPECT_TRUE(key->IsEmpty());
    // IsEmpty looks at more than the function: the key is still eeKey_Blank, but the group mark
    // counts as content.
    key->SetNewGroup(true);
    EXPECT_FALSE(key->IsEmpty());
    CPanel_Button loaded;
    EXPECT_EQ(loaded.GetStyle(), 0);
    EXPECT_NE(key->GetRsn(), RSN());
    EXPECT_EQ(loaded.GetRsn(), RSN());
}

TEST_F(PanelButtonTest, ChoosingAFunctionSetsItsDefaults)
{
    CmSignal* source = MakeSource("Cam");
    struct SCase
    {
        int32_t code;
        bool attached;  // attach a signal first (on a source key)
        ColorValue normalBackground;
        ColorValue activeBackground;
        int32_t selector;
        uint64_t parameter;
        int32_t targetPage;
        // Checked only in rows with attached set; elsewhere the value has no effect.
        bool keepsAttachment;
    };
    // The defaults depend on the attachment as well as the function: eeKey_DisplaySource expects
    // 0x800080 without a signal and 0x20A0E0 with one. For eeKey_AssignGpiToNode the default
    // selector is its own function code.
    const SCase cases[] = {
        {eeKey_DisplaySource, false, 0x800080, 0x800080, -1, 0, -1, true},
        {eeKey_DisplaySource, true, 0x20A0E0, 0x20E0E0, -1, 0, -1, true},
        {eeKey_DisplayTarget, false, 0x008000, 0x008000, -1, 0, -1, true},
        {eeKey_Source, true, 0x800080, 0x800080, -1, 0, -1, true},
        {eeKey_Target, false, 0x008000, 0x008000, -1, 0, -1, true},
        {eeKey_Enter, true, 0x000080, 0x000080, -1, 0, -1, false},
        {eeKey_LockTarget, false, 0x000080, 0x000080, -1, 0x2000, -1, false},
        {eeKey_Escape, false, 0x000080, 0x000080, -1, 0, 0, false},
        {eeKey_Layer, false, 0x006A6C, 0x0070D8, -1, 0, -1, false},
        {eeKey_Take, false, 0x20A0E0, 0x0000FF, -1, 0, -1, false},
        {eeKey_Next, false, 0x20A0E0, 0x20E0E0, -1, 0, 2, false},
        {eeKey_Main, false, 0x20A0E0, 0x20E0E0, -1, 0, 0, false},
        {eeKey_DisplayLayer, false, 0x0058B8, 0x0058B8, -1, 0, -1, false},
        {eeKey_ChangePanel, false, 0x00FFFF, 0x00FFFF, -1, 0, -1, true},
        {eeKey_AssignGpiToNode, false, 0x20A0E0, 0x20E0E0, eeKey_AssignGpiToNode, 0, -1, true},
        {eeKey_AssignTallyToGpo, false, 0x20A0E0, 0x20E0E0, 0, 0, -1, true},
        {eeKey_QueueControl, false, 0x20A0E0, 0x20E0E0, -1, 0x0F00, -1, true},
        {eeKey_StorageGroups, false, 0x20A0E0, 0x20E0E0, -1, 0x5000, -1, true},
        {eeKey_Control, true, 0x20A0E0, 0x20E0E0, -1, 0, -1, true},
        {eeKey_MultiTargetFromSource, false, 0x000080, 0x800080, -1, 0, -1, false},
        {eeKey_Mimic, true, 0x20A0E0, 0x20E0E0, -1, 0, -1, false},
    };
    int32_t slot = 0;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.code);
        // Spreads the rows over eight keys, slots 0 to 3 on pages 1 and 2. Row 10, eeKey_Next,
        // lands in slot 2 of page 1 and expects target page 2, so rows added before it can change
        // the page it sits on.
        CPanel_Button* key = KeyOn(slot % 4, 1 + (slot / 4) % 2);
        ++slot;
        key->SetFunction(eeKey_Blank);
        // Done while the key is blank, so that it becomes a source key first and the SetFunction
        // below decides whether the attachment stays.
        if (c.attached)
            ASSERT_TRUE(key->AttachComponent(source, CPanel_Button::eeAttach_PreferSource));
        EXPECT_EQ(key->SetFunction(c.code), c.code);
        EXPECT_EQ(key->GetNormalBackground(), Opaque(c.normalBackground));
        EXPECT_EQ(key->GetActiveBackground(), Opaque(c.activeBackground));
        EXPECT_EQ(key->GetSelector(), c.selector);
        EXPECT_EQ(key->GetParameter(), c.parameter);
        EXPECT_EQ(key->GetTargetPage(), c.targetPage);
        EXPECT_EQ(key->GetStyle(), 3);  // kept through every change
        if (c.attached)
            EXPECT_EQ(key->GetAttachment() != nullptr, c.keepsAttachment);
    }
    // Row 20 used this key last, so the change here is from eeKey_Mimic and not from blank.
    CPanel_Button* multi = KeyOn(0, 2);
    multi->SetFunction(eeKey_MultiTargetFromSource);
    EXPECT_EQ(multi->GetNormalKrpColour(), 0x34);
    // The code of the active background 0x800080 (red 2, blue 2) with the blink bit.
    EXPECT_EQ(multi->GetActiveKrpColour(), 0x80 | (2 << 4) | 2);
    CPanel_Button* timer = KeyOn(1, 2);
    timer->SetFunction(eeKey_Timer);
    EXPECT_TRUE(timer->TestFlags(eeKeyFlag_DisplayOnly));
}

TEST_F(PanelButtonTest, LeavingEscapeRestoresTheDefaultsFirstAndBlankResetsEverything)
{
    CPanel_Button* key = KeyOn(0);
    key->SetFunction(eeKey_Escape);
    EXPECT_EQ(key->GetScopeMask(), 0xFFFFFFFFu);
    key->SetFunction(eeKey_Source);
    // Escape had set page 0 and all 32 scope bits. Without the reset, the source key would still
    // aim at page 0 in every scope.
    EXPECT_EQ(key->GetTargetPage(), -1);
    EXPECT_EQ(key->GetScopeMask(), 0u);
    EXPECT_EQ(key->GetSelector(), -1);
    EXPECT_EQ(key->GetNormalBackground(), Opaque(0x800080));

    CPanel_Button* busy = KeyOn(1);
    busy->SetFunction(eeKey_Take);
    busy->SetFlagBits(eeKeyFlag_SuppressTakeForKey | eeKeyFlag_DisabledInRecord);
    busy->SetParameter(0x80000000);
    busy->SetScriptText("x");
    busy->SetPictureFiles("a\nb");
    busy->SetQwColours(1, 2);
    busy->SetTargetPage(2);
    ASSERT_NE(busy->CreateCommand(m_Panel, "Escape"), nullptr);
    busy->SetFunction(eeKey_Blank);
    // Only style 3 is left in the flags, 3 << 16; the two bits set above are gone.
    EXPECT_EQ(busy->GetFlags(), uint64_t{3} << 16);
    EXPECT_EQ(busy->GetParameter(), 0u);
    EXPECT_TRUE(busy->GetScriptText().empty());
    EXPECT_TRUE(busy->GetPictureFiles().empty());
    EXPECT_EQ(busy->GetColourCodes(), 0xFFFFFFFFu);
    EXPECT_EQ(busy->GetTargetPage(), -1);
    EXPECT_EQ(busy->GetCommandArray()->GetSize(), 0);
    EXPECT_EQ(busy->GetNormalBackground(), Opaque(0x808080));
}

TEST_F(PanelButtonTest, DropsChooseTheFunction)
{
    CmSignal* source = MakeSource("Cam");
    CmSignal* target = MakeTarget("Mon");
    CmSignal* both = MakeSource("Both");
    // A target layer and number on top of the source side make this signal fit both kinds of key.
    both->SetTargetLayer(m_Layer, m_NextTarget++);
    CmSignal* neither = MakeSignal("Loose");
    CmNode* node = m_Root.FindOrCreateNode(target, source);
    CPanel* other = MakePanel(9, "Other");
    struct SCase
    {
        int32_t function;
        CMatrix_Component* component;
        uint32_t hints;
        int32_t becomes;
    };
    const uint32_t toTarget = CPanel_Button::eeAttach_PreferTarget;
    const uint32_t toSource = CPanel_Button::eeAttach_PreferSource;
    // On a blank key the hint settles the side of a signal that fits both: target with toTarget,
    // source without a hint. A key that already has a side changes it in these rows when the hint
    // asks for it and the signal doesn't fit: a plain target leaves eeKey_Source alone without a
    // hint, and the signal fitting both leaves eeKey_Target alone despite toSource.
    const SCase cases[] = {
        {eeKey_Blank, source, 0, eeKey_Source},
        {eeKey_Blank, target, toTarget, eeKey_Target},
        {eeKey_Blank, both, toTarget, eeKey_Target},
        {eeKey_Blank, both, 0, eeKey_Source},
        {eeKey_Insert, target, 0, eeKey_Target},
        {eeKey_Insert, source, 0, eeKey_Source},
        {eeKey_Source, target, toTarget, eeKey_Target},
        {eeKey_Source, target, 0, eeKey_Source},
        {eeKey_Target, source, toSource, eeKey_Source},
        {eeKey_Target, both, toSource, eeKey_Target},
        {eeKey_Blank, other, 0, eeKey_ChangePanel},
        {eeKey_Blank, node, 0, eeKey_Control},
        {eeKey_Preview, node, 0, eeKey_Preview},
        {eeKey_Control, node, 0, eeKey_Control},
        {eeKey_QueueControl, node, 0, eeKey_QueueControl},
    };
    int32_t slot = 0;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.function << " <- " << CMatrix_Component::Describe(c.component));
        // Twelve keys serve fifteen rows, so the last three rows use slots 0 to 2 of page 0 again.
        CPanel_Button* key = KeyOn(slot % 4, (slot / 4) % 3);
        ++slot;
        key->SetFunction(eeKey_Blank);
        key->SetFunction(c.function);
        ASSERT_TRUE(key->AttachComponent(c.component, c.hints));
        EXPECT_EQ(key->GetFunction(), c.becomes);
        EXPECT_EQ(key->GetAttachment(), c.component);
    }
    // Crosspoints give the QW colour codes 18 and 19, also where the function stays.
    CPanel_Button* preview = KeyOn(0, 2);
    preview->SetFunction(eeKey_Blank);
    preview->SetFunction(eeKey_Preview);
    preview->AttachComponent(node, 0);
    EXPECT_EQ(preview->GetNormalQwColour(), 18);
    EXPECT_EQ(preview->GetActiveQwColour(), 19);
    // Functions without attachments refuse a drop and keep everything.
    CPanel_Button* take = KeyOn(1, 2);
    // Row 9 left a signal attached to this key. The null attachment below thus shows two things:
    // choosing Take dropped the old one, and the refused one wasn't stored.
    take->SetFunction(eeKey_Take);
    EXPECT_FALSE(take->AttachComponent(source, 0));
    EXPECT_EQ(take->GetAttachment(), nullptr);
    EXPECT_FALSE(take->AcceptsAttachment());
    // A neither-source-nor-target signal on a blank key leaves it blank.
    CPanel_Button* blank = KeyOn(2, 2);
    blank->SetFunction(eeKey_Blank);
    blank->AttachComponent(neither, 0);
    EXPECT_EQ(blank->GetFunction(), eeKey_Blank);
}

TEST_F(PanelButtonTest, ReferenceKeysUseTheReferenceLists)
{
    CmSignal* source = MakeSource("Cam");
    CmSignal* other = MakeSource("Cam 2");
    auto& references = m_Root.GetSourceRefs();
    // Fills entries 0 to 2, so that the source gets index 3, the selector used below.
    for (int i = 0; i < 3; ++i)
        references.Add(nullptr);
    references.Add(source);
    CPanel_Button* key = KeyOn(0);
    key->SetFunction(eeKey_SourceReference);
    EXPECT_EQ(key->GetAttachedSignal(), nullptr);  // selector -1
    key->SetSelector(3);
    EXPECT_EQ(key->GetAttachedSignal(), source);
    EXPECT_EQ(key->GetEffectiveFunction(), eeKey_Source);
    EXPECT_EQ(key->GetAttachment(), nullptr);  // the list holds the signal, not the key
    // The drop replaces entry 3 of the root's list and nothing in the key, so any other reference
    // key with selector 3 would follow.
    ASSERT_TRUE(key->AttachComponent(other, 0));
    EXPECT_EQ(references.GetAt(3), other);
    EXPECT_EQ(key->GetAttachment(), nullptr);
    key->SetSelector(4);  // the length: the list grows
    EXPECT_EQ(references.GetSize(), 5);
    EXPECT_EQ(key->GetAttachedSignal(), nullptr);
    // Needed before the next call, because -1 clears the entry the key points at when it is made.
    key->SetSelector(3);
    key->SetSelector(-1);  // empties the entry it had
    EXPECT_EQ(references.GetAt(3), nullptr);
    key->SetSelector(99);
    EXPECT_EQ(key->GetAttachedSignal(), nullptr);
}

TEST_F(PanelButtonTest, PanelChangeKeysPickThePanelByIndex)
{
    // The fixture's panel has index 0, so this one has index 1; the selector counts indices, not
    // the panel number 2.
    CPanel* second = MakePanel(2, "Second");
    CPanel_Button* key = KeyOn(0);
    key->SetFunction(eeKey_ChangePanel);
    // The selector is just a way to attach here: the call returns the index, but what the key
    // keeps is the panel.
    EXPECT_EQ(key->SetSelector(1), 1);
    EXPECT_EQ(key->GetAttachedPanel(), second);
    EXPECT_EQ(key->GetSelector(), -1);  // not stored
    key->SetSelector(5);
    EXPECT_EQ(key->GetAttachedPanel(), nullptr);
}

TEST_F(PanelButtonTest, MimicKeysFollowTheirChainAndStopAtRings)
{
    CmSignal* target = MakeTarget("Mon");
    CPanel_Button* real = KeyOn(0);
    real->AttachComponent(target, CPanel_Button::eeAttach_PreferTarget);
    CPanel_Button* mimic = KeyOn(1);
    mimic->SetFunction(eeKey_Mimic);
    EXPECT_EQ(mimic->GetEffectiveFunction(), eeKey_Mimic);  // attached to nothing
    ASSERT_TRUE(mimic->AttachComponent(real, 0));
    EXPECT_EQ(mimic->GetFunction(), eeKey_Mimic);  // choosing the attachment keeps it
    EXPECT_EQ(mimic->GetEffectiveFunction(), eeKey_Target);
    // This looks through the chain to the signal, whereas GetKeyAttachment below gives the next
    // key, real.
    EXPECT_EQ(mimic->GetAttachedComponent(), target);
    // The key-attachment state file sees the key it mirrors.
    IPanelKey* asKey = AsPanelKey(mimic);
    ASSERT_NE(asKey, nullptr);
    EXPECT_EQ(asKey->GetKeyFunction(), eeKey_Mimic);
    EXPECT_EQ(asKey->GetKeyAttachment(), real);
    EXPECT_EQ(asKey->GetKeyComponent(), mimic);
    CPanel_Button* chain = KeyOn(2);
    chain->SetFunction(eeKey_Mimic);
    chain->AttachComponent(mimic, 0);
    EXPECT_EQ(chain->GetEffectiveFunction(), eeKey_Target);
    // A ring of Mimic keys acts as unattached Mimic keys.
    CPanel_Button* a = KeyOn(0, 1);
    CPanel_Button* b = KeyOn(1, 1);
    a->SetFunction(eeKey_Mimic);
    b->SetFunction(eeKey_Mimic);
    // Going from a leads to b and back to a without reaching a real key. The lookup has to notice
    // this, or it would never end.
    a->AttachComponent(b, 0);
    b->AttachComponent(a, 0);
    EXPECT_EQ(a->GetEffectiveFunction(), eeKey_Mimic);
    EXPECT_EQ(a->GetAttachedComponent(), nullptr);
    // The shortest ring: a now points at itself, so the first step already comes back to the
    // start.
    a->AttachComponent(a, 0);
    EXPECT_EQ(a->GetEffectiveFunction(), eeKey_Mimic);
    EXPECT_EQ(a->GetAttachedComponent(), nullptr);
}

TEST_F(PanelButtonTest, VisibilityAndEnable)
{
    CmSignal* source = MakeSource("Cam");
    CmSignal* target = MakeTarget("Mon");
    CmNode* node = m_Root.FindOrCreateNode(target, source);
    CPanel_Button* key = KeyOn(0);
    EXPECT_TRUE(key->IsVisible(nullptr));
    EXPECT_TRUE(key->IsEnabled(nullptr));
    // As a condition, a node is true while its source is connected to its target. Nothing is
    // connected yet, so the key is hidden.
    key->SetVisibilityCondition(node);  // not connected
    EXPECT_FALSE(key->IsVisible(nullptr));
    key->SetFlagBits(eeKeyFlag_InvertVisibilityCondition);
    EXPECT_TRUE(key->IsVisible(nullptr));
    key->SetEnableCondition(node);
    EXPECT_FALSE(key->IsEnabled(nullptr));
    key->SetFlagBits(eeKeyFlag_InvertEnableCondition);  // a false condition, inverted: enabled
    EXPECT_TRUE(key->IsEnabled(nullptr));
    // Turns the shared node true, which both inverted conditions read as false: the key is now
    // hidden and disabled.
    Connect(target, source);
    EXPECT_FALSE(key->IsVisible(nullptr));
    EXPECT_FALSE(key->IsEnabled(nullptr));  // not visible
    key->ClearFlagBits(eeKeyFlag_InvertVisibilityCondition | eeKeyFlag_InvertEnableCondition);
    EXPECT_TRUE(key->IsEnabled(nullptr));
    // The script's states.
    key->SetScriptEnabled(false);
    EXPECT_FALSE(key->IsEnabled(nullptr));
    key->SetScriptVisible(false);
    EXPECT_FALSE(key->IsVisible(nullptr));
    key->SetScriptVisible(true);
    key->SetScriptEnabled(true);
    // The record / normal bits count only with a context.
    key->SetFlagBits(eeKeyFlag_HiddenInNormal | eeKeyFlag_DisabledInRecord);
    EXPECT_TRUE(key->IsVisible(nullptr));
    // Static, so that the lambda can read it without a capture while the test switches it between
    // checks.
    static bool recording = false;
    SPanelContextServices services;
    services.isRecording = [](const CPanel_Context*) { return recording; };
    // The services outlive this test, so the old set is kept and put back below. Use EXPECT and
    // not ASSERT until then: an early return would leave the stub in place for later tests.
    const SPanelContextServices previous = SetPanelContextServices(services);
    int fakeContext = 0;
    // Only a non-null pointer is needed. The stub ignores its argument, and nothing may read a
    // CPanel_Context through this address.
    auto* context = reinterpret_cast<CPanel_Context*>(&fakeContext);
    EXPECT_FALSE(key->IsVisible(context));
    recording = true;
    EXPECT_TRUE(key->IsVisible(context));
    EXPECT_FALSE(key->IsEnabled(context));
    SetPanelContextServices(previous);

    // The attached state and its change.
    CPanel_Button* control = KeyOn(1);
    control->AttachComponent(node, 0);
    bool state = false;
    // Returns whether the state changed and hands the state itself back through the argument. The
    // first call reports a change to true, as the node is connected; the second finds nothing new.
    EXPECT_TRUE(control->UpdateConditionState(nullptr, state));
    EXPECT_TRUE(state);
    EXPECT_FALSE(control->UpdateConditionState(nullptr, state));
    EXPECT_EQ(control->GetLastConditionState(), 1);
}

TEST_F(PanelButtonTest, SettersAndValues)
{
    CPanel_Button* key = KeyOn(0);
    key->SetFunction(eeKey_Layer);
    // Bits outside the mask are cut off: 0xFF & 0x0F = 0x0F.
    key->SetLayers(0xFF, 0x0F);
    EXPECT_EQ(key->GetLayerSet(), 0x0Fu);
    EXPECT_EQ(key->GetLayerMask(), 0x0Fu);
    key->ToggleScopeBit(3);
    key->ToggleScopeBit(32);  // ignored
    key->ToggleScopeBit(-1);
    EXPECT_EQ(key->GetScopeMask(), 0x8u);
    // Replaces the bits under the mask 0xF by 0x5 and returns the whole flag word, which still
    // holds style 3.
    EXPECT_EQ(key->SetFlagsMasked(0x5, 0xF), (uint64_t{3} << 16) | 0x5);
    // The result tells whether anything changed: bit 0 is already set in 0x5, so setting it gives
    // false and clearing it true.
    EXPECT_FALSE(key->SetFlagBits(0x1));
    EXPECT_TRUE(key->ClearFlagBits(0x1));
    // Bit 0x20 is cut off, so that it can't spill into the flags above the style.
    key->SetStyle(0x25);
    EXPECT_EQ(key->GetStyle(), 5);
    key->SetPreferredLabel(0x47);
    EXPECT_EQ(key->GetPreferredLabel(), 7);
    // With no KRP code set, the code is derived from the layer key's normal background. The
    // explicit 0x21 below takes its place, with the same 0x8000 bit.
    EXPECT_EQ(key->GetKrpColourCode(false), 0x8000 | ColorToKeyColorCode(0x006A6C));
    key->SetKrpColours(0x21, 0xFF);
    EXPECT_EQ(key->GetKrpColourCode(false), 0x8021);
    key->SetFunction(eeKey_Main);
    // Main and Escape are tied to page 0, and the setter returns the page in effect, not the one
    // asked for. Shift below accepts page 2.
    EXPECT_EQ(key->SetTargetPage(2), 0);
    key->SetFunction(eeKey_Escape);
    EXPECT_EQ(key->SetTargetPage(2), 0);
    EXPECT_EQ(key->GetScopeMask(), 0xFFFFFFFFu);
    key->SetFunction(eeKey_Shift);
    EXPECT_EQ(key->SetTargetPage(2), 2);
}

TEST_F(PanelButtonTest, ChangesOfWatchedComponentsReachThePanel)
{
    CmSignal* source = MakeSource("Cam");
    CmSignal* target = MakeTarget("Mon");
    CmNode* node = m_Root.FindOrCreateNode(target, source);
    CPanel_Button* control = KeyOn(0);
    control->AttachComponent(node, 0);
    control->SetParameterBits(0x8000);
    // Read after the setup calls, so that a difference can only come from NotifyChanged.
    uint64_t seen = m_Panel->GetPageStamp();
    node->NotifyChanged(1);
    EXPECT_TRUE(m_Panel->HasPageChanged(seen));
    EXPECT_EQ(m_Panel->NextButtonUpdate(), control);
    // Script components refresh the key as well.
    CPanel_Button* scripted = KeyOn(1);
    CMatrix_Component* components[] = {source};
    scripted->SetScriptComponents(components);
    EXPECT_TRUE(scripted->IsScriptComponent(source));
    EXPECT_FALSE(scripted->IsScriptComponent(target));
    // The source isn't attached to this key; being listed as a script component is enough to queue
    // the key for an update.
    source->NotifyChanged(1);
    EXPECT_EQ(m_Panel->NextButtonUpdate(), scripted);
    scripted->ClearScriptComponents();
    EXPECT_FALSE(scripted->IsScriptComponent(source));
}

TEST_F(PanelButtonTest, DeletedAttachmentMakesTheKeyBlank)
{
    CmSignal* source = MakeSource("Cam");
    CPanel_Button* key = KeyOn(0);
    key->AttachComponent(source, 0);
    ASSERT_EQ(key->GetFunction(), eeKey_Source);
    // The root's list has to let go of the signal before the delete, or it would keep a dangling
    // pointer.
    m_Root.GetSignals().RemoveAt(m_Root.GetSignals().IndexOf(source));
    delete source;
    EXPECT_EQ(key->GetFunction(), eeKey_Blank);
    EXPECT_EQ(key->GetAttachment(), nullptr);
    EXPECT_EQ(m_Panel->GetItem(0)->GetKey(0, false), key);  // stays in its slot
}

TEST_F(PanelButtonTest, CopyTakesValuesCommandsAndResolvesRecords)
{
    CmSignal* source = MakeSource("Cam");
    CmSignal* target = MakeTarget("Mon");
    CPanel_Button* from = KeyOn(0);
    from->AttachComponent(target, CPanel_Button::eeAttach_PreferTarget);
    from->SetParameter(0x1234);
    from->SetScriptText("return Cam");
    from->SetOpacities(50, 60);
    from->SetColourCodes(0x01020304);
    // Not the component itself but a record that names it; CopyFrom looks the component up.
    from->SetEnableCondition(new CMatrix_ComponentReference(source));
    ASSERT_NE(from->CreateCommand(m_Panel, "Escape"), nullptr);
    CPanel_Button* to = KeyOn(1);
    // Changes the key it copies from as well: resolving the enable condition takes the record away
    // from it. The attachment, in contrast, stays with both keys.
    to->CopyFrom(*from);
    EXPECT_EQ(to->GetFunction(), eeKey_Target);
    EXPECT_EQ(to->GetAttachment(), target);
    EXPECT_EQ(from->GetAttachment(), target);
    EXPECT_EQ(to->GetParameter(), 0x1234u);
    EXPECT_EQ(to->GetScriptText(), "return Cam");
    EXPECT_EQ(to->GetActiveOpacity(), 60);
    EXPECT_EQ(to->GetColourCodes(), 0x01020304u);
    // The record named a component of this configuration: resolved, and gone from the source.
    EXPECT_EQ(to->GetEnableCondition(), source);
    EXPECT_EQ(from->GetEnableCondition(), nullptr);
    ASSERT_EQ(to->GetCommandArray()->GetSize(), 1);
    CMatrix_ComponentCommand* copied = to->GetCommandArray()->GetAt(0);
    // Commands are copied as new objects. Their parent becomes the new key, while the object they
    // act on remains the same panel.
    EXPECT_NE(copied, from->GetCommandArray()->GetAt(0));
    EXPECT_EQ(copied->GetCommandText(), "Escape");
    EXPECT_EQ(copied->GetParent(), to);
    EXPECT_EQ(copied->GetObject(), m_Panel);
}

}  // namespace
