/*
 * Shows the pool-managed targets in a table and keeps them current from the document's update
 * hints. OnUpdate mostly just marks signals in the batcher and starts the timer; OnTimerTick takes
 * what is due, applies it to the rows and stops the timer once nothing is pending. Deletion is the
 * exception, as its row goes at once. Each change this view makes to the rows runs inside the
 * model's Reset. Selection, deletion and find work on row numbers that are looked up in the same
 * rows.
 */
#include "ui/views/target_source_list_view.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTabBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <set>

#include "app/application.h"
#include "app/editor/floating_wnd.h"
#include "document/matrix_document.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/signal_collection.h"
#include "ui/controls/find_dialog.h"
#include "ui/views/signal_list_view.h"

namespace target_source_list_view {

constexpr int32_t kHintSignal = 2;
constexpr int32_t kHintColumns = 3;
constexpr int32_t kHintLayers = 4;
constexpr int32_t kHintCreated = 8;
constexpr int32_t kHintTargetSwitched = 21;
constexpr int32_t kHintDeleting = 24;
constexpr int32_t kHintSwitched = 47;
constexpr int kTickMs = 25;
constexpr char kTitle[] = "Signal Pfade";

// The steady clock never runs backwards, so a change of the system time can't stretch or cut short
// the batcher's waits.
int64_t SteadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace target_source_list_view

int CTargetSourceListTableModel::columnCount(const QModelIndex& parent) const
{
    // The table is flat: only the invalid root index has columns, as Qt expects of a table model.
    return parent.isValid() ? 0 : CTargetSourceListRows::kColumns;
}

QVariant CTargetSourceListTableModel::data(const QModelIndex& index, int role) const
{
    // The index may come from before the rows shrank, so its row is checked against the current
    // size before the pointer is followed.
    if (role != Qt::DisplayRole || !index.isValid() || static_cast<size_t>(index.row()) >= m_Rows.Rows().size())
        return {};
    return QString::fromStdString(CTargetSourceListRows::CellText(*m_Rows.Rows()[static_cast<size_t>(index.row())], index.column()));
}

QVariant CTargetSourceListTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= CTargetSourceListRows::kColumns)
        return {};
    return QString::fromUtf8(CTargetSourceListRows::kHeadings[section]);
}

// An empty clock is replaced by the steady one, so the batcher is given a callable clock either
// way.
CView_SignalTargetSourceList::CView_SignalTargetSourceList(CSignalListBatcher::Clock clock)
    : m_Batcher(clock ? std::move(clock) : CSignalListBatcher::Clock(&target_source_list_view::SteadyMilliseconds),
                kMaxWaitMs)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_Tabs = new QTabBar(this);
    m_Tabs->setExpanding(false);
    layout->addWidget(m_Tabs);
    auto* table = new CSignalListTable(this);  // the report list base: current cell and its frame
    table->setItemDelegate(table->Base().MakeDelegate());
    m_Table = table;
    m_Table->setModel(&m_Model);
    m_Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_Table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_Table->setSortingEnabled(true);
    // The indicator matches the initial sort state of the rows, column 0 ascending. With sorting
    // enabled, Qt asks the model to sort whenever this indicator changes.
    m_Table->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    m_Table->verticalHeader()->hide();
    m_Table->verticalHeader()->setDefaultSectionSize(18);
    layout->addWidget(m_Table);
    // Entry i of m_TabLayers is the layer of tab i. The filter is stored before the tabs are
    // refilled, so if the refill emits currentChanged for the same layer, the comparison with
    // m_Filter ends the call instead of looping.
    connect(m_Tabs, &QTabBar::currentChanged, this, [this](int index) {
        if (index < 0 || static_cast<size_t>(index) >= m_TabLayers.size() || m_TabLayers[index] == m_Filter)
            return;
        m_Filter = m_TabLayers[index];
        BuildFilterTabs();
        RebuildAll();
    });
    // Only the interval is set here. The timer stays idle until a change is waiting, so an
    // unchanged list costs no ticks.
    m_Timer.setInterval(target_source_list_view::kTickMs);
    connect(&m_Timer, &QTimer::timeout, this, [this] { OnTimerTick(); });
}

CMatrix* CView_SignalTargetSourceList::Configuration() const
{
    CMatrix_Document* document = GetDocument();
    return document ? &document->GetMatrix() : nullptr;
}

void CView_SignalTargetSourceList::OnInitialUpdate()
{
    if (CFloatingWnd* frame = GetParentFrame())
        frame->setWindowTitle(QString::fromUtf8(target_source_list_view::kTitle));
    BuildFilterTabs();
    RebuildAll();
    // The first three columns, the names of the target and its sources, each get twice the width
    // hint of column 0; the other two keep their default width.
    for (int column = 0; column < 3; ++column)
        m_Table->setColumnWidth(column, 2 * m_Table->horizontalHeader()->sectionSizeHint(0));
}

void CView_SignalTargetSourceList::RebuildAll()
{
    // Without a document there is nothing to read, and the rows stay as they are.
    if (CMatrix* root = Configuration())
        m_Model.Reset([&] { m_Rows.Rebuild(*root); });
}

void CView_SignalTargetSourceList::BuildFilterTabs() { m_TabLayers = FillLayerTabs(*m_Tabs, Configuration(), m_Filter); }

void CView_SignalTargetSourceList::Mark(CmSignal* signal, uint32_t flags)
{
    m_Batcher.Mark(signal, flags);
    // Starting a running QTimer begins its interval again, so changes arriving faster than every
    // 25 ms would hold off the tick for as long as they kept coming. Hence the check.
    if (!m_Timer.isActive())
        m_Timer.start();
}

// Hints that concern one signal mark that signal, broader ones request a rebuild or refill the
// tabs, and unknown ones return at once. A signal hint without a signal object can't name a row,
// so it asks for a full rebuild.
void CView_SignalTargetSourceList::OnUpdate(CView*, int32_t hint, CObject* object)
{
    using namespace target_source_list_view;
    auto* signal = dynamic_cast<CmSignal*>(object);
    switch (hint)
    {
    case kHintSignal:
        if (signal)
            Mark(signal, CSignalListBatcher::kChanged);
        else
            m_Batcher.RequestRebuild();
        break;
    case kHintCreated:
        if (signal && signal->IsTarget())
            Mark(signal, CSignalListBatcher::kCreated);
        break;
    case kHintDeleting:
        // The rows hold the signal's pointer: they go now, before the signal does.
        if (signal)
        {
            m_Model.Reset([&] { m_Rows.RemoveSignal(signal); });
            // The mark outlives the signal, which is harmless: at the tick, RemoveSignal merely
            // compares addresses and doesn't follow the pointer.
            Mark(signal, CSignalListBatcher::kDeleting);
        }
        break;
    case kHintSwitched:
        // Slots of the collection can be empty, and those whose signal is no pool handle signal
        // are passed over, so large switches mark few signals.
        if (auto* switched = dynamic_cast<CMatrix_SignalCollection*>(object))
            for (const auto& slot : *switched)
                if (CmSignal* each = slot.Get(); each && each->IsPoolHandleSignal())
                    Mark(each, CSignalListBatcher::kChanged);
        break;
    case kHintTargetSwitched:
        if (auto* record = dynamic_cast<CSwitchedTarget*>(object); record && record->GetTarget() &&
                                                                     record->GetTarget()->IsPoolHandleSignal())
            Mark(record->GetTarget(), CSignalListBatcher::kChanged);
        break;
    case kHintColumns:
        m_Batcher.RequestRebuild();
        BuildFilterTabs();
        break;
    case kHintLayers:
        BuildFilterTabs();
        break;
    default:
        return;
    }
    // RequestRebuild doesn't go through Mark, so the timer for a requested rebuild is started
    // here.
    if (m_Batcher.HasPending() && !m_Timer.isActive())
        m_Timer.start();
}

// The order matters: a rebuild comes first, then the single signals, and the sort last, because
// UpdateSignal appends new rows at the end. A batch that falls due while there is no document is
// dropped.
void CView_SignalTargetSourceList::OnTimerTick()
{
    CSignalListBatcher::SDue due = m_Batcher.TakeDue();
    CMatrix* root = Configuration();
    if (due.rebuild)
        RebuildAll();
    if (!due.signals.empty() && root)
    {
        ++m_Batches;
        m_Model.Reset([&] {
            for (const auto& [signal, flags] : due.signals)
            {
                // Deleting is tested before the other flags because UpdateSignal reads from the
                // signal, which may be gone by now.
                if (flags & CSignalListBatcher::kDeleting)
                    m_Rows.RemoveSignal(signal);
                else
                    m_Rows.UpdateSignal(*root, signal);
            }
        });
    }
    // Sorts again by the column and direction already in use, so the user's choice survives the
    // batch.
    if (due.resort)
        m_Model.Reset([&] { m_Rows.Sort(m_Rows.GetSortColumn(), m_Rows.IsAscending()); });
    if (!m_Batcher.HasPending())
        m_Timer.stop();
}

std::vector<CmSignal*> CView_SignalTargetSourceList::GetSelectedSignals() const
{
    // The selection model gives no promise of row order; the set puts the row numbers in ascending
    // order.
    std::set<int> rows;
    for (const QModelIndex& index : m_Table->selectionModel()->selectedRows())
        rows.insert(index.row());
    std::vector<CmSignal*> signals;
    for (int row : rows)
        if (static_cast<size_t>(row) < m_Rows.Rows().size())
            if (CmSignal* signal = m_Rows.Rows()[static_cast<size_t>(row)];
                signal && std::find(signals.begin(), signals.end(), signal) == signals.end())
                signals.push_back(signal);
    return signals;
}

bool CView_SignalTargetSourceList::OnCommand(uint32_t id)
{
    switch (id)
    {
    case signal_list_command::kDelete:
        if (CMatrix_Document* document = GetDocument())
        {
            // A user interface set on the view comes first, then the application's; without
            // either, a null pointer is passed on.
            IUserInterface* ui = m_pUi ? m_pUi : (GetApp() ? GetApp()->GetUserInterface() : nullptr);
            DeleteSignals(*document, GetSelectedSignals(), ui);
        }
        // Delete counts as handled even without a document, so it isn't offered to another command
        // target.
        return true;
    case signal_list_command::kSelectAll:
        m_Table->selectAll();
        return true;
    default:
        return false;
    }
}

bool CView_SignalTargetSourceList::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    if (id == signal_list_command::kSelectAll)
        return true;
    if (id != signal_list_command::kDelete)
        return false;
    // Delete is enabled only while at least one signal is selected. The return value says
    // something else, namely that the command belongs to this view.
    state.enabled = !GetSelectedSignals().empty();
    return true;
}

// Only the direction is taken from the dialog; the other options keep their defaults. True means
// that the view handles searching, not that a row was found.
bool CView_SignalTargetSourceList::FindNext(CFindReplaceDialog& dialog)
{
    CSignalListRows::SFindOptions options;
    options.down = dialog.SearchDown();
    FindText(dialog.GetFindString(), options);
    return true;
}

// The start row comes from the selection, so repeated calls step from match to match. When nothing
// is found, selection and scroll position stay as they were.
bool CView_SignalTargetSourceList::FindText(const std::string& text, const CSignalListRows::SFindOptions& options)
{
    const int start = FindStartRow(*m_Table->selectionModel(), options.down, static_cast<int>(m_Rows.Rows().size()));
    const std::optional<int> row = m_Rows.FindNext(text, start, options);
    if (!row)
        return false;
    m_Table->selectRow(*row);
    m_Table->scrollTo(m_Model.index(*row, 0));
    m_Table->setFocus();
    return true;
}

void RegisterTargetSourceListView()
{
    RegisterViewClass("CView_SignalTargetSourceList", [] { return new CView_SignalTargetSourceList; });
}
