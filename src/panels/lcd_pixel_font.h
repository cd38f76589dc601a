// Text on LCD key pictures: the pixel-font table calibrated once per process, the fitting of a
// text on one line or broken over two lines with the largest font that fits, and the built-in
// six-row font for very small text. Text is combined with a picture by toggling pixels, so
// text over lit pixels comes out dark and drawing the same text twice restores the picture.
//
// Fonts come from a rasteriser interface (ILcdTextRasterizer). The program's is FreeType with
// Liberation Sans, the face with Arial's widths; tests give a fake one. Calibration draws
// "AGMW" at every character height from 5 to 29 and keeps, for each table height, the largest
// character height whose capitals measure exactly that many pixels.
//
// Fitting (RenderText), on W x H of the picture, with the text cut to 128 code points and its
// blanks collapsed:
//   one line:  the largest table font (15 down to 5) no higher than the text height with which
//              the whole text is at most W wide (the smallest when none);
//   two lines: candidate breaks in the middle (code -2), at "." "-" "_" (code 2; not a "."
//              between two digits) and at blanks (code 3); each takes the largest font with
//              2h + 2 <= text height that fits both lines; the best is the one with the
//              highest font height plus code (the earlier on a tie);
//   two lines are drawn when the best break's font is more than 2 pixels higher than the
//   one-line font.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "panels/button_bitmap.h"
#include "platform/mono_text.h"

/// A font as the LCD text uses it.
class ILcdFont
{
public:
    virtual ~ILcdFont() = default;
    /// The advance width of the text in pixels.
    virtual int32_t MeasureText(std::u32string_view text) const = 0;
    /// Rows of the font's cell above the baseline (text aligned at the cell's top has its
    /// baseline there).
    virtual int32_t GetAscent() const = 0;
    /// Sets the pixels of the text, the pen starting at x on the baseline row; cut at the edges.
    virtual void DrawText(platform::MonoBitmap& surface, int32_t x, int32_t baseline, std::u32string_view text) const = 0;
};

/// Where the LCD fonts come from.
class ILcdTextRasterizer
{
public:
    virtual ~ILcdTextRasterizer() = default;
    /// The font of character height `height` (the height without internal leading); null when
    /// there is none.
    virtual std::shared_ptr<const ILcdFont> CreateFont(int32_t height) = 0;
    /// The font a fresh surface has selected (the application's shared default font); may be
    /// null (then a font-less entry draws nothing).
    virtual std::shared_ptr<const ILcdFont> GetDefaultFont() = 0;
};

/// The program's rasteriser: FreeType with "LiberationSans-Regular.ttf" from the font folders.
/// Without the font file every font is null (traced once).
std::shared_ptr<ILcdTextRasterizer> CreateFreeTypeLcdRasterizer();

/// One line of a fitted text.
struct SLcdTextLine
{
    std::u32string text;
    int32_t x = 0;
    int32_t baseline = 0;
    /// The pixel height of the table entry chosen (the font drawn is that entry's, or the one
    /// selected before it when the entry has none).
    int32_t fontHeight = 0;
    std::shared_ptr<const ILcdFont> font;
};

/// How RenderText draws a text.
struct SLcdTextLayout
{
    /// Drawn with the small built-in font (heights 1 to 5 and negative) at (x, y).
    bool small = false;
    int32_t x = 0;
    int32_t y = 0;
    /// The text after cutting and collapsing its blanks.
    std::u32string text;
    /// Otherwise one or two lines.
    std::vector<SLcdTextLine> lines;
};

class LcdPixelFontTable
{
public:
    struct Entry
    {
        /// Height of capital letters drawn with the entry's font.
        int32_t pixelHeight = 0;
        /// The table ends at the first entry that is not valid.
        bool valid = false;
        /// Filled by the calibration; may stay empty.
        std::shared_ptr<const ILcdFont> font;
    };

    static constexpr size_t kEntries = 8;
    static constexpr std::array<int32_t, kEntries> kPixelHeights = {5, 7, 8, 9, 10, 11, 12, 15};
    /// Character heights the calibration tries.
    static constexpr int32_t kFirstCalibrationHeight = 5;
    static constexpr int32_t kLastCalibrationHeight = 29;
    /// Longest text fitted (code points); the rest is cut before fitting.
    static constexpr size_t kMaxTextCodePoints = 128;

    explicit LcdPixelFontTable(std::shared_ptr<ILcdTextRasterizer> rasterizer);
    LcdPixelFontTable(const LcdPixelFontTable&) = delete;
    LcdPixelFontTable& operator=(const LcdPixelFontTable&) = delete;

    /// The process-wide table on the FreeType rasteriser.
    static LcdPixelFontTable& Process();

    /// Fills the fonts (CalibrateLcdFonts); runs once per table, whichever thread comes first.
    void Calibrate();
    /// The entries and the closing entry (pixel height 0, not valid); calibrated first.
    const std::array<Entry, kEntries + 1>& GetEntries();

    /// How `text` is fitted into a picture of `kind` (see RenderText).
    SLcdTextLayout LayoutText(int32_t kind, int32_t x, int32_t y, int32_t height, std::string_view text);
    /// Draws the text into the pixels by toggling.
    void RenderText(LcdPixelBuffer& pixels, int32_t x, int32_t y, int32_t height, std::string_view text);

private:
    std::shared_ptr<ILcdTextRasterizer> m_Rasterizer;
    std::once_flag m_Calibrated;
    std::array<Entry, kEntries + 1> m_Entries;
};

/// One record of the built-in small font: the width (columns used, 0 to 7) and 8 column bytes;
/// bit j (1..6) of a column byte is glyph row j - 1.
struct SSmallGlyph
{
    uint16_t width = 0;
    uint8_t columns[8] = {};
};
static_assert(sizeof(SSmallGlyph) == 10);

/// The record of character code `code` (the low 8 bits of a character).
const SSmallGlyph& GetSmallGlyph(uint8_t code);

/// Trims white space at both ends, then replaces two blanks by one until no pair remains.
void CollapseBlanks(std::string& text);
void CollapseBlanks(std::u32string& text);
/// The width of the text in the small font (sum of its glyph widths).
int32_t MeasureSmallText(std::string_view text);
int32_t MeasureSmallText(std::u32string_view text);
/// Calibrates the process-wide table (once).
void CalibrateLcdFonts();
