// CWnd_ServerStatus: the server status strip laid over the right end of the main frame's menu
// bar: a light and the name of every named server of the zone register (this server first,
// with its open configuration), and "LIVE" when this instance is a live server. It follows its
// anchor every 500 ms (timer 1) and is drawn from BuildServerStatusStrip.
#pragma once

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/utility.h"
#include "interconnect/server_status.h"

/// The strip's rectangle (anchor coordinates): right and top edges of the anchor's rectangle,
/// `width` (at least 1) wide, the menu bar's height less one pixel at the top and one at the
/// bottom.
SScreenRect ServerStatusRect(const SScreenRect& anchor, int width, int menuBarHeight);

/// The ten 14 x 14 icons of image list 598 (grey, blue, green, orange and red lights, the
/// time-offset warning, empty, and the letters "L", "IV", "E" of "LIVE" in red); our own.
const std::vector<QImage>& ServerStatusIcons();

class CWnd_ServerStatus final : public QWidget
{
public:
    static constexpr int kPlaceMs = 500;

    /// What the strip shows, read at each paint.
    struct SSource
    {
        std::function<std::vector<SZoneServerView>()> records;
        std::function<std::optional<std::string>()> configurationTitle;
        std::function<bool()> live;
    };

    /// The strip made once over `mainFrame`; the current one (null when none).
    static CWnd_ServerStatus* CreateServerStatus(QWidget* mainFrame);
    static CWnd_ServerStatus* Get();
    /// The zone register, the open document's title and the live-server flag.
    static SSource ProgramSource();

    ~CWnd_ServerStatus() override;
    void SetSource(SSource source) { m_Source = std::move(source); }
    /// Places the strip on the anchor (stored for the timer) and shows it when it moved.
    void PositionServerStatus(QWidget* anchor);
    /// Timer 1: follows the anchor and repaints.
    void OnTimer();
    /// What the last paint showed.
    const SStatusStrip& GetShownStrip() const { return m_Shown; }
    int NeededWidth() const;
    bool IsTimerActive() const { return m_Timer.isActive(); }
    int TimerInterval() const { return m_Timer.interval(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    explicit CWnd_ServerStatus(QWidget* mainFrame);
    int MenuBarHeight() const;

    QPointer<QWidget> m_Anchor;
    SSource m_Source;
    SStatusStrip m_Shown;
    QTimer m_Timer;
};
