// CModule_SimpleOCP ("Simple OCP/RCP"): the source of the camera whose control-panel joystick
// was activated last goes to the primary and the secondary target. Releasing the joystick on top
// hands the primary target to the joystick activated before it (still held); with none held the
// default source returns to the primary target.
//
// The active stack holds sixteen joystick indexes, the most recent first (-1 empty); it lives in
// memory only. Published in the own tree without parameters.
//
// Threads: GPI notifications on "GPIs"; the stack is guarded by the module's state lock.
//
// Stored form (after the module part): byte 0; primary, secondary target, default source;
// sources and joysticks as reference arrays.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/component_pointer.h"
#include "modules/module.h"
#include "model/signal.h"
#include "timing/gpi.h"

class CModule_SimpleOCP : public CPublishedModule
{
    MV_DECLARE_SERIAL(CModule_SimpleOCP)

public:
    static constexpr uint8_t kVersion = 0;
    static constexpr int kStackPlaces = 16;

    CModule_SimpleOCP();
    explicit CModule_SimpleOCP(CCommissioner* commissioner);
    ~CModule_SimpleOCP() override;

    void Serialize(CArchive& ar) override;
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer) override;

    void SetJoystick(int index, CGpi* gpi);
    CGpi* GetJoystick(int index) const;
    void SetJoystickSource(int index, CmSignal* signal);
    CmSignal* GetJoystickSource(int index) const;
    void SetTargets(CmSignal* primary, CmSignal* secondary, CmSignal* defaultSource);
    CmSignal* GetPrimaryTarget() const { return m_Primary.Get(); }
    CmSignal* GetSecondaryTarget() const { return m_Secondary.Get(); }
    CmSignal* GetDefaultSource() const { return m_Default.Get(); }
    std::array<int32_t, kStackPlaces> GetActiveStack() const;

private:
    CComponentPointerArray<CGpi> m_Joysticks{this, eeComponentPointer_Watch, false};
    CComponentPointerArray<CmSignal> m_Sources{this, eeComponentPointer_Watch, false};
    CComponentPointer<CmSignal> m_Default{this, eeComponentPointer_Watch};
    CComponentPointer<CmSignal> m_Primary{this, eeComponentPointer_Watch};
    CComponentPointer<CmSignal> m_Secondary{this, eeComponentPointer_Watch};
    std::array<int32_t, kStackPlaces> m_Stack;  // guarded by the state lock
};
