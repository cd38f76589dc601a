// Names of a router connection's layer-binding settings, written and parsed in one place so the
// driver that reads them and the editor that writes them never drift apart.
//
//     "Layer-%02d/Local"                 per driver layer: the Local flag of its binding record
//     "Layer-%02d/Associated"            association 0: RSN text of a matrix layer
//     "Layer-%02d/Associated %d"         association 1..31
//     "Layer-%02d/Parameters %d/<field>" per association, editor values the base does not read
//     "Layer-%02d/<option>"              further per-layer options (kOption* below, among others)
//
// Layers 100 and up (protocols with up to 251 driver layers) are written with three digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace layer_binding {

/// Associations per driver layer (the main one and 31 aliases).
inline constexpr int kMaxAssociations = 32;

enum class Kind : uint8_t
{
    Local,
    Associated,
    Parameter,
    Delay,
    Store,
};

/// One parsed setting name.
struct Name
{
    Kind kind = Kind::Local;
    int layer = 0;            // 0..999 (two digits as written, three from 100 on)
    int association = 0;      // Associated and Parameter only
    std::string field;        // Parameter only: "OffsetSources", ...
    friend bool operator==(const Name&, const Name&) = default;
};

/// The editor's per-association fields under "Parameters %d/".
inline constexpr std::string_view kParameterFields[] = {"OffsetSources", "OffsetTargets", "TargetMinimum",
                                                         "TargetMaximum", "SourceMinimum", "SourceMaximum"};

/// Options a layer option page of the editor writes (below the layer's prefix) and drivers read.
inline constexpr std::string_view kOptionDelay = "Delay";
inline constexpr std::string_view kOptionStore = "Store";
inline constexpr std::string_view kOptionIdentifier = "Identifier";
inline constexpr std::string_view kOptionType = "Type";
inline constexpr std::string_view kOptionNoSpontaneous = "Disable Spontaneous Connection Notifications";

/// "Layer-%02d/": what every setting name of a driver layer begins with; empty out of range.
std::string LayerPrefix(int layer);
/// LayerPrefix(layer) followed by `option` (any further per-layer setting).
std::string OptionName(int layer, std::string_view option);

/// The setting name of `name`; empty when the layer or association is out of range or the
/// parameter field is not one of kParameterFields.
std::string Format(const Name& name);
std::string LocalName(int layer);
std::string AssociatedName(int layer, int association);
std::string ParameterName(int layer, int association, std::string_view field);
std::string DelayName(int layer);
std::string StoreName(int layer);

/// Parses a setting name written by Format (letter case of the words ignored); nullopt for
/// anything else, including out-of-range numbers and explicit "Associated 0".
std::optional<Name> Parse(std::string_view text);

}  // namespace layer_binding
