// The device drivers of the bus: GPIO box (bit maps, inputs, outputs, layout, analog ports),
// MI3040 tally interface, MPK and RCP proxies, port server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/network_transport.h"
#include "comm/s101/s101_gpio.h"
#include "comm/s101/s101_port_server.h"
#include "comm/s101/s101_proxy.h"
#include "comm/s101/s101_test_support.h"
#include "core/test_support.h"
#include "document/gpio_state.h"
#include "engine/queued_gpis.h"
#include "ember/ember_container.h"

namespace s101_devices_test {

using s101_test::Bytes;
using s101_test::MessagesIn;

// Builds a type 0x81 message. Type and version are 16-bit values with the low byte first, and the
// name fills the rest without a terminator or length byte, so the receiver takes its length from
// the message.
Bytes Identification(uint8_t address, uint16_t type, uint16_t version, const std::string& name = "Box")
{
    Bytes m = {address, 0x81, 0x00, 0xFF, 0xFF};
    s101::PutU16(m, type);
    s101::PutU16(m, version);
    m.insert(m.end(), name.begin(), name.end());
    return m;
}

// Shared by all driver tests here. Make brings a device up through the same messages a real one
// would send, Sent and SentCommands look at what the master wrote, and Input and SetOutput stand
// at the document's end of the path.
class S101DevicesTest : public s101_test::S101Fixture
{
protected:
    void SetUp() override
    {
        s101_test::S101Fixture::SetUp();
        MakeMaster(0);
        m_AnswerKnownPolls = true;
    }
    // Returns the driver the master built for the announced type code. The reference points into
    // the current master, so it must be taken again after OnGateway has replaced that master.
    template <class Driver>
    Driver& Make(uint8_t address, uint16_t type, uint16_t version = 1, const std::string& name = "Box")
    {
        Deliver(Identification(address, type, version, name));
        // The identity message: six address bytes, the last of them the bus address, then 0x3039 =
        // 12345 with the low byte first. Those are the parts KeyOf puts together, and the last
        // address byte gives each test device a settings key of its own.
        Deliver({address, 0x80, 1, 2, 3, 4, 5, address, 0x39, 0x30});
        // The cast checks that the type code led to the expected driver class and not merely to
        // some slave.
        auto* driver = dynamic_cast<Driver*>(m_Master->GetSlave(address));
        EXPECT_NE(driver, nullptr);
        Run(300, nullptr);  // the hold-off: bound to a loaded configuration afterwards
        return *driver;
    }
    // Must agree with the identity Make delivers. Address 5 gives "01-02-03-04-05-05 [12345]", and
    // settings stored under another text would not reach the driver.
    std::string KeyOf(uint8_t address) const
    {
        char text[48];
        std::snprintf(text, sizeof text, "01-02-03-04-05-%02x [12345]", address);
        return DeviceKey(text);
    }
    /// The frames written since the last call, after a second more (queued frames leave one a tick).
    std::vector<Bytes> Sent()
    {
        // Time has to pass before the frames are taken, because a queued frame is only written on
        // a later tick.
        Run(1000, nullptr);
        return MessagesIn(TakeWritten());
    }
    /// Those of them that are commands of the device type (a 10 .. a 7F).
    std::vector<Bytes> SentCommands()
    {
        std::vector<Bytes> commands;
        // Looks at the second byte of each message, so every frame must have an address and a
        // type. The range drops polls and other protocol traffic that would make exact comparisons
        // depend on timing.
        for (Bytes& m : Sent())
            if (m[1] >= 0x10 && m[1] < 0x80)
                commands.push_back(std::move(m));
        return commands;
    }
    /// The level of an input GPI; -1 when it has no entry.
    int Input(uint32_t number)
    {
        // The first argument chooses the table: 0 for inputs here, 1 for outputs in SetOutput and
        // in the driver's own lookup. Telling "no entry" from level 0 lets a test see whether a
        // report was applied at all.
        const SGpioState* entry = Document().LookupGpiState(0, number);
        return entry && !entry->IsDummy() ? entry->IsSet() : -1;
    }
    /// Sets GPO levels as the GPIs thread would.
    void SetOutput(uint32_t number, bool level)
    {
        // Each change gets a later time than the one before it, even when a test sets several
        // outputs in a row.
        m_Clock.Advance(1);
        ASSERT_TRUE(QueueGpiChange(nullptr, 1, number, level ? 1 : 0, "test", 0));
        RunQueues();
    }
};

// Checks the two mapping functions alone, without a bus. Cases sit at the ends of blocks and of
// the variant range, where a wrong order of the steps shows first.
TEST(S101GpioMap, BoardVariantsTranslateBitPositions)
{
    // For outputs the count is carried along but not used, since MapGpioOutput takes only the
    // variant and the number.
    struct Case
    {
        bool input;
        uint32_t variant;
        uint32_t count;
        uint32_t k;
        uint32_t position;
    };
    // Worked example for variant 770 with 64 inputs: 16 becomes 48 by the 0x20 swap, 63 by the
    // nibble reversal and 47 by the 0x10 swap. With 16 inputs the first swap falls away and 16
    // gives 31.
    const Case cases[] = {
        // Variant 770 with 64 inputs: each step works on the result of the one before.
        {true, 770, 64, 0, 48},
        {true, 770, 64, 16, 47},
        {true, 770, 16, 0, 0},
        {true, 770, 16, 16, 31},
        // Variant 768 with 16 inputs: table A; with 64 the lower half is reversed first.
        {true, 768, 16, 0, 11},
        {true, 768, 16, 7, 0},
        {true, 769, 64, 0, (0 + 27) ^ 0x20},
        {true, 768, 64, 40, (32 + 12) ^ 0x20},
        // Untranslated boards.
        {true, 767, 64, 5, 5},
        {true, 1024, 64, 5, 5},
        // Outputs.
        {false, 770, 64, 0, 8},
        {false, 770, 64, 8, 0},
        {false, 770, 64, 16, 23},
        {false, 768, 64, 0, 12},
        {false, 768, 64, 32, 32 + 28},
        {false, 768, 64, 95, 12},
        {false, 768, 64, 96, UINT32_MAX},
        {false, 500, 64, 9, 9},
    };
    for (const Case& c : cases)
    {
        const uint32_t position = c.input ? MapGpioInput(c.variant, c.count, c.k) : MapGpioOutput(c.variant, c.k);
        EXPECT_EQ(position, c.position) << (c.input ? "input " : "output ") << c.k << " of variant " << c.variant;
    }
}

// Follows a report from the bus to the GPI table, first with all 64 inputs and then with a shorter
// report.
TEST_F(S101DevicesTest, GpioInputsBecomeGpisAtTheirTranslatedPositions)
{
    AttachConfiguration();
    auto& box = Make<CSerial_S101_Slave_GPIO>(5, 1401, 770);
    EXPECT_EQ(box.GetBoardVariant(), 770u);
    EXPECT_EQ(box.GetImages().inputCount, 64u);
    m_Store->SetDword(KeyOf(5), "Base-Inputs", 100);
    // The base is read from the settings only in Reinitialize, so a value stored after Make has no
    // effect until this call.
    box.Reinitialize();
    // a 91 with eight data bytes: bit 48 (input 0) and bit 47 (input 16) set.
    Bytes report = {5, 0x91, 0, 0, 0, 0, 0, 0x80, 0x01, 0};
    Deliver(report);
    RunQueues();
    EXPECT_EQ(Input(100), 1);
    EXPECT_EQ(Input(116), 1);
    // The first report sets every GPI of the range, also those at 0.
    for (uint32_t n = 100; n < 164; ++n)
        EXPECT_NE(Input(n), -1) << n;
    // Base 100 with 64 inputs ends at 163; the next number must stay untouched.
    EXPECT_EQ(Input(164), -1);

    // Later reports change only what changed; a short report leaves the inputs it does not carry.
    m_Clock.Advance(5);
    // Six data bytes carry bits 0 to 47. Input 16 sits at bit 47 and falls to 0, while input 0
    // keeps the level of the first report.
    Deliver({5, 0x91, 0, 0, 0, 0, 0, 0x00});  // bytes 0..5: input 0 (bit 48) is not in it
    RunQueues();
    EXPECT_EQ(Input(100), 1);
    EXPECT_EQ(Input(116), 0);
}

// An input report needs both a bound configuration and a GPI base in range; this test never
// attaches a configuration.
TEST_F(S101DevicesTest, GpioReportsAreIgnoredWithoutConfigurationOrRange)
{
    auto& box = Make<CSerial_S101_Slave_GPIO>(5, 1401, 500);
    Deliver({5, 0x91, 0xFF, 0xFF});
    RunQueues();
    EXPECT_EQ(Input(0), -1) << "GPI base -1: disabled";
    m_Store->SetDword(KeyOf(5), "Base-Inputs", 10);
    box.Reinitialize();
    // Now the base is valid, so the missing configuration alone must stop the report.
    Deliver({5, 0x91, 0xFF, 0xFF});
    RunQueues();
    EXPECT_EQ(Input(10), -1) << "no configuration bound";
}

// Covers both sides of the queue limit in Tick: changes are gathered into one message, and they
// are held back while frames wait.
TEST_F(S101DevicesTest, GpioOutputsFollowTheGpoRangeWhileTheQueueIsShort)
{
    AttachConfiguration();
    auto& box = Make<CSerial_S101_Slave_GPIO>(5, 1401, 770);
    m_Store->SetDword(KeyOf(5), "Base-Outputs", 200);
    box.Reinitialize();
    // Throws away the frames of the start-up so that the next call returns only output messages.
    Sent();
    SetOutput(200, true);   // output 0 -> bit 8
    SetOutput(216, true);   // output 16 -> 24 -> low nibble reversed -> 31
    // Bit 8 is bit 0 of image byte 1, and bit 23, where output 16 ends up, is bit 7 of image byte
    // 2. With two header bytes in front they show at indexes 3 and 4. Both changes arrive before
    // the next tick, so one message carries them.
    Bytes expected = {5, 0x10, 0x00, 0x01, 0x80, 0x00, 0, 0, 0, 0};
    EXPECT_EQ(Sent(), (std::vector<Bytes>{expected}));

    // Two messages waiting hold the outputs back until at most one waits.
    const Bytes filler = {7, 0x20};
    m_Master->QueueFrame(filler.data(), filler.size(), true);
    m_Master->QueueFrame(filler.data(), filler.size(), true);
    SetOutput(200, false);
    // The long bus time keeps the fillers in the queue during the single tick that follows, so the
    // count of 2 shows that no output message was added.
    m_Master->SetBusTimes(1000, 0);
    m_Master->OnTimer(1);
    EXPECT_EQ(m_Master->GetTransmitCount(), 2u);
    m_Master->SetBusTimes(0, 0);
    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    // Only output 0 was switched off, so byte 3 is cleared while the 0x80 of output 16 stays: each
    // message carries the whole image.
    expected[3] = 0x00;
    // The output message comes last because it was queued only after a filler had left.
    EXPECT_EQ(sent[2], expected);
}

// 300 outputs exceed the 256-bit image and are cut to 256; 32 inputs fit and stay. The stored
// settings must show the limited counts, not the reported ones.
TEST_F(S101DevicesTest, GpioLayoutReportsAreLimitedToTheImages)
{
    auto& box = Make<CSerial_S101_Slave_GPIO>(5, 1401, 770);
    Deliver({5, 0x92, 7, 0x2C, 0x01, 0x20, 0x00});  // 300 outputs, 32 inputs
    EXPECT_EQ(box.GetLayoutCode(), 7);
    EXPECT_EQ(box.GetImages().outputCount, 256u);
    EXPECT_EQ(box.GetImages().inputCount, 32u);
    EXPECT_EQ(m_Store->GetDword(KeyOf(5), "Outputs"), 256u);
    EXPECT_EQ(m_Store->GetDword(KeyOf(5), "Inputs"), 32u);
}

// Version 800 lies in the translated range, but together with the name "GPIO" it becomes variant
// 767, which means straight wiring and 16 inputs and outputs instead of 64.
TEST_F(S101DevicesTest, TheFirstGpioBoardsAreWiredStraight)
{
    auto& box = Make<CSerial_S101_Slave_GPIO>(5, 1401, 800, "GPIO");
    EXPECT_EQ(box.GetBoardVariant(), 767u);
    EXPECT_EQ(box.GetImages().inputCount, 16u);
    EXPECT_EQ(box.GetImages().outputCount, 16u);
    Sent();
    // The capture starts after the first initialisation, so the text holds just the lines of the
    // second one.
    test_support::TraceCapture trace;
    m_Store->SetDword(KeyOf(5), "Base-Inputs", 40);
    box.Reinitialize();
    const std::string text = trace.Text();
    // 16 inputs from base 40 end at 55. The outputs have no base yet and are therefore reported as
    // disabled.
    EXPECT_NE(text.find("Bus-005 - Initialized: GP-I/O - Inputs:  I00040 - I00055"), std::string::npos);
    EXPECT_NE(text.find("Bus-005 - Initialized: GP-I/O - Outputs: Disabled"), std::string::npos);
    // The layout request goes out before the message that ends the initialisation.
    EXPECT_EQ(SentCommands(), (std::vector<Bytes>{{5, 0x12}, {5, 0x11}}));
}

// Runs both directions of the analog ports: a layout report becomes a published tree, and a
// client's parameter becomes a message to the box.
TEST_F(S101DevicesTest, GpioAnalogPortsArePublishedAndClientValuesSent)
{
    s101_test::RecordingHub hub;
    auto& box = Make<CSerial_S101_Slave_GPIO>(5, 1401, 770);
    Sent();
    // a 94 n min max factor value format: port 3, -100..100, factor 10, value 25, "%.1f V".
    Bytes layout = {5, 0x94, 0x83, 0x9C, 0xFF, 0x64, 0x00, 0x0A, 0x00, 0x19, 0x00};
    const std::string format = "%.1f V";
    layout.insert(layout.end(), format.begin(), format.end());
    Deliver(layout);
    ASSERT_FALSE(hub.published.empty());
    const CEmber_Container* analog = hub.published.back().get();
    EXPECT_EQ(analog->GetTagNumber(), CSerial_S101_Slave_GPIO::kAnalogNode);
    // The port byte 0x83 gives node 3, since the driver masks off the top bit.
    const CEmber_Container* port = CEmber_Container::GetChildContainer(analog, 3, kEmberClassContext);
    ASSERT_NE(port, nullptr);
    std::string text;
    EXPECT_TRUE(CEmber_Container::GetChildString(port, eeEmberField_Identifier, kEmberClassApplication, text));
    EXPECT_EQ(text, "Port 03");
    const CEmber_Container* value = CEmber_Container::GetChildContainer(port, 1003, kEmberClassPrivate);
    ASSERT_NE(value, nullptr);
    int32_t number = 0;
    EXPECT_TRUE(CEmber_Container::GetChildInteger(value, eeEmberField_Value, kEmberClassApplication, number));
    EXPECT_EQ(number, 25);
    EXPECT_TRUE(CEmber_Container::GetChildInteger(value, eeEmberField_Minimum, kEmberClassApplication, number));
    // 0x9C 0xFF is 0xFF9C, which only reads as -100 when the limits are taken as signed 16-bit
    // values.
    EXPECT_EQ(number, -100);
    EXPECT_TRUE(CEmber_Container::GetChildString(value, eeEmberField_Format, kEmberClassApplication, text));
    EXPECT_EQ(text, format);

    // A client sets port 3 to -2 and asks for the contents: a 12 and a 13 3 -2.
    CEmber_DynamicContainer request(kEmberClassContext, 1);
    // Nodes created with a parent pointer hang themselves into the request, which then holds the
    // path analog node, port 3, parameter 1003.
    request.AddChild(new CGlow_Special(eeEmberField_GetDirectory));
    auto* node = new CGlow_Node(CSerial_S101_Slave_GPIO::kAnalogNode, &request);
    auto* inner = new CGlow_Node(3, node);
    auto* parameter = new CGlow_Parameter(1003, inner);
    parameter->AddIntegerValue(-2);
    new CGlow_Parameter(1200, inner);  // not an analog port
    CEmber_DynamicContainer answer(kEmberClassContext, 1);
    box.HandleReflectRequest(request, answer);
    // -2 travels as 0xFFFE with the low byte first. The layout request precedes the value because
    // HandleReflectRequest handles the directory command before it walks the analog node.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{5, 0x12}, {5, 0x13, 3, 0xFE, 0xFF}}));
}

// This interface uses no position tables: data bit n is the GPI at base + n, and output n is bit n
// of the output message.
TEST_F(S101DevicesTest, Mi3040InputsAndOutputsAreBitForBit)
{
    AttachConfiguration();
    auto& mi = Make<CSerial_S101_Slave_ProxyMPK_MI3040>(5, 1419);
    // A fresh device: all four settings written; then "Inputs" = 0 counts as 16.
    EXPECT_EQ(m_Store->GetDword(KeyOf(5), "Inputs"), 16u);
    m_Store->SetDword(KeyOf(5), "Inputs", 0);
    m_Store->SetDword(KeyOf(5), "Base-Inputs", 300);
    m_Store->SetDword(KeyOf(5), "Base-Outputs", 400);
    mi.Reinitialize();
    EXPECT_EQ(mi.GetImages().inputCount, 16u);
    test_support::TraceCapture trace;
    // One data byte: at most 8 GPIs however many inputs there are.
    Deliver({5, 0x91, 0x05});
    RunQueues();
    EXPECT_EQ(Input(300), 1);
    EXPECT_EQ(Input(302), 1);
    // 0x05 sets bits 0 and 2. Bit 7 is carried by the byte and gets an entry at level 0, whereas
    // 308 would need a second byte and gets none.
    EXPECT_EQ(Input(307), 0);
    EXPECT_EQ(Input(308), -1);
    EXPECT_NE(trace.Text().find(" <<< I300: 05"), std::string::npos);

    Sent();
    SetOutput(409, true);
    // Output 409 is number 9 from base 400: bit 1 of the second byte, hence 0x02. Sixteen outputs
    // make two data bytes.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{5, 0x10, 0x00, 0x02}}));
    EXPECT_NE(trace.Text().find(" >>> O400: 00,02"), std::string::npos);
}

// Each unit message holds the unit number, the panel, a 32-bit identifier, the mapping and the
// kind, in that order.
TEST_F(S101DevicesTest, ProxyMpkUnitsGetTheirSettingsWithDefaultsForANewDevice)
{
    auto& proxy = Make<CSerial_S101_Slave_ProxyMPK>(5, 1413);
    // A fresh device: twelve units sent as unset, the defaults written.
    std::vector<Bytes> sent = SentCommands();
    // Make does not take the written frames away, so the messages of the first initialisation are
    // still found here.
    ASSERT_EQ(sent.size(), 12u);
    for (int n = 0; n < 12; ++n)
        EXPECT_EQ(sent[n], (Bytes{5, 0x10, static_cast<uint8_t>(n), 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00})) << n;

    m_Store->SetString(KeyOf(5), "Unit 2 Type", "PANEL-LCD");
    m_Store->SetDword(KeyOf(5), "Unit 2 Panel", 7);
    m_Store->SetDword(KeyOf(5), "Unit 2 Mapping", 3);
    proxy.Reinitialize();
    sent = SentCommands();
    ASSERT_EQ(sent.size(), 12u);
    // This kind comes from the default stored during the first initialisation, which the second
    // one reads back.
    EXPECT_EQ(sent[0][9], 1) << "\"Panel\": a panel";
    EXPECT_EQ(sent[2], (Bytes{5, 0x10, 2, 7, 0xFF, 0xFF, 0xFF, 0xFF, 3, 3}));
    for (int n = 4; n < 8; ++n)
    {
        // The default identifiers count up with the unit: unit 4 has 1579008 and unit 7 has
        // 1579011.
        EXPECT_EQ(s101::ReadU32(&sent[n][4]), 1579004u + n);
        EXPECT_EQ(sent[n][9], 2) << "MI-3040";
    }
    EXPECT_EQ(sent[8][9], 3);
    EXPECT_EQ(proxy.GetUnit(2).kind, 3);
}

// Same message form as for the other proxy, but with 32 units, whose identifiers all start unset.
TEST_F(S101DevicesTest, RcpProxyUnitsGetTheirPanelIdentifierAndType)
{
    auto& proxy = Make<CSerial_S101_Slave_ProxyRCP>(5, 1437);
    std::vector<Bytes> sent = SentCommands();
    ASSERT_EQ(sent.size(), 32u);
    for (int n = 0; n < 32; ++n)
        EXPECT_EQ(sent[n], (Bytes{5, 0x10, static_cast<uint8_t>(n), 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00})) << n;
    EXPECT_EQ(m_Store->GetString(KeyOf(5), "Unit 31 Type"), "Panel");
    EXPECT_EQ(m_Store->GetDword(KeyOf(5), "Unit 31 Identifier"), 0xFFFFFFFFu);

    m_Store->SetString(KeyOf(5), "Unit 1 Type", "PANEL-RCP-128X");
    m_Store->SetDword(KeyOf(5), "Unit 1 Identifier", 0x01020304);
    m_Store->SetDword(KeyOf(5), "Unit 1 Panel", 9);
    m_Store->SetString(KeyOf(5), "Unit 2 Type", "other");
    proxy.Reinitialize();
    sent = SentCommands();
    ASSERT_EQ(sent.size(), 32u);
    EXPECT_EQ(sent[0][9], 1) << "\"Panel\" in any letter case";
    // The identifier 0x01020304 is sent low byte first, so it reads 04 03 02 01 on the bus.
    EXPECT_EQ(sent[1], (Bytes{5, 0x10, 1, 9, 0x04, 0x03, 0x02, 0x01, 0x00, 0x02}));
    // An unknown type text gives kind 0 instead of dropping the unit, so 32 messages still go out.
    EXPECT_EQ(sent[2][9], 0);
}

// Adds a TCP transport, because the port entries are built from the gateway's address and exist
// only when the bus runs over the network.
class S101PortServerTest : public S101DevicesTest
{
protected:
    /// The master's transport is the gateway at 10.0.0.7 (never opened: sends only queue).
    void OnGateway()
    {
        // The old master goes first, together with all slaves and references that Make handed out
        // before.
        m_Master.reset();
        MakeMaster(0);
        // The endpoint packs the four address bytes into one number, highest byte first.
        m_Master->AttachConnection(std::make_shared<CSerial_Connection_TCP>("gateway", SIpv4Endpoint{0x0A000007, 9000}));
    }
    // An empty result means that the entry does not exist, which is different from an empty name.
    std::optional<std::string> Port(const std::string& key)
    {
        return m_Store->GetString(m_App.ApplicationKeyPath() + "\\Ports", key);
    }
};

// Port numbers are 8000 plus the port: 1 to 8 for RS422, then 9 and 10 for the two RS232 ports.
TEST_F(S101PortServerTest, APortServerBehindTheGatewayEntersItsPorts)
{
    OnGateway();
    // Stored before the device appears, so the driver meets an existing entry and must leave it
    // alone.
    ASSERT_TRUE(m_App.WriteProfileString("Ports", "10.0.0.7:8003 (TCP)", "Camera 3"));
    Make<CSerial_S101_Slave_VadodOvidad>(5, 1428, 4);
    for (int n = 1; n <= 8; ++n)
        if (n != 3)
            EXPECT_EQ(Port("10.0.0.7:" + std::to_string(8000 + n) + " (TCP)"), "NXS RS422 " + std::to_string(n));
    EXPECT_EQ(Port("10.0.0.7:8003 (TCP)"), "Camera 3") << "the user's name stays";
    EXPECT_EQ(Port("10.0.0.7:8009 (TCP)"), "NXS RS232 A");
    EXPECT_EQ(Port("10.0.0.7:8010 (TCP)"), "NXS RS232 B");
    EXPECT_FALSE(Port("10.0.0.7:8000 (TCP)"));

    // Only this device type enters port 8000, so its absence is checked before the second device
    // is made.
    Make<CSerial_S101_Slave_VadodOvidad>(6, 1417, 513);
    EXPECT_EQ(Port("10.0.0.7:8000 (TCP)"), "CommServer");
}

// Each of the two conditions is tested alone: a firmware version that does enter ports but on a
// serial bus, then the gateway with newer versions.
TEST_F(S101PortServerTest, NoPortsOverASerialBusOrForNewerFirmware)
{
    Make<CSerial_S101_Slave_VadodOvidad>(5, 1428, 4);
    EXPECT_TRUE(m_Store->ValueNames(m_App.ApplicationKeyPath() + "\\Ports").empty()) << "serial bus";
    OnGateway();
    // Versions 5 and 514 are each one above the versions that enter ports in the test before,
    // which pins the upper limits.
    Make<CSerial_S101_Slave_VadodOvidad>(5, 1428, 5);
    Make<CSerial_S101_Slave_VadodOvidad>(6, 1434, 7);
    Make<CSerial_S101_Slave_VadodOvidad>(7, 1417, 514);
    EXPECT_TRUE(m_Store->ValueNames(m_App.ApplicationKeyPath() + "\\Ports").empty()) << "newer firmware";
}

// Shows what the driver can do before the identity is known and what has to wait for it, since
// settings are stored under the identity.
TEST_F(S101PortServerTest, InitRequestsPanelBaseAndLayout)
{
    // Without identity: one init request only.
    Deliver(Identification(5, 1434, 7));
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{5, 0x10}}));
    Deliver({5, 0x80, 1, 2, 3, 4, 5, 5, 0x39, 0x30});
    // The identity starts a further initialisation, and only then is the panel base sent: 1000 is
    // 0x03E8, low byte first.
    EXPECT_EQ(SentCommands(), (std::vector<Bytes>{{5, 0x10}, {5, 0x10}, {5, 0x11, 0xE8, 0x03}}));
    EXPECT_EQ(m_Store->GetDword(KeyOf(5), "Panel Base"), 1000u);

    test_support::TraceCapture trace;
    Deliver({5, 0x90, 8, 0x02, 0x00, 0x01, 0x00});
    EXPECT_NE(trace.Text().find("Bus 005/005 - Layout: Ports: 8, Raw: 2, Tunnel: 1"), std::string::npos);
}

}  // namespace s101_devices_test
