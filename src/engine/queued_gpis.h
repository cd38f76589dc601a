// GPI requests: every change of a GPI or GPO level, and every evaluation, induction, report line
// and signalled event of a GPI component, is a CQueued_GPIs request executed on the "GPIs"
// thread by the open document (CMatrix_Document::ApplyGpiRequest).
//
//     QueueGpiChange: number < 65536, a document open, the entry's request step accepts
//         --> partner entry 0x4404 (zone with a master) --> "GPIs" queue --> ApplyGpiRequest
//         --> report ("Reports")
//
// A change the GPI queue refuses (suspended, no thread) takes its request step back, so the
// entry accepts the same change again later.
//
// Report lines (nothing when the report is suppressed: the request changed nothing):
//
//     "%s %s%s %s\r\n"                           stamp, requester, forwarded from, name text
//     "                      ' %s = True\r\n"    level line ("Pulse High", "Pulse Low", "False")
//     "  >Report>            ' %s > %s\r\n"      the GPI's text for its logical level
//
// The first two are left out for a GPI whose default logging is suppressed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/component_pointer.h"
#include "core/matrix_component.h"
#include "engine/queued.h"

/// Kinds of GPI request.
enum EGpiRequestKind : int32_t
{
    eeGpiRequest_Unknown = 0,
    eeGpiRequest_Signal = 1,      // a level change of a table entry
    eeGpiRequest_Evaluate = 2,    // recompute a logic output
    eeGpiRequest_Induce = 3,      // mirror an applied level into tally bits and vBits
    eeGpiRequest_Report = 4,      // only logged
    eeGpiRequest_Signalled = 5,   // a signalled (or non-signalled) event for reporting
};

class CQueued_GPIs : public CQueued
{
    MV_DECLARE_DYNAMIC(CQueued_GPIs)

public:
    MV_DECLARE_QUEUED_POOL()

    CQueued_GPIs();
    /// A kind-1 request: also runs the request step on the number's existing entry while a
    /// document is open (where a partner's time and value are recorded).
    CQueued_GPIs(uint64_t requestTime, CMatrix_Component* requester, int32_t table, uint32_t number, int32_t level,
                 std::string nameText);
    /// A request about a GPI component (kinds 2 to 5).
    CQueued_GPIs(int32_t kind, uint64_t requestTime, CMatrix_Component* requester, CMatrix_Component* gpi,
                 int32_t level);

    /// Kind 2 (evaluate) for a GPI component, its raw level recorded. Nothing for null.
    static void QueuePulse(uint64_t requestTime, CMatrix_Component* requester, CMatrix_Component* gpi);

    /// Under a document reference: ApplyGpiRequest; the report is suppressed when the request
    /// left everything unchanged.
    void Execute() override;
    void WriteReport(CxLogFile* file) override;
    /// The report text (WriteReport writes it); empty when suppressed.
    std::string FormatReport() const;

    CMatrix_Component* GetRequester() const { return m_Requester.Get(); }
    uint32_t GetNumber() const { return m_Number; }
    /// 0 inputs, 1 outputs.
    int32_t GetTable() const { return m_Table; }
    /// 0 off, 1 on, 2 pulse high, 3 pulse low.
    int32_t GetLevel() const { return m_Level; }
    void SetLevel(int32_t level) { m_Level = level; }
    int32_t GetKind() const { return m_Kind; }
    /// The GPI component the request is about (kinds 2 to 5), or null.
    CMatrix_Component* GetGpiComponent() const { return m_Gpi.Get(); }
    /// Set by the execution: true when a table entry or a target did not change.
    bool IsUnchanged() const { return m_bUnchanged; }
    void SetUnchanged(bool unchanged) { m_bUnchanged = unchanged; }

private:
    CComponentPointer<CMatrix_Component> m_Requester;
    uint32_t m_Number = 0;
    int32_t m_Table = 0;
    int32_t m_Level = 0;
    int32_t m_Kind = eeGpiRequest_Unknown;
    CComponentPointer<CMatrix_Component> m_Gpi;
    bool m_bUnchanged = false;
};

// --- builders --------------------------------------------------------------------------------------

/// A level change of entry `number` of `table` (0 inputs, 1 outputs), `level` 0..3, the name of
/// what changed it, `requestTime` 0 for now. False, with nothing posted, for a number of 65536
/// or above, a table or level out of range (traced), without an open document, when the
/// entry's request step refuses the time or the value, or when the GPI queue refuses the
/// request (the request step is taken back).
bool QueueGpiChange(CMatrix_Component* requester, int32_t table, uint32_t number, int32_t level,
                    const std::string& nameText, uint64_t requestTime);
/// A toggle of entry `number` of `table`: 1 when the entry's pending value stands for level 0,
/// else 0, decided under the entry's lock (QueueGpiChange's rules otherwise).
bool QueueGpiToggle(CMatrix_Component* requester, int32_t table, uint32_t number, const std::string& nameText,
                    uint64_t requestTime);
/// A change received from the partner server `originServer` through the link `linkName`;
/// posted whatever the entry says (its time and value are recorded on the entry).
void QueueForwardedGpiChange(uint64_t requestTime, CMatrix_Component* requester, int32_t table, uint32_t number,
                             const std::string& linkName, int32_t level, const std::string& originServer);
// QueueGpiPulse (model/request_seam.h, the name the system calls) reaches CQueued_GPIs::QueuePulse
// through the engine's request sink.
/// Kind 3 (also for inductions received from a partner). Nothing for a null GPI.
void QueueGpiInduce(uint64_t requestTime, CMatrix_Component* requester, CMatrix_Component* gpi);
/// Kind 2 for a GPI the editor changed (items, cells, terms): its logic is evaluated again on
/// the "GPIs" thread, never on the caller's. Nothing for a null GPI.
void QueueGpiEvaluate(uint64_t requestTime, CMatrix_Component* requester, CMatrix_Component* gpi);
/// Kind 4, straight onto the Reports queue (never executed). Nothing for a null GPI.
void QueueGpiReport(uint64_t requestTime, CMatrix_Component* requester, CMatrix_Component* gpi);
/// Kind 5 with the GPI's logical level; the GPI is its own requester. Nothing for a null GPI.
void QueueGpiSignalled(uint64_t requestTime, CMatrix_Component* gpi);

// --- partner entry ---------------------------------------------------------------------------------

/// The bytes of a message 412 with one GPI change entry (kind 0x4404, version 0): after the
/// request time and this computer's name, the requester's RSN, table, number and level.
std::vector<uint8_t> WriteInterconnectGpiChange(uint64_t requestTime, CMatrix_Component* requester, int32_t table,
                                                uint32_t number, int32_t level);
