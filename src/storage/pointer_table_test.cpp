/*
 * Checks that the table tells keys apart by pointer and kind together, and that each value is
 * still found under its key after the table has grown many times.
 */
#include "storage/pointer_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace pointer_table_test {

TEST(PointerKindTable, AKeyIsThePointerAndTheKindTogether)
{
    int a = 0, b = 0;
    CPointerKindTable<int> table(4);
    EXPECT_TRUE(table.Insert(&a, 1));
    EXPECT_FALSE(table.Insert(&a, 1)) << "the same pointer and kind again";
    EXPECT_TRUE(table.Insert(&a, 108)) << "the same pointer with another kind";
    EXPECT_TRUE(table.Insert(&b, 1));
    EXPECT_TRUE(table.Insert(&b, -1)) << "a negative kind is a kind of its own";
    EXPECT_EQ(table.GetCount(), 4u);
    EXPECT_TRUE(table.Contains(&a, 108));
    EXPECT_FALSE(table.Contains(&b, 108));
    EXPECT_FALSE(table.Contains(nullptr)) << "null is never a key";
}

TEST(PointerKindTable, ValuesStayWithTheirKeysWhileTheTableGrowsFarPastWhatItExpected)
{
    // Neighbouring addresses, as entries from one block pool have, and far more than planned.
    std::vector<long> objects(5000);
    // Room for 2 keys means 8 slots, since bit_ceil(2 * 2 + 2) is 8; the fifth key forces the
    // first doubling, and 5000 keys end in 16384 slots.
    CPointerKindTable<size_t> table(2);
    for (size_t i = 0; i < objects.size(); ++i)
    {
        bool added = false;
        table.FindOrAdd(&objects[i], 0, added) = i + 1;
        ASSERT_TRUE(added) << i;
    }
    ASSERT_EQ(table.GetCount(), objects.size());
    for (size_t i = 0; i < objects.size(); ++i)
    {
        const size_t* value = table.Find(&objects[i], 0);
        ASSERT_NE(value, nullptr) << i;
        EXPECT_EQ(*value, i + 1) << i;
        EXPECT_EQ(table.Find(&objects[i], 1), nullptr) << i;
    }
    bool added = true;
    // Key 17 was stored with 17 + 1, and finding it again must neither reset the value nor report
    // it as added.
    EXPECT_EQ(table.FindOrAdd(&objects[17], 0, added), 18u);
    EXPECT_FALSE(added);
}

}  // namespace pointer_table_test
