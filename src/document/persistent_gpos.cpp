/*
 * Keeps the last known level and time of persistent GPIs as snapshots in the root, writes them to
 * a state file and replays them when that file is read. A change reaches
 * UpdatePersistentGpoSnapshot, which updates or adds a snapshot and schedules a save;
 * SavePersistentGpos writes the list. LoadPersistentGpos registers what it reads and queues a
 * change for GPIs saved at 1. Map and list hold the same pointers under one lock, so lookup and
 * registration belong inside it.
 */
#include "document/persistent_gpos.h"

#include <mutex>
#include <vector>

#include "core/cx_archive.h"
#include "core/read_write_lock.h"
#include "document/state_files.h"
#include "engine/queued_gpis.h"
#include "model/gpi_seam.h"
#include "model/matrix.h"
#include "model/panel_seam.h"
#include "model/transitory_storage.h"

namespace persistent_gpos_detail {

/// Guards the snapshot registers of every root (map and list): exclusive for an insertion and
/// for the load, shared while the list is written.
CxReadWriteLockObject g_GpoSnapshotLock;

constexpr const char* kStartupName = "Startup";

Transitory_GPIO_state* FindSnapshot(CMatrix& root, RSN rsn)
{
    return FindSnapshotIn<Transitory_GPIO_state>(root.GetGpoStateMap(), rsn);
}

void PrepareMap(CMatrix& root) { PrepareSnapshotMap(root.GetGpoStateMap(), CMatrix::kGpoStateMapBuckets); }

bool GpiStateEntry(const CMatrix_Component* component, int32_t& state, uint64_t& time)
{
    const IGpi* gpi = AsGpi(component);
    return gpi && gpi->GetStateEntry(state, time);
}

// An RSN that belongs to another kind of component gives null, just like an unknown one.
CMatrix_Component* FindGpiByRsn(CMatrix& root, RSN rsn)
{
    CMatrix_Component* component = root.LookupComponent(rsn);
    return AsGpi(component) ? component : nullptr;
}

CMatrix_Component* FindPanelKeyByRsn(CMatrix& root, RSN rsn)
{
    CMatrix_Component* component = root.LookupComponent(rsn);
    return AsPanelKey(component) ? component : nullptr;
}

// Map and list must grow together: lookups use the map, saving walks the list. Look the RSN up
// first under the same exclusive lock, because push_back would add a second list entry for an RSN
// already there.
void Register(CMatrix& root, Transitory_GPIO_state* snapshot)
{
    root.GetGpoStateMap().SetAt(snapshot->GetRsn(), snapshot);
    root.GetGpoStates().push_back(snapshot);
}

}  // namespace persistent_gpos_detail

namespace pgd = persistent_gpos_detail;

void UpdatePersistentGpoSnapshot(CMatrix& root, IGpi* gpi)
{
    if (!gpi || !gpi->IsPersistent())
        return;
    CMatrix_Component* component = gpi->GetGpiComponent();
    root.RaiseVirtualStatesCountdown();
    bool changed = false;
    {
        CxLockGuard guard(&pgd::g_GpoSnapshotLock, CxLockGuard::eLockWrite);
        pgd::PrepareMap(root);
        Transitory_GPIO_state* snapshot = pgd::FindSnapshot(root, component->GetRsn());
        if (!snapshot)
        {
            snapshot = new Transitory_GPIO_state(component);
            changed = snapshot->Update(component);
            pgd::Register(root, snapshot);
        }
        else
        {
            changed = snapshot->Update(component);
        }
    }
    // Scheduling waits until the guard's scope has ended, so the exclusive lock is not held during
    // the call.
    if (changed)
        root.SchedulePersistentGposSave();
}

void ApplyStartupGpis(CMatrix& root)
{
    for (CMatrix_Component* component : root.GetGpis())
        if (IGpi* gpi = AsGpi(component); gpi && gpi->IsSetOnStartup())
            QueueGpiChange(nullptr, gpi->GetGpiDirection(), static_cast<uint32_t>(gpi->GetGpiNumber()),
                           eeGpiValue_Set, pgd::kStartupName, kStartupRequestTime);
}

bool SavePersistentGpos(CMatrix& root, const CStateFileStore& store)
{
    const std::error_code ec = store.Save(eeStateSave_PersistentGPOs, kPersistentGposVersion, [&root](CxArchive& ar) {
        // Held across the count and the objects, so that the count written matches the entries
        // that follow it.
        CxLockGuard guard(&pgd::g_GpoSnapshotLock, CxLockGuard::eLockRead);
        const auto& snapshots = root.GetGpoStates();
        ar.WriteCount(snapshots.size());
        for (const CObject* snapshot : snapshots)
            ar.WriteObject(snapshot);
    });
    return !ec;
}

int LoadPersistentGpos(CMatrix& root, const CStateFileStore& store)
{
    int replayed = 0;
    CStateLoadDiscards discards;
    // Declared after discards and therefore destroyed before it: the lock is released first, then
    // discards goes.
    CxLockGuard guard(&pgd::g_GpoSnapshotLock, CxLockGuard::eLockWrite);
    pgd::PrepareMap(root);
    store.Load(eeStateSave_PersistentGPOs, [&](CxArchive& ar, uint16_t) {
        // Each snapshot takes at least its 16-bit class tag.
        const uint64_t count = ar.ReadCount(2);
        for (uint64_t i = 0; i < count; ++i)
        {
            auto* snapshot =
                static_cast<Transitory_GPIO_state*>(ar.ReadOwnedObject(Transitory_GPIO_state::GetThisClass()));
            if (!snapshot)
                continue;
            snapshot->SetFurther(0);
            // The first snapshot of an RSN wins. If the file holds RSN 7 twice, or a change
            // registered it before the load, the later one is discarded and not replayed.
            if (pgd::FindSnapshot(root, snapshot->GetRsn()))
            {
                discards.Add(snapshot);
                continue;
            }
            pgd::Register(root, snapshot);
            IGpi* gpi = AsGpi(root.LookupComponent(snapshot->GetRsn()));
            // A snapshot stays registered even when no GPI has its RSN or it was saved at 0; only
            // the request is left out. The number check protects the cast below, where -1 would
            // become 4294967295.
            if (gpi && snapshot->GetState() == 1 && gpi->GetGpiNumber() >= 0)
            {
                QueueGpiChange(gpi->GetGpiComponent(), gpi->GetGpiDirection(),
                               static_cast<uint32_t>(gpi->GetGpiNumber()), eeGpiValue_Set, pgd::kStartupName,
                               snapshot->GetTime());
                ++replayed;
            }
        }
    });
    root.DisarmStateSave(eeStateSave_PersistentGPOs);
    return replayed;
}

void InstallStateKindServices()
{
    static std::mutex s_Mutex;
    std::lock_guard lock(s_Mutex);
    // The setter hands back the previous set, so the current one is obtained by installing an
    // empty set. The gaps are then filled and the result put back; the mutex keeps two callers
    // from interleaving these steps.
    CTransitoryStorageServices services = SetTransitoryStorageServices({});
    if (!services.gpiStateEntry)
        services.gpiStateEntry = &pgd::GpiStateEntry;
    if (!services.findGpi)
        services.findGpi = &pgd::FindGpiByRsn;
    if (!services.findPanelKey)
        services.findPanelKey = &pgd::FindPanelKeyByRsn;
    SetTransitoryStorageServices(services);
}

// On false, value and time are left as the caller set them.
bool FindPersistentGpoSnapshot(CMatrix& root, uint64_t gpiRsn, int32_t& value, uint64_t& time)
{
    CxLockGuard guard(&pgd::g_GpoSnapshotLock, CxLockGuard::eLockRead);
    const Transitory_GPIO_state* snapshot = pgd::FindSnapshot(root, RSN(gpiRsn));
    if (!snapshot)
        return false;
    value = snapshot->GetState();
    time = snapshot->GetTime();
    return true;
}
