/*
 * Paints one crosspoint marker in layers, each a filled path scaled to the cell. DrawMatrixMarker
 * shrinks the cell to a drawing area, has Shape turn the mask into a path there and fills it
 * black. If a picture is set, Shape runs again on a rectangle one pixel smaller on each side, so
 * the black stays visible as an outline around the colour. Pictures in two colours have branches
 * of their own, the rest take one colour from PictureColour, and Text goes on last.
 */
#include "ui/views/matrix_sprites.h"

#include <QPainterPath>
#include <QPolygonF>

namespace matrix_sprites {

using namespace matrix_sprite;

const QColor kBlue(0, 64, 255), kGreen(0, 176, 0), kRed(224, 0, 0), kYellow(255, 220, 0), kPurple(160, 32, 200),
    kGrey(150, 150, 150);

/// The path of a mask's shape in `r` (the cell shrunk to the sprite's drawing area).
QPainterPath Shape(const SMatrixSprite& mask, const QRectF& r)
{
    // A mask that matches no branch leaves the path empty, and filling an empty path paints
    // nothing.
    QPainterPath path;
    const QPointF c = r.center();
    if (mask == kCircleMask)
        path.addEllipse(r);
    else if (mask == kRingMask || mask == kCornerRingMask)
    {
        path.addEllipse(r);
        const qreal w = r.width() / 4;
        path.addEllipse(r.adjusted(w, w, -w, -w));
        if (mask == kCornerRingMask)
            path.addRect(QRectF(c.x(), r.top(), r.width() / 2, r.height() / 2));
        path.setFillRule(Qt::WindingFill);
        // Under the odd-even rule the inner ellipse, half as wide as the outer one, counts as
        // outside and becomes the hole of the ring.
        if (mask == kRingMask)
            path.setFillRule(Qt::OddEvenFill);
    }
    else if (mask == kDiamondMask)
        path.addPolygon(QPolygonF({QPointF(c.x(), r.top()), QPointF(r.right(), c.y()), QPointF(c.x(), r.bottom()),
                                   QPointF(r.left(), c.y()), QPointF(c.x(), r.top())}));
    else if (mask == kArrowMask)
    {
        // The head spans the full width in the upper half. The shaft reaches w to both sides of
        // the centre, so it is half as wide as the head: for a width of 16, w is 4 and the shaft
        // is 8 wide.
        const qreal w = r.width() / 4;
        path.addPolygon(QPolygonF({QPointF(c.x(), r.top()), QPointF(r.right(), c.y()), QPointF(c.x() + w, c.y()),
                                   QPointF(c.x() + w, r.bottom()), QPointF(c.x() - w, r.bottom()),
                                   QPointF(c.x() - w, c.y()), QPointF(r.left(), c.y()), QPointF(c.x(), r.top())}));
    }
    else if (mask == kCrossMask)
    {
        const qreal w = r.width() / 6;
        QPainterPath a, b;
        a.moveTo(r.left() + w, r.top());
        a.lineTo(r.right(), r.bottom() - w);
        a.lineTo(r.right() - w, r.bottom());
        a.lineTo(r.left(), r.top() + w);
        a.closeSubpath();
        b.moveTo(r.right() - w, r.top());
        b.lineTo(r.right(), r.top() + w);
        b.lineTo(r.left() + w, r.bottom());
        b.lineTo(r.left(), r.bottom() - w);
        b.closeSubpath();
        // The two bars overlap in the middle. Merged with united they form one outline, while
        // adding both to one path would leave a hole there under the default odd-even rule.
        path = a.united(b);
    }
    return path;
}

QColor PictureColour(const SMatrixSprite& p)
{
    if (p == kBlueCircle)
        return kBlue;
    // Goes by position instead of by name: columns 2 to 11 of row 0 share the green, and
    // DrawMatrixMarker writes a number over columns 3 to 10.
    if (p.row == 0 && p.column >= 2 && p.column <= 11)
        return kGreen;
    if (p == kRedRing || p == kRedCornerRing || p == kRedCross || p == kRedCircle || p == kRedDiamond || p == kRedArrow)
        return kRed;
    if (p == kYellowCross || p == kYellowDiamond || p == kYellowArrow || p == kYellowDot || p == kYellowPurpleDiamond)
        return kYellow;
    if (p == kPurpleCircle || p == kPurpleDiamond || p == kPurpleArrow)
        return kPurple;
    if (p == kBlueYellowRing)
        return kBlue;
    return kGrey;
}

void Text(QPainter& painter, const QRectF& r, const QString& text, const QColor& colour)
{
    QFont font("Arial");
    // Three quarters of the height, but at least 7 pixels. A 24 pixel cell gives an inner height
    // of 15 and a font of 11; a 15 pixel cell gives 9, whose 6 is raised to 7.
    font.setPixelSize(qMax(7, static_cast<int>(r.height() * 0.75)));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(r, Qt::AlignCenter, text);
}

}  // namespace matrix_sprites

void DrawMatrixMarker(QPainter& painter, const QRect& cell, const SMatrixMarker& marker)
{
    using namespace matrix_sprites;
    // A 24 pixel cell keeps a drawing area of 17 pixels, a 15 pixel cell one of 11.
    const qreal inset = cell.width() >= 24 ? 3.5 : 2;
    const QRectF r = QRectF(cell).adjusted(inset, inset, -inset, -inset);
    const QPainterPath shape = Shape(marker.mask, r);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.fillPath(shape, Qt::black);
    const SMatrixSprite& p = marker.picture;
    if (p.IsSet())
    {
        const QRectF inner = r.adjusted(1, 1, -1, -1);
        const QPainterPath fill = Shape(marker.mask, inner);
        // The dot ignores the mask and the cell size: it is a circle 4 pixels wide around the
        // centre, on the black shape.
        if (p == kYellowDot)
            painter.fillPath(Shape(kCircleMask, QRectF(r.center() - QPointF(2, 2), QSizeF(4, 4))), kYellow);
        else if (p == kSplitCircle)
        {
            // The same path is filled twice, clipped to the left half for blue and to the right
            // half for yellow. Each setClipRect replaces the clip before it.
            painter.setClipRect(QRectF(inner.left(), inner.top(), inner.width() / 2, inner.height()));
            painter.fillPath(fill, kBlue);
            painter.setClipRect(QRectF(inner.center().x(), inner.top(), inner.width() / 2, inner.height()));
            painter.fillPath(fill, kYellow);
            painter.setClipping(false);
        }
        else if (p == kYellowPurpleDiamond)
        {
            painter.fillPath(fill, kPurple);
            painter.fillPath(Shape(marker.mask, inner.adjusted(2, 2, -2, -2)), kYellow);
        }
        else if (p == kBlueYellowRing)
        {
            painter.fillPath(fill, kBlue);
            painter.fillPath(Shape(kCircleMask, inner.adjusted(3, 3, -3, -3)), kYellow);
        }
        else
            painter.fillPath(fill, PictureColour(p));
        // The number shown is one less than the column, so columns 3 to 10 read 2 to 9. Column 2
        // is green too but gets no text here.
        if (p.row == 0 && p.column >= 3 && p.column <= 10)
            Text(painter, inner, QString::number(p.column - 1), Qt::white);
        else if (p == GreenCount(10))
            Text(painter, inner, QStringLiteral("..."), Qt::white);
        else if (p == kQuestion)
            Text(painter, inner, QStringLiteral("?"), kGrey);
    }
    painter.restore();
}

void DrawRaisedRect(QPainter& painter, const QRect& r, const QPalette& palette)
{
    painter.setPen(palette.color(QPalette::Light));
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(palette.color(QPalette::Dark));
    // The dark lines come second and so take the top right and bottom left corner pixels, which
    // they share with the light ones. The painter is left with the dark pen.
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
}

