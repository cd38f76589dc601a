/*
 * Shows the matrix's storages as a tree and runs the commands, label edits and drags that act on
 * them. The model presents a node tree to Qt and turns that tree's observer calls into row
 * signals, while the view owns the selection and tells the document's other views which storage is
 * current. Storages are changed under the engine's write lock; the lock is then released and
 * RebuildTree, which takes the read lock itself, brings the nodes up to date. Node pointers should
 * be looked up again by component after a rebuild.
 */
#include "ui/views/storage_tree_view.h"

#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <filesystem>

#include "app/application.h"
#include "app/editor/document_templates.h"
#include "app/editor/editor_document.h"
#include "app/editor/file_dialog.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/frame_family.h"
#include "app/user_interface.h"
#include "core/read_write_lock.h"
#include "core/utility.h"
#include "document/drag_components.h"
#include "document/matrix_document.h"
#include "model/matrix.h"
#include "platform/paths.h"
#include "storage/boxing.h"
#include "storage/storage_bin.h"
#include "storage/storage_files.h"
#include "storage/storage_folder.h"
#include "ui/controls/component_drag.h"
#include "ui/controls/header_ctrl.h"
#include "ui/editor_strings.h"
#include "ui/views/storage_content_list.h"

namespace storage_tree_view {

// Sent by this view with the current storage as its object, or null when no storage is current.
// OnUpdate ignores this hint, so a mere selection never causes a rebuild; the five hints below it
// do.
constexpr int32_t kHintStorageSelected = 51;
constexpr int32_t kHintStorageChanged = 52;
constexpr int32_t kHintStorageDeleted = 53;
constexpr int32_t kHintSpaceAdded = 68;
constexpr int32_t kHintSpaceChanged = 69;
constexpr int32_t kHintSpaceDeleted = 70;
constexpr size_t kStorageTemplate = 23;
constexpr int kBitmap = 655;
// Serves both as the width of one picture in the strip and as the tree's icon size, and so also
// enters the label width computed in BinTimeShown.
constexpr int kImageWidth = 18;
constexpr char kTitle[] = "Storage Groups";
constexpr char kNewFolderName[] = "New Group";
constexpr char kNewBinName[] = "<unnamed>";
/// The bin's time: its right edge this far left of the row's, its top this far below the row's.
constexpr int kTimeRightGap = 6;
constexpr int kTimeTopGap = 1;

// The trailing slash lets ExportFile append a proposed file name directly; without a name the
// dialogs get just the folder.
std::string ConfigurationsFolder() { return (platform::DataRoot() / "Configurations").string() + "/"; }

// Null while there is no application object, so a caller that uses the result directly has to
// check it, as Report does.
IUserInterface* Ui()
{
    CApplication* app = GetApp();
    return app ? app->GetUserInterface() : nullptr;
}

/// A QTreeView whose drags start the view's component drag.
class CStorageTreeControl final : public QTreeView
{
public:
    using QTreeView::QTreeView;
    // Set by the view's constructor to its BeginDrag; while it is empty a drag gesture does
    // nothing.
    std::function<void()> beginDrag;

protected:
    // The base implementation is deliberately not called: it would start Qt's own drag with the
    // model's mime data beside the component drag.
    void startDrag(Qt::DropActions) override
    {
        if (beginDrag)
            beginDrag();
    }
};

/// Draws a bin's stored time right-aligned in its row when it fits beside the label.
class CBinTimeDelegate final : public QStyledItemDelegate
{
public:
    CBinTimeDelegate(CView_StorageTree& view) : QStyledItemDelegate(&view), m_View(view) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The row is painted first, so that its background and selection do not cover the time
        // drawn on top.
        QStyledItemDelegate::paint(painter, option, index);
        const QString text = m_View.BinTimeShown(CStorageTreeModel::NodeOf(index));
        if (text.isEmpty())
            return;
        painter->save();
        painter->setPen(option.state & QStyle::State_Selected ? option.palette.highlightedText().color()
                                                              : option.palette.text().color());
        const QRect row = m_View.Tree()->visualRect(index);
        // The width is measured from the row's left edge to the gap before the viewport's right
        // edge. With a viewport 300 wide and a row starting at 40 it is 300 - 6 - 40 = 254, so the
        // text ends at 294 whatever the row's depth.
        const QRect place(row.left(), row.top() + kTimeTopGap, m_View.Tree()->viewport()->width() - kTimeRightGap - row.left(),
                          row.height() - kTimeTopGap);
        painter->drawText(place, Qt::AlignRight | Qt::AlignTop, text);
        painter->restore();
    }

private:
    CView_StorageTree& m_View;
};

}  // namespace storage_tree_view

namespace stv = storage_tree_view;
// Qualified, not a using-directive: a unity batch joins this file with others.
namespace storage_rules = storage_tree_rules;

// --- CStorageTreeModel -----------------------------------------------------------------------------

CStorageTreeModel::CStorageTreeModel(QObject* parent) : QAbstractItemModel(parent) { m_Nodes.SetObserver(this); }

// Every index the model creates carries its node as internal pointer, so this cast holds only for
// indexes of this model. An invalid index gives null, which callers use as "no node".
CStorageTreeNode* CStorageTreeModel::NodeOf(const QModelIndex& index)
{
    return index.isValid() ? static_cast<CStorageTreeNode*>(index.internalPointer()) : nullptr;
}

// The top node is the invisible root that Qt expresses as an invalid index, so it maps to one, as
// do null and a node without a row. Observer calls and parent() rely on this to address
// first-level rows.
QModelIndex CStorageTreeModel::IndexOf(const CStorageTreeNode* node) const
{
    if (!node || node->GetKind() == EStorageNodeKind::Top || node->Row() < 0)
        return {};
    return createIndex(node->Row(), 0, const_cast<CStorageTreeNode*>(node));
}

QModelIndex CStorageTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    const CStorageTreeNode* node = parent.isValid() ? NodeOf(parent) : &m_Nodes.Top();
    // An out-of-range row or a second column yields an invalid index rather than reaching past the
    // children.
    if (column != 0 || row < 0 || row >= static_cast<int>(node->GetChildren().size()))
        return {};
    return createIndex(row, 0, node->GetChildren()[static_cast<size_t>(row)].get());
}

QModelIndex CStorageTreeModel::parent(const QModelIndex& child) const
{
    const CStorageTreeNode* node = NodeOf(child);
    return node ? IndexOf(node->GetParent()) : QModelIndex();
}

int CStorageTreeModel::rowCount(const QModelIndex& parent) const
{
    // By Qt's convention only column 0 has children.
    if (parent.column() > 0)
        return 0;
    const CStorageTreeNode* node = parent.isValid() ? NodeOf(parent) : &m_Nodes.Top();
    return static_cast<int>(node->GetChildren().size());
}

int CStorageTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant CStorageTreeModel::data(const QModelIndex& index, int role) const
{
    const CStorageTreeNode* node = NodeOf(index);
    if (!node)
        return {};
    switch (role)
    {
    case Qt::DisplayRole:
    case Qt::EditRole: return QString::fromStdString(node->GetLabel());
    case Qt::DecorationRole: return ListPicture(node->GetImage(), stv::kBitmap, stv::kImageWidth);
    default: return {};
    }
}

// Hands the text to the handler set through SetLabelEdited, which is the view's EndLabelEdit. True
// means the text was handed over, not that it was accepted: the handler drops an empty text and
// the old label stays.
bool CStorageTreeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    CStorageTreeNode* node = NodeOf(index);
    if (!node || role != Qt::EditRole || !m_LabelEdited)
        return false;
    m_LabelEdited(*node, value.toString());
    return true;
}

Qt::ItemFlags CStorageTreeModel::flags(const QModelIndex& index) const
{
    const CStorageTreeNode* node = NodeOf(index);
    if (!node)
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Marks any node with a storage as draggable, which is wider than what BeginDrag accepts: that
    // also requires the Folder kind.
    if (node->GetStorage())
        flags |= Qt::ItemIsDragEnabled;
    // Editing starts only on nodes with a storage.
    if (node->GetKind() == EStorageNodeKind::Folder)
        flags |= Qt::ItemIsEditable;
    return flags;
}

// Qt needs the begin call before the children change and the end call after, so each pair must
// enclose exactly one change of one row. Here the first and last row are the same because nodes
// come and go singly.
void CStorageTreeModel::BeginInsert(CStorageTreeNode& parent, int row) { beginInsertRows(IndexOf(&parent), row, row); }
void CStorageTreeModel::EndInsert() { endInsertRows(); }
void CStorageTreeModel::BeginRemove(CStorageTreeNode& parent, int row) { beginRemoveRows(IndexOf(&parent), row, row); }
void CStorageTreeModel::EndRemove() { endRemoveRows(); }

void CStorageTreeModel::BeginMove(CStorageTreeNode& from, int row, CStorageTreeNode& to)
{
    // The node tree never moves a node below itself, which is all Qt refuses here.
    beginMoveRows(IndexOf(&from), row, row, IndexOf(&to), static_cast<int>(to.GetChildren().size()));
}

void CStorageTreeModel::EndMove() { endMoveRows(); }

void CStorageTreeModel::BeginReorder(CStorageTreeNode& parent)
{
    // Must go out before the children are reordered: views answer it by saving their selection and
    // expanded rows as persistent indexes, which EndReorder then moves to the new rows.
    Q_EMIT layoutAboutToBeChanged({QPersistentModelIndex(IndexOf(&parent))}, QAbstractItemModel::VerticalSortHint);
}

void CStorageTreeModel::EndReorder(CStorageTreeNode& parent)
{
    // The internal pointers stay; only the rows changed.
    for (const QModelIndex& old : persistentIndexList())
        changePersistentIndex(old, IndexOf(NodeOf(old)));
    // Sent only after the persistent indexes were corrected, since views read their selection and
    // expansion back from them on this signal.
    Q_EMIT layoutChanged({QPersistentModelIndex(IndexOf(&parent))}, QAbstractItemModel::VerticalSortHint);
}

void CStorageTreeModel::Changed(CStorageTreeNode& node)
{
    const QModelIndex at = IndexOf(&node);
    Q_EMIT dataChanged(at, at, {Qt::DisplayRole, Qt::DecorationRole});
}

// --- CView_StorageTree -------------------------------------------------------------------------------

CView_StorageTree::CView_StorageTree()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* tree = new stv::CStorageTreeControl(this);
    // Routes the tree's drag gesture to the view, which knows the selected storage.
    tree->beginDrag = [this] { BeginDrag(); };
    m_Tree = tree;
    m_Model = new CStorageTreeModel(this);
    m_Model->SetLabelEdited([this](CStorageTreeNode& node, const QString& text) { EndLabelEdit(node, text); });
    m_Tree->setModel(m_Model);
    m_Tree->setHeaderHidden(true);
    m_Tree->setIconSize(QSize(stv::kImageWidth, stv::kImageWidth));
    m_Tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_Tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_Tree->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    m_Tree->setDragEnabled(true);
    m_Tree->setDragDropMode(QAbstractItemView::DragOnly);
    m_Tree->setContextMenuPolicy(Qt::CustomContextMenu);
    // setItemDelegate does not take ownership; the delegate lives as long as the view because its
    // constructor makes the view its parent.
    m_Tree->setItemDelegate(new stv::CBinTimeDelegate(*this));
    layout->addWidget(m_Tree);
    m_DropHelper.SetView(this);
    m_DropTarget.Register(this);
    // Has to follow setModel, which gives the tree a new selection model; a connection made
    // earlier would listen to the old one.
    connect(m_Tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { OnCurrentChanged(current); });
    connect(m_Tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        CStorageTreeNode* previous = GetSelectedNode();
        CStorageTreeNode* hit = CStorageTreeModel::NodeOf(m_Tree->indexAt(at));
        // A click on empty space gets the menu of the current node.
        CStorageTreeNode* target = hit ? hit : previous;
        // The menu is also a child of the view, but the unique_ptr deletes it as soon as this
        // handler ends instead of leaving one behind per click. The chosen action belongs to it
        // and is used before then.
        std::unique_ptr<QMenu> menu(BuildContextMenu(target));
        if (!menu)
            return;
        // Commands act on the selected node, not on the one the menu was built for, so the clicked
        // node must be selected before the command runs.
        if (hit && hit != previous)
            Select(hit);
        if (QAction* chosen = menu->exec(m_Tree->viewport()->mapToGlobal(at)))
            OnCommand(chosen->data().toUInt());
        // The earlier selection comes back.
        if (hit && previous && hit != previous && GetSelectedNode() == hit)
            Select(previous);
    });
}

// The model is a QObject child and is destroyed only after this body, so the nodes stop reporting
// to it while it is still whole.
CView_StorageTree::~CView_StorageTree() { m_Model->Nodes().SetObserver(nullptr); }

// Null while the view has no document; RebuildTree, NewFolder and ImportFile then do nothing.
CMatrix* CView_StorageTree::Root() const
{
    CMatrix_Document* document = GetDocument();
    return document ? &document->GetMatrix() : nullptr;
}

void CView_StorageTree::OnInitialUpdate()
{
    if (CFloatingWnd* frame = GetParentFrame())
    {
        frame->setWindowTitle(stv::kTitle);
        // Takes over the tab already chosen in the frame, so a later SetTab with the same value
        // returns without a second rebuild.
        if (auto* family = dynamic_cast<CFrame_Family*>(frame); family && family->GetSelectedTab())
            m_TabValue = *family->GetSelectedTab();
    }
    // The content list starts empty.
    if (CMatrix_Document* document = GetDocument())
        UpdateDocumentViewsNow(document, this, stv::kHintStorageSelected, nullptr);
    RebuildTree();
}

void CView_StorageTree::SetTab(int32_t parameter)
{
    // What a tab filters is not settled: the value is kept and the tree rebuilt.
    if (parameter == m_TabValue)
        return;
    m_TabValue = parameter;
    RebuildTree();
}

// Brings the node tree in line with the matrix and its boxing core, then expands the first level.
// It takes the engine's read lock itself, which is why the commands end their write lock's scope
// before calling it.
void CView_StorageTree::RebuildTree()
{
    CMatrix* root = Root();
    if (!root)
        return;
    // Rows going away can make Qt change the current index in the middle of the rebuild. The flag
    // keeps OnCurrentChanged from updating other views then, while the engine lock is held and the
    // tree is incomplete.
    m_Rebuilding = true;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
        m_Model->Nodes().Rebuild(*root, GetBoxingCore(*root).get());
    }
    m_Rebuilding = false;
    for (const auto& top : m_Model->Nodes().Top().GetChildren())
        m_Tree->expand(m_Model->IndexOf(top.get()));
    // A selected node that went is forgotten (the content list shows nothing).
    if (!m_Tree->currentIndex().isValid())
        OnCurrentChanged({});
}

// The current index stands for the selection, which fits because the tree allows one selected row
// at a time.
CStorageTreeNode* CView_StorageTree::GetSelectedNode() const
{
    return CStorageTreeModel::NodeOf(m_Tree->currentIndex());
}

CStorageTreeNode* CView_StorageTree::FindNode(const CMatrix_Component* component) const
{
    return m_Model->Nodes().Find(component);
}

// Returns false, leaving the selection alone, for null, for the top node and for a node without a
// row. Otherwise a change of the current node raises currentChanged, so OnCurrentChanged also
// informs the other views; selecting the node that is already current informs nobody.
bool CView_StorageTree::Select(const CStorageTreeNode* node)
{
    const QModelIndex at = m_Model->IndexOf(node);
    if (!at.isValid())
        return false;
    m_Tree->scrollTo(at);
    m_Tree->setCurrentIndex(at);
    return true;
}

bool CView_StorageTree::SelectComponent(const CMatrix_Component* component)
{
    return Select(FindNode(component));
}

void CView_StorageTree::OnCurrentChanged(const QModelIndex& current)
{
    if (m_Rebuilding)
        return;
    const CStorageTreeNode* node = CStorageTreeModel::NodeOf(current);
    // A node without a storage, such as a space, is reported as null.
    if (CMatrix_Document* document = GetDocument())
        UpdateDocumentViewsNow(document, this, stv::kHintStorageSelected, node ? node->GetStorage() : nullptr);
}

void CView_StorageTree::OnUpdate(CView*, int32_t hint, CObject*)
{
    switch (hint)
    {
    case stv::kHintStorageChanged:
    case stv::kHintStorageDeleted:
    case stv::kHintSpaceAdded:
    case stv::kHintSpaceChanged:
    case stv::kHintSpaceDeleted: RebuildTree(); break;
    default: break;
    }
}

// Called through the model when the inline editor commits. Only the renaming needs the write lock;
// the row is then refreshed, sorted among its siblings under the new label and selected again at
// its new place.
void CView_StorageTree::EndLabelEdit(CStorageTreeNode& node, const QString& text)
{
    CMatrix_Storage* storage = node.GetStorage();
    if (!storage || text.isEmpty() || node.GetKind() != EStorageNodeKind::Folder)
        return;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        storage->Rename(text.toStdString());
    }
    if (CMatrix_Document* document = GetDocument())
        document->SetModifiedFlag(true);
    m_Model->Changed(node);
    if (CStorageTreeNode* parent = node.GetParent())
        m_Model->Nodes().SortChildren(*parent);
    Select(&node);
}

// Returns the text the delegate draws, or an empty string when the node is not a bin in the Folder
// kind, its row is not visible or the time does not fit. The label always wins the space.
QString CView_StorageTree::BinTimeShown(const CStorageTreeNode* node) const
{
    // IsFolder is checked before the cast below, which relies on a storage that is not a folder
    // being a bin.
    const CMatrix_Storage* storage = node ? node->GetStorage() : nullptr;
    if (!storage || storage->IsFolder() || node->GetKind() != EStorageNodeKind::Folder)
        return {};
    const QString text =
        QString::fromStdString(FormatDateTime(static_cast<const CMatrix_StorageBin*>(storage)->GetSavedTime()));
    const QRect row = m_Tree->visualRect(m_Model->IndexOf(node));
    if (!row.isValid())
        return {};
    const QFontMetrics metrics(m_Tree->font());
    // The label ends after the picture, its gaps and the text.
    const int labelRight = row.left() + m_Tree->iconSize().width() + 8 +
                           metrics.horizontalAdvance(QString::fromStdString(node->GetLabel()));
    // Example: a row starting at 40 with a label 100 wide gives labelRight = 40 + 18 + 8 + 100 =
    // 166; a viewport 300 wide gives right = 294. That leaves 128, so a time 127 wide is shown and
    // one 128 wide is not.
    const int right = m_Tree->viewport()->width() - stv::kTimeRightGap;
    return metrics.horizontalAdvance(text) < right - labelRight ? text : QString();
}

// Gives the centre of the node's row in this view's coordinates, the same kind of point the drag
// handlers receive and map back to the viewport.
QPoint CView_StorageTree::PointOf(const CStorageTreeNode* node) const
{
    const QRect row = m_Tree->visualRect(m_Model->IndexOf(node));
    return m_Tree->viewport()->mapTo(this, row.center());
}

// --- commands --------------------------------------------------------------------------------------

QMenu* CView_StorageTree::BuildContextMenu(CStorageTreeNode* node)
{
    const int popup = storage_rules::ContextPopup(node);
    if (popup < 0)
        return nullptr;
    // The caller takes over the returned menu; a node kind without a popup gives null instead.
    auto* menu = new QMenu(this);
    const auto add = [this, menu, popup, node](QMenu& into, uint32_t id, const QString& text) {
        QAction* action = into.addAction(text);
        action->setData(id);
        action->setEnabled(storage_rules::IsCommandEnabled(id, node));
    };
    CBoxing_Space* space = node ? node->GetSpace() : nullptr;
    for (uint32_t id : storage_rules::PopupCommands(popup))
    {
        // An id of 0 in the command list stands for a separator.
        if (id == 0)
        {
            menu->addSeparator();
            continue;
        }
        const QString text = QString::fromStdString(storage_rules::CommandText(id, popup));
        if (popup == 2 && space && (id == storage_rules::kLoad || id == storage_rules::kSave))
        {
            // The boxes of the space, each a command of its own.
            QMenu* boxes = menu->addMenu(text);
            // Each box command is the first id of its range plus the box's slot number, and
            // LoadOrSave subtracts the same base to find the slot again. Both sides must keep the
            // same numbering.
            const uint32_t first = id == storage_rules::kLoad ? storage_rules::kLoadToBoxFirst : storage_rules::kSaveFromBoxFirst;
            uint32_t index = 0;
            for (const auto& slot : space->GetBoxes())
            {
                // Keeps the ids inside the range reserved for box commands; slots beyond it get no
                // entry.
                if (index >= storage_rules::kBoxCommandCount)
                    break;
                if (CBoxing_Box* box = slot.Get())
                    add(*boxes, first + index, QString::fromStdString(MenuText(box->GetName())));
                // Counts empty slots too. With boxes in slots 0 and 2 the entries get first + 0
                // and first + 2, so the id still names the right slot.
                ++index;
            }
            boxes->setEnabled(storage_rules::IsCommandEnabled(id, node));
            continue;
        }
        add(*menu, id, text);
    }
    return menu;
}

// Returns false for ids this view does not handle and leaves the state untouched; for its own ids
// it sets whether the selected node allows them. OnCommand uses it as its gate, so a new command
// must be listed here as well as there.
bool CView_StorageTree::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    const bool boxCommand = storage_rules::IsLoadToBox(id) || storage_rules::IsSaveFromBox(id);
    switch (id)
    {
    case storage_rules::kNewFolder:
    case storage_rules::kDelete:
    case storage_rules::kSave:
    case storage_rules::kLoad:
    case storage_rules::kNewBin:
    case storage_rules::kRebuild:
    case storage_rules::kExportText:
    case storage_rules::kExportFile:
    case storage_rules::kImportFile:
    case storage_rules::kNewWindow: break;
    default:
        if (!boxCommand)
            return false;
    }
    state.enabled = storage_rules::IsCommandEnabled(id, GetSelectedNode());
    return true;
}

bool CView_StorageTree::OnCommand(uint32_t id)
{
    SCommandState state;
    if (!OnUpdateCommand(id, state))
        return false;
    // A disabled command still counts as handled, so it returns true without doing anything.
    if (!state.enabled)
        return true;
    if (storage_rules::IsLoadToBox(id) || storage_rules::IsSaveFromBox(id))
    {
        LoadOrSave(id);
        return true;
    }
    switch (id)
    {
    case storage_rules::kNewFolder: NewFolder(); break;
    case storage_rules::kDelete: DeleteSelected(); break;
    case storage_rules::kSave:
    case storage_rules::kLoad: LoadOrSave(id); break;
    case storage_rules::kNewBin: NewBin(); break;
    case storage_rules::kRebuild: RebuildTree(); break;
    case storage_rules::kExportText: ExportText(); break;
    case storage_rules::kExportFile: ExportFile(); break;
    case storage_rules::kImportFile: ImportFile(); break;
    case storage_rules::kNewWindow:
        // Opens another frame on the same document, and does nothing when there is no document or
        // the template is not registered.
        if (CMatrix_Document* document = GetDocument())
            if (const CDocTemplate* docTemplate = GetDocumentTemplates().Get(stv::kStorageTemplate))
                GetEditorDocument().OpenEditorFrame(*document, *docTemplate);
        break;
    default: break;
    }
    return true;
}

void CView_StorageTree::EditNode(const CStorageTreeNode* node)
{
    // The editor is opened only once the node is selected; a null node, as from a failed FindNode,
    // ends here.
    if (Select(node))
        m_Tree->edit(m_Model->IndexOf(node));
}

// Places the new storage by the selection: below the selected storage, else in the selected space,
// else directly under the matrix's commissioner. The tree learns of it only through the rebuild,
// so its node can be looked up and opened for renaming only afterwards.
void CView_StorageTree::NewFolder()
{
    CMatrix* root = Root();
    if (!root)
        return;
    CStorageTreeNode* selected = GetSelectedNode();
    CMatrix_Storage* made = nullptr;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        // The cast selects the constructor that takes a parent component.
        if (CMatrix_Storage* parent = selected ? selected->GetStorage() : nullptr)
            made = new CMatrix_Storage(static_cast<CMatrix_Component*>(parent));
        else if (CBoxing_Space* space = selected ? selected->GetSpace() : nullptr)
            made = new CMatrix_Storage(space);
        else
            made = new CMatrix_Storage(&root->GetCommissioner());
        made->Rename(stv::kNewFolderName);
        made->RegisterInMatrix();
    }
    GetDocument()->SetModifiedFlag(true);
    RebuildTree();
    EditNode(FindNode(made));
}

void CView_StorageTree::NewBin()
{
    CStorageTreeNode* selected = GetSelectedNode();
    CMatrix_Storage* folder = selected ? selected->GetStorage() : nullptr;
    // Bins are made only inside a folder, so a selected bin or space is refused even if the
    // command gets this far.
    if (!folder || !folder->IsFolder())
        return;
    CMatrix_StorageBin* bin = nullptr;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        bin = folder->CreateBin();
        bin->Rename(stv::kNewBinName);
    }
    GetDocument()->SetModifiedFlag(true);
    RebuildTree();
    EditNode(FindNode(bin));
}

void CView_StorageTree::DeleteSelected()
{
    CStorageTreeNode* node = GetSelectedNode();
    CMatrix_Storage* storage = node && node->GetKind() == EStorageNodeKind::Folder ? node->GetStorage() : nullptr;
    if (!storage)
        return;
    // Asked before the lock is taken, so the engine is not held up while the dialog waits for an
    // answer.
    if (!ConfirmYesNo(stv::Ui(), storage_rules::FormatDeleteQuestion(*storage).c_str()))
        return;
    // Moves the selection to the parent first, so the other views are switched away from the
    // storage before it is deleted. The storage was fetched beforehand because the selected node
    // changes here.
    Select(node->GetParent());
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        storage->Delete();
    }
    GetDocument()->SetModifiedFlag(true);
    RebuildTree();
}

// Serves four commands: load and save of the whole storage, and their variants for a single box,
// where the id also carries the slot. Nothing is changed until the question has been confirmed.
void CView_StorageTree::LoadOrSave(uint32_t id)
{
    CStorageTreeNode* node = GetSelectedNode();
    CMatrix_Storage* storage = node ? node->GetStorage() : nullptr;
    if (!storage)
        return;
    const bool toBox = storage_rules::IsLoadToBox(id);
    const bool fromBox = storage_rules::IsSaveFromBox(id);
    // Covers both load variants, so the question is worded for loading in either case.
    const bool load = id == storage_rules::kLoad || toBox;
    CBoxing_Box* box = nullptr;
    if (toBox || fromBox)
    {
        // Undoes the numbering of BuildContextMenu: kSaveFromBoxFirst + 3 gives index 3, the
        // space's fourth slot. The subtraction cannot wrap because the id was already found to lie
        // in that range.
        const size_t index = id - (toBox ? storage_rules::kLoadToBoxFirst : storage_rules::kSaveFromBoxFirst);
        CBoxing_Space* space = node->GetSpace();
        // The slot is checked again here because an id alone does not prove that the space has
        // such a slot or a box in it. The last condition also assigns the box used below.
        if (!space || static_cast<int>(index) >= space->GetBoxes().GetSize() || !(box = space->GetBoxes()[static_cast<int>(index)]))
            return;
    }
    if (!ConfirmYesNo(stv::Ui(), storage_rules::FormatStorageQuestion(load, storage).c_str()))
        return;
    {
        // A folder's save may make its default bin: a change of the tree.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        if (toBox)
            storage->LoadIntoBox(nullptr, box, storage_rules::kLoadMode);
        else if (fromBox)
            storage->SaveFromBox(nullptr, box);
        else if (load)
            storage->Load(nullptr, storage_rules::kLoadMode);
        else
            storage->Save(nullptr);
    }
    RebuildTree();
}

// Shows a failure text to the user; without a user interface the text is dropped.
void CView_StorageTree::Report(const std::string& text) const
{
    if (IUserInterface* ui = stv::Ui())
        ui->ShowMessage({"Morvantis", text, EMessageButtons::Ok, EMessageIcon::Exclamation, EMessageAnswer::Ok});
}

// Writes the selected bin to a file the user picks. The read lock is taken once for the proposed
// name and again for the writing, never across the dialog, which may stay open for long.
void CView_StorageTree::ExportFile()
{
    CStorageTreeNode* node = GetSelectedNode();
    auto* bin = node ? AsBin(node->GetStorage()) : nullptr;
    if (!bin)
        return;
    std::string name;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
        name = ProposedStorageBinFileName(*bin);
    }
    CFileDialog_ExtentionAware dialog(false, kStorageBinExtension, stv::ConfigurationsFolder() + name,
                                      kStorageBinFilter, this);
    if (dialog.DoModal() != CFileDialog_ExtentionAware::kOk)
        return;
    std::string message;
    bool written = false;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
        written = ExportStorageBin(*bin, dialog.GetPathName(), message);
    }
    if (!written)
        Report(message);
}

void CView_StorageTree::ImportFile()
{
    CStorageTreeNode* node = GetSelectedNode();
    CMatrix_Storage* selected = node ? node->GetStorage() : nullptr;
    CMatrix* root = Root();
    // Without a folder to import into nothing happens, not even the dialog.
    if (!root || !StorageImportFolder(selected))
        return;
    CFileDialog_ExtentionAware dialog(true, kStorageBinExtension, stv::ConfigurationsFolder(), kStorageBinFilter,
                                      this);
    if (dialog.DoModal() != CFileDialog_ExtentionAware::kOk)
        return;
    SStorageBinImport result;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        // Runs under the write lock because an import adds a bin to the matrix.
        result = ImportStorageBin(*root, selected, dialog.GetPathName());
    }
    if (result.bin)
    {
        GetDocument()->SetModifiedFlag(true);
        // The imported bin has no node until the rebuild, so selecting it has to come after.
        RebuildTree();
        SelectComponent(result.bin);
        UpdateDocumentViewsNow(GetDocument(), this, stv::kHintStorageChanged, result.bin);
    }
    // This error gets a fixed text in place of the import's own message. Other messages are shown
    // even when a bin was imported, so a text here does not by itself mean failure.
    if (result.error == kBoxFileOtherConfiguration)
        Report("The file to be loaded does not match the active configuration");
    else if (!result.message.empty())
        Report(result.message);
}

// Works like ExportFile, but takes a folder as well as a bin and proposes no file name.
void CView_StorageTree::ExportText()
{
    CStorageTreeNode* node = GetSelectedNode();
    CMatrix_Storage* storage = node ? node->GetStorage() : nullptr;
    if (!storage)
        return;
    CFileDialog_ExtentionAware dialog(false, kStorageListingExtension, stv::ConfigurationsFolder(),
                                      kStorageListingFilter, this);
    if (dialog.DoModal() != CFileDialog_ExtentionAware::kOk)
        return;
    std::string message;
    bool written = false;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
        written = WriteStorageListing(*storage, dialog.GetPathName(), message);
    }
    if (!written)
        Report(message);
}

// --- drag and drop -----------------------------------------------------------------------------------

void CView_StorageTree::BeginDrag()
{
    CStorageTreeNode* node = GetSelectedNode();
    CMatrix_Storage* storage = node ? node->GetStorage() : nullptr;
    if (!storage || node->GetKind() != EStorageNodeKind::Folder)
        return;
    // The list of dragged components is shared with the drop targets, so leftovers of an earlier
    // drag must go before this storage is added.
    ClearDragComponents();
    AddDragComponent(storage, 0, this);
    RunComponentDrag(m_Tree, kDropEffectCopy | kDropEffectMove | kDropEffectLink);
}

// Decides the effect once for the whole drag and keeps it in m_DropEffect; OnDragOver then only
// chooses between that and none for the node under the pointer.
uint32_t CView_StorageTree::OnDragEnter(const QMimeData*, Qt::KeyboardModifiers keys, const QPoint& point)
{
    if (IsTabStripDrag(keys))
        return m_DropEffect = kDropEffectNone;
    const std::vector<CMatrix_Component*> dragged = GetDraggedComponents();
    m_DropHelper.OnDragEnter(point, {dragged.begin(), dragged.end()});
    m_DropEffect = storage_rules::IsLinkDrag(dragged) ? kDropEffectLink : kDropEffectNone;
    return m_DropEffect;
}

uint32_t CView_StorageTree::OnDragOver(const QMimeData*, Qt::KeyboardModifiers, const QPoint& point)
{
    m_DropHelper.OnDragOver(point);
    // The point is in this view's coordinates while indexAt expects the viewport's, hence the
    // mapping; the highlight rectangle below goes the opposite way.
    const CStorageTreeNode* node = CStorageTreeModel::NodeOf(m_Tree->indexAt(m_Tree->viewport()->mapFrom(this, point)));
    if (!storage_rules::AcceptsDropOver(node))
    {
        m_DropMark = nullptr;
        return kDropEffectNone;
    }
    m_DropMark = node;
    m_DropHelper.SetHighlightRect(QRect(m_Tree->viewport()->mapTo(this, m_Tree->visualRect(m_Model->IndexOf(node)).topLeft()),
                                        m_Tree->visualRect(m_Model->IndexOf(node)).size()));
    return m_DropEffect;
}

// Applies the drop to the node under the pointer and returns whether anything was moved or added.
// A drop beside the rows has no target and changes nothing.
bool CView_StorageTree::OnDrop(const QMimeData*, uint32_t, const QPoint& point)
{
    m_DropHelper.OnDragLeave();
    m_DropMark = nullptr;
    CStorageTreeNode* target = CStorageTreeModel::NodeOf(m_Tree->indexAt(m_Tree->viewport()->mapFrom(this, point)));
    if (!target)
        return false;
    storage_rules::SStorageDrop result;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        result = storage_rules::ApplyDrop(*target, GetDraggedComponents());
    }
    // Component and storage are read before the rebuild, after which the target pointer may no
    // longer be valid. The root node is marked by null and found again through Root() instead of
    // by component.
    CMatrix_Component* targetComponent = target->GetKind() == EStorageNodeKind::Root ? nullptr : target->GetComponent();
    CMatrix_Storage* storage = target->GetStorage();
    if (result.moved || result.added)
        GetDocument()->SetModifiedFlag(true);
    RebuildTree();
    // The target node may have been rebuilt: it is found again by its component.
    CStorageTreeNode* again = targetComponent ? FindNode(targetComponent) : m_Model->Nodes().Root();
    if (again)
        Select(again);
    if (result.added && storage)
    {
        // Sent explicitly because Select informs no view when the target was already the current
        // node; the second hint then announces the storage's new content.
        UpdateDocumentViewsNow(GetDocument(), this, stv::kHintStorageSelected, storage);
        UpdateDocumentViewsNow(GetDocument(), this, stv::kHintStorageChanged, storage);
    }
    return result.moved || result.added;
}

void CView_StorageTree::OnDragLeave()
{
    m_DropMark = nullptr;
    m_DropHelper.OnDragLeave();
}

// Registers a factory under each view's class name; every call of a factory makes a new view.
void RegisterStorageViews()
{
    RegisterViewClass("CView_StorageTree", [] { return new CView_StorageTree; });
    RegisterViewClass("CView_StorageContentList", [] { return new CView_StorageContentList; });
}
