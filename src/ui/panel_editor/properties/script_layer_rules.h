// The "Dynamic" and "Layers" pages' rules without a window: the attachment script of a key or
// page item (stored trimmed, under the object's write lock, modified only when the text changed)
// with the key's "Trace" bit, and a key's three-state layer entries (off, on, not set by the key)
// over its layer mask and values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CMatrix_Component;
class CPanel_Button;

namespace script_page {

/// Key flag bits.
inline constexpr uint64_t kTrace = uint64_t{1} << 55;

struct SState
{
    bool enabled = false;  // an object with a script
    std::string text;
    bool traceEnabled = false;  // keys only
    bool trace = false;
};
/// Reads the object (null, or one without a script: nothing enabled).
SState Load(const CMatrix_Component* object);
/// Stores the typed text trimmed at both ends; true when the script changed (the object is then
/// marked modified).
bool StoreScript(CMatrix_Component& object, std::string_view typed);
bool StoreTrace(CPanel_Button& key, bool on);

}  // namespace script_page

namespace layers_page {

/// Key flag bit of "Only for next operation".
inline constexpr uint64_t kNextOperationOnly = uint64_t{1} << 29;

enum EState : int
{
    eeOff = 1,
    eeOn = 2,
    eeNotSet = 3,
};
struct SEntry
{
    std::string name;
    int layer = 0;
    EState state = eeNotSet;
};
/// One entry per named layer (0..63) with the key's state of it.
std::vector<SEntry> Load(const CPanel_Button& key);
/// Off to on, on to not set, anything else to off.
EState NextState(int state);
/// Stores the layer's state into the key's mask and values; true when the key changed.
bool StoreState(CPanel_Button& key, int layer, EState state);
bool StoreNextOperationOnly(CPanel_Button& key, bool on);

}  // namespace layers_page
