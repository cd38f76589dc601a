// Selection, take and lock of the panel context's scopes.
//
// A scope selects a target (several in multi mode) and a source; the source is taken onto the
// target on the layers the layer keys chose. Without a TAKE key (or for a target key asking for
// direct takes, or a forcing key) a source selection takes at once, provided takes are enabled;
// with a TAKE key it arms the take. Without an ENABLE key takes are always enabled. Lock
// requests of lock-target keys and disconnects of blind-source keys follow the same rule.

#include "core/trace.h"
#include "model/layer.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "model/signal_collection.h"
#include "model/signal_state.h"
#include "model/view_information.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_pool.h"
#include "panels/runtime/panel_collection.h"
#include "panels/runtime/panel_context.h"
#include "panels/runtime/panel_context_entry.h"

namespace panel_selection_detail {

/// The route holds at most this many signals.
constexpr int kRouteSignals = 127;

/// The signal's origin source, resolved through a pool handle.
CmSignal* OriginResolved(CmSignal* signal)
{
    return signal ? CmSignal_State::ResolvePoolHandle(signal->GetOriginSource(false)) : nullptr;
}

bool KeyFlag(const CPanel_Button* key, uint64_t flag) { return key && key->TestFlags(flag); }

}  // namespace panel_selection_detail

namespace psd = panel_selection_detail;

// --- targets --------------------------------------------------------------------------------------------

void CPanel_Context::SelectTarget(CPanel_Scope* scope, const CPanel_Button* key, CmSignal* target, bool tellPool)
{
    Entry entry(*this);
    scope = GetScopeOrDefault(scope);
    if (!scope)
        return;
    if (!scope->m_pPendingGpi.IsNull() && scope->m_nPendingFunction == eeKey_AssignTallyToGpo)
    {
        if (target)
            AssignTallyToGpo(scope, target, 1);
        scope->m_pPendingGpi = nullptr;
        return;
    }
    CMatrix_SignalCollection collected;
    collected.AddUnique(scope->GetTarget());
    collected.AddUnique(scope->GetCurrentSource());
    scope->m_bTargetsOfSource = false;
    scope->m_bTargetsAsCandidates = false;
    scope->ClearLockRequest();
    scope->ClearDisconnect();
    scope->SetDirectTake(psd::KeyFlag(key, eeKeyFlag_SuppressTakeForTarget) && !scope->IsMulti());
    scope->CancelTake();
    scope->m_bConnectTargets = scope->m_bConnectTargetsLatched;
    m_nLastConnectResult = kNoConnectResult;
    scope->AddTarget(target);
    if (CmSignal* selected = scope->GetTarget())
    {
        collected.AddUnique(selected);
        scope->SetCurrentSource(selected->GetUpstreamSourceResolved());
        collected.AddUnique(scope->GetCurrentSource());
    }
    else
        scope->SetCurrentSource(nullptr);
    BuildRoute(scope, &collected);
    collected.AddUnique(scope->GetSource());
    scope->SetSource(nullptr);
    scope->m_pPreviewTarget = nullptr;
    scope->m_pPreviewRestoreSource = nullptr;
    NotifySignalsChanged(collected);
    if (tellPool)
        if (CPanel_Pool* pool = m_pPanel ? m_pPanel->GetPool() : nullptr)
            Entry::Defer([pool, self = this, selected = scope->GetTarget()] {
                pool->BroadcastTargetSelection(self, selected);
            });
    RefreshKeys();
}

void CPanel_Context::SelectTargetOfKey(CPanel_Scope* scope, const CPanel_Button* key)
{
    SelectTarget(scope, key, GetAttachedSignal(key), true);
}

void CPanel_Context::AdoptPanelTarget(CmSignal* signal) { SelectTarget(nullptr, nullptr, signal, true); }

void CPanel_Context::ClearTarget(CPanel_Scope* scope)
{
    Entry entry(*this);
    SelectTarget(scope, nullptr, nullptr, true);
    SetControlComponent(nullptr, nullptr, true);
}

// --- sources --------------------------------------------------------------------------------------------

void CPanel_Context::SelectSource(CPanel_Scope* scope, const CPanel_Button* key, CmSignal* source, bool force,
                                  bool latching)
{
    Entry entry(*this);
    scope = GetScopeOrDefault(scope);
    if (!scope)
        return;
    if (!scope->m_pPendingGpi.IsNull())
    {
        if (scope->m_nPendingFunction == eeKey_AssignGpiToNode && scope->GetTarget() && source)
            AssignCrosspoint(scope, scope->GetTarget(), source);
        else if (scope->m_nPendingFunction == eeKey_AssignTallyToGpo && source)
            AssignTallyToGpo(scope, source, 2);
        scope->m_pPendingGpi = nullptr;
        return;
    }
    if (psd::KeyFlag(key, eeKeyFlag_SuppressTakeForKey))
        force = true;
    CMatrix_SignalCollection collected;
    collected.AddUnique(scope->GetSource());
    collected.AddUnique(scope->GetCurrentSource());
    m_nLastConnectResult = kNoConnectResult;
    scope->CancelTake();
    scope->m_bConnectTargets = scope->m_bConnectTargetsLatched;

    if (std::exchange(scope->m_bTargetsOfSource, false))
    {
        CMatrix_ViewInformation* view = scope->m_pTargetsView.Get();
        scope->m_pTargetsView = nullptr;
        if (!source)
            return;
        collected.AddUnique(scope->GetTarget());
        scope->ClearTargetLists();
        scope->SetMulti(true);
        CmSignal* last = nullptr;
        CmSignal_State* state = source->GetState();
        const int fed = state ? state->UpdateFedTargets() : 0;
        for (int i = 0; i < fed; ++i)
        {
            CmSignal* target = state->GetFedTargetAt(i);
            if (!target || (view && view->GetTargetIndex(target) < 0))
                continue;
            scope->AddTarget(target);
            collected.AddUnique(target);
            last = target;
        }
        if (scope->m_bTargetsAsCandidates)
        {
            scope->ClearTargets();
            last = nullptr;
        }
        else if (!last)
        {
            scope->SetMulti(false);
            scope->SetCurrentSource(nullptr);
        }
        if (last)
            scope->SetCurrentSource(last->GetUpstreamSource());
        collected.AddUnique(scope->GetCurrentSource());
        collected.AddUnique(source);
        BuildRoute(scope, &collected);
        scope->SetSource(nullptr);
        NotifySignalsChanged(collected);
        if (CPanel_Pool* pool = m_pPanel ? m_pPanel->GetPool() : nullptr)
            Entry::Defer([pool, self = this, last] { pool->BroadcastTargetSelection(self, last); });
        RefreshKeys();
        return;
    }

    if (CmSignal* target = scope->GetTarget())
    {
        scope->SetSource(source);
        CmSignal* pending = scope->GetSource();
        if (pending && pending->IsSource())
        {
            if (!scope->IsTakeKeyRequired() || force)
            {
                if (scope->IsEnabled())
                {
                    Take(scope);
                    if (latching)
                        scope->Disable();
                }
            }
            else
                scope->ArmTake();
        }
        pending = scope->GetSource();
        if (pending && (pending == target->GetSource() || pending == target->GetUpstreamSource()))
        {
            scope->SetCurrentSource(pending);
            scope->SetSource(nullptr);
        }
    }
    else
        scope->SetSource(nullptr);
    BuildRoute(scope, &collected);
    collected.AddUnique(source);
    NotifySignalsChanged(collected);
    RefreshKeys();
}

void CPanel_Context::SelectSourceOfKey(CPanel_Scope* scope, const CPanel_Button* key, bool force, bool latching)
{
    if (key)
        SelectSource(scope, key, GetAttachedSignal(key), force, latching);
}

// --- take, lock, disconnect ------------------------------------------------------------------------------

bool CPanel_Context::Take(CPanel_Scope* scope)
{
    Entry entry(*this);
    scope = GetScopeOrDefault(scope);
    if (!scope)
        return false;
    scope->m_bConnectTargets = scope->m_bConnectTargetsLatched;
    m_nLastConnectResult = kNoConnectResult;
    if (!m_pPanel)
        return false;
    CmSignal* source = scope->GetSource() ? scope->GetSource() : scope->GetCurrentSource();
    if (!source)
        return false;
    if (scope->IsMulti() && scope->HasTargets())
    {
        for (int32_t n = 0; n < scope->GetTargetCount(); ++n)
            RequestConnect(scope->GetTargetAt(n), source, scope->m_nLayerMaskLo, scope->m_nLayerMaskHi);
    }
    else if (CmSignal* target = scope->GetTarget())
        RequestConnect(target, source, scope->m_nLayerMaskLo, scope->m_nLayerMaskHi);
    else
        return false;
    BumpChangeCount();
    RestoreOneShotMask(scope);
    return true;
}

void CPanel_Context::RestoreOneShotMask(CPanel_Scope* scope)
{
    if (scope->m_nOneShotMaskLo == 0 && scope->m_nOneShotMaskHi == 0)
        return;
    scope->m_nLayerMaskLo = std::exchange(scope->m_nOneShotMaskLo, 0);
    scope->m_nLayerMaskHi = std::exchange(scope->m_nOneShotMaskHi, 0);
}

void CPanel_Context::RequestLock(CPanel_Scope* scope, const CPanel_Button* key, int32_t kind, bool p1, bool p2, bool p3)
{
    Entry entry(*this);
    scope = GetScopeOrDefault(scope);
    if (!scope)
        return;
    m_nLastConnectResult = kNoConnectResult;
    scope->ClearDisconnect();
    if (scope->IsTakeKeyRequired() && !psd::KeyFlag(key, eeKeyFlag_SuppressTakeForKey))
    {
        if (scope->SetLockRequest(kind, p1, p2, p3))
            scope->ArmTake();
        else
            scope->CancelTake();
        BumpChangeCount();
    }
    else if (scope->IsEnabled())
    {
        scope->SetLockRequest(kind, p1, p2, p3);
        ApplyLock(scope);
    }
}

bool CPanel_Context::ApplyLock(CPanel_Scope* scope)
{
    Entry entry(*this);
    scope = GetScopeOrDefault(scope);
    if (!scope)
        return false;
    std::vector<CmSignal*> signals;
    if (scope->IsMulti())
        for (int32_t n = 0; n < scope->GetTargetCount(); ++n)
            signals.push_back(scope->GetTargetAt(n));
    else if (CmSignal* target = scope->GetTarget())
        signals.push_back(target);
    if (signals.empty())
    {
        scope->ClearLockRequest();
        return false;
    }
    std::erase_if(signals, [](const CmSignal* signal) { return signal->IsTieLine(); });
    const bool allLockedByPanel =
        std::all_of(signals.begin(), signals.end(), [this](const CmSignal* signal) { return signal->IsLockedBy(m_pPanel); });
    const int32_t kind = allLockedByPanel ? 0 : scope->GetLockKind();
    for (CmSignal* signal : signals)
    {
        QueueLockRequest(m_pPanel, signal, kind, scope->GetLockParameter(1), scope->GetLockParameter(2),
                         scope->GetLockParameter(3));
        NotifySignalChanged(signal);
    }
    RefreshAllContexts();
    scope->ClearLockRequest();
    return true;
}

void CPanel_Context::BlindSource(CPanel_Scope* scope)
{
    Entry entry(*this);
    scope = GetScopeOrDefault(scope);
    if (!scope)
        return;
    m_nLastConnectResult = kNoConnectResult;
    scope->ClearLockRequest();
    if (scope->IsTakeKeyRequired())
    {
        if (scope->ToggleDisconnect())
            scope->ArmTake();
        else
            scope->CancelTake();
        BumpChangeCount();
    }
    else if (scope->IsEnabled())
        RequestDisconnect(scope->GetTarget(), scope->m_nLayerMaskLo, scope->m_nLayerMaskHi);
}

// --- target changes ----------------------------------------------------------------------------------------

void CPanel_Context::OnTargetChanged(CmSignal* target, CmSignal* source)
{
    if (!target)
        return;
    Entry entry(*this);
    if (m_nFollowUpCountdown == 0)
        m_nRefreshCountdown = 10;

    // Alarm pairs: a target of "iAlarm.Targets" and its partner of "iAlarm.Secondary".
    std::vector<CPanel_Scope*> deselected;
    const CmLayer* layer = target->GetLayer();
    CPanel_Collection* targets = layer && layer->IsAutomationEntryPoint() ? FindCollection("iAlarm.Targets") : nullptr;
    CPanel_Collection* secondary = targets ? FindCollection("iAlarm.Secondary") : nullptr;
    if (targets && secondary)
    {
        int32_t index = secondary->IndexOf(target);
        CMatrix_Component* partner = index >= 0 ? targets->GetMemberAt(index) : nullptr;
        if (index < 0)
        {
            index = targets->IndexOf(target);
            partner = index >= 0 ? secondary->GetMemberAt(index) : nullptr;
        }
        if (index >= 0)
        {
            targets->RemoveMemberAt(index);
            secondary->RemoveMemberAt(index);
            for (auto& scope : m_arrScopes)
            {
                CMatrix_Component* selected = scope->GetTarget();
                if (selected && (selected == target || selected == partner))
                {
                    ClearTarget(scope.get());
                    deselected.push_back(scope.get());
                }
            }
        }
    }

    for (size_t n = 0; n < m_arrScopes.size(); ++n)
    {
        CPanel_Scope* scope = m_arrScopes[n].get();
        if ((n != 0 && !scope->m_bIndependent) || scope->GetTarget() != target)
            continue;
        // A scope the alarm pair deselected has no target to follow any more.
        if (std::find(deselected.begin(), deselected.end(), scope) != deselected.end())
            continue;
        CMatrix_SignalCollection collected;
        collected.AddUnique(scope->GetCurrentSource());
        collected.AddUnique(scope->GetSource());
        CmSignal* pending = scope->GetSource();
        if (CmSignal* upstream = target->GetUpstreamSource())
        {
            CmSignal* origin = target->GetOriginSource(false);
            UpdateCurrentSource(scope, pending && pending == upstream ? upstream
                                       : pending && pending == origin ? origin
                                                                      : upstream);
        }
        else
            UpdateCurrentSource(scope, source);
        if (scope->GetCurrentSource() == scope->GetSource())
            scope->SetSource(nullptr);
        collected.AddUnique(scope->GetCurrentSource());
        BuildRoute(scope, &collected);
        NotifySignalsChanged(collected);
    }
    BumpChangeCount();
}

void CPanel_Context::UpdateCurrentSource(CPanel_Scope* scope, CmSignal* source)
{
    Entry entry(*this);
    scope = GetScopeOrDefault(scope);
    if (!scope)
        return;
    if (scope->SetCurrentSource(source) && scope->TakeAdoptSourceAfterTake())
        SelectSource(scope, nullptr, psd::OriginResolved(scope->GetTarget()), false, false);
}

void CPanel_Context::BuildRoute(CPanel_Scope* scope, CMatrix_SignalCollection* collection)
{
    scope = GetScopeOrDefault(scope);
    if (!scope)
        return;
    scope->m_route.RemoveAll();
    for (CmSignal* signal = scope->GetTarget(); signal && scope->m_route.GetSize() < psd::kRouteSignals;
         signal = signal->GetSource())
    {
        if (scope->m_route.IndexOf(signal) >= 0)
            break;
        scope->m_route.Add(signal);
        if (collection)
            collection->AddUnique(signal);
    }
}

// --- layers ---------------------------------------------------------------------------------------------------

void CPanel_Context::UpdateLayerMask(CPanel_Scope* scope, const CPanel_Button* key, bool keep, bool isLayerKey)
{
    Entry entry(*this);
    if (!scope || !key)
        return;
    const uint64_t old = scope->LayerMask();
    if (keep)
    {
        scope->m_nOneShotMaskLo = scope->m_nLayerMaskLo;
        scope->m_nOneShotMaskHi = scope->m_nLayerMaskHi;
    }
    const uint64_t keyMask = key->GetLayerMask();
    const uint64_t keySet = key->GetLayerSet();
    if (isLayerKey && (old & keyMask) == keySet)
        scope->SetLayerMask(old | keyMask);
    else
        scope->SetLayerMask((old & ~keyMask) | keySet);
    if (scope->LayerMask() != old)
        TraceIf(kTraceFlag, "\v---LayerMask:  %016llx -> %016llx\v", static_cast<unsigned long long>(old),
                static_cast<unsigned long long>(scope->LayerMask()));
}

bool CPanel_Context::IsLayerSelectionActive(CPanel_Scope* scope, const CPanel_Button* key)
{
    Entry entry(*this, CxLockGuard::eLockRead);
    return scope && key && (scope->LayerMask() & key->GetLayerMask()) == key->GetLayerSet();
}

// --- shift ------------------------------------------------------------------------------------------------------

uint32_t CPanel_Context::BeginShift(uint32_t mask, CPanel_Scope* scope)
{
    Entry entry(*this);
    uint32_t joined = 0;
    CPanel_Item* slot = scope ? scope->m_pShiftItem.Get() : nullptr;
    for (int32_t n = 0; n < 32; ++n)
    {
        CPanel_Scope* other = (mask & (1u << n)) ? GetScopeRaw(n) : nullptr;
        if (!other)
            continue;
        if (other->m_pShiftItem.IsNull())
        {
            other->m_nShiftReturnPage = other->m_nPage;
            other->m_nShiftPage = -1;
            other->m_pShiftItem = slot;
        }
        else if (other != scope)
            continue;
        joined |= 1u << n;
    }
    return joined;
}

void CPanel_Context::EndShift(CPanel_Scope* scope)
{
    Entry entry(*this);
    CPanel_Item* slot = scope ? scope->m_pShiftItem.Get() : nullptr;
    if (!slot)
        return;
    for (size_t n = 0; n < m_arrScopes.size(); ++n)
        if (CPanel_Scope* other = m_arrScopes[n].get(); other->m_pShiftItem.Get() == slot)
        {
            other->m_pShiftItem = nullptr;
            if (n < 32)
                GotoPage(other->m_nShiftReturnPage, 1u << n, false, true);
        }
}

void CPanel_Context::CancelShift(CPanel_Scope* scope)
{
    Entry entry(*this);
    CPanel_Item* slot = scope ? scope->m_pShiftItem.Get() : nullptr;
    if (!slot)
        return;
    for (auto& other : m_arrScopes)
        if (other->m_pShiftItem.Get() == slot)
            other->m_pShiftItem = nullptr;
}

int32_t CPanel_Context::FindSourcePage(CPanel_Scope* scope, int32_t firstPage, uint32_t mask)
{
    Entry entry(*this);
    CmSignal* current = scope ? scope->GetCurrentSource() : nullptr;
    if (!current)
        return -2;
    if (!m_pPanel)
        return -1;
    for (int32_t page = std::max(firstPage, 0); page < m_pPanel->GetPageCount(); ++page)
        for (int32_t n = 0; n < m_pPanel->GetItemCount(); ++n)
        {
            CPanel_Item* slot = m_pPanel->PeekItem(n);
            if (!slot || !(mask & OwnScopeBit(slot)))
                continue;
            CPanel_Button* key = slot->GetKey(page, true);
            if (key && key->GetEffectiveFunction() == eeKey_Source && GetAttachedSignal(key) == current)
                return page;
        }
    return -1;
}

// --- control component, view hints -------------------------------------------------------------------------------

void CPanel_Context::SetControlComponent(CPanel_Button* key, CMatrix_Component* component, bool refresh)
{
    Entry entry(*this);
    if (component == m_pControlComponent.Get())
        return;
    PostViewUpdate(eeHint_ControlComponent, m_pControlComponent.Get());
    m_pControlComponent = component;
    m_pControlKey = component ? key : nullptr;
    PostViewUpdate(eeHint_ControlComponent, component);
    if (refresh)
        RefreshKeys();
}

void CPanel_Context::NotifySignalChanged(CmSignal* signal) { PostViewUpdate(eeHint_Signal, signal); }

void CPanel_Context::NotifySignalsChanged(const CMatrix_SignalCollection& signals)
{
    for (int i = 0; i < signals.GetSize(); ++i)
        NotifySignalChanged(signals.GetAt(i));
}

// --- the pool's panels follow ---------------------------------------------------------------------------------------

namespace panel_selection_detail {

/// Runs `action` on the context of every other running panel of the pool.
template <class Action>
void ForEachPooledContext(CPanel_Pool& pool, const CPanel_Context* caller, Action action)
{
    for (int32_t i = 0; i < pool.GetPanelCount(); ++i)
    {
        CPanel* panel = pool.GetPanelAt(i);
        CPanel_Context* context = panel && panel->IsLive() ? panel->PeekContext() : nullptr;
        if (context && context != caller)
            action(*context);
    }
}

}  // namespace panel_selection_detail

void CPanel_Pool::BroadcastTargetSelection(CPanel_Context* caller, CmSignal* target)
{
    psd::ForEachPooledContext(*this, caller,
                              [target](CPanel_Context& context) { context.SelectTarget(nullptr, nullptr, target, false); });
}

void CPanel_Pool::BroadcastScopeReset(CPanel_Context* caller)
{
    psd::ForEachPooledContext(*this, caller, [](CPanel_Context& context) { context.ResetScopes(false); });
}

void CPanel_Pool::BroadcastPageChange(CPanel_Context* caller, const std::string& page, const std::string& section)
{
    psd::ForEachPooledContext(*this, caller,
                              [&](CPanel_Context& context) { context.GotoNamedPage(page, section); });
}

void CPanel_Pool::BroadcastSectionHome(CPanel_Context* caller, const std::string& section)
{
    psd::ForEachPooledContext(*this, caller, [&](CPanel_Context& context) { context.GoBackNamed(section); });
}
