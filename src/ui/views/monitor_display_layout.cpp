#include "ui/views/monitor_display_layout.h"

#include <algorithm>
#include <array>
#include <set>

#include "core/matrix_component.h"
#include "model/monitor_display.h"
#include "panels/lcd_pixel_font.h"
#include "platform/text_encoding.h"

namespace monitor_display {

namespace {

// The normal font: five columns per printable ASCII character (bit 0 the top row, seven rows),
// trimmed to the lit columns; the gap column follows each glyph.
constexpr std::array<std::array<uint8_t, 5>, 95> kMdNormalAscii{{
    {0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x5F, 0x00, 0x00}, {0x00, 0x07, 0x00, 0x07, 0x00},
    {0x14, 0x7F, 0x14, 0x7F, 0x14}, {0x24, 0x2A, 0x7F, 0x2A, 0x12}, {0x23, 0x13, 0x08, 0x64, 0x62},
    {0x36, 0x49, 0x56, 0x20, 0x50}, {0x00, 0x05, 0x03, 0x00, 0x00}, {0x00, 0x1C, 0x22, 0x41, 0x00},
    {0x00, 0x41, 0x22, 0x1C, 0x00}, {0x08, 0x2A, 0x1C, 0x2A, 0x08}, {0x08, 0x08, 0x3E, 0x08, 0x08},
    {0x00, 0x50, 0x30, 0x00, 0x00}, {0x08, 0x08, 0x08, 0x08, 0x08}, {0x00, 0x60, 0x60, 0x00, 0x00},
    {0x20, 0x10, 0x08, 0x04, 0x02}, {0x3E, 0x51, 0x49, 0x45, 0x3E}, {0x00, 0x42, 0x7F, 0x40, 0x00},
    {0x42, 0x61, 0x51, 0x49, 0x46}, {0x21, 0x41, 0x45, 0x4B, 0x31}, {0x18, 0x14, 0x12, 0x7F, 0x10},
    {0x27, 0x45, 0x45, 0x45, 0x39}, {0x3C, 0x4A, 0x49, 0x49, 0x30}, {0x01, 0x71, 0x09, 0x05, 0x03},
    {0x36, 0x49, 0x49, 0x49, 0x36}, {0x06, 0x49, 0x49, 0x29, 0x1E}, {0x00, 0x36, 0x36, 0x00, 0x00},
    {0x00, 0x56, 0x36, 0x00, 0x00}, {0x00, 0x08, 0x14, 0x22, 0x41}, {0x14, 0x14, 0x14, 0x14, 0x14},
    {0x41, 0x22, 0x14, 0x08, 0x00}, {0x02, 0x01, 0x51, 0x09, 0x06}, {0x32, 0x49, 0x79, 0x41, 0x3E},
    {0x7E, 0x11, 0x11, 0x11, 0x7E}, {0x7F, 0x49, 0x49, 0x49, 0x36}, {0x3E, 0x41, 0x41, 0x41, 0x22},
    {0x7F, 0x41, 0x41, 0x22, 0x1C}, {0x7F, 0x49, 0x49, 0x49, 0x41}, {0x7F, 0x09, 0x09, 0x09, 0x01},
    {0x3E, 0x41, 0x49, 0x49, 0x7A}, {0x7F, 0x08, 0x08, 0x08, 0x7F}, {0x00, 0x00, 0x7F, 0x00, 0x00},
    {0x20, 0x40, 0x41, 0x3F, 0x01}, {0x7F, 0x08, 0x14, 0x22, 0x41}, {0x7F, 0x40, 0x40, 0x40, 0x40},
    {0x7F, 0x02, 0x0C, 0x02, 0x7F}, {0x7F, 0x04, 0x08, 0x10, 0x7F}, {0x3E, 0x41, 0x41, 0x41, 0x3E},
    {0x7F, 0x09, 0x09, 0x09, 0x06}, {0x3E, 0x41, 0x51, 0x21, 0x5E}, {0x7F, 0x09, 0x19, 0x29, 0x46},
    {0x46, 0x49, 0x49, 0x49, 0x31}, {0x01, 0x01, 0x7F, 0x01, 0x01}, {0x3F, 0x40, 0x40, 0x40, 0x3F},
    {0x1F, 0x20, 0x40, 0x20, 0x1F}, {0x3F, 0x40, 0x38, 0x40, 0x3F}, {0x63, 0x14, 0x08, 0x14, 0x63},
    {0x07, 0x08, 0x70, 0x08, 0x07}, {0x61, 0x51, 0x49, 0x45, 0x43}, {0x00, 0x7F, 0x41, 0x41, 0x00},
    {0x02, 0x04, 0x08, 0x10, 0x20}, {0x00, 0x41, 0x41, 0x7F, 0x00}, {0x04, 0x02, 0x01, 0x02, 0x04},
    {0x40, 0x40, 0x40, 0x40, 0x40}, {0x00, 0x01, 0x02, 0x04, 0x00}, {0x20, 0x54, 0x54, 0x54, 0x78},
    {0x7F, 0x48, 0x44, 0x44, 0x38}, {0x38, 0x44, 0x44, 0x44, 0x20}, {0x38, 0x44, 0x44, 0x48, 0x7F},
    {0x38, 0x54, 0x54, 0x54, 0x18}, {0x08, 0x7E, 0x09, 0x01, 0x02}, {0x0C, 0x52, 0x52, 0x52, 0x3E},
    {0x7F, 0x08, 0x04, 0x04, 0x78}, {0x00, 0x44, 0x7D, 0x40, 0x00}, {0x20, 0x40, 0x44, 0x3D, 0x00},
    {0x7F, 0x10, 0x28, 0x44, 0x00}, {0x00, 0x41, 0x7F, 0x40, 0x00}, {0x7C, 0x04, 0x18, 0x04, 0x78},
    {0x7C, 0x08, 0x04, 0x04, 0x78}, {0x38, 0x44, 0x44, 0x44, 0x38}, {0x7C, 0x14, 0x14, 0x14, 0x08},
    {0x08, 0x14, 0x14, 0x18, 0x7C}, {0x7C, 0x08, 0x04, 0x04, 0x08}, {0x48, 0x54, 0x54, 0x54, 0x20},
    {0x04, 0x3F, 0x44, 0x40, 0x20}, {0x3C, 0x40, 0x40, 0x20, 0x7C}, {0x1C, 0x20, 0x40, 0x20, 0x1C},
    {0x3C, 0x40, 0x30, 0x40, 0x3C}, {0x44, 0x28, 0x10, 0x28, 0x44}, {0x0C, 0x50, 0x50, 0x50, 0x3C},
    {0x44, 0x64, 0x54, 0x4C, 0x44}, {0x00, 0x08, 0x36, 0x41, 0x00}, {0x00, 0x00, 0x7F, 0x00, 0x00},
    {0x00, 0x41, 0x36, 0x08, 0x00}, {0x10, 0x08, 0x08, 0x10, 0x08},
}};

struct SMdLatinGlyph
{
    char32_t code;
    std::array<uint8_t, 5> columns;
};
// German letters and the degree sign of the normal font.
constexpr std::array<SMdLatinGlyph, 8> kMdNormalLatin{{
    {0xB0, {0x00, 0x06, 0x09, 0x09, 0x06}},
    {0xC4, {0x7D, 0x12, 0x11, 0x12, 0x7D}},
    {0xD6, {0x3D, 0x42, 0x42, 0x42, 0x3D}},
    {0xDC, {0x3D, 0x40, 0x40, 0x40, 0x3D}},
    {0xDF, {0x7E, 0x01, 0x49, 0x56, 0x20}},
    {0xE4, {0x20, 0x55, 0x54, 0x55, 0x78}},
    {0xF6, {0x38, 0x45, 0x44, 0x45, 0x38}},
    {0xFC, {0x3C, 0x41, 0x40, 0x21, 0x7C}},
}};

constexpr int kMdWideGlyph = 6;  // a code point beyond the sheets: a blank of six dots

// One glyph as columns of up to 8 rows (bit 0 the top row) and its width with the gap.
struct SMdGlyph
{
    std::array<uint8_t, 8> columns{};
    int width = 0;
};

SMdGlyph MdNormalGlyph(char32_t code)
{
    SMdGlyph glyph;
    if (code > 255)
    {
        glyph.width = kMdWideGlyph;
        return glyph;
    }
    if (code == 0)
    {
        glyph.columns.fill(0x7F);  // the tile of inverted segments: six by seven lit dots
        glyph.width = 6;
        return glyph;
    }
    const std::array<uint8_t, 5>* columns = nullptr;
    if (code >= 0x20 && code < 0x7F)
        columns = &kMdNormalAscii[code - 0x20];
    for (const SMdLatinGlyph& latin : kMdNormalLatin)
        if (latin.code == code)
            columns = &latin.columns;
    if (code == ' ')
    {
        glyph.width = 2;
        return glyph;
    }
    if (!columns)
    {
        // Control codes and letters without a glyph: a hollow box, six dots wide.
        glyph.columns = {0x7F, 0x41, 0x41, 0x41, 0x41, 0x7F, 0, 0};
        glyph.width = 7;
        return glyph;
    }
    int first = 0, last = 4;
    while (first < 4 && (*columns)[first] == 0)
        ++first;
    while (last > first && (*columns)[last] == 0)
        --last;
    for (int i = first; i <= last; ++i)
        glyph.columns[i - first] = (*columns)[i];
    glyph.width = last - first + 2;
    return glyph;
}

SMdGlyph MdSmallGlyph(char32_t code)
{
    SMdGlyph glyph;
    if (code > 255)
    {
        glyph.width = kMdWideGlyph;
        return glyph;
    }
    if (code == 0)
    {
        glyph.columns.fill(0x1F);
        glyph.width = 5;
        return glyph;
    }
    if (code < 0x20 || code == ' ')
    {
        glyph.width = 2;
        return glyph;
    }
    // The small font is the one of the LCD keys: capitals five rows high, descenders in the
    // sixth, lower case as capitals; bit 1 of a column is its top row.
    const SSmallGlyph& small = GetSmallGlyph(static_cast<uint8_t>(code));
    if (small.width > 0)
    {
        for (int x = 0; x < 8; ++x)
            glyph.columns[x] = static_cast<uint8_t>(small.columns[x] >> 1);
        glyph.width = small.width;
        return glyph;
    }
    glyph.columns = {0x1F, 0x11, 0x1F, 0, 0, 0, 0, 0};  // no glyph: a hollow box
    glyph.width = 4;
    return glyph;
}

SMdGlyph MdGlyphOf(EFont font, char32_t code) { return font == EFont::Small ? MdSmallGlyph(code) : MdNormalGlyph(code); }

// The glyph rows a segment shows: at most seven; the small font sits one dot down.
constexpr int kMdGlyphRows = 7;

}  // namespace

const std::vector<SKind>& Kinds()
{
    static const std::vector<SKind> kinds{
        {"8804 19\" (Tri-Color Tally)", 1}, {"8805 \xC2\xBD 19\"", 2}, {"UMD-SD 19\"", 4},
        {"UMD-SD \xC2\xBD" "19\"", 5},      {"UMD-HD 19\"", 6},
    };
    return kinds;
}

int32_t KindOfListIndex(int index)
{
    const auto& kinds = Kinds();
    return index >= 0 && index < static_cast<int>(kinds.size()) ? kinds[index].kind : -1;
}

int ListIndexOfKind(int32_t kind)
{
    switch (kind)
    {
    case 2:
        return 1;
    case 4:
        return 2;
    case 5:
        return 3;
    case 6:
        return 4;
    default:
        return 0;
    }
}

int WidthOfKind(int32_t kind) { return CMonitorDisplay::LineWidthOf(kind); }

int HeightOfKind(int32_t kind) { return kind == CMonitorDisplay::eeFormat_Hd ? 16 : 7; }

EFont FontOfStyle(uint32_t style) { return (style & kStyleFontMask) != 0 ? EFont::Small : EFont::Normal; }

int GlyphWidth(EFont font, char32_t code) { return MdGlyphOf(font, code).width; }

bool GlyphDot(EFont font, char32_t code, int x, int y)
{
    const SMdGlyph glyph = MdGlyphOf(font, code);
    if (x < 0 || x >= glyph.width - 1 || x >= 8 || y < 0 || y >= 8)
        return false;
    return (glyph.columns[x] >> y) & 1u;
}

int TextWidth(EFont font, std::string_view text)
{
    int width = 0;
    for (size_t pos = 0; pos < text.size();)
        width += GlyphWidth(font, platform::DecodeUtf8(text, pos));
    return width > 0 ? width - 1 : 0;
}

CDotBitmap::CDotBitmap(int width, int height)
    : m_Width(std::max(width, 0)), m_Height(std::max(height, 0)),
      m_Dots(static_cast<size_t>(m_Width) * static_cast<size_t>(m_Height), 0)
{
}

bool CDotBitmap::At(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_Width || y >= m_Height)
        return false;
    return m_Dots[static_cast<size_t>(y) * m_Width + x] != 0;
}

void CDotBitmap::Set(int x, int y, bool lit)
{
    if (x < 0 || y < 0 || x >= m_Width || y >= m_Height)
        return;
    m_Dots[static_cast<size_t>(y) * m_Width + x] = lit ? 1 : 0;
}

std::vector<std::string> CDotBitmap::Rows() const
{
    std::vector<std::string> rows;
    for (int y = 0; y < m_Height; ++y)
    {
        std::string row;
        for (int x = 0; x < m_Width; ++x)
            row += At(x, y) ? '#' : '.';
        rows.push_back(std::move(row));
    }
    return rows;
}

SDotRect FullHeight(SDotRect rect, int height)
{
    if (rect.Height() == 0)
    {
        rect.top = 0;
        rect.bottom = height;
    }
    return rect;
}

void DrawSegmentText(CDotBitmap& line, SDotRect rect, std::string_view text, uint32_t style, bool blinkPhase)
{
    rect = FullHeight(rect, line.Height());
    const bool inverted = (style & kStyleInverted) != 0;
    if (inverted)
        for (int y = rect.top; y < rect.bottom; ++y)
            for (int x = rect.left; x < rect.right; ++x)
                line.Set(x, y, true);
    if ((style & kStyleBlink) && blinkPhase)
        return;
    const EFont font = FontOfStyle(style);
    const int textWidth = TextWidth(font, text);
    int x = rect.left;  // left aligned, or centred but wider than the segment
    if (style & kStyleLeft)
        x = rect.left;
    else if (style & kStyleRight)
        x = rect.right - textWidth;
    else if (textWidth <= rect.Width())
        x = rect.left + rect.Width() / 2 - textWidth / 2;
    const int shift = font == EFont::Small ? 1 : 0;
    const int rows = std::min(rect.Height(), kMdGlyphRows);
    for (size_t pos = 0; pos < text.size();)
    {
        const SMdGlyph glyph = MdGlyphOf(font, platform::DecodeUtf8(text, pos));
        for (int gx = 0; gx + 1 < glyph.width && gx < 8; ++gx)
        {
            const int dx = x + gx;
            if (dx < rect.left || dx >= rect.right)
                continue;
            for (int row = shift; row < rows; ++row)
                if ((glyph.columns[gx] >> (row - shift)) & 1u)
                    line.Set(dx, rect.top + row, !inverted);
        }
        x += glyph.width;
        if (x >= rect.right)
            break;
    }
}

std::string ShownText(const CMonitorDisplay_Item& item)
{
    if (!item.GetText().empty())
        return item.GetText();
    if (const CMatrix_Component* component = item.GetComponent())
        return component->GetSortName();
    return {};
}

bool ShowsTimeCaption(const CMonitorDisplay_Item& item)
{
    return item.GetFixedTally() == kUsageTime && item.GetText().empty();
}

std::vector<SDotRect> SegmentRects(const CMonitorDisplay& display, int line)
{
    std::vector<SDotRect> rects;
    if (const auto* items = display.GetLine(line))
        for (const CMonitorDisplay_Item* item : *items)
            if (item)
            {
                const auto& r = item->GetRect();
                rects.push_back({r[0], r[1], r[2], r[3]});
            }
    return rects;
}

CDotBitmap RenderLine(const CMonitorDisplay& display, int line, bool blinkPhase)
{
    CDotBitmap bitmap(WidthOfKind(display.GetFormat()), HeightOfKind(display.GetFormat()));
    if (const auto* items = display.GetLine(line))
        for (const CMonitorDisplay_Item* item : *items)
            if (item)
            {
                const auto& r = item->GetRect();
                DrawSegmentText(bitmap, {r[0], r[1], r[2], r[3]}, ShownText(*item), item->GetAttributes(), blinkPhase);
            }
    return bitmap;
}

std::optional<SDotRect> FindFreeArea(const std::vector<SDotRect>& segments, int width, int height, int x, int y)
{
    std::optional<SDotRect> best;
    std::vector<SDotRect> work{{0, 0, width, height}};
    std::set<SDotRect> seen(work.begin(), work.end());
    auto consider = [&](const SDotRect& part, bool byHeight) {
        const int extent = byHeight ? part.Height() : part.Width();
        if (extent > 4 && part.Contains(x, y) && seen.insert(part).second)
            work.push_back(part);
    };
    while (!work.empty())
    {
        const SDotRect candidate = work.back();
        work.pop_back();
        const SDotRect* blocker = nullptr;
        for (const SDotRect& raw : segments)
        {
            const SDotRect segment = FullHeight(raw, height);
            if (segment.Intersects(candidate))
            {
                blocker = &raw;
                break;
            }
        }
        if (!blocker)
        {
            if (candidate.Contains(x, y) && (!best || candidate.Width() * candidate.Height() > best->Width() * best->Height()))
                best = candidate;
            continue;
        }
        // Every free rectangle inside the candidate lies wholly above, below, left or right of
        // the first segment it meets, so splitting at that one segment loses none.
        const SDotRect s = FullHeight(*blocker, height);
        consider({candidate.left, candidate.top, candidate.right, s.top}, true);
        consider({candidate.left, s.bottom, candidate.right, candidate.bottom}, true);
        consider({candidate.left, candidate.top, s.left, candidate.bottom}, false);
        consider({s.right, candidate.top, candidate.right, candidate.bottom}, false);
    }
    return best;
}

std::optional<SDotRect> FindGap(const std::vector<SDotRect>& segments, int width, int x)
{
    int from = 0;
    for (const SDotRect& segment : segments)
    {
        if (x < segment.left)
            break;
        from = segment.right;
    }
    int to = width;
    for (const SDotRect& segment : segments)
        if (segment.left >= from && x < segment.left)
        {
            to = segment.left;
            break;
        }
    if (x < from || x >= to || to - from < 5)
        return std::nullopt;
    return SDotRect{from, 0, to, 0};
}

size_t InsertIndexFor(const std::vector<SDotRect>& segments, int right)
{
    for (size_t i = 0; i < segments.size(); ++i)
        if (segments[i].left >= right)
            return i;
    return segments.size();
}

SDotRect DragSegment(const std::vector<SDotRect>& working, size_t index, int storedWidth, bool sizing, int x,
                     int width, bool freeMode)
{
    if (index >= working.size())
        return {};
    SDotRect rect = working[index];
    if (sizing)
        rect.right = std::max(x + 1, rect.left + 1);
    else
    {
        rect.left = x;
        rect.right = x + storedWidth;
    }
    if (!freeMode)
        rect.right = std::min(rect.right, width);
    if (index > 0 && rect.left < working[index - 1].right)
    {
        const int shift = working[index - 1].right - rect.left;
        rect.left += shift;
        rect.right += shift;
    }
    if (index + 1 < working.size())
    {
        const int next = working[index + 1].left;
        if (rect.left > next - 1)
        {
            const int shift = rect.left - (next - 1);
            rect.left -= shift;
            rect.right -= shift;
        }
        rect.right = std::min(rect.right, next);
    }
    return rect;
}

std::optional<SDotRect> ArrowStep(SDotRect rect, EArrow arrow, bool shift, bool control, bool alt, int width,
                                  int height)
{
    if (alt)
        return std::nullopt;
    rect = FullHeight(rect, height);
    const bool horizontal = arrow == EArrow::Left || arrow == EArrow::Right;
    const int step = arrow == EArrow::Left || arrow == EArrow::Up ? -1 : 1;
    const int extent = horizontal ? width : height;
    int& low = horizontal ? rect.left : rect.top;
    int& high = horizontal ? rect.right : rect.bottom;
    if (shift)
    {
        const int size = high + step - low;
        if (size <= 4 || (control ? size > extent : high + step > extent))
            return std::nullopt;
        high += step;
        return rect;
    }
    if (control ? (high + step < 0 || low + step >= extent - 1) : (low + step < 0 || high + step > extent))
        return std::nullopt;
    low += step;
    high += step;
    return rect;
}

void CSegmentSelection::Select(const CMonitorDisplay* display, CMonitorDisplay_Item* item)
{
    m_pDisplay = item ? display : nullptr;
    m_pItem = item;
}

void CSegmentSelection::Clear()
{
    m_pDisplay = nullptr;
    m_pItem = nullptr;
}

CMonitorDisplay_Item* CSegmentSelection::Get(const CMonitorDisplay* display) const
{
    if (!display || !m_pItem || display != m_pDisplay)
        return nullptr;
    for (int line = 0; line < CMonitorDisplay::kLines; ++line)
        if (const auto* items = display->GetLine(line))
            if (std::find(items->begin(), items->end(), m_pItem) != items->end())
                return m_pItem;
    return nullptr;
}

bool CSegmentSelection::CanRemove(const CMonitorDisplay* display) const
{
    const CMonitorDisplay_Item* item = Get(display);
    return item && !item->IsAutomatic();
}

}  // namespace monitor_display
