// The rules of the crosspoint pop-up (CWnd_SelectNode), without Qt: its size and where it opens
// beside the clicked cell, the rectangles of its parts, the outline of the balloon with its tab
// towards the cell, and what each layer row shows.
#pragma once

#include <array>
#include <string>

#include "core/utility.h"

namespace select_node {

inline constexpr int kWidth = 313;
inline constexpr int kRowHeight = 18;
/// Layer rows shown at once (the list scrolls beyond).
inline constexpr int kMaxLayerRows = 16;
/// The pointed tab towards the cell.
inline constexpr int kTabWidth = 21;
inline constexpr int kCloseGlyph = 10;

/// Where the pop-up opens, in screen pixels.
struct SPlacement
{
    SScreenRect window;
    bool downwards = true;
    bool rightwards = true;
};

/// The pop-up for the cell whose centre is (`centreX`, `centreY`) on the screen: 313 wide,
/// 18 per layer row (at most 16) and per GPI row, plus 90 (and 3 with GPI rows); it opens right
/// of the centre and downwards, turning up or left where the work area (already shrunk by 4)
/// would cut it, the tab then touching the cell's left edge.
SPlacement Place(int centreX, int centreY, int cellWidth, int cellHeight, int layers, int gpis,
                 const SScreenRect& workArea);

/// The parts in client coordinates of a pop-up `width` x `height`.
struct SLayout
{
    SScreenRect body;
    SScreenRect edit;
    SScreenRect layers;
    SScreenRect gpis;
    SScreenRect blind;
    SScreenRect persistent;
    SScreenRect closeBox;
};
SLayout Layout(int width, int height, int layers, bool rightwards);

struct SPoint
{
    int x = 0;
    int y = 0;
    bool operator==(const SPoint&) const = default;
};
/// The balloon's five corners: body and tab, the tab at the corner nearest the cell.
std::array<SPoint, 5> Outline(int width, int height, bool downwards, bool rightwards);

/// What one layer knows of the crosspoint's two signals.
struct SLayerFacts
{
    std::string name;
    bool sourceOnLayer = false;  ///< the source has an entry for the layer
    bool targetOnLayer = false;  ///< the layer is the target's own
    bool sourceRestricted = false;
    bool targetRestricted = false;
    int sourceIndex = 0;  ///< 0-based
    int targetIndex = 0;
    bool sameSignal = false;  ///< target and source are one signal
    bool noLoopback = false;  ///< that signal refuses to feed itself
    bool enabled = false;     ///< the crosspoint's enabled flag
    bool feeds = false;       ///< the target's current source is the crosspoint's source
};

/// The row's check box: 1 unchecked, 2 checked, 3 none (and it cannot change).
enum class ECheck
{
    Unchecked = 1,
    Checked = 2,
    None = 3,
};

struct SLayerRow
{
    std::string title;
    std::string source;  ///< "S: 00007", "S: -V-" or empty
    std::string target;  ///< "T: 00003", "T: -V-" or empty
    ECheck check = ECheck::None;
    bool highlighted = false;
};
SLayerRow LayerRow(const SLayerFacts& facts);

/// The GPI row's image: the direction (0 input, 1 output), plus 8 for the second list.
inline int GpiImage(int direction, bool secondList) { return direction + (secondList ? 8 : 0); }

}  // namespace select_node
