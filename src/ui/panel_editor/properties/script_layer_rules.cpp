/*
 * Translates between what the script and layer pages show and what the object holds, without
 * touching any widget. Every read and write happens under a CPageStoreLock on the object, taken
 * for writing in the Store functions. A layer's three states are packed into two 64-bit words,
 * where the mask says whether the key sets the layer and the value says to what.
 */
#include "ui/panel_editor/properties/script_layer_rules.h"

#include "model/pseudo_device.h"
#include "panels/model/dynamic_attachment_script.h"
#include "panels/model/panel_button.h"
#include "ui/panel_editor/properties/page_store_lock.h"

namespace script_page {

namespace {

// The result is a view into the caller's text and must not outlive it. For "  x = 1\n" the first
// non-blank is at 2 and the last at 6, so 6 - 2 + 1 = 5 characters remain.
std::string_view Trimmed(std::string_view text)
{
    constexpr std::string_view kBlanks = " \t\r\n";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

SState Load(const CMatrix_Component* object)
{
    SState state;
    const auto* script = dynamic_cast<const IDynamicAttachmentScript*>(object);
    // Covers null as well, since the cast of a null pointer is null; the lock below dereferences
    // the object and must come after this.
    if (!script)
        return state;
    const CPageStoreLock lock(*object, false);
    state.enabled = true;
    state.text = script->GetScriptText();
    if (const auto* key = dynamic_cast<const CPanel_Button*>(object))
    {
        state.traceEnabled = true;
        state.trace = key->TestFlags(kTrace);
    }
    return state;
}

bool StoreScript(CMatrix_Component& object, std::string_view typed)
{
    auto* script = dynamic_cast<IDynamicAttachmentScript*>(&object);
    if (!script)
        return false;
    bool changed = false;
    {
        // The inner scope releases the write lock before SetModified is called.
        const CPageStoreLock lock(object, true);
        changed = script->SetScriptText(std::string(Trimmed(typed)));
    }
    if (changed)
        object.SetModified(&object);
    return changed;
}

bool StoreTrace(CPanel_Button& key, bool on)
{
    const CPageStoreLock lock(key, true);
    return on ? key.SetFlagBits(kTrace) : key.ClearFlagBits(kTrace);
}

}  // namespace script_page

namespace layers_page {

std::vector<SEntry> Load(const CPanel_Button& key)
{
    std::vector<SEntry> entries;
    const CPageStoreLock lock(key, false);
    const uint64_t mask = key.GetLayerMask();
    const uint64_t values = key.GetLayerSet();
    for (int n = 0; n < 64; ++n)
    {
        const std::optional<std::string> name = CMatrix_PseudoDevice::GetSlotName(n);
        if (!name || name->empty())
            continue;
        // The one has to be 64 bits wide, as shifting a plain int by 32 or more is undefined. With
        // mask 0xE and values 0x6, layer 1 is on, layer 3 is off and layer 0 is not set.
        const uint64_t bit = uint64_t{1} << n;
        const EState state = !(mask & bit) ? eeNotSet : (values & bit) ? eeOn : eeOff;
        entries.push_back({*name, n, state});
    }
    return entries;
}

EState NextState(int state)
{
    switch (state)
    {
    case eeOff: return eeOn;
    case eeOn: return eeNotSet;
    default: return eeOff;
    }
}

bool StoreState(CPanel_Button& key, int layer, EState state)
{
    // A shift by 64 or by a negative count is undefined, so such a layer is refused before the bit
    // is formed.
    if (layer < 0 || layer > 63)
        return false;
    const CPageStoreLock lock(key, true);
    const uint64_t bit = uint64_t{1} << layer;
    uint64_t mask = key.GetLayerMask();
    uint64_t values = key.GetLayerSet();
    mask = state == eeNotSet ? mask & ~bit : mask | bit;
    // Not set clears the value bit along with the mask bit. Switching layer 3 off with mask and
    // values both 0x2 gives mask 0xA and values 0x2.
    values = state == eeOn ? values | bit : values & ~bit;
    // Storing the state the key already has stops here, so it does not mark the key modified.
    if (mask == key.GetLayerMask() && (values & mask) == key.GetLayerSet())
        return false;
    key.SetLayers(values, mask);  // marks the key modified and lays its panel out again
    return true;
}

bool StoreNextOperationOnly(CPanel_Button& key, bool on)
{
    const CPageStoreLock lock(key, true);
    return on ? key.SetFlagBits(kNextOperationOnly) : key.ClearFlagBits(kNextOperationOnly);
}

}  // namespace layers_page
