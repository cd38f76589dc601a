/*
 * Shows the matrix's modules as a tree under their kinds and lets the user create, edit and delete
 * them. Rebuild reads the matrix into m_Rows and fills the tree from it, so both hold the same
 * modules at the same positions. A selection is kept in m_pSelected and sent to the document's
 * other views, and the commands act on that pointer. Updates from other windows come in through
 * OnUpdate, which takes a deleted module out before the pointer to it goes bad.
 */
#include "ui/views/alarm_tree_view.h"

#include <QEvent>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/editor/document_templates.h"
#include "app/editor/editor_document.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/frame_family.h"
#include "core/read_write_lock.h"
#include "document/drag_components.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "modules/module.h"
#include "ui/controls/registered_messages.h"
#include "ui/dialogs/modules/module_page_rules.h"
#include "ui/dialogs/modules/module_sheet.h"
#include "ui/dialogs/objects/group_list_page.h"
#include "ui/editor_strings.h"
#include "ui/panel_editor/properties/object_properties.h"

namespace alarm_tree_view {

// The first and the last of these hints are received in OnUpdate, while 56 is the one this view
// sends out itself.
constexpr int32_t kHintObjectsDeleted = 24;
constexpr int32_t kHintModuleSelected = 56;
constexpr int32_t kHintModuleAdded = 57;
constexpr size_t kAlarmsTemplate = 16;
constexpr uint32_t kTitleString = 531;  // "Alarms"
constexpr char kAlarmFrame[] = "CFrame_Alarms";

using module_tree_items::ModuleOf;

/// Runs a module sheet made on the heap: it may go with its parent window while it runs.
int RunSheet(QWidget* parent, CMatrix_Document& document, CModule* module, CModule** made)
{
    // The QPointer turns null if the parent window destroys the sheet during the dialog's own
    // event loop. Without it the lines after the call would use, and delete again, a sheet that is
    // gone.
    QPointer<CPropertySheet_Module> sheet = new CPropertySheet_Module(parent, &document, module);
    const int result = RunObjectDialog(*sheet);
    // Here *made keeps the caller's value, so callers start it at null and look at the result
    // first.
    if (!sheet)
        return module_pages::kResultCancel;
    *made = sheet->GetModule();
    delete sheet;
    return result;
}

}  // namespace alarm_tree_view

CView_AlarmTree::CView_AlarmTree()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_Tree = new QTreeWidget(this);
    m_Tree->setHeaderHidden(true);
    m_Tree->setRootIsDecorated(true);
    m_Tree->setIconSize(QSize(18, 18));
    m_Tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_Tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_Tree->setAllColumnsShowFocus(true);
    m_Tree->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    m_Tree->setDragEnabled(false);  // a drag started on the tree does nothing
    // Focus events go to the tree and not to this view, so eventFilter has to watch for them.
    m_Tree->installEventFilter(this);
    layout->addWidget(m_Tree);
    // Selection changes by mouse, by keyboard and by setCurrentItem all arrive here, which makes
    // this the one path that keeps m_pSelected in step with the tree.
    connect(m_Tree, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
    connect(m_Tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { OnItemChanged(item); });
    connect(m_Tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (alarm_tree_view::ModuleOf(item))
            EditSelectedModule();
    });
    m_Tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_Tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { OnRightButton(at); });
    // The delete accelerators of the tree's menu.
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_X), QKeySequence(Qt::SHIFT | Qt::Key_Delete)})
    {
        auto* shortcut = new QShortcut(keys, m_Tree);
        // Limits the keys to the time when the tree or one of its children has the focus, so that
        // Ctrl+X elsewhere in the window does not delete a module.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { OnCommand(alarm_tree_command::kDelete); });
    }
    m_DropHelper.SetView(this);
    m_DropTarget.Register(this);
}

CView_AlarmTree::~CView_AlarmTree()
{
    if (m_pMenu)
        m_pMenu->close();
    m_Tree->setUpdatesEnabled(false);
    // Clearing the tree may change the selection, and the handler would then send an update to
    // other views from a view that is half destroyed.
    const QSignalBlocker blocker(m_Tree);
    m_Tree->clear();
}

void CView_AlarmTree::OnInitialUpdate()
{
    using namespace alarm_tree_view;
    if (CFloatingWnd* frame = GetParentFrame())
    {
        frame->setWindowTitle(QString::fromStdString(LoadEditorString(kTitleString)));
        // Only an alarms frame with a tab selected supplies a value; in other frames m_FrameValue
        // stays as it was.
        if (auto* family = dynamic_cast<CFrame_Family*>(frame);
            family && family->GetFrameClass() == kAlarmFrame && family->GetSelectedTab())
            m_FrameValue = *family->GetSelectedTab();
    }
    SendSelected(nullptr);  // the description starts with nothing
    Rebuild();
}

void CView_AlarmTree::SetFrameFilter(int32_t value)
{
    // The value does not change what the tree lists; a change rebuilds it all the same.
    if (value == m_FrameValue)
        return;
    m_FrameValue = value;
    Rebuild();
}

void CView_AlarmTree::Rebuild() { RebuildWithout(nullptr); }

// Fills rows and tree anew and carries the selection over. `leaving` names a component that is
// about to be deleted but can still be found in the matrix; it is left out of the rows and not
// selected again. Null leaves nothing out.
void CView_AlarmTree::RebuildWithout(const CMatrix_Component* leaving)
{
    CMatrix_Document* document = GetDocument();
    const bool hadSelection = m_pSelected != nullptr;
    CModule* keep = m_pSelected == leaving ? nullptr : m_pSelected;
    // Cleared first and set again only by the selection signal below, so a module that is no
    // longer listed cannot stay behind as the selected one.
    m_pSelected = nullptr;
    QTreeWidgetItem* keepItem = nullptr;
    {
        // Filling sets texts and may move the selection; unblocked, each step could run
        // OnItemChanged or OnSelectionChanged on a tree that is half built.
        const QSignalBlocker blocker(m_Tree);
        m_Tree->setUpdatesEnabled(false);
        if (document)
        {
            // The engine lock covers only the reading of the matrix into the rows. It is released
            // at the end of this block, before the slower work on the widgets.
            CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
            m_Rows.Fill(document->GetMatrix(), leaving);
        }
        else
            m_Rows = CModuleTreeRows(EModuleTreeOrder::Alphabetical);
        // A label edit may start on a module; what is typed changes nothing (OnItemChanged).
        keepItem = module_tree_items::Fill(*m_Tree, m_Rows, true, keep);
        m_Tree->setUpdatesEnabled(true);
    }
    m_Tree->viewport()->repaint();
    // Three outcomes: the module is found and selected again, which also tells the other views; it
    // is gone, and they are told that nothing is selected; or nothing was selected before, and no
    // message is sent.
    if (keepItem)
    {
        keepItem->parent()->setExpanded(true);
        m_Tree->setCurrentItem(keepItem);  // tells the description again
    }
    else if (hadSelection)
        SendSelected(nullptr);
}

bool CView_AlarmTree::SelectModule(const CModule* module)
{
    return module_tree_items::Select(*m_Tree, m_Rows, module);
}

// With single selection the list holds at most one item. A kind's row carries no module, so
// choosing one counts as nothing selected.
void CView_AlarmTree::OnSelectionChanged()
{
    const QList<QTreeWidgetItem*> selected = m_Tree->selectedItems();
    m_pSelected = selected.isEmpty() ? nullptr : alarm_tree_view::ModuleOf(selected.front());
    SendSelected(m_pSelected);
}

// Null is a message too: it tells the other views that no module is selected. Without a document
// there is nobody to tell.
void CView_AlarmTree::SendSelected(CModule* module)
{
    if (CMatrix_Document* document = GetDocument())
        UpdateDocumentViewsNow(document, this, alarm_tree_view::kHintModuleSelected, module);
}

void CView_AlarmTree::OnItemChanged(QTreeWidgetItem* item)
{
    // A typed label is refused: the module keeps its name in the tree.
    const CModule* module = alarm_tree_view::ModuleOf(item);
    if (!module)
        return;
    const QString name = QString::fromStdString(module->GetShortName());
    if (item->text(0) != name)
    {
        // Setting the text back would send itemChanged again and call this method from within
        // itself.
        const QSignalBlocker blocker(m_Tree);
        item->setText(0, name);
    }
}

void CView_AlarmTree::OnRightButton(const QPoint& at)
{
    QTreeWidgetItem* item = m_Tree->itemAt(at);
    // The item under the pointer becomes current first, so that the menu's commands act on the row
    // that was clicked and not on the one selected before.
    if (item)
        m_Tree->setCurrentItem(item);
    const int popup = alarm_tree_view::ModuleOf(item) ? kPopupRowSelection : kPopupNoSelection;
    // The menu is not opened here; the posted message reaches event() once the mouse handling is
    // over, and the popup number travels in its first parameter.
    PostRegisteredMessage(this, EUiMessage::ToolMenu, static_cast<uint64_t>(popup), 0);
}

bool CView_AlarmTree::event(QEvent* event)
{
    const CRegisteredMessageEvent* message = AsRegisteredMessage(event, EUiMessage::ToolMenu);
    if (!message)
        return CView::event(event);
    // At most one menu is open at a time. The new one deletes itself on closing, so nobody else
    // has to free it.
    if (m_pMenu)
        m_pMenu->close();
    m_pMenu = BuildContextMenu(message->WParam() == kPopupRowSelection ? kPopupRowSelection : kPopupNoSelection);
    m_pMenu->setAttribute(Qt::WA_DeleteOnClose);
    m_pMenu->popup(QCursor::pos());
    return true;
}

QMenu* CView_AlarmTree::BuildContextMenu(int popup)
{
    auto* menu = new QMenu(this);
    menu->setTitle(popup == kPopupRowSelection ? "Row Selection" : "No Selection");
    AddCommandAction(menu, this, *this, "&Create Module", alarm_tree_command::kCreate);
    if (popup == kPopupRowSelection)
    {
        QAction* remove = AddCommandAction(menu, this, *this, "&Delete Module", alarm_tree_command::kDelete);
        remove->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_X), QKeySequence(Qt::SHIFT | Qt::Key_Delete)});
        remove->setShortcutContext(Qt::WidgetShortcut);  // the tree's own shortcuts do the keys
    }
    return menu;
}

bool CView_AlarmTree::eventFilter(QObject* watched, QEvent* event)
{
    // Both gaining and losing the focus pass a null object on, as the tree has none to show
    // properties for. The event then continues to the tree, which still needs it.
    if (watched == m_Tree && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        ShowObjectProperties(this, nullptr);
    return CView::eventFilter(watched, event);
}

void CView_AlarmTree::resizeEvent(QResizeEvent* event)
{
    CView::resizeEvent(event);
    m_Tree->viewport()->update();
}

void CView_AlarmTree::OnUpdate(CView*, int32_t hint, CObject* object)
{
    using namespace alarm_tree_view;
    if (hint == kHintModuleAdded)
        Rebuild();
    else if (hint == kHintObjectsDeleted)
    {
        // A module another window deletes leaves the tree before it goes.
        auto* component = dynamic_cast<CMatrix_Component*>(object);
        // Objects of other types come with the same hint. The cast sorts out those that are not
        // components, and the rows those this tree does not list, so that neither causes a
        // rebuild.
        if (component && m_Rows.Contains(component))
            RebuildWithout(component);
    }
}

// True means that the id belongs to this view, even if the command had nothing to do, as with
// kProperties or a new window without a document.
bool CView_AlarmTree::OnCommand(uint32_t id)
{
    using namespace alarm_tree_command;
    switch (id)
    {
    case kCreate:
        CreateModule();
        return true;
    case kDelete:
        DeleteSelectedModule();
        return true;
    case kProperties:
        return true;
    case kNewWindow:
        if (CMatrix_Document* document = GetDocument())
            if (const CDocTemplate* docTemplate = GetDocumentTemplates().Get(alarm_tree_view::kAlarmsTemplate))
                GetEditorDocument().OpenEditorFrame(*document, *docTemplate);
        return true;
    default:
        return false;
    }
}

bool CView_AlarmTree::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    using namespace alarm_tree_command;
    switch (id)
    {
    case kCreate:
        state.enabled = GetDocument() != nullptr;
        return true;
    case kDelete:
    {
        // Not while the modules window's sheet edits that very module.
        const CPropertySheet_Module* open = CPropertySheet_Module::GetOpenModeless();
        // The menu and DeleteSelectedModule both rely on this condition, so a change here also
        // changes what the delete keys may do.
        state.enabled = m_pSelected != nullptr && !(open && open->GetModule() == m_pSelected);
        return true;
    }
    case kProperties:
        state.enabled = false;  // nothing to do here
        return true;
    case kNewWindow:
        state.enabled = true;
        return true;
    default:
        return false;
    }
}

void CView_AlarmTree::CreateModule()
{
    CMatrix_Document* document = GetDocument();
    if (!document)
        return;
    // The sheet runs its own event loop, in which this view may be closed. Members may be touched
    // only after this pointer has been checked.
    QPointer<CView_AlarmTree> alive(this);
    CModule* made = nullptr;
    const int result = alarm_tree_view::RunSheet(window(), *document, nullptr, &made);
    if (!alive || result != module_pages::kResultWizardFinish || !made)
        return;
    // Set before Rebuild, which takes m_pSelected as the module to keep: the new module is then
    // selected in the fresh tree and the other views hear of it.
    m_pSelected = made;
    Rebuild();
}

void CView_AlarmTree::EditSelectedModule()
{
    CMatrix_Document* document = GetDocument();
    // A copy, because the selection can change while the sheet runs and the result belongs to the
    // module the sheet was opened for.
    CModule* module = m_pSelected;
    if (!document || !module)
        return;
    QPointer<CView_AlarmTree> alive(this);
    CModule* edited = nullptr;
    const int result = alarm_tree_view::RunSheet(window(), *document, module, &edited);
    if (!alive || result != module_pages::kResultOk)
        return;
    // The sheet told the windows (hint 54); the item shows the name as stored.
    const auto [kind, row] = m_Rows.Find(module);
    if (kind < 0)
        return;
    const QSignalBlocker blocker(m_Tree);
    // The pair gives the position in the tree directly: kind 2 and row 0 mean the first child
    // under the third top-level item. This holds only while rows and tree are filled together.
    m_Tree->topLevelItem(kind)->child(row)->setText(0, QString::fromStdString(module->GetShortName()));
}

void CView_AlarmTree::DeleteSelectedModule()
{
    CMatrix_Document* document = GetDocument();
    CModule* module = m_pSelected;
    SCommandState state;
    // The shortcuts call OnCommand without asking whether the command is enabled, so the state is
    // queried here once more.
    if (!module || !document || !OnUpdateCommand(alarm_tree_command::kDelete, state) || !state.enabled)
        return;
    // Dropped before the deletion, so that updates sent while it runs do not find a pointer to a
    // module that is going away.
    m_pSelected = nullptr;
    module_tree_items::DeleteModule(*document, this, module);
    Rebuild();
}

uint32_t CView_AlarmTree::OnDragEnter(const QMimeData*, Qt::KeyboardModifiers keys, const QPoint& point)
{
    // A drag of a tab strip is turned away before the drop helper hears of it; for other drags the
    // helper is told even if the effect is none.
    if (IsTabStripDrag(keys))
        return m_DropEffect = kDropEffectNone;
    const std::vector<CMatrix_Component*> dragged = GetDraggedComponents();
    m_DropHelper.OnDragEnter(point, {dragged.begin(), dragged.end()});
    m_DropEffect = IsAlarmTreeLinkDrag(dragged) ? kDropEffectLink : kDropEffectNone;
    return m_DropEffect;
}

uint32_t CView_AlarmTree::OnDragOver(const QMimeData*, Qt::KeyboardModifiers, const QPoint& point)
{
    m_DropHelper.OnDragOver(point);
    // The link effect that OnDragEnter may have given ends with the first move, as this answer
    // does not depend on what is dragged.
    return kDropEffectNone;  // nothing is dropped here
}

bool CView_AlarmTree::OnDrop(const QMimeData*, uint32_t, const QPoint&)
{
    // A drop brings no separate leave call here, so the helper is told to finish as if the drag
    // had left.
    m_DropHelper.OnDragLeave();
    return false;
}

void CView_AlarmTree::OnDragLeave() { m_DropHelper.OnDragLeave(); }

void RegisterAlarmViews()
{
    // Views are registered under their class names as text, each with a function that makes a new
    // one on the heap for each call.
    RegisterViewClass("CView_AlarmTree", [] { return new CView_AlarmTree; });
    RegisterViewClass("CView_AlarmDescription", [] { return new CView_AlarmDescription; });
}
