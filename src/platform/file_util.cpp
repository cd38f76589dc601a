/*
 * Wraps POSIX file calls so that failures come back as error codes and a replaced file is seen
 * either old or new, never half written. Both replacing functions follow the same order: fill or
 * open the new file, fsync it, rename it over the target, then fsync the folder. The small helpers
 * at the top retry calls interrupted by signals and own the descriptors. No state is shared
 * between calls except the file names on disk, so two writers of one target would meet at the same
 * temp name.
 */
#include "platform/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {
namespace {

// Must run directly after the failing call, before anything else can change errno. In a return
// statement it is evaluated before local descriptors are closed, so their close cannot disturb the
// value.
std::error_code LastError() { return {errno, std::system_category()}; }

// Closes on scope exit; Release() hands over the descriptor for a checked close.
class FileDescriptor {
public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Closes now and reports a close failure (which can carry a delayed write error).
  std::error_code Close() {
    int fd = fd_;
    // Forgetting the descriptor before closing it keeps the destructor from closing the same
    // number again, which by then could belong to another open file.
    fd_ = -1;
    // EINTR counts as success and is not retried: Linux has already released the descriptor at
    // that point.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return LastError();
    return {};
  }

private:
  int fd_;
};

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Loops because write may take fewer bytes than asked: if 10 bytes are passed and 4 are written,
// the view shrinks to the remaining 6. Empty input succeeds without a write.
std::error_code WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    // A write of 0 bytes would leave the view unchanged and repeat forever, so it ends as an I/O
    // error.
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::error_code SyncDescriptor(int fd) {
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    return LastError();
  }
  return {};
}

std::filesystem::path FolderOf(const std::filesystem::path& file) {
  std::filesystem::path parent = file.parent_path();
  // A bare name such as "a.ini" has an empty parent, which open would reject; "." names the
  // current folder instead.
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// Makes a rename durable. File systems that cannot sync a folder (EINVAL) are not an error.
std::error_code SyncFolderOf(const std::filesystem::path& file) {
  FileDescriptor dir(OpenRetrying(FolderOf(file).c_str(), O_RDONLY | O_DIRECTORY));
  if (!dir.Valid()) return LastError();
  std::error_code ec = SyncDescriptor(dir.Get());
  if (ec == std::errc::invalid_argument) ec.clear();
  return ec;
}

// Creates the temp file exclusively and fills it; `created` tells the caller whether a file of
// ours now exists there to clean up.
std::error_code WriteTempFile(const std::filesystem::path& temp, std::string_view bytes,
                              unsigned mode, bool& created) {
  // O_EXCL makes the open fail if the name exists, even as a symbolic link, so the bytes never go
  // through a link to some other file.
  const int flags = O_WRONLY | O_CREAT | O_EXCL;
  int raw = OpenRetrying(temp.c_str(), flags, static_cast<mode_t>(mode));
  if (raw < 0 && errno == EEXIST) {
    // Left over from an interrupted write: replace it. A folder of that name is not removed.
    if (::unlink(temp.c_str()) != 0) return LastError();
    raw = OpenRetrying(temp.c_str(), flags, static_cast<mode_t>(mode));
  }
  if (raw < 0) return LastError();
  // Set only once the open has succeeded. Until then whatever holds the temp name is not ours, and
  // the caller must not delete it.
  created = true;
  FileDescriptor fd(raw);
  // The mode given to open is reduced by the umask; fchmod sets it exactly. With umask 022, 0666
  // would otherwise end as 0644.
  if (::fchmod(fd.Get(), static_cast<mode_t>(mode)) != 0) return LastError();
  if (auto ec = WriteAll(fd.Get(), bytes)) return ec;
  // The data must be on disk before the rename, or a crash could leave the target's name pointing
  // at an empty or partial file.
  if (auto ec = SyncDescriptor(fd.Get())) return ec;
  return fd.Close();
}

timespec ToTimespec(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(when.time_since_epoch());
  // Rounds down, not toward zero, so that tv_nsec stays within 0 to 999999999 for times before
  // 1970. For example, -86399.75 s becomes -86400 s plus 250000000 ns.
  auto secs = floor<seconds>(ns);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(secs.count());
  ts.tv_nsec = static_cast<long>((ns - secs).count());
  return ts;
}

}  // namespace

std::filesystem::path TempPathFor(const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  // Appends to the name itself; the / operator would make ".new" a child of the target. Staying in
  // the same folder keeps the later rename on one file system.
  temp += ".new";
  return temp;
}

std::error_code WriteFileAtomic(const std::filesystem::path& target, std::string_view bytes,
                                unsigned mode) {
  // Rejects an empty path and one ending in a slash, since neither names a file to replace.
  if (target.empty() || !target.has_filename())
    return std::make_error_code(std::errc::invalid_argument);
  const std::filesystem::path temp = TempPathFor(target);
  bool created = false;
  std::error_code ec = WriteTempFile(temp, bytes, mode, created);
  if (!ec && ::rename(temp.c_str(), target.c_str()) != 0) ec = LastError();
  if (ec) {
    if (created) ::unlink(temp.c_str());
    return ec;
  }
  return SyncFolderOf(target);
}

std::error_code ReplaceFileWith(const std::filesystem::path& newFile,
                                const std::filesystem::path& target) {
  {
    FileDescriptor fd(OpenRetrying(newFile.c_str(), O_RDONLY));
    if (!fd.Valid()) return LastError();
    // The fsync covers data written earlier through other descriptors, because it applies to the
    // file and not to this descriptor.
    if (auto ec = SyncDescriptor(fd.Get())) return ec;
  }
  if (::rename(newFile.c_str(), target.c_str()) != 0) return LastError();
  return SyncFolderOf(target);
}

std::error_code ReadFileBytes(const std::filesystem::path& path, std::string& out,
                              size_t maxBytes) {
  out.clear();
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
  FileDescriptor fd(OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK));
  if (!fd.Valid()) return LastError();
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return LastError();
  if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > maxBytes)
    return std::make_error_code(std::errc::file_too_large);

  // Collected in a local string, so an error return midway leaves `out` empty.
  std::string data;
  data.resize(static_cast<size_t>(st.st_size));
  size_t used = 0;
  char probe[4096];
  for (;;) {
    // Read into the buffer sized from fstat, then probe for bytes beyond it (the file may have
    // grown, or report a size of 0 like files under /proc).
    char* dst = used < data.size() ? data.data() + used : probe;
    size_t room = used < data.size() ? data.size() - used : sizeof probe;
    ssize_t n = ::read(fd.Get(), dst, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (n == 0) break;
    size_t got = static_cast<size_t>(n);
    if (dst == probe) {
      // `used` never exceeds `maxBytes` here, so the subtraction cannot wrap. With a cap of 10, a
      // reported size of 0 and 50 bytes read, 50 > 10 refuses the file.
      if (got > maxBytes - used) return std::make_error_code(std::errc::file_too_large);
      data.append(probe, got);
    }
    used += got;
  }
  // Cuts off the unread tail if the file shrank after fstat.
  data.resize(used);
  out = std::move(data);
  return {};
}

std::error_code GetFileModificationTime(const std::filesystem::path& path,
                                        std::chrono::system_clock::time_point& out) {
  using namespace std::chrono;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return LastError();
  auto since = seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec);
  out = system_clock::time_point(duration_cast<system_clock::duration>(since));
  return {};
}

std::error_code SetFileModificationTime(const std::filesystem::path& path,
                                        std::chrono::system_clock::time_point when) {
  timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT tells utimensat to leave the access time as it is; tv_sec is then ignored.
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = ToTimespec(when);
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return LastError();
  return {};
}

std::filesystem::path KeepDamagedFile(const std::filesystem::path& file, std::chrono::system_clock::time_point now,
                                      std::error_code& error) {
  using namespace std::chrono;
  const auto seconds = time_point_cast<std::chrono::seconds>(now);
  // Splits the time into midnight of its UTC day and the rest. 1700000000 s gives 2023-11-14 and
  // 22:13:20, so the stamp reads 2023-11-14T22-13-20.
  const sys_days day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss<std::chrono::seconds> time{seconds - day};
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02d-%02d-%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  const std::string base = file.string() + ".damaged-" + stamp;
  for (int n = 1; n < 10000; ++n) {
    std::filesystem::path copy = n == 1 ? base : base + "-" + std::to_string(n);
    std::error_code ignored;
    // Only a definite "not found" counts as free, because rename would silently replace an
    // existing file. The link itself is checked, so a dangling link also counts as taken.
    if (std::filesystem::symlink_status(copy, ignored).type() != std::filesystem::file_type::not_found)
      continue;
    std::filesystem::rename(file, copy, error);
    return error ? std::filesystem::path() : copy;
  }
  error = std::make_error_code(std::errc::file_exists);
  return {};
}

std::error_code EnsureFolder(const std::filesystem::path& path, unsigned mode) {
  if (path.empty()) return std::make_error_code(std::errc::invalid_argument);
  std::filesystem::path sofar;
  // Walks from the root down, creating one level per step. Normalising first resolves "a/../d" to
  // "d" by text alone, so "a" is not created on the way.
  for (const auto& part : path.lexically_normal()) {
    sofar /= part;
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    if (::mkdir(sofar.c_str(), static_cast<mode_t>(mode)) == 0) continue;
    // Trying mkdir first and accepting EEXIST afterwards means that another process creating the
    // same folder in between does no harm.
    if (errno != EEXIST) return LastError();
    struct stat st {};
    // stat follows links, so a link to a folder passes as a folder.
    if (::stat(sofar.c_str(), &st) != 0) return LastError();
    if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  }
  return {};
}

}  // namespace platform
