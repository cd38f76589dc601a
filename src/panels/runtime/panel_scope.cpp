// CPanel_Scope: the record of one scope of a panel context and its small operations.

#include <algorithm>

#include "core/trace.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "panels/model/panel_button.h"
#include "panels/runtime/panel_context.h"
#include "panels/runtime/panel_scope_data.h"

namespace panel_scope_detail {

/// Points `field` at `signal`; whether that changed it.
template <class Pointer>
bool Replace(Pointer& field, CmSignal* signal)
{
    // Compares by identity, so storing null over null, or the same signal again, reports no change
    // and skips the assignment.
    if (field.Get() == signal)
        return false;
    field = signal;
    return true;
}

// Narrows the address to fit the %08x of the traces. A 64-bit address loses its upper half, so the
// result is good for telling records apart in a log but cannot be turned back into a pointer.
unsigned Address(const void* record) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(record)); }

/// The first non-null entry of a pointer array (entries of deleted signals read null).
CmSignal* Head(const CComponentPointerArray<CmSignal>& list)
{
    for (int i = 0; i < list.GetSize(); ++i)
        if (CmSignal* signal = list.GetAt(i))
            return signal;
    return nullptr;
}

/// Entry n counting only non-null entries; null out of range.
CmSignal* LiveAt(const CComponentPointerArray<CmSignal>& list, int32_t n)
{
    if (n < 0)
        return nullptr;
    // The short-circuit keeps n from counting down on null entries. With {A, null, B} and n = 1, A
    // lowers n to 0, the null is skipped and B is returned.
    for (int i = 0; i < list.GetSize(); ++i)
        if (CmSignal* signal = list.GetAt(i); signal && n-- == 0)
            return signal;
    return nullptr;
}

// Skips the same null entries as LiveAt, so 0 to LiveCount - 1 are the valid positions there. It
// can be smaller than GetSize().
int32_t LiveCount(const CComponentPointerArray<CmSignal>& list)
{
    int32_t count = 0;
    for (int i = 0; i < list.GetSize(); ++i)
        if (list.GetAt(i))
            ++count;
    return count;
}

// Gives null when there is no signal or the signal has no state, so callers can pass on the result
// of a failed lookup unchecked.
CMatrix_Component* LockPicture(CmSignal* signal, int32_t size)
{
    CmSignal_State* state = signal ? signal->GetState() : nullptr;
    return state ? state->RenderLockKeyBitmap(size, false) : nullptr;
}

}  // namespace panel_scope_detail

// Hands the context to each pointer and list. Page, masks and mode flags get their starting values
// in Init.
CPanel_Scope::CPanel_Scope(CPanel_Context* context)
    : m_pContext(context),
      m_pTarget(context, eeComponentPointer_Refer),
      m_pSource(context, eeComponentPointer_Refer),
      m_pSavedTarget(context, eeComponentPointer_Refer),
      m_pSavedSource(context, eeComponentPointer_Refer),
      m_pCurrentSource(context, eeComponentPointer_Refer),
      m_pPendingGpi(context, eeComponentPointer_Refer),
      m_route(context, eeComponentPointer_Refer),
      m_listTargets(context, eeComponentPointer_Refer),
      m_listCandidates(context, eeComponentPointer_Refer),
      m_pPreviewTarget(context, eeComponentPointer_Refer),
      m_pPreviewRestoreSource(context, eeComponentPointer_Refer),
      m_pShiftItem(context, eeComponentPointer_Refer),
      m_pPreviewItem(context, eeComponentPointer_Refer),
      m_pTargetsView(context, eeComponentPointer_Refer),
      m_pMimicKey(context, eeComponentPointer_Refer),
      m_pTakeKey(context, eeComponentPointer_Refer)
{
}

// Puts the record back to its starting state and can be run again on a used scope, since it
// empties the lists and stacks itself.
void CPanel_Scope::Init(CPanel_Context* context, int32_t index)
{
    m_pContext = context;
    m_nIndex = index;
    m_pLinked = nullptr;
    m_pTakeKey = nullptr;
    m_arrPageStack.clear();
    m_arrSavedPageStack.clear();
    // Pages are stored from 0 and traced from 1, which is why the trace below speaks of page 1. A
    // value of -1 in the page fields stands for no page.
    m_nPage = 0;
    TraceIf(CPanel_Context::kTraceFlag, "\v     - InitPage to 1\v");
    m_bIndependent = false;
    m_pPendingGpi = nullptr;
    m_nPendingFunction = 0;
    m_nPendingParameter = 0;
    m_nReturnPage = -1;
    m_nReturnMask = 0;
    m_pTarget = nullptr;
    m_pSource = nullptr;
    m_pSavedTarget = nullptr;
    m_pSavedSource = nullptr;
    m_pCurrentSource = nullptr;
    m_pPreviewTarget = nullptr;
    m_pPreviewRestoreSource = nullptr;
    m_nTieLinesPage = -1;
    m_nLayerMaskLo = m_nLayerMaskHi = 0xFFFFFFFFu;
    m_nOneShotMaskLo = m_nOneShotMaskHi = 0;
    m_pShiftItem = nullptr;
    m_nShiftReturnPage = m_nShiftPage = -1;
    m_pPreviewItem = nullptr;
    m_pTargetsView = nullptr;
    m_pMimicKey = nullptr;
    m_bMulti = false;
    m_listTargets.RemoveAll();
    m_listCandidates.RemoveAll();
    m_bConnectTargets = m_bConnectTargetsLatched = false;
    m_bTargetsOfSource = m_bTargetsAsCandidates = false;
    m_bTakeArmed = false;
    m_bDirectTake = false;
    m_bDisconnectArmed = false;
    m_nLockKind = kNoLock;
    m_bLockParam1 = m_bLockParam2 = m_bLockParam3 = false;
    // m_bEnableRequired is not reset here, so a requirement set earlier survives Init and the
    // scope then starts out disabled.
    m_bEnabled = !m_bEnableRequired;
    m_route.RemoveAll();
    // The data objects are reset in place and stay in the map, so pointers handed out by
    // GetOrCreateScopeData outlive this call.
    for (auto& [name, data] : m_mapScopeData)
        data->Reset();
}

// --- pages --------------------------------------------------------------------------------------

bool CPanel_Scope::SetPage(int32_t page)
{
    TraceIf(CPanel_Context::kTraceFlag, "\v     - %08x SetPage(%d) (is %d)\v", panel_scope_detail::Address(this),
            page + 1, m_nPage + 1);
    // The flag is only raised here, never lowered. Going from page 0 to 2 and back to 0 leaves it
    // set until TakePageChanged reads it, even though the page ends where it began.
    const bool changed = page != m_nPage;
    m_nPage = page;
    if (changed)
        m_bPageChanged = true;
    return changed;
}

// The front of the vector is the top of the stack: pushing 3 and then 5 gives {5, 3}, and PopPage
// returns 5 first.
void CPanel_Scope::PushPage(int32_t page)
{
    m_arrPageStack.insert(m_arrPageStack.begin(), page);
    TraceIf(CPanel_Context::kTraceFlag, "\v    ** %08x Scope %d - Pushed page %d onto return stack\v",
            panel_scope_detail::Address(this), m_nIndex, page + 1);
}

// Returns -1 on an empty stack. The current page is not touched, so the caller has to pass the
// result to SetPage itself.
int32_t CPanel_Scope::PopPage()
{
    if (m_arrPageStack.empty())
        return -1;
    const int32_t page = m_arrPageStack.front();
    m_arrPageStack.erase(m_arrPageStack.begin());
    TraceIf(CPanel_Context::kTraceFlag, "\v    ** %08x Scope %d - Popped page %d from return stack\v",
            panel_scope_detail::Address(this), m_nIndex, page + 1);
    return page;
}

void CPanel_Scope::ClearPageStack()
{
    m_arrPageStack.clear();
    m_nTieLinesPage = -1;
}

// Reads and clears in one step, so one change is reported to one caller only.
bool CPanel_Scope::TakePageChanged() { return std::exchange(m_bPageChanged, false); }

// --- selection ------------------------------------------------------------------------------------

bool CPanel_Scope::SetSource(CmSignal* signal) { return panel_scope_detail::Replace(Shared().m_pSource, signal); }

bool CPanel_Scope::SetCurrentSource(CmSignal* signal)
{
    return panel_scope_detail::Replace(Shared().m_pCurrentSource, signal);
}

// Switching off empties both lists but leaves m_pTarget, so the first target stays on as the
// single one. Switching on does not copy m_pTarget into the list.
void CPanel_Scope::SetMulti(bool on)
{
    CPanel_Scope& s = Shared();
    s.m_bMulti = on;
    if (!on)
        s.ClearTargetLists();
}

// Adds or removes the signal and returns true if it was added. Toggling A, B, A gives the targets
// {A}, {A, B}, {B}, while m_pTarget goes A, A, B.
bool CPanel_Scope::ToggleTarget(CmSignal* signal)
{
    if (!signal)
        return false;
    CPanel_Scope& s = Shared();
    // Candidates only grow here. A signal toggled off as a target remains a candidate until
    // ClearTargetLists.
    if (s.m_listCandidates.IndexOf(signal) < 0)
        s.m_listCandidates.Add(signal);
    bool added = false;
    if (const int index = s.m_listTargets.IndexOf(signal); index >= 0)
        s.m_listTargets.RemoveAt(index);
    else
    {
        s.m_listTargets.Add(signal);
        added = true;
    }
    s.m_pTarget = panel_scope_detail::Head(s.m_listTargets);
    return added;
}

// Outside multi mode this just replaces m_pTarget and leaves the lists alone. In multi mode it
// toggles, so adding a selected signal again removes it, and null ends the mode.
void CPanel_Scope::AddTarget(CmSignal* signal)
{
    CPanel_Scope& s = Shared();
    if (!s.m_bMulti)
    {
        s.m_pTarget = signal;
        return;
    }
    if (signal)
        ToggleTarget(signal);
    else
        SetMulti(false);
    // Matters for the null case: SetMulti(false) empties the list but keeps m_pTarget, and this
    // line then sets it to null.
    s.m_pTarget = panel_scope_detail::Head(s.m_listTargets);
}

// Keeps the candidates, unlike ClearTargetLists, which drops both lists but keeps m_pTarget.
void CPanel_Scope::ClearTargets()
{
    CPanel_Scope& s = Shared();
    s.m_listTargets.RemoveAll();
    s.m_pTarget = nullptr;
}

void CPanel_Scope::ClearTargetLists()
{
    CPanel_Scope& s = Shared();
    s.m_listTargets.RemoveAll();
    s.m_listCandidates.RemoveAll();
}

bool CPanel_Scope::IsTargetSelected(const CmSignal* signal) const
{
    const CPanel_Scope& s = Shared();
    if (!signal)
        return false;
    return s.m_bMulti ? s.m_listTargets.IndexOf(signal) >= 0 : s.m_pTarget.Get() == signal;
}

// Counts the list alone, so a target that AddTarget set outside multi mode is not included.
int32_t CPanel_Scope::GetTargetCount() const { return panel_scope_detail::LiveCount(Shared().m_listTargets); }
CmSignal* CPanel_Scope::GetTargetAt(int32_t n) const { return panel_scope_detail::LiveAt(Shared().m_listTargets, n); }
int32_t CPanel_Scope::GetCandidateCount() const { return panel_scope_detail::LiveCount(Shared().m_listCandidates); }
CmSignal* CPanel_Scope::GetCandidateAt(int32_t n) const
{
    return panel_scope_detail::LiveAt(Shared().m_listCandidates, n);
}

CMatrix_Component* CPanel_Scope::GetTargetLockPicture(int32_t size, int32_t n) const
{
    return panel_scope_detail::LockPicture(GetTargetAt(n), size);
}

CMatrix_Component* CPanel_Scope::GetCandidateLockPicture(int32_t size, int32_t n) const
{
    return panel_scope_detail::LockPicture(GetCandidateAt(n), size);
}

// Builds a snapshot in route order without the null entries. Later changes to m_route do not show
// in it.
std::vector<CmSignal*> CPanel_Scope::GetRoute() const
{
    std::vector<CmSignal*> route;
    for (int i = 0; i < m_route.GetSize(); ++i)
        if (CmSignal* signal = m_route.GetAt(i))
            route.push_back(signal);
    return route;
}

// --- take, ENABLE, lock, disconnect ------------------------------------------------------------------

void CPanel_Scope::SetTakeKey(CPanel_Button* key)
{
    CPanel_Scope& s = Shared();
    // Setting the same key again keeps m_bAdoptSourceAfterTake; a different key, or null, drops it
    // through ClearTakeKey.
    if (s.m_pTakeKey.Get() != key)
        s.ClearTakeKey();
    s.m_pTakeKey = key;
}

void CPanel_Scope::ClearTakeKey()
{
    CPanel_Scope& s = Shared();
    s.m_pTakeKey = nullptr;
    s.m_bAdoptSourceAfterTake = false;
}

bool CPanel_Scope::IsTakeKeyRequired() const
{
    const CPanel_Scope& s = Shared();
    CPanel_Button* key = s.m_pTakeKey.Get();
    // Direct take overrides the key. The key is asked about this scope's own context, not that of
    // the scope returned by Shared().
    return key && !s.m_bDirectTake && key->IsEnabled(m_pContext);
}

void CPanel_Scope::ArmTake()
{
    CPanel_Scope& s = Shared();
    // Under direct take this disarms rather than arms, so CancelTake then finds nothing to cancel.
    s.m_bTakeArmed = !s.m_bDirectTake;
}

// Drops the chosen source only if a take was armed; the target is kept either way.
bool CPanel_Scope::CancelTake()
{
    CPanel_Scope& s = Shared();
    if (!s.m_bTakeArmed)
        return false;
    s.m_bTakeArmed = false;
    s.m_pSource = nullptr;
    return true;
}

void CPanel_Scope::RequireEnable()
{
    CPanel_Scope& s = Shared();
    s.m_bEnableRequired = true;
    s.m_bEnabled = false;
}

void CPanel_Scope::DropEnableRequirement()
{
    CPanel_Scope& s = Shared();
    s.m_bEnableRequired = false;
    s.m_bEnabled = true;
}

void CPanel_Scope::Enable()
{
    CPanel_Scope& s = Shared();
    s.m_bEnabled = s.m_bEnableRequired;
}

void CPanel_Scope::Disable()
{
    CPanel_Scope& s = Shared();
    s.m_bEnabled = !s.m_bEnableRequired;
}

// Works as a toggle on the kind alone: asking for kind 2 twice sets it and then withdraws it, even
// if the parameters differ. Returns true while the request stands.
bool CPanel_Scope::SetLockRequest(int32_t kind, bool p1, bool p2, bool p3)
{
    CPanel_Scope& s = Shared();
    s.m_bLockParam1 = p1;
    s.m_bLockParam2 = p2;
    s.m_bLockParam3 = p3;
    if (kind != s.m_nLockKind)
    {
        s.m_nLockKind = kind;
        return true;
    }
    s.m_nLockKind = kNoLock;
    return false;
}

// Parameters are numbered from 1; any other number reads as false.
bool CPanel_Scope::GetLockParameter(int n) const
{
    const CPanel_Scope& s = Shared();
    return n == 1 ? s.m_bLockParam1 : n == 2 ? s.m_bLockParam2 : n == 3 ? s.m_bLockParam3 : false;
}

void CPanel_Scope::ClearLockRequest()
{
    CPanel_Scope& s = Shared();
    s.m_nLockKind = kNoLock;
    s.m_bLockParam1 = s.m_bLockParam2 = s.m_bLockParam3 = false;
}

bool CPanel_Scope::ToggleDisconnect()
{
    CPanel_Scope& s = Shared();
    s.m_bDisconnectArmed = !s.m_bDisconnectArmed;
    return s.m_bDisconnectArmed;
}

// Reads the armed state and clears it, so one arming serves one disconnect.
bool CPanel_Scope::TakeDisconnect() { return std::exchange(Shared().m_bDisconnectArmed, false); }

bool CPanel_Scope::TakeAdoptSourceAfterTake() { return std::exchange(m_bAdoptSourceAfterTake, false); }

// --- own ------------------------------------------------------------------------------------------------

void CPanel_Scope::SaveSelection()
{
    // There is one saved slot per pointer, so saves do not nest: a second call with nothing newly
    // selected overwrites the saved signals with null.
    m_pSavedTarget = m_pTarget.Get();
    m_pSavedSource = m_pSource.Get();
    m_pTarget = nullptr;
    m_pSource = nullptr;
}

void CPanel_Scope::RestoreSelection()
{
    // A null slot leaves the current target as it is, so a choice made since the save survives if
    // nothing was saved. The source below follows the same rule separately.
    if (CmSignal* target = m_pSavedTarget.Get())
    {
        m_pTarget = target;
        m_pSavedTarget = nullptr;
    }
    if (CmSignal* source = m_pSavedSource.Get())
    {
        m_pSource = source;
        m_pSavedSource = nullptr;
    }
}

void CPanel_Scope::ResetForRefresh()
{
    m_bTargetsOfSource = false;
    m_bDisconnectArmed = false;
    m_bTargetsAsCandidates = false;
    m_bEnableRequired = false;
    // Raised without a page change so that the next TakePageChanged reports one. The page and the
    // selection are left alone.
    m_bPageChanged = true;
    m_nLockKind = kNoLock;
    m_bLockParam1 = m_bLockParam2 = m_bLockParam3 = false;
    // From here on the reset goes to the scope returned by Shared(), while the flags above belong
    // to this record.
    CPanel_Scope& s = Shared();
    s.DropEnableRequirement();
    s.ClearTakeKey();
    for (auto& [name, data] : s.m_mapScopeData)
        data->Refresh();
}

CPanel_ScopeData* CPanel_Scope::GetOrCreateScopeData(const std::string& name, const CRuntimeClass* cls)
{
    auto& map = Shared().m_mapScopeData;
    // A name stays bound to the class it was first created with. Asking for it with an unrelated
    // class gives null and keeps the existing object.
    if (const auto found = map.find(name); found != map.end())
        return found->second->IsKindOf(cls) ? found->second.get() : nullptr;
    // A runtime class without dynamic creation support has no factory function, so nothing can be
    // built from it.
    if (!cls || !cls->m_pfnCreateObject)
        return nullptr;
    auto* data = dynamic_cast<CPanel_ScopeData*>(cls->m_pfnCreateObject());
    if (!data)
        return nullptr;
    // The map owns the object from here on; the caller gets a plain pointer and must not delete
    // it.
    map.emplace(name, std::unique_ptr<CPanel_ScopeData>(data));
    return data;
}
