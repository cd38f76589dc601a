// CModule_ToggleLogic ("Toggle Logic"): steps one primary target through the sources A, B and C
// of eight rows, each with a trigger GPI and three direct inputs.
//
//     GPI change --> only one trigger on --20 ms Debounce--> choose the row's next source
//                                         --30 ms (zone master) / 50 ms Connect--> connect when
//                                           the choice is still the same
//     direct input true --20 ms Debounce Direct--> the row's source of that column, when the
//                                                  target carries none of the row's sources
//
// Next source: from A to B, from B to C, from anything else to A; empty columns are skipped. A
// direct input acts once per true phase.
//
// Threads: GPI notifications on "GPIs", the timers on "EventTimer"; the run-time state and the
// editor's settings are guarded by the module's state lock.
//
// Stored form (after the module part): byte 1; primary target; sources A, B, C and triggers as
// reference arrays; direct inputs A, B, C (version >= 1).
#pragma once

#include <memory>

#include "core/component_pointer.h"
#include "modules/module.h"
#include "model/signal.h"
#include "timing/gpi.h"

class CModule_ToggleLogic : public CModule
{
    MV_DECLARE_SERIAL(CModule_ToggleLogic)

public:
    static constexpr uint8_t kVersion = 1;
    static constexpr int kRows = 8;
    static constexpr int kColumns = 3;
    static constexpr uint32_t kDebounceMs = 20;
    static constexpr uint32_t kMasterConnectMs = 30;
    static constexpr uint32_t kOtherConnectMs = 50;
    /// A direct input must have been true this long.
    static constexpr uint64_t kDirectSettleMs = 10;

    CModule_ToggleLogic();
    explicit CModule_ToggleLogic(CCommissioner* commissioner);
    ~CModule_ToggleLogic() override;

    void Serialize(CArchive& ar) override;
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer) override;

    void SetTrigger(int row, CGpi* gpi);
    CGpi* GetTrigger(int row) const;
    void SetSource(int row, int column, CmSignal* signal);
    CmSignal* GetSource(int row, int column) const;
    void SetDirectInput(int row, int column, CGpi* gpi);
    CGpi* GetDirectInput(int row, int column) const;
    CmSignal* GetPrimaryTarget() const { return m_PrimaryTarget.Get(); }
    void SetPrimaryTarget(CmSignal* target) { m_PrimaryTarget = target; }

    /// The one trigger that is on; none when none or several are.
    CGpi* GetActiveTrigger() const;
    /// The next source of the active trigger's row, traced; none when the trigger changed.
    CmSignal* ChooseToggleSource();

private:
    bool UpdateDirectInputs();
    void DirectTransition();
    void CancelTimers();
    void OnDebounce();
    void OnConnect();
    static bool InRange(int row, int column) { return row >= 0 && row < kRows && column >= 0 && column < kColumns; }
    CComponentPointerArray<CmSignal>& SourceColumn(int column);
    const CComponentPointerArray<CmSignal>& SourceColumn(int column) const;
    CComponentPointerArray<CGpi>& DirectColumn(int column);
    const CComponentPointerArray<CGpi>& DirectColumn(int column) const;

    CComponentPointerArray<CGpi> m_Triggers{this, eeComponentPointer_Watch, false};
    CComponentPointerArray<CmSignal> m_SourcesA{this, eeComponentPointer_Plain, false};
    CComponentPointerArray<CmSignal> m_SourcesB{this, eeComponentPointer_Plain, false};
    CComponentPointerArray<CmSignal> m_SourcesC{this, eeComponentPointer_Plain, false};
    CComponentPointerArray<CGpi> m_DirectA{this, eeComponentPointer_Watch, false};
    CComponentPointerArray<CGpi> m_DirectB{this, eeComponentPointer_Watch, false};
    CComponentPointerArray<CGpi> m_DirectC{this, eeComponentPointer_Watch, false};
    // Run-time state, guarded by the state lock.
    const CGpi* m_pCurrentTrigger = nullptr;  // compared only, never followed
    uint64_t m_DirectTimes[kRows][kColumns] = {};
    bool m_DirectHandled[kRows][kColumns] = {};
    const CmSignal* m_pPendingSource = nullptr;  // compared only
    CComponentPointer<CmSignal> m_PrimaryTarget{this, eeComponentPointer_Plain};
    std::shared_ptr<CTimeline_Timer> m_DebounceTimer;
    std::shared_ptr<CTimeline_Timer> m_DirectTimer;
    std::shared_ptr<CTimeline_Timer> m_ConnectTimer;
};
