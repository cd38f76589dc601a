/*
 * Counts the used, shelved and free sources of a view and turns the result into two GPO states and
 * published parameters. Notifications and setters start one of two timers: the reload timer
 * rebuilds the monitored list and then counts, the refresh timer counts and starts itself again.
 * Every count runs through UpdateGpoStates, which compares with m_Last and goes no further when
 * nothing changed. Directory requests bypass the count and publish m_Last as it stands.
 */
#include "modules/usage_indicator.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "core/cx_archive.h"
#include "ember/ember_container.h"
#include "model/signal_state.h"

MV_IMPLEMENT_SERIAL(CModule_UsageIndicator, CModule, 1)

namespace {

/// Held by a request or a route (the state's first hold counter) or claimed by a pool user (the
/// second).
bool IsUsed(CmSignal& signal)
{
    const CmSignal_State* state = signal.GetState();
    return state && (state->HasHolds() || state->HasPoolUsers());
}

/// The first or the second tally is active.
bool IsShelved(const CmSignal& signal) { return (signal.GetTally() & 3u) != 0; }

struct SParameter
{
    uint32_t number;
    const char* description;
    bool percent;
};

}  // namespace

CModule_UsageIndicator::CModule_UsageIndicator() = default;

CModule_UsageIndicator::CModule_UsageIndicator(CCommissioner* commissioner) : CPublishedModule(commissioner)
{
    RegisterReflectTarget();
}

CModule_UsageIndicator::~CModule_UsageIndicator()
{
    UnregisterReflectTarget();
    ReleaseAction(m_RefreshTimer);
    ReleaseAction(m_ReloadTimer);
}

void CModule_UsageIndicator::Serialize(CArchive& archive)
{
    CModule::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "Usage indicator module");
    uint8_t version = kVersion;
    if (ar.IsStoring())
    {
        ar << version << GetThreshold();
    }
    else
    {
        double threshold = 0.5;
        ar >> version >> threshold;  // every version reads alike
        std::lock_guard lock(StateLock());
        // std::clamp would hand NaN through, because each comparison with it is false; a stored
        // 1.7 becomes 1.0.
        m_Threshold = std::isnan(threshold) ? 0.5 : std::clamp(threshold, 0.0, 1.0);
    }
    ar.SerializePointer(m_AllUsed);
    ar.SerializePointer(m_HighUsage);
    ar.SerializePointer(m_View);
}

void CModule_UsageIndicator::OnActivate()
{
    CPublishedModule::OnActivate();
    ReloadMonitoredSignals();
}

// --- settings ----------------------------------------------------------------------------------------

void CModule_UsageIndicator::SetThreshold(double threshold)
{
    {
        std::lock_guard lock(StateLock());
        m_Threshold = std::isnan(threshold) ? m_Threshold : std::clamp(threshold, 0.0, 1.0);
        // All -1 can't equal a real count, which is never below 0, so the next refresh gets past
        // the comparison in UpdateGpoStates.
        m_Last = SCounts{};
    }
    ScheduleRefresh(kChangeDelayMs);
}

double CModule_UsageIndicator::GetThreshold() const
{
    std::lock_guard lock(StateLock());
    return m_Threshold;
}

void CModule_UsageIndicator::SetView(CMatrix_ViewInformation* view)
{
    m_View = view;
    ScheduleReload();
}

void CModule_UsageIndicator::SetHighUsageGpi(CGpi* gpi)
{
    m_HighUsage = gpi;
    ScheduleRefresh(kChangeDelayMs);
}

void CModule_UsageIndicator::SetAllUsedGpi(CGpi* gpi)
{
    m_AllUsed = gpi;
    ScheduleRefresh(kChangeDelayMs);
}

CModule_UsageIndicator::SCounts CModule_UsageIndicator::GetLastCounts() const
{
    std::lock_guard lock(StateLock());
    return m_Last;
}

int CModule_UsageIndicator::GetMonitoredCount() const
{
    std::lock_guard lock(StateLock());
    return m_Monitored.GetSize();
}

// --- actions -----------------------------------------------------------------------------------------

void CModule_UsageIndicator::ScheduleRefresh(uint32_t delayMs)
{
    ScheduleAction(m_RefreshTimer, delayMs, "UsageIndicator (" + GetName() + "): Refresh Gpo States", true);
}

void CModule_UsageIndicator::ScheduleReload()
{
    ScheduleAction(m_ReloadTimer, kChangeDelayMs, "UsageIndicator (" + GetName() + "): Reload Monitored Signals",
                   true);
}

bool CModule_UsageIndicator::OnReferenceNotify(CComponent* source, uint32_t)
{
    if (!source)
        return true;
    // A change of the view or module can alter which signals are monitored, so the list is
    // rebuilt; a signal's change only needs a new count.
    if (source == this || source == m_View.Get())
        ScheduleReload();
    else if (DynamicDowncast<CmSignal>(source))
        ScheduleRefresh(kChangeDelayMs);
    return true;
}

void CModule_UsageIndicator::OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer)
{
    if (IsAction(m_RefreshTimer, timer))
    {
        UpdateGpoStates();
        ScheduleRefresh(kPeriodMs);
    }
    else if (IsAction(m_ReloadTimer, timer))
        ReloadMonitoredSignals();
}

void CModule_UsageIndicator::ReloadMonitoredSignals()
{
    CMatrix_ViewInformation* view = m_View.Get();
    if (!view)
        return;
    std::vector<CmSignal*> eligible;
    const auto consider = [&](CmSignal* signal) {
        // A signal found on several edges is kept once; counted twice it would inflate the total
        // and distort the share.
        if (signal && signal->IsSource() && (signal->IsPooled() || signal->IsTieLine()) &&
            std::find(eligible.begin(), eligible.end(), signal) == eligible.end())
            eligible.push_back(signal);
    };
    for (int i = 0; i < view->GetSourceCount(); ++i)
        consider(view->GetFirstEdgeSignal(i));
    for (int i = 0; i < view->GetTargetCount(); ++i)
        consider(view->GetSecondEdgeSignal(i));
    {
        // Emptied and refilled under one lock, so a count on another thread finds the old list or
        // the new one, never a part.
        std::lock_guard lock(StateLock());
        m_Monitored.RemoveAll();
        for (CmSignal* signal : eligible)
            m_Monitored.Add(signal);
    }
    UpdateGpoStates();
}

void CModule_UsageIndicator::UpdateGpoStates()
{
    std::vector<CmSignal*> signals;
    double threshold = 0;
    {
        std::lock_guard lock(StateLock());
        for (int i = 0; i < m_Monitored.GetSize(); ++i)
            signals.push_back(m_Monitored.GetAt(i));  // a deleted signal's slot counts as free
        threshold = m_Threshold;
    }
    // The order is used, total, shelved, as SCounts declares its fields.
    SCounts counts{0, static_cast<int32_t>(signals.size()), 0};
    for (CmSignal* signal : signals)
    {
        if (!signal)
            continue;
        // Used is asked first, so a signal that is also shelved counts once and busy can't exceed
        // the total.
        if (IsUsed(*signal))
            ++counts.used;
        else if (IsShelved(*signal))
            ++counts.shelved;
    }
    {
        // Compare and store share one lock, so two passes with the same new counts send them only
        // once.
        std::lock_guard lock(StateLock());
        if (counts == m_Last)
            return;
        m_Last = counts;
    }
    const int32_t busy = counts.used + counts.shelved;
    // Without the test for total, an empty list would give 0 >= 0 and switch the output on.
    if (CGpi* allUsed = m_AllUsed.Get())
        SetGpo(allUsed, counts.total > 0 && busy >= counts.total);
    // The test for total also prevents a division by zero. With a threshold of 0.5, 2 used and 1
    // shelved of 6 give 3 / 6 = 0.5 and switch it on; 2 of 6 stay below.
    if (CGpi* highUsage = m_HighUsage.Get())
        SetGpo(highUsage, counts.total > 0 && threshold <= static_cast<double>(busy) / counts.total);
    PublishCounts(counts);
}

void CModule_UsageIndicator::PublishCounts(const SCounts& counts)
{
    const int32_t busy = counts.used + counts.shelved;
    // Integer division cuts off: 1 busy of 3 gives 33, and free is taken as 100 - 33 = 67, so both
    // add up to 100.
    const int32_t percent = counts.total < 1 ? 0 : busy * 100 / counts.total;
    // kParameters and values are matched by position, not by number: the third entry is number 5,
    // Shelved, and takes the third value. Both have to be changed together.
    static constexpr SParameter kParameters[] = {{0, "Total", false}, {1, "Used", false},   {5, "Shelved", false},
                                                 {2, "Free", false},  {4, "Free", true},   {3, "Used", true}};
    const int32_t values[] = {counts.total, counts.used, counts.shelved, counts.total - busy, 100 - percent, percent};
    for (size_t i = 0; i < std::size(kParameters); ++i)
    {
        auto parameter = std::make_unique<CGlow_Parameter>(kParameters[i].number);
        parameter->AddIdentifier(std::to_string(kParameters[i].number));
        parameter->AddDescription(kParameters[i].description);
        parameter->AddIntegerValue(values[i]);
        if (kParameters[i].percent)
            parameter->AddFormat("%d %%");
        Publish(std::move(parameter));
    }
}

void CModule_UsageIndicator::HandleReflectRequest(const CEmber_Container& request, CEmber_Container& answer)
{
    for (const auto& child : request.GetChildList())
    {
        if (!reflect_request::IsDirectoryRequest(*child))
            continue;
        // The answer is given only the name here; the parameters leave through Publish.
        answer.AddString(kEmberClassApplication, eeEmberField_Description, GetName());
        PublishCounts(GetLastCounts());
    }
}
