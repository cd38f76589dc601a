// The warning dialogs around the life of the application and its configuration: the close of
// the application, of the configuration and of a live configuration, the pause of a second
// instance, the restart announcement of the watchdog and the shut-down warning. Their timing is
// in life_cycle_countdowns.h; the widgets only show it. The countdown dialogs take their clock
// (milliseconds) so that tests can run them on a fake one.
#pragma once

#include <QDialog>
#include <QTimer>

#include <functional>
#include <memory>

#include "ui/dialogs/app/life_cycle_countdowns.h"

class QLabel;
class QProgressBar;
class QPushButton;

/// The plain close question: the warning picture, the question and OK (close) / Cancel (keep).
class CCloseQuestionDialog : public QDialog
{
protected:
    CCloseQuestionDialog(QWidget* parent, const char* text);
};

/// "Are you sure that you want to close the application?"; OK closes it.
class CDialog_ApplicationClose : public CCloseQuestionDialog
{
public:
    explicit CDialog_ApplicationClose(QWidget* parent = nullptr);
};

/// "Are you sure that you want to close the running configuration?" (the document's close where
/// the server is not live); OK closes the configuration.
class CDialog_ConfigurationClose : public CCloseQuestionDialog
{
public:
    explicit CDialog_ConfigurationClose(QWidget* parent = nullptr);
};

/// The close of a live configuration: OK is enabled only ten seconds after the dialog opened,
/// with a progress bar meanwhile, so that a reflex click cannot stop a live studio.
class CDialog_LiveConfigurationClose : public QDialog
{
public:
    explicit CDialog_LiveConfigurationClose(QWidget* parent = nullptr);

    /// One tick of the 100 ms timer (the timer calls it; tests call it themselves).
    void OnTimer();
    QPushButton* OkButton() const { return m_Ok; }
    QProgressBar* ProgressBar() const { return m_Progress; }
    QTimer& Timer() { return m_Timer; }

private:
    life_cycle::CLiveCloseTicks m_Ticks;
    QProgressBar* m_Progress = nullptr;
    QPushButton* m_Ok = nullptr;
    QTimer m_Timer;
};

/// The common body of the three countdown dialogs: picture, texts, countdown line, buttons and
/// the 100 ms timer that updates the countdown.
class CCountdownDialog : public QDialog
{
public:
    using Clock = std::function<uint64_t()>;

    /// One update (the timer calls it; tests call it themselves after moving their clock).
    void OnTimer();
    /// Runs it modally, unless its first update has ended it already; the result either way.
    int Run();
    bool HasEnded() const { return m_Ended; }
    /// The countdown line (1533).
    QString CountdownText() const;
    QTimer& Timer() { return m_Timer; }

protected:
    CCountdownDialog(QWidget* parent, life_cycle::ECountdown kind, Clock clock, std::function<bool()> tryLock,
                     const char* caption, const char* text, const char* ok, const char* cancel);

private:
    life_cycle::CSecondsCountdown m_Countdown;
    Clock m_Clock;
    std::function<bool()> m_TryLock;
    QLabel* m_CountdownText = nullptr;
    QTimer m_Timer;
    bool m_Ended = false;
};

/// A second instance waits here for up to 30 s: the instance lock is tried on every update
/// (up to 10 ms); OK when it was obtained (this instance starts), Cancel after 30 s or on Cancel.
class CDialog_InstanceRunning : public CCountdownDialog
{
public:
    CDialog_InstanceRunning(Clock clock, std::function<bool()> tryLock, QWidget* parent = nullptr);
};

/// The watchdog's announcement of a restart: OK ("Start now", or after 10 s), Cancel ("Abort").
class CDialog_InstanceMonitoring : public CCountdownDialog
{
public:
    explicit CDialog_InstanceMonitoring(Clock clock, QWidget* parent = nullptr);
};

/// The log-off or shut-down warning while a configuration runs; closes itself after 10 s.
class CDialog_ShutdownWhileRunning : public CCountdownDialog
{
public:
    explicit CDialog_ShutdownWhileRunning(Clock clock, QWidget* parent = nullptr);
};
