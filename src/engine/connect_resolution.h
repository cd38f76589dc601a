// Connect resolution: the entry of the connect engine for an outbound request.
//
// ExecuteConnect asks the logic modules whether they take the request over, opens a salvo on
// every router interface, lets ResolveConnect expand the requested crosspoint into every step
// the configuration's rules imply (followers and sync partners, pool handles, talk-back, pseudo
// device slots, virtual dependents, emulated 1:1, 4-wire returns), orders the steps so that a
// step feeding another step's source comes first, applies them and executes the salvo.
//
// ResolveConnect only fills the request's connect list (its one side effects are the target's
// talk-back stack and the new requests of the remove rule); every target appears in the list at
// most once, which also ends the recursion's cycles.
//
// Results: the request's result is its first failure. A target locked against the requester,
// and a dependency chain deeper than kMaxResolveDepth, fail the request.
#pragma once

#include <cstdint>

class CQueued_Connect;
class CmSignal;

/// Deepest recursion level that is still resolved.
inline constexpr int32_t kMaxResolveDepth = 110;

/// Resolves and executes an outbound connect request; returns its eConnectResult.
int32_t ExecuteConnect(CQueued_Connect* request);

/// Fills the request's connect list for (target <== source) at recursion level `depth`.
/// Returns 0; eeConnect_FailedLocked when the target (at level 0) or a 1:1 partner of the
/// source is locked against the requester; eeConnect_Failed when the dependency chain passes
/// kMaxResolveDepth (nothing deeper is added).
int32_t ResolveConnect(CQueued_Connect* request, CmSignal* target, CmSignal* source, int32_t depth);
