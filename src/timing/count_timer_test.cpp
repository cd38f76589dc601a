/*
 * Runs a real CTimer against a test clock and hand-driven queues, and checks what can be seen from
 * outside: state, display text, GPI levels, secondary commands run, due times, published frames
 * and archived bytes. Command queues a request and runs it at once. At moves the clock to a time
 * counted from m_Start, fires the due entries and then runs what they queued. Since a new timer is
 * clock synchronous, m_Start has to be a whole second for the expected stamps to hold. The
 * stored-form test at the end works without the fixture and builds its archives byte by byte.
 */
#include "timing/count_timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/test_support.h"
#include "document/document_test_support.h"
#include "ember/ember_container.h"
#include "engine/queued_lock_label_timer.h"
#include "gadgets/reflect_test_support.h"
#include "model/archive_round_trip_test_support.h"
#include "timing/gpi_test_support.h"
#include "timing/timeline_timer.h"

namespace count_timer_test {

/// A component whose commands record what ran ("Go:<event>").
class CRecorder : public CMatrix_Component
{
public:
    using CMatrix_Component::CMatrix_Component;
    bool GetCommandNames(CMatrix_Component*, std::string& names) const override
    {
        names = "Go";
        return true;
    }
    void ExecuteCommand(CMatrix_Component*, const std::string& command, int32_t extra) override
    {
        // For a triggered command `extra` is the event code, so "Go:301" is the start event and
        // "Go:0" the stopped one.
        calls.push_back(command + ":" + std::to_string(extra));
    }
    // Empties the list as it returns it, so each expectation covers just the commands run since
    // the previous Take.
    std::vector<std::string> Take() { return std::exchange(calls, {}); }
    std::vector<std::string> calls;
};

/// A timeline-event stand-in: the context in which "End At" is offered.
class CEventStandIn : public CMatrix_Component, public ITimelineEvent
{
public:
    using CMatrix_Component::CMatrix_Component;
    // Being an ITimelineEvent is what counts when this component asks a timer for its command
    // names; the other overrides give empty or false answers.
    CMatrix_Component* GetEventComponent() override { return this; }
    std::vector<CMatrix_Component*> GetChannels() const override { return {}; }
    bool AddChannel(CMatrix_Component*) override { return false; }
    bool RemoveChannel(CMatrix_Component*) override { return false; }
    bool HasShortId() const override { return false; }
    void GenerateShortId() override {}
    void CollectSecondaries() override {}
};

class CountTimerTest : public gpi_test::CGpiFixture
{
protected:
    void SetUp() override
    {
        CGpiFixture::SetUp();
        // Recording starts before the timer exists, because the frame announcing the "Timers" root
        // is sent while the timer registers and a test checks it.
        m_Frames = std::make_unique<reflect_test::CFrameRecorder>();
        // Whole seconds, so that clock-synchronous stamps are the times the tests name.
        m_Clock.Advance(1000 - (m_Clock.Now() / kTicksPerMillisecond) % 1000);
        // The hub's roots live as long as a target under them: a timer that another test of this
        // process left alive keeps "Timers", and the first timer here then announces no root.
        m_bTimersRootMade = CReflectHub::FindNodeByIdentifier(nullptr, "Timers") == nullptr;
        // The constructor registers with the hub, so the look-up of the root above has to come
        // first.
        m_Timer = new CTimer(Commissioner());
        m_Timer->SetName("Show");
        m_Timer->AddToTimerList();
        m_Running = NewOutput(10, "Running");
        m_Zero = NewOutput(11, "Zero");
        m_Timeout = NewOutput(12, "Timeout");
        m_Timer->SetGpis(m_Running, m_Zero, m_Timeout);
        m_Recorder = new CRecorder(Commissioner());
        // One command per event code, all on the same target, so the recorder shows both which
        // events fired and in what order.
        for (int32_t event : {0, 1, 301, 302, 303})
            m_Timer->CreateCommand(m_Recorder, "Go")->SetTriggerEvent(event);
        m_Start = m_Clock.Now();
    }
    // Undoes SetUp in reverse: first the recorder, then the frame recording, then the base
    // fixture.
    void TearDown() override
    {
        delete m_Recorder;
        m_Frames.reset();
        CGpiFixture::TearDown();
    }

    /// A command as a panel key sends it, run on the request queue.
    void Command(int32_t action)
    {
        // The request is stamped with the timer's clock as it is queued. Run carries it out before
        // the clock moves, so a test can check the new state directly after the call.
        QueueTimerCommand(nullptr, action, m_Timer);
        Run();
    }
    /// To `seconds` after the start: the deferred-action thread and the queues run.
    void At(double seconds)
    {
        // Counted from m_Start, not from the previous call: At(100) followed by At(130) moves the
        // clock by 30 s.
        const uint64_t target = m_Start + static_cast<uint64_t>(seconds * kTicksPerSecond);
        // The clock does not go back. Without this test an earlier target would wrap the unsigned
        // difference into a huge advance.
        if (target > m_Clock.Now())
            m_Clock.AdvanceTicks(target - m_Clock.Now());
        // The tick comes before the queues, so that work queued by a due entry is finished when
        // the test looks.
        EventTimerTick();
        Run();
    }

    CTimer* m_Timer = nullptr;
    bool m_bTimersRootMade = false;  // no "Timers" root before the fixture's timer
    CGpi* m_Running = nullptr;
    CGpi* m_Zero = nullptr;
    CGpi* m_Timeout = nullptr;
    CRecorder* m_Recorder = nullptr;
    uint64_t m_Start = 0;
    std::unique_ptr<reflect_test::CFrameRecorder> m_Frames;
};

TEST_F(CountTimerTest, CountsDownThroughZeroToTheTimeout)
{
    m_Timer->SetCountdown(300);
    m_Timer->SetTimeout(60);
    Command(eeTimerAction_Start);  // a stopped timer restarts
    EXPECT_EQ(m_Timer->GetState(), eeTimerState_Running);
    EXPECT_EQ(m_Timer->FormatTime(true), "-00:05:00");
    EXPECT_TRUE(Level(m_Running));
    // The running event comes before the start event, and the order is part of the check.
    EXPECT_EQ(m_Recorder->Take(), (std::vector<std::string>{"Go:1", "Go:301"}));
    EXPECT_EQ(m_Timer->GetZeroDue(), m_Start + 300 * kTicksPerSecond);
    // The time-out counts from zero, not from the start: 300 s of count-down plus 60 s gives 360
    // s.
    EXPECT_EQ(m_Timer->GetTimeoutDue(), m_Start + 360 * kTicksPerSecond);

    At(299.999);
    EXPECT_FALSE(Level(m_Zero));
    // One millisecond before zero the display still reads one second, so the value is rounded down
    // and not towards zero. The `blink` argument of false does not hide the text of a running
    // timer, as it does for a stopped one.
    EXPECT_EQ(m_Timer->FormatTime(false), "-00:00:01");
    At(300);
    EXPECT_TRUE(Level(m_Zero)) << "zero fires at t + 300 s";
    // From zero on, a space takes the place of the minus sign and the text keeps its width.
    EXPECT_EQ(m_Timer->FormatTime(true), " 00:00:00");
    EXPECT_EQ(m_Recorder->Take(), (std::vector<std::string>{"Go:302"}));
    At(360);
    EXPECT_TRUE(Level(m_Timeout)) << "time-out at t + 360 s";
    EXPECT_EQ(m_Recorder->Take(), (std::vector<std::string>{"Go:303"}));
    EXPECT_EQ(m_Timer->GetState(), eeTimerState_Running) << "goes on without stopping at the time-out";
    // 3901 s after the start less the count-down of 300 s is 3601 s, one hour and one second.
    At(3600 + 301);
    EXPECT_EQ(m_Timer->FormatTime(true), " 01:00:01");

    Command(eeTimerAction_Reset);
    EXPECT_EQ(m_Timer->GetState(), eeTimerState_Stopped);
    EXPECT_FALSE(Level(m_Running));
    EXPECT_FALSE(Level(m_Zero));
    EXPECT_FALSE(Level(m_Timeout));
    EXPECT_EQ(m_Recorder->Take(), (std::vector<std::string>{"Go:0"})) << "a running timer reports stopped first";
    EXPECT_EQ(m_Timer->GetStartTime(), 0u);
    EXPECT_EQ(m_Timer->GetZeroDue(), 0u) << "entries exist only while running";
}

TEST_F(CountTimerTest, StopsAtTheTimeoutAndFlashesWhileFinal)
{
    m_Timer->SetCountdown(300);
    m_Timer->SetTimeout(60);
    m_Timer->SetStopsAtTimeout(true);
    Command(eeTimerAction_Restart);
    At(360);
    EXPECT_EQ(m_Timer->GetState(), eeTimerState_Final);
    EXPECT_FALSE(Level(m_Running));
    At(400);
    // A value that still ran would be 400 - 300 = 100 by now; the final state holds it at 60.
    EXPECT_EQ(m_Timer->GetValue(), 60) << "the value stays at the time-out";
    EXPECT_EQ(m_Timer->FormatTime(false), "- - -");
    At(401);
    const std::string odd = m_Timer->FormatTime(true);
    At(402);
    const std::string even = m_Timer->FormatTime(true);
    // The test does not rely on which of the two neighbouring seconds shows the brackets. It takes
    // the text without them for this check, and the next one demands that the two differ.
    EXPECT_EQ(odd == "[ 00:01:00]" ? even : odd, " 00:01:00") << odd << " / " << even;
    EXPECT_NE(odd, even) << "the text flashes once a second";
    Command(eeTimerAction_Stop);
    EXPECT_EQ(m_Timer->GetState(), eeTimerState_Final) << "Stop leaves a final timer";
    Command(eeTimerAction_Start);
    EXPECT_EQ(m_Timer->GetState(), eeTimerState_Running) << "Start on a final timer is a restart";
    // The restart drops the held value of 60 and begins again at minus the count-down.
    EXPECT_EQ(m_Timer->GetValue(), -300);
}

TEST_F(CountTimerTest, APauseShiftsTheStart)
{
    m_Timer->SetCountdown(300);
    Command(eeTimerAction_Start);
    At(100);
    Command(eeTimerAction_Pause);
    EXPECT_EQ(m_Timer->GetState(), eeTimerState_Paused);
    EXPECT_FALSE(Level(m_Running));
    // A pause reports event 0, the same code as a stop, so secondary commands cannot tell the two
    // apart by the event.
    EXPECT_EQ(m_Recorder->Take(), (std::vector<std::string>{"Go:1", "Go:301", "Go:0"}));
    At(130);
    EXPECT_EQ(m_Timer->FormatTime(true), "-00:03:20") << "paused at -200 s";
    EXPECT_EQ(m_Timer->GetStaticValue(), -200);
    // There is no running start during a pause, so a reader has to use the static value checked
    // above.
    EXPECT_EQ(m_Timer->GetRunningStart(), 0u);
    At(160);
    Command(eeTimerAction_Start);
    EXPECT_EQ(m_Timer->GetValue(), -200) << "continues from the paused value";
    // The pause lasted from 100 s to 160 s, so the start moves on by 60 s. At 160 s the value is
    // then 160 - 60 - 300 = -200, and zero falls at 60 + 300 = 360 s.
    EXPECT_EQ(m_Timer->GetRunningStart(), m_Start + 60 * kTicksPerSecond);
    At(359.5);
    EXPECT_FALSE(Level(m_Zero));
    At(360);
    EXPECT_TRUE(Level(m_Zero)) << "zero at t + 360 s";

    // Stop on a paused timer changes only the state: the running GPI stays as the pause left it.
    Command(eeTimerAction_Pause);
    // Drops what the restart, the zero and the second pause recorded, so that the check for an
    // empty list below covers Stop alone.
    m_Recorder->Take();
    Command(eeTimerAction_Stop);
    EXPECT_EQ(m_Timer->GetState(), eeTimerState_Stopped);
    EXPECT_FALSE(Level(m_Running));
    EXPECT_TRUE(m_Recorder->Take().empty());
    Command(eeTimerAction_Start);
    EXPECT_EQ(m_Timer->GetValue(), -300) << "Start on a stopped timer restarts from minus the count-down";
}

TEST_F(CountTimerTest, RequestsOlderThanTheLastChangeAreDropped)
{
    m_Timer->SetCountdown(10);
    At(5);
    Command(eeTimerAction_Start);
    const uint64_t stamp = m_Timer->GetStateTime().GetValue();
    EXPECT_EQ(stamp, m_Start + 5 * kTicksPerSecond);
    // Called directly instead of through the queue, so that the test can choose the time. One tick
    // before the last change is enough for the request to be ignored.
    m_Timer->Pause(stamp - 1);
    EXPECT_EQ(m_Timer->GetState(), eeTimerState_Running) << "older than the last change";
    // Clock-synchronous stamps: two commands in one second are both applied.
    At(5.4);
    Command(eeTimerAction_Pause);
    At(5.8);
    Command(eeTimerAction_Start);
    EXPECT_EQ(m_Timer->GetState(), eeTimerState_Running);
    // 5.4 s and 5.8 s both round down to 5 s, the stamp of the first start. Both requests apply
    // because IsOutdated drops strictly older times and lets equal ones through.
    EXPECT_EQ(m_Timer->GetStateTime().GetValue(), stamp) << "both stamped with the same second";
    m_Timer->SetClockSynchronous(false);
    // With the clock no longer synchronous, rounding is to the millisecond and the 5.8 s stay
    // whole.
    EXPECT_EQ(m_Timer->GetClock(), m_Start + 5800 * kTicksPerMillisecond);

    // A command in the second of a count-down change is not taken for an older one.
    m_Timer->SetClockSynchronous(true);
    At(9.3);
    // The change has to be stamped with the rounded clock, 9 s. Were it stamped 9.3 s, the restart
    // at 9.6 s, itself rounded down to 9 s, would count as older and be ignored.
    m_Timer->SetCountdown(20);
    At(9.6);
    Command(eeTimerAction_Restart);
    EXPECT_EQ(m_Timer->GetStartTime(), m_Start + 9 * kTicksPerSecond);
}

TEST_F(CountTimerTest, TimesAsTheDisplaysShowThem)
{
    struct SCase
    {
        int32_t countdown;
        bool blink;
        const char* text;
    };
    // A stopped timer shows minus its count-down in brackets, or dashes when `blink` is false.
    // Zero has no minus sign, a count-down of -5 reads as plus five seconds, and 360000 s are 100
    // hours, which widens the hours to three digits.
    const SCase stopped[] = {
        {300, true, "[-00:05:00]"}, {0, true, "[ 00:00:00]"}, {-5, true, "[ 00:00:05]"},
        {300, false, "- - -"},      {360000, true, "[-100:00:00]"},
    };
    for (const SCase& c : stopped)
    {
        m_Timer->SetCountdown(c.countdown);
        EXPECT_EQ(m_Timer->FormatTime(c.blink), c.text) << c.countdown;
    }
    // 3661 s are one hour, one minute and one second. Running drops the brackets and ignores
    // `blink`.
    m_Timer->SetCountdown(3661);
    Command(eeTimerAction_Start);
    EXPECT_EQ(m_Timer->FormatTime(false), "-01:01:01");
}

TEST_F(CountTimerTest, CommandsBecomeRequests)
{
    std::string names;
    EXPECT_TRUE(m_Timer->GetCommandNames(nullptr, names));
    EXPECT_EQ(names, "Run\nPause\nStop\nReset\nRestart");
    CEventStandIn event(Commissioner());
    // `names` still holds the first answer here; the exact match below shows that the call
    // replaces the text and does not append to it.
    m_Timer->GetCommandNames(&event, names);
    EXPECT_EQ(names, "Run\nPause\nStop\nReset\nRestart\nEnd At");

    // Command names match whatever their case, as "run" here and "PAUSE" below show.
    m_Timer->ExecuteCommand(nullptr, "run", 0);
    Run();
    EXPECT_EQ(m_Timer->GetState(), eeTimerState_Running);
    At(1);
    m_Timer->ExecuteCommand(nullptr, "PAUSE", 0);
    Run();
    EXPECT_EQ(m_Timer->GetState(), eeTimerState_Paused);
    At(2);
    m_Timer->ExecuteCommand(nullptr, "End At", 5);  // only -1 ends
    m_Timer->ExecuteCommand(nullptr, "Jump", 0);
    Run();
    EXPECT_EQ(m_Timer->GetState(), eeTimerState_Paused);
    m_Timer->ExecuteCommand(nullptr, "End At", -1);
    Run();
    EXPECT_EQ(m_Timer->GetState(), eeTimerState_Running);
    // Resuming from the pause at 1 s would have moved the start to 1 s; a start at 2 s shows that
    // the count began anew.
    EXPECT_EQ(m_Timer->GetStartTime(), m_Start + 2 * kTicksPerSecond) << "a restart";
    // Without a target no command is created and the caller gets null.
    EXPECT_EQ(m_Timer->CreateCommand(nullptr, "Go"), nullptr);
}

TEST_F(CountTimerTest, PublishesItsCountdownAndTakesWritesWithinRange)
{
    // The letter T and eight hexadecimal digits.
    EXPECT_EQ(m_Timer->GetIdentifier().size(), 9u);
    CReflectTargetNode* timers = CReflectHub::FindNodeByIdentifier(nullptr, "Timers");
    ASSERT_TRUE(timers);
    CReflectTargetNode* node = CReflectHub::FindNodeByIdentifier(timers, m_Timer->GetIdentifier());
    ASSERT_TRUE(node);
    EXPECT_EQ(node->GetTargets(), (std::vector<CReflectTarget*>{m_Timer}));

    // Takes the frames of the registration away, so that the count after SetCountdown covers that
    // change alone.
    std::vector<std::string> frames = m_Frames->Take();
    if (m_bTimersRootMade)
    {
        ASSERT_EQ(frames.size(), 1u) << "the root announced when the first timer registered";
        EXPECT_NE(frames[0].find("<A-1 type=\"UTF8\">Timers</A-1>"), std::string::npos) << frames[0];
    }
    else
    {
        EXPECT_TRUE(frames.empty()) << "a timer under a root that is there already announces nothing";
    }
    m_Timer->SetCountdown(150);
    frames = m_Frames->Take();
    // One frame for each parameter, seconds before minutes. The minutes are a whole-number
    // division, 150 / 60 = 2, and the rest is dropped.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_NE(frames[0].find("<P-1 type=\"Set\">\r\n        <A-3 type=\"Integer\">150</A-3>"), std::string::npos)
        << frames[0];
    EXPECT_NE(frames[1].find("<P-2 type=\"Set\">\r\n        <A-3 type=\"Integer\">2</A-3>"), std::string::npos)
        << "150 s are 2 min: " << frames[1];

    // The directory: both parameters with the timer's name as description.
    CGlow_Node directory(node->GetNumber());
    // A get-directory command addressed to the timer's own node; the parameters come back in
    // `answer` as private containers numbered 1 and 2.
    directory.AddInteger(kEmberClassApplication, eeEmberField_GetDirectory, 0);
    CGlow_Node answer(node->GetNumber());
    m_Timer->HandleRequest(nullptr, directory, answer);
    const auto* seconds = CEmber_Container::GetChildContainer(&answer, 1, kEmberClassPrivate);
    const auto* minutes = CEmber_Container::GetChildContainer(&answer, 2, kEmberClassPrivate);
    ASSERT_TRUE(seconds && minutes);
    std::string text;
    int32_t value = 0;
    EXPECT_TRUE(CEmber_Container::GetChildString(seconds, eeEmberField_Identifier, kEmberClassApplication, text));
    EXPECT_EQ(text, "Down (sec)");
    EXPECT_TRUE(CEmber_Container::GetChildString(seconds, eeEmberField_Description, kEmberClassApplication, text));
    EXPECT_EQ(text, "Show");
    EXPECT_TRUE(CEmber_Container::GetChildString(minutes, eeEmberField_Format, kEmberClassApplication, text));
    EXPECT_EQ(text, "%d\xC2\xB0\nmin");
    EXPECT_TRUE(CEmber_Container::GetChildInteger(minutes, eeEmberField_Value, kEmberClassApplication, value));
    EXPECT_EQ(value, 2);
    EXPECT_TRUE(CEmber_Container::GetChildInteger(minutes, eeEmberField_Maximum, kEmberClassApplication, value));
    // The largest number of minutes whose seconds still fit an int32: 35791394 * 60 = 2147483640,
    // while one minute more would pass 2147483647.
    EXPECT_EQ(value, 35791394);

    // Writes: seconds, minutes; anything outside the published ranges is refused and traced.
    const auto write = [&](uint32_t parameter, CEmber_Node* leaf) {
        // Wraps the leaf in a parameter container under the timer's node, the form in which a
        // write arrives. The response is not looked at; the tests read the count-down and the
        // trace.
        CGlow_Node request(node->GetNumber());
        auto* container = new CGlow_Parameter(parameter);
        container->AddChild(leaf);
        request.AddChild(container);
        CGlow_Node response(node->GetNumber());
        m_Timer->HandleRequest(nullptr, request, response);
    };
    write(1, new CEmber_Leaf_Integer(kEmberClassApplication, 3, 42));
    EXPECT_EQ(m_Timer->GetCountdown(), 42);
    // Minutes are converted before they are stored: 3 * 60 = 180.
    write(2, new CEmber_Leaf_Integer(kEmberClassApplication, 3, 3));
    EXPECT_EQ(m_Timer->GetCountdown(), 180);
    test_support::TraceCapture trace;
    // Four kinds of refusal: a negative value, one minute above the maximum, a 64-bit value too
    // large for an int32, and a real number even though 5.0 is whole. None of them may change the
    // 180 s set above.
    write(1, new CEmber_Leaf_Integer(kEmberClassApplication, 3, -1));
    write(2, new CEmber_Leaf_Integer(kEmberClassApplication, 3, 35791395));
    write(2, new CEmber_Leaf_Long(kEmberClassApplication, 3, int64_t{1} << 40));
    write(1, new CEmber_Leaf_Real(kEmberClassApplication, 3, 5.0));
    EXPECT_EQ(m_Timer->GetCountdown(), 180);
    const std::string traced = trace.Text();
    EXPECT_NE(traced.find("write of parameter 2 refused (35791395 outside 0 .. 35791394)"), std::string::npos)
        << traced;
    // For a leaf that is not an integer, the trace has the words "no integer" where the refused
    // value would stand.
    EXPECT_NE(traced.find("write of parameter 1 refused (no integer outside 0 .. 2147483647)"), std::string::npos)
        << traced;
}

TEST_F(CountTimerTest, ACountdownChangeReschedulesAndStopsAFinalTimer)
{
    m_Timer->SetCountdown(300);
    Command(eeTimerAction_Start);
    At(10);
    m_Timer->SetCountdown(100);
    // Changed 10 s into the run, the new count-down still counts from the original start, so zero
    // is due at 100 s and not at 110 s.
    EXPECT_EQ(m_Timer->GetZeroDue(), m_Start + 100 * kTicksPerSecond) << "from the unchanged start";
    // Set while the timer is running and in force at the coming time-out, without a restart.
    m_Timer->SetStopsAtTimeout(true);
    At(100);
    EXPECT_EQ(m_Timer->GetState(), eeTimerState_Final) << "a time-out of 0 ends at zero";
    m_Timer->SetCountdown(50);
    EXPECT_EQ(m_Timer->GetState(), eeTimerState_Stopped);
}

TEST_F(CountTimerTest, TheZonesSettingsRecordIsReadOrSkipped)
{
    m_Timer->SetCountdown(90);
    m_Timer->SetTimeout(30);
    m_Timer->SetStopsAtTimeout(true);
    const std::string record = archive_test::Build([&](CxArchive& ar) { m_Timer->SerializeSettings(ar, false); });
    // Version 1, then 90 (5A) and 30 (1E) as four-byte integers with the low byte first, then one
    // byte each for clock synchronous and stops at time-out.
    EXPECT_EQ(test_support::Hex(record), "01 5A 00 00 00 1E 00 00 00 01 01");

    CTimer other(Commissioner());
    // Skipping still has to read every field, so that whatever follows the record in an archive is
    // found in its place.
    archive_test::Load(record, [&](CxArchive& ar) { other.SerializeSettings(ar, true); });
    EXPECT_EQ(other.GetCountdown(), 0) << "skipped: read and dropped";
    // Clears earlier frames, so that the two counted below come from loading the record.
    m_Frames->Take();
    archive_test::Load(record, [&](CxArchive& ar) { other.SerializeSettings(ar, false); });
    EXPECT_EQ(other.GetCountdown(), 90);
    EXPECT_EQ(other.GetTimeout(), 30);
    EXPECT_TRUE(other.StopsAtTimeout());
    EXPECT_TRUE(other.IsClockSynchronous());
    EXPECT_EQ(m_Frames->Take().size(), 2u) << "both parameters published";
}

// --- stored forms ------------------------------------------------------------------------------------

using document_test::Bytes;

TEST(CountTimerStoredFormTest, VersionsOneToFive)
{
    struct SCase
    {
        uint8_t version;
        int32_t countdown;
        int32_t timeout;
        std::string tail;  // after the time-out
        bool synchronous;
        bool stops;
    };
    // Built by count, because a literal "\0" converted to a string would end at its first
    // character and come out empty.
    const std::string zero(1, '\0');
    const std::string one(1, '\1');
    const std::string noCommands = std::string(2, '\0');
    // The tail grows with the version. Version 1 has no synchronous flag and loads as synchronous.
    // In version 4 the three trailing bytes do not decide the stop flag: 0/0 and 300/60 give true,
    // 300/0 gives false. Version 5 stores the flag itself, so 300/0 can be true there.
    const SCase cases[] = {
        {1, 300, 60, "", true, false},
        {2, 300, 60, zero, false, false},
        {3, 300, 0, one + noCommands, true, false},
        {4, 0, 0, one + noCommands + one + one + one, true, true},      // count-down 0: stops
        {4, 300, 60, one + noCommands + zero + zero + zero, true, true},  // a time-out: stops
        {4, 300, 0, one + noCommands + zero + zero + zero, true, false},
        {5, 300, 0, zero + noCommands + one, false, true},
    };
    for (const SCase& c : cases)
    {
        Bytes b;
        // A new-class tag as in MFC archives, then the schema number, the length of the class name
        // and the name; the 6 has to match "CTimer".
        b.U16(0xFFFF).U16(1).U16(6).Append("CTimer");
        // The component base comes first in the stream; `c.version` is the timer's own version
        // byte, with the name right after it.
        b.U8(3).U32(0).U32(0).U64(0).U8(c.version).Text("Old");
        b.U32(0).U32(0).U32(0);  // no GPIs: null references
        b.I32(c.countdown).I32(c.timeout).Append(c.tail);
        CTimer* timer = nullptr;
        archive_test::Load(b.Get(), [&](CxArchive& ar) { timer = ar.ReadObjectAs<CTimer>(); });
        ASSERT_TRUE(timer) << int(c.version);
        EXPECT_EQ(timer->GetName(), "Old");
        EXPECT_EQ(timer->GetCountdown(), c.countdown);
        EXPECT_EQ(timer->GetTimeout(), c.timeout);
        EXPECT_EQ(timer->IsClockSynchronous(), c.synchronous) << int(c.version);
        EXPECT_EQ(timer->StopsAtTimeout(), c.stops) << int(c.version) << " " << c.countdown;
        EXPECT_EQ(timer->GetState(), eeTimerState_Stopped) << "the run-time state is not stored";
        EXPECT_TRUE(timer->IsReflectAttached()) << "registered once loaded";
        // This timer was not added to the timer list, so the test deletes it, which also takes it
        // out of the hub before the next case loads.
        delete timer;
    }
}

}  // namespace count_timer_test
