// Pool informations: the two ordered pool lists of a layer, their bound and stored forms, and the
// root's lookup by name.
#include "model/pool_information.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/cx_archive.h"
#include "core/test_support.h"
#include "model/matrix.h"

namespace pool_information_test {

// Flattens a list to its pool pointers in list order, duplicates included, so one comparison
// checks order and identity together.
std::vector<CMatrix_SignalPool*> Pools(const CMatrix_PoolInformation::EntryList& list)
{
    std::vector<CMatrix_SignalPool*> pools;
    for (const CMatrix_PoolInformationEntry* entry : list)
        pools.push_back(entry->GetPool());
    return pools;
}

// The flags in the same order as Pools gives the pointers, so index i in both results belongs to
// one entry.
std::vector<bool> Lettered(const CMatrix_PoolInformation::EntryList& list)
{
    std::vector<bool> flags;
    for (const CMatrix_PoolInformationEntry* entry : list)
        flags.push_back(entry->IsLettered());
    return flags;
}

// The pools and the information are obtained from m_Root and only borrowed here. Store writes the
// pools in front of the information and RoundTrip reads them back in the same order, so the two
// must be changed together.
class PoolInformationTest : public ::testing::Test
{
protected:
    PoolInformationTest()
    {
        m_P1 = m_Root.GetOrCreateSignalPool("P1");
        m_P2 = m_Root.GetOrCreateSignalPool("P2");
        m_P3 = m_Root.GetOrCreateSignalPool("P3");
        m_Info = m_Root.FindPoolInformation("Routing", true);
    }

    /// Stores the three pools and the information, loads them back into fresh objects.
    std::unique_ptr<CMatrix_PoolInformation> RoundTrip(const std::string& bytes)
    {
        CMemFile file(bytes);
        CxArchive ar(&file, CArchive::load);
        // The pools are read first, as Store wrote them, so the entries' references resolve to the
        // objects now held in m_Loaded.
        for (auto& pool : m_Loaded)
            pool.reset(ar.ReadObjectAs<CMatrix_SignalPool>());
        std::unique_ptr<CMatrix_PoolInformation> info(ar.ReadObjectAs<CMatrix_PoolInformation>());
        // Bytes left over would mean that the loader read less than was written.
        EXPECT_EQ(ar.GetBytesLeft(), 0u);
        return info;
    }
    template <class Write>
    std::string Store(Write writeInfo)
    {
        // The inner scope ends the archive before the file's bytes are taken, and Close writes out
        // what it still buffers.
        CMemFile file;
        {
            CxArchive ar(&file, CArchive::store);
            ar << static_cast<const CObject*>(m_P1) << static_cast<const CObject*>(m_P2)
               << static_cast<const CObject*>(m_P3);
            writeInfo(ar);
            ar.Close();
        }
        return file.GetDataString();
    }

    CMatrix m_Root;
    CMatrix_SignalPool* m_P1 = nullptr;
    CMatrix_SignalPool* m_P2 = nullptr;
    CMatrix_SignalPool* m_P3 = nullptr;
    CMatrix_PoolInformation* m_Info = nullptr;
    // Owned by the fixture, so the loaded pools outlive the loaded information, which is a local
    // of each test.
    std::unique_ptr<CMatrix_SignalPool> m_Loaded[3];
};

TEST_F(PoolInformationTest, TheRootFindsAnInformationByNameAndCreatesOnlyWhenAsked)
{
    EXPECT_EQ(m_Root.FindPoolInformation("Routing", false), m_Info);
    EXPECT_EQ(m_Root.FindPoolInformation("routing", false), nullptr) << "names compare with case";
    // Still 1, so the failed lookup of "routing" created nothing.
    EXPECT_EQ(m_Root.GetPoolInformations().GetCount(), 1);
    CMatrix_PoolInformation* other = m_Root.FindPoolInformation("Other", true);
    EXPECT_EQ(m_Root.GetPoolInformations().GetTail(), other);
    EXPECT_EQ(CMatrix_Component::Describe(m_Info), "{PoolInformation: Routing}");
}

// The target side grows as P1, then P2 P1, then P2 P3 P1, then P2 P3 P1 P1. A pool may appear
// twice, and each entry carries its own flag.
TEST_F(PoolInformationTest, EntriesInsertBeforeAPositionAppendBeyondAndRemoveByPosition)
{
    EXPECT_TRUE(m_Info->InsertTargetSideEntry(5, m_P1, false)) << "empty list: appended";
    EXPECT_TRUE(m_Info->InsertTargetSideEntry(0, m_P2, true));
    EXPECT_TRUE(m_Info->InsertTargetSideEntry(1, m_P3, false));
    EXPECT_TRUE(m_Info->InsertTargetSideEntry(-1, m_P1, true)) << "no entry there: appended";
    EXPECT_EQ(Pools(m_Info->GetTargetSideEntries()), (std::vector{m_P2, m_P3, m_P1, m_P1}));
    EXPECT_EQ(Lettered(m_Info->GetTargetSideEntries()), (std::vector{true, false, false, true}));
    EXPECT_TRUE(m_Info->GetSourceSideEntries().IsEmpty());

    EXPECT_TRUE(m_Info->RemoveTargetSideEntry(1));
    // Three entries remain after the removal, so 3 is the first position past the end.
    EXPECT_FALSE(m_Info->RemoveTargetSideEntry(3));
    EXPECT_FALSE(m_Info->RemoveTargetSideEntry(-1));
    EXPECT_EQ(Pools(m_Info->GetTargetSideEntries()), (std::vector{m_P2, m_P1, m_P1}));

    EXPECT_TRUE(m_Info->InsertSourceSideEntry(0, m_P3, false));
    EXPECT_TRUE(m_Info->RemoveSourceSideEntry(0));
    EXPECT_FALSE(m_Info->RemoveSourceSideEntry(0));
}

// In the loop i equals the current count, so each insert appends until 256 entries are held.
TEST_F(PoolInformationTest, AFullListRefusesMoreEntries)
{
    for (int i = 0; i < CMatrix_PoolInformation::kMaxEntries; ++i)
        ASSERT_TRUE(m_Info->InsertSourceSideEntry(i, m_P1, false)) << i;
    EXPECT_FALSE(m_Info->InsertSourceSideEntry(0, m_P2, false));
    EXPECT_EQ(m_Info->GetSourceSideEntries().GetCount(), CMatrix_PoolInformation::kMaxEntries);
    // An insert at 0 would have put P2 at the head, so P1 there shows that the refused call
    // changed nothing.
    EXPECT_EQ(m_Info->GetSourceSideEntries().GetHead()->GetPool(), m_P1);
    EXPECT_TRUE(m_Info->InsertTargetSideEntry(0, m_P2, false)) << "the other list has its own bound";
}

TEST_F(PoolInformationTest, CurrentFormRoundTripsBothListsWithTheirFlags)
{
    m_Info->InsertTargetSideEntry(0, m_P1, false);
    m_Info->InsertTargetSideEntry(1, m_P2, true);
    m_Info->InsertSourceSideEntry(0, m_P3, false);
    std::unique_ptr<CMatrix_PoolInformation> loaded =
        RoundTrip(Store([&](CxArchive& ar) { ar << static_cast<const CObject*>(m_Info); }));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->GetName(), "Routing");
    // Compared with the loaded pools and not with m_P1 and m_P2: the references must lead to the
    // objects read from the same stream.
    EXPECT_EQ(Pools(loaded->GetTargetSideEntries()), (std::vector{m_Loaded[0].get(), m_Loaded[1].get()}));
    EXPECT_EQ(Lettered(loaded->GetTargetSideEntries()), (std::vector{false, true}));
    EXPECT_EQ(Pools(loaded->GetSourceSideEntries()), (std::vector{m_Loaded[2].get()}));
    // Released while the pools its entries refer to are still alive.
    loaded.reset();
}

// The information's record written by hand: the class record and base part are taken from the
// current form, version and lists as given.
void WriteInformation(CxArchive& ar, CMatrix_PoolInformation& info, int32_t version,
                             const std::vector<const CMatrix_PoolInformationEntry*>& first,
                             const std::vector<const CMatrix_PoolInformationEntry*>& second)
{
    // Does by hand what storing the object would do: class record first, then the entry in the
    // object map, so that later references get the index the loader will give them.
    ar.WriteClass(CMatrix_PoolInformation::GetThisClass());
    ar.MapObject(&info);
    // Qualified to write the base part alone; the virtual call would write the whole current form
    // with version 3.
    info.CMatrix_Component::Serialize(ar);
    ar.MapObjectIfLegacy(&info);
    ar << version << info.GetName();
    // Writes the lists in the order given, so the caller decides which side stands first for the
    // version it passes.
    for (const auto* list : {&first, &second})
    {
        ar.WriteCount(list->size());
        for (const CMatrix_PoolInformationEntry* entry : *list)
            ar.WriteObject(entry);
    }
}

TEST_F(PoolInformationTest, VersionTwoHoldsTheSourceSideFirst)
{
    // These entries are only written, never inserted, so they can live on the stack; a list would
    // try to delete them.
    CMatrix_PoolInformationEntry p1(m_P1, false);
    CMatrix_PoolInformationEntry p2(m_P2, true);
    std::unique_ptr<CMatrix_PoolInformation> loaded =
        RoundTrip(Store([&](CxArchive& ar) { WriteInformation(ar, *m_Info, 2, {&p1}, {&p2}); }));
    ASSERT_TRUE(loaded);
    // P1 was in the first list written. Read by the rule for version 3 it would have come out on
    // the target side.
    EXPECT_EQ(Pools(loaded->GetSourceSideEntries()), (std::vector{m_Loaded[0].get()}));
    EXPECT_EQ(Pools(loaded->GetTargetSideEntries()), (std::vector{m_Loaded[1].get()}));
    EXPECT_EQ(Lettered(loaded->GetTargetSideEntries()), (std::vector{true}));
    loaded.reset();
}

TEST_F(PoolInformationTest, MoreThanTheBoundOfEntriesInAStreamIsRefused)
{
    CMatrix_PoolInformationEntry entry(m_P1, false);
    // Holds 257 pointers to one entry. The references are really written, so the stream is long
    // enough for its count and the bound of 256 is what refuses it.
    std::vector<const CMatrix_PoolInformationEntry*> many(CMatrix_PoolInformation::kMaxEntries + 1, &entry);
    const std::string bytes = Store([&](CxArchive& ar) { WriteInformation(ar, *m_Info, 3, many, {}); });
    CMemFile file(bytes);
    CxArchive ar(&file, CArchive::load);
    // Read outside the EXPECT_THROW, so an exception from the pools would fail the test and not
    // satisfy it.
    for (auto& pool : m_Loaded)
        pool.reset(ar.ReadObjectAs<CMatrix_SignalPool>());
    // The unique_ptr frees the object should the read succeed after all.
    EXPECT_THROW(std::unique_ptr<CObject>(ar.ReadObject(nullptr)), CArchiveException);
}

TEST(PoolInformationEntry, AnyNonZeroByteIsLettered)
{
    // The pool belongs to no configuration and is written ahead of the entry, which keeps the
    // entry's own reference to it short.
    CMatrix_SignalPool pool(nullptr, "P");
    CMatrix_PoolInformationEntry entry(&pool, false);
    CMemFile out;
    {
        CxArchive ar(&out, CArchive::store);
        ar << static_cast<const CObject*>(&pool) << static_cast<const CObject*>(&entry);
        ar.Close();
    }
    // The entry was stored with a false flag, so only the byte changed below can make the loaded
    // one lettered.
    std::string bytes = out.GetDataString();
    // The entry's data after its class record: version, the lettered byte, then the pool
    // reference (a back-reference to the pool: 2 bytes).
    bytes[bytes.size() - 3] = 0x07;
    CMemFile in(bytes);
    CxArchive ar(&in, CArchive::load);
    std::unique_ptr<CMatrix_SignalPool> loadedPool(ar.ReadObjectAs<CMatrix_SignalPool>());
    std::unique_ptr<CMatrix_PoolInformationEntry> loaded(ar.ReadObjectAs<CMatrix_PoolInformationEntry>());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->IsLettered());
    // The pool still resolves, so the changed byte was the flag and not part of the reference.
    EXPECT_EQ(loaded->GetPool(), loadedPool.get());
    loaded.reset();
}

}  // namespace
