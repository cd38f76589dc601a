/*
 * Fixes the hash values, the iteration order and the stored bytes of CMapRsnToObject, which build
 * on one another: the hash picks the bucket, the buckets give the order, and the order gives the
 * bytes. Expected sequences are computed from HashKey modulo 17, the table size the tests count on
 * where InitHashTable is not called. Store and Load wrap a CxArchive around a memory file, because
 * the map accepts no other archive.
 */
#include "core/map_rsn_to_object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/cx_archive.h"
#include "core/test_support.h"

using namespace test_support;

namespace map_rsn_to_object_test {

// The archive is closed before the bytes are taken, so the result is the finished stream.
std::string Store(const std::function<void(CxArchive&)>& write)
{
    CMemFile file;
    CxArchive ar(&file, CArchive::store);
    write(ar);
    ar.Close();
    return file.GetDataString();
}

// Exceptions from `read` pass through to the caller, which the check for a refused count relies
// on.
void Load(const std::string& bytes, const std::function<void(CxArchive&)>& read)
{
    CMemFile file(bytes);
    CxArchive ar(&file, CArchive::load);
    read(ar);
}

// Stores a single byte, so each object in the expected stream ends in one recognisable value.
class CTestMapBlob : public CObject
{
    MV_DECLARE_SERIAL(CTestMapBlob)
public:
    uint8_t m_Value = 0;
    void Serialize(CArchive& ar) override
    {
        if (ar.IsStoring())
            ar << m_Value;
        else
            ar >> m_Value;
    }
};
MV_IMPLEMENT_SERIAL(CTestMapBlob, CObject, 1)

TEST(MapRsnToObjectTest, HashOfKnownKeys)
{
    // With key 0 the first step gives all ones; the arithmetic shift by 31 leaves all ones, the
    // XOR makes 0, and the remaining steps keep it.
    EXPECT_EQ(CMapRsnToObject::HashKey(RSN(0)), 0u);
    EXPECT_EQ(CMapRsnToObject::HashKey(RSN(1)), 357654460u);
    EXPECT_EQ(CMapRsnToObject::HashKey(RSN(1)) % 17, 11u);
    // The low 32 bits of this key are 0, so a hash that ignored the upper half would give the same
    // value as key 0.
    EXPECT_EQ(CMapRsnToObject::HashKey(RSN(0x100000000)), 3244942266u);
    EXPECT_EQ(CMapRsnToObject::HashKey(RSN(0x100000000)) % 17, 14u);
}

TEST(MapRsnToObjectTest, OperationsAndIterationInBucketOrder)
{
    CMapRsnToObject map;
    CTestMapBlob a, b, c;
    EXPECT_EQ(map.Lookup(RSN(1)), nullptr);
    map.SetAt(RSN(1), &a);
    map.SetAt(RSN(2), &b);
    map.SetAt(RSN(3), &c);
    // The count below stays 3, since a known key only gets a new value.
    map.SetAt(RSN(2), &c);  // replaces
    EXPECT_EQ(map.GetCount(), 3u);
    EXPECT_EQ(map.Lookup(RSN(2)), &c);

    // Iteration follows bucket order.
    // (bucket, -key): within a bucket the later insertion, here the larger key, comes first.
    std::vector<std::pair<uint32_t, int64_t>> seen;
    for (auto pos = map.GetStartPosition(); pos;)
    {
        RSN key;
        CObject* value = nullptr;
        map.GetNextAssoc(pos, key, value);
        seen.emplace_back(CMapRsnToObject::HashKey(key) % 17, -static_cast<int64_t>(key.GetValue()));
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

    EXPECT_TRUE(map.RemoveKey(RSN(2)));
    EXPECT_FALSE(map.RemoveKey(RSN(2)));
    EXPECT_TRUE(map.RemoveKey(RSN(1)));
    EXPECT_TRUE(map.RemoveKey(RSN(3)));
    EXPECT_TRUE(map.IsEmpty());
    EXPECT_EQ(map.GetStartPosition(), nullptr);

    // A small table chains colliding keys, newest first; rehashing keeps every key.
    CMapRsnToObject small;
    // With one bucket each key collides, so the chain alone sets the order and the last key
    // inserted, 50 << 32, comes first.
    small.InitHashTable(1);
    for (uint64_t k = 1; k <= 50; ++k)
        small.SetAt(RSN(k << 32), &a);
    auto first = small.GetStartPosition();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->key.GetValue(), 50ull << 32);
    // Changes the table size while the map is filled; the associations must move to their new
    // buckets.
    small.InitHashTable(49999u);
    EXPECT_EQ(small.GetCount(), 50u);
    for (uint64_t k = 1; k <= 50; ++k)
        EXPECT_EQ(small.Lookup(RSN(k << 32)), &a);
}

TEST(MapRsnToObjectTest, StoreFormIsCountThenPairsInBucketOrder)
{
    CMapRsnToObject map;
    CTestMapBlob a, b, c;
    a.m_Value = 1;
    b.m_Value = 2;
    c.m_Value = 3;
    map.SetAt(RSN(1), &a);
    map.SetAt(RSN(2), &b);
    map.SetAt(RSN(3), &c);
    const std::string bytes = Store([&](CxArchive& ar) { map.Serialize(ar); });

    // Expected order: by bucket of 17.
    std::vector<std::pair<uint32_t, int64_t>> order;
    // The negated key sorts the larger one first within a bucket, because it was inserted later
    // and stands at the head of the chain.
    for (int64_t k = 1; k <= 3; ++k)
        order.emplace_back(CMapRsnToObject::HashKey(RSN(static_cast<uint64_t>(k))) % 17, -k);
    std::sort(order.begin(), order.end());
    std::string expected = Bytes("03 00");
    bool classWritten = false;
    for (auto [bucket, negativeKey] : order)
    {
        const int64_t key = -negativeKey;
        expected += U32(static_cast<uint32_t>(key));
        // The first object brings its class record behind FF FF. Later ones refer back with 01 80,
        // which is 0x8001 with the low byte first: class number 1 with the top bit set.
        expected += classWritten ? Bytes("01 80") : Bytes("FF FF") + Record(1, "CTestMapBlob");
        // The objects hold 1, 2 and 3, the same as their keys, so the key doubles as the expected
        // payload byte.
        expected += static_cast<char>(key);
        classWritten = true;
    }
    EXPECT_EQ(Hex(bytes), Hex(expected));

    Load(bytes, [](CxArchive& ar) {
        CMapRsnToObject loaded;
        loaded.Serialize(ar);
        ASSERT_EQ(loaded.GetCount(), 3u);
        for (uint64_t k = 1; k <= 3; ++k)
        {
            auto* blob = dynamic_cast<CTestMapBlob*>(loaded.Lookup(RSN(k)));
            ASSERT_NE(blob, nullptr);
            EXPECT_EQ(blob->m_Value, k);
            // The map does not own its objects, so those made by loading have to be deleted here.
            delete blob;
        }
    });

    // A count beyond the stream and a plain archive are refused.
    EXPECT_THROW(Load(Bytes("10 00 01 00 00 00 00 00"), [](CxArchive& ar) {
        // The count reads as 16, which at six bytes or more for an association needs 96 bytes,
        // while only six follow.
        CMapRsnToObject loaded;
        loaded.Serialize(ar);
    }), CArchiveException);
    // The map tests the archive's type first and throws before it writes anything.
    CMemFile file;
    CArchive plain(&file, CArchive::store);
    EXPECT_THROW(map.Serialize(plain), CArchiveException);
}

TEST(MapRsnToObjectTest, CreatedByNameWithSchema0)
{
    std::unique_ptr<CObject> created(CRuntimeClass::CreateObject("CMapRsnToObject"));
    ASSERT_NE(dynamic_cast<CMapRsnToObject*>(created.get()), nullptr);
    EXPECT_EQ(CMapRsnToObject::GetThisClass()->GetStoredSchema(), 0);
}

}  // namespace map_rsn_to_object_test
