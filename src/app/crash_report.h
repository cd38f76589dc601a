// Crash reports: a text report (reason, signal, thread, raw backtrace, memory map) written when a
// fatal signal arrives, when the C run time aborts, and on demand (the self-monitoring asks for
// one when a thread stalls).
//
// The fatal-signal handler runs on an alternate stack (so a stack overflow is reported too) and
// uses async-signal-safe calls only: no heap, no locks, no stdio; the text is built in fixed
// buffers and written with write(2). backtrace() is called once at installation so that the
// unwinder library is loaded then and not inside the handler; the report lists raw frame
// addresses and a copy of /proc/self/maps, from which addr2line gives file and line offline.
//
// Report name: "<folder>/Morvantis - <local time> - <reason> (<build tag>).dmp", the local time
// as "YYYY-MM-DD HH-MM-SS.mmm". Reasons: "Exception %08x @ %08x" (signal number, instruction
// address relative to the program's load base when it lies above it), "Abort %d - %d" (signal
// number, thread id), "Self Monitoring %08x" (problem flags).
//
// After the report the handler gives the signal its default action, so the process ends by that
// signal and a watchdog parent sees a crash in the child's exit status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

/// Exit code of a process ended after a crash without dying by its signal.
inline constexpr int32_t kCrashExitCode = -9999;

/// The fault a report describes; null context in a report written on demand.
struct SCrashContext
{
    int signal = 0;
    int code = 0;                 ///< si_code
    uintptr_t faultAddress = 0;   ///< si_addr
    uintptr_t instruction = 0;    ///< instruction pointer at the fault; 0 when unknown
};

/// Local calendar time with milliseconds, for report names.
struct SCrashTime
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

/// Installs the handlers of SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGSYS and SIGABRT and the calling
/// thread's alternate stack (1 MiB). `folder` is where reports go (the dump folder of the data
/// root), `buildTag` ends the report names. Calling it again replaces folder and tag.
void InstallCrashHandler(const std::filesystem::path& folder, std::string_view buildTag);

/// Gives the calling thread an alternate signal stack of its own (64 KiB, freed when the thread
/// ends), so that a stack overflow on it is reported as well. Threads without one report every
/// other fault on their own stack. True when the stack is in place.
bool InstallCrashStackForThread();
/// The size of that stack.
inline constexpr size_t kCrashStackBytesPerThread = 64u << 10;
/// InstallCrashStackForThread as a thread-start hook (platform::SetThreadStartHook): start-up
/// installs it right after the handler, so that every thread started later has its stack.
void InstallCrashStackOnThreadStart();

/// Whether a watchdog parent watches this process: when not, a fatal crash also writes the
/// "Abnormal Program Termination" notice to standard error.
void SetCrashHandlerWatchdogMode(bool watched);

/// Takes the local time zone offset again (it is read at installation and by every on-demand
/// report, since the handler cannot consult the time zone data).
void RefreshCrashClock();

/// Writes a report now from an ordinary thread, with its reason and the calling thread's
/// backtrace; traces and logs "*** Dump: ..." lines. False when the handler is not installed,
/// another report is being written (no waiting) or the file could not be written.
bool WriteCrashDumpNow(std::string_view reason);

/// The writer under both paths. Async-signal-safe. False when another report is being written
/// or the file could not be created or written (errno tells why).
bool WriteCrashDump(const SCrashContext* context, const char* reason);

/// The report's full file name into `out` (async-signal-safe); false when it does not fit.
bool FormatCrashReportName(char* out, size_t size, const char* folder, const SCrashTime& time,
                           const char* reason, const char* buildTag);

/// "Exception %08x @ %08x" for the context (address made relative to `moduleBase` when above it).
void FormatExceptionReason(char* out, size_t size, const SCrashContext& context, uintptr_t moduleBase);

/// The program's load base, as the reasons use it.
uintptr_t GetCrashModuleBase();

/// Called by the writer after it created the report file and before it writes the text; lets a
/// test ask for a report while one is being written. Null removes it.
void SetCrashReportWriteHookForTesting(void (*hook)());
