// The communication setup in the running program: the start-up with the Qt editor on the
// example studio, command 22775, and what its windows do with real connections: a TSL 3.1
// connection made through "&New" on a socat pty, a TCP listener for 10.0.0.5 on a free loopback
// port, the pictures following the pty's item, "&Settings" with its pages, the questions through
// the user interface; a TSL 5.0 connection made through the wizard whose labels the npm
// tsl-umd-v5 package decodes, and the example's own TSL 5.0 connection whose IDs its label exchange
// dialog rebinds; and a router's layer bindings changed in its settings, which the
// running driver takes at OK.

#include "ui/dialogs/comm/connection_tree_dialog.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QLineEdit>
#include <QIcon>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QWizard>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_test_support.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_test_support.h"
#include "app/example_studio.h"
#include "app/startup.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/protocol_table.h"
#include "comm/transport_test_support.h"
#include "core/test_support.h"
#include "document/matrix_document.h"
#include "drivers/routers/xswitch_dummy.h"
#include "model/layer.h"
#include "model/signal.h"
#include "platform/settings_store.h"
#include "ui/controls/list_ctrl.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/comm/comm_modal.h"
#include "ui/dialogs/comm/comm_modal_test_support.h"
#include "ui/dialogs/comm/comm_property_sheet.h"
#include "ui/dialogs/comm/label_exchange_dialog.h"
#include "ui/dialogs/comm/new_port_wizard.h"
#include "ui/dialogs/comm/port_setup_dialog.h"
#include "ui/dialogs/comm/property_grid_page.h"
#include "ui/dialogs/comm/signal_attribute_chooser.h"
#include "ui/dialogs/comm/xswitch_layer_dialogs.h"
#include "ui/dialogs/objects/select_signals.h"

namespace comm_setup_program_test {

using Clock = std::chrono::steady_clock;

using comm_modal_test::PortSetup;
using comm_modal_test::Wizard;
using editor_test::PumpUntil;

using app_test::LinkedPtyPair;

/// The program's start-up with the Qt editor on the example studio in a data root of its own.
/// The modal dialogs of the communication setup are answered in order by the queued answers;
/// questions are recorded and answered with `yes`.
class CommSetupProgramTest : public ::testing::Test
{
protected:
    // The body runs before the members are destroyed, so the shell shuts down while the data root,
    // the queued answers and the box list still exist. It also covers a test that a failed ASSERT
    // or a skip ends early. Stop() may therefore find a shell that was never made, as when socat
    // is absent, or one that the test has stopped already.
    ~CommSetupProgramTest() override { Stop(); }

    // The order is fixed: the example studio is built in the data root, then the shell is made and
    // started on it, and last the message boxes are redirected, which needs the editor. Each
    // failure is recorded with its reason before false is returned, so the callers' ASSERT_TRUE
    // only has to end the test.
    bool Start(const example_studio::SOptions& options)
    {
        std::string error;
        if (!example_studio::BuildExampleStudio(m_Home.DataRoot(), options, m_Example, error))
        {
            ADD_FAILURE() << error;
            return false;
        }
        m_Shell = editor_test::MakeProgramShell(true, &m_Status);
        const bool started = m_Shell->InitInstance();
        // A true result of InitInstance() is not taken as enough: the document, the editor and the
        // time of the loaded configuration must be there too. Editor() dereferences the editor
        // pointer unchecked, so the tests rely on this condition.
        if (!started || !m_Shell->Document() || !m_Shell->Editor() || !m_Shell->GetConfigurationLoadedMs())
        {
            ADD_FAILURE() << "start-up " << started << ", document " << (m_Shell->Document() != nullptr)
                          << ", editor " << (m_Shell->Editor() != nullptr) << ":\n" << m_Status;
            return false;
        }
        // The runner takes the place of the modal box, which would otherwise wait for a user. It
        // reads m_bYes when the question comes, not when it is installed, so a test can change its
        // answer between two clicks. A Yes/No/Cancel question never gets Cancel, and a box with
        // other buttons gets Ok.
        Editor().Ui().SetBoxRunner([this](const SUserMessage& message, QMessageBox&) {
            m_Boxes.push_back(message.text);
            if (message.buttons == EMessageButtons::YesNo || message.buttons == EMessageButtons::YesNoCancel)
                return m_bYes ? EMessageAnswer::Yes : EMessageAnswer::No;
            return EMessageAnswer::Ok;
        });
        return true;
    }
    // Returns the program's exit code, which tests compare with kExitClean. Tests that do so call
    // it as a last step while their peers still run; the others leave it to the destructor.
    int Stop() { return editor_test::StopProgram(m_Shell); }
    // Valid only after Start() has returned true. The cast is unchecked and relies on the shell
    // having been made with the Qt editor.
    CEditorShell& Editor() { return static_cast<CEditorShell&>(*m_Shell->Editor()); }

    /// Command 22775 and the window it shows.
    CDialog_CommunicationSetup* OpenSetup()
    {
        // EXPECT is used because a gtest ASSERT cannot return from a function that has a result.
        // The caller gets the null pointer and has to assert on it.
        EXPECT_TRUE(Editor().OnCommand(editor_command::kCommunicationSetup));
        CDialog_CommunicationSetup* dialog = Editor().CommunicationSetup();
        // Handling the pending events lets the show and layout work finish before a test asks for
        // visibility or row positions.
        if (dialog)
            QCoreApplication::processEvents();
        return dialog;
    }

    /// Ticks the window until the connection's picture satisfies `wanted`.
    static bool WaitForImage(CDialog_CommunicationSetup& dialog, const std::string& keyName,
                             const std::function<bool(int)>& wanted, int* last,
                             std::chrono::seconds limit = std::chrono::seconds(20))
    {
        // The result is false when `limit` passes first. `last` must not be null: it receives the
        // picture seen in the latest pass, or -100 when the connection or its node is missing, and
        // the failure messages print it.
        return PumpUntil(
            [&] {
                // The refresh is called directly, so each pass looks at a tree that has just been
                // updated instead of one waiting for the window's own timer.
                dialog.OnTimer();
                // Connection and node are looked up again in each pass, because the tree hands out
                // plain pointers and the refresh just above may have changed it. No node from an
                // earlier pass is used.
                std::shared_ptr<CConnection> connection = CConnection::FindConnection(keyName);
                const SConnectionTreeNode* node =
                    connection ? dialog.Model().Tree().FindConnectionNode(connection.get()) : nullptr;
                *last = node ? node->shownImage : -100;
                if (!node || !wanted(node->shownImage))
                    return false;
                // The view shows the same picture as the tree.
                const QModelIndex index = dialog.Model().IndexOf(node);
                return !dialog.Model().data(index, Qt::DecorationRole).value<QIcon>().isNull();
            },
            limit);
    }

    // Declared first and therefore destroyed last, so the data root outlasts the shell and the
    // other members that work on it.
    editor_test::ScopedProgramHome m_Home;
    example_studio::SResult m_Example;
    std::unique_ptr<CApplicationShell> m_Shell;
    comm_modal_test::CQueuedAnswers m_Answers;
    // The texts in the order in which they were asked. The list is not cleared between steps, so
    // back() is the latest question, and a text that others may have followed has to be searched
    // for.
    std::vector<std::string> m_Boxes;
    std::string m_Status;
    bool m_bYes = true;
};

// The drag is played with hand-made Qt events and a clock that the test moves itself, so neither a
// mouse nor real waiting is needed. The steps build on each other: rest on the group, let it open,
// move onto the connection that then has a row, drop.
TEST_F(CommSetupProgramTest, ADragRestingOnACollapsedGroupOpensItAndADropLinksThePort)
{
    ASSERT_TRUE(Start(app_test::FreePortExampleOptions()));
    CDialog_CommunicationSetup* dialog = OpenSetup();
    ASSERT_NE(dialog, nullptr);
    int64_t now = 50000;
    // The tree reads the test's `now`, captured by reference, so adding to the variable is what
    // lets time pass. The start value of 50000 has no meaning of its own; only the differences
    // count.
    dialog->Tree()->SetClock([&now] { return now; });
    CConnectionTreeItemModel& model = dialog->Model();

    // Two of the example's connections that may be linked (its two routers).
    std::shared_ptr<CConnection> dragged, head;
    // The first pair that CanLink() accepts is kept. Once `dragged` is set, the condition
    // `!dragged` turns the remaining passes into no-ops. The roles matter: `a` is the connection
    // to be dragged and `b` the one it is dropped on.
    for (const auto& a : CConnection::GetConnections())
        for (const auto& b : CConnection::GetConnections())
            if (const SConnectionTreeNode* node = model.Tree().FindConnectionNode(b.get());
                !dragged && node && model.Tree().CanLink(*a, *node))
                dragged = a, head = b;
    ASSERT_TRUE(dragged && head) << "no two linkable connections in the example";
    const SConnectionTreeNode* headNode = model.Tree().FindConnectionNode(head.get());
    const QModelIndex group = model.IndexOf(headNode->parent);
    CControl_ConnectionTreeCtrl& tree = *dialog->Tree();
    tree.collapse(group);
    QCoreApplication::processEvents();
    ASSERT_FALSE(tree.isExpanded(group));

    // The drag of `dragged` (the data the tree's own drag carries) rests on the collapsed group.
    std::unique_ptr<QMimeData> data(model.mimeData({model.IndexOf(model.Tree().FindConnectionNode(dragged.get()))}));
    // mimeData() hands the object to its caller, while the Qt drag events below only store a
    // pointer to it. It therefore has to live until the drop has been handled.
    ASSERT_TRUE(data);
    const QPoint onGroup = tree.visualRect(group).center();
    // The events go to the viewport, since that is the widget on which an item view receives its
    // drags, and the enter event comes first as in a real drag. The move that follows is what puts
    // the pointer to rest on the group.
    QDragEnterEvent enter(onGroup, Qt::LinkAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tree.viewport(), &enter);
    QDragMoveEvent move(onGroup, Qt::LinkAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tree.viewport(), &move);
    EXPECT_FALSE(move.isAccepted()) << "a group is no drop target";
    // The rest time is checked on both sides of its limit. At 50000 + 749 the group has been
    // rested on for 749 ms and must still be closed; one more millisecond makes 750 and the next
    // timer call opens it.
    now += 749;
    tree.OnTimer();
    EXPECT_FALSE(tree.isExpanded(group));
    now += 1;
    tree.OnTimer();
    EXPECT_TRUE(tree.isExpanded(group));

    // Over the connection now shown: link offered and marked; the drop asks (yes) and links.
    const QModelIndex onHead = model.IndexOf(headNode);
    // The position can only be taken now: while the group was collapsed, the connection below it
    // had no visible row and visualRect() would have been empty.
    const QPoint headPoint = tree.visualRect(onHead).center();
    QDragMoveEvent over(headPoint, Qt::LinkAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tree.viewport(), &over);
    EXPECT_TRUE(over.isAccepted());
    EXPECT_EQ(tree.GetDropHighlight(), onHead);
    snapshot_test::Save(*dialog, "comm_tree_dialog_drag_expanded");
    QDropEvent drop(QPointF(headPoint), Qt::LinkAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tree.viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // An ASSERT, because back() on an empty vector is undefined.
    ASSERT_FALSE(m_Boxes.empty());
    EXPECT_EQ(m_Boxes.back(), "Are you sure that these ports should be linked?");
    // The link is held by the dragged connection and names the other one by its GUID. It is
    // checked in the object and in the settings store, so a link that lived only until the next
    // start would be noticed.
    EXPECT_EQ(dragged->GetLink(), head->GetGuid());
    EXPECT_EQ(CConnection::GetSettingsStore()->GetString(ConnectionKeyPath(dragged->GetKeyName()), "Link", ""),
              head->GetGuid());
    EXPECT_FALSE(tree.IsTimerActive());
    dialog->hide();
}

// Both pictures count as an open port, whether or not the device reports. A listening port is
// deliberately outside this set, so the TCP listeners below are compared with eTreeImage_Listening
// instead.
bool IsOpenImage(int image) { return image == eTreeImage_Online || image == eTreeImage_OpenNoReport; }

TEST_F(CommSetupProgramTest, CommandOpensTheTreeAndNewMakesRealConnections)
{
    // Checked before anything is started, so a skip leaves neither a child process nor a running
    // program behind.
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    // The pair waits by means of PumpUntil, so Qt events are still handled while its links appear
    // or vanish. That matters for the restart further down, which happens while the program is
    // running.
    LinkedPtyPair pty(m_Home.DataRoot(), [](const std::function<bool()>& done) { return PumpUntil(done); });
    ASSERT_TRUE(pty.Start());
    example_studio::SOptions options = app_test::FreePortExampleOptions();
    options.tslPort = app_test::FreeLoopbackPort();
    ASSERT_TRUE(Start(options));

    // --- the tree of the example's connections ---------------------------------------------
    CDialog_CommunicationSetup* dialog = OpenSetup();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), "Manage Communication Ports");
    EXPECT_EQ(dialog->Timer().interval(), 100);
    EXPECT_TRUE(dialog->Timer().isActive());
    const auto connections = CConnection::GetConnections();
    ASSERT_GE(connections.size(), 3u);
    for (const auto& connection : connections)
        EXPECT_NE(dialog->Model().Tree().FindConnectionNode(connection.get()), nullptr) << connection->GetKeyName();
    const SConnectionTreeNode* umds = dialog->Model().Tree().GetCategory(eProtocolCategory_UMDs);
    ASSERT_NE(umds, nullptr);
    const QModelIndex umdsIndex = dialog->Model().IndexOf(umds);
    EXPECT_EQ(dialog->Model().data(umdsIndex, Qt::DisplayRole).toString(), "UMDs and Monitor Splitters");
    EXPECT_EQ(dialog->Model().rowCount(umdsIndex), static_cast<int>(umds->children.size()));
    EXPECT_TRUE(dialog->Tree()->isExpanded(umdsIndex));
    dialog->OnTimer();  // the first refresh: the connections' state pictures
    snapshot_test::Save(*dialog, "comm_tree_dialog_example");
    // One window: "&Close" hides it, the command shows the same one again.
    dialog->CloseButton()->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(OpenSetup(), dialog);
    EXPECT_TRUE(dialog->isVisible());

    // --- the root's "&Reset" asks first (answered No here) -----------------------------------
    ASSERT_TRUE(dialog->SelectNode(&dialog->Model().Tree().GetRoot()));
    // The root stands for the whole set of ports: it can be reset, but it has no settings of its
    // own to open.
    EXPECT_TRUE(dialog->ResetButton()->isEnabled());
    EXPECT_FALSE(dialog->SettingsButton()->isEnabled());
    // Set before the click, because the question is asked and answered inside click(). It is put
    // back afterwards, since the removal at the end of this test needs a Yes.
    m_bYes = false;
    dialog->ResetButton()->click();
    ASSERT_FALSE(m_Boxes.empty());
    EXPECT_EQ(m_Boxes.back(), "Are you sure that you want to reset all ports?");
    m_bYes = true;

    // --- "&New": TSL 3.1 on the pty, offered as a free serial port ---------------------------
    dialog->SetPortSources({.serialPorts = [&] { return std::vector<SSerialPortEntry>{{pty.Device(), pty.Device()}}; }});
    // This text is both the connection's name and the last part of its settings key, which
    // ConnectionKeyPath() builds from it. The "Name" value inside the key is another string, "UMDs
    // - TSL".
    const std::string serialName = "TSL-UMDs on " + pty.Device();
    // Answers are queued before the click because click() returns only when the modal dialogs have
    // ended. They are used in the order of queuing, here the wizard and then the port setup, and
    // the IsEmpty() check after the click shows that both dialogs really appeared.
    m_Answers.Queue(Wizard("TSL", "UMD Protocol V3.1", {pty.Device()}, "comm_wizard_serial"));
    m_Answers.Queue(PortSetup([](CDialog_CommunicationPortSetup& setup) {
        EXPECT_EQ(setup.windowTitle(), "Port Properties");
        EXPECT_EQ(setup.Form().TypeEdit()->text(), "TSL - UMD Protocol V3.1");
        setup.Form().CommentEdit()->setText("Studio monitors");
    }, "comm_port_setup_serial"));
    dialog->NewButton()->click();
    EXPECT_TRUE(m_Answers.IsEmpty());
    platform::SettingsStore* store = CConnection::GetSettingsStore();
    ASSERT_NE(store, nullptr);
    const std::string serialKey = ConnectionKeyPath(serialName);
    EXPECT_EQ(store->GetString(serialKey, "Name", ""), "UMDs - TSL");
    EXPECT_EQ(store->GetString(serialKey, "Port", ""), pty.Device());
    EXPECT_EQ(store->GetString(serialKey, "Comment", ""), "Studio monitors");
    ASSERT_TRUE(CConnection::FindConnection(serialName));
    int image = 0;
    EXPECT_TRUE(WaitForImage(*dialog, serialName, IsOpenImage, &image)) << "serial image " << image;
    // The shared pointer keeps this connection for the rest of the test, while the tree node is a
    // plain pointer that is fetched again after the settings have been changed.
    std::shared_ptr<CConnection> serial = CConnection::FindConnection(serialName);
    const SConnectionTreeNode* serialNode = dialog->Model().Tree().FindConnectionNode(serial.get());
    ASSERT_NE(serialNode, nullptr);
    EXPECT_EQ(serialNode->text, pty.Device() + " - Studio monitors");
    EXPECT_EQ(serialNode->parent, dialog->Model().Tree().GetCategory(eProtocolCategory_UMDs));

    // The pictures follow the item: the pty's peer goes, then comes back.
    pty.Stop();
    EXPECT_TRUE(WaitForImage(*dialog, serialName, [](int i) { return !IsOpenImage(i); }, &image))
        << "serial image " << image;
    // The connection still has the old device path in its key, so its picture can only return to
    // open if the restarted pair offers the same path again.
    ASSERT_TRUE(pty.Start());
    EXPECT_TRUE(WaitForImage(*dialog, serialName, IsOpenImage, &image, std::chrono::seconds(40)))
        << "serial image " << image;

    // --- "&New" with a new inbound TCP port for 10.0.0.5; the refusals come first ------------
    const uint16_t listenPort = app_test::FreeLoopbackPort();
    const std::string listenerText = ":" + std::to_string(listenPort) + " (TCP) for 10.0.0.5";
    std::vector<std::string> refusals;
    // The port text is not yet among the wizard's choices, so the step passed here presses "New"
    // on the port page first. That opens a dialog inside the wizard, which takes the next answer
    // in the queue. Hence the order of wizard, new port, port setup, although the second dialog
    // closes before the first.
    m_Answers.Queue(Wizard("TSL", "UMD Protocol V3.1", {listenerText}, "comm_wizard_listener",
                               [](CPropertySheet_NewCommunicationPort& wizard) {
                                   wizard.PortPage()->NewButton()->click();
                               }));
    // An unexpected dialog is rejected instead of being left open, so a wrong order shows up as a
    // failed expectation and not as a test that hangs. The int() gives each return of the lambda
    // the same type.
    m_Answers.Queue([&](QDialog& d) {
        auto* port = dynamic_cast<CDialog_NewTcpIpPort*>(&d);
        if (!port)
            return int(QDialog::Rejected);
        struct SEntry
        {
            const char* description;
            int radio;
            const char* address;
            std::string port;
        };
        const SEntry entries[] = {{"", 2, "0.0.0.0", "9000"},
                                  {"Peer", 2, "0.0.0.0", "9000"},
                                  {"Studio B", 1, "10.0.0.5", "0"},
                                  {"Studio B", 1, "10.0.0.5", "70000"},
                                  {"Studio B", 1, "10.0.0.5", std::to_string(listenPort)}};
        for (const SEntry& e : entries)
        {
            port->Description()->setText(e.description);
            port->SetRadio(e.radio);
            port->Address()->setText(e.address);
            port->Port()->setText(QString::fromStdString(e.port));
            // A refused accept() leaves the dialog open, so the same dialog takes the next entry.
            // After the accepted fifth entry LastRefusal() has to be empty, otherwise a fifth text
            // would be collected and the comparison below would fail.
            port->accept();
            if (!port->LastRefusal().empty())
                refusals.push_back(port->LastRefusal());
        }
        snapshot_test::Save(*port, "comm_new_tcpip_port_program");
        return port->result();
    });
    m_Answers.Queue(PortSetup({}));
    dialog->NewButton()->click();
    EXPECT_TRUE(m_Answers.IsEmpty());
    EXPECT_EQ(refusals, (std::vector<std::string>{"You must specify a description.", "You must specify a valid IP address",
                                                  "You must specify a valid port number.",
                                                  "Please enter an integer between 0 and 65535."}));
    const std::string listenerName = "TSL-UMDs on " + listenerText;
    // The new port is remembered apart from the connection: in the "Ports" section its text is the
    // value's name and the description is the value.
    EXPECT_EQ(store->GetString(SettingsSectionPath("Ports"), listenerText, ""), "Studio B");
    ASSERT_TRUE(CConnection::FindConnection(listenerName));
    // Trying to bind the port shows from outside the program that it is taken. This does not
    // depend on the picture that the tree shows.
    EXPECT_TRUE(PumpUntil([&] { return app_test::LoopbackPortBindable(listenPort, SOCK_STREAM) == false; }))
        << "the listener holds its port";
    EXPECT_TRUE(WaitForImage(*dialog, listenerName, [](int i) { return i == eTreeImage_Listening; }, &image))
        << "listener image " << image;

    // The same port kind for any peer: it accepts a loopback client.
    const uint16_t anyPort = app_test::FreeLoopbackPort();
    const std::string anyText = ":" + std::to_string(anyPort) + " (TCP)";
    m_Answers.Queue(Wizard("TSL", "UMD Protocol V3.1", {anyText}, "",
                               [](CPropertySheet_NewCommunicationPort& wizard) {
                                   wizard.PortPage()->NewButton()->click();
                               }));
    m_Answers.Queue([&](QDialog& d) {
        auto* port = dynamic_cast<CDialog_NewTcpIpPort*>(&d);
        if (!port)
            return int(QDialog::Rejected);
        port->Description()->setText("Any controller");
        port->SetRadio(1);
        port->Address()->setText("0.0.0.0");
        port->Port()->setText(QString::number(anyPort));
        port->accept();
        return port->result();
    });
    m_Answers.Queue(PortSetup({}));
    dialog->NewButton()->click();
    EXPECT_TRUE(m_Answers.IsEmpty());
    const std::string anyName = "TSL-UMDs on " + anyText;
    ASSERT_TRUE(CConnection::FindConnection(anyName));
    int client = -1;
    // The listener may need a moment, so connecting is retried. Each pass closes the former socket
    // and makes a new one, because a socket whose connect() has failed cannot be relied on for
    // another try. The socket that succeeds stays open after the loop.
    EXPECT_TRUE(PumpUntil([&] {
        if (client >= 0)
            ::close(client);
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(anyPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    })) << "the listener accepts";
    // Looked at while the client is still connected: an accepted client does not change the
    // picture of the listening port. Only then is the socket closed.
    EXPECT_TRUE(WaitForImage(*dialog, anyName, [](int i) { return i == eTreeImage_Listening; }, &image))
        << "listener image " << image;
    if (client >= 0)
        ::close(client);

    // --- "&Settings": port setup and attribute pages, one coherent write --------------------
    ASSERT_TRUE(dialog->SelectNode(dialog->Model().Tree().FindConnectionNode(serial.get())));
    EXPECT_TRUE(dialog->SettingsButton()->isEnabled());
    EXPECT_EQ(dialog->EnableButton()->text(), "Disable");
    // The sheet is driven page by page while click() below is still running. The changes made on
    // the port setup and attribute pages are written together by the single accept() at the end.
    m_Answers.Queue([&](QDialog& d) {
        auto* sheet = dynamic_cast<CPropertySheet_Communication*>(&d);
        if (!sheet)
            return int(QDialog::Rejected);
        EXPECT_EQ(sheet->windowTitle(), "Port Settings");
        snapshot_test::Save(*sheet, "comm_sheet_program_port_settings");
        EXPECT_TRUE(sheet->ShowPage(CPropertySheet_Communication::EPage::PortSetup));
        auto* setup = sheet->PageAs<CPropertyPage_CommunicationPortSetup>(CPropertySheet_Communication::EPage::PortSetup);
        setup->Form().CommentEdit()->setText("Gallery monitors");
        snapshot_test::Save(*sheet, "comm_sheet_program_port_setup");
        EXPECT_TRUE(sheet->ShowPage(CPropertySheet_Communication::EPage::Misc));
        snapshot_test::Save(*sheet, "comm_sheet_program_control_trace");
        EXPECT_TRUE(sheet->ShowPage(CPropertySheet_Communication::EPage::Attributes));
        auto* grid = sheet->PageAs<CPropertyPage_CommunicationPropertyGrid>(CPropertySheet_Communication::EPage::Attributes);
        // The row is found by its name, so the test does not depend on the order of the
        // attributes. A negative number means that there is no such row.
        const int delay = grid->RowOf("Delay Message");
        EXPECT_GE(delay, 0);
        EXPECT_TRUE(grid->Model().setData(grid->Model().index(delay, 1), "7", Qt::EditRole));
        EXPECT_FALSE(grid->Note()->isVisible()) << "a configuration is open";
        snapshot_test::Save(*sheet, "comm_sheet_program_attributes");
        // Meanwhile the driver writes a value of its own into the key.
        store->SetString(serialKey, "Learned", "from the driver");
        // The page was filled before "Learned" was written. OK must therefore store only what the
        // sheet itself holds and leave other values in the key alone; writing back an old copy of
        // the whole key would lose the driver's value.
        sheet->accept();
        return sheet->result();
    });
    dialog->SettingsButton()->click();
    EXPECT_TRUE(m_Answers.IsEmpty());
    EXPECT_EQ(store->GetString(serialKey, "Comment", ""), "Gallery monitors");
    // The cell was edited with the text "7", but the store has to hold the number 7 as a Dword and
    // not a string.
    EXPECT_EQ(store->GetValue(serialKey, "Delay Message"), platform::SettingValue::Dword(7));
    EXPECT_EQ(store->GetString(serialKey, "Learned", ""), "from the driver");
    EXPECT_EQ(store->GetString(serialKey, "Name", ""), "UMDs - TSL");
    EXPECT_EQ(store->GetString(serialKey, "Port", ""), pty.Device());
    // `serial` was obtained before the sheet was opened, so this shows that the existing
    // connection object took over the comment.
    EXPECT_EQ(serial->GetComment(), "Gallery monitors");
    serialNode = dialog->Model().Tree().FindConnectionNode(serial.get());
    ASSERT_NE(serialNode, nullptr);
    EXPECT_EQ(serialNode->text, pty.Device() + " - Gallery monitors");
    EXPECT_TRUE(WaitForImage(*dialog, serialName, IsOpenImage, &image, std::chrono::seconds(40)))
        << "open again after the settings, image " << image;

    // --- "Remo&ve" asks, then the connection and its key go --------------------------------
    ASSERT_TRUE(dialog->SelectNode(dialog->Model().Tree().FindConnectionNode(CConnection::FindConnection(listenerName).get())));
    dialog->RemoveButton()->click();
    EXPECT_EQ(m_Boxes.back(), "Delete the selected Item?");
    EXPECT_FALSE(CConnection::FindConnection(listenerName));
    // GetString() returns its last argument when there is no such value, so an empty text here
    // means that the stored port is gone with the key.
    EXPECT_TRUE(store->GetString(ConnectionKeyPath(listenerName), "Port", "").empty());
    dialog->OnTimer();
    snapshot_test::Save(*dialog, "comm_tree_dialog_after_new");

    // Stopped here and not just in the destructor, so that the exit code can be checked, and while
    // the pty pair, a local of this test, still exists.
    EXPECT_EQ(Stop(), kExitClean);
}

TEST_F(CommSetupProgramTest, ASignalAttributeIsChosenAmongTheRunningConfigurationsTargets)
{
    ASSERT_TRUE(Start(app_test::FreePortExampleOptions()));
    CDialog_CommunicationSetup* dialog = OpenSetup();
    ASSERT_NE(dialog, nullptr);
    CMatrix_Document* document = GetMatrixDocument();
    ASSERT_EQ(document, m_Shell->Document()) << "the editor works on the running configuration";
    CMatrix& configuration = document->GetMatrix();
    // The protocol table gives no protocol a signal attribute instance today (its only one,
    // "Layer-00" of the Thomson MPK, comes with a unit count of 0); a record with one unit does.
    SSerialProtocolInfo record = *FindProtocol("X-Switch-Thomson-MPK");
    // Only the local copy is changed; the protocol table stays as it is. The connection gets the
    // address of this copy, so `record` is declared before the connection and outlives it.
    record.maxCount = 1;
    auto connection = std::make_shared<CConnection>(&record);
    // The sheet is built and shown directly, not through "&Settings", because this connection was
    // made by hand from the altered record. It is not modal, so the test works on it itself and
    // only the signal selection needs a queued answer.
    auto sheet = std::make_unique<CPropertySheet_Communication>(connection, false, &configuration, &Editor().Ui(), dialog);
    sheet->show();
    ASSERT_TRUE(sheet->ShowPage(CPropertySheet_Communication::EPage::Attributes));
    auto* grid = sheet->PageAs<CPropertyPage_CommunicationPropertyGrid>(CPropertySheet_Communication::EPage::Attributes);
    ASSERT_NE(grid, nullptr);
    EXPECT_FALSE(grid->Note()->isVisible()) << "a configuration is open";
    const int row = grid->RowOf("Layer-00");
    ASSERT_GE(row, 0);
    const QModelIndex value = grid->Model().index(row, 1);

    // The selection offers the running configuration's shown targets; the answer picks the
    // last one.
    std::vector<std::string> offered;
    CmSignal* chosen = nullptr;
    m_Answers.Queue([&](QDialog& d) {
        auto* chooser = dynamic_cast<CDialog_SelectSignals*>(&d);
        if (!chooser)
            return int(QDialog::Rejected);
        EXPECT_EQ(chooser->windowTitle(), "Signal Paths");
        QTreeWidget* list = chooser->List();
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            offered.push_back(list->topLevelItem(i)->text(0).toStdString());
        snapshot_test::Save(*chooser, "comm_program_signal_chooser");
        QTreeWidgetItem* last = list->topLevelItem(list->topLevelItemCount() - 1);
        last->setSelected(true);
        chooser->SelectButton()->click();
        chosen = chooser->GetFirstChosen();
        return chooser->result();
    });
    // The button belongs to the cell's editor, which edit() creates. It can therefore only be
    // searched for after this call.
    grid->Grid()->edit(value);
    auto* button = grid->Grid()->findChild<QToolButton*>();
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_TRUE(m_Answers.IsEmpty());
    ASSERT_NE(chosen, nullptr);
    EXPECT_TRUE(chosen->IsTarget());
    // The first row stands for no signal, so at least two rows are needed for the last one to be a
    // real signal.
    ASSERT_GE(offered.size(), 2u);
    EXPECT_EQ(offered.front(), kNoSignalPathRow);
    EXPECT_EQ(offered.back(), chosen->GetName());
    // Only pure sources must be absent. A signal that is source and target at once may be offered
    // and is left out of the check.
    for (const SSelectableSignal& s : SelectableSignals(configuration))
        if (s.isSource && !s.isTarget)
        {
            EXPECT_EQ(std::find(offered.begin(), offered.end(), s.name), offered.end()) << s.name << " is a source";
        }
    EXPECT_EQ(grid->Model().data(value, Qt::DisplayRole).toString().toStdString(), chosen->GetName());
    snapshot_test::Save(*sheet, "comm_sheet_program_signal_attribute");

    // Written as the sheet's OK writes the page, the number names that signal of the running
    // configuration.
    const std::string keyName = "X-Switch-Thomson-MPK on ttyS9";
    CNamedConnectionAttributes store(keyName);
    // Write() only fills the attributes in memory; SaveToRegistry() stores them, and a result that
    // converts to false means success. Loading them into a second object proves that the value
    // came from the store and was not still in the first one.
    grid->Write(store);
    ASSERT_FALSE(store.SaveToRegistry());
    CNamedConnectionAttributes loaded(keyName);
    loaded.LoadFromKey();
    RSN stored;
    ASSERT_TRUE(loaded.GetAttributeRSN("*Layer-00", stored));
    EXPECT_EQ(configuration.LookupRsnAs<CmSignal>(stored), chosen);
    sheet->reject();
    sheet.reset();  // before the window it belongs to
    EXPECT_EQ(Stop(), kExitClean);
}

TEST_F(CommSetupProgramTest, ARouterBindingModifiedInItsSettingsReachesTheRunningDriverAtOk)
{
    const example_studio::SOptions options = app_test::FreePortExampleOptions();
    ASSERT_TRUE(Start(options));
    CMatrix& configuration = m_Shell->Document()->GetMatrix();
    // Gives null when no layer has this name, and passes over entries that are not a CmLayer. The
    // return type is spelled out because the lambda returns both a layer pointer and nullptr.
    auto layerNamed = [&](const std::string& name) -> CmLayer* {
        for (int i = 0; i < configuration.GetLayerCount(); ++i)
            if (auto* layer = dynamic_cast<CmLayer*>(configuration.GetLayerAt(i)); layer && layer->GetName() == name)
                return layer;
        return nullptr;
    };
    CmLayer* video = layerNamed(example_studio::kVideoLayerName);
    CmLayer* audio = layerNamed(example_studio::kAudioLayerName);
    ASSERT_TRUE(video && audio);
    const std::string dummyName = example_studio::DummyConnectionName();
    // Looks the driver up anew at each call, since applying the settings may give the connection
    // another item. The result is null while there is no connection, no item or an item of another
    // type, so waiting conditions test router() before they use it.
    auto router = [&]() -> CSerial_XSwitch_Dummy* {
        std::shared_ptr<CConnection> connection = CConnection::FindConnection(dummyName);
        return connection ? dynamic_cast<CSerial_XSwitch_Dummy*>(connection->GetItem()) : nullptr;
    };
    // The binding is not assumed to be there right after the start. Waiting for it makes sure that
    // the later change to Audio is seen as a change and not as the first binding.
    ASSERT_TRUE(PumpUntil([&] { return router() && router()->GetLayer(0) == video; }))
        << "the simulated router is not bound to Video";

    CDialog_CommunicationSetup* dialog = OpenSetup();
    ASSERT_NE(dialog, nullptr);
    std::shared_ptr<CConnection> connection = CConnection::FindConnection(dummyName);
    ASSERT_TRUE(dialog->SelectNode(dialog->Model().Tree().FindConnectionNode(connection.get())));
    m_Answers.Queue([&](QDialog& d) {
        auto* sheet = dynamic_cast<CPropertySheet_Communication*>(&d);
        if (!sheet || !sheet->ShowPage(CPropertySheet_Communication::EPage::PortSetup))
            return int(QDialog::Rejected);
        auto* setup = sheet->PageAs<CPropertyPage_CommunicationPortSetup>(CPropertySheet_Communication::EPage::PortSetup);
        auto* bindings = dynamic_cast<CDialog_CommPorts_XSwitch*>(setup->Form().GetSettingsDialog());
        if (!bindings)
        {
            ADD_FAILURE() << "the router's settings are not its binding dialog";
            return int(QDialog::Rejected);
        }
        CListCtrlEx* list = bindings->List();
        // Row n stands for driver layer n: row 0 is bound to Video and row 1 to Audio before the
        // change. Both texts end in the size of the layer, so only their beginning is compared.
        EXPECT_EQ(list->rowCount(), 64);
        EXPECT_EQ(list->item(0, 0)->text(), "01.00");
        EXPECT_EQ(list->item(0, 1)->text().toStdString(), CXSwitchBindings::UsageText(*bindings->Bindings().Bindings()[0]));
        EXPECT_TRUE(list->item(0, 1)->text().startsWith("Video ("));
        EXPECT_TRUE(list->item(1, 1)->text().startsWith("Audio ("));
        EXPECT_TRUE(bindings->AutoAssignButton()->isVisible());
        EXPECT_TRUE(bindings->SelectBinding(0, 0));
        snapshot_test::Save(*sheet, "xswitch_binding_dialog_program");
        // Modify: driver layer 0 goes to Audio, with a delay of 250 ms on its option page.
        m_Answers.Queue([&](QDialog& inner) {
            auto* assignment = dynamic_cast<CDialog_ModifyXSwitchLayer*>(&inner);
            auto* page = assignment ? dynamic_cast<CDialog_XSwitchLayers_Dummy*>(assignment->Page()) : nullptr;
            if (!page)
            {
                ADD_FAILURE() << "not the assignment dialog with the simulated router's page";
                return int(QDialog::Rejected);
            }
            // The dialog counts from one: driver layer 0 is shown as "1".
            EXPECT_EQ(assignment->LayerNumberEdit()->text(), "1");
            EXPECT_TRUE(assignment->LayerList()->currentText().endsWith("Video (" + QString::number(video->GetSourceCount()) +
                                                                        " x " + QString::number(video->GetTargetCount()) + ")"));
            EXPECT_EQ(page->DelayEdit()->text(), "0");
            EXPECT_TRUE(page->StoreBox()->isChecked());
            // findText() gives -1 when nothing matches, so the comparison also catches a missing
            // entry, which would otherwise clear the selection. Greater than 0 further says that
            // Audio is not the first entry.
            const int entry = assignment->LayerList()->findText("Audio (", Qt::MatchContains);
            EXPECT_GT(entry, 0);
            assignment->LayerList()->setCurrentIndex(entry);
            // 10001 is one above the limit of 10000. OnOK() has to return false and keep the
            // dialog open, so that the same dialog can then be given 250. The message goes to the
            // box runner and is looked for in m_Boxes after the sheet has closed.
            page->DelayEdit()->setText("10001");
            EXPECT_FALSE(assignment->OnOK()) << "out of range: the dialog stays open";
            page->DelayEdit()->setText("250");
            snapshot_test::Save(*assignment, "xswitch_layer_assignment_program_dummy");
            assignment->OnOK();
            return assignment->result();
        });
        bindings->ModifyButton()->click();
        EXPECT_TRUE(list->item(0, 1)->text().startsWith("Audio ("));
        sheet->accept();
        return sheet->result();
    });
    dialog->SettingsButton()->click();
    EXPECT_TRUE(m_Answers.IsEmpty());
    // The whole list is searched, because other messages may have come after this one before the
    // sheet closed.
    EXPECT_NE(std::find(m_Boxes.begin(), m_Boxes.end(), "Please enter an integer between 0 and 10000."), m_Boxes.end());

    // Stored as the driver reads it, and taken by the running driver at once.
    CNamedConnectionAttributes stored(connection->GetKeyName());
    // The choice has to be made before LoadFromKey(), as the bindings are kept per configuration
    // and not for the connection as a whole.
    stored.SetPerConfiguration(true);
    stored.LoadFromKey();
    RSN rsn;
    EXPECT_TRUE(stored.GetAttributeRSN("Layer-00/Associated", rsn));
    EXPECT_EQ(rsn, audio->GetRsn());
    std::string text;
    EXPECT_TRUE(stored.GetAttribute("Layer-00/Delay", text));
    // Numbers are stored as text with a leading "#": the delay of 250 becomes "#250", and the
    // ticked box becomes "#1".
    EXPECT_EQ(text, "#250");
    EXPECT_TRUE(stored.GetAttribute("Layer-00/Store", text));
    EXPECT_EQ(text, "#1");
    // Driver layer 1 was bound to Audio from the start and still is. After the change two driver
    // layers point to the same layer of the configuration, which is allowed.
    EXPECT_TRUE(stored.GetAttributeRSN("Layer-01/Associated", rsn)) << "the other binding stays";
    EXPECT_EQ(rsn, audio->GetRsn());
    ASSERT_TRUE(PumpUntil([&] { return router() && router()->GetLayer(0) == audio; }))
        << "the running driver still has its old binding";
    int32_t delay = 0;
    // Read from the running driver and not from the store, so this shows that the option page's
    // value arrived there together with the new layer.
    EXPECT_TRUE(router()->GetSettingInt("Layer-00/Delay", delay));
    EXPECT_EQ(delay, 250);

    // The Local SW-P-08 matrix: its one bound matrix reads as a control system's; Cancel keeps all.
    CmLayer* swp08 = layerNamed(example_studio::kSwp08LayerName);
    ASSERT_NE(swp08, nullptr);
    std::shared_ptr<CConnection> matrix = CConnection::FindConnection(example_studio::Swp08ConnectionName(options.swp08Port));
    ASSERT_NE(matrix, nullptr);
    ASSERT_TRUE(dialog->SelectNode(dialog->Model().Tree().FindConnectionNode(matrix.get())));
    m_Answers.Queue([&](QDialog& d) {
        auto* sheet = dynamic_cast<CPropertySheet_Communication*>(&d);
        if (!sheet || !sheet->ShowPage(CPropertySheet_Communication::EPage::PortSetup))
            return int(QDialog::Rejected);
        auto* setup = sheet->PageAs<CPropertyPage_CommunicationPortSetup>(CPropertySheet_Communication::EPage::PortSetup);
        auto* bindings = dynamic_cast<CDialog_CommPorts_XSwitch*>(setup->Form().GetSettingsDialog());
        if (!bindings)
            return int(QDialog::Rejected);
        // This driver offers 16 matrices against the 64 layers of the simulated router, and it has
        // no automatic assignment. The dialog class is the same, so these differences come from
        // the connection's driver.
        EXPECT_EQ(bindings->List()->rowCount(), 16);
        EXPECT_EQ(bindings->List()->item(0, 0)->text(), "01.00 C");
        EXPECT_EQ(bindings->List()->item(0, 1)->text().toStdString(),
                  swp08->GetName() + " (" + std::to_string(swp08->GetSourceCount()) + " x " +
                      std::to_string(swp08->GetTargetCount()) + ")");
        EXPECT_FALSE(bindings->AutoAssignButton()->isVisible());
        snapshot_test::Save(*sheet, "xswitch_binding_dialog_program_swp08");
        sheet->reject();
        return sheet->result();
    });
    dialog->SettingsButton()->click();
    EXPECT_TRUE(m_Answers.IsEmpty());
}

TEST_F(CommSetupProgramTest, ATsl50ConnectionMadeThroughTheWizardIsDecodedByTslUmdV5)
{
    // StartTsl5Peer() puts the port into this variable. The peer is started before the program
    // because the port is needed for the connection's name and for the new port dialog.
    uint16_t udpPort = 0;
    std::unique_ptr<test_support::ChildProcess> peer = app_test::StartTsl5Peer(udpPort);
    ASSERT_TRUE(peer) << "npm ci or node failed";
    example_studio::SOptions options = app_test::FreePortExampleOptions();
    options.tslPort = app_test::FreeLoopbackPort();  // the example's own displays go elsewhere
    ASSERT_TRUE(Start(options));
    CDialog_CommunicationSetup* dialog = OpenSetup();
    ASSERT_NE(dialog, nullptr);
    // The text has to match what the new port dialog builds from the address and port entered
    // below, because the wizard picks its port by this text and the connection's name ends in it.
    const std::string portText = "127.0.0.1:" + std::to_string(udpPort) + " (UDP)";
    m_Answers.Queue(Wizard("TSL", "UMD Protocol V5.0", {portText}, "",
                               [](CPropertySheet_NewCommunicationPort& wizard) {
                                   wizard.PortPage()->NewButton()->click();
                               }));
    m_Answers.Queue([&](QDialog& d) {
        auto* port = dynamic_cast<CDialog_NewTcpIpPort*>(&d);
        if (!port)
            return int(QDialog::Rejected);
        port->Description()->setText("Display wall");
        port->SetRadio(2);
        port->Address()->setText("127.0.0.1");
        port->Port()->setText(QString::number(udpPort));
        port->accept();
        return port->result();
    });
    // Which signal display 5 shows is chosen in the label exchange dialog of the port setup.
    m_Answers.Queue(PortSetup([&](CDialog_CommunicationPortSetup& setup) {
        auto* labels = dynamic_cast<CDialog_CommPorts_LabelExchange*>(setup.Form().GetSettingsDialog());
        // In a lambda an ASSERT leaves only the lambda. The test goes on after the click, and the
        // missing answer or message then shows up in the checks there.
        ASSERT_NE(labels, nullptr);
        ASSERT_TRUE(labels->SelectId(5));
        m_Answers.Queue([&](QDialog& inner) {
            auto* chooser = dynamic_cast<CDialog_SelectSignals*>(&inner);
            // A wrong dialog gives an empty list of rows, just like a signal that is not offered,
            // so the single isEmpty() check below rejects both cases.
            const QList<QTreeWidgetItem*> rows =
                chooser ? chooser->List()->findItems("Video Out 01", Qt::MatchExactly) : QList<QTreeWidgetItem*>();
            if (rows.isEmpty())
                return int(QDialog::Rejected);
            rows.front()->setSelected(true);
            chooser->SelectButton()->click();
            return chooser->result();
        });
        labels->ModifyButton()->click();
        EXPECT_EQ(labels->List()->item(5, 1)->text(), "Video Out 01");
    }));
    dialog->NewButton()->click();
    EXPECT_TRUE(m_Answers.IsEmpty());
    ASSERT_TRUE(CConnection::FindConnection("TSL-50-UMDs on " + portText));

    // The loop has to serve both sides: processEvents() lets the program send its labels, and
    // ReadLine() waits up to 200 ms for what the peer has decoded. Without the first call nothing
    // driven by the event loop would move on.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    std::string decoded;
    while (Clock::now() < deadline && decoded.empty())
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const std::optional<std::string> line = peer->ReadLine(std::chrono::milliseconds(200));
        // rfind() with position 0 tests whether the line starts with the text. The blank after the
        // 5 keeps index 50 or 512 from being taken for index 5.
        if (line && line->rfind("message 5 ", 0) == 0)
            decoded = *line;
    }
    // If the time runs out, `decoded` is empty and the search fails as well, so no separate check
    // for the timeout is needed.
    EXPECT_NE(decoded.find("Video Out 01"), std::string::npos) << decoded;
    EXPECT_EQ(Stop(), kExitClean);
    peer->Stop();
}

TEST_F(CommSetupProgramTest, TheTsl50ConnectionsSettingsShowItsIdsAndABindingSavedThereGoesOutAtItsIndex)
{
    uint16_t udpPort = 0;
    std::unique_ptr<test_support::ChildProcess> peer = app_test::StartTsl5Peer(udpPort);
    ASSERT_TRUE(peer) << "npm ci or node failed";
    example_studio::SOptions options = app_test::FreePortExampleOptions();
    // Unlike the test before, the example's own TSL 5.0 connection is the one under test, so its
    // port is the peer's port.
    options.tslPort = udpPort;  // the example's own displays go to the peer
    ASSERT_TRUE(Start(options));
    CMatrix& configuration = m_Shell->Document()->GetMatrix();
    const std::string keyName = example_studio::TslConnectionName(udpPort);
    // Reads the store anew at each call, so the same lambda serves before and after the change. It
    // returns null when the name is not stored and also when the stored number names no signal of
    // the running configuration.
    auto boundAt = [&](const std::string& name) -> CmSignal* {
        CNamedConnectionAttributes stored(keyName);
        stored.SetPerConfiguration(true);
        stored.LoadFromKey();
        RSN rsn;
        bool connectionWide = false;  // the example binds its displays for the whole connection
        return stored.GetAttributeRSN(name, rsn, &connectionWide) ? configuration.LookupRsnAs<CmSignal>(rsn) : nullptr;
    };
    CmSignal* first = boundAt("ID-00");
    CmSignal* sixth = boundAt("ID-05");
    // The two signals must differ, because display 5 is about to get the signal of display 0. With
    // equal signals the change could be seen neither in the list nor at the peer.
    ASSERT_TRUE(first && sixth && first != sixth) << "the example binds its displays by the older name";

    CDialog_CommunicationSetup* dialog = OpenSetup();
    ASSERT_NE(dialog, nullptr);
    std::shared_ptr<CConnection> connection = CConnection::FindConnection(keyName);
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(dialog->SelectNode(dialog->Model().Tree().FindConnectionNode(connection.get())));
    m_Answers.Queue([&](QDialog& d) {
        auto* sheet = dynamic_cast<CPropertySheet_Communication*>(&d);
        if (!sheet || !sheet->ShowPage(CPropertySheet_Communication::EPage::PortSetup))
            return int(QDialog::Rejected);
        auto* setup = sheet->PageAs<CPropertyPage_CommunicationPortSetup>(CPropertySheet_Communication::EPage::PortSetup);
        auto* labels = dynamic_cast<CDialog_CommPorts_LabelExchange*>(setup->Form().GetSettingsDialog());
        if (!labels)
        {
            ADD_FAILURE() << "the TSL 5.0 settings are not the label exchange dialog";
            return int(QDialog::Rejected);
        }
        CListCtrlEx* list = labels->List();
        // The row number is the ID itself, so row 5 is ID 5, whose text has four digits. The
        // signal names in column 1 come from bindings stored under the older two-digit names,
        // which shows that the dialog still reads those.
        EXPECT_EQ(list->rowCount(), 1024);
        EXPECT_EQ(list->item(5, 0)->text(), "0005 / 0005");
        EXPECT_EQ(list->item(0, 1)->text().toStdString(), first->GetName());
        EXPECT_EQ(list->item(5, 1)->text().toStdString(), sixth->GetName());
        EXPECT_TRUE(labels->DefaultLabelCombo()->isEnabled());
        EXPECT_TRUE(labels->DefaultLabelCombo()->currentText().startsWith("01 -"));
        EXPECT_TRUE(labels->SelectId(5));
        // Modify: ID 5 shows the first display's signal.
        m_Answers.Queue([&](QDialog& inner) {
            auto* chooser = dynamic_cast<CDialog_SelectSignals*>(&inner);
            if (!chooser)
                return int(QDialog::Rejected);
            const QList<QTreeWidgetItem*> rows =
                chooser->List()->findItems(QString::fromStdString(first->GetName()), Qt::MatchExactly);
            if (rows.isEmpty())
            {
                ADD_FAILURE() << first->GetName() << " is not offered";
                return int(QDialog::Rejected);
            }
            rows.front()->setSelected(true);
            chooser->SelectButton()->click();
            return chooser->result();
        });
        labels->ModifyButton()->click();
        EXPECT_EQ(list->item(5, 1)->text().toStdString(), first->GetName());
        snapshot_test::Save(*sheet, "label_exchange_dialog_program");
        // The same list now shows the other direction. OK is pressed while the inbound side is on
        // view, so the outbound change must be kept by the dialog and not read back from the
        // visible rows.
        labels->ShowDirection(ELabelDirection::Inbound);
        EXPECT_EQ(list->item(5, 1)->text(), "") << "nothing is bound inbound";
        EXPECT_FALSE(labels->DefaultLabelCombo()->isEnabled());
        sheet->accept();
        return sheet->result();
    });
    dialog->SettingsButton()->click();
    EXPECT_TRUE(m_Answers.IsEmpty());

    // Stored under the new names only; the running driver sends the label at index 5.
    EXPECT_EQ(boundAt("Outbound-ID-0005"), first);
    // ID 0 was not touched in the dialog and yet is stored under its new name: saving carries over
    // the existing bindings too, not just the changed one. Under the old name "ID-05" nothing may
    // be left, or two bindings for one display would be stored.
    EXPECT_EQ(boundAt("Outbound-ID-0000"), first);
    EXPECT_EQ(boundAt("ID-05"), nullptr);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    std::string decoded;
    while (Clock::now() < deadline && decoded.empty())
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const std::optional<std::string> line = peer->ReadLine(std::chrono::milliseconds(200));
        // Index and name are both required. Index 5 was sent with its former signal before the
        // change, and such lines may still wait in the peer's output; they are read and passed
        // over.
        if (line && line->rfind("message 5 ", 0) == 0 && line->find(first->GetName()) != std::string::npos)
            decoded = *line;
    }
    EXPECT_FALSE(decoded.empty()) << "index 5 never showed " << first->GetName();
    // The program is stopped before its peer, so the peer's port is still served during the
    // shutdown whose exit code is checked.
    EXPECT_EQ(Stop(), kExitClean);
    peer->Stop();
}

}  // namespace comm_setup_program_test
