/*
 * Turns routing changes into further connects for two modules, one handing out free resources to
 * routed sources and one making targets follow a linked signal. A change of a view starts a timer,
 * whose Refresh copies the signals on the view's edges into watched lists; a change of a listed
 * signal then leads to Evaluate. Evaluate copies the lists under the state lock, works on the
 * copies without it, collects all connects in a plan and requests them at the end. Until a refresh
 * has run the lists are empty or still show the earlier views.
 */
#include "modules/resource_patching.h"

#include <algorithm>

#include "core/cx_archive.h"
#include "core/trace.h"
#include "core/utility.h"
#include "ember/ember_container.h"
#include "engine/signal_connect_collection.h"
#include "model/meta_object.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "model/view_information.h"
#include "timing/gpi.h"
#include "timing/timeline_timer.h"

MV_IMPLEMENT_SERIAL(CModule_Mx33, CModule, 1)
MV_IMPLEMENT_SERIAL(CModule_Mx34, CModule, 1)

namespace resource_patching_detail {

constexpr uint32_t kLoadedRefreshMs = 10;
constexpr uint32_t kChangedRefreshMs = 100;
constexpr uint32_t kEnabledEvaluateMs = 100;
// The kind that counts as a change. Mx33 ignores every other kind, while Mx34 applies this test
// only to itself and its views, not to its GPI or signals.
constexpr uint32_t kStateChanged = 2;

std::string Name(const CmSignal* signal) { return CmSignal::DecoratedNameOf(signal); }

bool Contains(const std::vector<CmSignal*>& list, const CmSignal* signal)
{
    return std::find(list.begin(), list.end(), signal) != list.end();
}

// Copies slot by slot, so positions are kept and a null slot stays null; the evaluations therefore
// check each signal before using it.
std::vector<CmSignal*> Items(const CComponentPointerArray<CmSignal>& array)
{
    std::vector<CmSignal*> items;
    for (int i = 0; i < array.GetSize(); ++i)
        items.push_back(array.GetAt(i));
    return items;
}

// Replaces the whole content. Both Refresh methods call it with the state lock held, so that an
// evaluation cannot copy a half-filled list.
void Fill(CComponentPointerArray<CmSignal>& array, const std::vector<CmSignal*>& signals)
{
    array.RemoveAll();
    for (CmSignal* signal : signals)
        array.Add(signal);
}

// The signal must not be null. The cast is needed because GetState is called on a non-const
// signal; the signal itself is not altered here.
uint64_t LastSwitchTime(const CmSignal* signal) { return const_cast<CmSignal*>(signal)->GetState()->GetRequestTime(); }

}  // namespace resource_patching_detail

namespace rpd = resource_patching_detail;

// --- shared ------------------------------------------------------------------------------------------

CmSignal* CModule_ResourcePatching::MetaSignal(const CmSignal* signal, const std::string& prefix, const char* suffix)
{
    // Null is accepted so that lookups can be chained: the release step passes the feed of a
    // Q2-Target, which may be missing. The result is also null when the signal has no meta object
    // or the alias names something other than a signal. With prefix "A" and suffix "Link" the
    // alias looked up is "A-Link".
    if (!signal)
        return nullptr;
    CmAssociated* meta = const_cast<CmSignal*>(signal)->GetMeta(false);
    if (!meta)
        return nullptr;
    return DynamicDowncast<CmSignal>(meta->FindObjectByAlias(prefix + "-" + suffix));
}

// Null does not count as idle, so a signal without any source is not taken for a free one.
bool CModule_ResourcePatching::IsIdle(const CmSignal* source) { return source && source->IsBlindSource(); }

CmSignal* CModule_ResourcePatching::EffectiveSource(const CmSignal* signal)
{
    if (!signal)
        return nullptr;
    // A pending request outranks the present routing. If a resource is still fed by an idle source
    // but a connect to S has been requested, the result is S, so an evaluation that runs before
    // the switch is done does not hand out the same resource twice.
    CmSignal_State* state = const_cast<CmSignal*>(signal)->GetState();
    if (CmSignal* requested = state->GetRequestedSource())
        return requested;
    return state->GetUpstreamSource();
}

std::vector<CmSignal*> CModule_ResourcePatching::EdgeSignals(CMatrix_ViewInformation* view, bool first)
{
    std::vector<CmSignal*> signals;
    if (!view)
        return signals;
    // `first` selects the source edge, otherwise the target edge. A signal shown twice keeps its
    // first position, and this order later decides which demand is served first.
    const int count = first ? view->GetSourceCount() : view->GetTargetCount();
    for (int n = 0; n < count; ++n)
    {
        CmSignal* signal = first ? view->GetFirstEdgeSignal(n) : view->GetSecondEdgeSignal(n);
        if (signal && !rpd::Contains(signals, signal))
            signals.push_back(signal);
    }
    return signals;
}

void CModule_ResourcePatching::RequestPlanned(CModule* module, const CMatrix_SignalConnectCollection& planned,
                                              bool mx34)
{
    const bool tracing = IsTraceIfOn(CModule::kTraceModules);
    // The name is fetched only for the Mx34 form, the only one that prints it.
    const std::string name = mx34 ? module->GetName() : std::string();
    for (const auto& record : planned)
    {
        if (tracing && mx34)
            TraceIf(CModule::kTraceModules, "\vMx34(%s): Connect:  %s <- %s\v", name.c_str(),
                    rpd::Name(record->m_pTarget).c_str(), rpd::Name(record->m_pSource).c_str());
        else if (tracing)
            TraceIf(CModule::kTraceModules, "\vMx33: Connect:  %s <- %s\v", rpd::Name(record->m_pTarget).c_str(),
                    rpd::Name(record->m_pSource).c_str());
        // Requested on behalf of the module, in the order of the plan. Callers hold no state lock
        // here, so notifications set off by a connect can take it.
        record->m_pTarget->RequestConnect(module, record->m_pSource);
    }
}

// --- Mx33 --------------------------------------------------------------------------------------------

CModule_Mx33::CModule_Mx33() = default;

// A new Mx33 joins the published tree at the next activation only.
CModule_Mx33::CModule_Mx33(CCommissioner* commissioner) : CPublishedModule(commissioner) {}

CModule_Mx33::~CModule_Mx33()
{
    UnregisterReflectTarget();
    ReleaseAction(m_RefreshTimer);
}

void CModule_Mx33::SetViews(CMatrix_ViewInformation* monitored, CMatrix_ViewInformation* resources)
{
    m_Monitored = monitored;
    m_Resources = resources;
    // The lists keep the signals of the former views until this refresh has run.
    ScheduleRefresh(rpd::kChangedRefreshMs);
}

std::string CModule_Mx33::GetPrefix() const
{
    std::lock_guard lock(StateLock());
    return m_Prefix;
}

void CModule_Mx33::SetPrefix(const std::string& prefix)
{
    std::lock_guard lock(StateLock());
    m_Prefix = prefix;
}

int32_t CModule_Mx33::GetFreeCount() const
{
    std::lock_guard lock(StateLock());
    return m_FreeCount;
}

void CModule_Mx33::Serialize(CArchive& archive)
{
    CModule::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "Mx33 module");
    uint8_t version = kVersion;
    if (ar.IsStoring())
        ar << version;
    else
        ar >> version;  // one version so far
    // The order of these fields is the stored format, and the same calls serve both directions.
    // Moving one would make existing files unreadable.
    ar.SerializePointer(m_Monitored);
    ar.SerializePointer(m_Resources);
    if (ar.IsStoring())
    {
        ar << GetPrefix();
        return;
    }
    SetPrefix(ar.ReadString());
    // The signal lists are not stored, so they have to be rebuilt from the two views once these
    // are loaded.
    ScheduleRefresh(rpd::kLoadedRefreshMs);
}

void CModule_Mx33::ScheduleRefresh(uint32_t delayMs)
{
    ScheduleAction(m_RefreshTimer, delayMs, FormatPrintf("Mx33 (%s): Refresh", GetName().c_str()));
}

bool CModule_Mx33::OnReferenceNotify(CComponent* source, uint32_t kind)
{
    if (!source || kind != rpd::kStateChanged)
        return true;
    // A change of the module or a view can alter which signals are on the edges, so the lists are
    // rebuilt. Any other source is taken as a watched signal whose routing changed, and that is
    // evaluated at once, on the zone master only.
    if (source == this || source == m_Monitored.Get() || source == m_Resources.Get())
        ScheduleRefresh(rpd::kChangedRefreshMs);
    else if (IsZoneMaster())
        Evaluate();
    return true;
}

void CModule_Mx33::OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer)
{
    if (IsAction(m_RefreshTimer, timer))
        Refresh();
}

void CModule_Mx33::Refresh()
{
    // The views are read before the lock is taken, which keeps the locked part short. All four
    // lists are then replaced under one lock, so Evaluate sees either the old set or the new one.
    const std::vector<CmSignal*> monitoredSources = CModule_ResourcePatching::EdgeSignals(m_Monitored.Get(), true);
    const std::vector<CmSignal*> monitoredTargets = CModule_ResourcePatching::EdgeSignals(m_Monitored.Get(), false);
    const std::vector<CmSignal*> resourceSources = CModule_ResourcePatching::EdgeSignals(m_Resources.Get(), true);
    const std::vector<CmSignal*> resourceTargets = CModule_ResourcePatching::EdgeSignals(m_Resources.Get(), false);
    std::lock_guard lock(StateLock());
    rpd::Fill(m_MonitoredSources, monitoredSources);
    rpd::Fill(m_MonitoredTargets, monitoredTargets);
    rpd::Fill(m_ResourceSources, resourceSources);
    rpd::Fill(m_ResourceTargets, resourceTargets);
}

void CModule_Mx33::Evaluate()
{
    std::vector<CmSignal*> sources, targets, resources;
    std::string prefix;
    {
        // Everything below works on these copies, so the lock is not held while signals are
        // queried, the count is published or connects are requested.
        std::lock_guard lock(StateLock());
        sources = rpd::Items(m_MonitoredSources);
        targets = rpd::Items(m_MonitoredTargets);
        resources = rpd::Items(m_ResourceTargets);
        prefix = m_Prefix;
    }
    using P = CModule_ResourcePatching;
    // 1. The monitored sources routed to a monitored target.
    std::vector<CmSignal*> demand;
    // A source routed to several targets is in demand once: targets fed by A, B and A give the
    // demand A, B. The order of the targets thus decides who goes without when resources run
    // short.
    for (CmSignal* target : targets)
        if (CmSignal* upstream = target ? target->GetUpstreamSource() : nullptr;
            upstream && rpd::Contains(sources, upstream) && !rpd::Contains(demand, upstream))
            demand.push_back(upstream);
    // 2. Free resources by their last switch, the served demand, the resources to release.
    std::vector<CmSignal*> freeList, release;
    size_t idleInserted = 0;
    for (CmSignal* resource : resources)
    {
        CmSignal* effective = P::EffectiveSource(resource);
        // A resource with no source at all is passed over: it is neither free nor released.
        if (!effective)
            continue;
        if (P::IsIdle(effective))
        {
            const uint64_t time = rpd::LastSwitchTime(resource);
            size_t at = 0;
            const size_t examined = std::min(idleInserted, freeList.size());
            // Equal times keep the order of the view because of the `<=`. With idle resources
            // only, last switched at 30, 10 and 20, the list becomes 10, 20, 30.
            while (at < examined && rpd::LastSwitchTime(freeList[at]) <= time)
                ++at;
            freeList.insert(freeList.begin() + static_cast<ptrdiff_t>(examined == 0 ? freeList.size() : at), resource);
            ++idleInserted;
        }
        else if (auto served = std::find(demand.begin(), demand.end(), effective); served != demand.end())
            demand.erase(served);
        else if (!rpd::Contains(release, resource))
        {
            // This takes in any resource with a live source that is not in demand, even one from
            // outside the monitored view. It joins the free list at once, so this same run can
            // give it to a new demand.
            release.push_back(resource);
            freeList.push_back(resource);
        }
    }
    // 3. The free count, published when it changed.
    bool publish = false;
    // Counted before step 5 hands anything out: two idle resources and one released give 3, even
    // if a demand takes one of them in this run.
    const auto freeCount = static_cast<int32_t>(freeList.size());
    {
        std::lock_guard lock(StateLock());
        // Compared and stored under one lock, then published without it. The count starts at 0, so
        // a first evaluation that finds nothing free publishes nothing.
        publish = freeCount != m_FreeCount;
        m_FreeCount = freeCount;
    }
    if (publish)
        PublishInteger(kParameterFree, freeCount);

    const bool tracing = IsTraceIfOn(kTraceModules);
    CMatrix_SignalConnectCollection planned;
    // 4. Releases.
    for (CmSignal* resource : release)
    {
        CmSignal* q2t = P::MetaSignal(resource, prefix, "Q2-Target");
        CmSignal* q2s = P::MetaSignal(resource, prefix, "Q2-Source");
        // The feed is what the resource's Q2-Target receives now. It is connected straight to its
        // own Q0-Target, while the resource and the Q2-Target go back to their disconnect sources.
        // Nothing is requested before step 6, so the upstream read here is still the routing from
        // before the release.
        CmSignal* feed = q2t ? q2t->GetUpstreamSource() : nullptr;
        CmSignal* q0t = P::MetaSignal(feed, prefix, "Q0-Target");
        if (tracing)
        {
            TraceIf(kTraceModules, "\vMx33: ~CCRemove:~CG   %s\v", rpd::Name(resource).c_str());
            TraceIf(kTraceModules, "\v~CG          - Q0: %s <= %s\v", rpd::Name(q0t).c_str(), rpd::Name(feed).c_str());
            TraceIf(kTraceModules, "\v~CG          - Q2: %s <= %s\v", rpd::Name(q2t).c_str(), rpd::Name(q2s).c_str());
        }
        planned.AddTargetSource(eeConnect, resource, resource->GetDisconnectSource());
        if (q2t)
            planned.AddTargetSource(eeConnect, q2t, q2t->GetDisconnectSource());
        planned.AddTargetSource(eeConnect, q0t, feed);
    }
    // 5. Each source still in demand takes the free resource at the head of the list.
    size_t next = 0;
    for (CmSignal* source : demand)
    {
        // The loop goes on without free resources only to trace each source that stays unserved.
        if (next >= freeList.size())
        {
            if (tracing)
                TraceIf(kTraceModules, "\vMx33: ~CCInsert:   %s - No Free Resource Found\v", rpd::Name(source).c_str());
            continue;
        }
        CmSignal* resource = freeList[next++];
        CmSignal* q2t = P::MetaSignal(resource, prefix, "Q2-Target");
        CmSignal* q2s = P::MetaSignal(resource, prefix, "Q2-Source");
        CmSignal* q1s = P::MetaSignal(source, prefix, "Q1-Source");
        CmSignal* q1t = P::MetaSignal(source, prefix, "Q1-Target");
        if (tracing)
        {
            TraceIf(kTraceModules, "\vMx33: ~CBInsert:~CG   %s <- %s\v", rpd::Name(resource).c_str(), rpd::Name(source).c_str());
            TraceIf(kTraceModules, "\v~CG          + Q1: %s <= %s\v", rpd::Name(q1t).c_str(), rpd::Name(q1s).c_str());
            TraceIf(kTraceModules, "\v~CG          + Q2: %s <= %s\v", rpd::Name(q2t).c_str(), rpd::Name(q2s).c_str());
        }
        // Without a Q2-Target at the resource or a Q1-Source at the source, only the resource
        // itself is patched.
        if (q2t && q1s)
        {
            const CMatrix_SignalConnect* plannedQ2 = planned.FindTarget(q2t);
            // The Q2-Target must be idle now or be planned to become so. The second test covers a
            // resource released in step 4: its Q2-Target still has a live feed, but the plan
            // already gives it the disconnect source. If neither holds, its present connection is
            // left alone.
            if (P::IsIdle(P::EffectiveSource(q2t)) || (plannedQ2 && P::IsIdle(plannedQ2->m_pSource)))
            {
                // Puts the resource into the path: the source's Q1-Source feeds the resource's
                // Q2-Target, and the Q2-Source feeds the Q1-Target. Set is used here instead of
                // Add because step 4 may already have planned a connect for the same target.
                planned.SetTargetSource(eeConnect, q2t, q1s);
                planned.SetTargetSource(eeConnect, q1t, q2s);
            }
        }
        planned.SetTargetSource(eeConnect, resource, source);
    }
    // 6. The patches.
    P::RequestPlanned(this, planned, false);
}

void CModule_Mx33::DescribeParameters(CEmber_Container& answer)
{
    auto* free = new CGlow_Parameter(kParameterFree);
    free->AddIdentifier("Free");
    // Reports the count of the last evaluation, or 0 before the first one.
    free->AddIntegerValue(GetFreeCount());
    answer.AddChild(free);
}

// --- Mx34 --------------------------------------------------------------------------------------------

CModule_Mx34::CModule_Mx34() = default;

CModule_Mx34::CModule_Mx34(CCommissioner* commissioner) : CModule(commissioner) {}

CModule_Mx34::~CModule_Mx34()
{
    // Both timers may be pending, the refresh and the evaluation after enabling, so both are
    // released.
    ReleaseAction(m_RefreshTimer);
    ReleaseAction(m_EvaluateTimer);
}

void CModule_Mx34::SetViews(CMatrix_ViewInformation* monitored, CMatrix_ViewInformation* resources)
{
    m_Monitored = monitored;
    m_Resources = resources;
    ScheduleRefresh(rpd::kChangedRefreshMs);
}

std::string CModule_Mx34::GetPrefix() const
{
    std::lock_guard lock(StateLock());
    return m_Prefix;
}

void CModule_Mx34::SetPrefix(const std::string& prefix)
{
    std::lock_guard lock(StateLock());
    m_Prefix = prefix;
}

void CModule_Mx34::Serialize(CArchive& archive)
{
    CModule::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "Mx34 module");
    uint8_t version = kVersion;
    if (ar.IsStoring())
        ar << version;
    else
        ar >> version;
    ar.SerializePointer(m_Monitored);
    ar.SerializePointer(m_Resources);
    if (ar.IsStoring())
    {
        ar << GetPrefix();
        ar.SerializePointer(m_Disable);
        return;
    }
    SetPrefix(ar.ReadString());
    // The GPI was added with version 1. A file of version 0 ends after the prefix, so reading on
    // would take bytes that belong to whatever follows.
    if (version >= 1)
        ar.SerializePointer(m_Disable);
    ScheduleRefresh(rpd::kLoadedRefreshMs);
}

void CModule_Mx34::ScheduleRefresh(uint32_t delayMs)
{
    ScheduleAction(m_RefreshTimer, delayMs, FormatPrintf("Mx34 (%s): Refresh", GetName().c_str()));
}

bool CModule_Mx34::OnReferenceNotify(CComponent* source, uint32_t kind)
{
    if (!source)
        return true;
    if (source == this || source == m_Monitored.Get() || source == m_Resources.Get())
    {
        if (kind == rpd::kStateChanged)
            ScheduleRefresh(rpd::kChangedRefreshMs);
        return true;
    }
    // The GPI is tested before the signal case below, and for any kind of notification, since its
    // level is read again here anyway.
    if (source == m_Disable.Get())
    {
        const CGpi* gpi = m_Disable.Get();
        const bool disabled = gpi && gpi->GetRawState();
        bool changed = false;
        {
            std::lock_guard lock(StateLock());
            // The stored flag only detects a change of level, so a repeated notification neither
            // traces nor starts the timer. Evaluate reads the GPI itself.
            changed = disabled != m_bDisabled;
            m_bDisabled = disabled;
        }
        if (changed)
        {
            TraceIf(kTraceModules, disabled ? "\vMx34(%s): Disabled\v" : "\vMx34(%s): Enabled\v", GetName().c_str());
            // Routing changes are skipped while the module is disabled, so enabling it schedules a
            // forced evaluation to catch up. Disabling takes back no connects.
            if (!disabled)
                ScheduleAction(m_EvaluateTimer, rpd::kEnabledEvaluateMs,
                               FormatPrintf("Mx34 (%s): Evaluate", GetName().c_str()));
        }
        return true;
    }
    if (auto* signal = DynamicDowncast<CmSignal>(source); signal && IsZoneMaster())
        Evaluate(signal, false);
    return true;
}

void CModule_Mx34::OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer)
{
    if (IsAction(m_RefreshTimer, timer))
        Refresh();
    else if (IsAction(m_EvaluateTimer, timer))
        Evaluate(nullptr, true);
}

void CModule_Mx34::Refresh()
{
    const std::vector<CmSignal*> sources = CModule_ResourcePatching::EdgeSignals(m_Monitored.Get(), true);
    const std::vector<CmSignal*> targets = CModule_ResourcePatching::EdgeSignals(m_Monitored.Get(), false);
    std::lock_guard lock(StateLock());
    rpd::Fill(m_MonitoredSources, sources);
    rpd::Fill(m_MonitoredTargets, targets);
}

void CModule_Mx34::Evaluate(CmSignal* trigger, bool forced)
{
    if (!trigger && !forced)
        return;
    const CGpi* gpi = m_Disable.Get();
    // Also stops a forced evaluation whose timer was started before the GPI came on again. The
    // upstream watch is not updated either while disabled.
    if (gpi && gpi->GetRawState())
        return;
    using P = CModule_ResourcePatching;
    std::vector<CmSignal*> sources, targets;
    std::string prefix;
    {
        std::lock_guard lock(StateLock());
        sources = rpd::Items(m_MonitoredSources);
        targets = rpd::Items(m_MonitoredTargets);
        prefix = m_Prefix;
    }
    std::vector<CmSignal*> upstreams;
    bool triggered = forced;
    for (CmSignal* source : sources)
    {
        CmSignal* upstream = source ? source->GetUpstreamSource() : nullptr;
        // Pushed even when null, so that upstreams[i] belongs to sources[i] throughout the rest of
        // the method.
        upstreams.push_back(upstream);
        // Only a monitored source or its present upstream counts as a trigger. The loop runs on
        // after a match because the complete list is needed below.
        triggered = triggered || (trigger && (trigger == source || trigger == upstream));
    }
    {
        // The module watches the current upstream sources (idle ones left out).
        std::lock_guard lock(StateLock());
        m_UpstreamWatch.SetSize(static_cast<int>(upstreams.size()));
        for (size_t i = 0; i < upstreams.size(); ++i)
            m_UpstreamWatch.SetAt(static_cast<int>(i), P::IsIdle(upstreams[i]) ? nullptr : upstreams[i]);
    }
    // Placed after the update of the watch, so that even a run that patches nothing leaves the
    // module watching the present upstreams.
    if (!triggered)
        return;
    CMatrix_SignalConnectCollection planned;
    for (CmSignal* target : targets)
    {
        if (!target)
            continue;
        CmSignal* current = target->GetUpstreamSource();
        CmSignal* link = P::MetaSignal(target, prefix, "Link");
        CmSignal* linkUpstream = link ? link->GetUpstreamSource() : nullptr;
        // A target without a Link signal, or whose link has no source, keeps its present routing.
        if (!linkUpstream)
            continue;
        if (P::IsIdle(linkUpstream))
        {
            // A target already on its disconnect source is left out of the plan, which avoids a
            // needless connect.
            if (CmSignal* disconnect = target->GetDisconnectSource(); disconnect && disconnect != current)
                planned.AddTargetSource(eeConnect, target, disconnect);
            continue;
        }
        for (size_t i = 0; i < upstreams.size(); ++i)
            if (upstreams[i] == linkUpstream && sources[i] != current)
                planned.AddTargetSource(eeConnect, target, sources[i]);
    }
    P::RequestPlanned(this, planned, true);
}
