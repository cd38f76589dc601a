/*
 * Keeps gain, volume, mute and dim for a left and a right channel and writes the gains to a list
 * of gadget parameters. A client value enters through HandleReflectRequest, is checked against its
 * published range and applied under the state lock; then PublishState reports what changed and
 * Gate passes the gains on at a limited rate. Gain and volume are converted into each other by one
 * of two laws, decibel or linear. Methods ending in Locked expect the caller to hold the state
 * lock, while publications and parameter writes leave after its release. The state is seeded by
 * the first value that one of the listed parameters delivers.
 */
#include "modules/audio_monitor.h"

#include <cmath>
#include <utility>
#include <vector>

#include "core/cx_archive.h"
#include "core/trace.h"
#include "core/utility.h"
#include "ember/ember_container.h"

MV_IMPLEMENT_SERIAL(CModule_AudioMonitor, CModule, 1)

namespace {

/// 1/32 dB units per dB.
constexpr int32_t kGainUnits = 32;

// The kind decides the accepted range and what a write does: a switch takes the written value,
// while a trigger toggles and ignores whether 0 or 1 was written.
enum EKind
{
    eeGainKind,
    eeVolumeKind,
    eeSwitchKind,
    eeTriggerKind,
};

struct SPublished
{
    uint32_t number;
    const char* name;
    EKind kind;
    // Leaves the entry out of the directory while the linear law is set.
    bool decibelOnly;
};

/// The published parameters in directory order.
constexpr SPublished kDirectory[] = {
    {2, "Volume", eeVolumeKind, false},       {8, "Volume Right", eeVolumeKind, false},
    {3, "Mute", eeTriggerKind, false},        {11, "Mute L", eeTriggerKind, false},
    {12, "Mute R", eeTriggerKind, false},     {1, "Gain", eeGainKind, true},
    {7, "Gain Right", eeGainKind, true},      {4, "Dim", eeTriggerKind, true},
    {15, "Dim L", eeTriggerKind, true},       {16, "Dim R", eeTriggerKind, true},
    {5, "Set Mute", eeSwitchKind, false},     {13, "Set Mute L", eeSwitchKind, false},
    {14, "Set Mute R", eeSwitchKind, false},  {6, "Set Dim", eeSwitchKind, false},
    {17, "Set Dim L", eeSwitchKind, false},   {18, "Set Dim R", eeSwitchKind, false},
    {10, "Link", eeTriggerKind, false},
};

/// PublishState's order; the second part only in the decibel law.
constexpr uint32_t kPublishAlways[] = {10, 3, 5, 2, 8, 11, 12, 13, 14};
// In the linear law gains and dims are not published, as dim has no effect there and clients work
// with the volume.
constexpr uint32_t kPublishDecibel[] = {1, 7, 4, 6, 15, 16, 17, 18};

// Gives null for a number that is not in the directory, such as 9, which is how requests for
// unknown parameters are turned away.
const SPublished* FindPublished(uint32_t number)
{
    for (const SPublished& entry : kDirectory)
        if (entry.number == number)
            return &entry;
    return nullptr;
}

// Cuts toward zero, so 41.67 gives 41 and -329.8 gives -329. Converting a double outside the
// int32_t range is undefined in C++, hence the clamp, and NaN or infinity gives 0.
int32_t Truncate(double value)
{
    if (!std::isfinite(value))
        return 0;
    return static_cast<int32_t>(std::clamp(std::trunc(value), -2147483648.0, 2147483647.0));
}

}  // namespace

CModule_AudioMonitor::CModule_AudioMonitor()
{
    std::lock_guard lock(StateLock());
    ResetStateLocked();
}

CModule_AudioMonitor::CModule_AudioMonitor(CCommissioner* commissioner) : CPublishedModule(commissioner)
{
    {
        // The state is complete and the lock free again before the module registers, because a
        // request may arrive as soon as it can be found.
        std::lock_guard lock(StateLock());
        ResetStateLocked();
    }
    RegisterReflectTarget();
}

CModule_AudioMonitor::~CModule_AudioMonitor()
{
    // Requests can start the gate timer, so the module unregisters first and releases the timer
    // after that. In the other order a late request could start it again.
    UnregisterReflectTarget();
    ReleaseAction(m_GateTimer);
}

// The module writes its own schema byte ahead of the fields. Storing writes all fields in one
// fixed order, and loading reads only those the stored schema had, so the others keep the defaults
// of SSettings. A new field needs a higher kSchema, a place in the same order on both sides and
// its own schema condition.
void CModule_AudioMonitor::Serialize(CArchive& archive)
{
    CModule::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "Audio monitor module");
    if (ar.IsStoring())
    {
        const SSettings s = GetSettings();
        ar << kSchema << s.law << s.range << s.muteClip << s.maximum << s.dim << s.muteLevel << s.linearMaximum
           << s.linearMinimum << s.linearMute;
    }
    else
    {
        uint8_t schema = 0;
        SSettings s;
        ar >> schema;
        // The law came with schema 3 but stands in front of the older fields, so the conditions
        // follow the order in the stream and not the order of the schemas.
        if (schema > 2)
            ar >> s.law;
        if (schema > 0)
            ar >> s.range >> s.muteClip >> s.maximum >> s.dim;
        if (schema > 1)
            ar >> s.muteLevel;
        if (schema > 2)
            ar >> s.linearMaximum >> s.linearMinimum >> s.linearMute;
        // Takes the state lock itself, so it has to be called before the lock below is taken. It
        // also resets the run-time state, so a loaded module starts from the mute gain of its
        // loaded settings.
        SetSettings(s);
    }
    std::lock_guard lock(StateLock());
    m_Parameters.Serialize(ar);
}

// --- settings ----------------------------------------------------------------------------------------

void CModule_AudioMonitor::SetSettings(const SSettings& settings)
{
    // Gains and volumes only have a meaning under the settings they were computed with, so new
    // settings discard the whole run-time state, including mute, dim and the record of what was
    // published.
    std::lock_guard lock(StateLock());
    m_Settings = settings;
    ResetStateLocked();
}

CModule_AudioMonitor::SSettings CModule_AudioMonitor::GetSettings() const
{
    std::lock_guard lock(StateLock());
    return m_Settings;
}

void CModule_AudioMonitor::RemoveAllParameters()
{
    std::lock_guard lock(StateLock());
    m_Parameters.RemoveAll();
}

int CModule_AudioMonitor::GetParameterCount() const
{
    std::lock_guard lock(StateLock());
    return m_Parameters.GetSize();
}

void CModule_AudioMonitor::SetParameter(int slot, CGadget_Parameter* parameter)
{
    // An even slot follows the left channel and an odd one the right. Slots may be filled in any
    // order; Gate skips those without a parameter.
    if (slot < 0 || slot >= kMaxParameters)
        return;
    std::lock_guard lock(StateLock());
    m_Parameters.SetAtGrow(slot, parameter);
}

CGadget_Parameter* CModule_AudioMonitor::GetParameter(int slot) const
{
    std::lock_guard lock(StateLock());
    return m_Parameters.GetAt(slot);
}

// Both channels start at the mute gain, and so does the saved gain, so that releasing a mute or
// dim before any level was set cannot raise the level.
void CModule_AudioMonitor::ResetStateLocked()
{
    m_State = SState{};
    const int32_t mute = MuteGainLocked();
    m_State.gain = {mute, mute};
    m_State.saved = {mute, mute};
    // Only so that the first comparison of the gate differs.
    m_State.lastSent = {mute - 1894, mute - 1438};
}

// --- laws --------------------------------------------------------------------------------------------

void CModule_AudioMonitor::TraceZeroDivisor(const char* law) const
{
    // The exchange tests and sets in one step, so the line is traced once for the module even if
    // two threads get here together, and not on each conversion.
    if (!m_ZeroDivisorTraced.exchange(true))
        TraceHighlighted("\vAudioMonitor(%s): the %s law divides by zero - its settings give the mute value\v",
                         GetName().c_str(), law);
}

// The decibel settings are whole dB and are scaled to the gain unit, so a muteLevel of -100 gives
// -3200. The linear settings are already in the unit of the gain.
int32_t CModule_AudioMonitor::MuteGainLocked() const
{
    return m_Settings.IsLinear() ? m_Settings.linearMute : m_Settings.muteLevel * kGainUnits;
}

int32_t CModule_AudioMonitor::MaximumGainLocked() const
{
    return m_Settings.IsLinear() ? m_Settings.linearMaximum : m_Settings.maximum * kGainUnits;
}

int32_t CModule_AudioMonitor::ClampGainLocked(int32_t gain) const
{
    // The maximum is tested first, so it wins if the settings put it below the mute value.
    if (gain > MaximumGainLocked())
        return MaximumGainLocked();
    if (gain < MuteGainLocked())
        return MuteGainLocked();
    return gain;
}

// Both laws give the full range at the maximum gain and cut fractions off. Decibel example with
// range 100, maximum 0 and muteClip -60: a gain of -320 is -10 dB, so 100 - 100 * ln(11) / ln(61)
// = 41.67 gives volume 41. At muteClip the quotient is 1 and the volume 0; anything lower would be
// negative and is raised to 0.
int32_t CModule_AudioMonitor::GainToVolumeLocked(int32_t gain) const
{
    const SSettings& s = m_Settings;
    const int32_t g = ClampGainLocked(gain);
    if (!s.IsLinear())
    {
        // The span is 0 when maximum equals muteClip and NaN when muteClip lies more than 1 dB
        // above it. The negated comparison catches both, which span <= 0.0 would not do for NaN.
        const double span = std::log(1.0 + s.maximum - s.muteClip);
        if (!(span > 0.0))
        {
            TraceZeroDivisor("decibel");
            return 0;
        }
        const double f = std::min(g / static_cast<double>(kGainUnits), static_cast<double>(s.maximum));
        const int32_t v = Truncate(s.range - s.range * std::log(1.0 + s.maximum - f) / span);
        return std::max(v, 0);
    }
    // If the minimum differs from the mute value, volume 0 is reserved for mute and the minimum
    // becomes volume 1, which leaves range - 1 steps. Example with range 11, mute -50, minimum 0
    // and maximum 100: gain 50 gives (-50 / 100 + 1) * 10 = 5, so volume 6; gain 0 gives 1, gain
    // 100 gives 11 and gain -50 gives 0.
    const bool lowestStep = s.linearMinimum != s.linearMute;
    const double steps = static_cast<double>(s.range) - (lowestStep ? 1 : 0);
    const double divisor = static_cast<double>(s.linearMaximum) - s.linearMinimum;
    if (divisor == 0.0)
    {
        TraceZeroDivisor("linear");
        return 0;
    }
    const double top = std::min<double>(g, s.linearMaximum);
    const int32_t v = Truncate(((top - s.linearMaximum) / divisor + 1.0) * steps);
    if (v < 0)
        return 0;
    return lowestStep ? v + 1 : v;
}

// The inverse of GainToVolumeLocked, except that cut fractions do not come back: with range 100,
// maximum 0 and muteClip -60, gain -320 gives volume 41, but volume 41 gives gain -329. Volume 0
// is the mute gain in both laws.
int32_t CModule_AudioMonitor::VolumeToGainLocked(int32_t volume) const
{
    const SSettings& s = m_Settings;
    const int32_t v = std::clamp(volume, 0, std::max(s.range, 0));
    if (v <= 0)
        return MuteGainLocked();
    if (!s.IsLinear())
    {
        // The volume is at least 1 here and was clamped to the range, so the range is at least 1
        // too and the division is defined.
        const double x = static_cast<double>(s.range - v) / s.range;
        const double span = std::log(1.0 + s.maximum - s.muteClip);
        if (!std::isfinite(span))
        {
            TraceZeroDivisor("decibel");
            return MuteGainLocked();
        }
        return ClampGainLocked(Truncate(((1.0 + s.maximum) - std::exp(span * x)) * kGainUnits));
    }
    // The same reserved step as in GainToVolumeLocked. With range 11, mute -50, minimum 0 and
    // maximum 100, volume 6 is step 5 of 10 and gives 100 - 100 * 5 / 10 = 50.
    const bool lowestStep = s.linearMinimum != s.linearMute;
    const double steps = static_cast<double>(s.range) - (lowestStep ? 1 : 0);
    const double step = static_cast<double>(v) - (lowestStep ? 1 : 0);
    // Happens with a range of 1 and a reserved step: volume 1 is then the only step, and there is
    // no distance to divide.
    if (steps == 0.0)
    {
        TraceZeroDivisor("linear");
        return MuteGainLocked();
    }
    return Truncate(s.linearMaximum - (static_cast<double>(s.linearMaximum) - s.linearMinimum) * (steps - step) / steps);
}

int32_t CModule_AudioMonitor::GainToVolume(int32_t gain) const
{
    std::lock_guard lock(StateLock());
    return GainToVolumeLocked(gain);
}

int32_t CModule_AudioMonitor::VolumeToGain(int32_t volume) const
{
    std::lock_guard lock(StateLock());
    return VolumeToGainLocked(volume);
}

int32_t CModule_AudioMonitor::GetMuteGain() const
{
    std::lock_guard lock(StateLock());
    return MuteGainLocked();
}

int32_t CModule_AudioMonitor::GetMaximumGain() const
{
    std::lock_guard lock(StateLock());
    return MaximumGainLocked();
}

// --- run-time state ----------------------------------------------------------------------------------

bool CModule_AudioMonitor::SetGainLocked(int channel, int32_t gain)
{
    // The comparison uses the clamped gain, so a request beyond the maximum reports no change if
    // the channel is already there. The volume is recomputed from what was really set.
    const int32_t g = ClampGainLocked(gain);
    if (m_State.gain[channel] == g)
        return false;
    m_State.gain[channel] = g;
    m_State.volume[channel] = GainToVolumeLocked(g);
    return true;
}

bool CModule_AudioMonitor::SetVolumeLocked(int channel, int32_t volume)
{
    const int32_t v = std::clamp(volume, 0, std::max(m_Settings.range, 0));
    if (m_State.volume[channel] == v)
        return false;
    m_State.volume[channel] = v;
    // Many gains share one volume, so a gain that already gives v is kept rather than replaced by
    // the rounded gain of that step. The volume stays as requested and is not computed back from
    // the gain.
    if (GainToVolumeLocked(m_State.gain[channel]) != v)
        m_State.gain[channel] = VolumeToGainLocked(v);
    return true;
}

void CModule_AudioMonitor::SaveLocked(int channel)
{
    // Runs before the mute or dim flag changes. While either is on, the gain is an altered one,
    // and saving it would lose the level to return to.
    if (!m_State.mute[channel] && !m_State.dimmed[channel])
        m_State.saved[channel] = m_State.gain[channel];
}

void CModule_AudioMonitor::SetMuteLocked(int channel, bool on)
{
    SaveLocked(channel);
    if (m_State.mute[channel] == on)
        return;
    m_State.mute[channel] = on;
    const int32_t saved = m_State.saved[channel];
    // Releasing a mute on a dimmed channel returns to the dimmed level. Example with gain -320 and
    // dim 20: dimming gives -320 - 640 = -960, muting the mute gain, unmuting -960 again and
    // ending the dim -320.
    SetGainLocked(channel, on ? MuteGainLocked()
                              : m_State.dimmed[channel] ? saved - m_Settings.dim * kGainUnits : saved);
}

void CModule_AudioMonitor::SetDimLocked(int channel, bool on)
{
    if (m_Settings.IsLinear())
        return;
    SaveLocked(channel);
    if (m_State.dimmed[channel] == on)
        return;
    m_State.dimmed[channel] = on;
    // On a muted channel only the flag changes and the gain stays at mute; SetMuteLocked takes the
    // dim into account when the mute ends.
    if (!m_State.mute[channel])
        SetGainLocked(channel, on ? m_State.saved[channel] - m_Settings.dim * kGainUnits : m_State.saved[channel]);
}

// Does not bring back the saved gain, since the callers set a new level right after it. With both
// flags off, the next SaveLocked takes over that new level.
void CModule_AudioMonitor::ClearMuteAndDimLocked(int channel)
{
    m_State.mute[channel] = false;
    m_State.dimmed[channel] = false;
}

bool CModule_AudioMonitor::SetGain(int channel, int32_t gain)
{
    std::lock_guard lock(StateLock());
    // True only if the gain really changed; a channel other than 0 or 1 is refused. Like the other
    // setters here, it changes the state only and leaves publishing and sending to PublishState
    // and Gate.
    return channel >= 0 && channel < 2 && SetGainLocked(channel, gain);
}

bool CModule_AudioMonitor::SetVolume(int channel, int32_t volume)
{
    std::lock_guard lock(StateLock());
    return channel >= 0 && channel < 2 && SetVolumeLocked(channel, volume);
}

void CModule_AudioMonitor::SetMute(int channel, bool on)
{
    std::lock_guard lock(StateLock());
    if (channel >= 0 && channel < 2)
        SetMuteLocked(channel, on);
}

void CModule_AudioMonitor::SetDim(int channel, bool on)
{
    std::lock_guard lock(StateLock());
    if (channel >= 0 && channel < 2)
        SetDimLocked(channel, on);
}

void CModule_AudioMonitor::SetLink(bool on)
{
    std::lock_guard lock(StateLock());
    // Linking does not align the channels at once. They meet at the next gain or volume a client
    // writes.
    m_State.link = on;
}

int32_t CModule_AudioMonitor::GetGain(int channel) const
{
    std::lock_guard lock(StateLock());
    // The getters use only the lowest bit of the channel, so the index stays inside the array for
    // any argument: 2 reads the left channel. The setters refuse such a number instead.
    return m_State.gain[channel & 1];
}

int32_t CModule_AudioMonitor::GetVolume(int channel) const
{
    std::lock_guard lock(StateLock());
    return m_State.volume[channel & 1];
}

bool CModule_AudioMonitor::IsMuted(int channel) const
{
    std::lock_guard lock(StateLock());
    return m_State.mute[channel & 1];
}

bool CModule_AudioMonitor::IsDimmed(int channel) const
{
    std::lock_guard lock(StateLock());
    return m_State.dimmed[channel & 1];
}

bool CModule_AudioMonitor::IsLinked() const
{
    std::lock_guard lock(StateLock());
    return m_State.link;
}

bool CModule_AudioMonitor::IsAwaitingInitialValue() const
{
    std::lock_guard lock(StateLock());
    return m_State.awaiting;
}

// --- publication -------------------------------------------------------------------------------------

int32_t CModule_AudioMonitor::PublishedValueLocked(uint32_t number) const
{
    const SState& s = m_State;
    // A trigger and its switch show the same value, such as 3 and 5. The common ones report on
    // only if both channels are on, so with just the left one muted, 3 reads 0 and 11 reads 1.
    switch (number)
    {
    case 1: return s.gain[eeLeft];
    case 2: return s.volume[eeLeft];
    case 3:
    case 5: return s.mute[eeLeft] && s.mute[eeRight];
    case 4:
    case 6: return s.dimmed[eeLeft] && s.dimmed[eeRight];
    case 7: return s.gain[eeRight];
    case 8: return s.volume[eeRight];
    case 10: return s.link;
    case 11:
    case 13: return s.mute[eeLeft];
    case 12:
    case 14: return s.mute[eeRight];
    case 15:
    case 17: return s.dimmed[eeLeft];
    case 16:
    case 18: return s.dimmed[eeRight];
    default: return 0;
    }
}

void CModule_AudioMonitor::PublishState()
{
    std::vector<std::pair<uint32_t, int32_t>> changed;
    {
        std::lock_guard lock(StateLock());
        // The first value of a number goes out in any case, later ones only when they differ. The
        // record is indexed by parameter number, so its arrays must reach the highest number, 18.
        const auto consider = [&](uint32_t number) {
            const int32_t value = PublishedValueLocked(number);
            if (m_State.published[number] && m_State.lastPublished[number] == value)
                return;
            m_State.published[number] = true;
            m_State.lastPublished[number] = value;
            changed.emplace_back(number, value);
        };
        for (uint32_t number : kPublishAlways)
            consider(number);
        if (!m_Settings.IsLinear())
            for (uint32_t number : kPublishDecibel)
                consider(number);
    }
    // Published after the lock is released, from the copies collected above, so that whatever a
    // publication sets off can take the state lock.
    for (const auto& [number, value] : changed)
        PublishInteger(number, value);
}

// The first change goes out at once and starts the timer. Changes during the next kGateMs wait,
// and when the timer fires only the latest gains are sent, so a fader moved quickly does not flood
// the parameters.
void CModule_AudioMonitor::Gate()
{
    if (IsActionPending(m_GateTimer))
        return;  // the values go out when it fires
    ScheduleAction(m_GateTimer, kGateMs, "AutoMonitor(" + GetName() + "): Gate");
    std::vector<std::pair<CGadget_Parameter*, int32_t>> sets;
    {
        std::lock_guard lock(StateLock());
        // Both channels are compared as one pair: a change on either side writes all parameters
        // again, those of the unchanged side too.
        if (m_State.gain == m_State.lastSent)
            return;
        m_State.lastSent = m_State.gain;
        for (int i = 0; i < m_Parameters.GetSize(); ++i)
            if (CGadget_Parameter* parameter = m_Parameters.GetAt(i))
                sets.emplace_back(parameter, m_State.gain[i & 1]);
    }
    // Writing happens without the lock, because a parameter may answer with a notification and
    // OnReferenceNotify takes the same lock.
    for (const auto& [parameter, gain] : sets)
        parameter->SetIntegerValue(this, int64_t{gain});
}

void CModule_AudioMonitor::OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer)
{
    if (IsAction(m_GateTimer, timer))
        Gate();
}

bool CModule_AudioMonitor::OnReferenceNotify(CComponent* source, uint32_t kind)
{
    if (!source || (kind != 2 && kind != 4))
        return true;
    std::string initialised;
    {
        std::lock_guard lock(StateLock());
        // Only the first value is taken from the parameters. After that the module is the one that
        // sets them, and its own writes coming back must not alter the state.
        if (!m_State.awaiting)
            return true;
        for (int i = 0; i < m_Parameters.GetSize(); ++i)
        {
            CGadget_Parameter* parameter = m_Parameters.GetAt(i);
            int32_t value = 0;
            if (parameter != source || !parameter->GetIntegerValue(value))
                continue;
            initialised = FormatPrintf("--- %s Initialize: %s: %s (%d)\v", GetName().c_str(), Text(parameter).c_str(),
                                       parameter->FormatValue(true, false).c_str(), value);
            // One value seeds both channels, whichever slot it came from. The gain is taken as
            // read, without clamping, and only the volume goes through the law.
            m_State.gain = {value, value};
            const int32_t volume = GainToVolumeLocked(value);
            m_State.volume = {volume, volume};
            m_State.awaiting = false;
            // The same parameter may stand in several slots; the first match is enough.
            break;
        }
    }
    if (!initialised.empty())
        TraceIf(kTraceModules, "%s", initialised.c_str());
    Gate();
    PublishState();
    return true;
}

// --- client requests ---------------------------------------------------------------------------------

bool CModule_AudioMonitor::IsInPublishedRangeLocked(uint32_t number, int32_t value) const
{
    const SPublished* entry = FindPublished(number);
    if (!entry)
        return false;
    switch (entry->kind)
    {
    case eeGainKind: return value >= MuteGainLocked() && value <= MaximumGainLocked();
    case eeVolumeKind: return value >= 0 && value <= m_Settings.range;
    // Triggers and switches accept 0 and 1 alike; for a trigger the value plays no further part.
    default: return value == 0 || value == 1;
    }
}

bool CModule_AudioMonitor::ApplyClientValueLocked(uint32_t number, int32_t v)
{
    SState& s = m_State;
    const bool linear = m_Settings.IsLinear();
    switch (number)
    {
    case 1:
    case 7:
        // In the linear law a gain write changes nothing but still counts as handled, so the
        // caller goes on to publish and gate.
        if (linear)
            break;
        if (number == 1 || s.link)
        {
            // A new level ends mute and dim on the channel, so the written value is what is heard.
            // If they stayed on, the next release would put the saved gain in its place.
            ClearMuteAndDimLocked(eeLeft);
            SetGainLocked(eeLeft, v);
        }
        if (number == 7 || s.link)
        {
            ClearMuteAndDimLocked(eeRight);
            SetGainLocked(eeRight, v);
        }
        break;
    case 2:
    case 8:
        if (number == 2 || s.link)
        {
            ClearMuteAndDimLocked(eeLeft);
            SetVolumeLocked(eeLeft, v);
        }
        if (number == 8 || s.link)
        {
            ClearMuteAndDimLocked(eeRight);
            SetVolumeLocked(eeRight, v);
        }
        break;
    case 3:
    {
        // With only one channel muted, the first press mutes both and the second releases both, so
        // the channels come out equal. Dim in case 4 works the same way.
        const bool on = !(s.mute[eeLeft] && s.mute[eeRight]);
        SetMuteLocked(eeLeft, on);
        SetMuteLocked(eeRight, on);
        break;
    }
    case 4:
    {
        const bool on = !(s.dimmed[eeLeft] && s.dimmed[eeRight]);
        SetDimLocked(eeLeft, on);
        SetDimLocked(eeRight, on);
        break;
    }
    case 5:
        SetMuteLocked(eeLeft, v != 0);
        SetMuteLocked(eeRight, v != 0);
        break;
    case 6:
        SetDimLocked(eeLeft, v != 0);
        SetDimLocked(eeRight, v != 0);
        break;
    case 10: s.link = !s.link; break;
    case 11: SetMuteLocked(eeLeft, !s.mute[eeLeft]); break;
    case 12: SetMuteLocked(eeRight, !s.mute[eeRight]); break;
    case 13: SetMuteLocked(eeLeft, v != 0); break;
    case 14: SetMuteLocked(eeRight, v != 0); break;
    case 15: SetDimLocked(eeLeft, !s.dimmed[eeLeft]); break;
    case 16: SetDimLocked(eeRight, !s.dimmed[eeRight]); break;
    case 17: SetDimLocked(eeLeft, v != 0); break;
    case 18: SetDimLocked(eeRight, v != 0); break;
    default: return false;
    }
    return true;
}

void CModule_AudioMonitor::HandleReflectRequest(const CEmber_Container& request, CEmber_Container& answer)
{
    for (const auto& child : request.GetChildList())
    {
        if (reflect_request::IsDirectoryRequest(*child))
        {
            answer.AddString(kEmberClassApplication, eeEmberField_Description, GetName());
            // Held for the whole listing, so that the law, the ranges and the values in one answer
            // belong together.
            std::lock_guard lock(StateLock());
            const bool linear = m_Settings.IsLinear();
            for (const SPublished& entry : kDirectory)
            {
                if (entry.decibelOnly && linear)
                    continue;
                auto* parameter = new CGlow_Parameter(entry.number, entry.name);
                parameter->AddWritable(true);
                if (entry.kind == eeGainKind)
                {
                    parameter->SetRange(MuteGainLocked(), MaximumGainLocked());
                    // Range and value stay in raw units, and the factor tells the client to divide
                    // by 32: -320 is shown as -10.00.
                    parameter->SetFactor(kGainUnits);
                    parameter->AddFormat("%.2f\u00B0\ndB");
                }
                else if (entry.kind == eeVolumeKind)
                    parameter->SetRange(0, m_Settings.range);
                else
                {
                    parameter->AddEnumeration("Off\nOn");
                    if (entry.kind == eeTriggerKind)
                        parameter->AddBoolean(kEmberClassApplication, eeEmberField_Trigger, true);
                }
                parameter->AddIntegerValue(PublishedValueLocked(entry.number));
                answer.AddChild(parameter);
            }
            continue;
        }
        uint32_t number = 0;
        int32_t value = 0;
        if (!reflect_request::GetPrivateValue(*child, number, value))
            continue;
        bool handled = false;
        {
            std::lock_guard lock(StateLock());
            if (!IsInPublishedRangeLocked(number, value))
            {
                // Only a known number with a bad value is traced; an unknown number is passed over
                // quietly. Either way the loop goes on with the other children of the request.
                if (FindPublished(number))
                    TraceHighlighted("\vAudioMonitor(%s): %d for parameter %u outside its published range ignored\v",
                                     GetName().c_str(), value, number);
                continue;
            }
            handled = ApplyClientValueLocked(number, value);
        }
        if (handled)
        {
            // Both calls take the state lock themselves, which is why the value is applied in a
            // scope of its own that has ended by now.
            PublishState();
            Gate();
        }
    }
}
