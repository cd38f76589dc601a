// Control, queue, storage, timer, assignment and talk keys, encoders and faders of the panel
// context. Every request leaves as a queued request or through the signal's, GPI's and
// parameter's own operations.

#include <algorithm>
#include <limits>

#include "core/precise_clock.h"
#include "core/trace.h"
#include "engine/queued_lock_label_timer.h"
#include "model/gadget_parameter.h"
#include "model/gpi_seam.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "model/signal_lock.h"
#include "model/signal_port_seam.h"
#include "model/storage_seam.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/runtime/panel_context.h"
#include "panels/runtime/panel_context_entry.h"
#include "panels/runtime/panel_key_event.h"
#include "panels/runtime/panel_scope_data.h"

namespace panel_control_keys_detail {

/// Parameter bits of control keys: toggle a stored connect or crosspoint (11).
constexpr int kToggle = 11;
/// Storage keys: record (bit 11), its mode (bits 12..13) or the mode without record (14..15).
constexpr int kRecord = 11;
// Handed to IStorageFolder::Recall on both recall paths of ReleaseStorageKey.
constexpr int32_t kRecallMode = 6;
// Start value of m_nHoldCountdown, loaded when a storage key in mode 3 goes down.
constexpr uint32_t kHoldMs = 2000;
/// The stored connect's kind that connects.
constexpr int32_t kConnectKind = 2;

int32_t StorageMode(uint64_t parameter)
{
    return static_cast<int32_t>((parameter >> ((parameter >> kRecord) & 1 ? 12 : 14)) & 3);
}

std::string Name(const CmSignal* signal) { return CmSignal::DecoratedNameOf(signal); }

/// A target may take a source that nobody acknowledged.
bool CanTakeUnacknowledged(const CmSignal* queue)
{
    if (queue->GetAutoAcknowledgeSource())
        return true;
    // Without automatic acknowledgement, a take is open only while the target has no upstream
    // source or a blind one.
    const CmSignal* upstream = queue->GetUpstreamSource();
    return !upstream || upstream->IsBlindSource();
}

/// The object a Sync command of a key acts on: its object, or the script variable of its alias.
CMatrix_Component* SyncObject(CPanel_Context* context, const CPanel_Button& key, const CMatrix_ComponentCommand& command)
{
    // An alias takes precedence over the command's object. If there is no context or the variable
    // is unknown the result is null, and the Sync methods skip such a command.
    if (command.GetAttachmentName().empty())
        return command.GetObject();
    CMatrix_Component* variable = nullptr;
    return context && context->GetScriptVariable(&key, command.GetAttachmentName(), variable) ? variable : nullptr;
}

/// The enumeration's value next to `current` (below for a negative step, above otherwise);
/// `current` when there is none.
int32_t NextEnumerationValue(const std::vector<int32_t>& values, int32_t current, int64_t step, bool needCurrent)
{
    if (step < 0)
    {
        if (needCurrent && std::find(values.begin(), values.end(), current) == values.end())
            return current;
        // Scans the whole list for the greatest value under the current one, so the order of the
        // list does not matter here. With 1, 4, 9 a current 9 gives 4, and 1 stays 1. Only the
        // sign of the step counts, not its size.
        int32_t below = current;
        bool found = false;
        for (int32_t value : values)
            if (value < current && (!found || value > below))
                below = value, found = true;
        return below;
    }
    // Stops at the first greater value, which is the nearest one when the list ascends: with 1, 4,
    // 9 a current 4 gives 9, and 9 stays 9.
    for (int32_t value : values)
        if (value > current)
            return value;
    return current;
}

int32_t Clamp(int64_t value, int32_t minimum, int32_t maximum)
{
    // The value arrives in 64 bits so that callers can add a step without overflow. std::clamp
    // needs an upper bound not below the lower one, so a reversed range collapses to its minimum:
    // 5 within 10..0 gives 10.
    return static_cast<int32_t>(std::clamp<int64_t>(value, minimum, std::max(minimum, maximum)));
}

}  // namespace panel_control_keys_detail

namespace pck = panel_control_keys_detail;

// --- control keys ------------------------------------------------------------------------------------------

void CPanel_Context::ReleaseControlKey(SKeyEvent& event)
{
    // Dispatches by what the key stands for, in the order GPI, connect, crosspoint, parameter; the
    // first match handles the event. A waiting assignment takes the key as its partner instead of
    // operating it.
    CPanel_Scope* scope = event.scope;
    if (!scope->IsEnabled())
        return;
    CPanel_Button* key = event.key;
    // An assignment counts as waiting only while a GPI is remembered together with the function
    // that remembered it, so both parts are tested.
    const bool pending33 = !scope->m_pPendingGpi.IsNull() && scope->m_nPendingFunction == eeKey_AssignGpiToNode;
    const bool pending45 = !scope->m_pPendingGpi.IsNull() && scope->m_nPendingFunction == eeKey_AssignGpisToGpo;
    CMatrix_Component* gpi = GetAttachedGpi(key);
    // A display-only key operates nothing, but it can still be chosen as the partner of a waiting
    // assignment.
    if (event.Flag(eeKeyFlag_DisplayOnly))
    {
        if (gpi)
        {
            if (pending45)
                AssignGpisToGpo(scope, gpi);
        }
        else if (CmNode* node = GetAttachedNode(key); node && pending33)
            AssignGpiToCrosspoint(scope, node);
        else if (GetAttachedConnect(key) && pending33)
            FinishAssignment(scope, nullptr, nullptr);
        return;
    }
    if (gpi)
    {
        ControlGpi(event, gpi);
        return;
    }
    if (CmSignal_Connect* connect = GetAttachedConnect(key))
    {
        // A stored connect cannot be bound to a GPI, so nothing is assigned and the scope only
        // goes back to the remembered page.
        if (pending33)
            FinishAssignment(scope, nullptr, nullptr);
        else
            ControlConnect(event, connect);
        return;
    }
    if (CmNode* node = GetAttachedNode(key))
    {
        if (pending33)
            AssignGpiToCrosspoint(scope, node);
        else
            ControlNode(event, node);
        return;
    }
    if (CMatrix_Component* parameter = GetAttachedParameter(key))
        ControlParameter(event, parameter);
}

bool CPanel_Context::ControlGpi(SKeyEvent& event, CMatrix_Component* gpi)
{
    CPanel_Scope* scope = event.scope;
    CPanel_Button* key = event.key;
    SetControlComponent(key, GetAttachedComponent(key), true);
    // ReleaseControlKey checks for this mode itself only with display-only keys; for the others it
    // is caught here, before the GPI would be switched.
    if (!scope->m_pPendingGpi.IsNull() && scope->m_nPendingFunction == eeKey_AssignGpisToGpo)
    {
        AssignGpisToGpo(scope, gpi);
        return true;
    }
    if (CPanelPage_Item* group = key->GetGroupElementsItem())
    {
        // One of a group: this one on, every other of the group on the scope's page off.
        RequestGpiSet(gpi);
        // Group members are looked up on the page that the pressed key's section shows, since
        // sections can be on different pages. A key without an item counts as section 0.
        const int32_t page = GetScopePage(key->GetItem() ? key->GetItem()->GetSection() : 0);
        for (int32_t n = 0; n < m_pPanel->GetItemCount(); ++n)
        {
            CPanel_Item* slot = m_pPanel->PeekItem(n);
            CPanel_Button* other = slot ? slot->GetKey(page, true) : nullptr;
            // A member attached to the same GPI as the pressed key is left out below, because
            // clearing it would undo the set request just made.
            if (other && other != key && other->GetGroupElementsItem() == group)
                if (CMatrix_Component* otherGpi = GetAttachedGpi(other); otherGpi && otherGpi != gpi)
                    RequestGpiClear(otherGpi);
        }
    }
    else
        RequestGpiToggle(gpi);
    PostViewUpdate(eeHint_Gpi, gpi);
    return true;
}

bool CPanel_Context::ControlConnect(SKeyEvent& event, CmSignal_Connect* connect)
{
    CPanel_Scope* scope = event.scope;
    // An empty connect returns before anything is touched, so the one-shot mask is still there for
    // the next key.
    if (connect->GetTargetCount() == 0 || connect->GetSourceCount() == 0)
        return false;
    SetControlComponent(event.key, GetAttachedComponent(event.key), true);
    // Other kinds send no request, yet they use up the one-shot layer mask.
    if (connect->GetKind() != pck::kConnectKind)
    {
        RestoreOneShotMask(scope);
        return false;
    }
    // The first source feeds all targets of the connect; further sources are not used here.
    CmSignal* source = connect->GetSourceAt(0);
    // While recording, toggling is off, so targets that already carry the source get a connect
    // request too and not a disconnect.
    const bool toggle = event.Parameter(pck::kToggle) && !IsRecording();
    std::string line = " " + Describe(source) + " -> ";
    for (int i = 0; i < connect->GetTargetCount(); ++i)
    {
        CmSignal* target = connect->GetTargetAt(i);
        if (i > 0)
            line += ", ";
        // An empty entry is shown in the trace line but gets no request, and the targets after it
        // are still handled.
        if (!target)
        {
            line += "{NULL}";
            continue;
        }
        // Decided target by target: if the source is on the first target but not on the second, a
        // toggle key disconnects the first and connects the second.
        if (toggle && target->IsConnectedTo(source))
        {
            RequestDisconnect(target, scope->m_nLayerMaskLo, scope->m_nLayerMaskHi);
            line += Describe(target) + " (D)";
        }
        else
        {
            RequestConnect(target, source, scope->m_nLayerMaskLo, scope->m_nLayerMaskHi);
            line += Describe(target) + " (C)";
        }
    }
    TraceHighlighted("%s\v", line.c_str());
    // Must follow the loop, because each request above reads the scope's layer masks.
    RestoreOneShotMask(scope);
    return true;
}

bool CPanel_Context::ControlNode(SKeyEvent& event, CmNode* node)
{
    CPanel_Scope* scope = event.scope;
    CmSignal* target = node->GetTarget();
    CmSignal* source = node->GetSource();
    if (!target || !source)
        return false;
    SetControlComponent(event.key, GetAttachedComponent(event.key), true);
    // A crosspoint that is already on is taken off only by a toggle key outside a recording; in
    // the other cases the connect is requested, even if it exists.
    if (!IsRecording() && event.Parameter(pck::kToggle) && node->GetState())
        RequestDisconnect(target, scope->m_nLayerMaskLo, scope->m_nLayerMaskHi);
    else
        RequestConnect(target, source, scope->m_nLayerMaskLo, scope->m_nLayerMaskHi);
    return true;
}

void CPanel_Context::ControlParameter(SKeyEvent& event, CMatrix_Component* parameter)
{
    IGadgetParameterControl* control = AsGadgetParameter(parameter);
    // Triggers and enumerations can be advanced by a key alone, so they step at once and the
    // result is passed to the Sync commands. Other parameters only become the control component,
    // which encoder 255 then moves.
    if (control && (control->IsTrigger() || control->HasEnumeration()))
    {
        control->StepValue(event.key);
        NotifyControlParameter(parameter);
    }
    else
        SetControlComponent(event.key, parameter, true);
}

// --- queue control -------------------------------------------------------------------------------------------

void CPanel_Context::ReleaseQueueKey(SKeyEvent& event)
{
    CPanel_Scope* scope = event.scope;
    if (!scope->IsEnabled() || event.Flag(eeKeyFlag_DisplayOnly))
        return;
    CPanel_Button* key = event.key;
    SetControlComponent(key, GetAttachedComponent(key), true);
    CmNode* node = GetAttachedNode(key);
    // A crosspoint key names both the queue's target and a source; a key with a plain signal names
    // only the queue, so it can act only through an entry number.
    CmSignal* queue = node ? node->GetTarget() : GetAttachedSignal(key);
    CmSignal* source = node ? node->GetSource() : nullptr;
    if (!queue)
        return;
    // The flag done decides whether the key's jump is kept, and changed whether the views are
    // refreshed. Taking the key's own source sets only done, and toggling the empty alert sets
    // only changed.
    bool done = false;
    bool changed = false;
    const std::string queueName = pck::Name(queue);
    const auto connect = [&](CmSignal* from) {
        queue->RequestConnectEx(this, from, static_cast<int32_t>(scope->m_nLayerMaskLo),
                                static_cast<int32_t>(scope->m_nLayerMaskHi), 0);
    };
    // The low four bits choose what to act on: 0 is the key's own source, 1 the upstream source,
    // and 2 upwards the queued requests from index 0. Entry 4 is therefore queued source 2.
    const int32_t entry = static_cast<int32_t>(event.parameter & 0xF);
    if (entry != 0)
    {
        source = entry == 1 ? queue->GetUpstreamSource() : queue->GetQueuedSource(entry - 2);
        const std::string sourceName = pck::Name(source);
        TraceHighlighted("\vQueue: %s.%d=%s\v", queueName.c_str(), entry - 1, sourceName.c_str());
        // Without such an entry there is nothing to act on.
        if (source && event.Parameter(10))
        {
            if (queue->RemoveQueuedRequest(source))
            {
                TraceHighlighted("\vQueue: %s - Removed: %s\v", queueName.c_str(), sourceName.c_str());
                changed = done = true;
            }
        }
        else if (source && event.Parameter(8))
        {
            // The request is removed first and connected only if that worked, so an entry that has
            // left the queue meanwhile is not connected.
            if (queue->RemoveQueuedRequest(source))
            {
                TraceHighlighted("\vQueue: %s - Take: %s\v", queueName.c_str(), sourceName.c_str());
                connect(source);
                changed = done = true;
            }
        }
        else if (source && event.Parameter(9) && queue->AcknowledgeRequest(source))
        {
            TraceHighlighted("\vQueue: %s - Acknowledge: %s\v", queueName.c_str(), sourceName.c_str());
            changed = done = true;
        }
    }
    else if (source)
    {
        const std::string sourceName = pck::Name(source);
        // An acknowledged source must be the key's own; with none acknowledged,
        // CanTakeUnacknowledged decides. On a mismatch done stays false, so the remove,
        // acknowledge and queue bits below still get their turn.
        if (event.Parameter(8))
        {
            CmSignal* acknowledged = queue->GetAcknowledgedSource();
            if (acknowledged == source || (!acknowledged && pck::CanTakeUnacknowledged(queue)))
            {
                TraceHighlighted("\vQueue: %s - Take: %s\v", queueName.c_str(), sourceName.c_str());
                connect(source);
                done = true;
            }
            else
                TraceHighlighted("\vQueue: %s - Take: %s does not match %s\v", queueName.c_str(), sourceName.c_str(),
                                 pck::Name(acknowledged).c_str());
        }
        if (!done && event.Parameter(10) && queue->RemoveQueuedRequest(source))
        {
            TraceHighlighted("\vQueue: %s - Removed: %s\v", queueName.c_str(), sourceName.c_str());
            changed = done = true;
        }
        // Applies only to the key whose source the target currently has upstream. Mode 0
        // acknowledges the first request, or toggles the alert if the queue is empty; mode 1
        // connects the next request.
        if (!done && queue->GetUpstreamSource() == source && event.Parameter(9))
        {
            const int32_t mode = static_cast<int32_t>((event.parameter >> 14) & 3);
            if (mode == 0)
            {
                if (!queue->HasQueuedRequests())
                {
                    queue->ToggleEmptyAlert();
                    TraceHighlighted(queue->IsEmptyAlertSet() ? "\vQueue: %s - Set Empty Alert\v"
                                                              : "\vQueue: %s - Cleared Empty Alert\v",
                                     queueName.c_str());
                    changed = true;
                }
                else if (CmSignal* first = queue->GetQueuedSource(0); first && queue->AcknowledgeRequest(first))
                {
                    TraceHighlighted("\vQueue: %s - Acknowledge: %s\v", queueName.c_str(), pck::Name(first).c_str());
                    changed = done = true;
                }
                else
                    TraceHighlighted("\vQueue: %s - Invalid Acknowledge: %s\v", queueName.c_str(),
                                     pck::Name(first).c_str());
            }
            else if (mode == 1 && queue->HasQueuedRequests())
                if (CmSignal* next = queue->TakeNextRequest())
                {
                    connect(next);
                    // This path leaves changed false, so it sends the notifications itself; the
                    // common block at the end does not run for it.
                    NotifyItemChanged(event.slot);
                    NotifySignalChanged(queue);
                    RefreshAllContexts();
                    TraceHighlighted("\vQueue: %s - Executed: %s\v", queueName.c_str(), pck::Name(next).c_str());
                    done = true;
                }
        }
        // Last resort for a crosspoint that is not connected: a target without a real upstream
        // source is connected at once, and an occupied one gets the request queued.
        if (!done && node && !node->GetState() && event.Parameter(11))
        {
            CmSignal* upstream = queue->GetUpstreamSource();
            if (!upstream || upstream->IsBlindSource())
            {
                connect(source);
                done = true;
            }
            else if (queue->EnqueueRequest(source))
            {
                TraceHighlighted("\vQueue: %s - Queued: %s\v", queueName.c_str(), sourceName.c_str());
                changed = done = true;
            }
        }
    }
    if (changed)
    {
        NotifyItemChanged(event.slot);
        NotifySignalChanged(queue);
        RefreshAllContexts();
    }
    event.done = done;
    // A key that achieved nothing must not move the panel to another page.
    if (!done)
        event.CancelJump();
}

// --- storage groups --------------------------------------------------------------------------------------------

void CPanel_Context::PressStorageKey(SKeyEvent& event)
{
    const bool record = event.Parameter(pck::kRecord);
    // Reads the same two-bit field as StorageMode. Only mode 3 depends on how the key is held; the
    // other modes act on release alone.
    const uint64_t holdBits = record ? (event.parameter >> 12) & 3 : (event.parameter >> 14) & 3;
    if (holdBits != 3)
        return;
    m_nHoldCountdown = pck::kHoldMs;
    // During a recording no hold key is noted, so the release of the recording key reaches
    // FinishRecording instead of being taken for the end of a hold.
    if (!IsRecording())
        m_pHoldKey = event.key;
}

void CPanel_Context::ReleaseStorageKey(SKeyEvent& event)
{
    CPanel_Button* key = event.key;
    bool holding = false;
    // The mark is still this key's if nothing replaced it since the press. If the same key is also
    // the recording one, this release only ends the hold and the recording goes on.
    if (m_pHoldKey.Get() == key)
    {
        m_pHoldKey = nullptr;
        holding = true;
        if (m_pRecordingKey.Get() == key)
            return;
    }
    // Checked before the storage is looked up, so a recording can be finished even if the key no
    // longer has a storage attached.
    if (m_pRecordingKey.Get() == key)
    {
        FinishRecording();
        return;
    }
    CMatrix_Component* storage = GetAttachedStorage(key);
    if (!storage)
        return;
    // Mode 1 recalls on every release that gets this far, mode 2 stores or records, and mode 3
    // recalls only if the hold mark was still set.
    switch (pck::StorageMode(event.parameter))
    {
    case 1:
        if (IStorageFolder* folder = AsStorageFolder(storage))
            folder->Recall(this, pck::kRecallMode);
        break;
    case 2: StoreOrRecord(key); break;
    case 3:
        if (holding)
            if (IStorageFolder* folder = AsStorageFolder(storage))
                folder->Recall(this, pck::kRecallMode);
        break;
    default: break;
    }
    m_nHoldCountdown = 0;
}

// --- timers ------------------------------------------------------------------------------------------------------

void CPanel_Context::ReleaseTimerKey(SKeyEvent& event)
{
    if (event.Flag(eeKeyFlag_DisplayOnly))
        return;
    CMatrix_Component* timer = GetAttachedTimer(event.key);
    if (!timer)
        return;
    // Bits 28..31 are start, pause, reset and restart. A single bit is a fixed command whatever
    // the timer does; a combination depends on the timer's state, and with no bit set nothing is
    // queued.
    const uint32_t modes = static_cast<uint32_t>(event.parameter >> 28) & 0xF;
    const bool start = modes & 1, pause = modes & 2, reset = modes & 4, restart = modes & 8;
    int32_t action = eeTimerAction_Unknown;
    switch (modes)
    {
    case 1: action = eeTimerAction_Start; break;
    case 2: action = eeTimerAction_Pause; break;
    case 4: action = eeTimerAction_Reset; break;
    case 8: action = eeTimerAction_Restart; break;
    default:
    {
        // With start and pause together (3), a running timer pauses, and a paused or stopped one
        // starts. With reset added (7), a paused timer is reset instead, so repeated presses go
        // start, pause, reset. A timer without a state counts as stopped.
        const ICountTimerState* status = AsCountTimerState(timer);
        const int32_t state = status ? status->GetTimerState() : ICountTimerState::eeTimer_Stopped;
        if (state == ICountTimerState::eeTimer_Running)
            action = pause ? eeTimerAction_Pause : eeTimerAction_Unknown;
        else if (state == ICountTimerState::eeTimer_Paused)
            action = restart ? eeTimerAction_Restart
                     : reset ? eeTimerAction_Reset
                     : start ? eeTimerAction_Start
                             : eeTimerAction_Unknown;
        else
            action = start || restart ? eeTimerAction_Start : eeTimerAction_Unknown;
    }
    }
    if (action != eeTimerAction_Unknown)
        QueueTimerCommand(event.key, action, timer);
}

// --- assignments ---------------------------------------------------------------------------------------------------

void CPanel_Context::ReleaseAssignmentKey(SKeyEvent& event)
{
    CPanel_Scope* scope = event.scope;
    // Remembers the function and the way back before the GPI is looked up. FinishAssignment later
    // returns to this page on these sections.
    scope->m_nPendingFunction = event.function;
    scope->m_nReturnPage = scope->m_nPage;
    // A key without its own scope mask returns only the section its slot lies in.
    scope->m_nReturnMask = event.key->GetScopeMask() ? event.key->GetScopeMask() : OwnScopeBit(event.slot);
    CMatrix_Component* gpi = GetAttachedGpi(event.key);
    if (!gpi)
        return;
    if (gpi == scope->m_pPendingGpi.Get())
    {
        // Pressed a second time: the key's assignment is removed and the mode ends.
        if (event.function == eeKey_AssignGpiToNode)
            AssignGpiToCrosspoint(scope, nullptr);
        else if (event.function == eeKey_AssignTallyToGpo)
            AssignTallyToGpo(scope, nullptr, 0);
        // AssignGpisToGpo has no branch above, and FinishAssignment keeps its GPO waiting, so this
        // line is what ends that mode.
        scope->m_pPendingGpi = nullptr;
        return;
    }
    scope->m_pPendingGpi = gpi;
    // The selector is stored with the binding as its assignment number, by which a later
    // assignment from the same key finds and replaces it.
    scope->m_nPendingParameter = event.key->GetSelector();
}

void CPanel_Context::AssignCrosspoint(CPanel_Scope* scope, CmSignal* target, CmSignal* source)
{
    CMatrix* root = GetMatrix();
    // If the matrix, target or source is missing the node is null, which removes the selector's
    // old binding and adds none.
    AssignGpiToCrosspoint(scope, root && target && source ? root->FindOrCreateNode(target, source) : nullptr);
}

void CPanel_Context::AssignGpiToCrosspoint(CPanel_Scope* scope, CmNode* node)
{
    // The function is compared as well, so a GPI remembered for another kind of assignment is not
    // bound here.
    CMatrix_Component* gpi = scope->m_nPendingFunction == eeKey_AssignGpiToNode ? scope->m_pPendingGpi.Get() : nullptr;
    IGpiControl* control = AsGpiControl(gpi);
    if (!control)
    {
        FinishAssignment(scope, nullptr, nullptr);
        return;
    }
    // One selector stands for one crosspoint of the GPI, so its old binding goes before the new
    // one is added.
    for (CMatrix_Component* item : control->GetBindingItems(false))
        if (control->GetBindingAssignment(item) == scope->m_nPendingParameter)
        {
            control->RemoveBinding(item);
            break;
        }
    // A null node ends here with the old binding removed; that is how a second press of the
    // assignment key deletes it.
    if (node)
        if (CMatrix_Component* item = control->GetOrCreateBinding(node, 0))
            control->SetBindingAssignment(item, scope->m_nPendingParameter);
    FinishAssignment(scope, gpi, nullptr);
}

void CPanel_Context::AssignTallyToGpo(CPanel_Scope* scope, CmSignal* signal, int32_t mode)
{
    // The signal came as a target (mode 1) or as a source (mode 2): the side of its tally.
    const int32_t side = mode == 1 ? 2 : 1;
    CMatrix_Component* gpo = scope->m_nPendingFunction == eeKey_AssignTallyToGpo ? scope->m_pPendingGpi.Get() : nullptr;
    IGpiControl* control = AsGpiControl(gpo);
    if (!control)
    {
        FinishAssignment(scope, nullptr, nullptr);
        return;
    }
    const int32_t assignment = scope->m_nPendingParameter;
    // The selected assignment may own several bindings, one for each tally bit, so the loop goes
    // on after a removal instead of stopping at the first.
    for (CMatrix_Component* item : control->GetBindingItems(false))
        if (control->GetBindingAssignment(item) == assignment)
            control->RemoveBinding(item);
    if (signal)
    {
        // The assignment number is also a bit mask: 5 has bits 0 and 2, so the signal gets two
        // bindings, each with a step of its own.
        for (int32_t bit = 0; bit < 3; ++bit)
        {
            if (!(assignment & (1 << bit)))
                continue;
            CMatrix_Component* item = control->AddBinding(signal, side, false);
            if (!item)
                continue;
            control->SetBindingAssignment(item, assignment);
            if (!control->AssignBindingBit(item, bit))
                continue;
            const int32_t step = control->GetUsedStepCount();
            // The used count is the index of the next step. With 4 of 4 used, step 4 is written,
            // so the list first has to grow to 5.
            if (step >= control->GetStepCount())
                control->SetStepCount(step + 1);
            control->SetStepValue(step, item, 1);
        }
        // Only a new assignment pulses the GPO; a null signal just removes bindings.
        QueueGpiPulse(GetPreciseTime(), this, gpo);
    }
    FinishAssignment(scope, gpo, nullptr);
}

void CPanel_Context::AssignGpisToGpo(CPanel_Scope* scope, CMatrix_Component* input)
{
    CMatrix_Component* gpo = scope->m_nPendingFunction == eeKey_AssignGpisToGpo ? scope->m_pPendingGpi.Get() : nullptr;
    IGpiControl* control = AsGpiControl(gpo);
    if (!control || !input)
    {
        FinishAssignment(scope, nullptr, nullptr);
        return;
    }
    bool removed = false;
    // Works as a toggle: an input already bound to the GPO is removed, and one that was not found
    // is added below.
    for (CMatrix_Component* item : control->GetBindingItems(true))
        if (control->GetBindingTarget(item) == input)
        {
            control->RemoveBinding(item);
            removed = true;
        }
    if (!removed)
        if (CMatrix_Component* item = control->AddBinding(input, 0, true))
        {
            control->SetBindingAssignment(item, scope->m_nPendingParameter);
            // Here the search for a free step starts at 0, and the list grows only if the step
            // found lies past its end.
            const int32_t step = control->FindFreeStep(0);
            if (step >= control->GetStepCount())
                control->SetStepCount(step + 1);
            control->SetStepValue(step, item, 1);
            QueueGpiPulse(GetPreciseTime(), this, gpo);
        }
    FinishAssignment(scope, gpo, input);
}

void CPanel_Context::FinishAssignment(CPanel_Scope* scope, CMatrix_Component* gpi, CMatrix_Component* input)
{
    const uint64_t now = GetPreciseTime();
    // Either may be null, and with both null only the return to the remembered page is left to do.
    for (CMatrix_Component* changed : {gpi, input})
    {
        if (!changed)
            continue;
        // The keys' generated pictures are dropped by this call, and the loop then reports their
        // items so that they are shown anew.
        for (CPanel_Button* key : RefreshKeysReferringTo(changed))
            NotifyItemChanged(key->GetItem());
        changed->Touch(now, 0);
    }
    // A GPO collecting inputs stays selected, so several can be picked one after another until its
    // assignment key is pressed again. The other kinds take one partner and are finished.
    if (gpi && scope->m_nPendingFunction != eeKey_AssignGpisToGpo)
        scope->m_pPendingGpi = nullptr;
    if (scope->m_nReturnPage >= 0)
    {
        GotoPage(scope->m_nReturnPage, scope->m_nReturnMask, true, true);
        // The value -1 means there is nowhere to return to; without it the next finished
        // assignment would jump again.
        scope->m_nReturnPage = -1;
    }
}

// --- push to talk --------------------------------------------------------------------------------------------------

void CPanel_Context::PushToTalk(SKeyEvent& event, bool press)
{
    ITalkPort* port = nullptr;
    CMatrix_Component* peer = nullptr;
    if (CmNode* node = GetAttachedNode(event.key))
    {
        // For a crosspoint the talk goes from the target's first port to the source's second port;
        // for a single signal both ports belong to that signal.
        port = node->GetTarget() ? AsTalkPort(node->GetTarget()->GetFirstPort()) : nullptr;
        peer = node->GetSource() ? node->GetSource()->GetSecondPort() : nullptr;  // the caller's talk port
    }
    else if (CmSignal* signal = GetAttachedSignal(event.key))
    {
        port = AsTalkPort(signal->GetFirstPort());
        peer = signal->GetSecondPort();
    }
    if (press)
    {
        // Counted even without a talk port, because the release lowers the count without one too.
        ++m_nKeysDown;
        if (port)
            port->BeginTalk(event.key, peer);
        return;
    }
    if (port)
        port->EndTalk(event.key, peer);
    // Keeps a release whose press was not counted from driving the number below zero.
    if (m_nKeysDown > 0)
        --m_nKeysDown;
}

// --- encoders and faders -------------------------------------------------------------------------------------------

void CPanel_Context::OnEncoder(int32_t number, int32_t delta)
{
    Entry entry(*this);
    if (!m_pPanel)
        return;
    CMatrix_Component* parameter = nullptr;
    CMatrix_Component* requester = nullptr;
    // Number 255 moves the control component on behalf of the control key; 0..63 address the key
    // in a slot of the panel, and other numbers are ignored.
    if (number == 255)
    {
        if (AsGadgetParameter(m_pControlComponent.Get()))
        {
            parameter = m_pControlComponent.Get();
            requester = m_pControlKey.Get();
        }
    }
    else if (number >= 0 && number < 64)
    {
        // Encoders are mapped from the panel's offset on: with an offset of 8, encoder 2 works on
        // slot 10. The sum is formed in 64 bits so that a large offset cannot overflow.
        const int64_t slot = int64_t{number} + m_pPanel->GetEncoderOffset();
        if (slot >= m_pPanel->GetItemCount())
            return;
        CPanel_Button* key = GetScopeTargetOfItem(m_pPanel->PeekItem(static_cast<int32_t>(slot)));
        if (!key || !key->IsEnabled(this))
            return;
        parameter = GetAttachedParameter(key);
        requester = key;
    }
    else
        return;
    IGadgetParameterControl* control = AsGadgetParameter(parameter);
    int32_t value = 0;
    // If there is no writable parameter with a value, encoder 255 still hands the bare delta to
    // the Sync commands, marked as having no value.
    if (control && control->IsWritable() && control->GetEffectiveIntegerValue(value))
    {
        if (control->HasEnumeration())
        {
            // An enumeration moves by one entry however large the delta is, since only its sign is
            // used.
            const int32_t next = pck::NextEnumerationValue(control->GetEnumerationValues(), value, delta, false);
            control->SetIntegerValue(requester, next);
            NotifyControlValue(next, delta, true, true);
        }
        else
        {
            const int32_t next =
                pck::Clamp(int64_t{value} + delta, control->GetIntegerMinimum(), control->GetIntegerMaximum());
            control->SetIntegerValue(requester, next);
            // Reports the step really made: at 95 with a maximum of 100, a delta of 10 sets 100
            // and passes on 5.
            NotifyControlValue(next, static_cast<int32_t>(int64_t{next} - value), true, true);
        }
    }
    else if (number == 255)
        NotifyControlValue(0, delta, false, true);
}

void CPanel_Context::OnFader(int32_t number, int32_t value, int32_t range)
{
    Entry entry(*this);
    // The range is a divisor below, so zero has to be refused here.
    if (!m_pPanel || number < 0 || number >= 64 || range <= 0)
        return;
    const int64_t slot = int64_t{number} + m_pPanel->GetEncoderOffset();
    if (slot >= m_pPanel->GetItemCount())
        return;
    CPanel_Button* key = GetScopeTargetOfItem(m_pPanel->PeekItem(static_cast<int32_t>(slot)));
    IGadgetParameterControl* control = key ? AsGadgetParameter(GetAttachedParameter(key)) : nullptr;
    int32_t current = 0;
    // The current value is not used further; reading it only makes sure that the parameter has
    // one. Enumerations are left out because a fader position would land between their values.
    if (!control || !control->IsWritable() || control->HasEnumeration() || !control->GetEffectiveIntegerValue(current))
        return;
    // The position is scaled linearly: for -100..100, value 32 of a range of 128 gives -100 + 32 *
    // 200 / 128 = -50.
    const int64_t minimum = control->GetIntegerMinimum();
    const int64_t maximum = control->GetIntegerMaximum();
    // The product first, in 64 bits: a 32-bit product of a fader position and a wide range
    // overflows.
    const int64_t position = minimum + int64_t{value} * (maximum - minimum) / range;
    // This clamp only makes the narrowing to 32 bits well defined. The result lies within the
    // parameter's limits as long as the value is within 0..range.
    control->SetIntegerValue(key, pck::Clamp(position, std::numeric_limits<int32_t>::min(),
                                             std::numeric_limits<int32_t>::max()));
}

void CPanel_Context::NotifyControlValue(int32_t value, int32_t delta, bool hasValue, bool flag)
{
    CPanel_Button* control = m_pControlKey.Get();
    CPanel_Button* last = m_pLastReleasedKey.Get();
    if (control)
        control->ApplyParameterValue(this, value, delta, hasValue, flag);
    // When both are the same key it is served once, otherwise a relative step would be applied
    // twice.
    if (last && last != control)
        last->ApplyParameterValue(this, value, delta, hasValue, flag);
}

void CPanel_Context::NotifyControlParameter(CMatrix_Component* parameter)
{
    CPanel_Button* control = m_pControlKey.Get();
    CPanel_Button* last = m_pLastReleasedKey.Get();
    if (control)
        control->SyncParameters(this, parameter);
    // The second key is skipped if it is the control key, whose Sync commands have already run.
    if (last && last != control)
        last->SyncParameters(this, parameter);
}

// --- the keys' Sync commands (CPanel_Button, Part of the key) -------------------------------------------------------

CMatrix_Component* CPanel_Button::FindSyncTarget(CPanel_Context* context, const CRuntimeClass* cls)
{
    // The first fitting Sync command in list order wins, and a null class accepts any object.
    for (int i = 0; i < m_arrSecondaryCommands.GetSize(); ++i)
    {
        const CMatrix_ComponentCommand* command = m_arrSecondaryCommands.GetAt(i);
        if (!command || command->GetTriggerEvent() != kSyncEvent)
            continue;
        CMatrix_Component* object = pck::SyncObject(context, *this, *command);
        if (object && (!cls || object->IsKindOf(cls)))
            return object;
    }
    return nullptr;
}

void CPanel_Button::SyncParameters(CPanel_Context* context, CMatrix_Component* component)
{
    IGadgetParameterControl* source = AsGadgetParameter(component);
    int32_t value = 0;
    if (!source || !source->GetEffectiveIntegerValue(value))
        return;
    for (int i = 0; i < m_arrSecondaryCommands.GetSize(); ++i)
    {
        const CMatrix_ComponentCommand* command = m_arrSecondaryCommands.GetAt(i);
        if (!command || command->GetTriggerEvent() != kSyncEvent)
            continue;
        // Null or read-only targets are skipped one by one, so they do not stop the commands after
        // them.
        if (IGadgetParameterControl* target = AsGadgetParameter(pck::SyncObject(context, *this, *command));
            target && target->IsWritable())
            target->SetIntegerValue(this, value);
    }
}

void CPanel_Button::ApplyParameterValue(CPanel_Context* context, int32_t value, int32_t step, bool absolute,
                                        bool relative)
{
    for (int i = 0; i < m_arrSecondaryCommands.GetSize(); ++i)
    {
        const CMatrix_ComponentCommand* command = m_arrSecondaryCommands.GetAt(i);
        if (!command || command->GetTriggerEvent() != kSyncEvent)
            continue;
        IGadgetParameterControl* parameter = AsGadgetParameter(pck::SyncObject(context, *this, *command));
        if (!parameter)
            continue;
        const std::string& text = command->GetCommandText();
        // The longer texts are tested first, because "Set Absolute" and "Set Relative" both
        // contain the plain "Set" that the last branch looks for.
        if (absolute && text.find("Set Absolute") != std::string::npos)
            parameter->SetIntegerValue(this, value);
        else if (relative && text.find("Set Relative") != std::string::npos)
        {
            int32_t current = 0;
            if (!parameter->IsWritable() || !parameter->GetEffectiveIntegerValue(current))
                continue;
            value = current;
            // Passing true means that a downward step from a value the enumeration does not list
            // leaves it unchanged.
            if (parameter->HasEnumeration())
                value = pck::NextEnumerationValue(parameter->GetEnumerationValues(), current, step, true);
            else
            {
                // The current value bounds the side the step moves away from, so a value outside
                // the limits never jumps the wrong way. At 120 with a maximum of 100, a step of 5
                // stays at 120 and a step of -5 gives 115.
                value = step < 0 ? pck::Clamp(int64_t{current} + step, parameter->GetIntegerMinimum(), current)
                                 : pck::Clamp(int64_t{current} + step, current, parameter->GetIntegerMaximum());
                // This changes the parameter of the method, so later commands see it: if a
                // relative command moves 50 to 55, a plain "Set" after it writes 55 even though
                // the caller passed no value.
                absolute = true;
            }
            parameter->SetIntegerValue(this, value);
        }
        else if (absolute && text.find("Set") != std::string::npos)
            parameter->SetIntegerValue(this, value);
    }
}

CPanel_ScopeData_MultiTarget* CPanel_Button::GetMultiTargetScope() const
{
    // Null unless the scope data really is of the multi-target type, so callers have to test the
    // result.
    return DynamicDowncast<CPanel_ScopeData_MultiTarget>(m_pScopeData);
}
