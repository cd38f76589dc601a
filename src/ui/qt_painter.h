// CQtPainter: IPainter on a QPainter, with the editor's shared small fonts; CQtPictureLoader
// reads picture files with QImage.
#pragma once

#include <map>

#include <QFontMetrics>
#include <QPainter>

#include <array>

#include "core/painter.h"

class CQtPainter final : public IPainter
{
public:
    /// Paints on `painter` (its device, transform and clip as the caller set them).
    explicit CQtPainter(QPainter& painter);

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

    static QColor ToQColor(PaintColor color);
    /// The shared font of a paint font.
    static const QFont& FontOf(EPaintFont font);

private:
    void SetPen(PaintColor color, EPenStyle style);

    QPainter& m_Painter;
};

class CQtPictureLoader final : public IPictureLoader
{
public:
    std::shared_ptr<const SPaintPicture> LoadPicture(const std::filesystem::path& path) override;
    /// The "Buttons" palette's picture of the tool, made once per tool and size.
    std::shared_ptr<const SPaintPicture> LoadToolIcon(uint32_t command, int32_t size) override;

private:
    std::map<std::pair<uint32_t, int32_t>, std::shared_ptr<const SPaintPicture>> m_ToolIcons;
};
