/*
 * Paints the colour, icon and bitmap buttons and turns mouse input into their state. On the colour
 * and icon buttons a press records which arrow was hit, painting shows that arrow sunken while the
 * button is down, and the release opens the matching picker and then clears the mark. The areas
 * come from the Qt-free picker rules, so hit tests and painting use the same rectangles. The
 * bitmap button instead picks one of four images from its toggled, hot and enabled states.
 */
#include "ui/controls/picture_buttons.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "ui/controls/grid_pickers.h"

namespace picture_buttons {

/// One picture of the icon set: a small glyph of our own per index.
QImage IconPicture(int index)
{
    QImage image(16, 15, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it must be cleared before index 0 returns it as it is.
    image.fill(Qt::transparent);
    if (index == 0)
        return image;  // "none"
    QPainter painter(&image);
    // Steps of 47 degrees keep neighbouring icons apart in colour: index 1 has hue 47, index 2 has
    // 94, and index 8 wraps round from 376 to 16.
    const int hue = (index * 47) % 360;
    painter.setPen(QColor::fromHsv(hue, 200, 120));
    painter.setBrush(QColor::fromHsv(hue, 160, 230));
    switch (index % 4)
    {
    case 0:
        painter.drawEllipse(2, 1, 11, 11);
        break;
    case 1:
        painter.drawRect(2, 2, 11, 10);
        break;
    case 2:
        painter.drawPolygon(QPolygon({QPoint(8, 1), QPoint(14, 13), QPoint(2, 13)}));
        break;
    default:
        painter.drawRoundedRect(1, 3, 13, 8, 3, 3);
        break;
    }
    painter.setPen(Qt::black);
    QFont font("Arial");
    font.setPixelSize(7);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, 16, 15), Qt::AlignCenter, QString::number(index));
    return image;
}

}  // namespace picture_buttons

QColor ToQColor(ColorValue c)
{
    // The opacity byte is dropped, so a caller that must tell no colour from black has to test the
    // word with IsNoColor first.
    return QColor(ColorRed(c), ColorGreen(c), ColorBlue(c));
}

ColorValue FromQColor(const QColor& c)
{
    return MakeColor(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue()),
                     0xFF);
}

QRect ToQRect(const SScreenRect& r)
{
    // QRect takes a size, and its right() and bottom() name the last pixel inside, one less than
    // the excluded edges of SScreenRect.
    return QRect(r.left, r.top, r.Width(), r.Height());
}

void DrawDropArrow(QPainter& painter, int x, int y, const QColor& colour)
{
    painter.setPen(QPen(colour, 0));
    for (int i = 0; i < 4; ++i)
        painter.drawLine(x - 3 + i, y - 2 + i, x + 3 - i, y - 2 + i);  // widths 7, 5, 3, 1
}

void DrawFrame3d(QPainter& painter, const QRect& r, bool sunken)
{
    const QPalette palette;
    const QColor light = palette.color(QPalette::Light);
    const QColor shadow = palette.color(QPalette::Dark);
    DrawFrame3d(painter, r, sunken ? shadow : light, sunken ? light : shadow);
}

void DrawFrame3d(QPainter& painter, const QRect& r, const QColor& topLeft, const QColor& bottomRight)
{
    painter.setPen(QPen(topLeft, 0));
    // The first two lines stop one pixel short, because the top right and bottom left corners
    // belong to the second colour.
    painter.drawLine(r.left(), r.top(), r.right() - 1, r.top());
    painter.drawLine(r.left(), r.top(), r.left(), r.bottom() - 1);
    painter.setPen(QPen(bottomRight, 0));
    painter.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    painter.drawLine(r.right(), r.top(), r.right(), r.bottom());
}

// --- CControl_ColorButton ------------------------------------------------------------------------

CControl_ColorButton::CControl_ColorButton(QWidget* parent)
    : QPushButton(parent),
      m_BkColor(FromQColor(palette().color(QPalette::Base))),
      m_TextColor(FromQColor(palette().color(QPalette::Text)))
{
}

void CControl_ColorButton::Init(const QString& text, bool twoPart, bool offerOther)
{
    m_Text = text;
    m_TwoPart = twoPart;
    m_OfferOther = offerOther;
}

void CControl_ColorButton::SetTextColor(ColorValue color)
{
    // An unchanged colour returns early, so the repaint counter counts real changes only.
    if (color == m_TextColor)
        return;
    m_TextColor = color;
    ++m_ColorRepaints;
    update();
}

void CControl_ColorButton::SetBkColor(ColorValue color)
{
    if (color == m_BkColor)
        return;
    m_BkColor = color;
    ++m_ColorRepaints;
    update();
}

void CControl_ColorButton::SetColors(const ColorPair& colors)
{
    SetTextColor(colors.first);
    SetBkColor(colors.second);
}

void CControl_ColorButton::SetColorTable(const std::vector<ColorValue>& table)
{
    // Turns off the automatic table, so that BuildColorTable leaves this one alone on each
    // release. The "Other..." row goes too; a later Init sets that flag again.
    m_UseDefaultTable = false;
    m_Table = table;
    m_OfferOther = false;
}

void CControl_ColorButton::NotifyParent()
{
    // Queued, so the signal goes out from the event loop after the caller has returned. With this
    // button as the context, Qt drops the call if the button is destroyed first.
    QMetaObject::invokeMethod(this, [this] { Q_EMIT ColorChosen(); }, Qt::QueuedConnection);
}

void CControl_ColorButton::BuildColorTable()
{
    if (!m_UseDefaultTable)
        return;
    // The leading :: is needed, as the member function of the same name hides the free one. The
    // braces fill SColorTableChoice in field order.
    m_Table = ::BuildColorTable({m_BackgroundChosen, m_TwoPart, m_ShowText, m_Additional});
}

void CControl_ColorButton::mousePressEvent(QMouseEvent* event)
{
    if (!isEnabled())
        return;
    // Starts from a clean slate, so a press outside the arrows leaves nothing marked and the
    // release opens no picker. The pressed flags end with the release, but the chosen flags last
    // until the next press.
    m_TextPressed = m_BackgroundPressed = m_TextChosen = m_BackgroundChosen = false;
    const SColorButtonParts parts = ColorButtonParts(width(), height(), m_TwoPart);
    const QPoint p = event->position().toPoint();
    if (m_TwoPart)
    {
        if (Contains(parts.backgroundArrow, p.x(), p.y()))
            m_BackgroundPressed = m_BackgroundChosen = true;
        else if (Contains(parts.textArrow, p.x(), p.y()))
            m_TextPressed = m_TextChosen = true;
    }
    else if (Contains(parts.arrowColumn, p.x(), p.y()))
    {
        // In single mode one arrow serves either colour: it edits the text colour only when text
        // is shown and m_SingleEditsText is set, otherwise the background.
        if (m_ShowText && m_SingleEditsText)
            m_TextPressed = m_TextChosen = true;
        else
            m_BackgroundPressed = m_BackgroundChosen = true;
    }
    // Comes after the flags are set, since the base class puts the button down and its repaint
    // reads them.
    QPushButton::mousePressEvent(event);
}

void CControl_ColorButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends a double-click event in place of the second press, so without this a quick second
    // click on an arrow would not be marked.
    mousePressEvent(event);
}

void CControl_ColorButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (!isEnabled())
        return;
    QPushButton::mouseReleaseEvent(event);
    // Must follow the press and precede the picker, because the table depends on which part was
    // chosen.
    BuildColorTable();
    if (!m_TextPressed && !m_BackgroundPressed)
        return;
    // The picker is handed the address of this button's own colour member, chosen by the arrow
    // that was pressed.
    auto* picker = new CWnd_ColorPicker(this, m_BackgroundPressed ? &m_BkColor : &m_TextColor);
    m_Picker = picker;
    picker->Create();
    m_TextPressed = m_BackgroundPressed = false;
}

void CControl_ColorButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& pal = palette();
    const QColor face = pal.color(QPalette::Button);
    const QColor shadow = pal.color(QPalette::Dark);
    QColor fill = ToQColor(m_BkColor);
    QColor text = ToQColor(m_TextColor);
    if (!isEnabled())
    {
        fill = face;
        text = shadow;
    }
    painter.fillRect(rect(), face);
    DrawFrame3d(painter, rect(), true);
    const SColorButtonParts parts = ColorButtonParts(width(), height(), m_TwoPart);
    const QColor arrow = isEnabled() ? QColor(Qt::black) : shadow;
    const auto arrowBox = [&](const SScreenRect& box, bool pressed) {
        const QRect r = ToQRect(box);
        // The arrow looks sunken only while the button is down as well, so dragging off the button
        // raises it again although its flag is still set.
        DrawFrame3d(painter, r, isDown() && pressed);
        DrawDropArrow(painter, r.center().x(), r.center().y(), arrow);
    };
    if (m_TwoPart)
    {
        arrowBox(parts.textArrow, m_TextPressed);
        arrowBox(parts.backgroundArrow, m_BackgroundPressed);
    }
    else
        arrowBox(parts.arrowColumn, m_TextPressed || m_BackgroundPressed);
    const QRect area = ToQRect(parts.colorArea);
    // In two-part mode a background without colour is shown as a white area crossed by two black
    // diagonals.
    if (m_TwoPart && IsNoColor(m_BkColor))
    {
        painter.fillRect(area, Qt::white);
        painter.setPen(QPen(Qt::black, 0));
        painter.drawLine(area.left(), area.top(), area.right(), area.bottom() - 1);
        painter.drawLine(area.right() - 1, area.top(), area.left() - 1, area.bottom() - 1);
    }
    else
        painter.fillRect(area, fill);
    if (m_TwoPart || m_ShowText)
    {
        // An empty caption is replaced for good at the first paint that shows it, not just for
        // this drawing.
        if (m_Text.isEmpty())
            m_Text = "Text";
        // Keeps a long caption from running over the arrows and the frame.
        painter.setClipRect(area);
        painter.setPen(text);
        painter.drawText(QRect(area.left(), area.center().y() - 6 - 1, area.width(), 16), Qt::AlignHCenter | Qt::AlignTop,
                         m_Text);
    }
}

// --- CControl_IconButton ------------------------------------------------------------------------------

const std::vector<QImage>& EditorIconSet()
{
    // Built on the first call and shared from then on; the 48 images have the indexes 0 to 47.
    static const std::vector<QImage> images = [] {
        std::vector<QImage> set;
        // Bitmap 227: 12 images (image 0 "none"), then icons 228 to 263.
        for (int i = 0; i < 12 + 36; ++i)
            set.push_back(picture_buttons::IconPicture(i));
        return set;
    }();
    return images;
}

CControl_IconButton::CControl_IconButton(QWidget* parent) : QPushButton(parent) {}

void CControl_IconButton::SetImage(int index)
{
    // An index outside the set becomes -1, meaning no image, and paintEvent relies on this when it
    // indexes the set after testing only for a negative value.
    if (index < -1 || index >= static_cast<int>(GetImages().size()))
        index = -1;
    m_Image = index;
    update();
}

void CControl_IconButton::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    m_ArrowPressed = Contains(IconButtonArrow(width(), height()), p.x(), p.y());
    QPushButton::mousePressEvent(event);
}

void CControl_IconButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    mousePressEvent(event);
}

void CControl_IconButton::mouseReleaseEvent(QMouseEvent* event)
{
    QPushButton::mouseReleaseEvent(event);
    if (!m_ArrowPressed)
        return;
    auto* picker = new CWnd_IconPicker(this);
    m_Picker = picker;
    picker->Create();
    // Cleared once the picker is created, so a later release without a press on the arrow opens
    // nothing.
    m_ArrowPressed = false;
}

void CControl_IconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor face = palette().color(QPalette::Button);
    painter.fillRect(rect(), face);
    DrawFrame3d(painter, rect(), true);
    const QRect arrow = ToQRect(IconButtonArrow(width(), height()));
    DrawFrame3d(painter, arrow, isDown() && m_ArrowPressed);
    DrawDropArrow(painter, arrow.center().x(), arrow.center().y(), Qt::black);
    // The arrow starts at 1 + 55 = 56, so the picture area is 52 wide and covers x from 2 to 53,
    // two pixels short of the arrow.
    const QRect image(2, 2, arrow.left() - 2 - 2, height() - 4);
    painter.fillRect(image, palette().color(QPalette::Base));
    if (m_Image >= 0)
        painter.drawImage(QPoint(22, 4), GetImages()[static_cast<size_t>(m_Image)]);
}

// --- CControl_TransparentBitmapButton -----------------------------------------------------------------

CControl_TransparentBitmapButton::CControl_TransparentBitmapButton(QWidget* parent) : QAbstractButton(parent)
{
    setObjectName("CControl_TransparentBitmapButton");
    // Without tracking, Qt reports moves only while a button is held, and the hot state could not
    // follow the pointer.
    setMouseTracking(true);
}

void CControl_TransparentBitmapButton::SetBitmaps(QImage normal, QImage selected, QImage focus, QImage disabled)
{
    m_Bitmaps[0] = std::move(normal);
    m_Bitmaps[1] = std::move(selected);
    m_Bitmaps[2] = std::move(focus);
    m_Bitmaps[3] = std::move(disabled);
    // The size hint follows the normal bitmap, so a layout has to ask for it again.
    updateGeometry();
    update();
}

void CControl_TransparentBitmapButton::SetToggled(bool toggled)
{
    if (toggled == m_Toggled)
        return;
    m_Toggled = toggled;
    update();
}

const QImage& CControl_TransparentBitmapButton::CurrentBitmap() const
{
    // The order sets the priority: toggled beats hot, and hot beats disabled. A state whose bitmap
    // is missing falls through to the next, ending at the normal one, which may itself be null.
    if (m_Toggled && !m_Bitmaps[1].isNull())
        return m_Bitmaps[1];
    if (m_Hot && !m_Bitmaps[2].isNull())
        return m_Bitmaps[2];
    if (!isEnabled() && !m_Bitmaps[3].isNull())
        return m_Bitmaps[3];
    return m_Bitmaps[0];
}

QSize CControl_TransparentBitmapButton::sizeHint() const
{
    return m_Bitmaps[0].isNull() ? QSize(16, 16) : m_Bitmaps[0].size();
}

void CControl_TransparentBitmapButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Works on a converted copy with one 32-bit word per pixel, so the stored bitmaps keep their
    // key colour and a changed palette takes effect at the next paint.
    QImage picture = CurrentBitmap().convertToFormat(QImage::Format_ARGB32);
    const QRgb face = palette().color(QPalette::Button).rgb();
    for (int y = 0; y < picture.height(); ++y)
    {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        // The alpha bits are forced on before comparing, so a pixel matches the key colour
        // whatever its own alpha is.
        for (int x = 0; x < picture.width(); ++x)
            if ((line[x] | 0xFF000000) == kTransparent)
                line[x] = face;
    }
    painter.drawImage(0, 0, picture);
}

void CControl_TransparentBitmapButton::SetHot(bool hot)
{
    if (hot == m_Hot)
        return;
    m_Hot = hot;
    update();
}

void CControl_TransparentBitmapButton::enterEvent(QEnterEvent* event)
{
    SetHot(true);
    QAbstractButton::enterEvent(event);
}

void CControl_TransparentBitmapButton::mouseMoveEvent(QMouseEvent* event)
{
    // While a button is held Qt keeps sending moves from outside the widget, so the position
    // decides, not the mere arrival of an event.
    SetHot(rect().contains(event->position().toPoint()));
    QAbstractButton::mouseMoveEvent(event);
}

void CControl_TransparentBitmapButton::leaveEvent(QEvent* event)
{
    SetHot(false);
    QAbstractButton::leaveEvent(event);
}

void CControl_TransparentBitmapButton::mouseReleaseEvent(QMouseEvent* event)
{
    // A release outside leaves the state as it was, which lets the user cancel by dragging away.
    // The toggle comes before the base class call because that call emits clicked, and its
    // receivers should see the new state.
    if (m_Hot && rect().contains(event->position().toPoint()))
    {
        m_Toggled = !m_Toggled;
        update();
    }
    QAbstractButton::mouseReleaseEvent(event);
}
