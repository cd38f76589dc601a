#pragma once

// INI ("private profile") files: sections in square brackets, one "key=value" entry a line.
//
// Section and key names compare case-insensitively (ASCII); blanks around names, around the
// first "=" and at the ends of a value are not part of them. Lines starting with ";" or "#"
// are comments. Only the first section of a name is read and written (as the profile
// functions did); lines before the first section belong to none. An edit rewrites only the
// lines it concerns: other sections, their order, blank lines and comments stay as they were,
// as do a UTF-8 byte-order mark and CRLF line ends found in the file.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

/// The text of one INI file, held as its lines.
class IniDocument {
public:
  /// Splits text into lines; accepts "\n" and "\r\n" line ends and a UTF-8 byte-order mark.
  static IniDocument Parse(std::string_view text);
  /// The text again, with the line ends and byte-order mark the parsed text had.
  std::string Serialize() const;

  /// The value of a key, with one pair of enclosing quotes (" or ') removed.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  /// The entries of a section as "key=value" lines (blanks around the first "=" and at the
  /// ends removed; lines without "=" as they are, trimmed), without comments and blank lines.
  /// Empty when the section does not exist.
  std::vector<std::string> Section(std::string_view section) const;
  std::vector<std::string> SectionNames() const;
  bool HasSection(std::string_view section) const;

  /// Sets a key, adding it (and the section, at the end) when missing. std::errc::invalid_argument
  /// for an empty section or key, a section name with "]", a key with "=" or starting with "[",
  /// ";" or "#", and any line break.
  std::error_code Set(std::string_view section, std::string_view key, std::string_view value);
  /// Replaces the entries of a section with `lines` (comments between its old entries go too),
  /// adding the section at the end when missing. Same refusals as Set; a line may not be empty
  /// or start with "[".
  std::error_code ReplaceSection(std::string_view section, std::span<const std::string> lines);
  /// Replaces everything between the section's header and the next header (its entries and
  /// the blank lines and comments after them) with `lines`, adding the section when missing.
  /// Lines may be blank (a one-blank line separates groups); other refusals as ReplaceSection.
  std::error_code ReplaceSectionText(std::string_view section, std::span<const std::string> lines);
  /// Removes every entry of the key from the section; false when there was none.
  bool EraseKey(std::string_view section, std::string_view key);
  /// Removes every section of the name with its entries; false when there was none.
  bool EraseSection(std::string_view section);

private:
  struct Range {
    std::size_t header;   // index of the "[section]" line
    std::size_t content;  // one past the last entry line (trailing blanks and comments stay)
    std::size_t end;      // index of the next section header, or the line count
  };
  std::optional<Range> FindSection(std::string_view section) const;
  // The section's range, appending the section when missing.
  Range AddSection(std::string_view section);

  std::vector<std::string> lines_;
  bool bom_ = false;
  bool crlf_ = false;
};

/// An INI file on disk. Every read loads the file anew; every change loads it, edits it and
/// rewrites it atomically, serialised with the other changes of this process. A missing file
/// reads as empty and is created by the first change (mode 0644; an existing file keeps its
/// mode). A file that cannot be read is never rewritten.
class IniFile {
public:
  /// Largest file read.
  static constexpr std::size_t kMaxFileBytes = 64u << 20;

  explicit IniFile(std::filesystem::path path);
  const std::filesystem::path& path() const { return path_; }

  /// Reads the file into `out`; a missing file gives an empty document and no error.
  std::error_code Load(IniDocument& out) const;

  /// The key's value (see IniDocument::Get), `fallback` when missing or the file unreadable.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view fallback = {}) const;
  /// See IniDocument::Section; empty when the file is unreadable.
  std::vector<std::string> ReadSection(std::string_view section) const;
  std::vector<std::string> SectionNames() const;

  std::error_code WriteString(std::string_view section, std::string_view key,
                              std::string_view value);
  /// Replaces the whole section (see IniDocument::ReplaceSection).
  std::error_code WriteSection(std::string_view section, std::span<const std::string> lines);
  /// Replaces the section's whole text (see IniDocument::ReplaceSectionText).
  std::error_code WriteSectionText(std::string_view section, std::span<const std::string> lines);
  /// Deleting what does not exist succeeds and leaves the file untouched.
  std::error_code DeleteKey(std::string_view section, std::string_view key);
  std::error_code DeleteSection(std::string_view section);

  /// Loads the file, applies `edit` and rewrites the file when `edit` succeeded and changed
  /// the text; an error from `edit` is returned and nothing is written.
  std::error_code Update(const std::function<std::error_code(IniDocument&)>& edit);

private:
  std::filesystem::path path_;
};

}  // namespace platform
