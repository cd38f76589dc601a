/*
 * Brings the local matrix in line with a partner's state received as binary blocks over an
 * interconnect link, and writes the header and routing records of such blocks. InstallLinkHandlers
 * hooks the message numbers up; a handler passes a block on once the link has its handshake and
 * shows the open document. The block readers here open an SBlockReader, check that the header
 * names the same configuration, then read record after record. Received stamps are weighed against
 * local ones, and changes are made directly, put on the request queue or, for plain change
 * notices, answered with a request for the full state. Records carry no length, so each field must
 * be read even when its content is not wanted.
 */
#include "interconnect/state_sync.h"

#include <cinttypes>
#include <memory>

#include "core/archive.h"
#include "core/cx_archive.h"
#include "core/trace.h"
#include "core/utility.h"
#include "document/document_file.h"
#include "document/gpio_state.h"
#include "document/matrix_document.h"
#include "document/state_files.h"
#include "engine/queued_connect.h"
#include "engine/queued_gpis.h"
#include "engine/queued_storage.h"
#include "engine/request_queue.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "interconnect/component_ref.h"
#include "interconnect/interconnect_link.h"
#include "interconnect/interconnect_wire.h"
#include "model/gpi_seam.h"
#include "model/matrix.h"
#include "model/panel_seam.h"
#include "model/reporting_event.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "model/signal_layer_info.h"
#include "model/signal_lock.h"
#include "model/tombstone.h"
#include "model/transitory_storage.h"
#include "modules/alarm.h"
#include "panels/model/panel_button.h"
#include "panels/runtime/panel_context.h"
#include "timing/count_timer.h"
#include "timing/gpi.h"
#include "timing/timeline_event.h"

namespace state_sync_detail {

// Both values are debug flag bits. The first selects the live trace; the second (bit 17, 0x20000)
// selects the log lines, and ApplyRouting tests the two independently.
constexpr uint32_t kTraceServerInterconnect = 0x80;
constexpr uint32_t kTraceLogInterconnect = 1u << 17;
/// Stream versions from which references are records (older ones carry plain RSNs), and from
/// which the routing record has its presence word.
constexpr uint16_t kFirstStreamWithReferences = 4;
// Taken together the two limits give three layouts: below 3 a routing record is four RSNs, two
// times and a connect list; at 3 it has the presence word while other records still use the older
// reference form; from 4 on ReadReference reads the record form too.
constexpr uint16_t kFirstStreamWithPresence = 3;

// Zero-padded to 16 hex digits, so stamps line up in columns and compare by eye: 255 becomes
// 00000000000000ff.
std::string StampText(uint64_t stamp)
{
    return FormatPrintf("%016" PRIx64, stamp);
}

/// "{Gadget}" for gadgets and their parameters, the decorated name for signals, else the short
/// name.
std::string ObjectText(CMatrix_Component* component)
{
    if (DynamicDowncast<CGadget>(component) || DynamicDowncast<CGadget_Parameter>(component))
        return "{Gadget}";
    if (auto* signal = DynamicDowncast<CmSignal>(component))
        return signal->GetDecoratedName();
    return CMatrix_Component::ShortNameOf(component);
}

/// "~CB<local> < <received>~CG" when the received stamp is newer, else "<local> = <received>";
/// without colours for the daily log.
std::string Comparison(uint64_t local, uint64_t received, bool colours)
{
    // The "=" branch also covers a received stamp that is older than the local one. Local 5
    // against received 3 prints with "=", so the sign means there is nothing newer to take, not
    // that the two are equal.
    if (received > local)
        return (colours ? "~CB" : "") + StampText(local) + " < " + StampText(received) + (colours ? "~CG" : "");
    return StampText(local) + " = " + StampText(received);
}

/// A block archive on the link: the configuration attached, component mode, loaded objects
/// collected; only the classes sent in full (and what they embed) are created.
struct SBlockReader
{
    // The file is given a view of the block's bytes, and the functions that build a reader keep
    // the block alive for as long as the reader exists. The class lists decide what an object
    // record may create, so a new kind of object record needs its class added here before
    // ReadOwnedObject can deliver it.
    SBlockReader(CMatrix& root, const std::vector<uint8_t>& block)
        : file(std::string_view(reinterpret_cast<const char*>(block.data()), block.size())),
          context(root, &root.GetTimelineCommissioner()),
          ar(&file, CArchive::load, 4096)
    {
        ar.AttachDocument(&context);
        ar.SetComponentMode();
        ar.SetCollectMode();
        ar.AddOwnedClass(CmSignal_Lock::GetThisClass());
        ar.AddOwnedClass(CmReportingEvent::GetThisClass());
        ar.AddOwnedClass(CTimeline_Event::GetThisClass());
        AddTimelineOwnedClasses(ar);
        ar.RestrictToOwnedClasses();
        ar.AddReadableClass(CmSignal_Connect::GetThisClass());
        ar.AddReadableClass(CTombstone::GetThisClass());
        ar.AddReadableClass(Transitory_StorageBin::GetThisClass());
        ar.AddReadableClass(Transitory_StorageBinEntry::GetThisClass());
    }

    // Declaration order matters: the archive holds pointers to the file and the context, so both
    // must be built before it and destroyed after it.
    CMemFile file;
    CDocumentArchiveContext context;
    CxArchive ar;
    CStateLoadDiscards discards;  // objects read in full and not adopted
};

// A null result has two meanings, no signal was sent or the signal is not known here. Callers that
// must tell them apart test the RSN itself, as ApplyStateRecords does.
CmSignal* SignalByRsn(CMatrix& root, RSN rsn)
{
    return rsn.IsNull() ? nullptr : FindSignalByRsn(root, rsn);
}

// Both forms fill the same SComponentRef, so the code after this call resolves a component the
// same way for every stream version.
void ReadReference(CxArchive& ar, SComponentRef& reference, uint16_t version)
{
    if (version >= kFirstStreamWithReferences)
        reference.Serialize(ar);
    else
        ReadOlderComponentRef(ar, reference);
}

}  // namespace state_sync_detail

namespace state_sync {

namespace ssd = state_sync_detail;

// --- shared writers ----------------------------------------------------------------------------

void WriteBlockHeader(CxArchive& ar, uint16_t version, const platform::Guid& identity)
{
    // The header is 18 bytes, a two-byte version and the 16 raw bytes of the identity.
    // ReadBlockHeader takes them in the same order, so the two functions have to change together.
    ar << version;
    const std::array<uint8_t, 16> bytes = platform::ToBytes(identity);
    ar.Write(bytes.data(), bytes.size());
}

bool ReadBlockHeader(CxArchive& ar, uint16_t& version, platform::Guid& identity)
{
    // Callers run this outside their try blocks, so a block that is too short is turned away by
    // its size before any read is attempted. On false, version and identity keep the values the
    // caller gave them.
    if (ar.GetBytesLeft() < kBlockHeaderSize)
        return false;
    ar >> version;
    std::array<uint8_t, 16> bytes{};
    ar.Read(bytes.data(), bytes.size());
    identity = platform::FromBytes(bytes);
    return true;
}

// Takes a copy of a signal's routing that can be written out later without holding its lock. The
// signal must not be null, since its state is fetched at once.
SRoutingRecord CaptureRoutingRecord(CmSignal* signal)
{
    SRoutingRecord record;
    record.signal = signal;
    CmSignal_State* state = signal->GetState();
    // One read lock spans all the getters, so sources and times belong to the same moment. Reading
    // them under separate locks could pair a new source with an old time, and the receiver decides
    // by those times. The tie line's own upstream source is also fetched while this lock is held.
    CxLockGuard hold(state->GetLockSlot(), CxLockGuard::eLockRead);
    record.source = state->GetSource();
    record.upstream = state->GetUpstreamSource();
    if (record.source && record.source->IsTieLine())
        record.tieLineUpstream = record.source->GetUpstreamSource();
    record.virtualSources = state->GetVirtualSources();
    record.reportTime = state->GetReportTime();
    record.requestTime = state->GetRequestTime();
    return record;
}

void WriteRoutingRecord(CxArchive& ar, const SRoutingRecord& record)
{
    // The presence word is complete before anything is written, because the reader learns from it
    // which references follow. Absent parts leave no placeholder: a signal with a source and
    // nothing else gives two bits, two references and the two times.
    uint16_t presence = 0;
    if (record.signal)
        presence |= eeRouting_Signal;
    if (record.source)
        presence |= eeRouting_Source;
    if (record.tieLineUpstream)
        presence |= eeRouting_TieLineUpstream;
    if (record.upstream)
        presence |= eeRouting_Upstream;
    if (!record.virtualSources.empty())
        presence |= eeRouting_VirtualSources;
    ar << uint8_t{1} << presence;
    auto reference = [&](CmSignal* signal) {
        SComponentRef ref = MakeComponentRef(signal);
        ref.Serialize(ar);
    };
    // This order (signal, source, tie line upstream, upstream, virtual sources) is the one
    // ApplyRouting reads in. The bits say only whether a part is there, not where, so swapping two
    // parts would exchange their meaning without any read error.
    if (record.signal)
        reference(record.signal);
    if (record.source)
        reference(record.source);
    if (record.tieLineUpstream)
        reference(record.tieLineUpstream);
    if (record.upstream)
        reference(record.upstream);
    if (!record.virtualSources.empty())
    {
        // The count is written only when there is at least one virtual source; an empty list is
        // told by its missing bit alone.
        ar << static_cast<int32_t>(record.virtualSources.size());
        for (CmSignal* source : record.virtualSources)
            reference(source);
    }
    // The two times have no presence bit and close every record, zero or not.
    ar << record.reportTime << record.requestTime;
}

}  // namespace state_sync

// =============================================================================================
// The link: change stream (332)
// =============================================================================================

namespace state_sync_detail {

/// One 332 block being applied.
class CChangeStreamApplier
{
public:
    // The link name is kept by reference, so the caller's string must outlive the applier.
    CChangeStreamApplier(CMatrix& root, const std::string& linkName, const std::vector<uint8_t>& block)
        : m_Root(root), m_LinkName(linkName), m_Reader(root, block)
    {
    }

    /// Applies the records.
    state_sync::SStreamResult Run()
    {
        CxArchive& ar = m_Reader.ar;
        uint16_t version = 0;
        platform::Guid identity;
        // Records name components by RSN, which has meaning only within one configuration, so
        // nothing is applied on a mismatch. A block too short for its header ends here as well and
        // reports the same fault text.
        if (!state_sync::ReadBlockHeader(ar, version, identity) || identity != m_Root.GetConfigurationId())
        {
            m_Result.fault = "another configuration";
            return std::move(m_Result);
        }
        m_Version = version;
        CMemFile answerFile;
        CDocumentArchiveContext answerContext(m_Root);
        CxArchive answer(&answerFile, CArchive::store, 4096);
        answer.AttachDocument(&answerContext);
        // The answer's header goes out before it is known whether anything will be asked for.
        // m_Asked decides at the end whether the answer is used or dropped.
        state_sync::WriteBlockHeader(answer, state_sync::kRequestVersion, identity);
        m_pAnswer = &answer;
        try
        {
            for (;;)
            {
                uint8_t tag = 0;
                ar >> tag;
                if (tag == state_sync::eeTag_End)
                    break;
                // Cleared for each record, so one that sets no number is listed with 0 instead of
                // the number of the record before it.
                m_Rsn = 0;
                const bool readable = ApplyRecord(tag);
                // The record that ends the block as unreadable is still listed. One that throws is
                // not, because the exception skips this line.
                m_Result.records.emplace_back(tag, m_Rsn);
                if (!readable)
                    break;
            }
        }
        catch (const CException& error)
        {
            // Records applied before the failure stay applied, and requests collected so far are
            // still sent below. A result can therefore hold both a fault and a request.
            m_Result.fault = error.what();
            TracePlain("\vSync Failed with %s\v", error.what());
        }
        // The archive is local to this call, so the pointer is cleared before it would dangle.
        m_pAnswer = nullptr;
        if (m_Asked == 0)
        {
            // Nothing was asked for, so the header written above is thrown away and the result's
            // request stays empty, which tells the link handler to send no message.
            answer.Abort();
            return std::move(m_Result);
        }
        // A default-constructed reference closes the list, so the answer needs no count in front.
        SComponentRef end;
        end.Serialize(answer);
        // Closing flushes the archive's 4096-byte buffer into the file. Detaching first could lose
        // whatever was still buffered.
        answer.Close();
        m_Result.request = answerFile.Detach();
        return std::move(m_Result);
    }

private:
    /// False when the rest of the block cannot be read.
    bool ApplyRecord(uint8_t tag)
    {
        CxArchive& ar = m_Reader.ar;
        // Each case has to consume exactly the fields of its record, whether or not the component
        // exists here, because the next tag follows directly. Where the length is known only to
        // the component itself, a missing component makes the rest unreadable and the case returns
        // false.
        switch (tag)
        {
            case state_sync::eeTag_Changed:
                ApplyChanged();
                return true;
            case state_sync::eeTag_Routing:
                ApplyRouting();
                return true;
            case state_sync::eeTag_Labels:
                ApplyLabels();
                return true;
            case state_sync::eeTag_Deleted:
            {
                RSN rsn;
                ar.ReadRsn(rsn);
                // Only the number is noted for the result's record list; this record deletes
                // nothing here.
                m_Rsn = rsn.GetValue();
                return true;
            }
            case state_sync::eeTag_RequestQueue:
            {
                SComponentRef reference;
                ReadReference(ar, reference, m_Version);
                m_Rsn = reference.GetComponentRsn().GetValue();
                CmSignal* signal = DynamicDowncast<CmSignal>(ResolveSignalRef(m_Root, reference));
                // The queue's layout is known only to the signal's own serializer, so without the
                // signal there is no way to find where the record ends.
                if (!signal)
                    return Unreadable("request queue", reference);
                signal->SerializeRequestQueue(ar);
                return true;
            }
            case state_sync::eeTag_Tombstones:
                ApplyTombstones();
                return true;
            case state_sync::eeTag_ScheduledEvent:
                ApplyScheduledEvent();
                return true;
            case state_sync::eeTag_SignalLock:
                ApplySignalLock();
                return true;
            case state_sync::eeTag_ReportingEvent:
                ApplyReportingEvent();
                return true;
            case state_sync::eeTag_Alarm:
            case state_sync::eeTag_AlarmStack:
            {
                // Alarms and alarm stacks share one layout, an RSN, a time and a state byte. All
                // three are read before the lookup, so an unknown component costs nothing but this
                // record.
                RSN rsn;
                uint64_t time = 0;
                uint8_t state = 0;
                ar.ReadRsn(rsn);
                ar >> time >> state;
                m_Rsn = rsn.GetValue();
                if (tag == state_sync::eeTag_Alarm)
                {
                    if (CModule_Alarm* alarm = m_Root.LookupRsnAs<CModule_Alarm>(rsn))
                        alarm->ApplyPeerState(time, state != 0);
                    m_Root.ScheduleReportingSave();
                }
                else if (CModule_AlarmStack* stack = m_Root.LookupRsnAs<CModule_AlarmStack>(rsn))
                    stack->ApplyPeerState(time, state != 0);
                return true;
            }
            case state_sync::eeTag_VirtualState:
            {
                SComponentRef reference;
                ReadReference(ar, reference, m_Version);
                m_Rsn = reference.GetComponentRsn().GetValue();
                CMatrix_Component* component = ResolveComponentRef(m_Root, reference);
                // Two kinds of component carry a tag override, and each reads its own. For any
                // other component the length is unknown, and the block ends.
                if (auto* signal = DynamicDowncast<CmSignal>(component))
                    signal->SerializeTagOverride(ar);
                else if (auto* info = DynamicDowncast<CmSignal_LayerInfo>(component))
                    info->SerializeTagOverride(ar);
                else
                    return Unreadable("virtual state", reference);
                return true;
            }
            default:
                return true;  // 6 and 14 on carry no fields
        }
    }

    // Always returns false, so a case can report and give up in one statement. Run then leaves its
    // loop but still sends the requests gathered before.
    bool Unreadable(const char* what, const SComponentRef& reference)
    {
        m_Result.fault = std::string(what) + " of an unknown component";
        TracePlain("\v*** %s: the %s of unknown component %" PRIu64 " ends the block\v", m_LinkName.c_str(), what,
                   reference.GetComponentRsn().GetValue());
        return false;
    }

    // Changes nothing locally. The record says only that the partner's component has a certain
    // stamp; when that is newer than the local one, a reference goes into the answer to ask for
    // the state. With local 0x10, a received 0x12 is asked for, while 0x10 or 0x0f is just traced.
    void ApplyChanged()
    {
        CxArchive& ar = m_Reader.ar;
        SComponentRef reference;
        ReadReference(ar, reference, m_Version);
        uint64_t stamp = 0;
        ar >> stamp;
        m_Rsn = reference.GetComponentRsn().GetValue();
        CMatrix_Component* component = ResolveComponentRef(m_Root, reference);
        // Leaving here is harmless to the stream, since reference and stamp have both been read.
        if (!component)
            return;
        const uint64_t local = component->GetStateTime().GetValue();
        const std::string object = ObjectText(component);
        if (stamp > local)
        {
            TraceIf(kTraceServerInterconnect, "%30s : Obj: ~CB%s < %s~CG - %s", m_LinkName.c_str(),
                    StampText(local).c_str(), StampText(stamp).c_str(), object.c_str());
            // The reference is built afresh from the local component, so the answer uses the
            // record form even when the received stream used the older one.
            SComponentRef ask = MakeComponentRef(component);
            ask.Serialize(*m_pAnswer);
            ++m_Asked;
        }
        else
        {
            TraceIf(kTraceServerInterconnect, "%30s : Obj: %s = %s - %s", m_LinkName.c_str(), StampText(local).c_str(),
                    StampText(stamp).c_str(), object.c_str());
        }
    }

    // Reads the record form directly, without the version test of ReadReference. It is used only
    // in the layout with the presence word. Null means the signal could not be resolved here, and
    // the bytes are consumed either way.
    CmSignal* ReadSignalRef()
    {
        SComponentRef reference;
        reference.Serialize(m_Reader.ar);
        return ResolveSignal(m_Root, reference);
    }

    // Reads the whole record in either layout first and judges it afterwards, so that returning
    // early never leaves unread fields behind.
    void ApplyRouting()
    {
        CxArchive& ar = m_Reader.ar;
        CmSignal* signal = nullptr;
        CmSignal* source = nullptr;
        CmSignal* tieLine = nullptr;
        CmSignal* upstream = nullptr;
        std::vector<SSignalConnect> virtualSources;
        uint64_t reportTime = 0;
        uint64_t requestTime = 0;
        if (m_Version >= kFirstStreamWithPresence)
        {
            uint8_t recordVersion = 0;
            uint16_t presence = 0;
            ar >> recordVersion >> presence;
            if (presence & state_sync::eeRouting_Signal)
                signal = ReadSignalRef();
            if (presence & state_sync::eeRouting_Source)
                source = ReadSignalRef();
            if (presence & state_sync::eeRouting_TieLineUpstream)
                tieLine = ReadSignalRef();
            if (presence & state_sync::eeRouting_Upstream)
                upstream = ReadSignalRef();
            if (presence & state_sync::eeRouting_VirtualSources)
            {
                int32_t count = 0;
                ar >> count;
                // Checked before the loop because a reference takes up at least a byte: with 40
                // bytes left a count of 41 cannot be true. The exception is caught in Run and ends
                // the block.
                if (count < 0 || static_cast<uint64_t>(count) > ar.GetBytesLeft())
                    ar.ThrowArchive(CArchiveException::badIndex);
                // A virtual source that is unknown here is left out by itself; the others and the
                // rest of the record still count.
                for (int32_t i = 0; i < count; ++i)
                    if (CmSignal* virtualSource = ReadSignalRef())
                        virtualSources.push_back(SSignalConnect{virtualSource, nullptr, 0});
            }
            ar >> reportTime >> requestTime;
        }
        else
        {
            // The four RSNs are signal, source, tie line upstream and upstream, in that order.
            // This layout passes on no virtual sources.
            RSN rsns[4];
            for (RSN& rsn : rsns)
                ar.ReadRsn(rsn);
            ar >> reportTime >> requestTime;
            for (;;)  // the connect list is read and not used
            {
                RSN entrySource;
                ar.ReadRsn(entrySource);
                // The closing entry is a null source alone, with no requester or time after it, so
                // the loop must stop before reading those.
                if (entrySource.IsNull())
                    break;
                RSN requester;
                uint64_t time = 0;
                ar.ReadRsn(requester);
                ar >> time;
            }
            signal = SignalByRsn(m_Root, rsns[0]);
            source = SignalByRsn(m_Root, rsns[1]);
            tieLine = SignalByRsn(m_Root, rsns[2]);
            upstream = SignalByRsn(m_Root, rsns[3]);
        }
        if (!signal)
            return;
        m_Rsn = signal->GetRsn().GetValue();
        const CmSignal_State* state = signal->GetState();
        const uint64_t localReport = state->GetReportTime();
        const uint64_t localRequest = state->GetRequestTime();
        // Each time is compared with its own local counterpart, and one newer time is enough to
        // queue the connect. Report 7 against 7 with request 9 against 8 is queued; equal times on
        // both sides are not, so a repeated record has no effect once its times have been taken
        // over. Both times go along in the request.
        const bool physicalNewer = reportTime > localReport;
        const bool primaryNewer = requestTime > localRequest;
        if (physicalNewer || primaryNewer)
            QueueConnectSync(signal, source, upstream, tieLine, std::move(virtualSources), reportTime, requestTime,
                             m_LinkName + " (SN)");
        const bool traced = IsDebugFlagSet(1) && IsDebugFlagSet(kTraceServerInterconnect);
        const bool logged = IsDebugFlagSet(kTraceLogInterconnect);
        // Left early so the name and stamp texts are not built when no output wants them. The
        // connect has been queued by then and does not depend on the flags.
        if (!traced && !logged)
            return;
        std::string sources = CmSignal::DecoratedNameOf(signal) + " < " + CmSignal::DecoratedNameOf(upstream) + " < " +
                              CmSignal::DecoratedNameOf(source);
        if (tieLine)
            sources += " < TL:" + CmSignal::DecoratedNameOf(tieLine);
        if (traced)
            TraceIf(kTraceServerInterconnect, "%30s - Phy: %s Pri: %s - %s", m_LinkName.c_str(),
                    Comparison(localReport, reportTime, true).c_str(),
                    Comparison(localRequest, requestTime, true).c_str(), sources.c_str());
        if (logged)
            LogMessage("%30s - Phy: %s Pri: %s - %s", m_LinkName.c_str(),
                       Comparison(localReport, reportTime, false).c_str(),
                       Comparison(localRequest, requestTime, false).c_str(), sources.c_str());
    }

    // A known signal reads its own labels. For an unknown one the list can still be walked,
    // because its layout is plain, so this record does not end the block as a request queue would.
    void ApplyLabels()
    {
        CxArchive& ar = m_Reader.ar;
        SComponentRef reference;
        ReadReference(ar, reference, m_Version);
        m_Rsn = reference.GetComponentRsn().GetValue();
        if (auto* signal = DynamicDowncast<CmSignal>(ResolveComponentRef(m_Root, reference)))
        {
            signal->SerializeLabels(ar);
            return;
        }
        uint8_t version = 0;
        ar >> version;
        // Each entry is an index, a stamp and a text, and an index of -1 stands alone as the end.
        // So 0, stamp, text, -1 is one label read and dropped. Any other negative index throws,
        // since the position in the stream can no longer be trusted.
        for (;;)
        {
            int32_t index = 0;
            ar >> index;
            if (index == -1)
                return;
            if (index < 0)
                ar.ThrowArchive(CArchiveException::badIndex);
            uint64_t stamp = 0;
            std::string text;
            ar >> stamp >> text;
        }
    }

    void ApplyTombstones()
    {
        CxArchive& ar = m_Reader.ar;
        const uint64_t count = ar.ReadCount(8);
        // The result's record list shows the number of tombstones here, not an RSN.
        m_Rsn = count;
        for (uint64_t i = 0; i < count; ++i)
        {
            auto* tombstone = static_cast<CTombstone*>(ar.ReadOwnedObject(CTombstone::GetThisClass()));
            if (tombstone)
                m_Root.QueueTombstone(tombstone);
        }
    }

    // A lock is only ever added, never updated: one whose RSN is tombstoned, already a lock or in
    // use by another component is dropped without comparing stamps.
    void ApplySignalLock()
    {
        CxArchive& ar = m_Reader.ar;
        auto* lock = static_cast<CmSignal_Lock*>(ar.ReadOwnedObject(CmSignal_Lock::GetThisClass()));
        if (!lock)
            return;
        const RSN rsn = lock->GetRsn();
        m_Rsn = rsn.GetValue();
        if (m_Root.IsTombstoned(rsn) || LookupSignalLock(m_Root, rsn) || m_Root.LookupComponent(rsn))
        {
            // The reader collects what it loads, and each object read this way must end on one of
            // two paths: RegisterTree when the matrix adopts it, or DropTree followed by the
            // discards list when it does not.
            ar.DropTree(lock);
            m_Reader.discards.Add(lock);
            return;
        }
        ar.RegisterTree(lock);
        lock->Apply();
        m_Root.ScheduleSignalLocksSave();
        LogMessage("Signal Lock \"%s\" - New via %s", lock->GetDescription().c_str(), m_LinkName.c_str());
    }

    // Takes a received event when it is new or newer than the local one, replacing the local
    // object as a whole instead of copying into it.
    void ApplyScheduledEvent()
    {
        CxArchive& ar = m_Reader.ar;
        auto* event = static_cast<CTimeline_Event*>(ar.ReadOwnedObject(CTimeline_Event::GetThisClass()));
        if (!event)
            return;
        const RSN rsn = event->GetRsn();
        m_Rsn = rsn.GetValue();
        auto drop = [&] {
            ar.DropTree(event);
            m_Reader.discards.Add(event);
        };
        if (m_Root.IsTombstoned(rsn))
            return drop();
        CTimeline_Event* local = m_Root.LookupRsnAs<CTimeline_Event>(rsn);
        if (!local && m_Root.LookupComponent(rsn))
            return drop();  // the number is another kind of component here
        const uint64_t received = event->GetStateTime().GetValue();
        // An equal stamp is discarded too. Local 8 against received 8 keeps the local event, so a
        // copy that arrives a second time does not replace the object again.
        if (local && local->GetStateTime().GetValue() >= received)
        {
            TracePlain("\v----- Sync ~CADiscard~CN CTimeline_Event: %08" PRIx64 " %s\v", rsn.GetValue(),
                       event->GetDescription().c_str());
            return drop();
        }
        // Old and new event share an RSN for a moment. The old one leaves the list before the new
        // one enters, and it is deleted only after the new one is registered.
        if (local)
            m_Root.GetTimelineEvents().Remove(local);
        m_Root.GetTimelineEvents().AddTail(event);
        ar.RegisterTree(event);
        if (local)
            local->Delete();
        // The partner's stamp is passed on, not the current time. A fresh local time would make
        // this copy look newer than the one it came from.
        m_Root.TouchComponent(event, received, 0);
        event->CollectSecondaries();
        m_Root.UpdateAllViews(nullptr, CTimeline_Event::kEventsHint, nullptr);
        m_Root.MarkScheduledEventChanged(event);
        // The old event has been deleted by now; its pointer is only tested here to choose the
        // wording and must not be dereferenced.
        LogMessage(local ? "Scheduled Event \"%s\" - Sync via %s" : "Scheduled Event \"%s\" - New via %s",
                   event->GetDescription().c_str(), m_LinkName.c_str());
    }

    // Unlike a scheduled event, a known reporting event is updated in place: the received object
    // is copied into the local one and then discarded. It is adopted itself only when its RSN is
    // free here.
    void ApplyReportingEvent()
    {
        CxArchive& ar = m_Reader.ar;
        auto* event = static_cast<CmReportingEvent*>(ar.ReadOwnedObject(CmReportingEvent::GetThisClass()));
        if (!event)
            return;
        const RSN rsn = event->GetRsn();
        m_Rsn = rsn.GetValue();
        TracePlain("\vInterconnect: ReportingEvent %08" PRIx64 "\v", rsn.GetValue());
        if (m_Root.IsTombstoned(rsn))
        {
            TracePlain("\v----- Sync CmReportingEvent: %08" PRIx64 " %s - Deceased\v", rsn.GetValue(),
                       event->GetDescription().c_str());
            ar.DropTree(event);
            m_Reader.discards.Add(event);
            return;
        }
        if (CmReportingEvent* local = LookupReportingEvent(m_Root, rsn))
        {
            // A local entry that is older, or still pending, takes over the received one.
            const uint64_t received = event->GetStateTime().GetValue();
            // A nonzero flag lets the received entry win even with an older stamp: local 9 with
            // the flag set takes over a received 5, and without the flag it stays as it is.
            const bool take = local->GetStateTime().GetValue() < received || local->GetFlag() != 0;
            if (take)
            {
                local->CopyFrom(*event);
                m_Root.TouchComponent(local, received, 0);
                m_Root.ScheduleReportingSave();
                LogMessage("Reporting Event \"%s\" - Sync via %s", local->GetDescription().c_str(), m_LinkName.c_str());
            }
            TracePlain("\v----- Sync CmReportingEvent: %08" PRIx64 " %s\v", rsn.GetValue(), take ? "(Sync)" : "(Ignore)");
            ar.DropTree(event);
            m_Reader.discards.Add(event);
            return;
        }
        // No reporting event has this RSN, but some other component does, so adopting the received
        // object would give one number to two components.
        if (m_Root.LookupComponent(rsn))
        {
            ar.DropTree(event);
            m_Reader.discards.Add(event);
            return;
        }
        ar.RegisterTree(event);
        m_Root.AddReportingEvent(event);
        m_Root.TouchComponent(event, event->GetStateTime().GetValue(), 0);
        m_Root.ScheduleReportingSave();
        TracePlain("\v----- Sync CmReportingEvent: %08" PRIx64 " (Add)\v", rsn.GetValue());
        LogMessage("Reporting Event \"%s\" - New via %s", event->GetDescription().c_str(), m_LinkName.c_str());
    }

    CMatrix& m_Root;
    const std::string& m_LinkName;
    SBlockReader m_Reader;
    uint16_t m_Version = 0;
    // Set only while Run reads records; ApplyChanged relies on it and must not be called outside
    // that loop.
    CxArchive* m_pAnswer = nullptr;
    // Number of references written to the answer. Zero means the answer holds nothing but its
    // header.
    int m_Asked = 0;
    // Number listed for the current record in the result: usually an RSN, the count for
    // tombstones, or 0 when the record named nothing known.
    uint64_t m_Rsn = 0;
    state_sync::SStreamResult m_Result;
};

bool IsNumber(std::string_view text)
{
    // The value is not used, only the fact that a number was found.
    return ParseLeadingNumbers(text, 1).count == 1;
}

}  // namespace state_sync_detail

namespace state_sync {

SStreamResult ApplyChangeStream(CMatrix& root, const std::string& linkName, const std::string& text,
                                const std::vector<uint8_t>& block)
{
    // The text must match exactly, and it is tested before the block is opened, so a partner with
    // another protocol text gets no record applied and no request sent.
    if (text != kStreamText)
    {
        TracePlain("\v%s: Protocol Version mismatch\v", linkName.c_str());
        SStreamResult result;
        result.fault = "protocol version";
        return result;
    }
    // The block's sync requests go onto the queue together when it has been read.
    const CRequestPostScope posts;
    // Declared after the post scope and so destroyed before it: the reader is gone by the time the
    // scope ends.
    ssd::CChangeStreamApplier applier(root, linkName, block);
    return applier.Run();
}

// =============================================================================================
// The link: state records (334)
// =============================================================================================

void ApplyStateRecords(CMatrix& root, const std::string& linkName, const std::string& text,
                       const std::vector<uint8_t>& block)
{
    // A message without a number in its text, or a block for another configuration, is ignored
    // without a trace.
    if (!ssd::IsNumber(text))
        return;
    ssd::SBlockReader reader(root, block);
    CxArchive& ar = reader.ar;
    uint16_t version = 0;
    platform::Guid identity;
    if (!ReadBlockHeader(ar, version, identity) || identity != root.GetConfigurationId())
        return;
    // Opened outside the try block, so it covers every way out of the loop: the end mark, an
    // unreadable record and an exception.
    const CRequestPostScope posts;
    try
    {
        for (;;)
        {
            uint16_t kind = 0;
            ar >> kind;
            // Every record opens with a kind, a version and a stamp, except the end mark, which is
            // a lone kind of 0.
            if (kind == 0)
                return;
            uint16_t recordVersion = 0;
            uint64_t stamp = 0;
            ar >> recordVersion >> stamp;
            if (kind == kRecordSignalState)
            {
                RSN rsns[4];
                for (RSN& rsn : rsns)
                    ar.ReadRsn(rsn);
                struct SEntry
                {
                    RSN source;
                    RSN requester;
                    uint64_t time = 0;
                };
                // Entries are collected first and looked up later, so the record has been read to
                // its end before the test below may skip it.
                std::vector<SEntry> entries;
                for (;;)
                {
                    SEntry entry;
                    ar.ReadRsn(entry.source);
                    if (entry.source.IsNull())
                        break;
                    ar.ReadRsn(entry.requester);
                    ar >> entry.time;
                    entries.push_back(entry);
                }
                CmSignal* signal = ssd::SignalByRsn(root, rsns[0]);
                CmSignal* source = ssd::SignalByRsn(root, rsns[1]);
                CmSignal* upstream = ssd::SignalByRsn(root, rsns[3]);
                // A null RSN means no source and is accepted. A number that is given but unknown
                // here drops the record, since queueing it would present a missing signal as no
                // source at all. The third RSN is read and not used.
                if (!signal || (!rsns[1].IsNull() && !source) || (!rsns[3].IsNull() && !upstream))
                    continue;
                TraceIf(ssd::kTraceServerInterconnect, "%30s - State: %s - %s <= %s <= %s", linkName.c_str(),
                        ssd::StampText(stamp).c_str(), CmSignal::DecoratedNameOf(signal).c_str(),
                        CmSignal::DecoratedNameOf(source).c_str(), CmSignal::DecoratedNameOf(upstream).c_str());
                // An entry's requester is not a source: it never goes into a source slot.
                for (const SEntry& entry : entries)
                    if (CmSignal* entrySource = ssd::SignalByRsn(root, entry.source))
                        QueueConnectSync(signal, entrySource, nullptr, nullptr, {}, entry.time, entry.time,
                                         linkName + "(SD)");
                // The entries are queued first, each under its own time, and the record's own
                // source and upstream follow last under the record's stamp.
                QueueConnectSync(signal, source, upstream, nullptr, {}, stamp, stamp, linkName + "(SDp)");
            }
            else if (kind == kRecordStorageBin && recordVersion == 2)
            {
                // The copy goes into a shared pointer, because the queued request can outlive this
                // reader.
                auto* copy = static_cast<Transitory_StorageBin*>(ar.ReadOwnedObject(Transitory_StorageBin::GetThisClass()));
                if (copy)
                    QueueStorageSync(std::shared_ptr<Transitory_StorageBin>(copy), linkName);
            }
            else if (kind == kRecordStorageBin && recordVersion <= 1)
            {
                // Versions 0 and 1 have their own reader. A version above 2 matches neither branch
                // and falls through to the last one, which ends the block.
                ApplyOlderStorageBinRecord(root, ar, stamp);
            }
            else if ((kind == kRecordGpi || kind == kRecordTimer) && recordVersion == 1)
            {
                // The object's own state has no length: without the object the rest is unreadable.
                RSN rsn;
                ar.ReadRsn(rsn);
                CMatrix_Component* component = LookupComponent(root, rsn);
                auto* gpi = kind == kRecordGpi ? DynamicDowncast<CGpi>(component) : nullptr;
                auto* timer = kind == kRecordTimer ? DynamicDowncast<CTimer>(component) : nullptr;
                if (!gpi && !timer)
                {
                    TracePlain("\v*** %s: state record %04x of unknown component %" PRIu64
                               " ends the block\v",
                               linkName.c_str(), kind, rsn.GetValue());
                    return;
                }
                // Only a strictly later stamp counts. The object's state is read from the archive
                // in both cases, because the next record starts behind it; the flag passed along
                // says whether the content is to be left out.
                const bool newer = stamp > component->GetStateTime().GetValue();
                if (gpi)
                    gpi->SerializeItemsCompact(ar, !newer);
                else
                    timer->SerializeSettings(ar, !newer);
                // With the partner's stamp stored, the same record arriving again is no longer
                // newer.
                if (newer)
                    component->SetStateTime(CxTime(stamp));
                // Keys showing the GPI draw it afresh.
                if (newer && gpi)
                    CPanel_Context::RefreshKeysReferringTo(gpi);
                TraceIf(ssd::kTraceServerInterconnect, "%30s - %s: %s - %s", linkName.c_str(),
                        gpi ? "GPI" : "Timer", ssd::StampText(stamp).c_str(),
                        newer ? "taken" : "not newer, kept");
            }
            else if (kind == kRecordPanelKey && recordVersion == 1)
            {
                // All three fields are read before the key is looked up, so an unknown key skips
                // only its own record.
                RSN keyRsn;
                uint32_t function = 0;
                RSN attachedRsn;
                ar.ReadRsn(keyRsn);
                ar >> function;
                ar.ReadRsn(attachedRsn);
                CPanel_Button* component = root.LookupPanelButton(keyRsn);
                IPanelKey* key = AsPanelKey(component);
                // Only a newer attachment of a key with the same function is taken; as a restored
                // one it counts as the key's change (state file, partners), with the partner's stamp.
                const bool taken = key && stamp > component->GetStateTime().GetValue() &&
                                   static_cast<uint32_t>(key->GetKeyFunction()) == function;
                if (taken)
                {
                    key->SetAttachedComponent(root.LookupComponent(attachedRsn));
                    root.MarkComponentModified(component, stamp, 0);
                    // Kept in the state file too: a restart would otherwise load the old one.
                    root.ScheduleAttachmentsSave();
                    CPanel_Context::RefreshContextsOfPanel(component->GetPanel());
                }
                TraceIf(ssd::kTraceServerInterconnect, "%30s - Panel key: %s - %s", linkName.c_str(),
                        ssd::StampText(stamp).c_str(), taken ? "taken" : "not taken, kept");
            }
            else
            {
                TracePlain("\v*** %s: state record %04x version %u is not read here; the rest of the block is "
                           "dropped\v",
                           linkName.c_str(), kind, recordVersion);
                // The length of an unread record is unknown, so the next one cannot be found.
                // Records handled before this point keep their effect.
                return;
            }
        }
    }
    catch (const CException& error)
    {
        TracePlain("\v*** %s: state records: %s\v", linkName.c_str(), error.what());
    }
}

// =============================================================================================
// The link: GPI and GPO states (335)
// =============================================================================================

namespace state_sync_gpio {

// One table as received, in two parts: a bitmap with a bit for every slot under one common time,
// and a list of components that bring a time of their own.
struct SGpioTable
{
    uint64_t time = 0;
    std::vector<uint8_t> bits;
    std::vector<std::pair<RSN, uint64_t>> entries;

    // Slots are packed eight to a byte, lowest bit first: index 10 is bit 2 of byte 1. The bitmap
    // must have been filled and the index must stay below 65536, as there is no range check.
    bool Bit(uint32_t index) const { return (bits[index / 8] >> (index % 8)) & 1; }
};

/// Reads the count, time and bitmap of one table; false when they are not the 65536 slots and
/// 8192 bytes a table has.
bool ReadGpioTable(CxArchive& ar, SGpioTable& table)
{
    uint32_t count = 0;
    ar >> count >> table.time;
    // Count and remaining bytes are both checked before the buffer is sized, so a block with other
    // dimensions is refused without reading its bitmap.
    if (count != kGpioSlots || ar.GetBytesLeft() < kGpioBitmapBytes)
        return false;
    table.bits.resize(kGpioBitmapBytes);
    ar.Read(table.bits.data(), table.bits.size());
    return true;
}

void ReadGpioEntries(CxArchive& ar, SGpioTable& table)
{
    // The list has no count; a null RSN without a time ends it.
    for (;;)
    {
        RSN rsn;
        ar.ReadRsn(rsn);
        if (rsn.IsNull())
            return;
        uint64_t time = 0;
        ar >> time;
        table.entries.emplace_back(rsn, time);
    }
}

// Walks slots and entries side by side, which expects the entries in ascending GPI number. A slot
// with an entry is judged by the entry's time and changed through the request queue; slots after
// the last entry are compared with the bitmap and changed directly under the table's time.
void ApplyGpioTable(CMatrix& root, CMatrix_Document& document, const std::string& linkName, int32_t table,
                    const SGpioTable& received)
{
    size_t next = 0;
    IGpi* pending = nullptr;
    uint64_t pendingTime = 0;
    auto readNext = [&] {
        pending = nullptr;
        // Moves on to the next entry whose GPI exists here with a number inside the table. When
        // none is left, pending stays null, which is what opens the bitmap path below.
        while (next < received.entries.size())
        {
            const auto& [rsn, time] = received.entries[next++];
            IGpi* gpi = dynamic_cast<IGpi*>(LookupComponent(root, rsn));
            if (!gpi || gpi->GetGpiNumber() < 0 || gpi->GetGpiNumber() >= static_cast<int32_t>(kGpioSlots))
                continue;  // not part of this configuration
            pending = gpi;
            pendingTime = time;
            return;
        }
    };
    readNext();
    // Table 0 draws its generation numbers from the input counter, the other table from the output
    // counter.
    const bool generationPerTable = table == 0;
    // Table 0 starts at slot 1, so its slot 0 is left alone; the other table starts at 0.
    for (uint32_t index = table == 0 ? 1 : 0; index < kGpioSlots; ++index)
    {
        const int32_t bit = received.Bit(index) ? 1 : 0;
        bool handled = false;
        // Loops instead of testing once, because several entries may carry the same number and
        // each is weighed. An entry whose number already lies behind the index is passed over
        // without effect, so it cannot block the walk.
        while (pending && static_cast<uint32_t>(pending->GetGpiNumber()) <= index)
        {
            if (static_cast<uint32_t>(pending->GetGpiNumber()) == index)
            {
                handled = true;
                SGpioState* slot = document.LookupGpiState(table, index);
                // Two conditions must hold: the bit differs and the entry is later than what the
                // slot last applied. A differing bit with time 5 against an applied time of 5 is
                // traced but not queued.
                const bool changes = slot->IsSet() != bit && pendingTime > slot->GetAppliedTime();
                const std::string name = pending->GetGpiName();
                if (changes)
                    QueueForwardedGpiChange(pendingTime, nullptr, table, index, linkName, bit, linkName);
                TracePlain("*******: %s%s: %s - %s", changes ? "~CB" : "~CA", ssd::StampText(pendingTime).c_str(),
                           name.c_str(), bit ? "True" : "False");
            }
            readNext();
        }
        // While an entry is still waiting further up, the slots before it are passed over. With
        // entries for 5 and 9, the bitmap is consulted from slot 10 on.
        if (handled || pending)
            continue;
        SGpioState* slot = document.LookupGpiState(table, index);
        if (slot->IsSet() == bit)
            continue;
        // The lookup may return a dummy, which serves for reading only, so the slot is fetched
        // again through GetGpioState before it is written.
        if (slot->IsDummy())
            slot = document.GetGpioState(table, index);
        // A new generation number is drawn only when Apply reports success, so a refused change
        // uses none up.
        if (slot->Apply(bit, received.time))
            slot->SetGeneration(generationPerTable ? document.NextInputGeneration() : document.NextOutputGeneration());
    }
}

}  // namespace state_sync_gpio

void ApplyGpioStates(CMatrix& root, const std::string& linkName, const std::vector<uint8_t>& block)
{
    CMatrix_Document* document = root.GetDocument();
    if (!document)
        return;
    ssd::SBlockReader reader(root, block);
    CxArchive& ar = reader.ar;
    uint16_t version = 0;
    platform::Guid identity;
    if (!ReadBlockHeader(ar, version, identity) || identity != root.GetConfigurationId())
        return;
    // Both tables are read completely before either is applied, so a block that breaks off or has
    // the wrong size changes no slot at all.
    state_sync_gpio::SGpioTable inputs;
    state_sync_gpio::SGpioTable outputs;
    try
    {
        // The order is the stream's: both counts, times and bitmaps first, inputs before outputs,
        // then both entry lists in the same order. The left-to-right evaluation of the condition
        // keeps the two reads in sequence.
        if (!state_sync_gpio::ReadGpioTable(ar, inputs) || !state_sync_gpio::ReadGpioTable(ar, outputs))
        {
            TracePlain("\v*** %s: GPI states refused: a table is not 65536 slots of 8192 bytes\v", linkName.c_str());
            return;
        }
        state_sync_gpio::ReadGpioEntries(ar, inputs);
        state_sync_gpio::ReadGpioEntries(ar, outputs);
    }
    catch (const CException& error)
    {
        TracePlain("\v*** %s: GPI states refused: %s\v", linkName.c_str(), error.what());
        return;
    }
    state_sync_gpio::ApplyGpioTable(root, *document, linkName, 0, inputs);
    state_sync_gpio::ApplyGpioTable(root, *document, linkName, 1, outputs);
}

// =============================================================================================
// Registration
// =============================================================================================

void InstallLinkHandlers()
{
    // Wraps a handler in the checks the messages share. It takes a plain function pointer, so the
    // lambdas given to it cannot capture anything; what they need comes in as arguments.
    auto onBlock = [](void (*apply)(CSerial_Interconnect& link, CMatrix& root, const std::string& text,
                                    const std::vector<uint8_t>& block)) {
        return [apply](CSerial_Interconnect& link, const std::string& line, std::vector<uint8_t>& block) {
            // A block that arrives before the handshake is complete, or an empty one, is dropped
            // without an answer.
            if (!link.HasPassedHandshake() || block.empty())
                return;
            CDocRef document;
            CMatrix* root = link.GetDocumentMatrix();
            // The link's matrix must be the very one of the open document, compared by address, so
            // a link that still refers to another document changes nothing. The document reference
            // stays in scope until the handler has returned.
            if (!document.IsValid() || !root || &document->GetMatrix() != root)
                return;
            apply(link, *root, std::string(MessagePayload(line)), block);
        };
    };
    // The only handler that answers: components found newer at the partner are asked for on the
    // same link. A fault in the result does not hold the request back.
    CSerial_Interconnect::SetMessageHandler(
        MessageNumber(EInterconnectMessage::ChangeStream),
        onBlock([](CSerial_Interconnect& link, CMatrix& root, const std::string& text, const std::vector<uint8_t>& block) {
            const SStreamResult result = ApplyChangeStream(root, link.GetDisplayName(), text, block);
            if (!result.request.empty())
                link.SendBlock(MessageNumber(EInterconnectMessage::StateRequest), "0", result.request.data(),
                               result.request.size());
        }));
    CSerial_Interconnect::SetMessageHandler(
        MessageNumber(EInterconnectMessage::StateRecords),
        onBlock([](CSerial_Interconnect& link, CMatrix& root, const std::string& text, const std::vector<uint8_t>& block) {
            ApplyStateRecords(root, link.GetDisplayName(), text, block);
        }));
    CSerial_Interconnect::SetMessageHandler(
        MessageNumber(EInterconnectMessage::StorageBin),
        onBlock([](CSerial_Interconnect& link, CMatrix& root, const std::string& text, const std::vector<uint8_t>& block) {
            ApplyStorageBinReplacement(root, link.GetDisplayName(), text, block);
        }));
    // The message text is not used here; the block's own header is the only check on its content.
    CSerial_Interconnect::SetMessageHandler(
        MessageNumber(EInterconnectMessage::GpiStates),
        onBlock([](CSerial_Interconnect& link, CMatrix& root, const std::string&, const std::vector<uint8_t>& block) {
            ApplyGpioStates(root, link.GetDisplayName(), block);
        }));
}

}  // namespace state_sync
