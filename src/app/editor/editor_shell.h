// The Qt editor as the start-up sees it (IEditorShell): the QApplication on the main thread and
// its event loop as the user-interface thread, the shared fonts, the document templates, the
// main frame, the application's commands (new, open, close, recent files, system properties,
// communication setup, about, status information) and the bridge from the document's view
// updates to the editor's views.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QPointer>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/editor/about_box.h"
#include "app/editor/editor_commands.h"
#include "app/editor/main_frame.h"
#include "app/editor/qt_user_interface.h"
#include "app/startup.h"
#include "ui/dialogs/comm/connection_tree_dialog.h"

class CEditorShell final : public IEditorShell, public ICommandTarget
{
public:
    /// Makes the QApplication (unless one exists) and the user interface for `shell`.
    CEditorShell(CApplicationShell& shell, std::unique_ptr<QApplication> application);
    ~CEditorShell() override;

    IMessageLoop& GetLoop() override { return m_Ui; }
    void CreateDocumentTemplates() override;
    std::string MainDocumentString() const override;
    bool CreateMainFrame(bool showSplash) override;
    void CloseWindows() override;

    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;

    CQtUserInterface& Ui() { return m_Ui; }
    CMainFrame* MainFrame() const { return m_MainFrame; }
    CWnd_StatusInformation* StatusWindow() const { return m_Status; }
    /// The about box (command 57664), modal; tests may run it themselves.
    void ShowAbout();
    /// Command 24024.
    void ShowStatusInformation();
    /// The system settings (commands 22776 and 22782): the retention limits, and with a
    /// configuration open its settings too, applied by the document.
    void ShowSystemProperties();
    /// Command 57600 "Neu": a new configuration, described by the settings wizard (its settings
    /// and layers pages); anything but Finish gives it up.
    void NewConfiguration(CMatrix_Document& document);
    /// Command 57602 "Schließen": the open configuration's close. Every editor frame may refuse
    /// (and the open settings sheet keeps it), then the close question (the live one on a live
    /// server), then a modified configuration's save question; then the communication setup
    /// window and the configuration's editor windows go and the configuration closes. False
    /// when it stayed open.
    bool CloseDocument();
    /// Command 23950 "Konfiguration senden...": the configuration as a ZIP archive where the
    /// user saves it (proposed: "Exports" in the data root).
    void SendConfiguration();
    /// "Speichern": under the configuration's file, or under a name the user gives when it has
    /// none or it cannot be written; `askName` ("Speichern unter...") always asks. False when
    /// nothing was saved (cancelled, or the failure was reported by the save).
    bool SaveConfiguration(bool askName);
    /// Command 22775: the one "Manage Communication Ports" window, shown and brought to the top.
    void ShowCommunicationSetup();
    /// That window once the command made it, else null.
    CDialog_CommunicationSetup* CommunicationSetup() const { return m_CommunicationSetup; }
    /// The archive the latest send wrote (empty before one).
    const std::filesystem::path& LastExport() const { return m_LastExport; }
    /// The settings sheet while it is open (tests answer it), else null.
    QDialog* SettingsSheet() const { return m_SettingsSheet; }

private:
    void InstallViewUpdates();
    void InstallMessageHandlers();
    /// The instance-running and restart dialogs of the start-up (the application asks for them).
    void InstallInstanceDialogs();

    CApplicationShell& m_Shell;
    std::unique_ptr<QApplication> m_Application;  // null when the process had one already
    CQtUserInterface m_Ui;
    QPointer<CMainFrame> m_MainFrame;
    QPointer<CWnd_StatusInformation> m_Status;
    QPointer<QDialog> m_SettingsSheet;
    QPointer<CDialog_CommunicationSetup> m_CommunicationSetup;
    std::filesystem::path m_LastExport;
};

/// The program's editor factory: null (run headless) when the window system cannot be reached.
std::unique_ptr<IEditorShell> CreateQtEditor(CApplicationShell& shell);
