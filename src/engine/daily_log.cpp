/*
 * Moves queued reports into a daily file, or into a memory-mapped ring shared with another
 * process, and deletes old log files. Flush lets each report write itself either straight into the
 * ring or into a memory buffer that is then appended to the file. Opening a file ends with a
 * retention sweep that lists, marks and deletes, in that order. CDailyLog guards its state with
 * one non-recursive mutex, so methods ending in Locked need the caller to hold it. The ring has
 * its own mutex because flushes write to it without the log's.
 */
#include "engine/daily_log.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include "core/cx_time.h"
#include "core/trace.h"
#include "core/utility.h"
#include "core/version.h"
#include "engine/request_queue.h"
#include "platform/paths.h"

MV_IMPLEMENT_DYNAMIC(CQueued_Information, CQueued)
MV_IMPLEMENT_QUEUED_POOL(CQueued_Information)

namespace {

constexpr const char* kProductName = "Morvantis";
constexpr const char* kBlockFileName = "tqzReport.zqConfig";
constexpr uint64_t kBytesPerGiB = 1ULL << 30;
constexpr uint64_t kTicksPerDay = 86'400ULL * kTicksPerSecond;  // 864000000000

/// The local date and hour of a precise time, as the core's time texts give them.
struct SLocalTime
{
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
};

/// The local date and hour of a precise time (as the core's local time texts give them); false
/// for a time within the first year after 1601, which has no date.
bool LocalTimeOf(uint64_t time, SLocalTime& local)
{
    constexpr uint64_t kSpanLimit = 365ULL * 86'400 * kTicksPerSecond;
    // Rejected before any conversion; `local` then keeps the values the caller gave it.
    if (time < kSpanLimit)
        return false;
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    CxTime(time).ToUnix(seconds, nanoseconds);
    const time_t t = static_cast<time_t>(seconds);
    tm fields{};
    if (::localtime_r(&t, &fields) == nullptr)
        return false;
    // The C library counts years from 1900 and months from 0, so 124 and 2 become 2024 and 3.
    local.year = fields.tm_year + 1900;
    local.month = fields.tm_mon + 1;
    local.day = fields.tm_mday;
    local.hour = fields.tm_hour;
    return true;
}

uint64_t TicksOf(const statx_timestamp& stamp)
{
    // Times before 1970 become 0, the oldest possible value, so such files sort last and fall
    // before any non-zero age cutoff.
    if (stamp.tv_sec < 0)
        return 0;
    // Nanoseconds are cut down to whole 100-ns units: 1234 ns adds 12.
    return kUnixEpochTicks + static_cast<uint64_t>(stamp.tv_sec) * kTicksPerSecond + stamp.tv_nsec / 100;
}

bool HasLogSuffix(const std::string& name)
{
    static constexpr std::string_view kSuffix = ".log";
    // A name that is only ".log" does not count, and the check also keeps the substr below from
    // starting before the text.
    if (name.size() <= kSuffix.size())
        return false;
    const std::string_view tail = std::string_view(name).substr(name.size() - kSuffix.size());
    // Only ASCII capitals are folded, so the result does not depend on the process locale:
    // "DAY.LOG" matches.
    return std::equal(tail.begin(), tail.end(), kSuffix.begin(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + ('a' - 'A') : a) == b; });
}

std::optional<uint64_t> VolumeSizeOf(const std::filesystem::path& folder)
{
    struct statvfs info{};
    if (::statvfs(folder.c_str(), &info) != 0)
        return std::nullopt;
    // f_blocks is counted in units of f_frsize, not f_bsize. It is widened first so that the
    // product is computed in 64 bits.
    return static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
}

void WriteReports(CxLogFile* file, const CDailyLog::ReportTaker& take, bool unlimited, uint64_t start)
{
    // Stops when the taker returns null. The budget is tested only after a report has been
    // handled, so even a flush that starts late makes progress by one report.
    while (CQueued* report = take()) {
        // A connection's reports beyond its rate are counted; its item says their number.
        if (report->AdmitsReportLines())
            report->WriteReport(file);
        // Retired whether or not it wrote lines; the report must not be touched after this.
        report->Retire();
        if (!unlimited && GetPreciseTime() - start > CDailyLog::kFlushBudgetTicks)
            break;
    }
}

}  // namespace

// --- texts and buffers ---------------------------------------------------------------------------

void WriteLogText(CxLogFile* file, std::string_view text)
{
    if (file)
        file->Write(text);
}

void CxLogMemoryFile::Write(std::string_view text)
{
    // Rounds the needed size up to a whole step, so many short lines share one allocation: 100
    // bytes reserve 30000, and 30001 bytes reserve 60000.
    if (m_Bytes.size() + text.size() > m_Bytes.capacity())
        m_Bytes.reserve((m_Bytes.size() + text.size() + kGrowStep - 1) / kGrowStep * kGrowStep);
    m_Bytes.append(text);
}

// --- shared report block -------------------------------------------------------------------------

std::unique_ptr<CSharedReportBlock> CSharedReportBlock::Open(const std::filesystem::path& path,
                                                             std::string_view folder)
{
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // No block is the normal case without a viewer, so only other errors are traced.
        if (errno != ENOENT)
            TracePlain("\vShared report block \"%s\": %s\v", path.c_str(),
                       FormatSystemError(std::error_code(errno, std::system_category())).c_str());
        return nullptr;
    }
    struct stat info{};
    // The file must be larger than the data offset: the header reads then stay inside the mapping,
    // and m_Size - kDataOffset in ReadRing cannot wrap below zero.
    const bool sized = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                       static_cast<uint64_t>(info.st_size) > kDataOffset &&
                       static_cast<uint64_t>(info.st_size) <= kMaxBlockBytes;
    void* view = MAP_FAILED;
    if (sized)
        view = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (view == MAP_FAILED) {
        TracePlain("\vShared report block \"%s\": not a usable block - file log used\v", path.c_str());
        return nullptr;
    }
    // From here the object owns the mapping, so the early return below unmaps it through the
    // destructor. The descriptor is already closed, which does not end a mapping.
    std::unique_ptr<CSharedReportBlock> block(
        new CSharedReportBlock(static_cast<uint8_t*>(view), static_cast<size_t>(info.st_size)));
    uint32_t capacity = 0;
    uint32_t offset = 0;
    if (!block->HasMagic() || !block->ReadRing(capacity, offset)) {
        TracePlain("\vShared report block \"%s\": no magic or ring outside the block - file log used\v",
                   path.c_str());
        return nullptr;
    }
    // A longer folder is cut to 255 bytes, leaving room for the terminating zero within the
    // 256-byte field.
    const size_t folderBytes = std::min(folder.size(), kFolderSize - 1);
    std::memcpy(block->m_pView + kFolderOffset, folder.data(), folderBytes);
    block->m_pView[kFolderOffset + folderBytes] = 0;
    std::memcpy(block->m_pView + kProductOffset, kProductName, std::strlen(kProductName) + 1);
    return block;
}

CSharedReportBlock::~CSharedReportBlock() { ::munmap(m_pView, m_Size); }

uint32_t CSharedReportBlock::Read32(size_t offset) const
{
    // Assembled byte by byte, so the stored order is little-endian on any host and the offset
    // needs no alignment: bytes 01 02 00 00 give 513.
    const uint8_t* p = m_pView + offset;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void CSharedReportBlock::Write32(size_t offset, uint32_t value)
{
    uint8_t* p = m_pView + offset;
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

bool CSharedReportBlock::HasMagic() const { return Read32(0) == kMagic; }

bool CSharedReportBlock::ReadRing(uint32_t& capacity, uint32_t& offset) const
{
    // Both outputs are filled even when the result is false, so that Write can trace the rejected
    // values.
    capacity = Read32(kCapacityOffset);
    offset = Read32(kWriteOffsetOffset);
    // An offset equal to the capacity is accepted: no space is left at the end, and the next text
    // goes wholly to the start of the ring.
    return capacity > 0 && capacity <= m_Size - kDataOffset && offset <= capacity;
}

void CSharedReportBlock::Write(std::string_view text)
{
    // Serialises the threads of this process only; the other process does not take part in this
    // lock.
    std::lock_guard lock(m_Mutex);
    if (!HasMagic())
        return;
    uint32_t capacity = 0;
    uint32_t offset = 0;
    const uint64_t length = uint64_t{text.size()} + 1;  // with its zero
    // Capacity and offset are read afresh for each text, and the copies below rely on this check:
    // with length at most capacity, the wrapped part cannot run past the data area.
    if (!ReadRing(capacity, offset) || length > capacity) {
        if (!m_FaultTraced)
            TracePlain("\vShared report block: text of %zu bytes dropped (capacity %u, offset %u)\v", text.size(),
                       capacity, offset);
        // Never cleared, so a block object traces its first dropped text and drops later ones
        // silently.
        m_FaultTraced = true;
        return;
    }
    // The zero is joined to the text first, so that the split below may fall anywhere, even just
    // before the zero.
    std::string bytes(text);
    bytes.push_back('\0');
    uint8_t* data = m_pView + kDataOffset;
    const uint32_t space = capacity - offset;
    // With capacity 100, offset 95 and a 9-byte text, length is 10 and space 5: five bytes go to
    // the end, five to the start, and the offset becomes 5. When space equals length, the second
    // copy is empty and the offset returns to 0, so this method never stores an offset equal to
    // the capacity.
    if (space > length) {
        std::memcpy(data + offset, bytes.data(), bytes.size());
        Write32(kWriteOffsetOffset, offset + static_cast<uint32_t>(length));
    } else {
        std::memcpy(data + offset, bytes.data(), space);
        std::memcpy(data, bytes.data() + space, bytes.size() - space);
        Write32(kWriteOffsetOffset, static_cast<uint32_t>(length - space));
    }
}

// --- retention -----------------------------------------------------------------------------------

uint64_t LogRetentionSizeLimit(const SLogRetentionLimits& limits, std::optional<uint64_t> volumeBytes)
{
    const uint64_t limit = uint64_t{limits.gib} * kBytesPerGiB;
    // With the default 999 GiB on a 900 GiB volume, the limit is 300 GiB. An unknown volume size
    // leaves the setting as it is.
    if (volumeBytes && *volumeBytes / 3 < limit)
        return *volumeBytes / 3;
    return limit;
}

void PlanLogRetention(std::vector<SFileInfo>& files, const SLogRetentionLimits& limits,
                      std::optional<uint64_t> volumeBytes, uint64_t now)
{
    const uint64_t sizeLimit = LogRetentionSizeLimit(limits, volumeBytes);
    const bool ageLimited = limits.days < SLogRetentionLimits::kNoAgeLimitFrom;
    const uint64_t age = uint64_t{limits.days} * kTicksPerDay;  // at most 998 days here
    // If the age reaches back past the clock's zero, the cutoff is 0 and no file is older. With 0
    // days the cutoff is now itself.
    const uint64_t cutoff = ageLimited && now > age ? now - age : 0;
    uint64_t total = 0;
    for (SFileInfo& file : files) {
        // The sum sticks at the maximum instead of wrapping, since a wrapped total would seem to
        // be within the limit again.
        total = file.size > UINT64_MAX - total ? UINT64_MAX : total + file.size;
        // The total never falls, so once one file passes the limit all older ones do too. With
        // limit 10 and sizes 4, 5 and 3, the totals are 4, 9 and 12, and only the third is marked.
        // Size is tested first and wins when both limits are exceeded.
        if (total > sizeLimit)
            file.reason = SFileInfo::eSizeExceeded;
        else if (ageLimited && file.creationTime < cutoff)
            file.reason = SFileInfo::eTimeExceeded;
        else
            file.reason = SFileInfo::eNone;
    }
}

std::vector<SFileInfo> ListLogFiles(const std::filesystem::path& folder)
{
    std::vector<SFileInfo> files;
    std::error_code ec;
    // The error_code forms do not throw: a missing folder gives an empty list, and an error midway
    // ends the walk with the files found so far.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!HasLogSuffix(name))
            continue;
        struct statx info{};
        // Links are not followed, so a link named "*.log" is seen as a link and left out by the
        // regular-file test.
        if (::statx(AT_FDCWD, it->path().c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE | STATX_BTIME | STATX_MTIME,
                    &info) != 0 ||
            !S_ISREG(info.stx_mode))
            continue;
        SFileInfo file;
        file.name = std::move(name);
        file.size = info.stx_size;
        // The returned mask tells whether the file system really supplied a birth time; asking for
        // it does not guarantee one.
        file.creationTime = TicksOf((info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime);
        files.push_back(std::move(file));
    }
    // PlanLogRetention depends on this order, because its running total must reach the newest
    // files first.
    std::stable_sort(files.begin(), files.end(),
                     [](const SFileInfo& a, const SFileInfo& b) { return a.creationTime > b.creationTime; });
    return files;
}

// --- the daily log -------------------------------------------------------------------------------

std::string CDailyLog::FileNameFor(int year, int month, int day)
{
    char name[64];
    std::snprintf(name, sizeof name, "Morvantis - %04d-%02d-%02d.log", year, month, day);
    return name;
}

CDailyLog::CDailyLog() = default;

CDailyLog::~CDailyLog()
{
    // Only closes the file; the closing header is written by Shutdown.
    std::lock_guard lock(m_Mutex);
    CloseFileLocked();
}

void CDailyLog::SetFolder(std::filesystem::path folder)
{
    std::lock_guard lock(m_Mutex);
    // A file that is already open stays where it is, but sweeps use the new folder from now on.
    m_Folder = std::move(folder);
}

std::filesystem::path CDailyLog::GetFolder() const
{
    std::lock_guard lock(m_Mutex);
    return FolderLocked();
}

std::filesystem::path CDailyLog::FolderLocked() const
{
    return m_Folder.empty() ? platform::DataRoot() / "LogFiles" : m_Folder;
}

void CDailyLog::SetRetentionLimits(const SLogRetentionLimits& limits)
{
    std::lock_guard lock(m_Mutex);
    // Only stored here; files are judged by the new limits at the next sweep.
    m_Limits = limits;
}

void CDailyLog::ApplyRetention()
{
    std::lock_guard lock(m_Mutex);
    ApplyRetentionLocked();
}

SLogRetentionLimits CDailyLog::GetRetentionLimits() const
{
    std::lock_guard lock(m_Mutex);
    return m_Limits;
}

void CDailyLog::SetVolumeSizeQuery(VolumeSizeQuery query)
{
    std::lock_guard lock(m_Mutex);
    m_VolumeSize = std::move(query);
}

void CDailyLog::SetFileRemover(FileRemover remover)
{
    std::lock_guard lock(m_Mutex);
    m_Remover = std::move(remover);
}

void CDailyLog::SetSharedReportBlockPath(std::filesystem::path path)
{
    std::lock_guard lock(m_Mutex);
    m_BlockPath = std::move(path);
}

bool CDailyLog::OpenSharedReportBlock()
{
    std::lock_guard lock(m_Mutex);
    if (!m_BlockLookedFor) {
        // Set before the attempt, so a failed look is remembered too and not repeated until
        // Shutdown clears the flag.
        m_BlockLookedFor = true;
        const std::filesystem::path path = m_BlockPath.empty() ? platform::RuntimeDir() / kBlockFileName : m_BlockPath;
        m_pBlock = CSharedReportBlock::Open(path, FolderLocked().string());
    }
    return m_pBlock != nullptr;
}

bool CDailyLog::HasSharedReportBlock() const
{
    std::lock_guard lock(m_Mutex);
    return m_pBlock != nullptr;
}

std::shared_ptr<CSharedReportBlock> CDailyLog::BlockSnapshot() const
{
    std::lock_guard lock(m_Mutex);
    // The copied shared_ptr keeps the mapping alive for a flush in progress, even if Shutdown
    // drops the member meanwhile.
    return m_pBlock;
}

std::string CDailyLog::BlockHeader(std::string_view title)
{
    std::string text = "\r\n=== ";
    text += FormatDateTime(GetPreciseTime());
    text += " ========== ";
    text += title;
    text += "\r\n\r\n";
    return text;
}

std::string CDailyLog::StartTitle()
{
    return "Logging Started [" + GetVersionInfo().m_FileVersionText + "] on " + platform::ComputerName();
}

void CDailyLog::Open()
{
    const std::string title = StartTitle();
    std::lock_guard lock(m_Mutex);
    // The block takes precedence, so OpenSharedReportBlock has to come before this call for the
    // start header to go there.
    if (m_pBlock) {
        m_pBlock->Write(BlockHeader(title));
        return;
    }
    if (m_Fd >= 0)
        return;
    OpenLocked();
}

void CDailyLog::OpenLocked()
{
    SLocalTime local;
    LocalTimeOf(GetPreciseTime(), local);
    // Recorded before the open is tried, so a failed attempt also counts as this day's; the retry
    // then depends on m_OpenFailed, not on the date.
    m_OpenDay = {local.year, local.month, local.day};
    const std::filesystem::path path = FolderLocked() / FileNameFor(local.year, local.month, local.day);
    // O_APPEND lets a restart on the same day continue the existing file, and O_DSYNC makes each
    // write wait until its data has reached the storage device.
    m_Fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_DSYNC, 0644);
    if (m_Fd >= 0) {
        ::posix_fadvise(m_Fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        // Must be set before the sweep at the end, which recognises the open file by this path.
        m_FilePath = path;
        m_OpenFailed = false;
        WriteFileLocked(BlockHeader(StartTitle()));
    } else {
        // Traced once: a folder that stays missing is tried again at every flush.
        if (!m_OpenFailed)
            TracePlain("\vDaily log \"%s\": %s\v", path.c_str(),
                       FormatSystemError(std::error_code(errno, std::system_category())).c_str());
        m_OpenFailed = true;
    }
    // Runs after a failed open as well; files are then still deleted, but the lines about them
    // have no file to go to.
    ApplyRetentionLocked();
}

void CDailyLog::CloseFileLocked()
{
    if (m_Fd >= 0)
        ::close(m_Fd);
    m_Fd = -1;
    m_FilePath.clear();
}

void CDailyLog::WriteFileLocked(std::string_view text)
{
    // A write may take only part of the text, so the loop goes on with the rest. Without an open
    // file the text is dropped.
    while (m_Fd >= 0 && !text.empty()) {
        const ssize_t written = ::write(m_Fd, text.data(), text.size());
        if (written < 0) {
            // A signal interrupted the call before anything was written, so the same text is tried
            // again.
            if (errno == EINTR)
                continue;
            TracePlain("\vDaily log \"%s\": write failed - %s\v", m_FilePath.c_str(),
                       FormatSystemError(std::error_code(errno, std::system_category())).c_str());
            // The rest of this text is lost, but the file stays open and later texts are tried as
            // usual.
            return;
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
}

void CDailyLog::ApplyRetentionLocked()
{
    const std::filesystem::path folder = FolderLocked();
    // Listed anew for each sweep. The open file is in the list and its size counts towards the
    // total, although it is spared below.
    std::vector<SFileInfo> files = ListLogFiles(folder);
    const std::optional<uint64_t> volume = m_VolumeSize ? m_VolumeSize(folder) : VolumeSizeOf(folder);
    PlanLogRetention(files, m_Limits, volume, GetPreciseTime());
    bool deleted = false;
    for (const SFileInfo& file : files) {
        if (file.reason == SFileInfo::eNone)
            continue;
        const std::filesystem::path path = folder / file.name;
        // The file being written stays, whatever the limits say: deleting it would lose
        // every line written from now on.
        if (m_Fd >= 0 && path == m_FilePath)
            continue;
        // Only a file that is really gone is logged as deleted.
        const std::error_code error = RemoveFile(path);
        // A file that cannot be deleted is skipped and does not stop the sweep; the next sweep
        // lists it again.
        if (error) {
            TracePlain("\vDaily log retention: cannot delete \"%s\" - %s\v", path.c_str(),
                       FormatSystemError(error).c_str());
            continue;
        }
        char line[600];
        // snprintf cuts a line that would exceed the buffer instead of overrunning it.
        std::snprintf(line, sizeof line, "%s - deleting: \"%s\"\r\n",
                      file.reason == SFileInfo::eSizeExceeded ? "Retention Size Exceeded" : "Retention Time Exceeded",
                      file.name.c_str());
        WriteFileLocked(line);
        deleted = true;
    }
    if (deleted)
        WriteFileLocked("\r\n");
}

std::error_code CDailyLog::RemoveFile(const std::filesystem::path& path) const
{
    if (m_Remover)
        return m_Remover(path);
    std::error_code error;
    // remove returns false without an error when the file was already gone. That becomes an error
    // here, so the sweep does not report a deletion it did not make.
    if (!std::filesystem::remove(path, error) && !error)
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    return error;
}

void CDailyLog::WriteBlockHeader(std::string_view title)
{
    // The stamp is taken before waiting for the lock, so it shows when the event was announced.
    const std::string header = BlockHeader(title);
    std::lock_guard lock(m_Mutex);
    if (m_pBlock)
        m_pBlock->Write(header);
    else
        WriteFileLocked(header);
}

void CDailyLog::Flush(const ReportTaker& take, bool unlimited)
{
    const uint64_t start = GetPreciseTime();
    // The block is written report by report without the log's mutex, and day swaps do not apply to
    // it.
    if (std::shared_ptr<CSharedReportBlock> block = BlockSnapshot()) {
        WriteReports(block.get(), take, unlimited, start);
        return;
    }
    CxLogMemoryFile buffer;
    // Reports are formatted into memory before the mutex is taken, so threads writing headers do
    // not wait for them.
    WriteReports(&buffer, take, unlimited, start);
    // An empty flush leaves before the date check, so a quiet engine does not start a new file.
    if (buffer.IsEmpty())
        return;
    std::lock_guard lock(m_Mutex);
    SLocalTime local;
    // A file opened on 4 March still receives a flush at 01:30 on 5 March; the first one with text
    // from 03:00 on swaps. A file opened at 01:00 on 5 March already carries that day and is kept
    // at 03:00.
    if (LocalTimeOf(GetPreciseTime(), local) && local.hour >= kSwapHour &&
        !(SLocalDay{local.year, local.month, local.day} == m_OpenDay)) {
        // The swap header needs an old file; if none is open, the new day's file is simply opened.
        if (m_Fd >= 0) {
            WriteFileLocked(BlockHeader("Log File Swap"));
            CloseFileLocked();
        }
        // The new file gets its start header and the sweep's lines first; the collected reports
        // follow below.
        OpenLocked();
    } else if (m_Fd < 0 && m_OpenFailed) {
        OpenLocked();  // the file of the day could not be opened: try again now
    }
    WriteFileLocked(buffer.GetBytes());
}

void CDailyLog::Shutdown()
{
    const std::string header = BlockHeader("Application Shutdown");
    std::lock_guard lock(m_Mutex);
    // An open file gets the header even if a block is mapped as well.
    if (m_Fd >= 0) {
        WriteFileLocked(header);
        CloseFileLocked();
    } else if (m_pBlock && m_pBlock->HasMagic()) {
        m_pBlock->Write(header);
    }
    // Drops only this reference; the mapping ends with the last holder. With the fields below
    // reset, the block can be looked for and the log opened again.
    m_pBlock.reset();
    m_BlockLookedFor = false;
    m_OpenDay = {};
    m_OpenFailed = false;
}

bool CDailyLog::IsFileOpen() const
{
    std::lock_guard lock(m_Mutex);
    return m_Fd >= 0;
}

std::filesystem::path CDailyLog::GetFilePath() const
{
    std::lock_guard lock(m_Mutex);
    return m_FilePath;
}

CDailyLog& GetDailyLog()
{
    // Never destroyed: service threads and late loggers may still reach it at exit.
    static CDailyLog* const s_Log = new CDailyLog;
    return *s_Log;
}

// --- information lines ---------------------------------------------------------------------------

CQueued_Information::CQueued_Information(std::string text) : m_Text(std::move(text))
{
    // The stamp shows when the line was created, not when a later flush writes it.
    SetExecutionStart(CxTime::GetCurrentTime());
}

void CQueued_Information::ReleaseRetainedData()
{
    CQueued::ReleaseRetainedData();
    // Swapping with an empty string gives the buffer back, whereas clear() would usually keep the
    // capacity.
    std::string().swap(m_Text);
}

void CQueued_Information::WriteReport(CxLogFile* file)
{
    WriteLogText(file, FormatStamp() + " " + m_Text + "\r\n");
}

// Nothing is written here: the new object passes to PostReport, and the caller keeps no pointer to
// it.
void QueueInformationLine(const std::string& text) { PostReport(new CQueued_Information(text)); }

// Goes past the queue straight to the target, so a header can appear before information lines that
// were queued earlier but not yet flushed.
void WriteLogBlockHeader(std::string_view title) { GetDailyLog().WriteBlockHeader(title); }

void OpenDailyLog() { GetDailyLog().Open(); }
