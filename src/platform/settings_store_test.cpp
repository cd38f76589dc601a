/*
 * Drives a SettingsStore against real files in a fresh temporary directory per test and checks
 * both the tree in memory and the bytes on disk. The usual path is to change a store, then open a
 * second instance on the same path, which can know only what was written. The damage tests start
 * from a file holding "new" and a backup holding "old", so the value read back tells which copy
 * was loaded. Two helpers read and write raw bytes around the store, and another builds files with
 * a matching checksum, so that a chosen fault is reached. Change calls return an error code that
 * is false when clear, hence ASSERT_FALSE for success.
 */
#include "platform/settings_store.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platform {
namespace settings_store_test {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Time = std::chrono::system_clock::time_point;

// Gives an empty string for a missing file as well as for an empty one, so a comparison of two
// results proves something only when one of them is known to have content.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Overwrites the file in place, without the store's temp file and rename. The stream closes on
// return, so a store opened afterwards sees all the bytes; the explicit length lets callers pass a
// cut view or bytes containing NUL.
void WriteAll(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Bitwise reflected CRC-32, computed apart from the store's own code so that the two check each
// other. It starts from all ones and returns the complement; the text "123456789" gives cbf43926.
std::uint32_t Crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

// A store file around `body` with a correct end line.
std::string Framed(std::string_view body) {
  // The checksum covers the header and the body up to the start of the end line, so the text must
  // be complete before Crc32 runs. The end line takes 19 characters plus the terminator, which
  // fits the 32-byte buffer.
  std::string text = "morvantis-settings 1\n" + std::string(body);
  char end[32];
  std::snprintf(end, sizeof end, "end crc32 %08x\n", static_cast<unsigned>(Crc32(text)));
  return text + end;
}

// Compiles only where system_clock counts nanoseconds or finer, since a coarser clock has no
// implicit conversion from nanoseconds. The exact time comparisons below depend on that
// resolution.
Time At(long long ns) { return Time{std::chrono::nanoseconds{ns}}; }

class SettingsStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in this string, so the buffer must be writable and
    // dir_ can be taken from it only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "settings_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = dir_ / "settings.reg";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The closure reads now_ at each call, so a test moves the time for later changes by assigning
  // now_. It holds a pointer to the fixture, so a store using it must not outlive the test.
  SettingsStore::Clock FakeClock() {
    return [this] { return now_; };
  }

  std::filesystem::path dir_;
  std::filesystem::path file_;
  // The digits below the second are all in use, so a time that lost precision on its way through
  // the file would no longer compare equal.
  Time now_ = At(1'700'000'000'123'456'789);
};

TEST_F(SettingsStoreTest, EveryTypeAndByteSurvivesASecondInstance) {
  // Holds each byte value once, beginning with NUL, so a text that is cut at a terminator or
  // written without escapes cannot come back equal.
  std::string all_bytes;
  std::vector<std::uint8_t> all_octets;
  for (int i = 0; i < 256; ++i) {
    all_bytes += static_cast<char>(i);
    all_octets.push_back(static_cast<std::uint8_t>(i));
  }
  // Mixes quotes, a backslash, line ends and words that look like the format's own syntax.
  // Unescaped, the line feed would split the value line and the quote would end the string early.
  const std::string awkward = "a=b # c\n\"quoted\" back\\slash\r\ttab\x7f end=";
  // 3 MiB on a single line, well below the 64 MiB file limit, to show that line length has no
  // small bound of its own.
  const std::string long_text(3u << 20, 'x');
  const std::vector<std::pair<std::string, SettingValue>> cases = {
      {"plain", SettingValue::String("10.0.0.1")},
      {"empty", SettingValue::String("")},
      {"awkward", SettingValue::String(awkward)},
      {"every byte", SettingValue::String(all_bytes)},
      {"utf8", SettingValue::String("Régie 2 – Studio ✓")},
      {"long", SettingValue::String(long_text)},
      {"expand", SettingValue::ExpandString("%HOME%\\Firmware")},
      {"multi", SettingValue::MultiString({"first", "", awkward, "last"})},
      {"multi none", SettingValue::MultiString({})},
      {"dword 0", SettingValue::Dword(0)},
      {"dword max", SettingValue::Dword(0xFFFFFFFFu)},
      {"binary", SettingValue::Binary(all_octets)},
      {"binary empty", SettingValue::Binary({})},
      {"", SettingValue::String("the default value")},
      {"name \"with\" = and #\n", SettingValue::Dword(7)},
  };
  // Key names go through the same quoting as values. The one backslash separates two components;
  // the quotes, the control byte and the UTF-8 letter belong to the second name.
  const std::string key = "Connections\\Router \"1\" = #\x01 é";
  {
    SettingsStore store(file_, FakeClock());
    // Gathers the 15 values into one write; with write-through, each change after the long text
    // would write the 3 MiB again.
    SettingsStore::Batch batch(store);
    for (const auto& [name, value] : cases) ASSERT_FALSE(store.SetValue(key, name, value)) << name;
    ASSERT_FALSE(batch.Commit());
  }
  // Opened without the fake clock, so the times compared below can come only from the file.
  SettingsStore reread(file_);
  EXPECT_FALSE(reread.last_load().error) << reread.last_load().message;
  for (const auto& [name, value] : cases) {
    const auto got = reread.GetValue(key, name);
    ASSERT_TRUE(got.has_value()) << name;
    // Equality covers the type as well as the data, so a plain string that came back as an
    // expandable one with the same text would fail.
    EXPECT_TRUE(*got == value) << name;
  }
  EXPECT_EQ(reread.LastWriteTime(key), now_);
  // The clock stands still throughout, so the root, which gained a subkey, carries the same time
  // as the key below it.
  EXPECT_EQ(reread.LastWriteTime(""), now_);
}

TEST_F(SettingsStoreTest, TypedGettersCheckTheType) {
  SettingsStore store(file_);
  ASSERT_FALSE(store.SetDword("Settings", "Port", 16));
  ASSERT_FALSE(store.SetString("Settings", "Name", "Studio"));
  ASSERT_FALSE(store.SetExpandString("Settings", "Folder", "%HOME%"));
  ASSERT_FALSE(store.SetMultiString("Settings", "Lines", {"a", "b"}));
  const std::uint8_t guid[] = {1, 2, 3};
  ASSERT_FALSE(store.SetBinary("Settings", "GUID", guid));

  EXPECT_EQ(store.GetDword("Settings", "Port"), 16u);
  EXPECT_EQ(store.GetDword("Settings", "Name"), std::nullopt);
  // The fallback stands in for a value of another type, not just for a missing one.
  EXPECT_EQ(store.GetDword("Settings", "Name", 5), 5u);
  EXPECT_EQ(store.GetString("Settings", "Port"), std::nullopt);
  EXPECT_EQ(store.GetString("Settings", "Port", "none"), "none");
  EXPECT_EQ(store.GetString("Settings", "Folder"), "%HOME%");  // unexpanded
  EXPECT_EQ(store.GetString("Settings", "Lines"), std::nullopt);
  EXPECT_THAT(store.GetMultiString("Settings", "Lines").value(), ElementsAre("a", "b"));
  EXPECT_EQ(store.GetMultiString("Settings", "Name"), std::nullopt);
  EXPECT_THAT(store.GetBinary("Settings", "GUID").value(), ElementsAre(1, 2, 3));
  EXPECT_EQ(store.GetBinary("Settings", "Lines"), std::nullopt);
  EXPECT_EQ(store.GetString("Missing", "Name"), std::nullopt);
  EXPECT_EQ(store.GetValue("Settings", "Missing"), std::nullopt);

  // A value may change its type.
  ASSERT_FALSE(store.SetString("Settings", "Port", "16"));
  EXPECT_EQ(store.GetDword("Settings", "Port"), std::nullopt);
  EXPECT_EQ(store.GetString("Settings", "Port"), "16");
}

TEST_F(SettingsStoreTest, NamesCompareWithoutCaseAndKeepTheirSpelling) {
  SettingsStore store(file_);
  ASSERT_FALSE(store.SetString("Registered Servers\\Srv2", "Host Name", "alpha"));
  EXPECT_EQ(store.GetString("REGISTERED servers\\sRV2", "host NAME"), "alpha");
  EXPECT_TRUE(store.KeyExists("registered servers"));
  // Splits into an empty part, "Registered Servers", an empty part, "SRV2" and an empty part; with
  // the empty ones ignored it names the same key as the path used above.
  EXPECT_TRUE(store.ValueExists("\\Registered Servers\\\\SRV2\\", "HOST NAME"));

  // Another spelling must find the existing key and value and change only the data. A second entry
  // would show in the lists below, and so would a changed spelling.
  ASSERT_FALSE(store.SetString("registered SERVERS\\srv2", "HOST NAME", "beta"));
  EXPECT_THAT(store.SubkeyNames(""), ElementsAre("Registered Servers"));
  EXPECT_THAT(store.SubkeyNames("Registered Servers"), ElementsAre("Srv2"));
  EXPECT_THAT(store.ValueNames("Registered Servers\\Srv2"), ElementsAre("Host Name"));
  EXPECT_EQ(store.GetString("Registered Servers\\Srv2", "Host Name"), "beta");

  SettingsStore reread(file_);
  EXPECT_EQ(reread.GetString("registered servers\\srv2", "host name"), "beta");
  EXPECT_THAT(reread.SubkeyNames("Registered Servers"), ElementsAre("Srv2"));
}

TEST_F(SettingsStoreTest, EnumeratesInCaseInsensitiveNameOrder) {
  SettingsStore store(file_);
  // Plain byte order would give "Aa", "C", "a", "b", because capitals sort before small letters in
  // ASCII. Without case, "a" precedes "Aa" as its prefix, and "C" comes last.
  for (const char* name : {"b", "C", "a", "Aa"}) {
    ASSERT_FALSE(store.CreateKey(std::string("Connections\\") + name));
    ASSERT_FALSE(store.SetDword("Connections", name, 1));
  }
  EXPECT_THAT(store.SubkeyNames("Connections"), ElementsAre("a", "Aa", "b", "C"));
  EXPECT_THAT(store.ValueNames("Connections"), ElementsAre("a", "Aa", "b", "C"));
  const auto values = store.Values("Connections");
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[3].first, "C");
  EXPECT_EQ(values[3].second.dword(), 1u);
  EXPECT_TRUE(store.SubkeyNames("Missing").empty());
  EXPECT_TRUE(store.ValueNames("Missing").empty());
}

TEST_F(SettingsStoreTest, DeletesValuesAndWholeSubtrees) {
  {
    SettingsStore store(file_);
    ASSERT_FALSE(store.SetDword("Connections\\Router 1", "Port", 1));
    ASSERT_FALSE(store.SetDword("Connections\\Router 1", "Speed", 2));
    // Leaves two further levels under "Router 1", so that deleting it has to take a whole subtree
    // along while its sibling "Router 2" stays.
    ASSERT_FALSE(store.SetDword("Connections\\Router 1\\Deep\\Deeper", "X", 3));
    ASSERT_FALSE(store.SetDword("Connections\\Router 2", "Port", 4));

    EXPECT_FALSE(store.DeleteValue("connections\\router 1", "PORT"));
    EXPECT_EQ(store.DeleteValue("Connections\\Router 1", "Port"), std::errc::no_such_file_or_directory);
    EXPECT_EQ(store.DeleteValue("Nowhere", "Port"), std::errc::no_such_file_or_directory);

    EXPECT_FALSE(store.DeleteKey("CONNECTIONS\\Router 1"));
    EXPECT_EQ(store.DeleteKey("Connections\\Router 1"), std::errc::no_such_file_or_directory);
    EXPECT_EQ(store.DeleteKey("Nowhere\\Router 1"), std::errc::no_such_file_or_directory);
    // A lone separator has no non-empty component, so it names the root, which cannot be deleted.
    EXPECT_EQ(store.DeleteKey("\\"), std::errc::invalid_argument);
  }
  SettingsStore reread(file_);
  EXPECT_FALSE(reread.KeyExists("Connections\\Router 1"));
  EXPECT_FALSE(reread.KeyExists("Connections\\Router 1\\Deep\\Deeper"));
  EXPECT_THAT(reread.SubkeyNames("Connections"), ElementsAre("Router 2"));
  EXPECT_EQ(reread.GetDword("Connections\\Router 2", "Port"), 4u);
}

TEST_F(SettingsStoreTest, LastWriteTimeFollowsChangesOfTheKey) {
  SettingsStore store(file_, FakeClock());
  const Time t1 = now_;
  // Creates both "A" and "A\\B", so the two start with the same time.
  ASSERT_FALSE(store.SetDword("A\\B", "x", 1));
  EXPECT_EQ(store.LastWriteTime("A"), t1);
  EXPECT_EQ(store.LastWriteTime("A\\B"), t1);

  now_ = At(2'000'000'000'000'000'001);
  ASSERT_FALSE(store.SetDword("A\\B", "y", 2));
  EXPECT_EQ(store.LastWriteTime("A\\B"), now_);
  EXPECT_EQ(store.LastWriteTime("A"), t1) << "a value of a subkey leaves the parent alone";

  const Time t2 = now_;
  now_ = At(2'000'000'000'000'000'002);
  // Writes the number "y" already holds, with the clock moved on by one nanosecond, so a stamp
  // taken by mistake would be visible.
  ASSERT_FALSE(store.SetDword("A\\B", "y", 2));
  EXPECT_EQ(store.LastWriteTime("A\\B"), t2) << "an unchanged value is no change";

  ASSERT_FALSE(store.DeleteValue("A\\B", "y"));
  EXPECT_EQ(store.LastWriteTime("A\\B"), now_);

  now_ = At(2'000'000'000'000'000'003);
  ASSERT_FALSE(store.CreateKey("A\\C"));
  EXPECT_EQ(store.LastWriteTime("A"), now_) << "a new subkey changes the parent";
  EXPECT_EQ(store.LastWriteTime("A\\C"), now_);

  // The deleted key has no time left to read, so the change shows on its parent, whose list of
  // subkeys became shorter.
  now_ = At(2'000'000'000'000'000'004);
  ASSERT_FALSE(store.DeleteKey("A\\B"));
  EXPECT_EQ(store.LastWriteTime("A"), now_);
  EXPECT_EQ(store.LastWriteTime("A\\B"), std::nullopt);

  SettingsStore reread(file_);
  EXPECT_EQ(reread.LastWriteTime("A"), now_);
  // "A" now ends in 4 and "A\\C" still in 3, one nanosecond apart, so the file must keep each
  // key's own time to the last digit.
  EXPECT_EQ(reread.LastWriteTime("a\\c"), At(2'000'000'000'000'000'003));
}

TEST_F(SettingsStoreTest, FileAndBackupHaveMode0600) {
  SettingsStore store(file_);
  ASSERT_FALSE(store.SetString("Settings", "Password", "secret"));
  // The second change replaces an existing file, so the mode is checked on a replacement as well
  // as on the backup.
  ASSERT_FALSE(store.SetString("Settings", "Password", "other"));
  for (const auto& path : {file_, store.backup_file()}) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type bits but keeps set-id and sticky bits, so the mode must be
    // exactly 0600.
    EXPECT_EQ(info.st_mode & 07777, 0600u) << path;
  }
}

// Two versions on disk: the backup holds "old", the file holds "new".
class DamagedFileTest : public SettingsStoreTest {
protected:
  // The second write first copies the file holding "old" to the backup, then puts "new" in its
  // place. Both byte strings are taken here as references for damaging the files and comparing
  // them later.
  void SetUp() override {
    SettingsStoreTest::SetUp();
    SettingsStore store(file_);
    ASSERT_FALSE(store.SetString("Settings", "Version", "old"));
    ASSERT_FALSE(store.SetString("Settings", "Version", "new"));
    good_ = ReadAll(file_);
    backup_ = ReadAll(store.backup_file());
    ASSERT_THAT(backup_, HasSubstr("\"old\""));
  }

  // The report must carry the main file's fault even though loading succeeded, and backup_error
  // must stay clear. A SettingsError converts to the expected error code through the
  // is_error_code_enum specialisation.
  void ExpectBackupLoaded(const SettingsStore& store, std::error_code expected) {
    const auto report = store.last_load();
    EXPECT_EQ(report.error, expected) << report.message;
    EXPECT_TRUE(report.from_backup);
    EXPECT_FALSE(report.backup_error);
    EXPECT_THAT(report.message, HasSubstr(file_.string()));
    EXPECT_EQ(store.GetString("Settings", "Version"), "old");
  }

  std::string good_;
  std::string backup_;
};

TEST_F(DamagedFileTest, TruncationAtEveryByteIsDetectedAndTheBackupUsed) {
  // Runs from the empty file to one lacking just the final newline. The short lengths cut inside
  // the header, yet must count as truncated and not as a bad header. Every round writes the file
  // anew, because loading a damaged one moves it aside, and no round changes the store, so the
  // backup stays as it was.
  for (std::size_t size = 0; size < good_.size(); ++size) {
    SCOPED_TRACE("truncated to " + std::to_string(size) + " bytes");
    WriteAll(file_, std::string_view(good_).substr(0, size));
    SettingsStore store(file_);
    ExpectBackupLoaded(store, SettingsError::kTruncated);
  }
}

TEST_F(DamagedFileTest, DamageOfEachKindIsNamed) {
  std::string flipped = good_;
  // "new" becomes "New": the line still parses and the length is unchanged, so nothing but the
  // checksum can tell.
  flipped[flipped.find("new")] = 'N';
  // Cases built with Framed have a correct checksum, so the fault lies in the body alone. The
  // others fix which fault is named when several apply: text after the end line counts as
  // truncated, since the last line is then no end line, while a foreign file without an end line
  // is reported for its header.
  const struct {
    const char* what;
    std::string bytes;
    SettingsError error;
  } cases[] = {
      {"a changed byte", flipped, SettingsError::kBadChecksum},
      {"data after the end line", good_ + "key", SettingsError::kTruncated},
      {"another file", "[Settings]\nVersion=new\n", SettingsError::kBadHeader},
      {"a later version", "morvantis-settings 2\nend crc32 00000000\n",
       SettingsError::kUnsupportedVersion},
      {"bad escape", Framed("key 2024-05-13T12:00:00.000000000Z\n  sz \"a\" \"\\q\"\n"),
       SettingsError::kBadSyntax},
      {"cut escape", Framed("key 2024-05-13T12:00:00.000000000Z\n  sz \"a\" \"\\x4\"\n"),
       SettingsError::kBadSyntax},
      {"open quote", Framed("key 2024-05-13T12:00:00.000000000Z\n  sz \"a\" \"text\n"),
       SettingsError::kBadSyntax},
      {"value before key", Framed("  dword \"a\" 0x1\n"), SettingsError::kBadSyntax},
      {"no root", Framed(""), SettingsError::kBadSyntax},
      {"key before parent",
       Framed("key 2024-05-13T12:00:00.000000000Z\nkey 2024-05-13T12:00:00.000000000Z \"a\" \"b\"\n"),
       SettingsError::kBadSyntax},
      {"key twice",
       Framed("key 2024-05-13T12:00:00.000000000Z\nkey 2024-05-13T12:00:00.000000000Z \"a\"\n"
              "key 2024-05-13T12:00:00.000000000Z \"A\"\n"),
       SettingsError::kBadSyntax},
      {"value twice",
       Framed("key 2024-05-13T12:00:00.000000000Z\n  dword \"a\" 0x1\n  sz \"A\" \"x\"\n"),
       SettingsError::kBadSyntax},
      {"dword too long", Framed("key 2024-05-13T12:00:00.000000000Z\n  dword \"a\" 0x123456789\n"),
       SettingsError::kBadSyntax},
      {"odd hex", Framed("key 2024-05-13T12:00:00.000000000Z\n  binary \"a\" 0a0\n"),
       SettingsError::kBadSyntax},
      {"bad time", Framed("key 2024-02-30T12:00:00.000000000Z\n"), SettingsError::kBadSyntax},
      {"time out of range", Framed("key 9999-01-01T00:00:00.000000000Z\n"),
       SettingsError::kBadSyntax},
      {"backslash in key name",
       Framed("key 2024-05-13T12:00:00.000000000Z\nkey 2024-05-13T12:00:00.000000000Z \"a\\\\b\"\n"),
       SettingsError::kBadSyntax},
      {"unknown kind", Framed("key 2024-05-13T12:00:00.000000000Z\n  qword \"a\" 0x1\n"),
       SettingsError::kBadSyntax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(file_, c.bytes);
    SettingsStore store(file_);
    ExpectBackupLoaded(store, c.error);
  }
}

TEST_F(DamagedFileTest, KeyPathsDeeperThanTheLimitAreRefused) {
  std::string body = "key 2024-05-13T12:00:00.000000000Z\n";
  std::string path;
  // Adds one key per level, parents first, so the order is valid and the only fault is the last
  // line with 513 names against a limit of 512.
  for (std::size_t depth = 1; depth <= SettingsStore::kMaxDepth + 1; ++depth) {
    path += " \"k\"";
    body += "key 2024-05-13T12:00:00.000000000Z" + path + "\n";
  }
  WriteAll(file_, Framed(body));
  SettingsStore store(file_);
  ExpectBackupLoaded(store, SettingsError::kBadSyntax);
  EXPECT_THAT(store.last_load().message, HasSubstr("too deep"));

  std::string deep;
  // Counts from 0 through 512 and so appends 513 names; the trailing separator adds only an empty
  // component, which does not count towards the depth.
  for (std::size_t depth = 0; depth <= SettingsStore::kMaxDepth; ++depth) deep += "k\\";
  EXPECT_EQ(store.CreateKey(deep), std::errc::invalid_argument);
}

TEST_F(DamagedFileTest, OversizedFileIsRefusedUnread) {
  // Growing the file to 67108865 bytes, one over the limit, fills the new part with zeros. The
  // expected error speaks of the size and not of the content, which would be faulty too.
  std::filesystem::resize_file(file_, SettingsStore::kMaxFileBytes + 1);  // sparse
  SettingsStore store(file_);
  ExpectBackupLoaded(store, std::make_error_code(std::errc::file_too_large));
}

TEST_F(DamagedFileTest, NextWriteRepairsTheFileAndKeepsTheGoodBackup) {
  WriteAll(file_, good_.substr(0, good_.size() / 2));
  SettingsStore store(file_);
  ExpectBackupLoaded(store, SettingsError::kTruncated);
  ASSERT_FALSE(store.SetString("Settings", "Other", "x"));
  // A write normally copies the current file to the backup first. Here that would trade the only
  // good copy for half a file, so the backup must be byte for byte what it was.
  EXPECT_EQ(ReadAll(store.backup_file()), backup_) << "the damaged file replaced the backup";

  SettingsStore reread(file_);
  EXPECT_FALSE(reread.last_load().error) << reread.last_load().message;
  // The tree came from the backup, so the new file continues from "old"; "new" was in the damaged
  // file.
  EXPECT_EQ(reread.GetString("Settings", "Version"), "old");
  EXPECT_EQ(reread.GetString("Settings", "Other"), "x");
}

// A damaged file is renamed aside before anything can replace it: the next write makes a new
// file and the damaged bytes stay where the report says, under a name no second damage takes.
TEST_F(DamagedFileTest, TheDamagedFileIsKeptAsideUnderItsOwnName) {
  std::string flipped = good_;
  // Turns the "n" (0x6e) into "o" (0x6f), a one-bit change that only the checksum notices.
  flipped[flipped.find("new")] ^= 0x01;
  std::vector<std::filesystem::path> copies;
  // Both rounds can fall within the same second and then get the same time stamp, which is when
  // the numbered suffix has to keep the names apart.
  for (int round = 0; round < 2; ++round) {
    WriteAll(file_, flipped);
    SettingsStore store(file_);
    ExpectBackupLoaded(store, SettingsError::kBadChecksum);
    const auto report = store.last_load();
    ASSERT_FALSE(report.damaged_copy.empty()) << report.message;
    // The final "2" of the prefix is the first digit of the year, so the check holds whatever the
    // exact time.
    EXPECT_THAT(report.damaged_copy.filename().string(),
                ::testing::StartsWith(file_.filename().string() + ".damaged-2"));
    EXPECT_THAT(report.message, HasSubstr("kept as " + report.damaged_copy.string()));
    // Forces a new store file into the old place; the copy named in the report must not be touched
    // by it.
    ASSERT_FALSE(store.SetString("Settings", "After", "x"));
    EXPECT_EQ(ReadAll(report.damaged_copy), flipped);
    copies.push_back(report.damaged_copy);
  }
  EXPECT_NE(copies[0], copies[1]) << "the second damage replaced the first copy";
  EXPECT_EQ(ReadAll(copies[0]), flipped);
}

TEST_F(DamagedFileTest, ReloadKeepsTheTreeWhenBothCopiesAreDamaged) {
  SettingsStore store(file_);
  ASSERT_EQ(store.GetString("Settings", "Version"), "new");
  // Ten bytes end inside the header line, so neither copy can be used and Reload has nothing to
  // replace the tree with.
  WriteAll(file_, good_.substr(0, 10));
  WriteAll(store.backup_file(), backup_.substr(0, 10));
  const auto report = store.Reload();
  EXPECT_EQ(report.error, SettingsError::kTruncated);
  EXPECT_EQ(report.backup_error, SettingsError::kTruncated);
  EXPECT_FALSE(report.from_backup);
  EXPECT_THAT(report.message, HasSubstr(store.backup_file().string()));
  EXPECT_EQ(store.GetString("Settings", "Version"), "new");
}

// The very first save (the example generator's only one) leaves a good copy as well, so one
// flipped byte in the file loses nothing.
TEST_F(SettingsStoreTest, TheFirstSaveWritesTheBackupToo) {
  {
    SettingsStore store(file_);
    SettingsStore::Batch batch(store);
    ASSERT_FALSE(store.SetString("Settings", "Version", "first"));
    ASSERT_FALSE(batch.Commit());
    // With no earlier version to preserve, the backup must equal the file just written.
    EXPECT_EQ(ReadAll(store.backup_file()), ReadAll(file_));
  }
  std::string bytes = ReadAll(file_);
  // Flips the case bit, making "first" into "First", so the file parses but fails its checksum.
  bytes[bytes.find("first")] ^= 0x20;
  WriteAll(file_, bytes);
  SettingsStore store(file_);
  EXPECT_EQ(store.last_load().error, SettingsError::kBadChecksum);
  EXPECT_TRUE(store.last_load().from_backup);
  EXPECT_EQ(store.GetString("Settings", "Version"), "first");
}

TEST_F(SettingsStoreTest, MissingFileIsAnEmptyStore) {
  SettingsStore store(file_);
  EXPECT_FALSE(store.last_load().error);
  EXPECT_FALSE(store.last_load().from_backup);
  EXPECT_TRUE(store.SubkeyNames("").empty());
  EXPECT_FALSE(std::filesystem::exists(file_)) << "loading alone writes nothing";
}

TEST_F(SettingsStoreTest, BatchWritesOnceWhenTheLastOneCloses) {
  SettingsStore store(file_);
  ASSERT_FALSE(store.SetDword("Settings", "Start", 1));
  const std::string before = ReadAll(file_);
  {
    SettingsStore::Batch outer(store);
    {
      SettingsStore::Batch inner(store);
      for (std::uint32_t i = 0; i < 100; ++i)
        ASSERT_FALSE(store.SetDword("Settings", "N" + std::to_string(i), i));
      // Closing the inner batch reports success without writing, as the outer one still holds the
      // changes back. Its destructor then has nothing left to commit.
      EXPECT_FALSE(inner.Commit());
    }
    EXPECT_EQ(ReadAll(file_), before) << "written while a batch is open";
    EXPECT_EQ(store.GetDword("Settings", "N99"), 99u);
  }
  SettingsStore reread(file_);
  EXPECT_EQ(reread.GetDword("Settings", "N99"), 99u);
  // The backup is the file as it stood before the latest write. Had the 100 changes gone out in
  // several writes, it would hold some of them instead of the state from before the batch.
  EXPECT_EQ(ReadAll(store.backup_file()), before);
}

TEST_F(SettingsStoreTest, AThreadBatchHoldsBackOnlyTheChangesOfItsOwnThread) {
  SettingsStore store(file_);
  ASSERT_FALSE(store.SetDword("Settings", "Start", 1));
  const std::string before = ReadAll(file_);
  // Opens a new store for each question, so the answer comes from the file and not from the tree
  // held in memory.
  auto onDisk = [&](std::string_view name) { return SettingsStore(file_).GetDword("Settings", name); };
  {
    SettingsStore::Batch mine(store, SettingsStore::BatchScope::kThisThread);
    ASSERT_FALSE(store.SetDword("Settings", "Mine", 1));
    {
      // A store-wide batch inside the thread batch: closing it must not write, because this
      // thread's own batch is still open.
      SettingsStore::Batch nested(store);
      ASSERT_FALSE(store.SetDword("Settings", "Nested", 2));
      EXPECT_FALSE(nested.Commit());
    }
    EXPECT_EQ(ReadAll(file_), before) << "written while this thread's batch is open";

    // Joined at once, so the other thread's write is complete before the file is read. The tree is
    // written as a whole, which is why the held-back changes go out with it.
    std::thread other([&] { EXPECT_FALSE(store.SetDword("Settings", "Other", 3)); });
    other.join();
    EXPECT_EQ(onDisk("Other"), 3u) << "another thread's change waits for nobody";
    EXPECT_EQ(onDisk("Mine"), 1u) << "and takes the held-back changes along";
    EXPECT_EQ(onDisk("Nested"), 2u);

    // The other thread's write did not end this batch, so a later change of this thread waits
    // again.
    ASSERT_FALSE(store.SetDword("Settings", "Late", 4));
    EXPECT_EQ(onDisk("Late"), std::nullopt);
    EXPECT_FALSE(store.Flush());
    EXPECT_EQ(onDisk("Late"), 4u) << "Flush writes inside the batch";
    ASSERT_FALSE(store.SetDword("Settings", "Last", 5));
    EXPECT_EQ(onDisk("Last"), std::nullopt);
    EXPECT_FALSE(mine.Commit());
    EXPECT_EQ(onDisk("Last"), 5u);
  }
  ASSERT_FALSE(store.SetDword("Settings", "After", 6));
  EXPECT_EQ(onDisk("After"), 6u) << "write-through again once the batch is closed";
}

TEST_F(SettingsStoreTest, ReloadPicksUpAnotherWritersChanges) {
  // Both stores load before any file exists, so the reader's tree stays empty until it reloads.
  SettingsStore reader(file_);
  SettingsStore writer(file_);
  ASSERT_FALSE(writer.SetString("Special\\RollCall", "State", "up"));
  EXPECT_FALSE(reader.KeyExists("Special\\RollCall"));
  EXPECT_FALSE(reader.Reload().error);
  EXPECT_EQ(reader.GetString("Special\\RollCall", "State"), "up");
  EXPECT_EQ(reader.LastWriteTime("Special\\RollCall"), writer.LastWriteTime("Special\\RollCall"));
}

TEST_F(SettingsStoreTest, ConcurrentWritersAndAReaderNeverSeeATornFile) {
  constexpr int kThreads = 4;
  constexpr int kChanges = 25;
  SettingsStore store(file_);
  std::atomic<bool> done{false};
  std::atomic<int> reloads{0};
  std::thread reader([&] {
    // A separate store on the same path shares no mutex with the writers, so only the atomic
    // replacement of the file protects its reads. A file that does not exist yet is no error
    // either.
    SettingsStore other(file_);
    while (!done.load()) {
      const auto report = other.Reload();
      EXPECT_FALSE(report.error) << report.message;
      ++reloads;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // Each writer has a key of its own, which makes its read-back exact, and all of them share one
    // value to compete for.
    writers.emplace_back([&store, t] {
      const std::string key = "Connections\\Writer " + std::to_string(t);
      for (int i = 0; i < kChanges; ++i) {
        EXPECT_FALSE(store.SetDword(key, "Count", static_cast<std::uint32_t>(i + 1)));
        EXPECT_FALSE(store.SetString("Shared", "Last", key));
        EXPECT_EQ(store.GetDword(key, "Count"), static_cast<std::uint32_t>(i + 1));
        // True for i = 0, 5, 10, 15 and 20. The subkey is created and deleted within one batch,
        // while the other threads' changes may be held back by it too.
        if (i % 5 == 0) {
          SettingsStore::Batch batch(store);
          EXPECT_FALSE(store.SetDword(key + "\\Sub", "I", static_cast<std::uint32_t>(i)));
          EXPECT_FALSE(store.DeleteKey(key + "\\Sub"));
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  // Set only after the writers have ended, so the reader keeps reloading for as long as files are
  // being replaced.
  done = true;
  reader.join();
  EXPECT_GT(reloads.load(), 0);

  SettingsStore reread(file_);
  EXPECT_FALSE(reread.last_load().error) << reread.last_load().message;
  for (int t = 0; t < kThreads; ++t) {
    const std::string key = "Connections\\Writer " + std::to_string(t);
    EXPECT_EQ(reread.GetDword(key, "Count"), static_cast<std::uint32_t>(kChanges)) << key;
    EXPECT_FALSE(reread.KeyExists(key + "\\Sub"));
  }
  // Which writer came last is not determined, so only the common start of the name is checked.
  EXPECT_THAT(reread.GetString("Shared", "Last", ""), HasSubstr("Connections\\Writer "));
}

TEST_F(SettingsStoreTest, RefreshReadsOnlyAFileAnotherWriterReplacedAndDropsNothing) {
  SettingsStore reader(file_, FakeClock());
  EXPECT_FALSE(reader.RefreshIfChanged()) << "no file yet";
  ASSERT_FALSE(reader.SetString("Mine", "A", "1"));
  EXPECT_FALSE(reader.RefreshIfChanged()) << "its own write is not a change";

  {
    SettingsStore writer(file_, FakeClock());
    // Moves the shared clock on, so the time found after the refresh can be told from that of the
    // reader's own earlier write.
    now_ += std::chrono::seconds(5);
    ASSERT_FALSE(writer.SetDword("Other\\State", "TTL", 7000));
  }
  EXPECT_TRUE(reader.RefreshIfChanged());
  EXPECT_EQ(reader.GetDword("Other\\State", "TTL"), 7000u);
  EXPECT_EQ(reader.LastWriteTime("Other\\State"), now_);
  // Survives the refresh because the writer loaded the file, with this value in it, before writing
  // its own tree.
  EXPECT_EQ(reader.GetString("Mine", "A"), "1");
  EXPECT_FALSE(reader.RefreshIfChanged()) << "unchanged since";

  // A change held back by a batch is never dropped: the refresh waits for it.
  {
    SettingsStore::Batch batch(reader);
    ASSERT_FALSE(reader.SetString("Mine", "B", "2"));
    {
      SettingsStore writer(file_, FakeClock());
      ASSERT_FALSE(writer.SetDword("Other\\State", "TTL", 8000));
    }
    // The file did change, but adopting it would lose "B", which exists only in memory. When the
    // batch closes, the reader's whole tree replaces the file, including its older TTL of 7000.
    EXPECT_FALSE(reader.RefreshIfChanged());
    EXPECT_EQ(reader.GetString("Mine", "B"), "2");
  }
  EXPECT_EQ(SettingsStore(file_).GetString("Mine", "B"), "2") << "the batch wrote its tree";

  // A damaged file is neither used nor moved aside.
  WriteAll(file_, "morvantis-settings 1\nkey");
  EXPECT_FALSE(reader.RefreshIfChanged());
  EXPECT_EQ(reader.GetString("Mine", "B"), "2");
  EXPECT_TRUE(std::filesystem::exists(file_));
  size_t entries = 0;
  // Counting the directory entries also shows that no temporary file was left behind by the
  // earlier writes.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 2u) << "the file and its backup, nothing kept aside";
}

}  // namespace
}  // namespace platform
