#include "core/trace.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <optional>
#include <system_error>

#include "core/cx_time.h"
#include "core/seam_registry.h"
#include "core/utility.h"
#include "core/version.h"
#include "platform/paths.h"
#include "platform/thread.h"
#include "platform/text_encoding.h"

CxReadWriteLockObject g_TraceLock;

std::atomic<uint32_t> g_DebugFlags{kDefaultDebugFlags};

const char* const TraceDebugFlags[32] = {
    "Generic",              // 0
    "Connects",             // 1
    "Outbound Labels",      // 2
    "Tielines",             // 3
    "Switching",            // 4
    "Gadgets",              // 5
    "Inbound Connects",     // 6
    "Server Interconnect",  // 7
    "GPIs",                 // 8
    "Device Connections",   // 9
    "",                     // 10
    "",                     // 11
    "",                     // 12
    "Verbose Tielines",     // 13
    "",                     // 14
    "Ember",                // 15
    "Outbound Connects",    // 16
    "Log Interconnect",     // 17
    "Secondary Logic",      // 18
    "",                     // 19
    "RSN Assignment",       // 20
    "",                     // 21
    "",                     // 22
    "",                     // 23
    "",                     // 24
    "Norv",                 // 25
    "Axon",                 // 26
    "S101",                 // 27
    "Modules",              // 28
    "Parameter Link",       // 29
    "",                     // 30
    "",                     // 31
};

namespace Trace {

class Manager
{
public:
    Manager()
    {
        line.reserve(kLineUnits);
        format.resize(kFormatBytes);
    }
    virtual ~Manager() = default;

    /// 34816 bytes: room for the longest piece an operation builds.
    static constexpr size_t kLineUnits = 17408;
    /// 65536 bytes.
    static constexpr size_t kBulkUnits = 32768;
    /// A formatted text of at most 16383 UTF-16 units needs at most 3 UTF-8 bytes per unit.
    static constexpr size_t kFormatBytes = 16383 * 3 + 1;

    std::u16string line;    // the piece being built
    std::string format;     // printf output, UTF-8
    uint32_t bulkDepth = 0;
    std::u16string bulk;    // pieces gathered by Trace::Bulk; reserved on first use
};

}  // namespace Trace

namespace {

constexpr size_t kFormattedUnits = 16383;  // a formatted text is cut here
constexpr size_t kTextPieceUnits = 16384;  // texts go out in pieces of about this size
constexpr size_t kFileBufferUnits = 8192;
// The writer thread is woken once this much waits, and writes what waits at least this often.
constexpr size_t kPendingWakeUnits = 16 * kFileBufferUnits;
constexpr auto kPendingWriteInterval = std::chrono::milliseconds(100);
// Past this much waiting (the writer cannot keep up) a tracing thread writes the pieces itself.
constexpr size_t kPendingLimitUnits = 512 * 1024;
constexpr char16_t kByteOrderMark = 0xFEFF;
constexpr char16_t kVerticalTab = u'\v';
constexpr int kSendBufferBytes = 256 * 1024;   // a bulk of 65536 bytes always fits one message
constexpr int kSendTimeoutSeconds = 5;         // a viewer that stops reading is given up

const char* const kControlNames[32] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
    "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US",
};

// An open output. The descriptor is closed when the last user lets go, so a thread that took the
// output just before another closed it never writes into a descriptor that was reused meanwhile.
class Output
{
public:
    enum class Kind { Socket, File };

    Output(int fd, Kind kind) : m_fd(fd), m_kind(kind) {}
    ~Output() { ::close(m_fd); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    Kind GetKind() const { return m_kind; }

    // A trace file that rolled over goes on in a new file. Only for files: every write to a file
    // is made under g_TraceLock, and so is this.
    void ReplaceDescriptor(int fd)
    {
        ::close(m_fd);
        m_fd = fd;
    }

    // One piece of UTF-16 text as UTF-16LE bytes: one message on the socket.
    bool WriteUnits(const char16_t* units, size_t count) const
    {
        if constexpr (std::endian::native == std::endian::little) {
            return WriteBytes(units, count * sizeof(char16_t));
        } else {
            std::string bytes(count * 2, '\0');
            for (size_t i = 0; i < count; ++i) {
                bytes[2 * i] = static_cast<char>(units[i] & 0xFF);
                bytes[2 * i + 1] = static_cast<char>(units[i] >> 8);
            }
            return WriteBytes(bytes.data(), bytes.size());
        }
    }

    bool WriteBytes(const void* data, size_t size) const
    {
        if (m_kind == Kind::Socket) {
            ssize_t sent;
            do {
                sent = ::send(m_fd, data, size, MSG_NOSIGNAL);
            } while (sent < 0 && errno == EINTR);
            return sent >= 0 && static_cast<size_t>(sent) == size;
        }
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t written = ::write(m_fd, p, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            p += written;
            size -= static_cast<size_t>(written);
        }
        return true;
    }

    // Files only: the texts of `vectors` (advanced as they go out) in as few calls as the system
    // takes them: IOV_MAX entries per call at most, a short write goes on where it ended.
    bool WriteVectors(iovec* vectors, size_t count) const
    {
        while (count > 0) {
            const ssize_t written = ::writev(m_fd, vectors, static_cast<int>(std::min<size_t>(count, IOV_MAX)));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            size_t done = static_cast<size_t>(written);
            for (; count > 0 && done >= vectors->iov_len; ++vectors, --count)
                done -= vectors->iov_len;
            if (done > 0) {
                vectors->iov_base = static_cast<char*>(vectors->iov_base) + done;
                vectors->iov_len -= done;
            }
        }
        return true;
    }

private:
    int m_fd;
    Kind m_kind;
};

// The file buffers filled in one pass of the writer, sent to the file in one write at the end of
// the pass (or before a roll-over). The texts keep their room for the next pass.
struct FileBatch
{
    std::vector<std::u16string> texts;
    size_t used = 0;
    std::vector<iovec> vectors;
};

// File-mode conversion state, kept across pieces and threads.
struct FileConversion
{
    enum class Escape { None, Tilde, Background, Foreground };
    Escape escape = Escape::None;
    char16_t pendingForeground = 0;
    char16_t pendingBackground = 0;
    char16_t foreground = 0;
    char16_t background = 0;
    uint32_t lineCount = 0;  // characters on the current line
};

struct TraceState
{
    // The output pointer alone is guarded by this mutex, never the I/O on it; `open` mirrors
    // whether it is set, for the one-test fast path.
    std::mutex outputMutex;
    std::shared_ptr<Output> output;
    std::atomic<bool> open{false};
    std::atomic<bool> reconnect{true};
    std::atomic<uint64_t> fileLimit{kDefaultTraceFileLimitMb << 20};

    // Under g_TraceLock.
    std::shared_ptr<Output> traceFile;
    std::string traceFileName;
    std::filesystem::path traceFilePath;  // where the open trace file lies
    uint64_t traceFileBytes = 0;          // its size
    bool rollFailed = false;              // it could not roll over: it grows on, said once
    std::u16string fileBuffer;
    std::u16string converted;
    FileBatch batch;
    FileConversion conversion;
    std::filesystem::path socketPath;  // empty: the default
    std::filesystem::path folder;      // empty: the default

    std::mutex sinkMutex;
    std::function<void(const std::string&)> informationSink;

    // The trace file's pieces on their way to the writer thread, in the order they were traced:
    // the engine's threads only append them; the writer converts and writes them in batches.
    std::mutex pendingMutex;
    std::condition_variable pendingWake;
    std::shared_ptr<Output> pendingFile;  // the file the pieces go to; null: none open
    std::u16string pending;
    std::vector<size_t> pendingPieces;  // the length of each piece in `pending`
    bool writerWanted = false;          // the writer is asked to write now
    bool writerIdle = false;            // the writer waits for a first piece, without a time limit
    bool writerStarted = false;
};

// Never destroyed: static destructors of other files may still trace.
TraceState& State()
{
    static TraceState* state = new TraceState;
    return *state;
}

std::shared_ptr<Output> CurrentOutput()
{
    TraceState& s = State();
    std::lock_guard lock(s.outputMutex);
    return s.output;
}

void SetOutput(std::shared_ptr<Output> output)
{
    TraceState& s = State();
    std::lock_guard lock(s.outputMutex);
    s.open.store(output != nullptr, std::memory_order_release);
    s.output = std::move(output);
}

// The calling thread's manager lives in a thread-local owner that frees it when the thread ends.
// After that point (destructors of later thread-locals may still trace) a call gets a manager of
// its own for the one call.
thread_local bool t_ThreadEnded = false;

struct ManagerOwner
{
    ~ManagerOwner()
    {
        delete manager;
        manager = nullptr;
        t_ThreadEnded = true;
    }
    Trace::Manager* manager = nullptr;
};

thread_local ManagerOwner t_ManagerOwner;

Trace::Manager* ThreadManager()
{
    if (t_ThreadEnded)
        return nullptr;
    ManagerOwner& owner = t_ManagerOwner;
    if (owner.manager == nullptr) {
        CxLockGuard guard(&g_TraceLock, CxLockGuard::eLockWrite);
        owner.manager = new Trace::Manager;
    }
    return owner.manager;
}

// Runs `body` with the calling thread's manager, or with one made for this call.
template <class Body>
void WithManager(Body&& body)
{
    if (Trace::Manager* manager = ThreadManager()) {
        body(*manager);
        return;
    }
    Trace::Manager temporary;
    body(temporary);
}

void AppendCodePoint(std::u16string& line, char32_t cp)
{
    if (cp > 0xFFFF) {
        cp -= 0x10000;
        line.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        line.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        line.push_back(static_cast<char16_t>(cp));
    }
}

size_t UnitsOf(char32_t cp) { return cp > 0xFFFF ? 2 : 1; }

// Appends UTF-8 `text` as UTF-16 while the line stays within `limit` units.
void AppendText(std::u16string& line, std::string_view text, size_t limit)
{
    size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = platform::DecodeUtf8(text, pos);
        if (line.size() + UnitsOf(cp) > limit)
            break;
        AppendCodePoint(line, cp);
    }
}

void AppendAscii(std::u16string& line, const char* text)
{
    for (; *text != '\0'; ++text)
        line.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
}

std::filesystem::path SocketPath()
{
    const std::filesystem::path& path = State().socketPath;
    return path.empty() ? platform::RuntimeDir() / "COMMTRACE" : path;
}

std::filesystem::path TraceFolder()
{
    const std::filesystem::path& folder = State().folder;
    return folder.empty() ? platform::DataRoot() / "LogFiles" / "Trace" : folder;
}

// Connects to the viewer's socket; -1 when it is not there or does not take the connection at
// once (a connect is never waited for).
int ConnectViewer(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& name = path.native();
    if (name.empty() || name.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, name.data(), name.size());

    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const int bufferBytes = kSendBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
    const timeval timeout{kSendTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return fd;
}

void WritePendingPieces(TraceState& s, std::string& rollFailure);
void BatchFileText(TraceState& s, std::u16string& text);
bool WriteFileBatch(TraceState& s, Output& file);
bool AddPieceToFile(TraceState& s, Output& file, const char16_t* text, size_t count, std::string& rollFailure);

std::string RollFailureText(const std::string& name, const std::string& reason)
{
    return "Trace file \"" + name + "\" cannot roll over: " + reason + "; it grows on";
}

// Adds the notice that the file cannot roll over to the file itself (under the g_TraceLock that
// found the failure: a stop in between must not send it to no file).
void AddRollFailureNotice(TraceState& s, Output& file, const std::string& rollFailure)
{
    std::u16string said(u"~CC\v");
    AppendText(said, RollFailureText(s.traceFileName, rollFailure), SIZE_MAX);
    said.push_back(kVerticalTab);
    std::string ignored;
    AddPieceToFile(s, file, said.data(), said.size(), ignored);
}

// Closes the output, or, with `failed`, only when that output is still the current one (a
// thread whose write failed must not close an output another thread opened meanwhile).
void StopOutput(const Output* failed)
{
    TraceState& s = State();
    std::string endedName;
    bool fileEnded = false;
    {
        CxLockGuard guard(&g_TraceLock, CxLockGuard::eLockWrite);
        const std::shared_ptr<Output> current = CurrentOutput();
        if (failed != nullptr && current.get() != failed)
            return;
        std::string rollFailure;
        if (current != nullptr && current == s.traceFile && failed == nullptr) {
            WritePendingPieces(s, rollFailure);
            // The last lines found the file unable to roll over: said in the file before it ends.
            if (!rollFailure.empty() && CurrentOutput() == current)
                AddRollFailureNotice(s, *current, rollFailure);
        }
        if (current != nullptr && current == s.traceFile) {
            // The file ends here: its last text goes out without counting towards a roll-over.
            BatchFileText(s, s.fileBuffer);
            WriteFileBatch(s, *current);
        }
        s.fileBuffer.clear();
        {
            std::lock_guard pendingLock(s.pendingMutex);
            s.pendingFile.reset();
            s.pending.clear();
            s.pendingPieces.clear();
        }
        SetOutput(nullptr);
        if (s.traceFile != nullptr) {
            fileEnded = true;
            s.reconnect.store(true);
            s.traceFile.reset();
            endedName = s.traceFileName;
        }
    }
    if (fileEnded)
        TraceHighlighted("\vTrace into file \"%s\" ended\v", endedName.c_str());
}

// A character the file-mode conversion copies as it is (once the colours before it are out).
bool IsPlainForFile(char16_t ch) { return ch != u'~' && ch != kVerticalTab && ch != u'\r' && ch != u'\n'; }

// File-mode conversion of one piece into `out` (under g_TraceLock).
void ConvertForFile(const char16_t* text, size_t count, FileConversion& c, std::u16string& out)
{
    using Escape = FileConversion::Escape;
    out.clear();
    // Every unit gives at most two (a vertical tab ends the line with CR LF), plus the colour
    // codes an earlier piece left pending.
    out.reserve(2 * count + 6);
    for (size_t i = 0; i < count; ++i) {
        const char16_t ch = text[i];
        switch (c.escape) {
            case Escape::Foreground:
                c.pendingForeground = ch;
                c.escape = Escape::None;
                continue;
            case Escape::Background:
                c.pendingBackground = ch;
                c.escape = Escape::None;
                continue;
            case Escape::Tilde:
                if (ch == u'B' || ch == u'C') {
                    c.escape = ch == u'B' ? Escape::Background : Escape::Foreground;
                } else {
                    out.push_back(u'~');
                    out.push_back(ch);
                    ++c.lineCount;
                    c.escape = Escape::None;
                }
                continue;
            case Escape::None:
                break;
        }
        if (ch == u'~') {
            c.escape = Escape::Tilde;
        } else if (ch == kVerticalTab) {
            if (c.lineCount > 0)
                out.append(u"\r\n");
            c.lineCount = 0;
        } else if (ch == u'\r' || ch == u'\n') {
            out.push_back(ch);
            c.lineCount = 0;
        } else {
            if (c.pendingBackground != 0 && c.pendingBackground != c.background) {
                out.append(u"~B");
                out.push_back(c.pendingBackground);
                c.background = c.pendingBackground;
            }
            if (c.pendingForeground != 0 && c.pendingForeground != c.foreground) {
                out.append(u"~C");
                out.push_back(c.pendingForeground);
                c.foreground = c.pendingForeground;
            }
            c.pendingBackground = 0;
            c.pendingForeground = 0;
            // The plain characters that follow need nothing of the state but the count.
            size_t end = i + 1;
            while (end < count && IsPlainForFile(text[end]))
                ++end;
            out.append(text + i, end - i);
            c.lineCount += static_cast<uint32_t>(end - i);
            i = end - 1;
        }
    }
}

// Past the size limit the trace file is renamed "<name>.1" (an older one is replaced) and goes
// on in a new file under its own name, which starts with the mark, a line naming the older file
// and the colours in force. Under g_TraceLock. Returns the reason when it cannot roll over; the
// file then grows on.
std::string RollTraceFile(TraceState& s, Output& file)
{
    std::filesystem::path older = s.traceFilePath;
    older += ".1";
    std::error_code error;
    std::filesystem::rename(s.traceFilePath, older, error);
    if (!error) {
        const int fd = ::open(s.traceFilePath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_DSYNC | O_TRUNC, 0644);
        if (fd < 0) {
            error.assign(errno, std::system_category());
            std::error_code ignored;
            std::filesystem::rename(older, s.traceFilePath, ignored);  // the lines stay under the file's name
        } else {
            file.ReplaceDescriptor(fd);
            FileConversion& c = s.conversion;
            std::u16string head(1, kByteOrderMark);
            AppendText(head,
                       "~CC*** Trace continued " + FormatDateTime(CxTime::GetCurrentTime()) +
                           "; the earlier lines are in \"" + older.filename().string() + "\"\r\n",
                       SIZE_MAX);
            if (c.foreground == 0)
                c.foreground = u'C';
            if (c.foreground != u'C')
                head.append({u'~', u'C', c.foreground});
            if (c.background != 0)
                head.append({u'~', u'B', c.background});
            s.traceFileBytes = 0;
            if (file.WriteUnits(head.data(), head.size()))
                s.traceFileBytes = head.size() * sizeof(char16_t);
            else
                error.assign(errno != 0 ? errno : EIO, std::system_category());
        }
    }
    if (!error)
        return {};
    s.rollFailed = true;
    return FormatSystemError(error);
}

// Moves `text` into the batch; `text` is left empty, with the room of a text written earlier.
void BatchFileText(TraceState& s, std::u16string& text)
{
    if (text.empty())
        return;
    FileBatch& b = s.batch;
    if (b.used == b.texts.size())
        b.texts.emplace_back();
    b.texts[b.used++].swap(text);
    text.clear();
}

// Sends the batch to the file in one write and empties it, written or not.
bool WriteFileBatch(TraceState& s, Output& file)
{
    FileBatch& b = s.batch;
    bool written = true;
    if constexpr (std::endian::native == std::endian::little) {
        b.vectors.clear();
        for (size_t i = 0; i < b.used; ++i)
            b.vectors.push_back({b.texts[i].data(), b.texts[i].size() * sizeof(char16_t)});
        written = file.WriteVectors(b.vectors.data(), b.vectors.size());
    } else {
        for (size_t i = 0; i < b.used && written; ++i)
            written = file.WriteUnits(b.texts[i].data(), b.texts[i].size());
    }
    for (size_t i = 0; i < b.used; ++i)
        b.texts[i].clear();
    b.used = 0;
    return written;
}

// Adds converted text to the batch for the trace file and counts it in the file. Once the file is
// past its limit the batch goes to it and the file rolls over (a failure to roll goes to
// `rollFailure`), so each file holds what it held had every buffer been written on its own.
// False when the file could not be written.
bool AddFileText(TraceState& s, Output& file, std::u16string& text, std::string& rollFailure)
{
    s.traceFileBytes += text.size() * sizeof(char16_t);
    BatchFileText(s, text);
    const uint64_t limit = s.fileLimit.load(std::memory_order_relaxed);
    if (limit != 0 && s.traceFileBytes >= limit && !s.rollFailed) {
        if (!WriteFileBatch(s, file))
            return false;
        rollFailure = RollTraceFile(s, file);
    }
    return true;
}

// Ends a pass over pieces: the part-filled buffer joins the batch, and the batch goes to the file.
bool EndFilePass(TraceState& s, Output& file, std::string& rollFailure)
{
    if (!s.fileBuffer.empty() && !AddFileText(s, file, s.fileBuffer, rollFailure))
        return false;
    return WriteFileBatch(s, file);
}

// Converts one piece and adds it to the file buffer, which joins the batch when full (under
// g_TraceLock). False when the file could not be written.
bool AddPieceToFile(TraceState& s, Output& file, const char16_t* text, size_t count, std::string& rollFailure)
{
    ConvertForFile(text, count, s.conversion, s.converted);
    const size_t length = s.converted.size();
    if (s.fileBuffer.size() + length >= kFileBufferUnits && !AddFileText(s, file, s.fileBuffer, rollFailure))
        return false;
    if (s.fileBuffer.capacity() < kFileBufferUnits)
        s.fileBuffer.reserve(kFileBufferUnits);
    if (s.fileBuffer.size() + length < kFileBufferUnits) {
        s.fileBuffer.append(s.converted);
        return true;
    }
    // A piece larger than the whole buffer goes to the file on its own rather than being lost.
    return AddFileText(s, file, s.converted, rollFailure);
}

// Writes every waiting piece to the open trace file, then what the file buffer holds, in one
// write unless the file rolls over meanwhile (under g_TraceLock, which every writer of the pieces
// holds, so batches reach the file in the order they were taken). A file that cannot be written
// is closed.
void WritePendingPieces(TraceState& s, std::string& rollFailure)
{
    std::u16string pieces;
    std::vector<size_t> lengths;
    std::shared_ptr<Output> file;
    {
        std::lock_guard pendingLock(s.pendingMutex);
        pieces.swap(s.pending);
        lengths.swap(s.pendingPieces);
        file = s.pendingFile;
        s.writerWanted = false;
    }
    if (file == nullptr || s.traceFile != file || CurrentOutput() != file)
        return;  // the file was closed meanwhile
    bool failed = false;
    size_t at = 0;
    for (size_t length : lengths) {
        if (!failed)
            failed = !AddPieceToFile(s, *file, pieces.data() + at, length, rollFailure);
        at += length;
    }
    if (!failed)
        failed = !EndFilePass(s, *file, rollFailure);
    // The emptied buffers go back for the next pieces, so a tracing thread appends into room
    // already there instead of growing a new buffer after every write.
    pieces.clear();
    lengths.clear();
    {
        std::lock_guard pendingLock(s.pendingMutex);
        if (s.pending.empty() && s.pending.capacity() < pieces.capacity())
            s.pending.swap(pieces);
        if (s.pendingPieces.empty() && s.pendingPieces.capacity() < lengths.capacity())
            s.pendingPieces.swap(lengths);
    }
    if (failed)
        StopOutput(file.get());
}

// Writes the waiting pieces now; says when the file could not roll over.
void FlushPendingPieces()
{
    TraceState& s = State();
    std::string rollFailure;
    CxLockGuard guard(&g_TraceLock, CxLockGuard::eLockWrite);
    WritePendingPieces(s, rollFailure);
    const std::shared_ptr<Output> file = s.traceFile;
    if (rollFailure.empty() || file == nullptr || CurrentOutput() != file)
        return;
    AddRollFailureNotice(s, *file, rollFailure);
    if (!EndFilePass(s, *file, rollFailure))
        StopOutput(file.get());
}

// The trace file's writer: wakes when enough waits, or after the interval, and writes it.
void TraceWriterBody()
{
    platform::RunThreadStartHook();
    platform::SetCurrentThreadName("Trace Writer");
    TraceState& s = State();
    std::unique_lock pendingLock(s.pendingMutex);
    for (;;) {
        if (s.pending.empty() && !s.writerWanted) {
            s.writerIdle = true;
            s.pendingWake.wait(pendingLock, [&] { return !s.writerIdle || s.writerWanted; });
        }
        // The first piece is given the interval to gather more, unless enough waits already.
        s.pendingWake.wait_for(pendingLock, kPendingWriteInterval, [&] { return s.writerWanted; });
        if (s.pending.empty()) {
            // Written meanwhile by a stop (which also ends the file at exit): the writer then
            // touches nothing but its own wait, not even the trace lock.
            s.writerWanted = false;
            continue;
        }
        pendingLock.unlock();
        FlushPendingPieces();
        pendingLock.lock();
    }
}

// File mode: the piece waits for the writer thread; the tracing thread never writes the file,
// unless the writer falls that far behind.
void WriteToFile(const std::shared_ptr<Output>& file, const char16_t* text, size_t count)
{
    TraceState& s = State();
    bool wake = false;
    bool full = false;
    {
        std::lock_guard pendingLock(s.pendingMutex);
        if (s.pendingFile != file)
            return;  // the file was closed meanwhile
        const bool first = s.pending.empty();
        s.pending.append(text, count);
        s.pendingPieces.push_back(count);
        full = s.pending.size() >= kPendingLimitUnits;
        if (!full && !s.writerWanted && s.pending.size() >= kPendingWakeUnits) {
            s.writerWanted = true;
            s.writerIdle = false;
            wake = true;
        } else if (!full && first && s.writerIdle) {
            s.writerIdle = false;
            wake = true;
        }
    }
    if (full)
        FlushPendingPieces();
    else if (wake)
        s.pendingWake.notify_one();
}

// Writes one piece (or a bulk) to the output as it is now.
void WriteNow(const char16_t* text, size_t count)
{
    const std::shared_ptr<Output> output = CurrentOutput();
    if (output == nullptr)
        return;
    if (output->GetKind() == Output::Kind::File) {
        WriteToFile(output, text, count);
        return;
    }
    if (!output->WriteUnits(text, count))
        StopOutput(output.get());
}

// Writes the gathered bulk. The buffer is taken out first, so a line traced while writing (the
// end of a trace file) finds an empty buffer.
void FlushBulk(Trace::Manager& m)
{
    if (m.bulk.empty())
        return;
    std::u16string pending;
    pending.swap(m.bulk);
    WriteNow(pending.data(), pending.size());
    if (m.bulk.empty()) {
        pending.clear();
        m.bulk.swap(pending);
    }
}

void TraceFormatted(const char16_t* prefix, const char16_t* suffix, const char* format, va_list args)
{
    WithManager([&](Trace::Manager& m) {
        const int n = std::vsnprintf(m.format.data(), m.format.size(), format, args);
        const size_t length = n < 0 ? 0 : std::min(static_cast<size_t>(n), m.format.size() - 1);
        m.line.assign(prefix);
        AppendText(m.line, std::string_view(m.format.data(), length), m.line.size() + kFormattedUnits);
        m.line.append(suffix);
        TraceWrite(m.line.data(), m.line.size());
        m.line.clear();
    });
}

bool GenericOn() { return (g_DebugFlags.load(std::memory_order_relaxed) & 1u) != 0; }

void PostInformationLine(const std::string& line)
{
    TraceState& s = State();
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard lock(s.sinkMutex);
        sink = s.informationSink;
    }
    if (sink)
        sink(line);
}

void OnLockFault(const char* message) { TraceAlert("\v%s\v", message); }

// The lock reports its faults to the trace from the start; the trace flushes its file at exit.
struct TraceStartup
{
    TraceStartup() { SetLockFaultHandler(&OnLockFault); }
    ~TraceStartup() { StopTraceFile(); }
};

TraceStartup s_TraceStartup;

}  // namespace

Trace::Bulk::Bulk()
{
    if (Manager* m = ThreadManager()) {
        if (m->bulk.capacity() < Manager::kBulkUnits)
            m->bulk.reserve(Manager::kBulkUnits);
        ++m->bulkDepth;
    }
}

Trace::Bulk::~Bulk()
{
    Manager* m = ThreadManager();
    if (m == nullptr || m->bulkDepth == 0)
        return;
    if (--m->bulkDepth == 0)
        FlushBulk(*m);
}

const char* GetDebugFlagName(int index)
{
    if (index < 0 || index > 31 || TraceDebugFlags[index][0] == '\0')
        return "<Undefined>";
    return TraceDebugFlags[index];
}

bool IsFormattedTraceOn() { return GenericOn() && TraceConnect(false); }

void TraceHighlighted(const char* format, ...)
{
    if (!GenericOn() || !TraceConnect(false))
        return;
    va_list args;
    va_start(args, format);
    TraceFormatted(u"~CC", u"", format, args);
    va_end(args);
}

void TracePlain(const char* format, ...)
{
    if (!GenericOn() || !TraceConnect(false))
        return;
    va_list args;
    va_start(args, format);
    TraceFormatted(u"~CG", u"", format, args);
    va_end(args);
}

bool IsTraceIfOn(uint32_t mask) { return GenericOn() && IsDebugFlagSet(mask) && TraceConnect(false); }

void TraceIf(uint32_t mask, const char* format, ...)
{
    if (!IsTraceIfOn(mask))
        return;
    va_list args;
    va_start(args, format);
    TraceFormatted(u"~CG", u"", format, args);
    va_end(args);
}

void TraceAlert(const char* format, ...)
{
    if (!TraceConnect(false))
        return;
    va_list args;
    va_start(args, format);
    TraceFormatted(u"~CG~BA", u"~B@", format, args);
    va_end(args);
}

void TraceText(std::string_view text, char colour)
{
    if (!TraceConnect(false))
        return;
    const char16_t letter = static_cast<char16_t>(static_cast<unsigned char>(colour));
    WithManager([&](Trace::Manager& m) {
        m.line.assign(u"~C");
        m.line.push_back(letter);
        size_t pos = 0;
        while (pos < text.size()) {
            const char32_t cp = platform::DecodeUtf8(text, pos);
            if (cp < 32 && cp != kVerticalTab) {
                m.line.push_back(u'[');
                AppendAscii(m.line, kControlNames[cp]);
                m.line.push_back(u']');
            } else {
                AppendCodePoint(m.line, cp);
            }
            if (m.line.size() > kTextPieceUnits) {
                TraceWrite(m.line.data(), m.line.size());
                m.line.clear();
            }
        }
        if (letter == u'D')
            m.line.push_back(kVerticalTab);
        if (!m.line.empty())
            TraceWrite(m.line.data(), m.line.size());
        m.line.clear();
    });
}

void TraceTextN(const char* text, size_t count, char colour)
{
    TraceText(text == nullptr ? std::string_view() : std::string_view(text, count), colour);
}

void TraceString(std::string_view text)
{
    if (!GenericOn() || !TraceConnect(false))
        return;
    WithManager([&](Trace::Manager& m) {
        m.line.assign(u"~CC");
        size_t pos = 0;
        while (pos < text.size()) {
            size_t next = pos;
            const char32_t cp = platform::DecodeUtf8(text, next);
            if (m.line.size() + UnitsOf(cp) > kTextPieceUnits) {
                TraceWrite(m.line.data(), m.line.size());
                m.line.clear();
            }
            AppendCodePoint(m.line, cp);
            pos = next;
        }
        if (!m.line.empty())
            TraceWrite(m.line.data(), m.line.size());
        m.line.clear();
    });
}

void SetDebugFlags(uint32_t flags) { g_DebugFlags.store(flags); }

void SetDebugFlag(int index, bool on)
{
    if (index < 0 || index > 31)
        return;
    char message[160];
    std::snprintf(message, sizeof message, "User has changed debug flags [%08x]: %02d-%s is now %s",
                  g_DebugFlags.load(), index, GetDebugFlagName(index), on ? "ON" : "OFF");
    PostInformationLine(message);
    TraceHighlighted("\v~CG*** %s\v", message);
    const uint32_t bit = 1u << index;
    if (on)
        g_DebugFlags.fetch_or(bit);
    else
        g_DebugFlags.fetch_and(~bit);
}

bool IsDebugFlagSet(uint32_t mask) { return (g_DebugFlags.load(std::memory_order_relaxed) & mask) != 0; }

bool TraceConnect(bool force)
{
    TraceState& s = State();
    if (s.open.load(std::memory_order_acquire))
        return true;
    // Without a viewer and with no reconnect asked for there is nothing to try: every traced
    // line of a running engine comes here, so it does not queue for the lock to learn that.
    if (!force && !s.reconnect.load(std::memory_order_acquire))
        return false;
    CxLockGuard guard(&g_TraceLock, CxLockGuard::eLockWrite);
    if (s.open.load(std::memory_order_acquire))
        return true;
    const bool wasSet = s.reconnect.exchange(false);
    if (wasSet || force) {
        const int fd = ConnectViewer(SocketPath());
        if (fd >= 0) {
            auto output = std::make_shared<Output>(fd, Output::Kind::Socket);
            if (output->WriteUnits(&kByteOrderMark, 1)) {
                SetOutput(std::move(output));
                TraceText("\vConnected\v", 'G');
            }
        }
    }
    return s.open.load(std::memory_order_acquire);
}

bool StartTraceFile(std::string_view nameText, bool append)
{
    std::string name(nameText);
    const std::string leaf = std::filesystem::path(name).filename().string();
    if (leaf.find('.') == std::string::npos)
        name += ".log";

    TraceHighlighted("\vTrace into file \"%s\"\v", name.c_str());
    StopTraceFile();

    const std::string header = "*** Logging Started " + FormatDateTime(CxTime::GetCurrentTime()) + " [" +
                               platform::ComputerName() + ", " + GetVersionInfo().m_FileVersionText + "]";

    TraceState& s = State();
    std::error_code error;
    {
        CxLockGuard guard(&g_TraceLock, CxLockGuard::eLockWrite);
        std::filesystem::path path(name);
        if (path.is_relative()) {
            const std::filesystem::path folder = TraceFolder();
            std::error_code ignored;
            std::filesystem::create_directories(folder, ignored);  // a first run has no trace folder yet
            path = folder / path;
        }
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_DSYNC | (append ? O_APPEND : O_TRUNC);
        const int fd = ::open(path.c_str(), flags, 0644);
        if (fd < 0) {
            error.assign(errno, std::system_category());
        } else {
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
            auto file = std::make_shared<Output>(fd, Output::Kind::File);
            struct stat info{};
            const bool empty = ::fstat(fd, &info) == 0 && info.st_size == 0;
            // The mark starts the file; an appended file has it already.
            if (empty && !file->WriteUnits(&kByteOrderMark, 1)) {
                error.assign(errno != 0 ? errno : EIO, std::system_category());
            } else {
                s.fileBuffer.clear();
                s.conversion = FileConversion{};
                s.traceFile = file;
                s.traceFileName = name;
                s.traceFilePath = path;
                s.traceFileBytes = empty ? sizeof(char16_t) : static_cast<uint64_t>(info.st_size);
                s.rollFailed = false;
                {
                    std::lock_guard pendingLock(s.pendingMutex);
                    s.pendingFile = file;
                    if (!s.writerStarted) {
                        // Lives as long as the process; the state it uses is never destroyed.
                        s.writerStarted = true;
                        std::thread(TraceWriterBody).detach();
                    }
                }
                SetOutput(std::move(file));
            }
        }
    }
    if (error) {
        // Starting closed the viewer's connection; the report must still reach it.
        s.reconnect.store(true);
        TraceHighlighted("\vTrace into file \"%s\" failed: %s\v", name.c_str(), FormatSystemError(error).c_str());
        return false;
    }
    TraceHighlighted("\v%s\v", header.c_str());
    return true;
}

void StopTraceFile() { StopOutput(nullptr); }

void FlushTraceFile() { FlushPendingPieces(); }

void SetTraceFileLimit(uint64_t bytes) { State().fileLimit.store(bytes); }

uint64_t GetTraceFileLimit() { return State().fileLimit.load(); }

bool IsTracingToFile()
{
    const std::shared_ptr<Output> output = CurrentOutput();
    return output != nullptr && output->GetKind() == Output::Kind::File;
}

std::string GetTraceFileName()
{
    CxLockGuard guard(&g_TraceLock, CxLockGuard::eLockWrite);
    return State().traceFileName;
}

void TraceWrite(const char16_t* text, size_t count)
{
    if (text == nullptr || count == 0)
        return;
    const std::shared_ptr<Output> output = CurrentOutput();
    if (output == nullptr)
        return;
    if (output->GetKind() == Output::Kind::File) {
        WriteToFile(output, text, count);
        return;
    }
    Trace::Manager* m = ThreadManager();
    if (m == nullptr || m->bulkDepth == 0) {
        if (!output->WriteUnits(text, count))
            StopOutput(output.get());
        return;
    }
    if (m->bulk.size() + count >= Trace::Manager::kBulkUnits)
        FlushBulk(*m);
    if (m->bulk.size() + count <= Trace::Manager::kBulkUnits)
        m->bulk.append(text, count);
}

void FreeThreadTraceManager()
{
    if (t_ThreadEnded)
        return;
    ManagerOwner& owner = t_ManagerOwner;
    delete owner.manager;
    owner.manager = nullptr;
}

void SetInformationLineSink(std::function<void(const std::string& line)> sink)
{
    TraceState& s = State();
    std::lock_guard lock(s.sinkMutex);
    s.informationSink = std::move(sink);
}

void SetTraceSocketPath(std::filesystem::path path)
{
    CxLockGuard guard(&g_TraceLock, CxLockGuard::eLockWrite);
    State().socketPath = std::move(path);
}

std::filesystem::path GetTraceSocketPath()
{
    CxLockGuard guard(&g_TraceLock, CxLockGuard::eLockWrite);
    return SocketPath();
}

void SetTraceFolder(std::filesystem::path folder)
{
    CxLockGuard guard(&g_TraceLock, CxLockGuard::eLockWrite);
    State().folder = std::move(folder);
}

std::filesystem::path GetTraceFolder()
{
    CxLockGuard guard(&g_TraceLock, CxLockGuard::eLockWrite);
    return TraceFolder();
}

MV_SEAM("InformationLineSink", [] {
    std::lock_guard lock(State().sinkMutex);
    return static_cast<bool>(State().informationSink);
}());
