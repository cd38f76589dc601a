#include "app/editor/editor_shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QDialog>
#include <QSpinBox>
#include <QTimer>

#include <QKeyEvent>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <thread>

#include "app/app_test_support.h"
#include "app/editor/editor_document.h"
#include "app/editor/file_dialog.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/main_frame.h"
#include "ui/controls/server_status_strip.h"
#include "ui/dialogs/objects/matrix_sheet.h"
#include "ui/dialogs/signal/signal_sheet.h"
#include "ui/controls/splash.h"
#include "app/editor/frame_family.h"
#include "ui/views/meta_view.h"
#include "ui/views/signal_list_view.h"
#include "ui/views/target_source_list_view.h"
#include "ui/views/view_list_view.h"
#include "model/monitor_wall.h"
#include "ui/dialogs/new_monitor_wall_dialog.h"
#include "core/matrix_component.h"
#include "core/seam_registry.h"
#include "engine/request_queue.h"
#include "panels/runtime/panel_runtime_test_support.h"

namespace editor_shell_test {

using editor_test::CTestView;
using ::testing::Contains;
using ::testing::ElementsAre;

/// A window whose view the test view stands for (registered over the editor's own view).
constexpr size_t kTestViewTemplate = 23;
constexpr char kTestViewClass[] = "CView_StorageTree";

/// The editor on an application shell that was never started.
class EditorShellTest : public ::testing::Test
{
protected:
    EditorShellTest() : m_Shell(SStartupOptions{})
    {
        editor_test::App();
        m_Editor = CreateQtEditor(m_Shell);
        RegisterViewClass(kTestViewClass, [] { return new CTestView; });
        m_Shell.App().SetUserInterface(&m_Editor->GetLoop());
        CApplication::SDocumentHooks hooks;
        hooks.updateAllDocuments = [this](int32_t hint, CObject* object) {
            m_Document.Get().UpdateAllViews(nullptr, hint, object);
        };
        m_Shell.App().SetDocumentHooks(hooks);
        m_Editor->CreateDocumentTemplates();
    }
    ~EditorShellTest() override
    {
        m_Editor->CloseWindows();
        m_Shell.App().SetUserInterface(nullptr);
        m_Shell.App().SetDocumentHooks({});
        m_Editor.reset();
    }
    void PumpUntil(const std::function<bool()>& done)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < limit)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    app_test::TempHome m_Home;
    editor_test::ScopedTestViews m_Views;
    editor_test::ScopedDocument m_Document;
    CApplicationShell m_Shell;
    std::unique_ptr<IEditorShell> m_Editor;
};

// The editor's start-up fills every seam of the editor (the engine's are the real start-up's,
// tests/startup_seams_test.cpp).
TEST_F(EditorShellTest, TheEditorLeavesNoSeamOfItsOwnEmpty)
{
    const std::vector<std::string> all = seams::All();
    for (const char* name : {"editor: CApplication string loader", "editor: SetRecentFileSource",
                             "editor: RegisterFrameClass", "CMatrix_ComponentServices.updateAllViews"})
        EXPECT_NE(std::find(all.begin(), all.end(), name), all.end()) << name << " is not registered";
    for (const std::string& name : seams::Empty())
        EXPECT_FALSE(name.starts_with("editor: ")) << name;
}

// A view update from an engine thread reaches the views on the user-interface thread.
TEST_F(EditorShellTest, ViewUpdatesFromAnotherThreadArePostedToTheViews)
{
    CView* view = GetEditorDocument().OpenEditorFrame(m_Document.Get(), *GetDocumentTemplates().Get(kTestViewTemplate));
    ASSERT_NE(view, nullptr);
    UpdateDocumentViews(&m_Document.Get(), nullptr, 43, nullptr);  // on this thread: at once
    EXPECT_THAT(CTestView::Log()[kTestViewClass].hints, ElementsAre(43));
    std::thread engine([this] { UpdateDocumentViews(&m_Document.Get(), nullptr, 52, nullptr); });
    engine.join();
    EXPECT_EQ(CTestView::Log()[kTestViewClass].hints.size(), 1u);  // not yet: posted
    PumpUntil([] { return CTestView::Log()[kTestViewClass].hints.size() == 2; });
    EXPECT_THAT(CTestView::Log()[kTestViewClass].hints, ElementsAre(43, 52));
    EXPECT_FALSE(CTestView::Log()[kTestViewClass].updatedOffThread);
}

TEST_F(EditorShellTest, MainFrameHandlesTheGpiMessageOfTheOpenDocumentOnly)
{
    ASSERT_TRUE(m_Editor->CreateMainFrame(false));
    GetEditorDocument().OpenEditorFrame(m_Document.Get(), *GetDocumentTemplates().Get(kTestViewTemplate));
    m_Shell.App().PostThreadMessage(EUiMessage::UpdateGpis, reinterpret_cast<uintptr_t>(&m_Document.Get()), 0);
    m_Shell.App().PostThreadMessage(EUiMessage::UpdateGpis, 12345, 0);  // another document: nothing
    m_Shell.App().PostThreadMessage(EUiMessage::UpdateSwitched, 0, 0);  // nothing was switched
    PumpUntil([this] { return static_cast<CEditorShell&>(*m_Editor).Ui().PendingCalls() == 0; });
    EXPECT_THAT(CTestView::Log()[kTestViewClass].hints, ElementsAre(29));
}

TEST_F(EditorShellTest, AboutAndStatusCommandsOpenTheirWindowsOnce)
{
    auto& editor = static_cast<CEditorShell&>(*m_Editor);
    ASSERT_TRUE(editor.CreateMainFrame(false));
    EXPECT_TRUE(editor.OnCommand(24024));
    CWnd_StatusInformation* status = editor.StatusWindow();
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->isVisible());
    EXPECT_TRUE(editor.OnCommand(24024));
    EXPECT_EQ(editor.StatusWindow(), status);
    EXPECT_TRUE(status->IsRefreshTimerActive());
    // File New and Open are disabled while a configuration is open.
    SCommandState state;
    ASSERT_TRUE(editor.OnUpdateCommand(57600, state));
    EXPECT_FALSE(state.enabled);
    ASSERT_TRUE(editor.OnUpdateCommand(57601, state));
    EXPECT_FALSE(state.enabled);
}

/// Writes the widget's picture as "<name>.png" into `folder` (into MORVANTIS_SNAPSHOTS when that
/// names a folder, to keep it for people to look at) and checks it with pngcheck.
void Snapshot(QWidget& widget, const std::filesystem::path& folder, const std::string& name)
{
    const char* keep = std::getenv("MORVANTIS_SNAPSHOTS");
    const std::filesystem::path file = (keep && *keep ? std::filesystem::path(keep) : folder) / (name + ".png");
    ASSERT_TRUE(widget.grab().save(QString::fromStdString(file.string()), "PNG")) << file;
    if (!std::filesystem::exists("/usr/bin/pngcheck"))
        return;  // pngcheck comes with scripts/install-deps.sh
    int status = -1;
    const std::string said = test_support::RunProgram({"/usr/bin/pngcheck", file.string()}, status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
}

// The settings box through its command on the open configuration: the limits run at once and
// the document applies the rest; with the box open the close only brings it to the front.
TEST_F(EditorShellTest, TheSettingsBoxAppliesTheLimitsAndGuardsTheClose)
{
    auto& editor = static_cast<CEditorShell&>(*m_Editor);
    ASSERT_TRUE(editor.CreateMainFrame(false));
    bool closeRefused = false;
    QTimer::singleShot(0, [&] {
        QDialog* sheet = editor.SettingsSheet();
        ASSERT_NE(sheet, nullptr);
        Snapshot(*sheet, m_Home.Root(), "system_settings_open_configuration");
        closeRefused = !GetEditorDocument().CanCloseDocument(m_Document.Get());
        ASSERT_NE(dynamic_cast<CPropertySheet_Matrix&>(*sheet).ShowPage(EMatrixPage::Logging), nullptr);
        auto* days = sheet->findChild<QSpinBox*>("retention0");
        ASSERT_NE(days, nullptr);
        days->setValue(45);
        sheet->findChild<QSpinBox*>("retention2")->setValue(14);
        sheet->accept();
    });
    EXPECT_TRUE(editor.OnCommand(editor_command::kDocumentProperties));
    EXPECT_TRUE(closeRefused) << "the close went on with the settings open";
    EXPECT_EQ(editor.SettingsSheet(), nullptr);
    EXPECT_TRUE(GetEditorDocument().CanCloseDocument(m_Document.Get()));
    EXPECT_EQ(m_Shell.App().GetLogRetentionDays(), 45);
    EXPECT_EQ(m_Shell.App().GetReportingRetentionDays(), 14);
}

// "Konfiguration senden..." writes the archive where the save dialog says, "Exports" first.
TEST_F(EditorShellTest, SendingTheConfigurationWritesTheArchiveTheDialogNames)
{
    auto& editor = static_cast<CEditorShell&>(*m_Editor);
    ASSERT_TRUE(editor.CreateMainFrame(false));
    SCommandState state;
    ASSERT_TRUE(editor.OnUpdateCommand(editor_command::kSendConfiguration, state));
    EXPECT_TRUE(state.enabled);
    // Without a mail program on the search path the archive is saved where the user says.
    const test_support::ScopedEnv noMailProgram("PATH", "/nonexistent");
    std::string proposed;
    CFileDialog_ExtentionAware::SetRunner([&](QFileDialog& dialog) {
        dialog.show();
        editor_test::Drain();
        Snapshot(dialog, m_Home.Root(), "send_configuration_save_dialog");
        proposed = dialog.selectedFiles().value(0).toStdString();
        return true;
    });
    editor.OnCommand(editor_command::kSendConfiguration);
    CFileDialog_ExtentionAware::SetRunner(nullptr);
    EXPECT_EQ(std::filesystem::path(proposed).filename(), "Matrix1.zip");
    EXPECT_EQ(std::filesystem::path(proposed).parent_path().filename(), "Exports");
    EXPECT_EQ(editor.LastExport(), std::filesystem::path(proposed));
    EXPECT_TRUE(std::filesystem::is_regular_file(editor.LastExport()));
}

// With the editor's main frame the batch of switched signals still reaches the panel contexts
// (the main frame takes the message over from the start-up's handler), then the views.
class EditorSwitchedSignalsTest : public panel_runtime_test::ContextFixture
{
protected:
    void SetUp() override
    {
        ContextFixture::SetUp();
        editor_test::App();
        m_Shell.emplace(SStartupOptions{});
        m_Editor = CreateQtEditor(*m_Shell);
        RegisterViewClass(kTestViewClass, [] { return new CTestView; });
        m_Shell->App().SetUserInterface(&m_Editor->GetLoop());
        m_Editor->CreateDocumentTemplates();
        GetRequestQueueService().Start(CRequestQueueService::EThreads::Manual);
    }
    void TearDown() override
    {
        GetRequestQueueService().StopRequests();
        GetRequestQueueService().StopReports();
        m_Editor->CloseWindows();
        m_Shell->App().SetUserInterface(nullptr);
        m_Editor.reset();
        m_Shell.reset();
        ContextFixture::TearDown();
    }
    /// The engine switched `source` onto `target` and the request queue's window closed.
    void Switch(CmSignal* target, CmSignal* source)
    {
        Connect(target, source);
        GetRequestQueueService().PublishChangedSignal(target);
        m_Shell->App().PostThreadMessage(EUiMessage::UpdateSwitched, 0, 0);
    }
    void PumpUntil(const std::function<bool()>& done)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < limit)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    app_test::TempHome m_Home;
    editor_test::ScopedTestViews m_Views;
    std::optional<CApplicationShell> m_Shell;
    std::unique_ptr<IEditorShell> m_Editor;
};

TEST_F(EditorSwitchedSignalsTest, TheMainFrameHandsTheSwitchedTargetsToThePanelsAndThenToTheViews)
{
    CPanel* panel = MakePanel(1);
    SetKey(panel, 0, eeKey_Target, Target(2));
    CPanel_Context* context = panel->GetContext();
    Tap(context, 0);
    ASSERT_EQ(context->GetTarget(0), Target(2));
    ASSERT_TRUE(m_Editor->CreateMainFrame(false));
    GetEditorDocument().OpenEditorFrame(*m_Document, *GetDocumentTemplates().Get(kTestViewTemplate));

    Switch(Target(2), Source(5));
    PumpUntil([&] { return context->GetSelectedSignal(0) == Source(5); });
    EXPECT_EQ(context->GetSelectedSignal(0), Source(5)) << "the panel's scope did not hear of the switch";
    const int32_t switched = static_cast<int32_t>(EViewUpdateHint::SignalsSwitched);
    PumpUntil([&] {
        const auto& hints = CTestView::Log()[kTestViewClass].hints;
        return std::find(hints.begin(), hints.end(), switched) != hints.end();
    });
    EXPECT_THAT(CTestView::Log()[kTestViewClass].hints, Contains(switched));
}

}  // namespace editor_shell_test

namespace editor_shell_test {

// "Show Splash": the main frame's creation shows the splash with the setting and not without.
TEST_F(EditorShellTest, TheSplashComesWithTheSettingOnly)
{
    ASSERT_TRUE(m_Editor->CreateMainFrame(false));
    EXPECT_EQ(CWnd_Splash::Get(), nullptr);
    ASSERT_NE(CWnd_ServerStatus::Get(), nullptr) << "the main frame brings the server status strip";
    EXPECT_EQ(CWnd_ServerStatus::Get()->parentWidget(), GetMainFrame());
    m_Editor->CloseWindows();
    editor_test::Drain();

    ASSERT_TRUE(m_Editor->CreateMainFrame(true));
    CWnd_Splash* splash = CWnd_Splash::Get();
    ASSERT_NE(splash, nullptr);
    EXPECT_TRUE(splash->isVisible());
    EXPECT_EQ(splash->size(), QSize(620, 320));
    EXPECT_TRUE(splash->IsHideTimerActive());
    // A key press anywhere hides it and goes no further.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    EXPECT_TRUE(CWnd_Splash::PreTranslateSplash(&key));
    EXPECT_EQ(CWnd_Splash::Get(), nullptr);
    EXPECT_FALSE(CWnd_Splash::PreTranslateSplash(&key));
    editor_test::Drain();
}

}  // namespace editor_shell_test

namespace editor_shell_test {

// "Neu anlegen": each command toggles its kind's list window first; the monitor wall dialog
// creates a wall (Cancel none); the others' dialogs are not in the editor, so they create nothing.
TEST_F(EditorShellTest, TheNewCommandsToggleTheirListsAndOnlyAConfirmedWallDialogCreates)
{
    ASSERT_TRUE(m_Editor->CreateMainFrame(false));
    CMatrix& root = m_Document.Get().GetMatrix();
    auto* existing = new CMonitorWall(&m_Document.Get().GetCommissioner());
    existing->SetNumber(4);
    root.GetMonitorWalls().AddTail(existing);
    struct Case
    {
        uint32_t command;
        uint32_t list;
        bool confirm;
        int wallsAfter;
    };
    const Case cases[] = {
        {editor_command::kNewMonitorWall, 22905, false, 1}, {editor_command::kNewMonitorWall, 22905, true, 2},
        {editor_command::kNewSignals, 22771, true, 2},      {editor_command::kNewPanel, 22772, true, 2},
        {editor_command::kNewMonitorDisplay, 23509, true, 2}, {editor_command::kNewGpi, 22954, true, 2},
    };
    int32_t proposed = -1;
    for (const Case& c : cases)
    {
        CDialog_NewMonitorWall::SetRunner([&](CDialog_NewMonitorWall& dialog) {
            proposed = dialog.GetResult().number;
            dialog.SetValues(7, "Regie 2");
            return c.confirm;
        });
        bool wizardShown = false;
        if (c.command == editor_command::kNewSignals)  // the wizard opens; cancelling it makes nothing
            QTimer::singleShot(0, [&wizardShown] {
                if (CPropertySheet_Signal* sheet = CPropertySheet_Signal::GetOpen())
                {
                    wizardShown = sheet->IsWizard();
                    sheet->Dialog().reject();
                }
            });
        const int signals = root.GetSignals().GetCount();
        SCommandState state;
        ASSERT_TRUE(GetEditorDocument().OnUpdateCommand(c.command, state)) << c.command;
        EXPECT_TRUE(state.enabled);
        ASSERT_TRUE(GetEditorDocument().OnUpdateCommand(c.list, state));
        const bool listWasOpen = state.checked;
        ASSERT_TRUE(GetEditorDocument().OnCommand(c.command)) << c.command;
        editor_test::Drain();
        ASSERT_TRUE(GetEditorDocument().OnUpdateCommand(c.list, state));
        if (c.command == editor_command::kNewGpi)  // the list's own "New GP-I/O" runs: it stays open
            EXPECT_TRUE(state.checked) << c.command;
        else
            EXPECT_NE(state.checked, listWasOpen) << c.command << ": the list window toggled";
        EXPECT_EQ(root.GetMonitorWalls().GetCount(), c.wallsAfter) << c.command;
        EXPECT_EQ(root.GetSignals().GetCount(), signals) << c.command;
        EXPECT_EQ(wizardShown, c.command == editor_command::kNewSignals) << c.command;
    }
    CDialog_NewMonitorWall::SetRunner({});
    EXPECT_EQ(proposed, 5) << "one more than the largest wall number";
    auto* wall = DynamicDowncast<CMonitorWall>(root.GetMonitorWalls().GetTail());
    ASSERT_NE(wall, nullptr);
    EXPECT_EQ(wall->GetNumber(), 7);
    EXPECT_EQ(wall->GetName(), "Regie 2");
    EXPECT_TRUE(m_Document.Get().IsModified());
}

// The editor's start-up registers the real signal list; the frame's command route reaches it.
TEST_F(EditorShellTest, TheStartUpRegistersTheSignalAndViewListsAndFrameCommandsReachThem)
{
    ASSERT_TRUE(GetEditorDocument().OnCommand(22771));
    CView_SignalList* list = nullptr;
    for (CView* view : GetDocumentViews(&m_Document.Get()))
        if (view->IsKindOf("CView_SignalList"))
            list = dynamic_cast<CView_SignalList*>(view);
    ASSERT_NE(list, nullptr);
    EXPECT_NE(dynamic_cast<ICommandTarget*>(static_cast<CView*>(list)), nullptr);
    EXPECT_TRUE(list->GetParentFrame()->OnCommand(signal_list_command::kSelectAll));
    EXPECT_FALSE(list->GetParentFrame()->OnCommand(0xFFFF));

    // The frame's "Pool Managed Signals" tab swaps in the real target and source list.
    auto* frame = dynamic_cast<CFrame_Family*>(list->GetParentFrame());
    ASSERT_NE(frame, nullptr);
    frame->OnTabSelChange(1508, 1);
    editor_test::Drain();
    auto* pooled = dynamic_cast<CView_SignalTargetSourceList*>(frame->GetActiveView());
    ASSERT_NE(pooled, nullptr);
    EXPECT_TRUE(frame->OnCommand(signal_list_command::kSelectAll));

    ASSERT_TRUE(GetEditorDocument().OnCommand(22784));  // the views list
    bool viewList = false;
    for (CView* view : GetDocumentViews(&m_Document.Get()))
        viewList |= dynamic_cast<CView_ViewList*>(view) != nullptr;
    EXPECT_TRUE(viewList);

    // The meta gadgets window holds the real tree and alias list side by side.
    ASSERT_TRUE(GetEditorDocument().OnCommand(23853));
    CView_MetaTree* metaTree = nullptr;
    CView_MetaList* metaList = nullptr;
    for (CView* view : GetDocumentViews(&m_Document.Get()))
    {
        metaTree = metaTree ? metaTree : dynamic_cast<CView_MetaTree*>(view);
        metaList = metaList ? metaList : dynamic_cast<CView_MetaList*>(view);
    }
    ASSERT_NE(metaTree, nullptr);
    ASSERT_NE(metaList, nullptr);
    EXPECT_EQ(metaTree->GetParentFrame(), metaList->GetParentFrame());
    EXPECT_EQ(metaTree->GetParentFrame()->windowTitle(), "Meta Gadgets");
    EXPECT_NE(dynamic_cast<IDropOperations*>(static_cast<CView*>(metaList)), nullptr);
}

}  // namespace editor_shell_test
