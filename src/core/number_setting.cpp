/*
 * Checks one stored number against its setting's range and, when it lies outside, picks a
 * replacement by the caller's rule and words a message about it.
 */
#include "core/number_setting.h"

#include <algorithm>

SCheckedNumber CheckNumberSetting(const SNumberSetting& setting, int64_t stored, ENumberOutOfRange rule)
{
    SCheckedNumber checked;
    if (stored >= setting.minimum && stored <= setting.maximum)
    {
        checked.value = stored;
        return checked;
    }
    const bool clamp = rule == ENumberOutOfRange::Clamp;
    // std::clamp needs minimum <= maximum; the fallback is taken as it stands, without a range
    // check.
    checked.value = clamp ? std::clamp(stored, setting.minimum, setting.maximum) : setting.fallback;
    checked.problem = "\"" + std::string(setting.name) + "\" " + std::to_string(stored) + " is outside " +
                      std::to_string(setting.minimum) + ".." + std::to_string(setting.maximum) + "; " +
                      (clamp ? "" : "the default ") + std::to_string(checked.value) + " is used";
    return checked;
}
