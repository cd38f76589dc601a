/*
 * Registers a document type with a freedesktop system by building two texts, a MIME package and a
 * desktop entry, and storing them under the data folder. BuildFiles only makes the texts; Write
 * compares them with what is on disk, replaces what differs and then has the MIME database rebuilt
 * if the package changed. The rebuild goes through a function passed in, and RunFromPath has the
 * matching form: it finds a program on PATH, runs it and waits. Write collects failures as
 * messages instead of stopping at the first.
 */
#include "app/shell_registration.h"

#include <sys/wait.h>

#include "app/instance_control.h"
#include "core/markup_writer.h"
#include "platform/file_util.h"

namespace shell_registration {
namespace {

namespace fs = std::filesystem;

// The registered files are a few hundred bytes; anything larger there is not ours as it stands.
constexpr size_t kMaxExistingBytes = 1u << 20;

// Keeps empty parts, so positions stay fixed: "a\n\nb" gives three parts and an empty text gives
// one. The views point into the text, which must outlive them.
std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> parts;
    for (size_t start = 0;;)
    {
        const size_t end = text.find('\n', start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// A value of a desktop entry's string key holds no line breaks.
std::string OneLine(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c == '\n' || c == '\r')
            c = ' ';
    return out;
}

// A failed read, as for a missing file, counts as different, so the file gets written.
bool SameBytes(const fs::path& file, const std::string& bytes)
{
    std::string existing;
    return !platform::ReadFileBytes(file, existing, kMaxExistingBytes) && existing == bytes;
}

std::string NotWritten(const fs::path& file, const std::error_code& error)
{
    return file.string() + " not written (" + error.message() + ")";
}

}  // namespace

// Works in two passes whose order matters. For the path /a $b the first gives "/a \$b" with its
// quotes, and the second doubles the backslash to "/a \\$b". A reader undoes them in reverse.
std::string ExecArgument(std::string_view path)
{
    // Reserved characters of the Exec key's quoting rule.
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string argument;
    const bool quote = path.find_first_of(kReserved) != std::string_view::npos;
    if (quote)
        argument += '"';
    for (const char c : path)
    {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            argument += '\\';
        // A percent sign starts a field code in an Exec line, quoted or not, so a literal one is
        // doubled.
        if (c == '%')
            argument += '%';
        argument += c;
    }
    if (quote)
        argument += '"';
    // The key's string escapes come on top of the quoting: every backslash doubled.
    std::string value;
    for (const char c : argument)
    {
        if (c == '\\')
            value += '\\';
        value += c;
    }
    return value;
}

std::optional<SFiles> BuildFiles(std::string_view documentString, std::string_view applicationName,
                                 const std::string& programFile)
{
    const std::vector<std::string_view> parts = SplitLines(documentString);
    const std::string_view extension = parts.size() > 4 ? parts[4] : std::string_view{};
    const std::string_view typeId = parts.size() > 5 ? parts[5] : std::string_view{};
    // The type id stands in only when the seventh part is missing; an empty seventh part stays an
    // empty name.
    const std::string_view typeName = parts.size() > 6 ? parts[6] : typeId;
    if (typeId.empty() || extension.empty())
        return std::nullopt;

    SFiles files;
    files.mimePackage = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                        "  <mime-type type=\"" +
                        std::string(kMimeType) +
                        "\">\n"
                        "    <comment>" +
                        CMarkupWriter::Escape(typeName) +
                        "</comment>\n"
                        "    <glob pattern=\"*" +
                        CMarkupWriter::Escape(extension) +
                        "\"/>\n"
                        "  </mime-type>\n"
                        "</mime-info>\n";
    files.desktopEntry = "[Desktop Entry]\n"
                         "Type=Application\n"
                         "Name=" +
                         OneLine(applicationName) +
                         "\n"
                         "Exec=" +
                         ExecArgument(programFile) +
                         " %f\n"
                         "MimeType=" +
                         std::string(kMimeType) +
                         ";\n"
                         "Terminal=false\n";
    return files;
}

SResult Write(const SFiles& files, const fs::path& dataHome, const RunProgram& run)
{
    SResult result;
    const fs::path mime = dataHome / "mime";
    const struct
    {
        fs::path file;
        // A reference into files, which outlives this array.
        const std::string& bytes;
    } targets[] = {{mime / "packages" / kMimePackageName, files.mimePackage},
                   {dataHome / "applications" / kDesktopEntryName, files.desktopEntry}};
    bool packageChanged = false;
    for (const auto& target : targets)
    {
        // Unchanged files are left alone, so a repeated call writes nothing and starts no database
        // update.
        if (SameBytes(target.file, target.bytes))
            continue;
        std::error_code error = platform::EnsureFolder(target.file.parent_path());
        if (!error)
            error = platform::WriteFileAtomic(target.file, target.bytes);
        if (error)
        {
            result.problems.push_back(NotWritten(target.file, error));
            // Goes on to the other file, as one failure does not rule out the other.
            continue;
        }
        result.written.push_back(target.file);
        // Compares addresses to recognise the package, so the loop must go over references; a copy
        // would never match.
        packageChanged |= &target == &targets[0];
    }
    // The update reads the package from disk, so it has to follow the writing. An empty run
    // function skips it.
    if (packageChanged && run)
        if (const std::error_code error = run({"update-mime-database", mime.string()}))
            result.problems.push_back("update-mime-database " + mime.string() + " failed (" + error.message() + ")");
    return result;
}

std::error_code RunFromPath(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return std::make_error_code(std::errc::invalid_argument);
    const std::filesystem::path program = FindProgramOnPath(arguments[0]);
    if (program.empty())
        return std::make_error_code(std::errc::no_such_file_or_directory);
    std::error_code error;
    // Argument 0 stays the name as given; only the program to execute takes the path that was
    // found.
    const pid_t pid = SpawnProcess({program.string(), arguments}, error);
    if (pid < 0)
        return error;
    const std::optional<int> status = WaitForProcess(pid);
    if (!status)
        return {errno, std::system_category()};
    // Death by a signal and a non-zero exit both become io_error; the exact status is not passed
    // on.
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return std::make_error_code(std::errc::io_error);
    return {};
}

}  // namespace shell_registration
