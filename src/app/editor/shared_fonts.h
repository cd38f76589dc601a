// The nine shared fonts of the editor, all face "ARIAL" (Liberation Sans stands in for it) at
// normal weight: character heights 16, 14, 11, 11 (not antialiased) and 10 pixels, and the same
// 16, 14, 11 and 10 turned vertical (escapement 900: drawn rotated by 90 degrees).
#pragma once

#include <QFont>

#include <cstddef>

struct SSharedFont
{
    QFont font;
    /// Tenths of a degree, counter-clockwise (0 or 900).
    int escapement = 0;
};

/// Makes the nine fonts (start-up; again: nothing changes).
void CreateSharedFonts();
/// Font `number` (1..9); font 3 for a number out of range.
const SSharedFont& GetSharedFont(size_t number);
