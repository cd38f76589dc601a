// The rules of "Panel Properties" without its widgets: the two timeout tables and their combo
// positions, the selection style's list position, the quick launch groups offered, and the
// checks OK makes before the values are taken.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct SPanelProperties;

namespace panel_properties {

/// "Return to "Idle" Page after:" in seconds; the combo position is the index.
inline constexpr std::array<uint32_t, 9> kIdleTimeouts = {0, 5, 10, 20, 30, 60, 120, 300, 600};
inline constexpr std::array<const char*, 9> kIdleTexts = {
    "Never", "5 Seconds", "10 Seconds", "20 Seconds", "30 Seconds", "1 Minute", "2 Minutes", "5 Minutes", "10 Minutes"};
/// "Switch to dark after:" in seconds.
inline constexpr std::array<uint32_t, 9> kDarkTimeouts = {0, 30, 60, 120, 300, 600, 1800, 3600, 7200};
inline constexpr std::array<const char*, 9> kDarkTexts = {
    "Never", "30 Seconds", "1 Minute", "2 Minutes", "5 Minutes", "10 Minutes", "30 Minutes", "1 Hour", "2 Hours"};
inline constexpr std::array<const char*, 3> kSelectionStyles = {"Default", "Rotating Black/White", "Pulsating Blue"};

inline constexpr int32_t kMaxNumber = 9999;
inline constexpr int32_t kMaxOffset = 999;
inline constexpr size_t kMaxGroupLength = 32;

/// String 255.
inline constexpr char kStringNameMissing[] = "Please, specify a unique name.";

/// The largest position whose value is not greater than `seconds` (0 when none).
int32_t TimeoutIndex(std::span<const uint32_t> table, uint32_t seconds);
/// The seconds of a position (a position outside the table: 0, "Never").
uint32_t TimeoutSeconds(std::span<const uint32_t> table, int32_t index);

/// The panel keeps the list position minus one; a stored value outside the list shows "Default".
int32_t SelectionStyleIndex(int32_t stored);
int32_t StoredSelectionStyle(int32_t index);

/// The groups offered in "Quick Launch Group:": the non-empty ones in order, each once (two
/// spellings that differ only in case are one group, the first kept).
std::vector<std::string> QuickLaunchGroups(const std::vector<std::string>& groups);

/// What OK refuses, in the order it looks.
enum class ERefusal
{
    None,
    Number,        ///< outside 1..9999 (0 stays allowed for a software panel that has it)
    Name,          ///< empty: string 255
    Group,         ///< longer than 32 characters
    EncoderOffset, ///< outside 0..999
    EncoderLedOffset,
    SplitAfter,    ///< outside 0..999 while "Joined Panel, split after" is set
};

/// `softwarePanel`: the panel edited has number 0, which it may keep.
ERefusal Check(const SPanelProperties& values, bool softwarePanel);
/// The message of a refusal (the class library's wording for the ranges).
std::string RefusalText(ERefusal refusal);

}  // namespace panel_properties
