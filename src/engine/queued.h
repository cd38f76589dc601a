// CQueued: the base of every queued run-time request (connects, GPIs, locks, labels, timers,
// presets, information lines), and the framing of the report lines the requests write into the
// daily log.
//
// A request's life:
//
//     built by a producer --Post--> queued (posting time) --executing thread--> executed
//     (execution start and end) --> Reports queue --> WriteReport into the daily log --> retired
//     (own pointers reset, deferred deletion)
//
// A request that is only recorded here and executed elsewhere carries a delegation code: it is
// not executed, but it is still reported. Requests discarded by a suspend or a stop are
// destroyed at once, without a report.
//
// A request is used by one thread at a time (producer, executing thread, "Reports" thread);
// the queues hand it over, so its fields need no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/block_allocator.h"
#include "core/component.h"
#include "engine/waiting_requests.h"

class CMatrix_Component;
class CxLogFile;

/// Every request kind takes its objects from a pool of its own, in blocks of this many (a preset
/// recall or a burst of GPI changes builds thousands in one pass). Objects of a class derived
/// from a kind (another size) come from the heap.
inline constexpr size_t kQueuedPoolBlock = 100;

/// In the public part of a request kind: its objects come from its own pool.
#define MV_DECLARE_QUEUED_POOL()            \
    static void* operator new(size_t size); \
    static void operator delete(void* pointer, size_t size);

/// In the kind's source file, beside MV_IMPLEMENT_DYNAMIC.
#define MV_IMPLEMENT_QUEUED_POOL(class_name)                                                  \
    void* class_name::operator new(size_t size)                                               \
    {                                                                                         \
        return AllocateFromBlocks<class_name, kQueuedPoolBlock>(size);                        \
    }                                                                                         \
    void class_name::operator delete(void* pointer, size_t size)                              \
    {                                                                                         \
        FreeToBlocks<class_name, kQueuedPoolBlock>(pointer, size);                            \
    }

class CQueued : public CComponent
{
    MV_DECLARE_DYNAMIC(CQueued)

public:
    // Delegation codes: the request is recorded here and executed elsewhere.
    /// Not the zone master: forwarded to the partner servers (preset loads; a connect step no
    /// router interface took).
    static constexpr int32_t kDelegatedForwarded = 1;
    /// Not the zone master: an insert request forwarded.
    static constexpr int32_t kDelegatedInsert = 3;
    /// Not the zone master: a remove request forwarded.
    static constexpr int32_t kDelegatedRemove = 4;
    /// A disconnect forwarded; for a sync request: the received state was not newer.
    static constexpr int32_t kDelegatedDisconnect = 5;
    /// Not the zone master: a connect request forwarded.
    static constexpr int32_t kDelegatedConnect = 22;
    /// A connect received from a partner on a server that is not the master: ignored.
    static constexpr int32_t kDelegatedIgnored = 44;

    /// All stamps, the request time, the flag and the delegation code 0, the texts empty; takes
    /// the next sequence number.
    CQueued();
    ~CQueued() override;

    CQueued(const CQueued&) = delete;
    CQueued& operator=(const CQueued&) = delete;

    // --- virtual operations ------------------------------------------------------------------

    /// Appends the request's report text to `file` (WriteLogText). Nothing here; every kind
    /// writes its own lines, beginning with FormatStamp.
    virtual void WriteReport(CxLogFile* file);
    /// Hands the request to the queue service (PostRequest); the request belongs to the service
    /// from then on. Called exactly once by the producer.
    virtual void Post();
    /// Does the work on the executing thread. Nothing here.
    virtual void Execute();

    // --- stamps --------------------------------------------------------------------------------

    /// When the request was put on a queue or into a per-thread batch; 0 for requests that go
    /// straight to the Reports queue.
    uint64_t GetPostingTime() const { return m_PostingTime; }
    void SetPostingTime(uint64_t time) { m_PostingTime = time; }
    /// Just before Execute; 0 while not executed.
    uint64_t GetExecutionStart() const { return m_ExecutionStart; }
    void SetExecutionStart(uint64_t time) { m_ExecutionStart = time; }
    /// Just after Execute; 0 while not executed.
    uint64_t GetExecutionEnd() const { return m_ExecutionEnd; }
    void SetExecutionEnd(uint64_t time) { m_ExecutionEnd = time; }

    /// The moment the request stands for; set to the current time first when it is 0.
    uint64_t GetRequestTime();
    /// The request time as given so far (0: none yet).
    uint64_t PeekRequestTime() const { return m_RequestTime; }
    /// The moment given by the producer (a GPI change, a label time, a partner's time).
    void SetRequestTime(uint64_t time) { m_RequestTime = time; }

    /// From a process-wide counter at construction; the first request is number 1.
    int32_t GetSequenceNumber() const { return m_SequenceNumber; }

    // --- texts and flags ---------------------------------------------------------------------

    /// The name the requester gives (a panel key, a router driver's report).
    const std::string& GetRequesterName() const { return m_RequesterName; }
    void SetRequesterName(std::string name) { m_RequesterName = std::move(name); }
    /// Empty for a request made here; else the partner server it came from (for labels from a
    /// device: the driver's name).
    const std::string& GetOriginServer() const { return m_OriginServer; }
    void SetOriginServer(std::string name) { m_OriginServer = std::move(name); }
    /// A further text of the kind (the GPI kinds: what changed the GPI here).
    const std::string& GetExtraText() const { return m_ExtraText; }
    void SetExtraText(std::string text) { m_ExtraText = std::move(text); }

    /// Set by a kind's Execute when nothing was done; the kinds that honour it write no report.
    bool IsReportSuppressed() const { return m_ReportSuppressed != 0; }
    void SetReportSuppressed(bool suppressed) { m_ReportSuppressed = suppressed ? 1 : 0; }

    /// 0: executed here; otherwise only recorded here, and the report shows the code.
    int32_t GetDelegationCode() const { return m_DelegationCode; }
    void SetDelegationCode(int32_t code) { m_DelegationCode = code; }
    bool IsDelegated() const { return m_DelegationCode != 0; }

    // --- the producer's count ----------------------------------------------------------------

    /// The request counts as waiting against the producer that posted it (a connection's input)
    /// until its report is written (Retire) or it is destroyed: while the daily log falls behind
    /// the engine, what waits for it counts too. The queue service gives the claim at posting.
    bool HasWaitClaim() const { return !m_WaitClaim.IsEmpty(); }
    void SetWaitClaim(CWaitingRequests::CClaim claim) { m_WaitClaim = std::move(claim); }
    /// Whether the report gets its lines: not when its producer's "Report Rate Limit" is spent
    /// in the second the request was executed (the second its lines' stamps show; then it is
    /// counted instead); always without a producer.
    bool AdmitsReportLines() const
    {
        CWaitingRequests* producer = m_WaitClaim.GetProducer();
        return !producer || producer->AdmitReportLines(m_ExecutionStart != 0 ? m_ExecutionStart : m_PostingTime);
    }

    // --- report texts --------------------------------------------------------------------------

    /// The stamp that begins every report line, from the local time of the execution start:
    ///   never executed:        "@--:--:--.--- #%08d"
    ///   started, not ended:    "@%02d:%02d:%02d.%03d #%08d"
    ///   executed:              "@%02d:%02d:%02d.%03d #%08d [Et: %ums, Qt:%ums]"
    /// (execution time end - start, queue time start - posting, in milliseconds).
    void FormatStamp(std::string& text) const;
    std::string FormatStamp() const;

    /// The requester as report lines show it: "{type: name}" for a configuration component,
    /// "#%08d" for a queued request, "" for none.
    static std::string DescribeRequester(const CComponent* requester);
    /// " [forwarded from \\%s]" (two backslashes, a network name) when the origin server is
    /// set, else "".
    std::string FormatForwardedFrom() const;
    /// " - delegated (%d)" when a delegation code is set, else "".
    std::string FormatDelegated() const;

    // --- end of life ---------------------------------------------------------------------------

    /// After the report: resets the request's own component pointers, drops what only the
    /// execution and the report needed (ReleaseRetainedData) and parks it for the deferred
    /// deletion, where it waits as a small shell.
    void Retire();

    /// The sequence number the next request will take (diagnostics, tests).
    static int32_t PeekNextSequenceNumber();

protected:
    /// Frees the texts (and in derived requests tickets, lists and received copies) of a
    /// retiring request; a derived override calls the base.
    virtual void ReleaseRetainedData();

private:
    uint64_t m_PostingTime = 0;
    uint64_t m_ExecutionStart = 0;
    uint64_t m_ExecutionEnd = 0;
    uint64_t m_RequestTime = 0;
    int32_t m_SequenceNumber = 0;
    std::string m_RequesterName;
    std::string m_OriginServer;
    std::string m_ExtraText;
    uint8_t m_ReportSuppressed = 0;
    int32_t m_DelegationCode = 0;
    CWaitingRequests::CClaim m_WaitClaim;
};

/// A visitor a caller hands to a component to get the component's text in one rendering. The
/// component answers through its formatter entry (CMatrix_Component::Format), which receives
/// the formatter; a component without one answers an error text naming its type.
class CxFormatter
{
public:
    CxFormatter() = default;
    virtual ~CxFormatter();

    /// The component's text in this rendering; "<NULL>" for no component.
    virtual void Format(std::string& text, const CMatrix_Component* component);

    /// Two values the components' formatter entries may read: 1 and 0 after construction.
    int32_t m_Value0 = 1;
    int32_t m_Value1 = 0;
};

/// The rendering of the scheduler (panel link, storage export, timelines): asks the component
/// through its scheduler entry (CMatrix_Component::FormatForScheduler).
class CxFormatter_Scheduler : public CxFormatter
{
public:
    void Format(std::string& text, const CMatrix_Component* component) override;
};
