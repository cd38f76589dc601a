/*
 * Turns label levels, pseudo-device slots and rack names into the values the small dialogs show
 * and return. LabelLevelNames feeds FindLabelChoices, whose list FindLabelChoiceIndex searches;
 * the group functions sort rows and pack them into a mask.
 */
#include "ui/dialogs/objects/object_dialog_rules.h"

#include <algorithm>
#include <cstdio>

#include "core/utility.h"
#include "model/matrix.h"

std::vector<std::string> LabelLevelNames(const CMatrix& root)
{
    std::vector<std::string> names;
    for (int n = 0; n < std::max(16, static_cast<int>(CMatrix::GetLabelTypeCount())); ++n)
        names.push_back(root.GetLabelTypeName(n, true));
    return names;
}

std::vector<SFindLabelChoice> FindLabelChoices(const std::vector<std::string>& levelNames)
{
    std::vector<SFindLabelChoice> choices{{kFindAllLabels, "All"}};
    for (size_t n = 0; n < levelNames.size(); ++n)
    {
        // Unnamed levels are skipped, so an entry's index is not its level; labelType keeps the
        // level.
        if (levelNames[n].empty())
            continue;
        char number[16];
        std::snprintf(number, sizeof number, "%02d - ", static_cast<int>(n));
        choices.push_back({static_cast<int32_t>(n), number + levelNames[n]});
    }
    return choices;
}

int FindLabelChoiceIndex(const std::vector<SFindLabelChoice>& choices, int32_t labelType)
{
    for (size_t i = 0; i < choices.size(); ++i)
        if (choices[i].labelType == labelType)
            return static_cast<int>(i);
    return 0;
}

uint64_t GroupColumnMask(const std::vector<SGroupColumnRow>& rows)
{
    uint64_t mask = 0;
    for (const SGroupColumnRow& row : rows)
        if (row.checked && row.slot >= 0 && row.slot <= kGroupLastOfferedSlot)
            mask |= uint64_t{1} << row.slot;
    return mask;
}

void SortGroupColumnRows(std::vector<SGroupColumnRow>& rows)
{
    std::stable_sort(rows.begin(), rows.end(), [](const SGroupColumnRow& a, const SGroupColumnRow& b) {
        return CompareNatural(a.name, b.name, true) < 0;
    });
}

int CodePointCount(const std::string& text)
{
    int count = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so "ü" (C3 BC) counts
    // as one.
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

bool IsRackNameAcceptable(const std::string& name) { return CodePointCount(name) <= kRackNameMaxLength; }
