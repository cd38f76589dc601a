#include "document/store_order.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "core/cx_archive.h"
#include "core/trace.h"
#include "core/utility.h"
#include "document/built_in_components.h"
#include "document/document_messages.h"
#include "model/family.h"
#include "model/gpi_seam.h"
#include "panels/button_bitmap.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/meta_object.h"
#include "model/monitor_display.h"
#include "model/monitor_wall.h"
#include "model/pool_information.h"
#include "model/pool_tags.h"
#include "model/pseudo_device.h"
#include "model/signal.h"
#include "model/signal_pool.h"
#include "model/vbit_information.h"
#include "model/view_information.h"
#include "panels/model/panel.h"
#include "panels/model/panel_pool.h"
#include "storage/boxing.h"

namespace {

using Element = CMatrix_Component;

// Classes of subsystems this build does not have yet. Their collections are written empty, and
// a file that holds one of their objects is refused. Looked up by name, so that a class that
// arrives later is stored and loaded through the same rows without a change here.
constexpr const char* kGpiGroupClass = "CGpi_Group";
constexpr const char* kGpiRangeClass = "CGpi_Range";
constexpr const char* kGpiClass = "CGpi";
constexpr const char* kSignalPortClass = "CmSignal_Port";
constexpr const char* kTimelineEventClass = "CTimeline_Event";
constexpr const char* kTimelineChannelClass = "CTimeline_Channel";
constexpr const char* kStorageClass = "CMatrix_Storage";
constexpr const char* kModuleClass = "CModule";
constexpr const char* kTimerClass = "CTimer";
constexpr const char* kSecurityTagClass = "CSecurityTag";
constexpr const char* kGadgetClass = "CGadget";
constexpr std::string_view kObsoleteGadgetContainerClass = "ZxObsolete_Gadget_Container";
constexpr const char* kSheetClass = "CSheet";
constexpr const char* kPictureGroupClass = "CMatrix_PictureGroup";
constexpr const char* kOldMetaObjectClass = "older meta objects";
// Present classes looked up the same way.
constexpr const char* kMonitorWallClass = "CMonitorWall";
constexpr const char* kMonitorDisplayClass = "CMonitorDisplay";

/// Block version of the display settings (row 56).
constexpr uint8_t kDisplaySettingsVersion = 1;
/// Root versions refused with string 138.
constexpr uint8_t kFirstTooOldVersion = 7;
constexpr uint8_t kLastTooOldVersion = 12;
/// Build named by the obsolete-objects refusal of the root.
constexpr const char* kObsoleteObjectsBuild = "B1300";

/// A component class of a row: the class itself when this build has it, else null (by name).
struct SRowClass
{
    const CRuntimeClass* cls;
    const char* name;
};

SRowClass Known(const CRuntimeClass* cls) { return {cls, cls->m_lpszClassName}; }
SRowClass ByName(const char* name) { return {CRuntimeClass::FromName(name), name}; }

[[noreturn]] void RefuseClass(const char* className)
{
    throw CDocumentLoadError(FormatDocumentText("The configuration holds objects of class %s, which this build cannot "
                                        "load yet",
                                        className));
}

/// Owning collections claim their objects (a stream cannot give one object two owners);
/// reference collections only point at objects owned elsewhere.
enum class EHold
{
    Owned,
    Referenced,
};

Element* ReadElement(CxArchive& ar, const SRowClass& row, EHold hold)
{
    CObject* object = hold == EHold::Owned ? ar.ReadOwnedObject(row.cls) : ar.ReadObject(row.cls);
    if (object && !object->IsKindOf(CMatrix_Component::GetThisClass()))
        ar.ThrowArchive(CArchiveException::badClass);
    return static_cast<Element*>(object);
}

template <class T>
void AppendElement(CComponentList<T>& items, Element* item)
{
    if (item)
        items.AddTail(static_cast<T*>(item));
}
template <class T>
void AppendElement(CComponentArray<T>& items, Element* item)
{
    items.Add(static_cast<T*>(item));
}

/// A component array or list: count, then each element through the object writer. A row whose
/// class this build lacks is written empty and refused when the file holds elements.
template <class Container>
void SerializeCollection(CxArchive& ar, Container& items, const SRowClass& row, EHold hold)
{
    if (ar.IsStoring())
    {
        if (!row.cls)
        {
            ar.WriteCount(0);
            return;
        }
        ar.WriteCount(static_cast<uint64_t>(items.GetCount()));
        for (auto* item : items)
            ar.WriteObject(item);
        return;
    }
    const uint64_t count = ar.ReadCount(2);
    if (count == 0)
        return;
    if (!row.cls)
        RefuseClass(row.name);
    for (uint64_t i = 0; i < count; ++i)
        AppendElement(items, ReadElement(ar, row, hold));
}

/// A pointer array of pictures: count, then each slot's target as an object.
template <class T>
void SerializePictureArray(CxArchive& ar, CComponentPointerArray<T>& pictures, const SRowClass& row)
{
    if (ar.IsStoring())
    {
        const int count = row.cls ? pictures.GetSize() : 0;
        ar.WriteCount(static_cast<uint64_t>(count));
        for (int i = 0; i < count; ++i)
            ar.WriteObject(pictures.GetAt(i));
        return;
    }
    const uint64_t count = ar.ReadCount(2);
    if (count != 0 && !row.cls)
        RefuseClass(row.name);
    for (uint64_t i = 0; i < count; ++i)
        pictures.Add(static_cast<T*>(ReadElement(ar, row, EHold::Owned)));
}

/// A collection read from an old file only to be dropped; its objects are deleted.
void DropCollection(CxArchive& ar, const SRowClass& row)
{
    CComponentArray<Element> temporary;
    try
    {
        SerializeCollection(ar, temporary, row, EHold::Owned);
    }
    catch (...)
    {
        temporary.DeleteAll();
        throw;
    }
    temporary.DeleteAll();
}

/// One object of a class this build lacks: the null object when storing; when loading anything
/// but the null object is refused.
void SerializeAbsentObject(CxArchive& ar, const char* className)
{
    if (ar.IsStoring())
    {
        ar.WriteObject(nullptr);
        return;
    }
    uint16_t tag = 0;
    ar >> tag;
    if (tag != CArchive::wNullTag)
        RefuseClass(className);
}

/// The boxing core as one object (null while the configuration has none).
void SerializeBoxingCore(CxArchive& ar, CMatrix& root)
{
    if (ar.IsStoring())
    {
        ar.WriteObject(root.GetBoxingCore().get());
        return;
    }
    SetBoxingCore(root, static_cast<CBoxing_Core*>(ar.ReadOwnedObject(CBoxing_Core::GetThisClass())));
}

void SerializeTexts(CArchive& ar, std::vector<std::string>& texts)
{
    if (ar.IsStoring())
    {
        ar.WriteCount(texts.size());
        for (const std::string& text : texts)
            ar.WriteString(text);
        return;
    }
    const uint64_t count = ar.ReadCount(1);
    texts.clear();
    for (uint64_t i = 0; i < count; ++i)
        texts.push_back(ar.ReadString());
}

void SerializeWords(CArchive& ar, std::vector<uint32_t>& words)
{
    if (ar.IsStoring())
    {
        ar.WriteCount(words.size());
        for (uint32_t word : words)
            ar << word;
        return;
    }
    const uint64_t count = ar.ReadCount(4);
    words.assign(static_cast<size_t>(count), 0);
    for (uint32_t& word : words)
        ar >> word;
}

void SerializeIdentity(CxArchive& ar, CMatrix& root, uint8_t version)
{
    if (ar.IsStoring())
    {
        const std::array<uint8_t, 16> bytes = platform::ToBytes(root.GetConfigurationId());
        ar.Write(bytes.data(), bytes.size());
        ar << root.GetFileTime().GetValue();
        ar << static_cast<int32_t>(root.GetLayerCount()) << root.GetReserved256() << root.GetSystemTallyFlags();
        ar << root.GetChangeCounter() << root.GetStoredRsnCounter();
        return;
    }
    if (version >= 6)
    {
        std::array<uint8_t, 16> bytes{};
        ar.ReadExact(bytes.data(), bytes.size());
        root.SetConfigurationId(platform::FromBytes(bytes));
    }
    if (version >= 36)
    {
        uint64_t fileTime = 0;
        ar >> fileTime;
        root.SetFileTime(fileTime);
    }
    int32_t layerCount = 0;
    int32_t reserved = 0;
    ar >> layerCount >> reserved;  // the reserved word always becomes 256 (the root's value)
    if (layerCount < 0)
        layerCount = 0;
    ar.EnsureAvailable(static_cast<uint64_t>(layerCount), 2);  // never size the array from a lie
    root.SetLayerCount(layerCount);
    if (version >= 47)
    {
        int32_t flags = 0;
        ar >> flags;
        root.SetSystemTallyFlags(flags);
    }
    if (version >= 3)
    {
        uint32_t counter = 0;
        ar >> counter;
        root.SetChangeCounter(counter);
    }
    if (version >= 43)
    {
        uint64_t counter = 0;
        ar >> counter;
        root.SetRsnCounter(counter);
    }
    else if (version >= 3)
    {
        uint32_t counter = 0;
        ar >> counter;
        root.SetRsnCounter(counter);
    }
}

/// Rows 10 to 12: the pool and array sizes (read, never used to allocate) and the default key
/// picture.
void SerializePictureHead(CxArchive& ar, CMatrix& root, uint8_t version)
{
    // Read as any key picture: the pool's blank slot 0 may be a 64 x 32 picture, which a
    // reader of 36 x 24 pictures only would refuse in a file this program wrote.
    const SRowClass picture = Known(CAsset_ButtonBitmap::GetThisClass());
    auto& pool = root.GetButtonBitmaps();
    if (ar.IsStoring())
    {
        ar << static_cast<uint32_t>(pool.GetSize()) << static_cast<uint32_t>(root.GetSignals().GetSize());
        ar.WriteObject(pool.GetAt(0));
        return;
    }
    if (version >= 14)
    {
        uint32_t poolSize = 0;
        uint32_t signalCount = 0;
        ar >> poolSize >> signalCount;
    }
    if (version < 5)
        return;
    if (auto* first = static_cast<CAsset_ButtonBitmap*>(ReadElement(ar, picture, EHold::Referenced)))
    {
        // Slot 0 of the pool (a fresh root's pool is empty).
        std::vector<CAsset_ButtonBitmap*> rest;
        for (int i = 0; i < pool.GetSize(); ++i)
            rest.push_back(pool.GetAt(i));
        pool.RemoveAll();
        pool.Add(first);
        for (CAsset_ButtonBitmap* kept : rest)
            pool.Add(kept);
    }
}

/// Row 14: the master view in its own form, or the two edges of files below version 24.
void SerializeMasterView(CxArchive& ar, CMatrix& root, CMatrix_ViewInformation& view, uint8_t version)
{
    if (ar.IsLoading())
    {
        // The file gives the view and its edges their numbers: their entries under the numbers
        // they were made with go first, so that no entry outlives them.
        root.RemoveFromRsnMap(&view);
        root.RemoveFromRsnMap(&view.GetSourceEdge());
        root.RemoveFromRsnMap(&view.GetTargetEdge());
    }
    if (ar.IsStoring() || version >= 24)
    {
        view.Serialize(ar);
        return;
    }
    view.GetSourceEdge().Serialize(ar);
    view.GetTargetEdge().Serialize(ar);
}

/// Rows 15 to 28.
void SerializeSignalRows(CxArchive& ar, CMatrix& root, uint8_t version)
{
    const SRowClass signal = Known(CmSignal::GetThisClass());
    const SRowClass family = Known(CmSignal_Family::GetThisClass());
    SerializeCollection(ar, root.GetFamilies(), family, EHold::Owned);
    if (ar.IsLoading() && version <= 9)
        DropCollection(ar, family);
    if (ar.IsStoring() || version >= 32)
    {
        SerializeTexts(ar, root.GetLabelTypeNames());
        if (ar.IsLoading() && version <= 33)
            for (std::string& name : root.GetLabelTypeNames())
                if (name == "-")
                    name.clear();
    }
    if (ar.IsStoring() || version >= 44)
        SerializeTexts(ar, root.GetTallyTypeNames());
    SerializeCollection(ar, root.GetSignals(), signal, EHold::Owned);
    if (ar.IsStoring() || version >= 8)
    {
        SerializeCollection(ar, root.GetSourceRefs(), signal, EHold::Referenced);
        SerializeCollection(ar, root.GetTargetRefs(), signal, EHold::Referenced);
    }
    if (ar.IsStoring() || version >= 11)
        SerializePictureArray(ar, root.GetSystemPictures(), Known(CAsset_SystemPicture::GetThisClass()));
    if (ar.IsStoring() || version >= 12)
        SerializeCollection(ar, root.GetVBits(), Known(CMatrix_VBitInformation::GetThisClass()), EHold::Owned);
    if (ar.IsStoring() || version >= 23)
    {
        SerializeCollection(ar, root.GetGpiGroups(), ByName(kGpiGroupClass), EHold::Owned);
        SerializeCollection(ar, root.GetGpiRanges(), ByName(kGpiRangeClass), EHold::Owned);
    }
    if (ar.IsStoring() || version >= 29)
        SerializeCollection(ar, root.GetPseudoDeviceGroups(), Known(CMatrix_PseudoDevice_Group::GetThisClass()),
                            EHold::Owned);
    if (ar.IsStoring() || version >= 30)
    {
        SerializeTexts(ar, root.GetSlotNames());
        if (ar.IsLoading() && version < 46 && root.GetSlotNames().size() == 64)
            root.GetSlotNames().resize(63);
    }
    if (ar.IsStoring() || version >= 49)
        SerializeWords(ar, root.GetSlotOrder());
}

/// Rows 39 to 41: the timeline lists of old and current files.
void SerializeTimelineRows(CxArchive& ar, CMatrix& root, uint8_t version)
{
    const SRowClass channel = ByName(kTimelineChannelClass);
    if (ar.IsLoading())
    {
        if (version >= 25 && version <= 39)
            SerializeCollection(ar, root.GetTimelineEvents(), ByName(kTimelineEventClass), EHold::Owned);
        if (version == 38 || version == 39)
            SerializeCollection(ar, root.GetTimelineChannels(), channel, EHold::Owned);
        if (version == 37)
        {
            // Channel names of the first timeline files; each would become a new channel.
            std::vector<std::string> names;
            SerializeTexts(ar, names);
            if (!names.empty())
                RefuseClass(channel.name);
        }
    }
    if (ar.IsStoring() || version >= 42)
        SerializeCollection(ar, root.GetTimelineChannels(), channel, EHold::Owned);
}

/// Rows 29 to 48.
void SerializeListRows(CxArchive& ar, CMatrix& root, uint8_t version)
{
    const bool storing = ar.IsStoring();
    SerializeCollection(ar, root.GetPanels(), Known(CPanel::GetThisClass()), EHold::Owned);
    if (storing || version >= 9)
        SerializeCollection(ar, root.GetPanelPools(), Known(CPanel_Pool::GetThisClass()), EHold::Owned);
    SerializeCollection(ar, root.GetMonitorWalls(), ByName(kMonitorWallClass), EHold::Owned);
    if (!storing && version <= 33)
    {
        if (ar.ReadCount(0) != 0)
            ShowObsoleteObjectsError(kObsoleteObjectsBuild);
    }
    SerializeCollection(ar, root.GetGpis(), ByName(kGpiClass), EHold::Owned);
    SerializeCollection(ar, root.GetMonitorDisplays(), ByName(kMonitorDisplayClass), EHold::Owned);
    SerializeCollection(ar, root.GetViews(), Known(CMatrix_ViewInformation::GetThisClass()), EHold::Owned);
    if (storing || version >= 21)
        SerializeCollection(ar, root.GetPseudoDevices(), Known(CMatrix_PseudoDevice::GetThisClass()), EHold::Owned);
    if (storing || version >= 54)
        SerializeCollection(ar, root.GetSignalPorts(), ByName(kSignalPortClass), EHold::Owned);
    if (storing || version >= 22)
        SerializeCollection(ar, root.GetTieLineSignals(), Known(CmSignal::GetThisClass()), EHold::Referenced);
    SerializeTimelineRows(ar, root, version);
    if (storing || version >= 31)
        SerializeCollection(ar, root.GetSignalPools(), Known(CMatrix_SignalPool::GetThisClass()), EHold::Owned);
    if (storing || version >= 50)
        SerializeCollection(ar, root.GetPoolInformations(), Known(CMatrix_PoolInformation::GetThisClass()),
                            EHold::Owned);
    if (storing || version >= 51)
        SerializeCollection(ar, root.GetPoolTagGroups(), Known(CMatrix_PoolTagGroup::GetThisClass()), EHold::Owned);
    if (storing || version >= 35)
        SerializeCollection(ar, root.GetStorages(), ByName(kStorageClass), EHold::Owned);
    if (storing || version >= 39)
        SerializeCollection(ar, root.GetModules(), ByName(kModuleClass), EHold::Owned);
    if (storing || version >= 41)
        SerializeCollection(ar, root.GetTimers(), ByName(kTimerClass), EHold::Owned);
    if (storing || version >= 28)
        SerializeCollection(ar, root.GetSecurityTags(), ByName(kSecurityTagClass), EHold::Owned);
}

/// Row 56. Storing writes the colour table as it is (nothing filled in); loading takes the
/// entries as stored, set or not, and block version 0 empties the table.
void SerializeDisplaySettings(CArchive& ar, CMatrix& root)
{
    if (ar.IsStoring())
    {
        ar << kDisplaySettingsVersion;
        const std::vector<CMatrix::DefaultColors> table = root.GetKindColorTable();
        ar.WriteCount(table.size());
        for (const CMatrix::DefaultColors& colors : table)
        {
            ar << colors.set;
            ar.Write(colors.padding, sizeof colors.padding);
            ar << colors.palette << colors.text << colors.background;
        }
        for (uint32_t window : root.GetPortHistoryWindows())
            ar << window;
        return;
    }
    uint8_t blockVersion = 0;
    ar >> blockVersion;
    const uint64_t count = ar.ReadCount(sizeof(CMatrix::DefaultColors));
    std::vector<CMatrix::DefaultColors> table;
    for (uint64_t kind = 0; kind < count; ++kind)
    {
        CMatrix::DefaultColors colors;
        ar >> colors.set;
        ar.ReadExact(colors.padding, sizeof colors.padding);
        ar >> colors.palette >> colors.text >> colors.background;
        if (kind <= static_cast<uint64_t>(CMatrix::kMaxColorKind))  // the rest is read and dropped
            table.push_back(colors);
    }
    std::array<uint32_t, 4> windows{};
    for (uint32_t& window : windows)
        ar >> window;
    root.SetKindColorTable(blockVersion == 0 ? std::vector<CMatrix::DefaultColors>() : std::move(table));
    root.SetPortHistoryWindows(windows);
}

/// Rows 49 to 56.
void SerializeTailRows(CxArchive& ar, CMatrix& root, uint8_t version)
{
    const bool storing = ar.IsStoring();
    const SRowClass gadget = ByName(kGadgetClass);
    if (storing || version >= 15)
    {
        if (!gadget.cls)
            SerializeAbsentObject(ar, gadget.name);
        else if (storing)
            ar.WriteObject(root.GetGadgetTree());
        else
            root.SetGadgetTree(ReadElement(ar, gadget, EHold::Owned));
    }
    if (storing || version >= 45)
        ar.SerializePointer(root.GetTimelineChannel());
    if (storing || version >= 16)
        SerializeCollection(ar, root.GetGadgets(), gadget, EHold::Referenced);
    if (!storing && version < 20)
        DropObsoleteGadgetContainers(root);
    if (storing || version >= 48)
        SerializeCollection(ar, root.GetAssociated(), Known(CmAssociated::GetThisClass()), EHold::Owned);
    else if (version >= 18)
    {
        // The older form of the meta objects: refused unless empty (its conversion onto the
        // signals' meta objects comes with that form's class).
        if (ar.ReadCount(2) != 0)
            RefuseClass(kOldMetaObjectClass);
    }
    if (!storing && version >= 26 && version <= 55)
        SerializeCollection(ar, root.GetSheets(), ByName(kSheetClass), EHold::Owned);
    if (storing || version >= 52)
        SerializeBoxingCore(ar, root);
    if (storing || version >= 53)
        SerializeCollection(ar, root.GetPictureGroups(), ByName(kPictureGroupClass), EHold::Owned);
    if (storing || version >= 55)
        SerializeDisplaySettings(ar, root);
}

void RemovePoolHandleSignals(CMatrix& root)
{
    auto& signals = root.GetSignals();
    std::vector<CmSignal*> handles;
    for (Element* element : signals)
        if (auto* signal = static_cast<CmSignal*>(element); signal && signal->IsPoolHandleSignal())
            handles.push_back(signal);
    for (CmSignal* signal : handles)
    {
        signals.RemoveAt(signals.IndexOf(signal));
        root.GetTieLineSignals().Remove(signal);
        delete signal;
    }
}

/// The pseudo devices in list order get the numbers 1, 2, 3 ...
void NumberPseudoDevices(CMatrix& root)
{
    int32_t number = 0;
    for (Element* element : root.GetPseudoDevices())
        if (auto* device = DynamicDowncast<CMatrix_PseudoDevice>(element))
            device->SetNumber(++number);
}

/// Steps after the archive tail, in their order (GPIs through their seams; the event timer is
/// started by the document once the load is complete).
void FixUpAfterLoad(CMatrix& root, SConfigurationParts& parts, uint8_t version)
{
    if (version >= 12 && version <= 18)
        root.GetVBits().DeleteAll();
    root.ReleaseAllVBits();  // assigned again on demand, in the order they are first used
    FixSignalsAfterLoad(root);
    // Said once per load: the matrix window's pictures that need these never show.
    TracePlain("\vSignals: no n:n references, assigned-source bindings or state usage marks are kept; "
               "IsNnLinked, IsAssignedSourceBound and IsStateMarked answer false\v");
    RemovePoolHandleSignals(root);
    RebuildTieLineList(root);
    NumberLayers(root);
    RepairGpisAfterLoad(root);
    for (Element* element : root.GetAssociated())
        static_cast<CmAssociated*>(element)->AttachToOwner();
    root.EnsurePanelNumbers();
    FixPanelsAfterLoad(root);
    root.RebuildTagIndex();
    if (version < kFirstSplitPseudoDeviceVersion)
        SplitMixedPseudoDevices(root);
    NumberPseudoDevices(root);  // the split devices of old files are numbered like current ones
    if (parts.masterView)
        parts.masterView->RelinkHeaders();
}

/// Loading algorithm step 2: the pool always has a default picture in slot 0.
void EnsureDefaultKeyPicture(CMatrix& root)
{
    if (!root.GetButtonBitmaps().IsEmpty())
        return;
    CAsset_LcdButtonBitmap* picture = CAsset_LcdButtonBitmap::Create(&root.GetCommissioner(), eeLcdPicture_36x24);
    picture->SetChangeStamp(root.GetChangeCounter());  // as a loaded component is stamped
    root.GetButtonBitmaps().Add(picture);
}

/// A new device of one side of `mixed`: its main signal in its own slot and that side's slots.
CMatrix_PseudoDevice* SplitSide(CMatrix& root, CMatrix_PseudoDevice& mixed, bool sourceSide)
{
    auto* device = new CMatrix_PseudoDevice(&root.GetCommissioner());
    device->SetName(mixed.GetName());
    device->SetGroup(mixed.GetGroup());
    device->SetTrigger(mixed.GetTrigger());
    const auto place = [&](CmSignal* signal, int slot) {
        if (sourceSide)
            device->SetSourceSlot(signal, slot);
        else
            device->SetTargetSlot(signal, slot);
    };
    if (CmSignal* main = mixed.GetMainSignal())
        place(main, mixed.GetMainSlot());
    for (int slot = 0; slot < CMatrix_PseudoDevice::kSlotCount; ++slot)
        if (CmSignal* signal = sourceSide ? mixed.GetSourceAt(slot) : mixed.GetTargetAt(slot);
            signal && slot != mixed.GetMainSlot())
            place(signal, slot);
    return device;
}

bool HasSlotBesidesMain(const CMatrix_PseudoDevice& device, bool sourceSide)
{
    for (int slot = 0; slot < CMatrix_PseudoDevice::kSlotCount; ++slot)
        if (slot != device.GetMainSlot() && (sourceSide ? device.GetSourceAt(slot) : device.GetTargetAt(slot)))
            return true;
    return false;
}

}  // namespace

void EnsureBuiltInComponents(CMatrix& root)
{
    EnsureDefaultKeyPicture(root);
    RepairGpisAfterLoad(root);
}

void RebuildTieLineList(CMatrix& root)
{
    auto& tieLines = root.GetTieLineSignals();
    for (Element* element : root.GetSignals())
    {
        auto* signal = static_cast<CmSignal*>(element);
        if (!signal)
            continue;
        if (signal->IsTieLine())
        {
            if (!tieLines.Contains(signal))
                tieLines.AddTail(signal);
        }
        else
            tieLines.Remove(signal);
    }
}

namespace {
std::atomic<bool> g_VBitsFixupEnabled{true};
}  // namespace

void SetVBitsFixupEnabled(bool enabled) { g_VBitsFixupEnabled.store(enabled); }

bool IsVBitsFixupEnabled() { return g_VBitsFixupEnabled.load(); }

int DropObsoleteGadgetContainers(CMatrix& root)
{
    auto& gadgets = root.GetGadgets();
    int dropped = 0;
    for (auto it = gadgets.begin(); it != gadgets.end();)
        if (*it && std::string_view((*it)->GetRuntimeClass()->m_lpszClassName) == kObsoleteGadgetContainerClass)
        {
            it = gadgets.RemoveAt(it);
            ++dropped;
        }
        else
            ++it;
    return dropped;
}

int FixSignalsAfterLoad(CMatrix& root)
{
    if (!IsVBitsFixupEnabled())
        return 0;
    int repaired = 0;
    for (Element* element : root.GetSignals())
    {
        auto* signal = static_cast<CmSignal*>(element);
        if (!signal)
            continue;
        const auto* assignments = signal->FindVBitAssignments();
        for (int channel = 0; assignments && channel < assignments->GetSize(); ++channel)
        {
            auto* vbit = DynamicDowncast<CMatrix_VBitInformation>(assignments->GetAt(channel));
            if (vbit && !vbit->GetGpiItem() && vbit->GetSignal() == signal &&
                vbit->GetChannel() == CMatrix_VBitInformation::kNoChannel)
            {
                vbit->SetChannel(channel);
                ++repaired;
            }
        }
    }
    auto& vbits = root.GetVBits();
    for (int number = 1; number < vbits.GetSize(); ++number)  // position 0 is no vBit
    {
        auto* vbit = DynamicDowncast<CMatrix_VBitInformation>(vbits.GetAt(number));
        if (vbit && vbit->GetNumber() != static_cast<uint32_t>(number))
        {
            vbit->SetNumber(static_cast<uint32_t>(number));
            ++repaired;
        }
    }
    if (repaired)
        TracePlain("\v*** vBits: %d numbers and channels repaired after loading\v", repaired);
    return repaired;
}

int SplitMixedPseudoDevices(CMatrix& root)
{
    std::vector<CMatrix_PseudoDevice*> mixed;
    for (Element* element : root.GetPseudoDevices())
    {
        auto* device = DynamicDowncast<CMatrix_PseudoDevice>(element);
        const bool pureSource = device && device->IsSourceDevice() && !device->IsTargetDevice();
        const bool pureTarget = device && device->IsTargetDevice() && !device->IsSourceDevice();
        if (device && !pureSource && !pureTarget && HasSlotBesidesMain(*device, true))
            mixed.push_back(device);
    }
    for (CMatrix_PseudoDevice* device : mixed)
    {
        CMatrix_PseudoDevice* sources = SplitSide(root, *device, true);
        CMatrix_PseudoDevice* targets = SplitSide(root, *device, false);
        root.GetPseudoDevices().Remove(device);
        delete device;
        root.GetPseudoDevices().AddTail(sources);
        root.GetPseudoDevices().AddTail(targets);
    }
    if (!mixed.empty())
        TracePlain("\v*** Pseudo devices: %d mixed devices split by side\v", static_cast<int>(mixed.size()));
    return static_cast<int>(mixed.size());
}

void SerializeConfiguration(CxArchive& ar, CMatrix& root, SConfigurationParts& parts)
{
    uint8_t version = kConfigurationVersion;
    if (ar.IsStoring())
        ar << kConfigurationVersion << kConfigurationVersion;
    else
    {
        uint8_t first = 0;
        ar >> first >> version;
    }

    SerializeIdentity(ar, root, version);
    // The serial counter as the file has it (a version without one: as the root has it).
    const uint64_t storedRsnCounter = root.GetRsnCounter();
    SerializePictureHead(ar, root, version);
    if (ar.IsLoading())
        root.GetLayers().RemoveAll();  // SetLayerCount left empty slots; the array follows
    SerializeCollection(ar, root.GetLayers(), Known(CmLayer::GetThisClass()), EHold::Owned);
    NumberLayers(root);

    std::unique_ptr<CMatrix_ViewInformation> temporaryView;
    CMatrix_ViewInformation* masterView = parts.masterView;
    if (!masterView)
    {
        temporaryView = std::make_unique<CMatrix_ViewInformation>(&root.GetCommissioner());
        masterView = temporaryView.get();
    }
    SerializeMasterView(ar, root, *masterView, version);

    if (ar.IsStoring() || version >= 1)
        SerializeSignalRows(ar, root, version);
    if (ar.IsStoring() || version >= 2)
        SerializeListRows(ar, root, version);
    if (ar.IsLoading() && version >= kFirstTooOldVersion && version <= kLastTooOldVersion)
        ShowFileTooOldError();
    SerializeTailRows(ar, root, version);
    // Components whose stored form holds no serial number (the boxing core, the GPI items a
    // crosspoint keeps, tag groups) are numbered anew at every load. They keep those numbers
    // while loaded, held in the serial-number map so that a later component skips them, and
    // the counter stays as the file has it, so that a configuration loaded and saved without a
    // change keeps its bytes. Only for this program's own version: what the reading of an older
    // one makes is stored afterwards with its number.
    if (ar.IsLoading() && version == kConfigurationVersion && root.GetRsnCounter() > storedRsnCounter)
        root.SetRsnCounter(storedRsnCounter);

    if (ar.IsLoading())
        EnsureDefaultKeyPicture(root);
    if (ar.IsStoring() || version >= 4)
        ar.ResolveReferences();
    if (ar.IsLoading())
        FixUpAfterLoad(root, parts, version);
}

// ---------------------------------------------------------------------------------------------
// Rows of old document formats

void LoadLegacyFamilies(CxArchive& ar, CMatrix& root, uint8_t documentFormat)
{
    const SRowClass family = Known(CmSignal_Family::GetThisClass());
    if (documentFormat >= 6)
        SerializeCollection(ar, root.GetFamilies(), family, EHold::Owned);
    else
        root.GetFamilies().Add(new CmSignal_Family(&root.GetCommissioner(), " < Keine Zuordnung >"));
    if (documentFormat >= 7)
        DropCollection(ar, ByName("an old component array"));
}

void LoadLegacyRootMembers(CxArchive& ar, CMatrix& root, SConfigurationParts& parts)
{
    std::unique_ptr<CMatrix_ViewInformation> temporaryView;
    CMatrix_ViewInformation* view = parts.masterView;
    if (!view)
    {
        temporaryView = std::make_unique<CMatrix_ViewInformation>(&root.GetCommissioner());
        view = temporaryView.get();
    }
    SerializeMasterView(ar, root, *view, 0);
    root.GetLayers().RemoveAll();
    SerializeCollection(ar, root.GetLayers(), Known(CmLayer::GetThisClass()), EHold::Owned);
    if (root.GetLayerCount() < root.GetLayers().GetSize())
        root.SetLayerCount(root.GetLayers().GetSize());
}

void LoadLegacyLists(CxArchive& ar, CMatrix& root, SConfigurationParts& parts, uint8_t v)
{
    constexpr const char* kObsoleteDocumentBuild = "B1738";
    if (v < 21)
        SerializeCollection(ar, root.GetSignals(), Known(CmSignal::GetThisClass()), EHold::Owned);
    if (v >= 22)
        return;
    if (v < 12)
        throw CDocumentLoadError(FormatDocumentText("Configuration format %u is older than this build reads", v));
    if (v >= 2 && v < 20)
        DropCollection(ar, ByName("an old component array"));
    EnsureDefaultKeyPicture(root);
    if (v >= 3)
        SerializeCollection(ar, root.GetPanels(), Known(CPanel::GetThisClass()), EHold::Owned);
    if (v >= 5)
        SerializeCollection(ar, root.GetMonitorWalls(), ByName(kMonitorWallClass), EHold::Owned);
    if (v >= 9 && ar.ReadCount(0) != 0)
        ShowObsoleteObjectsError(kObsoleteDocumentBuild);
    if (v >= 11)
        SerializeCollection(ar, root.GetGpis(), ByName(kGpiClass), EHold::Owned);
    if (v >= 14)
        SerializeCollection(ar, root.GetMonitorDisplays(), ByName(kMonitorDisplayClass), EHold::Owned);
    if (v == 17 || v == 18)
        ShowObsoleteObjectsError(kObsoleteDocumentBuild);
    if (v >= 19)
        SerializeCollection(ar, root.GetViews(), Known(CMatrix_ViewInformation::GetThisClass()), EHold::Owned);
    RebuildTieLineList(root);
    NumberLayers(root);
    if (parts.masterView)
        parts.masterView->RelinkHeaders();
}
