// Key arrangement of the panel layout view without a window: the free place of a new key, the
// key created at a point, the 18 arrangement presets of hardware panel grids, the automatic
// arrangement of the first keys, the 51-key conversion and the rescaling of old 48-pixel
// layouts; and the layout dialog's key-array maxima and range checks.
//
// Grid of the presets: cells 84 x 60 from (48, 48), keys 80 x 56. After an arrangement the panel
// is (R - 13) x (B - 13) rounded down to multiples of 4, R and B the placed keys' extent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/utility.h"

class CPanel;
class CPanel_Item;

namespace panel_arrangement {

/// One preset: its command, the keys it places and each key's cell (row * 100 + column, -1 not
/// placed).
struct SPreset
{
    uint32_t command = 0;
    int32_t count = 0;
    std::vector<int32_t> cells;
};
/// The 18 presets.
const std::vector<SPreset>& Presets();
const SPreset* FindPreset(uint32_t command);

/// The panel rectangle of the view: (32, 32, W + 32, H + 33).
SScreenRect PanelRect(const CPanel& panel);
/// 80 x 56 at the point rounded down to multiples of 4.
SScreenRect NewKeyRectAt(int x, int y);
/// Gives the key a free rectangle of its own size (see the view's rules); `lastPlaced` is the
/// rectangle of the previous new key, used with `continueLast` and updated.
void PlaceNewKey(CPanel& panel, CPanel_Item& key, bool continueLast, bool firstKeys, SScreenRect& lastPlaced);
/// Lays the keys out by a preset; false for an unknown command.
bool ArrangeKeys(CPanel& panel, uint32_t command);
/// The preset for the first `count` keys of an empty panel; 0 for none (more than 80).
uint32_t AutoArrangeCommand(int32_t count);
/// Whether the 51-key conversion applies: 51 keys or more and key 8 directly under key 0.
bool CanConvertTo51Keys(CPanel& panel);
/// The conversion's index of old key i (0..50).
int32_t ConvertedIndex(int32_t index);
void ConvertTo51Keys(CPanel& panel);
/// Old 48-pixel layouts to the 84 x 60 grid; nothing without keys.
void RescaleKeys(CPanel& panel);
/// "Layout: Big Buttons": every key 100 x 68 with the big style on every page, in rows of 100
/// from (48, 48) in their reading order; keys below the panel are placed as new keys.
void ArrangeBigKeys(CPanel& panel);

// --- the layout dialog --------------------------------------------------------------------------

/// Key array maxima for a size: (width - 32) / 84 columns, (height - 32) / 60 rows.
struct SKeyArrayMaxima
{
    int32_t columns = 0;
    int32_t rows = 0;
};
SKeyArrayMaxima KeyArrayMaxima(int32_t width, int32_t height);
/// OK's range checks: a user-defined size 200..3840 x 200..2560; a new panel's key array
/// within the maxima. The message of the first value out of range, or none.
std::optional<std::string> CheckLayoutChoice(int32_t kind, int32_t width, int32_t height, bool newPanel,
                                             int32_t columns, int32_t rows);

}  // namespace panel_arrangement
