/*
 * Shows a grid of signals, sources in rows and targets in columns, and turns mouse input into
 * connection requests, GPI selections and component drags. SelectView decides what is shown: it
 * swaps m_View, carries scroll positions over, rebuilds the tab rows and informs the header panes.
 * Document hints arrive in OnUpdate, which repaints columns directly or starts short timers, so
 * that bursts of changes end in one refresh. Scroll bars, painting and hit testing share
 * m_Geometry, which UpdateScrollSizes must refresh whenever the view, the cell size or the window
 * size changes. What a left press does depends on m_Mode.
 */
#include "ui/views/view_matrix.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>

#include <algorithm>

#include "app/application.h"
#include "app/editor/frame_family.h"
#include "core/color.h"
#include "document/drag_components.h"
#include "document/matrix_document.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "model/signal_collection.h"
#include "model/view_information.h"
#include "timing/gpi.h"
#include "ui/controls/component_drag.h"
#include "ui/controls/dialog_bar.h"
#include "ui/controls/find_dialog.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/dialogs/objects/views_sheet.h"
#include "ui/views/matrix_cell_facts.h"
#include "ui/views/matrix_sprites.h"
#include "ui/views/select_node.h"
#include "ui/views/view_matrix_header.h"

namespace view_matrix {

// The position of an id in this table is also the index of its QTimer in m_Timers, so both must
// keep the same length.
constexpr int kTimerIds[4] = {CView_Matrix::kTimerRepaint, CView_Matrix::kTimerInitialMode, CView_Matrix::kTimerRebuild,
                              CView_Matrix::kTimerScrollSizes};

// Returns -1 for an id that is not in the table. StartTimer indexes with the result unchecked, so
// it may be given table ids only.
int TimerSlot(int id)
{
    for (int i = 0; i < 4; ++i)
        if (kTimerIds[i] == id)
            return i;
    return -1;
}

// Drops the alpha channel. QColor reports each component as 0 to 255, so the narrowing casts lose
// nothing.
ColorValue FromQColor(const QColor& c)
{
    return MakeColor(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue()));
}

}  // namespace view_matrix

CView_Matrix::CView_Matrix()
{
    // Tells Qt not to clear the background before painting, which obliges paintEvent to fill the
    // whole exposed rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, Qt sends move events only while a button is held, and the hot cell would
    // not follow a free pointer.
    setMouseTracking(true);
    m_HorizontalBar = new CScrollBarEx(Qt::Horizontal, this);
    m_VerticalBar = new CScrollBarEx(Qt::Vertical, this);
    for (QScrollBar* bar : {m_HorizontalBar, m_VerticalBar})
        connect(bar, &QScrollBar::valueChanged, this, [this] {
            // Both bars share this handler, so both offsets are read whichever one moved.
            m_Geometry.scrollX = m_HorizontalBar->value();
            m_Geometry.scrollY = m_VerticalBar->value();
            update();
            // Covers the column header (0) and the row header (1); the corner pane is not told
            // about scrolling.
            for (int which = 0; which < 2; ++which)
                if (IMatrixHeaderPane* header = Header(which))
                    header->OnGridScrolled();
        });
    for (int i = 0; i < 4; ++i)
    {
        // Starting a single-shot timer that is already running restarts it, so repeated requests
        // collapse into one timeout after the last of them.
        m_Timers[i].setSingleShot(true);
        connect(&m_Timers[i], &QTimer::timeout, this, [this, i] { OnTimer(view_matrix::kTimerIds[i]); });
    }
    // "Matrix Size": 1 small, 2 the normal-size command (from normal: small), else normal.
    const int32_t size = GetApp() ? GetApp()->GetProfileInt(CApplication::kSettings, "Matrix Size", 1) : 1;
    // Any other stored value keeps the cell size that m_Geometry starts with. This must come after
    // the bars are created, because SetCellSize reaches UpdateScrollSizes, which uses both of
    // them.
    if (size == 1 || size == 2)
        SetCellSize(SMatrixGridGeometry::kSmallCell);
    m_DropTarget.Register(this);
    m_DropHelper.SetView(this);
}

CView_Matrix::~CView_Matrix() = default;

CMatrix* CView_Matrix::Root() const
{
    return GetDocument() ? &GetDocument()->GetMatrix() : nullptr;
}

// Maps 0 to the column header, 1 to the row header and anything else to the corner. The result is
// null when the parent frame is not a CFrame_MatrixView or the pane lacks the interface, so
// callers test it each time.
IMatrixHeaderPane* CView_Matrix::Header(int which) const
{
    auto* frame = dynamic_cast<CFrame_MatrixView*>(GetParentFrame());
    if (!frame)
        return nullptr;
    CView* view = which == 0 ? frame->GetColumnHeader() : which == 1 ? frame->GetRowHeader() : frame->GetCorner();
    return dynamic_cast<IMatrixHeaderPane*>(view);
}

void CView_Matrix::StartTimer(int id, int ms)
{
    m_Timers[view_matrix::TimerSlot(id)].start(ms);
}

bool CView_Matrix::IsTimerPending(int id) const
{
    const int slot = view_matrix::TimerSlot(id);
    return slot >= 0 && m_Timers[slot].isActive();
}

void CView_Matrix::OnTimer(int id)
{
    const int slot = view_matrix::TimerSlot(id);
    if (slot < 0)
        return;
    // A timeout has already stopped its single-shot timer. The call matters when OnTimer is
    // entered directly while the timer is still pending, as the work would otherwise run twice.
    m_Timers[slot].stop();
    switch (id)
    {
    case kTimerRepaint:
        update();
        break;
    case kTimerInitialMode:
        SelectDisplayMode(static_cast<int32_t>(EMatrixMode::Current));
        break;
    case kTimerRebuild:
    {
        RebuildTabRows();
        // SelectView does its full work only when the view changes. Going to the master view (-1)
        // and back makes the layer's view count as changed, which reloads its sizes, tabs and
        // headers. The index is copied first because SelectLayerView(-1) overwrites m_LayerIndex.
        const int layer = m_LayerIndex;
        if (layer >= 0)
        {
            SelectLayerView(-1);
            SelectLayerView(layer);
        }
        update();
        break;
    }
    case kTimerScrollSizes:
        UpdateScrollSizes();
        break;
    }
}

// A window whose subject is a view information and whose frame class is CFrame_ViewView is tied to
// that view for good; otherwise the window starts on the document's master view.
void CView_Matrix::OnInitialUpdate()
{
    auto* dedicated = dynamic_cast<CMatrix_ViewInformation*>(GetSubject());
    if (dedicated && GetParentFrame() && GetParentFrame()->GetFrameClass() == "CFrame_ViewView")
        SetDedicatedView(dedicated);
    else if (CMatrix_Document* document = GetDocument())
        SelectView(document->GetMasterView());
    // The delay leaves room for an explicit mode choice, which cancels this timer in
    // SelectDisplayMode.
    StartTimer(kTimerInitialMode, 20);
}

// Scroll sizes are refreshed before the hint is looked at, so even hints without a case of their
// own pick up changed row and column counts.
void CView_Matrix::OnUpdate(CView*, int32_t hint, CObject* object)
{
    UpdateScrollSizes();
    switch (hint)
    {
    // The layer index held so far is given up here, and the window falls back to the master view.
    case 3:
        RebuildTabRows();
        SelectLayerView(-1);
        break;
    case CMatrix_ViewInformation::kHintComponent:
        StartTimer(kTimerRebuild, 10);
        break;
    case 17:
    case 23:
    case 26:
        StartTimer(kTimerRepaint, 10);
        break;
    // The hint object is the node that changed; repainting its target's column is enough, as a
    // target occupies whole columns.
    case 40:
        if (auto* node = dynamic_cast<CmNode*>(object))
            InvalidateColumn(node->GetTarget());
        break;
    case static_cast<int32_t>(EViewUpdateHint::SignalsSwitched):
        if (auto* switched = dynamic_cast<CMatrix_SignalCollection*>(object))
            for (int i = 0; i < switched->GetSize(); ++i)
                InvalidateColumn(switched->GetAt(i));
        break;
    case static_cast<int32_t>(EViewUpdateHint::SignalConnectOrLockChanged):
        // A failed cast passes null, which InvalidateColumn ignores.
        InvalidateColumn(dynamic_cast<CmSignal*>(object));
        break;
    case 50:
        // The test for a null object is needed: in a window without a dedicated view,
        // m_DedicatedView is null and would equal a missing object, closing the window. The
        // dedicated case comes first because m_View normally points to the same view there, and
        // the window must then close instead of switching to the master.
        if (object && object == static_cast<CObject*>(m_DedicatedView))
            CloseForDeletedView();
        else if (object && object == static_cast<CObject*>(m_View))
        {
            // The switch has to happen while this hint is being handled, since SelectView still
            // writes the scroll position into the view that is going away.
            RebuildTabRows();
            SelectLayerView(-1);
        }
        break;
    case 62:
        if (object && object == static_cast<CObject*>(m_View))
            StartTimer(kTimerRepaint, 10);
        break;
    default:
        break;
    }
}

// Runs the find dialog of the pane chosen by m_FindPane. It reports the command as handled even
// when that pane does not exist.
bool CView_Matrix::RunOwnFind()
{
    if (IMatrixHeaderPane* header = Header(m_FindPane))
        header->RunFindDialog();
    return true;
}

// The member is set before SelectView, because the tab rebuild inside it reads m_DedicatedView to
// choose between one fixed tab and the list of layers.
void CView_Matrix::SetDedicatedView(CMatrix_ViewInformation* view)
{
    m_DedicatedView = view;
    SelectView(view);
}

void CView_Matrix::CloseForDeletedView()
{
    // The view is deleted once every window heard of it: nothing here may keep it, not even
    // until the frame's deferred deletion.
    for (QTimer& timer : m_Timers)
        timer.stop();
    // This runs before m_DedicatedView is cleared and while the view still exists: SelectView
    // stores the scroll offsets in the old view, and the tab rebuild asks the dedicated view for
    // its name. It also starts the scroll-size timer again, which with m_View null merely sets
    // zero columns and rows.
    SelectView(nullptr);
    m_DedicatedView = nullptr;
    if (CFloatingWnd* frame = GetParentFrame())
    {
        frame->DetachSubject();
        frame->hide();
        frame->deleteLater();
    }
}

// Filling the tab row can change its current tab. Such changes are ignored while m_bRebuildingTabs
// is set, or a rebuild would switch the mode by itself.
void CView_Matrix::SelectTopTab(int32_t mode)
{
    if (!m_bRebuildingTabs)
        SelectDisplayMode(mode);
}

// Ignores changes caused by a rebuild, and every choice in a dedicated window, whose single tab
// carries -2 and names no layer.
void CView_Matrix::SelectBottomTab(int32_t layer)
{
    if (!m_bRebuildingTabs && !m_DedicatedView)
        SelectLayerView(layer);
}

// A negative index means the master view. m_LayerIndex is stored before SelectView because the tab
// rebuild compares it with each layer to mark the current tab.
void CView_Matrix::SelectLayerView(int layerIndex)
{
    CMatrix* root = Root();
    if (!root)
        return;
    m_LayerIndex = layerIndex;
    SelectView(layerIndex < 0 ? GetDocument()->GetMasterView() : root->GetViewInformation(layerIndex));
}

// Switches the grid to another view, or to none when null. Selections are dropped, and scroll
// offsets are saved in the old view and restored from the new one. Selecting the view already
// shown skips all that and only passes it to the headers and sets the window title again.
void CView_Matrix::SelectView(CMatrix_ViewInformation* view)
{
    const bool changed = view != m_View;
    if (changed)
    {
        // Header selections are kept by slot number, and the same number can stand for another
        // signal in the next view.
        for (int which = 0; which < 2; ++which)
            if (IMatrixHeaderPane* header = Header(which))
                header->ClearSlotSelection();
        if (m_View)
        {
            // The offsets must be saved before UpdateScrollSizes runs for the new view, since
            // shrinking a bar's range moves its value and, through the bar's signal, m_Geometry as
            // well.
            m_View->SetVerticalScroll(m_Geometry.scrollY);
            m_View->SetHorizontalScroll(m_Geometry.scrollX);
        }
        m_View = view;
        m_SelectedCells.clear();
        UpdateScrollSizes();
        if (m_View)
        {
            // Restoring has to follow UpdateScrollSizes, because setValue clamps to the current
            // range: a saved offset of 900 would become 400 if the bar still ended at 400.
            m_VerticalBar->setValue(m_View->GetVerticalScroll());
            m_HorizontalBar->setValue(m_View->GetHorizontalScroll());
        }
        StartTimer(kTimerScrollSizes, 200);
        // A layer's own view of a physical layer has no Layout mode.
        CMatrix* root = Root();
        if (m_View && root && m_View != GetDocument()->GetMasterView())
        {
            const CmLayer* layer = m_View->GetLayer();
            if (m_Mode == EMatrixMode::Layout && layer && !layer->IsVirtual())
                m_Mode = EMatrixMode::Current;
        }
        RebuildTabRows();
        update();
    }
    // Includes the corner pane (2), and runs even if the view did not change, so a header created
    // later still learns which view is shown.
    for (int which = 0; which < 3; ++which)
        if (IMatrixHeaderPane* header = Header(which))
            header->SetShownView(m_View);
    if (CFloatingWnd* frame = GetParentFrame())
        frame->setWindowTitle(m_View ? QString::fromStdString(m_View->GetDisplayName()) : QStringLiteral("Master Matrix"));
}

// Takes the parameter of a top tab: -1 gives Layout, 1000 gives GPI, and any other value, such as
// 0, gives Current.
void CView_Matrix::SelectDisplayMode(int32_t mode)
{
    const EMatrixMode next = mode == -1 ? EMatrixMode::Layout : mode == 1000 ? EMatrixMode::Gpi : EMatrixMode::Current;
    // A mode chosen before the window's initial mode came is kept: the initial mode is for a
    // window nobody chose one in yet.
    m_Timers[view_matrix::TimerSlot(kTimerInitialMode)].stop();
    m_Mode = next;
    update();
    if (CMatrix_Document* document = GetDocument())
        document->UpdateAllViews(this, 25, nullptr);
    // Comes after m_Mode is set, since the rebuild marks the tab that matches it.
    RebuildTabRows();
}

// While the lock is on, presses and drags in Current mode make no connections; Layout and GPI
// presses do not consult it.
void CView_Matrix::SetSwitchingLock(bool locked)
{
    m_bSwitchingLock = locked;
    update();
}

void CView_Matrix::SetCellSize(int size)
{
    m_Geometry.cellWidth = m_Geometry.cellHeight = size;
    UpdateScrollSizes();
    update();
}

void CView_Matrix::OnSmallSize()
{
    if (GetApp())
        GetApp()->WriteProfileInt(CApplication::kSettings, "Matrix Size", 1);
    SetCellSize(SMatrixGridGeometry::kSmallCell);
    if (GetDocument())
        GetDocument()->UpdateAllViews(nullptr, 23, nullptr);
}

// Works as a toggle: from small cells it goes to normal and stores 0, from any other size it goes
// to small and stores 1. Choosing it twice therefore returns to small cells.
void CView_Matrix::OnNormalSize()
{
    const bool toNormal = IsSmallSize();
    if (GetApp())
        GetApp()->WriteProfileInt(CApplication::kSettings, "Matrix Size", toNormal ? 0 : 1);
    SetCellSize(toNormal ? SMatrixGridGeometry::kNormalCell : SMatrixGridGeometry::kSmallCell);
    if (GetDocument())
        GetDocument()->UpdateAllViews(nullptr, 23, nullptr);
}

// The strips for both bars are always left free, because bars with nothing to scroll stay visible.
QRect CView_Matrix::GridRect() const
{
    return QRect(0, 0, width() - m_VerticalBar->sizeHint().width(), height() - m_HorizontalBar->sizeHint().height());
}

void CView_Matrix::UpdateScrollSizes()
{
    m_Geometry.columns = m_View ? m_View->GetTargetCount() : 0;
    m_Geometry.rows = m_View ? m_View->GetSourceCount() : 0;
    const QRect grid = GridRect();
    // The page is rounded down to whole cells so that the far end of the range shows the last cell
    // completely. With 20-pixel cells and a grid 205 wide, the page is 200; a total width of 1000
    // then gives a maximum of 800, a cell boundary. A grid narrower than one cell still counts as
    // one, which keeps the page from becoming zero.
    const int pageX = std::max(1, grid.width() / m_Geometry.cellWidth) * m_Geometry.cellWidth;
    const int pageY = std::max(1, grid.height() / m_Geometry.cellHeight) * m_Geometry.cellHeight;
    m_HorizontalBar->setRange(0, std::max(0, m_Geometry.TotalWidth() - pageX));
    m_VerticalBar->setRange(0, std::max(0, m_Geometry.TotalHeight() - pageY));
    m_HorizontalBar->setPageStep(pageX);
    m_VerticalBar->setPageStep(pageY);
    m_HorizontalBar->setSingleStep(m_Geometry.cellWidth);
    m_VerticalBar->setSingleStep(m_Geometry.cellHeight);
    // Scroll bars with nothing to scroll are disabled rather than hidden (50 ms late, the last
    // request winning).
    m_HorizontalBar->RequestEnabled(m_HorizontalBar->maximum() > 0);
    m_VerticalBar->RequestEnabled(m_VerticalBar->maximum() > 0);
    // setRange clamps the bars' values, so the offsets are read back only after the ranges are
    // final.
    m_Geometry.scrollX = m_HorizontalBar->value();
    m_Geometry.scrollY = m_VerticalBar->value();
}

// Empties and refills both tab rows from the current view, mode and layers. m_bRebuildingTabs
// blocks nested calls and makes SelectTopTab and SelectBottomTab ignore the changes this causes,
// so every way out after it is set must clear it again.
void CView_Matrix::RebuildTabRows()
{
    auto* frame = dynamic_cast<CFrame_Family*>(GetParentFrame());
    CMatrix* root = Root();
    if (!frame || !root || m_bRebuildingTabs)
        return;
    m_bRebuildingTabs = true;
    if (CControl_DropEnabledTabCtrl* modes = frame->GetTopTabCtrl())
    {
        while (modes->count())
            modes->removeTab(0);
        const CmLayer* layer = m_View ? m_View->GetLayer() : nullptr;
        // Matches SelectView, which leaves Layout mode when it shows the view of a layer that is
        // not virtual.
        if (m_View && (m_View->IsUserView() || (layer && layer->IsVirtual())))
            modes->AddTab(QStringLiteral("Layout"), -1, 0);
        modes->AddTab(QStringLiteral("Current"), 0, 1);
        modes->AddTab(QStringLiteral("GPI"), 1000, 2);
        // The tab parameters are compared with the numeric values of EMatrixMode, so the numbers
        // passed to AddTab and that enum have to agree.
        for (int i = 0; i < modes->count(); ++i)
            if (modes->GetParameter(i) == static_cast<int32_t>(m_Mode))
                modes->setCurrentIndex(i);
    }
    if (CControl_DropEnabledTabCtrl* views = frame->GetBottomTabCtrl())
    {
        while (views->count())
            views->removeTab(0);
        if (m_DedicatedView)
        {
            views->AddTab(QString::fromStdString(m_DedicatedView->GetDisplayName()), -2);
            // Leaving the flag set here would make the window ignore its top tabs from then on and
            // block every later rebuild.
            m_bRebuildingTabs = false;
            return;
        }
        views->AddTab(QStringLiteral("Primäre Virtuelle Matrix"), -1);
        for (int i = 0; i < root->GetLayerCount(); ++i)
        {
            const auto* layer = dynamic_cast<const CmLayer*>(root->GetLayerAt(i));
            // Hidden layers leave gaps, so a tab carries the layer's index and not its own
            // position. With layers 0, 1 and 2 and layer 1 hidden, the tabs carry -1, 0 and 2.
            if (!layer || !layer->IsShownAsTab())
                continue;
            if (CMatrix_ViewInformation* view = root->GetViewInformation(i))
            {
                const int tab = views->AddTab(QString::fromStdString(view->GetDisplayName()), i);
                if (i == m_LayerIndex)
                    views->setCurrentIndex(tab);
            }
        }
    }
    m_bRebuildingTabs = false;
}

// Tells the headers and the frame which cell is under the pointer, with -1 for no column or no
// row. The early return spares them an update for each move inside the same cell.
void CView_Matrix::SetHotCell(int column, int row)
{
    if (std::make_pair(column, row) == m_HotCell)
        return;
    m_HotCell = {column, row};
    for (int which = 0; which < 2; ++which)
        if (IMatrixHeaderPane* header = Header(which))
            header->SetHotSlot(column, row);
    if (auto* frame = dynamic_cast<CFrame_MatrixView*>(GetParentFrame()))
        frame->ShowCrosspointPosition(column, row);
}

// Repaints the columns that show this target and records them for TakeInvalidatedColumns. The
// search does not stop at the first match, so a target shown in several columns has all of them
// refreshed.
void CView_Matrix::InvalidateColumn(const CmSignal* target)
{
    if (!target || !m_View)
        return;
    const auto [first, last] = m_Geometry.VisibleColumns(0, GridRect().width());
    // The search covers the visible columns and two more on either side, kept within 0 and the
    // column count. With columns 10 to 20 visible, last being exclusive, it checks 8 to 21.
    // Matches farther away are neither repainted nor recorded.
    const int from = std::max(0, first - 2);
    const int to = std::min(m_Geometry.columns, last + 2);
    for (int c = from; c < to; ++c)
        if (m_View->GetSecondEdgeSignal(c) == target)
        {
            m_InvalidatedColumns.push_back(c);
            update(QRect(c * m_Geometry.cellWidth - m_Geometry.scrollX, 0, m_Geometry.cellWidth, GridRect().height()));
        }
}

// A negative coordinate leaves that axis where it is; other values are clamped by the bar.
void CView_Matrix::ScrollTo(int x, int y)
{
    if (x >= 0)
        m_HorizontalBar->setValue(x);
    if (y >= 0)
        m_VerticalBar->setValue(y);
}

// Hands over the recorded columns and leaves the list empty, so the next call returns only what
// was added since.
std::vector<int> CView_Matrix::TakeInvalidatedColumns()
{
    return std::exchange(m_InvalidatedColumns, {});
}

void CView_Matrix::Connect(CmSignal* target, CmSignal* source)
{
    QueueConnectRequest(m_View, target, source, nullptr);
}

void CView_Matrix::BlinkPadlock()
{
    if (IMatrixHeaderPane* corner = Header(2))
        corner->BlinkPadlock(m_bSwitchingLock);
}

// Layout mode only notifies the other views, GPI mode edits the cell selection and arms a drag,
// and Current mode connects signals. In Current mode the switching lock is tested first, then the
// header selection decides between one connection and a distribution over several targets.
void CView_Matrix::OnLeftButtonDown(const QPoint& point, Qt::KeyboardModifiers keys)
{
    const auto [c, r] = m_Geometry.HitTest(point.x(), point.y());
    m_bButtonDown = true;
    m_bShiftAtPress = keys & Qt::ShiftModifier;
    // Recorded even when the press misses the cells, which is why OnDragConnect and
    // mouseReleaseEvent check the cell with Contains before using it.
    m_PressCell = {c, r};
    CMatrix_Document* document = GetDocument();
    if (!m_View || !m_Geometry.Contains(c, r))
    {
        if (document)
            document->UpdateAllViews(nullptr, 18, nullptr);
        return;
    }
    switch (m_Mode)
    {
    case EMatrixMode::Layout:
        if (document)
            document->UpdateAllViews(this, 27, nullptr);
        return;
    case EMatrixMode::Gpi:
    {
        if (document)
            document->UpdateAllViews(this, 27, nullptr);
        // Ctrl toggles, Shift spans from the first selected cell; a plain press on a selected
        // cell keeps the selection for a drag.
        const std::pair<int, int> cell{c, r};
        const auto find = [this](const std::pair<int, int>& at) {
            return std::find(m_SelectedCells.begin(), m_SelectedCells.end(), at);
        };
        const bool selected = find(cell) != m_SelectedCells.end();
        const bool ctrl = keys & Qt::ControlModifier;
        const bool shift = keys & Qt::ShiftModifier;
        // Only Ctrl on a selected cell removes; every other combination adds.
        const bool add = !(ctrl && selected);
        const bool keep = !ctrl && !shift && selected;
        // A plain press on an unselected cell starts over. Shift alone cuts the selection back to
        // its first cell, the anchor, before spanning a new block. With Ctrl nothing is dropped
        // here, so Ctrl+Shift adds a block to the existing selection or takes one out of it.
        if (!ctrl && !shift && !selected)
            m_SelectedCells.clear();
        else if (!ctrl && shift && !m_SelectedCells.empty())
            m_SelectedCells.resize(1);
        const auto toggle = [&](const std::pair<int, int>& at) {
            const auto it = find(at);
            if (add && it == m_SelectedCells.end())
                m_SelectedCells.push_back(at);
            else if (!add && it != m_SelectedCells.end())
                m_SelectedCells.erase(it);
        };
        if (!keep)
        {
            if (shift && !m_SelectedCells.empty())
            {
                // The anchor is copied because toggle can reallocate the vector. It is skipped in
                // the loop so that it stays in front and the next Shift press spans from the same
                // cell. With the anchor at (2,3) and a Shift press at (4,5), the block has nine
                // cells; eight are toggled and all nine end up selected.
                const std::pair<int, int> anchor = m_SelectedCells.front();
                for (int y = std::min(anchor.second, r); y <= std::max(anchor.second, r); ++y)
                    for (int x = std::min(anchor.first, c); x <= std::max(anchor.first, c); ++x)
                        if (std::make_pair(x, y) != anchor)
                            toggle({x, y});
            }
            else
                toggle(cell);
        }
        update();
        // A Ctrl press that removed the last selected cell leaves nothing to drag, so no drag is
        // armed.
        m_bDragArmed = !m_SelectedCells.empty();
        m_bKeepOnRelease = keep;
        m_PressPoint = point;
        return;
    }
    case EMatrixMode::Current:
        break;
    }
    if (m_bSwitchingLock)
    {
        BlinkPadlock();
        return;
    }
    // The first edge runs along the rows and holds the sources; the second runs along the columns
    // and holds the targets. Either slot can be empty, and then the press does nothing more.
    CmSignal* source = m_View->GetFirstEdgeSignal(r);
    CmSignal* target = m_View->GetSecondEdgeSignal(c);
    if (!source || !target)
        return;
    // A press outside the selected target columns gives up the selection in both headers and
    // connects just the pressed cell. A press inside it is spread over the selected targets below.
    IMatrixHeaderPane* targets = Header(0);
    if (!targets || !targets->IsSlotSelected(c))
        for (int which = 0; which < 2; ++which)
            if (IMatrixHeaderPane* header = Header(which))
                header->ClearSlotSelection();
    if (targets && targets->HasSlotSelection())
    {
        ConnectSelectedTargets(c, r, keys);
        return;
    }
    if (document)
        document->UpdateAllViews(this, 27, nullptr);
    ConnectByRule(target, source, keys);
}

// Connects ordinary signals at once. If either side is a tie-line, Ctrl and Shift must both be
// held; otherwise nothing is connected and the switching lock goes on, which also stops later
// presses until SetSwitchingLock(false). Both pointers must be non-null.
void CView_Matrix::ConnectByRule(CmSignal* target, CmSignal* source, Qt::KeyboardModifiers keys)
{
    const bool tieAllowed = (keys & Qt::ControlModifier) && (keys & Qt::ShiftModifier);
    if ((!target->IsTieLine() && !source->IsTieLine()) || tieAllowed)
        Connect(target, source);
    else
    {
        SetSwitchingLock(true);
        BlinkPadlock();
    }
}

// Bundles sizes and header selections for the functions that distribute connections. The callbacks
// hold plain pointers to the headers and to this object and read m_View, so the result is for
// immediate use and needs a view to be set.
SMatrixSelection CView_Matrix::HeaderSelection() const
{
    IMatrixHeaderPane* targets = Header(0);
    IMatrixHeaderPane* sources = Header(1);
    SMatrixSelection selection;
    selection.columns = m_Geometry.columns;
    selection.rows = m_Geometry.rows;
    selection.columnSelected = [targets](int k) { return targets && targets->IsSlotSelected(k); };
    selection.rowSelected = [sources](int k) { return sources && sources->IsSlotSelected(k); };
    selection.hasTarget = [this](int k) { return m_View->GetSecondEdgeSignal(k) != nullptr; };
    selection.hasSource = [this](int k) { return m_View->GetFirstEdgeSignal(k) != nullptr; };
    selection.rowsSelected = sources && sources->HasSlotSelection();
    return selection;
}

// ConnectByRule dereferences both signals, so the pairs must name filled slots; hasTarget and
// hasSource in the selection provide that information. Tie-lines are judged pair by pair, and a
// refused pair does not end the loop.
void CView_Matrix::ConnectSelectedTargets(int column, int row, Qt::KeyboardModifiers keys)
{
    for (const auto& [k, rr] : DistributeMatrixClick(HeaderSelection(), column, row, keys & Qt::ControlModifier))
        ConnectByRule(m_View->GetSecondEdgeSignal(k), m_View->GetFirstEdgeSignal(rr), keys);
}

// Redistributes sources while the button is dragged over a selected target column, once for each
// new row. Pressing in row 5 and moving within row 6 connects once; going back to 5 does nothing,
// and entering 6 again does nothing either, because m_LastDragRow is still 6. Releasing the button
// resets that memory.
void CView_Matrix::OnDragConnect(const QPoint& point)
{
    const auto [c, r] = m_Geometry.HitTest(point.x(), point.y());
    IMatrixHeaderPane* targets = Header(0);
    if (!m_View || m_bSwitchingLock || m_Mode != EMatrixMode::Current || !m_Geometry.Contains(c, r) || !targets ||
        r == m_PressCell.second || r == m_LastDragRow || !targets->IsSlotSelected(c) ||
        !m_Geometry.Contains(m_PressCell.first, m_PressCell.second))
        return;
    m_LastDragRow = r;
    // The click's tie-line rule holds: a drag is made with the button alone, so tie-lines refuse.
    for (const auto& [k, rr] : DistributeMatrixDrag(HeaderSelection(), m_PressCell.first, m_PressCell.second, r))
        ConnectByRule(m_View->GetSecondEdgeSignal(k), m_View->GetFirstEdgeSignal(rr), Qt::NoModifier);
}

// Offers the nodes of all selected cells as drag components, after clearing those of an earlier
// drag. Returns the resulting drop effect, or none when there is nothing to drag.
uint32_t CView_Matrix::DragSelectedCells()
{
    if (!m_View || m_SelectedCells.empty())
        return kDropEffectNone;
    ClearDragComponents();
    for (const auto& [c, r] : m_SelectedCells)
        AddDragComponent(m_View->GetNodeAt(c, r), 0, this, 0);
    m_bDragEntered = false;
    const uint32_t effect = RunComponentDrag(this, kDropEffectLink | kDropEffectMove | kDropEffectCopy);
    // OnDragEnter sets this flag when the drag comes into this grid. In that case mouseMoveEvent
    // leaves the whole selection in place instead of reducing it to the pressed cell.
    if (m_bDragEntered)
        m_bKeepOnRelease = false;
    return effect;
}

// Works out the drop effect once for the whole drag: one GPI among the components is enough to
// allow linking. OnDragOver then only decides whether the cell under the pointer can take it.
uint32_t CView_Matrix::OnDragEnter(const QMimeData*, Qt::KeyboardModifiers keys, const QPoint& point)
{
    if (IsTabStripDrag(keys))
        return kDropEffectNone;  // nothing of the grid's drops onto a tab
    m_bDragEntered = true;
    std::vector<const CMatrix_Component*> dragged;
    bool gpi = false;
    DragPosition position = GetFirstDragPosition();
    while (CDragComponent* entry = GetNextDragComponent(position))
    {
        dragged.push_back(entry->GetComponent());
        gpi |= dynamic_cast<CGpi*>(entry->GetComponent()) != nullptr;
    }
    m_DropHelper.OnDragEnter(point, dragged);
    m_DropEffect = gpi ? kDropEffectLink : kDropEffectNone;
    return m_DropEffect;
}

uint32_t CView_Matrix::OnDragOver(const QMimeData*, Qt::KeyboardModifiers keys, const QPoint& point)
{
    if (IsTabStripDrag(keys))
        return kDropEffectNone;
    m_DropHelper.OnDragOver(point);
    const auto [c, r] = m_Geometry.HitTest(point.x(), point.y());
    // Each axis is checked separately, so right of the last column the row stays hot while the
    // column becomes -1.
    SetHotCell(c < m_Geometry.columns ? c : -1, r < m_Geometry.rows ? r : -1);
    return m_View && m_View->HasCrosspoint(c, r) ? m_DropEffect : kDropEffectNone;
}

// Binds the first GPI in the list whose direction is 0 or 1 to the crosspoint under the pointer
// and stops there; further components are left alone. Returns false if nothing could be bound.
bool CView_Matrix::OnDrop(const QMimeData*, uint32_t, const QPoint& point)
{
    // The helper is ended before any early return, so a refused drop finishes its drag display
    // too.
    m_DropHelper.OnDragLeave();
    const auto [c, r] = m_Geometry.HitTest(point.x(), point.y());
    if (!m_View || !m_Geometry.Contains(c, r))
        return false;
    DragPosition position = GetFirstDragPosition();
    while (CDragComponent* entry = GetNextDragComponent(position))
    {
        auto* gpi = dynamic_cast<CGpi*>(entry->GetComponent());
        CmNode* node = gpi ? m_View->GetNodeAt(c, r) : nullptr;
        // Only inputs and outputs bind to a crosspoint.
        if (!node || (gpi->GetDirection() != 0 && gpi->GetDirection() != 1))
            continue;
        gpi->GetOrCreateItem(node, 0);
        InvalidateColumn(node->GetTarget());
        return true;
    }
    return false;
}

void CView_Matrix::OnDragLeave()
{
    m_DropHelper.OnDragLeave();
    SetHotCell(-1, -1);
}

void CView_Matrix::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && GridRect().contains(event->position().toPoint()))
        OnLeftButtonDown(event->position().toPoint(), event->modifiers());
}

void CView_Matrix::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton && GridRect().contains(event->position().toPoint()))
        OnRightButtonUp(event->position().toPoint());
    else if (event->button() == Qt::LeftButton)
    {
        m_bButtonDown = false;
        // Lets the next drag connect again in the row where this one ended.
        m_LastDragRow = -1;
        // No drag followed the press on a selected crosspoint: it alone stays selected.
        if (m_bDragArmed && m_bKeepOnRelease && m_Geometry.Contains(m_PressCell.first, m_PressCell.second))
        {
            m_SelectedCells = {m_PressCell};
            update();
        }
        m_bDragArmed = m_bKeepOnRelease = false;
    }
}

CWnd_SelectNode* CView_Matrix::GetSelectNode() const
{
    return m_SelectNode.data();
}

// Opens the node popup for the crosspoint under the pointer, or the tool menu when the pointer is
// off the cells.
void CView_Matrix::OnRightButtonUp(const QPoint& point)
{
    const auto [c, r] = m_Geometry.HitTest(point.x(), point.y());
    if (!m_Geometry.Contains(c, r))
    {
        // Off the cells: the window's tools.
        ShowToolMenu();
        return;
    }
    if (!m_View || !m_View->HasCrosspoint(c, r))
        return;
    // The popup is placed at the middle of the cell in widget coordinates. For column 3 with
    // 20-pixel cells and a scroll offset of 30, x is 60 + 10 - 30 = 40.
    const int x = c * m_Geometry.cellWidth + m_Geometry.cellWidth / 2 - m_Geometry.scrollX;
    const int y = r * m_Geometry.cellHeight + m_Geometry.cellHeight / 2 - m_Geometry.scrollY;
    CmNode* node = m_View->FindNodeAt(c, r);
    if (!node)
        node = m_View->GetNodeAt(c, r);
    if (!node || m_bShiftAtPress)
        return;
    if (m_SelectNode)
        m_SelectNode->close();
    auto* popup = new CWnd_SelectNode;
    if (!popup->Create(this, GetDocument(), x, y, m_Geometry.cellWidth, m_Geometry.cellHeight, node))
    {
        delete popup;
        return;
    }
    // Stored only after Create succeeded; a popup that failed has been deleted above and must not
    // be reachable through GetSelectNode.
    m_SelectNode = popup;
}

// popup() returns without waiting for a choice, so the menu has to live on the heap and deletes
// itself on closing. A menu still open is closed first.
void CView_Matrix::ShowToolMenu()
{
    if (m_ToolMenu)
        m_ToolMenu->close();
    auto* menu = new QMenu(this);
    menu->setObjectName("Matrix Tools");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    AddCommandAction(menu, this, *this, "Kleine Darstellung", kCommandSmallSize);
    AddCommandAction(menu, this, *this, "Normale Darstellung", kCommandNormalSize);
    menu->addSeparator();
    AddCommandAction(menu, this, *this, "Manage Views", kCommandManageViews);
    m_ToolMenu = menu;
    menu->popup(QCursor::pos());
}

bool CView_Matrix::OnCommand(uint32_t id)
{
    switch (id)
    {
    case kCommandSmallSize:
        OnSmallSize();
        return true;
    case kCommandNormalSize:
        OnNormalSize();
        return true;
    case kCommandManageViews:
        OnManageViews();
        return true;
    default:
        return false;
    }
}

bool CView_Matrix::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    switch (id)
    {
    case kCommandSmallSize:
        state.checked = IsSmallSize();
        return true;
    case kCommandNormalSize:
        state.checked = !IsSmallSize();
        return true;
    case kCommandManageViews:
        state.enabled = GetDocument() != nullptr;
        return true;
    default:
        return false;
    }
}

// The sheet is modal, so the tabs are rebuilt once it has closed and any changes to the views are
// complete.
void CView_Matrix::OnManageViews()
{
    CMatrix_Document* document = GetDocument();
    if (!document)
        return;
    CPropertySheet_Views sheet(document, 0, this);
    sheet.DoModal();
    RebuildTabRows();
    update();
}

void CView_Matrix::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (m_bDragArmed && (event->buttons() & Qt::LeftButton) &&
        (p - m_PressPoint).manhattanLength() >= QApplication::startDragDistance())
    {
        // Disarmed before the drag starts, so that a move handled while it runs cannot start a
        // second one.
        m_bDragArmed = false;
        DragSelectedCells();
        // The reduction to the pressed cell is done here because m_bDragArmed is already false,
        // and mouseReleaseEvent would therefore skip it.
        if (m_bKeepOnRelease)
            m_SelectedCells = {m_PressCell};
        m_bKeepOnRelease = false;
        update();
        return;
    }
    // Both comparisons are exact: a second button or any modifier key stops connecting by drag.
    if (event->buttons() == Qt::LeftButton && event->modifiers() == Qt::NoModifier)
        OnDragConnect(p);
    if (!GridRect().contains(p))
        return SetHotCell(-1, -1);
    const auto [c, r] = m_Geometry.HitTest(p.x(), p.y());
    SetHotCell(c < m_Geometry.columns ? c : -1, r < m_Geometry.rows ? r : -1);
}

void CView_Matrix::leaveEvent(QEvent*)
{
    SetHotCell(-1, -1);
}

// The bars take the right and bottom edges and leave the small square between them free.
// UpdateScrollSizes comes last because the page sizes depend on the new grid area.
void CView_Matrix::resizeEvent(QResizeEvent*)
{
    const QRect grid = GridRect();
    const int barW = m_VerticalBar->sizeHint().width();
    const int barH = m_HorizontalBar->sizeHint().height();
    m_HorizontalBar->setGeometry(0, grid.height(), grid.width(), barH);
    m_VerticalBar->setGeometry(grid.width(), 0, barW, grid.height());
    UpdateScrollSizes();
}

void CView_Matrix::wheelEvent(QWheelEvent* event)
{
    WheelScroll(event->angleDelta().y(), event->modifiers() & Qt::ShiftModifier);
}

// Qt reports 120 for one ordinary wheel notch, positive when turned away from the user. That gives
// -120 * 3 / 120 = -3 steps, so the grid moves up by three cells, or left if horizontal.
void CView_Matrix::WheelScroll(int angleDelta, bool horizontal)
{
    QScrollBar* bar = horizontal ? m_HorizontalBar : m_VerticalBar;
    const int steps = -angleDelta * 3 / 120;
    bar->setValue(bar->value() + steps * bar->singleStep());
}

void CView_Matrix::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect clip = event->rect();
    const QColor face = palette().color(QPalette::Button);
    // Done before the early return and before clipping to the grid, so an empty window and the
    // area beside the grid are painted as well, as WA_OpaquePaintEvent demands.
    painter.fillRect(clip, face);
    if (!m_View || !Root())
        return;
    painter.setClipRect(GridRect());
    PaintGrid(painter, clip.intersected(GridRect()));
}

// Paints the cells that touch the clip rectangle. The caller must have checked that both m_View
// and Root() are set, since neither is tested here.
void CView_Matrix::PaintGrid(QPainter& painter, const QRect& clip)
{
    const ColorValue face = view_matrix::FromQColor(palette().color(QPalette::Button));
    const CmLayer* layer = m_View->GetLayer();
    ColorValue background = face;
    if (layer && layer->IsVirtual())
        background = ScaleColorRGB(face, 105, 100, 100);
    else if (!m_View->IsUserView())
        background = ScaleColorRGB(face, 100, 105, 100);
    // Indexed by the numeric value of EMatrixCellFill, so the order must follow that enum. The
    // background entry has already been painted over the whole clip, and cells with that fill skip
    // their own fillRect.
    const QColor fills[] = {ToQColor(background),
                            ToQColor(ScaleColor(background, 95)),
                            ToQColor(ScaleColorRGB(background, 90, 90, 111)),
                            palette().color(QPalette::Highlight)};
    const QColor light = palette().color(QPalette::Light);
    const QColor shadow = palette().color(QPalette::Dark);
    painter.fillRect(clip, fills[0]);
    CMatrix& root = *Root();
    const CMatrixSignalFacts signals;
    const int w = m_Geometry.cellWidth;
    const int h = m_Geometry.cellHeight;
    // QRect::right() is the last pixel inside the rectangle, while the range wants the first one
    // outside. A clip from 0 with width 100 has right() 99, so 100 is passed.
    const auto [firstColumn, lastColumn] = m_Geometry.VisibleColumns(clip.left(), clip.right() + 1);
    const auto [firstRow, lastRow] = m_Geometry.VisibleRows(clip.top(), clip.bottom() + 1);
    for (int c = firstColumn; c < lastColumn; ++c)
    {
        CmSignal* target = m_View->GetSecondEdgeSignal(c);
        // Gathered once per column, as these facts depend on the target alone; this is why the
        // columns form the outer loop.
        const SMatrixColumnFacts column = GatherColumnFacts(target);
        for (int r = firstRow; r < lastRow; ++r)
        {
            const QRect cell(c * w - m_Geometry.scrollX, r * h - m_Geometry.scrollY, w, h);
            // The mode is tested first, so the linear search through the selection is not run for
            // each cell in the other modes.
            const bool selected = m_Mode == EMatrixMode::Gpi &&
                                  std::find(m_SelectedCells.begin(), m_SelectedCells.end(), std::make_pair(c, r)) !=
                                      m_SelectedCells.end();
            const SMatrixCellFacts facts = GatherCellFacts(root, target, m_View->GetFirstEdgeSignal(r), selected);
            const SMatrixCellLook look = ClassifyMatrixCell(m_Mode, column, facts, signals);
            if (look.fill != EMatrixCellFill::Background)
                painter.fillRect(cell, fills[static_cast<int>(look.fill)]);
            // The order is visible: markers lie over the fill, frames over the markers, and the
            // reachable mark on top.
            for (int i = 0; i < look.markerCount; ++i)
                DrawMatrixMarker(painter, cell, look.markers[i]);
            if (look.frame)
                DrawRaisedRect(painter, cell, palette());
            if (look.innerFrame)
                DrawRaisedRect(painter, cell.adjusted(1, 1, -1, -1), palette());
            if (look.reachableMark)
            {
                // Builds a diamond from two light upper edges and two dark lower ones, which makes
                // it look raised. k pulls the right and bottom corners in, by one pixel more in
                // small cells.
                const int k = IsSmallSize() ? 2 : 1;
                const QPoint centre = cell.center();
                painter.setPen(light);
                painter.drawLine(QPoint(cell.left() + 1, centre.y()), QPoint(centre.x(), cell.top() + 1));
                painter.drawLine(QPoint(centre.x(), cell.top() + 1), QPoint(cell.right() - k, centre.y()));
                painter.setPen(shadow);
                painter.drawLine(QPoint(cell.right() - k, centre.y()), QPoint(centre.x(), cell.bottom() - k));
                painter.drawLine(QPoint(centre.x(), cell.bottom() - k), QPoint(cell.left() + 1, centre.y()));
            }
        }
    }
}

// Ties each class name to a factory. Each call creates a new object without a parent, which then
// belongs to the code that asked for it.
void RegisterMatrixViews()
{
    RegisterViewClass(CView_Matrix::kClassName, [] { return new CView_Matrix; });
    RegisterViewClass(CView_MatrixHeader::kClassName, [] { return new CView_MatrixHeader; });
}
