// The label protocols' settings dialog on the offscreen platform: the alternate label list of an
// outbound ID and what it does to the row and the save.

#include "ui/dialogs/comm/label_exchange_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>

#include <memory>
#include <string>

#include "app/editor/editor_test_support.h"
#include "app/example_studio.h"
#include "comm/connection_attributes.h"
#include "comm/protocol_table.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "ui/controls/auto_hide_edit.h"
#include "ui/controls/list_ctrl.h"

namespace label_exchange_dialog_test {

// Walks one outbound ID through the dialog from load to save, calling the handlers directly
// instead of sending mouse events, and ends with the tab change that drops the selection.
TEST(LabelExchangeDialog, TheAlternateLabelListTogglesTheSideAndSetsTheType)
{
    editor_test::App();
    RegisterCommPortsDialogs();
    // Declared before the dialog and so destroyed after it, because the dialog keeps pointers to
    // this matrix's signals.
    CMatrix root;
    root.SetLabelTypeName(3, "Short");
    CmSignal* camera = example_studio::AddSignal(root, "Cam 1");
    CNamedConnectionAttributes store("TVLogic");
    store.SetAttributeRSN("Outbound-ID-0002", camera->GetRsn(), false);
    // Bit 31 is clear in 3, so this stands for type 3 on the Source side.
    store.SetAttributeInt("*Label", 3, false);
    std::unique_ptr<CDialog_CommPorts> made = CreateCommPortsDialog(FindProtocol("TVLogic-UMDs"), &root);
    // The cast also checks that the factory picks this dialog class for the protocol.
    auto* dialog = dynamic_cast<CDialog_CommPorts_LabelExchange*>(made.get());
    ASSERT_NE(dialog, nullptr);
    dialog->LoadAttributes(store);
    dialog->resize(520, 360);
    dialog->show();
    ASSERT_EQ(dialog->List()->rowCount(), 16);
    EXPECT_EQ(dialog->DefaultLabelCombo()->currentText(), "03 - Short");
    EXPECT_EQ(dialog->List()->item(2, CDialog_CommPorts_LabelExchange::kNameColumn)->text(), "Cam 1");

    dialog->OnBeginEditAlternate();
    EXPECT_FALSE(dialog->AlternateList()->isVisible()) << "no ID selected";
    ASSERT_TRUE(dialog->SelectId(2));
    dialog->OnBeginEditAlternate();
    CControl_AutoHideListBox* list = dialog->AlternateList();
    ASSERT_TRUE(list->isVisible());
    ASSERT_GE(list->count(), 3);
    EXPECT_EQ(list->item(0)->text(), "default");
    EXPECT_EQ(list->item(1)->text(), "Use Target Label");
    // Hidden by hand because a further OnBeginEditAlternate would close an open list instead of
    // rebuilding its entries.
    list->hide();
    // The modifier goes from 0 to 0x80000000: target side without a type, hence the bare "Target".
    dialog->OnEndEditAlternate(kLabelChoiceToggleSide);
    EXPECT_EQ(dialog->List()->item(2, CDialog_CommPorts_LabelExchange::kAlternateColumn)->text(), "Target");
    dialog->OnBeginEditAlternate();
    EXPECT_EQ(list->item(1)->text(), "Use Source Label") << "the other side is offered now";
    list->hide();
    // Setting type 3 keeps the side bit, which gives 0x80000003.
    dialog->OnEndEditAlternate(3);
    EXPECT_EQ(dialog->List()->item(2, CDialog_CommPorts_LabelExchange::kAlternateColumn)->text(), "Target, 03 - Short");

    dialog->DelayEdit()->setText("12000");
    EXPECT_EQ(dialog->DelayEdit()->text(), "1200") << "four digits at most";
    dialog->DelayEdit()->setText("");
    std::string message;
    EXPECT_FALSE(dialog->Validate(&message)) << "no delay";
    EXPECT_EQ(message, "Please enter an integer.");
    dialog->DelayEdit()->setText("40");
    // Validate moves the 40 from the field into the IDs; without this call the save would write
    // the loaded delay.
    ASSERT_TRUE(dialog->Validate(&message)) << message;
    dialog->SaveAttributes(store);
    std::string text;
    EXPECT_TRUE(store.GetAttribute("Outbound-ID-0002-Modifier", text));
    // Attributes hold signed integers, so 0x80000003 is stored as -2147483645.
    EXPECT_EQ(text, "#" + std::to_string(static_cast<int32_t>(0x80000003u)));
    EXPECT_TRUE(store.GetAttribute("*Delay Message", text));
    EXPECT_EQ(text, "#40");

    // Goes through the tab bar's signal, as a click on the tab would.
    dialog->ShowDirection(ELabelDirection::Inbound);
    EXPECT_EQ(dialog->SelectedId(), -1) << "no ID is selected after a tab change";
    dialog->OnBeginEditAlternate();
    EXPECT_FALSE(list->isVisible()) << "inbound IDs have no alternate label";
    dialog->close();
}

}  // namespace label_exchange_dialog_test
