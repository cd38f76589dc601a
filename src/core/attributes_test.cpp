/*
 * Checks the attribute set first in memory, then against a real settings store in a temporary
 * directory, and last the two containers through an in-memory archive. The expected values fix the
 * text forms, the iteration order and the stored bytes, so a change to any of them shows up here.
 * The store tests share a fixture that gives each test a fresh directory and two root keys in one
 * store. The archive tests write, rewind the same memory file and load into a second object, or
 * start from handmade bytes that announce more than they hold.
 */
#include "core/attributes.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "core/test_support.h"
#include "platform/settings_store.h"

namespace fs = std::filesystem;
using test_support::KeysInOrder;

namespace attributes_test {

// ---------------------------------------------------------------------------------------------
// Names and value forms

TEST(AttributesTest, NamesCompareWithoutCaseAndKeepTheLastSpelling)
{
    CAttributes set;
    set.SetAttribute("Baud", "9600");
    std::string value;
    ASSERT_TRUE(set.GetAttribute("BAUD", value));
    EXPECT_EQ(value, "9600");

    CAttributes::Position pos = set.GetStartPosition();
    std::string lower, spelled;
    ASSERT_TRUE(set.GetNextAttribute(pos, lower, spelled, value));
    EXPECT_EQ(lower, "baud");
    EXPECT_EQ(spelled, "Baud");
    // The set has one entry, so the position is empty as soon as that entry has been returned.
    EXPECT_FALSE(pos.has_value());

    set.SetAttribute("BaUd", "19200");
    pos = set.GetStartPosition();
    ASSERT_TRUE(set.GetNextAttribute(pos, lower, spelled, value));
    EXPECT_EQ(spelled, "BaUd");
    EXPECT_EQ(value, "19200");
    // The second spelling replaced the entry instead of adding another.
    EXPECT_EQ(set.GetCount(), 1u);
}

TEST(AttributesTest, LatinCapitalsFoldLikeAsciiLetters)
{
    CAttributes set;
    // The literal is split because a hex escape takes in every hex digit that follows, and the "b"
    // would be read as part of it.
    set.SetAttribute("\xC3\x9C" "bertragung", "1");  // "Übertragung"
    std::string value;
    EXPECT_TRUE(set.GetAttribute("\xC3\xBC" "BERTRAGUNG", value));  // "üBERTRAGUNG"
    EXPECT_EQ(CAttributes::LowerName("A\xC3\x97" "B"), "a\xC3\x97" "b");  // "×" has no lower case
}

TEST(AttributesTest, IntegerForm)
{
    // `found` is the expected return value; `number` counts only when `found` is true.
    struct Case
    {
        const char* text;
        bool found;
        int32_t number;
    };
    // A "#" is enough to be found, even with no digits after it, and reading stops at the first
    // character that is not a digit. "12" has no "#" and is refused.
    const Case cases[] = {
        {"#12", true, 12},        {"12", false, 0},           {"#a", true, 0},
        {"#-7", true, -7},        {"# 5", true, 5},           {"#12abc", true, 12},
        {"#", true, 0},           {"#99999999999", true, INT32_MAX},
        {"#-99999999999", true, INT32_MIN},                   {"", false, 0},
    };
    CAttributes set;
    for (const Case& c : cases) {
        set.SetAttribute("n", c.text);
        // A value that no case yields, so the check below can tell that a refused text leaves the
        // caller's number alone.
        int32_t number = 12345;
        EXPECT_EQ(set.GetAttributeInt("N", number), c.found) << c.text;
        EXPECT_EQ(number, c.found ? c.number : 12345) << c.text;
    }
    int32_t number = 0;
    EXPECT_FALSE(set.GetAttributeInt("missing", number));
}

TEST(AttributesTest, FlagForm)
{
    struct Case
    {
        const char* text;
        bool flag;
    };
    // "#00" is true because only the exact text "#0" is false among the "#" texts; "1" is false
    // because it lacks the "#".
    const Case cases[] = {
        {"true", true}, {"TRUE", true}, {"#1", true},   {"#00", true},  {"#-1", true},
        {"#0", false},  {"False", false}, {"yes", false}, {"1", false}, {"", false},
    };
    CAttributes set;
    for (const Case& c : cases) {
        set.SetAttribute("f", c.text);
        // Starts as the opposite of the expected flag, so a getter that wrote nothing would fail
        // the comparison.
        bool flag = !c.flag;
        EXPECT_TRUE(set.GetAttributeBool("f", flag)) << c.text;
        EXPECT_EQ(flag, c.flag) << c.text;
    }
    bool flag = true;
    // An unknown name is reported as not found, unlike the empty text above, which is found and
    // false.
    EXPECT_FALSE(set.GetAttributeBool("missing", flag));
}

TEST(AttributesTest, SettersWriteTheFixedForms)
{
    CAttributes set;
    set.SetAttributeInt("a", -42);
    set.SetAttributeValue("b", 7);
    set.SetAttributeBool("c", true);
    set.SetAttributeBool("d", false);
    set.ClearAttribute("e");
    std::string text;
    set.GetAttribute("a", text);
    EXPECT_EQ(text, "#-42");
    set.GetAttribute("b", text);
    EXPECT_EQ(text, "#7");
    set.GetAttribute("c", text);
    EXPECT_EQ(text, "True");
    set.GetAttribute("d", text);
    EXPECT_EQ(text, "False");
    // A cleared attribute still exists, with an empty text.
    ASSERT_TRUE(set.GetAttribute("e", text));
    EXPECT_EQ(text, "");

    int32_t number = 0;
    bool flag = false;
    EXPECT_TRUE(set.GetAttributeValue("a", number));
    EXPECT_EQ(number, -42);
    // An integer text can also be read as a flag: "#7" is not "#0", so it is true.
    EXPECT_TRUE(set.GetAttributeBool("b", flag));
    EXPECT_TRUE(flag);

    set.RemoveAll();
    EXPECT_EQ(set.GetCount(), 0u);
    EXPECT_FALSE(set.GetStartPosition().has_value());
}

TEST(AttributesTest, IterationSurvivesRemovalOfTheNextEntry)
{
    CAttributes set;
    set.SetAttribute("a", "1");
    set.SetAttribute("b", "2");
    set.SetAttribute("c", "3");
    CAttributes::Position pos = set.GetStartPosition();
    std::string lower, spelled, value;
    // After this call the position holds the name "b", which the next lines remove.
    ASSERT_TRUE(set.GetNextAttribute(pos, lower, spelled, value));
    EXPECT_EQ(lower, "a");
    set.RemoveAll();
    set.SetAttribute("c", "3");
    ASSERT_TRUE(set.GetNextAttribute(pos, lower, spelled, value));  // "b" is gone: "c" follows
    EXPECT_EQ(lower, "c");
    // "c" was the last entry, so the call before this one already emptied the position.
    EXPECT_FALSE(set.GetNextAttribute(pos, lower, spelled, value));
}

TEST(AttributesTest, CopyAttributesPrefixesTheSpelledNames)
{
    CAttributes source;
    source.SetAttribute("Port", "#5");
    source.SetAttribute("Host", "10.0.0.1");
    CAttributes target;
    target.CopyAttributes("Device/", source);
    std::string text;
    ASSERT_TRUE(target.GetAttribute("device/port", text));
    EXPECT_EQ(text, "#5");

    CAttributes::Position pos = target.GetStartPosition();
    std::string lower, spelled;
    ASSERT_TRUE(target.GetNextAttribute(pos, lower, spelled, text));
    // "device/host" sorts before "device/port", so it comes first although Port was set first. The
    // prefix keeps its capital in the spelled name.
    EXPECT_EQ(spelled, "Device/Host");

    // Copying a set into itself reads one snapshot first.
    source.CopyAttributes("x.", source);
    // Two originals and two copies. Without the snapshot the walk would reach its own "x."
    // entries, which sort behind "host" and "port", and copy them again.
    EXPECT_EQ(source.GetCount(), 4u);
    EXPECT_TRUE(source.GetAttribute("x.port", text));
}

// One thread writes, a second copies the whole set and this one reads, so read and write locking
// overlap throughout.
TEST(AttributesTest, ConcurrentSettersAndReadersSeeWholeValues)
{
    CAttributes set;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            set.SetAttributeInt("Counter", i);
            set.SetAttribute("Text", i % 2 ? "odd" : "even");
        }
        stop = true;
    });
    std::thread copier([&] {
        CAttributes copy;
        while (!stop)
            copy.CopyAttributes("", set);
    });
    int32_t last = -1;
    while (!stop) {
        int32_t number = -1;
        if (set.GetAttributeInt("counter", number)) {
            // The writer counts upwards, so a smaller number than the last one seen would mean
            // that an old value came back. Until the first write the name is not found and nothing
            // is compared.
            EXPECT_GE(number, last);
            last = number;
        }
        std::string text;
        if (set.GetAttribute("text", text)) {
            // Any other text would be a mixture of two writes.
            EXPECT_TRUE(text == "odd" || text == "even");
        }
    }
    // Both threads refer to locals of this test and must end before those are destroyed.
    writer.join();
    copier.join();
}

// ---------------------------------------------------------------------------------------------
// Settings store

class AttributesRegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so it needs a buffer it may write to and not
        // a literal.
        std::string pattern = (fs::temp_directory_path() / "morvantis-attr-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_Dir = pattern;
        m_Store = std::make_unique<platform::SettingsStore>(m_Dir / "settings");
    }
    void TearDown() override
    {
        // The store object goes before the directory that holds its file.
        m_Store.reset();
        std::error_code ec;
        // With the error code a failed removal does not throw, so it cannot hide the result of the
        // test.
        fs::remove_all(m_Dir, ec);
    }

    CxSettingsKey First() { return {m_Store.get(), "Software\\Drivers\\Router 1"}; }
    // The same store as First with another path, so saving takes the branch that opens a single
    // batch.
    CxSettingsKey Second() { return {m_Store.get(), "Shared\\Router 1"}; }

    fs::path m_Dir;
    std::unique_ptr<platform::SettingsStore> m_Store;
};

TEST_F(AttributesRegistryTest, SaveWritesTypedValuesUnderTheKeyPaths)
{
    CAttributes set;
    set.SetAttribute("Layer/Sub/Value", "#5");
    set.SetAttribute("Mode/*Shared", "text");
    set.SetAttribute("Lines", "first\rsecond");
    set.SetAttribute("Plain", "hello");
    set.SetAttributeBool("Enabled", true);
    set.SaveToRegistry(First(), Second());

    const std::string first = First().path;
    EXPECT_EQ(m_Store->GetDword(first + "\\Layer\\Sub", "Value"), 5u);
    EXPECT_EQ(m_Store->GetString(Second().path + "\\Mode", "Shared"), "text");
    // The star selects the root and must not turn up in a value name.
    EXPECT_FALSE(m_Store->ValueExists(first + "\\Mode", "*Shared"));
    EXPECT_EQ(m_Store->GetMultiString(first, "Lines"), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(m_Store->GetString(first, "Plain"), "hello");
    EXPECT_EQ(m_Store->GetString(first, "Enabled"), "True");
}

TEST_F(AttributesRegistryTest, EmptyValueDeletesTheStoredValue)
{
    // Puts a value in place first, so that there is something for the save to delete.
    m_Store->SetString(First().path, "Host", "10.0.0.1");
    CAttributes set;
    set.ClearAttribute("Host");
    set.SaveToRegistry(First(), Second());
    EXPECT_FALSE(m_Store->ValueExists(First().path, "Host"));
}

TEST_F(AttributesRegistryTest, RoundTripKeepsEveryText)
{
    const std::string longText(200'000, 'x');
    // Covers each way a text can be stored. "#-5" becomes a number, while "#abc", "#007" and
    // "#99999999999" must stay strings to come back unchanged. The "Lines" text splits into
    // "line1", "\nline2" and an empty last item, which brings back the final "\r".
    const std::pair<const char*, std::string> values[] = {
        {"Number", "#-5"},
        {"Big", "#2147483647"},
        {"NotANumber", "#abc"},
        {"LeadingZeros", "#007"},
        {"Overflow", "#99999999999"},
        {"HashOnly", "#"},
        {"FlagZeroZero", "#00"},
        {"Lines", "line1\r\nline2\r"},
        {"Long", longText},
        {"Sub/Key/Deep", "deep"},
        {"Sub/*Other", "second root"},
        {"*Top", "#3"},
    };
    CAttributes saved;
    for (const auto& [name, text] : values)
        saved.SetAttribute(name, text);
    saved.SaveToRegistry(First(), Second());

    // Through the file as well: a second store instance reads what the first wrote.
    m_Store->Flush();
    platform::SettingsStore reopened(m_Store->file());
    CAttributes loaded;
    loaded.LoadFromRegistry({&reopened, First().path}, {&reopened, Second().path});
    // All the names differ when lower-cased, so an equal count shows that nothing was lost, merged
    // or added.
    EXPECT_EQ(loaded.GetCount(), std::size(values));
    for (const auto& [name, text] : values) {
        std::string got;
        ASSERT_TRUE(loaded.GetAttribute(name, got)) << name;
        EXPECT_EQ(got, text) << name;
    }
    bool flag = false;
    ASSERT_TRUE(loaded.GetAttributeBool("FlagZeroZero", flag));
    // Stored as a number, "#00" would come back as "#0" and the flag would turn false.
    EXPECT_TRUE(flag);
}

TEST_F(AttributesRegistryTest, RootWithoutStoreIsSkipped)
{
    CAttributes set;
    set.SetAttribute("*Shared", "x");
    set.SetAttribute("Local", "y");
    // The default key has a null store, which switches the second root off.
    set.SaveToRegistry(First(), CxSettingsKey{});
    EXPECT_EQ(m_Store->GetString(First().path, "Local"), "y");
    EXPECT_FALSE(m_Store->ValueExists(First().path, "*Shared"));
    // The starred attribute must not fall back to the first root, with or without its star.
    EXPECT_FALSE(m_Store->ValueExists(First().path, "Shared"));
}

// ---------------------------------------------------------------------------------------------
// CMapDWordToOb and CByteArrayEx

class AttributesTestItem : public CObject
{
    MV_DECLARE_SERIAL(AttributesTestItem)
public:
    uint32_t value = 0;
    void Serialize(CArchive& ar) override
    {
        if (ar.IsStoring())
            ar << value;
        else
            ar >> value;
    }
};
MV_IMPLEMENT_SERIAL(AttributesTestItem, CObject, 1)

TEST(MapDWordToObTest, KeysGoToTheirBucketsNewestFirst)
{
    CMapDWordToOb map;
    // 16 >> 4 is 1 and 33 >> 4 is 2; both are below 17, so the modulo changes nothing.
    EXPECT_EQ(CMapDWordToOb::HashKey(16, 17), 1u);
    EXPECT_EQ(CMapDWordToOb::HashKey(33, 17), 2u);
    AttributesTestItem a, b, c, d;
    map.SetAt(33, &a);
    map.SetAt(16, &b);
    map.SetAt(0, &c);
    map.SetAt(17, &d);  // bucket 1 as well, ahead of 16
    // The order is by bucket and not by key: 0 is in bucket 0, 17 and 16 share bucket 1 with the
    // later one in front, and 33 is in bucket 2.
    EXPECT_EQ(KeysInOrder(map), (std::vector<uint32_t>{0, 17, 16, 33}));

    CObject* found = nullptr;
    ASSERT_TRUE(map.Lookup(16, found));
    EXPECT_EQ(found, &b);
    map.SetAt(16, &a);
    map.Lookup(16, found);
    EXPECT_EQ(found, &a);
    // Setting a held key again replaced its object and added no association.
    EXPECT_EQ(map.GetCount(), 4u);
    EXPECT_EQ(map[99], nullptr);  // subscript creates a null association
    EXPECT_EQ(map.GetCount(), 5u);
    EXPECT_TRUE(map.RemoveKey(17));
    EXPECT_FALSE(map.RemoveKey(17));
    // 99 >> 4 is 6, so the key created by the subscript comes last.
    EXPECT_EQ(KeysInOrder(map), (std::vector<uint32_t>{0, 16, 33, 99}));
}

TEST(MapDWordToObTest, InitHashTableRehashesHeldKeys)
{
    CMapDWordToOb map;
    AttributesTestItem item;
    // Multiples of 16 hash to 0, 1, 2 and so on up to 49. In the large table each key has its own
    // bucket, and table order becomes ascending key order.
    for (uint32_t key = 0; key < 50; ++key)
        map.SetAt(key * 16, &item);
    map.InitHashTable(49999);
    EXPECT_EQ(map.GetHashTableSize(), 49999u);
    EXPECT_EQ(map.GetCount(), 50u);
    std::vector<uint32_t> expected;
    for (uint32_t key = 0; key < 50; ++key)
        expected.push_back(key * 16);
    EXPECT_EQ(KeysInOrder(map), expected);
    map.InitHashTable(0, false);  // refused size: one bucket
    EXPECT_EQ(map.GetHashTableSize(), 1u);
    // With one bucket all the keys share a chain, and none may be lost in the move.
    EXPECT_EQ(map.GetCount(), 50u);
}

TEST(MapDWordToObTest, StoredFormRoundTrip)
{
    AttributesTestItem a, b;
    a.value = 111;
    b.value = 222;
    CMapDWordToOb map;
    map.SetAt(16, &a);
    map.SetAt(33, &b);
    // 1 >> 4 is 0, so this key is written first although it was set last.
    map.SetAt(1, &a);  // the same object twice: a back-reference

    CMemFile file;
    {
        // The archive is closed and destroyed before the bytes are looked at.
        CArchive ar(&file, CArchive::store);
        map.Serialize(ar);
        ar.Close();
    }
    const std::string bytes = file.GetDataString();
    ASSERT_GE(bytes.size(), 6u);
    EXPECT_EQ(bytes.substr(0, 2), std::string("\x03\x00", 2));        // count
    EXPECT_EQ(bytes.substr(2, 4), std::string("\x01\x00\x00\x00", 4));  // bucket 0: key 1 first

    file.SeekToBegin();
    CArchive in(&file, CArchive::load);
    CMapDWordToOb loaded;
    loaded.Serialize(in);
    EXPECT_EQ(KeysInOrder(loaded), (std::vector<uint32_t>{1, 16, 33}));
    CObject* one = nullptr;
    CObject* sixteen = nullptr;
    CObject* thirtyThree = nullptr;
    loaded.Lookup(1, one);
    loaded.Lookup(16, sixteen);
    loaded.Lookup(33, thirtyThree);
    ASSERT_NE(one, nullptr);
    // The shared object was loaded once, and both keys point to that same copy.
    EXPECT_EQ(one, sixteen);
    EXPECT_EQ(static_cast<AttributesTestItem*>(one)->value, 111u);
    EXPECT_EQ(static_cast<AttributesTestItem*>(thirtyThree)->value, 222u);
    // The map does not own its objects, so the test deletes them. `sixteen` is the same object as
    // `one` and must not be deleted a second time.
    delete one;
    delete thirtyThree;
}

TEST(MapDWordToObTest, CountBeyondTheStreamIsRefused)
{
    // The length is passed because the text holds a zero byte, at which a plain literal would end.
    // The last four bytes are the count, lowest byte first.
    CMemFile file(std::string("\xFF\xFF\xFF\xFF\x00\x10", 6));  // 0x1000FFFF entries, no data
    CArchive ar(&file, CArchive::load);
    CMapDWordToOb map;
    EXPECT_THROW(map.Serialize(ar), CArchiveException);
    // The count is refused before the first entry is read, so the map stays empty.
    EXPECT_EQ(map.GetCount(), 0u);
}

TEST(ByteArrayExTest, StoredFormRoundTrip)
{
    CByteArrayEx bytes;
    // The cast keeps the low byte, so the values start again at 0 from index 256.
    for (int i = 0; i < 300; ++i)
        bytes.Add(static_cast<uint8_t>(i));
    // Skips index 300, which must then read as 0.
    bytes.SetAtGrow(301, 0xAB);
    EXPECT_EQ(bytes.GetSize(), 302u);
    EXPECT_EQ(bytes.GetAt(300), 0);

    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        bytes.Serialize(ar);
        ar.Close();
    }
    // A count this small takes two bytes, lowest byte first, and the array's bytes follow
    // directly.
    EXPECT_EQ(file.GetData().size(), 2u + 302u);
    EXPECT_EQ(file.GetData()[0], 0x2E);  // 302 = 0x012E
    EXPECT_EQ(file.GetData()[1], 0x01);

    file.SeekToBegin();
    CArchive in(&file, CArchive::load);
    CByteArrayEx loaded;
    loaded.Serialize(in);
    EXPECT_EQ(loaded.Bytes(), bytes.Bytes());
}

TEST(ByteArrayExTest, SizeBeyondTheStreamIsRefused)
{
    CMemFile file(std::string("\x10\x00\x01\x02", 4));  // 16 bytes announced, 2 present
    CArchive ar(&file, CArchive::load);
    CByteArrayEx loaded;
    // The count is checked at one byte per element, and 16 is more than the 2 bytes left, so it
    // fails before the array is resized.
    EXPECT_THROW(loaded.Serialize(ar), CArchiveException);
}

}  // namespace
