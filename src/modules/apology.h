// CModule_Apology ("Apology"): protects a stereo target pair against silence. Three source pairs
// (1 primary, 2 secondary, 3 apology or backup), each with a left and a right silence GPI; the
// module derives the current mode from what feeds the targets, switches to the first usable mode
// of a fixed preference row after the current source's response time, and recovers after its
// delays.
//
//     modes: 1 "Source 1 (L/R)", 2 (L/L), 3 (R/R), 4..6 the same for source 2, 7..9 for source 3
//
//     target change --20 ms Update Connection State--> published "Mode"
//                   --10 ms Detect--> channel check, silence check
//     silence on the current mode --response time--> Silence: the row's first usable mode
//     usable again --recover delay--> Recover: the recovery row's first usable mode after itself
//
// A manual apology GPI forces source 3, a disable GPI (or a target fed from outside the
// configuration) stops the automatics, and the all-silence GPO reports that no mode is usable.
// A switch by someone else may suspend detection for a while. Published as parameter 1 "Mode"
// (writable) and 2 "Reset".
//
// Threads: notifications on "Requests" and "GPIs", timers on "EventTimer", client writes on the
// gadget server's thread. Run-time state is guarded by the module's state lock; connects, GPO
// changes, publications and log lines leave after it is released.
//
// Stored form: see Serialize (schema 8).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/component_pointer.h"
#include "modules/module.h"
#include "model/signal.h"
#include "timing/gpi.h"

class CModule_Apology : public CPublishedModule
{
    MV_DECLARE_SERIAL(CModule_Apology)

public:
    static constexpr uint8_t kVersion = 8;
    static constexpr uint32_t kParameterMode = 1;
    static constexpr uint32_t kParameterReset = 2;
    /// Channels in the order of the sources: 1L, 1R, 2L, 2R, 3L, 3R.
    static constexpr int kChannels = 6;

    struct SSettings
    {
        uint32_t responseTime[3] = {10000, 10000, 10000};
        uint32_t recoverFromMonoDelay = 10000;
        uint32_t recoverFromApologyDelay = 20000;
        uint32_t detectSuspensionTime = 20000;
        bool allowMono[3] = {true, true, true};
        bool apologyMode = true;
        bool crossSourceRecovery = true;
        bool recoverFromApology = true;
        bool recoverFromMono = true;
        bool detectSuspension = false;
        bool recoverOnSourceChange = false;
    };

    CModule_Apology();
    explicit CModule_Apology(CCommissioner* commissioner);
    ~CModule_Apology() override;

    void Serialize(CArchive& ar) override;
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer) override;

    // --- settings ----------------------------------------------------------------------------

    void SetTargets(CmSignal* left, CmSignal* right);
    CmSignal* GetLeftTarget() const { return m_LeftTarget.Get(); }
    CmSignal* GetRightTarget() const { return m_RightTarget.Get(); }
    /// Channel 0..5 (1L, 1R, 2L, 2R, 3L, 3R): its source and its silence GPI.
    void SetChannel(int channel, CmSignal* source, CGpi* silence);
    CmSignal* GetSource(int channel) const;
    CGpi* GetSilenceGpi(int channel) const;
    void SetControlGpis(CGpi* allSilence, CGpi* disable, CGpi* manual);
    CGpi* GetAllSilenceGpo() const { return m_AllSilence.Get(); }
    CGpi* GetDisableGpi() const { return m_Disable.Get(); }
    CGpi* GetManualGpi() const { return m_Manual.Get(); }
    SSettings GetSettings() const;
    void SetSettings(const SSettings& settings);

    // --- state -------------------------------------------------------------------------------

    int32_t GetCurrentMode() const;
    int32_t GetPublishedMode() const;
    bool IsDetectionSuspended() const;
    bool IsDisabled() const;
    bool IsManualApology() const;
    /// Bit m set: mode m is usable.
    uint32_t BuildSilenceMask() const;
    /// The channel mask of the current sources and the mode it gives.
    uint32_t BuildChannelMask(int32_t& mode) const;
    /// Switches both targets to the sources of `mode` (1..9; others switch nothing).
    void Apply(int32_t mode, const char* reason);
    /// "1LR" ... "3RR", "INV" for anything else.
    static const char* ShortName(int32_t mode);

protected:
    void DescribeParameters(CEmber_Container& answer) override;
    void WriteParameter(uint32_t number, int64_t value) override;

private:
    enum EAction
    {
        eeDetect,
        eeSilence,
        eeRecover,
        eeSuspend,
        eeUpdate,
        eeActionCount,
    };

    void Schedule(EAction action, uint32_t delayMs);
    void CancelChecks();
    void OnTargetChanged(bool left);
    void OnPrimaryChanged(bool left, uint32_t kind);
    void UpdateEnabled();
    void UpdateManual();
    void SuspendDetection();
    void Check(EAction action);
    void TraceSilenceState(uint32_t silenceMask, int32_t mode) const;
    void PublishModeIfChanged(int32_t mode);
    std::string Line(const char* format) const;
    bool IsSilent(int channel, bool withManual) const;
    CmSignal* CurrentSource(bool left) const;

    CComponentPointer<CmSignal> m_CurrentLeft{this, eeComponentPointer_Plain};
    CComponentPointer<CmSignal> m_CurrentRight{this, eeComponentPointer_Plain};
    CComponentPointer<CmSignal> m_LeftTarget{this, eeComponentPointer_Watch};
    CComponentPointer<CmSignal> m_RightTarget{this, eeComponentPointer_Watch};
    CComponentPointer<CmSignal> m_Sources[kChannels] = {{this, 0}, {this, 0}, {this, 0},
                                                        {this, 0}, {this, 0}, {this, 0}};
    CComponentPointer<CmSignal> m_PrimaryFeed[2] = {{this, eeComponentPointer_Plain}, {this, eeComponentPointer_Plain}};
    uint64_t m_PrimaryStamp[2] = {0, 0};
    CComponentPointer<CGpi> m_Silence[kChannels] = {{this, 0}, {this, 0}, {this, 0}, {this, 0}, {this, 0}, {this, 0}};
    CComponentPointer<CGpi> m_AllSilence{this, eeComponentPointer_Plain};
    CComponentPointer<CGpi> m_Disable{this, eeComponentPointer_Watch};
    CComponentPointer<CGpi> m_Manual{this, eeComponentPointer_Watch};
    // Run-time state and settings, guarded by the state lock.
    const CmSignal* m_pExpectedLeft = nullptr;  // compared only
    const CmSignal* m_pExpectedRight = nullptr;
    SSettings m_Settings;
    bool m_bChannelCheckPending = true;
    bool m_bSilenceCheckPending = true;
    bool m_bManualActive = false;
    uint32_t m_LastChannelMask = 0xFFFFFFFFu;
    int32_t m_CurrentMode = 0;
    int32_t m_PublishedMode = 0;
    bool m_bDetectionSuspended = false;
    std::shared_ptr<CTimeline_Timer> m_Timers[eeActionCount];
};
