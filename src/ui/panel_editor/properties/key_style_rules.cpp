/*
 * Translates between a key's stored bytes and flags and the values the style page shows. Load
 * copies the display state out under a lock, and the stores write one state's value back, keeping
 * the other state's, and report whether anything changed. Colour and opacity stores do their
 * change in a helper that holds the lock and pass the result to Notified once the lock is gone.
 * Style, label and flag stores just return their result.
 */
#include "ui/panel_editor/properties/key_style_rules.h"

#include <cstdio>

#include "app/application.h"
#include "model/matrix.h"
#include "panels/model/panel_button.h"
#include "ui/panel_editor/properties/page_store_lock.h"

namespace key_style {

namespace {

// The blink bits lie clear of the colour bits: palette codes end at 0x3F and LCD colour bytes at
// 0x13, so colour and blink can be joined with a plain OR.
constexpr uint8_t kPanelBlink = 0x80;
constexpr uint8_t kLcdBlink = 0x20;
constexpr int kBrightAmber = 5;
constexpr int kOff = 6;

/// After a change the layout shows (the locks released, so that the views may read the key):
/// modified, and the views redraw it.
bool Notified(CPanel_Button& key, bool changed)
{
    if (changed)
    {
        key.SetModified(&key);
        key.UpdateAllViews(nullptr, static_cast<int32_t>(EViewUpdateHint::PanelPageLayout), &key);
    }
    return changed;
}

// The raw stored byte, which may be kNoColourCode; Load needs it to judge the blink bit.
uint8_t PanelByte(const CPanel_Button& key, bool active)
{
    return active ? key.GetActiveKrpColour() : key.GetNormalKrpColour();
}

uint8_t LcdByte(const CPanel_Button& key, bool active)
{
    return active ? key.GetActiveQwColour() : key.GetNormalQwColour();
}

}  // namespace

// The order is part of the byte format: LcdBitsToColor computes an index into it, with the bright
// variants three places after the dim ones.
const std::array<ColorValue, 7>& LcdColors()
{
    static const std::array<ColorValue, 7> colors = {MakeColor(127, 0, 0),   MakeColor(0, 127, 0),
                                                     MakeColor(200, 100, 0), MakeColor(240, 0, 0),
                                                     MakeColor(0, 240, 0),   MakeColor(255, 128, 0),
                                                     MakeColor(0, 0, 0)};
    return colors;
}

ColorValue LcdBitsToColor(uint8_t bits)
{
    int index = kOff;
    if (bits != 0)
    {
        // Red and green bits give 1 to 3, less one for the index, and bright adds three. 0x12
        // gives 2 - 1 + 3 = 4, bright green; with blink, 0x32 gives the same, as bit 0x20 affects
        // neither term.
        index = (bits % 4) - 1 + ((bits & 0x10) ? 3 : 0);
        // A byte such as 0x04 has no colour bit and ends at -1, which would index before the
        // array.
        if (index < 0 || index > kOff)
            index = kBrightAmber;
    }
    return LcdColors()[static_cast<size_t>(index)];
}

// Maps the seven table colours back to distinct bytes: amber (200, 100, 0) gives 1 + 2 = 3, bright
// amber (255, 128, 0) gives 16 + 3 = 19. Blue is ignored.
uint8_t ColorToLcdBits(ColorValue color)
{
    const uint8_t red = ColorRed(color);
    const uint8_t green = ColorGreen(color);
    uint8_t bits = (red >= 240 || green >= 240) ? 16 : 0;
    bits |= red ? 1 : 0;
    bits |= green ? 2 : 0;
    return bits;
}

uint8_t PaletteCode(ColorValue color) { return static_cast<uint8_t>(ColorToKeyColorCode(color) & 0x3F); }

// The page stores the position as the style number, so inserting or reordering entries would
// change what existing keys are called.
const std::array<const char*, 17>& ButtonStyles()
{
    static constexpr std::array<const char*, 17> styles = {
        "Normal",
        "Style: Button Big",
        "Style: Button Medium",
        "Style: Button Flat",
        "Style: Slider H",
        "Style: Slider V",
        "Style: LED (Round)",
        "Style: LED (Square)",
        "Style: Slider V (Slim)",
        "Style: Slider H (Slim)",
        "Style: Value \"Clicker\"",
        "Style: PPM",
        "Style: Button Glass",
        "Style: Tab (Bottom)",
        "Style: Tab (Top)",
        "Style: Slider V (Silver)",
        "Style: Button Frameless",
    };
    return styles;
}

std::vector<SLabelChoice> PreferredLabels(const CMatrix* root)
{
    std::vector<SLabelChoice> labels;
    if (!root)
        return labels;
    labels.push_back({"00 - Default (Picture)", 0});
    // Number 0 is the default entry above. Unnamed types are skipped, so position and number can
    // drift apart: if type 1 has no name, type 2 stands at position 1. That is why each entry
    // carries its number.
    for (int32_t n = 1; n < CMatrix::GetLabelTypeCount(); ++n)
    {
        const std::string name = root->GetLabelTypeName(n, true);
        if (name.empty())
            continue;
        char number[8];
        std::snprintf(number, sizeof number, "%02d", static_cast<int>(n));
        labels.push_back({std::string(number) + " - " + name, n});
    }
    return labels;
}

// The labels must be the list the combo box shows, since labelEntry is a position in it. The lock
// lasts until the return, so the caller works on a copy.
SState Load(const CPanel_Button& key, const std::vector<SLabelChoice>& labels)
{
    SState state;
    const CPageStoreLock lock(key, false);
    // Groups of 0x42, for example, show the normal screen and LCD colours and leave the active
    // column off.
    const uint32_t groups = key.GetStyleGroups();
    state.screen[0] = (groups & eeGroup_Normal) != 0;
    state.screen[1] = (groups & eeGroup_Active) != 0;
    state.lcd[0] = (groups & eeGroup_LcdNormal) != 0;
    state.lcd[1] = (groups & eeGroup_LcdActive) != 0;
    state.activeColumn = state.screen[1] || state.lcd[1];
    for (int active = 0; active < 2; ++active)
    {
        SStateColors& colors = state.colors[active];
        colors.screen = active ? ColorPair{key.GetActiveText(), key.GetActiveBackground()}
                               : ColorPair{key.GetNormalText(), key.GetNormalBackground()};
        const uint8_t panel = PanelByte(key, active != 0);
        // The mask drops the blink bit and keeps the index within the 64 palette entries.
        colors.panel = GetPalette64()[key.GetKrpColourCode(active != 0) & 0x3F];
        // kNoColourCode is ruled out first because its bits are not flags. A byte of 0x89 reads as
        // blinking.
        colors.panelBlink = panel != CPanel_Button::kNoColourCode && (panel & kPanelBlink);
        const uint8_t lcd = LcdByte(key, active != 0);
        colors.lcd = LcdBitsToColor(lcd);
        colors.lcdBlink = lcd != CPanel_Button::kNoColourCode && (lcd & kLcdBlink);
        state.opacity[active] = active ? key.GetActiveOpacity() : key.GetNormalOpacity();
    }
    state.inlineEditing = key.TestFlags(kInlineEditing);
    state.valueOnly = key.TestFlags(kValueOnlyDisplay);
    state.overlay = key.TestFlags(kOverlayPicture);
    state.stretch = key.TestFlags(kStretchOverlay);
    state.style = key.GetStyle();
    // Numbers outside 0 to 16 get -1, while state.style keeps the raw value.
    state.styleEntry = state.style >= 0 && state.style < static_cast<int32_t>(ButtonStyles().size()) ? state.style : -1;
    for (size_t i = 0; i < labels.size(); ++i)
        if (labels[i].number == key.GetPreferredLabel())
        {
            state.labelEntry = static_cast<int>(i);
            break;
        }
    return state;
}

bool StoreScreen(CPanel_Button& key, bool active, const ColorPair& colors)
{
    // The argument is evaluated first, so ScreenChanged has returned and released its lock before
    // Notified reaches the views.
    return Notified(key, ScreenChanged(key, active, colors));
}

bool ScreenChanged(CPanel_Button& key, bool active, const ColorPair& colors)
{
    const CPageStoreLock lock(key, true);
    // Both pairs are copied before the first setter runs, so the second still writes the old
    // values of the state to be kept.
    const ColorPair normal{key.GetNormalText(), key.GetNormalBackground()};
    const ColorPair activePair{key.GetActiveText(), key.GetActiveBackground()};
    const ColorPair& before = active ? activePair : normal;
    // Compares the 24 colour bits; a difference in the top byte alone is no change.
    const auto same = [](ColorValue a, ColorValue b) { return (a & 0xFFFFFF) == (b & 0xFFFFFF); };
    if (same(before.first, colors.first) && same(before.second, colors.second))
        return false;
    // The model sets both states' pair at once: the other state keeps its own.
    const ColorPair& keep = active ? normal : activePair;
    key.SetColours(active ? keep.first : colors.first, active ? keep.second : colors.second);
    key.SetActiveColours(active ? colors.first : keep.first, active ? colors.second : keep.second);
    return true;
}

namespace {

/// Stores one state's panel or LCD byte, the other state's unchanged.
bool StoreByte(CPanel_Button& key, bool active, uint8_t value, bool lcd)
{
    // With normal 9 and active 12, storing 0x89 for normal writes (0x89, 12). An equal byte
    // returns before the setter, so nothing is written and no redraw follows.
    const CPageStoreLock lock(key, true);
    const uint8_t normal = lcd ? key.GetNormalQwColour() : key.GetNormalKrpColour();
    const uint8_t activeByte = lcd ? key.GetActiveQwColour() : key.GetActiveKrpColour();
    if ((active ? activeByte : normal) == value)
        return false;
    const uint8_t newNormal = active ? normal : value;
    const uint8_t newActive = active ? value : activeByte;
    if (lcd)
        key.SetQwColours(newNormal, newActive);
    else
        key.SetKrpColours(newNormal, newActive);
    return true;
}

}  // namespace

bool StorePanel(CPanel_Button& key, bool active, ColorValue color, bool blink)
{
    // Palette index 9 with blink becomes 0x89.
    return Notified(key, StoreByte(key, active, static_cast<uint8_t>(PaletteCode(color) | (blink ? kPanelBlink : 0)), false));
}

bool StoreLcd(CPanel_Button& key, bool active, ColorValue color, bool blink)
{
    // Bright green with blink becomes 0x12 | 0x20 = 0x32.
    return Notified(key, StoreByte(key, active, static_cast<uint8_t>(ColorToLcdBits(color) | (blink ? kLcdBlink : 0)), true));
}

bool StoreOpacity(CPanel_Button& key, bool active, int32_t percent)
{
    return Notified(key, OpacityChanged(key, active, percent));
}

bool OpacityChanged(CPanel_Button& key, bool active, int32_t percent)
{
    // Out-of-range values are refused, not clamped: 101 leaves the key as it was and returns
    // false.
    if (percent < 0 || percent > 100)
        return false;
    const CPageStoreLock lock(key, true);
    const int32_t normal = key.GetNormalOpacity();
    const int32_t activeOpacity = key.GetActiveOpacity();
    if ((active ? activeOpacity : normal) == percent)
        return false;
    key.SetOpacities(active ? normal : percent, active ? percent : activeOpacity);
    return true;
}

bool StoreStyle(CPanel_Button& key, int32_t style)
{
    const CPageStoreLock lock(key, true);
    // The change is judged by the flag word as a whole, so a style the key doesn't take up there,
    // or already has, returns false. StorePreferredLabel works the same way.
    const uint64_t before = key.GetFlags();
    key.SetStyle(style);
    return key.GetFlags() != before;
}

bool StorePreferredLabel(CPanel_Button& key, int32_t label)
{
    const CPageStoreLock lock(key, true);
    const uint64_t before = key.GetFlags();
    key.SetPreferredLabel(label);
    return key.GetFlags() != before;
}

bool StoreFlag(CPanel_Button& key, uint64_t bit, bool on)
{
    const CPageStoreLock lock(key, true);
    // Takes a mask, not a bit number, and passes on the key's own answer.
    return on ? key.SetFlagBits(bit) : key.ClearFlagBits(bit);
}

}  // namespace key_style
