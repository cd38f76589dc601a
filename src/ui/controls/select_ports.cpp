/*
 * Runs the pop-up port picker on top of the select_ports functions: input changes the grid's first
 * index, the hot cell or the pressed flags, and painting works from that state. Create must come
 * first, since it fills the kind, port states and grid that the handlers read. One index numbers
 * the cells, ports from 0 and special cells below 0. A choice is written through the caller's
 * pointer, so that variable must outlive the open picker.
 */
#include "ui/controls/select_ports.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "ui/controls/monitor.h"
#include "ui/controls/picture_buttons.h"

namespace select_ports_widget {

using namespace select_ports;

const QColor kLightGrey(192, 192, 192);
const QColor kGrey(128, 128, 128);
const QColor kBlue(0, 0, 255);

// The grey lines come last, so the two corners they share with the white lines end up grey.
void RaisedFrame(QPainter& painter, const QRect& r)
{
    painter.setPen(Qt::white);
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(kGrey);
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
}

/// A 12 x 10 arrow pointing up or down, dark when that way is possible.
void Arrow(QPainter& painter, int x, int y, bool up, bool possible)
{
    QPolygon triangle;
    if (up)
        triangle << QPoint(x + 6, y + 2) << QPoint(x + 10, y + 7) << QPoint(x + 2, y + 7);
    else
        triangle << QPoint(x + 2, y + 3) << QPoint(x + 10, y + 3) << QPoint(x + 6, y + 8);
    painter.setPen(Qt::NoPen);
    painter.setBrush(possible ? QColor(Qt::black) : kGrey);
    painter.drawPolygon(triangle);
    // PaintCell outlines cells with drawRect, which would fill them if the arrow's brush stayed
    // set.
    painter.setBrush(Qt::NoBrush);
}

}  // namespace select_ports_widget

CWnd_SelectPorts::CWnd_SelectPorts() : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint)
{
    // Every close() thereby also deletes the picker, so it has to be made with new, and the owner
    // must not use its pointer after a choice.
    setAttribute(Qt::WA_DeleteOnClose);
    // The press that closes the picker is handed on below by the picker itself, on every
    // platform alike.
    setAttribute(Qt::WA_NoMouseReplay);
    setObjectName("CWnd_SelectPorts");
    // Moves must arrive without a pressed button too, or the hot cell would not follow the
    // pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    m_Repeat.setInterval(kRepeatMs);
    connect(&m_Repeat, &QTimer::timeout, this, [this] { OnTimer(kTimerRepeat); });
}

bool CWnd_SelectPorts::Create(QWidget* owner, CMatrix& root, CmSignal* signal, CmLayer* layer, bool sources,
                              bool virtualAllowed, const QRect& cell, int32_t* value, int span, LayerModified modified)
{
    using namespace select_ports_widget;
    // On false nothing is shown, so no close() will delete the widget and it stays with the
    // caller.
    if (!owner || !layer || !value)
        return false;
    // The order matters from here: FillPortStates needs the port count and the sources flag, and
    // PlaceGrid needs m_Current to open on the page that holds it.
    m_Kind.portCount = std::max(0, sources ? layer->GetSourceCount() : layer->GetTargetCount());
    m_Kind.sources = sources;
    m_Kind.virtualAllowed = sources && virtualAllowed;
    m_Value = value;
    m_Span = std::max(1, span);
    m_Modified = std::move(modified);
    FillPortStates(root, signal, layer);
    m_Current = ValueToCell(*value);
    m_Hot = kNoCell;
    // QRect::bottom() is the last row inside the cell, so one more pixel puts the window directly
    // below it.
    const QPoint corner = owner->mapToGlobal(cell.bottomLeft() + QPoint(0, 1));
    m_Grid = PlaceGrid(m_Kind, corner.x(), corner.y(), WorkAreaAt(corner), m_Current);
    setGeometry(ToQRect(m_Grid.window));
    show();
    setFocus();
    return true;
}

// Marks each port by the signal that sits on it. For sources, a signal counts when it has an info
// entry for the layer; for targets, when the layer is its own. With a null signal no port becomes
// Edited. If two signals report the same port, the later one in the list decides.
void CWnd_SelectPorts::FillPortStates(CMatrix& root, CmSignal* signal, CmLayer* layer)
{
    m_Ports.assign(static_cast<size_t>(m_Kind.portCount), select_ports::EPortState::Free);
    auto& all = root.GetSignals();
    for (int i = 0; i < all.GetSize(); ++i)
    {
        auto* other = dynamic_cast<CmSignal*>(all.GetAt(i));
        if (!other)
            continue;
        int index = -1;
        if (m_Kind.sources && other->GetLayerInfo(layer))
            index = other->GetLayerInfoIndex(layer);
        else if (!m_Kind.sources && other->GetLayer() == layer)
            index = other->GetLayerIndex();
        // Signals not on this layer keep -1 and drop out here, as do indices past the port count,
        // which would write outside m_Ports.
        if (index < 0 || index >= m_Kind.portCount)
            continue;
        m_Ports[static_cast<size_t>(index)] =
            other == signal ? select_ports::EPortState::Edited : select_ports::EPortState::Used;
    }
}

// Special cells have negative indices and so never count as used. The edited signal's own port is
// Edited, not Used, and can be picked again.
bool CWnd_SelectPorts::IsUsed(int index) const
{
    return index >= 0 && static_cast<size_t>(index) < m_Ports.size() &&
           m_Ports[static_cast<size_t>(index)] == select_ports::EPortState::Used;
}

// Does not check whether the port is taken; the callers do that first. The value is written before
// the callback, so the owner already reads the new one there.
void CWnd_SelectPorts::Choose(int cell)
{
    *m_Value = select_ports::CellToValue(cell, m_Kind);
    if (m_Modified)
        m_Modified();
    close();
}

void CWnd_SelectPorts::SetHot(int index)
{
    // Pointer moves within one cell end here without a repaint.
    if (index == m_Hot)
        return;
    m_Hot = index;
    update();
}

// A positive direction goes towards lower indices, the same sign that CWheelSum::Add returns. At
// either end of the list nothing changes and nothing is repainted.
void CWnd_SelectPorts::PageBy(int direction)
{
    const bool moved = direction > 0 ? select_ports::PageUp(m_Grid) : select_ports::PageDown(m_Grid, m_Kind.portCount);
    if (moved)
        update();
}

// Pages again while a strip is held. At the end of the list the timer keeps running without effect
// until the release stops it.
void CWnd_SelectPorts::OnTimer(int id)
{
    if (id != kTimerRepeat)
        return;
    if (m_UpPressed)
        PageBy(1);
    else if (m_DownPressed)
        PageBy(-1);
    else
        m_Repeat.stop();
}

void CWnd_SelectPorts::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    SetHot(select_ports::HitTest(m_Grid, m_Kind, p.x(), p.y()));
}

void CWnd_SelectPorts::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (!rect().contains(p))
    {
        // A press outside closes the picker and reaches the window below.
        const QPointF global = event->globalPosition();
        // The picker must be closed before widgetAt looks, so that the search finds the window
        // underneath. The position is then mapped again, because the receiver expects its own
        // coordinates.
        close();
        if (QWidget* below = QApplication::widgetAt(global.toPoint()); below && below->window() != this)
        {
            const QPointF local = below->mapFromGlobal(global);
            QCoreApplication::postEvent(below, new QMouseEvent(QEvent::MouseButtonPress, local, local, global, event->button(),
                                                              event->buttons(), event->modifiers(),
                                                              event->pointingDevice()));
        }
        return;
    }
    if (p.y() < select_ports::kStrip)
    {
        // The last 12 pixels of the top strip belong to the close cross, which is painted from w -
        // 10 to w - 4.
        if (p.x() >= width() - 12)
        {
            close();
            return;
        }
        if (select_ports::CanPageUp(m_Grid))
        {
            // The first page turns at once and the timer adds one every kRepeatMs. The flag also
            // tells the release that this press began on a strip.
            m_UpPressed = true;
            PageBy(1);
            m_Repeat.start();
        }
    }
    else if (p.y() >= height() - select_ports::kStrip && select_ports::CanPageDown(m_Grid, m_Kind.portCount))
    {
        m_DownPressed = true;
        PageBy(-1);
        m_Repeat.start();
    }
}

void CWnd_SelectPorts::mouseReleaseEvent(QMouseEvent* event)
{
    // Read before the flags are cleared: a press that began on a strip must not choose a cell,
    // even if the pointer has moved onto one by the release.
    const bool strip = m_UpPressed || m_DownPressed;
    m_UpPressed = m_DownPressed = false;
    m_Repeat.stop();
    const QPoint p = event->position().toPoint();
    if (strip || p.x() < 0 || p.x() >= width() || p.y() < select_ports::kStrip || p.y() >= height() - select_ports::kStrip)
        return;
    const int cell = select_ports::HitTest(m_Grid, m_Kind, p.x(), p.y());
    // A used port closes the picker and leaves the caller's value as it was.
    if (IsUsed(cell))
        close();
    else
        Choose(cell);
}

void CWnd_SelectPorts::wheelEvent(QWheelEvent* event)
{
    const int step = m_Wheel.Add(event->angleDelta().y());
    if (step == 0)
        return;
    PageBy(step);
    // Turning a page with the wheel also ends a running strip repeat, so the two do not page
    // against each other.
    m_Repeat.stop();
    m_UpPressed = m_DownPressed = false;
}

void CWnd_SelectPorts::keyPressEvent(QKeyEvent* event)
{
    switch (event->key())
    {
    case Qt::Key_Escape:
        close();
        return;
    case Qt::Key_PageUp:
        PageBy(1);
        return;
    case Qt::Key_PageDown:
        PageBy(-1);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter takes ports only; the special cells below 0 are not chosen this way.
        if (m_Hot >= 0 && m_Hot < m_Kind.portCount && !IsUsed(m_Hot))
            Choose(m_Hot);
        return;
    case Qt::Key_V:
        // "v" takes the "V" cell, offered only to a source picker.
        if (m_Kind.virtualAllowed)
            Choose(-2);
        return;
    default:
        break;
    }
    const QString text = event->text();
    char key = 0;
    // Backspace is matched by key code, as its text is neither a digit nor a space. A digit
    // outside Latin-1 converts to 0 and goes to the base class.
    if (event->key() == Qt::Key_Backspace)
        key = '\b';
    else if (text.size() == 1 && (text[0].isDigit() || text[0] == ' '))
        key = static_cast<char>(text[0].toLatin1());
    if (!key)
        return QWidget::keyPressEvent(event);
    // The number is 1-based and the hot cell 0-based. With 24 ports, "1" makes cell 0 hot and a
    // following "2" makes 12, cell 11. A cleared number gives -1, which Enter ignores.
    if (m_Typed.Key(key, m_Hot, m_Kind.portCount))
    {
        m_Hot = m_Typed.Number() - 1;
        m_Grid.firstIndex = select_ports::FirstIndexShowing(m_Grid, m_Hot);
        update();
    }
}

// Stops the repeat however the picker disappears, not just after a release.
void CWnd_SelectPorts::hideEvent(QHideEvent* event)
{
    m_Repeat.stop();
    QWidget::hideEvent(event);
}

void CWnd_SelectPorts::paintEvent(QPaintEvent*)
{
    using namespace select_ports_widget;
    QPainter painter(this);
    const int w = width();
    const int h = height();
    painter.fillRect(rect(), kLightGrey);
    RaisedFrame(painter, QRect(0, kStrip, w, h - 2 * kStrip).adjusted(0, 0, -1, -1));
    RaisedFrame(painter, QRect(0, 0, w, kStrip).adjusted(0, 0, -1, -1));
    RaisedFrame(painter, QRect(0, h - kStrip, w, kStrip).adjusted(0, 0, -1, -1));
    Arrow(painter, w / 2 - 6, 1, true, CanPageUp(m_Grid));
    Arrow(painter, w / 2 - 6, h - 11, false, CanPageDown(m_Grid, m_Kind.portCount));
    painter.setPen(QPen(Qt::black, 1.5));
    painter.drawLine(w - 10, 3, w - 4, 9);
    painter.drawLine(w - 4, 3, w - 10, 9);
    QFont font("Arial");
    font.setPixelSize(12);
    painter.setFont(font);
    for (int j = 0; j < m_Grid.visibleRows; ++j)
        for (int k = 0; k < m_Grid.columns; ++k)
        {
            // The same formula as in HitTest, so the cell drawn under the pointer is the one a
            // click takes. Places past the last port keep the plain background.
            const int index = m_Grid.firstIndex + j * m_Grid.columns + k;
            if (index < m_Kind.portCount)
                PaintCell(painter, ToQRect(CellRect(m_Grid, k, j)), index);
        }
}

void CWnd_SelectPorts::PaintCell(QPainter& painter, const QRect& r, int index)
{
    using namespace select_ports_widget;
    const bool inHot = RangeOf(m_Hot, m_Span).Contains(index);
    const bool inCurrent = RangeOf(m_Current, m_Span).Contains(index);
    const bool blocked = IsBlocked(index, m_Hot, m_Span, m_Kind.portCount, m_Ports);
    const QRect inner = r.adjusted(1, 1, -1, -1);
    // A blocked cell is crossed out only within the hot or the current range; elsewhere its
    // embossed number is the only sign.
    if (blocked && (inHot || inCurrent))
    {
        painter.setPen(kLightGrey);
        painter.drawRect(r.adjusted(0, 0, -1, -1));
        painter.fillRect(inner, QColor(224, 224, 224));
        painter.setPen(QColor(200, 0, 0));
        painter.drawLine(inner.topLeft(), inner.bottomRight());
        painter.drawLine(inner.topRight(), inner.bottomLeft());
    }
    else if (inHot)
    {
        painter.fillRect(inner, kLightGrey);
        RaisedFrame(painter, r.adjusted(0, 0, -1, -1));
    }
    else
        painter.fillRect(r, kLightGrey);
    if (inCurrent)
    {
        painter.setPen(kBlue);
        // drawRect reaches one pixel past the rectangle's right and bottom, so -2 there matches
        // the 1 at the left and top.
        painter.drawRect(r.adjusted(1, 1, -2, -2));
    }
    QString text;
    QColor colour = Qt::black;
    if (index < 0)
    {
        text = QString::fromStdString(SpecialCellText(index, m_Kind));
        if (index == -2 && m_Kind.virtualAllowed)
            colour = QColor(255, 255, 0);
    }
    else
        text = QString::number(index + 1);
    const QRect box(r.left(), r.center().y() - 7, r.width() - 4, 14);
    const auto draw = [&](const QRect& at, const QColor& c) {
        painter.setPen(c);
        painter.drawText(at, Qt::AlignRight | Qt::AlignVCenter, text);
    };
    if (IsUsed(index))
    {
        // White goes first and grey one pixel up and left over it, which makes the number look
        // embossed.
        draw(box, Qt::white);
        draw(box.translated(-1, -1), kGrey);
    }
    else if (index >= 0 && static_cast<size_t>(index) < m_Ports.size() &&
             m_Ports[static_cast<size_t>(index)] == select_ports::EPortState::Edited)
        draw(box, kBlue);
    else
        draw(box, colour);
}
