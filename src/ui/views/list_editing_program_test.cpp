// The shared in-place editors in the running program: the start-up with the Qt editor on the
// example studio, the signal list (command 22771) and the meta gadgets (command 23853) edited in
// place through CControl_AutoHideEdit, begun by a click that posts "ZEZ:BeginEditSubItem", and
// the tip of a component drop button of the signal sheet.

#include "engine/request_queue.h"
#include "ui/views/signal_list_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QHoverEvent>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>

#include <memory>
#include <string>

#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/main_frame.h"
#include "core/read_write_lock.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "model/meta_object.h"
#include "model/signal.h"
#include "ui/controls/component_drop.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/signal/signal_sheet.h"
#include "ui/views/meta_view.h"

namespace list_editing_program_test {

constexpr uint32_t kSignalListWindow = 22771;
constexpr uint32_t kMetaWindow = 23853;

class ListEditingProgramTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(editor_test::StartOnTheExample(m_Home, m_Shell)); }
    void TearDown() override { editor_test::StopProgram(m_Shell); }

    CEditorShell& Editor() { return static_cast<CEditorShell&>(*m_Shell->Editor()); }
    CMatrix_Document& Document() { return *m_Shell->Document(); }
    template <class TView>
    TView* Newest()
    {
        return editor_test::NewestView<TView>(&Document());
    }
    /// A left click at the cell's point `at` (viewport coordinates), then the posted begin.
    static void ClickCell(QAbstractItemView& table, const QPoint& at)
    {
        QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, at);
        editor_test::Drain();
    }

    editor_test::ScopedProgramHome m_Home;
    std::unique_ptr<CApplicationShell> m_Shell;
};

TEST_F(ListEditingProgramTest, SignalListLabelEditedInPlaceWalksOnWithTab)
{
    ASSERT_TRUE(Editor().MainFrame()->OnCmdMsg(kSignalListWindow));
    CView_SignalList* list = Newest<CView_SignalList>();
    ASSERT_NE(list, nullptr);
    list->GetParentFrame()->resize(1100, 420);
    list->GetParentFrame()->show();
    // The frame is the active window before the edit starts, so that no late activation moves
    // the focus (and so ends the edit) while it runs.
    ASSERT_TRUE(editor_test::ActivateAndWait(list->GetParentFrame()));
    editor_test::Drain();
    const int columns = list->Rows().ColumnCount();
    ASSERT_GE(columns, 11) << "the example names label levels";
    const int labelColumn = 9;
    ASSERT_NE(list->Rows().LabelLevelOf(labelColumn), 0);
    QTableView& table = *list->Table();
    table.scrollTo(table.model()->index(0, labelColumn));
    const QPoint cell = table.visualRect(table.model()->index(0, labelColumn)).center();

    // A click on an unselected row selects it and opens nothing.
    ClickCell(table, cell);
    EXPECT_FALSE(list->Editor()->isVisible());
    ASSERT_TRUE(table.selectionModel()->isRowSelected(0, {}));
    // Now the row is selected: the click posts the begin and the shared field opens on the cell.
    ClickCell(table, cell);
    CControl_AutoHideEdit* edit = list->Editor();
    ASSERT_TRUE(edit->isVisible());
    EXPECT_EQ(edit->GetRecord().iItem, 0);
    EXPECT_EQ(edit->GetRecord().iSubItem, labelColumn);
    EXPECT_TRUE(table.visualRect(table.model()->index(0, labelColumn)).intersects(edit->geometry()));
    CmSignal* signal = list->Rows().Rows()[0].signal;
    ASSERT_NE(signal, nullptr);
    const int32_t level = list->Rows().LabelLevelOf(labelColumn);
    edit->selectAll();
    QTest::keyClicks(edit, "Studio <A>");
    snapshot_test::Save(*list->GetParentFrame(), "signal_list_in_place_editor");
    QTest::keyClick(edit, Qt::Key_Tab);
    editor_test::Drain();
    {
        CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockRead);
        EXPECT_EQ(signal->GetLabelOrName(level, false), "Studio <A>");
    }
    EXPECT_TRUE(Document().IsModified());
    // Tab moved on: the next label column of the row, or column 9 of the next row.
    ASSERT_TRUE(edit->isVisible());
    EXPECT_NE(edit->GetRecord().iSubItem * 1000 + edit->GetRecord().iItem, labelColumn * 1000);
    QTest::keyClick(edit, Qt::Key_Escape);
    editor_test::Drain();
    EXPECT_FALSE(edit->isVisible());
}

TEST_F(ListEditingProgramTest, MetaAliasEditedThroughBeginEditSubItemIsStored)
{
    CmSignal* owner = nullptr;
    CmSignal* member = nullptr;
    CmAssociated* meta = nullptr;
    {
        CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
        CMatrix& root = Document().GetMatrix();
        ASSERT_GE(root.GetSignals().GetCount(), 2);
        // The first signal without meta gadgets of the example's, and the one after it.
        for (int i = 0; i + 1 < root.GetSignals().GetCount() && !owner; ++i)
            if (auto* signal = dynamic_cast<CmSignal*>(root.GetSignals().GetAt(i)); signal && !signal->GetMeta(false))
            {
                owner = signal;
                member = dynamic_cast<CmSignal*>(root.GetSignals().GetAt(i + 1));
            }
        ASSERT_TRUE(owner && member);
        meta = owner->GetMeta(true);
        meta->AddEntry(member)->SetAlias("Program");
    }
    ASSERT_TRUE(Editor().MainFrame()->OnCmdMsg(kMetaWindow));
    CView_MetaTree* tree = Newest<CView_MetaTree>();
    CView_MetaList* list = Newest<CView_MetaList>();
    ASSERT_TRUE(tree && list);
    list->GetParentFrame()->resize(900, 400);
    list->GetParentFrame()->show();
    ASSERT_TRUE(editor_test::ActivateAndWait(list->GetParentFrame()));
    ASSERT_TRUE(tree->SelectMeta(meta));
    editor_test::Drain();
    ASSERT_EQ(list->Rows().Rows().size(), 1u);
    QTableView& table = *list->Table();
    table.selectRow(0);
    const QRect aliasCell = table.visualRect(table.model()->index(0, CMetaListRows::kAliasColumn));

    // The click near the cell's right end (the drop arrow's room) opens nothing; inside it posts
    // "ZEZ:BeginEditSubItem" and the shared field opens with the alias.
    ClickCell(table, QPoint(aliasCell.right() - 2, aliasCell.center().y()));
    EXPECT_FALSE(list->Editor()->isVisible());
    ClickCell(table, aliasCell.center());
    CControl_AutoHideEdit* edit = list->Editor();
    ASSERT_TRUE(edit->isVisible());
    EXPECT_EQ(edit->text(), "Program");
    EXPECT_EQ(edit->maxLength(), 32);
    // A second begin while the field is open closes it, and nothing is stored.
    PostBeginEditSubItem(list, 0, CMetaListRows::kAliasColumn);
    editor_test::Drain();
    EXPECT_FALSE(edit->isVisible());
    EXPECT_EQ(meta->GetEntries().GetHead()->GetAlias(), "Program");

    PostBeginEditSubItem(list, 0, CMetaListRows::kAliasColumn);
    editor_test::Drain();
    ASSERT_TRUE(edit->isVisible());
    edit->setText("Studio & <Main>");
    QTest::keyClick(edit, Qt::Key_Return);
    editor_test::Drain();
    EXPECT_FALSE(edit->isVisible());
    EXPECT_EQ(meta->GetEntries().GetHead()->GetAlias(), "Studio & <Main>");
    EXPECT_EQ(table.model()->data(table.model()->index(0, CMetaListRows::kAliasColumn)).toString(),
              "Studio & <Main>");

    // The box alias through the same editor; the focus going elsewhere ends it too.
    PostBeginEditSubItem(list, 0, CMetaListRows::kBoxAliasColumn);
    editor_test::Drain();
    ASSERT_TRUE(edit->isVisible());
    edit->setText("Box 7");
    QFocusEvent lost(QEvent::FocusOut, Qt::MouseFocusReason);  // a click elsewhere
    QCoreApplication::sendEvent(edit, &lost);
    EXPECT_FALSE(edit->isVisible());
    editor_test::Drain();
    EXPECT_EQ(meta->GetEntries().GetHead()->GetBoxAlias(), "Box 7");

    // The choice list of the same owner drops down under the alias cell.
    CControl_AutoHideListBox* choices = list->ChoiceList();
    for (const char* text : {"Program", "Preview", "Clean Feed"})
        choices->AddEntry(text, 0);
    SEditRecord record;
    record.iSubItem = CMetaListRows::kAliasColumn;
    record.pszText = "Program";
    choices->BeginEdit(aliasCell, record);
    ASSERT_TRUE(choices->isVisible());
    EXPECT_EQ(choices->geometry().top(), table.viewport()->mapToGlobal(aliasCell.bottomLeft()).y());
    // The pop-up is a window of its own: the snapshot lays it over the list where it shows.
    QWidget& frame = *list->GetParentFrame();
    QImage picture = frame.grab().toImage();
    {
        QPainter painter(&picture);
        painter.drawPixmap(frame.mapFromGlobal(choices->geometry().topLeft()), choices->grab());
    }
    snapshot_test::SaveImage(picture, "meta_list_drop_list_under_cell");
    QTest::keyClick(choices, Qt::Key_Escape);
    editor_test::Drain();
    EXPECT_FALSE(choices->isVisible());

    // The tree's right button over empty space posts "ZEZ:ToolMenu": its tool menu opens.
    QTreeWidget& items = *tree->Tree();
    const QPoint empty(items.viewport()->width() / 2, items.viewport()->height() - 3);
    ASSERT_EQ(items.itemAt(empty), nullptr);
    Q_EMIT items.customContextMenuRequested(empty);
    EXPECT_EQ(tree->GetOpenToolMenu(), nullptr) << "posted, not opened at once";
    editor_test::Drain();
    QMenu* menu = tree->GetOpenToolMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().front()->text(), "&New Meta Gadget");
    menu->close();
    editor_test::Drain();
}

TEST_F(ListEditingProgramTest, SignalSheetDropButtonShowsItsTipAfterTheWait)
{
    ASSERT_TRUE(Editor().MainFrame()->OnCmdMsg(kSignalListWindow));
    CView_SignalList* list = Newest<CView_SignalList>();
    ASSERT_NE(list, nullptr);
    list->Table()->selectRow(0);
    bool checked = false;
    QTimer::singleShot(0, [&] {
        QDialog* dialog = CPropertySheet_Signal::GetOpenSignalSheet();
        CPropertySheet_Signal* sheet = CPropertySheet_Signal::GetOpen();
        if (!dialog || !sheet)
            return;
        CControl_ComponentDrop* button = nullptr;
        for (CPropertyPage_Signal* page : sheet->Pages())
            if (auto* found = page->findChild<CControl_ComponentDrop*>(); found && !button)
            {
                button = found;
                EXPECT_TRUE(sheet->ShowPage(page->Caption())) << page->Caption();
            }
        if (button)
        {
            QApplication::processEvents();
            EXPECT_TRUE(button->isVisible());
            const QPoint at(10, button->height() / 2);
            QHoverEvent enter(QEvent::HoverEnter, QPointF(at), QPointF(button->mapToGlobal(at)), QPointF());
            QCoreApplication::sendEvent(button, &enter);
            EXPECT_TRUE(button->ToolTip().IsWaitActive());
            EXPECT_EQ(button->ToolTip().WaitInterval(), 700);
            EXPECT_FALSE(QToolTip::isVisible()) << "not before the wait";
            button->ToolTip().OnWaitTimer();  // the 700 ms rest
            EXPECT_TRUE(QToolTip::isVisible());
            EXPECT_TRUE(QToolTip::text().startsWith("This DropZone")) << QToolTip::text().toStdString();
            EXPECT_EQ(QToolTip::text(), button->ToolTipText());
            QToolTip::hideText();
            checked = true;
        }
        dialog->reject();
    });
    ASSERT_TRUE(list->OnCommand(signal_list_command::kEditSignal));
    EXPECT_TRUE(checked) << "the sheet opened with a component drop button";
}

}  // namespace list_editing_program_test
