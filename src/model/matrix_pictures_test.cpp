#include "model/matrix_pictures.h"

#include <gtest/gtest.h>

#include <array>
#include <bitset>
#include <memory>
#include <string>
#include <vector>

#include "core/checksum.h"
#include "model/matrix.h"
#include "model/model_test_support.h"
#include "model/signal.h"
#include "panels/button_bitmap.h"

namespace {

using Holder = CComponentPointer<CAsset_ButtonBitmap>;

class MatrixPicturesTest : public ::testing::Test
{
protected:
    ~MatrixPicturesTest() override
    {
        m_Holders.clear();
        m_Root.reset();
        CComponent::PurgeDeletedComponents(true);
    }

    /// A new picture of `kind` with label text, or blank for an empty text.
    CAsset_LcdButtonBitmap* Label(const std::string& text, int32_t kind = eeLcdPicture_36x24)
    {
        CAsset_LcdButtonBitmap* picture = CAsset_LcdButtonBitmap::Create(&m_Root->GetCommissioner(), kind);
        if (!text.empty())
            CAsset_LcdButtonBitmap::RenderText(*picture->GetPixels(true), -1, -1, 0, text);
        return picture;
    }
    /// A new 36 x 24 picture lit at the given buffer positions (row * 64 + column).
    CAsset_LcdButtonBitmap* Lit(const std::vector<int>& positions)
    {
        CAsset_LcdButtonBitmap* picture = CAsset_LcdButtonBitmap::Create(&m_Root->GetCommissioner(), eeLcdPicture_36x24);
        for (int position : positions)
            picture->GetPixels(true)->Data()[position] = 1;
        return picture;
    }
    Holder& NewHolder()
    {
        m_Holders.push_back(std::make_unique<Holder>(nullptr, eeComponentPointer_Plain));
        return *m_Holders.back();
    }
    CAsset_ButtonBitmap* Intern(Holder& holder, CAsset_ButtonBitmap* picture)
    {
        return m_Root->InternButtonBitmap(holder, picture, false, false);
    }
    CComponentPointerArray<CAsset_ButtonBitmap>& Pool() { return m_Root->GetButtonBitmaps(); }

    std::unique_ptr<CMatrix> m_Root = std::make_unique<CMatrix>();
    std::vector<std::unique_ptr<Holder>> m_Holders;
};

TEST_F(MatrixPicturesTest, EqualRenderingsAreOneObjectWithOneSerialNumber)
{
    Holder& first = NewHolder();
    Holder& second = NewHolder();
    const SPicturePoolStatistics before = GetPicturePoolStatistics();
    CAsset_ButtonBitmap* shared = Intern(first, Label("Cam 1"));
    const uint32_t serial = shared->GetRevision();
    EXPECT_EQ(Intern(second, Label("Cam 1")), shared);
    EXPECT_EQ(second.Get(), shared);
    EXPECT_EQ(shared->GetRevision(), serial);
    EXPECT_EQ(shared->GetRefCount(), 3);  // the pool and both holders
    EXPECT_EQ(Pool().GetSize(), 2);       // the blank entry 0 and the label
    const SPicturePoolStatistics after = GetPicturePoolStatistics();
    EXPECT_EQ(after.misses - before.misses, 1u);
    EXPECT_EQ(after.hits - before.hits, 1u);

    // Another text and another kind are pictures of their own, with the next serial numbers.
    CAsset_ButtonBitmap* other = Intern(NewHolder(), Label("Cam 2"));
    CAsset_ButtonBitmap* large = Intern(NewHolder(), Label("Cam 1", eeLcdPicture_64x32));
    EXPECT_NE(other, shared);
    EXPECT_NE(large, shared);
    EXPECT_EQ(other->GetRevision(), serial + 1);
    EXPECT_EQ(large->GetRevision(), serial + 2);
    EXPECT_EQ(Pool().GetSize(), 4);

    // Null clears the holder.
    EXPECT_EQ(Intern(first, nullptr), nullptr);
    EXPECT_TRUE(first.IsNull());
}

TEST_F(MatrixPicturesTest, ABlankIsEntryZeroWithSlotZero)
{
    // The first blank becomes entry 0 itself.
    CAsset_LcdButtonBitmap* blank = Label("");
    EXPECT_EQ(Intern(NewHolder(), blank), blank);
    ASSERT_EQ(Pool().GetSize(), 1);
    EXPECT_EQ(Pool().GetAt(0), blank);
    EXPECT_EQ(blank->GetPoolIndex(), 0);
    // Another blank is that entry.
    EXPECT_EQ(Intern(NewHolder(), Label("")), blank);
    EXPECT_EQ(Pool().GetSize(), 1);
}

TEST_F(MatrixPicturesTest, TheCallersBlankTakesOverAnEntryZeroOnlyThePoolHolds)
{
    Intern(NewHolder(), Label("Mic"));  // the pool makes its own blank entry 0
    ASSERT_EQ(Pool().GetSize(), 2);
    CAsset_ButtonBitmap* own = Pool().GetAt(0);
    ASSERT_TRUE(own && own->IsBlank());
    EXPECT_EQ(own->GetPoolIndex(), 0);

    CAsset_LcdButtonBitmap* blank = Label("");
    Holder& holder = NewHolder();
    EXPECT_EQ(Intern(holder, blank), blank);
    EXPECT_EQ(Pool().GetAt(0), blank);
    EXPECT_EQ(blank->GetPoolIndex(), 0);
    EXPECT_EQ(Pool().GetSize(), 2);
    // Now held by a key, entry 0 stays.
    EXPECT_EQ(Intern(NewHolder(), Label("")), blank);
}

TEST_F(MatrixPicturesTest, AKeyLeavingAPictureOfThreeHoldersHandsItsSlotToTheNewPicture)
{
    struct Case
    {
        int holders;   // holders of the old picture besides the pool
        bool handed;   // whether its slot number moves
    };
    for (const Case& c : {Case{2, true}, Case{3, false}, Case{1, false}})
    {
        SCOPED_TRACE(c.holders);
        std::vector<Holder*> keys;
        for (int i = 0; i < c.holders; ++i)
            keys.push_back(&NewHolder());
        CAsset_ButtonBitmap* old = nullptr;
        for (Holder* key : keys)
            old = Intern(*key, Label("Old " + std::to_string(c.holders)));
        old->SetPoolIndex(5);
        CAsset_ButtonBitmap* fresh = Intern(*keys[0], Label("New " + std::to_string(c.holders)));
        ASSERT_NE(fresh, old);
        EXPECT_EQ(fresh->GetPoolIndex(), c.handed ? 5 : -1);
        EXPECT_EQ(old->GetPoolIndex(), c.handed ? -1 : 5);
    }
}

TEST_F(MatrixPicturesTest, EqualChecksumsOfOtherPixelsStayTwoPictures)
{
    // A CRC-32 without start value or final inversion is linear: pixel flips whose single-pixel
    // checksums add up to 0 leave the checksum as it was. Find such a set in the visible area.
    using Flips = std::bitset<LcdPixelBuffer::kBytes>;
    std::array<std::pair<uint32_t, Flips>, 32> basis{};  // by the highest bit of the checksum
    Flips flips;
    for (int r = 0; r < 24 && flips.none(); ++r)
        for (int c = 1; c < 36 && flips.none(); ++c)  // column 0 stays for the base pixel
        {
            uint8_t unit[LcdPixelBuffer::kBytes] = {};
            unit[r * 64 + c] = 1;
            uint32_t vector = Crc32Update(0, unit, sizeof unit);
            Flips combination;
            combination.set(static_cast<size_t>(r * 64 + c));
            bool kept = false;
            for (int bit = 31; bit >= 0 && !kept; --bit)
            {
                if (!(vector >> bit & 1u))
                    continue;
                if (basis[bit].first == 0)
                {
                    basis[bit] = {vector, combination};
                    kept = true;
                }
                else
                {
                    vector ^= basis[bit].first;
                    combination ^= basis[bit].second;
                }
            }
            if (!kept)
                flips = combination;
        }
    ASSERT_TRUE(flips.any());
    std::vector<int> positions;
    for (size_t i = 0; i < flips.size(); ++i)
        if (flips.test(i))
            positions.push_back(static_cast<int>(i));
    std::vector<int> withBase = positions;
    withBase.push_back(0);

    CAsset_ButtonBitmap* single = Intern(NewHolder(), Lit({0}));
    CAsset_ButtonBitmap* flipped = Intern(NewHolder(), Lit(withBase));
    ASSERT_EQ(single->GetChecksum(), flipped->GetChecksum()) << "the flips keep the checksum";
    EXPECT_NE(single, flipped);
    // The flips alone have the checksum of a blank, and are no blank.
    CAsset_ButtonBitmap* blankChecksum = Intern(NewHolder(), Lit(positions));
    EXPECT_EQ(blankChecksum->GetChecksum(), Pool().GetAt(0)->GetChecksum());
    EXPECT_NE(blankChecksum, Pool().GetAt(0));
    // Each is still found again.
    EXPECT_EQ(Intern(NewHolder(), Lit(withBase)), flipped);
    EXPECT_EQ(Intern(NewHolder(), Lit({0})), single);
    EXPECT_EQ(Pool().GetSize(), 4);
}

TEST_F(MatrixPicturesTest, BeyondTheLimitOfUnheldPicturesTheLeastRecentlyUsedIsReplaced)
{
    // Pictures told apart by the bits of their number in row 0, every one lit at row 23.
    Holder& scratch = NewHolder();
    for (int n = 0; n <= kPicturePoolUnheldLimit + 1; ++n)
    {
        std::vector<int> lit{64 * 23};
        for (int bit = 0; bit < 16; ++bit)
            if (n & (1 << bit))
                lit.push_back(bit);
        Intern(scratch, Lit(lit));
    }
    scratch.Reset();
    const int size = Pool().GetSize();
    ASSERT_EQ(size, kPicturePoolUnheldLimit + 3);  // the blank and two more than the limit

    // A held picture is never replaced: hold the oldest, then the second oldest goes.
    Holder& key = NewHolder();
    CAsset_ButtonBitmap* oldest = Pool().GetAt(1);
    key = oldest;
    CAsset_ButtonBitmap* fresh = Intern(NewHolder(), Label("Fresh"));
    EXPECT_EQ(Pool().GetSize(), size);
    EXPECT_EQ(Pool().GetAt(1), oldest);
    EXPECT_EQ(Pool().GetAt(2), fresh);
    // Found again in its new entry.
    EXPECT_EQ(Intern(NewHolder(), Label("Fresh")), fresh);
    // Let go, the oldest is the first to go again.
    key.Reset();
    CAsset_ButtonBitmap* second = Intern(NewHolder(), Label("Second"));
    EXPECT_EQ(Pool().GetSize(), size);
    EXPECT_EQ(Pool().GetAt(1), second);
    EXPECT_EQ(Pool().GetAt(2), fresh) << "held, so kept";
}

TEST_F(MatrixPicturesTest, NamedPicturesIgnoreLetterCaseAndKnowTheBuiltInOnes)
{
    CAsset_ButtonBitmap* left = m_Root->GetNamedPicture(".LEFT", eeLcdPicture_64x32);
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(m_Root->GetNamedPicture(".left", eeLcdPicture_64x32), left);
    EXPECT_EQ(m_Root->GetNamedPictures().count(".left"), 1u);
    CAsset_ButtonBitmap* right = m_Root->GetNamedPicture(".right", eeLcdPicture_64x32);
    ASSERT_NE(right, nullptr);
    EXPECT_NE(right, left);

    // The arrows point their way: the tip column lit only in the middle rows.
    const auto& leftPixels = dynamic_cast<CAsset_LcdButtonBitmap*>(left)->Pixels();
    const auto& rightPixels = dynamic_cast<CAsset_LcdButtonBitmap*>(right)->Pixels();
    EXPECT_EQ(leftPixels.pixels[16][2], 1);
    EXPECT_EQ(leftPixels.pixels[4][2], 0);
    EXPECT_EQ(rightPixels.pixels[16][61], 1);
    EXPECT_EQ(rightPixels.pixels[4][61], 0);
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 64; ++c)
            EXPECT_EQ(rightPixels.pixels[r][c], leftPixels.pixels[r][63 - c]);

    auto* small = dynamic_cast<CAsset_LcdButtonBitmap*>(m_Root->GetNamedPicture(".Left", eeLcdPicture_36x24));
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->GetKind(), eeLcdPicture_36x24);
    EXPECT_FALSE(small->IsBlank());
    EXPECT_EQ(small->Pixels().pixels[12][2], 1);

    CAsset_ButtonBitmap* empty = m_Root->GetNamedPicture(".empty", eeLcdPicture_36x24);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->IsBlank());
    EXPECT_EQ(empty, Pool().GetAt(0));

    EXPECT_EQ(m_Root->GetNamedPicture("Nothing", eeLcdPicture_36x24), nullptr);
    EXPECT_EQ(m_Root->GetNamedPicture(".left", 2), nullptr);
    EXPECT_EQ(m_Root->GetNamedPictures().count("nothing"), 0u);

    // A stored picture of a user name, equal to a built-in one, is that object.
    EXPECT_EQ(m_Root->SetNamedPicture("Back", m_Root->GetBuiltInPicture(".left", eeLcdPicture_64x32), 1), left);
    EXPECT_EQ(m_Root->GetNamedPicture("BACK", eeLcdPicture_64x32), left);
    EXPECT_EQ(m_Root->GetSystemPicture(0), nullptr);
    EXPECT_EQ(m_Root->GetSystemPicture(-1), nullptr);
}

TEST_F(MatrixPicturesTest, TheInstalledServicesShareTheLabelsKeysDraw)
{
    model_test::ScopedInstall<CmSignalServices, &SetSignalServices> restore(GetSignalServices());
    InstallPicturePoolServices();
    // Labels made for the root's components: the label factory interns through a reference.
    CComponentReference<CMatrix_Component> first(
        CAsset_LcdButtonBitmap::CreateLabel(&m_Root->GetCommissioner(), eeLcdPicture_64x32, "Studio"));
    CComponentReference<CMatrix_Component> second(
        CAsset_LcdButtonBitmap::CreateLabel(&m_Root->GetCommissioner(), eeLcdPicture_64x32, "Studio"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first.Get(), second.Get());
    // A component that is no key picture is held as it is.
    Holder& holder = NewHolder();
    const CmSignalServices installed = GetSignalServices();
    ASSERT_TRUE(installed.internButtonBitmap);
    installed.internButtonBitmap(m_Root.get(), holder, first.Get(), false, true);
    EXPECT_EQ(holder.Get(), first.Get());
}

}  // namespace
