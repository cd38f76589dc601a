// Port item settings: the rules by which an item's settings set is read from and written to the
// settings store (the members live on CSerial_AdminItem).
//
// Reading (once, on first access after the set was marked not loaded):
//
//     Connections\<name>              values without prefix           "Tcp Retry Timer"
//     Connections\<name>\<S>\...      subkeys not beginning with "{"  "S/Value", "S/T/Value"
//     <item's own key>\...            recursively, without prefix     replaces the above
//     Connections\<name>\{GUID}\...   the loaded configuration's      replaces the above
//
// Values are texts; 32-bit numbers read as "#<signed decimal>", multi-strings with carriage
// returns between the lines, binary values are skipped (the codec of connection_attributes.h).
// Writing a name "a/b/Name" writes the value Name into the subkey a\b of the item's own key.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class CMatrix;
class CSerial_AdminItem;

namespace ItemSettings {

/// Longest value name, value (bytes of text) and subkey name that are read; an oversized value
/// is skipped with a trace line, an oversized subkey name skips that subkey. Values are bounded
/// far above what drivers keep (tables of names and addresses run to tens of KiB), so that such
/// settings reach them whole.
inline constexpr size_t kMaxValueName = 254;
inline constexpr size_t kMaxValueBytes = 1024 * 1024;
inline constexpr size_t kMaxSubkeyName = 255;
/// Deepest subkey nesting read below a key.
inline constexpr size_t kMaxDepth = 32;

/// The text that names a configuration in subkey names and "%s/%s" lookups: its identity,
/// braced, upper case ("{1B4E28BA-2FA1-11D2-883F-0016D3CCA427}"), from the identity source of
/// connection_attributes.h (GetOpenConfigurationIdentity); empty without a root or identity.
std::string ConfigurationIdentityText(const CMatrix* root);

/// Splits a setting name at "\" and "/" into the key parts and the value name. Empty parts are
/// dropped; false when no value name is left.
bool SplitSettingName(std::string_view name, std::vector<std::string>& keyParts, std::string& valueName);

}  // namespace ItemSettings
