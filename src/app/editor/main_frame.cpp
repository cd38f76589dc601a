/*
 * Builds the bar at the top of the screen, carries command ids to whoever handles them and decides
 * whether the program may close. Menu entries, tool-bar buttons, accelerators and drop-down
 * entries call OnCmdMsg, and UpdateCommand asks the same targets in the same order for a command's
 * state. Create must succeed first: it makes the menu, the tool bar and the bar height that
 * OnShowTimer uses. The document is looked up afresh for each use, so every path here copes with
 * none being open. A close runs through closeEvent, which asks its questions and then ends the
 * message loop.
 */
#include "app/editor/main_frame.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QToolButton>

#include "app/application.h"
#include "app/editor/floating_wnd.h"
#include "core/color.h"
#include "core/trace.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/signal.h"
#include "model/signal_collection.h"
#include "model/view_information.h"
#include "panels/model/panel.h"
#include "panels/runtime/panel_runtime_services.h"
#include "ui/controls/program_icons.h"
#include "ui/controls/tool_pictures.h"
#include "ui/controls/server_status_strip.h"
#include "ui/controls/splash.h"
#include "ui/controls/window_kit.h"
#include "ui/dialogs/app/life_cycle_dialogs.h"

namespace main_frame {

// Not owned: SetMainFrame stores it, and the destructor of the registered frame resets it to null.
CMainFrame* g_MainFrame = nullptr;


// Adding a popup does not hand it to the bar, and clearing the bar does not delete it. The popups
// stay with the menu resource, which has to live as long as it is shown.
void RedrawMenus(QMenuBar* bar, CMenuResource* menu)
{
    bar->clear();
    if (!menu)
        return;
    for (QMenu* popup : menu->Menus())
        bar->addMenu(popup);
}

}  // namespace main_frame

// 23854 "Alarms" opens the alarm window, beside the modules window's button (the window has
// no other opener).
const std::vector<SToolBarEntry>& GetMainToolBar()
{
    // Separators have no tool tip, so test the command before reading the text. The order matters
    // beyond the looks: a button's place among the non-separators is also its picture number.
    static const std::vector<SToolBarEntry> entries = {
        {57600, "New"},          {57601, "Open"},          {57603, "Save"},       {23834, "Transfer Config"},
        {0, nullptr},            {57635, "Delete"},        {57634, "Copy"},       {57637, "Paste"},
        {0, nullptr},            {57664, "About"},         {0, nullptr},          {22776, "System Properties"},
        {22775, "Communication Setup"}, {0, nullptr},      {23614, "Master Matrix"}, {22784, "Views"},
        {0, nullptr},            {22771, "Signal Paths"},  {23740, "Pseudo Devices"}, {23800, "Boxing"},
        {0, nullptr},            {22954, "GPIs"},          {23735, "GPIs"},       {22772, "Panels"},
        {22785, "Storage Groups"}, {22905, "Monitor Walls"}, {23509, "UMDs"},     {0, nullptr},
        {23683, "Gadgets"},      {23853, "Meta Gadgets"},  {23851, "Modules"},    {23854, "Alarms"},
        {0, nullptr},            {22786, "Timers"},        {23750, "Timeline"},   {23619, "Pictures"},
        {0, nullptr},            {22780, "Normal Matrix View"},
    };
    return entries;
}

CMainFrame* GetMainFrame()
{
    return main_frame::g_MainFrame;
}

void SetMainFrame(CMainFrame* frame)
{
    main_frame::g_MainFrame = frame;
}

// Only prepares the timers; Create starts them, so a frame that was never created stays hidden and
// idle.
CMainFrame::CMainFrame(CApplication& app)
    : QMainWindow(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_App(app),
      m_Snapper(kSnapDistance, this)
{
    setWindowTitle("Morvantis");
    QIcon icon;
    for (int size : {16, 32, 48})
        icon.addPixmap(LoadIconSized(kProgramIcon, size));
    setWindowIcon(icon);
    m_ShowTimer.setSingleShot(true);
    m_ShowTimer.setInterval(kShowTimerMs);
    QObject::connect(&m_ShowTimer, &QTimer::timeout, this, [this] { OnShowTimer(); });
    m_Housekeeping.setInterval(kHousekeepingMs);
    QObject::connect(&m_Housekeeping, &QTimer::timeout, this, [this] { OnHousekeepingTimer(); });
    m_UpdateTimer.setInterval(250);
    QObject::connect(&m_UpdateTimer, &QTimer::timeout, this, [this] { UpdateToolBar(); });
    // The default source, which SetPanelSource can replace. A null component still gives an entry,
    // with an empty name, so that later panels keep their positions.
    m_PanelSource = [](CMatrix_Document& document) {
        std::vector<SPanelMenuEntry> entries;
        for (CMatrix_Component* component : document.GetMatrix().GetPanels())
        {
            // Every entry of the list counts for the commands, a panel or not.
            if (const auto* panel = dynamic_cast<const CPanel*>(component))
                entries.push_back({panel->GetPanelNumber(), panel->GetName(), panel->GetQuickStartGroup()});
            else
                entries.push_back({CMatrix::PanelNumberOf(component), component ? component->GetShortName() : "", ""});
        }
        return entries;
    };
}

// The menu bar belongs to the base class and outlives m_DefaultMenu, so it is emptied while the
// menus still exist. The global pointer is reset only if it names this frame, which leaves another
// registered frame alone.
CMainFrame::~CMainFrame()
{
    CWnd_Splash::HideSplash();
    menuBar()->clear();
    if (GetMainFrame() == this)
        SetMainFrame(nullptr);
}

// Returns false when menu 129 cannot be loaded, before any tool bar exists or timer runs. Call it
// once per frame: a second call would add another tool bar and a second set of accelerators.
bool CMainFrame::Create(bool showSplash)
{
    m_ShowSplash = showSplash;
    m_DefaultMenu = LoadMenuResource(
        129, [this](uint32_t id) { OnCmdMsg(id); }, [this](uint32_t id) { return UpdateCommand(id); });
    if (!m_DefaultMenu)
        return false;
    // Has to come before the height is measured, because the menu bar's size hint depends on its
    // entries. With a hint of 22 pixels the whole bar becomes 22 + 37 = 59 pixels high.
    SetMenuResource(nullptr);
    // The bar: the menu bar's own height plus 37 pixels.
    m_BarHeight = menuBar()->sizeHint().height() + kExtraBarHeight;
    CreateToolBar();
    for (const SAccelerator& accelerator : LoadAcceleratorTable(129))
    {
        // Shortcuts work through actions added to the window itself, so they need no menu entry.
        // The id is captured by value because the table entry is gone after the loop.
        QAction* action = new QAction(this);
        action->setShortcut(accelerator.keys);
        action->setShortcutContext(Qt::WindowShortcut);
        QObject::connect(action, &QAction::triggered, this, [this, id = accelerator.command] { OnCmdMsg(id); });
        addAction(action);
    }
    m_ShowTimer.start();
    m_Housekeeping.start();
    m_UpdateTimer.start();
    CWnd_ServerStatus::CreateServerStatus(this);
    CWnd_Splash::EnableSplash(showSplash);
    CWnd_Splash::ShowSplash(this);
    return true;
}

void CMainFrame::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // The strip is a single shared window that may have another parent or not exist; it is moved
    // only while it sits in this frame.
    if (CWnd_ServerStatus* strip = CWnd_ServerStatus::Get(); strip && strip->parentWidget() == this)
        strip->PositionServerStatus(this);
}

void CMainFrame::CreateToolBar()
{
    auto* toolBar = new CControl_TrueColorToolBar(this);
    toolBar->setWindowTitle("Morvantis");
    m_ToolBar = toolBar;
    m_ToolBar->setObjectName(QString::number(0xE800));
    m_ToolBar->setIconSize(QSize(24, 24));
    m_ToolBar->setMovable(false);
    m_ToolBar->setFloatable(false);
    // The bar's 37 pixels below the menu bar are the tool bar's.
    m_ToolBar->setFixedHeight(kExtraBarHeight);
    addToolBar(Qt::TopToolBarArea, m_ToolBar);
    // Counts buttons without separators, and becomes the number of pictures announced below.
    size_t index = 0;
    for (const SToolBarEntry& entry : GetMainToolBar())
    {
        if (!entry.command)
        {
            m_ToolBar->addSeparator();
            continue;
        }
        QAction* action = m_ToolBar->addAction(QString::fromUtf8(entry.toolTip));
        ++index;
        action->setToolTip(QString::fromUtf8(entry.toolTip));
        action->setData(entry.command);
        QObject::connect(action, &QAction::triggered, this, [this, id = entry.command] { OnCmdMsg(id); });
        if (entry.command == editor_command::kPanels || entry.command == editor_command::kViews)
        {
            auto* button = qobject_cast<QToolButton*>(m_ToolBar->widgetForAction(action));
            auto* menu = new QMenu(button);
            button->setMenu(menu);
            button->setPopupMode(QToolButton::MenuButtonPopup);
            // The menu is rebuilt at each opening, so it shows the current configuration. The
            // signal comes before the menu is on screen, so an empty one is closed through the
            // event queue, once the opening has gone through.
            QObject::connect(menu, &QMenu::aboutToShow, this, [this, menu, id = entry.command] {
                menu->clear();
                const bool filled = id == editor_command::kPanels ? BuildPanelsMenu(*menu) : BuildViewsMenu(*menu);
                if (!filled)
                    QMetaObject::invokeMethod(menu, &QMenu::close, Qt::QueuedConnection);
            });
        }
    }
    // Bitmaps 443, 446 and 445: the normal, hot and disabled faces of the buttons.
    std::vector<std::pair<uint32_t, QString>> buttons;
    // Same filter and order as the loop above, so position and picture number agree. "Delete" is
    // entry 5 counted from 0, but button 4, because the separator before it does not count.
    for (const SToolBarEntry& entry : GetMainToolBar())
        if (entry.command)
            buttons.emplace_back(entry.command, QString::fromUtf8(entry.toolTip));
    // The function keeps its own copy of the list, so it does not depend on this method's local
    // variable.
    SetMainToolBarPictures(
        [buttons](int button) {
            const auto& [command, tip] = buttons[static_cast<size_t>(button)];
            return CommandPictureOrTile(command, tip, static_cast<size_t>(button), 24).pixmap(24, 24);
        },
        static_cast<int>(index));
    toolBar->LoadTrueColorToolBar(24, 443, 446, 445);
    // The normal face of a drawn picture stays scalable, so that a screen with more pixels per
    // point shows it sharp; the hot and disabled faces come from the bar's bitmaps.
    for (QAction* action : m_ToolBar->actions())
    {
        if (action->isSeparator())
            continue;
        // A command without a drawn picture keeps the icon made from the bitmaps.
        QIcon picture = CommandPicture(action->data().toUInt());
        if (picture.isNull())
            continue;
        // Taken before setIcon replaces the action's icon, since the hot and disabled faces are
        // read from it. A mode without a bitmap is left out, and Qt then derives that face from
        // the picture.
        const QIcon faces = action->icon();
        for (QIcon::Mode mode : {QIcon::Active, QIcon::Disabled})
            if (!faces.availableSizes(mode).isEmpty())
                picture.addPixmap(faces.pixmap(QSize(24, 24), mode), mode);
        action->setIcon(picture);
    }
}

// Null before the tool bar exists and for a command without a button. Separators are passed over,
// so 0 finds nothing.
QToolButton* CMainFrame::GetToolButton(uint32_t command) const
{
    if (!m_ToolBar)
        return nullptr;
    for (QAction* action : m_ToolBar->actions())
        if (!action->isSeparator() && action->data().toUInt() == command)
            return qobject_cast<QToolButton*>(m_ToolBar->widgetForAction(action));
    return nullptr;
}

// Polled by the 250 ms timer, so a button can lag behind a change by about a quarter of a second.
// Only the enabled part of the state is used.
void CMainFrame::UpdateToolBar()
{
    if (!m_ToolBar)
        return;
    for (QAction* action : m_ToolBar->actions())
        if (!action->isSeparator())
            action->setEnabled(UpdateCommand(action->data().toUInt()).enabled);
}

void CMainFrame::OnShowTimer()
{
    m_ShowTimer.stop();
    // Across the top of the screen, at the bar height; top-most (the window flags).
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen only the position and width of this rectangle count: the bar lies at 0,0
    // and is 1280 pixels wide, while its height still comes from m_BarHeight.
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1280, 1024);
    setGeometry(area.x(), area.y(), area.width(), m_BarHeight);
    show();
}

void CMainFrame::OnHousekeepingTimer()
{
    TraceConnect();
}

// --- commands -------------------------------------------------------------------------------------------

void CMainFrame::SetCommandTargets(ICommandTarget* document, ICommandTarget* application)
{
    // Plain pointers, not owned: the targets must outlive their use here or be replaced by null,
    // which leaves them out of the routing.
    m_DocumentTarget = document;
    m_ApplicationTarget = application;
}

// The first target that returns true ends the search, so an active editor frame can take a command
// before this frame sees it. The document's target is asked only while a document is open. False
// means that nobody handled the id.
bool CMainFrame::OnCmdMsg(uint32_t id)
{
    if (m_ActiveFloating && m_ActiveFloating->OnCommand(id))
        return true;
    if (OnCommand(id))
        return true;
    if (m_DocumentTarget && OpenDocument() && m_DocumentTarget->OnCommand(id))
        return true;
    return m_ApplicationTarget && m_ApplicationTarget->OnCommand(id);
}

// One state object is passed along the chain, and the first target that answers decides it. If
// nobody answers, the caller gets the state as the targets left it, which starts out as the
// default.
SCommandState CMainFrame::UpdateCommand(uint32_t id)
{
    SCommandState state;
    if (m_ActiveFloating && m_ActiveFloating->OnUpdateCommand(id, state))
        return state;
    if (OnUpdateCommand(id, state))
        return state;
    if (m_DocumentTarget && OpenDocument() && m_DocumentTarget->OnUpdateCommand(id, state))
        return state;
    if (m_ApplicationTarget && m_ApplicationTarget->OnUpdateCommand(id, state))
        return state;
    return state;
}

bool CMainFrame::OnCommand(uint32_t id)
{
    // True even if the user then refuses the close: the command was handled, and no later target
    // should see it.
    if (id == editor_command::kAppExit)
    {
        close();
        return true;
    }
    return false;
}

bool CMainFrame::OnUpdateCommand(uint32_t, SCommandState&)
{
    return false;
}

CMatrix_Document* CMainFrame::OpenDocument() const
{
    return GetMatrixDocument();
}

// --- editor frames and menus ------------------------------------------------------------------------------

void CMainFrame::SetActiveFloatingWindow(bool activated, CFloatingWnd* window)
{
    // Activation only records the window; its menu comes through SetMenuResource.
    if (activated)
    {
        m_ActiveFloating = window;
        return;
    }
    // A frame that goes away never leaves its menu behind.
    const bool lent = window && m_ShownMenu && m_ShownMenu == window->GetDefaultMenu();
    // Covers a deactivation that arrives late. If B became active while A's menu is still shown,
    // A's deactivation brings back the default menu but leaves B active. If B's menu is already
    // up, nothing happens.
    if (window != m_ActiveFloating && !lent)
        return;
    if (window == m_ActiveFloating)
        m_ActiveFloating = nullptr;
    SetMenuResource(nullptr);
    DrawMenuBar();
}

CFloatingWnd* CMainFrame::GetActiveFloatingWindow() const
{
    return m_ActiveFloating;
}

void CMainFrame::SetMenuResource(CMenuResource* menu)
{
    CMenuResource* show = menu ? menu : m_DefaultMenu.get();
    // Compares pointers only, so a menu whose popups changed in place is not redrawn by passing it
    // again.
    if (show == m_ShownMenu)
        return;
    m_ShownMenu = show;
    main_frame::RedrawMenus(menuBar(), m_ShownMenu);
}

void CMainFrame::DrawMenuBar()
{
    menuBar()->update();
}

bool CMainFrame::BuildPanelsMenu(QMenu& menu)
{
    CMatrix_Document* document = OpenDocument();
    if (!document)
        return false;
    // The mode command goes out before the list is read, and also when the list then turns out
    // empty.
    OnCmdMsg(editor_command::kMenuModePanels);
    const SMenuModel model = BuildPanelMenuModel(m_PanelSource ? m_PanelSource(*document) : std::vector<SPanelMenuEntry>{});
    if (model.IsEmpty())
        return false;
    FillMenu(menu, model, [this](uint32_t id) { OnCmdMsg(id); });
    return true;
}

bool CMainFrame::BuildViewsMenu(QMenu& menu)
{
    CMatrix_Document* document = OpenDocument();
    if (!document)
        return false;
    OnCmdMsg(editor_command::kMenuModeViews);
    std::vector<std::string> names;
    for (CMatrix_Component* view : document->GetMatrix().GetViews())
    {
        const auto* information = dynamic_cast<const CMatrix_ViewInformation*>(view);
        // A null view still adds an empty name, so that the following names keep their positions
        // in the list.
        names.push_back(information ? information->GetName() : view ? view->GetShortName() : std::string());
    }
    const SMenuModel model = BuildViewMenuModel(names);
    if (model.IsEmpty())
        return false;
    FillMenu(menu, model, [this](uint32_t id) { OnCmdMsg(id); });
    return true;
}

// --- system and engine messages ---------------------------------------------------------------------------

bool CMainFrame::OnQueryEndSession()
{
    if (!OpenDocument())
        return true;
    // Posted rather than handled here, so the system gets its refusal at once.
    m_App.PostThreadMessage(EUiMessage::ShutdownWhileRunning);
    return false;
}

void CMainFrame::OnUpdateSwitched(uint64_t wParam, int64_t lParam)
{
    // Two zeros mean switched signals; other values are passed on as a preset update. A document's
    // address with 5, for example, ends in OnTargetSwitched(5).
    if (wParam == 0 && lParam == 0)
    {
        // The panel contexts hear of the switched targets first, then the views.
        const std::unique_ptr<CMatrix_SignalCollection> switched = FanOutSwitchedSignals();
        // The collection is freed when this block ends, so it is valid for the views only during
        // the call.
        if (switched)
            if (CMatrix_Document* document = OpenDocument())
                document->UpdateAllViews(nullptr, static_cast<int32_t>(EViewUpdateHint::SignalsSwitched), switched.get());
        return;
    }
    OnUpdatePresets(wParam, lParam);
}

void CMainFrame::OnUpdatePresets(uint64_t wParam, int64_t lParam)
{
    CMatrix_Document* document = OpenDocument();
    // The address is compared, never dereferenced, so a message meant for a document that is no
    // longer the open one is dropped. The range check protects the cast to int: 2147483648 would
    // not fit and is ignored.
    if (!document || wParam != reinterpret_cast<uintptr_t>(document) || lParam < 0 || lParam > INT32_MAX)
        return;
    document->OnTargetSwitched(static_cast<int>(lParam));
}

void CMainFrame::OnUpdateGpis(uint64_t wParam)
{
    CMatrix_Document* document = OpenDocument();
    // The same address check as for presets drops messages meant for another document.
    if (document && wParam == reinterpret_cast<uintptr_t>(document))
        document->OnGpisChanged();
}

// --- closing ----------------------------------------------------------------------------------------------

bool CMainFrame::ConfirmClose(bool configurationOnly)
{
    // A live server with a configuration loaded gets the close that cannot be confirmed for its
    // first ten seconds.
    const bool live = m_App.IsLiveServer() && OpenDocument();
    // Live takes precedence over configurationOnly, here and in the choice of the dialog.
    const char* what = live ? "the live configuration" : configurationOnly ? "the configuration" : "the application";
    if (!m_App.GetUserInterface())
    {
        // Nobody to confirm it: the application's close goes on, a configuration keeps running.
        const bool confirmed = !configurationOnly;
        TracePlain("Close of %s %s: nobody to confirm it\n", what, confirmed ? "confirmed" : "cancelled");
        return confirmed;
    }
    std::unique_ptr<QDialog> dialog;
    if (live)
        dialog = std::make_unique<CDialog_LiveConfigurationClose>(this);
    else if (configurationOnly)
        dialog = std::make_unique<CDialog_ConfigurationClose>(this);
    else
        dialog = std::make_unique<CDialog_ApplicationClose>(this);
    // A runner set by SetDialogRunner replaces the modal loop. It must not keep the dialog, which
    // is destroyed on return.
    const bool confirmed = m_DialogRunner ? m_DialogRunner(*dialog) : dialog->exec() == QDialog::Accepted;
    TracePlain("Close of %s %s\n", what, confirmed ? "confirmed" : "cancelled");
    return confirmed;
}

// Without a document, a change or a user interface there is no question and the close may go on.
bool CMainFrame::SaveModified()
{
    CMatrix_Document* document = OpenDocument();
    IUserInterface* ui = m_App.GetUserInterface();
    if (!document || !document->IsModified() || !ui)
        return true;
    // The two escaped bytes are the UTF-8 form of the capital A umlaut; the letter n after them is
    // no hex digit and so ends the escape.
    SUserMessage question{"Morvantis",
                          "\xC3\x84nderungen in \"" + document->GetTitle() + "\" speichern?",
                          EMessageButtons::YesNoCancel, EMessageIcon::Exclamation, EMessageAnswer::Yes};
    // Nobody to answer: nothing is lost and the program keeps running.
    question.unattendedAnswer = EMessageAnswer::Cancel;
    switch (ui->Ask(question).answer)
    {
    case EMessageAnswer::Yes:
        OnCmdMsg(editor_command::kFileSave);
        // The document's own flag decides, because OnCmdMsg only reports that somebody took the
        // command. A save that was cancelled or failed leaves the flag set and stops the close.
        return !document->IsModified();
    case EMessageAnswer::No:
        return true;
    default:
        return false;
    }
}

// The close question comes first, and the save question follows only if it was confirmed. Refusing
// either keeps the window and its timers running. Once m_Closing is set, a further close event
// passes without questions.
void CMainFrame::closeEvent(QCloseEvent* event)
{
    if (!m_Closing && (!ConfirmClose() || !SaveModified()))
    {
        event->ignore();
        return;
    }
    m_Closing = true;
    m_Housekeeping.stop();
    m_UpdateTimer.stop();
    event->accept();
    // The window is gone: the loop ends and the shut-down runs.
    if (auto* loop = dynamic_cast<IMessageLoop*>(m_App.GetUserInterface()))
        loop->Quit(0);
}

// Only hides the window; the object lives on until its owner deletes it. The show timer is stopped
// too, since a bar that has not appeared yet would otherwise still come up. Setting m_Closing lets
// a later close event through unasked.
void CMainFrame::CloseWithoutAsking()
{
    m_Closing = true;
    m_Housekeeping.stop();
    m_UpdateTimer.stop();
    m_ShowTimer.stop();
    hide();
}
