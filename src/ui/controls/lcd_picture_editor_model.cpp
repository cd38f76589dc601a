/*
 * Keeps an LCD picture as separate planes and merges them into one composite plane of flag bytes.
 * Text goes through Render into the three layers, Layout may then move their offsets, and Redraw
 * combines the layers with the hand-drawn pixels. Strokes change only the drawn plane, so the
 * composite lags behind until the next Redraw, and CellDuringStroke allows for that. GetPixels and
 * StoreInto read the composite, so whatever changed a plane, an offset or the number's visibility
 * must be followed by Redraw first. A separate small state machine holds a stroke to one axis.
 */
#include "ui/controls/lcd_picture_editor_model.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/trace.h"
#include "panels/button_bitmap.h"
#include "platform/mono_text.h"
#include "platform/text_encoding.h"

namespace lcd_picture_editor_model {

/// The editor's two fonts: large "ARIAL" 16 bold, small "Tahoma" 11 (Liberation Sans stands in).
std::shared_ptr<platform::MonoFont> EditorFont(bool large)
{
    // The fonts are shared by all editors and loaded on first use; the lock covers both arrays, so
    // two threads cannot load the same font twice.
    static std::mutex lock;
    static std::shared_ptr<platform::MonoFont> fonts[2];
    static bool tried[2] = {false, false};
    std::lock_guard<std::mutex> hold(lock);
    const int i = large ? 1 : 0;
    if (!tried[i])
    {
        // Marked before the attempt, so a missing font is searched for and reported once, and
        // later calls return null at once.
        tried[i] = true;
        const char* file = large ? "LiberationSans-Bold.ttf" : "LiberationSans-Regular.ttf";
        std::string error = "not found in the font folders";
        std::shared_ptr<platform::MonoFontFace> face;
        if (const std::filesystem::path path = platform::FindFontFile(file); !path.empty())
            face = platform::MonoFontFace::Open(path, &error);
        if (face)
            fonts[i] = face->CreateFont(large ? 16 : 11);
        else
            TraceHighlighted("\v*** LCD picture editor: font %s %s; texts are not drawn\v", file, error.c_str());
    }
    return fonts[i];
}

std::u32string ToUtf32(const std::string& text)
{
    std::u32string out;
    // The loop has no step of its own: DecodeUtf8 moves pos past the bytes it has read.
    for (size_t pos = 0; pos < text.size();)
        out.push_back(platform::DecodeUtf8(text, pos));
    return out;
}

}  // namespace lcd_picture_editor_model

CLcdPictureEditorModel::CLcdPictureEditorModel()
{
    m_Font = lcd_picture_editor_model::EditorFont(false);
}

CLcdPictureEditorModel::~CLcdPictureEditorModel() = default;

// Changes the sizes and the font only. Layers keep their old rendering until the next Render, and
// the stored offsets, being screen pixels, are divided by the new cell size from here on.
void CLcdPictureEditorModel::SetForm(bool large)
{
    m_Large = large;
    m_Font = lcd_picture_editor_model::EditorFont(large);
}

// Writes to the planes go through here where the modified flag should rise only on a real change;
// rendering the same text twice leaves it alone.
void CLcdPictureEditorModel::SetByte(uint8_t& target, uint8_t value)
{
    if (target != value)
    {
        target = value;
        m_Modified = true;
    }
}

// The flag bytes depend on which layer is being edited, so the composite must be rebuilt. As those
// bytes pass through SetByte, a mode change alone can set the modified flag.
void CLcdPictureEditorModel::SetMode(int mode)
{
    m_Mode = std::clamp(mode, 0, 3);
    Redraw();
}

// Takes effect in the composite with the next Redraw, and in the placement with the next layout.
void CLcdPictureEditorModel::SetNumberShown(bool shown)
{
    m_NumberShown = shown;
}

bool CLcdPictureEditorModel::SetTexts(const std::optional<std::string>& first, const std::optional<std::string>& second)
{
    bool changed = false;
    if (first && *first != m_Lines[0])
    {
        m_Lines[0] = *first;
        changed = true;
    }
    if (second && *second != m_Lines[1])
    {
        m_Lines[1] = *second;
        changed = true;
    }
    // 99 serves as the sample number the layout is measured with; later numbers can be rendered
    // without moving anything.
    if (changed)
        SetNumber(99, true);
    return changed;
}

bool CLcdPictureEditorModel::SetNumber(int number, bool layout)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d", number);
    Render(text, layout);
    Redraw();
    return !IsBlank();
}

// An empty text keeps the number layer as it was and only rebuilds the composite.
bool CLcdPictureEditorModel::SetNumberText(const std::string& text)
{
    if (!text.empty())
        Render(text, false);
    Redraw();
    return !IsBlank();
}

bool CLcdPictureEditorModel::UpdateNumber(int number)
{
    if (number != -1)
        SetNumber(number, false);
    Redraw();
    return !IsBlank();
}

void CLcdPictureEditorModel::Clear()
{
    m_Composite.fill(0);
    m_Snapshot.fill(0);
    m_Drawn.fill(0);
    for (auto& layer : m_Layers)
        layer.fill(0);
    // The fills above bypass SetByte, so the flag is raised by hand. The line texts and offsets
    // are kept, which is why SetNumber brings the lines back in the same places.
    m_Modified = true;
    SetNumber(99, false);
}

// Draws the text into a scratch bitmap, copies it pixel by pixel into the layer and measures it.
// The horizontal extent comes from the lit pixels, the vertical one from the font's line height,
// so lines with and without descenders are placed alike. Without lit pixels left and right stay 0,
// and Empty() holds even though bottom may be set.
CLcdPictureEditorModel::SExtent CLcdPictureEditorModel::RenderLayer(size_t layer, const std::string& text, bool clip)
{
    SExtent extent;
    platform::MonoBitmap image(kLayerWidth, kLayerHeight);
    const std::u32string u32 = lcd_picture_editor_model::ToUtf32(text);
    if (m_Font)
    {
        m_Font->DrawText(image, 2, m_Font->Ascent(), u32);
        extent.bottom = m_Font->Ascent() + m_Font->Descent();  // the height of a line of text
    }
    int left = kLayerWidth, right = -1;
    for (int y = 0; y < kLayerHeight; ++y)
        for (int x = 0; x < kLayerWidth; ++x)
        {
            // The number is drawn clipped to (2, 0, 120, 60); the text lines are not.
            const bool inside = !clip || (x >= 2 && x < 120 && y < 60);
            const uint8_t pixel = inside && image.Get(x, y) ? 1 : 0;
            SetByte(m_Layers[layer][static_cast<size_t>(y) * kLayerWidth + static_cast<size_t>(x)], pixel);
            if (pixel)
            {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    if (right >= 0)
    {
        extent.left = left;
        // The right edge is exclusive: lit columns 2 to 11 give left 2, right 12 and width 10.
        extent.right = right + 1;
    }
    return extent;
}

void CLcdPictureEditorModel::Render(const std::string& numberText, bool layout)
{
    const SExtent r1 = RenderLayer(0, m_Lines[0], false);
    const SExtent r2 = RenderLayer(1, m_Lines[1], false);
    const SExtent r3 = RenderLayer(2, numberText, true);
    if (layout)
        Layout(r1, r2, r3);
}

// Works in picture pixels and writes back screen pixels. The lines are placed first as if there
// were no number; then, if it is shown, the number goes beside a line when both fit into
// kBlankWidth, or else on a row of its own.
void CLcdPictureEditorModel::Layout(const SExtent& r1, const SExtent& r2, const SExtent& r3)
{
    const int W = PictureWidth(), H = PictureHeight();
    const int cw = CellWidth(), ch = CellHeight();
    int x[3], y[3];
    for (size_t i = 0; i < 3; ++i)
    {
        // The division drops any part of a cell left over from dragging, so after a layout the
        // offsets are whole multiples of the cell size.
        x[i] = m_Offsets[i].x / cw;
        y[i] = m_Offsets[i].y / ch;
    }
    const int w1 = r1.Width(), h1 = r1.Height(), w2 = r2.Width(), h2 = r2.Height(), w3 = r3.Width();
    // Centres line k and the number as one block with a 2-pixel gap. With W = 36, line columns 2
    // to 12 and number columns 2 to 14, the offsets are 4 and 16: the line covers 6 to 16 and the
    // number 18 to 30.
    const auto beside = [&](int k, const SExtent& rk, int wk) {
        x[k] = W / 2 - rk.left - (wk + w3 + 2) / 2;
        x[2] = W / 2 + (wk + w3 + 2) / 2 - r3.right;
    };
    int yLast = 5;
    if (!r1.Empty())
    {
        x[0] = W / 2 - r1.left - w1 / 2;
        if (r2.Empty())
            yLast = y[0] = H / 2 - r1.top - h1 / 2 - 1;
        else
            y[0] = -3;
    }
    if (!r2.Empty())
    {
        x[1] = W / 2 - r2.left - w2 / 2;
        // Alone, the second line is centred like a single first line; otherwise it goes below the
        // first, which has moved up to -3.
        y[1] = r1.Empty() ? H / 2 - r2.top - h2 / 2 - 1 : h1 / 2 + 1;
        yLast = y[1];
    }
    if (m_NumberShown)
    {
        y[2] = yLast;
        x[2] = W / 2 - r3.left - w3 / 2;
        // With no text lines the number stays centred on the default row 5.
        if (r2.Empty() && r1.Empty())
        {
        }
        else if (r2.Empty() && w3 + r1.right >= kBlankWidth)
        {
            // Too wide for one row: the line moves to the top and the number goes one pixel below
            // the row the line was centred on, which yLast still holds.
            y[0] = -3;
            y[2] = yLast + 1;
        }
        else if (r2.Empty())
        {
            beside(0, r1, w1);
            y[2] = y[0];
        }
        else if (w3 + r2.right < kBlankWidth)
        {
            // The second line is tried before the first, so with two lines the number prefers the
            // lower row.
            beside(1, r2, w2);
            y[2] = y[1];
        }
        else if (r1.Empty())
        {
            y[1] = -3;
            y[2] = yLast + 1;
        }
        else if (w3 + r1.right >= kBlankWidth)
        {
            // Neither line has room beside it, so all three are stacked 8 pixels apart.
            y[0] = -3;
            y[1] = 5;
            y[2] = 13;
        }
        else
        {
            y[2] = -3;
            beside(0, r1, w1);
        }
    }
    for (size_t i = 0; i < 3; ++i)
        m_Offsets[i] = {x[i] * cw, y[i] * ch};
}

// Maps a picture pixel back into the layer. An offset may push a layer partly or wholly off the
// picture, so positions outside it read as unlit.
uint8_t CLcdPictureEditorModel::LayerPixel(size_t layer, int x, int y) const
{
    const int lx = x - m_Offsets[layer].x / CellWidth();
    const int ly = y - m_Offsets[layer].y / CellHeight();
    if (lx < 0 || lx >= kLayerWidth || ly < 0 || ly >= kLayerHeight)
        return 0;
    return m_Layers[layer][static_cast<size_t>(ly) * kLayerWidth + static_cast<size_t>(lx)];
}

void CLcdPictureEditorModel::Redraw()
{
    for (int y = 0; y < kPlaneHeight; ++y)
        for (int x = 0; x < kPlaneWidth; ++x)
        {
            // Positions beyond the current form stay 0, which clears what the large form left in
            // the composite when the small one is in use.
            uint8_t flags = 0;
            if (x < PictureWidth() && y < PictureHeight())
            {
                if (m_Drawn[Index(x, y)])
                    flags |= m_Mode == eeDraw ? 2 : 1;
                // Flags are combined with OR, so overlapping layers keep all their bits: 10 is 8 +
                // 2, 9 is 8 + 1 and 12 is 8 + 4.
                if (LayerPixel(0, x, y))
                    flags |= m_Mode == eeMoveFirstLine ? 10 : 9;
                if (LayerPixel(1, x, y))
                    flags |= m_Mode == eeMoveSecondLine ? 10 : 9;
                if (m_NumberShown && LayerPixel(2, x, y))
                    flags |= m_Mode == eeMoveNumber ? 10 : 12;
            }
            SetByte(m_Composite[Index(x, y)], flags);
        }
}

bool CLcdPictureEditorModel::IsBlank() const
{
    // Every pixel of both planes, as the key picture's own test looks at all it holds.
    for (size_t i = 0; i < m_Composite.size(); ++i)
        if (m_Composite[i] || m_Drawn[i])
            return false;
    return true;
}

void CLcdPictureEditorModel::CopyFrom(const CLcdPictureEditorModel& other)
{
    // The whole picture: drawn pixels, the two text lines and the number with their places.
    // The form, the font and the edit mode stay this editor's own.
    m_NumberShown = other.m_NumberShown;
    m_Lines[0] = other.m_Lines[0];
    m_Lines[1] = other.m_Lines[1];
    m_Offsets = other.m_Offsets;
    m_Drawn = other.m_Drawn;
    m_Layers = other.m_Layers;
    // Whole arrays were assigned without SetByte, so the flag is set here whether or not anything
    // differed.
    m_Modified = true;
    Redraw();
}

// Fills the drawn plane only. Texts and number stay, and the composite shows the loaded pixels
// after the next Redraw.
void CLcdPictureEditorModel::LoadFrom(const LcdPixelBuffer* pixels)
{
    if (!pixels)
        return;
    for (int y = 0; y < kPlaneHeight; ++y)
        for (int x = 0; x < kPlaneWidth; ++x)
            SetByte(m_Drawn[Index(x, y)], pixels->pixels[y][x] ? 1 : 0);
}

void CLcdPictureEditorModel::StoreInto(CAsset_LcdButtonBitmap* picture) const
{
    if (!picture)
        return;
    picture->SetPixels(GetPixels());
    picture->SetModified(picture);
}

// Drawn pixels, lines and number are flattened here; a picture loaded back from the result has
// them all as drawn pixels.
LcdPixelBuffer CLcdPictureEditorModel::GetPixels() const
{
    LcdPixelBuffer buffer;
    buffer.kind = m_Large ? 1 : 0;
    for (int y = 0; y < kPlaneHeight; ++y)
        for (int x = 0; x < kPlaneWidth; ++x)
            buffer.pixels[y][x] = m_Composite[Index(x, y)] ? 1 : 0;
    return buffer;
}

// The first cell of a stroke is inverted and fixes the value. A left stroke then paints that value
// everywhere, while a right stroke inverts each cell against the snapshot.
void CLcdPictureEditorModel::PaintCell(int x, int y, bool first, bool right)
{
    if (x < 0 || y < 0 || x >= PictureWidth() || y >= PictureHeight())
        return;
    if (first)
        m_PaintValue = m_Drawn[Index(x, y)] ? 0 : 1;
    else if (right)
        m_PaintValue = m_Snapshot[Index(x, y)] ? 0 : 1;
    SetByte(m_Drawn[Index(x, y)], m_PaintValue);
}

void CLcdPictureEditorModel::BeginStroke(int x, int y, bool right)
{
    if (m_Mode != eeDraw)
        return;
    // Taken before the first cell is painted: crossing a cell twice in a right stroke then gives
    // the same result instead of flipping it back.
    if (right)
        m_Snapshot = m_Drawn;
    m_Painting = true;
    PaintCell(x, y, true, right);
}

void CLcdPictureEditorModel::ContinueStroke(int x, int y, bool right)
{
    if (m_Painting)
        PaintCell(x, y, false, right);
}

void CLcdPictureEditorModel::DragBy(int dx, int dy)
{
    // Drawing mode has no layer to move, and m_Mode - 1 would index below the array.
    if (m_Mode < eeMoveFirstLine)
        return;
    SOffset& offset = m_Offsets[static_cast<size_t>(m_Mode - 1)];
    // Screen pixels add up across small moves: with 6-pixel cells, three drags of 2 from offset 0
    // shift the layer by one picture pixel, on the third.
    offset.x += dx;
    offset.y += dy;
    Redraw();
}

// The order of the tests settles overlaps: the edited layer covers the number, and the number
// covers the other layers.
ELcdCell CLcdPictureEditorModel::CellAfterRedraw(int x, int y, bool enabled) const
{
    const uint8_t flags = Composite(x, y);
    if (!enabled)
        return flags ? ELcdCell::DarkGrey : ELcdCell::Face;
    if (flags & 2)
        return ELcdCell::Blue;
    if (flags & 4)
        return ELcdCell::Red;
    if (flags & 1)
        return ELcdCell::Black;
    return ELcdCell::White;
}

// The composite is out of date during a stroke, so blue comes from the drawn plane itself. Bit 2
// is ignored because a pixel just erased still carries it; bit 8 finds the text that lies beneath.
ELcdCell CLcdPictureEditorModel::CellDuringStroke(int x, int y) const
{
    if (Drawn(x, y))
        return ELcdCell::Blue;
    const uint8_t flags = Composite(x, y);
    if (flags & 4)
        return ELcdCell::Red;
    if (flags & 8)
        return ELcdCell::Black;
    return ELcdCell::White;
}

// Must be called for each pointer position, since it carries state: the first active call stores
// the start, later ones wait for enough movement to choose an axis, and an inactive call forgets
// both.
CStrokeAxisLock::SPoint CStrokeAxisLock::Apply(SPoint pointer, bool active)
{
    if (!active)
    {
        m_Start.reset();
        m_Axis = 0;
        return pointer;
    }
    if (!m_Start)
    {
        m_Start = pointer;
        return pointer;
    }
    if (m_Axis == 0)
    {
        const int dx = std::abs(pointer.x - m_Start->x);
        const int dy = std::abs(pointer.y - m_Start->y);
        if (dx > 4 || dy > 4)
        {
            m_Axis = dx > dy ? 1 : 2;
            // The line runs through the pointer's present position, not the start. From (10, 10)
            // to (16, 12) the lock is horizontal at y = 12, so (30, 20) becomes (30, 12). Equal
            // distances choose the vertical line.
            m_Fixed = m_Axis == 1 ? pointer.y : pointer.x;
        }
        return pointer;
    }
    return m_Axis == 1 ? SPoint{pointer.x, m_Fixed} : SPoint{m_Fixed, pointer.y};
}
