/*
 * Draws the server status strip and keeps it at the right end of the main frame's menu bar. The
 * timer puts the strip back in place and asks for a repaint; each paint reads the source anew,
 * builds the entries into m_Shown and draws them. The width is settled while painting: a strip too
 * narrow for its entries resizes itself and leaves the drawing to the next paint. One strip exists
 * at a time, reached through g_Strip, which the destructor clears.
 */
#include "ui/controls/server_status_strip.h"

#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>

#include "app/application.h"
#include "core/precise_clock.h"
#include "document/matrix_document.h"
#include "interconnect/zone_services.h"
#include "ui/controls/bitmap_dc.h"

namespace server_status_strip {

// Does not own the strip: it is a child widget of the main frame, and Qt deletes it with its
// parent.
CWnd_ServerStatus* g_Strip = nullptr;

// Draws one icon for an index from 0 to 9: lights up to 4, a clock face for 5, letters from 7.
// Index 6 matches no branch and stays transparent. The letter table has three entries, so an index
// above 9 would read past it.
QImage Icon(int index)
{
    QImage image(14, 14, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is cleared before the shapes are drawn over it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    static const QColor lights[] = {QColor(150, 150, 150), QColor(40, 90, 230), QColor(30, 170, 60),
                                    QColor(240, 150, 20), QColor(220, 30, 30)};
    if (index <= 4)
    {
        painter.setPen(QPen(lights[index].darker(160), 1));
        painter.setBrush(lights[index]);
        painter.drawEllipse(QRectF(2, 2, 10, 10));
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 150));
        painter.drawEllipse(QRectF(4, 3.5, 4, 3));
    }
    else if (index == 5)
    {
        painter.setPen(QPen(QColor(150, 0, 0), 1));
        painter.setBrush(QColor(220, 30, 30));
        painter.drawEllipse(QRectF(1, 1, 12, 12));
        painter.setPen(QPen(Qt::white, 1.5));
        painter.drawLine(QPointF(7, 7), QPointF(7, 3));
        painter.drawLine(QPointF(7, 7), QPointF(10, 8));
    }
    else if (index >= 7)
    {
        QFont font("Arial");
        font.setPixelSize(12);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(QColor(220, 0, 0));
        const char* letters[] = {"L", "IV", "E"};
        painter.drawText(QRect(0, 0, 14, 14), Qt::AlignCenter, letters[index - 7]);
    }
    return image;
}

}  // namespace server_status_strip

// An anchor from 0 to 1920 with width 300 and a menu bar 23 high gives 1620 .. 1920 across and 1
// .. 22 down, which leaves one pixel of the bar free above and below.
SScreenRect ServerStatusRect(const SScreenRect& anchor, int width, int menuBarHeight)
{
    const int w = std::max(width, 1);
    return {anchor.right - w, anchor.top + 1, anchor.right, anchor.top + menuBarHeight - 1};
}

const std::vector<QImage>& ServerStatusIcons()
{
    // Built at the first call and then kept, so the returned reference stays valid. The letters
    // are drawn with a font, so the application object must exist by then.
    static const std::vector<QImage> icons = [] {
        std::vector<QImage> list;
        for (int i = 0; i < 10; ++i)
            list.push_back(server_status_strip::Icon(i));
        return list;
    }();
    return icons;
}

CWnd_ServerStatus* CWnd_ServerStatus::Get()
{
    return server_status_strip::g_Strip;
}

// The functions look up the register, document and application at every call and store no pointer,
// so a document opened or closed later shows at the next paint. Where one is missing they give an
// empty list, no title or false.
CWnd_ServerStatus::SSource CWnd_ServerStatus::ProgramSource()
{
    SSource source;
    source.records = [] {
        CZoneRegister* zone = GetZoneRegister();
        return zone ? zone->Snapshot() : std::vector<SZoneServerView>{};
    };
    source.configurationTitle = []() -> std::optional<std::string> {
        if (CMatrix_Document* document = GetMatrixDocument())
            return document->GetTitle();
        return std::nullopt;
    };
    source.live = [] {
        CApplication* app = GetApp();
        return app && app->IsLiveServer();
    };
    return source;
}

// Once a strip exists, the argument is ignored and that strip returned. With no strip and a null
// frame the result is null.
CWnd_ServerStatus* CWnd_ServerStatus::CreateServerStatus(QWidget* mainFrame)
{
    if (!server_status_strip::g_Strip && mainFrame)
        server_status_strip::g_Strip = new CWnd_ServerStatus(mainFrame);
    return server_status_strip::g_Strip;
}

CWnd_ServerStatus::CWnd_ServerStatus(QWidget* mainFrame) : QWidget(mainFrame), m_Source(ProgramSource())
{
    setObjectName("CWnd_ServerStatus");
    // Qt does not clear the background of such a widget, so paintEvent has to fill the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_Timer.setInterval(kPlaceMs);
    QObject::connect(&m_Timer, &QTimer::timeout, this, [this] { OnTimer(); });
    m_Timer.start();
    PositionServerStatus(mainFrame);
    show();
}

CWnd_ServerStatus::~CWnd_ServerStatus()
{
    if (server_status_strip::g_Strip == this)
        server_status_strip::g_Strip = nullptr;
}

// The size hint is used, not the bar's present height. 22 stands in when the anchor is gone or is
// not a main window.
int CWnd_ServerStatus::MenuBarHeight() const
{
    if (const auto* main = qobject_cast<const QMainWindow*>(m_Anchor.data()))
        if (const QMenuBar* bar = main->menuBar())
            return bar->sizeHint().height();
    return 22;
}

// Changes the place but keeps the present width, which only paintEvent adjusts. A null anchor, as
// the timer passes after the anchor was deleted, leaves everything as it was.
void CWnd_ServerStatus::PositionServerStatus(QWidget* anchor)
{
    if (!anchor)
        return;
    m_Anchor = anchor;
    // The strip is the anchor's child: its rectangle in the anchor's coordinates.
    const SScreenRect r = ServerStatusRect({0, 0, anchor->width(), anchor->height()}, width(), MenuBarHeight());
    const QRect wanted(r.left, r.top, r.Width(), r.Height());
    if (wanted != geometry() || !isVisible())
    {
        setGeometry(wanted);
        // The menu bar is a child of the same frame and could otherwise cover the strip.
        raise();
        show();
    }
}

void CWnd_ServerStatus::OnTimer()
{
    PositionServerStatus(m_Anchor);
    update();
}

// Measures the entries of m_Shown, so the result belongs to the last paint; paintEvent fills
// m_Shown before it asks.
int CWnd_ServerStatus::NeededWidth() const
{
    const QFontMetrics metrics(font());
    return StatusStripWidth(m_Shown, [&metrics](const std::string& text) {
        return metrics.horizontalAdvance(QString::fromStdString(text));
    });
}

void CWnd_ServerStatus::paintEvent(QPaintEvent*)
{
    CBitmapDC memory(this);
    if (!memory.CreateBitmap(width(), height()))
        return;
    QPainter& painter = memory.Painter();
    const QColor menu = m_Anchor ? m_Anchor->palette().color(QPalette::Window) : palette().color(QPalette::Window);
    painter.fillRect(rect(), menu);
    // Without an anchor or a records function the strip is empty. A missing title or live function
    // only leaves out its part.
    m_Shown = m_Anchor && m_Source.records
                  ? BuildServerStatusStrip(m_Source.records(),
                                           m_Source.configurationTitle ? m_Source.configurationTitle() : std::nullopt,
                                           m_Source.live && m_Source.live(), GetPreciseTime())
                  : SStatusStrip{};
    if (!m_Shown.entries.empty())
    {
        const int needed = NeededWidth();
        if (width() < needed)
        {
            // Wider, keeping the right edge; the new size paints again.
            setGeometry(geometry().right() + 1 - needed, y(), needed, height());
        }
        else
        {
            painter.setFont(font());
            painter.setPen(Qt::black);
            const QFontMetrics metrics(font());
            // The strip does not shrink when entries go, so they are set against the right edge
            // and the spare width stays on the left.
            int x = width() - needed + 1;
            const int middle = height() / 2;
            for (const SStatusStripEntry& entry : m_Shown.entries)
            {
                painter.drawImage(x, middle - 7, ServerStatusIcons()[static_cast<size_t>(entry.icon)]);
                const QString label = QString::fromStdString(entry.label);
                painter.drawText(QRect(x + 18, 1, width(), height() - 2), Qt::AlignLeft | Qt::AlignVCenter, label);
                // The label starts 18 after the icon's left edge, 4 past the 14-pixel icon, so a
                // step of 24 leaves 6 pixels before the next icon. These steps have to agree with
                // StatusStripWidth, or the row misses the right edge.
                x += metrics.horizontalAdvance(label) + 24;
            }
            if (m_Shown.live)
                for (int icon = 6; icon <= 9; ++icon, x += 14)  // icon 10 of the badge draws nothing
                    painter.drawImage(x, middle - 7, ServerStatusIcons()[static_cast<size_t>(icon)]);
        }
    }
    // Drawing into the bitmap must be finished before the bitmap is copied to the widget. Painting
    // the widget in one step avoids flicker.
    painter.end();
    QPainter(this).drawImage(0, 0, *memory.GetBitmapHandle());
}
