/*
 * Fills the hook tables through which the panel model, engine, matrix root, gadgets and
 * communication service call panel contexts. The functions in the detail namespace adapt the
 * contexts' methods to plain function pointers, and InstallPanelRuntimeServices enters them into
 * each table, keeping other entries where a table is shared. After that, CreatePanelContexts
 * brings the contexts into being, and switched signals flow from the engine's batch through the
 * document.
 */
#include "panels/runtime/panel_runtime_services.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "comm/communication_service.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "gadgets/gadget_parameter.h"
#include "gadgets/gadget_services.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "model/signal_collection.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_classes.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_runtime_seam.h"
#include "panels/runtime/panel_context.h"
#include "panels/script/das_script_services.h"

namespace panel_runtime_services_detail {

// Ownership passes to the caller, who gives the context back through Destroy.
CPanel_Context* Create(CPanel* panel) { return new CPanel_Context(panel); }

void Destroy(CPanel_Context* context) { delete context; }

void GotoNamedPage(CPanel_Context* context, const std::string& page, const std::string& section)
{
    context->GotoNamedPage(page, section);
}

void ResetScopes(CPanel_Context* context, bool propagate) { context->ResetScopes(propagate); }

void AcknowledgeAlarmEvents(CPanel_Context* context, uint64_t time, CMatrix_Component* acknowledger)
{
    context->AcknowledgeAlarmEvents(time, acknowledger);
}

CMatrix_Component* AttachedComponent(CPanel_Context* context, const CPanel_Button* key, const CRuntimeClass* cls)
{
    // GPIs and nodes have lookups of their own in the context; other classes, and a null class,
    // take the general lookup by class.
    if (cls && cls == PanelNamedClass(EPanelNamedClass::Gpi))
        return context->GetAttachedGpi(key);
    if (cls && cls == CmNode::GetThisClass())
        return context->GetAttachedNode(key);
    return context->GetAttachedOfClass(key, cls);
}

bool IsRecording(const CPanel_Context* context) { return context->IsRecording(); }

CMatrix_Component* ScriptVariable(CPanel_Context* context, const CPanel_Button* key, const std::string& name)
{
    // The variable counts only when the lookup reports success; otherwise the answer is null
    // whatever was written to it.
    CMatrix_Component* variable = nullptr;
    return context->GetScriptVariable(key, name, variable) ? variable : nullptr;
}

CMatrix_Component* PanelOfContext(CMatrix_Component* component)
{
    // A component that is no panel context gives null.
    auto* context = DynamicDowncast<CPanel_Context>(component);
    return context ? context->GetPanel() : nullptr;
}

// --- what the gadget parameters reach of the contexts ------------------------------------------------

CMatrix_Component* SelectedTargetOfKey(CMatrix_Component* component)
{
    // Each step may come up empty, and the result is then null. The section of the key's slot
    // decides which selected target is returned.
    auto* key = DynamicDowncast<CPanel_Button>(component);
    CPanel* panel = key ? key->GetPanel() : nullptr;
    CPanel_Context* context = panel ? panel->PeekContext() : nullptr;
    CPanel_Item* slot = key ? key->GetItem() : nullptr;
    return context && slot ? context->GetTarget(slot->GetSection()) : nullptr;
}

void StreamValue(CMatrix_Component* watcher, CGadget_Parameter* parameter, int32_t value)
{
    CPanel_Context::ForwardParameterStream(watcher, parameter, value, nullptr, 0);
}

void StreamOctets(CMatrix_Component* watcher, CGadget_Parameter* parameter, const uint8_t* bytes, size_t length)
{
    // StreamValue marks a plain number by passing null bytes, so empty data needs a real address
    // with length 0 to stay distinct from it. The length is capped at UINT32_MAX rather than
    // wrapped when narrowed to 32 bits.
    static const uint8_t kNone = 0;  // empty data is still data
    CPanel_Context::ForwardParameterStream(watcher, parameter, 0, bytes ? bytes : &kNone,
                                           static_cast<uint32_t>(std::min<size_t>(bytes ? length : 0, UINT32_MAX)));
}

}  // namespace panel_runtime_services_detail

SPanelContextServices PanelRuntimeContextServices()
{
    namespace prs = panel_runtime_services_detail;
    SPanelContextServices context;
    context.create = &prs::Create;
    context.destroy = &prs::Destroy;
    context.gotoNamedPage = &prs::GotoNamedPage;
    context.resetScopes = &prs::ResetScopes;
    context.acknowledgeAlarmEvents = &prs::AcknowledgeAlarmEvents;
    context.attachedComponent = &prs::AttachedComponent;
    context.isRecording = &prs::IsRecording;
    context.scriptVariable = &prs::ScriptVariable;
    return context;
}

// Each shared table is read, changed in a few entries and written back, so hooks set earlier by
// others survive.
void InstallPanelRuntimeServices()
{
    namespace prs = panel_runtime_services_detail;
    SetPanelContextServices(PanelRuntimeContextServices());
    InstallPanelScriptServices();  // keys run their dynamic attachment scripts

    CmSignalRequestServices requests = GetSignalRequestServices();
    requests.refreshAllPanelContexts = &CPanel_Context::RefreshAllContexts;
    requests.panelOfContext = &prs::PanelOfContext;
    SetSignalRequestServices(requests);

    // GetMatrixRootServices does not report every entry: take them all by exchanging.
    CMatrix_RootServices root = SetMatrixRootServices({});
    // Between the two exchanges the root has empty services, so nothing may depend on them while
    // this runs.
    root.deleteAllPanelContexts = &CPanel_Context::DeleteAllContexts;
    SetMatrixRootServices(root);

    SetGadgetPanelServices({&prs::SelectedTargetOfKey, &prs::StreamValue, &prs::StreamOctets});

    CSerial_Admin::SHooks comm = CSerial_Admin::GetHooks();
    comm.tickPanelContexts = &CPanel_Context::TickAllContexts;
    CSerial_Admin::SetHooks(std::move(comm));
}

void CreatePanelContexts(CMatrix& root)
{
    // The returned context is not needed here; the call is made so that the panel has one.
    for (CPanel* panel : GetPanels(root))
        panel->GetContext();
}

std::unique_ptr<CMatrix_SignalCollection> FanOutSwitchedSignals()
{
    std::unique_ptr<CMatrix_SignalCollection> signals;
    // Takes ownership of the batch, so a second call does not hand out the same one; null when
    // there is none.
    if (!TakeSwitchedSignals(signals) || !signals)
        return nullptr;
    // Without a valid document the batch is still returned, just not published.
    if (CDocRef document; document.IsValid())
        document->PublishSwitchedSignals(*signals);
    return signals;
}

void OnUpdateSwitchedMessage(uint64_t wParam, int64_t lParam)
{
    // The returned batch is dropped here, since this handler has no view to pass it on to.
    if (wParam == 0 && lParam == 0)
        FanOutSwitchedSignals();
}
