/*
 * Brings one reported crosspoint into the model and carries its consequences onward.
 * ProcessInboundConnect first compares the report with the current source, then applies it, lets
 * FollowReport switch the signals that depend on the target, and finally posts each signal the
 * ticket has collected. The order matters: the comparison needs the old state, and posting needs
 * the complete set of touched signals. FollowReport reuses the ordinary rule resolution with the
 * inbound flag, which limits it to followers, sync partners and virtual dependents.
 */
#include "engine/connect_inbound.h"

#include <deque>
#include <string>
#include <unordered_set>

#include "core/cx_time.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/routers/router_interface.h"
#include "engine/connect_execution.h"
#include "engine/connect_resolution.h"
#include "engine/engine_hooks.h"
#include "engine/queued_connect.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/signal.h"
#include "model/signal_collection.h"
#include "model/signal_state.h"

namespace {

/// Followers and sync partners of the reported target take the source on their routers.
void FollowReport(CmSignal* target, CmSignal* source)
{
    // A local request that exists only to collect and apply the follow-up steps; it ends with this
    // function.
    CQueued_ConnectInbound followUp;
    followUp.SetFlags(kConnectFlagInbound);
    followUp.SetSlotMask(kAllSlots);
    followUp.SetRequestTime(CxTime::GetCurrentTime());
    ResolveConnect(&followUp, target, source, 0);
    const CMatrix_SignalConnectCollection& list = followUp.GetConnectList();
    // The reported pair is the first record and is already switched, so one record means nothing
    // follows. A locked target leaves the list empty. Returning here avoids opening a salvo for no
    // steps.
    if (list.Count() <= 1)
        return;
    BeginSalvoAll();
    // Starts at 1 to leave out the reported pair. With records Mon, F1 and F2, only F1 and F2 are
    // sent to routers.
    for (int i = 1; i < list.Count(); ++i)
    {
        const CMatrix_SignalConnect* record = list.GetAt(i);
        ApplyConnect(&followUp, record->m_pTarget, record->m_pSource, record->m_pVia, false);
    }
    ExecuteSalvoAll();
}

/// Every signal down the concealed chain below `target` joins the ticket's signals, once.
void TouchConcealedChain(CxTicket_Connect* ticket, CmSignal* target)
{
    std::deque<CmSignal*> walk{target};
    // Stops a signal from being walked twice, so a chain that loops back on itself still ends.
    std::unordered_set<const CmSignal*> queued{target};
    while (!walk.empty())
    {
        CmSignal* signal = walk.front();
        walk.pop_front();
        for (CmSignal_State* state : signal->GetState()->GetFedByList(true))
        {
            CmSignal* dependent = state ? state->GetSignal() : nullptr;
            if (!dependent)
                continue;
            ticket->Touch(dependent);
            // Each dependent is touched, but only a concealed one is walked further; a visible
            // signal ends its branch.
            if (dependent->IsConcealed() && queued.insert(dependent).second)
                walk.push_back(dependent);
        }
    }
}

}  // namespace

void ProcessInboundConnect(CQueued_Connect* request, CxTicket_Connect* ticket, CmSignal* target, CmSignal* source,
                           uint64_t /*slotMask*/, uint32_t flags)
{
    if (!target || !ticket)
        return;
    const std::string now = IsConnectTraceOn(kTraceConnects) ? FormatCurrentTimeOfDay() : std::string();
    // Must be read before ApplyTargetSource, which overwrites the source it compares with.
    const bool unchanged = source == target->GetSource();
    bool follow = true;
    CmLayer* layer = target->GetLayer();
    if (layer && layer->IsNoThirdPartyControl() && unchanged)
    {
        MV_CONNECT_TRACE(kTraceConnects, "\v%s -- Ignore:   %s <== %s\r\n", now.c_str(), CmSignal::DecoratedNameOf(target).c_str(), CmSignal::DecoratedNameOf(source).c_str());
        // Only the follow-up is suppressed. The report itself is still applied and posted below,
        // unless it is an unchanged status report.
        follow = false;
    }
    if (flags & kConnectFlagStatusReport)
    {
        MV_CONNECT_TRACE(kTraceConnects, "\v%s -- Info:     %s <== %s %s\r\n", now.c_str(), CmSignal::DecoratedNameOf(target).c_str(),
                CmSignal::DecoratedNameOf(source).c_str(), unchanged ? " - Unchanged" : " - Changed");
        // An unchanged status report leaves before the model, the followers and the ticket's
        // commit are reached.
        if (unchanged)
            return;
    }
    else
    {
        MV_CONNECT_TRACE(kTraceConnects, "\v%s -- Switch:   %s <== %s\r\n", now.c_str(), CmSignal::DecoratedNameOf(target).c_str(), CmSignal::DecoratedNameOf(source).c_str());
    }

    ApplyTargetSource(request, ticket, target, source);
    // A report of "not connected" is not passed on, so followers keep their sources.
    if (follow && source)
        FollowReport(target, source);
    if (target->IsConcealed())
        TouchConcealedChain(ticket, target);
    if (CMatrix_SignalCollection* touched = ticket->GetTouchedSignals())
        for (int i = 0; i < touched->GetSize(); ++i)
            if (CmSignal* signal = touched->GetAt(i))
                PostTargetChanged(signal);
    ticket->Commit();
}
