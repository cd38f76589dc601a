#pragma once

// The monitor wall editor without the toolkit: racks 124 pixels wide side by side from (32, 32),
// each a column of 12-pixel units; the header above each rack, the add-rack and remove-rack
// buttons in the last rack's footer; the kinds of item a placement makes; and the snapping of a
// candidate rectangle to a rack's grid.

#include <cstdint>
#include <optional>
#include <vector>

namespace monitor_wall {

constexpr int kRackWidth = 124;
constexpr int kUnit = 12;
constexpr int kOrigin = 32;

struct SRect
{
    int left = 0, top = 0, right = 0, bottom = 0;
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

/// An item kind of the tool bar: its command, the item it makes and its size in pixels.
struct SKind
{
    uint32_t command;
    const char* toolTip;
    enum EClass { Monitor, Display, Frame } itemClass;
    int width, height;
};
/// The kind of a command of 22909..22924 that places an item; null for the others.
const SKind* FindKind(uint32_t command);
/// The kinds the tool bar offers, in its order.
const SKind* const* ToolBarKinds(int& count);

struct SSnapped
{
    SRect rect;
    bool valid = false;
    bool outside = false;  ///< below the rack bottom: an item dragged there is removed
};

class CLayout
{
public:
    /// `racks` at least 1, `units` the rack height.
    CLayout(int racks, int units);

    int Racks() const { return m_Racks; }
    /// The canvas (124 R + 64) x (12 U + 88).
    SRect Canvas() const;
    SRect Rack(int rack) const;
    /// 18 pixels above the rack.
    SRect Header(int rack) const;
    /// The footer, 2 to 26 pixels below the last rack, and its buttons (the remove button only
    /// with more than one rack).
    SRect Footer(int rack) const;
    SRect AddRackButton() const;
    std::optional<SRect> RemoveRackButton() const;
    /// The header under a point, or -1.
    int HeaderAt(int x, int y) const;

    /// Snaps a w x h item whose top left corner is wanted at (x, y).
    SSnapped Snap(int x, int y, int w, int h) const;

private:
    int m_Racks;
    int m_Units;
};

/// The cells in which a frame of `count` pictures shows them, in picture order: a 2 x 2 grid
/// for four, side by side otherwise; a `narrowed` frame (the one-picture tool of 3/4 height)
/// loses a sixth of its width on each side first. None without pictures.
std::vector<SRect> FramePictureCells(const SRect& frame, int count, bool narrowed);

}  // namespace monitor_wall
