// The router connections' layer dialogs on the offscreen platform: the settings dialog's rows and
// buttons, the layer assignment dialog with each option page, and what OK writes.

#include "ui/dialogs/comm/xswitch_layer_dialogs.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <functional>
#include <string>
#include <vector>

#include "app/editor/editor_test_support.h"
#include "comm/connection_attributes.h"
#include "comm/protocol_table.h"
#include "ui/controls/list_ctrl.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/comm/comm_modal.h"
#include "ui/dialogs/comm/comm_dialogs_test_support.h"

namespace xswitch_layer_dialogs_test {

using comm_dialogs_test::CRecordingUi;

// Fixture shared by the tests: a configuration holding the layers Video and Audio, an empty
// attribute store that a test fills before it loads a dialog, and a recorder for the messages
// dialogs show. With these two layers, index 0 of the assignment dialog's layer list means no
// layer, 1 is Video and 2 is Audio; the index checks below rely on the order in which the
// constructor adds them.
class XSwitchLayerDialogsTest : public ::testing::Test
{
protected:
    XSwitchLayerDialogsTest() : m_Store("Router")
    {
        // Qt needs its application object before the first widget is built, and the dialogs have
        // to be registered before Open can create one by protocol.
        editor_test::App();
        RegisterCommPortsDialogs();
        m_Video = comm_dialogs_test::AddLayer(m_Root, "Video", 16, 8);
        m_Audio = comm_dialogs_test::AddLayer(m_Root, "Audio", 4, 2);
    }
    // The modal runner outlives a test body, and the runners set below capture locals of that body
    // by reference. Resetting it here keeps a later test from calling into variables that are
    // gone.
    ~XSwitchLayerDialogsTest() override { SetCommModalRunner({}); }

    // The "<missing>" marker separates an attribute that isn't there from one that is there with
    // empty text, which is how a cleared value appears.
    std::string Text(const CPersistConnectionAttributes& store, const std::string& name) const
    {
        std::string text;
        return store.GetAttribute(name, text) ? text : "<missing>";
    }
    static std::string Attribute(const SLayer_XSwitch& binding, const char* name)
    {
        std::string text;
        return binding.attributes.GetAttribute(name, text) ? text : "<missing>";
    }
    // Creates the protocol's dialog, loads it from m_Store and shows it. Anything a test wants
    // loaded must therefore be in m_Store before this call. Returns null, with a recorded failure,
    // when the protocol yields another dialog type, so callers assert the result before using it.
    std::unique_ptr<CDialog_CommPorts_XSwitch> Open(const char* protocol)
    {
        std::unique_ptr<CDialog_CommPorts> made = CreateCommPortsDialog(FindProtocol(protocol), &m_Root);
        auto* dialog = dynamic_cast<CDialog_CommPorts_XSwitch*>(made.get());
        EXPECT_NE(dialog, nullptr) << protocol;
        if (!dialog)
            return nullptr;
        // Ownership moves only after the cast has succeeded; on the early return above, `made`
        // still owns the dialog and deletes it.
        made.release();
        std::unique_ptr<CDialog_CommPorts_XSwitch> owned(dialog);
        owned->LoadAttributes(m_Store);
        owned->resize(460, 320);
        owned->show();
        return owned;
    }

    CMatrix m_Root;
    CmLayer* m_Video;
    CmLayer* m_Audio;
    CNamedConnectionAttributes m_Store;
    CRecordingUi m_Ui;
};

TEST_F(XSwitchLayerDialogsTest, TheDummyPageRefusesADelayOutOfRangeAndWritesTheBindingsSetOnOk)
{
    SLayer_XSwitch binding;
    binding.driverLayer = 2;
    binding.pLayer = m_Video;
    // Only the router capability is given, so the control system choice has to be disabled.
    binding.capabilities = kXSwitchMayBeRouter;
    binding.sourceOffset = 4;
    binding.attributes.SetAttribute("Delay", "#40");
    // The layer number is passed one-based: driver layer 2 is shown as 3. Direction 0 selects the
    // router button.
    CDialog_ModifyXSwitchLayer dialog(&m_Root, m_Video, &binding, 3, 0, CDialog_XSwitchLayers_Dummy::kClassName, &m_Ui);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Layer Assignment");
    EXPECT_EQ(dialog.LayerNumberEdit()->text(), "3");
    EXPECT_EQ(dialog.LayerList()->currentText(), "001 - Video (16 x 8)");
    EXPECT_EQ(dialog.NumberEdit(1438)->text(), "4");
    EXPECT_TRUE(dialog.RouterButton()->isChecked());
    EXPECT_FALSE(dialog.ControlSystemButton()->isEnabled());
    EXPECT_FALSE(dialog.PathEdit()->isVisible());
    auto* page = dynamic_cast<CDialog_XSwitchLayers_Dummy*>(dialog.Page());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(page->DelayEdit()->text(), "40");
    EXPECT_TRUE(page->StoreBox()->isChecked()) << "\"Store\" missing: ticked";
    snapshot_test::Save(dialog, "xswitch_layer_assignment_dummy");

    // One above the upper limit of 10000. The refusal has to leave the dialog open, report through
    // m_Ui and keep the stored "#40".
    page->DelayEdit()->setText("10001");
    EXPECT_FALSE(dialog.OnOK());
    EXPECT_FALSE(dialog.isHidden()) << "the dialog stays open";
    ASSERT_EQ(m_Ui.texts.size(), 1u);
    EXPECT_EQ(m_Ui.texts[0], "Please enter an integer between 0 and 10000.");
    EXPECT_EQ(Attribute(binding, "Delay"), "#40") << "nothing written";

    // The same dialog is used again after the refusal, which shows that a corrected value is
    // accepted without reopening it.
    page->DelayEdit()->setText("250");
    dialog.LayerList()->setCurrentIndex(2);
    // Limits may be negative: the -3 arrives unchanged in the result.
    dialog.NumberEdit(1441)->setText("-3");
    EXPECT_TRUE(dialog.OnOK());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Result().layer, m_Audio);
    // The source offset was not edited, so the binding's own 4 comes through into the result.
    EXPECT_EQ(dialog.Result().sourceOffset, 4);
    EXPECT_EQ(dialog.Result().targetMaximum, -3);
    EXPECT_EQ(Attribute(binding, "Delay"), "#250");
    // The box was never touched. The ticked default for a missing "Store" is written out
    // explicitly on OK.
    EXPECT_EQ(Attribute(binding, "Store"), "#1");
    // OK has two separate outputs: the page has already changed the binding's attributes, while
    // layer, offsets and limits exist only in Result() until the caller copies them.
    EXPECT_EQ(binding.pLayer, m_Video) << "the caller takes the result";

    // Delay 0 removes the attribute (cleared: the save deletes the value).
    CDialog_ModifyXSwitchLayer again(&m_Root, m_Video, &binding, 3, 0, CDialog_XSwitchLayers_Dummy::kClassName, &m_Ui);
    auto* second = dynamic_cast<CDialog_XSwitchLayers_Dummy*>(again.Page());
    ASSERT_NE(second, nullptr);
    second->DelayEdit()->setText("0");
    second->StoreBox()->setChecked(false);
    EXPECT_TRUE(again.OnOK());
    // Empty text, not "<missing>": the entry stays in the set as cleared, so a later save can
    // still see that the value has to go.
    EXPECT_EQ(Attribute(binding, "Delay"), "");
    // Unticked must be stored as "#0". Leaving the attribute out would read back as ticked, as the
    // first dialog showed.
    EXPECT_EQ(Attribute(binding, "Store"), "#0");
}

// Covers which page the assignment dialog hosts. The binding `main` is shared by the blocks, so
// attributes written by one page are still in its set when the next dialog opens.
TEST_F(XSwitchLayerDialogsTest, PagesComeOnlyForMainBindingsOfProtocolsThatNameOne)
{
    SLayer_XSwitch main;
    main.driverLayer = 5;
    main.capabilities = kXSwitchMayBeRouter | kXSwitchMayBeControlSystem;
    // A path makes the path field visible; the binding in the previous test had none and the field
    // stayed hidden.
    main.path = "Router/Levels/5";
    {
        CDialog_ModifyXSwitchLayer dialog(&m_Root, nullptr, &main, 6, 1, CDialog_XSwitchLayers_Network::kClassName, &m_Ui);
        dialog.show();
        auto* page = dynamic_cast<CDialog_XSwitchLayers_Network*>(dialog.Page());
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->AddressEdit()->text(), "5") << "no \"Identifier\": the driver layer";
        EXPECT_TRUE(page->VideoButton()->isChecked());
        EXPECT_TRUE(dialog.ControlSystemButton()->isChecked());
        EXPECT_TRUE(dialog.ControlSystemButton()->isEnabled());
        EXPECT_TRUE(dialog.PathEdit()->isVisible());
        EXPECT_EQ(dialog.PathEdit()->text(), "Router/Levels/5");
        EXPECT_EQ(dialog.LayerList()->currentIndex(), 0);
        // Checking Audio unchecks Video, as radio buttons of one group exclude each other; the
        // choice is stored as type 1.
        page->AudioButton()->setChecked(true);
        EXPECT_TRUE(dialog.OnOK());
        // The address shown as a default, driver layer 5, is written on OK although nobody typed
        // it.
        EXPECT_EQ(Attribute(main, "Identifier"), "#5");
        EXPECT_EQ(Attribute(main, "Type"), "#1");
        EXPECT_EQ(dialog.Result().layer, nullptr);
        EXPECT_EQ(dialog.Result().direction, 1);
    }
    {
        CDialog_ModifyXSwitchLayer dialog(&m_Root, nullptr, &main, 1, 0, CDialog_XSwitchLayers_swp02::kClassName, &m_Ui);
        auto* page = dynamic_cast<CDialog_XSwitchLayers_swp02*>(dialog.Page());
        ASSERT_NE(page, nullptr);
        EXPECT_FALSE(page->DisableBox()->isChecked());
        page->DisableBox()->setChecked(true);
        EXPECT_TRUE(dialog.OnOK());
        EXPECT_EQ(Attribute(main, "Disable Spontaneous Connection Notifications"), "#1");
    }
    SLayer_XSwitch alias;
    // A non-zero alias number marks an alias binding. It gets no page even though a valid page
    // class is named.
    alias.alias = 2;
    CDialog_ModifyXSwitchLayer forAlias(&m_Root, nullptr, &alias, 2, 0, CDialog_XSwitchLayers_Dummy::kClassName, &m_Ui);
    EXPECT_EQ(forAlias.Page(), nullptr);
    CDialog_ModifyXSwitchLayer noClass(&m_Root, nullptr, &main, 2, 0, "", &m_Ui);
    EXPECT_EQ(noClass.Page(), nullptr);
    // Without a binding only the layer list is shown.
    CDialog_ModifyXSwitchLayer listOnly(&m_Root, m_Audio, nullptr, 0, 0, CDialog_XSwitchLayers_Dummy::kClassName, &m_Ui);
    // A child widget reports itself invisible until its window is shown, so the two visibility
    // checks below would prove nothing without this call.
    listOnly.show();
    EXPECT_EQ(listOnly.Page(), nullptr);
    EXPECT_FALSE(listOnly.RouterButton()->isVisible());
    EXPECT_FALSE(listOnly.NumberEdit(1442)->isVisible());
    EXPECT_EQ(listOnly.LayerList()->currentIndex(), 2);
    EXPECT_TRUE(listOnly.OnOK());
    EXPECT_EQ(listOnly.Result().layer, m_Audio);
}

TEST_F(XSwitchLayerDialogsTest, TheSettingsDialogListsBindingsAndModifyAddAliasAndAutoAssignChangeThem)
{
    m_Store.SetAttributeRSN("Layer-00/Associated", m_Video->GetRsn(), false);
    // This delay belongs to a binding that is never opened in the assignment dialog; it has to
    // survive loading and saving untouched.
    m_Store.SetAttributeInt("Layer-00/Delay", 10, false);
    std::unique_ptr<CDialog_CommPorts_XSwitch> dialog = Open("X-Switch-Dummy");
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->IsPerConfiguration());
    CListCtrlEx* list = dialog->List();
    ASSERT_EQ(list->rowCount(), 64);
    // The label is the one-based driver layer, a dot and the alias number, so driver layer 0
    // without an alias reads "01.00".
    EXPECT_EQ(list->item(0, 0)->text(), "01.00");
    EXPECT_EQ(list->item(0, 1)->text(), "Video (16 x 8)");
    EXPECT_EQ(list->horizontalHeaderItem(1)->text(), "Usage within Configuration");
    EXPECT_TRUE(dialog->AutoAssignButton()->isVisible()) << "the simulated router";
    EXPECT_FALSE(dialog->ModifyButton()->isEnabled());
    EXPECT_FALSE(dialog->AddAliasButton()->isEnabled());

    // SelectBinding takes the zero-based driver layer: 1 and alias 0 is the row labelled "02.00".
    ASSERT_TRUE(dialog->SelectBinding(1, 0));
    EXPECT_TRUE(dialog->ModifyButton()->isEnabled());
    EXPECT_TRUE(dialog->AddAliasButton()->isEnabled());
    dialog->AddAliasButton()->click();
    ASSERT_EQ(list->rowCount(), 65);
    // The new alias is inserted directly below its main binding, which moves the later rows down
    // by one.
    EXPECT_EQ(list->item(2, 0)->text(), "02.01");
    ASSERT_TRUE(dialog->SelectBinding(1, 1));
    EXPECT_FALSE(dialog->AddAliasButton()->isEnabled()) << "not from an alias";

    // Modify on driver layer 1: Audio, a source offset and a delay through the page.
    ASSERT_TRUE(dialog->SelectBinding(1, 0));
    int asked = 0;
    // Stands in for the modal loop: it runs inside the click on Modify, edits the dialog as a user
    // would and returns its result. The int casts are needed because all returns of the lambda
    // must deduce the same type, and result() is an int.
    SetCommModalRunner([&](QDialog& d) {
        ++asked;
        auto* assignment = dynamic_cast<CDialog_ModifyXSwitchLayer*>(&d);
        if (!assignment)
            return int(QDialog::Rejected);
        EXPECT_EQ(assignment->LayerNumberEdit()->text(), "2") << "row 1 plus 1";
        auto* page = dynamic_cast<CDialog_XSwitchLayers_Dummy*>(assignment->Page());
        if (!page)
            return int(QDialog::Rejected);
        assignment->LayerList()->setCurrentIndex(2);
        assignment->NumberEdit(1438)->setText("10");
        assignment->NumberEdit(1439)->setText("-2");
        page->DelayEdit()->setText("250");
        assignment->OnOK();
        return assignment->result();
    });
    dialog->ModifyButton()->click();
    EXPECT_EQ(asked, 1);
    // Non-zero offsets are appended to the label with their signs, S for sources and T for
    // targets. Row 0, which has none, shows the plain number.
    EXPECT_EQ(list->item(1, 0)->text(), "02.00 [S+10/T-2]");
    EXPECT_EQ(list->item(1, 1)->text(), "Audio (4 x 2)");

    // Auto Assign binds the unbound main bindings to the layers by position: here none left.
    EXPECT_TRUE(dialog->AutoAssignButton()->isVisible());
    dialog->AutoAssignButton()->click();
    EXPECT_EQ(list->item(1, 1)->text(), "Audio (4 x 2)");
    EXPECT_TRUE(dialog->AutoAssignButton()->isVisible());
    snapshot_test::Save(*dialog, "xswitch_binding_dialog_dummy");

    CNamedConnectionAttributes saved("Router");
    dialog->SaveAttributes(saved);
    EXPECT_EQ(Text(saved, "Layer-00/Associated"), m_Video->GetRsn().Format());
    EXPECT_EQ(Text(saved, "Layer-00/Delay"), "#10") << "further settings stay";
    EXPECT_EQ(Text(saved, "Layer-01/Associated"), m_Audio->GetRsn().Format());
    EXPECT_EQ(Text(saved, "Layer-01/Parameters 0/OffsetSources"), "#10");
    EXPECT_EQ(Text(saved, "Layer-01/Parameters 0/OffsetTargets"), "#-2");
    EXPECT_EQ(Text(saved, "Layer-01/Delay"), "#250");
    EXPECT_EQ(Text(saved, "Layer-01/Store"), "#1");
    // The alias added above was never given a layer, so saving writes an empty value for it
    // instead of omitting it.
    EXPECT_EQ(Text(saved, "Layer-01/Associated 1"), "") << "an unbound alias is cleared";
}

TEST_F(XSwitchLayerDialogsTest, AutoAssignIsOnlyForTheSimulatedRouterAndModifyNeedsAConfiguration)
{
    std::unique_ptr<CDialog_CommPorts_XSwitch> dialog = Open("X-Switch-probel-P08");
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->AutoAssignButton()->isVisible());
    EXPECT_EQ(dialog->List()->rowCount(), 16);

    std::unique_ptr<CDialog_CommPorts_XSwitch> dummy = Open("X-Switch-Dummy");
    ASSERT_TRUE(dummy);
    // The store is empty, so each main binding starts unbound. The two layers go to driver layers
    // 0 and 1, and the third row stays empty because the configuration has no third layer.
    dummy->AutoAssignButton()->click();
    EXPECT_EQ(dummy->List()->item(0, 1)->text(), "Video (16 x 8)");
    EXPECT_EQ(dummy->List()->item(1, 1)->text(), "Audio (4 x 2)");
    EXPECT_EQ(dummy->List()->item(2, 1)->text(), "");

    // Without a configuration Modify opens nothing.
    dummy->SetConfiguration(nullptr);
    // A row has to be selected, since Modify is disabled without one and a click on a disabled
    // button does nothing. Then only the absent configuration can explain that no dialog opens.
    ASSERT_TRUE(dummy->SelectBinding(0, 0));
    int asked = 0;
    SetCommModalRunner([&](QDialog&) {
        ++asked;
        return int(QDialog::Rejected);
    });
    dummy->ModifyButton()->click();
    EXPECT_EQ(asked, 0);
}

TEST_F(XSwitchLayerDialogsTest, TheGadgetConnectorsDialogShowsItsMatricesWithTheirIdentifiersAndPaths)
{
    // The position in this semicolon-separated list gives the driver layer: the second path is
    // driver layer 1, which is why "Layer-01/Associated" below binds it to Audio.
    m_Store.SetAttribute(kGadgetMatrixPaths, "/Studio/Matrices/Video;/Desk/Router/Audio", true);
    m_Store.SetAttributeRSN("Layer-01/Associated", m_Audio->GetRsn(), false);
    std::unique_ptr<CDialog_CommPorts> made = CreateCommPortsDialog(FindProtocol("Gadget-Connector"), &m_Root);
    auto* dialog = dynamic_cast<CDialog_CommPorts_Ember*>(made.get());
    ASSERT_NE(dialog, nullptr);
    dialog->LoadAttributes(m_Store);
    dialog->resize(460, 200);
    dialog->show();
    CListCtrlEx* list = dialog->List();
    ASSERT_EQ(list->rowCount(), 2);
    ASSERT_EQ(list->columnCount(), 3);
    EXPECT_EQ(list->horizontalHeaderItem(1)->text(), "Ember+ Identifier");
    // The identifier is the path's last segment but one: "/Studio/Matrices/Video" gives
    // "Matrices", and "/Desk/Router/Audio" gives "Router".
    EXPECT_EQ(list->item(0, 1)->text(), "Matrices");
    EXPECT_EQ(list->item(1, 0)->text(), "02.00");
    // The identifier column sits in between here, so the assigned layer is in column 2 instead of
    // column 1.
    EXPECT_EQ(list->item(1, 2)->text(), "Audio (4 x 2)");
    EXPECT_EQ(list->item(1, 2)->toolTip(), "/Desk/Router/Audio");
    EXPECT_FALSE(dialog->AddAliasButton()->isVisible());
    EXPECT_FALSE(dialog->AutoAssignButton()->isVisible());

    ASSERT_TRUE(dialog->SelectBinding(0, 0));
    SetCommModalRunner([&](QDialog& d) {
        auto* assignment = dynamic_cast<CDialog_ModifyXSwitchLayer*>(&d);
        if (!assignment)
            return int(QDialog::Rejected);
        EXPECT_EQ(assignment->Page(), nullptr) << "no option page for the gadget connector";
        EXPECT_EQ(assignment->PathEdit()->text(), "/Studio/Matrices/Video");
        assignment->LayerList()->setCurrentIndex(1);
        assignment->OnOK();
        return assignment->result();
    });
    dialog->ModifyButton()->click();
    EXPECT_EQ(list->item(0, 2)->text(), "Video (16 x 8)");
    snapshot_test::Save(*dialog, "xswitch_gadget_connector_dialog");
    CNamedConnectionAttributes saved("Gadgets");
    dialog->SaveAttributes(saved);
    EXPECT_EQ(Text(saved, "Layer-00/Associated"), m_Video->GetRsn().Format());
    // Saving also writes each matrix's path and identifier under its own layer, although they were
    // loaded from the single path list.
    EXPECT_EQ(Text(saved, "Layer-00/Oid"), "/Studio/Matrices/Video");
    EXPECT_EQ(Text(saved, "Layer-01/Identifier"), "Router");
}

}  // namespace xswitch_layer_dialogs_test
