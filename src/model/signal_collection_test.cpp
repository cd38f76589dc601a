/*
 * Checks that the signal collection and its index together keep signals unique and in order, on
 * both sides of the limit of 32 where the index switches from searching to its set of serials. The
 * fixture supplies signals with serials, one without, a collection and an index. The cases then
 * cover mixed additions, reuse of the index with a second collection and room reserved ahead.
 */
#include "model/signal_collection.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "model/matrix.h"
#include "model/signal.h"

namespace signal_collection_test {

class SignalCollectionIndexTest : public ::testing::Test
{
protected:
    /// `count` signals registered with the root (they have serials).
    void MakeSignals(int count)
    {
        for (int i = 0; i < count; ++i)
            m_Signals.push_back(std::make_unique<CmSignal>(&m_Root.GetCommissioner()));
    }
    CmSignal* At(int i) { return m_Signals[static_cast<size_t>(i)].get(); }

    CMatrix m_Root;
    std::vector<std::unique_ptr<CmSignal>> m_Signals;
    std::unique_ptr<CmSignal> m_Loose = std::make_unique<CmSignal>(nullptr);  // no serial
    CMatrix_SignalCollection m_Collection;  // destroyed before the signals it holds
    CMatrix_SignalCollectionIndex m_Index;
};

TEST_F(SignalCollectionIndexTest, EachSignalIsAddedOnceInOrderBelowAndPastTheSearchLimit)
{
    // The counts surround the limit: up to 32 signals are all added by searching, and the 33rd
    // addition is the first to use the set.
    for (const int count : {1, 31, 32, 33, 100, 1000})
    {
        SCOPED_TRACE(count);
        // The collection and the index let go of the previous round before its signals are
        // destroyed.
        m_Collection.RemoveAll();
        m_Index.Clear();
        m_Signals.clear();
        MakeSignals(count);
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE(m_Index.AddUnique(m_Collection, At(i)));
        for (int i = count - 1; i >= 0; --i)
            EXPECT_FALSE(m_Index.AddUnique(m_Collection, At(i)));
        EXPECT_FALSE(m_Index.AddUnique(m_Collection, nullptr));
        ASSERT_EQ(m_Collection.GetSize(), count);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(m_Collection.GetAt(i), At(i));
    }
}

TEST_F(SignalCollectionIndexTest, MembersPutInBeforeTheIndexTookOverAndSignalsWithoutSerialAreKnown)
{
    MakeSignals(40);
    for (int i = 0; i < 10; ++i)
        m_Collection.AddUnique(At(i));  // straight into the collection
    // The switch comes at i = 32, where the ten direct members are read into the set along with
    // the others.
    for (int i = 10; i < 40; ++i)
        EXPECT_TRUE(m_Index.AddUnique(m_Collection, At(i)));
    EXPECT_TRUE(m_Index.AddUnique(m_Collection, m_Loose.get()));
    for (int i = 0; i < 40; ++i)
        EXPECT_FALSE(m_Index.AddUnique(m_Collection, At(i))) << i;
    // The index is on its set by now, yet this signal has serial 0 and is found by searching the
    // collection.
    EXPECT_FALSE(m_Index.AddUnique(m_Collection, m_Loose.get()));
    EXPECT_EQ(m_Collection.GetSize(), 41);
}

TEST_F(SignalCollectionIndexTest, AfterAClearTheSignalsJoinTheNextCollection)
{
    MakeSignals(50);
    for (int i = 0; i < 50; ++i)
        m_Index.AddUnique(m_Collection, At(i));
    CMatrix_SignalCollection next;
    // Without this the set would still hold the 50 serials and refuse the signals for the empty
    // collection.
    m_Index.Clear();
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(m_Index.AddUnique(next, At(i)));
    EXPECT_EQ(next.GetSize(), 50);
}

TEST_F(SignalCollectionIndexTest, ARoomMadeAheadKeepsTheMembersAndTakesTheAdditionsWithoutGrowing)
{
    MakeSignals(500);
    // Three members come first because Reserve does nothing on an empty collection.
    for (int i = 0; i < 3; ++i)
        m_Index.AddUnique(m_Collection, At(i));
    m_Collection.Reserve(500);
    m_Index.Reserve(500);
    const int capacity = m_Collection.GetCapacity();
    EXPECT_GE(capacity, 500);
    ASSERT_EQ(m_Collection.GetSize(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m_Collection.GetAt(i), At(i));
    // Signals 0 to 2 are already members and are refused; the other 497 are appended.
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(m_Index.AddUnique(m_Collection, At(i)), i >= 3) << i;
    EXPECT_EQ(m_Collection.GetSize(), 500);
    EXPECT_EQ(m_Collection.GetCapacity(), capacity);
    EXPECT_EQ(m_Collection.GetAt(499), At(499));

    m_Collection.Reserve(10);  // less than it has: nothing changes
    EXPECT_EQ(m_Collection.GetCapacity(), capacity);
    CMatrix_SignalCollection empty;
    empty.Reserve(100);
    EXPECT_EQ(empty.GetCapacity(), 0);
    EXPECT_TRUE(empty.AddUnique(m_Loose.get()));
}

}  // namespace signal_collection_test
