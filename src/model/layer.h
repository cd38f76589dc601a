// CmLayer: one level of the routing matrix, a numbered row of target slots and a numbered row
// of source slots, each holding a signal. A layer's position in the root's layer array is its
// layer number, and the layer number is its bit in every layer bit set of the system.
//
// Physical layers: every signal has one home layer and one target index, held by the signal;
// the slot arrays are rebuilt from the signals after loading and are not stored. A signal is a
// source on further layers through its layer infos.
// Virtual layers ("Virtual Layer"): the slots are references to signals of other layers,
// arranged by the user; the slots are stored with the layer and two index maps give the
// reverse lookup (signal -> index).
//
// Special indexes:
//     source -2   a further source outside the numbered range ("source -2"); router reports may
//                 name it, on a physical layer a signal whose layer-info index is -2 sets it
//     target -3   a signal placed on the layer without a slot (it is a target, holds no slot)
//
// The index maps are caches: built on the first lookup while the layer's configuration has a
// document, invalidated by ResizeSlots, loading and the tie-line rebuild. The raw slot setters
// leave them as they are; the assignment operations keep them up to date.
//
// Tie-lines: the rebuild (RebuildTielines, below) records in each layer from which other layers
// tie-lines arrive. A count above zero in the info for layer k means direct tie-lines from k; a
// set bit in the tie-line layer set with count zero means k is reached only indirectly.
//
// Locks: the layer's component lock guards the slots against the index maps: map building, the
// assignment and removal operations and OnComponentRemoved take it for writing, the map lookups
// for reading. The crosspoint status table is written by the signal states under their own
// locks. Properties, counts and the tie-line data change on the editor's thread or while
// loading.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/archive.h"
#include "core/component_pointer.h"
#include "core/matrix_component.h"

class CCommissioner;
class CMatrix;
class CmLayer;
class CmSignal;
class CxArchive;

/// Tie-line information of a layer about one other layer: how many tie-lines arrive from it.
class CMatrix_LayerTielineInfo : public CObject
{
    MV_DECLARE_SERIAL(CMatrix_LayerTielineInfo)

public:
    static constexpr uint8_t kVersion = 1;

    /// As loaded: layer number 0, no owner, count 0.
    CMatrix_LayerTielineInfo() = default;
    CMatrix_LayerTielineInfo(int32_t layerNumber, CmLayer* owner) : m_LayerNumber(layerNumber), m_pOwner(owner) {}

    /// Object registration, byte version (1), uint32 count; a loaded version 0 carries no count.
    void Serialize(CArchive& ar) override;

    int32_t GetLayerNumber() const { return m_LayerNumber; }
    CmLayer* GetOwner() const { return m_pOwner; }
    int32_t GetTielineCount() const { return m_TielineCount; }
    /// One tie-line more; returns the new count.
    int32_t AddTieline() { return ++m_TielineCount; }

private:
    int32_t m_LayerNumber = 0;
    CmLayer* m_pOwner = nullptr;
    int32_t m_TielineCount = 0;
    uint32_t m_Reserved = 0;
};

/// What a layer needs of its view (CMatrix_ViewInformation implements it): a matrix with a
/// source edge and a target edge of headers that mirrors the layer's slots.
class ILayerView
{
public:
    virtual ~ILayerView() = default;
    /// Presents `layer`: the view's layer becomes it, the editable-layout flag is cleared, the
    /// source edge takes the source count and the target edge the target count, header i of
    /// each edge (created on demand) shows slot i, and both counts are set once more.
    virtual void PresentLayer(CmLayer& layer) = 0;
    /// Header `index` of the source edge shows `signal` (null: none).
    virtual void SetSourceHeaderSignal(int index, CmSignal* signal) = 0;
    /// Header `index` of the target edge shows `signal` (null: none).
    virtual void SetTargetHeaderSignal(int index, CmSignal* signal) = 0;
};

/// Creates the view of a layer, owned by the layer from then on. The view code installs it;
/// without one layers have no view.
using LayerViewFactory = ILayerView* (*)(CmLayer& layer);
/// Installs the factory (nullptr removes it) and returns the one installed before.
LayerViewFactory SetLayerViewFactory(LayerViewFactory factory);

class CmLayer : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CmLayer)

public:
    /// Version of the stored form.
    static constexpr uint8_t kVersion = 24;
    /// Component format from which the stored form carries the component base part.
    static constexpr uint32_t kBaseFormat = 267;
    /// Slots of a layer made by the editor.
    static constexpr int32_t kDefaultSlotCount = 16;
    /// Largest slot count a layer accepts (stored forms and editor); larger counts are refused.
    static constexpr int32_t kMaxSlotCount = 65536;
    /// Source index of "source -2".
    static constexpr int32_t kParkSourceIndex = -2;
    /// Target index of a signal placed on the layer without a slot.
    static constexpr int32_t kNoSlotIndex = -3;
    /// Bits of the tie-line layer set; layer numbers from here on take no part in tie-lines.
    static constexpr int kTielineLayerBits = 256;
    /// Buckets of an index map when it is built.
    static constexpr size_t kIndexMapBuckets = 4073;
    /// Hint of the view updates after an assignment.
    static constexpr int32_t kAssignmentHint = 4;

    /// "Switch behavior:".
    enum ESwitchBehavior : uint32_t
    {
        eeSwitch_OneToMany = 0,          // "1:n"
        eeSwitch_OneToOne = 1,           // "1:1"
        eeSwitch_OneToOneEmulated = 2,   // "1:1 Emulated"
    };

    /// As the archive creates it: no slots, pointers in refer mode.
    CmLayer();
    /// A new layer of the configuration of `commissioner` (16 x 16 slots once resized),
    /// pointers in watch mode.
    explicit CmLayer(CCommissioner* commissioner);
    /// A working copy of `origin` for the layer editor (CopyFrom, origin recorded).
    explicit CmLayer(CmLayer* origin);
    /// Resets the tie-line information, releases pictures and pool information, empties the
    /// slots, clears the index maps and deletes the view.
    ~CmLayer() override;

    // --- component slots ---------------------------------------------------------------------

    /// Stored form version 24; loads versions 0 to 24. Needs a configuration archive.
    void Serialize(CArchive& ar) override;
    /// Forgets the component in the target and source slots (first match each) and in both
    /// index maps.
    void OnComponentRemoved(CComponent* component) override;
    /// "Layer".
    std::string GetTypeName() const override;
    /// The name.
    std::string GetDisplayName() const override;

    // --- counts and slots --------------------------------------------------------------------

    int32_t GetTargetCount() const { return m_TargetCount; }
    int32_t GetSourceCount() const { return m_SourceCount; }
    /// Target n for 0 <= n < target count, else null.
    CmSignal* GetTarget(int n) const;
    /// Source n for 0 <= n < source count, source -2 for n = -2, else null.
    CmSignal* GetSource(int n) const;
    CmSignal* GetParkSignal() const;
    /// Clears both index maps, sizes the crosspoint status table (every entry -1) and the slot
    /// arrays to the counts, and invalidates the maps.
    void ResizeSlots();
    /// Raw store into target n (nothing beyond the array). A negative n stores nothing and
    /// returns the target array's size; otherwise returns n.
    int SetTargetSlot(int n, CmSignal* signal);
    /// Raw store into source n (0 <= n < array size) or into source -2; else nothing.
    void SetSourceSlot(int n, CmSignal* signal);
    /// Crosspoint status: source index `source` feeds target `target`. Ignored for a target
    /// outside the target range; a source outside the source range is stored as -1.
    void SetTargetSourceIndex(int target, int source);
    /// The source index feeding target n; -1 for none or a target outside the table.
    int32_t GetTargetSourceIndex(int target) const;

    // --- placement on physical layers (called by the signal) ---------------------------------

    /// Places `signal` as target n (n = -3: on the layer without a slot). Takes out the
    /// previous occupant of slot n and the signal's previous placement. False on a virtual
    /// layer and for no signal.
    bool SetTargetSlotSignal(int n, CmSignal* signal);
    /// Puts `signal` into source n (or source -2). False on a virtual layer, for an index
    /// outside the range and when the slot already holds the signal.
    bool SetSlotSignal(int n, CmSignal* signal);

    // --- assignment on virtual layers (through the layer's view) -----------------------------

    /// Moves `signal` (null: empties) to source n, leaving every other source slot holding it.
    /// False unless virtual, n in range and the view exists.
    bool AssignSource(int n, CmSignal* signal);
    /// The same on the target side.
    bool AssignTarget(int n, CmSignal* signal);
    /// Empties every source slot holding `signal`. False unless virtual with a view.
    bool RemoveSource(CmSignal* signal);
    /// The same on the target side.
    bool RemoveTarget(CmSignal* signal);

    // --- index lookups -----------------------------------------------------------------------

    /// Target index of `signal`: the target map on a virtual layer, the signal's own index when
    /// this is its home layer on a physical one; -1 when none.
    int GetTargetIndex(const CmSignal* signal);
    /// Source index of `signal`: the source map on a virtual layer, the signal's layer-info
    /// index on a physical one; -1 when none.
    int GetSourceIndex(const CmSignal* signal);
    /// Source index of the source feeding target n; on a virtual layer the target's upstream
    /// source is tried first. -1 when none.
    int GetConnectedSourceIndex(int n);
    /// Builds the source map unless it is valid or the configuration has no document.
    void BuildSourceMap();
    void BuildTargetMap();
    /// Clears both valid flags (the maps are rebuilt on the next lookup).
    void InvalidateIndexMaps();
    /// Empties both maps.
    void ClearIndexMaps();
    bool IsSourceMapValid() const { return m_bSourceMapValid.load(std::memory_order_acquire); }
    bool IsTargetMapValid() const { return m_bTargetMapValid.load(std::memory_order_acquire); }
    /// Stamp of the slot arrays, unique in the process: renewed whenever a slot may gain a
    /// signal (placement, assignment, resize, load, index-map invalidation). Slots that are only
    /// emptied (a removal, a deleted signal) keep it. Caches of slot positions compare it.
    uint64_t GetSlotStamp() const { return m_SlotStamp.load(std::memory_order_acquire); }

    // --- properties --------------------------------------------------------------------------

    // The setters store the value and mark the layer modified only when it changes.
    void SetVirtual(bool on);
    void SetAutomationEntryPoint(bool on);
    void SetAutoFade(bool on);
    void SetNoExternalControl(bool on);
    void SetSynchronizeZone(bool on);
    void SetShowAsTab(bool on);
    void SetInboundRuleMask(uint64_t mask);
    void SetSwitchBehavior(uint32_t behavior);
    void SetName(const std::string& name);
    void SetShortName(const std::string& name);
    void SetComment(const std::string& comment);
    /// Sets a count (clamped to 0 .. kMaxSlotCount); the slots follow with ResizeSlots.
    void SetTargetCount(int32_t count);
    void SetSourceCount(int32_t count);

    bool IsVirtual() const { return m_bVirtual; }
    bool IsAutomationEntryPoint() const { return m_bAutomationEntryPoint; }
    bool IsAutoFade() const { return m_bAutoFade; }
    bool IsNoExternalControl() const { return m_bNoExternalControl; }
    /// "No 3rd Party Control" (the same option).
    bool IsNoThirdPartyControl() const { return m_bNoExternalControl; }
    /// "Synchronize across Zone-Servers".
    bool IsZoneSynchronized() const { return m_bSynchronizeZone; }
    bool IsShownAsTab() const { return m_bShowAsTab; }
    uint64_t GetInboundRuleMask() const { return m_InboundRuleMask; }
    uint32_t GetSwitchBehavior() const { return m_SwitchBehavior; }
    /// "1:1" or "1:1 Emulated".
    bool IsOneToOne() const;
    /// "1:1 Emulated" alone.
    bool IsOneToOneEmulated() const { return m_SwitchBehavior == eeSwitch_OneToOneEmulated; }
    const std::string& GetName() const { return m_Name; }
    /// The short name ("Short:"); GetShortName stays the component's display name.
    const std::string& GetShortNameText() const { return m_ShortName; }
    const std::string& GetComment() const { return m_Comment; }
    /// The short name when it is not empty, else the name.
    std::string GetPreferredName() const;

    /// The layer number (position in the root's layer array, bit in layer masks).
    void SetIndex(int32_t number) { m_LayerNumber = number; }
    int32_t GetIndex() const { return m_LayerNumber; }

    // --- pool information ("Type") -----------------------------------------------------------

    /// The pool information (a CMatrix_PoolInformation), or null.
    CMatrix_Component* GetPoolInformation() const { return m_PoolInformation.Get(); }
    /// Sets the pool information; the name kept from old files is emptied.
    void SetPoolInformation(CMatrix_Component* poolInformation);
    /// The pool information name of files of versions 3 to 20, not yet resolved.
    const std::string& GetPoolInformationName() const { return m_PoolInformationName; }
    /// The pool information's short name, or an empty text.
    std::string GetTypeText() const;

    // --- key pictures ------------------------------------------------------------------------

    /// The user's key picture (a CAsset_ButtonBitmap), or null.
    CMatrix_Component* GetKeyPicture() const { return m_KeyPicture.Get(); }
    void SetKeyPicture(CMatrix_Component* picture) { m_KeyPicture = picture; }
    /// Generated picture 0 or 1, or null.
    CMatrix_Component* GetGeneratedPicture(int which) const;
    void SetGeneratedPicture(int which, CMatrix_Component* picture);
    /// Drops both generated pictures (every property edit does).
    void ClearGeneratedPictures();

    // --- tie-line information ----------------------------------------------------------------

    /// The info of slot k, created (layer number k, owner this layer, count 0) when empty;
    /// null (traced) for a k outside the array.
    CMatrix_LayerTielineInfo* GetTielineInfo(int k);
    /// The info of slot k when it exists, else null.
    const CMatrix_LayerTielineInfo* PeekTielineInfo(int k) const;
    /// Deletes the infos of slots n and beyond and sizes the array to n (0 .. 256).
    void SetTielineInfoCount(int n);
    int GetTielineInfoCount() const { return static_cast<int>(m_TielineInfos.size()); }
    /// Sets the bit of `other`'s number and counts one tie-line from it; returns the new count
    /// (0 for no layer or a number outside the tie-line range or the info array).
    int32_t AddTielineLayer(const CmLayer* other);
    /// Whether the bit of `other`'s number is set; false for no layer.
    bool IsInLayerMask(const CmLayer* other) const;
    /// Whether bit `number` is set (false outside 0..255).
    bool IsInLayerMask(int number) const;
    /// Unites `other`'s tie-line layer set into this one's; nothing for no layer.
    void MergeTielineLayers(const CmLayer* other);
    /// Clears the tie-line layer set, deletes every info (slots stay) and clears the park
    /// signal.
    void ResetTielineInfo();
    /// Sets the park signal only while none is set.
    void SetParkSignalIfUnset(CmSignal* signal);
    /// The tie-line layer set, bit k of word k / 32.
    const std::array<uint32_t, 8>& GetTielineLayers() const { return m_TielineLayers; }

    // --- editing -----------------------------------------------------------------------------

    /// Takes `other`'s settings; true when anything changed. Records `other` as edit origin,
    /// takes its park signal and pool information, clears the tie-line layer set and the
    /// generated pictures and resizes the slots.
    bool CopyFrom(CmLayer* other);
    /// The layer this one was copied from (not owned; may be gone), or null.
    CmLayer* GetEditOrigin() const { return m_pEditOrigin; }
    /// Forgets the layer it was copied from (the copy is about to go).
    void ClearEditOrigin() { m_pEditOrigin = nullptr; }

    /// The layer's view, created on first use through the view factory (null without one),
    /// brought up to date with the slots.
    ILayerView* BuildViewInformation();
    /// The view when it exists, or null.
    ILayerView* GetView() const { return m_pView.get(); }

private:
    // Keyed by the component part: a signal being destroyed is forgotten by address.
    using IndexMap = std::unordered_map<const CComponent*, int32_t>;

    CmLayer(CCommissioner* commissioner, int pointerMode, int32_t slots);

    /// Loading after the version byte.
    void Load(CxArchive& ar, uint8_t version);
    void Store(CxArchive& ar);
    /// A slot array as stored from version 15 on: int32 count, then one reference per slot.
    /// Stored: `count` references (empty ones past the array's end); loaded: the stored count
    /// sizes the array.
    void SerializeSlotReferences(CxArchive& ar, CComponentPointerArray<CmSignal>& slots, int count);

    /// Builds one map from its slots (and the null key -> -1) under the write lock.
    void BuildMap(IndexMap& map, std::atomic<bool>& valid, const CComponentPointerArray<CmSignal>& slots);
    /// Looks the signal up under the read lock; -1 when absent.
    int LookupMap(const IndexMap& map, const CmSignal* signal) const;
    /// The assignment on one side (sources or targets).
    bool Assign(bool sourceSide, int n, CmSignal* signal);
    bool RemoveFromSide(bool sourceSide, CmSignal* signal);
    /// Takes the signal out of this layer's target placement (home layer, index, placed flag).
    void Unplace(CmSignal* signal);
    /// Marks modified when a changed value was stored.
    template <class T>
    void SetIfChanged(T& field, const T& value);
    /// Stores into slot n (0 .. count - 1) of one side, growing the array to reach it: the
    /// arrays hold the slots up to the last one in use, not the whole count, so that a count
    /// costs nothing until signals fill it.
    void PutSlot(CComponentPointerArray<CmSignal>& slots, int count, int n, CmSignal* signal);
    /// The crosspoint status table covers every target slot the array holds.
    void CoverTargetsWithStatus();
    void RenewSlotStamp();

    int32_t m_TargetCount = 0;
    int32_t m_SourceCount = 0;
    std::vector<std::atomic<int32_t>> m_CrosspointStatus;
    CComponentPointerArray<CmSignal> m_Targets;
    CComponentPointerArray<CmSignal> m_Sources;
    CComponentPointer<CmSignal> m_SourcePark;  // "source -2"
    std::atomic<bool> m_bSourceMapValid{false};
    std::atomic<bool> m_bTargetMapValid{false};
    std::atomic<uint64_t> m_SlotStamp;
    IndexMap m_SourceMap;  // guarded by the layer's lock
    IndexMap m_TargetMap;
    CComponentPointer<CmSignal> m_ParkSignal;
    std::string m_Name;
    std::string m_ShortName;
    std::string m_Comment;
    bool m_bShowAsTab = true;
    bool m_bSynchronizeZone = false;
    bool m_bNoExternalControl = false;
    bool m_bAutomationEntryPoint = false;
    bool m_bAutoFade = false;
    uint64_t m_InboundRuleMask = ~uint64_t{0};
    uint32_t m_SwitchBehavior = eeSwitch_OneToMany;
    std::array<uint32_t, 8> m_TielineLayers{};
    CComponentPointer<CMatrix_Component> m_KeyPicture;          // CAsset_ButtonBitmap
    CComponentPointer<CMatrix_Component> m_GeneratedPicture0;   // CAsset_ButtonBitmap
    CComponentPointer<CMatrix_Component> m_GeneratedPicture1;   // CAsset_ButtonBitmap
    std::vector<std::unique_ptr<CMatrix_LayerTielineInfo>> m_TielineInfos;
    CmLayer* m_pEditOrigin = nullptr;
    CComponentPointer<CMatrix_Component> m_PoolInformation;     // CMatrix_PoolInformation
    std::string m_PoolInformationName;
    bool m_bVirtual = false;
    int32_t m_LayerNumber = 0;
    std::unique_ptr<ILayerView> m_pView;
};

// --- operations of the configuration root on its layers -------------------------------------

/// The layer at `index` of the root's layer array; null outside the array, for an empty slot
/// and for an element that is not a layer.
CmLayer* GetLayerAt(CMatrix& root, int index);
/// Gives every layer of the root's layer array (indices below the layer count) its position as
/// layer number.
void NumberLayers(CMatrix& root);
/// Whether `signal` is a source on `layer` (a layer info of the signal names the layer).
using SourcePlacementQuery = bool (*)(const CmSignal& signal, CmLayer& layer);
/// The signal's own answer: it has a layer info for the layer.
bool IsSourceOnLayer(const CmSignal& signal, CmLayer& layer);
/// Rebuilds the tie-line information of every layer from the signals: resets each layer, lets
/// each tie-line's home layer be recorded by the other layers it is a source on, sets each
/// layer's park signal to the first blind source on it, merges the indirect reach and
/// invalidates the index maps. The document runs it after loading and after the layer or
/// signal editors changed the configuration. `isSourceOn` answers the source placement.
void RebuildTielines(CMatrix& root, SourcePlacementQuery isSourceOn = &IsSourceOnLayer);
