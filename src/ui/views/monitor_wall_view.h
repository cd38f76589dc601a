// CView_MonitorWallEdit: the layout of one monitor wall, a row of racks on which monitors,
// multiviewer frames and under-monitor display tiles are placed on a 12-pixel grid (geometry and
// snapping: monitor_wall::CLayout). A kind command starts a placement shown by a rubber band; an
// item is moved by dragging it and removed by dragging it below its rack; a click on a rack's
// header renames the rack (CDialog_ModifyRackName); signals dropped on an item bind to it; a
// double-click on a display place chooses its display (CDialog_NewMonitorDisplay).
#pragma once

#include <QWidget>

#include <cstdint>
#include <optional>

#include "app/editor/editor_commands.h"
#include "ui/controls/drop_target.h"
#include "ui/views/monitor_wall_layout.h"
#include "ui/views/view.h"

class CMonitorWall;
class CMonitorWall_Frame;
class CMonitorWall_Item;
class CView_MonitorWallEdit;
class QRubberBand;
class QScrollArea;

namespace monitor_wall_command {
constexpr uint32_t kRemove = 57635;
constexpr uint32_t kFirstKind = 22909;
constexpr uint32_t kLastKind = 22925;
}  // namespace monitor_wall_command

class CMonitorWallCanvas final : public QWidget
{
public:
    explicit CMonitorWallCanvas(CView_MonitorWallEdit& view);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    CView_MonitorWallEdit& m_View;
};

class CView_MonitorWallEdit final : public CView, public ICommandTarget, public IDropOperations
{
public:
    CView_MonitorWallEdit();

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;

    uint32_t OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;
    void OnDragLeave() override;

    /// Canvas input (canvas coordinates are the wall's pixels).
    void Press(QPoint point);
    void Move(QPoint point);
    void Release(QPoint point);
    /// A double-click on a display place: "New Monitor Display" chooses the display it shows;
    /// true after OK.
    bool OpenPlaceProperties(QPoint point);
    /// The signal dragged onto the item at `point` (canvas coordinates); false when refused.
    bool DropSignalAt(QPoint point);

    CMonitorWall* GetWall() const { return m_pWall; }
    monitor_wall::CLayout Layout() const;
    void Paint(QPainter& painter, const QRect& clip);
    CMonitorWall_Item* ItemAt(QPoint point) const;
    CMonitorWall_Item* GetSelected() const { return m_Selected; }
    bool IsLayoutMode() const { return m_Mode < 0; }
    QRubberBand* RubberBand() const { return m_Band; }
    QWidget* Canvas() const;

private:
    void Refresh();
    void SetTitle();
    /// A frame's picture cells with the signals they show.
    void PaintFrame(QPainter& painter, CMonitorWall_Frame& frame, const QRect& rect);
    void BindLineButtons();
    /// 1 AMD, 0 UMD: the wall is marked modified and the wall list told.
    void SetPrimaryLine(int32_t line);
    void EndDrag();

    CMonitorWall* m_pWall = nullptr;
    int m_Mode = -1;
    CMonitorWall_Item* m_Selected = nullptr;
    /// An open placement (a kind) or move (the item) until the button goes up.
    const monitor_wall::SKind* m_Placing = nullptr;
    CMonitorWall_Item* m_Moving = nullptr;
    bool m_bDragging = false;
    QPoint m_Offset;
    QRect m_ClickRect;
    monitor_wall::SSnapped m_Candidate;
    QScrollArea* m_Scroll = nullptr;
    CMonitorWallCanvas* m_Canvas = nullptr;
    QRubberBand* m_Band = nullptr;
    uint32_t m_DropEffect = 0;
    COleDropTargetEx m_DropTarget;
    CView_DropHelper m_DropHelper;
};

/// Registers "CView_MonitorWallEdit" (the editor's start-up).
void RegisterMonitorWallEditView();
