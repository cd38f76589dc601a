// CView_Matrix: the crosspoint grid of the matrix windows (CFrame_MatrixView, CFrame_ViewView).
// Every column is a target slot of the shown view information, every row a source slot, every
// cell the crosspoint between them, painted by the cell rules (matrix_cell_rules.h) for the
// display mode: Layout (-1), Current (0) or GPI (1000).
//
// A left click in Current mode asks the engine to connect the row's source to the column's
// target (QueueConnectRequest with the shown view as requester); with targets selected in the
// target header the click hands the selected sources to the selected targets. While the
// switching lock is set (as the view starts) a click connects nothing and the corner's padlock
// blinks; a tie-line needs Ctrl+Shift. The grid never changes a crosspoint itself: it repaints
// the switched targets' columns on hint 47.
#pragma once

#include <QPointer>
#include <QScrollBar>

#include "ui/controls/window_kit.h"
#include <QTimer>

#include <string>
#include <vector>

#include "app/editor/editor_commands.h"
#include "ui/controls/drop_target.h"
#include "ui/views/matrix_cell_rules.h"
#include "ui/views/view.h"

class CMatrix;
class CMatrix_ViewInformation;
class CmSignal;
class QMenu;
class CWnd_SelectNode;

/// What the grid asks of its header panes (the header views answer).
class IMatrixHeaderPane
{
public:
    virtual ~IMatrixHeaderPane() = default;
    virtual bool IsSlotSelected(int index) const = 0;
    virtual bool HasSlotSelection() const = 0;
    virtual void ClearSlotSelection() = 0;
    /// The grid's view changed (repaints when it differs).
    virtual void SetShownView(CMatrix_ViewInformation* view) = 0;
    /// The cell under the cursor (-1: none).
    virtual void SetHotSlot(int column, int row) = 0;
    /// The corner's padlock takes the grid's lock flag and blinks.
    virtual void BlinkPadlock(bool locked) = 0;
    /// The grid scrolled (the headers follow its scroll position).
    virtual void OnGridScrolled() = 0;
    /// The find (see CView_MatrixHeader::RunFindDialog).
    virtual void RunFindDialog() = 0;
};

class CView_Matrix final : public CView, public IDropOperations, public ICommandTarget
{
    Q_OBJECT

public:
    static constexpr char kClassName[] = "CView_Matrix";
    /// Timers: burst repaint, the first switch to Current, tab rebuild, scroll-size refresh.
    static constexpr int kTimerRepaint = 12345;
    static constexpr int kTimerInitialMode = 12346;
    static constexpr int kTimerRebuild = 12347;
    static constexpr int kTimerScrollSizes = 12348;
    /// Commands "Kleine Darstellung" and "Normale Darstellung".
    static constexpr int kCommandSmallSize = 22779;
    static constexpr int kCommandNormalSize = 22780;
    /// "Manage Views": the views sheet of the document.
    static constexpr int kCommandManageViews = 23749;

    CView_Matrix();
    ~CView_Matrix() override;

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    /// The frame's find (Shift+F3, F3 the same): the find dialog of the header clicked last.
    bool RunOwnFind() override;
    /// The header the find goes to: 0 targets, 1 sources.
    void SetFindPane(int which) { m_FindPane = which; }
    /// The mode tab row.
    void SelectTopTab(int32_t mode) override;
    /// The view tab row: -1 the primary view, else a layer index.
    void SelectBottomTab(int32_t layer) override;

    /// Shows another view information (null: none).
    void SelectView(CMatrix_ViewInformation* view);
    CMatrix_ViewInformation* GetShownView() const { return m_View; }
    /// A view's own window (CFrame_ViewView): shows `view` and lists only it.
    void SetDedicatedView(CMatrix_ViewInformation* view);
    CMatrix_ViewInformation* GetDedicatedView() const { return m_DedicatedView; }
    /// -1 the primary view, else the view of the layer at that index.
    void SelectLayerView(int layerIndex);
    void SelectDisplayMode(int32_t mode);
    EMatrixMode GetDisplayMode() const { return m_Mode; }
    bool GetSwitchingLock() const { return m_bSwitchingLock; }
    void SetSwitchingLock(bool locked);
    /// The size commands and "Manage Views" (menus route them here through the frame).
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;
    /// "Manage Views": the views sheet for the document, then the view and mode tab rows again.
    void OnManageViews();
    /// The "Matrix Tools" menu a right click off the cells opens (null while none is open).
    QMenu* GetToolMenu() const { return m_ToolMenu.data(); }
    /// The size commands (22779, 22780).
    void OnSmallSize();
    void OnNormalSize();
    bool IsSmallSize() const { return m_Geometry.cellWidth == SMatrixGridGeometry::kSmallCell; }
    const SMatrixGridGeometry& GetGeometry() const { return m_Geometry; }
    /// The grid's scroll bars (the splitter's second ones).
    CScrollBarEx* GetHorizontalBar() const { return m_HorizontalBar; }
    CScrollBarEx* GetVerticalBar() const { return m_VerticalBar; }
    /// The grid area (client of the view without its scroll bars).
    QRect GridRect() const;
    /// A left press on the cell under client point `point`.
    void OnLeftButtonDown(const QPoint& point, Qt::KeyboardModifiers keys);
    /// A right release on the cell under client point `point`: the crosspoint pop-up for it
    /// (unless Shift was held at the last left press).
    void OnRightButtonUp(const QPoint& point);
    /// Opens the "Matrix Tools" menu at the cursor: the two sizes and "Manage Views".
    void ShowToolMenu();
    /// The open crosspoint pop-up, or null.
    CWnd_SelectNode* GetSelectNode() const;
    /// Repaints the column of `target` when it lies within the visible columns plus 2.
    void InvalidateColumn(const CmSignal* target);
    /// The columns repainted since the last call (and forgets them).
    std::vector<int> TakeInvalidatedColumns();
    /// A timer of the view fired (tests call it on their own clock).
    void OnTimer(int id);
    bool IsTimerPending(int id) const;
    /// A wheel turn of `angleDelta` (120 a notch) scrolls three cells along one axis.
    void WheelScroll(int angleDelta, bool horizontal);
    /// Scrolls the grid to (x, y) pixels; -1 keeps that axis.
    void ScrollTo(int x, int y);
    /// The selected crosspoints of GPI mode, (column, row).
    const std::vector<std::pair<int, int>>& GetSelectedCells() const { return m_SelectedCells; }
    /// Drags the selected crosspoints (GPI mode) through the editor's drag list; the drop's
    /// effect.
    uint32_t DragSelectedCells();
    /// A move with only the left button held from the pressed cell: with targets selected in
    /// the target header and the lock open, the selected targets take the dragged rows' sources.
    void OnDragConnect(const QPoint& point);

    // --- IDropOperations: a GPI dropped on a crosspoint binds to it --------------------------
    uint32_t OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;
    void OnDragLeave() override;
    const CView_DropHelper& GetDropHelper() const { return m_DropHelper; }

    /// The frame's header pane: 0 targets, 1 sources, 2 corner.
    IMatrixHeaderPane* Header(int which) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    CMatrix* Root() const;
    void StartTimer(int id, int ms);
    void SetCellSize(int size);
    void UpdateScrollSizes();
    void RebuildTabRows();
    void SetHotCell(int column, int row);
    void Connect(CmSignal* target, CmSignal* source);
    void BlinkPadlock();
    void ConnectSelectedTargets(int column, int row, Qt::KeyboardModifiers keys);
    /// Connects (target, source) by the click's rule: a tie-line only with Ctrl+Shift, else the
    /// lock closes and the padlock blinks.
    void ConnectByRule(CmSignal* target, CmSignal* source, Qt::KeyboardModifiers keys);
    SMatrixSelection HeaderSelection() const;
    void PaintGrid(QPainter& painter, const QRect& clip);
    void CloseForDeletedView();

    EMatrixMode m_Mode = EMatrixMode::Layout;
    SMatrixGridGeometry m_Geometry;
    CMatrix_ViewInformation* m_View = nullptr;
    CMatrix_ViewInformation* m_DedicatedView = nullptr;
    int m_LayerIndex = -1;
    bool m_bSwitchingLock = true;
    bool m_bButtonDown = false;
    bool m_bShiftAtPress = false;
    // GPI mode: a press may start a drag of the selected crosspoints; a press on a selected
    // cell without keys narrows the selection to it when no drag follows.
    bool m_bDragArmed = false;
    bool m_bKeepOnRelease = false;
    bool m_bDragEntered = false;
    QPoint m_PressPoint;
    int m_LastDragRow = -1;
    int m_FindPane = 0;
    uint32_t m_DropEffect = kDropEffectNone;
    COleDropTargetEx m_DropTarget;
    CView_DropHelper m_DropHelper;
    bool m_bRebuildingTabs = false;
    std::pair<int, int> m_PressCell{-1, -1};
    std::pair<int, int> m_HotCell{-1, -1};
    std::vector<std::pair<int, int>> m_SelectedCells;
    std::vector<int> m_InvalidatedColumns;
    CScrollBarEx* m_HorizontalBar = nullptr;
    CScrollBarEx* m_VerticalBar = nullptr;
    QTimer m_Timers[4];
    QPointer<CWnd_SelectNode> m_SelectNode;
    QPointer<QMenu> m_ToolMenu;
};

/// Registers the matrix window's view classes (the editor's start-up).
void RegisterMatrixViews();
