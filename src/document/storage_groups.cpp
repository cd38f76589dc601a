/*
 * Keeps one snapshot per bin RSN in the root's map and list, and moves them to and from the state
 * file. Loading registers the file's snapshots, writes the newer ones back into their bins, then
 * passes each bin through UpdateStorageGroupSnapshot. That function arms a save when a snapshot is
 * new or changed. Where both locks are held here, the storage section is taken before the snapshot
 * lock; keep that order.
 */
#include "document/storage_groups.h"

#include <vector>

#include "core/cx_archive.h"
#include "core/read_write_lock.h"
#include "core/trace.h"
#include "document/state_files.h"
#include "model/matrix.h"
#include "model/storage_seam.h"
#include "model/transitory_storage.h"

namespace storage_groups_detail {

CxReadWriteLockObject g_StorageSnapshotLock;

/// Kind of the signal entries of the old record layout.
constexpr int32_t kOldSignalEntryKind = 1;
/// Bytes of the smallest old record: an RSN, a time, a 16-bit word and a count.
constexpr uint64_t kOldEntryBytes = 4;

// Takes no lock itself; both callers hold the snapshot lock exclusively.
Transitory_StorageBin* FindSnapshot(CMatrix& root, RSN rsn)
{
    return FindSnapshotIn<Transitory_StorageBin>(root.GetStorageSnapshotMap(), rsn);
}

void PrepareMap(CMatrix& root) { PrepareSnapshotMap(root.GetStorageSnapshotMap(), CMatrix::kRsnMapBuckets); }

/// Registers a loaded snapshot unless its bin has one (then it is deleted).
void RegisterLoaded(CMatrix& root, Transitory_StorageBin* snapshot, CStateLoadDiscards& discards)
{
    CxLockGuard guard(&g_StorageSnapshotLock, CxLockGuard::eLockWrite);
    // The first snapshot of an RSN wins, so a repeat in the file cannot replace it.
    if (FindSnapshot(root, snapshot->GetRsn()))
    {
        discards.Add(snapshot);
        return;
    }
    // Map and list must grow together: lookups use the map, while saving and restoring walk the
    // list.
    root.GetStorageSnapshotMap().SetAt(snapshot->GetRsn(), snapshot);
    root.GetStorageSnapshots().push_back(snapshot);
}

void ReadSnapshots(CxArchive& ar, CMatrix& root, CStateLoadDiscards& discards)
{
    const uint64_t count = ar.ReadCount(2);
    for (uint64_t i = 0; i < count; ++i)
        if (auto* snapshot =
                static_cast<Transitory_StorageBin*>(ar.ReadOwnedObject(Transitory_StorageBin::GetThisClass())))
            RegisterLoaded(root, snapshot, discards);
}

void ReadOldRecords(CxArchive& ar, CMatrix& root, CStateLoadDiscards& discards)
{
    for (;;)
    {
        RSN rsn;
        ar.ReadRsn(rsn);
        if (rsn.IsNull())
            return;
        uint64_t time = 0;
        uint16_t unused = 0;
        uint32_t entries = 0;
        ar >> time >> unused >> entries;
        // An entry takes at least the 4 bytes of its kind, so a count of 10 asks for 40 bytes
        // before the loop starts.
        ar.EnsureAvailable(entries, kOldEntryBytes);
        auto* snapshot = new Transitory_StorageBin(rsn, time);
        try
        {
            for (uint32_t e = 0; e < entries; ++e)
            {
                int32_t kind = 0;
                ar >> kind;
                // Other kinds have no further data, so the next read is already at the next entry.
                if (kind != kOldSignalEntryKind)
                    continue;
                auto* entry = new Transitory_StorageBinEntry_Signal;
                // Added before its fields are read, so that if a read throws the catch has only
                // the snapshot to delete.
                snapshot->AddEntry(entry);
                ar.ReadRsn(entry->target);
                ar.ReadRsn(entry->source);
                ar >> entry->indices;
            }
        }
        catch (...)
        {
            delete snapshot;
            throw;
        }
        // Outside the try, because a registered snapshot is in the root's list and deleting it
        // would leave a dangling pointer there.
        RegisterLoaded(root, snapshot, discards);
    }
}

std::vector<Transitory_StorageBin*> SnapshotList(CMatrix& root)
{
    // The pointers are copied under the lock so that the caller can restore bins without holding
    // it.
    CxLockGuard guard(&g_StorageSnapshotLock, CxLockGuard::eLockRead);
    std::vector<Transitory_StorageBin*> list;
    for (CObject* snapshot : root.GetStorageSnapshots())
        list.push_back(static_cast<Transitory_StorageBin*>(snapshot));
    return list;
}

}  // namespace storage_groups_detail

namespace sgd = storage_groups_detail;

void UpdateStorageGroupSnapshot(CMatrix& root, IStorageBin* bin)
{
    if (!bin)
        return;
    std::lock_guard section(GetStorageSection());  // the bin's entries are read
    bool changed = false;
    {
        // Exclusive even for an existing snapshot, since UpdateFrom may alter it and a save reads
        // snapshots under the shared lock.
        CxLockGuard guard(&sgd::g_StorageSnapshotLock, CxLockGuard::eLockWrite);
        Transitory_StorageBin* snapshot = sgd::FindSnapshot(root, bin->GetRsn());
        if (!snapshot)
        {
            sgd::PrepareMap(root);
            snapshot = new Transitory_StorageBin(*bin);
            snapshot->UpdateFrom(*bin);
            root.GetStorageSnapshotMap().SetAt(bin->GetRsn(), snapshot);
            root.GetStorageSnapshots().push_back(snapshot);
            changed = true;
        }
        else
        {
            changed = snapshot->UpdateFrom(*bin);
        }
    }
    // The save is scheduled after the snapshot lock is released.
    if (changed)
        root.ScheduleStorageGroupsSave();
}

bool SaveStorageGroups(CMatrix& root, const CStateFileStore& store)
{
    TracePlain("\vSave: StorageGroups\v");
    const std::error_code ec = store.Save(eeStateSave_StorageGroups, kStorageGroupsVersion, [&root](CxArchive& ar) {
        // One lock spans the count and the objects, so the two agree.
        CxLockGuard guard(&sgd::g_StorageSnapshotLock, CxLockGuard::eLockRead);
        const auto& snapshots = root.GetStorageSnapshots();
        ar.WriteCount(snapshots.size());
        for (const CObject* snapshot : snapshots)
            ar.WriteObject(snapshot);
    });
    return !ec;
}

int LoadStorageGroups(CMatrix& root, const CStateFileStore& store, bool skipFile)
{
    {
        // Needed here because RegisterLoaded inserts without preparing the map.
        CxLockGuard guard(&sgd::g_StorageSnapshotLock, CxLockGuard::eLockWrite);
        sgd::PrepareMap(root);
    }
    if (!skipFile)
    {
        CStateLoadDiscards discards;
        store.Load(eeStateSave_StorageGroups, [&](CxArchive& ar, uint16_t version) {
            if (version >= 2)
                sgd::ReadSnapshots(ar, root, discards);
            else
                sgd::ReadOldRecords(ar, root, discards);
        });
    }

    // Held to the end, and UpdateStorageGroupSnapshot locks it again on this thread, so the
    // section must be recursive.
    std::lock_guard section(GetStorageSection());
    int restored = 0;
    for (Transitory_StorageBin* snapshot : sgd::SnapshotList(root))
    {
        IStorageBin* bin = AsStorageBin(root.LookupComponent(snapshot->GetRsn()));
        // With a bin stamp of 100, a snapshot stamped 120 is restored and one stamped 100 is not.
        // A snapshot without a bin stays registered.
        if (bin && snapshot->GetStamp1() > bin->GetStamp1())
        {
            snapshot->RestoreInto(*bin);
            ++restored;
        }
    }
    std::vector<IStorageBin*> bins;
    for (CMatrix_Component* component : root.GetStorages())
        if (IStorageBin* bin = AsStorageBin(component))
            bins.push_back(bin);
    // Must follow the restore loop: run earlier, it would update a newer snapshot from the older
    // bin and lose the contents to restore.
    for (IStorageBin* bin : bins)
    {
        root.MarkComponentModified(bin->GetBinComponent(), bin->GetStamp1(), 0);
        UpdateStorageGroupSnapshot(root, bin);
    }
    return restored;
}

// Includes snapshots whose bin is gone, so the number can exceed that of the bins.
size_t CountStorageGroupSnapshots(CMatrix& root)
{
    CxLockGuard guard(&sgd::g_StorageSnapshotLock, CxLockGuard::eLockRead);
    return root.GetStorageSnapshots().size();
}
