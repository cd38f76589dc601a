/*
 * Connects the storage model to the transitory copies, the panels and the recording code through
 * tables of functions. InstallStorageServices puts the functions of the detail namespace into
 * those tables, and the other models call them from there. A stored entry leaves as plain values
 * through DescribeStore and comes back through CreateStore as a new entry of the matching kind.
 * The gadget table is kept here behind a mutex; StorageParameterPathName consults it on each call,
 * so its answers change once the table is filled.
 */
#include "storage/storage_services.h"

#include <mutex>
#include <utility>

#include "core/seam_registry.h"
#include "gadgets/gadget_parameter.h"
#include "model/gadget_parameter.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/transitory_storage.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_runtime_seam.h"
#include "storage/boxed_entries.h"
#include "storage/boxing.h"
#include "storage/storage_bin.h"
#include "storage/storage_prefetch.h"
#include "storage/storage_template.h"
#include "storage/stored_entries.h"
#include "timing/gpi.h"

namespace storage_services_detail {

// Guards g_Gadget. Both accessors copy the whole table under it, so a caller uses its own copy and
// calls through the pointers with the lock released.
std::mutex g_GadgetLock;
SStorageGadgetServices g_Gadget;

bool DescribeStore(const CMatrix_Component* component, STransitoryStoreData& data)
{
    // The cast is there only because AsStore takes a non-const pointer; the entry is used as const
    // again at once. A component that is not a stored entry gives false.
    const CMatrix_Store* store = AsStore(const_cast<CMatrix_Component*>(component));
    return store && store->DescribeTransitory(data);
}

void PrefetchStore(const CMatrix_Component* store)
{
    // The size is fixed rather than taken from the entry's class, since asking the object for its
    // class would cause the very cache miss this avoids. For a smaller entry the extra lines are
    // merely wasted hints.
    PrefetchStoreBytes(store, sizeof(CMatrix_StoreSignal));  // the kind of nearly every entry
}

/// The base part of the signals a connect entry names (their serial numbers are read).
void PrefetchStoreReferences(const CMatrix_Component* store)
{
    // The class test reads the entry itself, so this pass pays off only after PrefetchStore has
    // had time to bring that entry in. A missing target or source is ignored by
    // PrefetchStoreBytes.
    if (const auto* connect = DynamicDowncast<CMatrix_StoreSignal>(const_cast<CMatrix_Component*>(store)))
    {
        PrefetchStoreBytes(connect->GetTarget(), sizeof(CMatrix_Component));
        PrefetchStoreBytes(connect->GetSource(), sizeof(CMatrix_Component));
    }
}

// Null for null and for a component of another class, so CreateStore turns a mismatched reference
// into a missing one instead of casting it wrongly.
template <class T>
T* As(CMatrix_Component* component)
{
    return component && component->IsKindOf(T::GetThisClass()) ? static_cast<T*>(component) : nullptr;
}

/// A new stored entry from a transitory record's values. Only the transitory classes reach here,
/// and each makes only its own kind (outside copies create no other class).
CMatrix_Component* CreateStore(CMatrix& root, const STransitoryStoreData& data)
{
    CCommissioner* commissioner = &root.GetCommissioner();
    // The meaning of a position depends on the kind: c[1] is the source signal of a Signal, but
    // the map entry belonging to c[0] in the boxed kinds.
    CMatrix_Component* const* c = data.components;
    CMatrix_Store* store = nullptr;
    switch (data.kind)
    {
    case ETransitoryStoreKind::Signal:
    {
        auto* connect = new CMatrix_StoreSignal(commissioner, As<CmSignal>(c[0]), As<CmSignal>(c[1]));
        connect->SetSlotMask(data.indices);
        store = connect;
        break;
    }
    case ETransitoryStoreKind::SignalLabel:
        store = new CMatrix_StoreSignalLabel(commissioner, As<CmSignal>(c[0]), data.number, data.text);
        break;
    // Here number carries the action, the same argument AppendStored fills from record.action.
    case ETransitoryStoreKind::Gpo: store = new CMatrix_StoreGPI(commissioner, As<CGpi>(c[0]), data.number); break;
    case ETransitoryStoreKind::Parameter:
        store = new CMatrix_StoreGadgetParameter(commissioner, IsGadgetParameter(c[0]) ? c[0] : nullptr, data.text);
        break;
    case ETransitoryStoreKind::Mimic:
        store = new CMatrix_StoreMimic(commissioner, As<CPanel_Button>(c[0]), As<CPanel_Button>(c[1]));
        break;
    case ETransitoryStoreKind::BoxedSignal:
    {
        // The references come in pairs, a signal followed by its map entry: c[0] with c[1], then
        // c[2] with c[3].
        auto* connect = new CMatrix_StoreBoxedSignal(commissioner, As<CmSignal>(c[0]), As<CBoxing_MapEntry>(c[1]),
                                                     As<CmSignal>(c[2]), As<CBoxing_MapEntry>(c[3]));
        connect->SetSlotMask(data.indices);
        store = connect;
        break;
    }
    case ETransitoryStoreKind::BoxedSignalLabel:
        store = new CMatrix_StoreBoxedSignalLabel(commissioner, As<CmSignal>(c[0]), As<CBoxing_MapEntry>(c[1]),
                                                  data.number, data.text);
        break;
    case ETransitoryStoreKind::BoxedMetaParameter:
    {
        auto* meta = new CMatrix_StoreBoxedMetaParameter(commissioner, As<CmSignal>(c[0]), data.alias, data.text);
        // The constructor used here takes no map entry, so it is set separately before the entry
        // is returned.
        meta->SetMapEntry(As<CBoxing_MapEntry>(c[1]));
        store = meta;
        break;
    }
    }
    // A kind that matches no case leaves store null, and null is returned.
    if (store)
        store->SetFlags(data.flags);
    return store;
}

CMatrix_Component* FindBoxMapEntry(CMatrix& root, RSN rsn) { return root.LookupRsnAs<CBoxing_MapEntry>(rsn); }

CMatrix_Component* FindGadgetParameter(CMatrix& root, RSN rsn)
{
    // The serial number may belong to any kind of component; one that is not a gadget parameter is
    // answered with null.
    CMatrix_Component* component = root.LookupComponent(rsn);
    return IsGadgetParameter(component) ? component : nullptr;
}

std::string ParameterPath(const CMatrix_Component* parameter)
{
    // The cast gives null for null or another class. The empty path that follows makes
    // StorageParameterPathName use the short name.
    const auto* gadget = dynamic_cast<const CGadget_Parameter*>(parameter);
    return gadget ? gadget->GetPath() : std::string();
}

// A 0 does not by itself mean a missing entry: AddTemplateEntry also gives kind 0 to a component
// that already has a kind-1 entry.
int32_t TemplateEntryKind(const CMatrix_StorageTemplateEntry* entry) { return entry ? entry->GetCaptureKind() : 0; }

CMatrix_Store* CreateStoreMimic(CPanel* panel, CPanel_Button* key, CPanel_Button* mimicked)
{
    (void)panel;
    // The key is required because the new entry takes its commissioner from it; mimicked is passed
    // on even when null.
    return key ? new CMatrix_StoreMimic(key->GetCommissioner(), key, mimicked) : nullptr;
}

}  // namespace storage_services_detail

namespace ssd = storage_services_detail;

SStorageGadgetServices SetStorageGadgetServices(const SStorageGadgetServices& services)
{
    std::lock_guard lock(ssd::g_GadgetLock);
    // Returns the table that was in force, so a caller can put it back later.
    return std::exchange(ssd::g_Gadget, services);
}

SStorageGadgetServices GetStorageGadgetServices()
{
    std::lock_guard lock(ssd::g_GadgetLock);
    return ssd::g_Gadget;
}

MV_SEAM("SStorageGadgetServices.fullPathName", GetStorageGadgetServices().fullPathName);

std::string StorageParameterPathName(const CMatrix_Component* parameter)
{
    if (!parameter)
        return std::string();
    const SStorageGadgetServices services = GetStorageGadgetServices();
    std::string path = services.fullPathName ? services.fullPathName(parameter) : std::string();
    return path.empty() ? parameter->GetShortName() : path;
}

void InstallStorageServices()
{
    // Setting an empty table hands back the current one. Only the slots named below are then
    // replaced, and the others go back as they were.
    CTransitoryStorageServices storage = SetTransitoryStorageServices({});
    storage.describeStore = &ssd::DescribeStore;
    storage.createStore = &ssd::CreateStore;
    storage.prefetchStore = &ssd::PrefetchStore;
    storage.prefetchStoreReferences = &ssd::PrefetchStoreReferences;
    storage.findBoxMapEntry = &ssd::FindBoxMapEntry;
    storage.findGadgetParameter = &ssd::FindGadgetParameter;
    SetTransitoryStorageServices(storage);

    SStorageGadgetServices gadgets = GetStorageGadgetServices();
    gadgets.fullPathName = &ssd::ParameterPath;
    SetStorageGadgetServices(gadgets);

    // Read, changed and written back, so that the other panel slots keep their values.
    SPanelStorageServices panels = GetPanelStorageServices();
    panels.templateEntryKind = &ssd::TemplateEntryKind;
    panels.createStoreMimic = &ssd::CreateStoreMimic;
    SetPanelStorageServices(panels);

    // The lambda supplies the return type IRecordingBin*, where CreateScratch itself returns a
    // CMatrix_StorageBin*.
    SetStorageRecordingServices({[](CMatrix& root) -> IRecordingBin* { return CMatrix_StorageBin::CreateScratch(root); }});
}
