/*
 * Turns widths, points and picture facts into cell positions, colours and label texts by
 * arithmetic on the arguments, without any state. CellOf and HitIndex are each other's reverse for
 * points inside a cell: both count row by row over the array, so an index found by a click can be
 * used on the slots directly. The column count comes from Columns and has to be the same for
 * drawing and for hit tests.
 */
#include "ui/views/picture_library_rules.h"

namespace picture_grid {

int Columns(int clientWidth)
{
    const int columns = (clientWidth - kMargin) / kPitchX;
    return columns > 0 ? columns : 0;
}

SCell CellOf(int index, int columns)
{
    if (columns <= 0 || index < 0)
        return {};
    return {kMargin + kPitchX * (index % columns), kMargin + kPitchY * (index / columns)};
}

int ContentHeight(int count, int columns)
{
    if (columns <= 0 || count <= 0)
        return 0;
    // Rounds up to whole rows: 5 slots in 4 columns give (5 + 3) / 4 = 2 rows, 72 pixels.
    return (count + columns - 1) / columns * kPitchY;
}

int ScrollExtent(int content)
{
    const int extent = content + 32;
    return extent < 10 ? 10 : extent;
}

int HitIndex(int x, int y, int columns, int count)
{
    if (columns <= 0)
        return -1;
    const int column = (x - kMargin) / kPitchX;  // truncates toward zero: the margin is column 0
    const int row = (y - kMargin) / kPitchY;
    // Negative coordinates need their own test: x = -10 gives -26 / 68 = 0, which would pass as
    // column 0.
    if (column < 0 || column >= columns || row < 0 || x < 0 || y < 0)
        return -1;
    const int index = column + row * columns;
    return index < count ? index : -1;
}

int HitPicture(int x, int y, int columns, const std::vector<bool>& filled)
{
    const int index = HitIndex(x, y, columns, static_cast<int>(filled.size()));
    return index >= 0 && filled[static_cast<size_t>(index)] ? index : -1;
}

SCellColours ColoursOf(const SPictureFacts& facts)
{
    SCellColours colours{facts.lcd64 ? 0x004080u : 0x000080u, 0xFFFFFFu};
    // The order is the priority: marker, single reference, no RSN, changed. Just the last keeps
    // the white foreground.
    if (facts.marked)
        colours = {0xB2D42Cu, 0x202040u};
    else if (facts.references == 1)
        colours = {0x202020u, 0x808080u};
    else if (!facts.registered)
        colours = {0xFFB653u, 0x202040u};
    else if (facts.changed)
        colours.background = facts.lcd64 ? 0x408000u : 0x008000u;
    return colours;
}

}  // namespace picture_grid

namespace picture_tree {

std::string LibraryLabel(const std::string& name, bool saved, const std::string& incompleteFile)
{
    if (!incompleteFile.empty())
        return incompleteFile + " (read incomplete)";
    return saved ? name : "*" + name;
}

std::string RecoveryName(const std::string& stem, const std::function<bool(const std::string&)>& taken)
{
    std::string name = stem + " recovered";
    for (int n = 2; taken(name); ++n)
        name = stem + " recovered " + std::to_string(n);
    return name;
}

}  // namespace picture_tree
