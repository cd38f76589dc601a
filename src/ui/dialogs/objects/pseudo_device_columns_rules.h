// The columns page of "Manage Pseudo Device View" without Qt: which pseudo-device slots it lists
// (in the configuration's display order, slot 63 never), which are locked because a device uses
// them, which buttons work and which slot Add takes.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CMatrix;

namespace pseudo_device_columns {

/// The highest slot the page lists and names (slot 63 is never shown).
inline constexpr int kLastListedSlot = 62;

using InUse = std::array<bool, 64>;

/// Slot i is in use when any pseudo device of the configuration has a source or a target in it.
InUse SlotsInUse(CMatrix& root);

struct SRow
{
    int slot = 0;
    std::string name;
    bool locked = false;
};

/// One row per display position 0..62 whose slot (`slotAt(p)`) is 0..62 and has a name.
std::vector<SRow> Rows(const std::function<int(int)>& slotAt,
                       const std::function<std::optional<std::string>(int)>& slotName, const InUse& inUse);

struct SButtons
{
    bool add = false;
    bool modify = false;
    bool remove = false;
    bool up = false;
    bool down = false;
};

/// For the first selected row (-1 none): Modify with a row, Remove unless its slot is locked,
/// Up/Down unless it is first/last; Add while a slot is free.
SButtons Buttons(const std::vector<SRow>& rows, int selectedRow, bool slotFree);

/// The lowest slot 0..62 without a name; nullopt when all have one.
std::optional<int> FreeSlot(const std::function<std::optional<std::string>(int)>& slotName);

}  // namespace pseudo_device_columns
