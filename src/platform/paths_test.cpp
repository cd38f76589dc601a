/*
 * Checks the folder choices against made-up environments, the runtime folder against real folders
 * on disk, and the name rules against lists of good and bad names. FakeEnv stands in for the
 * process environment, so the choices are tested without changing it. The fixture gives each disk
 * test a fresh temp folder and removes it afterwards.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <map>

namespace platform {
namespace paths_test {

namespace fs = std::filesystem;

EnvLookup FakeEnv(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(PathsTest, DataRootChoosesByEnvironment) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    // fs::path compares part by part, so "/srv/mv/" would not equal "/srv/mv" and a leftover
    // separator fails the case.
    fs::path expected;
  } const cases[] = {
      {"own variable first",
       {{"MORVANTIS_HOME", "/srv/mv"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/home/u"}},
       "/srv/mv"},
      {"own variable normalised", {{"MORVANTIS_HOME", "/srv//mv/./a/.."}}, "/srv/mv"},
      {"own variable trailing separator", {{"MORVANTIS_HOME", "/srv/mv/"}}, "/srv/mv"},
      {"xdg data home", {{"MORVANTIS_HOME", ""}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/home/u"}},
       "/x/morvantis"},
      {"relative xdg ignored", {{"XDG_DATA_HOME", "rel"}, {"HOME", "/home/u"}},
       "/home/u/.local/share/morvantis"},
      {"home", {{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/morvantis"},
  };
  for (const auto& c : cases) EXPECT_EQ(DataRootFor(FakeEnv(c.env)), c.expected) << c.name;

  EXPECT_EQ(DataRootFor(FakeEnv({{"MORVANTIS_HOME", "rel/mv"}})), fs::current_path() / "rel/mv");
}

TEST(PathsTest, DataRootWithoutHomeUsesAnAbsoluteFolder) {
  // Neither value is usable, so the result depends on this machine's password database or temp
  // folder; only its shape is checked.
  for (const char* home : {"", "relative"}) {
    const fs::path root = DataRootFor(FakeEnv({{"HOME", home}}));
    EXPECT_TRUE(root.is_absolute()) << root;
    EXPECT_EQ(root.filename(), "morvantis");
  }
}

TEST(PathsTest, RuntimeDirChoosesByEnvironment) {
  EXPECT_EQ(RuntimeDirFor(FakeEnv({{"XDG_RUNTIME_DIR", "/run/user/7"}, {"MORVANTIS_HOME", "/d"}})),
            "/run/user/7/morvantis");
  EXPECT_EQ(RuntimeDirFor(FakeEnv({{"XDG_RUNTIME_DIR", ""}, {"MORVANTIS_HOME", "/d"}})), "/d/run");
  EXPECT_EQ(RuntimeDirFor(FakeEnv({{"XDG_RUNTIME_DIR", "r"}, {"MORVANTIS_HOME", "/d"}})), "/d/run");
}

class RuntimeDirTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "morvantis-run-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs the string's own buffer.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static unsigned ModeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // Drops the file type bits and keeps the permission, setuid, setgid and sticky bits.
    return st.st_mode & 07777;
  }
  fs::path dir_;
};

TEST_F(RuntimeDirTest, CreatesPrivateFolderAndTightensLooseOne) {
  // "data" does not exist yet, so creating the parent is covered too.
  const fs::path run = dir_ / "data" / "run";
  EXPECT_FALSE(EnsureRuntimeDir(run));
  EXPECT_EQ(ModeOf(run), 0700u);

  ASSERT_EQ(::chmod(run.c_str(), 0777), 0);
  EXPECT_FALSE(EnsureRuntimeDir(run));
  EXPECT_EQ(ModeOf(run), 0700u);

  // mkdir reports an existing entry for a plain file as well; it is the type check that refuses
  // it.
  std::ofstream(dir_ / "file") << "x";
  EXPECT_EQ(EnsureRuntimeDir(dir_ / "file"), std::errc::not_a_directory);
}

TEST_F(RuntimeDirTest, RefusesFolderOwnedByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  const fs::path run = dir_ / "run";
  ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
  ASSERT_EQ(::chown(run.c_str(), 65534, 65534), 0);
  EXPECT_EQ(EnsureRuntimeDir(run), std::errc::permission_denied);
}

TEST(PathsTest, ComputerNameIsHostNameWithoutDomain) {
  // uname is a second way to the host name, so the expected value does not come from the call
  // under test.
  utsname uts{};
  ASSERT_EQ(::uname(&uts), 0);
  std::string host = uts.nodename;
  const std::string name = ComputerName();
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(name.find('.'), std::string::npos);
  EXPECT_EQ(name, host.substr(0, host.find('.')));
}

TEST(PathsTest, SafeChildNames) {
  // Only exactly "." and ".." are special; longer names with dots, and "C:" without a separator,
  // are plain names.
  for (std::string_view good :
       {"Config.xml", "a b", "...", "..x", "x..", "C:", "\xC3\xA9t\xC3\xA9"})
    EXPECT_TRUE(IsSafeChildName(good)) << good;
  for (std::string_view bad : {"", ".", "..", "/", "/etc", "a/b", "../x", "a\\b", "..\\x",
                               "C:\\x", "a/"})
    EXPECT_FALSE(IsSafeChildName(bad)) << bad;
  // Without the length the view would end at the NUL and hold just "a", a good name.
  EXPECT_FALSE(IsSafeChildName(std::string_view("a\0b", 3)));

  EXPECT_EQ(SafeJoin("/data/Resources", "Logo.png"), fs::path("/data/Resources/Logo.png"));
  EXPECT_FALSE(SafeJoin("/data/Resources", "../../etc/passwd"));
  EXPECT_FALSE(SafeJoin("/data/Resources", "/etc/passwd"));
}

TEST(PathsTest, SafeJoinRelativeStaysBelowBase) {
  EXPECT_EQ(SafeJoinRelative("/d", "Sub\\Deeper/File.xml"), fs::path("/d/Sub/Deeper/File.xml"));
  EXPECT_EQ(SafeJoinRelative("/d", "File.xml"), fs::path("/d/File.xml"));
  // A leading separator makes an empty first part, a trailing one an empty last part; "./a" is
  // refused although it would stay below the base.
  for (std::string_view bad : {"", "/abs", "\\abs", "a/../../b", "a//b", "a/", "a\\..\\b", "./a"})
    EXPECT_FALSE(SafeJoinRelative("/d", bad)) << bad;
}

}  // namespace
}  // namespace platform
