// The names under which the display drivers read their bindings from the connection's settings,
// and under which the settings dialogs store them: one function per name family, so the driver
// and the dialog cannot disagree on a format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace display_names {

/// "ID-%02d": the older (and the plain display drivers') binding of display n.
std::string IdName(int32_t n);
/// "Outbound-ID-%04d": the signal whose label goes out at ID n.
std::string OutboundIdName(int32_t n);
/// "Outbound-ID-%04d-Modifier": the label modifier of outbound ID n.
std::string OutboundModifierName(int32_t n);
/// "Inbound-ID-%04d": the signal that takes the label arriving at ID n.
std::string InboundIdName(int32_t n);

/// The Pro-Bel display's slots: "ID-%02d-L" for the left ones (0 .. 7), "ID-%02d-R" for the right
/// ones (8 .. 15, counted again from 0).
inline constexpr int32_t kProbelSlotsPerSide = 8;
std::string ProbelSlotName(int32_t slot);
/// "PiP-%02d": the signal of picture n of a splitter.
std::string PipName(int32_t n);

/// "Unit %d/" followed by `suffix`: a setting of one unit of a multiviewer splitter.
std::string UnitSettingName(int32_t unit, std::string_view suffix);
/// The suffix that marks a multiviewer unit present (spelled so).
inline constexpr const char* kUnitPresentSuffix = "Identifer";

/// "Unit-%03d, ID-%04d": display ID n of unit u of a units display (VTS).
std::string UnitIdName(int32_t unit, int32_t id);
/// The unit and ID of a name beginning with "unit-" (any case): the numbers after its first and
/// its second "-" (each bounded); false for another name or one without a second "-".
bool ParseUnitIdName(std::string_view name, int32_t& unit, int32_t& id);

/// Label modifier of an outbound ID: the label type in the low 8 bits, this bit set for the
/// target's label instead of the source's.
inline constexpr uint32_t kModifierUseTarget = 0x80000000u;
inline constexpr uint32_t kModifierTypeMask = 0xFFu;

}  // namespace display_names
