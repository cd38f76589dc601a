/*
 * Keeps one painter open on one image at a time, either a bitmap made here or one that belongs to
 * the caller. CreateBitmap and the image constructor both go through Select, which ends painting
 * on the old image before it begins on the new one.
 */
#include "ui/controls/bitmap_dc.h"

#include <QGuiApplication>
#include <QPaintDevice>
#include <QScreen>

#include "core/utility.h"

namespace bitmap_dc {

/// Bitmaps beyond this edge length are refused (a 16k x 16k picture is already 1 GB).
constexpr int kMaxEdge = 16384;

}  // namespace bitmap_dc

CBitmapDC::CBitmapDC()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        m_DevicePixelRatio = screen->devicePixelRatio();
}

CBitmapDC::CBitmapDC(const QPaintDevice* reference)
{
    if (reference)
        m_DevicePixelRatio = reference->devicePixelRatioF();
}

CBitmapDC::CBitmapDC(QImage* image)
{
    if (image && !image->isNull())
        Select(image);
}

CBitmapDC::~CBitmapDC()
{
    if (m_Painter.isActive())
        m_Painter.end();
}

bool CBitmapDC::CreateBitmap(int width, int height)
{
    if (width <= 0 || height <= 0 || width > bitmap_dc::kMaxEdge || height > bitmap_dc::kMaxEdge)
        return false;
    auto image = std::make_unique<QImage>(width, height, QImage::Format_ARGB32_Premultiplied);
    // QImage reports a failed allocation as a null image rather than by throwing.
    if (image->isNull())
        return false;
    image->setDevicePixelRatio(m_DevicePixelRatio);
    image->fill(Qt::white);
    // Select ends the painter on the old image first; the assignment below then destroys an
    // earlier owned image, which must not happen under an active painter.
    Select(image.get());
    m_Owned = std::move(image);
    return true;
}

void CBitmapDC::Select(QImage* image)
{
    if (m_Painter.isActive())
        m_Painter.end();
    m_Image = image;
    m_Painter.begin(m_Image);
}

void DrawHatchedRect(QPainter& painter, const QRect& rect, const QColor& fill, const QColor& line)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(rect, fill);
    painter.setPen(QPen(line, 0));
    // QRect::right() is left + width - 1, so the exclusive edges are computed here. A 20 x 10
    // rectangle at (100, 50) gives 120 and 60, and its line from (100, 52) to (108, 60) is drawn
    // up to (107, 59).
    const SScreenRect r{rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
    for (const SHatchLine& l : HatchLines(r))
        painter.drawLine(l.x1, l.y1, l.x2 - 1, l.y2 - 1);  // the end point is not drawn
    painter.restore();
}
