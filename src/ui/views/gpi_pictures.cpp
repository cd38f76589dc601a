/*
 * Draws small square pictures with QPainter on demand and hands them out as pixmaps. Each of the
 * three public picture functions owns a static map and passes it, with a pixel size and a drawing
 * function, to Cached, which draws on the first request for an index and converts the kept image
 * on every request. The drawing functions use fixed coordinates made for that one size, so size
 * and drawing function must change together. GpiLampColour supplies the colours of the round
 * lamps, here and to callers that need the bare colour.
 */
#include "ui/views/gpi_pictures.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <map>

namespace gpi_pictures {

/// A kept picture per strip and index (made on first use, on the user-interface thread; kept
/// as images, which may outlive the application object).
template <class Draw>
QPixmap Cached(std::map<int, QImage>& cache, int index, int size, Draw draw)
{
    // The key is the index alone, so one map may serve only one size and one drawing function:
    // index 0 is an input square in one strip and a dot in another. An index without a drawing of
    // its own is kept like any other.
    auto found = cache.find(index);
    if (found == cache.end())
    {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised pixels; without this fill the area around the shape
        // would show noise.
        image.fill(Qt::transparent);
        {
            // The inner block ends the painter before the image is stored, as a QPainter must be
            // finished before its image is used elsewhere.
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            draw(painter, index);
        }
        found = cache.emplace(index, image).first;
    }
    return QPixmap::fromImage(found->second);
}

/// Strip 223: 0/8/17 inputs (square with arrow in), 1/9/15/16/18/19 outputs (circle with arrow
/// out), 2 other, 3 the edited GPI, 4..6 range forms, 12/13 static and pulse boxes, 14 a
/// parameter.
void DrawGpi(QPainter& painter, int index)
{
    const QColor input(40, 110, 200), output(200, 120, 30), other(120, 120, 120);
    // The 13 pixel shape starts at 4.5, which puts its centre at 11, the middle of the 22 pixel
    // picture. The driving form gets a stronger fill (factor 110 instead of 160) and a short line
    // from the right edge at 17.5 to 21.
    auto chip = [&](const QColor& colour, bool square, bool driving) {
        painter.setPen(QPen(colour.darker(150), 1.2));
        painter.setBrush(colour.lighter(driving ? 110 : 160));
        if (square)
            painter.drawRect(QRectF(4.5, 4.5, 13, 13));
        else
            painter.drawEllipse(QRectF(4.5, 4.5, 13, 13));
        if (driving)
        {
            painter.setPen(QPen(Qt::black, 1.5));
            painter.drawLine(QPointF(17.5, 11), QPointF(21, 11));
        }
    };
    switch (index)
    {
    case 0: chip(input, true, false); break;
    case 8: chip(input, true, true); break;
    case 17: chip(input.darker(130), true, false); break;
    case 1: chip(output, false, false); break;
    case 9: chip(output, false, true); break;
    case 15: chip(output.darker(140), false, false); break;
    case 16: chip(output.darker(140), false, true); break;
    case 18: chip(output.darker(120), false, true); break;
    case 19: chip(output.darker(120), false, false); break;
    case 3: chip(QColor(60, 170, 60), true, false); break;
    case 4: case 5: case 6:
        // The square is tested on 4 alone, so 4 is a blue square, 5 an orange circle and 6 a grey
        // circle. The line at y 20 sets them apart from the single forms.
        chip(index == 4 ? input : index == 5 ? output : other, index == 4, false);
        painter.setPen(QPen(Qt::black, 1));
        painter.drawLine(QPointF(2, 20), QPointF(20, 20));
        break;
    case 12: case 13:
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(5.5, 6.5, 11, 9));
        if (index == 13)
        {
            QPainterPath pulse;
            pulse.moveTo(6.5, 13.5);
            pulse.lineTo(9.5, 13.5);
            pulse.lineTo(9.5, 8.5);
            pulse.lineTo(12.5, 8.5);
            pulse.lineTo(12.5, 13.5);
            pulse.lineTo(15.5, 13.5);
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(pulse);
        }
        break;
    case 14:
        painter.setPen(QPen(QColor(90, 60, 140), 1.2));
        painter.setBrush(QColor(200, 180, 240));
        painter.drawRoundedRect(QRectF(4.5, 6.5, 13, 9), 2, 2);
        break;
    // Index 2 and any index not listed above get the grey square, so this strip never yields an
    // empty picture.
    default: chip(other, true, false); break;
    }
}

// A 1 pixel pen on an outline from 0.5 to 8.5 covers 0 to 9, exactly the whole lamp picture.
void DrawLamp(QPainter& painter, int index)
{
    painter.setPen(QPen(Qt::black, 1));
    if (index == gpi_picture::kAddTerm)
    {
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(0.5, 0.5, 8, 8));
        painter.drawLine(QPointF(2, 4.5), QPointF(7, 4.5));
        painter.drawLine(QPointF(4.5, 2), QPointF(4.5, 7));
        return;
    }
    painter.setBrush(GpiLampColour(index));
    painter.drawEllipse(QRectF(0.5, 0.5, 8, 8));
}

void DrawSymbol(QPainter& painter, int index)
{
    using namespace gpi_picture;
    painter.setPen(QPen(Qt::black, 1.2));
    painter.setBrush(Qt::NoBrush);
    switch (index)
    {
    case kDot:
        painter.setBrush(Qt::black);
        painter.drawEllipse(QPointF(8, 8), 3, 3);
        break;
    case kOr:
        painter.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, ">=1");
        break;
    case kConnector:
        painter.drawEllipse(QPointF(8, 7), 3, 3);
        break;
    case kBuffer: case kInverter: case kBuffer + 2: case kInverter + 2:
    {
        QPolygonF triangle;
        triangle << QPointF(3, 3) << QPointF(12, 8) << QPointF(3, 13);
        painter.drawPolygon(triangle);
        if (index == kInverter || index == kInverter + 2)
            painter.drawEllipse(QPointF(13.5, 8), 1.5, 1.5);
        // Only 3 to 6 reach this block, so the test picks 5 and 6: the buffer and the inverter
        // with a bar on their left.
        if (index >= kBuffer + 2)
            painter.drawLine(QPointF(1, 13), QPointF(1, 3));
        break;
    }
    case kStaticBox:
        painter.drawLine(QPointF(2, 11), QPointF(14, 11));
        break;
    case kPulseBox:
        painter.drawPolyline(QPolygonF({QPointF(2, 11), QPointF(6, 11), QPointF(6, 5), QPointF(10, 5), QPointF(10, 11),
                                        QPointF(14, 11)}));
        break;
    case kArrowToGpi: case kArrowOther:
        painter.drawLine(QPointF(2, 8), QPointF(13, 8));
        painter.drawLine(QPointF(13, 8), QPointF(9, 5));
        painter.drawLine(QPointF(13, 8), QPointF(9, 11));
        break;
    case kDropDown:
    {
        painter.setBrush(Qt::black);
        QPolygonF marker;
        marker << QPointF(11, 13) << QPointF(15, 13) << QPointF(13, 15);
        painter.drawPolygon(marker);
        break;
    }
    case kClock:
        painter.drawPolyline(QPolygonF({QPointF(1, 12), QPointF(4, 12), QPointF(4, 3), QPointF(8, 3), QPointF(8, 12),
                                        QPointF(12, 12), QPointF(12, 3)}));
        break;
    // An unknown index leaves the picture fully transparent.
    default:
        break;
    }
}

}  // namespace gpi_pictures

QColor GpiLampColour(int index)
{
    switch (index)
    {
    case gpi_picture::kLampNotMet: return QColor(96, 96, 96);
    case gpi_picture::kLampMetFalse: return QColor(255, 160, 0);
    case gpi_picture::kLampOn: return QColor(0, 220, 0);
    // kLampOff has no case of its own and comes out white here, as does any index outside the
    // lamps.
    default: return Qt::white;
    }
}

QPixmap GpiPicture(int index)
{
    static std::map<int, QImage> cache;
    return gpi_pictures::Cached(cache, index, 22, gpi_pictures::DrawGpi);
}

QPixmap GpiLamp(int index)
{
    static std::map<int, QImage> cache;
    return gpi_pictures::Cached(cache, index, 9, gpi_pictures::DrawLamp);
}

QPixmap GpiSymbol(int index)
{
    static std::map<int, QImage> cache;
    return gpi_pictures::Cached(cache, index, 16, gpi_pictures::DrawSymbol);
}
