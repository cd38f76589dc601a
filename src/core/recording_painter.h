// CRecordingPainter: a painter that keeps every call as a plain record, with fixed text sizes
// (a code point is 6 pixels wide, a line 12 pixels high), so that what a drawing asked for can be
// read back without a screen. Tests and benchmarks paint into it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/painter.h"

struct SPaintOp
{
    enum EKind : int
    {
        eeFill,
        eeFrame,
        eeLine,
        eeText,
        eeTextInRect,
        eeMono,
        eePicture,
        eeFocus,
        eeTextAt,
    };
    EKind kind = eeFill;
    SScreenRect rect;  // lines: (x1, y1, x2, y2); text: (x, y, x, y); picture: (x, y, x + w, y + h)
    PaintColor color = 0;
    PaintColor second = 0;  // the dark colour of a monochrome picture
    EPenStyle style = EPenStyle::Solid;
    EPaintFont font = EPaintFont::Number;
    uint32_t align = 0;
    std::string text;
    int32_t litPixels = 0;  // the set pixels of a monochrome picture (of its picture part)
    int32_t sourceWidth = 0;  // the picture part's width of a monochrome picture
    // DrawTextAt: the reference point (rect is the clip) and the font.
    int32_t x = 0;
    int32_t y = 0;
    SPaintFont paintFont;
};

class CRecordingPainter final : public IPainter
{
public:
    static constexpr int32_t kCharWidth = 6;
    static constexpr int32_t kLineHeight = 12;

    int32_t TextWidth(std::string_view text, EPaintFont font) const override;
    int32_t TextHeight(EPaintFont font) const override;
    void FillRect(const SScreenRect& rect, PaintColor color) override;
    void FrameRect(const SScreenRect& rect, PaintColor color, EPenStyle style) override;
    void DrawLine(int x1, int y1, int x2, int y2, PaintColor color, EPenStyle style) override;
    void DrawText(int x, int y, std::string_view text, PaintColor color, EPaintFont font) override;
    void DrawTextInRect(const SScreenRect& rect, std::string_view text, PaintColor color, EPaintFont font,
                        uint32_t align) override;
    void DrawTextAt(int x, int y, std::string_view text, PaintColor color, const SPaintFont& font, uint32_t align,
                    const SScreenRect& clip) override;
    void DrawMonoBitmap(const SScreenRect& rect, const platform::MonoBitmap& bitmap, PaintColor lit, PaintColor dark,
                        int32_t sourceWidth = 0) override;
    void DrawPicture(int x, int y, const SPaintPicture& picture) override;
    void DrawFocusRect(const SScreenRect& rect) override;

    const std::vector<SPaintOp>& Ops() const { return m_Ops; }
    void Clear() { m_Ops.clear(); }
    /// The texts drawn, in order.
    std::vector<std::string> Texts() const;
    /// The operations of one kind.
    std::vector<SPaintOp> OfKind(SPaintOp::EKind kind) const;

private:
    std::vector<SPaintOp> m_Ops;
};
