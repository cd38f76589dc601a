/*
 * Decides what the tag groups page lists and which buttons it enables, with plain functions that
 * take model data or flags and hold no state.
 */
#include "ui/dialogs/objects/tag_groups_rules.h"

#include <algorithm>
#include <cstdio>

#include "core/utility.h"
#include "model/matrix.h"
#include "model/pool_tags.h"

std::vector<CMatrix_PoolTagGroup*> TagGroupRows(CMatrix& root)
{
    std::vector<CMatrix_PoolTagGroup*> rows;
    // Inserting at the front reverses the order: A, B, C comes out as C, B, A.
    for (CMatrix_PoolTagGroup* group : root.GetPoolTagGroupList())
        if (group)
            rows.insert(rows.begin(), group);
    return rows;
}

std::vector<CMatrix_PoolTagGroupEntry*> TagRows(const CMatrix_PoolTagGroup* group)
{
    std::vector<CMatrix_PoolTagGroupEntry*> rows;
    if (!group)
        return rows;
    for (int i = 0; i < group->GetEntries().GetSize(); ++i)
        if (CMatrix_PoolTagGroupEntry* tag = group->GetEntries().GetAt(i))
            rows.push_back(tag);
    // Stable, so tags whose names compare equal keep the order of the group.
    std::stable_sort(rows.begin(), rows.end(), [](const CMatrix_PoolTagGroupEntry* a, const CMatrix_PoolTagGroupEntry* b) {
        return CompareNatural(a->GetName(), b->GetName(), true) < 0;
    });
    return rows;
}

std::string TagNumberText(uint64_t tagBit)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02d", PoolTagBitNumber(tagBit));
    return text;
}

STagGroupsButtons TagGroupsButtons(bool groupSelected, bool tagSelected, uint64_t freeTagBit)
{
    // Positional: the values must follow the member order of STagGroupsButtons.
    return {groupSelected, groupSelected && freeTagBit != 0, groupSelected && tagSelected};
}
