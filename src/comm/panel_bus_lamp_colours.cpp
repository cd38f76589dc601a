/*
 * Keeps one table of 16-bit values behind a bounds-checked getter and setter, usable from several
 * threads without a lock.
 */
#include "comm/panel_bus_lamp_colours.h"

#include <array>
#include <atomic>

namespace panel_bus_lamp_colours_detail {

// Relaxed atomics keep each entry whole but set no order between entries.
std::array<std::atomic<uint16_t>, kPanelBusLampColourCount> g_Colours{};

}  // namespace panel_bus_lamp_colours_detail

uint16_t GetPanelBusLampColour(int index)
{
    if (index < 0 || index >= kPanelBusLampColourCount)
        return 0;
    return panel_bus_lamp_colours_detail::g_Colours[static_cast<size_t>(index)].load(std::memory_order_relaxed);
}

bool SetPanelBusLampColour(int index, uint16_t value)
{
    if (index < 0 || index >= kPanelBusLampColourCount)
        return false;
    panel_bus_lamp_colours_detail::g_Colours[static_cast<size_t>(index)].store(value, std::memory_order_relaxed);
    return true;
}
