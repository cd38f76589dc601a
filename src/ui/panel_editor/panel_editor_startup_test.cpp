// The panel editor in the real program: the start-up with the editor on Qt's offscreen platform
// and the example studio, "Studio A" opened from the panel menu; its keys' faces, the page
// buttons of the dialog bar, the context menus, the goto popup and the property box's pin.
#include "ui/panel_editor/panel_view.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <filesystem>
#include <functional>
#include <memory>

#include "app/app_test_support.h"
#include "app/application.h"
#include "app/editor/editor_commands.h"
#include "app/editor/editor_document.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/file_dialog.h"
#include "app/editor/frame_family.h"
#include "app/example_studio.h"
#include "app/startup.h"
#include "document/drag_components.h"
#include "document/matrix_document.h"
#include "model/monitor_wall.h"
#include "modules/alarm.h"
#include "panels/model/alarms_item.h"
#include "panels/model/configuration_page_items.h"
#include "panels/model/key_function.h"
#include "panels/model/group_box_item.h"
#include "panels/model/page_item.h"
#include "panels/model/page_items.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_pool.h"
#include "panels/model/readout_items.h"
#include "timing/count_timer.h"
#include "ui/controls/component_drag.h"
#include "ui/controls/dialog_bar.h"
#include "ui/controls/drop_target.h"
#include "ui/controls/picture_buttons.h"
#include "ui/controls/program_icons.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/dialogs/objects/text_dialogs.h"
#include "ui/panel_editor/panel_drag_test_support.h"
#include "ui/panel_editor/panel_editor_program_fixture.h"
#include "ui/panel_editor/panel_layout_dialog.h"
#include "ui/panel_editor/panel_list_view.h"
#include "ui/panel_editor/properties/object_properties.h"
#include "ui/views/view_matrix.h"
#include "comm/configured_connections.h"
#include "drivers/routers/xswitch_dummy.h"
#include "gadgets/gadget_parameter.h"
#include "panels/runtime/panel_context.h"
#include "model/signal.h"
#include "model/view_information.h"
#include "app/editor/main_frame.h"

namespace panel_editor_startup_test {

// Drives the running program through its own commands and synthetic mouse and drag events, then
// checks the outcome on the model, on the view's layout and on pixels grabbed from the canvas.
// Open sends the panel menu's commands and hands back the view; the coordinate helpers turn key
// rectangles into viewport points for the mouse; the share helpers read the drawn picture back.
// The questions the program asks are collected in the base fixture's m_Asked, so a test that
// compares that list either relies on it being empty from the start or clears it just before the
// step that asks.
class PanelEditorStartupTest : public panel_editor_program::ProgramOnTheExampleTest
{
protected:
    // Looks the panel up by name afresh on each call, so the result follows the document: once the
    // panel has been deleted this gives null, which the deletion test uses as its proof.
    CPanel* StudioA() const
    {
        // The first panel with the name wins. A test that adds a second panel has to give it
        // another name, as the icon test does with "Studio B".
        for (CPanel* panel : GetPanels(m_Shell->Document()->GetMatrix()))
            if (panel->GetName() == example_studio::kPanelName)
                return panel;
        return nullptr;
    }
    /// The panel menu's command, as the main frame routes it.
    CView_Panel* Open(CPanel* panel)
    {
        // The panel's position in this list is its offset in the menu: the panel at position 2 is
        // opened by kMenuItemFirst + 2. The panel has to be in the document already, because for a
        // stranger std::find gives the end and the index becomes panels.size(), which belongs to
        // no listed panel.
        const std::vector<CPanel*> panels = GetPanels(m_Shell->Document()->GetMatrix());
        const auto index = static_cast<uint32_t>(std::find(panels.begin(), panels.end(), panel) - panels.begin());
        // The item command carries a position and nothing about what is listed, so the command for
        // the panels mode goes first.
        EXPECT_TRUE(GetEditorDocument().OnCommand(editor_command::kMenuModePanels));
        EXPECT_TRUE(GetEditorDocument().OnCommand(editor_command::kMenuItemFirst + index));
        // The commands report just that they were handled, so the view is looked for among the
        // document's views. The first CView_Panel is returned without comparing its panel; a
        // caller should therefore have no other panel editor open.
        for (CView* view : GetDocumentViews(m_Shell->Document()))
            if (auto* typed = dynamic_cast<CView_Panel*>(view))
            {
                // The frame is shown and the event queue drained before the view is handed out,
                // because callers go straight on to viewport coordinates, mouse events and grabbed
                // pixels.
                typed->GetParentFrame()->show();
                editor_test::Drain();
                return typed;
            }
        return nullptr;
    }
    /// "Studio A" opened from the panel menu, and its view (null, with a failure, when either is missing).
    CView_Panel* OpenStudioA()
    {
        CPanel* panel = StudioA();
        // A fatal ASSERT needs a function returning void, so the failure is recorded here and the
        // null passed on; the tests stop at their own ASSERT_NE on the view.
        EXPECT_NE(panel, nullptr);
        return panel ? Open(panel) : nullptr;
    }
    /// Makes the panel at least 900 wide with `room` pixels below its keys; the keys' bottom.
    static int32_t MakeRoomBelowKeys(CPanel& panel, int32_t room)
    {
        int32_t bottom = 0;
        // The lowest key edge is searched for over all items, since their order in the panel says
        // nothing about their position. A panel without items leaves bottom at 0.
        for (int32_t i = 0; i < panel.GetItemCount(); ++i)
            bottom = std::max(bottom, panel.GetItem(i)->GetRect().bottom);
        // Item rectangles count from the view's origin, with the panel starting at kOrigin, while
        // SetSize takes the panel's own size; hence the subtraction. With the lowest key ending at
        // kOrigin + 300 and a room of 200 the height becomes 500. The width can only grow here,
        // but the height is replaced whatever it was.
        panel.SetSize(std::max<int32_t>(panel.GetWidth(), 900), bottom - CPanelLayout::kOrigin + room);
        // Returned in the coordinates of the item rectangles, without the subtraction above, so
        // that callers can place new items at bottom plus a gap directly.
        return bottom;
    }
    /// The "Panels" window's list, shown.
    CView_PanelList* OpenPanelList()
    {
        EXPECT_TRUE(GetEditorDocument().OnCommand(editor_command::kPanels));
        CView_PanelList* list = nullptr;
        // There is no early exit, so with several list views the last one found is used; with none
        // the pointer stays null and the caller's ASSERT_NE reports it.
        for (CView* v : GetDocumentViews(m_Shell->Document()))
            if (auto* typed = dynamic_cast<CView_PanelList*>(v))
                list = typed;
        if (list)
        {
            list->GetParentFrame()->show();
            editor_test::Drain();
        }
        return list;
    }
    /// A right click's context-menu event on a list or tree at `at` (viewport coordinates).
    static void ContextClick(QWidget* viewport, QPoint at)
    {
        // An open pop-up would receive the click, and a caller waiting for a menu would be
        // satisfied by the old one. A fatal failure here leaves this helper but not the test,
        // which is why the callers check the menu they get.
        ASSERT_EQ(QApplication::activePopupWidget(), nullptr) << "no pop-up open before the click";
        // The same point is passed twice, in viewport coordinates and as its global equivalent, so
        // that the row under the pointer and the place of the menu agree.
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QCoreApplication::sendEvent(viewport, &click);
        editor_test::Drain();
    }
    // The offset counts from the key's top left corner and is added before the conversion to
    // viewport coordinates. For example, (34, height - 9) is a point 34 to the right of the left
    // edge and 9 above the bottom edge. Nothing keeps the offset inside the key.
    static QPoint At(CView_Panel& view, const CPanel_Item& key, int dx, int dy)
    {
        const SPanelRect& r = key.GetRect();
        return view.ToViewport(r.left + dx, r.top + dy);
    }
    // Halves are integer divisions, so a key 81 wide is hit at offset 40. The rectangle is read at
    // the time of the call; after a key has been moved, a new call hits it at its new place.
    static QPoint Centre(CView_Panel& view, const CPanel_Item& key)
    {
        const SPanelRect& r = key.GetRect();
        return At(view, key, r.Width() / 2, r.Height() / 2);
    }
    // Gives null both for an id the dialog bar does not have and for a control that is not a
    // button. The ids are unsigned commands, while FindControl takes an int, hence the cast.
    static QAbstractButton* Button(CFrame_Family& frame, uint32_t id)
    {
        return dynamic_cast<QAbstractButton*>(frame.GetDialogBar()->FindControl(static_cast<int>(id)));
    }
    /// The entry of the open popup (submenus too) that runs `command`.
    static QAction* Action(CView_Panel& view, uint32_t command)
    {
        QMenu* menu = view.GetPopupMenu();
        if (!menu)
            return nullptr;
        // findChildren searches recursively, which is how entries of submenus are reached. The
        // validity check matters because toUInt() of an empty QVariant is 0: without it an entry
        // that carries no command would match a search for command 0.
        for (QAction* action : menu->findChildren<QAction*>())
            if (action->data().isValid() && action->data().toUInt() == command)
                return action;
        return nullptr;
    }
    /// The share of the pixels of `r` (view coordinates) on the screen that are `colour`; -1
    /// when none of it is on the screen.
    static double ColourShare(CView_Panel& view, const SPanelRect& r, QRgb colour)
    {
        // Grabbed anew on each call, so a share measured after a change of mode or selection shows
        // the new picture and not an earlier one.
        const QImage image = view.GetCanvas()->viewport()->grab().toImage();
        int hits = 0;
        int all = 0;
        // The right and bottom edges are exclusive. A rectangle from 44 to 196 and 72 rows high
        // counts 152 * 72 = 10944 pixels, and a share above 0.95 then needs at least 10397 of
        // them. A pixel counts when it equals the colour exactly, so blended edges of letters are
        // not hits; pixels outside the image are left out of both counters.
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                if (const QPoint p = view.ToViewport(x, y); image.rect().contains(p))
                    ++all, hits += image.pixel(p) == colour ? 1 : 0;
        // The -1 makes a "greater than" check fail for a rectangle that is off the screen. It
        // would satisfy a "less than" check, so such a check needs a partner that proves the same
        // rectangle visible, as the tests below have.
        return all ? static_cast<double>(hits) / all : -1.0;
    }
    /// The share of pure red pixels inside the key's rectangle on the screen.
    static double RedShare(CView_Panel& view, const CPanel_Item& key)
    {
        const QImage image = view.GetCanvas()->viewport()->grab().toImage();
        const SPanelRect& r = key.GetRect();
        int red = 0;
        int all = 0;
        // Two pixels are left out at the left, right and top edges and 18 at the bottom, where the
        // goto field lies (another test clicks it 9 pixels above the edge). For a key of 80 by 80
        // this leaves 76 * 60 = 4560 pixels to judge the picture by.
        for (int y = r.top + 2; y < r.bottom - 18; ++y)
            for (int x = r.left + 2; x < r.right - 2; ++x)
            {
                const QPoint p = view.ToViewport(x, y);
                if (!image.rect().contains(p))
                    continue;
                ++all;
                red += image.pixel(p) == qRgb(255, 0, 0) ? 1 : 0;
            }
        // A key that is not on the screen counts as fully red, the opposite choice to
        // ColourShare's -1, because the caller checks for a small share and must not pass on
        // nothing seen.
        return all ? static_cast<double>(red) / all : 1.0;
    }

};

// Takes the first key as the program draws it after opening and measures how much of its picture
// area is pure red, the colour by which a missing picture shows.
TEST_F(PanelEditorStartupTest, SignalKeysShowTheirLabelPicturesNotTheRedOfAMissingPicture)
{
    CView_Panel* view = OpenStudioA();
    ASSERT_NE(view, nullptr);
    CPanel* panel = view->GetLayout().GetPanel();
    ASSERT_EQ(view->GetLayout().GetPage(), 0);
    CPanel_Item* source = panel->GetItem(0);
    // Without an attached signal there would be no label picture to load, and a small red share
    // would prove nothing.
    ASSERT_NE(source->GetAttachedComponent(0), nullptr) << "the example's first key carries a signal";
    EXPECT_LT(RedShare(*view, *source), 0.05) << "the signal's label picture, drawn by the running program";
    snapshot_test::Save(*view->GetParentFrame(), "CView_Panel-startup-page");
}

// Places items on the first page and one on the common page before the editor is opened, then
// measures the same rectangles in page mode and in layout mode. Using identical rectangles makes
// the difference come from the mode and not from the place.
TEST_F(PanelEditorStartupTest, StudioAsPageItemsShowOnTheirPageAndTheCommonOnesInLayoutMode)
{
    CPanel* panel = StudioA();
    ASSERT_NE(panel, nullptr);
    const int32_t bottom = MakeRoomBelowKeys(*panel, 200);  // room for a row of items
    // The items stand side by side from 40 to 860 with gaps of 20, inside the width of at least
    // 900. Downwards the common box reaches furthest, to top + 150 = bottom + 170, which stays
    // within the 200 pixels made free.
    const int32_t top = bottom + 20;
    CPanelPage_Item* onAir = CreatePageItemForTool(panel->GetPage(0), {40, top, 200, top + 80}, eePageItem_SimpleFrame);
    // In this value red sits in the lowest byte under the alpha at the top, whereas a QRgb of the
    // same digits would be blue. The check below therefore compares with qRgb(255, 0, 0) and not
    // with this number.
    onAir->SetBackgroundColor(0xFF0000FFu);  // opaque red
    auto* text = static_cast<CPanelPageItem_Text*>(CreatePageItemForTool(panel->GetPage(0), {220, top, 420, top + 40}, eePageItem_Text));
    text->SetText("ON AIR");
    text->SetTextColor(0xFF000000u);
    auto* box = static_cast<CPanelPageItem_BoxText*>(
        CreatePageItemForTool(panel->GetPage(0), {440, top, 640, top + 120}, eePageItem_FrameWithText));
    box->SetCaption("Cameras");
    CreatePageItemForTool(panel->GetPage(0), {660, top, 860, top + 120}, eePageItem_AlarmManagement);
    // Page -1 is the common page, so this box surrounds the page's items and is expected in both
    // modes.
    auto* section = static_cast<CPanelPageItem_GroupBox*>(
        CreatePageItemForTool(panel->GetPage(-1), {36, top - 8, 880, top + 150}, eePageItem_GroupElements));
    section->SetName("Row 3");

    CView_Panel* view = Open(panel);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->GetLayout().GetPage(), 0);
    const auto share = [&](const SPanelRect& r, QRgb colour) { return ColourShare(*view, r, colour); };
    // Four pixels inside the frame item, which runs from 40 to 200 and is 80 high, so that its
    // border does not lower the share. A filled area can be held to 0.95; letters cover a small
    // part of their rectangle, so 0.05 is enough for them.
    const SPanelRect inside{44, top + 4, 196, top + 76};
    const SPanelRect letters{220, top, 420, top + 40};
    EXPECT_GT(share(inside, qRgb(255, 0, 0)), 0.95) << "the filled frame of page 1";
    EXPECT_GT(share(letters, qRgb(0, 0, 0)), 0.05) << "the text's letters";
    // The strip covers the lowest 20 rows of the common box. The page's own items end at top + 120
    // at the latest, so nothing of them can supply the green.
    EXPECT_GT(share({36, top + 130, 880, top + 150}, qRgb(0, 128, 0)), 0.0) << "the common box's green label";
    snapshot_test::Save(*view->GetParentFrame(), "CView_Panel-page-items-page-mode");

    view->SelectTab(0);  // "Layout"
    editor_test::Drain();
    ASSERT_TRUE(view->GetLayout().IsLayoutMode());
    EXPECT_LT(share(inside, qRgb(255, 0, 0)), 0.01) << "page 1's items are not shown in layout mode";
    EXPECT_LT(share(letters, qRgb(0, 0, 0)), 0.01);
    EXPECT_GT(share({36, top + 130, 880, top + 150}, qRgb(0, 128, 0)), 0.0) << "the common page's box stays";
    snapshot_test::Save(*view->GetParentFrame(), "CView_Panel-page-items-layout-mode");
}

// Puts one alarm module into two cells of an alarms item, then uses the mouse on the second cell
// for hovering and on the first for removing, so that the two reactions can be told apart.
TEST_F(PanelEditorStartupTest, StudioAsAlarmsItemFollowsThePointerAndItsRemoveGlyphTakesAPress)
{
    CPanel* panel = StudioA();
    ASSERT_NE(panel, nullptr);
    const int32_t top = MakeRoomBelowKeys(*panel, 200) + 20;
    auto* alarms = dynamic_cast<CPanelPageItem_Alarms*>(
        CreatePageItemForTool(panel->GetPage(0), {40, top, 340, top + 120}, eePageItem_AlarmManagement));
    ASSERT_NE(alarms, nullptr);
    CMatrix& root = m_Shell->Document()->GetMatrix();
    auto* fire = new CModule_Alarm(&root.GetCommissioner());
    fire->SetName("Fire");
    root.GetModules().AddTail(fire);
    // The same module goes into both cells on purpose: when cell 0 is emptied later and cell 1
    // still holds it, the removal went by cell and not by module.
    alarms->SetCellModule(0, fire);
    alarms->SetCellModule(1, fire);
    SPanelRect first;
    SPanelRect second;
    // The cell rectangles are in the same coordinates as the item's, so they go through ToViewport
    // directly. Asserted, because the mouse points below are computed from them.
    ASSERT_TRUE(alarms->GetCellRect(0, first));
    ASSERT_TRUE(alarms->GetCellRect(1, second));

    CView_Panel* view = Open(panel);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->GetLayout().GetPage(), 0);
    QWidget* viewport = view->GetCanvas()->viewport();
    // The point is near the left edge and 30 below the top, away from the glyph in the cell's top
    // right corner, so this is plain hovering. Cells count from 0, hence the expected index 1 for
    // the second one.
    QTest::mouseMove(viewport, view->ToViewport(second.left + 4, second.top + 30));
    editor_test::Drain();
    EXPECT_EQ(view->GetLayout().GetHoveredPageItem(), alarms);
    EXPECT_EQ(alarms->GetHoveredCell(), 1) << "the hovered cell follows the pointer";

    // A press on the first cell's remove glyph empties it; a press beside it does not.
    QTest::mousePress(viewport, Qt::LeftButton, {}, view->ToViewport(first.right - 30, first.top + 30));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, view->ToViewport(first.right - 30, first.top + 30));
    EXPECT_EQ(alarms->GetCellModule(0), fire);
    // The glyph lies within 8 pixels of the top right corner and not as far in as 30. For a cell
    // with its right edge at 140 and its top at 500 the earlier press went to (110, 530), beside
    // it, and this one goes to (132, 508), on it. The harmless press comes first, as the cell must
    // still be filled to show that it changed nothing.
    QTest::mousePress(viewport, Qt::LeftButton, {}, view->ToViewport(first.right - 8, first.top + 8));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, view->ToViewport(first.right - 8, first.top + 8));
    EXPECT_EQ(alarms->GetCellModule(0), nullptr) << "the glyph took the press";
    EXPECT_EQ(alarms->GetCellModule(1), fire);
    EXPECT_TRUE(m_Shell->Document()->IsModified());

    // The pointer leaves the view: the item forgets its hovered cell.
    QEvent leave(QEvent::Leave);
    // Sent straight to the viewport, because the test's mouse moves stay inside it. Both levels
    // have to be reset: the layout's hovered item to null and the item's hovered cell to -1.
    QCoreApplication::sendEvent(viewport, &leave);
    editor_test::Drain();
    EXPECT_EQ(view->GetLayout().GetHoveredPageItem(), nullptr);
    EXPECT_EQ(alarms->GetHoveredCell(), -1);
}

// Measures the blue share of the fader's area three times, with nothing selected, with a parameter
// selected and with nothing again, so that the blue is tied to the selection in the panel's
// context.
TEST_F(PanelEditorStartupTest, StudioAsDynamicDialogDrawsAFaderForThePanelsSelectedParameter)
{
    CPanel* panel = StudioA();
    ASSERT_NE(panel, nullptr);
    const int32_t top = MakeRoomBelowKeys(*panel, 340) + 20;
    CPanelPage_Item* dialog = CreatePageItemForTool(panel->GetPage(0), {40, top, 440, top + 300}, eePageItem_DynamicDialog);
    ASSERT_NE(dialog, nullptr);
    const SPanelRect itemRect = dialog->GetRect();
    auto* text = static_cast<CPanelPageItem_Text*>(
        CreatePageItemForTool(panel->GetPage(0), {480, top, 880, top + 60}, eePageItem_Text));
    text->SetText("Gain");
    text->SetTextColor(0xFF000000u);
    // Owned by the test and destroyed when its body ends, before TearDown shuts the program down.
    // The context and the item get a plain pointer, so the selection must be cleared before the
    // end of the body.
    auto gain = std::make_unique<CGadget_Parameter>();
    // The range is set before the value, so that the reported 70 is taken against 0 to 100.
    gain->SetRange(0, 100);
    gain->SetWritable(true);
    gain->ReportIntegerValue(70);

    CView_Panel* view = Open(panel);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->GetLayout().GetPage(), 0);
    CPanel_Context* context = view->GetLayout().GetContext();
    ASSERT_NE(context, nullptr);
    // The fader stands along the item's right edge (152 pixels of it, 4 inside).
    const SPanelRect fader{itemRect.right - 156, itemRect.top + 4, itemRect.right - 4, itemRect.bottom - 4};
    // Asks for a repaint and drains the queue before measuring, so each reading belongs to the
    // selection made just before it. If the item keeps the rectangle it was created with, 40 to
    // 440, the area read is 284 to 436, that is 152 pixels wide and 292 high.
    const auto blueShare = [&] {
        view->GetCanvas()->viewport()->update();
        editor_test::Drain();
        return ColourShare(*view, fader, qRgb(0, 0, 255));
    };
    // The first reading is the baseline. It shows that no other blue falls into the fader's area,
    // which gives the later share above 0.3 its meaning.
    EXPECT_LT(blueShare(), 0.01) << "no control selected: no fader";
    context->SetControlComponent(nullptr, gain.get(), false);
    EXPECT_GT(blueShare(), 0.3) << "the selected parameter's fader";
    snapshot_test::Save(*view->GetParentFrame(), "CView_Panel-dynamic-dialog-fader");

    // Nothing selected again: the fader goes, and the item lets go of the parameter.
    context->SetControlComponent(nullptr, nullptr, false);
    EXPECT_LT(blueShare(), 0.01);
    dialog->DetachViewer(view);
}

// Draws a group box, two texts and a storage list with the mouse, then selects them in turn and
// compares the pages the property box lists. The change counters taken after the drawing are
// compared at the end, so nothing between may alter the panel or the items.
TEST_F(PanelEditorStartupTest, PageItemsDrawnOnStudioAListTheirPagesInThePropertyBox)
{
    CPanel* panel = StudioA();
    ASSERT_NE(panel, nullptr);
    const int32_t bottom = MakeRoomBelowKeys(*panel, 240);  // room for the items
    CView_Panel* view = Open(panel);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->GetLayout().GetPage(), 0);
    auto* frame = dynamic_cast<CFrame_Family*>(view->GetParentFrame());
    ASSERT_NE(frame, nullptr);
    QWidget* viewport = view->GetCanvas()->viewport();
    // A tool from the palette, then a drag over the panel, as a user draws an item.
    const auto draw = [&](uint32_t tool, const SPanelRect& r) -> CPanelPage_Item* {
        // PeekPage can give null, which counts as an empty page. The page is that of the layout's
        // current mode, so the same lambda serves layout mode and page mode, and it is fetched
        // again after the drag because drawing may have changed what PeekPage finds.
        CPanel_Page* page = panel->PeekPage(view->GetLayout().GetPage());
        const int32_t before = page ? page->GetItems().GetSize() : 0;
        // The tool is chosen again for each item. Placing a page item puts the layout back to the
        // select tool, as the goto test shows for "Text", and a second drag without this command
        // would draw nothing.
        EXPECT_TRUE(frame->OnCommand(tool)) << tool;
        const QPoint from = view->ToViewport(r.left, r.top);
        const QPoint to = view->ToViewport(r.right, r.bottom);
        // A drag needs moves between press and release: the first goes halfway, the second to the
        // final corner. For an item from 60 to 220 the pointer passes x = 140.
        QTest::mousePress(viewport, Qt::LeftButton, {}, from);
        QTest::mouseMove(viewport, (from + to) / 2);
        QTest::mouseMove(viewport, to);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
        page = panel->PeekPage(view->GetLayout().GetPage());
        // Exactly one more item must be there. New items go to the end, so the old count is the
        // new item's index: with 2 items before, the made one is at 2. The command number doubles
        // as the item kind, which the next check uses.
        if (!page || page->GetItems().GetSize() != before + 1)
            return nullptr;
        CPanelPage_Item* made = page->GetItems().GetAt(before);
        EXPECT_EQ(made->GetItemKind(), static_cast<int32_t>(tool));
        return made;
    };
    // Clicks 12 pixels inside the top left corner, read from the item's present rectangle. With
    // Shift the item is added to the selection and becomes the current one.
    const auto click = [&](CPanelPage_Item& item, Qt::KeyboardModifiers modifiers = {}) {
        const SPanelRect& r = item.GetRect();
        QTest::mouseClick(viewport, Qt::LeftButton, modifiers, view->ToViewport(r.left + 12, r.top + 12));
    };
    // The group box starts at top + 140, below the storage list that ends at top + 120, so a click
    // meets one item at most. Its lower edge at top + 200 is bottom + 224, inside the 240 pixels
    // made free.
    const int32_t top = bottom + 24;
    // A group box with its own pages ("Virtuelle Seiten Festlegen", drawn in layout mode).
    view->SelectTab(0);
    editor_test::Drain();
    ASSERT_TRUE(view->GetLayout().IsLayoutMode());
    CPanelPage_Item* group = draw(eePageItem_VirtualPages, {60, top + 140, 420, top + 200});
    // Tab 0 is "Layout" and the pages follow, so page 0 is on tab 1. Items drawn from here on
    // belong to that page, not to the one of layout mode.
    view->SelectTab(1);
    editor_test::Drain();
    ASSERT_EQ(view->GetLayout().GetPage(), 0);
    CPanelPage_Item* first = draw(eePageItem_Text, {60, top, 220, top + 40});
    CPanelPage_Item* second = draw(eePageItem_Text, {260, top, 420, top + 40});
    CPanelPage_Item* storage = draw(eePageItem_StorageList, {460, top, 620, top + 120});
    ASSERT_NE(group, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(storage, nullptr);
    ASSERT_NE(dynamic_cast<CPanelPageItem_Storage*>(storage), nullptr);
    // Selecting, choosing tabs and opening the box change nothing of the document.
    const auto changes = [&] {
        return std::vector<uint32_t>{panel->GetChangeCount(), group->GetChangeCount(), first->GetChangeCount(),
                                     second->GetChangeCount(), storage->GetChangeCount()};
    };
    // Taken after the drawing, which does change the document. For the same reason the modified
    // flag is remembered and compared instead of being expected to be false.
    const std::vector<uint32_t> unchanged = changes();
    const bool modified = m_Shell->Document()->IsModified();

    // The text item: its own pages, then the base's.
    click(*first);
    ASSERT_EQ(view->GetLayout().GetCurrent(), first);
    // Asked with false so that the question itself does not create the box: a result other than
    // null shows that the selection did.
    CDialog_ObjectProperties* box = CDialog_ObjectProperties::Get(false);
    ASSERT_NE(box, nullptr) << "the selection made the box";
    EXPECT_EQ(box->GetObject(), first);
    EXPECT_TRUE(box->isVisible());
    const std::vector<std::string> textPages = {"CDialog_ObjectProperty_PI_Text", "CDialog_ObjectProperty_Dynamic",
                                                "CDialog_ObjectProperty_Attachment",
                                                "CDialog_ObjectProperty_PI_Visibility"};
    EXPECT_EQ(box->GetShownPageClasses(), textPages);
    EXPECT_EQ(box->GetTabTitles(), (std::vector<std::string>{"Font", "Dynamic", "Attachment", "Visibility"}));
    // Reads the first label of the current page and gives an empty text when there is no page, no
    // label or a hidden one. isVisibleTo looks at the widgets between label and box, so a label on
    // a page that is hidden does not pass.
    const auto shownText = [&] {
        const QLabel* label = box->GetCurrentPage() ? box->GetCurrentPage()->findChild<QLabel*>() : nullptr;
        return label && label->isVisibleTo(box) ? label->text().toStdString() : std::string();
    };
    ASSERT_NE(box->GetCurrentPage(), nullptr);
    EXPECT_EQ(box->GetCurrentPage()->GetPageClass(), "CDialog_ObjectProperty_PI_Text");
    EXPECT_TRUE(IsObjectPropertyPageBuilt("CDialog_ObjectProperty_PI_Text")) << "the Font page";
    EXPECT_EQ(shownText(), "Text:") << "its first caption";
    // The user clicks "Attachment"; the other text item opens on it too.
    QTest::mouseClick(box->GetTabBar(), Qt::LeftButton, {}, box->GetTabBar()->tabRect(2).center());
    // The titles above are Font, Dynamic, Attachment and Visibility, so index 2 is "Attachment".
    // The second text has the same pages, and the box is expected to open on this index again
    // instead of going back to 0.
    ASSERT_EQ(box->GetTabBar()->currentIndex(), 2);
    EXPECT_EQ(box->GetCurrentPage()->GetPageClass(), "CDialog_ObjectProperty_Attachment");
    EXPECT_TRUE(IsObjectPropertyPageBuilt("CDialog_ObjectProperty_Attachment")) << "the text item's drop zone";
    snapshot_test::Save(*box, "CDialog_ObjectProperties-text-item");
    click(*second);
    ASSERT_EQ(box->GetObject(), second);
    ASSERT_NE(box->GetCurrentPage(), nullptr);
    EXPECT_EQ(box->GetCurrentPage()->GetPageClass(), "CDialog_ObjectProperty_Attachment") << "the chosen tab kept";
    EXPECT_EQ(box->GetTabBar()->currentIndex(), 2);

    // The group box, in layout mode where it was drawn.
    view->SelectTab(0);
    editor_test::Drain();
    ASSERT_TRUE(view->GetLayout().IsLayoutMode());
    click(*group);
    ASSERT_EQ(view->GetLayout().GetCurrent(), group);
    EXPECT_EQ(box->GetObject(), group);
    EXPECT_EQ(box->GetShownPageClasses(), (std::vector<std::string>{"CDialog_ObjectProperty_PI_Visibility",
                                                                    "CDialog_ObjectProperty_PI_GroupAndLayout"}));
    EXPECT_EQ(box->GetTabTitles(), (std::vector<std::string>{"Visibility", "Group / Layout"}));
    EXPECT_EQ(box->GetTabBar()->currentIndex(), 0) << "no Attachment page here: the first";
    EXPECT_EQ(box->GetCurrentPage()->GetPageClass(), "CDialog_ObjectProperty_PI_Visibility");
    EXPECT_TRUE(IsObjectPropertyPageBuilt("CDialog_ObjectProperty_PI_Visibility"));
    snapshot_test::Save(*box, "CDialog_ObjectProperties-group-box");

    // "&Properties" of the item menu on the storage list (two items selected, the storage list current).
    view->SelectTab(1);
    editor_test::Drain();
    ASSERT_EQ(view->GetLayout().GetPage(), 0);
    click(*second);
    click(*storage, Qt::ShiftModifier);
    // The item clicked last is the current one while both stay selected. The box shows a single
    // object, so it hides here although it still exists.
    ASSERT_EQ(view->GetLayout().GetCurrent(), storage);
    ASSERT_EQ(view->GetLayout().GetSelection().size(), 2u);
    EXPECT_FALSE(box->isVisible()) << "two items: nothing to show";
    const SPanelRect& r = storage->GetRect();
    QTest::mouseClick(viewport, Qt::RightButton, {}, view->ToViewport(r.left + 12, r.top + 12));
    ASSERT_NE(view->GetPopupMenu(), nullptr);
    QAction* properties = Action(*view, page_item_command::kProperties);
    ASSERT_NE(properties, nullptr);
    EXPECT_EQ(properties->text().toStdString(), "&Properties");
    ASSERT_TRUE(properties->isEnabled()) << "the storage list's options are reachable";
    // Choosing Properties shows the current item alone, where the mere selection of two had hidden
    // the box. This is the way to a storage list's options without giving up the selection first.
    properties->trigger();
    editor_test::Drain();
    EXPECT_EQ(box->GetObject(), storage);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->GetShownPageClasses(), (std::vector<std::string>{"CDialog_ObjectProperty_PI_Storage",
                                                                    "CDialog_ObjectProperty_PI_Visibility"}));
    EXPECT_EQ(box->GetTabTitles(), (std::vector<std::string>{"Storage", "Visibility"}));
    EXPECT_EQ(box->GetTabBar()->currentIndex(), 0) << "on the first page";
    EXPECT_TRUE(IsObjectPropertyPageBuilt("CDialog_ObjectProperty_PI_Storage"));
    EXPECT_EQ(shownText(), "Storage:") << "the storage list's own page";
    snapshot_test::Save(*box, "CDialog_ObjectProperties-storage-list");

    EXPECT_EQ(changes(), unchanged) << "viewing changed neither the panel nor its items";
    EXPECT_EQ(m_Shell->Document()->IsModified(), modified);
}

// Brings a text item into three places that hold on to it, the selection, the hover state and the
// property box, and then deletes its page. What follows checks that each of them let go and that
// the editor still paints and takes clicks.
TEST_F(PanelEditorStartupTest, APageDeletedWithItsSelectedTextItemLeavesTheEditorRunning)
{
    CPanel* panel = StudioA();
    ASSERT_NE(panel, nullptr);
    const int32_t bottom = MakeRoomBelowKeys(*panel, 120);
    CView_Panel* view = Open(panel);
    ASSERT_NE(view, nullptr);
    auto* frame = dynamic_cast<CFrame_Family*>(view->GetParentFrame());
    ASSERT_NE(frame, nullptr);
    // The old count is the index of the page to come, and its tab is one further because "Layout"
    // takes tab 0. With one page before, the new page has index 1 and tab 2.
    const int32_t pages = panel->GetPageCount();
    QTest::mouseClick(Button(*frame, panel_command::kNewPage), Qt::LeftButton);
    ASSERT_EQ(panel->GetPageCount(), pages + 1);
    frame->GetTopTabCtrl()->setCurrentIndex(pages + 1);  // the new page ("Layout" is tab 0)
    editor_test::Drain();
    ASSERT_EQ(view->GetLayout().GetPage(), pages);
    // The "Text" tool, dragged out on the new page; a click selects the item.
    QWidget* viewport = view->GetCanvas()->viewport();
    ASSERT_TRUE(frame->OnCommand(eePageItem_Text));
    // The drag spans 160 by 30 pixels from here, ending 54 below the keys and so inside the 120
    // made free. The later points, 20 and 10 or 30 and 12 from this corner, lie within the item.
    const QPoint from = view->ToViewport(60, bottom + 24);
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    QTest::mouseMove(viewport, from + QPoint(80, 12));
    QTest::mouseMove(viewport, from + QPoint(160, 30));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, from + QPoint(160, 30));
    CPanel_Page* page = panel->PeekPage(pages);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->GetItems().GetSize(), 1);
    CPanelPage_Item* text = page->GetItems().GetAt(0);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, from + QPoint(20, 10));
    ASSERT_EQ(view->GetLayout().GetCurrent(), text);
    CDialog_ObjectProperties* box = CDialog_ObjectProperties::Get(false);
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->GetObject(), text);
    QTest::mouseMove(viewport, from + QPoint(30, 12));  // hovered as well

    // Cleared so that the comparison with a list of one entry speaks about this deletion: it asks
    // once, with this text. The fixture agrees to the question, so the page is gone when the click
    // returns.
    m_Asked.clear();
    QTest::mouseClick(Button(*frame, panel_command::kDeletePage), Qt::LeftButton);
    ASSERT_EQ(m_Asked, std::vector<std::string>{"Delete the selected page?"});
    EXPECT_EQ(panel->GetPageCount(), pages);
    EXPECT_EQ(view->GetLayout().GetCurrent(), nullptr);
    EXPECT_TRUE(view->GetLayout().GetSelection().empty());
    // The item went with its page. From here on text serves as an address to compare and must not
    // be dereferenced.
    EXPECT_NE(box->GetObject(), text) << "the box let go of the item";
    editor_test::Drain();
    // The editor goes on: painting, the pointer and a click on a key.
    QTest::mouseMove(viewport, from + QPoint(30, 14));
    // repaint() paints at once instead of queueing a request, so a painter still holding the
    // deleted item would show it at this line.
    viewport->repaint();
    CPanel_Item* key = panel->GetItem(0);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, Centre(*view, *key));
    EXPECT_EQ(view->GetLayout().GetCurrent(), key);
    snapshot_test::Save(*frame, "CView_Panel-page-deleted-with-its-item");
}

// Gives one panel an index that has a picture and another an index that has none, and reads the
// icon column of both rows.
TEST_F(PanelEditorStartupTest, ThePanelListsIconColumnShowsEachPanelsIconFromTheEditorsIconSet)
{
    CPanel* studio = StudioA();
    ASSERT_NE(studio, nullptr);
    // Studio A the fifth picture; a second panel an index no picture has (as a damaged file may).
    CPanel* other = CPanel::CreateNew(&m_Shell->Document()->GetMatrix().GetCommissioner());
    other->SetName("Studio B");
    // The panels need different numbers; 50 above Studio A's keeps them apart.
    other->SetPanelNumber(studio->GetPanelNumber() + 50);
    m_Shell->Document()->GetMatrix().GetPanels().AddTail(other);
    studio->SetIcon(5);
    other->SetIcon(9999);
    // Opened after both icons have been set, so the rows are built from the final values.
    CView_PanelList* list = OpenPanelList();
    ASSERT_NE(list, nullptr);
    // The checks inside the loop run only for rows that are found, so a missing row would go
    // unnoticed. Counting the two matches closes that gap.
    int shown = 0;
    for (int i = 0; i < list->List()->topLevelItemCount(); ++i)
    {
        QTreeWidgetItem* row = list->List()->topLevelItem(i);
        const QIcon icon = row->icon(0);
        if (row->text(2).toStdString() == example_studio::kPanelName)
        {
            ++shown;
            ASSERT_FALSE(icon.isNull());
            // Comparing two images also compares their formats, so the icon's picture is converted
            // first; otherwise equal pixels could count as different.
            EXPECT_EQ(icon.pixmap(QSize(16, 15)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                      EditorIconSet()[5]);
        }
        else if (row->text(2).toStdString() == "Studio B")
        {
            ++shown;
            EXPECT_TRUE(icon.isNull()) << "no picture for an unknown index";
        }
    }
    EXPECT_EQ(shown, 2);
    snapshot_test::Save(*list->GetParentFrame(), "CView_PanelList-icons");
}

// Runs the panel list's own menu: exports Studio A to a file, imports that file back over it, and
// finally drags the row of the imported panel. The file dialog and the drag loop are replaced by
// functions of the test, since both would wait for a user.
TEST_F(PanelEditorStartupTest, ThePanelListsMenuExportsStudioAAndImportsItBack)
{
    CView_PanelList* list = OpenPanelList();
    ASSERT_NE(list, nullptr);
    CPanel* studio = StudioA();
    ASSERT_NE(studio, nullptr);
    // A right click on Studio A's row: it is selected and "Panel Tools" opens.
    QTreeWidgetItem* row = nullptr;
    for (int i = 0; i < list->List()->topLevelItemCount(); ++i)
        if (list->List()->topLevelItem(i)->text(2).toStdString().find(example_studio::kPanelName) != std::string::npos)
            row = list->List()->topLevelItem(i);
    ASSERT_NE(row, nullptr);
    // Waits until the list itself reports its menu. ContextClick demands that no pop-up is open,
    // so a menu from an earlier call has to be closed before this is called again.
    const auto openMenu = [&](QPoint at) -> QMenu* {
        ContextClick(list->List()->viewport(), at);
        editor_test::PumpUntil([&] { return list->GetOpenToolMenu() != nullptr; });
        return list->GetOpenToolMenu();
    };
    const auto entry = [](QMenu& menu, uint32_t id) -> QAction* {
        for (QAction* action : menu.actions())
            if (action->data().isValid() && action->data().toUInt() == id)
                return action;
        return nullptr;
    };
    QMenu* menu = openMenu(list->List()->visualItemRect(row).center());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(list->GetSelectedPanel(), studio);
    EXPECT_EQ(menu->title().toStdString(), "Panel Tools");
    std::vector<std::string> texts;
    for (QAction* action : menu->actions())
        texts.push_back(action->text().toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{"&Edit Panel", "Open as &Virtual Panel", "&New Panel", "&Copy selected",
                                               "&Delete\tStrg+X", "E&xport Panel", "&Import Panel", "&Properties"}));
    snapshot_test::Save(*menu, "CView_PanelList-menu");
    for (uint32_t id : {panel_list_command::kEditPanel, panel_list_command::kExportPanel,
                        panel_list_command::kImportPanel, panel_list_command::kDeletePanels,
                        panel_list_command::kCopyPanel, panel_list_command::kPanelProperties})
        EXPECT_TRUE(entry(*menu, id)->isEnabled()) << id;

    const std::filesystem::path file = std::filesystem::path(testing::TempDir()) / "Studio A (menu).zqConsole";
    // A file left by an earlier run is removed, so that its existence after the export proves that
    // the export wrote it.
    std::filesystem::remove(file);
    // Declared after file and so destroyed before it: the runner, which refers to file, is gone
    // before the path is.
    struct SRunnerReset
    {
        ~SRunnerReset() { CFileDialog_ExtentionAware::SetRunner(nullptr); }
    } runnerReset;  // also when an assertion ends the test early
    // Stands in for running the dialog: it selects the file and answers true for accepted. The
    // export and the import both pass through it and so work on the same file.
    CFileDialog_ExtentionAware::SetRunner([&](QFileDialog& dialog) {
        dialog.selectFile(QString::fromStdString(file.string()));
        return true;
    });
    entry(*menu, panel_list_command::kExportPanel)->trigger();
    menu->close();
    // The list must have let go of its menu before the next right click; otherwise the wait in
    // openMenu would end at once with the old one.
    editor_test::PumpUntil([&] { return list->GetOpenToolMenu() == nullptr; });
    ASSERT_TRUE(std::filesystem::exists(file));

    // Imported back: Studio A owns the file's number, and Yes replaces it.
    const size_t panels = GetPanels(m_Shell->Document()->GetMatrix()).size();
    // Kept as a plain number because the import replaces the panel: studio must not be used after
    // that, and the number is what the new panel is found by.
    const int32_t number = studio->GetPanelNumber();
    QTreeWidget* rows = list->List();
    // A point 12 pixels under the last row's lower edge. The two assertions after it make sure
    // that it is still inside the viewport and hits no row, since a hit would open the longer menu
    // of a panel.
    const QPoint below(10, rows->visualItemRect(rows->topLevelItem(rows->topLevelItemCount() - 1)).bottom() + 12);
    ASSERT_TRUE(rows->viewport()->rect().contains(below)) << "room below the last row";
    ASSERT_EQ(rows->itemAt(below), nullptr);
    menu = openMenu(below);
    ASSERT_NE(menu, nullptr) << "the menu for no row";
    texts.clear();
    for (QAction* action : menu->actions())
        texts.push_back(action->text().toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{"New Panel", "&Import Panel"}));
    m_Asked.clear();
    entry(*menu, panel_list_command::kImportPanel)->trigger();
    menu->close();
    CFileDialog_ExtentionAware::SetRunner(nullptr);
    // One question, and the fixture's agreement to it, means replacing. The number of panels
    // therefore stays the same; an import as an additional panel would have raised it by one.
    ASSERT_EQ(m_Asked.size(), 1u) << "the replace question";
    EXPECT_EQ(GetPanels(m_Shell->Document()->GetMatrix()).size(), panels);
    CPanel* replaced = nullptr;
    for (CPanel* panel : GetPanels(m_Shell->Document()->GetMatrix()))
        if (panel->GetPanelNumber() == number)
            replaced = panel;
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(replaced->GetName(), example_studio::kPanelName);
    editor_test::Drain();
    std::filesystem::remove(file);

    // The row is looked for again through the panel address stored in its first column, because
    // the earlier row belonged to the panel that was replaced.
    QTreeWidgetItem* replacedRow = nullptr;
    for (int i = 0; i < rows->topLevelItemCount(); ++i)
        if (rows->topLevelItem(i)->data(0, Qt::UserRole).value<void*>() == static_cast<void*>(replaced))
            replacedRow = rows->topLevelItem(i);
    ASSERT_NE(replacedRow, nullptr);
    // A row dragged with the mouse carries its panel in the drag list.
    std::vector<CMatrix_Component*> carried;
    // Takes the place of the real drag loop. The dragged components are read while the drag is
    // running, as the list is empty again afterwards. The result is the link effect, or none when
    // the source does not allow it.
    const ComponentDragLoop previousLoop = SetComponentDragLoop([&](QWidget*, uint32_t allowed) -> uint32_t {
        DragPosition position = GetFirstDragPosition();
        while (CDragComponent* dragged = GetNextDragComponent(position))
            carried.push_back(dragged->GetComponent());
        return allowed & kDropEffectLink;
    });
    {
        QWidget* viewport = list->List()->viewport();
        const QPoint at = list->List()->visualItemRect(replacedRow).center();
        // The second move is 40 + 30 = 70 pixels away from the press by Qt's way of counting, well
        // beyond its default start distance of 10, so the gesture cannot be taken for a click.
        QTest::mousePress(viewport, Qt::LeftButton, {}, at);
        QTest::mouseMove(viewport, at + QPoint(8, 2));
        QTest::mouseMove(viewport, at + QPoint(40, 30));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, at + QPoint(40, 30));
    }
    // Put back before the checks, because the replacement refers to carried, which ends with the
    // test.
    SetComponentDragLoop(previousLoop);
    EXPECT_EQ(carried, std::vector<CMatrix_Component*>{replaced}) << "the row drag carried Studio A";
    EXPECT_EQ(GetDragComponentCount(), 0);

}

// Makes a linkage from Studio A's context menu, is refused its deletion while the panel is in it,
// takes the panel out and deletes it then. The tree is rebuilt in between, so its rows are looked
// up by object each time they are needed.
TEST_F(PanelEditorStartupTest, APanelLinkageIsMadeAndDeletedInTheLinkedTab)
{
    CView_PanelList* list = OpenPanelList();
    ASSERT_NE(list, nullptr);
    auto* frame = dynamic_cast<CFrame_Family*>(list->GetParentFrame());
    ASSERT_NE(frame, nullptr);
    frame->OnTabSelChange(1124, 1);  // "Linked"
    editor_test::Drain();
    CView_PanelTree* tree = nullptr;
    for (CView* v : GetDocumentViews(m_Shell->Document()))
        if (auto* typed = dynamic_cast<CView_PanelTree*>(v))
            tree = typed;
    ASSERT_NE(tree, nullptr);
    CPanel* studio = StudioA();
    ASSERT_NE(studio, nullptr);
    // Walks the whole tree, nested rows included, and compares the object's address with both data
    // roles, since a row may hold it in either. Null means that no row shows the object, which the
    // end of the test uses to prove the removal.
    const auto itemOf = [&](const void* object) -> QTreeWidgetItem* {
        for (QTreeWidgetItemIterator it(tree->Tree()); *it; ++it)
            if ((*it)->data(0, Qt::UserRole).value<void*>() == object ||
                (*it)->data(0, Qt::UserRole + 1).value<void*>() == object)
                return *it;
        return nullptr;
    };
    const auto openMenu = [&](QTreeWidgetItem* item) -> QMenu* {
        ContextClick(tree->Tree()->viewport(), tree->Tree()->visualItemRect(item).center());
        editor_test::PumpUntil([&] { return tree->GetOpenToolMenu() != nullptr; });
        return tree->GetOpenToolMenu();
    };
    // Gives false for a missing menu or a missing entry. The menu is closed after the command has
    // run, so that the next right click finds no pop-up open.
    const auto run = [](QMenu* menu, uint32_t id) {
        if (!menu)
            return false;
        for (QAction* action : menu->actions())
            if (action->data().isValid() && action->data().toUInt() == id)
            {
                EXPECT_TRUE(action->isEnabled()) << id;
                action->trigger();
                menu->close();
                return true;
            }
        return false;
    };
    CPanel_Pool* before = studio->GetPool();
    EXPECT_EQ(before, nullptr) << "the example's Studio A is independent";
    QMenu* menu = openMenu(itemOf(studio));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title().toStdString(), "Panel Pool Tools");
    ASSERT_TRUE(run(menu, panel_list_command::kCreateLinkage));
    CPanel_Pool* pool = studio->GetPool();
    ASSERT_NE(pool, nullptr) << "the selected panel joined the new linkage";
    EXPECT_EQ(pool->GetName(), "< No Name >");
    // Any row found before the linkage was made may be gone with the rebuilt tree, so the row is
    // looked up by the pool now.
    QTreeWidgetItem* poolItem = itemOf(pool);
    ASSERT_NE(poolItem, nullptr) << "the tree was rebuilt";
    ASSERT_EQ(poolItem->childCount(), 1);
    EXPECT_EQ(poolItem->child(0)->data(0, Qt::UserRole).value<void*>(), static_cast<void*>(studio));
    snapshot_test::Save(*frame, "CView_PanelTree-linkage");
    // A linkage with a panel stays.
    m_Asked.clear();
    // The result tells that the command was handled, not that the linkage is gone: the first call
    // gives true although the linkage stays. The command works on the current row, so the row is
    // set first.
    const auto deleteLinkage = [&](QTreeWidgetItem* item) {
        tree->Tree()->setCurrentItem(item);
        SCommandState state;
        EXPECT_TRUE(tree->OnUpdateCommand(panel_list_command::kDeleteLinkage, state));
        EXPECT_TRUE(state.enabled) << "a linkage is selected";
        return tree->OnCommand(panel_list_command::kDeleteLinkage);
    };
    ASSERT_TRUE(deleteLinkage(poolItem));
    EXPECT_EQ(m_Asked, std::vector<std::string>{"Please remove all linked Panels first"});
    EXPECT_EQ(studio->GetPool(), pool);
    // Emptied (Studio A dropped on "Independent"), it goes.
    QTreeWidgetItem* independent = tree->Tree()->topLevelItem(tree->Tree()->topLevelItemCount() - 1);
    ASSERT_EQ(independent->text(0).toStdString(), "Independent");
    ASSERT_TRUE(tree->DropPanel(*studio, independent));
    EXPECT_EQ(studio->GetPool(), nullptr);
    poolItem = itemOf(pool);
    ASSERT_NE(poolItem, nullptr);
    ASSERT_TRUE(deleteLinkage(poolItem));
    // The linkage has been deleted, so pool is now no more than an address to search for, first in
    // the tree and then in the configuration's list.
    EXPECT_EQ(itemOf(pool), nullptr);
    bool listed = false;
    for (CMatrix_Component* element : m_Shell->Document()->GetMatrix().GetPanelPools())
        listed |= element == pool;
    EXPECT_FALSE(listed) << "the linkage left the configuration";
    editor_test::Drain();
}

// Asks the frame and not the view, so the check also covers the path from the frame to the view.
// Choosing the take tool has to set its mark and to clear that of the select tool.
TEST_F(PanelEditorStartupTest, TheFrameAsksTheViewForCommandStatesSoThePaletteCheckFollowsTheTool)
{
    CView_Panel* view = OpenStudioA();
    ASSERT_NE(view, nullptr);
    CFloatingWnd* frame = view->GetParentFrame();
    ASSERT_NE(frame, nullptr);
    // A fresh state per question keeps an answer from carrying over into the next one.
    const auto checked = [&](uint32_t tool) {
        SCommandState state;
        EXPECT_TRUE(frame->OnUpdateCommand(tool, state)) << "the view answers " << tool;
        return state.checked;
    };
    EXPECT_TRUE(checked(CPanelLayout::kToolSelect));
    EXPECT_FALSE(checked(eeKey_Take));
    ASSERT_TRUE(frame->OnCommand(eeKey_Take));
    EXPECT_TRUE(checked(eeKey_Take));
    EXPECT_FALSE(checked(CPanelLayout::kToolSelect));
}

// Works through the page buttons in one sequence: new, rename, copy, move forward, delete. After
// each step the page count, the shown page and the tabs are compared, so the steps depend on their
// order.
TEST_F(PanelEditorStartupTest, PageButtonsAddNameCopyAndDeletePagesOfStudioA)
{
    CView_Panel* view = OpenStudioA();
    ASSERT_NE(view, nullptr);
    CPanel* panel = view->GetLayout().GetPanel();
    auto* frame = dynamic_cast<CFrame_Family*>(view->GetParentFrame());
    ASSERT_NE(frame, nullptr);
    CControl_DropEnabledTabCtrl* tabs = frame->GetTopTabCtrl();
    // The indexes below rest on this start: with one page, the new one is page 1 on tab 2, and
    // "Layout" plus two pages make 3 tabs.
    ASSERT_EQ(panel->GetPageCount(), 1);
    for (uint32_t id : {panel_command::kNewPage, panel_command::kCopyPage, panel_command::kMovePageForward,
                        panel_command::kMovePageBack, panel_command::kRenamePage, panel_command::kDeletePage,
                        panel_command::kDrawMode})
        ASSERT_NE(Button(*frame, id), nullptr) << id;
    EXPECT_EQ(Button(*frame, panel_command::kNewPage)->text().toStdString(), "New Page");
    // Every button the bar shows says what it does; the two that carry no text and run nothing
    // are there for the command routing but neither shown nor enabled.
    for (uint32_t id : {panel_command::kNewPage, panel_command::kCopyPage, panel_command::kMovePageForward,
                        panel_command::kMovePageBack, panel_command::kRenamePage, panel_command::kDeletePage,
                        panel_command::kDrawMode})
    {
        EXPECT_TRUE(Button(*frame, id)->isVisibleTo(frame)) << id;
        EXPECT_FALSE(Button(*frame, id)->text().isEmpty()) << id;
    }
    for (uint32_t id : {panel_command::kBarCheckUnused, panel_command::kBarButtonUnused})
    {
        ASSERT_NE(Button(*frame, id), nullptr) << id;
        EXPECT_FALSE(Button(*frame, id)->isVisibleTo(frame)) << id;
        EXPECT_FALSE(Button(*frame, id)->isEnabled()) << id;
    }
    snapshot_test::Save(*frame->GetDialogBar(), "CView_Panel-editor-bar");
    EXPECT_FALSE(Button(*frame, panel_command::kDeletePage)->isEnabled()) << "one page";
    EXPECT_FALSE(Button(*frame, panel_command::kMovePageForward)->isEnabled()) << "page 0";

    QTest::mouseClick(Button(*frame, panel_command::kNewPage), Qt::LeftButton);
    EXPECT_EQ(panel->GetPageCount(), 2);
    EXPECT_EQ(view->GetLayout().GetPage(), 1) << "the new page is shown";
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->currentIndex(), 2);
    EXPECT_TRUE(Button(*frame, panel_command::kDeletePage)->isEnabled());

    // Set before the click, because the dialog runs inside the click's handling. A dialog of
    // another kind is rejected, so no other sheet is accepted by accident; TearDown removes the
    // runner.
    SetSheetDialogRunner([](QDialog& dialog) {
        auto* name = dynamic_cast<CDialog_ModifyLayerName*>(&dialog);
        if (!name)
            return static_cast<int>(QDialog::Rejected);
        EXPECT_EQ(name->windowTitle().toStdString(), "Change Text");
        name->Edit()->setText("Cams");
        return name->OnOK() ? static_cast<int>(QDialog::Accepted) : static_cast<int>(QDialog::Rejected);
    });
    QTest::mouseClick(Button(*frame, panel_command::kRenamePage), Qt::LeftButton);
    // Pages count from 0 in the code and from 1 on the tabs: page 1 is on tab 2 and reads "2 -
    // Cams".
    EXPECT_EQ(panel->PeekPage(1)->GetName(), "Cams");
    EXPECT_EQ(tabs->tabText(2).toStdString(), "2 - Cams");

    // Copy page 1 (a key of its own on it first) and move the copy in front of it.
    panel->GetItem(3)->SetFunction(1, eeKey_Preview);
    // The copy of page 1 becomes page 2 and is shown. Moving it forward makes it page 1, on tab 2,
    // and the original takes index 2.
    QTest::mouseClick(Button(*frame, panel_command::kCopyPage), Qt::LeftButton);
    ASSERT_EQ(panel->GetPageCount(), 3);
    EXPECT_EQ(view->GetLayout().GetPage(), 2);
    EXPECT_EQ(panel->GetItem(3)->GetFunction(2, true), eeKey_Preview) << "the copy has the page's keys";
    EXPECT_EQ(panel->PeekPage(2)->GetName(), "Cams");
    QTest::mouseClick(Button(*frame, panel_command::kMovePageForward), Qt::LeftButton);
    EXPECT_EQ(view->GetLayout().GetPage(), 1);
    EXPECT_EQ(tabs->currentIndex(), 2);
    snapshot_test::Save(*frame, "CView_Panel-pages");

    QTest::mouseClick(Button(*frame, panel_command::kDeletePage), Qt::LeftButton);
    // One entry shows that adding, renaming, copying and moving asked nothing. Deleting leaves two
    // pages, and with "Layout" that makes 3 tabs.
    ASSERT_EQ(m_Asked.size(), 1u);
    EXPECT_EQ(m_Asked[0], "Delete the selected page?");
    EXPECT_EQ(panel->GetPageCount(), 2);
    EXPECT_EQ(tabs->count(), 3);
    EXPECT_TRUE(m_Shell->Document()->IsModified()) << "the configuration is to be saved";
}

// Opens the context menu over one key, over two selected keys and over empty space, and triggers
// one command from each, then the panel's layout dialog. Later parts build on earlier ones: the
// first key is still selected when the second joins it.
TEST_F(PanelEditorStartupTest, RightClicksOpenTheKeyAndPanelMenusAndTheirCommandsRun)
{
    CView_Panel* view = OpenStudioA();
    ASSERT_NE(view, nullptr);
    CPanel* panel = view->GetLayout().GetPanel();
    QWidget* viewport = view->GetCanvas()->viewport();
    CPanel_Item* first = panel->GetItem(0);
    CPanel_Item* second = panel->GetItem(1);

    // One key: "Show on all Pages" makes it a common key.
    QTest::mouseClick(viewport, Qt::RightButton, {}, Centre(*view, *first));
    ASSERT_NE(view->GetPopupMenu(), nullptr);
    EXPECT_EQ(view->GetLayout().GetCurrent(), first) << "the right click selected the key";
    QAction* common = Action(*view, panel_command::kShowOnAllPages);
    ASSERT_NE(common, nullptr);
    EXPECT_EQ(common->text().toStdString(), "Show on &all Pages");
    EXPECT_TRUE(common->isEnabled());
    snapshot_test::Save(*view->GetPopupMenu(), "CView_Panel-key-menu");
    common->trigger();
    EXPECT_TRUE(first->IsInherit());

    // Two keys: "Align > Top" brings the second to the first one's top.
    second->SetRect({second->GetRect().left, second->GetRect().top + 8, second->GetRect().right,
                     second->GetRect().bottom + 8});
    // The second key was moved 8 pixels down before this, so aligning has something to correct.
    // Centre reads the moved rectangle, and Shift adds the key to the first one, which the right
    // click had selected.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, Centre(*view, *second));
    ASSERT_EQ(view->GetLayout().GetSelection().size(), 2u);
    QTest::mouseClick(viewport, Qt::RightButton, {}, Centre(*view, *second));
    QAction* top = Action(*view, panel_command::kAlignTop);
    ASSERT_NE(top, nullptr);
    ASSERT_TRUE(top->isEnabled());
    snapshot_test::Save(*view->GetPopupMenu(), "CView_Panel-keys-menu");
    top->trigger();
    EXPECT_EQ(second->GetRect().top, first->GetRect().top);

    // Empty space below the keys of a panel made taller: menu 399; a new key where the click was.
    const int32_t keys = panel->GetItemCount();
    // The old height is kept, so that the point clicked, 20 pixels below the former lower edge,
    // lies in the new strip of 120, where no key is and a new one fits.
    const int32_t height = panel->GetHeight();
    panel->SetSize(panel->GetWidth(), height + 120);
    const QPoint empty = view->ToViewport(CPanelLayout::kOrigin + 40, CPanelLayout::kOrigin + height + 20);
    QTest::mouseClick(viewport, Qt::RightButton, {}, empty);
    EXPECT_EQ(view->GetLayout().GetCurrent(), nullptr);
    QAction* create = Action(*view, panel_command::kCreateKeyHere);
    ASSERT_NE(create, nullptr);
    EXPECT_NE(Action(*view, panel_command::kLayoutSubmenu), nullptr);
    snapshot_test::Save(*view->GetPopupMenu(), "CView_Panel-panel-menu");
    ASSERT_TRUE(create->isEnabled()) << "the new key fits inside the panel there";
    create->trigger();
    ASSERT_EQ(panel->GetItemCount(), keys + 1);
    // New keys are appended, so the old count is the index of the created one, and the editor
    // selects it.
    EXPECT_EQ(view->GetLayout().GetCurrent(), panel->GetItem(keys));
    // The new key starts on a grid of 4 and not on the clicked row as such: 333 could not be its
    // top, 332 or 336 could.
    EXPECT_EQ(panel->GetItem(keys)->GetRect().top % 4, 0);
    snapshot_test::Save(*view->GetParentFrame(), "CView_Panel-new-key");

    // "Change Panel Size or Layout": the layout dialog opens with the panel's size.
    QTest::mouseClick(viewport, Qt::RightButton, {}, empty + QPoint(200, 0));
    QAction* change = Action(*view, panel_command::kChangePanelLayout);
    ASSERT_NE(change, nullptr);
    ASSERT_TRUE(change->isEnabled());
    // Counts the dialog's appearances, because the expectations inside the runner would stay
    // unchecked if it did not open.
    int shown = 0;
    SetSheetDialogRunner([&](QDialog& dialog) {
        auto* layout = dynamic_cast<CDialog_PanelLayout*>(&dialog);
        if (!layout)
            return static_cast<int>(QDialog::Rejected);
        ++shown;
        EXPECT_TRUE(layout->Radio(1944)->isChecked()) << "the panel's own size";
        EXPECT_EQ(layout->WidthEdit()->text().toInt(), panel->GetWidth());
        // The choice is changed inside the dialog; the 1280 by 720 read from the panel afterwards
        // comes from this radio button and from OnOK accepting it.
        layout->Radio(1936)->click();
        layout->show();
        snapshot_test::Save(*layout, "CDialog_PanelLayout-studio-a");
        return layout->OnOK() ? static_cast<int>(QDialog::Accepted) : static_cast<int>(QDialog::Rejected);
    });
    change->trigger();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(panel->GetWidth(), 1280);
    EXPECT_EQ(panel->GetHeight(), 720);
}

// Sets a key's goto page through the pop-up, then uses two palette tools that end differently: a
// key function stays active for further keys, while an item tool gives way to the select tool
// after one item.
TEST_F(PanelEditorStartupTest, TheGotoFieldOpensThePagePopupAndItsChoiceSetsTheGotoPage)
{
    CView_Panel* view = OpenStudioA();
    ASSERT_NE(view, nullptr);
    CPanel* panel = view->GetLayout().GetPanel();
    auto* frame = dynamic_cast<CFrame_Family*>(view->GetParentFrame());
    // A second page is needed as a target. Adding it also shows it, so the next line goes back to
    // tab 1, which is page 0 with its keys.
    QTest::mouseClick(Button(*frame, panel_command::kNewPage), Qt::LeftButton);
    frame->GetTopTabCtrl()->setCurrentIndex(1);
    ASSERT_EQ(view->GetLayout().GetPage(), 0);
    CPanel_Item* first = panel->GetItem(0);
    QWidget* viewport = view->GetCanvas()->viewport();
    // The first click selects the key; the second, near its lower edge, then meets the goto field
    // and opens the pop-up.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, Centre(*view, *first));
    ASSERT_EQ(view->GetLayout().GetCurrent(), first);
    const int height = first->GetRect().Height();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, At(*view, *first, 34, height - 9));
    ASSERT_NE(view->GetPopupMenu(), nullptr) << "the goto popup";
    // The commands count pages from 0, so kGotoPageFirst + 1 is the entry "Page 2", and the key
    // stores target page 1.
    QAction* page2 = Action(*view, CPanelLayout::kGotoPageFirst + 1);
    ASSERT_NE(page2, nullptr);
    EXPECT_EQ(page2->text().toStdString(), "Page 2");
    EXPECT_NE(Action(*view, CPanelLayout::kGotoNone), nullptr);
    snapshot_test::Save(*view->GetPopupMenu(), "CView_Panel-goto-popup");
    page2->trigger();
    EXPECT_EQ(first->GetTargetPage(0), 1);

    // A key-function tool of the "Buttons" palette, as the frame routes it: clicked keys take it.
    ASSERT_TRUE(frame->OnCommand(eeKey_Target));
    CPanel_Item* third = panel->GetItem(2);
    // Makes sure that the key does not have the function yet, or the check after the click would
    // prove nothing.
    ASSERT_NE(third->GetFunction(0, true), eeKey_Target);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, Centre(*view, *third));
    EXPECT_EQ(third->GetFunction(0, true), eeKey_Target);
    EXPECT_EQ(view->GetLayout().GetTool(), eeKey_Target) << "the tool stays for further keys";
    ASSERT_TRUE(frame->OnCommand(static_cast<uint32_t>(CPanelLayout::kToolSelect)));
    EXPECT_EQ(view->GetLayout().GetTool(), CPanelLayout::kToolSelect);

    // The "Text" tool: a drag on the page places a text item there.
    const int32_t items = panel->PeekPage(0)->GetItems().GetSize();
    ASSERT_TRUE(frame->OnCommand(eePageItem_Text));
    const QPoint from = view->ToViewport(CPanelLayout::kOrigin + 200, CPanelLayout::kOrigin + 8);
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    QTest::mouseMove(viewport, from + QPoint(120, 16));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, from + QPoint(120, 16));
    ASSERT_EQ(panel->PeekPage(0)->GetItems().GetSize(), items + 1);
    EXPECT_EQ(panel->PeekPage(0)->GetItems().GetAt(items)->GetItemKind(), eePageItem_Text);
    EXPECT_EQ(view->GetLayout().GetTool(), CPanelLayout::kToolSelect);
}

// Deletes the panel from the list while its editor is open. After the command panel must not be
// used any more, so the outcome is read from the document, the list's rows and the editor's frame.
TEST_F(PanelEditorStartupTest, DeletingStudioAFromThePanelListAsksOnceAndClosesItsEditor)
{
    CView_Panel* view = OpenStudioA();
    ASSERT_NE(view, nullptr);
    CPanel* panel = view->GetLayout().GetPanel();
    // A QPointer becomes null when its object is destroyed. The frame may be destroyed or merely
    // hidden by the deletion, and the last check accepts both without touching a dead object.
    QPointer<CFloatingWnd> editor = view->GetParentFrame();
    ASSERT_TRUE(GetEditorDocument().OnCommand(editor_command::kPanels));
    CView_PanelList* list = nullptr;
    for (CView* v : GetDocumentViews(m_Shell->Document()))
        if (auto* typed = dynamic_cast<CView_PanelList*>(v))
            list = typed;
    ASSERT_NE(list, nullptr);
    const size_t panels = GetPanels(m_Shell->Document()->GetMatrix()).size();
    list->SelectPanel(panel);
    SCommandState state;
    ASSERT_TRUE(list->OnUpdateCommand(panel_list_command::kDeletePanels, state));
    EXPECT_TRUE(state.enabled);
    ASSERT_TRUE(list->OnCommand(panel_list_command::kDeletePanels));
    ASSERT_EQ(m_Asked.size(), 1u);
    EXPECT_EQ(m_Asked[0], "Delete the selected Panel?");
    EXPECT_EQ(GetPanels(m_Shell->Document()->GetMatrix()).size(), panels - 1);
    EXPECT_EQ(StudioA(), nullptr);
    EXPECT_EQ(list->List()->topLevelItemCount(), static_cast<int>(panels - 1));
    // Closing may be completed by events that are still queued, so they are delivered before the
    // frame is looked at.
    editor_test::Drain();
    EXPECT_TRUE(editor.isNull() || !editor->isVisible()) << "the deleted panel's editor closed";
}

// Drops a timer on a key, places two timers with Alt during one drag, drops an alarm module into a
// cell of an alarms item and a monitor wall on the page. The components travel in the document's
// drag list, which is cleared and filled before each drag.
TEST_F(PanelEditorStartupTest, ComponentsDroppedOnStudioAGoToItsKeysItsAlarmsItemAndItsPage)
{
    CView_Panel* view = OpenStudioA();
    ASSERT_NE(view, nullptr);
    CPanel* panel = view->GetLayout().GetPanel();
    QWidget* viewport = view->GetCanvas()->viewport();
    CMatrix& root = m_Shell->Document()->GetMatrix();
    const auto addTimer = [&root](const char* name) {
        auto* timer = new CTimer(&root.GetCommissioner());
        timer->SetName(name);
        root.GetTimers().AddTail(timer);
        return timer;
    };
    CTimer* timer = addTimer("On Air");
    auto* alarm = new CModule_Alarm(&root.GetCommissioner());
    alarm->SetName("Fire");
    root.GetModules().AddTail(alarm);
    auto* wall = new CMonitorWall(&root.GetCommissioner());
    wall->SetName("Gallery");
    root.GetMonitorWalls().AddTail(wall);
    // The single monitor measures 96 by 72. The item made from the wall adds 8 each way, so 104 by
    // 80 is expected further down.
    wall->AddItem(CMonitorWall_Monitor::GetThisClass())->SetPlacement({0, 0, 96, 72}, 0);
    const int32_t height = panel->GetHeight();
    panel->SetSize(panel->GetWidth(), height + 200);

    // A timer resting on the fourth key selects it after half a second; dropped, it is the key's.
    CPanel_Item* key = panel->GetItem(3);
    // Checks that the key takes an attachment on page 0, or a refused drop would be no finding
    // about the dragging.
    ASSERT_TRUE(key->AcceptsAttachment(0));
    ClearDragComponents();
    AddDragComponent(timer, 0);
    // A drag that enters, moves and leaves without a drop. Moving over the key starts the hover
    // timer, and leaving must stop it, or the key would be selected later with no drag over it.
    panel_drag_test::DragAlong(viewport, {{Centre(*view, *key)}}, false);
    EXPECT_FALSE(view->IsLayoutTimerActive(CPanelLayout::kTimerDragHover)) << "the drag left";
    // The events are built here and not by DragAlong, which would drop right after the move: this
    // drag has to rest on the key long enough for the timer to run out.
    QMimeData data;
    data.setData(kDragFormatName, QByteArray());
    QDragEnterEvent enter(Centre(*view, *key), Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(Centre(*view, *key), Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    EXPECT_TRUE(move.isAccepted());
    EXPECT_TRUE(view->IsLayoutTimerActive(CPanelLayout::kTimerDragHover));
    // Processes events while waiting, which the timer needs in order to fire. The 5000 ms are an
    // upper limit far above the half second expected.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->GetLayout().GetCurrent() == key; }, 5000));
    QDropEvent drop(QPointF(Centre(*view, *key)), Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(key->GetAttachedComponent(0), timer);
    EXPECT_EQ(key->GetFunction(0, true), eeKey_Timer);

    // Alt while two timers are dragged: one per press, each onto the key under the pointer.
    CTimer* clock1 = addTimer("Clock 1");
    CTimer* clock2 = addTimer("Clock 2");
    CPanel_Item* fifth = panel->GetItem(4);
    CPanel_Item* sixth = panel->GetItem(5);
    // The order of adding is the order of placing: the first press takes clock1, the second
    // clock2.
    ClearDragComponents();
    AddDragComponent(clock1, 0);
    AddDragComponent(clock2, 0);
    // The middle step without Alt separates two presses. Held over both keys, Alt would be one
    // press; the enter and the first move both carry it, and still one timer is placed.
    DoDragComponents(CPanelLayout::kEffectLink, [&](uint32_t) {
        panel_drag_test::DragAlong(viewport,
                                   {{Centre(*view, *fifth), Qt::AltModifier},
                                    {Centre(*view, *sixth)},
                                    {Centre(*view, *sixth), Qt::AltModifier}},
                                   false);
        return CPanelLayout::kEffectNone;
    });
    EXPECT_EQ(fifth->GetAttachedComponent(0), clock1);
    EXPECT_EQ(sixth->GetAttachedComponent(0), clock2);
    EXPECT_NE(panel->GetItem(6)->GetAttachedComponent(0), clock2) << "no group fill";

    // An alarms item placed with its tool below the keys; the alarm module dragged onto its
    // first cell fills it.
    ASSERT_TRUE(dynamic_cast<CFrame_Family*>(view->GetParentFrame())->OnCommand(eePageItem_AlarmManagement));
    // The strip below the keys is 200 high. The item's drag starts 8 pixels into it and spans 160
    // by 100, so it fits.
    const QPoint from = view->ToViewport(CPanelLayout::kOrigin + 8, CPanelLayout::kOrigin + height + 8);
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    QTest::mouseMove(viewport, from + QPoint(160, 100));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, from + QPoint(160, 100));
    CPanel_Page* page = panel->PeekPage(0);
    // The new item is the last one on the page. The cast also proves its kind, since another item
    // in that place would give null.
    auto* alarms = dynamic_cast<CPanelPageItem_Alarms*>(page->GetItems().GetAt(page->GetItems().GetSize() - 1));
    ASSERT_NE(alarms, nullptr);
    SPanelRect cell;
    ASSERT_TRUE(alarms->GetCellRect(0, cell));
    ClearDragComponents();
    AddDragComponent(alarm, 0);
    panel_drag_test::DragAlong(viewport, {{view->ToViewport(cell.left + 10, cell.top + 10)}});
    EXPECT_EQ(alarms->GetCellModule(0), alarm);

    // The monitor wall dropped beside it becomes a wall item on the page.
    ClearDragComponents();
    AddDragComponent(wall, 0);
    // The alarms item ends about 168 pixels from the panel's left edge (8 + 160), so a point at
    // 300 is beside it and the wall goes to the page, not into a cell.
    const QPoint at = view->ToViewport(CPanelLayout::kOrigin + 300, CPanelLayout::kOrigin + height + 20);
    EXPECT_TRUE(panel_drag_test::DragAlong(viewport, {{at}}));
    ClearDragComponents();
    auto* shown = dynamic_cast<CPanelPageItem_MonitorWall*>(page->GetItems().GetAt(page->GetItems().GetSize() - 1));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->GetWall(), wall);
    EXPECT_EQ(shown->GetRect().Width(), 96 + 8);
    // The helper still holds the highlight of the last drag after the drop, so its size can be
    // read here and compared with that of the item made.
    EXPECT_EQ(view->GetDropHelper().GetHighlightRect().size(), QSize(96 + 8, 72 + 8)) << "shown while dragged";
    EXPECT_TRUE(m_Shell->Document()->IsModified()) << "the configuration is to be saved";
    view->GetCanvas()->viewport()->update();
    editor_test::Drain();
    snapshot_test::Save(*view->GetParentFrame(), "CView_Panel-drops");
}

// Clears the selection twice with the same click on empty space, once with the pin down and once
// with it up. The box must stay the first time and hide the second, so the pin alone makes the
// difference.
TEST_F(PanelEditorStartupTest, ThePinKeepsThePropertyBoxWithNoSelectionWhenTheSelectionIsCleared)
{
    CView_Panel* view = OpenStudioA();
    ASSERT_NE(view, nullptr);
    CPanel* panel = view->GetLayout().GetPanel();
    QWidget* viewport = view->GetCanvas()->viewport();
    CPanel_Item* key = panel->GetItem(0);
    // The margin left of and above the panel holds nothing.
    ASSERT_EQ(view->GetLayout().KeyAt(8, 8), nullptr);
    ASSERT_EQ(view->GetLayout().PageItemAt(8, 8), nullptr);
    const QPoint nothing = view->ToViewport(8, 8);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, Centre(*view, *key));
    CDialog_ObjectProperties* box = CDialog_ObjectProperties::Get(false);
    ASSERT_NE(box, nullptr) << "the selection made the box";
    ASSERT_TRUE(box->isVisible());
    ASSERT_FALSE(box->IsPinned());
    CControl_TransparentBitmapButton* pin = box->GetPinButton();
    ASSERT_NE(pin, nullptr);
    snapshot_test::Save(*box, "CDialog_ObjectProperties-unpinned");
    snapshot_test::SaveImage(pin->grab().toImage().scaled(84, 80), "CDialog_ObjectProperties-pin-up-x4");

    // The pointer onto the pin (the box beside the editor's frame, so that the pointer finds it
    // on top) and a click there: pinned, and the profile keeps it.
    box->move(1200, 450);
    // The fixture opens frames at 1100 by 420 from the screen's corner, so a box at (1200, 450) is
    // clear of them. Draining puts the box in its place before the pointer is moved to it.
    editor_test::Drain();
    QTest::mouseMove(box, QPoint(200, 200));  // a move away first: the pointer may rest on the pin already
    QTest::mouseMove(pin, QPoint(10, 10));
    EXPECT_TRUE(pin->IsHot());
    QTest::mouseClick(pin, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(box->IsPinned());
    EXPECT_EQ(pin->CurrentBitmap(), LoadBitmapResource(kBitmapPinDown));
    // The entry holds x, y and the pin as 1 or 0, so a pinned box at (1200, 450) is stored as
    // "1200,450,1". The expected text is built from the box's present position, as the window
    // system may have placed it elsewhere.
    const std::string stored = GetApp()->GetProfileString(CApplication::kSettings, CDialog_ObjectProperties::kProfileEntry);
    EXPECT_EQ(stored, std::to_string(box->x()) + "," + std::to_string(box->y()) + ",1");
    // The selection cleared: the box stays, showing "No Selection" without tabs.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, nothing);
    EXPECT_EQ(view->GetLayout().GetCurrent(), nullptr);
    EXPECT_EQ(box->GetObject(), nullptr);
    EXPECT_TRUE(box->isVisible()) << "pinned";
    EXPECT_FALSE(box->GetTabBar()->isVisible());
    CDialog_ObjectProperty_Base* noSelection = box->GetPage({});
    EXPECT_TRUE(noSelection->isVisible());
    EXPECT_EQ(box->windowTitle().toStdString(), "Properties");
    snapshot_test::Save(*box, "CDialog_ObjectProperties-pinned-no-selection");
    snapshot_test::SaveImage(pin->grab().toImage().scaled(84, 80), "CDialog_ObjectProperties-pin-down-x4");

    // Unpinned again: the next cleared selection hides the box.
    QTest::mouseClick(pin, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(box->IsPinned());
    EXPECT_EQ(GetApp()->GetProfileString(CApplication::kSettings, CDialog_ObjectProperties::kProfileEntry),
              std::to_string(box->x()) + "," + std::to_string(box->y()) + ",0");
    QTest::mouseClick(viewport, Qt::LeftButton, {}, Centre(*view, *key));
    // The box does not show the CPanel_Item itself but what GetKey gives for page 0, so that is
    // the object compared.
    ASSERT_EQ(box->GetObject(), key->GetKey(0, true));
    EXPECT_TRUE(box->isVisible());
    QTest::mouseClick(viewport, Qt::LeftButton, {}, nothing);
    EXPECT_EQ(box->GetObject(), nullptr);
    EXPECT_FALSE(box->isVisible());
}

}  // namespace panel_editor_startup_test

namespace panel_editor_startup_test {

/// The regions a widget was asked to paint, in order.
class PaintRecorder final : public QObject
{
public:
    // Watches the widget from construction on. Qt drops an event filter when its object is
    // destroyed, so a recorder on the stack may end before the widget.
    explicit PaintRecorder(QWidget* widget) { widget->installEventFilter(this); }
    // Notes the region of each paint event and returns false, so that the widget still receives
    // the event and paints as usual.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted.push_back(static_cast<QPaintEvent*>(event)->region());
        return false;
    }
    // True when one single paint covered the whole rectangle; several partial paints do not add
    // up. For a key of 80 by 80 at the origin, a paint of its upper 40 rows contains the centre
    // (39, 39), but the intersection is 80 by 40, so it does not count.
    bool Painted(const QRect& rect) const
    {
        for (const QRegion& region : painted)
            if (region.contains(rect.center()) && (region & rect) == QRegion(rect))
                return true;
        return false;
    }
    // Nothing clears the list, so a query covers the time since construction. Create the recorder
    // just before the step to be observed.
    std::vector<QRegion> painted;
};

// A take made in the matrix window reaches the open panel editor: the key of the switched target
// is drawn again (the engine's switch hints), and a target key not involved is not.
TEST_F(PanelEditorStartupTest, ATakeInTheMatrixWindowRedrawsTheTargetsKeyInTheEditor)
{
    CView_Panel* view = OpenStudioA();
    ASSERT_NE(view, nullptr);
    CPanel* panel = view->GetLayout().GetPanel();
    // The source keys come first on the panel, so their number is the index of the first target
    // key, and the next index is the target that must stay untouched.
    CPanel_Item* key = panel->GetItem(example_studio::kPanelSourceKeys);
    CPanel_Item* otherKey = panel->GetItem(example_studio::kPanelSourceKeys + 1);
    auto* target = dynamic_cast<CmSignal*>(key->GetAttachedComponent(0));
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(target->IsTarget());

    constexpr uint32_t kMatrixWindow = 23614;
    ASSERT_TRUE(Editor().MainFrame()->OnCmdMsg(kMatrixWindow));
    editor_test::Drain();
    auto* grid = editor_test::NewestView<CView_Matrix>(m_Shell->Document());
    ASSERT_NE(grid, nullptr);
    grid->GetParentFrame()->show();
    grid->SelectDisplayMode(0);
    // The click on the grid is meant to switch, so the lock is taken off beforehand.
    grid->SetSwitchingLock(false);
    editor_test::Drain();
    CMatrix_ViewInformation* shown = grid->GetShownView();
    ASSERT_NE(shown, nullptr);
    int column = -1;
    // Targets are the columns of the shown view. The column is needed as a number to compute where
    // to click, and the loop ends at the first match.
    for (int c = 0; c < grid->GetGeometry().columns && column < 0; ++c)
        if (shown->GetSecondEdgeSignal(c) == target)
            column = c;
    ASSERT_GE(column, 0) << "the key's target has a column";
    int row = -1;
    // The row must offer a real change: an existing signal that is not a tie line, shares the
    // target's layer and is not its present source. With the present source the wait after the
    // click would be satisfied at once, and no switch would cause the repaint.
    for (int r = 0; r < grid->GetGeometry().rows && row < 0; ++r)
        if (CmSignal* s = shown->GetFirstEdgeSignal(r); s && s != target->GetSource() && !s->IsTieLine() && target->IsOnLayerOf(s))
            row = r;
    ASSERT_GE(row, 0) << "a source the target may take";
    CmSignal* source = shown->GetFirstEdgeSignal(row);

    // The example's simulated router carries the video layer: the take completes once it is up.
    ASSERT_TRUE(editor_test::PumpUntil([&] {
        // Looked up by name on each turn, as the connection may not exist yet at the first one. A
        // missing connection or another kind of router counts as not ready.
        std::shared_ptr<CConnection> connection = CConnection::FindConnection(example_studio::DummyConnectionName());
        auto* router = connection ? dynamic_cast<CSerial_XSwitch_Dummy*>(connection->GetItem()) : nullptr;
        return router && router->GetLayer(0) == target->GetLayer() && router->IsItemOnline();
    })) << "the simulated router came up on the target's layer";

    // Scrolled so that the cell is visible, then clicked.
    const SMatrixGridGeometry& g = grid->GetGeometry();
    grid->ScrollTo(column * g.cellWidth, row * g.cellHeight);
    editor_test::Drain();
    // Installed after the scrolling and draining and right before the click. Paints from opening
    // the windows would otherwise be recorded and spoil the check on the other key.
    PaintRecorder recorder(view->GetCanvas()->viewport());
    // The middle of the cell, less the scroll offset, because the mouse works in window
    // coordinates. With column 3, cells 20 wide and a scroll of 40 this gives 60 + 10 - 40 = 30.
    const QPoint cell(column * g.cellWidth + g.cellWidth / 2 - g.scrollX, row * g.cellHeight + g.cellHeight / 2 - g.scrollY);
    QTest::mouseClick(grid, Qt::LeftButton, {}, cell);
    ASSERT_TRUE(editor_test::PumpUntil([&] { return target->GetSource() == source; }))
        << "the engine made the take of " << source->GetName() << " on " << target->GetName();
    // A QRect built from two corner points includes both of them, while the key's right and bottom
    // edges are exclusive; hence the - 1. A key from 40 to 120 becomes 40 to 119, again 80 wide.
    const auto keyRect = [&](const CPanel_Item& k) {
        const SPanelRect& r = k.GetRect();
        return QRect(view->ToViewport(r.left, r.top), view->ToViewport(r.right - 1, r.bottom - 1));
    };
    EXPECT_TRUE(editor_test::PumpUntil([&] { return recorder.Painted(keyRect(*key)); })) << "the target's key is drawn again";
    // Asked after the target's key has been painted, so the switch has reached the editor by then.
    // A repaint of the whole canvas would cover this key as well and fail here.
    EXPECT_FALSE(recorder.Painted(keyRect(*otherKey))) << "only the keys of the switched signals";
}

}  // namespace panel_editor_startup_test
