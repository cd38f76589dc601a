// Connect execution: one step (target <== source) of a resolved connect.
//
//     ApplyConnect --direct--> SwitchConnect --physical--> pending request, offered to routers
//          |                        |---------virtual---> ApplyTargetSource (model at once)
//          +--indirect--> route search --> each hop: ApplyConnect (hop)
//
// The steps run on the "Requests" thread inside the salvo that ExecuteConnect or
// ProcessInboundConnect opened on every router interface. Failures are result codes with a
// trace line whose "(%d)" names the failing check; nothing throws.
#pragma once

#include <cstdint>

class CComponent;
class CQueued_Connect;
class CmSignal;
class CxTicket_Connect;

/// Trace topics of the connect engine.
inline constexpr uint32_t kTraceConnects = 2;
inline constexpr uint32_t kTraceSwitching = 16;

/// True when TraceIf with `topics` writes now.
bool IsConnectTraceOn(uint32_t topics);
/// TraceIf whose arguments (signal names, dates) are built only when the line is written: every
/// take passes a dozen of these lines, and the topics are off in normal running.
#define MV_CONNECT_TRACE(topics, ...)       \
    do {                                    \
        if (IsConnectTraceOn(topics))       \
            TraceIf((topics), __VA_ARGS__); \
    } while (0)

/// Applies one step; returns an eConnectResult. `via` is the requested signal the source
/// stands for (null for none); a route hop (`hop`) is never routed again.
int32_t ApplyConnect(CQueued_Connect* request, CmSignal* target, CmSignal* source, CmSignal* via, bool hop);
/// Makes the step: records the pending request and offers a physical pair to every router
/// interface, or sets a virtual target's source at once. eeConnect_FailedParameter without
/// target or source; eeConnect_FailedNoConnection when, on the zone master, no router took a
/// physical pair (elsewhere the pair is forwarded to the partners and the request delegated);
/// else eeConnect_Success.
int32_t SwitchConnect(CQueued_Connect* request, CmSignal* target, CmSignal* source, bool hop);
/// Sets the target's source in the model (null: not connected), with the lock warning and the
/// "1:1" layer rule.
void ApplyTargetSource(CQueued_Connect* request, CxTicket_Connect* ticket, CmSignal* target, CmSignal* source);

// --- signal tests shared by the engine's files ----------------------------------------------------

/// A hard lock, or locks of the state none of which lets the requester pass.
bool IsLockedAgainstRequester(CmSignal* signal, CComponent* requester);
/// The source of a pending request that has not expired yet, or null.
CmSignal* GetPendingSource(CmSignal* signal);
/// Whether a pending request has not expired yet (its source may be unknown).
bool HasPendingSource(CmSignal* signal);
/// A virtual signal path or a pool-handle signal.
bool IsVirtualKind(const CmSignal* signal);
