// The tally, mixer and display ID dialogs on the offscreen platform: made under their class
// names, what they show of a store, a refused number, the layer choice and what the save writes.

#include "ui/dialogs/comm/tally_numbers_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <memory>
#include <string>

#include "app/editor/editor_test_support.h"
#include "app/example_studio.h"
#include "comm/connection_attributes.h"
#include "comm/protocol_table.h"
#include "model/layer.h"
#include "model/signal.h"
#include "ui/controls/list_ctrl.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/comm/comm_dialogs_test_support.h"
#include "ui/dialogs/comm/comm_modal.h"
#include "ui/dialogs/comm/display_ids_dialog.h"
#include "ui/dialogs/comm/xswitch_layer_dialogs.h"
#include "ui/dialogs/objects/select_signals.h"

namespace tally_numbers_dialog_test {

// Gives each test a configuration with two layers and an empty store. The layers differ in name
// and size, so a layer text such as "Audio (4 x 2)" tells which one was chosen.
class TallyNumbersDialogTest : public ::testing::Test
{
protected:
    TallyNumbersDialogTest() : m_Store("Mixer")
    {
        editor_test::App();
        RegisterCommPortsDialogs();
        m_Video = comm_dialogs_test::AddLayer(m_Root, "Video", 16, 8);
        m_Audio = comm_dialogs_test::AddLayer(m_Root, "Audio", 4, 2);
    }
    // The runner is set through a free function and would otherwise still answer the modal dialogs
    // of the next test.
    ~TallyNumbersDialogTest() override { SetCommModalRunner({}); }
    // Makes the dialog through the protocol's table entry, so the link from protocol to class name
    // is tested as well. It loads m_Store as it is at this moment; attributes set later are not
    // shown. After a failure it returns null, which the callers have to check.
    template <class T>
    std::unique_ptr<T> Open(const char* protocol)
    {
        std::unique_ptr<CDialog_CommPorts> made = CreateCommPortsDialog(FindProtocol(protocol), &m_Root);
        // The cast also gives null when nothing was made, so one test covers a missing dialog and
        // one of the wrong class.
        if (!dynamic_cast<T*>(made.get()))
        {
            ADD_FAILURE() << protocol << " gets " << (made ? made->GetClassName() : "nothing");
            return nullptr;
        }
        std::unique_ptr<T> owned(static_cast<T*>(made.release()));
        owned->LoadAttributes(m_Store);
        owned->resize(560, 420);
        owned->show();
        return owned;
    }
    // "<missing>" means that GetAttribute returned false. An attribute removed by a save is
    // expected as an empty text instead.
    std::string Text(const std::string& name) const
    {
        std::string text;
        return m_Store.GetAttribute(name, text) ? text : "<missing>";
    }

    CMatrix m_Root;
    CmLayer* m_Video = nullptr;
    CmLayer* m_Audio = nullptr;
    CNamedConnectionAttributes m_Store;
};

// Follows one dialog from load to save: field 3 is loaded and left alone, field 0 is first refused
// and then corrected, and the layer is changed through the nested dialog.
TEST_F(TallyNumbersDialogTest, TheKalypsoDialogShowsRefusesAndChoosesItsTargetLayer)
{
    m_Store.SetAttributeInt("Map Red-Tally Signal", 17, false);
    m_Store.SetAttributeRSN("Layer-00/Associated", m_Video->GetRsn(), false);
    auto dialog = Open<CDialog_CommPorts_TallyNumbers>("Tally-Kalypso-Contribution");
    ASSERT_TRUE(dialog);
    EXPECT_STREQ(dialog->GetClassName(), "CDialog_CommPorts_Kalypso_TallyContribution");
    EXPECT_EQ(dialog->FieldEdit(3)->text(), "17");
    EXPECT_EQ(dialog->LayerEdit()->text(), "Video (16 x 8)");
    ASSERT_NE(dialog->OnAirBox(), nullptr);

    // One above the largest number, and still five characters, so the edit does not cut it and the
    // refusal comes from Validate.
    dialog->FieldEdit(0)->setText("65537");
    std::string message;
    EXPECT_FALSE(dialog->Validate(&message));
    EXPECT_EQ(message, "Please enter an integer between 0 and 65536.");
    dialog->FieldEdit(0)->setText("3");

    // Plays the user in the layer dialog, which would otherwise wait for input. A dialog of
    // another class is rejected, so the layer text would stay "Video (16 x 8)" and the check below
    // would fail.
    SetCommModalRunner([&](QDialog& d) {
        auto* assignment = dynamic_cast<CDialog_ModifyXSwitchLayer*>(&d);
        if (!assignment)
            return int(QDialog::Rejected);
        // The list entries carry the size after the name, so the entry is searched by its
        // beginning, with the bracket to end the name.
        const int entry = assignment->LayerList()->findText("Audio (", Qt::MatchContains);
        assignment->LayerList()->setCurrentIndex(entry);
        assignment->OnOK();
        return assignment->result();
    });
    dialog->SelectLayerButton()->click();
    EXPECT_EQ(dialog->LayerEdit()->text(), "Audio (4 x 2)");
    dialog->OnAirBox()->setChecked(true);
    snapshot_test::Save(*dialog, "tally_kalypso_dialog");
    // Needed before the save, since it moves the "3" and the check box into the numbers that are
    // written.
    ASSERT_TRUE(dialog->Validate(&message)) << message;
    dialog->SaveAttributes(m_Store);
    EXPECT_EQ(Text("Map Red-Tally Enable"), "#3");
    EXPECT_EQ(Text("Map Red-Tally Signal"), "#17");
    EXPECT_EQ(Text("Use OnAir"), "True");
    EXPECT_EQ(Text("Layer-00/Associated"), m_Audio->GetRsn().Format());
    dialog->close();
}

// The identifiers are typed in hexadecimal but stored in decimal: "70" is 7 * 16 = 112, saved as
// "#112".
TEST_F(TallyNumbersDialogTest, TheMpkDialogShowsHexadecimalIdentifiersAndRefusesG1WithoutAMessage)
{
    auto dialog = Open<CDialog_CommPorts_TallyNumbers>("X-Switch-Thomson-MPK");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->FieldEdit(0)->text(), "00000070");
    dialog->FieldEdit(1)->setText("G1");
    std::string message;
    EXPECT_FALSE(dialog->Validate(&message));
    EXPECT_TRUE(message.empty());
    dialog->FieldEdit(1)->setText("70");
    ASSERT_TRUE(dialog->Validate(&message));
    dialog->SaveAttributes(m_Store);
    EXPECT_EQ(Text("MPK Identifier 2"), "#112");
    dialog->close();
}

// Covers the display ID dialogs with the same fixture: the signal chooser and a bound slot for
// ProBel, then the slot check and the address for Axon.
TEST_F(TallyNumbersDialogTest, TheProbelDialogBindsItsRightSlotsAndTheAxonSplitterRefusesSlotZero)
{
    CmSignal* camera = example_studio::AddSignal(m_Root, "Cam 1");
    auto probel = Open<CDialog_CommPorts_DisplayIds>("ProBel-UMDs");
    ASSERT_TRUE(probel);
    ASSERT_EQ(probel->List()->rowCount(), 16);
    EXPECT_EQ(probel->List()->item(8, 0)->text(), "Right ID 00");
    ASSERT_TRUE(probel->SelectId(8));
    SetCommModalRunner([&](QDialog& d) {
        auto* chooser = dynamic_cast<CDialog_SelectSignals*>(&d);
        if (!chooser)
            return int(QDialog::Rejected);
        // The chooser must not be set to offer sources here.
        EXPECT_FALSE(chooser->Options().sources);
        chooser->OnNoSignal();  // the signal is given below, the chooser's own list is not the test
        return int(QDialog::Accepted);
    });
    probel->ModifyButton()->click();
    EXPECT_EQ(probel->List()->item(8, 1)->text(), "");
    probel->close();

    // The open dialog has already loaded the store, so the binding is set there and a new dialog
    // is made to show it. The first dialog was never saved and has left the store alone.
    m_Store.SetAttributeRSN("ID-00-R", camera->GetRsn(), false);
    probel = Open<CDialog_CommPorts_DisplayIds>("ProBel-UMDs");
    EXPECT_EQ(probel->List()->item(8, 1)->text(), "Cam 1");
    snapshot_test::Save(*probel, "probel_umds_dialog");
    probel->close();

    auto axon = Open<CDialog_CommPorts_DisplayIds>("Axon-HQW09");
    ASSERT_TRUE(axon);
    ASSERT_NE(axon->SlotEdit(), nullptr);
    std::string message;
    EXPECT_FALSE(axon->Validate(&message)) << "no slot yet";
    EXPECT_EQ(message, "Please enter an integer between 1 and 99.");
    axon->SlotEdit()->setText("7");
    axon->AddressEdit()->setText("0.0.0.0");
    // Set after the dialog was loaded, so the empty text expected below can only come from the
    // save removing the attribute.
    m_Store.SetAttributeInt("IpAddress", 5, false);
    ASSERT_TRUE(axon->Validate(&message)) << message;
    axon->SaveAttributes(m_Store);
    EXPECT_EQ(Text("IpAddress"), "") << "0.0.0.0 removes it";
    EXPECT_EQ(Text("Slot"), "#7");
    EXPECT_EQ(Text("ViewMode"), "#0");
    snapshot_test::Save(*axon, "axon_splitter_dialog");
    axon->close();
}

}  // namespace tally_numbers_dialog_test
