// What panel keys do with a GPI, through the interface the panels see (IGpiControl): the items
// assignment keys make, number and remove, and the step table.

#include <gtest/gtest.h>

#include "model/gpi_seam.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/signal.h"
#include "panels/button_bitmap.h"
#include "timing/gpi.h"
#include "timing/gpi_item.h"
#include "timing/gpi_test_support.h"

namespace gpi_panel_control_test {

// Drives GPIs purely through IGpiControl, then checks the effect on the GPI, its items and the
// signals they point to. Signals made here go into the root's list, and bindings made on them pass
// through CGpi to items that claim tally bits on the signal. The tests build on their own earlier
// steps: bits taken, rows marked and pictures generated first decide what later calls return. The
// picture test reads the pixels back and compares the bands that CGpi::GetKeyPicture fills with
// those it leaves for the name.
class GpiPanelControlTest : public gpi_test::CGpiFixture
{
protected:
    // The root's signal list receives the new signal and the tests never delete it; the returned
    // pointer is for use within the test only.
    CmSignal* NewSignal()
    {
        auto* signal = new CmSignal(Commissioner());
        Root().GetSignals().Add(signal);
        return signal;
    }
};

TEST_F(GpiPanelControlTest, AssignmentKeysMakeNumberAndRemoveTheItemsOfAnOutput)
{
    // Two outputs are needed because removal must tell an item of this GPI from an item of another
    // one.
    CGpi* out = NewOutput(4, "Tally");
    CGpi* other = NewOutput(5, "Other");
    IGpiControl* control = AsGpiControl(out);
    ASSERT_NE(control, nullptr);
    CmSignal* signal = NewSignal();

    // Each new item on a signal takes the next free tally bit of its side.
    CMatrix_Component* first = control->AddBinding(signal, CGpi_Item::eeSide_Target, false);
    // Same target and side as before, yet a different item: the first call took bit 0, this one
    // takes bit 1.
    CMatrix_Component* second = control->AddBinding(signal, CGpi_Item::eeSide_Target, false);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(control->GetBindingItems(false).size(), 2u);
    EXPECT_EQ(control->GetBindingTarget(second), signal);
    EXPECT_EQ(signal->GetTargetTallyItem(1), second);
    // AddBinding without the input flag and GetOrCreateBinding both end in GetOrCreateItem, so
    // this call still makes an item, at bit 2. Only the repeated call below finds an existing one.
    CMatrix_Component* third = control->GetOrCreateBinding(signal, CGpi_Item::eeSide_Target);
    ASSERT_EQ(control->GetBindingItems(false).size(), 3u) << "the third bit is made on the first ask";
    EXPECT_EQ(signal->GetTargetTallyItem(2), third);
    EXPECT_EQ(control->GetOrCreateBinding(signal, CGpi_Item::eeSide_Target), third)
        << "with bits 0 to 2 taken the one that completes them is found";

    // The assignment number is kept with the item and marks the GPI changed.
    const uint32_t changes = out->GetChangeCount();
    // The change count is read before the number is set, since SetBindingAssignment ends in
    // SetModified. The second item staying at 0 shows that the number belongs to one item and not
    // to the GPI.
    EXPECT_EQ(control->GetBindingAssignment(first), 0);
    control->SetBindingAssignment(first, 17);
    EXPECT_EQ(control->GetBindingAssignment(first), 17);
    EXPECT_EQ(control->GetBindingAssignment(second), 0);
    EXPECT_GT(out->GetChangeCount(), changes);

    // A refused bit leaves the items as they were; the item then moves from bit 0 to the free bit
    // 5, and the signal's slot follows it.
    EXPECT_FALSE(control->AssignBindingBit(first, 1)) << "bit 1 is held by the second item";
    EXPECT_TRUE(control->AssignBindingBit(first, 5));
    EXPECT_EQ(signal->GetTargetTallyItem(5), first);

    CMatrix_Component* foreign = AsGpiControl(other)->AddBinding(NewSignal(), CGpi_Item::eeSide_Target, false);
    ASSERT_NE(foreign, nullptr);
    EXPECT_FALSE(control->RemoveBinding(foreign)) << "not this GPI's item";
    // A null item fails the downcast to CGpi_Item, so RemoveBinding returns false before
    // RemoveItem is reached.
    EXPECT_FALSE(control->RemoveBinding(nullptr));
    EXPECT_TRUE(control->RemoveBinding(second));
    // Three items less the removed one leaves two, and the signal's slot 1 is emptied along with
    // it.
    EXPECT_EQ(control->GetBindingItems(false).size(), 2u);
    EXPECT_EQ(signal->GetTargetTallyItem(1), nullptr);

    // Inputs take no new items from keys; an output's input items feed it.
    EXPECT_EQ(AsGpiControl(NewInput(4, "Button"))->AddBinding(signal, CGpi_Item::eeSide_Source, false), nullptr);
    // A crosspoint has no tally side to choose, so side 0 is passed. With the input flag set the
    // item goes to the input list, which was empty until now although the output already holds
    // target items.
    CmNode* node = Root().FindOrCreateNode(NewSignal(), NewSignal());
    CMatrix_Component* input = control->AddBinding(node, 0, true);
    ASSERT_NE(input, nullptr);
    ASSERT_EQ(control->GetBindingItems(true).size(), 1u);
    EXPECT_EQ(control->GetBindingItems(true)[0], input);
    EXPECT_EQ(control->GetBindingTarget(input), node);
}

TEST_F(GpiPanelControlTest, TheStepTableIsTheOutputsRows)
{
    CGpi* out = NewOutput(1, "Sequence");
    IGpiControl* control = AsGpiControl(out);
    // The order of these two calls fixes the columns: A becomes input item 0 and B input item 1,
    // which is how the cells are read back below.
    CMatrix_Component* a = control->AddBinding(NewInput(1, "A"), 0, true);
    CMatrix_Component* b = control->AddBinding(NewInput(2, "B"), 0, true);
    ASSERT_TRUE(a && b);

    control->SetStepCount(3);
    EXPECT_EQ(control->GetStepCount(), 3);
    EXPECT_EQ(control->GetUsedStepCount(), 0);
    EXPECT_EQ(control->FindFreeStep(0), 0);
    // Marking row 1 makes the used count 2, because it reaches to the last marked row and does not
    // count marked rows. A search for a free step from row 1 skips that row and gives 2.
    control->SetStepValue(1, b, 1);
    EXPECT_EQ(out->GetInputItems()[1]->GetCell(1), 1);
    EXPECT_EQ(control->GetUsedStepCount(), 2);
    EXPECT_EQ(control->FindFreeStep(1), 2);

    // A longer table: the cells of a step past an item's cells are made first.
    control->SetStepCount(6);
    // SetStepValue resizes an item whose cell count is not above the step: with 3 cells, 3 <= 5
    // brings it to the row count of 6 before the cell is set. SetStepCount therefore has to come
    // first.
    control->SetStepValue(5, a, 1);
    EXPECT_EQ(out->GetInputItems()[0]->GetCell(5), 1);
    // Rows 1 and 5 are marked, in different items, so the used count is 6 while rows 0 and 2 are
    // still found free.
    EXPECT_EQ(control->GetUsedStepCount(), 6);
    EXPECT_EQ(control->FindFreeStep(0), 0);
    EXPECT_EQ(control->FindFreeStep(2), 2);
}

TEST_F(GpiPanelControlTest, KeyCommandsAndLabelsAreTheGpisOwn)
{
    CGpi* out = NewOutput(3, "Lamp");
    IGpiControl* control = AsGpiControl(out);
    // The number is padded to three digits behind the direction's letter; the true argument adds
    // the name.
    EXPECT_EQ(control->GetLabel(true), "O-003 - Lamp");
    EXPECT_EQ(control->GetLabel(false), "O-003");
    m_Clock.Advance(1);
    EXPECT_TRUE(control->SetOutput(nullptr));
    Run();
    EXPECT_TRUE(Level(out));
    m_Clock.Advance(1);
    // Toggle works from the present level, so it must follow the SetOutput that raised it; the
    // expected result is then low.
    EXPECT_TRUE(control->Toggle(nullptr));
    Run();
    EXPECT_FALSE(Level(out));
    EXPECT_FALSE(AsGpiControl(NewInput(3, "Door"))->SetOutput(nullptr)) << "inputs refuse commands";
}

/// Lit pixels of rows first .. end-1 over the picture's width.
int LitInRows(const LcdPixelBuffer& pixels, int first, int end)
{
    int lit = 0;
    // The end row is excluded, so 0 and 1 measure row 0 alone. The sum is a pixel count because a
    // lit pixel adds 1.
    for (int r = first; r < end; ++r)
        for (int c = 0; c < pixels.Width(); ++c)
            lit += pixels.pixels[r][c];
    return lit;
}

TEST_F(GpiPanelControlTest, KeysWithoutAPictureOfTheirOwnGetTheGpisGeneratedOne)
{
    CGpi* door = NewInput(7, "Door");
    struct SCase
    {
        int32_t kind;
        int bottom;  // the first row of the label band
    };
    for (const SCase& c : {SCase{eeLcdPicture_64x32, 25}, SCase{eeLcdPicture_36x24, 17}})
    {
        SCOPED_TRACE(c.kind);
        auto* picture = dynamic_cast<CAsset_LcdButtonBitmap*>(door->GetKeyPicture(c.kind));
        ASSERT_NE(picture, nullptr);
        const LcdPixelBuffer& pixels = picture->Pixels();
        EXPECT_EQ(picture->GetKind(), c.kind);
        const int width = pixels.Width();
        // Text starts at row 1, so row 0 stays lit over its full width; rows 1 to 6 would hold 6 *
        // width lit pixels if no letters were cut out of them.
        EXPECT_EQ(LitInRows(pixels, 0, 1), width) << "the top band is lit";
        EXPECT_LT(LitInRows(pixels, 1, 7), 6 * width) << "with \"GPI\" dark in it";
        EXPECT_GT(LitInRows(pixels, 8, c.bottom), 0) << "the name between the bands";
        EXPECT_EQ(LitInRows(pixels, pixels.Height() - 1, pixels.Height()), width) << "the label band reaches the bottom";
        // The label is drawn one row below the start of its band, at row 26 or 18, so five rows
        // from there must hold fewer than 5 * width lit pixels.
        EXPECT_LT(LitInRows(pixels, c.bottom + 1, c.bottom + 6), 5 * width) << "with \"I-007\" dark in it";
        EXPECT_EQ(door->GetKeyPicture(c.kind), picture) << "kept until the GPI changes";
    }
    // The checksum is copied as a number before the rename, so the comparison needs nothing from
    // the earlier picture once the GPI has changed.
    const uint32_t before = dynamic_cast<CAsset_LcdButtonBitmap*>(door->GetKeyPicture(eeLcdPicture_64x32))->GetChecksum();
    door->SetName("Gate");
    door->SetModified(door);
    auto* renamed = dynamic_cast<CAsset_LcdButtonBitmap*>(door->GetKeyPicture(eeLcdPicture_64x32));
    ASSERT_NE(renamed, nullptr);
    EXPECT_NE(renamed->GetChecksum(), before) << "a change draws the new name";

    // The loop has already generated a 36 x 24 picture, so this also shows that GetKeyPicture asks
    // for the user's picture before it looks at the cached one.
    auto* own = CAsset_LcdButtonBitmap::Create(Commissioner(), eeLcdPicture_36x24);
    door->SetUserKeyPicture(eeLcdPicture_36x24, own);
    EXPECT_EQ(door->GetKeyPicture(eeLcdPicture_36x24), own) << "a picture of its own comes first";
    // Kind 3 is neither of the two generated sizes and has no user picture, so nothing is drawn.
    EXPECT_EQ(door->GetKeyPicture(3), nullptr);
    door->SetUserKeyPicture(eeLcdPicture_36x24, nullptr);
}

}  // namespace gpi_panel_control_test
