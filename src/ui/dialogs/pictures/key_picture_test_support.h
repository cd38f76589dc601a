// Test-only helpers of the key picture dialogs: pixel patterns, counts and strokes.
#pragma once

#include <QMouseEvent>
#include <QTest>

#include <utility>
#include <vector>

#include "panels/button_bitmap.h"
#include "ui/controls/edit_bitmap.h"

namespace key_picture_test {

/// A picture of `kind` with every `step`-th pixel of its area lit (a different one per step).
inline LcdPixelBuffer Pattern(int32_t kind, int step)
{
    LcdPixelBuffer pixels;
    pixels.Initialise(kind);
    for (int y = 0; y < pixels.Height(); ++y)
        for (int x = 0; x < pixels.Width(); ++x)
            pixels.pixels[y][x] = (y * pixels.Width() + x) % step == 0 ? 1 : 0;
    return pixels;
}

/// Lit pixels of the record.
inline int Lit(const LcdPixelBuffer& pixels)
{
    int lit = 0;
    for (size_t i = 0; i < LcdPixelBuffer::kBytes; ++i)
        lit += pixels.Data()[i] ? 1 : 0;
    return lit;
}

/// Clicks each cell (x, y) of the editor with the left button, as a person draws.
inline void PaintCells(CControl_EditBitmap& editor, const std::vector<std::pair<int, int>>& cells)
{
    const CLcdPictureEditorModel& m = editor.Model();
    for (const auto& [x, y] : cells)
    {
        const QPoint at(x * m.CellWidth() + m.CellWidth() / 2, y * m.CellHeight() + m.CellHeight() / 2);
        QTest::mousePress(&editor, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(&editor, Qt::LeftButton, Qt::NoModifier, at);
    }
}

}  // namespace key_picture_test
