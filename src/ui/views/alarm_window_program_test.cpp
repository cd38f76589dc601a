// The alarm window in the running program: the start-up with the Qt editor on the example studio,
// the main tool bar's "Alarms" button opens CFrame_Alarms with CView_AlarmTree and
// CView_AlarmDescription; modules made through the tree's "&Create Module" (the module wizard)
// are listed under their kinds, the selected one goes to the description, one is deleted through
// "&Delete Module", and the saved configuration opened by the restarted program shows the rest.

#include "ui/views/alarm_tree_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolBar>
#include <QToolButton>

#include <memory>
#include <string>
#include <vector>

#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/floating_wnd.h"
#include "document/matrix_document.h"
#include "model/matrix.h"
#include "modules/alarm.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/controls/tool_pictures.h"
#include "ui/dialogs/modules/module_pages.h"
#include "ui/dialogs/modules/module_sheet.h"
#include "ui/dialogs/objects/matrix_list_pages.h"

namespace alarm_window_program_test {

constexpr uint32_t kAlarmsButton = 23854;

/// The main tool bar's "Alarms" button pressed: the alarm tree it opened.
CView_AlarmTree* OpenFromTheToolBar(CMatrix_Document& document)
{
    CMainFrame* main = GetMainFrame();
    if (!main || !main->GetToolBar())
        return nullptr;
    QAction* button = nullptr;
    for (QAction* action : main->GetToolBar()->actions())
        if (!action->isSeparator() && action->data().toUInt() == kAlarmsButton)
            button = action;
    EXPECT_NE(button, nullptr) << "the tool bar has the button";
    if (!button)
        return nullptr;
    EXPECT_EQ(button->toolTip(), "Alarms");
    button->trigger();
    editor_test::Drain();
    for (CView* view : GetDocumentViews(&document))
        if (auto* tree = dynamic_cast<CView_AlarmTree*>(view); tree && tree->GetParentFrame()->isVisible())
            return tree;
    return nullptr;
}

CView_AlarmDescription* DescriptionBeside(const CView_AlarmTree& tree)
{
    return tree.GetParentFrame()->findChild<CView_AlarmDescription*>();
}

/// The tree as "Kind" and "  module" lines.
std::vector<std::string> Texts(const QTreeWidget& tree)
{
    std::vector<std::string> texts;
    for (int k = 0; k < tree.topLevelItemCount(); ++k)
    {
        texts.push_back(tree.topLevelItem(k)->text(0).toStdString());
        for (int m = 0; m < tree.topLevelItem(k)->childCount(); ++m)
            texts.push_back("  " + tree.topLevelItem(k)->child(m)->text(0).toStdString());
    }
    return texts;
}

QTreeWidgetItem* ItemNamed(const QTreeWidget& tree, const std::string& name)
{
    const QList<QTreeWidgetItem*> found =
        tree.findItems(QString::fromStdString(name), Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
}

/// A right press on the tree at `at`, then the entry `text` of the popup it opened chosen.
bool ChooseFromMenu(CView_AlarmTree& tree, const QPoint& at, const std::string& text)
{
    QWidget* viewport = tree.Tree()->viewport();
    QContextMenuEvent press(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &press);
    editor_test::Drain();
    QMenu* menu = tree.GetOpenMenu();
    if (!menu)
        return false;
    QAction* chosen = nullptr;
    for (QAction* action : menu->actions())
        if (action->text().toStdString() == text && action->isEnabled())
            chosen = action;
    if (chosen)
        chosen->trigger();
    menu->close();
    editor_test::Drain();
    return chosen != nullptr;
}

/// The wizard as a person would walk it: the kind, Next, a name, Finish.
void AnswerTheWizard(const std::string& kind, const std::string& name)
{
    SetSheetDialogRunner([kind, name](QDialog& dialog) {
        auto* sheet = dynamic_cast<CPropertySheet_Module*>(&dialog);
        EXPECT_NE(sheet, nullptr);
        if (!sheet || !sheet->SelectPage().SelectKind(kind) || !sheet->Next())
            return 2;
        if (auto* page = dynamic_cast<CModuleKindPage*>(sheet->KindPage()))
            page->NameEdit()->setText(QString::fromStdString(name));
        EXPECT_TRUE(sheet->OkOrFinish()) << name;
        return sheet->result();
    });
}

/// The tree after the test's three modules and its delete: the example's modules and two of its own.
const std::vector<std::string> kAfterTheDelete = {
    "Alarm", "  Stage Door", "  Studio Door", "AlarmStack", "  Studio Alarms", "Apology", "  Out 15/16 Apology",
    "PriorityStackLogic", "  Out 03 Tally", "ToggleLogic", "  Out 04 Toggle"};

struct ScopedSheetRunner
{
    ~ScopedSheetRunner() { SetSheetDialogRunner(nullptr); }
};

TEST(AlarmWindowProgram, TheToolBarOpensItTheWizardFillsItADeleteAndAReloadKeepTheRest)
{
    editor_test::ScopedProgramHome home;
    std::unique_ptr<CApplicationShell> shell;
    ASSERT_NO_FATAL_FAILURE(editor_test::StartOnTheExample(home, shell));
    ScopedSheetRunner runner;
    CMatrix_Document& document = *shell->Document();
    CMatrix& root = document.GetMatrix();
    const size_t modulesBefore = root.GetModules().GetCount();

    // The button's picture, for people to look at.
    QLabel button;
    button.setPixmap(CommandPicture(kAlarmsButton).pixmap(48, 48));
    button.resize(56, 56);
    snapshot_test::Save(button, "program_alarms_button");

    CView_AlarmTree* tree = OpenFromTheToolBar(document);
    ASSERT_NE(tree, nullptr);
    CFloatingWnd* frame = tree->GetParentFrame();
    EXPECT_EQ(frame->GetFrameClass(), "CFrame_Alarms");
    EXPECT_EQ(frame->windowTitle(), "Alarms");
    CView_AlarmDescription* description = DescriptionBeside(*tree);
    ASSERT_NE(description, nullptr);
    // The button once more closes the window, and again opens it.
    EXPECT_EQ(OpenFromTheToolBar(document), nullptr);
    EXPECT_TRUE(editor_test::PumpUntil([&] {
        for (CView* view : GetDocumentViews(&document))
            if (dynamic_cast<CView_AlarmTree*>(view))
                return false;
        return true;
    })) << "the window is closed";
    tree = OpenFromTheToolBar(document);
    ASSERT_NE(tree, nullptr);
    frame = tree->GetParentFrame();
    description = DescriptionBeside(*tree);
    ASSERT_NE(description, nullptr);
    // The example's modules, each under its kind.
    size_t listed = 0;
    for (int k = 0; k < tree->Tree()->topLevelItemCount(); ++k)
        listed += static_cast<size_t>(tree->Tree()->topLevelItem(k)->childCount());
    EXPECT_EQ(listed, modulesBefore);
    EXPECT_EQ(description->GetShownModule(), nullptr);
    frame->resize(640, 420);  // room below the example's rows for a press on empty space
    editor_test::Drain();
    snapshot_test::Save(*frame, "program_alarms_opened");

    // Three modules through "&Create Module" (a press on empty space: the "No Selection" popup).
    const QPoint empty(30, tree->Tree()->viewport()->height() - 6);
    const std::pair<const char*, const char*> made[] = {
        {"Alarm", "Stage Door"}, {"AlarmStack", "Studio Alarms"}, {"Alarm", "Fire Exit"}};
    for (const auto& [kind, name] : made)
    {
        AnswerTheWizard(kind, name);
        ASSERT_TRUE(ChooseFromMenu(*tree, empty, "&Create Module")) << name;
        ASSERT_NE(tree->GetSelectedModule(), nullptr) << name;
        EXPECT_EQ(tree->GetSelectedModule()->GetName(), name) << "the new module is selected";
        EXPECT_EQ(description->GetShownModule(), tree->GetSelectedModule());
    }
    SetSheetDialogRunner(nullptr);
    EXPECT_EQ(root.GetModules().GetCount(), modulesBefore + 3);
    EXPECT_EQ(Texts(*tree->Tree()),
              (std::vector<std::string>{"Alarm", "  Fire Exit", "  Stage Door", "  Studio Door", "AlarmStack",
                                        "  Studio Alarms", "Apology", "  Out 15/16 Apology", "PriorityStackLogic",
                                        "  Out 03 Tally", "ToggleLogic", "  Out 04 Toggle"}));

    // A click on a module shows it beside the tree; a group shows nothing.
    QTreeWidgetItem* door = ItemNamed(*tree->Tree(), "Stage Door");
    ASSERT_NE(door, nullptr);
    tree->Tree()->setCurrentItem(door);
    ASSERT_NE(dynamic_cast<CModule_Alarm*>(tree->GetSelectedModule()), nullptr);
    EXPECT_EQ(description->GetShownModule(), tree->GetSelectedModule());
    tree->Tree()->setCurrentItem(tree->Tree()->topLevelItem(1));
    EXPECT_EQ(description->GetShownModule(), nullptr);
    tree->Tree()->setCurrentItem(door);
    editor_test::Drain();
    snapshot_test::Save(*frame, "program_alarms_selected");

    // "&Delete Module" from the "Row Selection" popup of the module under the right button.
    QTreeWidgetItem* fire = ItemNamed(*tree->Tree(), "Fire Exit");
    ASSERT_NE(fire, nullptr);
    ASSERT_TRUE(ChooseFromMenu(*tree, tree->Tree()->visualItemRect(fire).center(), "&Delete Module"));
    EXPECT_EQ(root.GetModules().GetCount(), modulesBefore + 2);
    EXPECT_EQ(Texts(*tree->Tree()), kAfterTheDelete);
    EXPECT_EQ(description->GetShownModule(), nullptr);
    EXPECT_TRUE(document.IsModified());
    ASSERT_TRUE(document.OnSaveDocument(document.GetPathName()));
    ASSERT_EQ(editor_test::StopProgram(shell), kExitClean);

    // The restarted program with the editor, on the saved file.
    shell = editor_test::MakeProgramShell();
    ASSERT_TRUE(shell->InitInstance());
    ASSERT_NE(shell->Document(), nullptr) << "the saved configuration loads";
    ASSERT_TRUE(editor_test::PumpUntil([] { return GetMainFrame() && GetMainFrame()->isVisible(); }));
    CView_AlarmTree* again = OpenFromTheToolBar(*shell->Document());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Texts(*again->Tree()), kAfterTheDelete);
    QTreeWidgetItem* stack = ItemNamed(*again->Tree(), "Studio Alarms");
    ASSERT_NE(stack, nullptr);
    again->Tree()->setCurrentItem(stack);
    EXPECT_NE(dynamic_cast<CModule_AlarmStack*>(again->GetSelectedModule()), nullptr);
    EXPECT_EQ(DescriptionBeside(*again)->GetShownModule(), again->GetSelectedModule());
    again->GetParentFrame()->resize(640, 420);
    editor_test::Drain();
    snapshot_test::Save(*again->GetParentFrame(), "program_alarms_reloaded");
    EXPECT_EQ(editor_test::StopProgram(shell), kExitClean);
}

}  // namespace alarm_window_program_test
