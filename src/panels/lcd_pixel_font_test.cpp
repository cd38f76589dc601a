/*
 * Tests how text becomes pixels in key pictures: fitting and placing labels, the built-in small
 * font, blank collapsing and the FreeType rasteriser. The fitting tests run on a fake rasteriser
 * that draws solid blocks, so each expected width and position can be worked out by hand. Their
 * fixture shares that rasteriser with the font table, which lets a test count the fonts created.
 * Drawing toggles pixels instead of setting them, so several tests take a copy of the buffer, draw
 * twice and compare all its bytes.
 */
#include "panels/lcd_pixel_font.h"
#include "panels/lcd_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/checksum.h"
#include "model/matrix.h"
#include "platform/text_encoding.h"

namespace lcd_pixel_font_test {

// --- a fake rasteriser: block glyphs of known sizes ---------------------------------------------

/// A font of character height e: capitals e - 3 pixels high, every character cap / 2 + 1
/// pixels wide, drawn as a filled block per character.
class FakeFont final : public ILcdFont
{
public:
    // The integer division gives neighbouring heights the same advance. Height 18 has capitals of
    // 15 and an advance of 15 / 2 + 1 = 8, while heights 14 and 13 (capitals of 11 and 10) both
    // advance by 6.
    explicit FakeFont(int32_t height) : m_Height(height), m_Cap(height - 3), m_Advance(m_Cap / 2 + 1) {}
    int32_t MeasureText(std::u32string_view text) const override { return static_cast<int32_t>(text.size()) * m_Advance; }
    // The ascent is the full height, three more than the capitals, so text drawn with its baseline
    // at the ascent has three dark rows above it.
    int32_t GetAscent() const override { return m_Height; }
    void DrawText(platform::MonoBitmap& surface, int32_t x, int32_t baseline, std::u32string_view text) const override
    {
        // A block fills the rows from baseline - m_Cap to baseline - 1, so the baseline row itself
        // stays dark. The last column of each advance is left dark too, which separates
        // neighbouring characters.
        for (size_t i = 0; i < text.size(); ++i)
            for (int32_t r = baseline - m_Cap; r < baseline; ++r)
                for (int32_t c = 0; c + 1 < m_Advance; ++c)
                    surface.Set(x + static_cast<int32_t>(i) * m_Advance + c, r);
    }
    int32_t CharacterHeight() const { return m_Height; }

private:
    int32_t m_Height;
    int32_t m_Cap;
    int32_t m_Advance;
};

// Counts the calls of CreateFont, so that a test can tell whether the table calibrates again. The
// default font isn't counted.
class FakeRasterizer final : public ILcdTextRasterizer
{
public:
    std::shared_ptr<const ILcdFont> CreateFont(int32_t height) override
    {
        ++created;
        // Heights below 6 have no font, so calibration also meets a null result on its way up from
        // height 5.
        return height >= 6 ? std::make_shared<FakeFont>(height) : nullptr;
    }
    std::shared_ptr<const ILcdFont> GetDefaultFont() override { return std::make_shared<FakeFont>(14); }
    int created = 0;
};

std::string Utf8(std::u32string_view text)
{
    std::string out;
    for (char32_t c : text)
        platform::AppendUtf8(out, c);
    return out;
}

std::vector<std::string> LineTexts(const SLcdTextLayout& layout)
{
    std::vector<std::string> lines;
    for (const SLcdTextLine& line : layout.lines)
        lines.push_back(Utf8(line.text));
    return lines;
}


class LcdFittingTest : public ::testing::Test
{
protected:
    // Must be declared before m_Table: members are initialised in the order of their declaration,
    // and the table takes this pointer in its constructor.
    std::shared_ptr<FakeRasterizer> m_Rasterizer = std::make_shared<FakeRasterizer>();
    LcdPixelFontTable m_Table{m_Rasterizer};
};

// In the fake font, capitals of n pixels exist at character height n + 3 alone, so each entry can
// be checked against exactly one font.
TEST_F(LcdFittingTest, CalibrationKeepsTheLargestHeightWhoseCapitalsMeasureTheEntry)
{
    const auto& entries = m_Table.GetEntries();
    for (size_t i = 0; i < LcdPixelFontTable::kEntries; ++i)
    {
        ASSERT_TRUE(entries[i].valid);
        auto* font = dynamic_cast<const FakeFont*>(entries[i].font.get());
        ASSERT_NE(font, nullptr) << entries[i].pixelHeight;
        EXPECT_EQ(font->CharacterHeight(), entries[i].pixelHeight + 3);
    }
    // The array has one element more than kEntries. It is invalid with height 0 and marks the end
    // for loops over the entries.
    EXPECT_FALSE(entries[LcdPixelFontTable::kEntries].valid);
    EXPECT_EQ(entries[LcdPixelFontTable::kEntries].pixelHeight, 0);
    const int created = m_Rasterizer->created;
    // 29 - 5 + 1 = 25 requests, the refused one for height 5 included.
    EXPECT_EQ(created, 25) << "character heights 5 to 29";
    m_Table.Calibrate();
    EXPECT_EQ(m_Rasterizer->created, created) << "once";
}

struct SFitCase
{
    const char* name;
    int32_t kind;
    // -1 centres each line by its own width; 0 or more is the left edge shared by all lines.
    int32_t x;
    // -1 centres the text in the picture, another negative value -n centres it in the top n rows,
    // and 0 or more is the baseline of the last line.
    int32_t y;
    int32_t height;
    const char* text;
    std::vector<std::string> lines;
    // Height of the capitals, not of the characters, and the same for each line of a layout.
    int32_t fontHeight;
    std::vector<std::pair<int32_t, int32_t>> positions;  // x and baseline of each line
};

// The positions follow from the advances. "ABCD" at 12 is 4 * 7 = 28 wide and starts at (64 - 28)
// / 2 = 18. Two lines of 12 with a gap of 2 take 26 rows, so they begin at row (32 - 26) / 2 = 3
// and have their baselines at 3 + 12 = 15 and 15 + 14 = 29. Eight characters at 15 need 8 * 8 = 64
// columns, which just fits.
TEST_F(LcdFittingTest, TextsAreFittedOnOneLineOrBrokenOverTwo)
{
    // Advances per font height: 15 -> 8, 12 -> 7, 11 and 10 -> 6, 9 and 8 -> 5, 7 -> 4, 5 -> 3.
    const SFitCase cases[] = {
        {"fits on one line at 15: never broken at height 26", 1, -1, -1, 26, "ABCDEFGH", {"ABCDEFGH"}, 15, {{0, 23}}},
        {"a blank split beats the middle split with the same font", 1, -1, -1, 26, "ABCD EFGHIJKL",
         {"ABCD", "EFGHIJKL"}, 12, {{18, 15}, {4, 29}}},
        {"a blank split one font smaller still beats the middle split", 1, -1, -1, 26, "ABCDE FGHIJKLMNO",
         {"ABCDE", "FGHIJKLMNO"}, 11, {{17, 15}, {2, 28}}},
        {"a point between digits never breaks (the middle split wins)", 1, -1, -1, 26, "ABCDE1.5FGHIJK",
         {"ABCDE1.", "5FGHIJK"}, 12, {{8, 15}, {8, 29}}},
        {"a point before a letter breaks", 1, -1, -1, 26, "ABCDE1.AFGHIJK", {"ABCDE1", ".AFGHIJK"}, 12,
         {{11, 15}, {4, 29}}},
        {"12.5 stays on one line", 1, -1, -1, 26, "12.5", {"12.5"}, 15, {{16, 23}}},
        {"two lines on a baseline", 1, 2, 30, 26, "ABCD EFGHIJKL", {"ABCD", "EFGHIJKL"}, 12, {{2, 16}, {2, 30}}},
        {"two lines in a box of 26 rows", 1, -1, -26, 26, "ABCD EFGHIJKL", {"ABCD", "EFGHIJKL"}, 12,
         {{18, 12}, {4, 26}}},
        {"too wide for every font: blanks, < and > go", 0, -1, -1, 8, "<A B C D E F G H I J K L M N>",
         {"ABCDEFGHIJKLMN"}, 5, {{-3, 14}}},
        {"one line in a box", 1, -1, -20, 26, "AB", {"AB"}, 15, {{24, 17}}},
        {"height 0 is the picture height", 0, -1, -1, 0, "AB", {"AB"}, 15, {{10, 19}}},
        {"blanks collapsed first", 1, -1, -1, 26, "  AB   CD  ", {"AB CD"}, 15, {{12, 23}}},
    };
    for (const SFitCase& c : cases)
    {
        const SLcdTextLayout layout = m_Table.LayoutText(c.kind, c.x, c.y, c.height, c.text);
        EXPECT_FALSE(layout.small) << c.name;
        EXPECT_EQ(LineTexts(layout), c.lines) << c.name;
        std::vector<std::pair<int32_t, int32_t>> positions;
        for (const SLcdTextLine& line : layout.lines)
        {
            positions.emplace_back(line.x, line.baseline);
            EXPECT_EQ(line.fontHeight, c.fontHeight) << c.name;
            // Checks the font object as well as the reported number, since the two could disagree.
            auto* font = dynamic_cast<const FakeFont*>(line.font.get());
            ASSERT_NE(font, nullptr) << c.name;
            EXPECT_EQ(font->CharacterHeight(), c.fontHeight + 3) << c.name;
        }
        EXPECT_EQ(positions, c.positions) << c.name;
    }
}

TEST_F(LcdFittingTest, SmallHeightsGoToTheBuiltInFontAndLongTextsAreCut)
{
    // Heights below 6 select the small font. 0 isn't among them because it stands for the picture
    // height.
    for (int32_t height : {1, 5, -3})
        EXPECT_TRUE(m_Table.LayoutText(1, -1, -1, height, "AB").small) << height;
    EXPECT_FALSE(m_Table.LayoutText(1, -1, -1, 6, "AB").small);

    // A label of thousands of characters is fitted as its first 128.
    const SLcdTextLayout layout = m_Table.LayoutText(1, -1, -1, 26, std::string(5000, 'A') + " B");
    EXPECT_EQ(layout.text.size(), LcdPixelFontTable::kMaxTextCodePoints);
    ASSERT_EQ(layout.lines.size(), 1u);
    // Even at the narrowest advance of 3, 128 characters need 384 columns and half of them 192, so
    // the text falls back to one line in the smallest font. The blank before "B" lies behind the
    // cut and offers no place to break.
    EXPECT_EQ(layout.lines[0].fontHeight, 5);
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "\xC3\xA4";  // a code point of two bytes
    EXPECT_EQ(m_Table.LayoutText(1, -1, -1, 26, text).text.size(), 128u) << "code points, not bytes";
}

TEST_F(LcdFittingTest, RenderTextTogglesSoASecondDrawRestoresThePicture)
{
    // "ABCD" is 32 columns wide at font height 15, so it starts at column 16 and covers rows 8 to
    // 22. It therefore crosses the bar that starts at row 20, and both toggling directions are
    // tested.
    LcdPixelBuffer pixels;
    pixels.Initialise(eeLcdPicture_64x32);
    CAsset_LcdButtonBitmap::FillRows(pixels, 20, 26);
    LcdPixelBuffer before = pixels;
    m_Table.RenderText(pixels, -1, -1, 26, "ABCD");
    EXPECT_NE(std::memcmp(pixels.Data(), before.Data(), LcdPixelBuffer::kBytes), 0);
    // Text over the lit bar comes out dark: row 22 of column 16 (inside the first glyph).
    EXPECT_EQ(pixels.pixels[22][16], 0);
    // Row 12 lies above the bar, so the same glyph is lit there.
    EXPECT_EQ(pixels.pixels[12][16], 1);
    m_Table.RenderText(pixels, -1, -1, 26, "ABCD");
    EXPECT_EQ(std::memcmp(pixels.Data(), before.Data(), LcdPixelBuffer::kBytes), 0);
}

TEST_F(LcdFittingTest, RenderedTextStaysInsideTheKindsArea)
{
    LcdPixelBuffer pixels;
    pixels.Initialise(eeLcdPicture_36x24);
    // Twelve characters take at least 12 * 3 = 36 columns. Starting at column 20 of a picture 36
    // wide, they must run over the right edge.
    m_Table.RenderText(pixels, 20, 22, 15, "ABCDEFGHIJKL");
    // Without this check, a call that drew nothing would pass the loop below.
    EXPECT_GT(lcd_test::LitInRows(pixels), 0);
    // The loop covers the whole 32 x 64 buffer, which is larger than this kind of picture, to find
    // pixels written outside the visible area.
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 64; ++c)
            if (r >= 24 || c >= 36)
                EXPECT_EQ(pixels.pixels[r][c], 0) << r << " " << c;
}

// --- the small font -------------------------------------------------------------------------------

TEST(LcdSmallFontTest, GlyphRecordsHoldTheTellingShapes)
{
    struct SCase
    {
        uint8_t code;
        uint16_t width;
        // One byte per column, a blank column at the end included where the glyph has one; the
        // size must equal the width.
        std::vector<uint8_t> columns;
    } const cases[] = {
        {0x20, 2, {0x00, 0x00}},
        {0x2E, 2, {0x20, 0x00}},
        {0x2D, 5, {0x08, 0x08, 0x08, 0x08, 0x00}},
        {0x30, 5, {0x1C, 0x22, 0x22, 0x1C, 0x00}},
        {0x41, 5, {0x3C, 0x0A, 0x0A, 0x3C, 0x00}},
        {0x01, 7, {0x08, 0x18, 0x38, 0x78, 0x38, 0x18, 0x08}},
    };
    for (const auto& c : cases)
    {
        const SSmallGlyph& glyph = GetSmallGlyph(c.code);
        EXPECT_EQ(glyph.width, c.width) << int(c.code);
        EXPECT_EQ(std::vector<uint8_t>(glyph.columns, glyph.columns + glyph.width), c.columns) << int(c.code);
    }
    int drawn = 0;
    for (int code = 0; code < 256; ++code)
    {
        const SSmallGlyph& glyph = GetSmallGlyph(static_cast<uint8_t>(code));
        drawn += glyph.width > 0;
        EXPECT_LE(glyph.width, 7) << code;
        // Goes through the whole column array, so the columns beyond the width are checked too.
        for (uint8_t column : glyph.columns)
            EXPECT_EQ(column & 0x81, 0) << "rows live in bits 1 to 6: " << code;
    }
    // Pins the number of codes that have a glyph, so a glyph lost or added by accident is noticed.
    EXPECT_EQ(drawn, 104);
    for (uint8_t code : {0xB0, 0xB5, 0xC4, 0xD6, 0xDC, 0xE4, 0xF6, 0xFC})
        EXPECT_GT(GetSmallGlyph(code).width, 0) << int(code);
    EXPECT_EQ(GetSmallGlyph(0x7F).width, 0);
    EXPECT_EQ(GetSmallGlyph(0xB1).width, 0);
    // Lower case "g" shares the record of its capital, but "q" has a shape of its own. The
    // comparison covers the whole record, width included.
    EXPECT_EQ(std::memcmp(&GetSmallGlyph('g'), &GetSmallGlyph('G'), sizeof(SSmallGlyph)), 0);
    EXPECT_NE(std::memcmp(&GetSmallGlyph('q'), &GetSmallGlyph('Q'), sizeof(SSmallGlyph)), 0);
    // 5 columns for "A" and 2 for the point; no extra gap is added between glyphs.
    EXPECT_EQ(MeasureSmallText("A."), 7);
    // The two bytes are one UTF-8 character and must be measured as one glyph.
    EXPECT_EQ(MeasureSmallText("\xC2\xB0"), GetSmallGlyph(0xB0).width);
}

/// The pixels DrawSmallText lights in an empty picture of `kind`.
LcdPixelBuffer SmallText(int32_t kind, int32_t x, int32_t y, const std::string& text)
{
    LcdPixelBuffer pixels;
    pixels.Initialise(kind);
    CAsset_LcdButtonBitmap::DrawSmallText(pixels, x, y, text);
    return pixels;
}

TEST(LcdSmallFontTest, CharactersAreLookedUpByTheirLowByte)
{
    // "°" draws the degree glyph; "Ł" (U+0141) the glyph of "A" (0x41).
    const LcdPixelBuffer degree = SmallText(0, 0, 0, "\xC2\xB0");
    EXPECT_EQ(degree.pixels[0][1], 1);
    EXPECT_EQ(degree.pixels[1][0], 1);
    EXPECT_EQ(degree.pixels[1][1], 0);
    EXPECT_EQ(lcd_test::LitInRows(degree), 4);
    const LcdPixelBuffer stroke = SmallText(0, 3, 2, "\xC5\x81");
    const LcdPixelBuffer a = SmallText(0, 3, 2, "A");
    EXPECT_EQ(std::memcmp(stroke.Data(), a.Data(), LcdPixelBuffer::kBytes), 0);
    // The columns of "A" listed above have 4 + 2 + 2 + 4 bits set. The check also keeps the
    // comparison before it from passing on two empty pictures.
    EXPECT_EQ(lcd_test::LitInRows(a), 12);
}

TEST(LcdSmallFontTest, PlacementCentresClipsAndToggles)
{
    // y = -1 in a 36 x 24 picture: glyph tops on row 14, descenders down to row 19.
    const LcdPixelBuffer centred = SmallText(0, -1, -1, "Aq");
    // The start values lie outside the buffer, so the first lit pixel replaces them and an empty
    // picture fails the checks.
    int top = 99;
    int bottom = -1;
    int left = 99;
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 64; ++c)
            if (centred.pixels[r][c])
            {
                top = std::min(top, r);
                bottom = std::max(bottom, r);
                left = std::min(left, c);
            }
    EXPECT_EQ(top, 14);
    EXPECT_EQ(bottom, 19);
    // Half the picture width less half the text width, with 5 columns for each of the two glyphs:
    // 18 - 5 = 13.
    EXPECT_EQ(left, 18 - 10 / 2);
    // 64 x 32: row 18.
    const LcdPixelBuffer large = SmallText(1, 0, -1, "-");
    // The dash has bit 3 set and bit 1 is the top row of a glyph, so it appears two rows below row
    // 18.
    EXPECT_EQ(large.pixels[20][0], 1);
    EXPECT_EQ(lcd_test::LitInRows(large), 4);
    // Cut at the right edge and below the picture; a negative x starts at 0.
    EXPECT_EQ(lcd_test::LitInRows(SmallText(0, 34, 0, "--")), 2);
    EXPECT_EQ(lcd_test::LitInRows(SmallText(0, 0, 22, "A")), 2 + 2);  // rows 22 and 23 of "A"
    EXPECT_EQ(lcd_test::LitInRows(SmallText(0, -5, 0, "-")), 4);
    // Text height up to 5 in RenderText is the small font; drawing twice toggles back.
    LcdPixelBuffer pixels;
    pixels.Initialise(0);
    CAsset_LcdButtonBitmap::RenderText(pixels, 2, 3, 5, "A");
    const LcdPixelBuffer small = SmallText(0, 2, 3, "A");
    EXPECT_EQ(std::memcmp(pixels.Data(), small.Data(), LcdPixelBuffer::kBytes), 0);
    CAsset_LcdButtonBitmap::DrawSmallText(pixels, 2, 3, "A");
    EXPECT_EQ(lcd_test::LitInRows(pixels), 0);
}

// The ends lose control blanks and Unicode blanks such as U+00A0 and U+3000, while inside the text
// runs of spaces shrink to one and a single tab stays. The literals are split around "A" because a
// hex escape would otherwise take the letter as another digit.
TEST(LcdTextTest, CollapseBlanksTrimsAndJoinsBlanks)
{
    struct SCase
    {
        const char* text;
        const char* expected;
    } const cases[] = {
        {"  Cam  1  ", "Cam 1"},
        {"A     B", "A B"},
        {"\t\r\nA\v\f", "A"},
        {"A\tB", "A\tB"},
        {"\xC2\xA0" "A" "\xE3\x80\x80", "A"},
        {"", ""},
        {"   ", ""},
    };
    for (const auto& c : cases)
    {
        std::string text = c.text;
        CollapseBlanks(text);
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

// --- the program's rasteriser ---------------------------------------------------------------------

TEST(LcdFreeTypeTest, CalibrationFindsAFontForEveryEntry)
{
    // Uses the real rasteriser, so the outcome depends on the fonts installed on the machine.
    LcdPixelFontTable table(CreateFreeTypeLcdRasterizer());
    for (const auto& entry : table.GetEntries())
    {
        // The first invalid entry ends the list.
        if (!entry.valid)
            break;
        ASSERT_NE(entry.font, nullptr) << "Liberation Sans (fonts-liberation) has capitals of " << entry.pixelHeight;
        // The font's capitals measure the entry's height.
        platform::MonoBitmap surface(64, 32);
        entry.font->DrawText(surface, 0, entry.font->GetAscent(), U"AGMW");
        int first = -1;
        int last = -1;
        for (int r = 0; r < 32; ++r)
            for (int c = 0; c < 32; ++c)
                if (surface.Get(c, r))
                {
                    first = first < 0 ? r : first;
                    last = r;
                }
        EXPECT_EQ(last - first + 1, entry.pixelHeight);
        // Widths must add up: the pair is measured without kerning.
        EXPECT_EQ(entry.font->MeasureText(U"AB"), entry.font->MeasureText(U"A") + entry.font->MeasureText(U"B"));
    }
}

TEST(LcdFreeTypeTest, LabelsStayInsideThePictureAndASecondDrawRestoresIt)
{
    for (int32_t kind : {0, 1})
    {
        for (const char* text : {"Cam 1", "Studio A - Main Camera", "12.5 dB", "ÄÖÜ ß µ", "WWWWWWWWWWWWWWWWWWWWWWWW"})
        {
            LcdPixelBuffer pixels;
            pixels.Initialise(kind);
            CAsset_LcdButtonBitmap::FillRows(pixels, 0, 2);
            const LcdPixelBuffer before = pixels;
            // Both heights are six rows less than the picture's own height of 32 or 24.
            CAsset_LcdButtonBitmap::RenderText(pixels, -1, -1, kind == 1 ? 26 : 18, text);
            EXPECT_NE(std::memcmp(pixels.Data(), before.Data(), LcdPixelBuffer::kBytes), 0) << text;
            for (int r = 0; r < 32; ++r)
                for (int c = 0; c < 64; ++c)
                    if (r >= pixels.Height() || c >= pixels.Width())
                        EXPECT_EQ(pixels.pixels[r][c], 0) << text << " " << r << " " << c;
            CAsset_LcdButtonBitmap::RenderText(pixels, -1, -1, kind == 1 ? 26 : 18, text);
            EXPECT_EQ(std::memcmp(pixels.Data(), before.Data(), LcdPixelBuffer::kBytes), 0) << text;
        }
    }
}

TEST(LcdFreeTypeTest, CreateLabelFramesTheTextAndComputesItsChecksum)
{
    CMatrix root;
    for (int32_t kind : {0, 1})
    {
        CAsset_ButtonBitmap* label = CAsset_LcdButtonBitmap::CreateLabel(&root.GetCommissioner(), kind, "Cam 1");
        auto* picture = dynamic_cast<CAsset_LcdButtonBitmap*>(label);
        ASSERT_NE(picture, nullptr);
        const LcdPixelBuffer& pixels = picture->Pixels();
        const int h = pixels.Height();
        for (int r : {0, 1, h - 2, h - 1})
            for (int c = 0; c < pixels.Width(); ++c)
                EXPECT_EQ(pixels.pixels[r][c], 1) << kind << " " << r << " " << c;
        // The two frame rows at the top and the two at the bottom account for 4 * Width() lit
        // pixels; anything above that comes from the text.
        EXPECT_GT(lcd_test::LitInRows(pixels), 4 * pixels.Width()) << "and the text";
        // The checksum covers the whole fixed-size buffer, including the part outside a small
        // picture.
        EXPECT_EQ(picture->GetChecksum(), Crc32Update(0, pixels.Data(), LcdPixelBuffer::kBytes));
        EXPECT_TRUE(picture->IsDeletePending()) << "nobody holds it yet";
    }
    // An unknown picture kind gives null and no component.
    EXPECT_EQ(CAsset_LcdButtonBitmap::CreateLabel(&root.GetCommissioner(), 3, "x"), nullptr);
    // The loop left one unreferenced label for each of the two kinds. The purge may also find
    // components of other tests, hence "at least".
    EXPECT_GE(CComponent::PurgeDeletedComponents(true), 2);
}

}  // namespace
