// CxTicket: the base of the tickets that travel with a connect request.
//
// CxTicket_Connect: the ticket every change of a signal's run-time state is made through.
//
// It carries the 64-bit time stamp of the request (read by the signal states and overwritten by
// the upstream resolution), collects every signal the change touched so that the engine can
// publish them together when the request is done (Commit), and knows the queued request it
// belongs to (none for changes made outside a request, such as loading stored virtual states).
// A ticket that is not committed publishes nothing. A ticket is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "core/archive.h"

class CMatrix_SignalCollection;
class CMatrix_SignalConnect;
class CQueued_Connect;
class CmSignal;

/// Base of the tickets a connect request carries (a router driver's own ticket, the engine's
/// connect ticket). Creatable by class; never written: Serialize does nothing.
class CxTicket : public CObject
{
    MV_DECLARE_DYNCREATE(CxTicket)

public:
    CxTicket() = default;
    ~CxTicket() override;
    void Serialize(CArchive& ar) override;
};

/// What a connect ticket needs of the queued request it belongs to: the request's lists of
/// steps and follow-up pairs. The connect requests of the request engine implement it.
class IConnectTicketRequest
{
public:
    virtual ~IConnectTicketRequest() = default;
    /// Whether the request already records the pair (a step of its connect list, or a
    /// follow-up).
    virtual bool HasSignalConnect(const CmSignal* target, const CmSignal* source) const = 0;
    /// Adds a follow-up record to the request, which owns it from then on.
    virtual void AddSignalConnect(std::unique_ptr<CMatrix_SignalConnect> record) = 0;
};

class CxTicket_Connect : public CxTicket
{
    MV_DECLARE_DYNAMIC(CxTicket_Connect)

public:
    /// A ticket with the request's time stamp, belonging to `request` (may be none).
    explicit CxTicket_Connect(uint64_t timeStamp, IConnectTicketRequest* request = nullptr);
    /// A ticket of a connect request: its request time, belonging to it. A null request gives
    /// a ticket stamped now without request.
    explicit CxTicket_Connect(CQueued_Connect* request);
    ~CxTicket_Connect() override;

    CxTicket_Connect(const CxTicket_Connect&) = delete;
    CxTicket_Connect& operator=(const CxTicket_Connect&) = delete;

    /// The time stamp the states apply (100-ns units; 0: never expires in a connect set).
    uint64_t GetTimeStamp() const { return m_TimeStamp; }
    void SetTimeStamp(uint64_t timeStamp) { m_TimeStamp = timeStamp; }

    /// The queued request the ticket belongs to, or null.
    IConnectTicketRequest* GetRequest() const { return m_pRequest; }
    void SetRequest(IConnectTicketRequest* request) { m_pRequest = request; }
    /// The request as a connect request, or null (no request, or another kind).
    CQueued_Connect* GetConnectRequest() const;

    /// The touched signals, null until the first one was added.
    CMatrix_SignalCollection* GetTouchedSignals() const;
    /// Number of touched signals.
    int GetTouchedCount() const;
    /// Adds `signal` to the touched signals (the collection is created on first use) unless it
    /// is there; true when it was added. False for null.
    bool Touch(CmSignal* signal);
    /// Room for `count` touched signals in all: a fan-out over thousands of fed targets grows
    /// the list once.
    void ReserveTouched(int count);
    /// Same as Touch (the name the signal states use).
    bool AddTouchedSignal(CmSignal* signal) { return Touch(signal); }
    /// Whether `signal` was touched.
    bool HasTouched(const CmSignal* signal) const;

    /// Records that `source` now feeds `target` as a follow-up of the request, unless the
    /// request already records that exact pair. False and nothing done when the ticket has no
    /// request; otherwise true when a record was added.
    bool RecordFollowUp(CmSignal* target, CmSignal* source);
    /// Same as RecordFollowUp (the name the signal states use).
    bool RecordConnect(CmSignal* target, CmSignal* source) { return RecordFollowUp(target, source); }

    /// Publishes the touched signals to the views (PublishChangedSignals). Nothing when none
    /// was touched.
    void Commit();

private:
    struct STouched;  // the collection and its membership index

    uint64_t m_TimeStamp = 0;
    std::unique_ptr<STouched> m_pTouched;
    IConnectTicketRequest* m_pRequest = nullptr;
};
