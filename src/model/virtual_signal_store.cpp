/*
 * Copies the state of a live signal into plain references and times, and writes and reads them as
 * a versioned record. Capture fills the store from the signal. Serialize writes the current
 * version and reads the present and the older layouts, handing versions below 4 to LoadLegacy.
 * Both loading paths read into local variables and assign the members last, so an exception on the
 * way leaves the store unchanged. Loading restores references only: the signal pointer changes
 * through the constructor and Capture alone.
 */
#include "model/virtual_signal_store.h"

#include <cstring>

#include "core/cx_archive.h"
#include "core/utility.h"
#include "core/trace.h"
#include "model/signal.h"

MV_IMPLEMENT_SERIAL(CMatrix_VirtualSignalStore, CObject, 1)

namespace {

/// Virtual sources a stored record may carry at most (a signal has a handful).
constexpr uint64_t kMaxVirtualSources = 65536;

// The caller names T explicitly because it fixes how many bytes are written, and must keep offset
// plus size within the record. Copying bytes avoids any demand on the alignment of the record
// buffer.
template <class T>
void Put(uint8_t* record, size_t offset, T value)
{
    std::memcpy(record + offset, &value, sizeof(T));  // little-endian hosts only (x86-64, ARM)
}

template <class T>
T Get(const uint8_t* record, size_t offset)
{
    T value{};
    std::memcpy(&value, record + offset, sizeof(T));
    return value;
}

}  // namespace

// Writes one to three forms into memory and reads them back into a single record, each later form
// overriding what it carries. The pool handle form comes first because it sets the most fields.
// The last form decides the kind, so a lettered component takes three forms and a plain pool
// handle takes one.
CmSignal_Transfer MakeSignalTransfer(CmSignal_Transfer::EKind kind, RSN component, int32_t role, RSN layerInfo,
                                     RSN pool, int32_t letter, bool lettered)
{
    // The record offers no field setters: its own reader sets the fields, one form after the
    // other (each form keeps the fields it does not carry).
    CMemFile file;
    {
        CxArchive out(&file, CArchive::store);
        out << CmSignal_Transfer::kFormPoolHandle;
        out.WriteRsn(component);
        out.WriteRsn(pool);
        out.WriteRsn(layerInfo);
        out << role << letter;
        // The first form has no lettered flag, so the older form is added to set it. That form in
        // turn has no letter, and the letter read from the first one stays.
        if (lettered)
        {
            out << CmSignal_Transfer::kFormPoolHandleOld;
            out.WriteRsn(component);
            out.WriteRsn(pool);
            out.WriteRsn(layerInfo);
            // The older form has a fourth RSN for which there is no parameter. An empty one keeps
            // its place, otherwise the role would be read from the wrong bytes.
            out.WriteRsn(RSN());
            out << role << uint8_t{1};
        }
        if (kind == CmSignal_Transfer::eeTransfer_Component)
        {
            out << CmSignal_Transfer::kFormComponent;
            out.WriteRsn(component);
        }
        else if (kind == CmSignal_Transfer::eeTransfer_None)
            out << CmSignal_Transfer::kFormNone;
        // Closing flushes what the archive still buffers. The file must be complete before it is
        // rewound and read.
        out.Close();
    }
    file.SeekToBegin();
    CxArchive in(&file, CArchive::load);
    CmSignal_Transfer transfer;
    // One call reads one form, so the loop runs until the bytes are used up.
    while (in.GetBytesLeft() > 0)
        transfer.Serialize(in);
    return transfer;
}

CMatrix_VirtualSignalStore::CMatrix_VirtualSignalStore(CmSignal* signal) : m_SignalRef(signal)
{
    // Assigned here and not in the initializer list, because an initializer there would replace
    // the one in the class and with it the watch mode.
    m_Signal = signal;
}

CMatrix_VirtualSignalStore::~CMatrix_VirtualSignalStore() = default;

// Works with a null signal or a signal without state: the times become 0, the source and upstream
// references are set from null and the virtual sources are emptied. The unresolved time and the
// legacy RSN are not touched.
bool CMatrix_VirtualSignalStore::Capture(CmSignal* signal)
{
    m_Signal = signal;
    bool changed = m_SignalRef.Set(signal);
    const CmSignal_State* state = signal ? signal->GetState() : nullptr;
    // The results are joined with |= and not with ||, since || would skip the remaining
    // assignments after the first change and leave old values in the store.
    changed |= AssignIfChanged(m_ReportTime, state ? state->GetReportTime() : uint64_t{0});
    changed |= AssignIfChanged(m_RequestTime, state ? state->GetRequestTime() : uint64_t{0});
    CmSignal* source = state ? state->GetSource() : nullptr;
    CmSignal* upstream = state ? state->GetUpstreamSource() : nullptr;
    // A tie-line is replaced only when an upstream source is known. Both references then name the
    // same signal; without an upstream source the tie-line itself stays.
    if (source && source->IsTieLine() && upstream)
        source = upstream;
    changed |= m_SourceRef.Set(source);
    changed |= m_UpstreamRef.Set(upstream);

    std::vector<CmSignal_Transfer> sources;
    if (state)
        for (CmSignal* member : state->GetVirtualSources())
            sources.emplace_back(member);
    m_VirtualSources = std::move(sources);
    return changed;
}

// The buffer starts zeroed, so the reserved gaps and the three bytes after the lettered flag are
// written as 0.
void CMatrix_VirtualSignalStore::WriteRawRecord(CArchive& ar, const CmSignal_Transfer& reference)
{
    uint8_t record[kRawRecordSize] = {};
    Put<int32_t>(record, 4, reference.GetKind());
    Put<uint64_t>(record, 16, reference.GetComponentRsn().GetValue());
    Put<int32_t>(record, 24, reference.GetRole());
    Put<uint64_t>(record, 40, reference.GetLayerInfoRsn().GetValue());
    Put<uint64_t>(record, 56, reference.GetPoolRsn().GetValue());
    Put<int32_t>(record, 64, reference.GetLetter());
    Put<uint8_t>(record, 68, reference.IsLettered() ? 1 : 0);
    ar.Write(record, sizeof(record));
}

CmSignal_Transfer CMatrix_VirtualSignalStore::ReadRawRecord(CArchive& ar)
{
    uint8_t record[kRawRecordSize];
    ar.ReadExact(record, sizeof(record));
    const int32_t kind = Get<int32_t>(record, 4);
    // The kind is checked before the cast, so no value outside the enumeration reaches
    // MakeSignalTransfer. The reserved bytes are not looked at.
    if (kind < CmSignal_Transfer::eeTransfer_None || kind > CmSignal_Transfer::eeTransfer_PoolHandle)
    {
        TraceAlert("\v*** VirtualSignalStore: virtual source of kind %d refused\v", kind);
        ar.ThrowArchive(CArchiveException::badIndex);
    }
    return MakeSignalTransfer(static_cast<CmSignal_Transfer::EKind>(kind), RSN(Get<uint64_t>(record, 16)),
                              Get<int32_t>(record, 24), RSN(Get<uint64_t>(record, 40)), RSN(Get<uint64_t>(record, 56)),
                              Get<int32_t>(record, 64), Get<uint8_t>(record, 68) != 0);
}

void CMatrix_VirtualSignalStore::Serialize(CArchive& archive)
{
    CxArchive& ar = RequireConfigurationArchive(archive, "VirtualSignalStore");
    if (ar.IsStoring())
    {
        ar << kVersion;
        m_SignalRef.Serialize(ar);
        ar << m_ReportTime;
        m_SourceRef.Serialize(ar);
        ar << m_RequestTime;
        m_UpstreamRef.Serialize(ar);
        ar.WriteCount(m_VirtualSources.size());
        for (const CmSignal_Transfer& source : m_VirtualSources)
            WriteRawRecord(ar, source);
        return;
    }

    uint8_t version = 0;
    ar >> version;
    // Refused before anything else is read, since the layout of a newer record is not known here.
    if (version > kVersion)
    {
        TraceAlert("\v*** VirtualSignalStore: stored version %u is newer than %u\v", version, kVersion);
        ar.ThrowArchive(CArchiveException::badSchema);
    }
    if (version < 4)
    {
        LoadLegacy(ar, version);
        return;
    }
    // Read into a copy: a record cut short leaves the store as it was.
    CmSignal_Transfer signalRef, sourceRef, upstreamRef;
    uint64_t reportTime = 0, requestTime = 0;
    std::vector<CmSignal_Transfer> sources;
    signalRef.Serialize(ar);
    ar >> reportTime;
    sourceRef.Serialize(ar);
    ar >> requestTime;
    upstreamRef.Serialize(ar);
    if (version >= 5)
    {
        // The record size lets the count be checked against the bytes that are left, so a huge
        // count in a short file fails here. The limit below covers files that are long enough,
        // before memory is reserved.
        const uint64_t count = ar.ReadCount(kRawRecordSize);
        if (count > kMaxVirtualSources)
        {
            TraceAlert("\v*** VirtualSignalStore: %llu virtual sources refused\v", static_cast<unsigned long long>(count));
            ar.ThrowArchive(CArchiveException::badIndex);
        }
        sources.reserve(count);
        for (uint64_t i = 0; i < count; ++i)
            sources.push_back(ReadRawRecord(ar));
    }
    // From here on nothing reads from the archive. For version 4 the local list is still empty, so
    // virtual sources from earlier are dropped.
    m_SignalRef = signalRef;
    m_SourceRef = sourceRef;
    m_UpstreamRef = upstreamRef;
    m_ReportTime = reportTime;
    m_RequestTime = requestTime;
    m_VirtualSources = std::move(sources);
}

// Serialize has already taken the version byte. Here the source comes before the report time,
// unlike in version 4 and later, so the two paths cannot share their reads.
void CMatrix_VirtualSignalStore::LoadLegacy(CArchive& ar, uint8_t version)
{
    CxArchive& xar = RequireConfigurationArchive(ar, "VirtualSignalStore");
    CmSignal_Transfer signalRef, sourceRef, upstreamRef;
    uint64_t reportTime = 0, requestTime = 0;
    RSN legacy;
    signalRef.ReadLegacyRsn(ar);
    sourceRef.ReadLegacyRsn(ar);
    ar >> reportTime;
    upstreamRef.ReadLegacyRsn(ar);
    ar >> requestTime;
    if (version >= 1)
    {
        int32_t role = 0;
        ar >> role;
        // Zero means that no pool data follows and the plain RSN read above stays the signal
        // reference. Any other value is the role, and the fields after it must be read in this
        // order.
        if (role != 0)
        {
            RSN pool, layerInfo;
            uint8_t lettered = 0;
            xar.ReadRsn(pool);
            xar.ReadRsn(layerInfo);
            if (version >= 3)
                xar.ReadRsn(legacy);
            if (version >= 2)
                ar >> lettered;
            // Rebuilds the reference around the component RSN already read. These records carry no
            // letter, so it is given as -1, and version 1 leaves lettered at 0.
            signalRef = MakeSignalTransfer(CmSignal_Transfer::eeTransfer_PoolHandle, signalRef.GetComponentRsn(), role,
                                           layerInfo, pool, -1, lettered != 0);
        }
    }
    m_SignalRef = signalRef;
    m_SourceRef = sourceRef;
    m_UpstreamRef = upstreamRef;
    m_ReportTime = reportTime;
    m_RequestTime = requestTime;
    m_VirtualSources.clear();
    m_LegacyRsn = legacy;
}
