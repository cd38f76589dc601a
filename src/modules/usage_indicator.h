// CModule_UsageIndicator ("Usage Indicator"): how many of the pooled and tie-line sources of a
// view are in use, as two GPOs and six published parameters.
//
// A monitored source is used while its state holds a reservation or a pool claim, shelved while
// its first or second tally is active, free otherwise. "Signal High Usage" goes on when
// (used + shelved) / total reaches the threshold, "Signal All Used" when every monitored source
// is used or shelved (never with no source monitored).
//
//     parameters  0 "Total", 1 "Used", 2 "Free", 3 "Used" (percent), 4 "Free" (percent),
//                 5 "Shelved"
//
// The counts are taken 100 ms after a monitored signal changes and otherwise every 10 s; GPO
// requests and publications leave only when a count changed (setting the threshold forces the
// next). The monitored list is rebuilt 100 ms after the view or the module changes.
//
// Threads: notifications on the thread that changed a signal, the actions on "EventTimer", tree
// requests on the gadget server's thread; the list and the counts are guarded by the module's
// state lock.
//
// Stored form (after the module part): byte 1; double threshold; all-used GPI, high-usage GPI,
// view as object references.
#pragma once

#include <cstdint>
#include <memory>

#include "core/component_pointer.h"
#include "model/signal.h"
#include "model/view_information.h"
#include "modules/module.h"
#include "timing/gpi.h"

class CModule_UsageIndicator : public CPublishedModule
{
    MV_DECLARE_SERIAL(CModule_UsageIndicator)

public:
    static constexpr uint8_t kVersion = 1;
    static constexpr uint32_t kChangeDelayMs = 100;
    static constexpr uint32_t kPeriodMs = 10000;

    /// The counts of one pass (-1 before the first).
    struct SCounts
    {
        int32_t used = -1;
        int32_t total = -1;
        int32_t shelved = -1;
        friend bool operator==(const SCounts&, const SCounts&) = default;
    };

    CModule_UsageIndicator();
    explicit CModule_UsageIndicator(CCommissioner* commissioner);
    ~CModule_UsageIndicator() override;

    void Serialize(CArchive& ar) override;
    /// Registers and counts at once.
    void OnActivate() override;
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer) override;
    /// A directory request: the name, then the six parameters published from the last counts.
    void HandleReflectRequest(const CEmber_Container& request, CEmber_Container& answer) override;

    /// Clamped to 0..1; the next refresh sends even unchanged counts.
    void SetThreshold(double threshold);
    double GetThreshold() const;
    void SetView(CMatrix_ViewInformation* view);
    CMatrix_ViewInformation* GetView() const { return m_View.Get(); }
    void SetHighUsageGpi(CGpi* gpi);
    void SetAllUsedGpi(CGpi* gpi);
    CGpi* GetHighUsageGpi() const { return m_HighUsage.Get(); }
    CGpi* GetAllUsedGpi() const { return m_AllUsed.Get(); }

    /// Rebuilds the monitored list from the view (nothing without one), then counts.
    void ReloadMonitoredSignals();
    /// Counts; on a change switches the GPOs and publishes the parameters.
    void UpdateGpoStates();
    SCounts GetLastCounts() const;
    int GetMonitoredCount() const;

private:
    void PublishCounts(const SCounts& counts);
    void ScheduleRefresh(uint32_t delayMs);
    void ScheduleReload();

    std::shared_ptr<CTimeline_Timer> m_RefreshTimer;
    std::shared_ptr<CTimeline_Timer> m_ReloadTimer;
    CComponentPointer<CMatrix_ViewInformation> m_View{this, eeComponentPointer_Watch};
    CComponentPointer<CGpi> m_HighUsage{this, eeComponentPointer_Watch};
    CComponentPointer<CGpi> m_AllUsed{this, eeComponentPointer_Watch};
    CComponentPointerArray<CmSignal> m_Monitored{this, eeComponentPointer_Watch, false};  // state lock
    double m_Threshold = 0.5;                                                              // state lock
    SCounts m_Last;                                                                        // state lock
};
