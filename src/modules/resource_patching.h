// Resource patching: two kinds that patch signals from what their "Monitored" view is routed to.
// Related signals are found through meta entries named "<prefix>-<suffix>".
//
//   CModule_Mx33: a monitored source routed to a monitored target is in demand and gets one free
//   resource (a target of the "Resources" view, free while fed by an idle source); the earliest
//   switched free resource first. A resource whose source is no longer in demand is released and
//   reused at once by a new demand. Publishes parameter 1 "Free".
//   CModule_Mx34: every monitored target follows its "Link" signal: it takes the monitored source
//   carrying the link's upstream signal, or its disconnect source when the link is fed by an
//   idle source. An optional GPI disables it.
//
// Routing changes are evaluated only on the zone master; the evaluation of Mx34 100 ms after it
// is enabled runs on every server. Idle: CmSignal::IsBlindSource.
//
// Threads: evaluations on the thread of the signal change, refreshes on "EventTimer"; the lists
// are guarded by the module's state lock, connects leave after it.
//
// Stored forms (after the module part): Mx33 byte 0, monitored view, resources view, prefix;
// Mx34 byte 1, the same, then the disable GPI (>= 1).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/component_pointer.h"
#include "modules/module.h"
#include "model/signal.h"
#include "model/view_information.h"
#include "timing/gpi.h"

class CMatrix_SignalConnectCollection;

/// The two views, the prefix and the refresh both kinds share.
class CModule_ResourcePatching
{
public:
    /// The signal named by the meta entry "<prefix>-<suffix>" of `signal`, or null.
    static CmSignal* MetaSignal(const CmSignal* signal, const std::string& prefix, const char* suffix);
    /// A signal fed by it counts as free or idle.
    static bool IsIdle(const CmSignal* source);
    /// The source of the signal's pending request, else its upstream source.
    static CmSignal* EffectiveSource(const CmSignal* signal);
    /// The non-null signals of a view's edge, without duplicates.
    static std::vector<CmSignal*> EdgeSignals(CMatrix_ViewInformation* view, bool first);
    /// Each planned connect traced (in the Mx34 form with the module name, else the Mx33 form)
    /// and requested on behalf of `module`.
    static void RequestPlanned(CModule* module, const CMatrix_SignalConnectCollection& planned, bool mx34);
};

class CModule_Mx33 : public CPublishedModule
{
    MV_DECLARE_SERIAL(CModule_Mx33)

public:
    static constexpr uint8_t kVersion = 0;
    static constexpr uint32_t kParameterFree = 1;

    CModule_Mx33();
    explicit CModule_Mx33(CCommissioner* commissioner);
    ~CModule_Mx33() override;

    void Serialize(CArchive& ar) override;
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer) override;

    /// The editor's change of the views: a refresh after 100 ms.
    void SetViews(CMatrix_ViewInformation* monitored, CMatrix_ViewInformation* resources);
    CMatrix_ViewInformation* GetMonitoredView() const { return m_Monitored.Get(); }
    CMatrix_ViewInformation* GetResourcesView() const { return m_Resources.Get(); }
    std::string GetPrefix() const;
    void SetPrefix(const std::string& prefix);
    int32_t GetFreeCount() const;

    void Refresh();
    void ScheduleRefresh(uint32_t delayMs);
    /// Demand and resources recomputed from the routing; the patches requested.
    void Evaluate();

protected:
    void DescribeParameters(CEmber_Container& answer) override;

private:
    CComponentPointer<CMatrix_ViewInformation> m_Monitored{this, eeComponentPointer_Watch};
    CComponentPointer<CMatrix_ViewInformation> m_Resources{this, eeComponentPointer_Watch};
    CComponentPointerArray<CmSignal> m_MonitoredSources{this, eeComponentPointer_Watch};
    CComponentPointerArray<CmSignal> m_MonitoredTargets{this, eeComponentPointer_Watch};
    CComponentPointerArray<CmSignal> m_ResourceSources{this, eeComponentPointer_Watch};
    CComponentPointerArray<CmSignal> m_ResourceTargets{this, eeComponentPointer_Watch};
    std::string m_Prefix;  // guarded by the state lock
    int32_t m_FreeCount = 0;
    std::shared_ptr<CTimeline_Timer> m_RefreshTimer;
};

class CModule_Mx34 : public CModule
{
    MV_DECLARE_SERIAL(CModule_Mx34)

public:
    static constexpr uint8_t kVersion = 1;

    CModule_Mx34();
    explicit CModule_Mx34(CCommissioner* commissioner);
    ~CModule_Mx34() override;

    void Serialize(CArchive& ar) override;
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer) override;

    /// The editor's change of the views: a refresh after 100 ms.
    void SetViews(CMatrix_ViewInformation* monitored, CMatrix_ViewInformation* resources);
    CMatrix_ViewInformation* GetMonitoredView() const { return m_Monitored.Get(); }
    CMatrix_ViewInformation* GetResourcesView() const { return m_Resources.Get(); }
    void SetDisableGpi(CGpi* gpi) { m_Disable = gpi; }
    CGpi* GetDisableGpi() const { return m_Disable.Get(); }
    std::string GetPrefix() const;
    void SetPrefix(const std::string& prefix);

    void Refresh();
    void ScheduleRefresh(uint32_t delayMs);
    /// With a trigger signal (a routing change) or forced; see the source file.
    void Evaluate(CmSignal* trigger, bool forced);

private:
    CComponentPointer<CMatrix_ViewInformation> m_Monitored{this, eeComponentPointer_Watch};
    CComponentPointer<CMatrix_ViewInformation> m_Resources{this, eeComponentPointer_Watch};
    CComponentPointer<CGpi> m_Disable{this, eeComponentPointer_Watch};
    CComponentPointerArray<CmSignal> m_MonitoredSources{this, eeComponentPointer_Watch};
    CComponentPointerArray<CmSignal> m_MonitoredTargets{this, eeComponentPointer_Watch};
    CComponentPointerArray<CmSignal> m_UpstreamWatch{this, eeComponentPointer_Watch, false};
    std::string m_Prefix;  // guarded by the state lock
    bool m_bDisabled = false;
    std::shared_ptr<CTimeline_Timer> m_RefreshTimer;
    std::shared_ptr<CTimeline_Timer> m_EvaluateTimer;
};
