// What the editor frames' floating palettes hold: the tool commands of each palette tool bar in
// order, their tool tips, and how a palette of n columns breaks its buttons into rows (a
// button whose wrap state is set ends its row). Qt-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// A palette's border on each of its four sides, in pixels.
inline constexpr int kPaletteBorder = 5;
/// The columns of a palette until its frame sets them.
inline constexpr int kPaletteDefaultColumns = 2;

/// The palette tool bars.
inline constexpr int kPaletteButtons = 184;     // panel editor: keys and page items
inline constexpr int kPaletteDraw = 263;        // panel editor: frames
inline constexpr int kPaletteWallTools = 194;   // monitor-wall editor: item kinds

/// The commands of tool bar `toolBarId` in order; empty for a tool bar that is no palette.
const std::vector<uint32_t>& PaletteCommands(int toolBarId);
/// The tool tip of a palette command (the string-table text of the same number); empty when it
/// has none.
std::string PaletteToolTip(uint32_t command);

/// The wrap state of each of `buttons` buttons for `columns` columns (at least 1): set where
/// (i + 1) is divisible by the columns.
std::vector<bool> PaletteWrapStates(size_t buttons, int columns);

/// Where a button stands: row and column in the palette.
struct SPaletteCell
{
    int row = 0;
    int column = 0;
    bool operator==(const SPaletteCell&) const = default;
};
/// The cells of the buttons laid out by their wrap states (a row ends after a wrapped button).
std::vector<SPaletteCell> PaletteCells(const std::vector<bool>& wraps);
