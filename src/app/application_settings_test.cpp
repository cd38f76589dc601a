/*
 * Checks the profile functions of CApplication against a real settings store in a temporary
 * folder. Most tests put typed values straight into the store and read them through the
 * application, or write through the application and look at the store or at a second store opened
 * on the same file. The fixture sets the registry key and attaches the store before each test,
 * since without both the functions give defaults and refuse writes. The tests outside the fixture
 * build their own applications to cover that refusal, the root path and the default file.
 */
#include "app/application.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_test_support.h"
#include "comm/connection_attributes.h"

namespace application_settings_test {

using platform::SettingValue;

// Must equal the path the application builds for kSettings; otherwise values placed by Store()
// would not be found by the getters.
constexpr char kSection[] = "Stalmerund\\Morvantis\\Settings";

class ProfileTest : public ::testing::Test
{
protected:
    ProfileTest() : m_Store(m_Folder.Path() / "settings")
    {
        m_App.SetRegistryKey(CApplication::kRegistryKey);
        m_App.AttachSettingsStore(&m_Store);
    }

    // Goes past the application because its write functions cannot make lists, expandable strings
    // or strings with an embedded NUL. A failed assertion leaves only this helper, not the calling
    // test.
    void Store(const char* name, SettingValue value) { ASSERT_FALSE(m_Store.SetValue(kSection, name, std::move(value))); }

    // The order matters: the store's path comes from the folder, and on destruction the
    // application goes before the store it points to.
    app_test::TempFolder m_Folder;
    platform::SettingsStore m_Store;
    CApplication m_App;
};

TEST_F(ProfileTest, IntegersAreReadFromAnyValueOfFourBytes)
{
    struct Case
    {
        const char* name;
        SettingValue value;
        int32_t expected;
    };
    // The default passed below is -1, so the dword case uses -2 to tell a real negative value from
    // a failed read. The empty list is only its closing NUL, 2 bytes, and gives the default too.
    const Case cases[] = {
        {"dword", SettingValue::Dword(0xFFFFFFFE), -2},
        {"one char", SettingValue::String("5"), 0x35},          // "5" and its NUL: 4 bytes
        {"two chars", SettingValue::String("55"), -1},          // 6 bytes: the default
        {"four bytes", SettingValue::Binary({1, 2, 3, 4}), 0x04030201},
        {"three bytes", SettingValue::Binary({1, 2, 3}), -1},   // shorter: the default
        {"empty list", SettingValue::MultiString({}), -1},
    };
    for (const Case& c : cases)
    {
        Store(c.name, c.value);
        EXPECT_EQ(m_App.GetProfileInt(CApplication::kSettings, c.name, -1), c.expected) << c.name;
    }
    EXPECT_EQ(m_App.GetProfileInt(CApplication::kSettings, "missing", -1), -1);
    EXPECT_EQ(m_App.GetProfileInt(nullptr, "dword", -1), -1);
    EXPECT_EQ(m_App.GetProfileInt(CApplication::kSettings, nullptr, -1), -1);
}

TEST_F(ProfileTest, TextsFollowTheStoredType)
{
    struct Case
    {
        const char* name;
        SettingValue value;
        std::string expected;
    };
    // The explicit length 3 keeps the NUL inside "a\0b". The bytes {65, 0} would be "A" in UTF-16,
    // yet binary values are not read as text.
    const Case cases[] = {
        {"plain", SettingValue::String("abc"), "abc"},
        {"with nul", SettingValue::String(std::string("a\0b", 3)), "a"},
        {"Monitor", SettingValue::MultiString({"True"}), "True\r\r"},  // therefore not "True"
        {"two", SettingValue::MultiString({"a", "b"}), "a\rb\r\r"},
        {"expand", SettingValue::ExpandString("%HOME%/x"), "%HOME%/x"},
        {"number", SettingValue::Dword(5), "default"},
        {"bytes", SettingValue::Binary({65, 0}), "default"},
    };
    for (const Case& c : cases)
    {
        Store(c.name, c.value);
        EXPECT_EQ(m_App.GetProfileString(CApplication::kSettings, c.name, "default"), c.expected) << c.name;
    }
}

TEST_F(ProfileTest, WritesLandBelowTheApplicationKeyAndPersist)
{
    EXPECT_TRUE(m_App.WriteProfileInt(CApplication::kSettings, "IoThreads", 4));
    EXPECT_TRUE(m_App.WriteProfileString(CApplication::kSettings, "Live Server", "true"));
    const std::vector<uint8_t> guid(16, 0xAB);
    EXPECT_TRUE(m_App.WriteProfileBinary(CApplication::kSettings, "GUID", guid));

    // A second store reads the file afresh. No flush comes before it, so the writes must already
    // have reached the file.
    platform::SettingsStore reopened(m_Store.file());
    EXPECT_EQ(reopened.GetDword(kSection, "IoThreads"), 4u);
    EXPECT_EQ(reopened.GetString(kSection, "Live Server"), "true");
    EXPECT_EQ(reopened.GetBinary(kSection, "GUID"), guid);

    std::vector<uint8_t> bytes;
    EXPECT_TRUE(m_App.GetProfileBinary(CApplication::kSettings, "GUID", bytes));
    EXPECT_EQ(bytes, guid);
    // Bytes of a text are its registry image: UTF-16 with the NUL.
    EXPECT_TRUE(m_App.GetProfileBinary(CApplication::kSettings, "Live Server", bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'t', 0, 'r', 0, 'u', 0, 'e', 0, 0, 0}));
    // The vector still holds the bytes of the previous read, so this also proves that a failed
    // read empties it.
    EXPECT_FALSE(m_App.GetProfileBinary(CApplication::kSettings, "missing", bytes));
    EXPECT_TRUE(bytes.empty());
}

// The communication service finds its sections ("Connections", "Settings") where the
// application keeps its own.
TEST(Profile, TheCommunicationSettingsRootIsTheApplicationKey)
{
    CApplication application;
    application.SetRegistryKey(CApplication::kRegistryKey);
    EXPECT_EQ(application.ApplicationKeyPath(), kApplicationSettingsRoot);
}

TEST_F(ProfileTest, NullTextDeletesTheValueAndNullEntryTheSection)
{
    ASSERT_TRUE(m_App.WriteProfileString("Ports", "8000", "Panels"));
    ASSERT_TRUE(m_App.WriteProfileString("Ports", "8001", "Interconnect"));

    EXPECT_TRUE(m_App.WriteProfileString("Ports", "8000", nullptr));
    EXPECT_EQ(m_App.GetProfileString("Ports", "8000", "gone"), "gone");
    // The neighbouring value must survive the deletion of "8000".
    EXPECT_EQ(m_App.GetProfileString("Ports", "8001"), "Interconnect");

    EXPECT_TRUE(m_App.WriteProfileString("Ports", nullptr, nullptr));
    EXPECT_FALSE(m_Store.KeyExists("Stalmerund\\Morvantis\\Ports"));
    EXPECT_FALSE(m_App.WriteProfileString(nullptr, "x", "y"));
}

// Reading has a side effect: the section exists afterwards, although the caller only got the
// default.
TEST_F(ProfileTest, ReadingAMissingSectionCreatesItEmpty)
{
    EXPECT_EQ(m_App.GetProfileString("Registered Servers", "x", "d"), "d");
    EXPECT_TRUE(m_Store.KeyExists("Stalmerund\\Morvantis\\Registered Servers"));
    const std::optional<CxSettingsKey> key = m_App.OpenSettingsKey("Connections\\Router 1");
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->store, &m_Store);
    EXPECT_EQ(key->path, "Stalmerund\\Morvantis\\Connections\\Router 1");
    EXPECT_TRUE(m_Store.KeyExists(key->path));
    EXPECT_FALSE(m_App.OpenSettingsKey(nullptr).has_value());
}

// One application has a store but no key, the other a key but no store; either gap alone must
// disable reading and writing.
TEST(Profile, WithoutKeyOrStoreReadsGiveDefaultsAndWritesFail)
{
    app_test::TempFolder folder;
    platform::SettingsStore store(folder.Path() / "settings");
    CApplication noKey;
    noKey.AttachSettingsStore(&store);
    CApplication noStore;
    noStore.SetRegistryKey(CApplication::kRegistryKey);
    for (CApplication* app : {&noKey, &noStore})
    {
        EXPECT_EQ(app->GetProfileInt(CApplication::kSettings, "IoThreads", 8), 8);
        EXPECT_EQ(app->GetProfileString(CApplication::kSettings, "Monitor", "False"), "False");
        EXPECT_FALSE(app->WriteProfileInt(CApplication::kSettings, "IoThreads", 4));
        EXPECT_FALSE(app->WriteProfileString(CApplication::kSettings, "Monitor", "True"));
    }
    // The refused calls, reads included, left no key behind in the store that noKey was attached
    // to.
    EXPECT_TRUE(store.SubkeyNames("").empty());
}

TEST(Profile, DefaultStoreFileLiesInTheDataRoot)
{
    // Made before the application, so that the default path is resolved inside the temporary home.
    app_test::TempHome home;
    CApplication app;
    app.SetRegistryKey(CApplication::kRegistryKey);
    app.OpenSettingsStore();
    ASSERT_TRUE(app.WriteProfileString(CApplication::kSettings, "Auto Load File", "a.zez"));
    EXPECT_TRUE(std::filesystem::exists(home.Home() / CApplication::kSettingsFileName));
}

}  // namespace
