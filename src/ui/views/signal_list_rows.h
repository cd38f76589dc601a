#pragma once

// The rows of the signal list, without the toolkit: one row per role a signal plays (unassigned,
// target, source on each layer it is placed on), their cell texts, the sort order, and the
// batcher that merges model changes per signal and applies them 100 ms after the last one
// (re-sorting another 100 ms later), on a clock the caller gives.

#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "document/signal_tag_file.h"

class CMatrix;
class CmLayer;
class CmSignal;

/// One list row.
struct SSignalListRow
{
    signal_tags::ERowKind kind = signal_tags::ERowKind::Unassigned;
    CmSignal* signal = nullptr;
    /// Target row: the signal's layer; source row: its layer entry's layer; else null.
    CmLayer* layer = nullptr;
    /// Target row: the layer index; source row: the entry's index (-3 virtual, -2 disconnect).
    int32_t index = 0;
};

class CSignalListRows
{
public:
    /// Fixed columns 0..8; label columns follow.
    static constexpr int kFixedColumns = 9;
    static constexpr const char* kFixedHeadings[kFixedColumns] = {
        "Signalpfadbezeichnung", "ZQ", "Layer", "Moor", "Pool", "Source Tag", "Target Tag", "Info", "Fam."};

    /// The columns for the configuration's named label levels 1..31; the tag texts are named
    /// through `root` from now on.
    void BuildColumns(CMatrix& root);
    int ColumnCount() const { return kFixedColumns + static_cast<int>(m_LabelLevels.size()); }
    /// The label level of a column, 0 for the fixed ones.
    int32_t LabelLevelOf(int column) const;
    /// The column's heading; empty for a column that does not exist.
    std::string Heading(int column) const;

    /// The layer a row must touch to be listed; null: every signal.
    void SetFilter(const CmLayer* layer) { m_Filter = layer; }
    const CmLayer* GetFilter() const { return m_Filter; }
    bool IsInFilter(const CmSignal& signal) const;

    /// All rows of the configuration's signals, sorted.
    void Rebuild(CMatrix& root);
    /// The rows of one signal made again (gone when it is not in the filter); not re-sorted.
    void UpdateSignal(CmSignal* signal);
    /// The rows of one signal gone.
    void RemoveSignal(const CmSignal* signal);
    /// A batch of the change batcher in one pass: the rows of a signal flagged deleting go, the
    /// others are made again where the signal's first row was (new signals at the end); not
    /// re-sorted.
    void ApplyChanges(const std::map<CmSignal*, uint32_t>& changes);

    const std::vector<SSignalListRow>& Rows() const { return m_Rows; }
    std::string CellText(const SSignalListRow& row, int column) const;

    /// Sorts by `column`: unassigned rows first in both directions; ties by name.
    void Sort(int column, bool ascending);
    /// Header click: the sorted column toggles its direction, another one sorts ascending.
    void ClickColumn(int column);
    int GetSortColumn() const { return m_SortColumn; }
    bool IsAscending() const { return m_Ascending; }
    /// `textA` and `textB`, when given, are the rows' cells of the sort column (read once per sort).
    int Compare(const SSignalListRow& a, const SSignalListRow& b, const std::string* textA = nullptr,
                const std::string* textB = nullptr) const;

    /// The rows a signal plays now.
    static std::vector<SSignalListRow> RowsOf(CmSignal* signal);
    /// The distinct signals of `rows`, in row order.
    static std::vector<CmSignal*> DistinctSignals(const std::vector<SSignalListRow>& rows);
    /// What a drag offers for a row: 2 a source, 1 a target, 0 (not dragged) an unassigned row.
    static uint32_t DragFlagOf(const SSignalListRow& row);

    /// Find-next: the first cell after (down) or before `startRow` (-1 or the row count: from
    /// the first or the last row on) whose text contains the text (equals it with
    /// `wholeWord`), ignoring case unless `matchCase`; nothing wraps around.
    struct SFindOptions
    {
        bool down = true;
        bool matchCase = false;
        bool wholeWord = false;
    };
    struct SCell
    {
        int row = -1;
        int column = -1;
    };
    std::optional<SCell> FindNext(const std::string& text, int startRow, const SFindOptions& options) const;
    /// Whether a cell's text is a find-next match for `text`.
    static bool CellMatches(const std::string& cell, const std::string& text, const SFindOptions& options);

    /// How an in-place label edit ended.
    enum class EEditMove
    {
        Tab,
        Enter,
        FocusLost,
    };
    /// Where the edit goes on: Tab the next label column, else column 9 of the next row; Enter
    /// the next row in `clickedColumn` (the same column when none is remembered); nothing when
    /// the focus was lost or past the last row.
    std::optional<SCell> NextEditCell(SCell at, EEditMove move, int clickedColumn) const;
    /// The most characters a label column's editor takes (4 for level 3); 0 for no limit.
    int EditLimitOf(int column) const;
    /// Writes the edited text as the label of the column's level; true when the label changed
    /// (under the engine lock the signal's key pictures are dropped, its label masks rebuilt
    /// and it is marked modified; then the signal and every signal it feeds are published).
    static bool ApplyLabelEdit(CmSignal& signal, int32_t level, const std::string& text);

private:
    std::vector<SSignalListRow> m_Rows;
    std::vector<int32_t> m_LabelLevels;
    std::vector<std::string> m_Headings{std::begin(kFixedHeadings), std::end(kFixedHeadings)};
    CMatrix* m_pRoot = nullptr;
    const CmLayer* m_Filter = nullptr;
    int m_SortColumn = 0;
    bool m_Ascending = true;
};

/// Model changes merged per signal: flag 1 deleting, 2 changed, 4 created.
class CSignalListBatcher
{
public:
    static constexpr int64_t kDelayMs = 100;
    static constexpr uint32_t kDeleting = 1;
    static constexpr uint32_t kChanged = 2;
    static constexpr uint32_t kCreated = 4;
    /// Milliseconds of a monotonic clock.
    using Clock = std::function<int64_t()>;

    /// `maxWaitMs` (0: none): while marks keep coming, the batch still falls due this long
    /// after the first mark of the batch.
    explicit CSignalListBatcher(Clock clock, int64_t maxWaitMs = 0) : m_Clock(std::move(clock)), m_MaxWaitMs(maxWaitMs) {}

    /// ORs the flags into the signal's pending entry; the batch falls due 100 ms after the last mark.
    void Mark(CmSignal* signal, uint32_t flags);
    /// A full rebuild is due 100 ms from now; pending marks are dropped (the rebuild covers them).
    void RequestRebuild();
    bool HasPending() const { return !m_Pending.empty() || m_RebuildAt >= 0 || m_ResortAt >= 0; }

    /// What a tick applies: the pending signals once due, a rebuild once due, a re-sort once due.
    struct SDue
    {
        std::map<CmSignal*, uint32_t> signals;
        bool rebuild = false;
        bool resort = false;
    };
    /// A re-sort is due 100 ms from now (after a label edit, or again while an edit is open).
    void RequestResort();
    /// Takes what is due now; applying signals schedules the re-sort 100 ms later.
    SDue TakeDue();

private:
    Clock m_Clock;
    int64_t m_MaxWaitMs = 0;
    std::map<CmSignal*, uint32_t> m_Pending;
    int64_t m_PendingAt = -1;
    int64_t m_CapAt = -1;
    int64_t m_RebuildAt = -1;
    int64_t m_ResortAt = -1;
};
