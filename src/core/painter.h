// IPainter: what the panel pictures, page items and the panel layout view draw with, free of any
// toolkit. Coordinates are whole pixels of the surface being painted; rectangles keep left and
// top inside and right and bottom outside. Colours are 32-bit words with red in the low byte
// (0x00BBGGRR, as CColor keeps them); the top byte is ignored.
//
// The editor paints through a QPainter (ui/qt_painter.h); tests and benchmarks use the
// recording painter (core/recording_painter.h), which keeps every call as a plain record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/utility.h"

namespace platform {
class MonoBitmap;
}

/// 0x00BBGGRR.
using PaintColor = uint32_t;

namespace paint_color {
constexpr PaintColor Rgb(uint32_t r, uint32_t g, uint32_t b)
{
    return (r & 0xFFu) | ((g & 0xFFu) << 8) | ((b & 0xFFu) << 16);
}
constexpr uint32_t Red(PaintColor c) { return c & 0xFFu; }
constexpr uint32_t Green(PaintColor c) { return (c >> 8) & 0xFFu; }
constexpr uint32_t Blue(PaintColor c) { return (c >> 16) & 0xFFu; }
constexpr PaintColor kBlack = 0x000000;
constexpr PaintColor kWhite = 0xFFFFFF;
constexpr PaintColor kRed = 0x0000FF;
constexpr PaintColor kBlue = 0xFF0000;
constexpr PaintColor kGreen = 0x008000;
constexpr PaintColor kGrey = 0x808080;
/// Each of red, green and blue scaled to `percent` (clamped to 0..255).
PaintColor Scale(PaintColor c, int percent);
}  // namespace paint_color

/// The editor's shared small fonts (the application owns the real ones).
enum class EPaintFont : int
{
    Number = 0,     // key numbers, the panel size text
    Label = 1,      // key labels, label strips
    Reference = 2,  // reference numbers of reference keys
    Arial11 = 3,    // the 11-pixel Arial of page-item captions
    Arial16 = 4,    // the 16-pixel Arial of page-item placeholders
    Arial11Vertical = 5,  // the 11-pixel Arial turned by 90 degrees: text runs upwards from its start
};

enum class EPenStyle : int
{
    Solid = 0,
    Dot = 1,   // one on, one off
    Dash = 2,  // two on, one off
};

/// Text placement inside a rectangle.
enum EPaintAlign : uint32_t
{
    eePaintAlign_Left = 0,
    eePaintAlign_Center = 1,
    eePaintAlign_Right = 2,
    eePaintAlign_VCenter = 4,
    eePaintAlign_Bottom = 8,
    eePaintAlign_Baseline = 16,  // DrawTextAt: y is the baseline (else the top of the text)
};

/// A font for DrawTextAt: a shared font, or (pixelHeight > 0) a face at a character height.
struct SPaintFont
{
    EPaintFont shared = EPaintFont::Label;
    std::string face;
    int32_t pixelHeight = 0;
    bool bold = false;
    bool italic = false;
};

/// A 32-bit ARGB picture (row-major, width x height values 0xAARRGGBB).
struct SPaintPicture
{
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> argb;
    bool IsEmpty() const { return width <= 0 || height <= 0; }
};

/// Text sizes in the shared fonts.
class ITextMeasure
{
public:
    virtual ~ITextMeasure() = default;
    /// Width in pixels of a UTF-8 text.
    virtual int32_t TextWidth(std::string_view text, EPaintFont font) const = 0;
    /// Line height in pixels.
    virtual int32_t TextHeight(EPaintFont font) const = 0;
};

/// Reads picture files (PNG, BMP, ...) into ARGB pictures.
class IPictureLoader
{
public:
    virtual ~IPictureLoader() = default;
    /// The picture, or null when the file cannot be read.
    virtual std::shared_ptr<const SPaintPicture> LoadPicture(const std::filesystem::path& path) = 0;
    /// The picture of a palette tool (`command`) at `size` x `size`, or null for none.
    virtual std::shared_ptr<const SPaintPicture> LoadToolIcon(uint32_t command, int32_t size) = 0;
};

class IPainter : public ITextMeasure
{
public:
    /// Fills the rectangle.
    virtual void FillRect(const SScreenRect& rect, PaintColor color) = 0;
    /// A one-pixel outline just inside the rectangle.
    virtual void FrameRect(const SScreenRect& rect, PaintColor color, EPenStyle style = EPenStyle::Solid) = 0;
    /// A line from (x1, y1) to (x2, y2), the end point not drawn.
    virtual void DrawLine(int x1, int y1, int x2, int y2, PaintColor color, EPenStyle style = EPenStyle::Solid) = 0;
    /// Text with its top-left corner at (x, y), transparent background.
    virtual void DrawText(int x, int y, std::string_view text, PaintColor color, EPaintFont font) = 0;
    /// Text placed in the rectangle (EPaintAlign bits), clipped to it.
    virtual void DrawTextInRect(const SScreenRect& rect, std::string_view text, PaintColor color, EPaintFont font,
                                uint32_t align) = 0;
    /// Text at a reference point: x is its left end, its centre (eePaintAlign_Center) or its
    /// right end (eePaintAlign_Right); y its top or its baseline (eePaintAlign_Baseline); clipped
    /// to `clip`.
    virtual void DrawTextAt(int x, int y, std::string_view text, PaintColor color, const SPaintFont& font, uint32_t align,
                            const SScreenRect& clip) = 0;
    /// A monochrome picture scaled into the rectangle: set pixels in `lit`, others in `dark`. Only
    /// the left `sourceWidth` columns of the bitmap are the picture (0: all of them).
    virtual void DrawMonoBitmap(const SScreenRect& rect, const platform::MonoBitmap& bitmap, PaintColor lit,
                                PaintColor dark, int32_t sourceWidth = 0) = 0;
    /// A picture at its own size with its top-left corner at (x, y).
    virtual void DrawPicture(int x, int y, const SPaintPicture& picture) = 0;
    /// The dotted focus rectangle.
    virtual void DrawFocusRect(const SScreenRect& rect) = 0;
};

/// A 3D frame: `topLeft` on the top and left edges, `bottomRight` on the bottom and right edges.
void Draw3dRect(IPainter& painter, const SScreenRect& rect, PaintColor topLeft, PaintColor bottomRight);
/// Text on an opaque background box of its own size (top-left corner at (x, y)).
void DrawTextOpaque(IPainter& painter, int x, int y, std::string_view text, PaintColor color, PaintColor background,
                    EPaintFont font);
/// A rectangle grown by (dx, dy) on every side (negative shrinks).
SScreenRect InflateRect(const SScreenRect& rect, int dx, int dy);
/// Whether two rectangles share at least one pixel (empty ones never do).
bool RectsIntersect(const SScreenRect& a, const SScreenRect& b);
/// Whether the point lies in the rectangle.
bool RectContains(const SScreenRect& rect, int x, int y);
