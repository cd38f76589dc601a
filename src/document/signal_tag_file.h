#pragma once

// The signal tag text file: the names and labels of signal list rows as a text a spreadsheet
// edits, read back to change names and labels in bulk.
//
//   FF FE                                       byte-order mark, then UTF-16LE throughout
//   Internal (Don't Edit) TAB Layer TAB Assignment TAB L00:Unique [TAB Lnn:<level name>]... CR LF
//   <14-character tag> TAB <layer short name> TAB T-00004 TAB <name> [TAB <label>]...    CR LF
//
// No quoting: a TAB, CR or LF inside a field is written as a blank so that columns never shift.
// The tag carries the signal's RSN keyed with the configuration's identity, so rows find their
// signal whatever their order, and a file of another configuration finds none. Only names and
// labels are read back; the layer and assignment fields are for the reader.
//
// The reader refuses a file without the byte-order mark, of odd length, with an unpaired
// surrogate or with a line over kMaxLineBytes before it changes anything. Results go to the
// trace (TraceHighlighted); a refused file comes back as a message for the user.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

class CMatrix;
class CmLayer;
class CmSignal;

namespace signal_tags {

/// The role a signal list row shows.
enum class ERowKind
{
    Unassigned,
    Target,
    Source,
};

/// One row of the signal list as the file sees it; rows without signal or layer are not written.
struct SRowEntry
{
    ERowKind kind = ERowKind::Unassigned;
    CmSignal* signal = nullptr;
    CmLayer* layer = nullptr;
};

/// Longest line the reader takes, in bytes of UTF-16 (its line feed included).
inline constexpr size_t kMaxLineBytes = 64 * 1024;
/// Largest file the reader loads (about 1000 lines of the longest kind).
inline constexpr size_t kMaxFileBytes = 64 * 1024 * 1024;
/// Longest level name a header field may carry, code points.
inline constexpr size_t kMaxLevelNameLength = 255;

/// "Internal (Don't Edit)\tLayer\tAssignment\tL00:Unique" and "\tL%02d:%s" for every level
/// 1..31 with a name; UTF-8, without line end.
std::string FormatHeader(CMatrix& root);
/// The assignment field of a row: "T-%05d", "T-Virtual", "T-Unassigned", "S-%05d", "S-Virtual",
/// "S-Disconnect" or "S-Unassigned".
std::string FormatAssignment(const SRowEntry& row);

/// The file's bytes for `rows` in order: nothing at all without rows; else the byte-order mark,
/// the header and one line per row that has a signal and a layer.
std::string ExportSignalTags(CMatrix& root, std::span<const SRowEntry> rows);

/// What an import did.
struct SImportResult
{
    int errors = 0;
    int unchanged = 0;
    int changed = 0;
    /// Set when the file was refused (or could not be read) before anything changed.
    std::string refusal;
};

/// Applies the names and labels of a file's lines to the signals they name, under the engine
/// lock; marks each changed signal modified and sends update hint 2 with it to all views. Call
/// on the user-interface thread.
SImportResult ImportSignalTags(CMatrix& root, std::string_view bytes);

/// ExportSignalTags into a new file at `path` (replacing one there); an error text on failure,
/// else empty.
std::string WriteSignalTagFile(const std::filesystem::path& path, CMatrix& root,
                               std::span<const SRowEntry> rows);
/// Reads the file at `path` (at most kMaxFileBytes) and imports it; a file that cannot be read
/// comes back as the refusal.
SImportResult ReadSignalTagFile(const std::filesystem::path& path, CMatrix& root);

} // namespace signal_tags
