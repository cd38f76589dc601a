/*
 * Shows the GPIs as a sortable table beneath a tab strip and turns menu commands, double clicks
 * and drags into changes of the configuration. m_Rows holds the list itself, m_Model presents it
 * to Qt, and m_Model.Reset brackets changes to the set or order of rows. Editing methods such as
 * TogglePulseMode work on SelectedGpis, change the GPIs under the write lock on g_EngineLock and
 * notify the document's views by hint afterwards; OnUpdate takes such hints and brings this table
 * up to date. The state lamps do not wait for hints: a timer polls the visible rows.
 */
#include "ui/views/gpi_list_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>

#include "app/application.h"
#include "app/editor/document_templates.h"
#include "app/editor/editor_document.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/frame_family.h"
#include "core/cx_time.h"
#include "core/read_write_lock.h"
#include "document/drag_components.h"
#include "document/matrix_document.h"
#include "engine/queued_gpis.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/signal.h"
#include "modules/alarm.h"
#include "timing/gpi.h"
#include "timing/gpi_group.h"
#include "timing/gpi_item.h"
#include "ui/controls/component_drag.h"
#include "ui/controls/dialog_bar.h"
#include "ui/controls/find_dialog.h"
#include "ui/dialogs/objects/gpi_dialogs.h"
#include "ui/dialogs/objects/gpi_sheet.h"
#include "ui/views/gpi_pictures.h"
#include "ui/views/signal_list_view.h"

namespace gpi_list_view {

constexpr int32_t kHintGpiChanged = 14;
constexpr int32_t kHintGpiListChanged = 15;
constexpr int32_t kHintEditGpi = 16;
constexpr int32_t kHintGpiDeleting = 17;
constexpr int32_t kHintModuleAdded = 57;
constexpr size_t kListTemplate = 8;
constexpr size_t kEditorTemplate = 9;
constexpr char kTitle[] = "GP-I/O List";
constexpr char kRequester[] = "User: GP-I/O-List";
/// Fewer dragged GPIs than this are announced one by one after a regrouping.
constexpr size_t kSingleHints = 4;

// One entry per column constant, in the same order; the kind, pulse and state columns show
// pictures and go without a heading.
const char* const kHeadings[CGpiListRows::kColumnCount] = {"", "Number", "", "", "Name", "Usage"};

std::vector<CGpi*> DraggedGpis()
{
    std::vector<CGpi*> gpis;
    DragPosition position = GetFirstDragPosition();
    while (CDragComponent* entry = GetNextDragComponent(position))
        if (CGpi* gpi = AsGpiComponent(entry->GetComponent()))
            gpis.push_back(gpi);
    return gpis;
}

/// Whether the drag list holds something a GPO's logic takes as an input.
bool DragHoldsInputs()
{
    DragPosition position = GetFirstDragPosition();
    while (CDragComponent* entry = GetNextDragComponent(position))
    {
        CMatrix_Component* component = entry->GetComponent();
        if (AsGpiComponent(component) || dynamic_cast<CmNode*>(component) || dynamic_cast<CmSignal*>(component) ||
            dynamic_cast<IGpiCompareTarget*>(component))
            return true;
    }
    return false;
}

/// A GPO whose logic the user may give inputs: neither persistent nor set at start-up.
bool TakesInputs(const CGpi* gpi)
{
    return gpi && gpi->GetDirection() == CGpi::kOutput && !gpi->GetPersistentFlag() && !gpi->GetStartupFlag();
}

}  // namespace gpi_list_view

// --- the table model ---------------------------------------------------------------------------

int CGpiListTableModel::columnCount(const QModelIndex& parent) const
{
    // Qt asks for children of a cell too; a flat table must answer 0 there.
    return parent.isValid() ? 0 : CGpiListRows::kColumnCount;
}

// Texts and pictures are read from the GPI at each call, not stored, so repainting a cell is
// enough to bring it up to date. An index past the rows gives an empty value instead of a read
// beyond the vector.
QVariant CGpiListTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || static_cast<size_t>(index.row()) >= m_Rows.Rows().size())
        return {};
    const CGpi& gpi = *m_Rows.Rows()[static_cast<size_t>(index.row())].gpi;
    switch (role)
    {
    case Qt::DisplayRole:
        return QString::fromStdString(CGpiListRows::CellText(gpi, index.column()));
    case Qt::DecorationRole:
        switch (index.column())
        {
        case CGpiListRows::kKindColumn:
            return GpiPicture(CGpiListRows::KindPicture(gpi));
        case CGpiListRows::kPulseColumn:
            return GpiPicture(gpi.IsPulseMode() ? CGpiListRows::kPulseImage : CGpiListRows::kStaticImage);
        case CGpiListRows::kStateColumn:
            return GpiLamp(gpi.GetRawState() ? gpi_picture::kLampOn : gpi_picture::kLampOff);
        default:
            return {};
        }
    default:
        return {};
    }
}

QVariant CGpiListTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= CGpiListRows::kColumnCount)
        return {};
    return QString(gpi_list_view::kHeadings[section]);
}

void CGpiListTableModel::RowChanged(int row)
{
    Q_EMIT dataChanged(index(row, 0), index(row, CGpiListRows::kColumnCount - 1));
}

// --- the view ----------------------------------------------------------------------------------

CView_GpiList::CView_GpiList()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_Table = new CSignalListTable(this);
    m_Table->beginDrag = [this] { BeginDrag(); };
    m_Table->setModel(&m_Model);
    m_Table->setDragEnabled(true);
    m_Table->setDragDropMode(QAbstractItemView::DragOnly);  // drops go to the view
    m_Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_Table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_Table->setShowGrid(false);
    m_Table->setIconSize(QSize(22, 22));
    m_Table->horizontalHeader()->setSortIndicatorShown(true);
    m_Table->horizontalHeader()->setSectionsClickable(true);
    m_Table->horizontalHeader()->setStretchLastSection(false);
    m_Table->verticalHeader()->hide();
    m_Table->verticalHeader()->setDefaultSectionSize(22);
    layout->addWidget(m_Table);
    // The menu is built as a child of the view and then given to owner, so it goes away with
    // owner. The window flags are passed along because the one-argument setParent would reset the
    // window type and the menu would no longer be a popup.
    m_Table->menuProvider = [this](QMenu& owner, int) {
        QMenu* menu = BuildContextMenu(m_Table->GetMenuHitRow());
        if (menu)
            menu->setParent(&owner, menu->windowFlags());
        return menu;
    };
    // Sorting moves rows under Qt's indexes, so it runs inside Reset; the arrow is set afterwards
    // from what ClickColumn decided.
    connect(m_Table->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        m_Model.Reset([&] { m_Rows.ClickColumn(column); });
        SyncSortIndicator();
    });
    connect(m_Table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex&) { EditSelected(); });
    m_DropTarget.Register(this);
    m_DropHelper.SetView(this);
    m_Poll.setInterval(kPollMs);
    connect(&m_Poll, &QTimer::timeout, this, [this] { PollVisibleRows(); });
}

CView_GpiList::~CView_GpiList() { m_Poll.stop(); }

// A user interface set on the view goes before the application's. The result can be null, so
// callers that show a message test it first.
IUserInterface* CView_GpiList::UserInterface() const
{
    if (m_pUi)
        return m_pUi;
    CApplication* app = GetApp();
    return app ? app->GetUserInterface() : nullptr;
}

void CView_GpiList::OnInitialUpdate()
{
    if (CFloatingWnd* frame = GetParentFrame())
        frame->setWindowTitle(gpi_list_view::kTitle);
    if (CMatrix_Document* document = GetDocument())
    {
        // The system GPI has to exist before Fill below lists the configuration. The lock ends
        // with this block, because Fill takes it again for reading.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        EnsureSystemGpi(document->GetMatrix());
    }
    if (CMatrix_Document* document = GetDocument())
        if (QTabBar* tabs = ReplaceFrameTabs(GetParentFrame(), CGpiListRows::TabTexts(document->GetMatrix()), m_Rows.GetTab()))
            connect(tabs, &QTabBar::currentChanged, this, [this](int tab) { SelectTab(tab); });
    const QFontMetrics metrics = m_Table->fontMetrics();
    m_Table->setColumnWidth(CGpiListRows::kKindColumn, 28);
    m_Table->setColumnWidth(CGpiListRows::kNumberColumn, metrics.horizontalAdvance("O-00000") + 16);
    m_Table->setColumnWidth(CGpiListRows::kPulseColumn, 28);
    m_Table->setColumnWidth(CGpiListRows::kStateColumn, 28);
    m_Table->setColumnWidth(CGpiListRows::kNameColumn, 200);
    m_Table->setColumnWidth(CGpiListRows::kUsageColumn, 120);
    Fill();
    if (auto* frame = dynamic_cast<CFrame_Family*>(GetParentFrame()))
        if (CDialogBar* bar = frame->GetDialogBar())
            if (auto* config = dynamic_cast<QAbstractButton*>(bar->FindControl(gpi_list_command::kConfig)))
                connect(config, &QAbstractButton::clicked, this, [this] { OnCommand(gpi_list_command::kConfig); });
    m_Poll.start();
}

void CView_GpiList::SelectTab(int tab)
{
    CMatrix_Document* document = GetDocument();
    if (!document || tab < 0)
        return;
    // Comes before the comparison so that the strip follows even if the rows are already on this
    // tab. Should it raise currentChanged, the nested call fills the list and this one ends at the
    // comparison, so the list is filled once.
    SelectFrameTab(GetParentFrame(), tab);
    if (tab == m_Rows.GetTab())
        return;
    m_Rows.SelectTab(document->GetMatrix(), tab);
    Fill();
}

void CView_GpiList::Fill()
{
    CMatrix_Document* document = GetDocument();
    if (!document)
        return;
    // Filling walks the configuration's GPI list, which must not change meanwhile; a read lock is
    // enough as only m_Rows is written.
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
    m_Model.Reset([&] { m_Rows.Fill(document->GetMatrix()); });
    SyncSortIndicator();
}

void CView_GpiList::SyncSortIndicator()
{
    // Emits sortIndicatorChanged but not sectionClicked, so setting the arrow does not sort again.
    m_Table->horizontalHeader()->setSortIndicator(m_Rows.GetSortColumn(),
                                                  m_Rows.IsAscending() ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void CView_GpiList::OnUpdate(CView*, int32_t hint, CObject* object)
{
    using namespace gpi_list_view;
    auto* gpi = dynamic_cast<CGpi*>(object);
    switch (hint)
    {
    case kHintGpiChanged:
    {
        if (!gpi)
            return;
        // Three outcomes: a GPI without a row may gain one, so Refresh runs inside Reset; a row
        // that vanished, say 10 rows before and 9 after, needs a Reset too; otherwise the one row
        // is repainted. It is not sorted again, so a renamed GPI keeps its place until the next
        // sort or Fill.
        const bool had = m_Rows.FindRow(gpi) >= 0;
        const size_t before = m_Rows.Rows().size();
        int row = -1;
        if (!had)
            m_Model.Reset([&] { row = m_Rows.Refresh(gpi); });
        else
        {
            row = m_Rows.Refresh(gpi);
            if (m_Rows.Rows().size() != before)
                m_Model.Reset([] {});
            else if (row >= 0)
                m_Model.RowChanged(row);
        }
        return;
    }
    case kHintGpiListChanged:
        Fill();
        return;
    case kHintGpiDeleting:
        // The row must go while the GPI still exists, as data would otherwise follow a dangling
        // pointer at the next repaint.
        if (gpi)
            m_Model.Reset([&] { m_Rows.Remove(gpi); });
        return;
    default:
        return;
    }
}

std::vector<CGpi*> CView_GpiList::SelectedGpis() const
{
    std::vector<int> rows;
    for (const QModelIndex& index : m_Table->selectionModel()->selectedRows())
        if (static_cast<size_t>(index.row()) < m_Rows.Rows().size())
            rows.push_back(index.row());
    // selectedRows comes in no particular order. Sorting puts the topmost row first, which matters
    // to the commands that act on front(), such as CopySelected and EditSelected.
    std::sort(rows.begin(), rows.end());
    std::vector<CGpi*> gpis;
    for (int row : rows)
        gpis.push_back(m_Rows.Rows()[static_cast<size_t>(row)].gpi);
    return gpis;
}

QMenu* CView_GpiList::BuildContextMenu(int row)
{
    using namespace gpi_list_command;
    // A right click outside the selection moves the selection to that row; inside it, a multiple
    // selection is kept so the command reaches all its rows.
    if (row >= 0 && static_cast<size_t>(row) < m_Rows.Rows().size() &&
        !m_Table->selectionModel()->isRowSelected(row, {}))
        m_Table->selectRow(row);
    auto* menu = new QMenu(this);
    auto add = [this, menu](const char* text, uint32_t id) { AddCommandAction(menu, this, *this, text, id); };
    if (row < 0 || SelectedGpis().empty())
    {
        menu->setTitle("None Selected");
        add("&New GP-I/O", kNew);
        return menu;
    }
    menu->setTitle("Selected");
    add("Manual - Set", kSet);
    add("Manual - Clear", kClear);
    add("Manual - Pulse", kPulse);
    menu->addSeparator();
    add("&New GP-I/O", kNew);
    menu->addSeparator();
    add("&Copy\tStrg+C", kCopy);
    add("&Delete\tStrg+X", kDelete);
    add("Toggle Pulse Mode", kTogglePulseMode);
    add("Create Alarm from GP-I/O", kCreateAlarm);
    menu->addSeparator();
    add("&Property", kProperty);
    return menu;
}

// True means the id belongs to this view, not that something changed: Delete with nothing selected
// still returns true. False leaves the id to the caller.
bool CView_GpiList::OnCommand(uint32_t id)
{
    using namespace gpi_list_command;
    switch (id)
    {
    case kSet:
        QueueLevel(1);
        return true;
    case kClear:
        QueueLevel(0);
        return true;
    case kPulse:
        QueueLevel(2);
        return true;
    case kTogglePulseMode:
        TogglePulseMode();
        return true;
    case kCreateAlarm:
        CreateAlarms();
        return true;
    case kDelete:
        DeleteSelected();
        return true;
    case kNew:
        NewGpis();
        return true;
    case kCopy:
        CopySelected();
        return true;
    case kProperty:
        EditSelectedProperties();
        return true;
    case kConfig:
        RunConfigSheet();
        return true;
    case kNewWindow:
        if (CMatrix_Document* document = GetDocument())
            if (const CDocTemplate* docTemplate = GetDocumentTemplates().Get(gpi_list_view::kEditorTemplate))
                GetEditorDocument().OpenEditorFrame(*document, *docTemplate);
        return true;
    default:
        return false;
    }
}

bool CView_GpiList::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    using namespace gpi_list_command;
    switch (id)
    {
    case kSet:
    case kClear:
    case kPulse:
    case kTogglePulseMode:
    case kCreateAlarm:
    case kDelete:
    case kCopy:
    case kProperty:
        state.enabled = !SelectedGpis().empty();
        return true;
    case kNew:
        // On a group tab there is no direction to create for, and ProposeNumber would answer -1.
        state.enabled = m_Rows.GetTab() == CGpiListRows::kInputsTab || m_Rows.GetTab() == CGpiListRows::kOutputsTab;
        return true;
    case kNewWindow:
    case kConfig:
        state.enabled = true;
        return true;
    default:
        return false;
    }
}

void CView_GpiList::CreateAlarms()
{
    CMatrix_Document* document = GetDocument();
    if (!document)
        return;
    CMatrix& root = document->GetMatrix();
    // Collected so that the hints can go out after the lock is released, when each alarm is fully
    // set up and in the module list.
    std::vector<CModule_Alarm*> made;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        for (CGpi* gpi : SelectedGpis())
        {
            if (!gpi || gpi->GetNumber() == 0)
                continue;
            auto* alarm = new CModule_Alarm(&root.GetCommissioner());
            alarm->SetName(gpi->GetName());
            alarm->SetTrigger(gpi);
            root.GetModules().AddTail(alarm);
            alarm->SetModified(alarm);
            alarm->Touch(CxTime::GetCurrentTime(), 0);
            made.push_back(alarm);
        }
    }
    if (made.empty())
        return;
    document->SetModifiedFlag(true);
    for (CModule_Alarm* alarm : made)
        alarm->UpdateAllViews(nullptr, gpi_list_view::kHintModuleAdded, alarm);
}

// Changes no GPI directly: each request joins the queue under this view's requester name, so
// neither the engine lock nor the modified flag is touched here.
void CView_GpiList::QueueLevel(int32_t level)
{
    // Negative numbers are left out, as the cast to uint32_t would turn -1 into 4294967295.
    for (CGpi* gpi : SelectedGpis())
        if (gpi->GetNumber() >= 0)
            QueueGpiChange(nullptr, gpi->GetDirection() == CGpi::kOutput ? 1 : 0, static_cast<uint32_t>(gpi->GetNumber()),
                           level, gpi_list_view::kRequester, 0);
}

void CView_GpiList::TogglePulseMode()
{
    CMatrix_Document* document = GetDocument();
    const std::vector<CGpi*> selected = SelectedGpis();
    if (!document || selected.empty())
        return;
    // The topmost GPI decides for all: if it is in pulse mode and the next one is not, both end up
    // static.
    const bool pulse = !selected.front()->IsPulseMode();
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        for (CGpi* gpi : selected)
        {
            const uint16_t options = gpi->GetOptions();
            gpi->SetOptions(pulse ? (options | CGpi::kPulseMode) : (options & ~CGpi::kPulseMode));
            gpi->SetModified(gpi);
        }
    }
    document->SetModifiedFlag(true);
    for (CGpi* gpi : selected)
        document->UpdateAllViews(nullptr, gpi_list_view::kHintGpiChanged, gpi);
}

void CView_GpiList::DeleteSelected()
{
    CMatrix_Document* document = GetDocument();
    if (!document)
        return;
    const std::vector<CGpi*> selected = SelectedGpis();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bool first = true;
    for (CGpi* gpi : selected)
    {
        if (gpi->GetNumber() == 0)
            continue;  // the system input stays
        // Only the first GPI that can be deleted brings the question; a system input skipped above
        // does not use it up. A refusal there ends the run, while a later failure just goes on
        // with the next GPI.
        const bool ask = first;
        first = false;
        if (!document->DeleteGpi(gpi, ask, UserInterface()) && ask)
            break;
    }
    QApplication::restoreOverrideCursor();
    m_Table->clearSelection();
    Fill();  // the deleted GPIs' rows go also where no hint reached the view
}

void CView_GpiList::EditSelected()
{
    CMatrix_Document* document = GetDocument();
    const std::vector<CGpi*> selected = SelectedGpis();
    if (!document || selected.empty())
        return;
    CView* editor = nullptr;
    // An open editor is reused; with several, the last one found is raised.
    for (CView* view : GetDocumentViews(document))
        if (view->IsKindOf("CView_GpiEdit"))
            editor = view;
    if (!editor)
        if (const CDocTemplate* docTemplate = GetDocumentTemplates().Get(gpi_list_view::kEditorTemplate))
            editor = GetEditorDocument().OpenEditorFrame(*document, *docTemplate);
    if (editor && editor->GetParentFrame())
    {
        editor->GetParentFrame()->show();
        editor->GetParentFrame()->raise();
    }
    // Sent last, so that an editor opened just now is already there to receive the GPI.
    UpdateDocumentViewsNow(document, this, gpi_list_view::kHintEditGpi, selected.front());
}

bool CView_GpiList::FindNext(CFindReplaceDialog& dialog)
{
    FindText(dialog.GetFindString(), dialog.SearchDown(), false, false);
    return true;
}

bool CView_GpiList::FindText(const std::string& text, bool down, bool matchCase, bool wholeWord)
{
    // The start comes from the selection and the hit becomes the new selection, so repeating a
    // search moves on to the next match.
    const int start = FindStartRow(*m_Table->selectionModel(), down, static_cast<int>(m_Rows.Rows().size()));
    const std::optional<int> row = m_Rows.FindNext(text, start, down, matchCase, wholeWord);
    if (!row)
        return false;
    m_Table->clearSelection();
    m_Table->selectRow(*row);
    m_Table->scrollTo(m_Model.index(*row, CGpiListRows::kNameColumn));
    m_Table->setFocus();
    return true;
}

std::vector<int> CView_GpiList::PollVisibleRows()
{
    if (m_Rows.Rows().empty())
        return {};
    const int first = std::max(m_Table->rowAt(0), 0);
    // rowAt gives -1 where no row lies. Five rows of 22 pixels end at 110, so in a viewport 300
    // high the bottom gives -1 and the last row, 4, is taken instead.
    int last = m_Table->rowAt(m_Table->viewport()->height() - 1);
    if (last < 0)
        last = static_cast<int>(m_Rows.Rows().size()) - 1;
    // Rows out of sight keep their old shown time and are reported once they scroll into view.
    const std::vector<int> changed = m_Rows.PollChanges(first, last);
    for (int row : changed)
    {
        const QModelIndex cell = m_Model.index(row, CGpiListRows::kStateColumn);
        Q_EMIT m_Model.dataChanged(cell, cell);
    }
    return changed;
}

// --- drag and drop -------------------------------------------------------------------------------

void CView_GpiList::BeginDrag()
{
    const std::vector<CGpi*> selected = SelectedGpis();
    if (selected.empty())
        return;
    // The drag list is shared state that the drop methods read back, so entries of an earlier drag
    // must go first or they would be dropped as well.
    ClearDragComponents();
    for (CGpi* gpi : selected)
        AddDragComponent(gpi, 0, this);
    RunComponentDrag(m_Table, kDropEffectCopy | kDropEffectMove | kDropEffectLink);
}

uint32_t CView_GpiList::OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point)
{
    if (!IsTabStripDrag(keys))
    {
        std::vector<const CMatrix_Component*> components;
        DragPosition position = GetFirstDragPosition();
        while (CDragComponent* entry = GetNextDragComponent(position))
            components.push_back(entry->GetComponent());
        m_DropHelper.OnDragEnter(point, components);
    }
    return OnDragOver(data, keys, point);
}

uint32_t CView_GpiList::OnDragOver(const QMimeData*, Qt::KeyboardModifiers keys, const QPoint& point)
{
    using namespace gpi_list_view;
    if (IsTabStripDrag(keys))
        return m_DropEffect = DraggedGpis().empty() ? 0 : kDropEffectMove;
    m_DropHelper.OnDragOver(point);
    // The point is in the view's coordinates, while indexAt expects those of the viewport, which
    // starts below the header; unmapped, the row found would lie too far down.
    const QModelIndex index = m_Table->indexAt(m_Table->viewport()->mapFrom(this, point));
    CGpi* gpi = index.isValid() ? m_Rows.Rows()[static_cast<size_t>(index.row())].gpi : nullptr;
    return m_DropEffect = TakesInputs(gpi) && DragHoldsInputs() ? kDropEffectLink : 0;
}

bool CView_GpiList::OnDrop(const QMimeData*, uint32_t, const QPoint& point)
{
    using namespace gpi_list_view;
    m_DropHelper.OnDragLeave();
    CMatrix_Document* document = GetDocument();
    // The drop acts on the effect that OnDragOver settled last, not on the one passed in, and
    // clears it so that it counts for one drop.
    const uint32_t effect = m_DropEffect;
    m_DropEffect = 0;
    if (!document || effect == 0)
        return false;
    if (effect == kDropEffectMove)
    {
        // Over the tab strip: the dragged GPIs join the current tab's group.
        const std::vector<CGpi*> gpis = DraggedGpis();
        {
            CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
            for (CGpi* gpi : gpis)
            {
                // On tab 0 or 1 GetGroup is null, so a drop there hands the GPIs a null group.
                gpi->SetGroup(m_Rows.GetGroup());
                gpi->SetModified(gpi);
            }
        }
        document->SetModifiedFlag(true);
        // Up to three GPIs get a hint each, which spares a full refill; from four on, one list
        // hint refills the table once.
        if (gpis.size() < kSingleHints)
            for (CGpi* gpi : gpis)
                document->UpdateAllViews(nullptr, kHintGpiChanged, gpi);
        else
            document->UpdateAllViews(nullptr, kHintGpiListChanged, nullptr);
        return true;
    }
    const QModelIndex index = m_Table->indexAt(m_Table->viewport()->mapFrom(this, point));
    CGpi* gpi = index.isValid() ? m_Rows.Rows()[static_cast<size_t>(index.row())].gpi : nullptr;
    // Tested again because the row under the final point need not be the one the last OnDragOver
    // saw.
    if (!TakesInputs(gpi))
        return false;
    std::vector<CGpi::SDropped> dropped;
    DragPosition position = GetFirstDragPosition();
    while (CDragComponent* entry = GetNextDragComponent(position))
        dropped.push_back({entry->GetComponent(), static_cast<int32_t>(entry->GetFlags())});
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        gpi->DropComponents(dropped, false, false);
        gpi->SetModified(gpi);
    }
    document->SetModifiedFlag(true);
    m_Table->clearSelection();
    m_Table->selectRow(index.row());
    m_Table->setFocus();
    m_Model.RowChanged(index.row());
    return true;
}

void CView_GpiList::OnDragLeave()
{
    m_DropHelper.OnDragLeave();
    m_DropEffect = 0;
}

void RegisterGpiListView()
{
    RegisterViewClass("CView_GpiList", [] { return new CView_GpiList; });
}

// --- the GPI dialogs ---------------------------------------------------------------------------------

void CView_GpiList::NewGpis()
{
    CMatrix_Document* document = GetDocument();
    if (!document)
        return;
    CMatrix& root = document->GetMatrix();
    // Numbers are proposed per direction; the dialog starts from this one, but its final number
    // may differ, and CreateGpis moves on to a free one.
    const int32_t proposed = m_Rows.ProposeNumber(root);
    if (proposed < 0)
        return;
    CDialog_ModifyGpi dialog(document, m_Rows.GetTab() == CGpiListRows::kInputsTab, this);
    dialog.SetNumber(proposed);
    if (dialog.DoModal() != QDialog::Accepted)
        return;
    std::vector<CGpi*> made;
    std::string error;
    bool reporting = false;
    {
        // Taken only after the dialog has closed, so the engine is not held up while the user
        // types.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        // CreateGpis appends and sorts rows, so it runs inside Reset. Settings are applied in
        // there too, before the table reads the new GPIs.
        m_Model.Reset([&] {
            made = m_Rows.CreateGpis(root, dialog.Settings().number, dialog.Settings().name, error);
            for (CGpi* gpi : made)
            {
                gpi_dialog::SGpiSettings settings = dialog.Settings();
                settings.name = gpi->GetName();  // each keeps its own name of the pattern
                gpi_dialog::ApplySettings(settings, *gpi, false);
                reporting = reporting || gpi->IsReportingEnabled();
            }
        });
        // The result is ignored: the call is made for its effect, once for the batch and while the
        // write lock still holds.
        if (reporting)
            root.GetReportingChannel();
    }
    // An error does not mean failure of the whole: GPIs made before the numbers ran out are still
    // announced and selected below.
    if (!error.empty())
        if (IUserInterface* ui = UserInterface())
            ui->ShowMessage({"GP-I/O List", error, EMessageButtons::Ok, EMessageIcon::Exclamation, EMessageAnswer::Ok});
    if (made.empty())
        return;
    for (CGpi* gpi : made)
        document->UpdateAllViews(nullptr, gpi_list_view::kHintGpiChanged, gpi);
    document->SetModifiedFlag(true);
    m_Table->clearSelection();
    // Sorting scatters the new GPIs, so each row is looked up; Select without a clear adds it to
    // the ones before.
    for (CGpi* gpi : made)
        if (const int row = m_Rows.FindRow(gpi); row >= 0)
            m_Table->selectionModel()->select(m_Model.index(row, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    if (const int first = m_Rows.FindRow(made.front()); first >= 0)
        m_Table->scrollTo(m_Model.index(first, 0));
}

void CView_GpiList::CopySelected()
{
    CMatrix_Document* document = GetDocument();
    const std::vector<CGpi*> selected = SelectedGpis();
    if (!document || selected.empty())
        return;
    CDialog_CopyGpi dialog(this);
    if (dialog.DoModal() != QDialog::Accepted)
        return;
    // Just the topmost selected GPI is copied, however many are selected.
    CGpi* source = selected.front();
    std::string error;
    std::vector<CGpi*> copies;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        source->SetModified(source);
        copies = CGpiListRows::CopyGpis(*source, dialog.m_Copies, dialog.m_CrosspointChange, error);
    }
    if (!error.empty())
        if (IUserInterface* ui = UserInterface())
            ui->ShowMessage({"GP-I/O List", error, EMessageButtons::Ok, EMessageIcon::Exclamation, EMessageAnswer::Ok});
    if (copies.empty())
        return;
    document->SetModifiedFlag(true);
    // CopyGpis leaves m_Rows alone; the copies reach the table through this hint, which makes
    // OnUpdate refill and sort it.
    document->UpdateAllViews(nullptr, gpi_list_view::kHintGpiListChanged, nullptr);
}

void CView_GpiList::EditSelectedProperties()
{
    CMatrix_Document* document = GetDocument();
    const std::vector<CGpi*> selected = SelectedGpis();
    if (!document || selected.empty())
        return;
    CGpi* gpi = selected.front();
    CDialog_ModifyGpi dialog(document, gpi->GetDirection() == CGpi::kInput, this);
    {
        // Read lock to load, none while the dialog is open, write lock to apply: an open dialog
        // does not stop the engine.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
        dialog.LoadFrom(*gpi);
    }
    if (dialog.DoModal() != QDialog::Accepted)
        return;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        dialog.ApplyTo(*gpi);
    }
    gpi->SetModified(gpi);
    document->SetModifiedFlag(true);
    document->UpdateAllViews(nullptr, gpi_list_view::kHintGpiChanged, gpi);
}

void CView_GpiList::RunConfigSheet()
{
    CMatrix_Document* document = GetDocument();
    if (!document)
        return;
    // The group is remembered, not just its tab number, in case the groups differ after the sheet.
    // If the second group (tab 3) has become the first, IndexOf gives 0 and the tab is 2; if the
    // group is no longer found, the list falls back to tab 0.
    CMatrix_Component* group = m_Rows.GetGroup();
    const int tab = m_Rows.GetTab();
    {
        CPropertySheet_GPIs sheet(document, this);
        sheet.DoModal();
    }
    CMatrix& root = document->GetMatrix();
    int next = tab <= CGpiListRows::kOutputsTab ? tab : CGpiListRows::kInputsTab;
    if (group)
        if (const int index = root.GetGpiGroups().IndexOf(group); index >= 0)
            next = index + 2;
    ReplaceFrameTabs(GetParentFrame(), CGpiListRows::TabTexts(root), next);
    // Goes to m_Rows directly: the view's own SelectTab would return early on an unchanged tab
    // number, though the members may have changed.
    m_Rows.SelectTab(root, next);
    Fill();
}
