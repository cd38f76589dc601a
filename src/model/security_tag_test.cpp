/*
 * Checks tag lookup against a run-time configuration, and the stored forms of tags, sheets, text
 * items and switch information. The form tests load hand-written bytes for older schemas or send
 * an object through an archive and compare what comes back. Lookup tests need the fixture's open
 * document, while the form tests work on objects that belong to no configuration.
 */
#include "model/security_tag.h"

#include <gtest/gtest.h>

#include "core/test_support.h"
#include "document/run_time_test_support.h"
#include "model/archive_round_trip_test_support.h"
#include "model/saveable_switch_information.h"
#include "model/sheet.h"

namespace security_tag_test {

using run_time_test::CRunTimeFixture;
using test_support::Bytes;
using test_support::Hex;

class SecurityTagTest : public CRunTimeFixture
{
};

TEST_F(SecurityTagTest, FindRemembersEveryIdButZeroAndFindsTheFirstTag)
{
    auto* first = new CSecurityTag(Commissioner(), 77);
    auto* second = new CSecurityTag(Commissioner(), 77);
    Root().GetSecurityTags().AddTail(first);
    Root().GetSecurityTags().AddTail(second);
    // The remembered id is process-wide, so one left by an earlier test is cleared first.
    CSecurityTag::TakeLastSecurityTagRequest();

    EXPECT_EQ(CSecurityTag::FindSecurityTag(77), first);
    // Placed between the search for 77 and the take below, to show that 0 returns early without
    // overwriting 77.
    EXPECT_EQ(CSecurityTag::FindSecurityTag(0), nullptr);
    EXPECT_EQ(CSecurityTag::TakeLastSecurityTagRequest(), 77u) << "0 left the remembered id alone";
    EXPECT_EQ(CSecurityTag::TakeLastSecurityTagRequest(), 0u);

    EXPECT_EQ(CSecurityTag::FindSecurityTag(78), nullptr);
    // The failed search for 78 has stored 78 by now. Taking 77 at the end therefore shows that a
    // search without a configuration still replaces the remembered id.
    m_Document.reset();
    EXPECT_EQ(CSecurityTag::FindSecurityTag(77), nullptr) << "no configuration open";
    EXPECT_EQ(CSecurityTag::TakeLastSecurityTagRequest(), 77u);
}

TEST(SecurityTagFormTest, SchemaOneReadsModeZeroAndSchemaTwoRoundTrips)
{
    // The component base of a component outside a configuration, then the tag's part: schema,
    // name "Tag" (wide form), id 5, access panel none (RSN 0) [, mode].
    const std::string base = archive_test::Build([](CxArchive& ar) {
        // The base part is produced by the base class itself, so the expected bytes do not depend
        // on its layout.
        CMatrix_Component component;
        component.CMatrix_Component::Serialize(ar);
    });
    // Both schemas share this part; they differ in the schema byte before it and in the four mode
    // bytes that schema 2 appends.
    const std::string tail = Bytes("FF FE FF 03 54 00 61 00 67 00 05 00 00 00 00 00 00 00 00 00 00 00");
    CSecurityTag old;
    archive_test::Load(base + Bytes("01") + tail, [&](CxArchive& ar) { old.Serialize(ar); });
    EXPECT_EQ(old.GetName(), "Tag");
    EXPECT_EQ(old.GetTagId(), 5u);
    EXPECT_EQ(old.GetMode(), CSecurityTag::eePendingIdentificationRequired);

    CSecurityTag tag;
    tag.SetName("Tag");
    tag.SetTagId(5);
    tag.SetMode(CSecurityTag::eeSwitchAndStay);
    const std::string bytes = archive_test::Build([&](CxArchive& ar) { tag.Serialize(ar); });
    // Comparing the bytes as well as the values catches a layout change that reader and writer
    // would make together. Mode 2 appears as the trailing 02 00 00 00.
    EXPECT_EQ(Hex(bytes), Hex(base + Bytes("02") + tail + Bytes("02 00 00 00")));
    CSecurityTag back;
    archive_test::Load(bytes, [&](CxArchive& ar) { back.Serialize(ar); });
    EXPECT_EQ(back.GetMode(), CSecurityTag::eeSwitchAndStay);
}

// Each text gets a different value, so fields read back in the wrong order would show.
TEST(SheetFormTest, SheetsAndTextItemsKeepTheirTexts)
{
    CSheet sheet;
    sheet.SetName("Studio A");
    sheet.SetUsage("Overview");
    CSheet sheetBack;
    archive_test::Load(archive_test::Build([&](CxArchive& ar) { sheet.Serialize(ar); }),
                       [&](CxArchive& ar) { sheetBack.Serialize(ar); });
    EXPECT_EQ(sheetBack.GetName(), "Studio A");
    EXPECT_EQ(sheetBack.GetUsage(), "Overview");

    CSheet_ItemText item;
    item.SetRect({1, 2, 30, 40});
    item.SetText("Camera");
    CSheet_ItemText itemBack;
    archive_test::Load(archive_test::Build([&](CxArchive& ar) { item.Serialize(ar); }),
                       [&](CxArchive& ar) { itemBack.Serialize(ar); });
    EXPECT_EQ(itemBack.GetRect(), (std::array<int32_t, 4>{1, 2, 30, 40}));
    EXPECT_EQ(itemBack.GetText(), "Camera");
}

TEST(SaveableSwitchInformationTest, SchemaZeroCarriesANameAndNoSerialNumber)
{
    CSaveableSwitchInformation old;
    // The leading 00 selects the branch that reads a name, so the serial number stays as
    // constructed.
    archive_test::Load(Bytes("00 FF FE FF 01 41 00 02 00 07 00 00 00 08 00 00 00"),
                       [&](CxArchive& ar) { old.Serialize(ar); });
    EXPECT_EQ(old.GetName(), "A");
    EXPECT_EQ(old.GetRsn(), RSN());
    EXPECT_EQ(old.GetValues(), (std::vector<uint32_t>{7, 8}));

    CSaveableSwitchInformation current;
    archive_test::Load(Bytes("01 09 00 00 00 01 00 03 00 00 00"), [&](CxArchive& ar) { current.Serialize(ar); });
    EXPECT_EQ(current.GetRsn(), RSN(9));
    EXPECT_EQ(current.GetValues(), std::vector<uint32_t>{3});

    // A count beyond the bytes present is refused before anything is allocated.
    CSaveableSwitchInformation hostile;
    // The refusal comes from ReadCount, which runs before the vector is sized.
    EXPECT_THROW(archive_test::Load(Bytes("01 09 00 00 00 FF FF FF FF FF 7F"), [&](CxArchive& ar) { hostile.Serialize(ar); }),
                 CArchiveException);
}

}  // namespace
