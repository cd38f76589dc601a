/*
 * Implements a scheduled event: it works out when its next occurrence starts and ends, keeps timer
 * entries for those moments, and runs stored commands when they fire. Schedule turns the
 * occurrence rule into up to four phase moments and sets the phase and secondary entries; a firing
 * entry comes back through OnTimelineEvent, which runs the phase and then calls Schedule again for
 * the following occurrence. m_ScheduleLock guards the entries, the secondaries and the next
 * occurrence; where the storage section is needed too, it is taken first. Further methods load,
 * save, export and trace the event.
 */
#include "timing/timeline_event.h"

#include <sys/random.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "comm/express.h"
#include "core/archive_version.h"
#include "core/block_allocator.h"
#include "core/cx_archive.h"
#include "core/precise_clock.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "core/utility.h"
#include "document/drag_components.h"
#include "engine/queued.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "model/storage_seam.h"
#include "storage/storage_bin.h"
#include "storage/stored_entries.h"
#include "timing/count_timer.h"
#include "timing/gpi.h"
#include "timing/timeline_channel.h"
#include "timing/timeline_timer.h"

MV_IMPLEMENT_SERIAL(CTimeline_Event, CMatrix_Component, 17)

namespace timeline_event_detail {

// Panel element tree: node kinds and field tags.
enum : uint16_t
{
    eeTag_Event = 4139,
    eeTag_Name = 8481,
    eeTag_Comment = 8483,
    eeTag_Nick = 8496,
    eeTag_ActionBegin = 8501,
    eeTag_ActionEnd = 8502,
    eeTag_ActionConflict = 8503,
    eeTag_Holdoff = 8504,
    eeTag_CreatorReference = 8510,
    eeTag_Channel = 8511,
    eeTag_Reserved = 8512,
    eeTag_Preroll = 8522,
    eeTag_Channels = 8526,
    eeTag_PhaseLetters = 8530,
    eeTag_ActionRelease = 8543,
    eeTag_Value = 8546,
    eeTag_SystemName = 8557,
    eeTag_Text2 = 8610,
    eeTag_Text3 = 8611,
    eeTag_Flag2 = 16426,
    eeTag_Flag1 = 16429,
    eeTag_Occurrences = 8213,
    eeTag_Exclusions = 8214,
    eeTag_Storage = 8215,
    eeTag_StoredEntry = 8216,
    eeTag_StoredText = 8477,
    eeTag_Modified = 8217,
};

/// Marker of a 64-bit calendar time in the class library's archive form.
constexpr uint32_t kWideCalendarTime = 0x8000000Au;
/// The scheduling pass looks from 1 ms ahead of now.
constexpr uint64_t kLookAhead = 10'000;
constexpr int kSysNAttempts = 10;

// These values index the label, order, blocking and moment arrays, and PhaseOfCode gets them by
// subtracting the first trigger code, so their sequence must match both the arrays and the codes
// 201 to 204.
enum EPhase : int
{
    ePreroll,
    eBegin,
    eEnd,
    eRelease,
    ePhaseCount
};
constexpr const char* kPhaseLabels[ePhaseCount] = {"Preroll", "Begin", "End", "Release"};
constexpr int32_t kPhaseOrders[ePhaseCount] = {CTimeline_Event::kPrerollOrder, CTimeline_Event::kBeginOrder,
                                               CTimeline_Event::kEndOrder, CTimeline_Event::kReleaseOrder};
/// The phase whose entry, having fired, leaves this phase's entry alone in the pass it triggers.
constexpr EPhase kBlockedBy[ePhaseCount] = {eRelease, eEnd, eBegin, eEnd};

using SPhaseMoments = uint64_t[ePhaseCount];

/// The phase moments of an occurrence; all 0 for none.
void PhaseMoments(const SOccurrenceInterval& occurrence, uint64_t preroll, uint64_t holdoff, SPhaseMoments& out)
{
    std::fill(out, out + ePhaseCount, 0);
    if (occurrence.IsNone())
        return;
    // The interval of an occurrence takes in preroll and holdoff. For 100 to 200 with preroll 10
    // and holdoff 20, the phases Preroll, Begin, End and Release fall at 100, 110, 180 and 200.
    // Without preroll or holdoff the phase in question gets 0, which Schedule takes as no entry,
    // and RunPhase then runs it together with Begin or End.
    out[ePreroll] = preroll ? occurrence.begin : 0;
    out[eBegin] = occurrence.begin + preroll;
    out[eRelease] = holdoff ? occurrence.end : 0;
    // The comparison keeps the unsigned subtraction from wrapping to a huge moment when the
    // holdoff exceeds the end.
    out[eEnd] = occurrence.end > holdoff ? occurrence.end - holdoff : 0;
}

/// The phase of a trigger code 201..204, or -1.
int PhaseOfCode(int32_t code)
{
    return code >= eeTimelinePhase_Preroll && code <= eeTimelinePhase_Release ? code - eeTimelinePhase_Preroll : -1;
}

/// A calendar time of the class library's archive form as a precise time (0 for none).
uint64_t ReadCalendarTime(CxArchive& ar)
{
    uint32_t narrow = 0;
    ar >> narrow;
    // The short form is a signed 32-bit count of seconds. The marker in its place says that a
    // 64-bit count follows, which must then be read to keep the stream in step. Zero and negative
    // counts come back as 0, so the caller cannot tell a time before the epoch from no time.
    int64_t seconds = static_cast<int32_t>(narrow);
    if (narrow == kWideCalendarTime)
        ar >> seconds;
    if (seconds <= 0)
        return 0;
    const auto unsignedSeconds = static_cast<uint64_t>(seconds);
    // Bounds the count so that neither the multiplication nor adding the epoch can overflow 64
    // bits; a larger count is treated as a bad archive.
    if (unsignedSeconds > (UINT64_MAX - kUnixEpochTicks) / kTicksPerSecond)
        ar.ThrowArchive(CArchiveException::badSchema);
    return kUnixEpochTicks + unsignedSeconds * kTicksPerSecond;
}

/// Random bytes from the kernel, the standard generator when that fails.
void DefaultRandom(uint8_t* bytes, size_t count)
{
    // getrandom may fail or deliver fewer bytes than asked for; in both cases the whole buffer is
    // filled from std::rand, not just the rest.
    if (::getrandom(bytes, count, 0) == static_cast<ssize_t>(count))
        return;
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(std::rand());
}

TimelineRandomSource g_Random = &DefaultRandom;

/// A candidate system name: two capitals and six digits from eight random bytes, cut to `length`.
std::string SysNCandidate(size_t length)
{
    // Bytes 27, 0 and 13 at the front give 'B', 'A' and '3'. The final resize cuts the eight
    // characters down; the lengths in use, 4 to 7, stay within them.
    uint8_t bytes[8] = {};
    g_Random(bytes, sizeof bytes);
    std::string text(8, ' ');
    for (size_t i = 0; i < 8; ++i)
        text[i] = i < 2 ? static_cast<char>('A' + bytes[i] % 26) : static_cast<char>('0' + bytes[i] % 10);
    text.resize(length);
    return text;
}

/// Owned arrays: count, then each object in full.
template <class T>
void SerializeOwned(CxArchive& ar, CComponentPointerArray<T>& items)
{
    if (ar.IsStoring())
    {
        ar.WriteCount(static_cast<uint64_t>(items.GetSize()));
        for (const auto& slot : items)
            ar.WriteObject(slot.Get());
        return;
    }
    // Loading replaces what the array held, deleting the old objects first. Null records are
    // dropped, so the array can end up shorter than the stored count.
    items.DeleteAll();
    const uint64_t count = ar.ReadCount(2);
    for (uint64_t i = 0; i < count; ++i)
        if (auto* item = static_cast<T*>(ar.ReadOwnedObject(T::GetThisClass())))
            items.Add(item);
}

/// Hands every owned component to the deferred deletion and empties the array.
template <class T>
void DeleteOwned(CComponentPointerArray<T>& items)
{
    // The pointers are copied out and the array emptied before the first Delete call, so the array
    // does not refer to a component that is already being deleted, whatever Delete sets off.
    std::vector<T*> owned;
    for (const auto& slot : items)
        if (T* item = slot.Get())
            owned.push_back(item);
    items.RemoveAll();
    for (T* item : owned)
        item->Delete();
}

std::string Highlighted(uint64_t moment, bool placed)
{
    const std::string text = FormatDateTime(moment);
    return placed ? "~CB" + text + "~CC" : text;
}

}  // namespace timeline_event_detail

namespace ted = timeline_event_detail;

TimelineRandomSource SetTimelineRandomSource(TimelineRandomSource source)
{
    return std::exchange(ted::g_Random, source ? source : &ted::DefaultRandom);
}

CTimeline_Secondary::CTimeline_Secondary(CComponent* owner, CMatrix_StoreSecondaryCommand* storedEntry,
                                         int32_t triggerCode, int64_t offsetTicks)
    : stored(owner, eeComponentPointer_Refer), trigger(triggerCode), offset(offsetTicks)
{
    stored = storedEntry;
}

// --- construction ------------------------------------------------------------------------------

CTimeline_Event::~CTimeline_Event()
{
    // Timer entries go first, because a firing reads the storage, occurrences and secondaries that
    // are taken apart below. After Delete() the lists are already empty and these steps find
    // nothing left to do.
    CancelPhaseEntries();
    DeleteSecondaries();
    m_Occurrences.DeleteAll();
    m_Exclusions.DeleteAll();
    m_Modified.DeleteAll();
    for (int i = 0; i < m_Commands.GetSize(); ++i)
        delete m_Commands.GetAt(i);
    m_Commands.RemoveAll();
    if (CMatrix_StorageBin* bin = m_Storage.Get())
    {
        // The member is cleared before the bin is deleted, so that nothing reached from Delete can
        // find the dying bin through this event.
        m_Storage.Reset();
        bin->Delete();
    }
}

void* CTimeline_Event::operator new(size_t size) { return AllocateFromBlocks<CTimeline_Event, kPoolBlock>(size); }

void CTimeline_Event::operator delete(void* pointer, size_t size)
{
    FreeToBlocks<CTimeline_Event, kPoolBlock>(pointer, size);
}

void CTimeline_Event::DeleteOwnedParts()
{
    ted::DeleteOwned(m_Occurrences);
    ted::DeleteOwned(m_Exclusions);
    ted::DeleteOwned(m_Modified);
    ted::DeleteOwned(m_Commands);
    if (CMatrix_StorageBin* bin = m_Storage.Get())
    {
        m_Storage.Reset();
        bin->Delete();
    }
}

void CTimeline_Event::Delete()
{
    CancelPhaseEntries();
    DeleteSecondaries();
    DeleteOwnedParts();
    CMatrix_Component::Delete();
}

// --- fields --------------------------------------------------------------------------------------

void CTimeline_Event::SetActions(int32_t conflict, int32_t begin, int32_t end, int32_t release)
{
    m_ActionConflict = conflict;
    m_ActionBegin = begin;
    m_ActionEnd = end;
    m_ActionRelease = release;
}

void CTimeline_Event::SetPrerollAndHoldoff(uint64_t preroll, uint64_t holdoff)
{
    m_Preroll = preroll;
    m_Holdoff = holdoff;
}

CTimeline_Channel* CTimeline_Event::GetChannel() const
{
    for (const auto& slot : m_Channels)
        if (CTimeline_Channel* channel = slot.Get())
            return channel;
    return nullptr;
}

void CTimeline_Event::AddOccurrence(CTimeline_Occurrence* occurrence)
{
    if (occurrence)
        m_Occurrences.Add(occurrence);
}

void CTimeline_Event::AddExclusion(CTimeline_Occurrence* occurrence)
{
    if (occurrence)
        m_Exclusions.Add(occurrence);
}

void CTimeline_Event::AddModifiedOccurrence(CTimeline_ModifiedOccurrence* record)
{
    if (!record)
        return;
    // Keeps the records sorted by planned begin, with a new one behind those of equal begin. For
    // begins 10, 20, 20, 30 a record of 20 gets index 3. An empty slot also ends the search.
    int index = 0;
    while (index < m_Modified.GetSize() && m_Modified.GetAt(index) &&
           m_Modified.GetAt(index)->GetPlannedBegin() <= record->GetPlannedBegin())
        ++index;
    // The added empty slot makes room, and the loop runs from the back so that each record is
    // moved up before its place is overwritten.
    m_Modified.Add(nullptr);
    for (int i = m_Modified.GetSize() - 1; i > index; --i)
        m_Modified.SetAt(i, m_Modified.GetAt(i - 1));
    m_Modified.SetAt(index, record);
}

bool CTimeline_Event::RemoveOccurrence(CTimeline_Occurrence* occurrence, bool exclusion)
{
    CComponentPointerArray<CTimeline_Occurrence>& list = exclusion ? m_Exclusions : m_Occurrences;
    const int index = occurrence ? list.IndexOf(occurrence) : -1;
    if (index < 0)
        return false;
    // RemoveAt takes the occurrence out of the list without deleting it here, so the caller is
    // responsible for it once true is returned.
    list.RemoveAt(index);
    return true;
}

std::vector<CTimeline_ModifiedOccurrence*> CTimeline_Event::TakeModifiedOccurrences()
{
    // Hands the records to the caller, who must delete them or give them back with
    // AppendModifiedOccurrence. That method adds at the end without sorting, so they have to come
    // back in ascending order of planned begin.
    std::vector<CTimeline_ModifiedOccurrence*> taken;
    for (const auto& slot : m_Modified)
        if (CTimeline_ModifiedOccurrence* record = slot.Get())
            taken.push_back(record);
    m_Modified.RemoveAll();
    return taken;
}

void CTimeline_Event::AppendModifiedOccurrence(CTimeline_ModifiedOccurrence* record)
{
    if (record)
        m_Modified.Add(record);
}

void CTimeline_Event::ClearChannels() { m_Channels.RemoveAll(); }

CMatrix_StorageBin* CTimeline_Event::FindStorage() const { return m_Storage.Get(); }

CMatrix_StorageBin* CTimeline_Event::GetStorage()
{
    // The lock spans the test and the creation, so two threads asking at once cannot each make a
    // bin.
    std::lock_guard section(GetStorageSection());
    if (CMatrix_StorageBin* bin = m_Storage.Get())
        return bin;
    auto* bin = new CMatrix_StorageBin(GetCommissioner());
    m_Storage = bin;
    return bin;
}

uint64_t CTimeline_Event::GetNextBegin() const
{
    // Schedule sets m_NextOccurrence from the next occurrence it found. The time is that of the
    // Begin phase, so a preroll starts earlier than this; 0 means there was none.
    std::lock_guard lock(m_ScheduleLock);
    return m_NextOccurrence.begin;
}

uint64_t CTimeline_Event::GetNextEnd() const
{
    std::lock_guard lock(m_ScheduleLock);
    return m_NextOccurrence.end;
}

CTimeline_Event::SPhaseDues CTimeline_Event::GetPhaseDues() const
{
    auto due = [](const std::shared_ptr<CTimeline_Timer>& entry) {
        return entry && entry->IsListed() ? entry->GetDueTime() : 0;
    };
    std::lock_guard lock(m_ScheduleLock);
    return {due(m_PrerollEntry), due(m_BeginEntry), due(m_EndEntry), due(m_ReleaseEntry)};
}

std::vector<uint64_t> CTimeline_Event::GetSecondaryDues() const
{
    std::lock_guard lock(m_ScheduleLock);
    std::vector<uint64_t> dues;
    for (const auto& secondary : m_Secondaries)
        dues.push_back(secondary->entry && secondary->entry->IsListed() ? secondary->entry->GetDueTime() : 0);
    return dues;
}

// --- ITimelineEvent ------------------------------------------------------------------------------

std::vector<CMatrix_Component*> CTimeline_Event::GetChannels() const
{
    std::vector<CMatrix_Component*> channels;
    for (const auto& slot : m_Channels)
        if (CTimeline_Channel* channel = slot.Get())
            channels.push_back(channel);
    return channels;
}

bool CTimeline_Event::AddChannel(CMatrix_Component* channel)
{
    auto* timelineChannel = DynamicDowncast<CTimeline_Channel>(channel);
    if (!timelineChannel || m_Channels.IndexOf(timelineChannel) >= 0)
        return false;
    m_Channels.Add(timelineChannel);
    return true;
}

bool CTimeline_Event::RemoveChannel(CMatrix_Component* channel)
{
    const int index = channel ? m_Channels.IndexOf(channel) : -1;
    if (index < 0)
        return false;
    m_Channels.RemoveAt(index);
    return true;
}

void CTimeline_Event::MakeUniqueSysN()
{
    CMatrix* root = GetMatrix();
    auto taken = [&](const std::string& candidate) {
        if (!root)
            return false;
        for (CMatrix_Component* component : root->GetTimelineEvents())
            if (auto* other = DynamicDowncast<CTimeline_Event>(component);
                other && other != this && other->m_SystemName == candidate)
                return true;
        return false;
    };
    for (int attempt = 0; attempt < ted::kSysNAttempts; ++attempt)
    {
        // The division makes the name longer after three failures: tries 0 to 2 use 4 characters,
        // 3 to 5 use 5, 6 to 8 use 6 and try 9 uses 7. When ten candidates are taken, the present
        // name stays.
        std::string candidate = ted::SysNCandidate(static_cast<size_t>(attempt / 3 + 4));
        if (!taken(candidate))
        {
            m_SystemName = std::move(candidate);
            return;
        }
    }
}

// --- secondary actions and the schedule ----------------------------------------------------------

void CTimeline_Event::DeleteSecondaries()
{
    std::vector<std::unique_ptr<CTimeline_Secondary>> gone;
    {
        // Swapping the list out keeps the lock short: the timers are released after it is given
        // up, and a firing that comes in meanwhile no longer finds its secondary in the list.
        std::lock_guard lock(m_ScheduleLock);
        gone.swap(m_Secondaries);
    }
    for (auto& secondary : gone)
        ReleaseTimelineTimer(secondary->entry);
}

void CTimeline_Event::CollectSecondaries()
{
    {
        std::lock_guard section(GetStorageSection());
        // This takes m_ScheduleLock by itself, so it has to run before that lock is taken further
        // down. The storage section stays held over the whole rebuild, so GetStorage cannot put in
        // a bin meanwhile.
        DeleteSecondaries();
        std::vector<std::unique_ptr<CTimeline_Secondary>> collected;
        if (CMatrix_StorageBin* bin = m_Storage.Get())
            for (int i = 0; i < bin->GetStoreEntryCount(); ++i)
            {
                // A stored entry becomes a secondary if it is a secondary command aimed at a
                // CTimer, has the event trigger kind and carries the command text "End At" in any
                // letter case. Other entries stay out of this list.
                auto* stored = DynamicDowncast<CMatrix_StoreSecondaryCommand>(bin->GetStoreEntry(i));
                const CMatrix_ComponentCommand* command = stored ? stored->GetCommand() : nullptr;
                auto* timer = stored ? DynamicDowncast<CTimer>(stored->GetComponent()) : nullptr;
                if (!command || !timer || command->GetTriggerType() != kStoreEventKind ||
                    !EqualsNoCase(command->GetCommandText(), "End At"))
                    continue;
                // The timer has to start its countdown length before the phase in order to end on
                // it: 30 seconds give -30 * kTicksPerSecond. The cast comes before the minus, so
                // the negation is done in signed 64-bit arithmetic.
                const int64_t offset = -static_cast<int64_t>(timer->GetCountdown()) * int64_t{kTicksPerSecond};
                collected.push_back(
                    std::make_unique<CTimeline_Secondary>(this, stored, command->GetTriggerEvent(), offset));
            }
        std::lock_guard lock(m_ScheduleLock);
        m_Secondaries = std::move(collected);
    }
    // Called after the block so that both locks are free again; Schedule takes m_ScheduleLock
    // itself and gives the new secondaries their entries.
    Schedule(nullptr);
}

SOccurrenceInterval CTimeline_Event::FindOccurrence(uint64_t t) const
{
    const STimelineScheduleInput input = ScheduleInput();
    if (!input.rule)
        return {};
    // A single occurrence comes back even once it has ended.
    const SOccurrenceInterval current = FindOccurrences(input, t).current;
    return !current.IsNone() && current.end >= t ? current : SOccurrenceInterval{};
}

STimelineScheduleInput CTimeline_Event::ScheduleInput() const
{
    STimelineScheduleInput input;
    // The first occurrence is the rule that the schedule follows; callers must test it for null.
    // The input holds plain pointers into the event's lists, so it must not outlive a change to
    // them.
    input.rule = m_Occurrences.GetAt(0);
    for (const auto& slot : m_Modified)
        if (const CTimeline_ModifiedOccurrence* record = slot.Get())
            input.modifications.push_back(record);
    input.preroll = m_Preroll;
    input.holdoff = m_Holdoff;
    return input;
}

void CTimeline_Event::Schedule(const std::shared_ptr<CTimeline_Timer>& trigger)
{
    // Looking from slightly ahead keeps a moment that has just fired from being chosen again in
    // the pass it triggers.
    const uint64_t t = GetPreciseTime() + ted::kLookAhead;
    const STimelineScheduleInput input = ScheduleInput();
    const STimelineOccurrences found = input.rule ? FindOccurrences(input, t) : STimelineOccurrences{};
    ted::SPhaseMoments current, next, chosen;
    ted::PhaseMoments(found.current, m_Preroll, m_Holdoff, current);
    ted::PhaseMoments(found.next, m_Preroll, m_Holdoff, next);
    // Each phase is chosen by itself, because an occurrence may be half over. If the current one
    // began at 11:50 and ends at 12:10, a pass at 12:00 takes End from it but Begin from the next
    // one.
    for (int phase = 0; phase < ted::ePhaseCount; ++phase)
        chosen[phase] = current[phase] >= t ? current[phase] : next[phase];

    std::lock_guard lock(m_ScheduleLock);
    m_NextOccurrence = {next[ted::eBegin], next[ted::eEnd]};
    std::shared_ptr<CTimeline_Timer>* entries[ted::ePhaseCount] = {&m_PrerollEntry, &m_BeginEntry, &m_EndEntry,
                                                                   &m_ReleaseEntry};
    bool placed[ted::ePhaseCount] = {};
    for (int phase = 0; phase < ted::ePhaseCount; ++phase)
    {
        std::shared_ptr<CTimeline_Timer>& entry = *entries[phase];
        // After Begin has fired, the End entry keeps the due time it has; after End, Begin and
        // Release keep theirs, and after Release, Preroll does. The test for a trigger matters:
        // without it a null trigger would equal an entry not yet made and block the phase.
        const bool blocked = trigger && trigger == *entries[ted::kBlockedBy[phase]];
        // Skipping a phase leaves an existing entry as it was; withdrawing entries is the work of
        // CancelPhaseEntries.
        if (chosen[phase] == 0 || chosen[phase] < t || blocked)
            continue;
        // Entries are made on first need and then moved from one occurrence to the next, so
        // OnTimelineEvent can recognise a phase by comparing pointers.
        if (!entry)
            entry = CTimeline_Timer::Create(this, ted::kPhaseLabels[phase]);
        placed[phase] = entry->SetDueTimeAndOrder(chosen[phase], ted::kPhaseOrders[phase]);
    }
    const bool traced = IsFormattedTraceOn();  // a load schedules thousands: no texts for nothing
    if (traced)
        TracePlain("\v  Next Occurrence: %s / %s / %s / %s - %s %s\v",
                   ted::Highlighted(chosen[ted::ePreroll], placed[ted::ePreroll]).c_str(),
                   ted::Highlighted(chosen[ted::eBegin], placed[ted::eBegin]).c_str(),
                   ted::Highlighted(chosen[ted::eEnd], placed[ted::eEnd]).c_str(),
                   ted::Highlighted(chosen[ted::eRelease], placed[ted::eRelease]).c_str(), m_SystemName.c_str(),
                   GetShortName().c_str());

    for (const auto& secondary : m_Secondaries)
    {
        CMatrix_StoreSecondaryCommand* stored = secondary->stored.Get();
        const int phase = ted::PhaseOfCode(secondary->trigger);
        // A secondary that has an entry moves together with its phase: if the phase was blocked or
        // not placed in this pass, the entry stays. One without an entry, as after
        // CollectSecondaries, is placed regardless, since its phase entry may already stand at the
        // right time.
        if (!stored || phase < 0 || (secondary->entry && !placed[phase]))
            continue;
        const uint64_t moment = chosen[phase];
        // A negative offset wraps when cast to unsigned, and the addition wraps back: 1000 with
        // offset -300 gives 700. A due time already behind `t` is skipped, so a timer needing 30
        // seconds is not started when 20 are left.
        const uint64_t due = moment + static_cast<uint64_t>(secondary->offset);
        if (moment == 0 || due < t)
            continue;
        CMatrix_Component* target = stored->GetComponent();
        const std::string targetText = target ? target->GetShortName() : std::string("<NULL>");
        if (!secondary->entry)
            secondary->entry =
                CTimeline_Timer::Create(this, FormatPrintf("Secondary - %s %s", ted::kPhaseLabels[phase], targetText.c_str()));
        const bool moved = secondary->entry->SetDueTimeAndOrder(due, kSecondaryOrder);
        if (traced)
            TracePlain("\v  Next Secondary:  %s - %s, %s\v", ted::Highlighted(due, moved).c_str(),
                       GetShortName().c_str(), targetText.c_str());
    }
}

void CTimeline_Event::CancelPhaseEntries()
{
    // The entries are moved out under the lock and released after it, as in DeleteSecondaries.
    // With the members null, the next Schedule makes new ones.
    std::shared_ptr<CTimeline_Timer> entries[ted::ePhaseCount];
    {
        std::lock_guard lock(m_ScheduleLock);
        entries[ted::ePreroll] = std::move(m_PrerollEntry);
        entries[ted::eBegin] = std::move(m_BeginEntry);
        entries[ted::eEnd] = std::move(m_EndEntry);
        entries[ted::eRelease] = std::move(m_ReleaseEntry);
    }
    for (auto& entry : entries)
        ReleaseTimelineTimer(entry);
}

void CTimeline_Event::RunStorage(int32_t code)
{
    if (CMatrix_StorageBin* bin = m_Storage.Get())
        bin->OnTimelinePhase(this, kStoreEventKind, code, 0);
}

void CTimeline_Event::RunPhase(int32_t phase)
{
    switch (phase)
    {
    case ted::ePreroll: RunStorage(eeTimelinePhase_Preroll); break;
    case ted::eBegin:
        // With no preroll there is no Preroll entry, so its stored commands run here, before those
        // of Begin.
        if (m_Preroll == 0)
            RunStorage(eeTimelinePhase_Preroll);
        RunStorage(eeTimelinePhase_Begin);
        break;
    case ted::eEnd:
        // The code for the chosen end action runs before the general End code. Values other than 1
        // and 2 add nothing.
        if (m_ActionEnd == 1 || m_ActionEnd == 2)
            RunStorage(m_ActionEnd == 1 ? eeTimelinePhase_EndAction1 : eeTimelinePhase_EndAction2);
        RunStorage(eeTimelinePhase_End);
        // No holdoff means no Release entry, so Release follows at once. With end action 1,
        // release action 2 and no holdoff, the codes run are EndAction1, End, ReleaseAction2,
        // Release.
        if (m_Holdoff == 0)
            RunPhase(ted::eRelease);
        break;
    case ted::eRelease:
        if (m_ActionRelease == 1 || m_ActionRelease == 2)
            RunStorage(m_ActionRelease == 1 ? eeTimelinePhase_ReleaseAction1 : eeTimelinePhase_ReleaseAction2);
        RunStorage(eeTimelinePhase_Release);
        break;
    default: break;
    }
}

void CTimeline_Event::OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer)
{
    if (!timer)
        return;
    // The texts are made now because Schedule below can give the same entry its next due time,
    // after which the fired moment could no longer be read.
    const std::string when = FormatDateTime(timer->GetDueTime());
    const std::string what = timer->Describe();
    PostInformationLine(FormatPrintf("Event: %s - %s", when.c_str(), what.c_str()));
    TraceHighlighted("\v>>>> %s - %s\v", when.c_str(), what.c_str());

    int phase = -1;
    // Stored commands are gathered under the lock but recalled after it, so that a command which
    // leads back into this event can take m_ScheduleLock.
    std::vector<CMatrix_StoreSecondaryCommand*> secondaries;
    {
        std::lock_guard lock(m_ScheduleLock);
        const std::shared_ptr<CTimeline_Timer>* entries[ted::ePhaseCount] = {&m_PrerollEntry, &m_BeginEntry,
                                                                             &m_EndEntry, &m_ReleaseEntry};
        for (int i = 0; i < ted::ePhaseCount; ++i)
            if (timer == *entries[i])
                phase = i;
        if (phase < 0)
            for (const auto& secondary : m_Secondaries)
                if (secondary->entry == timer)
                    if (CMatrix_StoreSecondaryCommand* stored = secondary->stored.Get())
                        secondaries.push_back(stored);
    }
    if (phase >= 0)
        RunPhase(phase);
    for (CMatrix_StoreSecondaryCommand* stored : secondaries)
        stored->Recall(this, nullptr, 0);
    // Comes last so that the next occurrence is set after the commands of this one have run. A
    // secondary entry passed as the trigger blocks no phase, since it is compared with phase
    // entries.
    Schedule(timer);
}

// --- commands ------------------------------------------------------------------------------------

CMatrix_ComponentCommand* CTimeline_Event::CreateCommand(CMatrix_Component* target, const std::string& name)
{
    return m_Commands.AppendNew(this, target, name);
}

void CTimeline_Event::AddDroppedCommands()
{
    std::vector<CMatrix_Component*> dragged;
    DragPosition position = GetFirstDragPosition();
    while (CDragComponent* entry = GetNextDragComponent(position))
        dragged.push_back(entry->GetComponent());
    AddDroppedCommands(dragged);
}

void CTimeline_Event::AddDroppedCommands(const std::vector<CMatrix_Component*>& dragged)
{
    for (CMatrix_Component* component : dragged)
    {
        if (!DynamicDowncast<CGpi>(component) && !DynamicDowncast<CmNode>(component) &&
            !DynamicDowncast<CmSignal>(component))
            continue;
        std::string names;
        if (component->GetCommandNames(this, names) && !names.empty())
            CreateCommand(component, FirstCommandName(names));
    }
}

// --- texts ---------------------------------------------------------------------------------------

std::string CTimeline_Event::GetTypeName() const { return "Event"; }

std::string CTimeline_Event::GetDisplayName() const { return m_Name.empty() ? "<NULL>" : m_Name; }

std::string CTimeline_Event::GetShortName() const { return GetDisplayName(); }

std::string CTimeline_Event::GetDescription() const
{
    const CTimeline_Channel* channel = GetChannel();
    return FormatPrintf("%s \"%s\" %s (Channel: \"%s\")", m_SystemName.c_str(), GetDisplayName().c_str(),
                        GetRsn().Format().c_str(), channel ? channel->GetDisplayName().c_str() : "<Unknown Channel>");
}

void CTimeline_Event::Trace() const
{
    const CTimeline_Channel* channel = GetChannel();
    TraceHighlighted("\vScheduled Event:\v");
    TraceHighlighted("\v Nick: %s\v", m_Nick.c_str());
    TraceHighlighted("\v SysN: %s\v", m_SystemName.c_str());
    TraceHighlighted("\v Name: %s\v", m_Name.c_str());
    if (channel)
        TraceHighlighted("\v Channel: %s\v", channel->GetName().c_str());
    else
        TraceHighlighted("\v Channel: {missing}\v");
    TraceHighlighted("\v Action Begin:    %d\v", m_ActionBegin);
    TraceHighlighted("\v Action End:      %d\v", m_ActionEnd);
    TraceHighlighted("\v Action Release:  %d\v", m_ActionRelease);
    TraceHighlighted("\v Action Conflict: %d\v", m_ActionConflict);
    // The %d takes an int, so just the low 32 bits are printed: a holdoff of 4294967301 shows as
    // 5.
    TraceHighlighted("\v Holdoff: %d\v", static_cast<int32_t>(static_cast<uint32_t>(m_Holdoff)));
    TraceHighlighted("\r\n Occurrences:\v");
    for (const auto& slot : m_Occurrences)
        if (const CTimeline_Occurrence* occurrence = slot.Get())
            occurrence->Trace();
    TraceHighlighted("\r\n Exclusions:\v");
    for (const auto& slot : m_Exclusions)
        if (const CTimeline_Occurrence* occurrence = slot.Get())
            occurrence->Trace();
    TraceHighlighted("\r\n Modified:\v");
    for (const auto& slot : m_Modified)
        if (const CTimeline_ModifiedOccurrence* record = slot.Get())
            record->Trace();
    TraceHighlighted("\v\r\n");
}

void CTimeline_Event::ExportExpress(CExpressNode* parent)
{
    if (!parent)
        return;
    auto* node = new CExpressNode(parent, ted::eeTag_Event, this);
    node->AddText(ted::eeTag_Name, m_Name);
    node->AddText(ted::eeTag_Nick, m_Nick);
    node->AddText(ted::eeTag_SystemName, m_SystemName);
    node->AddText(ted::eeTag_Comment, m_Comment);
    node->AddText(ted::eeTag_Text2, m_Text2);
    node->AddByte(ted::eeTag_Flag1, m_bFlag1 ? 1 : 0);
    node->AddInteger(ted::eeTag_Value, m_Value);
    node->AddByte(ted::eeTag_Flag2, m_bFlag2 ? 1 : 0);
    node->AddText(ted::eeTag_Text3, m_Text3);
    node->AddComponentReference(ted::eeTag_Channel, GetChannel());
    auto* channels = new CExpressNode(node, ted::eeTag_Channels, this);
    for (CMatrix_Component* channel : GetChannels())
        channels->AddComponentReference(ted::eeTag_Channel, channel);
    node->AddInteger(ted::eeTag_ActionBegin, m_ActionBegin);
    node->AddInteger(ted::eeTag_ActionEnd, m_ActionEnd);
    node->AddInteger(ted::eeTag_ActionRelease, m_ActionRelease);
    node->AddInteger(ted::eeTag_ActionConflict, m_ActionConflict);
    node->AddQword(ted::eeTag_Holdoff, m_Holdoff);
    node->AddQword(ted::eeTag_Preroll, m_Preroll);
    node->AddInteger(ted::eeTag_Reserved, 0);
    if (m_CreatorReference != 0)
        node->AddQword(ted::eeTag_CreatorReference, m_CreatorReference);
    auto* occurrences = new CExpressNode(node, ted::eeTag_Occurrences, this);
    for (const auto& slot : m_Occurrences)
        if (CTimeline_Occurrence* occurrence = slot.Get())
            occurrence->ExportExpress(occurrences);
    auto* exclusions = new CExpressNode(node, ted::eeTag_Exclusions, this);
    for (const auto& slot : m_Exclusions)
        if (CTimeline_Occurrence* occurrence = slot.Get())
            occurrence->ExportExpress(exclusions);
    auto* modified = new CExpressNode(node, ted::eeTag_Modified, this);
    for (const auto& slot : m_Modified)
        if (CTimeline_ModifiedOccurrence* record = slot.Get())
            record->ExportExpress(modified);
    auto* storage = new CExpressNode(node, ted::eeTag_Storage, this);
    // Held to the end of the method, the same lock that GetStorage and CollectSecondaries take, as
    // the loop below walks the bin by index.
    std::lock_guard section(GetStorageSection());
    if (CMatrix_StorageBin* bin = m_Storage.Get())
    {
        CxFormatter_Scheduler formatter;
        for (int i = 0; i < bin->GetStoreEntryCount(); ++i)
            if (CMatrix_Store* entry = bin->GetStoreEntry(i))
            {
                auto* item = new CExpressNode(storage, ted::eeTag_StoredEntry, entry);
                std::string text;
                formatter.Format(text, entry);
                item->AddText(ted::eeTag_StoredText, text);
                // The letters come in the fixed order P, B, E, R: an entry triggered at Begin and
                // End gives "BE", one without phase flags an empty text.
                const uint32_t flags = entry->GetFlags();
                std::string letters;
                if (flags & eeStoreTrigger_Preroll)
                    letters += 'P';
                if (flags & eeStoreTrigger_Begin)
                    letters += 'B';
                if (flags & eeStoreTrigger_End)
                    letters += 'E';
                if (flags & eeStoreTrigger_Release)
                    letters += 'R';
                item->AddText(ted::eeTag_PhaseLetters, letters);
            }
    }
}

// --- stored forms --------------------------------------------------------------------------------

void CTimeline_Event::Serialize(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    SerializeFields(RequireConfigurationArchive(archive, "scheduled event"));
}

void CTimeline_Event::ReadFirstLayout(CxArchive& ar, uint8_t version)
{
    (void)version;
    // Versions 0 and 1 hold one begin, one end and a repeat count instead of a list, and these
    // become a single occurrence here. Channels and storage do not occur in this layout and keep
    // what they had.
    m_Name = ar.ReadString();
    m_Comment = ar.ReadString();
    const uint64_t begin = ted::ReadCalendarTime(ar);
    const uint64_t end = ted::ReadCalendarTime(ar);
    uint32_t count = 0;
    ar >> m_OldAction >> count;
    m_Commands.Serialize(ar, this);
    ted::DeleteOwned(m_Occurrences);
    auto* occurrence = new CTimeline_Occurrence(GetCommissioner());
    occurrence->SetBegin(begin);
    occurrence->SetEnd(end);
    occurrence->SetRepeatCount(count);
    m_Occurrences.Add(occurrence);
}

void CTimeline_Event::ReadChannelsOfVersion(CxArchive& ar, uint8_t version)
{
    m_Channels.RemoveAll();
    // Version 7 held a text here, which is read and dropped to reach the next field. Versions 8 to
    // 13 held one channel, later ones a list; before 7 nothing is read and the list stays empty.
    if (version == 7)
        (void)ar.ReadString();
    else if (version >= 8 && version <= 13)
    {
        if (auto* channel = DynamicDowncast<CTimeline_Channel>(ar.ReadObject(CTimeline_Channel::GetThisClass())))
            m_Channels.Add(channel);
    }
    else if (version >= 14)
        m_Channels.Serialize(ar);
}

void CTimeline_Event::SerializeFields(CxArchive& ar)
{
    if (ar.IsStoring())
    {
        // This order is the layout that the reading half below follows; a new field needs a higher
        // kVersion and a version test at the matching place.
        ar << kVersion << m_Nick << m_SystemName << m_Name << m_Comment << m_Text2 << m_bFlag1 << m_Value << m_bFlag2
           << m_Text3;
        m_Channels.Serialize(ar);
        ar << m_Holdoff << m_Preroll << m_ActionEnd << m_ActionRelease << m_ActionBegin << m_ActionConflict;
        ted::SerializeOwned(ar, m_Occurrences);
        ted::SerializeOwned(ar, m_Exclusions);
        ted::SerializeOwned(ar, m_Modified);
        m_Commands.Serialize(ar, this);
        ar.WriteObject(m_Storage.Get());
        return;
    }
    const uint8_t version = ReadStoredVersion(ar, kVersion, "Event");
    if (version <= 1)
    {
        ReadFirstLayout(ar, version);
        return;
    }
    // Fields missing from an old version keep the value the object had. A version 2 record, for
    // example, holds nick, name, comment, the old action, occurrences, exclusions and commands.
    m_Nick = ar.ReadString();
    if (version >= 12)
        m_SystemName = ar.ReadString();
    m_Name = ar.ReadString();
    m_Comment = ar.ReadString();
    if (version >= 15)
        m_Text2 = ar.ReadString();
    if (version >= 15)
        ar >> m_bFlag1;
    if (version >= 16)
        ar >> m_Value;
    if (version >= 17)
    {
        ar >> m_bFlag2;
        m_Text3 = ar.ReadString();
    }
    ReadChannelsOfVersion(ar, version);
    if (version == 3 || version == 4)
    {
        // Versions 3 and 4 stored the holdoff in 32 bits; reading 64 would take in four bytes of
        // the next field.
        uint32_t holdoff = 0;
        ar >> holdoff;
        m_Holdoff = holdoff;
    }
    else if (version >= 5)
        ar >> m_Holdoff;
    if (version >= 9)
        ar >> m_Preroll;
    if (version >= 3)
        ar >> m_ActionEnd;
    // Must follow the reading of m_ActionEnd, whose value serves as the release action for records
    // older than version 10.
    if (version >= 10)
        ar >> m_ActionRelease;
    else
        m_ActionRelease = m_ActionEnd;
    if (version >= 3)
        ar >> m_ActionBegin >> m_ActionConflict;
    else
        ar >> m_OldAction;
    ted::SerializeOwned(ar, m_Occurrences);
    ted::SerializeOwned(ar, m_Exclusions);
    if (version >= 6)
        ted::SerializeOwned(ar, m_Modified);
    m_Commands.Serialize(ar, this);
    if (version >= 4)
    {
        auto* bin = static_cast<CMatrix_StorageBin*>(ar.ReadOwnedObject(CMatrix_StorageBin::GetThisClass()));
        // The old bin is deleted just when the archive gave a different one; otherwise m_Storage
        // would be left pointing at a deleted object.
        if (CMatrix_StorageBin* previous = m_Storage.Get(); previous && previous != bin)
            previous->Delete();
        m_Storage = bin;
    }
    if (version == 11 || version == 12)
        (void)ar.ReadObject(CMatrix_Component::GetThisClass());
}

void CTimeline_Event::SerializeState(CArchive& archive)
{
    // The state form has its own version numbers, separate from those of Serialize. It differs in
    // keeping one channel by its RSN, writing the bin in place instead of as an archive object,
    // and leaving out m_Commands.
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "scheduled event state");
    if (ar.IsStoring())
    {
        ar << kStateVersion << m_Nick << m_SystemName << m_Name << m_Comment << m_Text2 << m_bFlag1 << m_Value
           << m_bFlag2 << m_Text3;
        const CTimeline_Channel* channel = GetChannel();
        ar.WriteRsn(channel ? channel->GetRsn() : RSN());
        ar << m_Holdoff << m_Preroll << m_ActionEnd << m_ActionRelease << m_ActionBegin << m_ActionConflict;
        ted::SerializeOwned(ar, m_Occurrences);
        ted::SerializeOwned(ar, m_Exclusions);
        ted::SerializeOwned(ar, m_Modified);
        CMatrix_StorageBin* bin = m_Storage.Get();
        ar << static_cast<uint32_t>(bin ? 1 : 0);
        if (bin)
            bin->Serialize(ar);
        return;
    }
    const uint8_t version = ReadStoredVersion(ar, kStateVersion, "Event state");
    m_Nick = ar.ReadString();
    if (version >= 4)
        m_SystemName = ar.ReadString();
    m_Name = ar.ReadString();
    m_Comment = ar.ReadString();
    if (version >= 6)
    {
        m_Text2 = ar.ReadString();
        ar >> m_bFlag1;
    }
    if (version >= 7)
        ar >> m_Value;
    if (version >= 8)
    {
        ar >> m_bFlag2;
        m_Text3 = ar.ReadString();
    }
    m_Channels.RemoveAll();
    if (version == 0)
    {
        if (auto* channel = DynamicDowncast<CTimeline_Channel>(ar.ReadObject(CTimeline_Channel::GetThisClass())))
            m_Channels.Add(channel);
    }
    else
    {
        RSN rsn;
        ar.ReadRsn(rsn);
        // An event without a commissioner of its own uses the one of the archive to look up the
        // channel. An RSN that is unset or leads to no channel leaves the event without one.
        CCommissioner* commissioner = GetCommissioner() ? GetCommissioner() : ar.GetCommissioner();
        if (auto* channel = commissioner && rsn.IsSet() ? commissioner->LookupRsnAs<CTimeline_Channel>(rsn) : nullptr)
            m_Channels.Add(channel);
    }
    ar >> m_Holdoff >> m_Preroll >> m_ActionEnd;
    if (version >= 2)
        ar >> m_ActionRelease;
    else
        m_ActionRelease = m_ActionEnd;
    ar >> m_ActionBegin >> m_ActionConflict;
    ted::SerializeOwned(ar, m_Occurrences);
    ted::SerializeOwned(ar, m_Exclusions);
    ted::SerializeOwned(ar, m_Modified);
    uint32_t hasStorage = 0;
    ar >> hasStorage;
    if (hasStorage != 0)
    {
        // The member is cleared before the new bin is read, so that a failed read leaves no bin
        // rather than a deleted one.
        if (CMatrix_StorageBin* previous = m_Storage.Get())
        {
            m_Storage.Reset();
            previous->Delete();
        }
        // Made as the archive makes objects: it takes its serial number from the record.
        auto* bin = new CMatrix_StorageBin();
        // Until the assignment below nothing owns the new bin, so it is deleted by hand when
        // reading throws, and the exception goes on to the caller.
        try
        {
            bin->Serialize(ar);
        }
        catch (...)
        {
            delete bin;
            throw;
        }
        m_Storage = bin;
    }
    // These two state versions carry one more object, read to keep the archive in step and then
    // dropped.
    if (version == 3 || version == 4)
        (void)ar.ReadObject(CMatrix_Component::GetThisClass());
    // Stands last because it needs the storage, occurrences, preroll and holdoff just read; it
    // also calls Schedule, so a loaded event gets its timer entries without a further call.
    CollectSecondaries();
}

// --- services ------------------------------------------------------------------------------------

void AddTimelineOwnedClasses(CxArchive& ar)
{
    ar.AddOwnedClass(CTimeline_Occurrence::GetThisClass());
    ar.AddOwnedClass(CTimeline_ModifiedOccurrence::GetThisClass());
    ar.AddOwnedClass(CMatrix_StorageBin::GetThisClass());
    ar.AddOwnedClass(CMatrix_Store::GetThisClass());
    ar.AddOwnedClass(CMatrix_ComponentCommand::GetThisClass());
}

void InstallTimelineEventServices()
{
    // Hands the event and channel classes and two functions to the timeline seam, so that code
    // there can reach them without including these headers.
    CTimelineServices services;
    services.eventClass = CTimeline_Event::GetThisClass();
    services.channelClass = CTimeline_Channel::GetThisClass();
    services.addOwnedClasses = &AddTimelineOwnedClasses;
    services.createReportingChannel = &CTimeline_Channel::CreateReportingChannel;
    SetTimelineServices(services);
}
