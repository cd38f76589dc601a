/*
 * Converts between a packed tally map value and its separate choices. Both directions share one
 * colour byte, which mode 2 places at bit 0 and the other modes at bit 8. Packing turns colour
 * choices outside 0..3 into 0, while unpacking masks each field to two bits.
 */
#include "comm/tally_map_calculator.h"

namespace {

uint32_t TallyField(int choice) { return choice >= 0 && choice <= 3 ? static_cast<uint32_t>(choice) : 0u; }

// The 8-bit colour byte: brightness, left, text, right from the top.
uint32_t ColourByte(const STallyMapChoices& c)
{
    // Brightness 3, left 0, text 1 and right 2 give 192 + 0 + 4 + 2 = 198 (0xC6).
    return TallyField(c.brightness) * 64 + TallyField(c.left) * 16 + TallyField(c.text) * 4 + TallyField(c.right);
}

void SplitColourByte(uint32_t byte, STallyMapChoices& c)
{
    c.right = static_cast<int>(byte & 3u);
    c.text = static_cast<int>((byte >> 2) & 3u);
    c.left = static_cast<int>((byte >> 4) & 3u);
    c.brightness = static_cast<int>((byte >> 6) & 3u);
}

}  // namespace

STallyMapChoices UnpackTallyMap(int mode, uint32_t value)
{
    STallyMapChoices choices;
    if (mode == 2)
    {
        choices.tally = 0;
        SplitColourByte(value & 0xFFu, choices);
        return choices;
    }
    choices.tally = (value & 4u) ? 3 : (value & 2u) ? 2 : (value & 1u) ? 1 : 0;
    SplitColourByte((value >> 8) & 0xFFu, choices);
    return choices;
}

uint32_t PackTallyMap(int mode, const STallyMapChoices& choices, uint32_t previous)
{
    const uint32_t colours = ColourByte(choices);
    if (mode == 2)
        return colours;
    if (choices.tally < 0)
        return previous;
    // Tally 3 becomes 1 << 2 = 4; 0 and numbers above 3 set no bit.
    const uint32_t tally = choices.tally >= 1 && choices.tally <= 3 ? 1u << (choices.tally - 1) : 0u;
    return tally + colours * 256;
}
