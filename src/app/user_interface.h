// The user-interface thread ("Msg-Pump") as the engine sees it: one interface to post a function
// object to it, to ask a question with a default answer and to show a message. The headless
// dispatcher below implements it (a plain loop on the main thread, messages to the trace, the
// daily log and standard error, every question answered with its default button); the editor
// implements it with its windows.
//
// The registered "ZEZ:" messages are kept by name; a thread message to the user-interface
// thread is a posted call that runs the application's handler for it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

enum class EMessageButtons
{
    Ok,
    OkCancel,
    AbortRetryIgnore,
    YesNoCancel,
    YesNo,
    RetryCancel
};

enum class EMessageIcon
{
    None,
    Error,
    Question,
    Exclamation,
    Information
};

/// Answers, with the values of the platform's dialog results.
enum class EMessageAnswer : int32_t
{
    Ok = 1,
    Cancel = 2,
    Abort = 3,
    Retry = 4,
    Ignore = 5,
    Yes = 6,
    No = 7
};

/// "OK", "Cancel", "Yes", ...
const char* GetMessageAnswerName(EMessageAnswer answer);

/// A message box: text, buttons, icon and the button a box answers with when nobody can.
struct SUserMessage
{
    std::string title;
    std::string text;
    EMessageButtons buttons = EMessageButtons::Ok;
    EMessageIcon icon = EMessageIcon::None;
    EMessageAnswer defaultAnswer = EMessageAnswer::Ok;
    /// The answer where no person can answer (headless), when it must differ from the default
    /// button.
    std::optional<EMessageAnswer> unattendedAnswer;
};

struct SUserAnswer
{
    EMessageAnswer answer = EMessageAnswer::Ok;
    /// False when the default answered because no person could (headless).
    bool byPerson = false;
};

class IUserInterface;

/// Asks `text` as a Yes/No question (Yes the default button, No where nobody can answer); true
/// only for a person's (or a test's) Yes. With no user interface it traces the question and No.
bool ConfirmYesNo(IUserInterface* ui, const char* text);

/// Writes the line and a line end to standard error (the rest of a partial write follows).
void WriteLineToStandardError(std::string_view line);

class IUserInterface
{
public:
    virtual ~IUserInterface() = default;
    /// Runs `call` on the user-interface thread after every call posted before it. Any thread;
    /// returns at once.
    virtual void Post(std::function<void()> call) = 0;
    /// Asks the question and returns the answer; where no person can answer, the default at once.
    virtual SUserAnswer Ask(const SUserMessage& message) = 0;
    /// Shows a message with its OK button.
    virtual void ShowMessage(const SUserMessage& message) = 0;
    /// True on the user-interface thread.
    virtual bool IsUserInterfaceThread() const = 0;
};

/// The user-interface thread's loop: the headless dispatcher or the editor's event loop.
class IMessageLoop : public IUserInterface
{
public:
    /// Runs the loop on the calling thread (it becomes the user-interface thread) until Quit;
    /// returns the code given to Quit once every call posted before the Quit has run.
    virtual int Run() = 0;
    /// Makes Run return with `exitCode` after the calls posted before it. Any thread.
    virtual void Quit(int exitCode) = 0;
};

// --- registered messages -----------------------------------------------------------------------

/// The 19 registered messages, in the order of their names below.
enum class EUiMessage
{
    UpdateAllViews,
    Reload,
    Resync,
    UserMessage,
    ShutdownWhileRunning,
    UpdateSwitched,
    UpdatePresets,
    UpdateGpis,
    ToolbarCallback,
    ToolMenu,
    BeginEditSubItem,
    EndEditSubItem,
    LayerModify,
    LayerModified,
    TooltipRegister,
    TooltipEvent,
    UploadComplete,
    TrayIcon,
    ConnectDecoupled,
    Count
};

/// "ZEZ:UpdateAllViews", ... ("ZEZ::TrayIcon" has its double colon); "" for Count.
const char* GetUiMessageName(EUiMessage message);
/// The message of that exact name.
std::optional<EUiMessage> FindUiMessage(std::string_view name);

// --- the headless dispatcher -------------------------------------------------------------------

/// The user-interface thread without windows. The thread that calls Run (or RunPending) is the
/// user-interface thread; until then the constructing thread is.
class CHeadlessDispatcher final : public IMessageLoop
{
public:
    /// Idle processing (idle count, 0 first after calls ran); returns whether it wants more.
    using IdleHandler = std::function<bool(int32_t idleCount)>;
    /// Where message texts go besides the trace and the daily log; standard error by default.
    using MessageOutput = std::function<void(std::string_view line)>;

    CHeadlessDispatcher();
    ~CHeadlessDispatcher() override;
    CHeadlessDispatcher(const CHeadlessDispatcher&) = delete;
    CHeadlessDispatcher& operator=(const CHeadlessDispatcher&) = delete;

    void SetIdleHandler(IdleHandler handler);
    void SetMessageOutput(MessageOutput output);

    /// Runs posted calls in order and, whenever none waits, the idle handler until it wants no
    /// more; then sleeps until the next post. Returns the code given to Quit once every call
    /// posted before the Quit has run.
    int Run() override;
    /// Makes Run return with `exitCode` after the calls posted before it. Any thread.
    void Quit(int exitCode = 0) override;
    /// Runs the calls waiting now on the calling thread and returns how many ran (start-up,
    /// before Run; tests).
    size_t RunPending();

    void Post(std::function<void()> call) override;
    SUserAnswer Ask(const SUserMessage& message) override;
    void ShowMessage(const SUserMessage& message) override;
    bool IsUserInterfaceThread() const override;

private:
    void Announce(const SUserMessage& message, const char* answer);
    bool RunOne(std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::deque<std::function<void()>> m_Calls;
    std::thread::id m_Thread;
    bool m_QuitRequested = false;
    int m_ExitCode = 0;
    IdleHandler m_Idle;
    MessageOutput m_Output;
};
