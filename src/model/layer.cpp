/*
 * Holds the target and source signal slots of one layer, its settings and its tie-line data, and
 * reads and writes their stored form. On a physical layer a target's place is also kept in the
 * signal itself, so SetTargetSlotSignal updates both ends. On a virtual layer the slots belong to
 * the layer alone, and Assign and RemoveFromSide keep slot arrays, index maps and view headers in
 * step. The index maps are caches, filled on demand under the lock slot, and the slot stamp tells
 * outside caches that slots have changed. RebuildTielines works over the whole root and relies on
 * the layer numbers that NumberLayers sets.
 */
#include "model/layer.h"

#include <algorithm>
#include <climits>

#include "core/commissioner.h"
#include "core/cx_archive.h"
#include "core/seam_registry.h"
#include "core/trace.h"
#include "model/matrix.h"
#include "model/signal.h"

MV_IMPLEMENT_SERIAL(CMatrix_LayerTielineInfo, CObject, 1)
MV_IMPLEMENT_SERIAL(CmLayer, CMatrix_Component, 1)
MV_IMPLEMENT_SERIAL_ALIAS(CMatrix_Layer, CmLayer, 1)

namespace {

// Shared by the layers of the process and null until SetLayerViewFactory is called.
// BuildViewInformation reads it only when a layer has no view yet.
std::atomic<LayerViewFactory> g_LayerViewFactory{nullptr};

// The class is found by its registered name, so the code here handles these objects through
// CMatrix_Component and needs no header of their own.
const CRuntimeClass* PoolInformationClass() { return RegisteredClassOrComponent("CMatrix_PoolInformation"); }
const CRuntimeClass* ButtonBitmapClass() { return RegisteredClassOrComponent("CAsset_ButtonBitmap"); }

/// The configuration archive under `ar`; layers are stored only through one.
/// Reads a slot count of a stored layer; a count outside 0 .. kMaxSlotCount is refused.
int32_t ReadSlotCount(CArchive& ar, const char* what)
{
    int32_t count = 0;
    ar >> count;
    // The check comes before the count sizes anything. A stored -1, for example, would become a
    // huge unsigned number when SerializeSlotReferences passes it on to EnsureAvailable.
    if (count < 0 || count > CmLayer::kMaxSlotCount) {
        TraceAlert("*** Layer: %s count %d refused\v", what, count);
        ar.ThrowArchive(CArchiveException::badIndex);
    }
    return count;
}

// Guards both the setting and the testing of mask bits. A number outside 0 .. kTielineLayerBits -
// 1 would index past the words of m_TielineLayers.
bool IsTielineNumber(int number) { return number >= 0 && number < CmLayer::kTielineLayerBits; }

}  // namespace

// Hands back the previous factory, so a caller can put it back later. Layers that already have a
// view keep it, because the factory is asked only once per view.
LayerViewFactory SetLayerViewFactory(LayerViewFactory factory)
{
    return g_LayerViewFactory.exchange(factory, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------------------------
// CMatrix_LayerTielineInfo

void CMatrix_LayerTielineInfo::Serialize(CArchive& ar)
{
    if (auto* xar = dynamic_cast<CxArchive*>(&ar))
        xar->MapObjectIfLegacy(this);
    if (ar.IsStoring()) {
        ar << kVersion << static_cast<uint32_t>(m_TielineCount);
        return;
    }
    uint8_t version = 0;
    ar >> version;
    // A version 0 record ends after its version byte, so no count is read and m_TielineCount keeps
    // the value it had.
    if (version != 0) {
        uint32_t count = 0;
        ar >> count;
        m_TielineCount = static_cast<int32_t>(count);
    }
}

// ---------------------------------------------------------------------------------------------
// Construction

CmLayer::CmLayer() : CmLayer(nullptr, eeComponentPointer_Refer, 0) {}

// This form starts with kDefaultSlotCount slots on each side, while the default constructor starts
// with none and leaves the counts to Load or the setters.
CmLayer::CmLayer(CCommissioner* commissioner) : CmLayer(commissioner, eeComponentPointer_Watch, kDefaultSlotCount) {}

// Accepts a null origin: the commissioner is then null as well, and CopyFrom returns at once,
// which leaves an empty layer with zero counts.
CmLayer::CmLayer(CmLayer* origin)
    : CmLayer(origin ? origin->GetCommissioner() : nullptr, eeComponentPointer_Watch, 0)
{
    CopyFrom(origin);
}

// The pointer mode applies to the park signal, the pictures and the pool information; the slot
// arrays and the source park use the refer mode in each case. Only the counts are set here. The
// arrays and the crosspoint table start empty and grow in PutSlot, so a count of 64 does not mean
// that 64 array entries exist.
CmLayer::CmLayer(CCommissioner* commissioner, int pointerMode, int32_t slots)
    : CMatrix_Component(commissioner),
      m_TargetCount(slots),
      m_SourceCount(slots),
      m_Targets(this, eeComponentPointer_Refer, false),
      m_Sources(this, eeComponentPointer_Refer, false),
      m_SourcePark(this, eeComponentPointer_Refer),
      m_ParkSignal(this, pointerMode),
      m_KeyPicture(this, pointerMode),
      m_GeneratedPicture0(this, pointerMode),
      m_GeneratedPicture1(this, pointerMode),
      m_PoolInformation(this, pointerMode)
{
    RenewSlotStamp();
}

CmLayer::~CmLayer()
{
    // The tie-line infos were given this layer's address in GetTielineInfo, so they are destroyed
    // first, while the other members still exist.
    ResetTielineInfo();
    m_KeyPicture.Reset();
    ClearGeneratedPictures();
    m_PoolInformation.Reset();
    m_TielineInfos.clear();
    m_Targets.RemoveAll();
    m_Sources.RemoveAll();
    m_SourcePark.Reset();
    ClearIndexMaps();
    m_pView.reset();
}

// ---------------------------------------------------------------------------------------------
// Component slots

std::string CmLayer::GetTypeName() const { return "Layer"; }

std::string CmLayer::GetDisplayName() const { return m_Name; }

void CmLayer::OnComponentRemoved(CComponent* component)
{
    {
        // Arrays and maps lose the component under one write lock, so a lookup under the read lock
        // cannot get an index for a signal that has already left its slot. The lock is released
        // before the base class is called.
        CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
        m_Targets.Remove(component);
        m_Sources.Remove(component);
        m_SourceMap.erase(component);
        m_TargetMap.erase(component);
    }
    CMatrix_Component::OnComponentRemoved(component);
}

// ---------------------------------------------------------------------------------------------
// Stored form

void CmLayer::Serialize(CArchive& ar)
{
    CxArchive& xar = RequireConfigurationArchive(ar, "Layer");
    SerializeIfFormat(ar, kBaseFormat);  // the base part from component format 267 on
    xar.MapObjectIfLegacy(this);
    if (ar.IsStoring()) {
        Store(xar);
        return;
    }
    uint8_t version = 0;
    ar >> version;
    // A newer version may have fields this code does not know, and reading on would take their
    // bytes for something else, so the load stops here.
    if (version > kVersion) {
        TraceAlert("*** Layer: stored version %u is newer than %u\v", version, kVersion);
        ar.ThrowArchive(CArchiveException::badSchema);
    }
    Load(xar, version);
    // The number of tie-line slots follows the root's current layer count and not the number that
    // was stored. Without a root the loaded number stays.
    CMatrix* root = GetMatrix();
    if (root)
        SetTielineInfoCount(root->GetLayerCount());
    // Loading replaced slots without touching the maps, so the next lookup has to build them
    // again.
    InvalidateIndexMaps();
}

void CmLayer::Store(CxArchive& ar)
{
    // The order of writes here must match the order of reads in Load. The zero after the version
    // is read back there as a reserved value.
    ar << kVersion << int32_t{0};
    ar << m_Name << m_ShortName;
    ar.SerializePointer(m_PoolInformation, PoolInformationClass());
    ar << m_Comment << m_SourceCount << m_TargetCount << m_SwitchBehavior;
    // The constant false fills the place of a flag that Load still reads, and drops, from version
    // 9 on. Leaving it out would shift the fields behind it by one.
    ar << m_bShowAsTab << false << m_bVirtual << m_bSynchronizeZone << m_bNoExternalControl
       << m_bAutomationEntryPoint << m_bAutoFade << m_InboundRuleMask;
    ar.WriteObject(m_KeyPicture.Get());
    ar.WriteCount(m_TielineInfos.size());
    for (const auto& info : m_TielineInfos)
        ar.WriteObject(info.get());
    // Only virtual layers write their slots. The record of a physical layer ends here, and Load
    // returns at the same point.
    if (!m_bVirtual)
        return;
    SerializeSlotReferences(ar, m_Sources, m_SourceCount);
    SerializeSlotReferences(ar, m_Targets, m_TargetCount);
    ar.SerializePointer(m_SourcePark, CmSignal::GetThisClass());
}

// Reads the fields in stream order, which is not the order in which versions added them. A version
// 9 record, for example, has the unused flag but not the tab flag that stands before it. Fields
// that a version lacks keep their present values. A new field needs a higher kVersion, a version
// test here and a write at the same place in Store.
void CmLayer::Load(CxArchive& ar, uint8_t version)
{
    if (version < 7)
        SkipLoadedObject(ar, nullptr);
    int32_t reserved = 0;
    ar >> reserved;
    ar >> m_Name >> m_ShortName;
    // The pool information has had three stored forms: a name in versions 3 to 20, an object in
    // version 21 and a pointer from version 22 on. The name form fills only m_PoolInformationName
    // and leaves the pointer alone.
    if (version >= 22) {
        ar.SerializePointer(m_PoolInformation, PoolInformationClass());
    } else if (version == 21) {
        m_PoolInformation = static_cast<CMatrix_Component*>(ar.ReadObject(PoolInformationClass()));
    } else if (version >= 3) {
        ar >> m_PoolInformationName;
    }
    ar >> m_Comment;
    m_SourceCount = ReadSlotCount(ar, "source");
    m_TargetCount = ReadSlotCount(ar, "target");
    // Versions 4 to 11 had one flag in place of the behavior value. A true flag becomes
    // eeSwitch_OneToOne; a false one leaves m_SwitchBehavior unchanged.
    if (version >= 12) {
        ar >> m_SwitchBehavior;
    } else if (version >= 4) {
        bool oneToOne = false;
        ar >> oneToOne;
        if (oneToOne)
            m_SwitchBehavior = eeSwitch_OneToOne;
    }
    if (version >= 10)
        ar >> m_bShowAsTab;
    if (version >= 9) {
        bool unused = false;
        ar >> unused;
    }
    if (version >= 13)
        ar >> m_bVirtual;
    if (version >= 16)
        ar >> m_bSynchronizeZone;
    if (version >= 18)
        ar >> m_bNoExternalControl;
    if (version >= 19)
        ar >> m_bAutomationEntryPoint;
    if (version >= 20)
        ar >> m_bAutoFade;
    if (version >= 23)
        ar >> m_InboundRuleMask;
    // Versions 6 to 10 stored one mask word and versions 11 to 16 stored two. Later records have
    // none, since RebuildTielines computes the masks again.
    if (version >= 6 && version <= 10) {
        ar >> m_TielineLayers[0];
    } else if (version >= 11 && version <= 16) {
        ar >> m_TielineLayers[0] >> m_TielineLayers[1];
    }
    if (version >= 8) {
        auto* picture = static_cast<CMatrix_Component*>(ar.ReadObject(ButtonBitmapClass()));
        const CmSignalServices& services = GetSignalServices();
        // With the service present, it receives m_KeyPicture and the loaded picture and is left to
        // fill the pointer. Without the service, or with no picture in the record, the pointer
        // takes the loaded value directly, which may be null.
        if (services.internButtonBitmap && picture)
            services.internButtonBitmap(GetMatrix(), m_KeyPicture, picture, false, true);
        else
            m_KeyPicture = picture;
    }
    // Runs once both counts are known and before slots are read: it drops entries beyond the new
    // counts and sets the crosspoint table back to no source.
    ResizeSlots();
    if (version >= 5) {
        // Every object reference takes at least a 16-bit tag.
        const uint64_t count = ar.ReadCount(2);
        m_TielineInfos.clear();
        m_TielineInfos.reserve(count);
        for (uint64_t i = 0; i < count; ++i)
            m_TielineInfos.emplace_back(
                static_cast<CMatrix_LayerTielineInfo*>(ar.ReadOwnedObject(CMatrix_LayerTielineInfo::GetThisClass())));
    }
    if (!m_bVirtual)
        return;
    // Versions before 15 stored whole arrays instead of slot references. The separate source park
    // reference exists from version 24 on.
    if (version >= 15) {
        SerializeSlotReferences(ar, m_Sources, m_SourceCount);
        SerializeSlotReferences(ar, m_Targets, m_TargetCount);
        if (version >= 24)
            ar.SerializePointer(m_SourcePark, CmSignal::GetThisClass());
    } else {
        m_Sources.Serialize(ar);
        m_Targets.Serialize(ar);
    }
    // Reading the slots may have made the target array longer than it was in ResizeSlots, so the
    // status table has to catch up with it.
    CoverTargetsWithStatus();
    RenewSlotStamp();
}

void CmLayer::SerializeSlotReferences(CxArchive& ar, CComponentPointerArray<CmSignal>& slots, int count)
{
    if (ar.IsStoring()) {
        // One reference per slot of the count; the array may end before it (empty slots).
        ar << static_cast<int32_t>(count);
        // A temporary pointer stands in for each slot, because the array may be shorter than the
        // count and then has no element to pass by reference. With a count of 8 and 3 array
        // entries, 8 references are written and the last 5 are null.
        CComponentPointer<CmSignal> slot(this, eeComponentPointer_Plain);
        for (int i = 0; i < count; ++i) {
            slot = slots.GetAt(i);
            ar.SerializePointer(slot);
        }
        return;
    }
    // When loading, the array takes its size from the count stored with the references; the count
    // parameter is used only for storing.
    const int32_t stored = ReadSlotCount(ar, "slot");
    // Each reference takes at least two bytes.
    ar.EnsureAvailable(static_cast<uint64_t>(stored), 2);
    slots.SetSize(stored);
    for (auto& slot : slots)
        ar.SerializePointer(slot);
}

// ---------------------------------------------------------------------------------------------
// Counts and slots

CmSignal* CmLayer::GetTarget(int n) const { return n >= 0 && n < m_TargetCount ? m_Targets.GetAt(n) : nullptr; }

// The park index is tested first because it is a marker for m_SourcePark and not a position in the
// array. Other indexes are checked against the count, so entries left beyond a lowered count read
// as empty.
CmSignal* CmLayer::GetSource(int n) const
{
    if (n == kParkSourceIndex)
        return m_SourcePark.Get();
    return n >= 0 && n < m_SourceCount ? m_Sources.GetAt(n) : nullptr;
}

// This is the signal that RebuildTielines picks from the blind sources, and it is separate from
// m_SourcePark, which GetSource returns for the park index.
CmSignal* CmLayer::GetParkSignal() const { return m_ParkSignal.Get(); }

// Call this after the counts have changed. It only shortens the arrays, and it resets the
// crosspoint status of all targets, including those that stay.
void CmLayer::ResizeSlots()
{
    ClearIndexMaps();
    // Slots beyond the counts go; the arrays grow again as signals are placed (PutSlot).
    if (m_Targets.GetSize() > m_TargetCount)
        m_Targets.SetSize(m_TargetCount);
    if (m_Sources.GetSize() > m_SourceCount)
        m_Sources.SetSize(m_SourceCount);
    // The whole table is replaced because atomics cannot be copied or moved one by one in a vector
    // resize. Entries start at -1, since 0 would name the first source slot.
    std::vector<std::atomic<int32_t>> table(static_cast<size_t>(m_Targets.GetSize()));
    for (auto& entry : table)
        entry.store(-1, std::memory_order_relaxed);
    m_CrosspointStatus = std::move(table);
    InvalidateIndexMaps();
}

// The common way to fill a slot on either side. An index outside 0 .. count - 1 is ignored without
// notice. Placing a signal renews the slot stamp, but the index maps are left as they are, so
// Assign updates its map itself.
void CmLayer::PutSlot(CComponentPointerArray<CmSignal>& slots, int count, int n, CmSignal* signal)
{
    if (n < 0 || n >= count)
        return;
    if (signal)
        RenewSlotStamp();
    if (n >= slots.GetSize())
    {
        if (!signal)
            return;  // beyond the array the slot is empty already
        // The room doubles (within the count): signals placed one by one (a load) would
        // otherwise move every placed signal to a new block each time the array grows by its
        // step. The size stays the highest placed slot + 1.
        if (slots.GetCapacity() < n + 1)
            slots.SetSize(std::min(count, std::max(n + 1, 2 * slots.GetCapacity())));
        // Example: with a count of 100, a capacity of 8 and n = 8, the size first goes to 16 to
        // gain room and then back to 9.
        slots.SetSize(n + 1);
    }
    slots.SetAt(n, signal);
    if (&slots == &m_Targets)
        CoverTargetsWithStatus();
}

// Keeps at least one status entry for each element of the target array. The table never shrinks
// here, so a call without growth costs only the size check.
void CmLayer::CoverTargetsWithStatus()
{
    const size_t needed = static_cast<size_t>(m_Targets.GetSize());
    if (m_CrosspointStatus.size() >= needed)
        return;
    // Room for every slot of the count at once: targets placed one by one (a load) would
    // otherwise copy the table once per target.
    std::vector<std::atomic<int32_t>> table(std::max(needed, static_cast<size_t>(std::max(m_TargetCount, 0))));
    // Known states are carried over and new entries get -1. With 4 old entries and a target count
    // of 64, entries 0 to 3 are copied and 4 to 63 start without a source.
    for (size_t i = 0; i < table.size(); ++i)
        table[i].store(i < m_CrosspointStatus.size() ? m_CrosspointStatus[i].load(std::memory_order_relaxed) : -1,
                       std::memory_order_relaxed);
    m_CrosspointStatus = std::move(table);
}

// A negative index places nothing and returns the current size of the target array.
int CmLayer::SetTargetSlot(int n, CmSignal* signal)
{
    if (n < 0)
        return m_Targets.GetSize();
    PutSlot(m_Targets, m_TargetCount, n, signal);
    return n;
}

void CmLayer::SetSourceSlot(int n, CmSignal* signal)
{
    if (n == kParkSourceIndex)
        m_SourcePark = signal;
    else
        PutSlot(m_Sources, m_SourceCount, n, signal);
}

// Stores which source feeds a target. A source outside 0 .. m_SourceCount - 1 is stored as -1, so
// readers see either a valid slot at the time of writing or no source. The release store pairs
// with the acquire load in GetTargetSourceIndex, which reads without the lock.
void CmLayer::SetTargetSourceIndex(int target, int source)
{
    if (target < 0 || target >= m_TargetCount || static_cast<size_t>(target) >= m_CrosspointStatus.size())
        return;
    const int32_t value = source >= 0 && source < m_SourceCount ? source : -1;
    m_CrosspointStatus[static_cast<size_t>(target)].store(value, std::memory_order_release);
}

int32_t CmLayer::GetTargetSourceIndex(int target) const
{
    if (target < 0 || static_cast<size_t>(target) >= m_CrosspointStatus.size())
        return -1;
    return m_CrosspointStatus[static_cast<size_t>(target)].load(std::memory_order_acquire);
}

// ---------------------------------------------------------------------------------------------
// Placement on physical layers

void CmLayer::Unplace(CmSignal* signal)
{
    signal->SetPlacementRaw(nullptr, -1, false);
    signal->SetModified(signal);
}

// Moves a signal to target slot n of a physical layer in three steps: the present occupant leaves
// the slot, the signal leaves its old home, then slot and signal are set to each other. With a
// null signal only the first step runs and the result is false.
bool CmLayer::SetTargetSlotSignal(int n, CmSignal* signal)
{
    if (m_bVirtual)
        return false;
    const bool validSlot = n >= 0 && n < m_TargetCount;
    if (validSlot) {
        CmSignal* occupant = m_Targets.GetAt(n);
        if (occupant && occupant != signal) {
            Unplace(occupant);
            SetModified(this);
            m_Targets.SetAt(n, nullptr);
        }
    }
    if (!signal)
        return false;
    // The old home may be another layer or this one. Its slot is emptied only if it really holds
    // this signal, so a stale index cannot throw out a different one. A signal with kNoSlotIndex
    // has no slot to empty and only loses its placement.
    if (CmLayer* home = signal->GetLayer()) {
        const int index = signal->GetLayerIndex();
        if (index >= 0 && index < home->GetTargetCount()) {
            if (home->GetTarget(index) == signal) {
                home->m_Targets.SetAt(index, nullptr);
                home->SetModified(home);
            }
            Unplace(signal);
        } else if (index == kNoSlotIndex) {
            Unplace(signal);
        }
    }
    // kNoSlotIndex is accepted and puts the signal on this layer without a slot. With another
    // index outside the count, the signal has left its old place and is not placed again.
    if (!validSlot && n != kNoSlotIndex)
        return true;
    if (validSlot)
        PutSlot(m_Targets, m_TargetCount, n, signal);
    signal->SetPlacementRaw(this, n, true);
    signal->SetModified(signal);
    SetModified(this);
    BuildViewInformation();
    return true;
}

// Sets a source slot or the source park of a physical layer. False means that nothing changed: the
// layer is virtual, the index is out of range or the slot already holds the signal. Other slots
// holding the same signal are not cleared, unlike in Assign.
bool CmLayer::SetSlotSignal(int n, CmSignal* signal)
{
    if (m_bVirtual)
        return false;
    if (n >= 0 && n < m_SourceCount) {
        if (m_Sources.GetAt(n) == signal)
            return false;
        PutSlot(m_Sources, m_SourceCount, n, signal);
    } else if (n == kParkSourceIndex) {
        if (m_SourcePark.Get() == signal)
            return false;
        m_SourcePark = signal;
    } else {
        return false;
    }
    SetModified(this);
    BuildViewInformation();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Assignment on virtual layers

bool CmLayer::Assign(bool sourceSide, int n, CmSignal* signal)
{
    const int count = sourceSide ? m_SourceCount : m_TargetCount;
    // A view is required because the headers are updated along with the slots.
    // BuildViewInformation has to have made one first; otherwise the assignment is refused.
    if (!m_bVirtual || n < 0 || n >= count || !m_pView)
        return false;
    CComponentPointerArray<CmSignal>& slots = sourceSide ? m_Sources : m_Targets;
    IndexMap& map = sourceSide ? m_SourceMap : m_TargetMap;
    auto setHeader = [&](int index, CmSignal* shown) {
        if (sourceSide)
            m_pView->SetSourceHeaderSignal(index, shown);
        else
            m_pView->SetTargetHeaderSignal(index, shown);
    };
    // The map is built before the guard below because BuildMap takes the write lock itself.
    if (sourceSide)
        BuildSourceMap();
    else
        BuildTargetMap();
    {
        CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
        if (signal) {
            // A signal may sit in only one slot per side, so it first leaves those it holds.
            // Moving it from slot 2 to slot 5 empties slot 2, blanks its header and drops its map
            // entry, and then the map gets 5.
            for (int i = 0; i < slots.GetSize(); ++i) {
                if (slots.GetAt(i) != signal)
                    continue;
                slots.ElementAt(i).Reset();
                map.erase(signal);
                setHeader(i, nullptr);
            }
        }
        // The slot's previous occupant leaves the map with it.
        if (CmSignal* previous = slots.GetAt(n)) {
            // The entry is erased only if it points to this slot. If the previous signal also sits
            // in another slot and the map names that one, its entry must stay.
            const auto it = map.find(previous);
            if (it != map.end() && it->second == n)
                map.erase(it);
        }
        PutSlot(slots, count, n, signal);
        if (signal)
            map[signal] = n;
    }
    setHeader(n, signal);
    SetModified(this);
    UpdateAllViews(nullptr, kAssignmentHint, this);
    return true;
}

bool CmLayer::RemoveFromSide(bool sourceSide, CmSignal* signal)
{
    if (!m_bVirtual || !m_pView)
        return false;
    if (signal) {
        CComponentPointerArray<CmSignal>& slots = sourceSide ? m_Sources : m_Targets;
        IndexMap& map = sourceSide ? m_SourceMap : m_TargetMap;
        if (sourceSide)
            BuildSourceMap();
        else
            BuildTargetMap();
        CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
        // The walk goes through the whole array and does not stop at the first hit, so a signal
        // held by several loaded slots leaves them all.
        for (int i = 0; i < slots.GetSize(); ++i) {
            if (slots.GetAt(i) != signal)
                continue;
            slots.ElementAt(i).Reset();
            map.erase(signal);
            if (sourceSide)
                m_pView->SetSourceHeaderSignal(i, nullptr);
            else
                m_pView->SetTargetHeaderSignal(i, nullptr);
        }
    }
    SetModified(this);
    UpdateAllViews(nullptr, kAssignmentHint, this);
    return true;
}

bool CmLayer::AssignSource(int n, CmSignal* signal) { return Assign(true, n, signal); }
bool CmLayer::AssignTarget(int n, CmSignal* signal) { return Assign(false, n, signal); }
bool CmLayer::RemoveSource(CmSignal* signal) { return RemoveFromSide(true, signal); }
bool CmLayer::RemoveTarget(CmSignal* signal) { return RemoveFromSide(false, signal); }

// ---------------------------------------------------------------------------------------------
// Index lookups

void CmLayer::BuildMap(IndexMap& map, std::atomic<bool>& valid, const CComponentPointerArray<CmSignal>& slots)
{
    // Without a document the map stays invalid, and the index lookups then walk the slots instead.
    if (valid.load(std::memory_order_acquire) || !GetDocument())
        return;
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
    // Tested again under the lock, because another thread may have built the map while this one
    // was waiting for it.
    if (valid.load(std::memory_order_acquire))
        return;
    map.clear();
    map.rehash(kIndexMapBuckets);
    map[nullptr] = -1;
    // If a signal sits in several slots, the last one wins: in slots 2 and 7 it is found at 7. The
    // valid flag is set only after the loop, so a reader that sees it also sees the finished map.
    for (int i = 0; i < slots.GetSize(); ++i)
        if (const CComponent* signal = slots.GetAt(i))
            map[signal] = i;
    valid.store(true, std::memory_order_release);
}

int CmLayer::LookupMap(const IndexMap& map, const CmSignal* signal) const
{
    if (!signal)
        return -1;
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockRead);
    const auto it = map.find(static_cast<const CComponent*>(signal));
    return it == map.end() ? -1 : it->second;
}

void CmLayer::BuildSourceMap() { BuildMap(m_SourceMap, m_bSourceMapValid, m_Sources); }
void CmLayer::BuildTargetMap() { BuildMap(m_TargetMap, m_bTargetMapValid, m_Targets); }

namespace {

/// Slot stamps of every layer come from one counter, so a layer made where another one was
/// freed never repeats a stamp a cache holds.
uint64_t NextLayerSlotStamp()
{
    // Relaxed order is enough because only the uniqueness of the numbers matters, and fetch_add
    // gives each caller a different one. The first stamp is 1.
    static std::atomic<uint64_t> s_Next{1};
    return s_Next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void CmLayer::RenewSlotStamp() { m_SlotStamp.store(NextLayerSlotStamp(), std::memory_order_release); }

// Marks the maps as out of date without emptying them; the next BuildMap clears and fills them
// under the write lock.
void CmLayer::InvalidateIndexMaps()
{
    RenewSlotStamp();
    m_bSourceMapValid.store(false, std::memory_order_release);
    m_bTargetMapValid.store(false, std::memory_order_release);
}

// Empties the maps but leaves the valid flags as they are. ResizeSlots therefore also calls
// InvalidateIndexMaps, without which an empty map could still count as valid and find nothing.
void CmLayer::ClearIndexMaps()
{
    RenewSlotStamp();
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
    m_SourceMap.clear();
    m_TargetMap.clear();
}

namespace {

/// The slot holding the signal, by a walk of the slots (while the map cannot be built).
int ScanSlots(const CComponentPointerArray<CmSignal>& slots, const CmSignal* signal)
{
    return signal ? slots.IndexOf(signal) : -1;
}

}  // namespace

// A physical layer asks the signal for its own record, which can be kNoSlotIndex for a signal
// placed without a slot. A virtual layer uses the map, or a walk under the read lock while the map
// cannot be built.
int CmLayer::GetTargetIndex(const CmSignal* signal)
{
    if (!signal)
        return -1;
    if (!m_bVirtual)
        return signal->GetLayer() == this ? signal->GetLayerIndex() : -1;
    BuildTargetMap();
    if (IsTargetMapValid())
        return LookupMap(m_TargetMap, signal);
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockRead);
    return ScanSlots(m_Targets, signal);
}

// On a physical layer the index comes from the signal's information about this layer; on a virtual
// one it comes from the source map, as in GetTargetIndex.
int CmLayer::GetSourceIndex(const CmSignal* signal)
{
    if (!signal)
        return -1;
    if (!m_bVirtual)
        return signal->GetLayerInfoIndex(this);
    BuildSourceMap();
    if (IsSourceMapValid())
        return LookupMap(m_SourceMap, signal);
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockRead);
    return ScanSlots(m_Sources, signal);
}

int CmLayer::GetConnectedSourceIndex(int n)
{
    CmSignal* target = GetTarget(n);
    if (!target)
        return -1;
    // A virtual layer first looks for the resolved upstream source. If that one has no slot here,
    // the target's direct source is tried as on a physical layer. A target without a source gives
    // -1, because GetSourceIndex accepts null.
    if (m_bVirtual) {
        const int upstream = GetSourceIndex(target->GetUpstreamSourceResolved());
        if (upstream != -1)
            return upstream;
    }
    return GetSourceIndex(target->GetSource());
}

// ---------------------------------------------------------------------------------------------
// Properties

template <class T>
void CmLayer::SetIfChanged(T& field, const T& value)
{
    // Writing an equal value must not mark the layer as modified.
    if (field == value)
        return;
    field = value;
    SetModified(this);
}

void CmLayer::SetVirtual(bool on) { SetIfChanged(m_bVirtual, on); }
void CmLayer::SetAutomationEntryPoint(bool on) { SetIfChanged(m_bAutomationEntryPoint, on); }
void CmLayer::SetAutoFade(bool on) { SetIfChanged(m_bAutoFade, on); }
void CmLayer::SetNoExternalControl(bool on) { SetIfChanged(m_bNoExternalControl, on); }
void CmLayer::SetSynchronizeZone(bool on) { SetIfChanged(m_bSynchronizeZone, on); }
void CmLayer::SetShowAsTab(bool on) { SetIfChanged(m_bShowAsTab, on); }
void CmLayer::SetInboundRuleMask(uint64_t mask) { SetIfChanged(m_InboundRuleMask, mask); }
void CmLayer::SetSwitchBehavior(uint32_t behavior) { SetIfChanged(m_SwitchBehavior, behavior); }
void CmLayer::SetName(const std::string& name) { SetIfChanged(m_Name, name); }
void CmLayer::SetShortName(const std::string& name) { SetIfChanged(m_ShortName, name); }
void CmLayer::SetComment(const std::string& comment) { SetIfChanged(m_Comment, comment); }

// The count is clamped, so -5 becomes 0. The slot array is not shortened here; that is left to
// ResizeSlots, and GetTarget already hides entries beyond the new count.
void CmLayer::SetTargetCount(int32_t count)
{
    SetIfChanged(m_TargetCount, std::clamp(count, 0, kMaxSlotCount));
}

void CmLayer::SetSourceCount(int32_t count)
{
    SetIfChanged(m_SourceCount, std::clamp(count, 0, kMaxSlotCount));
}

bool CmLayer::IsOneToOne() const
{
    return m_SwitchBehavior == eeSwitch_OneToOne || m_SwitchBehavior == eeSwitch_OneToOneEmulated;
}

std::string CmLayer::GetPreferredName() const { return m_ShortName.empty() ? m_Name : m_ShortName; }

// The name comes only from older records and would no longer fit the new pool information, so it
// is cleared.
void CmLayer::SetPoolInformation(CMatrix_Component* poolInformation)
{
    m_PoolInformationName.clear();
    m_PoolInformation = poolInformation;
}

std::string CmLayer::GetTypeText() const
{
    const CMatrix_Component* pool = m_PoolInformation.Get();
    return pool ? pool->GetShortName() : std::string();
}

CMatrix_Component* CmLayer::GetGeneratedPicture(int which) const
{
    if (which == 0)
        return m_GeneratedPicture0.Get();
    return which == 1 ? m_GeneratedPicture1.Get() : nullptr;
}

void CmLayer::SetGeneratedPicture(int which, CMatrix_Component* picture)
{
    if (which == 0)
        m_GeneratedPicture0 = picture;
    else if (which == 1)
        m_GeneratedPicture1 = picture;
}

void CmLayer::ClearGeneratedPictures()
{
    m_GeneratedPicture0.Reset();
    m_GeneratedPicture1.Reset();
}

// ---------------------------------------------------------------------------------------------
// Tie-line information

CMatrix_LayerTielineInfo* CmLayer::GetTielineInfo(int k)
{
    if (k < 0 || static_cast<size_t>(k) >= m_TielineInfos.size()) {
        TracePlain("*** Layer \"%s\": no tie-line slot %d (of %zu)\v", m_Name.c_str(), k, m_TielineInfos.size());
        return nullptr;
    }
    auto& slot = m_TielineInfos[static_cast<size_t>(k)];
    if (!slot)
        slot = std::make_unique<CMatrix_LayerTielineInfo>(k, this);
    return slot.get();
}

// Creates nothing: null means either a number out of range or a slot whose info has not been
// needed yet.
const CMatrix_LayerTielineInfo* CmLayer::PeekTielineInfo(int k) const
{
    if (k < 0 || static_cast<size_t>(k) >= m_TielineInfos.size())
        return nullptr;
    return m_TielineInfos[static_cast<size_t>(k)].get();
}

// New slots start empty. Lowering the count destroys the infos beyond it. The limit matches the
// number of layers the mask can hold.
void CmLayer::SetTielineInfoCount(int n)
{
    m_TielineInfos.resize(static_cast<size_t>(std::clamp(n, 0, kTielineLayerBits)));
}

int32_t CmLayer::AddTielineLayer(const CmLayer* other)
{
    if (!other)
        return 0;
    const int number = other->GetIndex();
    if (!IsTielineNumber(number)) {
        TracePlain("*** Layer \"%s\": tie-line layer %d out of range\v", m_Name.c_str(), number);
        return 0;
    }
    // Each mask word covers 32 layers: layer 37 is bit 5 of word 1, as 37 / 32 = 1 and 37 % 32 =
    // 5. The unsigned 1u keeps the shift to bit 31 well defined.
    m_TielineLayers[static_cast<size_t>(number / 32)] |= 1u << (number % 32);
    CMatrix_LayerTielineInfo* info = GetTielineInfo(number);
    return info ? info->AddTieline() : 0;
}

bool CmLayer::IsInLayerMask(int number) const
{
    return IsTielineNumber(number) && (m_TielineLayers[static_cast<size_t>(number / 32)] >> (number % 32)) & 1u;
}

bool CmLayer::IsInLayerMask(const CmLayer* other) const { return other && IsInLayerMask(other->GetIndex()); }

void CmLayer::MergeTielineLayers(const CmLayer* other)
{
    if (!other)
        return;
    for (size_t i = 0; i < m_TielineLayers.size(); ++i)
        m_TielineLayers[i] |= other->m_TielineLayers[i];
}

// Frees the infos but keeps the number of slots, so AddTielineLayer can fill them again. The park
// signal goes too, since SetParkSignalIfUnset would otherwise keep the old choice.
void CmLayer::ResetTielineInfo()
{
    m_TielineLayers.fill(0);
    for (auto& info : m_TielineInfos)
        info.reset();
    m_ParkSignal.Reset();
}

// The first caller wins, so RebuildTielines ends up with the first matching blind source in the
// order of the root's signals.
void CmLayer::SetParkSignalIfUnset(CmSignal* signal)
{
    if (m_ParkSignal.IsNull())
        m_ParkSignal = signal;
}

// ---------------------------------------------------------------------------------------------
// Editing

bool CmLayer::CopyFrom(CmLayer* other)
{
    if (!other)
        return false;
    bool changed = false;
    auto copy = [&changed](auto& field, const auto& value) {
        if (field == value)
            return;
        field = value;
        changed = true;
    };
    copy(m_Name, other->m_Name);
    copy(m_ShortName, other->m_ShortName);
    copy(m_Comment, other->m_Comment);
    copy(m_SourceCount, other->m_SourceCount);
    copy(m_TargetCount, other->m_TargetCount);
    copy(m_SwitchBehavior, other->m_SwitchBehavior);
    copy(m_bShowAsTab, other->m_bShowAsTab);
    copy(m_bVirtual, other->m_bVirtual);
    copy(m_bSynchronizeZone, other->m_bSynchronizeZone);
    copy(m_bNoExternalControl, other->m_bNoExternalControl);
    copy(m_bAutomationEntryPoint, other->m_bAutomationEntryPoint);
    copy(m_bAutoFade, other->m_bAutoFade);
    copy(m_PoolInformationName, other->m_PoolInformationName);
    if (m_PoolInformation.Get() != other->m_PoolInformation.Get()) {
        m_PoolInformation = other->m_PoolInformation.Get();
        changed = true;
    }
    copy(m_InboundRuleMask, other->m_InboundRuleMask);
    m_pEditOrigin = other;
    m_ParkSignal = other->m_ParkSignal.Get();
    m_TielineLayers.fill(0);
    ClearGeneratedPictures();
    // The counts may have changed above, so the arrays are cut to fit. This also resets the
    // crosspoint status, even if the counts are the same.
    ResizeSlots();
    return changed;
}

// Makes the view on the first call that finds a factory, and presents the layer to it again on
// each call. Returns null while no factory is set, and Assign and RemoveFromSide refuse to work
// until then.
ILayerView* CmLayer::BuildViewInformation()
{
    if (!m_pView) {
        if (LayerViewFactory factory = g_LayerViewFactory.load(std::memory_order_acquire))
            m_pView.reset(factory(*this));
    }
    if (m_pView)
        m_pView->PresentLayer(*this);
    return m_pView.get();
}

// ---------------------------------------------------------------------------------------------
// Operations of the configuration root

CmLayer* GetLayerAt(CMatrix& root, int index) { return DynamicDowncast<CmLayer>(root.GetLayerAt(index)); }

void NumberLayers(CMatrix& root)
{
    // The lower of the two numbers is used, so the loop stays inside both. A position without a
    // CmLayer is skipped, and the layers after it keep their position as their number.
    const int count = std::min(root.GetLayerCount(), root.GetLayers().GetSize());
    for (int i = 0; i < count; ++i)
        if (CmLayer* layer = GetLayerAt(root, i))
            layer->SetIndex(i);
}

bool IsSourceOnLayer(const CmSignal& signal, CmLayer& layer) { return signal.GetLayerInfo(&layer) != nullptr; }

// Computes tie-line masks, infos and park signals anew in three passes: reset, collect from the
// signals, merge between layers. A null query means IsSourceOnLayer. The masks use layer indexes,
// so these must be up to date before the call.
void RebuildTielines(CMatrix& root, SourcePlacementQuery isSourceOn)
{
    if (!isSourceOn)
        isSourceOn = &IsSourceOnLayer;
    std::vector<CmLayer*> layers;
    for (int i = 0; i < root.GetLayers().GetSize(); ++i)
        if (CmLayer* layer = GetLayerAt(root, i))
            layers.push_back(layer);
    // All layers are sized and reset before signals are collected, because AddTielineLayer needs
    // the info slots to exist and old bits would mix with new ones.
    for (CmLayer* layer : layers) {
        layer->SetTielineInfoCount(root.GetLayerCount());
        layer->ResetTielineInfo();
    }
    for (CMatrix_Component* element : root.GetSignals()) {
        auto* signal = DynamicDowncast<CmSignal>(element);
        if (!signal)
            continue;
        CmLayer* home = signal->GetLayer();
        // A tie-line without a home layer leads from nowhere, so it is left out unless it is also
        // a blind source.
        const bool tieline = signal->IsTieLine() && home;
        if (!tieline && !signal->IsBlindSource())
            continue;
        for (CmLayer* layer : layers) {
            if (!isSourceOn(*signal, *layer))
                continue;
            // A tie-line makes its home layer reachable from other layers where it is a source.
            // The home itself is skipped, so a layer gets no direct link to itself.
            if (tieline && layer != home)
                layer->AddTielineLayer(home);
            if (signal->IsBlindSource())
                layer->SetParkSignalIfUnset(signal);
        }
    }
    for (CmLayer* layer : layers) {
        // The mask grows during the walk, and bits gained from one layer count for those still to
        // come. If layer 0 has bit 1 and layer 1 has bit 2, layer 0 takes bit 2 while visiting
        // layer 1 and then also merges the mask of layer 2.
        for (CmLayer* other : layers)
            if (other != layer && layer->IsInLayerMask(other))
                layer->MergeTielineLayers(other);
        layer->InvalidateIndexMaps();
    }
}

MV_SEAM("LayerViewFactory", g_LayerViewFactory);
