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
#include <string>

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

class CMatrix;
class CMatrix_ComponentCommand;
class CmSignal;

/// One stored entry of a bin as a panel's recording reads and writes it.
struct SStoredEntry
{
    enum class EKind
    {
        Connect,           // CMatrix_StoreSignal
        Gpi,               // CMatrix_StoreGPI
        SecondaryCommand,  // CMatrix_StoreSecondaryCommand
        Other,
    };
    /// Stored GPI actions.
    enum EGpiAction : int32_t
    {
        eeGpiAction_Clear = 1,
        eeGpiAction_Set = 2,
        eeGpiAction_Toggle = 3,
        eeGpiAction_Pulse = 4,
        eeGpiAction_SetClear = 5,
    };
    /// The flag word a new stored entry gets (phase bits 0x200 and 0x400).
    static constexpr uint32_t kDefaultFlags = 1536;

    EKind kind = EKind::Other;
    uint32_t flags = kDefaultFlags;
    CmSignal* target = nullptr;   // Connect
    CmSignal* source = nullptr;   // Connect
    int32_t maskLow = -1;         // Connect: the layer mask's halves
    int32_t maskHigh = -1;
    CMatrix_Component* gpi = nullptr;        // Gpi
    int32_t action = eeGpiAction_SetClear;   // Gpi
    CMatrix_Component* component = nullptr;  // SecondaryCommand: whose command it stores
};

/// A storage bin as a panel's recording edits it (the storage subsystem implements it on its bin
/// class, CMatrix_StorageBin; AsRecordingBin finds it).
class IRecordingBin
{
public:
    virtual CMatrix_Component* GetRecordingBinComponent() = 0;
    virtual int GetStoredCount() const = 0;
    /// Entry `index` as a record (kind Other for kinds a recording never writes).
    virtual SStoredEntry GetStored(int index) const = 0;
    /// Writes the flags, the source, the mask halves and the action of entry `index`; its kind
    /// and target stay.
    virtual void UpdateStored(int index, const SStoredEntry& entry) = 0;
    /// Removes and deletes entry `index`.
    virtual void RemoveStored(int index) = 0;
    /// Appends a new stored entry; a secondary command entry holds a copy of `command`.
    virtual void AppendStored(const SStoredEntry& entry, CMatrix_ComponentCommand* command) = 0;
    /// Removes and deletes every entry.
    virtual void ClearStored() = 0;
    /// Clears this bin, then moves every entry of `other` into it (`other` is left empty).
    virtual void TakeStoredFrom(IRecordingBin& other) = 0;
    /// Marks the bin as filled by a panel recording.
    virtual void SetRecorded(bool recorded) = 0;
    virtual void RenameBin(const std::string& name) = 0;
    /// Takes the bin out of the configuration and deletes it.
    virtual void DeleteBin() = 0;

protected:
    ~IRecordingBin() = default;
};

/// A storage folder (CMatrix_Storage) as panel keys use it (the storage subsystem implements it;
/// AsStorageFolder finds it).
class IStorageFolder
{
public:
    virtual CMatrix_Component* GetFolderComponent() = 0;
    /// The folder's bin, created in the folder on first use.
    virtual IRecordingBin* GetOrCreateRecordingBin() = 0;
    /// "Save": a queued save of the current state into the folder's bin, by `requester`.
    virtual void SaveState(CMatrix_Component* requester) = 0;
    /// A queued recall of the folder's bin in `mode`, by `requester`.
    virtual void Recall(CMatrix_Component* requester, int32_t mode) = 0;
    /// The parent folder (null at the top).
    virtual CMatrix_Component* GetParentFolder() const = 0;

protected:
    ~IStorageFolder() = default;
};

inline IRecordingBin* AsRecordingBin(CMatrix_Component* component) { return dynamic_cast<IRecordingBin*>(component); }
inline IStorageFolder* AsStorageFolder(CMatrix_Component* component) { return dynamic_cast<IStorageFolder*>(component); }

/// What panel recordings need of the storage subsystem that no bin answers. Missing entry: no
/// scratch bin is made (a recording into one does not start).
struct CStorageRecordingServices
{
    /// A new bin of the configuration that is in no folder.
    IRecordingBin* (*createScratchBin)(CMatrix& root) = nullptr;
};

/// Installs the services and returns the ones before.
CStorageRecordingServices SetStorageRecordingServices(const CStorageRecordingServices& services);
CStorageRecordingServices GetStorageRecordingServices();
