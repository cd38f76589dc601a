/*
 * Stateless functions of row numbers and counts that turn a selection into button states and
 * choose the row to select after a refill.
 */
#include "ui/dialogs/objects/group_list_rules.h"

namespace group_list {

SButtons Buttons(int selectedRow, int rowCount)
{
    SButtons buttons;
    if (selectedRow < 0 || selectedRow >= rowCount)
        return buttons;
    buttons.modify = buttons.remove = true;
    buttons.up = selectedRow > 0;
    buttons.down = selectedRow < rowCount - 1;
    return buttons;
}

int RowAfterFill(int groupRow, int rememberedRow, int rowCount)
{
    if (groupRow >= 0 && groupRow < rowCount)
        return groupRow;
    if (rememberedRow >= 0 && rememberedRow < rowCount)
        return rememberedRow;
    // With three rows and the last one removed, remembered row 2 fails against a count of 2, so
    // row 1 is chosen.
    if (rememberedRow - 1 >= 0 && rememberedRow - 1 < rowCount)
        return rememberedRow - 1;
    return -1;
}

std::string ShowText(bool shownAlsoInGeneral) { return shownAlsoInGeneral ? "Both" : "Group"; }

}  // namespace group_list
