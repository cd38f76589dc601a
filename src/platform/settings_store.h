#pragma once

// The settings store: a file-backed tree of keys with typed values, in place of the registry.
//
// Keys are addressed by "\"-separated paths below the root ("Settings",
// "Connections\Router 1"); empty path components are ignored, so "" and "\" name the root.
// Key and value names compare case-insensitively (ASCII) and keep the spelling they were created
// with. Subkeys and values enumerate in that case-insensitive name order.
//
// Every change is written at once (write-through) to the store file, unless a Batch is open:
// then the changes made meanwhile go out in one write when the last batch closes (a batch of
// one thread holds back only that thread's changes). A write first
// copies the current file, if it is intact, to "<file>.bak", then replaces the file atomically
// (temp file, fsync, rename); both get mode 0600. The first write that finds no backup writes
// one too, so a good copy exists from the first save on. A reader therefore sees either the old
// or the new file, never a torn one. When the file is damaged (or cannot be read) at load, it is
// kept aside, renamed "<file>.damaged-YYYY-MM-DDTHH-MM-SS" (UTC; "-2", "-3" ... when taken), so
// no later write replaces it; the tree comes from "<file>.bak" and the load report says both.
//
// File format (UTF-8 text, one line each, "\n" line ends; names and strings are quoted with
// \\ \" \n \r \t and \xHH escapes, so any byte is allowed in them):
//
//   morvantis-settings 1
//   key 2024-05-13T12:00:00.123456789Z                       <- the root, always first
//   key 2024-05-13T12:00:01.000000000Z "Connections"
//   key 2024-05-13T12:00:02.000000000Z "Connections" "Router 1"
//     sz "Host" "10.0.0.1"
//     expand "Folder" "%HOME%\\x"
//     multi "Lines" "first" "second"
//     dword "Port" 0x00000010
//     binary "GUID" 00ff10
//   end crc32 1a2b3c4d
//
// Keys come in depth-first order (a parent before its subkeys) with their last-write time in
// UTC; the values of a key follow its key line. The end line carries the CRC-32 of every byte
// before it and must close the file, so a file cut short at any byte is recognised.
//
// One process should write a store file at a time; other processes call Reload to pick up its
// changes (a write replaces the whole file with this process's tree).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

/// Faults of a store file found while loading it.
enum class SettingsError {
  kTruncated = 1,       ///< the end line is missing: the file was cut short
  kBadChecksum,         ///< the end line's CRC-32 does not match the content
  kBadHeader,           ///< the file does not start with the format header
  kUnsupportedVersion,  ///< a format version this program does not read
  kBadSyntax,           ///< a line that does not parse (the message names it)
};

const std::error_category& SettingsErrorCategory();
std::error_code make_error_code(SettingsError e);

}  // namespace platform

template <>
struct std::is_error_code_enum<platform::SettingsError> : std::true_type {};

namespace platform {

/// The value types of the store (those of the registry).
enum class SettingType {
  kString,        ///< REG_SZ
  kExpandString,  ///< REG_EXPAND_SZ: text with %VARIABLE% references, stored unexpanded
  kMultiString,   ///< REG_MULTI_SZ
  kDword,         ///< REG_DWORD
  kBinary,        ///< REG_BINARY
};

/// One typed value.
class SettingValue {
public:
  static SettingValue String(std::string text);
  static SettingValue ExpandString(std::string text);
  static SettingValue MultiString(std::vector<std::string> items);
  static SettingValue Dword(std::uint32_t number);
  static SettingValue Binary(std::vector<std::uint8_t> bytes);

  SettingType type() const { return type_; }
  /// The text of a kString or kExpandString value, else nullptr.
  const std::string* text() const { return std::get_if<std::string>(&data_); }
  /// The items of a kMultiString value, else nullptr.
  const std::vector<std::string>* items() const {
    return std::get_if<std::vector<std::string>>(&data_);
  }
  /// The number of a kDword value.
  std::optional<std::uint32_t> dword() const;
  /// The bytes of a kBinary value, else nullptr.
  const std::vector<std::uint8_t>* bytes() const {
    return std::get_if<std::vector<std::uint8_t>>(&data_);
  }

  bool operator==(const SettingValue&) const = default;

private:
  using Data = std::variant<std::string, std::vector<std::string>, std::uint32_t,
                            std::vector<std::uint8_t>>;
  SettingValue(SettingType type, Data data) : type_(type), data_(std::move(data)) {}

  SettingType type_;
  Data data_;
};

/// The outcome of loading the store file.
struct SettingsLoadReport {
  std::error_code error;         ///< the store file's fault; clear when it loaded or is absent
  std::string message;           ///< what failed and where, with file names, for the trace
  bool from_backup = false;      ///< the tree came from "<file>.bak"
  std::error_code backup_error;  ///< when the backup was needed but could not be used either
  std::filesystem::path damaged_copy;  ///< where the damaged file was kept; empty when it was not
};

struct SettingsNode;  // a key of the tree; defined in settings_store.cpp

class SettingsStore {
public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  /// Largest store file read or written.
  static constexpr std::size_t kMaxFileBytes = 64u << 20;
  /// Deepest key path (as in the registry).
  static constexpr std::size_t kMaxDepth = 512;

  /// Loads `file` (see last_load for the outcome); a missing file gives an empty store. `clock`
  /// stamps last-write times (system_clock when empty).
  explicit SettingsStore(std::filesystem::path file, Clock clock = {});
  /// Writes changes whose write failed earlier (see Flush).
  ~SettingsStore();
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  const std::filesystem::path& file() const { return file_; }
  /// "<file>.bak": the previous intact version of the file.
  std::filesystem::path backup_file() const;

  /// Reads the file again, replacing the tree (changes not yet written are dropped). When the
  /// file is damaged the backup is used; when that fails too the tree is kept as it is.
  SettingsLoadReport Reload();
  /// Reads the file again when it was replaced since this store last read or wrote it (another
  /// process wrote it), so that values another program keeps there are seen. Conservative:
  /// nothing happens while this store holds changes not yet written or a batch is open (they
  /// are never dropped; a later call tries again), and a damaged or unreadable file is left
  /// alone (neither kept aside nor used; the tree stays). True when the tree was replaced.
  bool RefreshIfChanged();
  /// The report of the latest load (constructor or Reload).
  SettingsLoadReport last_load() const;

  // Reading. A missing key or value, or one of another type, gives nullopt.
  std::optional<SettingValue> GetValue(std::string_view key, std::string_view name) const;
  /// The text of a kString or kExpandString value (unexpanded).
  std::optional<std::string> GetString(std::string_view key, std::string_view name) const;
  std::string GetString(std::string_view key, std::string_view name,
                        std::string_view fallback) const;
  std::optional<std::vector<std::string>> GetMultiString(std::string_view key,
                                                         std::string_view name) const;
  std::optional<std::uint32_t> GetDword(std::string_view key, std::string_view name) const;
  std::uint32_t GetDword(std::string_view key, std::string_view name,
                         std::uint32_t fallback) const;
  std::optional<std::vector<std::uint8_t>> GetBinary(std::string_view key,
                                                     std::string_view name) const;

  bool KeyExists(std::string_view key) const;
  bool ValueExists(std::string_view key, std::string_view name) const;
  /// Names of the subkeys of `key` in name order; empty when the key does not exist.
  std::vector<std::string> SubkeyNames(std::string_view key) const;
  /// Names of the values of `key` in name order; empty when the key does not exist.
  std::vector<std::string> ValueNames(std::string_view key) const;
  /// Names and values of `key` in name order.
  std::vector<std::pair<std::string, SettingValue>> Values(std::string_view key) const;
  /// When the key, one of its values or its list of subkeys last changed.
  std::optional<std::chrono::system_clock::time_point> LastWriteTime(std::string_view key) const;

  // Changing. Each returns the write's error (clear inside a batch); the change stays in
  // memory even when the write fails and goes out with the next write or Flush. Setting a
  // value to what it already holds changes nothing. Missing keys on the path are created.
  std::error_code SetValue(std::string_view key, std::string_view name, SettingValue value);
  std::error_code SetString(std::string_view key, std::string_view name, std::string_view text);
  std::error_code SetExpandString(std::string_view key, std::string_view name,
                                  std::string_view text);
  std::error_code SetMultiString(std::string_view key, std::string_view name,
                                 std::vector<std::string> items);
  std::error_code SetDword(std::string_view key, std::string_view name, std::uint32_t number);
  std::error_code SetBinary(std::string_view key, std::string_view name,
                            std::span<const std::uint8_t> bytes);
  /// Creates the key and any missing parents.
  std::error_code CreateKey(std::string_view key);
  /// std::errc::no_such_file_or_directory when the key or value does not exist.
  std::error_code DeleteValue(std::string_view key, std::string_view name);
  /// Deletes the key with all its subkeys; std::errc::no_such_file_or_directory when absent,
  /// std::errc::invalid_argument for the root.
  std::error_code DeleteKey(std::string_view key);

  /// Writes the tree now when it holds changes not yet written (also inside a batch).
  std::error_code Flush();

  /// What a batch holds back.
  enum class BatchScope {
    kStore,       ///< every change, from any thread
    kThisThread,  ///< the changes of the thread that opened it; a change from another thread
                  ///< is written at once and takes the held-back ones along
  };

  /// Groups changes into one write: while a batch is open, the changes it covers are kept in
  /// memory; closing the last one that holds them back writes them. A thread batch is closed
  /// on the thread that opened it.
  class Batch {
  public:
    explicit Batch(SettingsStore& store, BatchScope scope = BatchScope::kStore);
    /// Commits, when Commit was not called.
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    /// Ends this batch; when it was the last open one, writes the changes and returns the
    /// write's error.
    std::error_code Commit();

  private:
    SettingsStore* store_;
    BatchScope scope_;
  };

private:
  using Node = SettingsNode;

  std::error_code Change(std::string_view key, std::string_view name, SettingValue value);
  // Counts a change and writes it unless a batch holds it back; unlocks `lock`.
  std::error_code CommitChange(std::unique_lock<std::mutex>& lock);
  // Whether an open batch holds back a change made now on this thread (mutex_ held).
  bool HoldsBack() const;
  // Serialises the tree, unlocks `lock` and writes the file unless a newer write did.
  std::error_code WriteTree(std::unique_lock<std::mutex>& lock);
  std::error_code ReplaceFile(const std::string& bytes);
  // Renames the damaged store file to a name no other file has; empty (and `error` set) when
  // it could not be renamed.
  std::filesystem::path KeepDamagedFile(std::error_code& error) const;
  std::chrono::system_clock::time_point Now() const;
  // What identifies one version of the store file on disk.
  struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    bool present = false;
    bool operator==(const FileStamp&) const = default;
  };
  FileStamp StampFile() const;

  const std::filesystem::path file_;
  const Clock clock_;

  mutable std::mutex mutex_;  // guards everything below up to io_mutex_
  std::unique_ptr<Node> root_;
  std::uint64_t generation_ = 0;  // counts changes of the tree
  int batch_depth_ = 0;  // open store-wide batches
  std::vector<std::pair<std::thread::id, int>> thread_batches_;  // open thread batches per thread
  SettingsLoadReport last_load_;

  std::mutex io_mutex_;  // serialises file access; taken before mutex_ when both are held
  std::uint64_t written_generation_ = 0;  // generation of the tree the file holds
  FileStamp file_stamp_;  // the file as this store last read or wrote it (io_mutex_)
};

}  // namespace platform
