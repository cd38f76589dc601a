// CMatrix: the root of one configuration.
//
// The root owns every component of the configuration in typed arrays and lists, keeps the map
// from RSN to component that every lookup by serial number goes through, issues serial numbers
// and change numbers through its two commissioners, and holds the configuration-wide values
// (layer count, column names, crosspoint colours, port-history windows, the save timers of the
// run-time state files, the configuration's identity).
//
// Exactly one root exists while a configuration is open: the document owns it and constructs it
// with itself (IMatrixOwner); a root made by class name has no document. Components reach the
// root through their commissioner (IMatrixRoot).
//
// Save timers of the state files: each change of a state kind arms its countdown; the
// document's housekeeping calls TickStateSaves with the elapsed time; an expired countdown
// marks its kind pending; one pending kind is saved per tick, the lowest bit first.
//
//     kind              delay    bit     a change ...
//     StorageGroups     2000     0x2     re-arms (saved the delay after the last change)
//     PanelAttachments  2000     0x4     re-arms
//     Tombstones        2000     0x20    re-arms
//     Labels            2000     0x10    re-arms
//     ScheduledEvents   5000     0x8     re-arms
//     VirtualStates     2000     0x1     arms when idle; raises to 100 ms when less is left
//     (longest wait)   20000     0x1     arms when idle: a stream of changes is saved at the
//                                        latest 20 s after it began
//     SignalLocks       5000     0x40    re-arms
//     PersistentGPOs    5000     0x100   re-arms
//     Reporting         5000     0x80    re-arms
//
// A kind that re-arms is saved at the latest the maximum save delay (core/delayed_save.h, 10 s
// unless set) after its first unsaved change, so steady changes cannot starve its file.
//
// Teardown: the destructor releases the collections in a fixed order of numbered steps and
// traces each one with the time since the start and since the previous step (kTeardownSteps in
// matrix.cpp holds the order).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/color.h"
#include "core/commissioner.h"
#include "core/component.h"
#include "core/component_array.h"
#include "core/component_pointer.h"
#include "core/cx_time.h"
#include "core/map_rsn_to_object.h"
#include "core/matrix_component.h"
#include "core/read_write_lock.h"
#include "core/rsn.h"
#include "model/component_placeholder.h"
#include "model/family.h"
#include "model/pool_information.h"
#include "model/pool_tags.h"
#include "model/signal_pool.h"
#include "panels/button_bitmap.h"
#include "platform/guid.h"

class CBoxing_Core;
class CMatrix;
class CTombstone;
class CmReportingEvent;
class CmSignal_Lock;
class CxArchive;
class CMatrix_Document;
class CMatrix_VBitInformation;
class CMatrix_ViewInformation;
class CPanel_Button;
class CmLayer;
class CmNode;
class CmSignal;
class CMonitorDisplay;
class CMonitorWall;
class CGadget;
class CGadget_Parameter;

/// Guards every root's serial-number map: read mode for lookups and for walking the map, write
/// mode for insert and remove.
extern CxReadWriteLockObject g_RsnMapLock;
/// The same lock under the name of the configuration's component map.
inline CxReadWriteLockObject& g_ComponentMapLock = g_RsnMapLock;
/// Serialises the crosspoint node chains of every signal: walks take it shared, linking and
/// unlinking a node exclusively.
extern CxReadWriteLockObject g_NodeChainLock;


/// The run-time state files whose saves the root schedules; the value is the kind's bit in the
/// root's pending set.
enum EStateSaveKind : uint32_t
{
    eeStateSave_VirtualStates = 0x1,
    eeStateSave_StorageGroups = 0x2,
    eeStateSave_PanelAttachments = 0x4,
    eeStateSave_ScheduledEvents = 0x8,
    eeStateSave_Labels = 0x10,
    eeStateSave_Tombstones = 0x20,
    eeStateSave_SignalLocks = 0x40,
    eeStateSave_Reporting = 0x80,
    eeStateSave_PersistentGPOs = 0x100,
};

/// What the root needs of the configuration document that owns it. The document implements it
/// and constructs its root with itself.
class IMatrixOwner
{
public:
    /// The owner as the document class.
    virtual CMatrix_Document* GetMatrixDocument() = 0;
    /// Sets or clears the document's modified flag; no other effect.
    virtual void SetModifiedFlag(bool modified) = 0;
    /// Updates the document's views with the hint and object.
    virtual void UpdateAllViews(void* sender, int32_t hint, CObject* object) = 0;
    /// Writes the state file of one kind. Called by TickStateSaves, with the lock of
    /// GetStateSaveLock held in read mode.
    virtual void SaveState(EStateSaveKind kind) = 0;
    /// The global lock TickStateSaves holds in read mode while it counts down and saves; null
    /// for none.
    virtual CxReadWriteLockObject* GetStateSaveLock() = 0;

protected:
    ~IMatrixOwner() = default;
};

/// Services of the panel and timing subsystems that the root calls. Installed at start-up; a
/// missing service does nothing (a root with no panel service sees no panel numbers in use).
struct CMatrix_RootServices
{
    /// The number of a control panel of the root's panel list.
    int (*panelNumberOf)(const CMatrix_Component* panel) = nullptr;
    /// Removes and deletes every run-time panel context of the process (the contexts' own
    /// DeleteAllContexts); the teardown's "Panel Contexts" step.
    void (*deleteAllPanelContexts)() = nullptr;
    /// Starts the "EventTimer" thread (it starts once per process; later calls do nothing).
    void (*startEventTimer)() = nullptr;
    /// Gives a control panel its number (CPanel's number setter).
    void (*setPanelNumber)(CMatrix_Component* panel, int number) = nullptr;
};

/// Installs the services (all at once) and returns the ones installed before.
CMatrix_RootServices SetMatrixRootServices(const CMatrix_RootServices& services);
/// The services installed now (a copy).
CMatrix_RootServices GetMatrixRootServices();

// Element types of the root's collections whose classes are still to come. Each alias names the
// class its collections will hold; until then they hold the nearest existing base.
namespace matrix_element {
using Layer = CMatrix_Component;                 // CmLayer
using Signal = CMatrix_Component;                // CmSignal
using Family = CmSignal_Family;
using VBit = CMatrix_Component;                  // CMatrix_VBitInformation
using GpiRange = CMatrix_Component;              // CGpi_Range
using GpiGroup = CMatrix_Component;              // CGpi_Group
using PseudoDeviceGroup = CMatrix_Component;     // CMatrix_PseudoDevice_Group
using PictureGroup = CMatrix_Component;          // CMatrix_PictureGroup
using PoolInformation = CMatrix_PoolInformation;
using SignalPool = CMatrix_SignalPool;
using Gpi = CMatrix_Component;                   // CGpi
using Panel = CMatrix_Component;                 // CPanel
using PanelPool = CMatrix_Component;             // CPanel_Pool
using MonitorWall = CMonitorWall;
using MonitorDisplay = CMonitorDisplay;
using View = CMatrix_Component;                  // CMatrix_ViewInformation
using Gadget = CMatrix_Component;                // CGadget
using PseudoDevice = CMatrix_Component;          // CMatrix_PseudoDevice
using SignalPort = CMatrix_Component;            // CmSignal_Port
using TimelineEvent = CMatrix_Component;         // CTimeline_Event
using TimelineChannel = CMatrix_Component;       // CTimeline_Channel
using Sheet = CMatrix_Component;                 // CSheet
using SecurityTag = CMatrix_Component;           // CSecurityTag
using Storage = CMatrix_Component;               // CMatrix_Storage
using Module = CMatrix_Component;                // CModule
using Timer = CMatrix_Component;                 // CTimer
using SignalLock = CMatrix_Component;            // CmSignal_Lock
using ReportingEvent = CMatrix_Component;        // CmReportingEvent
using Associated = CMatrix_Component;            // CmAssociated
using PoolTagGroup = CMatrix_PoolTagGroup;
using PoolTagGroupEntry = CMatrix_PoolTagGroupEntry;
using Node = CMatrix_Component;                  // CmNode
using ButtonBitmap = CAsset_ButtonBitmap;
using SystemPicture = CAsset_SystemPicture;
using NamedPicture = CAsset_NamedPicture;
using VirtualSignalStore = CObject;              // CMatrix_VirtualSignalStore
using StorageSnapshot = CObject;                 // Transitory_StorageBin
using GpoState = CObject;                        // Transitory_GPIO_state
using Tombstone = CObject;                       // CTombstone
}  // namespace matrix_element

class CMatrix : public CComponent, public IMatrixRoot
{
    MV_DECLARE_SERIAL(CMatrix)

public:
    /// Colours of one crosspoint display kind; stored as a raw 16-byte record.
    struct DefaultColors
    {
        uint8_t set = 0;  // 1 once the entry holds its colours
        uint8_t padding[3] = {};
        ColorValue palette = 0;
        ColorValue text = 0;
        ColorValue background = 0;
        friend bool operator==(const DefaultColors&, const DefaultColors&) = default;
    };
    static_assert(sizeof(DefaultColors) == 16);

    /// One countdown of the save timers (milliseconds; remaining 0 = not armed). A kind that
    /// re-arms on change also counts down to the maximum save delay after its first unsaved
    /// change (deadline), which the quiet period never passes.
    struct SaveTimer
    {
        int32_t remaining = 0;
        int32_t delay = 0;
        int32_t deadline = 0;
    };

    /// The save timers in their stored order.
    enum ESaveTimer : int
    {
        eeSaveTimer_StorageGroups,
        eeSaveTimer_PanelAttachments,
        eeSaveTimer_Tombstones,
        eeSaveTimer_Labels,
        eeSaveTimer_ScheduledEvents,
        eeSaveTimer_VirtualStates,
        eeSaveTimer_VirtualStatesLongestWait,
        eeSaveTimer_SignalLocks,
        eeSaveTimer_PersistentGPOs,
        eeSaveTimer_Reporting,
        eeSaveTimer_Count,
    };

    /// The crosspoint node array: the nodes and the root they belong to.
    class CMatrix_Nodes : public CComponentArray<matrix_element::Node>
    {
    public:
        explicit CMatrix_Nodes(CMatrix* matrix) : m_pMatrix(matrix) {}
        CMatrix* GetMatrix() const { return m_pMatrix; }

    private:
        CMatrix* const m_pMatrix;
    };

    /// Receives each line the teardown traces (without the colour prefix), in order.
    using TeardownObserver = std::function<void(const std::string& line)>;

    /// Value the stored reserved word always has.
    static constexpr int32_t kReserved256 = 256;
    /// Buckets of the serial-number map and the run-time maps, set up at the first insert.
    static constexpr uint32_t kRsnMapBuckets = 49999;
    static constexpr uint32_t kGpoStateMapBuckets = 3571;
    /// Buckets of the named-picture table, set up at construction.
    static constexpr size_t kNamedPictureBuckets = 101;
    /// Words of the shared flag bits (8192 bits).
    static constexpr size_t kFlagWords = 256;
    /// Highest crosspoint display kind the colour table accepts.
    static constexpr int kMaxColorKind = 255;
    /// A change arriving with less than this left on the VirtualStates countdown raises it to
    /// this value.
    static constexpr int32_t kVirtualStatesMinimumWait = 100;

    /// No document (dynamic creation).
    CMatrix();
    /// Owned by `document`; the signal array grows in smaller steps.
    explicit CMatrix(IMatrixOwner* document);
    /// The teardown: numbered steps, traced; then the forced purge of parked components.
    ~CMatrix() override;

    CMatrix(const CMatrix&) = delete;
    CMatrix& operator=(const CMatrix&) = delete;

    // --- virtual operations ------------------------------------------------------------------

    /// Clears the component from every slot of the source- and target-reference arrays (the
    /// arrays keep their size).
    void OnComponentRemoved(CComponent* component) override;
    /// Sets the owning document's modified flag; nothing without a document.
    void SetModifiedFlag() override;
    /// "Matrix".
    virtual std::string GetTypeName() const;

    // --- IMatrixRoot -------------------------------------------------------------------------

    CMatrix* GetMatrix() override { return this; }
    /// The owning document, null for a root made by class name.
    CMatrix_Document* GetDocument() override;
    /// Next ordinary serial number: the counter plus one, skipping 0x00000000FFFFFFFF (and 0
    /// after a wrap), under g_RsnCounterLock (commissioner.h).
    uint64_t NextRsn() override;
    uint32_t GetChangeCounter() override { return m_ChangeCounter.load(std::memory_order_acquire); }
    /// Adds one to the change counter and returns the new value.
    uint32_t NextChangeStamp() override;
    /// Sets the change counter (a loaded configuration's stored value).
    void SetChangeCounter(uint32_t counter) { m_ChangeCounter.store(counter, std::memory_order_release); }
    /// The component under the number, any class; null for 0 (without a lock) or unknown.
    CMatrix_Component* LookupRsn(RSN rsn) override;
    /// Every component registered under its RSN (a copy taken under the map's read lock).
    std::vector<CMatrix_Component*> CollectRegisteredComponents() const;
    /// Stores the component under its RSN (replacing an entry); nothing for null.
    void AddToRsnMap(CMatrix_Component* component) override;
    /// Removes the entry of the component's RSN only when it holds this very component.
    void RemoveFromRsnMap(CMatrix_Component* component) override;
    void ForgetComponent(CMatrix_Component* component) override { OnComponentRemoved(component); }
    /// Under the component's lock: newest of the changed list, next state serial, the state time
    /// when `time` is not 0; then the change is posted to every notification queue.
    void TouchComponent(CMatrix_Component* component, uint64_t time, int32_t kind) override;
    /// The one way a component is marked changed (the state kinds use it when they restore
    /// something): TouchComponent; a time of 0 keeps the component's modification time.
    void MarkComponentModified(CMatrix_Component* component, uint64_t time, int32_t kind)
    {
        TouchComponent(component, time, kind);
    }
    /// Read and written only under g_ChangedListLock.
    CMatrix_Component* GetNewestChanged() override { return m_NewestChanged; }
    void SetNewestChanged(CMatrix_Component* component) override { m_NewestChanged = component; }

    // --- serial numbers and lookups ----------------------------------------------------------

    /// The last ordinary serial number issued.
    uint64_t GetRsnCounter() const;
    /// The counter the file keeps: the file's own, raised by every number issued to a component
    /// that is stored (not by crosspoints or mirrored gadgets, see model/unstored_serial.h).
    uint64_t GetStoredRsnCounter() const;
    /// Sets both counters (the loader restores them from the file).
    void SetRsnCounter(uint64_t counter);
    /// Raises the counter the file keeps to `rsn` when it is below.
    void CoverStoredRsn(uint64_t rsn);
    /// Adds one to the state serial atomically and returns the new value.
    uint64_t NextStateSerial();
    /// The change sequence of MarkComponentModified: the state serial.
    uint64_t NextChangeSequence() { return NextStateSerial(); }
    /// Enters the component under its RSN (g_ComponentMapLock exclusively).
    void RegisterComponentRsn(CMatrix_Component* component) { AddToRsnMap(component); }
    /// Removes the entry of the component's RSN only when it is this very component.
    void UnregisterComponentRsn(CMatrix_Component* component) { RemoveFromRsnMap(component); }
    /// The component a placeholder names when the placeholder belongs to this configuration
    /// (null when absent), else null. The placeholder is deleted in both cases.
    CMatrix_Component* ResolveComponentPlaceholder(std::unique_ptr<IComponentPlaceholder> placeholder);
    /// The component the placeholder names when it names one of this configuration; null else.
    CMatrix_Component* ResolveComponentPlaceholder(const IComponentPlaceholder& placeholder);
    uint64_t GetStateSerial() const { return m_StateSerial.load(std::memory_order_acquire); }
    /// The component under the number when its class is `requested` or derives from it (any
    /// class for null); null otherwise.
    CMatrix_Component* LookupRsn(RSN rsn, const CRuntimeClass* requested);
    /// The typed lookup: the component under the number when it is a T, else null.
    template <class T>
    T* LookupRsnAs(RSN rsn)
    {
        return static_cast<T*>(LookupRsn(rsn, T::GetThisClass()));
    }
    /// The configuration component under the number, or null.
    CMatrix_Component* LookupComponent(RSN rsn) { return LookupRsnAs<CMatrix_Component>(rsn); }
    /// The panel key under the number; null for a null number, none, or another class.
    CPanel_Button* LookupPanelButton(RSN rsn);
    /// Number of registered components.
    size_t GetRsnMapCount() const;

    CMatrix_Commissioner& GetCommissioner() { return m_Commissioner; }
    CMatrix_TimelineCommissioner& GetTimelineCommissioner() { return m_TimelineCommissioner; }

    // --- root values -------------------------------------------------------------------------

    int GetLayerCount() const { return m_LayerCount; }
    /// Stores the count and sizes the layer array to it; slots beyond it are dropped without
    /// deleting their layers. A negative count counts as 0.
    void SetLayerCount(int count);
    /// The layer at `index`; null outside the array or for an empty slot.
    matrix_element::Layer* GetLayerAt(int index) const { return m_Layers.GetAt(index); }
    uint32_t GetModificationSerial() { return GetChangeCounter(); }

    // --- views and crosspoints (matrix_crosspoints.cpp) --------------------------------------

    /// -1: the configuration's own (master) view, made on first use; else the view of layer
    /// `layerIndex`, built on first use; null for an unknown layer or a layer without a view.
    CMatrix_ViewInformation* GetViewInformation(int layerIndex);
    /// The node joining the pair (from the source's chain), or null.
    CmNode* FindNode(CmSignal* target, CmSignal* source);
    /// The node of the master view's cell (target edge position, source edge position), or null.
    CmNode* FindNodeAtCell(int targetPosition, int sourcePosition);
    /// As FindNodeAtCell, making the node when missing; null outside the edges or for a cell
    /// without both signals.
    CmNode* GetOrCreateNodeAtCell(int targetPosition, int sourcePosition);
    /// The node of the pair, made and linked into both chains (in position order) when missing.
    /// Null when either signal is null.
    CmNode* FindOrCreateNode(CmSignal* target, CmSignal* source);
    /// Whether the target may take the source over some route (layers, match conditions, a
    /// blocked node).
    bool CanRoute(CmSignal* target, CmSignal* source);
    /// Whether the target may take the source directly, following the source's chain of
    /// virtual signals; `honourRestrictions` applies the tag restrictions of layer entries.
    bool CanConnectDirect(CmSignal* target, CmSignal* source, bool honourRestrictions);
    /// The connect test of the signals and pools: both serve their side; one signal on both
    /// sides only without its "No loopback" option; the target's home layer is among the
    /// source's layers; and the pair's node, when there is one, is allowed.
    bool CanConnect(CmSignal* target, CmSignal* source);
    /// Whether the source or a signal up its chain of feeding signals can feed the target (each
    /// signal visited once): non-strict on a common or tie-linked layer, strict by CanConnect.
    /// A pool-handle signal on either side always can.
    bool CanReach(CmSignal* target, CmSignal* source, bool strict);
    /// CanConnect with a pool-handle signal on either side accepted, after following a
    /// switched-virtual source up its upstream sources to the first that is not.
    bool CanConnectThroughChain(CmSignal* target, CmSignal* source, int32_t flag);
    /// Forwards to the document's views; nothing without a document.
    void UpdateAllViews(void* sender, int32_t hint, CObject* object);

    int32_t GetReserved256() const { return m_Reserved256; }
    int32_t GetSystemTallyFlags() const { return m_SystemTallyFlags; }
    void SetSystemTallyFlags(int32_t flags) { m_SystemTallyFlags = flags; }
    const platform::Guid& GetConfigurationId() const { return m_ConfigurationId; }
    void SetConfigurationId(const platform::Guid& id) { m_ConfigurationId = id; }
    CxTime GetFileTime() const { return m_FileTime; }
    void SetFileTime(CxTime time) { m_FileTime = time; }
    CxTime GetLoadTime() const { return m_LoadTime; }
    void SetLoadTime(CxTime time) { m_LoadTime = time; }
    CxTime GetActivationTime() const { return m_ActivationTime; }
    void SetActivationTime(CxTime time) { m_ActivationTime = time; }
    const std::string& GetActivationText() const { return m_ActivationText; }
    void SetActivationText(std::string text) { m_ActivationText = std::move(text); }
    CxTime GetTagStamp() const { return m_TagStamp.load(std::memory_order_acquire); }
    int32_t GetNextPanelNumber() const { return m_NextPanelNumber; }
    /// Advances the signal event counter atomically; returns the new value.
    int32_t NextSignalEventCount() { return m_SignalEventCounter.fetch_add(1) + 1; }
    int32_t GetSignalEventCounter() const { return m_SignalEventCounter.load(); }
    /// The four time windows of the signal-port history, milliseconds.
    const std::array<uint32_t, 4>& GetPortHistoryWindows() const { return m_PortHistoryWindows; }
    void SetPortHistoryWindows(const std::array<uint32_t, 4>& windows) { m_PortHistoryWindows = windows; }
    std::vector<std::string>& GetLabelTypeNames() { return m_LabelTypeNames; }
    std::vector<std::string>& GetTallyTypeNames() { return m_TallyTypeNames; }
    std::vector<std::string>& GetSlotNames() { return m_SlotNames; }
    std::vector<uint32_t>& GetSlotOrder() { return m_SlotOrder; }
    /// The shared flag bits (not stored) and the serial advanced on every change of them.
    std::array<uint32_t, kFlagWords>& GetFlagBits() { return m_FlagBits; }
    int32_t NextFlagBitsSerial() { return m_FlagBitsSerial.fetch_add(1) + 1; }

    // --- pools and pool tags (matrix_pools.cpp) ----------------------------------------------

    /// The pool information whose name equals `name` (with case); when there is none and
    /// `create` is set, a new one of that name appended to the list; else null.
    CMatrix_PoolInformation* FindPoolInformation(std::string_view name, bool create);
    /// Null for an empty name; the first pool whose name equals `name` without regard to case;
    /// else a new pool of that name appended to the list.
    CMatrix_SignalPool* GetOrCreateSignalPool(std::string_view name);
    /// The pool registered under `rsn`; null for 0. A number naming no component or one of
    /// another class gives null with a trace line.
    CMatrix_SignalPool* FindSignalPoolByRsn(RSN rsn);
    /// The tag groups in list order.
    CComponentList<CMatrix_PoolTagGroup>& GetPoolTagGroupList() { return m_PoolTagGroups; }
    /// The first group named `name` (with case); when there is none and `create` is set, a new
    /// group appended, followed by TouchTags and RebuildTagIndex; else null.
    CMatrix_PoolTagGroup* GetOrCreateTagGroup(std::string_view name, bool create);
    /// Null for no group; the group's tag named `name`; else, with `create` and a free tag bit,
    /// a new tag with that bit, followed by TouchTags and RebuildTagIndex; else null.
    CMatrix_PoolTagGroupEntry* GetOrCreateTag(CMatrix_PoolTagGroup* group, std::string_view name, bool create);
    /// Removes the tag through its group; then TouchTags and RebuildTagIndex. False when either
    /// is null or the tag is not the group's.
    bool RemoveTag(CMatrix_PoolTagGroup* group, CMatrix_PoolTagGroupEntry* tag);
    /// Takes the group out of the list and deletes it with its tags (deferred), freeing their
    /// bits; then TouchTags and RebuildTagIndex. False when it is not in the list.
    bool RemoveTagGroup(CMatrix_PoolTagGroup* group);
    /// The lowest tag bit no group's tag mask uses; 0 when all 64 are used.
    uint64_t NextFreeTagBit() const;
    /// The lowest group bit no group uses; 0 when all 64 are used.
    uint64_t NextFreeGroupBit() const;
    /// Fills the tables of groups and tags by bit number (64 slots each) from the group list in
    /// list order, each by the lowest bit of its group or tag bit (a later one with the same
    /// bit takes the slot).
    void RebuildTagIndex();
    /// Sets the tag stamp to the precise time now and returns it; after every change of tag
    /// groups or tags.
    uint64_t TouchTags();
    /// Stores the root's tag stamp into `stamp` in one atomic exchange; true when `stamp` held
    /// another value (the caller recomputes its tags then).
    bool SyncTagStamp(uint64_t& stamp);

    // --- look-ups and counters (matrix_lookups.cpp) ------------------------------------------
    //
    // The look-ups read under the engine lock in read mode; PlaceGadgetParameter adds gadget
    // levels and takes it exclusively.

    /// The first signal of the signal array, then of the run-time signal array, whose name
    /// equals `name` ignoring letter case; null when none.
    CmSignal* FindSignalByName(std::string_view name);
    /// Draws the next signal number (atomic, from 1); a signal keeps its low 16 bits.
    uint32_t NextSignalNumber() { return m_SignalNumberCounter.fetch_add(1) + 1; }
    /// The part of a drawn signal number that a signal keeps.
    static constexpr uint16_t SignalNumberBits(uint32_t drawn) { return static_cast<uint16_t>(drawn & 0xFFFFu); }
    /// Advances the propagation counter of GPIs and signal bits atomically; the new value.
    uint32_t CountPropagation() { return m_PropagationCounter.fetch_add(1) + 1; }
    /// The child gadget of that identifier under `parent` (the gadget root when null); null when
    /// there is none (a missing root is not made).
    CGadget* FindGadgetChild(CGadget* parent, const std::string& name);
    /// Makes sure the parameter's gadget and its ancestors exist under this configuration's
    /// gadget root (each level found by identifier or added, the parentless top standing for the
    /// root); returns the parameter of the same name already under that gadget, else attaches
    /// `parameter` to it and returns it. Null for null; a parameter without a gadget is
    /// returned as it is. Called by a thread that holds the engine lock only to read: null, traced.
    CGadget_Parameter* PlaceGadgetParameter(CGadget_Parameter* parameter);

    // --- column names (matrix_registers.cpp) -------------------------------------------------

    /// Label columns: 32 (0 is the identifier).
    static constexpr int32_t kLabelTypeCount = 32;
    static int32_t GetLabelTypeCount() { return kLabelTypeCount; }
    /// The user's name of a label column when it has one; otherwise, `withDefault`, the built-in
    /// name (0 "Identifier", 1 "Primär", 2 "Sekundär", 3 "Bildmischer", 5 "Protocol", 8 "Extern",
    /// else empty); else empty.
    std::string GetLabelTypeName(int32_t column, bool withDefault) const;
    /// Stores the user's name, growing the names to the column; nothing for a negative column.
    void SetLabelTypeName(int32_t column, const std::string& name);
    /// The same for tally columns (0 "Rot", 1 "Grün", 2 "Gelb", 3 "Blau", 16 "Silence", 17 "Non
    /// Silence").
    std::string GetTallyTypeName(int32_t column, bool withDefault) const;
    void SetTallyTypeName(int32_t column, const std::string& name);
    /// The edit length limit of a label column: 4 for the vision-mixer column (3), else 0 (none).
    static int32_t GetLabelTextLimit(int32_t column);

    // --- panels ------------------------------------------------------------------------------

    /// From the next-panel-number hint on, the lowest number no panel of the panel list uses;
    /// the hint moves to the next unused number after it.
    int NextPanelNumber();
    /// Every panel without a number (0) gets NextPanelNumber (through the panel services).
    void EnsurePanelNumbers();
    /// From the panel-id counter on, the lowest id no panel of the panel list has; the counter
    /// moves to the lowest free id above it (panels/model/panel.cpp).
    int32_t NextPanelId();
    /// The number of a panel of the panel list (the panel service); 0 without one.
    static int PanelNumberOf(const CMatrix_Component* panel);

    // --- crosspoint colours ------------------------------------------------------------------

    /// The entry of a display kind (a copy), growing the table to kind + 1 entries; an unset
    /// entry of kinds 0 to 7 first gets its defaults. A kind outside 0..kMaxColorKind is refused
    /// with a trace line and gives an unset entry.
    DefaultColors GetKindColors(int kind);
    /// GetKindColors, then stores the three colours (each tagged 0xFF) and marks the entry set.
    /// False for a refused kind.
    bool SetKindColors(int kind, ColorValue text, ColorValue background, ColorValue palette);
    /// Number of entries of the colour table.
    size_t GetKindColorCount() const;
    /// The colour table as it is (entries not set stay unset; no defaults are filled in).
    std::vector<DefaultColors> GetKindColorTable() const;
    /// Replaces the colour table as given (a loaded configuration's); entries beyond the kinds
    /// the table accepts are dropped.
    void SetKindColorTable(std::vector<DefaultColors> table);

    // --- save timers of the state files ------------------------------------------------------

    /// Counts the save timers down by `elapsedMs`, marks the kinds of expired timers pending and
    /// saves the pending kind of the lowest bit through the document (dropped without one).
    void TickStateSaves(uint32_t elapsedMs);
    /// Arms the save of a kind (VirtualStates with its own rules, see the file comment).
    void ArmStateSave(EStateSaveKind kind);
    void ScheduleStorageGroupsSave() { ArmStateSave(eeStateSave_StorageGroups); }
    void ScheduleAttachmentsSave() { ArmStateSave(eeStateSave_PanelAttachments); }
    void ScheduleTombstonesSave() { ArmStateSave(eeStateSave_Tombstones); }
    void ScheduleLabelsSave() { ArmStateSave(eeStateSave_Labels); }
    void ScheduleScheduledEventsSave() { ArmStateSave(eeStateSave_ScheduledEvents); }
    void ScheduleVirtualStatesSave() { ArmStateSave(eeStateSave_VirtualStates); }
    void ScheduleSignalLocksSave() { ArmStateSave(eeStateSave_SignalLocks); }
    void SchedulePersistentGposSave() { ArmStateSave(eeStateSave_PersistentGPOs); }
    void ScheduleReportingSave() { ArmStateSave(eeStateSave_Reporting); }
    /// Stops the countdown of a kind (both timers of VirtualStates); a pending save stays.
    void DisarmStateSave(EStateSaveKind kind);
    /// The loads are over: the countdowns of VirtualStates, StorageGroups, ButtonOverride,
    /// Labels and Tombstones stop (those the loads of ScheduledEvents and SignalLocks armed run).
    void CancelStateSaves();
    /// A running VirtualStates countdown below the minimum wait is raised to it (a persistent
    /// GPO change lets the virtual states go out with it).
    void RaiseVirtualStatesCountdown();
    /// A snapshot of one timer, and of the pending kinds (diagnostics, tests).
    SaveTimer GetSaveTimer(ESaveTimer timer) const;
    uint32_t GetPendingSaves() const;

    // --- run-time objects (matrix_run_time.cpp) ---------------------------------------------
    //
    // Scheduled events, signal locks and alarm entries live only in state files. Each is deleted
    // through one operation per kind, which arms its kind's save, logs and traces the deletion,
    // tells the notification queues, tombstones the RSN and deletes the object.

    /// Appends an alarm entry to the alarm list (alarm-list lock exclusively).
    void AddReportingEvent(CmReportingEvent* entry);
    /// Records `entry` as the open entry of `source`. An open entry of that source whose begin
    /// time is not older stays and nothing changes; otherwise the previous one is closed and
    /// acknowledged now.
    void OpenReportingEvent(CMatrix_Component* source, CmReportingEvent* entry);
    /// Takes the open entry of `source` (only when it is `entry`, if given) out of the map and
    /// sets its end time; returns it, or null.
    CmReportingEvent* CloseReportingEvent(CMatrix_Component* source, CmReportingEvent* entry, uint64_t endTime);
    /// The open entry of `source`, or null.
    CmReportingEvent* FindOpenReportingEvent(CMatrix_Component* source);
    /// The internal "Reporting" timeline channel, made on first use and put at the head of the
    /// channel list; null while channels cannot be made.
    CMatrix_Component* GetReportingChannel();

    /// Records that `component` is deleted: a tombstone with the current time when its RSN has
    /// none yet; `propagate` arms the Tombstones save.
    void AddTombstone(CMatrix_Component* component, bool propagate);
    /// Whether a tombstone (alive or expired) holds the RSN.
    bool IsTombstoned(RSN rsn) const;
    /// Merges a received or loaded tombstone (taking it over): a newer time advances the
    /// registered one; an unknown live one is registered; then a live scheduled event or signal
    /// lock with that RSN is deleted.
    void ApplyTombstone(CTombstone* tombstone);
    /// Queues a tombstone received from a partner; TickStateSaves applies the queue when no kind
    /// is due.
    void QueueTombstone(CTombstone* tombstone);
    void ApplyQueuedTombstones();
    /// Writes the live tombstones newer than `since` as a list of objects and sets `since` to the
    /// newest time written (0 when none); returns the number written.
    int PackTombstones(CxArchive& ar, uint64_t& since);
    /// The tombstone of an RSN (time, persistent) for diagnostics and tests; false when none.
    bool FindTombstone(RSN rsn, uint64_t& time, bool& persistent) const;

    void DeleteScheduledEvent(CMatrix_Component* event, const std::string& who);
    void DeleteSignalLock(CmSignal_Lock* lock);
    void DeleteAlarmEntry(CmReportingEvent* entry, const std::string& who);
    /// Counts a change on every channel of the event and arms the ScheduledEvents save.
    void MarkScheduledEventChanged(CMatrix_Component* event);
    /// Removes the channel from every event; events left without a channel are deleted. With
    /// `refresh` every panel context is refreshed afterwards.
    void RemoveChannelFromScheduledEvents(CMatrix_Component* channel, bool refresh);

    // --- collections -------------------------------------------------------------------------

    CComponentArray<matrix_element::Layer>& GetLayers() { return m_Layers; }
    CComponentArray<matrix_element::Signal>& GetSignals() { return m_Signals; }
    CComponentArray<matrix_element::Signal>& GetOtherSignals() { return m_OtherSignals; }
    CComponentArray<matrix_element::Family>& GetFamilies() { return m_Families; }
    CComponentArray<matrix_element::Signal>& GetTargetRefs() { return m_TargetRefs; }
    CComponentArray<matrix_element::Signal>& GetSourceRefs() { return m_SourceRefs; }
    CComponentArray<matrix_element::VBit>& GetVBits() { return m_VBits; }
    /// Empties the vBit's position in the vBit array, then clears it (it is freed with its last
    /// reference).
    void ReleaseVBit(CMatrix_VBitInformation* vbit);
    /// The number of the GPI item's vBit; a new one at the lowest empty position from 1 (or at
    /// the end) when it has none, traced "Assigned VBit: %d - %s". 0 for null.
    uint32_t AssignVBit(CMatrix_Component* gpiItem);
    /// The number of the vBit of channel `bit` (0..31) of the signal: the signal's own entry,
    /// else the table's entry for (signal, bit) entered into the signal's list, else a new one
    /// (the signal marked changed, traced "Assigned VBit %d - %s"). 0 for a bad channel.
    uint32_t GetSignalVBit(CmSignal* signal, int32_t bit);
    /// Releases every vBit of the signal's list and empties the list.
    void ReleaseSignalVBits(CmSignal* signal);
    /// Releases the vBits of every signal and every table entry (first repair after a load:
    /// vBits are assigned again on demand).
    void ReleaseAllVBits();
    CComponentArray<matrix_element::GpiRange>& GetGpiRanges() { return m_GpiRanges; }
    CComponentArray<matrix_element::GpiGroup>& GetGpiGroups() { return m_GpiGroups; }
    CComponentArray<matrix_element::PseudoDeviceGroup>& GetPseudoDeviceGroups() { return m_PseudoDeviceGroups; }
    CComponentArray<matrix_element::PictureGroup>& GetPictureGroups() { return m_PictureGroups; }
    CComponentList<matrix_element::PoolInformation>& GetPoolInformations() { return m_PoolInformations; }
    CComponentList<matrix_element::SignalPool>& GetSignalPools() { return m_SignalPools; }
    CComponentList<matrix_element::Signal>& GetTieLineSignals() { return m_TieLineSignals; }
    CComponentList<matrix_element::Gpi>& GetGpis() { return m_Gpis; }
    CComponentList<matrix_element::Panel>& GetPanels() { return m_Panels; }
    CComponentList<matrix_element::PanelPool>& GetPanelPools() { return m_PanelPools; }
    CComponentList<matrix_element::MonitorWall>& GetMonitorWalls() { return m_MonitorWalls; }
    CComponentList<matrix_element::MonitorDisplay>& GetMonitorDisplays() { return m_MonitorDisplays; }
    CComponentList<matrix_element::View>& GetViews() { return m_Views; }
    CComponentList<matrix_element::Gadget>& GetGadgets() { return m_Gadgets; }
    CComponentList<matrix_element::PseudoDevice>& GetPseudoDevices() { return m_PseudoDevices; }
    CComponentList<matrix_element::SignalPort>& GetSignalPorts() { return m_SignalPorts; }
    CComponentList<matrix_element::TimelineEvent>& GetTimelineEvents() { return m_TimelineEvents; }
    CComponentList<matrix_element::TimelineChannel>& GetTimelineChannels() { return m_TimelineChannels; }
    CComponentList<matrix_element::Sheet>& GetSheets() { return m_Sheets; }
    CComponentList<matrix_element::SecurityTag>& GetSecurityTags() { return m_SecurityTags; }
    CComponentList<matrix_element::Storage>& GetStorages() { return m_Storages; }
    CComponentList<matrix_element::Module>& GetModules() { return m_Modules; }
    CComponentList<matrix_element::Timer>& GetTimers() { return m_Timers; }
    /// Guarded by the root's general lock.
    CComponentList<matrix_element::SignalLock>& GetSignalLocks() { return m_SignalLocks; }
    /// Guarded by GetReportingLock().
    CComponentList<matrix_element::ReportingEvent>& GetReportingEvents() { return m_ReportingEvents; }
    CComponentList<matrix_element::Associated>& GetAssociated() { return m_Associated; }
    CComponentList<matrix_element::PoolTagGroup>& GetPoolTagGroups() { return m_PoolTagGroups; }
    CxReadWriteLockObject& GetReportingLock() { return m_ReportingLock; }
    CComponentArray<matrix_element::PoolTagGroup>& GetTagGroupsByBit() { return m_TagGroupsByBit; }
    CComponentArray<matrix_element::PoolTagGroupEntry>& GetTagsByBit() { return m_TagsByBit; }
    CxReadWriteLockObject& GetReportingMapLock() { return m_ReportingMapLock; }
    /// Guarded by GetReportingMapLock().
    std::unordered_map<CMatrix_Component*, matrix_element::ReportingEvent*>& GetReportingByComponent()
    {
        return m_ReportingByComponent;
    }
    CMatrix_Nodes& GetNodes() { return m_Nodes; }
    CComponentPointerArray<matrix_element::ButtonBitmap>& GetButtonBitmaps() { return m_ButtonBitmaps; }
    CComponentPointerArray<matrix_element::SystemPicture>& GetSystemPictures() { return m_SystemPictures; }
    std::unordered_map<std::string, matrix_element::NamedPicture*>& GetNamedPictures() { return m_NamedPictures; }

    // --- shared key pictures (matrix_pictures.cpp) -------------------------------------------
    //
    // Every picture a key, layer, signal or panel link shows is replaced by an equal one of the
    // pool (GetButtonBitmaps) when there is one, so equal pictures are one object with one
    // serial number (its revision), and a panel link sends each picture once. Entry 0 is always
    // a blank picture with slot number 0. Equal means: the same class, the same checksum and the
    // same pixel bytes (the checksum alone can collide). All interning runs under one lock shared
    // by every configuration; beyond 10000 pictures that nobody but the pool holds, a new picture
    // takes the entry of the least recently used of them.

    /// Makes `holder` show the pooled picture equal to `picture` and returns it (null clears the
    /// holder). `refresh`: the views are told (hint 7). `checksumValid`: the picture is
    /// normalised already. A holder that moves off a picture shared by three leaves its slot
    /// number to the new picture when that has none.
    CAsset_ButtonBitmap* InternButtonBitmap(CComponentPointerBase& holder, CAsset_ButtonBitmap* picture,
                                            bool refresh, bool checksumValid);
    /// The same for a counted reference (panel links, the label factory).
    CAsset_ButtonBitmap* InternButtonBitmapRef(CComponentReference<CMatrix_Component>& holder,
                                               CAsset_ButtonBitmap* picture, bool refresh, bool checksumValid);
    /// The picture of a name (any letter case) and kind (0 36 x 24, 1 64 x 32): the stored one,
    /// else the built-in one, which is then stored; null for neither.
    CAsset_ButtonBitmap* GetNamedPicture(const std::string& name, int32_t kind);
    /// Stores `picture` through the pool as the name's picture of `kind`; null for other kinds.
    CAsset_ButtonBitmap* SetNamedPicture(const std::string& name, CAsset_ButtonBitmap* picture, int32_t kind);
    /// ".empty" a new blank picture of the kind, ".left" and ".right" arrows; null otherwise.
    CAsset_ButtonBitmap* GetBuiltInPicture(const std::string& name, int32_t kind);
    /// A picture of `kind` from the 64 x 32 area at (x, y) of a built-in bitmap (527 the left
    /// arrow, 528 the right arrow): lit where the bitmap's bit is 0. Null for an unknown bitmap.
    CAsset_ButtonBitmap* CreatePictureFromBitmap(int32_t kind, int32_t bitmap, int32_t x, int32_t y);
    /// The configuration's system picture at `index`; null beyond the array.
    CAsset_SystemPicture* GetSystemPicture(int32_t index) const;

    CComponentPointer<matrix_element::TimelineChannel>& GetTimelineChannel() { return m_TimelineChannel; }
    /// The gadget tree's root, owned by the root; SetGadgetTree deletes the one before.
    matrix_element::Gadget* GetGadgetTree() const { return m_GadgetTree; }
    void SetGadgetTree(matrix_element::Gadget* tree);
    std::shared_ptr<CBoxing_Core>& GetBoxingCore() { return m_BoxingCore; }

    // Run-time copies of the state files (maps guarded by g_RsnMapLock like the serial map).
    CMapRsnToObject& GetVirtualStateMap() { return m_VirtualStateMap; }
    std::list<matrix_element::VirtualSignalStore*>& GetVirtualStates() { return m_VirtualStates; }
    CMapRsnToObject& GetStorageSnapshotMap() { return m_StorageSnapshotMap; }
    std::list<matrix_element::StorageSnapshot*>& GetStorageSnapshots() { return m_StorageSnapshots; }
    CMapRsnToObject& GetGpoStateMap() { return m_GpoStateMap; }
    std::list<matrix_element::GpoState*>& GetGpoStates() { return m_GpoStates; }
    CMapRsnToObject& GetTombstoneMap() { return m_TombstoneMap; }
    std::list<matrix_element::Tombstone*>& GetIncomingTombstones() { return m_IncomingTombstones; }

    // --- teardown ----------------------------------------------------------------------------

    /// Receives the teardown's trace lines as well (set before destroying the root).
    void SetTeardownObserver(TeardownObserver observer) { m_TeardownObserver = std::move(observer); }

private:
    struct TeardownStep;
    static const TeardownStep kTeardownSteps[];

    /// Initial values of the scalars, timers, identity and flag bits; starts the event timer.
    void Initialize();
    /// The colour entry of a valid kind with its defaults applied; root lock held.
    DefaultColors& KindColorsLocked(int kind);
    /// Traces one teardown line and hands it to the observer.
    void TraceTeardown(const std::string& line);
    /// "Objects: %d" and one line per run-time class of the registered components.
    void TraceRegisteredObjects();

    // Teardown steps, in their order.
    void DeleteVBits();
    void EmptySourceRefs();
    void EmptyTargetRefs();
    void DeleteLayers();
    void EmptyButtonBitmaps();
    void EmptySystemPictures();
    void DeleteSignals();
    void DeleteNodes();
    void DeleteFamilies();
    void DeleteGpiGroups();
    void DeleteGpiRanges();
    void DeletePseudoDeviceGroups();
    void DeletePanels();
    void DeleteGpis();
    void DeleteStorages();
    void DeletePanelPools();
    void DeleteMonitorWalls();
    void DeleteMonitorDisplays();
    void DeleteViews();
    void DeletePseudoDevices();
    void DeleteSignalPorts();
    void DeleteTimelineEvents();
    void DeleteTimelineChannels();
    void DeleteSheets();
    void DeleteSecurityTags();
    void DeleteSignalPools();
    void DeletePoolInformations();
    void DeletePoolTagGroups();
    void DeleteModules();
    void DeleteTimers();
    void DeleteAssociated();
    void DeleteGadgetTree();
    void DeleteTombstones();
    void DeleteVirtualStorage();
    void DeletePanelContexts();
    void ClearObjectPool();
    /// After the steps: the lists no step empties.
    void ReleaseRunTimeLists();

    // Members in their declared order.
    CMapRsnToObject m_RsnMap{100000};
    CMatrix_Commissioner m_Commissioner{this};
    CMatrix_TimelineCommissioner m_TimelineCommissioner{this};
    CMapRsnToObject m_VirtualStateMap{50000};
    std::list<matrix_element::VirtualSignalStore*> m_VirtualStates;
    CMapRsnToObject m_StorageSnapshotMap{50000};
    std::list<matrix_element::StorageSnapshot*> m_StorageSnapshots;
    CMapRsnToObject m_GpoStateMap{10};
    std::list<matrix_element::GpoState*> m_GpoStates;
    int32_t m_LayerCount = 0;
    int32_t m_Reserved256 = kReserved256;
    uint64_t m_RsnCounter = 0;        // guarded by g_RsnCounterLock
    uint64_t m_StoredRsnCounter = 0;  // guarded by g_RsnCounterLock
    std::atomic<uint32_t> m_ChangeCounter{0};
    uint32_t m_PendingSaves = 0;                          // guarded by the root's lock
    std::array<SaveTimer, eeSaveTimer_Count> m_SaveTimers;  // guarded by the root's lock
    IMatrixOwner* const m_Document;
    std::vector<std::string> m_LabelTypeNames;
    std::vector<std::string> m_TallyTypeNames;
    int32_t m_SystemTallyFlags = -1;
    platform::Guid m_ConfigurationId;
    CxTime m_FileTime;
    CxTime m_LoadTime;
    CxTime m_ActivationTime;
    std::atomic<uint64_t> m_TagStamp{0};  // TouchTags, SyncTagStamp
    std::string m_ActivationText;
    // The master view (the view of all layers, sources and targets), made on first use.
    std::unique_ptr<CMatrix_ViewInformation> m_pMasterView;
    int32_t m_NextPanelNumber = 1;
    int32_t m_NextPanelId = 1;  // not stored
    std::atomic<int32_t> m_SignalEventCounter{0};
    std::atomic<uint32_t> m_SignalNumberCounter{0};
    std::atomic<uint32_t> m_PropagationCounter{0};
    CComponentArray<matrix_element::Layer> m_Layers;
    CComponentArray<matrix_element::Signal> m_Signals;
    CComponentArray<matrix_element::Signal> m_OtherSignals;  // not stored
    CComponentArray<matrix_element::Family> m_Families;
    CComponentArray<matrix_element::Signal> m_TargetRefs;  // references, never deleted here
    CComponentArray<matrix_element::Signal> m_SourceRefs;  // references, never deleted here
    CComponentArray<matrix_element::VBit> m_VBits;
    CComponentArray<matrix_element::GpiRange> m_GpiRanges;
    CComponentArray<matrix_element::GpiGroup> m_GpiGroups;
    CComponentArray<matrix_element::PseudoDeviceGroup> m_PseudoDeviceGroups;
    CComponentArray<matrix_element::PictureGroup> m_PictureGroups;
    CComponentList<matrix_element::PoolInformation> m_PoolInformations;
    CComponentList<matrix_element::SignalPool> m_SignalPools;
    CComponentList<matrix_element::Signal> m_TieLineSignals;  // indexes m_Signals
    CComponentList<matrix_element::Gpi> m_Gpis;
    CComponentList<matrix_element::Panel> m_Panels;
    CComponentList<matrix_element::PanelPool> m_PanelPools;
    CComponentList<matrix_element::MonitorWall> m_MonitorWalls;
    CComponentList<matrix_element::MonitorDisplay> m_MonitorDisplays;
    CComponentList<matrix_element::View> m_Views;
    CComponentList<matrix_element::Gadget> m_Gadgets;
    CComponentList<matrix_element::PseudoDevice> m_PseudoDevices;
    CComponentList<matrix_element::SignalPort> m_SignalPorts;
    CComponentList<matrix_element::TimelineEvent> m_TimelineEvents;
    CComponentList<matrix_element::TimelineChannel> m_TimelineChannels;
    CComponentList<matrix_element::Sheet> m_Sheets;
    CComponentList<matrix_element::SecurityTag> m_SecurityTags;
    CComponentList<matrix_element::Storage> m_Storages;
    CComponentList<matrix_element::Module> m_Modules;
    CComponentList<matrix_element::Timer> m_Timers;
    CComponentList<matrix_element::SignalLock> m_SignalLocks;
    CComponentList<matrix_element::ReportingEvent> m_ReportingEvents;
    CComponentList<matrix_element::Associated> m_Associated;
    CComponentList<matrix_element::PoolTagGroup> m_PoolTagGroups;
    CxReadWriteLockObject m_ReportingLock;
    CComponentArray<matrix_element::PoolTagGroup> m_TagGroupsByBit;
    CComponentArray<matrix_element::PoolTagGroupEntry> m_TagsByBit;
    CxReadWriteLockObject m_ReportingMapLock;
    std::unordered_map<CMatrix_Component*, matrix_element::ReportingEvent*> m_ReportingByComponent;
    std::atomic<uint64_t> m_StateSerial{0};
    CMatrix_Component* m_NewestChanged = nullptr;  // guarded by g_ChangedListLock
    matrix_element::Gadget* m_GadgetTree = nullptr;
    CComponentPointer<matrix_element::TimelineChannel> m_TimelineChannel{nullptr, eeComponentPointer_Plain};
    CComponentPointerArray<matrix_element::ButtonBitmap> m_ButtonBitmaps{this, eeComponentPointer_Refer};
    CComponentPointerArray<matrix_element::SystemPicture> m_SystemPictures{this, eeComponentPointer_Refer};
    std::unordered_map<std::string, matrix_element::NamedPicture*> m_NamedPictures;
    /// Pool entries by checksum, with the pool size they were made for (rebuilt when another
    /// path changed the size); guarded by the interning lock.
    std::unordered_multimap<uint32_t, int32_t> m_ButtonBitmapIndex;
    // The pool's pictures that nobody else holds (shared with them: they report to it).
    std::shared_ptr<CPicturePoolUnheld> m_pUnheldButtonBitmaps = std::make_shared<CPicturePoolUnheld>();
    int32_t m_ButtonBitmapIndexSize = -1;
    CMapRsnToObject m_TombstoneMap{10};
    std::list<matrix_element::Tombstone*> m_IncomingTombstones;
    std::vector<std::string> m_SlotNames;  // at most 63
    std::vector<uint32_t> m_SlotOrder;
    CMatrix_Nodes m_Nodes{this};
    std::shared_ptr<CBoxing_Core> m_BoxingCore;
    std::vector<DefaultColors> m_DefaultColors;  // guarded by the root's lock
    std::array<uint32_t, 4> m_PortHistoryWindows{500, 2000, 10000, 60000};
    std::atomic<int32_t> m_FlagBitsSerial{0};
    std::array<uint32_t, kFlagWords> m_FlagBits{};
    // The vBit table and the signals' vBit lists: engine threads assign on first use.
    CxReadWriteLockObject m_VBitLock;

    TeardownObserver m_TeardownObserver;
};
