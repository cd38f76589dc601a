/*
 * Shows a configuration's meta gadgets as a tree and the alias entries of the selected one as a
 * table beside it. The two views talk through document updates: the tree broadcasts its selection,
 * the list takes it only from a tree in its own frame, and changes to entries or the loss of a
 * meta object go to the other windows as well. CMetaTreeRows and CMetaListRows hold the data, and
 * the widgets are rebuilt or refreshed from them. Raw model pointers sit in rows, items and
 * selection, so the views must forget an object before it is parked. Drops read the shared drag
 * list, not the mime data.
 */
#include "ui/views/meta_view.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include "app/editor/document_templates.h"
#include "app/editor/editor_document.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/frame_family.h"
#include "document/drag_components.h"
#include "document/matrix_document.h"
#include "model/matrix.h"
#include "model/meta_object.h"
#include "ui/controls/component_drag.h"
#include "ui/controls/header_ctrl.h"
#include "ui/controls/registered_messages.h"

namespace meta_view {

constexpr size_t kMetaTemplate = 17;
constexpr char kTitle[] = "Meta Gadgets";
// The mask is 7. Its link bit has the value of meta_drop::kEffectLink, the effect that drops on
// the tree and the list answer with.
constexpr uint32_t kDragEffects = 1 | 2 | 4;  // copy, move, link
const QColor kNoNameBackground(216, 0, 0);
// Indexed by column number, so the order must follow the column constants of CMetaListRows; the
// picture column 0 has no heading.
constexpr const char* kHeadings[CMetaListRows::kColumns] = {"", "Alias", "Box Alias", "Component", "Type"};

/// The item's picture and its number (kept for the tests).
void SetImage(QTreeWidgetItem& item, int image)
{
    // The role after Qt::UserRole is used because Qt::UserRole itself holds the meta object's
    // pointer that MetaOf reads.
    item.setData(0, Qt::UserRole + 1, image);
    item.setIcon(0, ListPicture(image));
}

// The pointer travels through the item as void*, so it must be stored from exactly a CmAssociated*
// (as ShowRows does); storing a base class pointer could make this cast yield a wrong address. A
// null item gives null, which callers use for empty space.
CmAssociated* MetaOf(const QTreeWidgetItem* item)
{
    return item ? static_cast<CmAssociated*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

/// The components of the drag list, in order.
std::vector<CMatrix_Component*> Dragged()
{
    std::vector<CMatrix_Component*> dragged;
    DragPosition position = GetFirstDragPosition();
    // The position is carried from call to call, and the first null entry ends the walk.
    while (CDragComponent* entry = GetNextDragComponent(position))
        dragged.push_back(entry->GetComponent());
    return dragged;
}

/// Alt over the window drops the first dragged component at once (`drop` with it and the point)
/// and takes it off the drag list.
void DragOverWithAlt(uint32_t effect, Qt::KeyboardModifiers keys, const QPoint& point,
                     const std::function<void(CMatrix_Component*, const QPoint&)>& drop)
{
    SDragDropTarget target;
    // The drag list is read when the drop happens, not when the callback is made, so each call
    // takes whatever component is first by then. An emptied list drops nothing.
    target.drop = [drop](uint32_t, int x, int y) {
        CDragComponent* first = GetFirstDragComponent();
        if (!first)
            return;
        drop(first->GetComponent(), QPoint(x, y));
        RemoveDragComponent(first);
    };
    // Only the Alt bit is passed on; other modifiers have no influence on this path.
    DragOverComponents(target, effect, (keys & Qt::AltModifier) ? kDragKeyAlt : 0, point.x(), point.y());
}

// A vector of pointers does not convert to a vector of const pointers, so the pointers are copied;
// the components themselves are not.
std::vector<const CMatrix_Component*> AsConst(const std::vector<CMatrix_Component*>& dragged)
{
    return {dragged.begin(), dragged.end()};
}

// Does nothing without a document or when the template is not registered, so callers need not test
// either.
void OpenAnotherFrame(CMatrix_Document* document)
{
    if (document)
        if (const CDocTemplate* docTemplate = GetDocumentTemplates().Get(kMetaTemplate))
            GetEditorDocument().OpenEditorFrame(*document, *docTemplate);
}

}  // namespace meta_view

// --- the tree ----------------------------------------------------------------------------------

CView_MetaTree::CView_MetaTree()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_Tree = new QTreeWidget(this);
    m_Tree->setHeaderHidden(true);
    m_Tree->setRootIsDecorated(true);
    m_Tree->setIconSize(QSize(18, 18));
    m_Tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_Tree->setEditTriggers(QAbstractItemView::NoEditTriggers);  // a meta gadget takes its owner's name
    layout->addWidget(m_Tree);
    // Each selection change, by mouse, keyboard or code, ends in OnSelectionChanged unless the
    // tree's signals are blocked. The blockers further down rely on this.
    connect(m_Tree, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
    // The right button selects the item under it; over empty space it opens the tool menu.
    m_Tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_Tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (QTreeWidgetItem* item = m_Tree->itemAt(at))
        {
            m_Tree->setCurrentItem(item);
            return;
        }
        // The menu is not opened here: the message comes back to event(), which builds and shows
        // it.
        PostRegisteredMessage(this, EUiMessage::ToolMenu, 0, 0);
    });
    // The view itself is the drop target, not the inner tree, so drag points arrive in view
    // coordinates and have to be mapped to the tree's viewport before an item is looked up.
    m_DropTarget.Register(this);
    m_DropHelper.SetView(this);
}

CView_MetaTree::~CView_MetaTree() = default;

void CView_MetaTree::OnInitialUpdate()
{
    if (CFloatingWnd* frame = GetParentFrame())
        frame->setWindowTitle(meta_view::kTitle);
    // The list of this window starts with nothing shown, in step with a tree that has no selection
    // yet.
    if (CMatrix_Document* document = GetDocument())
        UpdateDocumentViewsNow(document, this, meta_hint::kSelected, nullptr);
    Fill();
}

void CView_MetaTree::Fill()
{
    if (CMatrix_Document* document = GetDocument())
        m_Rows.Fill(document->GetMatrix());
    ShowRows();
}

// Rebuilds all items from m_Rows in the same order, so row n is top-level item n; SelectMeta and
// OnUpdate depend on that equality. Anything that changes the number or order of rows must call
// this afterwards.
void CView_MetaTree::ShowRows()
{
    CmAssociated* keep = m_pSelected;
    {
        // Clearing the tree drops its selection. Without the blocker OnSelectionChanged would
        // reset m_pSelected and empty the list on each refill. It ends with this block, so that
        // selecting again below works normally.
        const QSignalBlocker blocker(m_Tree);
        m_Tree->clear();
        for (const SMetaTreeRow& row : m_Rows.Rows())
        {
            auto* item = new QTreeWidgetItem(m_Tree, QStringList(QString::fromStdString(row.label)));
            item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(row.meta)));
            meta_view::SetImage(*item, row.image);
        }
    }
    // The remembered selection comes back when its meta object is still listed.
    if (!keep || !SelectMeta(keep))
        if (keep)
        {
            // The selected meta object has lost its row, so the pointer is dropped and the list is
            // told to show nothing.
            m_pSelected = nullptr;
            if (CMatrix_Document* document = GetDocument())
                UpdateDocumentViewsNow(document, this, meta_hint::kSelected, nullptr);
        }
}

// Returns false and leaves the selection alone when the meta object has no row, which is how
// ShowRows learns that a remembered selection is gone.
bool CView_MetaTree::SelectMeta(const CmAssociated* meta)
{
    const int row = m_Rows.Find(meta);
    if (row < 0)
        return false;
    m_Tree->setCurrentItem(m_Tree->topLevelItem(row));
    return true;
}

void CView_MetaTree::OnSelectionChanged()
{
    const QList<QTreeWidgetItem*> selected = m_Tree->selectedItems();
    CmAssociated* meta = selected.isEmpty() ? nullptr : meta_view::MetaOf(selected.front());
    // After a refill ShowRows selects the remembered object again; it equals m_pSelected, so no
    // update goes out and the list keeps its rows and any open edit.
    if (meta == m_pSelected)
        return;
    m_pSelected = meta;
    if (CMatrix_Document* document = GetDocument())
        UpdateDocumentViewsNow(document, this, meta_hint::kSelected, meta);
}

void CView_MetaTree::OnUpdate(CView*, int32_t hint, CObject* object)
{
    if (hint == meta_hint::kSignalDeleting)
    {
        // The hint carries the component about to be deleted, and its meta object loses its row
        // with it. Another kind of object or a component without a meta object yields null, which
        // Forget ignores.
        auto* component = dynamic_cast<CMatrix_Component*>(object);
        Forget(component ? component->GetMeta(false) : nullptr);
    }
    else if (hint == meta_hint::kEntriesChanged)
    {
        // A null object means that any row may have changed, as after a drop that made new meta
        // objects, so the whole tree is read again.
        if (!object)
            Fill();
        else if (auto* meta = dynamic_cast<CmAssociated*>(object); meta && m_Rows.Refresh(meta))
        {
            // Refresh has just returned true, so Find cannot give -1 here. Only this item is
            // rewritten, which keeps the selection and the scroll position.
            QTreeWidgetItem* item = m_Tree->topLevelItem(m_Rows.Find(meta));
            const SMetaTreeRow& row = m_Rows.Rows()[static_cast<size_t>(m_Rows.Find(meta))];
            item->setText(0, QString::fromStdString(row.label));
            meta_view::SetImage(*item, row.image);
        }
    }
    else if (hint == meta_hint::kGone)
    {
        Forget(dynamic_cast<CmAssociated*>(object));
    }
}

// Objects without a row are ignored, so a hint about an object already removed causes no rebuild.
void CView_MetaTree::Forget(CmAssociated* meta)
{
    if (!meta || m_Rows.Find(meta) < 0)
        return;
    m_Rows.Remove(meta);
    ShowRows();  // a forgotten selection empties the list beside the tree
}

bool CView_MetaTree::OnCommand(uint32_t id)
{
    switch (id)
    {
    case meta_command::kDelete:
        RemoveSelected();
        return true;
    case meta_command::kProperty:
        return true;
    case meta_command::kNewWindow:
        meta_view::OpenAnotherFrame(GetDocument());
        return true;
    default:
        return false;
    }
}

bool CView_MetaTree::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    if (id == meta_command::kNewWindow)
        return true;
    if (id == meta_command::kNewMetaGadget)
    {
        state.enabled = false;  // offered only: no window of the editor makes meta gadgets so
        return true;
    }
    if (id != meta_command::kDelete)
        return false;
    // Delete follows the remembered selection, the same pointer that RemoveSelected works on.
    state.enabled = m_pSelected != nullptr;
    return true;
}

bool CView_MetaTree::event(QEvent* event)
{
    const CRegisteredMessageEvent* message = AsRegisteredMessage(event, EUiMessage::ToolMenu);
    if (!message)
        return CView::event(event);
    if (message->WParam() == 0)  // the only popup the tree offers
    {
        if (m_ToolMenu)
            m_ToolMenu->close();
        m_ToolMenu = BuildToolMenu();
        // popup() returns at once while the menu is still open, so the menu has to delete itself
        // when it closes.
        m_ToolMenu->setAttribute(Qt::WA_DeleteOnClose);
        m_ToolMenu->popup(QCursor::pos());
    }
    return true;
}

QMenu* CView_MetaTree::BuildToolMenu()
{
    auto* menu = new QMenu(this);
    AddCommandAction(menu, this, *this, "&New Meta Gadget", meta_command::kNewMetaGadget);
    return menu;
}

// Works from a local copy of the pointer because m_pSelected is cleared on the way. The order
// matters: the views let go of the object first, and only then does RemoveMeta take it out of the
// configuration.
void CView_MetaTree::RemoveSelected()
{
    CMatrix_Document* document = GetDocument();
    CmAssociated* meta = m_pSelected;
    if (!meta || !document)
        return;
    UpdateDocumentViewsNow(document, this, meta_hint::kSelected, nullptr);
    // Every other meta window forgets it too before it is parked.
    UpdateDocumentViewsNow(document, this, meta_hint::kGone, meta);
    {
        // The list has already been told that nothing is selected, so clearing the selection must
        // not send the same update again through OnSelectionChanged.
        const QSignalBlocker blocker(m_Tree);
        m_Tree->clearSelection();
    }
    m_pSelected = nullptr;
    m_Rows.Remove(meta);
    meta_drop::RemoveMeta(document->GetMatrix(), *meta);
    // m_pSelected is null by now, so the rebuild restores no selection and sends no update.
    ShowRows();
}

// Takes a point in view coordinates; null over empty space, which DropOnTree treats as a drop
// without a target.
CmAssociated* CView_MetaTree::MetaAt(const QPoint& point) const
{
    return meta_view::MetaOf(m_Tree->itemAt(m_Tree->viewport()->mapFrom(this, point)));
}

uint32_t CView_MetaTree::OnDragEnter(const QMimeData*, Qt::KeyboardModifiers keys, const QPoint& point)
{
    if (IsTabStripDrag(keys))
        return m_DropEffect = kDropEffectNone;  // nothing of the tree's drops onto a tab
    const std::vector<CMatrix_Component*> dragged = meta_view::Dragged();
    m_DropHelper.OnDragEnter(point, meta_view::AsConst(dragged));
    // The effect is worked out once on entry and repeated by OnDragOver, which therefore does not
    // examine the components on every mouse move.
    m_DropEffect = meta_drop::TreeEffect(dragged);
    return m_DropEffect;
}

uint32_t CView_MetaTree::OnDragOver(const QMimeData*, Qt::KeyboardModifiers keys, const QPoint& point)
{
    if (IsTabStripDrag(keys))
        return kDropEffectNone;
    m_DropHelper.OnDragOver(point);
    // Only a meta object's item is the drop's highlighted place.
    QTreeWidgetItem* item = m_Tree->itemAt(m_Tree->viewport()->mapFrom(this, point));
    if (item && meta_view::MetaOf(item))
    {
        const QSignalBlocker blocker(m_Tree);
        // NoUpdate moves only the current item and leaves the selection as it is. Otherwise,
        // dragging across the tree would switch the list to each meta gadget passed on the way.
        m_Tree->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
        const QRect rect = m_Tree->visualItemRect(item);
        // The item's rectangle is in viewport coordinates, while the highlight is set in those of
        // the view.
        m_DropHelper.SetHighlightRect(QRect(m_Tree->viewport()->mapTo(this, rect.topLeft()), rect.size()));
    }
    else
        m_DropHelper.SetHighlightRect({});
    meta_view::DragOverWithAlt(m_DropEffect, keys, point, [this](CMatrix_Component* first, const QPoint& at) {
        DropComponents({first}, at);
    });
    return m_DropEffect;
}

bool CView_MetaTree::OnDrop(const QMimeData*, uint32_t, const QPoint& point)
{
    m_DropHelper.OnDragLeave();
    m_DropEffect = 0;
    return DropComponents(meta_view::Dragged(), point);
}

void CView_MetaTree::OnDragLeave()
{
    m_DropHelper.OnDragLeave();
    m_DropEffect = 0;
}

// Serves both the normal drop and the Alt drop, which passes a single component. The effect is
// tested again because an Alt drop hands over just the first component, which may not qualify
// although something else in the drag did.
bool CView_MetaTree::DropComponents(const std::vector<CMatrix_Component*>& dragged, const QPoint& point)
{
    CMatrix_Document* document = GetDocument();
    if (!document || meta_drop::TreeEffect(dragged) == meta_drop::kEffectNone)
        return false;
    CmAssociated* target = MetaAt(point);
    const meta_drop::STreeDropResult result = meta_drop::DropOnTree(target, dragged);
    // New meta objects need new rows, so a refill takes precedence over a plain change: the tree
    // is read again as a whole, and the null object makes the other trees do the same.
    if (result.refill)
    {
        document->SetModifiedFlag(true);
        Fill();
        UpdateDocumentViewsNow(document, this, meta_hint::kEntriesChanged, nullptr);
    }
    else if (target && result.changed)
    {
        target->SetModified(target);
        // The tree handles its own row through the same code that other trees run for the hint.
        OnUpdate(nullptr, meta_hint::kEntriesChanged, target);
        UpdateDocumentViewsNow(document, this, meta_hint::kEntriesChanged, target);
    }
    // Done last, since a refill replaces the items. Selecting the target also brings it into this
    // window's list if it was not selected before.
    if (target)
        SelectMeta(target);
    return result.refill || result.changed;
}

// --- the list's table model --------------------------------------------------------------------

int CMetaListTableModel::columnCount(const QModelIndex& parent) const
{
    // A table has no child rows, so a valid parent has no columns.
    return parent.isValid() ? 0 : CMetaListRows::kColumns;
}

QVariant CMetaListTableModel::data(const QModelIndex& index, int role) const
{
    // An index may outlast the row it was made for, so the row is checked against the present
    // number of rows before the entry is dereferenced.
    if (!index.isValid() || static_cast<size_t>(index.row()) >= m_Rows.Rows().size())
        return {};
    const CmAssociatedEntry& entry = *m_Rows.Rows()[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return QString::fromStdString(CMetaListRows::Text(entry, index.column()));
    if (role == Qt::DecorationRole && index.column() == 0)
        return ListPicture(CMetaListRows::kImage);
    // An alias cell is marked red when the entry has no name to go by; the other cells of the row
    // keep their normal background.
    if (role == Qt::BackgroundRole && index.column() == CMetaListRows::kAliasColumn &&
        CMetaListRows::HasNoUsableName(entry))
        return meta_view::kNoNameBackground;
    return {};
}

QVariant CMetaListTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= CMetaListRows::kColumns)
        return {};
    return QString(meta_view::kHeadings[section]);
}

Qt::ItemFlags CMetaListTableModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index) | Qt::ItemIsDragEnabled;
    if (index.column() == CMetaListRows::kAliasColumn || index.column() == CMetaListRows::kBoxAliasColumn)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool CMetaListTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid() ||
        !m_Rows.SetText(static_cast<size_t>(index.row()), index.column(), value.toString().toStdString()))
        return false;
    // The whole row is announced, not just the edited cell, because the alias also decides the
    // background that data() returns.
    Q_EMIT dataChanged(this->index(index.row(), 0), this->index(index.row(), CMetaListRows::kColumns - 1));
    return true;
}

// --- the list ----------------------------------------------------------------------------------

CView_MetaList::CView_MetaList()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_Table = new CSignalListTable(this);
    // The table gets its selection model together with this model. The connection to
    // selectionModel() below must come later, or it would be made to an object that is no longer
    // in use.
    m_Table->setModel(&m_Model);
    m_Table->beginDrag = [this] { BeginDrag(); };
    m_Table->setIconSize(QSize(18, 18));
    m_Table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_Table, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = m_Table->indexAt(at);
        // A click below the rows has no index of its own, so the menu is made for the current row;
        // without one the row is -1 and BuildContextMenu returns null.
        const int row = index.isValid() ? index.row() : m_Table->currentIndex().row();
        // A right click inside a multiple selection keeps it, so Delete acts on all its rows; on
        // an unselected row it selects that row alone.
        if (index.isValid() && !m_Table->selectionModel()->isRowSelected(row, {}))
            m_Table->selectRow(row);
        if (QMenu* menu = BuildContextMenu(row))
        {
            menu->exec(m_Table->viewport()->mapToGlobal(at));
            menu->deleteLater();
        }
    });
    m_Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_Table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A row that becomes selected shows its parameter's path in the window's status pane.
    connect(m_Table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection&) {
                if (!selected.indexes().isEmpty())
                    ShowPath(selected.indexes().first().row());
            });
    m_Table->setEditTriggers(QAbstractItemView::NoEditTriggers);  // the in-place editors'
    // Both editors are children of the viewport, so the rectangles from visualRect can be used for
    // them without mapping.
    m_Edit = new CControl_AutoHideEdit(m_Table->viewport());
    m_List = new CControl_AutoHideListBox(m_Table->viewport());
    connect(m_Edit, &CControl_AutoHideEdit::EndEditSubItem, this,
            [this](const SEditRecord& record, EEditEnd) { OnEndEditSubItem(record); });
    connect(m_List, &CControl_AutoHideListBox::EndEditSubItem, this,
            [this](const SEditRecord& record, EEditEnd) { OnEndEditSubItem(record); });
    m_Table->pressHook = [this](QMouseEvent* event) { return OnTablePressed(event); };
    m_Table->setSortingEnabled(true);
    // Matches the starting state of CMetaListRows, which sorts by the alias column in ascending
    // order.
    m_Table->horizontalHeader()->setSortIndicator(CMetaListRows::kAliasColumn, Qt::AscendingOrder);
    m_Table->horizontalHeader()->setSectionsMovable(true);
    m_Table->setShowGrid(true);
    m_Table->verticalHeader()->hide();
    m_Table->verticalHeader()->setDefaultSectionSize(18);
    m_Table->setDragEnabled(true);
    m_Table->setDragDropMode(QAbstractItemView::DragOnly);
    layout->addWidget(m_Table);
    // Column widths follow the texts they are meant for; the component column takes the rest.
    const QFontMetrics metrics(m_Table->font());
    m_Table->setColumnWidth(0, 28);
    m_Table->setColumnWidth(CMetaListRows::kAliasColumn, metrics.horizontalAdvance("Simple Alias") + 12);
    m_Table->setColumnWidth(CMetaListRows::kBoxAliasColumn, metrics.horizontalAdvance("Simple Alias") + 12);
    m_Table->setColumnWidth(CMetaListRows::kTypeColumn, metrics.horizontalAdvance("GadgetParameters") + 28);
    m_Table->horizontalHeader()->setSectionResizeMode(CMetaListRows::kComponentColumn, QHeaderView::Stretch);
    m_DropTarget.Register(this);
    m_DropHelper.SetView(this);
}

void CView_MetaList::OnInitialUpdate()
{
    Fill(nullptr);
}

void CView_MetaList::Fill(CmAssociated* meta)
{
    // Cleared before the editors are hidden: should hiding one report the end of an edit,
    // OnEndEditSubItem finds no entry and writes nothing.
    m_pEdited = nullptr;  // the refill drops the edit
    m_Edit->hide();
    m_List->hide();
    m_Model.Reset([&] { m_Rows.Fill(meta); });
}

void CView_MetaList::OnUpdate(CView* sender, int32_t hint, CObject* object)
{
    CmAssociated* shown = m_Rows.GetMeta();
    if (hint == meta_hint::kSelected)
    {
        // Only the tree of this window chooses what it lists.
        if (!sender || sender->GetParentFrame() != GetParentFrame())
            return;
        auto* meta = dynamic_cast<CmAssociated*>(object);
        // A null object is valid and empties the list, while an object of another type is ignored.
        // Being told of the meta object already shown changes nothing, so an open edit survives.
        if ((object && !meta) || meta == shown)
            return;
        Fill(meta);
        ShowPath(-1);
    }
    else if (hint == meta_hint::kEntriesChanged)
    {
        // Only the addresses are compared, so hints about other meta objects leave this list
        // untouched.
        if (shown && object == static_cast<CObject*>(shown))
            Fill(shown);
    }
    else if (hint == meta_hint::kGone)
    {
        if (shown && object == static_cast<CObject*>(shown))
            Fill(nullptr);
    }
}

bool CView_MetaList::OnCommand(uint32_t id)
{
    switch (id)
    {
    case meta_command::kDelete:
        DeleteSelected();
        return true;
    case meta_command::kProperty:
    case meta_command::kNewWindow:
        return true;
    default:
        return false;
    }
}

bool CView_MetaList::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    if (id == meta_command::kEditModifier)
    {
        state.enabled = false;  // no modifier editor here
        return true;
    }
    if (id != meta_command::kDelete && id != meta_command::kNewWindow)
        return false;
    state.enabled = true;
    return true;
}

// Any row outside the list, such as the -1 passed after a new selection, clears the pane. Frames
// that are not a CFrame_Family, or have no such pane, are skipped.
void CView_MetaList::ShowPath(int row)
{
    auto* frame = dynamic_cast<CFrame_Family*>(GetParentFrame());
    QLabel* pane = frame ? frame->GetStatusPane(0) : nullptr;
    if (!pane)
        return;
    const bool listed = row >= 0 && static_cast<size_t>(row) < m_Rows.Rows().size();
    pane->setText(listed ? QString::fromStdString(CMetaListRows::ParameterPath(*m_Rows.Rows()[static_cast<size_t>(row)]))
                         : QString());
}

bool CView_MetaList::OnTablePressed(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    const QModelIndex index = m_Table->indexAt(at);
    // The first press on a row only selects it; a press on a row that is already current and
    // selected can start an edit.
    if (!index.isValid() || index.row() != m_Table->currentIndex().row() ||
        !m_Table->selectionModel()->isRowSelected(index.row(), QModelIndex()))
        return false;
    if (index.column() != CMetaListRows::kAliasColumn && index.column() != CMetaListRows::kBoxAliasColumn)
        return false;
    const QRect cell = m_Table->visualRect(index);
    // The right end of the cell does not start an edit. With the right edge at 199 and a height of
    // 18 the limit is 199 - 18 + 3 = 184: x = 183 begins one, x = 184 does not.
    if (at.x() >= cell.right() - cell.height() + 3)
        return false;
    // The edit begins later, when event() receives the posted cell, and not in the middle of
    // handling the mouse press.
    PostBeginEditSubItem(this, index.row(), index.column());
    return true;
}

bool CView_MetaList::event(QEvent* event)
{
    if (const auto cell = BeginEditSubItemOf(event))
    {
        BeginAliasEdit(cell->first, cell->second);
        return true;
    }
    return CView::event(event);
}

void CView_MetaList::BeginAliasEdit(int row, int column)
{
    // A request that arrives while an editor is open closes it and starts no new one.
    if (m_Edit->isVisible() || m_List->isVisible())
    {
        m_Edit->hide();
        m_List->hide();
        return;
    }
    // The cell is checked again because the rows may have changed between the post and its
    // arrival.
    if (row < 0 || static_cast<size_t>(row) >= m_Rows.Rows().size() ||
        (column != CMetaListRows::kAliasColumn && column != CMetaListRows::kBoxAliasColumn))
        return;
    // The entry is remembered rather than its row number, since sorting can move the row while the
    // edit is open.
    m_pEdited = m_Rows.Rows()[static_cast<size_t>(row)];
    SEditRecord record;
    record.iItem = row;
    record.iSubItem = column;
    record.pszText = column == CMetaListRows::kAliasColumn ? m_pEdited->GetAlias() : m_pEdited->GetBoxAlias();
    m_Edit->setMaxLength(CMetaListRows::kAliasLimit);
    const QModelIndex index = m_Model.index(row, column);
    // Scrolling has to come before visualRect, which gives the cell's place in the viewport as it
    // is scrolled at that moment.
    m_Table->scrollTo(index);
    m_Edit->BeginEdit(m_Table->visualRect(index), record);
}

void CView_MetaList::OnEndEditSubItem(const SEditRecord& record)
{
    // The entry is taken and cleared in one step, so a second end-of-edit signal writes nothing.
    // The pointer is then only compared with the listed entries: one that has left the list is not
    // touched. If a sort moved the entry from row 2 to row 5 meanwhile, the text goes to row 5.
    CmAssociatedEntry* edited = std::exchange(m_pEdited, nullptr);
    const auto& rows = m_Rows.Rows();
    const auto at = std::find(rows.begin(), rows.end(), edited);
    if (!edited || at == rows.end() || !record.pszText)
        return;
    // The row may have moved since the edit began: the entry decides.
    m_Model.setData(m_Model.index(static_cast<int>(at - rows.begin()), record.iSubItem),
                    QString::fromStdString(*record.pszText), Qt::EditRole);
}

void CView_MetaList::DeleteSelected()
{
    CmAssociated* meta = m_Rows.GetMeta();
    CMatrix_Document* document = GetDocument();
    if (!meta || !document)
        return;
    // The entries are gathered before the selection is cleared and the rows change, because the
    // selected indexes mean nothing afterwards.
    std::vector<CmAssociatedEntry*> entries;
    for (const QModelIndex& index : m_Table->selectionModel()->selectedRows())
        if (static_cast<size_t>(index.row()) < m_Rows.Rows().size())
            entries.push_back(m_Rows.Rows()[static_cast<size_t>(index.row())]);
    m_Table->clearSelection();
    // An edit of one of these entries ends here, so m_pEdited does not keep pointing at an entry
    // that is parked for deletion.
    if (std::find(entries.begin(), entries.end(), m_pEdited) != entries.end())
    {
        m_pEdited = nullptr;
        m_Edit->hide();
    }
    m_Model.Reset([&] { m_Rows.Delete(entries); });
    // Trees with a row for this meta object read its label and picture again, and other lists
    // showing it refill.
    UpdateDocumentViewsNow(document, this, meta_hint::kEntriesChanged, meta);
}

uint32_t CView_MetaList::OnDragEnter(const QMimeData*, Qt::KeyboardModifiers keys, const QPoint& point)
{
    if (IsTabStripDrag(keys))
        return m_DropEffect = kDropEffectNone;  // nothing of the list's drops onto a tab
    const std::vector<CMatrix_Component*> dragged = meta_view::Dragged();
    m_DropHelper.OnDragEnter(point, meta_view::AsConst(dragged));
    m_DropEffect = meta_drop::ListEffect(m_Rows.GetMeta() != nullptr, dragged);
    return m_DropEffect;
}

uint32_t CView_MetaList::OnDragOver(const QMimeData*, Qt::KeyboardModifiers keys, const QPoint& point)
{
    if (IsTabStripDrag(keys))
        return kDropEffectNone;
    m_DropHelper.OnDragOver(point);
    // The meta object can disappear from the list during a drag, so the effect from OnDragEnter
    // counts only while one is shown; a stored 4 becomes 0 otherwise.
    const uint32_t effect = m_Rows.GetMeta() ? m_DropEffect : 0;
    meta_view::DragOverWithAlt(effect, keys, point,
                               [this](CMatrix_Component* first, const QPoint&) { DropComponents({first}); });
    return effect;
}

bool CView_MetaList::OnDrop(const QMimeData*, uint32_t, const QPoint&)
{
    m_DropHelper.OnDragLeave();
    m_DropEffect = 0;
    return DropComponents(meta_view::Dragged());
}

void CView_MetaList::OnDragLeave()
{
    m_DropHelper.OnDragLeave();
    m_DropEffect = 0;
}

void CView_MetaList::BeginDrag()
{
    const QModelIndexList selected = m_Table->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    // The drag list is shared, so leftovers of an earlier drag are removed first. An empty
    // selection has returned before this and leaves it untouched.
    ClearDragComponents();
    for (const QModelIndex& index : selected)
        if (static_cast<size_t>(index.row()) < m_Rows.Rows().size())
            AddDragComponent(m_Rows.Rows()[static_cast<size_t>(index.row())], 0, this);
    RunComponentDrag(m_Table, meta_view::kDragEffects);
}

QMenu* CView_MetaList::BuildContextMenu(int row)
{
    if (row < 0 || static_cast<size_t>(row) >= m_Rows.Rows().size())
        return nullptr;
    auto* menu = new QMenu(this);
    AddCommandAction(menu, this, *this, "&Delete\tCtrl+X", meta_command::kDelete);
    AddCommandAction(menu, this, *this, "Edit Modifier", meta_command::kEditModifier);
    AddCommandAction(menu, this, *this, "&Property", meta_command::kProperty);
    return menu;
}

bool CView_MetaList::DropComponents(const std::vector<CMatrix_Component*>& dragged)
{
    CmAssociated* meta = m_Rows.GetMeta();
    CMatrix_Document* document = GetDocument();
    // The tests run from left to right: DropOnList already changes the meta object, so it is
    // reached only when both the object and the document exist. A count of 0 means that nothing
    // was added and no view needs an update.
    if (!meta || !document || meta_drop::DropOnList(*meta, dragged) == 0)
        return false;
    Fill(meta);
    UpdateDocumentViewsNow(document, this, meta_hint::kEntriesChanged, meta);
    return true;
}

// Must run before a window asks for either view by its class name; each call of a factory makes a
// new view.
void RegisterMetaViews()
{
    RegisterViewClass("CView_MetaTree", [] { return new CView_MetaTree; });
    RegisterViewClass("CView_MetaList", [] { return new CView_MetaList; });
}
