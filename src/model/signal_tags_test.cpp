// Pool tags of a signal: own tags from the tag entries, the override and the match decisions.
#include "model/signal.h"

#include <gtest/gtest.h>

#include "core/archive.h"
#include "core/precise_clock.h"
#include "model/matrix.h"
#include "model/pool_tags.h"

namespace signal_tags_test {

// Two groups: "Format" (tags HD, SD) and "Region" (tags North, South).
class SignalTagsTest : public ::testing::Test
{
protected:
    SignalTagsTest()
    {
        m_Format = m_Root.GetOrCreateTagGroup("Format", true);
        m_Region = m_Root.GetOrCreateTagGroup("Region", true);
        m_Hd = m_Root.GetOrCreateTag(m_Format, "HD", true);
        m_Sd = m_Root.GetOrCreateTag(m_Format, "SD", true);
        m_North = m_Root.GetOrCreateTag(m_Region, "North", true);
        m_South = m_Root.GetOrCreateTag(m_Region, "South", true);
        m_Signal = new CmSignal(&m_Root.GetCommissioner());
    }
    // The signal is deleted in the destructor body, before the members are destroyed, so the
    // matrix it was built on still exists at that point.
    ~SignalTagsTest() override { delete m_Signal; }

    // Declared before the matrix, so the fake clock is in place when m_Root is constructed and
    // outlasts it at destruction.
    ScopedFakeClock m_Clock;
    CMatrix m_Root;
    CMatrix_PoolTagGroup* m_Format = nullptr;
    CMatrix_PoolTagGroup* m_Region = nullptr;
    CMatrix_PoolTagGroupEntry* m_Hd = nullptr;
    CMatrix_PoolTagGroupEntry* m_Sd = nullptr;
    CMatrix_PoolTagGroupEntry* m_North = nullptr;
    CMatrix_PoolTagGroupEntry* m_South = nullptr;
    CmSignal* m_Signal = nullptr;
};

TEST_F(SignalTagsTest, OwnTagsFollowTheEntriesOnceTheRootStampMoves)
{
    m_Signal->GetTagEntries().Add(m_Hd);
    m_Signal->GetTagEntries().Add(nullptr);  // an empty slot contributes nothing
    m_Signal->GetTagEntries().Add(m_North);
    EXPECT_EQ(m_Signal->GetEffectiveTags(), m_Hd->GetTagBit() | m_North->GetTagBit());
    EXPECT_EQ(m_Signal->GetEffectiveGroups(), m_Format->GetGroupBit() | m_Region->GetGroupBit());
    EXPECT_EQ(m_Signal->GetOwnTags().mask, m_Format->GetTagMask() | m_Region->GetTagMask());
    // RecalculateTags fills tags, mask and groups but leaves the stamp of the set it stores at its
    // default; the root's stamp is kept apart in m_TagStamp.
    EXPECT_EQ(m_Signal->GetOwnTags().stamp, 0u);

    // Cached until the root's tag stamp moves.
    m_Signal->GetTagEntries().Add(m_Sd);
    // The entry list holds SD by now, but RecalculateTags compares stamps first and returns before
    // it reads the entries.
    EXPECT_EQ(m_Signal->GetEffectiveTags() & m_Sd->GetTagBit(), 0u);
    m_Clock.Advance(10);
    m_Root.TouchTags();
    EXPECT_NE(m_Signal->GetEffectiveTags() & m_Sd->GetTagBit(), 0u);
}

// The signal carries HD and North, so it is in both groups, and each case varies only the request.
// For HD with South, Format passes on HD, then Region finds that North was not requested and the
// match fails.
TEST_F(SignalTagsTest, TagMatchDecisions)
{
    m_Signal->GetTagEntries().Add(m_Hd);
    m_Signal->GetTagEntries().Add(m_North);
    const uint64_t format = m_Format->GetGroupBit();
    const uint64_t region = m_Region->GetGroupBit();
    struct SCase
    {
        const char* what;
        uint64_t groups;
        uint64_t tags;
        bool match;
    };
    const SCase cases[] = {
        {"no shared group: no condition", 0, m_Sd->GetTagBit(), true},
        {"one group, tag present", format, m_Hd->GetTagBit(), true},
        {"one group, tag missing", format, m_Sd->GetTagBit(), false},
        {"one group, any of two tags", format, m_Sd->GetTagBit() | m_Hd->GetTagBit(), true},
        {"two groups, both present", format | region, m_Hd->GetTagBit() | m_North->GetTagBit(), true},
        {"two groups, one missing", format | region, m_Hd->GetTagBit() | m_South->GetTagBit(), false},
        {"unknown group bit only", uint64_t{1} << 40, 0, true},
    };
    // Stamp and mask are passed as 0 because MatchesTagSet reads only the request's tags and
    // groups.
    for (const SCase& c : cases)
        EXPECT_EQ(m_Signal->MatchesTagSet(CmPoolTagSet{0, c.tags, 0, c.groups}), c.match) << c.what;
}

// The mask covers Format alone, so HD is cleared and SD takes its place. South lies outside the
// mask and is still added, because the override's tags are ORed in after the masking.
TEST_F(SignalTagsTest, OverrideReplacesMaskedTagsAndAddsGroups)
{
    m_Signal->GetTagEntries().Add(m_Hd);
    const CmPoolTagSet over{5, m_Sd->GetTagBit() | m_South->GetTagBit(), m_Format->GetTagMask(),
                            m_Region->GetGroupBit()};
    ASSERT_TRUE(m_Signal->SetTagOverride(over));
    EXPECT_EQ(m_Signal->GetEffectiveTags(), m_Sd->GetTagBit() | m_South->GetTagBit());
    EXPECT_EQ(m_Signal->GetEffectiveGroups(), m_Format->GetGroupBit() | m_Region->GetGroupBit());
}

TEST_F(SignalTagsTest, OverrideNeedsANewerStampAndADifference)
{
    const CmPoolTagSet first{10, 1, 1, 1};
    ASSERT_TRUE(m_Signal->SetTagOverride(first));
    EXPECT_FALSE(m_Signal->SetTagOverride(CmPoolTagSet{10, 2, 2, 2}));  // equal stamp
    EXPECT_FALSE(m_Signal->SetTagOverride(CmPoolTagSet{9, 2, 2, 2}));   // older
    EXPECT_FALSE(m_Signal->SetTagOverride(CmPoolTagSet{30, 1, 1, 1}));  // newer, same words
    // The refused set with stamp 30 must not leave its stamp behind, or the set with stamp 20
    // below would count as older and be refused.
    EXPECT_EQ(m_Signal->GetTagOverride().stamp, 10u);
    EXPECT_TRUE(m_Signal->SetTagOverride(CmPoolTagSet{20, 2, 2, 2}));   // between the two
    EXPECT_EQ(m_Signal->GetTagOverride(), (CmPoolTagSet{20, 2, 2, 2}));
}

TEST_F(SignalTagsTest, OverrideTravelsThroughItsStoredForm)
{
    ASSERT_TRUE(m_Signal->SetTagOverride(CmPoolTagSet{7, 0x11, 0x33, 0x2}));
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        EXPECT_EQ(m_Signal->SerializeTagOverride(ar), 8);
    }
    // A new signal has no override, which reads as stamp 0, so the loaded stamp 7 passes the
    // newer-stamp test in SetTagOverride.
    CmSignal other(&m_Root.GetCommissioner());
    file.SeekToBegin();
    {
        CArchive ar(&file, CArchive::load);
        EXPECT_EQ(other.SerializeTagOverride(ar), 8);
    }
    EXPECT_EQ(other.GetTagOverride(), (CmPoolTagSet{7, 0x11, 0x33, 0x2}));
}

TEST_F(SignalTagsTest, MatchesTagsOfNeedsBothSignalsAndAHomeLayer)
{
    // Neither signal is given a layer. The first call fails on the null source; the second gets
    // past that and fails on the target's own missing layer.
    CmSignal source(&m_Root.GetCommissioner());
    EXPECT_FALSE(m_Signal->MatchesTagsOf(nullptr));
    EXPECT_FALSE(m_Signal->MatchesTagsOf(&source));  // no home layer
}

}  // namespace
