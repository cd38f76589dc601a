// The timeline window: CView_Timeline ("By Day") draws the scheduled events around the present
// on a logarithmic scale of twelve hours either side, repainting while the event timer ticks
// (checked every 20 ms); CView_TimelineList ("By Event") lists the events with the start of
// their next occurrence, sorts, deletes events, and signals, crosspoints and GPIs dropped on a
// row become commands of its event. "New Event" and "Property" open the event dialog.
#pragma once

#include <QPixmap>
#include <QTimer>
#include <QTreeWidget>

#include <cstdint>
#include <functional>
#include <vector>

#include "app/editor/editor_commands.h"
#include "ui/controls/drop_target.h"
#include "ui/views/drag_tree_widget.h"
#include "ui/views/timeline_list_rows.h"
#include "ui/views/timeline_scale.h"
#include "ui/views/view.h"

class CTimeline_Event;
class QMenu;

namespace timeline_command {
constexpr uint32_t kNewEvent = 23751;
constexpr uint32_t kCopy = 57634;
constexpr uint32_t kDelete = 57635;
constexpr uint32_t kProperty = 23541;
constexpr uint32_t kNewWindow = 57648;
}  // namespace timeline_command

class CView_Timeline final : public CView, public IDropOperations
{
public:
    static constexpr int kCheckMs = 20;

    CView_Timeline();

    void OnInitialUpdate() override;
    uint32_t OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;
    void OnDragLeave() override;

    /// The 20 ms check: a changed event-timer tick count repaints; whether it did.
    bool OnCheckTimer();
    /// The picture for the present (the precise clock) in the view's size and font.
    STimelineFrame BuildFrame() const;
    QTimer& CheckTimer() { return m_Check; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QTimer m_Check;
    QPixmap m_Buffer;
    uint32_t m_LastTick = 0;
    CView_DropHelper m_DropHelper;
    COleDropTargetEx m_DropTarget;
};

/// Paints a frame of the graphic timeline with `font` (the view and its benchmark).
void PaintTimelineFrame(QPainter& painter, const STimelineFrame& frame, const QRect& area, const QFont& font);

class CView_TimelineList final : public CView, public ICommandTarget, public IDropOperations
{
public:
    CView_TimelineList();

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;
    uint32_t OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;
    void OnDragLeave() override;

    void RebuildRows();
    /// The context menu: popup 1 ("Selected") with a row, else popup 0.
    QMenu* BuildContextMenu(bool onRow);
    const CTimelineListRows& Rows() const { return m_Rows; }
    QTreeWidget* List() const { return m_List; }
    bool SelectEvent(const CTimeline_Event* event);

private:
    void ShowRows();
    std::vector<CTimeline_Event*> SelectedEvents() const;
    void DeleteSelected();
    /// "New Event": the event dialog's values make a new event of the first timeline channel.
    void NewEvent();
    /// "Property" or a double click: the first selected event in the event dialog; OK writes
    /// its name, comment and action edits.
    void ShowProperties();
    bool HasTimelineChannel() const;
    void BeginDrag();

    CTimelineListRows m_Rows;
    CDragTreeWidget* m_List = nullptr;
    uint32_t m_DropEffect = kDropEffectNone;
    CView_DropHelper m_DropHelper;
    COleDropTargetEx m_DropTarget;
};

/// Registers both views (the editor's start-up).
void RegisterTimelineViews();
