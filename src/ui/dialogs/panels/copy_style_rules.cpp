/*
 * Turns a mask of appearance groups into group numbers and applies those groups to keys. Mask()
 * hands out one static by reference, so a write through it lasts for the process.
 */
#include "ui/dialogs/panels/copy_style_rules.h"

#include "panels/model/panel_button.h"

namespace copy_style {

uint64_t& Mask()
{
    static uint64_t mask = ~uint64_t{0};
    return mask;
}

std::vector<int32_t> SelectedItems(uint64_t mask)
{
    std::vector<int32_t> items;
    for (int32_t group = 0; group < kGroupCount; ++group)
        if (mask & (uint64_t{1} << group))
            items.push_back(group);
    return items;
}

uint64_t WithGroup(uint64_t mask, int32_t group, bool checked)
{
    // Tested before the shift, since shifting by a negative count or by 64 and more is undefined.
    if (group < 0 || group >= kGroupCount)
        return mask;
    const uint64_t bit = uint64_t{1} << group;
    return checked ? mask | bit : mask & ~bit;
}

std::vector<CPanel_Button*> CopyToKeys(const CPanel_Button& source, std::span<CPanel_Button* const> targets,
                                       std::span<const int32_t> groups)
{
    std::vector<CPanel_Button*> changed;
    for (CPanel_Button* target : targets)
        if (target && target != &source && target->CopyStyleFrom(source, groups))
            changed.push_back(target);
    return changed;
}

}  // namespace copy_style
