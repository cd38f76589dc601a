// CView_MatrixHeader: the three header panes around the crosspoint grid. The target header
// (above the grid) has one slot per column, the source header (left of it) one per row; each
// slot shows the signal placed there (label of the shown level, else its name in grey; family
// band; tie-lines in red or purple) and carries the selection the grid's multi-target clicks
// use. The corner shows the label level's name and the padlock of the grid's switching lock:
// a click on it toggles the lock, and a click the lock refuses makes it blink.
//
// Which pane a header is follows from its place in the frame. The header sizes come from the
// configuration (within 96 .. 4096 pixels) and a change is written back to it.
#pragma once

#include <QTimer>

#include <vector>

#include "core/matrix_component.h"
#include "ui/controls/drop_target.h"
#include "ui/views/matrix_header_rules.h"
#include "ui/views/view_matrix.h"

class CDragComponent;
class QPainter;
class QPalette;
class QRect;

namespace view_matrix_header {
/// One state picture of a slot in the 10 x 10 box at `box` (the program's own drawings of the
/// header's icons).
void DrawSlotIcon(QPainter& painter, const matrix_header::SSlotIcon& icon, const QRect& box, const QPalette& palette);
/// What a target slot's state pictures are made of, read from its signal.
matrix_header::SSlotIconFacts IconFacts(CmSignal& signal, bool layoutMode);
}  // namespace view_matrix_header

/// Stands on the drag list for a slot without a header dragged in Layout mode, so that empty
/// slots move like occupied ones.
class CView_MatrixHeader_DragHelper final : public CMatrix_Component
{
};

class CView_MatrixHeader final : public CView, public IMatrixHeaderPane, public IDropOperations
{
    Q_OBJECT

public:
    static constexpr char kClassName[] = "CView_MatrixHeader";
    static constexpr int kTimerRepaint = 12345;
    static constexpr int kTimerBlink = 12346;

    enum class EPane
    {
        Corner,
        Targets,
        Sources,
    };

    CView_MatrixHeader();

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;

    // --- IMatrixHeaderPane -------------------------------------------------------------------
    bool IsSlotSelected(int index) const override { return m_Selection.IsSelected(index); }
    bool HasSlotSelection() const override { return !m_Selection.IsEmpty(); }
    void ClearSlotSelection() override;
    void SetShownView(CMatrix_ViewInformation* view) override;
    void SetHotSlot(int column, int row) override;
    void BlinkPadlock(bool locked) override;
    void OnGridScrolled() override { update(); }
    /// The find dialog ("Find") on the header's search text and shown label level: "&Find Next"
    /// finds (FindSlot) and opens it again, "&Mark All" marks every hit (MarkAll) and ends,
    /// Cancel ends.
    void RunFindDialog() override;
    /// The next slot after the last found one (then once from the first) whose text at `level`
    /// (0 the name, n label n, kFindAllLabels the levels 0, 1, 2, 3, 5 and 8 in turn) holds
    /// `text`, in any case: it alone is selected and shows with four slots before it, and all
    /// headers show the level it matched at. None: the selection is empty, the search starts
    /// over and false (with the error beep).
    bool FindSlot(const std::string& text, int level);
    /// Every slot `text` is found in at `level`, from the first on, selected; all headers show
    /// the level of the last hit. None: false (with the error beep).
    bool MarkAll(const std::string& text, int level);
    const std::string& GetSearchText() const { return m_SearchText; }

    EPane GetPane() const;
    bool IsPadlockClosed() const { return m_bPadlock; }
    bool IsPadlockShown() const { return m_bPadlock && !m_Blink.IsHidden(); }
    bool IsBlinking() const { return m_Blink.IsRunning(); }
    const matrix_header::CSlotSelection& GetSelection() const { return m_Selection; }
    /// The shown label level (the corner names it).
    void SetLabelLevel(int level);
    int GetLabelLevel() const { return m_LabelLevel; }
    /// The slots whose header has a name of its own, in slot order.
    std::vector<matrix_header::SJumpPoint> JumpPoints() const;
    /// The corner's box that opens the label-level menu, in client coordinates.
    QRect LabelBoxRect() const;
    /// The corner's padlock box in client coordinates.
    QRect PadlockRect() const;
    /// A left press at client point `point`.
    void OnLeftButtonDown(const QPoint& point, Qt::KeyboardModifiers keys);
    /// A timer of the header fired (tests call it on their own clock).
    void OnTimer(int id);
    /// Takes the configuration's header sizes into the splitter.
    void ApplyStoredSizes();

    /// Insert (22700): an empty slot before the first selected one. Remove (22701): the selected
    /// slots go and the following ones move up. Clear (22702): the selected slots show no
    /// signal. Remove and Clear ask first. Each returns whether the view changed.
    bool OnInsertSlot();
    bool OnRemoveSlots();
    bool OnClearSlots();
    /// The context menu's facts for slot `index` (after the right press made it selected).
    matrix_header::SSlotMenuFacts SlotMenuFacts(int index) const;
    /// A right press on a slot: selects it unless selected, remembers it and its signal's
    /// locks, and opens the slot's context menu.
    void OnRightButtonDown(const QPoint& point, const QPoint& global);
    /// A command of the slot menu (after OnRightButtonDown).
    void OnSlotCommand(int id);
    /// "Set or Edit Jump Point" on the clicked slot: its name edited beside its signal's label;
    /// a changed name is stored (an empty one clears the jump point). True when it changed.
    bool EditJumpPoint();
    /// The header's slots as an arrangement.
    matrix_header::Arrangement BuildArrangement() const;
    /// Drags the selected slots (their signals, in Layout mode placeholders for slots without a
    /// header) through the editor's drag list; the drop's effect.
    uint32_t DragSelectedSlots();

    // --- IDropOperations: signals and placeholders in Layout mode, GPIs in GPI mode ------------
    uint32_t OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;
    void OnDragLeave() override;

    /// Writes `arrangement` into the shown view; false (and nothing applied) when it would push
    /// a signal beyond the last slot or nothing changed.
    bool ApplyArrangement(matrix_header::Arrangement arrangement);
    /// A source row shows the green "P": Current mode and the signal switched through its pool
    /// inserts.
    bool SourcePoolInsertsShown(const CmSignal& signal) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    /// The wheel scrolls the header's own axis of the grid.
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    CView_Matrix* Grid() const;
    int SlotCount() const;
    /// The search's next hit after `position` (see matrix_header::SearchSlots).
    matrix_header::SSearchHit SearchFrom(const std::string& text, int level, int position) const;
    int SlotSize() const;
    int Scroll() const;
    CmSignal* SignalAt(int index) const;
    QRect SlotRect(int index) const;
    void PaintCorner(QPainter& painter);
    void PaintSlots(QPainter& painter, const QRect& clip);
    void SelectionChanged();
    bool Confirm(const char* targets, const char* sources) const;
    void SetSlotSignal(int index, CmSignal* signal);
    void AfterArrangement();
    std::vector<matrix_header::SMenuItem> LabelLevelItems() const;
    void ShowMenu(const std::vector<matrix_header::SMenuItem>& items, const QPoint& global);
    /// The frame shows label level `level` in all three headers.
    void SetFrameLabelLevel(int level);
    int SlotAt(const QPoint& point) const;
    /// A double click on a slot's signal: its property sheet; a confirmed change rebuilds the
    /// layers' references, and every view is told.
    void OpenSignalProperties(CmSignal& signal);
    /// The drag list's entries this header takes in the grid's mode.
    std::vector<CDragComponent*> AcceptableItems() const;
    bool DropAt(uint32_t effect, const QPoint& point, bool singleStep);

    CMatrix_ViewInformation* m_View = nullptr;
    matrix_header::CSlotSelection m_Selection;
    matrix_header::CPadlockBlink m_Blink;
    bool m_bPadlock = true;
    int m_LabelLevel = 0;
    int m_HotSlot = -1;
    int m_ClickedSlot = -1;
    bool m_bSortJumpPoints = false;
    int m_SearchPosition = -1;
    std::string m_SearchText;
    /// The holders of the clicked signal's locks when its menu opened (compared, never used).
    std::vector<const void*> m_ClickedLockHolders;
    QTimer m_RepaintTimer;
    QTimer m_BlinkTimer;
    // A press on a selected slot may start a drag; without one the pending single selection
    // applies on release.
    bool m_bDragArmed = false;
    int m_PendingSingle = -1;
    QPoint m_PressPoint;
    uint32_t m_DropEffect = kDropEffectNone;
    COleDropTargetEx m_DropTarget;
    CView_DropHelper m_DropHelper;
};
