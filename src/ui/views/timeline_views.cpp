/*
 * Two views of the timeline events of one document, a graphic picture and a table, and the
 * registration that makes both creatable by class name. The picture is rebuilt from the clock and
 * the events at every paint, and a short polling timer asks for a paint when the event timer's
 * tick count has moved. The table goes through a row model: RebuildRows fills it under the engine
 * lock, ShowRows copies it into the tree widget, and each tree item carries its event's pointer,
 * from which selection, commands and drops find the event again. Edits change the matrix under the
 * write lock, then mark the document modified and rebuild the rows.
 */
#include "ui/views/timeline_views.h"

#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "app/editor/document_templates.h"
#include "app/editor/editor_document.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/shared_fonts.h"
#include "core/precise_clock.h"
#include "core/read_write_lock.h"
#include "core/utility.h"
#include "document/drag_components.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "timing/timeline_event.h"
#include "timing/timeline_timer.h"
#include "ui/controls/component_drag.h"
#include "ui/dialogs/objects/timeline_event_dialog.h"

namespace timeline_views {

// Sent to all views after an event is created or edited here; CView_TimelineList::OnUpdate answers
// it with a full rebuild.
constexpr int32_t kHintEventsChanged = 43;
// Index into the document templates, used by the new-window command to open another frame on the
// same document.
constexpr size_t kTimelineTemplate = 18;
constexpr char kTitle[] = "Timelines";
constexpr char kDeletedBy[] = "View: Timeline";

// The colour holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. For example 156 <<
// 16 | 28 << 8 | 192 becomes QColor(156, 28, 192).
QColor Colour(TimelineColour rgb)
{
    return QColor(static_cast<int>(rgb >> 16 & 0xFF), static_cast<int>(rgb >> 8 & 0xFF), static_cast<int>(rgb & 0xFF));
}

// Reads back the pointer that ShowRows stored as void* in column 0. A null item, as itemAt gives
// for a point below the last row, yields null, so callers can pass its result straight in.
CTimeline_Event* EventOf(const QTreeWidgetItem* item)
{
    return item ? static_cast<CTimeline_Event*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

/// The local time of day of `now` (hour, minute, second).
void LocalTimeOfDay(uint64_t now, int& hour, int& minute, int& second)
{
    // "HH:MM:SS.mmm", local as every time the program shows.
    const std::string text = FormatTimeOfDay(now);
    // A text shorter than eight characters leaves midnight, so the outputs are set whatever the
    // formatter returns.
    hour = minute = second = 0;
    if (text.size() >= 8)
    {
        // The digits are picked by position: "14:30:05.250" gives 14, 30 and 5, and the
        // milliseconds are dropped.
        hour = (text[0] - '0') * 10 + (text[1] - '0');
        minute = (text[3] - '0') * 10 + (text[4] - '0');
        second = (text[6] - '0') * 10 + (text[7] - '0');
    }
}

// Narrows the floating frame by as much as the view exceeds the wanted width, so the frame's
// borders keep their size. With a view of 400 in a frame of 420 and a limit of 260, the frame
// becomes 420 - 140 = 280. A view that is already narrow enough is left alone, and the height does
// not change.
void SetParentWidthAtMost(CView& view, int clientWidth)
{
    CFloatingWnd* frame = view.GetParentFrame();
    if (frame && view.width() > clientWidth)
        frame->resize(std::max(frame->width() - (view.width() - clientWidth), clientWidth), frame->height());
}

}  // namespace timeline_views

// --- CView_Timeline --------------------------------------------------------------------------------------

CView_Timeline::CView_Timeline()
{
    setAttribute(Qt::WA_OpaquePaintEvent);  // the paint covers the whole view
    // Only the interval is set here; the timer starts in OnInitialUpdate, once the first tick
    // count has been stored.
    m_Check.setInterval(kCheckMs);
    connect(&m_Check, &QTimer::timeout, this, [this] { OnCheckTimer(); });
    m_DropHelper.SetView(this);
    m_DropTarget.Register(this);
}

void CView_Timeline::OnInitialUpdate()
{
    if (CFloatingWnd* frame = GetParentFrame())
        frame->setWindowTitle(timeline_views::kTitle);
    timeline_views::SetParentWidthAtMost(*this, 260);
    // Taken before the timer starts, so the first check repaints only if a tick has really passed
    // since now.
    m_LastTick = GetEventTimerTickCount();
    m_Check.start();
}

bool CView_Timeline::OnCheckTimer()
{
    // Compared for inequality, not order, so a counter that wraps round to 0 still counts as
    // changed.
    const uint32_t tick = GetEventTimerTickCount();
    if (tick == m_LastTick)
        return false;
    m_LastTick = tick;
    // Only schedules a paint: Qt merges several requests into one, so a slow paint does not pile
    // up work behind it.
    update();
    return true;
}

STimelineFrame CView_Timeline::BuildFrame() const
{
    STimelineInput input;
    input.width = width();
    input.height = height();
    // The metrics must come from the same shared font that paintEvent hands to PaintTimelineFrame,
    // or the space reserved for labels would not fit the text drawn.
    const QFontMetrics metrics(GetSharedFont(0).font);
    const uint64_t now = GetPreciseTime();
    timeline_views::LocalTimeOfDay(now, input.hour, input.minute, input.second);
    const QString text = QString::asprintf("%02d:%02d:%02d", input.hour, input.minute, input.second);
    input.textWidth = metrics.horizontalAdvance(text);
    input.textHeight = metrics.height();
    // Cut to the whole second, to agree with the hour, minute and second above, which carry no
    // fraction either. At 14:30:00.250 the picture is built for 14:30:00.
    input.now = now - now % kTicksPerSecond;
    if (CMatrix_Document* document = GetDocument())
    {
        // Held until BuildTimelineFrame has returned, because the finders pushed below keep raw
        // event pointers and are called from inside it. Building the frame after the lock is
        // released would let an event be deleted under its finder.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
        for (CMatrix_Component* element : document->GetMatrix().GetTimelineEvents())
            if (auto* event = dynamic_cast<CTimeline_Event*>(element))
                input.events.push_back([event](uint64_t from) { return event->FindOccurrence(from); });
        return BuildTimelineFrame(input);
    }
    // Without a document the scale, the labels and the present time are still drawn, just with no
    // events.
    return BuildTimelineFrame(input);
}

// Draws back to front: bands, lines, labels, event marks and last the black tag with the present
// time, which therefore covers whatever lies beneath it. Changing the order changes what stays
// visible.
void PaintTimelineFrame(QPainter& painter, const STimelineFrame& frame, const QRect& area, const QFont& font)
{
    using timeline_views::Colour;
    // Every pixel has to be set here, since a newly made pixmap has undefined content and the
    // bands need not reach the edges of the area.
    painter.fillRect(area.adjusted(-1, -1, 1, 1), Qt::white);
    painter.setFont(font);
    // A QRect made from two points includes both corners, so neighbouring bands overlap by one
    // row. With bands from 100 to 120 and from 120 to 150, row 120 ends up in the colour of the
    // second.
    for (const STimelineBand& band : frame.bands)
        painter.fillRect(QRect(QPoint(area.left(), band.top), QPoint(area.right(), band.bottom)), Colour(band.colour));
    for (const STimelineLine& line : frame.lines)
    {
        const QColor pen = line.pen == STimelineLine::EPen::Second   ? QColor(172, 172, 192)
                           : line.pen == STimelineLine::EPen::Minute ? QColor(148, 148, 168)
                                                                     : QColor(Qt::black);
        painter.setPen(QPen(pen, 1));
        painter.drawLine(line.x0, line.y, line.x1, line.y);
    }
    painter.setPen(Qt::black);
    const QFontMetrics metrics(font);
    for (const STimelineLabel& label : frame.labels)
    {
        const QString text = QString::fromStdString(label.text);
        // Labels are aligned at their right edge, so the text width is subtracted. drawText takes
        // the baseline, not the top, hence the added ascent.
        painter.drawText(QPoint(label.right - metrics.horizontalAdvance(text), label.top + metrics.ascent()), text);
    }
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::white);
    for (const STimelineMark& mark : frame.marks)
    {
        // The right and bottom of a mark are exclusive while QRect's corners are inclusive, hence
        // the - 1: a dot from 40 to 44 becomes a box of width 4.
        const QRect box(QPoint(mark.left, mark.top), QPoint(mark.right - 1, mark.bottom - 1));
        if (mark.kind == STimelineMark::EKind::Bar)
            painter.drawRect(box);
        else
            painter.drawEllipse(box);
    }
    painter.fillRect(QRect(QPoint(frame.tagLeft, frame.tagTop), QPoint(frame.tagRight, frame.tagBottom)), Qt::black);
    painter.setPen(Qt::white);
    const QString now = QString::fromStdString(frame.nowText);
    painter.drawText(QPoint(frame.nowTextRight - metrics.horizontalAdvance(now), frame.tagTop + metrics.ascent()), now);
}

void CView_Timeline::paintEvent(QPaintEvent*)
{
    // Also true after resizeEvent, which leaves a null pixmap of size 0 by 0.
    if (m_Buffer.size() != size())
        m_Buffer = QPixmap(size());
    {
        // The inner block ends this painter before the buffer is drawn to the screen; a pixmap
        // should not be read while a painter is still active on it.
        QPainter painter(&m_Buffer);
        PaintTimelineFrame(painter, BuildFrame(), rect(), GetSharedFont(0).font);
    }
    QPainter(this).drawPixmap(0, 0, m_Buffer);
}

void CView_Timeline::resizeEvent(QResizeEvent* event)
{
    CView::resizeEvent(event);
    m_Buffer = QPixmap();  // made again at the next paint
}

uint32_t CView_Timeline::OnDragEnter(const QMimeData*, Qt::KeyboardModifiers, const QPoint& point)
{
    std::vector<const CMatrix_Component*> dragged;
    for (CMatrix_Component* component : GetDraggedComponents())
        dragged.push_back(component);
    // The helper is told about the drag although the view takes no drop, so each enter has to be
    // matched by the OnDragLeave call in OnDragLeave or OnDrop.
    m_DropHelper.OnDragEnter(point, dragged);
    return kDropEffectNone;  // the graphic view only displays
}

uint32_t CView_Timeline::OnDragOver(const QMimeData*, Qt::KeyboardModifiers, const QPoint& point)
{
    m_DropHelper.OnDragOver(point);
    return kDropEffectNone;
}

bool CView_Timeline::OnDrop(const QMimeData*, uint32_t, const QPoint&)
{
    m_DropHelper.OnDragLeave();
    return false;
}

void CView_Timeline::OnDragLeave()
{
    m_DropHelper.OnDragLeave();
}

// --- CView_TimelineList ----------------------------------------------------------------------------------

CView_TimelineList::CView_TimelineList()
{
    // The list starts out empty. Rows come with OnInitialUpdate, when the view has its document.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_List = new CDragTreeWidget(this);
    m_List->beginDrag = [this] { BeginDrag(); };
    m_List->setRootIsDecorated(false);
    m_List->setColumnCount(3);
    m_List->setHeaderLabels({"Time", "Tag", "Name"});
    m_List->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_List->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_List->setDragEnabled(true);
    m_List->setDragDropMode(QAbstractItemView::DragOnly);
    m_List->setContextMenuPolicy(Qt::CustomContextMenu);
    m_List->header()->setSectionsClickable(true);
    m_List->header()->setSortIndicatorShown(true);
    const QFontMetrics metrics(m_List->font());
    m_List->setColumnWidth(0, metrics.horizontalAdvance("0000-00-00, 00:00:00.000") + 16);
    m_List->setColumnWidth(1, metrics.horizontalAdvance("DW000") + 16);
    m_List->setColumnWidth(2, 200);
    layout->addWidget(m_List);
    m_DropHelper.SetView(this);
    m_DropTarget.Register(this);
    // A heading click only re-sorts the rows already held; the events are not read again, so no
    // engine lock is taken.
    connect(m_List->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        m_Rows.ClickHeader(column);
        ShowRows();
    });
    connect(m_List, &QTreeWidget::itemDoubleClicked, this, [this] { ShowProperties(); });
    connect(m_List, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QTreeWidgetItem* hit = m_List->itemAt(at);
        if (hit)
            hit->setSelected(true);  // added to the selection
        // Built after the row is selected, because Delete and Property are enabled by the
        // selection at that moment. The unique_ptr frees the menu after use, which would otherwise
        // live as long as its parent view.
        std::unique_ptr<QMenu> menu(BuildContextMenu(hit != nullptr));
        // exec returns null when the menu is dismissed, and then no command runs. The position
        // arrives in viewport coordinates, so it is mapped from the viewport.
        if (QAction* chosen = menu->exec(m_List->viewport()->mapToGlobal(at)))
            OnCommand(chosen->data().toUInt());
    });
}

void CView_TimelineList::OnInitialUpdate()
{
    if (CFloatingWnd* frame = GetParentFrame())
        frame->setWindowTitle(timeline_views::kTitle);
    timeline_views::SetParentWidthAtMost(*this, 300);
    RebuildRows();
}

void CView_TimelineList::RebuildRows()
{
    if (CMatrix_Document* document = GetDocument())
    {
        // Covers only the reading of the events into m_Rows; the widget is filled after the lock
        // is released. Without a document the rows held before are shown again.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
        m_Rows.Fill(document->GetMatrix(), GetPreciseTime());
    }
    ShowRows();
}

void CView_TimelineList::ShowRows()
{
    // Must be read before clear() destroys the items. The selection is remembered by event
    // pointer, not by row number, so it follows its events when the order changes.
    const std::vector<CTimeline_Event*> keep = SelectedEvents();
    // Keeps the list from signalling selection changes while its items are torn down and made
    // again.
    const QSignalBlocker blocker(m_List);
    m_List->clear();
    for (const STimelineListRow& row : m_Rows.Rows())
    {
        auto* item = new QTreeWidgetItem(m_List);
        for (int column = 0; column < 3; ++column)
            item->setText(column, QString::fromStdString(CTimelineListRows::CellText(row, column)));
        item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(row.event)));
        item->setSelected(std::find(keep.begin(), keep.end(), row.event) != keep.end());
    }
    // The indicator only mirrors the order held by m_Rows; the tree widget does no sorting of its
    // own.
    m_List->header()->setSortIndicator(m_Rows.GetSortColumn(), m_Rows.IsAscending() ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// Adds the event's row to the selection without clearing it, so a caller wanting a single
// selection clears first. Returns false if no row shows the event.
bool CView_TimelineList::SelectEvent(const CTimeline_Event* event)
{
    for (int row = 0; row < m_List->topLevelItemCount(); ++row)
        if (timeline_views::EventOf(m_List->topLevelItem(row)) == event)
        {
            m_List->topLevelItem(row)->setSelected(true);
            return true;
        }
    return false;
}

// Walks the rows from top to bottom, so the result is in display order and its front is the
// topmost selected row, whichever was clicked first.
std::vector<CTimeline_Event*> CView_TimelineList::SelectedEvents() const
{
    std::vector<CTimeline_Event*> events;
    for (int row = 0; row < m_List->topLevelItemCount(); ++row)
        if (QTreeWidgetItem* item = m_List->topLevelItem(row); item->isSelected())
            if (CTimeline_Event* event = timeline_views::EventOf(item))
                events.push_back(event);
    return events;
}

void CView_TimelineList::OnUpdate(CView*, int32_t hint, CObject*)
{
    if (hint == timeline_views::kHintEventsChanged)
        RebuildRows();
}

// The caller owns the menu. Each action carries its command id as data, which the constructor's
// handler passes to OnCommand, and its enabled state comes from OnUpdateCommand, so the rules
// stand in one place.
QMenu* CView_TimelineList::BuildContextMenu(bool onRow)
{
    using namespace timeline_command;
    auto* menu = new QMenu(this);
    const auto add = [this, menu](const QString& text, uint32_t id) {
        QAction* action = menu->addAction(text);
        action->setData(id);
        SCommandState state;
        OnUpdateCommand(id, state);
        action->setEnabled(state.enabled);
    };
    add("&New Event", kNewEvent);
    if (onRow)
    {
        add("&Copy\tStrg+C", kCopy);
        add("&Delete\tStrg+X", kDelete);
        add("&Property", kProperty);
    }
    return menu;
}

// True means the id belongs to this view, even if the command found nothing to do; false leaves it
// to other handlers.
bool CView_TimelineList::OnCommand(uint32_t id)
{
    using namespace timeline_command;
    switch (id)
    {
    case kDelete:
        DeleteSelected();
        return true;
    case kNewWindow:
        if (CMatrix_Document* document = GetDocument())
            if (const CDocTemplate* docTemplate = GetDocumentTemplates().Get(timeline_views::kTimelineTemplate))
                GetEditorDocument().OpenEditorFrame(*document, *docTemplate);
        return true;
    case kNewEvent:
        NewEvent();
        return true;
    case kProperty:
        ShowProperties();
        return true;
    case kCopy:
        return true;  // off: see OnUpdateCommand
    default:
        return false;
    }
}

bool CView_TimelineList::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    using namespace timeline_command;
    switch (id)
    {
    case kNewEvent:  // a new event is kept in its channel's file: without a channel it would be lost
        state.enabled = HasTimelineChannel();
        return true;
    case kCopy:
        state.enabled = false;
        return true;
    case kProperty:
    case kDelete:
        state.enabled = !SelectedEvents().empty();
        return true;
    case kNewWindow:
        state.enabled = true;
        return true;
    default:
        return false;
    }
}

void CView_TimelineList::DeleteSelected()
{
    CMatrix_Document* document = GetDocument();
    const std::vector<CTimeline_Event*> events = SelectedEvents();
    if (!document || events.empty())
        return;
    // Cleared before deleting, so that a rebuild set off by the deletion does not carry pointers
    // of deleted events along in ShowRows. The loop runs over its own copy of the selection and is
    // not disturbed by such a rebuild.
    m_List->clearSelection();
    {
        // The deletion logs and traces each event and lets the list rebuild (hint 43).
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        for (CTimeline_Event* event : events)
            document->GetMatrix().DeleteScheduledEvent(event, timeline_views::kDeletedBy);
    }
    document->SetModifiedFlag(true);
    RebuildRows();
}

bool CView_TimelineList::HasTimelineChannel() const
{
    CMatrix_Document* document = GetDocument();
    if (!document)
        return false;
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
    return document->GetMatrix().GetTimelineChannels().GetCount() > 0;
}

void CView_TimelineList::NewEvent()
{
    CMatrix_Document* document = GetDocument();
    if (!document || !HasTimelineChannel())
        return;
    // The dialog runs without the engine lock; holding it would stall the engine for as long as
    // the user is typing.
    CDialog_TimelineEvent dialog(this);
    dialog.SetNewEvent(GetPreciseTime());
    if (dialog.DoModal() != QDialog::Accepted)
        return;
    std::string problem;
    const std::optional<timeline_event_dialog::SRuleValues> rule = timeline_event_dialog::RuleOf(dialog.Values(), problem);
    if (!rule)
        return;
    CTimeline_Event* event = nullptr;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        // The time is read again, since the dialog may have been open for long after SetNewEvent
        // was given its own.
        event = timeline_event_dialog::CreateEvent(document->GetMatrix(), dialog.Values(), *rule, GetPreciseTime());
    }
    if (!event)
        return;
    document->SetModifiedFlag(true);
    // The new row has to exist before SelectEvent can find it. The selection then survives the
    // rebuild set off by the hint below, because ShowRows restores it by pointer.
    RebuildRows();
    m_List->clearSelection();
    SelectEvent(event);
    event->UpdateAllViews(nullptr, timeline_views::kHintEventsChanged, event);
}

void CView_TimelineList::ShowProperties()
{
    CMatrix_Document* document = GetDocument();
    const std::vector<CTimeline_Event*> selected = SelectedEvents();
    if (!document || selected.empty())
        return;
    // With several rows selected only the topmost one is edited.
    CTimeline_Event* event = selected.front();
    CDialog_TimelineEvent dialog(this);
    dialog.SetEvent(event, GetPreciseTime());
    if (dialog.DoModal() != QDialog::Accepted)
        return;
    {
        // The event timer may run the event's commands meanwhile: removed ones are deleted here,
        // under the engine lock, through the deferred deletion.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        CMatrix& root = document->GetMatrix();
        // The pointer was taken before the dialog ran and may be stale by now, so it is looked up
        // in the matrix's list before anything is called on it. The check and the edits share one
        // write lock, so the event cannot vanish between them.
        if (!root.GetTimelineEvents().Contains(event))
            return;  // deleted while the dialog was open
        dialog.Actions().Apply();
        event->SetName(dialog.Values().name);
        event->SetComment(dialog.Values().comment);
        event->Touch(GetPreciseTime(), 0);
        root.MarkScheduledEventChanged(event);
    }
    document->SetModifiedFlag(true);
    RebuildRows();
    event->UpdateAllViews(nullptr, timeline_views::kHintEventsChanged, event);
}

void CView_TimelineList::BeginDrag()
{
    const std::vector<CTimeline_Event*> events = SelectedEvents();
    if (events.empty())
        return;
    // The drag list is shared by the program, so entries left by an earlier drag have to go before
    // this selection is added.
    ClearDragComponents();
    for (CTimeline_Event* event : events)
        AddDragComponent(event, 0, this);
    RunComponentDrag(m_List, kDropEffectCopy | kDropEffectMove | kDropEffectLink);
}

uint32_t CView_TimelineList::OnDragEnter(const QMimeData*, Qt::KeyboardModifiers, const QPoint& point)
{
    const std::vector<CMatrix_Component*> dragged = GetDraggedComponents();
    m_DropHelper.OnDragEnter(point, {dragged.begin(), dragged.end()});
    // Remembered for OnDragOver, which offers it only while the pointer is over a row.
    m_DropEffect = dragged.empty() ? kDropEffectNone : kDropEffectLink;
    return m_DropEffect;
}

uint32_t CView_TimelineList::OnDragOver(const QMimeData*, Qt::KeyboardModifiers keys, const QPoint& point)
{
    // Over the tab strip no row is involved: a drag holding at least one timeline event is
    // answered with the move effect, and other drags are refused.
    if (IsTabStripDrag(keys))
    {
        const std::vector<CMatrix_Component*> dragged = GetDraggedComponents();
        const bool events = std::any_of(dragged.begin(), dragged.end(),
                                        [](CMatrix_Component* c) { return dynamic_cast<CTimeline_Event*>(c) != nullptr; });
        return events ? kDropEffectMove : kDropEffectNone;
    }
    m_DropHelper.OnDragOver(point);
    if (m_DropEffect == kDropEffectNone)
        return kDropEffectNone;
    // The point is relative to the view, but itemAt expects viewport coordinates. Without the
    // mapping the row found would be off by the height of the header.
    return m_List->itemAt(m_List->viewport()->mapFrom(this, point)) ? m_DropEffect : kDropEffectNone;
}

bool CView_TimelineList::OnDrop(const QMimeData*, uint32_t effect, const QPoint& point)
{
    m_DropHelper.OnDragLeave();
    m_DropEffect = kDropEffectNone;
    // Only a link adds commands to an event; a drop with just the move or copy effect is declined.
    if (!(effect & kDropEffectLink))
        return false;
    QTreeWidgetItem* item = m_List->itemAt(m_List->viewport()->mapFrom(this, point));
    CTimeline_Event* event = timeline_views::EventOf(item);
    if (!event)
        return false;
    // The target becomes the one selected row, so the user sees which event received the commands.
    m_List->clearSelection();
    m_List->setCurrentItem(item);
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        // Changes the event's commands under the write lock, as the event timer may run them at
        // the same time.
        event->AddDroppedCommands(GetDraggedComponents());
    }
    if (CMatrix_Document* document = GetDocument())
        document->SetModifiedFlag(true);
    return true;
}

void CView_TimelineList::OnDragLeave()
{
    m_DropHelper.OnDragLeave();
    // Reset so that nothing is offered until the next OnDragEnter has looked at its components.
    m_DropEffect = kDropEffectNone;
}

// Ties each class name to a factory. It has to run before a frame that names one of these views is
// opened.
void RegisterTimelineViews()
{
    RegisterViewClass("CView_Timeline", [] { return new CView_Timeline; });
    RegisterViewClass("CView_TimelineList", [] { return new CView_TimelineList; });
}
