/*
 * Tests a matrix edge against real signals: headers made on demand, the search for a free one,
 * shrinking, forgetting a signal, rebinding, and the stored form. The storage tests write bytes
 * through an archive and load them into a fresh edge. For refusals the bytes are put together by
 * hand, and the expected exception code tells which check stopped the load.
 */
#include "model/matrix_basics.h"

#include <gtest/gtest.h>

#include "model/archive_round_trip_test_support.h"
#include "model/model_test_support.h"

namespace matrix_basics_test {

using namespace archive_test;

class MatrixBasics : public model_test::SignalFixture<>
{
};

TEST_F(MatrixBasics, HeadersAreMadeOnDemandInsideTheCountOnly)
{
    CMatrix_Basics edge(Commissioner(), true, false);
    ASSERT_TRUE(edge.SetHeaderCount(4));
    EXPECT_FALSE(edge.SetHeaderCount(4)) << "unchanged count";
    // With a count of 4 the valid indexes are 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(edge.GetHeaderAt(4), nullptr);
    EXPECT_EQ(edge.GetHeaderAt(-1), nullptr);
    EXPECT_EQ(edge.PeekHeaderAt(2), nullptr) << "nothing made by the refused calls";

    CMatrix_Header* header = edge.GetHeaderAt(2);
    ASSERT_NE(header, nullptr);
    // A second call returns the same header, so a filled slot is not replaced.
    EXPECT_EQ(edge.GetHeaderAt(2), header);
    EXPECT_EQ(header->GetIndex(), 2u);
    EXPECT_TRUE(header->IsSourceEdge());
    EXPECT_FALSE(header->IsLinked());
    EXPECT_EQ(header->GetEdge(), &edge);
}

TEST_F(MatrixBasics, FreeHeaderIsTheFirstEmptyPositionOrHeaderWithoutSignal)
{
    CMatrix_Basics edge(Commissioner(), false, false);
    edge.SetHeaderCount(3);
    edge.GetHeaderAt(0)->SetSignal(MakeSignal("A"));
    edge.GetHeaderAt(2)->SetSignal(MakeSignal("C"));
    CMatrix_Header* free = edge.FindFreeHeader();
    ASSERT_NE(free, nullptr);
    EXPECT_EQ(free, edge.PeekHeaderAt(1)) << "position 1 made for the answer";
    // Position 1 was filled by the search, so this reuses that header. With all three showing
    // signals the search gives null rather than raising the count.
    edge.GetHeaderAt(1)->SetSignal(MakeSignal("B"));
    EXPECT_EQ(edge.FindFreeHeader(), nullptr);
}

TEST_F(MatrixBasics, ShrinkingTakesLinkedSignalsOffTheirHeaders)
{
    CmSignal* kept = MakeSignal("kept");
    CmSignal* dropped = MakeSignal("dropped");
    {
        // The edge lives in an inner scope so that its destructor runs while both signals can
        // still be asked for their header.
        CMatrix_Basics edge(Commissioner(), false, true);
        edge.SetHeaderCount(4);
        edge.GetHeaderAt(0)->AttachSignal(kept);
        edge.GetHeaderAt(3)->AttachSignal(dropped);
        // Shows that attaching set the back reference; without this, the null check after
        // shrinking would prove nothing.
        ASSERT_EQ(dropped->GetTargetHeader(), edge.PeekHeaderAt(3));

        EXPECT_TRUE(edge.SetHeaderCount(2));
        EXPECT_EQ(edge.GetHeaderCount(), 2);
        EXPECT_EQ(dropped->GetTargetHeader(), nullptr);
        EXPECT_EQ(kept->GetTargetHeader(), edge.PeekHeaderAt(0));
        EXPECT_EQ(edge.GetSignalAt(0), kept);
    }
    EXPECT_EQ(kept->GetTargetHeader(), nullptr) << "the edge's headers go with it";
}

TEST_F(MatrixBasics, ForgetSignalAndRebindAfterLoading)
{
    CmSignal* a = MakeSignal("A");
    CMatrix_Basics edge(Commissioner(), true, false);
    edge.SetHeaderCount(3);
    edge.GetHeaderAt(0)->SetSignal(a);
    // Makes a header that never gets a signal, so RebindHeaders has one to drop besides header 0,
    // which loses its signal below.
    edge.GetHeaderAt(1);
    edge.GetHeaderAt(2)->SetSignal(a);
    edge.ForgetSignal(a);
    EXPECT_EQ(edge.GetSignalAt(0), nullptr);
    EXPECT_EQ(edge.GetSignalAt(2), nullptr);

    // Header 2 outlived ForgetSignal, which clears signals but keeps headers. It alone has a
    // signal again when RebindHeaders runs.
    edge.GetHeaderAt(2)->SetSignal(a);
    edge.RebindHeaders();
    EXPECT_EQ(edge.PeekHeaderAt(0), nullptr) << "headers without a signal are dropped";
    ASSERT_NE(edge.PeekHeaderAt(2), nullptr);
    EXPECT_EQ(edge.PeekHeaderAt(2)->GetIndex(), 2u);
}

TEST_F(MatrixBasics, StoredFormRoundTrips)
{
    CmSignal* a = MakeSignal("A");
    CMatrix_Basics edge(Commissioner(), true, false);
    edge.SetHeaderCount(5);
    edge.GetHeaderAt(3)->SetSignal(a);
    edge.GetHeaderAt(3)->SetText("Cam 3");
    const ArchiveSetup setup{Commissioner(), nullptr, {CMatrix_Header::GetThisClass()}};
    const std::string bytes = Build([&](CxArchive& ar) { edge.Serialize(ar); }, setup);

    CMatrix_Basics loaded;
    loaded.AttachCommissioner(Commissioner());  // as the archive does for what it creates
    Load(bytes, [&](CxArchive& ar) { loaded.Serialize(ar); }, setup);
    EXPECT_TRUE(loaded.IsSourceEdge());
    EXPECT_EQ(loaded.GetHeaderCount(), 5);
    // The same pointer is expected: the loaded header refers to the existing signal, not to a
    // copy. RebindHeaders is not called, so these checks cover what Serialize restores by itself.
    EXPECT_EQ(loaded.GetSignalAt(3), a);
    EXPECT_EQ(loaded.PeekHeaderAt(3)->GetText(), "Cam 3");
    EXPECT_EQ(loaded.PeekHeaderAt(0), nullptr);
}

TEST_F(MatrixBasics, BadStoredEdgesAreRefused)
{
    // Writes the fields in the order Serialize reads them, up to the count; a case that needs the
    // header array appends it.
    const auto head = [](int32_t count) {
        return [count](CxArchive& ar) {
            WriteEmptyBase(ar);
            ar << uint8_t{0} << uint8_t{1} << count;
        };
    };
    // The edge is local to the load, so when a refusal throws, its destructor also runs on the
    // half-loaded state.
    const auto load = [](CxArchive& ar) {
        CMatrix_Basics edge;
        edge.Serialize(ar);
    };
    // The accepted range is 0 to 1048576; -1 and 1048577 lie just outside it on either side.
    EXPECT_EQ(Refusal(Build(head(-1)), load), CArchiveException::badIndex);
    EXPECT_EQ(Refusal(Build(head(CMatrix_Basics::kMaxHeaderCount + 1)), load), CArchiveException::badIndex);
    EXPECT_EQ(Refusal(Build([&](CxArchive& ar) {
                  head(2)(ar);
                  // 1000 is below the edge's own limit, so the refusal comes from the archive
                  // running out of data, hence endOfFile and not badIndex.
                  ar.WriteCount(1000);  // far more headers than bytes
              }),
              load),
              CArchiveException::endOfFile);

    // One header named twice: the second owner is refused, nothing is freed twice.
    CMatrix_Header header;
    // Both the count and the array length of 2 are in range, so the refusal comes from reading the
    // second header. By then slot 0 owns the first, which the edge's destructor deletes.
    const std::string twice = Build([&](CxArchive& ar) {
        head(2)(ar);
        ar.WriteCount(2);
        ar.WriteObject(&header);
        ar.WriteObject(&header);
    });
    EXPECT_EQ(Refusal(twice, load), CArchiveException::badIndex);
}

}  // namespace
