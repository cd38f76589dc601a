/*
 * Draws a monitor display's lines of segments on a scrollable canvas and lets the user edit them
 * with mouse, keys, menus, dialogs and drops. The canvas widget forwards its events to the view,
 * which maps pixels to dots through a CCanvas built from the display's format and finds segments
 * by line and index. A drag changes edit rects alone until Release stores the result. Changes to
 * stored segments are made under a write lock on g_EngineLock, while painting holds the read lock.
 * A selection or drag refers to items of the current display, so both are dropped before that
 * display or its items go away.
 */
#include "ui/views/monitor_display_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "app/application.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/frame_family.h"
#include "app/editor/shared_fonts.h"
#include "core/read_write_lock.h"
#include "document/drag_components.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "gadgets/gadget_parameter.h"
#include "model/matrix.h"
#include "model/monitor_display.h"
#include "model/monitor_wall.h"
#include "model/signal.h"
#include "timing/count_timer.h"
#include "timing/gpi.h"
#include "timing/gpi_item.h"
#include "ui/controls/dialog_bar.h"
#include "ui/dialogs/objects/monitor_wall_dialogs.h"
#include "ui/views/monitor_segment_style.h"

namespace monitor_display_view {

using monitor_display::CCanvas;
using monitor_display::SDotRect;
using monitor_display::SPixelRect;

// OnUpdate compares incoming hints with these numbers, so they must stay equal to the values that
// senders pass. The view itself sends kHintMonitorDisplayChanged after a change of kind or of the
// automatic setting.
constexpr int32_t kHintObjectChanged = 2;
constexpr int32_t kHintMonitorWallsChanged = 9;
constexpr int32_t kHintMonitorDisplaysChanged = 19;
constexpr int32_t kHintMonitorDisplayChanged = 20;
constexpr int32_t kHintMonitorDisplayDeleting = 66;
// The phase flips once per interval, so a full cycle of both phases takes 2000 ms.
constexpr int kBlinkMs = 1000;
constexpr const char* kTallyLayoutKey = "UMD8804 Tally Layout";

const QColor kFrameBlue(64, 64, 255);
const QColor kSelectedCyan(0, 255, 255);
const QColor kBoundGreen(0, 255, 0);
const QColor kOwnTextOrange(255, 128, 0);

// The right and bottom of an SPixelRect lie one past its last pixel, as DrawGrip's "r.right - 1"
// shows. Passing width and height keeps that extent, whereas QRect's own right() is inclusive.
QRect ToQt(const SPixelRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

// With working set, the result is the edit rect, which has meaning only during a drag, after Press
// has filled it. The array order is left, top, right, bottom, and ItemRectOf must keep the same
// order.
SDotRect DotRectOf(const CMonitorDisplay_Item& item, bool working)
{
    const auto& r = working ? item.GetEditRect() : item.GetRect();
    return {r[0], r[1], r[2], r[3]};
}

CMonitorDisplay_Item::Rect ItemRectOf(const SDotRect& r) { return {r.left, r.top, r.right, r.bottom}; }

/// A component a segment shows: a signal, a gadget parameter or a timer.
bool IsSegmentComponent(const CMatrix_Component* component)
{
    return dynamic_cast<const CmSignal*>(component) || dynamic_cast<const CGadget_Parameter*>(component) ||
           dynamic_cast<const CTimer*>(component);
}

// Takes the first match in drag order and ignores the rest of the dragged components. With gpi
// set, a non-null result is certain to be a CGpi, which DropAt relies on for its static_cast.
CMatrix_Component* FirstDragged(bool gpi)
{
    for (CMatrix_Component* component : GetDraggedComponents())
        if (gpi ? dynamic_cast<CGpi*>(component) != nullptr : IsSegmentComponent(component))
            return component;
    return nullptr;
}

QColor LampColour(monitor_display::SLamp::EColour colour)
{
    switch (colour)
    {
    case monitor_display::SLamp::Red: return QColor(255, 0, 0);
    case monitor_display::SLamp::Green: return QColor(0, 255, 0);
    default: return QColor(255, 255, 0);
    }
}

/// The triangle of a grip: pointing right from the left edge or left from the right edge.
void DrawGrip(QPainter& painter, const SPixelRect& r, bool pointsRight)
{
    // The triangle is filled with the painter's current brush, so callers set one first and clear
    // it afterwards. For left 10, right 18, top 0, bottom 9 and pointsRight, the corners are
    // (10,0), (17,4) and (10,8).
    const int mid = (r.top + r.bottom) / 2;
    const QPoint points[3] = {pointsRight ? QPoint(r.left, r.top) : QPoint(r.right - 1, r.top),
                              pointsRight ? QPoint(r.right - 1, mid) : QPoint(r.left, mid),
                              pointsRight ? QPoint(r.left, r.bottom - 1) : QPoint(r.right - 1, r.bottom - 1)};
    painter.drawPolygon(points, 3);
}

/// "TIME" in white in the 16-pixel font over a time segment, clipped to it.
void DrawTimeCaption(QPainter& painter, const monitor_display::CCanvas::STimeCaption& caption)
{
    // Font, pen and clip are changed below. Without save and restore the clip would cut off
    // everything PaintLine draws after the caption.
    painter.save();
    painter.setClipRect(ToQt(caption.clip));
    painter.setFont(GetSharedFont(1).font);
    painter.setPen(Qt::white);
    const QFontMetrics metrics(painter.font());
    const QString text = "TIME";
    // drawText takes the left end of the baseline. Half the text width centres it, and when
    // caption.y is the top of the text rather than its baseline, the font's ascent is added to
    // reach the baseline.
    const int x = caption.centreX - metrics.horizontalAdvance(text) / 2;
    painter.drawText(x, caption.atBaseline ? caption.y : caption.y + metrics.ascent(), text);
    painter.restore();
}

}  // namespace monitor_display_view

// --- the canvas ----------------------------------------------------------------------------------

CMonitorDisplayCanvas::CMonitorDisplayCanvas(CView_MonitorDisplayEdit& view) : m_View(view)
{
    // Strong focus lets a click give the canvas the keyboard, which the arrow keys and Escape
    // need. The opaque attribute stops Qt from erasing the background, so the paint event has to
    // cover its whole rect itself; Paint does so by filling the clip first.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CMonitorDisplayCanvas::paintEvent(QPaintEvent* event)
{
    // Drawn into one picture of the canvas and copied in one go, so a drag does not flicker.
    QPixmap picture(size());
    {
        // The inner scope ends this painter before the pixmap is copied. The pixmap has the full
        // canvas size, so canvas coordinates apply unchanged, but outside the event rect it may
        // hold undefined pixels and just that rect is copied.
        QPainter painter(&picture);
        m_View.Paint(painter, event->rect());
    }
    QPainter(this).drawPixmap(event->rect(), picture, event->rect());
}

void CMonitorDisplayCanvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_View.Press(event->position().toPoint());
    else if (event->button() == Qt::RightButton)
        m_View.ContextMenuAt(event->position().toPoint());
}

void CMonitorDisplayCanvas::mouseMoveEvent(QMouseEvent* event)
{
    // The move is passed on even with no button down because mouse tracking is on; the view
    // ignores it unless a drag is running. Ctrl asks for the free drag mode.
    m_View.Move(event->position().toPoint(), (event->modifiers() & Qt::ControlModifier) != 0);
}

void CMonitorDisplayCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_View.Release(event->position().toPoint());
}

void CMonitorDisplayCanvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_View.DoubleClickAt(event->position().toPoint());
}

void CMonitorDisplayCanvas::keyPressEvent(QKeyEvent* event)
{
    using monitor_display::EArrow;
    // Escape is consumed even when there is no drag to cancel.
    if (event->key() == Qt::Key_Escape)
    {
        m_View.CancelDrag();
        return;
    }
    const Qt::KeyboardModifiers keys = event->modifiers();
    // The result of Arrow is dropped, so an arrow key counts as handled even if nothing moved, and
    // it does not go on to scroll the surrounding area. Other keys take the default route through
    // QWidget.
    const auto arrow = [&](EArrow a) {
        m_View.Arrow(a, keys & Qt::ShiftModifier, keys & Qt::ControlModifier, keys & Qt::AltModifier);
    };
    switch (event->key())
    {
    case Qt::Key_Left: arrow(EArrow::Left); break;
    case Qt::Key_Right: arrow(EArrow::Right); break;
    case Qt::Key_Up: arrow(EArrow::Up); break;
    case Qt::Key_Down: arrow(EArrow::Down); break;
    default: QWidget::keyPressEvent(event);
    }
}

// --- the view ------------------------------------------------------------------------------------

CView_MonitorDisplayEdit::CView_MonitorDisplayEdit()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The scroll area becomes the owner of the canvas in setWidget. Its widget is not set
    // resizable, so the canvas keeps the size that Refresh gives it and scroll bars appear when
    // the view is smaller.
    m_Scroll = new QScrollArea(this);
    m_Canvas = new CMonitorDisplayCanvas(*this);
    m_Scroll->setWidget(m_Canvas);
    layout->addWidget(m_Scroll);
    m_DropTarget.Register(this);
    m_DropHelper.SetView(this);
    if (CApplication* app = GetApp())
    {
        const int32_t tally = app->GetProfileInt(CApplication::kSettings, monitor_display_view::kTallyLayoutKey, 0);
        // Any stored value other than 1 is read as 0, so a damaged or foreign setting cannot reach
        // CCanvas::Lamps.
        m_TallyLayout = tally == 1 ? 1 : 0;
    }
    m_Blink.setInterval(monitor_display_view::kBlinkMs);
    // The timer runs for the whole life of the view, also while no display is set; it then just
    // repaints the empty canvas.
    connect(&m_Blink, &QTimer::timeout, this, [this] { OnBlinkTimer(); });
    m_Blink.start();
}

QWidget* CView_MonitorDisplayEdit::CanvasWidget() const { return m_Canvas; }

// The geometry is computed anew on each call, so nothing has to be invalidated when the format
// changes. Without a display the SD layout is used, which lets Paint draw the empty strips.
monitor_display::CCanvas CView_MonitorDisplayEdit::Canvas() const
{
    return monitor_display::CCanvas(m_pDisplay ? m_pDisplay->GetFormat() : CMonitorDisplay::eeFormat_Sd);
}

CMonitorDisplay_Item* CView_MonitorDisplayEdit::GetSelected() const { return m_Selection.Get(m_pDisplay); }

// Null entries are skipped, so an index into the result can differ from one into the stored line.
// For [A, null, B] item B has index 1 here and 2 in the line; InsertInOrder converts back. A
// missing display or line gives an empty list.
std::vector<CMonitorDisplay_Item*> CView_MonitorDisplayEdit::Items(int line) const
{
    std::vector<CMonitorDisplay_Item*> items;
    if (m_pDisplay)
        if (const auto* all = m_pDisplay->GetLine(line))
            for (CMonitorDisplay_Item* item : *all)
                if (item)
                    items.push_back(item);
    return items;
}

// A reference may outlive a change of the line, for example during a drag, so an index past the
// end gives null instead of reading beyond the list.
CMonitorDisplay_Item* CView_MonitorDisplayEdit::ItemAt(const monitor_display::SSegmentRef& ref) const
{
    const std::vector<CMonitorDisplay_Item*> items = Items(ref.line);
    return ref.index < items.size() ? items[ref.index] : nullptr;
}

std::optional<monitor_display::SSegmentRef> CView_MonitorDisplayEdit::SegmentAt(QPoint point) const
{
    if (!m_pDisplay)
        return std::nullopt;
    return monitor_display::SegmentAt(Canvas(), *m_pDisplay, point.x(), point.y());
}

void CView_MonitorDisplayEdit::OnInitialUpdate()
{
    // Stays null if the subject is not a monitor display; the view then shows empty strips and the
    // editing methods return early.
    m_pDisplay = DynamicDowncast<CMonitorDisplay>(GetSubject());
    if (auto* family = dynamic_cast<CFrame_Family*>(GetParentFrame()))
        if (CDialogBar* bar = family->GetDialogBar())
        {
            using namespace monitor_display_command;
            // A control that is missing or of another type leaves its pointer null, and the code
            // below, FillDisplays and SyncBar test for that.
            m_DisplayCombo = dynamic_cast<QComboBox*>(bar->FindControl(kDisplayCombo));
            m_KindCombo = dynamic_cast<QComboBox*>(bar->FindControl(kKindCombo));
            m_AutoCheck = dynamic_cast<QCheckBox*>(bar->FindControl(kAutoCheck));
        }
    if (m_KindCombo)
    {
        const QSignalBlocker blocker(m_KindCombo);
        m_KindCombo->clear();
        for (const monitor_display::SKind& kind : monitor_display::Kinds())
            m_KindCombo->addItem(QString::fromUtf8(kind.listEntry));
        // The activated signal comes from the user's choice and not from setCurrentIndex, so
        // SyncBar cannot start a change of kind. The entries are added in the order of Kinds(),
        // and ChangeKind translates the index.
        connect(m_KindCombo, &QComboBox::activated, this, [this](int index) { ChangeKind(index); });
    }
    if (m_DisplayCombo)
        connect(m_DisplayCombo, &QComboBox::activated, this, [this](int index) {
            // The item data holds a CMonitorDisplay pointer as void*, as stored by FillDisplays.
            // It must be cast back to exactly that type, because casting to a base or derived
            // class from void* would not adjust the address.
            auto* display = static_cast<CMonitorDisplay*>(m_DisplayCombo->itemData(index).value<void*>());
            SwitchDisplay(display);
        });
    // Clicked is emitted for a user's click and not for setChecked, so SyncBar does not come back
    // into SetAuto.
    if (m_AutoCheck)
        connect(m_AutoCheck, &QCheckBox::clicked, this, [this](bool on) { SetAuto(on); });
    // The list is filled first, so that SyncBar inside SwitchDisplay can find the entry of the
    // display. Switching to the display already set gives the title, bar and canvas size their
    // first values.
    FillDisplays();
    SwitchDisplay(m_pDisplay);
}

void CView_MonitorDisplayEdit::SetTitle()
{
    if (CFloatingWnd* frame = GetParentFrame())
        frame->setWindowTitle(
            QString::fromStdString("Monitor Display Edit - " + (m_pDisplay ? m_pDisplay->GetDisplayName() : "<NULL>")));
}

void CView_MonitorDisplayEdit::FillDisplays()
{
    CMatrix_Document* document = GetDocument();
    if (!m_DisplayCombo || !document)
        return;
    const QSignalBlocker blocker(m_DisplayCombo);
    m_DisplayCombo->clear();
    // Held while the matrix's list is walked and the names are read, so the engine cannot change
    // them meanwhile.
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
    for (CMatrix_Component* element : document->GetMatrix().GetMonitorDisplays())
        if (auto* display = dynamic_cast<CMonitorDisplay*>(element))
        {
            char number[16];
            // The number becomes at least two hex digits: 10 gives "0A - ". Eight digits, three
            // further characters and the terminator take 12 of the 16 bytes.
            std::snprintf(number, sizeof number, "%02X - ", display->GetNumber());
            m_DisplayCombo->addItem(QString::fromStdString(number + display->GetName()),
                                    QVariant::fromValue(static_cast<void*>(display)));
        }
    // findData returns -1 for a display that is not in the list, which leaves the combo without a
    // choice instead of naming a wrong display.
    m_DisplayCombo->setCurrentIndex(m_DisplayCombo->findData(QVariant::fromValue(static_cast<void*>(m_pDisplay))));
}

void CView_MonitorDisplayEdit::SyncBar()
{
    // The bar is brought in line with the display here, with signals blocked so that listeners do
    // not mistake it for user input. Without a display the kind combo is set to -1, which shows no
    // entry.
    if (m_KindCombo)
    {
        const QSignalBlocker blocker(m_KindCombo);
        m_KindCombo->setCurrentIndex(m_pDisplay ? monitor_display::ListIndexOfKind(m_pDisplay->GetFormat()) : -1);
    }
    if (m_AutoCheck)
    {
        const QSignalBlocker blocker(m_AutoCheck);
        m_AutoCheck->setChecked(m_pDisplay && m_pDisplay->IsAutoConfigure());
    }
    if (m_DisplayCombo)
    {
        const QSignalBlocker blocker(m_DisplayCombo);
        m_DisplayCombo->setCurrentIndex(m_DisplayCombo->findData(QVariant::fromValue(static_cast<void*>(m_pDisplay))));
    }
}

void CView_MonitorDisplayEdit::Refresh()
{
    // The size depends on the format, so this is needed after a change of display or kind; for
    // changes within a line an update of the canvas is enough.
    const monitor_display::SPixelRect canvas = Canvas().Canvas();
    m_Canvas->resize(canvas.Width(), canvas.Height());
    m_Canvas->update();
}

void CView_MonitorDisplayEdit::SwitchDisplay(CMonitorDisplay* display)
{
    // The drag and the selection refer to items of the old display, so they are dropped before
    // m_pDisplay changes. The title, bar and canvas size read the new pointer and therefore follow
    // it.
    CancelDrag();
    m_bBlinkPhase = false;
    m_Selection.Clear();
    m_pDisplay = display;
    SetTitle();
    SyncBar();
    Refresh();
}

void CView_MonitorDisplayEdit::MarkModified()
{
    // Marks the display as well as the document. The callers in this view have released their
    // write lock by the time they come here.
    if (m_pDisplay)
        m_pDisplay->SetModified(m_pDisplay);
    if (CMatrix_Document* document = GetDocument())
        document->SetModifiedFlag(true);
}

void CView_MonitorDisplayEdit::ChangeKind(int listIndex)
{
    // A negative result means the list index has no kind. Choosing the current kind again must
    // return here too, since going on would throw away the segments of both lines.
    const int32_t kind = monitor_display::KindOfListIndex(listIndex);
    if (!m_pDisplay || kind < 0 || kind == m_pDisplay->GetFormat())
        return;
    // Both refer to segments that ClearLine is about to take out, so they have to go first.
    CancelDrag();
    m_Selection.Clear();
    {
        // Format, clearing and rebuild happen under one write lock, so the engine does not see the
        // new format with the old segments. SetFormat comes first because the rebuild depends on
        // the new width.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        m_pDisplay->SetFormat(kind);
        m_pDisplay->ClearLine(0);
        m_pDisplay->ClearLine(1);
        // The wall tile rebuilds the fixed segments for the new width.
        if (CMonitorWall_Display* tile = m_pDisplay->GetWallDisplay())
            m_pDisplay->ApplyWallDisplay(tile);
    }
    MarkModified();
    SyncBar();
    Refresh();
    m_pDisplay->UpdateAllViews(nullptr, monitor_display_view::kHintMonitorDisplayChanged, m_pDisplay);
}

void CView_MonitorDisplayEdit::SetAuto(bool on)
{
    if (!m_pDisplay)
        return;
    // A state that is already set does not mark the document as modified, but the views are still
    // told to update.
    if (m_pDisplay->IsAutoConfigure() != on)
    {
        m_pDisplay->SetAutoConfigure(on);
        MarkModified();
    }
    m_Canvas->update();
    m_pDisplay->UpdateAllViews(nullptr, monitor_display_view::kHintMonitorDisplayChanged, m_pDisplay);
}

void CView_MonitorDisplayEdit::OnUpdate(CView*, int32_t hint, CObject* object)
{
    using namespace monitor_display_view;
    // The display is on its way out, so the pointer is cleared before the frame closes and later
    // paints or commands find no display. Testing m_pDisplay first keeps a null object from
    // matching a null display.
    if (hint == kHintMonitorDisplayDeleting && m_pDisplay && object == m_pDisplay)
    {
        CancelDrag();
        m_Selection.Clear();
        m_pDisplay = nullptr;
        if (CFloatingWnd* frame = GetParentFrame())
            frame->close();
        return;
    }
    // A change in the set of displays affects just the combo. The other hints repaint, and a
    // wall's hint counts only if this display hangs on that wall; the test of object stops a
    // display without a wall from matching a null object.
    if (hint == kHintMonitorDisplaysChanged)
        FillDisplays();
    else if (hint == kHintObjectChanged || (hint == kHintMonitorDisplayChanged && object == m_pDisplay) ||
             (hint == kHintMonitorWallsChanged && m_pDisplay && object && object == m_pDisplay->GetWall()))
        m_Canvas->update();
}

void CView_MonitorDisplayEdit::OnBlinkTimer()
{
    // The phase goes to RenderLine at the next paint, which picks the dots to show for it.
    m_bBlinkPhase = !m_bBlinkPhase;
    m_Canvas->update();
}

// --- drawing -------------------------------------------------------------------------------------

void CView_MonitorDisplayEdit::Paint(QPainter& painter, const QRect& clip)
{
    using namespace monitor_display_view;
    // Background and strips are drawn without a display as well, so the canvas has defined content
    // in that case.
    painter.fillRect(clip, palette().button());
    const monitor_display::CCanvas canvas = Canvas();
    for (int line = 0; line < CMonitorDisplay::kLines; ++line)
        painter.fillRect(monitor_display_view::ToQt(canvas.Strip(line)), Qt::black);
    if (!m_pDisplay)
        return;
    // Held to the end of the painting: PaintLine reads items, signals and the wall without taking
    // a lock of its own.
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
    painter.setFont(GetSharedFont(3).font);
    // The legend of bound signals at the right, from 6 pixels below the inner area's top.
    int legendY = canvas.Canvas().top + 96 + 6;
    for (int line = 0; line < CMonitorDisplay::kLines; ++line)
        PaintLine(painter, canvas, line, legendY);
    // The secondary text box is left out during a drag.
    if (m_Drag)
        return;
    const QRect box = monitor_display_view::ToQt(canvas.SecondaryBox());
    painter.setBrush(Qt::NoBrush);
    painter.setPen(kFrameBlue);
    // drawRect with a one-pixel pen covers one pixel more than the width and height of its rect.
    // Taking one off both keeps the outline inside the box; the other outlines below do the same.
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    const int mid = box.center().y();
    painter.drawLine(box.right() + 1, mid, box.right() + 20, mid);
    painter.setPen(QColor(0, 0, 255));
    painter.drawText(QRect(box.right() + 24, box.top() - 8, 200, box.height() + 16), Qt::AlignLeft | Qt::AlignVCenter,
                     "Secondary Text Control");
    // The label appears when the display has a binding item and that item has an owner; otherwise
    // the box stays empty.
    if (auto* binding = dynamic_cast<CGpi_Item*>(m_pDisplay->GetGpiItem()))
        if (CGpi* gpi = binding->GetOwner())
            painter.drawText(box, Qt::AlignCenter, QString::fromStdString(gpi->GetLabel(true)));
}

void CView_MonitorDisplayEdit::PaintLine(QPainter& painter, const monitor_display::CCanvas& canvas, int line, int& legendY)
{
    using namespace monitor_display_view;
    // Distances from the grip edge and the far edge are multiplied by the sign in out, so one set
    // of offsets serves both lines, mirrored. Colours, brush and font are carried from step to
    // step on the shared painter, so a step that changes the brush or font sets it back.
    const monitor_display::SPixelRect l = canvas.Line(line);
    const int out = monitor_display::CCanvas::Outwards(line);
    const int gripEdge = canvas.GripEdge(line);
    const int farEdge = canvas.FarEdge(line);
    const bool dragging = m_Drag.has_value();
    const bool draggingThis = dragging && m_Drag->segment.line == line;
    const bool free = monitor_display::IsFreeLayout(canvas.Kind());
    painter.setPen(QColor(0, 0, 255));
    if (line == 0)
        painter.drawText(QRect(l.left - 208, l.bottom - 8 - 20, 200, 20), Qt::AlignRight | Qt::AlignBottom, "UMD");
    else
        painter.drawText(QRect(l.left - 208, l.top + 5, 200, 20), Qt::AlignRight | Qt::AlignTop, "AMD");
    CMonitorWall* wall = m_pDisplay->GetWall();
    // The small empty box beside the label marks the wall's active line. It needs both a wall and
    // a tile on it.
    if (wall && m_pDisplay->GetWallDisplay() && wall->GetActiveLine() == line)
    {
        painter.setPen(kFrameBlue);
        const int top = line == 0 ? l.bottom - 4 - 16 : l.top + 4;
        painter.drawRect(l.left - 4 - 30, top, 29, 15);
    }
    if (CMonitorWall_Display* tile = m_pDisplay->GetWallDisplay())
    {
        // The sources of the neighbouring monitor and the tally lamps of the kind.
        const monitor_display::SPixelRect band = canvas.MonitorBand(line);
        CMonitorWall_Frame* monitor = line == 0 ? tile->GetFrameAbove() : tile->GetFrameBelow();
        const int count = monitor ? monitor->GetPictureCount() : 0;
        for (int i = 0; i < count; ++i)
        {
            // Both edges come from the same formula, so neighbouring boxes meet without gaps and
            // the rounding is spread. A band 100 wide with three pictures is split at 0, 33, 66
            // and 100.
            const int x0 = band.left + band.Width() * i / count;
            const int x1 = band.left + band.Width() * (i + 1) / count;
            QRect box(x0, band.top, x1 - x0, band.Height());
            // A sixth is taken off at either side, so a box 120 wide becomes 80 wide and stays
            // centred.
            if (monitor->GetType() == CMonitorWall_Frame::eeFrame_OneNarrow && canvas.Kind() != 2)
                box.adjust(box.width() / 6, 0, -box.width() / 6, 0);
            painter.setPen(palette().light().color());
            painter.drawRect(box.adjusted(0, 0, -1, -1));
            // A picture without a source and a source with an empty name both show "-".
            CmSignal* source = monitor->GetPictures().GetAt(i);
            painter.setPen(Qt::blue);
            const std::string name = source ? source->GetDisplayName() : std::string();
            painter.drawText(box.adjusted(1, 2, -1, 0), Qt::AlignHCenter | Qt::AlignTop,
                             QString::fromStdString(name.empty() ? "-" : name));
        }
        painter.setPen(Qt::black);
        for (const monitor_display::SLamp& lamp : canvas.Lamps(line, m_TallyLayout))
        {
            painter.setBrush(LampColour(lamp.colour));
            painter.drawRect(monitor_display_view::ToQt(lamp.rect).adjusted(0, 0, -1, -1));
        }
        painter.setBrush(Qt::NoBrush);
    }

    const std::vector<CMonitorDisplay_Item*> items = Items(line);
    const monitor_display::CDotBitmap dots = monitor_display::RenderLine(*m_pDisplay, line, m_bBlinkPhase);
    CMonitorDisplay_Item* selected = GetSelected();
    // The letter advances for unbound segments too, so it matches between marker and legend. If A
    // is unbound and B is bound, the legend lists just the entry ending in ".B".
    char letter = 'A';
    if (line == 1)
        legendY += 6;
    for (size_t index = 0; index < items.size(); ++index, ++letter)
    {
        CMonitorDisplay_Item* item = items[index];
        // During a drag both lines are drawn from the edit rects, not just the line being dragged;
        // Press has filled them for both.
        const monitor_display::SDotRect rect = monitor_display_view::DotRectOf(*item, dragging);
        const monitor_display::SPixelRect seg = canvas.Segment(line, rect);
        const bool ownText = !item->GetText().empty();
        // Orange tells that a segment has a component but also a text of its own. Unbound segments
        // are green, like bound ones without own text.
        const QColor colour = ownText && item->GetComponent() ? kOwnTextOrange : kBoundGreen;
        // The segment's dots: lit ones in its colour, dark ones dimmed so that its extent shows.
        const monitor_display::SDotRect full = monitor_display::FullHeight(rect, canvas.DotsHigh());
        // Segments of the fixed kinds are created with top and bottom 0, which alone would give no
        // rows, hence the use of FullHeight above. The limits clip to the bitmap because a rect
        // may start left of it during a drag. A dark dot has a fifth of the brightness, so green
        // 255 becomes 51.
        for (int y = std::max(0, full.top); y < std::min(full.bottom, dots.Height()); ++y)
            for (int x = std::max(0, full.left); x < std::min(full.right, dots.Width()); ++x)
                painter.fillRect(canvas.DotX(line, x), canvas.DotY(line, y), 2, 2,
                                 dots.At(x, y) ? colour : colour.darker(500));
        if (monitor_display::ShowsTimeCaption(*item))
            DrawTimeCaption(painter, canvas.TimeCaption(line, rect));
        // In the free layout the selected segment shows by its cyan marker and outline. In the
        // fixed layout these stay blue and a separate cyan box is drawn further down.
        painter.setPen(free ? (item == selected ? kSelectedCyan : kFrameBlue) : QColor(0, 0, 255));
        const int markerX = seg.left - 1;
        painter.drawLine(markerX, farEdge - out * (draggingThis ? 12 : 8), markerX, gripEdge + out * 26);
        if (draggingThis)
            painter.drawLine(markerX - 8, farEdge - out * 13, markerX + 9, farEdge - out * 13);
        painter.setBrush(QColor(0, 0, 255));
        DrawGrip(painter, canvas.MoveGrip(line, rect), true);
        painter.setBrush(Qt::NoBrush);
        // The fixed layout adds a rail, a right edge and a size grip. A second rail is straight
        // for an automatic segment, has a notch for a signal bound otherwise, and is absent for
        // the rest. For left 100 and right 140 the notch runs from 117 through 120, three pixels
        // outwards, to 123.
        if (!free)
        {
            painter.drawLine(seg.left, gripEdge + out * 6, seg.right - 1, gripEdge + out * 6);
            const int second = gripEdge + out * 14;
            if (item->IsAutomatic())
                painter.drawLine(seg.left, second, seg.right - 1, second);
            else if (item->GetSignal())
            {
                const int mid = (seg.left + seg.right) / 2;
                painter.drawLine(seg.left, second, mid - 3, second);
                painter.drawLine(mid - 3, second, mid, second + out * 3);
                painter.drawLine(mid, second + out * 3, mid + 3, second);
                painter.drawLine(mid + 3, second, seg.right - 1, second);
            }
            painter.drawLine(seg.right - 1, farEdge - out * 8, seg.right - 1, gripEdge + out * 26);
            painter.setBrush(QColor(0, 0, 255));
            DrawGrip(painter, canvas.SizeGrip(line, rect), false);
            painter.setBrush(Qt::NoBrush);
        }
        else
            painter.drawRect(monitor_display_view::ToQt(seg).adjusted(0, 0, -1, -1));
        if (item == selected && !free)
        {
            painter.setPen(kSelectedCyan);
            // Moving left and top out by one while keeping right and bottom puts the outline just
            // outside the segment. For pixels 100 to 139 it is drawn at 99 and 140, so it covers
            // no dots.
            painter.drawRect(monitor_display_view::ToQt(seg).adjusted(-1, -1, 0, 0));
        }
        // Segments with a signal take a legend row of 12 pixels; other components get no row.
        if (CmSignal* signal = item->GetSignal())
        {
            painter.setPen(QColor(0, 0, 255));
            const int right = canvas.Canvas().right - 96;
            const QString tag = QString::asprintf("%s.%c", line == 0 ? "UMD" : "AMD", letter);
            painter.drawText(QRect(right - 180, legendY, 50, 12), Qt::AlignLeft | Qt::AlignVCenter, tag);
            painter.drawText(QRect(right - 130, legendY, 130, 12), Qt::AlignLeft | Qt::AlignVCenter,
                             QString::fromStdString(signal->GetDisplayName()));
            legendY += 12;
        }
        painter.setPen(QColor(0, 0, 255));
        // The letter box grows away from the line. With a grip edge at 100 and out at -1, letterY
        // is 73 and the box spans 59 to 73; with out at 1 it starts at 127.
        const int letterY = gripEdge + out * 27;
        painter.drawText(QRect(markerX - 10, out < 0 ? letterY - 14 : letterY, 20, 14),
                         Qt::AlignHCenter | (out < 0 ? Qt::AlignBottom : Qt::AlignTop), QString(QChar(letter)));
        if (draggingThis)
        {
            // The dragged line shows the width and left position of its segments in dots. A width
            // of 3 or less is left out. The font is set back at the end because the letters and
            // legend of the next segment use the standard one.
            painter.setFont(GetSharedFont(5).font);
            const int widthY = farEdge - out * (line == 0 ? 12 : 14);
            const int leftY = farEdge - out * (line == 0 ? 23 : 25);
            if (rect.Width() > 3)
                painter.drawText(QRect(seg.left, widthY - 6, seg.Width(), 12), Qt::AlignCenter,
                                 QString::number(rect.Width()));
            painter.drawText(QRect(markerX - 20, leftY - 6, 40, 12), Qt::AlignCenter, QString::number(rect.left));
            painter.setFont(GetSharedFont(3).font);
        }
    }
}

// --- mouse and keys ------------------------------------------------------------------------------

void CView_MonitorDisplayEdit::SelectAt(QPoint point)
{
    // Remembered even when no segment is hit: CreateSegment and the state of its menu entry work
    // from this point after the menu has opened. A click on an empty spot clears the selection.
    m_LastClick = point;
    const std::optional<monitor_display::SSegmentRef> ref = SegmentAt(point);
    CMonitorDisplay_Item* item = ref ? ItemAt(*ref) : nullptr;
    if (item != GetSelected())
    {
        m_Selection.Select(m_pDisplay, item);
        m_Canvas->update();
    }
}

void CView_MonitorDisplayEdit::Press(QPoint point)
{
    if (!m_pDisplay)
        return;
    // Selecting and catching a grip are two separate tests on the same point, and a click that
    // catches no grip ends after the selection.
    SelectAt(point);
    const std::optional<monitor_display::SGripHit> grip = monitor_display::GripAt(Canvas(), *m_pDisplay, point.x(), point.y());
    CMonitorDisplay_Item* item = grip ? ItemAt(grip->segment) : nullptr;
    if (!item)
        return;
    // The edit rects of both lines are refreshed, because painting switches to them as soon as
    // m_Drag is set. Without this, segments would jump to positions left from an earlier drag.
    for (int line = 0; line < CMonitorDisplay::kLines; ++line)
        for (CMonitorDisplay_Item* each : Items(line))
            each->SetEditRect(each->GetRect());
    // The width is taken once from the stored rect and stays the same for the whole drag, so
    // DragSegment has the original width even after the edit rect has been changed.
    m_Drag = SDrag{grip->segment, grip->sizing, monitor_display_view::DotRectOf(*item, false).Width()};
    // Qt lets just visible widgets grab the mouse. Because the grab may be skipped, Release and
    // CancelDrag check for it before releasing.
    if (m_Canvas->isVisible())
        m_Canvas->grabMouse();
    m_Canvas->update();
}

void CView_MonitorDisplayEdit::Move(QPoint point, bool control)
{
    if (!m_Drag || !m_pDisplay)
        return;
    const monitor_display::CCanvas canvas = Canvas();
    const int line = m_Drag->segment.line;
    const std::vector<CMonitorDisplay_Item*> items = Items(line);
    if (m_Drag->segment.index >= items.size())
        return;
    CMonitorDisplay_Item* item = items[m_Drag->segment.index];
    // A segment whose left edge is already below 0 stays in free mode after Ctrl is released, so
    // one at -5 is still treated as free on the next move.
    const bool freeMode = control || item->GetEditRect()[0] < 0;
    // Outside the band the move is ignored and the segment keeps its last position, which is the
    // one Release would store.
    if (!canvas.GripBand(line, freeMode).Contains(point.x(), point.y()))
        return;
    std::vector<monitor_display::SDotRect> working;
    // DragSegment gets the working rects of the whole line, and the result goes to the dragged
    // segment's edit rect alone. The stored rects stay as they are, so cancelling needs no undo.
    for (CMonitorDisplay_Item* each : items)
        working.push_back(monitor_display_view::DotRectOf(*each, true));
    const monitor_display::SDotRect moved = monitor_display::DragSegment(working, m_Drag->segment.index, m_Drag->storedWidth, m_Drag->sizing,
                                                        canvas.DotColumn(line, point.x()), canvas.DotsWide(), freeMode);
    item->SetEditRect(monitor_display_view::ItemRectOf(moved));
    m_Canvas->update();
}

void CView_MonitorDisplayEdit::Release(QPoint)
{
    if (!m_Drag)
        return;
    if (m_Canvas->mouseGrabber() == m_Canvas)
        m_Canvas->releaseMouse();
    // The release point is not used: what the last accepted move left in the edit rect is stored.
    // The segment is looked up again and skipped if its index is no longer there. m_Drag must be
    // reset after this lookup.
    if (CMonitorDisplay_Item* item = ItemAt(m_Drag->segment))
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        item->SetRect(item->GetEditRect());
    }
    m_Drag.reset();
    MarkModified();
    m_Canvas->update();
}

void CView_MonitorDisplayEdit::CancelDrag()
{
    // Returns at once without a drag, so other methods can call it as a precaution. The edit rects
    // keep their leftover values; painting goes back to the stored ones once m_Drag is empty.
    if (!m_Drag)
        return;
    if (m_Canvas->mouseGrabber() == m_Canvas)
        m_Canvas->releaseMouse();
    m_Drag.reset();
    m_Canvas->update();
}

bool CView_MonitorDisplayEdit::Arrow(monitor_display::EArrow arrow, bool shift, bool control, bool alt)
{
    // Needs a selected segment, a free layout and no running drag. False means that nothing was
    // changed.
    CMonitorDisplay_Item* item = GetSelected();
    if (!item || m_Drag || !monitor_display::IsFreeLayout(m_pDisplay->GetFormat()))
        return false;
    const monitor_display::CCanvas canvas = Canvas();
    // The step starts from the stored rect and gets the line's size in dots as its limits. No
    // value means no step, and then nothing is stored or marked as modified.
    const std::optional<monitor_display::SDotRect> stepped = monitor_display::ArrowStep(
        monitor_display_view::DotRectOf(*item, false), arrow, shift, control, alt, canvas.DotsWide(), canvas.DotsHigh());
    if (!stepped)
        return false;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        item->SetRect(monitor_display_view::ItemRectOf(*stepped));
    }
    MarkModified();
    m_Canvas->update();
    return true;
}

void CView_MonitorDisplayEdit::ContextMenuAt(QPoint point)
{
    if (!m_pDisplay)
        return;
    // Selecting first makes the menu act on what lies under the pointer and decides which of the
    // two menus is built.
    SelectAt(point);
    using namespace monitor_display_command;
    if (m_ToolMenu)
        m_ToolMenu->close();
    m_ToolMenu = new QMenu(this);
    m_ToolMenu->setAttribute(Qt::WA_DeleteOnClose);
    if (GetSelected())
    {
        m_ToolMenu->setTitle("Item Selected");
        AddCommandAction(m_ToolMenu, this, *this, "&Remove Segment", kRemove);
        AddCommandAction(m_ToolMenu, this, *this, "Properties", kProperties);
    }
    else
    {
        m_ToolMenu->setTitle("No Item Selected");
        AddCommandAction(m_ToolMenu, this, *this, "Create new Segment", kCreate);
    }
    // popup returns without waiting, so this method ends while the menu is open and the chosen
    // command arrives later through OnCommand.
    m_ToolMenu->popup(QCursor::pos());
}

// --- commands ------------------------------------------------------------------------------------

std::optional<monitor_display::SDotRect> CView_MonitorDisplayEdit::FreeAreaAt(QPoint point) const
{
    if (!m_pDisplay)
        return std::nullopt;
    const monitor_display::CCanvas canvas = Canvas();
    // A negative line means the point is on none of them. The row is clamped below because a point
    // on the line may lie above or below its dots: with 16 rows, row 17 is taken as 15.
    const int line = canvas.LineAt(point.x(), point.y());
    if (line < 0)
        return std::nullopt;
    return monitor_display::FindFreeArea(monitor_display::SegmentRects(*m_pDisplay, line), canvas.DotsWide(),
                                         canvas.DotsHigh(), canvas.DotColumn(line, point.x()),
                                         std::clamp(canvas.DotRow(line, point.y()), 0, canvas.DotsHigh() - 1));
}

void CView_MonitorDisplayEdit::CreateSegment()
{
    // The area is worked out again here instead of relying on the menu entry's state. A result
    // also proves that the point is on a line, so the line number found below is not negative.
    const std::optional<monitor_display::SDotRect> area = FreeAreaAt(m_LastClick);
    if (!area)
        return;
    const monitor_display::CCanvas canvas = Canvas();
    const int line = canvas.LineAt(m_LastClick.x(), m_LastClick.y());
    auto* item = new CMonitorDisplay_Item(m_pDisplay);
    // The item gets its line before it enters the list, while nothing else can reach it yet.
    item->SetLine(line);
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        auto& segments = *m_pDisplay->GetLine(line);
        // The free layout appends at the end and keeps the area's full rect. The fixed layout
        // stores no vertical extent, just 0 and 0, and keeps the segments in order.
        if (monitor_display::IsFreeLayout(canvas.Kind()))
        {
            item->SetRect(monitor_display_view::ItemRectOf(*area));
            segments.push_back(item);
        }
        else
        {
            item->SetRect({area->left, 0, area->right, 0});
            InsertInOrder(line, item);
        }
    }
    m_Selection.Select(m_pDisplay, item);
    MarkModified();
    m_Canvas->update();
}

void CView_MonitorDisplayEdit::InsertInOrder(int line, CMonitorDisplay_Item* item)
{
    // The caller must hold the write lock and have set the item's rect, because the place is
    // chosen by its right edge. The index counts shown segments and is turned into a place in the
    // stored list: for [A, null, B] and index 1, the item goes directly before B. An index past
    // the end appends.
    auto& segments = *m_pDisplay->GetLine(line);
    const size_t at = monitor_display::InsertIndexFor(monitor_display::SegmentRects(*m_pDisplay, line), item->GetRect()[2]);
    const std::vector<CMonitorDisplay_Item*> shown = Items(line);
    segments.insert(at < shown.size() ? std::find(segments.begin(), segments.end(), shown[at]) : segments.end(), item);
}

void CView_MonitorDisplayEdit::RemoveSelected()
{
    if (!m_Selection.CanRemove(m_pDisplay))
        return;
    CMonitorDisplay_Item* item = GetSelected();
    // The drag and the selection must let go of the item before it is deleted, or the next paint
    // or move would use a dangling reference.
    CancelDrag();
    m_Selection.Clear();
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        // The item is erased from the lines before it is unbound and deleted, all under one write
        // lock, so a reader that takes the lock cannot meet a deleted item.
        for (int line = 0; line < CMonitorDisplay::kLines; ++line)
            std::erase(*m_pDisplay->GetLine(line), item);
        item->SetComponent(nullptr);
        delete item;
    }
    MarkModified();
    m_Canvas->update();
}

void CView_MonitorDisplayEdit::DoubleClickAt(QPoint point)
{
    if (!m_pDisplay)
        return;
    // The first click of the pair may have caught a grip: no drag goes on under the dialog.
    CancelDrag();
    SelectAt(point);
    OpenProperties();
}

void CView_MonitorDisplayEdit::OpenProperties()
{
    // The selection is read at this moment because the menu's call comes later from the event
    // loop, when the item may be gone.
    CMonitorDisplay_Item* item = GetSelected();
    if (!item)
        return;
    CancelDrag();
    CMonitorDisplay* display = m_pDisplay;
    // A true result also means that the same display was still set after the dialog, so
    // MarkModified acts on the one that was edited.
    const bool changed = monitor_display::IsFreeLayout(display->GetFormat()) ? EditHdSegment(*item) : EditSdSegment(*item);
    if (!changed)
        return;
    MarkModified();
    m_Canvas->update();
}

bool CView_MonitorDisplayEdit::EditSdSegment(CMonitorDisplay_Item& item)
{
    CDialog_ModifyMonitorDisplayItem dialog(this);
    {
        // The values are copied out under a read lock that ends before the dialog opens. Holding
        // it while the user decides would block writers for that time.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
        monitor_wall_dialog::SplitSegmentFlags(item.GetAttributes(), dialog.m_Font, dialog.m_Inverted,
                                               dialog.m_Orientation);
        dialog.m_Text = item.GetText();
        // The usage word; the HD kinds' "Peak Meter" and "Special" leave both radios clear.
        dialog.m_Special = item.GetFixedTally();
        if (CMatrix_Component* component = item.GetComponent())
            dialog.m_Caption = "\"" + component->GetDisplayName() + "\"";
    }
    const CMonitorDisplay* display = m_pDisplay;
    // The dialog runs an event loop in which the display may be deleted or switched, or another
    // segment selected. The item may then no longer exist, so it is compared by address and not
    // touched before these tests pass.
    if (dialog.DoModal() != QDialog::Accepted || m_pDisplay != display || GetSelected() != &item)
        return false;
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
    // The choices are merged into the flags as they are now, not into those read before the
    // dialog, so a change made meanwhile to other flags can survive.
    item.SetAttributes(dialog.ApplyToFlags(item.GetAttributes()));
    item.SetText(dialog.m_Text);
    // A negative value means no radio was chosen, and the usage stays as it was.
    if (dialog.m_Special >= 0)
        item.SetFixedTally(dialog.m_Special);
    return true;
}

bool CView_MonitorDisplayEdit::EditHdSegment(CMonitorDisplay_Item& item)
{
    CDialog_ModifyMonitorDisplayItem_HD dialog(this);
    {
        // As in EditSdSegment, the read lock covers just the filling of the dialog, which then
        // runs unlocked.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
        const monitor_display::SHdSegmentFields fields = monitor_display::HdFieldsOfStyle(item.GetAttributes());
        dialog.m_Font = fields.font;
        dialog.m_Baseline = fields.baseline;
        dialog.m_Orientation = fields.orientation;
        dialog.m_Tally = fields.tally;
        dialog.m_Text = item.GetText();
        // The dialog offers usages up to 3. A stored 5 is passed as -1 and, unless the user picks
        // one, the test before SetFixedTally leaves the 5 in place.
        dialog.m_Usage = item.GetFixedTally() <= 3 ? item.GetFixedTally() : -1;
        // The dialog's colours carry the palette's tag.
        dialog.m_Colors = {SetColorTag(item.GetTextColour(), 0xFF), SetColorTag(item.GetBackgroundColour(), 0xFF)};
    }
    const CMonitorDisplay* display = m_pDisplay;
    if (dialog.DoModal() != QDialog::Accepted || m_pDisplay != display || GetSelected() != &item)
        return false;
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
    const monitor_display::SHdSegmentFields fields{dialog.m_Font, dialog.m_Baseline, dialog.m_Orientation, dialog.m_Tally};
    // The current attributes are passed in along with the four edited fields, so the new style is
    // built on what the item holds at this moment.
    item.SetAttributes(monitor_display::HdStyleOfFields(item.GetAttributes(), fields));
    item.SetTextColour(dialog.m_Colors.first);
    item.SetBackgroundColour(dialog.m_Colors.second);
    item.SetText(dialog.m_Text);
    if (dialog.m_Usage >= 0)
        item.SetFixedTally(dialog.m_Usage);
    return true;
}

bool CView_MonitorDisplayEdit::OnCommand(uint32_t id)
{
    using namespace monitor_display_command;
    switch (id)
    {
    case kRemove: RemoveSelected(); return true;
    case kCreate:
        // With a segment selected nothing is created, but the command still counts as handled.
        if (!GetSelected())
            CreateSegment();
        return true;
    // The view is the timer's context object, so the call is dropped if the view is destroyed
    // first.
    case kProperties:
        // Opened from the event loop: the menu that sent the command goes away while the
        // dialog runs.
        QTimer::singleShot(0, this, [this] { OpenProperties(); });
        return true;
    default: return false;
    }
}

bool CView_MonitorDisplayEdit::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    using namespace monitor_display_command;
    switch (id)
    {
    // The return value says that the command is known, not that it is enabled. These conditions
    // must match the tests made when the command runs, or an enabled entry would do nothing.
    case kRemove: state.enabled = m_Selection.CanRemove(m_pDisplay); return true;
    case kProperties: state.enabled = GetSelected() != nullptr; return true;
    case kCreate: state.enabled = !GetSelected() && FreeAreaAt(m_LastClick).has_value(); return true;
    default: return false;
    }
}

// --- drops ---------------------------------------------------------------------------------------

uint32_t CView_MonitorDisplayEdit::DropEffectAt(QPoint point) const
{
    if (!m_pDisplay)
        return kDropEffectNone;
    const monitor_display::CCanvas canvas = Canvas();
    // A line accepts signals, parameters and timers, and the secondary text box accepts GPIs. A
    // GPI over a line therefore gives no effect, as does a signal over the box.
    if (canvas.LineAt(point.x(), point.y()) >= 0 && monitor_display_view::FirstDragged(false))
        return kDropEffectLink;
    if (canvas.SecondaryBox().Contains(point.x(), point.y()) && monitor_display_view::FirstDragged(true))
        return kDropEffectLink;
    return kDropEffectNone;
}

uint32_t CView_MonitorDisplayEdit::OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point)
{
    std::vector<const CMatrix_Component*> components;
    for (CMatrix_Component* component : GetDraggedComponents())
        components.push_back(component);
    m_DropHelper.OnDragEnter(point, components);
    // Entering also computes the effect for the first point, so it is right before the pointer
    // moves on.
    return OnDragOver(data, keys, point);
}

uint32_t CView_MonitorDisplayEdit::OnDragOver(const QMimeData*, Qt::KeyboardModifiers, const QPoint& point)
{
    m_DropHelper.OnDragOver(point);
    // The point is relative to the view, while the canvas moves beneath it when scrolled. With the
    // canvas scrolled 100 pixels to the right, x 50 in the view is about 150 on the canvas.
    m_DropEffect = DropEffectAt(m_Canvas->mapFrom(this, point));
    return m_DropEffect;
}

bool CView_MonitorDisplayEdit::OnDrop(const QMimeData*, uint32_t, const QPoint& point)
{
    // The helper's drag display ends before the drop is carried out. The effect passed in is not
    // used, since DropAt tests the point itself.
    m_DropHelper.OnDragLeave();
    m_DropEffect = 0;
    return DropAt(m_Canvas->mapFrom(this, point));
}

void CView_MonitorDisplayEdit::OnDragLeave()
{
    m_DropHelper.OnDragLeave();
    m_DropEffect = 0;
}

bool CView_MonitorDisplayEdit::DropAt(QPoint point)
{
    // This test carries the rest: past it, a negative line can only mean a GPI over the secondary
    // box, and otherwise a segment component is being dragged. The lookups below therefore do not
    // give null.
    if (DropEffectAt(point) == kDropEffectNone)
        return false;
    const monitor_display::CCanvas canvas = Canvas();
    const int line = canvas.LineAt(point.x(), point.y());
    bool changed = false;
    if (line < 0)
    {
        // A GPI on the secondary text box: the display's binding item of that GPI.
        auto* gpi = static_cast<CGpi*>(monitor_display_view::FirstDragged(true));
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        // Without a binding item the display keeps its old one and the document is not marked.
        if (CGpi_Item* item = gpi->GetOrCreateItem(m_pDisplay, 0))
        {
            m_pDisplay->SetGpiItem(item);
            changed = true;
        }
    }
    else
    {
        CMatrix_Component* component = monitor_display_view::FirstDragged(false);
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        std::optional<monitor_display::SSegmentRef> ref = SegmentAt(point);
        if (!ref)
        {
            // Over a gap of at least 5 dots: a new segment spans it exactly.
            const std::vector<monitor_display::SDotRect> rects = monitor_display::SegmentRects(*m_pDisplay, line);
            // The new segment goes in with "?" as its text. It is then looked up by the same
            // point, because its index depends on where InsertInOrder put it. If found, it is
            // bound below and the "?" is removed; if not, it remains as an unbound segment.
            if (const std::optional<monitor_display::SDotRect> gap =
                    monitor_display::FindGap(rects, canvas.DotsWide(), canvas.DotColumn(line, point.x())))
            {
                auto* item = new CMonitorDisplay_Item(m_pDisplay);
                item->SetLine(line);
                item->SetRect(monitor_display_view::ItemRectOf(*gap));
                item->SetText("?");
                InsertInOrder(line, item);
                ref = SegmentAt(point);
                changed = true;
            }
        }
        if (CMonitorDisplay_Item* item = ref ? ItemAt(*ref) : nullptr)
        {
            // An existing segment has its component replaced. Clearing the automatic flag marks
            // the binding as made by hand, and clearing the text lets the segment show in green
            // instead of orange.
            item->SetComponent(component);
            item->SetAutomatic(false);
            item->SetFixedTally(0);  // the usage: text
            item->SetText({});
            changed = true;
        }
    }
    if (changed)
        MarkModified();
    // Repaints even if nothing was changed.
    m_Canvas->update();
    return changed;
}

void RegisterMonitorDisplayEditView()
{
    // The string is the key for creating the view by name, so it has to match what callers ask
    // for. The factory hands out a new view on each call.
    RegisterViewClass("CView_MonitorDisplayEdit", [] { return new CView_MonitorDisplayEdit; });
}
