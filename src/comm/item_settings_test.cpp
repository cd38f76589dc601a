/*
 * Checks an item's settings set from end to end: layered reading, typed getters, setters and name
 * splitting. Each fixture test works on a store file in a fresh temporary folder. The store and
 * the identity source are hooked in through static setters, so the fixture installs them before a
 * test and puts them back after it. Tests usually write values straight into the store and then
 * ask the item, whose getters load the set themselves. Once the set is loaded, InvalidateSettings
 * has to be called before a change of configuration or of the store is expected to show.
 */
#include "comm/item_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "comm/admin_item.h"
#include "comm/communication_service.h"
#include "comm/connection_attributes.h"
#include "comm/item_lifecycle.h"
#include "platform/guid.h"
#include "platform/settings_store.h"

namespace item_settings_test {

namespace fs = std::filesystem;

// A concrete item reduced to what the settings need: Initialize does nothing, so the fixture sets
// the keys by hand, and the root is a plain pointer that a test can change.
class SettingsItem : public CSerial_AdminItem
{
public:
    void Initialize() override {}
    /// The item's configuration root; only compared with null by the settings.
    CMatrix* GetDocumentMatrix(uint32_t) override { return root; }
    // Null means that no configuration is loaded; Attach makes it non-null.
    CMatrix* root = nullptr;
};

class ItemSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable string,
        // and afterwards it holds the folder's real name.
        std::string pattern = (fs::temp_directory_path() / "morvantis-itemsettings-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_Folder = pattern;
        store = std::make_unique<platform::SettingsStore>(m_Folder / "settings.store");
        CSerial_Admin::SetSettingsStore(store.get());
        // The lambda reads `open` at each call, so a test switches configurations by assigning
        // that member. It captures the fixture, which is why the previous source must be restored
        // before the fixture goes away.
        m_PreviousSource = SetConfigurationIdentitySource([this]() -> std::optional<platform::Guid> {
            return open;
        });
        item.SetConnectionKey("Connections\\R1");
        item.SetSettingsKey("Connections\\R1");
    }
    void TearDown() override
    {
        // Both hooks are released before the store is destroyed, so neither is left pointing at a
        // dead object. The folder goes last, and the error_code overload keeps a failed removal
        // from throwing.
        SetConfigurationIdentitySource(m_PreviousSource);
        CSerial_Admin::SetSettingsStore(nullptr);
        store.reset();
        std::error_code ec;
        fs::remove_all(m_Folder, ec);
    }

    // Makes the identity the loaded configuration and marks the set for reading again; without the
    // invalidation the item would keep the values of the configuration before.
    void Attach(const platform::Guid& identity)
    {
        open = identity;
        // The address of an int stands in for a matrix, so this pointer may be compared with null
        // but must never be dereferenced.
        item.root = reinterpret_cast<CMatrix*>(&m_RootMarker);
        item.InvalidateSettings();
    }

    std::unique_ptr<platform::SettingsStore> store;
    // What the identity source returns; empty until Attach is called.
    std::optional<platform::Guid> open;
    SettingsItem item;

private:
    fs::path m_Folder;
    ConfigurationIdentitySource m_PreviousSource;
    int m_RootMarker = 0;
};

// The same value name sits at two levels: 5000 in the connection's key and 2000 in the subkey of
// one configuration. Only the loaded configuration decides which of them is seen.
TEST_F(ItemSettingsTest, PerConfigurationSubkeyOverridesWhileThatConfigurationIsLoaded)
{
    const platform::Guid loaded = platform::NewGuid();
    const platform::Guid other = platform::NewGuid();
    store->SetDword("Connections\\R1", "Tcp Retry Timer", 5000);
    store->SetDword("Connections\\R1\\" + platform::ToString(loaded), "Tcp Retry Timer", 2000);

    Attach(loaded);
    item.EnsureSettingsLoaded();
    EXPECT_EQ(item.GetRetryTimer(), 2000u);
    // The countdown starts from the value just loaded, so it follows the timer to 2000.
    EXPECT_EQ(item.GetRetryCountdown(), 2000);

    // This identity has no subkey, so 5000 must return; a 2000 left over from the first load would
    // show here.
    Attach(other);
    item.EnsureSettingsLoaded();
    EXPECT_EQ(item.GetRetryTimer(), 5000u);

    uint32_t value = 0;
    item.root = nullptr;  // no configuration
    item.InvalidateSettings();
    ASSERT_TRUE(item.GetSettingDword("Tcp Retry Timer", value));
    EXPECT_EQ(value, 5000u);
}

TEST_F(ItemSettingsTest, SubkeysBecomePathNamesAndMultiStringsJoinWithCarriageReturns)
{
    store->SetString("Connections\\R1\\Layer-01", "Local", "yes");
    // Two levels below the key, so the name becomes "Layer-01/Deep/Name".
    store->SetString("Connections\\R1\\Layer-01\\Deep", "Name", "x");
    store->SetMultiString("Connections\\R1", "Lines", {"A", "B"});
    store->SetBinary("Connections\\R1", "Blob", std::vector<uint8_t>{1, 2});
    store->SetString("Connections\\R1", "Long", std::string(600, 'l'));
    // One byte past the limit, 1048577 bytes, the smallest size that has to be skipped.
    store->SetString("Connections\\R1", "Huge", std::string(ItemSettings::kMaxValueBytes + 1, 'h'));
    // Written after "Huge" and also sorting after it, so it shows that an oversized value does not
    // end the reading of its key.
    store->SetString("Connections\\R1", "Zed", "after the huge one");
    std::string text;
    ASSERT_TRUE(item.GetSettingText("Layer-01/Local", text));
    EXPECT_EQ(text, "yes");
    ASSERT_TRUE(item.GetSettingText("layer-01/deep/name", text));  // names compare without case
    EXPECT_EQ(text, "x");
    ASSERT_TRUE(item.GetSettingText("Lines", text));
    EXPECT_EQ(text, "A\rB");
    EXPECT_FALSE(item.GetSettingText("Blob", text));
    ASSERT_TRUE(item.GetSettingText("Long", text));  // beyond 510 bytes: whole
    EXPECT_EQ(text, std::string(600, 'l'));
    EXPECT_FALSE(item.GetSettingText("Huge", text));  // too long: skipped
    EXPECT_TRUE(item.GetSettingText("Zed", text));    // and the key goes on
}

TEST_F(ItemSettingsTest, TypedGettersReadTheirForms)
{
    store->SetString("Connections\\R1", "Flag", "TRUE");
    store->SetString("Connections\\R1", "Number", "#-5");
    store->SetString("Connections\\R1", "Plain", "42");
    // As a signed decimal this reads as "#-1"; the getter has to turn it back into 4294967295.
    store->SetDword("Connections\\R1", "Big", 0xFFFFFFFFu);
    store->SetString("Connections\\R1", "Signal", "#123");
    bool flag = false;
    int32_t number = 0;
    uint32_t dword = 0;
    RSN rsn;
    EXPECT_TRUE(item.GetSettingBool("Flag", flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(item.GetSettingInt("Number", number));
    EXPECT_EQ(number, -5);
    EXPECT_FALSE(item.GetSettingInt("Plain", number));  // integers carry "#"
    EXPECT_TRUE(item.GetSettingDword("Big", dword));
    EXPECT_EQ(dword, 0xFFFFFFFFu);
    // A signal number uses the same "#" form as integers.
    EXPECT_TRUE(item.GetSettingRsn("Signal", rsn));
    EXPECT_EQ(rsn.GetValue(), 123u);
    EXPECT_FALSE(item.GetSettingRsn("Missing", rsn));
}

TEST_F(ItemSettingsTest, SettersWriteTheStoreBelowTheItemKey)
{
    item.SetSettingBool("Enabled", true);
    item.SetSettingText("Group/Name", "Studio");
    item.SetSettingDword("Count", 7);
    // A bool is stored as the text "True", while the getter also accepts "TRUE", as the typed
    // getter test shows.
    EXPECT_EQ(store->GetString("Connections\\R1", "Enabled"), std::optional<std::string>("True"));
    EXPECT_EQ(store->GetString("Connections\\R1\\Group", "Name"), std::optional<std::string>("Studio"));
    EXPECT_EQ(store->GetDword("Connections\\R1", "Count"), std::optional<uint32_t>(7));
    // Read without invalidating first: a setter's value is visible to the getters at once.
    bool flag = false;
    EXPECT_TRUE(item.GetSettingBool("Enabled", flag));
    EXPECT_TRUE(flag);

    item.InvalidateSettings();  // read back from the store
    std::string text;
    EXPECT_TRUE(item.GetSettingText("Group/Name", text));
    EXPECT_EQ(text, "Studio");
    item.DeleteSetting("Count");
    EXPECT_FALSE(store->ValueExists("Connections\\R1", "Count"));
}

TEST_F(ItemSettingsTest, BaseSettingsDefaultForConnectionsAndStayOffForSystemItems)
{
    item.EnsureSettingsLoaded();
    EXPECT_EQ(item.GetTcpOptions(), CSerial_AdminItem::kTcpReconnect);  // no value: reconnect

    // This item gets no connection or settings key, so the value 4 stored below must not reach it,
    // and its options stay 0 instead of the reconnect default.
    SettingsItem system;
    system.MarkSystemItem();
    store->SetDword("Connections\\R1", "Tcp Options", 4);
    system.EnsureSettingsLoaded();
    EXPECT_EQ(system.GetTcpOptions(), 0u);
    system.SetSettingText("Anything", "x");  // no settings key: the store is not written
    EXPECT_TRUE(store->ValueNames("").empty());
}

TEST(ItemSettingsNames, SplitSettingName)
{
    std::vector<std::string> parts;
    std::string value;
    ASSERT_TRUE(ItemSettings::SplitSettingName("a/b\\c", parts, value));
    EXPECT_EQ(parts, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(value, "c");
    // `parts` still holds "a" and "b" from the first call, so this also shows that old parts are
    // cleared.
    ASSERT_TRUE(ItemSettings::SplitSettingName("//x//", parts, value));
    EXPECT_TRUE(parts.empty());
    EXPECT_EQ(value, "x");
    EXPECT_FALSE(ItemSettings::SplitSettingName("/\\/", parts, value));
}

}  // namespace
