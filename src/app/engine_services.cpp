#include "app/engine_services.h"

#include <optional>

#include "app/application.h"
#include "comm/communication_service.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/network_watcher.h"
#include "comm/system_listeners.h"
#include "core/component.h"
#include "core/matrix_component.h"
#include "core/seam_registry.h"
#include "core/trace.h"
#include "document/document_messages.h"
#include "document/matrix_document.h"
#include "document/persistent_gpos.h"
#include "document/virtual_states.h"
#include "engine/engine_hooks.h"
#include "engine/request_queue.h"
#include "engine/request_sink.h"
#include "gadgets/gadget_server.h"
#include "gadgets/gadget_services.h"
#include "gadgets/reflect_hub.h"
#include "interconnect/zone_services.h"
#include "modules/module_services.h"
#include "model/component_command.h"
#include "model/header.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/matrix_pictures.h"
#include "model/meta_object.h"
#include "model/model_services.h"
#include "model/node.h"
#include "model/pseudo_device.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "model/signal_pool.h"
#include "model/signal_state.h"
#include "model/storage_seam.h"
#include "model/timeline_seam.h"
#include "model/transitory_storage.h"
#include "model/vbit_information.h"
#include "model/view_information.h"
#include "panels/lcd_picture_services.h"
#include "panels/model/panel_runtime_seam.h"
#include "panels/model/panel_services.h"
#include "panels/runtime/panel_runtime_services.h"
#include "panels/runtime/panel_script_seam.h"
#include "storage/storage_services.h"
#include "timing/gpi_services.h"
#include "timing/timeline_timer.h"

namespace engine_services_detail {

using seams::FillNotBuilt;

// --- the real implementations ---------------------------------------------------------------------

int32_t HeaderIndexOf(const CMatrix_Component* header)
{
    // The cast takes a non-const pointer; the component is only read. Anything that is not a
    // header gives -1, which cannot be mistaken for the first index, 0.
    const auto* typed = DynamicDowncast<CMatrix_Header>(const_cast<CMatrix_Component*>(header));
    return typed ? static_cast<int32_t>(typed->GetIndex()) : -1;
}

int32_t VBitNumberOf(CMatrix_Component* assignment)
{
    // A component of another type counts as number 0.
    const auto* vbit = DynamicDowncast<CMatrix_VBitInformation>(assignment);
    return vbit ? static_cast<int32_t>(vbit->GetNumber()) : 0;
}

void ReleaseVBit(CMatrix* root, CMatrix_VBitInformation* vbit)
{
    if (root)
        root->ReleaseVBit(vbit);
}

bool CanConnect(CMatrix* root, CmSignal* target, CmSignal* source)
{
    // Without a root no connection is possible, so the answer is false rather than a call through
    // a null pointer. The two functions below keep the same rule.
    return root && root->CanConnect(target, source);
}

bool CanReach(CMatrix* root, CmSignal* target, CmSignal* source, bool strict)
{
    return root && root->CanReach(target, source, strict);
}

bool CanConnectThroughChain(CMatrix* root, CmSignal* target, CmSignal* source, int32_t flag)
{
    return root && root->CanConnectThroughChain(target, source, flag);
}

void PostSignalChanged(CmSignal* signal) { CSerial_Admin::PostTargetChanged(signal); }

SCreatedCommand CreateSignalCommand(CmSignal* owner, CMatrix_Component* target, const std::string& name)
{
    auto* command = new CMatrix_ComponentCommand(owner, target);
    command->SetCommandText(name);
    // Both members of the result point to the one new object: it is a single command, not two, and
    // must be deleted only once.
    return {command, command};
}

// `subKind` is part of the slot's signature but has no use here. A component that is not a command
// is passed over without a trigger.
void FireCommandTrigger(CMatrix_Component* command, CmSignal* signal, int32_t type, int32_t /*subKind*/,
                        int32_t event)
{
    // The trigger entry of a command: requester, type, no object override, event, source 0.
    if (auto* typed = DynamicDowncast<CMatrix_ComponentCommand>(command))
        typed->OnTrigger(signal, type, nullptr, event, 0);
}

void NotifyConnectDone(CComponent* requester, CmSignal* target, CmSignal* source, int32_t result)
{
    // The engine knows requesters only as `CComponent`; one that is no matrix component gets no
    // notice of the result.
    if (auto* component = DynamicDowncast<CMatrix_Component>(requester))
        component->OnConnectDone(target, source, result);
}

bool ConfigurationIdentity(std::array<uint8_t, 16>& identity)
{
    // Keeps the document at hand until the identity is converted. Without a valid document the
    // result is false and the caller's 16 bytes stay as they were, so they must not be read then.
    CDocRef document;
    if (!document.IsValid())
        return false;
    identity = platform::ToBytes(document->GetMatrix().GetConfigurationId());
    return true;
}

void ComponentModified(CMatrix_Component* component) { CSerial_Admin::OnNotify_ComponentModified(component); }

/// Without the editor there are no views to tell (the editor installs its own update).
void NoViewsToUpdate(CMatrix_Document*, void*, int32_t, CObject*) {}

void ShowDocumentMessageBox(const std::string& text, EDocumentMessageIcon icon)
{
    // There may be no application yet, or one without a user interface; both cases end in the
    // trace, so the text is not lost.
    CApplication* app = GetApp();
    IUserInterface* ui = app ? app->GetUserInterface() : nullptr;
    if (!ui)
    {
        // The text goes in as an argument, not as the format, so a percent sign in it is printed
        // as it stands.
        TracePlain("\v%s\v", text.c_str());
        return;
    }
    SUserMessage message;
    message.title = "Morvantis";
    message.text = text;
    // Any icon other than error and warning is shown as information.
    message.icon = icon == eeDocumentMessage_Error     ? EMessageIcon::Error
                   : icon == eeDocumentMessage_Warning ? EMessageIcon::Exclamation
                                                       : EMessageIcon::Information;
    ui->ShowMessage(message);
}

// --- "not built" implementations whose empty answer is not their type's default -----------------

int32_t GpiDirectionNotBuilt(CMatrix_Component*)
{
    seams::NoteNotBuilt("GPIs (GPI direction of a node binding)");
    return -1;
}

std::string FormatSignalNameNotBuilt(CxFormatter_Scheduler*, CMatrix_Component* signal)
{
    seams::NoteNotBuilt("scheduler formatter (signal names of commands)");
    // Falls back to the component's display name, so a command's text still names its signal where
    // an empty string would leave a gap.
    return CMatrix_Component::DisplayNameOf(signal);
}

std::optional<bool> GpoStateNotBuilt(uint32_t)
{
    seams::NoteNotBuilt("GPO states (enable GPOs of connections)");
    // No value means the state is unknown, which a caller can tell apart from a GPO that is off.
    return std::nullopt;
}

}  // namespace engine_services_detail

/// Every services struct and hook as it was before the install.
struct SEngineSeamsBackup
{
    CmSignalStateServices signalState;
    CmSignalRequestServices signalRequests;
    CmSignalServices signals;
    LayerViewFactory layerViews = nullptr;
    CmNodeServices nodes;
    CMatrix_RootServices root;
    CMatrix_ViewServices views;
    CmAssociatedServices associated;
    CMatrix_VBitServices vbits;
    CTransitoryStorageServices storage;
    CMatrix_SignalPoolServices pools;
    CMatrix_ComponentCommandServices commands;
    TimelineTimerDescriber timerDescriber = nullptr;
    CTimelineServices timelines;
    // This and the request sink are plain pointers: the backup does not own the objects, which
    // must still be alive when it is restored.
    IZoneServices* zone = nullptr;
    IRequestSink* requestSink = nullptr;
    SEngineHooks engine;
    CMatrix_ComponentServices components;
    DocumentMessageSink documentMessages = nullptr;
    CSerial_Admin::SHooks comm;
    CSerial_Admin::ZoneSelfCheck zoneSelfCheck;
    CConnection::GpoStateQuery gpoStates;
    ConfigurationIdentitySource identity;
    CGpiRepairServices gpiRepairs;
    SPanelContextServices panelContexts;
    SPanelStorageServices panelStorage;
    CGadgetPanelServices gadgetPanels;
    ReflectBroadcaster reflectBroadcaster = nullptr;
    SStorageGadgetServices storageGadgets;
    SPanelScriptServices panelScripts;
    CStorageRecordingServices recordings;
};

namespace engine_services_detail {

/// The services of a struct without a getter: the setter hands back what it replaces.
template <class Services>
Services Current(Services (*set)(const Services&))
{
    // Reading means replacing: default services go in, the earlier ones come out and are set again
    // at once. In between the slots are empty, so nothing may call through them while an install
    // is running.
    const Services current = set(Services{});
    set(current);
    return current;
}

// --- the installs ------------------------------------------------------------------------------
//
// First what is as it was before (the backup), then the subsystems' own installs and the real
// implementations of this file, then the "not built" ones into whatever is still empty.

void TakeBackup(SEngineSeamsBackup& backup)
{
    // Structs with a getter are simply copied; those without one are read through `Current`.
    backup.signalState = GetSignalStateServices();
    backup.signalRequests = GetSignalRequestServices();
    backup.signals = GetSignalServices();
    // The setter is the only way to read this factory: null goes in, the old value comes out, and
    // the next line puts it back. The single hooks below are read in the same two steps, and
    // leaving out the second would switch the hook off.
    backup.layerViews = SetLayerViewFactory(nullptr);
    SetLayerViewFactory(backup.layerViews);
    backup.nodes = Current(&SetNodeServices);
    backup.root = GetMatrixRootServices();
    backup.views = Current(&SetMatrixViewServices);
    backup.associated = Current(&SetAssociatedServices);
    backup.vbits = Current(&SetMatrixVBitServices);
    backup.storage = Current(&SetTransitoryStorageServices);
    backup.pools = Current(&SetSignalPoolServices);
    backup.commands = GetComponentCommandServices();
    backup.timerDescriber = SetTimelineTimerDescriber(nullptr);
    SetTimelineTimerDescriber(backup.timerDescriber);
    backup.timelines = GetTimelineServices();
    backup.zone = SetZoneServices(nullptr);
    SetZoneServices(backup.zone);
    backup.requestSink = GetRequestSink();
    backup.engine = GetEngineHooks();
    backup.components = Current(&SetMatrixComponentServices);
    backup.documentMessages = SetDocumentMessageSink(nullptr);
    SetDocumentMessageSink(backup.documentMessages);
    backup.comm = CSerial_Admin::GetHooks();
    backup.zoneSelfCheck = CSerial_Admin::SetZoneSelfCheck({});
    CSerial_Admin::SetZoneSelfCheck(backup.zoneSelfCheck);
    backup.gpoStates = CConnection::SetGpoStateQuery({});
    CConnection::SetGpoStateQuery(backup.gpoStates);
    backup.identity = SetConfigurationIdentitySource({});
    SetConfigurationIdentitySource(backup.identity);
    backup.gpiRepairs = GetGpiRepairServices();
    backup.panelContexts = GetPanelContextServices();
    backup.panelStorage = GetPanelStorageServices();
    backup.gadgetPanels = GetGadgetPanelServices();
    backup.reflectBroadcaster = CReflectHub::GetBroadcaster();
    backup.storageGadgets = GetStorageGadgetServices();
    backup.panelScripts = GetPanelScriptServices();
    backup.recordings = GetStorageRecordingServices();
}

/// The subsystems' own installs, in their order.
void InstallSubsystems()
{
    // These run before this file's own functions, which then replace or add single slots in the
    // structs the subsystems have filled.
    InstallModelServices();
    InstallVirtualStateServices();
    InstallStateKindServices();  // the document's: GPI state entries, GPIs and panel keys by RSN
    InstallPanelServices();
    InstallPanelRuntimeServices();  // the panels' run-time contexts: their services, ticks and fan-out
    InstallStorageServices();
    InstallTimelineServices();
    InstallGpiServices();
    InstallModuleServices();
    InstallGadgetServices();
    InstallGadgetServer();
    InstallLcdPictureServices();
    InstallPicturePoolServices();  // the configuration's shared key pictures
    InstallEngineRequestSink();
    CSerial_Admin::InstallEngineHooks();
    InstallSystemListeners();
    InstallZoneServices();
}

/// The real implementations of this file.
void InstallConnections()
{
    // Set without a look at the present value: the factory of this file wins over one installed
    // earlier.
    SetLayerViewFactory(&CreateLayerViewInformation);

    // The setters replace a whole struct, so each block reads the present one, changes its own
    // slots and writes it back. Starting from a fresh struct would wipe what the subsystems have
    // just installed.
    CmNodeServices node = Current(&SetNodeServices);
    node.headerIndex = &HeaderIndexOf;
    SetNodeServices(node);

    CmSignalStateServices state = GetSignalStateServices();
    state.vBitNumber = &VBitNumberOf;
    SetSignalStateServices(state);

    CMatrix_VBitServices vbits = Current(&SetMatrixVBitServices);
    vbits.releaseVBit = &ReleaseVBit;
    SetMatrixVBitServices(vbits);

    // Only these three slots are set; the signal's GPI and key picture slots are left for their
    // subsystems or for the "not built" fill.
    CmSignalServices signal = GetSignalServices();
    signal.canConnect = &CanConnect;
    signal.canReach = &CanReach;
    signal.postTargetChanged = &PostSignalChanged;
    SetSignalServices(signal);

    CMatrix_SignalPoolServices pools = Current(&SetSignalPoolServices);
    pools.canConnectThroughChain = &CanConnectThroughChain;
    SetSignalPoolServices(pools);

    CmSignalRequestServices requests = GetSignalRequestServices();
    requests.pseudoDeviceTargetAt = &PseudoDeviceTargetAt;
    requests.createCommand = &CreateSignalCommand;
    requests.fireCommandTrigger = &FireCommandTrigger;
    SetSignalRequestServices(requests);

    SEngineHooks engine = GetEngineHooks();
    engine.onConnectDone = &NotifyConnectDone;
    // Acquire and release belong together: the engine must get both from the same document code,
    // or what one takes the other would not give back.
    engine.acquireConfiguration = &AcquireMatrixDocumentIf;
    engine.releaseConfiguration = &ReleaseMatrixDocument;
    engine.getConfigurationIdentity = &ConfigurationIdentity;
    SetEngineHooks(engine);

    CMatrix_ComponentServices components = Current(&SetMatrixComponentServices);
    components.componentModified = &ComponentModified;
    // Filled only if empty, unlike the slot above: an editor that has installed its update before
    // this point keeps it.
    seams::FillIfEmpty(components.updateAllViews, &NoViewsToUpdate);
    SetMatrixComponentServices(components);

    SetDocumentMessageSink(&ShowDocumentMessageBox);
    // Follows the same rule as `ConfigurationIdentity`: no valid document, no value. The id is
    // returned by value, so the result does not depend on the document once the reference has
    // ended.
    SetConfigurationIdentitySource([]() -> std::optional<platform::Guid> {
        CDocRef document;
        if (!document.IsValid())
            return std::nullopt;
        return document->GetMatrix().GetConfigurationId();
    });
}

/// "Not built" into every slot still empty.
void FillNotBuilt()
{
    using seams::FillIfEmpty;
    using seams::FillNotBuiltIfEmpty;

    CmNodeServices node = Current(&SetNodeServices);
    // Gets a function of its own because its empty answer is -1, not the 0 of a default `int32_t`.
    FillIfEmpty(node.gpiDirection, &GpiDirectionNotBuilt);
    // The text is a template argument, so it must be a literal known at compile time; it names the
    // area first and the exact use in brackets.
    FillNotBuiltIfEmpty<"GPIs (binding items of a node's GPI)">(node.findBindingItem);
    FillNotBuiltIfEmpty<"GPIs (second item list of a node's GPI)">(node.findSecondListItem);
    SetNodeServices(node);

    CMatrix_RootServices root = GetMatrixRootServices();
    FillNotBuiltIfEmpty<"panels (panel numbers)">(root.panelNumberOf);
    FillNotBuiltIfEmpty<"panels (run-time panel contexts)">(root.deleteAllPanelContexts);
    FillNotBuiltIfEmpty<"panels (panel numbers set)">(root.setPanelNumber);
    FillNotBuiltIfEmpty<"deferred actions (the event timer)">(root.startEventTimer);
    SetMatrixRootServices(root);

    CmSignalStateServices state = GetSignalStateServices();
    FillNotBuiltIfEmpty<"GPIs (pulses of crosspoint node GPIs)">(state.pulseNodeGpis);
    SetSignalStateServices(state);

    CMatrix_ViewServices views = Current(&SetMatrixViewServices);
    FillNotBuiltIfEmpty<"editor (matrix editor windows)">(views.openInEditor);
    SetMatrixViewServices(views);

    CMatrix_VBitServices vbits = Current(&SetMatrixVBitServices);
    FillNotBuiltIfEmpty<"GPIs (objects of GPI items)">(vbits.boundObjectOf);
    SetMatrixVBitServices(vbits);

    CmSignalServices signal = GetSignalServices();
    FillNotBuiltIfEmpty<"GPIs (GPI states of signal options)">(signal.isGpiActive);
    FillNotBuiltIfEmpty<"key pictures (LCD pictures)">(signal.createLcdPicture);
    FillNotBuiltIfEmpty<"key pictures (clearing rows)">(signal.clearRows);
    FillNotBuiltIfEmpty<"key pictures (label texts)">(signal.renderText);
    FillNotBuiltIfEmpty<"key pictures (small font)">(signal.drawSmallText);
    SetSignalServices(signal);

    CTransitoryStorageServices storage = Current(&SetTransitoryStorageServices);
    FillNotBuiltIfEmpty<"presets (stored entries)">(storage.describeStore);
    FillNotBuiltIfEmpty<"presets (new stored entries)">(storage.createStore);
    FillNotBuiltIfEmpty<"boxing (map entries by serial number)">(storage.findBoxMapEntry);
    FillNotBuiltIfEmpty<"GPIs (GPIs by serial number)">(storage.findGpi);
    FillNotBuiltIfEmpty<"panels (keys by serial number)">(storage.findPanelKey);
    FillNotBuiltIfEmpty<"GPI state tables (GPI entries)">(storage.gpiStateEntry);
    SetTransitoryStorageServices(storage);

    CMatrix_ComponentCommandServices commands = GetComponentCommandServices();
    FillNotBuiltIfEmpty<"panels (panel transfers of commands)">(commands.isPanelTransfer);
    FillNotBuiltIfEmpty<"panels (panel keys as command parents)">(commands.isPanelButton);
    FillNotBuiltIfEmpty<"panels (dynamic attachments)">(commands.dynamicAttachment);
    FillNotBuiltIfEmpty<"gadgets (parameters of panel files)">(commands.matchGadgetParameter);
    // Uses the function above, which gives the signal's display name instead of an empty string.
    FillIfEmpty(commands.formatSignalName, &FormatSignalNameNotBuilt);
    SetComponentCommandServices(commands);

    CmSignalRequestServices requests = GetSignalRequestServices();
    FillNotBuiltIfEmpty<"panels (refresh of panel contexts)">(requests.refreshAllPanelContexts);
    FillNotBuiltIfEmpty<"panels (panels of contexts)">(requests.panelOfContext);
    SetSignalRequestServices(requests);

    SPanelContextServices contexts = GetPanelContextServices();
    FillNotBuiltIfEmpty<"panel run-time contexts">(contexts.create);
    FillNotBuiltIfEmpty<"panel run-time contexts (deletion)">(contexts.destroy);
    FillNotBuiltIfEmpty<"panel run-time contexts (named pages)">(contexts.gotoNamedPage);
    FillNotBuiltIfEmpty<"panel run-time contexts (scopes)">(contexts.resetScopes);
    FillNotBuiltIfEmpty<"panel run-time contexts (alarm events)">(contexts.acknowledgeAlarmEvents);
    FillNotBuiltIfEmpty<"panel run-time contexts (attachments)">(contexts.attachedComponent);
    FillNotBuiltIfEmpty<"panel run-time contexts (recording)">(contexts.isRecording);
    FillNotBuiltIfEmpty<"panel run-time contexts (script variables)">(contexts.scriptVariable);
    SetPanelContextServices(contexts);
    SPanelStorageServices panelStorage = GetPanelStorageServices();
    FillNotBuiltIfEmpty<"presets (template entries of panels)">(panelStorage.templateEntryKind);
    FillNotBuiltIfEmpty<"presets (mimic entries of panel keys)">(panelStorage.createStoreMimic);
    SetPanelStorageServices(panelStorage);
    SPanelScriptServices scripts = GetPanelScriptServices();
    FillNotBuiltIfEmpty<"panel scripts (dynamic attachments)">(scripts.run);
    SetPanelScriptServices(scripts);

    FillNotBuiltReflectBroadcaster();

    SEngineHooks engine = GetEngineHooks();
    FillNotBuiltIfEmpty<"logic modules (deferral of requests)">(engine.isDeferredByModule);
    SetEngineHooks(engine);

    // Works on a copy of the hooks, so slots already set by the engine hook install go back
    // unchanged; the copy is then moved in, as it is not needed any more.
    CSerial_Admin::SHooks comm = CSerial_Admin::GetHooks();
    FillNotBuiltIfEmpty<"panels (panel-context ticks)">(comm.tickPanelContexts);
    FillNotBuiltIfEmpty<"panels (panel layout files)">(comm.rescanPanelLayouts);
    FillNotBuiltIfEmpty<"GPIs (GPI changes of connections)">(comm.queueGpiChange);
    CSerial_Admin::SetHooks(std::move(comm));

    // Taking the query out leaves an empty one in place, so it must be set again below even if it
    // was there already.
    CConnection::GpoStateQuery gpoStates = CConnection::SetGpoStateQuery({});
    if (!gpoStates)
        gpoStates = &GpoStateNotBuilt;
    CConnection::SetGpoStateQuery(std::move(gpoStates));
}

}  // namespace engine_services_detail

// Returns the backup, which is the only way back to the earlier state; a caller that drops it can
// no longer undo the install. The shared pointer also knows how to delete the struct, so callers
// can hold it without seeing its definition.
std::shared_ptr<SEngineSeamsBackup> InstallEngineSeams()
{
    auto backup = std::make_shared<SEngineSeamsBackup>();
    // Must come first: a backup taken after any install would hold the new functions, and
    // restoring it would change nothing.
    engine_services_detail::TakeBackup(*backup);
    engine_services_detail::InstallSubsystems();
    engine_services_detail::InstallConnections();
    engine_services_detail::FillNotBuilt();
    return backup;
}

// Writes the saved structs and hooks back whole, so slots changed since the install are replaced
// too, whoever set them. The backup is only read and could be restored again. A field added to the
// struct needs a line both in `TakeBackup` and here, or its install outlives the restore.
void RestoreEngineSeams(const SEngineSeamsBackup& backup)
{
    CReflectHub::SetBroadcaster(backup.reflectBroadcaster);
    SetGadgetPanelServices(backup.gadgetPanels);
    SetGpiRepairServices(backup.gpiRepairs);
    SetPanelContextServices(backup.panelContexts);
    SetPanelStorageServices(backup.panelStorage);
    SetStorageGadgetServices(backup.storageGadgets);
    SetPanelScriptServices(backup.panelScripts);
    SetStorageRecordingServices(backup.recordings);
    SetConfigurationIdentitySource(backup.identity);
    CConnection::SetGpoStateQuery(backup.gpoStates);
    CSerial_Admin::SetZoneSelfCheck(backup.zoneSelfCheck);
    CSerial_Admin::SetHooks(backup.comm);
    SetDocumentMessageSink(backup.documentMessages);
    SetMatrixComponentServices(backup.components);
    SetEngineHooks(backup.engine);
    // Only the pointer is put back; if the earlier sink was null, requests have no sink again
    // after this.
    SetRequestSink(backup.requestSink);
    SetZoneServices(backup.zone);
    SetTimelineTimerDescriber(backup.timerDescriber);
    SetTimelineServices(backup.timelines);
    SetComponentCommandServices(backup.commands);
    SetSignalPoolServices(backup.pools);
    SetTransitoryStorageServices(backup.storage);
    SetMatrixVBitServices(backup.vbits);
    SetAssociatedServices(backup.associated);
    SetMatrixViewServices(backup.views);
    SetMatrixRootServices(backup.root);
    SetNodeServices(backup.nodes);
    // A null factory is a valid saved value and is restored as such, which undoes the factory set
    // by the install.
    SetLayerViewFactory(backup.layerViews);
    SetSignalServices(backup.signals);
    SetSignalRequestServices(backup.signalRequests);
    SetSignalStateServices(backup.signalState);
}
