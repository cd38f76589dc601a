// Storage folders and bins as panel keys use them: a folder's save and recall go to its default
// bin; a panel's recording reads and edits a bin's entries as plain records (connects, GPI
// actions, secondary commands) and commits them into the folder's bin.

#include <cstdint>
#include <string>

#include "core/matrix_component.h"
#include "model/component_command.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "storage/storage_bin.h"
#include "storage/stored_entries.h"
#include "timing/gpi.h"

namespace storage_recording_detail {

// Joins the two signed 32-bit halves into one 64-bit slot mask. Each half passes through uint32_t
// first: a negative low half would otherwise be sign-extended and set all upper 32 bits. With
// maskHigh 1 and maskLow -1 the result is 0x1FFFFFFFF.
uint64_t MaskOf(const SStoredEntry& entry)
{
    return uint64_t{static_cast<uint32_t>(entry.maskHigh)} << 32 | static_cast<uint32_t>(entry.maskLow);
}

}  // namespace storage_recording_detail

// --- folders -----------------------------------------------------------------------------------------

IRecordingBin* CMatrix_Storage::GetOrCreateRecordingBin() { return GetDefaultBin(); }

CMatrix_Component* CMatrix_Storage::GetParentFolder() const { return GetParent(); }

// --- bins ----------------------------------------------------------------------------------------------

SStoredEntry CMatrix_StorageBin::GetStored(int index) const
{
    // A default record is the answer when the index gives no entry. An entry of a class not tested
    // below yields its flags alone, with the kind left at its default.
    SStoredEntry record;
    // Held for the whole copy, so that flags, references and mask come from the same state of the
    // entry.
    std::lock_guard section(GetStorageSection());
    CMatrix_Store* entry = GetStoreEntry(index);
    if (!entry)
        return record;
    record.flags = entry->GetFlags();
    if (auto* connect = DynamicDowncast<CMatrix_StoreSignal>(entry))
    {
        record.kind = SStoredEntry::EKind::Connect;
        record.target = connect->GetTarget();
        record.source = connect->GetSource();
        record.maskLow = static_cast<int32_t>(connect->GetSlotMask() & 0xFFFFFFFFu);
        record.maskHigh = static_cast<int32_t>(connect->GetSlotMask() >> 32);
    }
    else if (auto* gpi = DynamicDowncast<CMatrix_StoreGPI>(entry))
    {
        record.kind = SStoredEntry::EKind::Gpi;
        record.gpi = gpi->GetGpi();
        record.action = gpi->GetAction();
    }
    else if (auto* command = DynamicDowncast<CMatrix_StoreSecondaryCommand>(entry))
    {
        record.kind = SStoredEntry::EKind::SecondaryCommand;
        record.component = command->GetComponent();
    }
    return record;
}

void CMatrix_StorageBin::UpdateStored(int index, const SStoredEntry& record)
{
    std::lock_guard section(GetStorageSection());
    CMatrix_Store* entry = GetStoreEntry(index);
    if (!entry)
        return;
    // The flags are written whatever the entry is; after that the entry's own class decides, not
    // record.kind. A connect keeps its target, a GPI entry keeps its GPI, and a secondary command
    // changes in its flags alone.
    entry->SetFlags(record.flags);
    if (auto* connect = DynamicDowncast<CMatrix_StoreSignal>(entry))
    {
        connect->SetSource(record.source);
        connect->SetSlotMask(storage_recording_detail::MaskOf(record));
    }
    else if (auto* gpi = DynamicDowncast<CMatrix_StoreGPI>(entry))
        gpi->SetAction(record.action);
}

void CMatrix_StorageBin::RemoveStored(int index)
{
    // Declared outside the inner block because the entry is taken off the list under the section
    // but deleted after the section is released. Nothing is deleted when the index gives no entry
    // or the list did not hold it.
    CMatrix_Store* entry = nullptr;
    {
        std::lock_guard section(GetStorageSection());
        entry = GetStoreEntry(index);
        if (!entry || !m_Entries.Remove(entry))
            return;
    }
    entry->Delete();
}

void CMatrix_StorageBin::AppendStored(const SStoredEntry& record, CMatrix_ComponentCommand* command)
{
    // Stays null for kind Other and for a Gpi record whose component is not a CGpi; the bin is
    // then left unchanged.
    CMatrix_Store* entry = nullptr;
    switch (record.kind)
    {
    case SStoredEntry::EKind::Connect:
    {
        auto* connect = new CMatrix_StoreSignal(GetCommissioner(), record.target, record.source);
        connect->SetSlotMask(storage_recording_detail::MaskOf(record));
        entry = connect;
        break;
    }
    case SStoredEntry::EKind::Gpi:
        if (auto* gpi = DynamicDowncast<CGpi>(record.gpi))
            entry = new CMatrix_StoreGPI(GetCommissioner(), gpi, record.action);
        break;
    case SStoredEntry::EKind::SecondaryCommand:
    {
        auto* stored = new CMatrix_StoreSecondaryCommand(GetCommissioner(), record.component);
        // The command comes from the parameter, as GetStored puts only the component into a record
        // of this kind.
        stored->SetCommand(command);
        entry = stored;
        break;
    }
    case SStoredEntry::EKind::Other: break;
    }
    if (!entry)
        return;
    // Set before AddStoreEntry, so the entry is complete by the time it enters the bin.
    entry->SetFlags(record.flags);
    AddStoreEntry(entry);
}

void CMatrix_StorageBin::TakeStoredFrom(IRecordingBin& other)
{
    // Entries can be taken only from another CMatrix_StorageBin; with a different implementation
    // of the interface the call does nothing.
    if (auto* bin = DynamicDowncast<CMatrix_StorageBin>(other.GetRecordingBinComponent()))
        TakeEntriesFrom(bin);
}

CMatrix_StorageBin* CMatrix_StorageBin::CreateScratch(CMatrix& root)
{
    // The new bin is entered in the root's list of storages but is not placed under a folder here.
    auto* bin = new CMatrix_StorageBin(&root.GetCommissioner());
    bin->RegisterInMatrix();
    return bin;
}
