#pragma once

// The rows of the GPI list without the toolkit. Tab 0 "GPIs" lists the inputs, tab 1 "GPOs" the
// outputs, tabs 2.. the members of one GPI group; a GPI of a group is also listed on tab 0 or 1
// when its group shows its members there too. The rows keep the last state-change time they
// were drawn with, so that a poll of the visible rows repaints only what changed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CGpi;
class CGpi_Group;
class CMatrix;

class CGpiListRows
{
public:
    static constexpr int kInputsTab = 0;
    static constexpr int kOutputsTab = 1;
    static constexpr int kKindColumn = 0;
    static constexpr int kNumberColumn = 1;
    static constexpr int kPulseColumn = 2;
    static constexpr int kStateColumn = 3;
    static constexpr int kNameColumn = 4;
    static constexpr int kUsageColumn = 5;
    static constexpr int kColumnCount = 6;
    /// Pictures of the pulse column (strip 223): pulse box, static box.
    static constexpr int kPulseImage = 13;
    static constexpr int kStaticImage = 12;
    /// Names one "New" may make from a pattern.
    static constexpr int kMaxNewNames = 2000;

    struct SRow
    {
        CGpi* gpi = nullptr;
        uint64_t shownChange = 0;  ///< the GPI's last change time the row was drawn with
    };

    /// "GPIs", "GPOs", then each group's short name (its name, at most 12 characters).
    static std::vector<std::string> TabTexts(CMatrix& root);
    /// Chooses the tab; a group tab takes its group (a tab beyond the groups lists nothing).
    void SelectTab(CMatrix& root, int tab);
    int GetTab() const { return m_Tab; }
    CGpi_Group* GetGroup() const { return m_Group; }
    /// Whether the current tab lists the GPI.
    bool Lists(const CGpi& gpi) const;

    /// One row per listed GPI in the configuration's order, then sorted.
    void Fill(CMatrix& root);
    /// The GPI's row after a change: removed when no longer listed, added when new to the list.
    /// The row's index afterwards, or -1 when it has none.
    int Refresh(CGpi* gpi);
    /// Removes the GPI's row (it is being deleted).
    void Remove(const CGpi* gpi);
    int FindRow(const CGpi* gpi) const;
    const std::vector<SRow>& Rows() const { return m_Rows; }

    /// A click on a heading: a new column sorts ascending, the same column reverses.
    void ClickColumn(int column);
    void Sort(int column, bool ascending);
    void Resort() { Sort(m_SortColumn, m_Ascending); }
    int GetSortColumn() const { return m_SortColumn; }
    bool IsAscending() const { return m_Ascending; }
    /// The order of two GPIs in a column (0: direction, number, name; 1: number, name; 4: name;
    /// others all equal), ascending.
    static int Compare(const CGpi& a, const CGpi& b, int column);

    /// What a cell shows as text (number, name, usage; empty for the picture columns).
    static std::string CellText(const CGpi& gpi, int column);
    /// The kind picture of strip 223.
    static int KindPicture(const CGpi& gpi);

    /// The next row from `start` (exclusive) whose name matches, without wrap-around; `start`
    /// -1 searches from the top.
    std::optional<int> FindNext(const std::string& text, int start, bool down, bool matchCase,
                                bool wholeWord) const;

    /// The rows in `first`..`last` whose GPI changed after the time they were drawn with; they
    /// take the new time.
    std::vector<int> PollChanges(int first, int last);

    /// The number "New" proposes for the tab's direction: the kept next number, raised past the
    /// numbers of that direction already used. -1 on a group tab or when none is left.
    int32_t ProposeNumber(CMatrix& root) const;
    /// "New" on tab 0 or 1: the name pattern expanded (at most 2000 names; no valid pattern: the
    /// text is the one name), one GPI per name from `firstNumber` up, each made unique and added
    /// to the configuration and the rows; outputs get 8 terms. Refuses (the rest of) the names
    /// once no number up to 65535 is free, with `error` set. The rows are re-sorted.
    std::vector<CGpi*> CreateGpis(CMatrix& root, int32_t firstNumber, const std::string& namePattern,
                                  std::string& error);
    /// "Copy": `copies` (1..999) copies of `gpi` with unique numbers, the crosspoint inputs of
    /// copy k moved by k sources (mode 1, "Increment Source") or targets (mode 2, "Increment
    /// Target"). Refused, with `error`, when the copies would need a number over 65535.
    static std::vector<CGpi*> CopyGpis(CGpi& gpi, int32_t copies, int32_t mode, std::string& error);

private:
    std::vector<SRow> m_Rows;
    int m_Tab = kInputsTab;
    CGpi_Group* m_Group = nullptr;
    int m_SortColumn = kNumberColumn;
    bool m_Ascending = true;
    int32_t m_NextNumber[2] = {1, 1};
};
