/*
 * Implements a scroll bar that changes its enabled state late, a tool bar that builds icons from
 * picture strips, and a tool tip with its own resting delay. The scroll bar and the tip both use a
 * restartable single-shot timer, so a newer request or pointer move replaces the pending one.
 * SetMainToolBarPictures must run before LoadTrueColorToolBar, which gets its strips through the
 * picture function and button count stored there. The tip watches its controls through an event
 * filter that feeds the timer.
 */
#include "ui/controls/window_kit.h"

#include <QAction>
#include <QHelpEvent>
#include <QHoverEvent>
#include <QPainter>
#include <QToolButton>
#include <QToolTip>

#include "ui/controls/header_ctrl.h"
#include "ui/editor_strings.h"

bool ScrollBarShownEnabled(bool requested, int minimum, int maximum, int length)
{
    // The subtraction is done in 64 bits, since the distance between two int limits may not fit in
    // an int. An empty range skips the rule: 0..0 on 200 pixels stays as requested, while 0..150
    // is shown disabled and 0..200 is not.
    if (maximum != minimum && int64_t{maximum} - minimum < length)
        return false;
    return requested;
}

// --- CScrollBarEx ----------------------------------------------------------------------------------

CScrollBarEx::CScrollBarEx(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent)
{
    m_Timer.setSingleShot(true);
    m_Timer.setInterval(kDeferMs);
    QObject::connect(&m_Timer, &QTimer::timeout, this, [this] { OnTimer(); });
}

void CScrollBarEx::RequestEnabled(bool enabled)
{
    // The range the rule compares is the whole scrolled extent: Qt's maximum leaves out the page.
    const int length = orientation() == Qt::Horizontal ? width() : height();
    // The rule is evaluated now, with the present range and length; a change of either before the
    // timer fires has no effect on this request. A bar with range 0..150 and page step 10 compares
    // 160 with its length.
    m_Wanted = ScrollBarShownEnabled(enabled, minimum(), maximum() + pageStep(), length);
    // Starting a running timer restarts it, so the 50 ms count from the latest request.
    m_Timer.start();
}

void CScrollBarEx::OnTimer()
{
    // Matters when this is called directly: the pending timeout must not apply the state a second
    // time.
    m_Timer.stop();
    setEnabled(m_Wanted);
}

// --- CControl_TrueColorToolBar ---------------------------------------------------------------------

namespace window_kit {

// The picture source shared by SetMainToolBarPictures and MainToolBarBitmap; a null function until
// one is set.
std::function<QPixmap(int)>& MainPictures()
{
    static std::function<QPixmap(int)> pictures;
    return pictures;
}

int& MainButtons()
{
    static int buttons = 0;
    return buttons;
}

/// Bitmap 443, 446 or 445: the buttons' pictures side by side; hot lighter, disabled grey.
QImage MainToolBarBitmap(int id)
{
    // A null image is the failure signal: no buttons, no picture source, or an id outside the
    // three known ones.
    const int n = MainButtons();
    if (n <= 0 || !MainPictures() || (id != 443 && id != 445 && id != 446))
        return {};
    QImage strip(24 * n, 24, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and pictures with transparent parts would let them show
    // through.
    strip.fill(Qt::transparent);
    QPainter painter(&strip);
    for (int i = 0; i < n; ++i)
    {
        // The loop below reads each pixel as a QRgb, which needs this 32-bit format with colour
        // not premultiplied by alpha.
        QImage face = MainPictures()(i).toImage().convertToFormat(QImage::Format_ARGB32);
        if (id != 443)
            for (int y = 0; y < face.height(); ++y)
            {
                auto* line = reinterpret_cast<QRgb*>(face.scanLine(y));
                for (int x = 0; x < face.width(); ++x)
                {
                    const QColor c = QColor::fromRgba(line[x]);
                    // Hot raises the brightness by 30 percent. Disabled squeezes the grey value
                    // into 100 to 227: pure red has grey 87, so 87 / 2 + 100 gives 143. Alpha is
                    // carried over unchanged below.
                    const QColor changed = id == 446 ? c.lighter(130) : QColor::fromHsv(0, 0, qGray(line[x]) / 2 + 100);
                    line[x] = qRgba(changed.red(), changed.green(), changed.blue(), c.alpha());
                }
            }
        painter.drawImage(i * 24, 0, face);
    }
    return strip;
}

}  // namespace window_kit

// Tool bars already loaded keep their icons until they load again.
void SetMainToolBarPictures(std::function<QPixmap(int)> pictures, int buttons)
{
    window_kit::MainPictures() = std::move(pictures);
    window_kit::MainButtons() = buttons;
}

CControl_TrueColorToolBar::CControl_TrueColorToolBar(QWidget* parent) : QToolBar(parent) {}

bool CControl_TrueColorToolBar::LoadTrueColorToolBar(int buttonWidth, int normal, int hot, int disabled)
{
    bool all = true;
    const int ids[3] = {normal, hot, disabled};
    for (int face = 0; face < 3; ++face)
    {
        m_Faces[face].clear();
        // Zero means "no such face" for hot and disabled and is no failure; the normal face is
        // mandatory, so a zero there goes on and fails.
        if (face > 0 && ids[face] == 0)
            continue;
        CImageListEx list;
        const QImage bitmap = window_kit::MainToolBarBitmap(ids[face]);
        if (!list.CreateFromImage(bitmap, buttonWidth))
        {
            // A failed face stays empty and the other faces are still tried. If the normal one
            // failed, the loop below leaves the actions' icons untouched.
            all = false;
            continue;
        }
        for (int i = 0; i < list.GetImageCount(); ++i)
            m_Faces[face].push_back(list.GetImage(i));
    }
    int button = 0;
    for (QAction* action : actions())
    {
        if (action->isSeparator())
            continue;
        // Actions beyond the last picture keep their icon, and a missing hot or disabled picture
        // leaves that mode for QIcon to derive from the normal one.
        if (button < ImageCount(0))
        {
            QIcon icon(m_Faces[0][static_cast<size_t>(button)]);
            if (button < ImageCount(1))
                icon.addPixmap(m_Faces[1][static_cast<size_t>(button)], QIcon::Active);
            if (button < ImageCount(2))
                icon.addPixmap(m_Faces[2][static_cast<size_t>(button)], QIcon::Disabled);
            action->setIcon(icon);
        }
        ++button;
    }
    return all;
}

// --- CxToolTip -------------------------------------------------------------------------------------

CxToolTip::CxToolTip()
{
    m_Wait.setSingleShot(true);
    m_Wait.setInterval(kWaitMs);
    connect(&m_Wait, &QTimer::timeout, this, [this] { OnWaitTimer(); });
}

bool CxToolTip::Create(QWidget* parent, TextSource source)
{
    if (!parent)
        return false;
    m_Parent = parent;
    m_Source = std::move(source);
    // The parent now owns this object in Qt's sense and deletes it if it still exists when the
    // parent is destroyed.
    setParent(parent);
    return true;
}

void CxToolTip::AddControlTip(QWidget* control)
{
    if (!control || m_Fixed.count(control))
        return;
    // An empty string marks a control whose text comes from the source at display time.
    m_Fixed[control] = QString();
    control->setAttribute(Qt::WA_Hover);  // moves without a button held, for the wait
    control->installEventFilter(this);
}

void CxToolTip::AddTextTip(QWidget* control, uint32_t stringId)
{
    if (!control || m_Fixed.count(control))
        return;
    const std::string text = LoadEditorString(stringId);
    // The text stored here must not be empty, or TipText would take the control for one that asks
    // the source.
    m_Fixed[control] = text.empty() ? QString("<b>Error</b>") : QString::fromStdString(text);
    control->setAttribute(Qt::WA_Hover);
    control->installEventFilter(this);
}

// An unregistered control gives an empty string; a registered one gives its fixed text, else the
// source's answer, else the error text.
QString CxToolTip::TipText(QWidget* control) const
{
    const auto found = m_Fixed.find(control);
    if (found == m_Fixed.end())
        return {};
    if (!found->second.isEmpty())
        return found->second;
    const QString asked = m_Source ? m_Source(control) : QString();
    return asked.isEmpty() ? QString("<b>Error</b>") : asked;
}

bool CxToolTip::eventFilter(QObject* watched, QEvent* event)
{
    auto* control = qobject_cast<QWidget*>(watched);
    if (!control || !m_Fixed.count(control))
        return false;
    switch (event->type())
    {
    case QEvent::ToolTip:
        // Returning true stops the event here, so the control cannot show a tip of its own at the
        // application's delay.
        return true;  // shown by the wait below, not on the application's delay
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        // Each move starts the rest again; a tip that shows stays until the pointer leaves.
        m_Hot = control;
        m_RestAt = control->mapToGlobal(static_cast<QHoverEvent*>(event)->position().toPoint());
        // The tip shows 700 ms after the last move, not after entry: moves at 0 and 300 ms put it
        // at 1000 ms.
        if (!QToolTip::isVisible())
            m_Wait.start();
        return false;
    case QEvent::HoverLeave:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::Hide:
        m_Wait.stop();
        // Leaving a control that is no longer the hot one must not hide the tip of its successor.
        if (m_Hot == control)
        {
            m_Hot = nullptr;
            QToolTip::hideText();
        }
        return false;
    default:
        return false;
    }
}

void CxToolTip::OnWaitTimer()
{
    m_Wait.stop();
    QWidget* control = m_Hot;
    // The control may have been destroyed or hidden during the wait; m_Hot is a QPointer and reads
    // null once its widget is gone.
    if (!control || !control->isVisible())
        return;
    // The rectangle ties the tip to the control: Qt hides it when the pointer leaves that area, or
    // after 60 seconds at the latest.
    QToolTip::showText(m_RestAt, TipText(control), control, control->rect(), kShowMs);
}
