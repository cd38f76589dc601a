/*
 * Checks the key function rules on model keys without opening a page. Keys are set up through
 * KeyOf(), changed through a store function, and then compared by their whole flag word, parameter
 * or attachment, so that a stray change to neighbouring bits shows up. Return values and change
 * counts are checked along with the data, since a store that alters nothing must neither report a
 * change nor mark the key.
 */
#include "ui/panel_editor/properties/key_function_rules.h"

#include <gtest/gtest.h>

#include "model/matrix.h"
#include "model/signal.h"
#include "panels/model/key_function.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_test_support.h"
#include "panels/runtime/panel_scope_data.h"

namespace key_function_rules_test {

using namespace key_function;

class KeyFunctionTest : public panel_test::PanelFixture
{
protected:
    KeyFunctionTest() : m_Panel(MakePanel(1, "Desk", 1, 4)) {}
    // Going through eeKey_Blank makes the second call a change of function even when the slot
    // already had it, so a slot can be reused within a test.
    CPanel_Button* KeyOf(int32_t slot, int32_t function)
    {
        CPanel_Button* key = Key(m_Panel, slot);
        key->SetFunction(eeKey_Blank);
        key->SetFunction(function);
        return key;
    }
    CPanel* m_Panel;
};

TEST_F(KeyFunctionTest, EachBoxSetsAndClearsItsOwnBitOnly)
{
    // Several bits share a mask, 0x80000000 being used by four of them. One key can still serve
    // for all because each pass clears its bit again; a leftover would fail the next bit's first
    // IsSet() check.
    const SBit* bits[] = {&kSelectPreviousSource, &kAddDeselected, &kViewOnly,         &kStatusIndicator,
                          &kAllowDeselecting,     &kDisplayDeselected, &kExclusive,     &kOtherPanelsOnly,
                          &kMasterLock,           &kNoLabelOverlays,   &kNoLabelHeader, &kDeselectActive,
                          &kSuppressTakeTarget,   &kSuppressTakeButton, &kTogglePrevious, &kExecuteWhenPressed,
                          &kAttachmentState};
    CPanel_Button* key = KeyOf(0, eeKey_Generic);
    for (const SBit* bit : bits)
    {
        SCOPED_TRACE(bit->text);
        const uint64_t flags = key->GetFlags();
        const uint64_t parameter = key->GetParameter();
        const uint32_t changes = key->GetChangeCount();
        EXPECT_FALSE(IsSet(*key, *bit));
        EXPECT_TRUE(StoreBit(*key, *bit, true));
        EXPECT_TRUE(IsSet(*key, *bit));
        // The whole word is compared, so a store that touched a second bit of it would fail; the
        // next line checks that the other word stayed as it was.
        EXPECT_EQ(bit->parameter ? key->GetParameter() : key->GetFlags(), (bit->parameter ? parameter : flags) | bit->mask);
        EXPECT_EQ(bit->parameter ? key->GetFlags() : key->GetParameter(), bit->parameter ? flags : parameter);
        EXPECT_NE(key->GetChangeCount(), changes);
        const uint32_t set = key->GetChangeCount();
        EXPECT_FALSE(StoreBit(*key, *bit, true)) << "no change, no mark";
        EXPECT_EQ(key->GetChangeCount(), set);
        EXPECT_TRUE(StoreBit(*key, *bit, false));
        // Clearing must bring back both words exactly as they were before the pass.
        EXPECT_EQ(key->GetFlags(), flags);
        EXPECT_EQ(key->GetParameter(), parameter);
    }
}

TEST_F(KeyFunctionTest, TheLockModeNibbleMapsToTheRadioButtonsAndKeepsTheOtherBits)
{
    CPanel_Button* key = KeyOf(0, eeKey_LockTarget);
    // The first four rows are the known modes in radio order; 0x4000 and 0xF000 stand for nibbles
    // without a radio button.
    const struct
    {
        uint64_t nibble;
        int radio;
    } cases[] = {{0x1000, 0}, {0x2000, 1}, {0x0000, 2}, {0x3000, 3}, {0x4000, -1}, {0xF000, -1}};
    // 0xE00 covers the Lock page's three check boxes, and the bit above 32 would be lost if the
    // parameter were cut to 32 bits.
    constexpr uint64_t kOthers = (uint64_t{1} << 40) | 0xE00 | 0x3;  // high half, bits 9..11, low bits
    for (const auto& c : cases)
    {
        key->SetParameter(kOthers | c.nibble);
        EXPECT_EQ(LockRadio(*key), c.radio) << std::hex << c.nibble;
    }
    // Starting from an unknown nibble shows that the mode is replaced and not merged: OR-ing in
    // 0x2000 would leave 0x6000.
    key->SetParameter(kOthers | 0x4000);
    EXPECT_TRUE(StoreLockMode(*key, 1));
    EXPECT_EQ(key->GetParameter(), kOthers | 0x2000);
    // Radio 2 has mode 0, so storing it leaves the other bits alone in the parameter.
    EXPECT_TRUE(StoreLockMode(*key, 2));
    EXPECT_EQ(key->GetParameter(), kOthers);
    EXPECT_TRUE(StoreLockMode(*key, -1)) << "none checked: Unlock";
    EXPECT_EQ(key->GetParameter(), kOthers | 0x1000);
    // Radio 0 is the mode that -1 has just stored, so nothing changes.
    EXPECT_FALSE(StoreLockMode(*key, 0));
}

TEST_F(KeyFunctionTest, LabelColumnsListNamedColumnsAndZeroMeansTheDefaultColumn)
{
    const auto numbers = [](const std::vector<key_style::SLabelChoice>& columns) {
        std::vector<int32_t> n;
        for (const auto& c : columns)
            n.push_back(c.number);
        return n;
    };
    const std::vector<key_style::SLabelChoice> display = LabelColumns(&m_Root, 1);
    // Starting at 4 drops columns 1 to 3. Column 4 has no name, so the list begins at 5.
    const std::vector<key_style::SLabelChoice> induce = LabelColumns(&m_Root, 4);
    EXPECT_EQ(numbers(display), (std::vector<int32_t>{1, 2, 3, 5, 8})) << "the default names";
    EXPECT_EQ(numbers(induce), (std::vector<int32_t>{5, 8}));
    EXPECT_EQ(display.front().text.substr(0, 5), "01 - ");
    EXPECT_TRUE(LabelColumns(nullptr, 1).empty());

    CPanel_Button* key = KeyOf(0, eeKey_InduceLabelText);
    key->SetPreferredLabel(0);
    key->SetParameterMasked(0, 0x3F);
    EXPECT_EQ(display[static_cast<size_t>(DisplayEntry(*key, display))].number, 1);
    EXPECT_EQ(induce[static_cast<size_t>(InduceEntry(*key, induce))].number, 8);
    // 5 | 0x40 is 0x45. The check reads eight bits, two more than the field has, so a bit 6 that
    // slipped through would be seen.
    EXPECT_TRUE(StoreInduce(*key, 5 | 0x40));
    EXPECT_EQ(key->GetParameter() & 0xFF, 5u) << "masked to bits 0..5";
    // The store does not check the column against the list: 7 is kept although it has no name, and
    // storing it again reports no change.
    EXPECT_TRUE(StoreDisplay(*key, 7));
    EXPECT_EQ(DisplayEntry(*key, display), -1) << "a column without a name shows no selection";
    EXPECT_FALSE(StoreDisplay(*key, 7));
}

TEST_F(KeyFunctionTest, TheExtraBoxesAreEnabledByTheEffectiveFunction)
{
    // The source reference row equals the source row because the effective function is used.
    // Escape is the one function here that disables the first box.
    const struct
    {
        int32_t function;
        bool enabled[5];  // deselect, suppress target, suppress button, toggle previous, execute pressed
    } cases[] = {
        {eeKey_Source, {true, false, true, true, true}},
        {eeKey_SourceReference, {true, false, true, true, true}},
        {eeKey_Target, {true, true, false, false, false}},
        {eeKey_BlindSource, {true, false, false, true, false}},
        {eeKey_LockTarget, {true, false, true, false, false}},
        {eeKey_Escape, {false, false, false, false, false}},
        {eeKey_Take, {true, false, false, false, false}},
    };
    for (const auto& c : cases)
    {
        const std::vector<SExtraBox> boxes = ExtraBoxes(*KeyOf(0, c.function));
        ASSERT_EQ(boxes.size(), 5u);
        // Order matters as well as content, since the enabled values below are matched to the
        // boxes by position.
        EXPECT_EQ(boxes[0].bit, &kDeselectActive);
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ(boxes[i].enabled, c.enabled[i]) << c.function << " box " << i;
    }
}

TEST_F(KeyFunctionTest, AMultiTargetScopeSharesItsSettingsAndHasOneIndicator)
{
    CPanel_Button* a = KeyOf(0, eeKey_MultiTarget);
    CPanel_Button* b = KeyOf(1, eeKey_MultiTarget);
    CPanel_Button* c = KeyOf(2, eeKey_MultiTarget);
    CPanel_Button* outside = KeyOf(3, eeKey_MultiTarget);
    // Another key starts as the indicator, so setting it on `a` has something to take away.
    b->SetParameterBits(kStatusIndicator.mask);
    CPanel_ScopeData_MultiTarget scope;
    for (CPanel_Button* key : {a, b, c})
        scope.AddKey(nullptr, key);
    // Without this link a store would change its own key alone and the checks below would fail for
    // the wrong reason.
    ASSERT_EQ(a->GetMultiTargetScope(), &scope);

    EXPECT_TRUE(StoreMultiTarget(*a, kStatusIndicator, true));
    EXPECT_TRUE(a->TestParameter(kStatusIndicator.mask));
    EXPECT_FALSE(b->TestParameter(kStatusIndicator.mask)) << "one indicator per scope";
    EXPECT_FALSE(c->TestParameter(kStatusIndicator.mask));
    // Setting the bit directly gives the scope two indicators, `a` and `c`. Clearing `a` must then
    // leave `c` as it is.
    c->SetParameterBits(kStatusIndicator.mask);
    EXPECT_TRUE(StoreMultiTarget(*a, kStatusIndicator, false));
    EXPECT_TRUE(c->TestParameter(kStatusIndicator.mask)) << "unchecking touches this key only";

    // The setting is switched on from `b` and off again from `c`, so any key of the scope can pass
    // a change to the others.
    EXPECT_TRUE(StoreMultiTarget(*b, kAllowDeselecting, true));
    for (CPanel_Button* key : {a, b, c})
        EXPECT_TRUE(key->TestParameter(kAllowDeselecting.mask));
    EXPECT_FALSE(outside->TestParameter(kAllowDeselecting.mask));
    EXPECT_TRUE(StoreMultiTarget(*c, kAllowDeselecting, false));
    for (CPanel_Button* key : {a, b, c})
        EXPECT_FALSE(key->TestParameter(kAllowDeselecting.mask));
    // A key of no scope changes alone.
    EXPECT_TRUE(StoreMultiTarget(*outside, kViewOnly, true));
    EXPECT_FALSE(a->TestParameter(kViewOnly.mask));
}

TEST_F(KeyFunctionTest, DroppedAttachmentsAreTakenByTheKeysRules)
{
    CmSignal* camera = MakeSource("Camera 1");
    CPanel_Button* source = KeyOf(0, eeKey_Source);
    EXPECT_TRUE(StoreAttachment(*source, camera, CPanel_Button::eeAttach_PreferSource));
    EXPECT_EQ(source->GetAttachment(), camera);
    CPanel_Button* take = KeyOf(1, eeKey_Take);
    // The count is taken before the refused drop to prove that a refusal does not mark the key
    // modified.
    const uint32_t changes = take->GetChangeCount();
    EXPECT_FALSE(StoreAttachment(*take, camera, 0)) << "a TAKE key takes no attachment";
    EXPECT_EQ(take->GetAttachment(), nullptr);
    EXPECT_EQ(take->GetChangeCount(), changes);
    CPanel_Button* rotate = KeyOf(2, eeKey_RotateSource);
    EXPECT_TRUE(StoreView(*rotate, camera));
    EXPECT_EQ(rotate->GetAttachment(), camera);
    // StoreView() reports a change, so the same view a second time gives false, whereas
    // StoreAttachment() would give true for a component the key still holds.
    EXPECT_FALSE(StoreView(*rotate, camera));
}

}  // namespace key_function_rules_test
