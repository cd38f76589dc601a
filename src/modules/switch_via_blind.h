// CModule_SwitchViaBlind ("Switch via Blind"): every connect to a target at the second edge of the
// module's view passes through the target's blind source (its disconnect source). The module
// takes the request over, connects the target to blind at once and the requested source after
// its delay.
//
//     request for a view target --OnConnectRequest--> blind connect now (flag 0x40)
//                                                      entry: pending source, delay timer
//     delay timer due ("SwitchViaBlind(%s): Delay %s") --> requested connect (flag 0x40)
//
// A second request within the delay connects blind again and replaces the pending source; the
// running delay keeps its time. The module's own connects carry flag 0x40 and the request's
// layer mask with bit 63 cleared, so no module takes them over again. A request whose target is
// not one of the view's targets (the module also refers to signals that are sources elsewhere)
// is left to the engine.
//
// Threads: requests on "Requests", the delays and the refresh on "EventTimer", removals where a
// signal is deleted; the pending connects are guarded by the module's state lock.
//
// Stored form (after the module part): byte 0; the view as an object reference; int32 delay.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "core/component_pointer.h"
#include "modules/module.h"
#include "model/signal.h"
#include "model/view_information.h"

class CModule_SwitchViaBlind : public CModule
{
    MV_DECLARE_SERIAL(CModule_SwitchViaBlind)

public:
    static constexpr uint8_t kVersion = 0;
    /// The delay the editor proposes for a new module.
    static constexpr int32_t kDefaultDelayMs = 1000;

    CModule_SwitchViaBlind();
    explicit CModule_SwitchViaBlind(CCommissioner* commissioner);
    ~CModule_SwitchViaBlind() override;

    void Serialize(CArchive& ar) override;
    /// Kind 2 of the module or its view: a refresh after 1000 ms.
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    /// A removed signal loses its pending connect.
    void OnComponentRemoved(CComponent* component) override;
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer) override;
    bool OnConnectRequest(CQueued_Connect* request) override;
    /// Empties the targets and the pending connects.
    void Delete() override;

    CMatrix_ViewInformation* GetView() const { return m_View.Get(); }
    /// The editor's change of the view: a refresh after 1000 ms.
    void SetView(CMatrix_ViewInformation* view);
    int32_t GetDelay() const;
    void SetDelay(int32_t delayMs);
    /// The targets: every signal at the view's second edge; none without a view (which also
    /// drops the pending connects).
    void Refresh();
    std::vector<CmSignal*> GetTargets() const;
    /// The pending source of a target, none when no connect is pending for it.
    CmSignal* GetPendingSource(const CmSignal* target) const;
    void ScheduleRefresh(uint32_t delayMs);

private:
    struct CEntry
    {
        explicit CEntry(CModule* owner) : target(owner, eeComponentPointer_Plain), source(owner, eeComponentPointer_Plain) {}
        CComponentPointer<CmSignal> target;
        CComponentPointer<CmSignal> source;
        uint64_t mask = 0;
        std::shared_ptr<CTimeline_Timer> delay;
    };
    using EntryPointer = std::shared_ptr<CEntry>;

    bool ConnectToBlind(CmSignal* target, uint64_t mask);
    bool IsTarget(const CmSignal* signal) const;
    /// Takes every pending connect out (their timers cancelled) for release outside the lock.
    std::vector<EntryPointer> TakePending();
    static void ReleaseEntries(std::vector<EntryPointer>& entries);

    CComponentPointer<CMatrix_ViewInformation> m_View{this, eeComponentPointer_Watch};
    CComponentPointerArray<CmSignal> m_Targets{this, eeComponentPointer_Refer};
    int32_t m_Delay = kDefaultDelayMs;
    std::map<const CmSignal*, EntryPointer> m_Pending;  // guarded by the state lock
    std::shared_ptr<CTimeline_Timer> m_RefreshTimer;
};
