/*
 * Checks a vBit's stored form, its clearing and its release. The archive tests build bytes, either
 * by storing a vBit or by writing the fields by hand, and load them into a fresh object. The
 * lifetime tests create vBits with new and watch when IsDeletePending turns true. A global list
 * records calls to the release service.
 */
#include "model/vbit_information.h"

#include <gtest/gtest.h>

#include <vector>

#include "model/archive_round_trip_test_support.h"
#include "model/model_test_support.h"

namespace vbit_information_test {

using namespace archive_test;

std::vector<CMatrix_VBitInformation*> g_Released;

void RecordRelease(CMatrix*, CMatrix_VBitInformation* vbit)
{
    // Recorded first, then cleared, so the vBit also ends up released when this stands in for the
    // root.
    g_Released.push_back(vbit);
    vbit->Clear();
}

class VBitInformation : public model_test::SignalFixture<>
{
protected:
    // The list is global and would otherwise carry entries from one test into the next.
    VBitInformation() { g_Released.clear(); }
};

TEST_F(VBitInformation, SignalChannelRoundTrips)
{
    CmSignal* signal = MakeSignal("Cam 1");
    CMatrix_VBitInformation vbit(Commissioner(), signal, 5);
    vbit.SetNumber(7);
    EXPECT_EQ(vbit.GetTypeName(), "vBit");
    EXPECT_EQ(vbit.GetSignal(), signal);

    const ArchiveSetup setup{Commissioner()};
    // The same setup is used for building and loading, so that the stored signal reference can be
    // resolved to the same signal.
    const std::string bytes = Build([&](CxArchive& ar) { vbit.Serialize(ar); }, setup);
    CMatrix_VBitInformation loaded;
    loaded.AttachCommissioner(Commissioner());  // as the archive does for what it creates
    Load(bytes, [&](CxArchive& ar) { loaded.Serialize(ar); }, setup);
    EXPECT_EQ(loaded.GetComponent(), signal);
    EXPECT_EQ(loaded.GetNumber(), 7u);
    EXPECT_EQ(loaded.GetChannel(), 5);
    EXPECT_EQ(loaded.GetGpiItem(), nullptr);
    loaded.Clear();
}

TEST_F(VBitInformation, OlderVersionsReadTheirFields)
{
    struct Case
    {
        uint8_t version;
        uint32_t number;
        int32_t channel;
    };
    // Versions 0 to 2 store neither number nor channel, so the defaults 0 and -1 are expected;
    // version 3 stores 9 and 4.
    for (const Case& c : {Case{0, 0, -1}, Case{1, 0, -1}, Case{2, 0, -1}, Case{3, 9, 4}})
    {
        SCOPED_TRACE(c.version);
        const std::string bytes = Build([&](CxArchive& ar) {
            WriteEmptyBase(ar);
            ar << c.version;
            ar.WriteRsn(RSN());  // no component (plain mode)
            // The conditions follow the order in which Serialize reads: number and channel, then
            // the item, then the discarded value of version 1.
            if (c.version > 2)
                ar << uint32_t{9} << int32_t{4};
            if (c.version >= 1)
                ar.WriteObject(nullptr);  // no GPI item
            if (c.version == 1)
                ar << int32_t{0x5555};  // discarded
        });
        CMatrix_VBitInformation loaded;
        Load(bytes, [&](CxArchive& ar) { loaded.Serialize(ar); });
        EXPECT_EQ(loaded.GetNumber(), c.number);
        EXPECT_EQ(loaded.GetChannel(), c.channel);
        loaded.Clear();
    }
}

TEST_F(VBitInformation, BadStoredVBitsAreRefused)
{
    const auto load = [](CxArchive& ar) {
        CMatrix_VBitInformation vbit;
        vbit.Serialize(ar);
        vbit.Clear();
    };
    // Version 4 is one above kVersion, so loading stops at the version byte and needs no further
    // fields.
    EXPECT_EQ(Refusal(Build([](CxArchive& ar) {
                  WriteEmptyBase(ar);
                  ar << uint8_t{4};
              }),
              load),
              CArchiveException::badSchema);
    // The data ends after the number, so reading the channel runs out of bytes.
    EXPECT_EQ(Refusal(Build([](CxArchive& ar) {
                  WriteEmptyBase(ar);
                  ar << uint8_t{3};
                  ar.WriteRsn(RSN());
                  ar << uint32_t{1};
              }),
              load),
              CArchiveException::endOfFile);
    // Storing needs the configuration archive's RSN forms.
    CMemFile file;
    CArchive plain(&file, CArchive::store);
    CMatrix_VBitInformation vbit;
    EXPECT_THROW(vbit.Serialize(plain), CArchiveException);
    plain.Abort();
    vbit.Clear();
}

TEST_F(VBitInformation, ClearEmptiesEveryField)
{
    CMatrix_VBitInformation* vbit = new CMatrix_VBitInformation(Commissioner(), MakeSignal("S"), 2);
    vbit->SetNumber(3);
    vbit->Clear();
    EXPECT_EQ(vbit->GetNumber(), 0u);
    EXPECT_EQ(vbit->GetChannel(), CMatrix_VBitInformation::kNoChannel);
    EXPECT_EQ(vbit->GetComponent(), nullptr);
    EXPECT_TRUE(vbit->IsReleased());
    EXPECT_TRUE(vbit->IsDeletePending()) << "released without holders: parked, freed by the root";
}

TEST_F(VBitInformation, OnlyAReleasedVBitIsParkedWithItsLastReference)
{
    auto* vbit = new CMatrix_VBitInformation(Commissioner(), MakeSignal("S"), 0);
    // The count goes from 0 to 1 and back while the released flag is still false, so Release
    // schedules nothing.
    vbit->AddRef();
    vbit->Release();
    EXPECT_FALSE(vbit->IsDeletePending()) << "the root's array still holds it";

    vbit->AddRef();
    // Clear sees a count of 1 and only sets the flag; the Release below then reaches 0 and
    // schedules the deletion.
    vbit->Clear();
    EXPECT_FALSE(vbit->IsDeletePending()) << "still held";
    vbit->Release();
    EXPECT_TRUE(vbit->IsDeletePending());
}

TEST_F(VBitInformation, LosingTheBoundObjectAsksTheRootToRelease)
{
    // Only the release service is installed; a vBit bound to a signal channel does not use the
    // other one.
    model_test::ScopedInstall<CMatrix_VBitServices, SetMatrixVBitServices> install({nullptr, &RecordRelease});
    CmSignal* signal = MakeSignal("S");
    auto* vbit = new CMatrix_VBitInformation(Commissioner(), signal, 1);
    Destroy(signal);
    ASSERT_EQ(g_Released.size(), 1u);
    EXPECT_EQ(g_Released[0], vbit);
    EXPECT_EQ(vbit->GetComponent(), nullptr);
    EXPECT_TRUE(vbit->IsReleased());
}

}  // namespace
