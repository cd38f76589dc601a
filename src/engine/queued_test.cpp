/*
 * Checks the behaviour that queued requests share: numbering, time stamps, pooled allocation and
 * the text pieces of their report lines. Requests are built and questioned directly here and do
 * not pass through the queue service. Sequence numbers come from a counter that runs on across
 * tests, so expected texts are assembled from the number of the request at hand. Tests whose text
 * shows a clock time pin the time zone first, and those that depend on the current time also
 * install a fake clock.
 */
#include "engine/queued.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ctime>
#include <optional>
#include <string>

#include "engine/engine_test_support.h"
#include "core/matrix_component.h"
#include "core/precise_clock.h"
#include "engine/daily_log.h"
#include "engine/queued_connect.h"
#include "engine/queued_gpis.h"
#include "engine/queued_lock_label_timer.h"
#include "engine/queued_storage.h"

namespace queued_test {

using engine_test::ScopedTimeZone;

// 2024-05-06 10:20:30.456 UTC.
constexpr uint64_t kMorning = kUnixEpochTicks + 1'714'990'830ULL * kTicksPerSecond + 456 * kTicksPerMillisecond;

// Builds the expected form of a sequence number, padded with zeros to eight digits: 42 becomes
// "#00000042". Longer numbers are not cut, and 16 bytes hold the longest 32-bit value with its
// sign.
std::string Number(int32_t sequence)
{
    char text[16];
    std::snprintf(text, sizeof text, "#%08d", sequence);
    return text;
}

// A requester with fixed names and a format entry of its own. The entry writes the two values of
// the formatter it receives, which proves that the caller's formatter object got through.
class NamedComponent : public CMatrix_Component
{
public:
    std::string GetTypeName() const override { return "Panel"; }
    std::string GetDisplayName() const override { return "Desk 1"; }
    void Format(std::string& text, CxFormatter* formatter) const override
    {
        text = "desk:" + std::to_string(formatter->m_Value0) + std::to_string(formatter->m_Value1);
    }
};

// One combination of the three times of a request, in ticks. Zero means that the step has not
// happened, and the combination decides which form of the stamp is expected.
struct StampCase
{
    const char* name;
    uint64_t posting;
    uint64_t start;
    uint64_t end;
    const char* expected;  // "%s" stands for the sequence number
};

class QueuedStampTest : public ::testing::TestWithParam<StampCase>
{
protected:
    // In this notation the sign is reversed: -1 lies one hour east of UTC, so 10:20:30 is printed
    // as 11:20:30. As a member it is in force before the test body formats anything.
    ScopedTimeZone m_Zone{"CET-1"};  // local = UTC + 1 h
};

// Sets the three times by hand, so the result depends on neither a clock nor a queue.
TEST_P(QueuedStampTest, FormatsTheStampOfItsExecutionState)
{
    const StampCase& c = GetParam();
    CQueued request;
    request.SetPostingTime(c.posting);
    request.SetExecutionStart(c.start);
    request.SetExecutionEnd(c.end);
    char expected[128];
    // The expected text is itself the format string, so a case may contain one "%s" and no other
    // percent sign.
    std::snprintf(expected, sizeof expected, c.expected, Number(request.GetSequenceNumber()).c_str());
    EXPECT_EQ(request.FormatStamp(), expected);
}

// Et is end minus start and Qt is start minus posting; the bracket appears only once the end is
// set. "Executed" gives 15 ms and 2000 ms. In "Truncated" a wait of 9,999 ticks shows as 0 ms and
// a run of 19,999 ticks as 1 ms. The lambda turns each case name into a test name, so the names
// must be plain letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    States, QueuedStampTest,
    ::testing::Values(
        StampCase{"NeverExecuted", kMorning, 0, 0, "@--:--:--.--- %s"},
        StampCase{"StartedOnly", 0, kMorning, 0, "@11:20:30.456 %s"},
        // Waited 2 s in the queue, ran 15 ms.
        StampCase{"Executed", kMorning - 2000 * kTicksPerMillisecond, kMorning, kMorning + 15 * kTicksPerMillisecond,
                  "@11:20:30.456 %s [Et: 15ms, Qt:2000ms]"},
        // Sub-millisecond parts are cut, not rounded.
        StampCase{"Truncated", kMorning - 9'999, kMorning, kMorning + 19'999, "@11:20:30.456 %s [Et: 1ms, Qt:0ms]"}),
    [](const ::testing::TestParamInfo<StampCase>& info) { return std::string(info.param.name); });

// The base class and a derived kind draw from one counter. The exact steps hold only while no
// other thread creates requests.
TEST(QueuedTest, SequenceNumbersGrowByOnePerRequestOfAnyKind)
{
    CQueued first;
    CQueued_Information second("text");
    CQueued third;
    EXPECT_EQ(second.GetSequenceNumber(), first.GetSequenceNumber() + 1);
    EXPECT_EQ(third.GetSequenceNumber(), first.GetSequenceNumber() + 2);
    EXPECT_EQ(CQueued::PeekNextSequenceNumber(), third.GetSequenceNumber() + 1);
    // Only a lower bound can be checked, because earlier tests in the same process may already
    // have taken numbers.
    EXPECT_GE(first.GetSequenceNumber(), 1);
}

// Allocates, frees and allocates again, then compares addresses and capacity. Reuse shows as the
// same address with no added block.
template <class Kind>
void ExpectAPoolOfItsOwn(const char* name, const std::function<Kind*()>& make)
{
    SCOPED_TRACE(name);
    using Pool = CBlockAllocator<Kind, kQueuedPoolBlock>;
    Kind* first = make();
    // Read while the first object is alive, so the pool must hold at least one block by now.
    const size_t capacity = Pool::Instance().Capacity();
    EXPECT_GE(capacity, kQueuedPoolBlock);
    EXPECT_EQ(capacity % kQueuedPoolBlock, 0u);
    delete first;
    Kind* second = make();  // the slot just freed is handed out again
    EXPECT_EQ(static_cast<void*>(second), static_cast<void*>(first));
    // Had the second object needed a new block, the capacity would have grown by kQueuedPoolBlock.
    EXPECT_EQ(Pool::Instance().Capacity(), capacity);
    delete second;
}

// The objects are only created and deleted, never executed, which is why null components will do.
// The kind is named explicitly because it cannot be deduced from a lambda passed as std::function.
TEST(QueuedTest, EveryKindTakesItsObjectsFromAPoolOfItsOwnInBlocksOfAHundred)
{
    ExpectAPoolOfItsOwn<CQueued_ConnectOutbound>("outbound", [] { return new CQueued_ConnectOutbound; });
    ExpectAPoolOfItsOwn<CQueued_ConnectInbound>("inbound", [] { return new CQueued_ConnectInbound; });
    ExpectAPoolOfItsOwn<CQueued_ConnectSync>("sync", [] { return new CQueued_ConnectSync; });
    ExpectAPoolOfItsOwn<CQueued_GPIs>("GPIs", [] { return new CQueued_GPIs; });
    ExpectAPoolOfItsOwn<CQueued_Lock>("lock", [] { return new CQueued_Lock(nullptr, nullptr, 0, false, false, false); });
    ExpectAPoolOfItsOwn<CQueued_ModifyLabel>("label", [] { return new CQueued_ModifyLabel(nullptr, nullptr, 0, "x"); });
    ExpectAPoolOfItsOwn<CQueued_Timer>("timer", [] { return new CQueued_Timer(nullptr, 0, nullptr); });
    ExpectAPoolOfItsOwn<CQueued_Information>("information", [] { return new CQueued_Information("x"); });
    ExpectAPoolOfItsOwn<CQueued_Storage>("storage", [] { return new CQueued_Storage(0, nullptr, nullptr, nullptr, 0); });
}

// The first GetRequestTime fixes the time and later calls return the same value; PeekRequestTime
// shows 0 until then. The queue service relies on this when it calls GetRequestTime just before
// executing a request and ignores the result.
TEST(QueuedTest, RequestTimeIsTakenOnFirstAskUnlessGiven)
{
    ScopedFakeClock clock(kMorning);
    CQueued asked;
    EXPECT_EQ(asked.PeekRequestTime(), 0u);
    const uint64_t first = asked.GetRequestTime();
    EXPECT_EQ(first, clock.Now());
    // Moves the clock so that a second reading of it would differ from the stored time.
    clock.Advance(500);
    EXPECT_EQ(asked.GetRequestTime(), first);

    CQueued given;
    given.SetRequestTime(kMorning - 42);
    EXPECT_EQ(given.GetRequestTime(), kMorning - 42);
}

// The defaults carry meaning: zero times make FormatStamp print the not-executed form, and a
// request that is not delegated is one the queue service will execute.
TEST(QueuedTest, ConstructionLeavesEverythingUnset)
{
    CQueued request;
    EXPECT_EQ(request.GetPostingTime(), 0u);
    EXPECT_EQ(request.GetExecutionStart(), 0u);
    EXPECT_EQ(request.GetExecutionEnd(), 0u);
    EXPECT_FALSE(request.IsReportSuppressed());
    EXPECT_FALSE(request.IsDelegated());
    EXPECT_TRUE(request.GetRequesterName().empty());
    EXPECT_TRUE(request.GetOriginServer().empty());
    EXPECT_TRUE(request.GetExtraText().empty());
}

// A request is described by its number and a named matrix component by its type and display name
// in braces. Null and a plain component both give an empty text.
TEST(QueuedTest, RequesterTexts)
{
    CQueued queued;
    NamedComponent panel;
    CComponent plain;
    EXPECT_EQ(CQueued::DescribeRequester(nullptr), "");
    EXPECT_EQ(CQueued::DescribeRequester(&queued), Number(queued.GetSequenceNumber()));
    EXPECT_EQ(CQueued::DescribeRequester(&panel), "{Panel: Desk 1}");
    EXPECT_EQ(CQueued::DescribeRequester(&plain), "");
    EXPECT_TRUE(CQueued_Information("x").IsKindOf(MV_RUNTIME_CLASS(CQueued)));
}

// Both suffixes are empty until their value is set, so a report line can append them without
// asking first.
TEST(QueuedTest, OriginAndDelegationSuffixes)
{
    CQueued request;
    EXPECT_EQ(request.FormatForwardedFrom(), "");
    EXPECT_EQ(request.FormatDelegated(), "");
    request.SetOriginServer("STUDIO-B");
    request.SetDelegationCode(CQueued::kDelegatedConnect);
    // The doubled escapes stand for two backslashes in front of the server name.
    EXPECT_EQ(request.FormatForwardedFrom(), " [forwarded from \\\\STUDIO-B]");
    EXPECT_EQ(request.FormatDelegated(), " - delegated (22)");
    EXPECT_TRUE(request.IsDelegated());
}

// Covers the three outcomes: the component's own entry, a null component and a component without a
// matching entry. Each call replaces the text left by the one before.
TEST(QueuedTest, FormattersAskTheComponentsOwnEntry)
{
    NamedComponent panel;
    CMatrix_Component bare;
    CxFormatter formatter;
    CxFormatter_Scheduler scheduler;
    std::string text;

    formatter.Format(text, &panel);
    EXPECT_EQ(text, "desk:10");  // the entry received the formatter with its 1 and 0
    formatter.Format(text, nullptr);
    EXPECT_EQ(text, "<NULL>");
    // NamedComponent overrides Format for CxFormatter only, so the scheduler formatter finds no
    // entry and names the component's type in the error.
    scheduler.Format(text, &panel);
    EXPECT_EQ(text, "<ERROR: Panel is missing CxFormatter_Scheduler Interface>");
    scheduler.Format(text, nullptr);
    EXPECT_EQ(text, "<NULL>");
    formatter.Format(text, &bare);
    EXPECT_EQ(text, "<ERROR: " + bare.GetTypeName() + " is missing CxFormatter Interface>");
}

// An information line is never executed here, yet its report shows a clock time without the Et and
// Qt bracket. With the zone at UTC the faked time appears unshifted.
TEST(QueuedTest, InformationLineReportsStampWithoutBracketAndText)
{
    ScopedTimeZone zone("UTC0");
    ScopedFakeClock clock(kMorning);
    CQueued_Information line("Configuration loaded");
    CxLogMemoryFile buffer;
    line.WriteReport(&buffer);
    EXPECT_EQ(buffer.GetBytes(), "@10:20:30.456 " + Number(line.GetSequenceNumber()) + " Configuration loaded\r\n");
}

}  // namespace
