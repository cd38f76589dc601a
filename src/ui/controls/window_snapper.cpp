/*
 * Snaps a top-level window to nearby window edges once a move or resize has come to rest.
 * OnMessage remembers the window and its rectangle from the first event and restarts a timer with
 * each further one; when it runs out, FinishGesture compares start and end and applies the result
 * of SnapRect. SnapRect is pure geometry: it offers each candidate line to Offer, which keeps the
 * nearest per edge, then drops those beyond the snapping distance.
 */
#include "ui/controls/window_snapper.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QResizeEvent>

#include <cstdlib>

namespace window_snapper {

// The order of these two matters: kFar is the starting distance of a best edge, and kNone, the
// distance of an edge that takes no part, is larger, so it cannot beat even an untouched best.
constexpr int kFar = 0x8000000;
constexpr int kNone = 0x40000000;

/// The best edges met so far for one snap.
struct SState
{
    SSnapRect current;
    SSnapRect proposed;
    SSnapRect best;
};

bool Moves(int a, int b)
{
    return a != b;
}

/// Offers the line at `line` to the pair of edges (left/right or top/bottom) of the state.
void Offer(SState& s, int line, bool vertical)
{
    const int curLow = vertical ? s.current.left : s.current.top;
    const int curHigh = vertical ? s.current.right : s.current.bottom;
    const int propLow = vertical ? s.proposed.left : s.proposed.top;
    const int propHigh = vertical ? s.proposed.right : s.proposed.bottom;
    int& bestLow = vertical ? s.best.left : s.best.top;
    int& bestHigh = vertical ? s.best.right : s.best.bottom;
    const bool lowMoves = Moves(curLow, propLow);
    const bool highMoves = Moves(curHigh, propHigh);
    if (!lowMoves && !highMoves)
        return;
    // An edge that did not move must not be snapped, so it gets a distance that cannot win.
    int dLow = lowMoves ? propLow - line : kNone;
    int dHigh = highMoves ? propHigh - line : kNone;
    const int size = propHigh - propLow;
    // Equal shifts of both edges mean a move, so the size is kept and both edges follow the line.
    // Proposed 94..294 and a line at 100: the low edge is 6 away, the high one 194, so the best
    // becomes 100..300.
    if (lowMoves && highMoves && curLow - propLow == curHigh - propHigh)
    {
        // Moved: only the nearer edge counts.
        if (std::abs(dLow) > std::abs(dHigh))
            dLow = kNone;
        else if (std::abs(dHigh) > std::abs(dLow))
            dHigh = kNone;
        if (std::abs(dLow) < std::abs(bestLow - propLow))
        {
            bestLow = line;
            bestHigh = line + size;
        }
        else if (std::abs(dHigh) < std::abs(propHigh - bestHigh))
        {
            bestHigh = line;
            bestLow = line - size;
        }
        return;
    }
    // A resize changes one edge alone. With 100..300 dragged to 100..395 and a line at 400, the
    // low edge is out and the high one, 5 away, takes 400. The comparison is strict, so of two
    // equally near lines the one offered first stays.
    if (std::abs(dLow) < std::abs(bestLow - propLow))
        bestLow = line;
    else if (std::abs(dHigh) < std::abs(bestHigh - propHigh))
        bestHigh = line;
}

void OfferRect(SState& s, const SSnapRect& r)
{
    Offer(s, r.top, false);
    Offer(s, r.bottom, false);
    Offer(s, r.left, true);
    Offer(s, r.right, true);
}

SSnapRect Shift(const SSnapRect& r, int dx, int dy)
{
    return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// A line exactly at the distance still counts; beyond it, including the untouched starting value,
// the proposed edge stands.
int Near(int best, int proposed, int distance)
{
    return std::abs(best - proposed) > distance ? proposed : best;
}

}  // namespace window_snapper

SSnapRect SnapRect(const SSnapRect& current, const SSnapRect& proposed, const SSnapScene& scene, int distance)
{
    using namespace window_snapper;
    // In the main window's client coordinates.
    const int ox = scene.mainClient.left;
    const int oy = scene.mainClient.top;
    SState s;
    s.current = Shift(current, -ox, -oy);
    s.proposed = Shift(proposed, -ox, -oy);
    // Starting this far off means that with no line in reach, Near falls back to the proposed
    // edge.
    s.best = {s.proposed.left + kFar, s.proposed.top + kFar, s.proposed.right + kFar, s.proposed.bottom + kFar};

    // The inside of the main window's client area: its left and right edges are 0 and its width,
    // its top and bottom 0 and its height.
    Offer(s, 0, true);
    Offer(s, scene.mainClient.Width(), true);
    Offer(s, 0, false);
    Offer(s, scene.mainClient.Height(), false);
    std::optional<SSnapRect> mainRect;
    for (size_t i = 0; i < scene.windows.size(); ++i)
    {
        const SSnapRect r = Shift(scene.windows[i], -ox, -oy);
        if (scene.mainWindow && *scene.mainWindow == i)
            mainRect = r;
        OfferRect(s, r);
    }

    SSnapRect result{Near(s.best.left, s.proposed.left, distance), Near(s.best.top, s.proposed.top, distance),
                     Near(s.best.right, s.proposed.right, distance), Near(s.best.bottom, s.proposed.bottom, distance)};
    // Runs after snapping and overrides it: a result that shares columns with the main window and
    // starts above its bottom is put directly below. With the bottom at 120, a result at top 100
    // and proposed height 50 becomes 120..170.
    if (mainRect && result.left < mainRect->right && mainRect->left < result.right && result.top < mainRect->bottom)
    {
        result.top = mainRect->bottom;
        result.bottom = result.top + s.proposed.Height();
    }
    return Shift(result, ox, oy);
}

// --- CWnd_Snapper ------------------------------------------------------------------------------------

CWnd_Snapper::CWnd_Snapper(int distance, QWidget* mainWindow)
    : m_Distance(distance), m_MainWindow(mainWindow), m_Modifiers([] { return QGuiApplication::queryKeyboardModifiers(); })
{
    // Each event restarts this timer, so the gesture counts as finished when no move or resize has
    // come for kSettleMs.
    m_Settle.setSingleShot(true);
    m_Settle.setInterval(kSettleMs);
    QObject::connect(&m_Settle, &QTimer::timeout, [this] { FinishGesture(); });
}

CWnd_Snapper::~CWnd_Snapper() = default;

// Shift is read when the gesture ends, so holding it at that moment is what turns snapping off.
bool CWnd_Snapper::IsSnapEnabled() const
{
    return !(m_Modifiers() & Qt::ShiftModifier);
}

void CWnd_Snapper::OnMessage(QWidget* window, QEvent* event)
{
    // m_Applying filters out events caused by the snapper's own move and resize, which would
    // otherwise start another gesture.
    if (m_Applying || !window || !window->isVisible())
        return;
    QRect before;
    switch (event->type())
    {
    case QEvent::Move:
        before = QRect(static_cast<QMoveEvent*>(event)->oldPos(), window->frameGeometry().size());
        break;
    case QEvent::Resize:
        before = QRect(window->frameGeometry().topLeft(), static_cast<QResizeEvent*>(event)->oldSize());
        break;
    default:
        return;
    }
    // Only the first event of a gesture sets the start rectangle. Another window's event first
    // finishes the gesture still pending, so that its snap is not lost.
    if (m_Window != window)
    {
        if (m_Window)
            FinishGesture();
        m_Window = window;
        m_StartRect = before;
    }
    m_Settle.start();
}

void CWnd_Snapper::FinishGesture()
{
    m_Settle.stop();
    // The window is copied before the member is cleared, so the next event opens a new gesture.
    // The QPointer turns null if the window was destroyed in the meantime.
    QPointer<QWidget> window = m_Window;
    m_Window = nullptr;
    if (!window || !IsSnapEnabled())
        return;
    const QRect proposed = window->frameGeometry();
    const QRect snapped = Snap(window, m_StartRect, proposed);
    if (snapped == proposed)
        return;
    m_Applying = true;
    // Differences are applied rather than absolute values, because the rectangles include the
    // window frame while size() and resize() do not.
    window->move(window->pos() + (snapped.topLeft() - proposed.topLeft()));
    if (snapped.size() != proposed.size())
        window->resize(window->size() + (snapped.size() - proposed.size()));
    m_Applying = false;
}

SSnapScene CWnd_Snapper::SceneFor(const QWidget* window) const
{
    SSnapScene scene;
    if (m_MainWindow)
        scene.mainClient = SSnapRect::From(QRect(m_MainWindow->mapToGlobal(QPoint(0, 0)), m_MainWindow->size()));
    for (QWidget* other : QApplication::topLevelWidgets())
    {
        if (other == window || !other->isVisible())
            continue;
        // Taken before the push below, the current size is the index the main window is about to
        // get.
        if (other == m_MainWindow)
            scene.mainWindow = scene.windows.size();
        scene.windows.push_back(SSnapRect::From(other->frameGeometry()));
    }
    return scene;
}

// Computes the target without touching the window; FinishGesture does the moving.
QRect CWnd_Snapper::Snap(QWidget* window, const QRect& current, const QRect& proposed) const
{
    return SnapRect(SSnapRect::From(current), SSnapRect::From(proposed), SceneFor(window), m_Distance).ToQRect();
}
