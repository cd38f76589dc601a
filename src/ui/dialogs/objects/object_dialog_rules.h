// What three small dialogs offer and return, without Qt: the label choices of the signal find
// ("Find"), the column rows and mask of a pseudo-device group ("Pseudo Device Group") and the
// limit of a monitor-wall rack name ("Rack Name").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/views/matrix_header_rules.h"

/// The find's label type for "All": the names and the labels 1, 2, 3, 5 and 8 in turn.
inline constexpr int32_t kFindAllLabels = matrix_header::kSearchAllLevels;

class CMatrix;

/// The label level names the finds and the label menus offer: every level up to the
/// configuration's count (at least 16), with the default names (empty: an unnamed level).
std::vector<std::string> LabelLevelNames(const CMatrix& root);

/// One entry of the find's "Label Type:" list.
struct SFindLabelChoice
{
    int32_t labelType = kFindAllLabels;
    std::string text;
};

/// "All" first, then "nn - name" for every label level with a name (`levelNames[n]` the name of
/// level n, empty for an unnamed level), in level order.
std::vector<SFindLabelChoice> FindLabelChoices(const std::vector<std::string>& levelNames);
/// The entry of `labelType` among `choices`; 0 ("All") when none has it.
int FindLabelChoiceIndex(const std::vector<SFindLabelChoice>& choices, int32_t labelType);

/// One column row of the group dialog: a pseudo-device slot with a name.
struct SGroupColumnRow
{
    int slot = 0;
    std::string name;
    bool checked = false;
};

/// The highest slot the group dialog offers (slot 63 never is).
inline constexpr int kGroupLastOfferedSlot = 62;

/// The rows for the slots 0..62 whose name (`slotName(n)`) is present and not empty, checked when
/// bit n of `mask` is set, in natural order of their names.
template <class SlotName>
std::vector<SGroupColumnRow> GroupColumnRows(uint64_t mask, SlotName&& slotName);
/// The shown-columns mask OK returns: built from scratch, bit `slot` for every checked row.
uint64_t GroupColumnMask(const std::vector<SGroupColumnRow>& rows);
/// Sorts the rows by their names (digit runs as numbers, letters in any case).
void SortGroupColumnRows(std::vector<SGroupColumnRow>& rows);

template <class SlotName>
std::vector<SGroupColumnRow> GroupColumnRows(uint64_t mask, SlotName&& slotName)
{
    std::vector<SGroupColumnRow> rows;
    for (int n = 0; n <= kGroupLastOfferedSlot; ++n)
    {
        const std::optional<std::string> name = slotName(n);
        if (name && !name->empty())
            rows.push_back({n, *name, ((mask >> n) & 1u) != 0});
    }
    SortGroupColumnRows(rows);
    return rows;
}

/// Code points of UTF-8 text.
int CodePointCount(const std::string& text);

/// The most code points a rack name has.
inline constexpr int kRackNameMaxLength = 12;
/// Whether `name` fits a rack title (at most 12 code points).
bool IsRackNameAcceptable(const std::string& name);
