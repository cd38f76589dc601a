// The server item's side of state synchronisation: what an authorised partner in partner mode
// is sent of this instance's run-time state (332 change stream, 334 state records, 335 GPI
// tables). The layouts are in state_sync.h.
#include <algorithm>
#include <memory>
#include <vector>

#include "app/application.h"
#include "app/user_interface.h"
#include "core/archive.h"
#include "core/cx_archive.h"
#include "core/notification_queue.h"
#include "core/trace.h"
#include "document/document_file.h"
#include "document/gpio_state.h"
#include "document/matrix_document.h"
#include "interconnect/component_ref.h"
#include "interconnect/interconnect_server.h"
#include "interconnect/interconnect_wire.h"
#include "interconnect/state_sync.h"
#include "model/gpi_seam.h"
#include "model/matrix.h"
#include "model/reporting_event.h"
#include "model/signal.h"
#include "model/signal_layer_info.h"
#include "model/signal_lock.h"
#include "modules/alarm.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "storage/storage_bin.h"
#include "storage/storage_folder.h"
#include "timing/count_timer.h"
#include "timing/gpi.h"
#include "timing/timeline_event.h"

namespace state_publication_detail {

/// The notification kinds this side reads.
enum EKind : int32_t
{
    // For a signal this covers routing, request queue, change time and virtual state. Labels are
    // not included and need their own kind.
    eeKind_All = 0,
    eeKind_Routing = 2,
    eeKind_Labels = 3,
    eeKind_Deleted = 4,
    eeKind_RequestQueue = 5,
    // Posted without a component; it asks Send_ChangedObjects to pack the tombstones.
    eeKind_Tombstones = 7,
    eeKind_VirtualState = 12,
};

/// The classes the change collection posts.
bool IsPublished(CMatrix_Component* component)
{
    // Keep this in step with the branches of Send_ChangedObjects. A class listed here without a
    // branch there would be queued, fetched and dropped without a record.
    return DynamicDowncast<CmSignal>(component) || DynamicDowncast<CGpi>(component) ||
           DynamicDowncast<CPanel>(component) || DynamicDowncast<CPanel_Button>(component) ||
           DynamicDowncast<CMatrix_StorageBin>(component) || DynamicDowncast<CmSignal_Lock>(component) ||
           DynamicDowncast<CTimer>(component) || DynamicDowncast<CmReportingEvent>(component) ||
           DynamicDowncast<CMatrix_Storage>(component) || DynamicDowncast<CmSignal_LayerInfo>(component) ||
           DynamicDowncast<CModule_Alarm>(component) || DynamicDowncast<CModule_AlarmStack>(component) ||
           DynamicDowncast<CTimeline_Event>(component);
}

/// A block archive of the server: the configuration attached, component mode, the classes
/// written in full owned.
struct SBlockWriter
{
    explicit SBlockWriter(CMatrix& root)
        : context(root, &root.GetTimelineCommissioner()), ar(&file, CArchive::store, 4096)
    {
        ar.AttachDocument(&context);
        ar.SetComponentMode();
        // Send_ChangedObjects passes these three classes to WriteObject, so that they travel with
        // their contents. A further class to be sent that way must be added here too.
        ar.AddOwnedClass(CmSignal_Lock::GetThisClass());
        ar.AddOwnedClass(CmReportingEvent::GetThisClass());
        ar.AddOwnedClass(CTimeline_Event::GetThisClass());
        AddTimelineOwnedClasses(ar);
    }
    /// Closes the archive and gives the bytes.
    std::vector<uint8_t> Finish()
    {
        // Closing comes first so that bytes still in the archive's buffer reach the file before
        // its memory is detached. The writer cannot be used again afterwards; a further block
        // needs a new one.
        ar.Close();
        return file.Detach();
    }

    // The order of these members matters: the archive is built on the file and is given the
    // context, so it is constructed last and destroyed first.
    CMemFile file;
    CDocumentArchiveContext context;
    CxArchive ar;
};

void WriteReference(CxArchive& ar, CMatrix_Component* component)
{
    SComponentRef reference = MakeComponentRef(component);
    reference.Serialize(ar);
}

void WriteTag(CxArchive& ar, uint8_t tag)
{
    // The parameter type fixes a tag at one byte in the stream, whatever type the constant has.
    ar << tag;
}

/// An alarm's or alarm stack's record: its serial, change time and nuisance flag.
int32_t WriteModuleState(CxArchive& ar, uint8_t tag, const CMatrix_Component& module, bool nuisance)
{
    WriteTag(ar, tag);
    ar.WriteRsn(module.GetRsn());
    // The flag is written as one byte, 0 or 1, after the serial and the time.
    ar << module.GetStateTime().GetValue() << static_cast<uint8_t>(nuisance ? 1 : 0);
    // Units are a measure of block size that callers add up against a limit, not a count of bytes.
    return state_sync::kRecordUnits;
}

/// The records of one signal entry, in their order; returns the units.
int32_t WriteSignalEntry(CxArchive& ar, CmSignal* signal, int32_t kind)
{
    // The kind decides which records follow: eeKind_All writes four and returns 4, eeKind_Labels
    // writes one and returns 1, and a kind that matches no branch writes nothing and returns 0.
    // Each record starts with its own tag, so a reader can tell them apart.
    int32_t units = 0;
    if (kind == eeKind_All || kind == eeKind_Routing)
    {
        WriteTag(ar, state_sync::eeTag_Routing);
        state_sync::WriteRoutingRecord(ar, state_sync::CaptureRoutingRecord(signal));
        ++units;
    }
    if (kind == eeKind_All || kind == eeKind_RequestQueue)
    {
        WriteTag(ar, state_sync::eeTag_RequestQueue);
        WriteReference(ar, signal);
        signal->SerializeRequestQueue(ar);
        ++units;
    }
    if (kind == eeKind_All)
    {
        // Just the reference and the change time, with no state of the signal.
        WriteTag(ar, state_sync::eeTag_Changed);
        WriteReference(ar, signal);
        ar << signal->GetStateTime().GetValue();
        ++units;
    }
    if (kind == eeKind_Labels)
    {
        WriteTag(ar, state_sync::eeTag_Labels);
        WriteReference(ar, signal);
        signal->SerializeLabels(ar);
        ++units;
    }
    if (kind == eeKind_All || kind == eeKind_VirtualState)
    {
        WriteTag(ar, state_sync::eeTag_VirtualState);
        WriteReference(ar, signal);
        signal->SerializeTagOverride(ar);
        ++units;
    }
    return units;
}

/// Units of a 334 GPI table: the newest time and the bitmap of one table.
struct SGpioTableImage
{
    // Stays 0 when the table has no slot in use.
    uint64_t time = 0;
    std::vector<uint8_t> bits = std::vector<uint8_t>(state_sync::kGpioBitmapBytes, 0);
    // Serial and change time of the slots that are tied to a GPI component, in slot order.
    std::vector<std::pair<RSN, uint64_t>> bound;
};

SGpioTableImage CaptureGpioTable(const CMatrix_Document& document, int32_t table)
{
    SGpioTableImage image;
    for (uint32_t index = 0; index < state_sync::kGpioSlots; ++index)
    {
        const SGpioState* slot = document.LookupGpiState(table, index);
        // A dummy slot keeps its bit at 0 and adds neither a time nor a binding.
        if (slot->IsDummy())
            continue;
        int32_t level = 0;
        uint64_t time = 0;
        slot->GetEntry(level, time);
        image.time = std::max(image.time, time);
        // Eight slots to a byte, lowest bit first: slot 10 sets bit 2 of byte 1, which is 0x04.
        if (level)
            image.bits[index / 8] |= static_cast<uint8_t>(1u << (index % 8));
        // Done whatever the level is, so a GPI that is off is still listed with its time.
        if (IGpi* gpi = slot->GetGpi())
            if (CMatrix_Component* component = gpi->GetGpiComponent())
                image.bound.emplace_back(component->GetRsn(), time);
    }
    return image;
}

}  // namespace state_publication_detail

namespace spd = state_publication_detail;

// Queues what changed since the last collection, for Send_ChangedObjects to write. It does nothing
// unless the open document is the configuration this item serves and the item has a notification
// queue.
void CSerial_InterconnectServer::CollectChangedObjects()
{
    CDocRef document;
    if (!document.IsValid() || document.Get() != GetConfiguration())
        return;
    std::shared_ptr<CNotificationQueue> queue;
    GetNotificationQueue(queue);
    if (!queue)
        return;
    CMatrix& root = document->GetMatrix();
    std::vector<std::shared_ptr<CNotificationEntry>> entries;
    {
        // The lock covers the walk along the changed list and the making of the entries; posting
        // waits until it has been released.
        CxLockGuard hold(&g_ChangedListLock, CxLockGuard::eLockWrite);
        for (CMatrix_Component* component = root.GetNewestChanged(); component;
             component = component->GetOlderChanged())
        {
            // The list runs from the newest change to the oldest, so the first serial at or below
            // the watermark ends the search. With a watermark of 50 and serials 57, 53, 50, 41,
            // the first two are taken. The walk depends on that order: an older entry placed too
            // early would hide the changes behind it.
            if (component->GetStateSerial() <= m_ChangeWatermark)
                break;
            if (spd::IsPublished(component))
                entries.push_back(CNotificationEntry::MakeFor(component, spd::eeKind_All));
        }
    }
    // Posted ahead of the components and on every collection, even when no component has changed.
    queue->Post(nullptr, spd::eeKind_Tombstones);
    for (const auto& entry : entries)
        queue->Post(entry);
    m_ChangeWatermark = root.GetStateSerial();
}

// Turns queued entries into one change block and sends it. Entries beyond the size limit stay in
// the queue for a later call.
void CSerial_InterconnectServer::Send_ChangedObjects()
{
    CDocRef document;
    if (!document.IsValid() || document.Get() != GetConfiguration())
        return;
    std::shared_ptr<CNotificationQueue> queue;
    GetNotificationQueue(queue);
    if (!queue || !queue->HasPending())
        return;
    CMatrix& root = document->GetMatrix();
    spd::SBlockWriter writer(root);
    CxArchive& ar = writer.ar;
    int32_t units = 0;
    bool deleted = false;
    std::vector<uint8_t> block;
    try
    {
        state_sync::WriteBlockHeader(ar, state_sync::kStreamVersion, root.GetConfigurationId());
        // The limit is tested before an entry is taken, so the last one may carry the block past
        // it; an entry is never split between blocks.
        while (units < state_sync::kStreamBlockUnits && queue->HasPending())
        {
            const std::shared_ptr<CNotificationEntry> entry = queue->Fetch();
            // A pending queue can still hand out no entry; the loop condition is then tested
            // again.
            if (!entry)
                continue;
            const int32_t kind = entry->GetKind();
            // The serial comes from the entry itself, so the component need not exist any more.
            if (kind == spd::eeKind_Deleted)
            {
                spd::WriteTag(ar, state_sync::eeTag_Deleted);
                ar.WriteRsn(entry->GetRsn());
                deleted = true;
                units += state_sync::kRecordUnits;
                continue;
            }
            // An entry of this kind that names a component class is not a request for tombstones
            // and goes on to the component branches.
            if (kind == spd::eeKind_Tombstones && !entry->GetComponentClass())
            {
                spd::WriteTag(ar, state_sync::eeTag_Tombstones);
                // PackTombstones works on this copy, and the member moves forward only when
                // something was packed.
                uint64_t since = m_LastTombstoneTime;
                const int packed = root.PackTombstones(ar, since);
                if (packed > 0)
                    m_LastTombstoneTime = since;
                // The extra unit stands for the tag. With nothing packed the count still rises by
                // 1, so the block is sent.
                units += packed + 1;
                continue;
            }
            // An entry whose component is absent or of another type is skipped before a tag is
            // written.
            auto* component = DynamicDowncast<CMatrix_Component>(entry->GetComponent());
            if (!component)
                continue;
            // Signals are the one class whose records depend on the kind. The branches further
            // down write the same record whatever the kind.
            if (auto* signal = DynamicDowncast<CmSignal>(component))
            {
                units += spd::WriteSignalEntry(ar, signal, kind);
                continue;
            }
            // Without a serial the partner could not tell which component is meant, so nothing is
            // written, not even a tag.
            if (component->GetRsn().IsNull())
                continue;
            if (DynamicDowncast<CmReportingEvent>(component))
            {
                spd::WriteTag(ar, state_sync::eeTag_ReportingEvent);
                ar.WriteObject(component);
                units += state_sync::kObjectUnits;
            }
            else if (DynamicDowncast<CTimeline_Event>(component))
            {
                // In full, with its rules and its bin; channels and targets as references.
                spd::WriteTag(ar, state_sync::eeTag_ScheduledEvent);
                ar.WriteObject(component);
                units += state_sync::kObjectUnits;
            }
            else if (DynamicDowncast<CmSignal_Lock>(component))
            {
                spd::WriteTag(ar, state_sync::eeTag_SignalLock);
                ar.WriteObject(component);
                units += state_sync::kObjectUnits;
            }
            else if (DynamicDowncast<CGpi>(component) || DynamicDowncast<CPanel>(component) ||
                     DynamicDowncast<CTimer>(component) || DynamicDowncast<CPanel_Button>(component) ||
                     DynamicDowncast<CMatrix_Storage>(component) || DynamicDowncast<CMatrix_StorageBin>(component))
            {
                // Announces the change without the contents. For a GPI, timer or panel key the
                // partner can ask for those, and Received_StateRequest answers.
                spd::WriteTag(ar, state_sync::eeTag_Changed);
                spd::WriteReference(ar, component);
                ar << component->GetStateTime().GetValue();
                units += state_sync::kRecordUnits;
            }
            else if (auto* alarm = DynamicDowncast<CModule_Alarm>(component))
                units += spd::WriteModuleState(ar, state_sync::eeTag_Alarm, *alarm, alarm->GetNuisance());
            else if (auto* stack = DynamicDowncast<CModule_AlarmStack>(component))
                units += spd::WriteModuleState(ar, state_sync::eeTag_AlarmStack, *stack, stack->GetNuisance());
            else if (auto* info = DynamicDowncast<CmSignal_LayerInfo>(component))
            {
                // The same tag as a signal's virtual state; the reference that follows tells which
                // component it belongs to.
                spd::WriteTag(ar, state_sync::eeTag_VirtualState);
                spd::WriteReference(ar, info);
                info->SerializeTagOverride(ar);
                units += state_sync::kRecordUnits;
            }
        }
        // Marks the end of the records, so it has to be the last thing written before the archive
        // is closed.
        spd::WriteTag(ar, state_sync::eeTag_End);
        block = writer.Finish();
    }
    catch (const CException& error)
    {
        // The entries taken are lost to this partner until its next 305; the link resyncs then.
        ar.Abort();
        TraceAlert("\v*** %s: a change block could not be written and is dropped: %s\v", GetDisplayName().c_str(),
                   error.what());
        return;
    }
    // Units stay 0 when every entry taken was skipped; the block would hold a header and an end
    // tag, so it is not sent.
    if (units > 0)
        SendBlock(MessageNumber(EInterconnectMessage::ChangeStream), state_sync::kStreamText, block.data(), block.size());
    // Queues a tombstone request after a block that reported deletions, so that a later block
    // carries the tombstones as well.
    if (deleted)
        queue->Post(nullptr, spd::eeKind_Tombstones);
}

void CSerial_InterconnectServer::Received_StartSync(std::string_view payload)
{
    (void)ParseLeadingNumbers(payload, 2);  // "%d" or "%d,%d": the values are not used
    m_bSyncOn = true;
    // With the mark at 0 the next CollectChangedObjects walks back through the whole changed list
    // instead of stopping at what was sent before.
    m_ChangeWatermark = 0;
    ResetSharedRef();
    // The rest of the resync is left to the application, which is told by a posted message;
    // nothing is posted when there is no application object.
    if (CApplication* app = GetApp())
        app->PostThreadMessage(EUiMessage::Resync);
}

// Answers a partner's list of references with state records. The list is read completely first,
// then the records are written in the order asked, spread over several blocks if needed.
void CSerial_InterconnectServer::Received_StateRequest(std::string_view payload, const std::vector<uint8_t>& block)
{
    // The payload must begin with a digit, but its value is not used.
    if (block.empty() || payload.empty() || payload.front() < '0' || payload.front() > '9')
        return;
    CDocRef document;
    if (!document.IsValid() || document.Get() != GetConfiguration())
        return;
    CMatrix& root = document->GetMatrix();
    std::vector<CMatrix_Component*> requested;
    // Declared outside the reading scope because the reply blocks carry the same configuration id
    // in their headers.
    platform::Guid identity;
    {
        CMemFile file(std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
        CDocumentArchiveContext context(root);
        CxArchive ar(&file, CArchive::load, 4096);
        ar.AttachDocument(&context);
        try
        {
            uint16_t version = 0;
            // A request made for another configuration gets no answer.
            if (!state_sync::ReadBlockHeader(ar, version, identity) || identity != root.GetConfigurationId())
                return;
            for (;;)
            {
                SComponentRef reference;
                // The version in the header selects the layout of the references; in both layouts
                // a null serial ends the list.
                if (version >= state_sync::kRequestVersion)
                    reference.Serialize(ar);
                else
                    ReadOlderComponentRef(ar, reference);
                if (reference.GetComponentRsn().IsNull())
                    break;
                // A serial this configuration does not know is passed over, and one listed twice
                // is answered twice.
                if (CMatrix_Component* component = LookupComponent(root, reference.GetComponentRsn()))
                    requested.push_back(component);
            }
        }
        catch (const CException& error)
        {
            // Components read before the failure stay in the list and are still answered below.
            TracePlain("\v*** %s: state request: %s\v", GetDisplayName().c_str(), error.what());
        }
    }

    std::unique_ptr<spd::SBlockWriter> writer;
    int32_t units = 0;
    // Closes the current block, sends it if it holds any units, and clears the writer and the
    // count so that the next record starts a fresh block. Without an open block it does nothing.
    auto send = [&] {
        if (!writer)
            return;
        // A 16-bit zero after the last record ends the block.
        writer->ar << uint16_t{0};
        const std::vector<uint8_t> bytes = writer->Finish();
        if (units > 0)
            SendBlock(MessageNumber(EInterconnectMessage::StateRecords), "0", bytes.data(), bytes.size());
        writer.reset();
        units = 0;
    };
    try
    {
        for (CMatrix_Component* component : requested)
        {
            // Tested before a record is written, so a block may exceed the limit by its last
            // record. The next component then opens a new block with its own header.
            if (writer && units > state_sync::kRecordsBlockUnits)
                send();
            if (!writer)
            {
                writer = std::make_unique<spd::SBlockWriter>(root);
                state_sync::WriteBlockHeader(writer->ar, state_sync::kRecordsVersion, identity);
            }
            CxArchive& ar = writer->ar;
            // A component that writes its own sync record takes precedence over the class branches
            // below. One that matches no branch leaves no trace in the reply.
            if (auto* sync = dynamic_cast<IServerSync*>(component))
            {
                units += sync->WriteSyncRecord(ar);
            }
            else if (auto* signal = DynamicDowncast<CmSignal>(component))
            {
                const state_sync::SRoutingRecord record = state_sync::CaptureRoutingRecord(signal);
                // Dated by the later of the two times: a report at 100 and a request at 140 give
                // 140.
                ar << state_sync::kRecordSignalState << uint16_t{1} << std::max(record.reportTime, record.requestTime);
                ar.WriteRsn(signal->GetRsn());
                // A null serial stands in when there is no source, so the fields after it keep
                // their places; the upstream is treated the same way.
                ar.WriteRsn(record.source ? record.source->GetRsn() : RSN());
                ar.WriteRsn(RSN());
                ar.WriteRsn(record.upstream ? record.upstream->GetRsn() : RSN());
                ar.WriteRsn(RSN());  // no connect entries
                units += state_sync::kSignalStateUnits;
            }
            else if (auto* gpi = DynamicDowncast<CGpi>(component))
            {
                // GPI, timer and panel key records begin alike: record type, the number 1, change
                // time, serial. What follows depends on the type.
                ar << state_sync::kRecordGpi << uint16_t{1} << gpi->GetStateTime().GetValue();
                ar.WriteRsn(gpi->GetRsn());
                gpi->SerializeItemsCompact(ar);
                units += state_sync::kGpiRecordUnits + state_sync::kRecordUnits;
            }
            else if (auto* timer = DynamicDowncast<CTimer>(component))
            {
                ar << state_sync::kRecordTimer << uint16_t{1} << timer->GetStateTime().GetValue();
                ar.WriteRsn(timer->GetRsn());
                timer->SerializeSettings(ar, false);
                units += state_sync::kTimerRecordUnits + state_sync::kRecordUnits;
            }
            else if (auto* key = DynamicDowncast<CPanel_Button>(component))
            {
                // The key's function, which the partner compares, and what it is attached to.
                const CMatrix_Component* attached = key->GetKeyAttachment();
                ar << state_sync::kRecordPanelKey << uint16_t{1} << key->GetStateTime().GetValue();
                ar.WriteRsn(key->GetRsn());
                ar << static_cast<uint32_t>(key->GetKeyFunction());
                // Null when the key has no attachment, which keeps the record's length the same.
                ar.WriteRsn(attached ? attached->GetRsn() : RSN());
                units += state_sync::kPanelKeyRecordUnits;
            }
        }
        // Sends the last, partly filled block; with no components found there is none and nothing
        // goes out.
        send();
    }
    catch (const CException& error)
    {
        // Only the block being written is discarded; blocks sent earlier in the loop stand.
        if (writer)
            writer->ar.Abort();
        TracePlain("\v*** %s: state records not written: %s\v", GetDisplayName().c_str(), error.what());
    }
}

// Sends both GPI tables in full each time it is called, with no test for whether anything has
// changed.
void CSerial_InterconnectServer::Send_GpioStates()
{
    CDocRef document;
    if (!document.IsValid() || document.Get() != GetConfiguration())
        return;
    CMatrix& root = document->GetMatrix();
    // Table 0 holds the inputs and table 1 the outputs. Both are captured before the archive is
    // opened.
    const spd::SGpioTableImage inputs = spd::CaptureGpioTable(*document.Get(), 0);
    const spd::SGpioTableImage outputs = spd::CaptureGpioTable(*document.Get(), 1);
    spd::SBlockWriter writer(root);
    CxArchive& ar = writer.ar;
    std::vector<uint8_t> block;
    try
    {
        state_sync::WriteBlockHeader(ar, state_sync::kGpioVersion, root.GetConfigurationId());
        // The slot count, newest time and bitmap of both tables come first, and the bound lists
        // follow in a second pass. Inputs precede outputs in both passes, since nothing in the
        // block names the table.
        for (const spd::SGpioTableImage* table : {&inputs, &outputs})
        {
            ar << state_sync::kGpioSlots << table->time;
            ar.Write(table->bits.data(), table->bits.size());
        }
        for (const spd::SGpioTableImage* table : {&inputs, &outputs})
        {
            for (const auto& [rsn, time] : table->bound)
            {
                ar.WriteRsn(rsn);
                ar << time;
            }
            // A null serial ends each list, so a table with no bound GPI is written as that serial
            // alone.
            ar.WriteRsn(RSN());
        }
        block = writer.Finish();
    }
    catch (const CException& error)
    {
        ar.Abort();
        TracePlain("\v*** %s: GPI states not written: %s\v", GetDisplayName().c_str(), error.what());
        return;
    }
    SendBlock(MessageNumber(EInterconnectMessage::GpiStates), std::string_view(), block.data(), block.size());
}
