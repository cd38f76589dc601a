/*
 * Passes the calls that signals make through the request seam on to the engine's queue functions,
 * so that the model side needs no knowledge of the request classes. The connect family goes to the
 * free builder functions with an empty ticket; of these, the plain connect passes no mask, while
 * the others join their two halves first. Two query methods run the other way and read details
 * back out of a queued request. InstallEngineRequestSink has to run before signals can reach this
 * sink.
 */
#include "engine/request_sink.h"

#include <memory>

#include "engine/daily_log.h"
#include "engine/queued_connect.h"
#include "engine/queued_gpis.h"
#include "engine/queued_lock_label_timer.h"
#include "engine/request_queue.h"

// The seam's ticket belongs to the caller (signals pass none); a request carries only tickets
// it owns, so the builders get none.

void CEngineRequestSink::QueueConnectRequest(CMatrix_Component* requester, CmSignal* target, CmSignal* source,
                                             CxTicket_Connect*)
{
    ::QueueConnectRequest(requester, target, source, std::unique_ptr<CxTicket>());
}

// JoinSlotMask casts the halves to unsigned before widening them. With valueA = -1 and valueB = 0
// the mask is 0x00000000FFFFFFFF; a direct widening of -1 would set the upper 32 bits as well and
// select layers that the caller left out.
void CEngineRequestSink::QueueConnectRequestEx(CMatrix_Component* requester, CmSignal* target, CmSignal* source,
                                               CxTicket_Connect*, int32_t valueA, int32_t valueB, uint32_t flags,
                                               const std::string& deviceName)
{
    ::QueueConnectRequestEx(requester, target, source, std::unique_ptr<CxTicket>(), JoinSlotMask(valueA, valueB),
                            flags, deviceName);
}

void CEngineRequestSink::QueueDisconnectRequest(CMatrix_Component* requester, CmSignal* target,
                                                CmSignal* disconnectSource, CxTicket_Connect*, int32_t valueA,
                                                int32_t valueB)
{
    ::QueueDisconnectRequest(requester, target, disconnectSource, std::unique_ptr<CxTicket>(),
                             JoinSlotMask(valueA, valueB));
}

void CEngineRequestSink::QueueInsertRequest(CMatrix_Component* requester, CmSignal* target, CmSignal* source,
                                            CxTicket_Connect*, int32_t valueA, int32_t valueB)
{
    ::QueueInsertRequest(requester, target, source, std::unique_ptr<CxTicket>(), JoinSlotMask(valueA, valueB));
}

void CEngineRequestSink::QueueRemoveRequest(CMatrix_Component* requester, CmSignal* target, CmSignal* source,
                                            CxTicket_Connect*, int32_t valueA, int32_t valueB)
{
    ::QueueRemoveRequest(requester, target, source, std::unique_ptr<CxTicket>(), JoinSlotMask(valueA, valueB));
}

void CEngineRequestSink::QueueLockRequest(CMatrix_Component* requester, CmSignal* signal, int32_t type, bool all,
                                          bool othersOnly, bool exclusive)
{
    CQueued_Lock::Queue(requester, signal, type, all, othersOnly, exclusive);
}

void CEngineRequestSink::QueueModifyLabelStamped(CMatrix_Component* requester, CmSignal* signal, int32_t labelIndex,
                                                 const std::string& text, uint64_t stamp)
{
    ::QueueModifyLabelAt(requester, signal, labelIndex, text, stamp);
}

void CEngineRequestSink::QueueGpiPulse(uint64_t stamp, CMatrix_Component* requester, CMatrix_Component* gpi)
{
    CQueued_GPIs::QueuePulse(stamp, requester, gpi);
}

void CEngineRequestSink::PublishChangedSignal(CmSignal* signal)
{
    GetRequestQueueService().PublishChangedSignal(signal);
}

void CEngineRequestSink::PostInformationLine(const std::string& line) { QueueInformationLine(line); }

// A null request or one of another kind makes the dynamic_cast yield null, so both fall through to
// the base class's answer. GetRequestFlags follows the same pattern.
int32_t CEngineRequestSink::GetRequestOperation(const CQueued* request) const
{
    if (const auto* connect = dynamic_cast<const CQueued_Connect*>(request))
        return connect->GetOperation();
    return IRequestSink::GetRequestOperation(request);
}

uint32_t CEngineRequestSink::GetRequestFlags(const CQueued* request) const
{
    if (const auto* connect = dynamic_cast<const CQueued_Connect*>(request))
        return connect->GetFlags();
    return IRequestSink::GetRequestFlags(request);
}

// The sink is built on the first call, and later calls hand over the same object. Keep the
// returned pointer if the former sink is to be put back.
IRequestSink* InstallEngineRequestSink()
{
    static CEngineRequestSink s_Sink;  // lives for the process: installed sinks must outlive use
    return SetRequestSink(&s_Sink);
}
