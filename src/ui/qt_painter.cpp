/*
 * Carries out the program's painter interface with a QPainter and turns image files and tool icons
 * into the pixel arrays that interface draws. Rectangles arrive with right and bottom outside the
 * area, and text positions name the top of the line unless a baseline is asked for; the methods
 * convert both to Qt's own conventions. Fonts come from one shared table, so measuring and drawing
 * agree. Pen and font stay on the painter after a call, so each method sets what it needs, while
 * clips and turns are undone with save and restore.
 */
#include "ui/qt_painter.h"

#include <QImage>

#include <algorithm>

#include "app/editor/shared_fonts.h"
#include "platform/mono_text.h"
#include "ui/controls/palette_tools.h"
#include "ui/controls/program_icons.h"
#include "ui/controls/tool_pictures.h"

namespace qt_painter {

/// Shared fonts 4 (11 pixels, not antialiased), 3 (11 pixels), 5 (10 pixels), then 3, 1 (16
/// pixels) and 8 (11 pixels, vertical) for the page items.
constexpr std::array<size_t, 6> kFontNumbers = {4, 3, 5, 3, 1, 8};

// The length is passed along because a string_view need not end in a zero byte.
QString ToQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace qt_painter

// Only a reference is kept, so the QPainter has to outlive this object.
CQtPainter::CQtPainter(QPainter& painter) : m_Painter(painter) {}

// Takes over red, green and blue only, so the result is opaque whatever else the colour word
// holds.
QColor CQtPainter::ToQColor(PaintColor color)
{
    return QColor(static_cast<int>(paint_color::Red(color)), static_cast<int>(paint_color::Green(color)),
                  static_cast<int>(paint_color::Blue(color)));
}

// The enum's value is the index into kFontNumbers, so the order of the two must match. A value
// past the end of the table gets shared font 3 instead of reading outside it.
const QFont& CQtPainter::FontOf(EPaintFont font)
{
    const auto index = static_cast<size_t>(font);
    return GetSharedFont(index < qt_painter::kFontNumbers.size() ? qt_painter::kFontNumbers[index] : 3).font;
}

int32_t CQtPainter::TextWidth(std::string_view text, EPaintFont font) const
{
    return QFontMetrics(FontOf(font)).horizontalAdvance(qt_painter::ToQString(text));
}

int32_t CQtPainter::TextHeight(EPaintFont font) const
{
    return QFontMetrics(FontOf(font)).height();
}

void CQtPainter::SetPen(PaintColor color, EPenStyle style)
{
    QPen pen(ToQColor(color));
    // Width 0 is Qt's cosmetic pen: one pixel wide whatever the transform. The dash patterns count
    // in pen widths, so Dot is one pixel on and one off, and Dash two on and one off.
    pen.setWidth(0);
    if (style == EPenStyle::Dot)
        pen.setDashPattern({1, 1});
    else if (style == EPenStyle::Dash)
        pen.setDashPattern({2, 1});
    m_Painter.setPen(pen);
    // Without this a brush left on the painter would fill the rectangle that FrameRect means only
    // to outline.
    m_Painter.setBrush(Qt::NoBrush);
}

void CQtPainter::FillRect(const SScreenRect& rect, PaintColor color)
{
    if (rect.right > rect.left && rect.bottom > rect.top)
        m_Painter.fillRect(QRect(rect.left, rect.top, rect.Width(), rect.Height()), ToQColor(color));
}

void CQtPainter::FrameRect(const SScreenRect& rect, PaintColor color, EPenStyle style)
{
    if (rect.right <= rect.left || rect.bottom <= rect.top)
        return;
    SetPen(color, style);
    // Qt's outline reaches one pixel beyond the given size. For left 10 and right 20 the width
    // passed is 9, which colours columns 10 to 19 and stays inside the rectangle.
    m_Painter.drawRect(QRect(rect.left, rect.top, rect.Width() - 1, rect.Height() - 1));
}

void CQtPainter::DrawLine(int x1, int y1, int x2, int y2, PaintColor color, EPenStyle style)
{
    SetPen(color, style);
    // The end point is not drawn: stop one pixel short along the longer axis.
    const int dx = x2 - x1;
    const int dy = y2 - y1;
    // A line without length has no pixel to draw, and steps would be 0 in the division below.
    if (dx == 0 && dy == 0)
        return;
    // From (0, 0) to (10, 5) steps is 10, so the line is drawn to (9, 4), as 5 * 9 / 10 rounds
    // down to 4. A line one pixel long shrinks to its starting point.
    const int steps = std::max(std::abs(dx), std::abs(dy));
    m_Painter.drawLine(x1, y1, x1 + dx * (steps - 1) / steps, y1 + dy * (steps - 1) / steps);
}

void CQtPainter::DrawText(int x, int y, std::string_view text, PaintColor color, EPaintFont font)
{
    m_Painter.setFont(FontOf(font));
    m_Painter.setPen(ToQColor(color));
    // Qt places text by its baseline while y is the top of the line, so the ascent is added in
    // both branches.
    const QFontMetrics metrics(FontOf(font));
    if (font == EPaintFont::Arial11Vertical)
    {
        // Turned by 90 degrees: the text runs upwards from (x, y), the tops of its letters left.
        m_Painter.save();
        m_Painter.translate(x, y);
        // After this turn the painter's x axis points up and its y axis points right. The ascent
        // therefore moves the baseline to the right of x, and the letters' tops lie at x.
        m_Painter.rotate(-90);
        m_Painter.drawText(QPoint(0, metrics.ascent()), qt_painter::ToQString(text));
        m_Painter.restore();
        return;
    }
    m_Painter.drawText(QPoint(x, y + metrics.ascent()), qt_painter::ToQString(text));
}

void CQtPainter::DrawTextAt(int x, int y, std::string_view text, PaintColor color, const SPaintFont& font, uint32_t align,
                            const SScreenRect& clip)
{
    if (clip.right <= clip.left || clip.bottom <= clip.top)
        return;
    QFont qfont = FontOf(font.shared);
    // A pixel height above 0 asks for a font of its own, where an empty face borrows the shared
    // font's family. At 0 or below the shared font is used as it is, and face, bold and italic do
    // not count.
    if (font.pixelHeight > 0)
    {
        qfont = QFont(font.face.empty() ? qfont.family() : QString::fromStdString(font.face));
        qfont.setPixelSize(font.pixelHeight);
        qfont.setBold(font.bold);
        qfont.setItalic(font.italic);
    }
    const QFontMetrics metrics(qfont);
    const QString string = qt_painter::ToQString(text);
    const int width = metrics.horizontalAdvance(string);
    // Centre wins if both flags are set. With x = 100 and a width of 31, centred text starts at 85
    // and right-aligned text at 69.
    const int left = (align & eePaintAlign_Center) ? x - width / 2 : (align & eePaintAlign_Right) ? x - width : x;
    const int baseline = (align & eePaintAlign_Baseline) ? y : y + metrics.ascent();
    m_Painter.save();
    // The clip is intersected with the caller's, so text cannot spill outside an area the caller
    // already limited; the restore brings the caller's clip back.
    m_Painter.setClipRect(QRect(clip.left, clip.top, clip.Width(), clip.Height()), Qt::IntersectClip);
    m_Painter.setFont(qfont);
    m_Painter.setPen(ToQColor(color));
    m_Painter.drawText(QPoint(left, baseline), string);
    m_Painter.restore();
}

void CQtPainter::DrawTextInRect(const SScreenRect& rect, std::string_view text, PaintColor color, EPaintFont font,
                                uint32_t align)
{
    m_Painter.setFont(FontOf(font));
    m_Painter.setPen(ToQColor(color));
    Qt::Alignment flags = Qt::AlignLeft;
    if (align & eePaintAlign_Center)
        flags = Qt::AlignHCenter;
    else if (align & eePaintAlign_Right)
        flags = Qt::AlignRight;
    flags |= (align & eePaintAlign_VCenter) ? Qt::AlignVCenter : (align & eePaintAlign_Bottom) ? Qt::AlignBottom : Qt::AlignTop;
    const QRect box(rect.left, rect.top, rect.Width(), rect.Height());
    m_Painter.save();
    m_Painter.setClipRect(box, Qt::IntersectClip);
    // TextSingleLine keeps line breaks in the text from starting a second line, and Qt applies the
    // vertical alignment flags only to single lines.
    m_Painter.drawText(box, static_cast<int>(flags) | Qt::TextSingleLine, qt_painter::ToQString(text));
    m_Painter.restore();
}

void CQtPainter::DrawMonoBitmap(const SScreenRect& rect, const platform::MonoBitmap& bitmap, PaintColor lit,
                                PaintColor dark, int32_t sourceWidth)
{
    // A source width of 0 or less means the whole bitmap, and a larger one is cut to the bitmap's
    // width so that no row is read past its end.
    const int32_t width = sourceWidth > 0 ? std::min(sourceWidth, bitmap.Width()) : bitmap.Width();
    if (width <= 0 || bitmap.Height() <= 0 || rect.right <= rect.left || rect.bottom <= rect.top)
        return;
    // The bitmap's rows as they are (one bit a pixel, the most significant first), its left
    // `width` columns, in the two colours.
    QImage image(bitmap.Bits().data(), width, bitmap.Height(), bitmap.Stride(), QImage::Format_Mono);
    // The order matters: a 0 bit picks the first colour, a 1 bit the second. The image is then
    // stretched to fill the rectangle, whatever its own size.
    image.setColorTable({ToQColor(dark).rgb(), ToQColor(lit).rgb()});
    m_Painter.drawImage(QRect(rect.left, rect.top, rect.Width(), rect.Height()), image);
}

void CQtPainter::DrawPicture(int x, int y, const SPaintPicture& picture)
{
    // The image below reads width x height pixels straight from the vector without copying them,
    // so a shorter vector has to be refused here.
    if (picture.IsEmpty() || picture.argb.size() < static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height))
        return;
    const QImage image(reinterpret_cast<const uchar*>(picture.argb.data()), picture.width, picture.height,
                       picture.width * 4, QImage::Format_ARGB32);
    m_Painter.drawImage(QPoint(x, y), image);
}

void CQtPainter::DrawFocusRect(const SScreenRect& rect)
{
    FrameRect(rect, paint_color::kBlack, EPenStyle::Dot);
}

namespace qt_painter {

/// The pixels of an image as the painter interface keeps them.
std::shared_ptr<const SPaintPicture> ToPaintPicture(QImage image)
{
    // Brings each source format to one 32-bit word per pixel, which the row copy below relies on.
    // A null image stays null and yields a picture of 0 x 0.
    image = image.convertToFormat(QImage::Format_ARGB32);
    auto picture = std::make_shared<SPaintPicture>();
    picture->width = image.width();
    picture->height = image.height();
    picture->argb.resize(static_cast<size_t>(picture->width) * static_cast<size_t>(picture->height));
    for (int y = 0; y < image.height(); ++y)
    {
        // Rows are fetched one by one because Qt lays them out by its own stride, while the result
        // packs them without gaps: row y starts at y * width.
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        std::copy(line, line + image.width(), picture->argb.begin() + static_cast<std::ptrdiff_t>(y) * picture->width);
    }
    return picture;
}

}  // namespace qt_painter

// Null means that the file could not be read as an image; nothing is kept, so each call reads the
// file again.
std::shared_ptr<const SPaintPicture> CQtPictureLoader::LoadPicture(const std::filesystem::path& path)
{
    QImage image;
    if (!image.load(QString::fromStdString(path.string())))
        return nullptr;
    return qt_painter::ToPaintPicture(std::move(image));
}

// Gives null for a size outside 1 to 64 or a command that is not on the palette. Both checks come
// before the cache is touched, so refused requests leave no entries there.
std::shared_ptr<const SPaintPicture> CQtPictureLoader::LoadToolIcon(uint32_t command, int32_t size)
{
    if (size <= 0 || size > 64)
        return nullptr;
    const std::vector<uint32_t>& tools = PaletteCommands(kPaletteButtons);
    const auto at = std::find(tools.begin(), tools.end(), command);
    if (at == tools.end())
        return nullptr;
    // Makes an empty slot on the first request. The reference stays good while the slot is filled,
    // since a map does not move its elements.
    std::shared_ptr<const SPaintPicture>& icon = m_ToolIcons[{command, size}];
    if (!icon)
    {
        // The same picture the palette shows for the tool.
        const QString tip = QString::fromStdString(PaletteToolTip(command));
        const QIcon picture = CommandPictureOrTile(command, tip, static_cast<size_t>(at - tools.begin()), size);
        icon = qt_painter::ToPaintPicture(picture.pixmap(size, size).toImage());
    }
    return icon;
}
