// The boxing window's views in the running program: the start-up with the Qt editor on the
// example studio, command 23800 opens the window; the boxing tree lists the spaces and their
// boxes and renames them by its rules, the aspect tree beside it shows "Sources" and "Targets"
// of the chosen space, the chosen aspect brings the mapping list into the detail pane, and
// signals dropped on a cell map the role in that box and in the columns right of it in the
// order the user arranged them.
#include "engine/request_queue.h"
#include "ui/views/boxing_views.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "app/editor/editor_document.h"
#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/frame_family.h"
#include "app/editor/main_frame.h"
#include "core/read_write_lock.h"
#include "document/drag_components.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "storage/boxing.h"
#include "ui/controls/drop_target.h"
#include "ui/controls/snapshot_test_support.h"

namespace boxing_views_program_test {

constexpr uint32_t kBoxingWindow = 23800;

class BoxingViewsProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(editor_test::StartOnTheExample(m_Home, m_Shell));
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        CMatrix& root = m_Shell->Document()->GetMatrix();
        CBoxing_Core& core = *GetBoxingCore(root);
        m_Studios = core.AddSpace();
        m_Studios->SetName("Studios");
        for (const char* name : {"Studio 1", "Studio 2", "Studio 3", "Studio 4"})
        {
            CBoxing_Box* box = m_Studios->AddBox();
            box->SetName(name);
            m_Boxes.push_back(box);
        }
        m_Suites = core.AddSpace();
        m_Suites->SetName("Edit Suites");
        m_Suites->AddBox()->SetName("Suite A");
        m_Programme = m_Studios->AddMapEntry(eeBoxingEntry_Target);
        m_Programme->SetName("Programme");
        for (CMatrix_Component* element : root.GetSignals())
            if (auto* signal = dynamic_cast<CmSignal*>(element); signal && signal->IsTarget() && m_Signals.size() < 3)
                m_Signals.push_back(signal);
    }
    void TearDown() override
    {
        ClearDragComponents();
        editor_test::StopProgram(m_Shell);
    }

    CEditorShell& Editor() { return static_cast<CEditorShell&>(*m_Shell->Editor()); }
    CMatrix_Document& Document() { return *m_Shell->Document(); }
    /// Opens the window; its tree and box frame.
    void Open()
    {
        ASSERT_TRUE(Editor().MainFrame()->OnCmdMsg(kBoxingWindow));
        editor_test::Drain();
        for (CView* view : GetDocumentViews(&Document()))
        {
            if (auto* tree = dynamic_cast<CView_BoxingTree*>(view))
                m_Tree = tree;
            if (auto* aspects = dynamic_cast<CView_BoxingAspectTree*>(view))
                m_Aspects = aspects;
        }
        ASSERT_NE(m_Tree, nullptr);
        ASSERT_NE(m_Aspects, nullptr);
        m_Frame = dynamic_cast<CFrame_Family*>(m_Tree->GetParentFrame());
        ASSERT_NE(m_Frame, nullptr);
        m_Box = dynamic_cast<CFrame_Boxing_Box*>(m_Frame->GetPaneFrame());
        ASSERT_NE(m_Box, nullptr);
        m_Frame->resize(1180, 480);
        editor_test::Drain();
    }
    std::string DetailClass() const
    {
        auto* view = dynamic_cast<CView*>(m_Box->GetSplitter()->widget(1));
        return view ? view->GetViewClass() : std::string();
    }
    CView_BoxingMappingList* Mapping() const { return dynamic_cast<CView_BoxingMappingList*>(m_Box->GetSplitter()->widget(1)); }
    static std::vector<std::string> TopTexts(const QTreeWidget& tree)
    {
        std::vector<std::string> texts;
        for (int i = 0; i < tree.topLevelItemCount(); ++i)
            texts.push_back(tree.topLevelItem(i)->text(0).toStdString());
        return texts;
    }
    /// The centre of the cell (row, logical column) of the list, in the view's coordinates.
    static QPoint CellPoint(const CView_BoxingMappingList& list, int row, int column)
    {
        QTreeWidget& tree = *list.List();
        const QRect rect = tree.visualItemRect(tree.topLevelItem(row));
        const QPoint at(tree.header()->sectionViewportPosition(column) + tree.header()->sectionSize(column) / 2,
                        rect.center().y());
        return tree.viewport()->mapTo(&list, at);
    }
    static void DragSignals(const std::vector<CmSignal*>& signals)
    {
        ClearDragComponents();
        for (CmSignal* signal : signals)
            AddDragComponent(signal, 0);
    }

    editor_test::ScopedProgramHome m_Home;
    std::unique_ptr<CApplicationShell> m_Shell;
    CBoxing_Space* m_Studios = nullptr;
    CBoxing_Space* m_Suites = nullptr;
    std::vector<CBoxing_Box*> m_Boxes;
    CBoxing_MapEntry* m_Programme = nullptr;
    std::vector<CmSignal*> m_Signals;
    CView_BoxingTree* m_Tree = nullptr;
    CView_BoxingAspectTree* m_Aspects = nullptr;
    CFrame_Family* m_Frame = nullptr;
    CFrame_Boxing_Box* m_Box = nullptr;
};

TEST_F(BoxingViewsProgramTest, SpaceAndAspectBringTheMappingListAndDropsFollowTheColumnOrder)
{
    ASSERT_EQ(m_Signals.size(), 3u);
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(m_Frame->windowTitle(), "Boxing");
    EXPECT_EQ(TopTexts(*m_Tree->Tree()), (std::vector<std::string>{"Edit Suites", "Studios"}));
    EXPECT_EQ(m_Tree->FindItem(m_Studios)->childCount(), 4);
    EXPECT_EQ(DetailClass(), "CView_BoxDetails");
    EXPECT_EQ(m_Aspects->Tree()->topLevelItemCount(), 0);

    // The space: both aspects, none chosen, still the blank details.
    ASSERT_TRUE(m_Tree->Select(m_Studios));
    EXPECT_EQ(m_Aspects->GetSpace(), m_Studios);
    EXPECT_EQ(TopTexts(*m_Aspects->Tree()), (std::vector<std::string>{"Sources", "Targets"}));
    EXPECT_TRUE(m_Aspects->Tree()->selectedItems().isEmpty());
    EXPECT_EQ(DetailClass(), "CView_BoxDetails");

    // The targets: the mapping list with one column per box and the space's target entry.
    ASSERT_TRUE(m_Aspects->SelectAspect(eeBoxingEntry_Target));
    editor_test::Drain();
    CView_BoxingMappingList* list = Mapping();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetSpace(), m_Studios);
    EXPECT_EQ(list->GetAspect(), eeBoxingEntry_Target);
    QTreeWidget& table = *list->List();
    ASSERT_EQ(table.columnCount(), 6);
    EXPECT_EQ(table.headerItem()->text(1), "Description");
    EXPECT_EQ(table.headerItem()->text(2), "Studio 1");
    EXPECT_EQ(table.headerItem()->text(5), "Studio 4");
    ASSERT_EQ(table.topLevelItemCount(), 1);
    EXPECT_EQ(table.topLevelItem(0)->text(1), "Programme");

    // "New Entry": numbered from "Target Entry %d".
    ASSERT_TRUE(list->OnCommand(boxing_command::kNewEntry));
    ASSERT_EQ(table.topLevelItemCount(), 2);
    EXPECT_EQ(table.topLevelItem(1)->text(1), "Target Entry 1");

    // The user moves "Studio 4" left of "Studio 3"; three signals dropped on the "Studio 2" cell
    // go to the second box and then to the columns right of it as they are shown.
    table.header()->moveSection(table.header()->visualIndex(5), table.header()->visualIndex(4));
    editor_test::Drain();
    DragSignals(m_Signals);
    const QPoint cell = CellPoint(*list, 0, 3);
    EXPECT_EQ(list->OnDragEnter(nullptr, {}, cell), kDropEffectLink);
    EXPECT_EQ(list->OnDragOver(nullptr, {}, cell), kDropEffectLink);
    EXPECT_TRUE(list->OnDrop(nullptr, kDropEffectLink, cell));
    EXPECT_EQ(m_Programme->SignalIn(m_Boxes[0]), nullptr);
    EXPECT_EQ(m_Programme->SignalIn(m_Boxes[1]), m_Signals[0]);
    EXPECT_EQ(m_Programme->SignalIn(m_Boxes[3]), m_Signals[1]);
    EXPECT_EQ(m_Programme->SignalIn(m_Boxes[2]), m_Signals[2]);
    EXPECT_EQ(table.topLevelItem(0)->text(3).toStdString(), m_Signals[0]->GetDecoratedName());
    EXPECT_EQ(table.topLevelItem(0)->text(5).toStdString(), m_Signals[1]->GetDecoratedName());
    EXPECT_EQ(table.topLevelItem(0)->text(4).toStdString(), m_Signals[2]->GetDecoratedName());
    EXPECT_TRUE(table.topLevelItem(0)->text(2).isEmpty());
    EXPECT_TRUE(Document().IsModified());

    // A drop on the description maps nothing.
    CBoxing_MapEntry* second = m_Studios->FindMapEntryByName("Target Entry 1");
    ASSERT_NE(second, nullptr);
    DragSignals({m_Signals[0]});
    EXPECT_FALSE(list->OnDrop(nullptr, kDropEffectLink, CellPoint(*list, 1, 1)));
    EXPECT_EQ(second->GetLinks().GetCount(), 0);

    // "Remove Signal" on the "Studio 2" cell of the first row.
    std::unique_ptr<QMenu> menu(list->BuildContextMenu(0, 3));
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions()[2]->text(), "&Remove Signal");
    EXPECT_TRUE(menu->actions()[2]->isEnabled());
    menu.reset();
    ASSERT_TRUE(list->OnCommand(boxing_command::kRemoveSignal));
    EXPECT_EQ(m_Programme->SignalIn(m_Boxes[1]), nullptr);
    EXPECT_TRUE(table.topLevelItem(0)->text(3).isEmpty());
    m_Tree->FindItem(m_Studios)->setExpanded(true);
    m_Frame->resize(1400, 420);
    m_Frame->GetSplitter()->setSizes({260, 1140});
    m_Box->GetSplitter()->setSizes({180, 960});
    editor_test::Drain();
    snapshot_test::Save(*m_Frame, "program_boxing_mapping_list");

    // A box chosen in the tree empties the aspect tree and the details go blank again.
    ASSERT_TRUE(m_Tree->Select(m_Boxes[0]));
    editor_test::Drain();
    EXPECT_EQ(m_Aspects->GetSpace(), nullptr);
    EXPECT_EQ(m_Aspects->Tree()->topLevelItemCount(), 0);
    EXPECT_EQ(DetailClass(), "CView_BoxDetails");
}

TEST_F(BoxingViewsProgramTest, TreeRenamesByItsRulesCreatesAndDeletes)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    QApplication::setActiveWindow(m_Frame);
    editor_test::Drain();
    // A rename typed in place to another space's name is refused: the old name stays.
    QTreeWidgetItem* studios = m_Tree->FindItem(m_Studios);
    ASSERT_NE(studios, nullptr);
    m_Tree->Tree()->setCurrentItem(studios);
    ASSERT_TRUE(m_Tree->OnCommand(boxing_command::kRename));
    auto* edit = m_Tree->Tree()->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr) << "F2 opens the label for editing";
    edit->setText("  edit   suites ");
    QTest::keyClick(edit, Qt::Key_Return);
    editor_test::Drain();
    EXPECT_EQ(m_Studios->GetName(), "Studios");
    EXPECT_EQ(m_Tree->FindItem(m_Studios)->text(0), "Studios");
    // A free name, typed with extra blanks, is taken cleaned.
    EXPECT_TRUE(m_Tree->EndLabelEdit(m_Tree->FindItem(m_Studios), "  Main   Studios "));
    EXPECT_EQ(m_Studios->GetName(), "Main Studios");
    EXPECT_EQ(m_Tree->FindItem(m_Studios)->text(0), "Main Studios");
    // Two boxes of one space may not share a name.
    EXPECT_FALSE(m_Tree->EndLabelEdit(m_Tree->FindItem(m_Boxes[1]), "studio 1"));
    EXPECT_EQ(m_Boxes[1]->GetName(), "Studio 2");

    // The context menus: nothing chosen, a space, a box.
    std::unique_ptr<QMenu> menu(m_Tree->BuildContextMenu(nullptr));
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "&New Space");
    menu.reset(m_Tree->BuildContextMenu(m_Tree->FindItem(m_Boxes[0])));
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "&Delete Box");
    menu.reset();

    // "New Space" names it and opens its label; "New Box" under it.
    ASSERT_TRUE(m_Tree->OnCommand(boxing_command::kNewSpace));
    editor_test::Drain();
    CBoxing_Space* added = GetBoxingCore(Document().GetMatrix())->FindSpaceByName("New Space");
    ASSERT_NE(added, nullptr);
    ASSERT_NE(m_Tree->FindItem(added), nullptr);
    EXPECT_EQ(m_Tree->GetSelected(), added);
    if (auto* open = m_Tree->Tree()->findChild<QLineEdit*>())
        QTest::keyClick(open, Qt::Key_Escape);
    ASSERT_TRUE(m_Tree->OnCommand(boxing_command::kNewBox));
    editor_test::Drain();
    ASSERT_EQ(added->GetBoxes().GetCount(), 1);
    EXPECT_EQ(added->GetBoxes().GetAt(0)->GetName(), "New Box");
    EXPECT_EQ(m_Tree->FindItem(added)->childCount(), 1);
    if (auto* open = m_Tree->Tree()->findChild<QLineEdit*>())
        QTest::keyClick(open, Qt::Key_Escape);
    // "New Box" with a box selected does nothing.
    ASSERT_TRUE(m_Tree->OnCommand(boxing_command::kNewBox));
    EXPECT_EQ(added->GetBoxes().GetCount(), 1);

    // Signals dragged over the trees are announced but not dropped.
    DragSignals({m_Signals.at(0)});
    EXPECT_EQ(m_Tree->OnDragEnter(nullptr, {}, QPoint(20, 20)), kDropEffectLink);
    EXPECT_EQ(m_Tree->OnDragOver(nullptr, {}, QPoint(20, 20)), kDropEffectNone);
    EXPECT_FALSE(m_Tree->OnDrop(nullptr, kDropEffectLink, QPoint(20, 20)));

    // Deleting the space removes its item and its boxes' items; the box pane lets it go first.
    ASSERT_TRUE(m_Tree->Select(m_Studios));
    ASSERT_TRUE(m_Aspects->SelectAspect(eeBoxingEntry_Target));
    ASSERT_NE(Mapping(), nullptr);
    ASSERT_TRUE(m_Tree->OnCommand(boxing_command::kDelete));
    editor_test::Drain();
    EXPECT_EQ(GetBoxingCore(Document().GetMatrix())->FindSpaceByName("Main Studios"), nullptr);
    EXPECT_EQ(TopTexts(*m_Tree->Tree()), (std::vector<std::string>{"Edit Suites", "New Space"}));
    EXPECT_EQ(m_Aspects->GetSpace(), nullptr);
    EXPECT_EQ(DetailClass(), "CView_BoxDetails");
    snapshot_test::Save(*m_Frame, "program_boxing_tree");
}

}  // namespace boxing_views_program_test
