/*
 * Writes a text report of the process state to a file, either from a fatal-signal handler or on
 * request. InstallCrashHandler first fills the fixed globals with folder, build tag and time
 * offset and only then registers OnFatalSignal, which formats its text with FixedText into static
 * and stack buffers. Each path claims g_Writer, composes a name with BuildReportName and passes it
 * to WriteReportFile. Requested reports release the slot afterwards, while the handler keeps it
 * because the process is about to end. Alternate signal stacks belong to single threads, so
 * threads started later need InstallCrashStackForThread.
 */
#include "app/crash_report.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/seam_registry.h"
#include "core/trace.h"
#include "model/request_seam.h"
#include "platform/thread.h"

// Defined by the linker at the start of the program image. Only its address has meaning; its
// contents are not read.
extern "C" char __executable_start;

namespace {

constexpr size_t kReserveStackBytes = 1u << 20;
constexpr size_t kThreadStackBytes = kCrashStackBytesPerThread;
constexpr int kMaxFrames = 64;
/// How long a crashing thread waits for another thread's report before it ends the process.
constexpr int kWaitForOtherWriterMs = 5000;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGSYS, SIGABRT};

constexpr char kNoticeTitle[] = "Morvantis \xE2\x80\x93 Abnormal Program Termination";
constexpr char kNoticeText[] =
    "The Morvantis has encountered a problem and has written a dump file.\r\n"
    "Please help us fix the problem and upload the dump file.\r\n\r\n"
    "Thank you, and sorry for the inconvenience.";

// Everything the handler reads is fixed here before it can run.
alignas(16) char g_ReserveStack[kReserveStackBytes];
char g_Folder[4096];
char g_BuildTag[64];
char g_Reason[64];  // the fatal path's reason text: no allocation in the handler
// Set as the last step of installation, and WriteCrashDumpNow refuses to work before that.
std::atomic<bool> g_Installed{false};
std::atomic<bool> g_Watched{false};
// Seconds east of UTC, for example 7200 for UTC+2. It is cached because the handler cannot call
// localtime_r, which may take locks.
std::atomic<long> g_UtcOffsetSeconds{0};
std::atomic<pid_t> g_Writer{0};  // thread id of the report being written; 0: none
std::atomic<void (*)()> g_WriteHook{nullptr};

// --- async-signal-safe text ----------------------------------------------------------------------

/// Appends into a fixed buffer, always NUL-terminated; remembers when something did not fit.
class FixedText
{
public:
    FixedText(char* buffer, size_t size) : m_Buffer(buffer), m_Size(size)
    {
        if (m_Size)
            m_Buffer[0] = '\0';
    }

    FixedText& Text(const char* text)
    {
        for (; text && *text; ++text)
            Put(*text);
        return *this;
    }
    FixedText& Dec(long long value, int minDigits = 1)
    {
        // Negating in unsigned arithmetic also works for the smallest long long, whose magnitude
        // does not fit the signed type. The sign is not counted in minDigits: Dec(-5, 4) gives
        // "-0005".
        unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                                 : static_cast<unsigned long long>(value);
        if (value < 0)
            Put('-');
        return Unsigned(magnitude, 10, minDigits);
    }
    FixedText& Hex(unsigned long long value, int minDigits = 1) { return Unsigned(value, 16, minDigits); }

    bool Fits() const { return m_Fits; }
    size_t Length() const { return m_Length; }
    const char* Data() const { return m_Buffer; }

private:
    void Put(char c)
    {
        // One byte stays reserved for the terminating NUL. Once the buffer is full, further
        // characters are dropped and m_Fits stays false, so the text is a clean prefix.
        if (m_Length + 1 < m_Size)
        {
            m_Buffer[m_Length++] = c;
            m_Buffer[m_Length] = '\0';
        }
        else
            m_Fits = false;
    }
    FixedText& Unsigned(unsigned long long value, unsigned base, int minDigits)
    {
        // A 64-bit value needs at most 20 decimal digits, so 24 is enough; larger minDigits are
        // cut to 24. Digits are produced lowest first and put out in reverse: 7 with minDigits 3
        // is stored as "7", "0", "0" and written as "007".
        char digits[24];
        int count = 0;
        // The body runs at least once, so zero gives one digit instead of none.
        do
        {
            digits[count++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value && count < 24);
        while (count < minDigits && count < 24)
            digits[count++] = '0';
        while (count)
            Put(digits[--count]);
        return *this;
    }

    char* m_Buffer;
    size_t m_Size;
    size_t m_Length = 0;
    bool m_Fits = true;
};

void WriteAll(int fd, const char* data, size_t length)
{
    while (length)
    {
        // write may take only part of the data, so the loop goes on with the rest. EINTR is
        // retried; any other error, or a count of zero, ends the loop, which could otherwise spin
        // forever.
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        length -= static_cast<size_t>(n);
    }
}

void WriteText(int fd, const FixedText& text)
{
    WriteAll(fd, text.Data(), text.Length());
}

void WriteLiteral(int fd, const char* text)
{
    WriteAll(fd, text, std::strlen(text));
}

pid_t CurrentThreadId()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(long long days, int& year, int& month, int& day)
{
    // Shifts the count to start at 0000-03-01, so that a leap day is the last day of its year. Day
    // 0 becomes 719468: era 4, day 135080 of the era, year 369 of the era, day 306 of that year,
    // month index 10, which comes out as 1970-01-01.
    days += 719468;
    // An era is 400 years, or 146097 days. The adjustment makes the division round down for
    // negative counts too, so doe stays within 0 to 146096.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month index counted from March: 0 is March, 9 is December, 10 is January and 11 is February.
    const long long mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year but belong to the next calendar year.
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

SCrashTime LocalTimeNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long local = static_cast<long long>(now.tv_sec) + g_UtcOffsetSeconds.load();
    long long days = local / 86400;
    long long seconds = local % 86400;
    // Division rounds toward zero, so times before 1970 need a correction: -3600 gives day 0 and
    // second -3600, which becomes day -1 and second 82800, 23:00 on 1969-12-31.
    if (seconds < 0)
    {
        seconds += 86400;
        --days;
    }
    SCrashTime time;
    CivilFromDays(days, time.year, time.month, time.day);
    time.hour = static_cast<int>(seconds / 3600);
    time.minute = static_cast<int>(seconds / 60 % 60);
    time.second = static_cast<int>(seconds % 60);
    time.millisecond = static_cast<int>(now.tv_nsec / 1'000'000);
    return time;
}

uintptr_t InstructionPointer(void* ucontext)
{
    if (!ucontext)
        return 0;
    const auto* uc = static_cast<const ucontext_t*>(ucontext);
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

// --- the writer ----------------------------------------------------------------------------------

/// Claims the writer slot for the calling thread; false when another report is being written.
bool TryBeginWriting()
{
    // Must be set to 0 for each attempt, since a failed exchange overwrites it with the current
    // holder's id. The stored id lets OnFatalSignal see whether its own thread holds the slot.
    pid_t expected = 0;
    return g_Writer.compare_exchange_strong(expected, CurrentThreadId());
}

void EndWriting()
{
    g_Writer.store(0);
}

void CopyMemoryMap(int fd)
{
    // Uses plain open and read with a stack buffer, since this also runs inside the signal
    // handler. If the map cannot be opened, the report just lacks that section.
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return;
    char buffer[4096];
    for (;;)
    {
        const ssize_t n = ::read(maps, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        WriteAll(fd, buffer, static_cast<size_t>(n));
    }
    ::close(maps);
}

void WriteReportText(int fd, const SCrashContext* context, const char* reason)
{
    // Header, fault and frame texts share this buffer, and constructing a FixedText clears it.
    // Each text must therefore be written out before the next one is started.
    char line[512];
    FixedText header(line, sizeof line);
    header.Text("Morvantis crash report\nReason: ").Text(reason).Text("\nBuild: ").Text(g_BuildTag);
    header.Text("\nProcess: ").Dec(::getpid()).Text(", thread: ").Dec(CurrentThreadId());
    // The kernel returns at most 16 bytes including the NUL, so the zeroed extra byte keeps the
    // name terminated in any case.
    char threadName[17] = {};
    if (::prctl(PR_GET_NAME, threadName, 0, 0, 0) == 0)
        header.Text(" \"").Text(threadName).Text("\"");
    header.Text("\n");
    WriteText(fd, header);

    FixedText fault(line, sizeof line);
    if (context)
    {
        fault.Text("Signal: ").Dec(context->signal).Text(" (code ").Dec(context->code);
        fault.Text("), fault address 0x").Hex(context->faultAddress).Text(", instruction 0x");
        fault.Hex(context->instruction).Text("\n");
    }
    else
        fault.Text("Signal: none (written on request)\n");
    fault.Text("Module base: 0x").Hex(GetCrashModuleBase()).Text("\n");
    WriteText(fd, fault);

    // The frames go out before the memory map: if the unwinder faults on a broken stack, what
    // was written so far stays in the file.
    WriteLiteral(fd, "Backtrace (raw return addresses, innermost first):\n");
    void* frames[kMaxFrames];
    // The list begins with the writer's own frames, and in a crash the handler's; the faulting
    // code comes after them.
    const int count = ::backtrace(frames, kMaxFrames);
    for (int i = 0; i < count; ++i)
    {
        FixedText frame(line, sizeof line);
        frame.Text("  #").Dec(i).Text(" 0x").Hex(reinterpret_cast<uintptr_t>(frames[i])).Text("\n");
        WriteText(fd, frame);
    }
    WriteLiteral(fd, "Memory map:\n");
    CopyMemoryMap(fd);
}

/// Writes the file under `name`; the caller holds the writer slot.
bool WriteReportFile(const char* name, const SCrashContext* context, const char* reason)
{
    // Mode 0600 keeps the report, which contains memory addresses, readable by its owner only. An
    // existing file of the same name is overwritten.
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (void (*hook)() = g_WriteHook.load())
        hook();
    WriteReportText(fd, context, reason);
    // EINVAL means that this kind of file does not support fsync, which is not counted as a
    // failure to write.
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    // close may change errno, and callers report the value left by the steps before it.
    const int savedErrno = errno;
    const bool closed = ::close(fd) == 0;
    errno = savedErrno;
    return synced && closed;
}

bool BuildReportName(char* name, size_t size, const char* reason)
{
    return FormatCrashReportName(name, size, g_Folder, LocalTimeNow(), reason, g_BuildTag);
}

// --- the handler ---------------------------------------------------------------------------------

void OnFatalSignal(int signal, siginfo_t* info, void* ucontext)
{
    SCrashContext context;
    context.signal = signal;
    context.code = info ? info->si_code : 0;
    context.faultAddress = info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
    context.instruction = InstructionPointer(ucontext);

    if (signal == SIGABRT)
    {
        WriteLiteral(STDERR_FILENO, "Runtime Error Encountered... Writing Minidump...\n");
        // Signal and thread id are decimal here, unlike the hexadecimal exception reason: SIGABRT
        // on thread 4711 gives "Abort 6 - 4711".
        FixedText reason(g_Reason, sizeof g_Reason);
        reason.Text("Abort ").Dec(signal).Text(" - ").Dec(CurrentThreadId());
    }
    else
        FormatExceptionReason(g_Reason, sizeof g_Reason, context, GetCrashModuleBase());

    // A second thread that crashes while the first writes must not end the process under it:
    // it waits (bounded) for that report, then ends the process without one of its own.
    bool claimed = TryBeginWriting();
    // A different fatal signal raised while this thread is already writing enters the handler
    // again. Waiting would then be useless, as the thread would wait for itself, so it goes
    // straight on to ending the process.
    if (!claimed && g_Writer.load() != CurrentThreadId())
    {
        // Up to 500 tries, 10 ms apart. If an on-demand report held the slot, its release lets
        // this thread claim it and still write its own report. A crashing thread does not release
        // the slot, so the process normally ends during this wait.
        for (int waited = 0; !claimed && waited < kWaitForOtherWriterMs; waited += 10)
        {
            platform::SleepMilliseconds(10);
            claimed = TryBeginWriting();
        }
    }

    if (claimed)
    {
        // The 256 extra bytes cover everything after the folder: with reason and tag at their
        // limit of 63 characters each, the fixed parts, time, reason and tag come to 172.
        char name[sizeof g_Folder + 256];
        if (BuildReportName(name, sizeof name, g_Reason))
        {
            WriteLiteral(STDERR_FILENO, "*** Dump: ");
            WriteLiteral(STDERR_FILENO, name);
            WriteLiteral(STDERR_FILENO, "\n");
            const bool written = WriteReportFile(name, &context, g_Reason);
            WriteLiteral(STDERR_FILENO, written ? "*** Dump: Done\n" : "*** Dump: Failed\n");
            if (written && !g_Watched.load())
            {
                WriteLiteral(STDERR_FILENO, kNoticeTitle);
                WriteLiteral(STDERR_FILENO, "\n");
                WriteLiteral(STDERR_FILENO, kNoticeText);
                WriteLiteral(STDERR_FILENO, "\n");
            }
        }
        // The slot stays taken: the process ends now, and no on-demand report may start.
    }

    // Default action (SA_RESETHAND restored it on entry); the signal is blocked while this
    // handler runs, so it is delivered as the handler returns and ends the process by it.
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

bool SetAlternateStack(void* base, size_t size)
{
    // sigaltstack acts on the calling thread only, so this must run on the thread that is to use
    // the stack.
    stack_t stack{};
    stack.ss_sp = base;
    stack.ss_size = size;
    stack.ss_flags = 0;
    return ::sigaltstack(&stack, nullptr) == 0;
}

/// A thread's own alternate stack, freed when the thread ends.
struct ThreadCrashStack
{
    void* base = nullptr;

    ~ThreadCrashStack()
    {
        if (!base)
            return;
        // The stack is switched off before it is unmapped; otherwise a signal arriving in between
        // would run on memory that is gone.
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(base, kThreadStackBytes);
    }
};

thread_local ThreadCrashStack t_CrashStack;

// Cuts the text to size - 1 bytes and always terminates it. `size` must be at least 1, because
// size - 1 would wrap around for 0.
void CopyInto(char* out, size_t size, std::string_view text)
{
    const size_t n = std::min(size - 1, text.size());
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

uintptr_t GetCrashModuleBase()
{
    return reinterpret_cast<uintptr_t>(&__executable_start);
}

void FormatExceptionReason(char* out, size_t size, const SCrashContext& context, uintptr_t moduleBase)
{
    // With base 0x555555554000 and instruction 0x555555559a10, signal 11 gives "Exception 0000000b
    // @ 00005a10". The relative address stays the same between runs even though the load base
    // moves. An unknown instruction of 0 lies below the base and is printed as it is. Eight digits
    // are a minimum, so longer addresses appear in full.
    const uintptr_t address = context.instruction > moduleBase ? context.instruction - moduleBase
                                                               : context.instruction;
    FixedText reason(out, size);
    reason.Text("Exception ").Hex(static_cast<unsigned>(context.signal), 8).Text(" @ ").Hex(address, 8);
}

bool FormatCrashReportName(char* out, size_t size, const char* folder, const SCrashTime& time,
                           const char* reason, const char* buildTag)
{
    FixedText name(out, size);
    name.Text(folder).Text("/Morvantis - ");
    name.Dec(time.year, 4).Text("-").Dec(time.month, 2).Text("-").Dec(time.day, 2).Text(" ");
    name.Dec(time.hour, 2).Text("-").Dec(time.minute, 2).Text("-").Dec(time.second, 2).Text(".");
    name.Dec(time.millisecond, 3);
    name.Text(" - ").Text(reason).Text(" (").Text(buildTag).Text(").dmp");
    // On false, `out` holds the shortened name, which must not be used as a path.
    return name.Fits();
}

void RefreshCrashClock()
{
    const time_t now = ::time(nullptr);
    tm local{};
    // If the conversion fails, the previous offset stays in use. A change to or from daylight
    // saving time shows in crash report names only after the next call.
    if (::localtime_r(&now, &local))
        g_UtcOffsetSeconds.store(local.tm_gmtoff);
}

void InstallCrashHandler(const std::filesystem::path& folder, std::string_view buildTag)
{
    // Folder, tag and offset must be in place before the handlers are registered below, since a
    // signal may arrive right after that.
    CopyInto(g_Folder, sizeof g_Folder, folder.string());
    CopyInto(g_BuildTag, sizeof g_BuildTag, buildTag);
    RefreshCrashClock();

    // Loads the unwinder now: its first use allocates and opens a library, which the handler
    // must not do.
    void* frames[4];
    ::backtrace(frames, 4);

    SetAlternateStack(g_ReserveStack, sizeof g_ReserveStack);

    struct sigaction action{};
    action.sa_sigaction = OnFatalSignal;
    // SA_SIGINFO passes the fault details, and SA_ONSTACK selects the alternate stack where the
    // thread has one. SA_RESETHAND makes a second arrival of the same signal end the process
    // instead of entering the handler again.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    ::sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals)
        ::sigaction(signal, &action, nullptr);
    g_Installed.store(true);
    TracePlain("Crash reports go to %s\n", g_Folder);
}

bool InstallCrashStackForThread()
{
    // A repeated call on the same thread keeps the stack it already has, so nothing is mapped
    // twice.
    if (t_CrashStack.base)
        return true;
    void* base = ::mmap(nullptr, kThreadStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return false;
    if (!SetAlternateStack(base, kThreadStackBytes))
    {
        ::munmap(base, kThreadStackBytes);
        return false;
    }
    // Stored only after the stack is registered, because the destructor disables and unmaps
    // whatever is recorded here.
    t_CrashStack.base = base;
    return true;
}

void InstallCrashStackOnThreadStart()
{
    InstallCrashStackForThread();
}

MV_SEAM("platform::ThreadStartHook", platform::GetThreadStartHook());

void SetCrashHandlerWatchdogMode(bool watched)
{
    g_Watched.store(watched);
}

// Uses the time offset cached by the last RefreshCrashClock rather than reading it again, which
// would not be possible in a signal handler. A null reason counts as an empty one.
bool WriteCrashDump(const SCrashContext* context, const char* reason)
{
    if (!TryBeginWriting())
        return false;
    char name[sizeof g_Folder + 256];
    bool written = false;
    if (BuildReportName(name, sizeof name, reason ? reason : ""))
        written = WriteReportFile(name, context, reason ? reason : "");
    else
        errno = ENAMETOOLONG;
    const int savedErrno = errno;
    EndWriting();
    errno = savedErrno;
    return written;
}

bool WriteCrashDumpNow(std::string_view reason)
{
    if (!g_Installed.load())
        return false;
    // Possible here because this runs on an ordinary thread; it also brings the offset up to date
    // for a later crash.
    RefreshCrashClock();
    if (!TryBeginWriting())
        return false;

    // The view need not be NUL-terminated, but the name and report writers expect C strings.
    // Reasons longer than 255 bytes are cut.
    char reasonText[256];
    CopyInto(reasonText, sizeof reasonText, reason);
    char name[sizeof g_Folder + 256];
    if (!BuildReportName(name, sizeof name, reasonText))
    {
        // Every return after the claim has to release the slot; otherwise later requests would be
        // refused and a crashing thread would wait in vain.
        EndWriting();
        TraceHighlighted("\v*** Dump: Failed %08x\v", static_cast<unsigned>(ENAMETOOLONG));
        return false;
    }
    LogMessage("*** Dump: %s", name);
    TraceHighlighted("\v*** Dump: %s\v", name);
    // Clears whatever the logging calls above left behind, so that the code reported on failure
    // comes from writing the file.
    errno = 0;
    const bool written = WriteReportFile(name, nullptr, reasonText);
    // Read before the trace and log calls below, which may change errno.
    const unsigned error = static_cast<unsigned>(errno);
    EndWriting();
    if (written)
    {
        TraceHighlighted("\v*** Dump: Done\v");
        LogMessage("*** Dump: \"%s\" - Done", name);
    }
    else
    {
        TraceHighlighted("\v*** Dump: Failed %08x\v", error);
        LogMessage("*** Dump: \"%s\" - Failed %08x", name, error);
    }
    return written;
}

void SetCrashReportWriteHookForTesting(void (*hook)())
{
    // The hook runs with the writer slot held, so a report requested from inside it is refused.
    g_WriteHook.store(hook);
}
