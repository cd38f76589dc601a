// What the run-time context needs of the panel script language: one run of an owner's dynamic
// attachment script (a key's or a page item's) in a context. The script language installs the
// service; until it does, no script runs and every key acts on its configured attachment.
#pragma once

class CMatrix_Component;
class CPanel_Context;

/// What one script run gave.
struct SPanelScriptRun
{
    /// The component the script attached to the owner (may be null).
    CMatrix_Component* result = nullptr;
    /// The run used the word "xConnect".
    bool usedConnect = false;
    /// The run changed the owner's state (visibility, enable, active ...).
    bool ownerStateChanged = false;
    /// The run's trace is on.
    bool traceOn = false;
    /// A gadget parameter the script made the control component ("Activate"), or null.
    CMatrix_Component* activate = nullptr;
};

struct SPanelScriptServices
{
    /// Runs `owner`'s script in the context; called under the context's write lock, with the
    /// configuration held open. False when nothing ran. The context records the result (its
    /// SetScriptResult); the run sets variables through SetScriptVariable.
    bool (*run)(CPanel_Context* context, CMatrix_Component* owner, SPanelScriptRun& run) = nullptr;
};

/// Installs the services and returns the ones before.
SPanelScriptServices SetPanelScriptServices(const SPanelScriptServices& services);
SPanelScriptServices GetPanelScriptServices();
