// The item commands 23582 to 23585 of the layout view: asked of the current page item, which may
// open its properties dialog; and the dialog itself.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QSpinBox>

#include "app/editor/editor_test_support.h"
#include "panels/model/configuration_page_items.h"
#include "panels/model/dynamic_buttons_item.h"
#include "panels/model/page_item_commands.h"
#include "panels/model/page_items.h"
#include "ui/controls/picture_buttons.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/panel_editor/page_item_properties_dialog.h"
#include "ui/panel_editor/panel_layout_test_support.h"

namespace {

using panel_layout_test_support::PanelLayoutTest;
// The loop over the other item commands runs from kFirst up to this id and leaves it out, so it
// relies on Properties having the highest id of the range.
constexpr uint32_t kProperties = page_item_command::kProperties;

// Three items that answer differently share one page. Their states are read first, then the
// commands run: m_Host records each request for the dialog, and the change counters show whether a
// command modified anything.
TEST_F(PanelLayoutTest, ItemCommandsAreTheCurrentItemsToEnableAndRun)
{
    CPanel* panel = MakePanel(1, 1);
    m_Layout.SetPage(0);
    CPanel_Page* page = panel->GetPage(0);
    CPanelPage_Item* frame = CreatePageItemForTool(page, {100, 100, 200, 160}, eePageItem_SimpleFrame);
    auto* wall = new CPanelPageItem_MonitorWall(page, {300, 100, 400, 160}, nullptr);
    CPanelPage_Item* buttons = CreatePageItemForTool(page, {500, 100, 600, 160}, eePageItem_DynamicButtons);
    struct SCase
    {
        const char* name;
        CPanelPage_Item* current;
        // Kept apart from otherEnabled because a simple frame answers the two differently:
        // Properties off, the rest on.
        bool propertiesEnabled;
        bool otherEnabled;
    };
    const SCase cases[] = {
        {"no page item", nullptr, false, false},
        {"a simple frame: Properties off", frame, false, true},
        {"a monitor wall leaves the state as it is", wall, true, true},
        {"dynamic buttons too", buttons, true, true},
    };
    for (const SCase& c : cases)
    {
        // Each row starts without a selection. The row with a null item depends on this, as it
        // makes no Select call and would otherwise inherit the item of a row placed before it.
        m_Layout.ClearSelection();
        if (c.current)
            m_Layout.Select(c.current, false, true);
        // The states are asked of the current item, so with the wrong one selected the checks
        // below would mean nothing; hence ASSERT.
        ASSERT_EQ(m_Layout.GetCurrent(), c.current) << c.name;
        // The state is dereferenced unchecked: the view has to return one for these ids even
        // without a current item, only disabled.
        EXPECT_EQ(m_Layout.CommandState(kProperties)->enabled, c.propertiesEnabled) << c.name;
        for (uint32_t id = page_item_command::kFirst; id < kProperties; ++id)
            EXPECT_EQ(m_Layout.CommandState(id)->enabled, c.otherEnabled) << c.name << " " << id;
    }

    // No item answers 23582: nothing changes.
    m_Layout.Select(frame, false, true);
    const uint32_t frameChanges = frame->GetChangeCount();
    // The result tells two cases apart: an enabled command counts as handled even if the item does
    // nothing with it, while a disabled one returns false.
    EXPECT_TRUE(m_Layout.OnCommand(page_item_command::kFirst));
    EXPECT_EQ(frame->GetChangeCount(), frameChanges);
    EXPECT_FALSE(m_Layout.OnCommand(kProperties)) << "disabled for the frame";
    EXPECT_TRUE(m_Host.itemPropertiesAsked.empty());

    // The monitor wall's Properties: the base's colour dialog; Cancel changes nothing.
    wall->SetFrameColor(0xFF112233u);
    wall->SetBackgroundColor(0x40445566u);
    m_Layout.Select(wall, false, true);
    // Taken after the setters and the selection, so that only the command's own changes are
    // measured.
    const uint32_t wallChanges = wall->GetChangeCount();
    // m_Host.itemProperties has no answer yet, which the host treats as Cancel; the command still
    // counts as handled.
    EXPECT_TRUE(m_Layout.OnCommand(kProperties));
    ASSERT_EQ(m_Host.itemPropertiesAsked.size(), 1u);
    // This refers into the host's list of requests, which the next Properties command extends. It
    // is therefore copied into the answer before that command runs and not read afterwards.
    const SPageItemProperties& asked = m_Host.itemPropertiesAsked[0];
    EXPECT_FALSE(asked.showText);
    EXPECT_EQ(asked.firstColor, 0xFF112233u);
    EXPECT_EQ(asked.secondColor, 0x40445566u);
    EXPECT_EQ(asked.secondLabel, "Background Color:");
    EXPECT_EQ(wall->GetChangeCount(), wallChanges);
    // OK takes both colours; the item is redrawn and item and panel are modified.
    SPageItemProperties chosen = asked;
    chosen.firstColor = 0xFF0000FFu;
    chosen.secondColor = 0x80FF0000u;
    m_Host.itemProperties = chosen;
    // Emptied so that a rectangle found later can only come from the command that follows.
    m_Host.rects.clear();
    const uint32_t panelChanges = panel->GetChangeCount();
    EXPECT_TRUE(m_Layout.OnCommand(kProperties));
    EXPECT_EQ(wall->GetFrameColor(), 0xFF0000FFu);
    EXPECT_EQ(wall->GetBackgroundColor(), 0x80FF0000u);
    // The count from before the cancelled run still serves as the baseline, because that run was
    // shown to leave it unchanged.
    EXPECT_GT(wall->GetChangeCount(), wallChanges);
    EXPECT_GT(panel->GetChangeCount(), panelChanges);
    EXPECT_FALSE(m_Host.rects.empty()) << "redrawn";

    // Dynamic buttons: Properties is on but does nothing.
    m_Layout.Select(buttons, false, true);
    // The wall's two requests are still in the list and would fail the check for an empty one. The
    // OK answer stays set, so a dialog opened by mistake would also change the item.
    m_Host.itemPropertiesAsked.clear();
    const uint32_t buttonChanges = buttons->GetChangeCount();
    EXPECT_TRUE(m_Layout.OnCommand(kProperties));
    EXPECT_TRUE(m_Host.itemPropertiesAsked.empty());
    EXPECT_EQ(buttons->GetChangeCount(), buttonChanges);
}

TEST_F(PanelLayoutTest, PropertiesOnAReadoutBringsThePropertyBoxWithItsPages)
{
    CPanel* panel = MakePanel(1, 1);
    m_Layout.SetPage(0);
    CPanel_Page* page = panel->GetPage(0);
    for (const int32_t kind : {eePageItem_Clock, eePageItem_AudioLevelMeter, eePageItem_StorageList})
    {
        // Items of earlier rounds stay on the page under the same rectangle. That does no harm,
        // since the selection is made by pointer and not by position.
        CPanelPage_Item* item = CreatePageItemForTool(page, {100, 100, 200, 160}, kind);
        ASSERT_NE(item, nullptr) << kind;
        m_Layout.ClearSelection();
        // Both lists are emptied before Select, because selecting is itself what fills the list of
        // shown items.
        m_Host.shown.clear();
        m_Host.opened.clear();
        m_Layout.Select(item, false, true);
        // Must hold before back() is called, which is undefined on an empty vector.
        ASSERT_FALSE(m_Host.shown.empty()) << kind;
        EXPECT_EQ(m_Host.shown.back(), item) << "the selection shows the item in the box";
        EXPECT_TRUE(m_Layout.CommandState(kProperties)->enabled) << kind;
        const uint32_t itemChanges = item->GetChangeCount();
        const uint32_t panelChanges = panel->GetChangeCount();
        EXPECT_TRUE(m_Layout.OnCommand(kProperties)) << kind;
        // Comparing the whole list also proves that the box was opened once and for no other item.
        EXPECT_EQ(m_Host.opened, std::vector<CMatrix_Component*>{item}) << kind;
        EXPECT_TRUE(m_Host.itemPropertiesAsked.empty()) << "no colour dialog";
        EXPECT_EQ(item->GetChangeCount(), itemChanges) << "opening the box changes nothing";
        EXPECT_EQ(panel->GetChangeCount(), panelChanges);
    }
}

TEST_F(PanelLayoutTest, ABoxTextEditsCaptionAndColoursAndAPeakMeterSwapsItsTwo)
{
    CPanel* panel = MakePanel(1, 1);
    class Host final : public IPageItemCommandHost
    {
    public:
        bool EditItemProperties(SPageItemProperties& properties) override
        {
            // The copy has to come before the assignments below, or the test would see its own
            // answer instead of what the item offered.
            asked = properties;
            properties.text = "Mics";
            properties.textColor = 0xFF00FF00u;
            properties.firstColor = 0xFF000001u;
            properties.secondColor = 0x20000002u;
            return true;
        }
        void ShowPropertyPages(CPanelPage_Item&) override { ADD_FAILURE() << "a box text has its own dialog"; }
        SPageItemProperties asked;
    } host;
    // The second round sets the audio stream flag, which makes the box offer its background as the
    // first colour and its frame as the second.
    for (const bool meter : {false, true})
    {
        auto* box = static_cast<CPanelPageItem_BoxText*>(
            CreatePageItemForTool(panel->GetPage(0), {100, 100, 200, 200}, eePageItem_FrameWithText));
        box->SetCaption("Cams");
        box->SetLayoutFlags(meter ? CPanelPageItem_BoxText::kAudioStreamFlag : 0);
        box->SetFrameColor(0xFF0000AAu);
        box->SetBackgroundColor(0xFF0000BBu);
        ASSERT_TRUE(box->OnItemCommand(kProperties, host));
        EXPECT_TRUE(host.asked.showText);
        EXPECT_EQ(host.asked.text, "Cams");
        EXPECT_EQ(host.asked.secondLabel, meter ? "Peak Meter:" : "Background Color:");
        EXPECT_EQ(host.asked.firstColor, meter ? 0xFF0000BBu : 0xFF0000AAu);
        EXPECT_EQ(host.asked.secondColor, meter ? 0xFF0000AAu : 0xFF0000BBu);
        EXPECT_EQ(box->GetCaption(), "Mics");
        EXPECT_EQ(box->GetTextColor(), 0xFF00FF00u);
        // The swap must also be undone on the way back. For the meter the answer's first colour
        // 0xFF000001 goes to the background and its second, 0x20000002, to the frame; swapping in
        // one direction only would exchange the colours on every OK.
        EXPECT_EQ(box->GetFrameColor(), meter ? 0x20000002u : 0xFF000001u);
        EXPECT_EQ(box->GetBackgroundColor(), meter ? 0xFF000001u : 0x20000002u);
        EXPECT_FALSE(box->OnItemCommand(page_item_command::kFirst, host)) << "no other command";
    }
}

TEST(PageItemPropertiesDialogTest, TheOpacityBecomesTheSecondColoursTopByte)
{
    // Qt needs the application object before the first widget is constructed.
    editor_test::App();
    SPageItemProperties properties;
    properties.showText = true;
    properties.text = "Cams";
    properties.textColor = 0xFFFFFFFFu;
    properties.firstColor = 0xFF000080u;
    properties.secondLabel = "Background Color:";
    properties.secondColor = 0x40336699u;
    // The runner stands in for the user: Run hands it the dialog, and the result of OnOK becomes
    // the result of Run.
    CDialog_ModifyLayerProperties::SetRunner([](CDialog_ModifyLayerProperties& dialog) {
        EXPECT_EQ(dialog.GetOpacity()->value(), 0x40) << "the second colour's top byte";
        // The dialog is not shown yet, so isVisible would be false in any case; for a child widget
        // isHidden reports an explicit hide.
        EXPECT_FALSE(dialog.GetTextEdit()->isHidden());
        dialog.GetTextEdit()->setText("Cameras");
        dialog.GetOpacity()->setValue(128);
        // The button's own top byte 0xFF is dropped: opacity 128 is 0x80, which with 0x00FF00
        // gives 0x8000FF00.
        dialog.GetSecondColor()->SetBkColor(0xFF00FF00u);
        dialog.show();
        snapshot_test::Save(dialog, "CDialog_ModifyLayerProperties");
        return dialog.OnOK();
    });
    ASSERT_TRUE(CDialog_ModifyLayerProperties::Run(properties, nullptr));
    // The runner is static and outlasts the call. Without this reset the last Run below would be
    // answered by it instead of returning false.
    CDialog_ModifyLayerProperties::SetRunner(nullptr);
    EXPECT_EQ(properties.text, "Cameras");
    EXPECT_EQ(properties.secondColor, 0x8000FF00u);
    EXPECT_EQ(properties.firstColor, 0xFF000080u);

    // A generic item has no text; headless with nobody to answer, the dialog is Cancel.
    properties.showText = false;
    CDialog_ModifyLayerProperties hidden(properties);
    EXPECT_TRUE(hidden.GetTextEdit()->isHidden());
    EXPECT_FALSE(CDialog_ModifyLayerProperties::Run(properties, nullptr));
}

}  // namespace
