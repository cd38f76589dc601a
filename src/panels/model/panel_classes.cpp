/*
 * Maps each enumerator to a class name, looks that name up in the runtime class registry and keeps
 * the first hit in an atomic slot. The type test and the fallback choice both go through this
 * cached lookup, so they start to work as soon as the class registers.
 */
#include "panels/model/panel_classes.h"

#include <array>
#include <atomic>

namespace panel_classes_detail {

// Indexed by enumerator value, so the order must follow EPanelNamedClass; the array size rejects
// only surplus names.
constexpr std::array<const char*, static_cast<size_t>(EPanelNamedClass::Count)> kNames = {
    "CGpi",
    "CTimer",
    "CModule",
    "CMatrix_Storage",
    "CMatrix_StorageBin",
    "CGadget_Parameter",
    "CGadget",
    "CAsset_ButtonBitmap",
    "CAsset_LcdButtonBitmap_36x24",
    "CAsset_LcdButtonBitmap_64x32",
    "CPanelPageItem_GroupBox",
};

// Classes register once, at start-up, and never leave: a class found stays found.
std::array<std::atomic<const CRuntimeClass*>, kNames.size()> g_Found{};

}  // namespace panel_classes_detail

const char* PanelNamedClassName(EPanelNamedClass which)
{
    return panel_classes_detail::kNames[static_cast<size_t>(which)];
}

const CRuntimeClass* PanelNamedClass(EPanelNamedClass which)
{
    auto& slot = panel_classes_detail::g_Found[static_cast<size_t>(which)];
    const CRuntimeClass* cls = slot.load(std::memory_order_acquire);
    if (!cls)
    {
        cls = CRuntimeClass::FromName(PanelNamedClassName(which));
        // A miss leaves the slot null, so the next call searches again.
        if (cls)
            slot.store(cls, std::memory_order_release);
    }
    return cls;
}

bool IsOfNamedClass(const CObject* object, EPanelNamedClass which)
{
    if (!object)
        return false;
    const CRuntimeClass* cls = PanelNamedClass(which);
    return cls && object->IsKindOf(cls);
}

const CRuntimeClass* NamedClassOr(EPanelNamedClass which, const CRuntimeClass* fallback)
{
    const CRuntimeClass* cls = PanelNamedClass(which);
    return cls ? cls : fallback;
}
