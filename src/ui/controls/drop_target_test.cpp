#include "ui/controls/drop_target.h"

#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QMimeData>

#include "app/editor/editor_test_support.h"
#include "app/editor/shared_fonts.h"
#include "model/model_test_support.h"
#include "ui/controls/dialog_bar.h"
#include "ui/controls/snapshot_test_support.h"

namespace drop_target_test {

class DropTargetTest : public model_test::SignalFixture<CmSignal>
{
protected:
    // m_App is a member and so is initialised before this body runs; fonts need the application to
    // exist.
    DropTargetTest() { CreateSharedFonts(); }
    std::vector<const CMatrix_Component*> Signals(int n)
    {
        std::vector<const CMatrix_Component*> list;
        for (int i = 0; i < n; ++i)
            list.push_back(MakeSignal("CAM " + std::to_string(i + 1)));
        return list;
    }
    QApplication& m_App = editor_test::App();
};

TEST_F(DropTargetTest, PictureLines)
{
    // 50 dragged components are cut to the limit of 36 lines.
    EXPECT_EQ(DragPictureLines(Signals(50)).size(), 36u);
    std::vector<const CMatrix_Component*> three = Signals(3);
    // An entry without a component still takes a line and a grey step, so the third line has 3 x 7
    // = 21.
    three[1] = nullptr;
    const std::vector<SDragPictureLine> lines = DragPictureLines(three);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, " CAM 1 ");
    EXPECT_EQ(lines[1].text, " ... ");
    EXPECT_EQ(lines[0].grey, 7);
    EXPECT_EQ(lines[2].grey, 21);

    const QImage picture = MakeDragPicture(lines, GetSharedFont(3).font);
    const int h = QFontMetrics(GetSharedFont(3).font).height();
    EXPECT_EQ(picture.height(), 3 * h);
    // x = 17 lies just right of the 16-pixel strip, in the leading space of the text, so the pixel
    // shows the line's background and not a glyph.
    EXPECT_EQ(picture.pixelColor(17, 1), QColor(7, 7, 7));
    EXPECT_EQ(picture.pixelColor(17, h + 1), QColor(14, 14, 14));
    EXPECT_EQ(picture.pixelColor(5, 1).alpha(), 0) << "the strip left of the lines is transparent";
    snapshot_test::SaveImage(MakeDragPicture(DragPictureLines(Signals(5)), GetSharedFont(3).font), "drag_picture");
}

// Edges are exclusive on the right and bottom. A pixel inverted twice would return to its old
// colour, so the strips of one rectangle must not overlap. In the last case the intersection is
// {20, 20, 50, 30}: the left and right strips span just its rows 20 to 30, while those above and
// below take the full width of their rectangle.
TEST_F(DropTargetTest, HighlightInversions)
{
    struct Case
    {
        const char* name;
        SScreenRect shown, next;
        std::vector<SScreenRect> inverted;
    };
    const Case cases[] = {
        {"first", {}, {10, 10, 50, 30}, {{10, 10, 50, 30}}},
        {"same", {10, 10, 50, 30}, {10, 10, 50, 30}, {}},
        {"apart", {10, 10, 50, 30}, {100, 10, 140, 30}, {{10, 10, 50, 30}, {100, 10, 140, 30}}},
        {"moved right 5", {10, 10, 50, 30}, {15, 10, 55, 30}, {{10, 10, 15, 30}, {50, 10, 55, 30}}},
        {"moved down-right",
         {10, 10, 50, 30},
         {20, 20, 60, 40},
         {{10, 20, 20, 30}, {10, 10, 50, 20}, {50, 20, 60, 30}, {20, 30, 60, 40}}},
    };
    // The comparison is of whole vectors, so the order of the strips is checked too: the old
    // rectangle's before the new one's.
    for (const Case& c : cases)
        EXPECT_EQ(HighlightInversions(c.shown, c.next), c.inverted) << c.name;
}

TEST_F(DropTargetTest, HelperShowsThePictureMovesTheHighlightAndKeepsItForTheDrop)
{
    QWidget frame;
    frame.resize(400, 300);
    auto* view = new QWidget(&frame);
    view->setGeometry(0, 0, 400, 300);
    frame.show();
    CView_DropHelper helper;
    // Needed before the enter, because the overlay is created along with the picture and needs a
    // view as its parent.
    helper.SetView(view);
    ASSERT_TRUE(helper.OnDragEnter(QPoint(100, 100), Signals(3)));
    EXPECT_TRUE(helper.IsHoverTimerActive());
    EXPECT_EQ(helper.HoverInterval(), 750);
    // Set after the enter, and placed relative to the enter point (100, 100); the moves then shift
    // it by the pointer's steps.
    helper.SetHighlightRect(QRect(50, 60, 41, 31));
    helper.OnDragOver(QPoint(110, 100));
    EXPECT_TRUE(helper.IsImageShown());
    EXPECT_EQ(helper.ImagePosition(), QPoint(118, 108)) << "8 pixels right of and below the pointer";
    // The pointer went 10 to the right, so the left edge goes from 50 to 60; the next move adds 5
    // and gives 65.
    EXPECT_EQ(helper.GetShownRect(), QRect(60, 60, 41, 31));
    helper.OnDragOver(QPoint(115, 100));
    EXPECT_EQ(helper.GetShownRect(), QRect(65, 60, 41, 31));
    // Removes the highlight from the screen but keeps its rectangle, as a drop handler asks for it
    // after the drag has ended.
    helper.OnDragLeave();
    EXPECT_FALSE(helper.IsHoverTimerActive());
    EXPECT_FALSE(helper.IsImageShown());
    EXPECT_EQ(helper.GetHighlightRect(), QRect(65, 60, 41, 31)) << "the last highlight for the drop";
    // On the screen: shown once, moved as two strips, removed.
    ASSERT_EQ(helper.Inverted().size(), 4u);
    // The four entries are 1 for the first showing, 2 strips for the move by 5 and 1 whole
    // rectangle for the removal, which comes last.
    EXPECT_EQ(helper.Inverted().back(), QRect(65, 60, 41, 31));

    // Resting 750 ms: the view's frame comes forward.
    helper.OnDragEnter(QPoint(10, 10), Signals(1));
    // Called directly, so the test need not wait for the timer to run out.
    helper.OnTimer();
    EXPECT_FALSE(helper.IsHoverTimerActive());
}

/// A control with drop operations that takes every drop.
class CTakingControl final : public QWidget, public IDropOperations
{
public:
    // 4 is the link effect, deliberately different from the copy that the drop is expected to
    // report.
    uint32_t OnDragEnter(const QMimeData*, Qt::KeyboardModifiers, const QPoint&) override { return 4; }
    uint32_t OnDragOver(const QMimeData*, Qt::KeyboardModifiers, const QPoint&) override { return 4; }
    bool OnDrop(const QMimeData*, uint32_t, const QPoint&) override { return ++drops, true; }
    void OnDragLeave() override { ++leaves; }
    int drops = 0, leaves = 0;
};

TEST_F(DropTargetTest, RoutesByKindAndReportsACopy)
{
    CTakingControl control;
    COleDropTargetEx target;
    target.Register(&control);
    EXPECT_TRUE(control.acceptDrops());
    QMimeData data;
    data.setData("ZEZ-Direct", QByteArray());
    QDragEnterEvent enter(QPoint(5, 5), Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers synchronously and passes through installed event filters, so the result
    // can be checked on the next line.
    QCoreApplication::sendEvent(&control, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(&control, &leave);
    EXPECT_EQ(control.leaves, 1);
    // A new enter begins a second drag, this time ended by a drop instead of a leave.
    QCoreApplication::sendEvent(&control, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::LinkAction | Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&control, &drop);
    EXPECT_EQ(control.drops, 1);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction) << "whatever was proposed";
}

/// A view that records what it is asked and answers with `effect`.
class CRecordingView final : public QWidget, public IDropOperations
{
public:
    uint32_t OnDragEnter(const QMimeData*, Qt::KeyboardModifiers keys, const QPoint&) override
    {
        // Kept as raw bits, because the tab strip's marker uses the top bits of the key state.
        enterKeys.push_back(static_cast<uint32_t>(keys.toInt()));
        return effect;
    }
    uint32_t OnDragOver(const QMimeData*, Qt::KeyboardModifiers keys, const QPoint&) override
    {
        overKeys.push_back(static_cast<uint32_t>(keys.toInt()));
        return effect;
    }
    bool OnDrop(const QMimeData*, uint32_t dropEffect, const QPoint&) override
    {
        drops.push_back(dropEffect);
        return true;
    }
    void OnDragLeave() override { ++leaves; }
    // Returned for enter and over alike; tests change it to make the view refuse.
    uint32_t effect = kDropEffectMove;
    std::vector<uint32_t> enterKeys, overKeys, drops;
    int leaves = 0;
};

/// A frame with a tab strip whose tabs show one view each (the current tab's view is active).
class CTabbedFrame final : public QWidget, public IDragHoverFrame
{
public:
    CTabbedFrame()
    {
        tabs = new CControl_DropEnabledTabCtrl(this);
        // The tabs are added before the connection below, so the change to the first tab does not
        // reach the handler.
        for (const char* text : {"Layout", "Page 1", "Page 2"})
            tabs->AddTab(text, 0);
        tabs->setGeometry(0, 0, 300, 24);
        // Keeps the active view in step with the current tab, so after a switch further drag calls
        // go to the new tab's view.
        QObject::connect(tabs, &QTabBar::currentChanged, [this](int i) { active = &views[i]; });
    }
    void StartDragHover() override {}
    void StopDragHover() override {}
    IDropOperations* GetActiveDropTarget() const override { return active; }
    CControl_DropEnabledTabCtrl* tabs;
    CRecordingView views[3];
    CRecordingView* active = &views[0];
};

TEST_F(DropTargetTest, TabStripSwitchesAfterADragRests750Ms)
{
    CTabbedFrame frame;
    CControl_DropEnabledTabCtrl* tabs = frame.tabs;
    frame.show();
    std::vector<int> switched;
    // Connected once the frame is built, so the list holds just the switches caused by the drag.
    QObject::connect(tabs, &QTabBar::currentChanged, [&switched](int i) { switched.push_back(i); });
    QMimeData data;
    data.setData("ZEZ-Direct", QByteArray());
    // The centre of the third tab, index 2, while tab 0 is current.
    const QPoint onPage2 = tabs->tabRect(2).center();
    QDragEnterEvent enter(onPage2, Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tabs, &enter);
    EXPECT_TRUE(tabs->IsHoverTimerActive());
    EXPECT_EQ(tabs->HoverInterval(), 750);
    EXPECT_TRUE(switched.empty());
    tabs->OnHoverTimer();  // 750 ms later
    EXPECT_EQ(tabs->currentIndex(), 2);
    EXPECT_EQ(switched, std::vector<int>({2}));
    // Resting on the current tab changes nothing; leaving stops the timer.
    QCoreApplication::sendEvent(tabs, &enter);
    // The pointer is still over tab 2, which is current by now, so no second change is recorded.
    tabs->OnHoverTimer();
    EXPECT_EQ(switched.size(), 1u);
    QDragLeaveEvent leave;
    // Enters again so that the timer is running when the leave arrives.
    QCoreApplication::sendEvent(tabs, &enter);
    QCoreApplication::sendEvent(tabs, &leave);
    EXPECT_FALSE(tabs->IsHoverTimerActive());
    // The switch made view 2 the active one, so the leave goes there and not to view 0, where the
    // first drag entered.
    EXPECT_EQ(frame.views[2].leaves, 1) << "the active view hears of the leave";
}

TEST_F(DropTargetTest, TabStripHandsTheDragToTheActiveViewWithItsKeyState)
{
    CTabbedFrame frame;
    CControl_DropEnabledTabCtrl* tabs = frame.tabs;
    frame.show();
    QMimeData data;
    data.setData("ZEZ-Direct", QByteArray());
    const QPoint onPage1 = tabs->tabRect(1).center();
    QDragEnterEvent enter(onPage1, Qt::MoveAction, &data, Qt::LeftButton, Qt::ControlModifier);
    QCoreApplication::sendEvent(tabs, &enter);
    QDragMoveEvent move(onPage1, Qt::MoveAction, &data, Qt::LeftButton, Qt::ControlModifier);
    QCoreApplication::sendEvent(tabs, &move);
    EXPECT_TRUE(move.isAccepted()) << "the view's answer is the strip's";
    // Bound before the drop switches tabs, so it keeps naming the view that was active during the
    // drag.
    CRecordingView& first = frame.views[0];
    ASSERT_EQ(first.enterKeys.size(), 1u);
    ASSERT_EQ(first.overKeys.size(), 1u);
    const uint32_t control = static_cast<uint32_t>(Qt::ControlModifier);
    // Control is 0x04000000, so the view sees 0xC4000000: the marker is added to the user's keys
    // and does not replace them.
    EXPECT_EQ(first.enterKeys[0], kTabStripKeyState | control);
    EXPECT_EQ(first.overKeys[0], kTabStripKeyState | control);
    EXPECT_TRUE(IsTabStripDrag(Qt::KeyboardModifiers::fromInt(static_cast<Qt::KeyboardModifiers::Int>(first.enterKeys[0]))));
    // These modifiers make 0x0E000000, which has neither of the two top bits.
    EXPECT_FALSE(IsTabStripDrag(Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier)) << "asked directly";

    // The drop switches to the tab under it at once and goes to the view active before.
    QDropEvent drop(onPage1, Qt::MoveAction, &data, Qt::LeftButton, Qt::ControlModifier);
    QCoreApplication::sendEvent(tabs, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(tabs->currentIndex(), 1);
    // Move is what the view returned for the last drag move; the strip hands that on as the drop's
    // effect.
    EXPECT_EQ(first.drops, std::vector<uint32_t>({kDropEffectMove})) << "with the effect its last answer gave";
    EXPECT_TRUE(frame.views[1].drops.empty());
    EXPECT_FALSE(tabs->IsHoverTimerActive());

    // A view that refuses: the strip refuses too, and still switches under a resting drag.
    frame.views[1].effect = kDropEffectNone;
    // Tab 1 is current after the drop, so its view, now refusing, is the one asked.
    const QPoint onPage2 = tabs->tabRect(2).center();
    QDragEnterEvent enter2(onPage2, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tabs, &enter2);
    QDragMoveEvent move2(onPage2, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tabs, &move2);
    EXPECT_FALSE(move2.isAccepted());
    // Switching does not depend on the view's answer: the user may be on the way to a tab that
    // does accept.
    tabs->OnHoverTimer();
    EXPECT_EQ(tabs->currentIndex(), 2);
}

TEST_F(DropTargetTest, TabStripWithoutAFrameOrAViewDoesNothing)
{
    struct Case
    {
        const char* what;
        bool withFrame;
    };
    // Each case builds its own frame, so both start on tab 0 and a changed index could come only
    // from the calls below.
    for (const Case c : {Case{"no frame", false}, Case{"a frame without a view", true}})
    {
        CTabbedFrame frame;
        QWidget bare;
        CControl_DropEnabledTabCtrl* tabs = frame.tabs;
        // Under a plain widget the strip has no hover frame as its parent.
        if (!c.withFrame)
            tabs->setParent(&bare);
        frame.active = nullptr;
        QMimeData data;
        data.setData("ZEZ-Direct", QByteArray());
        const QPoint onPage2 = tabs->tabRect(2).center();
        // The operations are called directly here, as their return values are what is checked.
        EXPECT_EQ(tabs->OnDragEnter(&data, Qt::NoModifier, onPage2), kDropEffectNone) << c.what;
        EXPECT_FALSE(tabs->IsHoverTimerActive()) << c.what;
        EXPECT_FALSE(tabs->OnDrop(&data, kDropEffectMove, onPage2)) << c.what;
        EXPECT_EQ(tabs->currentIndex(), 0) << c.what;
        // Deleting a child removes it from its parent, so bare does not delete it again.
        if (!c.withFrame)
            delete tabs;
    }
}

}  // namespace drop_target_test
