// The "Font" page's rules without a window: a text item's text, face, style, alignment, colour
// and opacity; the font list built from the installed faces (a stored face this machine lacks
// stays as an extra entry, so that looking at the page never rewrites the item); the styles a
// face offers as a 4-bit mask (bit 2 x bold + italic).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CPanelPageItem_Text;

namespace text_page {

/// Alignment codes (the text-alignment flags).
inline constexpr int32_t kLeft = 0;
inline constexpr int32_t kCentre = 6;
inline constexpr int32_t kRight = 2;

struct SState
{
    std::string text;
    std::string face;
    int style = 0;  // bold x 2 + italic
    int percent = 0;
    uint32_t color = 0;  // the whole colour word
    int32_t alignment = kLeft;
};
SState Load(const CPanelPageItem_Text& item);

struct SFontList
{
    std::vector<std::string> entries;  // sorted case-insensitively
    int selected = -1;
};
/// Installed faces without those beginning with '@', sorted; selects the first entry beginning
/// (case-insensitively) with the stored face, else - for a stored face - the face as an extra
/// entry, else (no face stored) the first entry beginning with "Arial", else the first beginning
/// with `fallback` (the face the toolkit draws with), else the first.
SFontList BuildFontList(std::vector<std::string> installed, const std::string& stored,
                        const std::string& fallback = {});

struct SFaceStyle
{
    int weight = 400;
    bool italic = false;
};
/// Bit (2 x bold + italic) for each style; bold means a weight above 400.
int StyleMask(const std::vector<SFaceStyle>& styles);

struct SStyleChoice
{
    int code = 0;
    const char* name = "";
};
/// "Normal", "Italic", "Bold", "Bold Italic" as far as the mask has them.
std::vector<SStyleChoice> StyleChoices(int mask);
/// The index of `style` among the choices, or 0 (the first entry; the style becomes its code).
int StyleIndex(const std::vector<SStyleChoice>& choices, int style);

/// The stores: true when the item changed (it is then marked modified).
bool StoreText(CPanelPageItem_Text& item, const std::string& text);
bool StoreFont(CPanelPageItem_Text& item, const std::string& face, int style);
bool StoreAlignment(CPanelPageItem_Text& item, int32_t alignment);
/// Opacity 0..100 into the top byte over the colour's low 24 bits; outside the range nothing.
bool StoreColor(CPanelPageItem_Text& item, uint32_t color, int percent);

}  // namespace text_page
