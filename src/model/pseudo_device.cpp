/*
 * Implements pseudo devices, which tie a main signal and two arrays of target and source signals
 * to numbered slots, and the groups they can belong to. Setting or loading a main signal also
 * enters the device in that signal's device list; the device leaves the list when the main signal
 * changes or the device is destroyed. Slot names and display order are not kept per device: static
 * methods reach them through the root set as active and fill them on first use. Both classes store
 * a version byte, by which loading reads older layouts and refuses newer ones.
 */
#include "model/pseudo_device.h"

#include <atomic>
#include <utility>

#include "core/block_allocator.h"
#include "core/cx_archive.h"
#include "core/trace.h"
#include "model/matrix.h"
#include "model/signal.h"

MV_IMPLEMENT_SERIAL(CMatrix_PseudoDevice, CMatrix_Component, 1)
MV_IMPLEMENT_SERIAL(CMatrix_PseudoDevice_Group, CMatrix_Component, 1)

namespace {

// Shared by all devices and not owned here. While it is null, the slot name and order functions
// return nullopt or -1, or do nothing.
std::atomic<CMatrix*> g_ActiveMatrix{nullptr};

/// Built-in slot names, applied to empty names when the root's name table first grows to 64.
const char* const kDefaultSlotNames[CMatrix_PseudoDevice::kSlotCount] = {
    "Fictive", "Video", "Key", "Audio 1", "Audio 2", "Audio 3", "Audio 4", "Audio 5", "Audio 6", "Audio 7",
    "Audio 8", "TC", "Monitoring 1", "Monitoring 2", "Special 1", "Special 2",
    // 16 .. 62 have none
    "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
    "Deferral"};

// Null for any other kind of archive; the callers then skip the legacy mapping.
CxArchive* AsConfigurationArchive(CArchive& ar) { return dynamic_cast<CxArchive*>(&ar); }

// Called right after the version byte is read and before any field that depends on it, since the
// layout of a newer version is not known here.
void RefuseNewerVersion(CArchive& ar, const char* what, unsigned version, unsigned current)
{
    TraceAlert("\v*** %s: stored version %u is newer than %u\v", what, version, current);
    ar.ThrowArchive(CArchiveException::badSchema);
}

/// The name of the slot at a display position, empty for a slot without a name.
bool HasName(int slot)
{
    // The argument is a slot number, not a position. Without a root, or for a number out of range,
    // the slot counts as unnamed.
    const std::optional<std::string> name = CMatrix_PseudoDevice::GetSlotName(slot);
    return name && !name->empty();
}

/// Position of `slot` in the display order, or -1.
int PositionOf(const std::vector<uint32_t>& order, int slot)
{
    for (size_t i = 0; i < order.size(); ++i)
        if (static_cast<int>(order[i]) == slot)
            return static_cast<int>(i);
    return -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

void* CMatrix_PseudoDevice::operator new(size_t size) { return AllocateFromBlocks<CMatrix_PseudoDevice, 1000>(size); }

// The template arguments must match those of operator new, so that the memory goes back to the
// blocks it came from.
void CMatrix_PseudoDevice::operator delete(void* pointer, size_t size) { FreeToBlocks<CMatrix_PseudoDevice, 1000>(pointer, size); }

CMatrix_PseudoDevice::CMatrix_PseudoDevice() = default;

CMatrix_PseudoDevice::CMatrix_PseudoDevice(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}

CMatrix_PseudoDevice::~CMatrix_PseudoDevice()
{
    m_TargetSlots.RemoveAll();
    m_SourceSlots.RemoveAll();
    // The joined signal's list holds this device, so that membership has to end before the object
    // does.
    LeaveMainSignal();
}

std::string CMatrix_PseudoDevice::GetTypeName() const { return "PseudoDevice"; }

std::string CMatrix_PseudoDevice::GetDisplayName() const { return m_Name; }

// ---------------------------------------------------------------------------------------------
// Slots

CmSignal* CMatrix_PseudoDevice::GetTargetAt(int n) const { return m_TargetSlots.GetAt(n); }

CmSignal* CMatrix_PseudoDevice::GetSourceAt(int n) const { return m_SourceSlots.GetAt(n); }

// The source side wins. SetSlot leaves just one side of a slot filled in the arrays, but loaded
// arrays are taken as stored and may have both.
CmSignal* CMatrix_PseudoDevice::GetSignalAt(int n) const
{
    if (CmSignal* source = GetSourceAt(n))
        return source;
    return GetTargetAt(n);
}

// Only grows: loaded arrays can be shorter than kSlotCount, and longer ones keep their extra
// entries.
void CMatrix_PseudoDevice::SizeSlots()
{
    if (m_TargetSlots.GetSize() < kSlotCount)
        m_TargetSlots.SetSize(kSlotCount);
    if (m_SourceSlots.GetSize() < kSlotCount)
        m_SourceSlots.SetSize(kSlotCount);
}

// The first signal given to a device without a main signal becomes the main signal and does not go
// into the arrays. On a new device, target slot 3 with signal A gives main signal A, main slot 3,
// target side; source slot 5 with signal B then empties target slot 5 and puts B in source slot 5.
// A slot number out of range changes no slot.
void CMatrix_PseudoDevice::SetSlot(bool targetSide, CmSignal* signal, int n)
{
    SizeSlots();
    if (n >= 0 && n < kSlotCount)
    {
        if (m_MainSignal.IsNull())
        {
            m_MainSignal = signal;
            m_MainSlot = n;
            // A null signal still sets the main slot but leaves the side flags as they were.
            if (signal)
            {
                m_bMainIsTarget = targetSide;
                m_bMainIsSource = !targetSide;
            }
        }
        else
        {
            (targetSide ? m_SourceSlots : m_TargetSlots).ElementAt(n).Reset();
            (targetSide ? m_TargetSlots : m_SourceSlots).SetAt(n, signal);
        }
    }
    // Puts a new main signal's list in step; when the device is already joined, this changes
    // nothing. Unlike SetMainSignal, this path does not set the signal's own source or target
    // device.
    JoinMainSignal();
    SetModified(this);
}

void CMatrix_PseudoDevice::SetTargetSlot(CmSignal* signal, int n) { SetSlot(true, signal, n); }

void CMatrix_PseudoDevice::SetSourceSlot(CmSignal* signal, int n) { SetSlot(false, signal, n); }

void CMatrix_PseudoDevice::SetMainSignal(CmSignal* signal, int32_t slot)
{
    m_MainSignal = signal;
    m_MainSlot = slot;
    if (signal)
    {
        // Joining also leaves the list of the previous main signal, which m_pJoinedSignal still
        // remembers although m_MainSignal has already changed.
        JoinMainSignal();
        // With one side flag set, the toggle would clear a device that is already there, so it is
        // called only when that side is empty. With neither flag set, the signal's devices stay
        // untouched.
        const bool sideFree = (m_bMainIsSource && !signal->GetSourceDevice()) ||
                              (m_bMainIsTarget && !signal->GetTargetDevice());
        if (sideFree)
            ToggleSignalDevice();
    }
    else
        LeaveMainSignal();
    SetModified(this);
}

// Clears the side when it has a device, whichever device that is, and otherwise enters this one.
// The source flag is tested first.
void CMatrix_PseudoDevice::ToggleSignalDevice()
{
    CmSignal* main = m_MainSignal.Get();
    if (!main)
        return;
    if (m_bMainIsSource)
        main->SetSourceDevice(main->GetSourceDevice() ? nullptr : this);
    else if (m_bMainIsTarget)
        main->SetTargetDevice(main->GetTargetDevice() ? nullptr : this);
}

// A device without a trigger counts as active. A trigger that is not a CGpi counts as inactive,
// and so does one whose state cannot be asked for.
bool CMatrix_PseudoDevice::IsTriggerActive() const
{
    CMatrix_Component* trigger = m_Trigger.Get();
    if (!trigger)
        return true;
    // Looked up by name at run time, so this code needs no CGpi declaration. The result is null
    // when no such class is registered.
    const CRuntimeClass* gpiClass = CRuntimeClass::FromName("CGpi");
    if (!gpiClass || !trigger->IsKindOf(gpiClass))
        return false;
    const CmSignalServices services = GetSignalServices();
    // The state comes from a callback in the signal services; while none is set, the trigger
    // counts as inactive.
    return services.isGpiActive && services.isGpiActive(trigger);
}

void CMatrix_PseudoDevice::JoinMainSignal()
{
    CmSignal* main = m_MainSignal.Get();
    // The old list must be left first: m_pJoinedSignal is the only record of where the device is
    // entered, and it is overwritten below.
    if (m_pJoinedSignal && m_pJoinedSignal != main)
        LeaveMainSignal();
    if (!main)
        return;
    CComponentArray<CMatrix_Component>& devices = main->GetPseudoDevices();
    m_pJoinedSignal = main;
    // Keeps the device in the list once, however often this is called.
    if (devices.IndexOf(this) >= 0)
        return;
    // Reuses a place that LeaveMainSignal emptied, so the list does not grow with each leave and
    // join.
    const int empty = devices.IndexOf(nullptr);
    if (empty >= 0)
        devices.SetAt(empty, this);
    else
        devices.Add(this);
}

void CMatrix_PseudoDevice::LeaveMainSignal()
{
    if (!m_pJoinedSignal)
        return;
    CComponentArray<CMatrix_Component>& devices = m_pJoinedSignal->GetPseudoDevices();
    const int index = devices.IndexOf(this);
    // Empties the place instead of removing it, so the other devices keep their indexes.
    if (index >= 0)
        devices.SetAt(index, nullptr);
    m_pJoinedSignal = nullptr;
}

// The pointer is only compared here, never followed. Dropping it keeps a later LeaveMainSignal
// from reaching into a signal that no longer exists.
void CMatrix_PseudoDevice::OnComponentRemoved(CComponent* component)
{
    // The joined signal is going: its device list goes with it.
    if (component && component == static_cast<CComponent*>(m_pJoinedSignal))
        m_pJoinedSignal = nullptr;
    CMatrix_Component::OnComponentRemoved(component);
}

// Lets callers that know only the base class ask for a target; a device of another class gives
// null.
CmSignal* PseudoDeviceTargetAt(CMatrix_Component* device, int32_t slot)
{
    auto* pseudo = DynamicDowncast<CMatrix_PseudoDevice>(device);
    return pseudo ? pseudo->GetTargetAt(slot) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Slot names and display order

void CMatrix_PseudoDevice::SetActiveMatrix(CMatrix* root) { g_ActiveMatrix.store(root); }

CMatrix* CMatrix_PseudoDevice::GetActiveMatrix() { return g_ActiveMatrix.load(); }

const char* CMatrix_PseudoDevice::DefaultSlotName(int n)
{
    return n >= 0 && n < kSlotCount ? kDefaultSlotNames[n] : "";
}

// No value means no root or a number out of range; an empty string is a valid slot without a name.
// The table is filled before the range check, so other methods call this just to have it filled.
std::optional<std::string> CMatrix_PseudoDevice::GetSlotName(int n)
{
    CMatrix* root = GetActiveMatrix();
    if (!root)
        return std::nullopt;
    std::vector<std::string>& names = root->GetSlotNames();
    if (names.size() < static_cast<size_t>(kSlotCount))
    {
        // Runs only while the table is short, so a name cleared later stays empty. Stored names
        // "A", "", "C" become "A", "Video", "C", followed by "Audio 1" and the other defaults.
        names.resize(kSlotCount);
        for (int i = 0; i < kSlotCount; ++i)
            if (names[i].empty())
                names[i] = kDefaultSlotNames[i];
    }
    if (n < 0 || n >= kSlotCount)
        return std::nullopt;
    return names[n];
}

void CMatrix_PseudoDevice::SetSlotName(int n, std::string name)
{
    CMatrix* root = GetActiveMatrix();
    if (!root || n < 0 || n >= kSlotCount)
        return;
    // The result is not needed: the call makes the table long enough for the index below.
    GetSlotName(n);
    root->GetSlotNames()[n] = std::move(name);
}

int CMatrix_PseudoDevice::GetSlotAtPosition(int p)
{
    CMatrix* root = GetActiveMatrix();
    if (!root)
        return -1;
    std::vector<uint32_t>& order = root->GetSlotOrder();
    bool grew = false;
    // Each new entry is its own index: an order of two entries goes on with 2, 3 and so on.
    // Entries already there are kept.
    while (order.size() < static_cast<size_t>(kOrderCount))
    {
        order.push_back(static_cast<uint32_t>(order.size()));
        grew = true;
    }
    // Only after growing, so that an order changed by MoveSlotUp or MoveSlotDown is not sorted
    // again at each lookup.
    if (grew)
        SortSlotOrder();
    if (p < 0 || p >= kOrderCount)
        return -1;
    return static_cast<int>(order[p]);
}

void CMatrix_PseudoDevice::MoveSlotUp(int slot)
{
    CMatrix* root = GetActiveMatrix();
    if (!root)
        return;
    std::vector<uint32_t>& order = root->GetSlotOrder();
    // `slot` is a slot number, which is searched in the order. A slot that is first or not listed
    // stays put, and the order is not extended here.
    const int i = PositionOf(order, slot);
    if (i > 0)
        std::swap(order[i], order[i - 1]);
}

void CMatrix_PseudoDevice::MoveSlotDown(int slot)
{
    CMatrix* root = GetActiveMatrix();
    if (!root)
        return;
    std::vector<uint32_t>& order = root->GetSlotOrder();
    const int i = PositionOf(order, slot);
    // The last slot has nothing to swap with, and an unlisted one gives -1.
    if (i >= 0 && i + 1 < static_cast<int>(order.size()))
        std::swap(order[i], order[i + 1]);
}

void CMatrix_PseudoDevice::ClearSlotName(int n)
{
    CMatrix* root = GetActiveMatrix();
    if (!root)
        return;
    GetSlotName(n);  // the defaults come first, so they are not applied after the clearing
    std::vector<std::string>& names = root->GetSlotNames();
    if (n < 0 || n >= static_cast<int>(names.size()))
        return;
    names[n].clear();
    SortSlotOrder();
}

void CMatrix_PseudoDevice::SortSlotOrder()
{
    CMatrix* root = GetActiveMatrix();
    if (!root)
        return;
    std::vector<uint32_t>& order = root->GetSlotOrder();
    // Called for its effect on the name table: the defaults are in place before the names are
    // tested.
    for (uint32_t slot : order)
        GetSlotName(static_cast<int>(slot));
    const size_t count = order.size();
    for (size_t i = 0; i + 1 < count; ++i)
    {
        if (HasName(static_cast<int>(order[i])))
            continue;
        for (size_t j = i; j + 1 < count && HasName(static_cast<int>(order[j + 1])); ++j)
            std::swap(order[j], order[j + 1]);
    }
}

// ---------------------------------------------------------------------------------------------
// Stored form

namespace {

// Empty slots are written as null objects, so that an entry's index, which is its slot number,
// survives storing.
void StoreSlots(CArchive& ar, const CComponentPointerArray<CmSignal>& slots)
{
    ar.WriteCount(static_cast<uint64_t>(slots.GetSize()));
    for (int i = 0; i < slots.GetSize(); ++i)
        ar.WriteObject(slots.GetAt(i));
}

void LoadSlots(CArchive& ar, CComponentPointerArray<CmSignal>& slots)
{
    const uint64_t count = ar.ReadCount(2);
    // Checked before the array is sized, so a damaged count cannot cause a huge allocation.
    if (count > CMatrix_PseudoDevice::kMaxStoredSlots)
    {
        TraceAlert("\v*** PseudoDevice: %llu slots refused\v", static_cast<unsigned long long>(count));
        ar.ThrowArchive(CArchiveException::badIndex);
    }
    slots.RemoveAll();
    slots.SetSize(static_cast<int>(count));
    for (int i = 0; i < static_cast<int>(count); ++i)
        slots.SetAt(i, static_cast<CmSignal*>(ar.ReadObject(CmSignal::GetThisClass())));
}

}  // namespace

void CMatrix_PseudoDevice::Serialize(CArchive& ar)
{
    CMatrix_Component::Serialize(ar);
    // Done when storing as well as when loading, after the base part and before the version.
    if (CxArchive* xar = AsConfigurationArchive(ar))
        xar->MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        // The order here must match the loading branch. The version takes one byte, as it is read
        // back into a uint8_t.
        ar << kVersion << m_Name;
        ar.WriteObject(m_MainSignal.Get());
        ar << m_MainSlot;
        ar.WriteObject(m_Trigger.Get());
        ar.WriteObject(m_Group.Get());
        ar << m_bMainIsTarget << m_bMainIsSource;
        StoreSlots(ar, m_TargetSlots);
        StoreSlots(ar, m_SourceSlots);
    }
    else
    {
        uint8_t version = 0;
        ar >> version;
        if (version > kVersion)
            RefuseNewerVersion(ar, "PseudoDevice", version, kVersion);
        ar >> m_Name;
        m_MainSignal = static_cast<CmSignal*>(ar.ReadObject(CmSignal::GetThisClass()));
        ar >> m_MainSlot;
        // Fields came with versions but do not stand in that order: the side flags need version 2,
        // the trigger 3 and the group 4. A version 3 record therefore has the trigger, then the
        // flags, and no group. A field that is not stored keeps the value it had.
        if (version > 2)
            m_Trigger = static_cast<CMatrix_Component*>(ar.ReadObject(CMatrix_Component::GetThisClass()));
        if (version > 3)
            m_Group = static_cast<CMatrix_PseudoDevice_Group*>(ar.ReadObject(CMatrix_PseudoDevice_Group::GetThisClass()));
        if (version > 1)
            ar >> m_bMainIsTarget >> m_bMainIsSource;
        LoadSlots(ar, m_TargetSlots);
        LoadSlots(ar, m_SourceSlots);
    }
    // The joined signal is not stored; after loading it follows from the main signal just read.
    JoinMainSignal();
}

// ---------------------------------------------------------------------------------------------
// Groups

CMatrix_PseudoDevice_Group::CMatrix_PseudoDevice_Group() = default;

CMatrix_PseudoDevice_Group::CMatrix_PseudoDevice_Group(CCommissioner* commissioner) : CMatrix_Component(commissioner)
{
}

std::string CMatrix_PseudoDevice_Group::GetTypeName() const { return "PseudoDeviceGroup"; }

std::string CMatrix_PseudoDevice_Group::GetDisplayName() const { return m_Name; }

// The range test comes first because shifting a 64-bit value by a negative number or by 64 and
// more is undefined. A mask of 0b101 shows columns 0 and 2.
bool CMatrix_PseudoDevice_Group::ShowsColumn(int slot) const
{
    return slot >= 0 && slot < 64 && (m_ColumnMask >> slot) & 1;
}

void CMatrix_PseudoDevice_Group::Serialize(CArchive& ar)
{
    CMatrix_Component::Serialize(ar);
    if (CxArchive* xar = AsConfigurationArchive(ar))
        xar->MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        ar << kVersion << m_Name << m_Comment << m_HideFromGlobal << m_ColumnMask;
        return;
    }
    uint8_t version = 0;
    ar >> version;
    if (version > kVersion)
        RefuseNewerVersion(ar, "PseudoDeviceGroup", version, kVersion);
    ar >> m_Name >> m_Comment >> m_HideFromGlobal;
    // Version 1 has no mask, so the member keeps its value.
    if (version > 2)
        ar >> m_ColumnMask;
    else if (version == 2)
    {
        // Version 2 stored 32 bits, so four bytes must be read and not eight. Widening fills with
        // zeros: 0xFFFFFFFF shows columns 0 to 31 and hides 32 to 63.
        uint32_t low = 0;
        ar >> low;
        m_ColumnMask = low;
    }
}
