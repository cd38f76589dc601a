/*
 * Runs both ends of a component drag: it starts the drag from a source widget, routes incoming
 * drag events to whatever the window under the pointer can do with them, and draws the feedback
 * over a view. The event filter turns Qt's enter, move, drop and leave events into calls on the
 * interfaces a window implements. The view helper keeps the pointer, picture and highlight between
 * those calls, and a transparent child widget repaints from that state. A drag runs as enter,
 * moves, then leave or end; ending it resets the picture for the next drag and keeps the last
 * highlight for the drop handler.
 */
#include "ui/controls/drop_target.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QAbstractScrollArea>
#include <QMimeData>
#include <QPainter>

#include "app/editor/shared_fonts.h"
#include "document/drag_components.h"

// --- the drag of the drag list -----------------------------------------------------------------

namespace drop_target {
// Function-local, so the slot exists on first use whatever the order of static initialisation; the
// setter and RunComponentDrag share it through the reference.
ComponentDragRunner& Runner()
{
    static ComponentDragRunner runner;
    return runner;
}
}  // namespace drop_target

void SetComponentDragRunner(ComponentDragRunner runner) { drop_target::Runner() = std::move(runner); }

uint32_t RunComponentDrag(QWidget* source, uint32_t allowedEffects)
{
    // An installed runner replaces the real drag entirely; an empty one falls through to Qt.
    if (const ComponentDragRunner& runner = drop_target::Runner())
        return runner(allowedEffects);
    // Qt's copy, move and link actions have the platform's effect values.
    auto* drag = new QDrag(source);
    auto* data = new QMimeData;
    // The payload is empty: the format's presence alone marks the drag, and setMimeData hands the
    // data object to the drag.
    data->setData(kDragFormatName, QByteArray());
    drag->setMimeData(data);
    // The mask keeps copy (1), move (2) and link (4) and drops higher bits; exec returns when the
    // drag has finished, with the action that was taken.
    return static_cast<uint32_t>(drag->exec(Qt::DropActions(static_cast<int>(allowedEffects & 7u))));
}

// --- COleDropTargetEx ------------------------------------------------------------------------------

void COleDropTargetEx::Register(QWidget* window)
{
    if (!window)
        return;
    window->setAcceptDrops(true);
    // Both calls are needed: without accepted drops Qt sends the window no drag events, and
    // without the filter they would bypass the routing below.
    window->installEventFilter(this);
}

bool COleDropTargetEx::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop && type != QEvent::DragLeave)
        return false;
    // A scrolled control (the trees) gets the drags of its viewport, in viewport coordinates.
    QObject* owner = watched;
    if (auto* area = qobject_cast<QAbstractScrollArea*>(watched->parent()); area && area->viewport() == watched)
        owner = area;
    // The interfaces are not QObjects, hence dynamic_cast. Drop operations are tried first, so a
    // window that also is a hover frame counts as a control.
    if (auto* ops = dynamic_cast<IDropOperations*>(owner))
    {
        switch (type)
        {
        case QEvent::DragEnter:
        {
            auto* e = static_cast<QDragEnterEvent*>(event);
            // The returned effect is not used here; the first move decides whether a drop is
            // possible.
            ops->OnDragEnter(e->mimeData(), e->modifiers(), e->position().toPoint());
            e->accept();  // taken, so that the moves and the leave arrive
            return true;
        }
        case QEvent::DragMove:
        {
            auto* e = static_cast<QDragMoveEvent*>(event);
            const uint32_t effect = ops->OnDragOver(e->mimeData(), e->modifiers(), e->position().toPoint());
            e->setAccepted(effect != kDropEffectNone);
            return true;
        }
        case QEvent::Drop:
        {
            auto* e = static_cast<QDropEvent*>(event);
            // A drop taken reports a copy to the source, whatever was offered.
            if (ops->OnDrop(e->mimeData(), kDropEffectCopy, e->position().toPoint()))
            {
                e->setDropAction(Qt::CopyAction);
                e->accept();
            }
            else
                e->ignore();
            return true;
        }
        default:
            // Leave is the one type left, since the check at the top let four types through.
            ops->OnDragLeave();
            return true;
        }
    }
    if (auto* frame = dynamic_cast<IDragHoverFrame*>(watched))
    {
        switch (type)
        {
        case QEvent::DragEnter:
            frame->StartDragHover();
            event->accept();  // the leave must arrive; the moves refuse, so nothing drops here
            return true;
        case QEvent::DragMove:
            event->ignore();
            return true;
        case QEvent::Drop:
            frame->StopDragHover();
            event->ignore();
            return true;
        default:
            frame->StopDragHover();
            return true;
        }
    }
    return false;  // views and other windows: Qt's own handling
}

// --- drag picture ----------------------------------------------------------------------------------

QImage MakeDragPicture(const std::vector<SDragPictureLine>& lines, const QFont& font)
{
    // No lines give a null image, which the view helper reads as having no picture.
    if (lines.empty())
        return {};
    const QFontMetrics metrics(font);
    const int lineHeight = metrics.height();
    // A lower bound for the width, so that very short or empty texts still give a usable image.
    int width = metrics.horizontalAdvance("Wg");
    for (const SDragPictureLine& line : lines)
        width = std::max(width, metrics.horizontalAdvance(QString::fromStdString(line.text)));
    QImage image(width + 16, lineHeight * static_cast<int>(lines.size()), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);  // the unpainted parts (black in the mask) stay transparent
    QPainter painter(&image);
    painter.setFont(font);
    for (size_t j = 0; j < lines.size(); ++j)
    {
        const QString text = QString::fromStdString(lines[j].text);
        // The grey is as wide as its own text, so right of a shorter line the picture stays
        // transparent.
        const QRect r(16, static_cast<int>(j) * lineHeight, metrics.horizontalAdvance(text), lineHeight);
        painter.fillRect(r, QColor(lines[j].grey, lines[j].grey, lines[j].grey));
        painter.setPen(QColor(250, 250, 250));
        painter.drawText(r, Qt::AlignLeft | Qt::AlignTop, text);
    }
    return image;
}

// --- CView_DropHelper --------------------------------------------------------------------------------

/// Paints the picture and inverts the highlight strips over the view, letting the mouse through.
class CView_DropHelper::COverlay final : public QWidget
{
public:
    // Being a child of the view, the overlay can be destroyed by it; the helper holds it in a
    // QPointer for that reason.
    COverlay(QWidget* view, CView_DropHelper& helper) : QWidget(view), m_Helper(helper)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setGeometry(view->rect());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        if (!m_Helper.m_Shown.isEmpty())
        {
            // XOR with white flips the colours beneath. The mode is set back afterwards so that
            // the picture blends by its alpha.
            painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            painter.fillRect(m_Helper.m_Shown, Qt::white);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
        if (m_Helper.m_ImageShown && !m_Helper.m_Image.isNull())
            painter.drawImage(m_Helper.ImagePosition(), m_Helper.m_Image);
    }

private:
    CView_DropHelper& m_Helper;
};

CView_DropHelper::CView_DropHelper()
{
    m_Hover.setSingleShot(true);
    m_Hover.setInterval(kHoverMs);
    QObject::connect(&m_Hover, &QTimer::timeout, [this] { OnTimer(); });
}

CView_DropHelper::~CView_DropHelper()
{
    // Null if the view was destroyed first and took the overlay with it, which makes the delete
    // harmless.
    delete m_Overlay.data();
}

void CView_DropHelper::SetView(QWidget* view)
{
    m_View = view;
}

bool CView_DropHelper::OnDragEnter(const QPoint& point, const std::vector<const CMatrix_Component*>& dragged)
{
    // The 750 ms count from this enter: OnDragOver does not restart the timer.
    m_Hover.start();
    m_Last = point;
    // Drops the rectangle EndDrag kept from the previous drag, which would otherwise count as
    // still being on the screen.
    m_Shown = QRect();
    m_Dragged = dragged;
    return BuildDragImage();
}

bool CView_DropHelper::BuildDragImage()
{
    // Repeated calls in one drag return the first result until EndDrag clears the flag.
    if (m_ImageBuilt)
        return !m_Image.isNull();
    m_ImageBuilt = true;  // a failure is not retried in this drag
    m_Image = MakeDragPicture(DragPictureLines(m_Dragged), GetSharedFont(3).font);
    if (m_View && !m_Overlay)
        m_Overlay = new COverlay(m_View, *this);
    return !m_Image.isNull();
}

void CView_DropHelper::OnDragOver(const QPoint& point)
{
    if (!BuildDragImage())
        return;
    // Must run before m_Last takes the new point, because the highlight moves by the distance from
    // the old one.
    if (!m_Highlight.isEmpty())
        UpdateHighlight(point, true);
    m_Last = point;
    m_ImageShown = true;
    if (m_Overlay)
    {
        // The view may have been resized, or gained children above the overlay, since the last
        // move.
        m_Overlay->setGeometry(m_View->rect());
        m_Overlay->raise();
        m_Overlay->show();
        m_Overlay->update();
    }
}

void CView_DropHelper::UpdateHighlight(const QPoint& point, bool show)
{
    // QRect::right() is left + width - 1, whereas the strips need exclusive edges: QRect(50, 60,
    // 41, 31) becomes {50, 60, 91, 91}.
    const auto toScreenRect = [](const QRect& r) {
        return SScreenRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    };
    if (!show)
    {
        if (!m_Shown.isEmpty())
        {
            Invert({toScreenRect(m_Shown)});
            m_Shown = QRect();
        }
        return;
    }
    if (m_Highlight.isEmpty())
        return;
    // Moves by the pointer's step: with the pointer going from (100, 100) to (110, 100), a
    // highlight at (50, 60) goes to (60, 60).
    const QRect next = m_Highlight.translated(point - m_Last);
    m_Last = point;
    Invert(HighlightInversions(toScreenRect(m_Shown), toScreenRect(next)));
    m_Highlight = m_Shown = next;
}

void CView_DropHelper::Invert(const std::vector<SScreenRect>& rects)
{
    // The strips are a record; the overlay itself repaints the whole of m_Shown.
    for (const SScreenRect& r : rects)
        m_Inverted.push_back(QRect(r.left, r.top, r.Width(), r.Height()));
    if (m_Overlay)
        m_Overlay->update();
}

void CView_DropHelper::SetHighlightRect(const QRect& rect)
{
    // A rectangle dragged out backwards, with negative width or height, would count as empty and
    // not be shown.
    m_Highlight = rect.normalized();
}

QRect CView_DropHelper::GetHighlightRect() const
{
    return m_Highlight.isEmpty() ? m_Shown : m_Highlight;
}

void CView_DropHelper::HideDragImage()
{
    if (!m_ImageShown)
        return;
    // The overlay stays visible, since it may still have a highlight to draw.
    m_ImageShown = false;
    if (m_Overlay)
        m_Overlay->update();
}

void CView_DropHelper::OnDragLeave()
{
    m_Hover.stop();
    EndDrag();
}

// Order matters: UpdateHighlight clears m_Shown, so the kept rectangle is stored after it, and
// m_Highlight is emptied last so that GetHighlightRect falls back to m_Shown. A second call in a
// row loses the kept rectangle, as m_Highlight is empty by then.
void CView_DropHelper::EndDrag()
{
    m_ImageBuilt = false;
    HideDragImage();
    m_Image = QImage();
    UpdateHighlight(QPoint(0, 0), false);
    m_Shown = m_Highlight;  // kept for the drop handler; no longer on the screen
    m_Highlight = QRect();
    if (m_Overlay)
        m_Overlay->hide();
}

void CView_DropHelper::OnTimer()
{
    // The timer is single-shot and has already ended when it fires; this covers a direct call.
    m_Hover.stop();
    HideDragImage();
    if (!m_View)
        return;
    QWidget* frame = m_View->window();
    frame->activateWindow();
    frame->raise();
    frame->setFocus(Qt::OtherFocusReason);
}
