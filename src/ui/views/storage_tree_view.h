// The storage window's left pane: CView_StorageTree shows "Root" with the storage folders and bins
// of the configuration, and one root per boxing space with the folders bound to it (a bound bin
// lists the space's boxes). From it the user makes folders and bins, renames them in place,
// moves them by drag and drop, fills a folder's template by dropping components on it, loads and
// saves presets (into and from boxes), deletes, writes the text listing and exports and imports a
// bin as a ".tqzStore" file. Selecting a node tells the content list of the same window which
// storage to show (hint 51).
//
// The tree is a QTreeView over CStorageTreeModel, an item model on the Qt-free node tree of
// storage_tree_nodes.h; the tree's changes run on the user-interface thread under the engine
// lock.
#pragma once

#include <QAbstractItemModel>
#include <QTreeView>

#include <cstdint>
#include <functional>
#include <memory>

#include "app/editor/editor_commands.h"
#include "ui/controls/drop_target.h"
#include "ui/views/storage_tree_nodes.h"
#include "ui/views/view.h"

class CMatrix_Storage;
class QMenu;

/// The item model over the node tree: one column, the label with its picture; folder and bin
/// labels are editable. An index's internal pointer is its node.
class CStorageTreeModel final : public QAbstractItemModel, public IStorageTreeObserver
{
public:
    /// A label edit ended with a text (the view applies the rename rule).
    using LabelEdited = std::function<void(CStorageTreeNode& node, const QString& text)>;

    explicit CStorageTreeModel(QObject* parent = nullptr);

    CStorageTreeNodes& Nodes() { return m_Nodes; }
    void SetLabelEdited(LabelEdited edited) { m_LabelEdited = std::move(edited); }
    QModelIndex IndexOf(const CStorageTreeNode* node) const;
    static CStorageTreeNode* NodeOf(const QModelIndex& index);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void BeginInsert(CStorageTreeNode& parent, int row) override;
    void EndInsert() override;
    void BeginRemove(CStorageTreeNode& parent, int row) override;
    void EndRemove() override;
    void BeginMove(CStorageTreeNode& from, int row, CStorageTreeNode& to) override;
    void EndMove() override;
    void BeginReorder(CStorageTreeNode& parent) override;
    void EndReorder(CStorageTreeNode& parent) override;
    void Changed(CStorageTreeNode& node) override;

private:
    CStorageTreeNodes m_Nodes;
    LabelEdited m_LabelEdited;
    QModelIndexList m_Reordered;
};

class CView_StorageTree final : public CView, public ICommandTarget, public IDropOperations
{
public:
    CView_StorageTree();
    ~CView_StorageTree() override;

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    void SetTab(int32_t parameter) override;
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;
    uint32_t OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;
    void OnDragLeave() override;

    /// Reconciles the tree with the configuration (F5, and after every change).
    void RebuildTree();
    CStorageTreeNode* GetSelectedNode() const;
    /// The node of a storage or space, or null.
    CStorageTreeNode* FindNode(const CMatrix_Component* component) const;
    bool Select(const CStorageTreeNode* node);
    /// Selects the node of `component`; false without one.
    bool SelectComponent(const CMatrix_Component* component);
    /// A label edit of `node` ended with `text`: the storage is renamed (an empty text changes
    /// nothing), the item shows the model's name and the parent's children are sorted.
    void EndLabelEdit(CStorageTreeNode& node, const QString& text);
    /// The context menu of `node` (null: none selected); null when the node has none.
    QMenu* BuildContextMenu(CStorageTreeNode* node);
    /// The centre of a node's row in the view's coordinates (drops in tests).
    QPoint PointOf(const CStorageTreeNode* node) const;
    /// The time text drawn at a bin's row, empty when the row is too narrow for it.
    QString BinTimeShown(const CStorageTreeNode* node) const;
    QTreeView* Tree() const { return m_Tree; }
    CStorageTreeModel& Model() { return *m_Model; }
    int32_t GetTabValue() const { return m_TabValue; }

private:
    CMatrix* Root() const;
    void OnCurrentChanged(const QModelIndex& current);
    void NewFolder();
    void NewBin();
    void DeleteSelected();
    void LoadOrSave(uint32_t id);
    void ExportFile();
    void ImportFile();
    void ExportText();
    void BeginDrag();
    void EditNode(const CStorageTreeNode* node);
    /// A message box with an OK button (failures of the file commands).
    void Report(const std::string& text) const;

    QTreeView* m_Tree = nullptr;
    CStorageTreeModel* m_Model = nullptr;
    CView_DropHelper m_DropHelper;
    COleDropTargetEx m_DropTarget;
    uint32_t m_DropEffect = kDropEffectNone;
    const CStorageTreeNode* m_DropMark = nullptr;
    int32_t m_TabValue = -1;
    bool m_Rebuilding = false;
};

/// Registers the storage window's views (the editor's start-up).
void RegisterStorageViews();
