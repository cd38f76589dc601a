// What the in-place cell editors share without Qt: the edit record an owner hands to an editor
// and gets back, the ways an edit ends, the number an edited text gives, and where the choice
// list drops down.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/utility.h"

/// How an edit ended (the result's second value).
enum class EEditEnd : int
{
    FocusLost = 3,
    Tab = 9,
    Enter = 13,  ///< also every end of the choice list
};

/// The record of one cell edit. The owner fills it to start; the editor keeps a copy and hands
/// that copy back with the result.
struct SEditRecord
{
    uint32_t mask = 0;
    int32_t iItem = 0;     ///< row, passed through
    int32_t iSubItem = 0;  ///< column, passed through
    uint32_t state = 0;
    uint32_t stateMask = 0;
    /// On start the text shown; in the edit field's result the edited text; none in the list's.
    std::optional<std::string> pszText;
    /// On the list's start the entry to preselect; in the edit field's result the text as a
    /// number; in the list's result the chosen entry's data (-1 none).
    int32_t iImage = 0;
    int64_t lParam = 0;
    int32_t iIndent = 0;
    int32_t iGroupId = 0;
};

/// The text read as a base-10 integer as the C library reads it: leading blanks and a sign
/// accepted, reading stops at the first non-digit, 0 when it does not begin with a number. A
/// value beyond 32 bits saturates to INT32_MIN or INT32_MAX.
int32_t EditTextToInteger(std::string_view text);

/// Where the choice list drops down, in screen coordinates.
struct SDropListPlacement
{
    SScreenRect rect;
    bool scrollBar = false;  ///< the list is cut to the room below the cell
};

/// The choice list under `cell` (screen coordinates): n entries of `entryHeight` plus 2; when
/// fewer pixels are left to the monitor's bottom, that room but at most 100 pixels, and a
/// scroll bar's width more. It starts 8 pixels left of the smaller of the cell's left edge and
/// its right edge less the list width, ends at the cell's right edge, and its top overlaps the
/// cell's bottom by one pixel.
SDropListPlacement PlaceDropList(const SScreenRect& cell, int entries, int entryHeight, int widestEntry,
                                 int monitorBottom, int scrollBarWidth);
