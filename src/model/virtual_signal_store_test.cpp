/*
 * Tests the store at three levels: the reference record made by MakeSignalTransfer and its raw
 * 72-byte form, whole stored records of the current and older versions, and the capture of a live
 * signal. The older and the damaged records are written byte by byte, because Serialize writes the
 * current version only. These hand-written bytes fix the layout independently of the writer, so a
 * change that breaks existing files fails here even when writing and reading still agree with each
 * other.
 */
#include "model/virtual_signal_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "model/archive_round_trip_test_support.h"
#include "model/model_test_support.h"

namespace virtual_signal_store_test {

using namespace archive_test;
using Kind = CmSignal_Transfer::EKind;

// Compares field by field with EXPECT, so one run reports each field that differs and not just the
// first.
void ExpectSameFields(const CmSignal_Transfer& a, const CmSignal_Transfer& b)
{
    EXPECT_EQ(a.GetKind(), b.GetKind());
    EXPECT_EQ(a.GetComponentRsn(), b.GetComponentRsn());
    EXPECT_EQ(a.GetRole(), b.GetRole());
    EXPECT_EQ(a.GetLayerInfoRsn(), b.GetLayerInfoRsn());
    EXPECT_EQ(a.GetPoolRsn(), b.GetPoolRsn());
    EXPECT_EQ(a.GetLetter(), b.GetLetter());
    EXPECT_EQ(a.IsLettered(), b.IsLettered());
}

// Loads into a new store and hands over its ownership. An exception from Serialize passes through
// Load's callback, so tests of refused records do not use this helper.
std::unique_ptr<CMatrix_VirtualSignalStore> LoadStore(const std::string& bytes)
{
    auto store = std::make_unique<CMatrix_VirtualSignalStore>();
    Load(bytes, [&](CxArchive& ar) { store->Serialize(ar); });
    return store;
}

TEST(VirtualSignalStoreRecord, EveryFieldIsSetAsGiven)
{
    // Each field gets a different value, so two swapped arguments would be noticed. The layer info
    // RSN needs more than 32 bits: cut to 32 bits, 0x5000000001 would come back as 1.
    const CmSignal_Transfer t =
        MakeSignalTransfer(Kind::eeTransfer_PoolHandle, RSN(0x1234), 2, RSN(0x5000000001ull), RSN(77), 3, true);
    EXPECT_EQ(t.GetKind(), Kind::eeTransfer_PoolHandle);
    EXPECT_EQ(t.GetComponentRsn(), RSN(0x1234));
    EXPECT_EQ(t.GetRole(), 2);
    EXPECT_EQ(t.GetLayerInfoRsn(), RSN(0x5000000001ull));
    EXPECT_EQ(t.GetPoolRsn(), RSN(77));
    EXPECT_EQ(t.GetLetter(), 3);
    EXPECT_TRUE(t.IsLettered());
    // A component reference is built through the pool handle form as well, so this shows that the
    // closing form really changes the kind and keeps the component RSN.
    const CmSignal_Transfer component = MakeSignalTransfer(Kind::eeTransfer_Component, RSN(9), 0, RSN(), RSN(), -1, false);
    EXPECT_EQ(component.GetKind(), Kind::eeTransfer_Component);
    EXPECT_EQ(component.GetComponentRsn(), RSN(9));
}

// Pins the byte offsets themselves. A round trip alone would also pass if writer and reader moved
// a field together, and would then no longer read existing files.
TEST(VirtualSignalStoreRecord, RawRecordLayout)
{
    const CmSignal_Transfer t =
        MakeSignalTransfer(Kind::eeTransfer_PoolHandle, RSN(0x1122334455ull), 2, RSN(0x66), RSN(0x77), 5, true);
    const std::string bytes = Build([&](CxArchive& ar) { CMatrix_VirtualSignalStore::WriteRawRecord(ar, t); });
    ASSERT_EQ(bytes.size(), CMatrix_VirtualSignalStore::kRawRecordSize);
    // Copies 1 to 8 bytes into a zeroed 64-bit value. On a little-endian host the bytes land at
    // the low end, so a 4-byte field of 5 reads as 5.
    const auto at = [&](size_t offset, size_t size) {
        uint64_t value = 0;
        std::memcpy(&value, bytes.data() + offset, size);
        return value;
    };
    EXPECT_EQ(at(0, 4), 0u);
    EXPECT_EQ(at(4, 4), 2u);
    EXPECT_EQ(at(16, 8), 0x1122334455ull);
    EXPECT_EQ(at(24, 4), 2u);
    EXPECT_EQ(at(40, 8), 0x66u);
    EXPECT_EQ(at(56, 8), 0x77u);
    EXPECT_EQ(at(64, 4), 5u);
    EXPECT_EQ(at(68, 1), 1u);

    CmSignal_Transfer back;
    Load(bytes, [&](CxArchive& ar) { back = CMatrix_VirtualSignalStore::ReadRawRecord(ar); });
    ExpectSameFields(back, t);
}

// The references in the store cover the three kinds, and the virtual sources include a lettered
// one. The signal, source and upstream references are stored by their own Serialize, the virtual
// sources as raw records, so both ways of storing a reference are used.
TEST(VirtualSignalStore, CurrentVersionRoundTrips)
{
    CMatrix_VirtualSignalStore store;
    store.SignalReference() = MakeSignalTransfer(Kind::eeTransfer_Component, RSN(10), 0, RSN(), RSN(), -1, false);
    store.SourceReference() = MakeSignalTransfer(Kind::eeTransfer_PoolHandle, RSN(11), 1, RSN(12), RSN(13), 0, false);
    store.UpstreamReference() = MakeSignalTransfer(Kind::eeTransfer_None, RSN(), 0, RSN(), RSN(), -1, false);
    store.VirtualSources().push_back(MakeSignalTransfer(Kind::eeTransfer_Component, RSN(20), 0, RSN(), RSN(), -1, false));
    store.VirtualSources().push_back(
        MakeSignalTransfer(Kind::eeTransfer_PoolHandle, RSN(21), 2, RSN(22), RSN(23), -1, true));
    const std::string bytes = Build([&](CxArchive& ar) { store.Serialize(ar); });

    const auto loadedStore = LoadStore(bytes);
    const CMatrix_VirtualSignalStore& loaded = *loadedStore;
    ExpectSameFields(loaded.GetSignalReference(), store.GetSignalReference());
    ExpectSameFields(loaded.GetSourceReference(), store.GetSourceReference());
    ExpectSameFields(loaded.GetUpstreamReference(), store.GetUpstreamReference());
    ASSERT_EQ(loaded.GetVirtualSources().size(), 2u);
    ExpectSameFields(loaded.GetVirtualSources()[0], store.GetVirtualSources()[0]);
    ExpectSameFields(loaded.GetVirtualSources()[1], store.GetVirtualSources()[1]);
}

// The bytes end right after the upstream reference. A loader that looked for a count of virtual
// sources in version 4 would run out of data.
TEST(VirtualSignalStore, VersionFourHasNoVirtualSources)
{
    const std::string bytes = Build([](CxArchive& ar) {
        // After the version, 1 starts a component reference followed by its RSN. Each later single
        // 0 is an empty reference with nothing behind it, which is how the source and the upstream
        // source are written here.
        ar << uint8_t{4} << uint8_t{1};
        ar.WriteRsn(RSN(5));
        ar << uint64_t{111} << uint8_t{0} << uint64_t{222} << uint8_t{0};
    });
    const auto loadedStore = LoadStore(bytes);
    const CMatrix_VirtualSignalStore& loaded = *loadedStore;
    EXPECT_EQ(loaded.GetSignalReference().GetComponentRsn(), RSN(5));
    EXPECT_EQ(loaded.GetReportTime(), 111u);
    EXPECT_EQ(loaded.GetRequestTime(), 222u);
    EXPECT_TRUE(loaded.GetVirtualSources().empty());
}

// Runs the layouts of versions 0 to 3, with and without pool data. The RSNs 6 to 10 and the two
// times differ from each other, so a field read out of order ends up visibly in the wrong place.
TEST(VirtualSignalStore, LegacyRecords)
{
    struct Case
    {
        uint8_t version;
        uint64_t signal;
        int32_t n;  // written from version 1
        Kind kind;
        bool lettered;
    };
    // The cases with n of 0 keep the plain RSN: 5 gives a component reference and 0 gives none.
    // With version 2 and n of 2, the record goes on with pool 8, layer info 9 and a lettered byte
    // of 1, and becomes a pool handle of role 2.
    const Case cases[] = {
        {0, 5, 0, Kind::eeTransfer_Component, false},
        {1, 0, 0, Kind::eeTransfer_None, false},
        {2, 5, 0, Kind::eeTransfer_Component, false},
        {2, 5, 2, Kind::eeTransfer_PoolHandle, true},
        {3, 5, 1, Kind::eeTransfer_PoolHandle, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "version " << int(c.version) << " n " << c.n);
        const std::string bytes = Build([&](CxArchive& ar) {
            ar << c.version;
            ar.WriteRsn(RSN(c.signal));
            ar.WriteRsn(RSN(6));     // source
            ar << uint64_t{100};     // report time
            ar.WriteRsn(RSN(7));     // upstream
            ar << uint64_t{200};     // request time
            if (c.version >= 1)
                ar << c.n;
            if (c.n != 0)
            {
                ar.WriteRsn(RSN(8));  // pool
                ar.WriteRsn(RSN(9));  // layer info
                // Version 3 puts one more RSN ahead of the lettered byte. A reader that missed it
                // would take the lettered flag from the bytes of that RSN.
                if (c.version >= 3)
                    ar.WriteRsn(RSN(10));
                if (c.version >= 2)
                    ar << uint8_t{c.lettered ? uint8_t{1} : uint8_t{0}};
            }
        });
        const auto loadedStore = LoadStore(bytes);
    const CMatrix_VirtualSignalStore& loaded = *loadedStore;
        const CmSignal_Transfer& ref = loaded.GetSignalReference();
        EXPECT_EQ(ref.GetKind(), c.kind);
        EXPECT_EQ(ref.GetComponentRsn(), RSN(c.signal));
        EXPECT_EQ(loaded.GetSourceReference().GetComponentRsn(), RSN(6));
        EXPECT_EQ(loaded.GetUpstreamReference().GetComponentRsn(), RSN(7));
        EXPECT_EQ(loaded.GetReportTime(), 100u);
        EXPECT_EQ(loaded.GetRequestTime(), 200u);
        if (c.n != 0)
        {
            EXPECT_EQ(ref.GetRole(), c.n);
            EXPECT_EQ(ref.GetPoolRsn(), RSN(8));
            EXPECT_EQ(ref.GetLayerInfoRsn(), RSN(9));
            EXPECT_EQ(ref.IsLettered(), c.lettered);
        }
        // The condition groups as (version >= 3 and n != 0), so only the last case expects 10. In
        // the others the record has no such RSN and the store must show an empty one.
        EXPECT_EQ(loaded.GetLegacyRsn(), c.version >= 3 && c.n != 0 ? RSN(10) : RSN());
    }
}

TEST(VirtualSignalStore, BadRecordsAreRefusedAndLeaveTheStoreAsItWas)
{
    // Each refusal gets its own store, since only the exception matters here. Whether an existing
    // store survives is checked at the end of the test.
    const auto load = [](CxArchive& ar) {
        CMatrix_VirtualSignalStore store;
        store.Serialize(ar);
    };
    // A valid version 5 record up to the count of virtual sources: three empty references and two
    // times of 0. What each test appends is then the only thing that can be refused.
    const auto head = [](CxArchive& ar) { ar << uint8_t{5} << uint8_t{0} << uint64_t{0} << uint8_t{0} << uint64_t{0} << uint8_t{0}; };
    EXPECT_EQ(Refusal(Build([](CxArchive& ar) { ar << uint8_t{6}; }), load), CArchiveException::badSchema);
    // No records follow the count, so it already fails while the count is read. The expected code
    // tells the two checks apart: the limit of 65536 would answer with badIndex.
    EXPECT_EQ(Refusal(Build([&](CxArchive& ar) {
                  head(ar);
                  ar.WriteCount(1000000);
              }),
              load),
              CArchiveException::endOfFile);
    EXPECT_EQ(Refusal(Build([&](CxArchive& ar) {
                  head(ar);
                  ar.WriteCount(1);
                  uint8_t record[72] = {};
                  // Byte 4 is the low byte of the kind, so the record has kind 7, while 0 to 2 are
                  // accepted.
                  record[4] = 7;  // no such kind
                  ar.Write(record, sizeof(record));
              }),
              load),
              CArchiveException::badIndex);

    CMatrix_VirtualSignalStore store;
    store.SignalReference() = MakeSignalTransfer(Kind::eeTransfer_Component, RSN(3), 0, RSN(), RSN(), -1, false);
    // The signal reference with RSN 4 is complete, but the report time has only 4 of its 8 bytes.
    // Loading therefore fails after a reference was read, and the store must still hold RSN 3.
    const std::string cut = Build([&](CxArchive& ar) {
        ar << uint8_t{5} << uint8_t{1};
        ar.WriteRsn(RSN(4));
        ar << uint32_t{0};  // the report time cut short
    });
    EXPECT_EQ(Refusal(cut, [&](CxArchive& ar) { store.Serialize(ar); }), CArchiveException::endOfFile);
    EXPECT_EQ(store.GetSignalReference().GetComponentRsn(), RSN(3));
}

// Supplies live signals that can be switched. The tests above need none, as they work on RSN
// values and bytes.
class VirtualSignalStoreCapture : public model_test::SignalFixture<>
{
};

TEST_F(VirtualSignalStoreCapture, ReportsAChangeOfTheState)
{
    m_Layer = new CmLayer(Commissioner());
    m_Layer->ResizeSlots();
    CmSignal* target = MakeTarget("V");
    CmSignal* first = MakeSignal("A");
    CmSignal* second = MakeSignal("B");

    CMatrix_VirtualSignalStore store(target);
    EXPECT_EQ(store.GetSignal(), target);
    // The constructor has already set the signal reference, and the target has no source yet, so
    // the first capture finds nothing new. This depends on the store being built with the same
    // signal.
    EXPECT_FALSE(store.Capture(target)) << "nothing changed since the construction";
    Switch(target, first);
    // Makes sure that the switch itself worked, so that a failure further down points to Capture.
    ASSERT_EQ(target->GetState()->GetSource(), first);
    EXPECT_TRUE(store.Capture(target));
    EXPECT_EQ(store.GetSourceReference().GetComponentRsn(), first->GetRsn());
    // The state did not change between the two captures. A true here would mean that Capture
    // reports its own work as a change.
    EXPECT_FALSE(store.Capture(target)) << "captured already";
    Switch(target, second);
    EXPECT_TRUE(store.Capture(target));
    EXPECT_EQ(store.GetSourceReference().GetComponentRsn(), second->GetRsn());

    // Stores what Capture produced and not a hand-made reference, and compares the loaded RSNs
    // with those of the live signals.
    const std::string bytes = Build([&](CxArchive& ar) { store.Serialize(ar); });
    const auto loadedStore = LoadStore(bytes);
    const CMatrix_VirtualSignalStore& loaded = *loadedStore;
    EXPECT_EQ(loaded.GetSignalReference().GetComponentRsn(), target->GetRsn());
    EXPECT_EQ(loaded.GetSourceReference().GetComponentRsn(), second->GetRsn());
}

}  // namespace
