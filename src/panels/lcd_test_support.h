#pragma once

// Test-only helpers of the key-picture tests; included only by *_test.cpp.

#include "panels/button_bitmap.h"

namespace lcd_test {

/// Lit pixels of rows first .. end-1 of the whole 64-column buffer.
inline int LitInRows(const LcdPixelBuffer& pixels, int first = 0, int end = LcdPixelBuffer::kRows)
{
    int lit = 0;
    for (int r = first; r < end; ++r)
        for (int c = 0; c < LcdPixelBuffer::kColumns; ++c)
            lit += pixels.pixels[r][c];
    return lit;
}

}  // namespace lcd_test
