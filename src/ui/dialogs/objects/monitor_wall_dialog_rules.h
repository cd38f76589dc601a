// What the monitor wall's display dialogs decide, without Qt: the displays "New Monitor Display"
// offers for a place (those no place of the wall holds), how it reads a typed hexadecimal number,
// and the flags word of a segment the SD segment dialog writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CMatrix;
class CMonitorDisplay;
class CMonitorWall;

namespace monitor_wall_dialog {

struct SDisplayChoice
{
    CMonitorDisplay* display = nullptr;
    std::string text;  ///< "%02X", or "%02X - %s" with its name
};

/// Whether a place of `wall` holds `display`.
bool IsPlaced(CMonitorWall& wall, const CMonitorDisplay* display);
/// The configuration's displays, in list order, that no place of `wall` holds.
std::vector<SDisplayChoice> FreeDisplays(CMatrix& root, CMonitorWall& wall);
/// The leading hexadecimal digits of `text` as a number (as "%x" reads it); none without one.
std::optional<uint32_t> ParseHex(const std::string& text);
/// The typed number when OK may take it: it parses and no placed display of the wall has it.
std::optional<uint32_t> AcceptableNumber(CMatrix& root, CMonitorWall& wall, const std::string& text);

/// "Orientation:" of the SD segment dialog (its radio order: Left, Centered, Right).
enum EOrientation
{
    eLeft = 0,
    eCentered = 1,
    eRight = 2,
};
/// Bits 0-1; bit 2 (blink) and the other bits belong to the segment.
inline constexpr uint32_t kFontBits = 0x03;
inline constexpr uint32_t kInverted = 0x10;
inline constexpr uint32_t kLeft = 0x20;
inline constexpr uint32_t kRight = 0x40;
/// The bits the dialog owns; a segment's other flag bits stay as they are.
inline constexpr uint32_t kDialogBits = kFontBits | kInverted | kLeft | kRight;

/// The font index (0 "Normal", 1 "Small"), 0x10 when inverted, 0x20 "Left", 0x40 "Right".
uint32_t SegmentFlags(int font, bool inverted, int orientation);
/// `flags` with only the dialog's bits replaced by those of the dialog's values.
uint32_t ReplaceSegmentFlags(uint32_t flags, int font, bool inverted, int orientation);
/// The dialog's values shown for a segment's flags.
void SplitSegmentFlags(uint32_t flags, int& font, bool& inverted, int& orientation);

/// The 49 text colours the HD segment dialog offers: 0xFF001F00 | (0x1F + 0x20·i) | (0x2000·j)
/// for i, j = 0..6.
std::vector<uint32_t> HdPalette();

}  // namespace monitor_wall_dialog
