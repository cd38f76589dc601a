/*
 * Computes the pixel geometry of the monitor wall editor and looks up the item kinds that can be
 * placed. Header, footer, and through the footer the two rack buttons, are derived from Rack, so
 * moving a rack moves them too. Snap turns a wanted position into a grid rectangle and reports
 * whether it fits, and FramePictureCells divides a frame among its pictures.
 */
#include "ui/views/monitor_wall_layout.h"

#include <algorithm>
#include <iterator>

namespace monitor_wall {

namespace {
constexpr SKind kKinds[] = {
    {22909, "Monitor 1/1", SKind::Monitor, 96, 108},
    {22910, "Monitor 1/2", SKind::Monitor, 48, 60},
    {22911, "Monitor 1/3", SKind::Monitor, 32, 48},
    {22912, "Under Monitor Display", SKind::Display, 108, 12},
    {22913, "Monitor 1/1 3/4 Height", SKind::Monitor, 96, 72},
    {22920, "", SKind::Frame, 108, 108},
    {22921, "", SKind::Frame, 108, 72},
    {22922, "", SKind::Frame, 108, 60},
    {22923, "", SKind::Frame, 108, 48},
    {22924, "Durarer", SKind::Frame, 108, 108},
};
// These entries are positions in kKinds, so inserting or reordering kinds there changes the tool
// bar. The kinds left out can still be found by FindKind.
const SKind* const kToolBar[] = {&kKinds[5], &kKinds[6], &kKinds[7], &kKinds[8], &kKinds[9], &kKinds[3]};
constexpr int kHeaderHeight = 18;
}  // namespace

const SKind* FindKind(uint32_t command)
{
    for (const SKind& kind : kKinds)
        if (kind.command == command)
            return &kind;
    return nullptr;
}

const SKind* const* ToolBarKinds(int& count)
{
    count = static_cast<int>(std::size(kToolBar));
    return kToolBar;
}

// At least one rack and one unit are kept, so the index m_Racks - 1 used for the buttons is never
// negative.
CLayout::CLayout(int racks, int units) : m_Racks(std::max(racks, 1)), m_Units(std::max(units, 1)) {}

SRect CLayout::Canvas() const { return {0, 0, kRackWidth * m_Racks + 64, kUnit * m_Units + 88}; }

SRect CLayout::Rack(int rack) const
{
    const int left = kOrigin + kRackWidth * rack;
    return {left, kOrigin, left + kRackWidth, kOrigin + kUnit * m_Units};
}

SRect CLayout::Header(int rack) const
{
    const SRect r = Rack(rack);
    return {r.left, r.top - kHeaderHeight, r.right, r.top};
}

SRect CLayout::Footer(int rack) const
{
    const SRect r = Rack(rack);
    return {r.left, r.bottom + 2, r.right, r.bottom + 26};
}

SRect CLayout::AddRackButton() const
{
    // The footer is 24 pixels high, so the button is 16 square; with a single rack it spans x 136
    // to 152.
    const SRect f = Footer(m_Racks - 1);
    const int size = f.Height() - 8;
    return {f.right - 4 - size, f.top + 4, f.right - 4, f.top + 4 + size};
}

std::optional<SRect> CLayout::RemoveRackButton() const
{
    if (m_Racks <= 1)
        return std::nullopt;
    const SRect f = Footer(m_Racks - 1);
    const int size = f.Height() - 8;
    return SRect{f.left + 4, f.top + 4, f.left + 4 + size, f.top + 4 + size};
}

int CLayout::HeaderAt(int x, int y) const
{
    for (int rack = 0; rack < m_Racks; ++rack)
        if (Header(rack).Contains(x, y))
            return rack;
    return -1;
}

SSnapped CLayout::Snap(int x, int y, int w, int h) const
{
    SSnapped snapped;
    // The left edge rounds up to a multiple of 12, while the top rounds to the nearest: (150, 100)
    // becomes (156, 96).
    x = (x + kUnit - 1) / kUnit * kUnit;
    const int row = (y + 6) / kUnit;
    y = kUnit * row;
    const int rack = x / kRackWidth;
    // Whole units left between the item's bottom and the rack's. With 40 units, y = 96 and h = 60
    // this is 34 - 5 = 29; a negative value means the item hangs out below.
    const int distance = (kUnit * m_Units + kOrigin - kUnit * row) / kUnit - h / kUnit;
    if (rack >= 0 && rack < m_Racks && distance >= 0 && distance + h / kUnit <= m_Units && w > 0)
    {
        snapped.valid = true;
        const int gridLeft = 40 + kRackWidth * rack;
        // Columns are one item width apart, starting 8 pixels inside the rack. In rack 1 the grid
        // starts at 164, so a 48-pixel item at 156 lands on 164 and one at 216 on 212.
        x = gridLeft + w * ((x - gridLeft) / w);
    }
    else if (distance < 0)
        snapped.outside = true;
    snapped.rect = {x, y, x + w, y + h};
    return snapped;
}

std::vector<SRect> FramePictureCells(const SRect& frame, int count, bool narrowed)
{
    std::vector<SRect> cells;
    if (count <= 0)
        return cells;
    SRect area = frame;
    if (narrowed)
    {
        // A frame 108 wide loses 18 on each side and keeps 72.
        const int side = frame.Width() / 6;
        area.left += side;
        area.right -= side;
    }
    if (count == 4)
    {
        const int w = area.Width() / 2, h = area.Height() / 2;
        for (int i = 0; i < 4; ++i)
        {
            const int x = area.left + (i % 2) * w, y = area.top + (i / 2) * h;
            cells.push_back({x, y, x + w, y + h});
        }
        return cells;
    }
    // Division drops the remainder: five pictures across 108 pixels get 21 each, leaving 3 unused
    // at the right.
    const int w = area.Width() / count;
    for (int i = 0; i < count; ++i)
        cells.push_back({area.left + i * w, area.top, area.left + (i + 1) * w, area.bottom});
    return cells;
}

}  // namespace monitor_wall
