/*
 * Drives the panel editor, its property box and the panel list and tree through simulated mouse,
 * key and drag input, and compares the widgets with the model behind them. A fixture builds an
 * example studio in a temporary folder, opens it as a document and reaches the views through the
 * same commands the menus send. Dialogs never wait for a user: runner callbacks fill them in and
 * answer them, and the fixture clears the file and sheet runners before it takes the frames down.
 * Within a test the steps build on each other, so moving or removing one changes what the later
 * checks see.
 */
#include "ui/panel_editor/panel_view.h"

#include <gtest/gtest.h>

#include <QMimeData>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include "app/app_test_support.h"
#include "app/editor/editor_commands.h"
#include "app/editor/editor_document.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/file_dialog.h"
#include "app/editor/frame_family.h"
#include "app/example_studio.h"
#include "document/document_test_support.h"
#include "document/drag_components.h"
#include "model/signal.h"
#include "model/matrix.h"
#include "model/model_services.h"
#include "panels/lcd_picture_services.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_pool.h"
#include "ui/controls/dialog_bar.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/panel_editor/panel_drag_test_support.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/dialogs/panels/panel_properties_dialog.h"
#include "ui/panel_editor/panel_list_view.h"
#include "ui/panel_editor/properties/object_properties.h"
#include "ui/panel_editor/properties/object_properties_rules.h"

namespace panel_view_test {

/// A component drag's enter, move and drop at one point; whether the drop was taken.
bool DropAt(QWidget* target, QPoint point)
{
    return panel_drag_test::DragAlong(target, {{point}});
}

/// The editor's own start-up on an application shell with the example studio open.
class PanelViewTest : public ::testing::Test
{
protected:
    PanelViewTest() : m_Shell(SStartupOptions{})
    {
        // Comes before anything that makes a widget, because Qt needs its application object
        // first.
        editor_test::App();
        m_Editor = CreateQtEditor(m_Shell);
        m_Editor->CreateDocumentTemplates();
        // Gives each frame the same size, so clicks and snapshots do not depend on the screen. The
        // destructor takes this default back.
        CFloatingWnd::SetDefaultFrameRect(QRect(0, 0, 1100, 420));
        example_studio::SResult made;
        std::string error;
        example_studio::SOptions options;
        options.signalsPerLayer = 12;
        // EXPECT rather than ASSERT: the ASSERT macros return from the function, which a
        // constructor does not allow. A failed build is therefore reported, but the set-up runs
        // on.
        EXPECT_TRUE(example_studio::BuildExampleStudio(m_Folder.Path(), options, made, error)) << error;
        // The services are in place before the document is constructed and opened, so loading
        // already runs with them.
        SetDocumentServices(document_test::QuietServices());
        InstallModelServices();
        InstallLcdPictureServices();  // as the start-up does: signal keys draw their labels
        m_Document = std::make_unique<CMatrix_Document>(document_test::OptionsFor(m_Folder.Path()));
        EXPECT_TRUE(m_Document->OnOpenDocument(made.configuration));
    }
    ~PanelViewTest() override
    {
        // The runners outlive the fixture, while the lambdas the tests install capture locals by
        // reference. Clearing them keeps a later dialog from calling into a finished test.
        CFileDialog_ExtentionAware::SetRunner(nullptr);
        SetSheetDialogRunner(nullptr);
        // The frames go while the document is still open, since their views refer to it. The queue
        // is drained before the document closes, and the editor is released last.
        GetEditorDocument().DestroyAllFrames();
        CFloatingWnd::SetDefaultFrameRect(std::nullopt);
        editor_test::Drain();
        m_Document->OnCloseDocument();
        m_Editor->CloseWindows();
        m_Editor.reset();
    }

    CPanel* StudioA()
    {
        // Gives the first panel of that name in the document's order, or null when there is none,
        // so callers assert on the result.
        for (CPanel* panel : GetPanels(m_Document->GetMatrix()))
            if (panel->GetName() == example_studio::kPanelName)
                return panel;
        return nullptr;
    }
    /// The panel menu's command for the panel, as the main frame routes it.
    CView_Panel* OpenThroughThePanelMenu(CPanel* panel)
    {
        // A menu item's id is the first item id plus the panel's position in this list: the third
        // panel gets kMenuItemFirst + 2. The panel must belong to the document, as a missing one
        // would give the position after the last.
        const std::vector<CPanel*> panels = GetPanels(m_Document->GetMatrix());
        const auto index = static_cast<uint32_t>(std::find(panels.begin(), panels.end(), panel) - panels.begin());
        EXPECT_TRUE(GetEditorDocument().OnCommand(editor_command::kMenuModePanels));
        EXPECT_TRUE(GetEditorDocument().OnCommand(editor_command::kMenuItemFirst + index));
        // The loop has no break, so if the document has several panel views the last one is
        // returned.
        CView_Panel* found = nullptr;
        for (CView* view : GetDocumentViews(m_Document.get()))
            if (auto* typed = dynamic_cast<CView_Panel*>(view))
                found = typed;
        // The frame is shown and the events are drained before the view is handed out, because the
        // synthetic clicks and grabs need widgets that are laid out.
        if (found)
        {
            found->GetParentFrame()->show();
            editor_test::Drain();
        }
        return found;
    }
    // The rectangle is in view coordinates and mouse events need viewport ones, so the midpoint
    // goes through ToViewport. The division drops the half: edges 8 and 49 give 28. The point
    // holds only until the key moves or the canvas scrolls, so callers ask again each time.
    static QPoint Centre(CView_Panel& view, const CPanel_Item& key)
    {
        const SPanelRect& r = key.GetRect();
        return view.ToViewport((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }

    // The declaration order matters: the temporary home and folder are made before the shell and
    // removed after it, and the document is destroyed before the shell.
    app_test::TempHome m_Home;
    test_support::TempFolder m_Folder;
    CApplicationShell m_Shell;
    std::unique_ptr<IEditorShell> m_Editor;
    std::unique_ptr<CMatrix_Document> m_Document;
};

// Takes one panel from opening to clicking, dragging, nudging by keys, hovering and dropping a
// signal. The rectangles saved along the way are the base for the next comparison.
TEST_F(PanelViewTest, ThePanelMenuOpensStudioAWhereClicksSelectAndMoveKeys)
{
    ASSERT_TRUE(IsViewClassRegistered(CView_Panel::kClassName)) << "registered by the editor's start-up";
    CPanel* panel = StudioA();
    ASSERT_NE(panel, nullptr);
    CView_Panel* view = OpenThroughThePanelMenu(panel);
    ASSERT_NE(view, nullptr) << "the real view, not the not-built one";
    EXPECT_EQ(view->GetLayout().GetPanel(), panel);
    auto* frame = dynamic_cast<CFrame_Family*>(view->GetParentFrame());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->windowTitle().toStdString(), "Panel Edit - (1) Studio A");
    ASSERT_NE(frame->GetTopTabCtrl(), nullptr);
    // The layout tab takes index 0, so a panel with 3 pages has 4 tabs and tab n shows page n - 1.
    EXPECT_EQ(frame->GetTopTabCtrl()->count(), panel->GetPageCount() + 1);
    EXPECT_EQ(frame->GetTopTabCtrl()->tabText(0).toStdString(), "Layout");
    EXPECT_EQ(view->GetLayout().GetPage(), 0) << "a panel with pages opens on page 0";
    // The same command again brings the same editor to the front.
    EXPECT_EQ(OpenThroughThePanelMenu(panel), view);
    snapshot_test::Save(*frame, "CView_Panel-page");

    // Layout mode through the "Layout" tab.
    frame->GetTopTabCtrl()->setCurrentIndex(0);
    // Only the tab control was touched, so this also checks that its change of tab reaches the
    // layout.
    EXPECT_TRUE(view->GetLayout().IsLayoutMode());
    QWidget* viewport = view->GetCanvas()->viewport();
    CPanel_Item* key = panel->GetItem(3);
    // Kept as a copy, because the drag below changes the key's rectangle and the checks need the
    // old one.
    const SPanelRect before = key->GetRect();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, Centre(*view, *key));
    EXPECT_EQ(view->GetLayout().GetCurrent(), key) << "a click selects the key";
    EXPECT_TRUE(view->GetLayout().IsTrackerShown());
    snapshot_test::Save(*frame, "CView_Panel-layout");
    // A drag on the tracker's border above the key moves it by whole grid steps.
    const QPoint border = view->ToViewport(before.left + 10, before.top - 3);
    QTest::mousePress(viewport, Qt::LeftButton, {}, border);
    // Neither 9 nor 18 is a multiple of 4. A key starting at left 40 would end at 49 without
    // snapping, so the zero remainders below show that the position went to the grid.
    QTest::mouseMove(viewport, border + QPoint(9, 18));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, border + QPoint(9, 18));
    const SPanelRect moved = key->GetRect();
    // The same width as before tells a move from a resize, which a drag on the border might also
    // have been.
    EXPECT_EQ(moved.Width(), before.Width());
    EXPECT_EQ(moved.left % 4, 0);
    EXPECT_EQ(moved.top % 4, 0);
    EXPECT_GT(moved.top, before.top) << "moved down";
    EXPECT_GT(moved.left, before.left) << "moved right";
    // Shift+Right makes it wider by 4, Right moves it by 4.
    QTest::keyClick(view->GetCanvas(), Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(key->GetRect().Width(), before.Width() + 4);
    // Wider by 4 with the left edge unchanged means that the right edge did the moving.
    EXPECT_EQ(key->GetRect().left, moved.left);
    // Keys go to the canvas, which handles them itself, while the mouse events above go to its
    // viewport.
    QTest::keyClick(view->GetCanvas(), Qt::Key_Right);
    EXPECT_EQ(key->GetRect().left, moved.left + 4);
    // The status bar shows where the hovered key is.
    QTest::mouseMove(viewport, Centre(*view, *key));
    // Read again because the arrow keys changed the rectangle after the drag. A key at 44, 60 that
    // measures 84 by 40 must read "44, 60 - 84 x 40".
    const SPanelRect now = key->GetRect();
    EXPECT_EQ(frame->GetStatusPane(6)->text().toStdString(),
              std::to_string(now.left) + ", " + std::to_string(now.top) + " - " + std::to_string(now.Width()) + " x " +
                  std::to_string(now.Height()));
    // A signal dropped on a key of the page attaches to it.
    frame->GetTopTabCtrl()->setCurrentIndex(1);
    // Tab 1 is page 0. The drop has to happen on a page, not in layout mode, for the check that
    // follows.
    ASSERT_EQ(view->GetLayout().GetPage(), 0);
    CPanel_Item* first = panel->GetItem(0);
    CMatrix_Component* before0 = first->GetAttachedComponent(0);
    CMatrix_Component* dropped = panel->GetItem(1)->GetAttachedComponent(0);
    ASSERT_NE(dropped, nullptr);
    // The dropped signal must differ from what the key already has, otherwise the final comparison
    // would hold even if the drop did nothing.
    ASSERT_NE(dropped, before0);
    // The dragged components live in a list outside the test. It is emptied before and after, so
    // that this drop carries exactly one signal and the next drag starts with none.
    ClearDragComponents();
    AddDragComponent(dropped, CPanel_Button::eeAttach_PreferSource);
    EXPECT_TRUE(DropAt(viewport, Centre(*view, *first)));
    ClearDragComponents();
    EXPECT_EQ(first->GetAttachedComponent(0), dropped) << "the dropped signal is the key's attachment";
    snapshot_test::Save(*frame, "CView_Panel-page-dropped");
    frame->GetTopTabCtrl()->setCurrentIndex(0);
    // The pixels: the selected key's area differs from the empty panel face.
    const QImage picture = view->GetCanvas()->viewport()->grab().toImage();
    // Compares a pixel in the middle of the key with one at view point (100, 10), which a canvas
    // painted in one flat colour would fail.
    EXPECT_NE(picture.pixelColor(Centre(*view, *key)), picture.pixelColor(view->ToViewport(100, 10))) << "face and margin";
}

// Checks the loader alone, without a document: the size it gives, its reuse of pictures, and null
// for requests it cannot meet.
TEST(PanelToolIcons, TheQtLoaderMakesEachPalettePictureOnce)
{
    editor_test::App();
    CQtPictureLoader loader;
    const auto take = loader.LoadToolIcon(eeKey_Take, CPanelLayout::kToolIconSize);
    ASSERT_NE(take, nullptr);
    EXPECT_EQ(take->width, CPanelLayout::kToolIconSize);
    EXPECT_EQ(take->height, CPanelLayout::kToolIconSize);
    // Compares the pointers, not the pixels, so an equal picture made a second time would fail.
    // The next check compares the pixels, to show that two tools do not share one image.
    EXPECT_EQ(loader.LoadToolIcon(eeKey_Take, CPanelLayout::kToolIconSize), take) << "made once";
    EXPECT_NE(loader.LoadToolIcon(eeKey_Source, CPanelLayout::kToolIconSize)->argb, take->argb);
    EXPECT_EQ(loader.LoadToolIcon(12345, CPanelLayout::kToolIconSize), nullptr) << "no such tool";
    EXPECT_EQ(loader.LoadToolIcon(eeKey_Take, 0), nullptr);
}

// Follows the property box through a change of selection: one key, another key, two keys, and a
// key that is removed while shown.
TEST_F(PanelViewTest, TheBoxShowsTheTabsTheSelectedKeyLists)
{
    CPanel* panel = StudioA();
    ASSERT_NE(panel, nullptr);
    CView_Panel* view = OpenThroughThePanelMenu(panel);
    ASSERT_NE(view, nullptr);
    // The TAKE key of the example: its own page first.
    CPanel_Item* take = nullptr;
    // Stops at the first key with the function, so the test does not depend on where the example
    // places it.
    for (int32_t i = 0; i < panel->GetItemCount() && !take; ++i)
        if (panel->GetItem(i)->GetFunction(0, true) == eeKey_Take)
            take = panel->GetItem(i);
    ASSERT_NE(take, nullptr);
    QTest::mouseClick(view->GetCanvas()->viewport(), Qt::LeftButton, {}, Centre(*view, *take));
    CDialog_ObjectProperties* box = CDialog_ObjectProperties::Get(false);
    ASSERT_NE(box, nullptr) << "the selection made the box";
    CPanel_Button* button = take->GetKey(0, true);
    // The click selects the panel item, but the box holds the button inside it. The page names
    // below are therefore asked of the button too.
    EXPECT_EQ(box->GetObject(), button);
    std::vector<std::string> pages;
    ASSERT_TRUE(button->GetPropertyPageNames(pages));
    EXPECT_EQ(box->GetShownPageClasses(), pages);
    // The titles are made in the order of the page classes, so a position in this list is also the
    // tab's index in the box.
    std::vector<std::string> titles;
    for (const std::string& page : pages)
        titles.push_back(object_properties::PageTitle(page));
    EXPECT_EQ(box->GetTabTitles(), titles);
    EXPECT_EQ(box->GetTabTitles().front(), "Take");
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowTitle().toStdString(), "Properties of \"" + button->GetDisplayName() + "\"");
    // The user picks "Style"; another key that lists it shows it again.
    const auto style = std::find(titles.begin(), titles.end(), "Style");
    // Guards the subtraction that follows, which turns the iterator into a tab index: a third
    // title gives 2.
    ASSERT_NE(style, titles.end());
    box->GetTabBar()->setCurrentIndex(static_cast<int>(style - titles.begin()));
    snapshot_test::Save(*box, "CDialog_ObjectProperties-take");
    CPanel_Item* source = panel->GetItem(0);
    QTest::mouseClick(view->GetCanvas()->viewport(), Qt::LeftButton, {}, Centre(*view, *source));
    EXPECT_EQ(box->GetObject(), source->GetKey(0, true));
    // The new key may list "Style" at another position, so the check goes by the page's title and
    // not by the tab index.
    ASSERT_NE(box->GetCurrentPage(), nullptr);
    EXPECT_EQ(object_properties::PageTitle(box->GetCurrentPage()->GetPageClass()), "Style");
    // Two keys selected: nothing (the box hides, not pinned).
    QTest::mouseClick(view->GetCanvas()->viewport(), Qt::LeftButton, Qt::ShiftModifier, Centre(*view, *take));
    EXPECT_EQ(box->GetObject(), nullptr);
    EXPECT_FALSE(box->isVisible());
    // The key's removal clears the box that shows it.
    QTest::mouseClick(view->GetCanvas()->viewport(), Qt::LeftButton, {}, Centre(*view, *source));
    // The box must show the key again after the two-key selection had emptied it, or the null
    // below would prove nothing about the removal.
    ASSERT_EQ(box->GetObject(), source->GetKey(0, true));
    // Only the hint is sent; the key itself stays in the panel. The hint names the panel item
    // while the box holds its button, so the box has to match one to the other.
    UpdateDocumentViewsNow(m_Document.get(), nullptr, static_cast<int32_t>(EViewUpdateHint::PanelObjectRemoved), source);
    EXPECT_EQ(box->GetObject(), nullptr);
}

// Exports a panel, imports it with each of the three answers, then moves the copy between linkages
// in the tree. The panel count taken near the start is the base for the later counts.
TEST_F(PanelViewTest, ThePanelListExportsAPanelFileThatImportsEqual)
{
    ASSERT_TRUE(GetEditorDocument().OnCommand(editor_command::kPanels));
    CView_PanelList* list = nullptr;
    for (CView* view : GetDocumentViews(m_Document.get()))
        if (auto* typed = dynamic_cast<CView_PanelList*>(view))
            list = typed;
    ASSERT_NE(list, nullptr);
    list->GetParentFrame()->show();
    editor_test::Drain();
    const size_t panels = GetPanels(m_Document->GetMatrix()).size();
    ASSERT_EQ(static_cast<size_t>(list->List()->topLevelItemCount()), panels);
    CPanel* studio = StudioA();
    list->SelectPanel(studio);
    ASSERT_EQ(list->GetSelectedPanel(), studio);
    // The list pads the number to three digits, whereas the tree further down pads it to four.
    EXPECT_EQ(list->List()->currentItem()->text(1).toStdString(), "001");
    snapshot_test::Save(*list->GetParentFrame(), "CView_PanelList");

    const std::filesystem::path file = m_Folder.Path() / "Studio A.zqConsole";
    // Returning true stands for pressing OK. The runner stays installed after the export, so the
    // next two imports pick the same file.
    CFileDialog_ExtentionAware::SetRunner([&](QFileDialog& dialog) {
        dialog.selectFile(QString::fromStdString(file.string()));
        return true;
    });
    ASSERT_TRUE(list->OnCommand(panel_list_command::kExportPanel));
    ASSERT_TRUE(std::filesystem::exists(file));
    // Studio A owns the file's number: Cancel imports nothing, No takes the next free number.
    std::vector<EMessageAnswer> answers = {EMessageAnswer::Cancel, EMessageAnswer::No};
    std::vector<std::string> asked;
    // The cast is to a reference, so a different editor type throws instead of giving a null
    // pointer.
    auto& ui = dynamic_cast<CEditorShell&>(*m_Editor).Ui();
    IUserInterface* previous = m_Shell.App().GetUserInterface();
    m_Shell.App().SetUserInterface(&ui);
    // Each question takes the next prepared answer and its text is recorded. When the answers run
    // out the reply is Cancel, so an unexpected question imports nothing.
    ui.SetBoxRunner([&](const SUserMessage& message, QMessageBox&) {
        asked.push_back(message.text);
        const EMessageAnswer answer = answers.empty() ? EMessageAnswer::Cancel : answers.front();
        if (!answers.empty())
            answers.erase(answers.begin());
        return answer;
    });
    // True means that the command was handled, not that a panel came in; the count below tells
    // that.
    ASSERT_TRUE(list->OnCommand(panel_list_command::kImportPanel));
    EXPECT_EQ(GetPanels(m_Document->GetMatrix()).size(), panels) << "cancelled";
    // No: the properties dialog, prefilled with the next free number, names the copy.
    const int32_t next = CPanel::NextFreePanelNumber(&m_Document->GetMatrix());
    // Stays -1 if the properties dialog never opens, which makes the later comparison with the
    // next number fail.
    int32_t proposed = -1;
    SetSheetDialogRunner([&](QDialog& dialog) {
        auto* properties = dynamic_cast<CDialog_PanelProperties*>(&dialog);
        // Any other dialog is rejected, so it cannot pass for the properties dialog.
        if (!properties)
            return static_cast<int>(QDialog::Rejected);
        // The proposed number is read before the dialog is accepted, and only the name is changed,
        // so the copy's number must be the proposed one.
        proposed = properties->NumberEdit()->value();
        properties->NameEdit()->setText("Studio A imported");
        properties->accept();
        return properties->result();
    });
    ASSERT_TRUE(list->OnCommand(panel_list_command::kImportPanel));
    // One question for each import so far; the properties dialog is not a message box and does not
    // count.
    ASSERT_EQ(asked.size(), 2u);
    const std::vector<CPanel*> after = GetPanels(m_Document->GetMatrix());
    ASSERT_EQ(after.size(), panels + 1);
    // The imported panel is expected at the end of the list; the name and number checks confirm
    // that it is the right one.
    CPanel* imported = after.back();
    EXPECT_EQ(proposed, next);
    EXPECT_EQ(imported->GetName(), "Studio A imported");
    EXPECT_EQ(imported->GetPanelNumber(), next) << "the copy gets a number of its own";
    // Must hold before the loop, which uses the original's indices on the copy.
    ASSERT_EQ(imported->GetItemCount(), studio->GetItemCount());
    EXPECT_EQ(imported->GetPageCount(), studio->GetPageCount());
    for (int32_t i = 0; i < studio->GetItemCount(); ++i)
    {
        const SPanelRect& a = studio->GetItem(i)->GetRect();
        const SPanelRect& b = imported->GetItem(i)->GetRect();
        EXPECT_TRUE(a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom) << i;
        EXPECT_EQ(imported->GetItem(i)->GetFunction(0, true), studio->GetItem(i)->GetFunction(0, true)) << i;
        // The pointers must be equal: the copy refers to the same components of this document, not
        // to duplicates of them.
        EXPECT_EQ(imported->GetItem(i)->GetAttachedComponent(0), studio->GetItem(i)->GetAttachedComponent(0)) << i;
    }
    EXPECT_EQ(static_cast<size_t>(list->List()->topLevelItemCount()), panels + 1) << "the list refilled";
    // A file that is no panel file is reported and changes nothing.
    const std::filesystem::path bad = m_Folder.Path() / "bad.zqConsole";
    std::FILE* out = std::fopen(bad.string().c_str(), "wb");
    std::fputs("not a panel", out);
    std::fclose(out);
    CFileDialog_ExtentionAware::SetRunner([&](QFileDialog& dialog) {
        dialog.selectFile(QString::fromStdString(bad.string()));
        return true;
    });
    // The command counts as handled even though the file is refused, so the unchanged panel count
    // is the real check.
    ASSERT_TRUE(list->OnCommand(panel_list_command::kImportPanel));
    EXPECT_EQ(GetPanels(m_Document->GetMatrix()).size(), panels + 1);

    // The "Linked" tab shows the tree; a panel dropped on "Independent" stays out of pools.
    auto* frame = dynamic_cast<CFrame_Family*>(list->GetParentFrame());
    ASSERT_NE(frame, nullptr);
    frame->OnTabSelChange(1124, 1);
    editor_test::Drain();
    CView_PanelTree* tree = nullptr;
    for (CView* view : GetDocumentViews(m_Document.get()))
        if (auto* typed = dynamic_cast<CView_PanelTree*>(view))
            tree = typed;
    ASSERT_NE(tree, nullptr);
    // "Independent" is the last top-level entry and the linkages come before it, so it is found by
    // counting from the end.
    QTreeWidgetItem* independent = tree->Tree()->topLevelItem(tree->Tree()->topLevelItemCount() - 1);
    ASSERT_EQ(independent->text(0).toStdString(), "Independent");
    // No panel has a linkage yet, so the entry holds the original panels and the imported one.
    EXPECT_EQ(static_cast<size_t>(independent->childCount()), panels + 1);
    EXPECT_FALSE(tree->DropPanel(*imported, independent->child(0))) << "a panel item takes no drop";
    EXPECT_TRUE(tree->DropPanel(*imported, independent));  // the tree is rebuilt
    EXPECT_EQ(imported->GetPool(), nullptr);
    // Fetched from the tree again, because the rebuild made the earlier item pointer stale.
    EXPECT_EQ(tree->Tree()->topLevelItem(tree->Tree()->topLevelItemCount() - 1)->text(0).toStdString(), "Independent");
    // A linkage: the panel dragged onto it joins it, whichever panel the tree has selected.
    auto* pool = new CPanel_Pool(&m_Document->GetMatrix().GetCommissioner());
    pool->SetName("Gallery");
    // The test never deletes the pool itself; from here on it belongs to the matrix's list.
    m_Document->GetMatrix().GetPanelPools().AddTail(pool);
    // The pool was added straight to the model, so the views have to be told before the tree can
    // show it.
    UpdateDocumentViewsNow(m_Document.get(), nullptr, static_cast<int32_t>(EViewUpdateHint::PanelPoolsChanged), pool);
    QTreeWidgetItem* poolItem = tree->Tree()->topLevelItem(0);
    ASSERT_EQ(poolItem->text(0).toStdString(), "Gallery");
    QTreeWidgetItem* last = tree->Tree()->topLevelItem(tree->Tree()->topLevelItemCount() - 1);
    tree->Tree()->setCurrentItem(last->child(0));  // some other panel is selected
    ClearDragComponents();
    AddDragComponent(imported, 0);
    // The item's rectangle is already in viewport coordinates, so its centre can be the drop point
    // without conversion.
    EXPECT_TRUE(DropAt(tree->Tree()->viewport(), tree->Tree()->visualItemRect(poolItem).center()));
    ClearDragComponents();
    EXPECT_EQ(imported->GetPool(), pool) << "the dragged panel moved";
    EXPECT_EQ(studio->GetPool(), nullptr);
    // Asserted first, because the next check reads the child at index 0.
    ASSERT_EQ(tree->Tree()->topLevelItem(0)->childCount(), 1);
    char expected[64];
    // A panel numbered 7 gives "0007 - Studio A imported". The buffer holds 63 characters and
    // longer text would be cut.
    std::snprintf(expected, sizeof expected, "%04d - %s", imported->GetPanelNumber(), imported->GetName().c_str());
    EXPECT_EQ(tree->Tree()->topLevelItem(0)->child(0)->text(0).toStdString(), expected);
    snapshot_test::Save(*frame, "CView_PanelTree");

    // Back on the list: Yes replaces the panel that owns the number by the file's panel.
    frame->OnTabSelChange(1124, 0);
    editor_test::Drain();
    // The tab change may have replaced the list view, so the old pointer is dropped and the view
    // is looked up anew.
    list = nullptr;
    for (CView* view : GetDocumentViews(m_Document.get()))
        if (auto* typed = dynamic_cast<CView_PanelList*>(view))
            list = typed;
    ASSERT_NE(list, nullptr);
    answers = {EMessageAnswer::Yes};
    // The last runner picked the bad file, so the exported one has to be chosen again.
    CFileDialog_ExtentionAware::SetRunner([&](QFileDialog& dialog) {
        dialog.selectFile(QString::fromStdString(file.string()));
        return true;
    });
    // Read before the import replaces the panel. Afterwards `studio` is only compared as a pointer
    // and never followed.
    const int32_t number = studio->GetPanelNumber();
    ASSERT_TRUE(list->OnCommand(panel_list_command::kImportPanel));
    ui.SetBoxRunner(nullptr);
    m_Shell.App().SetUserInterface(previous);
    // One panel went and one came, so the total is the same as after the first successful import.
    EXPECT_EQ(GetPanels(m_Document->GetMatrix()).size(), panels + 1);
    int owners = 0;
    for (CPanel* panel : GetPanels(m_Document->GetMatrix()))
        if (panel->GetPanelNumber() == number)
        {
            ++owners;
            EXPECT_NE(panel, studio) << "replaced by the file's panel";
            EXPECT_EQ(panel->GetName(), example_studio::kPanelName);
        }
    // Zero would mean that the old panel went without a successor, two that the new one was put
    // beside it.
    EXPECT_EQ(owners, 1);
}

}  // namespace panel_view_test
