#include "engine/waiting_requests.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>


namespace waiting_requests_test {

/// Sets the process's limit for one test and puts the default back.
class ScopedLimit
{
public:
    explicit ScopedLimit(uint32_t requests) { CWaitingRequests::SetLimit(requests); }
    ~ScopedLimit() { CWaitingRequests::SetLimit(CWaitingRequests::kDefaultLimit); }
    ScopedLimit(const ScopedLimit&) = delete;
    ScopedLimit& operator=(const ScopedLimit&) = delete;
};

TEST(WaitingRequests, ClaimsCountOnlyInsideTheirProducersScope)
{
    ScopedLimit limit(4);
    auto producer = std::make_shared<CWaitingRequests>();
    EXPECT_TRUE(CWaitingRequests::ClaimForThisThread().IsEmpty()) << "no producer installed";
    std::vector<CWaitingRequests::CClaim> claims;
    {
        const CWaitingRequests::CProducerScope scope(producer.get());
        for (int i = 0; i < 4; ++i)
            claims.push_back(CWaitingRequests::ClaimForThisThread());
        {
            const CWaitingRequests::CProducerScope none(nullptr);
            EXPECT_TRUE(CWaitingRequests::ClaimForThisThread().IsEmpty()) << "the innermost scope counts";
        }
    }
    EXPECT_TRUE(CWaitingRequests::ClaimForThisThread().IsEmpty()) << "the scope ended";
    EXPECT_EQ(producer->GetCount(), 4u);
    EXPECT_TRUE(producer->IsFull());
    claims[0].Release();
    claims[0].Release();  // once only
    EXPECT_EQ(producer->GetCount(), 3u);
    EXPECT_FALSE(producer->IsFull());
    CWaitingRequests::CClaim moved = std::move(claims[1]);
    EXPECT_EQ(producer->GetCount(), 3u) << "a moved claim still counts once";
    claims.clear();
    EXPECT_EQ(producer->GetCount(), 1u) << "destroyed claims let go";
    EXPECT_EQ(producer->GetPeakCount(), 4u);
}

// The drained call comes once the count is at half the limit, once per arming, and at once when
// the count already is that low.
TEST(WaitingRequests, TheDrainedCallComesAtHalfTheLimit)
{
    ScopedLimit limit(6);
    auto producer = std::make_shared<CWaitingRequests>();
    std::vector<CWaitingRequests::CClaim> claims;
    for (int i = 0; i < 6; ++i)
        claims.emplace_back(producer);
    int calls = 0;
    producer->CallWhenDrained([&] { ++calls; });
    claims[0].Release();
    claims[1].Release();
    EXPECT_EQ(calls, 0) << "4 of 6 still wait";
    claims[2].Release();
    EXPECT_EQ(calls, 1) << "3 of 6: half drained";
    claims[3].Release();
    EXPECT_EQ(calls, 1) << "once per arming";
    producer->CallWhenDrained([&] { ++calls; });
    EXPECT_EQ(calls, 2) << "already drained: at once";
}

TEST(WaitingRequests, ALimitOfZeroCountsAsOne)
{
    ScopedLimit limit(0);
    EXPECT_EQ(CWaitingRequests::GetLimit(), 1u);
    auto producer = std::make_shared<CWaitingRequests>();
    EXPECT_FALSE(producer->IsFull()) << "a connection with nothing waiting is read";
    CWaitingRequests::CClaim claim(producer);
    EXPECT_TRUE(producer->IsFull());
    int calls = 0;
    producer->CallWhenDrained([&] { ++calls; });
    claim.Release();
    EXPECT_EQ(calls, 1);
}

}  // namespace waiting_requests_test

namespace waiting_requests_test {

// "Report Rate Limit": in each second the first reports of a producer get their lines, the rest
// are counted, and the count of the seconds ended is taken once.
TEST(WaitingRequests, ReportsBeyondTheRateOfTheirSecondAreCountedAndTakenOnce)
{
    constexpr uint64_t kSecond = 10'000'000;  // precise time counts 100 ns
    CWaitingRequests::SetReportRate(3);
    auto producer = std::make_shared<CWaitingRequests>();
    const uint64_t start = 500 * kSecond;
    std::vector<bool> admitted;
    for (const uint64_t at : {start, start + 1, start + 2, start + 3, start + 4, start + kSecond - 1})
        admitted.push_back(producer->AdmitReportLines(at));
    EXPECT_EQ(admitted, (std::vector<bool>{true, true, true, false, false, false}));
    EXPECT_EQ(producer->TakeUnloggedReports(start + kSecond - 1), 0u) << "the second has not ended";
    EXPECT_TRUE(producer->AdmitReportLines(start + kSecond)) << "a new second has its own rate";
    EXPECT_FALSE(producer->AdmitReportLines(start + 2)) << "a late one counts in its own, spent second";
    EXPECT_TRUE(producer->AdmitReportLines(start + kSecond + 1));
    EXPECT_TRUE(producer->AdmitReportLines(start + kSecond + 2));
    EXPECT_FALSE(producer->AdmitReportLines(start + kSecond + 3));
    EXPECT_EQ(producer->TakeUnloggedReports(start + kSecond + 4), 4u) << "the ended second's, the late one too";
    EXPECT_EQ(producer->TakeUnloggedReports(start + kSecond + 5), 0u) << "taken once";
    EXPECT_EQ(producer->TakeUnloggedReports(start + 3 * kSecond), 1u);
    EXPECT_EQ(producer->TakeUnloggedReports(start + 4 * kSecond), 0u);

    // Reports written after a newer second began keep their own second's rest of the rate, so no
    // second of the log shows more than the rate; a second older than the one before is over.
    auto late = std::make_shared<CWaitingRequests>();
    EXPECT_TRUE(late->AdmitReportLines(start));
    EXPECT_EQ(late->TakeUnloggedReports(start + kSecond), 0u);  // the item's tick begins the next second
    EXPECT_TRUE(late->AdmitReportLines(start + 5)) << "its second has room left";
    EXPECT_TRUE(late->AdmitReportLines(start + 6));
    EXPECT_FALSE(late->AdmitReportLines(start + 7)) << "its second's rate is spent";
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(late->AdmitReportLines(start + kSecond + i)) << "the latest second's rate is whole";
    EXPECT_FALSE(late->AdmitReportLines(start + kSecond + 3));
    EXPECT_TRUE(late->AdmitReportLines(start + 3 * kSecond + 1));
    EXPECT_TRUE(late->AdmitReportLines(start + 2 * kSecond)) << "the second before, unseen, has its rate";
    EXPECT_FALSE(late->AdmitReportLines(start + kSecond + 4)) << "an older second is over";
    EXPECT_EQ(late->TakeUnloggedReports(start + 3 * kSecond + 2), 3u);

    CWaitingRequests::SetReportRate(0);
    EXPECT_EQ(CWaitingRequests::GetReportRate(), 1u);
    CWaitingRequests::SetReportRate(CWaitingRequests::kDefaultReportRate);
}

}  // namespace waiting_requests_test
