// Building the Norv driver's published parameters: one description record per parameter
// (name, enumeration or format, range, factor, formula), the containers made from it, and the
// clamping of a written value to the published range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ember/ember_container.h"

namespace norv {

// Nodes of the driver's subtree.
inline constexpr uint32_t kNodeSources = 1;
inline constexpr uint32_t kNodeTargets = 2;
inline constexpr uint32_t kNodeEvents = 3;
inline constexpr uint32_t kNodeDevices = 9;
inline constexpr uint32_t kNodeSdi = 10;
inline constexpr uint32_t kNodeGpcs = 11;
/// The parameter of an event node.
inline constexpr uint32_t kEventParameter = 18;
/// Debug flag "Norv": module-list and meter traces.
inline constexpr uint32_t kNorvTraceFlag = 1u << 25;

// Parameter codes more than one block uses.
inline constexpr uint16_t kCodeGpio = 0x30A0;
inline constexpr uint16_t kCodeSilenceSettings = 0xEC00;
inline constexpr uint16_t kCodeGpcLevel = 0x1351;

/// Displayed as 1/32 dB with unit.
inline constexpr const char* kFormatDb = "%.2f\xC2\xB0\ndB";
inline constexpr const char* kFormatMs = "%.2f\xC2\xB0\nms";
inline constexpr const char* kFormatWholeMs = "%d\xC2\xB0\nms";
inline constexpr const char* kFormatSeconds = "%d\xC2\xB0\ns";
/// Frequencies kept as 1638 x log10(Hz), ratios as 2048 x log10(ratio).
inline constexpr const char* kFormulaFrequency = "1638/ 10Wp\nl 1638*";
inline constexpr const char* kFormulaRatio = "2048/ 10Wp\nl 2048*";
inline constexpr const char* kOffOn = "Off\nOn";
inline constexpr const char* kNormalInverted = "Normal\nInverted";

/// How one published parameter is described.
struct SNorvDescription
{
    const char* enumeration = nullptr;
    const char* format = nullptr;
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t factor = 0;
    const char* formula = nullptr;
    bool writable = true;
    /// A command: also the trigger leaf, value always 0.
    bool command = false;
};

inline SNorvDescription GainDescription(int32_t minimum = -4096, int32_t maximum = 480)
{
    return {nullptr, kFormatDb, minimum, maximum, 32};
}
inline SNorvDescription EnumDescription(const char* enumeration, bool writable = true)
{
    SNorvDescription d;
    d.enumeration = enumeration;
    d.writable = writable;
    return d;
}
inline SNorvDescription RangeDescription(const char* format, int32_t minimum, int32_t maximum, int32_t factor = 0)
{
    return {nullptr, format, minimum, maximum, factor};
}

/// Entries of an enumeration ("a\nb" 2, "a\nb\n" 2).
int32_t EnumerationCount(const char* enumeration);

/// The value clamped to what the description publishes: its range, or 0..entries-1 of its
/// enumeration; unchanged without either.
int32_t ClampToDescription(const SNorvDescription& description, int32_t value);

/// PRIVATE number with the description (when `described`), the value (when given) and writable.
CGlow_Parameter* NewParameter(uint32_t number, std::string_view name, const SNorvDescription& description,
                              std::optional<int32_t> value, bool described = true);

/// CONTEXT number, with its identifier when one is given.
CGlow_Node* NewNode(uint32_t number, std::string_view identifier = {});

}  // namespace norv
