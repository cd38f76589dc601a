// What the segment dialogs of the monitor display editor show of a segment's style word and what
// they write back, without Qt. The SD dialog's own bits (font, inverted, alignment) are handled by
// monitor_wall_dialog::SplitSegmentFlags / ReplaceSegmentFlags; this adds the HD dialog's combo
// indices.
#pragma once

#include <cstdint>

namespace monitor_display {

/// The HD dialog's fields of one style word. -1 leaves a combo without a selection.
struct SHdSegmentFields
{
    int font = 1;         ///< "5 Pixel", "7 Pixel", "10 Pixel", "16 Pixel"
    int baseline = 3;     ///< "+3", "+2", "+1", "0", "-1", "-2", "-3"
    int orientation = 0;  ///< "Left", "Right", "Center"
    int tally = -1;       ///< the four tally styles
};

/// Font code 0 is the 7-pixel font (index 1), code 1 the 5-pixel one (index 0); baseline codes
/// 4..7 show as "-2", 8..12 as "+3"; tally styles above 3 show no selection.
SHdSegmentFields HdFieldsOfStyle(uint32_t style);
/// `style` with the font, alignment, baseline and tally bits taken from the fields; the other bits
/// (blink, inverted, colours) stay. A field without a selection keeps its bits.
uint32_t HdStyleOfFields(uint32_t style, const SHdSegmentFields& fields);

}  // namespace monitor_display
