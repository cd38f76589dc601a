// CMatrix_VirtualSignalStore: the run-time state of one virtual signal in a form that survives
// restarts (the "VirtualStates" state file): the signal, its source, its upstream source, the
// times of its last report and request, and its set of virtual (n:n) sources.
//
// Stored form, version 5 (no component base):
//
//     byte    version (5)
//     ref     signal reference (CmSignal_Transfer)
//     int64   report time
//     ref     source reference
//     int64   request time
//     ref     upstream reference
//     count   virtual sources (archive count form), then one raw 72-byte record each:
//
//       off size                         off size
//       0   4  reserved (0)              40  8  layer info RSN value
//       4   4  kind (0 none,1,2)         48  8  reserved
//       8   8  reserved                  56  8  pool RSN value
//       16  8  component RSN value       64  4  letter
//       24  4  role                      68  1  lettered
//       28 12  reserved                  69  3  reserved
//
// Loading versions 0..3: signal, source and upstream as plain RSNs in the order signal,
// source, report time, upstream, request time; from version 1 an int32 n: when n is not 0 the
// signal reference names a pool handle with role n, followed by its pool RSN, its layer info
// RSN, one RSN (version >= 3) and the lettered byte (version >= 2). Version 4 has no virtual
// sources.
#pragma once

#include <cstdint>
#include <vector>

#include "core/archive.h"
#include "core/component.h"
#include "core/component_pointer.h"
#include "model/signal.h"
#include "core/rsn.h"
#include "model/signal_transfer.h"

class CmSignal;

class CMatrix_VirtualSignalStore : public CObject
{
    MV_DECLARE_SERIAL(CMatrix_VirtualSignalStore)

public:
    static constexpr uint8_t kVersion = 5;
    /// Bytes of one raw virtual-source record.
    static constexpr size_t kRawRecordSize = 72;

    explicit CMatrix_VirtualSignalStore(CmSignal* signal = nullptr);
    ~CMatrix_VirtualSignalStore() override;

    CmSignal* GetSignal() const { return m_Signal.Get(); }
    uint64_t GetUnresolvedSince() const { return m_UnresolvedSince; }
    void SetUnresolvedSince(uint64_t time) { m_UnresolvedSince = time; }
    uint64_t GetReportTime() const { return m_ReportTime; }
    uint64_t GetRequestTime() const { return m_RequestTime; }
    const CmSignal_Transfer& GetSignalReference() const { return m_SignalRef; }
    const CmSignal_Transfer& GetSourceReference() const { return m_SourceRef; }
    const CmSignal_Transfer& GetUpstreamReference() const { return m_UpstreamRef; }
    const std::vector<CmSignal_Transfer>& GetVirtualSources() const { return m_VirtualSources; }
    CmSignal_Transfer& SignalReference() { return m_SignalRef; }
    CmSignal_Transfer& SourceReference() { return m_SourceRef; }
    CmSignal_Transfer& UpstreamReference() { return m_UpstreamRef; }
    std::vector<CmSignal_Transfer>& VirtualSources() { return m_VirtualSources; }
    /// Read from version 3 records only.
    RSN GetLegacyRsn() const { return m_LegacyRsn; }

    /// Takes the signal's state: true when the signal reference, report time, request time,
    /// source or upstream reference changed (a change of the virtual sources alone is not
    /// reported). The source reference names the upstream source when the source is a tie-line.
    bool Capture(CmSignal* signal);

    void Serialize(CArchive& ar) override;

    /// The raw 72-byte record of a reference, and back (bad kinds refused by the loader).
    static void WriteRawRecord(CArchive& ar, const CmSignal_Transfer& reference);
    static CmSignal_Transfer ReadRawRecord(CArchive& ar);

private:
    void LoadLegacy(CArchive& ar, uint8_t version);

    /// The signal pointer (no owner, watch mode: the store is no component).
    CComponentPointer<CmSignal> m_Signal{nullptr, eeComponentPointer_Watch};
    uint64_t m_UnresolvedSince = 0;
    uint64_t m_ReportTime = 0;
    uint64_t m_RequestTime = 0;
    CmSignal_Transfer m_SignalRef;
    CmSignal_Transfer m_SourceRef;
    CmSignal_Transfer m_UpstreamRef;
    std::vector<CmSignal_Transfer> m_VirtualSources;
    RSN m_LegacyRsn;
};

/// A reference record with every field given (the transfer record offers no field setters).
CmSignal_Transfer MakeSignalTransfer(CmSignal_Transfer::EKind kind, RSN component, int32_t role, RSN layerInfo,
                                     RSN pool, int32_t letter, bool lettered);
