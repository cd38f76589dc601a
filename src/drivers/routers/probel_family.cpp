#include "drivers/routers/probel_family.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>

#include "platform/text_encoding.h"

namespace probel {

void ParsePriorityName(std::string_view text, std::string& name, int16_t& priority)
{
    // As a decimal string-to-number conversion reads it: blanks, a sign, digits.
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Saturated to 32 bits as the conversion does, then the low 16 bits.
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{INT32_MAX} + 1);
    value = negative ? -value : std::min<int64_t>(value, INT32_MAX);
    priority = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(static_cast<int32_t>(value))));
    const size_t colon = text.find(':');
    name = colon == std::string_view::npos ? std::string() : std::string(text.substr(colon + 1));
}

}  // namespace probel
