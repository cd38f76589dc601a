// The daily log: the operator-readable record of everything the engine did. One report per
// executed request, free-text lines from every subsystem (LogMessage) and block headers that
// mark events (start, configuration loads, day swaps, shutdown).
//
// Target: one file per local day, "<data root>/LogFiles/Morvantis - YYYY-MM-DD.log" (UTF-8, no
// byte-order mark, CR LF lines), opened for appending with write-through; or, when another
// process (a report viewer) offers the shared report block, that block instead of any file.
//
//     not open --Open (start-up)--> open --first non-empty flush at or after 03:00 of a new
//     local day: "Log File Swap" into the old file, "Logging Started" into the new one--> open
//     --Shutdown: "Application Shutdown"--> closed
//
// A file that fails to open stays not open: texts for it are dropped until the next swap.
// Each open runs the retention sweep: files are deleted oldest first once the total size
// passes the size limit (the GiB setting, or a third of the volume when that is smaller), and
// files created before now minus the days setting are deleted (999 days or more: no age
// limit). The file being written is never deleted.
//
// Report lines are written only by the "Reports" thread (FlushReports); any thread may queue an
// information line (QueueInformationLine, the end of LogMessage), which only builds and queues
// a request. Block headers are
// written on the calling thread. One lock serialises every write to the target.
//
// Every time (the 03:00 swap, the header stamps, the flush budget, the age cutoff) comes from
// the precise clock, so tests run on a fake clock; local time is the C library's zone (TZ).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/queued.h"

/// Where log text goes: the log file, the memory buffer of a flush or the shared report block.
class CxLogFile
{
public:
    virtual ~CxLogFile() = default;
    /// Appends the UTF-8 text (no terminating zero is added by the caller).
    virtual void Write(std::string_view text) = 0;
};

/// Writes `text` into `file`; nothing when `file` is null. Report writers use it for every line.
void WriteLogText(CxLogFile* file, std::string_view text);

/// The memory buffer of a flush: grows in steps of 30000 bytes.
class CxLogMemoryFile final : public CxLogFile
{
public:
    static constexpr size_t kGrowStep = 30'000;

    void Write(std::string_view text) override;
    const std::string& GetBytes() const { return m_Bytes; }
    bool IsEmpty() const { return m_Bytes.empty(); }

private:
    std::string m_Bytes;
};

/// The shared report block "Global\tqzReport.zqConfig": a file created by another process and
/// mapped here. Layout (integers little-endian):
///
///     0      4    magic 0x34881167 (set by the creator; texts are written only while present)
///     4      4    capacity of the data area (set by the creator)
///     8      4    write offset into the data area (advanced here)
///     1028   256  the log folder, UTF-8, zero-terminated (written once on opening)
///     1284   10   "Morvantis" and a zero (written once on opening)
///     1540   cap  data area: a ring of zero-terminated UTF-8 texts
///
/// The block is used only when it has the magic and its capacity and offset fit the mapped
/// size; each write checks them again (the creator may change them) and drops a text that
/// does not fit.
class CSharedReportBlock final : public CxLogFile
{
public:
    static constexpr uint32_t kMagic = 0x34881167u;
    static constexpr size_t kCapacityOffset = 4;
    static constexpr size_t kWriteOffsetOffset = 8;
    static constexpr size_t kFolderOffset = 0x404;
    static constexpr size_t kFolderSize = 256;
    static constexpr size_t kProductOffset = 0x504;
    static constexpr size_t kDataOffset = 0x604;
    /// Larger files are not mapped.
    static constexpr uint64_t kMaxBlockBytes = 256ULL << 20;

    /// Maps the block at `path` when it exists and is valid, and writes the folder and the
    /// product name into it; null otherwise (a block that exists but is invalid is traced).
    static std::unique_ptr<CSharedReportBlock> Open(const std::filesystem::path& path, std::string_view folder);
    ~CSharedReportBlock() override;

    CSharedReportBlock(const CSharedReportBlock&) = delete;
    CSharedReportBlock& operator=(const CSharedReportBlock&) = delete;

    /// True while the creator's magic is in place.
    bool HasMagic() const;
    /// Copies the text and its zero into the ring at the write offset, wrapping at the end of
    /// the data area, and advances the offset. Nothing without the magic; a text longer than
    /// the ring, or a capacity or offset that does not fit the mapping, is dropped.
    void Write(std::string_view text) override;

private:
    CSharedReportBlock(uint8_t* view, size_t size) : m_pView(view), m_Size(size) {}
    uint32_t Read32(size_t offset) const;
    void Write32(size_t offset, uint32_t value);
    /// Capacity and offset as stored, when they fit the mapping.
    bool ReadRing(uint32_t& capacity, uint32_t& offset) const;

    std::mutex m_Mutex;
    uint8_t* m_pView;
    size_t m_Size;
    bool m_FaultTraced = false;
};

/// One log file seen by the retention sweep.
struct SFileInfo
{
    enum EReason : int32_t { eNone = 0, eSizeExceeded = 1, eTimeExceeded = 2 };

    std::string name;
    uint64_t size = 0;
    /// 100-ns units since 1601 UTC: the file's birth time, or its last change when the file
    /// system keeps no birth time.
    uint64_t creationTime = 0;
    int32_t reason = eNone;
};

/// The retention settings "Retention limit for Log Files (Days)" and "(GB)".
struct SLogRetentionLimits
{
    static constexpr uint32_t kDefault = 999;
    /// 999 or more: no age limit.
    static constexpr uint32_t kNoAgeLimitFrom = 999;

    uint32_t days = kDefault;
    uint32_t gib = kDefault;
};

/// The size limit in bytes: gib x 2^30, or a third of the volume's total size when smaller.
uint64_t LogRetentionSizeLimit(const SLogRetentionLimits& limits, std::optional<uint64_t> volumeBytes);

/// Marks the files (ordered newest first) to delete: walking from the newest, a file whose
/// running total exceeds the size limit is size exceeded; otherwise, with an age limit, a file
/// created before now minus the days is time exceeded.
void PlanLogRetention(std::vector<SFileInfo>& files, const SLogRetentionLimits& limits,
                      std::optional<uint64_t> volumeBytes, uint64_t now);

/// The log files ("*.log", any letter case; regular files only) of a folder, newest first; a
/// file created at the same time as a listed one goes after it. Files that cannot be queried
/// are left out.
std::vector<SFileInfo> ListLogFiles(const std::filesystem::path& folder);

/// The log target of the process (GetDailyLog); separate instances serve tests.
class CDailyLog
{
public:
    /// A flush takes reports for at most this long (10 ms) unless it is unlimited.
    static constexpr uint64_t kFlushBudgetTicks = 10 * kTicksPerMillisecond;
    /// The first flush at or after this local hour of a new day starts a new file.
    static constexpr int kSwapHour = 3;
    /// The file name of a local day.
    static std::string FileNameFor(int year, int month, int day);

    using ReportTaker = std::function<CQueued*()>;
    using VolumeSizeQuery = std::function<std::optional<uint64_t>(const std::filesystem::path&)>;
    using FileRemover = std::function<std::error_code(const std::filesystem::path&)>;

    CDailyLog();
    ~CDailyLog();

    CDailyLog(const CDailyLog&) = delete;
    CDailyLog& operator=(const CDailyLog&) = delete;

    /// The folder of the files; "<data root>/LogFiles" unless set. Used from the next open.
    void SetFolder(std::filesystem::path folder);
    std::filesystem::path GetFolder() const;
    /// The retention limits (read at start-up, changed by the system settings).
    void SetRetentionLimits(const SLogRetentionLimits& limits);
    SLogRetentionLimits GetRetentionLimits() const;
    /// Sweeps the folder with the limits at once (as opening a day's file does), so that a
    /// changed limit reaches the files without waiting for the next day.
    void ApplyRetention();
    /// How the total size of the volume holding the folder is found (statvfs unless set; an
    /// empty answer means unknown).
    void SetVolumeSizeQuery(VolumeSizeQuery query);
    /// How the sweep deletes a file (std::filesystem::remove unless set); an error leaves the
    /// file listed as not deleted.
    void SetFileRemover(FileRemover remover);

    /// Where the shared report block is looked for: "tqzReport.zqConfig" in the runtime folder
    /// unless set.
    void SetSharedReportBlockPath(std::filesystem::path path);
    /// Looks for the shared report block once (until Shutdown); true when it is used.
    bool OpenSharedReportBlock();
    bool HasSharedReportBlock() const;

    /// Opens the current day's file and runs the retention sweep; with the shared report block
    /// writes the "Logging Started" header there instead (no file, no sweep). Nothing when the
    /// file is open already.
    void Open();
    /// Writes "\r\n=== <local date and time> ========== <title>\r\n\r\n" into the current
    /// target (block, else open file, else nowhere).
    void WriteBlockHeader(std::string_view title);
    /// The "Reports" thread's work step: takes reports (at least one when any is there; more
    /// while less than 10 ms passed, or all when `unlimited`), writes each one's report and
    /// retires it; then swaps the file when due and writes the collected text with one write.
    void Flush(const ReportTaker& take, bool unlimited);
    /// Writes "Application Shutdown" into the file (or the block) and closes both.
    void Shutdown();

    /// True while a file is open.
    bool IsFileOpen() const;
    /// The path of the open file; empty while none is open.
    std::filesystem::path GetFilePath() const;

private:
    struct SLocalDay
    {
        int year = 0;
        int month = 0;
        int day = 0;
        friend bool operator==(const SLocalDay&, const SLocalDay&) = default;
    };

    // All with m_Mutex held.
    void OpenLocked();
    void CloseFileLocked();
    void WriteFileLocked(std::string_view text);
    void ApplyRetentionLocked();
    std::filesystem::path FolderLocked() const;
    std::error_code RemoveFile(const std::filesystem::path& path) const;
    std::shared_ptr<CSharedReportBlock> BlockSnapshot() const;

    static std::string BlockHeader(std::string_view title);
    static std::string StartTitle();

    mutable std::mutex m_Mutex;
    int m_Fd = -1;
    SLocalDay m_OpenDay;
    /// The last open failed: the next flush tries again (its failure is traced only once).
    bool m_OpenFailed = false;
    std::filesystem::path m_FilePath;
    std::filesystem::path m_Folder;
    std::filesystem::path m_BlockPath;
    bool m_BlockLookedFor = false;
    std::shared_ptr<CSharedReportBlock> m_pBlock;
    SLogRetentionLimits m_Limits;
    VolumeSizeQuery m_VolumeSize;
    FileRemover m_Remover;
};

/// The log target of the process.
CDailyLog& GetDailyLog();

/// A free-text line of the daily log: never executed, reported as "%s %s\r\n" (the stamp with
/// its time of creation and sequence number, then the text).
class CQueued_Information : public CQueued
{
    MV_DECLARE_DYNAMIC(CQueued_Information)

public:
    MV_DECLARE_QUEUED_POOL()

    /// The text, with its execution start set to now.
    explicit CQueued_Information(std::string text);

    const std::string& GetText() const { return m_Text; }
    void WriteReport(CxLogFile* file) override;

protected:
    void ReleaseRetainedData() override;

private:
    std::string m_Text;
};

/// Queues a CQueued_Information with the text straight to the Reports queue (the body of
/// PostInformationLine). Any thread. The system's LogMessage and PostInformationLine (declared
/// with the signals' request seam) reach it through the request engine's sink; the service
/// routes the trace's information lines here from its start.
void QueueInformationLine(const std::string& text);
/// CDailyLog::WriteBlockHeader of the process's log.
void WriteLogBlockHeader(std::string_view title);
/// CDailyLog::Open of the process's log.
void OpenDailyLog();
