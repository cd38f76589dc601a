// What one cell of the crosspoint grid shows, and how one click hands the selected sources to the
// selected targets. Both are pure functions of plain facts, free of Qt and of the model: the view
// gathers the facts of a column and of a cell from the signals (matrix_cell_facts.h) and paints
// the markers this answers; the tests drive them as tables.
//
// A marker is two sprites of the sprite sheet (13 columns x 5 rows): a mask that clears the shape
// to black, then a picture that fills it, so that only the shape replaces the cell's background.
// A mask without a picture leaves a black shape.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

/// A sprite of the sheet by (column, row); column -1: none.
struct SMatrixSprite
{
    int8_t column = -1;
    int8_t row = -1;

    bool IsSet() const { return column >= 0; }
    friend bool operator==(const SMatrixSprite&, const SMatrixSprite&) = default;
};

namespace matrix_sprite {
inline constexpr SMatrixSprite kNone{};
inline constexpr SMatrixSprite kCircleMask{0, 0};
inline constexpr SMatrixSprite kRingMask{0, 1};
inline constexpr SMatrixSprite kCornerRingMask{0, 2};
inline constexpr SMatrixSprite kDiamondMask{3, 3};
inline constexpr SMatrixSprite kArrowMask{8, 4};
inline constexpr SMatrixSprite kCrossMask{12, 0};
inline constexpr SMatrixSprite kBlueCircle{1, 0};
/// Green circle with the count: plain for 1, digits 2 .. 9, three dots for 10 and more.
inline constexpr SMatrixSprite GreenCount(int count)
{
    return {static_cast<int8_t>((count < 1 ? 1 : count > 10 ? 10 : count) + 1), 0};
}
inline constexpr SMatrixSprite kRedRing{1, 1};
inline constexpr SMatrixSprite kRedCornerRing{1, 2};
inline constexpr SMatrixSprite kYellowCross{12, 1};
inline constexpr SMatrixSprite kRedCross{12, 2};
inline constexpr SMatrixSprite kQuestion{11, 2};
inline constexpr SMatrixSprite kPurpleCircle{1, 3};
inline constexpr SMatrixSprite kPurpleDiamond{2, 3};
/// Red circle; a red diamond when drawn through the diamond mask.
inline constexpr SMatrixSprite kRedCircle{4, 3};
inline constexpr SMatrixSprite kRedDiamond{5, 3};
inline constexpr SMatrixSprite kSplitCircle{6, 3};
inline constexpr SMatrixSprite kYellowPurpleDiamond{7, 3};
inline constexpr SMatrixSprite kGreyRing{9, 3};
inline constexpr SMatrixSprite kYellowDiamond{2, 4};
inline constexpr SMatrixSprite kBlueYellowRing{6, 4};
inline constexpr SMatrixSprite kPurpleArrow{9, 4};
inline constexpr SMatrixSprite kYellowArrow{10, 4};
inline constexpr SMatrixSprite kRedArrow{11, 4};
inline constexpr SMatrixSprite kYellowDot{12, 4};
}  // namespace matrix_sprite

/// The grid's display modes.
enum class EMatrixMode : int32_t
{
    Layout = -1,
    Current = 0,
    Gpi = 1000,
};

/// A signal as the rules see it: an identity, 0 for none.
using MatrixSignalRef = uintptr_t;

/// What the rules ask about any signal of a chain (the view answers from the model).
class IMatrixSignalFacts
{
public:
    virtual ~IMatrixSignalFacts() = default;
    /// The signal's current source, or 0.
    virtual MatrixSignalRef SourceOf(MatrixSignalRef signal) const = 0;
    virtual bool IsTieLine(MatrixSignalRef signal) const = 0;
    virtual bool IsSwitchRestricted(MatrixSignalRef signal) const = 0;
    virtual bool IsNoLoopback(MatrixSignalRef signal) const = 0;
};

/// The facts of one column (its target T), gathered once per paint.
struct SMatrixColumnFacts
{
    MatrixSignalRef target = 0;      ///< T
    MatrixSignalRef upstream = 0;    ///< U
    MatrixSignalRef source = 0;      ///< C, the direct source
    MatrixSignalRef assigned = 0;    ///< A
    MatrixSignalRef disconnect = 0;  ///< D
    MatrixSignalRef origin = 0;      ///< O
    std::vector<MatrixSignalRef> virtualSources;  ///< V
    bool poolReservations = false;   ///< P
    bool locked = false;             ///< K
    bool firstGpiActive = false;     ///< G
    bool invertSwitching = false;    ///< the target inverts switching
};

/// The facts of one cell (the row's source S on the column's target).
struct SMatrixCellFacts
{
    MatrixSignalRef source = 0;  ///< S
    bool invertSwitching = false;  ///< the source inverts switching
    bool node = false;             ///< a crosspoint object exists
    bool nodeInactive = false;
    bool nodeHasText = false;
    int firstGpiItems = 0;   ///< GPI bindings of the first kind on the crosspoint
    int secondGpiItems = 0;  ///< and of the second kind
    bool onLayer = false;    ///< L: the target is on a layer of the source
    bool reachable = false;  ///< the source reaches the target over another layer
    bool selected = false;   ///< selected cell (GPI mode)
};

/// The cell's background before the markers.
enum class EMatrixCellFill : uint8_t
{
    Background,
    HalfInversion,
    FullInversion,
    Highlight,
};

struct SMatrixMarker
{
    SMatrixSprite mask;
    SMatrixSprite picture;
    friend bool operator==(const SMatrixMarker&, const SMatrixMarker&) = default;
};

/// What a cell shows: fill, up to two markers in drawing order, frame and the reachable mark.
struct SMatrixCellLook
{
    EMatrixCellFill fill = EMatrixCellFill::Background;
    std::array<SMatrixMarker, 2> markers{};
    int markerCount = 0;
    /// Raised rectangle on the cell's border.
    bool frame = false;
    /// Inner raised rectangle (a crosspoint with a text).
    bool innerFrame = false;
    /// Raised diamond outline through the centre (reachable over another layer).
    bool reachableMark = false;

    void Add(SMatrixSprite mask, SMatrixSprite picture)
    {
        if (markerCount < static_cast<int>(markers.size()))
            markers[markerCount++] = {mask, picture};
    }
};

/// The look of the cell of `cell` in `column` in display mode `mode`.
SMatrixCellLook ClassifyMatrixCell(EMatrixMode mode, const SMatrixColumnFacts& column, const SMatrixCellFacts& cell,
                                   const IMatrixSignalFacts& signals);

/// What a multi-target click looks at: the grid's size and the headers' selections.
struct SMatrixSelection
{
    int columns = 0;
    int rows = 0;
    std::function<bool(int)> columnSelected;
    std::function<bool(int)> rowSelected;
    std::function<bool(int)> hasTarget;
    std::function<bool(int)> hasSource;
    /// The source header has a selection.
    bool rowsSelected = false;
};

/// The (column, row) pairs one click on (column, row) connects, in order: every selected column
/// with a target from the clicked one on (wrapping), each given the source of the current row;
/// after each connect the row moves on to the next selected row (backwards with Ctrl), wrapping
/// and giving up after a full cycle.
std::vector<std::pair<int, int>> DistributeMatrixClick(const SMatrixSelection& selection, int column, int row, bool ctrl);

/// The (column, row) pairs a drag from (column, pressRow) to `currentRow` connects: every
/// selected column with a target from the pressed one on (wrapping) takes the source of the
/// current row, which starts at the pressed row and steps towards `currentRow`, restarting at
/// the pressed row when it leaves that range; rows without a source are passed over.
std::vector<std::pair<int, int>> DistributeMatrixDrag(const SMatrixSelection& selection, int column, int pressRow,
                                                      int currentRow);

/// The grid's cell arithmetic, in logical (scrolled) pixels: column c covers c x width to
/// (c + 1) x width, row r likewise with the height.
struct SMatrixGridGeometry
{
    static constexpr int kNormalCell = 24;
    static constexpr int kSmallCell = 15;

    int cellWidth = kNormalCell;
    int cellHeight = kNormalCell;
    int columns = 0;
    int rows = 0;
    int scrollX = 0;
    int scrollY = 0;

    /// The cell under a client point (may lie outside the grid).
    std::pair<int, int> HitTest(int x, int y) const
    {
        return {(x + scrollX) / cellWidth, (y + scrollY) / cellHeight};
    }
    bool Contains(int column, int row) const { return column >= 0 && column < columns && row >= 0 && row < rows; }
    /// Columns [first, last) that a client span [left, right) touches.
    std::pair<int, int> VisibleColumns(int left, int right) const
    {
        return Span(left + scrollX, right + scrollX, cellWidth, columns);
    }
    std::pair<int, int> VisibleRows(int top, int bottom) const
    {
        return Span(top + scrollY, bottom + scrollY, cellHeight, rows);
    }
    /// Whether the column lies within the visible columns of a client `width`, widened by 2 on
    /// each side (the repaint of a switched target looks no further).
    bool IsColumnNearView(int column, int width) const
    {
        const auto [first, last] = VisibleColumns(0, width);
        return column >= first - 2 && column < last + 2;
    }
    /// Total extent of the grid.
    int TotalWidth() const { return columns * cellWidth; }
    int TotalHeight() const { return rows * cellHeight; }

private:
    static std::pair<int, int> Span(int from, int to, int size, int count)
    {
        const int first = from < 0 ? 0 : from / size;
        int last = to <= 0 ? 0 : (to + size - 1) / size;
        if (last > count)
            last = count;
        return {first < last ? first : last, last};
    }
};
