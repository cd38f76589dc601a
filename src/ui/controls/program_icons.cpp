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

/// A push pin on the mask colour, drawn without smoothing so that every other pixel is exact:
/// lying with its needle to the left (`standing` false) or pushed in, needle down.
QImage PinPicture(bool standing)
{
    QImage image(21, 20, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(kBitmapMaskColour));
    QPainter painter(&image);
    // Lengths along the pin (needle tip 2, head 17) and across it (centre 10).
    const auto box = [standing](int along0, int across0, int along1, int across1) {
        return standing ? QRect(QPoint(across0, 19 - along1), QPoint(across1, 19 - along0))
                        : QRect(QPoint(along0, across0), QPoint(along1, across1));
    };
    const QColor outline(0, 0, 0);
    painter.fillRect(box(2, 10, 7, 10), QColor(64, 64, 64));  // the needle
    painter.fillRect(box(8, 4, 9, 16), outline);               // the collar
    painter.fillRect(box(10, 7, 16, 13), outline);             // the body's outline
    painter.fillRect(box(11, 8, 15, 12), QColor(232, 232, 232));
    painter.fillRect(box(11, 8, 15, 8), QColor(255, 255, 255));  // its light edge
    painter.fillRect(box(17, 5, 17, 15), outline);              // the head
    return image;
}

/// The hover picture: the lying pin in a raised frame.
QImage PinHoverPicture()
{
    QImage image = PinPicture(false);
    QPainter painter(&image);
    painter.setPen(QColor(255, 255, 255));
    painter.drawLine(0, 0, image.width() - 2, 0);
    painter.drawLine(0, 0, 0, image.height() - 2);
    painter.setPen(QColor(96, 96, 96));
    painter.drawLine(0, image.height() - 1, image.width() - 1, image.height() - 1);
    painter.drawLine(image.width() - 1, 0, image.width() - 1, image.height() - 1);
    return image;
}

}  // namespace program_icons

QImage LoadBitmapResource(int resourceId)
{
    switch (resourceId)
    {
    case kBitmapPinUp:
        return program_icons::PinPicture(false);
    case kBitmapPinDown:
        return program_icons::PinPicture(true);
    case kBitmapPinHover:
        return program_icons::PinHoverPicture();
    default:
        return {};
    }
}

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
