/*
 * Turns each paint call into one SPaintOp appended to m_Ops, so the list keeps the calls in the
 * order they were made. Nothing is drawn, clipped or merged; a call fills in the fields it has a
 * use for and the others keep their SPaintOp defaults. Text is measured with fixed sizes instead
 * of a real font, so layouts that ask for widths and heights come out repeatable. The query
 * methods filter the list and return copies.
 */
#include "core/recording_painter.h"

#include <algorithm>

#include "platform/mono_text.h"

namespace recording_painter {

// Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 are the ones that start a
// code point. "é" is the bytes C3 A9: C3 counts, A9 does not, so the result is 1.
int32_t CountCodePoints(std::string_view text)
{
    int32_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

}  // namespace recording_painter

// The font is ignored: "aé" has 3 bytes but 2 code points, so it is 12 pixels wide in any font.
int32_t CRecordingPainter::TextWidth(std::string_view text, EPaintFont) const
{
    return recording_painter::CountCodePoints(text) * kCharWidth;
}

int32_t CRecordingPainter::TextHeight(EPaintFont) const
{
    return kLineHeight;
}

void CRecordingPainter::FillRect(const SScreenRect& rect, PaintColor color)
{
    SPaintOp op;
    op.kind = SPaintOp::eeFill;
    op.rect = rect;
    op.color = color;
    m_Ops.push_back(std::move(op));
}

void CRecordingPainter::FrameRect(const SScreenRect& rect, PaintColor color, EPenStyle style)
{
    SPaintOp op;
    op.kind = SPaintOp::eeFrame;
    op.rect = rect;
    op.color = color;
    op.style = style;
    m_Ops.push_back(std::move(op));
}

void CRecordingPainter::DrawLine(int x1, int y1, int x2, int y2, PaintColor color, EPenStyle style)
{
    SPaintOp op;
    op.kind = SPaintOp::eeLine;
    op.rect = {x1, y1, x2, y2};
    op.color = color;
    op.style = style;
    m_Ops.push_back(std::move(op));
}

void CRecordingPainter::DrawText(int x, int y, std::string_view text, PaintColor color, EPaintFont font)
{
    SPaintOp op;
    op.kind = SPaintOp::eeText;
    op.rect = {x, y, x, y};
    op.color = color;
    op.font = font;
    // The view may point at text that is gone once the call returns, so the record owns a copy.
    op.text = std::string(text);
    m_Ops.push_back(std::move(op));
}

void CRecordingPainter::DrawTextInRect(const SScreenRect& rect, std::string_view text, PaintColor color, EPaintFont font,
                                       uint32_t align)
{
    SPaintOp op;
    op.kind = SPaintOp::eeTextInRect;
    op.rect = rect;
    op.color = color;
    op.font = font;
    op.align = align;
    op.text = std::string(text);
    m_Ops.push_back(std::move(op));
}

void CRecordingPainter::DrawTextAt(int x, int y, std::string_view text, PaintColor color, const SPaintFont& font,
                                   uint32_t align, const SScreenRect& clip)
{
    SPaintOp op;
    op.kind = SPaintOp::eeTextAt;
    op.rect = clip;
    op.x = x;
    op.y = y;
    op.color = color;
    op.font = font.shared;
    op.paintFont = font;
    op.align = align;
    op.text = std::string(text);
    m_Ops.push_back(std::move(op));
}

void CRecordingPainter::DrawMonoBitmap(const SScreenRect& rect, const platform::MonoBitmap& bitmap, PaintColor lit,
                                       PaintColor dark, int32_t sourceWidth)
{
    SPaintOp op;
    op.kind = SPaintOp::eeMono;
    op.rect = rect;
    op.color = lit;
    op.second = dark;
    // Zero or less means the whole width, and more than the bitmap has is cut: for a bitmap 40
    // wide, 16 stays 16 while 100 and 0 both become 40. This also keeps the x loop below inside
    // the bitmap.
    op.sourceWidth = sourceWidth > 0 ? std::min(sourceWidth, bitmap.Width()) : bitmap.Width();
    // The record does not keep the bitmap itself, only this count; columns from sourceWidth on are
    // left out.
    for (int32_t y = 0; y < bitmap.Height(); ++y)
        for (int32_t x = 0; x < op.sourceWidth; ++x)
            op.litPixels += bitmap.Get(x, y) ? 1 : 0;
    m_Ops.push_back(std::move(op));
}

void CRecordingPainter::DrawPicture(int x, int y, const SPaintPicture& picture)
{
    SPaintOp op;
    op.kind = SPaintOp::eePicture;
    op.rect = {x, y, x + picture.width, y + picture.height};
    m_Ops.push_back(std::move(op));
}

void CRecordingPainter::DrawFocusRect(const SScreenRect& rect)
{
    SPaintOp op;
    op.kind = SPaintOp::eeFocus;
    op.rect = rect;
    m_Ops.push_back(std::move(op));
}

std::vector<std::string> CRecordingPainter::Texts() const
{
    std::vector<std::string> texts;
    for (const SPaintOp& op : m_Ops)
        if (op.kind == SPaintOp::eeText || op.kind == SPaintOp::eeTextInRect)
            texts.push_back(op.text);
    return texts;
}

std::vector<SPaintOp> CRecordingPainter::OfKind(SPaintOp::EKind kind) const
{
    std::vector<SPaintOp> ops;
    for (const SPaintOp& op : m_Ops)
        if (op.kind == kind)
            ops.push_back(op);
    return ops;
}
