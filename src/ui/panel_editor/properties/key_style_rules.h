// The "Style" page's rules without a window: which colour rows a key function shows, the LCD
// colour byte and its seven colours, the hardware panel colour byte and its 64-colour palette,
// the button styles and preferred labels, and each store (only a change is stored; a colour or
// opacity change marks the key modified and asks the views to redraw it).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/color.h"

class CMatrix;
class CPanel_Button;

namespace key_style {

/// The style groups of a key function that carry colour rows.
enum EStyleGroup : uint32_t
{
    eeGroup_Normal = 0x02,
    eeGroup_Active = 0x08,
    eeGroup_LcdNormal = 0x40,
    eeGroup_LcdActive = 0x80,
};

/// Flag word bits the page's check boxes edit.
inline constexpr uint64_t kValueOnlyDisplay = uint64_t{1} << 14;
inline constexpr uint64_t kInlineEditing = uint64_t{1} << 15;
inline constexpr uint64_t kStretchOverlay = uint64_t{1} << 52;
inline constexpr uint64_t kOverlayPicture = uint64_t{1} << 54;

/// The LCD keys' colours: red, green, amber, bright red, bright green, bright amber, off.
const std::array<ColorValue, 7>& LcdColors();
/// The LCD colour of a byte (bit 0 red, 1 green, 4 bright; 0 off; anything else bright amber).
ColorValue LcdBitsToColor(uint8_t bits);
/// The byte of an LCD colour (16 when red or green is at least 240, plus 1 for red, 2 for green).
uint8_t ColorToLcdBits(ColorValue color);
/// The panel palette index of a colour (top two bits of each component).
uint8_t PaletteCode(ColorValue color);

/// "Normal", "Style: Button Big", ... "Style: Button Frameless" (style number = index).
const std::array<const char*, 17>& ButtonStyles();
struct SLabelChoice
{
    std::string text;
    int32_t number = 0;
    friend bool operator==(const SLabelChoice&, const SLabelChoice&) = default;
};
/// "00 - Default (Picture)", then "%02d - name" for every named label type; empty without a root.
std::vector<SLabelChoice> PreferredLabels(const CMatrix* root);

/// One state's colours as the page shows them.
struct SStateColors
{
    ColorPair screen;  // text, background
    ColorValue panel = 0;
    bool panelBlink = false;
    ColorValue lcd = 0;
    bool lcdBlink = false;
};

/// What the page shows of a key.
struct SState
{
    bool screen[2] = {};  // normal, active: screen and panel colour buttons
    bool lcd[2] = {};
    bool activeColumn = false;
    SStateColors colors[2];
    int32_t style = 0;
    /// The style list's entry (-1: none).
    int styleEntry = -1;
    /// The preferred-label list's entry (-1: none).
    int labelEntry = -1;
    bool inlineEditing = false;
    bool valueOnly = false;
    bool overlay = false;
    bool stretch = false;
    int32_t opacity[2] = {100, 100};
};

/// Reads the key; writes nothing.
SState Load(const CPanel_Button& key, const std::vector<SLabelChoice>& labels);

/// The stores: each true when it changed the key. The colour and opacity stores mark the key
/// modified and send the panel-layout hint for it.
bool StoreScreen(CPanel_Button& key, bool active, const ColorPair& colors);
bool StorePanel(CPanel_Button& key, bool active, ColorValue color, bool blink);
bool StoreLcd(CPanel_Button& key, bool active, ColorValue color, bool blink);
bool StoreOpacity(CPanel_Button& key, bool active, int32_t percent);
bool StoreStyle(CPanel_Button& key, int32_t style);
bool StorePreferredLabel(CPanel_Button& key, int32_t label);
bool StoreFlag(CPanel_Button& key, uint64_t bit, bool on);

/// The stores' changes alone, under the locks (no hint).
bool ScreenChanged(CPanel_Button& key, bool active, const ColorPair& colors);
bool OpacityChanged(CPanel_Button& key, bool active, int32_t percent);

}  // namespace key_style
