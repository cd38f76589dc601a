// CView_SignalTargetSourceList: the "Pool Managed Signals" tab of the signal list window. A row
// per target among the configuration's pool-managed signals, with the source that feeds it
// through its pool handle and the signal it holds directly (the rows live in
// CTargetSourceListRows). The engine's crosspoint changes arrive as hints and are applied
// 100 ms after the last one, and at least once a second while they keep coming.
#pragma once

#include <QTimer>

#include <cstdint>
#include <string>
#include <vector>

#include "app/editor/editor_commands.h"
#include "ui/views/rows_table_model.h"
#include "ui/views/signal_list_rows.h"
#include "ui/views/target_source_list_rows.h"
#include "ui/views/view.h"

class IUserInterface;
class QTabBar;
class QTableView;

/// The table model over the rows (display texts and headings).
class CTargetSourceListTableModel final : public CRowsTableModel<CTargetSourceListRows>
{
public:
    using CRowsTableModel::CRowsTableModel;
    int columnCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
};

class CView_SignalTargetSourceList final : public CView, public ICommandTarget
{
public:
    /// The batch waits at most this long while changes keep coming.
    static constexpr int64_t kMaxWaitMs = 1000;

    /// The clock of the change batcher; the steady clock unless a test gives one.
    explicit CView_SignalTargetSourceList(CSignalListBatcher::Clock clock = {});

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;
    /// Selects the next row whose signal's name holds the dialog's text.
    bool FindNext(CFindReplaceDialog& dialog) override;
    bool FindText(const std::string& text, const CSignalListRows::SFindOptions& options);

    /// Applies what the batcher has due (the view's timer calls it).
    void OnTimerTick();
    /// The distinct signals of the selected rows, in row order.
    std::vector<CmSignal*> GetSelectedSignals() const;
    /// How many times a batch of changes was applied (every batch, rebuilds not counted).
    int GetBatchCount() const { return m_Batches; }
    /// Where questions go; the application's user interface unless one is given.
    void SetUserInterface(IUserInterface* ui) { m_pUi = ui; }

    const CTargetSourceListRows& Rows() const { return m_Rows; }
    QTableView* Table() const { return m_Table; }
    QTabBar* FilterTabs() const { return m_Tabs; }

private:
    CMatrix* Configuration() const;
    void RebuildAll();
    void BuildFilterTabs();
    void Mark(CmSignal* signal, uint32_t flags);

    CTargetSourceListRows m_Rows;
    CSignalListBatcher m_Batcher;
    CTargetSourceListTableModel m_Model{m_Rows};
    QTableView* m_Table = nullptr;
    QTabBar* m_Tabs = nullptr;
    QTimer m_Timer;
    std::vector<const CmLayer*> m_TabLayers;
    /// The layer of the selected filter tab; the rows are not filtered by it.
    const CmLayer* m_Filter = nullptr;
    IUserInterface* m_pUi = nullptr;
    int m_Batches = 0;
};

/// Registers the view under "CView_SignalTargetSourceList" (the editor's start-up).
void RegisterTargetSourceListView();
