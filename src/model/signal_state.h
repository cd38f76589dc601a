// CmSignal_State: the live connection state embedded in every signal.
//
// It answers what feeds a target now (source, upstream source), what fed it before, where its
// picture really comes from (origin) and which targets a source feeds, and it keeps the run-time
// bookkeeping of the connect engine: the n:n virtual sources, the connect set (recent connects
// with their time stamps, newest first, purged 5 s after their stamp), the pending request and
// the pending route (5 s deadline), the locks that cover the signal, hold and pool-user counters
// and the request and report times. It is never stored.
//
// Every target is linked into an intrusive list headed at the signal that feeds it, once for its
// source (fed-by-source list) and once for its upstream source (fed-by-upstream list):
//
//     S.state.m_SourceLink.first -> T1 <-> T2 <-> T3     (each Tn.m_Source == S)
//
// The inheritance group links the states below one root through their upstream sources.
//
// Locks: the component lock of the state guards the state; changes run on the request thread
// (and while stored virtual states are loaded), nest other states' locks from a target towards
// its sources (holds) and towards its targets (propagation). The fed-targets cache has its own
// lock, always taken from a target towards its sources. The fed-by lists and the inheritance
// groups of all states are guarded by one process-wide section (GetChainSection), which may be
// taken while a state lock is held; no state lock is taken while it is held.
//
// Every change is made through a connect ticket (CxTicket_Connect), which carries the request's
// time stamp and collects the signals the change touched.
#pragma once

#include <array>
#include <initializer_list>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/component_pointer.h"
#include "core/lazy_part.h"
#include "core/matrix_component.h"
#include "core/read_write_lock.h"
#include "core/small_pointer_set.h"

class CAsset_ButtonBitmap;
class CMatrix;
class CMatrix_SignalCollection;
class CmSignal;
class CmSignal_Lock;
class CmSignal_State;
class CxTicket_Connect;

/// One entry of a target's connect set: a source that was connected to it, the signal that
/// carries the connect (often the source itself) and the request's time stamp (0: never
/// expires).
struct SSignalConnect
{
    CmSignal* pSource = nullptr;
    CmSignal* pVia = nullptr;
    uint64_t time = 0;
};

/// A record left by the route resolution of the connect engine (and by connect tickets): which
/// source fed which target, with a value, option bytes and a kind. As a step of a connect
/// request the kind is the step's operation (eConnectOperation), the first option byte its flag
/// and `m_pVia` the requested signal the step's source stands for (null when none).
class CMatrix_SignalConnect
{
public:
    /// Kind of the records a connect ticket leaves.
    static constexpr int32_t kKindTicket = 6;
    /// Kind of the records a state leaves for a talk-back restore.
    static constexpr int32_t kKindTalkback = 2;

    CMatrix_SignalConnect() = default;

    /// Kind, target and source; value and options 0; stamped now.
    void Init(int32_t kind, CmSignal* target, CmSignal* source);
    /// Init, then the value and the first option byte.
    void InitWithValue(int32_t kind, CmSignal* target, CmSignal* source, int32_t value, uint8_t option0);
    /// The ticket's time stamp, target and source; value and options 0; kind 6.
    void InitFromTicket(const CxTicket_Connect& ticket, CmSignal* target, CmSignal* source);

    uint64_t m_Time = 0;
    CmSignal* m_pSource = nullptr;
    CmSignal* m_pTarget = nullptr;
    CmSignal* m_pVia = nullptr;
    int32_t m_Value = 0;
    std::array<uint8_t, 4> m_Options{};
    int32_t m_Kind = 0;
};

/// The four words of a pool tag set (stamp, tags, mask, groups) as the state caches them for the
/// upstream source's layer info. Becomes CmPoolTagSet once the layer infos exist.
using SignalStateLayerFlagWords = std::array<uint64_t, 4>;

class CmLayer;
class CMatrix_Component;

/// What the state uses of the parts that derive data from it or that it reaches through classes
/// of their own: the document's virtual-state store, the tally machinery, pool handles, layer
/// infos and vBits. Installed at start-up; a missing entry does what its line says.
struct CmSignalStateServices
{
    /// CMatrix::StoreVirtualState: keeps the signal's state for the "VirtualStates" file.
    /// Missing: nothing is kept.
    void (*storeVirtualState)(CmSignal* signal) = nullptr;
    /// CmSignal::PulseNodeGpis: pulses the GPIs bound to the signal's crosspoint nodes.
    /// Missing: nothing.
    void (*pulseNodeGpis)(CmSignal* signal, uint64_t time) = nullptr;
    /// CmSignal::UpdateTally: re-derives the tally and inherited labels of a signal whose fed
    /// targets changed. Missing: nothing.
    void (*updateTally)(CmSignal* signal, CxTicket_Connect* ticket) = nullptr;
    /// CmSignal::TakeSourceTally: takes the tally of the new upstream source. Missing: nothing.
    void (*takeSourceTally)(CmSignal* signal, CxTicket_Connect* ticket) = nullptr;
    /// The current member of a pool-handle signal's handle, or null. Missing: null (the signal
    /// stands for itself).
    CmSignal* (*poolHandleMember)(CmSignal* poolHandleSignal) = nullptr;
    /// CmSignal_LayerInfoPoolHandle::AddHold (add) / ReleaseHold on the signal's pool handle.
    /// Missing: nothing.
    void (*poolHandleHold)(CmSignal* signal, bool add) = nullptr;
    /// The effective flags of `source`'s layer info for `layer`; false when it has none.
    /// Missing: false (zero flags).
    bool (*layerInfoFlags)(CmSignal* source, CmLayer* layer, SignalStateLayerFlagWords& flags) = nullptr;
    /// The number of a vBit assignment (CMatrix_VBitInformation). Missing: 0 (ignored).
    int32_t (*vBitNumber)(CMatrix_Component* assignment) = nullptr;
};

/// Installs the services (all at once) and returns the ones installed before.
CmSignalStateServices SetSignalStateServices(const CmSignalStateServices& services);
/// The services installed now.
const CmSignalStateServices& GetSignalStateServices();

class CmSignal_State : public CMatrix_Component
{
    MV_DECLARE_DYNAMIC(CmSignal_State)

public:
    /// Connect-set entries expire this long after their time stamp.
    static constexpr uint64_t kConnectExpiryMs = 5000;
    /// A purged connect set whose storage holds more than this many entries and four times its
    /// size gives the rest back.
    static constexpr size_t kConnectSetKeptCapacity = 32;
    /// A pending route stays valid this long after it was set (100-ns units) ...
    static constexpr uint64_t kRouteValidityTicks = 50'000'000;
    /// ... and this long after the expected source arrived.
    static constexpr uint64_t kRouteArrivedTicks = 100'000;
    /// A request stays pending this long (100-ns units).
    static constexpr uint64_t kPendingRequestTicks = 50'000'000;
    /// Trigger events the owner's commands receive.
    static constexpr int32_t kEventSourceChanged = 403;
    static constexpr int32_t kEventSourceUpdate = 404;
    static constexpr int32_t kEventSourceChangeNotBlind = 405;
    /// Longest list or chain a walk follows (a guard against corrupted links).
    static constexpr size_t kListWalkLimit = 1'000'000;

    /// Slots of the key picture caches.
    enum EKeyPicture : int
    {
        eeKeySourceSmall = 0,
        eeKeyTargetSmall,
        eeKeyFedTargetSmall,
        eeKeyLockSmall,
        eeKeySourceLarge,
        eeKeyTargetLarge,
        eeKeyFedTargetLarge,
        eeKeyLockLarge,
        eeKeyPictureCount
    };
    /// Slots of the key picture overlay states.
    enum EKeyPictureState : int
    {
        eeKeyStateSourceSmall = 0,
        eeKeyStateTargetSmall,
        eeKeyStateSourceLarge,
        eeKeyStateTargetLarge,
        eeKeyStateCount
    };

    /// A state of `owner` (the signal embedding it; may be set later with SetSignal).
    explicit CmSignal_State(CmSignal* owner = nullptr);
    /// Unlinks from the fed-by lists and the group, clears every pointer, deletes the records.
    ~CmSignal_State() override;

    CmSignal_State(const CmSignal_State&) = delete;
    CmSignal_State& operator=(const CmSignal_State&) = delete;

    // --- component slots ---------------------------------------------------------------------

    /// Writes and reads nothing: the state is never stored.
    void Serialize(CArchive& ar) override;
    /// Deletes every signal connect record that refers to the removed component.
    void OnComponentRemoved(CComponent* component) override;
    /// "Signal State".
    std::string GetTypeName() const override;
    /// The configuration root of the owner signal, or null.
    virtual CMatrix* GetOwnerMatrix() const;

    // --- accessors (no lock) -----------------------------------------------------------------

    CmSignal* GetSource() const;
    CmSignal* GetUpstreamSource() const;
    CmSignal* GetPreviousUpstreamSource() const;
    CmSignal* GetRequestedSource() const;
    CmSignal* GetRouteSource() const;
    uint64_t GetRequestTime() const { return m_RequestTime.load(std::memory_order_acquire); }
    uint64_t GetReportTime() const { return m_ReportTime.load(std::memory_order_acquire); }
    uint64_t GetChangeTime() const { return m_ChangeTime.load(std::memory_order_acquire); }
    uint64_t GetRouteDeadline() const { return PendingTime(&SPending::m_RouteDeadline); }
    CmSignal* GetSignal() const { return m_pOwner; }
    /// Sets the owner (the signal embedding the state).
    void SetSignal(CmSignal* owner);
    /// The state of `signal`, null for none.
    static CmSignal_State* StateOf(CmSignal* signal);
    /// The signal's name decorated by its kind, as traces show signals.
    static std::string DecoratedName(const CmSignal* signal);
    /// `signal`, or the current member of its pool handle for a pool-handle signal that has one.
    static CmSignal* ResolvePoolHandle(CmSignal* signal);
    bool HasHolds() const { return m_HoldCount.load(std::memory_order_acquire) != 0; }
    uint32_t GetHoldCount() const { return m_HoldCount.load(std::memory_order_acquire); }
    bool HasPoolUsers() const { return m_PoolUserCount.load(std::memory_order_acquire) != 0; }
    uint32_t GetPoolUserCount() const { return m_PoolUserCount.load(std::memory_order_acquire); }

    // --- requests, routes and connects -------------------------------------------------------

    /// The source a request asks for (what logic modules read as the coming source), with its
    /// requester and a deadline 5 s ahead.
    void SetPendingRequest(CMatrix_Component* requester, CmSignal* source);
    /// The requester of the last request, or null.
    CMatrix_Component* GetPendingRequester() const
    {
        const SPending* pending = m_Pending.Find();
        return pending ? pending->m_Requester.Get() : nullptr;
    }
    /// The last request's deadline (100-ns units); 0 before any request.
    uint64_t GetPendingDeadline() const { return PendingTime(&SPending::m_Deadline); }
    /// The signal a route will feed this target with; valid for 5 s.
    void SetPendingRoute(CMatrix_Component* requester, CmSignal* expected);
    /// True while the route deadline is set and later than now.
    bool IsRoutePending() const;

    /// Records a connect of `source` carried by `via` in the connect set and commits it when it
    /// concerns the current source. Nothing on a tie-line.
    void ApplyConnect(CxTicket_Connect* ticket, CmSignal* source, CmSignal* via);
    /// Applies a source change reported for this signal's own level (null: disconnected).
    void SetSource(CxTicket_Connect* ticket, CmSignal* source);
    /// Applies an upstream change; true when anything changed.
    bool SetUpstreamSource(CxTicket_Connect* ticket, CmSignal* upstream);
    /// Derives the upstream source from the source, the tie-line substitution and the connect
    /// set, and carries the change to the fed targets. True when the source was found in the
    /// connect set; with `onlyIfRecorded` nothing changes unless it was.
    bool ResolveUpstreamSource(CxTicket_Connect* ticket, bool onlyIfRecorded);
    /// Inserts or refreshes an entry of the connect set (kept newest first); returns it, valid
    /// until the set next changes.
    SSignalConnect* AddVirtualSource(CmSignal* source, CmSignal* via, uint64_t time);
    /// n:n add, remove or flush on a switched-virtual signal.
    void SetVirtualSource(CxTicket_Connect* ticket, CmSignal* source);
    /// Replaces the n:n sources of a virtual port target, then sets the upstream source.
    void SyncVirtualSources(CxTicket_Connect* ticket, CmSignal* upstream, const std::vector<CmSignal*>& sources);
    /// The non-null n:n sources, under the read lock.
    std::vector<CmSignal*> GetVirtualSources() const;
    /// The connect set, newest first (copy under the read lock).
    std::vector<SSignalConnect> GetConnectSet() const;

    /// Appends a talk-back record (kind 2) for `target` fed by the upstream source (or by the
    /// pending route source of a talk-back source).
    void AddSignalConnect(CmSignal* target);
    /// Removes and returns the first record of `target` (null when none); the first remaining
    /// record whose source is `target` takes over its source.
    std::unique_ptr<CMatrix_SignalConnect> TakeSignalConnect(CmSignal* target);
    /// Deletes every record.
    void ClearSignalConnects();
    /// Number of signal connect records.
    size_t GetSignalConnectCount() const;

    /// Returns the state to not connected (the editor turned the target into a non-target).
    void Reset();

    // --- time stamps -------------------------------------------------------------------------

    /// Raises the request time to `time` when later (and the change time with it); true when
    /// anything rose.
    bool UpdateRequestTime(uint64_t time);
    /// The same for the report time.
    bool UpdateReportTime(uint64_t time);
    /// Copies the times into the published fields; when any differed the owner is touched
    /// (kind 2). True when any differed.
    bool PublishTimes();

    // --- origin and chains -------------------------------------------------------------------

    /// Origin of the feed (cached); null with `skipBlind` when it is a blind source.
    CmSignal* GetOriginSource(bool skipBlind);
    /// Origin starting at the owner itself (cached when it differs from the owner).
    CmSignal* GetOriginOrSelf(bool skipBlind);
    /// First signal upstream with the cardinal-source option, else the top of the chain.
    CmSignal* GetCardinalSource() const;
    /// Appends the upstream chain, top first, then the owner. False for no collection or no
    /// upstream source (the owner alone is appended then).
    bool GetSourceChain(CMatrix_SignalCollection* collection) const;

    // --- holds and pool use ------------------------------------------------------------------

    /// Places holds on the chain of sources (pool reservation).
    void TakeHoldChain(CxTicket_Connect* ticket);
    /// Removes the holds TakeHoldChain placed.
    void ReleaseHoldChain(CxTicket_Connect* ticket);
    /// TakeHoldChain without ticket when `take` is set.
    void TakeSourceHold(bool take);
    /// ReleaseHoldChain without ticket; false without change when a tie-line or pooled owner
    /// holds nothing.
    bool ReleaseSourceHold();
    /// Pool use of an owner of pool-handle kind 2: its handle gains a hold and the upstream
    /// source a pool user.
    void AddPoolUse(CxTicket_Connect* ticket);
    void RemovePoolUse(CxTicket_Connect* ticket);
    /// Pool user count + 1 / - 1 (never below 0); returns this state.
    CmSignal_State* AddPoolUser();
    CmSignal_State* RemovePoolUser();

    // --- inheritance group -------------------------------------------------------------------

    /// Moves this state and every grouped state below it into the upstream source's group.
    void RegroupUnderUpstream();
    /// The signals of this state's group, root first (just the owner when it has none).
    std::vector<CmSignal*> GetInheritanceGroup() const;
    /// The state at the root of this state's group, or null.
    CmSignal_State* GetGroupRoot() const;

    // --- fed targets -------------------------------------------------------------------------

    /// Builds the fed-targets cache when it is empty; returns its size.
    int UpdateFedTargets();
    /// Fed target `index` after a refresh: -1 (any negative) gives the first, an index at or
    /// beyond the count null.
    CmSignal* GetFedTargetAt(int index);
    /// The first fed-by-upstream member in a target layer whose layer's 1:1 switching differs
    /// from its invert-switching-on-target option; else null.
    CmSignal* FindFedTargetWithInvertMismatch() const;
    /// The states whose source (or, with `upstream`, upstream source) is this state's owner,
    /// in list order (under the chain section).
    std::vector<CmSignal_State*> GetFedByList(bool upstream) const;

    // --- caches ------------------------------------------------------------------------------

    /// Marks the layer flags dirty, drops the origin cache (posting kind 3 when one was set)
    /// and the key pictures.
    void InvalidateCaches();
    /// Clears the fed-targets cache here and up the chain of sources.
    void InvalidateFedTargets();
    /// Clears the eight key picture caches and the owner's generated label pictures.
    void DropKeyBitmaps();
    /// Clears the two fed-target key picture caches.
    void DropFedKeyBitmaps();
    /// Clears the fed-target and lock key picture caches of both sizes.
    void DropFedAndLockKeyBitmaps();
    /// The effective layer-info flags of the upstream source in the owner's target layer
    /// (cached; zero when it has no layer info there).
    SignalStateLayerFlagWords GetEffectiveLayerFlags();
    /// Whether the cached effective layer flags must be recomputed.
    bool AreLayerFlagsDirty() const { return m_bLayerFlagsDirty.load(std::memory_order_acquire); }
    /// The crosspoint node of the owner whose source is `source` notifies a change of kind 2.
    void NotifyNodeOfSource(CmSignal* source);

    /// Clears the two lock key picture caches.
    void DropLockKeyBitmaps();

    // --- state pictures of keys (signal_state_pictures.cpp) -------------------------------------
    //
    // Pictures drawn from the state on top of, or instead of, the signal's own key pictures (size
    // 0 the 36 x 24 key, 1 the 64 x 32 key), shared through the root's picture pool and cached
    // until the state changes. Null without owner or without a picture service.

    /// The signal as a source key: a tie-line shows "Used"/"Free" and the signal it passes.
    CMatrix_Component* RenderSourceKeyBitmap(int32_t size);
    /// The signal as a target key: locked ("LOCKED", "L: holder"), a tie-line's use.
    CMatrix_Component* RenderTargetKeyBitmap(int32_t size);
    /// The target this source feeds (entry `index` of the fed targets; negative the first).
    CMatrix_Component* RenderFedTargetKeyBitmap(int32_t size, int32_t index);
    /// The signal's lock state; `separator` draws a line between its two texts (size 0).
    CMatrix_Component* RenderLockKeyBitmap(int32_t size, bool separator);

private:
    /// The cached picture of `slot` when it is current (for an overlay: drawn with `flags` over
    /// a base of `baseRevision`); null when it is to be drawn.
    CMatrix_Component* CachedOverlay(int slot, int stateSlot, int32_t flags, uint32_t baseRevision);
    /// Shares a drawn picture through the pool into the cache (and records its flags).
    CMatrix_Component* StoreKeyPicture(int slot, int stateSlot, int32_t flags, CMatrix_Component* picture);

public:

    // --- locks (defined with the signal locks) -----------------------------------------------

    void AddLock(CmSignal_Lock* lock);
    void RemoveLock(CmSignal_Lock* lock);
    bool HasLocks() const;
    int GetLockCount() const;
    std::vector<CmSignal_Lock*> GetLocks() const;
    bool IsLockedBy(const CMatrix_Component* holder) const;
    bool IsLockedByName(const std::string& name) const;
    bool HasExclusiveLock() const;
    bool IsLockedAgainst(CMatrix_Component* context) const;
    bool CanBeSwitchedBy(const CMatrix_Component* holder, bool strict) const;
    /// Releases the holder's lock; with `all` every lock the holder may release.
    bool Unlock(const CMatrix_Component* holder, bool all);
    /// Whether `requester` may release `lock`: its own (or its panel's) locks, and plain locks
    /// that are neither exclusive nor others-only.
    static bool MayRelease(const CmSignal_Lock* lock, const CMatrix_Component* requester);
    bool UnlockByName(const std::string& name, bool all);

    // --- process-wide section ----------------------------------------------------------------

    /// Serialises the fed-by lists and inheritance groups of all states.
    static std::mutex& GetChainSection();

private:
    /// Membership in one fed-by list and the head of the list of the same kind that this state
    /// feeds, see the file comment. Plain pointers, all guarded by the chain section: a state
    /// is in the list of `feeder` exactly when its `feeder` is set, and a state's destructor
    /// unlinks it from the list it is in and dissolves the list it heads, so no link outlives
    /// the state it points to (without that a link would dangle: the states are not counted).
    struct ListLinks
    {
        CmSignal_State* first = nullptr;     // head of the list this state feeds
        CmSignal_State* next = nullptr;      // neighbours in the feeder's list
        CmSignal_State* previous = nullptr;
        CmSignal_State* feeder = nullptr;    // the state heading the list this one is in
    };
    using LinkMember = ListLinks CmSignal_State::*;
    /// Membership in an inheritance group: every member points to the root (the root to
    /// itself); next and previous chain the members from the root on. Guarded like ListLinks;
    /// a state's destructor leaves its group (a root hands the group to the next member).
    struct GroupLinks
    {
        CmSignal_State* root = nullptr;
        CmSignal_State* next = nullptr;
        CmSignal_State* previous = nullptr;
    };

    /// Links this state at the head of `list` of `feeder`, leaving the list of that kind it was
    /// in (chain section taken here).
    void LinkInto(CmSignal_State* feeder, LinkMember list);
    /// Unlinks this state from the list of that kind it is in, if any (chain section taken
    /// here).
    void Unlink(LinkMember list);
    /// Unlink with the chain section held.
    void UnlinkLocked(LinkMember list);
    /// Leaves the inheritance group; chain section held.
    void LeaveGroupLocked();
    /// Detaches every member of the list headed here; chain section held.
    void DissolveHeadedListLocked(LinkMember list);
    /// Whether `signal` still has its state and is not parked for deletion.
    static bool IsUsableSignal(const CmSignal* signal);
    /// AddVirtualSource with the state's lock held.
    SSignalConnect* AddVirtualSourceLocked(CmSignal* source, CmSignal* via, uint64_t time);
    /// Purges connect-set entries older than the expiry, from entry `from` on.
    void PurgeConnectSet(size_t from);
    /// Signals a walk has met.
    using VisitSet = CSmallPointerSet<const CmSignal>;

    /// One hold step into `state`.
    static void TakeHoldStep(CmSignal_State* state, uint32_t amount, CxTicket_Connect* ticket, VisitSet& visited);
    static void ReleaseHoldStep(CmSignal_State* state, uint32_t amount, CxTicket_Connect* ticket, VisitSet& visited);
    void HoldChain(CxTicket_Connect* ticket, bool take);
    void InvalidateFedTargetsWalk(VisitSet& visited);
    /// Whether any state is in this state's fed-by-source or fed-by-upstream list.
    bool FeedsAnyState() const;
    /// Carries an upstream change to the fed targets (step 8 of the resolution).
    void PropagateToFedTargets(CxTicket_Connect* ticket, CmSignal* upstream);
    /// Whatever a signal derives from the targets it feeds, after they changed.
    static void FeederChanged(CmSignal* feeder, CxTicket_Connect* ticket);

    // Fields in the order of the data model.
    std::atomic<uint64_t> m_PublishedChangeTime{0};
    std::atomic<uint64_t> m_PublishedRequestTime{0};
    std::atomic<uint64_t> m_PublishedReportTime{0};
    ListLinks m_SourceLink;
    ListLinks m_UpstreamLink;
    GroupLinks m_GroupLink;
    std::atomic<uint64_t> m_ChangeTime{0};
    std::atomic<uint64_t> m_RequestTime{0};
    std::atomic<uint64_t> m_ReportTime{0};
    /// The pending request and the pending route, made with the first of either (sources and
    /// targets never taken have none): until then the requested and route sources read as null
    /// and both deadlines as 0. Any thread may make it (see CLazyPart); the pointers keep their
    /// own locks and the deadlines stay atomic, as when they were members of the state.
    struct SPending
    {
        explicit SPending(CComponent* owner);
        CComponentPointer<CmSignal> m_Source;
        CComponentPointer<CMatrix_Component> m_Requester;
        CComponentPointer<CmSignal> m_RouteSource;
        std::atomic<uint64_t> m_Deadline{0};
        std::atomic<uint64_t> m_RouteDeadline{0};
    };
    CLazyPart<SPending> m_Pending;
    SPending& PendingForWrite() { return m_Pending.Get(this); }
    uint64_t PendingTime(std::atomic<uint64_t> SPending::*member) const
    {
        const SPending* pending = m_Pending.Find();
        return pending ? (pending->*member).load(std::memory_order_acquire) : 0;
    }
    /// The route source, or null without the part.
    CmSignal* RouteSourceOrNull() const;
    CComponentPointer<CmSignal> m_Source;
    CComponentPointer<CmSignal> m_UpstreamSource;
    CComponentPointer<CmSignal> m_PreviousUpstreamSource;
    CComponentPointer<CmSignal> m_OriginCache;
    /// The n:n sources, made with the first (only n:n virtual targets have any).
    CLazyPart<CComponentPointerArray<CmSignal>> m_VirtualSources;
    CComponentPointerArray<CmSignal>& VirtualSourcesForWrite();
    void ClearVirtualSources();
    /// The fed-targets cache and the lock that guards it, made the first time the targets are
    /// asked for (most signals never are). Invalidating a state without the part has nothing to
    /// drop and makes none.
    struct SFedTargets
    {
        explicit SFedTargets(CComponent* owner);  // where CmSignal is complete
        CComponentPointerArray<CmSignal> m_Targets;  // guarded by m_Lock
        mutable CxReadWriteLockObject m_Lock;
    };
    CLazyPart<SFedTargets> m_FedTargets;
    /// The key picture caches, made with the first picture drawn (most signals never show on a
    /// key). The pictures are guarded by the state's lock; the state each cached overlay was
    /// drawn for is atomic: a plain picture's state is stored without the lock on every key
    /// render.
    struct SKeyPictureCache
    {
        explicit SKeyPictureCache(CComponent* owner);
        std::array<CComponentPointer<CAsset_ButtonBitmap>, eeKeyPictureCount> m_KeyPictures;
        std::array<std::atomic<int32_t>, eeKeyStateCount> m_KeyPictureStates{-1, -1, -1, -1};
    };
    /// Resets the cached pictures of `slots` (under the state's lock).
    void DropKeyPictureSlots(std::initializer_list<int> slots);
    /// DropKeyBitmaps for a caller that holds the state's write lock.
    void DropKeyBitmapsLocked();
    CLazyPart<SKeyPictureCache> m_KeyPictureCache;
    CmSignal* m_pOwner = nullptr;
    std::atomic<uint32_t> m_HoldCount{0};
    std::atomic<uint32_t> m_PoolUserCount{0};
    std::atomic<bool> m_bLayerFlagsDirty{true};
    std::atomic<uint32_t> m_nLockCount{0};  // m_Locks.size(), read without the lock (HasLocks)
    SignalStateLayerFlagWords m_EffectiveLayerFlags{};
    std::vector<CmSignal_Lock*> m_Locks;  // not owned
    std::list<std::unique_ptr<CMatrix_SignalConnect>> m_SignalConnects;
    // Newest first. Contiguous: a take walks it once and inserts near the front, and a set that
    // keeps its size reuses its storage.
    std::vector<SSignalConnect> m_ConnectSet;
};
