#pragma once

// The diagnostic trace. Every subsystem writes its lines here; they go to one of two outputs:
//
//     closed --TraceConnect--> viewer socket --write fails / StopTraceFile--> closed
//       any  --StartTraceFile--> trace file --StopTraceFile--> closed (reconnect flag set)
//
// The viewer (an outside program) creates and listens on the SOCK_SEQPACKET socket "COMMTRACE"
// in the runtime folder; each piece (or each bulk) is one message, so pieces of different
// threads never mix. A trace file is written in the viewer's format converted to plain text
// (colour codes only where the colour changes). Both carry UTF-16LE after the mark FF FE.
//
// A piece of trace text may hold inline codes: "~C" + letter (text colour; "C" highlighted,
// "G" plain), "~B" + letter (background; "~B@" normal), "~" + other (those two characters),
// vertical tab (ends the line if it holds text), CR and LF (line breaks as they are).
//
// Format strings are printf-style UTF-8, %s arguments UTF-8. Limits count UTF-16 units of the
// converted text and never split a code point: a formatted text is cut to 16383 units, texts go
// out in pieces of about 16384 units.
//
// When no output is open, a trace call costs a flag test and one atomic load.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/read_write_lock.h"

/// Built-in debug flag word: flags 0 ("Generic") and 6 ("Inbound Connects").
inline constexpr uint32_t kDefaultDebugFlags = 0x41;

/// The debug flags. Flag 0 is the master switch of the formatted trace operations; the others
/// select topics (TraceIf). Read without a lock; SetDebugFlag changes one bit at a time.
extern std::atomic<uint32_t> g_DebugFlags;

/// Names of the 32 debug flags; "" for a flag without a name.
extern const char* const TraceDebugFlags[32];

/// The name shown for flag `index`: its name, or "<Undefined>" for an unnamed or invalid flag.
const char* GetDebugFlagName(int index);

/// Guards opening and closing the output, creating a thread's trace manager, the file buffer
/// and the file-mode conversion state. Always taken for writing.
extern CxReadWriteLockObject g_TraceLock;

namespace Trace {

/// Per-thread buffers in which the trace builds its pieces; created on the thread's first trace
/// call and freed when the thread ends.
class Manager;

/// Scope that gathers the calling thread's pieces and writes them to the viewer in one message
/// when the outermost scope ends (so that a connect's lines arrive together). Scopes nest.
class Bulk
{
public:
    Bulk();
    virtual ~Bulk();
    Bulk(const Bulk&) = delete;
    Bulk& operator=(const Bulk&) = delete;
};

}  // namespace Trace

// Formatted lines. Nothing is formatted unless the line is written.

/// True when TraceHighlighted and TracePlain write now (flag 0 on and an output open), so that a
/// caller can skip building the arguments of many lines.
bool IsFormattedTraceOn();
/// "~CC" + text, when flag 0 is on.
void TraceHighlighted(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// "~CG" + text, when flag 0 is on.
void TracePlain(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// True when TraceIf(mask, ...) writes now, so that a caller can skip building costly arguments.
bool IsTraceIfOn(uint32_t mask);
/// "~CG" + text, when flag 0 is on and `mask` shares a bit with the flags.
void TraceIf(uint32_t mask, const char* format, ...) __attribute__((format(printf, 2, 3)));
/// "~CG~BA" + text + "~B@", always.
void TraceAlert(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Texts.

/// "~C" + colour + text, always; control characters other than the vertical tab appear as their
/// names in brackets ("[STX]"). Colour "D" adds a vertical tab at the end. Long texts go out in
/// several pieces; only the first carries the colour code.
void TraceText(std::string_view text, char colour);
/// TraceText of `count` bytes at `text` (embedded NULs included).
void TraceTextN(const char* text, size_t count, char colour);
/// "~CC" + the text unchanged, when flag 0 is on; in pieces of at most 16384 units.
void TraceString(std::string_view text);

// Flags.

/// Replaces the whole flag word.
void SetDebugFlags(uint32_t flags);
/// Switches one flag (0..31; other indices are ignored): the change is written to the daily log
/// (through the information-line sink) and traced, then the bit is changed.
void SetDebugFlag(int index, bool on);
/// True when `mask` shares a bit with the flag word.
bool IsDebugFlagSet(uint32_t mask);

// Outputs.

/// True when an output is open. Otherwise, when the reconnect flag is set (it is cleared by
/// every attempt) or `force` is set, tries once to connect to the viewer. Every trace operation
/// calls it with `force` clear, so after a failed attempt ordinary calls do not try again.
bool TraceConnect(bool force = false);
/// Traces into a file from now on: `name` without a dot in its last part gets ".log"; a relative
/// name lies in the trace folder. `append` keeps an existing file and writes at its end.
/// Returns whether the file is open; a failure is traced with the system's error text.
bool StartTraceFile(std::string_view name, bool append);
/// Flushes and closes the output (viewer or file). After a trace file the next trace call may
/// connect to the viewer again.
void StopTraceFile();
/// Writes what waits for the trace file into it now (the writer thread does so on its own
/// interval); the file stays open.
void FlushTraceFile();
/// Size limit of a trace file when none is set, MB.
inline constexpr uint64_t kDefaultTraceFileLimitMb = 100;
/// Bytes past which a trace file rolls over: it is renamed "<name>.1" (an older one replaced)
/// and continues in a new file of its name, which begins with a line naming the older file.
/// 0: no limit. A file that cannot be renamed or made grows on; that is traced once.
void SetTraceFileLimit(uint64_t bytes);
uint64_t GetTraceFileLimit();
/// True while a trace file is the output.
bool IsTracingToFile();
/// The name of the current or last trace file, as given to StartTraceFile (with ".log" added).
std::string GetTraceFileName();

/// The common writer under every operation above: one piece of `count` UTF-16 units.
void TraceWrite(const char16_t* text, size_t count);

/// Frees the calling thread's trace buffers (done by itself when a thread ends).
void FreeThreadTraceManager();

// What the trace needs of its surroundings, installed by the subsystems that provide it.

/// Receives finished lines for the daily log (the debug-flag changes); the request engine
/// installs its information-line poster. Without a sink the lines go only to the trace.
void SetInformationLineSink(std::function<void(const std::string& line)> sink);

/// The viewer's socket; empty restores the default, "COMMTRACE" in the runtime folder.
void SetTraceSocketPath(std::filesystem::path path);
std::filesystem::path GetTraceSocketPath();

/// The folder of relative trace file names; empty restores the default, "LogFiles/Trace" in the
/// data root.
void SetTraceFolder(std::filesystem::path folder);
std::filesystem::path GetTraceFolder();
