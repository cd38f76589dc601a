// CModule_AutoDefault ("Auto Default"): watches the sources of a view (its first edge) and acts
// when one becomes used (it feeds at least one of the view's targets, the second edge) or free:
// the component its meta object names under the "used" alias is acted on when it becomes used,
// the one under the "free" alias when it stops being used. An output GPI is set (used) or
// cleared (free); a storage folder or bin loads (mode 6) in both cases.
//
//     source kind 4 --10 ms "AutoDefault(%s): Inspect %s"--> usage unknown/free/used -> action
//     module or view kind 2 --1000 ms "AutoDefault(%s): Refresh"--> entries rebuilt (unknown)
//
// The used action runs on every change into used (from unknown too), the free action only on a
// change from used to free. An inspection finds its entry by its timer.
//
// Stored form (after the module part): byte 2; the view as a reference; used alias, used delay,
// free alias, free delay (version >= 2). The delays are edited and stored; the logic does not
// read them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/component_pointer.h"
#include "modules/module.h"
#include "model/signal.h"
#include "model/view_information.h"

/// Usage of a watched source.
enum EAutoDefaultUsage : int32_t
{
    eeAutoDefault_Unknown = 0,
    eeAutoDefault_Free = 1,
    eeAutoDefault_Used = 2,
};

class CModule_AutoDefault : public CModule
{
    MV_DECLARE_SERIAL(CModule_AutoDefault)

public:
    static constexpr uint8_t kVersion = 2;
    static constexpr int32_t kDefaultDelayMs = 100;

    CModule_AutoDefault();
    explicit CModule_AutoDefault(CCommissioner* commissioner);
    ~CModule_AutoDefault() override;

    void Serialize(CArchive& ar) override;
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    void OnComponentRemoved(CComponent* component) override;
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer) override;

    CMatrix_ViewInformation* GetView() const { return m_View.Get(); }
    /// The editor's change of the view: a refresh after 1000 ms.
    void SetView(CMatrix_ViewInformation* view);
    std::string GetUsedAlias() const;
    std::string GetFreeAlias() const;
    void SetAliases(const std::string& used, const std::string& free);
    int32_t GetUsedDelay() const;
    int32_t GetFreeDelay() const;
    void SetDelays(int32_t used, int32_t free);

    /// Rebuilds the source and target lists and the entries (usage unknown).
    void Refresh();
    void ScheduleRefresh(uint32_t delayMs);
    /// The usage of a watched source; unknown for a signal without entry.
    EAutoDefaultUsage GetUsage(const CmSignal* source) const;

private:
    struct SEntry
    {
        CmSignal* signal = nullptr;  // followed only while the source list watches it
        EAutoDefaultUsage usage = eeAutoDefault_Unknown;
        std::shared_ptr<CTimeline_Timer> inspect;
    };
    using EntryPointer = std::shared_ptr<SEntry>;

    void Inspect(const EntryPointer& entry);
    bool IsUsed(CmSignal* source) const;
    void Execute(CmSignal* source, bool used);
    /// Takes every entry out for release outside the lock.
    std::vector<EntryPointer> TakeEntries();
    static void ReleaseEntries(std::vector<EntryPointer>& entries);

    CComponentPointer<CMatrix_ViewInformation> m_View{this, eeComponentPointer_Watch};
    CComponentPointerArray<CmSignal> m_Sources{this, eeComponentPointer_Watch};
    CComponentPointerArray<CmSignal> m_Targets{this, eeComponentPointer_Watch};
    // Guarded by the state lock.
    std::string m_UsedAlias;
    int32_t m_UsedDelay = kDefaultDelayMs;
    std::string m_FreeAlias;
    int32_t m_FreeDelay = kDefaultDelayMs;
    std::vector<EntryPointer> m_Entries;
    std::shared_ptr<CTimeline_Timer> m_RefreshTimer;
};
