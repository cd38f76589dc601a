// The communication setup's dialogs on a settings store of their own (no running program): the
// settings dialog family, the new network port's checks, the tally map calculator, the
// attribute grid and the port settings sheet.

#include "ui/dialogs/comm/comm_property_sheet.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/editor/editor_test_support.h"
#include "app/user_interface.h"
#include "comm/comm_test_support.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/item_lifecycle.h"
#include "ui/dialogs/comm/comm_tree_images.h"
#include "ui/dialogs/comm/connection_tree_dialog.h"
#include "comm/protocol_table.h"
#include "platform/settings_store.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/comm/comm_dialogs_test_support.h"
#include "ui/dialogs/comm/comm_modal.h"
#include "ui/dialogs/comm/comm_ports_dialog.h"
#include "ui/dialogs/comm/new_port_wizard.h"
#include "ui/dialogs/comm/port_setup_dialog.h"
#include "ui/dialogs/comm/property_grid_page.h"
#include "ui/dialogs/comm/tally_map_calculator_dialog.h"

namespace comm_setup_dialogs_test {

using comm_dialogs_test::CRecordingUi;

// Base of the tests below: Make puts a connection in the test's store, the dialog under test gets
// m_Ui in place of the program's interface, and its widgets are then driven by hand. Refusals and
// questions end up in m_Ui.texts, where a test reads the latest with back().
class CommSetupDialogsTest : public comm_test::SettingsFixture
{
protected:
    // Qt widgets need an application object before the first of them is made, so App() comes
    // first. The dialog classes are then registered under their names, because
    // CreateCommPortsDialog finds them by the name in the protocol table.
    CommSetupDialogsTest()
    {
        editor_test::App();
        RegisterCommPortsDialogs();
    }
    // The modal runner is set through a free function and so outlives the test that set it. An
    // empty one is put back here, or a lambda from one test would answer the modal dialogs of the
    // next.
    ~CommSetupDialogsTest() override { SetCommModalRunner({}); }

    /// A connection key written as the setup writes it, and its record.
    std::shared_ptr<CConnection> Make(const char* protocol, const std::string& port,
                                      const std::vector<std::pair<std::string, std::string>>& values = {})
    {
        // The writer derives the key's name from protocol and port, as in "TSL-UMDs on ttyS3". The
        // \r separates vendor from model; the tree test below sees the two again as "Vendor,
        // Model".
        CConnectionSetupWriter writer(FindProtocol(protocol), port, "Vendor\rModel");
        // Attributes go into the writer before Write, so they are in the store when the record is
        // made from the key.
        for (const auto& [name, text] : values)
            writer.SetAttribute(name, text, false);
        // EXPECT and not ASSERT: gtest's fatal checks return without a value and do not compile in
        // a function that returns one. After a failed write the function goes on, so callers that
        // need the record check it for null themselves.
        std::string message;
        EXPECT_TRUE(writer.Write(&message)) << message;
        // The record is made from the key's name alone, so the test works with what was stored and
        // not with the values passed in.
        return CConnection::Initialize_Entry(writer.GetName());
    }

    // A member of the fixture, so it outlives the dialogs in the test bodies, which keep a pointer
    // to it. Texts pile up during a test; where a check is about one particular message, it reads
    // the last.
    CRecordingUi m_Ui;
};

// --- the settings dialog family ----------------------------------------------------------------

TEST_F(CommSetupDialogsTest, EachProtocolGetsItsSettingsDialogOrTheDefaultWithItsTextWhereNeeded)
{
    // The pointer is really the address of an int. It may be compared with null and passed on, but
    // a dialog that read a member of CMatrix through it while being made or shown would read
    // foreign memory. Keep this in mind when adding a case with a configuration.
    int configurationStandIn = 0;  // only its presence counts
    CMatrix* configuration = reinterpret_cast<CMatrix*>(&configurationStandIn);
    struct SCase
    {
        const char* protocol;
        bool withConfiguration;
        const char* className;
        bool textShown;
    };
    // X-Switch-Dummy stands here twice on purpose: with the same protocol, the configuration alone
    // decides between the routers' dialog and the default one with its explaining text. CommTrace
    // also gets the default, but without the text, since no configuration would change its dialog.
    const SCase cases[] = {
        {"CommTrace", false, "CDialog_CommPorts_Default", false},       // no dialog of its own
        {"ConsoleBus", false, "CDialog_CommPorts_QW15xx", false},       // the S101 panel bus
        {"UMD-Bus", false, "CDialog_CommPorts_UMDs", false},            // the UMD bus
        {"X-Switch-Dummy", false, "CDialog_CommPorts_Default", true},   // a router: per-configuration
        {"X-Switch-Dummy", true, "CDialog_CommPorts_XSwitch", false},   // the routers' own dialog
        {"TSL-UMDs", false, "CDialog_CommPorts_Default", true},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.protocol) + (c.withConfiguration ? " with a configuration" : ""));
        std::unique_ptr<CDialog_CommPorts> dialog =
            CreateCommPortsDialog(FindProtocol(c.protocol), c.withConfiguration ? configuration : nullptr);
        ASSERT_TRUE(dialog);
        EXPECT_STREQ(dialog->GetClassName(), c.className);
        EXPECT_EQ(dialog->GetProtocol(), FindProtocol(c.protocol));
        // Needed before the text is checked: isVisible() of a child widget stays false until its
        // window is shown.
        dialog->show();
        auto* text = dialog->findChild<QLabel*>("text1320");
        // The label is looked up by object name and may not exist in a dialog, so a missing label
        // counts the same as a hidden one.
        EXPECT_EQ(text && text->isVisible(), c.textShown);
        if (c.textShown)
        {
            EXPECT_TRUE(text->text().contains("can only be modified while a configuration is loaded"));
        }
    }
    // Without a protocol there is nothing to choose a dialog by, and the result is an empty
    // pointer, not the default dialog.
    EXPECT_FALSE(CreateCommPortsDialog(nullptr, nullptr));
}

TEST_F(CommSetupDialogsTest, EverySettingsDialogTheProtocolTableNamesIsRegisteredAndMadeUnderItsName)
{
    // Unregistered names are collected and not asserted one by one, so a single run reports each
    // protocol that lacks its dialog.
    std::vector<std::string> missing;
    int standIn = 0;  // only its presence counts
    CMatrix* configuration = reinterpret_cast<CMatrix*>(&standIn);
    // The table has no count; it ends with a marker row for which IsEnd() is true. That row is not
    // visited, so a new protocol has to be entered before it.
    for (const SSerialProtocolInfo* protocol = SerialProtocolTable; !protocol->IsEnd(); ++protocol)
    {
        // A null name means the protocol has no dialog of its own and gets the default, which the
        // test above covers.
        if (!protocol->settingsDialog)
            continue;
        if (!IsCommPortsDialogRegistered(protocol->settingsDialog))
        {
            missing.push_back(std::string(protocol->key) + ": " + protocol->settingsDialog);
            continue;
        }
        // Made without loading anything: the class is the one named.
        std::unique_ptr<CDialog_CommPorts> dialog = CreateCommPortsDialog(protocol, configuration);
        ASSERT_TRUE(dialog);
        EXPECT_STREQ(dialog->GetClassName(), protocol->settingsDialog) << protocol->key;
    }
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}

TEST_F(CommSetupDialogsTest, ARegisteredFamilyMemberIsMadeByItsClassName)
{
    // Carries the same class name as the routers' real dialog, so that the registration below
    // takes over that entry and the protocol table's name leads to this class.
    struct CRouterDialog final : CDialog_CommPorts
    {
        const char* GetClassName() const override { return "CDialog_CommPorts_XSwitch"; }
    };
    RegisterCommPortsDialog("CDialog_CommPorts_XSwitch", [] { return std::make_unique<CRouterDialog>(); });
    int standIn = 0;
    CMatrix* configuration = reinterpret_cast<CMatrix*>(&standIn);
    auto withConfiguration = CreateCommPortsDialog(FindProtocol("X-Switch-Dummy"), configuration);
    EXPECT_STREQ(withConfiguration->GetClassName(), "CDialog_CommPorts_XSwitch");
    // The new dialog knows its protocol's kind and its configuration although CRouterDialog sets
    // neither: creation fills them in, so a family member only has to supply its name and its own
    // contents.
    EXPECT_TRUE(withConfiguration->IsPerConfiguration());
    EXPECT_EQ(withConfiguration->GetConfiguration(), configuration);
    // Without a configuration the default takes its place.
    EXPECT_STREQ(CreateCommPortsDialog(FindProtocol("X-Switch-Dummy"), nullptr)->GetClassName(),
                 "CDialog_CommPorts_Default");
    RegisterCommPortsDialogs();  // the real one again
}

// --- the port setup dialog ---------------------------------------------------------------------

TEST_F(CommSetupDialogsTest, PortSetupWritesTheKeyAndARefusalKeepsTheDialogOpen)
{
    // The type text is given with \r between vendor and model. The form shows it as "TSL - UMD
    // Protocol V3.1", while the store gets two separate strings under "Type", as checked below.
    CDialog_CommunicationPortSetup setup(FindProtocol("TSL-UMDs"), "ttyS3", "TSL\rUMD Protocol V3.1", &m_Ui);
    EXPECT_EQ(setup.Form().PortEdit()->text(), "ttyS3");
    EXPECT_EQ(setup.Form().TypeEdit()->text(), "TSL - UMD Protocol V3.1");
    // The port was chosen before this dialog opens and is part of the key's name, so it can be
    // seen here but not edited.
    EXPECT_TRUE(setup.Form().PortEdit()->isReadOnly());
    setup.Form().CommentEdit()->setText("Gallery");
    setup.show();
    snapshot_test::Save(setup, "comm_port_setup_new");
    // Called directly in place of a click on OK. It writes the key and closes the dialog only if
    // the write was not refused.
    setup.accept();
    EXPECT_EQ(setup.result(), QDialog::Accepted);
    EXPECT_EQ(setup.GetName(), "TSL-UMDs on ttyS3");
    const std::string key = ConnectionKeyPath("TSL-UMDs on ttyS3");
    // The stored "Name" is not the key's name: the key is "TSL-UMDs on ttyS3", its "Name" value
    // "UMDs - TSL". Code that looks for a connection's key must use GetName().
    EXPECT_EQ(Store().GetString(key, "Name", ""), "UMDs - TSL");
    EXPECT_EQ(Store().GetString(key, "Port", ""), "ttyS3");
    EXPECT_EQ(Store().GetMultiString(key, "Type"), (std::vector<std::string>{"TSL", "UMD Protocol V3.1"}));
    EXPECT_EQ(Store().GetString(key, "Comment", ""), "Gallery");

    // A protocol with one connection at most refuses another port's key, and stays open.
    Make("CommTrace", "ttyS1");
    // CommTrace keys carry no port: the key is plain "CommTrace" whatever the port. A second
    // connection on ttyS2 would therefore land on the key of the one on ttyS1, which is why it has
    // to be refused.
    CDialog_CommunicationPortSetup second(FindProtocol("CommTrace"), "ttyS2", "TQZ\rCommTrace", &m_Ui);
    second.show();
    second.accept();
    EXPECT_TRUE(second.isVisible());
    ASSERT_FALSE(m_Ui.texts.empty());
    EXPECT_NE(m_Ui.texts.back().find("exists already on ttyS1"), std::string::npos) << m_Ui.texts.back();
    // The refused OK must leave the first connection as it was; had the write gone through, the
    // port would read ttyS2 here.
    EXPECT_EQ(Store().GetString(ConnectionKeyPath("CommTrace"), "Port", ""), "ttyS1");
}

// --- the new network port ----------------------------------------------------------------------

TEST_F(CommSetupDialogsTest, NewNetworkPortRefusesInTheDialogsOrder)
{
    struct SCase
    {
        const char* description;
        int radio;  // 0 TCP out, 1 TCP in, 2 UDP out
        const char* address;
        const char* port;
        // Three meanings: null is a case that is accepted, a text is the exact refusal expected,
        // and an empty string is a refusal whose wording is not compared, only that there is one.
        const char* refusal;  // empty: accepted
        const char* focus;
    };
    const SCase cases[] = {
        {"", 2, "0.0.0.0", "0", "You must specify a description.", "edit1567"},
        {"Peer", 2, "0.0.0.0", "9000", "You must specify a valid IP address", "address1458"},
        {"Peer", 0, "10.0.0.5", "0", "You must specify a valid port number.", "edit1069"},
        {"Peer", 0, "10.0.0.5", "70000", "Please enter an integer between 0 and 65535.", "edit1069"},
        {"Peer", 0, "10.0.300.5", "9000", "", "address1458"},  // a part over 255: said on the field
        {"In", 1, "0.0.0.0", "8000", nullptr, nullptr},
        {"Peer", 2, "10.0.0.5", "9000", nullptr, nullptr},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.description) + " " + c.address + ":" + c.port);
        CDialog_NewTcpIpPort dialog(&m_Ui);
        dialog.show();
        dialog.Description()->setText(c.description);
        dialog.SetRadio(c.radio);
        dialog.Address()->setText(c.address);
        dialog.Port()->setText(c.port);
        dialog.activateWindow();
        dialog.accept();
        // Accepted cases must leave the loop here: their focus is null as well, and the comparison
        // at the end of the loop would build a string from it.
        if (!c.refusal)
        {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_TRUE(dialog.LastRefusal().empty());
            continue;
        }
        EXPECT_TRUE(dialog.isVisible()) << "stays open";
        EXPECT_FALSE(dialog.LastRefusal().empty());
        if (*c.refusal)
        {
            EXPECT_EQ(dialog.LastRefusal(), c.refusal);
        }
        // The text kept by the dialog and the one shown to the user must be the same, so that
        // other tests may rely on LastRefusal() alone.
        EXPECT_EQ(m_Ui.texts.back(), dialog.LastRefusal());
        // After a refusal the cursor is put in the field to be corrected. The field is identified
        // by its object name, so renaming a widget in the dialog breaks this check.
        EXPECT_EQ(dialog.focusWidget() ? dialog.focusWidget()->objectName().toStdString() : "", c.focus);
    }
    CDialog_NewTcpIpPort udp(&m_Ui);
    udp.Description()->setText("Peer");
    udp.SetRadio(2);
    udp.Address()->setText("10.0.0.5");
    udp.Port()->setText("9000");
    udp.accept();
    EXPECT_EQ(udp.GetPort().GetPortText(), "10.0.0.5:9000 (UDP)");
    CDialog_NewTcpIpPort in(&m_Ui);
    in.Description()->setText("In");
    in.SetRadio(1);
    in.Address()->setText("10.0.0.5");
    in.Port()->setText("8000");
    in.accept();
    EXPECT_EQ(in.GetPort().GetPortText(), ":8000 (TCP) for 10.0.0.5");
    // Already accepted and closed; shown again merely to take the picture with its fields filled
    // in.
    in.show();
    snapshot_test::Save(in, "comm_new_tcpip_port");
}

// --- the wizard --------------------------------------------------------------------------------

TEST_F(CommSetupDialogsTest, WizardOffersFreePortsAddsAndRemovesNetworkPorts)
{
    Make("TSL-UMDs", "ttyS0");
    // The serial ports are listed by the test, so the outcome does not depend on the ports of the
    // machine it runs on.
    CNewPortChoice::SSources sources;
    sources.serialPorts = [] { return std::vector<SSerialPortEntry>{{"ttyS0", "/dev/ttyS0"}, {"ttyS1", "/dev/ttyS1"}}; };
    CPropertySheet_NewCommunicationPort wizard(&m_Ui, nullptr, sources);
    wizard.show();
    auto* protocols = wizard.ProtocolPage();
    EXPECT_FALSE(protocols->isComplete());
    // The TSL 3.1 protocol is listed under each of its vendors; every leaf chooses it.
    for (const char* vendor : {"TSL", "Evertz"})
    {
        // The vendor is compared as a std::string because comparing two char pointers would
        // compare addresses. Each vendor lists the protocol under a model name of its own, yet
        // both leaves lead to the same table entry.
        ASSERT_TRUE(protocols->SelectModel(vendor, vendor == std::string("TSL") ? "UMD Protocol V3.1"
                                                                                : "TSL UMD Protocol V3.1"));
        EXPECT_EQ(wizard.Choice().GetChosenProtocol(), FindProtocol("TSL-UMDs"));
    }
    EXPECT_TRUE(protocols->isComplete());
    // This protocol needs a port, so the port page follows. One that needs none ends the wizard
    // here, as the next test shows.
    EXPECT_EQ(protocols->nextId(), CPropertySheet_NewCommunicationPort::kPortPage);
    snapshot_test::Save(wizard, "comm_wizard_protocol");
    wizard.next();
    auto* ports = wizard.PortPage();
    // ttyS0 is used by a connection: only ttyS1 is offered.
    ASSERT_EQ(ports->List()->rowCount(), 1);
    EXPECT_EQ(ports->List()->item(0, 0)->text(), "ttyS1");
    EXPECT_FALSE(ports->isComplete());
    ports->List()->selectRow(0);
    EXPECT_TRUE(ports->isComplete());
    EXPECT_FALSE(ports->RemoveButton()->isEnabled()) << "serial ports are not removed";

    // "New Port": the network port is stored, listed and selected.
    SetCommModalRunner([](QDialog& dialog) {
        // The runner is handed the modal dialogs in place of a real exec(), which would wait for a
        // user. Any dialog other than the new network port is rejected, so an unexpected one
        // cannot be taken for a success.
        auto* port = dynamic_cast<CDialog_NewTcpIpPort*>(&dialog);
        if (!port)
            return int(QDialog::Rejected);
        port->Description()->setText("Studio B");
        port->SetRadio(1);
        port->Address()->setText("10.0.0.5");
        port->Port()->setText("8000");
        port->accept();
        // The result comes from the dialog's own accept(): had its checks refused the input, this
        // would not be Accepted and no port would be added.
        return port->result();
    });
    ports->NewButton()->click();
    // Network ports are kept in the "Ports" section with the port text as the value's name and the
    // description as its content.
    EXPECT_EQ(Store().GetString(SettingsSectionPath("Ports"), ":8000 (TCP) for 10.0.0.5", ""), "Studio B");
    ASSERT_EQ(ports->List()->rowCount(), 2);
    EXPECT_EQ(wizard.Choice().GetChosenPorts(), std::vector<std::string>{":8000 (TCP) for 10.0.0.5"});
    EXPECT_TRUE(ports->RemoveButton()->isEnabled());
    snapshot_test::Save(wizard, "comm_wizard_ports");
    ports->RemoveButton()->click();
    // The default "gone" tells a removed entry from one that is still there with an empty
    // description, which a default of "" could not.
    EXPECT_EQ(Store().GetString(SettingsSectionPath("Ports"), ":8000 (TCP) for 10.0.0.5", "gone"), "gone");
    EXPECT_EQ(ports->List()->rowCount(), 1);
}

TEST_F(CommSetupDialogsTest, AProtocolWithoutAPortFinishesOnTheFirstPage)
{
    CPropertySheet_NewCommunicationPort wizard(&m_Ui);
    wizard.show();
    ASSERT_TRUE(wizard.ProtocolPage()->SelectModel("TQZ", "Dummy X-Switch"));
    // -1 is what QWizard takes as "no next page", and it makes this page the final one with Finish
    // enabled.
    EXPECT_EQ(wizard.ProtocolPage()->nextId(), -1);
    EXPECT_TRUE(wizard.button(QWizard::FinishButton)->isEnabled());
    // With no port to choose, the wizard makes one up: a virtual port, numbered 1 here, where no
    // other virtual connection exists.
    EXPECT_EQ(wizard.Choice().GetNewConnectionPorts(), std::vector<std::string>{"Virtual 1"});
}

// --- the tally map calculator ------------------------------------------------------------------

TEST_F(CommSetupDialogsTest, TallyMapCalculatorShowsAndComposesTheValue)
{
    struct SCase
    {
        int mode;
        uint32_t value;
        // In the order of Box(0) to Box(4), so the index in this array is the number of the box.
        std::array<int, 5> shown;  // tally, left, text, right, brightness
        bool coloursEnabled;
        uint32_t afterOk;
    };
    // 0xc602 in bits is 11 00 01 10 above a low byte of 2: brightness 3, left 0, text 1, right 2,
    // tally 2. In mode 2 the same four fields sit in the low byte: 0x1b is 00 01 10 11, so
    // brightness 0, left 1, text 2, right 3, and there is no tally. The upper half, 0x1234, is
    // dropped on OK.
    const SCase cases[] = {
        {0, 0x1234c602, {2, 0, 1, 2, 3}, false, 0xc602},
        {1, 0x1234c602, {2, 0, 1, 2, 3}, true, 0xc602},
        {2, 0x1b, {0, 1, 2, 3, 0}, true, 0x1b},
        {0, 0x5, {3, 0, 0, 0, 0}, false, 0x4},  // bit 2 wins
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mode);
        CDialog_TallyMapCalculator calculator(nullptr, QPoint(40, 60), c.mode, c.value);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(calculator.Box(i)->currentIndex(), c.shown[static_cast<size_t>(i)]) << "box " << i;
        // In mode 0 the colours are shown but cannot be changed, and OK still keeps their bits:
        // 0xc602 comes back whole. Mode 2 has no tally part, so there the tally box is the
        // disabled one.
        EXPECT_EQ(calculator.Box(1)->isEnabled(), c.coloursEnabled);
        EXPECT_EQ(calculator.Box(0)->isEnabled(), c.mode != 2);
        EXPECT_EQ(calculator.pos(), QPoint(40, 60));
        calculator.accept();
        EXPECT_EQ(calculator.GetValue(), c.afterOk);
    }
    CDialog_TallyMapCalculator shown(nullptr, QPoint(0, 0), 1, 0x1234c602);
    // Right lies in bits 8 and 9. Going from 2 to 1 turns 0x0200 into 0x0100 and leaves the rest
    // alone, so 0xc602 becomes 0xc502.
    shown.Box(3)->setCurrentIndex(1);  // right: red
    shown.show();
    snapshot_test::Save(shown, "comm_tally_map_calculator");
    shown.accept();
    EXPECT_EQ(shown.GetValue(), 0xc502u);
}

// --- the attribute grid ------------------------------------------------------------------------

TEST_F(CommSetupDialogsTest, GridOfProtocol434ShowsNinePropertiesAndWritesTheChoiceIndex)
{
    // The stored text "#5" has to appear as the choice with index 5, "Quad Split", the last of the
    // six.
    std::shared_ptr<CConnection> connection = Make("Axon-HQW09", "Virtual 1", {{"*ViewMode", "#5"}});
    ASSERT_TRUE(connection);
    CPropertyPage_CommunicationPropertyGrid page(connection, nullptr, &m_Ui);
    page.resize(480, 320);
    page.show();
    QAbstractItemModel* model = page.Grid()->model();
    ASSERT_EQ(model->rowCount(), 9);
    const int viewMode = page.RowOf("ViewMode");
    ASSERT_GE(viewMode, 0);
    EXPECT_EQ(model->data(model->index(viewMode, 1)).toString(), "Quad Split");
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Attribute");
    EXPECT_TRUE(page.Note()->isVisible()) << "no configuration open";
    snapshot_test::Save(page, "comm_property_grid_434");

    // The choice editor offers exactly the choices; "Full Screen A" is stored as its index.
    page.Grid()->edit(model->index(viewMode, 1));
    // edit() opens the delegate's editor as a child of the grid, so it can be found there. The
    // search returns the first combo box and relies on no other being open.
    auto* box = page.Grid()->findChild<QComboBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->count(), 6);
    box->setCurrentIndex(box->findText("Full Screen A"));
    // Setting the box's index does not reach the model by itself. This is the step Qt takes when
    // an editor is committed, done by hand because no key or click ends the edit here.
    page.Grid()->itemDelegate()->setModelData(box, model, model->index(viewMode, 1));
    // Saving takes two steps: the page puts its values into the writer, and the writer's Write
    // brings them to the store. This way values from several pages can go out in a single save.
    CConnectionSetupWriter store(connection);
    page.Write(store);
    std::string message;
    ASSERT_TRUE(store.Write(&message)) << message;
    EXPECT_EQ(Store().GetValue(ConnectionKeyPath(connection->GetKeyName()), "ViewMode"), platform::SettingValue::Dword(1));
}

TEST_F(CommSetupDialogsTest, GridMasksPasswordsAndRefusesBadEditsWithAMessage)
{
    std::shared_ptr<CConnection> connection = Make("X-Switch-Leitch", "10.0.0.9:5000", {{"*Password", "secret"}});
    ASSERT_TRUE(connection);
    CPropertyPage_CommunicationPropertyGrid page(connection, nullptr, &m_Ui);
    page.show();
    QAbstractItemModel* model = page.Grid()->model();
    const int password = page.RowOf("Password");
    ASSERT_GE(password, 0);
    // One black circle for each character: "secret" has six. The plain text is given out to the
    // editor alone, which hides it again through its echo mode.
    EXPECT_EQ(model->data(model->index(password, 1), Qt::DisplayRole).toString(), QString(6, QChar(0x25CF)));
    page.Grid()->edit(model->index(password, 1));
    auto* edit = page.Grid()->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit->text(), "secret");

    // A decimal property refuses a text that is no number: said, value kept.
    const int disconnect = page.RowOf("Disconnect Source");
    ASSERT_GE(disconnect, 0);
    // Read with EditRole and not DisplayRole, since this is the value the editor works on and the
    // refusal must leave it unchanged.
    const QString before = model->data(model->index(disconnect, 1), Qt::EditRole).toString();
    EXPECT_FALSE(model->setData(model->index(disconnect, 1), "12x", Qt::EditRole));
    EXPECT_EQ(model->data(model->index(disconnect, 1), Qt::EditRole).toString(), before);
    ASSERT_FALSE(m_Ui.texts.empty());
    // A leading minus is part of a valid decimal value, so the check refuses the stray letter in
    // "12x" but not the sign.
    EXPECT_TRUE(model->setData(model->index(disconnect, 1), "-5", Qt::EditRole));
    EXPECT_EQ(model->data(model->index(disconnect, 1), Qt::EditRole).toString(), "-5");
}

// --- the sheet ---------------------------------------------------------------------------------

TEST_F(CommSetupDialogsTest, SheetPageSetFollowsThePortsTransport)
{
    struct SCase
    {
        const char* protocol;
        const char* port;
        std::vector<CPropertySheet_Communication::EPage> pages;
    };
    using P = CPropertySheet_Communication::EPage;
    // The port text alone decides on the first page: a serial name gives the serial settings,
    // address and port give TCP/IP for both TCP and UDP, and "Virtual 2" and the listening ":7000
    // (TCP)" give neither. TSL-UMDs appears with three kinds of port to show that the protocol
    // plays no part.
    const SCase cases[] = {
        {"TSL-UMDs", "ttyS4", {P::PortSettings, P::PortSetup, P::Misc, P::Attributes}},
        {"TSL-50-UMDs", "127.0.0.1:9000 (UDP)", {P::TcpIpSettings, P::PortSetup, P::Misc, P::Attributes}},
        {"TSL-UMDs", "10.0.0.2:5000", {P::TcpIpSettings, P::PortSetup, P::Misc, P::Attributes}},
        {"X-Switch-Dummy", "Virtual 2", {P::PortSetup, P::Misc, P::Attributes}},
        {"TSL-UMDs", ":7000 (TCP)", {P::PortSetup, P::Misc, P::Attributes}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.port);
        std::shared_ptr<CConnection> connection = Make(c.protocol, c.port);
        ASSERT_TRUE(connection);
        CPropertySheet_Communication sheet(connection, false, nullptr, &m_Ui);
        EXPECT_EQ(sheet.Pages(), c.pages);
        // Same connection, again without a configuration: the wizard flag alone removes the
        // attribute page, which the ordinary sheet above still offers. Neither sheet is accepted,
        // so they do not affect each other.
        CPropertySheet_Communication wizardMode(connection, true, nullptr, &m_Ui);
        EXPECT_EQ(wizardMode.Pages().back(), P::Misc) << "no attributes without a configuration in wizard mode";
    }
}

TEST_F(CommSetupDialogsTest, SheetShowsDefaultsRefusesOutOfRangeAndWritesOnce)
{
    std::shared_ptr<CConnection> serial = Make("TSL-UMDs", "ttyS5");
    {
        CPropertySheet_Communication sheet(serial, false, nullptr, &m_Ui);
        // Page() returns null for a page that has not been built, so a non-null result right after
        // construction shows that the first one already was.
        auto* port = sheet.PageAs<CPropertyPage_CommunicationPortSettings>(CPropertySheet_Communication::EPage::PortSettings);
        ASSERT_NE(port, nullptr) << "the first page is built at once";
        // With no settings stored, the default is ticked and the boxes are disabled but still show
        // the values it stands for. They are also the starting point once it is unticked.
        EXPECT_TRUE(port->UseDefault()->isChecked());
        EXPECT_FALSE(port->Box(0)->isEnabled());
        EXPECT_EQ(port->Box(0)->currentText(), "38400");
        EXPECT_EQ(port->Box(1)->currentText(), "Even");
        sheet.show();
        snapshot_test::Save(sheet, "comm_sheet_port_settings");
        port->UseDefault()->setChecked(false);
        port->Box(1)->setCurrentIndex(0);  // None
        // OK must not need this page: one that was never shown is neither checked nor written, and
        // accept() below succeeds without it.
        EXPECT_EQ(sheet.Page(CPropertySheet_Communication::EPage::Misc), nullptr) << "built when first shown";
        sheet.accept();
        EXPECT_EQ(sheet.result(), QDialog::Accepted) << sheet.LastRefusal();
        // Parity alone was changed, from Even to None. Baud rate, data bits and stop bits keep
        // what the default showed, which gives "38400,N,8,1".
        EXPECT_EQ(serial->GetPortSettings(), "38400,N,8,1");
    }

    CConnectionSetupWriter writer(FindProtocol("TSL-UMDs"), "10.0.0.2:5000", "Vendor\rModel");
    ASSERT_TRUE(writer.Write());
    // Set before Initialize_Entry, because the record takes its options from the store when it is
    // made. The value 5 sets two options, so of the three boxes checked below two are ticked and
    // the retry limit is not.
    Store().SetDword(ConnectionKeyPath(writer.GetName()), "Tcp Options", 5);  // retry, idle disconnect
    std::shared_ptr<CConnection> tcp = CConnection::Initialize_Entry(writer.GetName());
    ASSERT_TRUE(tcp);
    CPropertySheet_Communication sheet(tcp, false, nullptr, &m_Ui);
    auto* page = sheet.PageAs<CPropertyPage_CommunicationTcpIpSettings>(CPropertySheet_Communication::EPage::TcpIpSettings);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->Retry()->isChecked());
    EXPECT_TRUE(page->IdleDisconnect()->isChecked());
    EXPECT_FALSE(page->RetryLimitOn()->isChecked());
    // Each number can be edited only while its box is ticked: idle disconnect is on, so its time
    // is enabled; the retry limit is off, so its number is not.
    EXPECT_TRUE(page->IdleTime()->isEnabled());
    EXPECT_FALSE(page->RetryLimit()->isEnabled());
    sheet.show();
    snapshot_test::Save(sheet, "comm_sheet_tcpip");
    // The spin box itself takes 500, so the range is checked by the page on OK, not by the widget.
    // That is what lets the sheet explain the refusal and stay open.
    page->IdleTime()->setValue(500);
    sheet.accept();
    EXPECT_TRUE(sheet.isVisible()) << "an idle time of 500 is refused";
    EXPECT_FALSE(sheet.LastRefusal().empty());
    page->IdleTime()->setValue(1500);

    ASSERT_TRUE(sheet.ShowPage(CPropertySheet_Communication::EPage::Misc));
    auto* misc = sheet.PageAs<CPropertyPage_CommunicationMiscSettings>(CPropertySheet_Communication::EPage::Misc);
    ASSERT_NE(misc, nullptr);
    EXPECT_FALSE(misc->Gpi()->isEnabled());
    misc->GpiOn()->setChecked(true);
    EXPECT_TRUE(misc->Gpi()->isEnabled());
    // 0 is allowed as long as GPI is unticked but refused once it is ticked, since it then names
    // no input. Nothing is written by this OK, although the TCP/IP page is valid by now.
    misc->Gpi()->setValue(0);
    sheet.accept();
    EXPECT_TRUE(sheet.isVisible()) << "a ticked GPI needs a number";
    misc->Gpi()->setValue(12);
    misc->Trace()->setChecked(true);
    snapshot_test::Save(sheet, "comm_sheet_control_trace");
    sheet.accept();
    EXPECT_EQ(sheet.result(), QDialog::Accepted) << sheet.LastRefusal();
    // Read from the record the test has held all along: an accepted sheet changes the live
    // connection too, not just the store. Values from two different pages arrive with the one OK.
    EXPECT_EQ(tcp->GetStatusGpi(), 12u);
    EXPECT_TRUE(tcp->IsTrace());
    EXPECT_EQ(tcp->GetTcpDisconnectTimeout(), 1500u);
}

// --- the tree window ---------------------------------------------------------------------------

/// The tree window on connections of its own, with a clock the test turns.
class CommTreeDialogTest : public CommSetupDialogsTest
{
protected:
    // CSerial_Admin keeps its state in statics that outlast a test. The connection source is reset
    // before any connection is made, and the lifecycle afterwards, so a start queued here does not
    // carry over into the next test.
    CommTreeDialogTest() { CSerial_Admin::ResetConnectionSource(); }
    ~CommTreeDialogTest() override { CSerial_Admin::ResetLifecycleForTesting(); }
    CConnectionTreeModel::SSources Sources()
    {
        CConnectionTreeModel::SSources sources;
        sources.serialPorts = [] { return std::vector<SSerialPortEntry>{{"ttyS9", "/dev/ttyS9"}}; };
        // The lambda reads the member through this, so a dialog given these sources must not
        // outlive the fixture. The dialogs are locals of the test bodies and are gone before it.
        sources.clockMs = [this] { return m_NowMs; };
        sources.computerName = "studio-1";
        return sources;
    }
    uint64_t m_NowMs = 1000;
};

TEST_F(CommTreeDialogTest, ThePictureOfAQueuedStartBlinksInTheViewEveryHalfSecond)
{
    std::shared_ptr<CConnection> connection = Make("TSL-UMDs", "ttyS0");
    CDialog_CommunicationSetup dialog(&m_Ui, Sources());
    const SConnectionTreeNode* node = dialog.Model().Tree().FindConnectionNode(connection.get());
    ASSERT_NE(node, nullptr);
    const QModelIndex index = dialog.Model().IndexOf(node);
    EXPECT_EQ(dialog.Model().data(index, Qt::DisplayRole).toString(), "ttyS0 - Vendor, Model");
    EXPECT_EQ(dialog.Model().data(dialog.Model().index(0, 0), Qt::DisplayRole).toString(), "STUDIO-1 (Local)");
    // Without this first read there would be no picture for the model to compare with, and the
    // number of changes counted below would rest on whether something had asked before.
    dialog.Model().data(index, Qt::DecorationRole);  // the view has seen the first picture
    ASSERT_TRUE(CSerial_Admin::ItemStart(connection));
    // Created after the start is queued, so signals sent by queuing it are not counted, just those
    // from the ticks.
    QSignalSpy changed(&dialog.Model(), &QAbstractItemModel::dataChanged);
    std::vector<int> images;
    // Twelve ticks of 100 ms take the clock from 1000 to 2200. That is more than two half seconds,
    // enough to see the picture change to the other one and back.
    for (int i = 0; i < 12; ++i)
    {
        // The clock has to be moved before OnTimer(), which takes the time from it. No real time
        // passes, so the blinking does not depend on how fast the test runs.
        m_NowMs += 100;
        dialog.OnTimer();
        // shownImage is the tree's own idea of the picture. Comparing icon cache keys with it
        // shows that the view gets that very icon and not merely a similar one.
        images.push_back(node->shownImage);
        // The view shows the tree's picture of this tick.
        EXPECT_EQ(dialog.Model().data(index, Qt::DecorationRole).value<QIcon>().cacheKey(),
                  CommTreeIcon(node->shownImage).cacheKey());
    }
    // A blinking pair: one picture for 500 ms of the clock, then the other.
    const auto firstB = std::find(images.begin(), images.end(), eTreeImage_RestartPendingB);
    ASSERT_NE(firstB, images.end());
    EXPECT_TRUE(std::all_of(images.begin(), firstB, [](int i) { return i == eTreeImage_RestartPendingA; }));
    ASSERT_LE(firstB - images.begin(), 7);
    EXPECT_TRUE(std::all_of(firstB, firstB + 5, [](int i) { return i == eTreeImage_RestartPendingB; }));
    EXPECT_EQ(*(firstB + 5), eTreeImage_RestartPendingA);
    // The view is told of each change (from the built picture to A, to B, to A), not of every tick.
    EXPECT_EQ(changed.count(), 3);
    dialog.show();
    snapshot_test::Save(dialog, "comm_tree_dialog_blinking");
}

TEST_F(CommTreeDialogTest, ButtonsFollowTheSelectionAndADropLinksAfterTheQuestion)
{
    std::shared_ptr<CConnection> head = Make("TSL-UMDs", "ttyS1");
    std::shared_ptr<CConnection> member = Make("TSL-UMDs", "ttyS2");
    std::shared_ptr<CConnection> router = Make("X-Switch-Dummy", "Virtual 1");
    CDialog_CommunicationSetup dialog(&m_Ui, Sources());
    CConnectionTreeItemModel& model = dialog.Model();

    struct SCase
    {
        const SConnectionTreeNode* node;
        bool settings, reset, remove, enable;
    };
    // The computer's node can be reset but nothing else, a category and an unused port offer
    // nothing, and a connection offers all four. The node pointers belong to the tree and are used
    // before the drop below rebuilds it.
    const SCase cases[] = {
        {&model.Tree().GetRoot(), false, true, false, false},
        {model.Tree().GetCategory(eProtocolCategory_UMDs), false, false, false, false},
        {model.Tree().FindConnectionNode(head.get()), true, true, true, true},
        {model.Tree().GetUnusedPorts()->children.front().get(), false, false, false, false},
    };
    for (const SCase& c : cases)
    {
        ASSERT_NE(c.node, nullptr);
        SCOPED_TRACE(c.node->text);
        ASSERT_TRUE(dialog.SelectNode(c.node));
        EXPECT_EQ(dialog.SettingsButton()->isEnabled(), c.settings);
        EXPECT_EQ(dialog.ResetButton()->isEnabled(), c.reset);
        EXPECT_EQ(dialog.RemoveButton()->isEnabled(), c.remove);
        EXPECT_EQ(dialog.EnableButton()->isEnabled(), c.enable);
    }
    EXPECT_EQ(model.Tree().GetUnusedPorts()->children.front()->text, "ttyS9");

    // Dragging one TSL connection onto the other links them; onto the router it may not.
    std::unique_ptr<QMimeData> data(model.mimeData({model.IndexOf(model.Tree().FindConnectionNode(member.get()))}));
    ASSERT_TRUE(data);
    const QModelIndex onRouter = model.IndexOf(model.Tree().FindConnectionNode(router.get()));
    EXPECT_EQ(dialog.DragOverTreeItem(onRouter, data.get()), kDropEffectNone);
    EXPECT_FALSE(dialog.Tree()->GetDropHighlight().isValid());
    // The drop is refused by itself, even though the drag had already answered "none":
    // DropOnTreeItem does not rely on DragOverTreeItem having been asked first.
    EXPECT_FALSE(dialog.DropOnTreeItem(onRouter, data.get(), kDropEffectCopy));
    const QModelIndex target = model.IndexOf(model.Tree().FindConnectionNode(head.get()));
    ASSERT_EQ(dialog.DragOverTreeItem(target, data.get()), kDropEffectLink);
    EXPECT_EQ(dialog.Tree()->GetDropHighlight(), target) << "the accepting item is the drop target";
    // Data of another drag links nothing.
    QMimeData other;
    // Plain text that names a real connection. It must still be refused, because a drag is
    // recognised by the tree's own data and not by text that happens to fit.
    other.setText("TSL-UMDs on ttyS2");
    EXPECT_EQ(dialog.DragOverTreeItem(target, &other), kDropEffectNone);
    // The question's default is No: nothing is linked.
    EXPECT_FALSE(dialog.DropOnTreeItem(target, data.get(), kDropEffectCopy));
    EXPECT_EQ(m_Ui.texts.back(), "Are you sure that these ports should be linked?");
    EXPECT_TRUE(member->GetLink().empty());
    // From here on each question is answered with yes, so the same drop that was just turned down
    // goes through.
    model.SetAsk([](const std::string&, bool) { return true; });
    // The target is looked up anew and not taken from the index above, since an index holds only
    // until the tree is rebuilt.
    EXPECT_TRUE(dialog.DropOnTreeItem(model.IndexOf(model.Tree().FindConnectionNode(head.get())), data.get(),
                                      kDropEffectCopy));
    // The link is stored in the dragged connection and holds the GUID of the one it was dropped
    // on, in the record as well as in the store. The target therefore becomes the head of the
    // group.
    EXPECT_EQ(member->GetLink(), head->GetGuid());
    EXPECT_EQ(Store().GetString(ConnectionKeyPath(member->GetKeyName()), "Link", ""), head->GetGuid());
    // Fetched after the link, because linking rebuilds the tree and moves both connections under a
    // new group node with the head as its first member.
    const SConnectionTreeNode* group = model.Tree().FindConnectionNode(member.get())->parent;
    ASSERT_EQ(group->kind, SConnectionTreeNode::EKind::Group);
    EXPECT_EQ(group->members.front(), head);
    // The view sees the rebuilt tree.
    EXPECT_EQ(model.rowCount(model.IndexOf(group)), 2);

    // "Disable" on the group disables both; the button then reads "Enable".
    ASSERT_TRUE(dialog.SelectNode(group));
    // The button acts on the members of the selected group, not on the group node itself, so both
    // records have to change. Its text then names what the next click would do.
    dialog.EnableButton()->click();
    EXPECT_TRUE(head->IsDisabled());
    EXPECT_TRUE(member->IsDisabled());
    EXPECT_EQ(dialog.EnableButton()->text(), "Enable");
}

}  // namespace comm_setup_dialogs_test
