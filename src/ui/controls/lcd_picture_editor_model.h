// The model of the LCD key picture editor, without Qt: the picture (64 x 32 or 36 x 24 pixels)
// is made of four layers, pixels drawn by hand, two text lines and a number, each text rendered
// with a fixed one-bit font and placed by an automatic layout the user can correct by dragging.
// The composite plane holds one flag byte per picture pixel:
//   1 pixel of a layer not being edited    2 pixel of the layer being edited
//   4 number pixel while the number is not edited    8 text or number pixel
// Offsets of the movable layers are kept in editor screen pixels (divided by the cell size
// they give picture pixels).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class CAsset_LcdButtonBitmap;
struct LcdPixelBuffer;

namespace platform {
class MonoFont;
}

/// How an editor cell is painted.
enum class ELcdCell
{
    White,
    Black,
    Blue,   ///< drawn pixel, or a pixel of the edited layer
    Red,    ///< number pixel while the number is not edited
    DarkGrey,
    Face  ///< disabled and empty
};

class CLcdPictureEditorModel
{
public:
    static constexpr int kPlaneWidth = 64;
    static constexpr int kPlaneHeight = 32;
    static constexpr int kLayerWidth = 128;
    static constexpr int kLayerHeight = 64;
    static constexpr int kBlankWidth = 36;  // the layout's width limit, the same in both forms

    enum EMode
    {
        eeDraw = 0,
        eeMoveFirstLine = 1,
        eeMoveSecondLine = 2,
        eeMoveNumber = 3,
    };

    /// The small form (36 x 24, cells 6 x 6) until SetForm.
    CLcdPictureEditorModel();
    ~CLcdPictureEditorModel();

    /// Large: 64 x 32 pixels, cells 4 x 5, Liberation Sans Bold 16; small: 36 x 24, cells 6 x 6,
    /// Liberation Sans 11. The fonts come from fonts-liberation; without them texts stay empty.
    void SetForm(bool large);
    bool IsLarge() const { return m_Large; }
    int PictureWidth() const { return m_Large ? 64 : 36; }
    int PictureHeight() const { return m_Large ? 32 : 24; }
    int CellWidth() const { return m_Large ? 4 : 6; }
    int CellHeight() const { return m_Large ? 5 : 6; }
    /// The control's size: 1 + cells x pixels.
    int ControlWidth() const { return 1 + CellWidth() * PictureWidth(); }
    int ControlHeight() const { return 1 + CellHeight() * PictureHeight(); }
    /// The row of the black line across the grid (25 large, 17 small) in control pixels.
    int MarkLineY() const { return CellHeight() * (m_Large ? 25 : 17); }

    void SetMode(int mode);
    int GetMode() const { return m_Mode; }
    void SetNumberShown(bool shown);
    /// Stores the given lines (none: unchanged); when one changed, renders with "99" and lays out.
    /// True when it rendered.
    bool SetTexts(const std::optional<std::string>& first, const std::optional<std::string>& second);
    /// Renders with the number as "%02d", laid out when asked; true when the picture is not blank.
    bool SetNumber(int number, bool layout);
    bool SetNumberText(const std::string& text);
    bool UpdateNumber(int number);
    /// Every plane 0; the layers rendered again with "99" (the text lines come back).
    void Clear();
    /// Recomputes the composite plane.
    void Redraw();
    /// No composite and no drawn pixel in the whole 64 x 32 planes.
    bool IsBlank() const;
    /// Takes over the other editor's picture (pixels, texts, number); form and mode stay.
    void CopyFrom(const CLcdPictureEditorModel& other);
    void LoadFrom(const LcdPixelBuffer* pixels);
    /// The composite plane into the picture (a non-zero byte is lit), marked modified.
    void StoreInto(CAsset_LcdButtonBitmap* picture) const;
    /// The composite plane as a pixel record (a non-zero byte is lit); the kind of the form.
    LcdPixelBuffer GetPixels() const;

    // Strokes (picture pixels).
    void BeginStroke(int x, int y, bool right);
    void ContinueStroke(int x, int y, bool right);
    void EndStroke() { m_Painting = false; }
    bool IsPainting() const { return m_Painting; }

    // Dragging a layer (screen pixels of the editor).
    void DragBy(int dx, int dy);
    struct SOffset
    {
        int x, y;
        bool operator==(const SOffset&) const = default;
    };
    SOffset GetOffset(int layer) const { return m_Offsets[static_cast<size_t>(layer)]; }

    uint8_t Composite(int x, int y) const { return m_Composite[Index(x, y)]; }
    uint8_t Drawn(int x, int y) const { return m_Drawn[Index(x, y)]; }
    /// How cell (x, y) is painted after Redraw.
    ELcdCell CellAfterRedraw(int x, int y, bool enabled) const;
    /// How a stroke paints cell (x, y).
    ELcdCell CellDuringStroke(int x, int y) const;

    bool IsModified() const { return m_Modified; }
    void ClearModified() { m_Modified = false; }

private:
    static size_t Index(int x, int y) { return static_cast<size_t>(y) * kPlaneWidth + static_cast<size_t>(x); }
    struct SExtent
    {
        int left = 0, top = 0, right = 0, bottom = 0;
        bool Empty() const { return right <= left; }
        int Width() const { return right - left; }
        int Height() const { return bottom - top; }
    };
    void Render(const std::string& numberText, bool layout);
    SExtent RenderLayer(size_t layer, const std::string& text, bool clipToRect);
    void Layout(const SExtent& r1, const SExtent& r2, const SExtent& r3);
    uint8_t LayerPixel(size_t layer, int x, int y) const;
    void PaintCell(int x, int y, bool first, bool right);
    void SetByte(uint8_t& target, uint8_t value);

    bool m_Large = false;
    int m_Mode = eeDraw;
    bool m_NumberShown = false;
    bool m_Modified = false;
    bool m_Painting = false;
    uint8_t m_PaintValue = 0;
    std::string m_Lines[2];
    std::array<SOffset, 3> m_Offsets{{{-6, -18}, {-6, 54}, {132, 54}}};
    std::array<uint8_t, kPlaneWidth * kPlaneHeight> m_Composite{};
    std::array<uint8_t, kPlaneWidth * kPlaneHeight> m_Snapshot{};
    std::array<uint8_t, kPlaneWidth * kPlaneHeight> m_Drawn{};
    std::array<std::array<uint8_t, kLayerWidth * kLayerHeight>, 3> m_Layers{};
    std::shared_ptr<platform::MonoFont> m_Font;
};

/// The Shift axis lock of a stroke: once the pointer is more than 4 pixels from where the lock
/// began, it stays on the horizontal line through it (the larger distance horizontal) or on the
/// vertical line; the logical pointer is held there.
class CStrokeAxisLock
{
public:
    struct SPoint
    {
        int x, y;
        bool operator==(const SPoint&) const = default;
    };
    /// The pointer as the stroke uses it; `active`: painting with Shift held (else released).
    SPoint Apply(SPoint pointer, bool active);
    bool IsLocked() const { return m_Axis != 0; }

private:
    std::optional<SPoint> m_Start;
    int m_Axis = 0;  // 1 horizontal line, 2 vertical line
    int m_Fixed = 0;
};
