// CView_SignalList: the table of all signals of the open configuration, a row per role (the
// rows, cell texts and sort live in CSignalListRows). Model changes arrive as update hints,
// are merged per signal and applied 100 ms after the last one. Its context menu exports the
// selected rows' names and labels to a signal tag text file and imports one back.
#pragma once

#include <QAbstractTableModel>
#include <QTimer>

#include <cstdint>
#include <string>
#include <vector>

#include "app/editor/editor_commands.h"
#include "ui/views/signal_list_rows.h"
#include "ui/views/rows_table_model.h"
#include "ui/views/view.h"

class QMenu;
class QTabBar;
class QTableView;

namespace signal_list_command {
constexpr uint32_t kExportTags = 23966;
constexpr uint32_t kImportTags = 23967;
constexpr uint32_t kSelectAll = 23956;
}  // namespace signal_list_command

/// The table model over the rows (display texts, headings, sorting on a header click).
class CSignalListTableModel final : public CRowsTableModel<CSignalListRows>
{
public:
    using CRowsTableModel::CRowsTableModel;
    int columnCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
};

class CView_SignalList final : public CView, public ICommandTarget
{
public:
    /// The clock of the change batcher; the steady clock unless a test gives one.
    explicit CView_SignalList(CSignalListBatcher::Clock clock = {});
    ~CView_SignalList() override;

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;

    /// Applies what the batcher has due (the view's 100 ms timer calls it).
    void OnTimerTick();
    /// The selected rows that have a signal, in row order.
    std::vector<SSignalListRow> GetSelectedEntries() const;
    /// Menu 489 for the row under the pointer (-1: popup "None Selected").
    QMenu* BuildContextMenu(int row);

    void OnExportTags();
    void OnImportTags();

    const CSignalListRows& Rows() const { return m_Rows; }
    QTableView* Table() const { return m_Table; }
    QTabBar* FilterTabs() const { return m_Tabs; }

private:
    CMatrix* Configuration() const;
    void RebuildAll();
    void BuildFilterTabs();
    void OnFilterTab(int index);
    void ShowFileError(const std::string& text);

    CSignalListRows m_Rows;
    CSignalListBatcher m_Batcher;
    CSignalListTableModel m_Model{m_Rows};
    QTableView* m_Table = nullptr;
    QTabBar* m_Tabs = nullptr;
    QTimer m_Timer;
    std::vector<const CmLayer*> m_TabLayers;
};

/// Registers the signal list under "CView_SignalList" (the editor's start-up).
void RegisterSignalListView();
