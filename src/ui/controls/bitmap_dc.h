// CBitmapDC: a memory drawing surface (an image with a painter on it) for flicker-free painting
// and for pictures made in code; DrawHatchedRect: a fill with 45-degree hatch lines.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>

#include <memory>

class QPaintDevice;

class CBitmapDC
{
public:
    /// Compatible with the screen, without a bitmap yet.
    CBitmapDC();
    /// Compatible with `reference` (its device pixel ratio); without a bitmap yet.
    explicit CBitmapDC(const QPaintDevice* reference);
    /// Draws into `image`, which stays the caller's.
    explicit CBitmapDC(QImage* image);
    ~CBitmapDC();
    CBitmapDC(const CBitmapDC&) = delete;
    CBitmapDC& operator=(const CBitmapDC&) = delete;

    /// Makes an owned bitmap of that size (32 bits per pixel) and selects it; false for an empty
    /// or too large size (the previous bitmap stays).
    bool CreateBitmap(int width, int height);
    /// The selected bitmap; null before CreateBitmap (first two constructors).
    QImage* GetBitmapHandle() const { return m_Image; }
    /// The painter on the bitmap; only valid while a bitmap is selected.
    QPainter& Painter() { return m_Painter; }
    bool HasBitmap() const { return m_Image != nullptr; }

private:
    void Select(QImage* image);

    qreal m_DevicePixelRatio = 1.0;
    std::unique_ptr<QImage> m_Owned;
    QImage* m_Image = nullptr;
    QPainter m_Painter;
};

/// Fills `rect` with `fill` and draws one-pixel lines in `line` every 8 pixels from upper left to
/// lower right at 45 degrees, cut to the rectangle (the lines of HatchLines).
void DrawHatchedRect(QPainter& painter, const QRect& rect, const QColor& fill, const QColor& line);
