/*
 * Works out the geometry and state behind the colour and icon buttons, their pop-up grids and the
 * fader, as plain calculations. PlacePickerGrid fixes a grid's shape once; the strip, cell,
 * hit-test and scroll functions then derive their answers from that same grid, with the scroll
 * index kept by the caller. The fader model holds its value within a range and counts down ticks
 * until it may be hidden.
 */
#include "ui/controls/picker_rules.h"

#include <algorithm>

const std::vector<ColorValue>& DefaultColorTable()
{
    static const std::vector<ColorValue> table = {
        0xFFFFFFFF, 0xFF000000, 0xFFC0C0C0, 0xFF808080, 0xFF0000FF, 0xFF000080, 0xFF00FFFF,
        0xFF008080, 0xFF00FF00, 0xFF008000, 0xFFFFFF00, 0xFF808000, 0xFFFF0000, 0xFF800000,
        0xFFFF00FF, 0xFF800080, 0xFFC0DCC0, 0xFFC8D0D4, 0xFFF0FBFF, 0xFFA56E3A,
    };
    return table;
}

std::vector<ColorValue> BuildColorTable(const SColorTableChoice& choice)
{
    std::vector<ColorValue> table;
    if ((choice.backgroundChosen || !choice.twoPart) && !choice.showText)
        table.push_back(0);
    const std::vector<ColorValue>& defaults = DefaultColorTable();
    table.insert(table.end(), defaults.begin(), defaults.end());
    if (choice.additional)
        table.insert(table.end(), choice.additional->begin(), choice.additional->end());
    return table;
}

SColorButtonParts ColorButtonParts(int width, int height, bool twoPart)
{
    SColorButtonParts parts;
    parts.arrowColumn = {width - 1 - 14, 1, width - 1, height - 1};
    // Both halves share this edge; as Contains leaves out the bottom, a click on it belongs to the
    // background half only.
    const int middle = (parts.arrowColumn.top + parts.arrowColumn.bottom) / 2;
    if (twoPart)
    {
        parts.textArrow = {parts.arrowColumn.left, parts.arrowColumn.top, parts.arrowColumn.right, middle};
        parts.backgroundArrow = {parts.arrowColumn.left, middle, parts.arrowColumn.right, parts.arrowColumn.bottom};
    }
    else
        parts.textArrow = parts.backgroundArrow = parts.arrowColumn;
    parts.colorArea = {2, 2, parts.arrowColumn.left - 2, height - 2};
    return parts;
}

SScreenRect IconButtonArrow(int width, int height)
{
    return {1 + 55, 1, width - 1, height - 1};
}

namespace picker_rules {

void Size(SPickerGrid& g)
{
    g.width = g.columns * kPickerCellPitch + 10;
    g.height = g.rows * kPickerCellPitch + (g.other ? 53 : 24);
}

}  // namespace picker_rules

SPickerGrid PlacePickerGrid(int entries, bool other, const SScreenRect& owner, int virtualWidth, int virtualHeight)
{
    SPickerGrid g;
    g.entries = std::max(entries, 0);
    g.other = other;
    const int n = g.entries;
    g.columns = 1;
    // For 21 entries the test runs 1 < 21, 2 < 10, 3 < 7, 4 < 5 and stops at 5 < 4, giving 5
    // columns. With no entries it stays at 1, so the divisions below are valid.
    while (g.columns < n / g.columns)
        ++g.columns;
    g.rows = n / g.columns + (n % g.columns != 0 ? 1 : 0);
    picker_rules::Size(g);
    for (;;)
    {
        const bool tooWide = virtualWidth - owner.left < g.width && g.columns > 3;
        const bool tooHigh = virtualHeight - owner.top < g.height && g.rows > 2;
        if (!tooWide && !tooHigh)
            break;
        // Cutting columns adds no rows: 20 entries cut from 5 to 3 columns still have 4 rows, so
        // 12 show and the rest need scrolling.
        if (tooWide)
            --g.columns;
        if (tooHigh)
            --g.rows;
        picker_rules::Size(g);
    }
    int left = owner.left;
    int top = owner.bottom;  // the owner's rectangle moved down by its height
    if (virtualWidth - left < g.width)
        left -= 30;
    if (virtualHeight - top < g.height)
    {
        // Above the owner the row count is taken afresh, dropping a part-filled last row: 21
        // entries in 5 columns give 4. The height must be renewed before top uses it.
        g.rows = n / g.columns;
        picker_rules::Size(g);
        top -= owner.Height() + g.height;
    }
    g.shown = g.columns * g.rows;
    g.window = {left, top, left + g.width, top + g.height};
    return g;
}

SScreenRect PickerTopStrip(const SPickerGrid& g)
{
    return {0, 0, g.width, 10};
}

SScreenRect PickerCloseBox(const SPickerGrid& g)
{
    return {g.width - 9, 0, g.width, 10};
}

SScreenRect PickerBottomStrip(const SPickerGrid& g)
{
    return {0, g.rows * kPickerCellPitch + 14, g.width, g.rows * kPickerCellPitch + 24};
}

SScreenRect PickerOtherRow(const SPickerGrid& g)
{
    return {0, g.rows * kPickerCellPitch + 24, g.width, g.rows * kPickerCellPitch + 53};
}

SScreenRect PickerCell(const SPickerGrid& g, int i, bool colour)
{
    const int x = (i % g.columns) * kPickerCellPitch + 8;
    const int y = (i / g.columns) * kPickerCellPitch + 14;
    return {x, y, x + (colour ? 20 : 16), y + (colour ? 20 : 15)};
}

int PickerCellAt(const SPickerGrid& g, int x, int y, bool colour, int scroll)
{
    for (int i = 0; i < g.shown && scroll + i < g.entries; ++i)
    {
        SScreenRect r = PickerCell(g, i, colour);
        // Rings of neighbouring colour cells overlap by one pixel, as 20 + 6 exceeds the pitch of
        // 25; the lower index wins there.
        r = {r.left - 3, r.top - 3, r.right + 3, r.bottom + 3};
        if (Contains(r, x, y))
            return i;
    }
    return -1;
}

bool PickerLastShown(const SPickerGrid& g, int scroll)
{
    return scroll + g.shown >= g.entries;
}

int PickerScroll(const SPickerGrid& g, int scroll, int direction)
{
    if (g.shown >= g.entries)
        return scroll;
    // Moving by whole rows keeps each entry in its column, and this test keeps the index from
    // going below 0.
    if (direction > 0 && scroll >= g.columns)
        return scroll - g.columns;
    if (direction < 0 && !PickerLastShown(g, scroll))
        return scroll + g.columns;
    return scroll;
}

// --- CFaderModel ---------------------------------------------------------------------------------

void CFaderModel::Load(int32_t value, int32_t minimum, int32_t maximum)
{
    // Swapped limits are put in order, which the clamp in Set requires.
    m_Minimum = std::min(minimum, maximum);
    m_Maximum = std::max(minimum, maximum);
    Set(value);
    m_Idle = kIdleTicks;
}

void CFaderModel::Set(int64_t value)
{
    m_Value = static_cast<int32_t>(std::clamp<int64_t>(value, m_Minimum, m_Maximum));
}

void CFaderModel::Step(int direction)
{
    Set(int64_t{m_Value} + (direction > 0 ? 1 : -1));
    m_Idle = kIdleTicks;
}

void CFaderModel::Thumb(int32_t position)
{
    // Mirrors SliderPosition: in a range of 0 to 100, position 30 gives 70. The 64-bit sum cannot
    // overflow before it is clamped.
    Set(int64_t{m_Minimum} + m_Maximum - position);
    m_Idle = kIdleTicks;
}

std::optional<int32_t> CFaderModel::Tick(std::optional<int32_t> current, bool& hide)
{
    std::optional<int32_t> write;
    if (current && *current != m_Value)
    {
        write = m_Value;
        m_Idle = kIdleTicks;
    }
    // Read before the countdown, so a count of 20 gives 20 ticks without hiding and hides on the
    // 21st.
    hide = m_Idle == 0;
    if (m_Idle > 0)
        --m_Idle;
    return write;
}
