#include "engine/ticket_connect.h"

#include "model/signal_collection.h"
#include "model/signal_state.h"

CxTicket_Connect::CxTicket_Connect(uint64_t timeStamp, IConnectTicketRequest* request)
    : m_TimeStamp(timeStamp), m_pRequest(request)
{
}

CxTicket_Connect::~CxTicket_Connect() = default;

int CxTicket_Connect::GetTouchedCount() const
{
    return m_pTouched ? m_pTouched->GetSize() : 0;
}

bool CxTicket_Connect::AddTouchedSignal(CmSignal* signal)
{
    if (!signal)
        return false;
    if (!m_pTouched)
        m_pTouched = std::make_unique<CMatrix_SignalCollection>();
    return m_pTouched->AddUnique(signal);
}

bool CxTicket_Connect::HasTouched(const CmSignal* signal) const
{
    return m_pTouched && m_pTouched->Contains(signal);
}

bool CxTicket_Connect::RecordConnect(CmSignal* target, CmSignal* source)
{
    if (!m_pRequest)
        return false;
    if (m_pRequest->HasSignalConnect(target, source))
        return false;
    auto record = std::make_unique<CMatrix_SignalConnect>();
    record->InitFromTicket(*this, target, source);
    m_pRequest->AddSignalConnect(std::move(record));
    return true;
}
