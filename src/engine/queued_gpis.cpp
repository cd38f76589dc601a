/*
 * Builds requests about GPI levels, posts them, runs them and words their report. A local change
 * passes range checks and then the entry's request step; only an accepted one goes to the
 * partners, when a zone is active, and to the GPI queue. A forwarded change is posted whatever the
 * entry answers. Requests about a component share one factory, which records the level at the
 * moment of posting. When a request runs, the document applies it, and the request's unchanged
 * flag then decides whether there is any report text.
 */
#include "engine/queued_gpis.h"

#include <cstdio>

#include "core/cx_archive.h"
#include "core/trace.h"
#include "document/matrix_document.h"
#include "engine/daily_log.h"
#include "engine/queued_connect.h"
#include "engine/request_queue.h"
#include "model/gpi_seam.h"

MV_IMPLEMENT_DYNAMIC(CQueued_GPIs, CQueued)
MV_IMPLEMENT_QUEUED_POOL(CQueued_GPIs)

namespace queued_gpis_detail {

constexpr uint16_t kGpiEntryVersion = 0;
// Upper bound of the range check. Levels run from 0 to 3 without gaps, so comparing with 0 and
// this value is enough.
constexpr int32_t kHighestLevel = eeGpiValue_PulseLow;

bool IsTable(int32_t table) { return table == eeGpiTable_Inputs || table == eeGpiTable_Outputs; }

/// "O:%05d \"%s\"" / "I:%05d \"%s\"" for a component, "O:%05d" / "I:%05d" for a table entry.
std::string GpiText(const IGpi* gpi, int32_t table, uint32_t number)
{
    char buffer[64];
    if (!gpi)
    {
        // Without a component the text comes from the request's own table and number: table 1 with
        // number 5 gives "O:00005".
        std::snprintf(buffer, sizeof buffer, "%c:%05u", table == eeGpiTable_Outputs ? 'O' : 'I', number);
        return buffer;
    }
    std::snprintf(buffer, sizeof buffer, "%c:%05d \"", gpi->GetGpiDirection() == eeGpiTable_Outputs ? 'O' : 'I',
                  gpi->GetGpiNumber());
    // The name is joined as a std::string outside the buffer, so a long name is not cut at 64
    // bytes.
    return buffer + gpi->GetGpiName() + "\"";
}

const char* LevelWord(int32_t level)
{
    // Level 0 has no case of its own: it shares "False" with any value outside the range.
    switch (level)
    {
    case eeGpiValue_Set: return "True";
    case eeGpiValue_PulseHigh: return "Pulse High";
    case eeGpiValue_PulseLow: return "Pulse Low";
    default: return "False";
    }
}

/// Builds a component request: nothing (traced) for a component that is no GPI.
CQueued_GPIs* MakeComponentRequest(int32_t kind, uint64_t requestTime, CMatrix_Component* requester,
                                   CMatrix_Component* component, bool logical)
{
    // A null component returns null silently, while a component of another type is traced first.
    // Callers test the result before posting.
    const IGpi* gpi = AsGpi(component);
    if (!gpi)
    {
        if (component)
            TraceAlert("\v*** GPI request: %s is no GPI\v", CMatrix_Component::Describe(component).c_str());
        return nullptr;
    }
    // The level is read here, on the caller's side, and stored as 1 or 0, so a later change of the
    // GPI does not alter what this request recorded.
    const bool level = logical ? gpi->GetState() : gpi->GetRawState();
    return new CQueued_GPIs(kind, requestTime, requester, component, level ? 1 : 0);
}

}  // namespace queued_gpis_detail

namespace gd = queued_gpis_detail;

// ---------------------------------------------------------------------------------------------
// The request

CQueued_GPIs::CQueued_GPIs() : m_Requester(this, eeComponentPointer_Plain), m_Gpi(this, eeComponentPointer_Plain) {}

// Leaves m_Gpi null, because a level change is about a table entry. FormatReport finds the GPI
// bound to that entry when it needs one.
CQueued_GPIs::CQueued_GPIs(uint64_t requestTime, CMatrix_Component* requester, int32_t table, uint32_t number,
                           int32_t level, std::string nameText)
    : CQueued_GPIs()
{
    SetRequestTime(requestTime);
    m_Requester = requester;
    m_Table = table;
    m_Number = number;
    m_Level = level;
    m_Kind = eeGpiRequest_Signal;
    SetExtraText(std::move(nameText));
}

CQueued_GPIs::CQueued_GPIs(int32_t kind, uint64_t requestTime, CMatrix_Component* requester, CMatrix_Component* gpi,
                           int32_t level)
    : CQueued_GPIs()
{
    SetRequestTime(requestTime);
    m_Requester = requester;
    m_Gpi = gpi;
    m_Level = level;
    m_Kind = kind;
    // Table and number are copied so that the report can still name the entry if m_Gpi yields null
    // later. For a null or non-GPI component both stay 0.
    if (const IGpi* component = AsGpi(gpi))
    {
        m_Table = component->GetGpiDirection();
        m_Number = static_cast<uint32_t>(component->GetGpiNumber());
    }
}

void CQueued_GPIs::Execute()
{
    // Without an open document there is nothing to apply the request to, so its report is
    // suppressed as well.
    CDocRef document;
    if (!document.IsValid())
    {
        SetReportSuppressed(true);
        return;
    }
    document->ApplyGpiRequest(*this);
    // Must follow ApplyGpiRequest: the unchanged flag starts as false and is set during the
    // execution.
    SetReportSuppressed(m_bUnchanged);
}

std::string CQueued_GPIs::FormatReport() const
{
    if (IsReportSuppressed())
        return {};
    const IGpi* gpi = AsGpi(m_Gpi.Get());
    // Only a level change looks its GPI up through the table; the other kinds carry their
    // component in m_Gpi.
    if (!gpi && m_Kind == eeGpiRequest_Signal)
    {
        CDocRef document;
        if (document.IsValid())
            gpi = document->LookupGpiState(m_Table, m_Number)->GetGpi();
    }
    const std::string gpiText = gd::GpiText(gpi, m_Table, m_Number);
    std::string text;
    // A GPI with logging suppressed loses only the stamp line and the level line. Its own report
    // text below is still written, and an entry without a GPI always gets both lines.
    if (!gpi || !gpi->IsLoggingSuppressed())
    {
        text = FormatStamp() + " " + DescribeRequester(m_Requester.Get()) + FormatForwardedFrom() + " " +
               GetExtraText() + "\r\n";
        text += std::string(22, ' ') + "' " + gpiText + " = " + gd::LevelWord(m_Level) + "\r\n";
    }
    if (gpi)
    {
        // The text follows the GPI's logical state while the report is being formed, not m_Level,
        // which is what the level line shows.
        const std::string report = gpi->GetState() ? gpi->GetSignalledText() : gpi->GetNonSignalledText();
        if (!report.empty())
            text += "  >Report>            ' " + gpiText + " > " + report + "\r\n";
    }
    return text;
}

void CQueued_GPIs::WriteReport(CxLogFile* file)
{
    const std::string text = FormatReport();
    if (!text.empty())
        WriteLogText(file, text);
}

// ---------------------------------------------------------------------------------------------
// Builders

std::vector<uint8_t> WriteInterconnectGpiChange(uint64_t requestTime, CMatrix_Component* requester, int32_t table,
                                                uint32_t number, int32_t level)
{
    // A null requester is written as a default RSN, so the field is always present and table,
    // number and level keep their places.
    return WriteInterconnectRequest(kEntryGpiChange, gd::kGpiEntryVersion, requestTime, {}, [&](CxArchive& ar) {
        ar.WriteRsn(requester ? requester->GetRsn() : RSN());
        ar << table << number << level;
    });
}

namespace queued_gpis_detail {

/// Posts an accepted change (its request step done): to the partners and the GPI queue; a
/// refused post takes the step back.
bool PostAcceptedChange(SGpioState& entry, const SGpioState::SRequestUndo& undo, CMatrix_Component* requester,
                        int32_t table, uint32_t number, int32_t level, const std::string& nameText,
                        uint64_t requestTime)
{
    auto* request = new CQueued_GPIs(requestTime, requester, table, number, level, nameText);
    if (IsZoneActive())
        SendInterconnectRequest("GPI change",
                                [&] { return WriteInterconnectGpiChange(requestTime, requester, table, number, level); });
    // Without the undo the entry would hold the level as pending, and a repeat of the same change
    // would be refused although nothing had been queued.
    if (!PostGpiRequest(request))
    {
        entry.UndoRequest(requestTime, level, undo);
        return false;
    }
    return true;
}

}  // namespace queued_gpis_detail

bool QueueGpiChange(CMatrix_Component* requester, int32_t table, uint32_t number, int32_t level,
                    const std::string& nameText, uint64_t requestTime)
{
    // Tested first and without a trace, so a number that is too high returns silently even when
    // the table or level is wrong too.
    if (number >= SGpioState::kNumbers)
        return false;
    if (!gd::IsTable(table) || level < 0 || level > gd::kHighestLevel)
    {
        TraceAlert("\v*** GPI change refused: table %d, number %u, level %d\v", table, number, level);
        return false;
    }
    CDocRef document;
    if (!document.IsValid())
        return false;
    SGpioState* entry = document->GetGpioState(table, number);
    SGpioState::SRequestUndo undo;
    // From here the entry has recorded the change, and `undo` holds what is needed to take it
    // back. Nothing may return between this step and PostAcceptedChange.
    if (!entry->Request(requestTime, level, &undo))
        return false;
    return gd::PostAcceptedChange(*entry, undo, requester, table, number, level, nameText, requestTime);
}

// Unlike QueueGpiChange, a wrong table is refused without a trace. The caller passes no level,
// since the entry picks it.
bool QueueGpiToggle(CMatrix_Component* requester, int32_t table, uint32_t number, const std::string& nameText,
                    uint64_t requestTime)
{
    if (number >= SGpioState::kNumbers || !gd::IsTable(table))
        return false;
    CDocRef document;
    if (!document.IsValid())
        return false;
    SGpioState* entry = document->GetGpioState(table, number);
    SGpioState::SRequestUndo undo;
    // Filled by RequestToggle. The same value then goes to the partners, the queue and a possible
    // undo, so all of them agree on the level chosen.
    int32_t level = 0;
    if (!entry->RequestToggle(requestTime, level, &undo))
        return false;
    return gd::PostAcceptedChange(*entry, undo, requester, table, number, level, nameText, requestTime);
}

// Sends nothing to the partners, so a change that came from one is not passed back and forth
// between servers.
void QueueForwardedGpiChange(uint64_t requestTime, CMatrix_Component* requester, int32_t table, uint32_t number,
                             const std::string& linkName, int32_t level, const std::string& originServer)
{
    if (number >= SGpioState::kNumbers || !gd::IsTable(table) || level < 0 || level > gd::kHighestLevel)
    {
        TraceAlert("\v*** Forwarded GPI change refused: table %d, number %u, level %d\v", table, number, level);
        return;
    }
    {
        // The step only records the partner's time and level, and its answer is ignored. The inner
        // block releases the document before the request is posted.
        CDocRef document;
        if (document.IsValid())
            document->LookupGpiState(table, number)->Request(requestTime, level);
    }
    // The link name takes the place of the name text and so ends the first report line, after the
    // origin server.
    auto* request = new CQueued_GPIs(requestTime, requester, table, number, level, linkName);
    request->SetOriginServer(originServer);
    PostGpiRequest(request);
}

void CQueued_GPIs::QueuePulse(uint64_t requestTime, CMatrix_Component* requester, CMatrix_Component* gpi)
{
    if (CQueued_GPIs* request = gd::MakeComponentRequest(eeGpiRequest_Evaluate, requestTime, requester, gpi, false))
        PostGpiRequest(request);
}

void QueueGpiInduce(uint64_t requestTime, CMatrix_Component* requester, CMatrix_Component* gpi)
{
    if (CQueued_GPIs* request = gd::MakeComponentRequest(eeGpiRequest_Induce, requestTime, requester, gpi, false))
        PostGpiRequest(request);
}

void QueueGpiEvaluate(uint64_t requestTime, CMatrix_Component* requester, CMatrix_Component* gpi)
{
    CQueued_GPIs::QueuePulse(requestTime, requester, gpi);
}

// Goes to the report queue instead of the GPI queue, so Execute does not run and the level line
// shows the level recorded here.
void QueueGpiReport(uint64_t requestTime, CMatrix_Component* requester, CMatrix_Component* gpi)
{
    if (CQueued_GPIs* request = gd::MakeComponentRequest(eeGpiRequest_Report, requestTime, requester, gpi, false))
        PostReport(request);
}

void QueueGpiSignalled(uint64_t requestTime, CMatrix_Component* gpi)
{
    // The only builder that asks for the logical level; the others record the raw one.
    if (CQueued_GPIs* request = gd::MakeComponentRequest(eeGpiRequest_Signalled, requestTime, gpi, gpi, true))
        PostGpiRequest(request);
}
