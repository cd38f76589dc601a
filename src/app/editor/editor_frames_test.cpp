/*
 * Checks the editor frames from opening to closing, with test views under the class names the
 * templates use. The fixture opens a frame by its template order; a test then changes tabs, sends
 * commands or closes it, and reads what the views recorded, by view class, in CTestView::Log().
 * CTestView::Refusing() names the views that refuse a close. A closed frame is deleted only when
 * pending events run, so editor_test::Drain() comes before a check that it is gone. The menu tests
 * add a main frame that passes commands to the editor document.
 */
#include "app/editor/frame_family.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QToolButton>

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPointer>

#include "app/application.h"
#include "app/editor/editor_document.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/main_frame.h"

namespace editor_frames_test {

using editor_test::CTestView;

class EditorFramesTest : public ::testing::Test
{
protected:
    EditorFramesTest() { CFloatingWnd::SetDefaultFrameRect(QRect(50, 100, 1200, 700)); }
    ~EditorFramesTest() override
    {
        // Frames first: this body runs before m_Document is destroyed, and the views in the frames
        // still point to its document.
        GetEditorDocument().DestroyAllFrames();
        // Dropped again, as the rect is shared by the whole process and would reach later tests.
        CFloatingWnd::SetDefaultFrameRect(std::nullopt);
        editor_test::Drain();
    }

    /// Opens the frame of template `order`.
    CFrame_Family* Open(size_t order)
    {
        // Pass only orders 1..25: Get answers null for others, and its result is used directly.
        CView* view = GetEditorDocument().OpenEditorFrame(m_Document.Get(), *GetDocumentTemplates().Get(order));
        return view ? dynamic_cast<CFrame_Family*>(view->GetParentFrame()) : nullptr;
    }

    // Declared before the document, so it is set up first and taken down last.
    editor_test::ScopedTestViews m_Views;
    editor_test::ScopedDocument m_Document;
};

TEST_F(EditorFramesTest, EveryTemplateOpensItsFrameOnTheDocumentAndCloses)
{
    for (size_t order = 1; order <= CDocumentTemplates::kCount; ++order)
    {
        const CDocTemplate& t = *GetDocumentTemplates().Get(order);
        CView* view = GetEditorDocument().OpenEditorFrame(m_Document.Get(), t);
        ASSERT_NE(view, nullptr) << t.frameClass;
        // Turns null when the frame is deleted, which is how the end of the loop tells a closed
        // frame from a hidden one.
        QPointer<CFloatingWnd> frame = view->GetParentFrame();
        ASSERT_TRUE(frame) << t.frameClass;
        EXPECT_EQ(frame->GetFrameClass(), t.frameClass);
        EXPECT_EQ(frame->GetResourceId(), t.resourceId);
        EXPECT_TRUE(frame->isVisible()) << t.frameClass;
        for (CView* v : frame->findChildren<CView*>())
        {
            EXPECT_EQ(v->GetDocument(), &m_Document.Get()) << t.frameClass << " " << v->GetViewClass();
            // At least 1 and not exactly 1, because the log counts per view class and several
            // frames of this loop may hold the same class.
            EXPECT_GE(CTestView::Log()[v->GetViewClass()].initialUpdates, 1) << v->GetViewClass();
        }

        const bool matrix = t.frameClass == std::string("CFrame_MatrixView") || t.frameClass == std::string("CFrame_ViewView");
        // close() answers true for a frame that goes and false for the two matrix classes, which
        // turn the close into a hide.
        EXPECT_EQ(frame->close(), !matrix) << t.frameClass;
        editor_test::Drain();
        if (matrix)
        {
            ASSERT_TRUE(frame) << "a matrix frame hides and stays";
            EXPECT_FALSE(frame->isVisible());
            EXPECT_EQ(frame->GetActiveView(), view);
        }
        else
            EXPECT_FALSE(frame) << t.frameClass << " stays after its close";
    }
}

TEST_F(EditorFramesTest, TemplateViewsArePlacedAsTheFamilySays)
{
    CFrame_Family* gadgets = Open(14);
    ASSERT_NE(gadgets, nullptr);
    ASSERT_NE(gadgets->GetSplitter(), nullptr);
    EXPECT_EQ(dynamic_cast<CView*>(gadgets->GetSplitter()->widget(0))->GetViewClass(), "CView_GadgetTree");
    EXPECT_EQ(dynamic_cast<CView*>(gadgets->GetSplitter()->widget(1))->GetViewClass(), "CView_GadgetParameterList");
    EXPECT_EQ(gadgets->GetStatusPaneCount(), 1u);

    // The modules' template names the gadget tree; the frame builds its own panes.
    CFrame_Family* modules = Open(15);
    EXPECT_EQ(modules->GetActiveView()->GetViewClass(), "CView_ModuleTree");

    CFrame_Family* console = Open(5);
    EXPECT_EQ(console->GetStatusPaneCount(), 7u);
    ASSERT_EQ(console->GetPalettes().size(), 2u);
    EXPECT_EQ(console->GetPalettes()[0]->windowTitle(), "Buttons");
    EXPECT_EQ(console->GetPalettes()[0]->GetColumns(), 3);
    // The palettes of template 5 start hidden, while the one of template 7 further down is visible
    // at once.
    EXPECT_FALSE(console->GetPalettes()[0]->isVisible());
    // The palettes hold their tools with pictures; a click reaches the frame's routing.
    EXPECT_EQ(console->GetPalettes()[0]->GetButtonCount(), 57);
    EXPECT_EQ(console->GetPalettes()[1]->GetButtonCount(), 13);
    EXPECT_FALSE(console->GetPalettes()[1]->GetButton(1)->icon().isNull());
    EXPECT_EQ(console->GetPalettes()[1]->GetButton(1)->toolTip(), "Einfacher Rahmen");
    EXPECT_EQ(console->GetTopTabCtrl()->tabText(0), "Layout");

    CFrame_Family* wall = Open(7);
    ASSERT_EQ(wall->GetStatusPaneCount(), 2u);
    EXPECT_EQ(wall->GetStatusPane(0)->text(), "UMD1");
    EXPECT_EQ(wall->GetStatusPane(1)->text(), "Eingang: ");
    EXPECT_TRUE(wall->GetPalettes()[0]->isVisible());

    CFrame_Family* consoles = Open(4);
    EXPECT_EQ(consoles->GetTopTabCtrl()->tabText(0), "Liste");
    EXPECT_EQ(consoles->GetTopTabCtrl()->tabText(1), "Verbund");
}

TEST_F(EditorFramesTest, WidthLimitsCutTheDefaultWidth)
{
    struct Case
    {
        size_t order;
        int wide;    // default 1200
        int narrow;  // default 450
    };
    // The width is the smaller of the default and the template's limit: order 16 gives min(1200,
    // 700) = 700 and min(450, 700) = 450. Order 1 keeps the 1200, and 450 is below even the
    // smallest limit here, 500.
    const Case cases[] = {{16, 700, 450}, {15, 700, 450}, {12, 700, 450}, {17, 800, 450},
                          {23, 900, 450}, {14, 1000, 450}, {4, 500, 450}, {1, 1200, 450}};
    for (const int width : {1200, 450})
    {
        CFloatingWnd::SetDefaultFrameRect(QRect(50, 100, width, 600));
        for (const Case& c : cases)
        {
            CFrame_Family* frame = Open(c.order);
            ASSERT_NE(frame, nullptr);
            EXPECT_EQ(frame->width(), width == 1200 ? c.wide : c.narrow) << frame->GetFrameClass();
            EXPECT_EQ(frame->height(), 600) << frame->GetFrameClass();
        }
        GetEditorDocument().DestroyAllFrames();
    }
}

TEST_F(EditorFramesTest, TimelineTabsReplaceTheViewAndKeepTheDocument)
{
    CFrame_Family* frame = Open(18);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetActiveView()->GetViewClass(), "CView_Timeline");
    frame->GetTopTabCtrl()->setCurrentIndex(1);  // "By Event"
    CView* list = frame->GetActiveView();
    EXPECT_EQ(list->GetViewClass(), "CView_TimelineList");
    EXPECT_EQ(list->GetDocument(), &m_Document.Get());
    EXPECT_EQ(frame->GetSelectedTab(), 1);
    frame->OnTabSelChange(1124, 1);  // the tab already shown
    // The address is compared, as a view built anew would have the same class and pass a check by
    // name.
    EXPECT_EQ(frame->GetActiveView(), list);
    frame->GetTopTabCtrl()->setCurrentIndex(0);  // "By Day"
    EXPECT_EQ(frame->GetActiveView()->GetViewClass(), "CView_Timeline");
    // The frame's view, the only one on the document, was replaced twice; the document must not
    // end with it.
    EXPECT_EQ(GetMatrixDocument(), &m_Document.Get());
    EXPECT_EQ(GetDocumentViews(&m_Document.Get()).size(), 1u);  // the replaced views are gone
}

TEST_F(EditorFramesTest, TreeTabsReachTheTreeAndTabsWithoutParameterDoNothing)
{
    CFrame_Family* alarms = Open(16);
    alarms->OnTabSelChange(1124, 0);
    // Comparing the whole list shows that the tab arrived once and that opening the frame sent
    // none before.
    EXPECT_EQ(CTestView::Log()["CView_AlarmTree"].tabs, std::vector<int32_t>{0});
    EXPECT_EQ(alarms->GetSelectedTab(), 0);

    CFrame_Family* gpis = Open(13);  // "test": a label without parameter
    CView* before = gpis->GetActiveView();
    gpis->OnTabSelChange(1124, 0);
    // No value at all, which differs from the 0 that the alarm frame has after its first tab.
    EXPECT_FALSE(gpis->GetSelectedTab().has_value());
    EXPECT_EQ(gpis->GetActiveView(), before);
}

TEST_F(EditorFramesTest, SignalListStripSwapsTheListViews)
{
    CFrame_Family* frame = Open(1);
    // Both classes stand in the signal list's row of window kinds, so its toggle command finds the
    // window on either tab.
    frame->GetTopTabCtrl()->setCurrentIndex(1);  // "Pool Managed Signals"
    EXPECT_EQ(frame->GetActiveView()->GetViewClass(), "CView_SignalTargetSourceList");
    frame->GetTopTabCtrl()->setCurrentIndex(0);
    EXPECT_EQ(frame->GetActiveView()->GetViewClass(), "CView_SignalList");
}

TEST_F(EditorFramesTest, FindDialogOpensWithTheLastTextAndF3RepeatsTheLastFind)
{
    CFrame_Family* frame = Open(8);  // the GPI list
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetFindDialog(), nullptr);
    // Opens the dialog without searching: the count of finds below is 1 after the first request,
    // not 2.
    ASSERT_TRUE(frame->OnCommand(57640));  // F3 without a dialog: the dialog
    CFindReplaceDialog* dialog = frame->GetFindDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->GetFindString(), "");
    dialog->SetFindString("Cam 1");
    dialog->RequestFindNext();
    EXPECT_EQ(CTestView::Log()["CView_GpiList"].findNexts, 1);
    frame->OnCommand(57640);  // F3 with the dialog open: the last find again
    EXPECT_EQ(CTestView::Log()["CView_GpiList"].findNexts, 2);
    EXPECT_EQ(CTestView::Log()["CView_GpiList"].lastFind, "Cam 1");
    frame->OnCommand(57636);  // Shift+F3 with the dialog open: nothing new
    EXPECT_EQ(frame->GetFindDialog(), dialog);

    // The dialog is gone after the drain, so the text that a new dialog opens with must come from
    // the frame.
    dialog->reject();
    editor_test::Drain();
    EXPECT_EQ(frame->GetFindDialog(), nullptr);
    EXPECT_EQ(frame->GetLastSearchText(), "Cam 1");
    frame->OnCommand(57636);
    ASSERT_NE(frame->GetFindDialog(), nullptr);
    EXPECT_EQ(frame->GetFindDialog()->GetFindString(), "Cam 1");
    // Opening with the old text searches for nothing by itself; the count stays at 2.
    EXPECT_EQ(CTestView::Log()["CView_GpiList"].findNexts, 2);

    // A frame whose view does not search ignores the find.
    CFrame_Family* gpis = Open(13);
    gpis->OnCommand(57636);
    gpis->GetFindDialog()->RequestFindNext();
    EXPECT_EQ(CTestView::Log()["CView_GPIs"].findNexts, 0);

    bool f3 = false;
    bool shiftF3 = false;
    for (const SAccelerator& a : LoadAcceleratorTable(129))
    {
        f3 |= a.keys == QKeySequence(Qt::Key_F3) && a.command == 57640;
        shiftF3 |= a.keys == QKeySequence(Qt::SHIFT | Qt::Key_F3) && a.command == 57636;
    }
    EXPECT_TRUE(f3 && shiftF3);
}

TEST_F(EditorFramesTest, CrosspointPositionText)
{
    auto* frame = dynamic_cast<CFrame_MatrixView*>(Open(25));
    ASSERT_NE(frame, nullptr);
    frame->ShowCrosspointPosition(0, 0);  // the first pair remembered is (0, 0)
    EXPECT_EQ(frame->GetPositionText(), "");
    struct Case
    {
        int target;
        int source;
        const char* text;
    };
    // The text counts from 1 with six digits, so target 4 reads 000005; -1 leaves its line out.
    // The row (0, 0) shows text now because the pair before it was (-1, -1).
    const Case cases[] = {{4, 9, "T: 000005\r\nS: 000010"},
                          {4, -1, "T: 000005"},
                          {-1, 9, "S: 000010"},
                          {-1, -1, ""},
                          {0, 0, "T: 000001\r\nS: 000001"}};
    for (const Case& c : cases)
    {
        frame->ShowCrosspointPosition(c.target, c.source);
        EXPECT_EQ(frame->GetPositionText().toStdString(), c.text) << c.target << "," << c.source;
    }
    // Set by hand, so that any rewriting of the label would show. The last case was (0, 0), and
    // the same pair must leave the label alone.
    frame->GetPositionLabel()->setText("kept");
    frame->ShowCrosspointPosition(0, 0);  // the same pair again changes nothing
    EXPECT_EQ(frame->GetPositionText(), "kept");

    // The position text takes the last 88 pixels beside the bottom strip.
    CDialogBar* bottom = frame->GetBottomBar();
    // QRect::right() is the last pixel inside, hence the + 1. In a bar 1000 wide the label would
    // take 912..999 and the strip end at 911.
    EXPECT_EQ(frame->GetPositionLabel()->geometry().right() + 1, bottom->width());
    EXPECT_EQ(frame->GetPositionLabel()->width(), CFrame_MatrixView::kPositionWidth);
    EXPECT_EQ(frame->GetBottomTabCtrl()->geometry().right() + 1, bottom->width() - CFrame_MatrixView::kPositionWidth);
    // Headers of 96 pixels.
    EXPECT_EQ(frame->GetMatrixSplitter()->GetRowSize(0), 96);
    EXPECT_EQ(frame->GetMatrixSplitter()->GetColumnSize(0), 96);
    EXPECT_EQ(frame->GetMatrixSplitter()->GetPane(1, 1), frame->GetCrosspointView());
    EXPECT_EQ(frame->GetActiveView(), frame->GetCrosspointView());
}

TEST_F(EditorFramesTest, MatrixStripsReachTheCrosspointView)
{
    auto* frame = dynamic_cast<CFrame_MatrixView*>(Open(21));
    frame->GetTopTabCtrl()->AddTab("Video", 5);
    frame->GetTopTabCtrl()->AddTab("Audio", 7);
    // The tab's parameter 7 must arrive, not its index 1.
    frame->GetTopTabCtrl()->setCurrentIndex(1);
    // Adding the strip's first tab makes it current, so 3 arrives without setCurrentIndex.
    frame->GetBottomTabCtrl()->AddTab("All", 3);
    EXPECT_EQ(CTestView::Log()["CView_Matrix"].topTabs.back(), 7);
    EXPECT_EQ(CTestView::Log()["CView_Matrix"].bottomTabs.back(), 3);
}

TEST_F(EditorFramesTest, ModuleDialogOpenRefusesFrameAndDocumentClose)
{
    CFrame_Family* modules = Open(15);
    QPointer<CFrame_Family> list = Open(1);
    // Only the module tree refuses, yet it blocks the signal list's frame and the document as
    // well.
    CTestView::Refusing().insert("CView_ModuleTree");
    EXPECT_FALSE(list->CanCloseViews());
    EXPECT_FALSE(list->close());
    EXPECT_FALSE(GetEditorDocument().CanCloseDocument(m_Document.Get()));
    EXPECT_FALSE(modules->close());
    EXPECT_FALSE(CTestView::Shown().empty());
    EXPECT_EQ(CTestView::Shown().front(), "532");
    CTestView::Refusing().clear();
    EXPECT_TRUE(GetEditorDocument().CanCloseDocument(m_Document.Get()));
    EXPECT_TRUE(list->close());
    editor_test::Drain();
    EXPECT_FALSE(list);
}

TEST_F(EditorFramesTest, PictureLibraryClosesOnlyWhenItsTreeAgrees)
{
    QPointer<CFrame_Family> frame = Open(12);
    // One pane of the frame refuses, which is enough to keep the whole frame.
    CTestView::Refusing().insert("CView_ButtonImageLibraryTree");
    EXPECT_FALSE(frame->close());
    EXPECT_EQ(CTestView::Log()["CView_ButtonImageLibraryTree"].userMessages, 1);
    EXPECT_EQ(CTestView::Log()["CView_ButtonImages"].userMessages, 0);  // the tree only
    CTestView::Refusing().clear();
    EXPECT_TRUE(frame->close());
    editor_test::Drain();
    EXPECT_FALSE(frame);
}

TEST_F(EditorFramesTest, DragHoverStartsTheFocusTimer)
{
    CFrame_Family* frame = Open(2);
    QMimeData data;
    data.setText("x");
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers before it returns, so the timer can be checked at once.
    QCoreApplication::sendEvent(frame, &enter);
    EXPECT_TRUE(frame->IsDragHoverTimerActive());
    EXPECT_EQ(frame->DragHoverInterval(), 750);
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(frame, &leave);
    EXPECT_FALSE(frame->IsDragHoverTimerActive());
    QCoreApplication::sendEvent(frame, &enter);
    // Called directly to spare the wait; the timer must stop after firing once.
    frame->OnDragHoverTimer();
    EXPECT_FALSE(frame->IsDragHoverTimerActive());
}

/// With a main frame: menus lent by the active frame and given back.
class EditorMenuTest : public EditorFramesTest
{
protected:
    EditorMenuTest() : m_Main(m_App)
    {
        m_Main.Create(false);
        SetMainFrame(&m_Main);
        // Commands that no frame takes go on to the editor document, which the toggle test below
        // relies on.
        m_Main.SetCommandTargets(&GetEditorDocument(), nullptr);
    }
    ~EditorMenuTest() override
    {
        // Needed here although the base does it too: m_Main is destroyed before the base
        // destructor runs, and the frames must go while the main frame still exists.
        GetEditorDocument().DestroyAllFrames();
        SetMainFrame(nullptr);
    }
    void Activate(CFloatingWnd* frame)
    {
        // Does the activation by calls, so the tests do not depend on the window system's focus.
        frame->UpdateMainMenu();
        m_Main.SetActiveFloatingWindow(true, frame);
    }

    CApplication m_App;
    CMainFrame m_Main;
};

TEST_F(EditorMenuTest, ActiveFrameLendsItsMenuUntilItIsDestroyed)
{
    CMenuResource* own = m_Main.GetMenuResource();
    ASSERT_EQ(own, m_Main.GetDefaultMenu());
    QPointer<CFrame_Family> consoles = Open(4);  // resource 129: a menu of its own
    ASSERT_NE(consoles->GetDefaultMenu(), nullptr);
    Activate(consoles);
    EXPECT_EQ(m_Main.GetMenuResource(), consoles->GetDefaultMenu());
    EXPECT_EQ(m_Main.GetActiveFloatingWindow(), consoles.data());

    CFrame_Family* gpis = Open(8);  // resource 197: no menu, the main menu stays
    EXPECT_EQ(gpis->GetDefaultMenu(), nullptr);
    Activate(gpis);
    EXPECT_EQ(m_Main.GetMenuResource(), consoles->GetDefaultMenu());
    Activate(consoles);

    // Commands of the lent menu go to the active frame first.
    consoles->GetDefaultMenu()->FindAction(57636)->trigger();
    EXPECT_NE(consoles->GetFindDialog(), nullptr);

    // Deleted without a close while its menu is lent; the main frame must go back to its own menu
    // and forget the frame.
    delete consoles.data();
    EXPECT_EQ(m_Main.GetMenuResource(), own);
    EXPECT_EQ(m_Main.GetActiveFloatingWindow(), nullptr);
}

TEST_F(EditorMenuTest, DocumentCommandsToggleTheListWindows)
{
    // 22954 opens template 8 through the table of window kinds; the one view found is the list.
    ASSERT_TRUE(m_Main.OnCmdMsg(22954));  // GPI list opens
    ASSERT_EQ(GetDocumentViews(&m_Document.Get()).size(), 1u);
    EXPECT_TRUE(m_Main.UpdateCommand(22954).checked);
    m_Main.OnCmdMsg(22954);  // and closes
    editor_test::Drain();
    EXPECT_TRUE(GetDocumentViews(&m_Document.Get()).empty());

    m_Main.OnCmdMsg(23614);  // master matrix: opened, then hidden, then shown
    ASSERT_EQ(GetEditorFrames().size(), 1u);
    CFloatingWnd* matrix = GetEditorFrames()[0];
    EXPECT_TRUE(matrix->isVisible());
    m_Main.OnCmdMsg(23614);
    EXPECT_FALSE(matrix->isVisible());
    m_Main.OnCmdMsg(23614);
    EXPECT_TRUE(matrix->isVisible());
    // Still one frame: the third command showed the hidden one again instead of making another.
    EXPECT_EQ(GetEditorFrames().size(), 1u);
}

}  // namespace editor_frames_test
