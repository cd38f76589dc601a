// CPanel_Context: the run-time state of one control panel while a configuration is loaded.
//
// The panel creates its context on first use (CPanel::GetContext) and deletes it with itself;
// every live context is listed in g_PanelContexts. The context divides the panel into scopes:
// scope 0 is the whole panel, scope n the panel's section n - 1. A scope shows one page and
// holds a selection; a section that is not a sub-section shares scope 0's selection (target,
// sources, lists, take, ENABLE and lock state, scope data) but keeps its own page, return stack
// and layer masks.
//
//   driver key event --OnKeyEvent--> HandleKey --> selection / take / pages / control keys
//        --> queued requests (context as requester) --> OnConnectDone ("Requests")
//   engine batch of switched signals --OnTargetChangedAll (user-interface thread)--> scopes
//   "Timer" --TickAllContexts--> OnTick: hold events, queued gotos, refreshes, idle return,
//        notifications to the receivers
//   drivers poll HasChanged with their own copy of the 64-bit change count
//
// Locks. Every entry (key, encoder and fader events, the tick, connect results, target changes,
// scope resets, page commands) takes the context's own lock for writing, so one context's work
// never overlaps; the drivers' reads take it for reading. The lock is recursive. Calls out of a
// context only queue (requests, view updates) or enter other contexts after the entry released
// its lock (the pool's panels follow), so the context lock is taken after the engine lock and
// a driver's item lock and before any signal's or panel's own locks. g_PanelContextsLock guards
// g_PanelContexts; the tick fan-out takes the engine lock before it.
//
// Files: panel_context.cpp (life cycle, list, tick, change counts, scopes, resolvers),
// panel_scope.cpp, panel_context_services.cpp (script results, watches, subscriptions, slot
// GPOs, collections), panel_selection.cpp (selection, take, lock), panel_key_handler.cpp,
// panel_pages.cpp (pages, refreshes, Mimic), panel_control_keys.cpp, panel_requests.cpp
// (requests, recording, alarm acknowledgement).
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/component_pointer.h"
#include "core/matrix_component.h"
#include "core/read_write_lock.h"
#include "model/gadget_parameter.h"
#include "model/signal.h"
#include "model/view_information.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"

class CMatrix;
class CMatrix_ComponentCommand;
class CMatrix_SignalCollection;
class CMatrix_ViewInformation;
class CmNode;
class CmSignal;
class CmSignal_Connect;
class CNotificationEntry;
class CNotificationQueue;
class CPanel;
class CPanel_Button;
class CPanel_Collection;
class CPanel_Context;
class CPanel_Item;
class CPanel_ScopeData;
class CPanelPage_Item;
class IRecordingBin;

/// Receivers of a context's notifications and parameter pushes: the panel link's reflect
/// targets. Called under the context's lock, so an implementation only queues work.
class IPanelNotificationReceiver
{
public:
    virtual void PushParameterData(CMatrix_Component* parameter, const uint8_t* data, uint32_t length) = 0;
    virtual void PushParameterValue(CMatrix_Component* parameter, int32_t value) = 0;
    virtual void DeliverNotification(const std::shared_ptr<CNotificationEntry>& entry) = 0;
    /// The context's panel is being deleted: a device bound to it lets go and tells the device.
    /// Called with the engine lock held exclusively (no delivery runs), outside the context's lock.
    virtual void ReleasePanelContext(CPanel_Context* context) { (void)context; }

protected:
    ~IPanelNotificationReceiver() = default;
};

/// What an owner's attachment script produced in a context: the result (set once a script ran,
/// possibly null), a change counter and the named results ("variables", names upper-cased).
struct CPanel_DynamicAttachments
{
    bool m_bHasResult = false;
    CComponentPointer<CMatrix_Component> m_pResult{nullptr, eeComponentPointer_Refer};
    uint32_t m_nChangeCount = 0;
    std::map<std::string, std::unique_ptr<CComponentPointer<CMatrix_Component>>> m_mapVariables;

    /// Sets the result flag; true (and the counter moves) when the component differs.
    bool SetResult(CMatrix_Component* component);
    /// False (out untouched) while no result was set.
    bool GetResult(CMatrix_Component*& out) const;
    /// True (and the counter moves) when the value differs (a missing entry counts as null).
    bool SetVariable(const std::string& name, CMatrix_Component* component);
    bool GetVariable(const std::string& name, CMatrix_Component*& out) const;
};

/// One scope of a context (see the file comment). The fields marked "shared" are read and
/// written in scope 0's record when m_pLinked is set (use Shared()).
struct CPanel_Scope
{
    static constexpr int32_t kNoLock = 4;
    static constexpr int kRouteLength = 128;

    explicit CPanel_Scope(CPanel_Context* context);
    CPanel_Scope(const CPanel_Scope&) = delete;
    CPanel_Scope& operator=(const CPanel_Scope&) = delete;

    CPanel_Scope& Shared() { return m_pLinked ? *m_pLinked : *this; }
    const CPanel_Scope& Shared() const { return m_pLinked ? *m_pLinked : *this; }

    /// Every field to its start value (see Init in the cpp); scope data told to reset.
    void Init(CPanel_Context* context, int32_t index);

    // --- pages (own) ----------------------------------------------------------------------------
    bool SetPage(int32_t page);
    void PushPage(int32_t page);
    /// The newest page of the return stack, taken out; -1 when the stack is empty.
    int32_t PopPage();
    void ClearPageStack();
    bool IsPageStackEmpty() const { return m_arrPageStack.empty(); }
    bool TakePageChanged();

    // --- selection (shared) ---------------------------------------------------------------------
    CmSignal* GetTarget() const { return Shared().m_pTarget.Get(); }
    CmSignal* GetSource() const { return Shared().m_pSource.Get(); }
    CmSignal* GetCurrentSource() const { return Shared().m_pCurrentSource.Get(); }
    bool SetSource(CmSignal* signal);
    bool SetCurrentSource(CmSignal* signal);
    bool IsMulti() const { return Shared().m_bMulti; }
    void SetMulti(bool on);
    void ClearMulti() { SetMulti(false); }
    bool ToggleTarget(CmSignal* signal);
    void AddTarget(CmSignal* signal);
    void ClearTargets();
    void ClearTargetLists();
    bool IsTargetSelected(const CmSignal* signal) const;
    bool HasTargets() const { return GetTargetCount() > 0; }
    int32_t GetTargetCount() const;
    CmSignal* GetTargetAt(int32_t n) const;
    int32_t GetCandidateCount() const;
    CmSignal* GetCandidateAt(int32_t n) const;
    CMatrix_Component* GetTargetLockPicture(int32_t size, int32_t n) const;
    CMatrix_Component* GetCandidateLockPicture(int32_t size, int32_t n) const;

    // --- take, ENABLE, lock, disconnect (shared) ------------------------------------------------
    void SetTakeKey(CPanel_Button* key);
    void ClearTakeKey();
    CPanel_Button* GetTakeKey() const { return Shared().m_pTakeKey.Get(); }
    bool IsTakeKeyRequired() const;
    void ArmTake();
    bool CancelTake();
    bool IsTakeArmed() const { return Shared().m_bTakeArmed; }
    void SetDirectTake(bool on) { Shared().m_bDirectTake = on; }
    void RequireEnable();
    void DropEnableRequirement();
    void Enable();
    void Disable();
    bool IsEnabled() const { return Shared().m_bEnabled; }
    bool SetLockRequest(int32_t kind, bool p1, bool p2, bool p3);
    bool HasLockRequest() const { return Shared().m_nLockKind != kNoLock; }
    int32_t GetLockKind() const { return Shared().m_nLockKind; }
    bool GetLockParameter(int n) const;
    void ClearLockRequest();
    bool ToggleDisconnect();
    bool TakeDisconnect();
    bool IsDisconnectArmed() const { return Shared().m_bDisconnectArmed; }
    void ClearDisconnect() { Shared().m_bDisconnectArmed = false; }
    void SetAdoptSourceAfterTake(bool on) { m_bAdoptSourceAfterTake = on; }
    bool TakeAdoptSourceAfterTake();

    // --- own ------------------------------------------------------------------------------------
    void SaveSelection();
    void RestoreSelection();
    void ResetForRefresh();
    /// The scope data of that name (in the shared record), made when missing; null when the
    /// name holds an object of another class.
    CPanel_ScopeData* GetOrCreateScopeData(const std::string& name, const CRuntimeClass* cls);
    std::map<std::string, std::unique_ptr<CPanel_ScopeData>>& ScopeData() { return Shared().m_mapScopeData; }
    /// The route as signals (without its end mark).
    std::vector<CmSignal*> GetRoute() const;

    CPanel_Context* m_pContext = nullptr;
    CComponentPointer<CmSignal> m_pTarget;         // shared
    CComponentPointer<CmSignal> m_pSource;         // shared
    CComponentPointer<CmSignal> m_pSavedTarget;
    CComponentPointer<CmSignal> m_pSavedSource;
    CComponentPointer<CmSignal> m_pCurrentSource;  // shared
    int32_t m_nIndex = 0;
    int32_t m_nPage = 0;
    bool m_bIndependent = false;
    int32_t m_nLockKind = kNoLock;  // shared, with the three parameters
    bool m_bLockParam1 = false;
    bool m_bLockParam2 = false;
    bool m_bLockParam3 = false;
    bool m_bAdoptSourceAfterTake = false;
    bool m_bDisconnectArmed = false;  // shared
    bool m_bPageChanged = false;
    CPanel_Scope* m_pLinked = nullptr;
    std::map<std::string, std::unique_ptr<CPanel_ScopeData>> m_mapScopeData;  // shared
    std::vector<int32_t> m_arrPageStack;       // newest first
    std::vector<int32_t> m_arrSavedPageStack;
    CComponentPointer<CMatrix_Component> m_pPendingGpi;
    int32_t m_nPendingFunction = 0;
    int32_t m_nPendingParameter = 0;
    int32_t m_nReturnPage = -1;
    int32_t m_nReturnMask = 0;
    CComponentPointerArray<CmSignal> m_route;  // the target's feed chain, at most 127 signals
    bool m_bMulti = false;                     // shared, with both lists
    CComponentPointerArray<CmSignal> m_listTargets;
    CComponentPointerArray<CmSignal> m_listCandidates;
    CComponentPointer<CmSignal> m_pPreviewTarget;
    CComponentPointer<CmSignal> m_pPreviewRestoreSource;
    int32_t m_nTieLinesPage = -1;
    int32_t m_nShiftReturnPage = -1;
    int32_t m_nShiftPage = -1;
    bool m_bConnectTargets = false;
    bool m_bConnectTargetsLatched = false;
    bool m_bTargetsOfSource = false;
    bool m_bTargetsAsCandidates = false;
    uint32_t m_nLayerMaskLo = 0xFFFFFFFFu;
    uint32_t m_nLayerMaskHi = 0xFFFFFFFFu;
    uint32_t m_nOneShotMaskLo = 0;
    uint32_t m_nOneShotMaskHi = 0;
    CComponentPointer<CPanel_Item> m_pShiftItem;
    CComponentPointer<CPanel_Item> m_pPreviewItem;
    CComponentPointer<CMatrix_ViewInformation> m_pTargetsView;
    CComponentPointer<CPanel_Button> m_pMimicKey;
    CComponentPointer<CPanel_Button> m_pTakeKey;  // shared, with the take and ENABLE bytes
    bool m_bTakeArmed = false;
    bool m_bDirectTake = false;
    bool m_bEnableRequired = false;
    bool m_bEnabled = true;

    uint64_t LayerMask() const { return (uint64_t{m_nLayerMaskHi} << 32) | m_nLayerMaskLo; }
    void SetLayerMask(uint64_t mask)
    {
        m_nLayerMaskLo = static_cast<uint32_t>(mask);
        m_nLayerMaskHi = static_cast<uint32_t>(mask >> 32);
    }
};

class CPanel_Context : public CMatrix_Component, public IParameterSubscriber
{
    MV_DECLARE_DYNAMIC(CPanel_Context)

public:
    /// Scope masks.
    static constexpr uint32_t kAllScopes = 0xFFFFFFFFu;
    /// Resting value of the last connect result (eeConnect_Unknown).
    static constexpr int32_t kNoConnectResult = 8;
    /// Key events passed to a key's commands.
    enum EKeyEvent : int32_t
    {
        eeKeyEvent_Released = 0,
        eeKeyEvent_Pressed = 1,
        eeKeyEvent_Done = 3,
        eeKeyEvent_HeldLong = 4,
        eeKeyEvent_HeldShort = 5,
        eeKeyEvent_ReleasedLate = 6,
        eeKeyEvent_ReleasedQuick = 7,
    };
    /// View hints posted by the context.
    enum EViewHint : int32_t
    {
        eeHint_KeySlot = 22,
        eeHint_Gpi = 29,
        eeHint_Context = 35,
        eeHint_Signal = 36,
        eeHint_ControlComponent = 41,
        eeHint_KeyHandled = 42,
    };
    /// Debug flag 18 ("Secondary Logic").
    static constexpr uint32_t kTraceFlag = 1u << 18;

    struct CQueuedGoto
    {
        int32_t page = 0;
        uint32_t mask = 0;
    };

    /// Registered with the panel's commissioner; scopes, states and idle timer set up; listed.
    explicit CPanel_Context(CPanel* panel);
    /// Taken off the list; a recording is discarded, watches and subscriptions released.
    ~CPanel_Context() override;

    // --- the list of contexts (g_PanelContexts) ---------------------------------------------------

    /// Deletes every listed context (the configuration closes).
    static void DeleteAllContexts();
    /// OnTick of every context (the communication core's "Timer" tick).
    static void TickAllContexts(uint32_t elapsedMs);
    /// Every context's change count moves.
    static void RefreshAllContexts();
    static void RefreshContextsOfPanel(const CPanel* panel);
    /// The keys that refer to `component` (those attached to it or showing it): each drops its
    /// generated pictures and the contexts of its panel are refreshed. Returned for callers with
    /// more to do per key.
    static std::vector<CPanel_Button*> RefreshKeysReferringTo(CMatrix_Component* component);
    /// OnTargetChanged of every context for a changed target and its new source (user-interface
    /// thread, while a configuration is open).
    static void OnTargetChangedAll(CmSignal* target, CmSignal* source);
    /// Snapshot of the list (tests, diagnostics).
    static std::vector<CPanel_Context*> GetAllContexts();
    /// A device parameter's stream value (`data` null) or stream data for `watcher`: passed on
    /// (NotifyParameterValue, NotifyParameterData) only while the watcher is a listed context,
    /// the list held meanwhile so that the context cannot go; inside a context's entry it is
    /// passed on once the thread has left it (the data copied).
    static void ForwardParameterStream(CMatrix_Component* watcher, CMatrix_Component* parameter, int32_t value,
                                       const uint8_t* data, uint32_t length);

    // --- change reporting ---------------------------------------------------------------------------

    void BumpChangeCount() { m_nChangeCount.fetch_add(1, std::memory_order_acq_rel); }
    uint64_t GetChangeCount() const { return m_nChangeCount.load(std::memory_order_acquire); }
    /// The panel's layout and page stamps first (see the cpp); then the caller's copy takes the
    /// change count; true when it differed.
    bool HasChanged(uint64_t& lastSeen);
    /// Bumps the change count and tells the views (nothing for no object).
    void PostViewUpdate(int32_t hint, CObject* object);
    void BumpPageRevision();
    /// True when the page revision moved since the caller's copy, which takes it.
    bool HasPageChanged(int32_t& lastSeen);
    int32_t GetPageRevision() const { return m_nPageRevision.load(std::memory_order_acquire); }
    int32_t GetParameterRevision() const { return m_nParameterRevision.load(std::memory_order_acquire); }

    // --- panel, scopes, keys ------------------------------------------------------------------------

    CPanel* GetPanel() const { return m_pPanel; }
    int32_t GetScopeCount() const;
    CPanel_Scope* GetScopeRaw(int32_t index);
    CPanel_Scope* GetScope(int32_t index);
    CPanel_Scope* GetScopeOrDefault(CPanel_Scope* scope);
    CPanel_Scope* GetScopeOfItem(CPanel_Item* item);
    CPanel_Scope* GetScopeOfItemRaw(CPanel_Item* item);
    int32_t GetScopePage(int32_t index);
    int32_t GetScopeStateOfItem(CPanel_Item* item);
    /// The key the slot shows now (its key on its scope's page); null when the scope is missing.
    CPanel_Button* GetScopeTargetOfItem(CPanel_Item* item);
    void SetPressedKey(CPanel_Item* item, CPanel_Button* key);
    bool TakePressedKey(CPanel_Item* item, CPanel_Button* key);
    bool IsKeyHeld() const;
    int32_t GetLastConnectResult() const { return m_nLastConnectResult.load(std::memory_order_acquire); }

    // Per-scope reads of the drivers (shared lock inside).
    CmSignal* GetTarget(int32_t scope);
    CmSignal* GetSource(int32_t scope);
    CmSignal* GetSelectedSignal(int32_t scope);
    bool IsTakeArmed(int32_t scope);
    bool IsEnabled(int32_t scope);
    bool HasLockRequest(int32_t scope);
    bool IsDisconnectArmed(int32_t scope);

    // --- attachment resolution ----------------------------------------------------------------------

    /// The key's run-time attachment (its script's result) when it is of `cls` (any class for
    /// null), else the key's own attachment of that class.
    CMatrix_Component* GetAttachedOfClass(const CPanel_Button* key, const CRuntimeClass* cls);
    CMatrix_Component* GetAttachedComponent(const CPanel_Button* key);
    CmSignal* GetAttachedSignal(const CPanel_Button* key);
    CMatrix_Component* GetAttachedGpi(const CPanel_Button* key);
    CPanel* GetAttachedPanel(const CPanel_Button* key);
    CmNode* GetAttachedNode(const CPanel_Button* key);
    CmSignal_Connect* GetAttachedConnect(const CPanel_Button* key);
    CPanel_Button* GetAttachedButton(const CPanel_Button* key);
    CMatrix_Component* GetAttachedStorage(const CPanel_Button* key);
    CMatrix_Component* GetAttachedTimer(const CPanel_Button* key);
    CMatrix_ViewInformation* GetAttachedView(const CPanel_Button* key);
    CMatrix_Component* GetAttachedParameter(const CPanel_Button* key);
    CPanel_Collection* GetAttachedCollection(const CPanel_Button* key);

    // --- life cycle ---------------------------------------------------------------------------------

    /// The panel's layout pass (without removal), then ResetScopes passed on to the pool.
    void Relayout();
    void RestartIdleTimer();
    /// A key event or an operator's touch on a device showing the panel: the activity count
    /// moves and every panel of the pool is woken.
    void NoteActivity();
    uint64_t GetActivity() const { return m_nActivity.load(std::memory_order_acquire); }
    void ResetScopes(bool passOnToPool);
    /// The result of a connect this context requested (the engine tells the requester).
    void OnConnectDone(CMatrix_Component* target, CMatrix_Component* source, int32_t result) override;
    void OnTick(uint32_t elapsedMs);

    // --- keys, encoders, faders (panel_key_handler.cpp, panel_control_keys.cpp) --------------------

    /// A key-slot event from a driver: the key that was enabled, or null.
    CPanel_Button* OnKeyEvent(uint32_t slot, uint32_t release, bool latching, const std::string& origin);
    CPanel_Button* HandleKey(CPanel_Item* slot, uint32_t release, bool latching, const std::string& origin);
    void OnEncoder(int32_t number, int32_t delta);
    void OnFader(int32_t number, int32_t value, int32_t range);
    void NotifyControlValue(int32_t value, int32_t delta, bool hasValue, bool flag);
    void NotifyControlParameter(CMatrix_Component* parameter);
    CMatrix_Component* GetControlComponent() const { return m_pControlComponent.Get(); }
    CPanel_Button* GetControlKey() const { return m_pControlKey.Get(); }
    CPanel_Button* GetLastReleasedKey() const { return m_pLastReleasedKey.Get(); }
    bool NoKeysDown() const { return m_nKeysDown == 0; }

    // --- selection, take and lock (panel_selection.cpp) -------------------------------------------

    void SelectTarget(CPanel_Scope* scope, const CPanel_Button* key, CmSignal* target, bool tellPool);
    void SelectTargetOfKey(CPanel_Scope* scope, const CPanel_Button* key);
    void SelectSource(CPanel_Scope* scope, const CPanel_Button* key, CmSignal* source, bool force, bool latching);
    void SelectSourceOfKey(CPanel_Scope* scope, const CPanel_Button* key, bool force, bool latching);
    /// Scope 0 selects the signal (a driver switched a device to this panel).
    void AdoptPanelTarget(CmSignal* signal);
    void ClearTarget(CPanel_Scope* scope);
    bool Take(CPanel_Scope* scope);
    bool ApplyLock(CPanel_Scope* scope);
    void RequestLock(CPanel_Scope* scope, const CPanel_Button* key, int32_t kind, bool p1, bool p2, bool p3);
    void BlindSource(CPanel_Scope* scope);
    void OnTargetChanged(CmSignal* target, CmSignal* source);
    void UpdateCurrentSource(CPanel_Scope* scope, CmSignal* source);
    void BuildRoute(CPanel_Scope* scope, CMatrix_SignalCollection* collection);
    void UpdateLayerMask(CPanel_Scope* scope, const CPanel_Button* key, bool keep, bool isLayerKey);
    bool IsLayerSelectionActive(CPanel_Scope* scope, const CPanel_Button* key);
    uint32_t BeginShift(uint32_t mask, CPanel_Scope* scope);
    void EndShift(CPanel_Scope* scope);
    void CancelShift(CPanel_Scope* scope);
    int32_t FindSourcePage(CPanel_Scope* scope, int32_t firstPage, uint32_t mask);
    void SetControlComponent(CPanel_Button* key, CMatrix_Component* component, bool refresh);
    void NotifySignalChanged(CmSignal* signal);
    void NotifySignalsChanged(const CMatrix_SignalCollection& signals);

    // --- pages, refreshes, Mimic (panel_pages.cpp) ---------------------------------------------------

    void GotoPage(int32_t page, uint32_t mask, bool push, bool tellPool);
    void GoBack(int32_t scope, bool tellPool);
    void GoBackNamed(const std::string& section);
    void GotoNamedPage(const std::string& page, const std::string& section);
    int32_t FindPage(const std::string& name) const;
    void SetScopePage(int32_t scope, int32_t page);
    void QueueGoto(int32_t page, uint32_t mask);
    void ProcessQueuedGotos();
    void ProcessQueuedButtonUpdates();
    void RefreshKeys();
    void ResetAllScopeStates();
    void ResetScopeState(CPanel_Scope* scope);
    void RefreshKeyStates(CPanel_Scope* scope);
    void NotifyItemChanged(CPanel_Item* slot);
    void RefreshScopeDataKeys(CPanel_ScopeData* data);
    void StartMimicHold(CPanel_Button* key);
    void StopMimicHold();
    void OnMimicHold();
    void EndMimic();
    bool IsMimicActive() const { return m_bMimicActive; }
    CPanel_Button* GetMimicKey() const { return m_pMimicKey.Get(); }
    /// The lock pictures for target-lock keys (lock, unlock; kind 0 or 1).
    CMatrix_Component* GetLockPicture(bool locked, int32_t kind) const;
    bool IsMimicEnabled() const;

    // --- services (panel_context_services.cpp) ------------------------------------------------------

    bool GetScriptResult(const CMatrix_Component* owner, CMatrix_Component*& out);
    bool GetScriptVariable(const CMatrix_Component* owner, const std::string& name, CMatrix_Component*& out);
    void SetScriptResult(CMatrix_Component* owner, CMatrix_Component* component);
    void SetScriptVariable(CMatrix_Component* owner, const std::string& name, CMatrix_Component* component);
    /// Runs the owner's attachment script (a key's or a page item's); the result, or null.
    CMatrix_Component* RunScript(CMatrix_Component* owner);
    CMatrix_Component* GetRuntimeAttachment(const CPanel_Button* key);
    bool GetSlotAttachment(const CPanel_Item* slot, CMatrix_Component*& out);
    void SetSlotAttachment(const CPanel_Item* slot, CMatrix_Component* component);
    CMatrix_Component* ResolveKeyAttachment(CPanel_Button* key);
    void Watch(CMatrix_Component* component);
    void Unwatch(CMatrix_Component* component);
    void WatchAll(const CPanel_DynamicAttachments& record);
    void UnwatchAll(const CPanel_DynamicAttachments& record);
    int32_t GetWatchCount(const CMatrix_Component* component);
    void UpdateItemWatch(CPanelPage_Item* item);
    void ReleaseItemWatch(CPanelPage_Item* item);
    bool IsItemShown(const CPanelPage_Item* item);
    void FlushSubscriptions();
    void ReleaseAllWatches();
    void AddReflectTarget(IPanelNotificationReceiver* receiver);
    void RemoveReflectTarget(IPanelNotificationReceiver* receiver);
    /// Every reflect target's ReleasePanelContext, for a panel about to leave the list (engine
    /// lock held exclusively); the targets may leave the list while it runs.
    void ReleaseReflectTargets();
    void NotifyParameterValue(CMatrix_Component* parameter, int32_t value) override;
    void NotifyParameterData(CMatrix_Component* parameter, const uint8_t* data, uint32_t length) override;
    void UpdateSlotGpo(CPanel_Button* key, CMatrix_Component* attachment);
    void ReleaseSlotGpo(CPanel_Item* slot);
    void UpdateSlotWatch(CPanel_Button* key, CMatrix_Component* attachment);
    void ReleaseSlotWatch(CPanel_Item* slot, CMatrix_Component* component);
    CPanel_Collection* GetCollection(const std::string& name);
    CPanel_Collection* FindCollection(const std::string& name);

    // --- requests, recording, alarms (panel_requests.cpp) -------------------------------------------

    void RequestConnect(CmSignal* target, CmSignal* source, uint32_t maskLow, uint32_t maskHigh);
    bool RequestDisconnect(CmSignal* target, uint32_t maskLow, uint32_t maskHigh);
    void RequestInsert(CmSignal* target, CmSignal* source, uint32_t maskLow, uint32_t maskHigh);
    void RequestRemove(CmSignal* target, CmSignal* source, uint32_t maskLow, uint32_t maskHigh);
    void RequestGpiSet(CMatrix_Component* gpi);
    void RequestGpiClear(CMatrix_Component* gpi);
    void RequestGpiToggle(CMatrix_Component* gpi);
    void RecordCommands(CMatrix_Component* component);
    void StartRecording(IRecordingBin* bin);
    void SetRecordingFlags(uint32_t flags);
    /// The phase flags of the entries recorded from now on.
    uint32_t GetRecordingFlags() const { return m_nRecordingFlags; }
    void CancelRecording();
    void FinishRecording();
    void DiscardRecordingBin();
    bool IsRecording() const;
    IRecordingBin* GetRecordingBin() const;
    /// The storage key whose recording runs, and the storage key held down for its hold mode.
    CPanel_Button* GetRecordingKey() const { return m_pRecordingKey.Get(); }
    CPanel_Button* GetHoldKey() const { return m_pHoldKey.Get(); }
    void StoreOrRecord(CPanel_Button* key);
    void AcknowledgeAlarmEvents(uint64_t time, CMatrix_Component* acknowledger);
    /// The GPI cleared after an alarm acknowledgement.
    void SetAlarmGpi(CMatrix_Component* gpi) { m_pGpi = gpi; }

    // --- component ------------------------------------------------------------------------------------

    /// "PanelContext".
    std::string GetTypeName() const override;
    /// "Panel %03d: \"%s\"".
    std::string GetDisplayName() const override;
    /// A gadget parameter's change (other than kind 5) is queued for the receivers.
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    /// A watched component going away leaves the watch map.
    void OnComponentRemoved(CComponent* component) override;
    /// Posts a parameter's change to the context's notification queue (the Part's OnEvent).
    void OnComponentEvent(CMatrix_Component* component, int32_t kind);

    class Entry;

private:
    friend struct CPanel_Scope;

    // panel_context.cpp
    void CreateScopes();
    uint32_t OwnScopeBit(const CPanel_Item* slot) const;
    void DeliverNotifications();
    // panel_key_handler.cpp
    struct SKeyEvent;
    void PressKey(SKeyEvent& event);
    void ReleaseKey(SKeyEvent& event);
    void EndKeyEvent(SKeyEvent& event);
    void RunPressAction(SKeyEvent& event);
    void RunReleaseAction(SKeyEvent& event);
    bool TeachMimic(SKeyEvent& event);
    void ShowTieLines(SKeyEvent& event);
    void ReleaseSourceKey(SKeyEvent& event);
    void ReleaseTargetKey(SKeyEvent& event);
    void ReleaseTakeKey(SKeyEvent& event);
    void ReleaseSourceOfTarget(SKeyEvent& event);
    void ReleaseLockTarget(SKeyEvent& event);
    void ReleaseBlindSource(SKeyEvent& event);
    void ReleaseTargetOfSource(SKeyEvent& event);
    void PressPreview(SKeyEvent& event);
    void ReleasePreview(SKeyEvent& event);
    void ReleaseConnectTargets(SKeyEvent& event);
    void ReleaseInsert(SKeyEvent& event);
    void ReleaseMultiTarget(SKeyEvent& event);
    void ReleaseRotation(SKeyEvent& event);
    // panel_control_keys.cpp
    void ReleaseControlKey(SKeyEvent& event);
    bool ControlGpi(SKeyEvent& event, CMatrix_Component* gpi);
    bool ControlConnect(SKeyEvent& event, CmSignal_Connect* connect);
    bool ControlNode(SKeyEvent& event, CmNode* node);
    void ControlParameter(SKeyEvent& event, CMatrix_Component* parameter);
    void ReleaseQueueKey(SKeyEvent& event);
    void PressStorageKey(SKeyEvent& event);
    void ReleaseStorageKey(SKeyEvent& event);
    void ReleaseTimerKey(SKeyEvent& event);
    void ReleaseAssignmentKey(SKeyEvent& event);
    void PushToTalk(SKeyEvent& event, bool press);
    void AssignCrosspoint(CPanel_Scope* scope, CmSignal* target, CmSignal* source);
    void AssignGpiToCrosspoint(CPanel_Scope* scope, CmNode* node);
    void AssignGpisToGpo(CPanel_Scope* scope, CMatrix_Component* input);
    void AssignTallyToGpo(CPanel_Scope* scope, CmSignal* signal, int32_t mode);
    void FinishAssignment(CPanel_Scope* scope, CMatrix_Component* gpi, CMatrix_Component* input);
    // panel_selection.cpp
    /// The layer mask of before a one-shot layer key comes back (after a take).
    void RestoreOneShotMask(CPanel_Scope* scope);
    // panel_pages.cpp
    void UpdateShownItems();
    void RefreshKeyStatesOf(int32_t onlyScope);
    int32_t ScopeOfSection(const std::string& section);
    // panel_requests.cpp
    void RecordConnect(CmSignal* target, CmSignal* source, uint32_t maskLow, uint32_t maskHigh);
    void RecordGpiToggle(CMatrix_Component* gpi);
    void StampRecordingBin();
    // panel_context_services.cpp
    CPanel_DynamicAttachments& RecordOf(std::unordered_map<const CMatrix_Component*, std::unique_ptr<CPanel_DynamicAttachments>>& map,
                                        const CMatrix_Component* owner);
    void DropAllRecords();

    using RecordMap = std::unordered_map<const CMatrix_Component*, std::unique_ptr<CPanel_DynamicAttachments>>;

    RecordMap m_mapKeyScripts;   // owner (key or page item)
    std::atomic<bool> m_bKeyScriptsUsed{false};  // m_mapKeyScripts may hold records (read unlocked)
    RecordMap m_mapShownItems;   // page item
    RecordMap m_mapItemScripts;  // key slot
    std::map<std::string, CPanel_Collection*> m_mapCollections;  // owned
    CComponentPointerArray<CPanel_Button> m_arrPressedKeys{this, eeComponentPointer_Refer};
    std::shared_ptr<CNotificationQueue> m_pNotifications;
    CPanel* m_pPanel = nullptr;  // the panel owns the context
    uint32_t m_nGotoFilter = kAllScopes;
    std::atomic<int32_t> m_nParameterRevision{-1};
    std::atomic<int32_t> m_nPageRevision{0};
    std::list<CQueuedGoto> m_listQueuedGotos;
    CComponentPointer<CMatrix_Component> m_pControlComponent{this, eeComponentPointer_Refer};
    CComponentPointer<CPanel_Button> m_pControlKey{this, eeComponentPointer_Refer};
    CComponentPointer<CPanel_Button> m_pLastReleasedKey{this, eeComponentPointer_Refer};
    CComponentPointer<CPanel_Button> m_pMimicKey{this, eeComponentPointer_Refer};
    CComponentPointer<CPanel_Button> m_pHoldKey{this, eeComponentPointer_Refer};
    CComponentPointer<CPanel_Button> m_pRecordingKey{this, eeComponentPointer_Refer};
    CComponentPointer<CPanel_Button> m_pHeldKey{this, eeComponentPointer_Refer};
    CComponentPointer<CMatrix_Component> m_pGpi{this, eeComponentPointer_Refer};
    CComponentPointerArray<CMatrix_Component> m_arrLinkedComponents{this, eeComponentPointer_Refer};
    CComponentPointerArray<CMatrix_Component> m_arrSubscribedParameters{this, eeComponentPointer_Refer};
    CComponentPointerArray<CMatrix_Component> m_arrUnsubscribedParameters{this, eeComponentPointer_Refer};
    // Watching: the context hears of the changes of the parameters it shows.
    CComponentPointerArray<CMatrix_Component> m_arrWatchedComponents{this, eeComponentPointer_Watch};
    std::unordered_map<const CComponent*, int32_t> m_mapWatch;
    std::unordered_map<const CPanel_Item*, std::unique_ptr<CComponentPointer<CMatrix_Component>>> m_mapItemStates;
    std::vector<IPanelNotificationReceiver*> m_listReflectTargets;
    CComponentPointer<CMatrix_Component> m_pRecordingBin{this, eeComponentPointer_Refer};
    CComponentPointer<CMatrix_Component> m_pRecordingOriginal{this, eeComponentPointer_Refer};
    uint32_t m_nRecordingFlags = 0;
    uint64_t m_timeKeyDown = 0;
    uint64_t m_timeKeyDownShort = 0;
    uint32_t m_nMimicCountdown = 0;
    uint32_t m_nHoldCountdown = 0;
    uint32_t m_nRefreshCountdown = 100;
    uint32_t m_nFollowUpCountdown = 0;
    std::vector<std::unique_ptr<CPanel_Scope>> m_arrScopes;
    std::atomic<int32_t> m_nLastConnectResult{kNoConnectResult};
    std::atomic<uint64_t> m_nChangeCount{1};
    std::atomic<uint64_t> m_nPanelLayoutStamp{0};
    std::atomic<uint64_t> m_nPanelPageStamp{0};
    uint32_t m_nKeysDown = 0;
    CComponentPointer<CMatrix_Component> m_pUnlockPicture{this, eeComponentPointer_Refer};
    CComponentPointer<CMatrix_Component> m_pLockPicture{this, eeComponentPointer_Refer};
    CComponentPointer<CMatrix_Component> m_pUnlockPicture2{this, eeComponentPointer_Refer};
    CComponentPointer<CMatrix_Component> m_pLockPicture2{this, eeComponentPointer_Refer};
    bool m_bMimicActive = false;
    uint64_t m_nIdleCountdown = 0;
    std::atomic<uint64_t> m_nActivity{0};
};

/// Guards g_PanelContexts (write to add and remove, read to walk).
extern CxReadWriteLockObject g_PanelContextsLock;
