// Conversions of the gadget parameters' doubles into integers that never overflow: a value
// beyond the target's range gives its nearest limit, NaN gives 0 (a plain cast of either is
// undefined behaviour).
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

/// Truncated toward zero; saturated at the limits; NaN is 0.
inline int64_t SaturateToInt64(double x)
{
    if (std::isnan(x))
        return 0;
    // 2^63 is exactly representable; every double below it converts.
    constexpr double kLimit = 9223372036854775808.0;
    if (x >= kLimit)
        return std::numeric_limits<int64_t>::max();
    if (x <= -kLimit)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(x);
}

/// Truncated toward zero; saturated at the limits; NaN is 0.
inline int32_t SaturateToInt32(double x)
{
    if (std::isnan(x))
        return 0;
    if (x >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (x <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

/// Rounded half away from zero, then saturated as SaturateToInt64.
inline int64_t RoundToInt64(double x)
{
    return SaturateToInt64(x < 0 ? x - 0.5 : x + 0.5);
}

/// The number at the start of a text (after blanks and a "+"), with "." as the decimal point
/// whatever the locale; 0.0 when the text does not begin with one.
inline double ReadLeadingReal(std::string_view text)
{
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string_view::npos)
        return 0.0;
    if (text[i] == '+')
        ++i;
    double value = 0.0;
    const auto result = std::from_chars(text.data() + i, text.data() + text.size(), value);
    if (result.ec == std::errc::result_out_of_range)
    {
        // Too large, or too small to be told from 0 (a negative exponent).
        const std::string_view number(text.data() + i, static_cast<size_t>(result.ptr - (text.data() + i)));
        if (number.find("e-") != std::string_view::npos || number.find("E-") != std::string_view::npos)
            return 0.0;
        return text[i] == '-' ? -HUGE_VAL : HUGE_VAL;
    }
    return result.ec == std::errc() ? value : 0.0;
}

/// The decimal integer at the start of a text (after blanks and a "+"), saturated; 0 when the
/// text does not begin with one.
inline int64_t ReadLeadingInteger(std::string_view text)
{
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string_view::npos)
        return 0;
    if (text[i] == '+')
        ++i;
    int64_t value = 0;
    const auto result = std::from_chars(text.data() + i, text.data() + text.size(), value);
    if (result.ec == std::errc::result_out_of_range)
        return text[i] == '-' ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return result.ec == std::errc() ? value : 0;
}
