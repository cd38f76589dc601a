#include "core/object_hash_map.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/archive.h"
#include "core/test_support.h"

using test_support::KeysInOrder;

namespace object_hash_map_test {

// The key is its own hash, so buckets are easy to tell: key % table size.
uint32_t IdentityHash(uint32_t key)
{
    return key;
}

using TestMap = CObjectHashMap<uint32_t, IdentityHash>;

class HashMapItem : public CObject
{
};

TEST(ObjectHashMapTest, RemovingInsideAChainKeepsTheOthersInOrder)
{
    TestMap map(2);  // small blocks: several are taken
    map.InitHashTable(5);
    HashMapItem item;
    for (uint32_t key : {1u, 6u, 11u, 16u, 3u})
        map.SetAt(key, &item);
    EXPECT_EQ(KeysInOrder(map), (std::vector<uint32_t>{16, 11, 6, 1, 3}));

    EXPECT_TRUE(map.RemoveKey(11));
    EXPECT_TRUE(map.RemoveKey(1));  // the tail
    EXPECT_FALSE(map.RemoveKey(21));
    EXPECT_EQ(KeysInOrder(map), (std::vector<uint32_t>{16, 6, 3}));

    // Freed associations are taken again; a new key goes to the head of its chain.
    map.SetAt(21, &item);
    map.SetAt(8, &item);
    EXPECT_EQ(KeysInOrder(map), (std::vector<uint32_t>{21, 16, 6, 8, 3}));
    EXPECT_EQ(map.GetCount(), 5u);
    EXPECT_EQ(map.Lookup(6), &item);
    EXPECT_EQ(map.Lookup(11), nullptr);
}

TEST(ObjectHashMapTest, RemovingTheLastGivesTheTableBackAndTheMapStaysUsable)
{
    TestMap map(1);
    HashMapItem a, b;
    map.SetAt(4, &a);
    map.SetAt(21, &b);  // bucket 4 of the default 17 as well
    EXPECT_TRUE(map.RemoveKey(4));
    EXPECT_TRUE(map.RemoveKey(21));
    EXPECT_TRUE(map.IsEmpty());
    EXPECT_EQ(map.GetStartPosition(), nullptr);

    map[7] = &a;
    EXPECT_EQ(map.GetCount(), 1u);
    CObject* found = nullptr;
    ASSERT_TRUE(map.Lookup(7, found));
    EXPECT_EQ(found, &a);
    EXPECT_EQ(KeysInOrder(map), (std::vector<uint32_t>{7}));
}

TEST(ObjectHashMapTest, DeferredTableIsAllocatedAtTheFirstInsertion)
{
    TestMap map;
    map.InitHashTable(3, false);
    EXPECT_EQ(map.GetStartPosition(), nullptr);
    EXPECT_EQ(map.Lookup(2), nullptr);
    EXPECT_FALSE(map.RemoveKey(2));
    HashMapItem item;
    for (uint32_t key : {1u, 7u, 2u, 13u})
        map.SetAt(key, &item);
    EXPECT_EQ(KeysInOrder(map), (std::vector<uint32_t>{13, 7, 1, 2}));

    // Keys that share a bucket in the new table too keep their chain order (newest first).
    map.InitHashTable(6, false);
    EXPECT_EQ(map.GetHashTableSize(), 6u);
    EXPECT_EQ(KeysInOrder(map), (std::vector<uint32_t>{13, 7, 1, 2}));
    map.InitHashTable(4);
    EXPECT_EQ(KeysInOrder(map), (std::vector<uint32_t>{13, 1, 2, 7}));
}

}  // namespace
