#include "ui/views/signal_list_view.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTabBar>
#include <QTableView>
#include <QVBoxLayout>

#include <chrono>
#include <set>

#include "app/application.h"
#include "app/editor/file_dialog.h"
#include "app/user_interface.h"
#include "app/editor/floating_wnd.h"
#include "document/matrix_document.h"
#include "document/signal_tag_file.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "platform/paths.h"

namespace signal_list_view {

constexpr int32_t kHintSignal = 2;
constexpr int32_t kHintColumns = 3;
constexpr int32_t kHintLayers = 4;
constexpr int32_t kHintCreated = 8;
constexpr int32_t kHintDeleting = 24;
constexpr int kTickMs = 25;
constexpr char kTitle[] = "Signal Pfade";
constexpr char kFilter[] = "txt Files (*.txt)";

int64_t SteadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

/// The folder the tag file dialogs open in: the program's "Configurations" folder.
std::string InitialFolder() { return (platform::DataRoot() / "Configurations").string() + "/"; }

/// Restores the cursor when the work is done.
class CWaitCursor
{
public:
    CWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CWaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace signal_list_view

// --- the table model ---------------------------------------------------------------------------

int CSignalListTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_Rows.ColumnCount();
}

QVariant CSignalListTableModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || static_cast<size_t>(index.row()) >= m_Rows.Rows().size())
        return {};
    return QString::fromStdString(m_Rows.CellText(m_Rows.Rows()[static_cast<size_t>(index.row())], index.column()));
}

QVariant CSignalListTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= m_Rows.ColumnCount())
        return {};
    return QString::fromStdString(m_Rows.Heading(section));
}

// --- the view ----------------------------------------------------------------------------------

CView_SignalList::CView_SignalList(CSignalListBatcher::Clock clock)
    : m_Batcher(clock ? std::move(clock) : CSignalListBatcher::Clock(&signal_list_view::SteadyMilliseconds))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_Tabs = new QTabBar(this);
    m_Tabs->setExpanding(false);
    layout->addWidget(m_Tabs);
    m_Table = new QTableView(this);
    m_Table->setModel(&m_Model);
    m_Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_Table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_Table->setShowGrid(true);
    m_Table->setSortingEnabled(true);
    m_Table->horizontalHeader()->setSectionsMovable(true);
    m_Table->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    m_Table->verticalHeader()->hide();
    m_Table->verticalHeader()->setDefaultSectionSize(18);
    m_Table->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(m_Table);
    connect(m_Table, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = m_Table->indexAt(at);
        QMenu* menu = BuildContextMenu(index.isValid() ? index.row() : -1);
        menu->exec(m_Table->viewport()->mapToGlobal(at));
        menu->deleteLater();
    });
    connect(m_Tabs, &QTabBar::currentChanged, this, [this](int index) { OnFilterTab(index); });
    m_Timer.setInterval(signal_list_view::kTickMs);
    connect(&m_Timer, &QTimer::timeout, this, [this] { OnTimerTick(); });
}

CView_SignalList::~CView_SignalList() = default;

CMatrix* CView_SignalList::Configuration() const
{
    CMatrix_Document* document = GetDocument();
    return document ? &document->GetMatrix() : nullptr;
}

void CView_SignalList::OnInitialUpdate()
{
    if (CFloatingWnd* frame = GetParentFrame())
        frame->setWindowTitle(QString::fromUtf8(signal_list_view::kTitle));
    CMatrix* root = Configuration();
    if (!root)
        return;
    m_Model.Reset([&] { m_Rows.BuildColumns(*root); });
    BuildFilterTabs();
    RebuildAll();
    m_Table->resizeColumnsToContents();
}

void CView_SignalList::RebuildAll()
{
    if (CMatrix* root = Configuration())
        m_Model.Reset([&] { m_Rows.Rebuild(*root); });
}

void CView_SignalList::BuildFilterTabs()
{
    CMatrix* root = Configuration();
    const QSignalBlocker blocker(m_Tabs);
    while (m_Tabs->count())
        m_Tabs->removeTab(0);
    m_TabLayers.clear();
    m_Tabs->addTab("All");
    m_TabLayers.push_back(nullptr);
    if (root)
        for (CMatrix_Component* element : root->GetLayers())
            if (auto* layer = dynamic_cast<CmLayer*>(element); layer && !layer->IsVirtual())
            {
                m_Tabs->addTab(QString::fromStdString(layer->GetName()));
                m_TabLayers.push_back(layer);
            }
    const auto current = std::find(m_TabLayers.begin(), m_TabLayers.end(), m_Rows.GetFilter());
    m_Tabs->setCurrentIndex(current == m_TabLayers.end() ? -1 : static_cast<int>(current - m_TabLayers.begin()));
}

void CView_SignalList::OnFilterTab(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= m_TabLayers.size() || m_TabLayers[index] == m_Rows.GetFilter())
        return;
    m_Rows.SetFilter(m_TabLayers[index]);
    BuildFilterTabs();
    RebuildAll();
}

void CView_SignalList::OnUpdate(CView*, int32_t hint, CObject* object)
{
    using namespace signal_list_view;
    auto* signal = dynamic_cast<CmSignal*>(object);
    switch (hint)
    {
    case kHintSignal:
        if (signal)
            m_Batcher.Mark(signal, CSignalListBatcher::kChanged);
        else
            m_Batcher.RequestRebuild();
        break;
    case kHintCreated:
        if (signal && m_Rows.IsInFilter(*signal))
            m_Batcher.Mark(signal, CSignalListBatcher::kCreated);
        break;
    case kHintDeleting:
        if (signal)
            m_Batcher.Mark(signal, CSignalListBatcher::kDeleting);
        break;
    case kHintColumns:
        if (CMatrix* root = Configuration())
            m_Model.Reset([&] { m_Rows.BuildColumns(*root); });
        m_Batcher.RequestRebuild();
        BuildFilterTabs();
        break;
    case kHintLayers:
        BuildFilterTabs();
        break;
    default:
        return;
    }
    if (m_Batcher.HasPending() && !m_Timer.isActive())
        m_Timer.start();
}

void CView_SignalList::OnTimerTick()
{
    CSignalListBatcher::SDue due = m_Batcher.TakeDue();
    if (due.rebuild)
        RebuildAll();
    if (!due.signals.empty())
        m_Model.Reset([&] {
            for (const auto& [signal, flags] : due.signals)
            {
                if (flags & CSignalListBatcher::kDeleting)
                    m_Rows.RemoveSignal(signal);
                else
                    m_Rows.UpdateSignal(signal);
            }
        });
    if (due.resort)
        m_Model.Reset([&] { m_Rows.Sort(m_Rows.GetSortColumn(), m_Rows.IsAscending()); });
    if (!m_Batcher.HasPending())
        m_Timer.stop();
}

std::vector<SSignalListRow> CView_SignalList::GetSelectedEntries() const
{
    std::set<int> rows;
    for (const QModelIndex& index : m_Table->selectionModel()->selectedRows())
        rows.insert(index.row());
    std::vector<SSignalListRow> entries;
    for (int row : rows)
        if (static_cast<size_t>(row) < m_Rows.Rows().size() && m_Rows.Rows()[row].signal)
            entries.push_back(m_Rows.Rows()[row]);
    return entries;
}

QMenu* CView_SignalList::BuildContextMenu(int row)
{
    using namespace signal_list_command;
    auto* menu = new QMenu(this);
    menu->setTitle(row < 0 ? "None Selected" : "Signal Tools");
    auto add = [this](QMenu* into, const char* text, uint32_t id) {
        QAction* action = into->addAction(QString::fromUtf8(text));
        action->setData(id);
        SCommandState state;
        OnUpdateCommand(id, state);
        action->setEnabled(state.enabled);
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    };
    add(menu->addMenu("Selektierte Signale Exportieren"), "als Unicode Text (mit Tabs) .txt", kExportTags);
    add(menu->addMenu("Importieren"), "von Unicode Text (mit Tabs) .txt", kImportTags);
    menu->addSeparator();
    add(menu, "Alles Selektieren\tCtrl+A", kSelectAll);
    return menu;
}

bool CView_SignalList::OnCommand(uint32_t id)
{
    using namespace signal_list_command;
    switch (id)
    {
    case kExportTags:
        OnExportTags();
        return true;
    case kImportTags:
        OnImportTags();
        return true;
    case kSelectAll:
        m_Table->selectAll();
        return true;
    default:
        return false;
    }
}

bool CView_SignalList::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    if (id != signal_list_command::kExportTags)
        return id == signal_list_command::kImportTags || id == signal_list_command::kSelectAll;
    state.enabled = !GetSelectedEntries().empty();
    return true;
}

void CView_SignalList::ShowFileError(const std::string& text)
{
    SUserMessage message{"Morvantis", text, EMessageButtons::Ok, EMessageIcon::Exclamation, EMessageAnswer::Ok};
    if (CApplication* app = GetApp(); app && app->GetUserInterface())
        app->GetUserInterface()->ShowMessage(message);
    else
        WriteLineToStandardError(text);
}

void CView_SignalList::OnExportTags()
{
    CMatrix* root = Configuration();
    const std::vector<SSignalListRow> selected = GetSelectedEntries();
    if (!root || selected.empty())
        return;
    CFileDialog_ExtentionAware dialog(false, "txt", signal_list_view::InitialFolder(), signal_list_view::kFilter, this);
    if (dialog.DoModal() != CFileDialog_ExtentionAware::kOk)
        return;
    std::vector<signal_tags::SRowEntry> rows;
    for (const SSignalListRow& row : selected)
        rows.push_back({row.kind, row.signal, row.layer});
    const signal_list_view::CWaitCursor wait;
    if (const std::string error = signal_tags::WriteSignalTagFile(dialog.GetPathName(), *root, rows); !error.empty())
        ShowFileError(error);
}

void CView_SignalList::OnImportTags()
{
    CMatrix* root = Configuration();
    if (!root)
        return;
    m_Table->clearSelection();
    CFileDialog_ExtentionAware dialog(true, "txt", signal_list_view::InitialFolder(), signal_list_view::kFilter, this);
    if (dialog.DoModal() != CFileDialog_ExtentionAware::kOk)
        return;
    const signal_list_view::CWaitCursor wait;
    const signal_tags::SImportResult result = signal_tags::ReadSignalTagFile(dialog.GetPathName(), *root);
    if (!result.refusal.empty())
        ShowFileError(result.refusal);
}

void RegisterSignalListView()
{
    RegisterViewClass("CView_SignalList", [] { return new CView_SignalList; });
}
