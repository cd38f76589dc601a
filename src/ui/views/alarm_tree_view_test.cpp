/*
 * Opens real alarm windows on an example document and checks them through their widgets: the texts
 * of the tree, the selected module, the entries of the popup and the module shown by the
 * description beside it. The fixture adds its modules before a window exists; a test then opens
 * one by command, acts on the tree and compares. Modal sheets are answered by a runner that has to
 * be installed before the action that opens them, and update hints are watched through an
 * observer. Both hooks and the drag list outlive a test, so the fixture resets them. Where a
 * result depends on posted events or on layout, the event queue is drained before it is read.
 */
#include "ui/views/alarm_tree_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>

#include <string>
#include <vector>

#include "app/editor/editor_document.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/frame_family.h"
#include "document/drag_components.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "modules/alarm.h"
#include "ui/controls/dialog_bar.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/modules/module_pages.h"
#include "ui/dialogs/modules/module_sheet.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/views/module_tree_view.h"
#include "ui/views/view_test_support.h"

namespace alarm_tree_view_test {

// These two go to the editor document, which opens the window; the commands in alarm_tree_command
// go to the frame of a window that is already open.
constexpr uint32_t kAlarmsWindow = 23854;
constexpr uint32_t kModulesWindow = 23851;

/// The example studio with two alarms and an alarm stack, added out of order.
class AlarmTreeViewTest : public ::testing::Test
{
protected:
    AlarmTreeViewTest()
    {
        // Registered before a window is opened. The module views are needed too, because the
        // delete test opens the modules window beside the alarm window.
        RegisterAlarmViews();
        RegisterModuleViews();
        CMatrix& root = m_Document.GetMatrix();
        // The order of adding differs from the listed order on both levels: the stack comes first
        // although its group sorts second, and Fire comes before Door. A tree that kept the list's
        // order would fail the text comparisons.
        m_Stack = Add<CModule_AlarmStack>(root, "Stack B");
        m_Fire = Add<CModule_Alarm>(root, "Fire");
        m_Door = Add<CModule_Alarm>(root, "Door");
    }
    ~AlarmTreeViewTest() override
    {
        // The runner and the observer are shared by the whole process, and some tests install
        // lambdas that hold references to their own locals, so neither may stay installed for the
        // next test.
        SetSheetDialogRunner(nullptr);
        SetViewUpdateObserver(nullptr);
        ClearDragComponents();
        // The frames are destroyed while the document still exists, since m_Example is destroyed
        // after this body has run. The drain lets posted events run before that as well.
        GetEditorDocument().DestroyAllFrames();
        editor_test::Drain();
    }
    // Appends straight to the matrix's list, past the wizard and without an update hint, so a tree
    // that is already open does not show the module until something rebuilds it. The fixture keeps
    // a plain pointer and does not delete the module itself.
    template <class T>
    static CModule* Add(CMatrix& root, const std::string& name)
    {
        auto* module = new T(&root.GetCommissioner());
        module->SetName(name);
        root.GetModules().AddTail(module);
        return module;
    }
    /// The newest view of class T of the document.
    template <class T>
    T* Newest()
    {
        // The loop goes on after a match, so the last match wins; this relies on the document
        // listing its views in the order they were opened. Null when no view has the type.
        T* found = nullptr;
        for (CView* view : GetDocumentViews(&m_Document))
            if (auto* each = dynamic_cast<T*>(view))
                found = each;
        return found;
    }
    /// The alarm window opened by its command: its tree and description.
    std::pair<CView_AlarmTree*, CView_AlarmDescription*> Open()
    {
        // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT. If
        // the command fails, the views may be null, so each test asserts the tree before using it.
        EXPECT_TRUE(GetEditorDocument().OnCommand(kAlarmsWindow));
        return {Newest<CView_AlarmTree>(), Newest<CView_AlarmDescription>()};
    }
    // Flattens the two levels in display order, a module indented by two spaces under its kind: a
    // group Alarm holding Door gives "Alarm", "  Door". One comparison thus covers names, grouping
    // and sorting.
    static std::vector<std::string> Texts(const QTreeWidget& tree)
    {
        std::vector<std::string> texts;
        for (int k = 0; k < tree.topLevelItemCount(); ++k)
        {
            const QTreeWidgetItem* group = tree.topLevelItem(k);
            texts.push_back(group->text(0).toStdString());
            for (int m = 0; m < group->childCount(); ++m)
                texts.push_back("  " + group->child(m)->text(0).toStdString());
        }
        return texts;
    }
    // A disabled entry gets " (off)" appended, so comparing with the plain texts also checks that
    // the entries are enabled. A null menu gives an empty list.
    static std::vector<std::string> MenuTexts(const QMenu* menu)
    {
        std::vector<std::string> texts;
        if (menu)
            for (QAction* action : menu->actions())
                texts.push_back(action->text().toStdString() + (action->isEnabled() ? "" : " (off)"));
        return texts;
    }
    /// A right press at `at` on the tree: the menu it opens (posted, so after the events ran).
    static QMenu* RightClick(CView_AlarmTree& tree, const QPoint& at)
    {
        // The event is sent to the viewport because `at` is in viewport coordinates, the same ones
        // visualItemRect returns. The global position is derived from them.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, tree.Tree()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(tree.Tree()->viewport(), &event);
        editor_test::Drain();
        return tree.GetOpenMenu();
    }
    // An item inside a collapsed group has no visible rectangle, so its group must be expanded
    // before this is called.
    static QPoint Centre(const QTreeWidget& tree, QTreeWidgetItem* item) { return tree.visualItemRect(item).center(); }
    /// The module wizard's runs: the kind chosen, named and finished.
    static void FinishWizardWith(const std::string& kind, const std::string& name)
    {
        // This only installs the answer; it runs later, when a create command opens the wizard.
        // Kind and name are therefore captured by value, as the caller's strings may be gone by
        // then.
        SetSheetDialogRunner([kind, name](QDialog& dialog) {
            auto& sheet = dynamic_cast<CPropertySheet_Module&>(dialog);
            EXPECT_TRUE(sheet.IsWizard());
            EXPECT_TRUE(sheet.SelectPage().SelectKind(kind));
            EXPECT_TRUE(sheet.Next());
            // The page for the kind is fetched after Next, once a kind has been chosen on the
            // first page.
            if (auto* page = dynamic_cast<CModuleKindPage*>(sheet.KindPage()))
                page->NameEdit()->setText(QString::fromStdString(name));
            EXPECT_TRUE(sheet.OkOrFinish());
            return sheet.result();
        });
    }

    // Declared before m_Document, which is bound to a document inside it; members are initialised
    // in the order of their declaration.
    view_test::CExampleDocument m_Example{2};
    CMatrix_Document& m_Document = m_Example.Document();
    CModule* m_Stack = nullptr;
    CModule* m_Fire = nullptr;
    CModule* m_Door = nullptr;
};

TEST_F(AlarmTreeViewTest, OpensByItsCommandWithKindsAndModulesSortedAndTheDescriptionOfItsOwnWindow)
{
    auto [tree, description] = Open();
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(description, nullptr);
    CFloatingWnd* frame = tree->GetParentFrame();
    EXPECT_EQ(frame->GetFrameClass(), "CFrame_Alarms");
    EXPECT_EQ(frame->windowTitle(), "Alarms");
    EXPECT_EQ(description->GetParentFrame(), frame);
    auto* strip = frame->findChild<CControl_DropEnabledTabCtrl*>();
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->tabText(0), "Alarme");
    // The view's frame value starts at -1, so 0 shows that the window has passed its tab parameter
    // on while opening.
    EXPECT_EQ(tree->GetFrameFilter(), 0) << "the frame's tab parameter";
    EXPECT_EQ(Texts(*tree->Tree()), (std::vector<std::string>{"Alarm", "  Door", "  Fire", "AlarmStack", "  Stack B"}));
    EXPECT_FALSE(tree->Tree()->topLevelItem(0)->icon(0).isNull());
    EXPECT_FALSE(tree->Tree()->topLevelItem(0)->child(0)->icon(0).isNull());
    EXPECT_EQ(description->GetShownModule(), nullptr);

    frame->resize(600, 260);
    editor_test::Drain();
    // Taken after the resize and the drain, so that the later picture has the same size and
    // differs by its content alone.
    const QImage nothing = description->grab().toImage();

    // A group selects no module; a module is shown beside the tree.
    tree->Tree()->setCurrentItem(tree->Tree()->topLevelItem(1));
    EXPECT_EQ(tree->GetSelectedModule(), nullptr);
    EXPECT_EQ(description->GetShownModule(), nullptr);
    SCommandState state;
    // The return value says that the tree answers for the command, state.enabled whether it can
    // run now. With a group selected the first is true and the second false.
    EXPECT_TRUE(tree->OnUpdateCommand(alarm_tree_command::kDelete, state));
    EXPECT_FALSE(state.enabled);
    ASSERT_TRUE(tree->SelectModule(m_Fire));
    EXPECT_EQ(tree->GetSelectedModule(), m_Fire);
    EXPECT_EQ(description->GetShownModule(), m_Fire);
    editor_test::Drain();
    EXPECT_NE(description->grab().toImage(), nothing) << "\"Nothing Selected...\" goes once a module is shown";
    snapshot_test::Save(*frame, "alarm_tree_selected");

    // Another alarm window: its selection leaves this window's description alone.
    ASSERT_TRUE(frame->OnCommand(alarm_tree_command::kNewWindow));
    auto [otherTree, otherDescription] = std::make_pair(Newest<CView_AlarmTree>(), Newest<CView_AlarmDescription>());
    // Newest has moved on to the second window's views; without this check the selection below
    // could be made in the first window again.
    ASSERT_NE(otherTree, tree);
    ASSERT_TRUE(otherTree->SelectModule(m_Stack));
    EXPECT_EQ(otherDescription->GetShownModule(), m_Stack);
    EXPECT_EQ(description->GetShownModule(), m_Fire);
}

TEST_F(AlarmTreeViewTest, RightPressSelectsTheItemAndShowsThePopupOfItsKind)
{
    auto [tree, description] = Open();
    ASSERT_NE(tree, nullptr);
    tree->GetParentFrame()->resize(600, 300);
    // Both the expanding and the layout in the drain have to come before a rectangle is asked for,
    // or the module rows would have no position to press on.
    tree->Tree()->expandAll();
    editor_test::Drain();
    QTreeWidget& widget = *tree->Tree();

    struct Case
    {
        QTreeWidgetItem* item;  // null: empty space below the items
        CModule* selected;
        std::vector<std::string> menu;
    };
    // The cases share one tree and depend on their order. A press on empty space keeps the current
    // item, so the last case still expects m_Stack from the case before it. The popup follows what
    // lies under the cursor, not the selection, so that case has no delete entry although a module
    // is selected. Fire is child 1 because Door sorts before it.
    const Case cases[] = {
        {widget.topLevelItem(0), nullptr, {"&Create Module"}},
        {widget.topLevelItem(0)->child(1), m_Fire, {"&Create Module", "&Delete Module"}},
        {widget.topLevelItem(1)->child(0), m_Stack, {"&Create Module", "&Delete Module"}},
        {nullptr, m_Stack, {"&Create Module"}},
    };
    for (const Case& c : cases)
    {
        const QPoint at = c.item ? Centre(widget, c.item) : QPoint(20, widget.viewport()->height() - 4);
        QMenu* menu = RightClick(*tree, at);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(MenuTexts(menu), c.menu) << (c.item ? c.item->text(0).toStdString() : "empty space");
        if (c.item)
            EXPECT_EQ(widget.currentItem(), c.item);
        EXPECT_EQ(tree->GetSelectedModule(), c.selected);
        EXPECT_EQ(description->GetShownModule(), c.selected);
        menu->close();
        editor_test::Drain();
    }
    // The view holds its menu in a QPointer, which becomes null by itself when the menu object is
    // deleted.
    EXPECT_EQ(tree->GetOpenMenu(), nullptr);
}

TEST_F(AlarmTreeViewTest, TheWizardsNewModuleIsSelectedUnderItsExpandedGroupACancelChangesNothing)
{
    auto [tree, description] = Open();
    ASSERT_NE(tree, nullptr);
    const size_t before = m_Document.GetMatrix().GetModules().GetCount();

    // Nobody to answer (offscreen, no runner): the wizard is Cancel.
    ASSERT_TRUE(tree->GetParentFrame()->OnCommand(alarm_tree_command::kCreate));
    EXPECT_EQ(m_Document.GetMatrix().GetModules().GetCount(), before);

    // Cancels on the second step, after a kind has been chosen, so a half-finished wizard must
    // leave the configuration as it was.
    SetSheetDialogRunner([](QDialog& dialog) {
        auto& sheet = dynamic_cast<CPropertySheet_Module&>(dialog);
        EXPECT_TRUE(sheet.SelectPage().SelectKind("AutoDefault"));
        EXPECT_TRUE(sheet.Next());
        sheet.Cancel();
        return sheet.result();
    });
    ASSERT_TRUE(tree->GetParentFrame()->OnCommand(alarm_tree_command::kCreate));
    EXPECT_EQ(m_Document.GetMatrix().GetModules().GetCount(), before);
    // Two groups and three modules make five lines.
    EXPECT_EQ(Texts(*tree->Tree()).size(), 5u);

    FinishWizardWith("AutoDefault", "Lobby Default");
    ASSERT_TRUE(tree->GetParentFrame()->OnCommand(alarm_tree_command::kCreate));
    ASSERT_EQ(m_Document.GetMatrix().GetModules().GetCount(), before + 1);
    CModule* made = tree->GetSelectedModule();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetName(), "Lobby Default");
    EXPECT_EQ(Texts(*tree->Tree()),
              (std::vector<std::string>{"Alarm", "  Door", "  Fire", "AlarmStack", "  Stack B", "AutoDefault",
                                        "  Lobby Default"}));
    // Index 2, because "AutoDefault" sorts after "Alarm" and "AlarmStack".
    EXPECT_TRUE(tree->Tree()->topLevelItem(2)->isExpanded());
    EXPECT_EQ(tree->Tree()->currentItem()->text(0), "Lobby Default");
    EXPECT_EQ(description->GetShownModule(), made);
}

TEST_F(AlarmTreeViewTest, DoubleClickEditsTheModuleInItsSheetATypedLabelChangesNothing)
{
    auto [tree, description] = Open();
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(tree->SelectModule(m_Door));
    QTreeWidgetItem* item = tree->Tree()->currentItem();
    ASSERT_NE(item, nullptr);

    // A label typed into the tree is refused; a group's label cannot be edited at all.
    EXPECT_TRUE(item->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(tree->Tree()->topLevelItem(0)->flags() & Qt::ItemIsEditable);
    // setText emits itemChanged just as a finished edit in the tree does. The module's name must
    // be back when the call returns, as nothing is drained before the check.
    item->setText(0, "Cellar");
    EXPECT_EQ(item->text(0), "Door");
    EXPECT_EQ(m_Door->GetName(), "Door");

    std::vector<int32_t> hints;
    SetViewUpdateObserver([&](int32_t hint, CObject*) { hints.push_back(hint); });
    SetSheetDialogRunner([this](QDialog& dialog) {
        auto& sheet = dynamic_cast<CPropertySheet_Module&>(dialog);
        EXPECT_FALSE(sheet.IsWizard());
        EXPECT_EQ(sheet.GetModule(), m_Door);
        auto* page = dynamic_cast<CModuleKindPage*>(sheet.KindPage());
        EXPECT_NE(page, nullptr);
        if (page)
            page->NameEdit()->setText("Back Door");
        EXPECT_TRUE(sheet.OkOrFinish());
        return sheet.result();
    });
    // Emitting the signal stands in for the double click. The sheet is modal and the runner
    // answers it, so the edit is complete when this line returns.
    tree->Tree()->itemDoubleClicked(item, 0);
    SetViewUpdateObserver(nullptr);
    EXPECT_EQ(m_Door->GetName(), "Back Door");
    // The item is looked up again instead of using the earlier pointer, which a rebuild would
    // invalidate. "Back Door" sorts before "Fire" just as "Door" did, so the index stays 0.
    EXPECT_EQ(tree->Tree()->topLevelItem(0)->child(0)->text(0), "Back Door");
    EXPECT_NE(std::find(hints.begin(), hints.end(), 54), hints.end()) << "the windows hear of the change";

    // A cancelled sheet changes nothing.
    SetSheetDialogRunner([](QDialog& dialog) {
        auto& sheet = dynamic_cast<CPropertySheet_Module&>(dialog);
        if (auto* page = dynamic_cast<CModuleKindPage*>(sheet.KindPage()))
            page->NameEdit()->setText("Ignored");
        sheet.Cancel();
        return sheet.result();
    });
    tree->Tree()->itemDoubleClicked(tree->Tree()->topLevelItem(0)->child(0), 0);
    EXPECT_EQ(m_Door->GetName(), "Back Door");
    // A double click on a group opens nothing.
    bool opened = false;
    // The runner is called when a sheet opens, so a flag that stays false shows that none did.
    SetSheetDialogRunner([&](QDialog&) {
        opened = true;
        return 2;
    });
    tree->Tree()->itemDoubleClicked(tree->Tree()->topLevelItem(1), 0);
    EXPECT_FALSE(opened);
}

TEST_F(AlarmTreeViewTest, DeleteTellsEveryWindowFirstThenParksTheModule)
{
    auto [tree, description] = Open();
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(GetEditorDocument().OnCommand(kModulesWindow));
    CView_ModuleTree* modules = Newest<CView_ModuleTree>();
    CView_ModuleDescription* modulesDescription = nullptr;
    // The alarm window's description derives from CView_ModuleDescription, so the cast alone would
    // accept it too; the class name is asked for as well.
    for (CView* view : GetDocumentViews(&m_Document))
        if (view->IsKindOf("CView_ModuleDescription"))
            modulesDescription = dynamic_cast<CView_ModuleDescription*>(view);
    ASSERT_NE(modules, nullptr);
    ASSERT_NE(modulesDescription, nullptr);
    ASSERT_TRUE(modules->SelectModule(m_Fire));
    ASSERT_TRUE(tree->SelectModule(m_Fire));
    // Cleared here so that the modified flag checked after the delete can be put down to the
    // delete.
    m_Document.SetModifiedFlag(false);

    // While the modules window's sheet edits it, the alarm window does not delete it.
    ASSERT_NE(modules->OpenSheet(m_Fire), nullptr);
    SCommandState state;
    EXPECT_TRUE(tree->OnUpdateCommand(alarm_tree_command::kDelete, state));
    EXPECT_FALSE(state.enabled);
    // The command still counts as handled while it is disabled; what matters is that the module is
    // still in the list afterwards.
    ASSERT_TRUE(tree->GetParentFrame()->OnCommand(alarm_tree_command::kDelete));
    EXPECT_TRUE(m_Document.GetMatrix().GetModules().Contains(m_Fire));
    modules->GetOpenSheet()->Cancel();
    editor_test::Drain();
    // Selected again after the sheet has closed, so that the empty selection expected later is the
    // result of the delete.
    ASSERT_TRUE(modules->SelectModule(m_Fire));

    bool listedAtHint = false;
    // The list is looked at from inside the notification, since afterwards the order could no
    // longer be told. The flag stays false both when the hint does not come and when it comes
    // after the removal.
    SetViewUpdateObserver([&](int32_t hint, CObject* object) {
        if (hint == 24 && object == m_Fire)
            listedAtHint = m_Document.GetMatrix().GetModules().Contains(m_Fire);
    });
    ASSERT_TRUE(tree->GetParentFrame()->OnCommand(alarm_tree_command::kDelete));
    SetViewUpdateObserver(nullptr);
    EXPECT_TRUE(listedAtHint) << "hint 24 comes while the module is still listed";
    EXPECT_FALSE(m_Document.GetMatrix().GetModules().Contains(m_Fire));
    // The module has left the list but not memory: it is still read through the old pointer here,
    // which a plain delete would make invalid.
    EXPECT_TRUE(m_Fire->IsDeletePending());
    EXPECT_TRUE(m_Document.IsModified());
    EXPECT_EQ(Texts(*tree->Tree()), (std::vector<std::string>{"Alarm", "  Door", "AlarmStack", "  Stack B"}));
    EXPECT_EQ(tree->GetSelectedModule(), nullptr);
    EXPECT_EQ(description->GetShownModule(), nullptr);
    // The modules window let go of it as well.
    EXPECT_FALSE(modules->Rows().Contains(m_Fire));
    EXPECT_EQ(modules->GetSelectedModule(), nullptr);
    EXPECT_EQ(modulesDescription->GetShownModule(), nullptr);
    EXPECT_TRUE(tree->OnUpdateCommand(alarm_tree_command::kDelete, state));
    EXPECT_FALSE(state.enabled) << "nothing selected";

    // The other way round: the modules window deletes, the alarm tree lets go.
    ASSERT_TRUE(tree->SelectModule(m_Stack));
    ASSERT_TRUE(modules->SelectModule(m_Stack));
    ASSERT_TRUE(modules->GetParentFrame()->OnCommand(module_tree_command::kDelete));
    // The AlarmStack group goes together with its last module; a kind without modules has no group
    // item.
    EXPECT_EQ(Texts(*tree->Tree()), (std::vector<std::string>{"Alarm", "  Door"}));
    EXPECT_EQ(tree->GetSelectedModule(), nullptr);
    EXPECT_EQ(description->GetShownModule(), nullptr);
}

TEST_F(AlarmTreeViewTest, AChangedFrameValueRebuildsTheTreeAndKeepsTheSelection)
{
    auto [tree, description] = Open();
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(tree->SelectModule(m_Stack));
    // Collapsed first, so that the expanded group seen after the rebuild is the work of the
    // rebuild.
    tree->Tree()->collapseAll();
    Add<CModule_Alarm>(m_Document.GetMatrix(), "Alpha");  // no hint: not shown yet

    tree->SetTab(0);  // the same value: nothing happens
    // Three alarms are in the matrix by now, but the tree still shows two: an unchanged value does
    // not rebuild it.
    EXPECT_EQ(tree->Tree()->topLevelItem(0)->childCount(), 2);
    tree->SetTab(3);
    EXPECT_EQ(tree->GetFrameFilter(), 3);
    EXPECT_EQ(Texts(*tree->Tree()),
              (std::vector<std::string>{"Alarm", "  Alpha", "  Door", "  Fire", "AlarmStack", "  Stack B"}));
    EXPECT_EQ(tree->GetSelectedModule(), m_Stack);
    EXPECT_TRUE(tree->Tree()->topLevelItem(1)->isExpanded());
    EXPECT_EQ(description->GetShownModule(), m_Stack);

    // Hint 57 lists a module added elsewhere.
    CModule* later = Add<CModule_Alarm>(m_Document.GetMatrix(), "Zulu");
    UpdateDocumentViewsNow(&m_Document, nullptr, 57, later);
    // Door, Fire, Alpha and Zulu make four; Zulu sorts last and so sits at index 3.
    EXPECT_EQ(tree->Tree()->topLevelItem(0)->childCount(), 4);
    EXPECT_EQ(tree->Tree()->topLevelItem(0)->child(3)->text(0), "Zulu");
    EXPECT_EQ(tree->GetSelectedModule(), m_Stack);
}

TEST_F(AlarmTreeViewTest, DraggedSignalsAreLinkedOnEntryButNothingIsDropped)
{
    auto [tree, description] = Open();
    ASSERT_NE(tree, nullptr);
    CmSignal* signal = nullptr;
    // The pointer is assigned on each turn, so it ends up null when no element is a CmSignal, and
    // the assertion below catches that.
    for (CMatrix_Component* element : m_Document.GetMatrix().GetSignals())
        if ((signal = dynamic_cast<CmSignal*>(element)))
            break;
    ASSERT_NE(signal, nullptr);
    const size_t before = m_Document.GetMatrix().GetModules().GetCount();

    ClearDragComponents();
    AddDragComponent(m_Door, 0);
    // No mime data is passed: what is being dragged is taken from the drag component list. A
    // module alone gets no effect.
    EXPECT_EQ(tree->OnDragEnter(nullptr, Qt::NoModifier, QPoint(10, 10)), kDropEffectNone);
    tree->OnDragLeave();
    // The list is not cleared in between, so the signal joins the module that is already being
    // dragged, and its presence is enough for the link effect.
    AddDragComponent(signal, 0);
    EXPECT_EQ(tree->OnDragEnter(nullptr, Qt::NoModifier, QPoint(10, 10)), kDropEffectLink);
    EXPECT_EQ(tree->OnDragOver(nullptr, Qt::NoModifier, QPoint(12, 12)), kDropEffectNone);
    EXPECT_FALSE(tree->OnDrop(nullptr, kDropEffectLink, QPoint(12, 12)));
    // The same components that were just linked are refused once the key state carries the tab
    // strip's mark.
    EXPECT_EQ(tree->OnDragEnter(nullptr, TabStripKeys(Qt::NoModifier), QPoint(10, 10)), kDropEffectNone)
        << "not through the frame's tab strip";
    tree->OnDragLeave();
    ClearDragComponents();
    EXPECT_EQ(m_Document.GetMatrix().GetModules().GetCount(), before);
    EXPECT_EQ(Texts(*tree->Tree()).size(), 5u);
}

}  // namespace alarm_tree_view_test
