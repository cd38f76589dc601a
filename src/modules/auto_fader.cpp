/*
 * Holds back connect requests for two audio targets while a fade-out runs, then issues the
 * connects itself and starts the fade-in. OnConnectRequest stores a request in the pending fields
 * of its side and starts a timer; OnTimelineEvent works out which timer fired and has
 * ConnectPending take the request out and send it. Values of the external parameters come in
 * through OnReferenceNotify and OnExternal, which start timers of their own that end in the same
 * ConnectPending. As the timers of a side share one pending request, whichever fires first
 * connects it and later ones find nothing.
 */
#include "modules/auto_fader.h"

#include <cstdlib>

#include "core/cx_archive.h"
#include "core/trace.h"
#include "core/utility.h"
#include "engine/queued_connect.h"
#include "gadgets/gadget_parameter.h"
#include "model/signal.h"
#include "timing/timeline_timer.h"

MV_IMPLEMENT_SERIAL(CModule_AutoFader, CModule, 1)

namespace auto_fader_detail {

/// Kinds 2 and 5 of a parameter: a new value, a value from its device.
constexpr uint32_t kValueChanged = 2;
constexpr uint32_t kDeviceValue = 5;
// Margin after an announced fade-out: 500 ms announced means a connect 530 ms after the
// announcement.
constexpr uint32_t kExternalDelayExtraMs = 30;
constexpr uint32_t kExternalFadeInMs = 10;

/// The labels as the operators know them from the timeline queue (the right side's, and the
/// left sync's, spelt "AudoFader").
struct SLabels
{
    const char* fade;
    const char* delay;
    const char* sync;
    const char* fadeIn;
};
// Indexed by ESide, so the left row must stay first. Schedule fills each %s with the module's
// name.
constexpr SLabels kLabels[2] = {
    {"AutoFader(%s): Fade Left", "AutoFader(%s): Delay Left", "AudoFader(%s): Sync Left", "AutoFader(%s): FadeIn Left"},
    {"AudoFader(%s): Fade Right", "AudoFader(%s): Delay Right", "AudoFader(%s): Sync Right",
     "AudoFader(%s): FadeIn Right"},
};

// A parameter must pass all three tests before its value may start a timer; otherwise a leftover
// value of an offline device could cause a switch.
bool IsValid(const CGadget_Parameter* parameter)
{
    return parameter->HasValue() && !parameter->IsStale() && parameter->IsOnline();
}

}  // namespace auto_fader_detail

namespace afd = auto_fader_detail;

CModule_AutoFader::CModule_AutoFader() = default;

CModule_AutoFader::CModule_AutoFader(CCommissioner* commissioner) : CPublishedModule(commissioner)
{
    RegisterReflectTarget();
}

CModule_AutoFader::~CModule_AutoFader()
{
    UnregisterReflectTarget();
    for (SSide& side : m_Sides)
    {
        ReleaseAction(side.fade);
        ReleaseAction(side.delay);
        ReleaseAction(side.sync);
        ReleaseAction(side.fadeInTimer);
    }
}

void CModule_AutoFader::HandleReflectRequest(const CEmber_Container&, CEmber_Container&) {}

// --- settings ----------------------------------------------------------------------------------------

void CModule_AutoFader::SetFadeParameters(ESide side, CGadget_Parameter* fadeOut, CGadget_Parameter* fadeIn)
{
    m_Sides[side].fadeOut = fadeOut;
    m_Sides[side].fadeIn = fadeIn;
}

void CModule_AutoFader::SetExternalParameters(ESide side, CGadget_Parameter* fadeOut, CGadget_Parameter* fadeIn)
{
    m_Sides[side].externalFadeOut = fadeOut;
    m_Sides[side].externalFadeIn = fadeIn;
}

// The three times change under one lock, but each getter locks for itself, so a caller reading two
// of them can get one old and one new value.
void CModule_AutoFader::SetTimes(uint32_t fadeOutMs, uint32_t fadeInMs, uint32_t syncMs)
{
    std::lock_guard lock(StateLock());
    m_FadeOutTime = fadeOutMs;
    m_FadeInTime = fadeInMs;
    m_SyncTime = syncMs;
}

uint32_t CModule_AutoFader::GetFadeOutTime() const
{
    std::lock_guard lock(StateLock());
    return m_FadeOutTime;
}

uint32_t CModule_AutoFader::GetFadeInTime() const
{
    std::lock_guard lock(StateLock());
    return m_FadeInTime;
}

uint32_t CModule_AutoFader::GetSyncTime() const
{
    std::lock_guard lock(StateLock());
    return m_SyncTime;
}

CmSignal* CModule_AutoFader::GetPendingSource(ESide side) const
{
    std::lock_guard lock(StateLock());
    return m_Sides[side].pending.Get();
}

void CModule_AutoFader::Serialize(CArchive& archive)
{
    CModule::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "auto fader module");
    uint8_t version = kVersion;
    // The locals start with the current times, so loading an archive older than version 3, which
    // holds no sync time, keeps the present one (20 ms in a fresh module).
    uint32_t fadeIn = GetFadeInTime(), fadeOut = GetFadeOutTime(), sync = GetSyncTime();
    if (ar.IsStoring())
        ar << version;
    else
        ar >> version;
    SSide& left = m_Sides[eeLeft];
    SSide& right = m_Sides[eeRight];
    ar.SerializePointer(left.target);
    ar.SerializePointer(right.target);
    // Reading must follow the written order exactly. A version 1 archive, for example, holds the
    // targets, the four fade parameters and two times, and nothing after them. A new field
    // therefore needs a higher version and its own test here.
    if (ar.IsStoring() || version >= 1)
    {
        ar.SerializePointer(left.fadeOut);
        ar.SerializePointer(right.fadeOut);
        ar.SerializePointer(left.fadeIn);
        ar.SerializePointer(right.fadeIn);
    }
    if (ar.IsStoring())
        ar << fadeIn << fadeOut;
    else
        ar >> fadeIn >> fadeOut;
    if (ar.IsStoring() || version >= 2)
    {
        ar.SerializePointer(left.externalFadeIn);
        ar.SerializePointer(right.externalFadeIn);
        ar.SerializePointer(left.externalFadeOut);
        ar.SerializePointer(right.externalFadeOut);
    }
    if (ar.IsStoring())
        ar << sync;
    else
    {
        if (version >= 3)
            ar >> sync;
        // The archive holds the fade-in time first, while SetTimes takes the fade-out time first.
        SetTimes(fadeOut, fadeIn, sync);
    }
}

// --- helpers -----------------------------------------------------------------------------------------

void CModule_AutoFader::TraceLine(const char* format, const std::string& a, const std::string& b) const
{
    if (IsFormattedTraceOn())
        TraceHighlighted(format, FormatCurrentTimeOfDay().c_str(), GetName().c_str(), a.c_str(), b.c_str());
}

// The null test comes first because an unset side also yields null and would otherwise match a
// request without target. If both sides hold the same signal, left wins.
int CModule_AutoFader::SideOf(const CmSignal* target) const
{
    if (!target)
        return -1;
    if (target == m_Sides[eeLeft].target.Get())
        return eeLeft;
    if (target == m_Sides[eeRight].target.Get())
        return eeRight;
    return -1;
}

// The member pointer picks the timer slot within the side, so one function serves fade, delay,
// sync and fade-in. The order key follows from the side alone.
void CModule_AutoFader::Schedule(ESide side, std::shared_ptr<CTimeline_Timer> SSide::*timer, uint32_t delayMs,
                                 const char* action)
{
    const std::string label = FormatPrintf(action, GetName().c_str());
    ScheduleAction(m_Sides[side].*timer, delayMs, label, false, side == eeLeft ? kLeftOrder : kRightOrder);
}

// Stops the fade timers of both sides only; pending requests and the other timers stay as they
// are.
void CModule_AutoFader::CancelFades()
{
    CancelAction(m_Sides[eeLeft].fade);
    CancelAction(m_Sides[eeRight].fade);
}

// Overwrites a request still waiting on this side, so the latest one wins and the earlier source
// is not connected. Callers hold the request before scheduling, so that the timer finds it
// complete.
void CModule_AutoFader::Hold(ESide side, CQueued_Connect* request)
{
    std::lock_guard lock(StateLock());
    SSide& s = m_Sides[side];
    s.requester = request->GetRequester();
    s.pending = request->GetSource();
    s.mask = request->GetSlotMask();
}

// Returns true only if a connect was sent. Callers use this to leave the fade-in parameters alone
// when nothing was waiting.
bool CModule_AutoFader::ConnectPending(ESide side)
{
    CmSignal* target = m_Sides[side].target.Get();
    CmSignal* source = nullptr;
    CComponent* requester = nullptr;
    uint64_t mask = 0;
    {
        // Source, requester and mask are read and the source cleared in one locked step, so two
        // timers cannot both connect the same request, nor can a new Hold mix its values in. The
        // lock ends before the connect is requested.
        std::lock_guard lock(StateLock());
        SSide& s = m_Sides[side];
        source = s.pending.Get();
        s.pending = nullptr;
        requester = s.requester.Get();
        mask = s.mask;
    }
    // The pending source is already cleared here, so a side without target drops its request
    // instead of keeping it for later.
    if (!target || !source)
        return false;
    TraceLine("\v%s AutoFader: %s - Connect %s <- %s\v", Text(target), Text(source));
    int32_t low = 0, high = 0;
    InterceptedMask(mask, low, high);
    // On behalf of the requester of the deferred request, when it is a configuration component.
    auto* onBehalf = dynamic_cast<CMatrix_Component*>(requester);
    // The flag makes OnConnectRequest let this connect through. With no suitable requester left,
    // the module itself stands as the requester.
    target->RequestConnectEx(onBehalf ? onBehalf : this, source, low, high, kModuleRequestFlag);
    return true;
}

// An unset parameter is skipped, so a side may be configured only in part. The comparisons choose
// the trace text alone; the value is written the same way in all four cases.
void CModule_AutoFader::SetFadeParameter(CGadget_Parameter* parameter, uint32_t ms)
{
    if (!parameter)
        return;
    const char* format = nullptr;
    if (parameter == m_Sides[eeLeft].fadeIn.Get())
        format = "\v%s AutoFader: %s - FadeIn L %dms\v";
    else if (parameter == m_Sides[eeRight].fadeIn.Get())
        format = "\v%s AutoFader: %s - FadeIn R %dms\v";
    else if (parameter == m_Sides[eeLeft].fadeOut.Get())
        format = "\v%s AutoFader: %s - FadeOut L %dms\v";
    else
        format = "\v%s AutoFader: %s - FadeOut R %dms\v";
    if (IsFormattedTraceOn())
        TraceHighlighted(format, FormatCurrentTimeOfDay().c_str(), GetName().c_str(), static_cast<int>(ms));
    parameter->SetRealValue(this, static_cast<double>(ms));
}

// --- requests ----------------------------------------------------------------------------------------

bool CModule_AutoFader::OnConnectRequest(CQueued_Connect* request)
{
    // Must stay the first test: the module's own connect aims at the same target and would
    // otherwise be deferred again, without end.
    if (request->HasFlag(kModuleRequestFlag))
        return false;
    const int side = SideOf(request->GetTarget());
    const std::string target = Text(request->GetTarget());
    const std::string source = Text(request->GetSource());
    if ((request->GetSlotMask() & kInterceptableBit) == 0)
    {
        // A cut or automation: held for the sync time when an external fade-out may come.
        CancelFades();
        const uint32_t sync = GetSyncTime();
        if (sync == 0 || !m_Sides[eeLeft].externalFadeIn.Get() || !m_Sides[eeLeft].externalFadeOut.Get())
            return false;
        TraceLine("\v%s AutoFader: %s - Deferral: %s <- %s (Cut or Automation)\v", target, source);
        if (side < 0)
            return false;
        const auto which = static_cast<ESide>(side);
        CancelAction(m_Sides[which].sync);
        Hold(which, request);
        // With the default of 20 ms the timer is set to 21 ms. That is the time an external
        // fade-out has to arrive and take over the connect.
        Schedule(which, &SSide::sync, sync + 1, afd::kLabels[which].sync);
        return true;
    }
    TraceLine("\v%s AutoFader: %s - Deferral: %s <- %s\v", target, source);
    if (side < 0)
        return false;
    const auto which = static_cast<ESide>(side);
    const uint32_t fadeOut = GetFadeOutTime();
    CancelAction(m_Sides[which].fade);
    Hold(which, request);
    // The extra millisecond puts the connect after the end of the fade: 6000 ms of fade-out give a
    // timer of 6001 ms. The old fade timer was cancelled above, so a repeated take starts the full
    // wait again.
    Schedule(which, &SSide::fade, fadeOut + 1, afd::kLabels[which].fade);
    // A left switch fades both sides, a right one only the right side.
    if (which == eeLeft)
        SetFadeParameter(m_Sides[eeLeft].fadeOut.Get(), fadeOut);
    SetFadeParameter(m_Sides[eeRight].fadeOut.Get(), fadeOut);
    return true;
}

// --- actions -----------------------------------------------------------------------------------------

void CModule_AutoFader::OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer)
{
    TraceLine("\v%s AutoFader: %s - %s\v", CTimeline_Timer::Describe(timer.get()));
    SSide& left = m_Sides[eeLeft];
    SSide& right = m_Sides[eeRight];
    const uint32_t fadeIn = GetFadeInTime();
    // Copies the announced time under the lock, so that the parameter is written with the lock
    // released.
    const auto externalTime = [this](ESide side) {
        std::lock_guard lock(StateLock());
        return static_cast<uint32_t>(m_Sides[side].externalFadeInTime);
    };
    if (IsAction(left.fade, timer) || IsAction(left.delay, timer))
    {
        const bool fade = IsAction(left.fade, timer);
        CancelAction(left.sync);
        // ConnectPending stands first so that it runs for a delay as well; with the operands
        // swapped, a delay would connect nothing. Only a fade sets the fade-in here, since after
        // an external fade-out the fade-in follows its own announcement.
        if (ConnectPending(eeLeft) && fade)
        {
            SetFadeParameter(left.fadeIn.Get(), fadeIn);
            SetFadeParameter(right.fadeIn.Get(), fadeIn);
        }
    }
    else if (IsAction(right.fade, timer) || IsAction(right.delay, timer))
    {
        const bool fade = IsAction(right.fade, timer);
        CancelAction(right.sync);
        if (ConnectPending(eeRight) && fade)
            SetFadeParameter(right.fadeIn.Get(), fadeIn);
    }
    else if (IsAction(left.sync, timer))
    {
        // An announced external fade-out (a delay waiting in the list) connects instead.
        if (!IsActionPending(left.delay))
            ConnectPending(eeLeft);
    }
    else if (IsAction(right.sync, timer))
    {
        // Covers a fade-out announced before the cut; one arriving later cancels the sync timer
        // itself. Example: 500 ms announced at 0 sets the delay to 530 ms, a cut at 5 ms sets a 21
        // ms sync. At 26 ms the delay is still waiting, so the cut connects at 530 ms, not in the
        // middle of the fade.
        if (!IsActionPending(right.delay))
            ConnectPending(eeRight);
    }
    else if (IsAction(left.fadeInTimer, timer))
    {
        // The announced fade-in means the switch is due now, so fade timers still running are
        // stopped before the connect.
        CancelFades();
        ConnectPending(eeLeft);
        // Set even if nothing was pending, unlike after a fade. The right side uses its own
        // announced time, which is 0 until one has arrived.
        SetFadeParameter(left.fadeIn.Get(), externalTime(eeLeft));
        SetFadeParameter(right.fadeIn.Get(), externalTime(eeRight));
    }
    else if (IsAction(right.fadeInTimer, timer))
    {
        CancelFades();
        ConnectPending(eeRight);
        SetFadeParameter(right.fadeIn.Get(), externalTime(eeRight));
    }
    TraceLine("\v%s AutoFader: %s.\v");
}

bool CModule_AutoFader::OnReferenceNotify(CComponent* source, uint32_t kind)
{
    if (!source || (kind != afd::kValueChanged && kind != afd::kDeviceValue))
        return true;
    auto* parameter = DynamicDowncast<CGadget_Parameter>(source);
    if (!parameter || !afd::IsValid(parameter))
        return true;
    const std::string text = parameter->FormatValue(false, false);
    // strtol reads the leading whole number and yields 0 for text without one, so "500 ms" gives
    // 500.
    OnExternal(parameter, static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)));
    return true;
}

// Compares the parameter with the four external ones, fade-outs first; any other parameter has no
// effect.
void CModule_AutoFader::OnExternal(CGadget_Parameter* parameter, int32_t value)
{
    SSide& left = m_Sides[eeLeft];
    SSide& right = m_Sides[eeRight];
    const std::string ms = std::to_string(value);
    // Negative values count as 0 before the unsigned conversion, so -40 gives a delay of 30 ms and
    // not a huge one.
    const uint32_t delay = static_cast<uint32_t>(value < 0 ? 0 : value);
    if (parameter == left.externalFadeOut.Get())
    {
        TraceLine("\v%s AutoFader: %s - External FadeOut L: %sms\v", ms);
        // The delay replaces the sync wait and will connect the cut held on this side. If nothing
        // is held when it fires, ConnectPending sends nothing.
        CancelAction(left.sync);
        Schedule(eeLeft, &SSide::delay, delay + afd::kExternalDelayExtraMs, afd::kLabels[eeLeft].delay);
        SetFadeParameter(left.fadeOut.Get(), delay);
        SetFadeParameter(right.fadeOut.Get(), delay);
    }
    else if (parameter == right.externalFadeOut.Get())
    {
        TraceLine("\v%s AutoFader: %s - External FadeOut R: %sms\v", ms);
        CancelAction(right.sync);
        Schedule(eeRight, &SSide::delay, delay + afd::kExternalDelayExtraMs, afd::kLabels[eeRight].delay);
        SetFadeParameter(right.fadeOut.Get(), delay);
    }
    else if (parameter == left.externalFadeIn.Get() || parameter == right.externalFadeIn.Get())
    {
        const ESide side = parameter == left.externalFadeIn.Get() ? eeLeft : eeRight;
        TraceLine(side == eeLeft ? "\v%s AutoFader: %s - External FadeIn L: %sms\v"
                                 : "\v%s AutoFader: %s - External FadeIn R: %sms\v",
                  ms);
        {
            std::lock_guard lock(StateLock());
            m_Sides[side].externalFadeInTime = value;
        }
        // The time is stored before the timer starts, because the action reads it when it fires.
        // The left action reads both sides, so a right announcement within these 10 ms still
        // counts.
        Schedule(side, &SSide::fadeInTimer, afd::kExternalFadeInMs, afd::kLabels[side].fadeIn);
    }
}
