#include "drivers/displays/display_setting_names.h"

#include <cstdio>

namespace display_names {

namespace {

std::string FormatNumberedName(const char* format, int32_t n)
{
    char name[48];
    std::snprintf(name, sizeof name, format, static_cast<int>(n));
    return name;
}

}  // namespace

std::string IdName(int32_t n) { return FormatNumberedName("ID-%02d", n); }
std::string OutboundIdName(int32_t n) { return FormatNumberedName("Outbound-ID-%04d", n); }
std::string OutboundModifierName(int32_t n) { return FormatNumberedName("Outbound-ID-%04d-Modifier", n); }
std::string InboundIdName(int32_t n) { return FormatNumberedName("Inbound-ID-%04d", n); }
std::string PipName(int32_t n) { return FormatNumberedName("PiP-%02d", n); }

std::string ProbelSlotName(int32_t slot)
{
    return slot < kProbelSlotsPerSide ? FormatNumberedName("ID-%02d-L", slot)
                                      : FormatNumberedName("ID-%02d-R", slot - kProbelSlotsPerSide);
}

}  // namespace display_names
