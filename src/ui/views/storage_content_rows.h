// The rows of the storage window's content list without the toolkit: a folder's template entries
// or a bin's stored entries, their texts, the "What to Store" choices, the sort, the tooltip, the
// green-row rule of stored connects and the edits (deleting rows, choosing what to store), each
// taken under the shown storage's write lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/matrix_component.h"

class CMatrix_Storage;
class CMatrix_StorageTemplateEntry;

class CStorageContentRows
{
public:
    static constexpr int kNumberColumn = 0;
    static constexpr int kNameColumn = 1;
    static constexpr int kChoiceColumn = 2;

    struct SRow
    {
        /// The object's index in the storage's array (the bin's entries or the template).
        int index = 0;
        CMatrix_Component* object = nullptr;
        std::string number;       // "%04d" of index + 1
        std::string description;  // GetDescription
        std::string choice;       // folders: the chosen value's text
        /// Folders: the entry's choices (more than one: the cell has a drop button).
        std::vector<SValueString> choices;
    };

    /// Shows `storage` (null: nothing) and fills the rows; the sort stays.
    void Show(CMatrix_Storage* storage);
    /// Fills the rows again from the shown storage, sorted.
    void Fill();
    CMatrix_Storage* GetStorage() const { return m_pStorage; }
    bool IsBin() const { return m_bBin; }
    /// 2 columns for a bin, 3 for a folder, 0 with nothing shown... the headings.
    std::vector<std::string> Headings() const;
    const std::vector<SRow>& Rows() const { return m_Rows; }
    /// The row of an object, or -1.
    int Find(const CMatrix_Component* object) const;

    /// Columns 0 and 1 sort; the sorted one again turns the direction, another starts ascending.
    void ClickHeader(int column);
    int GetSortColumn() const { return m_SortColumn; }
    bool IsAscending() const { return m_bAscending; }

    /// Removes the objects of `rows` from the storage (bin: the entries, then the bin is stamped;
    /// folder: the template entries, then its template flag follows) and fills again. Whether
    /// anything went.
    bool Delete(const std::vector<int>& rows);
    /// Gives every template entry of `rows` the chosen value and fills again; whether any took it.
    bool Choose(const std::vector<int>& rows, int32_t value);

    /// "< select >" with more than one choice and "< none >" otherwise when no choice matches.
    static std::string ChoiceText(const std::vector<SValueString>& choices, int32_t value);
    /// The tooltip's HTML for an object's title and text.
    static std::string ToolTipHtml(const std::string& title, const std::string& text);
    /// A stored connect whose stored source is what its target has now (current, upstream or
    /// resolved upstream source; a concealed stored source counts by its resolved upstream).
    static bool IsConnectedNow(const CMatrix_Component* object);

private:
    void Sort();

    CMatrix_Storage* m_pStorage = nullptr;
    bool m_bBin = false;
    std::vector<SRow> m_Rows;
    int m_SortColumn = 0;
    bool m_bAscending = true;
};
