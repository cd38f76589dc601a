/*
 * Splits a provider's format line into prefix, conversion and suffix, then prints a number between
 * the two literal parts. The parser rebuilds the conversion piece by piece, so snprintf is handed
 * that string and not the line itself. A caller may parse once and reuse the struct for many
 * values, or pass the line, which is then parsed on every call. A failed parse returns a default
 * struct with valid false, which the formatter answers with the fixed error text.
 */
#include "gadgets/gadget_value_format.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "gadgets/gadget_numbers.h"

namespace gadget_format_detail {

constexpr int kMaxWidth = 64;
constexpr int kMaxPrecision = 64;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

/// Appends the digits at `i` to `out`; false when their number exceeds `limit`.
bool ReadBounded(std::string_view line, size_t& i, int limit, std::string& out)
{
    int value = 0;
    const size_t start = i;
    while (i < line.size() && IsDigit(line[i]))
    {
        value = value * 10 + (line[i] - '0');
        // Checked after each digit, so a digit run of any length cannot overflow int: with limit
        // 64, "1000" stops at 100.
        if (value > limit)
            return false;
        ++i;
    }
    // No digits at all is also a success, which makes width and precision optional: "%d" and "%.f"
    // both pass.
    out.append(line.substr(start, i - start));
    return true;
}

}  // namespace gadget_format_detail

SGadgetNumberFormat ParseGadgetNumberFormat(std::string_view line)
{
    using namespace gadget_format_detail;
    SGadgetNumberFormat format;
    bool found = false;
    for (size_t i = 0; i < line.size();)
    {
        std::string& literal = found ? format.suffix : format.prefix;
        if (line[i] != '%')
        {
            literal += line[i++];
            continue;
        }
        // Handled before the test for a second conversion, so "%d%%" stays valid with "%" as its
        // suffix.
        if (i + 1 < line.size() && line[i + 1] == '%')
        {
            literal += '%';
            i += 2;
            continue;
        }
        if (found)
            return {};  // a second conversion
        ++i;
        std::string conversion = "%";
        // strchr also matches the terminator of its search string, hence the extra test that keeps
        // a null character from counting as a flag.
        while (i < line.size() && std::strchr("-+ #0", line[i]) && line[i] != '\0')
            conversion += line[i++];
        if (!ReadBounded(line, i, kMaxWidth, conversion))
            return {};
        if (i < line.size() && line[i] == '.')
        {
            conversion += line[i++];
            if (!ReadBounded(line, i, kMaxPrecision, conversion))
                return {};
        }
        while (i < line.size() && std::strchr("hlLqjzt", line[i]) && line[i] != '\0')
            ++i;  // the argument's type is ours to choose
        if (i >= line.size())
            return {};
        const char letter = line[i++];
        if (std::strchr("diouxX", letter))
        {
            format.integer = true;
            // Matches the long long that FormatGadgetNumber passes for integer conversions.
            conversion += "ll";
        }
        else if (!std::strchr("eEfFgGaA", letter))
            return {};
        conversion += letter;
        format.conversion = std::move(conversion);
        found = true;
    }
    format.valid = found;
    if (!found)
        return {};
    return format;
}

std::string FormatGadgetNumber(const SGadgetNumberFormat& format, double value)
{
    if (!format.valid)
        return std::string(kIllFormattedFormat);
    char buffer[256];
    const auto print = [&](char* out, size_t size) {
        // The conversion was rebuilt from checked parts above; it is never outside text.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        return format.integer ? std::snprintf(out, size, format.conversion.c_str(),
                                              static_cast<long long>(SaturateToInt64(value)))
                              : std::snprintf(out, size, format.conversion.c_str(), value);
#pragma GCC diagnostic pop
    };
    // snprintf returns the full length even when the output was cut, so this first call also
    // measures.
    const int length = print(buffer, sizeof buffer);
    if (length < 0)
        return std::string(kIllFormattedFormat);
    std::string number;
    // Strictly less, because the terminating null needs a place too.
    if (static_cast<size_t>(length) < sizeof buffer)
        number.assign(buffer, static_cast<size_t>(length));
    else
    {
        // "%.64f" with 1e300 needs 366 characters, so 367 bytes are taken and the number is
        // printed again.
        std::vector<char> large(static_cast<size_t>(length) + 1);
        print(large.data(), large.size());
        number.assign(large.data(), static_cast<size_t>(length));
    }
    return format.prefix + number + format.suffix;
}

std::string FormatGadgetNumber(std::string_view line, double value)
{
    return FormatGadgetNumber(ParseGadgetNumberFormat(line), value);
}
