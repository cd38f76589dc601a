// Stored forms of GPIs, GPI items, groups and ranges: the current forms byte for byte, older
// forms from hand-built fixtures, refusals, the compact form of partner servers, and a whole
// configuration with GPIs saved and loaded.

#include "timing/gpi.h"

#include <gtest/gtest.h>

#include "core/cx_archive.h"
#include "core/test_support.h"
#include "document/document_test_support.h"
#include "model/archive_round_trip_test_support.h"
#include "model/layer.h"
#include "model/node.h"
#include "model/signal.h"
#include "timing/gpi_group.h"
#include "timing/gpi_item.h"
#include "timing/gpi_test_support.h"

namespace gpi_serialize_test {

using document_test::Bytes;
using gpi_test::CGpiFixture;

/// What a plain archive writes for `object` (class record and data).
std::string Written(CObject* object)
{
    // WriteObject puts the class record in front of the data, which is why expected bytes begin
    // with ClassRecord.
    return archive_test::Build([&](CxArchive& ar) { ar.WriteObject(object); });
}

/// The class record of a new class: 0xFFFF, schema 1, the name.
Bytes& ClassRecord(Bytes& b, const std::string& name)
{
    // The record appears once per class in an archive; a later object of the same class is written
    // with a short reference to it. Each expected form therefore calls this once for each class,
    // at its first object.
    return b.U16(0xFFFF).U16(1).U16(static_cast<uint16_t>(name.size())).Append(name);
}

/// The component base part without a document.
Bytes& EmptyBase(Bytes& b) { return b.U8(3).U32(0).U32(0).U64(0); }

std::string ColorBytes(const ColorSet& set)
{
    // The colour set's own byte form is used, so the expected bytes follow the set's present
    // values without spelling out the default colours.
    const auto bytes = set.ToBytes();
    return std::string(bytes.begin(), bytes.end());
}

// No document is needed here: objects are built without a commissioner and written on their own,
// which keeps the component base part to the fixed bytes of EmptyBase.
class GpiStoredFormTest : public ::testing::Test
{
};

TEST_F(GpiStoredFormTest, Schema25AndItemSchema16AreWrittenFieldByFieldAndReadBackTheSame)
{
    auto gpi = std::make_unique<CGpi>();
    // 513 is 0x0201 and the options are 0x0401, so neither value reads the same with its bytes
    // swapped and a wrong byte order would show.
    gpi->SetNumberAndDirection(513, CGpi::kOutput);
    gpi->SetName("Lamp");
    gpi->SetComment("NORV=4");
    gpi->SetOptions(0x0401);
    // The row count is set before the item is inserted, so that the item has two cells and row 1
    // exists when SetCell marks it.
    gpi->SetRowCount(2);
    gpi->SetReportingEnabled(true);
    gpi->SetLogTexts("on", "off");
    gpi->SetInstructions("call");
    auto other = std::make_unique<CGpi>();  // an input item's target, not stored with it
    CGpi_Item* item = gpi->InsertInputItem(other.get(), 2, nullptr, -1);
    item->SetOnDelay(200);
    item->SetOffDelay(300);
    item->SetCell(1, 2);
    item->SetWordMode(1);
    item->SetInverted(true);
    item->SetTarget(nullptr);  // a target is stored as its RSN, which only a configuration resolves
    gpi->SetStartupFlag(true);  // after the item: adding it cleared the flag (a logic output)

    Bytes expected;
    ClassRecord(expected, "CGpi");
    // After the base come version, number, row count, name and comment, then the direction
    // narrowed to one byte, the reserved byte and the options. The order must match the storing
    // branch of CGpi::Serialize.
    EmptyBase(expected).U8(25).I32(513).I32(2).Text("Lamp").Text("NORV=4").U8(1).U8(0).U16(0x0401);
    expected.Count(1);
    ClassRecord(expected, "CGpi_Item");
    // flags: off-delay, on-delay, word mode, invert, input item
    expected.U8(16).I32(0x2000 | 0x1000 | 0x0100 | 0x0040 | 0x0001);
    expected.U16(2);  // the owner: back to object 2 (class 1, GPI 2, class 3, item 4)
    // The off-delay is stored before the on-delay, the reverse of the order in which the test sets
    // them: 300 first, then 200.
    expected.U32(300).U32(200);
    // The cells are the two rows of the item, 0 in row 0 and the 2 set in row 1.
    expected.U8(3).Count(2).U8(0).U8(2);
    expected.I32(1);  // word mode
    expected.Count(0);  // no target items
    expected.Count(0);  // no commands
    expected.U32(0).U32(0).U32(0).U32(0);  // pictures, group, range
    // In order: start-up, persistent, colour preset, suppress logging, reporting, signalled when
    // false. Only start-up and reporting were switched on.
    expected.U8(1).U8(0).U8(0).U8(0).U8(1).U8(0);
    expected.Text("on").Text("off").Text("call");
    // The set for not signalled goes first. Swapping the two would go unnoticed on loading, since
    // both have the same form.
    expected.Append(ColorBytes(gpi->GetColorsNotSignalled())).Append(ColorBytes(gpi->GetColorsSignalled()));
    const std::string written = Written(gpi.get());
    // Compared as hex text, so a failure prints readable bytes and the place where they part.
    EXPECT_EQ(test_support::Hex(written), test_support::Hex(expected.Get()));

    std::unique_ptr<CGpi> loaded;
    archive_test::Load(written, [&](CxArchive& ar) { loaded.reset(ar.ReadObjectAs<CGpi>()); });
    ASSERT_TRUE(loaded);
    // Storing again compares the stored fields in one step; the checks after it cover links and
    // flags that the item gets while loading, such as its owner and its place among the inputs.
    EXPECT_EQ(Written(loaded.get()), written) << "loaded and stored again: the same bytes";
    ASSERT_EQ(loaded->GetInputItems().size(), 1u);
    const CGpi_Item* back = loaded->GetInputItems()[0];
    EXPECT_EQ(back->GetOwner(), loaded.get());
    EXPECT_TRUE(back->IsInputItem());
    EXPECT_EQ(back->GetOnDelay(), 200u);
    EXPECT_EQ(back->GetCell(1), 2);
    EXPECT_EQ(loaded->GetNumber(), 513);
    EXPECT_EQ(loaded->GetName(), "Lamp");
    EXPECT_TRUE(loaded->GetStartupFlag());
}

TEST_F(GpiStoredFormTest, OlderFormsLoad)
{
    struct SCase
    {
        const char* name;
        std::string bytes;
        int32_t number;
        int32_t direction;
        int32_t rows;
        std::string text;  // name
        size_t inputItems;
    };
    // Version 9 is above 6, 5 and 4, so options, both item arrays and the row count are all
    // present, and the direction is still a full int32. FinishLoad raises an output's 3 rows to 8
    // because the version is below 10.
    Bytes v9;  // plain form: number, name, comment, direction, options, two arrays, rows
    ClassRecord(v9, "CGpi");
    EmptyBase(v9).U8(9).I32(7).Text("Old").Text("").I32(1).U16(0).Count(0).Count(0).I32(3);
    // The flags byte is 0xA9. With no comment, options or target-item bit, those fields are absent
    // and not stored as empty. The row count stands before the name because the version is above
    // 10; version 10 itself has it after the items.
    Bytes v12;  // flags form: number as a byte, rows as a byte, name, input items
    ClassRecord(v12, "CGpi");
    EmptyBase(v12).U8(12).U8(0x20 | 0x80 | 0x01 | 0x08).U8(42).U8(4).Text("Flags").U8(1);
    v12.Count(1);
    ClassRecord(v12, "CGpi_Item");
    // item version 14: flags byte (invert, input item), the owner, the cells as a mask form
    v12.U8(14).U8(0x40 | 0x01).U16(2).U8(2).U8(0x01).U16(4).U8(0x05);
    Bytes v20;  // the schema-25 layout at 20: no commands, no persistent flag, old colours
    ClassRecord(v20, "CGpi");
    EmptyBase(v20).U8(20).I32(99).I32(0).Text("Twenty").Text("c").U8(0).U8(7).U16(0);
    // Three empty counts for inputs, targets and commands, then four null references for the two
    // pictures, the group and the range, then the start-up flag. The later flags and the texts
    // need a version above 20, so the colours follow directly.
    v20.Count(0).Count(0).Count(0).U32(0).U32(0).U32(0).U32(0).U8(1);
    // Eight colours fill two pairs for each of the two states; the four after them are read and
    // dropped by forms below 23.
    for (int i = 0; i < 8 + 4; ++i)
        v20.U32(0x00112233);
    // The palette colours, not signalled first, then one more value that is dropped below version
    // 23. Leaving it out would make the read run past the end.
    v20.U32(0x00445566).U32(0x00778899).U32(0);
    const SCase cases[] = {
        {"version 9 output with 3 rows gets 8", v9.Get(), 7, CGpi::kOutput, 8, "Old", 0},
        {"version 12 flags form", v12.Get(), 42, CGpi::kOutput, 4, "Flags", 1},
        {"version 20", v20.Get(), 99, CGpi::kInput, 0, "Twenty", 0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CGpi> gpi;
        // Each case gets its own archive and GPI, so class records and object numbers start afresh
        // and the owner reference 2 in the version 12 bytes stays right.
        archive_test::Load(c.bytes, [&](CxArchive& ar) { gpi.reset(ar.ReadObjectAs<CGpi>()); });
        ASSERT_TRUE(gpi);
        EXPECT_EQ(gpi->GetNumber(), c.number);
        EXPECT_EQ(gpi->GetDirection(), c.direction);
        EXPECT_EQ(gpi->GetRowCount(), c.rows);
        EXPECT_EQ(gpi->GetName(), c.text);
        EXPECT_EQ(gpi->GetInputItems().size(), c.inputItems);
    }
    // The GPIs of the loop are deleted at the end of each pass, so the form is loaded again for a
    // look at its item, which lives only as long as this GPI.
    std::unique_ptr<CGpi> flags;
    archive_test::Load(v12.Get(), [&](CxArchive& ar) { flags.reset(ar.ReadObjectAs<CGpi>()); });
    const CGpi_Item* item = flags->GetInputItems()[0];
    EXPECT_TRUE(item->IsInverted());
    // mask 0x01 with rows 0 and 2 marked (bits 0x05), sized to the GPI's four rows
    EXPECT_EQ(item->GetCells(), (std::vector<uint8_t>{1, 0, 1, 0}));
    std::unique_ptr<CGpi> twenty;
    archive_test::Load(v20.Get(), [&](CxArchive& ar) { twenty.reset(ar.ReadObjectAs<CGpi>()); });
    EXPECT_TRUE(twenty->GetStartupFlag());
    // The reserved byte has no effect in loading but is carried through, so storing the GPI again
    // does not lose it.
    EXPECT_EQ(twenty->GetReservedByte(), 7);
    EXPECT_EQ(twenty->GetColorsSignalled().Pair3().second, 0x00778899u) << "the palette colour of the old form";
}

TEST_F(GpiStoredFormTest, DamagedFormsAreRefused)
{
    auto gpi = std::make_unique<CGpi>();
    gpi->SetNumberAndDirection(3, CGpi::kOutput);
    gpi->SetRowCount(4);
    auto other = std::make_unique<CGpi>();
    // The compare text adds a text field to the item, so that the cuts below also fall inside an
    // item's text.
    gpi->InsertInputItem(other.get(), 0, nullptr, -1)->SetCompareText("x");
    const std::string good = Written(gpi.get());
    // Cut anywhere: refused, nothing left behind (the sanitizers watch).
    for (size_t cut = 0; cut < good.size(); ++cut)
    {
        CMemFile file(good.substr(0, cut));
        CxArchive ar(&file, CArchive::load);
        // The delete runs only if a cut form loads after all, so that such a failure does not also
        // leak the object.
        EXPECT_THROW(delete ar.ReadObjectAs<CGpi>(), CArchiveException) << cut;
    }
    Bytes newer;
    ClassRecord(newer, "CGpi");
    // One above the present schema. The version is checked before anything else of the GPI is
    // read, so no further bytes are needed to get badSchema rather than an end-of-file error.
    EmptyBase(newer).U8(26);
    EXPECT_EQ(archive_test::Refusal(newer.Get(), [](CxArchive& ar) { delete ar.ReadObjectAs<CGpi>(); }),
              CArchiveException::badSchema);
    Bytes rows;
    ClassRecord(rows, "CGpi");
    // Flags 0x20 give a one-byte number and, without 0x80, a two-byte row count of 300. Version 12
    // is not clamped as forms below 10 are, so FinishLoad refuses the 300 rows with badIndex.
    EmptyBase(rows).U8(12).U8(0x20).U8(1).U16(300).U8(1);
    EXPECT_EQ(archive_test::Refusal(rows.Get(), [](CxArchive& ar) { delete ar.ReadObjectAs<CGpi>(); }),
              CArchiveException::badIndex)
        << "at most 255 rows";
}

TEST_F(GpiStoredFormTest, GroupsAndRangesRoundTrip)
{
    CGpi_Group group;
    group.SetName("Studio");
    group.SetUsage("lamps");
    group.SetShownInGpiGroups(false);
    CGpi_Range range;
    range.SetName("Tallies");
    range.SetInputRange(true);
    range.SetBounds(100, 199);
    Bytes expectedGroup;
    ClassRecord(expectedGroup, "CGpi_Group");
    // The closing 0 is the shown flag, switched off by the test so that a stored value differs
    // from a plain yes.
    EmptyBase(expectedGroup).U8(1).Text("Studio").Text("lamps").U8(0);
    EXPECT_EQ(Written(&group), expectedGroup.Get());
    Bytes expectedRange;
    ClassRecord(expectedRange, "CGpi_Range");
    // The input flag comes before the bounds, which are stored as from and then to.
    EmptyBase(expectedRange).U8(1).Text("Tallies").Text("").U8(1).I32(100).I32(199);
    EXPECT_EQ(Written(&range), expectedRange.Get());
    std::unique_ptr<CGpi_Range> loaded;
    archive_test::Load(expectedRange.Get(), [&](CxArchive& ar) { loaded.reset(ar.ReadObjectAs<CGpi_Range>()); });
    EXPECT_EQ(loaded->GetTo(), 199);
    EXPECT_TRUE(loaded->IsInputRange());
}

// --- inside a configuration ---------------------------------------------------------------------

class GpiConfigurationTest : public CGpiFixture
{
protected:
    CmSignal* NewSignal(const std::string& name)
    {
        auto* signal = new CmSignal(Commissioner());
        signal->SetName(name);
        Root().GetSignals().Add(signal);
        return signal;
    }
    // Looks a GPI up by direction and number, since input 1 and output 1 are different GPIs. Tests
    // call it again after each load because reopening the document replaces the objects; it gives
    // null where no such GPI exists.
    CGpi* Find(int32_t direction, int32_t number)
    {
        IGpi* gpi = Document().FindGpi(direction, number);
        return gpi ? AsGpiComponent(gpi->GetGpiComponent()) : nullptr;
    }
};

TEST_F(GpiConfigurationTest, AConfigurationWithGpisSavesAndLoads)
{
    CmSignal* camera = NewSignal("Camera");
    CmSignal* monitor = NewSignal("Monitor");
    CmNode* node = Root().FindOrCreateNode(monitor, camera);
    auto* group = new CGpi_Group(Commissioner());
    group->SetName("Studio A");
    Root().GetGpiGroups().Add(group);
    auto* range = new CGpi_Range(Commissioner());
    range->SetInputRange(true);
    Root().GetGpiRanges().Add(range);

    CGpi* door = NewInput(1, "Door");
    door->SetGroup(group);
    door->SetSignalledWhenFalse(true);
    door->SetLogTexts("open", "closed");
    // The bit is kept as a plain number, so it can still be compared after the document is closed
    // and the item is gone.
    const int32_t bit = door->GetOrCreateItem(camera, CGpi_Item::eeSide_Target)->GetBit();
    door->GetOrCreateItem(node, 0);
    CGpi* clock = NewInput(2, "Clock");
    CGpi* logic = NewOutput(5, "Logic");
    logic->SetRowCount(3);
    CGpi_Item* clockItem = logic->AddInputItem(clock, 0);
    logic->SetClockItem(clockItem);
    // Adding the door as an input of the logic output also gives the door a target item. It is the
    // door's third, after the signal and the crosspoint, and the indexes checked after loading
    // rely on that order.
    CGpi_Item* doorItem = logic->AddInputItem(door, 0);
    doorItem->SetOnDelay(250);
    // Row 2, input item 1, value 2: the item is the door's, as the clock was added first at index
    // 0.
    logic->SetCell(2, 1, 2);
    logic->AddInputItem(camera, CGpi_Item::eeSide_Source)->SetWordMode(1);
    // The door is number 1, inside 0 to 10, so setting the bounds is enough to place it in the
    // range; nothing assigns the range to the door directly.
    range->SetBounds(0, 10);
    ASSERT_EQ(door->GetRange(), range);

    const std::filesystem::path first = m_Folder / "first.zez";
    ASSERT_TRUE(Document().SaveToFile(first));
    // From here on the pointers taken before closing must not be used; door and logic are looked
    // up again, and the other objects are reached through the loaded items.
    Document().OnCloseDocument();
    ASSERT_TRUE(Document().OnOpenDocument(first));

    door = Find(CGpi::kInput, 1);
    logic = Find(CGpi::kOutput, 5);
    ASSERT_TRUE(door && logic);
    EXPECT_EQ(Document().LookupGpiState(CGpi::kInput, 1)->GetGpi(), door) << "bound once the configuration is the document's";
    EXPECT_TRUE(door->IsSignalledWhenFalse());
    EXPECT_EQ(door->GetLogNotSignalled(), "closed");
    ASSERT_NE(door->GetGroup(), nullptr);
    EXPECT_EQ(door->GetGroup()->GetDisplayName(), "Studio A");
    EXPECT_NE(door->GetRange(), nullptr);
    const std::vector<CGpi_Item*> targets = door->GetTargetItems();
    ASSERT_EQ(targets.size(), 3u) << "the signal, the crosspoint and the logic output";
    CmSignal* loadedCamera = targets[0]->GetTargetSignal();
    ASSERT_NE(loadedCamera, nullptr);
    EXPECT_EQ(targets[0]->GetBit(), bit);
    EXPECT_EQ(loadedCamera->GetTargetTallyItem(bit), targets[0]) << "the signal's slot holds the item";
    CmNode* loadedNode = targets[1]->GetTargetNode();
    ASSERT_NE(loadedNode, nullptr);
    // The count is 1 because Serialize attaches the GPI to the crosspoint of each target item once
    // the items are read.
    EXPECT_EQ(loadedNode->GetBindingCount(), 1);
    const std::vector<CGpi_Item*> inputs = logic->GetInputItems();
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_EQ(logic->GetClockItem(), inputs[0]);
    EXPECT_EQ(inputs[1]->GetTargetGpi(), door);
    EXPECT_EQ(inputs[1]->GetOnDelay(), 250u);
    EXPECT_EQ(inputs[1]->GetCell(2), 2);
    EXPECT_EQ(inputs[2]->GetWordMode(), 1);
    EXPECT_EQ(inputs[2]->GetTargetSignal(), loadedCamera);
    // The test never makes input 0, so finding it shows that the configuration supplies it.
    CGpi* null = Find(CGpi::kInput, 0);
    ASSERT_NE(null, nullptr) << "every configuration has the NULL GPI";
    EXPECT_EQ(null->GetName(), "NULL");
    EXPECT_TRUE(null->IsDefaultLoggingSuppressed());

    // Stored again, loaded and stored once more: the same bytes.
    const std::filesystem::path second = m_Folder / "second.zez";
    const std::filesystem::path third = m_Folder / "third.zez";
    // The comparison is between the second and third files, both written from a loaded
    // configuration, so differences between a freshly built and a loaded one play no part.
    ASSERT_TRUE(Document().SaveToFile(second));
    Document().OnCloseDocument();
    ASSERT_TRUE(Document().OnOpenDocument(second));
    ASSERT_TRUE(Document().SaveToFile(third));
    EXPECT_TRUE(document_test::SameExceptVolatile(document_test::ReadAll(second), document_test::ReadAll(third)));


    // And it works: the door's change reaches the camera's tally through the loaded links.
    door = Find(CGpi::kInput, 1);
    CmSignal* camera3 = door->GetTargetItems()[0]->GetTargetSignal();
    Change(door, 1);
    Run();
    // The whole tally word is compared, so exactly this one bit may be set; bit 0 would give 1 and
    // bit 2 would give 4.
    EXPECT_EQ(camera3->GetGpiTally(true), 1u << bit);
}

TEST_F(GpiConfigurationTest, RepairsMakeTheNullGpiAndTheMissingBackLinks)
{
    // The capture must exist before the repair runs, or the message about the dangling link would
    // be missed.
    test_support::TraceCapture trace;
    CGpi* a = NewOutput(1, "A");
    CGpi* b = NewInput(1, "B");
    a->AddInputItem(b, 0);
    // Only the input's side of the link is removed. The check that the output still has its input
    // item makes sure the repair has one half to rebuild the other from.
    b->RemoveItemsFor(a);  // the back link lost, as an old file may have it
    ASSERT_EQ(b->FindTargetItem(a), nullptr);
    ASSERT_EQ(a->GetInputItems().size(), 1u);
    RepairGpisAfterLoad(Root());
    EXPECT_NE(b->FindTargetItem(a), nullptr);
    EXPECT_NE(trace.Text().find("Found dangling GPI link"), std::string::npos);
    CGpi* null = Find(CGpi::kInput, 0);
    ASSERT_NE(null, nullptr);
    EXPECT_FALSE(null->IsReportingEnabled());
}

TEST_F(GpiConfigurationTest, TheCompactFormCarriesTheItemsToAPartner)
{
    CmSignal* camera = NewSignal("Camera");
    CmSignal* monitor = NewSignal("Monitor");
    CGpi* source = NewInput(3, "Source");
    CGpi* logic = NewOutput(4, "Logic");
    logic->SetRowCount(2);
    logic->AddInputItem(source, 0);
    logic->AddInputItem(Root().FindOrCreateNode(monitor, camera), 0);
    // Row 1 of input item 1, the crosspoint's, which is the cell read back from the partner.
    logic->SetCell(1, 1, 1);
    CGpi_Item* tally = logic->GetOrCreateItem(camera, CGpi_Item::eeSide_Source);
    // The compact form holds the row count and the two item arrays, here two inputs and one
    // target, but neither number nor name. The partner therefore stays output 6 under its own
    // name.
    const std::string bytes = archive_test::Build([&](CxArchive& ar) { logic->SerializeItemsCompact(ar); },
                                                  {&Root().GetCommissioner()});
    CGpi* partner = NewOutput(6, "Partner");
    // The bit is read before the item is removed, since the item must not be used afterwards.
    const int32_t bit = tally->GetBit();
    logic->RemoveItem(tally);  // its slot is free for the partner's copy
    archive_test::Load(bytes, [&](CxArchive& ar) { partner->SerializeItemsCompact(ar); }, {&Root().GetCommissioner()});
    // The partner takes the 2 rows because it is an output; an input reading the same bytes would
    // keep 0.
    EXPECT_EQ(partner->GetRowCount(), 2);
    const std::vector<CGpi_Item*> inputs = partner->GetInputItems();
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0]->GetTargetGpi(), source);
    ASSERT_NE(inputs[1]->GetTargetNode(), nullptr);
    EXPECT_EQ(inputs[1]->GetTargetNode()->GetTarget(), monitor);
    EXPECT_EQ(inputs[1]->GetCell(1), 1);
    ASSERT_EQ(partner->GetTargetItems().size(), 1u);
    // The items are put in place first and then re-take their signal slots, so the copy ends up on
    // the same bit of the camera's source side that the original held.
    EXPECT_EQ(camera->GetSourceTallyItem(bit), partner->GetTargetItems()[0]);
}

}  // namespace gpi_serialize_test
