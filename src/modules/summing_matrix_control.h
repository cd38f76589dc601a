// CModule_SumMatrixControl ("Summing Matrix Control"): selections on a virtual target become
// sources on summing-matrix targets. Selecting a source puts it on the first free summing target
// (unfed, or fed by an idle source); selecting a source already summed takes it off again. The
// offered request itself is executed too. With every summing target busy, and for cuts and
// automation (bit 63 of the layer mask clear), the request is taken over and nothing switches;
// a trace line says what was swallowed.
//
// Published in the own tree without parameters. No run-time state.
//
// Stored form (after the module part): byte 0; the virtual target; the summing targets as a
// reference array.
#pragma once

#include <memory>

#include "core/component_pointer.h"
#include "modules/module.h"
#include "model/signal.h"

class CModule_SumMatrixControl : public CPublishedModule
{
    MV_DECLARE_SERIAL(CModule_SumMatrixControl)

public:
    static constexpr uint8_t kVersion = 0;

    CModule_SumMatrixControl();
    explicit CModule_SumMatrixControl(CCommissioner* commissioner);
    ~CModule_SumMatrixControl() override;

    void Serialize(CArchive& ar) override;
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer) override;
    bool OnConnectRequest(CQueued_Connect* request) override;

    CmSignal* GetVirtualTarget() const { return m_Virtual.Get(); }
    void SetVirtualTarget(CmSignal* target) { m_Virtual = target; }
    void SetSummingTarget(int index, CmSignal* target);
    CmSignal* GetSummingTarget(int index) const;
    int GetSummingTargetCount() const;

private:
    CComponentPointerArray<CmSignal> m_Summing{this, eeComponentPointer_Watch, false};
    CComponentPointer<CmSignal> m_Virtual{this, eeComponentPointer_Watch};
};
