/*
 * Tests the views list against a real document built from the example studio. The fixture adds
 * three views in unsorted order, and each test opens the list through the editor command and
 * drives it by commands, menu actions or table events. The view dialog is answered by a runner and
 * the drag by a substitute loop, so no test waits for a person. Two small probe views attach to
 * the document to record what other windows would see during a deletion. Posted messages arrive
 * only when the queue is drained, which several checks rely on.
 */
#include "ui/views/view_list_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QIcon>
#include <QItemSelectionModel>
#include <QMenu>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/editor/editor_document.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/frame_family.h"
#include "ui/controls/dialog_bar.h"
#include "app/example_studio.h"
#include "document/document_test_support.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/model_services.h"
#include "model/view_information.h"
#include "document/drag_components.h"
#include "ui/controls/component_drag.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/views/signal_list_view.h"

namespace view_list_view_test {

constexpr uint32_t kViewsWindow = 22784;

/// A view of the views list that records hint 50 and whether its object was still listed then.
class CHintProbe final : public CView
{
public:
    // Looks the view up at the moment the hint arrives; checking after the command would always
    // find it gone. A null object or one of another type leaves stillListed false.
    void OnUpdate(CView*, int32_t hint, CObject* object) override
    {
        if (hint != 50)
            return;
        auto* view = dynamic_cast<CMatrix_ViewInformation*>(object);
        stillListed = view && GetDocument()->GetMatrix().GetViews().Find(view) != GetDocument()->GetMatrix().GetViews().end();
        ++deletions;
    }
    int deletions = 0;
    bool stillListed = false;
};

/// The example studio with three views, opened as the document.
class ViewListViewTest : public ::testing::Test
{
protected:
    // m_Folder is declared before m_Document because the document's options need its path here; it
    // is also destroyed after the document.
    ViewListViewTest() : m_Document(document_test::OptionsFor(m_Folder.Path() / "data"))
    {
        editor_test::App();
        RegisterEditorFrames();
        GetDocumentTemplates().Create();
        RegisterViewListView();
        example_studio::SOptions options;
        options.signalsPerLayer = 4;
        example_studio::SResult made;
        std::string error;
        EXPECT_TRUE(example_studio::BuildExampleStudio(m_Folder.Path() / "data", options, made, error)) << error;
        SetDocumentServices(document_test::QuietServices());
        InstallModelServices();
        EXPECT_TRUE(m_Document.OnOpenDocument(made.configuration));
        CMatrix& root = m_Document.GetMatrix();
        auto* layer = dynamic_cast<CmLayer*>(root.GetLayerAt(0));
        // Appended out of order on purpose: sorted ascending they become "", "Studio A", "Studio
        // B", so row 1 is "Studio A" and row 2 is "Studio B" in the tests below. The tests also
        // count on these being the only entries of the view list.
        for (const char* name : {"Studio B", "", "Studio A"})
        {
            auto* view = new CMatrix_ViewInformation(layer, 2, 2);
            view->SetName(name);
            root.GetViews().AddTail(view);
        }
    }
    ~ViewListViewTest() override
    {
        // The windows go before the document closes, because their lists hold plain pointers to
        // its views; draining handles what their destruction left in the queue.
        GetEditorDocument().DestroyAllFrames();
        editor_test::Drain();
        m_Document.OnCloseDocument();
    }
    // Opens the list by command and returns the first one attached to the document. On failure it
    // returns null after recording the error, so each test asserts the pointer before using it.
    CView_ViewList* OpenList()
    {
        EXPECT_TRUE(GetEditorDocument().OnCommand(kViewsWindow));
        for (CView* view : GetDocumentViews(&m_Document))
            if (auto* list = dynamic_cast<CView_ViewList*>(view))
                return list;
        ADD_FAILURE() << "no views list";
        return nullptr;
    }
    // Finds an entry by the command id stored in the action's data. Null means the menu does not
    // offer the command, which some tests expect.
    static QAction* Find(QMenu& menu, uint32_t id)
    {
        for (QAction* action : menu.actions())
            if (action->data().toUInt() == id)
                return action;
        return nullptr;
    }

    test_support::TempFolder m_Folder;
    CMatrix_Document m_Document;
};

TEST_F(ViewListViewTest, ListsTheViewsByNameAndSnapshots)
{
    CView_ViewList* list = OpenList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->Rows().Rows().size(), 3u);
    EXPECT_EQ(list->Rows().Rows()[0]->GetName(), "");  // no stored name sorts first
    EXPECT_EQ(list->Rows().Rows()[1]->GetName(), "Studio A");
    EXPECT_FALSE(list->Table()->model()->data(list->Table()->model()->index(0, 0), Qt::DecorationRole)
                     .value<QIcon>()
                     .isNull());  // every row's picture
    // A copy, so the clicks below change neither the order nor the sort state of the open list;
    // both hold pointers to the same views.
    CViewListRows rows = list->Rows();
    // The list starts ascending by name, so the first click turns it to descending and "Studio B"
    // moves from last to first.
    rows.ClickColumn(CViewListRows::kNameColumn);
    EXPECT_EQ(rows.Rows()[0]->GetName(), "Studio B");
    rows.ClickColumn(0);  // the picture column leaves the order
    EXPECT_EQ(rows.Rows()[0]->GetName(), "Studio B");
    EXPECT_EQ(list->GetParentFrame()->windowTitle(), "Views");
    auto* family = dynamic_cast<CFrame_Family*>(list->GetParentFrame());
    ASSERT_NE(family, nullptr);
    // One tab only: OnInitialUpdate cleared whatever the strip held before adding its own.
    ASSERT_EQ(family->GetTopTabCtrl()->count(), 1);
    EXPECT_EQ(family->GetTopTabCtrl()->tabText(0), "Views");
    list->GetParentFrame()->resize(480, 200);
    snapshot_test::Save(*list->GetParentFrame(), "view_list_example");
}

TEST_F(ViewListViewTest, MenuCommandsNeedASelection)
{
    CView_ViewList* list = OpenList();
    ASSERT_NE(list, nullptr);
    // Owned here although the list is its parent; a deleted child leaves its parent, so it is not
    // deleted twice.
    std::unique_ptr<QMenu> none(list->BuildContextMenu(-1));
    EXPECT_EQ(Find(*none, view_list_command::kDelete), nullptr);
    std::unique_ptr<QMenu> menu(list->BuildContextMenu(0));
    // Row 0 makes the entry appear, but no row is selected in the table, so it is disabled.
    EXPECT_FALSE(Find(*menu, view_list_command::kDelete)->isEnabled());
    list->GetParentFrame()->OnCommand(view_list_command::kDelete);  // nothing selected: nothing
    EXPECT_EQ(m_Document.GetMatrix().GetViews().GetCount(), 3);
}

TEST_F(ViewListViewTest, ThePressedCellIsFramedAndTheRightButtonPostsTheToolMenu)
{
    CView_ViewList* list = OpenList();
    ASSERT_NE(list, nullptr);
    list->GetParentFrame()->resize(480, 200);
    // Shown and drained before any rectangle is read, so the layout is settled when the click
    // positions are computed.
    list->GetParentFrame()->show();
    editor_test::Drain();
    auto* table = dynamic_cast<CSignalListTable*>(list->Table());
    ASSERT_NE(table, nullptr);
    const QModelIndex name = table->model()->index(0, CViewListRows::kNameColumn);
    // visualRect is in viewport coordinates, so the click has to go to the viewport and not to the
    // table.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(name).center());
    EXPECT_EQ(table->Base().GetCurrentColumn(), CViewListRows::kNameColumn);
    const std::optional<QRect> frame = table->Base().FocusFrame(0);
    ASSERT_TRUE(frame.has_value()) << "the current cell of the focused row is framed";
    EXPECT_EQ(frame->top(), table->visualRect(name).top());
    EXPECT_EQ(frame->right(), table->visualRect(name).right());
    snapshot_test::Save(*list->GetParentFrame(), "view_list_current_cell");

    struct SCase
    {
        const char* name;
        QPoint at;
        bool deleteOffered;
    };
    // The list has three rows of 18 pixels, 54 in all, so a point 3 pixels above the viewport's
    // bottom lies below the last row. The first case leaves a row selected; the second must still
    // get the short menu, since the row under the pointer decides.
    const SCase cases[] = {{"on a row", table->visualRect(name).center(), true},
                           {"empty space", QPoint(5, table->viewport()->height() - 3), false}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Emits the signal directly instead of simulating a right click, so only the list's own
        // handler and its posted message are tested.
        Q_EMIT table->customContextMenuRequested(c.at);
        EXPECT_EQ(list->GetOpenToolMenu(), nullptr) << "posted, not shown at once";
        editor_test::Drain();
        QMenu* menu = list->GetOpenToolMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(menu->isVisible());
        EXPECT_EQ(Find(*menu, view_list_command::kDelete) != nullptr, c.deleteOffered);
        menu->close();
        // Closing only schedules the menu's deletion; draining carries it out, and the list's
        // pointer turns null. The next case depends on that for its first check.
        editor_test::Drain();
        EXPECT_EQ(list->GetOpenToolMenu(), nullptr);
    }
}

TEST_F(ViewListViewTest, NewViewAndPropertyRunTheViewDialog)
{
    CView_ViewList* list = OpenList();
    ASSERT_NE(list, nullptr);
    CMatrix& root = m_Document.GetMatrix();

    // "&New View" from the menu of empty space: the dialog's fields make the view.
    std::unique_ptr<QMenu> none(list->BuildContextMenu(-1));
    QAction* newView = Find(*none, view_list_command::kNewView);
    ASSERT_NE(newView, nullptr);
    EXPECT_EQ(newView->text(), "&New View");
    // Runs inside DoModal in place of the user. Returning true counts as OK, so NewView goes on to
    // read the fields set here.
    CDialog_ModifyView::SetRunner([](CDialog_ModifyView& dialog) {
        EXPECT_TRUE(dialog.Inputs()->isEnabled());
        EXPECT_EQ(dialog.Inputs()->minimum(), 1);
        EXPECT_EQ(dialog.Inputs()->maximum(), 999999);
        SViewFields fields = dialog.GetFields();
        fields.name = "Studio C";
        fields.comment = "Gallery";
        fields.inputs = 3;
        fields.outputs = 5;
        dialog.SetFields(fields);
        return true;
    });
    // Cleared first, so the later check proves that creating the view set the flag.
    m_Document.SetModifiedFlag(false);
    newView->trigger();
    ASSERT_EQ(root.GetViews().GetCount(), 4);
    CMatrix_ViewInformation* made = nullptr;
    // Searched in the list's rows and not in the configuration, so finding the view also proves
    // that the list was refilled.
    for (CMatrix_ViewInformation* view : list->Rows().Rows())
        made = view->GetName() == "Studio C" ? view : made;
    ASSERT_NE(made, nullptr);  // listed after hint 49
    EXPECT_EQ(made->GetSecondName(), "Gallery");
    EXPECT_EQ(made->GetSourceCount(), 3);
    EXPECT_EQ(made->GetTargetCount(), 5);
    // CreateView passes the master view to the constructor, and the new view must end up with the
    // configuration's commissioner.
    EXPECT_EQ(made->GetCommissioner(), &root.GetCommissioner());
    EXPECT_TRUE(m_Document.IsModified());

    // "&Property" edits the selected view; Cancel changes nothing.
    for (size_t row = 0; row < list->Rows().Rows().size(); ++row)
        if (list->Rows().Rows()[row] == made)
            list->Table()->selectRow(static_cast<int>(row));
    // The selected view drags out (flag 0, the list as origin).
    std::vector<std::pair<CMatrix_Component*, void*>> carried;
    // Takes the place of the real drag loop, which would wait for the mouse. It collects what the
    // drag carries and returns 0, meaning that no drop took place.
    const ComponentDragLoop previous = SetComponentDragLoop([&](QWidget*, uint32_t effects) {
        // Copy, move and link together: 1 + 2 + 4 = 7.
        EXPECT_EQ(effects, 7u);
        DragPosition position = GetFirstDragPosition();
        while (CDragComponent* entry = GetNextDragComponent(position))
            carried.emplace_back(entry->GetComponent(), entry->GetData());
        return 0u;
    });
    list->BeginDrag();
    // Restored at once, so later drags do not call a lambda whose captured locals are gone.
    SetComponentDragLoop(previous);
    ASSERT_EQ(carried.size(), 1u);
    EXPECT_EQ(carried[0].first, made);
    EXPECT_EQ(carried[0].second, static_cast<void*>(list));
    // Checks that the dialog was loaded from the selected view, then changes the fields but
    // returns false. The edits must stay in the dialog, because EditSelected returns before
    // ApplyFields.
    CDialog_ModifyView::SetRunner([](CDialog_ModifyView& dialog) {
        const SViewFields fields = dialog.GetFields();
        EXPECT_EQ(fields.name, "Studio C");
        EXPECT_EQ(fields.outputs, 5);
        dialog.SetFields({"Studio D", "", 2, 7, false});
        return false;
    });
    // The command counts as handled even though the dialog was cancelled. The cancelled edit sends
    // no hint either, so the row stays selected for the next attempt.
    ASSERT_TRUE(list->GetParentFrame()->OnCommand(view_list_command::kProperty));
    EXPECT_EQ(made->GetName(), "Studio C");
    CDialog_ModifyView::SetRunner([](CDialog_ModifyView& dialog) {
        dialog.SetFields({"Studio D", "", 2, 7, false});
        return true;
    });
    ASSERT_TRUE(list->GetParentFrame()->OnCommand(view_list_command::kProperty));
    // The runner is shared by all dialogs and would otherwise stay for later tests; the last step
    // below also needs it gone.
    CDialog_ModifyView::SetRunner(nullptr);
    EXPECT_EQ(made->GetName(), "Studio D");
    EXPECT_EQ(made->GetSecondName(), "");
    EXPECT_EQ(made->GetSourceCount(), 2);
    EXPECT_EQ(made->GetTargetCount(), 7);

    // The master view keeps its edges; without a runner offscreen the dialog is Cancel.
    CMatrix_ViewInformation* master = root.GetViewInformation(-1);
    const int masterTargets = master->GetTargetCount();
    // Asks for one input and one output and claims the size is not fixed. ApplyFields goes by the
    // view's own state, so the target count must not move. The names passed are the view's own, so
    // they stay the same.
    CViewListRows::ApplyFields(*master, {master->GetName(), master->GetSecondName(), 1, 1, false});
    EXPECT_EQ(master->GetTargetCount(), masterTargets);
    EXPECT_TRUE(SViewFields::Of(*master).fixedSize);
    // Without a runner the dialog reports Cancel, so NewView returns before creating anything and
    // the count stays at 4.
    list->GetParentFrame()->OnCommand(view_list_command::kNewView);
    EXPECT_EQ(root.GetViews().GetCount(), 4);
}

TEST_F(ViewListViewTest, DeleteTellsTheOtherViewsFirstThenRemovesTheView)
{
    CView_ViewList* list = OpenList();
    ASSERT_NE(list, nullptr);
    CHintProbe probe;
    // Attached to the same document, the probe gets the broadcast that DeleteSelected sends.
    probe.Attach("CView_Probe", &m_Document, nullptr, nullptr);
    list->Table()->selectRow(1);  // "Studio A"
    std::unique_ptr<QMenu> menu(list->BuildContextMenu(1));
    QAction* remove = Find(*menu, view_list_command::kDelete);
    ASSERT_TRUE(remove->isEnabled());
    remove->trigger();
    // One deletion must send the hint once; the next check shows that it came before the view left
    // the list.
    EXPECT_EQ(probe.deletions, 1);
    EXPECT_TRUE(probe.stillListed);
    EXPECT_EQ(m_Document.GetMatrix().GetViews().GetCount(), 2);
    ASSERT_EQ(list->Rows().Rows().size(), 2u);
    for (CMatrix_ViewInformation* view : list->Rows().Rows())
        EXPECT_NE(view->GetName(), "Studio A");
    // With the row gone and the selection cleared, no other view may slip into the selection, or a
    // second Delete would hit it.
    EXPECT_EQ(list->GetSelectedView(), nullptr);
}

/// Reads the name of every view information an update names, as a late window would.
class CNameReader final : public CView
{
public:
    // Takes any hint, since only reading the object matters: the read would touch freed memory if
    // a deleted view had been released.
    void OnUpdate(CView*, int32_t, CObject* object) override
    {
        if (auto* view = dynamic_cast<CMatrix_ViewInformation*>(object))
            names.push_back(view->GetName());
    }
    std::vector<std::string> names;
};

// Sanitizer test: an update posted from another thread before the delete still names the view
// when it is delivered afterwards; the view is parked, so reading it stays valid.
TEST_F(ViewListViewTest, AWaitingUpdateNamingADeletedViewReadsValidMemory)
{
    CView_ViewList* list = OpenList();
    ASSERT_NE(list, nullptr);
    CNameReader late;
    late.Attach("CView_Probe", &m_Document, nullptr, nullptr);
    list->Table()->selectRow(1);  // "Studio A"
    // Kept from before the delete, because afterwards neither the selection nor the rows lead to
    // the view.
    CMatrix_ViewInformation* doomed = list->GetSelectedView();
    ASSERT_NE(doomed, nullptr);
    // The engine posts an update naming the view; it waits in the application's queue.
    CApplication app;
    CApplication::SDocumentHooks hooks;
    // Forwards a delivered update to the document's views, which include both the list and the
    // reader.
    hooks.updateAllDocuments = [this](int32_t hint, CObject* object) {
        UpdateDocumentViewsNow(&m_Document, nullptr, hint, object);
    };
    app.SetDocumentHooks(hooks);
    std::thread engine([&app, doomed] { app.PostUpdateAllViews(49, doomed); });
    // Joined before counting, so the update is certain to be in the queue and exactly one call is
    // pending.
    engine.join();
    ASSERT_EQ(app.PendingUiCalls(), 1u);

    ASSERT_TRUE(list->GetParentFrame()->OnCommand(view_list_command::kDelete));
    EXPECT_EQ(m_Document.GetMatrix().GetViews().Find(doomed), m_Document.GetMatrix().GetViews().end());
    // Out of the view list but only marked for deletion, so the pointer in the waiting update
    // still leads to a live object.
    EXPECT_TRUE(doomed->IsDeletePending());
    // The delete itself already broadcast a hint naming the view, which the reader recorded.
    // Clearing leaves only the name read from the late update.
    late.names.clear();
    EXPECT_FALSE(app.OnIdle(0));  // the waiting update is delivered now
    EXPECT_EQ(late.names, std::vector<std::string>{"Studio A"});
    // The late hint 49 makes the list refill from the configuration's views, where the deleted one
    // is missing, so it does not come back.
    EXPECT_EQ(list->Rows().Rows().size(), 2u);  // the refill lists what the configuration holds
}

TEST_F(ViewListViewTest, OpenViewOpensItsMatrixWindowAndNewWindowAnotherList)
{
    CView_ViewList* list = OpenList();
    ASSERT_NE(list, nullptr);
    // The frame count is taken after the list is open, so the checks below count only the windows
    // added here.
    const size_t frames = GetEditorFrames().size();
    list->Table()->selectRow(2);
    ASSERT_TRUE(list->GetParentFrame()->OnCommand(view_list_command::kOpenView));
    EXPECT_EQ(GetEditorFrames().size(), frames + 1);
    ASSERT_TRUE(list->OnCommand(view_list_command::kNewWindow));
    // One frame for the matrix window and one for a second list, although a list is already open:
    // the command does not just bring the existing window forward.
    EXPECT_EQ(GetEditorFrames().size(), frames + 2);
}

}  // namespace view_list_view_test
