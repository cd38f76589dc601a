/*
 * Checks the display layout functions and the translation between the style word and the HD
 * dialog's fields by value, without opening a window. Most tests walk a table of cases and compare
 * the complete result, a rectangle, an optional or a picture of text rows, so one wrong dot or
 * edge fails. Tests that need real segments share a fixture with one display; its helper appends
 * segments to a line in call order, and rendering, captions and the selection then read them from
 * there. The style tests run both ways: bits to list indices, and indices back to bits with the
 * rest of the word kept.
 */
#include "ui/views/monitor_display_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/model_test_support.h"
#include "model/monitor_display.h"
#include "ui/views/monitor_segment_style.h"

namespace monitor_display_layout_test {

using monitor_display::CDotBitmap;
using monitor_display::CSegmentSelection;
using monitor_display::EFont;
using monitor_display::SDotRect;

TEST(MonitorDisplayLayoutTest, KindTableMapsListIndexKindAndSize)
{
    const auto& kinds = monitor_display::Kinds();
    ASSERT_EQ(kinds.size(), 5u);
    EXPECT_STREQ(kinds[0].listEntry, "8804 19\" (Tri-Color Tally)");
    EXPECT_STREQ(kinds[4].listEntry, "UMD-HD 19\"");
    // Kind 3 has no list entry, so index and kind drift apart after the second row: index 2 is
    // kind 4, not 3.
    const int32_t listKinds[] = {1, 2, 4, 5, 6};
    for (int index = 0; index < 5; ++index)
    {
        EXPECT_EQ(kinds[index].kind, listKinds[index]);
        EXPECT_EQ(monitor_display::KindOfListIndex(index), listKinds[index]);
    }
    EXPECT_EQ(monitor_display::KindOfListIndex(5), -1);
    EXPECT_EQ(monitor_display::KindOfListIndex(-1), -1);
    struct SCase
    {
        int32_t kind;
        int listIndex, width, height;
    };
    // Kinds without an entry (0, 3, 7, 42) fall back to list index 0 and 170 x 7. Kind 1 gives the
    // same values but is really the entry at index 0, so index 0 alone does not prove that a kind
    // is listed.
    const SCase cases[] = {{0, 0, 170, 7}, {1, 0, 170, 7}, {2, 1, 70, 7}, {3, 0, 170, 7}, {4, 2, 170, 7},
                           {5, 3, 80, 7},  {6, 4, 160, 16}, {7, 0, 170, 7}, {42, 0, 170, 7}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind);
        EXPECT_EQ(monitor_display::ListIndexOfKind(c.kind), c.listIndex);
        EXPECT_EQ(monitor_display::WidthOfKind(c.kind), c.width);
        EXPECT_EQ(monitor_display::HeightOfKind(c.kind), c.height);
    }
}

TEST(MonitorDisplayLayoutTest, GlyphWidthsOfBothFonts)
{
    struct SCase
    {
        EFont font;
        char32_t code;
        int width;
    };
    // Each width includes the one-dot gap: the normal "A" is 5 dots plus 1, the normal "I" 1 plus
    // 1. The euro sign lies above 255 and counts 6 in either font. The codes 0, 1 and 31 pin the
    // control characters, which have widths of their own instead of none.
    const SCase cases[] = {
        {EFont::Normal, 0, 6},     {EFont::Normal, 1, 7},     {EFont::Normal, 31, 7},   {EFont::Normal, ' ', 2},
        {EFont::Normal, '!', 2},   {EFont::Normal, 'A', 6},   {EFont::Normal, 'I', 2},  {EFont::Normal, 0x20AC, 6},
        {EFont::Small, 0, 5},      {EFont::Small, 1, 2},      {EFont::Small, 31, 2},    {EFont::Small, ' ', 2},
        {EFont::Small, 'A', 5},    {EFont::Small, 'I', 4},    {EFont::Small, 0x20AC, 6}, {EFont::Small, 'a', 5},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "code " << static_cast<uint32_t>(c.code) << (c.font == EFont::Small ? " small" : " normal"));
        EXPECT_EQ(monitor_display::GlyphWidth(c.font, c.code), c.width);
    }
    // The gap after the last glyph does not count; a code point beyond the sheets counts six.
    EXPECT_EQ(monitor_display::TextWidth(EFont::Normal, "AI"), 7);
    // The literal is split because a hex escape takes every hex digit that follows, and "A" is
    // one. The three bytes are a single code point, so the width is 6 + 6 - 1 = 11; counting bytes
    // would give more.
    EXPECT_EQ(monitor_display::TextWidth(EFont::Normal, "\xE2\x82\xAC" "A"), 11);
    // 5 for "A" and 4 for "I", less the last gap, is 8.
    EXPECT_EQ(monitor_display::TextWidth(EFont::Small, "AI"), 8);
    EXPECT_EQ(monitor_display::TextWidth(EFont::Normal, ""), 0);
    // Only the two lowest bits choose the font: 0x2C000001 leaves 1, the small one, while
    // 0x2C000070 leaves 0 although its inverted and alignment bits are set.
    EXPECT_EQ(monitor_display::FontOfStyle(0x2C000001), EFont::Small);
    EXPECT_EQ(monitor_display::FontOfStyle(0x2C000070), EFont::Normal);
}

TEST(MonitorDisplayLayoutTest, SegmentTextsGiveTheirGoldenDots)
{
    using monitor_display::kStyleBlink;
    using monitor_display::kStyleInverted;
    using monitor_display::kStyleLeft;
    using monitor_display::kStyleRight;
    struct SCase
    {
        const char* what;
        int width;
        SDotRect rect;
        const char* text;
        uint32_t style;
        bool blinkPhase;
        std::vector<std::string> rows;
    };
    // "AI" is 7 dots wide, which leaves 13 of the 20 free. The odd dot goes to the left: 7 dark
    // columns before the text and 6 after it. A change in the rounding of the centring moves the
    // whole picture by one column.
    const std::vector<std::string> centredAI{
        "........###..#......", ".......#...#.#......", ".......#...#.#......", ".......#...#.#......",
        ".......#####.#......", ".......#...#.#......", ".......#...#.#......",
    };
    const std::vector<std::string> blank8(7, "........");
    // The rectangles have zero height and must still fill all seven rows. Right aligned, "AI"
    // starts at 12 - 7 = 5. "AAA" needs 17 dots in a segment of 8, so it starts at the segment's
    // left, column 1, and stops before column 9 in the middle of the second letter. The inverted
    // "I" darkens column 2 only and leaves 3 to 5 lit. In the dark blink phase just the glyphs
    // vanish, so an inverted segment becomes a solid block.
    const SCase cases[] = {
        {"centred, full line height from a zero height", 20, {0, 0, 20, 0}, "AI", 0, false, centredAI},
        {"blinking, dark phase off", 20, {0, 0, 20, 0}, "AI", kStyleBlink, false, centredAI},
        {"right aligned", 12, {0, 0, 12, 0}, "AI", kStyleRight, false,
         {"......###..#", ".....#...#.#", ".....#...#.#", ".....#...#.#", ".....#####.#", ".....#...#.#",
          ".....#...#.#"}},
        {"inverted and left aligned: glyphs cut out of lit dots", 8, {2, 0, 6, 0}, "I", kStyleInverted | kStyleLeft, false,
         std::vector<std::string>(7, "...###..")},
        {"wider than the segment: from its left, clipped at its right", 10, {1, 0, 9, 0}, "AAA", 0, false,
         {"..###...#.", ".#...#.#..", ".#...#.#..", ".#...#.#..", ".#####.##.", ".#...#.#..", ".#...#.#.."}},
        {"small font, one dot down", 8, {0, 0, 8, 0}, "a", 1, false,
         {"........", "...##...", "..#..#..", "..####..", "..#..#..", "..#..#..", "........"}},
        {"blinking in its dark phase shows no glyphs", 8, {0, 0, 8, 0}, "A", kStyleBlink, true, blank8},
        {"inverted and blinking in its dark phase stays lit", 8, {0, 0, 4, 0}, "A", kStyleBlink | kStyleInverted, true,
         std::vector<std::string>(7, "####....")},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh bitmap per case, so dots outside the segment must come out dark and no case sees
        // the dots of another.
        CDotBitmap line(c.width, 7);
        monitor_display::DrawSegmentText(line, c.rect, c.text, c.style, c.blinkPhase);
        EXPECT_EQ(line.Rows(), c.rows);
    }
}

// Gives each test one display with two lines and, from the base fixture, signals to bind to its
// segments.
class MonitorDisplayLineTest : public model_test::SignalFixture<>
{
protected:
    // The body of the destructor runs before the member and the base are destroyed, so the lines
    // are emptied while the display and the base fixture with its signals still exist.
    ~MonitorDisplayLineTest() override { m_Display.ClearLine(0), m_Display.ClearLine(1); }
    // Appends the segment at the end of the line without sorting, so side-by-side segments must be
    // added from left to right. The pointer returned is the one in the line and is no longer
    // usable once the line is cleared.
    CMonitorDisplay_Item* Add(int line, CMonitorDisplay_Item::Rect rect, std::string text, uint32_t style)
    {
        auto* item = new CMonitorDisplay_Item(&m_Display);
        item->SetRect(rect);
        item->SetLine(line);
        item->SetText(std::move(text));
        // The style is or-ed onto the default attributes: a caller can set bits this way but not
        // take a default one away.
        item->SetAttributes(CMonitorDisplay_Item::kDefaultAttributes | style);
        m_Display.GetLine(line)->push_back(item);
        return item;
    }
    CMonitorDisplay m_Display;
};

// Text, bound name and nothing at all are put side by side in one line, so a segment that takes
// the wrong source or draws over its edge spoils the shared picture.
TEST_F(MonitorDisplayLineTest, AnSdLineShowsOwnTextsAndTheBoundSignalsName)
{
    m_Display.SetFormat(CMonitorDisplay::eeFormat_HalfSd);
    Add(0, {0, 0, 3, 0}, "I!", monitor_display::kStyleLeft);
    CMonitorDisplay_Item* bound = Add(0, {3, 0, 6, 0}, "", monitor_display::kStyleLeft);
    bound->SetComponent(MakeSignal("I"));
    Add(0, {6, 0, 8, 0}, "", 0);  // no text, nothing bound: dark
    Add(1, {0, 0, 80, 0}, "I", monitor_display::kStyleRight);

    const CDotBitmap umd = monitor_display::RenderLine(m_Display, 0, false);
    ASSERT_EQ(umd.Width(), 80);
    ASSERT_EQ(umd.Height(), 7);
    const std::string rest(72, '.');
    // "I!" is 2 + 2 - 1 = 3 dots wide and fills columns 0 to 2 exactly, and the signal's "I"
    // follows at column 3. Row 5 lacks the dot at column 2 because of the break in the exclamation
    // mark. The empty third segment, columns 6 and 7, stays dark.
    const std::vector<std::string> umdRows{"#.##...." + rest, "#.##...." + rest, "#.##...." + rest, "#.##...." + rest,
                                           "#.##...." + rest, "#..#...." + rest, "#.##...." + rest};
    EXPECT_EQ(umd.Rows(), umdRows);
    // The right aligned "I" is one dot wide once its gap is dropped, so it lights column 79, the
    // last of the 80.
    const std::vector<std::string> amdRows(7, std::string(79, '.') + "#");
    EXPECT_EQ(monitor_display::RenderLine(m_Display, 1, false).Rows(), amdRows);
}

// Both conditions are needed: usage 1 alone is not enough when there is a text, and an empty text
// is not enough with usage 0, 2 or 3.
TEST_F(MonitorDisplayLineTest, OnlyATimeSegmentWithoutItsOwnTextIsCaptionedTime)
{
    struct SCase
    {
        int32_t usage;
        const char* text;
        bool caption;
    };
    const SCase cases[] = {{1, "", true}, {1, "12:00", false}, {0, "", false}, {2, "", false}, {3, "", false}};
    for (const SCase& c : cases)
    {
        CMonitorDisplay_Item* item = Add(0, {0, 0, 20, 0}, c.text, 0);
        // SetFixedTally stores the usage word that ShowsTimeCaption reads. The segments of earlier
        // cases stay in the line at the same place, which does not matter because the function is
        // given one segment and not the line.
        item->SetFixedTally(c.usage);
        EXPECT_EQ(monitor_display::ShowsTimeCaption(*item), c.caption) << c.usage << " '" << c.text << "'";
    }
}

TEST(MonitorDisplayLayoutTest, FreeAreaAtAPoint)
{
    struct SCase
    {
        const char* what;
        int width, height;
        std::vector<SDotRect> segments;
        int x, y;
        std::optional<SDotRect> area;
    };
    // A zero-height segment blocks the full height of the line. The limit is strict: a gap from 30
    // to 34 is 4 dots and gives nothing, one from 30 to 35 gives an area. In the sliver case the
    // strip above the second segment is only 4 dots high, so the area cannot run over it and ends
    // at 100. Column 170 is outside a 170-dot line, since right edges are exclusive.
    const SCase cases[] = {
        {"an empty line is free as a whole", 170, 7, {}, 50, 3, SDotRect{0, 0, 170, 7}},
        {"between two side-by-side segments", 170, 7, {{0, 0, 30, 0}, {60, 0, 100, 0}}, 45, 3, SDotRect{30, 0, 60, 7}},
        {"after the last segment", 170, 7, {{0, 0, 30, 0}, {60, 0, 100, 0}}, 120, 0, SDotRect{100, 0, 170, 7}},
        {"on a segment nothing is free", 170, 7, {{0, 0, 30, 0}}, 10, 3, std::nullopt},
        {"a gap of 4 dots is too narrow", 170, 7, {{0, 0, 30, 0}, {34, 0, 100, 0}}, 32, 3, std::nullopt},
        {"a gap of 5 dots is enough", 170, 7, {{0, 0, 30, 0}, {35, 0, 100, 0}}, 32, 3, SDotRect{30, 0, 35, 7}},
        {"HD: below a segment", 160, 16, {{0, 0, 40, 8}}, 10, 12, SDotRect{0, 8, 160, 16}},
        {"HD: the larger of the areas holding the point", 160, 16, {{0, 0, 40, 8}}, 50, 4, SDotRect{40, 0, 160, 16}},
        {"HD: slivers of 4 dots are dropped", 160, 16, {{0, 0, 40, 8}, {100, 4, 160, 12}}, 50, 2,
         SDotRect{40, 0, 100, 16}},
        {"outside the line", 170, 7, {}, 170, 3, std::nullopt},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(monitor_display::FindFreeArea(c.segments, c.width, c.height, c.x, c.y), c.area);
    }
}

// Guards the search against many segments at once: it has to finish, and still tell a band that is
// just wide enough from slivers that are not.
TEST(MonitorDisplayLayoutTest, FreeAreaAmongManySegmentsEnds)
{
    // Forty staggered 4-dot squares on an HD line: between the squares only slivers of 4 dots,
    // between their rows a band of 5.
    std::vector<SDotRect> squares;
    // The upper row covers 0..4, 8..12 and so on at y 0 to 4; the lower one is shifted by 4 dots
    // and covers y 9 to 13. No free column therefore runs through both rows.
    for (int x = 0; x < 160; x += 8)
        for (int y : {0, 9})
            squares.push_back({x + (y ? 4 : 0), y, x + (y ? 4 : 0) + 4, y + 4});
    // Dot (6, 2) is in the opening from 4 to 8 between two upper squares, which is 4 dots wide and
    // so dropped. Three rows further down, (6, 5) is in the band from y 4 to 9, which is 5 high
    // and spans the line.
    EXPECT_EQ(monitor_display::FindFreeArea(squares, 160, 16, 6, 2), std::nullopt);
    EXPECT_EQ(monitor_display::FindFreeArea(squares, 160, 16, 6, 5), (SDotRect{0, 4, 160, 9}));
}

TEST(MonitorDisplayLayoutTest, GapsAndInsertionOrderOfSideBySideSegments)
{
    const std::vector<SDotRect> two{{0, 0, 30, 0}, {60, 0, 100, 0}};
    struct SCase
    {
        std::vector<SDotRect> segments;
        int x;
        std::optional<SDotRect> gap;
    };
    // The ends of the line count as neighbours: without segments the gap is 0 to 170, and before a
    // first segment at 5 it is 0 to 5. With the segment at 4 the gap is one dot short. Top and
    // bottom remain 0, the form in which a side-by-side segment is stored.
    const SCase cases[] = {
        {{}, 10, SDotRect{0, 0, 170, 0}},
        {two, 45, SDotRect{30, 0, 60, 0}},
        {two, 120, SDotRect{100, 0, 170, 0}},
        {two, 10, std::nullopt},
        {{{5, 0, 30, 0}}, 2, SDotRect{0, 0, 5, 0}},
        {{{4, 0, 30, 0}}, 2, std::nullopt},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "x " << c.x << ", " << c.segments.size() << " segments");
        EXPECT_EQ(monitor_display::FindGap(c.segments, 170, c.x), c.gap);
    }
    // A left edge equal to the given right edge already counts as beyond it: for 60 the new
    // segment goes before the one starting at 60, index 1. With 170 no segment qualifies and the
    // index is the size of the list.
    EXPECT_EQ(monitor_display::InsertIndexFor(two, 0), 0u);
    EXPECT_EQ(monitor_display::InsertIndexFor(two, 60), 1u);
    EXPECT_EQ(monitor_display::InsertIndexFor(two, 170), 2u);
}

TEST(MonitorDisplayLayoutTest, GripDragsKeepClearOfTheNeighbours)
{
    const std::vector<SDotRect> working{{0, 0, 30, 0}, {30, 0, 60, 0}, {100, 0, 130, 0}};
    struct SCase
    {
        const char* what;
        size_t index;
        bool sizing;
        int x;
        bool freeMode;
        SDotRect result;
    };
    // For a size, x is the last dot inside, so the right edge is x + 1: dragging to 200 gives 201
    // in free mode and 170 otherwise. For a move to 20 the left is first pushed to the neighbour's
    // 30 and the width of 30 added after that, giving 30 to 60 and not a shortened segment. A move
    // to 120 is held at 99, one before the next left, and then cut at 100.
    const SCase cases[] = {
        {"a move against the previous segment stops at its right", 1, false, 20, false, {30, 0, 60, 0}},
        {"a move into the next segment is cut at its left", 1, false, 90, false, {90, 0, 100, 0}},
        {"a move beyond the next segment's left stays one dot before it", 1, false, 120, false, {99, 0, 100, 0}},
        {"a size cannot pass the next segment's left", 1, true, 150, false, {30, 0, 100, 0}},
        {"a size keeps one dot", 1, true, 10, false, {30, 0, 31, 0}},
        {"the last segment ends at the line's end", 2, true, 200, false, {100, 0, 170, 0}},
        {"free mode: past the line's end", 2, true, 200, true, {100, 0, 201, 0}},
        {"a move of the last segment to the end", 2, false, 160, false, {160, 0, 170, 0}},
        {"free mode: a move past the end keeps the width", 2, false, 160, true, {160, 0, 190, 0}},
        {"free mode: the first segment past the line's start", 0, false, -10, true, {-10, 0, 20, 0}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The width passed in is that of the working rectangle, as at the start of a drag. A move
        // rebuilds the right edge from it.
        EXPECT_EQ(monitor_display::DragSegment(working, c.index, working[c.index].Width(), c.sizing, c.x, 170, c.freeMode),
                  c.result);
    }
}

TEST(MonitorDisplayLayoutTest, ArrowKeysMoveAndSizeFreeRectangles)
{
    using monitor_display::EArrow;
    struct SCase
    {
        const char* what;
        SDotRect rect;
        EArrow arrow;
        bool shift, control, alt;
        std::optional<SDotRect> result;
    };
    // The move cases start well inside the 160 x 16 display, so no limit interferes with them.
    const SDotRect r{10, 2, 30, 12};
    // Without control the edges are limited, with control the size: growing 2..16 downwards is
    // refused as bottom 17 leaves the display, but allowed with control because the height of 15
    // still fits in 16. With control a move right may reach left 158, while the step to 159 is
    // refused. A zero height becomes 16 before the key acts, so shift with up yields 15, and a
    // plain down fails because it would need bottom 17.
    const SCase cases[] = {
        {"right moves", r, EArrow::Right, false, false, false, SDotRect{11, 2, 31, 12}},
        {"up moves", r, EArrow::Up, false, false, false, SDotRect{10, 1, 30, 11}},
        {"alt does nothing", r, EArrow::Right, false, false, true, std::nullopt},
        {"not past the left end", {0, 2, 20, 12}, EArrow::Left, false, false, false, std::nullopt},
        {"control: past the left end", {0, 2, 20, 12}, EArrow::Left, false, true, false, SDotRect{-1, 2, 19, 12}},
        {"control: some part stays inside", {158, 2, 163, 12}, EArrow::Right, false, true, false, std::nullopt},
        {"control: one more dot inside", {157, 2, 162, 12}, EArrow::Right, false, true, false, SDotRect{158, 2, 163, 12}},
        {"shift widens", {10, 2, 15, 12}, EArrow::Right, true, false, false, SDotRect{10, 2, 16, 12}},
        {"a width of 4 is refused", {10, 2, 15, 12}, EArrow::Left, true, false, false, std::nullopt},
        {"not taller than the display", {10, 2, 30, 16}, EArrow::Down, true, false, false, std::nullopt},
        {"control: taller within H", {10, 2, 30, 16}, EArrow::Down, true, true, false, SDotRect{10, 2, 30, 17}},
        {"control: no wider than W", {0, 0, 160, 16}, EArrow::Right, true, true, false, std::nullopt},
        {"a zero height spans the line first", {10, 0, 30, 0}, EArrow::Up, true, false, false, SDotRect{10, 0, 30, 15}},
        {"a full-height segment cannot move down", {10, 0, 30, 0}, EArrow::Down, false, false, false, std::nullopt},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(monitor_display::ArrowStep(c.rect, c.arrow, c.shift, c.control, c.alt, 160, 16), c.result);
    }
}

TEST_F(MonitorDisplayLineTest, TheSelectionEndsWithItsSegmentAndOffersRemovalOnce)
{
    CMonitorDisplay other;
    CMonitorDisplay_Item* own = Add(0, {0, 0, 30, 0}, "A", 0);
    CMonitorDisplay_Item* fixed = Add(1, {0, 0, 30, 0}, "B", 0);
    // Marks the segment as made by the wall, which allows selecting it but not removing it.
    fixed->SetAutomatic(true);

    CSegmentSelection selection;
    selection.Select(&m_Display, own);
    EXPECT_EQ(selection.Get(&m_Display), own);
    EXPECT_TRUE(selection.CanRemove(&m_Display));
    // The selection itself is unchanged here; only the display asked about differs, and that is
    // enough to answer null.
    EXPECT_EQ(selection.Get(&other), nullptr) << "a display switch shows another display's segments";
    EXPECT_FALSE(selection.CanRemove(&other));

    selection.Select(&m_Display, fixed);
    EXPECT_EQ(selection.Get(&m_Display), fixed);
    EXPECT_FALSE(selection.CanRemove(&m_Display)) << "a segment the wall made is not removed";

    // A kind change deletes every segment: the old selection is none, "Remove Segment" is off.
    selection.Select(&m_Display, own);
    // Nobody tells the selection about this: it still holds the old pointer. Get must answer by
    // looking for that pointer in the display's lines, never by reading the segment behind it.
    m_Display.ClearLine(0);
    m_Display.ClearLine(1);
    EXPECT_EQ(selection.Get(&m_Display), nullptr);
    EXPECT_FALSE(selection.CanRemove(&m_Display));
    selection.Clear();
    EXPECT_EQ(selection.Get(&m_Display), nullptr);
}

TEST(MonitorSegmentStyle, HdDialogShowsTheStyleBits)
{
    struct SCase
    {
        uint32_t style;
        monitor_display::SHdSegmentFields fields;  // font, baseline, orientation, tally
    };
    // The list index is not the stored code. Font code 0 is index 1 and code 1 is index 0. The
    // baseline is a signed four-bit number with index 3 for zero: 13 means -3 and gives index 0, 3
    // gives index 6. Codes outside -3..3 still show an entry, 6 as index 5 and 9 as index 0. Tally
    // code 4 has no entry and gives -1, no selection.
    const SCase cases[] = {
        {0x0000, {1, 3, 2, 0}},                              // 7 Pixel, "0", Center, classic bar
        {0x0001 | 0x20 | (13u << 8) | (2u << 12), {0, 0, 0, 2}},  // 5 Pixel, "+3", Left
        {0x0003 | 0x40 | (3u << 8) | (3u << 12), {3, 6, 1, 3}},   // 16 Pixel, "-3", Right
        {0x0002 | (15u << 8) | (1u << 12), {2, 2, 2, 1}},         // 10 Pixel, "+1"
        {(6u << 8) | (4u << 12), {1, 5, 2, -1}},                  // codes 4..7 show "-2"; no tally
        {(9u << 8), {1, 0, 2, 0}},                                // codes 8..12 show "+3"
        {0x60, {1, 3, 0, 0}},                                     // both alignment bits: left wins
    };
    for (const SCase& c : cases)
    {
        const monitor_display::SHdSegmentFields shown = monitor_display::HdFieldsOfStyle(c.style);
        EXPECT_EQ(shown.font, c.fields.font) << std::hex << c.style;
        EXPECT_EQ(shown.baseline, c.fields.baseline) << std::hex << c.style;
        EXPECT_EQ(shown.orientation, c.fields.orientation) << std::hex << c.style;
        EXPECT_EQ(shown.tally, c.fields.tally) << std::hex << c.style;
    }
}

// Goes through all 4 * 7 * 3 * 4 = 336 combinations, so each index must have a code of its own
// that reads back as the same index.
TEST(MonitorSegmentStyle, EveryHdChoiceIsWrittenBackAndShownAgainKeepingTheOtherBits)
{
    // Blink, inverted and both colour codes are not the dialog's bits.
    const uint32_t others = 0x2C0A0000u | 0x04u | 0x10u;
    for (int font = 0; font < 4; ++font)
        for (int baseline = 0; baseline < 7; ++baseline)
            for (int orientation = 0; orientation < 3; ++orientation)
                for (int tally = 0; tally < 4; ++tally)
                {
                    const monitor_display::SHdSegmentFields fields{font, baseline, orientation, tally};
                    // 0x6F63 fills the dialog's own fields beforehand: font 3, both alignment
                    // bits, baseline 15 and tally 6. A writer that only or-ed its bits in would
                    // leave remains of these and fail the comparison below.
                    const uint32_t style = monitor_display::HdStyleOfFields(others | 0x6F63u, fields);
                    // The mask keeps the upper half of the word with the colour codes, plus blink
                    // (0x04) and inverted (0x10).
                    EXPECT_EQ(style & 0xFFFF0014u, others) << font << baseline << orientation << tally;
                    const monitor_display::SHdSegmentFields back = monitor_display::HdFieldsOfStyle(style);
                    EXPECT_EQ(back.font, font);
                    EXPECT_EQ(back.baseline, baseline);
                    EXPECT_EQ(back.orientation, orientation);
                    EXPECT_EQ(back.tally, tally);
                }
    EXPECT_EQ(monitor_display::HdStyleOfFields(0, {0, 0, 0, 0}), 0x0001u | 0x20u | (13u << 8)) << "5 Pixel, +3, Left";
    EXPECT_EQ(monitor_display::HdStyleOfFields(0x60, {1, 3, 2, 0}), 0u) << "Center clears both alignment bits";
}

TEST(MonitorSegmentStyle, AComboWithoutSelectionKeepsItsBits)
{
    // The word is 0x9E42. Its tally code 9 is none of the four the dialog can write, so it
    // survives only if an index of -1 leaves the field alone. With tally index 1 just the top
    // digit changes, to 0x1E42.
    const uint32_t style = 0x0002u | 0x40u | (14u << 8) | (9u << 12);
    EXPECT_EQ(monitor_display::HdStyleOfFields(style, {-1, -1, -1, -1}), style);
    EXPECT_EQ(monitor_display::HdStyleOfFields(style, {-1, -1, -1, 1}), (style & ~0xF000u) | 0x1000u);
}

}  // namespace monitor_display_layout_test
