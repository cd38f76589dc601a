// The "Colors" page's rules without a window: a page item's frame and fill colours (a box text's
// text and frame colours, its fill below them) and the opacity kept in the fill colour's top
// byte: percent = alpha x 100 / 255 shown, alpha = percent x 255 / 100 stored.
#pragma once

#include <cstdint>
#include <string>

class CPanelPage_Item;

namespace item_colors {

/// The plain frame item kind.
inline constexpr int32_t kSimpleFrame = 33001;

int PercentOfAlpha(uint32_t word);
/// `word`'s colour with the opacity as alpha.
uint32_t WithPercent(uint32_t word, int percent);

struct SState
{
    bool opacityShown = false;
    bool boxText = false;  // the background and text group
    int percent = 0;
    uint32_t foreground = 0;  // the colour button's two areas
    uint32_t background = 0;
    uint32_t fill = 0;  // a box text's background button
    std::string text;
};
SState Load(const CPanelPage_Item& item);

/// The colour button chosen: true when the item changed (it is then marked modified).
bool StoreColors(CPanelPage_Item& item, uint32_t foreground, uint32_t background, int percent);
/// A box text's background button.
bool StoreFill(CPanelPage_Item& item, uint32_t background, int percent);
/// The opacity (0..100) replaces the fill colour's alpha.
bool StoreOpacity(CPanelPage_Item& item, int percent);
/// A box text's text.
bool StoreText(CPanelPage_Item& item, const std::string& text);

}  // namespace item_colors
