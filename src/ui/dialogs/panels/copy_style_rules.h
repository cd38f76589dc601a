// What "Copy Style" copies from one key to others: ten appearance groups, each a bit of one
// process-wide mask that keeps the user's choice from one opening of the dialog to the next
// (all set the first time).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

class CPanel_Button;

namespace copy_style {

inline constexpr int32_t kGroupCount = 10;

/// The check boxes in bit order.
inline constexpr std::array<const char*, kGroupCount> kGroupNames = {
    "Normal Color",       "Normal Opacity",        "Active Color",
    "Active Opacity",     "Button Style",          "Use Inline Editing",
    "Value only Display", "Overlay Assigned Picture", "Stretch Overlay Picture",
    "Preferred Label"};

/// The process-wide choice (initially every bit set).
uint64_t& Mask();

/// The group numbers 0..9 whose bit is set, in bit order.
std::vector<int32_t> SelectedItems(uint64_t mask);

/// `mask` with bit `group` set or cleared; bits beyond the ten groups stay as they are.
uint64_t WithGroup(uint64_t mask, int32_t group, bool checked);

/// Copies `groups` from `source` onto each target (the source itself and null entries are
/// skipped); the targets that changed, in order.
std::vector<CPanel_Button*> CopyToKeys(const CPanel_Button& source, std::span<CPanel_Button* const> targets,
                                       std::span<const int32_t> groups);

}  // namespace copy_style
