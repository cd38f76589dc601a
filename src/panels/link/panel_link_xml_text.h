// Reading the texts of the panel's XML commands: element text, numbers without the locale (a
// number out of range for its type counts as none), shared by the command handlers.
#pragma once

#include <pugixml.hpp>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/text_compare.h"
#include "core/trace.h"

namespace panel_link_xml_text {

/// The concatenated text and CDATA children of an element (a sender may split its text).
inline std::string ElementText(const pugi::xml_node& element)
{
    std::string text;
    for (const pugi::xml_node& child : element.children())
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            text += child.value();
    return text;
}

inline std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsAsciiBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsAsciiBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

/// A number of the base (blanks around it allowed, a "+" before a decimal one and a "0x" before a
/// hexadecimal one); nothing for any other text or one out of range for T.
template <class T>
std::optional<T> ParseNumber(std::string_view text, int base)
{
    text = Trimmed(text);
    if (base == 10 && !text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

inline std::optional<int32_t> ParseDecimal(std::string_view text) { return ParseNumber<int32_t>(text, 10); }
inline std::optional<uint64_t> ParseHex64(std::string_view text) { return ParseNumber<uint64_t>(text, 16); }
/// The numbers where a text that is no number counts as 0.
inline int32_t DecimalOrZero(std::string_view text) { return ParseDecimal(text).value_or(0); }
inline uint64_t Hex64OrZero(std::string_view text) { return ParseHex64(text).value_or(0); }

/// Calls `take(child, text)` for each child element, traced "<prefix>: <name>: <text>".
template <class Take>
void ForEachTracedChild(const pugi::xml_node& element, const char* prefix, Take&& take)
{
    for (const pugi::xml_node& child : element.children())
    {
        if (child.type() != pugi::node_element)
            continue;
        const std::string text = ElementText(child);
        TracePlain("%s: %s: %s", prefix, child.name(), text.c_str());
        take(child, text);
    }
}

}  // namespace panel_link_xml_text
