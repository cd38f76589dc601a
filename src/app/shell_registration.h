// The configuration file type made known to the desktop, so that a ".zez" file opens in this
// program: the freedesktop forms of the shell's file-type keys, below the user's data home.
//
//     <data home>/mime/packages/morvantis.xml     shared-mime-info package: the type, its glob
//                                                 and the document's file type name
//     <data home>/applications/morvantis.desktop  desktop entry: "<program> %f" opens the file
//
// Written at start-up, only with the editor (a desktop to open files from), only when the bytes
// differ from what is there; the MIME database is updated only after its package changed. The
// shell's print verbs have no counterpart (a configuration is not printed from the desktop), nor
// has the DDE switch: the desktop starts the program with the file, which the command line opens
// (a second start ends through the instance lock).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace shell_registration {

inline constexpr char kMimeType[] = "application/x-morvantis-configuration";
inline constexpr char kMimePackageName[] = "morvantis.xml";
inline constexpr char kDesktopEntryName[] = "morvantis.desktop";

/// The two files' bytes.
struct SFiles
{
    std::string mimePackage;
    std::string desktopEntry;
};

/// The files for the main template's document string (seven parts separated by line feeds:
/// title, document name, new-file name, filter name, filter extension, file type identifier, file
/// type name), the application's name and the program file's full path. Nothing (nullopt) when
/// the file type identifier or the filter extension is empty.
std::optional<SFiles> BuildFiles(std::string_view documentString, std::string_view applicationName,
                                 const std::string& programFile);

/// `path` as one argument of a desktop entry's Exec key: as it stands when it holds no reserved
/// character, else in double quotes with '"', '`', '$' and '\' escaped; '%' doubled, and the
/// string escapes of the key applied on top.
std::string ExecArgument(std::string_view path);

/// Runs a program with its arguments (no shell); its wait status, or an error.
using RunProgram = std::function<std::error_code(const std::vector<std::string>& arguments)>;

/// What one registration did.
struct SResult
{
    std::vector<std::filesystem::path> written;
    /// "<file> not written (<reason>)" and the MIME database update's failure, if any.
    std::vector<std::string> problems;
};

/// Writes the files below `dataHome` where their bytes differ (crash-safe: temp file, rename),
/// then runs "update-mime-database <dataHome>/mime" through `run` when the package changed.
SResult Write(const SFiles& files, const std::filesystem::path& dataHome, const RunProgram& run);

/// Runs arguments[0], looked up on PATH, and waits for it: an error when it is not found, could
/// not be started or did not exit 0.
std::error_code RunFromPath(const std::vector<std::string>& arguments);

}  // namespace shell_registration
