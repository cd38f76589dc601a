/*
 * Turns calls posted from any thread into work done one at a time on the thread that runs the
 * loop, and answers questions without a person. Run and RunPending take calls from the front
 * through RunOne, which gives up the mutex while a call runs. Quit is itself a posted call, so it
 * takes effect in queue order. Ask and ShowMessage bypass the queue and write their text out on
 * the calling thread.
 */
#include "app/user_interface.h"

#include <unistd.h>

#include <array>
#include <utility>

#include "core/trace.h"
#include "model/request_seam.h"

namespace {

// Indexed by EUiMessage, so the order must match the enum. The size comes from Count: a name left
// out would leave a null pointer at the end, which FindUiMessage would then compare as a string.
constexpr std::array<const char*, static_cast<size_t>(EUiMessage::Count)> kUiMessageNames = {
    "ZEZ:UpdateAllViews",   "ZEZ:Reload",          "ZEZ:Resync",          "ZEZ:UserMessage",
    "ZEZ:ShutdownWhileRunning", "ZEZ:UpdateSwitched", "ZEZ:UpdatePresets", "ZEZ:UpdateGpis",
    "ZEZ:ToolbarCallback",  "ZEZ:ToolMenu",        "ZEZ:BeginEditSubItem", "ZEZ:EndEditSubItem",
    "ZEZ:LayerModify",      "ZEZ:LayerModified",   "ZEZ:TooltipRegister", "ZEZ:TooltipEvent",
    "ZEZ:UploadComplete",   "ZEZ::TrayIcon",       "ZEZ:ConnectDecoupled",
};

}  // namespace

void WriteLineToStandardError(std::string_view line)
{
    std::string text(line);
    text += '\n';
    const char* data = text.data();
    size_t left = text.size();
    while (left)
    {
        const ssize_t n = ::write(STDERR_FILENO, data, left);
        // A failed write ends the loop and drops the rest of the line, so this cannot spin on a
        // closed standard error.
        if (n <= 0)
            return;
        data += static_cast<size_t>(n);
        left -= static_cast<size_t>(n);
    }
}

bool ConfirmYesNo(IUserInterface* ui, const char* text)
{
    SUserMessage question;
    question.title = "Morvantis";
    question.text = text;
    question.buttons = EMessageButtons::YesNo;
    question.icon = EMessageIcon::Question;
    question.defaultAnswer = EMessageAnswer::Yes;
    // Overrides the Yes default in the headless Ask, so an unattended run gets false.
    question.unattendedAnswer = EMessageAnswer::No;
    if (!ui)
    {
        TracePlain("%s - %s\n", text, GetMessageAnswerName(EMessageAnswer::No));
        return false;
    }
    return ui->Ask(question).answer == EMessageAnswer::Yes;
}

const char* GetMessageAnswerName(EMessageAnswer answer)
{
    switch (answer)
    {
    case EMessageAnswer::Ok: return "OK";
    case EMessageAnswer::Cancel: return "Cancel";
    case EMessageAnswer::Abort: return "Abort";
    case EMessageAnswer::Retry: return "Retry";
    case EMessageAnswer::Ignore: return "Ignore";
    case EMessageAnswer::Yes: return "Yes";
    case EMessageAnswer::No: return "No";
    }
    return "?";
}

const char* GetUiMessageName(EUiMessage message)
{
    const auto index = static_cast<size_t>(message);
    return index < kUiMessageNames.size() ? kUiMessageNames[index] : "";
}

std::optional<EUiMessage> FindUiMessage(std::string_view name)
{
    for (size_t i = 0; i < kUiMessageNames.size(); ++i)
        if (name == kUiMessageNames[i])
            return static_cast<EUiMessage>(i);
    return std::nullopt;
}

// --- CHeadlessDispatcher ---------------------------------------------------------------------------

CHeadlessDispatcher::CHeadlessDispatcher() : m_Thread(std::this_thread::get_id()), m_Output(WriteLineToStandardError) {}

CHeadlessDispatcher::~CHeadlessDispatcher() = default;

void CHeadlessDispatcher::SetIdleHandler(IdleHandler handler)
{
    std::lock_guard lock(m_Mutex);
    m_Idle = std::move(handler);
}

void CHeadlessDispatcher::SetMessageOutput(MessageOutput output)
{
    std::lock_guard lock(m_Mutex);
    m_Output = std::move(output);
}

void CHeadlessDispatcher::Post(std::function<void()> call)
{
    if (!call)
        return;
    {
        std::lock_guard lock(m_Mutex);
        m_Calls.push_back(std::move(call));
    }
    m_Wake.notify_one();
}

bool CHeadlessDispatcher::RunOne(std::unique_lock<std::mutex>& lock)
{
    if (m_Calls.empty())
        return false;
    std::function<void()> call = std::move(m_Calls.front());
    m_Calls.pop_front();
    lock.unlock();
    call();
    lock.lock();
    return true;
}

size_t CHeadlessDispatcher::RunPending()
{
    std::unique_lock lock(m_Mutex);
    m_Thread = std::this_thread::get_id();
    // Only the calls waiting now: those they post wait for the next round.
    size_t count = m_Calls.size();
    size_t ran = 0;
    while (ran < count && RunOne(lock))
        ++ran;
    return ran;
}

int CHeadlessDispatcher::Run()
{
    std::unique_lock lock(m_Mutex);
    m_Thread = std::this_thread::get_id();
    // Clears a quit left by an earlier Run or by a Quit that RunPending ran; a Quit still queued
    // is not lost, as it sets the flag when its turn comes.
    m_QuitRequested = false;
    int32_t idleCount = 0;
    while (!m_QuitRequested)
    {
        if (RunOne(lock))
        {
            idleCount = 0;
            continue;
        }
        // Copied because the mutex is released during the call, when SetIdleHandler may replace
        // the member.
        IdleHandler idle = m_Idle;
        if (idle)
        {
            lock.unlock();
            const bool more = idle(idleCount++);
            lock.lock();
            if (more)
                continue;
        }
        // The condition is tested before sleeping, so a call posted while the idle handler ran
        // without the mutex is not missed. Setting a new idle handler does not end this wait.
        m_Wake.wait(lock, [this] { return !m_Calls.empty(); });
        idleCount = 0;
    }
    return m_ExitCode;
}

void CHeadlessDispatcher::Quit(int exitCode)
{
    Post([this, exitCode] {
        // RunOne has released the mutex by now, so taking it here does not deadlock. Run sees the
        // flag before it takes another call, which leaves later posts queued.
        std::lock_guard lock(m_Mutex);
        m_QuitRequested = true;
        m_ExitCode = exitCode;
    });
}

bool CHeadlessDispatcher::IsUserInterfaceThread() const
{
    std::lock_guard lock(m_Mutex);
    return m_Thread == std::this_thread::get_id();
}

void CHeadlessDispatcher::Announce(const SUserMessage& message, const char* answer)
{
    std::string line = message.title.empty() ? std::string("Message") : message.title;
    line += ": ";
    line += message.text;
    if (answer)
    {
        line += " [answered ";
        line += answer;
        line += " by default]";
    }
    TraceHighlighted("%s\n", line.c_str());
    LogMessage("%s", line.c_str());
    MessageOutput output;
    {
        std::lock_guard lock(m_Mutex);
        // Copied out so that the output runs without the mutex and may itself post or replace the
        // output.
        output = m_Output;
    }
    if (output)
        output(line);
}

SUserAnswer CHeadlessDispatcher::Ask(const SUserMessage& message)
{
    // ConfirmYesNo's question has default Yes and unattended No, so it gets No here; without an
    // unattended answer the default button counts.
    const EMessageAnswer answer = message.unattendedAnswer.value_or(message.defaultAnswer);
    Announce(message, GetMessageAnswerName(answer));
    return {answer, false};
}

void CHeadlessDispatcher::ShowMessage(const SUserMessage& message)
{
    Announce(message, nullptr);
}
