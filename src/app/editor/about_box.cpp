/*
 * Implements two windows that prepare their content first and paint it later. The about box makes
 * its picture once, takes its size from it and draws the texts at offsets from the picture's
 * corner. The status window collects figures on a timer, turns them into placed texts in m_Texts
 * and asks for a repaint; painting only reads those texts. Showing and hiding that window also
 * starts and stops its timer.
 */
#include "app/editor/about_box.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include "app/application.h"
#include "app/editor/shared_fonts.h"
#include "core/precise_clock.h"
#include "core/version.h"
#include "document/matrix_document.h"
#include "ui/controls/bitmap_dc.h"
#include "ui/controls/picture_buttons.h"
#include "ui/controls/program_icons.h"
#include "ui/editor_strings.h"

namespace about_box {

constexpr int kPictureWidth = 560;
constexpr int kPictureHeight = 300;

}  // namespace about_box

CDialog_About::CDialog_About(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Info");
    setModal(true);
    auto* ok = new QPushButton("OK", this);
    // OnInitDialog finds the button by this name, so the button must exist and be named before
    // that call at the end of the constructor.
    ok->setObjectName("1");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    OnInitDialog();
}

QPixmap CDialog_About::MakePicture()
{
    return ProductPicture(about_box::kPictureWidth, about_box::kPictureHeight);
}

void CDialog_About::OnInitDialog()
{
    m_Picture = MakePicture();
    // Without a picture there is no size to take, so the dialog keeps its default size and the
    // button its place.
    if (m_Picture.isNull())
        return;
    // The size must be set before the button is placed, as its position is counted from the right
    // and bottom edges. An 80 x 24 button in a 560 x 300 box lands at (468, 264).
    setFixedSize(m_Picture.size());
    if (QWidget* ok = findChild<QWidget*>("1"))
    {
        ok->adjustSize();
        ok->move(width() - ok->width() - 12, height() - ok->height() - 12);
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen())
    {
        // The available area leaves out task bars and the like. For an area of 1920 x 1040 at (0,
        // 0) the centre is (959, 519), which puts a 560 x 300 box at (679, 369).
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

QPoint CDialog_About::PictureOrigin() const
{
    return QPoint((width() - m_Picture.width()) / 2, (height() - m_Picture.height()) / 2);
}

void CDialog_About::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPoint o = PictureOrigin();
    painter.drawPixmap(o, m_Picture);
    const int w = m_Picture.width();
    painter.setPen(QPen(Qt::white, 1));
    // With the picture at (0, 0) and 560 wide, the line runs from x 295 to 558 in row 86.
    painter.drawLine(o.x() + kLineX, o.y() + kLineY, o.x() + w - 2, o.y() + kLineY);
    painter.setBackgroundMode(Qt::TransparentMode);
    // Text positions are the tops of the lines, as the window system draws them.
    auto text = [&](int x, int y, const QString& line) {
        // The text box reaches from x to the picture's right edge, 560 - 302 = 258 pixels for the
        // detail lines; longer text is clipped there.
        painter.drawText(QRect(o.x() + x, o.y() + y, w - x, 40), Qt::AlignLeft | Qt::AlignTop, line);
    };
    painter.setFont(GetSharedFont(1).font);
    text(kNameX, kNameY, "Stalmerund");
    painter.setFont(GetSharedFont(3).font);
    const CxVersionInfo& version = GetVersionInfo();
    text(kTextX, kVersionY, QString::fromStdString(version.m_FileVersionText));
    text(kTextX, kLegalY, QString::fromStdString(version.m_LegalNotice));
    // Both arrays run in step with kCreditYs. An id of 0 means that the slot takes its text from
    // extra, so slots 3 and 4 are drawn from there at y 270 and 284.
    const uint32_t credits[5] = {473, 475, 474, 0, 0};
    const QString extra[5] = {{}, {}, {}, "Morvantis", "Made for studios and outside-broadcast vans"};
    for (int i = 0; i < 5; ++i)
        text(kTextX, kCreditYs[i], credits[i] ? QString::fromStdString(LoadEditorString(credits[i])) : extra[i]);
}

// --- CWnd_StatusInformation ---------------------------------------------------------------------------------

CWnd_StatusInformation::CWnd_StatusInformation()
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint)
{
    setWindowTitle("Status Information");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFont(GetSharedFont(3).font);
    // Only sets the period; the timer first runs when ShowAndRefresh starts it.
    m_Refresh.setInterval(kRefreshMs);
    QObject::connect(&m_Refresh, &QTimer::timeout, this, [this] { Refresh(); });
    setGeometry(8, 64, 800, 180);
}

void CWnd_StatusInformation::ShowAndRefresh()
{
    show();
    raise();
    // Starting a running timer restarts its period. The direct Refresh below fills the window at
    // once instead of 200 ms later.
    m_Refresh.start();
    Refresh();
}

void CWnd_StatusInformation::HideStatusInformation()
{
    hide();
    // A hidden window collects no figures until it is shown again.
    m_Refresh.stop();
}

QString CWnd_StatusInformation::GetText() const
{
    QStringList lines;
    for (const SOverlayText& t : m_Texts)
        lines << QString::fromStdString(t.text);
    return lines.join('\n');
}

void CWnd_StatusInformation::Refresh()
{
    ++m_Refreshes;
    const SStatusOverlayFigures figures = CollectStatusOverlayFigures();
    m_Rates.Update(GetPreciseTime(), figures.bytesWritten, figures.bytesRead);
    const QFontMetrics metrics(font());
    // Lets the layout measure text in the font that paintEvent draws with. The name hides the
    // widget's own width(), hence this->width() in the call below.
    const auto width = [&metrics](const std::string& text) {
        return metrics.horizontalAdvance(QString::fromStdString(text));
    };
    m_Texts = LayOutStatusOverlay(FormatStatusOverlayCounters(figures, m_Rates), FormatStatusOverlayLanes(figures),
                                  this->width(), metrics.height() - 2, width);
    // Only schedules a repaint; paintEvent later draws the texts stored above.
    update();
}

void CWnd_StatusInformation::paintEvent(QPaintEvent*)
{
    // Everything is drawn into an off-screen bitmap and copied in one step, so that no half-drawn
    // state shows.
    CBitmapDC memory(this);
    if (!memory.CreateBitmap(width(), height()))
        return;
    QPainter& painter = memory.Painter();
    painter.fillRect(rect(), palette().color(QPalette::Window));
    DrawFrame3d(painter, QRect(0, 0, width(), 10), false);
    DrawFrame3d(painter, QRect(0, 10, width(), height() - 10), false);
    // At a width of 800 the box covers x 790 to 798 and y 0 to 8; the cross stays one pixel
    // inside, between (791, 1) and (797, 7).
    const QRect close = CloseBox();
    painter.setPen(Qt::black);
    painter.drawLine(close.topLeft() + QPoint(1, 1), close.bottomRight() - QPoint(1, 1));
    painter.drawLine(close.topRight() + QPoint(-1, 1), close.bottomLeft() + QPoint(1, -1));
    painter.setFont(font());
    for (const SOverlayText& t : m_Texts)
        painter.drawText(QRect(t.x, t.y, width(), 20), Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(t.text));
    // Ends painting on the bitmap before its image is read for the copy.
    painter.end();
    QPainter(this).drawImage(0, 0, *memory.GetBitmapHandle());
}

void CWnd_StatusInformation::mousePressEvent(QMouseEvent* event)
{
    // Anywhere but the close box drags the window.
    if (!CloseBox().contains(event->position().toPoint()))
        m_DragFrom = event->globalPosition().toPoint() - pos();
}

void CWnd_StatusInformation::mouseMoveEvent(QMouseEvent* event)
{
    // m_DragFrom is the pointer's distance from the window's corner. Gripped at (108, 90) with the
    // window at (8, 64) it is (100, 26), so a pointer at (208, 190) moves the window to (108,
    // 164).
    if (m_DragFrom)
        move(event->globalPosition().toPoint() - *m_DragFrom);
}

void CWnd_StatusInformation::mouseReleaseEvent(QMouseEvent* event)
{
    // The drag ends wherever the button is released; closing happens on release, not on press.
    m_DragFrom.reset();
    if (CloseBox().contains(event->position().toPoint()))
        HideStatusInformation();
}
