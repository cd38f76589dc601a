/*
 * Shows the rows of m_Rows in a Qt tree, where tree row n and m_Rows row n must stand for the same
 * timer. RebuildRows collects the timers from the document's matrix, ShowRows makes a new item for
 * each, and RefreshValues, run by m_Refresh, fills the value cells. Selection changes reach
 * m_pSelected through the tree's signal; where items are replaced or removed that signal is
 * blocked and m_pSelected is set by hand. OnInitialUpdate must follow Attach, as it uses the frame
 * and document stored there.
 */
#include "ui/views/timer_list_view.h"

#include <QHeaderView>
#include <QMenu>
#include <QVBoxLayout>

#include <algorithm>

#include "app/editor/document_templates.h"
#include "app/editor/editor_document.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/shared_fonts.h"
#include "core/read_write_lock.h"
#include "document/drag_components.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "timing/count_timer.h"
#include "ui/controls/component_drag.h"
#include "ui/controls/dialog_bar.h"
#include "ui/controls/header_ctrl.h"
#include "ui/panel_editor/properties/object_properties.h"

namespace timer_list_view {

// 59 goes out from DeleteSelected and 61 comes in through OnUpdate; both are matched by number, so
// senders and receivers must agree on them.
constexpr int32_t kHintTimerDeleting = 59;
constexpr int32_t kHintTimersChanged = 61;
constexpr size_t kTimersTemplate = 24;
constexpr int kBitmap = 511;
constexpr int kImageWidth = 26;
constexpr char kTitle[] = "Timers";

// ShowRows stores the pointer as a void* made from a CTimer*, so the cast back must name exactly
// that type. Storing a base class pointer there instead could give a wrong address here.
CTimer* TimerOf(const QTreeWidgetItem* item)
{
    return item ? static_cast<CTimer*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

/// The pictures of bitmap 511, 26 pixels wide: 0 a timer, 1 a clock-synchronous one.
const std::vector<QPixmap>& TimerPictures()
{
    // Built on the first call and not at program start, because a QPixmap needs the GUI
    // application to exist.
    static const std::vector<QPixmap> pictures = [] {
        CImageListEx images;
        images.CreateFromBitmap(kBitmap, kImageWidth);
        std::vector<QPixmap> out;
        for (int i = 0; i < images.GetImageCount(); ++i)
            out.push_back(images.GetImage(i));
        return out;
    }();
    return pictures;
}

}  // namespace timer_list_view

CView_TimerList::CView_TimerList()
{
    using namespace timer_list_view;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_Tree = new CDragTreeWidget(this);
    m_Tree->beginDrag = [this] { BeginDrag(); };
    m_Tree->setRootIsDecorated(false);
    m_Tree->setColumnCount(CTimerListRows::kColumnCount);
    m_Tree->setHeaderLabels({QString(), "Name", "Current"});
    m_Tree->setIconSize(QSize(kImageWidth, 18));
    m_Tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_Tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_Tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_Tree->setDragEnabled(true);
    m_Tree->setDragDropMode(QAbstractItemView::DragOnly);
    m_Tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_Tree->header()->setSectionsClickable(true);
    m_Tree->header()->setSortIndicatorShown(true);
    m_Tree->header()->setStretchLastSection(false);
    const QFont valueFont = GetSharedFont(1).font;
    const QFontMetrics heading(m_Tree->header()->font());
    const QFontMetrics value(valueFont);
    m_Tree->setColumnWidth(CTimerListRows::kImageColumn, 32);
    m_Tree->setColumnWidth(CTimerListRows::kNameColumn, 300);
    // Takes the wider of the heading plus 10 pixels and a sample value plus 16, each measured in
    // its own font.
    m_Tree->setColumnWidth(CTimerListRows::kValueColumn,
                           std::max(heading.horizontalAdvance("Current") + 10,
                                    value.horizontalAdvance("-00:00:00 XXXX") + 16));
    layout->addWidget(m_Tree);
    connect(m_Tree, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
    connect(m_Tree->header(), &QHeaderView::sectionClicked, this, [this](int column) { OnHeaderClicked(column); });
    // A right click on an unselected row selects that row alone, while one inside a multiple
    // selection leaves it as it is. This has to happen before the menu is built: the selection
    // signal updates m_pSelected, which BuildContextMenu reads.
    connect(m_Tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (QTreeWidgetItem* hit = m_Tree->itemAt(at); hit && !hit->isSelected())
        {
            m_Tree->clearSelection();
            hit->setSelected(true);
        }
        // The unique_ptr deletes the menu after use; otherwise each one would live on as a child
        // of the view. The chosen action belongs to the menu, so its id is read before that.
        // Dismissing the menu gives null.
        std::unique_ptr<QMenu> menu(BuildContextMenu());
        if (QAction* chosen = menu->exec(m_Tree->viewport()->mapToGlobal(at)))
            OnCommand(chosen->data().toUInt());
    });
    // Only the interval is set here. The timer starts in OnInitialUpdate, once the rows are there.
    m_Refresh.setInterval(kRefreshMs);
    connect(&m_Refresh, &QTimer::timeout, this, [this] { RefreshValues(); });
}

void CView_TimerList::OnInitialUpdate()
{
    using namespace timer_list_view;
    if (CFloatingWnd* frame = GetParentFrame())
    {
        frame->setWindowTitle(kTitle);
        // The frame's strip holds the one tab "Timers" with the timer picture.
        if (auto* strip = frame->findChild<CControl_DropEnabledTabCtrl*>("1124"))
        {
            // Removing and adding tabs moves the current index; blocking keeps that from whoever
            // already listens to the strip. This view connects afterwards, with m_FrameTab already
            // set to the new index.
            const QSignalBlocker blocker(strip);
            while (strip->count() > 0)
                strip->removeTab(0);
            strip->SetImageList(TimerPictures());
            strip->AddTab(kTitle, std::nullopt, 0);
            m_FrameTab = strip->currentIndex();
            connect(strip, &QTabBar::currentChanged, this, [this](int index) { OnFrameTabChanged(index); });
        }
    }
    RebuildRows();
    m_Refresh.start();
}

void CView_TimerList::RebuildRows()
{
    CMatrix_Document* document = GetDocument();
    if (document)
    {
        // The read lock covers only the walk over the matrix's timers and is released before the
        // tree is rebuilt.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
        m_Rows.Fill(document->GetMatrix());
    }
    ShowRows();
}

void CView_TimerList::ShowRows()
{
    using namespace timer_list_view;
    // The items are about to be deleted with signals blocked, so OnSelectionChanged won't run and
    // m_pSelected is cleared here. SelectTimer looks the old pointer up by address without
    // following it, so a timer no longer listed just leaves nothing selected. Of a multiple
    // selection only this one timer is selected again.
    CTimer* keep = m_pSelected;
    m_pSelected = nullptr;
    {
        const QSignalBlocker blocker(m_Tree);
        m_Tree->clear();
        const QFont valueFont = GetSharedFont(1).font;
        for (CTimer* timer : m_Rows.Timers())
        {
            auto* item = new QTreeWidgetItem(m_Tree);
            const size_t image = timer->IsClockSynchronous() ? 1 : 0;
            if (image < TimerPictures().size())
                item->setIcon(CTimerListRows::kImageColumn, TimerPictures()[image]);
            item->setText(CTimerListRows::kNameColumn, QString::fromStdString(timer->GetDisplayName()));
            item->setTextAlignment(CTimerListRows::kValueColumn, Qt::AlignRight | Qt::AlignVCenter);
            item->setFont(CTimerListRows::kValueColumn, valueFont);
            item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(timer)));
        }
        // Sorting by the tree itself is not switched on, so the arrow only mirrors the sort state
        // of m_Rows.
        m_Tree->header()->setSortIndicator(m_Rows.GetSortColumn(),
                                           m_Rows.IsAscending() ? Qt::AscendingOrder : Qt::DescendingOrder);
    }
    // The new items have blank value cells. Fill and ClickHeader have emptied the cache, so the
    // visible ones are filled now instead of at the next tick.
    RefreshValues();
    if (keep)
        SelectTimer(keep);
}

int CView_TimerList::RefreshValues()
{
    // The visible rows only; a cell is set again only when its text changed.
    int drawn = 0;
    const int rows = m_Tree->topLevelItemCount();
    // The scan starts at the row touching the viewport's top and ends at the first one starting
    // below its bottom. With rows 18 pixels high and a viewport of 180, tops 0 to 180 are visited,
    // 11 rows, and the one at 198 ends the loop. Rows out of view keep their old text until a
    // later call finds them visible.
    QTreeWidgetItem* first = m_Tree->itemAt(0, 0);
    int row = first ? m_Tree->indexOfTopLevelItem(first) : 0;
    const int bottom = m_Tree->viewport()->height();
    for (; row >= 0 && row < rows && row < static_cast<int>(m_Rows.Timers().size()); ++row)
    {
        QTreeWidgetItem* item = m_Tree->topLevelItem(row);
        const QRect place = m_Tree->visualItemRect(item);
        if (place.isValid() && place.top() > bottom)
            break;
        CTimer* timer = m_Rows.Timers()[static_cast<size_t>(row)];
        const std::string text = timer->FormatTime(true);
        // A true answer has already recorded the text as drawn, so the cell must be set then, or
        // it would stay stale until the text changes again.
        if (!m_Rows.TakeValue(static_cast<size_t>(row), text, false))
            continue;
        item->setText(CTimerListRows::kValueColumn, QString::fromStdString(text));
        ++drawn;
    }
    return drawn;
}

// Doesn't touch m_pSelected itself: changing the tree's selection fires OnSelectionChanged, which
// does. An unlisted timer leaves the present selection alone.
bool CView_TimerList::SelectTimer(const CTimer* timer)
{
    const int row = m_Rows.Find(timer);
    if (row < 0)
        return false;
    m_Tree->clearSelection();
    m_Tree->setCurrentItem(m_Tree->topLevelItem(row));
    return true;
}

void CView_TimerList::OnSelectionChanged()
{
    const QList<QTreeWidgetItem*> selected = m_Tree->selectedItems();
    // One timer stands for a multiple selection: the last entry of selectedItems(), which need not
    // be the row clicked last. Deleting and showing properties act on it alone, while BeginDrag
    // takes all selected rows.
    m_pSelected = selected.isEmpty() ? nullptr : timer_list_view::TimerOf(selected.back());
}

void CView_TimerList::OnHeaderClicked(int column)
{
    // The rows shown are sorted again: columns that compare equal keep their order.
    m_Rows.ClickHeader(column);
    ShowRows();
}

void CView_TimerList::OnFrameTabChanged(int index)
{
    // Remembering the index makes a repeated notice for the same tab a mere repaint, without a
    // rebuild.
    if (index != m_FrameTab)
    {
        m_FrameTab = index;
        RebuildRows();
    }
    update();
}

void CView_TimerList::OnUpdate(CView*, int32_t hint, CObject*)
{
    if (hint == timer_list_view::kHintTimersChanged)
        RebuildRows();
}

QMenu* CView_TimerList::BuildContextMenu()
{
    using namespace timer_list_command;
    auto* menu = new QMenu(this);
    const auto add = [this, menu](const char* text, uint32_t id) {
        QAction* action = menu->addAction(QString::fromUtf8(text));
        // The id travels in the action's data, where the constructor's menu handler reads it back.
        // The enabled state comes from OnUpdateCommand, so the rule for it is kept in one place.
        action->setData(id);
        SCommandState state;
        OnUpdateCommand(id, state);
        action->setEnabled(state.enabled);
    };
    add("&Create Timer", kCreate);
    if (m_pSelected)
    {
        add("&Delete Timer", kDelete);
        add("Show Properties", kShowProperties);
    }
    return menu;
}

// True means that the id is handled here, not that something happened: kNewWindow returns it even
// without a document or template.
bool CView_TimerList::OnCommand(uint32_t id)
{
    using namespace timer_list_command;
    switch (id)
    {
    case kDelete:
        DeleteSelected();
        return true;
    case kShowProperties:
        ShowObjectProperties(this, m_pSelected);
        return true;
    case kNewWindow:
        if (CMatrix_Document* document = GetDocument())
            if (const CDocTemplate* docTemplate = GetDocumentTemplates().Get(timer_list_view::kTimersTemplate))
                GetEditorDocument().OpenEditorFrame(*document, *docTemplate);
        return true;
    default:
        return false;
    }
}

bool CView_TimerList::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    using namespace timer_list_command;
    switch (id)
    {
    case kCreate:
        // The timer sheet that creates timers is not part of the editor yet.
        state.enabled = false;
        return true;
    case kDelete:
        state.enabled = m_pSelected != nullptr;
        return true;
    case kShowProperties:
    case kNewWindow:
        state.enabled = true;
        return true;
    default:
        return false;
    }
}

void CView_TimerList::DeleteSelected()
{
    CMatrix_Document* document = GetDocument();
    CTimer* timer = m_pSelected;
    if (!timer || !document)
        return;
    // The other windows let go of it first.
    UpdateDocumentViewsNow(document, this, timer_list_view::kHintTimerDeleting, timer);
    // Looked up after the other views were told, since an index taken earlier would be stale if
    // their update changed the rows. With -1 there is no row to remove, but the timer is deleted
    // all the same.
    const int row = m_Rows.Find(timer);
    m_pSelected = nullptr;
    {
        // Taking an item out can move the selection to a neighbour. With signals blocked
        // m_pSelected stays null, and clearing the selection below makes the tree agree with it.
        const QSignalBlocker blocker(m_Tree);
        if (row >= 0)
        {
            // takeTopLevelItem hands over ownership, hence the delete. The same index leaves
            // m_Rows next, so that tree and rows stay aligned.
            delete m_Tree->takeTopLevelItem(row);
            m_Rows.RemoveRow(static_cast<size_t>(row));
        }
        m_Tree->clearSelection();
    }
    {
        // A running timer leaves the list under the engine lock and is parked for deletion.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        timer->RemoveFromTimerList();
        timer->Delete();
    }
    document->SetModifiedFlag(true);
    // RemoveRow emptied the cache, so the visible value cells are all set again.
    RefreshValues();
}

void CView_TimerList::BeginDrag()
{
    // An empty selection returns before the drag list is touched. Otherwise that list is cleared
    // first and then takes the selected timers one by one.
    const QList<QTreeWidgetItem*> selected = m_Tree->selectedItems();
    if (selected.isEmpty())
        return;
    ClearDragComponents();
    for (QTreeWidgetItem* item : selected)
        if (CTimer* timer = timer_list_view::TimerOf(item))
            AddDragComponent(timer, 0, this);
    RunComponentDrag(m_Tree, kDropEffectCopy | kDropEffectMove | kDropEffectLink);
}

// The string is the key by which CreateView finds this class; until it is registered, asking for
// it gives the "not built" view.
void RegisterTimerListView()
{
    RegisterViewClass("CView_TimerList", [] { return new CView_TimerList; });
}
