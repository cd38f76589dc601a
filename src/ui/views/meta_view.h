// The meta gadgets window: CView_MetaTree lists the configuration's meta objects (by their
// owner's name) and removes them; CView_MetaList beside it lists the alias entries of the meta
// object selected in the tree of its own window, edits the two alias cells in place and deletes
// entries (through the shared in-place editors, "ZEZ:BeginEditSubItem" and "ZEZ:EndEditSubItem"). The two talk only through view hints 63 (selected), 64 (entries changed) and 65 (gone).
// Components dropped on the list become entries; signals dropped on the tree get meta objects.
#pragma once

#include <QAbstractTableModel>
#include <QPointer>

#include <cstdint>
#include <vector>

#include "app/editor/editor_commands.h"
#include "ui/controls/drop_target.h"
#include "ui/views/meta_rows.h"
#include "ui/views/rows_table_model.h"
#include "ui/views/signal_list_view.h"
#include "ui/views/view.h"

class QMenu;
class QMouseEvent;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;

namespace meta_command {
constexpr uint32_t kDelete = 57635;
constexpr uint32_t kProperty = 23541;
constexpr uint32_t kNewWindow = 57648;
constexpr uint32_t kEditModifier = 23887;
constexpr uint32_t kNewMetaGadget = 23685;
}  // namespace meta_command

namespace meta_hint {
constexpr int32_t kSignalDeleting = 24;
constexpr int32_t kSelected = 63;
constexpr int32_t kEntriesChanged = 64;
constexpr int32_t kGone = 65;
}  // namespace meta_hint

class CView_MetaTree final : public CView, public ICommandTarget, public IDropOperations
{
public:
    CView_MetaTree();
    ~CView_MetaTree() override;

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;

    uint32_t OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;
    void OnDragLeave() override;

    CmAssociated* GetSelectedMeta() const { return m_pSelected; }
    /// Selects the meta object's item; false when it is not listed.
    bool SelectMeta(const CmAssociated* meta);
    QTreeWidget* Tree() const { return m_Tree; }
    const CMetaTreeRows& Rows() const { return m_Rows; }
    /// The tool menu of empty space: "&New Meta Gadget" (offered, handled by no window).
    QMenu* BuildToolMenu();
    /// The tool menu "ZEZ:ToolMenu" opened last, while it is open (else null).
    QMenu* GetOpenToolMenu() const { return m_ToolMenu; }
    /// What a drop at `point` (view coordinates) does with the dragged components.
    bool DropComponents(const std::vector<CMatrix_Component*>& dragged, const QPoint& point);

protected:
    /// "ZEZ:ToolMenu" (popup 0 over empty space): the tool menu at the cursor.
    bool event(QEvent* event) override;

private:
    void Fill();
    void ShowRows();
    void OnSelectionChanged();
    void RemoveSelected();
    /// The meta object's item goes (its owner is being deleted, or it is gone).
    void Forget(CmAssociated* meta);
    CmAssociated* MetaAt(const QPoint& point) const;

    CMetaTreeRows m_Rows;
    QTreeWidget* m_Tree = nullptr;
    QPointer<QMenu> m_ToolMenu;
    CmAssociated* m_pSelected = nullptr;
    uint32_t m_DropEffect = 0;
    COleDropTargetEx m_DropTarget;
    CView_DropHelper m_DropHelper;
};

class CMetaListTableModel final : public CRowsTableModel<CMetaListRows>
{
public:
    using CRowsTableModel::CRowsTableModel;
    int columnCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
};

class CView_MetaList final : public CView, public ICommandTarget, public IDropOperations
{
public:
    CView_MetaList();

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;

    uint32_t OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;
    void OnDragLeave() override;

    CmAssociated* GetShownMeta() const { return m_Rows.GetMeta(); }
    QTableView* Table() const { return m_Table; }
    CMetaListTableModel& Model() { return m_Model; }
    const CMetaListRows& Rows() const { return m_Rows; }
    /// The dragged components become entries of the shown meta object.
    bool DropComponents(const std::vector<CMatrix_Component*>& dragged);
    /// The selected entries go onto the drag list and the drag runs.
    void BeginDrag();
    /// The context menu for `row` ("&Delete", "Edit Modifier", "&Property"); null without a row.
    QMenu* BuildContextMenu(int row);

    /// Pane 0 of the window's status bar: the path of row `row`'s gadget parameter, empty for
    /// another entry or no row.
    void ShowPath(int row);
    /// The in-place editors of the alias cells (children of the table's viewport).
    CControl_AutoHideEdit* Editor() const { return m_Edit; }
    CControl_AutoHideListBox* ChoiceList() const { return m_List; }

protected:
    /// "ZEZ:BeginEditSubItem" (row, column): the alias cell's edit starts, or an open edit closes.
    bool event(QEvent* event) override;

private:
    /// A press inside the focused row's alias cells (left of the cell's end) posts the begin.
    bool OnTablePressed(QMouseEvent* event);
    void BeginAliasEdit(int row, int column);
    /// "ZEZ:EndEditSubItem" (any end): the text becomes the edited entry's alias or box alias.
    void OnEndEditSubItem(const SEditRecord& record);
    void Fill(CmAssociated* meta);
    void DeleteSelected();

    CMetaListRows m_Rows;
    CMetaListTableModel m_Model{m_Rows};
    CSignalListTable* m_Table = nullptr;
    CControl_AutoHideEdit* m_Edit = nullptr;
    CControl_AutoHideListBox* m_List = nullptr;
    CmAssociatedEntry* m_pEdited = nullptr;
    uint32_t m_DropEffect = 0;
    COleDropTargetEx m_DropTarget;
    CView_DropHelper m_DropHelper;
};

/// Registers both views (the editor's start-up).
void RegisterMetaViews();
