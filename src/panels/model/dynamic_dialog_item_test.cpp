// The dynamic dialog's fader: controls per selection, the size steps, drags within the scale's
// limits (and none on an item too low for a scale), steps repeated by the tick, and the poll that
// waits while the mouse rests on the fader.
#include "panels/model/dynamic_dialog_item.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gadgets/gadget_parameter.h"
#include "panels/model/panel.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_test_support.h"

namespace {

using panel_test::PanelFixture;

// Gives each test a panel, a writable parameter at 50 within 0 to 100, and one viewer key.
class DynamicDialogTest : public PanelFixture
{
protected:
    DynamicDialogTest()
    {
        m_Panel = MakePanel(6, "Dialog Desk", 1, 0);
        m_Level.SetRange(0, 100);
        m_Level.SetWritable(true);
        // OnMouseDown starts drags and steps only for a parameter with an enumeration, so without
        // these texts the mouse tests would do nothing.
        m_Level.GetEnumTable().SetFromText("Low\nMid\nHigh");
        m_Level.ReportIntegerValue(50);
    }
    /// The windows' controls refer to the parameters: they go first.
    ~DynamicDialogTest() override
    {
        for (CPanelPageItem_DynamicDialog* item : m_Items)
            item->DetachViewer(m_Viewer);
    }
    CPanelPageItem_DynamicDialog* MakeItem(int32_t width, int32_t height)
    {
        // The list holds plain pointers so that the destructor can detach the viewer from each
        // item; the fixture does not delete them.
        m_Items.push_back(
            new CPanelPageItem_DynamicDialog(m_Panel->GetPage(0), {0, 0, width, height}, eePageItem_DynamicDialog));
        return m_Items.back();
    }
    CGadget_Parameter& MakeParameter(double minimum, double maximum, int32_t value, const char* enumeration)
    {
        // Held by unique_ptr so that the returned reference stays valid when the vector grows.
        m_Others.push_back(std::make_unique<CGadget_Parameter>());
        CGadget_Parameter& parameter = *m_Others.back();
        parameter.SetRange(minimum, maximum);
        parameter.SetWritable(true);
        if (enumeration)
            parameter.GetEnumTable().SetFromText(enumeration);
        parameter.ReportIntegerValue(value);
        return parameter;
    }

    CPanel* m_Panel = nullptr;
    CGadget_Parameter m_Level;
    std::vector<std::unique_ptr<CGadget_Parameter>> m_Others;
    std::vector<CPanelPageItem_DynamicDialog*> m_Items;
    int m_Window = 0;
    // Only the address serves, as the key of the window's data; the integer behind it is not read.
    void* const m_Viewer = &m_Window;
};

TEST_F(DynamicDialogTest, SizesSnapToStepsOfEight)
{
    CPanelPageItem_DynamicDialog* item = MakeItem(8, 8);
    // Sizes around the rounding point: 1 + 6 is below a step and gives 0, 2 + 6 reaches one and
    // gives 8. 101 becomes 107 / 8 = 13 steps, so 104.
    const struct
    {
        int32_t width, height, snappedWidth, snappedHeight;
    } cases[] = {{101, 62, 104, 64}, {97, 53, 96, 56}, {100, 50, 104, 56}, {1, 1, 0, 0}, {2, 2, 8, 8}};
    for (const auto& c : cases)
    {
        // An origin away from zero shows that left and top stay while only the size snaps.
        item->SetItemRect({10, 20, 10 + c.width, 20 + c.height});
        EXPECT_EQ(item->GetRect(), (SPanelRect{10, 20, 10 + c.snappedWidth, 20 + c.snappedHeight}))
            << c.width << " x " << c.height;
    }
}

TEST_F(DynamicDialogTest, AParameterGetsAFaderAlongTheRightEdgeAndOtherSelectionsNone)
{
    CPanelPageItem_DynamicDialog* item = MakeItem(400, 300);
    std::vector<SDynamicDialogFaderPaint> paint = item->Paint(m_Viewer, &m_Level);
    ASSERT_EQ(paint.size(), 1u);
    const SDynamicDialogData& data = item->WindowData(m_Viewer);
    ASSERT_NE(data.fader, nullptr);
    EXPECT_EQ(data.fader->rect, (SPanelRect{244, 4, 396, 296}));
    EXPECT_EQ(data.fader->range, 100u);
    EXPECT_EQ(data.fader->value, 50);
    EXPECT_TRUE(paint[0].writable);
    // The painted area is the node less one pixel, 245, 5, 395, 295; taking 48 off the top and 32
    // off the bottom leaves 53 to 263.
    EXPECT_EQ(paint[0].scale, (SPanelRect{245, 53, 395, 263}));
    EXPECT_EQ(paint[0].knobY, 263 - 210 * 50 / 100);
    EXPECT_EQ(paint[0].frame, (SPanelRect{244, 4, 396, 40})) << "an enumeration frames the top 36 pixels";

    CmSignal* signal = MakeSource("Cam");
    EXPECT_TRUE(item->Paint(m_Viewer, signal).empty());
    EXPECT_EQ(item->WindowData(m_Viewer).fader, nullptr) << "a signal is no device parameter";

    // With equal limits the range becomes 1 instead of 0, and the value's distance from the
    // minimum is 0, so the knob does not rise.
    CGadget_Parameter& fixed = MakeParameter(5, 5, 5, nullptr);
    paint = item->Paint(m_Viewer, &fixed);
    ASSERT_EQ(paint.size(), 1u);
    EXPECT_EQ(item->WindowData(m_Viewer).fader->range, 1u);
    EXPECT_EQ(paint[0].knobY, paint[0].scale.bottom) << "the knob stays at the bottom";
}

TEST_F(DynamicDialogTest, DragsStopAtTheLimitsAndAreSentByTheTick)
{
    CPanelPageItem_DynamicDialog* item = MakeItem(200, 400);
    item->UpdateControls(m_Viewer, &m_Level);
    // Scale on the page from 52 to 364 (312 pixels); value 50 puts the knob at 208.
    const SDynamicDialogData& data = item->WindowData(m_Viewer);
    // The handler returns false even when it starts a drag, so the dragging flag is what tells.
    EXPECT_FALSE(item->OnMouseDown(m_Viewer, 100, 208));
    EXPECT_TRUE(data.dragging);
    EXPECT_EQ(data.knobOffset, 156);
    struct
    {
        int32_t y;
        int32_t value;
    } moves[] = {{182, 58}, {0, 100}, {-500, 100}, {364, 0}, {1000, 0}, {208, 50}};
    for (const auto& move : moves)
    {
        item->OnMouseMove(m_Viewer, 100, move.y);
        EXPECT_EQ(data.fader->value, move.value) << "y " << move.y;
    }
    // The last move ended at 50, so this one changes the value again, to 100, and leaves something
    // for the tick to send.
    item->OnMouseMove(m_Viewer, 100, 0);
    EXPECT_TRUE(data.fader->valueChanged) << "nothing sent before the tick";
    item->OnTick(m_Viewer);
    EXPECT_FALSE(data.fader->valueChanged);
    // The tick sets the count to 5 and takes one off before it returns.
    EXPECT_EQ(data.refresh, CPanelPageItem_DynamicDialog::kRefreshTicks - 1);
}

TEST_F(DynamicDialogTest, AnItemTooLowForAScaleKeepsTheValueOnADrag)
{
    // The scale is 88 pixels shorter than the item, so these heights leave none: 0 pixels for 88
    // and less than that for the others.
    for (int32_t height : {88, 60, 40})
    {
        CPanelPageItem_DynamicDialog* item = MakeItem(200, height);
        item->UpdateControls(m_Viewer, &m_Level);
        item->OnMouseDown(m_Viewer, 100, 10);
        const SDynamicDialogData& data = item->WindowData(m_Viewer);
        // The drag has to start, or the moves below would prove nothing. At height 88 the knob's
        // centre is 52 and its area begins at 4, which takes in the press at 10.
        ASSERT_TRUE(data.dragging) << height;
        for (int32_t y : {-100, 0, 40, 500})
            item->OnMouseMove(m_Viewer, 100, y);
        EXPECT_EQ(data.fader->value, 50) << height;
        EXPECT_FALSE(data.fader->valueChanged) << height;
    }
}

TEST_F(DynamicDialogTest, HoldingAStepZoneRepeatsTheStepOnEveryTick)
{
    CPanelPageItem_DynamicDialog* item = MakeItem(200, 400);
    item->UpdateControls(m_Viewer, &m_Level);
    const SDynamicDialogData& data = item->WindowData(m_Viewer);
    item->OnMouseDown(m_Viewer, 100, 10);  // the top 32 pixels, above the knob's grab square
    EXPECT_TRUE(data.stepUpHeld);
    // The first step is taken by the press itself; the two ticks below add one each, from 51 to
    // 53.
    EXPECT_EQ(data.fader->value, 51);
    item->OnTick(m_Viewer);
    item->OnTick(m_Viewer);
    EXPECT_EQ(data.fader->value, 53);
    item->OnMouseUp(m_Viewer);
    item->OnTick(m_Viewer);  // the step held at the release is taken once more
    item->OnTick(m_Viewer);
    EXPECT_EQ(data.fader->value, 54);
    EXPECT_FALSE(data.stepUpHeld);

    CGadget_Parameter& top = MakeParameter(0, 100, 100, "Low\nHigh");
    // The new selection replaces the node and drops the pressed one, so nothing of the first
    // parameter's press acts on the second.
    item->UpdateControls(m_Viewer, &top);
    item->OnMouseDown(m_Viewer, 100, 10);
    item->OnTick(m_Viewer);
    EXPECT_EQ(item->WindowData(m_Viewer).fader->value, 100) << "no step above the maximum";
}

TEST_F(DynamicDialogTest, TheDevicesValueWaitsUntilTheMouseLeftAndTheHoldOffPassed)
{
    CPanelPageItem_DynamicDialog* item = MakeItem(200, 400);
    item->UpdateControls(m_Viewer, &m_Level);
    const SDynamicDialogData& data = item->WindowData(m_Viewer);
    item->OnMouseDown(m_Viewer, 100, 208);
    item->OnMouseUp(m_Viewer);
    EXPECT_EQ(data.holdOff, CPanelPageItem_DynamicDialog::kHoldOffAfterRelease);
    m_Level.ReportIntegerValue(70);
    // Twenty ticks are more than the hold-off of 10, so it is the node still being pressed that
    // keeps the poll away.
    for (int i = 0; i < 20; ++i)
        item->OnTick(m_Viewer);
    EXPECT_EQ(data.fader->value, 50) << "the pressed fader is not polled";
    item->OnMouseLeave(m_Viewer);
    for (int i = 0; i < CPanelPageItem_DynamicDialog::kHoldOffAfterLeave; ++i)
        item->OnTick(m_Viewer);
    EXPECT_EQ(data.fader->value, 50) << "within the hold-off";
    // The four ticks before only counted the hold-off down to 0; this fifth one is the first to
    // poll.
    item->OnTick(m_Viewer);
    EXPECT_EQ(data.fader->value, 70);
    EXPECT_EQ(data.refresh, CPanelPageItem_DynamicDialog::kRefreshTicks - 1) << "counted down in the same tick";
}

}  // namespace
