// Apcon CLI: ports, connection lines, the login, one command per prompt, salvos and telnet.
#include "drivers/routers/apcon_cli.h"

#include <gtest/gtest.h>

#include <thread>

#include "comm/protocol_table.h"
#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"

namespace apcon_cli_test {

using Apcon = router_driver_test::Recording<CSerial_XSwitch_MultiDyne_CLI>;
using router_driver_test::SReport;
using Texts = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

// Creates the driver the way a protocol row does, so a changed key, a different device list or a
// missing registration fails here. ASSERT_NE ends the test on a null row because the next lines
// dereference it.
TEST(ApconRegistration, RowMakesTheDriver)
{
    const SSerialProtocolInfo* row = FindProtocol("X-Switch-Apcon");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->GetDevices(),
              (std::vector<std::pair<std::string, std::string>>{{"Apcon", "Generic X-Switch (CLI3 v2.50)"}}));
    std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*row));
    ASSERT_NE(dynamic_cast<CSerial_XSwitch_MultiDyne_CLI*>(item.get()), nullptr);
}

TEST(ApconPorts, NamesBothWays)
{
    using D = CSerial_XSwitch_MultiDyne_CLI;
    // Target 16 is B01: 16 / 16 picks the second letter and 16 % 16 + 1 the number 01. 415 is 25 *
    // 16 + 15, hence Z16; -1 and 416 lie just outside and have an empty name.
    const std::pair<int, const char*> targets[] = {{0, "A01"}, {15, "A16"}, {16, "B01"}, {415, "Z16"}, {416, ""}, {-1, ""}};
    for (const auto& [t, name] : targets)
        EXPECT_EQ(D::TargetPort(t), name) << t;
    // Sources sit one higher than targets because 0 is taken by A00: 17 is B01, and the upper end
    // moves to 416.
    const std::pair<int, const char*> sources[] = {{0, "A00"}, {1, "A01"}, {17, "B01"}, {416, "Z16"}, {417, ""}, {-1, ""}};
    for (const auto& [s, name] : sources)
        EXPECT_EQ(D::SourcePort(s), name) << s;
    using Pair = std::optional<std::pair<int32_t, int32_t>>;
    // The target stands before the colon. A05:B03 is target 4 and source 16 + 3 = 19; C16:A00 is
    // target 2 * 16 + 15 = 47 and source 0. A00 passes as a source but not as a target, and lower
    // case, a trailing space or another separator spoils the line.
    const std::pair<const char*, Pair> lines[] = {
        {"A05:B03", Pair({4, 19})}, {"C16:A00", Pair({47, 0})}, {"Z16:Z16", Pair({415, 416})},
        {"A17:A01", std::nullopt},  {"A00:A01", std::nullopt},  {"A01:A17", std::nullopt},
        {"a01:A01", std::nullopt},  {"A01:A01 ", std::nullopt}, {"A01-A01", std::nullopt},
    };
    for (const auto& [line, pair] : lines)
        EXPECT_EQ(D::ParseConnectionLine(line), pair) << line;
}

TEST(ApconReader, EventsOfTheReceivedBytes)
{
    using EEvent = ApconCliReader::EEvent;
    struct SCase
    {
        const char* what;
        Bytes bytes;
        std::vector<EEvent> events;  // the events other than None
        std::string line;            // the last line ended
    };
    auto bytes = [](std::string_view text) { return Bytes(text.begin(), text.end()); };
    // Prompt, login and password rows expect an empty line because no CR has completed one. In the
    // sub-negotiation row the pairs FF FA and FF F0 vanish while the 'x' between them stays, so CR
    // ends the line "x".
    const SCase cases[] = {
        {"a line", bytes("A05:B03\r"), {EEvent::EndOfLine}, "A05:B03"},
        {"control and high bytes are not stored", {'A', 0x07, 0xC3, 'B', '\n', '\r'}, {EEvent::EndOfLine}, "AB"},
        {"the prompt", bytes("apcon> "), {EEvent::Prompt}, ""},
        {"a \">\" without the space is no prompt", bytes("a>b\r"), {EEvent::EndOfLine}, "a>b"},
        {"login in capitals", bytes("LOGIN: "), {EEvent::Login}, ""},
        {"password", bytes("Password: "), {EEvent::Password}, ""},
        {"telnet negotiation", {0xFF, 0xFB, 0x01, 0xFF, 0xFD, 0x18}, {EEvent::TelnetAnswer, EEvent::TelnetAnswer}, ""},
        {"sub-negotiation marks are consumed, its bytes are text", {0xFF, 0xFA, 'x', 0xFF, 0xF0, '\r'}, {EEvent::EndOfLine}, "x"},
        {"IAC and another byte: an ordinary byte", {0xFF, 'q', '\r'}, {EEvent::EndOfLine}, "q"},
    };
    for (const SCase& c : cases)
    {
        // A fresh reader per row keeps an unfinished line or negotiation from leaking into the
        // next case.
        ApconCliReader reader;
        std::vector<EEvent> events;
        for (const uint8_t b : c.bytes)
            if (const EEvent e = reader.Push(b); e != EEvent::None)
                events.push_back(e);
        EXPECT_EQ(events, c.events) << c.what;
        EXPECT_EQ(reader.Line(), c.line) << c.what;
    }
}

// Plays both the switch and the clock: Feed delivers received bytes, OnTick passes time, and the
// Take calls hand over what the driver reported or wrote. Tests call Make first, then LogIn where
// takes must be accepted.
class ApconTest : public router_driver_test::DriverFixture<Apcon>
{
protected:
    Apcon& Make()
    {
        CmLayer* layer = MakeLayer("A", 64);
        for (int i = 0; i < 64; ++i)
            MakeTarget("T" + std::to_string(i), layer);
        // The settings must be in place before OnConnected, which reads the user name and
        // password.
        AttachDriver("Apcon", {layer}, {{"User", "admin"}, {"Password", "s3cret"}}).LoadSettings();
        driver->OnConnected();
        return *driver;
    }
    /// Connected, logged in, the first commands answered: idle at a prompt.
    void LogIn()
    {
        // CR ends an empty line and LF is not stored, so the text that follows matches "login: "
        // from its first character.
        driver->Feed("\r\nLOGIN: ");
        driver->Feed("password: ");
        driver->Feed("apcon> ");
        // This tick sends "show version"; the prompt after its answer releases the queued "show
        // connections raw", and the prompt after that ends it. With a prompt left out the driver
        // would stay busy and hold back the commands a test expects.
        driver->OnTick(1);
        driver->Feed("CLI3 v2.50\rapcon> ");
        driver->Feed("A01:A00\rapcon> ");  // the connections: the poll runs from here
        driver->OnTick(0);                  // a changed configuration asks again
        Prompt();
        // Discards the output of the login so that a test compares its own reports and writes
        // alone.
        driver->TakeReports();
        transport->TakeText();
    }
    void Prompt() { driver->Feed("apcon> "); }
};

TEST_F(ApconTest, LoginSendsUserAndMaskedPasswordThenTheFirstCommands)
{
    Make();
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{{0xFF, 0xFE, 0x01}}));
    EXPECT_FALSE(driver->SetCrosspoint(0, 1, 0)) << "before the login";
    driver->Feed("\r\nLOGIN: ");
    EXPECT_EQ(transport->TakeText(), (Texts{"admin\r\n"}));
    driver->Feed("Password: ");
    EXPECT_EQ(transport->TakeText(), (Texts{"s3cret\r\n"}));
    EXPECT_EQ(m_Trace.Text().find("s3cret"), std::string::npos) << "the password is never traced";
    Prompt();
    EXPECT_TRUE(driver->IsItemOnline());
    driver->OnTick(1);
    EXPECT_EQ(transport->TakeText(), (Texts{"show version\r\n"}));
    EXPECT_TRUE(driver->IsLoggedIn());
    Prompt();
    EXPECT_EQ(transport->TakeText(), (Texts{"show connections raw\r\n"})) << "queued for the next prompt";
}

TEST_F(ApconTest, ConnectionLinesReportChangesAndTakesComeBackEvenUnchanged)
{
    Make();
    LogIn();
    // The second A05:B03 repeats a known source and the last line is no connection, so two reports
    // remain of four lines.
    driver->Feed("A05:B03\rC16:A00\rA05:B03\rnot a line\r");
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{4, 19, 0, 0}, {47, 0, 0, 0}}));
    // The take asks for the source already known. The next connection line for that target must be
    // reported all the same, so that the requester gets an answer.
    EXPECT_TRUE(driver->SetCrosspoint(4, 19, 0));
    driver->ExecuteSalvo();
    Prompt();
    driver->OnTick(100);
    EXPECT_EQ(transport->TakeText(), (Texts{"connect simplex B03A05\r"}));
    // After a connect command 100 ms are enough for the next poll, instead of the usual 1000 ms.
    Prompt();
    driver->OnTick(100);
    EXPECT_EQ(transport->TakeText(), (Texts{"show connections raw\r\n"}));
    driver->Feed("A05:B03\r");
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{4, 19, 0, 0}}));
}

TEST_F(ApconTest, SalvoOfFortyGoesAsThirtyOneAndNine)
{
    Make();
    LogIn();
    EXPECT_TRUE(driver->SetCrosspoint(0, 1, 0));
    driver->ExecuteSalvo();
    driver->OnTick(100);
    EXPECT_EQ(transport->TakeText(), (Texts{"connect simplex A01A01\r"}));
    Prompt();
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(driver->SetCrosspoint(i, i + 1, 0));
    EXPECT_FALSE(driver->SetCrosspoint(416, 1, 0));
    EXPECT_FALSE(driver->SetCrosspoint(0, 417, 0));
    driver->ExecuteSalvo();
    driver->OnTick(100);
    Texts sent = transport->TakeText();
    ASSERT_EQ(sent.size(), 1u);
    // 16 characters of "connect simplex ", 31 entries of 6 characters and the CR make 203.
    EXPECT_EQ(sent[0].size(), 16u + 31 * 6 + 1);
    Prompt();
    // The nine entries left over stay in the salvo list until ExecuteSalvo is called again.
    driver->ExecuteSalvo();
    driver->OnTick(100);
    sent = transport->TakeText();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 16u + 9 * 6 + 1);
    // The remainder starts at target 31: 31 = 16 + 15 gives B16, and source 32 is one higher in
    // its numbering, so it is B16 too.
    EXPECT_EQ(sent[0].substr(16, 6), "B16B16") << "source 32 to target 31";
}

TEST_F(ApconTest, CommandsWhileBusyLeaveOnePerPromptInOrder)
{
    Make();
    LogIn();
    driver->OnTick(1000);  // poll: busy now
    EXPECT_EQ(transport->TakeText(), (Texts{"show connections raw\r\n"}));
    driver->SetCrosspoint(1, 2, 0);
    driver->ExecuteSalvo();
    // The 100 ms of the salvo are over, but the poll is unanswered, so the connect command has to
    // wait for the prompt.
    driver->OnTick(100);  // busy: nothing
    EXPECT_TRUE(transport->TakeText().empty());
    Prompt();
    driver->OnTick(100);
    EXPECT_EQ(transport->TakeText(), (Texts{"connect simplex A02A02\r"}));
}

TEST_F(ApconTest, TelnetNegotiationIsAnsweredAndSubNegotiationMarksConsumed)
{
    Make();
    transport->Take();
    // WILL (FB) is refused with DONT (FE) and DO (FD) with WONT (FC), the option byte being
    // returned unchanged. The sub-negotiation gets no reply.
    const std::pair<Bytes, Bytes> cases[] = {
        {{0xFF, 0xFB, 0x01}, {0xFF, 0xFE, 0x01}},
        {{0xFF, 0xFD, 0x03}, {0xFF, 0xFC, 0x03}},
        {{0xFF, 0xFA, 0x18, 0xFF, 0xF0}, {}},
    };
    for (const auto& [in, out] : cases)
    {
        driver->Feed(in);
        const std::vector<Bytes> writes = transport->Take();
        EXPECT_EQ(writes.empty() ? Bytes{} : writes[0], out);
    }
}

TEST_F(ApconTest, ResponseTimeoutWhileBusyReportsAProblemAndRefusesTakes)
{
    Make();
    LogIn();
    driver->OnTick(1000);
    transport->TakeText();
    // Together with the 1000 ms tick that sent the poll this makes 9999 ms, one short of
    // kResponseMs; the next tick of 1 ms completes it.
    driver->OnTick(8999);
    EXPECT_FALSE(driver->HasCommProblem());
    driver->OnTick(1);
    EXPECT_TRUE(driver->HasCommProblem());
    EXPECT_FALSE(driver->SetCrosspoint(1, 1, 0));
    EXPECT_EQ(transport->TakeText(), (Texts{"show connections raw\r\n"}));
}

// Takes come from a second thread while lines and ticks run here, as in the threading model of the
// driver. The interleaving is open, so no reports are compared: the test passes by finishing
// without a crash or deadlock.
TEST_F(ApconTest, ConcurrentTakesAndLinesThenDestroyedWithASalvoPending)
{
    Make();
    LogIn();
    std::thread takes([&] {
        for (int i = 0; i < 200; ++i)
        {
            driver->SetCrosspoint(i % 64, i % 17, 0);
            driver->ExecuteSalvo();
        }
    });
    for (int i = 0; i < 200; ++i)
    {
        driver->Feed("A0" + std::to_string(i % 9 + 1) + ":A0" + std::to_string(i % 7) + "\r");
        driver->OnTick(50);
        Prompt();
    }
    // The thread uses the driver, so it must end before the driver is destroyed.
    takes.join();
    driver->SetCrosspoint(1, 1, 0);
    // No tick follows, so the 100 ms countdown is still running when the driver goes away.
    driver->ExecuteSalvo();
    driver.reset();
}

}  // namespace apcon_cli_test
