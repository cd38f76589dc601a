// What the preset requests and the storage-group snapshots use of storage bins (presets). The
// storage subsystem implements IStorageBin on its bin class (CMatrix_StorageBin); the
// configuration's storage list holds bins and folders as components, and AsStorageBin finds
// the bins (folders do not answer). The bin's first stamp is its change time and its second
// stamp the time it was last saved (ITransitoryStorageBin).
//
// The storage section: one process-wide recursive critical section under which recall, save,
// phase triggers, status evaluation and every change of a bin's entries run. It is the
// outermost of the storage locks: a caller takes it before the snapshot register's lock and
// before a snapshot's own lock, never while it holds either. Code that runs under a signal's
// lock (change notifications) never takes it.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/matrix_component.h"
#include "model/transitory_storage.h"

class IStorageBin : public ITransitoryStorageBin
{
public:
    /// The bin as a configuration component.
    virtual CMatrix_Component* GetBinComponent() = 0;
    /// The preset operations of the queued requests; they run on the "Requests" thread.
    /// Operation 0: false when the load was dropped because a recall of the bin is pending.
    virtual bool RecallEntries(CMatrix_Component* requester, int32_t mode) = 0;
    /// Operation 1 into `box` (a boxing box; anything else counts as none).
    virtual bool RecallEntriesIntoBox(CMatrix_Component* requester, CMatrix_Component* box, int32_t mode) = 0;
    /// Operations 2 (no requester, no box) and 3 (from `box`).
    virtual void CaptureEntries(CMatrix_Component* requester, CMatrix_Component* box) = 0;

protected:
    ~IStorageBin() = default;
};

/// The bin behind a component, or null (also for storage folders).
inline IStorageBin* AsStorageBin(CMatrix_Component* component) { return dynamic_cast<IStorageBin*>(component); }

/// The storage section (see the file comment).
std::recursive_mutex& GetStorageSection();
