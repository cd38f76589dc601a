// The boxing window in the running program: the start-up with the Qt editor on the example
// studio, command 23800 opens CFrame_Boxing with its tab strip, status bar, the boxing tree and
// the box frame beside it; the box frame swaps its detail view; 57648 opens a second window on
// the same document, and closing both leaves the document open and unchanged.
#include "app/editor/frame_family.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>

#include <memory>
#include <string>
#include <vector>

#include "app/editor/editor_document.h"
#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/main_frame.h"
#include "document/matrix_document.h"
#include "ui/controls/snapshot_test_support.h"

namespace boxing_frames_program_test {

constexpr uint32_t kBoxingWindow = 23800;
/// A details view class of the test's own, registered while a test runs.
constexpr const char* kOtherDetails = "CView_BoxingTestDetails";

class BoxingFramesProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(editor_test::StartOnTheExample(m_Home, m_Shell));
        RegisterViewClass(kOtherDetails, [] { return new editor_test::CTestView; });
        editor_test::CTestView::Log().erase(kOtherDetails);
    }
    void TearDown() override
    {
        UnregisterViewClass(kOtherDetails);
        editor_test::StopProgram(m_Shell);
    }

    CEditorShell& Editor() { return static_cast<CEditorShell&>(*m_Shell->Editor()); }
    CMatrix_Document& Document() { return *m_Shell->Document(); }
    /// The open boxing frames, oldest first.
    static std::vector<CFrame_Family*> BoxingFrames()
    {
        std::vector<CFrame_Family*> frames;
        for (CFloatingWnd* frame : GetEditorFrames())
            if (frame->GetFrameClass() == "CFrame_Boxing")
                frames.push_back(dynamic_cast<CFrame_Family*>(frame));
        return frames;
    }
    static std::string PaneClass(QSplitter& splitter, int pane)
    {
        auto* view = dynamic_cast<CView*>(splitter.widget(pane));
        return view ? view->GetViewClass() : std::string("(no view)");
    }

    editor_test::ScopedProgramHome m_Home;
    std::unique_ptr<CApplicationShell> m_Shell;
};

TEST_F(BoxingFramesProgramTest, CommandOpensTheFrameWithItsBarTreeAndBoxFrame)
{
    ASSERT_TRUE(Editor().MainFrame()->OnCmdMsg(kBoxingWindow));
    editor_test::Drain();
    ASSERT_EQ(BoxingFrames().size(), 1u);
    CFrame_Family* frame = BoxingFrames().front();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(Editor().MainFrame()->UpdateCommand(kBoxingWindow).checked);

    // The dialog bar of template 476 as bar 188 holding the tab strip 1124 with its picture.
    CDialogBar* bar = frame->GetDialogBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetTemplateId(), 476);
    EXPECT_EQ(bar->objectName(), "188");
    CControl_DropEnabledTabCtrl* tab = frame->GetTopTabCtrl();
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->objectName(), "1124");
    EXPECT_EQ(tab->parentWidget(), bar);
    ASSERT_EQ(tab->count(), 1);
    EXPECT_EQ(tab->tabText(0), "Boxing");
    EXPECT_EQ(tab->GetParameter(0), 0);
    EXPECT_FALSE(tab->tabIcon(0).isNull());
    EXPECT_EQ(tab->iconSize().width(), 18);
    ASSERT_EQ(frame->GetStatusPaneCount(), 1u);
    EXPECT_EQ(frame->GetStatusPane(0)->minimumWidth(), 1000);

    // At least 1024 wide; the tree beside the box frame with its two panes.
    EXPECT_GE(frame->width(), 1024);
    QSplitter* splitter = frame->GetSplitter();
    ASSERT_NE(splitter, nullptr);
    ASSERT_EQ(splitter->count(), 2);
    EXPECT_EQ(PaneClass(*splitter, 0), "CView_BoxingTree");
    auto* box = dynamic_cast<CFrame_Boxing_Box*>(frame->GetPaneFrame());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(splitter->widget(1), box);
    EXPECT_TRUE(box->IsNested());
    EXPECT_TRUE(box->IsSplitterMade());
    EXPECT_TRUE(box->windowTitle().isEmpty());
    ASSERT_NE(box->GetSplitter(), nullptr);
    ASSERT_EQ(box->GetSplitter()->count(), 2);
    EXPECT_EQ(PaneClass(*box->GetSplitter(), 0), "CView_BoxingAspectTree");
    EXPECT_EQ(PaneClass(*box->GetSplitter(), 1), "CView_BoxDetails");
    for (CView* view : frame->findChildren<CView*>())
        EXPECT_EQ(view->GetDocument(), &Document()) << view->GetViewClass();
    EXPECT_EQ(frame->GetActiveView()->GetViewClass(), "CView_BoxingTree");

    // The layout: the bar spans the client, the strip the bar from its left offset, 4 pixels
    // taller than the bar; the panes share the width.
    frame->resize(1180, 520);
    editor_test::Drain();
    EXPECT_EQ(bar->width(), frame->centralWidget()->width());
    EXPECT_EQ(tab->x() + tab->width(), bar->width());
    EXPECT_EQ(tab->height(), bar->height() + 4);
    EXPECT_GT(splitter->widget(0)->width(), 0);
    EXPECT_GT(box->width(), 0);
    EXPECT_GT(box->GetSplitter()->widget(1)->width(), 0);
    snapshot_test::Save(*frame, "program_boxing_frame");
}

TEST_F(BoxingFramesProgramTest, TabChangeStoresTheChosenValue)
{
    ASSERT_TRUE(Editor().MainFrame()->OnCmdMsg(kBoxingWindow));
    editor_test::Drain();
    ASSERT_EQ(BoxingFrames().size(), 1u);
    CFrame_Family* frame = BoxingFrames().front();
    EXPECT_EQ(frame->GetSelectedTab(), 0) << "0 at start";
    // A further tab of another value: choosing it stores that value, the first one 0 again.
    CControl_DropEnabledTabCtrl* tab = frame->GetTopTabCtrl();
    ASSERT_EQ(tab->AddTab("Space 7", 7, 0), 1);
    tab->setCurrentIndex(1);
    EXPECT_EQ(frame->GetSelectedTab(), 7);
    tab->setCurrentIndex(0);
    EXPECT_EQ(frame->GetSelectedTab(), 0);
    // The views stay where they are.
    EXPECT_EQ(PaneClass(*frame->GetSplitter(), 0), "CView_BoxingTree");
}

TEST_F(BoxingFramesProgramTest, ReplaceDetailViewKeepsTheSameClassAndSwapsAnotherAtTheSameSize)
{
    ASSERT_TRUE(Editor().MainFrame()->OnCmdMsg(kBoxingWindow));
    editor_test::Drain();
    ASSERT_EQ(BoxingFrames().size(), 1u);
    CFrame_Family* frame = BoxingFrames().front();
    frame->resize(1180, 520);
    editor_test::Drain();
    auto* box = dynamic_cast<CFrame_Boxing_Box*>(frame->GetPaneFrame());
    ASSERT_NE(box, nullptr);
    QPointer<QWidget> details = box->GetSplitter()->widget(1);
    ASSERT_TRUE(details);
    const QSize size = details->size();
    ASSERT_GT(size.width(), 0);
    const bool modified = Document().IsModified();

    // The same class: the view that is there.
    EXPECT_EQ(box->ReplaceDetailView("CView_BoxDetails"), details.data());

    // Another class: a new view in its place, at its size, after its initial update; the old
    // one is gone, the document stays open and unchanged.
    CView* other = box->ReplaceDetailView(kOtherDetails);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(details) << "the old detail view is destroyed";
    EXPECT_EQ(other->GetViewClass(), kOtherDetails);
    EXPECT_EQ(box->GetSplitter()->widget(1), other);
    EXPECT_EQ(other->GetParentFrame(), box);
    EXPECT_EQ(other->GetDocument(), &Document());
    EXPECT_EQ(box->GetActiveView(), other);
    EXPECT_EQ(editor_test::CTestView::Log()[kOtherDetails].initialUpdates, 1);
    editor_test::Drain();
    EXPECT_EQ(other->size(), size);
    EXPECT_EQ(GetMatrixDocument(), &Document());
    EXPECT_EQ(Document().IsModified(), modified);
    EXPECT_EQ(PaneClass(*box->GetSplitter(), 0), "CView_BoxingAspectTree");
    // Asked again for it: the same view, no second initial update.
    EXPECT_EQ(box->ReplaceDetailView(kOtherDetails), other);
    EXPECT_EQ(editor_test::CTestView::Log()[kOtherDetails].initialUpdates, 1);
    // And back.
    CView* back = box->ReplaceDetailView("CView_BoxDetails");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetViewClass(), "CView_BoxDetails");
    editor_test::Drain();
    EXPECT_EQ(back->size(), size);
}

TEST_F(BoxingFramesProgramTest, NewWindowOpensASecondFrameAndClosingBothKeepsTheDocument)
{
    ASSERT_TRUE(Editor().MainFrame()->OnCmdMsg(kBoxingWindow));
    editor_test::Drain();
    ASSERT_EQ(BoxingFrames().size(), 1u);
    QPointer<CFrame_Family> first = BoxingFrames().front();
    const bool modified = Document().IsModified();

    // 57648 from the main frame's routing while the boxing frame is the active window.
    QApplication::setActiveWindow(first);
    editor_test::Drain();
    ASSERT_EQ(Editor().MainFrame()->GetActiveFloatingWindow(), first.data());
    EXPECT_TRUE(Editor().MainFrame()->UpdateCommand(editor_command::kWindowNew).enabled);
    ASSERT_TRUE(Editor().MainFrame()->OnCmdMsg(editor_command::kWindowNew));
    editor_test::Drain();
    const std::vector<CFrame_Family*> frames = BoxingFrames();
    ASSERT_EQ(frames.size(), 2u);
    QPointer<CFrame_Family> second = frames[0] == first ? frames[1] : frames[0];
    ASSERT_TRUE(second);
    EXPECT_NE(second.data(), first.data());
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(second->GetActiveDocument(), &Document());
    EXPECT_NE(dynamic_cast<CFrame_Boxing_Box*>(second->GetPaneFrame()), nullptr);
    size_t trees = 0;
    for (CView* view : GetDocumentViews(&Document()))
        trees += view->IsKindOf("CView_BoxingTree") ? 1 : 0;
    EXPECT_EQ(trees, 2u);

    // Closing both leaves the document open and unmodified, with no boxing view left.
    EXPECT_TRUE(second->close());
    EXPECT_TRUE(first->close());
    editor_test::Drain();
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_TRUE(BoxingFrames().empty());
    EXPECT_EQ(GetMatrixDocument(), &Document());
    EXPECT_EQ(m_Shell->Document(), &Document());
    EXPECT_EQ(Document().IsModified(), modified);
    for (CView* view : GetDocumentViews(&Document()))
        EXPECT_EQ(view->GetViewClass().rfind("CView_Box", 0), std::string::npos) << view->GetViewClass();
    EXPECT_FALSE(Editor().MainFrame()->UpdateCommand(kBoxingWindow).checked);
}

}  // namespace boxing_frames_program_test
