/*
 * Runs the signal list against an example document and checks both what the list shows and what
 * ends up in the configuration. The fixture replaces shared hooks (the view class, the file
 * dialog's runner, the drag loop), so its destructor has to undo them before the next test. The
 * tests open the list with the editor's window command, act on it through its frame, menu, table
 * or own methods, then compare rows and signals. The change batcher reads its time from the
 * fixture's counter, which only Advance moves. In-place edits end through posted events, so those
 * tests drain the event queue before they check.
 */
#include "ui/views/signal_list_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTest>

#include <string>

#include "app/editor/editor_document.h"
#include "app/editor/file_dialog.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/editor_test_support.h"
#include "app/example_studio.h"
#include "document/document_test_support.h"
#include "document/drag_components.h"
#include "model/matrix.h"
#include "model/model_services.h"
#include "model/signal.h"
#include "platform/file_util.h"
#include "platform/text_encoding.h"
#include "ui/controls/component_drag.h"
#include "ui/controls/drop_target.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/views/view_test_support.h"

namespace signal_list_view_test {

constexpr uint32_t kSignalListWindow = 22771;

/// The example studio opened as the document, the editor's frames and templates, and a fake
/// clock for the view's change batcher.
class SignalListViewTest : public ::testing::Test
{
protected:
    // The registered factory gives every list a clock that reads m_Now through the captured
    // fixture. A list must therefore not outlive the fixture.
    SignalListViewTest()
    {
        RegisterViewClass("CView_SignalList", [this] { return new CView_SignalList([this] { return m_Now; }); });
    }
    // The body runs before the members are destroyed, so the document and m_Now still exist while
    // the frames and their views go.
    ~SignalListViewTest() override
    {
        // The drag test's loop captures its local variables by reference. It must be gone before
        // another test starts a drag.
        SetComponentDragLoop({});
        CFileDialog_ExtentionAware::SetRunner(nullptr);
        GetEditorDocument().DestroyAllFrames();
        UnregisterViewClass("CView_SignalList");
    }

    /// The signal list, opened by the window command of the main menu.
    CView_SignalList* OpenList()
    {
        // A function that returns a value cannot use the ASSERT macros, which return void. A
        // failure is recorded here and null returned, so each caller has to check the pointer
        // itself.
        EXPECT_TRUE(GetEditorDocument().OnCommand(kSignalListWindow));
        for (CView* view : GetDocumentViews(&m_Document))
            if (auto* list = dynamic_cast<CView_SignalList*>(view))
                return list;
        ADD_FAILURE() << "no signal list";
        return nullptr;
    }
    CmSignal* Signal(const std::string& name)
    {
        for (CMatrix_Component* element : m_Document.GetMatrix().GetSignals())
            if (auto* signal = dynamic_cast<CmSignal*>(element); signal && signal->GetName() == name)
                return signal;
        return nullptr;
    }
    /// The action of a command in the menu or its submenus.
    static QAction* Find(QMenu& menu, uint32_t id)
    {
        // Searches depth first, an action before its submenu. An action without data reads as 0,
        // so 0 cannot be looked up as a command id.
        for (QAction* action : menu.actions())
        {
            if (action->data().toUInt() == id)
                return action;
            if (action->menu())
                if (QAction* inner = Find(*action->menu(), id))
                    return inner;
        }
        return nullptr;
    }
    void ChooseFile(const std::filesystem::path& path)
    {
        // The runner stands in for the modal dialog: it selects the path and reports acceptance.
        // The path is captured by value because the runner is called after this method has
        // returned.
        CFileDialog_ExtentionAware::SetRunner([path](QFileDialog& dialog) {
            dialog.selectFile(QString::fromStdString(path.string()));
            return true;
        });
    }
    /// The open in-place editor of the list, or null.
    static QLineEdit* OpenEditor(CView_SignalList& list)
    {
        // The editor is a child of the viewport that stays there between edits, so visibility
        // decides whether it is open. isVisible() also needs visible parents: a test must show the
        // frame first, or this returns null.
        for (QLineEdit* edit : list.Table()->viewport()->findChildren<QLineEdit*>())
            if (edit->isVisible())
                return edit;
        return nullptr;
    }
    /// Selects the rows of `rows` (row numbers).
    static void SelectRows(CView_SignalList& list, std::initializer_list<int> rows)
    {
        // Cleared once up front, because the Select flag below adds to the selection; clearing at
        // each row would leave only the last one. The current index is not set here, so a test
        // that needs the mark sets it separately.
        list.Table()->clearSelection();
        for (int row : rows)
            list.Table()->selectionModel()->select(list.Table()->model()->index(row, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    /// The first row of the signal `name` of `kind`.
    static int RowOf(CView_SignalList& list, const std::string& name, signal_tags::ERowKind kind)
    {
        // A signal can have rows in both roles, so the name alone is not enough. The result is
        // valid only until the rows are sorted, filtered or rebuilt; -1 means there is no such
        // row.
        const auto& rows = list.Rows().Rows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].kind == kind && rows[i].signal->GetName() == name)
                return static_cast<int>(i);
        return -1;
    }
    void Advance(int64_t ms, CView_SignalList& list)
    {
        // The clock moves first, since the tick compares pending changes with the time it reads.
        m_Now += ms;
        list.OnTimerTick();
    }

    // Must stay declared before m_Document, which is bound by a call on this object; members are
    // initialised in the order of declaration.
    view_test::CExampleDocument m_Example{4};
    CMatrix_Document& m_Document = m_Example.Document();
    int64_t m_Now = 1000;
};

TEST_F(SignalListViewTest, TheEditorRegistersTheRealView)
{
    // Takes away the fixture's factory with the fake clock, so that the list opened below comes
    // from the editor's own registration.
    UnregisterViewClass("CView_SignalList");
    RegisterSignalListView();
    CView_SignalList* list = OpenList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetViewClass(), "CView_SignalList");
}

TEST_F(SignalListViewTest, ExampleShowsARowPerRoleAndSnapshots)
{
    CView_SignalList* list = OpenList();
    ASSERT_NE(list, nullptr);
    const CSignalListRows& rows = list->Rows();
    // Video and Audio: 4 sources and 4 targets each; the sources also sit on both mirror layers.
    int targets = 0;
    // The comparison counts as 0 or 1. Two layers with 4 targets each give the 8 expected below.
    for (const SSignalListRow& row : rows.Rows())
        targets += row.kind == signal_tags::ERowKind::Target;
    EXPECT_EQ(targets, 8);
    // Only a lower bound: 8 targets and 8 sources make 16, and sources that also sit on mirror
    // layers may add rows.
    EXPECT_GE(rows.Rows().size(), 16u);
    EXPECT_EQ(rows.Heading(0), "Signalpfadbezeichnung");
    EXPECT_EQ(rows.Heading(rows.ColumnCount() - 1), "Extern");
    EXPECT_EQ(list->GetParentFrame()->windowTitle(), "Signal Pfade");
    EXPECT_EQ(list->FilterTabs()->tabText(0), "All");
    EXPECT_EQ(list->FilterTabs()->count(), 3);  // All, Video, Audio (the mirrors are virtual)
    // Sorting and a fixed frame size give the snapshot a defined row order and layout.
    list->Table()->sortByColumn(3, Qt::AscendingOrder);
    list->GetParentFrame()->resize(1000, 420);
    snapshot_test::Save(*list->GetParentFrame(), "signal_list_example");
}

TEST_F(SignalListViewTest, FilterTabShowsOnlyThatLayersRows)
{
    CView_SignalList* list = OpenList();
    ASSERT_NE(list, nullptr);
    list->FilterTabs()->setCurrentIndex(2);  // Audio
    for (const SSignalListRow& row : list->Rows().Rows())
        EXPECT_NE(row.signal->GetName().find("Audio"), std::string::npos) << row.signal->GetName();
    // The loop above also passes when there are no rows at all, so an empty list has to be ruled
    // out separately.
    EXPECT_FALSE(list->Rows().Rows().empty());
}

TEST_F(SignalListViewTest, ExportAndImportRunThroughTheContextMenu)
{
    CView_SignalList* list = OpenList();
    ASSERT_NE(list, nullptr);
    const auto path = m_Example.Folder() / "tags.txt";

    // The caller owns the menu. Its actions get their enabled state when it is built, which is why
    // it is built again after the selection changes.
    std::unique_ptr<QMenu> menu(list->BuildContextMenu(0));
    ASSERT_NE(Find(*menu, signal_list_command::kExportTags), nullptr);
    EXPECT_FALSE(Find(*menu, signal_list_command::kExportTags)->isEnabled());  // nothing selected
    ASSERT_TRUE(list->GetParentFrame()->OnCommand(signal_list_command::kSelectAll));
    menu.reset(list->BuildContextMenu(0));
    QAction* exportAction = Find(*menu, signal_list_command::kExportTags);
    ASSERT_TRUE(exportAction->isEnabled());
    ChooseFile(path);
    exportAction->trigger();
    std::string bytes;
    // The file functions return a value that is false on success, hence ASSERT_FALSE for a read
    // that must work.
    ASSERT_FALSE(platform::ReadFileBytes(path, bytes, 1 << 20));
    std::string text = platform::Utf16LeBytesToUtf8(bytes);
    // rfind with position 0 tests only the start of the text: a result of 0 means that the file
    // begins with this heading.
    ASSERT_EQ(text.rfind("Internal (Don't Edit)\tLayer\tAssignment\tL00:Unique", 0), 0u) << text;

    // The user renames "Video Out 01" in the file and imports it.
    const size_t at = text.find("\tVideo Out 01\t");
    // Searching with both tabs matches a whole field, not part of a longer one. The 14 characters
    // replaced are the 12 of the name plus the two tabs, so the new text must bring its own tabs.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 14, "\tStudio Monitor\t");
    ASSERT_FALSE(platform::WriteFileAtomic(path, platform::Utf8ToUtf16LeBytes(text, true)));
    Find(*menu, signal_list_command::kImportTags)->trigger();
    ASSERT_NE(Signal("Studio Monitor"), nullptr);
    EXPECT_EQ(Signal("Video Out 01"), nullptr);

    // Advance is not called before this check: the new name must be in the cells without a tick
    // from the test.
    bool shown = false;
    for (const SSignalListRow& row : list->Rows().Rows())
        shown |= list->Rows().CellText(row, 0) == "Studio Monitor";
    EXPECT_TRUE(shown);
}

TEST_F(SignalListViewTest, OffscreenFileDialogTakesItsDefault)
{
    CView_SignalList* list = OpenList();
    ASSERT_NE(list, nullptr);
    list->Table()->selectAll();
    CFileDialog_ExtentionAware::SetRunner(nullptr);
    list->OnExportTags();  // Cancel: nothing written, nothing blocks
    EXPECT_FALSE(std::filesystem::exists(m_Example.Folder() / "data" / "Configurations" / "tags.txt"));
}

/// Records the hints the list's commands send to the other views, and whether the signal of a
/// hint 24 was still in the configuration then.
class CHintProbe final : public CView
{
public:
    // Each hint 24 overwrites stillListed, so after several deletions it tells about the last one.
    void OnUpdate(CView*, int32_t hint, CObject* object) override
    {
        hints.push_back(hint);
        if (hint != 24)
            return;
        auto& signals = GetDocument()->GetMatrix().GetSignals();
        stillListed = signals.IndexOf(dynamic_cast<CMatrix_Component*>(object)) >= 0;
    }
    std::vector<int32_t> hints;
    bool stillListed = false;
};

TEST_F(SignalListViewTest, TabAndEnterWalkTheLabelCellsOfSelectedRows)
{
    CView_SignalList* list = OpenList();
    ASSERT_NE(list, nullptr);
    list->GetParentFrame()->resize(1000, 420);
    list->GetParentFrame()->show();
    const int columns = list->Rows().ColumnCount();
    // The walk needs two label columns from column 9 on. With 11 columns the edit starts in column
    // 9, Tab goes to 10, and the next Tab wraps to column 9 of the next row.
    ASSERT_GE(columns, 11);
    SelectRows(*list, {0, 1});
    ASSERT_TRUE(list->EditCell(0, columns - 2));
    QLineEdit* edit = OpenEditor(*list);
    ASSERT_NE(edit, nullptr);
    // The signals are kept by pointer, so the later checks look at the same signals even if an
    // edit changes the rows.
    CmSignal* first = list->Rows().Rows()[0].signal;
    CmSignal* second = list->Rows().Rows()[1].signal;
    const int32_t level = list->Rows().LabelLevelOf(columns - 2);
    EXPECT_EQ(edit, list->Editor()) << "the shared in-place editor";
    // Leading, trailing and repeated spaces are there on purpose: the label is expected back as
    // "Edited one".
    edit->setText("  Edited   one ");
    QTest::keyClick(edit, Qt::Key_Tab);
    editor_test::Drain();  // the end is posted to the view
    EXPECT_EQ(first->GetLabelOrName(level, false), "Edited one");
    EXPECT_TRUE(m_Document.IsModified());

    // Tab went on to the last label column of the same row, then to column 9 of the next one.
    edit = OpenEditor(*list);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(list->Table()->currentIndex().column(), columns - 1);
    QTest::keyClick(edit, Qt::Key_Tab);
    editor_test::Drain();
    EXPECT_EQ(list->Table()->currentIndex().row(), 1);
    EXPECT_EQ(list->Table()->currentIndex().column(), 9);
    edit = OpenEditor(*list);
    ASSERT_NE(edit, nullptr);
    edit->setText("Second");
    // Enter: the next row, which is not selected: the edit stops there.
    QTest::keyClick(edit, Qt::Key_Return);
    editor_test::Drain();
    // The label is written although the walk ends here; stopping at an unselected row must not
    // drop the text.
    EXPECT_EQ(second->GetLabelOrName(list->Rows().LabelLevelOf(9), false), "Second");
    EXPECT_EQ(OpenEditor(*list), nullptr);
    EXPECT_FALSE(list->EditCell(1, 3));  // no label column
}

TEST_F(SignalListViewTest, ContextMenuOpensThroughTheListBase)
{
    CView_SignalList* list = OpenList();
    ASSERT_NE(list, nullptr);
    list->GetParentFrame()->resize(1000, 420);
    list->GetParentFrame()->show();
    editor_test::Drain();
    // Table() hands out the Qt base class, while ShowContextMenu belongs to the derived table.
    auto& table = static_cast<CSignalListTable&>(*list->Table());
    SelectRows(*list, {2});
    table.setCurrentIndex(table.model()->index(2, 0));
    struct SCase
    {
        const char* name;
        std::optional<QPoint> global;  // none: the keyboard
        QString title;
        QPoint shownAt;
    };
    // visualRect gives viewport coordinates, so the points below are mapped to the screen. For a
    // mark row with left 0, top 40 and height 20, the keyboard menu belongs at (15, 56) in the
    // viewport.
    const QRect mark = table.visualRect(table.model()->index(2, 0));
    const QRect other = table.visualRect(table.model()->index(4, 3));
    const QPoint empty = table.viewport()->mapToGlobal(QPoint(5, table.viewport()->height() - 3));
    // The third case needs a point below the last row. If the rows filled the viewport, it would
    // hit one and get the other menu.
    ASSERT_FALSE(table.indexAt(QPoint(5, table.viewport()->height() - 3)).isValid()) << "the example fits";
    const SCase cases[] = {
        {"keyboard: 15 right of the mark row's first cell, 4 above its bottom", std::nullopt, "Signal Tools",
         table.viewport()->mapToGlobal(QPoint(mark.left() + 15, mark.top() + mark.height() - 4))},
        {"a row under the pointer", table.viewport()->mapToGlobal(other.center()), "Signal Tools",
         table.viewport()->mapToGlobal(other.center())},
        {"empty space", empty, "None Selected", empty},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        QString title;
        QPoint at;
        int currentWhileOpen = -1;
        // The runner takes the place of the modal menu. It notes the state while the menu counts
        // as open and returns null, so no command is chosen.
        table.ShowContextMenu(c.global, [&](QMenu& menu, QPoint point) {
            title = menu.title();
            at = point;
            currentWhileOpen = table.currentIndex().row();
            return static_cast<QAction*>(nullptr);
        });
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(at, c.shownAt);
        if (c.title == "Signal Tools" && c.global)
        {
            EXPECT_EQ(currentWhileOpen, 4) << "the row under the pointer is current while the menu is open";
        }
        // Checked in each case, also because the next one relies on row 2 being the mark again.
        EXPECT_EQ(table.currentIndex().row(), 2) << "the mark comes back";
    }
}

TEST_F(SignalListViewTest, FindNextFramesTheMatchingCell)
{
    CView_SignalList* list = OpenList();
    ASSERT_NE(list, nullptr);
    // With names ascending, "Audio Out 03" lies below "Audio Out 02" and the "Video" names below
    // both, so each later search that should match has its hit further down.
    list->Table()->sortByColumn(0, Qt::AscendingOrder);
    CSignalListRows::SFindOptions options;
    // The text is in lower case while the cell reads "Audio Out 02": the default options ignore
    // case.
    ASSERT_TRUE(list->FindText("audio out 02", options));
    const CSignalListRows::SCell found = list->GetFoundCell();
    EXPECT_EQ(found.column, 0);
    EXPECT_EQ(list->Rows().CellText(list->Rows().Rows()[found.row], 0), "Audio Out 02");
    const QModelIndexList selected = list->Table()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().row(), found.row);
    // The next search goes on below the match; a miss keeps the selection and drops the frame.
    ASSERT_TRUE(list->FindText("audio out", options));
    EXPECT_GT(list->GetFoundCell().row, found.row);
    const int kept = list->Table()->selectionModel()->selectedRows().front().row();
    EXPECT_FALSE(list->FindText("no such text", options));
    EXPECT_EQ(list->GetFoundCell().row, -1);
    EXPECT_EQ(list->Table()->selectionModel()->selectedRows().front().row(), kept);
    ASSERT_TRUE(list->FindText("video in 03", options));
    list->GetParentFrame()->resize(1000, 420);
    snapshot_test::Save(*list->GetParentFrame(), "signal_list_found_cell");
}

TEST_F(SignalListViewTest, DeleteAsksOnceThenRemovesTheSignalsAndTheirRows)
{
    CView_SignalList* list = OpenList();
    ASSERT_NE(list, nullptr);
    CHintProbe probe;
    // Attached to the same document, the probe receives the hints that the list's commands send.
    probe.Attach("CView_Probe", &m_Document, nullptr, nullptr);
    const int row1 = RowOf(*list, "Video Out 01", signal_tags::ERowKind::Target);
    const int row2 = RowOf(*list, "Video Out 02", signal_tags::ERowKind::Target);
    ASSERT_GE(row1, 0);
    ASSERT_GE(row2, 0);
    const int before = m_Document.GetMatrix().GetSignals().GetCount();

    document_test::CAnsweringUi no(EMessageAnswer::No);
    list->SetUserInterface(&no);
    SelectRows(*list, {row1, row2});
    // Two signals are selected but one question is expected: the No to the first ends the command
    // before the second.
    ASSERT_TRUE(list->GetParentFrame()->OnCommand(signal_list_command::kDelete));
    EXPECT_EQ(no.asked.size(), 1u);
    EXPECT_EQ(m_Document.GetMatrix().GetSignals().GetCount(), before);

    document_test::CAnsweringUi yes(EMessageAnswer::Yes);
    // The list keeps only the pointer, so the answering object must live as long as commands may
    // ask through it.
    list->SetUserInterface(&yes);
    // The refused command removed nothing, so the row numbers found earlier still apply.
    SelectRows(*list, {row1, row2});
    ASSERT_TRUE(list->GetParentFrame()->OnCommand(signal_list_command::kDelete));
    EXPECT_EQ(yes.asked.size(), 1u);  // only the first asks
    EXPECT_EQ(m_Document.GetMatrix().GetSignals().GetCount(), before - 2);
    EXPECT_EQ(Signal("Video Out 01"), nullptr);
    EXPECT_EQ(Signal("Video Out 02"), nullptr);
    EXPECT_TRUE(probe.stillListed);  // hint 24 came while the signal was still there
    // The probe has listened since before the refused command. A count of 2 therefore also shows
    // that the refusal sent no hint 24.
    EXPECT_EQ(std::count(probe.hints.begin(), probe.hints.end(), 24), 2);
    EXPECT_EQ(probe.hints.back(), 4);
    // The rows went at once, before any timer ran.
    EXPECT_EQ(RowOf(*list, "Video Out 01", signal_tags::ERowKind::Target), -1);
    EXPECT_EQ(RowOf(*list, "Video Out 02", signal_tags::ERowKind::Target), -1);
    // Each step exceeds the 100 ms delay, so changes still waiting fall due. Applying them must
    // not bring back a row of a deleted signal.
    Advance(200, *list);
    Advance(200, *list);
    EXPECT_EQ(RowOf(*list, "Video Out 02", signal_tags::ERowKind::Target), -1);
}

TEST_F(SignalListViewTest, ADragPutsTheSelectedSignalsOnTheDragListBySide)
{
    CView_SignalList* list = OpenList();
    ASSERT_NE(list, nullptr);
    const int target = RowOf(*list, "Audio Out 01", signal_tags::ERowKind::Target);
    const int source = RowOf(*list, "Audio In 02", signal_tags::ERowKind::Source);
    ASSERT_GE(target, 0);
    ASSERT_GE(source, 0);
    std::vector<std::pair<std::string, uint32_t>> dragged;
    uint32_t offered = 0;
    // Replaces the real drag loop and runs inside BeginDrag. The drag list has to be read here,
    // because it is emptied before BeginDrag returns.
    SetComponentDragLoop([&](QWidget*, uint32_t allowed) {
        offered = allowed;
        DragPosition at = GetFirstDragPosition();
        while (CDragComponent* entry = GetNextDragComponent(at))
        {
            EXPECT_EQ(entry->GetData(), list);
            dragged.emplace_back(entry->GetComponent()->GetDisplayName(), entry->GetFlags());
        }
        // The result is one of the offered effects: 7 is 1 + 2 + 4.
        return 4u;
    });
    SelectRows(*list, {target, source});
    list->BeginDrag();
    EXPECT_EQ(offered, 7u);  // copy, move, link
    ASSERT_EQ(dragged.size(), 2u);
    // Flags are matched by name, so the order of the entries on the drag list does not matter.
    for (const auto& [name, flags] : dragged)
        EXPECT_EQ(flags, name == "Audio Out 01" ? 1u : 2u) << name;
    EXPECT_EQ(GetDragComponentCount(), 0);  // empty after the drag
}

}  // namespace signal_list_view_test
