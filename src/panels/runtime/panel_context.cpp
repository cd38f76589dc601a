// CPanel_Context: life cycle, the list of contexts, the tick, change counts, scopes and the
// attachment resolvers.

#include "panels/runtime/panel_context.h"

#include <algorithm>
#include <functional>

#include "core/notification_queue.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "document/matrix_document.h"
#include "engine/count_down_timeout.h"
#include "engine/request_queue.h"
#include "model/gpi_seam.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/signal.h"
#include "model/signal_lock.h"
#include "model/storage_seam.h"
#include "model/view_information.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_classes.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_pool.h"
#include "panels/runtime/panel_collection.h"
#include "panels/runtime/panel_context_entry.h"
#include "panels/runtime/panel_scope_data.h"

MV_IMPLEMENT_DYNAMIC(CPanel_Context, CMatrix_Component)

CxReadWriteLockObject g_PanelContextsLock;

namespace panel_context_detail {

// Locks are taken in one order: g_EngineLock, then g_PanelContextsLock, then a context's Entry.
// Code that needs the list while inside an entry has to defer. The list holds plain pointers,
// which the constructor adds and the destructor removes.
std::list<CPanel_Context*> g_PanelContexts;  // guarded by g_PanelContextsLock

/// A 64-bit countdown of milliseconds (the idle time may exceed 32 bits of milliseconds).
bool CountDown64(uint64_t& counter, uint32_t elapsedMs)
{
    // Zero means not running, not expired. From 1500, a step of 1000 leaves 500 and returns false,
    // a step of 600 then stops at 0 and returns true, and later calls return false, so an expiry
    // is reported once.
    if (counter == 0)
        return false;
    if (elapsedMs >= counter)
    {
        counter = 0;
        return true;
    }
    counter -= elapsedMs;
    return false;
}

/// Work deferred until the calling thread leaves its outermost context entry.
thread_local int t_EntryDepth = 0;
// Filled by Entry::Defer and emptied, in the order of the calls, by the destructor of the thread's
// outermost entry.
thread_local std::vector<std::function<void()>> t_Deferred;

}  // namespace panel_context_detail

// --- entries ----------------------------------------------------------------------------------------

CPanel_Context::Entry::Entry(const CPanel_Context& context, int kind) : m_Guard(context.GetLockSlot(), kind)
{
    // The depth is counted for each thread across all contexts, so an entry into a second context
    // inside a first one also postpones the deferred work.
    ++panel_context_detail::t_EntryDepth;
}

CPanel_Context::Entry::~Entry()
{
    // Released by hand because the member would otherwise keep the lock until after this body, and
    // the deferred calls below take the list lock, which must not be requested while an entry is
    // held.
    m_Guard.Release();
    if (--panel_context_detail::t_EntryDepth != 0)
        return;
    while (!panel_context_detail::t_Deferred.empty())
    {
        // The calls are moved into a local vector before they run. A call may open an entry of its
        // own, whose destructor comes through this same loop and must not change the vector being
        // walked here.
        std::vector<std::function<void()>> calls = std::move(panel_context_detail::t_Deferred);
        panel_context_detail::t_Deferred.clear();
        for (auto& call : calls)
            call();
    }
}

// Outside any entry the call runs at once, before Defer returns; inside one it runs later. What it
// captures must therefore stay valid until the outermost entry has ended.
void CPanel_Context::Entry::Defer(std::function<void()> call)
{
    if (panel_context_detail::t_EntryDepth == 0)
        call();
    else
        panel_context_detail::t_Deferred.push_back(std::move(call));
}

bool CPanel_Context::Entry::IsInside() { return panel_context_detail::t_EntryDepth != 0; }

// --- life cycle -------------------------------------------------------------------------------------------

CPanel_Context::CPanel_Context(CPanel* panel) : m_pPanel(panel)
{
    // Not registered: a context has no serial number and is never stored.
    if (panel)
        AttachCommissioner(panel->GetCommissioner());
    {
        // This entry ends with its block, before the list lock is taken below, which keeps to the
        // lock order.
        Entry entry(*this);
        m_pNotifications = CNotificationQueue::Create(Describe(this));
        if (m_pPanel)
            m_pPanel->UpdateLayout(false);
        // A new context does not reset the other contexts of its pool: they have nothing to
        // share with a panel that only starts, and the panel's creation holds its own lock.
        ResetScopes(false);
        ResetAllScopeStates();
        RestartIdleTimer();
    }
    // The context joins the list last, once its scopes and countdowns are set, so a tick on
    // another thread cannot reach a half-built one.
    CxLockGuard list(&g_PanelContextsLock, CxLockGuard::eLockWrite);
    panel_context_detail::g_PanelContexts.push_back(this);
}

CPanel_Context::~CPanel_Context()
{
    {
        // Leaves the list before anything is torn down, so walks over the list no longer find this
        // context. DeleteAllContexts already holds this lock when it deletes, so the lock must let
        // its owner in again.
        CxLockGuard list(&g_PanelContextsLock, CxLockGuard::eLockWrite);
        std::erase(panel_context_detail::g_PanelContexts, this);
    }
    {
        Entry entry(*this);
        DiscardRecordingBin();
        m_pUnlockPicture = nullptr;
        m_pLockPicture = nullptr;
        m_pUnlockPicture2 = nullptr;
        m_pLockPicture2 = nullptr;
        ReleaseAllWatches();
        DropAllRecords();
        m_listQueuedGotos.clear();
        // The map holds plain pointers and owns its collections: they have to be deleted before
        // the map is cleared.
        for (auto& [name, collection] : m_mapCollections)
            delete collection;
        m_mapCollections.clear();
        m_arrScopes.clear();
    }
    // The panel is told only after the entry has ended.
    if (m_pPanel)
        m_pPanel->DetachContext(this);
}

void CPanel_Context::DeleteAllContexts()
{
    // The engine lock is taken for writing and first, as in the tick, which holds it for reading
    // while it walks the contexts.
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
    CxLockGuard list(&g_PanelContextsLock, CxLockGuard::eLockWrite);
    while (!panel_context_detail::g_PanelContexts.empty())
    {
        CPanel_Context* context = panel_context_detail::g_PanelContexts.front();
        // Taken off the list before the delete, so the destructor's own erase finds nothing and
        // the loop moves on by itself.
        panel_context_detail::g_PanelContexts.pop_front();
        delete context;
    }
}

void CPanel_Context::TickAllContexts(uint32_t elapsedMs)
{
    CDocRef document;
    if (!document.IsValid())
        return;
    // The engine lock first: a close deletes the contexts holding it.
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
    // Held for the whole walk. Each OnTick has its own entry, so work deferred during it runs when
    // that one context is done, still under both locks taken here.
    CxLockGuard list(&g_PanelContextsLock, CxLockGuard::eLockRead);
    for (CPanel_Context* context : panel_context_detail::g_PanelContexts)
        context->OnTick(elapsedMs);
}

void CPanel_Context::RefreshAllContexts()
{
    if (Entry::IsInside())
    {
        // Inside a context's entry the list lock may not be taken (it comes before them).
        Entry::Defer(&CPanel_Context::RefreshAllContexts);
        return;
    }
    CxLockGuard list(&g_PanelContextsLock, CxLockGuard::eLockRead);
    for (CPanel_Context* context : panel_context_detail::g_PanelContexts)
        context->BumpChangeCount();
}

void CPanel_Context::RefreshContextsOfPanel(const CPanel* panel)
{
    if (Entry::IsInside())
    {
        // The panel pointer is only compared with those of the contexts, not followed, so the
        // later call does not need the panel to exist any more.
        Entry::Defer([panel] { RefreshContextsOfPanel(panel); });
        return;
    }
    CxLockGuard list(&g_PanelContextsLock, CxLockGuard::eLockRead);
    for (CPanel_Context* context : panel_context_detail::g_PanelContexts)
        if (context->m_pPanel == panel)
            context->BumpChangeCount();
}

std::vector<CPanel_Button*> CPanel_Context::RefreshKeysReferringTo(CMatrix_Component* component)
{
    std::vector<CPanel_Button*> keys;
    if (!component)
        return keys;
    // Referrers that are not panel buttons are passed over.
    for (CComponent* user : component->GetReferrerSnapshot())
        if (auto* key = DynamicDowncast<CPanel_Button>(user))
        {
            // The pictures go before the change counts rise, so a view that redraws because of the
            // new count does not meet the old picture.
            key->DropGeneratedPictures();
            RefreshContextsOfPanel(key->GetPanel());
            keys.push_back(key);
        }
    return keys;
}

void CPanel_Context::OnTargetChangedAll(CmSignal* target, CmSignal* source)
{
    CDocRef document;
    // A target is required, but the source may be null and is passed on like that.
    if (!document.IsValid() || !target)
        return;
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
    CxLockGuard list(&g_PanelContextsLock, CxLockGuard::eLockRead);
    for (CPanel_Context* context : panel_context_detail::g_PanelContexts)
        context->OnTargetChanged(target, source);
}

std::vector<CPanel_Context*> CPanel_Context::GetAllContexts()
{
    CxLockGuard list(&g_PanelContextsLock, CxLockGuard::eLockRead);
    // Returns a copy made under the lock. The lock is gone on return, so the caller has to make
    // sure by other means that no context is deleted while it uses the pointers.
    return {panel_context_detail::g_PanelContexts.begin(), panel_context_detail::g_PanelContexts.end()};
}

void CPanel_Context::ForwardParameterStream(CMatrix_Component* watcher, CMatrix_Component* parameter, int32_t value,
                                            const uint8_t* data, uint32_t length)
{
    if (Entry::IsInside())
    {
        // The list lock comes before the contexts' entries: pass it on once outside them.
        std::vector<uint8_t> copy;
        // The deferred call runs after this one has returned, when the caller's buffer may no
        // longer exist, so the bytes are copied now.
        if (data)
            copy.assign(data, data + length);
        Entry::Defer([watcher, parameter, value, copy = std::move(copy), octets = data != nullptr] {
            ForwardParameterStream(watcher, parameter, value, octets ? copy.data() : nullptr,
                                   static_cast<uint32_t>(copy.size()));
        });
        return;
    }
    CxLockGuard list(&g_PanelContextsLock, CxLockGuard::eLockRead);
    const auto& contexts = panel_context_detail::g_PanelContexts;
    // The watcher is looked up by address and not used before it is found. A context deleted
    // between the deferral and the call is simply missing from the list, and the stream is
    // dropped.
    const auto found = std::find(contexts.begin(), contexts.end(), static_cast<const CComponent*>(watcher));
    if (found == contexts.end())
        return;
    if (data)
        (*found)->NotifyParameterData(parameter, data, length);
    else
        (*found)->NotifyParameterValue(parameter, value);
}

// --- change reporting -----------------------------------------------------------------------------------

bool CPanel_Context::HasChanged(uint64_t& lastSeen)
{
    if (m_pPanel)
    {
        // The two stamps are compared without an entry, so the frequent case of an unchanged panel
        // takes no lock here.
        const uint64_t layout = m_pPanel->GetLayoutStamp();
        const uint64_t page = m_pPanel->GetPageStamp();
        if (layout != m_nPanelLayoutStamp.load() || page != m_nPanelPageStamp.load())
        {
            Entry entry(*this);
            // The exchange repeats the comparison inside the entry: when two threads have both
            // seen the new stamp, only the first finds the old value and resets the scope states.
            if (m_nPanelLayoutStamp.exchange(layout) != layout)
            {
                ResetAllScopeStates();
                BumpChangeCount();
            }
            if (m_nPanelPageStamp.exchange(page) != page)
            {
                // A new page gets its keys refreshed 10 ms later, unless a follow-up countdown is
                // running, which ends in a refresh itself.
                if (m_nFollowUpCountdown == 0)
                    m_nRefreshCountdown = 10;
                BumpChangeCount();
            }
        }
    }
    const uint64_t now = GetChangeCount();
    // Each caller keeps its own last count, and the exchange stores the new one in the same step
    // as the comparison. Several changes between two calls are reported as one.
    return std::atomic_ref<uint64_t>(lastSeen).exchange(now) != now;
}

void CPanel_Context::PostViewUpdate(int32_t hint, CObject* object)
{
    // Without an object nothing happens at all: the change count stays as it is too.
    if (!object)
        return;
    // The count rises first, so a view that reacts to the update by asking HasChanged finds the
    // change.
    BumpChangeCount();
    PostUpdateAllViews(hint, object);
}

void CPanel_Context::BumpPageRevision()
{
    m_nPageRevision.fetch_add(1, std::memory_order_acq_rel);
    // Sets all 32 request bits of the pool. A context without a panel, or a panel without a pool,
    // only raises its revision.
    if (CPanel_Pool* pool = m_pPanel ? m_pPanel->GetPool() : nullptr)
        pool->SetRequestMask(0xFFFFFFFFu);
}

bool CPanel_Context::HasPageChanged(int32_t& lastSeen)
{
    const int32_t revision = GetPageRevision();
    // Tests for a difference, not for a larger number, so a revision that has wrapped around still
    // counts as a change.
    if (lastSeen == revision)
        return false;
    lastSeen = revision;
    return true;
}

// --- scopes and keys ----------------------------------------------------------------------------------------

int32_t CPanel_Context::GetScopeCount() const
{
    Entry entry(*this, CxLockGuard::eLockRead);
    return static_cast<int32_t>(m_arrScopes.size());
}

CPanel_Scope* CPanel_Context::GetScopeRaw(int32_t index)
{
    // Opens no entry itself. The scopes belong to m_arrScopes, which CreateScopes can shorten, so
    // a caller needs an entry for as long as it uses the pointer.
    if (index < 0 || index >= static_cast<int32_t>(m_arrScopes.size()))
        return nullptr;
    return m_arrScopes[static_cast<size_t>(index)].get();
}

// Gives the scope whose state applies: an independent one stands for itself, while a linked one or
// an index out of range leads to scope 0. If section 1 is independent and section 2 is not,
// indexes 1, 2 and 9 give scopes 1, 0 and 0.
CPanel_Scope* CPanel_Context::GetScope(int32_t index)
{
    CPanel_Scope* scope = GetScopeRaw(index);
    if (scope && scope->m_bIndependent)
        return scope;
    return GetScopeRaw(0);
}

CPanel_Scope* CPanel_Context::GetScopeOrDefault(CPanel_Scope* scope) { return scope ? scope : GetScopeRaw(0); }

CPanel_Scope* CPanel_Context::GetScopeOfItem(CPanel_Item* item) { return item ? GetScope(item->GetSection()) : nullptr; }

CPanel_Scope* CPanel_Context::GetScopeOfItemRaw(CPanel_Item* item)
{
    return item ? GetScopeRaw(item->GetSection()) : nullptr;
}

int32_t CPanel_Context::GetScopePage(int32_t index)
{
    // Reads the section's own record even when it is linked to scope 0, so the page is kept for
    // each section while GetScope decides about the target and source.
    const CPanel_Scope* scope = GetScopeRaw(index);
    return scope ? scope->m_nPage : 0;
}

int32_t CPanel_Context::GetScopeStateOfItem(CPanel_Item* item) { return item ? GetScopePage(item->GetSection()) : 0; }

CPanel_Button* CPanel_Context::GetScopeTargetOfItem(CPanel_Item* item)
{
    // Uses the unresolved scope for the same reason: the key shown depends on the page of the
    // item's own section.
    const CPanel_Scope* scope = GetScopeOfItemRaw(item);
    return scope ? item->GetKey(scope->m_nPage, true) : nullptr;
}

void CPanel_Context::SetPressedKey(CPanel_Item* item, CPanel_Button* key)
{
    const int32_t slot = item ? item->PeekSlot() : -1;
    // Without this bound a stale or wrong slot number would let SetAtGrow enlarge the array past
    // the panel's items.
    if (slot < 0 || !m_pPanel || slot >= m_pPanel->GetItemCount())
        return;
    m_arrPressedKeys.SetAtGrow(slot, key);
}

bool CPanel_Context::TakePressedKey(CPanel_Item* item, CPanel_Button* key)
{
    const int32_t slot = item ? item->PeekSlot() : -1;
    if (slot < 0 || slot >= m_arrPressedKeys.GetSize())
        return false;
    const bool held = m_arrPressedKeys.GetAt(slot) == key;
    // The slot is emptied whether or not the key matches, so one press can be taken only once.
    m_arrPressedKeys.SetAt(slot, nullptr);
    // An empty slot compares equal to a null key; the second condition keeps that from counting as
    // a held key.
    return held && key;
}

bool CPanel_Context::IsKeyHeld() const
{
    Entry entry(*this, CxLockGuard::eLockRead);
    // Either sign is enough. OnTick sets the key-down time to 0 once it has reported the long
    // hold, while the held key may still be set.
    return !m_pHeldKey.IsNull() || m_timeKeyDown != 0;
}

CmSignal* CPanel_Context::GetTarget(int32_t scope)
{
    Entry entry(*this, CxLockGuard::eLockRead);
    // As in the getters that follow, a linked section answers with the state of scope 0, and null
    // comes back only if that has none or no scope exists.
    const CPanel_Scope* record = GetScope(scope);
    return record ? record->GetTarget() : nullptr;
}

CmSignal* CPanel_Context::GetSource(int32_t scope)
{
    Entry entry(*this, CxLockGuard::eLockRead);
    const CPanel_Scope* record = GetScope(scope);
    return record ? record->GetSource() : nullptr;
}

CmSignal* CPanel_Context::GetSelectedSignal(int32_t scope)
{
    Entry entry(*this, CxLockGuard::eLockRead);
    const CPanel_Scope* record = GetScope(scope);
    return record ? record->GetCurrentSource() : nullptr;
}

bool CPanel_Context::IsTakeArmed(int32_t scope)
{
    Entry entry(*this, CxLockGuard::eLockRead);
    const CPanel_Scope* record = GetScope(scope);
    return record && record->IsTakeArmed();
}

bool CPanel_Context::IsEnabled(int32_t scope)
{
    Entry entry(*this, CxLockGuard::eLockRead);
    const CPanel_Scope* record = GetScope(scope);
    return record && record->IsEnabled();
}

bool CPanel_Context::HasLockRequest(int32_t scope)
{
    Entry entry(*this, CxLockGuard::eLockRead);
    const CPanel_Scope* record = GetScope(scope);
    return record && record->HasLockRequest();
}

bool CPanel_Context::IsDisconnectArmed(int32_t scope)
{
    Entry entry(*this, CxLockGuard::eLockRead);
    const CPanel_Scope* record = GetScope(scope);
    return record && record->IsDisconnectArmed();
}

uint32_t CPanel_Context::OwnScopeBit(const CPanel_Item* slot) const
{
    const int32_t section = slot ? slot->GetSection() : 0;
    // Section 3 gives 8, and no slot counts as section 0 and gives 1. Sections from 32 on have no
    // bit: shifting a 32-bit value that far is undefined.
    return section >= 0 && section < 32 ? 1u << section : 0;
}

// --- attachment resolution --------------------------------------------------------------------------------

CMatrix_Component* CPanel_Context::GetAttachedOfClass(const CPanel_Button* key, const CRuntimeClass* cls)
{
    if (!key)
        return nullptr;
    // What this context has attached to the key at run time comes before the key's own attachment.
    // If it is of another class, the search goes on with the key's own instead of ending.
    CMatrix_Component* runtime = GetRuntimeAttachment(key);
    if (runtime && (!cls || runtime->IsKindOf(cls)))
        return runtime;
    if (!cls)
        return key->GetAttachedComponent();
    if (cls == CmSignal::GetThisClass())
        return key->GetAttachedSignal();
    CMatrix_Component* own = key->GetAttachment();
    return own && own->IsKindOf(cls) ? own : nullptr;
}

CMatrix_Component* CPanel_Context::GetAttachedComponent(const CPanel_Button* key)
{
    return GetAttachedOfClass(key, nullptr);
}

CmSignal* CPanel_Context::GetAttachedSignal(const CPanel_Button* key)
{
    // The cast relies on the class passed along: the run-time attachment is returned only after
    // its IsKindOf test.
    return static_cast<CmSignal*>(GetAttachedOfClass(key, CmSignal::GetThisClass()));
}

CMatrix_Component* CPanel_Context::GetAttachedGpi(const CPanel_Button* key)
{
    if (!key)
        return nullptr;
    CMatrix_Component* runtime = GetRuntimeAttachment(key);
    // The run-time attachment is tested through AsGpi rather than by class, so it is returned as a
    // component, not as a GPI type.
    return AsGpi(runtime) ? runtime : key->GetAttachedGpi();
}

CPanel* CPanel_Context::GetAttachedPanel(const CPanel_Button* key)
{
    return static_cast<CPanel*>(GetAttachedOfClass(key, CPanel::GetThisClass()));
}

CmNode* CPanel_Context::GetAttachedNode(const CPanel_Button* key)
{
    if (!key)
        return nullptr;
    CMatrix_Component* runtime = GetRuntimeAttachment(key);
    if (auto* node = DynamicDowncast<CmNode>(runtime))
        return node;
    // A run-time connect stands for the node where its first target and first source cross, which
    // is created if the matrix has none yet. If the matrix or either signal is missing the result
    // is null; the key's own node is then not tried.
    if (auto* connect = DynamicDowncast<CmSignal_Connect>(runtime))
    {
        CMatrix* root = GetMatrix();
        CmSignal* target = connect->GetTargetAt(0);
        CmSignal* source = connect->GetSourceAt(0);
        return root && target && source ? root->FindOrCreateNode(target, source) : nullptr;
    }
    return key->GetAttachedNode();
}

CmSignal_Connect* CPanel_Context::GetAttachedConnect(const CPanel_Button* key)
{
    return static_cast<CmSignal_Connect*>(GetAttachedOfClass(key, CmSignal_Connect::GetThisClass()));
}

CPanel_Button* CPanel_Context::GetAttachedButton(const CPanel_Button* key)
{
    return static_cast<CPanel_Button*>(GetAttachedOfClass(key, CPanel_Button::GetThisClass()));
}

CMatrix_Component* CPanel_Context::GetAttachedStorage(const CPanel_Button* key)
{
    if (!key)
        return nullptr;
    CMatrix_Component* runtime = GetRuntimeAttachment(key);
    // A storage object and a storage folder are both accepted; anything else falls back to the
    // key's own.
    return IsOfNamedClass(runtime, EPanelNamedClass::Storage) || AsStorageFolder(runtime) ? runtime
                                                                                        : key->GetAttachedStorage();
}

CMatrix_Component* CPanel_Context::GetAttachedTimer(const CPanel_Button* key)
{
    if (!key)
        return nullptr;
    CMatrix_Component* runtime = GetRuntimeAttachment(key);
    return AsCountTimer(runtime) ? runtime : key->GetAttachedTimer();
}

CMatrix_ViewInformation* CPanel_Context::GetAttachedView(const CPanel_Button* key)
{
    return static_cast<CMatrix_ViewInformation*>(GetAttachedOfClass(key, CMatrix_ViewInformation::GetThisClass()));
}

CMatrix_Component* CPanel_Context::GetAttachedParameter(const CPanel_Button* key)
{
    if (!key)
        return nullptr;
    CMatrix_Component* runtime = GetRuntimeAttachment(key);
    return IsGadgetParameter(runtime) || AsGadgetParameter(runtime) ? runtime : key->GetAttachedParameter();
}

CPanel_Collection* CPanel_Context::GetAttachedCollection(const CPanel_Button* key)
{
    // Collections come only from the run-time attachment; the key's own attachment is not asked.
    return key ? DynamicDowncast<CPanel_Collection>(GetRuntimeAttachment(key)) : nullptr;
}

// --- other operations ---------------------------------------------------------------------------------------

void CPanel_Context::Relayout()
{
    Entry entry(*this);
    if (m_pPanel)
        m_pPanel->UpdateLayout(false);
    // ResetScopes opens a nested entry, so the message to the pool that it defers waits until the
    // entry of this method has ended.
    ResetScopes(true);
}

void CPanel_Context::RestartIdleTimer()
{
    // Widened to 64 bits before multiplying: 5,000,000 seconds are 5,000,000,000 ms, more than 32
    // bits hold. A value of 0 leaves the countdown stopped, so the panel does not go idle.
    m_nIdleCountdown = m_pPanel ? uint64_t{m_pPanel->GetIdleAfter()} * 1000 : 0;
}

void CPanel_Context::NoteActivity()
{
    m_nActivity.fetch_add(1, std::memory_order_acq_rel);
    if (CPanel_Pool* pool = m_pPanel ? m_pPanel->GetPool() : nullptr)
        pool->SetRequestMask(0xFFFFFFFFu);
}

void CPanel_Context::CreateScopes()
{
    // The panel's count holds scope 0 and one scope for each section.
    const size_t count = static_cast<size_t>(std::max(m_pPanel ? m_pPanel->GetScopeCount() : 1, 1));
    // Only the surplus at the end is dropped or the shortage added. Scopes that stay keep their
    // address, scope 0 above all, which the linked ones point to.
    while (m_arrScopes.size() > count)
        m_arrScopes.pop_back();
    while (m_arrScopes.size() < count)
        m_arrScopes.push_back(std::make_unique<CPanel_Scope>(this));
    for (size_t n = 0; n < m_arrScopes.size(); ++n)
        m_arrScopes[n]->Init(this, static_cast<int32_t>(n));
    CComponentArray<CPanelPage_Item>* sections = m_pPanel ? &m_pPanel->GetSections() : nullptr;
    for (size_t n = 1; n < m_arrScopes.size(); ++n)
    {
        // Scope n belongs to section n - 1, since scope 0 stands for the panel as a whole.
        // Subsections get a state of their own; the others, and those without a section entry, are
        // linked to scope 0.
        const CPanelPage_Item* box = sections ? sections->GetAt(static_cast<int>(n) - 1) : nullptr;
        if (box && box->GetItemKind() == eePageItem_SubSection)
            m_arrScopes[n]->m_bIndependent = true;
        else
            m_arrScopes[n]->m_pLinked = m_arrScopes[0].get();
    }
}

void CPanel_Context::ResetScopes(bool passOnToPool)
{
    Entry entry(*this);
    CreateScopes();
    m_pControlComponent = nullptr;
    m_pControlKey = nullptr;
    m_pLastReleasedKey = nullptr;
    m_pHoldKey = nullptr;
    CancelRecording();
    m_nLastConnectResult = kNoConnectResult;
    if (passOnToPool)
        if (CPanel_Pool* pool = m_pPanel ? m_pPanel->GetPool() : nullptr)
            Entry::Defer([pool, self = this] { pool->BroadcastScopeReset(self); });
    ResetAllScopeStates();
    BumpChangeCount();
    PostViewUpdate(eeHint_Context, this);
}

void CPanel_Context::OnConnectDone(CMatrix_Component* target, CMatrix_Component* source, int32_t result)
{
    (void)target, (void)source;
    Entry entry(*this);
    m_nLastConnectResult = result;
    RefreshKeys();
}

void CPanel_Context::OnTick(uint32_t elapsedMs)
{
    Entry entry(*this);
    // While the mimic countdown runs, the rest of the tick is skipped, so held keys, queued work,
    // the idle time and notifications all wait.
    if (m_nMimicCountdown != 0)
    {
        if (CountDownTimeout(m_nMimicCountdown, elapsedMs) && !m_pMimicKey.IsNull())
            OnMimicHold();
        return;
    }
    if (m_timeKeyDownShort != 0 && HasElapsedSince(m_timeKeyDownShort, 100))
    {
        // The time is cleared before the event fires, so a press reports its short hold once. The
        // long hold at 1000 ms has its own time and works the same way.
        m_timeKeyDownShort = 0;
        if (CPanel_Button* held = m_pHeldKey.Get())
            held->FireEvent(this, eeKeyEvent_HeldShort);
    }
    if (m_timeKeyDown != 0 && HasElapsedSince(m_timeKeyDown, 1000))
    {
        m_timeKeyDown = 0;
        if (CPanel_Button* held = m_pHeldKey.Get())
            held->FireEvent(this, eeKeyEvent_HeldLong);
    }
    ProcessQueuedButtonUpdates();
    ProcessQueuedGotos();
    // A running hold countdown also ends the tick here: the refresh and idle countdowns stand
    // still and no notifications are delivered until it is over.
    if (m_nHoldCountdown != 0)
    {
        if (CountDownTimeout(m_nHoldCountdown, elapsedMs))
            if (CPanel_Button* hold = m_pHoldKey.Get())
                StoreOrRecord(hold);
        return;
    }
    // The two countdowns exclude each other. While the follow-up runs, the refresh countdown is
    // not reduced and resumes with its remaining time afterwards.
    if (m_nFollowUpCountdown != 0)
    {
        if (CountDownTimeout(m_nFollowUpCountdown, elapsedMs))
        {
            RefreshKeys();
            m_nFollowUpCountdown = 0;
        }
    }
    else if (CountDownTimeout(m_nRefreshCountdown, elapsedMs))
        RefreshKeys();
    // On expiry the counter stays at 0, so the idle page is opened once and not on each tick,
    // until RestartIdleTimer sets it again.
    if (panel_context_detail::CountDown64(m_nIdleCountdown, elapsedMs))
    {
        ResetScopes(true);
        GotoNamedPage("Idle", "~");
        ResetAllScopeStates();
        BumpChangeCount();
    }
    DeliverNotifications();
}

void CPanel_Context::DeliverNotifications()
{
    if (!m_pNotifications)
        return;
    // The number is read once at the start, so entries that arrive during delivery wait for the
    // next tick and cannot keep this loop going.
    for (size_t n = m_pNotifications->GetCount(); n > 0; --n)
    {
        std::shared_ptr<CNotificationEntry> notification = m_pNotifications->Fetch();
        if (!notification)
            continue;
        // All receivers get the same shared entry, not copies of it.
        for (IPanelNotificationReceiver* receiver : m_listReflectTargets)
            receiver->DeliverNotification(notification);
    }
}

// --- component ------------------------------------------------------------------------------------------------

std::string CPanel_Context::GetTypeName() const { return "PanelContext"; }

std::string CPanel_Context::GetDisplayName() const
{
    if (!m_pPanel)
        return "<NULL>";
    char number[16];
    // Pads to at least three digits: number 7 of a panel named Desk gives Panel 007: "Desk".
    // Longer numbers are not cut, and 16 characters are enough for any 32-bit value.
    std::snprintf(number, sizeof number, "%03d", m_pPanel->GetPanelNumber());
    return "Panel " + std::string(number) + ": \"" + m_pPanel->GetName() + "\"";
}
