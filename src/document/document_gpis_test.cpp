// The document's GPI tables and the execution of GPI requests, through the request queues as
// the running program posts them.

#include <gtest/gtest.h>

#include <array>

#include "comm/admin_item.h"
#include "comm/comm_test_support.h"
#include "comm/communication_service.h"
#include "document/persistent_gpos.h"
#include "document/run_time_test_support.h"
#include "engine/queued_gpis.h"

namespace document_gpis_test {

using run_time_test::CRunTimeFixture;
using run_time_test::CTestGpi;

/// A driver of GPIO outputs: it keeps its copy of the output generation and counts the
/// changes it sees on its polls.
struct SFakeDriver
{
    uint64_t copy = 0;
    int seen = 0;
    void Poll(CMatrix_Document& document)
    {
        // The call takes the copy by reference and brings it up to date, so a second poll without
        // a new change counts nothing.
        if (document.HasGpiStateChanged(copy))
            ++seen;
    }
};

class DocumentGpisTest : public CRunTimeFixture
{
protected:
    void SetUp() override
    {
        CRunTimeFixture::SetUp();
        m_Flags = g_DebugFlags.load();
        // 256 is the GPI trace topic; the tests that search the captured trace for "*****" lines
        // depend on it.
        SetDebugFlags(m_Flags | 1u | 256u);
    }
    // Puts back the flags saved in SetUp, so that tracing does not stay switched on for later
    // tests.
    void TearDown() override
    {
        SetDebugFlags(m_Flags);
        CRunTimeFixture::TearDown();
    }

    /// Posts a change of output `number` at `time` and runs the queues; whether it was posted.
    bool ChangeOutput(uint32_t number, int32_t level, uint64_t time)
    {
        // The result tells whether the change was posted, not whether it was applied: a pulse on
        // an output that is already on returns true and changes nothing.
        const bool posted = QueueGpiChange(nullptr, eeGpiTable_Outputs, number, level, "Test", time);
        RunQueues();
        return posted;
    }
    int32_t OutputLevel(uint32_t number) { return Document().LookupGpiState(eeGpiTable_Outputs, number)->IsSet(); }

    uint32_t m_Flags = 0;
};

// The request rules of a table entry, each change seen by a driver exactly once.
TEST_F(DocumentGpisTest, ChangesPassTheRequestAndApplyStepsAndDriversSeeEachOnce)
{
    SFakeDriver driver;
    struct SStep
    {
        uint32_t number;
        int32_t level;
        uint64_t time;
        bool posted;
        int32_t levelAfter;
        int seenAfter;
        const char* why;
    };
    const uint64_t t = m_Clock.Now();
    // The rows build on each other, so their order matters. The pulse at t + 3 leaves the level at
    // 1, yet its time counts: a 0 at the same t + 3 is refused, and so is one at t + 2. At t + 4
    // the time is new but the level is not. The 0 at t + 5 passes both tests.
    const SStep steps[] = {
        {70000, 1, t + 1, false, 0, 0, "number beyond the table"},
        {5, 1, t + 2, true, 1, 1, "output 5 to 1"},
        {5, 2, t + 3, true, 1, 1, "pulse high: posted (another value), the level stays 1"},
        {5, 0, t + 3, false, 1, 1, "equal time"},
        {5, 1, t + 4, false, 1, 1, "the level the last change produced"},
        {5, 0, t + 2, false, 1, 1, "older change"},
        {5, 0, t + 5, true, 0, 2, "back to 0"},
    };
    for (const SStep& step : steps)
    {
        EXPECT_EQ(ChangeOutput(step.number, step.level, step.time), step.posted) << step.why;
        // Reads output 5 in all rows, including the one that addresses 70000, to show that a
        // refused number does not spill over into another entry.
        EXPECT_EQ(OutputLevel(5), step.levelAfter) << step.why;
        // Polled after refused steps too, so a generation handed out without a real change would
        // show up as an extra count.
        driver.Poll(Document());
        EXPECT_EQ(driver.seen, step.seenAfter) << step.why;
    }
    // Two of the steps were applied, at t + 1 and t + 5; the pulse and the refused steps used up
    // no generation.
    EXPECT_EQ(Document().LookupGpiState(eeGpiTable_Outputs, 5)->GetGeneration(), 2u);

    // A value already pending (posted, not yet applied) is not posted again.
    EXPECT_TRUE(QueueGpiChange(nullptr, eeGpiTable_Outputs, 5, 1, "Test", t + 6));
    // The queues have not run since the first post, so the 1 is still waiting. A newer time alone
    // does not get the same value in again.
    EXPECT_FALSE(QueueGpiChange(nullptr, eeGpiTable_Outputs, 5, 1, "Test", t + 7));
    RunQueues();
    driver.Poll(Document());
    // Two changes from the table above plus the one pending change, which was applied once.
    EXPECT_EQ(driver.seen, 3);
}

TEST_F(DocumentGpisTest, AForwardedChangeOlderThanTheAppliedOneChangesNothing)
{
    const uint64_t t = m_Clock.Now();
    ASSERT_TRUE(ChangeOutput(9, 1, t + 10));
    // ChangeOutput has already run the queues, so the change of t + 10 is in the table before this
    // older 0 for the same output arrives.
    QueueForwardedGpiChange(t + 5, nullptr, eeGpiTable_Outputs, 9, "Link", 0, "PARTNER");
    RunQueues();
    EXPECT_EQ(OutputLevel(9), 1);
    EXPECT_EQ(Log().find("PARTNER"), std::string::npos) << "an unchanged request writes no report";
}

TEST_F(DocumentGpisTest, AChangeTheQueueRefusesIsTakenBackAndReturnsFalse)
{
    const uint64_t t = m_Clock.Now();
    Service().Suspend();
    EXPECT_FALSE(QueueGpiChange(nullptr, eeGpiTable_Inputs, 17, 1, "Test", t + 1));
    Service().Resume();
    // Uses the same time and value on purpose: had the refused post left its value or time behind,
    // this one would be turned down as pending or as not newer.
    EXPECT_TRUE(QueueGpiChange(nullptr, eeGpiTable_Inputs, 17, 1, "Test", t + 1)) << "the same change again";
    RunQueues();
    EXPECT_EQ(Document().LookupGpiState(eeGpiTable_Inputs, 17)->IsSet(), 1);
}

TEST_F(DocumentGpisTest, ABoundGpiIsTracedPulsedPropagatedAndItsPersistentLevelKept)
{
    CTestGpi* lamp = MakeGpi(eeGpiTable_Outputs, 5, "Lamp");
    lamp->persistent = true;
    test_support::TraceCapture trace;
    const uint64_t t = m_Clock.Now();

    // Output 5 to 1, then a pulse while it is on: the level stays, no pulse starts.
    ASSERT_TRUE(ChangeOutput(5, 1, t + 1));
    // 2 is pulse high. The post succeeds because the value differs from 1, but applying it has no
    // effect, so t + 2 is missing from the propagated times below.
    ASSERT_TRUE(ChangeOutput(5, 2, t + 2));
    EXPECT_TRUE(lamp->pulses.empty());
    EXPECT_EQ(lamp->propagated, std::vector<uint64_t>{t + 1});

    // From 0 the pulse changes the level: it starts, and the change propagates.
    ASSERT_TRUE(ChangeOutput(5, 0, t + 3));
    ASSERT_TRUE(ChangeOutput(5, 2, t + 4));
    EXPECT_EQ(lamp->pulses, std::vector<int32_t>{2});
    EXPECT_EQ(lamp->propagated, (std::vector<uint64_t>{t + 1, t + 3, t + 4}));
    int32_t value = -1;
    uint64_t time = 0;
    ASSERT_TRUE(FindPersistentGpoSnapshot(Root(), lamp->GetRsn().GetValue(), value, time));
    // The snapshot holds the resulting level 1, not the request value 2, together with the time of
    // the change that produced it.
    EXPECT_EQ(value, 1);
    EXPECT_EQ(time, t + 4);
    EXPECT_GT(Root().GetSaveTimer(CMatrix::eeSaveTimer_PersistentGPOs).remaining, 0);

    // No GPI is bound to output 6, so the table entry changes by itself and the trace names it
    // "<unused>".
    ASSERT_TRUE(ChangeOutput(6, 1, t + 5));
    const std::string text = trace.Text();
    EXPECT_NE(text.find("***** O-00005 = pH - Lamp "), std::string::npos) << text;
    EXPECT_NE(text.find("***** O-00006 = 1 - <unused> "), std::string::npos) << text;

    // The views hear of the changes on the next tick of the "Requests" thread.
    Service().RunRequestsPass(EQueueWake::Tick);
    // Four changes were applied, at t + 1, t + 3, t + 4 and t + 5, but they are gathered into one
    // notification.
    EXPECT_EQ(m_Host.gpiNotifications.load(), 1);
}

TEST_F(DocumentGpisTest, RequestsAboutAGpiComponentRunItsOperations)
{
    CTestGpi* logic = MakeGpi(eeGpiTable_Outputs, 20, "Logic");
    test_support::TraceCapture trace;
    const uint64_t t = m_Clock.Now();

    // Evaluate: a level that does not change is "Static" and writes no report.
    QueueGpiPulse(t + 1, nullptr, logic);
    RunQueues();
    // The evaluated level equals the current one, so execution returns before the step that
    // propagates.
    EXPECT_TRUE(logic->propagated.empty());
    logic->logicLevel = true;
    QueueGpiPulse(t + 2, nullptr, logic);
    RunQueues();
    EXPECT_EQ(OutputLevel(20), 1);
    EXPECT_EQ(logic->propagated, std::vector<uint64_t>{t + 2});

    // Makes the test GPI report a change from Induce, which selects the "(Induce & Update)" form
    // of the trace line.
    logic->induceChanges = true;
    QueueGpiInduce(t + 3, nullptr, logic);
    RunQueues();
    EXPECT_EQ(logic->induced, std::vector<uint64_t>{t + 3});

    const std::string text = trace.Text();
    EXPECT_NE(text.find("***** O-00020 = 0 (Static) Logic "), std::string::npos) << text;
    EXPECT_NE(text.find("***** O-00020 = 1 (Change) Logic "), std::string::npos) << text;
    // The 1 is the level left by the evaluation at t + 2, read before Induce ran.
    EXPECT_NE(text.find("***** Logic = 1 (Induce & Update)"), std::string::npos) << text;
    const std::string log = Log();
    EXPECT_EQ(log.find("O:00020 \"Logic\" = False"), std::string::npos) << "the static evaluation is not reported";
    EXPECT_NE(log.find("O:00020 \"Logic\" = True"), std::string::npos) << log;
}

TEST_F(DocumentGpisTest, ASignalledEventOpensAReportingEntry)
{
    CTestGpi* door = MakeGpi(eeGpiTable_Inputs, 3, "Door");
    door->signalledText = "open";
    // The input is set and its queue run before the trace capture starts, so the captured text
    // belongs to the signalled request. That request is posted without a level argument, and the
    // expected text is the one for the signalled state.
    ASSERT_TRUE(QueueGpiChange(nullptr, eeGpiTable_Inputs, 3, 1, "Contact", m_Clock.Now() + 1));
    RunQueues();
    test_support::TraceCapture trace;
    QueueGpiSignalled(m_Clock.Now(), door);
    RunQueues();
    CmReportingEvent* entry = Root().FindOpenReportingEvent(door);
    // An assertion that ends the test, because the next lines dereference the entry.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetOriginName(), "Door");
    EXPECT_EQ(entry->GetOriginText1(), "open");
    EXPECT_NE(trace.Text().find("***** Door = ~CASignalled~CG >>> open"), std::string::npos);
}

TEST_F(DocumentGpisTest, FindGpiTakesTheFirstOfTheListWithThatDirectionAndNumber)
{
    // Shares number 4 and comes first in the list, so a search that ignored the direction would
    // return this one.
    MakeGpi(eeGpiTable_Inputs, 4, "In 4");
    CTestGpi* first = MakeGpi(eeGpiTable_Outputs, 4, "Out 4");
    MakeGpi(eeGpiTable_Outputs, 4, "Out 4 again");
    EXPECT_EQ(Document().FindGpi(eeGpiTable_Outputs, 4), first);
    EXPECT_EQ(Document().FindGpi(eeGpiTable_Outputs, 5), nullptr);
}

// --- "NORV=" texts ---------------------------------------------------------------------------------

class CRouterProbe : public CSerial_AdminItem
{
public:
    void Initialize() override {}
    void OnControlEvent(uint32_t kind, uint32_t identifier, uint32_t value) override
    {
        // Keeps the order of arrival, which the comparison with the expected events relies on.
        events.push_back({kind, identifier, value});
    }
    std::vector<std::array<uint32_t, 3>> events;
};

TEST(RouterGpioForwardingTest, TheModeCarriesOverToTheFollowingNumbers)
{
    struct SCase
    {
        const char* text;
        bool level;
        std::vector<std::array<uint32_t, 3>> events;
    };
    // In the second case 12 comes before any letter and takes the level 0, S applies to 13 and on
    // to 14, and C turns 15 back to 0. The last two cases hold no digits and must post nothing.
    const SCase cases[] = {
        {"NORV=S12,C13 7", true, {{1, 12, 1}, {1, 13, 0}, {1, 7, 0}}},
        {"NORV=12,S13,14,C15", false, {{1, 12, 0}, {1, 13, 1}, {1, 14, 1}, {1, 15, 0}}},
        {"norv=C7", true, {{1, 7, 0}}},
        {"NORV=3", true, {{1, 3, 1}}},
        {"NORV=", true, {}},
        {"NORV=S", true, {}},
    };
    for (const SCase& c : cases)
    {
        // The administration's state is static, so it is reset for each case; otherwise events or
        // items of one text could reach the next.
        CSerial_Admin::ResetForTesting();
        int marker = 0;
        auto* document = reinterpret_cast<CMatrix_Document*>(&marker);  // compared only
        CSerial_Admin::OnConfigurationLoaded(document);
        auto* probe = new CRouterProbe;
        ASSERT_TRUE(CSerial_Admin::ItemActivate(probe, "router"));
        CSerial_Admin::RestartSupervisor(0);
        ForwardGpiToRouterGpios(c.text, c.level);
        for (int tick = 0; tick < 8; ++tick)
            CSerial_Admin::RestartSupervisor(2);
        // Compared before the configuration is closed and the items are drained; the probe is not
        // touched after that.
        EXPECT_EQ(probe->events, c.events) << c.text;
        CSerial_Admin::OnConfigurationClosed(document);
        comm_test::DrainItems();
    }
}

}  // namespace
