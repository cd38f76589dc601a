// A number in the settings with the range it must keep: settings that set a count, a size or a
// retention period are checked against their range where they are read, so that no stored value
// (a typo, a value an older build allowed) silences the program or deletes what it keeps.
#pragma once

#include <cstdint>
#include <string>

/// A number setting, its range and the value a missing one has.
struct SNumberSetting
{
    const char* name;
    int64_t minimum;
    int64_t maximum;
    int64_t fallback;
};

/// What a stored value outside the range becomes.
enum class ENumberOutOfRange
{
    Clamp,       ///< the nearer end of the range
    UseDefault,  ///< the setting's fallback
};

/// The value to use and, when the stored one was out of range, what to say about it.
struct SCheckedNumber
{
    int64_t value = 0;
    /// "\"<name>\" <stored> is outside <min>..<max>; <value> is used" (with "the default" when
    /// the fallback is used); empty for a value in range.
    std::string problem;
};

SCheckedNumber CheckNumberSetting(const SNumberSetting& setting, int64_t stored, ENumberOutOfRange rule);
