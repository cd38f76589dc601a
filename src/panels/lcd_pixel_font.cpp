/*
 * Fits text to LCD key pictures and draws it by toggling pixels. The table is calibrated once,
 * before its first use, by measuring the rasteriser's fonts and filing them by capital height.
 * LayoutText then chooses one line or two and works out the positions, and RenderText draws that
 * layout on an off-screen surface and toggles the lit pixels into the picture. Heights up to 5
 * bypass the fonts and go through DrawSmall with the built-in glyphs. CreateLabel builds a
 * complete picture on top of this and offers it to the shared pool.
 */
#include "panels/lcd_pixel_font.h"

#include <algorithm>
#include <cstdlib>

#include "core/component_pointer.h"
#include "core/trace.h"
#include "model/signal.h"
#include "platform/text_encoding.h"

namespace lcd_pixel_font_detail {

/// The font file of the program's rasteriser (the face with Arial's widths).
constexpr const char* kFontFile = "LiberationSans-Regular.ttf";
/// Character height of the font a fresh surface has selected (the application's shared
/// 16-pixel font).
constexpr int32_t kDefaultFontHeight = 16;
/// The off-screen surface of the fitting and the part of the calibration surface measured.
constexpr int32_t kSurfaceWidth = 64;
// RenderText reads back as many rows and columns as the picture has, so a picture kind larger than
// 64 x 32 would need a larger surface.
constexpr int32_t kSurfaceHeight = 32;
constexpr int32_t kCalibrationWidth = 256;
/// Text heights up to this one draw with the small built-in font.
constexpr int32_t kSmallTextHeight = 5;
/// Split codes.
constexpr int32_t kSplitMiddle = -2;
// The codes are added to the font height when breaks compete, so a break at a mark beats a middle
// break up to 3 pixels higher: 8 + 2 wins over 11 - 2.
constexpr int32_t kSplitMark = 2;
constexpr int32_t kSplitBlank = 3;

// Adapts a platform font to the LCD interface. It shares ownership, so the font lives as long as a
// table entry or a layout line still holds it.
class CFreeTypeLcdFont final : public ILcdFont
{
public:
    explicit CFreeTypeLcdFont(std::shared_ptr<platform::MonoFont> font) : m_Font(std::move(font)) {}
    int32_t MeasureText(std::u32string_view text) const override { return m_Font->MeasureText(text); }
    int32_t GetAscent() const override { return m_Font->Ascent(); }
    void DrawText(platform::MonoBitmap& surface, int32_t x, int32_t baseline, std::u32string_view text) const override
    {
        m_Font->DrawText(surface, x, baseline, text);
    }

private:
    std::shared_ptr<platform::MonoFont> m_Font;
};

class CFreeTypeLcdRasterizer final : public ILcdTextRasterizer
{
public:
    explicit CFreeTypeLcdRasterizer(std::shared_ptr<platform::MonoFontFace> face) : m_Face(std::move(face)) {}

    std::shared_ptr<const ILcdFont> CreateFont(int32_t height) override
    {
        // Without a face each height yields null; calibration then leaves the entries without
        // fonts and the layout still works, with nothing drawn.
        if (!m_Face)
            return nullptr;
        std::shared_ptr<platform::MonoFont> font = m_Face->CreateFont(height);
        return font ? std::make_shared<CFreeTypeLcdFont>(std::move(font)) : nullptr;
    }

    std::shared_ptr<const ILcdFont> GetDefaultFont() override
    {
        // Made on the first request and kept, even when the result is null, so a missing font is
        // not looked for again with each text.
        std::call_once(m_DefaultMade, [this] { m_Default = CreateFont(kDefaultFontHeight); });
        return m_Default;
    }

private:
    std::shared_ptr<platform::MonoFontFace> m_Face;
    std::once_flag m_DefaultMade;
    std::shared_ptr<const ILcdFont> m_Default;
};

/// White space as the C library's wide test gives it (ASCII controls, blank, the Unicode
/// spaces and line separators).
bool IsWhiteSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool IsDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// DecodeUtf8 moves pos forward itself, which is what ends the loop. Callers that want no cut pass
// the byte count as the limit, since a code point takes at least one byte.
std::u32string Decode(std::string_view text, size_t maxCodePoints)
{
    std::u32string decoded;
    for (size_t pos = 0; pos < text.size() && decoded.size() < maxCodePoints;)
        decoded.push_back(platform::DecodeUtf8(text, pos));
    return decoded;
}

std::string Encode(std::u32string_view text)
{
    std::string encoded;
    for (char32_t c : text)
        platform::AppendUtf8(encoded, c);
    return encoded;
}

/// A candidate break of the text into two lines.
struct TextSplit
{
    int32_t code = 0;
    std::u32string first;
    std::u32string second;
    const LcdPixelFontTable::Entry* font = nullptr;
};

// The separator stays at the front of the second line, where the collapsing removes a blank but
// not a mark: "Cam 12" cut at 3 gives "Cam" and "12", while "Cam-12" gives "Cam" and "-12".
TextSplit MakeSplit(int32_t code, std::u32string_view text, size_t at)
{
    TextSplit split{code, std::u32string(text.substr(0, at)), std::u32string(text.substr(at)), nullptr};
    CollapseBlanks(split.first);
    CollapseBlanks(split.second);
    return split;
}

/// The middle split, then one split per ".", "-", "_" or blank (a "." between two digits
/// excepted).
std::vector<TextSplit> CandidateSplits(std::u32string_view text)
{
    std::vector<TextSplit> splits;
    // This split exists even for text without separators, and being first it wins ties within one
    // font height.
    splits.push_back(MakeSplit(kSplitMiddle, text, text.size() / 2));
    for (size_t p = 0; p < text.size(); ++p)
    {
        const char32_t c = text[p];
        if (c != U'.' && c != U'-' && c != U'_' && c != U' ')
            continue;
        // Keeps decimal numbers whole: "1.5" gets no break at the point, "A.5" does. The position
        // tests come first so that neither neighbour is read outside the text.
        if (c == U'.' && p > 0 && p + 1 < text.size() && IsDigit(text[p - 1]) && IsDigit(text[p + 1]))
            continue;
        splits.push_back(MakeSplit(c == U' ' ? kSplitBlank : kSplitMark, text, p));
    }
    return splits;
}

/// The font selected on a surface: an entry without a font leaves the previous one selected.
class CSelectedFont
{
public:
    explicit CSelectedFont(std::shared_ptr<const ILcdFont> initial) : m_Font(std::move(initial)) {}
    void Select(const LcdPixelFontTable::Entry& entry)
    {
        if (entry.font)
            m_Font = entry.font;
    }
    // Without a font the width is 0, so every text counts as fitting; RenderText later skips lines
    // whose font is null.
    int32_t Measure(std::u32string_view text) const { return m_Font ? m_Font->MeasureText(text) : 0; }
    const std::shared_ptr<const ILcdFont>& Get() const { return m_Font; }

private:
    std::shared_ptr<const ILcdFont> m_Font;
};

// Toggles glyph columns straight into the picture. Here y is the top row: bit j lands on row y + j
// - 1, so y = 10 covers rows 10 to 15. An x or y of -1 selects the default position, and other
// negative x values start at column 0.
void DrawSmall(LcdPixelBuffer& pixels, int32_t x, int32_t y, std::u32string_view text)
{
    const int32_t w = pixels.Width();
    const int32_t h = pixels.Height();
    if (x == -1)
        x = w / 2 - MeasureSmallText(text) / 2;
    if (y == -1)
        y = (h + 5) / 2;
    if (x < 0)
        x = 0;
    for (size_t i = 0; i < text.size() && x < w; ++i)
    {
        // Only the low byte selects the glyph, so U+0141 draws the record of code 0x41.
        const SSmallGlyph& glyph = GetSmallGlyph(static_cast<uint8_t>(text[i] & 0xFF));
        // Both c and x advance together: c < 8 keeps the read inside the column array, x < w stops
        // at the right edge.
        for (int32_t c = 0; c < glyph.width && c < 8 && x < w; ++c, ++x)
            for (int32_t j = 1; j <= 6; ++j)
            {
                // Computed in 64 bits so that a y near the integer limit cannot overflow before
                // the range test.
                const int64_t row = static_cast<int64_t>(y) + j - 1;
                if (row >= 0 && row < h && (glyph.columns[c] & (1u << j)))
                    pixels.pixels[row][x] ^= 1;
            }
    }
}

}  // namespace lcd_pixel_font_detail

// --- the rasteriser ------------------------------------------------------------------------------

std::shared_ptr<ILcdTextRasterizer> CreateFreeTypeLcdRasterizer()
{
    std::shared_ptr<platform::MonoFontFace> face;
    const std::filesystem::path file = platform::FindFontFile(lcd_pixel_font_detail::kFontFile);
    // Reported when no path was found; Open receives the address so that it can give its own
    // reason.
    std::string error = "not found in the font folders";
    if (!file.empty())
        face = platform::MonoFontFace::Open(file, &error);
    if (!face)
        TraceHighlighted("\v*** LCD key text: font %s %s; key pictures get no text above 5 pixels\v",
                         lcd_pixel_font_detail::kFontFile, error.c_str());
    return std::make_shared<lcd_pixel_font_detail::CFreeTypeLcdRasterizer>(std::move(face));
}

// --- the table -----------------------------------------------------------------------------------

LcdPixelFontTable::LcdPixelFontTable(std::shared_ptr<ILcdTextRasterizer> rasterizer)
    : m_Rasterizer(std::move(rasterizer))
{
    for (size_t i = 0; i < kEntries; ++i)
        m_Entries[i] = Entry{kPixelHeights[i], true, nullptr};
    // The closing entry is not valid, which ends the count of usable entries in LayoutText.
    m_Entries[kEntries] = Entry{0, false, nullptr};
}

LcdPixelFontTable& LcdPixelFontTable::Process()
{
    // The table is never deleted, so it stays usable while other static objects are being
    // destroyed at exit.
    static LcdPixelFontTable* const s_Table = new LcdPixelFontTable(CreateFreeTypeLcdRasterizer());
    return *s_Table;
}

void LcdPixelFontTable::Calibrate()
{
    std::call_once(m_Calibrated, [this] {
        if (!m_Rasterizer)
            return;
        using namespace std::string_view_literals;
        platform::MonoBitmap surface(lcd_pixel_font_detail::kCalibrationWidth, lcd_pixel_font_detail::kSurfaceHeight);
        // Heights ascend and a later match overwrites an earlier one: if heights 13 and 14 both
        // measure 10 pixels, the entry for 10 ends up with 14.
        for (int32_t e = kFirstCalibrationHeight; e <= kLastCalibrationHeight; ++e)
        {
            std::shared_ptr<const ILcdFont> font = m_Rasterizer->CreateFont(e);
            if (!font)
                continue;
            // The surface is reused; rows left from the previous font would distort the measured
            // height.
            surface.Clear();
            font->DrawText(surface, 0, font->GetAscent(), U"AGMW"sv);  // aligned at the cell's top
            // Capital height: the lit rows of the top-left 32 x 32 pixels.
            int32_t first = -1;
            int32_t last = -1;
            for (int32_t r = 0; r < 32; ++r)
                for (int32_t c = 0; c < 32; ++c)
                    if (surface.Get(c, r))
                    {
                        if (first < 0)
                            first = r;
                        last = r;
                    }
            // Lit rows 3 to 12 give 10. A blank surface gives 0, which matches nothing because the
            // loop below leaves out the closing entry with height 0.
            const int32_t measured = first < 0 ? 0 : last - first + 1;
            // Heights missing from the table, such as 6 or 13, find no entry and their font is
            // dropped.
            for (size_t i = 0; i < kEntries; ++i)
                if (m_Entries[i].pixelHeight == measured)
                {
                    m_Entries[i].font = font;
                    break;
                }
        }
    });
}

const std::array<LcdPixelFontTable::Entry, LcdPixelFontTable::kEntries + 1>& LcdPixelFontTable::GetEntries()
{
    Calibrate();
    return m_Entries;
}

// Works out the drawing without touching a picture. One font selection runs through both searches,
// so an entry without a font measures with whatever was selected last; reordering the Select calls
// can change the result for a partly filled table.
SLcdTextLayout LcdPixelFontTable::LayoutText(int32_t kind, int32_t x, int32_t y, int32_t height, std::string_view text)
{
    using namespace lcd_pixel_font_detail;
    Calibrate();
    // Used just for the dimensions that belong to the kind.
    LcdPixelBuffer shape;
    shape.kind = kind;
    const int32_t w = shape.Width();
    const int32_t h = shape.Height();

    SLcdTextLayout layout;
    layout.x = x;
    layout.y = y;
    // A label from a peer can be thousands of characters long: fitting sees the first 128.
    layout.text = Decode(text, kMaxTextCodePoints);
    CollapseBlanks(layout.text);
    const std::u32string& t = layout.text;
    // Must precede the small-text test: 0 stands for the full picture height and would otherwise
    // count as small.
    if (height == 0)
        height = h;
    if (height <= kSmallTextHeight)
    {
        layout.small = true;
        return layout;
    }

    CSelectedFont selected(m_Rasterizer ? m_Rasterizer->GetDefaultFont() : nullptr);
    size_t valid = 0;
    while (valid < m_Entries.size() && m_Entries[valid].valid)
        ++valid;
    if (valid == 0)
        return layout;

    // One line: the largest entry no higher than the text height with which the text fits.
    const Entry* single = nullptr;
    // Counts down from valid - 1 to 0 without wrapping the unsigned index. Entries that are too
    // high are still selected, so a lower one without a font can inherit theirs.
    for (size_t i = valid; i-- > 0;)
    {
        selected.Select(m_Entries[i]);
        if (m_Entries[i].pixelHeight <= height && selected.Measure(t) <= w)
        {
            single = &m_Entries[i];
            break;
        }
    }
    if (!single)
        single = &m_Entries[0];

    // Two lines: every split takes the largest entry that fits both of its lines.
    std::vector<TextSplit> splits = CandidateSplits(t);
    const TextSplit* best = nullptr;
    for (size_t i = valid; i-- > 0;)
    {
        const Entry& entry = m_Entries[i];
        // Two lines need twice the capital height plus a gap of 2 rows: a text height of 26 admits
        // entries up to 12, a height of 18 up to 8.
        if (2 * entry.pixelHeight + 2 > height)
            continue;
        selected.Select(entry);
        bool allFitted = true;
        for (TextSplit& split : splits)
        {
            // Fonts are tried from large to small, so the first one that fits a split is its
            // largest and is kept.
            if (split.font)
                continue;
            allFitted = false;
            if (selected.Measure(split.first) > w || selected.Measure(split.second) > w)
                continue;
            split.font = &entry;
            // A blank break at 8 scores 11 and replaces a middle break at 12, which scores 10. The
            // strict comparison keeps the earlier one on a tie.
            if (!best || entry.pixelHeight + split.code > best->font->pixelHeight + best->code)
                best = &split;
        }
        // Reached with true once an entry finds each split already served; smaller fonts could
        // change nothing.
        if (allFitted)
            break;
    }

    // Breaking must pay off clearly: against a one-line font of 5, a two-line font of 7 keeps one
    // line and 8 gives two.
    if (best && best->font->pixelHeight > single->pixelHeight + 2)
    {
        const int32_t lineHeight = best->font->pixelHeight;
        selected.Select(*best->font);
        // The second baseline comes first and the other is derived from it. With y = -1, 32 rows
        // and height 12 it is (32 + 24 + 2) / 2 = 29, and the first is 15. A y below -1 centres in
        // an area of -y rows from the top instead.
        int32_t y2 = y;
        if (y == -1)
            y2 = (h + 2 * lineHeight + 2) / 2;
        else if (y < -1)
            y2 = (-y + 2 * lineHeight + 2) / 2;
        const int32_t y1 = y2 - lineHeight - 2;
        for (const auto& [line, baseline] : {std::pair{&best->first, y1}, std::pair{&best->second, y2}})
        {
            const int32_t lineX = x == -1 ? w / 2 - selected.Measure(*line) / 2 : x;
            layout.lines.push_back(SLcdTextLine{*line, lineX, baseline, lineHeight, selected.Get()});
        }
        return layout;
    }

    const int32_t lineHeight = single->pixelHeight;
    selected.Select(*single);
    std::u32string line = t;
    int32_t width = selected.Measure(line);
    // Even the smallest entry can be too wide. Dropping blanks and angle brackets from the copy
    // gains room, while layout.text keeps them; the width is measured again because centring
    // depends on it.
    if (width > w)
    {
        for (char32_t dropped : {U' ', U'<', U'>'})
            std::erase(line, dropped);
        width = selected.Measure(line);
    }
    // A text still too wide centres to a negative x, for example 32 - 35 = -3 for 70 pixels on 64,
    // and loses pixels at both edges.
    int32_t lineX = x == -1 ? w / 2 - width / 2 : x;
    int32_t baseline = y;
    if (y == -1)
        baseline = h / 2 + lineHeight / 2;
    else if (y < -1)
        baseline = -y / 2 + lineHeight / 2;
    layout.lines.push_back(SLcdTextLine{std::move(line), lineX, baseline, lineHeight, selected.Get()});
    return layout;
}

void LcdPixelFontTable::RenderText(LcdPixelBuffer& pixels, int32_t x, int32_t y, int32_t height, std::string_view text)
{
    using namespace lcd_pixel_font_detail;
    const SLcdTextLayout layout = LayoutText(pixels.kind, x, y, height, text);
    if (layout.small)
    {
        DrawSmall(pixels, layout.x, layout.y, layout.text);
        return;
    }
    // Both lines are set on one surface before the toggling, so a pixel they share flips the
    // picture once and not twice.
    platform::MonoBitmap surface(kSurfaceWidth, kSurfaceHeight);
    for (const SLcdTextLine& line : layout.lines)
        if (line.font)
            line.font->DrawText(surface, line.x, line.baseline, line.text);
    const int32_t w = pixels.Width();
    const int32_t h = pixels.Height();
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
            if (surface.Get(c, r))
                pixels.pixels[r][c] ^= 1;
}

// --- small text and blanks -----------------------------------------------------------------------

void CollapseBlanks(std::u32string& text)
{
    size_t begin = 0;
    while (begin < text.size() && lcd_pixel_font_detail::IsWhiteSpace(text[begin]))
        ++begin;
    size_t end = text.size();
    // Stopping at begin makes text of nothing but white space come out empty.
    while (end > begin && lcd_pixel_font_detail::IsWhiteSpace(text[end - 1]))
        --end;
    std::u32string collapsed;
    collapsed.reserve(end - begin);
    // Comparing with the last character kept reduces a run of any length in one pass: "a   b"
    // becomes "a b". Tabs inside the text are left as they are.
    for (size_t i = begin; i < end; ++i)
        if (!(text[i] == U' ' && !collapsed.empty() && collapsed.back() == U' '))
            collapsed.push_back(text[i]);
    text = std::move(collapsed);
}

void CollapseBlanks(std::string& text)
{
    std::u32string decoded = lcd_pixel_font_detail::Decode(text, text.size());
    CollapseBlanks(decoded);
    text = lcd_pixel_font_detail::Encode(decoded);
}

int32_t MeasureSmallText(std::u32string_view text)
{
    int32_t width = 0;
    // Uses the same low-byte lookup as DrawSmall, so centring matches the glyphs drawn.
    for (char32_t c : text)
        width += GetSmallGlyph(static_cast<uint8_t>(c & 0xFF)).width;
    return width;
}

int32_t MeasureSmallText(std::string_view text)
{
    return MeasureSmallText(lcd_pixel_font_detail::Decode(text, text.size()));
}

// Does the measuring ahead of time; otherwise the first text laid out pays for it.
void CalibrateLcdFonts() { LcdPixelFontTable::Process().Calibrate(); }

// --- the picture operations ----------------------------------------------------------------------

void CAsset_LcdButtonBitmap::RenderText(LcdPixelBuffer& pixels, int32_t x, int32_t y, int32_t height,
                                        const std::string& text)
{
    LcdPixelFontTable::Process().RenderText(pixels, x, y, height, text);
}

void CAsset_LcdButtonBitmap::DrawSmallText(LcdPixelBuffer& pixels, int32_t x, int32_t y, const std::string& text)
{
    lcd_pixel_font_detail::DrawSmall(pixels, x, y, lcd_pixel_font_detail::Decode(text, text.size()));
}

CAsset_ButtonBitmap* CAsset_LcdButtonBitmap::CreateLabel(CCommissioner* commissioner, int32_t kind,
                                                         const std::string& text)
{
    CAsset_LcdButtonBitmap* picture = Create(commissioner, kind);
    if (!picture)
        return nullptr;
    LcdPixelBuffer& pixels = *picture->GetPixels(true);
    const auto height = static_cast<uint32_t>(pixels.Height());
    // The bars take rows 0, 1, 30 and 31 of a 32-row picture. Two 12-pixel lines have baselines 15
    // and 29, so their capitals, on rows 3 to 14 and 17 to 28, stay clear of the bars and are not
    // toggled dark.
    FillRows(pixels, 0, 2);
    FillRows(pixels, height - 2, height);
    RenderText(pixels, -1, -1, kind == eeLcdPicture_64x32 ? 26 : 18, text);

    // The pool normalises what it takes and may hand back an equal picture instead (the new one
    // then loses its last reference); without a pool the checksum is brought up to date here.
    CComponentReference<CMatrix_Component> shared(picture);
    const CmSignalServices services = GetSignalServices();
    // Fetched before the pool call, after which the picture may no longer exist. A null root takes
    // the Normalize path.
    CMatrix* root = picture->GetMatrix();
    if (services.internButtonBitmapRef && root)
        services.internButtonBitmapRef(root, shared, picture, false, false);
    else
        picture->Normalize();
    // A picture nobody else holds is parked when `shared` lets go, until the caller takes it.
    return static_cast<CAsset_ButtonBitmap*>(shared.Get());
}
