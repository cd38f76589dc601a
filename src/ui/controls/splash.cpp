/*
 * Shows at most one start-up picture window and takes it down at the first key or mouse press, or
 * when its timer runs out. ShowSplash creates the window, whose constructor starts the timer and
 * installs an application-wide event filter; the filter and the timer both end in HideSplash. A
 * file-wide pointer names the live splash, and HideSplash and the destructor clear it. The state
 * is unguarded and the code works on widgets, so calls belong on the GUI thread.
 */
#include "ui/controls/splash.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

#include "app/editor/shared_fonts.h"
#include "core/version.h"
#include "ui/controls/program_icons.h"

namespace splash {

CWnd_Splash* g_Splash = nullptr;
bool g_Enabled = false;

/// Hands every key and mouse-button press of the program to PreTranslateSplash while the
/// splash lives.
class CInputFilter final : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override { return CWnd_Splash::PreTranslateSplash(event); }
};

CInputFilter& Filter()
{
    // Built at first use and kept until the program ends, so the constructor and the destructor of
    // a splash install and remove the same object.
    static CInputFilter filter;
    return filter;
}

}  // namespace splash

CWnd_Splash* CWnd_Splash::Get()
{
    return splash::g_Splash;
}

// Only gates later ShowSplash calls; a splash already on the screen stays.
void CWnd_Splash::EnableSplash(bool enabled)
{
    splash::g_Enabled = enabled;
}

bool CWnd_Splash::IsSplashEnabled()
{
    return splash::g_Enabled;
}

void CWnd_Splash::ShowSplash(QWidget* parent)
{
    if (!splash::g_Enabled || splash::g_Splash)
        return;
    splash::g_Splash = new CWnd_Splash(parent);
}

void CWnd_Splash::HideSplash()
{
    if (CWnd_Splash* splash = splash::g_Splash)
    {
        QWidget* main = splash->parentWidget();
        splash->hide();
        // Deletion is deferred because this can run inside the window's own timer slot or event
        // delivery. Clearing the pointer at once makes Get() return null and a second HideSplash
        // do nothing.
        splash->deleteLater();  // the window deletes itself after its destruction
        splash::g_Splash = nullptr;
        if (main)
            main->update();
    }
}

bool CWnd_Splash::PreTranslateSplash(const QEvent* event)
{
    if (!splash::g_Splash || !event)
        return false;
    // Releases and moves fall to the default and leave the splash up. The non-client case covers
    // presses on a window's frame.
    switch (event->type())
    {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
        HideSplash();
        return true;
    default:
        return false;
    }
}

CWnd_Splash::CWnd_Splash(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_Picture(ProductPicture(kWidth, kHeight))
{
    setObjectName("CWnd_Splash");
    setCursor(Qt::ArrowCursor);
    setFixedSize(m_Picture.size());
    // A parent without a screen falls back to the primary one. For a 620 by 320 picture on a 1920
    // by 1080 screen at the origin, the centre (959, 539) gives the corner (649, 379).
    if (const QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(width() / 2, height() / 2));
    m_HideTimer.setSingleShot(true);
    m_HideTimer.setInterval(kHideMs);
    QObject::connect(&m_HideTimer, &QTimer::timeout, this, [this] { OnHideTimer(); });
    m_HideTimer.start();
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(&splash::Filter());
    show();
    // Paints now; update() would wait for the event loop, which may not run while start-up is
    // busy.
    repaint();
}

CWnd_Splash::~CWnd_Splash()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(&splash::Filter());
    // After HideSplash the pointer no longer names this window, so it is cleared only if the
    // window was destroyed another way, such as by its parent.
    if (splash::g_Splash == this)
        splash::g_Splash = nullptr;
}

void CWnd_Splash::OnHideTimer()
{
    m_HideTimer.stop();
    // A window already hidden and waiting for deletion must not hide whatever splash is current.
    if (splash::g_Splash == this)
        HideSplash();
}

void CWnd_Splash::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_Picture);
    painter.setPen(QPen(Qt::white, 1));
    // In a 620 pixel wide picture the line runs from x 295 to 618, between the tops of the name
    // (78) and the version (106).
    painter.drawLine(295, 100, m_Picture.width() - 2, 100);
    painter.setBackgroundMode(Qt::TransparentMode);
    // Text positions are the tops of the lines, as the window system draws them.
    painter.setFont(GetSharedFont(1).font);
    painter.drawText(QRect(300, 78, width() - 300, 40), Qt::AlignLeft | Qt::AlignTop, "Stalmerund");
    painter.setFont(GetSharedFont(3).font);
    painter.drawText(QRect(302, 106, width() - 302, 40), Qt::AlignLeft | Qt::AlignTop,
                     QString::fromStdString(GetVersionInfo().m_FileVersionText));
}
