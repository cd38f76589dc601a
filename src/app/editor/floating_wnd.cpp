/*
 * Takes a frame from its class name to its close. CreateFrame makes the object, LoadFrame or
 * CreateNested stores the context and calls the virtual OnCreate and OnCreateClient, and
 * InitialUpdateFrame must follow once the views exist. Menu and shortcut commands meet in Route,
 * which decides whether the main frame or this frame is asked first. m_ActiveView steers unhandled
 * commands, find requests and the document lookup.
 */
#include "app/editor/floating_wnd.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>

#include <map>

#include "app/editor/main_frame.h"
#include "core/seam_registry.h"
#include "core/trace.h"
#include "ui/controls/find_dialog.h"
#include "ui/editor_strings.h"

namespace floating_wnd {

std::optional<QRect>& DefaultRect()
{
    static std::optional<QRect> rect;
    return rect;
}

// Built on first use, so a registration made during static initialization already finds the map.
std::map<std::string, FrameFactory>& Factories()
{
    static std::map<std::string, FrameFactory> factories;
    return factories;
}

}  // namespace floating_wnd

CFloatingWnd::CFloatingWnd() : QMainWindow(nullptr, Qt::Window)
{
    // An accepted close deletes the frame, so it has to be created with new, and pointers to it
    // end there.
    setAttribute(Qt::WA_DeleteOnClose);
    setAcceptDrops(true);
    m_DragHover.setSingleShot(true);
    m_DragHover.setInterval(kDragHoverMs);
    QObject::connect(&m_DragHover, &QTimer::timeout, [this] { OnDragHoverTimer(); });
    m_DropTarget.Register(this);
}

CFloatingWnd::~CFloatingWnd()
{
    // The dialog's callback works on this frame's members, so it is deleted while they still
    // exist.
    if (m_FindDialog)
        delete m_FindDialog.data();
    if (CMainFrame* main = GetMainFrame())
        main->SetActiveFloatingWindow(false, this);
}

void CFloatingWnd::SetDefaultFrameRect(std::optional<QRect> rect)
{
    floating_wnd::DefaultRect() = rect;
}

QRect CFloatingWnd::DefaultFrameRect()
{
    if (floating_wnd::DefaultRect())
        return *floating_wnd::DefaultRect();
    // The window system's default: three quarters of the screen, below the main frame's bar.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 1024);
    static int cascade = 0;
    // Successive windows step 24 pixels down and right and start over after eight: offsets 0, 24,
    // up to 168, then 0 again.
    const int offset = 24 * (cascade++ % 8);
    return QRect(area.x() + 40 + offset, area.y() + 80 + offset, area.width() * 3 / 4, area.height() * 3 / 4);
}

bool CFloatingWnd::LoadFrame(int resourceId, const CCreateContext& context)
{
    m_ResourceId = resourceId;
    m_Context = context;
    const std::string text = LoadEditorString(static_cast<uint32_t>(resourceId));
    // Without a line feed find returns npos, and substr then takes the whole text as the title.
    setWindowTitle(QString::fromStdString(text.substr(0, text.find('\n'))));
    setGeometry(DefaultFrameRect());
    // A failure here returns before the menu and the shortcuts are made.
    if (!OnCreate() || !OnCreateClient(context))
        return false;
    m_Menu = LoadMenuResource(
        resourceId, [this](uint32_t id) { Route(id); },
        [this](uint32_t id) {
            SCommandState state;
            // With a main frame its answer stands alone; the frame's own state is only the
            // fallback without one.
            if (CMainFrame* main = GetMainFrame())
                return main->UpdateCommand(id);
            OnUpdateCommand(id, state);
            return state;
        });
    InstallAccelerators(resourceId);
    return true;
}

bool CFloatingWnd::CreateNested(QWidget* parent, const CCreateContext& context)
{
    // A child widget: no window flags, nothing deletes it on a close of its own.
    setParent(parent);
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Stored before the virtual calls because MakeView reads m_Context, not the argument.
    m_Context = context;
    return OnCreate() && OnCreateClient(context);
}

void CFloatingWnd::InstallAccelerators(int resourceId)
{
    // The document has no table of its own and the main frame's default is 129, so every frame
    // translates keys with table 129 (its own, when it has one, is the same).
    (void)resourceId;
    for (const SAccelerator& accelerator : LoadAcceleratorTable(129))
    {
        auto* shortcut = new QShortcut(accelerator.keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        // The command is copied into the closure, since the loop's accelerator is gone when the
        // key is pressed.
        QObject::connect(shortcut, &QShortcut::activated, this, [this, id = accelerator.command] { Route(id); });
    }
}

void CFloatingWnd::Route(uint32_t id)
{
    if (CMainFrame* main = GetMainFrame(); main && main->GetActiveFloatingWindow() == this)
    {
        main->OnCmdMsg(id);
        return;
    }
    // A frame that is not the main frame's active one tries its own handlers first, so its command
    // does not start at another frame; only an unhandled id moves on.
    if (!OnCommand(id))
        if (CMainFrame* main = GetMainFrame())
            main->OnCmdMsg(id);
}

void CFloatingWnd::InitialUpdateFrame()
{
    show();
    // The search goes through all levels of children, so the views of nested pane frames are
    // updated here too.
    for (CView* view : findChildren<CView*>())
        view->OnInitialUpdate();
    UpdateMainMenu();
}

bool CFloatingWnd::OnCreate()
{
    return true;
}

void CFloatingWnd::DetachSubject()
{
    // Cleared first, so a view made later from this context does not receive the old subject.
    m_Context.subject = nullptr;
    for (CView* view : findChildren<CView*>())
        view->DetachSubject();
}

CView* CFloatingWnd::MakeView(const std::string& viewClass, QWidget* parent)
{
    CView* view = CreateView(viewClass, m_Context, this);
    view->setParent(parent);
    return view;
}

CView* CFloatingWnd::ReplaceSplitterPane(QSplitter& splitter, int pane, const std::string& viewClass)
{
    // A pane equal to the count is allowed and adds a pane at the end: with two panes, 2 appends
    // and 3 gives null.
    if (pane < 0 || pane > splitter.count())
        return nullptr;
    auto* old = dynamic_cast<CView*>(splitter.widget(pane));
    // A view that already fits is returned untouched: no second initial update and no change of
    // the active view.
    if (old && old->IsKindOf(viewClass))
        return old;
    // Saved before the panes change, because the splitter shares out its space again when one is
    // added or removed.
    const QList<int> sizes = splitter.sizes();
    CView* view = MakeView(viewClass, &splitter);
    if (old)
    {
        view->resize(old->size());
        splitter.replaceWidget(pane, view);
        // The document stays open: only the view goes.
        delete old;
    }
    else
        splitter.insertWidget(pane, view);
    splitter.setSizes(sizes);
    view->show();
    view->OnInitialUpdate();
    SetActiveView(view);
    return view;
}

bool CFloatingWnd::OnCreateClient(const CCreateContext& context)
{
    CView* view = MakeView(context.viewClass, this);
    setCentralWidget(view);
    SetActiveView(view);
    return true;
}

void CFloatingWnd::SetActiveView(CView* view)
{
    // The pointer is a QPointer, so it turns null by itself when the view is deleted; users of it
    // test for null.
    m_ActiveView = view;
}

CMatrix_Document* CFloatingWnd::GetActiveDocument() const
{
    if (m_ActiveView && m_ActiveView->GetDocument())
        return m_ActiveView->GetDocument();
    return m_Context.document;
}

bool CFloatingWnd::CanCloseViews() const
{
    // This asks about the document's views, not just this frame's, so a module tree in another
    // frame can keep this one open.
    for (CView* view : GetDocumentViews(GetActiveDocument()))
        if (view->IsKindOf("CView_ModuleTree") && !view->CanClose())
            return false;
    return true;
}

void CFloatingWnd::UpdateMainMenu()
{
    CMainFrame* main = GetMainFrame();
    if (!main)
        return;
    // The document has no menu of its own: the frame's default menu (only 129 has one).
    if (GetActiveDocument() && m_Menu)
        main->SetMenuResource(m_Menu.get());
    // The redraw happens even when this frame had no menu to lend.
    main->DrawMenuBar();
}

bool CFloatingWnd::IsFindView(const CView&) const
{
    // By default no view takes find requests: the dialog can open, but OnFindReplace passes
    // nothing on until a derived frame overrides this.
    return false;
}

void CFloatingWnd::OnFind()
{
    // A view with its own search comes first; the shared dialog is used only when RunOwnFind
    // reports false.
    if (m_ActiveView && IsFindView(*m_ActiveView) && m_ActiveView->RunOwnFind())
        return;
    if (m_FindDialog)
        return;
    auto* dialog = new CFindReplaceDialog(m_LastSearchText, this, [this](CFindReplaceDialog& d) { OnFindReplace(d); });
    m_FindDialog = dialog;
    dialog->show();
}

void CFloatingWnd::OnFindNext()
{
    if (m_ActiveView && IsFindView(*m_ActiveView) && m_ActiveView->RunOwnFind())
        return;
    // An open dialog is treated as if it had sent the request itself; without one, repeating opens
    // it.
    if (m_FindDialog)
        OnFindReplace(*m_FindDialog);
    else
        OnFind();
}

void CFloatingWnd::OnFindReplace(CFindReplaceDialog& dialog)
{
    // The closing dialog leaves its text for the next one, and the pointer is cleared at once so
    // that OnFind can open a new dialog.
    if (dialog.IsTerminating())
    {
        m_LastSearchText = dialog.GetFindString();
        m_FindDialog = nullptr;
        return;
    }
    if (!dialog.FindNext())
        return;
    if (m_ActiveView && IsFindView(*m_ActiveView))
        m_ActiveView->FindNext(dialog);
}

bool CFloatingWnd::OnCommand(uint32_t id)
{
    switch (id)
    {
    case editor_command::kEditFind:
        OnFind();
        return true;
    case editor_command::kEditRepeat:
        OnFindNext();
        return true;
    default:
        // The rest goes to the active view when it handles commands.
        if (auto* view = dynamic_cast<ICommandTarget*>(m_ActiveView.data()))
            return view->OnCommand(id);
        // False tells Route to offer the command to the main frame.
        return false;
    }
}

bool CFloatingWnd::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    if (id == editor_command::kEditFind || id == editor_command::kEditRepeat)
    {
        state.enabled = m_ActiveView && IsFindView(*m_ActiveView);
        // True means the question was answered, even when the answer is disabled.
        return true;
    }
    // The rest is the active view's, as its commands are (palette check marks follow its tool).
    if (auto* view = dynamic_cast<ICommandTarget*>(m_ActiveView.data()))
        return view->OnUpdateCommand(id, state);
    return false;
}

bool CFloatingWnd::OnCloseFrame()
{
    return true;
}

void CFloatingWnd::OnDragHoverTimer()
{
    m_DragHover.stop();
    activateWindow();
    raise();
    setFocus(Qt::OtherFocusReason);
}

bool CFloatingWnd::event(QEvent* event)
{
    // The snapper sees the event before Qt handles it; a nested frame is skipped because it is not
    // a window of its own.
    if (CMainFrame* main = GetMainFrame(); main && !IsNested())
        main->GetSnapper().OnMessage(this, event);
    return QMainWindow::event(event);
}

void CFloatingWnd::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // A pane frame is active with its outer frame, which lends the menu.
    if (event->type() != QEvent::ActivationChange || IsNested())
        return;
    UpdateMainMenu();
    // Activation changes arrive on gaining and on losing it, and only a gain makes this the active
    // floating window.
    if (isActiveWindow())
        if (CMainFrame* main = GetMainFrame())
            main->SetActiveFloatingWindow(true, this);
}

void CFloatingWnd::mousePressEvent(QMouseEvent* event)
{
    if (!IsNested())
        UpdateMainMenu();
    QMainWindow::mousePressEvent(event);
}

void CFloatingWnd::closeEvent(QCloseEvent* event)
{
    // OnCloseFrame may hide the frame, so it is asked only after the views agree. Ignoring the
    // event also prevents the delete on close.
    if (!CanCloseViews() || !OnCloseFrame())
    {
        event->ignore();
        return;
    }
    event->accept();
}

MV_SEAM("editor: RegisterFrameClass", !floating_wnd::Factories().empty());

void RegisterFrameClass(const std::string& frameClass, FrameFactory factory)
{
    // A second registration under the same name replaces the first.
    floating_wnd::Factories()[frameClass] = std::move(factory);
}

CFloatingWnd* CreateFrame(const std::string& frameClass)
{
    const auto& factories = floating_wnd::Factories();
    const auto it = factories.find(frameClass);
    // An empty factory counts as unregistered, since calling an empty std::function throws.
    if (it == factories.end() || !it->second)
        return nullptr;
    CFloatingWnd* frame = it->second();
    // The name is set after construction, so a frame's constructor still sees it empty.
    if (frame)
        frame->SetFrameClass(frameClass);
    return frame;
}
