// What signals hand to the request engine, and what they use of neighbouring subsystems that
// plug in at start-up.
//
// Nothing switches a signal directly: connects, disconnects, inserts, removes, locks and label
// changes leave the signal as queued requests. The request engine implements IRequestSink and
// installs it with SetRequestSink; the free functions below (the names the rest of the system
// calls) forward to the installed sink. Without a sink every call is dropped with a trace line,
// so a signal used without an engine (editor, tests, loading) never switches anything.
//
//     signal --QueueConnectRequest(...)--> IRequestSink --> "Requests" queue --> engine
//
// The information lines of the daily log take the same road: PostInformationLine and the
// trace's own information-line sink (debug-flag changes) both end at the sink's
// PostInformationLine.
//
// CmSignalRequestServices collects the services of subsystems that are not part of the model
// (panel contexts, pseudo devices, pool commands, component commands, the deferred-action
// timers). Each entry says what its absence means.
//
// Switch rules: the per-target decision of the connect engine is a pure function of a few facts
// about the target, its current feed and the candidate source (DecideSwitchRule);
// CmSignal::CheckSwitchAllowed gathers the facts and applies the decision.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CComponent;
class CMatrix_Component;
class CMatrix_ComponentCommand;
class CQueued;
class CTimeline_Timer;
class CmSignal;
class CxTicket_Connect;

/// The request engine's side of the seam. Every operation has a default that drops the call
/// with a trace line, so an implementation overrides what it serves.
class IRequestSink
{
public:
    virtual ~IRequestSink() = default;

    /// A connect of `source` to `target` (outbound connect, no layer mask, values -1, -1).
    virtual void QueueConnectRequest(CMatrix_Component* requester, CmSignal* target, CmSignal* source,
                                     CxTicket_Connect* ticket);
    /// As QueueConnectRequest with two engine values and the flag word (4: skip the target's
    /// switch rules; 256: reroute after a pool input reset) and a device name.
    virtual void QueueConnectRequestEx(CMatrix_Component* requester, CmSignal* target, CmSignal* source,
                                       CxTicket_Connect* ticket, int32_t valueA, int32_t valueB, uint32_t flags,
                                       const std::string& deviceName);
    /// A disconnect of `target` to `disconnectSource` (operation eeDisconnect).
    virtual void QueueDisconnectRequest(CMatrix_Component* requester, CmSignal* target, CmSignal* disconnectSource,
                                        CxTicket_Connect* ticket, int32_t valueA, int32_t valueB);
    /// Adds `source` to the n:n set of a virtual target (operation eeInsert).
    virtual void QueueInsertRequest(CMatrix_Component* requester, CmSignal* target, CmSignal* source,
                                    CxTicket_Connect* ticket, int32_t valueA, int32_t valueB);
    /// Removes `source` from the n:n set of a virtual target (operation eeRemove).
    virtual void QueueRemoveRequest(CMatrix_Component* requester, CmSignal* target, CmSignal* source,
                                    CxTicket_Connect* ticket, int32_t valueA, int32_t valueB);
    /// A lock request stamped now; its execution calls CmSignal::Lock with the same values.
    /// Never called for a null signal.
    virtual void QueueLockRequest(CMatrix_Component* requester, CmSignal* signal, int32_t type, bool all,
                                  bool othersOnly, bool exclusive);
    /// A stamped label change. Never called for a null signal.
    virtual void QueueModifyLabelStamped(CMatrix_Component* requester, CmSignal* signal, int32_t labelIndex,
                                         const std::string& text, uint64_t stamp);
    /// A GPI pulse request (kind 2) for `gpi` (a CGpi).
    virtual void QueueGpiPulse(uint64_t stamp, CMatrix_Component* requester, CMatrix_Component* gpi);
    /// Adds the signal to the batch of switched signals handed to the views.
    virtual void PublishChangedSignal(CmSignal* signal);
    /// A finished line for the daily log.
    virtual void PostInformationLine(const std::string& line);

    /// What the target's switch rules read of the request being executed: its operation
    /// (eConnectOperation) and its flag word. Defaults: eeConnect (2) and 0.
    virtual int32_t GetRequestOperation(const CQueued* request) const;
    virtual uint32_t GetRequestFlags(const CQueued* request) const;
};

/// Installs the request engine's sink (null removes it) and returns the one installed before.
/// The sink must outlive its installation. Also routes the trace's information lines to
/// PostInformationLine while a sink is installed.
IRequestSink* SetRequestSink(IRequestSink* sink);
/// The installed sink, or null.
IRequestSink* GetRequestSink();

// The operations signals call (forwarded to the installed sink).

void QueueConnectRequest(CMatrix_Component* requester, CmSignal* target, CmSignal* source, CxTicket_Connect* ticket);
void QueueConnectRequestEx(CMatrix_Component* requester, CmSignal* target, CmSignal* source, CxTicket_Connect* ticket,
                           int32_t valueA, int32_t valueB, uint32_t flags, const std::string& deviceName);
void QueueDisconnectRequest(CMatrix_Component* requester, CmSignal* target, CmSignal* disconnectSource,
                            CxTicket_Connect* ticket, int32_t valueA, int32_t valueB);
void QueueInsertRequest(CMatrix_Component* requester, CmSignal* target, CmSignal* source, CxTicket_Connect* ticket,
                        int32_t valueA, int32_t valueB);
void QueueRemoveRequest(CMatrix_Component* requester, CmSignal* target, CmSignal* source, CxTicket_Connect* ticket,
                        int32_t valueA, int32_t valueB);
/// Nothing for a null signal.
void QueueLockRequest(CMatrix_Component* requester, CmSignal* signal, int32_t type, bool all, bool othersOnly,
                      bool exclusive);
/// Nothing for a null signal.
void QueueModifyLabelStamped(CMatrix_Component* requester, CmSignal* signal, int32_t labelIndex,
                             const std::string& text, uint64_t stamp);
/// Nothing for a null GPI.
void QueueGpiPulse(uint64_t stamp, CMatrix_Component* requester, CMatrix_Component* gpi);
/// Nothing for a null signal.
void PublishChangedSignal(CmSignal* signal);
/// Formats a line (printf style; never pass outside text as the format) and posts it as an
/// information line.
void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// Posts a finished line to the daily log; reports no failure.
void PostInformationLine(const std::string& line);

/// The request's operation and flag word as the sink reports them; eeConnect (2) and 0 for a
/// null request or without a sink.
int32_t GetQueuedOperation(const CQueued* request);
uint32_t GetQueuedFlags(const CQueued* request);

/// A command made by the command subsystem: the same object as a command and as a component.
struct SCreatedCommand
{
    CMatrix_ComponentCommand* command = nullptr;
    CMatrix_Component* component = nullptr;
};

/// Services of neighbouring subsystems used by the signal requests, the queue and the locks.
/// Installed at start-up; a missing entry does what its line says.
struct CmSignalRequestServices
{
    // --- control panels ------------------------------------------------------------------------

    /// CPanel_Context::RefreshAllContexts. Missing: nothing.
    void (*refreshAllPanelContexts)() = nullptr;
    /// The control panel (CPanel) of a run-time panel context; null when the component is no
    /// panel context. Missing: null.
    CMatrix_Component* (*panelOfContext)(CMatrix_Component* component) = nullptr;

    // --- pseudo devices and pools ------------------------------------------------------------

    /// Target slot 0..63 of a pseudo device (CMatrix_PseudoDevice::GetTargetAt). Missing: null.
    CmSignal* (*pseudoDeviceTargetAt)(CMatrix_Component* device, int32_t slot) = nullptr;
    /// The signal's pool reset (prune false) or pool prune (prune true). Missing: traced, nothing.
    void (*poolCommand)(CmSignal* signal, CMatrix_Component* requester, bool prune) = nullptr;

    // --- component commands --------------------------------------------------------------------

    /// A new CMatrix_ComponentCommand owned by `owner` acting on `target` with the command text.
    /// Missing: none is made.
    SCreatedCommand (*createCommand)(CmSignal* owner, CMatrix_Component* target, const std::string& name) = nullptr;
    /// Passes a trigger (type, sub-kind, event) raised by `signal` to one of its commands.
    /// Missing: nothing.
    void (*fireCommandTrigger)(CMatrix_Component* command, CmSignal* signal, int32_t type, int32_t subKind,
                               int32_t event) = nullptr;

    // --- deferred-action timers ----------------------------------------------------------------

    /// A new timer entry owned by `owner` with the label; its due time fires the owner's
    /// OnTimelineEvent. Missing: none (nothing is scheduled).
    std::shared_ptr<CTimeline_Timer> (*createTimer)(CComponent* owner, const std::string& label) = nullptr;
    /// CTimeline_Timer::SetDueTime (100-ns units). Missing: nothing.
    bool (*setDueTime)(CTimeline_Timer& timer, uint64_t due) = nullptr;
    /// CTimeline_Timer::SetDueTimeAndOrder. Missing: nothing.
    bool (*setDueTimeAndOrder)(CTimeline_Timer& timer, uint64_t due, int32_t order) = nullptr;
    /// CTimeline_Timer::Describe. Missing: the entry's address in hexadecimal.
    std::string (*describeTimer)(const CTimeline_Timer& timer) = nullptr;
    /// ReleaseTimelineTimer: cancels the entry, detaches its owner (waiting while the timer
    /// thread calls into it) and empties the pointer. Owners call it first in their destructor.
    /// Missing: the pointer is emptied.
    void (*releaseTimer)(std::shared_ptr<CTimeline_Timer>& timer) = nullptr;
};

/// Installs the services (all at once) and returns the ones installed before.
CmSignalRequestServices SetSignalRequestServices(const CmSignalRequestServices& services);
/// The services installed now (a copy; safe from any thread).
CmSignalRequestServices GetSignalRequestServices();
/// CmSignal::GetLabelText of a signal that may be absent (empty then).
std::string SignalLabelText(const CmSignal* signal, int32_t mode, int32_t index);

// --- switch rules of a target -----------------------------------------------------------------

/// The facts the switch rules of target T look at for a candidate source S. U is T's upstream
/// source, D its disconnect source (own or the home layer's park source).
struct SSwitchRuleFacts
{
    bool commonLayer = false;         // T is on a layer of S, or on a layer linked to one
    bool labelMismatch = false;       // a label condition of T fails for S
    bool oneToOne = false;            // T's home layer switches "1:1" or "1:1 Emulated"
    bool fedTargetBlocks = false;     // S is not blind and the first target S feeds is not T and
                                      // is locked, or is switch-only-via-blind and not on its
                                      // disconnect source
    bool dependentOrSkipRules = false;  // operation eeConnectDependent, or flag value 4
    bool hasUpstream = false;         // U is set
    bool same = false;                // S is U
    bool upstreamBlind = false;       // U is a blind source
    bool upstreamIsDisconnect = false;  // U is D (D set)
    bool hasDisconnect = false;       // D is set
    bool sourceIsDisconnect = false;  // S is D (D set)
    bool sourceReserved = false;      // S has pool reservations
    bool reconnectReturnsToBlind = false;
    bool switchOnlyViaBlind = false;
    bool orIfSourceFree = false;
};

/// What the switch rules decided: the result (eConnectResult) and whether the request now goes
/// to the disconnect source instead of S.
struct SSwitchRuleDecision
{
    int32_t result = 0;
    bool useDisconnectSource = false;
    friend bool operator==(const SSwitchRuleDecision&, const SSwitchRuleDecision&) = default;
};

/// The switch rules of a target as one decision over the facts.
SSwitchRuleDecision DecideSwitchRule(const SSwitchRuleFacts& facts);
