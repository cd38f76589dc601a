// What the gadget parameter modifier dialogs decide without Qt: the rows of the enumeration
// dialog read from a parameter's enumeration and modifiers, and the modifiers written back.
//
// The modifier texts: "" keeps a value as the device names it, "~" hides it under that name, a
// text renames it, "~" and a text hides it renamed. A hidden value's new name that itself begins
// with "~" is kept by doubling: "~x" is stored "~~x" and reads back hidden as "~x". Once a
// parameter has modifiers, a value without one is hidden.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gadgets/gadget_enum_table.h"

namespace gadget_modifier_dialog {

/// One row of the enumeration dialog.
struct SEnumEntry
{
    int32_t value = 0;
    bool hasName = false;  ///< the enumeration names this value
    bool visible = true;
    std::string name;          ///< the enumeration's name
    std::string modifiedName;  ///< the user's name, empty for none

    bool operator==(const SEnumEntry&) const = default;
};
using EnumRows = std::vector<std::shared_ptr<SEnumEntry>>;

/// The rows in value order: one per enumeration entry, visibility and new names taken from the
/// modifiers (a modifier of a value the enumeration lacks is ignored).
EnumRows LoadEnumRows(const CGadget_ParameterEnumTable::Entries& enumeration,
                      const CGadget_ParameterEnumTable::Entries& modifiers);
/// The modifiers of the rows in value order; none when every row is visible and none renamed.
CGadget_ParameterEnumTable::Entries StoreEnumRows(const EnumRows& rows);

/// The row's state picture: 0 none (no name), 1 unticked (hidden), 2 ticked (visible).
int StateImage(const SEnumEntry& row);
/// A click on the state picture: a named row turns between hidden and visible.
void ToggleVisible(SEnumEntry& row);
/// What keeps OK from storing the rows, empty when nothing: a visible row renamed to a name
/// beginning with "~" would come back hidden.
std::string StoreProblem(const EnumRows& rows);

}  // namespace gadget_modifier_dialog
