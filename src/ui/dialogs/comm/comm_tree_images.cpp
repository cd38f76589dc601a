/*
 * Turns a tree image index into a small icon in two steps: one function picks a shape, a colour
 * and sometimes a letter, another paints them onto a 16 by 16 pixmap. The public lookup runs both
 * steps over the whole index range on its first call and keeps the icons for later calls. Pixmaps
 * need a Qt GUI application, so the first lookup must come after the application object exists.
 */
#include "ui/dialogs/comm/comm_tree_images.h"

#include <QPainter>
#include <QPixmap>

#include <array>
#include <vector>

#include "comm/connection_tree_model.h"
#include "comm/protocol_table.h"

namespace comm_tree_images {

enum class EShape
{
    None,
    Computer,
    Dot,       // a state lamp
    Ring,      // the other phase of a blinking lamp
    Cross,     // disabled
    Folder,    // a category, with its letter
    Plug,      // a port
    Link,      // a group
};

struct SPicture
{
    EShape shape = EShape::None;
    QColor colour;
    // Read for the Folder shape alone; the other shapes leave it at 0.
    char letter = 0;
};

// Image indexes are tried first, then categories; an index known to neither gives the default
// SPicture, which paints as a blank.
SPicture PictureOf(int index)
{
    const QColor green(0, 170, 0), amber(230, 160, 0), red(210, 30, 30), grey(140, 140, 140),
        blue(40, 90, 220), dark(60, 60, 60), cyan(0, 150, 170);
    switch (index)
    {
    case 0: return {EShape::Computer, dark};
    case eTreeImage_DisabledAtBuild: return {EShape::Cross, grey};
    case eTreeImage_Online: return {EShape::Dot, green};
    case eTreeImage_OpenNoReport: return {EShape::Dot, amber};
    case eTreeImage_Disabled: return {EShape::Cross, dark};
    case eTreeImage_HeldBySingleConnection: return {EShape::Ring, blue};
    // The two phases share a colour and differ in shape, so switching between them reads as
    // blinking. Phase A looks the same as the steady eTreeImage_Failing.
    case eTreeImage_RestartPendingA: return {EShape::Dot, red};
    case eTreeImage_RestartPendingB: return {EShape::Ring, red};
    case eTreeImage_Failing: return {EShape::Dot, red};
    case eTreeImage_Idle: return {EShape::Dot, grey};
    case eTreeImage_Standby: return {EShape::Dot, cyan};
    case eTreeImage_NotOpenRestartA: return {EShape::Dot, amber};
    case eTreeImage_NotOpenRestartB: return {EShape::Ring, amber};
    case eTreeImage_ConnectingA: return {EShape::Dot, blue};
    case eTreeImage_ConnectingB: return {EShape::Ring, blue};
    case eTreeImage_Listening: return {EShape::Ring, green};
    case eTreeImage_HeldByGpo: return {EShape::Ring, dark};
    case eTreeImage_DeviceGone: return {EShape::Ring, grey};
    case eTreeImage_UnusedPorts:
    case eTreeImage_S101Device: return {EShape::Plug, dark};
    case eTreeImage_NetworkPort: return {EShape::Plug, blue};
    case eTreeImage_Vendor: return {EShape::Folder, grey, 'V'};
    case eTreeImage_Joined: return {EShape::Link, dark};
    default: break;
    }
    // Index 23 becomes category 0 and index 25 category 2.
    switch (index - 23)
    {
    case eProtocolCategory_XSwitches: return {EShape::Folder, QColor(70, 110, 200), 'X'};
    case eProtocolCategory_UMDs: return {EShape::Folder, QColor(0, 140, 90), 'U'};
    case eProtocolCategory_S101Bus: return {EShape::Folder, QColor(150, 90, 0), 'S'};
    case eProtocolCategory_Mixer: return {EShape::Folder, QColor(160, 60, 160), 'M'};
    case eProtocolCategory_Other: return {EShape::Folder, QColor(110, 110, 110), 'O'};
    case eProtocolCategory_Gadgets: return {EShape::Folder, QColor(190, 80, 40), 'G'};
    default: return {};
    }
}

QPixmap Draw(const SPicture& picture)
{
    QPixmap pixmap(16, 16);
    // A new pixmap has undefined content, so it is cleared before painting.
    pixmap.fill(Qt::transparent);
    if (picture.shape == EShape::None)
        return pixmap;
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = picture.colour;
    switch (picture.shape)
    {
    case EShape::Computer:
        p.setPen(c);
        p.setBrush(QColor(200, 220, 240));
        p.drawRect(2, 2, 11, 8);
        p.fillRect(5, 12, 6, 2, c);
        break;
    case EShape::Dot:
        p.setPen(c.darker(150));
        p.setBrush(c);
        // With its one-pixel outline the dot spans 2 to 14, as does the ring (3 to 13 with a
        // two-pixel pen), so a blinking lamp keeps its size.
        p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
        break;
    case EShape::Ring:
        p.setPen(QPen(c, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(3, 3, 10, 10));
        break;
    case EShape::Cross:
        p.setPen(QPen(c, 2));
        p.drawLine(4, 4, 12, 12);
        p.drawLine(12, 4, 4, 12);
        break;
    case EShape::Folder:
    {
        p.setPen(c.darker(140));
        p.setBrush(c);
        p.drawRoundedRect(QRectF(1.5, 3.5, 13, 10), 2, 2);
        QFont font = p.font();
        font.setPixelSize(9);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        // The text box covers 1 to 15 across and 3 to 14 down, the outer edge of the rounded box,
        // so the letter sits in its middle.
        p.drawText(QRect(1, 3, 14, 11), Qt::AlignCenter, QString(QChar(picture.letter)));
        break;
    }
    case EShape::Plug:
        p.setPen(c);
        p.setBrush(c.lighter(160));
        p.drawRect(3, 5, 10, 7);
        p.fillRect(5, 2, 2, 3, c);
        p.fillRect(9, 2, 2, 3, c);
        break;
    case EShape::Link:
        p.setPen(QPen(c, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(2, 5, 7, 6));
        p.drawEllipse(QRectF(7, 5, 7, 6));
        break;
    case EShape::None:
        break;
    }
    return pixmap;
}

}  // namespace comm_tree_images

const QIcon& CommTreeIcon(int index)
{
    // Slots without a picture still get a blank icon, which keeps vector position i equal to image
    // index i.
    static const std::vector<QIcon> icons = [] {
        std::vector<QIcon> made;
        for (int i = 0; i < kCommTreeImageCount; ++i)
            made.emplace_back(comm_tree_images::Draw(comm_tree_images::PictureOf(i)));
        return made;
    }();
    static const QIcon none;
    // The range is checked before the cast: -1 and 38 both give the empty icon.
    return index >= 0 && index < kCommTreeImageCount ? icons[static_cast<size_t>(index)] : none;
}
