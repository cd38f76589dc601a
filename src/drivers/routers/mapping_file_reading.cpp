/*
 * Splits an INI file into a flat list of "key=value" entries in one pass, carrying the current
 * section from line to line. A bad line is left out and reading goes on, while the result keeps
 * the reason for the first one. Reading neither reports nor moves the file: a caller that finds a
 * reason passes it to SayAndKeepAside, which must run before a new file is written in its place.
 */
#include "drivers/routers/mapping_file_reading.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "document/state_files.h"
#include "platform/file_util.h"
#include "platform/ini_file.h"

namespace mapping_file_reading {

namespace {

constexpr std::string_view kMappingBom = "\xEF\xBB\xBF";
constexpr std::size_t kShownLineBytes = 60;

// Counting '\r' as blank lets files with CRLF line ends read like those with LF. The result points
// into the caller's text and is empty when all of it is blank.
std::string_view MappingTrim(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool MappingSameNoCase(std::string_view a, std::string_view b)
{
    // The size check comes first because this std::equal reads as many characters from b as a has.
    // The casts are needed since std::tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

/// The line as a reason shows it: NULs as "\0", cut after 60 bytes.
std::string MappingShownLine(std::string_view line)
{
    // The limit counts bytes of the line, not of the result: 60 NULs are shown as 120 characters.
    std::string shown;
    for (const char c : line.substr(0, kShownLineBytes))
        shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    if (line.size() > kShownLineBytes)
        shown += "...";
    return shown;
}

}  // namespace

std::vector<SEntry> SRead::Section(std::string_view section) const
{
    // A section that occurs twice in the file comes back as one list, because each entry carries
    // its own section name.
    std::vector<SEntry> found;
    for (const SEntry& entry : entries)
        if (MappingSameNoCase(entry.section, section))
            found.push_back(entry);
    return found;
}

void SRead::Damage(std::size_t line, std::string_view what, std::string_view text)
{
    if (damage.empty())
        damage = "line " + std::to_string(line) + " " + std::string(what) + ": \"" + MappingShownLine(text) + "\"";
}

SRead ReadIniEntries(const std::filesystem::path& path, std::initializer_list<std::string_view> sections)
{
    SRead read;
    std::error_code missing;
    // symlink_status does not follow links, so a dangling link counts as existing and goes on to
    // the read instead of passing for a missing file.
    if (std::filesystem::symlink_status(path, missing).type() == std::filesystem::file_type::not_found)
        return read;
    read.exists = true;
    std::string bytes;
    if (const std::error_code error = platform::ReadFileBytes(path, bytes, platform::IniFile::kMaxFileBytes))
    {
        read.damage = "cannot be read: " + error.message();
        return read;
    }
    std::string_view text = bytes;
    // Left in place, the mark would hide the "[" of the first header, and that line would be
    // damage "before the first section".
    if (text.starts_with(kMappingBom))
        text.remove_prefix(kMappingBom.size());
    std::string current;
    bool known = false;
    for (std::size_t number = 1; !text.empty(); ++number)
    {
        const std::size_t cut = text.find('\n');
        const std::string_view raw = text.substr(0, cut);
        // A last line without '\n' gives npos, and npos + 1 wraps to 0: nothing would be removed
        // and the loop would never end.
        text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
        const std::string_view line = MappingTrim(raw);
        // Checked before the comment test, so a NUL inside a comment line is damage too.
        if (line.find('\0') != std::string_view::npos)
        {
            read.Damage(number, "holds a NUL byte", line);
            continue;
        }
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[')
        {
            const std::size_t close = line.find(']');
            // For "[ Abc ]" the bracket is at 6, so 5 characters from position 1 are trimmed to
            // "Abc"; text after the bracket is ignored. Without a bracket the name is empty and
            // the header counts as unknown.
            current = std::string(MappingTrim(line.substr(1, close == std::string_view::npos ? 0 : close - 1)));
            known = close != std::string_view::npos &&
                    std::any_of(sections.begin(), sections.end(),
                                [&](std::string_view name) { return MappingSameNoCase(name, current); });
            if (!known)
                read.Damage(number, "is no section of this file", line);
            continue;
        }
        const std::size_t equals = line.find('=');
        if (current.empty() || equals == std::string_view::npos)
        {
            read.Damage(number, current.empty() ? "lies before the first section" : "is no entry", line);
            continue;
        }
        if (!known)
            continue;  // said at its header
        // Only the first "=" divides: "a = b = c" is stored as "a=b = c". The section keeps the
        // file's spelling, which is why Section compares without case.
        read.entries.push_back({current,
                                std::string(MappingTrim(line.substr(0, equals))) + "=" +
                                    std::string(MappingTrim(line.substr(equals + 1))),
                                number});
    }
    return read;
}

std::filesystem::path SayAndKeepAside(const std::filesystem::path& path, const std::string& reason)
{
    std::error_code kept;
    // Moved aside before the report, so that the one message can name the copy or say why there is
    // none.
    const std::filesystem::path copy = platform::KeepDamagedFile(path, std::chrono::system_clock::now(), kept);
    ReportStateLoadFailure(path, reason + (copy.empty() ? "; not kept aside: " + kept.message()
                                                        : "; kept as \"" + copy.filename().string() + "\""));
    return copy;
}

}  // namespace mapping_file_reading
