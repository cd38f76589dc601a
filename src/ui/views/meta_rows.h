#pragma once

// The meta gadgets window without the toolkit. CMetaTreeRows: the configuration's meta objects
// whose owner still exists, labelled and naturally ordered by the owner's display name.
// CMetaListRows: the alias entries of one meta object with the texts of their columns, the
// sort, the alias edits and the deletes. meta_drop: what a drop of dragged components does on
// the tree or on the list.

#include <cstdint>
#include <string>
#include <vector>

class CMatrix;
class CMatrix_Component;
class CmAssociated;
class CmAssociatedEntry;

struct SMetaTreeRow
{
    CmAssociated* meta = nullptr;
    std::string label;
    int image = 0;
};

class CMetaTreeRows
{
public:
    static constexpr int kImageWithEntries = 26;
    static constexpr int kImageEmpty = 30;

    void Fill(CMatrix& root);
    const std::vector<SMetaTreeRow>& Rows() const { return m_Rows; }
    /// The owner's display name, "<Unnamed Meta Gadget>" when that is empty.
    static std::string LabelOf(const CmAssociated& meta);
    static int ImageOf(const CmAssociated& meta);
    /// The row of the meta object, or -1.
    int Find(const CmAssociated* meta) const;
    /// Label and image read again; false when the meta object has no row.
    bool Refresh(const CmAssociated* meta);
    void Remove(const CmAssociated* meta);

private:
    std::vector<SMetaTreeRow> m_Rows;
};

class CMetaListRows
{
public:
    static constexpr int kColumns = 5;
    static constexpr int kAliasColumn = 1;
    static constexpr int kBoxAliasColumn = 2;
    static constexpr int kComponentColumn = 3;
    static constexpr int kTypeColumn = 4;
    /// The picture of every row's first cell.
    static constexpr int kImage = 12;
    /// Longest alias the cell editor takes (code points).
    static constexpr int kAliasLimit = 32;

    /// The entries of `meta` in list order, then sorted; null: no rows.
    void Fill(CmAssociated* meta);
    CmAssociated* GetMeta() const { return m_pMeta; }
    const std::vector<CmAssociatedEntry*>& Rows() const { return m_Rows; }
    static std::string Text(const CmAssociatedEntry& entry, int column);
    /// For a gadget parameter's entry the names of its gadget and the gadget's parents, root
    /// first, then the parameter's name, joined by " • " (the walk up ends at a gadget
    /// without a name); empty for any other entry.
    static std::string ParameterPath(const CmAssociatedEntry& entry);
    /// An empty alias and no caption to stand in for it (or a second entry for its component).
    static bool HasNoUsableName(const CmAssociatedEntry& entry);
    /// By the column's text, ties by the component text; columns past the type are ignored.
    void Sort(int column, bool ascending);
    /// The sorted column toggles its direction; another one sorts ascending.
    void ClickColumn(int column);
    int GetSortColumn() const { return m_SortColumn; }
    bool IsAscending() const { return m_Ascending; }
    /// Writes the alias or box alias of the row (cut to the limit) under the engine lock and marks
    /// the configuration modified; false for another column or row.
    bool SetText(size_t row, int column, const std::string& text);
    /// Takes the entries out of the meta object under the engine lock and parks them for the
    /// deferred deletion; marks the configuration modified. The rows are filled again.
    void Delete(const std::vector<CmAssociatedEntry*>& entries);

private:
    CmAssociated* m_pMeta = nullptr;
    std::vector<CmAssociatedEntry*> m_Rows;
    int m_SortColumn = kAliasColumn;
    bool m_Ascending = true;
};

namespace meta_drop {

inline constexpr uint32_t kEffectNone = 0;
inline constexpr uint32_t kEffectLink = 4;

/// Link when a meta object is shown and something dragged can be an alias entry.
uint32_t ListEffect(bool metaShown, const std::vector<CMatrix_Component*>& dragged);
/// Link when something dragged can make or join a meta gadget.
uint32_t TreeEffect(const std::vector<CMatrix_Component*>& dragged);
/// Every dragged component becomes an entry of `meta` (under the engine lock); the configuration
/// is marked modified when one was added. The number added.
size_t DropOnList(CmAssociated& meta, const std::vector<CMatrix_Component*>& dragged);

struct STreeDropResult
{
    bool refill = false;      // a meta object was made: the whole tree is filled again
    bool changed = false;     // entries were added to the target
};
/// On an item (`target`): signals get their own meta objects, other components become entries
/// of the target. On empty space (`target` null): only signals count.
STreeDropResult DropOnTree(CmAssociated* target, const std::vector<CMatrix_Component*>& dragged);

/// Parks the meta object: out of the configuration's list and away from its owner under the
/// engine lock, then the deferred deletion; marks the configuration modified.
void RemoveMeta(CMatrix& root, CmAssociated& meta);

}  // namespace meta_drop
