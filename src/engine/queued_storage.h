// Preset (storage) requests: loading a preset switches many signals at once and saving one
// captures their state, so both run as CQueued_Storage requests on the "Requests" thread,
// ordered with the connects. Loads run only on the zone master; every other server forwards
// them to the partners (entry 0x440C, delegation code 1) and only reports them. Saves run where
// they are asked for. A sync applies a copy of a bin received from a partner when it is newer.
//
// Report (nothing when suppressed):
//
//     "%s %s%s\r\n"          stamp, requester ("via View" without one), suffix:
//                            " - delegated (%d)", else " [forwarded from \\%s]" (requester dropped)
//     "   - Load: %s\r\n"    ("Load: %s into %s", "Save: %s", "Save: %s from %s", "Sync: %s";
//                            "{error}" for a missing bin or component; a load the bin dropped
//                            because a recall of it was pending ends " - dropped (recall pending)")
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/component_pointer.h"
#include "core/matrix_component.h"
#include "engine/queued.h"

class Transitory_StorageBin;

/// Operations of a preset request.
enum EStorageOperation : int32_t
{
    eeStorage_Load = 0,
    eeStorage_LoadInto = 1,
    eeStorage_Save = 2,
    eeStorage_SaveFrom = 3,
    eeStorage_Sync = 4,
};

class CQueued_Storage : public CQueued
{
    MV_DECLARE_DYNAMIC(CQueued_Storage)

public:
    MV_DECLARE_QUEUED_POOL()

    /// Mode of saves and syncs.
    static constexpr int32_t kSaveMode = 6;

    CQueued_Storage(int32_t operation, CMatrix_Component* requester, CMatrix_Component* bin,
                    CMatrix_Component* second, int32_t mode);

    /// Operations 0 to 3 call the bin's preset operation (nothing without a bin); 4 syncs under
    /// the storage section.
    void Execute() override;
    void WriteReport(CxLogFile* file) override;
    std::string FormatReport() const;

    int32_t GetOperation() const { return m_Operation; }
    CMatrix_Component* GetRequester() const { return m_Requester.Get(); }
    CMatrix_Component* GetBin() const { return m_Bin.Get(); }
    CMatrix_Component* GetSecond() const { return m_Second.Get(); }
    int32_t GetMode() const { return m_Mode; }
    /// The copy received from a partner (sync only).
    void SetReceivedBin(std::shared_ptr<Transitory_StorageBin> bin) { m_pReceived = std::move(bin); }

private:
    /// Finds the configuration's bin of the received copy's RSN and restores the copy into it
    /// when the copy is strictly newer.
    void Sync();

    int32_t m_Operation = eeStorage_Load;
    CComponentPointer<CMatrix_Component> m_Requester;
    CComponentPointer<CMatrix_Component> m_Bin;
    CComponentPointer<CMatrix_Component> m_Second;
    int32_t m_Mode = 0;
    bool m_bDropped = false;  // the bin dropped the load (a recall was pending)
    std::shared_ptr<Transitory_StorageBin> m_pReceived;
};

// --- builders (operations 0 to 3 do nothing without their bin, or second component) -----------------

void QueueStorageLoad(CMatrix_Component* requester, CMatrix_Component* bin, int32_t mode);
void QueueStorageLoadInto(CMatrix_Component* requester, CMatrix_Component* bin, CMatrix_Component* target,
                          int32_t mode);
void QueueStorageSave(CMatrix_Component* requester, CMatrix_Component* bin);
void QueueStorageSaveFrom(CMatrix_Component* requester, CMatrix_Component* bin, CMatrix_Component* source);
/// A bin received from the partner `originServer`.
void QueueStorageSync(std::shared_ptr<Transitory_StorageBin> bin, const std::string& originServer);
/// A request received from a partner, with its time; executed like a local one.
void QueueStorageRequestAt(uint64_t requestTime, int32_t operation, CMatrix_Component* requester,
                           CMatrix_Component* bin, CMatrix_Component* second, int32_t mode);

/// The bytes of a message 412 with one preset entry (kind 0x440C, version 1): after the request
/// time and the origin (the request's, else this computer's name), the operation, requester,
/// bin and second component (component references) and the mode.
std::vector<uint8_t> WriteInterconnectStorageRequest(const CQueued_Storage& request);
