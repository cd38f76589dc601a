/*
 * Shows a picture as a grid of enlarged cells and lets the mouse paint or shift it. The model
 * holds the cells, the mode and the stroke, while the widget turns pointer positions into cells
 * and draws the model's answers into an off-screen bitmap. Painting the widget just copies from
 * that bitmap. A stroke repaints single cells, whereas mode changes, clearing, dragging and
 * enabling redraw all of them.
 */
#include "ui/controls/edit_bitmap.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/qt_painter.h"

namespace edit_bitmap {

// Face follows the palette, so it matches the surrounding dialog; the other colours are fixed.
QColor Colour(ELcdCell cell, const QPalette& palette)
{
    switch (cell)
    {
    case ELcdCell::Black:
        return Qt::black;
    case ELcdCell::Blue:
        return QColor(0, 0, 255);
    case ELcdCell::Red:
        return QColor(255, 0, 0);
    case ELcdCell::DarkGrey:
        return QColor(0x40, 0x40, 0x40);
    case ELcdCell::Face:
        return palette.color(QPalette::Button);
    case ELcdCell::White:
    default:
        return Qt::white;
    }
}

}  // namespace edit_bitmap

CControl_EditBitmap::CControl_EditBitmap() : QWidget(nullptr)
{
    setObjectName("CControl_EditBitmap");
    setAttribute(Qt::WA_OpaquePaintEvent);
}

bool CControl_EditBitmap::Create(QWidget* parent, int x, int y, bool large)
{
    // Comes first, because the control's size is read from the model. setParent hides a widget,
    // hence the show at the end.
    m_Model.SetForm(large);
    setParent(parent);
    setGeometry(x, y, m_Model.ControlWidth(), m_Model.ControlHeight());
    BuildMemory();
    show();
    return true;
}

void CControl_EditBitmap::SetMode(int mode)
{
    m_Model.SetMode(mode);
    Redraw();
}

void CControl_EditBitmap::BuildMemory()
{
    m_Memory = std::make_unique<CBitmapDC>(this);
    // A widget with no area still asks for at least 1 x 1. On failure the bitmap is missing and
    // cell painting returns early.
    if (!m_Memory->CreateBitmap(std::max(width(), 1), std::max(height(), 1)))
        return;
    QPainter& painter = m_Memory->Painter();
    // This grey shows through as the grid. It is painted just here, which suffices because cells
    // fill their interior and leave the lines alone.
    painter.fillRect(0, 0, width(), height(), QColor(0x40, 0x40, 0x40));
    painter.setPen(Qt::black);
    painter.drawLine(0, m_Model.MarkLineY(), width() - 1, m_Model.MarkLineY());
    Redraw();
}

void CControl_EditBitmap::PaintCellColour(int x, int y, ELcdCell cell)
{
    if (!m_Memory || !m_Memory->HasBitmap())
        return;
    const int cw = m_Model.CellWidth(), ch = m_Model.CellHeight();
    // Cell (x, y) covers (x cw + 1, y ch + 1) to (cw (x + 1), ch (y + 1)): a one-pixel grid stays.
    const QRect r(x * cw + 1, y * ch + 1, cw - 1, ch - 1);
    m_Memory->Painter().fillRect(r, edit_bitmap::Colour(cell, palette()));
    update(r);
}

void CControl_EditBitmap::Redraw()
{
    // The model is redrawn even without a bitmap; the cells are read from it afterwards.
    m_Model.Redraw();
    if (!m_Memory)
        return;
    for (int y = 0; y < m_Model.PictureHeight(); ++y)
        for (int x = 0; x < m_Model.PictureWidth(); ++x)
            PaintCellColour(x, y, m_Model.CellAfterRedraw(x, y, isEnabled()));
    update();
}

void CControl_EditBitmap::Clear()
{
    m_Model.Clear();
    Redraw();
}

void CControl_EditBitmap::paintEvent(QPaintEvent* event)
{
    if (!m_Memory || !m_Memory->HasBitmap())
        BuildMemory();
    QPainter painter(this);
    if (const QImage* image = Picture())
        painter.drawImage(event->rect(), *image, event->rect());
}

void CControl_EditBitmap::resizeEvent(QResizeEvent*)
{
    BuildMemory();
}

void CControl_EditBitmap::changeEvent(QEvent* event)
{
    // Cell colours depend on the enabled state, so the stored bitmap is out of date.
    if (event->type() == QEvent::EnabledChange)
        Redraw();
    QWidget::changeEvent(event);
}

QPoint CControl_EditBitmap::CellAt(const QPoint& p) const
{
    // Plain division rounds towards zero and would put x = -1 into cell 0. With 8-pixel cells this
    // gives -1 for -1 to -8 and -2 for -9.
    const auto floorDiv = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    return QPoint(floorDiv(p.x(), m_Model.CellWidth()), floorDiv(p.y(), m_Model.CellHeight()));
}

void CControl_EditBitmap::PaintStroke(const QPoint& p, bool first, bool right)
{
    // The model is told of cells outside the picture too; only those inside are painted.
    const QPoint cell = CellAt(p);
    if (first)
        m_Model.BeginStroke(cell.x(), cell.y(), right);
    else
        m_Model.ContinueStroke(cell.x(), cell.y(), right);
    if (cell.x() >= 0 && cell.y() >= 0 && cell.x() < m_Model.PictureWidth() && cell.y() < m_Model.PictureHeight())
        PaintCellColour(cell.x(), cell.y(), m_Model.CellDuringStroke(cell.x(), cell.y()));
}

void CControl_EditBitmap::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    // Keeps the moves and the release coming when the pointer leaves the widget during a stroke or
    // drag.
    grabMouse();
    if (event->button() == Qt::LeftButton)
    {
        if (m_Model.GetMode() == CLcdPictureEditorModel::eeDraw)
            PaintStroke(p, true, false);
        else
            m_Dragging = true;
    }
    else if (event->button() == Qt::RightButton && m_Model.GetMode() == CLcdPictureEditorModel::eeDraw)
        PaintStroke(p, true, true);
    m_Last = p;
}

void CControl_EditBitmap::mouseMoveEvent(QMouseEvent* event)
{
    QPoint p = event->position().toPoint();
    // The Shift axis lock holds the logical pointer on its line, inside the editor.
    const bool locking = m_Model.IsPainting() && (event->modifiers() & Qt::ShiftModifier);
    const CStrokeAxisLock::SPoint held = m_Lock.Apply({p.x(), p.y()}, locking);
    // Clamping keeps a stroke or drag at the border when the grabbed pointer is outside.
    p = QPoint(std::clamp(held.x, 0, width() - 1), std::clamp(held.y, 0, height() - 1));
    if (m_Model.IsPainting())
        PaintStroke(p, false, (event->buttons() & Qt::RightButton) != 0);
    else if (m_Dragging)
    {
        // Passes the step since the last move: a press at x = 10 followed by moves to 14 and 17
        // gives 4, then 3.
        m_Model.DragBy(p.x() - m_Last.x(), p.y() - m_Last.y());
        m_Last = p;
        Redraw();
    }
}

void CControl_EditBitmap::mouseReleaseEvent(QMouseEvent*)
{
    m_Lock.Apply({0, 0}, false);
    releaseMouse();
    // Ends both kinds of action, whichever button was released.
    m_Model.EndStroke();
    m_Dragging = false;
}

CDrawContext::CDrawContext(QWidget* window, QPainter* painter)
    : m_Window(window), m_Painter(painter), m_Surface(painter ? std::make_shared<CQtPainter>(*painter) : nullptr)
{
    // A borrowed pointer into m_Surface, null when there is no painter; this-> is needed because
    // the parameter hides the member.
    this->painter = m_Surface.get();
}
