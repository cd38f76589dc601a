#pragma once

// Where the system keeps its files, the computer's name, and safe joining of outside names.
//
// Data root: $MORVANTIS_HOME, else $XDG_DATA_HOME/morvantis, else ~/.local/share/morvantis
// (home from $HOME, else the password database). It holds the program folders (Resources,
// Configurations, LogFiles, ...). Runtime folder (instance locks, trace socket):
// $XDG_RUNTIME_DIR/morvantis, else <data root>/run.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

/// Looks up an environment variable; nullopt when unset. Lets tests supply their own.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

/// The process environment.
std::optional<std::string> ProcessEnv(const char* name);

/// The data root, from the process environment. Always absolute.
std::filesystem::path DataRoot();
/// The data root for the given environment. Empty variables count as unset; XDG variables that
/// are not absolute are ignored (as the XDG rules say); a relative MORVANTIS_HOME is taken from
/// the current folder.
std::filesystem::path DataRootFor(const EnvLookup& env);

/// The user's data home of the freedesktop rules: $XDG_DATA_HOME when absolute, else
/// ~/.local/share (the desktop's MIME packages and application entries live below it).
std::filesystem::path XdgDataHomeFor(const EnvLookup& env);

/// The runtime folder, from the process environment (not created).
std::filesystem::path RuntimeDir();
/// The runtime folder for the given environment.
std::filesystem::path RuntimeDirFor(const EnvLookup& env);

/// Creates RuntimeDir() (and missing parents) and makes sure it is a folder owned by this user
/// with mode 0700: a looser mode is tightened; one owned by someone else is refused
/// (std::errc::permission_denied), since locks and the trace socket live there.
std::error_code EnsureRuntimeDir();
/// The same for a given folder.
std::error_code EnsureRuntimeDir(const std::filesystem::path& dir);

/// The computer's name: the host name up to its first '.', without the domain, in the case the
/// system reports it (not upper-cased as Windows shows computer names), so it matches what other
/// tools on the host show. "localhost" if the host name cannot be read.
std::string ComputerName();

/// True when `name` can be joined onto a folder as one entry inside it: not empty, not "." or
/// "..", and without '/', '\\' or NUL (so never absolute and never a path of several parts).
bool IsSafeChildName(std::string_view name);

/// base / name when IsSafeChildName(name), else nullopt.
std::optional<std::filesystem::path> SafeJoin(const std::filesystem::path& base,
                                              std::string_view name);

/// base joined with a relative path of several parts separated by '/' or '\\' (as names written
/// on Windows come); every part must be a safe child name (so no empty part, no leading or
/// trailing separator), and the result stays below `base`.
std::optional<std::filesystem::path> SafeJoinRelative(const std::filesystem::path& base,
                                                      std::string_view relative);

}  // namespace platform
