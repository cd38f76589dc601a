/*
 * Tests the set-up path of a connection, from port text to stored key to live object, together
 * with the value checks of the settings pages. The fixture-based tests write a key through the
 * setup writer, build a CConnection from that key, and then read the store back to see what was
 * saved. The page tests work on plain structs and need no store. Order matters in the store tests:
 * the key must be written before Initialize_Entry is called, and a refused write is followed by a
 * look at the old value, which has to be still there.
 */
#include "comm/connection_setup.h"

#include <gtest/gtest.h>

#include "comm/comm_test_support.h"
#include "comm/configured_connections.h"
#include "comm/protocol_table.h"

namespace {

class ConnectionSetupTest : public comm_test::SettingsFixture
{
};

TEST(ConnectionSetup, PortTextsAndNames)
{
    struct SCase
    {
        const char* port;
        bool serial;
        EConnectionPageSet pages;
    };
    const SCase cases[] = {
        {"COM3", true, EConnectionPageSet::Serial},
        {"ttyUSB0", true, EConnectionPageSet::Serial},
        {"/dev/ttyS1", true, EConnectionPageSet::Serial},
        {"10.0.0.5:2000 (TCP)", false, EConnectionPageSet::Network},
        {"10.0.0.5:9000 (UDP)", false, EConnectionPageSet::Network},
        {":8000 (TCP)", false, EConnectionPageSet::None},
        {"Virtual 3", false, EConnectionPageSet::None},
    };
    for (const SCase& c : cases)
    {
        EXPECT_EQ(IsSerialPortText(c.port), c.serial) << c.port;
        EXPECT_EQ(PageSetOfPortText(c.port), c.pages) << c.port;
    }
    // The port becomes part of the name for TSL-UMDs but not for CommTrace, so CommTrace has the
    // same name on every port. Without a protocol the name is empty.
    EXPECT_EQ(BuildConnectionName(FindProtocol("TSL-UMDs"), "COM3"), "TSL-UMDs on COM3");
    EXPECT_EQ(BuildConnectionName(FindProtocol("CommTrace"), "COM3"), "CommTrace");
    EXPECT_EQ(BuildConnectionName(nullptr, "COM3"), "");
}

TEST_F(ConnectionSetupTest, NewConnectionWritesItsKeyInOneSave)
{
    // The carriage return separates vendor and model. It is displayed as " - " and stored as a
    // multi-string with two entries.
    CConnectionSetupWriter writer(FindProtocol("TSL-UMDs"), "COM3", "TSL\rUMD Protocol V3.1");
    writer.SetComment("Studio A monitors");
    // The leading asterisk is not part of the stored value name: the attribute is read back below
    // as "Slow".
    writer.SetAttributeInt("*Slow", 1, false);
    EXPECT_FALSE(writer.IsNetworkPort());
    EXPECT_EQ(writer.GetTypeDisplay(), "TSL - UMD Protocol V3.1");
    std::string message;
    ASSERT_TRUE(writer.Write(&message)) << message;
    const std::string key = ConnectionKeyPath("TSL-UMDs on COM3");
    EXPECT_EQ(writer.GetName(), "TSL-UMDs on COM3");
    // The stored "Name" value is a display text and differs from the key name, which is "TSL-UMDs
    // on COM3".
    EXPECT_EQ(Store().GetString(key, "Name"), "UMDs - TSL");
    EXPECT_EQ(Store().GetString(key, "Port"), "COM3");
    EXPECT_EQ(Store().GetMultiString(key, "Type"), (std::vector<std::string>{"TSL", "UMD Protocol V3.1"}));
    EXPECT_EQ(Store().GetString(key, "Comment"), "Studio A monitors");
    EXPECT_EQ(Store().GetValue(key, "Slow"), platform::SettingValue::Dword(1));

    // The communication core builds the connection from that key.
    auto connection = CConnection::Initialize_Entry("TSL-UMDs on COM3");
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->GetPort(), "COM3");
    EXPECT_EQ(connection->GetComment(), "Studio A monitors");

    // Editing it later keeps what the edit does not touch.
    CConnectionSetupWriter edit(connection);
    EXPECT_EQ(edit.GetName(), "TSL-UMDs on COM3");
    edit.SetComment("Studio B");
    ASSERT_TRUE(edit.Write(&message)) << message;
    EXPECT_EQ(Store().GetString(key, "Comment"), "Studio B");
    EXPECT_EQ(connection->GetComment(), "Studio B");
    EXPECT_EQ(Store().GetValue(key, "Slow"), platform::SettingValue::Dword(1));
}

TEST_F(ConnectionSetupTest, ProtocolWithoutPortFlagNeverTakesAnotherPortsKey)
{
    CConnectionSetupWriter first(FindProtocol("CommTrace"), "ttyS0", "TQZ\rCommTrace");
    ASSERT_TRUE(first.Write());
    EXPECT_EQ(Store().GetString(ConnectionKeyPath("CommTrace"), "Port"), "ttyS0");

    // Both writers arrive at the key "CommTrace", because the name carries no port. The second
    // write must fail and name the port that holds the key, and the stored port must stay ttyS0.
    CConnectionSetupWriter second(FindProtocol("CommTrace"), "ttyS1", "TQZ\rCommTrace");
    std::string message;
    EXPECT_FALSE(second.Write(&message));
    EXPECT_NE(message.find("exists already on ttyS0"), std::string::npos) << message;
    EXPECT_EQ(Store().GetString(ConnectionKeyPath("CommTrace"), "Port"), "ttyS0");

    CConnectionSetupWriter none(nullptr, "ttyS1", "");
    EXPECT_FALSE(none.Write(&message));
}

TEST(ConnectionSetup, PortSettingsPage)
{
    SPortSettingsPage page;
    // An empty stored text means that the protocol default applies: the page starts with the
    // default ticked and its choices locked, and Take leaves it that way.
    page.Open("COM3", "38400,E,8,1", "");
    EXPECT_TRUE(page.useDefault);
    EXPECT_FALSE(page.AreChoicesEnabled());
    ASSERT_TRUE(page.Take());
    EXPECT_TRUE(page.useDefault);  // nothing stored

    // A stored text wins over the default. "38400,E,8,1" selects parity entry 2, data bits entry 3
    // and stop bits entry 0; moving parity to entry 0 turns the text into "38400,N,8,1".
    page.Open("COM3", "9600,N,8,1", "38400,E,8,1");
    EXPECT_FALSE(page.useDefault);
    EXPECT_EQ(std::string(kPortSettingsBaudEntries[static_cast<size_t>(page.baudIndex)]), "38400");
    EXPECT_EQ(page.parityIndex, 2);
    EXPECT_EQ(page.dataBitsIndex, 3);
    EXPECT_EQ(page.stopBitsIndex, 0);
    page.parityIndex = 0;
    ASSERT_TRUE(page.Take());
    EXPECT_EQ(page.text, "38400,N,8,1");

    struct SCase
    {
        const char* text;
        const char* baudEntry;
        const char* back;
    };
    // Some list entries end in a blank, such as "110 ". The lookup must find them from the plain
    // number, and the text built by Take must not contain the blank.
    const SCase cases[] = {{"110,N,8,1", "110 ", "110,N,8,1"},
                           {"14400,O,7,2", "14400 ", "14400,O,7,2"},
                           {"76800,M,5,1.5", "76800", "76800,M,5,1.5"},
                           {"115200,S,6,1", "115200", "115200,S,6,1"}};
    for (const SCase& c : cases)
    {
        page.Open("COM1", "9600,N,8,1", c.text);
        ASSERT_GE(page.baudIndex, 0) << c.text;
        EXPECT_STREQ(kPortSettingsBaudEntries[static_cast<size_t>(page.baudIndex)], c.baudEntry);
        ASSERT_TRUE(page.Take()) << c.text;
        EXPECT_EQ(page.text, c.back);
    }
    page.Open("COM1", "9600,N,8,1", "31250,N,8,1");  // a rate not offered: no selection
    EXPECT_EQ(page.baudIndex, -1);
    std::string message;
    EXPECT_FALSE(page.Take(&message));
    EXPECT_FALSE(message.empty());
    // Going back to the default replaces the text and restores a valid baud selection, so the page
    // recovers from a rate it could not show.
    page.SetUseDefault(true);
    EXPECT_EQ(page.text, "9600,N,8,1");
    EXPECT_GE(page.baudIndex, 0);
}

TEST(ConnectionSetup, TcpAndControlPagesCheckTheirRanges)
{
    STcpSettingsPage tcp;
    // 5 is 1 + 4, so two of the option flags are set. They come back as retry and idle disconnect,
    // and GetOptions must pack them into the same number.
    tcp.SetOptions(5);
    EXPECT_TRUE(tcp.retry);
    EXPECT_TRUE(tcp.idleDisconnect);
    EXPECT_FALSE(tcp.retryLimitOn);
    EXPECT_FALSE(tcp.IsRetryLimitEnabled());
    EXPECT_EQ(tcp.GetOptions(), 5u);
    EXPECT_TRUE(tcp.Validate());
    std::string message;
    tcp.idleTimeMs = 500;
    EXPECT_FALSE(tcp.Validate(&message));
    EXPECT_NE(message.find("idle time"), std::string::npos);
    // The previous field is moved to its new value before the next one is made bad, so that each
    // refusal points at one field. The limit of 0 is refused even though retryLimitOn is still
    // clear.
    tcp.idleTimeMs = 1000;
    tcp.retryIntervalMs = 9;
    EXPECT_FALSE(tcp.Validate());
    tcp.retryIntervalMs = 10;
    tcp.retryLimit = 0;
    EXPECT_FALSE(tcp.Validate());

    SMiscSettingsPage misc;
    // The GPI number counts only while its box is ticked: 0 passes with gpiOn clear and fails once
    // it is set, while 65535 passes.
    misc.statusGpi = 0;
    EXPECT_TRUE(misc.Validate());
    misc.gpiOn = true;
    EXPECT_FALSE(misc.Validate());
    misc.statusGpi = 65535;
    EXPECT_TRUE(misc.Validate());
    misc.gpoOn = true;
    misc.enableGpo = 70000;
    EXPECT_FALSE(misc.Validate());
    // Clearing the box makes the getter return 0 although the field still holds 70000. The ticked
    // GPI keeps its 65535.
    misc.gpoOn = false;
    EXPECT_EQ(misc.GetEnableGpo(), 0u);
    EXPECT_EQ(misc.GetStatusGpi(), 65535u);
}

TEST_F(ConnectionSetupTest, SettingsApplyToTheConnectionInOneWrite)
{
    CConnectionSetupWriter writer(FindProtocol("TSL-50-UMDs"), "127.0.0.1:9000 (UDP)", "TSL\rUMD Protocol V5.0");
    ASSERT_TRUE(writer.Write());
    auto connection = CConnection::Initialize_Entry(writer.GetName());
    ASSERT_TRUE(connection);

    CConnectionSettings settings(connection);
    EXPECT_EQ(settings.GetPageSet(), EConnectionPageSet::Network);
    settings.GetTcpSettings().SetOptions(5);
    settings.GetTcpSettings().idleTimeMs = 5000;
    settings.GetMiscSettings().trace = true;
    settings.GetMiscSettings().gpiOn = true;
    settings.GetMiscSettings().statusGpi = 12;
    settings.GetMiscSettings().enableGpo = 44;  // check box clear: stored as 0
    std::string message;
    ASSERT_TRUE(settings.Apply(&message)) << message;
    const std::string key = connection->GetRegistryKey();
    EXPECT_EQ(Store().GetValue(key, "Tcp Options"), platform::SettingValue::Dword(5));
    EXPECT_EQ(Store().GetValue(key, "Tcp Disconnect Timeout"), platform::SettingValue::Dword(5000));
    EXPECT_EQ(Store().GetValue(key, "Status GPI"), platform::SettingValue::Dword(12));
    EXPECT_EQ(Store().GetValue(key, "Enable GPO"), platform::SettingValue::Dword(0));
    EXPECT_TRUE(connection->IsTrace());

    // A page that fails its check must stop Apply before the store is touched, so the earlier 5000
    // remains.
    settings.GetTcpSettings().idleTimeMs = 500;
    EXPECT_FALSE(settings.Apply(&message));
    EXPECT_EQ(Store().GetValue(key, "Tcp Disconnect Timeout"), platform::SettingValue::Dword(5000));
}

TEST_F(ConnectionSetupTest, SerialSettingsStoreNothingForTheDefault)
{
    CConnectionSetupWriter writer(FindProtocol("TSL-UMDs"), "ttyUSB0", "TSL\rUMD Protocol V3.1");
    ASSERT_TRUE(writer.Write());
    auto connection = CConnection::Initialize_Entry(writer.GetName());
    ASSERT_TRUE(connection);
    CConnectionSettings settings(connection);
    ASSERT_EQ(settings.GetPageSet(), EConnectionPageSet::Serial);
    EXPECT_TRUE(settings.GetPortSettings().useDefault);
    ASSERT_TRUE(settings.Apply());
    // Applying the default leaves no "Port Settings" value behind. Only a deliberate choice is
    // written: unticking the default keeps 38400, 8 and 1, and parity entry 0 changes the rest to
    // N.
    EXPECT_FALSE(Store().GetValue(connection->GetRegistryKey(), "Port Settings"));
    settings.GetPortSettings().SetUseDefault(false);
    settings.GetPortSettings().parityIndex = 0;
    ASSERT_TRUE(settings.Apply());
    EXPECT_EQ(Store().GetString(connection->GetRegistryKey(), "Port Settings"), "38400,N,8,1");
}

}  // namespace
