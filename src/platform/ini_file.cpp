/*
 * Edits INI text as a plain list of lines: lookups classify the raw lines again each time, so
 * lines that an edit does not touch keep their text. FindSection turns a section name into a range
 * of line indexes, and the lookups and edits of one section work inside that range. IniFile adds
 * the disk: reads go through Load, and changes hand an edit to Update, which holds one
 * process-wide lock from loading to writing. Set and the two Replace methods check their arguments
 * before they change a line.
 */
#include "platform/ini_file.h"

#include <sys/stat.h>

#include <mutex>

#include "platform/file_util.h"

namespace platform {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr unsigned kNewFileMode = 0644;

// Strips spaces and tabs only; a carriage return or line feed stays, so the validity checks below
// still see it. All-blank text returns early because substr with npos as its start would throw.
std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Folds only A to Z, whatever the locale; bytes of UTF-8 letters outside ASCII must match exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char ca = a[i], cb = b[i];
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
    if (ca != cb) return false;
  }
  return true;
}

// kOther stands for text that is kept but cannot be an entry: no "=", nothing before the "=", or a
// "[" without "]".
enum class LineKind { kBlank, kComment, kSection, kEntry, kOther };

// The views point into the classified line, so they are valid only until that line is changed,
// moved or erased.
struct LineInfo {
  LineKind kind;
  std::string_view name;   // section name or key
  std::string_view value;  // entry value, trimmed
};

LineInfo Classify(std::string_view line) {
  const std::string_view text = Trim(line);
  if (text.empty()) return {LineKind::kBlank, {}, {}};
  if (text[0] == ';' || text[0] == '#') return {LineKind::kComment, {}, {}};
  if (text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return {LineKind::kOther, {}, {}};
    // The name ends at the first "]" and text after it is ignored: "[ S ] x" has its "]" at index
    // 4, so substr(1, 3) gives " S " and the name is "S".
    return {LineKind::kSection, Trim(text.substr(1, close - 1)), {}};
  }
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return {LineKind::kOther, {}, {}};
  const std::string_view key = Trim(text.substr(0, equals));
  if (key.empty()) return {LineKind::kOther, {}, {}};
  return {LineKind::kEntry, key, Trim(text.substr(equals + 1))};
}

bool IsContent(LineKind kind) { return kind == LineKind::kEntry || kind == LineKind::kOther; }

bool HasLineBreakOrNul(std::string_view text) {
  // The explicit length 3 keeps the NUL in the search set; without it the view would end before
  // the NUL.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool ValidSection(std::string_view section) {
  return !section.empty() && section.find(']') == std::string_view::npos &&
         !HasLineBreakOrNul(section);
}

// Expects a trimmed key. Written with one of the refused first characters, the line would be read
// back as a header or comment instead of an entry.
bool ValidKey(std::string_view key) {
  return !key.empty() && key.find('=') == std::string_view::npos && !HasLineBreakOrNul(key) &&
         key[0] != '[' && key[0] != ';' && key[0] != '#';
}

bool ValidSectionLine(std::string_view line) {
  const std::string_view text = Trim(line);
  return !text.empty() && text[0] != '[' && !HasLineBreakOrNul(line);
}

std::error_code InvalidArgument() { return std::make_error_code(std::errc::invalid_argument); }

// One process-wide lock, so that edits of one file from several objects or threads do not
// lose each other's changes.
std::mutex& EditMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// ---- IniDocument ---------------------------------------------------------------------------

IniDocument IniDocument::Parse(std::string_view text) {
  IniDocument doc;
  if (text.substr(0, kBom.size()) == kBom) {
    doc.bom_ = true;
    text.remove_prefix(kBom.size());
  }
  const std::size_t first_break = text.find('\n');
  // The first line break decides for the whole text, so a file with mixed line ends is written
  // back with one kind. A "\n" at index 0 has no character before it to look at.
  doc.crlf_ = first_break != std::string_view::npos && first_break > 0 &&
              text[first_break - 1] == '\r';
  while (!text.empty()) {
    const std::size_t cut = text.find('\n');
    std::string_view line = text.substr(0, cut);
    // Every carriage return before the line feed belongs to the line end ("\r\r\n" from a
    // file that went through two CRLF conversions): kept in the text it would turn into a new
    // line end when the file is written again, and the value would change on the next read.
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    doc.lines_.emplace_back(line);
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
  return doc;
}

std::string IniDocument::Serialize() const {
  const std::string_view line_end = crlf_ ? "\r\n" : "\n";
  std::string text;
  if (bom_) text += kBom;
  // The last line gets a line end too, even if the parsed text had none.
  for (const auto& line : lines_) {
    text += line;
    text += line_end;
  }
  return text;
}

std::optional<IniDocument::Range> IniDocument::FindSection(std::string_view section) const {
  section = Trim(section);
  std::size_t i = 0;
  for (; i < lines_.size(); ++i) {
    const LineInfo info = Classify(lines_[i]);
    if (info.kind == LineKind::kSection && EqualNoCase(info.name, section)) break;
  }
  if (i == lines_.size()) return std::nullopt;
  // content starts right after the header, so a section without entries gets new ones there. For
  // the lines "[T]", "a=1", "", "; note", "[U]" the result is header 0, content 2, end 4.
  Range range{i, i + 1, lines_.size()};
  for (std::size_t j = i + 1; j < lines_.size(); ++j) {
    const LineKind kind = Classify(lines_[j]).kind;
    if (kind == LineKind::kSection) {
      range.end = j;
      break;
    }
    if (IsContent(kind)) range.content = j + 1;
  }
  return range;
}

// Callers check the name first, since it is written as given apart from trimming. A blank line is
// put before the new header unless the document is empty or already ends in one.
IniDocument::Range IniDocument::AddSection(std::string_view section) {
  if (auto range = FindSection(section)) return *range;
  if (!lines_.empty() && Classify(lines_.back()).kind != LineKind::kBlank) lines_.emplace_back();
  lines_.push_back("[" + std::string(Trim(section)) + "]");
  return {lines_.size() - 1, lines_.size(), lines_.size()};
}

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
  const auto range = FindSection(section);
  if (!range) return std::nullopt;
  key = Trim(key);
  for (std::size_t i = range->header + 1; i < range->end; ++i) {
    const LineInfo info = Classify(lines_[i]);
    if (info.kind != LineKind::kEntry || !EqualNoCase(info.name, key)) continue;
    std::string_view value = info.value;
    // At least two characters are needed, so that a lone quote is not taken as both the opening
    // and the closing one.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

std::vector<std::string> IniDocument::Section(std::string_view section) const {
  std::vector<std::string> entries;
  const auto range = FindSection(section);
  if (!range) return entries;
  for (std::size_t i = range->header + 1; i < range->end; ++i) {
    const LineInfo info = Classify(lines_[i]);
    if (info.kind == LineKind::kEntry)
      entries.push_back(std::string(info.name) + "=" + std::string(info.value));
    else if (info.kind == LineKind::kOther)
      entries.emplace_back(Trim(lines_[i]));
  }
  return entries;
}

std::vector<std::string> IniDocument::SectionNames() const {
  std::vector<std::string> names;
  for (const auto& line : lines_) {
    const LineInfo info = Classify(line);
    if (info.kind == LineKind::kSection) names.emplace_back(info.name);
  }
  return names;
}

bool IniDocument::HasSection(std::string_view section) const {
  return FindSection(section).has_value();
}

std::error_code IniDocument::Set(std::string_view section, std::string_view key,
                                 std::string_view value) {
  key = Trim(key);
  if (!ValidSection(Trim(section)) || !ValidKey(key) || HasLineBreakOrNul(value))
    return InvalidArgument();
  // Comes after the checks, as it may already append the section.
  const Range range = AddSection(section);
  for (std::size_t i = range.header + 1; i < range.end; ++i) {
    const LineInfo info = Classify(lines_[i]);
    if (info.kind == LineKind::kEntry && EqualNoCase(info.name, key)) {
      // info.name points into this very line; the new text is complete before the assignment
      // replaces it.
      lines_[i] = std::string(info.name) + "=" + std::string(value);  // keeps the key's spelling
      return {};
    }
  }
  // At content rather than end, the new entry lands before blank lines and comments that lead up
  // to the next header.
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(range.content),
                std::string(key) + "=" + std::string(value));
  return {};
}

std::error_code IniDocument::ReplaceSection(std::string_view section,
                                            std::span<const std::string> lines) {
  if (!ValidSection(Trim(section))) return InvalidArgument();
  for (const auto& line : lines)
    if (!ValidSectionLine(line)) return InvalidArgument();
  const Range range = AddSection(section);
  const auto first = lines_.begin() + static_cast<std::ptrdiff_t>(range.header + 1);
  // Stops at content, which leaves the blank lines and comments after the last entry in place. The
  // erase invalidates first, so the insert position is computed again.
  lines_.erase(first, lines_.begin() + static_cast<std::ptrdiff_t>(range.content));
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(range.header + 1), lines.begin(),
                lines.end());
  return {};
}

std::error_code IniDocument::ReplaceSectionText(std::string_view section,
                                                std::span<const std::string> lines) {
  if (!ValidSection(Trim(section))) return InvalidArgument();
  for (const auto& line : lines) {
    const std::string_view text = Trim(line);
    if ((!text.empty() && text[0] == '[') || HasLineBreakOrNul(line)) return InvalidArgument();
  }
  const Range range = AddSection(section);
  const auto first = lines_.begin() + static_cast<std::ptrdiff_t>(range.header + 1);
  // Goes up to the next header, unlike ReplaceSection, so writing the same lines again gives the
  // same text.
  lines_.erase(first, lines_.begin() + static_cast<std::ptrdiff_t>(range.end));
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(range.header + 1), lines.begin(),
                lines.end());
  return {};
}

bool IniDocument::EraseKey(std::string_view section, std::string_view key) {
  const auto range = FindSection(section);
  if (!range) return false;
  key = Trim(key);
  bool erased = false;
  std::size_t end = range->end;
  for (std::size_t i = range->header + 1; i < end;) {
    const LineInfo info = Classify(lines_[i]);
    if (info.kind == LineKind::kEntry && EqualNoCase(info.name, key)) {
      // The next line moves into index i, so i stays and the end shrinks by one. The search goes
      // on because a later duplicate would otherwise become the value Get returns.
      lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
      --end;
      erased = true;
    } else {
      ++i;
    }
  }
  return erased;
}

bool IniDocument::EraseSection(std::string_view section) {
  bool erased = false;
  while (const auto range = FindSection(section)) {
    // The blank lines after the entries go too; comments there introduce what follows.
    std::size_t stop = range->content;
    while (stop < range->end && Classify(lines_[stop]).kind == LineKind::kBlank) ++stop;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(range->header),
                 lines_.begin() + static_cast<std::ptrdiff_t>(stop));
    erased = true;
  }
  return erased;
}

// ---- IniFile -------------------------------------------------------------------------------

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {}

std::error_code IniFile::Load(IniDocument& out) const {
  std::string bytes;
  const std::error_code ec = ReadFileBytes(path_, bytes, kMaxFileBytes);
  // A missing file goes on to Parse and counts as success; on any other error out is left
  // unchanged.
  if (ec && ec != std::errc::no_such_file_or_directory) return ec;
  out = IniDocument::Parse(bytes);
  return {};
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view fallback) const {
  IniDocument doc;
  if (Load(doc)) return std::string(fallback);
  return doc.Get(section, key).value_or(std::string(fallback));
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
  IniDocument doc;
  if (Load(doc)) return {};
  return doc.Section(section);
}

std::vector<std::string> IniFile::SectionNames() const {
  IniDocument doc;
  if (Load(doc)) return {};
  return doc.SectionNames();
}

std::error_code IniFile::WriteString(std::string_view section, std::string_view key,
                                     std::string_view value) {
  return Update([&](IniDocument& doc) { return doc.Set(section, key, value); });
}

std::error_code IniFile::WriteSection(std::string_view section,
                                      std::span<const std::string> lines) {
  return Update([&](IniDocument& doc) { return doc.ReplaceSection(section, lines); });
}

std::error_code IniFile::WriteSectionText(std::string_view section,
                                          std::span<const std::string> lines) {
  return Update([&](IniDocument& doc) { return doc.ReplaceSectionText(section, lines); });
}

std::error_code IniFile::DeleteKey(std::string_view section, std::string_view key) {
  return Update([&](IniDocument& doc) {
    // Whether a key was found is not reported; if none was, the text is unchanged and Update
    // writes nothing.
    doc.EraseKey(section, key);
    return std::error_code{};
  });
}

std::error_code IniFile::DeleteSection(std::string_view section) {
  return Update([&](IniDocument& doc) {
    doc.EraseSection(section);
    return std::error_code{};
  });
}

// The mutex is not recursive and is held while edit runs, so edit must not call Update or a
// writing method of any IniFile. Holding it from Load to the write keeps two changes from starting
// out from the same old text.
std::error_code IniFile::Update(const std::function<std::error_code(IniDocument&)>& edit) {
  std::lock_guard lock(EditMutex());
  IniDocument doc;
  if (auto ec = Load(doc)) return ec;
  const std::string before = doc.Serialize();
  if (auto ec = edit(doc)) return ec;
  const std::string after = doc.Serialize();
  // Both sides come from Serialize, so a missing last line end or stray carriage returns alone do
  // not cause a write.
  if (after == before) return {};
  struct stat info {};
  // The mask keeps the permission bits and drops the file type. When stat fails, as for a new
  // file, the default mode applies.
  const unsigned mode = ::stat(path_.c_str(), &info) == 0
                            ? static_cast<unsigned>(info.st_mode & 07777)
                            : kNewFileMode;
  return WriteFileAtomic(path_, after, mode);
}

}  // namespace platform
