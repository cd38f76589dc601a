/*
 * Runs IniFile against real files: a test typically writes raw text, makes a change through the
 * interface, then compares the whole file or reads values back. Comparing the file byte for byte
 * is what shows that untouched sections, comments and line ends survive. Each test gets a
 * temporary folder of its own. The write methods return std::error_code, so ASSERT_FALSE on one of
 * them means that it succeeded.
 */
#include "platform/ini_file.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platform {
namespace ini_file_test {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;

class IniFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "ini_XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable string. Only the folder is
    // created; path_ names a file that does not exist until a test writes it, which the test for a
    // missing file relies on.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ / "Norv-01.ini";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Binary mode keeps "\r\n" and "\n" as given. The stream is closed on return, so the text is
  // written out before IniFile reads it.
  void WriteText(std::string_view text) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  std::string ReadText() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path dir_;
  std::filesystem::path path_;
};

// Comments stand above the headers they introduce, yet by position they belong to the section
// before: "; the sources" lies in the range of [Targets]. That makes this text a test of what an
// edit leaves alone.
constexpr std::string_view kMapping =
    "; mapping of the console\n"
    "[Settings]\n"
    "Version=4\n"
    "\n"
    "; the targets\n"
    "[Targets]\n"
    "0001 = 0000abcd, \"Out 1\"\n"
    "; spare\n"
    "0002=00000002, \"Out 2\"\n"
    "\n"
    "; the sources\n"
    "[Sources]\n"
    "0001 = ffffffff, \"Not Connected\"\n";

TEST_F(IniFileTest, ReplacingASectionKeepsEverythingElse) {
  WriteText(kMapping);
  IniFile ini(path_);
  const std::vector<std::string> targets = {"0001 = 00000010, \"A\"", "0002 = 00000011, \"B\""};
  // "; spare" stands between two entries and goes with them, while the blank line and "; the
  // sources" follow the last entry and stay.
  ASSERT_FALSE(ini.WriteSection("TARGETS", targets));
  EXPECT_EQ(ReadText(),
            "; mapping of the console\n"
            "[Settings]\n"
            "Version=4\n"
            "\n"
            "; the targets\n"
            "[Targets]\n"
            "0001 = 00000010, \"A\"\n"
            "0002 = 00000011, \"B\"\n"
            "\n"
            "; the sources\n"
            "[Sources]\n"
            "0001 = ffffffff, \"Not Connected\"\n");
  EXPECT_THAT(ini.ReadSection("targets"),
              ElementsAre("0001=00000010, \"A\"", "0002=00000011, \"B\""));

  ASSERT_FALSE(ini.WriteSection("New", std::vector<std::string>{"a=1"}));
  EXPECT_THAT(ini.SectionNames(), ElementsAre("Settings", "Targets", "Sources", "New"));
  EXPECT_THAT(ini.ReadSection("New"), ElementsAre("a=1"));
  // An empty list removes the entries but keeps the header.
  ASSERT_FALSE(ini.WriteSection("New", {}));
  EXPECT_THAT(ini.ReadSection("New"), IsEmpty());
  EXPECT_THAT(ini.ReadSection("Sources"), ElementsAre("0001=ffffffff, \"Not Connected\""));
}

// Rewritten again and again, a section with blank group lines stays as written: nothing of
// the old text (blank lines, comments after the entries) is left behind to pile up.
TEST_F(IniFileTest, ReplacingASectionTextTakesItsBlankLinesAlong) {
  WriteText(kMapping);
  IniFile ini(path_);
  const std::vector<std::string> targets = {"00.0000 = \"A\"", " ", "01.0000 = \"B\"", " "};
  // After the first round the text no longer changes, since each round replaces everything up to
  // [Sources]; a blank line left behind would add up over three rounds.
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(ini.WriteSectionText("Targets", targets));
  EXPECT_EQ(ReadText(),
            "; mapping of the console\n"
            "[Settings]\n"
            "Version=4\n"
            "\n"
            "; the targets\n"
            "[Targets]\n"
            "00.0000 = \"A\"\n"
            " \n"
            "01.0000 = \"B\"\n"
            " \n"
            "[Sources]\n"
            "0001 = ffffffff, \"Not Connected\"\n");
  EXPECT_THAT(ini.ReadSection("Targets"), ElementsAre("00.0000=\"A\"", "01.0000=\"B\""));
  ASSERT_FALSE(ini.WriteSectionText("New", targets));
  ASSERT_FALSE(ini.WriteSectionText("New", targets));
  EXPECT_THAT(ReadText(), EndsWith("[New]\n00.0000 = \"A\"\n \n01.0000 = \"B\"\n \n"));
  EXPECT_EQ(ini.WriteSectionText("New", std::vector<std::string>{"[x]"}),
            std::make_error_code(std::errc::invalid_argument));
  EXPECT_EQ(ini.WriteSectionText("New", std::vector<std::string>{"a\nb"}),
            std::make_error_code(std::errc::invalid_argument));
}

TEST_F(IniFileTest, ReadSectionTrimsAroundTheFirstEqualsAndSkipsComments) {
  WriteText("[S]\n  key  =  a = b  \n\t; note\nno equals here  \n\n# other note\nk2=\n");
  IniFile ini(path_);
  EXPECT_THAT(ini.ReadSection("s"), ElementsAre("key=a = b", "no equals here", "k2="));
  EXPECT_EQ(ini.ReadString("S", " KEY "), "a = b");
  // The key exists with an empty value, so the fallback is not used.
  EXPECT_EQ(ini.ReadString("S", "k2", "fallback"), "");
  EXPECT_THAT(ini.ReadSection("missing"), IsEmpty());
}

TEST_F(IniFileTest, NamesCompareWithoutCase) {
  WriteText("[Firmware]\nDeviceA=1f\n");
  IniFile ini(path_);
  EXPECT_EQ(ini.ReadString("FIRMWARE", "devicea"), "1f");
  ASSERT_FALSE(ini.WriteString("firmware", "DEVICEA", "20"));
  EXPECT_EQ(ReadText(), "[Firmware]\nDeviceA=20\n") << "the existing spelling stays";
  ASSERT_FALSE(ini.DeleteKey("FirmWare", "deviceA"));
  EXPECT_EQ(ReadText(), "[Firmware]\n");
}

TEST_F(IniFileTest, ReadStringDropsOnePairOfQuotesAndFallsBack) {
  // The last value is a single quote character, which is both first and last; it must come back
  // unchanged.
  WriteText("[S]\nq=\"quoted\"\ns='single'\nhalf=\"open\none=\"\n");
  IniFile ini(path_);
  EXPECT_EQ(ini.ReadString("S", "q"), "quoted");
  EXPECT_EQ(ini.ReadString("S", "s"), "single");
  EXPECT_EQ(ini.ReadString("S", "half"), "\"open");
  EXPECT_EQ(ini.ReadString("S", "one"), "\"");
  EXPECT_EQ(ini.ReadString("S", "missing", "def"), "def");
  EXPECT_EQ(ini.ReadString("Missing", "q", "def"), "def");
}

TEST_F(IniFileTest, WritingAddsKeysAfterTheLastEntryOfTheSection) {
  WriteText(kMapping);
  IniFile ini(path_);
  ASSERT_FALSE(ini.WriteString("Targets", "0003", "00000003, \"Out 3\""));
  ASSERT_FALSE(ini.WriteString("Trace", "Level", "2"));
  const std::string text = ReadText();
  EXPECT_NE(text.find("0002=00000002, \"Out 2\"\n0003=00000003, \"Out 3\"\n\n; the sources"),
            std::string::npos)
      << text;
  // The section is new, so a blank line and its header are appended first; kMapping ends in an
  // entry, not in a blank line.
  EXPECT_THAT(text, EndsWith("\"Not Connected\"\n\n[Trace]\nLevel=2\n"));
  EXPECT_EQ(ini.ReadString("Trace", "Level"), "2");
}

TEST_F(IniFileTest, DeletingKeysAndSections) {
  WriteText(kMapping);
  IniFile ini(path_);
  ASSERT_FALSE(ini.DeleteKey("Targets", "0001"));
  EXPECT_THAT(ini.ReadSection("Targets"), ElementsAre("0002=00000002, \"Out 2\""));
  const std::string before = ReadText();
  ASSERT_FALSE(ini.DeleteKey("Targets", "0009"));
  ASSERT_FALSE(ini.DeleteKey("Nowhere", "0001"));
  EXPECT_EQ(ReadText(), before);

  ASSERT_FALSE(ini.DeleteSection("targets"));
  // "; the targets" stands before the deleted header and so survives, as does "; the sources". The
  // blank line after the last entry is removed with the section.
  EXPECT_EQ(ReadText(),
            "; mapping of the console\n"
            "[Settings]\n"
            "Version=4\n"
            "\n"
            "; the targets\n"
            "; the sources\n"
            "[Sources]\n"
            "0001 = ffffffff, \"Not Connected\"\n");
}

TEST_F(IniFileTest, DuplicateSectionsAndKeys) {
  WriteText("[A]\nk=1\nk=2\n[a]\nk=3\n");
  IniFile ini(path_);
  EXPECT_EQ(ini.ReadString("A", "k"), "1") << "the first one is read";
  // Removes k=1 and k=2 from the first section; k=3 in [a] stays but is not read, as lookups stop
  // at the first section of the name.
  ASSERT_FALSE(ini.DeleteKey("A", "k"));
  EXPECT_EQ(ini.ReadString("A", "k", "none"), "none") << "deleting leaves no older entry showing";
  ASSERT_FALSE(ini.DeleteSection("A"));
  EXPECT_THAT(ini.SectionNames(), IsEmpty());
}

TEST_F(IniFileTest, MissingFileReadsEmptyAndIsCreatedByAWrite) {
  IniFile ini(path_);
  IniDocument doc;
  EXPECT_FALSE(ini.Load(doc));
  EXPECT_EQ(ini.ReadString("Targets", "0001", "none"), "none");
  EXPECT_THAT(ini.ReadSection("Targets"), IsEmpty());
  // The document is empty before and after the edit, so Update returns without writing.
  ASSERT_FALSE(ini.DeleteSection("Targets"));
  EXPECT_FALSE(std::filesystem::exists(path_)) << "nothing to delete, nothing written";

  ASSERT_FALSE(ini.WriteSection("Targets", std::vector<std::string>{"0001 = ffffffff"}));
  EXPECT_EQ(ReadText(), "[Targets]\n0001 = ffffffff\n");
}

TEST_F(IniFileTest, CrlfAndByteOrderMarkAreReadAndKept) {
  WriteText("\xEF\xBB\xBF[S]\r\nkey = value \r\n\r\n[T]\r\nx=1");
  IniFile ini(path_);
  EXPECT_EQ(ini.ReadString("S", "key"), "value");
  EXPECT_THAT(ini.SectionNames(), ElementsAre("S", "T"));
  ASSERT_FALSE(ini.WriteString("T", "y", "2"));
  // "key = value " keeps its blanks because only a new line was inserted. "x=1" had no line end
  // and now gets one, as every line is written with it.
  EXPECT_EQ(ReadText(), "\xEF\xBB\xBF[S]\r\nkey = value \r\n\r\n[T]\r\nx=1\r\ny=2\r\n");
}

TEST_F(IniFileTest, StrayCarriageReturnsBeforeALineEndStayTheLineEnd) {
  // "\r\r\n" (a file converted to CRLF twice): the value reads the same before and after a
  // rewrite, and the rewrite does not add line ends.
  WriteText("[S]\nkey=1\r\r\nnext=2\r\n");
  IniFile ini(path_);
  EXPECT_EQ(ini.ReadString("S", "key"), "1");
  ASSERT_FALSE(ini.WriteString("S", "more", "3"));
  // The first line break is a plain "\n", so the whole file is written with it, including
  // "next=2", which came with "\r\n".
  EXPECT_EQ(ReadText(), "[S]\nkey=1\nnext=2\nmore=3\n");
  EXPECT_EQ(IniFile(path_).ReadString("S", "key"), "1");
}

TEST_F(IniFileTest, RefusesWhatWouldBreakTheFile) {
  WriteText(kMapping);
  const std::string before = ReadText();
  IniFile ini(path_);
  // Trimming takes off only spaces and tabs, so "k\n" is refused rather than shortened to "k".
  const struct {
    std::string_view section, key, value;
  } cases[] = {
      {"", "k", "v"},        {"A]B", "k", "v"},    {"A\nB", "k", "v"}, {"S", "", "v"},
      {"S", "a=b", "v"},     {"S", "[k", "v"},     {"S", ";k", "v"},   {"S", "k", "two\nlines"},
      {"S", "k", "cr\rhere"}, {"S", "k\n", "v"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ini.WriteString(c.section, c.key, c.value), std::errc::invalid_argument)
        << c.section << "/" << c.key << "/" << c.value;
  // "ok=1" is valid, but the lines are all checked before the first is used, so nothing of the
  // list is applied.
  EXPECT_EQ(ini.WriteSection("Targets", std::vector<std::string>{"ok=1", "[Injected]"}),
            std::errc::invalid_argument);
  EXPECT_EQ(ini.WriteSection("Targets", std::vector<std::string>{"a=1\nb=2"}),
            std::errc::invalid_argument);
  EXPECT_EQ(ReadText(), before);
}

TEST_F(IniFileTest, AnUnreadableFileIsNeverRewritten) {
  // Reading a folder fails with an error other than a missing file, so Update returns before it
  // writes; only a missing file may be treated as empty.
  std::filesystem::create_directory(path_);  // a folder where the file should be
  IniFile ini(path_);
  EXPECT_TRUE(ini.WriteString("S", "k", "v"));
  EXPECT_TRUE(std::filesystem::is_directory(path_));
  EXPECT_EQ(ini.ReadString("S", "k", "def"), "def");
}

TEST_F(IniFileTest, RewriteKeepsTheFileMode) {
  WriteText("[S]\nk=1\n");
  // 0600 differs from the 0644 of new files, so a rewrite that did not carry the mode over would
  // show.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_read |
                                          std::filesystem::perms::owner_write);
  IniFile ini(path_);
  ASSERT_FALSE(ini.WriteString("S", "k", "2"));
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(IniFileTest, ConcurrentWritersFromSeveralObjectsLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kKeys = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread has its own IniFile, so only the lock shared by the process keeps the 40 writes
    // apart. Without it two threads could load the same text, and the later write would drop the
    // other's key. t is captured by value because the loop goes on changing it.
    threads.emplace_back([this, t] {
      IniFile ini(path_);
      for (int k = 0; k < kKeys; ++k)
        EXPECT_FALSE(ini.WriteString("S" + std::to_string(t), "k" + std::to_string(k), "v"));
    });
  }
  for (auto& thread : threads) thread.join();
  IniFile ini(path_);
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(ini.ReadSection("S" + std::to_string(t)).size(), static_cast<std::size_t>(kKeys));
}

}  // namespace
}  // namespace platform
