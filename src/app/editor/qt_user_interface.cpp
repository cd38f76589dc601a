/*
 * Runs the editor's user-interface thread on Qt's event loop. Calls from other threads go into a
 * queue guarded by a mutex, and for each one an event is posted to a receiver object that takes
 * one call off the front. After a call the idle timer is armed, and it repeats as long as the idle
 * handler asks for more. Questions show a modal box on this thread; from another thread they are
 * answered at once and shown later as a notice through the same queue.
 */
#include "app/editor/qt_user_interface.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>

#include "core/trace.h"

namespace qt_user_interface {

// A type registered with Qt, so it does not clash with other custom events.
const QEvent::Type kRunCallEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

QMessageBox::StandardButtons ButtonsOf(EMessageButtons buttons)
{
    switch (buttons)
    {
    case EMessageButtons::Ok: return QMessageBox::Ok;
    case EMessageButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case EMessageButtons::AbortRetryIgnore: return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    case EMessageButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case EMessageButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case EMessageButtons::RetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
    }
    // Reached only by a value outside the listed enumerators.
    return QMessageBox::Ok;
}

QMessageBox::StandardButton ButtonOf(EMessageAnswer answer)
{
    switch (answer)
    {
    case EMessageAnswer::Ok: return QMessageBox::Ok;
    case EMessageAnswer::Cancel: return QMessageBox::Cancel;
    case EMessageAnswer::Abort: return QMessageBox::Abort;
    case EMessageAnswer::Retry: return QMessageBox::Retry;
    case EMessageAnswer::Ignore: return QMessageBox::Ignore;
    case EMessageAnswer::Yes: return QMessageBox::Yes;
    case EMessageAnswer::No: return QMessageBox::No;
    }
    return QMessageBox::Ok;
}

// Reverse of ButtonOf. The fallback covers codes that are none of the seven buttons, such as a box
// closed without one.
EMessageAnswer AnswerOf(int button, EMessageAnswer fallback)
{
    switch (button)
    {
    case QMessageBox::Ok: return EMessageAnswer::Ok;
    case QMessageBox::Cancel: return EMessageAnswer::Cancel;
    case QMessageBox::Abort: return EMessageAnswer::Abort;
    case QMessageBox::Retry: return EMessageAnswer::Retry;
    case QMessageBox::Ignore: return EMessageAnswer::Ignore;
    case QMessageBox::Yes: return EMessageAnswer::Yes;
    case QMessageBox::No: return EMessageAnswer::No;
    default: return fallback;
    }
}

/// The answer a box closed without a button gives (Escape, the close box).
EMessageAnswer EscapeAnswer(EMessageButtons buttons)
{
    switch (buttons)
    {
    case EMessageButtons::Ok: return EMessageAnswer::Ok;
    case EMessageButtons::YesNo: return EMessageAnswer::No;
    case EMessageButtons::AbortRetryIgnore: return EMessageAnswer::Abort;
    // The remaining kinds, OK-Cancel, Yes-No-Cancel and Retry-Cancel, each have a Cancel button.
    default: return EMessageAnswer::Cancel;
    }
}

}  // namespace qt_user_interface

/// Lives on the user-interface thread; each of its events runs one queued call.
class CQtUserInterface::CReceiver final : public QObject
{
public:
    explicit CReceiver(CQtUserInterface& owner) : m_Owner(owner) {}
    bool event(QEvent* event) override
    {
        if (event->type() != qt_user_interface::kRunCallEvent)
            return QObject::event(event);
        // The event carries no call itself; it only stands for one entry in the queue.
        m_Owner.RunOneCall();
        return true;
    }

private:
    CQtUserInterface& m_Owner;
};

// The constructing thread counts as the user-interface thread until Run() records its own caller.
// The receiver belongs to the constructing thread, so its events are delivered there.
CQtUserInterface::CQtUserInterface() : m_Thread(std::this_thread::get_id()), m_Receiver(std::make_unique<CReceiver>(*this))
{
    m_IdleTimer.setSingleShot(true);
    // An interval of zero fires as soon as the event loop gets to it, without blocking other
    // events.
    m_IdleTimer.setInterval(0);
    QObject::connect(&m_IdleTimer, &QTimer::timeout, [this] {
        IdleHandler idle;
        {
            std::lock_guard lock(m_Mutex);
            // Leaves without rearming; RunOneCall arms the timer again after the waiting call.
            if (!m_Calls.empty())
                return;  // the calls' own events come first
            idle = m_Idle;
        }
        // Runs outside the lock, so the handler may call Post itself. The count goes 0, 1, 2 and
        // so on while the handler returns true, and ArmIdle sets it back to 0.
        if (idle && idle(m_IdleCount++))
            m_IdleTimer.start();
    });
}

CQtUserInterface::~CQtUserInterface() = default;

void CQtUserInterface::SetIdleHandler(IdleHandler handler)
{
    std::lock_guard lock(m_Mutex);
    m_Idle = std::move(handler);
}

void CQtUserInterface::SetBoxRunner(BoxRunner runner)
{
    std::lock_guard lock(m_Mutex);
    m_BoxRunner = std::move(runner);
}

void CQtUserInterface::Post(std::function<void()> call)
{
    // An empty function would throw when run.
    if (!call)
        return;
    {
        std::lock_guard lock(m_Mutex);
        m_Calls.push_back(std::move(call));
    }
    // Posted after the call is queued, so the event cannot arrive before its call. postEvent may
    // be used from any thread and takes ownership of the event.
    QCoreApplication::postEvent(m_Receiver.get(), new QEvent(qt_user_interface::kRunCallEvent));
}

void CQtUserInterface::RunOneCall()
{
    std::function<void()> call;
    {
        std::lock_guard lock(m_Mutex);
        if (m_Calls.empty())
            return;
        // Taken out before it runs, so the lock is free and the call may post more. If it opens a
        // modal box, the box's nested event loop can run later calls before this one returns.
        call = std::move(m_Calls.front());
        m_Calls.pop_front();
    }
    call();
    ArmIdle();
}

void CQtUserInterface::ArmIdle()
{
    m_IdleCount = 0;
    if (!m_IdleTimer.isActive())
        m_IdleTimer.start();
}

size_t CQtUserInterface::PendingCalls() const
{
    std::lock_guard lock(m_Mutex);
    return m_Calls.size();
}

int CQtUserInterface::Run()
{
    {
        std::lock_guard lock(m_Mutex);
        m_Thread = std::this_thread::get_id();
    }
    // Armed before the loop starts, so the idle handler gets a turn even if nothing was posted.
    ArmIdle();
    return QApplication::exec();
}

void CQtUserInterface::Quit(int exitCode)
{
    // Goes through the queue, so calls posted earlier are started before the loop is told to exit.
    Post([exitCode] { QCoreApplication::exit(exitCode); });
}

bool CQtUserInterface::IsUserInterfaceThread() const
{
    std::lock_guard lock(m_Mutex);
    return m_Thread == std::this_thread::get_id();
}

QMessageBox::Icon CQtUserInterface::IconFor(const SUserMessage& message)
{
    switch (message.icon)
    {
    case EMessageIcon::Error: return QMessageBox::Critical;
    case EMessageIcon::Question: return QMessageBox::Question;
    case EMessageIcon::Exclamation: return QMessageBox::Warning;
    case EMessageIcon::Information: return QMessageBox::Information;
    case EMessageIcon::None: break;
    }
    // Reached when the message names no icon. Yes-No then gets the warning icon, while
    // Retry-Cancel and Abort-Retry-Ignore get none.
    switch (message.buttons)
    {
    case EMessageButtons::Ok:
    case EMessageButtons::OkCancel:
    case EMessageButtons::YesNo:
    case EMessageButtons::YesNoCancel:
        return QMessageBox::Warning;
    default:
        return QMessageBox::NoIcon;
    }
}

SUserAnswer CQtUserInterface::RunBox(const SUserMessage& message)
{
    using namespace qt_user_interface;
    const QString title = QString::fromStdString(message.title.empty() ? std::string("Morvantis") : message.title);
    // No owner window: the box belongs to no frame and every window waits for it.
    QMessageBox box(IconFor(message), title, QString::fromStdString(message.text), ButtonsOf(message.buttons));
    box.setDefaultButton(ButtonOf(message.defaultAnswer));
    box.setWindowModality(Qt::ApplicationModal);
    BoxRunner runner;
    {
        // Copied under the lock and run outside it, because a box can stay open for long and other
        // threads must still be able to post.
        std::lock_guard lock(m_Mutex);
        runner = m_BoxRunner;
    }
    if (runner)
        return {runner(message, box), true};
    const int result = box.exec();
    QAbstractButton* clicked = box.clickedButton();
    // With no clicked button, the code from exec() is used, and one that AnswerOf does not know
    // becomes the Escape answer for this kind of box.
    const int button = clicked ? static_cast<int>(box.standardButton(clicked)) : result;
    return {AnswerOf(button, EscapeAnswer(message.buttons)), true};
}

SUserAnswer CQtUserInterface::Ask(const SUserMessage& message)
{
    if (IsUserInterfaceThread())
        return RunBox(message);
    // No engine thread waits for a person: the question is shown and answered now.
    const EMessageAnswer answer = message.unattendedAnswer.value_or(message.defaultAnswer);
    // The unattended answer wins over the default one. The trace records the answer the calling
    // thread got without a person deciding.
    TraceHighlighted("%s: %s [asked from another thread: answered %s by default]\n",
                     message.title.empty() ? "Message" : message.title.c_str(), message.text.c_str(),
                     GetMessageAnswerName(answer));
    SUserMessage notice = message;
    // The answer is already given, so the later box only informs and offers OK. An icon-less
    // notice thus gets the warning icon, whatever buttons the question had.
    notice.buttons = EMessageButtons::Ok;
    notice.defaultAnswer = EMessageAnswer::Ok;
    notice.text += std::string("\n\n(Answered ") + GetMessageAnswerName(answer) + " by default.)";
    // Captures a copy, since the caller goes on at once and its message may be gone when the box
    // opens.
    Post([this, notice] { RunBox(notice); });
    // False marks an answer that did not come from a box; RunBox returns true.
    return {answer, false};
}

void CQtUserInterface::ShowMessage(const SUserMessage& message)
{
    if (IsUserInterfaceThread())
    {
        RunBox(message);
        return;
    }
    // Returns without waiting; the copy keeps the message alive until its turn in the queue.
    Post([this, message] { RunBox(message); });
}
