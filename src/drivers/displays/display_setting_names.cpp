/*
 * Builds the setting names by printf formats and takes the unit and ID name apart again. The
 * builders with one number share a single formatting helper, and the parser is looser than its
 * builder: it accepts either case and does not look at the text between the two numbers.
 */
#include "drivers/displays/display_setting_names.h"

#include <cctype>
#include <cstdio>

namespace display_names {

namespace {

std::string FormatNumberedName(const char* format, int32_t n)
{
    // Room for the longest format used here: "Outbound-ID-%04d-Modifier" has 21 fixed characters
    // and an int takes at most 11.
    char name[48];
    std::snprintf(name, sizeof name, format, static_cast<int>(n));
    return name;
}

}  // namespace

std::string IdName(int32_t n) { return FormatNumberedName("ID-%02d", n); }
std::string OutboundIdName(int32_t n) { return FormatNumberedName("Outbound-ID-%04d", n); }
std::string OutboundModifierName(int32_t n) { return FormatNumberedName("Outbound-ID-%04d-Modifier", n); }
std::string InboundIdName(int32_t n) { return FormatNumberedName("Inbound-ID-%04d", n); }
std::string UnitSettingName(int32_t unit, std::string_view suffix)
{
    return FormatNumberedName("Unit %d/", unit) + std::string(suffix);
}

std::string UnitIdName(int32_t unit, int32_t id)
{
    char name[48];
    std::snprintf(name, sizeof name, "Unit-%03d, ID-%04d", static_cast<int>(unit), static_cast<int>(id));
    return name;
}

// "Unit-003, ID-0012" gives unit 3 and ID 12. On false, both outputs keep their former values.
bool ParseUnitIdName(std::string_view name, int32_t& unit, int32_t& id)
{
    constexpr std::string_view kUnitPrefix = "unit-";
    if (name.size() < kUnitPrefix.size())
        return false;
    for (size_t i = 0; i < kUnitPrefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != kUnitPrefix[i])
            return false;
    const size_t second = name.find('-', kUnitPrefix.size());
    if (second == std::string_view::npos)
        return false;
    const auto number = [&](size_t from) {
        int64_t value = 0;
        // The bound is tested before each digit is added, so the value ends at 9999999 at most and
        // fits int32_t. Without a digit at `from` the result is 0.
        for (size_t i = from; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])) && value < 1000000; ++i)
            value = value * 10 + (name[i] - '0');
        return static_cast<int32_t>(value);
    };
    unit = number(kUnitPrefix.size());
    id = number(second + 1);
    return true;
}

std::string PipName(int32_t n) { return FormatNumberedName("PiP-%02d", n); }

std::string ProbelSlotName(int32_t slot)
{
    // Slot 7 gives "ID-07-L" and slot 9 gives "ID-01-R".
    return slot < kProbelSlotsPerSide ? FormatNumberedName("ID-%02d-L", slot)
                                      : FormatNumberedName("ID-%02d-R", slot - kProbelSlotsPerSide);
}

}  // namespace display_names
