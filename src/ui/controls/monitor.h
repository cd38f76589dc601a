// The screens' geometry: FitRectToMonitor keeps a window on the screen that shows most of it,
// CxxMonitor finds the screen under a point (pop-ups use it to stay on the screen).
#pragma once

#include <QPoint>
#include <QRect>

#include <vector>

#include "core/utility.h"

class QScreen;

/// The work areas (screen less task bars and docks) of every screen, in screen order.
std::vector<SScreenRect> ScreenWorkAreas();

/// The work area of the screen nearest to `point` (1920 x 1080 without screens).
SScreenRect WorkAreaAt(const QPoint& point);

/// Moves `rect` without resizing it into the work area that shows most of it; false (and
/// `rect` unchanged) when it lies on no screen.
bool FitRectToMonitor(QRect& rect);

class CxxMonitor
{
public:
    /// The screen nearest to `point` (the one containing it, else the closest); none without
    /// screens.
    static CxxMonitor FromPoint(const QPoint& point);
    /// The screen's full rectangle; false without a screen.
    bool GetMonitorRect(QRect& rect) const;
    QScreen* GetScreen() const { return m_Screen; }

private:
    QScreen* m_Screen = nullptr;
};
