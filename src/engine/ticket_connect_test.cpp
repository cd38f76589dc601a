/*
 * Exercises the ticket in isolation: the touched set's lazy creation and uniqueness, and the
 * recording of follow-up pairs in a request. A small in-memory request stands in for the engine's,
 * so the tests can read back exactly which records arrived. The last test goes through a signal's
 * state instead of calling the ticket directly. Commit is not called here.
 */
#include "engine/ticket_connect.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "model/matrix.h"
#include "model/signal.h"
#include "model/signal_collection.h"
#include "model/signal_state.h"

namespace ticket_connect_test {

// The connect collection of a queued request, as the request engine will keep it.
class RecordingRequest : public IConnectTicketRequest
{
public:
    // Compares both pointers exactly, so a null source is a pair of its own.
    bool HasSignalConnect(const CmSignal* target, const CmSignal* source) const override
    {
        for (const auto& record : m_Records)
            if (record->m_pTarget == target && record->m_pSource == source)
                return true;
        return false;
    }
    void AddSignalConnect(std::unique_ptr<CMatrix_SignalConnect> record) override
    {
        m_Records.push_back(std::move(record));
    }
    // Public so that the tests can inspect the records, which are owned here once handed over.
    std::vector<std::unique_ptr<CMatrix_SignalConnect>> m_Records;
};

class TicketConnectTest : public ::testing::Test
{
protected:
    CMatrix m_Root;
    CmSignal m_A{&m_Root.GetCommissioner()};
    CmSignal m_B{&m_Root.GetCommissioner()};
};

TEST_F(TicketConnectTest, TouchedSignalsAreCollectedOnceFromTheFirstUseOn)
{
    CxTicket_Connect ticket(1234);
    EXPECT_EQ(ticket.GetTouchedSignals(), nullptr);
    EXPECT_FALSE(ticket.AddTouchedSignal(nullptr));
    EXPECT_EQ(ticket.GetTouchedSignals(), nullptr);

    EXPECT_TRUE(ticket.AddTouchedSignal(&m_A));
    EXPECT_TRUE(ticket.AddTouchedSignal(&m_B));
    // Already in the set, so it is refused and the count stays at 2.
    EXPECT_FALSE(ticket.AddTouchedSignal(&m_A));
    ASSERT_NE(ticket.GetTouchedSignals(), nullptr);
    EXPECT_EQ(ticket.GetTouchedCount(), 2);
    EXPECT_EQ(ticket.GetTouchedSignals()->GetAt(0), &m_A);
    EXPECT_TRUE(ticket.HasTouched(&m_B));
}

TEST_F(TicketConnectTest, AFanOutOfManyTouchesCollectsEachSignalOnce)
{
    std::vector<std::unique_ptr<CmSignal>> fedTargets;
    for (int i = 0; i < 200; ++i)
        fedTargets.push_back(std::make_unique<CmSignal>(&m_Root.GetCommissioner()));
    {
        CxTicket_Connect ticket(1234);
        // The first pass adds every target and the second must add none: 400 touches leave 200
        // signals.
        for (int pass = 0; pass < 2; ++pass)
            for (const auto& target : fedTargets)
                EXPECT_EQ(ticket.Touch(target.get()), pass == 0);
        ASSERT_EQ(ticket.GetTouchedCount(), 200);
        EXPECT_EQ(ticket.GetTouchedSignals()->GetAt(199), fedTargets.back().get());
    }
}

TEST_F(TicketConnectTest, RecordConnectNeedsARequestAndRecordsEachPairOnce)
{
    CxTicket_Connect loose(77);
    EXPECT_FALSE(loose.RecordConnect(&m_A, &m_B));

    // Declared before the ticket, which keeps a bare pointer to it, and so destroyed after it.
    RecordingRequest request;
    CxTicket_Connect ticket(77, &request);
    EXPECT_TRUE(ticket.RecordConnect(&m_A, &m_B));
    EXPECT_FALSE(ticket.RecordConnect(&m_A, &m_B));
    // Restamping between two records shows that each keeps the time at which it was made: 77 for
    // the first, 99 for the second.
    ticket.SetTimeStamp(99);
    // A null source is accepted here, unlike in the connect collection's own adders, and does not
    // count as a repeat of the earlier pair.
    EXPECT_TRUE(ticket.RecordConnect(&m_A, nullptr));

    ASSERT_EQ(request.m_Records.size(), 2u);
    const CMatrix_SignalConnect& first = *request.m_Records[0];
    EXPECT_EQ(first.m_Kind, CMatrix_SignalConnect::kKindTicket);
    EXPECT_EQ(first.m_Time, 77u);
    EXPECT_EQ(first.m_pTarget, &m_A);
    EXPECT_EQ(first.m_pSource, &m_B);
    EXPECT_EQ(first.m_Value, 0);
    EXPECT_EQ(request.m_Records[1]->m_Time, 99u);
}

TEST_F(TicketConnectTest, AnUpstreamChangeRecordsItsPairInTheRequest)
{
    RecordingRequest request;
    CxTicket_Connect ticket(5, &request);
    // The ticket is only passed along; the state itself must report the new source to it for the
    // pair to reach the request.
    m_A.GetState()->SetSource(&ticket, &m_B);
    EXPECT_TRUE(request.HasSignalConnect(&m_A, &m_B));
}

}  // namespace
