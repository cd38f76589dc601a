// CxTicket_Connect: the ticket every change of a signal's run-time state is made through.
//
// It carries the 64-bit time stamp of the request (read by the signal states and overwritten by
// the upstream resolution), collects every signal the change touched so that the engine can
// publish them together when the request is done, and knows the queued request it belongs to
// (none for changes made outside a request, such as loading stored virtual states). A ticket is
// used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

class CMatrix_SignalCollection;
class CMatrix_SignalConnect;
class CmSignal;

/// What a connect ticket needs of the queued request it belongs to: the request's collection
/// of connect records. The connect requests of the request engine implement it.
class IConnectTicketRequest
{
public:
    virtual ~IConnectTicketRequest() = default;
    /// Whether the request's connect collection holds a record of the pair.
    virtual bool HasSignalConnect(const CmSignal* target, const CmSignal* source) const = 0;
    /// Adds a record to the request's connect collection, which owns it from then on.
    virtual void AddSignalConnect(std::unique_ptr<CMatrix_SignalConnect> record) = 0;
};

class CxTicket_Connect
{
public:
    /// A ticket with the request's time stamp, belonging to `request` (may be none).
    explicit CxTicket_Connect(uint64_t timeStamp, IConnectTicketRequest* request = nullptr);
    ~CxTicket_Connect();

    CxTicket_Connect(const CxTicket_Connect&) = delete;
    CxTicket_Connect& operator=(const CxTicket_Connect&) = delete;

    /// The time stamp the states apply (100-ns units; 0: never expires in a connect set).
    uint64_t GetTimeStamp() const { return m_TimeStamp; }
    void SetTimeStamp(uint64_t timeStamp) { m_TimeStamp = timeStamp; }

    /// The queued request the ticket belongs to, or null.
    IConnectTicketRequest* GetRequest() const { return m_pRequest; }
    void SetRequest(IConnectTicketRequest* request) { m_pRequest = request; }

    /// The touched signals, null until the first one was added.
    CMatrix_SignalCollection* GetTouchedSignals() const { return m_pTouched.get(); }
    /// Number of touched signals.
    int GetTouchedCount() const;
    /// Adds `signal` to the touched signals (the collection is created on first use) unless it
    /// is there; true when it was added. False for null.
    bool AddTouchedSignal(CmSignal* signal);
    /// Whether `signal` was touched.
    bool HasTouched(const CmSignal* signal) const;

    /// Records that `source` now feeds `target` in the request's connect collection, unless the
    /// pair is already there. False and nothing done when the ticket has no request; otherwise
    /// true when a record was added.
    bool RecordConnect(CmSignal* target, CmSignal* source);

private:
    uint64_t m_TimeStamp = 0;
    std::unique_ptr<CMatrix_SignalCollection> m_pTouched;
    IConnectTicketRequest* m_pRequest = nullptr;
};
