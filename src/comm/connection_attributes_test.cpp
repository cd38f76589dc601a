/*
 * Checks how connection attributes pass between their text form, the typed values of the settings
 * store and the keys of a connection. The codec is tested alone first; the fixture tests then
 * drive an editor through LoadAttributes, the setters and SaveToRegistry, and look into the store
 * directly, so that loading and saving are not only checked against each other. A value directly
 * in the connection key loads under a starred name, a value in a subkey as "subkey/value". The
 * setters choose between the connection key and the configuration's subkey by their last argument.
 * The tests at the end also cover moving whole keys below a new settings root.
 */
#include "comm/connection_attributes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "comm/comm_test_support.h"
#include "comm/configured_connections.h"
#include "comm/protocol_table.h"

namespace connection_attributes_test {

using platform::SettingValue;

// --- the codec -------------------------------------------------------------------------------

struct CodecCase
{
    // Becomes the last part of the test's name, so it must be unique in the list and hold only
    // letters, digits and underscores.
    const char* label;
    std::string text;
    // The type the text must be stored as. Without it, a codec that kept every text as a string
    // would pass the round trip.
    platform::SettingType stored;
};

class AttributeCodecTest : public ::testing::TestWithParam<CodecCase>
{
};

// The ASSERT stops the test before an empty optional would be dereferenced. The type is checked as
// well as the text, because both directions could agree on a wrong stored form.
TEST_P(AttributeCodecTest, TextSurvivesTheStoredForm)
{
    const CodecCase& c = GetParam();
    std::optional<SettingValue> value = SettingOfAttributeText(c.text);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type(), c.stored);
    EXPECT_EQ(AttributeTextOfSetting(*value), c.text);
}

// A "#" makes a number only when the rest is a decimal that comes back letter for letter. "#007"
// stays a string, since the number 7 would return as "#7". The limits are those of a signed 32-bit
// value: "#-2147483648" still fits, "#2147483648" is one above the maximum and stays a string. A
// CR separates the lines of a multi-string, and "a\r" must keep its empty second line.
INSTANTIATE_TEST_SUITE_P(
    Texts, AttributeCodecTest,
    ::testing::Values(CodecCase{"plain", "38400,E,8,1", platform::SettingType::kString},
                      CodecCase{"number", "#12", platform::SettingType::kDword},
                      CodecCase{"negative", "#-5", platform::SettingType::kDword},
                      CodecCase{"smallest", "#-2147483648", platform::SettingType::kDword},
                      CodecCase{"hashWord", "#abc", platform::SettingType::kString},
                      CodecCase{"hashAlone", "#", platform::SettingType::kString},
                      CodecCase{"leadingZero", "#007", platform::SettingType::kString},
                      CodecCase{"tooLarge", "#2147483648", platform::SettingType::kString},
                      CodecCase{"numberThenText", "#12 layers", platform::SettingType::kString},
                      CodecCase{"lines", "a\rb", platform::SettingType::kMultiString},
                      CodecCase{"emptyLastLine", "a\r", platform::SettingType::kMultiString},
                      CodecCase{"long", std::string(100000, 'x'), platform::SettingType::kString}),
    [](const auto& info) { return std::string(info.param.label); });

// Empty text has no stored form, which is how a save knows that a value is to be deleted. A dword
// is written as a signed number, so 0xFFFFFFFF reads "#-1".
TEST(AttributeCodec, EmptyTextDeletesAndBinaryIsNoAttribute)
{
    EXPECT_FALSE(SettingOfAttributeText(""));
    EXPECT_FALSE(AttributeTextOfSetting(SettingValue::Binary({1, 2})));
    EXPECT_EQ(AttributeTextOfSetting(SettingValue::Dword(0xFFFFFFFF)), "#-1");
}

// The subkey name does not depend on how the identity was typed: lower case without braces gives
// upper case with braces. The check for such a name asks for less than a whole identity, as "{x"
// already passes.
TEST(AttributeCodec, ConfigurationSubkeyIsTheBracedUpperCaseIdentity)
{
    auto guid = platform::ParseGuid("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    ASSERT_TRUE(guid);
    EXPECT_EQ(ConfigurationSubkeyName(*guid), "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
    EXPECT_TRUE(IsConfigurationSubkeyName("{x"));
    EXPECT_FALSE(IsConfigurationSubkeyName("Layer-00"));
}

// --- the store -------------------------------------------------------------------------------

// An editor of one connection: the store with the three operations its embedder provides.
class TestEditor : public CPersistConnectionAttributes
{
public:
    // May be null: GetProtocol then answers null too, and a load leaves the attribute set empty.
    std::shared_ptr<CConnection> port;
    std::string name;

    std::shared_ptr<CConnection> GetPort() const override { return port; }
    const SSerialProtocolInfo* GetProtocol() const override { return port ? port->GetProtocol() : nullptr; }
    std::string GetName() const override { return name; }
};

// Gives each test a connection that already has its port in the store, and an editor on it. There
// is no open configuration until OpenConfiguration is called, so a test that needs the
// configuration subkey calls that first.
class ConnectionAttributesTest : public comm_test::SettingsFixture
{
protected:
    static constexpr const char* kKeyName = "X-Switch-Dummy on Virtual 1";

    ConnectionAttributesTest()
    {
        // The source reads m_Identity at each call, so a configuration opened later in the test is
        // seen without setting the source again.
        m_Previous = SetConfigurationIdentitySource([this] { return m_Identity; });
        // Written before Initialize_Entry, so that the key exists when the connection is made from
        // its name.
        Store().SetString(Key(), "Port", "Virtual 1");
        m_Editor.port = CConnection::Initialize_Entry(kKeyName);
        m_Editor.name = kKeyName;
    }
    // The source set in the constructor captures this fixture and must not stay in place after the
    // fixture is gone.
    ~ConnectionAttributesTest() override { SetConfigurationIdentitySource(m_Previous); }

    static std::string Key() { return ConnectionKeyPath(kKeyName); }
    // Dereferences the identity, so it may only be called after OpenConfiguration.
    std::string ConfigKey() const { return Key() + "\\" + ConfigurationSubkeyName(*m_Identity); }
    void OpenConfiguration() { m_Identity = platform::ParseGuid("{11111111-2222-4333-8444-555555555555}"); }

    // A missing attribute fails the test with its name but does not stop it; the caller then
    // compares an unreliable text.
    std::string Text(std::string_view name)
    {
        std::string text;
        EXPECT_TRUE(m_Editor.GetAttribute(name, text)) << name;
        return text;
    }

    TestEditor m_Editor;
    std::optional<platform::Guid> m_Identity;
    ConfigurationIdentitySource m_Previous;
};

TEST_F(ConnectionAttributesTest, ConnectionWideNumberLoadsStarredAndSavesAsNumber)
{
    Store().SetDword(Key(), "Slot", 3);
    m_Editor.LoadAttributes();
    EXPECT_EQ(Text("*Slot"), "#3");

    // The setter takes the name without the star; the last argument, true, makes it the
    // connection-wide "Slot" that was loaded as "*Slot". The save must turn its text back into a
    // dword, not store "#4" as a string.
    m_Editor.SetAttributeInt("Slot", 4, true);
    m_Editor.SaveToRegistry();
    EXPECT_EQ(Store().GetValue(Key(), "Slot"), SettingValue::Dword(4));
}

// Both keys hold the same name with different values, so the text read after the load shows which
// one won.
TEST_F(ConnectionAttributesTest, PerConfigurationValueWinsAndIsSavedOnlyThere)
{
    OpenConfiguration();
    Store().SetString(Key() + "\\Layer-00", "Local", "False");
    Store().SetString(ConfigKey() + "\\Layer-00", "Local", "True");
    m_Editor.SetPerConfiguration();
    m_Editor.LoadAttributes();
    EXPECT_EQ(Text("Layer-00/Local"), "True");

    m_Editor.SetAttributeBool("Layer-00/Local", false, false);
    m_Editor.SaveToRegistry();
    EXPECT_EQ(Store().GetString(ConfigKey() + "\\Layer-00", "Local"), "False");
    EXPECT_EQ(Store().GetString(Key() + "\\Layer-00", "Local"), "False");  // untouched original
    // Both keys hold "False" by now, so the check above cannot tell an untouched value from a
    // rewritten one. With "Other" in the connection key, a second save that wrote there would
    // show.
    Store().SetString(Key() + "\\Layer-00", "Local", "Other");
    m_Editor.SaveToRegistry();
    EXPECT_EQ(Store().GetString(Key() + "\\Layer-00", "Local"), "Other");
}

TEST_F(ConnectionAttributesTest, FallBackFindsTheConnectionWideValue)
{
    OpenConfiguration();
    Store().SetDword(Key(), "Slot", 7);
    m_Editor.SetPerConfiguration();
    m_Editor.LoadAttributes();

    int32_t slot = 0;
    bool fellBack = false;
    // Without the flag pointer the getter looks for the configuration's own value only. Passing
    // the pointer allows the connection-wide value 7 as an answer and reports that it was used.
    EXPECT_FALSE(m_Editor.GetAttributeInt("Slot", slot));
    EXPECT_TRUE(m_Editor.GetAttributeInt("Slot", slot, &fellBack));
    EXPECT_EQ(slot, 7);
    EXPECT_TRUE(fellBack);

    Store().SetDword(ConfigKey(), "Slot", 9);
    m_Editor.LoadAttributes();
    // Reset because the test asks only that a direct hit does not set the flag, not that the
    // getter clears it.
    fellBack = false;
    EXPECT_TRUE(m_Editor.GetAttributeInt("Slot", slot, &fellBack));
    EXPECT_EQ(slot, 9);
    EXPECT_FALSE(fellBack);
}

// The lengths go past common limits: 70000 does not fit in 16 bits, nor 300 in 8, so a shortened
// length would show as a cut text or name. "#abc" and "#12" look alike but must be stored as a
// string and as a number.
TEST_F(ConnectionAttributesTest, TextsSurviveSaveAndLoadUnchanged)
{
    const std::string longText(70000, 'v');
    const std::string longName(300, 'n');
    m_Editor.SetAttribute("Label", "#abc", true);
    m_Editor.SetAttribute("Count", "#12", true);
    m_Editor.SetAttribute("Lines", "a\rb", true);
    m_Editor.SetAttribute(longName, longText, true);
    m_Editor.SaveToRegistry();
    EXPECT_EQ(Store().GetValue(Key(), "Count"), SettingValue::Dword(12));
    EXPECT_EQ(Store().GetMultiString(Key(), "Lines"), (std::vector<std::string>{"a", "b"}));

    // A fresh editor starts with no attributes of its own, so what it returns can only come from
    // the store and not from the memory of the editor that saved.
    TestEditor reread;
    reread.port = m_Editor.port;
    reread.name = m_Editor.name;
    reread.LoadAttributes();
    std::string text;
    EXPECT_TRUE(reread.GetAttribute("*Label", text));
    EXPECT_EQ(text, "#abc");
    EXPECT_TRUE(reread.GetAttribute("*Count", text));
    EXPECT_EQ(text, "#12");
    EXPECT_TRUE(reread.GetAttribute("*Lines", text));
    EXPECT_EQ(text, "a\rb");
    EXPECT_TRUE(reread.GetAttribute("*" + longName, text));
    EXPECT_EQ(text, longText);
}

// The names are skipped whatever their case and also inside a subkey, as "Sub\PORT" shows. The
// unnamed default value of a key is left out as well.
TEST_F(ConnectionAttributesTest, ConnectionValuesPortAndNameAreNeverAttributes)
{
    Store().SetString(Key(), "name", "Router");
    Store().SetString(Key() + "\\Sub", "PORT", "x");
    Store().SetString(Key(), "", "default value");
    Store().SetString(Key(), "Kept", "yes");
    m_Editor.LoadAttributes();
    EXPECT_EQ(Text("*Kept"), "yes");
    std::string text;
    for (const char* name : {"*Port", "*name", "Sub/PORT", "*", ""})
        EXPECT_FALSE(m_Editor.GetAttribute(name, text)) << name;
    // The exact count catches a skipped value that came in under a spelling the loop does not ask
    // for.
    EXPECT_EQ(m_Editor.GetCount(), 2u);  // "*Kept" and the connection's "*GUID"
}

// "Stale" is set first, so a load that merely returned early without a connection would fail here:
// the old entries have to go.
TEST_F(ConnectionAttributesTest, WithoutConnectionRecordTheSetIsEmpty)
{
    m_Editor.SetAttribute("Stale", "1", false);
    m_Editor.port = nullptr;
    m_Editor.LoadAttributes();
    EXPECT_EQ(m_Editor.GetCount(), 0u);
}

// Clearing keeps the entry with an empty text instead of removing it. That entry carries the
// deletion to the next save; until then the stored value stays.
TEST_F(ConnectionAttributesTest, ClearedAttributeDeletesItsValueOnSave)
{
    Store().SetString(Key(), "Gone", "x");
    m_Editor.LoadAttributes();
    m_Editor.ClearAttribute("*Gone");
    std::string text;
    EXPECT_TRUE(m_Editor.GetAttribute("*Gone", text));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(Store().ValueExists(Key(), "Gone"));
    m_Editor.SaveToRegistry();
    EXPECT_FALSE(Store().ValueExists(Key(), "Gone"));
}

// The editor never loads "Old", yet the save removes it, so the subkey ends up with the editor's
// attributes and nothing else. The second save must find the set still complete, or "New" would be
// lost.
TEST_F(ConnectionAttributesTest, PerConfigurationSaveRewritesTheSubkeyWhole)
{
    OpenConfiguration();
    Store().SetString(ConfigKey(), "Old", "x");
    m_Editor.SetPerConfiguration();
    m_Editor.SetAttribute("New", "y", false);
    m_Editor.SaveToRegistry();
    m_Editor.SaveToRegistry();
    EXPECT_EQ(Store().ValueNames(ConfigKey()), std::vector<std::string>{"New"});
}

// "TRUE" counts as true in any case, and "#00" reads as false. 0xFFFFFFF0 lies above the signed
// range and must come back unchanged through the unsigned getter. A text that is no number makes
// GetAttributeInt return false rather than deliver 0.
TEST_F(ConnectionAttributesTest, TypedGettersReadTheTextForms)
{
    m_Editor.SetAttributeRSN("Target", RSN(0x1234), false);
    m_Editor.SetAttribute("Flag", "TRUE", false);
    m_Editor.SetAttribute("Zero", "#00", false);
    m_Editor.SetAttributeValue("Big", 0xFFFFFFF0u, false);
    RSN rsn;
    EXPECT_TRUE(m_Editor.GetAttributeRSN("Target", rsn));
    EXPECT_EQ(rsn, RSN(0x1234));
    bool flag = false;
    EXPECT_TRUE(m_Editor.GetAttributeBool("Flag", flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(m_Editor.GetAttributeBool("Zero", flag));
    EXPECT_FALSE(flag);
    uint32_t big = 0;
    EXPECT_TRUE(m_Editor.GetAttributeValue("Big", big));
    EXPECT_EQ(big, 0xFFFFFFF0u);
    int32_t number = 0;
    EXPECT_FALSE(m_Editor.GetAttributeInt("Flag", number));
}

TEST_F(ConnectionAttributesTest, ItemSideReaderSeesWhatTheEditorSaved)
{
    // The port items read the connection key without stars and the configuration subkey over
    // it, through the same reader.
    OpenConfiguration();
    m_Editor.SetPerConfiguration();
    // One name is set in both scopes. The two entries must stay apart in the editor, or the save
    // would write the same number to both keys.
    m_Editor.SetAttributeInt("Tcp Retry Timer", 5000, true);
    m_Editor.SetAttributeInt("Tcp Retry Timer", 2000, false);
    m_Editor.SetAttribute("Layer-01/Local", "True", false);
    m_Editor.SaveToRegistry();

    std::map<std::string, std::string> seen;
    auto sink = [&](const std::string& name, const std::string& text) { seen[name] = text; };
    SAttributeReadRules rules;
    // The configuration subkey lies below the connection key, so without this rule the first read
    // would go down into it too.
    rules.skipConfigurationSubkeys = true;
    ReadSettingsKeyAsAttributes(Store(), Key(), "", rules, sink);
    EXPECT_EQ(seen["Tcp Retry Timer"], "#5000");
    // The sink overwrites by name, so reading the configuration subkey last is what lets 2000
    // replace 5000.
    ReadSettingsKeyAsAttributes(Store(), ConfigKey(), "", SAttributeReadRules{}, sink);
    EXPECT_EQ(seen["Tcp Retry Timer"], "#2000");
    EXPECT_EQ(seen["Layer-01/Local"], "True");
}

// Connections kept at the store's root by earlier builds move below the application's key
// once, values and subkeys whole; one already there stays as it is.
TEST_F(ConnectionAttributesTest, ConnectionsAtTheOldPlaceMoveBelowTheApplicationKeyOnce)
{
    Store().SetString("Connections\\Router A", "Port", "COM1");
    Store().SetDword("Connections\\Router A", "Tcp Retry Timer", 2000);
    Store().SetString("Connections\\Router A\\Layer-01", "Local", "True");
    Store().SetString("Connections\\Router B", "Port", "old");
    const std::vector<std::string> before = Store().SubkeyNames("Connections");  // the fixture's too
    // Has to follow the seeding above: the fixture's connection was written through
    // ConnectionKeyPath, which points below the new root from here on.
    SetSettingsRoot("Vendor\\Product");
    Store().SetString("Vendor\\Product\\Connections\\Router B", "Port", "new");
    EXPECT_EQ(ConnectionKeyPath("Router A"), "Vendor\\Product\\Connections\\Router A");

    // Counted from the list taken before, so the test need not know which connections the fixture
    // made. Router B is not counted, as its new key exists; its old key is dropped all the same,
    // and "new" stays.
    EXPECT_EQ(MoveConnectionsToSettingsRoot(Store()), static_cast<int>(before.size()) - 1) << "all but Router B";
    EXPECT_FALSE(Store().KeyExists("Connections"));
    EXPECT_EQ(Store().GetString(ConnectionKeyPath("Router A"), "Port", ""), "COM1");
    EXPECT_EQ(Store().GetDword(ConnectionKeyPath("Router A"), "Tcp Retry Timer", 0), 2000u);
    EXPECT_EQ(Store().GetString(ConnectionKeyPath("Router A") + "\\Layer-01", "Local", ""), "True");
    EXPECT_EQ(Store().GetString(ConnectionKeyPath("Router B"), "Port", ""), "new");

    EXPECT_EQ(MoveConnectionsToSettingsRoot(Store()), 0) << "nothing left at the old place";
    // Looks again after ReopenStore, so the move must have reached the stored data. The list
    // equals the old one because Router B is at the new place too.
    ReopenStore();
    EXPECT_EQ(Store().SubkeyNames(ConnectionsKeyPath()), before);
}

// The communication numbers an earlier build kept in "Settings" at the store's root move below
// the application's key once; a value already there wins.
TEST_F(ConnectionAttributesTest, CommunicationSettingsAtTheOldPlaceMoveBelowTheApplicationKeyOnce)
{
    Store().SetDword("Settings", "IoThreads", 4);
    Store().SetDword("Settings", "Output Queue Limit (KB)", 256);
    Store().SetDword("Settings", "Inbound Idle Timeout (s)", 30);
    EXPECT_EQ(MoveCommunicationSettingsToSettingsRoot(Store()), 0) << "the root is the store's root";
    // While the root is the store's root, the old and the new place are the same key, so a move
    // that cleaned up its source would delete the settings.
    EXPECT_TRUE(Store().KeyExists("Settings"));

    SetSettingsRoot("Vendor\\Product");
    // This 2 stands against the 4 at the old place. Of three values two move, and the function
    // returns that number of values, where the move of connections counts keys.
    Store().SetDword("Vendor\\Product\\Settings", "IoThreads", 2);
    EXPECT_EQ(MoveCommunicationSettingsToSettingsRoot(Store()), 2) << "all but IoThreads";
    EXPECT_FALSE(Store().KeyExists("Settings"));
    // Taken after SetSettingsRoot, as the path depends on the root.
    const std::string moved = SettingsSectionPath("Settings");
    EXPECT_EQ(Store().GetDword(moved, "IoThreads", 0), 2u);
    EXPECT_EQ(Store().GetDword(moved, "Output Queue Limit (KB)", 0), 256u);
    EXPECT_EQ(Store().GetDword(moved, "Inbound Idle Timeout (s)", 0), 30u);
    EXPECT_EQ(MoveCommunicationSettingsToSettingsRoot(Store()), 0) << "nothing left at the old place";
    ReopenStore();
    EXPECT_EQ(Store().GetDword(moved, "Output Queue Limit (KB)", 0), 256u);
}

// Names with a subkey carry no star, so the name alone does not tell which key a value came from.
// The save has to go by where each one was loaded.
TEST_F(ConnectionAttributesTest, NestedConnectionWideNamesGoBackToTheConnectionKey)
{
    OpenConfiguration();
    Store().SetString(Key() + "\\frames", "Frame 1", "10.0.0.1");
    Store().SetString(Key() + "\\Inbound: 3", "Signal", "a1");
    Store().SetString(ConfigKey() + "\\Layer-00", "Associated 0", "b2");
    m_Editor.SetPerConfiguration();
    m_Editor.LoadAttributes();
    EXPECT_EQ(Text("frames/Frame 1"), "10.0.0.1");
    // The last argument asks for the configuration, but this value was loaded from the connection
    // key and goes back there. Only a name that is new to the set follows the argument.
    m_Editor.SetAttribute("frames/Frame 1", "10.0.0.2", false);
    m_Editor.SetAttribute("Layer-00/Local", "True", false);  // new: per configuration
    m_Editor.SaveToRegistry();

    EXPECT_EQ(Store().GetString(Key() + "\\frames", "Frame 1"), "10.0.0.2");
    EXPECT_EQ(Store().GetString(Key() + "\\Inbound: 3", "Signal"), "a1");
    // A copy in the configuration subkey would win over the connection's value at the next load
    // and hide later edits of it.
    EXPECT_FALSE(Store().KeyExists(ConfigKey() + "\\frames"));
    EXPECT_FALSE(Store().KeyExists(ConfigKey() + "\\Inbound: 3"));
    // The subkey is rewritten whole, so this value survives only because the load had brought it
    // into the set.
    EXPECT_EQ(Store().GetString(ConfigKey() + "\\Layer-00", "Associated 0"), "b2");
    EXPECT_EQ(Store().GetString(ConfigKey() + "\\Layer-00", "Local"), "True");

    // A later edit of the connection-wide value is what the next load sees.
    Store().SetString(Key() + "\\frames", "Frame 1", "10.0.0.3");
    TestEditor reread;
    reread.port = m_Editor.port;
    reread.name = m_Editor.name;
    reread.SetPerConfiguration();
    reread.LoadAttributes();
    std::string text;
    EXPECT_TRUE(reread.GetAttribute("frames/Frame 1", text));
    EXPECT_EQ(text, "10.0.0.3");
}

// This store needs only a key name and a settings store, no connection object. SaveToRegistry
// returns an error, so false means that it succeeded.
TEST_F(ConnectionAttributesTest, NamedStoreWritesThroughTheSameWriter)
{
    CNamedConnectionAttributes named(kKeyName, &Store());
    named.SetAttribute("Layer-01/Associated 0", "00000000000000a1", false);
    named.SetAttributeValue("Layer-01/Delay", 250, false);
    EXPECT_FALSE(named.SaveToRegistry());
    EXPECT_EQ(Store().GetString(Key() + "\\Layer-01", "Associated 0"), "00000000000000a1");
    EXPECT_EQ(Store().GetValue(Key() + "\\Layer-01", "Delay"), SettingValue::Dword(250));
    // A path gives a name only when it is the connection key itself; a subkey of it or a key
    // elsewhere gives an empty text.
    EXPECT_EQ(ConnectionKeyNameOfPath(Key()), kKeyName);
    EXPECT_EQ(ConnectionKeyNameOfPath(Key() + "\\Layer-01"), "");
    EXPECT_EQ(ConnectionKeyNameOfPath("Settings"), "");
}

}  // namespace
