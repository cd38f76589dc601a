#pragma once

// The monitor display editor without the toolkit: the display kinds and their sizes in dots, the
// two dot fonts of the display hardware and the rendering of a line's segment texts into a dot
// bitmap, the free-area and gap searches that place a new segment, and the rule that keeps the
// selected segment valid.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CMonitorDisplay;
class CMonitorDisplay_Item;

namespace monitor_display {

/// A rectangle in dots relative to its line: left and top inside, right and bottom outside.
struct SDotRect
{
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool Intersects(const SDotRect& other) const
    {
        return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
    }
    bool operator==(const SDotRect&) const = default;
    auto operator<=>(const SDotRect&) const = default;
};

/// One entry of the kind list of the dialog bar.
struct SKind
{
    const char* listEntry;
    int32_t kind;
};
/// The kinds in list order ("8804 19\" (Tri-Color Tally)" first).
const std::vector<SKind>& Kinds();
/// The kind of list index 0..4; -1 for any other index.
int32_t KindOfListIndex(int index);
/// The list index of a kind: 1..4 for kinds 2, 4, 5, 6, else 0.
int ListIndexOfKind(int32_t kind);
/// The display's size in dots: 70 x 7 (kind 2), 80 x 7 (kind 5), 160 x 16 (kind 6), else 170 x 7.
int WidthOfKind(int32_t kind);
int HeightOfKind(int32_t kind);
/// Segments of kind 6 are free rectangles; the other kinds lay segments side by side.
inline bool IsFreeLayout(int32_t kind) { return kind == 6; }

/// Style word bits of a segment.
constexpr uint32_t kStyleFontMask = 0x03;  ///< 0 normal font, else the small one
constexpr uint32_t kStyleBlink = 0x04;
constexpr uint32_t kStyleInverted = 0x10;
constexpr uint32_t kStyleLeft = 0x20;
constexpr uint32_t kStyleRight = 0x40;

enum class EFont
{
    Normal,  ///< 7 dots of glyph in an 8-dot cell
    Small,   ///< 5 dots of glyph in a 6-dot cell, drawn one dot down
};
/// The font a style word selects.
EFont FontOfStyle(uint32_t style);
/// Width in dots of code point `code`, the gap after it included; code points above 255 count 6.
int GlyphWidth(EFont font, char32_t code);
/// Whether dot (x, y) of the glyph of `code` is lit (x below the glyph width, y below 8).
bool GlyphDot(EFont font, char32_t code, int x, int y);
/// The width of a UTF-8 text in dots: the glyph widths less the gap after the last.
int TextWidth(EFont font, std::string_view text);

/// Lit and dark dots of a line, row by row.
class CDotBitmap
{
public:
    CDotBitmap(int width, int height);
    int Width() const { return m_Width; }
    int Height() const { return m_Height; }
    bool At(int x, int y) const;
    /// Outside the bitmap nothing happens.
    void Set(int x, int y, bool lit);
    /// One string per row, "#" lit and "." dark.
    std::vector<std::string> Rows() const;

private:
    int m_Width;
    int m_Height;
    std::vector<uint8_t> m_Dots;
};

/// Draws `text` into `rect` of `line` (a zero height spans the whole line): aligned by the style
/// (left, right, else centred, and at the left when wider than the segment), clipped to the
/// segment; inverted segments are lit with the glyphs dark; a blinking segment shows no glyphs
/// while `blinkPhase` is set.
void DrawSegmentText(CDotBitmap& line, SDotRect rect, std::string_view text, uint32_t style, bool blinkPhase);
/// The text a segment shows: its own, or the bound component's sort name when it has none.
std::string ShownText(const CMonitorDisplay_Item& item);
/// The segment's usage word (the stored word after its rectangle): 0 text or the bound
/// component's text, 1 the time; the HD kind also knows 2 peak meter and 3 special.
constexpr int32_t kUsageTime = 1;
/// A time segment without a text of its own: the editor writes "TIME" over it.
bool ShowsTimeCaption(const CMonitorDisplay_Item& item);
/// A rectangle with a zero height spanning `height` dots.
SDotRect FullHeight(SDotRect rect, int height);
/// Line 0 or 1 of a display as its dots show it, with the display's kind for its size.
CDotBitmap RenderLine(const CMonitorDisplay& display, int line, bool blinkPhase);

/// The largest free rectangle of a W x H line that holds dot (x, y) and whose parts split off at
/// the segments are more than 4 dots high or wide; none when the point lies on a segment or
/// nothing is left.
std::optional<SDotRect> FindFreeArea(const std::vector<SDotRect>& segments, int width, int height, int x, int y);
/// The gap at dot column x between side-by-side segments (in order) when it is at least 5 dots
/// wide: from the previous segment's right (0) to the next one's left (W); top and bottom 0.
std::optional<SDotRect> FindGap(const std::vector<SDotRect>& segments, int width, int x);
/// Where a new side-by-side segment ending at `right` goes: before the first segment whose left
/// is at or beyond it, else at the end.
size_t InsertIndexFor(const std::vector<SDotRect>& segments, int right);
/// The stored rectangles of a display line in order.
std::vector<SDotRect> SegmentRects(const CMonitorDisplay& display, int line);

/// A grip drag of segment `index` of side-by-side segments (their working rectangles, in order)
/// to dot column x: a move puts its left there and keeps the stored width; a size puts its right
/// after it (at least one dot wide). Unless in free mode (control key, or already past the left
/// end) the right edge stays within the line's W dots. The segment then keeps clear of its
/// neighbours: its left not before the previous one's right, not beyond the next one's left - 1,
/// its right cut at the next one's left.
SDotRect DragSegment(const std::vector<SDotRect>& working, size_t index, int storedWidth, bool sizing, int x,
                     int width, bool freeMode);

enum class EArrow
{
    Left,
    Right,
    Up,
    Down
};
/// One arrow key on a free-rectangle (HD) segment in a W x H display: a move by one dot, with
/// shift a change of width (left, right) or height (up, down); a zero height spans H first.
/// Without control the rectangle stays inside the display and a changed size above 4 dots; with
/// control a move keeps some part inside and a size stays above 4 and within W or H. None when
/// refused, and always with alt.
std::optional<SDotRect> ArrowStep(SDotRect rect, EArrow arrow, bool shift, bool control, bool alt, int width,
                                  int height);

/// The selected segment of the editor. A kind change deletes the segments and a display switch
/// shows others, so both clear it as a removal does; a selection that is no longer one of the
/// display's segments counts as none.
class CSegmentSelection
{
public:
    void Select(const CMonitorDisplay* display, CMonitorDisplay_Item* item);
    void Clear();
    /// The selected segment when it still belongs to `display`, else null.
    CMonitorDisplay_Item* Get(const CMonitorDisplay* display) const;
    /// "Remove Segment" is offered: a valid selection that the wall did not generate.
    bool CanRemove(const CMonitorDisplay* display) const;

private:
    const CMonitorDisplay* m_pDisplay = nullptr;
    CMonitorDisplay_Item* m_pItem = nullptr;
};

}  // namespace monitor_display
