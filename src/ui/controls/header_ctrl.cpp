#include "ui/controls/header_ctrl.h"

#include <QPainter>
#include <QPolygonF>

#include <map>
#include <mutex>

#include "ui/controls/palette_tools.h"
#include "ui/controls/server_status_strip.h"

// --- CHeaderCtrlEx ---------------------------------------------------------------------------------

CHeaderCtrlEx::CHeaderCtrlEx(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(true);
}

void CHeaderCtrlEx::SetSortColumn(int column, bool ascending)
{
    m_SortColumn = column;
    m_Ascending = ascending;
    viewport()->update();
}

void CHeaderCtrlEx::SetSortKey(uint32_t key)
{
    const SSortKey decoded = DecodeSortKey(key);
    SetSortColumn(decoded.column, decoded.ascending);
}

void CHeaderCtrlEx::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    painter->save();
    painter->setClipRect(rect);
    const QPalette& pal = palette();
    painter->fillRect(rect, pal.color(QPalette::Button));
    const QFontMetrics metrics(font());
    const int o = 2 * metrics.horizontalAdvance(' ');
    const SScreenRect item{rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
    const bool sorted = logicalIndex == m_SortColumn;
    const bool pressed = false;  // sections are drawn released; the press shows in the view
    const SScreenRect t = HeaderTextRect(item, o, sorted, pressed);
    const QVariant alignment = model() ? model()->headerData(logicalIndex, orientation(), Qt::TextAlignmentRole)
                                       : QVariant();
    Qt::Alignment align = Qt::AlignLeft;
    if (alignment.isValid())
    {
        const auto a = Qt::Alignment(alignment.toInt());
        align = a & Qt::AlignHCenter ? Qt::AlignHCenter : a & Qt::AlignRight ? Qt::AlignRight : Qt::AlignLeft;
    }
    if (t.left < t.right)
    {
        const QString text = model() ? model()->headerData(logicalIndex, orientation()).toString().left(255) : QString();
        painter->setPen(pal.color(QPalette::ButtonText));
        painter->drawText(QRect(t.left, t.top, t.Width(), t.Height()), align | Qt::AlignVCenter,
                          metrics.elidedText(text, Qt::ElideRight, t.Width()));
    }
    if (sorted)
        for (const SArrowLine& l : SortArrowLines(item, o, m_Ascending))
        {
            painter->setPen(QPen(pal.color(l.highlight ? QPalette::Light : QPalette::Dark), 0));
            painter->drawLine(l.x1, l.y1, l.x2, l.y2);
        }
    painter->restore();
}

// --- CImageListEx ----------------------------------------------------------------------------------

bool CImageListEx::CreateFromImage(const QImage& bitmap, int width, QRgb mask)
{
    m_Images.clear();
    m_Commands.clear();
    if (bitmap.isNull() || width <= 0 || bitmap.width() < width)
        return false;
    QImage source = bitmap.convertToFormat(QImage::Format_ARGB32);
    if (!bitmap.hasAlphaChannel())
        for (int y = 0; y < source.height(); ++y)
        {
            auto* line = reinterpret_cast<QRgb*>(source.scanLine(y));
            for (int x = 0; x < source.width(); ++x)
                if ((line[x] | 0xFF000000) == mask)
                    line[x] = 0;  // transparent
        }
    for (int x = 0; x + width <= source.width(); x += width)
        m_Images.push_back(QPixmap::fromImage(source.copy(x, 0, width, source.height())));
    return true;
}

bool CImageListEx::CreateFromBitmap(int id, int width, QRgb mask)
{
    if (!CreateFromImage(LoadEditorBitmap(id), width, mask))
        return false;
    const std::vector<uint32_t>& commands = PaletteCommands(id);
    if (commands.empty())
        return false;  // no tool bar of that id: the images stay
    for (uint32_t c : commands)
        m_Commands.push_back(static_cast<uint16_t>(c));
    return true;
}

int CImageListEx::IndexOfCommand(uint32_t command) const
{
    for (size_t i = 0; i < m_Commands.size(); ++i)
        if (m_Commands[i] == command)
            return static_cast<int>(i);
    return -1;
}

bool CImageListEx::DrawByCommand(QPainter& painter, uint32_t command, const QPoint& point) const
{
    const int index = IndexOfCommand(command);
    if (index < 0 || index >= GetImageCount())
        return false;
    painter.drawPixmap(point, m_Images[static_cast<size_t>(index)]);
    return true;
}

namespace header_ctrl_images {

/// Bitmap 328, the lists' 18-pixel pictures (our own): 0 a logic module, 12 an alias entry, 26 a
/// meta gadget with entries, 29 a binding, 30 a meta gadget without entries; the other places
/// stay empty. 32 bits with alpha.
/// A transparent strip of `count` square pictures of `size` pixels, and a painter on it that
/// `Cell` moves to one picture.
struct SPictureStrip
{
    SPictureStrip(int size, int count)
        : size(size), image(size * count, size, QImage::Format_ARGB32_Premultiplied)
    {
        image.fill(Qt::transparent);
        painter.begin(&image);
        painter.setRenderHint(QPainter::Antialiasing);
    }
    void Cell(int index)
    {
        painter.resetTransform();
        painter.translate(index * size, 0);
    }
    QImage Take()
    {
        painter.end();
        return image;
    }

    int size;
    QImage image;
    QPainter painter;
};

QImage ListPictures()
{
    SPictureStrip strip(18, 31);
    QPainter& painter = strip.painter;
    const auto at = [&strip](int index) { strip.Cell(index); };
    // 0: a chip with pins.
    at(0);
    painter.setPen(QPen(QColor(60, 60, 60), 1.2));
    for (int pin = 0; pin < 3; ++pin)
    {
        painter.drawLine(QPointF(1.5, 5.5 + pin * 3.5), QPointF(4, 5.5 + pin * 3.5));
        painter.drawLine(QPointF(14, 5.5 + pin * 3.5), QPointF(16.5, 5.5 + pin * 3.5));
    }
    painter.setBrush(QColor(90, 110, 140));
    painter.drawRoundedRect(QRectF(4, 3, 10, 12), 1.5, 1.5);
    // 12: a label tag with its hole.
    at(12);
    QPolygonF tag;
    tag << QPointF(2.5, 5) << QPointF(11, 5) << QPointF(15.5, 9) << QPointF(11, 13) << QPointF(2.5, 13);
    painter.setPen(QPen(QColor(150, 110, 0), 1));
    painter.setBrush(QColor(250, 210, 80));
    painter.drawPolygon(tag);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(11, 9), 1.3, 1.3);
    // 26 and 30: a meta gadget, with its entries as lines or hollow.
    for (const int index : {26, 30})
    {
        at(index);
        const bool entries = index == 26;
        painter.setPen(QPen(entries ? QColor(20, 70, 150) : QColor(120, 120, 120), 1));
        painter.setBrush(entries ? QColor(70, 130, 210) : QColor(235, 235, 235));
        painter.drawRoundedRect(QRectF(2.5, 2.5, 13, 13), 2.5, 2.5);
        if (entries)
        {
            painter.setPen(QPen(Qt::white, 1.4));
            for (int line = 0; line < 3; ++line)
                painter.drawLine(QPointF(5.5, 6 + line * 3), QPointF(12.5, 6 + line * 3));
        }
    }
    // 29: two links of a chain.
    at(29);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(20, 120, 50), 2));
    painter.drawRoundedRect(QRectF(2, 6, 8, 6), 3, 3);
    painter.drawRoundedRect(QRectF(8, 6, 8, 6), 3, 3);
    return strip.Take();
}

/// Bitmap 471, the views list's picture (22 pixels): a small crosspoint grid.
QImage ViewPicture()
{
    QImage image(22, 22, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(QPen(QColor(40, 60, 110), 1));
    painter.setBrush(QColor(225, 232, 245));
    painter.drawRect(QRectF(2.5, 3.5, 17, 15));
    for (int line = 1; line < 4; ++line)
    {
        painter.drawLine(QPointF(2.5 + line * 4.25, 3.5), QPointF(2.5 + line * 4.25, 18.5));
        painter.drawLine(QPointF(2.5, 3.5 + line * 3.75), QPointF(19.5, 3.5 + line * 3.75));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(220, 40, 40));
    painter.drawEllipse(QPointF(8.9, 9.1), 1.6, 1.6);
    painter.drawEllipse(QPointF(13.1, 12.9), 1.6, 1.6);
    return image;
}

/// The gadget windows' pictures of bitmap 328 (our own), drawn over the list pictures: 13 a
/// writable parameter (the alias tag with a pen), 20 and 21 a drop-down button (closed, open), 22
/// an edit button, 23 and 24 a gadget offline and online, 25 a fader button.
QImage WithGadgetPictures(QImage image)
{
    constexpr int kSize = 18;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto at = [&](int index) {
        painter.resetTransform();
        painter.translate(index * kSize, 0);
    };
    QPolygonF tag;
    tag << QPointF(2.5, 5) << QPointF(11, 5) << QPointF(15.5, 9) << QPointF(11, 13) << QPointF(2.5, 13);
    // 13: the tag with a pen over it (a writable parameter).
    at(13);
    painter.setPen(QPen(QColor(150, 110, 0), 1));
    painter.setBrush(QColor(250, 210, 80));
    painter.drawPolygon(tag);
    painter.setPen(QPen(QColor(30, 60, 160), 2));
    painter.drawLine(QPointF(6, 15), QPointF(15, 4));
    // 20 and 21: the drop-down arrow (21 while its list is open); 22 the edit dots; 25 a fader.
    for (const int index : {20, 21})
    {
        at(index);
        painter.setPen(Qt::NoPen);
        painter.setBrush(index == 20 ? QColor(30, 30, 30) : QColor(90, 90, 90));
        QPolygonF arrow;
        arrow << QPointF(5, 7) << QPointF(13, 7) << QPointF(9, 12);
        painter.drawPolygon(arrow);
    }
    at(22);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(30, 30, 30));
    for (int dot = 0; dot < 3; ++dot)
        painter.drawEllipse(QPointF(5 + dot * 4, 11), 1.2, 1.2);
    at(25);
    painter.setPen(QPen(QColor(60, 60, 60), 1.4));
    painter.drawLine(QPointF(9, 2.5), QPointF(9, 15.5));
    painter.setPen(QPen(QColor(40, 40, 40), 1));
    painter.setBrush(QColor(200, 200, 200));
    painter.drawRect(QRectF(5.5, 7.5, 7, 3));
    // 23 and 24: a device node offline (grey) and online (a green lamp on it).
    for (const int index : {23, 24})
    {
        at(index);
        const bool online = index == 24;
        painter.setPen(QPen(QColor(70, 70, 70), 1));
        painter.setBrush(QColor(200, 200, 200));
        painter.drawRoundedRect(QRectF(1.5, 4.5, 15, 9), 1.5, 1.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(online ? QColor(30, 190, 60) : QColor(120, 120, 120));
        painter.drawEllipse(QPointF(13, 9), 1.8, 1.8);
        painter.setBrush(QColor(90, 90, 90));
        for (int slot = 0; slot < 3; ++slot)
            painter.drawRect(QRectF(3.5 + slot * 2.5, 7, 1.2, 4));
    }
    painter.end();
    return image;
}

/// Bitmap 392, the sheet list's picture (22 pixels): a page in landscape with a drawing.
QImage SheetPicture()
{
    QImage image(22, 22, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(QPen(QColor(90, 90, 90), 1));
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(1.5, 4.5, 19, 13));
    painter.setPen(QPen(QColor(30, 110, 60), 1.2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(4.5, 7.5, 5, 4));
    painter.drawLine(QPointF(9.5, 9.5), QPointF(13, 9.5));
    painter.drawRect(QRectF(13, 11.5, 5, 3));
    return image;
}

/// Bitmap 646, the boxing window's tab picture (18 pixels): an open crate with two slots.
QImage BoxingPicture()
{
    QImage image(18, 18, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(110, 70, 20), 1));
    painter.setBrush(QColor(214, 160, 80));
    painter.drawRect(QRectF(2.5, 6.5, 13, 9));
    QPolygonF lid;
    lid << QPointF(2.5, 6.5) << QPointF(5.5, 2.5) << QPointF(12.5, 2.5) << QPointF(15.5, 6.5);
    painter.setBrush(QColor(236, 196, 120));
    painter.drawPolygon(lid);
    painter.setPen(QPen(QColor(110, 70, 20), 1.2));
    painter.drawLine(QPointF(9, 7), QPointF(9, 15));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 90, 170));
    painter.drawRect(QRectF(4.5, 9, 3, 4));
    painter.drawRect(QRectF(10.5, 9, 3, 4));
    return image;
}

/// Bitmap 652, the boxing trees' pictures (18 pixels): 0 a space (a row of boxes), 1 empty, 2 a box.
QImage BoxingTreePictures()
{
    QImage image(18 * 3, 18, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(110, 70, 20), 1));
    painter.setBrush(QColor(214, 160, 80));
    for (int i = 0; i < 3; ++i)
        painter.drawRect(QRectF(1.5 + i * 5.5, 7.5, 4.5, 6));
    painter.setPen(QPen(QColor(40, 90, 170), 1.2));
    painter.drawLine(QPointF(1.5, 4.5), QPointF(16.5, 4.5));
    painter.setPen(QPen(QColor(110, 70, 20), 1));
    painter.drawRect(QRectF(36 + 3.5, 5.5, 11, 9));
    painter.drawLine(QPointF(36 + 3.5, 8.5), QPointF(36 + 14.5, 8.5));
    return image;
}

/// Bitmap 655, the storage tree's pictures (our own, 18 pixels each): 0 the root, 1 a folder, 2 a
/// folder with template entries below it, 3 a folder with template entries, 4 an empty bin, 5 a
/// bin with entries, 6 a bin a panel recorded into, 7 a boxing space or box.
QImage StorageTreePictures()
{
    SPictureStrip strip(18, 8);
    QPainter& painter = strip.painter;
    const auto at = [&strip](int index) { strip.Cell(index); };
    // 0: a cabinet of drawers.
    at(0);
    painter.setPen(QPen(QColor(70, 70, 70), 1));
    painter.setBrush(QColor(190, 190, 200));
    painter.drawRect(QRectF(3.5, 2.5, 11, 13));
    painter.drawLine(QPointF(3.5, 9), QPointF(14.5, 9));
    painter.drawLine(QPointF(7.5, 6), QPointF(10.5, 6));
    painter.drawLine(QPointF(7.5, 12.5), QPointF(10.5, 12.5));
    // 1 to 3: folders; 2 with a dot below, 3 with a filled bar.
    for (int i = 1; i <= 3; ++i)
    {
        at(i);
        painter.setPen(QPen(QColor(130, 95, 20), 1));
        painter.setBrush(QColor(236, 196, 90));
        QPolygonF folder;
        folder << QPointF(1.5, 4.5) << QPointF(6.5, 4.5) << QPointF(8, 6) << QPointF(16.5, 6) << QPointF(16.5, 14.5)
               << QPointF(1.5, 14.5);
        painter.drawPolygon(folder);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(40, 110, 190));
        if (i == 2)
            painter.drawEllipse(QPointF(12.5, 11.5), 2, 2);
        if (i == 3)
            painter.drawRect(QRectF(4, 9, 10, 3));
    }
    // 4 to 6: discs; 4 hollow, 5 filled, 6 filled with a red mark.
    for (int i = 4; i <= 6; ++i)
    {
        at(i);
        painter.setPen(QPen(QColor(50, 60, 90), 1));
        painter.setBrush(i == 4 ? QColor(235, 235, 240) : QColor(120, 150, 210));
        painter.drawEllipse(QPointF(9, 9), 7, 7);
        painter.setBrush(Qt::white);
        painter.drawEllipse(QPointF(9, 9), 1.8, 1.8);
        if (i == 6)
        {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(210, 30, 30));
            painter.drawEllipse(QPointF(14, 4), 3, 3);
        }
    }
    // 7: a box.
    at(7);
    painter.setPen(QPen(QColor(110, 70, 20), 1));
    painter.setBrush(QColor(214, 160, 80));
    painter.drawRect(QRectF(3.5, 6.5, 11, 9));
    painter.drawLine(QPointF(3.5, 9.5), QPointF(14.5, 9.5));
    return strip.Take();
}

/// Bitmap 511, the timer list's pictures (26 x 18 each): 0 a stopwatch, 1 the stopwatch with
/// the clock's tick mark (clock synchronous).
QImage TimerPictures()
{
    QImage image(52, 18, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 2; ++i)
    {
        const qreal x = i * 26 + 13;
        painter.setPen(QPen(QColor(60, 60, 60), 1.2));
        painter.setBrush(Qt::white);
        painter.drawEllipse(QPointF(x, 10), 6.5, 6.5);
        painter.drawLine(QPointF(x, 3.5), QPointF(x, 1.5));
        painter.drawLine(QPointF(x, 10), QPointF(x, 5.5));
        painter.drawLine(QPointF(x, 10), QPointF(x + 3.5, 10));
        if (i == 1)
        {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(30, 130, 60));
            painter.drawEllipse(QPointF(x + 8.5, 14.5), 3, 3);
        }
    }
    return image;
}

}  // namespace header_ctrl_images

QImage LoadEditorBitmap(int id)
{
    switch (id)
    {
    case 328:
        return header_ctrl_images::WithGadgetPictures(header_ctrl_images::ListPictures());
    case 392:
        return header_ctrl_images::SheetPicture();
    case 471:
        return header_ctrl_images::ViewPicture();
    case 511:
        return header_ctrl_images::TimerPictures();
    case 646:
        return header_ctrl_images::BoxingPicture();
    case 652:
        return header_ctrl_images::BoxingTreePictures();
    case 655:
        return header_ctrl_images::StorageTreePictures();
    case 557:
    {
        QImage image(32, 16, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < 2; ++i)
        {
            const int x = i * 16;
            painter.setPen(Qt::NoPen);
            painter.setBrush(i == 0 ? QColor(200, 40, 40) : QColor(140, 20, 20));
            painter.drawEllipse(QRectF(x + 2, 2, 12, 12));
            painter.setPen(QPen(Qt::white, 2));
            painter.drawLine(QPointF(x + 5.5, 5.5), QPointF(x + 10.5, 10.5));
            painter.drawLine(QPointF(x + 10.5, 5.5), QPointF(x + 5.5, 10.5));
        }
        return image;
    }
    case 598:
    {
        // 24 bits on the mask colour, as a tool-bar strip is stored.
        QImage image(14 * 10, 14, QImage::Format_RGB32);
        image.fill(QColor::fromRgb(kImageMaskColour));
        QPainter painter(&image);
        const std::vector<QImage>& icons = ServerStatusIcons();
        for (size_t i = 0; i < icons.size(); ++i)
            painter.drawImage(static_cast<int>(i) * 14, 0, icons[i]);
        return image;
    }
    default:
        return {};
    }
}

QIcon ListPicture(int index, int bitmap, int width)
{
    // Cut once per bitmap; no tool bar has these ids: the images are all they need.
    static std::map<int, CImageListEx> lists;
    static std::mutex section;
    std::lock_guard<std::mutex> hold(section);
    auto found = lists.find(bitmap);
    if (found == lists.end())
    {
        found = lists.emplace(bitmap, CImageListEx()).first;
        found->second.CreateFromBitmap(bitmap, width);
    }
    const CImageListEx& pictures = found->second;
    return index >= 0 && index < pictures.GetImageCount() ? QIcon(pictures.GetImage(index)) : QIcon();
}
