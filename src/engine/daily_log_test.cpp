/*
 * Checks a log that starts a new file for each local day, by comparing the bytes on disk with
 * strings built by small helpers. A test sets the fake clock, opens the log in a temporary folder
 * and queues reports; the log then pulls them through a callback, lets them write themselves and
 * marks them for deletion. A report can move the same clock while it writes, which makes the time
 * limit of a flush testable without waiting. Tables of cases cover the choice of old files to
 * delete and the wraparound of a ring buffer kept in a shared file. The last test joins both
 * halves, with the log writing to the ring instead of a day file.
 */
#include "engine/daily_log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "engine/engine_test_support.h"
#include "core/component.h"
#include "core/precise_clock.h"
#include "core/version.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace daily_log_test {

using engine_test::ScopedTimeZone;

/// Precise time of a UTC calendar moment.
uint64_t Utc(int year, int month, int day, int hour, int minute, int second = 0)
{
    // The result is dereferenced unchecked, so the arguments must form a valid calendar moment.
    return CxTime::FromFields({year, month, day, hour, minute, second, 0})->GetValue();
}

/// Moves a fake clock forward to `target` (the precise clock follows only forward moves).
void AdvanceTo(ScopedFakeClock& clock, uint64_t target) { clock.AdvanceTicks(target - clock.Now()); }

// Reads in binary so that the \r\n pairs arrive unchanged. A missing file gives an empty string,
// not an error.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// A report that writes its name and may take time doing it (on the fake clock).
class CTestReport : public CQueued
{
public:
    // With a null clock the report takes no time, and costMs has no effect.
    explicit CTestReport(std::string name, FakeClockSource* clock = nullptr, uint64_t costMs = 0)
        : m_Name(std::move(name)), m_pClock(clock), m_CostMs(costMs)
    {
    }
    // The clock moves before the text is written, so the cost is already spent when the flush
    // looks at the time after this report.
    void WriteReport(CxLogFile* file) override
    {
        if (m_pClock)
            m_pClock->Advance(m_CostMs);
        WriteLogText(file, m_Name + "\r\n");
    }

private:
    std::string m_Name;
    // Not owned; the clock must outlive the writing of the report.
    FakeClockSource* m_pClock;
    uint64_t m_CostMs;
};

// Gives each test a log of its own in a fresh folder, together with the queue its flushes draw
// from.
class DailyLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Process id plus a random number keep test programs that run at the same time out of each
        // other's folders.
        std::random_device random;
        m_Folder = fs::temp_directory_path() / ("mv-daily-log-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(random()));
        fs::create_directories(m_Folder);
        m_Log.SetFolder(m_Folder);
        // Nothing exists at this path, so a shared block present on the machine cannot take the
        // place of the day file.
        m_Log.SetSharedReportBlockPath(m_Folder / "no-block");
        // An unknown volume size leaves the size limit to the settings alone; tests that need a
        // small limit install their own query.
        m_Log.SetVolumeSizeQuery([](const fs::path&) { return std::optional<uint64_t>(); });
    }
    void TearDown() override
    {
        // Closes the file before its folder is removed. The test's fake clock is gone by now, so a
        // closing header written here has an unpredictable stamp; tests that compare it call
        // Shutdown themselves.
        m_Log.Shutdown();
        // Reports still in the queue were not handed to the log, so they are deleted here. Flushed
        // ones have left the queue and wait for the purge below.
        for (CQueued* report : m_Queue)
            delete report;
        CComponent::PurgeDeletedComponents(true);
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(m_Folder, ec);
    }

    // Set m_pClockSource before calling this with a cost: the report copies the pointer, and a
    // null one makes it free of cost.
    void Queue(std::string name, uint64_t costMs = 0)
    {
        m_Queue.push_back(new CTestReport(std::move(name), m_pClockSource, costMs));
    }
    void Flush(bool unlimited = false)
    {
        m_Log.Flush(
            [this]() -> CQueued* {
                // Null tells the flush that nothing is left.
                if (m_Queue.empty())
                    return nullptr;
                CQueued* report = m_Queue.front();
                // Taken off the queue before it is handed over, so that TearDown does not delete a
                // report the log has already retired.
                m_Queue.pop_front();
                return report;
            },
            unlimited);
    }
    fs::path Day(int year, int month, int day) const { return m_Folder / CDailyLog::FileNameFor(year, month, day); }
    // The exact bytes of a block header: an empty line, the stamped title, and another empty line.
    std::string Header(const char* stamp, const std::string& title) const
    {
        return std::string("\r\n=== ") + stamp + " ========== " + title + "\r\n\r\n";
    }
    // Built from the running program's version and computer name, so that the expected text holds
    // on whatever machine runs the test.
    std::string StartTitle() const
    {
        return "Logging Started [" + GetVersionInfo().m_FileVersionText + "] on " + platform::ComputerName();
    }
    // Counts by the exact extension ".log"; the comparison adds 1 or 0 per entry.
    size_t LogFileCount() const
    {
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator(m_Folder))
            count += entry.path().extension() == ".log";
        return count;
    }

    fs::path m_Folder;
    CDailyLog m_Log;
    std::deque<CQueued*> m_Queue;
    // Null until a test points it at its own clock. That clock lives in the test body, so the
    // pointer must not be used in TearDown.
    FakeClockSource* m_pClockSource = nullptr;
};

TEST_F(DailyLogTest, OpenWritesTheStartHeaderIntoTheFileOfTheLocalDay)
{
    // POSIX zone strings count hours west of UTC, so "CET-1" is one hour ahead of UTC, with no
    // summer time.
    ScopedTimeZone zone("CET-1");
    ScopedFakeClock clock(Utc(2024, 2, 29, 23, 30));  // local: 1 March, 00:30
    m_Log.Open();
    ASSERT_TRUE(m_Log.IsFileOpen());
    EXPECT_EQ(m_Log.GetFilePath(), Day(2024, 3, 1));
    EXPECT_EQ(m_Log.GetFilePath().filename().string(), "Morvantis - 2024-03-01.log");

    m_Log.Open();  // already open: nothing more
    m_Log.WriteBlockHeader("Marker");
    // A single start header proves that the second Open wrote nothing.
    EXPECT_EQ(ReadFile(Day(2024, 3, 1)), Header("2024-03-01 00:30:00.000", StartTitle()) +
                                             Header("2024-03-01 00:30:00.000", "Marker"));
}

TEST_F(DailyLogTest, FirstNonEmptyFlushAtOrAfterThreeOclockOfANewDaySwapsTheFile)
{
    ScopedTimeZone zone("CET-1");
    ScopedFakeClock clock(Utc(2024, 3, 1, 9, 0));  // local 10:00 on the 1st
    m_pClockSource = &clock.Source();
    m_Log.Open();

    // One second before three o'clock the new day has begun, but the report still belongs in the
    // file of the 1st.
    AdvanceTo(clock, Utc(2024, 3, 2, 1, 59, 59));  // local 02:59:59 on the 2nd
    Queue("late on the first");
    Flush();
    EXPECT_FALSE(fs::exists(Day(2024, 3, 2)));

    clock.Advance(1000);  // local 03:00:00
    Flush();              // nothing queued: no swap
    EXPECT_FALSE(fs::exists(Day(2024, 3, 2)));

    // The hour has passed and there is something to write, so this flush swaps first and writes
    // afterwards.
    Queue("early on the second");
    Flush();
    EXPECT_EQ(m_Log.GetFilePath(), Day(2024, 3, 2));
    // The old file ends with a swap header stamped with the new day; the report that set off the
    // swap is missing here and opens the new file below.
    EXPECT_EQ(ReadFile(Day(2024, 3, 1)), Header("2024-03-01 10:00:00.000", StartTitle()) + "late on the first\r\n" +
                                             Header("2024-03-02 03:00:00.000", "Log File Swap"));
    EXPECT_EQ(ReadFile(Day(2024, 3, 2)),
              Header("2024-03-02 03:00:00.000", StartTitle()) + "early on the second\r\n");
}

TEST_F(DailyLogTest, FlushTakesReportsForAboutTenMillisecondsUnlessUnlimited)
{
    ScopedTimeZone zone("UTC0");
    ScopedFakeClock clock(Utc(2024, 3, 1, 12, 0));
    m_pClockSource = &clock.Source();
    m_Log.Open();
    // Taken as a baseline, so that the comparisons below cover just what the flushes add.
    const std::string start = ReadFile(Day(2024, 3, 1));

    Queue("slow", 20);  // alone over the budget: still written
    Queue("a", 6);
    // The time is checked between reports, not within one: "slow" ends at 20 ms, past the limit of
    // about 10, and "a" stays queued.
    Flush();
    EXPECT_EQ(ReadFile(Day(2024, 3, 1)), start + "slow\r\n");
    ASSERT_EQ(m_Queue.size(), 1u);

    Queue("b", 6);
    Queue("c", 6);
    Flush();  // a at 6 ms, b at 12 ms: past the budget
    EXPECT_EQ(ReadFile(Day(2024, 3, 1)), start + "slow\r\na\r\nb\r\n");

    Queue("d", 6);
    Queue("e", 6);
    // The three reports left end at 6, 12 and 18 ms. A limited flush would stop after "d" and
    // leave "e" behind.
    Flush(true);
    EXPECT_EQ(ReadFile(Day(2024, 3, 1)), start + "slow\r\na\r\nb\r\nc\r\nd\r\ne\r\n");
    EXPECT_TRUE(m_Queue.empty());
}

TEST_F(DailyLogTest, FlushedReportsAreRetired)
{
    ScopedFakeClock clock;
    m_Log.Open();
    Queue("one");
    // The pointer stays valid after the flush because the report is merely marked for deletion;
    // the purge in TearDown frees it.
    CQueued* report = m_Queue.front();
    Flush();
    EXPECT_TRUE(report->IsDeletePending());
}

// A file that cannot be opened is tried again at the next flush, not on the next day; the
// failure is traced once, however often the flushes fail.
TEST_F(DailyLogTest, AFailedOpenIsRetriedAtTheNextFlush)
{
    ScopedTimeZone zone("UTC0");
    ScopedFakeClock clock(Utc(2024, 3, 1, 12, 0));
    // Removes the folder that SetUp made, so that opening a file in it fails.
    fs::remove_all(m_Folder);
    // Must exist before Open, since the first failure is the one that gets traced.
    test_support::TraceCapture trace;
    m_Log.Open();
    EXPECT_FALSE(m_Log.IsFileOpen());

    Queue("dropped");
    Flush();  // the folder is still missing
    Queue("dropped too");
    Flush();
    EXPECT_FALSE(m_Log.IsFileOpen());
    // Open and two flushes have failed by now, yet the message appears once.
    EXPECT_EQ(test_support::CountOccurrences(trace.Text(), "Daily log \""), 1u) << trace.Text();

    fs::create_directories(m_Folder);
    Queue("kept");
    Flush();
    ASSERT_TRUE(m_Log.IsFileOpen());
    // Reports flushed while no file was open are lost, not saved up: after the header comes "kept"
    // alone.
    EXPECT_EQ(ReadFile(Day(2024, 3, 1)), Header("2024-03-01 12:00:00.000", StartTitle()) + "kept\r\n");
}

TEST_F(DailyLogTest, ShutdownWritesTheLastHeaderAndCloses)
{
    ScopedTimeZone zone("UTC0");
    ScopedFakeClock clock(Utc(2024, 3, 1, 12, 0));
    m_Log.Open();
    clock.Advance(1500);
    // TearDown calls Shutdown again, so it has to tolerate a log that is already closed.
    m_Log.Shutdown();
    EXPECT_FALSE(m_Log.IsFileOpen());
    EXPECT_EQ(ReadFile(Day(2024, 3, 1)), Header("2024-03-01 12:00:00.000", StartTitle()) +
                                             Header("2024-03-01 12:00:01.500", "Application Shutdown"));
}

TEST_F(DailyLogTest, ExistingFileIsAppendedTo)
{
    ScopedTimeZone zone("UTC0");
    ScopedFakeClock clock(Utc(2024, 3, 1, 12, 0));
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the log opens it.
    std::ofstream(Day(2024, 3, 1), std::ios::binary) << "earlier run\r\n";
    m_Log.Open();
    EXPECT_EQ(ReadFile(Day(2024, 3, 1)), "earlier run\r\n" + Header("2024-03-01 12:00:00.000", StartTitle()));
}

// --- retention -----------------------------------------------------------------------------------

constexpr uint64_t GiB = 1ULL << 30;
// One day in clock ticks.
constexpr uint64_t kDay = 86'400ULL * kTicksPerSecond;

// One row of the retention table. The vectors run in parallel, one element per file, and need
// equal lengths.
struct RetentionCase
{
    const char* name;
    // Days first, then GiB: {7, 999} limits the age to a week, {999, 10} the total size to 10 GiB.
    SLogRetentionLimits limits;
    std::optional<uint64_t> volume;
    std::vector<uint64_t> sizes;        // newest first
    std::vector<uint64_t> ageDays;      // per file
    std::vector<int32_t> expected;      // reasons
};

class LogRetentionPlanTest : public ::testing::TestWithParam<RetentionCase>
{
};

TEST_P(LogRetentionPlanTest, MarksFilesWalkingFromTheNewest)
{
    const RetentionCase& c = GetParam();
    const uint64_t now = Utc(2024, 6, 1, 12, 0);
    std::vector<SFileInfo> files;
    // The extra tick puts a file just past its full days: at a limit of 7, the file of 7 days is
    // too old and the one of 6 is kept.
    for (size_t i = 0; i < c.sizes.size(); ++i)
        files.push_back({"f" + std::to_string(i) + ".log", c.sizes[i], now - c.ageDays[i] * kDay - 1, 0});
    // Writes its verdict into each file's reason; nothing on disk is touched.
    PlanLogRetention(files, c.limits, c.volume, now);
    std::vector<int32_t> reasons;
    for (const SFileInfo& file : files)
        reasons.push_back(file.reason);
    EXPECT_EQ(reasons, c.expected);
}

constexpr int32_t N = SFileInfo::eNone;
constexpr int32_t S = SFileInfo::eSizeExceeded;
constexpr int32_t T = SFileInfo::eTimeExceeded;

// In ThirdOfTheVolume the sizes 40 + 40 + 20 reach exactly 100 GiB and still fit; the next single
// byte does not, and neither does the file after it. In SizeBeforeAge the first file fills the 1
// GiB, so the 30-day-old third file breaks both limits and is marked for size. A setting of 998
// days still deletes a file of 999 days, while 999 turns the age limit off and keeps one of 5000.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogRetentionPlanTest,
    ::testing::Values(
        // 999 days and 999 GiB on a 300 GiB volume: a third of the volume, 100 GiB, is the limit.
        RetentionCase{"ThirdOfTheVolume", {999, 999}, 300 * GiB, {40 * GiB, 40 * GiB, 20 * GiB, 1, 5 * GiB},
                      {1, 2, 3, 4, 5}, {N, N, N, S, S}},
        RetentionCase{"SettingBelowTheThird", {999, 10}, 300 * GiB, {6 * GiB, 4 * GiB, 1}, {1, 2, 3}, {N, N, S}},
        RetentionCase{"VolumeUnknown", {999, 1}, std::nullopt, {GiB, 1}, {1, 2}, {N, S}},
        RetentionCase{"SevenDays", {7, 999}, std::nullopt, {10, 10, 10, 10}, {0, 6, 7, 30}, {N, N, T, T}},
        RetentionCase{"SizeBeforeAge", {7, 1}, std::nullopt, {GiB, 1, 1}, {0, 1, 30}, {N, S, S}},
        RetentionCase{"NineHundredNinetyEightDaysStillLimit", {998, 999}, std::nullopt, {1, 1}, {997, 999},
                      {N, T}},
        RetentionCase{"NineHundredNinetyNineDaysNoAgeLimit", {999, 999}, std::nullopt, {1}, {5000}, {N}}),
    [](const ::testing::TestParamInfo<RetentionCase>& info) { return std::string(info.param.name); });

TEST(LogRetentionTest, ListsOnlyLogFilesNewestFirst)
{
    std::random_device random;
    const fs::path folder =
        fs::temp_directory_path() / ("mv-log-list-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    // Makes the parent folder too. A directory must be left out of the list even when its name
    // ends in ".log".
    fs::create_directories(folder / "dir.log");
    std::ofstream(folder / "a.log") << "aaaa";
    // The extension has to match regardless of case.
    std::ofstream(folder / "B.LOG") << "bb";
    std::ofstream(folder / "notes.txt") << "x";
    // A link to a log file must not be listed, or a.log would be counted twice.
    fs::create_symlink(folder / "a.log", folder / "link.log");
    const std::vector<SFileInfo> files = ListLogFiles(folder);
    ASSERT_EQ(files.size(), 2u);
    // Equal times are allowed, because files made this quickly can share one.
    for (size_t i = 1; i < files.size(); ++i)
        EXPECT_GE(files[i - 1].creationTime, files[i].creationTime);
    for (const SFileInfo& file : files) {
        EXPECT_TRUE(file.name == "a.log" || file.name == "B.LOG") << file.name;
        EXPECT_EQ(file.size, file.name == "a.log" ? 4u : 2u);
        EXPECT_NE(file.creationTime, 0u);
    }
    fs::remove_all(folder);
}

TEST_F(DailyLogTest, AgeRetentionDeletesOldFilesAndLogsEachOnTheFakeClock)
{
    ScopedTimeZone zone("UTC0");
    for (const char* name : {"Morvantis - 2020-01-01.log", "Morvantis - 2020-01-02.log", "other.log"})
        std::ofstream(m_Folder / name) << "old";
    std::ofstream(m_Folder / "keep.txt") << "not a log";
    // The files were just made: ten days from now they are older than seven days, and so is
    // the file that is opened then (it is kept, being the one written).
    const uint64_t realNow = kUnixEpochTicks + static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                   std::chrono::system_clock::now().time_since_epoch())
                                                                         .count()) *
                                                   kTicksPerSecond;
    // Creation times come from the file system and follow the real clock, so the fake one has to
    // start from real time as well.
    ScopedFakeClock clock(realNow + 10 * kDay);
    m_Log.SetRetentionLimits({7, 999});
    m_Log.Open();

    ASSERT_TRUE(m_Log.IsFileOpen());
    EXPECT_TRUE(fs::exists(m_Log.GetFilePath()));
    EXPECT_TRUE(fs::exists(m_Folder / "keep.txt"));
    // The three old files are gone, other.log among them although its name holds no date; the file
    // just opened remains.
    EXPECT_EQ(LogFileCount(), 1u);
    const std::string text = ReadFile(m_Log.GetFilePath());
    // The 4 covers the two line ends that close the header after the title.
    const std::string header = text.substr(0, text.find(StartTitle()) + StartTitle().size() + 4);
    std::string lines = text.substr(header.size());
    // The files may be deleted in any order, so each line is looked up by itself.
    for (const char* name : {"Morvantis - 2020-01-01.log", "Morvantis - 2020-01-02.log", "other.log"}) {
        const std::string line = std::string("Retention Time Exceeded - deleting: \"") + name + "\"\r\n";
        EXPECT_NE(lines.find(line), std::string::npos) << name;
    }
    // Checking the length rules out further lines: three lines of 40 characters without names,
    // names of 26, 26 and 9, and 2 for the empty line make 183.
    EXPECT_EQ(lines.size(), 3 * std::string("Retention Time Exceeded - deleting: \"\"\r\n").size() +
                                2 * std::string("Morvantis - 2020-01-01.log").size() + std::string("other.log").size() +
                                2);
    EXPECT_EQ(lines.substr(lines.size() - 5), "\"\r\n\r\n");  // one empty line after the last
}

TEST_F(DailyLogTest, SizeRetentionKeepsOnlyWhatFitsTheLimit)
{
    ScopedTimeZone zone("UTC0");
    ScopedFakeClock clock(Utc(2024, 3, 1, 12, 0));
    const std::vector<std::string> old = {"x1.log", "x2.log", "x3.log"};
    for (const std::string& name : old)
        std::ofstream(m_Folder / name) << std::string(100, 'x');
    // A third of a 450-byte volume: any one file fits, no two do. Files made within one clock
    // tick of the file system share a creation time, so which one comes first is not fixed;
    // whatever the order, only the first of the walk and the file being written remain.
    m_Log.SetVolumeSizeQuery([](const fs::path&) { return std::optional<uint64_t>(450); });
    // The limit is 450 / 3 = 150 bytes: one old file of 100 fits, and a second would make 200.
    m_Log.Open();
    ASSERT_TRUE(m_Log.IsFileOpen());
    const std::string text = ReadFile(m_Log.GetFilePath());
    size_t kept = 0;
    for (const std::string& name : old) {
        const bool logged = text.find("Retention Size Exceeded - deleting: \"" + name + "\"\r\n") != std::string::npos;
        const bool there = fs::exists(m_Folder / name);
        // A file is either logged and gone or unlogged and still there; both or neither is an
        // error.
        EXPECT_NE(logged, there) << name;
        kept += there;
    }
    // None left is valid too: if the file being written comes first in the walk, its own header
    // can use up the room.
    EXPECT_LE(kept, 1u);
    EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
}

TEST_F(DailyLogTest, FileThatCannotBeDeletedIsNotLoggedAsDeleted)
{
    ScopedTimeZone zone("UTC0");
    ScopedFakeClock clock(Utc(2024, 3, 1, 12, 0));
    std::ofstream(m_Folder / "stuck.log") << std::string(100, 'x');
    std::ofstream(m_Folder / "gone.log") << std::string(100, 'x');
    m_Log.SetVolumeSizeQuery([](const fs::path&) { return std::optional<uint64_t>(3); });  // limit 1 byte
    // Stands in for the real deletion and refuses one file. An error code that is set means the
    // file is still there.
    m_Log.SetFileRemover([](const fs::path& path) {
        if (path.filename() == "stuck.log")
            return std::make_error_code(std::errc::operation_not_permitted);
        std::error_code ec;
        fs::remove(path, ec);
        return ec;
    });
    m_Log.Open();
    EXPECT_TRUE(fs::exists(m_Folder / "stuck.log"));
    EXPECT_FALSE(fs::exists(m_Folder / "gone.log"));
    const std::string text = ReadFile(m_Log.GetFilePath());
    // A failed deletion must leave no trace of the name in the log.
    EXPECT_EQ(text.find("stuck.log"), std::string::npos);
    EXPECT_NE(text.find("Retention Size Exceeded - deleting: \"gone.log\"\r\n\r\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(m_Log.GetFilePath()));  // over the limit itself, but being written
}

// --- shared report block -------------------------------------------------------------------------

class SharedReportBlockTest : public ::testing::Test
{
protected:
    // Small enough that texts of a few letters reach the end of the ring.
    static constexpr uint32_t kCapacity = 64;

    void SetUp() override
    {
        std::random_device random;
        m_Path = fs::temp_directory_path() / ("mv-report-block-" + std::to_string(::getpid()) + "-" +
                                              std::to_string(random()));
        // Starts from a valid, empty ring; tests that need another header call Create again.
        Create(CSharedReportBlock::kDataOffset + kCapacity, CSharedReportBlock::kMagic, kCapacity, 0);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove(m_Path, ec);
    }

    // Lays out the header as magic at byte 0, capacity at 4 and write offset at 8. Other bytes are
    // filled with 0xEE, so that a test can tell what the block has left untouched.
    void Create(size_t size, uint32_t magic, uint32_t capacity, uint32_t offset)
    {
        std::string bytes(size, '\xEE');
        Put(bytes, 0, magic);
        Put(bytes, 4, capacity);
        Put(bytes, 8, offset);
        std::ofstream(m_Path, std::ios::binary | std::ios::trunc) << bytes;
    }
    // Stores the low byte first and stops at the end of the buffer, which allows blocks too short
    // for a whole header.
    static void Put(std::string& bytes, size_t at, uint32_t value)
    {
        for (int i = 0; i < 4 && at + i < bytes.size(); ++i)
            bytes[at + i] = static_cast<char>(value >> (8 * i));
    }
    std::string Bytes() const { return ReadFile(m_Path); }
    // Reassembles the value from the high byte down: the bytes 04 00 00 00 give 4. The file must
    // reach at least four bytes past `at`.
    uint32_t Get(size_t at) const
    {
        const std::string bytes = Bytes();
        uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
        return value;
    }
    // Positions count from the start of the ring, not of the file.
    std::string Data(size_t from, size_t count) const
    {
        return Bytes().substr(CSharedReportBlock::kDataOffset + from, count);
    }

    fs::path m_Path;
};

TEST_F(SharedReportBlockTest, OpeningWritesFolderAndProductName)
{
    auto block = CSharedReportBlock::Open(m_Path, "/srv/morvantis/LogFiles");
    ASSERT_TRUE(block);
    const std::string bytes = Bytes();
    // The explicit length of 24 takes in the zero after the 23 characters of the path.
    EXPECT_EQ(bytes.substr(CSharedReportBlock::kFolderOffset, 24), std::string("/srv/morvantis/LogFiles\0", 24));
    EXPECT_EQ(bytes.substr(CSharedReportBlock::kProductOffset, 10), std::string("Morvantis\0", 10));
    EXPECT_EQ(bytes[12], '\xEE');  // the creator's part is left alone
}

TEST_F(SharedReportBlockTest, LongFolderIsCutToItsField)
{
    auto block = CSharedReportBlock::Open(m_Path, std::string(400, 'f'));
    ASSERT_TRUE(block);
    const std::string bytes = Bytes();
    // Of 400 characters 255 remain, since the last of the field's 256 bytes has to be the zero.
    EXPECT_EQ(bytes.substr(CSharedReportBlock::kFolderOffset, 256), std::string(255, 'f') + '\0');
    EXPECT_EQ(bytes[CSharedReportBlock::kProductOffset], 'M');
}

// One write into the ring: the offset before it, the text, and the offset and bytes expected after
// it.
struct RingCase
{
    const char* name;
    uint32_t offset;
    std::string text;
    uint32_t newOffset;
    std::string atOffset;  // bytes expected from the old offset to the end of the text (or the ring)
    std::string atStart;   // bytes expected at the start of the ring
};

class SharedReportRingTest : public SharedReportBlockTest, public ::testing::WithParamInterface<RingCase>
{
};

TEST_P(SharedReportRingTest, WritesZeroTerminatedTextsIntoTheRing)
{
    const RingCase& c = GetParam();
    // Replaces the block from SetUp with one whose offset is that of the case.
    Create(CSharedReportBlock::kDataOffset + kCapacity, CSharedReportBlock::kMagic, kCapacity, c.offset);
    auto block = CSharedReportBlock::Open(m_Path, "folder");
    ASSERT_TRUE(block);
    block->Write(c.text);
    EXPECT_EQ(Get(8), c.newOffset);
    // Compares as many bytes as the case lists; an empty string checks nothing here.
    EXPECT_EQ(Data(c.offset, c.atOffset.size()), c.atOffset);
    EXPECT_EQ(Data(0, c.atStart.size()), c.atStart);
}

// A text takes its length plus one byte for the zero. "xyz" at 60 needs 4 bytes and ends exactly
// at 64, so the offset returns to 0 and the ring's start keeps its 0xEE. "abcdef" needs 7: four go
// to 60-63, three to the start, and the offset becomes 3. An offset of 64 equals the capacity and
// is still valid; nothing fits there, so the whole text goes to the start.
INSTANTIATE_TEST_SUITE_P(
    Cases, SharedReportRingTest,
    ::testing::Values(RingCase{"Plain", 0, "abc", 4, std::string("abc\0", 4), std::string("abc\0", 4)},
                      // A text of exactly the space left: fills the end, the offset becomes 0.
                      RingCase{"ExactFitWraps", 60, "xyz", 0, std::string("xyz\0", 4), "\xEE"},
                      RingCase{"SplitAtTheEnd", 60, "abcdef", 3, "abcd", std::string("ef\0", 3)},
                      RingCase{"OffsetAtTheEnd", 64, "ab", 3, "", std::string("ab\0", 3)}),
    [](const ::testing::TestParamInfo<RingCase>& info) { return std::string(info.param.name); });

TEST_F(SharedReportBlockTest, RefusesBlocksWhoseHeaderDoesNotFit)
{
    const size_t size = CSharedReportBlock::kDataOffset + kCapacity;
    struct Bad
    {
        const char* name;
        size_t size;
        uint32_t magic;
        uint32_t capacity;
        uint32_t offset;
    };
    // Capacity and offset each miss by one where they can: 65 bytes claimed with 64 present, and
    // offset 65 in a ring of 64. The Tiny file ends before the offset field, so its size has to be
    // checked before that field is read.
    for (const Bad& bad : {Bad{"NoMagic", size, 0x12345678, kCapacity, 0},
                           Bad{"CapacityBeyondFile", size, CSharedReportBlock::kMagic, kCapacity + 1, 0},
                           Bad{"NoCapacity", size, CSharedReportBlock::kMagic, 0, 0},
                           Bad{"OffsetBeyondCapacity", size, CSharedReportBlock::kMagic, kCapacity, kCapacity + 1},
                           Bad{"HeaderOnly", CSharedReportBlock::kDataOffset, CSharedReportBlock::kMagic, 0, 0},
                           Bad{"Tiny", 8, CSharedReportBlock::kMagic, 0, 0}}) {
        Create(bad.size, bad.magic, bad.capacity, bad.offset);
        EXPECT_FALSE(CSharedReportBlock::Open(m_Path, "folder")) << bad.name;
    }
    EXPECT_FALSE(CSharedReportBlock::Open(m_Path.string() + ".missing", "folder"));
}

TEST_F(SharedReportBlockTest, WritesCheckTheHeaderEachTime)
{
    auto block = CSharedReportBlock::Open(m_Path, "folder");
    ASSERT_TRUE(block);
    // 64 letters and the zero need 65 bytes. The text is dropped whole, not cut, and the offset
    // stays 0.
    block->Write(std::string(kCapacity, 'L'));  // no room for its zero: dropped
    EXPECT_EQ(Get(8), 0u);

    // Plays the creator of the block by changing the file while the block is open; each flush is
    // needed to bring the change into the file before the next Write.
    std::fstream file(m_Path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(8);
    file.write("\xFF\x00\x00\x00", 4);  // the creator moved the offset out of the ring
    file.flush();
    block->Write("x");
    // The bad offset is left as it was found, neither repaired nor advanced.
    EXPECT_EQ(Get(8), 0xFFu);

    // The offset is set back to a valid 0 along with this, so that the missing magic is the one
    // reason left to refuse the write.
    file.seekp(0);
    file.write("\0\0\0\0", 4);  // magic withdrawn
    file.seekp(8);
    file.write("\0\0\0\0", 4);
    file.flush();
    block->Write("x");
    EXPECT_EQ(Get(8), 0u);
    EXPECT_FALSE(block->HasMagic());
}

TEST_F(DailyLogTest, SharedReportBlockReplacesTheFile)
{
    ScopedTimeZone zone("UTC0");
    ScopedFakeClock clock(Utc(2024, 3, 1, 12, 0));
    // Has no ".log" extension, so LogFileCount does not count it.
    const fs::path blockPath = m_Folder / "block";
    {
        std::string bytes(CSharedReportBlock::kDataOffset + 4096, '\0');
        // Magic, capacity and offset, stored low byte first. The 4096 bytes leave room for the
        // texts below without a wrap.
        const uint32_t values[] = {CSharedReportBlock::kMagic, 4096, 0};
        for (int v = 0; v < 3; ++v)
            for (int i = 0; i < 4; ++i)
                bytes[4 * v + i] = static_cast<char>(values[v] >> (8 * i));
        std::ofstream(blockPath, std::ios::binary) << bytes;
    }
    // The path must be set before the block is opened, and the block opened before the log, or
    // Open would create a day file.
    m_Log.SetSharedReportBlockPath(blockPath);
    ASSERT_TRUE(m_Log.OpenSharedReportBlock());
    m_Log.Open();
    Queue("first report");
    Flush();
    m_Log.Shutdown();

    EXPECT_EQ(LogFileCount(), 0u);
    const std::string bytes = ReadFile(blockPath);
    const std::string data = bytes.substr(CSharedReportBlock::kDataOffset);
    const std::string start = Header("2024-03-01 12:00:00.000", StartTitle());
    const std::string stop = Header("2024-03-01 12:00:00.000", "Application Shutdown");
    // Each header and each report is a text of its own, ended by its own zero. The zeros are added
    // as characters, because a "\0" literal would append nothing.
    const std::string expected = start + '\0' + "first report\r\n" + '\0' + stop + '\0';
    EXPECT_EQ(data.substr(0, expected.size()), expected);
    EXPECT_EQ(bytes.substr(CSharedReportBlock::kFolderOffset, m_Folder.string().size() + 1),
              m_Folder.string() + '\0');
}

}  // namespace
