#include "ui/controls/program_icons.h"

#include <QLinearGradient>
#include <QPainter>

namespace program_icons {

/// The program icon: a small crosspoint grid with lit crosspoints on a dark blue tile.
void DrawProgramIcon(QPainter& painter, int size)
{
    const qreal s = size;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(24, 48, 96));
    painter.drawRoundedRect(QRectF(0, 0, s, s), s / 6, s / 6);
    painter.setPen(QPen(QColor(120, 170, 230), std::max(1.0, s / 32)));
    for (int i = 1; i <= 3; ++i)
    {
        painter.drawLine(QPointF(s * i / 4, s / 8), QPointF(s * i / 4, s * 7 / 8));
        painter.drawLine(QPointF(s / 8, s * i / 4), QPointF(s * 7 / 8, s * i / 4));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(250, 190, 40));
    const qreal r = std::max(1.0, s / 12);
    for (const auto& [x, y] : {std::pair{1, 2}, std::pair{2, 3}, std::pair{3, 1}})
        painter.drawEllipse(QPointF(s * x / 4, s * y / 4), r, r);
}

}  // namespace program_icons

QPixmap LoadIconSized(int resourceId, int size)
{
    if (size < 1 || size > 256)
        return {};
    void (*draw)(QPainter&, int) = nullptr;
    switch (resourceId)
    {
    case kProgramIcon:
        draw = program_icons::DrawProgramIcon;
        break;
    default:
        return {};
    }
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    draw(painter, size);
    return pixmap;
}

QIcon ToolButtonPicture(const QString& text, size_t index, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const int i = static_cast<int>((index * 23) % 64);
    const QColor tile(((i >> 4) & 3) * 64 + 32, ((i >> 2) & 3) * 64 + 32, (i & 3) * 64 + 32);
    painter.setBrush(tile);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(1, 1, size - 2, size - 2), size / 6.0, size / 6.0);
    painter.setPen(Qt::white);
    QFont font("Arial");
    font.setPixelSize(std::max(size * 10 / 24, 6));
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, text.left(2));
    return QIcon(pixmap);
}

QPixmap ProductPicture(int width, int height)
{
    QPixmap picture(width, height);
    QPainter painter(&picture);
    QLinearGradient sky(0, 0, width, height);
    sky.setColorAt(0, QColor(18, 32, 64));
    sky.setColorAt(1, QColor(40, 86, 140));
    painter.fillRect(picture.rect(), sky);
    // A crosspoint grid on the left: the product's subject.
    painter.setPen(QColor(90, 140, 200));
    for (int i = 0; i < 8; ++i)
    {
        painter.drawLine(30 + i * 30, 40, 30 + i * 30, 250);
        painter.drawLine(30, 40 + i * 30, 240, 40 + i * 30);
    }
    painter.setBrush(QColor(250, 190, 40));
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 8; ++i)
        painter.drawEllipse(QPoint(30 + i * 30, 40 + ((i * 5) % 8) * 30), 6, 6);
    return picture;
}
