// The rules of the colour and icon buttons and of their grid pop-ups, without Qt: which colours
// a colour button offers, how a grid of n entries is cut into columns and rows and where it
// opens, where each part of the grid lies, how it scrolls, and the fader's value and idle count.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/color.h"
#include "core/utility.h"

// --- colour button ------------------------------------------------------------------------------

/// A colour word: low 24 bits red, green, blue; high byte the opacity (0xFF opaque). A word below
/// 0x1000000 is no colour.
inline constexpr bool IsNoColor(ColorValue c) { return (c >> 24) == 0; }

/// The 20 colours every colour button offers unless given a table of its own.
const std::vector<ColorValue>& DefaultColorTable();

/// What decides the colour button's table.
struct SColorTableChoice
{
    bool backgroundChosen = false;  ///< the background arrow opened the pop-up
    bool twoPart = false;
    bool showText = true;
    const std::vector<ColorValue>* additional = nullptr;
};
/// No colour first when (the background part is chosen, or single mode) and show-text is off;
/// then the 20 default colours, then the additional ones.
std::vector<ColorValue> BuildColorTable(const SColorTableChoice& choice);

/// The colour button's parts in its client rectangle (width x height).
struct SColorButtonParts
{
    SScreenRect arrowColumn;  ///< shrunk by 1, 14 pixels wide at the right
    SScreenRect textArrow;    ///< two-part: upper half; single: the whole column
    SScreenRect backgroundArrow;
    SScreenRect colorArea;  ///< shrunk by 2, ending 2 pixels left of the arrow column
};
SColorButtonParts ColorButtonParts(int width, int height, bool twoPart);

/// The icon button's arrow area: the client shrunk by 1 with its left edge 55 pixels right.
SScreenRect IconButtonArrow(int width, int height);

/// Whether a point lies in a rectangle (right and bottom excluded).
inline bool Contains(const SScreenRect& r, int x, int y)
{
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// --- grid pop-ups ----------------------------------------------------------------------------------

inline constexpr int kPickerCellPitch = 25;

/// A grid pop-up's shape and place.
struct SPickerGrid
{
    int entries = 0;
    int columns = 1;
    int rows = 0;
    bool other = false;  ///< the "Other..." row is offered
    int width = 0;       ///< columns x 25 + 10
    int height = 0;      ///< rows x 25 + 53 with the "Other..." row, + 24 without
    int shown = 0;       ///< cells of one page
    SScreenRect window;  ///< screen rectangle
};

/// The grid for `entries` under the owner's window rectangle `owner` on a virtual screen of
/// that size: the smallest c with c >= n / c columns, cut while too wide (C > 3) or too high
/// (R > 2); opened below the owner, 30 pixels further left when too wide, above it (with
/// n / C rows) when too high.
SPickerGrid PlacePickerGrid(int entries, bool other, const SScreenRect& owner, int virtualWidth, int virtualHeight);

/// Parts of the grid in client coordinates.
SScreenRect PickerTopStrip(const SPickerGrid& grid);
SScreenRect PickerCloseBox(const SPickerGrid& grid);
SScreenRect PickerBottomStrip(const SPickerGrid& grid);
SScreenRect PickerOtherRow(const SPickerGrid& grid);
/// Cell i of the shown page: 20 x 20 (colour) or 16 x 15 (icon).
SScreenRect PickerCell(const SPickerGrid& grid, int i, bool colour);
/// The shown cell under (x, y) (its ring of 3 pixels included), or -1.
int PickerCellAt(const SPickerGrid& grid, int x, int y, bool colour, int scroll);

/// Whether the table's last entry is on the page that starts at `scroll`.
bool PickerLastShown(const SPickerGrid& grid, int scroll);
/// One row up (positive) or down (negative); the new first index.
int PickerScroll(const SPickerGrid& grid, int scroll, int direction);

// --- fader -----------------------------------------------------------------------------------------

/// The fader's value in user units and its idle count (20 ticks of 200 ms after each change).
class CFaderModel
{
public:
    static constexpr int kIdleTicks = 20;

    /// Range and value of a newly shown parameter; the value is kept within the range.
    void Load(int32_t value, int32_t minimum, int32_t maximum);
    int32_t GetValue() const { return m_Value; }
    int32_t GetMinimum() const { return m_Minimum; }
    int32_t GetMaximum() const { return m_Maximum; }
    /// The slider's position: maximum at the top.
    int32_t SliderPosition() const { return m_Minimum + m_Maximum - m_Value; }
    /// Line or page up (+1) or down (-1), within the range.
    void Step(int direction);
    /// The thumb at `position`.
    void Thumb(int32_t position);
    /// The 200 ms tick: the value to write when the parameter's `current` differs (the idle
    /// count starts again); `hide` when the count had already run out.
    std::optional<int32_t> Tick(std::optional<int32_t> current, bool& hide);
    void Touch() { m_Idle = kIdleTicks; }
    int GetIdle() const { return m_Idle; }

private:
    void Set(int64_t value);

    int32_t m_Value = 0;
    int32_t m_Minimum = 0;
    int32_t m_Maximum = 0;
    int m_Idle = 1000;
};
