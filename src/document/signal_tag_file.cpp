/*
 * Turns signal list rows into tab-separated UTF-16LE text and applies such text back to the
 * signals' names and labels. Going out, the header and the rows are built as UTF-8 from the same
 * list of named levels and converted at the end. Coming in, SplitLines decodes the whole text
 * first, ReadHeader maps field positions to levels, and ImportLine finds a signal by its tag and
 * writes the mapped fields. An import holds the engine's write lock from the first lookup to the
 * last change; ExportSignalTags takes no lock and leaves that to its caller.
 */
#include "document/signal_tag_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/read_write_lock.h"
#include "core/rsn.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "core/utility.h"
#include "engine/request_queue.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/signal_layer_info.h"
#include "platform/file_util.h"
#include "platform/guid.h"
#include "platform/text_encoding.h"

namespace signal_tags {
namespace {

constexpr std::string_view kHeaderStart = "Internal (Don't Edit)\tLayer\tAssignment\tL00:Unique";
constexpr std::string_view kUniqueField = "L00:Unique";
constexpr std::string_view kLineEnd = "\r\n";
// Position of the name field. The label fields follow it, so ReadHeader looks for them from
// kNameField + 1 on.
constexpr size_t kNameField = 3;
constexpr int32_t kHintSignalChanged = 2;
// Layer indexes below zero are states, not positions; -1, the start value in FormatAssignment,
// stands for no assignment.
constexpr int32_t kIndexVirtual = -3;
constexpr int32_t kIndexDisconnect = -2;

// Export and import both take the tag key from here, so a tag finds its signal only while the
// configuration keeps the identity it was encoded with.
std::array<uint8_t, 16> IdentityOf(CMatrix& root) { return platform::ToBytes(root.GetConfigurationId()); }

/// A field as written: TAB, CR and LF become blanks so that the columns stay where they are.
std::string FieldText(std::string_view text)
{
    std::string field(text);
    // Swapped one for one, so a CR LF pair becomes two blanks.
    std::replace_if(field.begin(), field.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
    return field;
}

/// Levels 1..31 with a name, in increasing order.
std::vector<int32_t> NamedLevels(CMatrix& root)
{
    std::vector<int32_t> levels;
    // Level 0 is left out because the signal's name already has its own column.
    for (int32_t level = 1; level < CMatrix::GetLabelTypeCount(); ++level)
        if (!root.GetLabelTypeName(level, true).empty())
            levels.push_back(level);
    return levels;
}

std::string Numbered(const char* prefix, int32_t index)
{
    // Callers pass a one-letter prefix and an index of zero or more, so at most 13 bytes with the
    // terminator are used. Five digits are a minimum: 4 gives "T-00004", 123456 gives "T-123456".
    char text[32];
    std::snprintf(text, sizeof text, "%s-%05d", prefix, index);
    return text;
}

// --- reading ---------------------------------------------------------------------------------

/// The file's lines as UTF-8 (each up to, without, its line feed; a CR before it stays), or a
/// refusal. A last line without line feed counts; nothing after the last line feed does not.
std::optional<std::vector<std::string>> SplitLines(std::string_view bytes, std::string& refusal)
{
    std::vector<std::string> lines;
    // An empty file is a text without lines, not a refusal; it is also what ExportSignalTags gives
    // for no rows.
    if (bytes.empty())
        return lines;
    // The length test comes first: bytes[0] and bytes[1] may be read only when two bytes exist.
    if (bytes.size() < 2 || static_cast<uint8_t>(bytes[0]) != 0xFF || static_cast<uint8_t>(bytes[1]) != 0xFE)
    {
        refusal = "The file is not a Unicode text: it does not begin with the byte-order mark FF FE.";
        return std::nullopt;
    }
    if (bytes.size() % 2 != 0)
    {
        refusal = "The file is not a Unicode text: its length is odd.";
        return std::nullopt;
    }
    std::u16string line;
    const size_t units = bytes.size() / 2;
    auto unitAt = [&](size_t i) {
        // Both bytes go through uint8_t because a plain char may be signed; 0xFF would then widen
        // to -1 and set all the high bits.
        return static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    };
    auto refuseLine = [&](const char* what) {
        // The line being read is not in lines yet, hence the + 1.
        refusal = FormatPrintf("Line %zu of the file %s.", lines.size() + 1, what);
        return std::nullopt;
    };
    // Unit 0 is the byte-order mark.
    for (size_t i = 1; i < units; ++i)
    {
        const char16_t unit = unitAt(i);
        if (unit >= 0xD800 && unit <= 0xDBFF)
        {
            // The test for the end comes first, so that a high half in the last unit does not make
            // unitAt read past the bytes.
            if (i + 1 >= units || unitAt(i + 1) < 0xDC00 || unitAt(i + 1) > 0xDFFF)
                return refuseLine("holds an unpaired surrogate");
            line.push_back(unit);
            // Takes the low half along, so the loop does not meet it alone and refuse it.
            line.push_back(unitAt(++i));
        }
        else if (unit >= 0xDC00 && unit <= 0xDFFF)
            return refuseLine("holds an unpaired surrogate");
        else if (unit == u'\n')
        {
            lines.push_back(platform::Utf16ToUtf8(line));
            line.clear();
            continue;
        }
        else
            line.push_back(unit);
        // The line feed is not in line, so reaching the limit already means too long: 32767 units
        // and a line feed make 65536 bytes and pass, a 32768th unit is refused. Testing inside the
        // loop also bounds how far line can grow.
        if (line.size() * 2 >= kMaxLineBytes)
            return refuseLine(FormatPrintf("is longer than %zu bytes", kMaxLineBytes).c_str());
    }
    if (!line.empty())
        lines.push_back(platform::Utf16ToUtf8(line));
    return lines;
}

/// The fields of a line (TAB-separated); a field beyond the end is absent.
std::vector<std::string_view> SplitFields(std::string_view line)
{
    // The views point into the caller's text, which must outlive them. An empty line gives one
    // empty field, so the result always has at least one.
    std::vector<std::string_view> fields;
    for (size_t begin = 0;;)
    {
        const size_t tab = line.find('\t', begin);
        fields.push_back(line.substr(begin, tab == std::string_view::npos ? std::string_view::npos : tab - begin));
        if (tab == std::string_view::npos)
            return fields;
        begin = tab + 1;
    }
}

// An absent field and an empty one look the same here; ImportLine compares with fields.size()
// where the difference matters.
std::string_view FieldAt(const std::vector<std::string_view>& fields, size_t index)
{
    return index < fields.size() ? fields[index] : std::string_view();
}

/// A header field "L<number>:<name>": the number and name, or nothing when it has not that form
/// (letter L, decimal digits, colon, a name of 1..255 code points without TAB).
std::optional<std::pair<int64_t, std::string_view>> ParseLevelField(std::string_view field)
{
    if (field.size() < 3 || field[0] != 'L')
        return std::nullopt;
    size_t at = 1;
    int64_t number = 0;
    // Stops taking digits once number reaches 1000000, so it cannot overflow; a digit left over is
    // then not the colon and the field is refused. "L05:Protocol" gives 5 and "Protocol".
    while (at < field.size() && field[at] >= '0' && field[at] <= '9' && number < 1000000)
        number = number * 10 + (field[at++] - '0');
    // at == 1 means that no digit followed the L, as in "L-1:".
    if (at == 1 || at >= field.size() || field[at] != ':')
        return std::nullopt;
    const std::string_view name = field.substr(at + 1);
    if (name.empty() || platform::CountCodePoints(name) > kMaxLevelNameLength)
        return std::nullopt;
    // The name still points into the text behind field, so the caller must keep that text while it
    // uses the pair.
    return std::make_pair(number, name);
}

/// One pair of the column map: the field holding a level's text.
struct SColumn
{
    size_t field;
    // 0 for the signal's name, otherwise the level of a label.
    int32_t level;
};

/// Checks the header line and fills the columns; false (traced) when it is refused.
bool ReadHeader(CMatrix& root, const std::vector<std::string_view>& fields, std::vector<SColumn>& columns)
{
    // Of the first four fields only this one is checked; the wording of the other three does not
    // matter to the import.
    const std::string unique = CollapseBlanks(FieldAt(fields, kNameField));
    if (unique != kUniqueField)
        return false;
    TraceHighlighted("\vimport: %s\v", unique.c_str());
    columns.push_back({kNameField, 0});
    // A label's level comes from the number in its field, not from its position, so columns may be
    // missing or reordered. "L08:Extern" right after the name maps field 4 to level 8.
    for (int32_t k = 1; k < CMatrix::GetLabelTypeCount(); ++k)
    {
        const std::string field = CollapseBlanks(FieldAt(fields, kNameField + k));
        // An empty header field leaves its column out; the columns after it are still read.
        if (field.empty())
            continue;
        const auto parsed = ParseLevelField(field);
        // Level 0 is the name and has its fixed column, so another "L00:" field is refused.
        if (!parsed || parsed->first < 1)
        {
            TraceHighlighted("\vimport: %s - syntax error\v", field.c_str());
            return false;
        }
        const int64_t number = parsed->first;
        // The range test has to come before the cast and the lookup. Number and name must agree,
        // so that labels do not land in a level that now has another name.
        if (number >= CMatrix::GetLabelTypeCount() ||
            !EqualsNoCase(root.GetLabelTypeName(static_cast<int32_t>(number), true), parsed->second))
        {
            TraceHighlighted("\vimport: %s - no match\v", field.c_str());
            return false;
        }
        TraceHighlighted("\vimport: %s\v", field.c_str());
        columns.push_back({kNameField + k, static_cast<int32_t>(number)});
    }
    return true;
}

// Makes the key under which CNameIndex files a name; lookups and inserts must both go through it.
std::string LowerAscii(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), AsciiLower);
    return lower;
}

/// The signals by name without regard to case, made on first use and kept current by Rename.
class CNameIndex
{
public:
    // Keeps just the reference. The signals are not walked until a name has to be looked up, so an
    // import whose name fields equal the stored names never builds the index.
    explicit CNameIndex(CMatrix& root) : m_Root(root) {}

    /// Whether a signal other than `self` carries `name` (any case).
    bool TakenByOther(const CmSignal* self, std::string_view name)
    {
        Build();
        const auto [begin, end] = m_Signals.equal_range(LowerAscii(name));
        // Leaving self out lets a signal change the case or blanks of its own name.
        return std::any_of(begin, end, [self](const auto& entry) { return entry.second != self; });
    }
    /// SetName, keeping the index current; true when the name changed.
    bool Rename(CmSignal* signal, std::string_view name)
    {
        // Has to come before SetName: an index built afterwards would already hold the new name,
        // and the search under the old one would not find the entry.
        Build();
        // A copy, because SetName replaces the text needed to find the old entry.
        const std::string before = signal->GetName();
        if (!signal->SetName(name))
            return false;
        const auto [begin, end] = m_Signals.equal_range(LowerAscii(before));
        // Several signals can share a key, so the entry is picked by pointer. Erasing it makes the
        // iterator invalid, hence the break.
        for (auto it = begin; it != end; ++it)
            if (it->second == signal)
            {
                m_Signals.erase(it);
                break;
            }
        // The name is read back because SetName may store other text than it was given, for
        // example with extra blanks removed.
        m_Signals.emplace(LowerAscii(signal->GetName()), signal);
        return true;
    }

private:
    void Build()
    {
        if (m_Built)
            return;
        m_Built = true;
        for (CMatrix_Component* element : m_Root.GetSignals())
            if (auto* signal = dynamic_cast<CmSignal*>(element))
                m_Signals.emplace(LowerAscii(signal->GetName()), signal);
    }

    CMatrix& m_Root;
    bool m_Built = false;
    // A multimap, because names that differ only in case share one key.
    std::unordered_multimap<std::string, CmSignal*> m_Signals;
};

/// Steps 4 to 7 for one data line: the signal's names and labels from the mapped fields.
void ImportLine(CMatrix& root, CNameIndex& names, const std::vector<SColumn>& columns,
                const std::vector<std::string_view>& fields, int lineNumber, SImportResult& result)
{
    const std::string tag = CollapseBlanks(FieldAt(fields, 0));
    // The length is tested first, so DecodeTag is given only texts of a tag's size.
    const RSN rsn = tag.size() == RSN::kTagLength ? RSN::DecodeTag(IdentityOf(root), tag) : RSN();
    CmSignal* signal = rsn.IsSet() ? root.LookupRsnAs<CmSignal>(rsn) : nullptr;
    if (!signal)
    {
        if (lineNumber > 1)
        {
            ++result.errors;
            TraceHighlighted("\v%5d - Import: Invalid RSN\v", lineNumber);
        }
        return;
    }
    bool changed = false;
    for (const SColumn& column : columns)
    {
        // A field the line does not reach leaves its label as it is; only a present field,
        // empty or not, is written.
        if (column.field >= fields.size())
            continue;
        const std::string_view text = fields[column.field];
        if (column.level != 0)
        {
            // With |= each SetLabel call is made, whereas || would stop writing once changed is
            // true.
            changed |= signal->SetLabel(column.level, text);
            continue;
        }
        // An exact match needs no index. Text that differs only in blanks goes on and is settled
        // by Rename, which returns false when SetName changes nothing.
        if (text == signal->GetName())
            continue;
        if (names.TakenByOther(signal, CollapseBlanks(text)))
        {
            ++result.errors;
            TraceHighlighted("\v%5d - Import: Signal Name not unique.\v", lineNumber);
            // Only the name is given up; labels are still written. One line can therefore add to
            // errors and also to changed or unchanged.
            continue;
        }
        changed |= names.Rename(signal, text);
    }
    TraceHighlighted("\v");
    if (!changed)
    {
        ++result.unchanged;
        return;
    }
    ++result.changed;
    TraceHighlighted("\v%5d - Import: Modified \"%s\"\v", lineNumber, CollapseBlanks(FieldAt(fields, kNameField)).c_str());
    // Done once per line, after all its fields, so the views hear of the finished signal and not
    // of each label. ImportSignalTags still holds the write lock during these calls.
    signal->InvalidateKeyBitmaps();
    signal->SetModified(signal);
    root.UpdateAllViews(nullptr, kHintSignalChanged, signal);
}

void TraceCompletion(const SImportResult& result)
{
    // The six blanks stand where other messages have the five-place line number and its blank.
    TraceHighlighted("\v      - Import: Complete with %d errors, %d unchanged and %d changed signal%s.\v", result.errors,
                     result.unchanged, result.changed, result.changed == 1 ? "" : "s");
}

} // namespace

std::string FormatHeader(CMatrix& root)
{
    std::string header(kHeaderStart);
    for (int32_t level : NamedLevels(root))
        header += FormatPrintf("\tL%02d:%s", level, FieldText(root.GetLabelTypeName(level, true)).c_str());
    return header;
}

// A target's index comes from the signal itself, a source's from the signal's entry for the row's
// layer. Without a signal, layer or entry it stays -1 and gives "Unassigned". An index of -3 gives
// "Virtual" for both roles; -2 gives "S-Disconnect" for a source but "T-Unassigned" for a target.
std::string FormatAssignment(const SRowEntry& row)
{
    const bool target = row.kind == ERowKind::Target;
    int32_t index = -1;
    if (target && row.signal)
        index = row.signal->GetLayerIndex();
    else if (row.signal && row.layer)
        if (const CmSignal_LayerInfo* info = row.signal->GetLayerInfo(row.layer))
            index = info->GetLayerIndex();
    const char* prefix = target ? "T" : "S";
    if (index >= 0)
        return Numbered(prefix, index);
    if (index == kIndexVirtual)
        return std::string(prefix) + "-Virtual";
    if (!target && index == kIndexDisconnect)
        return "S-Disconnect";
    return std::string(prefix) + "-Unassigned";
}

std::string ExportSignalTags(CMatrix& root, std::span<const SRowEntry> rows)
{
    // No rows means no bytes, not even a byte-order mark; rows that are all skipped below still
    // give the header.
    if (rows.empty())
        return {};
    // Read once for all rows. FormatHeader works from the same levels, so each line has as many
    // fields as the header, provided that level names do not change in between.
    const std::vector<int32_t> levels = NamedLevels(root);
    const auto identity = IdentityOf(root);
    std::string text = FormatHeader(root);
    text += kLineEnd;
    for (const SRowEntry& row : rows)
    {
        if (!row.signal || !row.layer || row.kind == ERowKind::Unassigned)
            continue;
        text += row.signal->GetRsn().EncodeTag(identity);
        text += '\t';
        text += FieldText(row.layer->GetShortNameText());
        text += '\t';
        text += FormatAssignment(row);
        text += '\t';
        text += FieldText(row.signal->GetName());
        for (int32_t level : levels)
        {
            text += '\t';
            // With false an unset label stays empty. A name put in its place would be written into
            // the label on the next import.
            text += FieldText(row.signal->GetLabelOrName(level, false));
        }
        text += kLineEnd;
    }
    // The argument true adds the byte-order mark, without which SplitLines refuses the text.
    return platform::Utf8ToUtf16LeBytes(text, true);
}

SImportResult ImportSignalTags(CMatrix& root, std::string_view bytes)
{
    SImportResult result;
    // Decoded completely before the lock is taken, so a refusal leaves the configuration as it
    // was.
    const auto lines = SplitLines(bytes, result.refusal);
    if (!lines)
    {
        TraceHighlighted("\v      - Import: %s\v", result.refusal.c_str());
        return result;
    }
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
    // Lives for one import under the lock, because it learns only of names changed through its own
    // Rename.
    CNameIndex names(root);
    std::vector<SColumn> columns;
    int lineNumber = 0;
    for (const std::string& line : *lines)
    {
        ++lineNumber;
        const std::vector<std::string_view> fields = SplitFields(line);
        // A bad header stops the import before any data line, with errors at 1 and refusal still
        // empty.
        if (lineNumber == 1 && !ReadHeader(root, fields, columns))
        {
            ++result.errors;
            TraceHighlighted("\v%5d - Import: Label Header Missing or incorrect.\v", lineNumber);
            break;
        }
        ImportLine(root, names, columns, fields, lineNumber, result);
    }
    // Also reached after a bad header, and for an empty file, which reports zeros.
    TraceCompletion(result);
    return result;
}

std::string WriteSignalTagFile(const std::filesystem::path& path, CMatrix& root, std::span<const SRowEntry> rows)
{
    std::string bytes;
    {
        // Held only while the bytes are built; the disk is written after the block, without the
        // lock.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
        bytes = ExportSignalTags(root, rows);
    }
    if (const std::error_code error = platform::WriteFileAtomic(path, bytes))
        return FormatPrintf("%s could not be written: %s.", path.string().c_str(), error.message().c_str());
    return {};
}

SImportResult ReadSignalTagFile(const std::filesystem::path& path, CMatrix& root)
{
    std::string bytes;
    // The disk is read before ImportSignalTags takes the lock.
    if (const std::error_code error = platform::ReadFileBytes(path, bytes, kMaxFileBytes))
    {
        SImportResult result;
        result.refusal = FormatPrintf("%s could not be read: %s.", path.string().c_str(), error.message().c_str());
        return result;
    }
    return ImportSignalTags(root, bytes);
}

} // namespace signal_tags
