// The Grass Valley Ethernet tally driver: framing, authentication and supervision, the model's
// messages, the tally calculation through VPEs, the refusals of damaged input, and a scripted
// switcher on a loopback port.

#include "drivers/displays/gvg_tally.h"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <poll.h>

#include <string>
#include <thread>

#include "comm/protocol_table.h"
#include "comm/serial_connection.h"
#include "comm/transport_test_support.h"
#include "drivers/displays/gpio_driver_test_support.h"

namespace gvg_tally_test {

using Driver = CSerial_Tally_GVG_EthernetTally;
using gpio_driver_test::CDriverFixture;
using gpio_driver_test::Settings;
constexpr int32_t I = CGpi::kInput;

/// The message with its NUL, as the switcher sends it.
std::string Etp(const std::string& body) { return "<ETP>" + body + "</ETP>" + std::string(1, '\0'); }

// A protocol name other than the default gives a well-formed message that counts as received
// without authenticating the driver; the supervision test relies on that difference.
std::string Auth(const std::string& protocol = "GV Ethernet Tally")
{
    return Etp("<Authentication><Protocol>" + protocol + "</Protocol><Version>1.0</Version>"
               "<Manufacturer>GVG</Manufacturer><Model>K-Frame</Model></Authentication>");
}

// Suite 1 has mixer "ME1" (inputs A..C, outputs PGM, PVW) and effect "DPM1" (input 1, output V).
// Logical sources: 10 = ME1.PGM; 11 = the engineering source 5 (connectors 7 and 8); 12 = DPM1.V;
// 13 = logical 11; 14 = engineering 6 (connector 9).
const std::string kConfiguration = Etp(
    "<Configuration><Type>FULL</Type><ConfigTypes>"
    "<ME><Input Num=\"1\">A</Input><Input Num=\"2\">B</Input><Input Num=\"34\">C</Input>"
    "<Output Num=\"1\">PGM</Output><Output Num=\"2\">PVW</Output></ME>"
    "<eDPM><Input Num=\"1\">1</Input><Output Num=\"1\">V</Output></eDPM></ConfigTypes>"
    "<SuiteConfig Suite=\"1\"><VPE Type=\"ME\"><Name>ME1</Name></VPE><VPE Type=\"eDPM\"><Name>DPM1</Name></VPE>"
    "</SuiteConfig></Configuration>");
// The two sources differ on purpose: source 5 has separate video and key connectors, 7 and 8, so a
// test can tell which one is followed, while source 6 names a video connector only.
const std::string kEngineering = Etp(
    "<EngineeringSourceMap><Type>FULL</Type>"
    "<EngSrc ID=\"5\" Type=\"FIX\" Name=\"Cam 1\"><BNC_V>7</BNC_V><BNC_K>8</BNC_K></EngSrc>"
    "<EngSrc ID=\"6\" Name=\"Cam 2\"><BNC_V>9</BNC_V></EngSrc></EngineeringSourceMap>");
// Sources 10 and 12 also name engineering source 1, which the engineering map does not contain, so
// their tally can reach a connector only through the VPE output. Source 11 spells its element and
// attribute in lower case, and the tests still expect it to lead to connector 7.
const std::string kLogical = Etp(
    "<LogicalSourceMap Suite=\"1\"><Type>FULL</Type>"
    "<LogSrc ID=\"10\"><VSrc SType=\"Eng\">1</VSrc><VPE_ID>ME1</VPE_ID><OUT_ID>PGM</OUT_ID><Name>ME1 PGM</Name></LogSrc>"
    "<LogSrc ID=\"11\"><vsrc stype=\"eng\">5</vsrc><Name>Cam 1</Name></LogSrc>"
    "<LogSrc ID=\"12\"><VSrc SType=\"Eng\">1</VSrc><VPE_ID>DPM1</VPE_ID><OUT_ID>V</OUT_ID></LogSrc>"
    "<LogSrc ID=\"13\"><VSrc SType=\"Log\">11</VSrc></LogSrc>"
    "<LogSrc ID=\"14\"><VSrc SType=\"Eng\">6</VSrc></LogSrc></LogicalSourceMap>");
// A is listed twice and Z is no input of the mixer; neither may disturb the mask. A is number 1,
// so bit 0, and C lands on bit 1: 1 | 1 | 2 = 3. Adding the values instead would give 4 and select
// a different input.
const std::string kOutputs = Etp(
    "<VPEOutputContribution Suite=\"1\"><Type>FULL</Type>"
    "<VPE Name=\"ME1\" Acquired=\"True\"><Output Name=\"PGM\"><Input>A</Input><Input>A</Input><Input>C</Input>"
    "<Input>Z</Input></Output></VPE>"
    "<VPE Name=\"DPM1\" Acquired=\"True\"><Output Name=\"V\"><Input>1</Input></Output></VPE>"
    "</VPEOutputContribution>");
// C gets no source here, and B, which has one, is not named among the contributions of PGM. Source
// 13 therefore lights up only if the bit set for C is read back as input B.
const std::string kInputs = Etp(
    "<VPEInputContribution Suite=\"1\"><VPE Name=\"ME1\" Acquired=\"True\"><Input Name=\"A\">12</Input>"
    "<input Name=\"B\">13</input></VPE><VPE Name=\"DPM1\" Acquired=\"True\"><Input Name=\"1\">14</Input></VPE>"
    "</VPEInputContribution>");
// Output 3 ties the model to the GPOs: its red enable for suite 1 is 500 + 3 = 503, the number the
// tests switch.
const std::string kTally = Etp("<OutputTally><Type>FULL</Type><Output OutNum=\"3\" LogSrc=\"10\" Suite=\"1\"/></OutputTally>");
const std::string kComplete = Etp("<SetComplete/>");

// Red of suite 1 is enabled by GPOs 500 + output and written to GPIs 1000 + input; physical
// inputs come first (20 of them), then 30 logical inputs.
const Settings kSettings = {{"Map Red-Tally Suite 1 Enable", "#500"}, {"Map Red-Tally Suite 1 Signal", "#1000"},
                            {"Physical Inputs", "#20"},           {"Logical Inputs", "#30"},
                            {"Physical Outputs", "#10"}};

// Feeding a message only makes the driver request inputs; the tests call Run() before they read a
// level through Physical() or Logical().
class GvgTallyTest : public CDriverFixture
{
protected:
    void Feed(Driver& driver, const std::string& text)
    {
        // The loop goes by the string's length, so the NUL at the end of each message reaches the
        // driver too.
        for (const char c : text)
            driver.ReceiveByte(static_cast<uint8_t>(c));
    }
    // Builds the whole model but leaves out SetComplete, so the update is still pending and each
    // test decides when the calculation happens. The configuration precedes the maps because it
    // introduces suite 1, its VPEs and the input and output names that the later messages refer
    // to.
    Driver& Loaded()
    {
        Driver& driver = Make<Driver>(kSettings);
        for (const std::string& message : {Auth(), kConfiguration, kEngineering, kLogical, kOutputs, kInputs, kTally})
            Feed(driver, message);
        return driver;
    }
    /// The GPIs of physical input n and logical input j.
    bool Physical(uint32_t n) { return Level(I, 1000 + n); }
    // The offset is the signal base 1000 plus the 20 physical inputs of kSettings, so logical 10
    // is GPI 1030. It has to follow any change of either setting.
    bool Logical(uint32_t j) { return Level(I, 1020 + j); }
    // Calls the calculation directly, so it runs even while an update is pending and needs neither
    // a SetComplete nor a tick.
    void Calculate(Driver& driver)
    {
        m_Clock.Advance(1);
        driver.RunTallyCalculation();
        Run();
    }
};

TEST_F(GvgTallyTest, ARecursiveVpeTallyReachesEveryContributingSource)
{
    Driver& driver = Loaded();
    EXPECT_TRUE(driver.IsAuthenticated());
    SetOutput(503, true);  // output 3 on air in red
    Feed(driver, kComplete);
    Run();
    // Output 3 shows 10 = ME1.PGM, whose contributions name A and C. A is 12 = DPM1.V, fed by its
    // input 1 = 14 = eng 6 = connector 9. C is number 34: index 33 sets bit 33 % 32 = 1, which is
    // input B = 13 = 11 = eng 5 = connector 7.
    for (uint32_t j : {10u, 11u, 12u, 13u, 14u})
        EXPECT_TRUE(Logical(j)) << "logical " << j;
    EXPECT_TRUE(Physical(7));
    EXPECT_TRUE(Physical(9));
    EXPECT_FALSE(Physical(8)) << "the key connector is not followed";
    // Source 15 is in no map, which shows that the tally stays with the sources reached by the
    // walk.
    EXPECT_FALSE(Logical(15));

    SetOutput(503, false);
    Calculate(driver);
    EXPECT_FALSE(Logical(10));
    EXPECT_FALSE(Physical(9)) << "every input is requested in every calculation";
}

TEST_F(GvgTallyTest, ChangesOfGposRecalculateUnlessAnUpdateIsPending)
{
    Driver& driver = Loaded();
    Feed(driver, kComplete);
    Run();
    // The first tick records the current GPO state, so the recalculation after the next one is
    // owed to the change of 503 alone. Ticks of 2 ms stay far below the heartbeat and supervision
    // times.
    driver.OnTick(2);  // takes the generation
    SetOutput(503, true);
    driver.OnTick(2);
    Run();
    EXPECT_TRUE(Physical(9));
    Feed(driver, kTally);  // an update arrives: pending until SetComplete
    // The enable goes off while the tally message is pending. The tick must leave the old result
    // standing, and the later SetComplete then calculates with the GPO as it is at that moment.
    SetOutput(503, false);
    driver.OnTick(2);
    Run();
    EXPECT_TRUE(Physical(9)) << "waits for the update's end";
    m_Clock.Advance(1);
    Feed(driver, kComplete);
    Run();
    EXPECT_FALSE(Physical(9));
    // An engineering map alone leaves nothing pending: its SetComplete does not recalculate.
    SetOutput(503, true);
    // No tick may be added between here and the check: it would notice that 503 has changed and
    // recalculate, hiding whether SetComplete did so.
    Feed(driver, kEngineering);
    Feed(driver, kComplete);
    Run();
    EXPECT_FALSE(Physical(9));
}

TEST_F(GvgTallyTest, AnOutputsEnableMaskCombinesBothSuites)
{
    Settings settings = kSettings;
    settings["Map Green-Tally Suite 2 Enable"] = "#600";
    settings["Map Green-Tally Suite 2 Signal"] = "#2000";
    Driver& driver = Make<Driver>(settings);
    for (const std::string& message : {Auth(), kConfiguration, kEngineering, kLogical, kOutputs, kInputs, kTally})
        Feed(driver, message);
    // The enable is GPO 600 + 3 and becomes bit 16 * 1 + 1 = 17 of the mask. That bit travels from
    // source 10 down to connector 9 and comes out as GPI 2000 + 9, although all the sources belong
    // to suite 1.
    SetOutput(603, true);  // suite 2's green enable of output 3 (whose source is in suite 1)
    Calculate(driver);
    EXPECT_TRUE(Level(I, 2000 + 9)) << "suite 2 green on physical input 9";
    EXPECT_FALSE(Physical(9)) << "suite 1 red stays off";
}

TEST_F(GvgTallyTest, FramingFindsMessagesAmongNoise)
{
    Driver& driver = Make<Driver>(kSettings);
    struct SCase
    {
        const char* name;
        std::string bytes;
        bool authenticated;
    };
    // The first case needs the explicit length 5, as the text would otherwise end at its embedded
    // NUL. The second has no NUL after it, so the closing tag alone must complete a message.
    const SCase cases[] = {
        {"noise and a NUL before", std::string("xx\0yy", 5) + Auth(), true},
        {"a lower-case root still frames", "<etp><Authentication><Protocol>GV Ethernet Tally</Protocol></Authentication></etp>", true},
        {"the protocol in lower case does not authenticate", Auth("gv ethernet tally"), false},
        {"not well formed", "<ETP><Authentication><Protocol>GV Ethernet Tally</Protocol></ETP>", false},
        {"a root without a child", "<ETP></ETP>", false},
    };
    for (const SCase& c : cases)
    {
        // Each case gets its own driver, because an authentication gained in one case would
        // otherwise carry over into the next.
        Driver& fresh = Make<Driver>(kSettings);
        Feed(fresh, c.bytes);
        EXPECT_EQ(fresh.IsAuthenticated(), c.authenticated) << c.name;
    }
    // A message that never closes is dropped at the cap; the next one is read.
    std::string endless = "<ETP><Authentication>";
    // The opening tags are 21 characters long, so the text exceeds the cap by 21. What follows the
    // drop is noise that the next message has to be found behind.
    endless.append(Driver::kMaxMessageBytes, 'x');
    Feed(driver, endless);
    Feed(driver, Auth());
    EXPECT_TRUE(driver.IsAuthenticated());
}

TEST_F(GvgTallyTest, AuthenticationIsAskedForUntilSomethingArrivesAndSupervisionNeedsMessages)
{
    Driver& driver = Make<Driver>(kSettings);
    driver.OnConnected();
    const std::string request =
        "<ETP><Authentication-Request><Protocol>GV Ethernet Tally</Protocol><ProtocolVersion>1.0</ProtocolVersion>"
        "<AppName>Morvantis</AppName><AppVersion>Brenholt</AppVersion><Suite>All</Suite></Authentication-Request></ETP>";
    std::vector<gpio_driver_test::Bytes> writes = m_Transport->Take();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(std::string(writes[0].begin(), writes[0].end()), request + std::string(1, '\0'));
    // 14999 ms is one short of the supervision time, and the single millisecond that follows
    // completes the 15000, which pins the exact limit.
    driver.OnTick(14999);
    EXPECT_TRUE(m_Transport->Take().empty());
    driver.OnTick(1);
    EXPECT_EQ(m_Transport->Take().size(), 1u) << "asked again after 15 s: nothing was ever received";
    Feed(driver, Auth("Other"));  // something received, not authenticated
    driver.OnTick(30000);
    driver.OnTick(30000);
    EXPECT_TRUE(m_Transport->Take().empty()) << "no further request once something arrived";

    Feed(driver, Auth());
    ASSERT_TRUE(driver.IsAuthenticated());
    // The second tick reaches 10000 ms and sends the one heartbeat; the third reaches 15000 ms and
    // ends the authentication. It sends no new request, since something has been received before,
    // so exactly one write is left to find.
    for (int i = 0; i < 3; ++i)
        driver.OnTick(5000);
    writes = m_Transport->Take();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(std::string(writes[0].begin(), writes[0].end()), std::string("<ETP><Heartbeat-Request/></ETP>") + '\0');
    EXPECT_FALSE(driver.IsAuthenticated()) << "heartbeats sent do not keep the link alive: 15 s without a message";
    EXPECT_TRUE(driver.HasCommProblem());
}

TEST_F(GvgTallyTest, DamagedNumbersAreRefused)
{
    Driver& driver = Make<Driver>(kSettings);
    Feed(driver, Auth());
    // Suite 2 is the one valid entry. The source map that follows addresses it, so that map's IDs
    // are refused for their own values and not for an unknown suite.
    Feed(driver, Etp("<Configuration><ConfigTypes><ME><Input Num=\"0\">Z</Input><Input Num=\"99999999\">Y</Input>"
                     "</ME></ConfigTypes><SuiteConfig Suite=\"0\"/><SuiteConfig Suite=\"-3\"/>"
                     "<SuiteConfig Suite=\"100000\"/><SuiteConfig Suite=\"2\"/></Configuration>"));
    Feed(driver, Etp("<LogicalSourceMap Suite=\"2\"><LogSrc ID=\"2000000000\"><VSrc>1</VSrc></LogSrc>"
                     "<LogSrc ID=\"-1\"/></LogicalSourceMap>"));
    Feed(driver, Etp("<OutputTally><Output OutNum=\"-1\" LogSrc=\"3\" Suite=\"1\"/>"
                     "<Output OutNum=\"99\" LogSrc=\"3\" Suite=\"1\"/></OutputTally>"));
    EXPECT_EQ(driver.LookupName(driver.MeInputs(), "Z"), -1) << "Num below 1";
    EXPECT_EQ(driver.LookupName(driver.MeInputs(), "Y"), -1) << "Num beyond the tables";
    // The calculation has to run on the model that the damaged messages left behind, not merely
    // parse them.
    Feed(driver, kComplete);
    Run();
    EXPECT_TRUE(driver.IsItemOnline()) << "the messages were taken, their damaged parts left out";
}

TEST_F(GvgTallyTest, WithoutSignalBasesNothingIsRequested)
{
    Driver& driver = Make<Driver>({{"Map Red-Tally Suite 1 Enable", "#500"}});
    for (const std::string& message : {Auth(), kConfiguration, kEngineering, kLogical, kOutputs, kInputs, kTally})
        Feed(driver, message);
    SetOutput(503, true);
    Feed(driver, kComplete);
    // Numbers 0 and 9 would be hit if an unset signal base were taken as base 0; 1009 and 1030 are
    // the inputs used when the base is 1000.
    for (uint32_t n : {0u, 9u, 1009u, 1030u})
        EXPECT_TRUE(Document().LookupGpiState(I, n)->IsDummy()) << "no input was asked for: " << n;
}

// --- a scripted switcher on a loopback port ---------------------------------------------------------

TEST_F(GvgTallyTest, AScriptedSwitcherDrivesTheTallyOverTcp)
{
    using asio::ip::tcp;
    asio::io_context context;
    // Port 0 lets the system pick a free port, which is read back below for the driver's address.
    tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    transport_test::IoThread io;
    auto driver = std::make_unique<Driver>();
    driver->SetDisplayName("GVG");
    CSerial_AdminAccess::Configuration(*driver) = &Document();
    for (const auto& [name, value] : kSettings)
        driver->GetSettings().SetAttribute(name, value);
    std::shared_ptr<CSerial_Connection> link =
        CreateConnection("127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()));
    ASSERT_TRUE(link);
    // The link runs on the context of the I/O thread, while the switcher's side uses its own
    // context with blocking calls from the test thread.
    link->UseIoContext(io.Context());
    driver->AttachConnection(link);
    driver->LoadSettings();
    link->Open("");
    tcp::socket switcher(context);
    // Polling first bounds the wait to 5 s; accept() alone would block forever if the driver did
    // not connect.
    pollfd waiting{acceptor.native_handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 5000), 1);
    acceptor.accept(switcher);

    // The driver asks for authentication first thing.
    std::string received;
    // TCP may deliver the request in pieces, so reading goes on until its closing NUL has arrived.
    while (received.find('\0') == std::string::npos)
    {
        char buffer[512];
        pollfd readable{switcher.native_handle(), POLLIN, 0};
        ASSERT_EQ(::poll(&readable, 1, 5000), 1);
        received.append(buffer, switcher.read_some(asio::buffer(buffer)));
    }
    EXPECT_EQ(received.find("<ETP><Authentication-Request>"), 0u);
    SetOutput(503, true);
    for (const std::string& message :
         {Auth(), kConfiguration, kEngineering, kLogical, kOutputs, kInputs, kTally, kComplete})
        asio::write(switcher, asio::buffer(message));
    bool done = false;
    // The bytes arrive on another thread, so the result is polled: up to 500 rounds with 5 ms
    // pauses, about 2.5 s, and Run() in each round carries out what has been requested so far.
    for (int i = 0; i < 500 && !done; ++i)
    {
        Run();
        done = Physical(9) && Physical(7) && Logical(10);
        if (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(done) << "the full messages reached the GPIs";
    // An update: output 3 now shows source 11 only.
    m_Clock.Advance(1);
    // Both messages go out in one write, so the driver has to separate them itself. The temporary
    // string outlives the call because asio::write returns only when everything is written or an
    // error occurs.
    asio::write(switcher, asio::buffer(Etp("<OutputTally><Output OutNum=\"3\" LogSrc=\"11\" Suite=\"1\"/></OutputTally>") +
                                      kComplete));
    done = false;
    for (int i = 0; i < 500 && !done; ++i)
    {
        Run();
        // Connector 7 stays on because source 11 leads to it through engineering source 5;
        // connector 9 and source 10 must go off. Checking both kinds shows that the tally moved
        // and was not just cleared.
        done = !Physical(9) && Physical(7) && !Logical(10) && Logical(11);
        if (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(done) << "the update moved the tally";
    // The driver is destroyed first, while the local shared pointer still holds the link it was
    // attached to.
    driver.reset();
    link->ReleaseAndDestroy();
}

TEST(GvgTallyRegistry, TheFactoryMakesTheDriver)
{
    const SSerialProtocolInfo* row = FindProtocol("GVG-Ethernet-Tally");
    // A missing row must stop the test here, as the next line dereferences it.
    ASSERT_NE(row, nullptr);
    std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*row));
    EXPECT_NE(dynamic_cast<Driver*>(item.get()), nullptr);
}

}  // namespace gvg_tally_test
