#pragma once

// The rows of the views list without the toolkit: one per matrix view of the configuration,
// ordered by the views' stored names (a view without one sorts first ascending).

#include <cstdint>
#include <string>
#include <vector>

class CMatrix;
class CMatrix_ViewInformation;

/// What the view dialog edits: name, comment (the second name) and the two edge sizes (inputs
/// are the sources, outputs the targets; 1..999999). A fixed-size view keeps its edges.
struct SViewFields
{
    static constexpr int32_t kMinSize = 1;
    static constexpr int32_t kMaxSize = 999999;

    std::string name;
    std::string comment;
    int32_t inputs = 1;
    int32_t outputs = 1;
    bool fixedSize = false;

    /// The fields of `view`; the master view and a layer's own view have fixed sizes.
    static SViewFields Of(CMatrix_ViewInformation& view);
};

class CViewListRows
{
public:
    /// Column 0 the picture, column 1 the name.
    static constexpr int kColumns = 2;
    static constexpr int kNameColumn = 1;

    /// Every view of the configuration's view list, sorted.
    void Fill(CMatrix& root);
    const std::vector<CMatrix_ViewInformation*>& Rows() const { return m_Rows; }
    /// Only the name column orders rows; another column leaves the order as it is.
    void Sort(int column, bool ascending);
    /// The sorted column toggles its direction; another one sorts ascending.
    void ClickColumn(int column);
    int GetSortColumn() const { return m_SortColumn; }
    bool IsAscending() const { return m_Ascending; }
    /// The row gone (the view is being deleted).
    void Remove(const CMatrix_ViewInformation* view);

    /// A new view of the configuration with the fields, appended to its view list under the
    /// engine lock.
    static CMatrix_ViewInformation* CreateView(CMatrix& root, const SViewFields& fields);
    /// Writes the names and, unless the view's size is fixed, the edge sizes back under the
    /// engine lock.
    static void ApplyFields(CMatrix_ViewInformation& view, const SViewFields& fields);

private:
    std::vector<CMatrix_ViewInformation*> m_Rows;
    int m_SortColumn = kNameColumn;
    bool m_Ascending = true;
};
