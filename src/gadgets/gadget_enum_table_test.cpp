/*
 * Checks the enumeration table through its public methods: the sparse flag, hidden and renamed
 * choices, the text forms with and without placeholders, and the stored form with its refusal of
 * bad counts. Each test builds its own tables from value and name pairs, and where a list is set
 * twice the second call replaces the first, so the order of the statements matters.
 */
#include "gadgets/gadget_enum_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/archive.h"
#include "core/test_support.h"

namespace gadget_enum_table_test {

using Table = CGadget_ParameterEnumTable;

Table::Entries Entries(std::initializer_list<std::pair<int32_t, const char*>> list)
{
    Table::Entries entries;
    for (const auto& [value, name] : list)
        entries.push_back(Table::MakeEntry(value, name));
    return entries;
}

TEST(GadgetEnumTableTest, SparseWhenTheValuesDoNotCountFromZeroInOrder)
{
    struct SCase
    {
        Table::Entries entries;
        bool sparse;
    };
    // The third case holds the values 0 and 1 without a gap and is sparse only through their
    // order; the fourth is sparse because the first value is not 0.
    const SCase cases[] = {
        {Entries({{0, "A"}, {1, "B"}, {2, "C"}}), false},
        {Entries({{0, "A"}, {2, "B"}, {5, "C"}}), true},
        {Entries({{1, "A"}, {0, "B"}}), true},
        {Entries({{1, "A"}}), true},
    };
    for (const SCase& c : cases)
    {
        Table table;
        EXPECT_TRUE(table.SetDeviceEntries(c.entries));
        EXPECT_EQ(table.IsSparse(), c.sparse);
    }

    // The same entries again change nothing, the flag included.
    Table table;
    EXPECT_TRUE(table.SetDeviceEntries(Entries({{1, "A"}, {0, "B"}})));
    // In this order the values would not be sparse, but the maps are equal, so the call returns
    // before it touches the flag.
    EXPECT_FALSE(table.SetDeviceEntries(Entries({{0, "B"}, {1, "A"}})));
    EXPECT_TRUE(table.IsSparse());
    // A later entry of a value replaces an earlier one.
    EXPECT_TRUE(table.SetDeviceEntries(Entries({{0, "A"}, {0, "Z"}})));
    EXPECT_EQ(table.GetDeviceName(0), "Z");
    EXPECT_EQ(table.CopyEnumEntries().size(), 1u);
}

TEST(GadgetEnumTableTest, HiddenChoicesAreShownButNotOffered)
{
    Table table;
    table.SetDeviceEntries(Entries({{0, "A"}, {1, "~B"}, {2, "C"}}));
    EXPECT_EQ(table.GetSelectableValues(), (std::vector<int32_t>{0, 2}));
    // The "~" is cut from the stored name only, so the caller's text has to come without it.
    EXPECT_EQ(table.FindValueByName("B"), 1);
    EXPECT_EQ(table.FindValueByName("~B"), -1);
    EXPECT_EQ(table.FindValueByName("c"), -1) << "names compare exactly";
    EXPECT_EQ(table.GetEnumerationText(false), "A\n~B\nC");

    // The user list restricts and renames; an empty user name takes the device's.
    table.SetDeviceEntries(Entries({{2, "Two"}, {3, "Three"}, {4, "~Four"}}));
    table.SetUserEntries(Entries({{2, ""}, {4, ""}, {5, "X"}, {3, "~"}}));
    // 2 borrows "Two" and 5 has a name of its own; 4 borrows the hidden "~Four" and 3 is hidden by
    // the user's "~", so both drop out.
    EXPECT_EQ(table.GetSelectableValues(), (std::vector<int32_t>{2, 5}));
    EXPECT_EQ(table.GetDecoratedName(3), "~Three");
    EXPECT_EQ(table.GetDecoratedName(4), "~Four");
    EXPECT_EQ(table.GetDecoratedName(5), "X");
    EXPECT_EQ(table.GetDecoratedName(9), "");
}

TEST(GadgetEnumTableTest, TextForms)
{
    Table table;
    table.SetDeviceEntries(Entries({{1, "One"}, {3, "Three"}}));
    EXPECT_EQ(table.GetEnumerationText(false), "One\t1\nThree\t3");
    EXPECT_EQ(table.GetEnumerationText(true), "~\nOne\n~\nThree");

    // Not sparse: leading empty names add no line in the plain form; the forced form keeps
    // every line, so that line numbers stay values.
    table.SetDeviceEntries(Entries({{0, ""}, {1, "On"}}));
    EXPECT_EQ(table.GetEnumerationText(false), "On");
    EXPECT_EQ(table.GetEnumerationText(true), "\nOn");
    Table read;
    read.SetFromText(table.GetEnumerationText(true));
    EXPECT_EQ(read.GetDeviceName(1), "On");

    // User names over device names, "~" for a hidden device name.
    table.SetDeviceEntries(Entries({{0, "Zero"}, {1, "One"}, {2, "Two"}}));
    table.SetUserEntries(Entries({{0, ""}, {2, "~"}}));
    // Value 1 is not in the user list and so is left out. The device values 0, 1, 2 are not
    // sparse, so the gap does not show here; the forced form fills it with "~".
    EXPECT_EQ(table.GetEnumerationText(false), "Zero\n~Two");
    EXPECT_EQ(table.GetEnumerationText(true), "Zero\n~\n~Two");
}

TEST(GadgetEnumTableTest, FromTextAndClearing)
{
    Table table;
    EXPECT_TRUE(table.SetFromText("Off\n\nOn"));
    EXPECT_EQ(table.GetDeviceName(0), "Off");
    EXPECT_EQ(table.GetDeviceName(1), "");
    EXPECT_TRUE(table.HasDeviceEntries());
    EXPECT_EQ(table.CopyEnumEntries().size(), 3u);
    EXPECT_FALSE(table.IsSparse());
    EXPECT_TRUE(table.SetFromText(""));
    EXPECT_FALSE(table.HasDeviceEntries());
    EXPECT_FALSE(table.SetFromText("")) << "nothing was left to clear";
    table.SetDefaultBooleanEntries();
    EXPECT_EQ(table.GetDeviceName(0), "false");
    EXPECT_EQ(table.GetDeviceName(1), "true");
}

TEST(GadgetEnumTableTest, StoredFormRoundTripAndHostileCounts)
{
    Table table;
    // Value 7 makes the list sparse, which the copy has to derive again on loading, and its name
    // holds bytes beyond ASCII.
    table.SetDeviceEntries(Entries({{0, "A"}, {7, "\xC3\xA4"}}));
    table.SetUserEntries(Entries({{7, "Seven"}}));
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        table.Serialize(ar);
        ar.Close();
    }
    const std::string bytes = file.GetDataString();
    {
        CMemFile in(bytes);
        CArchive ar(&in, CArchive::load);
        Table copy;
        copy.Serialize(ar);
        EXPECT_EQ(copy.GetEnumerationText(true), table.GetEnumerationText(true));
        EXPECT_EQ(copy.GetUserName(7), "Seven");
        EXPECT_TRUE(copy.IsSparse());
    }
    using test_support::U32;
    // The counts are too large, negative when read as int32, and 3 with only four bytes left where
    // 15 are needed. The length 1 is given because the zero byte would otherwise end the literal.
    for (const std::string& hostile : {std::string("\x00", 1) + U32(0x7FFFFFFF), std::string("\x00", 1) + U32(0xFFFFFFFF),
                                       std::string("\x00", 1) + U32(3) + U32(0)})
    {
        CMemFile in(hostile);
        CArchive ar(&in, CArchive::load);
        Table copy;
        EXPECT_THROW(copy.Serialize(ar), CArchiveException);
        EXPECT_FALSE(copy.HasDeviceEntries());
    }
}

}  // namespace gadget_enum_table_test
