// What the gadget parameters use of the panels' run-time part (the panels' run-time services
// install it), and the gadget code's wiring into the model's seams. Start-up calls
// InstallGadgetServices.
#pragma once

#include <cstddef>
#include <cstdint>

class CGadget_Parameter;
class CMatrix_Component;

struct CGadgetPanelServices
{
    /// Find & Set: the selected target signal of the scope that a panel key's item has in its
    /// panel's run-time context; null when the key, its panel, the context, the scope or the
    /// target is missing.
    CMatrix_Component* (*selectedTargetOfKey)(CMatrix_Component* key) = nullptr;
    /// Meters: a watcher that is a panel run-time context passes the stream value on to the
    /// panels it shows (CPanel_Context::NotifyParameterValue, NotifyParameterData); other
    /// watchers ignore it.
    void (*streamValue)(CMatrix_Component* watcher, CGadget_Parameter* parameter, int32_t value) = nullptr;
    void (*streamOctets)(CMatrix_Component* watcher, CGadget_Parameter* parameter, const uint8_t* bytes,
                         size_t length) = nullptr;
};

/// Installs the services (all at once; a null entry finds or passes nothing) and returns the
/// ones before.
CGadgetPanelServices SetGadgetPanelServices(const CGadgetPanelServices& services);
CGadgetPanelServices GetGadgetPanelServices();

/// Fills the model's seams that the gadget classes answer (parameter captions of meta entries,
/// enumerations of commands, parameter look-ups of presets).
void InstallGadgetServices();
