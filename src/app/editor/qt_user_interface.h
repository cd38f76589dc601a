// The user-interface thread of the editor: the Qt event loop on the main thread ("Msg-Pump")
// implements the engine's IMessageLoop.
//
// Posts: each post queues its call and posts one event; each event runs the first queued call,
// so calls run one per event in the order they were queued, whichever thread posted them. When
// no event waits the idle handler runs (the application's OnIdle drains its UI call queue).
//
// Questions and messages are modal boxes with the message-box rules of the application: the
// title is the application's name unless the message names one, a box of the OK, OK-Cancel,
// Yes-No or Yes-No-Cancel kind without an icon gets the exclamation icon, and the box has no
// owner window. A question asked from another thread is never waited for: it is shown (posted)
// and answered at once with its unattended answer (or its default), and traced.
#pragma once

#include <QEvent>
#include <QMessageBox>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "app/user_interface.h"

class CQtUserInterface final : public IMessageLoop
{
public:
    using IdleHandler = std::function<bool(int32_t idleCount)>;
    /// Runs a prepared box modally and returns the button chosen (tests answer without a person).
    using BoxRunner = std::function<EMessageAnswer(const SUserMessage& message, QMessageBox& box)>;

    /// On the thread that runs the QApplication, after it was made.
    CQtUserInterface();
    ~CQtUserInterface() override;
    CQtUserInterface(const CQtUserInterface&) = delete;
    CQtUserInterface& operator=(const CQtUserInterface&) = delete;

    void SetIdleHandler(IdleHandler handler);
    void SetBoxRunner(BoxRunner runner);

    int Run() override;
    void Quit(int exitCode) override;
    void Post(std::function<void()> call) override;
    SUserAnswer Ask(const SUserMessage& message) override;
    void ShowMessage(const SUserMessage& message) override;
    bool IsUserInterfaceThread() const override;

    /// The icon a box gets (the icon rule above).
    static QMessageBox::Icon IconFor(const SUserMessage& message);
    /// Calls waiting to run.
    size_t PendingCalls() const;

private:
    class CReceiver;

    SUserAnswer RunBox(const SUserMessage& message);
    void RunOneCall();
    void ArmIdle();

    mutable std::mutex m_Mutex;
    std::deque<std::function<void()>> m_Calls;
    std::thread::id m_Thread;
    std::unique_ptr<CReceiver> m_Receiver;
    QTimer m_IdleTimer;
    int32_t m_IdleCount = 0;
    IdleHandler m_Idle;
    BoxRunner m_BoxRunner;
};
