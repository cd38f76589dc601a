/*
 * Checks the collection's rules on duplicates, truncation and replacement, using four signals that
 * serve only as distinct addresses. Each test fills a fresh list through the public calls, then
 * compares return values, record fields and the order of targets.
 */
#include "engine/signal_connect_collection.h"

#include <gtest/gtest.h>

#include "model/matrix.h"
#include "model/signal.h"

namespace signal_connect_collection_test {

class SignalConnectCollectionTest : public ::testing::Test
{
protected:
    // Gives the targets in list order with duplicates kept, so one comparison checks order, count
    // and repetition together.
    std::vector<CmSignal*> Targets() const
    {
        std::vector<CmSignal*> targets;
        for (const auto& record : m_List)
            targets.push_back(record->m_pTarget);
        return targets;
    }

    // Declared first because the signals are built from its commissioner; members are destroyed in
    // reverse, so the list goes first and the matrix last.
    CMatrix m_Root;
    CmSignal m_A{&m_Root.GetCommissioner()};
    CmSignal m_B{&m_Root.GetCommissioner()};
    CmSignal m_C{&m_Root.GetCommissioner()};
    CmSignal m_D{&m_Root.GetCommissioner()};
    CMatrix_SignalConnectCollection m_List;
};

TEST_F(SignalConnectCollectionTest, EveryTargetAppearsOnce)
{
    EXPECT_TRUE(m_List.Add(eeConnect, &m_A, &m_B));
    EXPECT_FALSE(m_List.Add(eeInsert, &m_A, &m_C));  // the target has its step already
    EXPECT_FALSE(m_List.Add(eeConnect, nullptr, &m_C));
    EXPECT_FALSE(m_List.Add(eeConnect, &m_C, nullptr));
    EXPECT_TRUE(m_List.AddWithVia(eeConnectDependent, &m_C, &m_D, &m_B, 1));
    ASSERT_EQ(m_List.Count(), 2);
    const CMatrix_SignalConnect* second = m_List.GetAt(1);
    EXPECT_EQ(second->m_Kind, eeConnectDependent);
    EXPECT_EQ(second->m_pVia, &m_B);
    EXPECT_EQ(second->m_Options[0], 1);
    // Add passes a null via, unlike the AddWithVia record behind it.
    EXPECT_EQ(m_List.GetAt(0)->m_pVia, nullptr);
    EXPECT_EQ(m_List.GetAt(2), nullptr);
    EXPECT_TRUE(m_List.ContainsPair(&m_A, &m_B));
    // The refused Add of this pair must leave no trace.
    EXPECT_FALSE(m_List.ContainsPair(&m_A, &m_C));
}

TEST_F(SignalConnectCollectionTest, TruncateAtSourceDropsThatRecordAndEverythingBehind)
{
    m_List.Add(eeConnect, &m_A, &m_D);
    m_List.Add(eeConnect, &m_B, &m_C);
    m_List.Add(eeConnect, &m_C, &m_D);
    m_List.Add(eeConnect, &m_D, &m_A);
    // This signal is so far only a target, never a source, so nothing matches and all four records
    // stay.
    EXPECT_FALSE(m_List.TruncateAtSource(&m_B));
    // The first record with this source is at index 1, so indexes 1 to 3 go, although the last two
    // have other sources.
    EXPECT_TRUE(m_List.TruncateAtSource(&m_C));
    EXPECT_EQ(Targets(), (std::vector<CmSignal*>{&m_A}));

    m_List.Add(eeConnect, &m_B, &m_C);
    EXPECT_TRUE(m_List.RemoveTarget(&m_A));
    EXPECT_FALSE(m_List.RemoveTarget(&m_A));
    EXPECT_EQ(Targets(), (std::vector<CmSignal*>{&m_B}));
    EXPECT_TRUE(m_List.Add(eeConnect, &m_A, &m_B));  // a removed target may come back
}

TEST_F(SignalConnectCollectionTest, PlannedConnectsKeepPairsOrReplaceATargetsSource)
{
    EXPECT_TRUE(m_List.AddTargetSource(eeConnect, &m_A, &m_B));
    EXPECT_FALSE(m_List.AddTargetSource(eeConnect, &m_A, &m_B)) << "the same pair";
    EXPECT_TRUE(m_List.AddTargetSource(eeConnect, &m_A, &m_C)) << "another source of the same target";
    EXPECT_FALSE(m_List.AddTargetSource(eeConnect, nullptr, &m_C));
    // False although the list changes: record 0 now takes its source from m_D, while record 1 of
    // the same target keeps m_C.
    EXPECT_FALSE(m_List.SetTargetSource(eeConnect, &m_A, &m_D)) << "replaces the first record of the target";
    EXPECT_TRUE(m_List.SetTargetSource(eeConnect, &m_B, &m_D));
    EXPECT_FALSE(m_List.SetTargetSource(eeConnect, &m_C, nullptr));
    ASSERT_EQ(m_List.Count(), 3);
    EXPECT_EQ(Targets(), (std::vector<CmSignal*>{&m_A, &m_A, &m_B}));
    EXPECT_EQ(m_List.GetAt(0)->m_pSource, &m_D);
    EXPECT_EQ(m_List.GetAt(1)->m_pSource, &m_C);
}

}  // namespace
