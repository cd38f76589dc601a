// The panel bus's second bank of key-lamp colour codes (16 bits each, entries 0..27), used for
// some panel models; the service console reads and tunes it ("x"). Process-wide; any thread.
#pragma once

#include <cstdint>

inline constexpr int kPanelBusLampColourCount = 28;

/// Entry `index` of the second bank; 0 outside 0..27.
uint16_t GetPanelBusLampColour(int index);
/// Sets entry `index`; false (nothing changed) outside 0..27.
bool SetPanelBusLampColour(int index, uint16_t value);
