// The panel's alarm actions: processing alarms on a processing panel, showing the targets an
// alarm's source feeds on a view panel, acknowledging, nuisance marks and process locks.
//
// Processing and viewing prepare the other panel's context: the collections "iAlarm" (entries
// "Source", "Secondary", "Targets" and one "Event n" per processed event), "iAlarm.Targets" and
// "iAlarm.Secondary" (target lists in step), which that panel's scripts read, a page jump and
// GPI outputs.

#include <cstdio>
#include <unordered_set>

#include "core/precise_clock.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "model/reporting_event.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "model/view_information.h"
#include "modules/alarm.h"
#include "panels/link/panel_link.h"
#include "panels/model/panel.h"
#include "panels/runtime/panel_collection.h"
#include "panels/runtime/panel_context.h"
#include "timing/gpi.h"

namespace panel_link_alarms_detail {

// Pointers to the three collections of one context, as handed from PrepareCollections to the
// processing and viewing methods. A member stays null when GetCollection finds nothing under that
// name, so callers test each pointer before they use it.
struct SAlarmCollections
{
    CPanel_Collection* alarm = nullptr;
    CPanel_Collection* targets = nullptr;
    CPanel_Collection* secondary = nullptr;
};

/// The three collections of `context`, acknowledged and emptied, "iAlarm" pointing to the lists.
SAlarmCollections PrepareCollections(CPanel_Context& context, uint64_t now, CMatrix_Component* acknowledger)
{
    SAlarmCollections c{context.GetCollection("iAlarm"), context.GetCollection("iAlarm.Targets"),
                        context.GetCollection("iAlarm.Secondary")};
    // Runs before the loop below empties the collections, while the entries of the previous alarm
    // are still in them.
    context.AcknowledgeAlarmEvents(now, acknowledger);
    for (CPanel_Collection* each : {c.alarm, c.targets, c.secondary})
        if (each)
            each->Clear();
    if (c.alarm)
    {
        // Resets the source left by the previous alarm. Callers write the real one afterwards;
        // ViewAlarmTargets leaves it null when called with withSource false.
        c.alarm->SetNamed("Source", nullptr);
        c.alarm->SetNamed("Secondary", c.secondary);
        c.alarm->SetNamed("Targets", c.targets);
    }
    return c;
}

/// The targets `source` feeds now, in its order, limited to the filter's targets when given.
std::vector<CmSignal*> FedTargets(CmSignal* source, CMatrix_ViewInformation* filter)
{
    // The order comes from the source's list, not from the filter: a source feeding A, B and C
    // with a filter holding C and A gives A, C. A null source gives an empty list, which callers
    // treat as nothing to select.
    std::vector<CmSignal*> targets;
    if (!source)
        return targets;
    for (CmSignal_State* state : source->GetState()->GetFedByList(false))
    {
        CmSignal* target = state ? state->GetSignal() : nullptr;
        if (target && (!filter || filter->GetTargetIndex(target) >= 0))
            targets.push_back(target);
    }
    return targets;
}

// Accepts a null GPI, so callers can pass an item's GPI link without testing whether one is set.
void PulseGpi(CGpi* gpi, CMatrix_Component* requester)
{
    if (gpi)
        gpi->Pulse(requester, 2);
}

}  // namespace panel_link_alarms_detail

namespace pla = panel_link_alarms_detail;

// Sorts the actions into three paths. Without events only "SendToXY" does anything, working from
// the module; "Process" and "SendToXY" with events need the page item for its panel and GPI links;
// the remaining actions go event by event to the originating alarm and need no item. An action
// name that matches none of them has no effect.
void CSerial_S101_Slave_tqzPanel::ApplyAlarmAction(const std::vector<CmReportingEvent*>& events,
                                                   const std::string& action, const SAlarmsItemLinks* item,
                                                   CMatrix_Component* module)
{
    const uint64_t now = GetPreciseTime();
    const std::string prefix = XmlTracePrefix();
    if (events.empty())
    {
        if (!EqualsNoCase(action, "SendToXY"))
            return;
        // The module-based view: the resolved upstream source of the module's signal.
        CmSignal* source = nullptr;
        if (auto* stack = DynamicDowncast<CModule_AlarmStack>(module))
        {
            // The loop ends at the first alarm that yields a source. An alarm without a dependent
            // signal, or whose signal resolves to no upstream source, is passed over and the next
            // one is tried.
            for (int i = 0; i < stack->GetAlarmCount() && !source; ++i)
                if (CModule_Alarm* alarm = stack->GetAlarm(i); alarm && alarm->GetDependentSignal())
                    source = alarm->GetDependentSignal()->GetUpstreamSourceResolved();
        }
        else if (auto* alarm = DynamicDowncast<CModule_Alarm>(module); alarm && alarm->GetDependentSignal())
            source = alarm->GetDependentSignal()->GetUpstreamSourceResolved();
        // The targets are checked here because ViewAlarmTargets pulses the GPI and empties the
        // collections before it looks at them. With no source, or with no fed target inside the
        // filter, the view panel is left untouched.
        if (!item)
            TracePlain("%s - View failed: No valid PageItem", prefix.c_str());
        else if (!pla::FedTargets(source, item->viewFilter).empty())
            ViewAlarmTargets(source, *item, false);
        return;
    }
    if (EqualsNoCase(action, "Process"))
    {
        if (!item)
            TracePlain("%s - Process failed: No valid PageItem", prefix.c_str());
        else
            ProcessAlarmEvents(events, *item);
        return;
    }
    if (EqualsNoCase(action, "SendToXY"))
    {
        if (!item)
        {
            TracePlain("%s - View failed: No valid PageItem", prefix.c_str());
            return;
        }
        // The first event that has a source signal decides for the whole selection. If none has
        // one, the view panel is still prepared and sent to its page, but no target is selected.
        CmSignal* source = nullptr;
        for (CmReportingEvent* event : events)
            if (!source && event->GetSourceSignal())
                source = event->GetSourceSignal();
        ViewAlarmTargets(source, *item, true);
        return;
    }
    const bool acknowledge = EqualsNoCase(action, "Acknowledge");
    const bool cancelAcknowledge = EqualsNoCase(action, "CancelAcknowledge");
    const bool setNuisance = EqualsNoCase(action, "SetNuisance");
    const bool clearNuisance = EqualsNoCase(action, "ClearNuisance");
    const bool cancelLock = EqualsNoCase(action, "CancelProcessLock");
    for (CmReportingEvent* event : events)
    {
        auto* alarm = DynamicDowncast<CModule_Alarm>(event->GetOrigin());
        if (!alarm)
            continue;
        // The flag passed on gives the direction: true for "Acknowledge", false for
        // "CancelAcknowledge". The nuisance call below works the same way.
        if (acknowledge || cancelAcknowledge)
            alarm->Acknowledge(now, event, m_strUser, acknowledge);
        else if (setNuisance || clearNuisance)
            alarm->SetNuisance(now, event, m_strUser, setNuisance);
        else if (cancelLock)
            alarm->CancelProcessLock(now, event, m_strUser);
    }
}

// Processes the active alarm events that share one source. With a processing panel, its
// collections are filled first, then the alarms are processed with that panel's context, and
// finally the page and output GPI are set. Without a panel the alarms are processed directly. A
// panel that has no context stops the method before any alarm is processed.
void CSerial_S101_Slave_tqzPanel::ProcessAlarmEvents(const std::vector<CmReportingEvent*>& events,
                                                     const SAlarmsItemLinks& item)
{
    const uint64_t now = GetPreciseTime();
    const std::string prefix = XmlTracePrefix();
    // Pulsed before the panel is looked up, so the GPI fires even when processing then fails for
    // lack of a context.
    pla::PulseGpi(item.processingGpi, item.item);
    CmSignal* source = nullptr;
    for (CmReportingEvent* event : events)
        if (!source && event->GetSourceSignal())
            source = event->GetSourceSignal();
    // An event takes part only if it has the chosen source, comes from an alarm module and is
    // still active. If no event has a source, the chosen source is null and events without one
    // match each other. The cast is tested here, so the loops below can use its result without a
    // null check.
    const auto takesPart = [&](CmReportingEvent* event) {
        return event->GetSourceSignal() == source && DynamicDowncast<CModule_Alarm>(event->GetOrigin()) &&
               event->IsActive();
    };
    if (!item.processingPanel)
    {
        TracePlain("%s - Processing: No Processing Panel", prefix.c_str());
        for (CmReportingEvent* event : events)
            if (takesPart(event))
                DynamicDowncast<CModule_Alarm>(event->GetOrigin())->Process(now, event, m_strUser, nullptr);
        return;
    }
    CPanel_Context* context = item.processingPanel->GetContext();
    if (!context)
    {
        TracePlain("%s - Process failed: No Secondary Panel Context", prefix.c_str());
        return;
    }
    const pla::SAlarmCollections lists = pla::PrepareCollections(*context, now, GetContext());
    TracePlain("%s - Processing: Using Processing Panel", prefix.c_str());
    if (lists.alarm)
        lists.alarm->SetNamed("Source", source);
    // Targets already listed. Events for A, A and B give "Event 0" to "Event 2" and three Process
    // calls, but the target lists receive only A and B. A missing target counts as one value too,
    // so a second event without a target is a double.
    std::unordered_set<const CmSignal*> seen;
    int32_t n = 0;
    for (CmReportingEvent* event : events)
    {
        if (!takesPart(event))
            continue;
        auto* alarm = DynamicDowncast<CModule_Alarm>(event->GetOrigin());
        char name[32];
        // Numbering starts at 0 and counts only events that take part, so skipped events leave no
        // gaps. The longest name, with a ten-digit number, needs 17 bytes including the
        // terminator.
        std::snprintf(name, sizeof name, "Event %d", n++);
        if (lists.alarm)
            lists.alarm->SetNamed(name, event);
        CmSignal* target = event->GetDependentSignal();
        CmSignal* secondary = alarm->GetSecondarySignal();
        const std::string sourceText = CMatrix_Component::Describe(source);
        const std::string alarmText = CMatrix_Component::Describe(alarm);
        const std::string targetText = CMatrix_Component::Describe(target);
        if (!seen.insert(target).second)
            TracePlain("    - Ignore:  %s, %s - Target: %s - Double", sourceText.c_str(), alarmText.c_str(),
                       targetText.c_str());
        else
        {
            TracePlain("    - Process: %s, %s - Target: ~CB%s~CC, Secondary: %s", sourceText.c_str(),
                       alarmText.c_str(), targetText.c_str(), CMatrix_Component::Describe(secondary).c_str());
            // Both lists are extended in the same branch, with the secondary passed on even when
            // it is null, so that equal positions belong to the same alarm.
            if (lists.targets)
                lists.targets->AddTarget(target);
            if (lists.secondary)
                lists.secondary->AddTarget(secondary);
        }
        // Outside the duplicate check on purpose: an alarm whose target is already listed must
        // still be processed.
        alarm->Process(now, event, m_strUser, context);
    }
    // The page jump comes after the collections are filled, because the scripts of that panel read
    // them.
    context->ResetScopes(false);
    context->GotoNamedPage("Process", "~");
    // Set even when the item has no output GPI, which replaces the one from an earlier alarm with
    // null.
    context->SetAlarmGpi(item.processingOutputGpi);
    if (item.processingOutputGpi)
        item.processingOutputGpi->SetOutput(item.item);
}

// Shows the source's fed targets on the item's view panel. With withSource true only "Source" is
// written and the two target lists stay empty; with false the lists are filled and "Source" stays
// null. In both cases the targets are selected in the panel's first scope.
void CSerial_S101_Slave_tqzPanel::ViewAlarmTargets(CmSignal* source, const SAlarmsItemLinks& item, bool withSource)
{
    const std::string prefix = XmlTracePrefix();
    pla::PulseGpi(item.viewGpi, item.item);
    CPanel_Context* context = item.viewPanel ? item.viewPanel->GetContext() : nullptr;
    if (!context)
    {
        TracePlain("%s - View failed: No View Panel Context", prefix.c_str());
        return;
    }
    const pla::SAlarmCollections lists = pla::PrepareCollections(*context, GetPreciseTime(), GetContext());
    TracePlain("%s - View: Using Panel", prefix.c_str());
    const std::vector<CmSignal*> targets = pla::FedTargets(source, item.viewFilter);
    if (withSource && lists.alarm)
        lists.alarm->SetNamed("Source", source);
    if (!withSource)
        for (CmSignal* target : targets)
        {
            if (lists.targets)
                lists.targets->AddTarget(target);
            // A view has no secondary signals; the null is passed once per target to keep this
            // list in step with the targets.
            if (lists.secondary)
                lists.secondary->AddTarget(nullptr);
        }
    context->ResetScopes(false);
    context->GotoNamedPage("View", "~");
    // Leaves after the page jump, so a source without targets still brings up the "View" page but
    // keeps the scope's selection as ResetScopes left it.
    if (targets.empty())
        return;
    CPanel_Scope* scope = context->GetScope(0);
    if (!scope)
        return;
    // The old multiple selection is dropped and the mode switched on before the loop, since the
    // targets are selected one after another in the same scope.
    scope->ClearMulti();
    scope->SetMulti(true);
    for (CmSignal* target : targets)
        context->SelectTarget(scope, nullptr, target, false);
}
