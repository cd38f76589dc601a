// The request engine's side of the signals' request seam: connects, disconnects, inserts and
// removes become connect requests (the builders of queued_connect.h), locks, labels and GPI
// pulses their own requests, switched signals go to the request queue service's view batch,
// and information lines to the daily log.
//
// The seam carries a layer mask as two 32-bit halves (valueA low, valueB high; -1, -1 for
// every layer); the sink joins them into the request's slot mask.
#pragma once

#include <cstdint>

#include "model/request_seam.h"

class CEngineRequestSink : public IRequestSink
{
public:
    void QueueConnectRequest(CMatrix_Component* requester, CmSignal* target, CmSignal* source,
                             CxTicket_Connect* ticket) override;
    void QueueConnectRequestEx(CMatrix_Component* requester, CmSignal* target, CmSignal* source,
                               CxTicket_Connect* ticket, int32_t valueA, int32_t valueB, uint32_t flags,
                               const std::string& deviceName) override;
    void QueueDisconnectRequest(CMatrix_Component* requester, CmSignal* target, CmSignal* disconnectSource,
                                CxTicket_Connect* ticket, int32_t valueA, int32_t valueB) override;
    void QueueInsertRequest(CMatrix_Component* requester, CmSignal* target, CmSignal* source,
                            CxTicket_Connect* ticket, int32_t valueA, int32_t valueB) override;
    void QueueRemoveRequest(CMatrix_Component* requester, CmSignal* target, CmSignal* source,
                            CxTicket_Connect* ticket, int32_t valueA, int32_t valueB) override;
    /// Lock requests (the seam's `all` is the master override, `othersOnly` and `exclusive` the
    /// two lock options), stamped label changes and GPI pulses become their queued requests.
    void QueueLockRequest(CMatrix_Component* requester, CmSignal* signal, int32_t type, bool all, bool othersOnly,
                          bool exclusive) override;
    void QueueModifyLabelStamped(CMatrix_Component* requester, CmSignal* signal, int32_t labelIndex,
                                 const std::string& text, uint64_t stamp) override;
    void QueueGpiPulse(uint64_t stamp, CMatrix_Component* requester, CMatrix_Component* gpi) override;
    void PublishChangedSignal(CmSignal* signal) override;
    void PostInformationLine(const std::string& line) override;
    /// The operation and flags of a connect request; the seam's defaults for other kinds.
    int32_t GetRequestOperation(const CQueued* request) const override;
    uint32_t GetRequestFlags(const CQueued* request) const override;

    /// The slot mask of the seam's two halves.
    static uint64_t JoinSlotMask(int32_t valueA, int32_t valueB)
    {
        return uint64_t{static_cast<uint32_t>(valueA)} | (uint64_t{static_cast<uint32_t>(valueB)} << 32);
    }
};

/// Installs the engine's sink of the process; returns the sink installed before.
IRequestSink* InstallEngineRequestSink();
