// What the GPI dialogs decide, without Qt: the number check of "GP-I/O-Properties" (a first
// number and the count of names a pattern makes, against the GPIs the document's table already
// binds), its enumeration line, the settings record the dialog loads from and applies to a GPI,
// the from/to/amount arithmetic of the range dialog and the GPI editor's delay rule.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/color.h"

class CGpi;

namespace gpi_dialog {

/// The highest GPI number a range of new GPIs may reach.
inline constexpr int32_t kLastNumber = 65535;
/// The number edit's limit (one past the last number, so that it can be refused with a text).
inline constexpr int32_t kNumberLimit = 65536;
/// Names the dialog expands a pattern into for its check and its enumeration.
inline constexpr int kMaxShownNames = 200;
/// Copies one "Copy GPI" makes at most.
inline constexpr int kMaxCopies = 999;
/// Characters of a group or range name.
inline constexpr int kMaxGroupName = 12;

enum class ENumberStatus
{
    Ok = 0,
    OutOfRange = 1,
    Overlaps = 2,
};

struct SNumberCheck
{
    ENumberStatus status = ENumberStatus::Ok;
    int32_t first = 0;
    int32_t last = 0;
    /// The line beside the number (empty for one free number).
    std::string text;
};

/// Checks `number` .. `number` + `count` - 1 (a count below 1 counts as 1): out of range below 1
/// or past 65535, overlapping when `taken(n)` holds for one of them.
SNumberCheck CheckNumbers(int32_t number, int32_t count, const std::function<bool(int32_t)>& taken);

/// The names a pattern stands for (at most 200); empty when it does not expand.
std::vector<std::string> ExpandNames(const std::string& pattern);

/// "Resulting Enumeration:": each name with its blanks collapsed and shown as middle dots, in
/// double quotes, joined by ", "; once a further name would not fit `available` (as `width`
/// measures) with a trailing ", ...", the list ends with ", ..." instead.
std::string EnumerationText(const std::vector<std::string>& names, const std::function<int(const std::string&)>& width,
                            int available);

/// The default colours of a state: black text on `background`, steady, its palette colour.
ColorSet DefaultColors(ColorValue background);

/// Everything "GP-I/O-Properties" edits of one GPI.
struct SGpiSettings
{
    int32_t number = 1;
    std::string name;
    std::string comment;
    bool setTrueOnStartup = false;
    bool persistent = false;
    bool enableReporting = false;
    bool enableColorPreset = false;
    bool suppressDefaultLogging = false;
    bool signalledWhenFalse = false;
    std::string logSignalled;
    std::string logNotSignalled;
    std::string instructions;
    ColorSet notSignalled = DefaultColors(0x00FF00);
    ColorSet signalled = DefaultColors(0x0000FF);
    /// "Persistent *" may change: an output with nothing bound to it.
    bool persistentEditable = true;
    /// "Set to "True" on Startup *" may change: nothing bound to the GPI.
    bool startupEditable = true;
};

/// The settings of an existing GPI.
SGpiSettings LoadSettings(const CGpi& gpi);
/// Writes the settings into the GPI (its number only when `withNumber`); a persistent GPI is not
/// also set at start-up. Call under the engine lock.
void ApplySettings(const SGpiSettings& settings, CGpi& gpi, bool withNumber);

/// The range dialog: "to" from "From:" and "Amount:", and the amount from both ends.
inline int32_t RangeTo(int32_t from, int32_t amount) { return from + amount - 1; }
inline int32_t RangeAmount(int32_t from, int32_t to) { return to - from + 1; }

}  // namespace gpi_dialog
