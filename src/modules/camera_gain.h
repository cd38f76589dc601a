// CModule_SonyCameraGain ("Sony Camera Gain"): the microphone gains of a camera's two audio
// channels through the five contacts of its MIC REMOTE connector, set by clients of the own tree.
//
//     contacts    MIC1, MIC2 (which channel takes the pattern), CONT0, CONT1, CONT2
//     parameters  1 "Gain Left", 2 "Gain Right": 0 unknown (hidden), 1 20db ... 5 60db
//
// A client's gain starts the sequence 100 ms later; it sends one step every 100 ms until both
// channels show what was asked, both channels in one step when they ask the same gain. A value
// outside the enumeration is ignored with a trace line. The contacts keep their last state.
//
// Threads: requests on the gadget server's thread, the steps on "EventTimer"; the gains are
// guarded by the module's state lock and the GPO requests leave after it is released.
//
// Stored form (after the module part): byte 0; the five GPOs as a reference array.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/component_pointer.h"
#include "modules/module.h"
#include "timing/gpi.h"

class CModule_SonyCameraGain : public CPublishedModule
{
    MV_DECLARE_SERIAL(CModule_SonyCameraGain)

public:
    static constexpr uint8_t kSchema = 0;
    static constexpr int kContactCount = 5;
    /// The contacts in their slots.
    enum EContact : int
    {
        eeMic1 = 0,
        eeMic2 = 1,
        eeCont0 = 2,
        eeCont1 = 3,
        eeCont2 = 4,
    };
    static constexpr int32_t kHighestGain = 5;
    static constexpr uint32_t kStepMs = 100;
    static constexpr const char* kGainTexts = "~Unknown\n20db\n30db\n40db\n50db\n60db\n";

    struct SGains
    {
        int32_t appliedLeft = 0;
        int32_t requestedLeft = 0;
        int32_t appliedRight = 0;
        int32_t requestedRight = 0;
    };

    CModule_SonyCameraGain();
    explicit CModule_SonyCameraGain(CCommissioner* commissioner);
    ~CModule_SonyCameraGain() override;

    void Serialize(CArchive& ar) override;
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer) override;
    void HandleReflectRequest(const CEmber_Container& request, CEmber_Container& answer) override;

    void SetContact(int slot, CGpi* gpo);
    CGpi* GetContact(int slot) const;
    SGains GetGains() const;

private:
    /// Records a client's gain for channel 1 (left) or 2 (right); a change starts the sequence.
    void RequestGain(uint32_t channel, int32_t gain);
    /// One step of the sequence; false when nothing was left to send.
    bool Step();
    void ApplyGain(bool mic1, bool mic2, int32_t gain);
    void SetGpoPattern(bool mic1, bool mic2, bool cont0, bool cont1, bool cont2);

    CComponentPointerArray<CGpi> m_Contacts{this, eeComponentPointer_Watch, false};
    std::shared_ptr<CTimeline_Timer> m_StartTimer;
    std::shared_ptr<CTimeline_Timer> m_SequenceTimer;
    SGains m_Gains;  // state lock
};
