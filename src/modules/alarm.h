// CModule_Alarm ("Alarm") and CModule_AlarmStack ("Alarm Stack").
//
// An alarm is signalled while its trigger GPI is active (its invert flag applied) and its enable
// GPI's raw level is on (no enable GPI: always enabled). Every change of that state goes to the
// configuration's alarm register, which opens and closes the alarm's reporting entries:
//
//     trigger / enable GPI --notify--> Evaluate --changed--> register (zone master), GPO,
//     "EventTimer" 500 ms after a change, 60 s after loading --^      NotifyChanged(2)
//
// The signalled GPO follows the state; with acknowledge required it stays on after the alarm
// clears (while enabled) until the alarm is acknowledged. Operators process, release, acknowledge
// and mark entries as nuisance through the operator commands; the panels' "End Alarm Processing"
// reaches the alarm through IAlarmAcknowledgement.
//
// Identifier: the name; else the trigger's label with its name and " (" its "Log on Signalled"
// text ")" when that is set; else the reflect identifier; else "M%08x" of the RSN.
//
// Stored form (after the module part), schema 8:
//
//     byte schema; ref trigger; ref dependent signal (> 2); ref secondary signal (> 5);
//     ref enable; ref signalled GPO; three u32 reserved values; then for schema > 0:
//     i32 priority (> 4); bool inherit colours; bool acknowledge required (> 3);
//     bool show in stack after acknowledge (> 4); text voice message (> 6);
//     bool allow nuisance (> 7); three colour sets (> 1; schema 1: five u32 each)
//
// The stack's stored form, schema 4: byte schema; legacy block (< 3: three refs, three u32,
// three texts, discarded); the alarms as a reference array (> 0); colour set (> 1); bool display
// alarm names (> 2); bool allow nuisance (> 3).
//
// Zone: both publish their change time and nuisance flag in the change stream (tags 11 and 13);
// a newer record of a peer is taken.
//
// Threads: evaluation on "GPIs" (notifications) and "EventTimer"; the commands on the thread of
// the panel that sends them. The run-time state is guarded by the module's state lock; the
// register and Touch lock inside the document and the component.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/color.h"
#include "core/component_pointer.h"
#include "model/module_seam.h"
#include "model/signal.h"
#include "modules/module.h"
#include "timing/gpi.h"

class CExpressNode;
class CPanel_Context;

class CModule_Alarm : public CPublishedModule, public IAlarmModule, public IAlarmAcknowledgement
{
    MV_DECLARE_SERIAL(CModule_Alarm)

public:
    static constexpr uint8_t kSchema = 8;
    static constexpr uint32_t kRecheckMs = 500;
    static constexpr uint32_t kStartupRecoverMs = 60000;
    static constexpr uint32_t kReservedDefault = 10000;
    /// Priorities of the editor's list.
    static constexpr int32_t kPriorityCritical = 20;
    static constexpr int32_t kPriorityHigh = 10;
    static constexpr int32_t kPriorityNormal = 0;
    static constexpr int32_t kPriorityLow = -10;
    static constexpr int32_t kPriorityVeryLow = -20;

    CModule_Alarm();
    explicit CModule_Alarm(CCommissioner* commissioner);
    ~CModule_Alarm() override;

    // --- component ---------------------------------------------------------------------------

    void Serialize(CArchive& ar) override;
    std::string GetShortName() const override;
    std::string GetDisplayName() const override { return GetShortName(); }
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer) override;
    /// Component node 0x2163 with the texts, flags and the three colour nodes.
    void ExportExpress(CExpressNode* parent) override;

    // --- evaluation --------------------------------------------------------------------------

    void Evaluate();
    bool IsEnabled() const;
    bool IsTriggered() const;
    /// Stores and reports a change (see the file comment); a change seen without an open
    /// document is not stored, so it is reported once one is open.
    void SetSignalled(bool signalled);
    /// -1 not evaluated yet, 0 not signalled, 1 signalled.
    int32_t GetSignalledState() const;

    // --- operator commands -------------------------------------------------------------------

    void Process(uint64_t time, CmReportingEvent* entry, const std::string& user, CPanel_Context* panel);
    void CancelProcessLock(uint64_t time, CmReportingEvent* entry, const std::string& user);
    void Acknowledge(uint64_t time, CmReportingEvent* entry, const std::string& user, bool acknowledge);
    void SetNuisance(uint64_t time, CmReportingEvent* entry, const std::string& user, bool nuisance);
    /// A zone peer's record of the alarm: a newer time is taken (the change announced with it);
    /// a different nuisance flag with it is set. False when the record is not newer.
    bool ApplyPeerState(uint64_t time, bool nuisance);
    /// Ends the processing on the processing panel: the panel's alarm events are acknowledged
    /// and its scopes reset.
    void ReleaseProcessingPanel(uint64_t time, const std::string& user);

    // --- register ----------------------------------------------------------------------------

    /// Fills a new entry: text, instructions, dependent signal and its origin source.
    void DescribeEvent(CmReportingEvent& entry);
    void FillReportingEntry(CmReportingEvent& entry) override { DescribeEvent(entry); }
    /// The panels' "End Alarm Processing": acknowledges the event, then releases the
    /// processing panel.
    void AcknowledgeEvent(uint64_t time, CmReportingEvent* event, CMatrix_Component* acknowledger) override;

    // --- settings ----------------------------------------------------------------------------

    CGpi* GetTrigger() const { return m_Trigger.Get(); }
    void SetTrigger(CGpi* gpi) { m_Trigger = gpi; }
    CGpi* GetSignalledGpo() const { return m_SignalledGpo.Get(); }
    void SetSignalledGpo(CGpi* gpi) { m_SignalledGpo = gpi; }
    CGpi* GetEnable() const { return m_Enable.Get(); }
    void SetEnable(CGpi* gpi) { m_Enable = gpi; }
    CmSignal* GetDependentSignal() const { return m_DependentSignal.Get(); }
    void SetDependentSignal(CmSignal* signal) { m_DependentSignal = signal; }
    CmSignal* GetSecondarySignal() const { return m_SecondarySignal.Get(); }
    void SetSecondarySignal(CmSignal* signal) { m_SecondarySignal = signal; }
    bool GetAcknowledgeRequired() const;
    void SetAcknowledgeRequired(bool on);
    bool GetInheritColors() const;
    void SetInheritColors(bool on);
    bool GetShowInStackAfterAcknowledge() const;
    void SetShowInStackAfterAcknowledge(bool on);
    bool GetAllowNuisance() const;
    void SetAllowNuisance(bool on);
    std::string GetVoiceMessage() const;
    void SetVoiceMessage(const std::string& text);
    int32_t GetPriority() const;
    void SetPriority(int32_t priority);
    bool GetNuisance() const;
    uint64_t GetNuisanceTime() const;
    uint32_t GetReservedValue(int index) const;
    ColorSet GetSignalledColors() const;
    ColorSet GetNonSignalledColors() const;
    ColorSet GetProcessingColors() const;
    void SetSignalledColors(const ColorSet& colors);
    void SetNonSignalledColors(const ColorSet& colors);
    void SetProcessingColors(const ColorSet& colors);
    CPanel_Context* GetProcessingPanel() const;

    std::string GetTriggerSignalledText() const;
    std::string GetTriggerNonSignalledText() const;
    std::string GetTriggerInstructions() const;

private:
    void SetSignalledOutput(bool on);
    void LoadColorsSchema1(CArchive& ar);

    CComponentPointer<CGpi> m_Trigger{this, eeComponentPointer_Watch};
    CComponentPointer<CGpi> m_SignalledGpo{this, eeComponentPointer_Plain};
    CComponentPointer<CGpi> m_Enable{this, eeComponentPointer_Watch};
    CComponentPointer<CmSignal> m_DependentSignal{this, eeComponentPointer_Plain};
    CComponentPointer<CmSignal> m_SecondarySignal{this, eeComponentPointer_Plain};
    // Settings and run-time state, guarded by the state lock.
    int32_t m_Signalled = -1;
    CPanel_Context* m_pProcessingPanel = nullptr;
    uint32_t m_Reserved[3] = {kReservedDefault, kReservedDefault, kReservedDefault};
    bool m_bInheritColors = true;
    bool m_bAcknowledgeRequired = true;
    bool m_bShowInStackAfterAcknowledge = false;
    bool m_bAllowNuisance = false;
    std::string m_VoiceMessage;
    int32_t m_Priority = kPriorityNormal;
    bool m_bNuisance = false;
    uint64_t m_NuisanceTime = 0;
    ColorSet m_SignalledColors;
    ColorSet m_NonSignalledColors;
    ColorSet m_ProcessingColors;
    std::shared_ptr<CTimeline_Timer> m_StartupRecover;
};

class CModule_AlarmStack : public CModule
{
    MV_DECLARE_SERIAL(CModule_AlarmStack)

public:
    static constexpr uint8_t kSchema = 4;

    CModule_AlarmStack();
    explicit CModule_AlarmStack(CCommissioner* commissioner);
    ~CModule_AlarmStack() override;

    void Serialize(CArchive& ar) override;
    /// Component node 0x2168 with the flags, the alarms in stack order and the colours.
    void ExportExpress(CExpressNode* parent) override;

    /// The panels' "SetNuisance" / "ClearNuisance" on the stack.
    void SetNuisance(bool nuisance);
    /// A zone peer's record of the stack, as for the alarm.
    bool ApplyPeerState(uint64_t time, bool nuisance);
    bool GetNuisance() const;
    uint64_t GetNuisanceTime() const;

    /// Appends a slot (null: an empty one).
    void AddAlarm(CModule_Alarm* alarm);
    /// Empties the alarm array.
    void RemoveAllAlarms();
    int GetAlarmCount() const;
    CModule_Alarm* GetAlarm(int index) const;
    bool GetDisplayAlarmNames() const;
    void SetDisplayAlarmNames(bool on);
    bool GetAllowNuisance() const;
    void SetAllowNuisance(bool on);
    ColorSet GetColors() const;
    /// The idle colours.
    void SetColors(const ColorSet& colors);
    /// Clears the run-time nuisance latch (the editor, when "allow nuisance" changed).
    void ResetNuisanceLatch();

private:
    CComponentPointerArray<CModule_Alarm> m_Alarms{this, eeComponentPointer_Plain, false};
    ColorSet m_Colors;
    bool m_bDisplayAlarmNames = true;
    bool m_bAllowNuisance = false;
    bool m_bNuisance = false;
    uint64_t m_NuisanceTime = 0;
};
