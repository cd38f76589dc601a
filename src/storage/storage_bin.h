// CMatrix_StorageBin ("Storage Disk"): a preset, an ordered list of stored entries saved from
// the live state and recalled later. A bin is a node of the storage tree (usually a folder's
// default bin); its saves and recalls run as queued storage requests on the "Requests" thread.
//
// Recall span:
//
//     idle ──RecallEntries──> pending (5 s deadline) ──last connect done / no connect entry /
//                                                      found active / deadline──> idle
//
// Status: 200 ms after any change notification of an entry, after a recall or a save, and
// 5000 ms after a recall, EvaluateStatus compares the entries with the live state (active).
// Notification kinds a bin raises: 9 recall started, 10 recall ended, 2 active or pending
// changed.
//
// Locks: recall, capture, phase triggers, status evaluation and every change of the entries run
// under the storage section (model/storage_seam.h). Change notifications arrive under the
// notifying signal's lock; they only move the update timer.
//
// Stored form (after the folder part, storage_folder.h): MapObjectIfLegacy, version byte 2,
// recorded (byte, from version 2), entries (from version 1: count, each written in full). The
// RSN form: the folder part, version byte 2, recorded, a 32-bit slot count, then per slot a
// 16-bit 0 for none or the entry's class and its RSN form.
//
// Sync record (IServerSync::WriteSyncRecord): uint16 0x4403, uint16 version 2, uint64 change
// stamp, the snapshot (Transitory_StorageBin) as an object. Box file (".tqzStore" part): uint16
// 0, the configuration's identity (16 raw bytes), the snapshot as an object.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/component_pointer.h"
#include "model/storage_seam.h"
#include "model/transitory_storage.h"
#include "storage/storage_folder.h"
#include "storage/stored_entry.h"

class CMatrix_StoreSignal;
class CmSignal;
class CTimeline_Timer;

/// What the partner-server link uses of a bin.
class IServerSync
{
public:
    /// Kind and version of the record.
    static constexpr uint16_t kRecordKind = 0x4403;
    static constexpr uint16_t kRecordVersion = 2;
    /// Weight of one record in a batch.
    static constexpr int32_t kRecordWeight = 32;

    /// Writes the record when storing (returns its weight); 0 and nothing when loading.
    virtual int32_t WriteSyncRecord(CArchive& ar) = 0;
    /// False (no use of its own).
    virtual bool IsSyncHeld() const = 0;
    /// Replaces this bin's entries by the other's (which ends up empty); stamps this bin saved.
    virtual void TakeEntriesFrom(CMatrix_StorageBin* other) = 0;
    /// Moves the other's entries to the end of this bin's (no stamp).
    virtual void AppendEntriesFrom(CMatrix_StorageBin* other) = 0;
    /// A new bin (no parent, no name) with clones of the entries.
    virtual CMatrix_StorageBin* CloneBin() const = 0;

protected:
    ~IServerSync() = default;
};

/// Error code of a box file of another configuration.
inline constexpr int32_t kBoxFileOtherConfiguration = 612;
/// Its text (string 612).
inline constexpr const char* kBoxFileOtherConfigurationText =
    "Die zu ladende datei past nicht zur aktuellen konfiguration";

class CMatrix_StorageBin : public CMatrix_Storage, public IServerSync, public IStorageBin, public IRecordingBin
{
    MV_DECLARE_SERIAL(CMatrix_StorageBin)

public:
    static constexpr uint8_t kBinVersion = 2;
    static constexpr size_t kPoolBlock = 1000;
    /// The pending span of a recall and the status delays.
    static constexpr uint64_t kPendingSpan = 50'000'000;  // 5 s in 100 ns
    static constexpr uint32_t kUpdateDelayMs = 200;
    static constexpr uint32_t kPendingDelayMs = 5000;
    static constexpr int32_t kTimerOrder = -999;
    /// Notification kinds.
    static constexpr uint32_t kNotifyRecallStarted = 9;
    static constexpr uint32_t kNotifyRecallEnded = 10;
    static constexpr uint32_t kNotifyStatus = 2;

    CMatrix_StorageBin();
    explicit CMatrix_StorageBin(CCommissioner* commissioner);
    ~CMatrix_StorageBin() override;

    static void* operator new(size_t size);
    static void operator delete(void* pointer, size_t size);

    // --- entries -------------------------------------------------------------------------------

    /// Sets the entry's owner and appends it (the bin holds it from now on).
    void AddStoreEntry(CMatrix_Store* entry);
    CMatrix_Store* GetStoreEntry(int index) const;
    int GetStoreEntryCount() const;
    /// AddStoreEntry for each, the array grown once.
    void AppendStoreEntries(const std::vector<CMatrix_Store*>& entries);
    /// Sets a slot (the array grows to reach it); null empties it.
    void SetStoreEntryAt(int index, CMatrix_Store* entry);
    /// Empties the first slot that holds the entry; false when none does.
    bool RemoveStoreEntry(CMatrix_Store* entry);
    bool IsRecorded() const { return m_bRecorded; }
    void SetRecorded(bool recorded) override { m_bRecorded = recorded; }

    // --- a panel's recording (IRecordingBin; storage_recording.cpp) -----------------------------

    CMatrix_Component* GetRecordingBinComponent() override { return this; }
    int GetStoredCount() const override { return GetStoreEntryCount(); }
    SStoredEntry GetStored(int index) const override;
    void UpdateStored(int index, const SStoredEntry& entry) override;
    void RemoveStored(int index) override;
    void AppendStored(const SStoredEntry& entry, CMatrix_ComponentCommand* command) override;
    void ClearStored() override { ClearEntries(); }
    /// TakeEntriesFrom for a bin; nothing for another kind of recording bin.
    void TakeStoredFrom(IRecordingBin& other) override;
    void RenameBin(const std::string& name) override { Rename(name); }
    void DeleteBin() override { Delete(); }

    /// A bin of the configuration in no folder (a panel recording's scratch bin).
    static CMatrix_StorageBin* CreateScratch(CMatrix& root);

    // --- the node operations -------------------------------------------------------------------

    void OnTimelinePhase(CMatrix_Component* requester, int32_t eventKind, int32_t code, int32_t reserved) override;
    /// The pending flag is set and the deadline not reached.
    bool IsRecallPending() const override;
    bool IsActive() const override { return m_bActive.load(); }
    bool IsEmpty() const override;
    bool IsFolder() const override { return false; }
    /// Empties the entries (handed to the deferred deletion) and clears recorded.
    void ClearEntries() override;
    bool HasDefaultBin() const override { return true; }
    /// The parent's; false without one.
    bool CanSave() const override;
    void Load(CMatrix_Component* requester, int32_t mode) override;
    void LoadIntoBox(CMatrix_Component* requester, CBoxing_Box* box, int32_t mode) override;
    void Save(CMatrix_Component* requester) override;
    void SaveFromBox(CMatrix_Component* requester, CBoxing_Box* box) override;
    CMatrix_StorageBin* GetDefaultBin() override { return this; }

    // --- recall, save, status (the queued requests) --------------------------------------------

    bool RecallEntries(CMatrix_Component* requester, int32_t mode) override;
    bool RecallEntriesIntoBox(CMatrix_Component* requester, CMatrix_Component* box, int32_t mode) override;
    void CaptureEntries(CMatrix_Component* requester, CMatrix_Component* box) override;
    /// Compares the entries with the live state; notifies kind 2 when active or pending changed.
    void EvaluateStatus();
    /// Ends the pending span: last requester forgotten, kind 10 on the bin and its parent.
    void ClearPending();
    /// Saved now, stamped, hint 52, the configuration's snapshot refreshed.
    void StampSaved();
    uint64_t GetSavedTime() const { return GetSavedTimeValue(); }
    /// The timers (null until first used).
    std::shared_ptr<CTimeline_Timer> GetUpdateTimer() const;
    std::shared_ptr<CTimeline_Timer> GetPendingTimer() const;

    // --- copies --------------------------------------------------------------------------------

    /// A new snapshot of the bin, filled from it.
    std::shared_ptr<Transitory_StorageBin> MakeSnapshot() const;
    /// The bin's part of a box file (storing only).
    void WriteBoxFile(CArchive& ar) const;
    /// Reads a box file's bin part (loading only); another configuration's file gives null and
    /// `error` 612 (kBoxFileOtherConfiguration). Only the snapshot classes are created.
    static std::unique_ptr<Transitory_StorageBin> ReadBoxFile(CArchive& ar, CMatrix& root, int32_t& error);

    int32_t WriteSyncRecord(CArchive& ar) override;
    bool IsSyncHeld() const override { return false; }
    void TakeEntriesFrom(CMatrix_StorageBin* other) override;
    void AppendEntriesFrom(CMatrix_StorageBin* other) override;
    CMatrix_StorageBin* CloneBin() const override;
    std::shared_ptr<Transitory_StorageBin> GetLastSnapshot() const;

    // --- ITransitoryStorageBin / IStorageBin ---------------------------------------------------

    RSN GetRsn() const override { return CMatrix_Component::GetRsn(); }
    /// The change time.
    uint64_t GetStamp1() const override;
    /// The saved time.
    uint64_t GetStamp2() const override { return GetSavedTimeValue(); }
    CMatrix_Component* GetPrimaryReference() const override { return GetParent(); }
    std::string GetText(int index) const override;
    bool GetFlag() const override { return m_bRecorded; }
    /// A change time of 0 leaves the bin's.
    void SetStamps(uint64_t stamp1, uint64_t stamp2) override;
    void SetText(int index, const std::string& text) override;
    void SetFlag(bool flag) override { m_bRecorded = flag; }
    int GetEntryCount() const override { return GetStoreEntryCount(); }
    CMatrix_Component* GetEntry(int index) const override { return GetStoreEntry(index); }
    void RemoveEntries() override { ClearEntries(); }
    void AddEntry(CMatrix_Component* store) override;
    CMatrix* GetMatrix() const override { return CMatrix_Component::GetMatrix(); }
    CMatrix_Component* GetBinComponent() override { return this; }

    // --- component operations ------------------------------------------------------------------

    void Serialize(CArchive& ar) override;
    void SerializeByRsn(CArchive& ar);
    /// "Storage Disk".
    std::string GetTypeName() const override;
    /// "<folder>.default", "<folder>.default (<name>)" for a default bin; else the name.
    std::string GetShortName() const override;
    /// Any notification of an entry moves the update timer to 200 ms from now.
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer) override;
    /// "Load\nSave", with a bound space "Load°\nSave°".
    bool GetCommandNames(CMatrix_Component* asking, std::string& names) const override;
    void ExecuteCommand(CMatrix_Component* requester, const std::string& command, int32_t origin) override;
    /// Node 8578: name 8481, empty 16414, saved time 8579, entries 8215 of nodes 8216 (text 8477).
    void ExportExpress(CExpressNode* parent) override;
    /// The last connect of a recall is done: the last requester hears of it, the span ends.
    void OnConnectDone(CMatrix_Component* target, CMatrix_Component* source, int32_t result) override;

private:
    /// A non-empty entry as a recall sees it. `connect` is set for a connect entry of a plain
    /// load (into a box every entry recalls as itself), with its signals and the slot mask it is
    /// recalled with: the stored one, narrowed by the slot pass.
    struct SRecallItem
    {
        CMatrix_Store* entry = nullptr;
        CMatrix_StoreSignal* connect = nullptr;
        CmSignal* target = nullptr;
        CmSignal* source = nullptr;
        uint64_t mask = ~uint64_t{0};
        bool hasDevice = false;  // its target or source is a slot of a pseudo device
    };

    /// The recall of both queued operations (`box` null: a plain load with the slot pass).
    bool Recall(CMatrix_Component* requester, CBoxing_Box* box, int32_t mode);
    /// The non-empty entries in order; `last` the index of the last connect entry (boxed ones
    /// count into a box), -1 for none; `anyDevice` whether an item has a pseudo device.
    std::vector<SRecallItem> GatherRecall(const CBoxing_Box* box, int& last, bool& anyDevice) const;
    /// Clears the bits of the slot pass in the items' masks (the stored masks stay).
    static void SlotPass(std::vector<SRecallItem>& items);
    /// Moves (or makes) the timer to `delayMs` from now.
    void RestartTimer(std::shared_ptr<CTimeline_Timer>& timer, const char* label, uint32_t delayMs);
    /// Kind `kind` on the bin and its parent.
    void NotifyWithParent(uint32_t kind);
    /// Moves the other's entries to the end (under the section); the other ends up empty.
    void MoveEntriesFrom(CMatrix_StorageBin& other);
    /// Sets this bin as owner of every entry.
    void AdoptEntries();
    /// Makes `entries` the bin's (under the section) and deletes the ones it held before: those
    /// of `unused` when given (the rest are among `entries`), else all of them.
    void ReplaceEntries(const std::vector<CMatrix_Store*>& entries, const std::vector<CMatrix_Store*>* unused);

    std::shared_ptr<Transitory_StorageBin> m_pLastSnapshot;  // storage section
    CComponentPointerArray<CMatrix_Store> m_Entries{this, eeComponentPointer_Watch};
    bool m_bRecorded = false;
    mutable std::mutex m_TimerLock;  // the two timer pointers
    std::shared_ptr<CTimeline_Timer> m_pUpdateTimer;
    std::shared_ptr<CTimeline_Timer> m_pPendingTimer;
    CComponentPointer<CMatrix_Component> m_LastRequester{this, eeComponentPointer_Refer};
    std::atomic<bool> m_bActive{false};
    std::atomic<bool> m_bRecallPending{false};
    std::atomic<bool> m_bPendingReported{false};
    std::atomic<uint64_t> m_RecallDeadline{0};
};

/// A received sync record: the snapshot of a record of kind 0x4403 version 2, else null (read
/// no further). Only the snapshot classes are created.
std::shared_ptr<Transitory_StorageBin> ReadServerSyncRecord(CArchive& ar);

/// The bin behind a component, or null.
inline CMatrix_StorageBin* AsBin(CObject* object)
{
    return object && object->IsKindOf(CMatrix_StorageBin::GetThisClass()) ? static_cast<CMatrix_StorageBin*>(object)
                                                                           : nullptr;
}
