// CmSignal: one signal path of the facility: a physical or virtual router input or output, a
// tie line between routers, or an intermediate path the pool machinery creates.
//
// A signal is a target when it sits in a target slot of its home layer (or is placed there
// without a slot, index -3) and a source when a layer info of it has an active layer link. It
// holds the configuration (names, options, references to related objects, labels, tally masks,
// key pictures, placement) and embeds its run-time state (CmSignal_State), which holds what
// feeds the signal now.
//
// Locks: the general component lock (the IxLockable slot) guards the key pictures, the tags and
// the request queue; the label lock (one word: a signal exists by the thousand, and its holders
// never nest it or call out) guards only the overlay cache. Placement, options and stored
// data are changed by the editor and the loader and read by the connect engine without a lock
// of their own; the run-time state locks itself.
//
// Member functions are grouped by topic; each group is defined in the source file of its topic:
// signal.cpp (data, options, placement), signal_serialize.cpp (stored form), signal_requests.cpp
// (requests, commands, switch rules, persistent source), signal_queue.cpp (pending-request
// queue), signal_lock.cpp (locks), signal_state.cpp and signal_chain.cpp (state forwarders).
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/component_array.h"
#include "core/component_pointer.h"
#include "core/cx_time.h"
#include "core/lazy_part.h"
#include "core/matrix_component.h"
#include "core/read_write_lock.h"
#include "core/small_pointer_set.h"
#include "core/word_read_write_lock.h"
#include "model/label.h"
#include "model/signal_layer_info.h"
#include "model/signal_presentation.h"
#include "model/signal_state.h"

class CCommissioner;
class CComponent;
class CMatrix;
class CMatrix_SignalCollection;
class CQueued;
class CTimeline_Timer;
class CmLayer;
class CmNode;
class CmReportingEvent;
class CmSignal;
class CmSignal_State_QueueEntry;
class CxTicket_Connect;

/// Operations of the connect engine.
enum eConnectOperation : int32_t
{
    eeDisconnect = 0,
    eeDisconnectOrDefault = 1,
    eeConnect = 2,
    eeConnectDependent = 3,
    eeInsert = 4,
    eeRemove = 5,
    eeDefaultOperation = 6,
};

/// Results of the connect engine (and of a target's switch rules).
enum eConnectResult : int32_t
{
    eeConnect_Success = 0,
    eeConnect_Failed = 1,
    eeConnect_FailedLocked = 2,
    eeConnect_FailedNoConnection = 3,
    eeConnect_FailedTieline = 4,
    eeConnect_FailedManual = 5,
    eeConnect_FailedParameter = 6,
    eeConnect_FailedLabelMismatch = 7,
    eeConnect_Unknown = 8,
    eeConnect_Deferral = 9,
    eeConnect_Persistent = 10,
};

/// What signals use of neighbouring subsystems that are installed at start-up: GPI states, the
/// configuration root's connect tests and key-picture pool, the communication side and the
/// panel-asset key pictures. A missing service answers as documented on each entry.
///
/// Key pictures (CAsset_ButtonBitmap, CAsset_LcdButtonBitmap) are configuration components of
/// the panel-asset subsystem; signals hold them as components. Sizes: 0 the 36x24 LCD key,
/// 1 the 64x32 LCD key.
struct CmSignalServices
{
    /// Whether a GPI's raw state is set (CGpi::GetRawState). Missing service or GPI: inactive.
    bool (*isGpiActive)(CMatrix_Component* gpi) = nullptr;
    /// CMatrix::CanConnect (target, source). Missing service: false.
    bool (*canConnect)(CMatrix* root, CmSignal* target, CmSignal* source) = nullptr;
    /// CMatrix::CanReach (target, source, strict). Missing service: false.
    bool (*canReach)(CMatrix* root, CmSignal* target, CmSignal* source, bool strict) = nullptr;
    /// CMatrix::InternButtonBitmap: makes `pointer` refer to the root's pooled picture equal to
    /// `picture` (null clears it); `skipNormalize` when the picture's checksum is valid already.
    /// Missing service: `pointer` takes `picture` as it is.
    void (*internButtonBitmap)(CMatrix* root, CComponentPointerBase& pointer, CMatrix_Component* picture,
                               bool notify, bool skipNormalize) = nullptr;
    /// CMatrix::InternButtonBitmapRef: the same for a counted reference. Missing service:
    /// `reference` takes `picture` as it is.
    void (*internButtonBitmapRef)(CMatrix* root, CComponentReference<CMatrix_Component>& reference,
                                  CMatrix_Component* picture, bool notify, bool skipNormalize) = nullptr;
    /// Tells the communication side that a target changed (PostTargetChanged). Missing: nothing.
    void (*postTargetChanged)(CmSignal* signal) = nullptr;
    /// The GPI of a GPI input item (CGpi_Item) among the signal's referrers; null for any other
    /// referrer. Missing: null (no GPI hears of tally changes).
    CMatrix_Component* (*inputItemGpi)(CComponent* referrer) = nullptr;

    // --- LCD key pictures ----------------------------------------------------------------------

    /// CAsset_LcdButtonBitmap::Create: a new picture of `size` registered with `commissioner`;
    /// null for other sizes. Missing service: null (no picture is drawn).
    CMatrix_Component* (*createLcdPicture)(CCommissioner* commissioner, int32_t size) = nullptr;
    /// Lights the rows first .. end-1 (a bar), limited to the picture.
    void (*clearRows)(CMatrix_Component* picture, int32_t firstRow, int32_t endRow) = nullptr;
    /// Renders a label text; column -1 centres; row -1 with height 0 fills the key.
    void (*renderText)(CMatrix_Component* picture, int32_t column, int32_t row, int32_t height,
                       const std::string& text) = nullptr;
    /// Draws text with the built-in 6-pixel font; column -1 centres.
    void (*drawSmallText)(CMatrix_Component* picture, int32_t column, int32_t row, const std::string& text) = nullptr;

    // --- editor ------------------------------------------------------------------------------

    /// Opens the signal's property sheet (the editor installs it); whether OK was chosen.
    /// Missing: false (no editor).
    bool (*showProperties)(CmSignal* signal) = nullptr;
};

/// Installs the services (all at once) and returns the ones installed before.
CmSignalServices SetSignalServices(const CmSignalServices& services);
/// The services installed now (a copy; safe from any thread).
CmSignalServices GetSignalServices();

class CmSignal : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CmSignal)

public:
    /// Schema byte of the current stored form ("X").
    static constexpr uint8_t kStoredSchema = 0x58;
    /// Schema byte of the stored form of a signal whose restriction flag is set ("Y"): the
    /// current form with the flag after the pool-handle kind. Signals without the flag keep
    /// the current form byte for byte.
    static constexpr uint8_t kRestrictedSchema = 0x59;
    /// Slots of a tally GPI item array once an item is set in it (a new signal has none).
    static constexpr int kTallyItems = 32;
    /// Target index of a signal placed in its home layer without a slot.
    static constexpr int32_t kPlacedWithoutSlot = -3;
    /// Signal objects per block of the signal allocator.
    static constexpr size_t kAllocatorBlock = 5000;
    /// Delay before the first re-request of a lost persistent source.
    static constexpr int32_t kPersistentFirstDelayMs = 10;

    // =========================================================================================
    // Construction and identity
    // =========================================================================================

    /// Used by the archive and the run-time class: no commissioner.
    CmSignal();
    /// Registers with `commissioner`.
    explicit CmSignal(CCommissioner* commissioner);
    /// Flushes the request queue, leaves every slot, deletes layer infos, labels and meta object.
    ~CmSignal() override;

    /// Signals come from a block allocator of 5000 objects per block.
    static void* operator new(size_t size);
    static void operator delete(void* pointer, size_t size);

    /// The embedded state; null when `remote` is set.
    CmSignal_State* GetState(bool remote = false) { return remote ? nullptr : &m_State; }
    const CmSignal_State* GetState(bool remote = false) const { return remote ? nullptr : &m_State; }
    /// The run-time number, taken on first use from the root's signal counter.
    uint16_t GetRuntimeId();
    /// Run-time numbers run 1 to 0x3FFF and then start again at 1. The display links give every
    /// other 16-bit value a meaning of its own: 0 is no signal, a number OR 0x8000 or OR 0xC000
    /// names one tally channel of it, 0xF000 up are special contents and 0xFFFF a text.
    static constexpr uint16_t kLastRuntimeId = 0x3FFF;
    /// The run-time number of the `count`-th number taken (count from 1).
    static constexpr uint16_t RuntimeIdOfCount(uint32_t count)
    {
        return static_cast<uint16_t>((count - 1) % kLastRuntimeId + 1);
    }

    const std::string& GetName() const { return m_Name; }
    /// Trims and collapses blanks. On a change drops the generated key pictures, posts
    /// notification kind 3 to every queue and returns true.
    bool SetName(std::string_view name);

    // =========================================================================================
    // Plain accessors (no side effects)
    // =========================================================================================

    bool IsBlindSource() const { return m_bBlindSource; }
    void SetBlindSource(bool on)
    {
        m_bBlindSource = on;
        CountSignalPresentationChange(this);
    }
    bool IsCardinalSource() const { return m_bCardinalSource; }
    void SetCardinalSource(bool on) { m_bCardinalSource = on; }
    /// Connection type virtual.
    bool IsVirtual() const { return m_bVirtual; }
    void SetVirtual(bool on)
    {
        m_bVirtual = on;
        CountSignalPresentationChange(this);
    }
    /// Connection type tie-line (SetTieLine changes it and logs).
    bool IsTieLine() const { return m_bTieLine; }
    /// The restriction flag: the signal may be switched only as its restriction allows
    /// (set from its properties, stored with it).
    bool GetSwitchRestrictedFlag() const { return m_bSwitchRestricted; }
    void SetSwitchRestrictedFlag(bool on) { m_bSwitchRestricted = on; }
    /// Either restriction value is set: the restriction flag or the pool-handle value.
    bool IsSwitchRestricted() const { return m_bSwitchRestricted || m_PoolHandleKind != 0; }
    /// Restricted with an n:n reference. The model keeps no n:n reference: always false.
    bool IsNnLinked() const { return false; }
    /// Bound to a pseudo-device slot with an assigned source. The model keeps no assigned-source
    /// reference: always false.
    bool IsAssignedSourceBound() const { return false; }
    /// The usage mark of the signal's state. The state keeps no usage mark: always false.
    bool IsStateMarked() const { return false; }
    /// The painting names of the GPI tests: the pool disable GPI (else the fail GPI) active,
    /// the pool fail GPI active, the tie-line disable GPI active.
    bool IsTallyActive() const { return IsPoolOutOfService(); }
    bool IsSecondTallyActive() const { return IsSignalFailed(); }
    bool IsFirstGpiActive() const { return IsTieLineDisabled(); }
    bool GetLegacyFlag() const { return m_bLegacyFlag; }
    void SetLegacyFlag(bool on) { m_bLegacyFlag = on; }
    bool IsNeverInstrumentPoolSignals() const { return m_bNeverInstrumentPool; }
    void SetNeverInstrumentPoolSignals(bool on) { m_bNeverInstrumentPool = on; }
    bool IsAlwaysBypassPoolSignals() const { return m_bAlwaysBypassPool; }
    void SetAlwaysBypassPoolSignals(bool on) { m_bAlwaysBypassPool = on; }
    /// The concealed option itself (IsConcealed is the extended test).
    bool GetConcealedOption() const { return m_bConcealed; }
    void SetConcealed(bool on)
    {
        m_bConcealed = on;
        CountSignalPresentationChange(this);
    }
    bool IsReconnectReturnsToBlind() const { return m_bReconnectToBlind; }
    void SetReconnectReturnsToBlind(bool on) { m_bReconnectToBlind = on; }
    bool IsSwitchOnlyViaBlind() const { return m_bSwitchOnlyViaBlind; }
    void SetSwitchOnlyViaBlind(bool on) { m_bSwitchOnlyViaBlind = on; }
    bool IsOrIfSourceFree() const { return m_bOrIfSourceFree; }
    void SetOrIfSourceFree(bool on) { m_bOrIfSourceFree = on; }
    bool IsFourWire() const { return m_bFourWire; }
    void SetFourWire(bool on) { m_bFourWire = on; }
    bool IsInvertTargetSwitching() const { return m_bInvertTarget; }
    void SetInvertTargetSwitching(bool on) { m_bInvertTarget = on; }
    bool IsInvertSourceSwitching() const { return m_bInvertSource; }
    void SetInvertSourceSwitching(bool on) { m_bInvertSource = on; }
    bool IsNoLoopback() const { return m_bNoLoopback; }
    void SetNoLoopback(bool on) { m_bNoLoopback = on; }
    bool IsTalkbackSource() const { return m_bTalkbackSource; }
    void SetTalkbackSource(bool on) { m_bTalkbackSource = on; }

    /// The "Routing Cost" level (GetRoutingCost is the cost derived from it).
    int32_t GetRoutingCostLevel() const { return m_RoutingCost; }
    void SetRoutingCostLevel(int32_t level) { m_RoutingCost = level; }
    const std::string& GetComment() const { return DescriptionText(&SDescription::m_Comment); }
    void SetComment(std::string text) { SetDescriptionText(&SDescription::m_Comment, std::move(text)); }
    const std::string& GetLocation() const { return DescriptionText(&SDescription::m_Location); }
    void SetLocation(std::string text) { SetDescriptionText(&SDescription::m_Location, std::move(text)); }

    // Signal ports (CmSignal_Port).
    CMatrix_Component* GetFirstPort() const { return RareTarget(&SRareMembers::m_FirstPort); }
    void SetFirstPort(CMatrix_Component* port) { SetRareTarget(&SRareMembers::m_FirstPort, port); }
    CMatrix_Component* GetSecondPort() const { return RareTarget(&SRareMembers::m_SecondPort); }
    void SetSecondPort(CMatrix_Component* port) { SetRareTarget(&SRareMembers::m_SecondPort, port); }

    // GPIs (CGpi).
    CMatrix_Component* GetTieLineDisableGpi() const { return RareTarget(&SRareMembers::m_TieLineDisableGpi); }
    void SetTieLineDisableGpi(CMatrix_Component* gpi) { SetRareTarget(&SRareMembers::m_TieLineDisableGpi, gpi); }
    CMatrix_Component* GetHardLockGpi() const { return RareTarget(&SRareMembers::m_HardLockGpi); }
    void SetHardLockGpi(CMatrix_Component* gpi) { SetRareTarget(&SRareMembers::m_HardLockGpi, gpi); }
    CMatrix_Component* GetPoolDisableGpi() const { return RareTarget(&SRareMembers::m_PoolDisableGpi); }
    void SetPoolDisableGpi(CMatrix_Component* gpi) { SetRareTarget(&SRareMembers::m_PoolDisableGpi, gpi); }
    CMatrix_Component* GetPoolFailGpi() const { return RareTarget(&SRareMembers::m_PoolFailGpi); }
    void SetPoolFailGpi(CMatrix_Component* gpi) { SetRareTarget(&SRareMembers::m_PoolFailGpi, gpi); }

    // Master view headers (CMatrix_Header), kept by the headers.
    CMatrix_Component* GetSourceHeader() const { return m_SourceHeader.Get(); }
    void SetSourceHeader(CMatrix_Component* header) { m_SourceHeader = header; }
    CMatrix_Component* GetTargetHeader() const { return m_TargetHeader.Get(); }
    void SetTargetHeader(CMatrix_Component* header) { m_TargetHeader = header; }

    // Pseudo devices (CMatrix_PseudoDevice).
    CMatrix_Component* GetSourceDevice() const { return RareTarget(&SRareMembers::m_SourceDevice); }
    CMatrix_Component* GetTargetDevice() const { return RareTarget(&SRareMembers::m_TargetDevice); }
    /// The devices whose main signal this is; kept by the devices.
    CComponentArray<CMatrix_Component>& GetPseudoDevices() { return m_Lists.Get(this).m_PseudoDevices; }
    /// The devices, or null while the signal has none of the rare lists.
    const CComponentArray<CMatrix_Component>* FindPseudoDevices() const
    {
        const SRareLists* lists = m_Lists.Find();
        return lists ? &lists->m_PseudoDevices : nullptr;
    }

    /// The pool handle reference as stored, whatever the kind (GetPoolHandle is the derived one).
    CMatrix_Component* GetPoolHandleLink() const { return RareTarget(&SRareMembers::m_PoolHandle); }
    /// Sets handle and kind without telling the handle (the handle's own bookkeeping uses it).
    void SetPoolHandleLink(CMatrix_Component* handle, int32_t kind);
    /// Stores the kind and calls the handle's SetHandleSignal (kind, this) when `handle` is a
    /// pool handle (CmSignal_LayerInfoPoolHandle); otherwise only the link is stored.
    void SetPoolHandle(CMatrix_Component* handle, int32_t kind);
    /// 0 ordinary; 1 input side, 2 output side, 3 third signal of a pool handle.
    int32_t GetPoolHandleKind() const { return m_PoolHandleKind; }

    int32_t GetDisplayUseCount() const { return m_DisplayUseCount; }
    /// Monitor display windows show the signal.
    bool IsShownOnDisplay() const { return m_DisplayUseCount > 0; }
    void AddDisplayUse() { ++m_DisplayUseCount; }
    /// Never below 0.
    void RemoveDisplayUse();
    int32_t GetPoolHoldCount() const { return m_PoolHoldCount; }
    void AddPoolHold() { ++m_PoolHoldCount; }
    /// Never below 0.
    void ReleasePoolHold();

    /// Home layer: the layer in which the signal is a target.
    CmLayer* GetLayer() const;
    /// Target index in the home layer; -1 none, -3 placed without a slot.
    int32_t GetLayerIndex() const { return m_TargetIndex; }
    bool IsTarget() const { return m_bIsTarget; }
    bool IsSource() const { return m_bIsSource; }

    CmNode* GetFirstNodeAsSource() const;
    void SetFirstNodeAsSource(CmNode* node);
    CmNode* GetFirstNodeAsTarget() const;
    void SetFirstNodeAsTarget(CmNode* node);

    /// The configured disconnect source (GetDisconnectSource falls back to the park source).
    CmSignal* GetConfiguredDisconnectSource() const { return RareTarget(&SRareMembers::m_DisconnectSource); }
    CMatrix_Component* GetPool() const { return RareTarget(&SRareMembers::m_Pool); }
    CComponentPointerArray<CMatrix_Component>& GetPoolListA() { return RareForWrite().m_PoolListA; }
    CComponentPointerArray<CMatrix_Component>& GetPoolListB() { return RareForWrite().m_PoolListB; }
    CMatrix_Component* GetFamily() const { return RareTarget(&SRareMembers::m_Family); }
    CMatrix_Component* GetMetaObject() const { return RareTarget(&SRareMembers::m_Meta); }
    /// The meta object (CmAssociated), made for the signal on demand when `create`.
    CmAssociated* GetMeta(bool create) override;
    /// Keeps the meta object (null forgets it); the signal deletes the one it keeps.
    void SetMeta(CmAssociated* meta) override;

    // Key pictures (CAsset_ButtonBitmap): user pictures and the generated caches, by size.
    CMatrix_Component* GetUserSourcePicture(int32_t size) const;
    CMatrix_Component* GetUserTargetPicture(int32_t size) const;
    /// Sets a user picture as given (InternUserPictures shares it through the root).
    void SetUserSourcePicture(int32_t size, CMatrix_Component* picture);
    void SetUserTargetPicture(int32_t size, CMatrix_Component* picture);
    /// Drops the four generated key pictures.
    void DropGeneratedPictures();

    // Tally words and label masks (read by the tally and label code).
    uint32_t GetStaticTally() const { return m_StaticTally; }
    void SetStaticTally(uint32_t bits)
    {
        m_StaticTally = bits;
        ForgetFedTallySummaries();
    }
    uint32_t GetTallyEnable() const { return m_TallyEnable; }
    void SetTallyEnable(uint32_t bits) { m_TallyEnable = bits; }
    uint32_t GetPassMask() const { return m_PassMask; }
    void SetPassMask(uint32_t bits)
    {
        m_PassMask = bits;
        ForgetFedTallySummaries();
    }
    uint32_t GetSourceMask() const { return m_SourceMask; }
    void SetSourceMask(uint32_t bits) { m_SourceMask = bits; }
    uint32_t GetFeedbackMask() const { return m_FeedbackMask; }
    void SetFeedbackMask(uint32_t bits) { m_FeedbackMask = bits; }
    uint32_t GetReflectMask() const { return m_ReflectMask; }
    void SetReflectMask(uint32_t bits) { m_ReflectMask = bits; }
    uint32_t GetMatchMask() const { return m_MatchMask; }
    void SetMatchMask(uint32_t bits) { m_MatchMask = bits; }
    // The word lists of reflection, overlays and match modes (made when missing).
    std::vector<uint32_t>& GetReflectMap() { return m_Lists.Get(this).m_ReflectMap; }
    std::vector<uint32_t>& GetOverlayIndexes() { return m_Lists.Get(this).m_OverlayIndexes; }
    std::vector<uint32_t>& GetMatchModes() { return m_Lists.Get(this).m_MatchModes; }
    uint32_t GetNonEmptyLabels() const { return m_NonEmptyLabels; }
    /// Bit i: label i follows the label of a fed target (its CLabel's linked label).
    uint32_t GetReflectedLabels() const { return m_ReflectedLabels; }
    void SetReflectedLabels(uint32_t bits) { m_ReflectedLabels = bits; }
    uint32_t GetOverlayIndexesPresent() const { return m_OverlayPresent; }
    uint32_t GetOverlayCacheValid() const { return m_OverlayValid; }
    uint64_t GetNewestLabelTime() const { return m_NewestLabelTime; }
    /// Labels (CLabel) by index; index 0 stays empty (label 0 is the name).
    CComponentArray<CLabel>& GetLabels() { return m_Labels; }
    int32_t GetLabelOverride() const { return m_LabelOverride; }
    void SetLabelOverride(int32_t index) { m_LabelOverride = index; }

    /// The relation lists (made when missing; the Find forms only look).
    CComponentPointerArray<CmSignal>& GetFollows() { return RareForWrite().m_Follows; }
    CComponentPointerArray<CmSignal>& GetFollowedBy() { return RareForWrite().m_FollowedBy; }
    CComponentPointerArray<CmSignal>& GetSynchronous() { return RareForWrite().m_Synchronous; }
    /// The signals this one follows, or null while it has no relations.
    const CComponentPointerArray<CmSignal>* FindFollows() const { return FindRareList(&SRareMembers::m_Follows); }
    /// The signals that follow this one, or null while it has no relations.
    const CComponentPointerArray<CmSignal>* FindFollowedBy() const { return FindRareList(&SRareMembers::m_FollowedBy); }
    /// The signals that switch synchronously with this one, or null while it has no relations.
    const CComponentPointerArray<CmSignal>* FindSynchronous() const { return FindRareList(&SRareMembers::m_Synchronous); }
    /// vBit assignments (CMatrix_VBitInformation); assignment i belongs to tally bit i. The Get
    /// forms of the rare lists make them when missing; FindVBitAssignments only looks (null
    /// while the signal has none of the rare lists).
    CComponentPointerArray<CMatrix_Component>& GetVBitAssignments() { return RareList(&SRareLists::m_VBits); }
    const CComponentPointerArray<CMatrix_Component>* FindVBitAssignments() const
    {
        return FindRareList(&SRareLists::m_VBits);
    }
    /// Pool tag entries (CMatrix_PoolTagGroupEntry).
    CComponentPointerArray<CMatrix_Component>& GetTagEntries() { return RareList(&SRareLists::m_TagEntries); }
    /// Commands (CMatrix_ComponentCommand) that fire on the signal's trigger events.
    CComponentPointerArray<CMatrix_Component>& GetCommands() { return RareList(&SRareLists::m_Commands); }
    /// Layer infos, one per layer in which the signal is a source; owned.
    CComponentPointerArray<CmSignal_LayerInfo>& GetLayerInfos() { return m_LayerInfos; }

    uint64_t GetReportingTime() const
    {
        const SRareLists* lists = m_Lists.Find();
        return lists ? lists->m_ReportingTime : 0;
    }
    void SetReportingTime(uint64_t time)
    {
        if (time != 0 || m_Lists)
            m_Lists.Get(this).m_ReportingTime = time;
    }
    /// The attached reporting events (made when missing).
    std::list<CmReportingEvent*>& GetReportingEvents() { return m_Lists.Get(this).m_ReportingEvents; }
    bool GetLockMark() const { return m_bLockMark; }
    void SetLockMark(bool on) { m_bLockMark = on; }

    /// The reservation mark: the queued connect request that reserved the signal (pool member
    /// search skips reserved signals), or null.
    CComponent* GetReservation() const { return RareTarget(&SRareMembers::m_Reservation); }
    void SetReservation(CComponent* request) { SetRareTarget(&SRareMembers::m_Reservation, request); }
    /// Clears the mark when it is `request`; false otherwise.
    bool ClearReservation(CComponent* request);

    // =========================================================================================
    // Setters with change handling (SetModified and a view update with hint 2 on a change)
    // =========================================================================================

    /// Returns whether it changed.
    bool SetFamily(CMatrix_Component* family);
    void SetSourceDevice(CMatrix_Component* device);
    void SetTargetDevice(CMatrix_Component* device);
    /// SetModified (this) only.
    void SetDisconnectSource(CmSignal* source);
    /// On a change: leaves the old pool's members, joins the new pool's, empties both pool lists.
    void SetPool(CMatrix_Component* pool);

    // =========================================================================================
    // Derived tests
    // =========================================================================================

    bool IsPooled() const { return GetPool() != nullptr; }
    bool IsPoolHandleSignal() const { return m_PoolHandleKind != 0; }
    /// Virtual connection type, or a pool-handle signal.
    bool IsSwitchedVirtual() const { return m_bVirtual || IsPoolHandleSignal(); }
    /// Concealed option, tie-line, pool-handle signal, or pooled and fed by a non-blind source.
    bool IsConcealed() const;
    /// Hard-lock GPI active or a lock entry in the state.
    bool IsLocked() const;
    /// Pool disable or pool fail GPI active.
    bool IsPoolOutOfService() const;
    bool IsSignalFailed() const;
    bool IsTieLineDisabled() const;
    bool IsHardLocked() const;
    /// Level x 100 for tie-lines and pooled signals, else 10.
    int32_t GetRoutingCost() const;
    /// Not pooled, no tie-line, no pool-handle signal, and held by a pool handle.
    bool IsHeldPoolMember() const;
    /// A plain signal (not pooled, no tie-line, no pool-handle signal) whose pool inserts are in
    /// use: one of its pool handles holds a route ("Has Inserts", the source's "P"). Refuses a
    /// direct connect that would pass its inserts by.
    bool IsPlainSignalWithOption() const { return IsHeldPoolMember(); }
    /// The pool handle of a pool-handle signal, else null.
    CMatrix_Component* GetPoolHandle() const { return IsPoolHandleSignal() ? GetPoolHandleLink() : nullptr; }

    // =========================================================================================
    // Relations and connect tests
    // =========================================================================================

    /// This signal follows `other`; other is followed by this one. Null does nothing.
    void AddFollows(CmSignal* other);
    /// Drops follow relations both ways, then makes both switch synchronously.
    void AddSynchronous(CmSignal* other);
    /// Removes every relation between both signals.
    void RemoveRelations(CmSignal* other);
    /// CMatrix::CanConnect (target, this).
    bool CanFeedDirectly(CmSignal* target);
    /// CMatrix::CanConnect (this, source).
    bool CanBeFedDirectlyBy(CmSignal* source);
    /// CMatrix::CanReach (this, source, not strict).
    bool CanBeFedBy(CmSignal* source);
    /// True when walking upstream sources from `signal` reaches this one.
    bool IsUpstreamOf(CmSignal* signal) const;

    // =========================================================================================
    // Tally GPI items (CGpi_Item); setting one first grows its array to 32 slots, reading never
    // grows it
    // =========================================================================================

    /// Null for n outside 0..31.
    CMatrix_Component* GetTargetTallyItem(int32_t n);
    /// Nothing for n outside 0..31.
    void SetTargetTallyItem(int32_t n, CMatrix_Component* item);
    CMatrix_Component* GetSourceTallyItem(int32_t n);
    void SetSourceTallyItem(int32_t n, CMatrix_Component* item);
    /// Puts the item into the first empty slot; its index, or -1 when all are taken.
    int32_t AddTargetTallyItem(CMatrix_Component* item);
    int32_t AddSourceTallyItem(CMatrix_Component* item);
    CComponentPointerArray<CMatrix_Component>& GetTargetTallyItems() { return RareList(&SRareLists::m_TargetTallyItems); }
    CComponentPointerArray<CMatrix_Component>& GetSourceTallyItems() { return RareList(&SRareLists::m_SourceTallyItems); }

    // =========================================================================================
    // Layer placement (the layer side is CmLayer)
    // =========================================================================================

    /// Places the signal as a target of `layer` at `index` (-3: without a slot); null leaves the
    /// home layer. False when nothing changes.
    bool SetTargetLayer(CmLayer* layer, int32_t index);
    /// Places the signal as a source of `layer` at `index` (-2: the layer's "source -2"; -3: on
    /// the layer without a slot), through the layer info of that layer, made when missing. False
    /// for no layer and when the index is already the signal's.
    bool SetSourceIndex(CmLayer* layer, int32_t index);
    /// Takes the signal out of its source slot of `layer` and deletes that layer info; false
    /// when there is none.
    bool RemoveFromSourceLayer(CmLayer* layer);
    /// Re-enters the signal into the source and target slots its placement names (after layer
    /// sizes changed); an index beyond a layer takes the signal off it.
    void RebindSlots();
    /// Raw placement fields, for the layer's own slot operations only.
    void SetPlacementRaw(CmLayer* layer, int32_t index, bool isTarget);
    /// This signal's home layer is a layer of the source's layer infos; or this signal is
    /// switched-virtual and a layer of the source's has the home layer's pool information.
    bool IsOnLayerOf(CmSignal* source) const;
    /// A layer of the source's layer infos is in the home layer's tie-line layer set; or the
    /// home layer has a pool information, the source is switched-virtual and a layer of its
    /// layer infos has the same pool information.
    bool IsOnLinkedLayer(CmSignal* source) const;
    /// The source index in `layer`; -1 when none.
    int32_t GetLayerInfoIndex(CmLayer* layer) const;
    /// The layer info of `layer`, or null.
    CmSignal_LayerInfo* GetLayerInfo(CmLayer* layer) const;
    /// The first layer info that names a layer, or null.
    CmSignal_LayerInfo* GetFirstLayerInfo() const;
    /// The layer names of all layer infos, joined by ", ".
    std::string GetSourceLayerNames() const;
    /// The effective tags of this signal's layer info for `other`'s home layer name a group.
    bool HasPoolGroupsOn(CmSignal* other) const;

    // =========================================================================================
    // Configuration component operations
    // =========================================================================================

    /// Stored form; older schemas are read and converted (signal_serialize.cpp).
    void Serialize(CArchive& ar) override;
    /// "Signal".
    std::string GetTypeName() const override;
    /// Drops the lock-key pictures, tells panel buttons and monitor items that show the signal,
    /// the communication side, then the base.
    void SetModified(CMatrix_Component* changed) override;
    /// The name.
    std::string GetDisplayName() const override;
    /// The editor's signal sheet (CmSignalServices::showProperties); false without an editor.
    bool ShowProperties() override;
    bool IsStorable() const override { return true; }
    /// Resets every reference to `component` and removes it from the request queue.
    void OnComponentRemoved(CComponent* component) override;
    /// Shares the four user pictures through the root's picture pool.
    void InternUserPictures();

    // =========================================================================================
    // Texts, labels, key pictures and panel export (signal_texts.cpp)
    //
    // Label 0 is the name; labels 1..31 are CLabels at their index of the label array, created
    // on first write. Label 1 is the primary label: empty, it shows the name where the rules
    // say so. Text modes: 0 the source form (a bracketed signal's label in "[" "]"), any other
    // value the plain form. Key sizes: 0 the 36x24 LCD key, 1 the 64x32 LCD key.
    // =========================================================================================

    /// Label columns of a configuration (0 the name, 1..31 labels).
    static constexpr int32_t kLabelColumns = 32;

    /// The name decorated by kind, first match wins: "{null}" for null; pooled "[%s]";
    /// tie-line "<%s>"; pool-handle signal "{{%s}}"; concealed and switched-virtual "*{%s}*";
    /// concealed "*%s*"; switched-virtual "{%s}"; otherwise the name in double quotes.
    static std::string DecoratedNameOf(const CmSignal* signal);
    /// Trimmed, with every run of blanks reduced to one space (names and labels).
    static std::string CollapseBlanks(std::string_view text);
    std::string GetDecoratedName() const { return DecoratedNameOf(this); }
    /// The label of index 0..31, or null. With `resolve`: an overlaid label resolves to the
    /// last label with text along its overlay chain (cached until the next label change), and a
    /// reflected label to the label it follows.
    CLabel* GetLabelObject(int32_t index, bool resolve) const;
    /// Index 0: the name; else the text of GetLabelObject; an empty label 1 gives the name.
    std::string GetLabel(int32_t index, bool resolve) const;
    /// Index 0: the name; else the label's own text (no resolution); empty gives the name only
    /// with `fallback`.
    std::string GetLabelOrName(int32_t index, bool fallback) const;
    /// The shown label: GetLabel (resolved); a text beginning with "&" is the origin source's
    /// label text followed by the rest; mode 0 brackets the text of a bracketed signal.
    /// "<Loop>" where a chain of "&" labels meets a signal again.
    std::string GetLabelText(int32_t mode, int32_t index) const;
    /// The recursive step of GetLabelText: "<NULL>" for no signal, "<Loop>" for a signal in
    /// `visited`; appends the signal to it.
    static std::string FormatLabelText(const CmSignal* signal, int32_t mode, int32_t index,
                                       std::vector<const CmSignal*>& visited);
    /// Switched-virtual or concealed, target and source, and fed by no real source (its origin
    /// source, blind sources skipped, is none or blind).
    bool IsBracketed() const;
    /// The label text of the label override when set (above 0); else of the origin source
    /// (blind ones kept), or of this signal with `fallback`, or empty.
    std::string GetSourceLabel(int32_t mode, int32_t index, bool fallback) const;
    /// "{none}" for -1; otherwise the configuration's name of the label column (the user's
    /// name, else the built-in one).
    std::string GetLabelTypeName(int32_t column) const;
    /// Sets label 1..31 (trimmed, blanks collapsed) stamped now. On a change: the overlay cache
    /// is invalid, the Labels save is scheduled, the key pictures are dropped and notification
    /// kind 3 is posted. False for index 0 (the name) and outside 1..31.
    bool SetLabel(int32_t index, std::string_view text);
    /// SetLabel with the given stamp, index 0..31, and only in a configuration; a change raises
    /// the newest label time to the stamp.
    bool SetLabelStamped(int32_t index, std::string_view text, uint64_t stamp);
    /// Every signal of this signal's inheritance group, from its root on, gets SetModified
    /// (`changed`); nothing outside a group.
    void MarkInheritanceGroupModified(CMatrix_Component* changed);
    /// The label stream of the server link. Writing: byte 1, per stamped label 1..31 its index
    /// (int32), stamp (uint64) and text, then -1. Reading queues a stamped label change for
    /// every record newer than the label (never changes a label directly) and stops at the
    /// first index outside 1..31 (the end marker -1 or a faulty record, traced).
    void SerializeLabels(CArchive& ar);
    /// Label masks from the labels: non-empty labels, newest label time, overlay indexes present;
    /// the overlay cache becomes invalid.
    void RebuildLabelMasks();
    /// The LCD key picture (CAsset_ButtonBitmap) as a source key: the user picture, else one
    /// drawn from the label; a tie-line always shows a drawn one with its label on one band.
    CMatrix_Component* GetSourceKeyBitmap(int32_t size);
    /// The same as a target key (the label never bracketed).
    CMatrix_Component* GetTargetKeyBitmap(int32_t size);
    /// Drops the generated and queue key pictures, the state's and the queue entries' pictures,
    /// then notifies kind 8.
    void InvalidateKeyBitmaps();
    /// Title "Signal"; the name and the primary label.
    bool GetToolTip(std::string& title, std::string& body) const override;
    /// (1, "Connection") and (108, "Label - 08 " + the name of label column 8).
    bool GetValueStrings(std::vector<SValueString>& values) const override;
    /// The signal's present state as plain stored entries for the template entry's capture
    /// kind: 1 a connect (targets only), 100..139 that label, 3 its meta object's device
    /// parameters as boxed meta entries (storage_captures.cpp).
    void CollectRelated(std::vector<CMatrix_Store*>& list, CMatrix_StorageTemplateEntry* entry,
                        CBoxing_Box* box) override;
    /// Appends the signal's node (tag 0x1026) to the panel element tree.
    void ExportExpress(CExpressNode* parent) override;

    // =========================================================================================
    // Requests and commands (signal_requests.cpp)
    // =========================================================================================

    void RequestConnect(CMatrix_Component* requester, CmSignal* source);
    void RequestConnectEx(CMatrix_Component* requester, CmSignal* source, int32_t valueA, int32_t valueB, uint32_t flags);
    void RequestInsert(CMatrix_Component* requester, CmSignal* source, int32_t valueA, int32_t valueB);
    void RequestRemove(CMatrix_Component* requester, CmSignal* source, int32_t valueA, int32_t valueB);
    bool RequestDisconnect(CMatrix_Component* requester, int32_t valueA, int32_t valueB);
    bool RequestDisconnect(CMatrix_Component* requester);
    bool RequestPrevious(CMatrix_Component* requester);
    bool EndTalkback(CMatrix_Component* requester);
    void DisconnectFedTargets(CMatrix_Component* requester);
    /// Null for no target; the configured disconnect source, else the home layer's park source.
    CmSignal* GetDisconnectSource() const;

    // Source queries forwarded to the state.
    CmSignal* GetSource() const;
    CmSignal* GetUpstreamSource() const;
    CmSignal* GetUpstreamSourceResolved() const;
    CmSignal* GetPreviousUpstreamSource() const;
    CmSignal* GetOriginSource(bool skipBlind);
    CmSignal* GetOriginOrSelf(bool skipBlind);
    CmSignal* GetCardinalSource();
    uint64_t GetChangeTime() const;
    uint32_t GetHoldCount() const;
    void TakeSourceHold(bool flag);
    bool ReleaseSourceHold();

    bool HasCommands() const;
    CmSignal* GetPersistentSource() const { return RareTarget(&SRareMembers::m_PersistentSource); }
    bool HasPersistentSource() const;
    bool GetSourceChain(CMatrix_SignalCollection* chain) const;
    /// Adds this signal and every signal it feeds, down the fed-by lists, to the ticket's
    /// touched signals, so that the ticket's commit publishes them all (a label change shows on
    /// every target the signal feeds). Nothing for a null ticket.
    void CollectSourceChain(CxTicket_Connect* ticket);
    CmSignal* GetAcknowledgedSource() const { return RareTarget(&SRareMembers::m_AcknowledgedSource); }
    CmSignal* GetAutoAcknowledgeSource() const { return RareTarget(&SRareMembers::m_AutoAcknowledgeSource); }
    bool IsReadyForNextRequest() const;

    // Locks.
    bool Lock(int32_t type, CMatrix_Component* holder, bool unlockAll, bool othersOnly, bool exclusive);
    bool LockByName(int32_t type, const std::string& holderName, bool unlockAll, bool othersOnly);
    bool IsLockedBy(const CMatrix_Component* holder) const;
    bool IsLockedByName(const std::string& holderName) const;
    bool HasExclusiveLock() const;
    bool CanBeSwitchedBy(const CMatrix_Component* requester, bool strict) const;
    void GetLockHolderText(std::string& text) const;

    // Commands by name and triggers.
    bool GetCommandNames(CMatrix_Component* asking, std::string& names) const override;
    void ExecuteCommand(CMatrix_Component* requester, const std::string& command, int32_t extra) override;
    CMatrix_ComponentCommand* CreateCommand(CMatrix_Component* target, const std::string& name) override;
    /// The base behaviour; on success the views are told (hint 58).
    bool RemoveCommand(CMatrix_Component* command) override;
    bool GetTriggerTypes(std::vector<STriggerType>& types) const override;
    bool GetTriggerEvents(std::vector<STriggerEvent>& events) const override;
    /// Every command receives the trigger (type 5, event).
    virtual void FireTriggerEvent(int32_t event);

    // Checks of the connect engine for this target and a candidate source.
    eConnectResult CheckSwitchAllowed(CQueued* request, CmSignal*& source);
    bool FailsLabelMatch(CmSignal* source);
    bool IsConnectedTo(CmSignal* signal) const;
    bool AskModulesToDefer(CQueued* request);
    void NotifyModules(uint32_t kind);

    void SetTieLine(bool on);
    void SetPersistentSource(CmSignal* source);
    void CheckPersistentSource();
    int32_t GetPersistentRetryCount() const
    {
        const SRareMembers* rare = Rare();
        return rare ? rare->m_PersistentRetryCount : 0;
    }
    int32_t GetPersistentRetryDelay() const
    {
        const SRareMembers* rare = Rare();
        return rare ? rare->m_PersistentRetryDelay : kPersistentFirstDelayMs;
    }
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer) override;
    /// GPI reactions.
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;

    // =========================================================================================
    // Tally, label reflection and tags (signal_tally.cpp, signal_tags.cpp)
    // =========================================================================================

    /// Installs UpdateTally and TakeSourceTally as the state's tally services (start-up).
    static void InstallTallyServices();
    /// PropagateTally with a new visited set.
    void UpdateTally(CxTicket_Connect* ticket);
    /// The signals one propagation has walked.
    using TallyVisitSet = CSmallPointerSet<const CmSignal>;
    /// Collects the tally of the fed targets, passes it up to the upstream source, derives the
    /// internal tally and passes it down; each signal is walked once per visited set.
    void PropagateTally(CxTicket_Connect* ticket, TallyVisitSet& visited);
    /// Induces the tally into the vBits.
    void PulseTallyGpis(uint64_t time);
    /// The source signals tally := the upstream source's internal tally; UpdateTally on change.
    void TakeSourceTally(CxTicket_Connect* ticket);
    /// External OR internal tally.
    uint32_t GetTally() const;
    uint32_t GetExternalTally() const;
    uint32_t GetInternalTally() const;
    uint32_t GetSourceSignalsTally() const;
    uint32_t GetTargetSignalsTally() const;
    void SetSourceItemTally(uint32_t bits);
    void SetTargetItemTally(uint32_t bits);
    /// The "GPIs" word of a side, which target GPI items write: the target item tally (target
    /// side) or the source item tally.
    uint32_t GetGpiTally(bool targetSide) const;
    /// Sets or clears one bit (0..31) of that word; true when it changed.
    bool SetGpiTallyBit(bool targetSide, int32_t bit, bool on);
    /// The words GPI input items read: "Signals" (target side: collected from the targets;
    /// source side: taken from the source) and "Effect" (target side: the external tally;
    /// source side: the internal tally).
    uint32_t GetSignalsTally(bool targetSide) const;
    uint32_t GetEffectTally(bool targetSide) const;
    /// The word this target shows the signal that feeds it: its static tally, its target item
    /// tally and its external tally limited by its pass mask (read under its lock).
    uint32_t GetFedTally() const;
    /// A fed target's word (GetFedTally) went from `before` to `after`: a target that joins the
    /// fed-by-upstream list gives (0, word), one that leaves (word, 0); a leaver whose word is
    /// not known gives kUnknownFedTally. Keeps the collected word between walks of the list.
    void NoteFedTally(uint32_t before, uint32_t after);
    static constexpr uint32_t kUnknownFedTally = 0xFFFFFFFFu;
    /// Every signal walks its fed targets again at its next propagation (a target's static
    /// tally, pass mask or target item tally changed, which no fed-by list hears of).
    static void ForgetFedTallySummaries();
    /// The state's fed-target pictures and cache are dropped, then UpdateTally.
    void OnFedTargetsChanged(CxTicket_Connect* ticket);
    void DropFedTargetViews();
    /// The signal whose tally an under-monitor display shows: the origin source (blind ones
    /// skipped) or this signal; walked on through origins while concealed; null at a dead end.
    CmSignal* GetEffectiveSource();
    /// Entry i (0..2) of the record := the signal's vBit number of channel i when bit i of the
    /// tally enable word is set (assigned on first use); other entries are left alone. A record
    /// smaller than three entries is traced "Size!!!" and left alone; nothing without a root.
    void FillVBitValues(uint16_t* record, size_t size);
    void ClearReflections();
    /// Own label `ownIndex` reflects label `targetIndex` of a fed target; nothing for t < 0.
    void AddReflection(int32_t ownIndex, int32_t targetIndex);
    void ClearOverlays();
    void SetOverlay(int32_t index, int32_t overlay);
    /// Recomputes the own tags from the tag entries when the root's tag stamp moved.
    void RecalculateTags();
    uint64_t GetEffectiveTags();
    uint64_t GetEffectiveGroups();
    CmPoolTagSet GetOwnTags() const;
    CmPoolTagSet GetTagOverride() const;
    /// The pool-tag condition of this target for a request's tag set.
    bool MatchesTagSet(const CmPoolTagSet& request);
    /// Whether some layer info of `source` passes MatchesTagSet (true when it has none).
    bool MatchesTagsOf(CmSignal* source);
    /// Takes `set` when its stamp is newer and its words differ; notifies kind 12.
    bool SetTagOverride(const CmPoolTagSet& set);
    int32_t SerializeTagOverride(CArchive& ar);

    // =========================================================================================
    // Pool operations (signal_pool_ops.cpp): pool-handle signals, "Pool Reset", "Pool Prune"
    // =========================================================================================

    /// A pool handle and the signals that its output signal feeds.
    struct SPoolUsers
    {
        CmSignal_LayerInfoPoolHandle* handle = nullptr;
        std::vector<CmSignal*> users;
    };

    /// On the owner signal of `handle`'s layer info: a new pool-handle signal of `kind` (1
    /// input, 2 output) named from `text`, made with the root's timeline commissioner and kept
    /// in the root's second signal array. Null without a root.
    CmSignal* CreatePoolHandleSignal(CmSignal_LayerInfoPoolHandle* handle, const std::string& text, int32_t kind);
    /// Names a new pool-handle signal "owner∫layer∫text", registers it with the handle and
    /// places it on the handle's layer as source and target without a slot.
    void InitPoolHandleSignal(CmSignal_LayerInfoPoolHandle* handle, const std::string& ownerName,
                              const std::string& text, int32_t kind);
    /// "Pool Reset": fed through an input-side pool-handle signal, ResetPoolInput with the pool
    /// fail GPI as requester; otherwise ResetPoolOutputs.
    void PoolReset(CMatrix_Component* requester);
    /// Frees the pool routes leaving this held pool member through its own handles; false, and
    /// nothing queued, when it is not a held pool member.
    bool ResetPoolOutputs(CMatrix_Component* requester);
    /// Frees the pool route that feeds this signal through an input-side handle and asks every
    /// real target behind it to take its origin source again.
    bool ResetPoolInput(CMatrix_Component* requester);
    /// For each pool handle with an output signal: the signals it feeds, tie-lines and
    /// pool-handle signals passed through.
    std::vector<SPoolUsers> CollectPoolUsers();
    /// "Pool Prune": disconnects the output signal and pool member of every handle whose output
    /// feeds no real signal; reports the others with their users. Always true.
    bool PoolPrune(CMatrix_Component* requester);

    // =========================================================================================
    // Pending-request queue (signal_queue.cpp)
    // =========================================================================================

    bool HasQueuedRequests() const;
    CmSignal* GetQueuedSource(int32_t n) const;
    bool IsRequestQueued(CmSignal* source);
    bool EnqueueRequest(CmSignal* source);
    CmSignal* TakeNextRequest();
    bool AcknowledgeRequest(CmSignal* source);
    bool RemoveQueuedRequest(CmSignal* source);
    bool SetAutoAcknowledgeSource(CmSignal* source);
    bool SetEmptyAlert(bool on);
    bool ToggleEmptyAlert();
    bool IsEmptyAlertSet() const;
    void FlushRequestQueue();
    void DropQueueKeyBitmaps();
    void OnRequestQueueChanged();
    /// LCD key picture (CAsset_ButtonBitmap) of a queue position, or null.
    CMatrix_Component* RenderQueueKeyBitmap(int32_t index, int32_t keySize);
    void SerializeRequestQueue(CArchive& ar);
    /// The queue, oldest first; the signal owns the entries.
    std::list<CmSignal_State_QueueEntry*>& GetQueueEntries() { return m_QueueEntries; }
    uint64_t GetQueueTime() const { return m_QueueTime; }
    int32_t GetQueueState() const { return m_QueueState; }

    // =========================================================================================
    // Run-time state, source chains, holds and fed targets (signal_state.cpp, signal_chain.cpp)
    // =========================================================================================

    /// Upstream source (resolved through a pool handle) null, blind, or the disconnect source.
    bool IsDisconnected() const;
    /// Switched-virtual with a second port.
    bool HasVirtualPortSync() const;
    /// Non-null and the disconnect source.
    bool IsDisconnectSource(CmSignal* signal) const;
    /// The first node of the target chain whose source is `component`; null otherwise.
    CmNode* FindNodeFromSource(CComponent* component) const;
    /// The cached effective layer-info flags of the upstream source.
    SignalStateLayerFlagWords GetEffectiveLayerFlags();
    void InduceTally();

protected:
    bool DetachCommand(CMatrix_Component* command) override;

private:
    /// Lists most signals leave empty (defined below).
    struct SRareLists;
    using RareListMember = CComponentPointerArray<CMatrix_Component> SRareLists::*;

    /// Sets the defaults both constructors share.
    void InitDefaults();
    /// GetFedTally with the signal's lock held by the caller.
    uint32_t FedTallyUnlocked() const;
    /// Grows a tally item array to 32 slots when it has fewer (before an item is set).
    static void GrowTallyItems(CComponentPointerArray<CMatrix_Component>& items);
    /// Sets slot n (0..31) of a tally item array, growing it for an item (an empty slot makes
    /// no array).
    void SetTallyItem(RareListMember items, int32_t n, CMatrix_Component* item);
    /// Puts an item into the first empty slot; its index, or -1 (all taken, or no item).
    int32_t AddTallyItem(RareListMember items, CMatrix_Component* item);
    /// Sets is source from the layer infos.
    void UpdateIsSource();
    /// Clears `layer`'s source slot `index` (a slot or -2) when it holds this signal.
    void LeaveSourceSlot(CmLayer* layer, int32_t index);
    /// Placement re-entry after loading.
    void ReenterSlotsAfterLoad();
    /// The label at `index` of field 40, or null (under the label lock).
    CLabel* LabelAt(int32_t index) const;
    /// The label at `index`, created when missing (under the label lock).
    CLabel* LabelAtOrCreate(int32_t index);
    /// SetIfNewer on the label at `index` and, on a change, the cache, save, picture and
    /// notification steps; `newest` also raises the newest label time.
    bool ApplyLabel(int32_t index, std::string_view text, uint64_t stamp, bool newest);
    /// The generated key picture of a side (source or target) and size, drawn when missing.
    CMatrix_Component* GetKeyBitmap(int32_t size, bool source);
    /// Field-by-field reading of the stored layouts (signal_serialize.cpp).
    void StoreCurrent(CxArchive& ar);
    void LoadFrom(CxArchive& ar, uint8_t schema);
    void LoadLayout34(CxArchive& ar, uint8_t schema, bool& b1);
    void LoadLayout30(CxArchive& ar, uint8_t schema, bool& b1, bool& b2, bool& b3);
    void LoadLayout00(CxArchive& ar, uint8_t schema, bool& b1, bool& b2, bool& b3);
    void StoreNodeChains(CxArchive& ar);
    void LoadNodeChains(CxArchive& ar);
    void LoadOldLayerInfo(CxArchive& ar, uint8_t schema);
    void AddLoadedLayerInfo(CmLayer* layer, int32_t index);
    void StoreCommands(CArchive& ar);
    void LoadCommands(CArchive& ar);
    void LoadLabels(CArchive& ar);
    void LoadOldLabelText(CArchive& ar, int32_t index);
    void LoadUserPictures(CArchive& ar);
    void LoadRelations(CArchive& ar);
    void LoadOldMetaContainer(CArchive& ar);
    void LoadOldTallyGpis(CArchive& ar, uint8_t schema);
    /// The root's layer with that number, or null.
    CmLayer* LayerByNumber(int number) const;

    // Fields of the data model that most signals leave empty (the numbers are their places in
    // the declared order): a signal makes this part when it first sets one of them; until then
    // every one reads as null.
    struct SRareMembers
    {
        explicit SRareMembers(CmSignal* owner) : m_pOwner(owner) {}
        CmSignal* const m_pOwner;
        CComponentPointer<CMatrix_Component> m_Family{m_pOwner, eeComponentPointer_Watch};        // 4 CmSignal_Family
        // 9..16 CAsset_ButtonBitmap: user source/target small, generated source/target small,
        // the same large; indexed by kUserSource ... below.
        CComponentPointer<CMatrix_Component> m_Pictures[2][4]{
            {{m_pOwner, eeComponentPointer_Watch}, {m_pOwner, eeComponentPointer_Watch},
             {m_pOwner, eeComponentPointer_Watch}, {m_pOwner, eeComponentPointer_Watch}},
            {{m_pOwner, eeComponentPointer_Watch}, {m_pOwner, eeComponentPointer_Watch},
             {m_pOwner, eeComponentPointer_Watch}, {m_pOwner, eeComponentPointer_Watch}}};
        CComponentPointer<CmSignal> m_DisconnectSource{m_pOwner, eeComponentPointer_Watch};            // 19
        CComponentPointer<CMatrix_Component> m_TieLineDisableGpi{m_pOwner, eeComponentPointer_Watch};  // 20 CGpi
        CComponentPointer<CMatrix_Component> m_HardLockGpi{m_pOwner, eeComponentPointer_Watch};        // 21 CGpi
        CComponentPointer<CmSignal> m_PersistentSource{m_pOwner, eeComponentPointer_Watch};            // 22
        int32_t m_PersistentRetryCount = 0;                                                  // 23
        int32_t m_PersistentRetryDelay = kPersistentFirstDelayMs;                            // 24 ms
        std::shared_ptr<CTimeline_Timer> m_PersistentTimer;  // 107, made on the first retry
        CComponentPointer<CMatrix_Component> m_Pool{m_pOwner, eeComponentPointer_Watch};  // 25 CMatrix_SignalPool
        CComponentPointerArray<CMatrix_Component> m_PoolListA{m_pOwner, eeComponentPointer_Watch};  // 26 CMatrix_SignalPool
        CComponentPointerArray<CMatrix_Component> m_PoolListB{m_pOwner, eeComponentPointer_Watch};  // 27 CMatrix_SignalPool
        CComponentPointer<CMatrix_Component> m_PoolDisableGpi{m_pOwner, eeComponentPointer_Watch};     // 28 CGpi
        CComponentPointer<CMatrix_Component> m_PoolFailGpi{m_pOwner, eeComponentPointer_Watch};        // 29 CGpi
        CComponentPointer<CMatrix_Component> m_PoolHandle{m_pOwner, eeComponentPointer_Watch};  // 30 CmSignal_LayerInfoPoolHandle
        CComponentPointer<CMatrix_Component> m_Meta{m_pOwner, eeComponentPointer_Watch};          // 32 CmAssociated
        CComponentPointer<CMatrix_Component> m_SourceDevice{m_pOwner, eeComponentPointer_Watch};  // 33 CMatrix_PseudoDevice
        CComponentPointer<CMatrix_Component> m_TargetDevice{m_pOwner, eeComponentPointer_Watch};  // 34 CMatrix_PseudoDevice
        CComponentPointerArray<CmSignal> m_Follows{m_pOwner, eeComponentPointer_Watch};      // 36
        CComponentPointerArray<CmSignal> m_FollowedBy{m_pOwner, eeComponentPointer_Watch};   // 37
        CComponentPointerArray<CmSignal> m_Synchronous{m_pOwner, eeComponentPointer_Watch};  // 38
        CComponentPointer<CmSignal> m_AcknowledgedSource{m_pOwner, eeComponentPointer_Watch};     // 48
        CComponentPointer<CmSignal> m_AutoAcknowledgeSource{m_pOwner, eeComponentPointer_Watch};  // 49
        // 50..53 CAsset_ButtonBitmap: current-source key small, large; no-next key small, large.
        CComponentPointer<CMatrix_Component> m_QueuePictures[4]{
            {m_pOwner, eeComponentPointer_Watch}, {m_pOwner, eeComponentPointer_Watch},
            {m_pOwner, eeComponentPointer_Watch}, {m_pOwner, eeComponentPointer_Watch}};
        CComponentPointer<CMatrix_Component> m_FirstPort{m_pOwner, eeComponentPointer_Watch};   // 73 CmSignal_Port
        CComponentPointer<CMatrix_Component> m_SecondPort{m_pOwner, eeComponentPointer_Watch};  // 74 CmSignal_Port
        // Reservation mark: the queued connect request that reserved this signal.
        CComponentPointer<CComponent> m_Reservation{m_pOwner, eeComponentPointer_Plain};
    };
    enum : int { kUserSource = 0, kUserTarget = 1, kGeneratedSource = 2, kGeneratedTarget = 3 };

    /// Lists that most signals leave empty: commands, the heads of the crosspoint node chains,
    /// the pseudo devices, vBit assignments, the overlay cache, the reporting events, the tally
    /// GPI items, reflection, overlay and match words, the pool tag entries and the run-time tag
    /// override. Made with the first entry (loading an
    /// empty list makes none); until then every one of them reads as empty (the override as
    /// all zero).
    struct SRareLists
    {
        explicit SRareLists(CmSignal* owner) : m_pOwner(owner) {}
        CmSignal* const m_pOwner;
        CComponentPointerArray<CMatrix_Component> m_Commands{m_pOwner, eeComponentPointer_Watch};  // 2 CMatrix_ComponentCommandArray
        CComponentPointer<CmNode> m_FirstNodeAsSource{m_pOwner, eeComponentPointer_Watch};         // 7
        CComponentPointer<CmNode> m_FirstNodeAsTarget{m_pOwner, eeComponentPointer_Watch};         // 8
        CComponentArray<CMatrix_Component> m_PseudoDevices;  // 35 CMatrix_PseudoDevice, kept by the devices
        std::vector<CLabel*> m_OverlayCache;  // 41 not owned; under the label lock
        uint64_t m_ReportingTime = 0;                    // 42
        std::list<CmReportingEvent*> m_ReportingEvents;  // 43 not owned
        std::vector<uint32_t> m_ReflectMap;      // 103
        std::vector<uint32_t> m_OverlayIndexes;  // 104; under the label lock
        std::vector<uint32_t> m_MatchModes;      // 106
        CComponentPointerArray<CMatrix_Component> m_VBits{m_pOwner, eeComponentPointer_Watch, false};  // 39 CMatrix_VBitInformation
        CComponentPointerArray<CMatrix_Component> m_TargetTallyItems{m_pOwner, eeComponentPointer_Watch, false};  // 56 CGpi_Item
        CComponentPointerArray<CMatrix_Component> m_SourceTallyItems{m_pOwner, eeComponentPointer_Watch, false};  // 57 CGpi_Item
        CComponentPointerArray<CMatrix_Component> m_TagEntries{m_pOwner, eeComponentPointer_Watch};  // 109 CMatrix_PoolTagGroupEntry
        uint64_t m_TagOverride[4] = {0, 0, 0, 0};  // 111 CmPoolTagSet, set at run time
    };
    /// A rare list, made when missing.
    CComponentPointerArray<CMatrix_Component>& RareList(RareListMember member) { return m_Lists.Get(this).*member; }
    /// A rare list, or null while the signal has none of them.
    CComponentPointerArray<CMatrix_Component>* FindRareList(RareListMember member) const
    {
        SRareLists* lists = m_Lists.Find();
        return lists ? &(lists->*member) : nullptr;
    }
    /// A rare list's entry `index`, null without the lists.
    CMatrix_Component* RareListAt(RareListMember member, int index) const
    {
        const CComponentPointerArray<CMatrix_Component>* list = FindRareList(member);
        return list ? list->GetAt(index) : nullptr;
    }
    /// A word list of the rare lists; an empty one without them.
    const std::vector<uint32_t>& RareWords(std::vector<uint32_t> SRareLists::*member) const
    {
        static const std::vector<uint32_t> kNone;
        const SRareLists* lists = m_Lists.Find();
        return lists ? lists->*member : kNone;
    }
    /// Stores a loaded word list (a part is made only for one with entries).
    void SetRareWords(std::vector<uint32_t> SRareLists::*member, std::vector<uint32_t> words)
    {
        if (!words.empty() || m_Lists)
            m_Lists.Get(this).*member = std::move(words);
    }
    /// Empties a rare list (no part is made for it).
    void ClearRareList(RareListMember member)
    {
        if (CComponentPointerArray<CMatrix_Component>* list = FindRareList(member))
            list->RemoveAll();
    }
    int RareListSize(RareListMember member) const
    {
        const CComponentPointerArray<CMatrix_Component>* list = FindRareList(member);
        return list ? list->GetSize() : 0;
    }
    /// The part a rare list lives in, made when missing (for the stored-form helpers).
    SRareMembers& MakePart(SRareMembers*) { return RareForWrite(); }
    SRareLists& MakePart(SRareLists*) { return m_Lists.Get(this); }

    /// The rare part, or null while the signal has none.
    const SRareMembers* Rare() const { return m_Rare.Find(); }
    SRareMembers* Rare() { return m_Rare.Find(); }
    /// The rare part, made when missing.
    SRareMembers& RareForWrite() { return m_Rare.Get(this); }
    /// The target of a rare pointer (null without the part).
    template <class T>
    T* RareTarget(CComponentPointer<T> SRareMembers::*member) const
    {
        const SRareMembers* rare = Rare();
        return rare ? (rare->*member).Get() : nullptr;
    }
    /// Points a rare pointer at `target`; a null target makes no part.
    template <class T, class V>
    void SetRareTarget(CComponentPointer<T> SRareMembers::*member, V* target)
    {
        if (target)
            RareForWrite().*member = target;
        else
            ResetRare(member);
    }
    /// A rare list, or null without the part.
    template <class T>
    CComponentPointerArray<T>* FindRareList(CComponentPointerArray<T> SRareMembers::*member) const
    {
        SRareMembers* rare = m_Rare.Find();
        return rare ? &(rare->*member) : nullptr;
    }
    /// Stores a rare list (an empty one without the part) and loads one (a part is made only
    /// for a list with entries).
    template <class Part, class T>
    void StoreRareList(CArchive& ar, CComponentPointerArray<T> Part::*member) const;
    template <class Part, class T>
    void LoadRareList(CArchive& ar, CComponentPointerArray<T> Part::*member, const char* className, bool owned = false);
    /// Resets a rare pointer (no part is made for it).
    template <class T>
    void ResetRare(CComponentPointer<T> SRareMembers::*member)
    {
        if (SRareMembers* rare = Rare())
            (rare->*member).Reset();
    }
    /// A key picture slot of size 0 or 1 and kind (kUserSource ...), or null without the part.
    CComponentPointer<CMatrix_Component>* FindPicture(int32_t size, int kind) const;

    CLazyPart<SRareMembers> m_Rare;
    CLazyPart<SRareLists> m_Lists;

    /// Comment and location, made with the first text that is not empty (most signals have
    /// neither; a part of their own, so a commented signal does not pay for the rare part).
    struct SDescription
    {
        std::string m_Comment;
        std::string m_Location;
    };
    const std::string& DescriptionText(std::string SDescription::*member) const
    {
        static const std::string kNone;
        const SDescription* description = m_Description.Find();
        return description ? description->*member : kNone;
    }
    void SetDescriptionText(std::string SDescription::*member, std::string text)
    {
        if (!text.empty() || m_Description)
            m_Description.Get().*member = std::move(text);
    }
    /// Reads the stored comment and, with `withLocation`, the location (older forms have none).
    void LoadDescription(CxArchive& ar, bool withLocation);

    // Fields in the declared order of the data model, except that small ones are packed into
    // what would otherwise be padding.
    std::string m_Name;                                                                   // 1
    mutable CxWordReadWriteLock m_LabelLock;                                              // 3
    int32_t m_TargetIndex = -1;                                                              // 31
    CComponentPointer<CmLayer> m_HomeLayer{this, eeComponentPointer_Watch};                 // 17
    CComponentPointerArray<CmSignal_LayerInfo> m_LayerInfos{this, eeComponentPointer_Watch};  // 18
    // Every signal shown in a matrix has one of these, so they live here rather than in the rare
    // part (which is twenty times their size).
    CComponentPointer<CMatrix_Component> m_SourceHeader{this, eeComponentPointer_Watch};  // 5 CMatrix_Header
    CComponentPointer<CMatrix_Component> m_TargetHeader{this, eeComponentPointer_Watch};  // 6 CMatrix_Header
    CComponentArray<CLabel> m_Labels;                                                        // 40 owned
    uint64_t m_NewestLabelTime = 0;                                                          // 45
    uint64_t m_QueueTime = 0;                                                                // 46
    std::list<CmSignal_State_QueueEntry*> m_QueueEntries;                                    // 47 owned
    int32_t m_QueueState = 0;                                                                // 55
    int32_t m_PoolHandleKind = 0;                                                            // 58
    bool m_bLockMark = false;                                                                // 44
    bool m_bEmptyAlert = false;                                                              // 54
    bool m_bIsTarget = false;                                                                // 59
    bool m_bIsSource = false;                                                                // 60
    bool m_bBlindSource = false;                                                             // 61
    bool m_bCardinalSource = false;                                                          // 62
    bool m_bVirtual = false;                                                                 // 63
    bool m_bTieLine = false;                                                                 // 64
    bool m_bLegacyFlag = false;                                                              // 65
    bool m_bSwitchRestricted = false;
    bool m_bNeverInstrumentPool = false;                                                     // 66
    bool m_bAlwaysBypassPool = false;                                                        // 67
    bool m_bConcealed = false;                                                               // 68
    bool m_bReconnectToBlind = false;                                                        // 69
    bool m_bSwitchOnlyViaBlind = false;                                                      // 70
    bool m_bOrIfSourceFree = false;                                                          // 71
    bool m_bFourWire = false;                                                                // 72
    bool m_bInvertTarget = false;                                                            // 79
    bool m_bInvertSource = false;                                                            // 80
    bool m_bNoLoopback = true;                                                               // 81
    bool m_bTalkbackSource = false;                                                          // 82
    int32_t m_RoutingCost = 1;                                                               // 75
    int32_t m_LabelOverride = 0;                                                             // 76
    std::atomic<int32_t> m_RuntimeId{0};                                                     // 77
    int32_t m_DisplayUseCount = 0;                                                           // 78
    int32_t m_PoolHoldCount = 0;                                                             // 83
    CLazyPart<SDescription> m_Description;                                                  // 84, 85
    CmSignal_State m_State{this};                                                            // 86
    uint32_t m_StaticTally = 0;                                                              // 87
    uint32_t m_TargetItemTally = 0;                                                          // 88
    uint32_t m_SourceSignalsTally = 0;                                                       // 89
    uint32_t m_PassMask = 0xFFFFFFFFu;                                                       // 90
    uint32_t m_FeedbackMask = 0xFFFFFFFFu;                                                   // 91
    uint32_t m_TallyEnable = 0xFFFFFFFFu;                                                    // 92
    uint32_t m_TargetSignalsTally = 0;                                                       // 93
    uint32_t m_SourceItemTally = 0;                                                          // 94
    uint32_t m_ExternalTally = 0;                                                            // 95
    uint32_t m_InternalTally = 0;                                                            // 96
    // The fed targets' words ORed (before the tally enable), valid while m_FedSummaryEpoch is
    // the process's summary epoch (0: walk the list); m_FedSummaryChanges counts the notes, so
    // that a walk which overlapped one keeps nothing. Under the signal's lock.
    uint32_t m_FedTallySummary = 0;
    uint32_t m_FedSummaryEpoch = 0;
    uint32_t m_FedSummaryChanges = 0;
    uint32_t m_SourceMask = 0xFFFFFFFFu;                                                     // 97
    uint32_t m_ReflectMask = 0;                                                              // 98
    uint32_t m_ReflectedLabels = 0;                                                          // 99
    uint32_t m_NonEmptyLabels = 0;                                                           // 100
    uint32_t m_OverlayPresent = 0;                                                           // 101
    mutable uint32_t m_OverlayValid = 0;                                                     // 102
    uint32_t m_MatchMask = 0;                                                                // 105
    uint64_t m_TagStamp = ~uint64_t{0};                                                      // 108
    uint64_t m_OwnTags[4] = {0, 0, 0, 0};                                                    // 110 CmPoolTagSet (stamp, tags, mask, groups)

    friend class CmSignal_State;
};
