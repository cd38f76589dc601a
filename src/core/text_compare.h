// Case-insensitive comparison of names and keywords (ASCII letters only, never the locale: keys,
// switches, protocol names and settings are compared the same way on every machine).
#pragma once

#include <string_view>

constexpr char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// True for the blanks of the C locale: space, tab, line feed, vertical tab, form feed, return.
constexpr bool IsAsciiBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/// True when both texts are equal ignoring the case of ASCII letters.
constexpr bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

/// Orders texts ignoring the case of ASCII letters (for maps keyed like the settings' names).
struct SLessNoCase
{
    constexpr bool operator()(std::string_view a, std::string_view b) const
    {
        const size_t common = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < common; ++i)
            if (AsciiLower(a[i]) != AsciiLower(b[i]))
                return AsciiLower(a[i]) < AsciiLower(b[i]);
        return a.size() < b.size();
    }
};
