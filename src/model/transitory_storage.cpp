/*
 * Copies live storage bins into objects that name components by RSN, saves those copies in
 * configuration archives and builds live entries from them again. In UpdateFrom, describeStore
 * turns each live entry into STransitoryStoreData, and an entry class chosen by its kind takes the
 * data over. In RestoreInto, each entry looks its RSNs up under the root and hands filled data to
 * createStore. Both directions reach the live entries through one replaceable table of functions,
 * where a null pointer means that the step yields nothing. Transitory_GPIO_state copies a single
 * state with its time through the same table.
 */
#include "model/transitory_storage.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "core/cx_archive.h"
#include "core/utility.h"
#include "core/matrix_component.h"
#include "core/seam_registry.h"
#include "core/trace.h"
#include "model/matrix.h"
#include "model/signal.h"

MV_IMPLEMENT_SERIAL(Transitory_StorageBin, CObject, 1)
MV_IMPLEMENT_SERIAL(Transitory_StorageBinEntry, CObject, 1)
MV_IMPLEMENT_SERIAL(Transitory_StorageBinEntry_Signal, Transitory_StorageBinEntry, 1)
MV_IMPLEMENT_SERIAL(Transitory_StorageBinEntry_SignalLabel, Transitory_StorageBinEntry, 1)
MV_IMPLEMENT_SERIAL(Transitory_StorageBinEntry_GPO, Transitory_StorageBinEntry, 1)
MV_IMPLEMENT_SERIAL(Transitory_StorageBinEntry_Parameter, Transitory_StorageBinEntry, 1)
MV_IMPLEMENT_SERIAL(Transitory_StorageBinEntry_Mimic, Transitory_StorageBinEntry, 1)
MV_IMPLEMENT_SERIAL(Transitory_StorageBinEntry_BoxedSignal, Transitory_StorageBinEntry, 1)
MV_IMPLEMENT_SERIAL(Transitory_StorageBinEntry_BoxedSignalLabel, Transitory_StorageBinEntry, 1)
MV_IMPLEMENT_SERIAL(Transitory_StorageBinEntry_BoxedMetaParameter, Transitory_StorageBinEntry, 1)
MV_IMPLEMENT_SERIAL(Transitory_GPIO_state, CObject, 1)

namespace {

std::mutex g_TransitoryServicesLock;
CTransitoryStorageServices g_TransitoryServices;

// Returns a copy, so the mutex is held only while copying and the functions are called after its
// release. A caller thus works with one consistent set even when another thread installs a new
// one; in turn, a replaced function can still be called by an operation that began earlier.
CTransitoryStorageServices TransitoryServices()
{
    std::lock_guard lock(g_TransitoryServicesLock);
    return g_TransitoryServices;
}

/// How far ahead a copy of a bin asks for what it reads: a stored entry's fields this many
/// entries ahead, the components it names and the copy's own entry half as far.
constexpr size_t kSnapshotAhead = 16;

// Only a hint to the processor cache; the result of the copy does not depend on it. At i = 0 it
// asks for the fields of entry 16, and at i = 8 for the components which entry 16 names. The half
// distance gives those fields eight steps to arrive before the references in them are followed.
void PrefetchSnapshotSources(const CTransitoryStorageServices& services,
                             const std::vector<const CMatrix_Component*>& stores,
                             const std::vector<Transitory_StorageBinEntry*>& previous, size_t i)
{
    // The last sixteen steps have nothing that far ahead, and a null slot or a service that is not
    // installed is passed over.
    if (i + kSnapshotAhead < stores.size() && services.prefetchStore && stores[i + kSnapshotAhead])
        services.prefetchStore(stores[i + kSnapshotAhead]);
    const size_t near = i + kSnapshotAhead / 2;
    if (near < stores.size() && services.prefetchStoreReferences && stores[near])
        services.prefetchStoreReferences(stores[near]);
    // `previous` can be shorter than the new list when the bin has grown, so it has its own bound.
    if (near < previous.size())
        __builtin_prefetch(previous[near]);
}

// The pointer belongs to `buffer` and is valid until the buffer changes or is destroyed. A trace
// with two RSNs needs two buffers, since a second call on the same one would overwrite the first
// text.
const char* Text(const RSN& rsn, std::string& buffer)
{
    buffer = rsn.Format();
    return buffer.c_str();
}

/// Lookups of the components transitory entries name.
struct Lookup
{
    CMatrix& root;
    // Copied once for each CreateStore call, so its lookups and the final creation use the same
    // set.
    CTransitoryStorageServices services;

    // Signals are found through the root itself and need no installed service.
    CMatrix_Component* Signal(RSN rsn) const { return root.LookupRsnAs<CmSignal>(rsn); }
    CMatrix_Component* Use(CMatrix_Component* (*find)(CMatrix&, RSN), RSN rsn) const
    {
        // An unset RSN and a finder that is not installed both give null without a call. To
        // CreateStore this looks the same as a component that was not found.
        return find && rsn.IsSet() ? find(root, rsn) : nullptr;
    }
    CMatrix_Component* BoxEntry(RSN rsn) const { return Use(services.findBoxMapEntry, rsn); }
    CMatrix_Component* Parameter(RSN rsn) const { return Use(services.findGadgetParameter, rsn); }
    CMatrix_Component* Gpi(RSN rsn) const { return Use(services.findGpi, rsn); }
    CMatrix_Component* PanelKey(RSN rsn) const { return Use(services.findPanelKey, rsn); }
    CMatrix_Component* Create(const STransitoryStoreData& data) const
    {
        return services.createStore ? services.createStore(root, data) : nullptr;
    }
};

}  // namespace

// Replaces the whole table and returns the old one, so a caller can put it back later. Null
// entries are stored as they are, which is why the code here tests each pointer before calling it.
CTransitoryStorageServices SetTransitoryStorageServices(const CTransitoryStorageServices& services)
{
    std::lock_guard lock(g_TransitoryServicesLock);
    return std::exchange(g_TransitoryServices, services);
}

// ---------------------------------------------------------------------------------------------
// Transitory_StorageBin

Transitory_StorageBin::Transitory_StorageBin() = default;

// The argument is not read: the object starts with its default values, and UpdateFrom is what
// copies a bin.
Transitory_StorageBin::Transitory_StorageBin(const ITransitoryStorageBin&) {}

Transitory_StorageBin::Transitory_StorageBin(RSN rsn, uint64_t stamp1) : m_Rsn(rsn), m_Stamp1(stamp1) {}

// The copy owns its entries, whether they came from AddEntry, UpdateFrom or an archive.
Transitory_StorageBin::~Transitory_StorageBin() { DeleteEntries(); }

void Transitory_StorageBin::DeleteEntries()
{
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
    std::vector<Transitory_StorageBinEntry*> entries;
    // Emptying the member before the first delete means that m_Entries never holds a pointer to a
    // deleted entry.
    entries.swap(m_Entries);
    for (Transitory_StorageBinEntry* entry : entries)
        delete entry;
}

// Takes ownership, so the entry must have been made with new and must not be deleted by the
// caller. Null is ignored, because RestoreInto follows the pointers in m_Entries without a test.
void Transitory_StorageBin::AddEntry(Transitory_StorageBinEntry* entry)
{
    if (!entry)
        return;
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
    m_Entries.push_back(entry);
}

// Returns true when a stamp, the reference, a text or the flag changed, and only then copies the
// entries again. A bin in which only entries were edited counts as unchanged, so such an edit has
// to come with a new stamp to be picked up.
bool Transitory_StorageBin::UpdateFrom(const ITransitoryStorageBin& bin)
{
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
    // Set before the age test, so the RSN follows the bin even when the rest is refused. A
    // different RSN alone does not make the result true.
    m_Rsn = bin.GetRsn();
    // Both stamps must be lower for a refusal. With 10 and 20 held here, a bin with 9 and 19 is
    // refused, while one with 9 and 20 goes on and its lower first stamp is taken over.
    if (bin.GetStamp1() < m_Stamp1 && bin.GetStamp2() < m_Stamp2)
        return false;  // the copy is newer
    bool changed = AssignIfChanged(m_Stamp1, bin.GetStamp1());
    // `|=` evaluates its right side each time, so the remaining fields are still assigned after a
    // first change; `||` would skip them.
    changed |= AssignIfChanged(m_ReferenceRsn, ComponentRsn(bin.GetPrimaryReference()));
    for (int i = 0; i < 3; ++i)
        changed |= AssignIfChanged(m_Texts[i], bin.GetText(i));
    changed |= AssignIfChanged(m_bFlag, bin.GetFlag());
    changed |= AssignIfChanged(m_Stamp2, bin.GetStamp2());
    if (!changed)
        return false;

    // Entries are refilled in place where the kind at a position stays (a bin saved again over
    // the same entries); every kind's UpdateFrom sets all of its members.
    std::vector<Transitory_StorageBinEntry*> previous = std::exchange(m_Entries, {});
    // A negative count is treated as empty; the cast below would otherwise turn it into a huge
    // size.
    const int count = std::max(bin.GetEntryCount(), 0);
    std::vector<const CMatrix_Component*> stores(static_cast<size_t>(count));
    // The pointers are gathered before the copying starts so that the prefetch can look ahead of
    // the current entry.
    for (int i = 0; i < count; ++i)
        stores[static_cast<size_t>(i)] = bin.GetEntry(i);
    m_Entries.reserve(stores.size());
    const CTransitoryStorageServices services = TransitoryServices();
    for (size_t i = 0; i < stores.size(); ++i)
    {
        PrefetchSnapshotSources(services, stores, previous, i);
        const CMatrix_Component* store = stores[i];
        STransitoryStoreData data;
        // Without describeStore each entry takes this path, and the copy ends with no entries
        // although its other fields are up to date.
        if (!store || !services.describeStore || !services.describeStore(store, data))
        {
            TracePlain("\v*** Missing Transitory object for %s\v", CMatrix_Component::Describe(store).c_str());
            continue;
        }
        // The position counts the entries kept so far and can lag behind `i`. With the stores A,
        // missing, B and two old entries, B is compared with the second old entry, so a gap does
        // not shift the reuse.
        const size_t at = m_Entries.size();
        const bool sameKind = at < previous.size() && previous[at] &&
                              previous[at]->GetRuntimeClass() == Transitory_StorageBinEntry::ClassFor(data.kind);
        // Reuse leaves null in the old slot. The loop at the end then deletes just the entries
        // that found no use, as deleting null does nothing; without the exchange it would delete
        // an entry that m_Entries still holds.
        Transitory_StorageBinEntry* entry =
            sameKind ? std::exchange(previous[at], nullptr) : Transitory_StorageBinEntry::CreateFor(data.kind);
        // The result is not needed: the changed fields above have already settled that this call
        // returns true.
        entry->UpdateFrom(data);
        m_Entries.push_back(entry);
    }
    for (Transitory_StorageBinEntry* entry : previous)
        delete entry;
    return true;
}

// Writes the copy back into a live bin. Stamps, texts, flag and entries are set; the bin's RSN and
// primary reference are not touched, so the caller has to pass the bin that belongs to this copy.
void Transitory_StorageBin::RestoreInto(ITransitoryStorageBin& bin)
{
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
    bin.SetStamps(m_Stamp1, m_Stamp2);
    for (int i = 0; i < 3; ++i)
        bin.SetText(i, m_Texts[i]);
    bin.SetFlag(m_bFlag);
    // The old entries go before the root is tested, so a bin without a root gets the stamps, texts
    // and flag but no entries.
    bin.RemoveEntries();
    CMatrix* root = bin.GetMatrix();
    if (!root)
        return;
    // An entry whose required component is not found gives null and is left out; the others are
    // added in their stored order.
    for (const Transitory_StorageBinEntry* entry : m_Entries)
        if (CMatrix_Component* store = entry->CreateStore(*root))
            bin.AddEntry(store);
}

// The order of the fields is the stored form, so both branches must change together; the second
// stamp comes after the texts, not next to the first. Loading reads into locals and touches the
// members only after the last entry, so an archive that throws midway leaves the copy as it was.
void Transitory_StorageBin::Serialize(CArchive& archive)
{
    CxArchive& ar = RequireConfigurationArchive(archive, "Transitory_StorageBin");
    if (ar.IsStoring())
    {
        CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockRead);
        ar.WriteRsn(m_Rsn);
        ar << m_Stamp1;
        ar.WriteRsn(m_ReferenceRsn);
        ar << m_Texts[0] << m_Texts[1] << m_Texts[2] << m_Stamp2 << m_bFlag;
        ar.WriteCount(m_Entries.size());
        for (const Transitory_StorageBinEntry* entry : m_Entries)
            ar.WriteObject(entry);
        return;
    }

    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
    RSN rsn, reference;
    uint64_t stamp1 = 0, stamp2 = 0;
    std::string texts[3];
    bool flag = false;
    ar.ReadRsn(rsn);
    ar >> stamp1;
    ar.ReadRsn(reference);
    ar >> texts[0] >> texts[1] >> texts[2] >> stamp2 >> flag;
    const uint64_t count = ar.ReadCount(2);
    // Tested before the first entry is read, so a damaged count cannot start a huge run of
    // allocations.
    if (count > kMaxEntries)
    {
        TraceAlert("\v*** Transitory_StorageBin: %llu entries refused\v", static_cast<unsigned long long>(count));
        ar.ThrowArchive(CArchiveException::badIndex);
    }
    std::vector<Transitory_StorageBinEntry*> entries;
    try
    {
        // An object that is read as null is skipped, so the loaded list can be shorter than the
        // stored count.
        for (uint64_t i = 0; i < count; ++i)
            if (auto* entry = static_cast<Transitory_StorageBinEntry*>(
                    ar.ReadOwnedObject(Transitory_StorageBinEntry::GetThisClass())))
                entries.push_back(entry);
    }
    catch (...)
    {
        // The local vector does not own what its pointers refer to; entries read before the
        // failure would leak without this loop.
        for (Transitory_StorageBinEntry* entry : entries)
            delete entry;
        throw;
    }
    // From here on the new content is complete, so the old entries can go.
    DeleteEntries();
    m_Rsn = rsn;
    m_Stamp1 = stamp1;
    m_ReferenceRsn = reference;
    for (int i = 0; i < 3; ++i)
        m_Texts[i] = std::move(texts[i]);
    m_Stamp2 = stamp2;
    m_bFlag = flag;
    m_Entries = std::move(entries);
}

// ---------------------------------------------------------------------------------------------
// Transitory_StorageBinEntry

bool Transitory_StorageBinEntry::UpdateFrom(const STransitoryStoreData&)
{
    // An entry of the base class itself has no fields to fill. CreateFor makes one for a kind that
    // ClassFor does not know, and updating it throws.
    throw std::logic_error("The method or operation is not implemented.");
}

// Null makes RestoreInto leave the entry out, so a base entry can be loaded and saved but is not
// restored.
CMatrix_Component* Transitory_StorageBinEntry::CreateStore(CMatrix&) const { return nullptr; }

void Transitory_StorageBinEntry::Trace() const {}

void Transitory_StorageBinEntry::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
    {
        // Each kind stores this 16-bit zero first. Loading has to consume it even though its value
        // is unused, or the fields after it would be read two bytes too early.
        ar << uint16_t{0};
        return;
    }
    uint16_t version = 0;
    ar >> version;  // not interpreted
}

// Links a kind to its entry class, both for creating an entry and for testing whether an old one
// can be reused. A new kind needs a case here; otherwise it falls through to the base class, whose
// UpdateFrom throws.
const CRuntimeClass* Transitory_StorageBinEntry::ClassFor(ETransitoryStoreKind kind)
{
    switch (kind)
    {
        case ETransitoryStoreKind::Signal: return Transitory_StorageBinEntry_Signal::GetThisClass();
        case ETransitoryStoreKind::SignalLabel: return Transitory_StorageBinEntry_SignalLabel::GetThisClass();
        case ETransitoryStoreKind::Gpo: return Transitory_StorageBinEntry_GPO::GetThisClass();
        case ETransitoryStoreKind::Parameter: return Transitory_StorageBinEntry_Parameter::GetThisClass();
        case ETransitoryStoreKind::Mimic: return Transitory_StorageBinEntry_Mimic::GetThisClass();
        case ETransitoryStoreKind::BoxedSignal: return Transitory_StorageBinEntry_BoxedSignal::GetThisClass();
        case ETransitoryStoreKind::BoxedSignalLabel: return Transitory_StorageBinEntry_BoxedSignalLabel::GetThisClass();
        case ETransitoryStoreKind::BoxedMetaParameter:
            return Transitory_StorageBinEntry_BoxedMetaParameter::GetThisClass();
    }
    return Transitory_StorageBinEntry::GetThisClass();
}

Transitory_StorageBinEntry* Transitory_StorageBinEntry::CreateFor(ETransitoryStoreKind kind)
{
    // The cast holds because ClassFor returns the base class or one derived from it.
    return static_cast<Transitory_StorageBinEntry*>(ClassFor(kind)->CreateObject());
}

namespace {

/// The two versions and the flags every kind starts with.
CxArchive& SerializeKindHead(CArchive& archive, Transitory_StorageBinEntry& entry, uint32_t& flags)
{
    CxArchive& ar = RequireConfigurationArchive(archive, "Transitory_StorageBinEntry");
    // The qualified name is needed. A virtual call would enter the kind's own Serialize, which
    // calls this function again, without end.
    entry.Transitory_StorageBinEntry::Serialize(ar);
    // With the two bytes of the base part, an entry has 2 + 2 + 4 = 8 bytes ahead of its own
    // fields, whatever its kind.
    if (ar.IsStoring())
        ar << uint16_t{0} << flags;
    else
    {
        uint16_t version = 0;
        ar >> version >> flags;  // the version is not interpreted
    }
    return ar;
}

/// Starts an update from a store of `kind`; false for a store of another kind.
bool SameKind(const STransitoryStoreData& store, ETransitoryStoreKind kind) { return store.kind == kind; }

// Fields not set here keep the defaults of STransitoryStoreData, so a CreateStore fills in just
// those its kind uses.
STransitoryStoreData Data(ETransitoryStoreKind kind, uint32_t flags)
{
    STransitoryStoreData data;
    data.kind = kind;
    data.flags = flags;
    return data;
}

}  // namespace

// --- Signal ----------------------------------------------------------------------------------

bool Transitory_StorageBinEntry_Signal::UpdateFrom(const STransitoryStoreData& store)
{
    // The test precedes the assignments, so data of another kind leaves the entry untouched. The
    // bin's UpdateFrom picks the entry class by the same kind and so passes this test.
    if (!SameKind(store, ETransitoryStoreKind::Signal))
        return false;
    bool changed = AssignIfChanged(m_Flags, store.flags);
    changed |= AssignIfChanged(indices, store.indices);
    // The component slots have a fixed meaning for each kind, here 0 for the target and 1 for the
    // source. CreateStore must fill the same slots, and the installed describeStore and
    // createStore must agree with them.
    changed |= AssignIfChanged(target, ComponentRsn(store.components[0]));
    changed |= AssignIfChanged(source, ComponentRsn(store.components[1]));
    return changed;
}

CMatrix_Component* Transitory_StorageBinEntry_Signal::CreateStore(CMatrix& root) const
{
    const Lookup lookup{root, TransitoryServices()};
    STransitoryStoreData data = Data(ETransitoryStoreKind::Signal, m_Flags);
    data.indices = indices;
    data.components[0] = lookup.Signal(target);
    data.components[1] = lookup.Signal(source);
    // Only the target is required. If the source is not found, createStore is still called, with
    // null in slot 1.
    return data.components[0] ? lookup.Create(data) : nullptr;
}

void Transitory_StorageBinEntry_Signal::Trace() const
{
    std::string a, b;
    TracePlain("\v  # Transitory Signal: %s < %s\v", Text(target, a), Text(source, b));
}

void Transitory_StorageBinEntry_Signal::Serialize(CArchive& archive)
{
    // m_Flags goes in by reference, so this one call stores it or loads it, depending on the
    // archive's direction.
    CxArchive& ar = SerializeKindHead(archive, *this, m_Flags);
    if (ar.IsStoring())
        ar << indices;
    else
        ar >> indices;
    // SerializeRsn serves both directions and so stands outside the branch. The stored order is
    // indices, target, source.
    ar.SerializeRsn(target);
    ar.SerializeRsn(source);
}

// --- SignalLabel -----------------------------------------------------------------------------

bool Transitory_StorageBinEntry_SignalLabel::UpdateFrom(const STransitoryStoreData& store)
{
    if (!SameKind(store, ETransitoryStoreKind::SignalLabel))
        return false;
    bool changed = AssignIfChanged(m_Flags, store.flags);
    changed |= AssignIfChanged(number, store.number);
    changed |= AssignIfChanged(text, store.text);
    // The signal is kept as an RSN and not as a pointer, so the entry can be saved and stays valid
    // when the component is deleted.
    changed |= AssignIfChanged(signal, ComponentRsn(store.components[0]));
    return changed;
}

CMatrix_Component* Transitory_StorageBinEntry_SignalLabel::CreateStore(CMatrix& root) const
{
    const Lookup lookup{root, TransitoryServices()};
    STransitoryStoreData data = Data(ETransitoryStoreKind::SignalLabel, m_Flags);
    data.number = number;
    data.text = text;
    data.components[0] = lookup.Signal(signal);
    // Without its signal the label is dropped; a number and a text alone give no store.
    return data.components[0] ? lookup.Create(data) : nullptr;
}

void Transitory_StorageBinEntry_SignalLabel::Trace() const
{
    std::string a;
    TracePlain("\v  # Transitory Signal Label: %s.external = %s\v", Text(signal, a), text.c_str());
}

void Transitory_StorageBinEntry_SignalLabel::Serialize(CArchive& archive)
{
    CxArchive& ar = SerializeKindHead(archive, *this, m_Flags);
    if (ar.IsStoring())
        ar << number << text;
    else
        ar >> number >> text;
    // The signal follows the number and the text; moving it ahead of them would make entries saved
    // earlier unreadable.
    ar.SerializeRsn(signal);
}

// --- GPO -------------------------------------------------------------------------------------

bool Transitory_StorageBinEntry_GPO::UpdateFrom(const STransitoryStoreData& store)
{
    if (!SameKind(store, ETransitoryStoreKind::Gpo))
        return false;
    bool changed = AssignIfChanged(m_Flags, store.flags);
    changed |= AssignIfChanged(gpi, ComponentRsn(store.components[0]));
    // `number` is a shared field: the label kinds carry their number in it and this kind its
    // action. The kind tells the receiver how to read it.
    changed |= AssignIfChanged(action, store.number);
    return changed;
}

CMatrix_Component* Transitory_StorageBinEntry_GPO::CreateStore(CMatrix& root) const
{
    const Lookup lookup{root, TransitoryServices()};
    STransitoryStoreData data = Data(ETransitoryStoreKind::Gpo, m_Flags);
    data.number = action;
    // This depends on findGpi. While that service is not installed, the entry can still be copied,
    // saved and loaded, but it gives no live store.
    data.components[0] = lookup.Gpi(gpi);
    return data.components[0] ? lookup.Create(data) : nullptr;
}

void Transitory_StorageBinEntry_GPO::Trace() const
{
    std::string a;
    TracePlain("\v  # Transitory GPO: %s = %d\v", Text(gpi, a), action);
}

void Transitory_StorageBinEntry_GPO::Serialize(CArchive& archive)
{
    CxArchive& ar = SerializeKindHead(archive, *this, m_Flags);
    // Here the RSN comes first and the plain value second, the reverse of the label kinds.
    ar.SerializeRsn(gpi);
    if (ar.IsStoring())
        ar << action;
    else
        ar >> action;
}

// --- Parameter -------------------------------------------------------------------------------

bool Transitory_StorageBinEntry_Parameter::UpdateFrom(const STransitoryStoreData& store)
{
    if (!SameKind(store, ETransitoryStoreKind::Parameter))
        return false;
    bool changed = AssignIfChanged(m_Flags, store.flags);
    changed |= AssignIfChanged(parameter, ComponentRsn(store.components[0]));
    // The parameter's value travels in the shared `text` field, and CreateStore puts it back
    // there.
    changed |= AssignIfChanged(value, store.text);
    return changed;
}

CMatrix_Component* Transitory_StorageBinEntry_Parameter::CreateStore(CMatrix& root) const
{
    const Lookup lookup{root, TransitoryServices()};
    STransitoryStoreData data = Data(ETransitoryStoreKind::Parameter, m_Flags);
    data.text = value;
    data.components[0] = lookup.Parameter(parameter);
    // A parameter that findGadgetParameter does not find makes the entry yield nothing, whatever
    // its value.
    return data.components[0] ? lookup.Create(data) : nullptr;
}

void Transitory_StorageBinEntry_Parameter::Trace() const
{
    std::string a;
    TracePlain("\v  # Transitory Parameter: %s < %s\v", Text(parameter, a), value.c_str());
}

void Transitory_StorageBinEntry_Parameter::Serialize(CArchive& archive)
{
    CxArchive& ar = SerializeKindHead(archive, *this, m_Flags);
    // Stored order: parameter, then value.
    ar.SerializeRsn(parameter);
    if (ar.IsStoring())
        ar << value;
    else
        ar >> value;
}

// --- Mimic -----------------------------------------------------------------------------------

bool Transitory_StorageBinEntry_Mimic::UpdateFrom(const STransitoryStoreData& store)
{
    if (!SameKind(store, ETransitoryStoreKind::Mimic))
        return false;
    bool changed = AssignIfChanged(m_Flags, store.flags);
    changed |= AssignIfChanged(button, ComponentRsn(store.components[0]));
    changed |= AssignIfChanged(button2, ComponentRsn(store.components[1]));
    return changed;
}

CMatrix_Component* Transitory_StorageBinEntry_Mimic::CreateStore(CMatrix& root) const
{
    const Lookup lookup{root, TransitoryServices()};
    STransitoryStoreData data = Data(ETransitoryStoreKind::Mimic, m_Flags);
    // Both keys are looked up through findPanelKey, but only the first decides whether a store is
    // made. With `button` found and `button2` not, createStore gets null in slot 1.
    data.components[0] = lookup.PanelKey(button);
    data.components[1] = lookup.PanelKey(button2);
    return data.components[0] ? lookup.Create(data) : nullptr;
}

void Transitory_StorageBinEntry_Mimic::Trace() const
{
    std::string a, b;
    TracePlain("\v  # Transitory Mimic: %s = %s\v", Text(button, a), Text(button2, b));
}

void Transitory_StorageBinEntry_Mimic::Serialize(CArchive& archive)
{
    CxArchive& ar = SerializeKindHead(archive, *this, m_Flags);
    // No branch is needed here: the kind has no plain values of its own, and the RSN calls work in
    // both directions.
    ar.SerializeRsn(button);
    ar.SerializeRsn(button2);
}

// --- BoxedSignal -----------------------------------------------------------------------------

bool Transitory_StorageBinEntry_BoxedSignal::UpdateFrom(const STransitoryStoreData& store)
{
    if (!SameKind(store, ETransitoryStoreKind::BoxedSignal))
        return false;
    bool changed = AssignIfChanged(m_Flags, store.flags);
    changed |= AssignIfChanged(indices, store.indices);
    // Slots 0 and 1 describe the target, as a signal and as a box map entry; slots 2 and 3
    // describe the source in the same way.
    changed |= AssignIfChanged(targetSignal, ComponentRsn(store.components[0]));
    changed |= AssignIfChanged(targetEntry, ComponentRsn(store.components[1]));
    changed |= AssignIfChanged(sourceSignal, ComponentRsn(store.components[2]));
    changed |= AssignIfChanged(sourceEntry, ComponentRsn(store.components[3]));
    return changed;
}

CMatrix_Component* Transitory_StorageBinEntry_BoxedSignal::CreateStore(CMatrix& root) const
{
    const Lookup lookup{root, TransitoryServices()};
    STransitoryStoreData data = Data(ETransitoryStoreKind::BoxedSignal, m_Flags);
    data.indices = indices;
    data.components[0] = lookup.Signal(targetSignal);
    data.components[1] = lookup.BoxEntry(targetEntry);
    data.components[2] = lookup.Signal(sourceSignal);
    data.components[3] = lookup.BoxEntry(sourceEntry);
    // This reads as (slot 0 or slot 1) ? create : null, so one half of the target is enough. If
    // targetSignal is not found but targetEntry is, the store is made; if only the source halves
    // are found, the result is null.
    return data.components[0] || data.components[1] ? lookup.Create(data) : nullptr;
}

void Transitory_StorageBinEntry_BoxedSignal::Trace() const
{
    std::string a, b, c, d;
    TracePlain("\v  # Transitory Boxed Signal: %s/%s < %s/%s\v", Text(targetSignal, a), Text(targetEntry, b),
               Text(sourceSignal, c), Text(sourceEntry, d));
}

void Transitory_StorageBinEntry_BoxedSignal::Serialize(CArchive& archive)
{
    CxArchive& ar = SerializeKindHead(archive, *this, m_Flags);
    if (ar.IsStoring())
        ar << indices;
    else
        ar >> indices;
    // The order target signal, target entry, source signal, source entry matches the slots 0 to 3.
    // Swapping two of these calls would still load without an error, but with the RSNs in the
    // wrong members.
    ar.SerializeRsn(targetSignal);
    ar.SerializeRsn(targetEntry);
    ar.SerializeRsn(sourceSignal);
    ar.SerializeRsn(sourceEntry);
}

// --- BoxedSignalLabel ------------------------------------------------------------------------

bool Transitory_StorageBinEntry_BoxedSignalLabel::UpdateFrom(const STransitoryStoreData& store)
{
    if (!SameKind(store, ETransitoryStoreKind::BoxedSignalLabel))
        return false;
    bool changed = AssignIfChanged(m_Flags, store.flags);
    changed |= AssignIfChanged(number, store.number);
    changed |= AssignIfChanged(text, store.text);
    changed |= AssignIfChanged(signal, ComponentRsn(store.components[0]));
    changed |= AssignIfChanged(entry, ComponentRsn(store.components[1]));
    return changed;
}

CMatrix_Component* Transitory_StorageBinEntry_BoxedSignalLabel::CreateStore(CMatrix& root) const
{
    const Lookup lookup{root, TransitoryServices()};
    STransitoryStoreData data = Data(ETransitoryStoreKind::BoxedSignalLabel, m_Flags);
    data.number = number;
    data.text = text;
    data.components[0] = lookup.Signal(signal);
    data.components[1] = lookup.BoxEntry(entry);
    // Unlike the plain label, this one can do without the signal as long as its box map entry is
    // found.
    return data.components[0] || data.components[1] ? lookup.Create(data) : nullptr;
}

void Transitory_StorageBinEntry_BoxedSignalLabel::Trace() const
{
    std::string a, b;
    TracePlain("\v  # Transitory Boxed Signal Label: %s/%s.extern < %s\v", Text(signal, a), Text(entry, b),
               text.c_str());
}

void Transitory_StorageBinEntry_BoxedSignalLabel::Serialize(CArchive& archive)
{
    CxArchive& ar = SerializeKindHead(archive, *this, m_Flags);
    if (ar.IsStoring())
        ar << number << text;
    else
        ar >> number >> text;
    // The stored form is that of the plain label with one more RSN at the end.
    ar.SerializeRsn(signal);
    ar.SerializeRsn(entry);
}

// --- BoxedMetaParameter ----------------------------------------------------------------------

bool Transitory_StorageBinEntry_BoxedMetaParameter::UpdateFrom(const STransitoryStoreData& store)
{
    if (!SameKind(store, ETransitoryStoreKind::BoxedMetaParameter))
        return false;
    bool changed = AssignIfChanged(m_Flags, store.flags);
    // The value uses the shared `text` field, while the alias has a field of its own that no other
    // kind here fills.
    changed |= AssignIfChanged(value, store.text);
    changed |= AssignIfChanged(alias, store.alias);
    changed |= AssignIfChanged(signal, ComponentRsn(store.components[0]));
    changed |= AssignIfChanged(entry, ComponentRsn(store.components[1]));
    return changed;
}

CMatrix_Component* Transitory_StorageBinEntry_BoxedMetaParameter::CreateStore(CMatrix& root) const
{
    const Lookup lookup{root, TransitoryServices()};
    STransitoryStoreData data = Data(ETransitoryStoreKind::BoxedMetaParameter, m_Flags);
    data.text = value;
    data.alias = alias;
    data.components[0] = lookup.Signal(signal);
    data.components[1] = lookup.BoxEntry(entry);
    // Either the signal or the box map entry is enough; the one not found is passed on as null.
    return data.components[0] || data.components[1] ? lookup.Create(data) : nullptr;
}

void Transitory_StorageBinEntry_BoxedMetaParameter::Trace() const
{
    std::string a, b;
    TracePlain("\v  # Transitory Boxed Meta: %s/%s.%s = %s\v", Text(signal, a), Text(entry, b), alias.c_str(),
               value.c_str());
}

void Transitory_StorageBinEntry_BoxedMetaParameter::Serialize(CArchive& archive)
{
    // Stored order: signal, entry, alias, value.
    CxArchive& ar = SerializeKindHead(archive, *this, m_Flags);
    ar.SerializeRsn(signal);
    ar.SerializeRsn(entry);
    if (ar.IsStoring())
        ar << alias << value;
    else
        ar >> alias >> value;
}

// ---------------------------------------------------------------------------------------------
// Transitory_GPIO_state

bool Transitory_GPIO_state::Update(CMatrix_Component* gpi)
{
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
    // Set before the service is asked, so the RSN names the given component even when no state can
    // be read and the call returns false.
    m_Rsn = ComponentRsn(gpi);
    const CTransitoryStorageServices services = TransitoryServices();
    int32_t state = 0;
    uint64_t time = 0;
    if (!gpi || !services.gpiStateEntry || !services.gpiStateEntry(gpi, state, time))
        return false;
    // An older reading is refused and an equal time is accepted. With time 100 and state 1 held
    // here, a reading at 90 is ignored, while one at 100 with state 0 is taken and returns true.
    if (time < m_Time)
        return false;
    m_Time = time;
    // The result tells about the state alone. A later reading with the same state moves m_Time
    // forward and still returns false.
    return AssignIfChanged(m_State, state);
}

void Transitory_GPIO_state::Serialize(CArchive& archive)
{
    CxArchive& ar = RequireConfigurationArchive(archive, "Transitory_GPIO_state");
    if (ar.IsStoring())
    {
        CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockRead);
        // The leading zero takes the place of a version; loading reads four bytes for it and
        // ignores the value.
        ar << int32_t{0};
        ar.WriteRsn(m_Rsn);
        ar << m_Time << m_State;
        return;
    }
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
    int32_t version = 0;
    RSN rsn;
    uint64_t time = 0;
    int32_t state = 0;
    ar >> version;  // not interpreted
    ar.ReadRsn(rsn);
    ar >> time >> state;
    // The members are set only after the whole record has been read, so a read that throws leaves
    // the old state in place.
    m_Rsn = rsn;
    m_Time = time;
    m_State = state;
}

// Each seam pairs a service's name with an expression that reads its current entry in the table.
// The two prefetch services have none here; copying gives the same result without them.
MV_SEAM("CTransitoryStorageServices.describeStore", TransitoryServices().describeStore);
MV_SEAM("CTransitoryStorageServices.createStore", TransitoryServices().createStore);
MV_SEAM("CTransitoryStorageServices.findGadgetParameter", TransitoryServices().findGadgetParameter);
MV_SEAM("CTransitoryStorageServices.findBoxMapEntry", TransitoryServices().findBoxMapEntry);
MV_SEAM("CTransitoryStorageServices.findGpi", TransitoryServices().findGpi);
MV_SEAM("CTransitoryStorageServices.findPanelKey", TransitoryServices().findPanelKey);
MV_SEAM("CTransitoryStorageServices.gpiStateEntry", TransitoryServices().gpiStateEntry);
