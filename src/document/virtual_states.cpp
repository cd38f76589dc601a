/*
 * Keeps one snapshot per target signal of its connection state, writes the snapshots to a state
 * file and turns them back into connect tickets at load. The signal state calls
 * UpdateVirtualStateSnapshot through a service that InstallVirtualStateServices sets; it refreshes
 * the snapshot and arms the delayed save. LoadVirtualStates picks a reader by file version, and
 * the readers resolve stored references to signals and apply them. Map and list hold the same
 * snapshots and change together under g_VirtualStateLock. A per-thread flag keeps the refreshes
 * caused by a load from arming a new save.
 */
#include "document/virtual_states.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/cx_archive.h"
#include "core/read_write_lock.h"
#include "core/trace.h"
#include "document/state_files.h"
#include "engine/daily_log.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "model/virtual_signal_store.h"
#include "platform/file_util.h"

namespace {

/// Guards the snapshot registers of every root (map and list).
CxReadWriteLockObject g_VirtualStateLock;

/// Set while this thread applies a file: the refreshes that follow from it arm no save.
thread_local bool t_bApplyingFile = false;

// Callers hold g_VirtualStateLock, because the map may gain entries from another thread.
CMatrix_VirtualSignalStore* FindSnapshot(CMatrix& root, RSN rsn)
{
    return FindSnapshotIn<CMatrix_VirtualSignalStore>(root.GetVirtualStateMap(), rsn);
}

// Runs under the write lock and before the first lookup or insertion in the root's map.
void PrepareMap(CMatrix& root) { PrepareSnapshotMap(root.GetVirtualStateMap(), CMatrix::kRsnMapBuckets); }

CmSignal* AsSignal(CMatrix_Component* component) { return DynamicDowncast<CmSignal>(component); }

/// The signal a stored RSN names in the flat formats: null for 0, an unknown number or a
/// component of another class.
CmSignal* ReadSignalReference(CxArchive& ar, CMatrix& root)
{
    RSN rsn;
    ar.ReadRsn(rsn);
    return rsn.IsNull() ? nullptr : root.LookupRsnAs<CmSignal>(rsn);
}

/// Applies a source pair to a target as a connect ticket of `requestTime` (step d without the
/// pool-handle case when `sources` is null).
void ApplyToSignal(CmSignal* signal, CmSignal* source, CmSignal* upstream, uint64_t requestTime,
                   const std::vector<CmSignal*>* sources)
{
    // The ticket carries the stored time, not the current one, so the state sees the change as
    // made when it was first requested.
    CmSignal_State* state = signal->GetState();
    CxTicket_Connect ticket(requestTime);
    static const std::vector<CmSignal*> kNone;
    if (signal->IsPoolHandleSignal())
    {
        // A pool-handle signal takes the stored sources only if they are strictly newer: with a
        // state time of 500, a stored 500 is left out and 501 is applied. The flat format passes
        // no list and so leaves such signals untouched.
        if (sources && state->GetRequestTime() < requestTime)
            state->SyncVirtualSources(&ticket, upstream, *sources);
        return;
    }
    if (signal->IsVirtual())
    {
        // A virtual signal is driven by its source list; the single source is not used, and a
        // missing list counts as an empty one.
        state->SyncVirtualSources(&ticket, upstream, sources ? *sources : kNone);
        return;
    }
    // On a zone-synchronised layer the connect is followed by SetSource with the same ticket, so
    // that the source itself is set as well.
    state->ApplyConnect(&ticket, source, upstream);
    if (CmLayer* layer = signal->GetLayer(); layer && layer->IsZoneSynchronized())
        state->SetSource(&ticket, source);
}

/// Resolves a reference: `resolved` tells whether it named nothing or something found.
CmSignal* ResolveReference(CMatrix& root, CmSignal_Transfer& reference, bool& resolved)
{
    if (reference.GetKind() == CmSignal_Transfer::eeTransfer_None)
    {
        // "No source" is a valid stored state and must be applied as null, whereas a reference
        // that finds no signal holds the snapshot back.
        resolved = true;
        return nullptr;
    }
    CmSignal* signal = AsSignal(reference.Resolve(root));
    resolved = signal != nullptr;
    return signal;
}

/// Version 5 and above: snapshot objects, registered and applied in file order.
void LoadSnapshots(CxArchive& ar, CMatrix& root, uint64_t loadTime, int& applied, CStateLoadDiscards& discards)
{
    const uint64_t count = ar.ReadCount(2);
    for (uint64_t i = 0; i < count; ++i)
    {
        auto* snapshot = static_cast<CMatrix_VirtualSignalStore*>(
            ar.ReadOwnedObject(CMatrix_VirtualSignalStore::GetThisClass()));
        if (!snapshot)
            continue;
        bool signalResolved = false;
        bool sourceResolved = false;
        bool upstreamResolved = false;
        CmSignal* signal = ResolveReference(root, snapshot->SignalReference(), signalResolved);
        CmSignal* source = ResolveReference(root, snapshot->SourceReference(), sourceResolved);
        CmSignal* upstream = ResolveReference(root, snapshot->UpstreamReference(), upstreamResolved);
        std::vector<CmSignal*> sources;
        // Members that no longer resolve are dropped from the list; unlike a missing source or
        // upstream, they don't stop the snapshot from being applied.
        for (CmSignal_Transfer& member : snapshot->VirtualSources())
            if (CmSignal* resolvedMember = AsSignal(member.Resolve(root)))
                sources.push_back(resolvedMember);

        // The key comes from the stored reference, not from the signal found, so a snapshot whose
        // signal is missing can still be registered.
        const RSN rsn = snapshot->GetSignalReference().GetComponentRsn();
        {
            // The lock covers just the registration. It must be free again before ApplyToSignal,
            // whose refreshes take it in UpdateVirtualStateSnapshot.
            CxLockGuard guard(&g_VirtualStateLock, CxLockGuard::eLockWrite);
            if (FindSnapshot(root, rsn))
            {
                discards.Add(snapshot);  // a second snapshot of the same signal
                continue;
            }
            root.GetVirtualStateMap().SetAt(rsn, snapshot);
            root.GetVirtualStates().push_back(snapshot);
        }
        if (!signal)
        {
            // The snapshot stays in map and list, so the next save writes it again instead of
            // losing it.
            snapshot->SetUnresolvedSince(loadTime);
            continue;
        }
        signal->Touch(0, 2);
        // Nothing is applied in part: one unresolved source or upstream leaves the connection of
        // the signal as it was.
        if (!sourceResolved || !upstreamResolved)
        {
            snapshot->SetUnresolvedSince(loadTime);
            continue;
        }
        // With a load time of 1,000,000,000 the limit is 1,600,000,000: a stored 2,000,000,000 is
        // cut to that, a stored 1,500,000,000 passes unchanged.
        const uint64_t requestTime = std::min(snapshot->GetRequestTime(), loadTime + kVirtualStateFutureCap);
        ApplyToSignal(signal, source, upstream, requestTime, &sources);
        ++applied;
    }
}

/// Version 4: flat records up to the first target that is null or names no signal.
void LoadFlatRecords(CxArchive& ar, CMatrix& root, int& applied)
{
    // There is no count in this format; a target that is null or unknown is the end mark.
    for (;;)
    {
        CmSignal* target = ReadSignalReference(ar, root);
        if (!target)
            return;
        uint64_t reportTime = 0;
        uint64_t requestTime = 0;
        // Read to keep the stream in step; the report time is not applied.
        ar >> reportTime;
        CmSignal* source = ReadSignalReference(ar, root);
        ar >> requestTime;
        CmSignal* upstream = ReadSignalReference(ar, root);
        ApplyToSignal(target, source, upstream, requestTime, nullptr);
        ++applied;
    }
}

/// Versions 0 to 3: groups of pairs, then pairs that are read and ignored.
void LoadGroups(CxArchive& ar, CMatrix& root, uint16_t version, int& applied)
{
    for (;;)
    {
        RSN head;
        ar.ReadRsn(head);
        // The head serves as the end mark of the section; its signal is not connected to anything.
        if (head.IsNull() || !root.LookupComponent(head))
            break;
        CmSignal* upstream = ReadSignalReference(ar, root);
        uint64_t requestTime = 0;
        // Files of versions 0 and 1 hold no time here, so their tickets carry request time 0.
        if (version >= 2)
            ar >> requestTime;
        // Upstream and time are shared by the group's pairs; a null or unknown target closes the
        // group and the next head follows.
        for (;;)
        {
            CmSignal* target = ReadSignalReference(ar, root);
            if (!target)
                break;
            CmSignal* source = ReadSignalReference(ar, root);
            CxTicket_Connect ticket(requestTime);
            target->GetState()->ApplyConnect(&ticket, source, upstream);
            ++applied;
        }
    }
    for (;;)
    {
        RSN first;
        ar.ReadRsn(first);
        if (first.IsNull() || !root.LookupComponent(first))
            break;
        RSN second;
        ar.ReadRsn(second);
        // Version 3 appends a time to each pair. Left unread, its bytes would be taken for the
        // next RSN.
        if (version >= 3)
        {
            uint64_t time = 0;
            ar >> time;
        }
    }
}

}  // namespace

void UpdateVirtualStateSnapshot(CmSignal* signal)
{
    if (!signal || !signal->IsTarget())
        return;
    CMatrix* root = signal->GetMatrix();
    if (!root)
        return;
    // Kept outside the locked block so that the save is armed after the lock is released.
    bool changed = false;
    {
        CxLockGuard guard(&g_VirtualStateLock, CxLockGuard::eLockWrite);
        PrepareMap(*root);
        CMatrix_VirtualSignalStore* snapshot = FindSnapshot(*root, signal->GetRsn());
        if (!snapshot)
        {
            snapshot = new CMatrix_VirtualSignalStore(signal);
            root->GetVirtualStateMap().SetAt(signal->GetRsn(), snapshot);
            root->GetVirtualStates().push_back(snapshot);
        }
        // Capture reports whether a reference or time differs from what the snapshot held, so
        // repeating the same state costs no save.
        changed = snapshot->Capture(signal);
    }
    // The flag is per thread: a change made on another thread during a load still arms the save.
    if (changed && !t_bApplyingFile)
        root->ArmStateSave(eeStateSave_VirtualStates);
}

void InstallVirtualStateServices()
{
    // The whole service table is read, one entry replaced and the table set again, which keeps the
    // other services installed.
    CmSignalStateServices services = GetSignalStateServices();
    if (services.storeVirtualState == &UpdateVirtualStateSnapshot)
        return;
    services.storeVirtualState = &UpdateVirtualStateSnapshot;
    SetSignalStateServices(services);
}

bool SaveVirtualStates(CMatrix& root, const CStateFileStore& store)
{
    const std::error_code ec = store.Save(eeStateSave_VirtualStates, kVirtualStatesVersion, [&root](CxArchive& ar) {
        // Held from the count to the last object, so the number written matches the snapshots that
        // follow.
        CxLockGuard guard(&g_VirtualStateLock, CxLockGuard::eLockRead);
        const auto& snapshots = root.GetVirtualStates();
        ar.WriteCount(snapshots.size());
        for (const CObject* snapshot : snapshots)
            ar.WriteObject(snapshot);
    });
    return !ec;
}

int LoadVirtualStates(CMatrix& root, const CStateFileStore& store, uint64_t loadTime)
{
    {
        // Prepared here because LoadSnapshots looks up and inserts without doing so itself.
        CxLockGuard guard(&g_VirtualStateLock, CxLockGuard::eLockWrite);
        PrepareMap(root);
    }
    int applied = 0;
    // The former value is put back afterwards, so a load nested in another doesn't clear the outer
    // one's flag.
    const bool previous = t_bApplyingFile;
    t_bApplyingFile = true;
    // Declared outside the callback so that duplicates outlive the archive, whose stream could
    // still refer back to them.
    CStateLoadDiscards discards;
    const CStateFileStore::ELoad result = store.Load(eeStateSave_VirtualStates, [&](CxArchive& ar, uint16_t version) {
        if (version >= 5)
            LoadSnapshots(ar, root, loadTime, applied, discards);
        else if (version == 4)
            LoadFlatRecords(ar, root, applied);
        else
            LoadGroups(ar, root, version, applied);
    });
    t_bApplyingFile = previous;
    if (result == CStateFileStore::ELoad::Damaged)
    {
        // Said by the load; the damaged file stays as it is, aside, before a save replaces it.
        const std::filesystem::path path = store.StateFilePath(eeStateSave_VirtualStates, "dat");
        std::error_code kept;
        const std::filesystem::path copy = platform::KeepDamagedFile(path, std::chrono::system_clock::now(), kept);
        // An empty path means that no copy was kept; the line then gives the reason from the error
        // code.
        const std::string line = copy.empty() ? "\"" + path.string() + "\" not kept aside: " + kept.message()
                                              : "\"" + path.string() + "\" kept as \"" + copy.filename().string() + "\"";
        QueueInformationLine(line);
        TraceAlert("*** %s\v", line.c_str());
    }
    // After damage this still counts what was applied before the reading stopped.
    return applied;
}
