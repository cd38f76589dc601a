// CView_ViewList: the matrix views of the open configuration (rows in CViewListRows). A double
// click or "Open &View" opens a view's matrix window, "&Delete" removes the view (the other
// windows hear of it first, hint 50), "Neues &Fenster" opens one more list window.
#pragma once

#include <QAbstractTableModel>

#include <cstdint>

#include "app/editor/editor_commands.h"
#include "ui/views/rows_table_model.h"
#include "ui/views/view.h"
#include "ui/views/view_list_rows.h"

class QMenu;
class QTableView;

namespace view_list_command {
constexpr uint32_t kOpenView = 23818;
constexpr uint32_t kDelete = 57635;
constexpr uint32_t kNewWindow = 57648;
constexpr uint32_t kManageViews = 23749;
}  // namespace view_list_command

class CViewListTableModel final : public CRowsTableModel<CViewListRows>
{
public:
    using CRowsTableModel::CRowsTableModel;
    int columnCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
};

class CView_ViewList final : public CView, public ICommandTarget
{
public:
    CView_ViewList();

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;

    /// Menu 473: popup "None Selected" for no row (-1), else "Selected".
    QMenu* BuildContextMenu(int row);
    /// The selected view, or null.
    CMatrix_ViewInformation* GetSelectedView() const;

    const CViewListRows& Rows() const { return m_Rows; }
    QTableView* Table() const { return m_Table; }

private:
    void Fill();
    void OpenSelected();
    void DeleteSelected();

    CViewListRows m_Rows;
    CViewListTableModel m_Model{m_Rows};
    QTableView* m_Table = nullptr;
};

/// Registers the views list under "CView_ViewList" (the editor's start-up).
void RegisterViewListView();
