// CView_PseudoDeviceList: the pseudo devices and signal ports of the open configuration (rows in
// CPseudoDeviceListRows), chosen by the frame's tabs "Global", "Ports" and one per device group.
// Its commands remove devices or ports, clear a slot, a dependency or a GPO, and bind a device to
// its main signal.
#pragma once

#include <QAbstractTableModel>

#include <cstdint>
#include <utility>
#include <vector>

#include "app/editor/editor_commands.h"
#include "ui/controls/drop_target.h"
#include "ui/views/pseudo_device_list_rows.h"
#include "ui/views/rows_table_model.h"
#include "ui/views/view.h"

class QMenu;
class QTableView;

namespace pseudo_device_list_command {
constexpr uint32_t kRemove = 57635;
constexpr uint32_t kClearSignal = 23741;
constexpr uint32_t kClearDependency = 23772;
constexpr uint32_t kBind = 23803;
constexpr uint32_t kNewWindow = 57648;
/// The frame's "Config" button: the groups and columns sheet.
constexpr uint32_t kConfig = 1462;
constexpr uint32_t kPrint = editor_command::kFilePrint;
constexpr uint32_t kPrintPreview = editor_command::kFilePrintPreview;
}  // namespace pseudo_device_list_command

class CPseudoDeviceListTableModel final : public CRowsTableModel<CPseudoDeviceListRows>
{
public:
    using CRowsTableModel::CRowsTableModel;
    int columnCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
};

class CView_PseudoDeviceList final : public CView, public ICommandTarget, public IDropOperations
{
public:
    CView_PseudoDeviceList();

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;
    bool FindNext(CFindReplaceDialog& dialog) override;

    /// Signals dragged from the other views fill device slots and ports, GPIs dependencies and
    /// port GPOs (Ctrl: a new device or port, Ctrl+Shift: one per item, Alt: one item at a time).
    uint32_t OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;
    void OnDragLeave() override;
    /// The drop of the drag list's components at `point` (view coordinates) with `effect`.
    bool DropAt(uint32_t effect, const QPoint& point);

    /// Drags the devices of the selected device rows (side mark 2 for source rows, 1 for
    /// target rows); port rows carry nothing.
    void BeginDrag();

    /// Chooses tab `tab` of the frame and lists what it shows.
    void SelectTab(int tab);
    /// The menu for `row` (-1: none) and `column`: device mode "Row Selection", "Field
    /// Selection" (slot columns), "Dependence Selected" (column 3); port mode "Row Selection",
    /// "Signal Selected" (columns 1, 2), "GPO Selected" (columns 3, 4). Null without a row.
    QMenu* BuildContextMenu(int row, int column);
    bool FindText(const std::string& text, const CSignalListRows::SFindOptions& options);
    int GetCurrentColumn() const { return m_Column; }

    /// "Config": "Manage Pseudo Device View", then the tabs and rows again.
    void RunConfigSheet();

    const CPseudoDeviceListRows& Rows() const { return m_Rows; }
    QTableView* Table() const { return m_Table; }

private:
    void BuildTabs();
    void Fill();
    void RemoveSelected();
    void BindSelected();
    void EditMenuCell(bool dependency);
    std::vector<int> SelectedRows() const;
    /// The table cell under a point of the view: (row or -1, column or -1).
    std::pair<int, int> CellAt(const QPoint& point) const;

    CPseudoDeviceListRows m_Rows;
    CPseudoDeviceListTableModel m_Model{m_Rows};
    QTableView* m_Table = nullptr;
    int m_MenuRow = -1;
    int m_Column = -1;
    bool m_Busy = false;
    uint32_t m_EnterEffect = 0;
    uint32_t m_DropEffect = 0;
    COleDropTargetEx m_DropTarget;
    CView_DropHelper m_DropHelper;
};

/// Registers the pseudo device list under "CView_PseudoDeviceList" (the editor's start-up).
void RegisterPseudoDeviceListView();
