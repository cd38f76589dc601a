/*
 * Checks that AttachSignal keeps headers and signals paired in both directions, and that a header
 * survives storing, including the shorter older forms. The attach tests share six linked source
 * headers and two signals, and make a target-edge or unlinked header of their own where they need
 * one. Change counts show whether an object was marked modified. The storage tests use SetSignal
 * or no signal, so they do not depend on the pairing.
 */
#include "model/header.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/cx_archive.h"
#include "model/signal.h"

namespace header_test {

/// Headers of one linked source edge (the master view's) and one target-edge header.
class HeaderAttachTest : public ::testing::Test
{
protected:
    HeaderAttachTest()
    {
        for (uint32_t i = 0; i < 6; ++i)
        {
            // A null edge is enough, since AttachSignal itself decides by the source-edge and
            // linked flags and does not read the edge.
            m_Source[i] = std::make_unique<CMatrix_Header>(nullptr, true, true);
            m_Source[i]->SetIndex(i);
        }
        m_Signal.SetName("Cam 1");
        m_Other.SetName("Cam 2");
    }

    // Signals first: the headers that show them go before them.
    CmSignal m_Signal;
    CmSignal m_Other;
    std::unique_ptr<CMatrix_Header> m_Source[6];
};

TEST_F(HeaderAttachTest, MovingASignalToAnotherHeaderEmptiesTheOldOne)
{
    m_Source[2]->AttachSignal(&m_Signal);
    ASSERT_EQ(m_Source[2]->GetSignal(), &m_Signal);
    ASSERT_EQ(m_Signal.GetSourceHeader(), m_Source[2].get());

    // Taken after the first attach, so that the comparison below measures the move alone.
    const uint32_t before = m_Signal.GetChangeCount();
    m_Source[5]->AttachSignal(&m_Signal);
    EXPECT_EQ(m_Source[2]->GetSignal(), nullptr);
    EXPECT_EQ(m_Source[5]->GetSignal(), &m_Signal);
    EXPECT_EQ(m_Signal.GetSourceHeader(), m_Source[5].get());
    EXPECT_EQ(m_Signal.GetTargetHeader(), nullptr) << "a source-edge header uses the source reference";
    EXPECT_GT(m_Signal.GetChangeCount(), before) << "the signal is marked modified";
}

TEST_F(HeaderAttachTest, ReplacingTheShownSignalClearsItsReference)
{
    m_Source[1]->AttachSignal(&m_Signal);
    const uint32_t headerChanges = m_Source[1]->GetChangeCount();
    m_Source[1]->AttachSignal(&m_Other);
    EXPECT_EQ(m_Source[1]->GetSignal(), &m_Other);
    EXPECT_EQ(m_Signal.GetSourceHeader(), nullptr);
    EXPECT_EQ(m_Other.GetSourceHeader(), m_Source[1].get());
    EXPECT_GT(m_Source[1]->GetChangeCount(), headerChanges);

    // Attaching null runs only the half that releases the old signal: its reference is cleared and
    // no new one is set.
    m_Source[1]->AttachSignal(nullptr);
    EXPECT_EQ(m_Source[1]->GetSignal(), nullptr);
    EXPECT_EQ(m_Other.GetSourceHeader(), nullptr);
}

TEST_F(HeaderAttachTest, AttachingTheShownSignalAgainChangesNothing)
{
    m_Source[3]->AttachSignal(&m_Signal);
    // Both counts must stand still, which shows that AttachSignal returns before it marks either
    // object.
    const uint32_t signalChanges = m_Signal.GetChangeCount();
    const uint32_t headerChanges = m_Source[3]->GetChangeCount();
    m_Source[3]->AttachSignal(&m_Signal);
    EXPECT_EQ(m_Signal.GetChangeCount(), signalChanges);
    EXPECT_EQ(m_Source[3]->GetChangeCount(), headerChanges);
}

TEST_F(HeaderAttachTest, TargetEdgeHeadersUseTheTargetReference)
{
    CMatrix_Header target(nullptr, false, true);
    target.AttachSignal(&m_Signal);
    EXPECT_EQ(m_Signal.GetTargetHeader(), &target);
    EXPECT_EQ(m_Signal.GetSourceHeader(), nullptr);
    // The header is a local and goes before the fixture's signal, so it is detached first;
    // otherwise the signal would still name it when it is destroyed.
    target.AttachSignal(nullptr);
}

TEST_F(HeaderAttachTest, HeaderOfALayerViewIgnoresAttach)
{
    CMatrix_Header free(nullptr, true, false);
    free.AttachSignal(&m_Signal);
    EXPECT_EQ(free.GetSignal(), nullptr);
    EXPECT_EQ(m_Signal.GetSourceHeader(), nullptr);

    free.SetSignal(&m_Signal);  // shows the slot without touching the signal
    EXPECT_EQ(free.GetSignal(), &m_Signal);
    EXPECT_EQ(m_Signal.GetSourceHeader(), nullptr);
    // SetSignal has to release the signal here, because AttachSignal returns at once on a header
    // that is not linked.
    free.SetSignal(nullptr);
}

TEST(MatrixHeader, StoresSignalEdgeIndexAndText)
{
    CmSignal signal;
    signal.SetName("Cam 1");
    CMatrix_Header header(nullptr, true, true);
    header.SetSignal(&signal);
    header.SetIndex(7);
    header.SetText("Studio");
    EXPECT_EQ(header.GetTypeName(), "Header");

    CMemFile file;
    {
        CxArchive ar(&file, CArchive::store);
        // The signal is written as an object of its own before the header, so the header's
        // reference resolves to that same object on loading. The pointer comparison below relies
        // on this.
        ar << static_cast<const CObject*>(&signal) << static_cast<const CObject*>(&header);
        ar.Close();
    }
    header.SetSignal(nullptr);
    file.SeekToBegin();
    CxArchive ar(&file, CArchive::load);
    // Objects are read in the order they were written. The signal's owner is declared first, so
    // the loaded header is destroyed before the signal.
    std::unique_ptr<CObject> loadedSignal(ar.ReadOwnedObject(CmSignal::GetThisClass()));
    std::unique_ptr<CObject> object(ar.ReadOwnedObject(CMatrix_Header::GetThisClass()));
    auto* loaded = DynamicDowncast<CMatrix_Header>(object.get());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetSignal(), loadedSignal.get());
    EXPECT_TRUE(loaded->IsSourceEdge());
    EXPECT_EQ(loaded->GetIndex(), 7u);
    EXPECT_EQ(loaded->GetText(), "Studio");
    EXPECT_FALSE(loaded->IsLinked()) << "the edge sets the linked flag again";
    EXPECT_EQ(ar.GetBytesLeft(), 0u);
    loaded->SetSignal(nullptr);
}

TEST(MatrixHeader, OlderVersionsLackIndexAndText)
{
    // Version 1 ends after the edge flag, version 2 adds the index and version 3 adds the text.
    struct Case
    {
        uint8_t version;
        bool withIndex;
        bool withText;
    };
    for (const Case& c : {Case{1, false, false}, Case{2, true, false}, Case{3, true, true}})
    {
        CMemFile file;
        {
            CArchive ar(&file, CArchive::store);
            // The values ahead of the version are the 17 bytes (1 + 4 + 4 + 8) that the component
            // base reads first. The archive is a plain CArchive, so no legacy mapping takes place.
            ar << uint8_t{3} << uint32_t{0} << uint32_t{0} << uint64_t{0} << c.version;
            ar.WriteObject(nullptr);
            ar << true;
            if (c.withIndex)
                ar << uint32_t{9};
            if (c.withText)
                ar << std::string("T");
            ar.Close();
        }
        file.SeekToBegin();
        CArchive ar(&file, CArchive::load);
        // A new header for each case, so that a field missing from the stream must show its
        // default: index 0 instead of 9, empty text instead of "T".
        CMatrix_Header header;
        header.Serialize(ar);
        // Nothing left over means that the load took exactly the fields of this version; one
        // skipped by mistake would leave its bytes behind.
        EXPECT_EQ(ar.GetBytesLeft(), 0u) << int(c.version);
        EXPECT_TRUE(header.IsSourceEdge());
        EXPECT_EQ(header.GetIndex(), c.withIndex ? 9u : 0u) << int(c.version);
        EXPECT_EQ(header.GetText(), c.withText ? "T" : "") << int(c.version);
        EXPECT_EQ(header.GetSignal(), nullptr);
    }
}

}  // namespace header_test
