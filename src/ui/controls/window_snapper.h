// CWnd_Snapper: the editor's floating windows snap to nearby window edges. The main window owns
// one snapper (distance 8 pixels) and every floating frame hands it each of its events first.
//
// The window system moves and sizes top-level windows itself and tells the program only
// afterwards, so the snap is applied when a move or size ends (no move or resize event for
// kSettleMs): the rectangle at the start of the gesture is the current one, the rectangle at its
// end the proposed one, and the window is put where Snap says. Holding Shift when the gesture
// ends leaves it where it is.
#pragma once

#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QEvent;

/// A rectangle with exclusive right and bottom edges (the window system's own form).
struct SSnapRect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const SSnapRect&) const = default;
    static SSnapRect From(const QRect& r) { return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }
    QRect ToQRect() const { return QRect(left, top, Width(), Height()); }
};

/// What one snap looks at, all in screen coordinates.
struct SSnapScene
{
    /// The main window's client area: its edges are offered as lines.
    SSnapRect mainClient;
    /// Visible top-level windows other than the moving one, in z-order.
    std::vector<SSnapRect> windows;
    /// Index into `windows` of the main window; none when it was not met.
    std::optional<size_t> mainWindow;
};

/// Snaps `proposed` (the moving window's new rectangle; `current` where it was) to the lines of
/// the scene: an edge that comes within `distance` of a line is put on it; a window over the
/// main window is put below it.
SSnapRect SnapRect(const SSnapRect& current, const SSnapRect& proposed, const SSnapScene& scene, int distance);

class CWnd_Snapper
{
public:
    static constexpr int kSettleMs = 150;

    CWnd_Snapper(int distance, QWidget* mainWindow);
    virtual ~CWnd_Snapper();

    /// False while Shift is held down (and while a move or size runs that the keyboard started).
    virtual bool IsSnapEnabled() const;
    /// Every event of a floating window, before its own handling.
    void OnMessage(QWidget* window, QEvent* event);
    /// The end of the current gesture: snaps the tracked window (also what the settle timer does).
    void FinishGesture();
    /// Snaps `window`, moving from `current` to `proposed`; returns where it is put.
    QRect Snap(QWidget* window, const QRect& current, const QRect& proposed) const;
    /// The scene `window` meets: the main window's client area and the other visible windows.
    SSnapScene SceneFor(const QWidget* window) const;

    /// The keyboard's modifiers (tests replace it).
    void SetModifierSource(std::function<Qt::KeyboardModifiers()> source) { m_Modifiers = std::move(source); }
    int GetDistance() const { return m_Distance; }
    bool IsTracking() const { return !m_Window.isNull(); }

private:
    int m_Distance;
    QPointer<QWidget> m_MainWindow;
    QPointer<QWidget> m_Window;  // tracked window
    QRect m_StartRect;           // its rectangle at the start of the gesture
    bool m_Applying = false;     // our own move, not a gesture
    QTimer m_Settle;
    std::function<Qt::KeyboardModifiers()> m_Modifiers;
};
