/*
 * Holds the decisions behind the monitor wall dialogs as plain functions on the model, numbers and
 * flag words, with no state of their own. One group finds displays that are still free on a wall
 * and checks typed hexadecimal numbers against the placed ones. The other packs dialog values into
 * a segment's flag word and unpacks them, and builds the colour table.
 */
#include "ui/dialogs/objects/monitor_wall_dialog_rules.h"

#include <cctype>
#include <cstdio>

#include "model/matrix.h"
#include "model/monitor_display.h"
#include "model/monitor_wall.h"

namespace monitor_wall_dialog {

namespace {

// Pads to two digits but does not cut: 5 gives "05", 300 gives "12C". Eight digits at most fit the
// buffer easily.
std::string Hex2(uint32_t number)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02X", number);
    return text;
}

}  // namespace

// Compares pointers, not numbers. A null display would match a place whose own display is null, so
// callers test for null first.
bool IsPlaced(CMonitorWall& wall, const CMonitorDisplay* display)
{
    for (CMonitorWall_Item* item : wall.GetItems())
        if (auto* place = dynamic_cast<CMonitorWall_Display*>(item); place && place->GetMonitorDisplay() == display)
            return true;
    return false;
}

std::vector<SDisplayChoice> FreeDisplays(CMatrix& root, CMonitorWall& wall)
{
    std::vector<SDisplayChoice> choices;
    for (CMatrix_Component* component : root.GetMonitorDisplays())
        if (auto* display = dynamic_cast<CMonitorDisplay*>(component); display && !IsPlaced(wall, display))
            choices.push_back({display, display->GetName().empty() ? Hex2(display->GetNumber())
                                                                   : Hex2(display->GetNumber()) + " - " + display->GetName()});
    return choices;
}

std::optional<uint32_t> ParseHex(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    uint32_t value = 0;
    size_t digits = 0;
    // Stops after eight digits, the most 32 bits can hold. "1Ag" reads 1, then 1 * 16 + 10 = 26,
    // and ends at the "g".
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])) && digits < 8; ++i, ++digits)
        value = value * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(text[i]))
                                                        ? text[i] - '0'
                                                        : std::tolower(static_cast<unsigned char>(text[i])) - 'a' + 10);
    if (digits == 0)
        return std::nullopt;
    return value;
}

std::optional<uint32_t> AcceptableNumber(CMatrix& root, CMonitorWall& wall, const std::string& text)
{
    const std::optional<uint32_t> number = ParseHex(text);
    if (!number)
        return std::nullopt;
    // Only placed displays block a number. One that belongs to a free display is accepted, since
    // the user may mean that display.
    for (CMatrix_Component* component : root.GetMonitorDisplays())
        if (auto* display = dynamic_cast<CMonitorDisplay*>(component);
            display && display->GetNumber() == *number && IsPlaced(wall, display))
            return std::nullopt;
    return number;
}

uint32_t SegmentFlags(int font, bool inverted, int orientation)
{
    uint32_t flags = static_cast<uint32_t>(font) & kFontBits;
    if (inverted)
        flags |= kInverted;
    if (orientation == eLeft)
        flags |= kLeft;
    else if (orientation == eRight)
        flags |= kRight;
    return flags;
}

uint32_t ReplaceSegmentFlags(uint32_t flags, int font, bool inverted, int orientation)
{
    // Clears the dialog's bits (0x73), then sets the new ones. Flags 0x45 with font 0, inverted
    // and left: 0x45 & ~0x73 = 0x04, and 0x04 | 0x30 = 0x34, so bit 2 is kept.
    return (flags & ~kDialogBits) | SegmentFlags(font, inverted, orientation);
}

void SplitSegmentFlags(uint32_t flags, int& font, bool& inverted, int& orientation)
{
    // Font values 2 and 3 fit the two bits but have no radio button, so they show as font 0.
    font = static_cast<int>(flags & kFontBits) == 1 ? 1 : 0;
    inverted = (flags & kInverted) != 0;
    // Left wins if both bits are set; neither bit means centered, which has no flag of its own.
    orientation = (flags & kLeft) ? eLeft : (flags & kRight) ? eRight : eCentered;
}

std::vector<uint32_t> HdPalette()
{
    std::vector<uint32_t> palette;
    for (uint32_t i = 0; i < 7; ++i)
        for (uint32_t j = 0; j < 7; ++j)
            palette.push_back(0xFF001F00u | (0x1Fu + 0x20u * i) | (0x2000u * j));
    return palette;
}

}  // namespace monitor_wall_dialog
