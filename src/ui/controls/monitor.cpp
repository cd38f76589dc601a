/*
 * Translates Qt's screen geometry into the rectangles of the Qt-free rules and finds the screen
 * nearest to a point. The screens are queried anew on each call, so nothing here goes stale when a
 * monitor is added or removed.
 */
#include "ui/controls/monitor.h"

#include <QGuiApplication>
#include <QScreen>

#include <climits>

namespace monitor {

SScreenRect From(const QRect& r)
{
    // Right and bottom are computed from the size because QRect::right() and bottom() name the
    // last pixel inside, one less than these edges.
    return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}

/// Squared distance from `p` to the rectangle (0 inside).
long long DistanceSquared(const QRect& r, const QPoint& p)
{
    const long long dx = p.x() < r.left() ? r.left() - p.x() : p.x() > r.right() ? p.x() - r.right() : 0;
    const long long dy = p.y() < r.top() ? r.top() - p.y() : p.y() > r.bottom() ? p.y() - r.bottom() : 0;
    return dx * dx + dy * dy;
}

}  // namespace monitor

std::vector<SScreenRect> ScreenWorkAreas()
{
    std::vector<SScreenRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas.push_back(monitor::From(screen->availableGeometry()));
    return areas;
}

SScreenRect WorkAreaAt(const QPoint& point)
{
    QScreen* screen = CxxMonitor::FromPoint(point).GetScreen();
    return screen ? monitor::From(screen->availableGeometry()) : SScreenRect{0, 0, 1920, 1080};
}

bool FitRectToMonitor(QRect& rect)
{
    SScreenRect r = monitor::From(rect);
    if (!FitRectToWorkAreas(r, ScreenWorkAreas()))
        return false;
    // Only the position is taken back, so the window keeps its size.
    rect.moveTo(r.left, r.top);
    return true;
}

CxxMonitor CxxMonitor::FromPoint(const QPoint& point)
{
    CxxMonitor monitor;
    long long best = LLONG_MAX;
    for (QScreen* screen : QGuiApplication::screens())
    {
        // Uses the full geometry, not the work area, so a point over a task bar still has distance
        // 0 to its screen.
        const long long d = monitor::DistanceSquared(screen->geometry(), point);
        // With equal distances the screen listed first stays chosen.
        if (d < best)
        {
            best = d;
            monitor.m_Screen = screen;
        }
    }
    return monitor;
}

bool CxxMonitor::GetMonitorRect(QRect& rect) const
{
    if (!m_Screen)
        return false;
    rect = m_Screen->geometry();
    return true;
}
