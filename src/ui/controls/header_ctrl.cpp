#include "ui/controls/header_ctrl.h"

#include <QPainter>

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

QImage LoadEditorBitmap(int id)
{
    switch (id)
    {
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
