/*
 * Draws one monitor wall on a scrollable canvas and turns mouse input, commands and signal drops
 * into changes to it. The canvas widget forwards paint and mouse events to the view, which holds
 * the state: the wall, the selection and one open placement or move. Such a drag runs from a press
 * or a kind command through Move, which keeps the snapped candidate rectangle, to Release, which
 * applies it, and EndDrag, which clears it. Wall changes are made under a write lock on the
 * engine, painting under a read lock. The wall pointer is set in OnInitialUpdate and becomes null
 * when the wall is deleted.
 */
#include "ui/views/monitor_wall_view.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRadioButton>
#include <QRubberBand>
#include <QScrollArea>
#include <QTabBar>
#include <QVBoxLayout>

#include "app/editor/floating_wnd.h"
#include "app/editor/frame_family.h"
#include "core/read_write_lock.h"
#include "document/drag_components.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "ui/controls/dialog_bar.h"
#include "model/monitor_wall.h"
#include "model/signal.h"
#include "engine/request_queue.h"
#include "ui/dialogs/objects/find_group_rack_dialogs.h"
#include "ui/dialogs/objects/monitor_wall_dialogs.h"

namespace monitor_wall_view {

// The hints travel as plain integers through UpdateAllViews, so each value must equal the number
// its sender passes; a changed value here would make OnUpdate ignore that event.
constexpr int32_t kHintObjectChanged = 2;
constexpr int32_t kHintMonitorWallsChanged = 9;
constexpr int32_t kHintMonitorWallDisplayAssigned = 10;
constexpr int32_t kHintTargetSwitched = 21;
constexpr int32_t kHintConfigurationRedraw = 26;
constexpr int32_t kHintSignalsSwitched = 47;
constexpr int32_t kHintMonitorWallDeleting = 67;
// Half the side, in pixels, of the square around the press point inside which a pointer movement
// still counts as a click.
constexpr int kClickSlack = 4;
/// The frame's radio buttons, numbered from 1300 in the frame's order.
constexpr int kAmdButton = 1300;
constexpr int kUmdButton = 1301;

// SRect's right and bottom lie just outside the area, while a QRect built from two points includes
// both. For left 40 and right 88 the result covers columns 40 to 87, so the width stays 48.
QRect ToQt(const monitor_wall::SRect& r) { return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1)); }

// Walks the components of the current drag and returns the first that is a signal, or null when
// there is none. Other dragged components are skipped, so a mixed drag still delivers its first
// signal.
CmSignal* FirstDraggedSignal()
{
    DragPosition position = GetFirstDragPosition();
    while (CDragComponent* entry = GetNextDragComponent(position))
        if (auto* signal = dynamic_cast<CmSignal*>(entry->GetComponent()))
            return signal;
    return nullptr;
}

}  // namespace monitor_wall_view

// --- the canvas ----------------------------------------------------------------------------------

CMonitorWallCanvas::CMonitorWallCanvas(CView_MonitorWallEdit& view) : m_View(view)
{
    // Without tracking, Qt sends move events only while a button is held, but a placement started
    // by a command has to follow the pointer before any button is pressed.
    setMouseTracking(true);
    // Qt no longer clears the background before a paint event, so Paint must cover the whole clip
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CMonitorWallCanvas::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    m_View.Paint(painter, event->rect());
}

void CMonitorWallCanvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_View.Press(event->position().toPoint());
}

// Every movement is forwarded, with or without a button; Move returns early unless a drag is open
// or is just starting.
void CMonitorWallCanvas::mouseMoveEvent(QMouseEvent* event) { m_View.Move(event->position().toPoint()); }

void CMonitorWallCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_View.Release(event->position().toPoint());
}

// Qt sends this in place of the second press, so by then the first press has already selected the
// item in the Layout tab.
void CMonitorWallCanvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_View.OpenPlaceProperties(event->position().toPoint());
}

// --- the view ------------------------------------------------------------------------------------

CView_MonitorWallEdit::CView_MonitorWallEdit()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_Scroll = new QScrollArea(this);
    m_Canvas = new CMonitorWallCanvas(*this);
    m_Scroll->setWidget(m_Canvas);
    layout->addWidget(m_Scroll);
    // The band is a child of the canvas, so its geometry uses the same wall pixels as the items
    // and it scrolls with them.
    m_Band = new QRubberBand(QRubberBand::Rectangle, m_Canvas);
    m_DropTarget.Register(this);
    m_DropHelper.SetView(this);
}

QWidget* CView_MonitorWallEdit::Canvas() const { return m_Canvas; }

// Built anew on each call, so it follows a change of the rack count at once. Without a wall it
// describes a single rack of height 64, which keeps Refresh usable.
monitor_wall::CLayout CView_MonitorWallEdit::Layout() const
{
    return m_pWall ? monitor_wall::CLayout(m_pWall->GetColumns(), m_pWall->GetHeight()) : monitor_wall::CLayout(1, 64);
}

// The wall has to be fetched first, because the title, the radio buttons and the canvas size are
// all derived from it. If the subject is not a wall, the pointer stays null and the other methods
// do without it.
void CView_MonitorWallEdit::OnInitialUpdate()
{
    m_pWall = DynamicDowncast<CMonitorWall>(GetSubject());
    SetTitle();
    if (QTabBar* tabs = ReplaceFrameTabs(GetParentFrame(), {"Layout", "Current"}, 0))
        connect(tabs, &QTabBar::currentChanged, this, [this](int tab) {
            // Tab 1, "Current", gives mode 0 and the "Layout" tab gives -1. IsLayoutMode tests for
            // a negative value, and DropSignalAt passes the mode on to the item.
            m_Mode = tab == 1 ? 0 : -1;
            m_Canvas->update();
        });
    if (m_pWall)
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        m_pWall->UpdateItemLinks(false);
    }
    BindLineButtons();
    Refresh();
}

void CView_MonitorWallEdit::BindLineButtons()
{
    auto* family = dynamic_cast<CFrame_Family*>(GetParentFrame());
    CDialogBar* bar = family ? family->GetDialogBar() : nullptr;
    if (!bar || !m_pWall)
        return;
    // The frame's radio buttons "AMD" and "UMD" (in that order): the wall's primary line.
    const struct
    {
        int control;
        int32_t line;
    } buttons[] = {{monitor_wall_view::kAmdButton, 1}, {monitor_wall_view::kUmdButton, 0}};
    for (const auto& button : buttons)
        if (auto* radio = dynamic_cast<QRadioButton*>(bar->FindControl(button.control)))
        {
            // Set before the connection is made, so that showing the wall's present line does not
            // itself call SetPrimaryLine.
            radio->setChecked(m_pWall->GetActiveLine() == button.line);
            const int32_t line = button.line;
            // In a change from one line to the other, toggled fires for the button going off as
            // well as for the one going on; acting on "on" alone gives one change per click. The
            // line is captured by value because the table ends with this method.
            connect(radio, &QRadioButton::toggled, this, [this, line](bool on) {
                if (on)
                    SetPrimaryLine(line);
            });
        }
}

void CView_MonitorWallEdit::SetPrimaryLine(int32_t line)
{
    CMatrix_Document* document = GetDocument();
    // Choosing the line that is already active returns here, so it neither marks the document
    // modified nor sends a hint.
    if (!m_pWall || m_pWall->GetActiveLine() == line)
        return;
    {
        // The inner block ends the write lock before the repaint and the notification, since the
        // views redraw from the wall and Paint takes the same lock for reading.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        m_pWall->SetActiveLine(line);
        m_pWall->SetModified(m_pWall);
    }
    m_Canvas->update();
    if (document)
    {
        document->SetModifiedFlag(true);
        document->UpdateAllViews(nullptr, monitor_wall_view::kHintMonitorWallsChanged, m_pWall);
    }
}

void CView_MonitorWallEdit::SetTitle()
{
    if (CFloatingWnd* frame = GetParentFrame())
        frame->setWindowTitle(QString::fromStdString("Monitor Wall Edit - " + CMonitorWall::DisplayNameOf(m_pWall)));
}

// Needed after a change of the rack count, because the canvas has the fixed size of the layout and
// the scroll area takes its range from it. Elsewhere an update of the canvas is enough.
void CView_MonitorWallEdit::Refresh()
{
    const monitor_wall::SRect canvas = Layout().Canvas();
    m_Canvas->resize(canvas.Width(), canvas.Height());
    m_Canvas->update();
}

void CView_MonitorWallEdit::OnUpdate(CView*, int32_t hint, CObject* object)
{
    using namespace monitor_wall_view;
    // The deletion of another wall does not match here, nor is its hint in the list below, so it
    // leaves this view untouched.
    if (hint == kHintMonitorWallDeleting && m_pWall && object == m_pWall)
    {
        // The wall and item pointers are dropped before the frame closes, so that anything painted
        // or handled during the closing finds no wall.
        m_pWall = nullptr;
        m_Selected = m_Moving = nullptr;
        if (CFloatingWnd* frame = GetParentFrame())
            frame->close();
        return;
    }
    // A switch redraws the whole wall: the frames show their pictures' current sources.
    if (hint == kHintObjectChanged || hint == kHintConfigurationRedraw || hint == kHintMonitorWallsChanged ||
        hint == kHintMonitorWallDisplayAssigned || hint == kHintTargetSwitched || hint == kHintSignalsSwitched)
        m_Canvas->update();
}

// Draws from back to front: background, racks, the rack buttons of the Layout tab, then the items.
// The read lock is held from the first access to the wall to the end, so the engine cannot change
// the items halfway through.
void CView_MonitorWallEdit::Paint(QPainter& painter, const QRect& clip)
{
    using monitor_wall_view::ToQt;
    // Comes before the test for a wall, because the canvas is declared opaque and would otherwise
    // keep old pixels when there is none.
    painter.fillRect(clip, palette().button());
    if (!m_pWall)
        return;
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
    const monitor_wall::CLayout layout = Layout();
    const std::vector<std::string>& names = m_pWall->GetColumnNames();
    for (int rack = 0; rack < layout.Racks(); ++rack)
    {
        const QRect header = ToQt(layout.Header(rack));
        painter.fillRect(header, palette().button().color().lighter(110));
        painter.setPen(palette().light().color());
        painter.drawRect(header);
        painter.setPen(Qt::blue);
        // The list of names can be shorter than the number of racks. A rack without an entry, or
        // with an empty one, shows its number counted from one, so rack 0 reads "1".
        const std::string name = static_cast<size_t>(rack) < names.size() ? names[static_cast<size_t>(rack)] : std::string();
        painter.drawText(header.adjusted(0, 2, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
                         QString::fromStdString(name.empty() ? std::to_string(rack + 1) : name));
        const QRect body = ToQt(layout.Rack(rack));
        painter.setPen(palette().dark().color());
        painter.drawRect(body.adjusted(6, 6, -6, -6));
        painter.setPen(palette().light().color());
        painter.drawRect(body);
        painter.setPen(palette().dark().color());
        painter.drawRect(ToQt(layout.Footer(rack)));
    }
    if (IsLayoutMode())
    {
        painter.setPen(Qt::black);
        const QRect add = ToQt(layout.AddRackButton());
        painter.drawRect(add);
        painter.drawText(add, Qt::AlignCenter, "+");
        // The layout returns no remove button when there is just one rack, so the last rack cannot
        // be taken away.
        if (const std::optional<monitor_wall::SRect> remove = layout.RemoveRackButton())
        {
            painter.drawRect(ToQt(*remove));
            painter.drawText(ToQt(*remove), Qt::AlignCenter, "-");
        }
    }
    for (CMonitorWall_Item* item : m_pWall->GetItems())
    {
        // The item list can hold null entries, since a removed item leaves its slot behind.
        if (!item)
            continue;
        const auto& r = item->GetRect();
        // The item's rectangle is left, top, right, bottom with the last two exclusive, hence the
        // minus one for Qt's inclusive corner.
        const QRect rect(QPoint(r[0], r[1]), QPoint(r[2] - 1, r[3] - 1));
        if (!rect.intersects(clip))
            continue;
        if (auto* frame = dynamic_cast<CMonitorWall_Frame*>(item))
        {
            PaintFrame(painter, *frame, rect);
            continue;
        }
        painter.setPen(item == m_Selected ? palette().highlight().color() : QColor(Qt::black));
        const bool display = dynamic_cast<CMonitorWall_Display*>(item) != nullptr;
        painter.setBrush(display ? QColor(40, 40, 40) : QColor(70, 90, 120));
        painter.drawRect(rect.adjusted(1, 1, -1, -1));
        painter.setPen(display ? QColor(255, 200, 0) : QColor(Qt::white));
        std::string text;
        if (auto* monitor = dynamic_cast<CMonitorWall_Monitor*>(item))
        {
            // The Layout tab shows the signal assigned to the monitor, the Current tab the source
            // it is showing now. Items that are not monitors keep an empty text.
            CmSignal* shown = IsLayoutMode() ? monitor->GetSignal() : monitor->GetCurrentSource();
            text = shown ? shown->GetDisplayName() : std::string();
        }
        painter.drawText(rect.adjusted(3, 2, -3, -2), Qt::AlignCenter | Qt::TextWordWrap, QString::fromStdString(text));
    }
    painter.setBrush(Qt::NoBrush);
}

// Works in both tabs, but just for display places; on any other item, or on empty space, it
// returns false and changes nothing.
bool CView_MonitorWallEdit::OpenPlaceProperties(QPoint point)
{
    CMatrix_Document* document = GetDocument();
    auto* place = dynamic_cast<CMonitorWall_Display*>(ItemAt(point));
    if (!document || !m_pWall || !place)
        return false;
    // The press before the double-click may have armed a move. It is ended here so that no drag
    // stays open while the modal dialog takes the input.
    EndDrag();
    CDialog_NewMonitorDisplay dialog(document->GetMatrix(), *m_pWall, place, this);
    if (dialog.DoModal() != QDialog::Accepted)
        return false;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        // A display picked in the dialog is bound directly. Otherwise the place receives the
        // number typed, with zero or a negative entry passed as 0.
        if (dialog.m_Chosen)
            place->SetMonitorDisplay(dialog.m_Chosen);
        else
            place->AcceptNewDisplay(nullptr, dialog.m_Number > 0 ? static_cast<uint32_t>(dialog.m_Number) : 0);
        m_pWall->SetModified(m_pWall);
    }
    document->SetModifiedFlag(true);
    document->UpdateAllViews(nullptr, CMonitorWall_Display::kHintNewDisplay, place);
    m_Canvas->update();
    return true;
}

void CView_MonitorWallEdit::PaintFrame(QPainter& painter, CMonitorWall_Frame& frame, const QRect& rect)
{
    // One raised cell per picture; a picture with a signal shows it at the bottom of a sunken
    // box and its current source above a line ("---" without one).
    const monitor_wall::SRect area{rect.left(), rect.top(), rect.right() + 1, rect.bottom() + 1};
    const std::vector<monitor_wall::SRect> cells =
        monitor_wall::FramePictureCells(area, frame.GetPictureCount(), frame.GetType() == CMonitorWall_Frame::eeFrame_OneNarrow);
    // A frame without pictures yields no cells and would be invisible, so a plain box is drawn in
    // its place.
    if (cells.empty())
    {
        painter.setPen(Qt::black);
        painter.setBrush(palette().button());
        painter.drawRect(rect.adjusted(1, 1, -1, -1));
    }
    for (size_t i = 0; i < cells.size(); ++i)
    {
        // An outline drawn with a one-pixel pen reaches one pixel past the rectangle's size. A
        // cell from 40 to 76 is cut to width 35, and its outline then ends at column 75, inside
        // the cell.
        const QRect cell = monitor_wall_view::ToQt(cells[i]).adjusted(0, 0, -1, -1);
        painter.setBrush(palette().button());
        painter.setPen(&frame == m_Selected ? palette().highlight().color() : palette().dark().color());
        painter.drawRect(cell);
        // Cells and pictures share one index, so cell i belongs to picture i; a picture without a
        // signal keeps its bare cell.
        CmSignal* shown = frame.GetPictures().GetAt(static_cast<int>(i));
        if (!shown)
            continue;
        // The 12 pixels left free at the bottom hold the signal's name.
        const QRect inner = cell.adjusted(2, 2, -2, -12);
        painter.setPen(palette().dark().color());
        painter.setBrush(palette().base());
        painter.drawRect(inner);
        painter.setPen(Qt::blue);
        painter.drawText(QRect(cell.left(), inner.bottom(), cell.width(), 12), Qt::AlignCenter,
                         QString::fromStdString(shown->GetDisplayName()));
        CmSignal* source = shown->GetSource();
        if (source)
        {
            const int line = inner.top() + inner.height() / 2;
            painter.drawLine(inner.left() + 2, line, inner.right() - 2, line);
            painter.drawText(QRect(inner.left(), inner.top(), inner.width(), line - inner.top()), Qt::AlignCenter,
                             QString::fromStdString(source->GetDisplayName()));
        }
        else
            painter.drawText(inner, Qt::AlignCenter, "---");
    }
    painter.setBrush(Qt::NoBrush);
}

// On overlapping items the first in list order wins, although Paint draws the later one on top.
CMonitorWall_Item* CView_MonitorWallEdit::ItemAt(QPoint point) const
{
    if (!m_pWall)
        return nullptr;
    for (CMonitorWall_Item* item : m_pWall->GetItems())
        if (item && item->Contains(point.x(), point.y()))
            return item;
    return nullptr;
}

// Tests the point in a fixed order: rack buttons, rack headers, then items. Presses do nothing in
// the Current tab, so the layout cannot be changed there.
void CView_MonitorWallEdit::Press(QPoint point)
{
    if (!m_pWall || !IsLayoutMode())
        return;
    CMatrix_Document* document = GetDocument();
    const monitor_wall::CLayout layout = Layout();
    if (m_Placing)
        return;  // the placement ends at the button up
    if (layout.AddRackButton().Contains(point.x(), point.y()) ||
        (layout.RemoveRackButton() && layout.RemoveRackButton()->Contains(point.x(), point.y())))
    {
        const bool add = layout.AddRackButton().Contains(point.x(), point.y());
        {
            CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
            m_pWall->SetColumnCount(m_pWall->GetColumns() + (add ? 1 : -1));
            m_pWall->SetModified(m_pWall);
        }
        if (document)
            document->SetModifiedFlag(true);
        Refresh();
        return;
    }
    if (const int rack = layout.HeaderAt(point.x(), point.y()); rack >= 0)
    {
        // The dialog runs before the lock is taken, so the engine is not held up while the user
        // types; the lock covers just the storing of the name.
        CDialog_ModifyRackName dialog(this);
        const std::vector<std::string>& names = m_pWall->GetColumnNames();
        dialog.m_Name = static_cast<size_t>(rack) < names.size() ? names[static_cast<size_t>(rack)] : std::string();
        if (dialog.DoModal() == QDialog::Accepted)
        {
            {
                CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
                m_pWall->SetColumnName(rack, dialog.m_Name);
            }
            if (document)
                document->SetModifiedFlag(true);
            m_Canvas->update();
        }
        return;
    }
    // A press on empty space yields null and thereby clears the selection.
    m_Selected = m_Moving = ItemAt(point);
    if (m_Moving)
    {
        const auto& r = m_Moving->GetRect();
        // The distance from the item's corner to the pointer. Move subtracts it, so the item keeps
        // its place under the pointer instead of jumping to it.
        m_Offset = point - QPoint(r[0], r[1]);
        // A press at x 100 gives the columns 96 to 103; reaching 95 or 104 starts the move.
        m_ClickRect = QRect(point - QPoint(monitor_wall_view::kClickSlack, monitor_wall_view::kClickSlack),
                            QSize(2 * monitor_wall_view::kClickSlack, 2 * monitor_wall_view::kClickSlack));
    }
    m_Canvas->update();
}

// Opens the drag once the pointer leaves the click square, then snaps the rectangle under the
// pointer and shows it in the band. The wall itself is not changed until Release.
void CView_MonitorWallEdit::Move(QPoint point)
{
    if (m_Moving && !m_bDragging && !m_ClickRect.contains(point))
    {
        m_ClickRect = {};
        m_bDragging = true;
    }
    if (!m_bDragging)
        return;
    int w = 0, h = 0;
    if (m_Placing)
    {
        w = m_Placing->width;
        h = m_Placing->height;
    }
    else if (m_Moving)
    {
        const auto& r = m_Moving->GetRect();
        w = r[2] - r[0];
        h = r[3] - r[1];
    }
    // For a new 48-pixel wide item the offset is 24, so a pointer at x 70 asks for a left edge of
    // 46, which Snap then moves onto the grid.
    const QPoint at = point - m_Offset;
    m_Candidate = Layout().Snap(at.x(), at.y(), w, h);
    const monitor_wall::SRect& c = m_Candidate.rect;
    m_Band->setGeometry(QRect(QPoint(c.left, c.top), QSize(c.Width(), c.Height())));
    m_Band->show();
}

void CView_MonitorWallEdit::Release(QPoint point)
{
    // A plain click ends here: the move is dropped, but the selection made by Press stays.
    if (!m_bDragging || !m_pWall || !IsLayoutMode())
    {
        EndDrag();
        return;
    }
    // Recomputes the candidate for the point of release, which may differ from that of the last
    // move event.
    Move(point);
    CMatrix_Document* document = GetDocument();
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        const monitor_wall::SRect& c = m_Candidate.rect;
        const CMonitorWall_Item::Rect rect{c.left, c.top, c.right, c.bottom};
        // Tested first, so a moved item dropped below its rack is removed. A new placement dropped
        // there matches no branch and adds nothing.
        if (m_Moving && m_Candidate.outside)
        {
            // The selection must not keep pointing at an item that has been taken off the wall.
            if (m_Selected == m_Moving)
                m_Selected = nullptr;
            m_pWall->RemoveItem(m_Moving);
            m_Moving = nullptr;
        }
        else if (m_Candidate.valid && m_Placing)
        {
            // The kind's class selects which item is created, with a frame for anything that is
            // neither monitor nor display. The kind's command number is stored as the item's type.
            const CRuntimeClass* cls = m_Placing->itemClass == monitor_wall::SKind::Monitor ? MV_RUNTIME_CLASS(CMonitorWall_Monitor)
                                       : m_Placing->itemClass == monitor_wall::SKind::Display
                                           ? MV_RUNTIME_CLASS(CMonitorWall_Display)
                                           : MV_RUNTIME_CLASS(CMonitorWall_Frame);
            if (CMonitorWall_Item* item = m_pWall->AddItem(cls))
                item->SetPlacement(rect, static_cast<int32_t>(m_Placing->command));
        }
        else if (m_Candidate.valid && m_Moving)
            m_Moving->SetPlacement(rect, m_Moving->GetType());
        // Placing, moving or removing an item changes the arrangement, so the links are refreshed
        // under the same lock, before a repaint can read them.
        m_pWall->UpdateItemLinks(false);
        m_pWall->SetModified(m_pWall);
    }
    if (document)
        document->SetModifiedFlag(true);
    EndDrag();
}

// Returns to the idle state from a placement, a move or no drag at all, so it can be called at any
// time. The selection is left alone.
void CView_MonitorWallEdit::EndDrag()
{
    m_Band->hide();
    m_bDragging = false;
    m_Placing = nullptr;
    m_Moving = nullptr;
    m_ClickRect = {};
    // The mouse is grabbed for a placement but not for a move, so it is released just when the
    // canvas holds it.
    if (m_Canvas->mouseGrabber() == m_Canvas)
        m_Canvas->releaseMouse();
    m_Canvas->update();
}

// Returns true for a command that belongs to this view even if nothing could be done, for example
// a removal without a selection; false leaves the command to others.
bool CView_MonitorWallEdit::OnCommand(uint32_t id)
{
    using namespace monitor_wall_command;
    if (id == kRemove)
    {
        if (m_pWall && m_Selected && IsLayoutMode())
        {
            {
                CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
                m_pWall->RemoveItem(m_Selected);
            }
            m_Selected = nullptr;
            if (GetDocument())
                GetDocument()->SetModifiedFlag(true);
            m_Canvas->update();
        }
        return true;
    }
    if (const monitor_wall::SKind* kind = monitor_wall::FindKind(id))
    {
        if (!m_pWall || !IsLayoutMode())
            return true;
        // A placement: the rectangle follows the pointer (its centre) until the button goes up.
        m_Placing = kind;
        // A placement and a move exclude each other. Clearing the item also keeps Release from
        // taking its removal branch for a placement.
        m_Moving = nullptr;
        m_bDragging = true;
        // Half the kind's size puts the pointer at the centre of the new item.
        m_Offset = QPoint(kind->width / 2, kind->height / 2);
        if (m_Canvas->isVisible())
            m_Canvas->grabMouse();
        return true;
    }
    return false;
}

bool CView_MonitorWallEdit::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    using namespace monitor_wall_command;
    if (id == kRemove)
    {
        state.enabled = m_Selected && IsLayoutMode();
        return true;
    }
    // Ids in this range without a kind are answered as well, but disabled.
    if (id >= kFirstKind && id <= kLastKind)
    {
        // The icon drags of the Current tab are not part of this editor: only placements.
        state.enabled = m_pWall && IsLayoutMode() && monitor_wall::FindKind(id);
        return true;
    }
    return false;
}

// Decides once per drag whether a signal is welcome at all; OnDragOver then adds the test for an
// item under the pointer. The Layout tab admits any signal here, the Current tab just sources, and
// DropSignalAt checks again at the drop.
uint32_t CView_MonitorWallEdit::OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point)
{
    std::vector<const CMatrix_Component*> components;
    DragPosition position = GetFirstDragPosition();
    while (CDragComponent* entry = GetNextDragComponent(position))
        components.push_back(entry->GetComponent());
    m_DropHelper.OnDragEnter(point, components);
    CmSignal* signal = monitor_wall_view::FirstDraggedSignal();
    m_DropEffect = signal && (IsLayoutMode() || signal->IsSource()) ? kDropEffectLink : 0;
    return OnDragOver(data, keys, point);
}

uint32_t CView_MonitorWallEdit::OnDragOver(const QMimeData*, Qt::KeyboardModifiers, const QPoint& point)
{
    m_DropHelper.OnDragOver(point);
    // The point arrives in view coordinates. Mapping it to the canvas accounts for the scroll
    // position.
    return m_DropEffect && ItemAt(m_Canvas->mapFrom(this, point)) ? m_DropEffect : 0;
}

bool CView_MonitorWallEdit::OnDrop(const QMimeData*, uint32_t, const QPoint& point)
{
    m_DropHelper.OnDragLeave();
    // Copied before the field is reset, so the drop still knows its verdict while the next drag
    // starts from zero.
    const uint32_t effect = m_DropEffect;
    m_DropEffect = 0;
    return effect != 0 && DropSignalAt(m_Canvas->mapFrom(this, point));
}

void CView_MonitorWallEdit::OnDragLeave()
{
    m_DropHelper.OnDragLeave();
    m_DropEffect = 0;
}

bool CView_MonitorWallEdit::DropSignalAt(QPoint point)
{
    CMonitorWall_Item* item = ItemAt(point);
    CmSignal* signal = monitor_wall_view::FirstDraggedSignal();
    if (!item || !signal)
        return false;
    // In the layout a target is offered as it is; any other signal, and every signal in the
    // Current tab, only when it is a source.
    if (!(IsLayoutMode() && signal->IsTarget()) && !signal->IsSource())
        return false;
    int32_t accepted = 0;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        // The item itself decides; zero means that it refused, and the document is then not marked
        // modified. The point goes along so that the item can tell where it was hit.
        accepted = item->DropSignal(signal, m_Mode, point.x(), point.y());
    }
    if (accepted && GetDocument())
        GetDocument()->SetModifiedFlag(true);
    m_Canvas->update();
    return accepted != 0;
}

// Must run before a wall editor is opened by this name, since the view is created through the
// registered factory.
void RegisterMonitorWallEditView()
{
    RegisterViewClass("CView_MonitorWallEdit", [] { return new CView_MonitorWallEdit; });
}
