#include "core/small_pointer_set.h"

#include <gtest/gtest.h>

#include <array>
#include <unordered_set>

namespace small_pointer_set_test {

// The set answers as a hash set would, before and after it outgrows its place: members added
// in place, a repeat refused, the move to the hash set keeping every earlier member.
TEST(SmallPointerSetTest, AnswersAsAHashSetBeforeAndAfterItOutgrowsItsPlace)
{
    std::array<int, 12> values{};
    CSmallPointerSet<const int, 4> set;
    std::unordered_set<const int*> reference;
    // Each value in turn, every earlier one repeated after it: in place (0..3), at the move
    // (4) and beyond.
    for (size_t i = 0; i < values.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_TRUE(set.insert(&values[i]).second);
        reference.insert(&values[i]);
        for (size_t j = 0; j <= i; ++j)
        {
            EXPECT_FALSE(set.insert(&values[j]).second) << j;
            EXPECT_TRUE(set.contains(&values[j])) << j;
        }
        EXPECT_EQ(set.size(), reference.size());
        if (i + 1 < values.size())
            EXPECT_FALSE(set.contains(&values[i + 1]));
    }
}

TEST(SmallPointerSetTest, StartsWithTheGivenMembers)
{
    int a = 0, b = 0;
    CSmallPointerSet<const int> set{&a};
    EXPECT_EQ(set.size(), 1u);
    EXPECT_FALSE(set.insert(&a).second);
    EXPECT_TRUE(set.insert(&b).second);
    EXPECT_FALSE(CSmallPointerSet<const int>().contains(&a));
    EXPECT_TRUE(CSmallPointerSet<const int>().empty());
}

}  // namespace small_pointer_set_test
