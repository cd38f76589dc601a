// CView_PseudoDeviceList: the pseudo devices and signal ports of the open configuration (rows in
// CPseudoDeviceListRows), chosen by the frame's tabs "Global", "Ports" and one per device group.
// Its commands remove devices or ports, clear a slot, a dependency or a GPO, and bind a device to
// its main signal.
#pragma once

#include <QAbstractTableModel>

#include <cstdint>

#include "app/editor/editor_commands.h"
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
}  // namespace pseudo_device_list_command

class CPseudoDeviceListTableModel final : public CRowsTableModel<CPseudoDeviceListRows>
{
public:
    using CRowsTableModel::CRowsTableModel;
    int columnCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
};

class CView_PseudoDeviceList final : public CView, public ICommandTarget
{
public:
    CView_PseudoDeviceList();

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;
    bool FindNext(CFindReplaceDialog& dialog) override;

    /// Chooses tab `tab` of the frame and lists what it shows.
    void SelectTab(int tab);
    /// The menu for `row` (-1: none) and `column`: device mode "Row Selection", "Field
    /// Selection" (slot columns), "Dependence Selected" (column 3); port mode "Row Selection",
    /// "Signal Selected" (columns 1, 2), "GPO Selected" (columns 3, 4). Null without a row.
    QMenu* BuildContextMenu(int row, int column);
    bool FindText(const std::string& text, const CSignalListRows::SFindOptions& options);
    int GetCurrentColumn() const { return m_Column; }

    const CPseudoDeviceListRows& Rows() const { return m_Rows; }
    QTableView* Table() const { return m_Table; }

private:
    void BuildTabs();
    void Fill();
    void RemoveSelected();
    void BindSelected();
    void EditMenuCell(bool dependency);
    std::vector<int> SelectedRows() const;

    CPseudoDeviceListRows m_Rows;
    CPseudoDeviceListTableModel m_Model{m_Rows};
    QTableView* m_Table = nullptr;
    int m_MenuRow = -1;
    int m_Column = -1;
    bool m_Busy = false;
};

/// Registers the pseudo device list under "CView_PseudoDeviceList" (the editor's start-up).
void RegisterPseudoDeviceListView();
