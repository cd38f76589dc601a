/*
 * Runs the Qt editor around the application shell: it registers the view classes, plugs its own
 * string loader, view updates, message handlers and instance dialogs into the program, and takes
 * them out again when it goes. Menu commands reach OnCommand, which passes them to the methods
 * that open, save, close, send or set up the configuration, while OnUpdateCommand tells which
 * entries are enabled. Several of those methods run a modal dialog and with it a nested event
 * loop, so they look up the current document again afterwards instead of relying on the pointer
 * they started with. Windows go before the configuration they show is closed. CreateQtEditor
 * decides at start-up whether there is an editor at all.
 */
#include "app/editor/editor_shell.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QScreen>
#include <QFormLayout>
#include <QSessionManager>
#include <QSpinBox>
#include <QTimer>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "app/application.h"
#include "app/editor/document_templates.h"
#include "app/editor/editor_document.h"
#include "app/editor/file_dialog.h"
#include "app/editor/frame_family.h"
#include "app/editor/shared_fonts.h"
#include "core/matrix_component.h"
#include "core/seam_registry.h"
#include "core/trace.h"
#include "core/read_write_lock.h"
#include "document/matrix_document.h"
#include "document/built_in_components.h"
#include "engine/request_queue.h"
#include "document/system_settings.h"
#include "panels/runtime/panel_runtime_services.h"
#include "platform/paths.h"
#include "ui/dialogs/signal/signal_sheet.h"
#include "ui/dialogs/app/life_cycle_dialogs.h"
#include "core/precise_clock.h"
#include "ui/dialogs/objects/matrix_sheet.h"
#include "ui/editor_strings.h"
#include "ui/panel_editor/panel_view.h"
#include "ui/dialogs/comm/comm_ports_dialog.h"
#include "ui/dialogs/comm/connection_tree_dialog.h"
#include "ui/views/signal_list_view.h"
#include "ui/views/gpi_edit_view.h"
#include "ui/views/gpi_list_view.h"
#include "ui/views/gpi_state_view.h"
#include "ui/views/monitor_lists_view.h"
#include "ui/views/gadget_parameter_list_view.h"
#include "ui/views/gadget_tree_view.h"
#include "ui/views/monitor_display_view.h"
#include "ui/views/monitor_wall_view.h"
#include "ui/views/pseudo_device_list_view.h"
#include "ui/views/boxing_views.h"
#include "ui/views/timeline_views.h"
#include "ui/views/storage_tree_view.h"
#include "ui/views/timer_list_view.h"
#include "ui/views/view_list_view.h"
#include "ui/views/meta_view.h"
#include "ui/views/alarm_tree_view.h"
#include "ui/views/module_tree_view.h"
#include "ui/views/picture_library_views.h"
#include "ui/views/sheet_list_view.h"
#include "ui/views/target_source_list_view.h"
#include "ui/views/view.h"
#include "ui/views/view_matrix.h"

namespace editor_shell {

/// The view updates before the editor's were installed (restored when it goes).
CMatrix_ComponentServices g_Previous;

/// On the user-interface thread the views are updated now; from any other thread the update is
/// posted (the sender is dropped).
void UpdateViews(CMatrix_Document* document, void* sender, int32_t hint, CObject* object)
{
    // Without an application or a user interface the update is dropped, as no view could take it.
    CApplication* app = GetApp();
    IUserInterface* ui = app ? app->GetUserInterface() : nullptr;
    if (!ui)
        return;
    if (ui->IsUserInterfaceThread())
        UpdateDocumentViewsNow(document, static_cast<CView*>(sender), hint, object);
    else
        app->PostUpdateAllViews(hint, object);
}

// A variable that is set but empty counts as not set, so QT_QPA_PLATFORM="" still leaves the
// choice of platform to CreateQtEditor.
bool EnvironmentSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace editor_shell

// The editor's seams: filled by the editor shell while it lives (the headless program has none
// of them). The built view classes are registered with the frames.
MV_SEAM("editor: CApplication string loader", GetApp() && GetApp()->HasStringLoader());

// `application` is null when a QApplication already existed; the editor then uses that one without
// owning it. The main frame is not made here but later in CreateMainFrame.
CEditorShell::CEditorShell(CApplicationShell& shell, std::unique_ptr<QApplication> application)
    : m_Shell(shell), m_Application(std::move(application))
{
    // Otherwise Qt would end the event loop when the last visible window closes, and the program
    // would stop with it.
    QApplication::setQuitOnLastWindowClosed(false);
    m_Ui.SetIdleHandler([this](int32_t idleCount) { return m_Shell.App().OnIdle(idleCount); });
    CreateSharedFonts();
    RegisterEditorFrames();
    RegisterSignalListView();
    RegisterTargetSourceListView();
    RegisterModuleViews();
    RegisterAlarmViews();
    RegisterPictureLibraryViews();
    RegisterTimerListView();
    RegisterBoxingViews();
    RegisterTimelineViews();
    RegisterStorageViews();
    RegisterMetaViews();
    RegisterSheetViews();
    RegisterViewListView();
    RegisterPseudoDeviceListView();
    RegisterGpiListView();
    RegisterGpiEditView();
    RegisterGpiStateView();
    RegisterMonitorListViews();
    RegisterMonitorWallEditView();
    RegisterMonitorDisplayEditView();
    RegisterGadgetTreeView();
    RegisterGadgetParameterListView();
    RegisterMatrixViews();
    RegisterSignalSheet();
    RegisterPanelEditorViews();
    RegisterCommPortsDialogs();
    InstallViewUpdates();
    m_Shell.App().SetStringLoader(&LoadEditorString);
    SetRecentFileSource([this] { return m_Shell.App().GetRecentFiles().Entries(); });
    InstallInstanceDialogs();
}

// Takes back what the constructor installed, since the recent file source captures this object and
// must not outlive it. The windows close first, while the string loader and the view updates are
// still in place; the QApplication, where the editor owns it, is a member and so still exists
// during all of this body.
CEditorShell::~CEditorShell()
{
    m_Shell.App().SetInstanceDialogs({});
    CloseWindows();
    UnregisterSignalSheet();
    SetMatrixComponentServices(editor_shell::g_Previous);
    m_Shell.App().SetStringLoader(nullptr);
    SetRecentFileSource(nullptr);
}

// The services can only be read by replacing them: the first call puts in an empty set and returns
// the current one. A copy of that goes back with just updateAllViews exchanged, so the other
// services keep working, and g_Previous holds the untouched set for the destructor.
void CEditorShell::InstallViewUpdates()
{
    editor_shell::g_Previous = SetMatrixComponentServices({});
    CMatrix_ComponentServices services = editor_shell::g_Previous;
    services.updateAllViews = &editor_shell::UpdateViews;
    SetMatrixComponentServices(services);
}

// Both dialogs answer true only when they end as accepted; closing or rejecting one counts as no.
// Each is made for one question and gets the clock as a function.
void CEditorShell::InstallInstanceDialogs()
{
    CApplication::SInstanceDialogs dialogs;
    dialogs.waitForInstanceLock = [](const std::function<bool()>& tryLock) {
        CDialog_InstanceRunning dialog([] { return GetTimeMs64(); }, tryLock);
        return dialog.Run() == QDialog::Accepted;
    };
    dialogs.announceRestart = [] {
        CDialog_InstanceMonitoring dialog([] { return GetTimeMs64(); });
        return dialog.Run() == QDialog::Accepted;
    };
    m_Shell.App().SetInstanceDialogs(std::move(dialogs));
}

// Each handler asks for the main frame when its message arrives instead of capturing it, so a
// message that comes without a main frame does nothing.
void CEditorShell::InstallMessageHandlers()
{
    CApplication& app = m_Shell.App();
    app.SetMessageHandler(EUiMessage::UpdateSwitched, [](uint64_t w, int64_t l) {
        if (CMainFrame* main = GetMainFrame())
            main->OnUpdateSwitched(w, l);
    });
    app.SetMessageHandler(EUiMessage::UpdatePresets, [](uint64_t w, int64_t l) {
        if (CMainFrame* main = GetMainFrame())
            main->OnUpdatePresets(w, l);
    });
    app.SetMessageHandler(EUiMessage::UpdateGpis, [](uint64_t w, int64_t) {
        if (CMainFrame* main = GetMainFrame())
            main->OnUpdateGpis(w);
    });
    app.SetMessageHandler(EUiMessage::ShutdownWhileRunning, [](uint64_t, int64_t) {
        TracePlain("Log-off or shut-down refused while a configuration is loaded\n");
        CDialog_ShutdownWhileRunning dialog([] { return GetTimeMs64(); });
        dialog.Run();
    });
}

void CEditorShell::CreateDocumentTemplates()
{
    GetDocumentTemplates().Create();
}

// Empty while there is no main template.
std::string CEditorShell::MainDocumentString() const
{
    const CDocTemplate* main = GetDocumentTemplates().Main();
    return main ? LoadEditorString(static_cast<uint32_t>(main->resourceId)) : std::string{};
}

// Nothing refers to the frame until Create has succeeded, so on failure it is simply deleted and
// no global pointer, command target or message handler needs undoing.
bool CEditorShell::CreateMainFrame(bool showSplash)
{
    auto* frame = new CMainFrame(m_Shell.App());
    if (!frame->Create(showSplash))
    {
        delete frame;
        return false;
    }
    m_MainFrame = frame;
    SetMainFrame(frame);
    frame->SetCommandTargets(&GetEditorDocument(), this);
    InstallMessageHandlers();
    // The frame is the context object of the connection, so Qt drops the connection when the frame
    // is deleted and the captured pointer is never used after that. Cancelling asks the session
    // manager to stop the log-off.
    if (QGuiApplication* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QObject::connect(gui, &QGuiApplication::commitDataRequest, frame, [frame](QSessionManager& manager) {
            if (!frame->OnQueryEndSession())
                manager.cancel();
        });
    return true;
}

// May run more than once: a deleted window leaves its pointer null, and deleting null does
// nothing. The document's frames go before the main frame, and the handlers last.
void CEditorShell::CloseWindows()
{
    GetEditorDocument().DestroyAllFrames();
    delete m_Status.data();
    delete m_CommunicationSetup.data();
    if (m_MainFrame)
    {
        m_MainFrame->CloseWithoutAsking();
        delete m_MainFrame.data();
    }
    SetMainFrame(nullptr);
    // UpdateSwitched is left out of this list because it does not simply end: it may go back to a
    // handler that needs no window.
    for (EUiMessage message : {EUiMessage::UpdatePresets, EUiMessage::UpdateGpis, EUiMessage::ShutdownWhileRunning})
        m_Shell.App().SetMessageHandler(message, nullptr);
    // While the engine runs, the panel contexts keep hearing of switched signals without the
    // main frame (the handler the start-up installed).
    m_Shell.App().SetMessageHandler(EUiMessage::UpdateSwitched,
                                    m_Shell.AreEngineServicesInstalled() ? &OnUpdateSwitchedMessage : nullptr);
}

void CEditorShell::ShowCommunicationSetup()
{
    if (!m_CommunicationSetup)
    {
        // One window for the program's life, without a parent; "&Close" only hides it.
        m_CommunicationSetup = new CDialog_CommunicationSetup(&m_Ui);
        // Centres by moving the top left corner to the difference of both centres. On a free area
        // of 1920 x 1040 at the origin, a 400 x 300 window has its centre at (199, 149) and the
        // screen at (959, 519), so it moves to (760, 370).
        if (QScreen* screen = QGuiApplication::primaryScreen())
            m_CommunicationSetup->move(screen->availableGeometry().center() - m_CommunicationSetup->rect().center());
    }
    // All three are needed: show does nothing for a window that is already visible, which may lie
    // behind others or lack the focus.
    m_CommunicationSetup->show();
    m_CommunicationSetup->raise();
    m_CommunicationSetup->activateWindow();
}

void CEditorShell::ShowAbout()
{
    CDialog_About about;
    about.exec();
}

// Made on first use and then kept, so later calls refresh the same window until CloseWindows
// deletes it.
void CEditorShell::ShowStatusInformation()
{
    if (!m_Status)
        m_Status = new CWnd_StatusInformation;
    m_Status->ShowAndRefresh();
}

// Edits a copy of the settings and applies it only when the sheet was accepted. There is at most
// one sheet: exec runs an event loop in which this command can be chosen again, and that second
// call only raises the open one.
void CEditorShell::ShowSystemProperties()
{
    if (RaiseOpenSettingsSheet())
        return;
    CApplication& app = m_Shell.App();
    CMatrix_Document* document = GetMatrixDocument();
    SSystemSettings settings;
    if (document)
        settings = SSystemSettings::From(*document, app);
    else
    {
        // Without a document only these three limits are filled in; the other settings keep their
        // defaults and are not applied at the end.
        settings.logRetentionDays = app.GetLogRetentionDays();
        settings.logRetentionGb = app.GetLogRetentionGb();
        settings.reportingRetentionDays = app.GetReportingRetentionDays();
    }
    CPropertySheet_Matrix sheet(settings, document, false, app, m_MainFrame);
    // The sheet lives on the stack, so this pointer and the raise function are valid only during
    // exec and are both cleared right after it, before any return.
    m_SettingsSheet = &sheet;
    SetOpenSettingsSheet([this] {
        if (m_SettingsSheet)
        {
            m_SettingsSheet->raise();
            m_SettingsSheet->activateWindow();
        }
    });
    const bool confirmed = sheet.exec() == QDialog::Accepted;
    SetOpenSettingsSheet({});
    m_SettingsSheet = nullptr;
    if (!confirmed)
        return;
    // The configuration may have closed while the sheet was open.
    if (document && document == GetMatrixDocument())
    {
        document->OnSystemSettings(settings, app);
        return;
    }
    // Without a configuration only the limits: the profile and the running log take them.
    app.ApplyRetentionLimits(settings.logRetentionDays, settings.logRetentionGb, settings.reportingRetentionDays);
}

// Starts the configuration first and lets the wizard edit it, so giving up means closing a
// document that is already open. The caller makes sure that no configuration is open.
void CEditorShell::NewConfiguration(CMatrix_Document& document)
{
    document.OnNewDocument();
    CApplication& app = m_Shell.App();
    SSystemSettings settings = SSystemSettings::From(document, app);
    CPropertySheet_Matrix wizard(settings, &document, true, app, m_MainFrame);
    // Registered like the settings sheet, so that choosing the system properties meanwhile raises
    // the wizard instead of opening a second sheet on the same document.
    m_SettingsSheet = &wizard;
    SetOpenSettingsSheet([this] {
        if (m_SettingsSheet)
            m_SettingsSheet->raise();
    });
    const bool finished = wizard.exec() == QDialog::Accepted;
    SetOpenSettingsSheet({});
    m_SettingsSheet = nullptr;
    // Anything but Finish gives the new configuration up. A finished one holds what a loaded
    // one always holds (the default key picture, the system GPI), so that its first save
    // loads back as saved.
    if (finished)
    {
        {
            // The built-in components change the matrix, which needs the engine's write lock. The
            // inner block releases it before OnSystemSettings runs.
            CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
            EnsureBuiltInComponents(document.GetMatrix());
        }
        document.OnSystemSettings(settings, app);
    }
    else
        document.OnCloseDocument();
}

// Returns true only when the configuration has really closed. All questions come before anything
// is destroyed, so a refusal at any of them leaves the windows and the document as they were.
bool CEditorShell::CloseDocument()
{
    CMatrix_Document* document = GetMatrixDocument();
    if (!document || !m_MainFrame)
        return false;
    if (!GetEditorDocument().CanCloseDocument(*document))
        return false;
    // The order matters: SaveModified is not reached when the close itself is refused, so nobody
    // is asked to save for a close that will not happen.
    if (!m_MainFrame->ConfirmClose(true) || !m_MainFrame->SaveModified())
        return false;
    // The questions ran the loop: a reload may have replaced what they were asked about.
    if (GetMatrixDocument() != document)
        return false;
    // The communication window and the editor frames go before the configuration is closed, as
    // they may still show it. If the close then fails, they stay gone although the configuration
    // remains open.
    delete m_CommunicationSetup.data();
    GetEditorDocument().DestroyAllFrames();
    const bool closed = m_Shell.CloseConfiguration();
    if (!closed)
        TraceAlert("\v*** The configuration stays open: references are still held\v");
    return closed;
}

void CEditorShell::SendConfiguration()
{
    CMatrix_Document* document = GetMatrixDocument();
    if (!document)
        return;
    // A mail program takes the archive as an attachment; without one it goes where the user
    // saves it, "Exports" first.
    if (const std::filesystem::path mailer = CMatrix_Document::FindMailProgram(); !mailer.empty())
    {
        // The wait cursor is a stack in Qt: each set needs its restore, so it is set only after
        // the dialogs and restored before any return.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        document->SendConfigurationByMail(mailer);
        QApplication::restoreOverrideCursor();
        return;
    }
    const std::filesystem::path proposed = platform::DataRoot() / "Exports" / document->GetArchiveName();
    std::error_code ec;
    // The error code keeps a failure from throwing; the dialog opens in either case and the user
    // can choose another folder.
    std::filesystem::create_directories(proposed.parent_path(), ec);
    CFileDialog_ExtentionAware dialog(false, "zip", proposed.string(), "ZIP (*.zip)", m_MainFrame);
    if (dialog.DoModal() != CFileDialog_ExtentionAware::kOk)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::filesystem::path archive = document->OnSendConfiguration(dialog.GetPathName());
    QApplication::restoreOverrideCursor();
    // An empty path means no archive was written; the last successful export is then kept.
    if (!archive.empty())
        m_LastExport = archive;
}

// True only when the file was written; a cancelled dialog and a failed save both give false. With
// `askName` false the dialog still appears when the document has no name or its file is read-only.
// A named file that does not exist yet counts as writable and is saved without a question.
bool CEditorShell::SaveConfiguration(bool askName)
{
    CMatrix_Document* document = GetMatrixDocument();
    if (!document)
        return false;
    std::filesystem::path path = document->GetPathName();
    // A file that exists but may not be written (read-only) asks for a name, as a new one does.
    const bool writable = !path.empty() && (!std::filesystem::exists(path) || ::access(path.c_str(), W_OK) == 0);
    if (askName || !writable)
    {
        // An unnamed document is proposed as Configurations/Configuration.zez under the data root,
        // a named one under its present path.
        const std::filesystem::path proposed =
            path.empty() ? platform::DataRoot() / "Configurations" / "Configuration.zez" : path;
        std::error_code ec;
        std::filesystem::create_directories(proposed.parent_path(), ec);
        CFileDialog_ExtentionAware dialog(false, "zez", proposed.string(), "Morvantis (*.zez)", m_MainFrame);
        if (dialog.DoModal() != CFileDialog_ExtentionAware::kOk)
            return false;
        path = dialog.GetPathName();
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool saved = document->OnSaveDocument(path);
    QApplication::restoreOverrideCursor();
    if (!saved)
        return false;
    // The new name is taken over here only after the save succeeded, so a failed "save as" does
    // not rename the document or add to the recent files.
    if (path != document->GetPathName())
    {
        document->SetPathName(path);
        m_Shell.App().AddToRecentFileList(path.string());
    }
    return true;
}

// True means that the id belongs to this shell, even when the state forbids the command and
// nothing happens; false leaves it to others.
bool CEditorShell::OnCommand(uint32_t id)
{
    using namespace editor_command;
    CApplication& app = m_Shell.App();
    const bool open = GetMatrixDocument() != nullptr;
    // The ids of the recent files are consecutive, so the distance from the first is the index:
    // kRecentFirst + 2 opens entry 2, the third one.
    if (id >= kRecentFirst && id <= kRecentLast)
    {
        app.OpenRecentFile(id - kRecentFirst);
        return true;
    }
    switch (id)
    {
    case kFileNew:
        // The shell's document object can exist while no configuration is open; the wizard needs
        // that object and starts only in this state.
        if (!open && m_Shell.Document())
            NewConfiguration(*m_Shell.Document());
        return true;
    case kFileOpen:
        if (!open)
        {
            // Appending an empty name gives the path a trailing separator, so the dialog gets a
            // folder and no proposed file name.
            const std::filesystem::path folder = platform::DataRoot() / "Configurations";
            CFileDialog_ExtentionAware dialog(true, "zez", (folder / "").string(), "Morvantis (*.zez)", m_MainFrame);
            if (dialog.DoModal() == CFileDialog_ExtentionAware::kOk)
                app.OpenDocumentFile(dialog.GetPathName());
        }
        return true;
    // The main frame is the timer's context: if it is deleted before the timer fires, the close is
    // dropped. CloseDocument looks at the document again, as it may have changed by then.
    case kFileClose:
        // From the event loop, once the menu that chose it is done: it may be an editor
        // frame's, which the close deletes.
        if (open && m_MainFrame)
            QTimer::singleShot(0, m_MainFrame.data(), [this] { CloseDocument(); });
        return true;
    case kAppAbout:
        ShowAbout();
        return true;
    case kStatusInformation:
        ShowStatusInformation();
        return true;
    case kSystemProperties:
    case kDocumentProperties:
        ShowSystemProperties();
        return true;
    case kFileSave:
    case kFileSaveAs:
        SaveConfiguration(id == kFileSaveAs);
        return true;
    case kSendConfiguration:
        SendConfiguration();
        return true;
    case kCommunicationSetup:
        ShowCommunicationSetup();
        return true;
    default:
        return false;
    }
}

// Mirrors the conditions in OnCommand: new and open need that no configuration is open, while
// save, close and send need one. For any other id it returns false and leaves `state` untouched,
// also for ids that OnCommand handles, such as kAppAbout.
bool CEditorShell::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    using namespace editor_command;
    if (id == kFileNew || id == kFileOpen)
    {
        state.enabled = GetMatrixDocument() == nullptr;
        return true;
    }
    // Always enabled, because ShowSystemProperties can edit the retention limits without a
    // configuration.
    if (id == kSystemProperties || id == kDocumentProperties)
    {
        state.enabled = true;
        return true;
    }
    if (id == kSendConfiguration || id == kFileSave || id == kFileSaveAs || id == kFileClose)
    {
        state.enabled = GetMatrixDocument() != nullptr;
        return true;
    }
    return false;
}

std::unique_ptr<IEditorShell> CreateQtEditor(CApplicationShell& shell)
{
    // A process that made its own QApplication, as the tests do, keeps it; Qt allows only one at a
    // time.
    if (QCoreApplication::instance())
        return std::make_unique<CEditorShell>(shell, nullptr);
    // Without a platform of its own choice Qt tries the display's and, when that cannot be
    // reached, the offscreen one: then the process runs headless instead.
    const bool chosen = editor_shell::EnvironmentSet("QT_QPA_PLATFORM");
    // Qt tries the listed platforms from left to right. With WAYLAND_DISPLAY set that is wayland,
    // then xcb, then offscreen; without it, xcb and then offscreen.
    if (!chosen)
        ::setenv("QT_QPA_PLATFORM",
                 editor_shell::EnvironmentSet("WAYLAND_DISPLAY") ? "wayland;xcb;offscreen" : "xcb;offscreen", 1);
    // Static because QApplication keeps references to argc and argv and needs them for as long as
    // it lives.
    static int argc = 1;
    static char name[] = "morvantis";
    static char* argv[] = {name, nullptr};
    auto application = std::make_unique<QApplication>(argc, argv);
    // The list was meant for this one constructor; removed again, it is not inherited by programs
    // started later.
    if (!chosen)
        ::unsetenv("QT_QPA_PLATFORM");
    // Only an offscreen platform that Qt fell back to means headless. Where
    // QT_QPA_PLATFORM=offscreen was set from outside, the editor is made and draws offscreen.
    if (!chosen && QGuiApplication::platformName() == "offscreen")
    {
        TracePlain("Start-up: the display cannot be reached; running without windows\n");
        // Null tells the caller that there is no editor; the QApplication made above is destroyed
        // on the way out.
        return nullptr;
    }
    return std::make_unique<CEditorShell>(shell, std::move(application));
}
