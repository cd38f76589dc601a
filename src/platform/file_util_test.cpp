/*
 * Runs the file helpers against real files in a fresh temporary folder per test. The fixture makes
 * the folder, offers raw read, write and mode helpers that bypass the code under test, and removes
 * everything afterwards. Most checks pair a returned error code with the state left on disk. Since
 * a std::error_code is true when it holds an error, EXPECT_FALSE on a call means that it
 * succeeded.
 */
#include "platform/file_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace platform {
namespace file_util_test {

namespace fs = std::filesystem;
using namespace std::chrono;

class FileUtilTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "morvantis-file-XXXXXX").string();
    // mkdtemp replaces the X's in the string's own buffer, so `pattern` holds the real folder name
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A file that cannot be opened reads as an empty string, so comparing with non-empty text also
  // proves that the file exists.
  static std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void Put(const fs::path& p, std::string_view bytes) {
    // The temporary stream closes at the end of the statement, so the bytes have reached the file
    // before the next call looks at it.
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static unsigned ModeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  fs::path dir_;
};

TEST_F(FileUtilTest, WriteFileAtomicCreatesAndReplacesWithExactMode) {
  const fs::path target = dir_ / "settings.dat";
  // The umask belongs to the whole process, hence the restore below. 022 would turn 0666 into 0644
  // if the mode were left to open alone.
  mode_t old = ::umask(022);
  // The explicit length keeps the zero byte; without it the string would end after "a".
  std::string binary("a\0b\xff", 4);
  EXPECT_FALSE(WriteFileAtomic(target, binary, 0666));
  EXPECT_EQ(Slurp(target), binary);
  EXPECT_EQ(ModeOf(target), 0666u);  // not reduced by the umask

  EXPECT_FALSE(WriteFileAtomic(target, "second", 0600));
  ::umask(old);
  EXPECT_EQ(Slurp(target), "second");
  EXPECT_EQ(ModeOf(target), 0600u);
  EXPECT_FALSE(fs::exists(TempPathFor(target)));
  EXPECT_EQ(TempPathFor(target), dir_ / "settings.dat.new");
}

TEST_F(FileUtilTest, WriteFileAtomicReplacesStaleTempFile) {
  const fs::path target = dir_ / "a.ini";
  Put(target, "old");
  // Longer than the new text on purpose: writing into the stale file without emptying it would
  // leave a visible tail.
  Put(TempPathFor(target), "stale half-written content that is longer");
  EXPECT_FALSE(WriteFileAtomic(target, "new"));
  EXPECT_EQ(Slurp(target), "new");
  EXPECT_FALSE(fs::exists(TempPathFor(target)));
}

TEST_F(FileUtilTest, WriteFileAtomicFailureLeavesTargetAndNoTemp) {
  // The target is a non-empty folder: the rename fails after the temp file was written.
  const fs::path folder = dir_ / "busy";
  fs::create_directory(folder);
  Put(folder / "inside", "keep");
  // Writing the temp file works here and only the rename fails, so this covers the clean-up of a
  // temp file the call itself created.
  EXPECT_TRUE(WriteFileAtomic(folder, "x"));
  EXPECT_EQ(Slurp(folder / "inside"), "keep");
  EXPECT_FALSE(fs::exists(TempPathFor(folder)));

  // The temp name is taken by a folder that cannot be unlinked: the target stays as it was.
  const fs::path target = dir_ / "t.txt";
  Put(target, "old");
  fs::create_directory(TempPathFor(target));
  Put(TempPathFor(target) / "f", "");
  EXPECT_TRUE(WriteFileAtomic(target, "new"));
  EXPECT_EQ(Slurp(target), "old");
  // The folder was there before the call, so the clean-up must leave it alone.
  EXPECT_TRUE(fs::is_directory(TempPathFor(target)));

  EXPECT_EQ(WriteFileAtomic(dir_ / "missing" / "f", "x"), std::errc::no_such_file_or_directory);
  EXPECT_EQ(WriteFileAtomic(fs::path(), "x"), std::errc::invalid_argument);
}

TEST_F(FileUtilTest, ReplaceFileWithMovesFinishedFile) {
  const fs::path target = dir_ / "state.xml";
  Put(target, "old");
  Put(TempPathFor(target), "new");
  EXPECT_FALSE(ReplaceFileWith(TempPathFor(target), target));
  EXPECT_EQ(Slurp(target), "new");
  EXPECT_FALSE(fs::exists(TempPathFor(target)));

  EXPECT_EQ(ReplaceFileWith(dir_ / "nothing.new", target), std::errc::no_such_file_or_directory);
  EXPECT_EQ(Slurp(target), "new");
}

TEST_F(FileUtilTest, ReadFileBytesHonoursCapAndFileKind) {
  const fs::path file = dir_ / "data.bin";
  // The literal is split because "\078" would be read as the octal escape \07 followed by "8". The
  // result is eight bytes with a zero in the middle.
  Put(file, std::string("12345\0" "78", 8));
  std::string out = "previous";
  // A cap equal to the size is accepted; one byte less is refused below.
  EXPECT_FALSE(ReadFileBytes(file, out, 8));
  EXPECT_EQ(out, std::string("12345\0" "78", 8));

  out = "previous";
  EXPECT_EQ(ReadFileBytes(file, out, 7), std::errc::file_too_large);
  EXPECT_TRUE(out.empty());

  Put(dir_ / "empty", "");
  EXPECT_FALSE(ReadFileBytes(dir_ / "empty", out, 0));
  EXPECT_TRUE(out.empty());

  EXPECT_EQ(ReadFileBytes(dir_, out, 100), std::errc::is_a_directory);
  EXPECT_EQ(ReadFileBytes(dir_ / "absent", out, 100), std::errc::no_such_file_or_directory);

  const fs::path fifo = dir_ / "fifo";
  // A FIFO without a writer would hold up an ordinary read-only open, so a hang here would mean
  // that the non-blocking open was lost.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ReadFileBytes(fifo, out, 100), std::errc::invalid_argument);  // and does not block
}

TEST_F(FileUtilTest, ReadFileBytesCapsFilesThatReportNoSize) {
  // Files under /proc report a size of 0; the cap still applies to what is read.
  std::string out;
  EXPECT_FALSE(ReadFileBytes("/proc/self/status", out, 1 << 20));
  EXPECT_NE(out.find("Name:"), std::string::npos);
  // fstat reports 0, which passes the first size check; the refusal comes from counting the bytes
  // really read.
  EXPECT_EQ(ReadFileBytes("/proc/self/status", out, 10), std::errc::file_too_large);
  EXPECT_TRUE(out.empty());
}

TEST_F(FileUtilTest, ModificationTimeRoundTrips) {
  const fs::path file = dir_ / "m";
  Put(file, "x");
  // Covers a full nanosecond value, a negative time with a fraction, which needs rounding down,
  // and the epoch itself.
  const system_clock::time_point cases[] = {
      system_clock::time_point(seconds(1700000000) + nanoseconds(123456789)),
      system_clock::time_point(seconds(-86400) + milliseconds(250)),  // before 1970
      system_clock::time_point(),
  };
  for (auto when : cases) {
    EXPECT_FALSE(SetFileModificationTime(file, when));
    system_clock::time_point got;
    EXPECT_FALSE(GetFileModificationTime(file, got));
    EXPECT_EQ(got, when);
  }
  system_clock::time_point got;
  EXPECT_EQ(GetFileModificationTime(dir_ / "absent", got), std::errc::no_such_file_or_directory);
  EXPECT_EQ(SetFileModificationTime(dir_ / "absent", system_clock::now()),
            std::errc::no_such_file_or_directory);
}

TEST_F(FileUtilTest, EnsureFolderCreatesParentsAndRefusesFiles) {
  const fs::path deep = dir_ / "a" / "b" / "c";
  EXPECT_FALSE(EnsureFolder(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_FALSE(EnsureFolder(deep));  // already there
  // Covers a ".." inside the path and a trailing slash, which yields an empty last part.
  EXPECT_FALSE(EnsureFolder(dir_ / "a" / ".." / "d/"));
  EXPECT_TRUE(fs::is_directory(dir_ / "d"));

  Put(dir_ / "file", "");
  EXPECT_EQ(EnsureFolder(dir_ / "file"), std::errc::not_a_directory);
  // The walk stops at "file", which exists but is not a folder, before "sub" is tried.
  EXPECT_EQ(EnsureFolder(dir_ / "file" / "sub"), std::errc::not_a_directory);
  EXPECT_EQ(EnsureFolder(fs::path()), std::errc::invalid_argument);
}

}  // namespace
}  // namespace platform
