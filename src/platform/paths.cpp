/*
 * Chooses the program's folders from environment variables, prepares the private runtime folder,
 * and joins names from outside onto a base folder. The folder choices fall through a chain until a
 * usable value turns up, ending in the password database and the temp folder. The variants taking
 * an EnvLookup hold the logic and the plain ones pass ProcessEnv; past HOME, though, the fallbacks
 * ask the system and not the lookup.
 */
#include "platform/paths.h"

#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/file_util.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> NonEmpty(const EnvLookup& env, const char* name) {
  auto value = env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::optional<fs::path> AbsoluteVariable(const EnvLookup& env, const char* name) {
  auto value = NonEmpty(env, name);
  if (!value || !fs::path(*value).is_absolute()) return std::nullopt;
  return fs::path(*value);
}

fs::path HomeFolder(const EnvLookup& env) {
  if (auto home = AbsoluteVariable(env, "HOME")) return *home;
  // sysconf gives -1 when there is no fixed limit, hence the fallback size.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with `found` null, so both are checked. pw_dir points into
  // `buffer`, and the returned path copies it.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/')
    return fs::path(found->pw_dir);
  // No home at all (a stripped container user): a per-user folder under the temp folder.
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return temp / ("morvantis-" + std::to_string(::getuid()));
}

}  // namespace

std::optional<std::string> ProcessEnv(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

fs::path DataRootFor(const EnvLookup& env) {
  if (auto own = NonEmpty(env, "MORVANTIS_HOME")) {
    std::error_code ec;
    fs::path p = fs::absolute(*own, ec);
    if (ec) return fs::path(*own);
    p = p.lexically_normal();
    // "/srv/mv/a/.." normalises to "/srv/mv/", which has no file name; its parent is "/srv/mv".
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();  // no trailing '/'
    return p;
  }
  return XdgDataHomeFor(env) / "morvantis";
}

fs::path XdgDataHomeFor(const EnvLookup& env) {
  if (auto xdg = AbsoluteVariable(env, "XDG_DATA_HOME")) return *xdg;
  return HomeFolder(env) / ".local" / "share";
}

fs::path DataRoot() { return DataRootFor(ProcessEnv); }

fs::path RuntimeDirFor(const EnvLookup& env) {
  if (auto xdg = AbsoluteVariable(env, "XDG_RUNTIME_DIR")) return *xdg / "morvantis";
  return DataRootFor(env) / "run";
}

fs::path RuntimeDir() { return RuntimeDirFor(ProcessEnv); }

std::error_code EnsureRuntimeDir(const fs::path& dir) {
  if (auto ec = EnsureFolder(dir.parent_path().empty() ? fs::path(".") : dir.parent_path()))
    return ec;
  // An existing entry is no error here; the checks below decide whether it can be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::system_category()};
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return {errno, std::system_category()};
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  // Comes before chmod, so that root does not change another user's folder.
  if (st.st_uid != ::geteuid()) return std::make_error_code(std::errc::permission_denied);
  // The mask includes the setuid, setgid and sticky bits, so 02700 is also reset to 0700.
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return {errno, std::system_category()};
  return {};
}

std::error_code EnsureRuntimeDir() { return EnsureRuntimeDir(RuntimeDir()); }

std::string ComputerName() {
  // The spare zero byte keeps the name terminated even if it was cut.
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return "localhost";
  std::string name(buffer);
  name = name.substr(0, name.find('.'));
  return name.empty() ? "localhost" : name;
}

bool IsSafeChildName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length is given because the set itself holds a NUL, where a plain literal would end.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<fs::path> SafeJoin(const fs::path& base, std::string_view name) {
  if (!IsSafeChildName(name)) return std::nullopt;
  return base / fs::path(name);
}

std::optional<fs::path> SafeJoinRelative(const fs::path& base, std::string_view relative) {
  if (relative.empty()) return std::nullopt;
  fs::path result = base;
  for (;;) {
    const size_t cut = relative.find_first_of("/\\");
    const std::string_view part = relative.substr(0, cut);
    // For "a//b" the second part is empty and for "a/" the last one is, so both are refused.
    if (!IsSafeChildName(part)) return std::nullopt;
    result /= fs::path(part);
    if (cut == std::string_view::npos) return result;
    relative.remove_prefix(cut + 1);
  }
}

}  // namespace platform
