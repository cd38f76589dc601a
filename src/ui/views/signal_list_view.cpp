/*
 * Shows the signal rows in a Qt table with layer tabs as a filter, and carries out the commands,
 * label edits, searches and drags on them. Document hints mark signals in the batcher; a timer
 * then takes what is due and changes the rows inside a model reset, so that Qt drops its old
 * indexes. Deletions are the exception and remove their rows at once, because a row holds a plain
 * signal pointer. Commands work on the selected rows, mostly reduced to their distinct signals.
 * Label edits are written straight to the signal, and the list is sorted again later.
 */
#include "ui/views/signal_list_view.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTabBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>

#include "app/application.h"
#include "app/editor/file_dialog.h"
#include "app/user_interface.h"
#include "app/editor/floating_wnd.h"
#include "core/read_write_lock.h"
#include "document/drag_components.h"
#include "document/matrix_document.h"
#include "document/signal_tag_file.h"
#include "engine/request_queue.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/signal_layer_info.h"
#include "platform/paths.h"
#include "ui/controls/component_drag.h"
#include "ui/controls/drop_target.h"
#include "ui/controls/find_dialog.h"
#include "ui/controls/registered_messages.h"
#include "ui/dialogs/signal/signal_sheet.h"
#include "ui/views/signal_list_assign_menu.h"

namespace signal_list_view {

/// Every signal sits on the same layers in one order (the tag editor edits tags per layer).
bool HaveSameLayers(const std::vector<CmSignal*>& signals);

// These are whole values, not bits to be tested: 24 contains the 8 of the created hint, and 3
// contains the 2 of the signal hint. OnUpdate therefore compares them in a switch.
constexpr int32_t kHintSignal = 2;
constexpr int32_t kHintColumns = 3;
constexpr int32_t kHintLayers = 4;
constexpr int32_t kHintCreated = 8;
constexpr int32_t kHintDeleting = 24;
constexpr uint32_t kDragEffects = 1 | 2 | 4;  // copy, move, link
// A deadline is noticed at the next tick, so a batch due 100 ms after the last mark is applied up
// to about 25 ms later than that.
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

// The text is read from the rows on each request and not cached here, so after a label edit a
// dataChanged signal is enough to show it. The cast turns a negative row into a huge number, which
// the same range check refuses.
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

Qt::ItemFlags CSignalListTableModel::flags(const QModelIndex& index) const
{
    return QAbstractTableModel::flags(index) | Qt::ItemIsDragEnabled;
}

CSignalListTable::CSignalListTable(QWidget* parent) : QTableView(parent), m_Base(*this)
{
    m_Base.SetCommandHandler({});  // the menus' actions run their commands themselves
}

// The list base hears of each press first, even one the hook takes. When the hook returns true,
// QTableView never sees the press, so it changes no selection and starts no drag.
void CSignalListTable::mousePressEvent(QMouseEvent* event)
{
    m_Base.OnMousePress(event->position().toPoint());
    if (event->button() == Qt::LeftButton && pressHook && pressHook(event))
        return;
    QTableView::mousePressEvent(event);
}

void CSignalListTable::ShowContextMenu(std::optional<QPoint> global, const CListViewBase::MenuRunner& run)
{
    if (!menuProvider)
        return;
    // No position means the keyboard asked, and the current row counts as hit. A position is
    // mapped to the viewport first, because indexAt expects viewport coordinates. The row is
    // stored before the base shows the menu, since the menu provider reads it; -1 means no row.
    const QModelIndex hit = global ? indexAt(viewport()->mapFromGlobal(*global)) : currentIndex();
    m_MenuHitRow = hit.isValid() ? hit.row() : -1;
    m_Base.ShowContextMenu(global, menuProvider, run);
}

void CSignalListTable::contextMenuEvent(QContextMenuEvent* event)
{
    if (!menuProvider)
    {
        QTableView::contextMenuEvent(event);
        return;
    }
    ShowContextMenu(event->reason() == QContextMenuEvent::Keyboard ? std::nullopt : std::optional(event->globalPos()));
}

// --- the found cell ------------------------------------------------------------------------------

void CSignalListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The frame needs the row to be selected but not current, so it goes away once the user clicks
    // into that row. Without a hit, found is -1/-1 and matches no index.
    const bool framed = index.row() == found.row && index.column() == found.column &&
                        (option.state & QStyle::State_Selected) && index.row() != focusRow;
    if (!framed)
    {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // Drawn by hand, so that the found cell stands out of its selected row.
    painter->save();
    painter->fillRect(option.rect, option.palette.base());
    painter->setClipRect(option.rect);
    painter->setPen(option.palette.color(QPalette::Text));
    painter->drawText(option.rect.adjusted(6, 1, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, index.data().toString());
    painter->setPen(Qt::black);
    // With a one-pixel pen drawRect reaches one pixel past the rectangle's width and height. For a
    // cell 100 wide, covering 0 to 99, the frame runs from 1 to 98 and leaves one pixel free on
    // each side.
    painter->drawRect(option.rect.adjusted(1, 1, -2, -2));
    painter->restore();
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
    m_Table = new CSignalListTable(this);
    m_Table->setModel(&m_Model);
    m_Delegate = new CSignalListDelegate(m_Table);
    m_Table->setItemDelegate(m_Delegate);
    m_Table->setEditTriggers(QAbstractItemView::NoEditTriggers);  // the in-place editor's
    // A child of the viewport, so that visualRect's coordinates can place it without conversion.
    m_Edit = new CControl_AutoHideEdit(m_Table->viewport());
    connect(m_Edit, &CControl_AutoHideEdit::EndEditSubItem, this,
            [this](const SEditRecord& record, EEditEnd how) { OnEndEditSubItem(record, how); });
    m_Table->pressHook = [this](QMouseEvent* event) { return OnTablePressed(event); };
    m_Table->setDragEnabled(true);
    m_Table->setDragDropMode(QAbstractItemView::DragOnly);
    m_Table->beginDrag = [this] { BeginDrag(); };
    // Must follow setModel, which gives the table a new selection model; a connection made earlier
    // would listen to the old one.
    connect(m_Table->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { m_Delegate->focusRow = current.isValid() ? current.row() : -1; });
    connect(m_Table, &QAbstractItemView::doubleClicked, this,
            [this] { OnCommand(signal_list_command::kEditSignal); });
    m_Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_Table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_Table->setShowGrid(true);
    m_Table->setSortingEnabled(true);
    m_Table->horizontalHeader()->setSectionsMovable(true);
    // Matches the rows' own starting order, column 0 ascending.
    m_Table->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    m_Table->verticalHeader()->hide();
    m_Table->verticalHeader()->setDefaultSectionSize(18);
    layout->addWidget(m_Table);
    // Menu 489 through the list base: popup 0 with no row under the pointer, else popup 1.
    m_Table->menuProvider = [this](QMenu& owner, int) {
        QMenu* menu = BuildContextMenu(m_Table->GetMenuHitRow());
        // The window flags are passed along because setParent without them would turn the popup
        // into an ordinary child widget. The owner then deletes the menu with itself.
        menu->setParent(&owner, menu->windowFlags());
        return menu;
    };
    connect(m_Tabs, &QTabBar::currentChanged, this, [this](int index) { OnFilterTab(index); });
    // Only set up here: OnUpdate and CommitLabel start the timer when something is pending, and
    // OnTimerTick stops it when nothing is left.
    m_Timer.setInterval(signal_list_view::kTickMs);
    connect(&m_Timer, &QTimer::timeout, this, [this] { OnTimerTick(); });
}

CView_SignalList::~CView_SignalList() = default;

IUserInterface* CView_SignalList::UserInterface() const
{
    if (m_pUi)
        return m_pUi;
    CApplication* app = GetApp();
    return app ? app->GetUserInterface() : nullptr;
}

// A model reset clears the selection and rows may move, so the selected rows are remembered by
// signal, kind and layer and looked up again afterwards. The index is left out on purpose: a
// source moved from index 0 to 2 on its layer stays selected. The remembered signals are only
// compared, never read, so one whose rows are gone simply finds no match. The current cell is not
// restored.
void CView_SignalList::ResetKeepingSelection(const std::function<void()>& change)
{
    struct SKey
    {
        CmSignal* signal;
        signal_tags::ERowKind kind;
        const CmLayer* layer;
    };
    std::vector<SKey> kept;
    for (const SSignalListRow& row : GetSelectedEntries())
        kept.push_back({row.signal, row.kind, row.layer});
    m_Model.Reset(change);
    if (kept.empty())
        return;
    QItemSelection selection;
    const std::vector<SSignalListRow>& rows = m_Rows.Rows();
    for (size_t i = 0; i < rows.size(); ++i)
        for (const SKey& key : kept)
            if (rows[i].signal == key.signal && rows[i].kind == key.kind && rows[i].layer == key.layer)
                selection.select(m_Model.index(static_cast<int>(i), 0),
                                 m_Model.index(static_cast<int>(i), m_Rows.ColumnCount() - 1));
    m_Table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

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
    // The column count changes, so this too runs inside a reset. Columns come before the rows, and
    // the widths are fitted last, when there are texts to measure.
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

void CView_SignalList::BuildFilterTabs() { m_TabLayers = FillLayerTabs(*m_Tabs, Configuration(), m_Rows.GetFilter()); }

std::vector<const CmLayer*> FillLayerTabs(QTabBar& tabs, CMatrix* root, const CmLayer* current)
{
    // Removing and adding tabs emits currentChanged, which would run OnFilterTab against a
    // half-built bar. The blocker also lets OnFilterTab itself rebuild the tabs without being
    // called again.
    const QSignalBlocker blocker(&tabs);
    while (tabs.count())
        tabs.removeTab(0);
    // Runs parallel to the tabs, with null for "All". Layers Video and Audio with a virtual one
    // between them give {null, Video, Audio}, so Audio is tab 2.
    std::vector<const CmLayer*> layers{nullptr};
    tabs.addTab("All");
    if (root)
        for (CMatrix_Component* element : root->GetLayers())
            if (auto* layer = dynamic_cast<CmLayer*>(element); layer && !layer->IsVirtual())
            {
                tabs.addTab(QString::fromStdString(layer->GetName()));
                layers.push_back(layer);
            }
    const auto at = std::find(layers.begin(), layers.end(), current);
    tabs.setCurrentIndex(at == layers.end() ? -1 : static_cast<int>(at - layers.begin()));
    return layers;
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
    // A hint that names no signal may concern any of them, so the whole list is made again.
    case kHintSignal:
        if (signal)
            m_Batcher.Mark(signal, CSignalListBatcher::kChanged);
        else
            m_Batcher.RequestRebuild();
        break;
    case kHintCreated:
        // Only new signals are checked against the filter here. A changed one is marked
        // regardless, since the change may have taken it off the filter's layer and its rows must
        // then go.
        if (signal && m_Rows.IsInFilter(*signal))
            m_Batcher.Mark(signal, CSignalListBatcher::kCreated);
        break;
    case kHintDeleting:
        // The rows hold the signal's pointer: they go now, before the signal does.
        if (signal)
        {
            ResetKeepingSelection([&] { m_Rows.RemoveSignal(signal); });
            // The mark is still needed after the rows are gone. If a change is already pending,
            // the flags merge to 2 | 1 = 3 and ApplyChanges drops the signal; with 2 alone it
            // would read the signal to make its rows again.
            m_Batcher.Mark(signal, CSignalListBatcher::kDeleting);
        }
        break;
    case kHintColumns:
        // The new column count must reach the table at once, while the rows follow with the
        // rebuild 100 ms later.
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
    // TakeDue hands out each piece of work once. Taking signals also schedules the re-sort, so
    // HasPending stays true and the timer runs on until that is done as well.
    CSignalListBatcher::SDue due = m_Batcher.TakeDue();
    if (due.rebuild)
        RebuildAll();
    if (!due.signals.empty())
        ResetKeepingSelection([&] { m_Rows.ApplyChanges(due.signals); });
    // A re-sort would close an open label editor: it waits for the edit to end.
    if (due.resort && m_Edit->isVisible())
        m_Batcher.RequestResort();
    else if (due.resort)
        ResetKeepingSelection([&] { m_Rows.Sort(m_Rows.GetSortColumn(), m_Rows.IsAscending()); });
    if (!m_Batcher.HasPending())
        m_Timer.stop();
}

std::vector<SSignalListRow> CView_SignalList::GetSelectedEntries() const
{
    // The selection model gives rows in no fixed order; the set sorts them from top to bottom. The
    // entries are copies, so callers may keep them while the list changes.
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
    auto add = [this](QMenu* into, const char* text, uint32_t id) { AddCommandAction(into, this, *this, text, id); };
    add(menu->addMenu("Selektierte Signale Exportieren"), "als Unicode Text (mit Tabs) .txt", kExportTags);
    add(menu->addMenu("Importieren"), "von Unicode Text (mit Tabs) .txt", kImportTags);
    menu->addSeparator();
    add(menu, "Alles Selektieren\tCtrl+A", kSelectAll);
    if (row >= 0)
    {
        add(menu, "Signalpfad Bearbeiten", kEditSignal);
        add(menu, "Tags bearbeiten", kEditTags);
        add(menu, "&L\xC3\xB6schen\tStrg+X", kDelete);
    }
    if (CMatrix* root = Configuration(); root && row >= 0)
        AddSignalAssignMenus(*menu, this, *this, *root, CSignalListRows::DistinctSignals(GetSelectedEntries()));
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
    case kDelete:
        OnDelete();
        return true;
    case kEditSignal:
        // With several signals selected, only the topmost one is opened.
        if (const std::vector<CmSignal*> selected = CSignalListRows::DistinctSignals(GetSelectedEntries());
            !selected.empty())
            selected.front()->ShowProperties();
        return true;
    case kEditTags:
        if (CMatrix_Document* document = GetDocument())
            RunSignalTagEditor(*document, CSignalListRows::DistinctSignals(GetSelectedEntries()), UserInterface(), this);
        return true;
    default:
        // Any other id is offered to the assign menus' commands; without a document it counts as
        // not handled.
        return GetDocument() && RunSignalAssignCommand(id, *GetDocument(), this,
                                                       CSignalListRows::DistinctSignals(GetSelectedEntries()));
    }
}

bool CView_SignalList::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    // Editing tags needs signals on matching layers; export, delete and edit need at least one
    // selected row. Import and select all are accepted with the state left as it came.
    if (id == signal_list_command::kEditTags)
    {
        state.enabled = signal_list_view::HaveSameLayers(CSignalListRows::DistinctSignals(GetSelectedEntries()));
        return true;
    }
    if (id != signal_list_command::kExportTags && id != signal_list_command::kDelete &&
        id != signal_list_command::kEditSignal)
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
    // Taken before the dialog opens. The file gets one entry per selected row, not per signal, so
    // a signal selected in three roles is written three times.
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

// --- find, label edits, delete, drag ---------------------------------------------------------------

bool CView_SignalList::FindNext(CFindReplaceDialog& dialog)
{
    CSignalListRows::SFindOptions options;
    options.down = dialog.SearchDown();
    FindText(dialog.GetFindString(), options);
    return true;
}

bool CView_SignalList::FindText(const std::string& text, const CSignalListRows::SFindOptions& options)
{
    const int start = FindStartRow(*m_Table->selectionModel(), options.down, static_cast<int>(m_Rows.Rows().size()));
    const std::optional<CSignalListRows::SCell> hit = m_Rows.FindNext(text, start, options);
    // A miss also resets the found cell, which removes an old frame, but leaves the selection
    // alone, so the next search starts from the same row.
    m_Delegate->found = hit ? *hit : CSignalListRows::SCell{};
    if (hit)
    {
        // Selected without the focus mark, so that the found cell shows its frame.
        m_Table->selectionModel()->clearCurrentIndex();
        m_Table->selectionModel()->select(m_Model.index(hit->row, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_Table->scrollTo(m_Model.index(hit->row, hit->column));
        m_Table->setFocus();
    }
    // The table does not know that the delegate's found cell changed, so it is told to repaint,
    // after a miss too.
    m_Table->viewport()->update();
    return hit.has_value();
}

int FindStartRow(const QItemSelectionModel& selection, bool down, int rowCount)
{
    // The topmost selected row is the start in both directions. With rows 3 and 6 selected, a
    // search down begins at row 4 and one up at row 2. With nothing selected in a list of five,
    // the start is -1 or 5, so that no row is skipped.
    const QModelIndexList selected = selection.selectedRows();
    if (selected.isEmpty())
        return down ? -1 : rowCount;
    int start = selected.front().row();
    for (const QModelIndex& index : selected)
        start = std::min(start, index.row());
    return start;
}

bool CView_SignalList::EditCell(int row, int column)
{
    if (!m_Rows.LabelLevelOf(column) || row < 0 || static_cast<size_t>(row) >= m_Rows.Rows().size())
        return false;
    const QModelIndex index = m_Model.index(row, column);
    m_Table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);  // the selection stays
    // Scrolling comes before visualRect is read, as the cell's place in the viewport depends on
    // it.
    m_Table->scrollTo(index);
    SEditRecord record;
    record.iItem = row;
    record.iSubItem = column;
    record.pszText = m_Rows.CellText(m_Rows.Rows()[static_cast<size_t>(row)], column);
    const int limit = m_Rows.EditLimitOf(column);
    // One field serves all label columns, so the limit is set each time; otherwise the 4 of level
    // 3 would stay for the next column. 32767 is QLineEdit's usual maximum.
    m_Edit->setMaxLength(limit > 0 ? limit : 32767);
    // The field sits 3 pixels right of and 2 below the cell's corner, one pixel short at the bottom.
    m_Edit->BeginEdit(m_Table->visualRect(index).adjusted(3, 2, 3, 1), record);
    return m_Edit->isVisible();
}

bool CView_SignalList::event(QEvent* event)
{
    if (const auto cell = BeginEditSubItemOf(event))
    {
        EditCell(cell->first, cell->second);
        return true;
    }
    return CView::event(event);
}

bool CView_SignalList::OnTablePressed(QMouseEvent* event)
{
    const QModelIndex index = m_Table->indexAt(event->position().toPoint());
    if (!index.isValid())
        return false;
    // Only a press on a label cell of a row that is already selected starts an edit: the first
    // click selects the row, the next one edits. The edit is posted, so it opens after this press
    // has been handled.
    if (!m_Rows.LabelLevelOf(index.column()) || !m_Table->selectionModel()->isRowSelected(index.row(), QModelIndex()))
        return false;
    PostBeginEditSubItem(this, index.row(), index.column());
    return true;
}

bool CView_SignalList::CommitLabel(int row, int column, const std::string& text)
{
    const int32_t level = m_Rows.LabelLevelOf(column);
    // Checked again although EditCell did so, because the rows may have changed while the editor
    // was open.
    if (!level || row < 0 || static_cast<size_t>(row) >= m_Rows.Rows().size())
        return false;
    CmSignal* signal = m_Rows.Rows()[static_cast<size_t>(row)].signal;
    if (!signal || !CSignalListRows::ApplyLabelEdit(*signal, level, text))
        return false;
    // The signal's rows show the new label now; they are sorted again once the edits pause.
    Q_EMIT m_Model.dataChanged(m_Model.index(0, column), m_Model.index(static_cast<int>(m_Rows.Rows().size()) - 1, column));
    // Sorting now would move the rows under an edit that goes on to the next cell. OnTimerTick
    // puts the re-sort off further while the editor is visible.
    m_Batcher.RequestResort();
    if (!m_Timer.isActive())
        m_Timer.start();
    return true;
}

void CView_SignalList::OnEndEditSubItem(const SEditRecord& record, EEditEnd how)
{
    const int row = record.iItem;
    const int column = record.iSubItem;
    // The text is written however the edit ended, lost focus included. It comes before the next
    // cell is sought, and the rows have not been re-sorted by then, so the row below is still the
    // one the user saw.
    CommitLabel(row, column, record.pszText.value_or(std::string()));
    if (how == EEditEnd::FocusLost)
        return;
    const CSignalListRows::EEditMove move =
        how == EEditEnd::Tab ? CSignalListRows::EEditMove::Tab : CSignalListRows::EEditMove::Enter;
    const std::optional<CSignalListRows::SCell> next = m_Rows.NextEditCell({row, column}, move, m_Table->Base().GetCurrentColumn());
    // The walk stays within the selected rows. With rows 2 and 3 selected, Enter leads from 2 to 3
    // and ends there, because row 4 is not selected.
    if (next && m_Table->selectionModel()->isRowSelected(next->row, QModelIndex()))
        EditCell(next->row, next->column);
}

namespace signal_list_view {

bool HaveSameLayers(const std::vector<CmSignal*>& signals)
{
    // The tag editor edits per-layer tags: every signal must sit on the same layers in one order.
    const auto layersOf = [](CmSignal* signal) {
        // The signal's own layer comes first and may be null, then the layer of each entry in
        // order. {null, Video, Audio} and {null, Audio, Video} therefore count as different, and
        // so do signals with different layers of their own.
        std::vector<const CmLayer*> layers{signal->GetLayer()};
        CComponentPointerArray<CmSignal_LayerInfo>& infos = signal->GetLayerInfos();
        for (int i = 0; i < infos.GetSize(); ++i)
            layers.push_back(infos.GetAt(i) ? infos.GetAt(i)->GetLayer() : nullptr);
        return layers;
    };
    if (signals.empty() || !signals.front())
        return false;
    const std::vector<const CmLayer*> first = layersOf(signals.front());
    // The search skips the first element, where null is allowed. A null further on means an entry
    // without a layer, and the whole selection is refused.
    if (std::find(first.begin() + 1, first.end(), nullptr) != first.end())
        return false;
    return std::all_of(signals.begin(), signals.end(), [&](CmSignal* s) { return s && layersOf(s) == first; });
}

}  // namespace signal_list_view

void CView_SignalList::OnDelete()
{
    if (CMatrix_Document* document = GetDocument())
        DeleteSignals(*document, CSignalListRows::DistinctSignals(GetSelectedEntries()), UserInterface());
}

void DeleteSignals(CMatrix_Document& document, const std::vector<CmSignal*>& signals, IUserInterface* ui)
{
    bool deleted = false;
    for (size_t i = 0; i < signals.size(); ++i)
    {
        // The first refusal ends the loop, but signals deleted before it stay deleted: if the
        // third of five is refused, two are gone and the follow-up work below still runs.
        if (!document.DeleteSignal(signals[i], i == 0, true, ui))
            break;
        deleted = true;
    }
    if (!deleted)
        return;
    {
        // The cross references are rebuilt once for all deleted signals. The engine's write lock
        // covers that step alone and is released before the views are updated.
        CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
        document.RebuildLayerCrossReferences();
    }
    document.UpdateAllViews(nullptr, CMatrix_Document::eeHint_AfterNewSignals, nullptr);
}

void CView_SignalList::BeginDrag()
{
    const std::vector<SSignalListRow> selected = GetSelectedEntries();
    if (selected.empty())
        return;
    // The drag list is shared and keeps its entries between drags, so it is emptied before the new
    // ones are added.
    ClearDragComponents();
    // Entries go in per row, not per signal: Cam's target row adds it with flag 1 and a source row
    // adds it again with flag 2. Unassigned rows have flag 0 and are left out.
    for (const SSignalListRow& row : selected)
        if (const uint32_t flag = CSignalListRows::DragFlagOf(row))
            AddDragComponent(row.signal, flag, this);
    RunComponentDrag(m_Table, signal_list_view::kDragEffects);
}

void RegisterSignalListView()
{
    RegisterViewClass("CView_SignalList", [] { return new CView_SignalList; });
}
