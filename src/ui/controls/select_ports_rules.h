// The rules of the port picker (CWnd_SelectPorts), without Qt: the grid of numbered cells, the
// special cells before the ports (none, "D/C", "V") and the values stored for them, where the
// grid opens and how the screen's work area cuts it, paging, hit testing, typing a port number,
// the hot and current ranges and which cells are blocked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/utility.h"

namespace select_ports {

/// Values the caller's variable takes (a port index is 0 or more).
inline constexpr int32_t kValueNone = -1;
inline constexpr int32_t kValueDisconnect = -2;
inline constexpr int32_t kValueVirtual = -3;
/// The cell index hit testing gives for no cell.
inline constexpr int kNoCell = -3;
inline constexpr int kCellHeight = 18;
inline constexpr int kStrip = 12;
/// Frame and strips around the cells: 2 + 2 wide, 14 + 14 high.
inline constexpr int kExtraWidth = 4;
inline constexpr int kExtraHeight = 28;
inline constexpr int kWheelThreshold = 200;

/// A port's state on the layer.
enum class EPortState : uint8_t
{
    Free = 0,
    Used = 1,    ///< another signal has it
    Edited = 2,  ///< the edited signal has it
};

/// What the picker is opened for.
struct SPickerKind
{
    int portCount = 0;
    bool sources = false;
    bool virtualAllowed = false;  ///< sources only
};

/// 28 pixels, 36 when the layer has more than 998 ports.
int CellWidth(int portCount);
/// The first cell: -3 sources with "V", -2 other sources, -1 targets.
int FirstCell(const SPickerKind& kind);
/// The caller's value as a cell index (-3 -> -2, -2 -> -1, other negatives -> -3).
int ValueToCell(int32_t value);
/// A chosen cell as the value stored.
int32_t CellToValue(int cell, const SPickerKind& kind);
/// The text of a cell before the ports (empty, "D/C", "V").
std::string SpecialCellText(int cell, const SPickerKind& kind);

/// The grid's shape and place.
struct SGrid
{
    int columns = 0;
    int rows = 0;
    int visibleRows = 0;
    int cellWidth = 28;
    int firstIndex = 0;
    SScreenRect window;  ///< screen pixels
    int PageCells() const { return columns * visibleRows; }
};
/// The grid under the clicked cell (its bottom-left corner at screen (x, y)), cut to the work
/// area's bottom, paged so that `current` (a cell index) is shown.
SGrid PlaceGrid(const SPickerKind& kind, int x, int y, const SScreenRect& workArea, int current);

/// The cell at client point (px, py), or kNoCell.
int HitTest(const SGrid& grid, const SPickerKind& kind, int px, int py);
/// The client rectangle of the cell shown in column k and row j.
SScreenRect CellRect(const SGrid& grid, int k, int j);
bool CanPageUp(const SGrid& grid);
bool CanPageDown(const SGrid& grid, int portCount);
/// One page up or down when possible; false when it was not.
bool PageUp(SGrid& grid);
bool PageDown(SGrid& grid, int portCount);

/// A choice's range: the special cell alone, or `span` ports from `index`.
struct SRange
{
    int first = 0;
    int last = 0;  ///< inclusive
    bool Contains(int index) const { return index >= first && index <= last; }
};
SRange RangeOf(int index, int span);
/// A shown cell is blocked when another signal uses its port, or when it lies in the hot range
/// and that range runs past the last port.
bool IsBlocked(int index, int hot, int span, int portCount, const std::vector<EPortState>& ports);

/// The number typed on the keyboard.
class CTypedNumber
{
public:
    /// A key: a digit appends, Backspace (8) drops the last digit, Space clears; the number
    /// restarts at 0 unless it still equals hot + 1. A digit that would pass the port count is
    /// refused. Returns whether the hot cell follows the number (0 <= number <= port count).
    bool Key(char key, int hot, int portCount);
    int Number() const { return m_Number; }

private:
    int m_Number = 0;
};
/// After typing: the first index that shows cell `hot`: -1 plus whole pages.
int FirstIndexShowing(const SGrid& grid, int hot);

/// The summed wheel: +1 one page up, -1 one page down, 0 nothing yet.
class CWheelSum
{
public:
    int Add(int delta);

private:
    int m_Sum = 0;
};

}  // namespace select_ports
