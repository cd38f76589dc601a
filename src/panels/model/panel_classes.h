// Classes of the subsystems the panel model builds on but which come later (GPIs, timers,
// modules, presets, gadgets, key pictures, group boxes). The panel model knows them by name:
// while no code registers a class, no object is of it, and a stream naming it is refused by
// the archive.
#pragma once

#include "core/archive.h"

enum class EPanelNamedClass
{
    Gpi,                  // CGpi
    Timer,                // CTimer
    Module,               // CModule
    Storage,              // CMatrix_Storage
    StorageBin,           // CMatrix_StorageBin
    GadgetParameter,      // CGadget_Parameter
    Gadget,               // CGadget
    ButtonBitmap,         // CAsset_ButtonBitmap
    LcdButtonBitmap36x24, // CAsset_LcdButtonBitmap_36x24
    LcdButtonBitmap64x32, // CAsset_LcdButtonBitmap_64x32
    GroupBox,             // CPanelPageItem_GroupBox
    Count
};

/// The class's name.
const char* PanelNamedClassName(EPanelNamedClass which);
/// The registered class, or null while none is registered.
const CRuntimeClass* PanelNamedClass(EPanelNamedClass which);
/// Whether the object is of the class (false for null and while the class is unknown).
bool IsOfNamedClass(const CObject* object, EPanelNamedClass which);
/// The class for an archive read: the named class when registered, else `fallback`.
const CRuntimeClass* NamedClassOr(EPanelNamedClass which, const CRuntimeClass* fallback);
