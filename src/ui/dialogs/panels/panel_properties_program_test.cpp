// "Panel Properties" in the running program on the example: "Neu anlegen: &Bedienteil" makes a
// panel through the properties and the layout dialog and opens its editor; the panel list's
// "Properties" edits Studio A; the saved configuration read back holds both.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include "panels/model/panel_types.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/panels/panel_dialogs_program_test_support.h"
#include "ui/dialogs/panels/panel_properties_dialog.h"
#include "ui/panel_editor/panel_layout_dialog.h"
#include "ui/panel_editor/panel_list_view.h"

namespace panel_properties_program_test {

using panel_dialogs_program_test::FindPanel;
using panel_dialogs_program_test::PanelDialogsProgramTest;

// Both passes work on one document, the new panel first and Studio A second, so the single save at
// the end has to carry both changes. Runners answer the dialogs in place of a user.
TEST_F(PanelDialogsProgramTest, ANewPanelAndStudioAsPropertiesGoThroughTheDialogAndTheSavedFileKeepsThem)
{
    CMatrix& root = m_Document->GetMatrix();
    const size_t panelsBefore = GetPanels(root).size();
    // Taken before the command runs, because the new panel will use this number up.
    const int32_t proposedNumber = CPanel::NextFreePanelNumber(&root);

    // "Neu anlegen: &Bedienteil": the properties dialog with the next free number, then the layout.
    std::vector<std::string> shown;
    // No panel is proposed with -1, so the comparison below also fails if the callback did not
    // run.
    int32_t proposed = -1;
    panel_dialogs_program_test::AnswerNewPanelDialogs(
        [&](CDialog_PanelProperties& properties) {
            proposed = properties.NumberEdit()->value();
            properties.NameEdit()->setText("Studio B");
            // Position 4 of the dark table is 300 seconds, the value expected from GetDimAfter
            // below.
            properties.DarkCombo()->setCurrentIndex(4);  // "5 Minutes"
        },
        "program-panel-properties-new", shown);
    QAction* entry = editor_test::FindMenuEntry(editor_command::kNewPanel);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text().toStdString(), "Neu anlegen: &Bedienteil");
    ASSERT_TRUE(entry->isEnabled());
    entry->trigger();
    editor_test::Drain();
    SetSheetDialogRunner(nullptr);
    // The order matters: the layout dialog may open only after the properties have been accepted.
    EXPECT_EQ(shown, (std::vector<std::string>{"properties", "layout"}));
    EXPECT_EQ(proposed, proposedNumber);
    ASSERT_EQ(GetPanels(root).size(), panelsBefore + 1);
    CPanel* made = FindPanel(root, "Studio B");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetPanelNumber(), proposedNumber);
    EXPECT_EQ(made->GetDimAfter(), 300u);
    EXPECT_EQ(made->GetItemCount(), 8) << "the layout dialog's key array";
    CView_Panel* editor = editor_test::NewestView<CView_Panel>(m_Document);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->GetLayout().GetPanel(), made) << "the new panel opens in its editor";

    // The panel list's "Properties" of Studio A, from its "Panel Tools" menu.
    CView_PanelList* list = editor_test::NewestView<CView_PanelList>(m_Document);
    ASSERT_NE(list, nullptr) << "the new-panel command shows the panel list";
    list->GetParentFrame()->show();
    editor_test::Drain();
    QTreeWidgetItem* row = nullptr;
    // Rows are recognised by the panel name in column 2; the columns count from 0.
    for (int i = 0; i < list->List()->topLevelItemCount(); ++i)
        if (list->List()->topLevelItem(i)->text(2).toStdString() == example_studio::kPanelName)
            row = list->List()->topLevelItem(i);
    ASSERT_NE(row, nullptr);
    // visualItemRect gives viewport coordinates, so the event is sent to the viewport and not to
    // the tree itself.
    const QPoint at = list->List()->visualItemRect(row).center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, list->List()->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(list->List()->viewport(), &click);
    // The menu is awaited by running events until the list reports it, with the assertion below
    // covering the case that it does not come.
    editor_test::PumpUntil([&] { return list->GetOpenToolMenu() != nullptr; });
    QMenu* menu = list->GetOpenToolMenu();
    ASSERT_NE(menu, nullptr);
    QAction* properties = nullptr;
    // The entry is found by the command id in its data, which does not depend on the menu's
    // language. Entries without data are skipped, since toUInt would read them as 0.
    for (QAction* action : menu->actions())
        if (action->data().isValid() && action->data().toUInt() == panel_list_command::kPanelProperties)
            properties = action;
    ASSERT_NE(properties, nullptr);
    ASSERT_TRUE(properties->isEnabled());
    const int32_t studioNumber = m_Panel->GetPanelNumber();
    std::string shownName;
    // A dialog of another type is rejected at once, so an unexpected one cannot pass for the
    // properties. accept goes through the checks in done, and result then tells whether they let
    // the dialog close.
    SetSheetDialogRunner([&](QDialog& dialog) {
        auto* edit = dynamic_cast<CDialog_PanelProperties*>(&dialog);
        if (!edit)
            return static_cast<int>(QDialog::Rejected);
        shownName = edit->NameEdit()->text().toStdString();
        edit->resize(edit->sizeHint());
        edit->show();
        edit->GroupCombo()->setEditText("Morning");
        // Position 5 of the idle table is 60 seconds, the value expected from GetIdleAfter below.
        edit->IdleCombo()->setCurrentIndex(5);  // "1 Minute"
        edit->JoinedBox()->setChecked(false);
        snapshot_test::Save(*edit, "program-panel-properties-studio-a");
        edit->accept();
        return edit->result();
    });
    properties->trigger();
    // Triggering the action from code does not close the menu, so it is closed here and its
    // disappearance awaited.
    menu->close();
    editor_test::PumpUntil([&] { return list->GetOpenToolMenu() == nullptr; });
    // The runner refers to locals of this test, so it is removed as soon as the dialog has been
    // answered.
    SetSheetDialogRunner(nullptr);
    EXPECT_EQ(shownName, example_studio::kPanelName);
    EXPECT_EQ(m_Panel->GetQuickStartGroup(), "Morning");
    EXPECT_EQ(m_Panel->GetIdleAfter(), 60u);
    EXPECT_TRUE(m_Document->IsModified());

    // The panels are looked up again by name, because the configuration read back has its own
    // objects; `made` and m_Panel belong to the first document.
    SaveAndReloadAll([&](CMatrix& again) {
        CPanel* studio = FindPanel(again, example_studio::kPanelName);
        ASSERT_NE(studio, nullptr);
        EXPECT_EQ(studio->GetPanelNumber(), studioNumber);
        EXPECT_EQ(studio->GetQuickStartGroup(), "Morning");
        EXPECT_EQ(studio->GetIdleAfter(), 60u);
        CPanel* studioB = FindPanel(again, "Studio B");
        ASSERT_NE(studioB, nullptr);
        EXPECT_EQ(studioB->GetItemCount(), 8);
        EXPECT_EQ(studioB->GetPanelNumber(), proposedNumber);
        EXPECT_EQ(studioB->GetDimAfter(), 300u);
    });
}

}  // namespace panel_properties_program_test
