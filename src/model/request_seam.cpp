/*
 * Lets model code issue connect, lock, label and similar requests without depending on the engine
 * that carries them out. The free functions load the installed sink and forward to it; without a
 * sink, most requests end as a trace line. The IRequestSink defaults do the same for operations
 * that an installed sink does not override. A second set of hooks, the request services, is
 * swapped and copied under a mutex. DecideSwitchRule stands apart: it touches no shared state and
 * decides from the facts it is given.
 */
#include "model/request_seam.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "core/matrix_component.h"
#include "core/seam_registry.h"
#include "core/trace.h"
#include "model/signal.h"
#include "model/signal_state.h"

namespace {

// Not owned. A swap does not wait for calls in progress, so whoever installed a sink must keep it
// alive until those calls have returned.
std::atomic<IRequestSink*> g_RequestSink{nullptr};

// Guards g_RequestServices. The struct has several members, so without the lock a reader could see
// a mix of old and new ones.
std::mutex g_ServicesMutex;
CmSignalRequestServices g_RequestServices;

std::string SignalText(const CmSignal* signal) { return CmSignal_State::DecoratedName(signal); }

// The detail is passed as an argument and not as part of the format, so a percent sign in a signal
// name is printed as it stands.
void TraceDropped(const char* what, const std::string& detail)
{
    TracePlain("\v*** No request engine: %s dropped (%s)\v", what, detail.c_str());
}

// Puts the target first with the arrow pointing at it: target "A" fed from source "B" reads "A <-
// B".
std::string PairText(const CmSignal* target, const CmSignal* source)
{
    return SignalText(target) + " <- " + SignalText(source);
}

}  // namespace

// --- defaults of the sink (an operation the engine does not serve is dropped) -----------------

void IRequestSink::QueueConnectRequest(CMatrix_Component*, CmSignal* target, CmSignal* source, CxTicket_Connect*)
{
    TraceDropped("connect", PairText(target, source));
}

void IRequestSink::QueueConnectRequestEx(CMatrix_Component*, CmSignal* target, CmSignal* source, CxTicket_Connect*,
                                         int32_t, int32_t, uint32_t, const std::string&)
{
    // The two values, the flags and the device name are not traced, so the line looks the same as
    // for a plain connect.
    TraceDropped("connect", PairText(target, source));
}

void IRequestSink::QueueDisconnectRequest(CMatrix_Component*, CmSignal* target, CmSignal* disconnectSource,
                                          CxTicket_Connect*, int32_t, int32_t)
{
    TraceDropped("disconnect", PairText(target, disconnectSource));
}

void IRequestSink::QueueInsertRequest(CMatrix_Component*, CmSignal* target, CmSignal* source, CxTicket_Connect*,
                                      int32_t, int32_t)
{
    TraceDropped("insert", PairText(target, source));
}

void IRequestSink::QueueRemoveRequest(CMatrix_Component*, CmSignal* target, CmSignal* source, CxTicket_Connect*,
                                      int32_t, int32_t)
{
    TraceDropped("remove", PairText(target, source));
}

void IRequestSink::QueueLockRequest(CMatrix_Component*, CmSignal* signal, int32_t type, bool, bool, bool)
{
    TraceDropped("lock", SignalText(signal) + " type " + std::to_string(type));
}

void IRequestSink::QueueModifyLabelStamped(CMatrix_Component*, CmSignal* signal, int32_t labelIndex,
                                           const std::string&, uint64_t)
{
    TraceDropped("label change", SignalText(signal) + " label " + std::to_string(labelIndex));
}

void IRequestSink::QueueGpiPulse(uint64_t, CMatrix_Component*, CMatrix_Component* gpi)
{
    TraceDropped("GPI pulse", CMatrix_Component::Describe(gpi));
}

// A change notice is not a request, so it is dropped without a trace line; the free function is
// equally silent when no sink is installed.
void IRequestSink::PublishChangedSignal(CmSignal*) {}

// Writes to the trace directly. Calling the free PostInformationLine from here would lead back to
// this method for an installed sink, without end.
void IRequestSink::PostInformationLine(const std::string& line) { TraceDropped("information line", line); }

// Matches the fallback of GetQueuedOperation, so callers get the same answer from a sink without
// this operation as from no sink.
int32_t IRequestSink::GetRequestOperation(const CQueued*) const { return eeConnect; }

uint32_t IRequestSink::GetRequestFlags(const CQueued*) const { return 0; }

// --- installation -------------------------------------------------------------------------------

IRequestSink* SetRequestSink(IRequestSink* sink)
{
    // The release half makes the sink's construction visible to threads that load it with acquire.
    // The previous sink is returned so that the caller can put it back.
    IRequestSink* previous = g_RequestSink.exchange(sink, std::memory_order_acq_rel);
    // The hook looks up the current sink for each line instead of capturing this one, so it stays
    // right after a later swap. The pointer is exchanged first: a line that arrives in between
    // already finds the new sink or, on removal, goes to the trace.
    if (sink)
        SetInformationLineSink([](const std::string& line) { PostInformationLine(line); });
    else
        SetInformationLineSink(nullptr);
    return previous;
}

IRequestSink* GetRequestSink() { return g_RequestSink.load(std::memory_order_acquire); }

// --- forwarding -----------------------------------------------------------------------------------

void QueueConnectRequest(CMatrix_Component* requester, CmSignal* target, CmSignal* source, CxTicket_Connect* ticket)
{
    // The sink is loaded once into a local, so the check and the call use the same pointer even if
    // another thread swaps it in between. The other forwarders rely on this too.
    if (IRequestSink* sink = GetRequestSink())
        sink->QueueConnectRequest(requester, target, source, ticket);
    else
        TraceDropped("connect", PairText(target, source));
}

void QueueConnectRequestEx(CMatrix_Component* requester, CmSignal* target, CmSignal* source, CxTicket_Connect* ticket,
                           int32_t valueA, int32_t valueB, uint32_t flags, const std::string& deviceName)
{
    if (IRequestSink* sink = GetRequestSink())
        sink->QueueConnectRequestEx(requester, target, source, ticket, valueA, valueB, flags, deviceName);
    else
        TraceDropped("connect", PairText(target, source));
}

// Null signals are passed on unchecked here, as in the connect, insert and remove forwarders. When
// the request is dropped the ticket is left untouched, so its holder hears nothing from this
// function.
void QueueDisconnectRequest(CMatrix_Component* requester, CmSignal* target, CmSignal* disconnectSource,
                            CxTicket_Connect* ticket, int32_t valueA, int32_t valueB)
{
    if (IRequestSink* sink = GetRequestSink())
        sink->QueueDisconnectRequest(requester, target, disconnectSource, ticket, valueA, valueB);
    else
        TraceDropped("disconnect", PairText(target, disconnectSource));
}

void QueueInsertRequest(CMatrix_Component* requester, CmSignal* target, CmSignal* source, CxTicket_Connect* ticket,
                        int32_t valueA, int32_t valueB)
{
    if (IRequestSink* sink = GetRequestSink())
        sink->QueueInsertRequest(requester, target, source, ticket, valueA, valueB);
    else
        TraceDropped("insert", PairText(target, source));
}

void QueueRemoveRequest(CMatrix_Component* requester, CmSignal* target, CmSignal* source, CxTicket_Connect* ticket,
                        int32_t valueA, int32_t valueB)
{
    if (IRequestSink* sink = GetRequestSink())
        sink->QueueRemoveRequest(requester, target, source, ticket, valueA, valueB);
    else
        TraceDropped("remove", PairText(target, source));
}

void QueueLockRequest(CMatrix_Component* requester, CmSignal* signal, int32_t type, bool all, bool othersOnly,
                      bool exclusive)
{
    // A null signal ends the call before the sink or the trace sees it, so a sink reached through
    // here always gets a signal. The requester is not checked.
    if (!signal)
        return;
    if (IRequestSink* sink = GetRequestSink())
        sink->QueueLockRequest(requester, signal, type, all, othersOnly, exclusive);
    else
        TraceDropped("lock", SignalText(signal) + " type " + std::to_string(type));
}

void QueueModifyLabelStamped(CMatrix_Component* requester, CmSignal* signal, int32_t labelIndex,
                             const std::string& text, uint64_t stamp)
{
    if (!signal)
        return;
    if (IRequestSink* sink = GetRequestSink())
        sink->QueueModifyLabelStamped(requester, signal, labelIndex, text, stamp);
    else
        TraceDropped("label change", SignalText(signal) + " label " + std::to_string(labelIndex));
}

void QueueGpiPulse(uint64_t stamp, CMatrix_Component* requester, CMatrix_Component* gpi)
{
    // Only the GPI itself is required; a null requester still goes through to the sink.
    if (!gpi)
        return;
    if (IRequestSink* sink = GetRequestSink())
        sink->QueueGpiPulse(stamp, requester, gpi);
    else
        TraceDropped("GPI pulse", CMatrix_Component::Describe(gpi));
}

void PublishChangedSignal(CmSignal* signal)
{
    if (!signal)
        return;
    if (IRequestSink* sink = GetRequestSink())
        sink->PublishChangedSignal(signal);
}

void LogMessage(const char* format, ...)
{
    char buffer[2048];
    va_list args;
    va_start(args, format);
    // Text beyond 2047 characters is cut, as one byte is kept for the terminator. The returned
    // length may then exceed the buffer, so it serves just to detect failure and never as an
    // index.
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0)
        return;
    PostInformationLine(buffer);
}

void PostInformationLine(const std::string& line)
{
    if (IRequestSink* sink = GetRequestSink())
        sink->PostInformationLine(line);
    else
        TraceDropped("information line", line);
}

int32_t GetQueuedOperation(const CQueued* request)
{
    // One load serves both the test and the call. A null request or a missing sink gives
    // eeConnect, so that value alone does not prove that a connect is queued.
    IRequestSink* sink = GetRequestSink();
    return request && sink ? sink->GetRequestOperation(request) : eeConnect;
}

uint32_t GetQueuedFlags(const CQueued* request)
{
    IRequestSink* sink = GetRequestSink();
    return request && sink ? sink->GetRequestFlags(request) : 0;
}

// --- services -------------------------------------------------------------------------------------

CmSignalRequestServices SetSignalRequestServices(const CmSignalRequestServices& services)
{
    // Replaces the whole set and does not merge: a member left empty in the new set is empty
    // afterwards. To change one service, start from a copy of the current set.
    std::lock_guard lock(g_ServicesMutex);
    CmSignalRequestServices previous = g_RequestServices;
    g_RequestServices = services;
    return previous;
}

CmSignalRequestServices GetSignalRequestServices()
{
    // The copy is made before the lock is released. Callers then use it outside the mutex, so a
    // service may itself call the getter or setter without a deadlock.
    std::lock_guard lock(g_ServicesMutex);
    return g_RequestServices;
}

std::string SignalLabelText(const CmSignal* signal, int32_t mode, int32_t index)
{
    return signal ? signal->GetLabelText(mode, index) : std::string();
}

// --- switch rules ---------------------------------------------------------------------------------

SSwitchRuleDecision DecideSwitchRule(const SSwitchRuleFacts& f)
{
    const auto success = [](bool useDisconnect = false) {
        return SSwitchRuleDecision{eeConnect_Success, useDisconnect};
    };
    const SSwitchRuleDecision failed{eeConnect_Failed, false};

    // These two checks come before the rules, so dependentOrSkipRules cannot override a missing
    // common layer or a label mismatch.
    if (!f.commonLayer)
        return failed;
    if (f.labelMismatch)
        return SSwitchRuleDecision{eeConnect_FailedLabelMismatch, false};

    // Going back to the source that already feeds the target means the disconnect source for a
    // target that returns to blind on a reconnect.
    const bool reconnectToBlind = f.reconnectReturnsToBlind && f.hasUpstream && !f.upstreamBlind && f.same;

    if (f.oneToOne)
    {
        // Tested ahead of dependentOrSkipRules, so a blocked target fails even when the rules are
        // to be skipped. This fact matters in one-to-one mode alone.
        if (f.fedTargetBlocks)
            return failed;
        if (f.dependentOrSkipRules || !f.hasUpstream)
            return success();
        bool useDisconnect = false;
        if (reconnectToBlind)
        {
            if (!f.hasDisconnect)
                return failed;
            useDisconnect = true;
        }
        // A reconnect that returns to blind counts as a switch to the disconnect source, so it
        // passes the next test at once. The last return is therefore never reached with
        // useDisconnect set.
        const bool sourceIsDisconnect = useDisconnect || f.sourceIsDisconnect;
        // Example: with switchOnlyViaBlind set and an ordinary source, orIfSourceFree lets the
        // switch pass while the source is not reserved. Once it is reserved, the current feed
        // decides.
        if (!f.switchOnlyViaBlind || sourceIsDisconnect || (f.orIfSourceFree && !f.sourceReserved))
            return success(useDisconnect);
        // The current feed decides: leaving it is allowed only from the disconnect source.
        return f.upstreamIsDisconnect ? success() : failed;
    }

    if (f.dependentOrSkipRules)
        return success();
    // Must come before the next test: reconnectToBlind implies f.same, which would succeed there
    // without asking for the disconnect source.
    if (reconnectToBlind)
        return f.hasDisconnect ? success(true) : failed;
    // With no feed, an unchanged source or a feed from the disconnect source, no live feed is
    // being replaced by another, so the blind rule has nothing to forbid.
    if (!f.switchOnlyViaBlind || !f.hasUpstream || f.same || f.upstreamIsDisconnect)
        return success();
    // Only a switch to the disconnect source is allowed.
    return f.sourceIsDisconnect ? success() : failed;
}

MV_SEAM("IRequestSink", g_RequestSink);
// The service entries read through GetSignalRequestServices, so each evaluation takes its own copy
// under the mutex instead of touching g_RequestServices directly.
MV_SEAM("CmSignalRequestServices.refreshAllPanelContexts", GetSignalRequestServices().refreshAllPanelContexts);
MV_SEAM("CmSignalRequestServices.panelOfContext", GetSignalRequestServices().panelOfContext);
MV_SEAM("CmSignalRequestServices.pseudoDeviceTargetAt", GetSignalRequestServices().pseudoDeviceTargetAt);
MV_SEAM("CmSignalRequestServices.poolCommand", GetSignalRequestServices().poolCommand);
MV_SEAM("CmSignalRequestServices.createCommand", GetSignalRequestServices().createCommand);
MV_SEAM("CmSignalRequestServices.fireCommandTrigger", GetSignalRequestServices().fireCommandTrigger);
MV_SEAM("CmSignalRequestServices.createTimer", GetSignalRequestServices().createTimer);
MV_SEAM("CmSignalRequestServices.setDueTime", GetSignalRequestServices().setDueTime);
MV_SEAM("CmSignalRequestServices.setDueTimeAndOrder", GetSignalRequestServices().setDueTimeAndOrder);
MV_SEAM("CmSignalRequestServices.describeTimer", GetSignalRequestServices().describeTimer);
MV_SEAM("CmSignalRequestServices.releaseTimer", GetSignalRequestServices().releaseTimer);
