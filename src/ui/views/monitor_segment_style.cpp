#include "ui/views/monitor_segment_style.h"

#include <array>

#include "ui/views/monitor_display_layout.h"

namespace monitor_display {

// Named, not anonymous: these names must not meet those of another file of the unity batch.
namespace segment_style {

constexpr uint32_t kFontMask = kStyleFontMask;
constexpr uint32_t kLeft = kStyleLeft;
constexpr uint32_t kRight = kStyleRight;
constexpr int kBaselineShift = 8;
constexpr uint32_t kBaselineMask = 0x0F00;
constexpr int kTallyShift = 12;
constexpr uint32_t kTallyMask = 0xF000;

// The dialog's orientation list is "Left", "Right", "Center".
constexpr int kOrientationLeft = 0;
constexpr int kOrientationRight = 1;
constexpr int kOrientationCenter = 2;

// Font code <-> list index: the list starts with the small font.
constexpr std::array<int, 4> kFontSwap{1, 0, 2, 3};
// Baseline code (the negated offset in 4 bits) -> list index, and back.
constexpr std::array<int, 16> kBaselineIndex{3, 4, 5, 6, 5, 5, 5, 5, 0, 0, 0, 0, 0, 0, 1, 2};
constexpr std::array<uint32_t, 7> kBaselineCode{13, 14, 15, 0, 1, 2, 3};

}  // namespace segment_style

SHdSegmentFields HdFieldsOfStyle(uint32_t style)
{
    using namespace segment_style;
    SHdSegmentFields fields;
    fields.font = kFontSwap[style & kFontMask];
    fields.baseline = kBaselineIndex[(style & kBaselineMask) >> kBaselineShift];
    fields.orientation = (style & kLeft) ? kOrientationLeft : (style & kRight) ? kOrientationRight : kOrientationCenter;
    const int tally = static_cast<int>((style & kTallyMask) >> kTallyShift);
    fields.tally = tally <= 3 ? tally : -1;
    return fields;
}

uint32_t HdStyleOfFields(uint32_t style, const SHdSegmentFields& fields)
{
    using namespace segment_style;
    if (fields.font >= 0 && fields.font < static_cast<int>(kFontSwap.size()))
        style = (style & ~kFontMask) | static_cast<uint32_t>(kFontSwap[fields.font]);
    if (fields.orientation >= 0)
    {
        style &= ~(kLeft | kRight);
        if (fields.orientation == kOrientationLeft)
            style |= kLeft;
        else if (fields.orientation == kOrientationRight)
            style |= kRight;
    }
    if (fields.baseline >= 0 && fields.baseline < static_cast<int>(kBaselineCode.size()))
        style = (style & ~kBaselineMask) | (kBaselineCode[fields.baseline] << kBaselineShift);
    if (fields.tally >= 0 && fields.tally <= 3)
        style = (style & ~kTallyMask) | (static_cast<uint32_t>(fields.tally) << kTallyShift);
    return style;
}

}  // namespace monitor_display
