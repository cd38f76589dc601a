/*
 * Saves signal locks and reporting events as whole objects and rebuilds them at load. The loaders
 * read a count, then take each object through the same admission: a tombstoned or already present
 * RSN is discarded, and what remains is registered in the model before it is put to use. Events
 * that were still open when saved are closed on the way in, stamped with the time of the load. The
 * archive context is created outside the store callback, so it outlives the reading or writing
 * that refers to it.
 */
#include "document/locks_and_alarms.h"

#include <vector>

#include "core/cx_archive.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "document/document_file.h"
#include "document/state_files.h"
#include "model/matrix.h"
#include "model/reporting_event.h"
#include "model/request_seam.h"
#include "model/signal_lock.h"

namespace locks_and_alarms_detail {

constexpr const char* kSystemRestart = "(System Restart)";

/// Full-object mode with `owned` as the one owned class, the timeline commissioner, loaded
/// components collected and not yet registered.
void PrepareArchive(CxArchive& ar, CDocumentArchiveContext& context, const CRuntimeClass* owned, bool loading)
{
    ar.AttachDocument(&context);
    ar.SetComponentMode();
    // Callers must pass the same class here as they later give to ReadOwnedObject.
    ar.AddOwnedClass(owned);
    if (loading)
        ar.SetCollectMode();
}

void TraceSaving(const CStateFileStore& store, EStateSaveKind kind)
{
    TracePlain("\vSaving: %s\v", store.StateFilePath(kind, "dat").c_str());
}

/// Registers a loaded component unless it is tombstoned or its RSN is taken; otherwise it is
/// withdrawn from the archive and discarded, with "<what> Detected: \"<description>\"" logged
/// when tombstoned.
bool Admit(CxArchive& ar, CMatrix& root, CMatrix_Component* component, const char* what,
           CStateLoadDiscards& discards)
{
    const RSN rsn = component->GetRsn();
    const bool tombstoned = root.IsTombstoned(rsn);
    // The lookup also catches an RSN repeated within the file: once the first object is
    // registered, the second is found as taken and dropped.
    if (!tombstoned && !root.LookupComponent(rsn))
    {
        ar.RegisterTree(component);
        return true;
    }
    ar.DropTree(component);
    // Only a tombstoned component is reported; one whose RSN is taken goes without a message. The
    // description has to be read before the component is handed to the discards.
    if (tombstoned)
        PostInformationLine(std::string(what) + " Detected: \"" + component->GetDescription() + "\"");
    discards.Add(component);
    return false;
}

}  // namespace locks_and_alarms_detail

namespace lad = locks_and_alarms_detail;

bool SaveSignalLocks(CMatrix& root, const CStateFileStore& store)
{
    CDocumentArchiveContext context(root, &root.GetTimelineCommissioner());
    const std::error_code ec = store.Save(eeStateSave_SignalLocks, kSignalLocksVersion, [&](CxArchive& ar) {
        lad::TraceSaving(store, eeStateSave_SignalLocks);
        lad::PrepareArchive(ar, context, CmSignal_Lock::GetThisClass(), false);
        CxLockGuard map(&g_ComponentMapLock, CxLockGuard::eLockRead);
        CmSignal_Lock::SerializeList(ar, &root);
    });
    return !ec;
}

int LoadSignalLocks(CMatrix& root, const CStateFileStore& store)
{
    int loaded = 0;
    // Declared before the context and outside the callback, so it is destroyed after both are
    // done.
    CStateLoadDiscards discards;
    CDocumentArchiveContext context(root, &root.GetTimelineCommissioner());
    store.Load(eeStateSave_SignalLocks, [&](CxArchive& ar, uint16_t) {
        lad::PrepareArchive(ar, context, CmSignal_Lock::GetThisClass(), true);
        const uint64_t count = ar.ReadCount(2);
        for (uint64_t i = 0; i < count; ++i)
        {
            auto* lock = static_cast<CmSignal_Lock*>(ar.ReadOwnedObject(CmSignal_Lock::GetThisClass()));
            // The null test must stay in front, as Admit reads the RSN straight away.
            if (!lock || !lad::Admit(ar, root, lock, "Tombstoned Lock", discards))
                continue;
            // Takes effect only once the lock is registered, so a discarded lock never acts on its
            // signal.
            lock->Apply();
            ++loaded;
        }
    });
    return loaded;
}

bool SaveReporting(CMatrix& root, const CStateFileStore& store)
{
    // The list is copied under its own lock, which is released before the map lock is taken, so
    // this function never holds the two together. The copy holds pointers, not objects, so the
    // events must stay alive until the save is done.
    std::vector<CMatrix_Component*> entries;
    {
        CxLockGuard guard(&root.GetReportingLock(), CxLockGuard::eLockRead);
        for (CMatrix_Component* entry : root.GetReportingEvents())
            entries.push_back(entry);
    }
    CDocumentArchiveContext context(root, &root.GetTimelineCommissioner());
    const std::error_code ec = store.Save(eeStateSave_Reporting, kReportingVersion, [&](CxArchive& ar) {
        lad::TraceSaving(store, eeStateSave_Reporting);
        lad::PrepareArchive(ar, context, CmReportingEvent::GetThisClass(), false);
        CxLockGuard map(&g_ComponentMapLock, CxLockGuard::eLockRead);
        // Count and objects come from the same copy, so they agree even if events are added to the
        // root's list meanwhile.
        ar.WriteCount(entries.size());
        for (const CMatrix_Component* entry : entries)
            ar.WriteObject(entry);
    });
    return !ec;
}

int LoadReporting(CMatrix& root, const CStateFileStore& store)
{
    int loaded = 0;
    CStateLoadDiscards discards;
    CDocumentArchiveContext context(root, &root.GetTimelineCommissioner());
    store.Load(eeStateSave_Reporting, [&](CxArchive& ar, uint16_t) {
        lad::PrepareArchive(ar, context, CmReportingEvent::GetThisClass(), true);
        // Taken once, so all events closed by this load share one cleared time.
        const uint64_t loadStart = GetPreciseTime();
        const uint64_t startMs = GetTimeMs64();
        const uint64_t count = ar.ReadCount(2);
        for (uint64_t i = 0; i < count; ++i)
        {
            auto* entry = static_cast<CmReportingEvent*>(ar.ReadOwnedObject(CmReportingEvent::GetThisClass()));
            if (!entry)
                continue;
            entry->SetSignalTime(0);  // no processing lock survives a restart
            // Raised but not cleared means still open. An event raised at 500 with cleared time 0
            // gets the flag, the load time and the restart text; one cleared at 700 keeps its
            // values.
            if (entry->GetRaisedTime() != 0 && entry->GetClearedTime() == 0)
            {
                entry->SetFlag(1);
                entry->SetClearedTime(loadStart);
                entry->SetText1(lad::kSystemRestart);
            }
            // Comes after the changes above, so an event is already in its final state when it is
            // registered and joins the reporting list.
            if (!lad::Admit(ar, root, entry, "Tombstoned Alarm", discards))
                continue;
            root.AddReportingEvent(entry);
            ++loaded;
        }
        TracePlain("\vLoad Time: %dms\v", static_cast<int>(GetTimeMs64() - startMs));
    });
    return loaded;
}
