/*
 * Checks how a scheduled event turns its occurrence rules into timed phases, and how it is named,
 * stored, reloaded and exported. The fixture builds events in ticks relative to the next midnight,
 * attaches stored commands whose text is their own phase code, and has the event compute its dues
 * with CollectSecondaries. Moving the manual clock with At then runs what has come due, and the
 * recorder shows which codes arrived and in what order. The stored-form tests reuse this setup:
 * they fill an event, write and reload it, compare the fields and check the dues of the copy. Dues
 * must be collected before they are read, and the clock can only go forward.
 */
#include "timing/timeline_event.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/express.h"
#include "core/cx_archive.h"
#include "core/utility.h"
#include "document/document_file.h"
#include "document/drag_components.h"
#include "model/archive_round_trip_test_support.h"
#include "storage/storage_bin.h"
#include "storage/stored_entries.h"
#include "timing/count_timer.h"
#include "timing/gpi_test_support.h"
#include "timing/timeline_channel.h"
#include "timing/timeline_timer.h"

namespace timeline_event_test {

// Both lengths are in clock ticks, the unit of m_Clock.Now(), so they can be added to m_Day
// without conversion.
constexpr uint64_t kMinute = 60 * kTicksPerSecond;
constexpr uint64_t kHour = 60 * kMinute;

/// Records the commands it is sent: the phase codes reach it as command texts.
class CPhaseRecorder : public CMatrix_Component
{
public:
    using CMatrix_Component::CMatrix_Component;
    // Sender and number are dropped; only the text is kept, in order of arrival, which is what the
    // tests compare.
    void ExecuteCommand(CMatrix_Component*, const std::string& command, int32_t) override { calls.push_back(command); }
    // Hands over the texts and leaves the list empty, so that each call reports only what arrived
    // since the one before.
    std::vector<std::string> Take() { return std::exchange(calls, {}); }
    std::vector<std::string> calls;
};

// Supplies a channel, a recorder and a midnight to count from, plus helpers that build an event,
// attach commands to it and advance time.
class TimelineEventTest : public gpi_test::CGpiFixture
{
protected:
    void SetUp() override
    {
        // The base goes first, as the lines below use its commissioner, root and clock.
        CGpiFixture::SetUp();
        m_Channel = new CTimeline_Channel(Commissioner());
        m_Channel->SetName("Studio 1");
        Root().GetTimelineChannels().AddTail(m_Channel);
        m_Recorder = new CPhaseRecorder(Commissioner());
        const uint64_t now = m_Clock.Now();
        // Rounds down to the day and adds a whole one: at 3.25 days the result is day 4. Even at
        // exactly midnight it lies a full day ahead, so offsets from it start in the future.
        m_Day = now - now % kOccurrenceDay + kOccurrenceDay;  // next midnight (UTC)
    }
    void TearDown() override
    {
        // The recorder is in no list of the root, so the fixture frees it itself, while the base
        // setup it was built on still stands.
        delete m_Recorder;
        CGpiFixture::TearDown();
    }

    /// A daily event of the configuration, `begin` to `end` after midnight of the first day.
    CTimeline_Event* NewEvent(uint64_t begin, uint64_t end, uint64_t preroll, uint64_t holdoff,
                              int32_t repeat = kOccurrenceDaily, uint64_t interval = 0)
    {
        auto* event = new CTimeline_Event(&Root().GetTimelineCommissioner());
        event->SetName("News");
        event->AddChannel(m_Channel);
        auto* rule = new CTimeline_Occurrence(event->GetCommissioner());
        rule->SetBegin(m_Day + begin);
        rule->SetEnd(m_Day + end);
        rule->SetRepeatKind(repeat);
        rule->SetFreeInterval(interval);
        event->AddOccurrence(rule);
        // Both lengths are taken out of the window between begin and end, not added around it:
        // 10:00 to 11:00 with 5 and 10 minutes gives Begin at 10:05 and End at 10:50.
        event->SetPrerollAndHoldoff(preroll, holdoff);
        Root().GetTimelineEvents().AddTail(event);
        return event;
    }
    /// One stored entry per phase code, each sending "<code>" to the recorder.
    void RecordPhases(CTimeline_Event* event)
    {
        // Relies on the phase codes being consecutive: 201 to 204 are Preroll, Begin, End and
        // Release, and 205 to 208 the extra action codes, eight entries in total.
        for (int32_t code = eeTimelinePhase_Preroll; code <= eeTimelinePhase_EndAction2; ++code)
            AddStoredCommand(event, m_Recorder, std::to_string(code), code);
    }
    CMatrix_StoreSecondaryCommand* AddStoredCommand(CTimeline_Event* event, CMatrix_Component* target,
                                                    const std::string& text, int32_t phase)
    {
        // The target is given twice, to the entry and to the command it carries. Trigger type and
        // trigger event together tie the entry to one phase.
        auto* stored = new CMatrix_StoreSecondaryCommand(event->GetCommissioner(), target);
        CMatrix_ComponentCommand command;
        command.SetObject(target);
        command.SetTriggerType(kStoreEventKind);
        command.SetTriggerEvent(phase);
        command.SetCommandText(text);
        stored->SetCommand(&command);
        event->GetStorage()->AddStoreEntry(stored);
        return stored;
    }
    /// To `offset` after the first midnight: the deferred-action list and the queues run.
    void At(uint64_t offset)
    {
        const uint64_t target = m_Day + offset;
        // The subtraction is unsigned, so a target behind the clock would wrap to a huge step. For
        // such a target the clock stays put and the lists still run.
        if (target > m_Clock.Now())
            m_Clock.AdvanceTicks(target - m_Clock.Now());
        // The tick comes before Run, so that commands it queues can reach the recorder before At
        // returns.
        EventTimerTick();
        Run();
    }
    size_t EventLines()
    {
        const std::string log = Log();
        size_t count = 0;
        // The searched text ends in the first two digits of the phase codes, so a line for any
        // code from 201 to 208 counts. The search resumes one character further on, which keeps it
        // from finding the same place again.
        for (size_t at = log.find("Event: 20"); at != std::string::npos; at = log.find("Event: 20", at + 1))
            ++count;
        return count;
    }

    CTimeline_Channel* m_Channel = nullptr;
    CPhaseRecorder* m_Recorder = nullptr;
    // Base of the times passed to NewEvent and At. A test that runs several cases moves it on by a
    // day between them.
    uint64_t m_Day = 0;
};

using Codes = std::vector<std::string>;

TEST_F(TimelineEventTest, ADailyEventRunsItsFourPhasesEachDay)
{
    CTimeline_Event* event = NewEvent(10 * kHour, 11 * kHour, 5 * kMinute, 10 * kMinute);
    RecordPhases(event);
    event->CollectSecondaries();
    const CTimeline_Event::SPhaseDues dues = event->GetPhaseDues();
    // The window is 10:00 to 11:00 with 5 minutes of preroll and 10 of holdoff: Preroll falls on
    // its start, Begin at 10:05, End at 11:00 less 10 minutes, and Release on its end.
    EXPECT_EQ(dues.preroll, m_Day + 10 * kHour);
    EXPECT_EQ(dues.begin, m_Day + 10 * kHour + 5 * kMinute);
    EXPECT_EQ(dues.end, m_Day + 10 * kHour + 50 * kMinute);
    EXPECT_EQ(dues.release, m_Day + 11 * kHour);
    // Already names tomorrow's 10:05 although today's Begin is still to come.
    EXPECT_EQ(event->GetNextBegin(), m_Day + kOccurrenceDay + 10 * kHour + 5 * kMinute) << "the occurrence after";

    struct SStep
    {
        uint64_t at;
        Codes codes;
    };
    // Times must rise, since At cannot go back. The first step is one tick before the preroll and
    // shows that nothing fires early; the last two show that the event rearms itself for the next
    // day.
    const SStep steps[] = {
        {10 * kHour - 1, {}},
        {10 * kHour, {"201"}},
        {10 * kHour + 5 * kMinute, {"202"}},
        {10 * kHour + 50 * kMinute, {"203"}},
        {11 * kHour, {"204"}},
        {kOccurrenceDay + 10 * kHour, {"201"}},
        {kOccurrenceDay + 10 * kHour + 5 * kMinute, {"202"}},
    };
    for (const SStep& step : steps)
    {
        At(step.at);
        EXPECT_EQ(m_Recorder->Take(), step.codes) << FormatDateTime(m_Day + step.at);
        // EventLines counts over the whole log, so the total of four holds just here, before the
        // second day adds its own lines.
        if (step.at == 11 * kHour)
        {
            EXPECT_EQ(EventLines(), 4u) << "one daily-log line per phase:\n" << Log();
            EXPECT_NE(Log().find("Preroll"), std::string::npos);
        }
    }
    // Once the second day's Begin has run, the pending End is that same day's 10:50.
    EXPECT_EQ(event->GetPhaseDues().end, m_Day + kOccurrenceDay + 10 * kHour + 50 * kMinute);
}

TEST_F(TimelineEventTest, WithoutPrerollOrHoldoffTheNeighbouringCodesRunInOnePhase)
{
    struct SCase
    {
        int32_t actionEnd, actionRelease;
        Codes begin, end;
    };
    // Code 201 joins Begin and 204 joins End, as they have no moment of their own. An end action
    // of 1 or 2 puts 207 or 208 before 203; a release action of 1 or 2 puts 205 or 206 between 203
    // and 204. With both at 1 the order is therefore 207, 203, 205, 204.
    const SCase cases[] = {
        {0, 0, {"201", "202"}, {"203", "204"}},
        {2, 0, {"201", "202"}, {"208", "203", "204"}},
        {1, 1, {"201", "202"}, {"207", "203", "205", "204"}},
        {0, 2, {"201", "202"}, {"203", "206", "204"}},
    };
    for (const SCase& c : cases)
    {
        CTimeline_Event* event = NewEvent(10 * kHour, 11 * kHour, 0, 0);
        // The first two actions stay at 0, so the differences between the cases come from the end
        // and release actions alone.
        event->SetActions(0, 0, c.actionEnd, c.actionRelease);
        RecordPhases(event);
        event->CollectSecondaries();
        // A due of zero means that the phase is not scheduled separately; its code runs with the
        // neighbouring phase.
        EXPECT_EQ(event->GetPhaseDues().preroll, 0u);
        EXPECT_EQ(event->GetPhaseDues().release, 0u);
        At(10 * kHour);
        EXPECT_EQ(m_Recorder->Take(), c.begin);
        At(11 * kHour);
        EXPECT_EQ(m_Recorder->Take(), c.end);
        // The event repeats daily and would go on sending into the next case, so it has to go. The
        // day then moves on because the clock already stands at the end of this window.
        Root().DeleteScheduledEvent(event, "test");
        m_Day += kOccurrenceDay;
    }
}

TEST_F(TimelineEventTest, BackToBackOccurrencesLoseNoPhase)
{
    // Hourly 10:00-11:00: the release of one occurrence is the preroll moment of the next.
    CTimeline_Event* event = NewEvent(10 * kHour, 11 * kHour, 5 * kMinute, 10 * kMinute, kOccurrenceInterval, kHour);
    RecordPhases(event);
    event->CollectSecondaries();
    // The three steps are read back in one go, so the comparison covers their order as well.
    for (uint64_t at : {10 * kHour, 10 * kHour + 5 * kMinute, 10 * kHour + 50 * kMinute})
        At(at);
    EXPECT_EQ(m_Recorder->Take(), (Codes{"201", "202", "203"}));
    // Two dues share this tick: 204 closes the 10:00 occurrence and 201 opens the 11:00 one.
    // Keeping a single due per moment would lose one of them.
    At(11 * kHour);
    EXPECT_EQ(m_Recorder->Take(), (Codes{"204", "201"})) << "Release before Preroll, both fired";
    At(11 * kHour + 5 * kMinute);
    EXPECT_EQ(m_Recorder->Take(), (Codes{"202"}));

    // Without preroll and holdoff: the End (with the release codes) before the next Begin.
    CTimeline_Event* tight = NewEvent(kOccurrenceDay + 10 * kHour, kOccurrenceDay + 11 * kHour, 0, 0,
                                      kOccurrenceInterval, kHour);
    // The hourly event sends to the same recorder and would mix its codes into those of the second
    // one.
    Root().DeleteScheduledEvent(event, "test");
    RecordPhases(tight);
    tight->CollectSecondaries();
    At(kOccurrenceDay + 10 * kHour);
    EXPECT_EQ(m_Recorder->Take(), (Codes{"201", "202"}));
    At(kOccurrenceDay + 11 * kHour);
    // At 11:00 the finished occurrence gives 203 and 204 before the new one gives 201 and 202, so
    // the target is released before it is taken again.
    EXPECT_EQ(m_Recorder->Take(), (Codes{"203", "204", "201", "202"}));
}

TEST_F(TimelineEventTest, LoadingInsideAnOccurrenceKeepsItsEndAndRelease)
{
    // The clock moves to 10:30 before the event exists, so that its dues are first worked out with
    // an occurrence already under way.
    At(10 * kHour + 30 * kMinute);
    CTimeline_Event* event = NewEvent(10 * kHour, 11 * kHour, 5 * kMinute, 10 * kMinute);
    RecordPhases(event);
    event->CollectSecondaries();
    // The four dues come from two occurrences: End and Release from today's, Preroll and Begin
    // from tomorrow's.
    const CTimeline_Event::SPhaseDues dues = event->GetPhaseDues();
    EXPECT_EQ(dues.end, m_Day + 10 * kHour + 50 * kMinute);
    EXPECT_EQ(dues.release, m_Day + 11 * kHour);
    EXPECT_EQ(dues.preroll, m_Day + kOccurrenceDay + 10 * kHour) << "no Preroll or Begin for the running one";
    EXPECT_EQ(dues.begin, m_Day + kOccurrenceDay + 10 * kHour + 5 * kMinute);
    // One jump passes both 10:50 and 11:00. Both phases still run, earlier one first, and the
    // missed 201 and 202 are not made up for.
    At(11 * kHour);
    EXPECT_EQ(m_Recorder->Take(), (Codes{"203", "204"}));
}

TEST_F(TimelineEventTest, FindOccurrenceGivesTheFirstNotEndedOneAndNoneOnceASingleOneIsOver)
{
    CTimeline_Event* repeating = NewEvent(10 * kMinute, 20 * kMinute, 0, 0);
    CTimeline_Event* single = NewEvent(10 * kMinute, 20 * kMinute, 0, 0, kOccurrenceNone);
    struct Case
    {
        CTimeline_Event* event;
        uint64_t at;  // after midnight of the first day
        uint64_t begin;
    };
    // The end counts as inside: at minute 20 the single occurrence is still found, at minute 21 it
    // is over. The daily rule answers at minute 21 with the next day's occurrence instead.
    const Case cases[] = {
        {repeating, 0, 10 * kMinute},                      // before the first
        {repeating, 15 * kMinute, 10 * kMinute},           // inside it: it has begun, not ended
        {repeating, 21 * kMinute, kOccurrenceDay + 10 * kMinute},  // the next day's
        {single, 15 * kMinute, 10 * kMinute},
        {single, 20 * kMinute, 10 * kMinute},              // ends at that moment
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.event->FindOccurrence(m_Day + c.at).begin, m_Day + c.begin) << c.at / kMinute;
    // Over: none, so that a search from there on ends.
    EXPECT_TRUE(single->FindOccurrence(m_Day + 21 * kMinute).IsNone());
    auto* empty = new CTimeline_Event(&Root().GetTimelineCommissioner());
    Root().GetTimelineEvents().AddTail(empty);
    EXPECT_TRUE(empty->FindOccurrence(m_Day).IsNone()) << "no rule";
}

// A disabled record takes out the sole occurrence of a rule that does not repeat, so no later one
// can fill the gap.
TEST_F(TimelineEventTest, ADisabledSingleOccurrenceSchedulesNothing)
{
    CTimeline_Event* event = NewEvent(10 * kHour, 11 * kHour, 0, 0, kOccurrenceNone);
    auto* record = new CTimeline_ModifiedOccurrence(event->GetCommissioner());
    // The record finds its occurrence by the planned Begin, which equals the start of the window
    // here because there is no preroll.
    record->SetPlannedBegin(m_Day + 10 * kHour);
    record->SetDisabled(true);
    event->AddModifiedOccurrence(record);
    event->CollectSecondaries();
    const CTimeline_Event::SPhaseDues dues = event->GetPhaseDues();
    EXPECT_EQ(dues.begin + dues.end + dues.preroll + dues.release, 0u);
}

TEST_F(TimelineEventTest, EndAtRestartsATimerSoThatItReachesZeroAtTheBegin)
{
    auto* timer = new CTimer(Commissioner());
    timer->SetName("Countdown");
    // Sixty seconds of countdown are what moves the start of the timer one minute ahead of the
    // Begin phase.
    timer->SetCountdown(60);
    timer->AddToTimerList();
    CTimeline_Event* event = NewEvent(10 * kHour, 11 * kHour, 0, 0);
    AddStoredCommand(event, timer, "End At", eeTimelinePhase_Begin);
    event->CollectSecondaries();
    // The command hangs on Begin at 10:00 but has to act at 9:59, so it gets a due of its own
    // apart from the phase dues.
    ASSERT_EQ(event->GetSecondaryDues(), std::vector<uint64_t>{m_Day + 10 * kHour - kMinute});

    // One tick early the timer must still stand; starting here would bring it to zero before the
    // Begin.
    At(10 * kHour - kMinute - 1);
    EXPECT_EQ(timer->GetState(), eeTimerState_Stopped);
    At(10 * kHour - kMinute);
    EXPECT_EQ(timer->GetState(), eeTimerState_Running);
    At(10 * kHour);
    EXPECT_EQ(timer->GetValue(), 0) << timer->FormatTime(false);
    EXPECT_EQ(timer->FormatTime(false), " 00:00:00");
    EXPECT_EQ(event->GetSecondaryDues(), std::vector<uint64_t>{m_Day + kOccurrenceDay + 10 * kHour - kMinute})
        << "moved on with the Begin phase";
}

TEST_F(TimelineEventTest, DeletingAnEventTakesItsEntriesOffTheList)
{
    // Taken as a baseline, so the test does not depend on the queue being empty beforehand.
    const size_t before = GetTimelineQueueLength();
    CTimeline_Event* event = NewEvent(10 * kHour, 11 * kHour, 5 * kMinute, 10 * kMinute);
    event->CollectSecondaries();
    // One entry for each of the four phases, since neither preroll nor holdoff is zero here.
    EXPECT_EQ(GetTimelineQueueLength(), before + 4);
    Root().DeleteScheduledEvent(event, "test");
    EXPECT_EQ(GetTimelineQueueLength(), before);
    At(10 * kHour);
    EXPECT_TRUE(m_Recorder->Take().empty());
}

// --- system names ------------------------------------------------------------------------------

void ZeroBytes(uint8_t* bytes, size_t count) { std::memset(bytes, 0, count); }

TEST_F(TimelineEventTest, SystemNamesAreShortUniqueAndGiveUpAfterTenCollisions)
{
    CTimeline_Event* event = NewEvent(10 * kHour, 11 * kHour, 0, 0);
    // Runs on the normal random source, so only the shape can be checked: two capital letters and
    // two digits.
    event->MakeUniqueSysN();
    const std::string first = event->GetSystemName();
    ASSERT_EQ(first.size(), 4u) << first;
    EXPECT_TRUE(std::isupper(first[0]) && std::isupper(first[1]) && std::isdigit(first[2]) && std::isdigit(first[3]));

    // With zero bytes every attempt of a given length yields the same name, which makes collisions
    // certain. The source is set outside the event, so the former one is kept and put back at the
    // end.
    const TimelineRandomSource previous = SetTimelineRandomSource(&ZeroBytes);
    CTimeline_Event* other = NewEvent(10 * kHour, 11 * kHour, 0, 0);
    other->MakeUniqueSysN();
    EXPECT_EQ(other->GetSystemName(), "AA00");
    CTimeline_Event* third = NewEvent(10 * kHour, 11 * kHour, 0, 0);
    third->MakeUniqueSysN();
    EXPECT_EQ(third->GetSystemName(), "AA000") << "three collisions make the candidate longer";
    // Occupies the two longer names as well. At three tries per length, nine go to AA00, AA000 and
    // AA0000 and the tenth to AA00000, so these four taken names use up the limit.
    for (const char* name : {"AA0000", "AA00000"})
        NewEvent(10 * kHour, 11 * kHour, 0, 0)->SetSystemName(name);
    CTimeline_Event* last = NewEvent(10 * kHour, 11 * kHour, 0, 0);
    last->SetSystemName("keep");
    last->SetSystemName("");
    last->MakeUniqueSysN();
    EXPECT_EQ(last->GetSystemName(), "") << "ten collisions leave the name as it was";
    SetTimelineRandomSource(previous);
}

// --- texts and export ----------------------------------------------------------------------------

TEST_F(TimelineEventTest, DescriptionAndTraceNameTheChannel)
{
    CTimeline_Event* event = NewEvent(10 * kHour, 11 * kHour, 0, 0);
    event->SetSystemName("AB12");
    EXPECT_EQ(event->GetTypeName(), "Event");
    EXPECT_EQ(event->GetDescription(), "AB12 \"News\" " + event->GetRsn().Format() + " (Channel: \"Studio 1\")");
    // Without a channel the text keeps its form and shows a placeholder where the channel's name
    // stood.
    event->RemoveChannel(m_Channel);
    EXPECT_EQ(event->GetDescription(), "AB12 \"News\" " + event->GetRsn().Format() + " (Channel: \"<Unknown Channel>\")");
    event->SetName("");
    EXPECT_EQ(event->GetDisplayName(), "<NULL>");
    event->Trace();  // without a channel: "{missing}", no crash
}

TEST_F(TimelineEventTest, DroppedGpisBecomeCommandsOfTheEvent)
{
    CGpi* gpi = NewOutput(3, "Tally");
    CTimeline_Event* event = NewEvent(10 * kHour, 11 * kHour, 0, 0);
    // The list mixes a usable GPI with a recorder and a null pointer; the latter two are passed
    // over without stopping the rest.
    event->AddDroppedCommands({gpi, m_Recorder, nullptr});
    ASSERT_EQ(event->GetCommandArray()->GetSize(), 1) << "only GPIs, nodes and signals";
    std::string names;
    ASSERT_TRUE(gpi->GetCommandNames(event, names));
    EXPECT_EQ(event->GetCommandArray()->GetAt(0)->GetObject(), gpi);
    // A dropped component carries no command of its own, so the first of the names it offers for
    // this event is used.
    EXPECT_EQ(event->GetCommandArray()->GetAt(0)->GetCommandText(), CMatrix_Component::FirstCommandName(names));

    // From the editor's drag list.
    CGpi* other = NewOutput(4, "Cue");
    // The same filter applies to the drag list as to an explicit one: the recorder is left out
    // again, and the new command goes behind the existing one.
    AddDragComponent(other, 0);
    AddDragComponent(m_Recorder, 0);
    event->AddDroppedCommands();
    // The drag list lives outside the event and is emptied so that these pointers do not stay in
    // it.
    ClearDragComponents();
    ASSERT_EQ(event->GetCommandArray()->GetSize(), 2);
    EXPECT_EQ(event->GetCommandArray()->GetAt(1)->GetObject(), other);
}

// --- stored forms --------------------------------------------------------------------------------

class TimelineEventStoredFormTest : public TimelineEventTest
{
protected:
    // The same setup serves writing and reading, so both sides agree on the commissioner and on
    // which classes are stored as owned parts. The channel's class is not among them.
    archive_test::ArchiveSetup Archive()
    {
        archive_test::ArchiveSetup setup;
        setup.commissioner = &Root().GetTimelineCommissioner();
        setup.owned = {CTimeline_Event::GetThisClass(), CTimeline_Occurrence::GetThisClass(),
                       CTimeline_ModifiedOccurrence::GetThisClass(), CMatrix_StorageBin::GetThisClass(),
                       CMatrix_Store::GetThisClass(), CMatrix_ComponentCommand::GetThisClass()};
        return setup;
    }
    // Gives the text fields different values, so that a reader taking them in the wrong order
    // fails the comparison.
    CTimeline_Event* Filled()
    {
        CTimeline_Event* event = NewEvent(10 * kHour, 11 * kHour, 5 * kMinute, 10 * kMinute);
        event->SetNick("N");
        event->SetSystemName("XY99");
        event->SetComment("comment");
        event->SetText2("two");
        event->SetText3("three");
        event->SetFlag1(true);
        event->SetFlag2(true);
        event->SetValue(7);
        event->SetActions(1, 2, 2, 1);
        event->AddExclusion(new CTimeline_Occurrence(event->GetCommissioner()));
        auto* record = new CTimeline_ModifiedOccurrence(event->GetCommissioner());
        // The planned moment is the Begin phase at 10:05, not the rule's 10:00, because this event
        // has 5 minutes of preroll.
        record->SetPlannedBegin(m_Day + 10 * kHour + 5 * kMinute);
        // The new times are those of Begin and End themselves: Begin falls at 12:00 and End at
        // 13:00, with no preroll or holdoff taken off.
        record->SetNewTimes(m_Day + 12 * kHour, m_Day + 13 * kHour);
        event->AddModifiedOccurrence(record);
        RecordPhases(event);
        return event;
    }
    static void ExpectSameFields(const CTimeline_Event& a, const CTimeline_Event& b)
    {
        EXPECT_EQ(a.GetNick(), b.GetNick());
        EXPECT_EQ(a.GetSystemName(), b.GetSystemName());
        EXPECT_EQ(a.GetName(), b.GetName());
        EXPECT_EQ(a.GetComment(), b.GetComment());
        EXPECT_EQ(a.GetText2(), b.GetText2());
        EXPECT_EQ(a.GetText3(), b.GetText3());
        EXPECT_EQ(a.GetFlag1(), b.GetFlag1());
        EXPECT_EQ(a.GetFlag2(), b.GetFlag2());
        EXPECT_EQ(a.GetValue(), b.GetValue());
        // Compares pointers: the reloaded event must refer to the very same channel object, not to
        // a copy of it.
        EXPECT_EQ(a.GetChannel(), b.GetChannel());
        EXPECT_EQ(a.GetPreroll(), b.GetPreroll());
        EXPECT_EQ(a.GetHoldoff(), b.GetHoldoff());
        EXPECT_EQ(a.GetActionConflict(), b.GetActionConflict());
        EXPECT_EQ(a.GetActionBegin(), b.GetActionBegin());
        EXPECT_EQ(a.GetActionEnd(), b.GetActionEnd());
        EXPECT_EQ(a.GetActionRelease(), b.GetActionRelease());
        // Counts are asserted before element 0 is read. A failed assertion leaves just this
        // helper, and the calling test goes on.
        ASSERT_EQ(a.GetOccurrenceCount(), b.GetOccurrenceCount());
        EXPECT_EQ(a.GetOccurrence(0)->GetBegin(), b.GetOccurrence(0)->GetBegin());
        EXPECT_EQ(a.GetOccurrence(0)->GetRepeatKind(), b.GetOccurrence(0)->GetRepeatKind());
        EXPECT_EQ(a.GetExclusionCount(), b.GetExclusionCount());
        ASSERT_EQ(a.GetModifiedOccurrenceCount(), b.GetModifiedOccurrenceCount());
        EXPECT_EQ(a.GetModifiedOccurrence(0)->GetNewBegin(), b.GetModifiedOccurrence(0)->GetNewBegin());
        ASSERT_TRUE(a.FindStorage() && b.FindStorage());
        EXPECT_EQ(a.FindStorage()->GetStoreEntryCount(), b.FindStorage()->GetStoreEntryCount());
    }
};

TEST_F(TimelineEventStoredFormTest, TheArchiveLayoutRoundTripsWithItsOwnedParts)
{
    CTimeline_Event* event = Filled();
    const std::string bytes = archive_test::Build([&](CxArchive& ar) { ar.WriteObject(event); }, Archive());
    std::unique_ptr<CObject> loaded;
    archive_test::Load(
        bytes, [&](CxArchive& ar) { loaded.reset(ar.ReadOwnedObject(CTimeline_Event::GetThisClass())); }, Archive());
    auto* copy = DynamicDowncast<CTimeline_Event>(loaded.get());
    ASSERT_TRUE(copy);
    ExpectSameFields(*event, *copy);
    // Loaded as an object, the event gets its dues worked out by this call, whereas the state
    // record test reads them straight after loading.
    copy->CollectSecondaries();
    EXPECT_EQ(copy->GetPhaseDues().end, m_Day + 13 * kHour) << "the modified first occurrence";
    // Delete disposes of the event, so the smart pointer has to let go of it or it would be
    // destroyed twice.
    copy->Delete();
    loaded.release();
}

TEST_F(TimelineEventStoredFormTest, TheStateRecordRoundTripsAndSchedules)
{
    CTimeline_Event* event = Filled();
    const std::string bytes = archive_test::Build([&](CxArchive& ar) { event->SerializeState(ar); }, Archive());
    // Starts without a commissioner, so the dues checked below also show that loading the state is
    // enough to make it ready for scheduling.
    auto* copy = new CTimeline_Event();  // as an archive makes it
    archive_test::Load(bytes, [&](CxArchive& ar) { copy->SerializeState(ar); }, Archive());
    ExpectSameFields(*event, *copy);
    EXPECT_NE(copy->GetRsn(), event->GetRsn()) << "the number held by the first is not taken twice";
    EXPECT_EQ(copy->GetPhaseDues().begin, m_Day + 12 * kHour) << "scheduled after loading, modified";
    copy->Delete();
}

TEST_F(TimelineEventStoredFormTest, OldLayoutsReadTheirFields)
{
    // Version 2: nick, name, comment; no channel; old action; rules and commands.
    const std::string v2 = archive_test::Build(
        [&](CxArchive& ar) {
            // The leading byte is the layout version and decides which fields are read after it,
            // so the values must follow in exactly this order and width.
            ar << uint8_t{2} << std::string("n") << std::string("Old") << std::string("c") << int32_t{5};
            ar.WriteCount(0);
            ar.WriteCount(0);
            ar.WriteCount(0);  // commands
        },
        Archive());
    CTimeline_Event old;
    archive_test::Load(v2, [&](CxArchive& ar) { old.SerializeFields(ar); }, Archive());
    EXPECT_EQ(old.GetName(), "Old");
    EXPECT_EQ(old.GetNick(), "n");
    EXPECT_EQ(old.GetChannel(), nullptr);

    // Version 0: name, comment, begin and end as calendar times (the wide form too), the old
    // action, a repeat count and the commands; one occurrence is made of them.
    const uint64_t seconds = 1'700'000'000;
    const std::string v0 = archive_test::Build(
        [&](CxArchive& ar) {
            // Begin is a plain 32-bit count of seconds, while End is a marker word followed by a
            // 64-bit count, so both forms are read in one record. The final 3 is the repeat count.
            ar << uint8_t{0} << std::string("First") << std::string("") << static_cast<uint32_t>(seconds)
               << uint32_t{0x8000000A} << static_cast<int64_t>(seconds + 3600) << int32_t{1} << uint32_t{3};
            ar.WriteCount(0);
        },
        Archive());
    CTimeline_Event first(&Root().GetTimelineCommissioner());
    archive_test::Load(v0, [&](CxArchive& ar) { first.SerializeFields(ar); }, Archive());
    ASSERT_EQ(first.GetOccurrenceCount(), 1);
    // Stored seconds count from 1970 and become ticks by scaling and adding the epoch offset; End
    // lies 3600 seconds later.
    EXPECT_EQ(first.GetOccurrence(0)->GetBegin(), kUnixEpochTicks + seconds * kTicksPerSecond);
    EXPECT_EQ(first.GetOccurrence(0)->GetEnd(), kUnixEpochTicks + (seconds + 3600) * kTicksPerSecond);
    EXPECT_EQ(first.GetOccurrence(0)->GetRepeatCount(), 3u);

    // A newer version and a cut stream are refused.
    EXPECT_EQ(archive_test::Refusal(std::string(1, '\x12'), [&](CxArchive& ar) { old.SerializeFields(ar); }, Archive()),
              CArchiveException::badSchema);
    // Cuts three bytes off the end of a valid record. Which error results is left open, as long as
    // there is one.
    EXPECT_NE(archive_test::Refusal(v2.substr(0, v2.size() - 3), [&](CxArchive& ar) { old.SerializeFields(ar); },
                                    Archive()),
              CArchiveException::none);
}

TEST_F(TimelineEventStoredFormTest, ChannelsRoundTripAndOldOnesBecomeOpaque)
{
    m_Channel->SetAbbreviation("S1");
    m_Channel->SetComment("main");
    // The top bytes, 0x80 and 0x00, are not opaque, so they show that the current layout keeps
    // them unchanged.
    m_Channel->SetColours(0x80123456, 0x00ABCDEF);
    m_Channel->SetExternalReference("ext");
    m_Channel->SetFlag(true);
    m_Channel->SetValue(9);
    const std::string bytes = archive_test::Build([&](CArchive& ar) { m_Channel->Serialize(ar); });
    CTimeline_Channel copy;
    archive_test::Load(bytes, [&](CArchive& ar) { copy.Serialize(ar); });
    // CopyFrom reports whether anything changed, so a first true and then false show that the
    // first call took over the values it compares.
    CTimeline_Channel probe;
    EXPECT_TRUE(probe.CopyFrom(copy));
    EXPECT_EQ(copy.GetFirstColour(), 0x80123456u);
    EXPECT_EQ(copy.GetSecondColour(), 0x00ABCDEFu);
    EXPECT_EQ(copy.GetFlag(), true);
    EXPECT_EQ(copy.GetValue(), 9u);
    EXPECT_EQ(copy.GetExternalReference(), "ext");
    EXPECT_FALSE(probe.CopyFrom(copy)) << "nothing changed the second time";
    EXPECT_EQ(probe.GetCopiedFrom(), &copy);

    // Version 5: no external reference, colours made opaque.
    CMatrix_Component base;
    const std::string v5 = archive_test::Build([&](CArchive& ar) {
        // The component's own part comes before the channel's version byte, just as the channel
        // reads it.
        base.Serialize(ar);
        ar << uint8_t{5} << std::string("Old") << std::string("O") << std::string("") << uint32_t{0x00FFFFFF}
           << uint32_t{0x00000010} << true << uint32_t{4};
    });
    CTimeline_Channel old;
    archive_test::Load(v5, [&](CArchive& ar) { old.Serialize(ar); });
    // This layout holds the colours the other way round: 0x00FFFFFF, written first, becomes the
    // second colour and 0x00000010 the first. Both get a top byte of 0xFF.
    EXPECT_EQ(old.GetFirstColour(), 0xFF000010u);
    EXPECT_EQ(old.GetSecondColour(), 0xFFFFFFFFu);
    EXPECT_EQ(old.GetValue(), 4u);
    EXPECT_EQ(old.GetExternalReference(), "");
}

TEST_F(TimelineEventStoredFormTest, TheExportCarriesTheFieldsAndThePhaseLettersOfTheEntries)
{
    CTimeline_Event* event = Filled();
    event->SetCreatorReference(0x1234);
    CExpress root;
    event->ExportExpress(&root);
    ASSERT_EQ(root.GetChildren().size(), 1u);
    auto* node = dynamic_cast<CExpressNode*>(root.GetChildren()[0].get());
    ASSERT_TRUE(node);
    EXPECT_EQ(node->GetTag(), 4139);
    std::vector<uint16_t> tags;
    for (const auto& child : node->GetChildren())
        tags.push_back(child->GetTag());
    const std::vector<uint16_t> expected = {8481, 8496, 8557, 8483, 8610, 16429, 8546, 16426, 8611, 8511, 8526,
                                            8501, 8502, 8543, 8503, 8504, 8522, 8512, 8510, 8213, 8214, 8217, 8215};
    // Comparing whole lists checks the order too, and catches a missing or additional field.
    EXPECT_EQ(tags, expected);
    // The storage node comes last among the children; its eight nodes match the eight entries made
    // by RecordPhases.
    auto* storage = dynamic_cast<CExpressNode*>(node->GetChildren().back().get());
    ASSERT_TRUE(storage);
    EXPECT_EQ(storage->GetChildren().size(), 8u) << "one node per stored entry";
}

}  // namespace timeline_event_test
