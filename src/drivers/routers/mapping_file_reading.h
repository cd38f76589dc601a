// Reading the INI mapping files of the "Mapping" folder (Harris LRC, Norv) without writing them.
// A file that does not parse is said once ("Load Failed on "<path>" - <reason>" in the daily
// log and the trace) and kept aside as "<file>.damaged-<UTC time>" before anything writes a new
// one; the driver runs on with the entries that parsed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace mapping_file_reading {

/// One entry of a known section: "key=value" with the blanks around the first "=" and at the
/// ends removed (as IniDocument::Section gives it), with its line number (from 1).
struct SEntry
{
    std::string section;
    std::string entry;
    std::size_t line = 0;
};

/// What a read found: the entries of the known sections, in file order, and why the file does
/// not parse (empty when it does). `exists` is false for a missing file, which is no damage.
struct SRead
{
    std::vector<SEntry> entries;
    std::string damage;
    bool exists = false;

    /// The entries of one section (names compare without case).
    std::vector<SEntry> Section(std::string_view section) const;
    /// Records the first damage only: later lines are still read.
    void Damage(std::size_t line, std::string_view what, std::string_view text);
};

/// Reads the file (at most 64 MB) and splits it into entries of `sections`. Damage: a file that
/// cannot be read (a folder in its place), a NUL byte, a section header that is not one of
/// `sections`, a line before the first header or one without "=". The lines with damage are
/// left out; the others are listed.
SRead ReadIniEntries(const std::filesystem::path& path, std::initializer_list<std::string_view> sections);

/// Says the damage ("Load Failed on "<path>" - <reason>; kept as "<copy>"") and keeps the file
/// aside. The copy's path; empty when it could not be renamed (said as well).
std::filesystem::path SayAndKeepAside(const std::filesystem::path& path, const std::string& reason);

}  // namespace mapping_file_reading
