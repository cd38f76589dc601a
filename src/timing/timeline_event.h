// CTimeline_Event: a scheduled event of a timeline. It recurs by its first occurrence rule and
// has four phases per occurrence, each a deferred-action entry:
//
//     rule begin                                                        rule end
//     |-- preroll --|-------------------------------------|-- holdoff --|
//     P             B                                     E             R
//     (order key 2) (1)                                   (4)           (3)
//
// With preroll 0 there is no P moment (B runs the Preroll codes first); with holdoff 0 there is
// no R moment (E runs the Release codes after its own). At one moment the phases fire E, R, P, B.
// At each phase the event's own preset bin runs its entries with the phase code (201 P, 202 B,
// 203 E, 204 R; 207/208 before E for action end 1/2, 205/206 before R for action release 1/2).
// Secondary actions restart count timers ("End At" entries of the bin) so that they reach zero
// exactly at their phase.
//
// Events are kept in the per-channel ScheduledEvents state files and travel between the servers
// of a zone; both use the archive layout (version 17). The state record (version 8) is the
// per-event form with the channel by serial number.
//
// Threads: phases fire on "EventTimer"; CollectSecondaries runs on the thread that loaded or
// changed the event. The schedule (phase entries, secondary actions, next occurrence) is
// guarded by the event's schedule lock, taken after the storage section and never held while a
// phase runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/component_pointer.h"
#include "core/matrix_component.h"
#include "model/component_command.h"
#include "model/timeline_seam.h"
#include "timing/timeline_channel.h"
#include "timing/timeline_occurrence.h"

class CExpressNode;
class CMatrix_StorageBin;
class CMatrix_StoreSecondaryCommand;
class CTimeline_Timer;
class CxArchive;

/// Phase codes of a timeline event (the stored entries' trigger events).
enum ETimelinePhase : int32_t
{
    eeTimelinePhase_Preroll = 201,
    eeTimelinePhase_Begin = 202,
    eeTimelinePhase_End = 203,
    eeTimelinePhase_Release = 204,
    eeTimelinePhase_ReleaseAction1 = 205,
    eeTimelinePhase_ReleaseAction2 = 206,
    eeTimelinePhase_EndAction1 = 207,
    eeTimelinePhase_EndAction2 = 208,
};

/// One secondary action: a stored "End At" entry of the event's bin, due at its phase + offset.
struct CTimeline_Secondary
{
    CTimeline_Secondary(CComponent* owner, CMatrix_StoreSecondaryCommand* stored, int32_t trigger, int64_t offset);

    CComponentPointer<CMatrix_StoreSecondaryCommand> stored;
    std::shared_ptr<CTimeline_Timer> entry;
    int32_t trigger = 0;
    int64_t offset = 0;
};

class CTimeline_Event : public CMatrix_Component, public ITimelineEvent
{
    MV_DECLARE_SERIAL(CTimeline_Event)

public:
    static constexpr uint8_t kVersion = 17;
    static constexpr uint8_t kStateVersion = 8;
    static constexpr size_t kPoolBlock = 100;
    /// Order keys of the phase entries and of the secondary actions.
    static constexpr int32_t kPrerollOrder = 2;
    static constexpr int32_t kBeginOrder = 1;
    static constexpr int32_t kEndOrder = 4;
    static constexpr int32_t kReleaseOrder = 3;
    static constexpr int32_t kSecondaryOrder = 0;
    /// View update hint of a changed event list.
    static constexpr int32_t kEventsHint = 43;

    CTimeline_Event() = default;
    explicit CTimeline_Event(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}
    /// Takes the phase entries off the list and deletes the secondary actions and owned parts.
    ~CTimeline_Event() override;

    static void* operator new(size_t size);
    static void operator delete(void* pointer, size_t size);

    // --- fields ----------------------------------------------------------------------------

    const std::string& GetNick() const { return m_Nick; }
    void SetNick(std::string text) { m_Nick = std::move(text); }
    const std::string& GetSystemName() const { return m_SystemName; }
    void SetSystemName(std::string text) { m_SystemName = std::move(text); }
    const std::string& GetName() const { return m_Name; }
    void SetName(std::string text) { m_Name = std::move(text); }
    const std::string& GetComment() const { return m_Comment; }
    void SetComment(std::string text) { m_Comment = std::move(text); }
    const std::string& GetText2() const { return m_Text2; }
    void SetText2(std::string text) { m_Text2 = std::move(text); }
    const std::string& GetText3() const { return m_Text3; }
    void SetText3(std::string text) { m_Text3 = std::move(text); }
    bool GetFlag1() const { return m_bFlag1; }
    void SetFlag1(bool flag) { m_bFlag1 = flag; }
    bool GetFlag2() const { return m_bFlag2; }
    void SetFlag2(bool flag) { m_bFlag2 = flag; }
    int32_t GetValue() const { return m_Value; }
    void SetValue(int32_t value) { m_Value = value; }
    int32_t GetActionConflict() const { return m_ActionConflict; }
    int32_t GetActionBegin() const { return m_ActionBegin; }
    int32_t GetActionEnd() const { return m_ActionEnd; }
    int32_t GetActionRelease() const { return m_ActionRelease; }
    void SetActions(int32_t conflict, int32_t begin, int32_t end, int32_t release);
    /// Durations in 100-ns units.
    uint64_t GetPreroll() const { return m_Preroll; }
    uint64_t GetHoldoff() const { return m_Holdoff; }
    void SetPrerollAndHoldoff(uint64_t preroll, uint64_t holdoff);
    uint64_t GetCreatorReference() const { return m_CreatorReference; }
    void SetCreatorReference(uint64_t reference) { m_CreatorReference = reference; }

    /// The first channel (null without one).
    CTimeline_Channel* GetChannel() const;
    /// The owned rules; the first drives the schedule. Adding takes ownership.
    void AddOccurrence(CTimeline_Occurrence* occurrence);
    void AddExclusion(CTimeline_Occurrence* occurrence);
    /// Inserted in ascending order of planned begin.
    void AddModifiedOccurrence(CTimeline_ModifiedOccurrence* record);
    CTimeline_Occurrence* GetOccurrence(int index) const { return m_Occurrences.GetAt(index); }
    int GetOccurrenceCount() const { return m_Occurrences.GetSize(); }
    int GetExclusionCount() const { return m_Exclusions.GetSize(); }
    int GetModifiedOccurrenceCount() const { return m_Modified.GetSize(); }
    CTimeline_ModifiedOccurrence* GetModifiedOccurrence(int index) const { return m_Modified.GetAt(index); }
    CTimeline_Occurrence* GetExclusion(int index) const { return m_Exclusions.GetAt(index); }
    /// Takes the rule off the occurrences (or exclusions) without deleting it; false when it is
    /// not there.
    bool RemoveOccurrence(CTimeline_Occurrence* occurrence, bool exclusion);
    /// Takes every modified occurrence off the event (the caller owns them now), in order.
    std::vector<CTimeline_ModifiedOccurrence*> TakeModifiedOccurrences();
    /// Appends a record that belongs after every record the event has (ascending order kept by
    /// the caller).
    void AppendModifiedOccurrence(CTimeline_ModifiedOccurrence* record);
    /// Takes the event off every channel.
    void ClearChannels();
    /// The bin, null while there is none.
    CMatrix_StorageBin* FindStorage() const;
    /// The bin; made with the event's commissioner and bound on first use.
    CMatrix_StorageBin* GetStorage();

    /// The first enabled occurrence that has not ended by `t` (it may have begun); none when the
    /// event has no rule or no such occurrence.
    SOccurrenceInterval FindOccurrence(uint64_t t) const;
    /// Begin and end phase of the next occurrence as the last scheduling pass saw them.
    uint64_t GetNextBegin() const;
    uint64_t GetNextEnd() const;
    /// Due times of the four phase entries (0 while not placed).
    struct SPhaseDues
    {
        uint64_t preroll = 0, begin = 0, end = 0, release = 0;
    };
    SPhaseDues GetPhaseDues() const;
    /// Due times of the secondary actions in list order (0 while not placed).
    std::vector<uint64_t> GetSecondaryDues() const;

    // --- schedule --------------------------------------------------------------------------

    /// The scheduling pass; `trigger` is the entry that just fired (null for none).
    void Schedule(const std::shared_ptr<CTimeline_Timer>& trigger);
    /// Takes the four phase entries off the list and drops them.
    void CancelPhaseEntries();
    /// Gives the event a system name no other event of the configuration has (ten attempts).
    void MakeUniqueSysN();
    /// Appends a command from the event to every component of the editor's drag list that is a
    /// GPI, a crosspoint node or a signal, with the first command it offers to a timeline event.
    virtual void AddDroppedCommands();
    /// The same for the components given.
    void AddDroppedCommands(const std::vector<CMatrix_Component*>& dragged);

    /// The archive layout without the component base (old layouts of version 0 and 1 included).
    void SerializeFields(CxArchive& ar);
    /// The state record (after the component base); after loading the event collects its
    /// secondary actions and schedules.
    void SerializeState(CArchive& ar);
    /// The diagnostic dump.
    void Trace() const;

    // --- ITimelineEvent --------------------------------------------------------------------

    CMatrix_Component* GetEventComponent() override { return this; }
    std::vector<CMatrix_Component*> GetChannels() const override;
    bool AddChannel(CMatrix_Component* channel) override;
    bool RemoveChannel(CMatrix_Component* channel) override;
    bool HasShortId() const override { return !m_SystemName.empty(); }
    void GenerateShortId() override { MakeUniqueSysN(); }
    /// Rebuilds the secondary actions from the bin and schedules.
    void CollectSecondaries() override;

    // --- component -------------------------------------------------------------------------

    /// "Event".
    std::string GetTypeName() const override;
    /// The name, "<NULL>" for none.
    std::string GetDisplayName() const override;
    /// "%s \"%s\" %s (Channel: \"%s\")": system name, name, serial, channel.
    std::string GetDescription() const override;
    std::string GetShortName() const override;
    void Serialize(CArchive& ar) override;
    /// Runs a phase or a secondary action, then schedules.
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer) override;
    CMatrix_ComponentCommandArray* GetCommandArray() override { return &m_Commands; }
    CMatrix_ComponentCommand* CreateCommand(CMatrix_Component* target, const std::string& name) override;
    /// Node 4139 with the fields, the channels, the rules and the bin's entries.
    void ExportExpress(CExpressNode* parent) override;
    /// Takes the phase entries off the list first, then the owned parts go with the event.
    void Delete() override;

private:
    /// Runs the bin's entries for the event with a phase code; nothing without a bin.
    void RunStorage(int32_t code);
    void RunPhase(int32_t phase);
    void DeleteSecondaries();
    /// Reads the layout of versions 0 and 1.
    void ReadFirstLayout(CxArchive& ar, uint8_t version);
    void ReadChannelsOfVersion(CxArchive& ar, uint8_t version);
    STimelineScheduleInput ScheduleInput() const;
    /// Deletes the owned parts (deferred), leaving the arrays empty.
    void DeleteOwnedParts();

    // Guarded by m_ScheduleLock.
    std::shared_ptr<CTimeline_Timer> m_PrerollEntry;
    std::shared_ptr<CTimeline_Timer> m_BeginEntry;
    std::shared_ptr<CTimeline_Timer> m_EndEntry;
    std::shared_ptr<CTimeline_Timer> m_ReleaseEntry;
    std::vector<std::unique_ptr<CTimeline_Secondary>> m_Secondaries;
    SOccurrenceInterval m_NextOccurrence;
    mutable std::mutex m_ScheduleLock;

    int32_t m_OldAction = 0;
    CComponentPointer<CMatrix_StorageBin> m_Storage{this, eeComponentPointer_Watch};
    CMatrix_ComponentCommandArray m_Commands{this};
    uint64_t m_CreatorReference = 0;
    std::string m_Nick;
    std::string m_SystemName;
    std::string m_Name;
    std::string m_Comment;
    std::string m_Text2;
    bool m_bFlag1 = false;
    int32_t m_Value = 0;
    bool m_bFlag2 = false;
    std::string m_Text3;
    CComponentPointerArray<CTimeline_Channel> m_Channels{this, eeComponentPointer_Watch};
    int32_t m_ActionConflict = 0;
    int32_t m_ActionBegin = 0;
    int32_t m_ActionEnd = 0;
    int32_t m_ActionRelease = 0;
    uint64_t m_Preroll = 0;
    uint64_t m_Holdoff = 0;
    CComponentPointerArray<CTimeline_Occurrence> m_Occurrences{this, eeComponentPointer_Plain};
    CComponentPointerArray<CTimeline_Occurrence> m_Exclusions{this, eeComponentPointer_Plain};
    CComponentPointerArray<CTimeline_ModifiedOccurrence> m_Modified{this, eeComponentPointer_Plain};
};

/// Where MakeUniqueSysN takes its random bytes (getrandom; tests set their own). Null puts the
/// kernel's back; returns the source before.
using TimelineRandomSource = void (*)(uint8_t* bytes, size_t count);
TimelineRandomSource SetTimelineRandomSource(TimelineRandomSource source);

/// The classes an event owns in its files and transfers: occurrences, modified occurrences, the
/// bin and its entries, and commands.
void AddTimelineOwnedClasses(CxArchive& ar);
/// Installs the timeline classes in the timeline services (scheduled events, channels, the
/// reporting channel).
void InstallTimelineEventServices();
