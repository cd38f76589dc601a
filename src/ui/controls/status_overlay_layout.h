// Where the engine status overlay puts its texts, without Qt: four columns at quarters of the
// width after the width of "Pending:" + 16; each text placed so that its first ":" stands at
// its column (a text without one starts there); the left block from y = 30 - h with its steps,
// the right block from y = 16, line by line (4 pixels more before the queue lengths).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct SOverlayText
{
    int x = 0;
    int y = 0;  ///< top of the line
    std::string text;
};

using OverlayLines = std::vector<std::pair<std::string, std::string>>;

/// `left`: the counters (first and second column), `right`: the lanes (third and fourth);
/// `lineHeight`: the height of "WX:012345678" less 2. Empty texts are left out.
std::vector<SOverlayText> LayOutStatusOverlay(const OverlayLines& left, const OverlayLines& right, int clientWidth,
                                              int lineHeight, const std::function<int(const std::string&)>& textWidth);
