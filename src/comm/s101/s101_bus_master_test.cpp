// The bus master: drivers by device type, the road of a device from its first answer to a bound
// driver with its registry entry, refreshes, redundancy and configuration events, and what
// becomes of messages that are too short.
#include "comm/s101/s101_bus_master.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "comm/s101/qw15xx_panel.h"
#include "comm/s101/registered_devices.h"
#include "comm/s101/s101_gpio.h"
#include "comm/s101/s101_mpk.h"
#include "comm/s101/s101_mx2.h"
#include "comm/s101/s101_port_server.h"
#include "comm/s101/s101_proxy.h"
#include "comm/s101/s101_proxy_umd.h"
#include "panels/link/panel_link.h"
#include "comm/s101/s101_test_support.h"
#include "core/test_support.h"
#include "panels/model/panel.h"
#include "platform/guid.h"

namespace s101_bus_master_test {

using s101_test::Bytes;
using s101_test::MessagesIn;
using s101_test::ScriptedDevice;

/// a 81 kind number type version name.
Bytes Identification(uint8_t address, uint8_t kind, uint16_t type, uint16_t version = 1, const std::string& name = "Dev",
                     uint16_t number = 0xFFFF)
{
    // The fixed part takes nine bytes: address, command, kind and three 16-bit values. The name
    // follows without a length or terminator, so it ends where the message ends. With the default
    // name the message has 12 bytes.
    Bytes m = {address, 0x81, kind};
    s101::PutU16(m, number);
    s101::PutU16(m, type);
    s101::PutU16(m, version);
    m.insert(m.end(), name.begin(), name.end());
    return m;
}

/// A driver of its own test type that counts what the master asks of it.
class CountingSlave : public CSerial_S101_Slave
{
public:
    // The type lies above those in the driver table test (1401 to 1600). A later registration of a
    // type wins, so reusing one of those would replace the driver that test expects.
    static constexpr uint16_t kType = 1999;
    using CSerial_S101_Slave::CSerial_S101_Slave;
    // This and the next two overrides only count. They don't call the base class, so nothing it
    // does at these points happens for this driver.
    void Reinitialize() override { ++reinitialized; }
    void OnOnline() override { ++online; }
    void OnOffline() override { ++offline; }
    // Records the state first and then passes it on, so the base class still keeps it. A virtual
    // call made inside the base constructor would not arrive here, so the first entry, the 0 the
    // tests expect, comes from a call after construction.
    void SetRedundancyState(uint8_t standby) override
    {
        states.push_back(standby);
        CSerial_S101_Slave::SetRedundancyState(standby);
    }
    bool HandleMessage(uint8_t address, const uint8_t* message, size_t length) override
    {
        messages.emplace_back(message, message + length);
        return CSerial_S101_Slave::HandleMessage(address, message, length);
    }
    int reinitialized = 0;
    int online = 0;
    int offline = 0;
    std::vector<uint8_t> states;
    std::vector<Bytes> messages;
};

// The registration returns void, so the comma operator supplies the true that initialises the
// constant. This ties the call to static initialisation, and the factory is in place before a test
// delivers an identification of this type.
const bool g_CountingRegistered = (RegisterS101SlaveType(CountingSlave::kType, CountingSlave::kType,
                                                         [](CSerial_S101_BusMaster* master, uint8_t address,
                                                            const s101::SIdentification& identification) {
                                                             return std::make_unique<CountingSlave>(master, address,
                                                                                                    identification);
                                                         }),
                                   true);

class S101BusMasterTest : public s101_test::S101Fixture
{
protected:
    /// The device at `address` identifies itself and tells the hardware address
    /// 02-01-00-01-<0x10 + n / 256>-<n % 256> (n below 0x1000).
    void ClaimHardwareAddress(uint8_t address, uint16_t n)
    {
        // The identification has to come first: it creates the driver which then takes the
        // identity from the device information.
        Deliver(Identification(address, 0x00, CountingSlave::kType));
        TellHardwareAddress(address, n);
    }
    void TellHardwareAddress(uint8_t address, uint16_t n)
    {
        // Address, command and six bytes make 8, the shortest message read as a hardware address,
        // and it carries no serial bytes. For n = 0x0FFF the last two bytes are 0x10 + 0x0F = 1f
        // and ff.
        Deliver({address, 0x80, 0x02, 0x01, 0x00, 0x01, static_cast<uint8_t>(0x10 + (n >> 8)), static_cast<uint8_t>(n)});
    }
    static std::string HardwareIdentity(uint16_t n)
    {
        // The text needs 17 characters and the terminator. It must match the master's own
        // spelling, lower-case hex with hyphens, and has no bracketed serial number because the
        // message sends none.
        char text[24];
        std::snprintf(text, sizeof text, "02-01-00-01-%02x-%02x", 0x10 + (n >> 8), n & 0xFF);
        return text;
    }
    size_t RegisteredCount() const
    {
        // Counts the entries in the store itself, whichever bus master wrote them, so entries left
        // by a master that is already gone are included.
        return m_Store->SubkeyNames(m_App.ApplicationKeyPath() + "\\Registered Devices").size();
    }
    // Gives null both for an address without a driver and for a driver of another class.
    CountingSlave* Counting(int address) { return dynamic_cast<CountingSlave*>(m_Master->GetSlave(address)); }
    // An empty result means that the value doesn't exist, which a stored 0 could not be told from
    // otherwise.
    std::optional<uint32_t> Dword(const std::string& key, const char* name) { return m_Store->GetDword(key, name); }
    std::optional<std::string> Text(const std::string& key, const char* name) { return m_Store->GetString(key, name); }
};

TEST_F(S101BusMasterTest, EachDeviceTypeGetsItsDriverAndOthersTheBase)
{
    MakeMaster(0);
    struct Case
    {
        uint16_t type;
        // A reference, since type_info objects can't be copied; those that typeid yields live
        // until the program ends.
        const std::type_info& driver;
    };
    // 1500 and 1599 probe both ends of a range of types with one driver, and 1600, the first type
    // beyond it, gets the base class.
    const Case cases[] = {
        {1401, typeid(CSerial_S101_Slave_GPIO)},
        {1413, typeid(CSerial_S101_Slave_ProxyMPK)},
        {1419, typeid(CSerial_S101_Slave_ProxyMPK_MI3040)},
        {1437, typeid(CSerial_S101_Slave_ProxyRCP)},
        {1417, typeid(CSerial_S101_Slave_VadodOvidad)},
        {1428, typeid(CSerial_S101_Slave_VadodOvidad)},
        {1434, typeid(CSerial_S101_Slave_VadodOvidad)},
        {1416, typeid(CSerial_S101_Slave_tqzPanel)},
        {1402, typeid(CSerial_S101_Slave_MX2)},
        {1408, typeid(CSerial_S101_Slave_MPK)},
        {1415, typeid(CSerial_S101_Slave_ProxyUMD)},
        {1411, typeid(CSerial_S101_Slave_QW15xx)},
        {1429, typeid(CSerial_S101_Slave_QW15xx)},
        {1432, typeid(CSerial_S101_Slave_QW15xx)},
        {1433, typeid(CSerial_S101_Slave_QW15xx)},
        {1500, typeid(CSerial_S101_Slave_QW15xx)},
        {1599, typeid(CSerial_S101_Slave_QW15xx)},
        // Drivers of later parts of the system: the base meanwhile.
        {1403, typeid(CSerial_S101_Slave)},
        {1600, typeid(CSerial_S101_Slave)},
    };
    // The 19 cases take addresses 1 to 19, one each, so an identification finds no earlier driver
    // at its address. 100 and 101 stay free for the standby check below.
    uint8_t address = 1;
    for (const Case& c : cases)
    {
        Deliver(Identification(address, 0x00, c.type));
        CSerial_S101_Slave* slave = m_Master->GetSlave(address);
        ASSERT_NE(slave, nullptr) << c.type;
        // Compares the exact class. A dynamic_cast would also accept a derived driver where the
        // table expects the plain base class.
        EXPECT_EQ(typeid(*slave), c.driver) << c.type;
        EXPECT_EQ(slave->GetDeviceType(), c.type);
        // No time has run since the identification, so the hold-off still has its full length.
        EXPECT_EQ(slave->GetHoldOff(), CSerial_S101_Slave::kHoldOffMs);
        ++address;
    }
    // The starting point for type 1420: none of the types in the table has touched the flag.
    EXPECT_FALSE(m_Master->IsStandby());
    // Type 1420: the master's standby flag is set before the driver is made, the others are not told.
    Deliver(Identification(100, 0x00, CountingSlave::kType));
    Deliver(Identification(101, 0x00, 1420));
    EXPECT_TRUE(m_Master->IsStandby());
    EXPECT_EQ(m_Master->GetSlave(101)->GetRedundancyState(), 1);
    // The single 0 dates from the creation of the driver at 100. A second entry would mean that
    // the change of the flag was passed on to existing drivers.
    EXPECT_EQ(Counting(100)->states, (std::vector<uint8_t>{0}));
}

TEST_F(S101BusMasterTest, AScriptedDeviceIsIdentifiedRegisteredClockedAndBound)
{
    MakeMaster();
    AttachConfiguration();
    test_support::TraceCapture trace;
    ScriptedDevice device;
    const std::string key = DeviceKey("01-02-03-04-05-06 [12345]");
    // Waits for a value in the store instead of a fixed time, because polling, identification and
    // device information must all be through before the entry exists.
    ASSERT_TRUE(Run(20000, &device, [&] { return Dword(key, "Version").has_value(); }));

    EXPECT_EQ(Text(key, "Port"), "Bus");
    EXPECT_EQ(Dword(key, "ID"), 5u);
    EXPECT_EQ(Text(key, "Name"), "Scripted");
    EXPECT_EQ(Dword(key, "Identifier"), 1403u);
    EXPECT_EQ(Dword(key, "Version"), 0x0102u);
    EXPECT_FALSE(Text(key, "GUID")) << "identified by its hardware address";
    EXPECT_EQ(Dword(key, "Status GPI"), 0xFFFFFFFFu) << "written back so that it exists";

    CSerial_S101_Slave* slave = m_Master->GetSlave(5);
    ASSERT_NE(slave, nullptr);
    EXPECT_EQ(slave->GetDeviceNumber(), 5) << "0xFFFF stands for the address";
    // The clock: zone (UTC here) and time of the fake clock.
    ASSERT_TRUE(Run(1000, &device, [&] { return device.Zone() && device.Time(); }));
    EXPECT_EQ(device.Zone()->daylight, 0);
    EXPECT_EQ(device.Zone()->bias, 0);
    ASSERT_TRUE(device.Time());
    EXPECT_EQ(device.Time()->first, 1704067200u);

    // 200 ms after the identification the driver is bound to the loaded configuration.
    ASSERT_TRUE(Run(1000, &device, [&] { return slave->GetMatrix() == &Document(); }));
    const std::string text = trace.Text();
    EXPECT_NE(text.find("Bus-005 - Found: ff,ff, 1403, 0102, \"Scripted\" (Reset Message)"), std::string::npos)
        << text;
    // The device went on being polled through all the runs above, yet one request was enough. A
    // second would show that its first answer had not been taken.
    EXPECT_EQ(device.IdentificationRequests(), 1);
}

TEST_F(S101BusMasterTest, ADeviceWithoutIdentityIsGivenAGuidAndRegisteredUnderIt)
{
    MakeMaster(0);
    ScriptedDevice::SConfig config;
    // Without a hardware address the device has nothing to register under until the master assigns
    // it a GUID.
    config.hardwareAddress.clear();
    config.serial = {0x07};
    ScriptedDevice device(config);
    // The driver appears only after the identification, so the condition must test for null before
    // it asks for the identity.
    ASSERT_TRUE(Run(20000, &device, [&] {
        CSerial_S101_Slave* slave = m_Master->GetSlave(5);
        return slave && slave->HasIdentity();
    }));
    ASSERT_TRUE(device.AssignedGuid());
    std::array<uint8_t, 16> bytes{};
    std::copy_n(device.AssignedGuid()->begin(), 16, bytes.begin());
    const std::string guid = platform::ToString(platform::FromBytes(bytes), true);
    // The single serial byte 07 appears in the key as a decimal number padded to three digits.
    const std::string key = DeviceKey(guid + " [007]");
    EXPECT_EQ(Text(key, "GUID"), guid);
    EXPECT_EQ(Dword(key, "ID"), 5u);
}

// A reset announcement refreshes a known device once its hold-off has run out; a query result
// only restarts the hold-off.
TEST_F(S101BusMasterTest, AResetAnnouncementRefreshesTheDriverAndAQueryResultDoesNot)
{
    MakeMaster(0);
    Deliver(Identification(7, 0x00, CountingSlave::kType, 10, "First", 0xFF03));
    CountingSlave* slave = Counting(7);
    ASSERT_NE(slave, nullptr);
    // 0xFF03 gives 3: with FF in the high byte, the low byte alone is the number. Plain values
    // such as 42 below are taken as they are.
    EXPECT_EQ(slave->GetDeviceNumber(), 3);
    // Creating the driver already counts as one initialisation, so the accepted reset below brings
    // the count to 2.
    EXPECT_EQ(slave->reinitialized, 1);

    Deliver(Identification(7, 0x01, CountingSlave::kType, 11, "During hold-off", 40));
    EXPECT_EQ(slave->GetName(), "First") << "hold-off running: nothing changes";
    // 300 ms is more than the hold-off of 200 ms, so the next message meets a driver whose
    // hold-off has run out.
    Run(300, nullptr);
    Deliver(Identification(7, 0x00, CountingSlave::kType, 12, "Query", 41));
    EXPECT_EQ(slave->GetName(), "First");
    EXPECT_EQ(slave->GetVersion(), 10);
    // The query result left name and version alone but set the hold-off back to its full length.
    // Without the second run below, the reset announcement would fall into it and be ignored like
    // the one before.
    EXPECT_EQ(slave->GetHoldOff(), CSerial_S101_Slave::kHoldOffMs);
    EXPECT_EQ(slave->reinitialized, 1);
    Run(300, nullptr);
    Deliver(Identification(7, 0x01, CountingSlave::kType, 13, "Reset", 42));
    EXPECT_EQ(slave->GetName(), "Reset");
    EXPECT_EQ(slave->GetVersion(), 13);
    EXPECT_EQ(slave->GetDeviceNumber(), 42);
    EXPECT_EQ(slave->reinitialized, 2);
    // Every reset announcement is acknowledged and the device information asked for.
    Run(200, nullptr);
    const std::vector<Bytes> sent = MessagesIn(TakeWritten());
    // Two acknowledgements for two reset announcements: the one that came during the hold-off is
    // answered as well, although it changed nothing in the driver.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), Bytes{7, 0x01, 0x01}), 2);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), Bytes{7, 0x00}), 2);
}

TEST_F(S101BusMasterTest, DeviceNamesAreCutAndCleanedBeforeTheyAreStored)
{
    MakeMaster(0);
    // Two control characters sit among printable text. Each becomes a question mark, while the
    // printable rest of the escape sequence stays, which gives the ten characters compared below.
    std::string name = "Desk\x01\x1b[31m";
    name += std::string(200, 'x');
    Deliver(Identification(8, 0x00, CountingSlave::kType, 1, name));
    const std::string kept = m_Master->GetSlave(8)->GetName();
    EXPECT_EQ(kept.substr(0, 10), "Desk??[31m");
    // The raw name has 210 characters, so it has to be cut. size() counts bytes, which equals code
    // points here because what is kept is plain ASCII.
    EXPECT_EQ(kept.size(), s101::kMaxDeviceNameCodePoints);
    // Windows-1252 becomes UTF-8.
    Deliver(Identification(9, 0x00, CountingSlave::kType, 1, "Caf\xe9"));
    // The single byte E9 becomes the two bytes C3 A9.
    EXPECT_EQ(m_Master->GetSlave(9)->GetName(), "Caf\u00e9");
}

TEST_F(S101BusMasterTest, MessagesShorterThanTheirFieldsAreTracedAndDropped)
{
    MakeMaster(0);
    test_support::TraceCapture trace;
    // One byte short of the nine that the fixed fields need: the version has only its low byte.
    // Neither a driver nor an address flag may result from it.
    Deliver({5, 0x81, 0x00, 0xFF, 0xFF, 0x79, 0x05, 0x01});  // identification of 8 bytes
    EXPECT_EQ(m_Master->GetSlave(5), nullptr);
    EXPECT_EQ(m_Master->GetAddressFlags(5), 0u);
    // A complete identification has to create the driver now, since the checks below read its
    // identity and temperature.
    Deliver(Identification(5, 0x00, 1403));
    ASSERT_NE(m_Master->GetSlave(5), nullptr);
    // Five bytes after the command are one too few for a hardware address, so the driver must stay
    // without identity.
    Deliver({5, 0x80, 1, 2, 3, 4, 5});  // device information of 7 bytes
    EXPECT_FALSE(m_Master->GetSlave(5)->HasIdentity());
    Deliver({5, 0x85});                   // firmware reply without sub-command
    Deliver({5, 0x85, 0x00, 0x12});       // firmware query answer of 4 bytes
    Deliver({5, 0x87, 0x01, 0x00, 0x90});  // temperature of 5 bytes
    EXPECT_EQ(m_Master->GetSlave(5)->GetTemperature(), CSerial_S101_Slave::kNoTemperature);
    // The texts are matched exactly, including the hyphen or the space after "Bus", which differs
    // between the lines.
    const std::string text = trace.Text();
    for (const char* line : {"Bus-005 - Identification of 8 bytes dropped", "Bus-005 - Device information of 7 bytes",
                             "Bus-005 - Firmware reply of 2 bytes dropped", "Bus-005 - Firmware query answer of 4 bytes",
                             "Bus 005 - Temperature report of 5 bytes dropped"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

// Every command of the devices, cut at every length and filled at random, reaches the driver of
// each type without reading past the message (the sanitizers watch).
TEST_F(S101BusMasterTest, EveryCommandCutAtEveryLengthIsHandledSafelyByEveryDriver)
{
    MakeMaster(0);
    AttachConfiguration();
    const uint16_t types[] = {1401, 1413, 1419, 1437, 1417, 1428, 1434, 1403};
    uint8_t address = 10;
    for (uint16_t type : types)
    {
        Deliver(Identification(address, 0x00, type, 800));
        // Ten bytes lie within the 8 to 12 of a hardware address: six for the address and two
        // serial bytes. Each driver therefore has an identity before the cut messages start.
        Deliver({address, 0x80, 1, 2, 3, 4, 5, 6, 0x39, 0x30});
        ++address;
    }
    // A fixed seed produces the same sequence in each run, so a failure can be repeated.
    std::mt19937 random(7);
    // Eleven commands, 21 lengths and eight drivers make 1848 messages. Length 2 is the bare
    // address and command; 22 is the longest device information with a GUID.
    for (int command : {0x80, 0x81, 0x85, 0x87, 0x8F, 0x90, 0x91, 0x92, 0x93, 0x94, 0x9F})
        for (size_t length = 2; length <= 22; ++length)
            for (uint8_t a = 10; a < address; ++a)
            {
                Bytes m(length);
                for (size_t i = 0; i < length; ++i)
                    // Device information keeps one identity (each new one would get its own
                    // settings written): its content is fixed, only its length varies.
                    m[i] = command == 0x80 ? static_cast<uint8_t>(i) : static_cast<uint8_t>(random());
                // Address and command are set after the fill, because the fill has overwritten
                // these two bytes too.
                m[0] = a;
                m[1] = static_cast<uint8_t>(command);
                // The length test must come first: a message of two bytes has no third byte to
                // look at.
                if (command == 0x81 && length > 2 && m[2] == 0x04)
                    m[2] = 0x00;  // no removals: every driver stays for the next round
                Deliver(m);
            }
    // Lets work that the messages have queued or timed run before the test ends, so that it is
    // exercised as well.
    Run(100, nullptr);
    RunQueues();
    // Random identifications carry random types and kinds, yet the count must stay at eight: no
    // driver is lost and none is added at another address.
    EXPECT_EQ(m_Master->GetSlaveCount(), std::size(types));
}

TEST_F(S101BusMasterTest, PrimaryAndSecondaryReachEveryDriver)
{
    MakeMaster(0);
    Deliver(Identification(3, 0x00, CountingSlave::kType));
    Deliver(Identification(4, 0x00, 1401, 800));
    Deliver({4, 0x80, 1, 2, 3, 4, 5, 6});
    test_support::TraceCapture trace;
    // The message goes to address FF, not to one device. The state byte runs opposite to the flag:
    // 00 makes the master standby and 01 makes it primary.
    Deliver({0xFF, 0x8F, 0x04, 0x00});
    EXPECT_TRUE(m_Master->IsStandby());
    Deliver({0xFF, 0x8F, 0x04, 0x01});
    EXPECT_FALSE(m_Master->IsStandby());
    // The leading 0 is the state given at creation; the 1 and the 0 after it are the two messages.
    EXPECT_EQ(Counting(3)->states, (std::vector<uint8_t>{0, 1, 0}));
    const std::string text = trace.Text();
    EXPECT_NE(text.find("Bus ---/--- - Connection Secondary---------"), std::string::npos);
    EXPECT_NE(text.find("Bus ---/--- - Connection Primary ----------"), std::string::npos);
    EXPECT_NE(text.find("Bus 004/004 - Connection: "), std::string::npos) << "the GPIO box traces its state";
    // FF 8F 04 without the state byte changes nothing.
    Deliver({0xFF, 0x8F, 0x04});
    // The master is primary at this point, so taking the absent byte for 00 would switch it to
    // standby and show up here.
    EXPECT_FALSE(m_Master->IsStandby());
}

TEST_F(S101BusMasterTest, ConfigurationEventsReachEveryDriverAndANewDriverWaitsForOne)
{
    MakeMaster(0);
    Deliver(Identification(3, 0x00, CountingSlave::kType));
    CountingSlave* slave = Counting(3);
    // Goes well past the hold-off, so only the absent configuration can keep the driver detached.
    Run(500, nullptr);
    EXPECT_EQ(slave->GetMatrix(), nullptr) << "no configuration loaded: stays detached";
    EXPECT_EQ(slave->online, 0);
    AttachConfiguration();
    // No time is run in between: the hold-off is already over, so attaching the configuration
    // binds the waiting driver.
    EXPECT_EQ(slave->GetMatrix(), &Document());
    EXPECT_EQ(slave->online, 1);
    DetachConfiguration();
    EXPECT_EQ(slave->GetMatrix(), nullptr);
    EXPECT_EQ(slave->offline, 1);
    Run(100, nullptr);
    // Running on after the detach must not bind the driver again, so the count stays at the one
    // earlier attach.
    EXPECT_EQ(slave->online, 1);
}

TEST_F(S101BusMasterTest, AConfiguredSoftwarePanelClaimsTheDeviceWithItsGuid)
{
    MakeMaster(0);
    CPanel* panel = CPanel::CreateNew(Commissioner());
    Root().GetPanels().AddTail(panel);
    const std::string key = panel->GetSoftwarePanelKey();
    const std::optional<platform::Guid> guid = platform::ParseGuid(key);
    // The panel's key has to be the text of a GUID. Its 16 bytes are what the device sends, and
    // the master must get from them back to the same key.
    ASSERT_TRUE(guid);
    const std::array<uint8_t, 16> bytes = platform::ToBytes(*guid);

    test_support::TraceCapture trace;
    Deliver(Identification(6, 0x00, 1416));
    Bytes information = {6, 0x80};
    information.insert(information.end(), bytes.begin(), bytes.end());
    information.push_back(0x01);  // one serial byte: 19 bytes
    Deliver(information);
    EXPECT_EQ(m_Master->GetSlave(6)->GetOverrideIdentity(), key);
    EXPECT_NE(trace.Text().find("Override: " + key), std::string::npos);

    // Any other GUID is the device's own.
    Deliver(Identification(7, 0x00, 1416));
    information[0] = 7;
    // Index 2 is the first GUID byte, after address and command. Flipping one bit gives a GUID
    // that no longer matches the panel's key, with the length unchanged.
    information[2] ^= 0x01;
    Deliver(information);
    EXPECT_TRUE(m_Master->GetSlave(7)->GetOverrideIdentity().empty());
    EXPECT_TRUE(m_Master->GetSlave(7)->HasValidGuid());
}

TEST_F(S101BusMasterTest, ADeviceWithoutIdentityIsAnsweredWithAGuidEvenWithoutDriver)
{
    MakeMaster(0);
    // Device information with nothing after the command says that the device has no identity. No
    // identification came before it, so address 12 has no driver.
    Deliver({12, 0x80});
    Run(100, nullptr);
    const std::vector<Bytes> sent = MessagesIn(TakeWritten());
    ASSERT_EQ(sent.size(), 1u);
    // Address, command and the 16 bytes of a GUID. The same command 00 without further bytes is
    // the request for device information, so the length tells the two apart.
    EXPECT_EQ(sent[0].size(), 18u);
    EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 2), (Bytes{12, 0x00}));
}

}  // namespace s101_bus_master_test

namespace s101_bus_master_test {

// Any peer of the panels port becomes a bus master: one connection claims 240 identities, and
// each used to be written for good.
TEST_F(S101BusMasterTest, AConnectionFromAnyPeerRegistersAtMostItsShareOfDevices)
{
    MakeMaster(0);
    const int listener = 0;
    m_Master->MarkInbound(&listener, 0);  // accepted by a listener, no configured connection
    test_support::TraceCapture trace;
    for (uint16_t address = 0; address < 240; ++address)
        ClaimHardwareAddress(static_cast<uint8_t>(address), address);
    // Addresses 0 to 31 use up the share of 32, and the 208 after them are refused.
    EXPECT_EQ(RegisteredCount(), CSerial_S101_BusMaster::kMaxClaimsPerPeerConnection);
    EXPECT_TRUE(m_Store->KeyExists(DeviceKey(HardwareIdentity(0))));
    EXPECT_FALSE(m_Store->KeyExists(DeviceKey(HardwareIdentity(239))));
    EXPECT_FALSE(m_Master->GetSlave(239)->HasIdentity()) << "a refused identity is not taken";
    const std::string text = trace.Text();
    // One line for all 208 refusals, so a peer can't flood the trace by going on.
    EXPECT_EQ(test_support::CountOccurrences(text, "a connection from a peer registers at most 32 devices"), 1u) << text;

    // A device the connection registered may tell its identity again.
    TellHardwareAddress(5, 5);
    // Address 5 is among the first 32. Its identity is already claimed by this connection, so
    // telling it again needs no further share although the share is used up.
    EXPECT_TRUE(m_Master->GetSlave(5)->HasIdentity());
}

TEST_F(S101BusMasterTest, AConfiguredBusRegistersMoreDevicesThanAPeerConnection)
{
    MakeMaster(0);
    for (uint16_t address = 0; address < 64; ++address)
        ClaimHardwareAddress(static_cast<uint8_t>(address), address);
    // Without the inbound mark the share doesn't apply: 64 is twice what a peer's connection may
    // register.
    EXPECT_EQ(RegisteredCount(), 64u);
}

// Nine short connections of one peer, each claiming new identities: the key stays within
// "Registered Device Limit"; what goes is the entry unseen longest, never a connected device's.
TEST_F(S101BusMasterTest, ShortConnectionsClaimingNewIdentitiesStayWithinTheLimit)
{
    m_App.WriteProfileInt(CApplication::kSettings, "Registered Device Limit", 40);
    MakeMaster(0);
    // 0x0FFF gives the ending 1f-ff. The connections below go up to 8 * 256 + 39 = 0x0827, so they
    // can't hit this identity.
    ClaimHardwareAddress(1, 0x0FFF);  // a device of a configured bus that stays connected
    // Moving the master out keeps it alive, and with it the hold on its device's entry, while the
    // loop puts other masters into the fixture's pointer.
    std::unique_ptr<CSerial_S101_BusMaster> configured = std::move(m_Master);
    test_support::TraceCapture trace;
    const int listener = 0;
    for (uint16_t connection = 0; connection < 9; ++connection)
    {
        MakeMaster(0);
        m_Master->MarkInbound(&listener, 0);
        // Each connection tries 40 identities and gets 32. The first brings the key to 33 entries;
        // from the second on, older ones have to go to stay within 40.
        for (uint16_t address = 0; address < 40; ++address)
            ClaimHardwareAddress(static_cast<uint8_t>(address), static_cast<uint16_t>(connection * 256 + address));
        EXPECT_LE(RegisteredCount(), 40u);
        // The destructor lets the claims go, so these entries may be removed later. If the masters
        // stayed alive, their held entries would pass the limit by the second connection.
        m_Master.reset();  // the peer goes
    }
    // The nine connections registered 9 * 32 = 288 identities. Of the 40 places left, one belongs
    // to the connected device and 32 to the last connection, leaving seven for earlier ones.
    EXPECT_EQ(RegisteredCount(), 40u);
    EXPECT_TRUE(m_Store->KeyExists(DeviceKey(HardwareIdentity(0x0FFF)))) << "a connected device keeps its entry";
    // Address 31 is the last one within the share of the ninth connection.
    EXPECT_TRUE(m_Store->KeyExists(DeviceKey(HardwareIdentity(8 * 256 + 31)))) << "the newest are kept";
    EXPECT_FALSE(m_Store->KeyExists(DeviceKey(HardwareIdentity(0))));
    // The first identity of the first connection. The configured device's entry is older still,
    // but it is held and therefore passed over.
    EXPECT_NE(trace.Text().find("S101: registered device \"02-01-00-01-10-00\" removed, unseen longest "
                                "(\"Registered Device Limit\" 40)"),
              std::string::npos);
    // Has to come before the count below: while this master exists it still holds the identity.
    configured.reset();
    EXPECT_EQ(CRegisteredDevices::Instance().HolderCount(HardwareIdentity(0x0FFF)), 0);
}

}  // namespace s101_bus_master_test
