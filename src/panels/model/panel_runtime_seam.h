// What the panel model needs of the run-time panel context (CPanel_Context, built by the
// run-time part of the panels) and of the storage subsystem. The run-time part installs the
// context services when it exists; until then a panel has no context: its commands that act on
// the context do nothing and the keys' context-aware reads answer from the key alone.
#pragma once

#include <cstdint>
#include <string>

class CMatrix_Component;
class CMatrix_Store;
class CMatrix_StorageTemplateEntry;
class CPanel;
class CPanel_Button;
class CPanel_Context;
struct CRuntimeClass;

struct SPanelContextServices
{
    /// A new run-time context for the panel (the panel keeps it). Missing: none.
    CPanel_Context* (*create)(CPanel* panel) = nullptr;
    /// Deletes a context the panel still holds when it is destroyed.
    void (*destroy)(CPanel_Context* context) = nullptr;
    /// CPanel_Context::GotoNamedPage (page name, section name; "~" every section).
    void (*gotoNamedPage)(CPanel_Context* context, const std::string& page, const std::string& section) = nullptr;
    /// CPanel_Context::ResetScopes.
    void (*resetScopes)(CPanel_Context* context, bool propagate) = nullptr;
    /// CPanel_Context::AcknowledgeAlarmEvents (time, acknowledger).
    void (*acknowledgeAlarmEvents)(CPanel_Context* context, uint64_t time, CMatrix_Component* acknowledger) = nullptr;
    /// The context's run-time reading of a key's attachment of class `cls` (its override
    /// first, then the key's own attachment). Missing: the key's own read.
    CMatrix_Component* (*attachedComponent)(CPanel_Context* context, const CPanel_Button* key,
                                            const CRuntimeClass* cls) = nullptr;
    /// Whether the context records a preset (its recording bin is set). Missing: false.
    bool (*isRecording)(const CPanel_Context* context) = nullptr;
    /// CPanel_Context::GetScriptVariable: the key's script variable of that upper-case name, or
    /// null. Missing: null.
    CMatrix_Component* (*scriptVariable)(CPanel_Context* context, const CPanel_Button* key,
                                         const std::string& name) = nullptr;
};

/// Installs the services (all at once) and returns the ones before.
SPanelContextServices SetPanelContextServices(const SPanelContextServices& services);
SPanelContextServices GetPanelContextServices();

struct SPanelStorageServices
{
    /// The stored kind of a storage template entry (1 = "Mimic Buttons" for panels).
    int32_t (*templateEntryKind)(const CMatrix_StorageTemplateEntry* entry) = nullptr;
    /// A new stored Mimic entry (CMatrix_StoreMimic) referring to the key and to the key it
    /// mimics (null when that is no key).
    CMatrix_Store* (*createStoreMimic)(CPanel* panel, CPanel_Button* key, CPanel_Button* mimicked) = nullptr;
};

SPanelStorageServices SetPanelStorageServices(const SPanelStorageServices& services);
SPanelStorageServices GetPanelStorageServices();
