/*
 * Gathers the signals a change touches and hands them over for publishing in one go at Commit,
 * while passing follow-up pairs straight to the owning request. The touched set is created on
 * demand, by Touch or ReserveTouched, and lives as long as the ticket. The request is a plain
 * pointer that the ticket does not own, so it must outlive its use here.
 */
#include "engine/ticket_connect.h"

#include "core/cx_time.h"
#include "engine/queued_connect.h"
#include "engine/request_queue.h"
#include "model/signal_collection.h"
#include "model/signal_state.h"

/// A request that changes a much-used source touches every target it feeds, thousands of them
/// (a partner's change stream): the index keeps each touch constant.
struct CxTicket_Connect::STouched
{
    // Holds the signals in the order of their first touch; additions must go through the index
    // below so that the two stay in step.
    CMatrix_SignalCollection signals;
    CMatrix_SignalCollectionIndex index;
};

MV_IMPLEMENT_DYNCREATE(CxTicket, CObject)
MV_IMPLEMENT_DYNAMIC(CxTicket_Connect, CxTicket)

CxTicket::~CxTicket() = default;

void CxTicket::Serialize(CArchive&) {}

CxTicket_Connect::CxTicket_Connect(uint64_t timeStamp, IConnectTicketRequest* request)
    : m_TimeStamp(timeStamp), m_pRequest(request)
{
}

CxTicket_Connect::CxTicket_Connect(CQueued_Connect* request)
    : m_TimeStamp(request ? request->GetRequestTime() : CxTime::GetCurrentTime()), m_pRequest(request)
{
}

// Defined here, where STouched is complete, because the unique_ptr member needs the full type to
// delete it.
CxTicket_Connect::~CxTicket_Connect() = default;

CQueued_Connect* CxTicket_Connect::GetConnectRequest() const { return dynamic_cast<CQueued_Connect*>(m_pRequest); }

CMatrix_SignalCollection* CxTicket_Connect::GetTouchedSignals() const
{
    return m_pTouched ? &m_pTouched->signals : nullptr;
}

int CxTicket_Connect::GetTouchedCount() const
{
    return m_pTouched ? m_pTouched->signals.GetSize() : 0;
}

bool CxTicket_Connect::Touch(CmSignal* signal)
{
    // Tested before the set is created, so a null signal leaves GetTouchedSignals() null.
    if (!signal)
        return false;
    if (!m_pTouched)
        m_pTouched = std::make_unique<STouched>();
    return m_pTouched->index.AddUnique(m_pTouched->signals, signal);
}

void CxTicket_Connect::ReserveTouched(int count)
{
    if (!m_pTouched)
        m_pTouched = std::make_unique<STouched>();
    m_pTouched->signals.Reserve(count);
    m_pTouched->index.Reserve(count);
}

bool CxTicket_Connect::HasTouched(const CmSignal* signal) const
{
    return m_pTouched && m_pTouched->signals.Contains(signal);
}

bool CxTicket_Connect::RecordFollowUp(CmSignal* target, CmSignal* source)
{
    if (!m_pRequest)
        return false;
    if (m_pRequest->HasSignalConnect(target, source))
        return false;
    auto record = std::make_unique<CMatrix_SignalConnect>();
    // The record takes the ticket's time stamp as it is now; a later SetTimeStamp affects only
    // records made afterwards.
    record->InitFromTicket(*this, target, source);
    m_pRequest->AddSignalConnect(std::move(record));
    return true;
}

void CxTicket_Connect::Commit()
{
    // The size counts too, since ReserveTouched can create the set without any signal in it.
    if (m_pTouched && m_pTouched->signals.GetSize() > 0)
        PublishChangedSignals(m_pTouched->signals);
}
