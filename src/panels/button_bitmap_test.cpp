#include "panels/button_bitmap.h"
#include "panels/lcd_test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/checksum.h"
#include "core/test_support.h"
#include "document/document_test_support.h"
#include "document/matrix_document.h"
#include "model/archive_round_trip_test_support.h"
#include "model/matrix.h"
#include "model/model_test_support.h"
#include "model/signal.h"

namespace button_bitmap_test {

using archive_test::Build;
using archive_test::Load;
using test_support::Bytes;
using test_support::U16;

using Small = CAsset_LcdButtonBitmap_36x24;
using Large = CAsset_LcdButtonBitmap_64x32;

/// The stored component part of a picture without a document.
std::string ComponentPart()
{
    // Built through the same archive writer as the real records, so its length can serve as the
    // offset of a picture's first own byte instead of a fixed number.
    return Build([](CxArchive& ar) { archive_test::WriteEmptyBase(ar); });
}

/// The bytes of a picture's record.
std::string RecordOf(CAsset_LcdButtonBitmap& picture)
{
    return Build([&](CxArchive& ar) { picture.Serialize(ar); });
}

/// Loads a record (component part prepended) into a new picture of the kind.
template <class Picture>
std::unique_ptr<Picture> LoadRecord(const std::string& afterComponentPart)
{
    auto picture = std::make_unique<Picture>();
    Load(ComponentPart() + afterComponentPart, [&](CxArchive& ar) { picture->Serialize(ar); });
    return picture;
}


// --- normalisation and checksums -----------------------------------------------------------------

struct SNormalizeCase
{
    // A case writes one value at (row, column) of a dark picture; expected is that pixel after
    // Normalize. The positions may lie outside the kind's area, because the buffer holds 64
    // columns and 32 rows even for a 36 x 24 picture.
    const char* name;
    int32_t kind;
    int row;
    int column;
    uint8_t value;
    uint8_t expected;
};

TEST(ButtonBitmapTest, NormalizeKeepsZeroOrOneInsideTheKindsAreaAndChecksumsAllBytes)
{
    const SNormalizeCase cases[] = {
        {"value 2 becomes lit", eeLcdPicture_36x24, 0, 0, 2, 1},
        {"value 255 at the last 36x24 pixel", eeLcdPicture_36x24, 23, 35, 255, 1},
        {"column 36 of a 36x24 picture", eeLcdPicture_36x24, 0, 36, 1, 0},
        {"row 24 of a 36x24 picture", eeLcdPicture_36x24, 24, 0, 1, 0},
        {"column 63 of a 64x32 picture", eeLcdPicture_64x32, 0, 63, 7, 1},
        {"row 31 of a 64x32 picture", eeLcdPicture_64x32, 31, 10, 1, 1},
    };
    for (const SNormalizeCase& c : cases)
    {
        std::unique_ptr<CAsset_LcdButtonBitmap> picture(CAsset_LcdButtonBitmap::Create(nullptr, c.kind));
        picture->GetPixels(true)->pixels[c.row][c.column] = c.value;
        const uint32_t checksum = picture->Normalize();
        EXPECT_EQ(picture->Pixels().pixels[c.row][c.column], c.expected) << c.name;
        // With one pixel written, the lit count must equal that pixel's expected value; a larger
        // count would mean that normalising lit something else.
        EXPECT_EQ(lcd_test::LitInRows(picture->Pixels()), c.expected) << c.name;
        EXPECT_EQ(checksum, Crc32Update(0, picture->Pixels().Data(), LcdPixelBuffer::kBytes)) << c.name;
        // Normalize both returns the checksum and keeps it in the picture, so the getter must
        // agree without another calculation.
        EXPECT_EQ(picture->GetChecksum(), checksum) << c.name;
        // zlib's CRC-32 applies both inversions; the picture's checksum applies neither.
        EXPECT_EQ(checksum, ~static_cast<uint32_t>(crc32(0xFFFFFFFFu, picture->Pixels().Data(), LcdPixelBuffer::kBytes)))
            << c.name;
    }
}

TEST(ButtonBitmapTest, EqualLitPixelsGiveEqualChecksumsAcrossKinds)
{
    Small small;
    Large large;
    for (CAsset_LcdButtonBitmap* picture : {static_cast<CAsset_LcdButtonBitmap*>(&small),
                                            static_cast<CAsset_LcdButtonBitmap*>(&large)})
    {
        // Both positions lie inside the smaller area, (23, 35) being its last pixel, so neither
        // picture loses one when it is normalised.
        LcdPixelBuffer& pixels = *picture->GetPixels(true);
        pixels.pixels[3][4] = 1;
        pixels.pixels[23][35] = 1;
    }
    small.GetPixels(true)->pixels[30][60] = 1;  // outside 36 x 24: cleared
    // Both pictures are normalised here before their contents are compared below, which removes
    // the stray pixel from the small one. The checksum covers the whole buffer and not the kind,
    // hence the equality across sizes.
    EXPECT_EQ(small.Normalize(), large.Normalize());
    EXPECT_TRUE(small.IsSameContent(&large));
    EXPECT_TRUE(large.Equals(&small));
    // The position that was cleared in the small picture is a real pixel of the large one, so here
    // it survives normalising and the checksums part.
    large.GetPixels(true)->pixels[30][60] = 1;
    EXPECT_NE(small.Normalize(), large.Normalize());
    EXPECT_FALSE(small.IsSameContent(nullptr));
}

TEST(ButtonBitmapTest, BlankAndMonochromeLookOnlyAtTheKindsArea)
{
    Small small;
    EXPECT_TRUE(small.IsBlank());
    EXPECT_TRUE(small.IsMonochrome());
    small.GetPixels(true)->pixels[0][40] = 3;  // outside: neither lit nor above 1 as far as it goes
    EXPECT_TRUE(small.IsBlank());
    EXPECT_TRUE(small.IsMonochrome());
    // Inside the area, a 2 counts as lit and also as above 1, so this one write turns both answers
    // around.
    small.GetPixels(true)->pixels[5][5] = 2;
    EXPECT_FALSE(small.IsBlank());
    EXPECT_FALSE(small.IsMonochrome());

    // The base class has no pixel buffer to offer: it gives a null pointer, a checksum of 0 and no
    // panel image. It still counts as not blank, so a caller can't take "not blank" to mean that
    // pixels exist.
    CAsset_ButtonBitmap base;
    EXPECT_FALSE(base.IsBlank());
    EXPECT_TRUE(base.IsMonochrome());
    EXPECT_EQ(base.GetPixels(true), nullptr);
    EXPECT_EQ(base.Normalize(), 0u);
    std::vector<uint8_t> image;
    EXPECT_FALSE(base.ExportForPanel(image, 0));
    EXPECT_EQ(base.GetTypeName(), "Picture");
}

// --- making and changing pictures ------------------------------------------------------------------

TEST(ButtonBitmapTest, CreateMakesADarkCommissionedPictureOfTheKindOrNone)
{
    CMatrix root;
    // The second argument is the kind, 0 for 36 x 24 and 1 for 64 x 32. The pictures are declared
    // after the root and so are destroyed before it, while its commissioner still exists.
    std::unique_ptr<CAsset_LcdButtonBitmap> small(CAsset_LcdButtonBitmap::Create(&root.GetCommissioner(), 0));
    std::unique_ptr<CAsset_LcdButtonBitmap> large(CAsset_LcdButtonBitmap::Create(&root.GetCommissioner(), 1));
    ASSERT_TRUE(small && large);
    EXPECT_TRUE(small->IsKindOf(Small::GetThisClass()));
    EXPECT_TRUE(large->IsKindOf(Large::GetThisClass()));
    EXPECT_TRUE(large->IsKindOf(CAsset_ButtonBitmap::GetThisClass()));
    EXPECT_FALSE(large->IsKindOf(Small::GetThisClass()));
    const uint8_t zeros[LcdPixelBuffer::kBytes] = {};
    for (CAsset_LcdButtonBitmap* picture : {small.get(), large.get()})
    {
        EXPECT_EQ(picture->GetPoolIndex(), -1);
        EXPECT_EQ(picture->GetRevision(), 1u);
        EXPECT_TRUE(picture->IsChanged());
        EXPECT_TRUE(picture->IsBlank());
        // The checksum starts from 0 and applies no inversion, so a buffer of zeros leaves it at 0
        // whatever its length.
        EXPECT_EQ(picture->GetChecksum(), Crc32Update(0, zeros, sizeof zeros));
        EXPECT_TRUE(picture->GetRsn().IsSet());
        // Being made with a commissioner gives a picture an identifier under which the root can
        // find it again.
        EXPECT_EQ(root.LookupRsn(picture->GetRsn()), picture);
    }
    EXPECT_EQ(small->GetKind(), 0);
    EXPECT_EQ(large->GetKind(), 1);
    // Kinds on either side of the range 0 to 1 give null instead of falling back to a size.
    EXPECT_EQ(CAsset_LcdButtonBitmap::Create(&root.GetCommissioner(), 2), nullptr);
    EXPECT_EQ(CAsset_LcdButtonBitmap::Create(&root.GetCommissioner(), -1), nullptr);
    // Capacity is counted in whole blocks, and at least one block must exist while the small
    // picture made above is alive.
    EXPECT_GE(Small::GetPoolCapacity(), Small::kPoolBlock);
    EXPECT_EQ(Small::GetPoolCapacity() % Small::kPoolBlock, 0u);
}

TEST(ButtonBitmapTest, FillRowsLimitsBothBoundsToTheHeight)
{
    // The range is half open, and both bounds are cut to the kind's height before filling. For 64
    // x 32, rows 30 to 40 become 30 to 32: two rows of 64, so 128 lit pixels. An end at or below
    // the first row fills nothing, as with 5 and 3, or with 0xFFFFFFFF, which is cut to 24 while
    // the end stays 2.
    struct SCase
    {
        int32_t kind;
        uint32_t first;
        uint32_t end;
        int lit;
    } const cases[] = {
        {eeLcdPicture_36x24, 30, 40, 0},       // both bounds become 24
        {eeLcdPicture_36x24, 22, 40, 2 * 36},  // rows 22 and 23, 36 columns each
        {eeLcdPicture_36x24, 0, 2, 2 * 36},
        {eeLcdPicture_64x32, 30, 40, 2 * 64},
        {eeLcdPicture_64x32, 5, 3, 0},
        {eeLcdPicture_36x24, 0xFFFFFFFFu, 2, 0},  // a negative first row as unsigned
    };
    for (const SCase& c : cases)
    {
        LcdPixelBuffer pixels;
        // The kind has to be set first, since FillRows takes the height and width from the buffer
        // it is given.
        pixels.Initialise(c.kind);
        CAsset_LcdButtonBitmap::FillRows(pixels, c.first, c.end);
        EXPECT_EQ(lcd_test::LitInRows(pixels), c.lit) << c.kind << " " << c.first << " " << c.end;
    }
}

TEST(ButtonBitmapTest, SetPixelsAndCopyFromChangeTheContentAndKeepTheKind)
{
    Small small;
    // The pool index, the cleared changed flag and the display bitmap requested below set up state
    // that SetPixels has to undo. Without them the later checks could pass on a picture that was
    // never touched.
    small.SetPoolIndex(7);
    const uint32_t revision = small.GetRevision();
    small.SetChanged(false);
    (void)small.GetBitmap();

    LcdPixelBuffer other;
    other.Initialise(eeLcdPicture_64x32);
    other.pixels[2][2] = 1;
    other.pixels[0][50] = 1;  // outside 36 x 24
    // The result is the picture's own buffer and not the one passed in, so the pixels have been
    // copied.
    EXPECT_EQ(small.SetPixels(other), small.GetPixels(false));
    // The record's kind is not taken: a 36 x 24 picture stores 36 x 24 sizes and must stay one.
    EXPECT_EQ(small.GetKind(), eeLcdPicture_36x24);
    // Two pixels were set in the source, but (0, 50) is beyond column 35 and is dropped, which
    // leaves (2, 2).
    EXPECT_EQ(lcd_test::LitInRows(small.Pixels()), 1);
    // Changed content no longer matches the pool entry the picture stood for, so the index 7 falls
    // back to -1.
    EXPECT_EQ(small.GetPoolIndex(), -1);
    EXPECT_EQ(small.GetRevision(), revision + 1);
    EXPECT_TRUE(small.IsChanged());
    EXPECT_EQ(small.GetChecksum(), Crc32Update(0, small.Pixels().Data(), LcdPixelBuffer::kBytes));
    EXPECT_TRUE(small.GetBitmap()->Get(2, 2)) << "the display bitmap is built again";

    Large large;
    large.GetPixels(true)->pixels[31][63] = 1;
    large.GetPixels(true)->pixels[1][1] = 1;
    // CopyFrom follows the same rules as SetPixels: (31, 63) doesn't fit into 36 x 24 and is lost,
    // (1, 1) stays, and the revision rises by one more.
    small.CopyFrom(large);
    EXPECT_EQ(small.GetKind(), eeLcdPicture_36x24);
    EXPECT_EQ(lcd_test::LitInRows(small.Pixels()), 1);
    EXPECT_EQ(small.Pixels().pixels[1][1], 1);
    EXPECT_EQ(small.GetRevision(), revision + 2);

    // A copy that changed kind would no longer read back: the stored record stays 36 x 24.
    const std::string record = RecordOf(small);
    // LoadRecord puts a component part in front itself, so the one already in the record is cut
    // off first.
    const auto loaded = LoadRecord<Small>(record.substr(ComponentPart().size()));
    EXPECT_EQ(std::memcmp(loaded->Pixels().Data(), small.Pixels().Data(), LcdPixelBuffer::kBytes), 0);
}

TEST(ButtonBitmapTest, ReleasingTheLastHolderParksThePictureForDeferredDeletion)
{
    CMatrix root;
    auto* picture = CAsset_LcdButtonBitmap::Create(&root.GetCommissioner(), 0);
    CComponentPointerArray<CAsset_ButtonBitmap> holders(&root, eeComponentPointer_Refer);
    // The same picture is added twice and so has two holders. Removing one entry must not park it;
    // removing the second must.
    holders.Add(picture);
    holders.Add(picture);
    holders.RemoveAt(0);
    EXPECT_FALSE(picture->IsDeletePending());
    holders.RemoveAll();
    EXPECT_TRUE(picture->IsDeletePending());
    holders.Add(picture);  // held again: off the list
    EXPECT_FALSE(picture->IsDeletePending());
    holders.RemoveAll();
    // The purge deletes the parked picture, so the raw pointer must not be used after this. The
    // count is a lower bound, because other components may be waiting as well.
    EXPECT_GE(CComponent::PurgeDeletedComponents(true), 1);
}

// --- display bitmap, drawing and panel images ----------------------------------------------------

TEST(ButtonBitmapTest, DisplayBitmapHoldsThePictureAndItsNegative)
{
    // One bitmap holds the picture at the left and its negative further right. For 36 x 24 the
    // negative starts at x = 48, so it covers 48 to 83 of the 96 columns, and 96 / 8 gives a
    // stride of 12 bytes. Get takes x before y, while the pixel array is indexed by row first.
    Small small;
    small.GetPixels(true)->pixels[0][0] = 1;
    const platform::MonoBitmap* bitmap = small.GetBitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Width(), 96);
    EXPECT_EQ(bitmap->Height(), 24);
    EXPECT_EQ(bitmap->Stride(), 12);
    EXPECT_TRUE(bitmap->Get(0, 0));
    EXPECT_FALSE(bitmap->Get(48, 0)) << "a lit pixel has no negative";
    EXPECT_FALSE(bitmap->Get(1, 0));
    EXPECT_TRUE(bitmap->Get(49, 0));
    // x = 83 is 48 + 35, the negative of the last pixel, which is dark and therefore set here.
    EXPECT_TRUE(bitmap->Get(83, 23));
    EXPECT_FALSE(bitmap->Get(84, 0)) << "nothing right of the negative";
    EXPECT_EQ(small.GetBitmap(), bitmap) << "cached";

    // At 64 columns the two halves meet without a gap: the negative starts at x = 64, so the lit
    // pixel (31, 63) shows up as a clear one at x = 127.
    Large large;
    large.GetPixels(true)->pixels[31][63] = 1;
    const platform::MonoBitmap* wide = large.GetBitmap();
    EXPECT_EQ(wide->Width(), 128);
    EXPECT_EQ(wide->Stride(), 16);
    EXPECT_TRUE(wide->Get(63, 31));
    EXPECT_FALSE(wide->Get(127, 31));
    EXPECT_TRUE(wide->Get(64, 0));
}

TEST(ButtonBitmapTest, DrawPlacementCentresAndScalesByWholeSteps)
{
    // Rectangles are given as left, top, right, bottom, placements as x, y, width, height. In 200
    // x 100 a 64 x 32 picture fits 3 whole times, giving 192 x 96 at (200 - 192) / 2 = 4 and (100
    // - 96) / 2 = 2; without stretching the offset is the same and the size stays 64 x 32. The
    // third rectangle is 50 x 20, too small for 64 x 32, so a 36 x 24 area is centred instead: x =
    // 10 + (50 - 36) / 2 = 17, y = 10 + (20 - 24) / 2 = 8.
    struct SCase
    {
        const char* name;
        int32_t kind;
        SPictureRect rect;
        bool stretch;
        SPicturePlacement expected;
    } const cases[] = {
        {"64x32 stretched into 200x100", 1, {0, 0, 200, 100}, true, {4, 2, 192, 96}},
        {"64x32 copied at its size", 1, {0, 0, 200, 100}, false, {4, 2, 64, 32}},
        {"64x32 in a small rectangle", 1, {10, 10, 60, 30}, true, {17, 8, 36, 24}},
        {"64x32 exactly 64x32", 1, {0, 0, 64, 32}, true, {0, 0, 64, 32}},
        {"36x24 ignores the stretch", 0, {0, 0, 200, 100}, true, {82, 38, 36, 24}},
    };
    for (const SCase& c : cases)
    {
        EXPECT_EQ(PlaceLcdPicture(c.kind, c.rect, c.stretch), c.expected) << c.name;
    }
    // A kind outside 0 and 1 has no size to place, so the result is empty rather than a zero
    // rectangle.
    EXPECT_FALSE(PlaceLcdPicture(2, {0, 0, 10, 10}, true).has_value());
    Large large;
    EXPECT_EQ(large.GetDrawPlacement({0, 0, 200, 100}, true), (SPicturePlacement{4, 2, 192, 96}));
    EXPECT_FALSE(CAsset_ButtonBitmap().GetDrawPlacement({0, 0, 200, 100}, true).has_value());
}

// One pixel is lit at (row, column); byte is the index in the whole image, header included, where
// it must appear, and value is the content of that byte.
struct SExportCase
{
    const char* name;
    int32_t kind;
    int32_t model;
    int row;
    int column;
    size_t size;
    size_t byte;
    uint8_t value;
};

TEST(ButtonBitmapTest, PanelImagesPutEachPixelInItsBit)
{
    // Pixel data starts at byte 4. A 64 x 32 image takes 4 bytes a column from column 63 down,
    // with rows 16 to 31 before rows 0 to 15: row 9, column 62 is byte 4 + 4 + 3 = 11, bit 1. For
    // model 1422 a 36 x 24 row takes 5 bytes, highest bit first after four unused bits, so row 23,
    // column 0 is byte 4 + 23 * 5 + 4 = 123. Other models pack 36 bits a row without gaps, lowest
    // bit first: the same pixel is bit 23 * 36 + 35 = 863, byte 111, bit 7.
    const SExportCase cases[] = {
        {"64x32 row 0 column 63", 1, 0, 0, 63, 260, 6, 0x01},
        {"64x32 row 16 column 0", 1, 0, 16, 0, 260, 256, 0x01},
        {"64x32 row 31 column 0", 1, 0, 31, 0, 260, 257, 0x80},
        {"64x32 row 9 column 62", 1, 1422, 9, 62, 260, 11, 0x02},
        {"1422: row 0 column 35", 0, 1422, 0, 35, 124, 4, 0x08},
        {"1422: row 0 column 0", 0, 1422, 0, 0, 124, 8, 0x01},
        {"1422: row 23 column 0", 0, 1422, 23, 0, 124, 123, 0x01},
        {"other: row 0 column 35", 0, 1412, 0, 35, 112, 4, 0x01},
        {"other: row 0 column 0", 0, 1412, 0, 0, 112, 8, 0x08},
        {"other: row 23 column 0", 0, 0, 23, 0, 112, 111, 0x80},
    };
    for (const SExportCase& c : cases)
    {
        std::unique_ptr<CAsset_LcdButtonBitmap> picture(CAsset_LcdButtonBitmap::Create(nullptr, c.kind));
        picture->GetPixels(true)->pixels[c.row][c.column] = 1;
        std::vector<uint8_t> image;
        ASSERT_TRUE(picture->ExportForPanel(image, c.model)) << c.name;
        ASSERT_EQ(image.size(), c.size) << c.name;
        // The complete image is compared, so a pixel that also sets a bit elsewhere fails. Apart
        // from the lit pixel, the second byte is the one that isn't 0.
        std::vector<uint8_t> expected(c.size, 0);
        expected[1] = 64;
        expected[c.byte] = c.value;
        EXPECT_EQ(image, expected) << c.name;
    }
}

// --- stored records -------------------------------------------------------------------------------

TEST(ButtonBitmapTest, BlankPictureIsStoredInFiveBytesAfterTheComponentPart)
{
    // The five bytes are the schema, the pool index in two bytes, the pixel state and the mark.
    // State 0 stands for a dark picture and has no pixel bytes after it.
    Small small;
    small.SetPoolIndex(0);
    EXPECT_EQ(RecordOf(small), ComponentPart() + Bytes("07 00 00 00 00"));
    Large large;
    large.SetMark(true);
    large.SetPoolIndex(-1);
    // An index of -1 is stored as FF FF, the 16-bit value that the reader turns back into -1.
    EXPECT_EQ(RecordOf(large), ComponentPart() + Bytes("07 FF FF 00 01"));
}

TEST(ButtonBitmapTest, PicturesRoundTripPackedOrRaw)
{
    for (int32_t kind : {0, 1})
    {
        std::unique_ptr<CAsset_LcdButtonBitmap> picture(CAsset_LcdButtonBitmap::Create(nullptr, kind));
        LcdPixelBuffer& pixels = *picture->GetPixels(true);
        pixels.pixels[0][1] = 1;
        pixels.pixels[pixels.Height() - 1][pixels.Width() - 1] = 1;
        // 300 doesn't fit in one byte, so both bytes of the stored index are put to use.
        picture->SetPoolIndex(300);
        picture->SetMark(true);
        // One bit a pixel: 64 * 32 / 8 = 256 bytes, or 36 * 24 / 8 = 108.
        const size_t packed = kind == 1 ? 256 : 108;
        const std::string record = RecordOf(*picture);
        // Schema, index and state take 1 + 2 + 1 bytes ahead of the pixels and the mark takes one
        // behind them. The state is therefore at offset 3 and the first packed byte at offset 4.
        ASSERT_EQ(record.size(), ComponentPart().size() + 1 + 2 + 1 + packed + 1) << kind;
        EXPECT_EQ(static_cast<uint8_t>(record[ComponentPart().size() + 3]), 1) << "packed";
        // Packed bits in row order, least significant first: pixel (0, 1) is bit 1.
        EXPECT_EQ(static_cast<uint8_t>(record[ComponentPart().size() + 4]), 0x02);

        // The record doesn't say which size it holds, so the receiving object has to be of the
        // matching kind.
        std::unique_ptr<CAsset_LcdButtonBitmap> loaded(kind == 1 ? static_cast<CAsset_LcdButtonBitmap*>(new Large)
                                                                 : new Small);
        Load(record, [&](CxArchive& ar) { loaded->Serialize(ar); });
        EXPECT_EQ(std::memcmp(loaded->Pixels().Data(), picture->Pixels().Data(), LcdPixelBuffer::kBytes), 0);
        EXPECT_EQ(loaded->GetChecksum(), picture->Normalize());
        EXPECT_EQ(loaded->GetPoolIndex(), 300);
        EXPECT_TRUE(loaded->GetMark());

        // A value above 1 written before normalising: raw bytes, normalised on reading.
        picture->GetPixels(true)->pixels[2][2] = 5;
        const std::string raw = RecordOf(*picture);
        // A 5 can't be held in one bit, so the writer falls back to one byte a pixel: 2048 for 64
        // x 32 and 864 for 36 x 24.
        EXPECT_EQ(raw.size(), ComponentPart().size() + 1 + 2 + 1 + (kind == 1 ? 2048 : 864) + 1);
        Load(raw, [&](CxArchive& ar) { loaded->Serialize(ar); });
        EXPECT_EQ(loaded->Pixels().pixels[2][2], 1);
        // The object loaded before is used again. Three lit pixels are the two from the first
        // round, including the one in the last corner, and the new one.
        EXPECT_EQ(lcd_test::LitInRows(loaded->Pixels()), 3);
    }
}

TEST(ButtonBitmapTest, RecordsOfEverySchemaAndPixelStateLoad)
{
    // Old records hold the first 864 bytes of a buffer with 64 bytes a row: 13 whole rows and 32
    // bytes of row 13, since 13 * 64 + 32 = 864. Lower rows are not stored and load dark. The
    // three bytes set here all fall within 36 columns, so three pixels must be lit.
    const std::string oldPixels = [] {
        std::string bytes(864, '\0');
        bytes[0] = 1;          // row 0, column 0
        bytes[64 + 3] = 9;     // row 1, column 3 (normalised to 1)
        bytes[13 * 64 + 31] = 1;  // the last byte of an old 36 x 24 record: row 13, column 31
        return bytes;
    }();
    // Pixel (23, 35) is bit 23 * 36 + 35 = 863, which is bit 7 of byte 107.
    const std::string packed = [] {
        std::string bytes(108, '\0');
        bytes[0] = 0x01;  // pixel (0, 0)
        bytes[107] = static_cast<char>(0x80);  // pixel (23, 35)
        return bytes;
    }();
    std::string raw(864, '\0');
    raw[5] = 1;

    // In these cases schemas 1 and 2 begin with an old reference, the pool index comes with schema
    // 2 but counts from schema 5 on, schema 6 brings the state byte, and schema 7 the mark. A
    // state that isn't known takes no pixel bytes, so the mark is read directly after it. The
    // index is unsigned except for 65535: 65534 stays 65534.
    struct SCase
    {
        const char* name;
        std::string afterComponentPart;
        int32_t poolIndex;
        int lit;
        bool mark;
    } const cases[] = {
        {"schema 1: old reference, no pool index, old pixels", Bytes("01") + U16(0) + oldPixels, -1, 3, false},
        {"schema 2: old reference before the pool index (kept below 5: dropped)", Bytes("02") + U16(0) + U16(4) + oldPixels,
         -1, 3, false},
        {"schema 4: pool index -1 whatever was stored", Bytes("04") + U16(12) + oldPixels, -1, 3, false},
        {"schema 5: the pool index is kept", Bytes("05") + U16(12) + oldPixels, 12, 3, false},
        {"schema 6, state 0", Bytes("06") + U16(3) + Bytes("00"), 3, 0, false},
        {"schema 6, state 1", Bytes("06") + U16(3) + Bytes("01") + packed, 3, 2, false},
        {"schema 7, state 2, mark", Bytes("07") + U16(3) + Bytes("02") + raw + Bytes("01"), 3, 1, true},
        {"schema 7, unknown state 7 stays dark", Bytes("07") + U16(3) + Bytes("07") + Bytes("00"), 3, 0, false},
        {"pool index 0 reads as 0", Bytes("07") + U16(0) + Bytes("00 00"), 0, 0, false},
        {"pool index 65535 reads as -1", Bytes("07") + U16(0xFFFF) + Bytes("00 00"), -1, 0, false},
        {"pool index 65534 reads as itself", Bytes("07") + U16(0xFFFE) + Bytes("00 00"), 65534, 0, false},
    };
    for (const SCase& c : cases)
    {
        const auto picture = LoadRecord<Small>(c.afterComponentPart);
        EXPECT_EQ(picture->GetPoolIndex(), c.poolIndex) << c.name;
        EXPECT_EQ(lcd_test::LitInRows(picture->Pixels()), c.lit) << c.name;
        EXPECT_EQ(picture->GetMark(), c.mark) << c.name;
        EXPECT_TRUE(picture->IsMonochrome()) << c.name;
        // Normalize isn't called here, so loading itself must have left a valid checksum, even for
        // old pixels with values above 1.
        EXPECT_EQ(picture->GetChecksum(), Crc32Update(0, picture->Pixels().Data(), LcdPixelBuffer::kBytes)) << c.name;
    }
}

TEST(ButtonBitmapTest, TheOldClassNameLoadsA36x24Picture)
{
    Small small;
    small.GetPixels(true)->pixels[0][0] = 1;
    // The tag 0xFFFF announces a class that is new to the stream, followed by its schema and name.
    // The hand-made header puts the old name in front of a record written by the present class.
    const std::string bytes = U16(0xFFFF) + test_support::Record(1, "CAsset_LcdButtonBitmap") + RecordOf(small);
    CObject* object = nullptr;
    Load(bytes, [&](CxArchive& ar) { object = ar.ReadObject(CAsset_ButtonBitmap::GetThisClass()); });
    // Ownership is taken before the type is checked, so the object is freed even when the
    // assertion below ends the test.
    std::unique_ptr<CObject> loaded(object);
    auto* picture = dynamic_cast<Small*>(object);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Pixels().pixels[0][0], 1);
}

TEST(ButtonBitmapTest, CutRecordsRaiseArchiveErrors)
{
    Large large;
    large.GetPixels(true)->pixels[4][4] = 1;
    const std::string record = RecordOf(large);
    // The picture's own part is 1 + 2 + 1 + 256 + 1 = 261 bytes, so the cuts run from 0 to 259 in
    // steps of 7. The first leaves no schema byte, and the last lacks the final pixel byte and the
    // mark. The complete record is never tried, as it would load.
    for (size_t cut = ComponentPart().size(); cut < record.size(); cut += 7)
    {
        Large loaded;
        EXPECT_EQ(archive_test::Refusal(record.substr(0, cut), [&](CxArchive& ar) { loaded.Serialize(ar); }),
                  CArchiveException::endOfFile)
            << cut;
    }
}

// --- holders --------------------------------------------------------------------------------------

/// Records the calls of the model's interning seam and stores the pictures as given.
struct SInternLog
{
    // The pointers are kept for comparison alone and don't hold the pictures alive.
    struct SCall
    {
        CMatrix* root;
        CMatrix_Component* picture;
        bool notify;
        bool skipNormalize;
    };
    // Static, because the service entry is a plain function pointer and has no object to log into.
    // The log outlives a test, so the fixture clears it.
    static inline std::vector<SCall> calls;
    static void Intern(CMatrix* root, CComponentPointerBase& pointer, CMatrix_Component* picture, bool notify,
                       bool skipNormalize)
    {
        calls.push_back({root, picture, notify, skipNormalize});
        // The holder relies on this call to receive its picture; without it the loaded pointer
        // would stay null.
        pointer.SetTarget(picture);
    }
};

class PictureHolderTest : public ::testing::Test
{
protected:
    PictureHolderTest() : m_Services(WithInterning()) { SInternLog::calls.clear(); }

    static CmSignalServices WithInterning()
    {
        // Works on a copy of the current services and replaces one entry, so the others keep their
        // behaviour during the test.
        CmSignalServices services = GetSignalServices();
        services.internButtonBitmap = &SInternLog::Intern;
        return services;
    }
    archive_test::ArchiveSetup Setup(bool withDocument)
    {
        archive_test::ArchiveSetup setup;
        setup.commissioner = &m_Root.GetCommissioner();
        // These are the classes the tests read and write as whole objects, together with the base
        // class of the pictures inside them.
        setup.owned = {CAsset_ButtonBitmap::GetThisClass(), CAsset_NamedPicture::GetThisClass(),
                       CAsset_SystemPicture::GetThisClass()};
        if (withDocument)
            setup.document = &m_Document;
        return setup;
    }

    // The order of these members matters: the document is built with the root's commissioner, so
    // the root must come first and be destroyed after it.
    CMatrix m_Root;
    archive_test::FormatDocument m_Document{&m_Root.GetCommissioner(), kCurrentComponentFormat};
    model_test::ScopedInstall<CmSignalServices, &SetSignalServices> m_Services;
};

TEST_F(PictureHolderTest, NamedPictureRoundTripsAndSharesItsPicturesThroughThePool)
{
    CAsset_NamedPicture named(&m_Root.GetCommissioner(), "Left Arrow");
    EXPECT_EQ(named.GetKey(), "left arrow");
    EXPECT_EQ(named.GetTypeName(), "NamedPicture");
    auto* small = CAsset_LcdButtonBitmap::Create(&m_Root.GetCommissioner(), 0);
    small->GetPixels(true)->pixels[1][1] = 1;
    // Brings the stored checksum up to date after the direct pixel write, as the loaded picture is
    // compared with it below.
    small->Normalize();
    *named.GetPicturePointer(0) = small;
    EXPECT_EQ(named.GetPicture(0), small);
    EXPECT_EQ(named.GetPicture(1), nullptr);
    // A named picture has two slots, 0 and 1; an index past them gives null.
    EXPECT_EQ(named.GetPicturePointer(2), nullptr);

    for (bool withDocument : {false, true})
    {
        // The log would otherwise carry over from the round without a document to the one with it.
        SInternLog::calls.clear();
        const std::string bytes = Build([&](CxArchive& ar) { ar.WriteObject(&named); }, Setup(withDocument));
        CObject* object = nullptr;
        Load(bytes, [&](CxArchive& ar) { object = ar.ReadObject(CAsset_NamedPicture::GetThisClass()); },
             Setup(withDocument));
        std::unique_ptr<CAsset_NamedPicture> loaded(static_cast<CAsset_NamedPicture*>(object));
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->GetName(), "Left Arrow");
        EXPECT_EQ(loaded->GetKey(), "left arrow");
        ASSERT_NE(loaded->GetPicture(0), nullptr);
        EXPECT_EQ(loaded->GetPicture(0)->GetChecksum(), small->GetChecksum());
        EXPECT_EQ(loaded->GetPicture(1), nullptr);
        // Only a configuration document's pictures go through its pool, checksums valid.
        ASSERT_EQ(SInternLog::calls.size(), withDocument ? 1u : 0u);
        if (withDocument)
        {
            EXPECT_EQ(SInternLog::calls[0].root, &m_Root);
            EXPECT_EQ(SInternLog::calls[0].picture, loaded->GetPicture(0));
            EXPECT_FALSE(SInternLog::calls[0].notify);
            EXPECT_TRUE(SInternLog::calls[0].skipNormalize);
        }
    }
    // The loaded objects are gone by the end of their rounds, and the pictures they held wait in
    // the deferred list for this purge.
    EXPECT_GE(CComponent::PurgeDeletedComponents(true), 1);
}

TEST_F(PictureHolderTest, SystemPictureStoresOneSharedPictureOnce)
{
    CAsset_SystemPicture system(&m_Root.GetCommissioner());
    auto* picture = CAsset_LcdButtonBitmap::Create(&m_Root.GetCommissioner(), 1);
    picture->GetPixels(true)->pixels[31][63] = 1;
    picture->Normalize();
    // Both slots point to one object, so the archive writes it in full once and refers back to it
    // for the second slot.
    system.First() = picture;
    system.Second() = picture;
    const std::string bytes = Build([&](CxArchive& ar) { ar.WriteObject(&system); }, Setup(true));
    CObject* object = nullptr;
    Load(bytes, [&](CxArchive& ar) { object = ar.ReadObject(CAsset_SystemPicture::GetThisClass()); }, Setup(true));
    std::unique_ptr<CAsset_SystemPicture> loaded(static_cast<CAsset_SystemPicture*>(object));
    ASSERT_NE(loaded->GetFirst(), nullptr);
    EXPECT_EQ(loaded->GetFirst(), loaded->GetSecond()) << "a back reference the second time";
    EXPECT_TRUE(loaded->GetFirst()->IsKindOf(Large::GetThisClass()));
    EXPECT_EQ(loaded->GetFirst()->GetChecksum(), picture->GetChecksum());
    // Interning works on slots and not on distinct pictures: one shared picture still gives two
    // calls.
    EXPECT_EQ(SInternLog::calls.size(), 2u);
    EXPECT_EQ(loaded->GetTypeName(), "SystemPicture");
    // Releasing both slots and the loaded object takes away the last holders, so the purge below
    // has something to delete.
    system.First() = nullptr;
    system.Second() = nullptr;
    loaded.reset();
    EXPECT_GE(CComponent::PurgeDeletedComponents(true), 1);
}

// --- in a configuration file -----------------------------------------------------------------------

TEST(ButtonBitmapTest, ConfigurationKeepsSystemSignalAndPoolPictures)
{
    test_support::TempFolder folder;
    model_test::ScopedInstall<CMatrix_DocumentServices, &SetDocumentServices> quiet(document_test::QuietServices());
    const std::filesystem::path path = folder / "pictures.zez";
    {
        // The inner scope closes and destroys the first document before the file is opened again,
        // so what is checked later can come from the file alone.
        CMatrix_Document document(document_test::OptionsFor(folder.Path()));
        document_test::BuildConfiguration(document, false);
        CMatrix& root = document.GetMatrix();
        CCommissioner* commissioner = &root.GetCommissioner();
        // The pool's blank slot 0 as a 64 x 32 picture, which a 36 x 24 reader would refuse.
        root.GetButtonBitmaps().Add(CAsset_LcdButtonBitmap::Create(commissioner, 1));
        auto* system = new CAsset_SystemPicture(commissioner);
        auto* first = CAsset_LcdButtonBitmap::Create(commissioner, 0);
        first->GetPixels(true)->pixels[10][20] = 1;
        first->Normalize();
        system->First() = first;
        root.GetSystemPictures().Add(system);
        auto* user = CAsset_LcdButtonBitmap::Create(commissioner, 1);
        user->GetPixels(true)->pixels[30][60] = 1;
        user->Normalize();
        // (30, 60) exists only in a 64 x 32 picture, so the pixel would be lost if the signal's
        // picture came back in the smaller kind.
        document_test::SignalNamed(root, "Source 1")->SetUserSourcePicture(1, user);
        ASSERT_TRUE(document.SaveToFile(path));
        document.OnCloseDocument();
    }
    CMatrix_Document loaded(document_test::OptionsFor(folder.Path()));
    ASSERT_TRUE(loaded.OnOpenDocument(path));
    CMatrix& root = loaded.GetMatrix();
    ASSERT_EQ(root.GetButtonBitmaps().GetSize(), 1);
    // The pool slot must keep its stored class even though the picture is blank and has no pixels
    // from which a size could be told.
    EXPECT_TRUE(root.GetButtonBitmaps().GetAt(0)->IsKindOf(Large::GetThisClass()));
    ASSERT_EQ(root.GetSystemPictures().GetSize(), 1);
    auto* first = dynamic_cast<CAsset_LcdButtonBitmap*>(root.GetSystemPictures().GetAt(0)->GetFirst());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Pixels().pixels[10][20], 1);
    EXPECT_EQ(lcd_test::LitInRows(first->Pixels()), 1);
    // The cast gives null if the signal has no picture or one without pixels, and the assertion
    // then stops the test before the buffer is read.
    auto* user = dynamic_cast<CAsset_LcdButtonBitmap*>(document_test::SignalNamed(root, "Source 1")->GetUserSourcePicture(1));
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->Pixels().pixels[30][60], 1);
    loaded.OnCloseDocument();
}

}  // namespace
