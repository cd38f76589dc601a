/*
 * Shows the pseudo devices of a matrix document, or its signal ports, as a table with coloured
 * cells, and lets the user sort, search, print, bind, remove and drag them. The view keeps the row
 * logic in m_Rows, and the table model only translates those rows into texts, colours and
 * headings, so a change of the row list runs inside m_Model.Reset. Edits follow one pattern: check
 * the document and the row, change the objects under the engine write lock, mark the document as
 * modified, then refill the list or announce the changed rows. Menu commands act on the cell
 * stored when the menu was built or on the selection, while drops take their items from the shared
 * drag list and their effect from the last drag-over.
 */
#include "ui/views/pseudo_device_list_view.h"

#include <QAbstractButton>
#include <QAction>
#include <QColor>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTabBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

#include "app/editor/document_templates.h"
#include "app/editor/editor_document.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/frame_family.h"
#include "core/read_write_lock.h"
#include "document/drag_components.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "model/pseudo_device.h"
#include "model/signal_port.h"
#include "ui/controls/component_drag.h"
#include "ui/controls/dialog_bar.h"
#include "ui/controls/drop_target.h"
#include "ui/controls/find_dialog.h"
#include "ui/controls/header_ctrl.h"
#include "ui/controls/view_printing.h"
#include "ui/dialogs/objects/pseudo_device_sheet.h"
#include "ui/views/signal_list_view.h"

namespace pseudo_device_list_view {

// OnUpdate refills the list on these three hints and ignores other values.
constexpr int32_t kHintSignals = 2;
constexpr int32_t kHintSettings = 3;
constexpr int32_t kHintSignalDeleting = 24;
// The key handed to GetDocumentTemplates().Get when a further window is opened on the same
// document.
constexpr size_t kTemplate = 2;
constexpr char kTitle[] = "Pseudo Devices";
constexpr int kSlotWidth = 96;

// Base colours by direction. They serve as the row background and also mark a single slot that
// holds a source or a target, so a target row can contain source-coloured cells.
const QColor kSourceRow(220, 220, 240);
const QColor kTargetRow(220, 240, 220);

// Takes precedence over the row and slot colours in the background role.
const QColor kHasPort(252, 179, 87);

/// The drag list as the rows' drop rules take it.
std::vector<CPseudoDeviceListRows::SDragged> Dragged()
{
    // The list is read afresh on each call, so items added or removed during a drag, as an Alt
    // drop does, are seen by the next caller.
    std::vector<CPseudoDeviceListRows::SDragged> dragged;
    DragPosition position = GetFirstDragPosition();
    while (CDragComponent* entry = GetNextDragComponent(position))
        dragged.push_back({entry->GetComponent(), entry->GetFlags()});
    return dragged;
}

// Drops the flags and keeps the order and any duplicates, because the drop helper takes plain
// components.
std::vector<const CMatrix_Component*> Components(const std::vector<CPseudoDeviceListRows::SDragged>& dragged)
{
    std::vector<const CMatrix_Component*> components;
    for (const CPseudoDeviceListRows::SDragged& item : dragged)
        components.push_back(item.component);
    return components;
}

// Darkens a colour channel by channel with integer division, rounding down: the source row colour
// 220, 220, 240 at 85 percent becomes 187, 187, 204. Percentages above 100 could push a channel
// past 255, which QColor does not accept.
QColor Scaled(const QColor& colour, int percent)
{
    return QColor(colour.red() * percent / 100, colour.green() * percent / 100, colour.blue() * percent / 100);
}

}  // namespace pseudo_device_list_view

// --- the table model ---------------------------------------------------------------------------

int CPseudoDeviceListTableModel::columnCount(const QModelIndex& parent) const
{
    // A table has no child items, so a valid parent reports no columns, as Qt expects of flat
    // models.
    return parent.isValid() ? 0 : m_Rows.ColumnCount();
}

QVariant CPseudoDeviceListTableModel::data(const QModelIndex& index, int role) const
{
    using namespace pseudo_device_list_view;
    // Guards the row lookup below against an index that lies past the end of the current rows.
    if (!index.isValid() || static_cast<size_t>(index.row()) >= m_Rows.Rows().size())
        return {};
    const CPseudoDeviceListRows::SRow& row = m_Rows.Rows()[static_cast<size_t>(index.row())];
    switch (role)
    {
    case Qt::DisplayRole:
        return QString::fromStdString(m_Rows.CellText(row, index.column()));
    case Qt::DecorationRole:
        // The trigger of a device its main signal is bound to carries the binding's picture.
        if (index.column() == CPseudoDeviceListRows::kTriggerColumn && CPseudoDeviceListRows::IsBound(row))
            return ListPicture(CPseudoDeviceListRows::kBoundImage);
        return {};
    case Qt::ForegroundRole:
        // A port missing its target or its source is drawn red.
        if (row.port && !(row.port->GetListenSignal() && row.port->GetTalkSignal()))
            return QColor(Qt::red);
        return {};
    case Qt::BackgroundRole:
    {
        // Port rows have no device and keep the default background. The tests that follow are
        // ordered by priority and the first match decides the colour.
        if (!row.device)
            return {};
        const QColor& rowColour = row.sourceRow ? kSourceRow : kTargetRow;
        if (m_Rows.CellSignalHasPort(row, index.column()))
            return kHasPort;
        const int slot = m_Rows.SlotOfColumn(index.column());
        // The trigger column is shaded slightly, so on a source row it is drawn as 202, 202, 220.
        if (index.column() == CPseudoDeviceListRows::kTriggerColumn)
            return Scaled(rowColour, 92);
        // Columns that are not slots end here, so the slot queries below never receive a negative
        // slot.
        if (slot < 0)
            return rowColour;
        // The main slot gets the darkest shade of the row's own colour, whatever is assigned to
        // it, because it is tested before source and target.
        if (slot == row.device->GetMainSlot())
            return Scaled(rowColour, 85);
        // A slot with both a source and a target is shown as a source, since this test comes
        // first.
        if (row.device->GetSourceAt(slot))
            return kSourceRow;
        if (row.device->GetTargetAt(slot))
            return kTargetRow;
        return rowColour;
    }
    default:
        return {};
    }
}

QVariant CPseudoDeviceListTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return {};
    return QString::fromStdString(m_Rows.Heading(section));
}

// --- the view ----------------------------------------------------------------------------------

CView_PseudoDeviceList::CView_PseudoDeviceList()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* table = new CSignalListTable(this);
    // The table hands the start of a drag back to the view, which knows the components behind the
    // selected rows.
    table->beginDrag = [this] { BeginDrag(); };
    m_Table = table;
    m_Table->setModel(&m_Model);
    m_Table->setDragEnabled(true);
    m_Table->setDragDropMode(QAbstractItemView::DragOnly);  // drops go to the view
    m_Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_Table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_Table->setShowGrid(true);
    m_Table->horizontalHeader()->setSectionsMovable(true);
    m_Table->horizontalHeader()->setSortIndicatorShown(true);
    m_Table->horizontalHeader()->setSectionsClickable(true);
    m_Table->verticalHeader()->hide();
    m_Table->verticalHeader()->setDefaultSectionSize(18);
    m_Table->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(m_Table);
    m_DropTarget.Register(this);
    m_DropHelper.SetView(this);
    // A header click changes the sort order inside a model reset. The sort key holds the column
    // with the descending flag mixed in, so the flag is masked off to get the column and tested
    // separately for the arrow: column 1 with the flag set gives section 1, descending.
    connect(m_Table->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        m_Model.Reset([&] { m_Rows.ClickColumn(column); });
        const uint32_t key = m_Rows.GetSortKey();
        m_Table->horizontalHeader()->setSortIndicator(
            static_cast<int>(key & ~CPseudoDeviceListRows::kDescending),
            (key & CPseudoDeviceListRows::kDescending) ? Qt::DescendingOrder : Qt::AscendingOrder);
    });
    connect(m_Table, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = m_Table->indexAt(at);
        // A right click outside the selection selects the row under the pointer. Inside the
        // selection nothing changes, so a remove or bind from the menu still covers all selected
        // rows.
        if (index.isValid() && !m_Table->selectionModel()->isRowSelected(index.row(), {}))
            m_Table->selectRow(index.row());
        // A click on empty space passes -1 for both values, for which BuildContextMenu returns
        // null and no menu opens.
        QMenu* menu = BuildContextMenu(index.isValid() ? index.row() : -1, index.isValid() ? index.column() : -1);
        if (!menu)
            return;
        menu->exec(m_Table->viewport()->mapToGlobal(at));
        // The menu is a child of the view and would otherwise stay alive until the view is
        // destroyed. Deferred deletion lets the current event finish first.
        menu->deleteLater();
    });
}

// Sets the title, builds the tabs and connects the frame's controls before the first fill. A frame
// of another type, or one without a tab strip or dialog bar, fails the casts or null tests and
// leaves those connections out.
void CView_PseudoDeviceList::OnInitialUpdate()
{
    if (CFloatingWnd* frame = GetParentFrame())
        frame->setWindowTitle(pseudo_device_list_view::kTitle);
    BuildTabs();
    if (auto* family = dynamic_cast<CFrame_Family*>(GetParentFrame()); family && family->GetTopTabCtrl())
        connect(family->GetTopTabCtrl(), &QTabBar::currentChanged, this, [this](int tab) { SelectTab(tab); });
    if (auto* family = dynamic_cast<CFrame_Family*>(GetParentFrame()); family && family->GetDialogBar())
        if (auto* config = dynamic_cast<QAbstractButton*>(family->GetDialogBar()->FindControl(pseudo_device_list_command::kConfig)))
            connect(config, &QAbstractButton::clicked, this, [this] { OnCommand(pseudo_device_list_command::kConfig); });
    Fill();
}

void CView_PseudoDeviceList::RunConfigSheet()
{
    CMatrix_Document* document = GetDocument();
    if (!document)
        return;
    {
        CPropertySheet_PseudoDevice sheet(document, this);
        sheet.DoModal();
    }
    // The tab index stays; past the last group it falls back to "Global".
    const int tabs = static_cast<int>(CPseudoDeviceListRows::TabTexts(document->GetMatrix()).size());
    // With four tabs and the last one selected, the index is 3. If one group was removed in the
    // sheet, 3 is no longer below the new count of 3 and tab 0 is taken.
    const int tab = m_Rows.GetTab() < tabs ? m_Rows.GetTab() : 0;
    // The tab is selected again even when its index is unchanged, because the group behind it may
    // differ after the sheet. This must precede BuildTabs, which reads the current tab from
    // m_Rows.
    m_Model.Reset([&] { m_Rows.SelectTab(document->GetMatrix(), tab); });
    BuildTabs();
    Fill();
}

void CView_PseudoDeviceList::BuildTabs()
{
    auto* family = dynamic_cast<CFrame_Family*>(GetParentFrame());
    CMatrix_Document* document = GetDocument();
    if (!family || !family->GetTopTabCtrl() || !document)
        return;
    QTabBar* tabs = family->GetTopTabCtrl();
    // Removing and adding tabs changes the current index. Without the blocker each such change
    // would call SelectTab through the connection and refill the list from a half-built strip.
    const QSignalBlocker blocker(tabs);
    while (tabs->count())
        tabs->removeTab(0);
    for (const std::string& text : CPseudoDeviceListRows::TabTexts(document->GetMatrix()))
        tabs->addTab(QString::fromStdString(text));
    tabs->setCurrentIndex(m_Rows.GetTab());
}

// Reached from the tab strip's signal and usable from code as well. A negative index is refused,
// since QTabBar reports -1 when it has no current tab.
void CView_PseudoDeviceList::SelectTab(int tab)
{
    CMatrix_Document* document = GetDocument();
    if (!document || tab < 0)
        return;
    if (auto* family = dynamic_cast<CFrame_Family*>(GetParentFrame()); family && family->GetTopTabCtrl())
    {
        // Moves the strip along when the call came from code, without the signal leading back into
        // this method.
        const QSignalBlocker blocker(family->GetTopTabCtrl());
        family->GetTopTabCtrl()->setCurrentIndex(tab);
    }
    m_Model.Reset([&] { m_Rows.SelectTab(document->GetMatrix(), tab); });
    Fill();
}

// Rebuilds the rows from the matrix, then restores the sort arrow and the column widths. Widths
// the user has changed are overwritten by each fill. It does nothing while m_Busy is set, so an
// update arriving during a removal or a binding cannot replace the rows being walked.
void CView_PseudoDeviceList::Fill()
{
    CMatrix_Document* document = GetDocument();
    if (!document || m_Busy)
        return;
    m_Model.Reset([&] { m_Rows.Fill(document->GetMatrix()); });
    const uint32_t key = m_Rows.GetSortKey();
    m_Table->horizontalHeader()->setSortIndicator(
        static_cast<int>(key & ~CPseudoDeviceListRows::kDescending),
        (key & CPseudoDeviceListRows::kDescending) ? Qt::DescendingOrder : Qt::AscendingOrder);
    const QFontMetrics metrics = m_Table->fontMetrics();
    // The two modes have different columns: port mode has the direction first and equal widths
    // after it, device mode has four fixed columns before its slots.
    if (m_Rows.IsPortMode())
    {
        m_Table->setColumnWidth(0, metrics.horizontalAdvance("Direction") + 24);
        for (int column = 1; column < m_Rows.ColumnCount(); ++column)
            m_Table->setColumnWidth(column, pseudo_device_list_view::kSlotWidth);
        return;
    }
    m_Table->setColumnWidth(CPseudoDeviceListRows::kDirectionColumn, metrics.horizontalAdvance("Direction") + 16);
    m_Table->setColumnWidth(CPseudoDeviceListRows::kNumberColumn, metrics.horizontalAdvance("0000") + 24);
    m_Table->setColumnWidth(CPseudoDeviceListRows::kTriggerColumn, 140);
    m_Table->setColumnWidth(CPseudoDeviceListRows::kDependencyColumn, metrics.horizontalAdvance("Dependent on") + 15);
    // The number of slot columns is taken from the rows just filled, so this loop has to run after
    // the reset.
    for (int column = CPseudoDeviceListRows::kFirstSlotColumn; column < m_Rows.ColumnCount(); ++column)
        m_Table->setColumnWidth(column, pseudo_device_list_view::kSlotWidth);
}

void CView_PseudoDeviceList::OnUpdate(CView*, int32_t hint, CObject*)
{
    using namespace pseudo_device_list_view;
    if (hint == kHintSignals || hint == kHintSignalDeleting || hint == kHintSettings)
        Fill();
}

// Returns the fully selected rows in ascending order. Qt lists them in no promised order, and rows
// past the end of the current list are left out, so callers may index m_Rows directly.
std::vector<int> CView_PseudoDeviceList::SelectedRows() const
{
    std::vector<int> rows;
    for (const QModelIndex& index : m_Table->selectionModel()->selectedRows())
        if (static_cast<size_t>(index.row()) < m_Rows.Rows().size())
            rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Builds the menu for one cell and remembers that cell for the commands it offers. The caller must
// delete the menu; a row outside the list gives null and leaves the stored cell as it was.
QMenu* CView_PseudoDeviceList::BuildContextMenu(int row, int column)
{
    using namespace pseudo_device_list_command;
    if (row < 0 || static_cast<size_t>(row) >= m_Rows.Rows().size())
        return nullptr;
    // Stored before the actions are added, because OnUpdateCommand and EditMenuCell work from this
    // cell.
    m_MenuRow = row;
    m_Column = column;
    auto* menu = new QMenu(this);
    auto add = [this, menu](const char* text, uint32_t id) { AddCommandAction(menu, this, *this, text, id); };
    if (m_Rows.IsPortMode())
    {
        // Only signal and GPO columns offer a clearing entry. In port mode the GPO entry uses the
        // dependency command, so ClearDependency handles both cases.
        if (column == CPseudoDeviceListRows::kPortTargetColumn || column == CPseudoDeviceListRows::kPortSourceColumn)
        {
            menu->setTitle("Signal Selected");
            add("Remove &Signal", kClearSignal);
        }
        else if (column == CPseudoDeviceListRows::kPortTargetGpoColumn || column == CPseudoDeviceListRows::kPortSourceGpoColumn)
        {
            menu->setTitle("GPO Selected");
            add("Remove &GPO", kClearDependency);
        }
        else
            menu->setTitle("Row Selection");
        add("&Remove Port\tStrg+X", kRemove);
        return menu;
    }
    if (column == CPseudoDeviceListRows::kDependencyColumn)
    {
        menu->setTitle("Dependence Selected");
        add("Remove &Dependency", kClearDependency);
    }
    else if (column >= CPseudoDeviceListRows::kFirstSlotColumn)
    {
        menu->setTitle("Field Selection");
        add("Remove &Signal Assignment", kClearSignal);
    }
    else
        menu->setTitle("Row Selection");
    add("&Bind Pseudo Device", kBind);
    add("&Remove Pseudo Device\tStrg+X", kRemove);
    return menu;
}

// Returns true for a known command even if it had nothing to do, for example without a document,
// and false only for ids not listed here.
bool CView_PseudoDeviceList::OnCommand(uint32_t id)
{
    using namespace pseudo_device_list_command;
    switch (id)
    {
    case kRemove:
        RemoveSelected();
        return true;
    case kClearSignal:
        EditMenuCell(false);
        return true;
    case kClearDependency:
        EditMenuCell(true);
        return true;
    case kBind:
        BindSelected();
        return true;
    case kConfig:
        RunConfigSheet();
        return true;
    case kNewWindow:
        if (CMatrix_Document* document = GetDocument())
            if (const CDocTemplate* docTemplate = GetDocumentTemplates().Get(pseudo_device_list_view::kTemplate))
                GetEditorDocument().OpenEditorFrame(*document, *docTemplate);
        return true;
    case kPrint:
        view_printing::Print(this, QPageLayout::Portrait,
                             [this](QPrinter& printer) { return view_printing::PrintTable(printer, *m_Table); });
        return true;
    case kPrintPreview:
        view_printing::PrintPreview(this, QPageLayout::Portrait, [this](QPrinter& printer) {
            return view_printing::PrintTable(printer, *m_Table);
        });
        return true;
    default:
        return false;
    }
}

// Returns true when it has set the state for the id. Removing depends on the selection, while the
// clearing commands and bind depend on the stored menu row.
bool CView_PseudoDeviceList::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    using namespace pseudo_device_list_command;
    // The row is checked again because the list may have become shorter since the menu was built.
    const bool menuRow = m_MenuRow >= 0 && static_cast<size_t>(m_MenuRow) < m_Rows.Rows().size();
    switch (id)
    {
    case kRemove:
        state.enabled = !SelectedRows().empty();
        return true;
    case kClearSignal:
    case kClearDependency:
        state.enabled = menuRow;
        return true;
    case kPrint:
    case kPrintPreview:
    case kConfig:
        state.enabled = true;
        return true;
    case kBind:
    {
        // Ports cannot be bound. Leaving here also guarantees a valid row index for the lookup
        // below.
        if (m_Rows.IsPortMode() || !menuRow)
        {
            state.enabled = false;
            return true;
        }
        const CPseudoDeviceListRows::SBindState bind =
            CPseudoDeviceListRows::BindState(m_Rows.Rows()[static_cast<size_t>(m_MenuRow)]);
        state.enabled = bind.enabled;
        state.checked = bind.checked;
        return true;
    }
    default:
        return false;
    }
}

// Removes the selected ports or devices from the matrix and refills the list. The row indexes and
// references used in the loop stay valid only because m_Busy holds back Fill until the loop is
// done.
void CView_PseudoDeviceList::RemoveSelected()
{
    CMatrix_Document* document = GetDocument();
    const std::vector<int> selected = SelectedRows();
    if (!document || selected.empty())
        return;
    CMatrix& root = document->GetMatrix();
    m_Busy = true;
    {
        // Requests and posted updates may still name a device or port: each is parked, not freed.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        std::vector<CMatrix_Component*> removed;
        for (int index : selected)
        {
            const CPseudoDeviceListRows::SRow& row = m_Rows.Rows()[static_cast<size_t>(index)];
            CMatrix_Component* object = row.port ? static_cast<CMatrix_Component*>(row.port) : row.device;
            // A device listed twice (source and target row) goes once.
            if (!object || std::find(removed.begin(), removed.end(), object) != removed.end())
                continue;
            removed.push_back(object);
            if (row.port)
                root.GetSignalPorts().Remove(object);
            else
            {
                root.GetPseudoDevices().Remove(object);
                // The parked device must not keep its place in the signal's device list: the
                // signal may be freed before the device is.
                row.device->SetMainSignal(nullptr, 0);
            }
            // Called last, after the object has left its list and, for a device, its main signal.
            object->Delete();
            root.SetModifiedFlag();
        }
    }
    // Must be cleared before the Fill below, which would otherwise return at once and leave rows
    // pointing at removed objects.
    m_Busy = false;
    m_Table->clearSelection();
    // The remaining rows move up, so the stored index would now name a different one.
    m_MenuRow = -1;
    document->SetModifiedFlag(true);
    Fill();
}

// Clears the signal or the dependency of the cell the menu was opened on, regardless of the
// selection. If nothing was cleared, the document is not marked as modified.
void CView_PseudoDeviceList::EditMenuCell(bool dependency)
{
    CMatrix_Document* document = GetDocument();
    if (!document || m_MenuRow < 0 || static_cast<size_t>(m_MenuRow) >= m_Rows.Rows().size())
        return;
    // A copy, so the row's values do not depend on what the clearing does to m_Rows.
    const CPseudoDeviceListRows::SRow row = m_Rows.Rows()[static_cast<size_t>(m_MenuRow)];
    bool changed = false;
    {
        // The lock covers just the change itself and is released before the view is notified.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        changed = dependency ? m_Rows.ClearDependency(row, m_Column) : m_Rows.ClearCell(row, m_Column);
    }
    if (!changed)
        return;
    document->SetModifiedFlag(true);
    const int first = m_MenuRow;
    // The row list itself is unchanged, so announcing this row from its first to its last column
    // is enough and selection and scroll position are kept.
    m_Model.dataChanged(m_Model.index(first, 0), m_Model.index(first, m_Rows.ColumnCount() - 1));
}

// Applies only in device mode. Rows without a device are skipped, and m_Busy keeps the rows in
// place while they are walked.
void CView_PseudoDeviceList::BindSelected()
{
    CMatrix_Document* document = GetDocument();
    const std::vector<int> selected = SelectedRows();
    if (!document || selected.empty() || m_Rows.IsPortMode())
        return;
    m_Busy = true;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        for (int index : selected)
            if (CMatrix_PseudoDevice* device = m_Rows.Rows()[static_cast<size_t>(index)].device)
                device->ToggleSignalDevice();
    }
    m_Busy = false;
    document->SetModifiedFlag(true);
    Fill();
}

// Only the search direction is taken from the dialog; the other options keep their defaults. It
// returns true whether or not the text was found.
bool CView_PseudoDeviceList::FindNext(CFindReplaceDialog& dialog)
{
    CSignalListRows::SFindOptions options;
    options.down = dialog.SearchDown();
    FindText(dialog.GetFindString(), options);
    return true;
}

// Searches from a start row derived from the selection and the direction. A miss leaves selection
// and scroll position alone; a hit selects the row, stores the column and scrolls to the cell.
bool CView_PseudoDeviceList::FindText(const std::string& text, const CSignalListRows::SFindOptions& options)
{
    const int start = FindStartRow(*m_Table->selectionModel(), options.down, static_cast<int>(m_Rows.Rows().size()));
    const std::optional<CSignalListRows::SCell> cell = m_Rows.FindNext(text, start, options);
    if (!cell)
        return false;
    m_Table->clearSelection();
    m_Table->selectRow(cell->row);
    m_Column = cell->column;
    m_Table->scrollTo(m_Model.index(cell->row, cell->column));
    m_Table->setFocus();
    return true;
}

// Converts a point of the view into a row and column of the table, each -1 when nothing is hit.
// The two are found separately: a point below the last row but under column 3 gives -1 and 3.
std::pair<int, int> CView_PseudoDeviceList::CellAt(const QPoint& point) const
{
    // The lookups expect viewport coordinates, which start below the header, so view coordinates
    // would be off by the header's height.
    const QPoint inTable = m_Table->viewport()->mapFrom(this, point);
    const int column = m_Table->columnAt(inTable.x());
    const QModelIndex index = m_Table->indexAt(inTable);
    return {index.isValid() ? index.row() : -1, column};
}

uint32_t CView_PseudoDeviceList::OnDragEnter(const QMimeData*, Qt::KeyboardModifiers keys, const QPoint& point)
{
    const std::vector<CPseudoDeviceListRows::SDragged> dragged = pseudo_device_list_view::Dragged();
    // Over the frame's tab strip only devices are taken (they join the tab's group); the point
    // is the strip's, so no cell of the list is looked at.
    const bool fromTabs = IsTabStripDrag(keys);
    if (!fromTabs)
        m_DropHelper.OnDragEnter(point, pseudo_device_list_view::Components(dragged));
    // Computed once per drag from the items alone. OnDragOver narrows it by column and keys, so it
    // has to be set before the call below.
    m_EnterEffect = CPseudoDeviceListRows::EnterEffect(dragged, fromTabs);
    // The null is harmless, because OnDragOver does not use its first parameter and reads the
    // items from the drag list.
    return OnDragOver(nullptr, keys, point);
}

// Works out the effect anew on each move, since column, Ctrl and Shift can change, and stores it
// for OnDrop.
uint32_t CView_PseudoDeviceList::OnDragOver(const QMimeData*, Qt::KeyboardModifiers keys, const QPoint& point)
{
    if (IsTabStripDrag(keys))
        return m_DropEffect = m_EnterEffect;
    m_DropHelper.OnDragOver(point);
    const auto [row, column] = CellAt(point);
    m_DropEffect = m_Rows.OverEffect(m_EnterEffect, pseudo_device_list_view::Dragged(), column,
                                     keys.testFlag(Qt::ControlModifier), keys.testFlag(Qt::ShiftModifier));
    // The cell under the pointer is the drop's place.
    if (row >= 0 && column >= 0)
        m_DropHelper.SetHighlightRect(QRect(m_Table->viewport()->mapTo(this, m_Table->visualRect(m_Model.index(row, column)).topLeft()),
                                            m_Table->visualRect(m_Model.index(row, column)).size()));
    else
        m_DropHelper.SetHighlightRect({});
    // Alt drops at once, one item per press.
    SDragDropTarget target;
    target.refreshFeedback = [this] { update(); };
    target.drop = [this](uint32_t effect, int x, int y) { DropAt(effect, QPoint(x, y)); };
    DragOverComponents(target, m_DropEffect, keys.testFlag(Qt::AltModifier) ? kDragKeyAlt : 0, point.x(), point.y());
    return m_DropEffect;
}

bool CView_PseudoDeviceList::OnDrop(const QMimeData*, uint32_t, const QPoint& point)
{
    m_DropHelper.OnDragLeave();
    // The effect last shown to the user decides, not the one passed in. It is copied before the
    // reset below clears it; 0 means the drop was refused and DropAt is not called.
    const uint32_t effect = m_DropEffect;
    m_DropEffect = m_EnterEffect = 0;
    return effect != 0 && DropAt(effect, point);
}

void CView_PseudoDeviceList::OnDragLeave()
{
    m_DropHelper.OnDragLeave();
    // Cleared so that the effect of an abandoned drag cannot carry over into a later drop.
    m_DropEffect = m_EnterEffect = 0;
}

// Places the dragged items at a point and returns whether at least one was placed. Both a normal
// drop and an Alt drop end up here.
bool CView_PseudoDeviceList::DropAt(uint32_t effect, const QPoint& point)
{
    CMatrix_Document* document = GetDocument();
    if (!document)
        return false;
    const auto [row, column] = CellAt(point);
    std::vector<int> order;
    // The user can move columns, so the logical columns are collected in screen order. If logical
    // column 5 was moved to the third place, order[2] is 5.
    for (int visual = 0; visual < m_Rows.ColumnCount(); ++visual)
        order.push_back(m_Table->horizontalHeader()->logicalIndex(visual));
    CPseudoDeviceListRows::SDropResult result;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        result = m_Rows.Drop(document->GetMatrix(), pseudo_device_list_view::Dragged(), row, column, effect, order);
    }
    // Nothing was placed, so the document stays unmarked and the drag list keeps its items.
    if (result.placed == 0)
        return false;
    // An Alt drop uses up the first item, so the next press of Alt continues with the one after
    // it. This has to follow Drop, which reads the same list.
    if (effect & kDragEffectAltDrop)
        RemoveDragComponent(GetFirstDragComponent());
    document->SetModifiedFlag(true);
    // A full refill happens only when the drop asks for it; otherwise the rows it names are
    // redrawn and the rest is left alone.
    if (result.refill)
        Fill();
    else
        for (int changed : result.refreshRows)
            m_Model.dataChanged(m_Model.index(changed, 0), m_Model.index(changed, m_Rows.ColumnCount() - 1));
    return true;
}

// Turns the selected rows into drag items and starts the drag. If they yield none, it returns
// before touching the shared drag list.
void CView_PseudoDeviceList::BeginDrag()
{
    std::vector<CPseudoDeviceListRows::SRow> selected;
    for (int row : SelectedRows())
        selected.push_back(m_Rows.Rows()[static_cast<size_t>(row)]);
    const std::vector<CPseudoDeviceListRows::SDragged> items = CPseudoDeviceListRows::DragItems(selected);
    if (items.empty())
        return;
    // The drag list is shared, so items left from an earlier drag would be dropped along with the
    // new ones.
    ClearDragComponents();
    for (const CPseudoDeviceListRows::SDragged& item : items)
        AddDragComponent(item.component, item.side, this);
    RunComponentDrag(m_Table, kDropEffectCopy | kDropEffectMove | kDropEffectLink);
}

// Makes the view creatable by its class name. Each call of the factory returns a new view as a raw
// pointer, which the caller has to take over.
void RegisterPseudoDeviceListView()
{
    RegisterViewClass("CView_PseudoDeviceList", [] { return new CView_PseudoDeviceList; });
}
