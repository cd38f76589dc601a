/*
 * Turns the state of a trigger input and an enable input into reported alarm changes, an output
 * level and notifications, and groups alarms into stacks. Notifications and timer events both end
 * in `Evaluate()`, and `SetSignalled()` lets through only real changes, which go to the document,
 * the output and the listeners in that order. Operator commands forward to the document and then
 * switch the output off or release the processing panel. Run-time state and settings sit behind
 * `StateLock()`, a plain `std::mutex`, so code holding it must not call the locking getters. Calls
 * to the document, panel services and `Touch()` are made after the lock is released.
 */
#include "modules/alarm.h"

#include <array>

#include "comm/express.h"
#include "core/cx_archive.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "core/utility.h"
#include "document/matrix_document.h"
#include "model/matrix.h"
#include "model/reporting_event.h"
#include "model/signal.h"
#include "panels/model/panel_runtime_seam.h"
#include "timing/gpi.h"
#include "timing/timeline_timer.h"

MV_IMPLEMENT_SERIAL(CModule_Alarm, CModule, 1)
MV_IMPLEMENT_SERIAL(CModule_AlarmStack, CModule, 1)

namespace alarm_detail {

constexpr const char* kKind = "Alarm";
/// The user text of the release when an alarm goes away.
constexpr const char* kSystemUser = "<system>";

// Element ids of the panel element tree.
constexpr uint16_t kTagAlarm = 0x2163;
constexpr uint16_t kTagAlarmStack = 0x2168;
constexpr uint16_t kTagStackList = 0x2164;
constexpr uint16_t kTagIdentifier = 0x2121;
constexpr uint16_t kTagSignalledText = 0x2169;
constexpr uint16_t kTagNonSignalledText = 0x216A;
constexpr uint16_t kTagInstructions = 0x216B;
constexpr uint16_t kTagAcknowledgeRequired = 0x4010;
constexpr uint16_t kTagShowInStack = 0x4012;
constexpr uint16_t kTagDisplayNames = 0x4014;
constexpr uint16_t kTagNuisance = 0x4015;
constexpr uint16_t kTagAllowNuisance = 0x4018;
constexpr uint16_t kTagPriority = 0x2162;
constexpr uint16_t kTagVoiceMessage = 0x217A;
constexpr uint16_t kTagColors = 0x2142;
constexpr uint16_t kTagText = 0x2111;
constexpr uint16_t kTagBackground = 0x2112;
constexpr uint16_t kTagSecondText = 0x2165;
constexpr uint16_t kTagSecondBackground = 0x2166;
// These values tell apart the three colour nodes of an alarm, which all carry the same tag
// `kTagColors`.
constexpr uint32_t kColorsNonSignalled = 0xF000;
constexpr uint32_t kColorsSignalled = 0xF001;
constexpr uint32_t kColorsProcessing = 0xF002;

/// Change kind of the module's own notification after a change of state.
constexpr uint32_t kChangeState = 2;
/// Touch flags of the nuisance changes.
constexpr int32_t kTouchAlarm = 0;
constexpr int32_t kTouchStack = 1;

/// A set whose first two pairs are `text` on `background`, its derived colour the palette's
/// nearest to the background.
ColorSet DefaultColors(ColorValue text, ColorValue background)
{
    ColorSet set;
    set.Init();
    set.Pair1() = ColorPair{text, background};
    // Both pairs start equal, so `ExportColors()` writes one pair for a default set until somebody
    // edits the second.
    set.Pair2() = set.Pair1();
    set.Pair3().second = LookupPaletteColor(background);
    return set;
}

/// A colour node: the first pair, and the second when it differs.
void ExportColors(CExpressNode* parent, uint32_t value, const ColorSet& set)
{
    auto* node = new CExpressNode(parent, kTagColors, value);
    // The array holds text and background of the first pair at 0 and 1, and of the second pair at
    // 2 and 3.
    const std::array<ColorValue, 4> colours = set.StateColours();
    node->AddColor(kTagText, colours[0]);
    node->AddColor(kTagBackground, colours[1]);
    if (set.PairsDiffer())
    {
        node->AddColor(kTagSecondText, colours[2]);
        node->AddColor(kTagSecondBackground, colours[3]);
    }
}

/// A stored colour set; an unknown form refuses the record, traced.
void ReadKnownColorSet(CArchive& ar, ColorSet& set)
{
    // The reader cannot tell how many bytes an unknown form takes, so every field after it would
    // be read from the wrong place; throwing ends the load instead.
    if (!::ReadColorSet(ar, set))
    {
        TraceAlert("\v*** Alarm: a colour set of an unknown form\v");
        ar.ThrowArchive(CArchiveException::badSchema);
    }
}

/// A peer's time and nuisance flag: the time is taken when newer than the module's change time;
/// a changed flag is announced with it.
bool ApplyPeerNuisance(CModule& module, std::mutex& lock, uint64_t time, bool nuisance, bool& flag, uint64_t& stamp,
                       int32_t kind)
{
    // Only a strictly newer record counts. With a change time of 100, a record of time 100 returns
    // false and changes nothing. A record of time 120 with the same flag moves the change time to
    // 120 and returns true without a touch. A record of time 130 with the other flag also sets
    // `flag` and `stamp` and touches the module.
    if (time <= module.GetStateTime().GetValue())
        return false;
    module.SetStateTime(CxTime(time));
    bool changed = false;
    {
        // `flag` and `stamp` refer to members guarded by `lock`, so they are read and written only
        // inside this block. The outcome is carried out in `changed`, because `Touch()` has to run
        // without the lock.
        std::lock_guard hold(lock);
        changed = flag != nuisance;
        flag = nuisance;
        if (changed)
            stamp = time;
    }
    if (changed)
        module.Touch(time, kind);
    // True means that the record's time was taken, not that the nuisance flag changed.
    return true;
}

void ExportFlag(CExpressNode* node, uint16_t tag, bool on) { node->AddByte(tag, on ? 1 : 0); }

}  // namespace alarm_detail

namespace ald = alarm_detail;

CModule_Alarm::CModule_Alarm() : CModule_Alarm(nullptr) {}

// Builds the three colour sets an alarm shows until settings or a loaded record replace them. The
// other members take the defaults given in the class.
CModule_Alarm::CModule_Alarm(CCommissioner* commissioner)
    : CPublishedModule(commissioner),
      m_SignalledColors(ald::DefaultColors(kColorBlack, 0x0000FF)),
      m_NonSignalledColors(ald::DefaultColors(kColorBlack, 0x00FF00)),
      m_ProcessingColors(ald::DefaultColors(kColorBlack, 0xC0C0C0))
{
}

CModule_Alarm::~CModule_Alarm()
{
    // Runs first because it may hand `this` to the panel services, which needs the members still
    // intact. Without a processing panel it does nothing.
    ReleaseProcessingPanel(0, ald::kSystemUser);
    UnregisterReflectTarget();
    ReleaseAction(m_StartupRecover);
}

// --- settings ----------------------------------------------------------------------------------------

#define MV_ALARM_GUARDED(type, getter, setter, member) \
    type CModule_Alarm::getter() const                 \
    {                                                  \
        std::lock_guard lock(StateLock());             \
        return member;                                 \
    }                                                  \
    void CModule_Alarm::setter(type value)             \
    {                                                  \
        std::lock_guard lock(StateLock());             \
        member = value;                                \
    }

// Each use defines a getter and a setter that touch one member under the lock. The setters neither
// notify nor evaluate, so a new acknowledge setting, for example, first matters to the output at
// the next change of state.
MV_ALARM_GUARDED(bool, GetAcknowledgeRequired, SetAcknowledgeRequired, m_bAcknowledgeRequired)
MV_ALARM_GUARDED(bool, GetInheritColors, SetInheritColors, m_bInheritColors)
MV_ALARM_GUARDED(bool, GetShowInStackAfterAcknowledge, SetShowInStackAfterAcknowledge, m_bShowInStackAfterAcknowledge)
MV_ALARM_GUARDED(bool, GetAllowNuisance, SetAllowNuisance, m_bAllowNuisance)
MV_ALARM_GUARDED(int32_t, GetPriority, SetPriority, m_Priority)

#undef MV_ALARM_GUARDED

std::string CModule_Alarm::GetVoiceMessage() const
{
    std::lock_guard lock(StateLock());
    return m_VoiceMessage;
}

void CModule_Alarm::SetVoiceMessage(const std::string& text)
{
    std::lock_guard lock(StateLock());
    m_VoiceMessage = text;
}

bool CModule_Alarm::GetNuisance() const
{
    std::lock_guard lock(StateLock());
    return m_bNuisance;
}

uint64_t CModule_Alarm::GetNuisanceTime() const
{
    std::lock_guard lock(StateLock());
    return m_NuisanceTime;
}

uint32_t CModule_Alarm::GetReservedValue(int index) const
{
    std::lock_guard lock(StateLock());
    // Indexes 0 to 2 are valid; any other index yields 0, which a caller cannot tell from a stored
    // 0.
    return index >= 0 && index < 3 ? m_Reserved[index] : 0;
}

ColorSet CModule_Alarm::GetSignalledColors() const
{
    std::lock_guard lock(StateLock());
    return m_SignalledColors;
}

ColorSet CModule_Alarm::GetNonSignalledColors() const
{
    std::lock_guard lock(StateLock());
    return m_NonSignalledColors;
}

ColorSet CModule_Alarm::GetProcessingColors() const
{
    std::lock_guard lock(StateLock());
    return m_ProcessingColors;
}

void CModule_Alarm::SetSignalledColors(const ColorSet& colors)
{
    std::lock_guard lock(StateLock());
    m_SignalledColors = colors;
}

void CModule_Alarm::SetNonSignalledColors(const ColorSet& colors)
{
    std::lock_guard lock(StateLock());
    m_NonSignalledColors = colors;
}

void CModule_Alarm::SetProcessingColors(const ColorSet& colors)
{
    std::lock_guard lock(StateLock());
    m_ProcessingColors = colors;
}

CPanel_Context* CModule_Alarm::GetProcessingPanel() const
{
    std::lock_guard lock(StateLock());
    return m_pProcessingPanel;
}

int32_t CModule_Alarm::GetSignalledState() const
{
    std::lock_guard lock(StateLock());
    return m_Signalled;
}

std::string CModule_Alarm::GetTriggerSignalledText() const
{
    // A missing trigger gives an empty text, which `GetShortName()` and `DescribeEvent()` treat
    // the same as a trigger without a text. The two getters below follow the same rule.
    const CGpi* trigger = m_Trigger.Get();
    return trigger ? trigger->GetLogSignalled() : std::string();
}

std::string CModule_Alarm::GetTriggerNonSignalledText() const
{
    const CGpi* trigger = m_Trigger.Get();
    return trigger ? trigger->GetLogNotSignalled() : std::string();
}

std::string CModule_Alarm::GetTriggerInstructions() const
{
    const CGpi* trigger = m_Trigger.Get();
    return trigger ? trigger->GetInstructions() : std::string();
}

std::string CModule_Alarm::GetShortName() const
{
    // An explicit name wins over everything derived from the trigger. Without one, a trigger
    // labelled "GPI 4" with the text "Door open" gives "GPI 4 (Door open)", and with no text just
    // "GPI 4".
    if (std::string name = GetName(); !name.empty())
        return name;
    if (const CGpi* trigger = m_Trigger.Get())
    {
        std::string label = trigger->GetLabel(true);
        if (const std::string text = trigger->GetLogSignalled(); !text.empty())
            label += " (" + text + ")";
        return label;
    }
    // The call names the base class on purpose: this class's own `GetDisplayName()` calls
    // `GetShortName()`, so a virtual call here would recurse without end.
    return CModule::GetDisplayName();
}

// --- stored form -------------------------------------------------------------------------------------

void CModule_Alarm::LoadColorsSchema1(CArchive& ar)
{
    // Five plain values a set: its first four colours and its sixth (the derived colour).
    const auto readSet = [&ar](ColorSet& set) {
        // The fifth value goes into the second half of the third pair; the first half of that pair
        // is not stored and keeps what it had. The caller already holds the state lock, so this
        // method must not take it.
        std::array<ColorValue, 5> colours{};
        for (ColorValue& colour : colours)
            ar >> colour;
        set.Pair1() = ColorPair{colours[0], colours[1]};
        set.Pair2() = ColorPair{colours[2], colours[3]};
        set.Pair3().second = colours[4];
    };
    // The order of the sets is part of the format: non-signalled, signalled, processing, the same
    // as in the later schemas.
    readSet(m_NonSignalledColors);
    readSet(m_SignalledColors);
    readSet(m_ProcessingColors);
}

void CModule_Alarm::Serialize(CArchive& archive)
{
    CModule::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "alarm module");
    if (ar.IsStoring())
    {
        // The schema byte comes first because it decides which of the following fields a reader
        // expects. The writing order here and the reading order below must stay in step; a new
        // field needs a higher `kSchema` and its own guard on reading.
        ar << kSchema;
        ar.WriteObject(m_Trigger.Get());
        ar.WriteObject(m_DependentSignal.Get());
        ar.WriteObject(m_SecondarySignal.Get());
        ar.WriteObject(m_Enable.Get());
        ar.WriteObject(m_SignalledGpo.Get());
        // Taken only after the component references are written, so the archive does not work
        // through referenced objects while this module's lock is held.
        std::lock_guard lock(StateLock());
        for (uint32_t value : m_Reserved)
            ar << value;
        ar << m_Priority;
        ar << m_bInheritColors << m_bAcknowledgeRequired << m_bShowInStackAfterAcknowledge;
        ar << m_VoiceMessage;
        ar << m_bAllowNuisance;
        WriteColorSet(ar, m_NonSignalledColors);
        WriteColorSet(ar, m_SignalledColors);
        WriteColorSet(ar, m_ProcessingColors);
        return;
    }
    uint8_t schema = 0;
    ar >> schema;
    m_Trigger = ar.ReadObjectAs<CGpi>();
    // A guard tells from which schema on a field exists, while its place in the stream is fixed by
    // the code order. A schema 5 record, for instance, has the dependent signal, the priority and
    // the stack flag, but no secondary signal, voice message or nuisance permission. Fields that
    // are absent keep the value they had before the load.
    if (schema > 2)
        m_DependentSignal = ar.ReadObjectAs<CmSignal>();
    if (schema > 5)
        m_SecondarySignal = ar.ReadObjectAs<CmSignal>();
    m_Enable = ar.ReadObjectAs<CGpi>();
    m_SignalledGpo = ar.ReadObjectAs<CGpi>();
    {
        std::lock_guard lock(StateLock());
        for (uint32_t& value : m_Reserved)
            ar >> value;
        // A schema 0 record ends after the reserved values, so reading on would run into the next
        // object's data.
        if (schema != 0)
        {
            if (schema > 4)
                ar >> m_Priority;
            ar >> m_bInheritColors;
            if (schema > 3)
                ar >> m_bAcknowledgeRequired;
            if (schema > 4)
                ar >> m_bShowInStackAfterAcknowledge;
            if (schema > 6)
                ar >> m_VoiceMessage;
            if (schema > 7)
                ar >> m_bAllowNuisance;
            // Schema 1 alone reaches the `else` branch, since schema 0 was excluded above.
            if (schema > 1)
            {
                for (ColorSet* set : {&m_NonSignalledColors, &m_SignalledColors, &m_ProcessingColors})
                    ald::ReadKnownColorSet(ar, *set);
            }
            else
                LoadColorsSchema1(ar);
        }
    }
    // The first evaluation after loading, unless a watched GPI changes earlier.
    ScheduleAction(m_StartupRecover, kStartupRecoverMs, ActionLabel(ald::kKind, "Startup Recover"), true);
}

// --- evaluation --------------------------------------------------------------------------------------

bool CModule_Alarm::IsEnabled() const
{
    // The enable input is read by its raw level, whereas the trigger goes through `GetState()`, so
    // the two calls are not interchangeable.
    const CGpi* enable = m_Enable.Get();
    return !enable || enable->GetRawState();
}

bool CModule_Alarm::IsTriggered() const
{
    const CGpi* trigger = m_Trigger.Get();
    // The defaults are opposite: a missing trigger means not triggered, while a missing enable
    // input means enabled. An alarm without any inputs therefore evaluates to not signalled.
    return trigger && trigger->GetState();
}

void CModule_Alarm::Evaluate() { SetSignalled(IsEnabled() && IsTriggered()); }

bool CModule_Alarm::OnReferenceNotify(CComponent* source, uint32_t)
{
    // Only the trigger, the enable input and the module itself cause an evaluation; a null source
    // is ignored, which also keeps it from matching an unset reference. A notification from the
    // module itself cannot loop, because `SetSignalled()` stores the new state before notifying
    // and returns early when nothing changed.
    if (source && (source == this || source == m_Trigger.Get() || source == m_Enable.Get()))
        Evaluate();
    return true;
}

void CModule_Alarm::OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer)
{
    // The same action handle serves the first evaluation after loading and the recheck after a
    // change, so both arrive here.
    if (IsAction(m_StartupRecover, timer))
        Evaluate();
}

void CModule_Alarm::SetSignalled(bool signalled)
{
    // The reference is obtained before the state lock is taken and outlives it, so the document is
    // neither looked up nor let go while the lock is held.
    CDocRef document;
    const int32_t state = signalled ? 1 : 0;
    bool keepOutput = false;
    {
        std::lock_guard lock(StateLock());
        // The state starts at -1, so the first evaluation with a document counts as a change even
        // when the result is 0, and that "not signalled" is reported too. Later equal results stop
        // here.
        if (m_Signalled == state)
            return;
        // Without a document the change is not taken in: the next evaluation with one reports it.
        if (!document.IsValid())
            return;
        m_Signalled = state;
        // Copied together with the state change so that the decision about the output below uses
        // the setting as it was at that moment.
        keepOutput = m_bAcknowledgeRequired;
    }
    // Looks at the inputs once more shortly after the change. If they still give the same state,
    // the recheck ends at the comparison above and schedules nothing further, so a steady alarm
    // does not keep the timer running.
    ScheduleAction(m_StartupRecover, kRecheckMs, ActionLabel(ald::kKind, "Startup Recover"), true);
    if (IsTraceIfOn(kTraceModules))
        TraceIf(kTraceModules, "\v%s - Alarm(%s): %s\v", FormatCurrentTimeOfDay().c_str(), GetShortName().c_str(),
                signalled ? "signalled" : "not signalled");
    document->ReportSignalledEvent(this, GetPreciseTime(), signalled);
    // Going signalled switches the output on in every case. Going back, it is left alone only when
    // acknowledgement is required and the alarm is still enabled; `Process()` or `Acknowledge()`
    // then switches it off. If the alarm cleared because its enable input dropped, the output goes
    // off at once, acknowledged or not.
    if (signalled)
        SetSignalledOutput(true);
    else if (!(keepOutput && IsEnabled()))
        SetSignalledOutput(false);
    NotifyChanged(ald::kChangeState);
}

void CModule_Alarm::SetSignalledOutput(bool on) { SetGpo(m_SignalledGpo.Get(), on); }

// --- operator commands -------------------------------------------------------------------------------

void CModule_Alarm::Process(uint64_t time, CmReportingEvent* entry, const std::string& user, CPanel_Context* panel)
{
    {
        // The panel is remembered before the document is told, so that a later release finds it. A
        // new call replaces the previous panel without releasing it.
        std::lock_guard lock(StateLock());
        m_pProcessingPanel = panel;
    }
    if (CDocRef document; document.IsValid())
        document->ProcessReportingEntry(time, this, entry, user);
    // Processing silences the output whether or not a document is open, and leaves `m_Signalled`
    // as it is. The output comes back on only when the alarm clears and is signalled again.
    SetSignalledOutput(false);
}

void CModule_Alarm::CancelProcessLock(uint64_t time, CmReportingEvent* entry, const std::string& user)
{
    // The document drops its lock on the entry before the panel is released; the release happens
    // even without a document.
    if (CDocRef document; document.IsValid())
        document->CancelProcessLock(time, this, entry);
    ReleaseProcessingPanel(time, user);
}

void CModule_Alarm::Acknowledge(uint64_t time, CmReportingEvent* entry, const std::string& user, bool acknowledge)
{
    if (CDocRef document; document.IsValid())
        document->AcknowledgeReportingEntry(time, this, entry, user, acknowledge);
    // The output goes off for both values of `acknowledge`; the flag itself is passed only to the
    // document.
    SetSignalledOutput(false);
}

void CModule_Alarm::SetNuisance(uint64_t, CmReportingEvent*, const std::string&, bool nuisance)
{
    // The change is stamped with the current precise time, not with the time passed in. Peers
    // compare this stamp in `ApplyPeerState()`.
    const uint64_t now = GetPreciseTime();
    {
        std::lock_guard lock(StateLock());
        // Setting the value already held leaves the stamp alone, so a repeated command causes
        // neither a touch nor a save.
        if (m_bNuisance == nuisance)
            return;
        m_bNuisance = nuisance;
        m_NuisanceTime = now;
    }
    Touch(now, ald::kTouchAlarm);
    if (CDocRef document; document.IsValid())
        document->GetMatrix().ScheduleReportingSave();
}

bool CModule_Alarm::ApplyPeerState(uint64_t time, bool nuisance)
{
    // The members are passed by reference without the lock, which is fine because the helper reads
    // and writes them only after locking.
    return ald::ApplyPeerNuisance(*this, StateLock(), time, nuisance, m_bNuisance, m_NuisanceTime, ald::kTouchAlarm);
}

void CModule_Alarm::ReleaseProcessingPanel(uint64_t time, const std::string&)
{
    CPanel_Context* panel = nullptr;
    {
        std::lock_guard lock(StateLock());
        // Fetching and clearing the pointer in one locked step means that, of two threads
        // releasing at once, just one gets the panel and the services run once for it.
        panel = std::exchange(m_pProcessingPanel, nullptr);
    }
    if (!panel)
        return;
    // The services are optional callbacks, so each is tested before use. The panel's alarm events
    // are acknowledged before its scopes are reset.
    const SPanelContextServices services = GetPanelContextServices();
    if (services.acknowledgeAlarmEvents)
        services.acknowledgeAlarmEvents(panel, time, this);
    if (services.resetScopes)
        services.resetScopes(panel, true);
}

void CModule_Alarm::AcknowledgeEvent(uint64_t time, CmReportingEvent* event, CMatrix_Component* acknowledger)
{
    // Acknowledging comes before the release, so the document has the entry's acknowledgement when
    // the panel services run. A null acknowledger is allowed and gives an empty user text.
    Acknowledge(time, event, acknowledger ? acknowledger->GetDisplayName() : std::string(), true);
    ReleaseProcessingPanel(time, acknowledger ? acknowledger->GetDisplayName() : std::string());
}

// --- register ----------------------------------------------------------------------------------------

void CModule_Alarm::DescribeEvent(CmReportingEvent& entry)
{
    // The alarm's own name is set first as a fallback and is overwritten when the trigger has a
    // signalled text. This method takes no state lock itself; it relies on getters that read
    // through the component pointers.
    entry.SetOriginName(GetShortName());
    if (m_Trigger.Get())
    {
        if (std::string text = GetTriggerSignalledText(); !text.empty())
            entry.SetOriginName(std::move(text));
        if (std::string text = GetTriggerInstructions(); !text.empty())
            entry.SetOriginText1(std::move(text));
    }
    // Without a dependent signal the entry keeps its name and instructions, and the signal fields
    // are left untouched.
    CmSignal* signal = m_DependentSignal.Get();
    if (!signal)
        return;
    entry.SetDependentSignal(signal);
    entry.SetDependentName(signal->GetLabelOrName(1, true));
    // A signal may have no origin source; then the entry names the dependent signal only.
    if (CmSignal* origin = signal->GetOriginSource(false))
    {
        entry.SetSourceSignal(origin);
        entry.SetSourceName(origin->GetLabelOrName(1, true));
    }
}

// --- panel element tree ------------------------------------------------------------------------------

void CModule_Alarm::ExportExpress(CExpressNode* parent)
{
    if (!parent)
        return;
    CGpi* trigger = m_Trigger.Get();
    auto* node = new CExpressNode(parent, ald::kTagAlarm, this);
    // These texts are gathered before the lock below is taken, which keeps the calls into the
    // trigger's text getters out of the locked block.
    node->AddText(ald::kTagIdentifier, GetShortName());
    node->AddText(ald::kTagSignalledText, GetTriggerSignalledText());
    node->AddText(ald::kTagNonSignalledText, GetTriggerNonSignalledText());
    node->AddText(ald::kTagInstructions, GetTriggerInstructions());
    // Local copies let the colour nodes be built after the lock is released, from one consistent
    // set of settings.
    ColorSet nonSignalled, signalled, processing;
    {
        std::lock_guard lock(StateLock());
        ald::ExportFlag(node, ald::kTagAcknowledgeRequired, m_bAcknowledgeRequired);
        ald::ExportFlag(node, ald::kTagShowInStack, m_bShowInStackAfterAcknowledge);
        node->AddFlag(ald::kTagPriority, static_cast<uint32_t>(m_Priority));
        ald::ExportFlag(node, ald::kTagNuisance, m_bNuisance);
        node->AddText(ald::kTagVoiceMessage, m_VoiceMessage);
        ald::ExportFlag(node, ald::kTagAllowNuisance, m_bAllowNuisance);
        // Inheriting needs a trigger to inherit from; with the flag set but no trigger, the
        // alarm's own colours are used. The processing colours have no counterpart taken from the
        // trigger and are the alarm's own in either case.
        const bool inherit = m_bInheritColors && trigger;
        nonSignalled = inherit ? trigger->GetColorsNotSignalled() : m_NonSignalledColors;
        signalled = inherit ? trigger->GetColorsSignalled() : m_SignalledColors;
        processing = m_ProcessingColors;
    }
    ald::ExportColors(node, ald::kColorsNonSignalled, nonSignalled);
    ald::ExportColors(node, ald::kColorsSignalled, signalled);
    ald::ExportColors(node, ald::kColorsProcessing, processing);
}

// --- alarm stack -------------------------------------------------------------------------------------

CModule_AlarmStack::CModule_AlarmStack() : CModule_AlarmStack(nullptr) {}

// Sets up the colour set explicitly; the flags and the alarm array take their defaults from the
// class.
CModule_AlarmStack::CModule_AlarmStack(CCommissioner* commissioner) : CModule(commissioner) { m_Colors.Init(); }

CModule_AlarmStack::~CModule_AlarmStack() = default;

void CModule_AlarmStack::AddAlarm(CModule_Alarm* alarm)
{
    std::lock_guard lock(StateLock());
    // A null alarm still takes up a slot, so `GetAlarmCount()` counts slots, not alarms.
    // Duplicates are not filtered out.
    m_Alarms.SetAtGrow(m_Alarms.GetSize(), alarm);
}

int CModule_AlarmStack::GetAlarmCount() const
{
    std::lock_guard lock(StateLock());
    return m_Alarms.GetSize();
}

CModule_Alarm* CModule_AlarmStack::GetAlarm(int index) const
{
    std::lock_guard lock(StateLock());
    // Null has two meanings here: the index is out of range or the slot is empty. Callers walking
    // up to `GetAlarmCount()` must expect it.
    return index >= 0 && index < m_Alarms.GetSize() ? m_Alarms.GetAt(index) : nullptr;
}

bool CModule_AlarmStack::GetDisplayAlarmNames() const
{
    std::lock_guard lock(StateLock());
    return m_bDisplayAlarmNames;
}

void CModule_AlarmStack::SetDisplayAlarmNames(bool on)
{
    std::lock_guard lock(StateLock());
    m_bDisplayAlarmNames = on;
}

bool CModule_AlarmStack::GetAllowNuisance() const
{
    std::lock_guard lock(StateLock());
    return m_bAllowNuisance;
}

void CModule_AlarmStack::SetAllowNuisance(bool on)
{
    std::lock_guard lock(StateLock());
    m_bAllowNuisance = on;
}

ColorSet CModule_AlarmStack::GetColors() const
{
    std::lock_guard lock(StateLock());
    return m_Colors;
}

void CModule_AlarmStack::SetColors(const ColorSet& colors)
{
    std::lock_guard lock(StateLock());
    m_Colors = colors;
}

void CModule_AlarmStack::RemoveAllAlarms()
{
    std::lock_guard lock(StateLock());
    m_Alarms.RemoveAll();
}

void CModule_AlarmStack::ResetNuisanceLatch()
{
    std::lock_guard lock(StateLock());
    // Clears just the flag. The nuisance time stays, and nothing is touched, so this reset is not
    // announced as a change the way `SetNuisance()` is.
    m_bNuisance = false;
}

bool CModule_AlarmStack::GetNuisance() const
{
    std::lock_guard lock(StateLock());
    return m_bNuisance;
}

uint64_t CModule_AlarmStack::GetNuisanceTime() const
{
    std::lock_guard lock(StateLock());
    return m_NuisanceTime;
}

void CModule_AlarmStack::SetNuisance(bool nuisance)
{
    const uint64_t now = GetPreciseTime();
    {
        std::lock_guard lock(StateLock());
        // There is no comparison with the old value, unlike in the alarm: setting the same flag
        // again still takes a new time and touches the module.
        m_bNuisance = nuisance;
        m_NuisanceTime = now;
    }
    Touch(now, ald::kTouchStack);
}

bool CModule_AlarmStack::ApplyPeerState(uint64_t time, bool nuisance)
{
    return ald::ApplyPeerNuisance(*this, StateLock(), time, nuisance, m_bNuisance, m_NuisanceTime, ald::kTouchStack);
}

void CModule_AlarmStack::Serialize(CArchive& archive)
{
    CModule::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "alarm stack module");
    // Held for the whole of loading and storing, since the array, the colours and the flags are
    // all guarded members. `ReadKnownColorSet()` may throw, and the guard then releases the lock.
    std::lock_guard lock(StateLock());
    if (ar.IsStoring())
    {
        ar << kSchema;
        m_Alarms.Serialize(ar);
        WriteColorSet(ar, m_Colors);
        ar << m_bDisplayAlarmNames << m_bAllowNuisance;
        return;
    }
    uint8_t schema = 0;
    ar >> schema;
    // The old fields have to be read although their values are dropped, otherwise the alarm array
    // would start at the wrong position. A schema 2 record gives this block, the alarms and the
    // colours, and ends with names hidden; a schema 0 record consists of this block alone.
    if (schema < 3)
    {
        // The legacy block: three references, three values, three texts.
        for (int i = 0; i < 3; ++i)
            (void)ar.ReadObjectAs<CMatrix_Component>();
        // One variable takes all three values in turn, as only moving forward in the stream
        // matters.
        uint32_t value = 0;
        for (int i = 0; i < 3; ++i)
            ar >> value;
        std::string text;
        for (int i = 0; i < 3; ++i)
            ar >> text;
        m_bDisplayAlarmNames = false;
    }
    if (schema > 0)
        m_Alarms.Serialize(ar);
    if (schema > 1)
        ald::ReadKnownColorSet(ar, m_Colors);
    if (schema > 2)
        ar >> m_bDisplayAlarmNames;
    // Older records leave the permission at the value it had before the load, which is false for a
    // new stack.
    if (schema > 3)
        ar >> m_bAllowNuisance;
}

void CModule_AlarmStack::ExportExpress(CExpressNode* parent)
{
    if (!parent)
        return;
    std::vector<CModule_Alarm*> alarms;
    ColorSet colors;
    auto* node = new CExpressNode(parent, ald::kTagAlarmStack, this);
    node->AddText(ald::kTagIdentifier, GetShortName());
    {
        std::lock_guard lock(StateLock());
        ald::ExportFlag(node, ald::kTagDisplayNames, m_bDisplayAlarmNames);
        ald::ExportFlag(node, ald::kTagAllowNuisance, m_bAllowNuisance);
        ald::ExportFlag(node, ald::kTagNuisance, m_bNuisance);
        // Empty slots are skipped, so the exported list can be shorter than the slot count: slots
        // A, null, B give a count of 3 and two references, still in stack order.
        for (int i = 0; i < m_Alarms.GetSize(); ++i)
            if (CModule_Alarm* alarm = m_Alarms.GetAt(i))
                alarms.push_back(alarm);
        colors = m_Colors;
    }
    // The references sit in a list node of their own under the stack's node, and that list is
    // added even when there are no alarms. It is filled from the copied pointers after the lock is
    // released.
    auto* list = new CExpressNode(node, ald::kTagStackList, uint32_t{0});
    for (CModule_Alarm* alarm : alarms)
        list->AddComponentReference(ald::kTagAlarm, alarm);
    // The stack has a single colour set and exports it under the same value that an alarm uses for
    // its non-signalled colours.
    ald::ExportColors(node, ald::kColorsNonSignalled, colors);
}
