// CModule_AudioMonitor ("Audio Monitor"): a monitoring level control. A left and a right volume
// on a control scale (0..64 for an encoder, 0..1024 for a fader) become gains through a decibel
// law or a linear law, with mute, dim and a left/right link, and are written to up to 64 device
// parameters (even slots the left gain, odd slots the right) at most every 200 ms.
//
// Laws (gains of the decibel law in 1/32 dB; volume v of range R):
//
//     decibel   gain = ((1 + max) - e^(ln(1 + max - clip) * (R - v) / R)) * 32, volume 0 = mute
//     linear    gain = lin max - (lin max - lin min) * (R' - v') / R' (R', v' one less when the
//               lowest step differs from the mute value), volume 0 = lin mute
//
// A law whose divisor is 0 (linear maximum equal to minimum, maximum equal to the mute clip, a
// range of 1 with a separate lowest step) gives the mute gain or volume 0, traced once. Gains of
// the decibel law stop at the configured maximum.
//
// Published (under "Modules\nM%08x"): 1 "Gain", 2 "Volume", 3 "Mute", 4 "Dim", 5 "Set Mute",
// 6 "Set Dim", 7 "Gain Right", 8 "Volume Right", 10 "Link", 11/12 "Mute L/R", 13/14 "Set Mute L/R",
// 15/16 "Dim L/R", 17/18 "Set Dim L/R"; gains and dim only in the decibel law. A client's value
// outside the parameter's range or enumeration is ignored with a trace line.
//
// The starting gains come once from the first controlled parameter that reports a value; the
// run-time state is not stored.
//
// Threads: client requests on the gadget server's thread, parameter notifications on the gadget
// drivers' threads, the gate on "EventTimer". Settings and state are guarded by the module's state
// lock; publications and parameter sets leave after it is released.
//
// Stored form (after the module part), schema 3: byte 3; int32 law, range, mute clip, maximum,
// dim, mute level, linear maximum, linear minimum, linear mute; the parameters as an object array.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/component_pointer.h"
#include "gadgets/gadget_parameter.h"
#include "modules/module.h"

class CModule_AudioMonitor : public CPublishedModule
{
    MV_DECLARE_SERIAL(CModule_AudioMonitor)

public:
    static constexpr uint8_t kSchema = 3;
    static constexpr int kMaxParameters = 64;
    static constexpr uint32_t kGateMs = 200;
    static constexpr int kParameterNumbers = 19;
    enum EChannel : int
    {
        eeLeft = 0,
        eeRight = 1,
    };

    struct SSettings
    {
        int32_t law = 0;  // 0 decibel law, else linear
        int32_t range = 64;
        int32_t muteClip = -72;
        int32_t maximum = 0;
        int32_t muteLevel = -128;
        int32_t dim = 20;
        int32_t linearMaximum = 0;
        int32_t linearMinimum = 0;
        int32_t linearMute = 0;

        bool IsLinear() const { return law != 0; }
    };

    CModule_AudioMonitor();
    explicit CModule_AudioMonitor(CCommissioner* commissioner);
    ~CModule_AudioMonitor() override;

    void Serialize(CArchive& ar) override;
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer) override;
    void HandleReflectRequest(const CEmber_Container& request, CEmber_Container& answer) override;

    /// New settings; the run-time state starts again from them.
    void SetSettings(const SSettings& settings);
    SSettings GetSettings() const;
    /// Empties the parameter array (the editor writes its slots again).
    void RemoveAllParameters();
    /// The size of the parameter array (empty places count).
    int GetParameterCount() const;
    void SetParameter(int slot, CGadget_Parameter* parameter);
    CGadget_Parameter* GetParameter(int slot) const;

    /// The laws (see the file comment).
    int32_t GainToVolume(int32_t gain) const;
    int32_t VolumeToGain(int32_t volume) const;
    int32_t GetMuteGain() const;
    int32_t GetMaximumGain() const;

    /// Run-time operations (the editor's pages and tests; clients go through the tree).
    bool SetGain(int channel, int32_t gain);
    bool SetVolume(int channel, int32_t volume);
    void SetMute(int channel, bool on);
    void SetDim(int channel, bool on);
    void SetLink(bool on);
    int32_t GetGain(int channel) const;
    int32_t GetVolume(int channel) const;
    bool IsMuted(int channel) const;
    bool IsDimmed(int channel) const;
    bool IsLinked() const;
    bool IsAwaitingInitialValue() const;

    /// Publishes the values that changed since they were last published.
    void PublishState();
    /// Writes the gains to the parameters, at most once per gate of 200 ms.
    void Gate();

private:
    struct SState
    {
        bool awaiting = true;
        std::array<bool, 2> mute{};
        std::array<bool, 2> dimmed{};
        bool link = true;
        std::array<bool, kParameterNumbers> published{};
        std::array<int32_t, kParameterNumbers> lastPublished{};
        std::array<int32_t, 2> volume{};
        std::array<int32_t, 2> gain{};
        std::array<int32_t, 2> saved{};
        std::array<int32_t, 2> lastSent{};
    };

    // Under the state lock.
    int32_t GainToVolumeLocked(int32_t gain) const;
    int32_t VolumeToGainLocked(int32_t volume) const;
    int32_t MuteGainLocked() const;
    int32_t MaximumGainLocked() const;
    int32_t ClampGainLocked(int32_t gain) const;
    bool SetGainLocked(int channel, int32_t gain);
    bool SetVolumeLocked(int channel, int32_t volume);
    void SaveLocked(int channel);
    void SetMuteLocked(int channel, bool on);
    void SetDimLocked(int channel, bool on);
    void ClearMuteAndDimLocked(int channel);
    int32_t PublishedValueLocked(uint32_t number) const;
    void ResetStateLocked();
    /// A client's value for parameter `number`; false when the number is not a set.
    bool ApplyClientValueLocked(uint32_t number, int32_t value);
    /// Whether `value` lies in the published range or enumeration of `number`.
    bool IsInPublishedRangeLocked(uint32_t number, int32_t value) const;
    /// Traces the first division by zero of a law.
    void TraceZeroDivisor(const char* law) const;

    CComponentPointerArray<CGadget_Parameter> m_Parameters{this, eeComponentPointer_Watch, false};  // state lock
    SSettings m_Settings;  // state lock
    SState m_State;        // state lock
    std::shared_ptr<CTimeline_Timer> m_GateTimer;
    mutable std::atomic<bool> m_ZeroDivisorTraced{false};
};
