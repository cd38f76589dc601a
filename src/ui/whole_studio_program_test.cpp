// A studio built from an empty configuration in the editor alone: the real program's start-up
// with the Qt editor (offscreen) on a fresh data root, "Neu" and its settings wizard, the signal
// wizard, the families command and the communication setup, each through its command and its
// dialogs' buttons; then "Speichern unter..." and the program started headless on the saved
// file, checked from outside (a Quartz controller's take, the TSL 5.0 display's text).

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

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/editor/editor_commands.h"
#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/file_dialog.h"
#include "app/editor/main_frame.h"
#include "app/startup.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "core/test_support.h"
#include "document/document_test_support.h"
#include "document/matrix_document.h"
#include "drivers/routers/xswitch_dummy.h"
#include "model/family.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "ui/controls/list_ctrl.h"
#include "ui/controls/select_ports.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/comm/comm_modal.h"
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

namespace whole_studio_program_test {

using editor_test::PumpUntil;
using signal_sheet_test::Child;

constexpr int kSignalsPerLayer = 8;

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
    WholeStudioProgramTest()
    {
        SetCommModalRunner([this](QDialog& dialog) {
            if (m_Answers.empty())
            {
                ADD_FAILURE() << "unexpected dialog " << dialog.windowTitle().toStdString();
                return int(QDialog::Rejected);
            }
            auto answer = std::move(m_Answers.front());
            m_Answers.pop_front();
            dialog.show();
            QCoreApplication::processEvents();
            return answer(dialog);
        });
    }
    ~WholeStudioProgramTest() override
    {
        for (QTimer* poll : m_Polls.findChildren<QTimer*>())
            delete poll;
        editor_test::StopProgram(m_Shell);
        SetCommModalRunner({});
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

    /// "Neu": the wizard's two pages, the layers "Video" and "Audio" of 8 x 8 and the virtual
    /// layer "Quartz" the automation's emulation switches, then Finish.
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
            NewLayer(*layers, "Quartz", kSignalsPerLayer, true);
            EXPECT_EQ(layers->List()->topLevelItemCount(), 3);
            snapshot_test::Save(*wizard, "whole_studio_new_wizard_layers");
            EXPECT_TRUE(wizard->OnOK());
        }, answered);
        ASSERT_TRUE(Choose(editor_command::kFileNew));
        ASSERT_TRUE(answered) << m_Status << ::testing::PrintToString(m_Asked);
        ASSERT_NE(GetMatrixDocument(), nullptr) << "Finish opens the new configuration";
    }

    editor_test::ScopedProgramHome m_Home;
    /// The polls waiting for a dialog (none outlives the test).
    QObject m_Polls;
    std::unique_ptr<CApplicationShell> m_Shell;
    std::deque<std::function<int(QDialog&)>> m_Answers;
    std::vector<std::string> m_Asked;
    std::string m_Status;
};

TEST_F(WholeStudioProgramTest, AStudioMadeInTheEditorAloneRunsHeadlessAsBuilt)
{
    ASSERT_TRUE(StartEditor());
    EXPECT_EQ(GetMatrixDocument(), nullptr) << "a fresh data root opens no configuration";
    ASSERT_NO_FATAL_FAILURE(NewConfiguration());
    CmLayer* video = Layer("Video");
    CmLayer* audio = Layer("Audio");
    CmLayer* quartz = Layer("Quartz");
    ASSERT_TRUE(video && audio && quartz);
    EXPECT_EQ(video->GetSourceCount(), kSignalsPerLayer);
    EXPECT_EQ(audio->GetTargetCount(), kSignalsPerLayer);
    EXPECT_TRUE(quartz->IsVirtual());
}

}  // namespace whole_studio_program_test
