// CMainFrame: the application's main window, a thin bar across the top of the screen (the
// system menu-bar height plus 37 pixels), top-most, shown by its 100 ms timer once the loop
// runs. It carries the menu (its own menu 129, or the one the active editor frame lends), the
// tool bar with the editor's entry points and the "Panels" and "Views" drop-downs, routes
// commands (active editor frame, itself, the open document, the application), asks before the
// application closes and refuses a log-off while a configuration is loaded.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QToolBar>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/editor/editor_commands.h"
#include "app/editor/panel_menu.h"
#include "ui/controls/window_snapper.h"

class CApplication;
class CFloatingWnd;
class CMatrix_Document;
class QToolButton;
class QDialog;

/// One tool-bar entry (command 0: separator).
struct SToolBarEntry
{
    uint32_t command;
    const char* toolTip;
};

/// The 37 entries of tool bar 128, in order.
const std::vector<SToolBarEntry>& GetMainToolBar();

class CMainFrame final : public QMainWindow, public ICommandTarget
{
public:
    static constexpr int kExtraBarHeight = 37;
    static constexpr int kShowTimerMs = 100;       // timer 11111
    static constexpr int kHousekeepingMs = 10000;  // timer 111111
    static constexpr int kSnapDistance = 8;

    /// The panels of a document in stored order (number, name, group).
    using PanelSource = std::function<std::vector<SPanelMenuEntry>(CMatrix_Document& document)>;

    explicit CMainFrame(CApplication& app);
    ~CMainFrame() override;

    /// Builds the bars, starts the timers; the window stays hidden until the 100 ms timer.
    bool Create(bool showSplash);

    int GetBarHeight() const { return m_BarHeight; }
    CWnd_Snapper& GetSnapper() { return m_Snapper; }
    QToolBar* GetToolBar() const { return m_ToolBar; }
    QToolButton* GetToolButton(uint32_t command) const;
    bool IsShowTimerActive() const { return m_ShowTimer.isActive(); }
    int ShowTimerInterval() const { return m_ShowTimer.interval(); }
    bool IsHousekeepingTimerActive() const { return m_Housekeeping.isActive(); }
    /// Timer 11111: places the bar across the screen top and shows it.
    void OnShowTimer();
    /// Timer 111111: reconnects the trace when it is not connected.
    void OnHousekeepingTimer();

    // Commands.
    /// Offers the command to the active editor frame, this frame, the document, the application.
    bool OnCmdMsg(uint32_t id);
    SCommandState UpdateCommand(uint32_t id);
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;
    /// The targets after this frame: the document's and the application's commands.
    void SetCommandTargets(ICommandTarget* document, ICommandTarget* application);

    // Editor frames and menus.
    void SetActiveFloatingWindow(bool activated, CFloatingWnd* window);
    CFloatingWnd* GetActiveFloatingWindow() const;
    /// Shows `menu` in the menu bar (null: this frame's own menu).
    void SetMenuResource(CMenuResource* menu);
    CMenuResource* GetMenuResource() const { return m_ShownMenu; }
    CMenuResource* GetDefaultMenu() const { return m_DefaultMenu.get(); }
    void DrawMenuBar();

    // The drop-downs: false (and nothing shown) without a configuration or with nothing to list.
    bool BuildPanelsMenu(QMenu& menu);
    bool BuildViewsMenu(QMenu& menu);
    void SetPanelSource(PanelSource source) { m_PanelSource = std::move(source); }

    /// The system asks to end the session: allowed without a configuration; otherwise refused
    /// and "ZEZ:ShutdownWhileRunning" posted.
    bool OnQueryEndSession();
    /// "ZEZ:UpdateSwitched", "ZEZ:UpdatePresets", "ZEZ:UpdateGpis".
    void OnUpdateSwitched(uint64_t wParam, int64_t lParam);
    void OnUpdatePresets(uint64_t wParam, int64_t lParam);
    void OnUpdateGpis(uint64_t wParam);
    /// Destroys the window without asking (shut-down).
    void CloseWithoutAsking();
    /// Runs the close question modally and says whether it was confirmed (tests answer it
    /// without a person); unset: the dialog's own loop.
    using DialogRunner = std::function<bool(QDialog& dialog)>;
    void SetDialogRunner(DialogRunner runner) { m_DialogRunner = std::move(runner); }
    /// The close question of the application or (`configurationOnly`) of the open configuration
    /// (the document's "Schließen"): on a live server with a configuration open the live close,
    /// else the application's or the configuration's; true when confirmed (traced). Without a
    /// user interface nobody can answer: the application's close goes on, a configuration stays.
    bool ConfirmClose(bool configurationOnly = false);
    /// A modified configuration asks whether to save it first: Yes saves ("Speichern"; a save
    /// that did not happen keeps it), No leaves it, Cancel keeps it; true when the close may go on.
    bool SaveModified();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateToolBar();
    void ShowDropDown(uint32_t command);
    void UpdateToolBar();
    CMatrix_Document* OpenDocument() const;

    CApplication& m_App;
    CWnd_Snapper m_Snapper;
    int m_BarHeight = 0;
    bool m_ShowSplash = true;
    bool m_Closing = false;
    QToolBar* m_ToolBar = nullptr;
    std::unique_ptr<CMenuResource> m_DefaultMenu;
    CMenuResource* m_ShownMenu = nullptr;
    QPointer<CFloatingWnd> m_ActiveFloating;
    ICommandTarget* m_DocumentTarget = nullptr;
    ICommandTarget* m_ApplicationTarget = nullptr;
    QTimer m_ShowTimer;
    QTimer m_Housekeeping;
    QTimer m_UpdateTimer;
    PanelSource m_PanelSource;
    DialogRunner m_DialogRunner;
};

/// The process's main frame (null while there is none).
CMainFrame* GetMainFrame();
void SetMainFrame(CMainFrame* frame);
