// A studio built from an empty configuration in the editor alone: the real program's start-up
// with the Qt editor (offscreen) on a fresh data root, "Neu" and its settings wizard, the signal
// wizard, the families command and the communication setup, each through its command and its
// dialogs' buttons; then "Speichern unter..." and the program started headless on the saved
// file, checked from outside (a Quartz controller's take, the TSL 5.0 display's text).
// The panel list and the module tree add a panel whose keys a simulated panel on the panels
// listener presses, a priority stack and an apology module that follow the takes. A GPI
// output on a crosspoint, a count timer, a timeline event, a monitor wall and a preset bin are
// made in their windows too; headless the output follows the take, the event fires, the wall
// loads back and the bin recalls its salvo.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWizard>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/editor/editor_commands.h"
#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/file_dialog.h"
#include "app/editor/frame_family.h"
#include "app/editor/main_frame.h"
#include "app/startup.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "core/test_support.h"
#include "document/document_test_support.h"
#include "document/matrix_document.h"
#include "drivers/routers/xswitch_dummy.h"
#include "model/family.h"
#include "timing/gpi.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "document/drag_components.h"
#include "model/view_information.h"
#include "ui/controls/component_drag.h"
#include "ui/controls/list_ctrl.h"
#include "ui/controls/select_ports.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/comm/comm_modal.h"
#include "ui/dialogs/comm/comm_modal_test_support.h"
#include "ui/dialogs/comm/comm_property_sheet.h"
#include "ui/dialogs/comm/connection_tree_dialog.h"
#include "ui/dialogs/comm/label_exchange_dialog.h"
#include "ui/dialogs/comm/new_port_wizard.h"
#include "ui/dialogs/comm/port_setup_dialog.h"
#include "ui/dialogs/comm/xswitch_layer_dialogs.h"
#include "ui/dialogs/objects/families_dialogs.h"
#include "ui/dialogs/objects/layer_dialogs.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/dialogs/objects/matrix_sheet.h"
#include "ui/dialogs/objects/select_signals.h"
#include "ui/dialogs/signal/signal_sheet.h"
#include "ui/dialogs/signal/signal_sheet_test_support.h"
#include "ui/panel_editor/panel_drag_test_support.h"
#include "gadgets/gadget.h"
#include "modules/apology.h"
#include "modules/priority_stack.h"
#include "model/node.h"
#include "ui/dialogs/modules/module_pages.h"
#include "ui/dialogs/modules/module_sheet_test_support.h"
#include "ui/controls/component_drop.h"
#include "ui/views/module_tree_view.h"
#include "ui/views/select_node.h"
#include "comm/s101/s101_test_support.h"
#include "comm/system_listeners.h"
#include "panels/link/panel_link_test_support.h"
#include "panels/model/page_item.h"
#include "panels/model/panel.h"
#include "panels/model/panel_page.h"
#include "ui/dialogs/panels/new_keys_dialog.h"
#include "ui/dialogs/panels/panel_dialogs_program_test_support.h"
#include "ui/dialogs/panels/panel_properties_dialog.h"
#include "ui/panel_editor/panel_layout.h"
#include "ui/panel_editor/panel_layout_dialog.h"
#include "ui/panel_editor/panel_list_view.h"
#include "ui/panel_editor/panel_view.h"
#include "ui/views/signal_list_view.h"
#include "ui/views/view_matrix.h"
#include "ui/views/view_matrix_header.h"
#include <QDateEdit>
#include <QMenu>
#include <QTabBar>
#include <QTimeEdit>
#include <ctime>
#include "app/editor/floating_wnd.h"
#include "model/monitor_wall.h"
#include "storage/storage_bin.h"
#include "storage/storage_folder.h"
#include "timing/count_timer.h"
#include "timing/gpi_item.h"
#include "timing/timeline_channel.h"
#include "timing/timeline_event.h"
#include "timing/timeline_test_support.h"
#include "core/read_write_lock.h"
#include "ui/dialogs/new_monitor_wall_dialog.h"
#include "ui/dialogs/objects/gpi_dialogs.h"
#include "ui/dialogs/objects/timeline_event_dialog.h"
#include "ui/dialogs/objects/timer_sheet.h"
#include "ui/views/gpi_edit_view.h"
#include "ui/views/gpi_list_view.h"
#include "ui/views/monitor_lists_view.h"
#include "ui/views/monitor_wall_view.h"
#include "ui/views/storage_content_list.h"
#include "ui/views/storage_tree_nodes.h"
#include "ui/views/storage_tree_view.h"
#include "ui/views/timeline_views.h"
#include "ui/views/timer_list_view.h"

namespace whole_studio_program_test {

using comm_modal_test::PortSetup;
using comm_modal_test::Wizard;
using editor_test::PumpUntil;
using signal_sheet_test::Child;

constexpr int kSignalsPerLayer = 8;
constexpr uint32_t kSignalListWindow = 22771;
constexpr uint32_t kMainMatrixWindow = 23614;
constexpr uint32_t kModulesWindow = 23851;

/// A TCP client of a loopback port that collects what it is sent.
class LoopbackClient
{
public:
    explicit LoopbackClient(uint16_t port) : m_Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_Connected = m_Fd >= 0 && ::connect(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval timeout{0, 20000};
        ::setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~LoopbackClient()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool IsConnected() const { return m_Connected; }
    int Descriptor() const { return m_Fd; }
    bool Send(const std::string& text) { return ::send(m_Fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size()); }
    /// Whether `text` arrives (while `pump` runs the program's pending calls) within the limit.
    bool WaitForText(const std::string& text, const std::function<void()>& pump)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_Received.find(text) == std::string::npos)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            char buffer[512];
            const ssize_t n = ::recv(m_Fd, buffer, sizeof buffer, 0);
            if (n > 0)
                m_Received.append(buffer, static_cast<size_t>(n));
            pump();
        }
        return true;
    }
    const std::string& Received() const { return m_Received; }

private:
    int m_Fd;
    bool m_Connected = false;
    std::string m_Received;
};

/// Runs `act` once `find` gives a shown dialog (polled from the event loop the dialog runs);
/// `seen` tells whether it came.
template <class TDialog>
void WhenShown(QObject& owner, std::function<TDialog*()> find, std::function<void(TDialog&)> act, bool& seen)
{
    auto* poll = new QTimer(&owner);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, find, act, &seen] {
        TDialog* dialog = find();
        if (!dialog || !dialog->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        seen = true;
        act(*dialog);
    });
    poll->start(20);
}

std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// The program with its editor on a fresh data root; the modal dialogs of the communication
/// setup are answered in order by the queued answers, questions answered Yes and recorded.
class WholeStudioProgramTest : public ::testing::Test
{
protected:
    ~WholeStudioProgramTest() override
    {
        for (QTimer* poll : m_Polls.findChildren<QTimer*>())
            delete poll;
        editor_test::StopProgram(m_Shell);
        SetSheetDialogRunner(nullptr);
        CFileDialog_ExtentionAware::SetRunner({});
        editor_test::Drain();
    }

    /// The settings wizard shown now (modal), or null.
    static CPropertySheet_Matrix* ShownSettingsSheet()
    {
        return dynamic_cast<CPropertySheet_Matrix*>(QApplication::activeModalWidget());
    }
    /// The program started with the editor on a fresh data root (no configuration open);
    /// questions answered Yes.
    bool StartEditor()
    {
        // The first start asks whether this is a live server: No, a test bed.
        bool askedLive = false;
        WhenShown<QMessageBox>(m_Polls, [] { return dynamic_cast<QMessageBox*>(QApplication::activeModalWidget()); },
                               [](QMessageBox& box) {
                                   EXPECT_TRUE(box.text().contains("live production")) << box.text().toStdString();
                                   snapshot_test::Save(box, "whole_studio_startup_live_server_question");
                                   box.button(QMessageBox::No)->click();
                               },
                               askedLive);
        m_Shell = editor_test::MakeProgramShell(true, &m_Status);
        if (!m_Shell->InitInstance() || !m_Shell->Editor())
        {
            ADD_FAILURE() << "start-up:\n" << m_Status;
            return false;
        }
        EXPECT_TRUE(askedLive) << "the first start asks whether this is a live server";
        Editor().Ui().SetBoxRunner([this](const SUserMessage& message, QMessageBox&) {
            m_Asked.push_back(message.text);
            if (message.buttons == EMessageButtons::YesNo || message.buttons == EMessageButtons::YesNoCancel)
                return EMessageAnswer::Yes;
            return message.defaultAnswer;
        });
        CMainFrame* bar = Editor().MainFrame();
        return bar && PumpUntil([bar] { return bar->isVisible() && bar->windowHandle() && bar->windowHandle()->isActive(); });
    }
    /// The program started headless on `file`.
    bool StartHeadless(const std::filesystem::path& file)
    {
        SStartupOptions startup;
        startup.arguments = {"morvantis", "-NoMonitor", "-Headless", file.string()};
        startup.statusOutput = [this](std::string_view line) { m_Status.append(line).append("\n"); };
        m_Shell = std::make_unique<CApplicationShell>(std::move(startup));
        if (!m_Shell->InitInstance() || !m_Shell->Document() || !m_Shell->GetConfigurationLoadedMs())
        {
            ADD_FAILURE() << "headless start-up on " << file << ":\n" << m_Status;
            return false;
        }
        return true;
    }
    CEditorShell& Editor() { return static_cast<CEditorShell&>(*m_Shell->Editor()); }
    CMatrix& Root() { return m_Shell->Document()->GetMatrix(); }
    CmLayer* Layer(const std::string& name)
    {
        for (int j = 0; j < Root().GetLayerCount(); ++j)
            if (auto* layer = static_cast<CmLayer*>(Root().GetLayerAt(j)); layer && layer->GetName() == name)
                return layer;
        return nullptr;
    }
    /// The layer's row in the signal sheet's assignments (its place among the layers).
    int LayerRow(const std::string& name)
    {
        for (int j = 0; j < Root().GetLayerCount(); ++j)
            if (Root().GetLayerAt(j) == Layer(name))
                return j;
        return -1;
    }
    CmSignal* Signal(const std::string& name) { return document_test::SignalNamed(Root(), name); }
    /// The main frame's menu entry of `command`, chosen as a user does; false when there is
    /// none or it is disabled.
    static bool Choose(uint32_t command)
    {
        QAction* action = editor_test::FindMenuEntry(command);
        if (!action || !action->isEnabled())
        {
            ADD_FAILURE() << "menu entry " << command << (action ? " is disabled" : " is missing");
            return false;
        }
        action->trigger();
        editor_test::Drain();
        return true;
    }

    // --- step 1: "Neu" and its settings wizard ---------------------------------------------------

    /// A new layer through the layers page's "New" and its dialog.
    static void NewLayer(CPropertyPage_MatrixLayers& page, const char* name, int count, bool isVirtual,
                         const char* shot = nullptr)
    {
        SetSheetDialogRunner([=](QDialog& dialog) {
            auto* layer = dynamic_cast<CDialog_ModifyLayers*>(&dialog);
            if (!layer)
                return int(QDialog::Rejected);
            layer->show();
            layer->NameEdit()->setText(name);
            if (isVirtual)
                layer->VirtualBox()->setChecked(true);
            layer->InputsEdit()->setText(QString::number(count));
            layer->OutputsEdit()->setText(QString::number(count));
            if (shot)
                snapshot_test::Save(*layer, shot);
            EXPECT_TRUE(layer->OnOK()) << name;
            return layer->result();
        });
        page.NewButton()->click();
        SetSheetDialogRunner(nullptr);
    }

    /// "Neu": the wizard's two pages, the layers "Video" and "Audio" of 8 x 8, then Finish.
    void NewConfiguration()
    {
        bool answered = false;
        WhenShown<CPropertySheet_Matrix>(m_Polls, &ShownSettingsSheet,
                                         [&](CPropertySheet_Matrix& sheet) {
            CPropertySheet_Matrix* wizard = &sheet;
            auto* settings = dynamic_cast<CPropertyPage_MatrixSettings*>(wizard->Page(EMatrixPage::Settings));
            ASSERT_NE(settings, nullptr);
            settings->Sources()->setValue(100);
            settings->Targets()->setValue(100);
            wizard->show();
            snapshot_test::Save(*wizard, "whole_studio_new_wizard_settings");
            ASSERT_TRUE(wizard->Next());
            auto* layers = dynamic_cast<CPropertyPage_MatrixLayers*>(wizard->Page(EMatrixPage::Layers));
            ASSERT_NE(layers, nullptr);
            NewLayer(*layers, "Video", kSignalsPerLayer, false, "whole_studio_new_layer_dialog");
            NewLayer(*layers, "Audio", kSignalsPerLayer, false);
            EXPECT_EQ(layers->List()->topLevelItemCount(), 2);
            snapshot_test::Save(*wizard, "whole_studio_new_wizard_layers");
            EXPECT_TRUE(wizard->OnOK());
        }, answered);
        ASSERT_TRUE(Choose(editor_command::kFileNew));
        ASSERT_TRUE(answered) << m_Status << ::testing::PrintToString(m_Asked);
        ASSERT_NE(GetMatrixDocument(), nullptr) << "Finish opens the new configuration";
    }

    // --- step 2: a family and the signal wizard ---------------------------------------------------

    /// "Signalpfad&familien": a new family "Cameras" ("CAM") through its list's "New".
    void NewFamily()
    {
        SetSheetDialogRunner([](QDialog& dialog) {
            if (auto* family = dynamic_cast<CDialog_ModifyFamily*>(&dialog))
            {
                family->NameEdit()->setText("Cameras");
                family->ShortEdit()->setText("CAM");
                family->show();
                snapshot_test::Save(*family, "whole_studio_new_family");
                family->OkButton()->click();
                return family->result();
            }
            auto* families = dynamic_cast<CDialog_ModifyFamilies*>(&dialog);
            if (!families)
                return int(QDialog::Rejected);
            families->NewButton()->click();
            families->show();
            snapshot_test::Save(*families, "whole_studio_families");
            families->accept();
            return families->result();
        });
        ASSERT_TRUE(Choose(editor_command::kSignalFamilies));
        SetSheetDialogRunner(nullptr);
    }

    /// "Neu anlegen: Signalpfad": eight signal paths named by `pattern` from port 1 on of the
    /// layers, as sources or as targets (a path has its target on one layer), in the family
    /// when one is named.
    void NewSignals(const char* pattern, bool targets, const std::vector<std::string>& layers, const char* family,
                    const std::string& shot)
    {
        std::vector<int> rows;
        for (const std::string& layer : layers)
            rows.push_back(LayerRow(layer));
        signal_sheet_test::WhenOpen([=](CPropertySheet_Signal& sheet) {
            FillSignalWizard(sheet, pattern, targets, family, shot, rows);
            if (sheet.Dialog().isVisible())
                sheet.Dialog().reject();  // a step failed
        });
        ASSERT_TRUE(Choose(editor_command::kNewSignals));
    }
    static void FillSignalWizard(CPropertySheet_Signal& sheet, const char* pattern, bool targets, const char* family,
                                 const std::string& shot, const std::vector<int>& rows)
    {
            EXPECT_TRUE(sheet.IsWizard());
            Child<QLineEdit>(sheet, "Description")->setText(pattern);
            if (family)
            {
                auto* families = Child<QComboBox>(sheet, "Family");
                const int entry = families ? families->findText(family) : -1;
                EXPECT_GE(entry, 0) << family << " is not offered";
                if (entry >= 0)
                    families->setCurrentIndex(entry);
            }
            sheet.ShowPage("Information");
            snapshot_test::Save(sheet.Dialog(), shot + "_information");
            sheet.ShowPage("Connections");
            // The page's list takes a first click on a name cell (which opens nothing) as a
            // user's first look does; the list's first click just after the page change is lost.
            if (auto* list = Child<QTableWidget>(sheet, "Assignments"))
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0, 5)).center());
            for (int row : rows)
                signal_sheet_test::PickPort(sheet, row, targets, "1");
            snapshot_test::Save(sheet.Dialog(), shot + "_connections");
            auto* wizard = dynamic_cast<QWizard*>(&sheet.Dialog());
            ASSERT_NE(wizard, nullptr);
            while (wizard->nextId() != -1)
                wizard->next();
            EXPECT_TRUE(wizard->button(QWizard::FinishButton)->isEnabled());
            wizard->button(QWizard::FinishButton)->click();
    }

    /// The signal list's rows of these signals (their source or target rows) dragged onto the
    /// header of the main matrix from slot 0 on, as a user drags them.
    void DropOntoHeader(const std::vector<std::string>& names, bool targets, const std::string& shot)
    {
        ASSERT_TRUE(Editor().MainFrame()->OnCmdMsg(kMainMatrixWindow));
        editor_test::Drain();
        auto* grid = editor_test::NewestView<CView_Matrix>(m_Shell->Document());
        ASSERT_NE(grid, nullptr);
        auto* frame = dynamic_cast<CFrame_MatrixView*>(grid->GetParentFrame());
        ASSERT_NE(frame, nullptr);
        auto* header = dynamic_cast<CView_MatrixHeader*>(targets ? frame->GetColumnHeader() : frame->GetRowHeader());
        ASSERT_NE(header, nullptr);
        frame->show();
        grid->SelectDisplayMode(-1);
        ASSERT_EQ(grid->GetDisplayMode(), EMatrixMode::Layout);
        const int size = targets ? grid->GetGeometry().cellWidth : grid->GetGeometry().cellHeight;
        const QPoint first = targets ? QPoint(size / 2, header->height() - 10) : QPoint(header->width() - 10, size / 2);

        CView_SignalList* list = nullptr;
        bool dropped = false;
        ASSERT_NO_FATAL_FAILURE(DragFromSignalList(names, targets, [&] { return panel_drag_test::DragAlong(header, {{first}}); },
                                                   dropped, list));
        EXPECT_TRUE(dropped) << "the header took the drop";
        snapshot_test::Save(*frame, shot);
        snapshot_test::Save(*list->GetParentFrame(), shot + "_signal_list");
    }
    /// The signal list's rows of these signals (their source or target rows, one per signal)
    /// selected and dragged as a user drags them; `drop` delivers the drag where it goes.
    void DragFromSignalList(const std::vector<std::string>& names, bool targets, const std::function<bool()>& drop,
                            bool& dropped, CView_SignalList*& list)
    {
        if (!editor_test::NewestView<CView_SignalList>(m_Shell->Document()))
            ASSERT_TRUE(Editor().MainFrame()->OnCmdMsg(kSignalListWindow));
        list = editor_test::NewestView<CView_SignalList>(m_Shell->Document());
        ASSERT_NE(list, nullptr);
        list->GetParentFrame()->show();
        editor_test::Drain();
        ASSERT_EQ(SelectSignalRows(*list, names, targets), static_cast<int>(names.size()));
        dropped = false;
        SetComponentDragLoop([&](QWidget*, uint32_t) -> uint32_t {
            dropped = drop();
            return dropped ? 4u : 0u;
        });
        list->BeginDrag();
        SetComponentDragLoop({});
    }

    // --- step 3: the communication setup --------------------------------------------------------

    /// The new TCP/IP port's answer: `radio` 1 listens, 2 sends (UDP) to the address.
    static std::function<int(QDialog&)> NewTcpIpPort(const char* description, int radio, uint16_t port)
    {
        return [=](QDialog& d) {
            auto* dialog = dynamic_cast<CDialog_NewTcpIpPort*>(&d);
            if (!dialog)
            {
                ADD_FAILURE() << "not the new TCP/IP port: " << d.windowTitle().toStdString();
                return int(QDialog::Rejected);
            }
            dialog->Description()->setText(description);
            dialog->SetRadio(radio);
            dialog->Address()->setText("127.0.0.1");
            dialog->Port()->setText(QString::number(port));
            dialog->accept();
            return dialog->result();
        };
    }
    /// The router binding dialog of a port setup, or null (a failure recorded).
    static CDialog_CommPorts_XSwitch* Bindings(CDialog_CommunicationPortSetup& setup)
    {
        auto* bindings = dynamic_cast<CDialog_CommPorts_XSwitch*>(setup.Form().GetSettingsDialog());
        EXPECT_NE(bindings, nullptr) << "the router's settings are not its binding dialog";
        return bindings;
    }

    /// F8 and "&New" three times: the simulated router on Video and Audio (its "Auto Assign"),
    /// the Quartz emulation listening on `quartzPort` bound to Video, and the TSL 5.0 displays
    /// sent to `tslPort` whose display 1 shows "Mon3".
    void CommunicationSetup(uint16_t quartzPort, uint16_t tslPort)
    {
        ASSERT_TRUE(Choose(editor_command::kCommunicationSetup));
        CDialog_CommunicationSetup* dialog = Editor().CommunicationSetup();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->isVisible());

        m_Answers.Queue(Wizard("TQZ", "Dummy X-Switch", {}, "whole_studio_comm_wizard_router"));
        m_Answers.Queue(PortSetup(
            [](CDialog_CommunicationPortSetup& setup) {
                CDialog_CommPorts_XSwitch* bindings = Bindings(setup);
                ASSERT_NE(bindings, nullptr);
                bindings->AutoAssignButton()->click();
                EXPECT_TRUE(bindings->List()->item(0, 1)->text().startsWith("Video (")) << bindings->List()->item(0, 1)->text().toStdString();
                EXPECT_TRUE(bindings->List()->item(1, 1)->text().startsWith("Audio (")) << bindings->List()->item(1, 1)->text().toStdString();
            },
            "whole_studio_comm_router_bindings"));
        dialog->NewButton()->click();
        EXPECT_TRUE(m_Answers.IsEmpty());

        const std::string quartzText = ":" + std::to_string(quartzPort) + " (TCP) for 127.0.0.1";
        m_Answers.Queue(Wizard("Quartz", "type 1 (Quartz Native) Router Emulation", {quartzText},
                                   "whole_studio_comm_wizard_quartz",
                                   [](CPropertySheet_NewCommunicationPort& wizard) { wizard.PortPage()->NewButton()->click(); }));
        m_Answers.Queue(NewTcpIpPort("Automation", 1, quartzPort));
        m_Answers.Queue(PortSetup(
            [this](CDialog_CommunicationPortSetup& setup) {
                CDialog_CommPorts_XSwitch* bindings = Bindings(setup);
                ASSERT_NE(bindings, nullptr);
                ASSERT_TRUE(bindings->SelectBinding(0, 0));
                m_Answers.Queue([](QDialog& inner) {
                    auto* assignment = dynamic_cast<CDialog_ModifyXSwitchLayer*>(&inner);
                    if (!assignment)
                        return int(QDialog::Rejected);
                    const int entry = assignment->LayerList()->findText("Video (", Qt::MatchContains);
                    EXPECT_GE(entry, 0);
                    assignment->LayerList()->setCurrentIndex(entry);
                    snapshot_test::Save(*assignment, "whole_studio_comm_quartz_layer");
                    assignment->OnOK();
                    return assignment->result();
                });
                bindings->ModifyButton()->click();
                EXPECT_TRUE(bindings->List()->item(0, 1)->text().startsWith("Video ("));
            },
            "whole_studio_comm_quartz_bindings"));
        dialog->NewButton()->click();
        EXPECT_TRUE(m_Answers.IsEmpty());

        const std::string tslText = "127.0.0.1:" + std::to_string(tslPort) + " (UDP)";
        m_Answers.Queue(Wizard("TSL", "UMD Protocol V5.0", {tslText}, "whole_studio_comm_wizard_tsl",
                                   [](CPropertySheet_NewCommunicationPort& wizard) { wizard.PortPage()->NewButton()->click(); }));
        m_Answers.Queue(NewTcpIpPort("Display wall", 2, tslPort));
        m_Answers.Queue(PortSetup(
            [this](CDialog_CommunicationPortSetup& setup) {
                auto* labels = dynamic_cast<CDialog_CommPorts_LabelExchange*>(setup.Form().GetSettingsDialog());
                ASSERT_NE(labels, nullptr) << "the TSL 5.0 settings are not the label exchange dialog";
                ASSERT_TRUE(labels->SelectId(1));
                m_Answers.Queue([](QDialog& inner) {
                    auto* chooser = dynamic_cast<CDialog_SelectSignals*>(&inner);
                    const QList<QTreeWidgetItem*> rows =
                        chooser ? chooser->List()->findItems("Mon3", Qt::MatchExactly) : QList<QTreeWidgetItem*>();
                    if (rows.isEmpty())
                    {
                        ADD_FAILURE() << "Mon3 is not offered";
                        return int(QDialog::Rejected);
                    }
                    rows.front()->setSelected(true);
                    chooser->SelectButton()->click();
                    return chooser->result();
                });
                labels->ModifyButton()->click();
                EXPECT_EQ(labels->List()->item(1, 1)->text(), "Mon3");
            },
            "whole_studio_comm_tsl_display_ids"));
        dialog->NewButton()->click();
        EXPECT_TRUE(m_Answers.IsEmpty());
        dialog->OnTimer();
        snapshot_test::Save(*dialog, "whole_studio_comm_tree");
        dialog->CloseButton()->click();
    }

    // --- step 4: the panel list -------------------------------------------------------------------

    /// "Neu anlegen: &Bedienteil": the panel "Studio" with the number offered (1) in its
    /// properties, a screen of 1024 x 768 with a grid of 4 x 2 keys in the layout dialog; its
    /// editor opens.
    CView_Panel* NewPanel()
    {
        std::vector<std::string> shown;
        panel_dialogs_program_test::AnswerNewPanelDialogs(
            [](CDialog_PanelProperties& properties) {
                EXPECT_EQ(properties.NumberEdit()->value(), 1) << "the first free number";
                properties.NameEdit()->setText("Studio");
            },
            "whole_studio_panel_properties", shown, "whole_studio_panel_layout");
        const bool chosen = Choose(editor_command::kNewPanel);
        SetSheetDialogRunner(nullptr);
        EXPECT_EQ(shown, (std::vector<std::string>{"properties", "layout"}));
        CView_Panel* view = chosen ? editor_test::NewestView<CView_Panel>(m_Shell->Document()) : nullptr;
        if (view)
        {
            view->GetParentFrame()->show();
            editor_test::Drain();
        }
        return view;
    }
    /// The editor's "Tasten Einfügen" (its palette command) answered with `count` keys.
    static void NewKeys(CView_Panel& view, int count)
    {
        bool asked = false;
        SetSheetDialogRunner([&asked, count](QDialog& dialog) {
            auto* keys = dynamic_cast<CDialog_NewConsoleControls*>(&dialog);
            if (!keys)
                return int(QDialog::Rejected);
            asked = true;
            keys->CountBox()->setValue(count);
            keys->show();
            snapshot_test::Save(*keys, "whole_studio_panel_new_keys");
            keys->accept();
            return keys->result();
        });
        auto* frame = dynamic_cast<CFrame_Family*>(view.GetParentFrame());
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(frame->OnCommand(panel_command::kToolNewKeys));
        SetSheetDialogRunner(nullptr);
        EXPECT_TRUE(asked);
        editor_test::Drain();
    }
    static QPoint KeyCentre(CView_Panel& view, const CPanel_Item& key)
    {
        const SPanelRect& r = key.GetRect();
        return view.ToViewport(r.left + r.Width() / 2, r.top + r.Height() / 2);
    }
    /// These signals' rows of the signal list dragged onto the panel's key `slot` (a link drop
    /// fills the keys from there on).
    void DropOntoKey(CView_Panel& view, int slot, const std::vector<std::string>& names, bool targets)
    {
        CPanel_Item* key = view.GetLayout().GetPanel()->GetItem(slot);
        ASSERT_NE(key, nullptr) << slot;
        QWidget* viewport = view.GetCanvas()->viewport();
        CView_SignalList* list = nullptr;
        bool dropped = false;
        ASSERT_NO_FATAL_FAILURE(DragFromSignalList(
            names, targets, [&] { return panel_drag_test::DragAlong(viewport, {{KeyCentre(view, *key)}}); }, dropped, list));
        EXPECT_TRUE(dropped) << "key " << slot << " took the drop";
        editor_test::Drain();
    }
    /// A clock drawn with its page-item tool in the free top left corner of the panel's page.
    static void PlaceClock(CView_Panel& view)
    {
        auto* frame = dynamic_cast<CFrame_Family*>(view.GetParentFrame());
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(frame->OnCommand(eePageItem_Clock));
        QWidget* viewport = view.GetCanvas()->viewport();
        const QPoint from = view.ToViewport(CPanelLayout::kOrigin + 40, CPanelLayout::kOrigin + 40);
        QTest::mousePress(viewport, Qt::LeftButton, {}, from);
        QTest::mouseMove(viewport, from + QPoint(200, 80));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, from + QPoint(200, 80));
        editor_test::Drain();
    }
    /// The panel "Studio": eight keys from its layout and one more placed in the layout view
    /// (below the panel, where new keys wait to be moved),
    /// Cam1 to Cam4 as source keys on the first four, Mon3, Spk1 and Spk2 as target keys on the
    /// next three, and a clock on its first page.
    void PanelList()
    {
        CView_Panel* view = NewPanel();
        ASSERT_NE(view, nullptr) << "the new panel opens in its editor";
        CPanel* panel = view->GetLayout().GetPanel();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->GetItemCount(), 8) << "the layout's grid";
        view->SelectTab(0);  // the layout view
        ASSERT_TRUE(view->GetLayout().IsLayoutMode());
        ASSERT_NO_FATAL_FAILURE(NewKeys(*view, 1));
        ASSERT_EQ(panel->GetItemCount(), 9);
        if (panel->GetPageCount() == 0)
            ASSERT_TRUE(dynamic_cast<CFrame_Family*>(view->GetParentFrame())->OnCommand(panel_command::kNewPage));
        view->SelectTab(1);
        ASSERT_EQ(view->GetLayout().GetPage(), 0) << "the first page";
        ASSERT_NO_FATAL_FAILURE(DropOntoKey(*view, 0, {"Cam1", "Cam2", "Cam3", "Cam4"}, false));
        ASSERT_NO_FATAL_FAILURE(DropOntoKey(*view, 4, {"Mon3", "Spk1", "Spk2"}, true));
        ASSERT_NO_FATAL_FAILURE(PlaceClock(*view));
        view->GetParentFrame()->resize(1120, 860);
        view->GetCanvas()->viewport()->update();
        editor_test::Drain();
        snapshot_test::Save(*view->GetParentFrame(), "whole_studio_panel_editor");
        // The new-panel command shows the panel list beside the editor.
        if (CView_PanelList* list = editor_test::NewestView<CView_PanelList>(m_Shell->Document()))
        {
            list->GetParentFrame()->show();
            editor_test::Drain();
            snapshot_test::Save(*list->GetParentFrame(), "whole_studio_panel_list");
        }
        else
            ADD_FAILURE() << "no panel list";
    }
    CPanel* PanelNamed(const std::string& name)
    {
        for (CPanel* panel : GetPanels(Root()))
            if (panel->GetName() == name)
                return panel;
        return nullptr;
    }

    // --- step 5: the module tree ----------------------------------------------------------------

    /// The crosspoint Cam7 -> Mon3 made by a right click on its cell of the main matrix (the
    /// crosspoint chooser it opens is closed again).
    CmNode* CrosspointByRightClick(const std::string& target, const std::string& source)
    {
        auto* grid = editor_test::NewestView<CView_Matrix>(m_Shell->Document());
        CMatrix_ViewInformation* primary = m_Shell->Document()->GetMasterView();
        if (!grid || !primary)
            return nullptr;
        int column = -1, row = -1;
        for (int i = 0; i < kSignalsPerLayer; ++i)
        {
            if (primary->GetSecondEdgeSignal(i) == Signal(target))
                column = i;
            if (primary->GetFirstEdgeSignal(i) == Signal(source))
                row = i;
        }
        EXPECT_TRUE(column >= 0 && row >= 0) << target << " or " << source << " is not in the main matrix";
        const auto& g = grid->GetGeometry();
        QTest::mouseClick(grid, Qt::RightButton, {},
                          QPoint(column * g.cellWidth + g.cellWidth / 2 - g.scrollX, row * g.cellHeight + g.cellHeight / 2 - g.scrollY));
        editor_test::Drain();
        if (CWnd_SelectNode* chooser = grid->GetSelectNode())
        {
            snapshot_test::Save(*chooser, "whole_studio_crosspoint_chooser");
            chooser->close();
        }
        editor_test::Drain();
        return Root().FindNode(Signal(target), Signal(source));
    }
    /// The modules window: a visual priority stack "Mon3 Tally" whose top colour entry is the
    /// crosspoint Cam7 -> Mon3 (dropped on it), and an apology module "Speaker Guard" on the
    /// speaker pair Spk1/Spk2 with Cam1 as its primary and Cam2 as its secondary pair.
    void ModuleTree(CmNode& crosspoint)
    {
        ASSERT_TRUE(Editor().MainFrame()->OnCmdMsg(kModulesWindow));
        editor_test::Drain();
        CView_ModuleTree* tree = editor_test::NewestView<CView_ModuleTree>(m_Shell->Document());
        ASSERT_NE(tree, nullptr);
        tree->GetParentFrame()->show();

        auto* stack = module_sheet_test::StartWizard<CPropertyPage_Module_PriorityStack>(*tree, "PriorityStack");
        ASSERT_NE(stack, nullptr);
        stack->NameEdit()->setText("Mon3 Tally");
        ASSERT_TRUE(stack->DropInputs(0, 0, module_pages::kDropCopy, {&crosspoint}));
        tree->GetOpenSheet()->resize(640, 560);
        snapshot_test::Save(*tree->GetOpenSheet(), "whole_studio_module_priority_stack");
        ASSERT_TRUE(tree->GetOpenSheet()->OkOrFinish());
        editor_test::Drain();

        auto* apology = module_sheet_test::StartWizard<CPropertyPage_Module_Apology>(*tree, "Apology");
        ASSERT_NE(apology, nullptr);
        apology->NameEdit()->setText("Speaker Guard");
        const std::pair<int, const char*> fields[] = {{1571, "Spk1"}, {1572, "Spk2"}, {1575, "Cam1"},
                                                      {1577, "Cam1"}, {1584, "Cam2"}, {1586, "Cam2"}};
        for (const auto& [id, name] : fields)
        {
            CControl_ComponentDrop* field = apology->Field(id);
            ASSERT_NE(field, nullptr) << id;
            field->SetComponent(Signal(name), 0);
            apology->UpdateRightChannel();
        }
        tree->GetOpenSheet()->resize(640, 760);
        snapshot_test::Save(*tree->GetOpenSheet(), "whole_studio_module_apology");
        ASSERT_TRUE(tree->GetOpenSheet()->OkOrFinish());
        editor_test::Drain();
        snapshot_test::Save(*tree->GetParentFrame(), "whole_studio_module_tree");
    }
    /// Whether the configuration's gadget tree holds the mirror of the program's own published
    /// modules ("%Local" / "Modules"), which the loopback gadget connector makes at run time.
    bool OwnTreeMirrored()
    {
        CGadget* local = Root().FindGadgetChild(nullptr, "%Local");
        return local && Root().FindGadgetChild(local, "Modules");
    }
    template <class T>
    T* ModuleNamed(const std::string& name)
    {
        for (CMatrix_Component* component : Root().GetModules())
            if (auto* module = dynamic_cast<T*>(component); module && module->GetName() == name)
                return module;
        return nullptr;
    }

    /// "Speichern unter..." answered with `file`.
    void SaveAs(const std::filesystem::path& file)
    {
        bool asked = false;
        CFileDialog_ExtentionAware::SetRunner([&](QFileDialog& dialog) {
            asked = true;
            dialog.selectFile(QString::fromStdString(file.string()));
            return true;
        });
        ASSERT_TRUE(Choose(editor_command::kFileSaveAs));
        CFileDialog_ExtentionAware::SetRunner({});
        EXPECT_TRUE(asked);
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        EXPECT_EQ(m_Shell->Document()->GetPathName(), file);
        EXPECT_FALSE(m_Shell->Document()->IsModified());
    }
    /// Waits for `done` while the headless program's user-interface calls run (the test is
    /// that thread).
    bool WaitHeadless(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            m_Shell->Dispatcher().RunPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    CSerial_XSwitch_Dummy* Router()
    {
        std::shared_ptr<CConnection> connection = CConnection::FindConnection("X-Switch-Dummy on Virtual 1");
        return connection ? dynamic_cast<CSerial_XSwitch_Dummy*>(connection->GetItem()) : nullptr;
    }

    // --- steps 6, 7 and 8: GPIs, timers, the timeline, a monitor wall and the storage tree -------

    /// The signal list's source or target rows of these signals selected (one row of each: a
    /// camera has one per layer), nothing else; how many.
    static int SelectSignalRows(CView_SignalList& list, const std::vector<std::string>& names, bool targets)
    {
        list.Table()->clearSelection();
        const auto& rows = list.Rows().Rows();
        const signal_tags::ERowKind kind = targets ? signal_tags::ERowKind::Target : signal_tags::ERowKind::Source;
        int selected = 0;
        std::set<const CmSignal*> taken;
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].signal && rows[i].kind == kind &&
                std::find(names.begin(), names.end(), rows[i].signal->GetName()) != names.end() &&
                taken.insert(rows[i].signal).second)
            {
                list.Table()->selectionModel()->select(list.Table()->model()->index(static_cast<int>(i), 0),
                                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
                ++selected;
            }
        return selected;
    }
    /// The signal list's rows of these signals (their source or target rows, one of each)
    /// dragged onto `onto` at `at` through the editor's drag list; whether it took the drop.
    bool DragSignals(const std::vector<std::string>& names, bool targets, QWidget* onto, QPoint at)
    {
        CView_SignalList* list = nullptr;
        bool dropped = false;
        DragFromSignalList(names, targets, [&] { return panel_drag_test::DragAlong(onto, {{at}}); }, dropped, list);
        return dropped;
    }
    /// The main matrix's grid and the centre of the cell where `target` meets `source`.
    std::pair<CView_Matrix*, QPoint> MatrixCell(const std::string& target, const std::string& source)
    {
        auto* grid = editor_test::NewestView<CView_Matrix>(m_Shell->Document());
        CMatrix_ViewInformation* primary = m_Shell->Document()->GetMasterView();
        int column = -1, row = -1;
        for (int i = 0; grid && primary && i < kSignalsPerLayer; ++i)
        {
            if (primary->GetSecondEdgeSignal(i) == Signal(target))
                column = i;
            if (primary->GetFirstEdgeSignal(i) == Signal(source))
                row = i;
        }
        if (column < 0 || row < 0)
        {
            ADD_FAILURE() << target << " or " << source << " is not in the main matrix";
            return {nullptr, {}};
        }
        const SMatrixGridGeometry& g = grid->GetGeometry();
        return {grid, QPoint(column * g.cellWidth + g.cellWidth / 2 - g.scrollX, row * g.cellHeight + g.cellHeight / 2 - g.scrollY)};
    }

    /// The GPI list (its command), tab "GPOs", "&New GP-I/O": output 1 named `name`; then a
    /// double-click on its row opens the GPI editor, the crosspoint `target` <- `source` is
    /// dragged from the main matrix's GPI mode onto it and term 1's cell of that input set.
    CGpi* NewGpoOnCrosspoint(const std::string& name, const std::string& target, const std::string& source)
    {
        constexpr uint32_t kGpiListWindow = 22954;
        EXPECT_TRUE(Editor().MainFrame()->OnCmdMsg(kGpiListWindow));
        editor_test::Drain();
        auto* list = editor_test::NewestView<CView_GpiList>(m_Shell->Document());
        if (!list)
        {
            ADD_FAILURE() << "no GPI list";
            return nullptr;
        }
        auto* frame = dynamic_cast<CFrame_Family*>(list->GetParentFrame());
        if (!frame || !frame->GetTopTabCtrl())
        {
            ADD_FAILURE() << "the GPI list has no tabs";
            return nullptr;
        }
        frame->show();
        frame->GetTopTabCtrl()->setCurrentIndex(CGpiListRows::kOutputsTab);
        editor_test::Drain();
        SetSheetDialogRunner([&](QDialog& shown) {
            auto* dialog = dynamic_cast<CDialog_ModifyGpi*>(&shown);
            if (!dialog)
                return int(QDialog::Rejected);
            dialog->NumberEdit()->setValue(1);
            dialog->NameEdit()->setText(QString::fromStdString(name));
            dialog->show();
            snapshot_test::Save(*dialog, "whole_studio_gpi_new");
            dialog->OkButton()->click();
            return dialog->result();
        });
        SCommandState state;
        EXPECT_TRUE(list->OnUpdateCommand(gpi_list_command::kNew, state) && state.enabled) << "\"&New GP-I/O\"";
        list->OnCommand(gpi_list_command::kNew);
        SetSheetDialogRunner(nullptr);
        const std::vector<CGpi*> made = list->SelectedGpis();
        if (made.size() != 1 || made.front()->GetDirection() != CGpi::kOutput)
        {
            ADD_FAILURE() << "\"&New GP-I/O\" on the GPOs tab made no output";
            return nullptr;
        }
        CGpi* gpo = made.front();
        snapshot_test::Save(*frame, "whole_studio_gpi_list");

        list->EditSelected();  // the double-click
        editor_test::Drain();
        auto* editor = editor_test::NewestView<CView_GpiEdit>(m_Shell->Document());
        if (!editor || editor->GetGpi() != gpo)
        {
            ADD_FAILURE() << "the double-click opened no GPI editor on the new output";
            return nullptr;
        }
        editor->GetParentFrame()->show();
        editor->GetParentFrame()->resize(900, 300);
        editor_test::Drain();

        // The grid's GPI tab: a press on the cell selects the crosspoint, a move drags it.
        auto [grid, cell] = MatrixCell(target, source);
        if (!grid)
            return nullptr;
        grid->SelectDisplayMode(1000);
        bool dropped = false;
        SetComponentDragLoop([&](QWidget*, uint32_t) -> uint32_t {
            dropped = panel_drag_test::DragAlong(editor, {{QPoint(editor->width() / 2, editor->height() / 2)}});
            return dropped ? kDropEffectLink : kDropEffectNone;
        });
        QTest::mousePress(grid, Qt::LeftButton, {}, cell);
        QMouseEvent move(QEvent::MouseMove, QPointF(cell + QPoint(0, 2 * QApplication::startDragDistance())),
                         grid->mapToGlobal(QPointF(cell)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(grid, &move);
        QTest::mouseRelease(grid, Qt::LeftButton, {}, cell);
        SetComponentDragLoop({});
        grid->SelectDisplayMode(0);
        EXPECT_TRUE(dropped) << "the GPI editor took the crosspoint";
        if (gpo->GetInputItems().size() != 1)
        {
            ADD_FAILURE() << "the crosspoint is no input of " << name;
            return nullptr;
        }
        // The only input is on in term 1 as dropped; a click on the cell's upper half clears
        // it, a second one sets it again.
        const gpi_edit::CLayout layout = editor->MakeLayout();
        EXPECT_EQ(gpo->GetInputItems()[0]->GetCell(0), 1);
        for (const uint8_t expected : {0, 1})
        {
            EXPECT_EQ(editor->ClickAt(QPoint(layout.TermX(0), layout.InputTop(0) + 3)).action, gpi_edit::EAction::SetCellTrue);
            EXPECT_EQ(gpo->GetInputItems()[0]->GetCell(0), expected);
        }
        snapshot_test::Save(*editor->GetParentFrame(), "whole_studio_gpi_edit");
        return gpo;
    }

    /// The timers window (its command) and "&Create Timer": a count timer `name` of ten minutes.
    void NewCountTimer(const std::string& name)
    {
        constexpr uint32_t kTimersWindow = 22786;
        ASSERT_TRUE(Editor().MainFrame()->OnCmdMsg(kTimersWindow));
        editor_test::Drain();
        auto* timers = editor_test::NewestView<CView_TimerList>(m_Shell->Document());
        ASSERT_NE(timers, nullptr);
        bool shown = false;
        SetSheetDialogRunner([&](QDialog& opened) {
            auto* sheet = dynamic_cast<CPropertySheet_Timer*>(&opened);
            if (!sheet)
                return int(QDialog::Rejected);
            shown = true;
            sheet->Page()->NameEdit()->setText(QString::fromStdString(name));
            sheet->Page()->CountdownEdit()->setTime(QTime(0, 10, 0));
            sheet->show();
            snapshot_test::Save(*sheet, "whole_studio_timer_new");
            sheet->OkButton()->click();
            return sheet->result();
        });
        SCommandState state;
        ASSERT_TRUE(timers->OnUpdateCommand(timer_list_command::kCreate, state) && state.enabled) << "\"&Create Timer\"";
        ASSERT_TRUE(timers->OnCommand(timer_list_command::kCreate));
        SetSheetDialogRunner(nullptr);
        EXPECT_TRUE(shown);
        ASSERT_NE(timers->GetSelectedTimer(), nullptr) << "the new timer is selected";
        EXPECT_EQ(timers->GetSelectedTimer()->GetName(), name);
        timers->GetParentFrame()->show();
        timers->GetParentFrame()->resize(520, 200);
        editor_test::Drain();
        snapshot_test::Save(*timers->GetParentFrame(), "whole_studio_timer_list");
    }

    /// "&System Eigenschaften...", page "Channels", "&New Channel": a timeline channel `name`.
    void NewTimelineChannel(const std::string& name)
    {
        bool answered = false;
        WhenShown<CPropertySheet_Matrix>(m_Polls, &ShownSettingsSheet, [&](CPropertySheet_Matrix& sheet) {
            auto* channels = dynamic_cast<CPropertyPage_MatrixChannels*>(sheet.ShowPage(EMatrixPage::Channels));
            ASSERT_NE(channels, nullptr);
            SetSheetDialogRunner([&](QDialog& dialog) {
                auto* channel = dynamic_cast<CDialog_ModifyChannel*>(&dialog);
                if (!channel)
                    return int(QDialog::Rejected);
                channel->NameEdit()->setText(QString::fromStdString(name));
                channel->show();
                snapshot_test::Save(*channel, "whole_studio_timeline_channel");
                channel->OkButton()->click();
                return channel->result();
            });
            channels->NewButton()->click();
            SetSheetDialogRunner(nullptr);
            EXPECT_EQ(channels->List()->topLevelItemCount(), 1);
            snapshot_test::Save(sheet, "whole_studio_settings_channels");
            EXPECT_TRUE(sheet.OnOK());
        }, answered);
        ASSERT_TRUE(Choose(editor_command::kSystemProperties));
        ASSERT_TRUE(answered);
        ASSERT_EQ(Root().GetTimelineChannels().GetCount(), 1);
    }

    /// The timeline window's "By Event" list, "&New Event": `name` tomorrow from 06:30 to 07:00.
    void NewTimelineEvent(const std::string& name)
    {
        constexpr uint32_t kTimelineWindow = 23750;
        ASSERT_TRUE(Editor().MainFrame()->OnCmdMsg(kTimelineWindow));
        editor_test::Drain();
        auto* graphic = editor_test::NewestView<CView_Timeline>(m_Shell->Document());
        ASSERT_NE(graphic, nullptr);
        auto* frame = dynamic_cast<CFrame_Family*>(graphic->GetParentFrame());
        ASSERT_TRUE(frame && frame->GetTopTabCtrl());
        frame->show();
        frame->GetTopTabCtrl()->setCurrentIndex(1);
        editor_test::Drain();
        auto* list = editor_test::NewestView<CView_TimelineList>(m_Shell->Document());
        ASSERT_NE(list, nullptr);
        const QDate tomorrow = QDate::currentDate().addDays(1);
        bool shown = false;
        SetSheetDialogRunner([&](QDialog& opened) {
            auto* dialog = dynamic_cast<CDialog_TimelineEvent*>(&opened);
            if (!dialog)
                return int(QDialog::Rejected);
            shown = true;
            dialog->NameEdit()->setText(QString::fromStdString(name));
            dialog->FirstDate()->setDate(tomorrow);
            dialog->FirstTime()->setTime(QTime(6, 30, 0));
            dialog->TillDate()->setDate(tomorrow);
            dialog->TillTime()->setTime(QTime(7, 0, 0));
            dialog->show();
            editor_test::Drain();
            snapshot_test::Save(*dialog, "whole_studio_timeline_event");
            dialog->accept();
            return dialog->result();
        });
        std::unique_ptr<QMenu> menu(list->BuildContextMenu(false));
        QAction* entry = nullptr;
        for (QAction* action : menu->actions())
            if (action->data().toUInt() == timeline_command::kNewEvent)
                entry = action;
        ASSERT_TRUE(entry && entry->isEnabled()) << "\"&New Event\"";
        menu.reset();
        list->OnCommand(timeline_command::kNewEvent);
        SetSheetDialogRunner(nullptr);
        EXPECT_TRUE(shown);
        ASSERT_EQ(list->List()->topLevelItemCount(), 1);
        frame->resize(560, 220);
        editor_test::Drain();
        snapshot_test::Save(*frame, "whole_studio_timeline_list");
    }
    template <class T, class List>
    static T* Named(List& list, const std::string& name)
    {
        for (CMatrix_Component* component : list)
            if (auto* each = dynamic_cast<T*>(component); each && each->GetName() == name)
                return each;
        return nullptr;
    }

    /// "Neu anlegen: Monitorwand": wall 1 `name`; its editor (the wall list's double-click) gets
    /// two one-picture frames in rack 1, Mon1 and Mon2 dropped on them.
    void NewMonitorWall(const std::string& name)
    {
        CDialog_NewMonitorWall::SetRunner([&](CDialog_NewMonitorWall& dialog) {
            dialog.SetValues(1, name);
            dialog.show();
            editor_test::Drain();
            snapshot_test::Save(dialog, "whole_studio_new_monitor_wall");
            return true;
        });
        const bool chosen = Choose(editor_command::kNewMonitorWall);
        CDialog_NewMonitorWall::SetRunner({});
        ASSERT_TRUE(chosen);
        auto* walls = editor_test::NewestView<CView_MonitorObjectList>(m_Shell->Document());
        ASSERT_NE(walls, nullptr) << "the wall list opens";
        ASSERT_EQ(walls->Table()->rowCount(), 1);
        walls->Table()->selectRow(0);
        walls->OpenSelected();
        editor_test::Drain();
        auto* editor = editor_test::NewestView<CView_MonitorWallEdit>(m_Shell->Document());
        ASSERT_NE(editor, nullptr);
        ASSERT_NE(editor->GetWall(), nullptr);
        EXPECT_EQ(editor->GetWall()->GetName(), name);
        editor->GetParentFrame()->show();
        editor->GetParentFrame()->resize(420, 560);
        editor_test::Drain();
        const QPoint places[] = {QPoint(94, 100), QPoint(94, 250)};
        for (const QPoint& at : places)
        {
            SCommandState state;
            ASSERT_TRUE(editor->OnUpdateCommand(CMonitorWall_Frame::eeFrame_One, state) && state.enabled);
            ASSERT_TRUE(editor->OnCommand(CMonitorWall_Frame::eeFrame_One));
            editor->Move(at);
            editor->Release(at);
        }
        ASSERT_EQ(editor->GetWall()->GetItems().GetSize(), 2);
        const char* shown[] = {"Mon1", "Mon2"};
        for (int i = 0; i < 2; ++i)
        {
            const QPoint onCanvas = places[i];
            ASSERT_NE(editor->ItemAt(onCanvas), nullptr) << "no frame at the place " << i;
            EXPECT_TRUE(DragSignals({shown[i]}, true, editor, editor->Canvas()->mapTo(editor, onCanvas))) << shown[i];
        }
        editor_test::Drain();
        snapshot_test::Save(*editor->GetParentFrame(), "whole_studio_monitor_wall");
    }
    /// The signals the wall's frames show, in item order.
    static std::vector<CmSignal*> WallPictures(CMonitorWall& wall)
    {
        std::vector<CmSignal*> shown;
        for (CMonitorWall_Item* item : wall.GetItems())
            if (auto* frame = dynamic_cast<CMonitorWall_Frame*>(item))
                for (int i = 0; i < frame->GetPictureCount(); ++i)
                    shown.push_back(frame->GetPictures().GetAt(i));
        return shown;
    }

    /// The entry `text` of the storage tree's context menu for `node`, chosen.
    static void RunStorageMenuEntry(CView_StorageTree& tree, CStorageTreeNode* node, const std::string& text)
    {
        ASSERT_TRUE(tree.Select(node));
        std::unique_ptr<QMenu> menu(tree.BuildContextMenu(node));
        ASSERT_NE(menu, nullptr);
        uint32_t command = 0;
        for (QAction* action : menu->actions())
            if (action->text().toStdString() == text)
            {
                ASSERT_TRUE(action->isEnabled()) << text;
                command = action->data().toUInt();
            }
        ASSERT_NE(command, 0u) << "no entry " << text;
        menu.reset();
        ASSERT_TRUE(tree.OnCommand(command));
        editor_test::Drain();
    }
    /// The label editor the tree opened, typed `name` into and closed with Return.
    static void TypeLabel(CView_StorageTree& tree, const std::string& name)
    {
        QLineEdit* edit = nullptr;
        for (QLineEdit* each : tree.Tree()->findChildren<QLineEdit*>())
            if (each->isVisible())
                edit = each;
        ASSERT_NE(edit, nullptr) << "no label editor";
        edit->setText(QString::fromStdString(name));
        QTest::keyClick(edit, Qt::Key_Return);
        editor_test::Drain();
    }
    static CMatrix_StorageBin* BinNamed(CMatrix_Storage& folder, const std::string& name)
    {
        for (int i = 0; i < folder.GetChildren().GetSize(); ++i)
            if (auto* each = DynamicDowncast<CMatrix_StorageBin>(folder.GetChildren().GetAt(i)); each && each->GetName() == name)
                return each;
        return nullptr;
    }
    /// A click on the main matrix's cell (Current mode, the padlock opened), then the wait for
    /// the router's answer.
    void TakeInTheEditor(const std::string& target, const std::string& source)
    {
        auto [grid, cell] = MatrixCell(target, source);
        ASSERT_NE(grid, nullptr);
        grid->SelectDisplayMode(0);
        if (grid->GetSwitchingLock())
        {
            auto* frame = dynamic_cast<CFrame_MatrixView*>(grid->GetParentFrame());
            auto* corner = frame ? dynamic_cast<CView_MatrixHeader*>(frame->GetCorner()) : nullptr;
            ASSERT_NE(corner, nullptr);
            QTest::mouseClick(corner, Qt::LeftButton, {}, corner->PadlockRect().center());
            ASSERT_FALSE(grid->GetSwitchingLock()) << "the padlock did not open";
        }
        QTest::mouseClick(grid, Qt::LeftButton, {}, cell);
        ASSERT_TRUE(PumpUntil([&] { return Signal(target)->GetSource() == Signal(source); }))
            << target << " did not switch to " << source;
    }
    /// The storage window (its command): "&New Folder" `folder`, Mon1 and Mon2 dropped on it
    /// (its template), "New Storage "disc"" `bin` in it; Mon1 <- Cam2 and Mon2 <- Cam3 taken in
    /// the main matrix, then the bin's "Save" (Yes); the bin holds both crosspoints.
    void NewPresetBin(const std::string& folderName, const std::string& binName)
    {
        constexpr uint32_t kStorageWindow = 22785;
        ASSERT_TRUE(Editor().MainFrame()->OnCmdMsg(kStorageWindow));
        editor_test::Drain();
        auto* tree = editor_test::NewestView<CView_StorageTree>(m_Shell->Document());
        auto* contents = editor_test::NewestView<CView_StorageContentList>(m_Shell->Document());
        ASSERT_TRUE(tree && contents) << "no storage window";
        tree->GetParentFrame()->show();
        tree->GetParentFrame()->resize(760, 360);
        editor_test::Drain();
        ASSERT_NO_FATAL_FAILURE(RunStorageMenuEntry(*tree, tree->Model().Nodes().Root(), "&New Folder"));
        ASSERT_NO_FATAL_FAILURE(TypeLabel(*tree, folderName));
        CMatrix_Storage* folder = Named<CMatrix_Storage>(Root().GetStorages(), folderName);
        ASSERT_TRUE(folder && folder->IsFolder()) << "\"&New Folder\" made no folder " << folderName;
        EXPECT_TRUE(DragSignals({"Mon1", "Mon2"}, true, tree, tree->PointOf(tree->FindNode(folder))));
        EXPECT_EQ(folder->GetTemplate().GetSize(), 2) << "the drop fills the folder's template";
        ASSERT_NO_FATAL_FAILURE(RunStorageMenuEntry(*tree, tree->FindNode(folder), "New Storage \"disc\""));
        ASSERT_NO_FATAL_FAILURE(TypeLabel(*tree, binName));
        CMatrix_StorageBin* bin = BinNamed(*folder, binName);
        ASSERT_NE(bin, nullptr) << "no bin " << binName;
        ASSERT_NO_FATAL_FAILURE(TakeInTheEditor("Mon1", "Cam2"));
        ASSERT_NO_FATAL_FAILURE(TakeInTheEditor("Mon2", "Cam3"));
        const size_t asked = m_Asked.size();
        ASSERT_NO_FATAL_FAILURE(RunStorageMenuEntry(*tree, tree->FindNode(bin), "Save"));
        EXPECT_EQ(m_Asked.size(), asked + 1) << "the save is confirmed";
        EXPECT_TRUE(PumpUntil([bin] { return bin->GetStoreEntryCount() == 2; }))
            << "the save captured " << bin->GetStoreEntryCount() << " of the template's two crosspoints";
        tree->SelectComponent(bin);
        editor_test::Drain();
        EXPECT_EQ(contents->List()->topLevelItemCount(), 2);
        snapshot_test::Save(*tree->GetParentFrame(), "whole_studio_storage");
    }
    /// The recall of `bin` (its "Load") on the headless program; whether its crosspoints came.
    bool RecallsItsSalvo(const std::string& folderName, const std::string& binName)
    {
        CMatrix_Storage* folder = Named<CMatrix_Storage>(Root().GetStorages(), folderName);
        CMatrix_StorageBin* bin = folder ? BinNamed(*folder, binName) : nullptr;
        if (!bin || bin->GetStoreEntryCount() != 2)
        {
            ADD_FAILURE() << "the bin did not come back with its two crosspoints";
            return false;
        }
        bin->ExecuteCommand(nullptr, "Load", 0);
        return WaitHeadless([&] { return Signal("Mon1")->GetSource() == Signal("Cam2") && Signal("Mon2")->GetSource() == Signal("Cam3"); });
    }
    /// Whether today's log of the data root gets all `texts` within the limit.
    bool LogShows(const std::vector<std::string>& texts)
    {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        char name[64];
        std::strftime(name, sizeof name, "Morvantis - %Y-%m-%d.log", &local);
        const std::filesystem::path log = m_Home.DataRoot() / "LogFiles" / name;
        return WaitHeadless([&] {
            const std::string text = ReadBytes(log);
            return std::all_of(texts.begin(), texts.end(), [&](const std::string& each) { return text.find(each) != std::string::npos; });
        });
    }

    editor_test::ScopedProgramHome m_Home;
    /// The polls waiting for a dialog (none outlives the test).
    QObject m_Polls;
    std::unique_ptr<CApplicationShell> m_Shell;
    comm_modal_test::CQueuedAnswers m_Answers;
    std::vector<std::string> m_Asked;
    std::string m_Status;
};

TEST_F(WholeStudioProgramTest, AStudioMadeInTheEditorAloneRunsHeadlessAsBuilt)
{
    uint16_t tslPort = 0;
    std::unique_ptr<test_support::ChildProcess> peer = app_test::StartTsl5Peer(tslPort);
    ASSERT_TRUE(peer) << "npm ci or node failed";
    const uint16_t quartzPort = app_test::FreeLoopbackPort();
    ASSERT_TRUE(StartEditor());
    EXPECT_EQ(GetMatrixDocument(), nullptr) << "a fresh data root opens no configuration";

    // 1. "Neu" and its wizard.
    ASSERT_NO_FATAL_FAILURE(NewConfiguration());
    CmLayer* video = Layer("Video");
    CmLayer* audio = Layer("Audio");
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->GetSourceCount(), kSignalsPerLayer);
    EXPECT_EQ(audio->GetTargetCount(), kSignalsPerLayer);

    // 2. A family, then cameras (sources) in it and monitors (targets) on both layers.
    ASSERT_NO_FATAL_FAILURE(NewFamily());
    ASSERT_EQ(Root().GetFamilies().GetCount(), 1);
    ASSERT_NO_FATAL_FAILURE(
        NewSignals("Cam{1-8}", false, {"Video", "Audio"}, "Cameras", "whole_studio_signal_wizard_cameras"));
    ASSERT_NO_FATAL_FAILURE(NewSignals("Mon{1-8}", true, {"Video"}, nullptr, "whole_studio_signal_wizard_monitors"));
    ASSERT_NO_FATAL_FAILURE(NewSignals("Spk{1-8}", true, {"Audio"}, nullptr, "whole_studio_signal_wizard_speakers"));
    for (int i = 0; i < kSignalsPerLayer; ++i)
    {
        const std::string n = std::to_string(i + 1);
        CmSignal* camera = Signal("Cam" + n);
        CmSignal* monitor = Signal("Mon" + n);
        CmSignal* speaker = Signal("Spk" + n);
        ASSERT_TRUE(camera && monitor && speaker) << n;
        EXPECT_EQ(video->GetSource(i), camera);
        EXPECT_EQ(audio->GetSource(i), camera);
        EXPECT_EQ(video->GetTarget(i), monitor);
        EXPECT_EQ(audio->GetTarget(i), speaker);
        EXPECT_NE(camera->GetFamily(), nullptr);
    }

    // The primary matrix shows the cameras and the monitors: drops from the signal list.
    std::vector<std::string> cameras, monitors;
    for (int i = 1; i <= kSignalsPerLayer; ++i)
        cameras.push_back("Cam" + std::to_string(i)), monitors.push_back("Mon" + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(DropOntoHeader(cameras, false, "whole_studio_matrix_sources_dropped"));
    ASSERT_NO_FATAL_FAILURE(DropOntoHeader(monitors, true, "whole_studio_matrix_targets_dropped"));
    CMatrix_ViewInformation* primary = m_Shell->Document()->GetMasterView();
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->GetSecondEdgeSignal(2), Signal("Mon3"));

    // 3. The communication setup.
    ASSERT_NO_FATAL_FAILURE(CommunicationSetup(quartzPort, tslPort));
    ASSERT_TRUE(PumpUntil([&] { return Router() && Router()->GetLayer(0) == video && Router()->GetLayer(1) == audio; }))
        << "the simulated router is not bound to Video and Audio";

    // 4. The panel list: a new panel with keys placed, source and target keys attached by drops
    // from the signal list, and a clock on its page.
    ASSERT_NO_FATAL_FAILURE(PanelList());
    {
        CPanel* studio = PanelNamed("Studio");
        ASSERT_NE(studio, nullptr);
        EXPECT_EQ(studio->GetPanelNumber(), 1);
        ASSERT_EQ(studio->GetItemCount(), 9);
        const char* attached[] = {"Cam1", "Cam2", "Cam3", "Cam4", "Mon3", "Spk1", "Spk2"};
        for (int slot = 0; slot < 7; ++slot)
            EXPECT_EQ(studio->GetItem(slot)->GetAttachedComponent(0), Signal(attached[slot])) << "key " << slot;
        EXPECT_EQ(studio->GetItem(7)->GetAttachedComponent(0), nullptr);
        EXPECT_EQ(studio->GetItem(8)->GetAttachedComponent(0), nullptr);
        ASSERT_GE(studio->GetPageCount(), 1);
        EXPECT_EQ(studio->PeekPage(0)->GetItems().GetSize(), 1) << "the clock";
    }

    // 5. The module tree: a priority stack on Mon3 (its crosspoint from Cam7 on top) and an
    // apology module on the speaker pair.
    CmNode* crosspoint = CrosspointByRightClick("Mon3", "Cam7");
    ASSERT_NE(crosspoint, nullptr) << "the right click on the cell made no crosspoint";
    ASSERT_NO_FATAL_FAILURE(ModuleTree(*crosspoint));
    ASSERT_NE(ModuleNamed<CModule_PriorityStack>("Mon3 Tally"), nullptr);
    ASSERT_EQ(ModuleNamed<CModule_PriorityStack>("Mon3 Tally")->GetColourEntryCount(), 2) << "the drop and the default";
    ASSERT_NE(ModuleNamed<CModule_Apology>("Speaker Guard"), nullptr);

    // 6. The GPI list: an output that follows the crosspoint Cam7 -> Mon3 (made in the GPI
    // editor), a count timer, and a timeline channel with its event.
    ASSERT_NE(NewGpoOnCrosspoint("Mon3 on Cam7", "Mon3", "Cam7"), nullptr);
    ASSERT_NO_FATAL_FAILURE(NewCountTimer("Show countdown"));
    ASSERT_NO_FATAL_FAILURE(NewTimelineChannel("Studio"));
    ASSERT_NO_FATAL_FAILURE(NewTimelineEvent("Morning News"));

    // 7. A monitor wall whose two frames show Mon1 and Mon2.
    ASSERT_NO_FATAL_FAILURE(NewMonitorWall("Control Room"));

    // 8. The storage tree: a folder whose template holds Mon1 and Mon2 and a bin that saved
    // their crosspoints; Mon1 is switched away again, so that only the bin brings Cam2 back.
    ASSERT_NO_FATAL_FAILURE(NewPresetBin("Studio Presets", "Show Open"));
    ASSERT_NO_FATAL_FAILURE(TakeInTheEditor("Mon1", "Cam4"));

    // "Speichern unter...", then the program ends.
    const std::filesystem::path file = m_Home.DataRoot() / "Configurations" / "Built Studio.zez";
    ASSERT_NO_FATAL_FAILURE(SaveAs(file));
    EXPECT_TRUE(m_Answers.IsEmpty());
    ASSERT_EQ(editor_test::StopProgram(m_Shell), kExitClean);

    // Headless on the saved file: an automation's Quartz take switches Mon3 and is announced
    // back; the display bound to Mon3 shows the source taken. (The emulation shares Video with
    // the simulated router here, so the take is the emulation's own: the router is not asked.)
    ASSERT_TRUE(StartHeadless(file));
    // Saved again before anything else runs, once the loopback connector has mirrored the
    // program's own published modules into the gadget tree (run-time nodes, not stored): its
    // reload, saved at the same point, must give the same bytes (checked at the end).
    ASSERT_TRUE(WaitHeadless([&] { return OwnTreeMirrored(); })) << "the modules never appeared in the gadget tree";
    const std::filesystem::path again = m_Home.DataRoot() / "Configurations" / "Saved Again.zez";
    ASSERT_TRUE(m_Shell->Document()->OnSaveDocument(again));

    video = Layer("Video");
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(WaitHeadless([&] { return Router() && Router()->GetLayer(0) == video && Router()->IsItemOnline(); }))
        << "the simulated router did not come up on Video";
    // The display bound to Mon3 shows its name while nothing is switched to it.
    const auto displayShows = [&](const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline)
        {
            m_Shell->Dispatcher().RunPending();
            const std::optional<std::string> line = peer->ReadLine(std::chrono::milliseconds(100));
            if (line && line->rfind("message 1 ", 0) == 0 && line->find(text) != std::string::npos)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(displayShows("Mon3")) << "display 1 never showed Mon3";

    std::unique_ptr<LoopbackClient> automation;
    ASSERT_TRUE(WaitHeadless([&] {
        automation = std::make_unique<LoopbackClient>(quartzPort);
        return automation->IsConnected();
    })) << "nothing listens on " << quartzPort;
    const auto pump = [this] { m_Shell->Dispatcher().RunPending(); };
    ASSERT_TRUE(automation->WaitForText(".P\r.P\r", pump)) << automation->Received();
    ASSERT_TRUE(automation->Send(".SV3,7\r"));
    EXPECT_TRUE(automation->WaitForText(".UV3,7\r", pump)) << automation->Received();
    EXPECT_TRUE(WaitHeadless([&] { return Signal("Mon3")->GetSource() == Signal("Cam7"); })) << "Mon3 not switched";
    EXPECT_TRUE(displayShows("Cam7")) << "display 1 never showed the source taken";

    // The output follows its crosspoint: on while Mon3 is fed by Cam7.
    CGpi* gpo = nullptr;
    for (CMatrix_Component* component : Root().GetGpis())
        if (CGpi* each = AsGpiComponent(component); each && each->GetName() == "Mon3 on Cam7")
            gpo = each;
    ASSERT_NE(gpo, nullptr);
    ASSERT_EQ(gpo->GetInputItems().size(), 1u);
    EXPECT_EQ(gpo->GetInputItems()[0]->GetTarget(), Root().FindNode(Signal("Mon3"), Signal("Cam7")));
    EXPECT_TRUE(WaitHeadless([&] { return gpo->GetState(); })) << "the output did not follow the take of Cam7 on Mon3";
    CTimer* timer = Named<CTimer>(Root().GetTimers(), "Show countdown");
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->GetCountdown(), 600);
    // The event fires when its rule comes: moved to begin in a moment on the program's clock.
    {
        CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
        auto* event = Named<CTimeline_Event>(Root().GetTimelineEvents(), "Morning News");
        ASSERT_NE(event, nullptr);
        ASSERT_NE(event->GetChannel(), nullptr);
        EXPECT_EQ(event->GetChannel()->GetName(), "Studio");
        ASSERT_NO_FATAL_FAILURE(timeline_test::BeginFirstRuleSoon(Root(), *event));
    }
    EXPECT_TRUE(LogShows({"Event: ", "\"Morning News\"", "} Begin"})) << "the event did not fire";
    // The wall and its frames came back with their signals.
    CMonitorWall* wall = Named<CMonitorWall>(Root().GetMonitorWalls(), "Control Room");
    ASSERT_NE(wall, nullptr);
    EXPECT_EQ(WallPictures(*wall), (std::vector<CmSignal*>{Signal("Mon1"), Signal("Mon2")}));
    // The bin recalls its salvo.
    EXPECT_TRUE(RecallsItsSalvo("Studio Presets", "Show Open")) << "the bin's salvo did not reach the router";

    // The priority stack on Mon3: its crosspoint entry is on top while Cam7 feeds Mon3 (the
    // take above), its default entry after a take of another source, and on top again after
    // Cam7 is taken back.
    auto* tally = ModuleNamed<CModule_PriorityStack>("Mon3 Tally");
    auto* guard = ModuleNamed<CModule_Apology>("Speaker Guard");
    ASSERT_TRUE(tally && guard);
    ASSERT_EQ(tally->GetColourEntryCount(), 2);
    CModule_PriorityStackEntry* onCam7 = tally->GetColourEntry(0);
    ASSERT_NE(onCam7, nullptr);
    EXPECT_EQ(onCam7->GetInput(), Root().FindNode(Signal("Mon3"), Signal("Cam7")));
    EXPECT_TRUE(WaitHeadless([&] { return tally->GetCurrentColourEntry() == onCam7; }))
        << "the take of Cam7 on Mon3 did not raise the stack's crosspoint entry";
    ASSERT_TRUE(automation->Send(".SV3,2\r"));
    EXPECT_TRUE(automation->WaitForText(".UV3,2\r", pump)) << automation->Received();
    EXPECT_TRUE(WaitHeadless([&] { return tally->GetCurrentColourEntry() == tally->GetColourEntry(1); }))
        << "with Cam2 on Mon3 the stack did not fall back to its default entry";
    ASSERT_TRUE(automation->Send(".SV3,7\r"));
    EXPECT_TRUE(WaitHeadless([&] { return tally->GetCurrentColourEntry() == onCam7; }))
        << "Cam7 taken back did not raise the crosspoint entry again";
    // The apology module on the speaker pair came back as made.
    EXPECT_EQ(guard->GetLeftTarget(), Signal("Spk1"));
    EXPECT_EQ(guard->GetRightTarget(), Signal("Spk2"));
    EXPECT_EQ(guard->GetSource(0), Signal("Cam1"));
    EXPECT_EQ(guard->GetSource(3), Signal("Cam2"));

    // The panel "Studio" on the panels listener (a simulated panel of id 1, its number): bound
    // and rendered, its target key Mon3 then its source key Cam4 switch the simulated router (the
    // stack falls back to its default); Spk1 and Spk2 each with Cam2 give the apology module a
    // mode of its secondary source.
    {
        CPanel* studio = PanelNamed("Studio");
        ASSERT_NE(studio, nullptr);
        panel_link_test::SimulatedPanel device;
        std::unique_ptr<LoopbackClient> bus;
        ASSERT_TRUE(WaitHeadless([&] {
            bus = std::make_unique<LoopbackClient>(GetSystemListenerPorts().panels);
            return bus->IsConnected();
        })) << "the panels listener does not listen";
        s101_test::DeviceOnDescriptor served(device.Device(), bus->Descriptor());
        const uint64_t rsn = studio->GetRsn().GetValue();
        EXPECT_TRUE(WaitHeadless([&] {
            for (const panel_link_test::SRender& render : device.Renders())
                if (const panel_link_test::SElement* node = render.Find(0x1000); node && node->NodeValue() == rsn)
                    return true;
            return false;
        })) << "the panel was never bound to Studio; renders " << device.RenderCount();
        const auto press = [&](uint8_t slot) {
            device.Press(slot);
            device.Release(slot);
            return WaitHeadless([&] { return device.Device().UnaskedPending() == 0; });
        };
        ASSERT_TRUE(press(4) && press(3)) << "the program did not serve the panel's keys";
        EXPECT_TRUE(WaitHeadless([&] { return Signal("Mon3")->GetSource() == Signal("Cam4"); }))
            << "the panel's Mon3 and Cam4 keys did not switch the router";
        EXPECT_TRUE(WaitHeadless([&] { return tally->GetCurrentColourEntry() == tally->GetColourEntry(1); }));
        ASSERT_TRUE(press(5) && press(1) && press(6) && press(1));
        EXPECT_TRUE(WaitHeadless([&] {
            return Signal("Spk1")->GetSource() == Signal("Cam2") && Signal("Spk2")->GetSource() == Signal("Cam2");
        })) << "the panel's speaker keys did not switch the router";
        EXPECT_TRUE(WaitHeadless([&] { return guard->GetPublishedMode() >= 4 && guard->GetPublishedMode() <= 6; }))
            << "the apology module's mode is " << guard->GetPublishedMode();
    }
    ASSERT_EQ(editor_test::StopProgram(m_Shell), kExitClean);

    // The configuration saved without a change reloads as it was: saved once more, the same bytes.
    ASSERT_TRUE(StartHeadless(again));
    ASSERT_TRUE(WaitHeadless([&] { return OwnTreeMirrored(); }));
    const std::filesystem::path third = m_Home.DataRoot() / "Configurations" / "Saved Third.zez";
    ASSERT_TRUE(m_Shell->Document()->OnSaveDocument(third));
    const std::string saved = ReadBytes(again), resaved = ReadBytes(third);
    EXPECT_EQ(saved.size(), resaved.size());
    const auto differs = std::mismatch(saved.begin(), saved.end(), resaved.begin(), resaved.end());
    EXPECT_TRUE(saved == resaved) << "first difference at byte " << (differs.first - saved.begin());
    EXPECT_EQ(editor_test::StopProgram(m_Shell), kExitClean);
    peer->Stop();
}

// "Neu" finished gives the configuration what loading adds to a file that lacks it: the
// default key picture and the system GPI. Without them the first save of a configuration made
// in the editor loaded back different (both added at the load) and saved other bytes.
TEST_F(WholeStudioProgramTest, ANewConfigurationHoldsTheDefaultKeyPictureAndTheSystemGpi)
{
    ASSERT_TRUE(StartEditor());
    ASSERT_NO_FATAL_FAILURE(NewConfiguration());
    EXPECT_EQ(Root().GetButtonBitmaps().GetSize(), 1);
    int systemGpis = 0;
    for (CMatrix_Component* component : Root().GetGpis())
        if (CGpi* gpi = AsGpiComponent(component); gpi && gpi->GetNumber() == 0 && gpi->GetDirection() == CGpi::kInput)
            ++systemGpis;
    EXPECT_EQ(systemGpis, 1);
}

}  // namespace whole_studio_program_test
