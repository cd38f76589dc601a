// Helpers of the Pro-Bel router drivers (SW-P-08 and its studio variants): the bracketed form
// of a name and the "priority:name" holder texts of users and reservations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "drivers/routers/router_helpers.h"

namespace probel {

using router_helpers::BracketLabel;

/// A holder text "priority:name". The priority is the text's leading decimal number (blanks and a
/// sign allowed before it, 0 when there is none) taken as signed 16-bit; the name is what follows
/// the first colon, empty when the text has none.
void ParsePriorityName(std::string_view text, std::string& name, int16_t& priority);

/// Matrix in bits 4-7, level in bits 0-3.
inline constexpr uint8_t MatrixLevelByte(int matrix, int level)
{
    return static_cast<uint8_t>(((matrix & 0x0F) << 4) | (level & 0x0F));
}

}  // namespace probel
