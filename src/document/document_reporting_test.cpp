// Reporting entries: opening and closing them from reports, the operators' commands and the
// retention pass.

#include <gtest/gtest.h>

#include "document/run_time_test_support.h"
#include "model/signal.h"

namespace document_reporting_test {

using run_time_test::CRunTimeFixture;
using run_time_test::CTestAlarmModule;
using run_time_test::CTestGpi;

// Times are in 100-ns ticks: 60 seconds of 10,000,000 ticks give 600,000,000, and 1,440 such
// minutes give the day below.
constexpr uint64_t kMinute = 600'000'000ULL;
constexpr uint64_t kDay = 864'000'000'000ULL;

// The document gets the address of a function for the retention limit, so the value lives in a
// global that a test can change between two passes.
std::atomic<int32_t> g_RetentionDays{30};
int32_t RetentionDays() { return g_RetentionDays.load(); }

// Runs the document's reporting calls against the fixture's own clock and zone state, so ages and
// times can be checked to the tick.
class DocumentReportingTest : public CRunTimeFixture
{
protected:
    void SetUp() override
    {
        CRunTimeFixture::SetUp();
        CMatrix_DocumentServices services = document_test::QuietServices();
        services.reportingRetentionDays = &RetentionDays;
        SetDocumentServices(services);
        // The global outlives a single test and one of them leaves it at 999, so each test starts
        // again from 30 days.
        g_RetentionDays = 30;
    }

    // Copies the pointers in list order, so index 0 is the entry that was added first. The
    // pointers stay owned by the root and must not be used once a purge has deleted their entries.
    std::vector<CmReportingEvent*> Entries()
    {
        std::vector<CmReportingEvent*> entries;
        for (CMatrix_Component* component : Root().GetReportingEvents())
            entries.push_back(DynamicDowncast<CmReportingEvent>(component));
        return entries;
    }
    /// An entry that began `ageTicks` ago, appended to the alarm list.
    CmReportingEvent* EntryAged(uint64_t ageTicks)
    {
        auto* entry = new CmReportingEvent(&Root().GetTimelineCommissioner());
        entry->SetRaisedTime(m_Clock.Now() - ageTicks);
        // Retention takes the head as the oldest entry and stops at the first one inside the
        // limit, so tests must add older entries before younger ones.
        Root().AddReportingEvent(entry);
        return entry;
    }
};

// Follows one source through open, reopen and close. The raised time comes from the report's
// argument, while the cleared time comes from the clock, which is why the two are advanced by
// different amounts.
TEST_F(DocumentReportingTest, SignalledTwiceThenNonSignalledLeavesTwoClosedEntries)
{
    CTestGpi* door = MakeGpi(eeGpiTable_Inputs, 1, "Door");
    door->signalledText = "open";
    door->nonSignalledText = "closed";
    const uint64_t t = m_Clock.Now();
    Document().ReportSignalledEvent(door, t, true);
    m_Clock.Advance(1000);
    Document().ReportSignalledEvent(door, t + 10, true);
    m_Clock.Advance(1000);
    Document().ReportSignalledEvent(door, t + 20, false);

    const std::vector<CmReportingEvent*> entries = Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]->GetRaisedTime(), t);
    // The clock had moved 1000 ms when the second report ended this entry; the t + 10 passed with
    // that report only became the raised time of the next one.
    EXPECT_EQ(entries[0]->GetClearedTime(), t + 1000 * kTicksPerMillisecond);
    EXPECT_EQ(entries[0]->GetThirdTime(), t + 1000 * kTicksPerMillisecond) << "the second report acknowledged it";
    EXPECT_EQ(entries[1]->GetRaisedTime(), t + 10);
    EXPECT_EQ(entries[1]->GetClearedTime(), t + 2000 * kTicksPerMillisecond);
    EXPECT_EQ(entries[0]->GetOriginName(), "Door");
    EXPECT_EQ(entries[0]->GetOriginText1(), "open");
    EXPECT_EQ(entries[0]->GetOriginText2(), "closed");
    EXPECT_EQ(Root().FindOpenReportingEvent(door), nullptr);

    // The entry ended by the non-signalled report is no longer the open one: a later report
    // neither moves its end nor acknowledges it.
    m_Clock.Advance(1000);
    // Nothing is open for the door now, so this report adds no entry; the third one counted below
    // comes from the signalled report after it.
    Document().ReportSignalledEvent(door, t + 30, false);
    Document().ReportSignalledEvent(door, t + 40, true);
    EXPECT_EQ(entries[1]->GetClearedTime(), t + 2000 * kTicksPerMillisecond);
    // Zero means not acknowledged: a new report acknowledges only an entry that is still open.
    EXPECT_EQ(entries[1]->GetThirdTime(), 0u);
    EXPECT_EQ(Entries().size(), 3u);
}

TEST_F(DocumentReportingTest, AServerThatIsNotTheMasterKeepsNoEntries)
{
    CTestGpi* door = MakeGpi(eeGpiTable_Inputs, 1, "Door");
    Document().ReportSignalledEvent(door, m_Clock.Now(), true);
    // The entry is opened while the server is still master, so the later non-signalled report
    // would have something to close if the master check were missing.
    ASSERT_NE(Root().FindOpenReportingEvent(door), nullptr);
    m_Zone.master = false;
    Document().ReportSignalledEvent(door, m_Clock.Now() + 1, false);
    Document().ReportSignalledEvent(door, m_Clock.Now() + 2, true);
    EXPECT_EQ(Entries().size(), 1u);
    EXPECT_NE(Root().FindOpenReportingEvent(door), nullptr) << "nothing closed either";
}

TEST_F(DocumentReportingTest, OperatorsProcessCancelAndAcknowledge)
{
    auto* owner = new CmSignal(Commissioner());
    owner->SetName("Tx 1");
    Root().GetSignals().Add(owner);
    auto* module = new CTestAlarmModule(Commissioner());
    module->owner = owner;
    Root().GetModules().AddTail(module);
    Document().ReportSignalledEvent(module, m_Clock.Now(), true);
    Document().ReportSignalledEvent(module, m_Clock.Now() + 1, true);  // a second entry of the owner
    const std::vector<CmReportingEvent*> entries = Entries();
    ASSERT_EQ(entries.size(), 2u);
    // The first entry was ended by the second report but stays in the owner's list, so ending an
    // entry does not release it from its owner.
    ASSERT_EQ(owner->GetReportingEvents().size(), 2u);

    const uint64_t t = m_Clock.Now() + 5;
    // With a null entry the document looks up the module's open one, which is the second.
    Document().ProcessReportingEntry(t, module, nullptr, "Operator A");
    CmReportingEvent* open = entries[1];
    EXPECT_EQ(open->GetText1(), "Operator A");
    EXPECT_EQ(open->GetSignalTime(), t);
    EXPECT_EQ(open->GetFirstSignalTime(), t);
    // The process time is also kept on the owner, where entries reported later for it pick it up.
    EXPECT_EQ(owner->GetReportingTime(), t);

    Document().AcknowledgeReportingEntry(t + 1, module, nullptr, "Operator B", true);
    EXPECT_EQ(open->GetText2(), "Operator B");
    EXPECT_EQ(open->GetThirdTime(), t + 1);
    // Withdrawing an acknowledgement sets the third time back to zero but still writes the text.
    Document().AcknowledgeReportingEntry(t + 2, module, nullptr, "Operator B", false);
    EXPECT_EQ(open->GetThirdTime(), 0u);

    // Cancelling one entry's process lock releases every entry of its processing owner.
    Document().CancelProcessLock(t + 3, module, nullptr);
    EXPECT_TRUE(owner->GetReportingEvents().empty());
    EXPECT_EQ(owner->GetReportingTime(), 0u);
    EXPECT_EQ(entries[0]->GetSignalTime(), 0u);
    // Processing had set this to t, so the cancel has to bring it back to zero.
    EXPECT_EQ(entries[1]->GetSignalTime(), 0u);
    EXPECT_GT(Root().GetSaveTimer(CMatrix::eeSaveTimer_Reporting).remaining, 0);
}

TEST_F(DocumentReportingTest, RetentionStartsTenMinutesPastTheLimitAndThenTakesAllPastIt)
{
    // Serial numbers are kept instead of pointers because the second pass deletes these two
    // entries.
    const RSN oldest = EntryAged(30 * kDay + 5 * kMinute)->GetRsn();
    const RSN past = EntryAged(30 * kDay + 1 * kMinute)->GetRsn();
    CmReportingEvent* young = EntryAged(29 * kDay);
    // Both older entries are past 30 days, but the pass starts only when the head is older than 30
    // days and 10 minutes; at 30 days and 5 minutes it returns without collecting anything.
    Document().PurgeReportingEvents();
    EXPECT_EQ(Entries().size(), 3u) << "the oldest is not ten minutes past the limit yet";

    // The clock advances in milliseconds, so this is 6 minutes. The head now lets the pass start,
    // and the second entry, at 30 days and 7 minutes, goes too because collecting uses the plain
    // 30-day limit.
    m_Clock.Advance(6 * 60 * 1000);  // the oldest is now 30 days and 11 minutes old
    Document().PurgeReportingEvents();
    EXPECT_EQ(Entries(), std::vector<CmReportingEvent*>{young});
    EXPECT_TRUE(Root().IsTombstoned(oldest));
    EXPECT_TRUE(Root().IsTombstoned(past));
    RunQueues();
    EXPECT_NE(Log().find("queued for deletion by Retention Time Manager"), std::string::npos) << Log();
}

TEST_F(DocumentReportingTest, NoLimitKeepsEveryEntry)
{
    // Both values switch retention off before the list is looked at. The first entry has to
    // survive both passes, which gives the count of two.
    for (int32_t days : {0, 999})
    {
        g_RetentionDays = days;
        EntryAged(5000 * kDay);
        Document().PurgeReportingEvents();
    }
    EXPECT_EQ(Entries().size(), 2u);
}

}  // namespace
