// CModule_AutoFader ("Auto Fader"): a fade around every switch of a stereo pair of audio targets.
//
//     take on a side's target --Deferral--> fade-out parameters set to the fade-out time
//         --Fade (fade-out + 1 ms)--> connect for the deferred requester, fade-in parameters set
//     cut (bit 63 clear) with cut handling on --Sync (sync time + 1 ms)--> connect, unless an
//         external fade-out arrives meanwhile: --Delay (its time + 30 ms)--> connect
//     external fade-in announced --FadeIn (10 ms)--> connect, fade-in with the announced times
//
// The left side leads: a left switch fades both sides, a right switch only the right one. Cut
// handling needs a sync time and both external left parameters. The module's own connects carry
// flag 0x40 and the deferred request's layer mask with bit 63 cleared. Left actions carry order
// key -998, right ones -999. It registers in the published tree but publishes no parameters.
//
// Threads: requests on "Requests", actions on "EventTimer", parameter values where they arrive;
// the pending requests and the announced times are guarded by the module's state lock.
//
// Stored form (after the module part): byte 3; left, right target; fade-out left/right and
// fade-in left/right (>= 1); uint32 fade-in time; uint32 fade-out time; external fade-in
// left/right and fade-out left/right (>= 2); uint32 sync time (>= 3). All references as
// component pointers.
#pragma once

#include <memory>

#include "core/component_pointer.h"
#include "gadgets/gadget_parameter.h"  // the inline getters convert the pointers
#include "modules/module.h"
#include "model/signal.h"

class CModule_AutoFader : public CPublishedModule
{
    MV_DECLARE_SERIAL(CModule_AutoFader)

public:
    static constexpr uint8_t kVersion = 3;
    static constexpr uint32_t kDefaultFadeOutMs = 6000;
    static constexpr uint32_t kDefaultFadeInMs = 3000;
    static constexpr uint32_t kDefaultSyncMs = 20;
    static constexpr int32_t kLeftOrder = -998;
    static constexpr int32_t kRightOrder = -999;

    enum ESide
    {
        eeLeft = 0,
        eeRight = 1,
    };

    CModule_AutoFader();
    explicit CModule_AutoFader(CCommissioner* commissioner);
    ~CModule_AutoFader() override;

    void Serialize(CArchive& ar) override;
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer) override;
    bool OnConnectRequest(CQueued_Connect* request) override;
    /// Answers nothing (no published parameters).
    void HandleReflectRequest(const CEmber_Container& request, CEmber_Container& answer) override;

    CmSignal* GetTarget(ESide side) const { return m_Sides[side].target.Get(); }
    void SetTarget(ESide side, CmSignal* target) { m_Sides[side].target = target; }
    /// The fade parameters of a side (fade-out, fade-in) and the external controls.
    void SetFadeParameters(ESide side, CGadget_Parameter* fadeOut, CGadget_Parameter* fadeIn);
    void SetExternalParameters(ESide side, CGadget_Parameter* fadeOut, CGadget_Parameter* fadeIn);
    CGadget_Parameter* GetFadeOutParameter(ESide side) const { return m_Sides[side].fadeOut.Get(); }
    CGadget_Parameter* GetFadeInParameter(ESide side) const { return m_Sides[side].fadeIn.Get(); }
    CGadget_Parameter* GetExternalFadeOut(ESide side) const { return m_Sides[side].externalFadeOut.Get(); }
    CGadget_Parameter* GetExternalFadeIn(ESide side) const { return m_Sides[side].externalFadeIn.Get(); }
    void SetTimes(uint32_t fadeOutMs, uint32_t fadeInMs, uint32_t syncMs);
    uint32_t GetFadeOutTime() const;
    uint32_t GetFadeInTime() const;
    uint32_t GetSyncTime() const;
    /// The source waiting to be connected on a side; none when idle.
    CmSignal* GetPendingSource(ESide side) const;

private:
    struct SSide
    {
        explicit SSide(CComponent* owner)
            : target(owner, eeComponentPointer_Refer), requester(owner, eeComponentPointer_Plain),
              pending(owner, eeComponentPointer_Plain), fadeOut(owner, eeComponentPointer_Plain),
              fadeIn(owner, eeComponentPointer_Plain), externalFadeIn(owner, eeComponentPointer_Watch),
              externalFadeOut(owner, eeComponentPointer_Watch)
        {
        }
        CComponentPointer<CmSignal> target;
        CComponentPointer<CComponent> requester;
        CComponentPointer<CmSignal> pending;
        uint64_t mask = 0;
        CComponentPointer<CGadget_Parameter> fadeOut;
        CComponentPointer<CGadget_Parameter> fadeIn;
        CComponentPointer<CGadget_Parameter> externalFadeIn;
        CComponentPointer<CGadget_Parameter> externalFadeOut;
        int32_t externalFadeInTime = 0;
        std::shared_ptr<CTimeline_Timer> fade;
        std::shared_ptr<CTimeline_Timer> delay;
        std::shared_ptr<CTimeline_Timer> sync;
        std::shared_ptr<CTimeline_Timer> fadeInTimer;
    };

    /// The side whose target the signal is, or -1.
    int SideOf(const CmSignal* target) const;
    void Schedule(ESide side, std::shared_ptr<CTimeline_Timer> SSide::*timer, uint32_t delayMs, const char* action);
    void CancelFades();
    /// Stores the request as the side's pending connect.
    void Hold(ESide side, CQueued_Connect* request);
    bool ConnectPending(ESide side);
    void SetFadeParameter(CGadget_Parameter* parameter, uint32_t ms);
    void OnExternal(CGadget_Parameter* parameter, int32_t value);
    void TraceLine(const char* format, const std::string& a = {}, const std::string& b = {}) const;

    SSide m_Sides[2] = {SSide(this), SSide(this)};
    uint32_t m_FadeOutTime = kDefaultFadeOutMs;  // guarded by the state lock
    uint32_t m_FadeInTime = kDefaultFadeInMs;
    uint32_t m_SyncTime = kDefaultSyncMs;
};
