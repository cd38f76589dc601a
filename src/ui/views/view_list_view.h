// CView_ViewList: the matrix views of the open configuration (rows in CViewListRows). A double
// click or "Open &View" opens a view's matrix window, "&Delete" removes the view (the other
// windows hear of it first, hint 50), "&New View" and "&Property" create and edit views through
// CDialog_ModifyView, "Neues &Fenster" opens one more list window.
#pragma once

#include <QAbstractTableModel>

#include <QDialog>
#include <QMenu>
#include <QPointer>

#include <cstdint>
#include <functional>

#include "app/editor/editor_commands.h"
#include "ui/views/rows_table_model.h"
#include "ui/views/view.h"
#include "ui/views/view_list_rows.h"

class QLineEdit;
class QMenu;
class QSpinBox;
class QTableView;

namespace view_list_command {
constexpr uint32_t kOpenView = 23818;
constexpr uint32_t kDelete = 57635;
constexpr uint32_t kNewWindow = 57648;
constexpr uint32_t kManageViews = 23749;
constexpr uint32_t kNewView = 23817;
constexpr uint32_t kProperty = 22782;
}  // namespace view_list_command

/// Dialog 474 "View": name, comment and the inputs and outputs of a view (1..999999; both
/// disabled for a view of fixed size).
class CDialog_ModifyView final : public QDialog
{
public:
    /// Runs the dialog in place of a person (tests); true for OK.
    using Runner = std::function<bool(CDialog_ModifyView& dialog)>;
    static void SetRunner(Runner runner);

    explicit CDialog_ModifyView(QWidget* owner);
    /// True for OK. Where nobody can answer (the offscreen platform, no runner): Cancel.
    bool DoModal();
    void SetFields(const SViewFields& fields);
    SViewFields GetFields() const;
    QSpinBox* Inputs() const { return m_Inputs; }
    QSpinBox* Outputs() const { return m_Outputs; }

private:
    QLineEdit* m_Name;
    QLineEdit* m_Comment;
    QSpinBox* m_Inputs;
    QSpinBox* m_Outputs;
    bool m_FixedSize = false;
};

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
    /// The menu "ZEZ:ToolMenu" opened last, while it is open (else null).
    QMenu* GetOpenToolMenu() const { return m_ToolMenu; }
    /// The selected view, or null.
    CMatrix_ViewInformation* GetSelectedView() const;
    /// Drags the selected view (flag 0, this list as origin).
    void BeginDrag();

    const CViewListRows& Rows() const { return m_Rows; }
    QTableView* Table() const { return m_Table; }

protected:
    /// "ZEZ:ToolMenu" (the row, -1 none): menu 473's popup at the cursor.
    bool event(QEvent* event) override;

private:
    void Fill();
    void OpenSelected();
    void DeleteSelected();
    void NewView();
    void EditSelected();

    CViewListRows m_Rows;
    CViewListTableModel m_Model{m_Rows};
    QTableView* m_Table = nullptr;
    QPointer<QMenu> m_ToolMenu;
};

/// Registers the views list under "CView_ViewList" (the editor's start-up).
void RegisterViewListView();
