// CView_MonitorDisplayEdit: the graphic editor of one monitor display, its UMD and AMD lines drawn
// dot by dot (monitor_display::RenderLine) on the canvas monitor_display::CCanvas lays out. The
// user selects segments, drags their move and size grips (the mouse is captured until the button
// goes up; Esc rolls the drag back), creates and removes segments from the context menu, edits a
// segment's text, usage and style in the "Modify Segment" dialog of its kind (SD or HD) from the
// menu's "Properties" or a double click, moves
// and sizes free (HD) rectangles with the arrow keys, binds signals, gadget parameters and timers
// by dropping them on a line and a GPI by dropping it on the secondary text box, and picks the
// display, its kind and its Auto flag in the frame's dialog bar. Blinking segments blink with a
// one-second timer.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

#include "app/editor/editor_commands.h"
#include "ui/controls/drop_target.h"
#include "ui/views/monitor_display_canvas.h"
#include "ui/views/view.h"

class CMonitorDisplay;
class CMonitorDisplay_Item;
class CView_MonitorDisplayEdit;
class QComboBox;
class QCheckBox;
class QMenu;
class QScrollArea;

namespace monitor_display_command {
constexpr uint32_t kRemove = 57635;
constexpr uint32_t kProperties = 22782;
constexpr uint32_t kCreate = 23620;
constexpr int kDisplayCombo = 1201;
constexpr int kAutoCheck = 1202;
constexpr int kKindCombo = 1204;
}  // namespace monitor_display_command

class CMonitorDisplayCanvas final : public QWidget
{
public:
    explicit CMonitorDisplayCanvas(CView_MonitorDisplayEdit& view);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    CView_MonitorDisplayEdit& m_View;
};

class CView_MonitorDisplayEdit final : public CView, public ICommandTarget, public IDropOperations
{
public:
    CView_MonitorDisplayEdit();

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;

    uint32_t OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;
    void OnDragLeave() override;

    /// Canvas input (canvas pixels).
    void Press(QPoint point);
    void Move(QPoint point, bool control);
    void Release(QPoint point);
    /// Esc or a lost capture: the drag ends and the segments keep their stored rectangles.
    void CancelDrag();
    /// An arrow key on the selected free rectangle; true when it changed it.
    bool Arrow(monitor_display::EArrow arrow, bool shift, bool control, bool alt);
    /// The right button: selects the segment under the point and opens the segment menu or, over
    /// nothing, the "Create new Segment" menu.
    void ContextMenuAt(QPoint point);
    /// A double click: selects the segment under the point and opens its properties.
    void DoubleClickAt(QPoint point);
    /// The dragged components dropped at `point` (canvas pixels); false when refused.
    bool DropAt(QPoint point);
    /// What a drop at `point` would do: link or none.
    uint32_t DropEffectAt(QPoint point) const;
    /// The blink timer's tick (every second).
    void OnBlinkTimer();

    CMonitorDisplay* GetDisplay() const { return m_pDisplay; }
    monitor_display::CCanvas Canvas() const;
    CMonitorDisplay_Item* GetSelected() const;
    bool IsDragging() const { return m_Drag.has_value(); }
    bool BlinkPhase() const { return m_bBlinkPhase; }
    QTimer& BlinkTimer() { return m_Blink; }
    QWidget* CanvasWidget() const;
    QMenu* GetOpenToolMenu() const { return m_ToolMenu; }
    void Paint(QPainter& painter, const QRect& clip);

private:
    std::vector<CMonitorDisplay_Item*> Items(int line) const;
    CMonitorDisplay_Item* ItemAt(const monitor_display::SSegmentRef& ref) const;
    std::optional<monitor_display::SSegmentRef> SegmentAt(QPoint point) const;
    std::optional<monitor_display::SDotRect> FreeAreaAt(QPoint point) const;
    void SelectAt(QPoint point);
    void CreateSegment();
    /// A side-by-side segment into its line before the first one at or beyond its right edge.
    void InsertInOrder(int line, CMonitorDisplay_Item* item);
    void RemoveSelected();
    /// "Properties": the selected segment in the segment dialog of the display's kind; OK writes
    /// the dialog's fields back, Cancel changes nothing.
    void OpenProperties();
    bool EditSdSegment(CMonitorDisplay_Item& item);
    bool EditHdSegment(CMonitorDisplay_Item& item);
    void SwitchDisplay(CMonitorDisplay* display);
    void ChangeKind(int listIndex);
    void SetAuto(bool on);
    void FillDisplays();
    void SyncBar();
    void SetTitle();
    void Refresh();
    void MarkModified();
    void PaintLine(QPainter& painter, const monitor_display::CCanvas& canvas, int line, int& legendY);

    struct SDrag
    {
        monitor_display::SSegmentRef segment;
        bool sizing = false;
        int storedWidth = 0;
    };

    CMonitorDisplay* m_pDisplay = nullptr;
    monitor_display::CSegmentSelection m_Selection;
    std::optional<SDrag> m_Drag;
    QPoint m_LastClick;
    bool m_bBlinkPhase = false;
    int m_TallyLayout = 0;
    QTimer m_Blink;
    QScrollArea* m_Scroll = nullptr;
    CMonitorDisplayCanvas* m_Canvas = nullptr;
    QComboBox* m_DisplayCombo = nullptr;
    QComboBox* m_KindCombo = nullptr;
    QCheckBox* m_AutoCheck = nullptr;
    QPointer<QMenu> m_ToolMenu;
    uint32_t m_DropEffect = 0;
    COleDropTargetEx m_DropTarget;
    CView_DropHelper m_DropHelper;
};

/// Registers "CView_MonitorDisplayEdit" (the editor's start-up).
void RegisterMonitorDisplayEditView();
