// The storage window in the running program: the start-up with the Qt editor on the example
// studio, command 22785 opens CFrame_Storage with the storage tree and the content list; the tree
// tells the list what to show, components dropped on a folder join its template, "What to Store"
// is chosen in place for several rows at once, an empty rename changes nothing, a bin goes out to
// a ".tqzStore" file and comes back through the context menu (over the bin, or as a new bin once
// it was deleted), another configuration's file is refused, and stored connects that are made now
// turn green 100 ms after the routing switched.
#include "ui/views/storage_tree_view.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QMenu>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/editor/editor_document.h"
#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/file_dialog.h"
#include "app/editor/main_frame.h"
#include "app/editor/qt_user_interface.h"
#include "core/read_write_lock.h"
#include "document/drag_components.h"
#include "document/matrix_document.h"
#include "model/matrix.h"
#include "engine/ticket_connect.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "storage/boxing.h"
#include "storage/storage_bin.h"
#include "storage/stored_entries.h"
#include "ui/controls/drop_target.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/views/storage_content_list.h"

namespace storage_views_program_test {

constexpr uint32_t kStorageWindow = 22785;
// Sent by hand in the last test, which switches a signal directly in the model and so has to tell
// the views itself.
constexpr int32_t kHintSignalsSwitched = 47;

// Starts the program on the example studio and adds a folder "Studio A" with one bin of two
// entries and an empty folder "Archive". The window is not opened here: a test calls Open()
// itself, so that it can first add storages or boxes that the tree must find when it is built.
class StorageViewsProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal assertion inside a helper only leaves that helper. The wrapper makes SetUp stop
        // too, before the lines below use a shell that did not start.
        ASSERT_NO_FATAL_FAILURE(editor_test::StartOnTheExample(m_Home, m_Shell));
        // Held to the end of SetUp, because everything below reads or changes the model. It is
        // released before the test body runs and opens the window.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        CMatrix& root = Document().GetMatrix();
        // Takes the first two targets and the first two other signals and skips elements that are
        // no signals. The second condition tests IsTarget() again on purpose: once two targets are
        // found, a third one fails the first condition and would otherwise land among the sources.
        for (CMatrix_Component* element : root.GetSignals())
            if (auto* signal = dynamic_cast<CmSignal*>(element))
            {
                if (signal->IsTarget() && m_Targets.size() < 2)
                    m_Targets.push_back(signal);
                else if (!signal->IsTarget() && m_Sources.size() < 2)
                    m_Sources.push_back(signal);
            }
        // The tests index both vectors with 0 and 1, so fewer than two of either kind must end the
        // test here.
        ASSERT_EQ(m_Targets.size(), 2u);
        ASSERT_EQ(m_Sources.size(), 2u);
        m_Studio = new CMatrix_Storage(&root.GetCommissioner());
        m_Studio->Rename("Studio A");
        m_Studio->RegisterInMatrix();
        m_Show = m_Studio->CreateBin();
        // The colon and the slash matter to the export test: the label has to come back from the
        // file with both, although the file's own name has underscores in their place.
        m_Show->Rename("Show: A/B");
        // Entry i pairs target i with source i. The last test makes only pair 0, so row 0 must
        // turn green and row 1 must not.
        for (size_t i = 0; i < 2; ++i)
            m_Show->AddStoreEntry(new CMatrix_StoreSignal(&root.GetCommissioner(), m_Targets[i], m_Sources[i]));
        m_Archive = new CMatrix_Storage(&root.GetCommissioner());
        m_Archive->Rename("Archive");
        m_Archive->RegisterInMatrix();
    }
    // GoogleTest calls this even after a fatal failure in SetUp, hence the tests for a missing
    // shell or editor. The box runner captures the fixture, so it is removed while the fixture and
    // the editor still exist; the program stops last.
    void TearDown() override
    {
        ClearDragComponents();
        CFileDialog_ExtentionAware::SetRunner(nullptr);
        if (m_Shell && m_Shell->Editor())
            Editor().Ui().SetBoxRunner(nullptr);
        editor_test::StopProgram(m_Shell);
    }

    CEditorShell& Editor() { return static_cast<CEditorShell&>(*m_Shell->Editor()); }
    CMatrix_Document& Document() { return *m_Shell->Document(); }
    // Opens the window by its menu command, as the user would, and picks the two views out of all
    // views of the document by their type. m_Tree and m_List are null until this has run.
    void Open()
    {
        ASSERT_TRUE(Editor().MainFrame()->OnCmdMsg(kStorageWindow));
        editor_test::Drain();
        for (CView* view : GetDocumentViews(&Document()))
        {
            if (auto* tree = dynamic_cast<CView_StorageTree*>(view))
                m_Tree = tree;
            if (auto* list = dynamic_cast<CView_StorageContentList*>(view))
                m_List = list;
        }
        ASSERT_NE(m_Tree, nullptr);
        ASSERT_NE(m_List, nullptr);
        // Both pointers could be set and still belong to different windows, and then a selection
        // in the tree would not have to reach this list.
        ASSERT_EQ(m_Tree->GetParentFrame(), m_List->GetParentFrame()) << "one window";
        // A fixed size keeps the row points and pictures taken later independent of the size the
        // frame opens with.
        m_Tree->GetParentFrame()->resize(900, 420);
        editor_test::Drain();
    }
    /// Answers every question with `answer` and keeps the texts.
    void Answer(EMessageAnswer answer)
    {
        // A message with only an OK button gets Ok whatever `answer` is, so failure reports pass
        // through the same runner. A second call replaces the answer but keeps the texts in
        // m_Asked, so a test that counts them again must clear the list first.
        Editor().Ui().SetBoxRunner([this, answer](const SUserMessage& message, QMessageBox&) {
            m_Asked.push_back(message.text);
            return message.buttons == EMessageButtons::Ok ? EMessageAnswer::Ok : answer;
        });
    }
    void ChooseFile(const std::filesystem::path& path)
    {
        // The path is captured by value because the runner outlives this call. It stays set until
        // the next ChooseFile or TearDown, so one choice serves several dialogs: the export test
        // writes and twice reads the same file with it.
        CFileDialog_ExtentionAware::SetRunner([path](QFileDialog& dialog) {
            dialog.selectFile(QString::fromStdString(path.string()));
            return true;
        });
    }
    /// Runs the command of the context-menu entry `text` of `node`.
    void RunMenuEntry(CStorageTreeNode* node, const std::string& text)
    {
        // The right click selects the node the menu is for.
        ASSERT_TRUE(m_Tree->Select(node));
        // The caller owns the menu. It lives to the end of this method, so the action's data is
        // still there when the command runs.
        std::unique_ptr<QMenu> menu(m_Tree->BuildContextMenu(node));
        ASSERT_NE(menu, nullptr);
        // Compares the whole text, including the "&" of a mnemonic, so the caller must pass
        // "&Delete" and not "Delete". Only the top level is searched; entries of a submenu need
        // their own lookup, as in the test of the boxing space.
        for (QAction* action : menu->actions())
            if (action->text().toStdString() == text)
            {
                ASSERT_TRUE(action->isEnabled()) << text;
                ASSERT_TRUE(m_Tree->OnCommand(action->data().toUInt()));
                return;
            }
        FAIL() << "no entry " << text;
    }
    /// The open label editor of the tree, or null.
    QLineEdit* OpenEditor() const
    {
        // Qt hides a closed label editor at once but deletes it later, so a search may still find
        // an old one. Only a visible editor counts as open.
        for (QLineEdit* edit : m_Tree->Tree()->findChildren<QLineEdit*>())
            if (edit->isVisible())
                return edit;
        return nullptr;
    }
    static std::vector<std::string> Labels(const CStorageTreeNode* node)
    {
        std::vector<std::string> labels;
        // Only the direct children, in tree order, so a comparison with the result checks the
        // sorting as well as the names.
        for (const auto& child : node->GetChildren())
            labels.push_back(child->GetLabel());
        return labels;
    }
    std::vector<std::string> ListColumn(int column) const
    {
        std::vector<std::string> texts;
        for (int row = 0; row < m_List->List()->topLevelItemCount(); ++row)
            texts.push_back(m_List->List()->topLevelItem(row)->text(column).toStdString());
        return texts;
    }

    // Declared before m_Shell, so it is destroyed after it: the program's home outlasts the
    // program.
    editor_test::ScopedProgramHome m_Home;
    std::unique_ptr<CApplicationShell> m_Shell;
    // Borrowed from the document's matrix, like the storages below; the fixture deletes none of
    // them.
    std::vector<CmSignal*> m_Targets;
    std::vector<CmSignal*> m_Sources;
    CMatrix_Storage* m_Studio = nullptr;
    CMatrix_StorageBin* m_Show = nullptr;
    CMatrix_Storage* m_Archive = nullptr;
    CView_StorageTree* m_Tree = nullptr;
    CView_StorageContentList* m_List = nullptr;
    std::vector<std::string> m_Asked;
};

// The steps build on each other: the template reaches three entries by two drops on the folder,
// and the later drag onto the list must leave it at three.
TEST_F(StorageViewsProgramTest, TheTreeChoosesWhatTheListShowsAndDropsFillTheTemplate)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    CFloatingWnd* frame = m_Tree->GetParentFrame();
    EXPECT_EQ(frame->GetFrameClass(), "CFrame_Storage");
    EXPECT_EQ(frame->windowTitle(), "Storage Groups");
    CStorageTreeNode* root = m_Tree->Model().Nodes().Root();
    ASSERT_NE(root, nullptr);
    // The example's "Presets", then the folders made here.
    EXPECT_EQ(Labels(root), (std::vector<std::string>{"Presets", "Studio A", "Archive"}));
    EXPECT_TRUE(m_Tree->Tree()->isExpanded(m_Tree->Model().IndexOf(root)));
    EXPECT_EQ(m_List->Rows().GetStorage(), nullptr) << "nothing chosen yet";

    // The bin: its entries, two columns.
    ASSERT_TRUE(m_Tree->SelectComponent(m_Show));
    // Nothing is drained after the selection, so the list must already have followed when
    // SelectComponent returns.
    EXPECT_EQ(m_List->Rows().GetStorage(), m_Show);
    EXPECT_EQ(m_List->List()->columnCount(), 2);
    EXPECT_EQ(m_List->List()->headerItem()->text(1), "Storage Object");
    EXPECT_EQ(ListColumn(0), (std::vector<std::string>{"0001", "0002"}));

    // A signal dropped on the folder joins its template; the list shows the folder.
    CStorageTreeNode* studio = m_Tree->FindNode(m_Studio);
    ASSERT_NE(studio, nullptr);
    ClearDragComponents();
    // What is dragged lies in the shared list of drag components. That is why the handlers below
    // get null for the mime data, and why the list is cleared before another drag.
    AddDragComponent(m_Sources[0], 0);
    const QPoint onStudio = m_Tree->PointOf(studio);
    EXPECT_EQ(m_Tree->OnDragEnter(nullptr, {}, onStudio), kDropEffectLink);
    EXPECT_EQ(m_Tree->OnDragOver(nullptr, {}, onStudio), kDropEffectLink);
    EXPECT_EQ(m_Tree->OnDragOver(nullptr, {}, m_Tree->PointOf(m_Tree->FindNode(m_Show))), kDropEffectNone)
        << "nothing drops on a bin";
    // The last drag-over was on the bin and was refused. The drop must still succeed, because it
    // is judged by the point it is given.
    EXPECT_TRUE(m_Tree->OnDrop(nullptr, kDropEffectLink, onStudio));
    // The list is not cleared first, so this drop carries both signals: one entry from the first
    // drop plus two from this one makes three. Duplicates are kept, and a drop leaves the drag
    // list as it was.
    AddDragComponent(m_Sources[1], 0);
    EXPECT_TRUE(m_Tree->OnDrop(nullptr, kDropEffectLink, onStudio));
    EXPECT_EQ(m_Studio->GetTemplate().GetSize(), 3) << "the first signal twice, then the second";
    // The bin was shown until now, so the drop must also have selected the folder it landed on.
    EXPECT_EQ(m_List->Rows().GetStorage(), m_Studio);
    EXPECT_EQ(m_List->List()->columnCount(), 3);
    EXPECT_EQ(m_List->List()->headerItem()->text(2), "What to Store");
    ASSERT_EQ(m_List->List()->topLevelItemCount(), 3);
    // Picture 3 goes with a folder that has template entries; the next test sees 1 on the same
    // folder after its entries are deleted.
    EXPECT_EQ(m_Tree->FindNode(m_Studio)->GetImage(), 3);

    // The folder dragged onto the list: a storage is nothing the list takes; a signal is, and the
    // drop only marks the row under it.
    ClearDragComponents();
    AddDragComponent(m_Studio, 0, m_Tree);
    const QRect secondRow = m_List->List()->visualItemRect(m_List->List()->topLevelItem(1));
    // The item's rectangle is in viewport coordinates, while the list's drop handlers take a point
    // of the view. Without the mapping the point would miss by the height of the header.
    const QPoint onRow = m_List->List()->viewport()->mapTo(m_List, secondRow.center());
    EXPECT_EQ(m_List->OnDragEnter(nullptr, {}, onRow), kDropEffectNone);
    ClearDragComponents();
    AddDragComponent(m_Targets[0], 0);
    EXPECT_EQ(m_List->OnDragEnter(nullptr, {}, onRow), kDropEffectLink);
    EXPECT_EQ(m_List->OnDragOver(nullptr, {}, onRow), kDropEffectLink);
    EXPECT_FALSE(m_List->OnDrop(nullptr, kDropEffectLink, onRow));
    EXPECT_EQ(m_List->List()->currentItem(), m_List->List()->topLevelItem(1));
    EXPECT_EQ(m_Studio->GetTemplate().GetSize(), 3);

    // A folder dragged onto its own... the archive moves under the studio; the studio cannot go
    // under the archive then.
    ClearDragComponents();
    AddDragComponent(m_Archive, 0, m_Tree);
    // The same link effect that adds a signal to a template moves the folder when the dragged
    // component is a storage.
    EXPECT_TRUE(m_Tree->OnDrop(nullptr, kDropEffectLink, m_Tree->PointOf(m_Tree->FindNode(m_Studio))));
    EXPECT_EQ(m_Archive->GetParent(), m_Studio);
    ClearDragComponents();
    AddDragComponent(m_Studio, 0, m_Tree);
    EXPECT_FALSE(m_Tree->OnDrop(nullptr, kDropEffectLink, m_Tree->PointOf(m_Tree->FindNode(m_Archive))));
    // A folder at the top level has no parent storage: the "Root" node exists only in the tree.
    EXPECT_EQ(m_Studio->GetParent(), nullptr);
    EXPECT_EQ(Labels(m_Tree->FindNode(m_Studio)), (std::vector<std::string>{"Show: A/B", "Archive"}));

    ASSERT_TRUE(m_Tree->SelectComponent(m_Studio));
    snapshot_test::Save(*frame, "program_storage_window");
}

// The choice is opened on row 0 alone but must reach both selected rows, in the model as well as
// in the shown texts.
TEST_F(StorageViewsProgramTest, WhatToStoreIsChosenInPlaceForEverySelectedRow)
{
    {
        // The block gives the lock back before the window opens, with the entries already in
        // place.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        m_Studio->AddTemplateEntry(m_Sources[0]);
        m_Studio->AddTemplateEntry(m_Sources[1]);
    }
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_TRUE(m_Tree->SelectComponent(m_Studio));
    ASSERT_EQ(m_List->List()->topLevelItemCount(), 2);
    const CStorageContentRows::SRow& first = m_List->Rows().Rows()[0];
    ASSERT_GT(first.choices.size(), 1u) << "a signal offers several capture kinds";
    EXPECT_FALSE(m_List->DropButtonRect(0).isEmpty());
    // Value and text are copied before the edit, so the checks afterwards do not depend on what
    // the edit does to the rows that `first` refers to.
    const int32_t chosen = first.choices.back().value;
    const std::string chosenText = first.choices.back().text;

    m_List->List()->topLevelItem(0)->setSelected(true);
    m_List->List()->topLevelItem(1)->setSelected(true);
    // NoUpdate makes row 0 current without touching the selection. The default would select row 0
    // alone, and the choice would then reach only one row.
    m_List->List()->setCurrentItem(m_List->List()->topLevelItem(0), 0, QItemSelectionModel::NoUpdate);
    // A press on the button of the current row opens the list; beside it in the cell, nothing.
    const QRect button = m_List->DropButtonRect(0);
    EXPECT_TRUE(m_List->IsOnDropButton(button.center()));
    // The point lies ten pixels more than the button's width to the left of its centre. With a
    // button 16 wide that is 26 pixels, 18 beyond its left edge.
    EXPECT_FALSE(m_List->IsOnDropButton(button.center() - QPoint(button.width() + 10, 0)));
    QComboBox* choice = m_List->BeginEditChoice(0);
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->currentText().toStdString(), first.choice);
    EXPECT_EQ(m_List->List()->selectedItems().size(), 2) << "the selection stays";
    snapshot_test::Save(*m_Tree->GetParentFrame(), "program_storage_choice_open");
    // Cleared directly before the choice, so that the flag checked below can only come from the
    // choice.
    Document().SetModifiedFlag(false);
    // Emitting the signal does not change the box's current entry, so the list must use the index
    // it is passed. The last index stands for the last of `choices`, whose value was kept above.
    choice->activated(choice->count() - 1);
    EXPECT_EQ(m_List->ChoiceEditor(), nullptr) << "closed";
    EXPECT_EQ(m_Studio->GetTemplate()[0]->GetCaptureKind(), chosen);
    EXPECT_EQ(m_Studio->GetTemplate()[1]->GetCaptureKind(), chosen);
    EXPECT_EQ(ListColumn(2), (std::vector<std::string>{chosenText, chosenText}));
    EXPECT_TRUE(Document().IsModified());

    // Delete: both rows at once, no question; the folder's picture follows.
    m_List->List()->selectAll();
    ASSERT_TRUE(m_List->OnCommand(storage_content_command::kDelete));
    EXPECT_EQ(m_List->List()->topLevelItemCount(), 0);
    EXPECT_FALSE(m_Studio->HasTemplateEntries());
    EXPECT_EQ(m_Tree->FindNode(m_Studio)->GetImage(), 1);
}

// Sorting as plain text would give "10", "11", "9"; the order expected below compares the digits
// as numbers.
TEST_F(StorageViewsProgramTest, RenamesSortNaturallyAndAnEmptyNameIsRefused)
{
    CMatrix_StorageBin* nine = nullptr;
    CMatrix_StorageBin* eleven = nullptr;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        nine = m_Studio->CreateBin();
        nine->Rename("9");
        eleven = m_Studio->CreateBin();
        eleven->Rename("11");
    }
    ASSERT_NO_FATAL_FAILURE(Open());
    CStorageTreeNode* studio = m_Tree->FindNode(m_Studio);
    ASSERT_TRUE(m_Tree->Select(studio));
    // "New Storage "disc"" makes "<unnamed>" and opens its label for editing.
    RunMenuEntry(studio, "New Storage \"disc\"");
    CStorageTreeNode* made = m_Tree->GetSelectedNode();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetLabel(), "<unnamed>");
    QLineEdit* editor = OpenEditor();
    ASSERT_NE(editor, nullptr) << "the new bin's label is open for editing";
    EXPECT_EQ(editor->text().toStdString(), "<unnamed>");

    // The empty edit is refused: the name stays.
    editor->clear();
    // Qt's stock delegates commit on Return through a queued call, so the events must be drained
    // before the label is checked.
    QTest::keyClick(editor, Qt::Key_Return);
    editor_test::Drain();
    EXPECT_EQ(made->GetLabel(), "<unnamed>");
    EXPECT_EQ(m_Tree->FindNode(m_Studio)->GetChildren().back()->GetLabel(), "<unnamed>");
    EXPECT_FALSE(m_Tree->Model().flags(m_Tree->Model().IndexOf(m_Tree->Model().Nodes().Root())) & Qt::ItemIsEditable);

    // "10" goes between 9 and 11; bins before folders.
    m_Tree->Tree()->edit(m_Tree->Model().IndexOf(made));
    // The first editor has been closed, so its pointer must not be used again; the new one is
    // looked up.
    editor = OpenEditor();
    ASSERT_NE(editor, nullptr);
    editor->setText("10");
    QTest::keyClick(editor, Qt::Key_Return);
    editor_test::Drain();
    EXPECT_EQ(Labels(studio), (std::vector<std::string>{"9", "10", "11", "Show: A/B"}));
    // Sorting moves the node and does not replace it: `made` is still valid and selected, and the
    // current index has followed it to row 1.
    EXPECT_EQ(m_Tree->GetSelectedNode(), made);
    EXPECT_EQ(m_Tree->Tree()->currentIndex().row(), 1);
    // A new folder under the studio is appended until the next edit.
    RunMenuEntry(studio, "&New Folder");
    EXPECT_EQ(m_Tree->GetSelectedNode()->GetLabel(), "New Group");
    EXPECT_EQ(Labels(studio).back(), "New Group");
    ASSERT_NE(OpenEditor(), nullptr);
    // Escape gives up the label edit, not the folder, which was made before the editor opened and
    // keeps its first name.
    QTest::keyClick(OpenEditor(), Qt::Key_Escape);
    editor_test::Drain();
    EXPECT_EQ(m_Tree->GetSelectedNode()->GetLabel(), "New Group");
}

// One file is used three ways: over the existing bin, as a new bin after the deletion, and with a
// changed byte as the file of another configuration.
TEST_F(StorageViewsProgramTest, ABinGoesOutToAFileAndComesBackThroughTheMenu)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    CStorageTreeNode* show = m_Tree->FindNode(m_Show);
    ASSERT_NE(show, nullptr);
    ASSERT_TRUE(m_Tree->Select(show));
    // A colon or slash cannot stand in a Windows file name, hence the underscores. The test
    // chooses this path itself, so the name that the dialog proposes is not checked.
    const std::filesystem::path file = m_Home.DataRoot() / "Studio A - Show_ A_B.tqzStore";
    ChooseFile(file);
    RunMenuEntry(show, "Export to File");
    ASSERT_TRUE(std::filesystem::exists(file));

    // The list deletes an entry; the import puts it back, over the same bin.
    ASSERT_TRUE(m_List->List()->topLevelItemCount() == 2);
    m_List->List()->setCurrentItem(m_List->List()->topLevelItem(0));
    ASSERT_TRUE(m_List->OnCommand(storage_content_command::kDelete));
    // Accepts both ways of deleting entry 0. If its slot stays empty, the count is still 2 and 1
    // is taken off; if the entries move up, slot 0 is filled and the count is already 1.
    EXPECT_EQ(m_Show->GetStoreEntryCount() - (m_Show->GetStoreEntry(0) ? 0 : 1), 1);
    // Counted after the entry was deleted, so that the import over the bin has to leave the number
    // of storages unchanged.
    const int storages = Document().GetMatrix().GetStorages().GetCount();
    RunMenuEntry(m_Tree->FindNode(m_Show), "Import from File");
    EXPECT_EQ(Document().GetMatrix().GetStorages().GetCount(), storages) << "nothing new";
    EXPECT_EQ(m_List->Rows().GetStorage(), m_Show);
    EXPECT_EQ(m_List->List()->topLevelItemCount(), 2);

    // Deleted (after the question), then imported into the archive: a new bin with the name.
    Answer(EMessageAnswer::No);
    RunMenuEntry(m_Tree->FindNode(m_Show), "&Delete");
    ASSERT_EQ(m_Asked.size(), 1u);
    EXPECT_EQ(m_Asked[0], "Are you sure you want to delete storage disc \"Show: A/B\"?");
    EXPECT_NE(m_Tree->FindNode(m_Show), nullptr) << "No keeps it";
    Answer(EMessageAnswer::Yes);
    RunMenuEntry(m_Tree->FindNode(m_Show), "&Delete");
    editor_test::Drain();
    EXPECT_EQ(m_Tree->FindNode(m_Show), nullptr);
    EXPECT_EQ(m_Tree->GetSelectedNode(), m_Tree->FindNode(m_Studio)) << "the parent is selected";
    RunMenuEntry(m_Tree->FindNode(m_Archive), "Import from File");
    CStorageTreeNode* imported = m_Tree->GetSelectedNode();
    ASSERT_NE(imported, nullptr);
    ASSERT_NE(imported->GetStorage(), nullptr);
    // The label has its colon and slash again, so it was read from the file's content and not from
    // the file's name.
    EXPECT_EQ(imported->GetLabel(), "Show: A/B");
    EXPECT_FALSE(imported->GetStorage()->IsFolder());
    // The recorded parent (the studio folder) still exists and takes it.
    EXPECT_EQ(imported->GetStorage()->GetParent(), m_Studio);
    EXPECT_EQ(m_List->Rows().GetStorage(), imported->GetStorage());
    EXPECT_EQ(m_List->List()->topLevelItemCount(), 2);

    // The listing of the studio, through its menu entry.
    const std::filesystem::path listing = m_Home.DataRoot() / "studio.txt";
    ChooseFile(listing);
    RunMenuEntry(m_Tree->FindNode(m_Studio), "Export to .TXT File");
    EXPECT_GT(std::filesystem::file_size(listing), 2u);

    // Another configuration's file: the identity differs; refused with its message.
    std::string bytes;
    {
        // Binary mode keeps the bytes unchanged, and the block closes the file before its copy is
        // written.
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(bytes.size(), 18u);
    // XOR with a value other than zero changes the byte whatever it was, for example 0x00 to 0x5A.
    // The size check above makes sure that index 2 exists.
    bytes[2] = static_cast<char>(bytes[2] ^ 0x5A);
    const std::filesystem::path foreign = m_Home.DataRoot() / "foreign.tqzStore";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the import opens the file.
    std::ofstream(foreign, std::ios::binary) << bytes;
    ChooseFile(foreign);
    // The list still holds the delete questions, and the check below compares all of it.
    m_Asked.clear();
    const int before = Document().GetMatrix().GetStorages().GetCount();
    RunMenuEntry(m_Tree->FindNode(m_Archive), "Import from File");
    EXPECT_EQ(m_Asked, (std::vector<std::string>{"The file to be loaded does not match the active configuration"}));
    // The refusal must come before anything is added to the model, so no partly imported storage
    // may remain.
    EXPECT_EQ(Document().GetMatrix().GetStorages().GetCount(), before);
}

TEST_F(StorageViewsProgramTest, AFolderOfASpaceLoadsAndSavesPerBoxAfterTheQuestion)
{
    CMatrix_Storage* bound = nullptr;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        CBoxing_Space* space = GetBoxingCore(Document().GetMatrix())->AddSpace();
        space->SetName("Studios");
        space->AddBox()->SetName("Studio 1");
        space->AddBox()->SetName("Studio 2");
        // Built from the space and not from the matrix's commissioner, as the other folders are.
        // This binds the folder to the space and puts it under the space's root in the tree.
        bound = new CMatrix_Storage(space);
        bound->Rename("Shows");
        bound->RegisterInMatrix();
        bound->AddTemplateEntry(m_Targets[0]);
    }
    ASSERT_NO_FATAL_FAILURE(Open());
    CStorageTreeNode* shows = m_Tree->FindNode(bound);
    ASSERT_NE(shows, nullptr);
    EXPECT_EQ(shows->GetParent()->GetLabel(), "Studios") << "under its space, not under Root";
    // Kept to the end of the test, because the submenus and actions used below belong to it.
    std::unique_ptr<QMenu> menu(m_Tree->BuildContextMenu(shows));
    QMenu* saveFrom = nullptr;
    QMenu* loadTo = nullptr;
    for (QAction* action : menu->actions())
    {
        if (action->text() == "Save from ...")
            saveFrom = action->menu();
        if (action->text() == "Load to ...")
            loadTo = action->menu();
    }
    ASSERT_NE(saveFrom, nullptr);
    ASSERT_NE(loadTo, nullptr);
    ASSERT_EQ(saveFrom->actions().size(), 2);
    EXPECT_EQ(saveFrom->actions()[1]->text(), "Studio 2");
    // A command number is the first one of its range plus the index of the box, so "Studio 2" with
    // index 1 gets the first plus 1. The separate ranges tell OnCommand both the direction and the
    // box.
    EXPECT_EQ(saveFrom->actions()[1]->data().toUInt(), storage_tree_rules::kSaveFromBoxFirst + 1);
    EXPECT_EQ(loadTo->actions()[0]->data().toUInt(), storage_tree_rules::kLoadToBoxFirst);
    EXPECT_FALSE(loadTo->isEnabled()) << "nothing saved yet";
    EXPECT_TRUE(saveFrom->isEnabled()) << "the folder has a template";

    // No keeps everything; Yes saves from the box into the folder's current bin, made for it.
    ASSERT_TRUE(m_Tree->Select(shows));
    Answer(EMessageAnswer::No);
    // True means only that the command was handled: it is returned for No as well as for Yes.
    // Whether anything was saved shows in the folder's current bin.
    ASSERT_TRUE(m_Tree->OnCommand(saveFrom->actions()[1]->data().toUInt()));
    ASSERT_EQ(m_Asked.size(), 1u);
    EXPECT_EQ(m_Asked[0], "Are you sure you want to save storage disc \"Shows\"?");
    EXPECT_EQ(bound->PeekDefaultBin(), nullptr);
    Answer(EMessageAnswer::Yes);
    ASSERT_TRUE(m_Tree->OnCommand(saveFrom->actions()[1]->data().toUInt()));
    ASSERT_NE(bound->PeekDefaultBin(), nullptr);
    // The test does not rebuild the tree itself, so saving must have added the new bin's node.
    CStorageTreeNode* current = m_Tree->FindNode(bound->PeekDefaultBin());
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->GetParent(), m_Tree->FindNode(bound));
    EXPECT_EQ(Labels(current), (std::vector<std::string>{"Studio 1", "Studio 2"})) << "a bound bin lists the boxes";
    // A box node has no menu.
    EXPECT_EQ(m_Tree->BuildContextMenu(current->GetChildren()[0].get()), nullptr);
    snapshot_test::Save(*m_Tree->GetParentFrame(), "program_storage_space");
}

TEST_F(StorageViewsProgramTest, AMadeStoredConnectTurnsGreenOnTheRepaintAfterTheSwitch)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_TRUE(m_Tree->SelectComponent(m_Show));
    // Paints once before the switch, so that the later green is known to come from the connect.
    m_List->RepaintNow();
    EXPECT_FALSE(m_List->IsRowGreen(0));
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        CxTicket_Connect ticket(CxTime::GetCurrentTime());
        // Connects exactly the pair stored in the bin's first entry. This changes only the model,
        // under the engine lock, and the views learn of it through the hint sent below.
        m_Targets[0]->GetState()->SetSource(&ticket, m_Sources[0]);
    }
    // Taken before the hint: the total of one more repaint below also proves that the hint starts
    // the timer without painting at once.
    const int repaints = m_List->RepaintCount();
    UpdateDocumentViewsNow(&Document(), nullptr, kHintSignalsSwitched, nullptr);
    EXPECT_TRUE(m_List->RepaintTimer().isActive());
    EXPECT_EQ(m_List->RepaintTimer().interval(), 100);
    EXPECT_TRUE(m_List->RepaintTimer().isSingleShot());
    // Called directly to avoid waiting. It must also stop the timer, or a second, needless repaint
    // would follow.
    m_List->RepaintNow();  // what the timer runs
    EXPECT_EQ(m_List->RepaintCount(), repaints + 1);
    EXPECT_FALSE(m_List->RepaintTimer().isActive());
    EXPECT_TRUE(m_List->IsRowGreen(0));
    EXPECT_FALSE(m_List->IsRowGreen(1));
    // The green row's centre is dark green in the picture.
    editor_test::Drain();
    const QImage picture = m_List->List()->viewport()->grab().toImage();
    // Item rectangles and the grabbed picture both use viewport coordinates, so no mapping is
    // needed here.
    const QRect row = m_List->List()->visualItemRect(m_List->List()->topLevelItem(0));
    const QRect other = m_List->List()->visualItemRect(m_List->List()->topLevelItem(1));
    // Right of the texts, inside the row.
    const int x = m_List->List()->header()->sectionViewportPosition(1) + m_List->List()->header()->sectionSize(1) - 3;
    // The point is three pixels inside the right edge of column 1. For a column that starts at 200
    // and is 300 wide, x is 497, clear of the text, so the exact background colour can be
    // compared.
    EXPECT_EQ(picture.pixelColor(x, row.center().y()), QColor::fromRgb(CView_StorageContentList::kConnectedBack));
    EXPECT_NE(picture.pixelColor(x, other.center().y()), QColor::fromRgb(CView_StorageContentList::kConnectedBack));
    snapshot_test::Save(*m_Tree->GetParentFrame(), "program_storage_green_row");
}

}  // namespace storage_views_program_test
