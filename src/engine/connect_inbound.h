// Inbound connects: a crosspoint a router reported enters the model.
//
// The reported target takes the source in its state (ApplyTargetSource), the signals that
// follow or are synchronised with it take the same source on their own routers (a follow-up
// request that is never posted), and every signal whose feed changed is announced to the port
// items. The reported crosspoint itself is not switched again.
#pragma once

#include <cstdint>

class CQueued_Connect;
class CmSignal;
class CxTicket_Connect;

/// Request flag of a status report (a router's answer to a query), not a change.
inline constexpr uint32_t kConnectFlagStatusReport = 0x2;

/// Brings a reported crosspoint (target fed by source; null source: not connected) into the
/// model. `slotMask` is passed through unused. The caller holds a document reference and runs
/// it inside one trace bulk scope.
void ProcessInboundConnect(CQueued_Connect* request, CxTicket_Connect* ticket, CmSignal* target, CmSignal* source,
                           uint64_t slotMask, uint32_t flags);
