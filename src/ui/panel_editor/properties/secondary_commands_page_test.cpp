/*
 * Drives the Secondary tab through the real property box. The fixture builds a key with two
 * commands, opens the box on it and fetches the page; the tests then work on the page's list, cell
 * editors, buttons and drop handlers. Results are checked in the cells and in the model, because
 * the cells show text derived from the commands. Tests that edit a cell call Drain after the
 * editor's signal, since the list is filled again once the editor is gone.
 */
#include "ui/panel_editor/properties/secondary_commands_page.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>

#include "app/editor/editor_test_support.h"
#include "document/drag_components.h"
#include "model/component_command.h"
#include "model/signal.h"
#include "panels/model/key_function.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_test_support.h"

namespace secondary_commands_page_test {

using namespace secondary_commands;

/// A key with two commands on a target signal, shown in the property box.
class SecondaryCommandsPageTest : public panel_test::PanelFixture
{
protected:
    SecondaryCommandsPageTest()
    {
        editor_test::App();
        // Registration has to come before the box is asked for the page by class name; otherwise
        // the lookup below would have no real page to find.
        RegisterObjectPropertyPages();
        m_Key = Key(MakePanel(1, "Desk", 1, 1), 0);
        m_Key->SetFunction(eeKey_Generic);
        m_Monitor = MakeTarget("Monitor 1");
        m_First = Add("Disconnect", 1, 1);
        // The literal is split because a hex escape swallows every hex digit after it: written in
        // one piece, the 3 would become part of the escape. The command reads as action "Set Label
        // Override" with value "3".
        m_Second = Add("Set Label Override\xC2\xB0" "3", 2, 202);
        m_Box = CDialog_ObjectProperties::Get(true);
        // Both commands are in the array by now, so the first fill already finds two rows.
        m_Box->SetObject(nullptr, m_Key);
        m_Page = dynamic_cast<CDialog_ObjectProperty_SecondaryCommands*>(
            m_Box->GetPage(CDialog_ObjectProperty_SecondaryCommands::kClassName));
    }
    ~SecondaryCommandsPageTest() override
    {
        // The drag list and the box are shared state and would leak into the next test. This body
        // runs before the base fixture's destructor, so the box is gone before the base cleans up.
        ClearDragComponents();
        CDialog_ObjectProperties::Destroy();
        editor_test::Drain();
    }
    // Appends straight to the key's array, without going through the page. The array receives the
    // raw pointer and the fixture never deletes it.
    CMatrix_ComponentCommand* Add(const std::string& text, int32_t type, int32_t event)
    {
        auto* command = new CMatrix_ComponentCommand(m_Key, m_Monitor);
        command->SetCommandText(text);
        command->SetTriggerType(type);
        command->SetTriggerEvent(event);
        m_Key->GetCommandArray()->Add(command);
        return command;
    }
    std::string Cell(int row, int column) const { return m_Page->GetList()->item(row, column)->text().toStdString(); }
    void Select(int row) { m_Page->GetList()->selectRow(row); }

    CPanel_Button* m_Key = nullptr;
    CmSignal* m_Monitor = nullptr;
    CMatrix_ComponentCommand* m_First = nullptr;
    CMatrix_ComponentCommand* m_Second = nullptr;
    CDialog_ObjectProperties* m_Box = nullptr;
    CDialog_ObjectProperty_SecondaryCommands* m_Page = nullptr;
};

TEST_F(SecondaryCommandsPageTest, TheBoxMakesThePageWhichShowsTheRowsInItsColumnOrder)
{
    ASSERT_NE(m_Page, nullptr) << "the registered page, not the placeholder";
    EXPECT_EQ(m_Page->findChild<QLabel*>(), nullptr) << "no \"not built yet\" text";
    CListCtrlEx* list = m_Page->GetList();
    ASSERT_EQ(list->rowCount(), 2);
    QHeaderView* header = list->horizontalHeader();
    std::vector<std::string> shown;
    // Goes by visual position and maps back to the logical column, because the header may show
    // columns in another order than the one cells are addressed by.
    for (int visual = 0; visual < kColumnCount; ++visual)
        shown.push_back(list->horizontalHeaderItem(header->logicalIndex(visual))->text().toStdString());
    EXPECT_EQ(shown, (std::vector<std::string>{"", "Application", "Condition", "Action", "Value", "Name"}));
    EXPECT_EQ(Cell(0, eeColumn_Condition), "Pressed");
    EXPECT_EQ(Cell(1, eeColumn_Application), "Record");
    EXPECT_EQ(Cell(1, eeColumn_Condition), "Begin");
    EXPECT_EQ(Cell(1, eeColumn_Action), "Set Label Override");
    EXPECT_EQ(Cell(1, eeColumn_Value), "3");
    EXPECT_EQ(Cell(1, eeColumn_Name), "Monitor 1");
    EXPECT_FALSE(list->item(1, eeColumn_Name)->toolTip().isEmpty());

    // Without a selection nothing can move or go; the last row moves only up.
    EXPECT_FALSE(m_Page->GetDeleteButton()->isEnabled());
    EXPECT_FALSE(m_Page->GetUpButton()->isEnabled());
    Select(1);
    EXPECT_TRUE(m_Page->GetDeleteButton()->isEnabled());
    EXPECT_TRUE(m_Page->GetUpButton()->isEnabled());
    EXPECT_FALSE(m_Page->GetDownButton()->isEnabled());
    // Row 1 changes places with row 0, so the second command leads both the array and the list.
    QTest::mouseClick(m_Page->GetUpButton(), Qt::LeftButton);
    EXPECT_EQ(m_Key->GetCommandArray()->GetAt(0), m_Second);
    EXPECT_EQ(Cell(0, eeColumn_Action), "Set Label Override");
    EXPECT_EQ(list->currentRow(), 0) << "the moved command stays selected";
    EXPECT_TRUE(m_Page->GetDownButton()->isEnabled());
}

TEST_F(SecondaryCommandsPageTest, AChoiceInTheCellsListStoresItAndTheListIsFilledAgain)
{
    Select(0);
    m_Page->BeginEdit(0, eeColumn_Action);
    auto* editor = m_Page->GetList()->findChild<QComboBox*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->currentText(), "Disconnect");
    // Changing the index from code does not emit activated, which Qt keeps for user choices, so
    // the signal is sent by hand.
    editor->setCurrentIndex(3);
    Q_EMIT editor->activated(3);
    editor_test::Drain();
    EXPECT_EQ(m_First->GetCommandText(), "Set Label Override\xC2\xB0" "0") << "the whole name with its default";
    EXPECT_EQ(Cell(0, eeColumn_Action), "Set Label Override");
    EXPECT_EQ(Cell(0, eeColumn_Value), "0");
}

TEST_F(SecondaryCommandsPageTest, AssigningAnAliasOpensItsEditOverTheNameCell)
{
    Select(0);
    m_Page->BeginEdit(0, eeColumn_Name);
    auto* choice = m_Page->GetList()->findChild<QComboBox*>();
    ASSERT_NE(choice, nullptr);
    ASSERT_EQ(choice->count(), 1) << "nothing to remove yet";
    // Choosing the assign entry stores nothing yet; it makes the page open a second editor, a text
    // edit, once the list has closed.
    Q_EMIT choice->activated(0);
    editor_test::Drain();
    auto* edit = m_Page->GetList()->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr) << "the alias edit";
    // Outer blanks are dropped and inner runs shrink to one, giving "Studio Cam".
    edit->setText("  Studio   Cam ");
    QTest::keyClick(edit, Qt::Key_Return);
    editor_test::Drain();
    EXPECT_EQ(m_First->GetAttachmentName(), "Studio Cam");
    EXPECT_EQ(Cell(0, eeColumn_Name), "DAS: \"Studio Cam\" [Monitor 1]");
}

TEST_F(SecondaryCommandsPageTest, DroppedTargetsAddCommandsAndDeleteTakesTheSelectedRows)
{
    CmSignal* idle = MakeSignal("Nowhere");
    AddDragComponent(idle, 0);
    EXPECT_EQ(m_Page->OnDragEnter(nullptr, {}, {}), 0u) << "a signal offering no commands";
    ClearDragComponents();
    AddDragComponent(m_Monitor, 0);
    EXPECT_EQ(m_Page->OnDragEnter(nullptr, {}, {}), kDropEffectLink);
    EXPECT_EQ(m_Page->OnDragOver(nullptr, {}, {}), kDropEffectLink);
    EXPECT_TRUE(m_Page->OnDrop(nullptr, kDropEffectLink, {}));
    ClearDragComponents();
    ASSERT_EQ(m_Page->GetList()->rowCount(), 3);
    // A dropped command takes the first condition the key offers, which is "Released" here.
    EXPECT_EQ(Cell(2, eeColumn_Condition), "Released");

    m_Page->GetList()->selectRow(0);
    // Adds row 2 to the selection through the selection model, so that row 0 stays selected and
    // the deletion covers two rows with a gap between them.
    m_Page->GetList()->selectionModel()->select(m_Page->GetList()->model()->index(2, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::mouseClick(m_Page->GetDeleteButton(), Qt::LeftButton);
    ASSERT_EQ(m_Key->GetCommandArray()->GetSize(), 1);
    EXPECT_EQ(m_Key->GetCommandArray()->GetAt(0), m_Second);
    EXPECT_EQ(m_Page->GetList()->rowCount(), 1);
    EXPECT_FALSE(m_Page->GetDeleteButton()->isEnabled());
}

}  // namespace secondary_commands_page_test
