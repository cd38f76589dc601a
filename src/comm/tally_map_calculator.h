// The tally map calculator: a tally map value composed from named choices. The value drives a
// display's TSL 3.1 tally bit and the 2-bit colour fields of its left tally, text and right
// tally and its brightness:
//
//     mode 0, 1:  bits 0..2 tally 1..3 (one bit), 8-9 right, 10-11 text, 12-13 left, 14-15 brightness
//     mode 2:     bits 0-1 right, 2-3 text, 4-5 left, 6-7 brightness (no tally bit)
//
// Packing replaces the whole value, so bits above the layout become 0. In mode 0 the colour and
// brightness choices are shown but not editable; their values still go into the result.
#pragma once

#include <array>
#include <cstdint>

/// The calculator's choices (indexes into the entry lists below).
struct STallyMapChoices
{
    /// 0 "Tally idle", 1..3 "Tally 1 (red)" .. "Tally 3 (amber)"; -1 none chosen.
    int tally = 0;
    int left = 0;        ///< 0 "black (idle)", 1 "red", 2 "green", 3 "amber"
    int text = 0;        ///< as left
    int right = 0;       ///< as left
    int brightness = 0;  ///< 0..3

    bool operator==(const STallyMapChoices&) const = default;
};

/// The entries of the tally choice ("TSL 3 Tally:"), of the three colour choices and of the
/// brightness choice, in order.
inline constexpr std::array<const char*, 4> kTallyMapTallyEntries = {"Tally idle", "Tally 1 (red)", "Tally 2 (green)",
                                                                     "Tally 3 (amber)"};
inline constexpr std::array<const char*, 4> kTallyMapColourEntries = {"black (idle)", "red", "green", "amber"};
inline constexpr std::array<const char*, 4> kTallyMapBrightnessEntries = {"0", "1", "2", "3"};

/// The choices a value shows in a mode (0, 1 or 2; others as 0). The highest tally bit wins.
STallyMapChoices UnpackTallyMap(int mode, uint32_t value);
/// The value of the choices in a mode. In modes 0 and 1 a tally of -1 (none chosen) keeps
/// `previous`. Choices outside 0..3 count as 0.
uint32_t PackTallyMap(int mode, const STallyMapChoices& choices, uint32_t previous);
/// Whether the colour and brightness choices can be edited (all modes but 0).
inline bool AreTallyMapColoursEditable(int mode) { return mode != 0; }
/// Whether the tally choice can be edited (modes 0 and 1).
inline bool IsTallyMapTallyEditable(int mode) { return mode != 2; }
