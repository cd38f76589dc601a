/*
 * Checks how a signal family is stored, which defaults it has and how older layouts load. One
 * helper writes the component base and a version byte and lets the test add the fields of that
 * version; another loads such bytes and checks that none are left. That check catches a version
 * that reads too few fields even when the values look right. Version 2 and the current form are
 * tested with whole objects in the archive, as they need its object records.
 */
#include "model/family.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "core/cx_archive.h"

namespace family_test {

/// The component base part as stored without a document, the version byte, then `body`.
std::string FamilyStream(uint8_t version, const std::function<void(CArchive&)>& body)
{
    CMemFile file;
    CArchive ar(&file, CArchive::store);
    // The base part takes 17 bytes (1 + 4 + 4 + 8), directly followed by the version that the
    // family reads.
    ar << uint8_t{3} << uint32_t{0} << uint32_t{0} << uint64_t{0} << version;
    body(ar);
    // The archive buffers its output, so it is closed before the file's bytes are taken.
    ar.Close();
    return file.GetDataString();
}

void LoadFamily(CmSignal_Family& family, const std::string& bytes)
{
    CMemFile file(bytes);
    // A plain archive, so the family loads without the legacy mapping; the round trip below uses
    // the other kind.
    CArchive ar(&file, CArchive::load);
    family.Serialize(ar);
    EXPECT_EQ(ar.GetBytesLeft(), 0u) << "read to the end exactly";
}

TEST(SignalFamily, StoresAndLoadsEveryField)
{
    CmSignal_Family family;
    family.SetName("Cameras");
    family.SetShort("CAM");
    // Both flags are set away from their default false, so a flag that was not stored would show.
    family.SetTieLine(true);
    family.SetConcealed(true);
    family.SetTextColor(0x01112233u);
    family.SetBackgroundColor(0xFF445566u);
    EXPECT_EQ(family.GetTypeName(), "Family");

    CMemFile file;
    {
        // The storing archive ends with this block, before the same file is rewound and read.
        CxArchive ar(&file, CArchive::store);
        ar << static_cast<const CObject*>(&family);
        ar.Close();
    }
    file.SeekToBegin();
    CxArchive ar(&file, CArchive::load);
    // The record names its class, so the archive creates the family itself; the caller owns the
    // result.
    std::unique_ptr<CObject> object(ar.ReadOwnedObject(CmSignal_Family::GetThisClass()));
    auto* loaded = DynamicDowncast<CmSignal_Family>(object.get());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetName(), "Cameras");
    EXPECT_EQ(loaded->GetShort(), "CAM");
    EXPECT_TRUE(loaded->IsTieLine());
    EXPECT_TRUE(loaded->IsConcealed());
    EXPECT_EQ(loaded->GetTextColor(), 0x01112233u);
    EXPECT_EQ(loaded->GetBackgroundColor(), 0xFF445566u);
    EXPECT_EQ(ar.GetBytesLeft(), 0u);
}

TEST(SignalFamily, DefaultsAreBlackTextWithoutBackground)
{
    const CmSignal_Family family;
    EXPECT_EQ(family.GetTextColor(), 0x00000000u);
    EXPECT_EQ(family.GetBackgroundColor(), 0xFF000000u);
    EXPECT_FALSE(family.IsTieLine());
    EXPECT_FALSE(family.IsConcealed());
}

TEST(SignalFamily, OlderVersionsLoadWithTheirFieldsAndConvertedColourTags)
{
    struct Case
    {
        const char* name;
        uint8_t version;
        std::function<void(CArchive&)> body;
        bool tieLine;
        bool concealed;
        ColorValue text;
        ColorValue background;
    };
    // The case bodies capture both strings by reference and run in the loop below, so the strings
    // must outlive it.
    const std::string n = "Name";
    const std::string s = "Nm";
    // Up to version 6 a text tag of 0xFF turns into 0x00 and any other into 0xFF, while the
    // background tag becomes 0xFF. The version 4 body writes true, true, false: the first two are
    // discarded, so the family must not be a tie-line one. Versions 3 and 1 hold no colours, but
    // their default text colour is converted too and ends as 0xFF000000.
    const Case cases[] = {
        {"v7 as stored", 7, [&](CArchive& ar) { ar << n << s << true << true << 0xFF123456u << 0x00ABCDEFu; }, true,
         true, 0xFF123456u, 0x00ABCDEFu},
        {"v6 text tag 0xFF becomes 0x00", 6,
         [&](CArchive& ar) { ar << n << s << true << false << 0xFF123456u << 0x00ABCDEFu; }, true, false, 0x00123456u,
         0xFFABCDEFu},
        {"v6 text tag 0x00 becomes 0xFF", 6, [&](CArchive& ar) { ar << n << s << false << true << 0x00123456u << 0u; },
         false, true, 0xFF123456u, 0xFF000000u},
        {"v6 other text tag becomes 0xFF", 6, [&](CArchive& ar) { ar << n << s << false << false << 0x05123456u << 0u; },
         false, false, 0xFF123456u, 0xFF000000u},
        {"v5 two discarded bools", 5,
         [&](CArchive& ar) { ar << n << s << true << true << true << true << 0xFF010203u << 0x00040506u; }, true, true,
         0x00010203u, 0xFF040506u},
        {"v4 without concealed", 4,
         [&](CArchive& ar) { ar << n << s << true << true << false << 0x00010203u << 0x00040506u; }, false, false,
         0xFF010203u, 0xFF040506u},
        {"v3 without colours", 3, [&](CArchive& ar) { ar << n << s << false << false << true; }, true, false,
         0xFF000000u, 0xFF000000u},
        {"v1 names only", 1, [&](CArchive& ar) { ar << n << s; }, false, false, 0xFF000000u, 0xFF000000u},
    };
    for (const Case& c : cases)
    {
        CmSignal_Family family;
        LoadFamily(family, FamilyStream(c.version, c.body));
        EXPECT_EQ(family.GetName(), "Name") << c.name;
        EXPECT_EQ(family.GetShort(), "Nm") << c.name;
        EXPECT_EQ(family.IsTieLine(), c.tieLine) << c.name;
        EXPECT_EQ(family.IsConcealed(), c.concealed) << c.name;
        EXPECT_EQ(family.GetTextColor(), c.text) << c.name;
        EXPECT_EQ(family.GetBackgroundColor(), c.background) << c.name;
    }
}

// Version 2 names a family first (in real files one of the families stored before it).
TEST(SignalFamily, VersionTwoTakesTieLineFromTheFamilyItNames)
{
    // The name is compared exactly, so "tie-line" in lower case does not count.
    for (const auto& [embeddedName, tieLine] :
         {std::pair{"Feedback", true}, std::pair{"Tie-Line", true}, std::pair{"tie-line", false}, std::pair{"Cams", false}})
    {
        CmSignal_Family named;
        named.SetName(embeddedName);
        CMemFile file;
        {
            CArchive ar(&file, CArchive::store);
            // Stored in full first, so that the second write of the same object below can refer
            // back to it.
            ar << static_cast<const CObject*>(&named);
            ar << uint8_t{3} << uint32_t{0} << uint32_t{0} << uint64_t{0} << uint8_t{2};
            ar << static_cast<const CObject*>(&named);  // a back-reference
            ar << std::string("Old") << std::string("O");
            ar.Close();
        }
        file.SeekToBegin();
        CArchive ar(&file, CArchive::load);
        // Must be read before the family, through the same archive, so that the back-reference has
        // an object to resolve to. Holding it here keeps it alive while the family reads its name.
        std::unique_ptr<CObject> first(ar.ReadOwnedObject(CmSignal_Family::GetThisClass()));
        CmSignal_Family family;
        family.Serialize(ar);
        EXPECT_EQ(family.IsTieLine(), tieLine) << embeddedName;
        EXPECT_EQ(family.GetName(), "Old");
        EXPECT_EQ(ar.GetBytesLeft(), 0u);
    }
}

TEST(SignalFamily, NewerVersionIsRefused)
{
    CmSignal_Family family;
    // Version 8 is one above the current one; the names that follow are not reached.
    CMemFile file(FamilyStream(8, [](CArchive& ar) { ar << std::string("N") << std::string("S"); }));
    CArchive ar(&file, CArchive::load);
    EXPECT_THROW(family.Serialize(ar), CArchiveException);
}

TEST(SignalFamily, OldClassNameCreatesAFamily)
{
    // The old name must lead to the present class, since old files still carry it.
    std::unique_ptr<CObject> object(CRuntimeClass::CreateObject("CMatrix_Family"));
    EXPECT_NE(DynamicDowncast<CmSignal_Family>(object.get()), nullptr);
}

}  // namespace family_test
