/*
 * Types console lines at a server item over a capturing transport and compares the bytes that come
 * back, along with effects on lamp colours, debug flags, history, trace text and dump files. The
 * fixture sets up a zone register, a permitted peer and an open connection, then discards the
 * banner; Type feeds bytes in and takes the output at once, so an expectation covers just that
 * input. Lamp colours, debug flags, the zone register and refusal counts belong to the process, so
 * they are restored afterwards or set to a known start by the test that depends on them.
 */
#include "interconnect/service_console.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/crash_report.h"
#include "comm/panel_bus_lamp_colours.h"
#include "core/precise_clock.h"
#include "core/test_support.h"
#include "core/trace.h"
#include "interconnect/interconnect_server.h"
#include "interconnect/zone_services.h"
#include "interconnect/zone_test_support.h"

namespace service_console_test {

using zone_test::Address;
using zone_test::CaptureTransport;

constexpr uint32_t kLoopback = Address(127, 0, 0, 1);

class ConsoleServer : public CSerial_InterconnectServer
{
public:
    // Tests overwrite this while the connection is up to speak as another machine; the default is
    // the one address the fixture permits.
    uint32_t peer = kLoopback;

protected:
    uint32_t GetPeerAddress() const override { return peer; }
};

/// One console connection of the server item on a capture transport, with a zone register
/// (names resolve from a table) installed as the process's.
class ServiceConsoleTest : public ::testing::Test
{
protected:
    ServiceConsoleTest()
    {
        InstallServiceConsole();
        SetConsolePeers({kLoopback});
        // A name missing from m_Names resolves to an empty list, which is how "join nowhere" gets
        // its 401.
        zone_test::ZoneFabric::SNode& node = m_Fabric.Add("studio-a", Address(10, 0, 0, 1), [this](SZoneOptions& o) {
            o.resolveHost = [this](const std::string& name) {
                const auto found = m_Names.find(name);
                return found == m_Names.end() ? std::vector<uint32_t>{} : found->second;
            };
        });
        node.Zone().LoadZoneServers();
        m_Zone = &node.Zone();
        // The call hands back the register installed before, which the destructor puts back.
        m_Previous = SetZoneRegister(m_Zone);
        m_Server.SetDisplayName("127.000.000.001:08001-Client");
        m_Server.AttachConnection(m_Transport);
        m_Transport->Open({});
        m_Server.InitCommunication();
        m_Transport->Take();  // the banner
    }
    ~ServiceConsoleTest() override
    {
        // The destructor body runs before the members are destroyed, so the process stops using
        // this register while m_Fabric still exists.
        SetZoneRegister(m_Previous);
        g_DebugFlags = m_Flags;
    }

    /// What the console answers to the bytes.
    std::string Type(const std::string& bytes)
    {
        // Bytes go in as they are, so a caller adds "\r\n" to run a line; without it the text
        // stays on the edit line for the next call.
        m_Server.ReceiveBlock(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        return m_Transport->Take();
    }

    ScopedFakeClock m_Clock;
    // Must stay above m_Fabric, whose initialiser uses this folder's path.
    test_support::TempFolder m_Folder{"console"};
    zone_test::ZoneFabric m_Fabric{m_Folder.Path()};
    std::map<std::string, std::vector<uint32_t>> m_Names{{"studio-b", {Address(10, 0, 0, 2)}}};
    CZoneRegister* m_Zone = nullptr;
    CZoneRegister* m_Previous = nullptr;
    // Copied when the fixture is built, before a test body can change the flags.
    const uint32_t m_Flags = g_DebugFlags.load();
    std::shared_ptr<CaptureTransport> m_Transport = std::make_shared<CaptureTransport>();
    ConsoleServer m_Server;
};

// Builds the listing that "x" should answer: one line per colour of the bank, zero where the set
// has no entry. {{3, 0x1f}} gives three lines of 0000, then 001f, then 0000 to the end.
std::string ColourList(const std::vector<std::pair<int, uint16_t>>& set)
{
    std::string text;
    for (int i = 0; i < kPanelBusLampColourCount; ++i)
    {
        uint16_t value = 0;
        for (const auto& [index, colour] : set)
            if (index == i)
                value = colour;
        // Three control characters, four hex digits, the comma and the terminator take 9 of the 16
        // bytes.
        char line[16];
        std::snprintf(line, sizeof line, "\r\n\t%04x,", value);
        text += line;
    }
    return text + "\r\n";
}

TEST_F(ServiceConsoleTest, CommandsAnswerByTheirTable)
{
    // Colours outlast a test, and the listings below expect colour 3 alone to be set.
    for (int i = 0; i < kPanelBusLampColourCount; ++i)
        SetPanelBusLampColour(i, 0);
    // The rows run in order on one connection: the "x" listings depend on the first row having set
    // colour 3. They also show that case is ignored, that any word starting with x lists the
    // colours, and that blanks around a name are dropped.
    const struct
    {
        const char* line;
        // The exact bytes; an empty text means the console stays silent.
        std::string reply;
    } cases[] = {
        {"x 3 1f", "\r\nSet colour 3 = 1f\r\n"},
        {"X 40 7", "\r\nSet colour 40 = 07\r\n"},  // outside the bank: answered, nothing set
        {"x", ColourList({{3, 0x1f}})},
        {"xylophone", ColourList({{3, 0x1f}})},
        {"join studio-b", "105; join sent to studio-b\r\n"},
        {"JOIN   studio-b  ", "105; join sent to studio-b\r\n"},
        {"join nowhere", "401; Invalid Parameter(s)\r\n"},
        {"join", ""},  // no blank after the word: no command
        {"join ", "401; Invalid Parameter(s)\r\n"},
        {"kill studio-b", "107; Kill studio-b\r\n"},
        {"kill nowhere", "401; Invalid Parameter(s)\r\n"},
        {"leave", "106; leave\r\n"},
        {"debug Induce Crash", "Induced Crash\r\n"},
        {"debug induce memory fill", "Induced Memory Flood, see CommTrace for result.\r\n"},
        {"debug reset reverse", "done."},
        {"debug nothing", ""},
        {"help", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Type(std::string(c.line) + "\r\n"), c.reply) << c.line;
    EXPECT_EQ(GetPanelBusLampColour(3), 0x1f);
}

TEST_F(ServiceConsoleTest, TraceListsAndTogglesTheDebugFlags)
{
    // Bits 0 and 6. The console counts flags from 1, so they appear as 1 and 7.
    g_DebugFlags = 0x41;
    std::string expected = "    1 - Generic              = On\r\n"
                           "    7 - Inbound Connects     = On\r\n";
    // Unnamed flags are listed even when off, while named ones that are off are left out.
    for (int flag = 10; flag < 32; ++flag)
        if (!TraceDebugFlags[flag][0])
        {
            char line[64];
            std::snprintf(line, sizeof line, "   %2d - %-20.20s = Off\r\n", flag + 1, "<Undefined>");
            expected += line;
        }
    EXPECT_EQ(Type("trace\r\n"), expected);
    // Names and numbers may be mixed, and the answer lists just the flags toggled, in the order
    // typed. Number 9 is bit 8, hence 0x100 below.
    EXPECT_EQ(Type("trace Connects 9\r\n"), "    2 - Connects             = On\r\n"
                                            "    9 - GPIs                 = On\r\n");
    EXPECT_EQ(g_DebugFlags.load(), 0x41u | 0x02u | 0x100u);
    // Naming a flag again switches it off; semicolons and commas separate like blanks.
    EXPECT_EQ(Type("trace connects;  0 99 nonsense, 1\r\n"), "    2 - Connects             = Off\r\n"
                                                            "    1 - Generic              = Off\r\n")
        << "unknown names and numbers outside the 32 flags are skipped";
}

TEST_F(ServiceConsoleTest, HistoryKeepsOneOfARepeatAndBrowsesWithTheArrows)
{
    Type("info S#1\r\n");
    Type("tags T#2\r\n");
    Type("tags T#2\r\n");
    EXPECT_EQ(m_Server.GetHistory(), (std::vector<std::string>{"info S#1", "tags T#2"}));
    // One backspace per character on the edit line, then the erase sequence and the recalled
    // entry. "ab" takes two; the eight-character entries below take eight.
    EXPECT_EQ(Type("ab\x1b[A"), "\b\b\x1b[2Ktags T#2") << "the typed line is rubbed out";
    EXPECT_EQ(Type("\x1b[A"), std::string(8, '\b') + "\x1b[2Kinfo S#1");
    EXPECT_EQ(Type("\x1b[A"), "") << "no older entry";
    EXPECT_EQ(Type("\x1b[B"), std::string(8, '\b') + "\x1b[2Ktags T#2");
    EXPECT_EQ(Type("\x1b[B"), "") << "back at the newest: nothing shown";
    // Eight backspaces again: the previous Down left the recalled text on the line.
    EXPECT_EQ(Type("\x1b[A\r\n"), std::string(8, '\b') + "\x1b[2Ktags T#2") << "the recalled line runs";
    EXPECT_EQ(m_Server.GetHistory().back(), "tags T#2");

    // Forty different lines, so the repeat rule drops none and the limit alone decides the size.
    for (int i = 0; i < 40; ++i)
        Type("line " + std::to_string(i) + "\r\n");
    EXPECT_EQ(m_Server.GetHistory().size(), CSerial_InterconnectServer::kHistoryLimit + 1);
    EXPECT_EQ(m_Server.GetHistory().back(), "line 39");
}

TEST_F(ServiceConsoleTest, OnlyConsolePeersGetTheCommands)
{
    // Set after the connection opened, so the refusals show that the address is read when a
    // command arrives.
    m_Server.peer = Address(10, 0, 0, 9);
    EXPECT_EQ(Type("leave\r\n"), "403; Console not permitted for 010.000.000.009\r\n");
    EXPECT_EQ(Type("trace 1\r\n"), "403; Console not permitted for 010.000.000.009\r\n");
    EXPECT_EQ(Type("nothing\r\n"), "") << "no command: no answer";
    EXPECT_EQ(Type("quit\r\n"), "101; Disconnecting\r\n") << "quit stays open to everybody";
}

// A stranger's refused commands used to be traced one line each: 20,000 lines in 3 s.
TEST_F(ServiceConsoleTest, RefusedCommandsAreTracedOnceAMinutePerPeerWithTheirCount)
{
    CSerial_InterconnectServer::FlushConsoleRefusals(true);  // counts of earlier tests
    m_Server.peer = Address(10, 0, 0, 9);
    test_support::TraceCapture trace;
    // The first refusal is traced at once and the other 299 are counted.
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(Type("trace 1\r\n"), "403; Console not permitted for 010.000.000.009\r\n") << "every refusal is answered";
    m_Clock.Advance(59'000);
    CSerial_InterconnectServer::FlushConsoleRefusals();
    const char* const line = "console command from 010.000.000.009 refused (not in \"Console Peers\")";
    std::string text = trace.Text();
    EXPECT_EQ(test_support::CountOccurrences(text, line), 1u) << text;
    // 59,000 + 1,001 ms is just past the minute, so this flush writes the count that the earlier
    // one held back.
    m_Clock.Advance(1'001);
    CSerial_InterconnectServer::FlushConsoleRefusals();
    text = trace.Text();
    EXPECT_EQ(test_support::CountOccurrences(text, std::string(line) + ", 299 more since the last line"), 1u) << text;

    // The next refusal opens a new minute and is said at once.
    Type("leave\r\n");
    // The first line, the summary, which begins with the same text, and the new refusal.
    EXPECT_EQ(test_support::CountOccurrences(trace.Text(), line), 3u);
}

TEST(ConsolePeers, TextsGiveIpv4Addresses)
{
    EXPECT_EQ(ParseConsolePeers("127.0.0.1"), (std::vector<uint32_t>{kLoopback}));
    // Blanks, commas and semicolons separate; a host name and an address with a part above 255 are
    // skipped without losing the others.
    EXPECT_EQ(ParseConsolePeers(" 10.0.0.1,10.0.0.2; studio-c 300.1.1.1 "),
              (std::vector<uint32_t>{Address(10, 0, 0, 1), Address(10, 0, 0, 2)}));
    EXPECT_TRUE(ParseConsolePeers("").empty());
}

TEST_F(ServiceConsoleTest, MiniDumpWritesAReportAtMostOnceAMinute)
{
    test_support::TempFolder dumps{"console-dumps"};
    InstallCrashHandler(dumps.Path(), "T");
    EXPECT_EQ(Type("debug minidump\r\n"), "Minidump: Done\r\n");
    EXPECT_EQ(Type("debug MiniDump\r\n"), "Minidump: Refused, less than a minute since the last one\r\n");
    size_t reports = 0;
    // Counts by the name's ending text, so other files in the folder do not matter.
    for (const auto& entry : std::filesystem::directory_iterator(dumps.Path()))
        reports += entry.path().filename().string().find(" - User Initiated (T).dmp") != std::string::npos;
    EXPECT_EQ(reports, 1u);
}

}  // namespace service_console_test
