/*
 * Checks how a label merges stamped texts, reports changes of its link and is stored. The merge
 * tests work on labels in memory. The storage tests run Serialize directly through Store and Load
 * and compare with bytes built by Text and U64, so a change of the stored form shows up even if
 * saving and loading still agree with each other. One test goes through the object writer instead.
 */
#include "model/label.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/cx_archive.h"

namespace label_test {

std::string Store(CObject& object)
{
    CMemFile file;
    // A plain CArchive adds no object or class data, so the result is exactly what Serialize
    // writes.
    CArchive ar(&file, CArchive::store);
    object.Serialize(ar);
    ar.Close();
    return file.GetDataString();
}

void Load(CObject& object, const std::string& bytes)
{
    CMemFile file(bytes);
    CArchive ar(&file, CArchive::load);
    object.Serialize(ar);
    // Every load also checks that the object consumed its whole stream.
    EXPECT_EQ(ar.GetBytesLeft(), 0u);
}

/// The class library's UTF-16 string of ASCII text.
std::string Text(const std::string& text)
{
    std::string bytes = "\xFF\xFE\xFF";
    // The length is written as a single byte, so the helper is for short texts.
    bytes.push_back(static_cast<char>(text.size()));
    for (char c : text)
        bytes += std::string{c, '\0'};
    return bytes;
}

std::string U64(uint64_t value)
{
    std::string bytes;
    // Lowest byte first: 0x0102030405060708 begins with 08 and ends with 01.
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<char>(value >> (8 * i)));
    return bytes;
}

// Merging a stamped text into a label that holds "old" at stamp 100.
TEST(Label, SetIfNewerMergesByStamp)
{
    // All bits set. Compared as a signed number it would be -1 and count as older than 100, so
    // this case fails unless stamps are compared unsigned.
    constexpr uint64_t kMax = ~uint64_t{0};
    struct Case
    {
        const char* name;
        const char* text;
        uint64_t stamp;
        bool changed;
        const char* textAfter;
        uint64_t stampAfter;
    };
    const Case cases[] = {
        {"older stamp, other text", "new", 99, false, "old", 100},
        {"equal stamp, other text", "new", 100, false, "old", 100},
        {"zero stamp", "new", 0, false, "old", 100},
        {"newer stamp, other text", "new", 101, true, "new", 101},
        {"newer stamp, same text keeps the stamp", "old", 200, false, "old", 200},
        {"newer stamp, text differing in case", "OLD", 101, true, "OLD", 101},
        {"newer stamp, empty text", "", 101, true, "", 101},
        {"largest stamp (unsigned)", "new", kMax, true, "new", kMax},
    };
    for (const Case& c : cases)
    {
        // Each case starts from a new label, so no stamp carries over from the case before.
        CLabel label("old", 100);
        EXPECT_EQ(label.SetIfNewer(c.text, c.stamp), c.changed) << c.name;
        EXPECT_EQ(label.GetText(), c.textAfter) << c.name;
        EXPECT_EQ(label.GetStamp(), c.stampAfter) << c.name;
    }
}

TEST(Label, SameTextWithNewerStampRefusesALaterStampInBetween)
{
    // The stamp goes from 100 to 300 without a change of text; 200 is then refused and 301
    // accepted.
    CLabel label("A", 100);
    EXPECT_FALSE(label.SetIfNewer("A", 300));
    EXPECT_FALSE(label.SetIfNewer("B", 200)) << "200 is older than the kept 300";
    EXPECT_EQ(label.GetText(), "A");
    EXPECT_TRUE(label.SetIfNewer("B", 301));
    EXPECT_TRUE(label.HasText());
}

TEST(Label, LinkedLabelReportsOnlyChanges)
{
    CLabel own;
    CLabel other;
    EXPECT_FALSE(own.SetLinkedLabel(nullptr));
    EXPECT_TRUE(own.SetLinkedLabel(&other));
    EXPECT_FALSE(own.SetLinkedLabel(&other)) << "already follows it";
    EXPECT_EQ(own.GetLinkedLabel(), &other);
    EXPECT_TRUE(own.SetLinkedLabel(nullptr));
}

TEST(Label, StoredFormIsSchemaTextStamp)
{
    CLabel label("Ab", 0x0102030405060708ULL);
    // The label is linked to itself merely to have a link that is not null while it is stored.
    label.SetLinkedLabel(&label);
    const std::string bytes = Store(label);
    EXPECT_EQ(bytes, std::string("\x01") + Text("Ab") + U64(0x0102030405060708ULL)) << "the linked label is not stored";

    CLabel loaded;
    Load(loaded, bytes);
    EXPECT_EQ(loaded.GetText(), "Ab");
    EXPECT_EQ(loaded.GetStamp(), 0x0102030405060708ULL);
    EXPECT_EQ(loaded.GetLinkedLabel(), nullptr);
}

TEST(Label, SchemaZeroCarriesNoStampSoAnyStampedSetReplacesIt)
{
    // Starts with stamp 77, so the 0 expected below shows that loading resets the stamp. A stamp
    // of 1 is then already newer.
    CLabel loaded("before", 77);
    Load(loaded, std::string(1, '\0') + Text("Cam"));
    EXPECT_EQ(loaded.GetText(), "Cam");
    EXPECT_EQ(loaded.GetStamp(), 0u);
    EXPECT_TRUE(loaded.SetIfNewer("Cam 2", 1));
}

TEST(Label, TruncatedStreamIsRefused)
{
    CLabel loaded;
    // Only two of the eight stamp bytes follow the text, so the stream ends in the middle of the
    // stamp.
    CMemFile file(std::string("\x01") + Text("Cam") + "\x01\x02");
    CArchive ar(&file, CArchive::load);
    EXPECT_THROW(loaded.Serialize(ar), CArchiveException);
}

TEST(Label, LabelObjectsTravelThroughTheObjectWriter)
{
    CMemFile file;
    {
        // Unlike Store, this writes the label as an object, and on a CxArchive the legacy mapping
        // step of Serialize runs too.
        CxArchive ar(&file, CArchive::store);
        CLabel label("Cam", 5);
        ar << static_cast<const CObject*>(&label);
        ar.Close();
    }
    file.SeekToBegin();
    CxArchive ar(&file, CArchive::load);
    std::unique_ptr<CObject> object(ar.ReadOwnedObject(CLabel::GetThisClass()));
    auto* label = DynamicDowncast<CLabel>(object.get());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetText(), "Cam");
    EXPECT_EQ(label->GetStamp(), 5u);
}

TEST(Label, DescriptionStoresAZeroByteAndItsText)
{
    CLabel_Description description;
    description.SetText("Desk");
    const std::string bytes = Store(description);
    EXPECT_EQ(bytes, std::string(1, '\0') + Text("Desk"));

    CLabel_Description loaded;
    // Storing writes 0 as the first byte; a 7 here must load just as well.
    Load(loaded, std::string("\x07") + Text("Old"));
    EXPECT_EQ(loaded.GetText(), "Old") << "the first byte is not interpreted";
}

}  // namespace label_test
