// Connect requests: the outbound request (a key, a module, the editor, a partner server or an
// enforcing router layer asks that a target take a source; the connect engine executes it), the
// inbound request (repeats in the model a crosspoint a router reported) and the sync request
// (applies the state of one target received from a partner server). Plus the builders that make
// and post them, the zone rule that executes connects only on the zone master and forwards them
// from every other server (partner message 412), and the router driver's own ticket.
//
//     builder --SubmitConnectRequest--> master:  Post --> Execute (ExecuteConnect) --> report
//                                       other:   SendInterconnectConnect, delegation 22 --> Post
//                                                --> report only
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/component_pointer.h"
#include "engine/queued.h"
#include "engine/signal_connect_collection.h"
#include "engine/ticket_connect.h"
#include "model/signal.h"
#include "model/signal_collection.h"
#include "model/signal_state.h"

class CxArchive;
class CxLogFile;

// --- names of the engine's enumerations (eConnectOperation, eConnectResult in model/signal.h) ---

/// The trace name of an operation ("eeConnect"); "<unknown>" outside the enumeration.
const char* GetConnectOperationName(int32_t operation);
/// The trace name of a result ("eeConnect_Success"); "<unknown>" outside the enumeration.
const char* GetConnectResultName(int32_t result);

// --- request flags -------------------------------------------------------------------------------

/// Repeats a crosspoint a router reported.
inline constexpr uint32_t kConnectFlagInbound = 0x1;
/// The target's blind rules are off.
inline constexpr uint32_t kConnectFlagNoBlindRules = 0x4;
/// A sync request.
inline constexpr uint32_t kConnectFlagSync = 0x8;
/// Every port item is told the result (a router driver's own request).
inline constexpr uint32_t kConnectFlagNotifyPortItems = 0x20;
/// Set by the engine before it applies the steps.
inline constexpr uint32_t kConnectFlagApplying = 0x80;
/// Locks are overridden.
inline constexpr uint32_t kConnectFlagLockOverride = 0x100;

/// Every layer and pseudo-device slot.
inline constexpr uint64_t kAllSlots = ~uint64_t{0};

// --- the requests ----------------------------------------------------------------------------------

class CQueued_Connect : public CQueued, public IConnectTicketRequest
{
    MV_DECLARE_DYNAMIC(CQueued_Connect)

public:
    /// Slot mask all ones, operation eeConnect, flags 0, result eeConnect_Unknown.
    CQueued_Connect();
    /// The same with requester, target and source set as the request is built: nothing can
    /// reach a request under construction, so the requester's pointer skips the lock a later
    /// SetTarget takes.
    CQueued_Connect(CComponent* requester, CmSignal* target, CmSignal* source);
    /// Every noted signal forgets the request if it is still its last request; the ticket and
    /// the lists go with the request.
    ~CQueued_Connect() override;

    /// Bit n admits layer or pseudo-device slot n.
    uint64_t GetSlotMask() const { return m_SlotMask; }
    void SetSlotMask(uint64_t mask) { m_SlotMask = mask; }
    /// eConnectOperation.
    int32_t GetOperation() const { return m_Operation; }
    void SetOperation(int32_t operation) { m_Operation = operation; }
    /// kConnectFlag... bits.
    uint32_t GetFlags() const { return m_Flags; }
    void SetFlags(uint32_t flags) { m_Flags = flags; }
    void AddFlags(uint32_t flags) { m_Flags |= flags; }
    bool HasFlag(uint32_t flag) const { return (m_Flags & flag) != 0; }
    /// Who asked (a configuration component, another queued request, or none).
    CComponent* GetRequester() const { return m_Requester.Get(); }
    void SetRequester(CComponent* requester) { m_Requester = requester; }
    /// eConnectResult; eeConnect_Unknown until the engine sets it.
    int32_t GetResult() const { return m_Result; }
    void SetResult(int32_t result) { m_Result = result; }
    /// The signal to switch; null once it has been deleted.
    CmSignal* GetTarget() const { return m_Target.Get(); }
    void SetTarget(CmSignal* target) { m_Target.Set(target); }
    /// The signal to feed it (the signal to insert or remove for those operations); null once
    /// it has been deleted.
    CmSignal* GetSource() const { return m_Source.Get(); }
    void SetSource(CmSignal* source) { m_Source.Set(source); }
    /// The ticket a router driver attached (owned), or null.
    CxTicket* GetTicket() const { return m_pTicket.get(); }
    void SetTicket(std::unique_ptr<CxTicket> ticket) { m_pTicket = std::move(ticket); }

    /// Signals whose state the execution changed; published to the views after execution.
    CMatrix_SignalCollection& GetChangedSignals() { return m_ChangedSignals; }
    /// Signals that the resolution must not switch by a pseudo-device slot rule.
    CMatrix_SignalCollection& GetProtectedSignals() { return m_ProtectedSignals; }
    /// Records that `signal` noted this request as its last request; it forgets it when the
    /// request is destroyed. Null and repeats are ignored.
    void NoteSignal(CmSignal* signal);
    const std::vector<CmSignal*>& GetNotedSignals() const { return m_NotedSignals; }
    /// The steps the resolution planned, in order.
    CMatrix_SignalConnectCollection& GetConnectList() { return m_ConnectList; }
    const CMatrix_SignalConnectCollection& GetConnectList() const { return m_ConnectList; }
    /// Pairs that changed as a consequence of the steps and are not steps themselves.
    CMatrix_SignalConnectCollection& GetFollowUpList() { return m_FollowUpList; }
    const CMatrix_SignalConnectCollection& GetFollowUpList() const { return m_FollowUpList; }

    // IConnectTicketRequest: the follow-up list, skipping pairs the request already records.
    bool HasSignalConnect(const CmSignal* target, const CmSignal* source) const override;
    void AddSignalConnect(std::unique_ptr<CMatrix_SignalConnect> record) override;

    /// The whole report as one text (WriteReport writes it).
    virtual std::string FormatReport() const = 0;
    void WriteReport(CxLogFile* file) override;

    /// The requester as connect reports show it: "#%08d" for a queued request, else
    /// CQueued::DescribeRequester.
    std::string FormatRequester() const;

protected:
    /// "\t - %s <- %s\r\n" for each step from `firstStep` on, then "\t = %s <- %s\r\n" for each
    /// follow-up.
    void AppendStepLines(std::string& text, int firstStep) const;
    /// The signals held, the ticket, the signal lists and the step lists go too.
    void ReleaseRetainedData() override;

private:
    uint64_t m_SlotMask = kAllSlots;
    int32_t m_Operation = eeConnect;
    uint32_t m_Flags = 0;
    CComponentPointer<CComponent> m_Requester;
    int32_t m_Result = eeConnect_Unknown;
    // Held, not pointed at: a request lives from its posting to its report, and a signal deleted
    // meanwhile stays allocated while held and reads as null (see CComponentHold).
    CComponentHold<CmSignal> m_Target;
    CComponentHold<CmSignal> m_Source;
    std::unique_ptr<CxTicket> m_pTicket;
    CMatrix_SignalCollection m_ChangedSignals;
    CMatrix_SignalCollection m_ProtectedSignals;
    std::vector<CmSignal*> m_NotedSignals;
    CMatrix_SignalConnectCollection m_ConnectList;
    CMatrix_SignalConnectCollection m_FollowUpList;
};

/// A connect the engine resolves and executes (ExecuteConnect).
class CQueued_ConnectOutbound : public CQueued_Connect
{
    MV_DECLARE_DYNAMIC(CQueued_ConnectOutbound)

public:
    MV_DECLARE_QUEUED_POOL()

    CQueued_ConnectOutbound() = default;
    CQueued_ConnectOutbound(CComponent* requester, CmSignal* target, CmSignal* source)
        : CQueued_Connect(requester, target, source)
    {
    }

    /// Nothing without target and source or without an open configuration; else
    /// ExecuteConnect, the requester's OnConnectDone, the port items told (flag 0x20), the
    /// changed signals published.
    void Execute() override;
    std::string FormatReport() const override;
};

/// A crosspoint a router reported, repeated in the model (ProcessInboundConnect).
class CQueued_ConnectInbound : public CQueued_Connect
{
    MV_DECLARE_DYNAMIC(CQueued_ConnectInbound)

public:
    MV_DECLARE_QUEUED_POOL()

    void Execute() override;
    std::string FormatReport() const override;
};

/// The state of one target received from a partner server. The base's source is the partner's
/// primary source.
class CQueued_ConnectSync : public CQueued_Connect
{
    MV_DECLARE_DYNAMIC(CQueued_ConnectSync)

public:
    MV_DECLARE_QUEUED_POOL()

    CQueued_ConnectSync();

    /// Applies what is newer than the target's state (delegation code 5 when nothing is).
    void Execute() override;
    std::string FormatReport() const override;

    /// The source the partner's router reports.
    CmSignal* GetPhysicalSource() const { return m_PhysicalSource.Get(); }
    void SetPhysicalSource(CmSignal* source) { m_PhysicalSource.Set(source); }
    /// The partner's virtual source, or null.
    CmSignal* GetVirtualSource() const { return m_VirtualSource.Get(); }
    void SetVirtualSource(CmSignal* source) { m_VirtualSource.Set(source); }
    /// CxTime of the partner's primary source.
    uint64_t GetRequestStamp() const { return m_RequestStamp; }
    void SetRequestStamp(uint64_t stamp) { m_RequestStamp = stamp; }
    /// CxTime of the partner's physical source.
    uint64_t GetReportStamp() const { return m_ReportStamp; }
    void SetReportStamp(uint64_t stamp) { m_ReportStamp = stamp; }
    /// The target's virtual n:n entries as received.
    const std::vector<SSignalConnect>& GetVirtualEntries() const { return m_VirtualEntries; }
    void SetVirtualEntries(std::vector<SSignalConnect> entries) { m_VirtualEntries = std::move(entries); }

protected:
    /// The two further sources go too.
    void ReleaseRetainedData() override;

private:
    CComponentHold<CmSignal> m_PhysicalSource;
    CComponentHold<CmSignal> m_VirtualSource;
    uint64_t m_RequestStamp = 0;
    uint64_t m_ReportStamp = 0;
    std::vector<SSignalConnect> m_VirtualEntries;
};

// --- the router driver's ticket ------------------------------------------------------------------

/// Attached by a router driver to the connects it raises from its own protocol, so that it
/// recognises the result when the request is reported back: the driver layer (matrix), source
/// and target numbers, the user name and priority, and the identity of the driver that made it
/// (CSerial_XSwitch_probel_P08 reports a failure only on its own link).
class CxTicket_probel : public CxTicket
{
    MV_DECLARE_DYNCREATE(CxTicket_probel)

public:
    CxTicket_probel() = default;
    CxTicket_probel(int32_t layer, int32_t sourceNumber, int32_t targetNumber, std::string text, int32_t value,
                    uint64_t origin = 0)
        : m_Layer(layer), m_SourceNumber(sourceNumber), m_TargetNumber(targetNumber), m_Text(std::move(text)),
          m_Value(value), m_Origin(origin)
    {
    }

    int32_t m_Layer = 0;
    int32_t m_SourceNumber = 0;
    int32_t m_TargetNumber = 0;
    std::string m_Text;
    int32_t m_Value = 0;
    uint64_t m_Origin = 0;
};

// --- builders (each ends with Post; the request belongs to the queues from then on) -------------

/// Outbound connect, all slots, flags 0; then SubmitConnectRequest.
void QueueConnectRequest(CComponent* requester, CmSignal* target, CmSignal* source, std::unique_ptr<CxTicket> ticket);
/// Outbound connect with the mask, flags and requester name; then SubmitConnectRequest.
void QueueConnectRequestEx(CComponent* requester, CmSignal* target, CmSignal* source, std::unique_ptr<CxTicket> ticket,
                           uint64_t slotMask, uint32_t flags, const std::string& requesterName);
/// Outbound connect received from the partner server `originServer`.
void QueueDelegatedConnect(CComponent* requester, CmSignal* target, CmSignal* source, std::unique_ptr<CxTicket> ticket,
                           uint64_t slotMask, uint32_t flags, const std::string& requesterName,
                           const std::string& originServer);
/// Outbound eeInsert of `signal` into the chain of `target`.
void QueueInsertRequest(CComponent* requester, CmSignal* target, CmSignal* signal, std::unique_ptr<CxTicket> ticket,
                        uint64_t slotMask);
/// Outbound eeRemove of `signal` from its chain.
void QueueRemoveRequest(CComponent* requester, CmSignal* target, CmSignal* signal, std::unique_ptr<CxTicket> ticket,
                        uint64_t slotMask);
/// Outbound eeDisconnect of `target` (to `source`, its disconnect source).
void QueueDisconnectRequest(CComponent* requester, CmSignal* target, CmSignal* source, std::unique_ptr<CxTicket> ticket,
                            uint64_t slotMask);
/// Inbound, flags 0x1, request time now.
void QueueInboundConnect(CmSignal* target, CmSignal* source, std::unique_ptr<CxTicket> ticket,
                         const std::string& requesterName, uint64_t slotMask);
/// Inbound, the flags with bit 0 set, request time now.
void QueueInboundConnectEx(CmSignal* target, CmSignal* source, std::unique_ptr<CxTicket> ticket,
                           const std::string& requesterName, uint64_t slotMask, uint32_t flags);
/// Sync of `target` with a partner's state, flags 0x8.
void QueueConnectSync(CmSignal* target, CmSignal* physicalSource, CmSignal* primarySource, CmSignal* virtualSource,
                      std::vector<SSignalConnect> virtualEntries, uint64_t reportStamp, uint64_t requestStamp,
                      const std::string& originServer);

/// The zone rule of a connect, then Post: on the zone master the request is executed (a trace
/// line when no local router could serve it); elsewhere it is forwarded to the partners and
/// gets delegation code 22.
void SubmitConnectRequest(CQueued_Connect* request, CmSignal* target, CmSignal* source);

// --- partner message 412 -------------------------------------------------------------------------

/// Entry kinds and versions of partner message 412.
inline constexpr uint16_t kRequestMessageVersion = 1;
inline constexpr uint16_t kEntryConnect = 0x4406;
inline constexpr uint16_t kEntryConnectVersion = 2;
inline constexpr uint16_t kEntryGpiChange = 0x4404;
inline constexpr uint16_t kEntryTimerCommand = 0x4409;
inline constexpr uint16_t kEntryPresetRequest = 0x440C;
/// Version and identity: a message no longer than this holds no entry and is not sent.
inline constexpr size_t kRequestMessageHeaderSize = 18;

/// The bytes of a message 412 with one entry: version, configuration identity, the entry's kind
/// and version, the request time and the origin ("" gives this computer's name), the body the
/// writer adds, the end word.
std::vector<uint8_t> WriteInterconnectRequest(uint16_t kind, uint16_t entryVersion, uint64_t requestTime,
                                              const std::string& originServer,
                                              const std::function<void(CxArchive& ar)>& body);
/// Hands a message 412 to the partner links; false (traced) when the writer failed or nothing
/// beyond the header was written.
bool SendInterconnectRequest(const char* what, const std::function<std::vector<uint8_t>()>& writer);

/// The bytes of a message 412 with one connect entry (origin "" gives this computer's name).
std::vector<uint8_t> WriteInterconnectConnect(uint64_t requestTime, int32_t operation, CComponent* requester,
                                              CmSignal* target, CmSignal* source, uint32_t flags, uint64_t slotMask,
                                              const std::string& originServer);
/// Writes the connect entry and hands it to the partner links as message 412; false when
/// nothing was sent.
bool SendInterconnectConnect(uint64_t requestTime, int32_t operation, CComponent* requester, CmSignal* target,
                             CmSignal* source, uint32_t flags, uint64_t slotMask, const std::string& originServer);
