#pragma once

// File helpers: atomic replacement, size-capped reads, modification times, folder creation.
// Every function reports failure through std::error_code (errno values, system category) and
// never throws.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

/// Writes `bytes` to "<target>.new" in the target's folder (exclusive create; a stale ".new"
/// left by an earlier crash is removed first), fsyncs it, renames it over `target` and fsyncs
/// the folder.
/// The new file gets exactly `mode` (not reduced by the umask). On failure before the rename the
/// old target is untouched and the temp file is removed. A failure to fsync the folder after the
/// rename is still reported, although the target then already holds the new bytes.
std::error_code WriteFileAtomic(const std::filesystem::path& target, std::string_view bytes,
                                unsigned mode = 0644);

/// Moves a finished file (typically "<target>.new") over `target` in one rename: fsyncs the new
/// file, renames, then fsyncs the target's folder. Both must be on the same file system (EXDEV
/// otherwise). On failure the target is untouched and `newFile` is left in place.
std::error_code ReplaceFileWith(const std::filesystem::path& newFile,
                                const std::filesystem::path& target);

/// The path WriteFileAtomic writes first: "<target>.new".
std::filesystem::path TempPathFor(const std::filesystem::path& target);

/// Reads a whole regular file into `out`. Refuses (std::errc::file_too_large) a file larger than
/// `maxBytes`, also one that grows past it while being read, and refuses anything that is not a
/// regular file (std::errc::invalid_argument; a folder gives std::errc::is_a_directory).
/// `out` holds the file on success and is empty after a failure.
std::error_code ReadFileBytes(const std::filesystem::path& path, std::string& out, size_t maxBytes);

/// The file's last modification time (follows symbolic links), nanosecond precision.
std::error_code GetFileModificationTime(const std::filesystem::path& path,
                                        std::chrono::system_clock::time_point& out);

/// Sets the file's modification time, leaving its access time alone.
std::error_code SetFileModificationTime(const std::filesystem::path& path,
                                        std::chrono::system_clock::time_point when);

/// Keeps a damaged file aside: renames `file` to "<file>.damaged-YYYY-MM-DDTHH-MM-SS" (`now` in
/// UTC; "-2", "-3" ... appended when that name is taken), so that nothing written later replaces
/// it. The new name; empty, with `error` set, when the rename failed.
std::filesystem::path KeepDamagedFile(const std::filesystem::path& file, std::chrono::system_clock::time_point now,
                                      std::error_code& error);

/// Creates `path` and any missing parents (new folders get `mode`, reduced by the umask).
/// Success when it already is a folder (or a link to one); std::errc::not_a_directory when it or
/// a parent exists as something else.
std::error_code EnsureFolder(const std::filesystem::path& path, unsigned mode = 0755);

}  // namespace platform
