/*
 * Drives the monitor display editor through its public canvas calls and the signals of its dialog
 * bar, then checks the segments stored in the model, the command states, the menus and the painted
 * pixels. Each test puts its segments into a display first and then opens the editor on one, so
 * the view starts with them in place. Pointer positions are computed from the view's own canvas
 * layout rather than written as pixels. The drag component list and the sheet dialog runner are
 * shared beyond one test, so the fixture resets both when it goes away.
 */
#include "ui/views/monitor_display_view.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QImage>
#include <QLabel>
#include <QMenu>

#include <string>
#include <vector>

#include "app/editor/editor_test_support.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/frame_family.h"
#include "app/example_studio.h"
#include "core/read_write_lock.h"
#include "document/drag_components.h"
#include "engine/request_queue.h"
#include "model/monitor_display.h"
#include "timing/gpi_item.h"
#include "ui/controls/dialog_bar.h"
#include "ui/controls/picture_buttons.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/dialogs/objects/monitor_wall_dialogs.h"
#include "ui/views/gpi_view_test_support.h"
#include "ui/views/view_test_support.h"

namespace monitor_display_view_test {

using monitor_display::CCanvas;
using monitor_display::SDotRect;
using monitor_display::SPixelRect;
namespace command = monitor_display_command;

// Rounds down: edges 10 and 15 give 12. The pixel loops further down stop before right and bottom,
// so the result lies inside any rectangle at least one pixel wide and high.
QPoint Centre(const SPixelRect& r) { return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2); }

// Reads the stored rectangle (left, top, right, bottom in dots), not the one being edited. During
// a drag the two differ, and tests use this one to show that nothing is written before the button
// goes up.
SDotRect RectOf(const CMonitorDisplay_Item* item)
{
    const auto& r = item->GetRect();
    return {r[0], r[1], r[2], r[3]};
}

/// The example studio with two monitor displays, the editor open on the first.
class MonitorDisplayViewTest : public ::testing::Test
{
protected:
    MonitorDisplayViewTest()
    {
        // The view class has to be registered before Open asks a template to create it. The
        // members are already built here, so AddDisplay can use m_Document.
        RegisterMonitorDisplayEditView();
        m_First = AddDisplay(0x1A, "Regie", CMonitorDisplay::eeFormat_Sd);
        m_Second = AddDisplay(0x2B, "Studio", CMonitorDisplay::eeFormat_Hd);
    }
    // Runs even when an ASSERT leaves a test early. The runners capture locals of the test by
    // reference, so one left installed would refer to variables that no longer exist.
    ~MonitorDisplayViewTest() override
    {
        SetSheetDialogRunner(nullptr);
        ClearDragComponents();
    }

    // Puts a new display at the end of the root matrix's list. The tests rely on that order:
    // m_First is entry 0 of the display box and m_Second entry 1.
    CMonitorDisplay* AddDisplay(uint32_t number, const char* name, int32_t kind)
    {
        // Held until the function returns, so the display is numbered, named and linked under one
        // write lock.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        CMatrix& root = m_Document.GetMatrix();
        auto* display = new CMonitorDisplay(&root.GetCommissioner());
        display->SetNumber(number);
        display->SetName(name);
        display->SetFormat(kind);
        root.GetMonitorDisplays().AddTail(display);
        return display;
    }
    // Appends without sorting or checking for overlap, so a test that wants its segments from left
    // to right must add them in that order. SD segments pass 0 for top and bottom, since only
    // their left and right edges count; HD ones use all four.
    CMonitorDisplay_Item* AddSegment(CMonitorDisplay* display, int line, CMonitorDisplay_Item::Rect rect, const char* text = "")
    {
        auto* item = new CMonitorDisplay_Item(display);
        item->SetRect(rect);
        item->SetLine(line);
        item->SetText(text);
        display->GetLine(line)->push_back(item);
        return item;
    }
    CView_MonitorDisplayEdit* Open(CMonitorDisplay* display)
    {
        // The display travels as the object of the new frame, and the view shows it as its own.
        GetEditorDocument().OpenEditorFrame(m_Document, *GetDocumentTemplates().Get(11), display);
        // Queued events are worked off before the view is looked up, so the tests begin with a
        // settled frame.
        editor_test::Drain();
        return m_Example.NewestView<CView_MonitorDisplayEdit>();
    }
    template <class T>
    static T* Control(CView_MonitorDisplayEdit& view, int id)
    {
        // Gives null when the frame is of another kind, has no dialog bar, or holds a control of
        // another type under this id, so callers check the pointer before using it.
        auto* family = dynamic_cast<CFrame_Family*>(view.GetParentFrame());
        return family && family->GetDialogBar() ? dynamic_cast<T*>(family->GetDialogBar()->FindControl(id)) : nullptr;
    }
    static bool Enabled(CView_MonitorDisplayEdit& view, uint32_t id)
    {
        SCommandState state;
        // A command the view does not answer fails the test here, which keeps "disabled" apart
        // from "not handled".
        EXPECT_TRUE(view.OnUpdateCommand(id, state)) << id;
        return state.enabled;
    }

    view_test::CExampleDocument m_Example{2};
    // Refers into m_Example, so it must stay declared after it: members are initialised in the
    // order of their declaration.
    CMatrix_Document& m_Document = m_Example.Document();
    // Plain pointers to displays that sit in the document's list; the fixture never deletes them.
    CMonitorDisplay* m_First = nullptr;
    CMonitorDisplay* m_Second = nullptr;
};

TEST_F(MonitorDisplayViewTest, OpensOnItsDisplayWithTheDialogBarFilled)
{
    CView_MonitorDisplayEdit* view = Open(m_First);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetDisplay(), m_First);
    EXPECT_EQ(view->GetParentFrame()->windowTitle().toStdString(), "Monitor Display Edit - " + m_First->GetDisplayName());
    auto* displays = Control<QComboBox>(*view, command::kDisplayCombo);
    auto* kinds = Control<QComboBox>(*view, command::kKindCombo);
    ASSERT_NE(displays, nullptr);
    ASSERT_NE(kinds, nullptr);
    ASSERT_EQ(displays->count(), 2);
    // The number is shown in hexadecimal: 0x1A reads "1A".
    EXPECT_EQ(displays->itemText(0), "1A - Regie");
    EXPECT_EQ(displays->currentIndex(), 0);
    ASSERT_EQ(kinds->count(), 5);
    EXPECT_EQ(kinds->currentText(), "UMD-SD 19\"");
    // Three pixels for each of the line's 170 dots plus a fixed 408 make 918. The same sum with
    // 160 and 80 dots returns in the test that changes the kind.
    EXPECT_EQ(view->CanvasWidget()->size(), QSize(3 * 170 + 408, 384));
    // The timer runs from the start, though this display has no segment that could blink.
    EXPECT_TRUE(view->BlinkTimer().isActive());
    EXPECT_EQ(view->BlinkTimer().interval(), 1000);
}

TEST_F(MonitorDisplayViewTest, GripDragsKeepClearOfNeighboursAndEscRollsBack)
{
    CMonitorDisplay_Item* left = AddSegment(m_First, 0, {0, 0, 50, 0});
    CMonitorDisplay_Item* right = AddSegment(m_First, 0, {60, 0, 100, 0});
    CView_MonitorDisplayEdit* view = Open(m_First);
    ASSERT_NE(view, nullptr);
    const CCanvas canvas = view->Canvas();
    // The height at which the pointer must stay, because a drag follows it only inside the grip
    // band.
    const int band = Centre(canvas.GripBand(0, false)).y();
    // One pixel to the right of the dot's start, so the point falls within that dot and not on the
    // border to the one before it.
    auto at = [&](int dot) { return QPoint(canvas.DotX(0, dot) + 1, band); };

    // Sizing the left one towards dot 80 stops at the right one's left edge.
    view->Press(Centre(canvas.SizeGrip(0, RectOf(left))));
    ASSERT_TRUE(view->IsDragging());
    EXPECT_EQ(view->GetSelected(), nullptr) << "a grip lies outside the segment";
    // The right edge would go from 50 to beyond 80, but the neighbour begins at 60 and limits it
    // there.
    view->Move(at(80), false);
    EXPECT_EQ(RectOf(left), (SDotRect{0, 0, 50, 0})) << "the stored rectangle waits for the button-up";
    view->Release(at(80));
    EXPECT_EQ(RectOf(left), (SDotRect{0, 0, 60, 0}));
    EXPECT_FALSE(view->IsDragging());

    // Moving the right one onto the left one stops at its right edge.
    view->Press(Centre(canvas.MoveGrip(0, RectOf(right))));
    // After the sizing above the left segment ends at 60, exactly where this one begins, so there
    // is no room to the left and it stays at 60 to 100.
    view->Move(at(10), false);
    view->Release(at(10));
    EXPECT_EQ(RectOf(right), (SDotRect{60, 0, 100, 0}));
    // The release ended the last drag, so every further one needs its own press on a grip, found
    // from the rectangle as it is stored now.
    view->Press(Centre(canvas.MoveGrip(0, RectOf(right))));
    view->Move(at(120), false);
    view->Release(at(120));
    // A move keeps the width: 40 dots, from 60 to 100, become 120 to 160.
    EXPECT_EQ(RectOf(right), (SDotRect{120, 0, 160, 0}));

    // With the control key the left one passes the line's start; without it, not.
    view->Press(Centre(canvas.MoveGrip(0, RectOf(left))));
    view->Move(QPoint(canvas.DotX(0, -5) + 1, band), false);
    // The same point again, now with the control flag. Release takes no such flag, so the stored
    // result depends on this last move: 60 dots wide, from -5 to 55.
    view->Move(QPoint(canvas.DotX(0, -5) + 1, band), true);
    view->Release(QPoint(canvas.DotX(0, -5) + 1, band));
    EXPECT_EQ(RectOf(left), (SDotRect{-5, 0, 55, 0}));

    // A pointer outside the grip band is not followed; Esc ends the drag and keeps the stored one.
    view->Press(Centre(canvas.SizeGrip(0, RectOf(right))));
    view->Move(QPoint(canvas.DotX(0, 150), 10), false);
    // While the pointer is ignored the edited rectangle still equals the stored one.
    EXPECT_EQ(right->GetEditRect(), right->GetRect());
    view->Move(at(150), false);
    // Index 2 is the right edge. It lies one past the dot under the pointer, so dot 150 gives 151
    // and is itself included.
    EXPECT_EQ(right->GetEditRect()[2], 151);
    view->CancelDrag();
    EXPECT_FALSE(view->IsDragging());
    EXPECT_EQ(RectOf(right), (SDotRect{120, 0, 160, 0}));
    // The flag comes from the drags that were released earlier, and cancelling the last one does
    // not take it back.
    EXPECT_TRUE(m_Document.IsModified());
}

TEST_F(MonitorDisplayViewTest, CreateAndRemoveSegmentsFromTheContextMenu)
{
    CMonitorDisplay_Item* fixed = AddSegment(m_First, 0, {0, 0, 170, 0});
    // The automatic flag is what makes a segment fixed, and with it the menu's Remove is disabled.
    fixed->SetAutomatic(true);
    CView_MonitorDisplayEdit* view = Open(m_First);
    ASSERT_NE(view, nullptr);
    const CCanvas canvas = view->Canvas();

    // Over the empty AMD line: "Create new Segment" makes one spanning it on the AMD line.
    view->ContextMenuAt(Centre(canvas.Line(1)));
    // ContextMenuAt returns while the menu is still open, so the test can read its entries and
    // trigger one as a user would.
    QMenu* menu = view->GetOpenToolMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), "No Item Selected");
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Create new Segment");
    EXPECT_TRUE(menu->actions()[0]->isEnabled());
    menu->actions()[0]->trigger();
    menu->close();
    // Lets the closing menu finish before another is opened, so that the next GetOpenToolMenu
    // speaks of the new one.
    editor_test::Drain();
    ASSERT_EQ(m_First->GetLine(1)->size(), 1u);
    CMonitorDisplay_Item* made = m_First->GetLine(1)->front();
    // The new segment fills the free area around the clicked point. On an empty line that is the
    // whole line, dots 0 to 170.
    EXPECT_EQ(RectOf(made), (SDotRect{0, 0, 170, 0}));
    EXPECT_EQ(view->GetSelected(), made);

    // The UMD line is full: over its fixed segment the menu offers Remove, disabled.
    view->ContextMenuAt(Centre(canvas.Line(0)));
    menu = view->GetOpenToolMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), "Item Selected");
    EXPECT_EQ(view->GetSelected(), fixed);
    EXPECT_EQ(menu->actions()[0]->text(), "&Remove Segment");
    EXPECT_FALSE(menu->actions()[0]->isEnabled()) << "a fixed segment stays";
    EXPECT_EQ(menu->actions()[1]->text(), "Properties");
    EXPECT_TRUE(menu->actions()[1]->isEnabled()) << "a fixed segment's properties can be edited";
    menu->close();
    editor_test::Drain();

    // The right click above left the fixed segment selected, so the removable one has to be
    // selected again first.
    view->Press(Centre(canvas.Segment(1, RectOf(made))));
    ASSERT_EQ(view->GetSelected(), made);
    EXPECT_TRUE(Enabled(*view, command::kRemove));
    EXPECT_TRUE(view->OnCommand(command::kRemove));
    EXPECT_TRUE(m_First->GetLine(1)->empty());
    EXPECT_EQ(view->GetSelected(), nullptr);
    EXPECT_FALSE(Enabled(*view, command::kRemove)) << "no second Remove on the deleted segment";
    // Sent although the command is disabled, since a caller need not ask for the state first. With
    // nothing selected it must not touch the segment on the other line.
    view->OnCommand(command::kRemove);
    EXPECT_EQ(m_First->GetLine(0)->size(), 1u);
}

TEST_F(MonitorDisplayViewTest, KindChangeAndDisplaySwitchClearTheSelection)
{
    CMonitorDisplay_Item* segment = AddSegment(m_First, 1, {10, 0, 60, 0}, "CAM 1");
    AddSegment(m_Second, 0, {0, 0, 20, 8}, "HD");
    CView_MonitorDisplayEdit* view = Open(m_First);
    ASSERT_NE(view, nullptr);
    auto* kinds = Control<QComboBox>(*view, command::kKindCombo);
    auto* displays = Control<QComboBox>(*view, command::kDisplayCombo);
    ASSERT_NE(kinds, nullptr);
    ASSERT_NE(displays, nullptr);

    view->Press(Centre(view->Canvas().Segment(1, RectOf(segment))));
    ASSERT_EQ(view->GetSelected(), segment);
    // Qt emits activated for a user's choice and not for setCurrentIndex, so the test emits it
    // itself. The emission does not change the box's own index; the view has to go by the number
    // it is given.
    Q_EMIT displays->activated(1);
    EXPECT_EQ(view->GetDisplay(), m_Second);
    // The selection is resolved against the lines of the display shown, so one carried over could
    // name a segment of the wrong display.
    EXPECT_EQ(view->GetSelected(), nullptr);
    EXPECT_EQ(kinds->currentText(), "UMD-HD 19\"");
    EXPECT_EQ(view->GetParentFrame()->windowTitle().toStdString(), "Monitor Display Edit - " + m_Second->GetDisplayName());
    // The HD line has 160 dots, so the canvas shrinks to 888 pixels.
    EXPECT_EQ(view->CanvasWidget()->width(), 3 * 160 + 408);

    Q_EMIT displays->activated(0);
    // Coming back does not restore the earlier selection, so the segment is pressed again to have
    // one that the kind change can clear.
    view->Press(Centre(view->Canvas().Segment(1, RectOf(segment))));
    ASSERT_EQ(view->GetSelected(), segment);
    Q_EMIT kinds->activated(3);  // "UMD-SD ½19\""
    EXPECT_EQ(m_First->GetFormat(), CMonitorDisplay::eeFormat_HalfSd);
    EXPECT_TRUE(m_First->GetLine(0)->empty());
    EXPECT_TRUE(m_First->GetLine(1)->empty()) << "a kind change deletes the segments";
    // The selected segment has just been deleted, so GetSelected must give null and not a pointer
    // to it.
    EXPECT_EQ(view->GetSelected(), nullptr);
    EXPECT_FALSE(Enabled(*view, command::kRemove));
    // Half the width of the HD line: 80 dots, hence 648 pixels.
    EXPECT_EQ(view->CanvasWidget()->width(), 3 * 80 + 408);
    EXPECT_TRUE(m_Document.IsModified());
}

TEST_F(MonitorDisplayViewTest, ArrowKeysMoveAndSizeOnlyFreeRectangles)
{
    // Five dots wide and eight high, so taking one dot off the width reaches the size that is
    // refused below.
    CMonitorDisplay_Item* rect = AddSegment(m_Second, 0, {10, 2, 15, 10}, "X");
    CMonitorDisplay_Item* sd = AddSegment(m_First, 0, {10, 0, 50, 0}, "SD");
    CView_MonitorDisplayEdit* view = Open(m_Second);
    ASSERT_NE(view, nullptr);
    view->Press(Centre(view->Canvas().Segment(0, RectOf(rect))));
    ASSERT_EQ(view->GetSelected(), rect);
    using monitor_display::EArrow;
    // Without modifiers the whole rectangle moves by one dot: left 10 to 11, right 15 to 16.
    EXPECT_TRUE(view->Arrow(EArrow::Right, false, false, false));
    EXPECT_EQ(RectOf(rect), (SDotRect{11, 2, 16, 10}));
    // With shift the arrow sizes instead: only the bottom edge moves, from 10 to 11.
    EXPECT_TRUE(view->Arrow(EArrow::Down, true, false, false));
    EXPECT_EQ(RectOf(rect), (SDotRect{11, 2, 16, 11}));
    // The right edge would go from 16 to 15 while the left stays at 11. A refused step returns
    // false and leaves the rectangle as it was.
    EXPECT_FALSE(view->Arrow(EArrow::Left, true, false, false)) << "4 dots wide is refused";
    EXPECT_FALSE(view->Arrow(EArrow::Up, false, false, true)) << "alt does nothing";
    EXPECT_EQ(RectOf(rect), (SDotRect{11, 2, 16, 11}));

    auto* displays = Control<QComboBox>(*view, command::kDisplayCombo);
    ASSERT_NE(displays, nullptr);
    // The index is looked up by text, so this step does not depend on the order of the list.
    Q_EMIT displays->activated(displays->findText("1A - Regie"));
    view->Press(Centre(view->Canvas().Segment(0, RectOf(sd))));
    ASSERT_EQ(view->GetSelected(), sd);
    EXPECT_FALSE(view->Arrow(EArrow::Right, false, false, false)) << "SD kinds ignore the arrow keys";
    EXPECT_EQ(RectOf(sd), (SDotRect{10, 0, 50, 0}));
}

TEST_F(MonitorDisplayViewTest, DropsBindComponentsToSegmentsAndAGpiToTheTextBox)
{
    CMonitorDisplay_Item* existing = AddSegment(m_First, 0, {100, 0, 170, 0}, "OWN");
    // With a text and a usage already set, the drop has something to clear in both.
    existing->SetFixedTally(1);  // the usage: time
    CmSignal* signal = example_studio::AddSignal(m_Document.GetMatrix(), "CAM 7");
    CGpi* gpi = gpi_view_test::AddGpi(m_Document.GetMatrix(), CGpi::kOutput, 5, "Tally");
    CView_MonitorDisplayEdit* view = Open(m_First);
    ASSERT_NE(view, nullptr);
    const CCanvas canvas = view->Canvas();
    // Dot 40 lies in the free stretch from 0 to 100, before the existing segment.
    const QPoint gap(canvas.DotX(0, 40), Centre(canvas.Line(0)).y());
    const QPoint box = Centre(canvas.SecondaryBox());

    EXPECT_EQ(view->DropEffectAt(gap), kDropEffectNone) << "nothing dragged";
    // What is dragged comes from this shared list: DropEffectAt and DropAt receive only a point.
    AddDragComponent(signal, 0);
    EXPECT_EQ(view->DropEffectAt(gap), kDropEffectLink);
    EXPECT_EQ(view->DropEffectAt(box), kDropEffectNone) << "a signal does not go on the text box";
    ASSERT_TRUE(view->DropAt(gap));
    ASSERT_EQ(m_First->GetLine(0)->size(), 2u);
    // The new segment ends at 100, where the existing one begins, so it is inserted before it and
    // becomes the first of the line.
    CMonitorDisplay_Item* made = m_First->GetLine(0)->front();
    EXPECT_EQ(RectOf(made), (SDotRect{0, 0, 100, 0})) << "the gap before the segment, in order";
    EXPECT_EQ(made->GetComponent(), signal);
    EXPECT_TRUE(made->GetText().empty()) << "the bound signal's name shows";
    // With no text of its own, a bound segment shows the sort name of its signal.
    EXPECT_EQ(monitor_display::ShownText(*made), signal->GetSortName());
    // Dot 120 is inside the existing segment, so the drop binds that one and creates nothing.
    ASSERT_TRUE(view->DropAt(QPoint(canvas.DotX(0, 120), gap.y())));
    EXPECT_EQ(existing->GetComponent(), signal);
    EXPECT_TRUE(existing->GetText().empty());
    EXPECT_EQ(existing->GetFixedTally(), 0) << "a bound segment shows its component's text";
    // Otherwise the signal would still be in the list next to the GPI, and the answers below would
    // be about both.
    ClearDragComponents();

    AddDragComponent(gpi, 0);
    EXPECT_EQ(view->DropEffectAt(gap), kDropEffectNone) << "a GPI does not go on a line";
    EXPECT_EQ(view->DropEffectAt(box), kDropEffectLink);
    ASSERT_TRUE(view->DropAt(box));
    // The display holds a binding item, not the GPI itself; the GPI is reached as the item's
    // owner.
    auto* binding = dynamic_cast<CGpi_Item*>(m_First->GetGpiItem());
    ASSERT_NE(binding, nullptr);
    EXPECT_EQ(binding->GetOwner(), gpi);
    EXPECT_TRUE(m_Document.IsModified());
}

TEST_F(MonitorDisplayViewTest, BlinkingSegmentsLoseTheirGlyphsEveryOtherSecond)
{
    CMonitorDisplay_Item* item = AddSegment(m_First, 0, {0, 0, 60, 0}, "BLINK");
    item->SetAttributes(CMonitorDisplay_Item::kDefaultAttributes | monitor_display::kStyleBlink);
    CView_MonitorDisplayEdit* view = Open(m_First);
    ASSERT_NE(view, nullptr);
    const SPixelRect seg = view->Canvas().Segment(0, RectOf(item));
    // Counts the pixels of exactly the text colour inside the segment. It grabs the canvas anew on
    // each call, so the result follows the current blink phase.
    auto lit = [&] {
        const QImage image = view->CanvasWidget()->grab().toImage();
        int count = 0;
        for (int y = seg.top; y < seg.bottom; ++y)
            for (int x = seg.left; x < seg.right; ++x)
                count += image.pixelColor(x, y) == QColor(0, 255, 0);
        return count;
    };
    // The phase starts as false, in which blinking text is visible, and each tick flips it.
    EXPECT_FALSE(view->BlinkPhase());
    EXPECT_GT(lit(), 50) << "the glyphs in the segment's green";
    // The tick is called directly, so the test steps the phase without waiting a second.
    view->OnBlinkTimer();
    EXPECT_TRUE(view->BlinkPhase());
    EXPECT_EQ(lit(), 0);
    view->OnBlinkTimer();
    EXPECT_GT(lit(), 50);
}

TEST_F(MonitorDisplayViewTest, TimeSegmentsAreCaptionedTimeInWhiteInsideTheirSegment)
{
    // HD: free rectangles in both fonts, a time segment on each line, the first one selected.
    CMonitorDisplay_Item* title = AddSegment(m_Second, 0, {0, 0, 60, 8}, "CAM 1");
    CMonitorDisplay_Item* small = AddSegment(m_Second, 0, {60, 0, 120, 8}, "PGM 2");
    small->SetAttributes(CMonitorDisplay_Item::kDefaultAttributes | 2);  // "10 Pixel": the small glyphs
    CMonitorDisplay_Item* umdTime = AddSegment(m_Second, 0, {0, 8, 60, 16});
    umdTime->SetFixedTally(monitor_display::kUsageTime);
    CMonitorDisplay_Item* amdTime = AddSegment(m_Second, 1, {20, 8, 80, 16});
    amdTime->SetFixedTally(monitor_display::kUsageTime);
    CMonitorDisplay_Item* ownText = AddSegment(m_Second, 1, {90, 8, 150, 16}, "12:00");
    ownText->SetFixedTally(monitor_display::kUsageTime);
    CView_MonitorDisplayEdit* view = Open(m_Second);
    ASSERT_NE(view, nullptr);
    // Selecting this segment matters at the end of the test, where only the selected one has a
    // cyan frame.
    view->Press(Centre(view->Canvas().Segment(0, RectOf(title))));
    view->Release(Centre(view->Canvas().Segment(0, RectOf(title))));
    ASSERT_EQ(view->GetSelected(), title);

    const CCanvas canvas = view->Canvas();
    // One picture serves all the checks made through whiteIn, which go on reading it even after
    // the rectangles change.
    const QImage image = view->CanvasWidget()->grab().toImage();
    auto whiteIn = [&](const SPixelRect& r) {
        int count = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                count += image.pixelColor(x, y) == QColor(Qt::white);
        return count;
    };
    // The UMD caption's baseline lies 18 pixels below the line's top: above this low rectangle,
    // so nothing of it shows there; the AMD one's top stands 20 pixels above the line's bottom,
    // inside the low AMD rectangle.
    const SPixelRect amd = canvas.Segment(1, RectOf(amdTime));
    EXPECT_GT(whiteIn(amd), 20) << "\"TIME\" on the AMD time segment";
    EXPECT_EQ(whiteIn(canvas.Segment(0, RectOf(umdTime))), 0) << "clipped to its segment";
    EXPECT_EQ(whiteIn(canvas.Segment(1, RectOf(ownText))), 0) << "a text of its own is shown instead";
    EXPECT_EQ(whiteIn(canvas.Segment(0, RectOf(title))), 0);
    // Thirty pixels are ten dots, so the strip covers dots 10 to 20, where the AMD line has no
    // segment.
    const SPixelRect left{amd.left - 30, amd.top, amd.left, amd.bottom};
    EXPECT_EQ(whiteIn(left), 0) << "nothing beyond the segment";
    // A UMD time segment across the whole line height shows it.
    title->SetRect({120, 0, 160, 8});
    small->SetRect({60, 0, 120, 8});
    umdTime->SetRect({0, 0, 60, 16});
    view->CanvasWidget()->update();
    // A second grab is needed because whiteIn is tied to the first picture; for the same reason
    // the count is written out again.
    const QImage again = view->CanvasWidget()->grab().toImage();
    int white = 0;
    const SPixelRect umd = canvas.Segment(0, RectOf(umdTime));
    for (int y = umd.top; y < umd.bottom; ++y)
        for (int x = umd.left; x < umd.right; ++x)
            white += again.pixelColor(x, y) == QColor(Qt::white);
    EXPECT_GT(white, 20);
    // HD rectangles are framed: the selected one cyan, the others blue.
    const SPixelRect selected = canvas.Segment(0, RectOf(title));
    // The selection outlasts the change of rectangle. The point is on the left edge at half
    // height, where only the frame is drawn.
    EXPECT_EQ(again.pixelColor(selected.left, (selected.top + selected.bottom) / 2), QColor(0, 255, 255));
    const SPixelRect other = canvas.Segment(0, RectOf(small));
    // The right edge is exclusive, so the frame's last column is one pixel before it. The two
    // segments meet at dot 120 and their frames stand side by side.
    EXPECT_EQ(again.pixelColor(other.right - 1, (other.top + other.bottom) / 2), QColor(64, 64, 255));
    view->GetParentFrame()->resize(980, 480);
    editor_test::Drain();
    snapshot_test::Save(*view->GetParentFrame(), "monitor_display_edit_hd_time");
}

TEST_F(MonitorDisplayViewTest, DeletingTheDisplayClosesTheEditor)
{
    CView_MonitorDisplayEdit* view = Open(m_First);
    ASSERT_NE(view, nullptr);
    // A QPointer turns null if the frame is deleted while events are drained, so the last check
    // can tell a destroyed frame from a hidden one.
    QPointer<CFloatingWnd> frame = view->GetParentFrame();
    // The deletion is only announced, with hint 66 and the display as the object. The view has to
    // compare that object with its own display before it closes.
    m_Second->UpdateAllViews(nullptr, 66, m_Second);
    editor_test::Drain();
    ASSERT_EQ(m_Example.NewestView<CView_MonitorDisplayEdit>(), view) << "another display's deletion is not ours";
    m_First->UpdateAllViews(nullptr, 66, m_First);
    editor_test::Drain();
    EXPECT_EQ(m_Example.NewestView<CView_MonitorDisplayEdit>(), nullptr);
    EXPECT_TRUE(frame.isNull() || !frame->isVisible());
}

/// The SD segment dialog from "Properties": it shows the segment; Cancel changes nothing; OK
/// writes the text, the usage and only the font, inverted and alignment bits back.
TEST_F(MonitorDisplayViewTest, PropertiesEditsAnSdSegmentAndCancelLeavesIt)
{
    CMonitorDisplay_Item* segment = AddSegment(m_First, 0, {10, 0, 80, 0}, "CAM");
    CmSignal* signal = nullptr;
    {
        // The inner scope gives the lock back before the editor is opened.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        signal = example_studio::AddSignal(m_Document.GetMatrix(), "CAM 3");
        segment->SetComponent(signal);
        segment->SetAttributes(0x2C000000 | 0x04 | 0x20);  // blinking, left aligned
    }
    CView_MonitorDisplayEdit* view = Open(m_First);
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(Enabled(*view, command::kProperties)) << "nothing selected";
    const QPoint on(view->Canvas().DotX(0, 40), Centre(view->Canvas().Line(0)).y());
    view->Press(on);
    view->Release(on);
    ASSERT_EQ(view->GetSelected(), segment);
    EXPECT_TRUE(Enabled(*view, command::kProperties));

    // Cleared after the set-up, so that a set flag can only come from the command under test.
    m_Document.SetModifiedFlag(false);
    int asked = 0;
    // The runner stands in for the user: it receives the dialog, works its controls, ends it and
    // returns the result.
    SetSheetDialogRunner([&](QDialog& dialog) {
        ++asked;
        auto* sd = dynamic_cast<CDialog_ModifyMonitorDisplayItem*>(&dialog);
        EXPECT_NE(sd, nullptr) << "an SD display gets the SD dialog";
        if (sd)
            sd->TextEdit()->setText("NOT TAKEN");
        dialog.reject();
        return dialog.result();
    });
    // The command counts as handled although the dialog is cancelled.
    ASSERT_TRUE(view->OnCommand(command::kProperties));
    editor_test::Drain();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(segment->GetText(), "CAM");
    EXPECT_EQ(segment->GetAttributes(), 0x2C000000u | 0x04u | 0x20u);
    EXPECT_FALSE(m_Document.IsModified()) << "Cancel changes nothing";

    SetSheetDialogRunner([&](QDialog& dialog) {
        auto* sd = dynamic_cast<CDialog_ModifyMonitorDisplayItem*>(&dialog);
        if (!sd)
        {
            ADD_FAILURE() << "not the SD dialog";
            return int(QDialog::Rejected);
        }
        EXPECT_EQ(sd->TextEdit()->text(), "CAM");
        // The label is found by its object name, which is the control's number as text.
        const QLabel* caption = sd->findChild<QLabel*>("1363");
        EXPECT_TRUE(caption && caption->text().toStdString() == "\"" + signal->GetDisplayName() + "\"")
            << "the bound component's name in quotes";
        EXPECT_EQ(sd->FontGroup()->checkedId(), 0);
        EXPECT_EQ(sd->OrientationGroup()->checkedId(), monitor_wall_dialog::eLeft);
        EXPECT_EQ(sd->SpecialGroup()->checkedId(), 0);
        EXPECT_FALSE(sd->InvertedBox()->isChecked());
        sd->FontGroup()->button(1)->setChecked(true);
        sd->OrientationGroup()->button(monitor_wall_dialog::eRight)->setChecked(true);
        sd->InvertedBox()->setChecked(true);
        // A click also emits clicked, which setChecked does not, so this follows the path of a
        // real choice.
        sd->SpecialGroup()->button(1)->click();  // "Time" empties the text
        dialog.accept();
        return dialog.result();
    });
    ASSERT_TRUE(view->OnCommand(command::kProperties));
    editor_test::Drain();
    // 0x51 is 0x40 for right, 0x10 for inverted and 0x01 for the small font. The old 0x20 for left
    // is gone, so the alignment is replaced and not added to.
    EXPECT_EQ(segment->GetAttributes(), 0x2C000000u | 0x04u | 0x51u) << "Small, Right, Inverted; blink and colour kept";
    EXPECT_EQ(segment->GetText(), "");
    EXPECT_EQ(segment->GetFixedTally(), 1) << "the usage: time";
    // Choosing a usage here leaves the binding alone, whereas dropping a component on a segment
    // resets its usage.
    EXPECT_EQ(segment->GetComponent(), signal);
    EXPECT_TRUE(m_Document.IsModified());
}

/// A double click on a segment of an HD display opens the HD dialog with the segment's fields;
/// OK rebuilds the style word and both colours.
TEST_F(MonitorDisplayViewTest, DoubleClickEditsAnHdSegmentWithItsColours)
{
    CMonitorDisplay_Item* segment = AddSegment(m_Second, 1, {0, 0, 60, 8}, "PGM");
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        // Centred means that neither alignment bit, 0x20 or 0x40, is set.
        segment->SetAttributes(0x2C000000 | 0x04);  // 7 Pixel, centred, baseline 0, blinking
    }
    CView_MonitorDisplayEdit* view = Open(m_Second);
    ASSERT_NE(view, nullptr);
    m_Document.SetModifiedFlag(false);
    int asked = 0;
    SetSheetDialogRunner([&](QDialog& dialog) {
        ++asked;
        auto* hd = dynamic_cast<CDialog_ModifyMonitorDisplayItem_HD*>(&dialog);
        if (!hd)
        {
            ADD_FAILURE() << "an HD display gets the HD dialog";
            return int(QDialog::Rejected);
        }
        EXPECT_EQ(hd->TextEdit()->text(), "PGM");
        EXPECT_EQ(hd->FontBox()->currentText(), "7 Pixel");
        EXPECT_EQ(hd->BaselineBox()->currentText(), "0");
        EXPECT_EQ(hd->OrientationBox()->currentText(), "Center");
        EXPECT_EQ(hd->UsageBox()->currentText(), "Text");
        EXPECT_EQ(hd->TallyBox()->currentText(), "Classic Tally Bar");
        // The mask drops the top byte, which the button's colours carry and the segment's do not.
        EXPECT_EQ(hd->ColorButton()->GetColors().first & 0xFFFFFFu, segment->GetTextColour());
        EXPECT_EQ(hd->ColorButton()->GetColors().second & 0xFFFFFFu, segment->GetBackgroundColour());
        hd->FontBox()->setCurrentIndex(3);      // "16 Pixel"
        // This entry is stored as 13, which is 16 minus 3, in the four bits from bit 8 on.
        hd->BaselineBox()->setCurrentIndex(0);  // "+3"
        hd->OrientationBox()->setCurrentIndex(1);  // "Right"
        hd->UsageBox()->setCurrentIndex(2);        // "Peak Meter"
        hd->TallyBox()->setCurrentIndex(2);
        // Set after the usage, and OK stores it together with a usage other than "Text".
        hd->TextEdit()->setText("PVW");
        // Red is the lowest byte and green the next, and the top three bits of each count. DF
        // gives 6 for both, stored as 0xCC; 9F gives red 4 and 5F green 2, stored as 0x84.
        hd->ColorButton()->SetColors({0xFF00DFDF, 0xFF005F9F});
        dialog.show();
        // Shown and drained first, so the picture is taken of a dialog that has been laid out.
        editor_test::Drain();
        snapshot_test::Save(dialog, "monitor_display_segment_dialog_hd");
        dialog.accept();
        return dialog.result();
    });
    const CCanvas canvas = view->Canvas();
    // Row 4 is needed as well as dot 30, because an HD rectangle covers only part of the line's
    // height: here rows 0 to 8.
    view->DoubleClickAt(QPoint(canvas.DotX(1, 30), canvas.DotY(1, 4)));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(view->GetSelected(), segment);
    EXPECT_FALSE(view->IsDragging());
    // Text 0xCC (red 6, green 6), background 0x84 (red 4, green 2); blink kept; 16 Pixel, Right,
    // baseline code 13, tally 2.
    EXPECT_EQ(segment->GetAttributes(), 0xCC840000u | 0x04u | 0x03u | 0x40u | (13u << 8) | (2u << 12));
    EXPECT_EQ(segment->GetText(), "PVW");
    // The usage is stored as the index chosen in its box.
    EXPECT_EQ(segment->GetFixedTally(), 2);
    EXPECT_TRUE(m_Document.IsModified());

    // A double click beside every segment opens nothing.
    view->DoubleClickAt(QPoint(canvas.DotX(1, 120), canvas.DotY(1, 4)));
    // The counting runner is still installed, so a dialog opened by mistake would raise this to 2.
    EXPECT_EQ(asked, 1);
    // Dot 120 is past the segment's right edge at 60, and hitting nothing also clears the
    // selection.
    EXPECT_EQ(view->GetSelected(), nullptr);
}

}  // namespace monitor_display_view_test
