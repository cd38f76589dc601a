// CWnd_Splash: the start-up picture with the product family name and the version, shown while
// the main frame is created when "Show Splash" is on. At most one exists; a key press or a mouse
// button press anywhere hides it (and is not passed on), otherwise it hides itself after 4 s.
#pragma once

#include <QObject>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

class CWnd_Splash final : public QWidget
{
public:
    static constexpr int kWidth = 620;
    static constexpr int kHeight = 320;
    static constexpr int kHideMs = 4000;  // timer 1

    /// The splash shown now, or null.
    static CWnd_Splash* Get();
    /// Whether the splash may be shown (set by the application at start-up).
    static void EnableSplash(bool enabled);
    static bool IsSplashEnabled();
    /// Creates, centres and paints the splash when it is enabled and none exists.
    static void ShowSplash(QWidget* parent);
    /// Destroys the splash and repaints the main window.
    static void HideSplash();
    /// True (the event is consumed) when a splash exists and `event` is a key press or a mouse
    /// button press: the splash is hidden first.
    static bool PreTranslateSplash(const QEvent* event);

    const QPixmap& GetPicture() const { return m_Picture; }
    bool IsHideTimerActive() const { return m_HideTimer.isActive(); }
    int HideTimerInterval() const { return m_HideTimer.interval(); }
    /// Timer 1: hides the splash.
    void OnHideTimer();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    explicit CWnd_Splash(QWidget* parent);
    ~CWnd_Splash() override;

    QPixmap m_Picture;
    QTimer m_HideTimer;
};
