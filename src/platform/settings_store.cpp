/*
 * Keeps a tree of named keys with typed values in memory and saves it whole as a checksummed text
 * file beside a ".bak" copy. Loading runs from LoadFile through Parse, CheckFrame and TreeBuilder;
 * saving runs from Change or a delete through CommitChange, WriteTree and ReplaceFile. mutex_
 * guards the tree, generation_ and the batch counts, while io_mutex_ guards file access,
 * file_stamp_ and written_generation_. Where both are held, io_mutex_ is taken first; WriteTree
 * therefore releases mutex_ before it asks for io_mutex_. A generation_ above written_generation_
 * means the tree holds changes not yet saved.
 */
#include "platform/settings_store.h"
#include "platform/text_encoding.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <map>
#include <thread>
#include <vector>

#include "platform/file_util.h"

#include <sys/stat.h>

namespace platform {
namespace {

using TimePoint = std::chrono::system_clock::time_point;

// The trailing blank belongs to the header: CheckFrame takes whatever follows it on the line as
// the version and compares that as text.
constexpr std::string_view kHeader = "morvantis-settings ";
constexpr std::string_view kVersion = "1";
// Must be followed by exactly eight hex digits; CheckFrame tests the length of the last line
// against this prefix plus 8.
constexpr std::string_view kEndPrefix = "end crc32 ";
// Read and write for the owner alone, used for the main file and the backup alike.
constexpr unsigned kFileMode = 0600;

// ---- names -------------------------------------------------------------------------------

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

struct CaseLess {
  using is_transparent = void;
  // Orders by lower-cased ASCII bytes, and a prefix sorts before the longer name, so "ab" comes
  // before "ABC" while "Foo" and "foo" are the same map key. Bytes above 0x7f compare unchanged.
  // The is_transparent alias lets the maps be searched with a string_view without building a
  // string.
  bool operator()(std::string_view a, std::string_view b) const {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      const auto ca = static_cast<unsigned char>(LowerAscii(a[i]));
      const auto cb = static_cast<unsigned char>(LowerAscii(b[i]));
      if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
  }
};

// Components of a key path; empty ones ("a\\\\b", a leading "\") are skipped.
std::vector<std::string_view> SplitPath(std::string_view path) {
  // The parts are views into the caller's buffer, so that buffer has to outlive them. DeleteKey
  // also relies on this to work out where the last part starts.
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t cut = path.find('\\');
    // Without a further backslash cut is npos, and substr then takes the whole rest as the last
    // part.
    std::string_view part = path.substr(0, cut);
    if (!part.empty()) parts.push_back(part);
    if (cut == std::string_view::npos) break;
    path.remove_prefix(cut + 1);
  }
  return parts;
}

// ---- text forms ----------------------------------------------------------------------------

constexpr char kHexDigits[] = "0123456789abcdef";

// Escapes line breaks and other control bytes so that a text cannot break the one-record-per-line
// layout. Tokenize undoes exactly these escapes, so a new one has to be added in both places.
void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    // Unsigned, because a plain char may be signed: bytes from 0x80 up would then be negative,
    // pass the "< 0x20" test and index outside kHexDigits.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Byte 0x1b becomes \x1b. Bytes from 0x80 up go through as they are, which leaves UTF-8
        // text readable in the file.
        if (byte < 0x20 || byte == 0x7f) {
          out += "\\x";
          out += kHexDigits[byte >> 4];
          out += kHexDigits[byte & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Writes a fixed-width UTC time of 30 characters, the length ParseTime insists on.
std::string FormatTime(TimePoint when) {
  using namespace std::chrono;
  const auto ns = time_point_cast<nanoseconds>(when);
  // floor rather than a truncating cast keeps the time of day non-negative before 1970: one
  // nanosecond before the epoch gives 1969-12-31 and 23:59:59.999999999.
  const sys_days day = floor<days>(ns);
  const year_month_day date{day};
  const hh_mm_ss<nanoseconds> tod{ns - day};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%09lldZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(tod.hours().count()),
                static_cast<int>(tod.minutes().count()), static_cast<int>(tod.seconds().count()),
                static_cast<long long>(tod.subseconds().count()));
  return text;
}

// Reads `count` decimal digits at `pos`.
std::optional<int> Digits(std::string_view text, std::size_t pos, std::size_t count) {
  // The longest field read is nine digits, and 999999999 still fits an int.
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Parses exactly the form FormatTime writes: "YYYY-MM-DDTHH:MM:SS.nnnnnnnnnZ".
std::optional<TimePoint> ParseTime(std::string_view text) {
  using namespace std::chrono;
  // Checks the length and the fixed separators first, so the offsets used below are known to lie
  // inside the text.
  if (text.size() != 30 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != ':' || text[16] != ':' || text[19] != '.' || text[29] != 'Z')
    return std::nullopt;
  const auto y = Digits(text, 0, 4), mo = Digits(text, 5, 2), d = Digits(text, 8, 2);
  const auto h = Digits(text, 11, 2), mi = Digits(text, 14, 2), s = Digits(text, 17, 2);
  const auto frac = Digits(text, 20, 9);
  if (!y || !mo || !d || !h || !mi || !s || !frac) return std::nullopt;
  // A leap second written as :60 is refused as well.
  if (*h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)},
                            day{static_cast<unsigned>(*d)}};
  // Catches dates with plausible digits that do not exist, such as 2023-02-30 or month 13.
  if (!date.ok()) return std::nullopt;
  // Stay inside what a nanosecond time_point can hold (years 1678 to 2261).
  const long long secs = static_cast<long long>(sys_days{date}.time_since_epoch().count()) * 86400 +
                         *h * 3600 + *mi * 60 + *s;
  // One whole second is held back from the limit so that adding a fraction of up to 999999999 ns
  // cannot overflow.
  constexpr long long kLimit = std::numeric_limits<long long>::max() / 1'000'000'000 - 1;
  if (secs > kLimit || secs < -kLimit) return std::nullopt;
  return TimePoint{duration_cast<TimePoint::duration>(seconds{secs} + nanoseconds{*frac})};
}

// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320).
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  // Entry i is the remainder of byte i after eight single-bit steps, worked out at compile time,
  // so Crc32 needs one lookup per byte.
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr auto kCrcTable = MakeCrcTable();

// Starts from all ones and inverts at the end, as the common CRC-32 does: "123456789" gives
// cbf43926 and empty input gives 0.
std::uint32_t Crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char c : bytes) crc = kCrcTable[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// One token of a line: a quoted text (unescaped) or a bare word.
struct Token {
  // Kept apart from the text so the parser can tell a bare word from a string with the same
  // letters: dword data must be bare, while names and strings must be quoted.
  bool quoted;
  std::string text;
};

// Splits a line into blank-separated tokens; nullopt on a bad quote or escape.
std::optional<std::vector<Token>> Tokenize(std::string_view line) {
  // Only the blank separates tokens; a tab outside quotes becomes part of a bare word. An empty or
  // blank line gives an empty list, which is not an error.
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i == line.size()) return tokens;
    Token token{line[i] == '"', {}};
    if (!token.quoted) {
      while (i < line.size() && line[i] != ' ') {
        // A quote may open a token but not appear inside a bare word, so ab"c" fails the line.
        if (line[i] == '"') return std::nullopt;
        token.text += line[i++];
      }
      tokens.push_back(std::move(token));
      continue;
    }
    ++i;
    while (true) {
      // i has moved past the opening quote; reaching the end of the line here means the text was
      // never closed.
      if (i >= line.size()) return std::nullopt;  // no closing quote
      const char c = line[i++];
      if (c == '"') break;
      if (c != '\\') {
        token.text += c;
        continue;
      }
      if (i >= line.size()) return std::nullopt;
      const char e = line[i++];
      switch (e) {
        case '\\': token.text += '\\'; break;
        case '"': token.text += '"'; break;
        case 'n': token.text += '\n'; break;
        case 'r': token.text += '\r'; break;
        case 't': token.text += '\t'; break;
        case 'x': {
          // Both hex digits must still be on the line before they are read; \x4 at the end of a
          // line is an error.
          if (i + 2 > line.size()) return std::nullopt;
          const int hi = HexDigitValue(line[i]), lo = HexDigitValue(line[i + 1]);
          if (hi < 0 || lo < 0) return std::nullopt;
          token.text += static_cast<char>(hi * 16 + lo);
          i += 2;
          break;
        }
        default: return std::nullopt;
      }
    }
    // A closing quote has to be followed by a blank or the end of the line, so "a""b" is refused
    // rather than read as two tokens.
    if (i < line.size() && line[i] != ' ') return std::nullopt;
    tokens.push_back(std::move(token));
  }
}

// Type words of the value lines.
struct TypeWord {
  SettingType type;
  std::string_view word;
};
// Used in both directions, by WordOf when writing and TypeOf when reading. The words share their
// place on the line with "key", which TreeBuilder tests first, so no type may use that word.
constexpr TypeWord kTypeWords[] = {
    {SettingType::kString, "sz"},       {SettingType::kExpandString, "expand"},
    {SettingType::kMultiString, "multi"}, {SettingType::kDword, "dword"},
    {SettingType::kBinary, "binary"},
};

std::string_view WordOf(SettingType type) {
  for (const auto& entry : kTypeWords)
    if (entry.type == type) return entry.word;
  // Reached for a type without a table entry. TypeOf does not know "?", so a file with such a line
  // would be refused on loading.
  return "?";
}

std::optional<SettingType> TypeOf(std::string_view word) {
  for (const auto& entry : kTypeWords)
    if (entry.word == word) return entry.type;
  return std::nullopt;
}

}  // namespace

// ---- the tree ------------------------------------------------------------------------------

struct SettingsNode {
  // Changes when a value of this key is set to something different or deleted, or when a direct
  // subkey is created or deleted; a change further down leaves it alone. A node starts at the
  // epoch, 1970-01-01.
  TimePoint written{};
  std::map<std::string, SettingValue, CaseLess> values;
  // The owning pointers keep a node's address stable while siblings come and go, and erasing an
  // entry frees the whole subtree. Freeing recurses, and kMaxDepth bounds how deep that goes.
  std::map<std::string, std::unique_ptr<SettingsNode>, CaseLess> subkeys;
};

namespace {

using Node = SettingsNode;

// ---- writing -------------------------------------------------------------------------------

void AppendValue(std::string& out, const std::string& name, const SettingValue& value) {
  // The indent is for people reading the file; Tokenize skips leading blanks.
  out += "  ";
  out += WordOf(value.type());
  out += ' ';
  AppendQuoted(out, name);
  switch (value.type()) {
    case SettingType::kString:
    case SettingType::kExpandString:
      out += ' ';
      AppendQuoted(out, *value.text());
      break;
    case SettingType::kMultiString:
      // An empty list writes no tokens after the name, while a list with one empty text writes "",
      // so the two stay distinct when read back.
      for (const auto& item : *value.items()) {
        out += ' ';
        AppendQuoted(out, item);
      }
      break;
    case SettingType::kDword: {
      char text[16];
      // Always eight digits: 10 is written as 0x0000000a. ParseDword accepts shorter forms too.
      std::snprintf(text, sizeof text, " 0x%08x", static_cast<unsigned>(*value.dword()));
      out += text;
      break;
    }
    case SettingType::kBinary:
      // Empty data leaves nothing after the name, and ParseValue reads the absence of a token as
      // an empty byte list.
      if (!value.bytes()->empty()) out += ' ';
      for (std::uint8_t b : *value.bytes()) {
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 0xf];
      }
      break;
  }
  out += '\n';
}

// Depth-first, parents before their subkeys, with the path of the current key on a stack.
void AppendTree(std::string& out, const Node& root) {
  struct Frame {
    const Node* node;
    std::map<std::string, std::unique_ptr<Node>, CaseLess>::const_iterator next;
  };
  // Points at the map keys from below the root down to the current node, so it holds one entry
  // fewer than the stack. The pointers stay valid because the tree does not change during the
  // walk.
  std::vector<const std::string*> path;
  std::vector<Frame> stack;
  // For a key "b" under "a" the output has three key lines: one with the time alone for the root,
  // one ending in "a", one ending in "a" "b". TreeBuilder depends on a parent's line coming before
  // its children's.
  auto emit = [&](const Node& node) {
    out += "key ";
    out += FormatTime(node.written);
    for (const std::string* part : path) {
      out += ' ';
      AppendQuoted(out, *part);
    }
    out += '\n';
    for (const auto& [name, value] : node.values) AppendValue(out, name, value);
    stack.push_back({&node, node.subkeys.begin()});
  };
  emit(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.node->subkeys.end()) {
      stack.pop_back();
      // The root has a frame but no name, so the path is already empty when its frame is popped.
      if (!path.empty()) path.pop_back();
      continue;
    }
    // The iterator has to advance before emit runs: emit pushes onto the stack, which may move the
    // frames and leave top dangling. name and child refer into the map and are not affected.
    const auto& [name, child] = *top.next++;
    path.push_back(&name);
    emit(*child);
  }
}

// The same tree gives the same bytes, since the maps are walked in sorted order.
std::string Serialize(const Node& root) {
  std::string out;
  out += kHeader;
  out += kVersion;
  out += '\n';
  AppendTree(out, root);
  char end[32];
  // The checksum is taken before the end line is appended, so it covers the header and body
  // including the final line break. CheckFrame recomputes it over the same range.
  std::snprintf(end, sizeof end, "%.*s%08x\n", static_cast<int>(kEndPrefix.size()),
                kEndPrefix.data(), static_cast<unsigned>(Crc32(out)));
  out += end;
  return out;
}

// ---- reading -------------------------------------------------------------------------------

struct ParseFault {
  // A zero error stands for success when LoadFile returns this struct. The parsing functions use
  // an empty optional for that instead.
  std::error_code error;
  std::string message;
};

ParseFault Fault(SettingsError e, std::string message) {
  return {make_error_code(e), std::move(message)};
}

ParseFault CutShort() {
  return Fault(SettingsError::kTruncated, "end line missing (file cut short)");
}

ParseFault LineFault(std::size_t line, std::string_view what) {
  return Fault(SettingsError::kBadSyntax,
               "line " + std::to_string(line) + ": " + std::string(what));
}

std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view text) {
  // Two digits make one byte, so an odd count cannot be right: "0aff" gives 0x0a and 0xff, "0af"
  // is refused.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = HexDigitValue(text[i]), lo = HexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return bytes;
}

std::optional<std::uint32_t> ParseDword(std::string_view text) {
  // Takes "0x" and one to eight digits. Eight hex digits are 32 bits, so the sum below cannot
  // overflow.
  if (text.size() < 3 || text.size() > 10 || text[0] != '0' || text[1] != 'x') return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text.substr(2)) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// A value line's tokens (after the type word and the name) as a value.
std::optional<SettingValue> ParseValue(SettingType type, std::span<const Token> rest) {
  // True for no tokens as well, which is how an empty multi-string passes.
  auto all_quoted = [&] {
    for (const auto& t : rest)
      if (!t.quoted) return false;
    return true;
  };
  switch (type) {
    case SettingType::kString:
    case SettingType::kExpandString:
      // The quoting has to fit the type: a string must be quoted, and a bare word here is a bad
      // value rather than a short string.
      if (rest.size() != 1 || !rest[0].quoted) return std::nullopt;
      return type == SettingType::kString ? SettingValue::String(rest[0].text)
                                          : SettingValue::ExpandString(rest[0].text);
    case SettingType::kMultiString: {
      if (!all_quoted()) return std::nullopt;
      std::vector<std::string> items;
      items.reserve(rest.size());
      for (const auto& t : rest) items.push_back(t.text);
      return SettingValue::MultiString(std::move(items));
    }
    case SettingType::kDword: {
      if (rest.size() != 1 || rest[0].quoted) return std::nullopt;
      const auto number = ParseDword(rest[0].text);
      if (!number) return std::nullopt;
      return SettingValue::Dword(*number);
    }
    case SettingType::kBinary: {
      if (rest.empty()) return SettingValue::Binary({});
      if (rest.size() != 1 || rest[0].quoted) return std::nullopt;
      auto bytes = ParseHex(rest[0].text);
      if (!bytes) return std::nullopt;
      return SettingValue::Binary(std::move(*bytes));
    }
  }
  return std::nullopt;
}

// Checks header, end line and checksum; gives the lines between header and end line.
std::optional<ParseFault> CheckFrame(std::string_view bytes, std::string_view& body) {
  // Header and version are checked before the end line and checksum, so a foreign file or another
  // format version is reported as such and not as truncated or damaged.
  const std::size_t header_end = bytes.find('\n');
  if (header_end == std::string_view::npos) {
    // Cut short inside the header, or not a store file at all.
    const std::string_view start = bytes.substr(0, kHeader.size());
    // Any beginning of the header counts as cut short, and that includes an empty file.
    if (kHeader.substr(0, start.size()) == start)
      return CutShort();
    return Fault(SettingsError::kBadHeader, "not a settings file");
  }
  const std::string_view header = bytes.substr(0, header_end);
  if (header.substr(0, kHeader.size()) != kHeader)
    return Fault(SettingsError::kBadHeader, "not a settings file");
  if (header.substr(kHeader.size()) != kVersion)
    return Fault(SettingsError::kUnsupportedVersion,
                 "format version " + std::string(header.substr(kHeader.size())) + " not supported");

  if (bytes.back() != '\n') return CutShort();
  // The search starts before the final line break and so finds the end of the line before the last
  // one. In a file with one line it finds nothing; npos + 1 wraps to 0 and the test below reports
  // it as cut short. The header check has already ensured that size - 2 does not underflow.
  const std::size_t last_start = bytes.find_last_of('\n', bytes.size() - 2) + 1;
  const std::string_view last = bytes.substr(last_start, bytes.size() - 1 - last_start);
  if (last_start <= header_end || last.size() != kEndPrefix.size() + 8 ||
      last.substr(0, kEndPrefix.size()) != kEndPrefix)
    return CutShort();
  std::uint32_t stored = 0;
  for (char c : last.substr(kEndPrefix.size())) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return CutShort();
    stored = stored * 16 + static_cast<std::uint32_t>(digit);
  }
  // Runs before the body is parsed, so damage to the content shows up as a checksum error and not
  // as a puzzling syntax error.
  if (Crc32(bytes.substr(0, last_start)) != stored)
    return Fault(SettingsError::kBadChecksum, "checksum does not match the content");
  // Either empty or ending in a line break; Parse relies on that when it splits the lines.
  body = bytes.substr(header_end + 1, last_start - header_end - 1);
  return std::nullopt;
}

// Builds the tree from the key and value lines.
class TreeBuilder {
public:
  // Expects an empty root that outlives the builder. Lines are then fed in file order through
  // Line, followed by one call to Finish.
  explicit TreeBuilder(Node& root) : root_(root) {}

  // An empty result means the line was accepted. A value line belongs to the key named most
  // recently, which current_ remembers between calls.
  std::optional<ParseFault> Line(std::size_t number, std::string_view line) {
    auto tokens = Tokenize(line);
    if (!tokens) return LineFault(number, "bad quoting");
    if (tokens->empty()) return std::nullopt;
    const Token& word = tokens->front();
    if (word.quoted) return LineFault(number, "line kind missing");
    if (word.text == "key") return Key(number, *tokens);
    const auto type = TypeOf(word.text);
    if (!type) return LineFault(number, "unknown line kind");
    if (!current_) return LineFault(number, "value before the first key");
    if (tokens->size() < 2 || !(*tokens)[1].quoted) return LineFault(number, "value name missing");
    auto value = ParseValue(*type, std::span<const Token>(*tokens).subspan(2));
    if (!value) return LineFault(number, "bad value");
    // emplace does not replace an existing entry, and names compare without case, so "Size" and
    // "size" under one key are reported as a repeat.
    if (!current_->values.emplace(std::move((*tokens)[1].text), std::move(*value)).second)
      return LineFault(number, "value listed twice");
    return std::nullopt;
  }

  // Left for the end because a body without any key line, for instance an empty one, produces no
  // fault in Line.
  std::optional<ParseFault> Finish() const {
    if (!current_) return Fault(SettingsError::kBadSyntax, "root key missing");
    return std::nullopt;
  }

private:
  std::optional<ParseFault> Key(std::size_t number, std::vector<Token>& tokens) {
    if (tokens.size() < 2 || tokens[1].quoted) return LineFault(number, "key time missing");
    const auto written = ParseTime(tokens[1].text);
    if (!written) return LineFault(number, "bad key time");
    // The word "key" and the time are not part of the path: three tokens mean depth 1, two tokens
    // mean the root.
    const std::size_t depth = tokens.size() - 2;
    if (depth > SettingsStore::kMaxDepth) return LineFault(number, "key too deep");
    // The root comes first and once; every other key after its parent.
    if ((current_ == nullptr) != (depth == 0)) return LineFault(number, "key out of order");
    Node* node = &root_;
    for (std::size_t i = 2; i < tokens.size(); ++i) {
      const std::string& name = tokens[i].text;
      // SplitPath can produce neither an empty part nor one with a backslash, so a key with such a
      // name could not be reached by a path.
      if (!tokens[i].quoted || name.empty() || name.find('\\') != std::string::npos)
        return LineFault(number, "bad key name");
      const auto it = node->subkeys.find(name);
      // Names before the last must already exist; the last one must be new and is created below.
      if (i + 1 < tokens.size()) {
        if (it == node->subkeys.end()) return LineFault(number, "key before its parent");
        node = it->second.get();
        continue;
      }
      if (it != node->subkeys.end()) return LineFault(number, "key listed twice");
      node = node->subkeys.emplace(name, std::make_unique<Node>()).first->second.get();
    }
    node->written = *written;
    current_ = node;
    return std::nullopt;
  }

  Node& root_;
  // Null until the root's line has been read, which both Line and Key use to enforce the order.
  Node* current_ = nullptr;
};

// On a fault root may be left half filled, so callers pass a fresh node and drop it when this
// fails.
std::optional<ParseFault> Parse(std::string_view bytes, Node& root) {
  std::string_view body;
  if (auto fault = CheckFrame(bytes, body)) return fault;
  TreeBuilder builder(root);
  std::size_t number = 2;  // the header is line 1
  while (!body.empty()) {
    const std::size_t cut = body.find('\n');  // the body ends with '\n'
    if (auto fault = builder.Line(number, body.substr(0, cut))) return fault;
    body.remove_prefix(cut + 1);
    ++number;
  }
  return builder.Finish();
}

// Loads one file; a missing file gives std::errc::no_such_file_or_directory.
ParseFault LoadFile(const std::filesystem::path& path, std::unique_ptr<Node>& out) {
  // out is set only after the whole file has parsed, so on failure the caller's pointer keeps its
  // earlier content. Reload uses a null pointer afterwards to know that nothing was loaded.
  std::string bytes;
  if (auto ec = ReadFileBytes(path, bytes, SettingsStore::kMaxFileBytes))
    return {ec, path.string() + ": " + ec.message()};
  auto root = std::make_unique<Node>();
  if (auto fault = Parse(bytes, *root)) {
    fault->message = path.string() + ": " + fault->message;
    return *fault;
  }
  out = std::move(root);
  return {};
}

Node* FindNode(Node& root, std::string_view key) {
  // An empty path, or one made of backslashes, gives the root itself. On the store's own tree the
  // caller holds mutex_ for as long as it uses the result.
  Node* node = &root;
  for (std::string_view part : SplitPath(key)) {
    const auto it = node->subkeys.find(part);
    if (it == node->subkeys.end()) return nullptr;
    node = it->second.get();
  }
  return node;
}

// Creates the missing keys of `parts` below `root`, stamping each new key and its parent.
Node& CreatePath(Node& root, const std::vector<std::string_view>& parts, TimePoint now,
                 bool& created) {
  Node* node = &root;
  for (std::string_view part : parts) {
    // With "a" present, a path "a\b" stamps "a" and the new "b" but not the root. created is set
    // to true and never cleared, so callers start it at false.
    auto it = node->subkeys.find(part);
    if (it == node->subkeys.end()) {
      node->written = now;
      it = node->subkeys.emplace(std::string(part), std::make_unique<Node>()).first;
      it->second->written = now;
      created = true;
    }
    node = it->second.get();
  }
  return *node;
}

// Compares with the portable condition, so a system error code for a missing file matches too.
bool IsMissing(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

class SettingsCategory : public std::error_category {
public:
  const char* name() const noexcept override { return "settings"; }
  std::string message(int value) const override {
    // A new SettingsError needs its own case here, or its message falls through to the unknown
    // text.
    switch (static_cast<SettingsError>(value)) {
      case SettingsError::kTruncated: return "settings file truncated";
      case SettingsError::kBadChecksum: return "settings file checksum mismatch";
      case SettingsError::kBadHeader: return "not a settings file";
      case SettingsError::kUnsupportedVersion: return "unsupported settings file version";
      case SettingsError::kBadSyntax: return "settings file syntax error";
    }
    return "unknown settings error";
  }
};

}  // namespace

const std::error_category& SettingsErrorCategory() {
  // One shared object, because the standard compares error categories by address.
  static const SettingsCategory category;
  return category;
}

// An enumerator with the value 0 would read as success in tests such as "if (fault.error)", since
// these look at the value alone.
std::error_code make_error_code(SettingsError e) {
  return {static_cast<int>(e), SettingsErrorCategory()};
}

// ---- SettingValue --------------------------------------------------------------------------

SettingValue SettingValue::String(std::string text) {
  // Plain and expandable strings are built from the same C++ type, so the tag given here is what
  // tells them apart when saved.
  return {SettingType::kString, std::move(text)};
}
SettingValue SettingValue::ExpandString(std::string text) {
  return {SettingType::kExpandString, std::move(text)};
}
SettingValue SettingValue::MultiString(std::vector<std::string> items) {
  return {SettingType::kMultiString, std::move(items)};
}
SettingValue SettingValue::Dword(std::uint32_t number) { return {SettingType::kDword, number}; }
SettingValue SettingValue::Binary(std::vector<std::uint8_t> bytes) {
  return {SettingType::kBinary, std::move(bytes)};
}

// Does not convert: a string value that happens to hold digits gives nullopt.
std::optional<std::uint32_t> SettingValue::dword() const {
  if (const auto* number = std::get_if<std::uint32_t>(&data_)) return *number;
  return std::nullopt;
}

// ---- SettingsStore -------------------------------------------------------------------------

SettingsStore::SettingsStore(std::filesystem::path file, Clock clock)
    : file_(std::move(file)), clock_(std::move(clock)), root_(std::make_unique<Node>()) {
  // root_ already holds an empty tree, because Reload leaves it in place when neither the file nor
  // the backup can be loaded. The report is not returned from here; last_load() gives it.
  Reload();
}

SettingsStore::~SettingsStore() {
  // Tries again to save changes that a failed write left in memory; an error at this point is
  // dropped, so callers who need it call Flush themselves. Batches have to end before the store
  // does, since they keep a pointer to it.
  Flush();
}

std::filesystem::path SettingsStore::backup_file() const {
  std::filesystem::path bak = file_;
  // += appends to the file name without a separator: "app.cfg" gives "app.cfg.bak" in the same
  // directory.
  bak += ".bak";
  return bak;
}

TimePoint SettingsStore::Now() const {
  // A supplied clock is called with one of the store's mutexes held, so it must not call back into
  // the store.
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

SettingsStore::FileStamp SettingsStore::StampFile() const {
  // Device, inode, size and modification time together identify the file's state, so a rewrite of
  // equal length still shows if its inode or time differs. A failed stat gives the empty stamp.
  struct stat status {};
  if (::stat(file_.c_str(), &status) != 0) return {};
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
          static_cast<std::uint64_t>(status.st_size),
          static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec, true};
}

bool SettingsStore::RefreshIfChanged() {
  std::lock_guard io(io_mutex_);
  // Taken before the file is read. If the file changes during the load, the saved stamp is already
  // out of date and the next call loads again.
  const FileStamp stamp = StampFile();
  if (stamp == file_stamp_) return false;
  {
    std::lock_guard lock(mutex_);
    // Unsaved changes or an open batch win over the file: loading now would drop them.
    if (generation_ != written_generation_ || batch_depth_ != 0 || !thread_batches_.empty()) return false;
  }
  // A file gone or damaged (perhaps still being written by its owner) changes nothing; the
  // next call looks again.
  std::unique_ptr<Node> tree;
  if (!stamp.present || LoadFile(file_, tree).error) return false;
  std::lock_guard lock(mutex_);
  // Asked again because mutex_ was free while the file was being read and a change or batch may
  // have come in.
  if (generation_ != written_generation_ || batch_depth_ != 0 || !thread_batches_.empty()) return false;
  // The old tree ends up in the local pointer, which is destroyed after the lock declared later,
  // so freeing it does not hold up readers.
  std::swap(root_, tree);
  // Memory and disk now agree under a new number, so a later Flush finds nothing to write.
  written_generation_ = ++generation_;
  file_stamp_ = stamp;
  last_load_ = {};
  return true;
}

SettingsLoadReport SettingsStore::Reload() {
  std::lock_guard io(io_mutex_);
  // Unlike RefreshIfChanged, this does not look for unsaved changes or batches: a tree loaded here
  // replaces whatever is in memory.
  file_stamp_ = StampFile();
  SettingsLoadReport report;
  std::unique_ptr<Node> tree;
  ParseFault fault = LoadFile(file_, tree);
  if (IsMissing(fault.error)) {
    // A missing file is a normal first start: the store becomes empty, no error is reported and
    // the backup is not read.
    tree = std::make_unique<Node>();
  } else if (fault.error) {
    report.error = fault.error;
    report.message = fault.message;
    std::error_code kept;
    // Runs before the backup is loaded and before a later save can replace the file, so the
    // damaged content can still be looked at.
    report.damaged_copy = KeepDamagedFile(kept);
    if (kept)
      report.message += "; not kept aside (" + kept.message() + ")";
    else
      report.message += "; kept as " + report.damaged_copy.string();
    ParseFault backup = LoadFile(backup_file(), tree);
    if (backup.error) {
      report.backup_error = backup.error;
      report.message += "; backup " + backup.message + "; settings kept as they were";
    } else {
      report.from_backup = true;
      report.message += "; loaded the backup " + backup_file().string();
    }
  }

  std::lock_guard lock(mutex_);
  // Null when both copies failed; the settings in memory then stay as they were. A tree from the
  // backup counts as saved too, so the main file is written again with the next change and not by
  // Flush alone.
  if (tree) {
    std::swap(root_, tree);
    written_generation_ = ++generation_;
  }
  last_load_ = report;
  return report;
}

std::filesystem::path SettingsStore::KeepDamagedFile(std::error_code& error) const {
  // The qualifier selects the free function; the bare name would find this member.
  return platform::KeepDamagedFile(file_, Now(), error);
}

SettingsLoadReport SettingsStore::last_load() const {
  std::lock_guard lock(mutex_);
  return last_load_;
}

std::optional<SettingValue> SettingsStore::GetValue(std::string_view key,
                                                    std::string_view name) const {
  // The value is copied out under the lock, so the result stays valid whatever happens to the tree
  // later.
  std::lock_guard lock(mutex_);
  const Node* node = FindNode(*root_, key);
  if (!node) return std::nullopt;
  const auto it = node->values.find(name);
  if (it == node->values.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> SettingsStore::GetString(std::string_view key,
                                                    std::string_view name) const {
  auto value = GetValue(key, name);
  // A value of another type counts as absent. An expandable string is returned as stored, with
  // nothing expanded here.
  if (!value || !value->text()) return std::nullopt;
  return *value->text();
}

std::string SettingsStore::GetString(std::string_view key, std::string_view name,
                                     std::string_view fallback) const {
  auto text = GetString(key, name);
  return text ? std::move(*text) : std::string(fallback);
}

std::optional<std::vector<std::string>> SettingsStore::GetMultiString(
    std::string_view key, std::string_view name) const {
  auto value = GetValue(key, name);
  if (!value || !value->items()) return std::nullopt;
  return *value->items();
}

std::optional<std::uint32_t> SettingsStore::GetDword(std::string_view key,
                                                     std::string_view name) const {
  auto value = GetValue(key, name);
  return value ? value->dword() : std::nullopt;
}

std::uint32_t SettingsStore::GetDword(std::string_view key, std::string_view name,
                                      std::uint32_t fallback) const {
  // The fallback covers a missing value and one of another type; a stored 0 is returned as 0.
  return GetDword(key, name).value_or(fallback);
}

std::optional<std::vector<std::uint8_t>> SettingsStore::GetBinary(std::string_view key,
                                                                  std::string_view name) const {
  auto value = GetValue(key, name);
  if (!value || !value->bytes()) return std::nullopt;
  return *value->bytes();
}

bool SettingsStore::KeyExists(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return FindNode(*root_, key) != nullptr;
}

bool SettingsStore::ValueExists(std::string_view key, std::string_view name) const {
  std::lock_guard lock(mutex_);
  const Node* node = FindNode(*root_, key);
  return node && node->values.count(name) != 0;
}

std::vector<std::string> SettingsStore::SubkeyNames(std::string_view key) const {
  std::lock_guard lock(mutex_);
  // Direct subkeys only, in case-insensitive order with the spelling they were created with. A
  // missing key and a key without subkeys both give an empty list.
  std::vector<std::string> names;
  if (const Node* node = FindNode(*root_, key))
    for (const auto& entry : node->subkeys) names.push_back(entry.first);
  return names;
}

std::vector<std::string> SettingsStore::ValueNames(std::string_view key) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  if (const Node* node = FindNode(*root_, key))
    for (const auto& entry : node->values) names.push_back(entry.first);
  return names;
}

std::vector<std::pair<std::string, SettingValue>> SettingsStore::Values(
    std::string_view key) const {
  // Names and values come from one hold of the lock and so belong together, which ValueNames
  // followed by GetValue calls could not promise.
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, SettingValue>> values;
  if (const Node* node = FindNode(*root_, key))
    for (const auto& entry : node->values) values.emplace_back(entry.first, entry.second);
  return values;
}

std::optional<TimePoint> SettingsStore::LastWriteTime(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const Node* node = FindNode(*root_, key);
  if (!node) return std::nullopt;
  return node->written;
}

std::error_code SettingsStore::Change(std::string_view key, std::string_view name,
                                      SettingValue value) {
  const auto parts = SplitPath(key);
  // TreeBuilder refuses deeper keys, so letting one in would save a file that cannot be loaded
  // again.
  if (parts.size() > kMaxDepth) return std::make_error_code(std::errc::invalid_argument);
  std::unique_lock lock(mutex_);
  const TimePoint now = Now();
  bool changed = false;
  // Creates missing keys on the way. That alone sets changed, so the tree is saved even before the
  // value is looked at.
  Node& node = CreatePath(*root_, parts, now, changed);
  const auto it = node.values.find(name);
  if (it == node.values.end()) {
    node.values.emplace(std::string(name), std::move(value));
    changed = true;
  } else if (!(it->second == value)) {
    it->second = std::move(value);  // the name keeps its first spelling
    changed = true;
  }
  // Setting an equal value touches neither the time stamp nor the file.
  if (!changed) return {};
  node.written = now;
  // If the save fails, the change stays in memory and the error is returned; the next change or
  // Flush tries to write it again.
  return CommitChange(lock);
}

std::error_code SettingsStore::SetValue(std::string_view key, std::string_view name,
                                        SettingValue value) {
  return Change(key, name, std::move(value));
}

std::error_code SettingsStore::SetString(std::string_view key, std::string_view name,
                                         std::string_view text) {
  return Change(key, name, SettingValue::String(std::string(text)));
}

std::error_code SettingsStore::SetExpandString(std::string_view key, std::string_view name,
                                               std::string_view text) {
  return Change(key, name, SettingValue::ExpandString(std::string(text)));
}

std::error_code SettingsStore::SetMultiString(std::string_view key, std::string_view name,
                                              std::vector<std::string> items) {
  return Change(key, name, SettingValue::MultiString(std::move(items)));
}

std::error_code SettingsStore::SetDword(std::string_view key, std::string_view name,
                                        std::uint32_t number) {
  return Change(key, name, SettingValue::Dword(number));
}

std::error_code SettingsStore::SetBinary(std::string_view key, std::string_view name,
                                         std::span<const std::uint8_t> bytes) {
  return Change(key, name, SettingValue::Binary({bytes.begin(), bytes.end()}));
}

std::error_code SettingsStore::CreateKey(std::string_view key) {
  const auto parts = SplitPath(key);
  if (parts.size() > kMaxDepth) return std::make_error_code(std::errc::invalid_argument);
  std::unique_lock lock(mutex_);
  bool created = false;
  // An existing key is left unstamped and unsaved, and an empty path names the root, so both
  // return success without a write.
  CreatePath(*root_, parts, Now(), created);
  if (!created) return {};
  return CommitChange(lock);
}

std::error_code SettingsStore::DeleteValue(std::string_view key, std::string_view name) {
  std::unique_lock lock(mutex_);
  Node* node = FindNode(*root_, key);
  const auto it = node ? node->values.find(name) : decltype(node->values)::iterator{};
  // node is tested first, so the placeholder iterator made for a missing key is not compared with
  // anything.
  if (!node || it == node->values.end())
    return std::make_error_code(std::errc::no_such_file_or_directory);
  node->values.erase(it);
  node->written = Now();
  return CommitChange(lock);
}

std::error_code SettingsStore::DeleteKey(std::string_view key) {
  const auto parts = SplitPath(key);
  // The root has no parent to be removed from, so an empty path is refused.
  if (parts.empty()) return std::make_error_code(std::errc::invalid_argument);
  const std::string_view leaf = parts.back();
  // leaf points into key, so the pointer difference is its offset: for "a\b\" the leaf "b" starts
  // at 2 and the parent path is "a\", whose trailing backslash SplitPath ignores.
  const std::string_view parent_path =
      key.substr(0, static_cast<std::size_t>(leaf.data() - key.data()));
  std::unique_lock lock(mutex_);
  Node* parent = FindNode(*root_, parent_path);
  const auto it = parent ? parent->subkeys.find(leaf) : decltype(parent->subkeys)::iterator{};
  if (!parent || it == parent->subkeys.end())
    return std::make_error_code(std::errc::no_such_file_or_directory);
  // Removes the key with its values and everything below it.
  parent->subkeys.erase(it);
  parent->written = Now();
  return CommitChange(lock);
}

std::error_code SettingsStore::Flush() {
  // Writes even while a batch is open, since it does not ask HoldsBack.
  std::unique_lock lock(mutex_);
  return WriteTree(lock);
}

bool SettingsStore::HoldsBack() const {
  // The caller holds mutex_. A store-wide batch holds back every thread, a thread batch just the
  // one that opened it. Another thread may still save meanwhile, and as the whole tree is written,
  // the held-back changes go along.
  if (batch_depth_ > 0) return true;
  const std::thread::id self = std::this_thread::get_id();
  return std::any_of(thread_batches_.begin(), thread_batches_.end(),
                     [&](const auto& entry) { return entry.first == self; });
}

std::error_code SettingsStore::CommitChange(std::unique_lock<std::mutex>& lock) {
  // Counted even when the write is held back, so the batch's final WriteTree sees that there is
  // something to save. The caller must not touch the tree after this call, as WriteTree releases
  // the lock.
  ++generation_;
  if (HoldsBack()) return {};
  return WriteTree(lock);
}

std::error_code SettingsStore::WriteTree(std::unique_lock<std::mutex>& lock) {
  // Number and text are taken under the same lock and so describe the same tree. The slow disk
  // work follows with mutex_ released, which lets readers go on.
  const std::uint64_t generation = generation_;
  std::string bytes = Serialize(*root_);
  lock.unlock();

  std::lock_guard io(io_mutex_);
  // Writers may get here out of order: if generation 6 is written first, the thread holding
  // generation 5 stops here instead of putting the older tree over it.
  if (generation <= written_generation_) return {};  // this tree or a newer one is on disk
  // The same limit is passed when reading, so a larger file is not written in the first place.
  if (bytes.size() > kMaxFileBytes) return std::make_error_code(std::errc::file_too_large);
  if (auto ec = ReplaceFile(bytes)) return ec;
  // Reached only after success; after an error the generation still counts as unsaved.
  written_generation_ = generation;
  // Records the store's own write, so that RefreshIfChanged does not load it back as a foreign
  // change.
  file_stamp_ = StampFile();
  return {};
}

std::error_code SettingsStore::ReplaceFile(const std::string& bytes) {
  // Keep the file being replaced as the backup, but only when it is intact: a damaged file
  // must not overwrite the good copy.
  std::string current;
  // The caller holds io_mutex_. A file that is missing or cannot be read just skips the backup
  // step.
  const std::error_code read_error = ReadFileBytes(file_, current, kMaxFileBytes);
  if (!read_error) {
    // Parsed only to see whether the file is intact; the resulting tree is thrown away.
    Node scratch;
    // The backup is written before the main file, and a failure stops the save here with the main
    // file untouched.
    if (!Parse(current, scratch))
      if (auto ec = WriteFileAtomic(backup_file(), current, kFileMode)) return ec;
  }
  if (auto ec = WriteFileAtomic(file_, bytes, kFileMode)) return ec;
  // The first save (or the first after both copies were lost) leaves a good copy too.
  std::error_code ignored;
  if (!std::filesystem::exists(backup_file(), ignored))
    return WriteFileAtomic(backup_file(), bytes, kFileMode);
  return {};
}

// ---- Batch ---------------------------------------------------------------------------------

SettingsStore::Batch::Batch(SettingsStore& store, BatchScope scope) : store_(&store), scope_(scope) {
  std::lock_guard lock(store.mutex_);
  if (scope_ == BatchScope::kStore) {
    // A count rather than a flag, so batches can nest or overlap; saving resumes when the last one
    // ends.
    ++store.batch_depth_;
    return;
  }
  const std::thread::id self = std::this_thread::get_id();
  // One entry per thread with its number of open batches, so a nested batch raises the count
  // instead of adding a second entry.
  for (auto& entry : store.thread_batches_)
    if (entry.first == self) {
      ++entry.second;
      return;
    }
  store.thread_batches_.emplace_back(self, 1);
}

// Drops the result of the save; call Commit directly to learn whether it worked.
SettingsStore::Batch::~Batch() { Commit(); }

std::error_code SettingsStore::Batch::Commit() {
  // Clearing store_ makes a second call harmless, so the destructor does nothing after an explicit
  // Commit.
  if (!store_) return {};
  SettingsStore& store = *store_;
  store_ = nullptr;
  std::unique_lock lock(store.mutex_);
  if (scope_ == BatchScope::kStore) {
    --store.batch_depth_;
  } else {
    auto& batches = store.thread_batches_;
    // The entry is looked up by the calling thread, so a thread batch has to be committed on the
    // thread that opened it.
    const auto it = std::find_if(batches.begin(), batches.end(), [](const auto& entry) {
      return entry.first == std::this_thread::get_id();
    });
    // Erased at zero, because RefreshIfChanged takes a non-empty list to mean that a batch is
    // open.
    if (it != batches.end() && --it->second == 0) batches.erase(it);
  }
  // An enclosing batch, or a store-wide one from another thread, keeps holding the write back; the
  // last to end does it.
  if (store.HoldsBack()) return {};
  return store.WriteTree(lock);
}

}  // namespace platform
