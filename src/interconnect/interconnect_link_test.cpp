// The partner link and the server item: their readers, the hand-shake between them (with and
// without a zone key), the configuration bid carried by the link, and what the server item
// answers. The two items talk through capture transports, delivered by hand.
#include "interconnect/interconnect_link.h"

#include <gtest/gtest.h>

#include <mutex>

#include "comm/dummy_transport.h"
#include "core/precise_clock.h"
#include "document/document_test_support.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "app/application.h"
#include "platform/file_util.h"
#include "panels/model/panel.h"
#include "interconnect/configuration_bid.h"
#include "interconnect/interconnect_server.h"
#include "interconnect/interconnect_wire.h"
#include "interconnect/panel_distribution.h"
#include "interconnect/zone_services.h"
#include "interconnect/zone_test_support.h"

namespace interconnect_link_test {

using zone_test::Address;

constexpr uint32_t kLinkAddress = Address(10, 0, 0, 1);

using zone_test::CaptureTransport;

// The peer address is a plain field here, so a test decides which partner appears to be calling
// whatever transport carries the bytes.
class TestServer : public CSerial_InterconnectServer
{
public:
    uint32_t peer = kLinkAddress;

protected:
    uint32_t GetPeerAddress() const override { return peer; }
};

/// A bid host with no configuration loaded and a folder for the received file.
class FakeBidHost : public IConfigurationBidHost
{
public:
    explicit FakeBidHost(std::filesystem::path folder) : m_Folder(std::move(folder)) {}
    // Returns the public field below, which is empty until a test sets it; empty means that
    // nothing is loaded, so an offer has no local activation time to beat.
    std::optional<SLoaded> GetLoadedConfiguration() override { return loaded; }
    std::filesystem::path GetConfigurationsFolder() override { return m_Folder; }
    void LoadReceivedConfiguration(const std::filesystem::path& file, uint64_t activationTime, const std::string& origin,
                                   const platform::Guid& identity) override
    {
        // The call is recorded and nothing is loaded. The file stays where the bid wrote it, so a
        // test can read it back and compare.
        loads.push_back({file, activationTime, origin, identity});
    }

    std::optional<SLoaded> loaded;
    std::vector<SPendingActivation> loads;

private:
    std::filesystem::path m_Folder;
};

/// A zone register installed as the process's for the scope.
class ScopedZone
{
public:
    // Adds a node to the fabric; making its register the process's one is left to InstallZone. The
    // callback holds `key` and `peers` by reference and moves `peers` out, so Add has to run it
    // before returning, and once. The node stays in the fabric when this object goes, as nothing
    // here removes it.
    ScopedZone(zone_test::ZoneFabric& fabric, const std::string& name, uint32_t address, const CZoneKey& key,
               std::vector<std::string> peers = {})
        : m_Node(fabric.Add(name, address, [&](SZoneOptions& o) {
              o.key = key;
              o.peers = std::move(peers);
          }))
    {
        m_Node.Zone().LoadZoneServers();
    }
    CZoneRegister* Get() { return m_Node.zone.get(); }

private:
    zone_test::ZoneFabric::SNode& m_Node;
};

// The zone register is one per process, yet both ends of a LinkPair run in this process. Each
// delivery therefore installs the receiving side's register and puts the previous one back on
// leaving, which makes nested scopes unwind in the right order.
class InstallZone
{
public:
    explicit InstallZone(CZoneRegister* zone) : m_Previous(SetZoneRegister(zone)) {}
    ~InstallZone() { SetZoneRegister(m_Previous); }

private:
    CZoneRegister* m_Previous;
};

// --- readers ---------------------------------------------------------------------------------

struct SReaderStep
{
    // The steps of one case go to the same reader, so a line or block may start in one step and
    // end in a later one.
    std::string bytes;
    std::vector<std::string> lines;  // completed messages, "<line>|<block>"
    bool refused = false;
};

// Collects the messages completed by `bytes`. A refusal ends the run at once and the rest of the
// bytes stay unread, as on a connection that is closed. The loop ends only if Feed takes at least
// one byte per call.
std::vector<std::string> FeedLink(CInterconnectLinkReader& reader, const std::string& bytes, bool& refused)
{
    std::vector<std::string> out;
    refused = false;
    size_t offset = 0;
    while (offset < bytes.size())
    {
        CInterconnectLinkReader::EResult result;
        // Feed stops at the end of a message, which may lie in the middle of the input, so the
        // next call starts behind the bytes it took.
        offset += reader.Feed(reinterpret_cast<const uint8_t*>(bytes.data()) + offset, bytes.size() - offset, result);
        if (result == CInterconnectLinkReader::EResult::eeRefused)
        {
            refused = true;
            return out;
        }
        if (result == CInterconnectLinkReader::EResult::eeMessage)
        {
            // Taking the block moves it out and leaves the reader's own empty. A plain line that
            // follows therefore shows nothing behind the bar instead of the previous block.
            const std::vector<uint8_t> block = reader.TakeBlock();
            out.push_back(reader.GetLine() + "|" + std::string(block.begin(), block.end()));
        }
    }
    return out;
}

TEST(InterconnectLinkReaderTest, LinesAndBlocksTable)
{
    // Only LF ends a line, so the CR of the banner stays in the text. Empty lines, lines without a
    // number and number 0 give no message. In the split case "cde412" completes "abcde" and begins
    // the next header, whose two block bytes are line feeds. 16777217 is 16 MiB plus one: refused
    // for 412, still collected for 324. The long "7; " line keeps 3 + 2044 = 2047 bytes.
    const std::vector<std::vector<SReaderStep>> cases = {
        {{"100; Morvantis Server, Version\r\n", {"100; Morvantis Server, Version\r|"}}},
        {{"\n\n300; \n", {"300; |"}}},
        {{"0; dropped\nabc\n;x\n101; Disconnecting\n", {"101; Disconnecting|"}}},
        {{"412,5;\nab", {}}, {"cde412", {"412,5;|abcde"}}, {",2; Dispatch\n\n\n", {"412,2; Dispatch|\n\n"}}, {"\n", {}}},
        {{"322,0;\n", {}, true}},
        {{"412,-3;\n", {}, true}},
        {{"412,16777217;\n", {}, true}},
        {{"324,16777217;\nxyz", {}}},  // the file's cap is 1 GiB: collecting
        {{std::string(3000, 'x') + "\n", {}}},  // no number
        {{"7; " + std::string(3000, 'y') + "\n", {"7; " + std::string(2044, 'y') + "|"}}},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        // A fresh reader per case, so that a refusal or a half-read block cannot leak into the
        // next one.
        CInterconnectLinkReader reader;
        for (const SReaderStep& step : cases[i])
        {
            bool refused = false;
            EXPECT_EQ(FeedLink(reader, step.bytes, refused), step.lines) << "case " << i;
            EXPECT_EQ(refused, step.refused) << "case " << i;
        }
    }
    CInterconnectLinkReader reader;
    bool refused = false;
    // Five of the ten announced bytes arrive, which leaves the reader inside the block.
    FeedLink(reader, "412,10;\n12345", refused);
    EXPECT_TRUE(reader.InBlock());
    reader.Reset();
    EXPECT_FALSE(reader.InBlock());
    // Had Reset kept the block, "103; " would have been its five missing bytes, and the "x" left
    // over would have been dropped as a line without a number.
    EXPECT_EQ(FeedLink(reader, "103; x\n", refused), (std::vector<std::string>{"103; x|"}));
}

// The same bytes mean different things in the two modes: a console line is free text, while a
// partner line must begin with a number other than 0.
TEST(InterconnectServerReaderTest, ConsoleAndPartnerTable)
{
    using EResult = CInterconnectServerReader::EResult;
    struct SCase
    {
        const char* name;
        bool console;
        std::string bytes;
        std::vector<std::pair<EResult, std::string>> results;  // result, line (and "|block")
    };
    // The sequence "\x1b[1;5D" reports its final letter D and loses its parameters, while "\x1bO"
    // vanishes, leaving "xy". A block length of 0 is passed over here and the next line is read,
    // where the link's reader refuses it. The long console line keeps 4094 of its 5000 characters,
    // against 2047 on the link's side.
    const std::vector<SCase> cases = {
        {"link's request", true, "\nRequest Interconnect\n", {{EResult::eeLine, "Request Interconnect"}}},
        {"CR dropped", true, "quit\r\n", {{EResult::eeLine, "quit"}}},
        {"backspace", true, "quix\bt\n", {{EResult::eeBackspace, ""}, {EResult::eeLine, "quit"}}},
        {"cursor up", true, "\x1b[A", {{EResult::eeEscape, "A"}}},
        {"other escape swallowed", true, "\x1b[1;5Dx\x1bOy\n", {{EResult::eeEscape, "D"}, {EResult::eeLine, "xy"}}},
        {"block of five", false, "333,5; 0\nabcde", {{EResult::eeBlock, "333,5; 0|abcde"}}},
        {"three numbers", false, "333,2,9;\nab", {{EResult::eeBlock, "333,2,9;|ab"}}},
        {"block of nothing dropped", false, "333,0;\n300; \n", {{EResult::eeLine, "300; "}}},
        {"no number in partner mode", false, "hello\n", {{EResult::eeBadLine, "hello"}}},
        {"number 0 in partner mode", false, "0; x\n", {{EResult::eeBadLine, "0; x"}}},
        {"no number in console mode", true, "hello\n", {{EResult::eeLine, "hello"}}},
        {"negative block", false, "412,-1;\n", {{EResult::eeRefused, ""}}},
        {"huge block", false, "412,99999999;\n", {{EResult::eeRefused, ""}}},
        {"long line", true, std::string(5000, 'z') + "\n", {{EResult::eeLine, std::string(4094, 'z')}}},
    };
    for (const SCase& test : cases)
    {
        CInterconnectServerReader reader;
        std::vector<std::pair<EResult, std::string>> got;
        size_t offset = 0;
        while (offset < test.bytes.size())
        {
            EResult result;
            // The mode is handed in with each call, so the reader depends on its caller to say
            // whether it faces a console or a partner.
            offset += reader.Feed(reinterpret_cast<const uint8_t*>(test.bytes.data()) + offset,
                                  test.bytes.size() - offset, test.console, result);
            switch (result)
            {
                case EResult::eeNeedMore:
                    break;
                case EResult::eeBlock:
                {
                    const std::vector<uint8_t> block = reader.TakeBlock();
                    got.emplace_back(result, reader.GetLine() + "|" + std::string(block.begin(), block.end()));
                    break;
                }
                // An escape sequence completes no line, so its letter is recorded in the place of
                // the text.
                case EResult::eeEscape:
                    got.emplace_back(result, std::string(1, reader.GetEscapeLetter()));
                    break;
                case EResult::eeLine:
                case EResult::eeBadLine:
                    got.emplace_back(result, reader.GetLine());
                    break;
                // Backspace and refusal carry no text to compare. Feeding goes on after them,
                // which matters for the backspace case, where the rest of the line still has to
                // arrive.
                default:
                    got.emplace_back(result, "");
                    break;
            }
        }
        // The whole sequence is compared, so a surplus result fails the case just as a missing one
        // does.
        EXPECT_EQ(got, test.results) << test.name;
    }
}

// --- the hand-shake --------------------------------------------------------------------------

/// A partner link and a server item joined by capture transports. Each side runs with its own
/// zone register installed (its own key and register).
class LinkPair
{
public:
    // Brings both items to the point where the server has spoken first. The link object starts
    // with its first connect countdown untouched, since it is neither initialised nor ticked here.
    LinkPair(CZoneRegister* linkZone, CZoneRegister* serverZone, CConfigurationBid* bid)
        : m_LinkZone(linkZone), m_ServerZone(serverZone),
          link(std::make_unique<CSerial_Interconnect>(SIpv4Endpoint{Address(10, 0, 0, 2), 8001}))
    {
        // Set before any traffic, because a link without its own bid offers to the process's one
        // and the tests would then look at the wrong bid.
        link->SetBid(bid);
        link->SetDisplayName("Interconnect-Agent for 010.000.000.002:08001");
        server.SetDisplayName("010.000.000.001:08001-Client");
        // Takes the place of the TCP transport that the link's constructor attached, so no network
        // connection is made.
        link->AttachConnection(m_LinkTransport);
        server.AttachConnection(m_ServerTransport);
        // Both transports are opened by hand before the server starts; with a closed one the
        // banner would have nowhere to go.
        m_LinkTransport->Open({});
        m_ServerTransport->Open({});
        // From here to the end of the constructor only server code runs, so one installation is
        // enough.
        InstallZone zone(m_ServerZone);
        server.InitCommunication();  // open now: the banner goes out
    }
    ~LinkPair()
    {
        // Members are destroyed in reverse order, which would take the server before the link. The
        // link goes first here, while the transports and the test's bid still exist, because its
        // destructor resets a bid it holds. A link that a test has already dropped makes this a
        // no-op.
        link.reset();
    }

    /// Delivers what each side wrote until both are quiet; returns the server's writes.
    std::string Pump()
    {
        // Plays both directions of the wire by hand. In a plain hand-shake the first round carries
        // the banner one way and the request back, and the second carries 102 one way and 103 with
        // 300 back. It goes on until a round finds nothing on either side.
        std::string serverWrote;
        // The limit keeps two items that answer each other without end from hanging the test.
        for (int round = 0; round < 20; ++round)
        {
            const std::string fromServer = m_ServerTransport->Take();
            serverWrote += fromServer;
            if (!fromServer.empty())
            {
                // The register is installed for this delivery alone; the link must see its own key
                // and not the server's.
                InstallZone zone(m_LinkZone);
                link->ReceiveBlock(reinterpret_cast<const uint8_t*>(fromServer.data()), fromServer.size());
            }
            const std::string fromLink = m_LinkTransport->Take();
            // Kept aside because Take empties the transport. LinkWrote can then still report what
            // was already handed to the server.
            m_LinkWrote += fromLink;
            if (!fromLink.empty())
            {
                InstallZone zone(m_ServerZone);
                server.ReceiveBlock(reinterpret_cast<const uint8_t*>(fromLink.data()), fromLink.size());
            }
            if (fromServer.empty() && fromLink.empty())
                break;
        }
        return serverWrote;
    }
    /// Bytes as if the link had sent them.
    std::string FromLink(const std::string& bytes)
    {
        // Speaks to the server item directly, past the link. What comes back is all that the
        // server has written and nobody has taken, so a test takes the banner first when it wants
        // the answer alone. The link does not receive that answer.
        InstallZone zone(m_ServerZone);
        server.ReceiveBlock(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        return m_ServerTransport->Take();
    }
    /// Bytes as if the server had sent them.
    void FromServer(const std::string& bytes)
    {
        // The link's reply stays in its transport until LinkWrote or the next Pump fetches it.
        InstallZone zone(m_LinkZone);
        link->ReceiveBlock(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    void TickLink(uint32_t ms)
    {
        InstallZone zone(m_LinkZone);
        // Enters at OnTimer, the supervision call. The tests see both the reconnect countdown and
        // the bid's request for the file advance through it.
        link->OnTimer(ms);
    }
    /// What the link wrote since the last call.
    std::string LinkWrote() { return std::exchange(m_LinkWrote, {}) + m_LinkTransport->Take(); }
    bool LinkOpen() const { return m_LinkTransport->IsOpen(); }
    /// After a tick of the server item (a disconnect closes on its next tick).
    bool ServerOpen()
    {
        // Asking has a side effect: the server item is ticked by 1 ms, which lets a pending
        // disconnect finish. Checks of the state before the close must come earlier, or look at
        // the transport itself.
        server.OnTick(1);
        return m_ServerTransport->IsOpen();
    }

    // Not owned. The zones have to outlive the pair, which is why the tests declare them before
    // it.
    CZoneRegister* m_LinkZone;
    CZoneRegister* m_ServerZone;
    // The test keeps its own share of each transport, so it can look at what was written and
    // whether the connection is open without going through the item.
    std::shared_ptr<CaptureTransport> m_LinkTransport = std::make_shared<CaptureTransport>();
    std::shared_ptr<CaptureTransport> m_ServerTransport = std::make_shared<CaptureTransport>();
    // Held by pointer, unlike the server, so that a test can destroy the link early and watch what
    // becomes of the bid.
    std::unique_ptr<CSerial_Interconnect> link;
    TestServer server;
    std::string m_LinkWrote;
};

class InterconnectHandshakeTest : public ::testing::Test
{
protected:
    /// The test configuration, saved as studio.zez and opened from there.
    void OpenStudio(CMatrix_Document& document)
    {
        // Saving and opening again gives the document a file on disk as its source, rather than a
        // configuration that exists in memory alone. A failed assertion leaves just this helper,
        // so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        document_test::BuildConfiguration(document, false);
        const std::filesystem::path path = m_Folder.Path() / "studio.zez";
        ASSERT_TRUE(document.SaveToFile(path));
        ASSERT_TRUE(document.OnOpenDocument(path));
    }

    // The order of these members matters: the folder must exist before the fabric and the host
    // take its path, and the host before the bid keeps a pointer to it. They are destroyed in
    // reverse.
    ScopedFakeClock m_Clock;
    test_support::TempFolder m_Folder{"interconnect"};
    zone_test::ZoneFabric m_Fabric{m_Folder.Path()};
    FakeBidHost m_Host{m_Folder.Path()};
    CConfigurationBid m_Bid{&m_Host};
};

// Runs the complete exchange for combinations of keys and registration. The two sides judge
// separately: the link decides whether it passed, the server whether it authorises, and the
// results may differ.
TEST_F(InterconnectHandshakeTest, HandshakeTable)
{
    struct SCase
    {
        const char* name;
        const char* linkKey;
        const char* serverKey;
        bool linkRegistered;  // the server's register holds the link's address
        bool linkPassed;
        bool authorised;
        bool serverClosed;
    };
    // Without keys the link passes in any case, but the server authorises only a registered
    // address. With equal keys the proof is enough and no registration is needed. A link with a
    // key that gets no matching proof closes itself, while the server stays open in partner mode.
    // A server with a key turns away a link without one and is still in console mode when it does.
    const std::vector<SCase> cases = {
        {"plain, registered", "", "", true, true, true, false},
        {"plain, unknown partner", "", "", false, true, false, false},
        {"same key", "zone key", "zone key", false, true, true, false},
        {"key on the link only", "zone key", "", true, false, false, false},
        {"key on the server only", "", "zone key", true, false, false, true},
        {"different keys", "zone key", "other key", true, false, false, false},
    };
    for (const SCase& test : cases)
    {
        // The two sides get registers of their own, so their keys can differ, and node names built
        // from the case name, since the fabric lives on through the loop.
        ScopedZone linkZone(m_Fabric, std::string("link-") + test.name, Address(10, 0, 1, 1), CZoneKey(test.linkKey));
        ScopedZone serverZone(m_Fabric, std::string("server-") + test.name, Address(10, 0, 1, 2),
                              CZoneKey(test.serverKey),
                              test.linkRegistered ? std::vector<std::string>{"10.0.0.1"} : std::vector<std::string>{});
        LinkPair pair(linkZone.Get(), serverZone.Get(), &m_Bid);
        const std::string serverWrote = pair.Pump();
        EXPECT_EQ(serverWrote.substr(0, 2), "\r\n") << test.name;
        EXPECT_NE(serverWrote.find("100; Morvantis Server, Version: "), std::string::npos) << test.name;
        EXPECT_EQ(pair.link->HasPassedHandshake(), test.linkPassed) << test.name;
        EXPECT_EQ(pair.server.IsAuthorised(), test.authorised) << test.name;
        // Read before ServerOpen is called, because that call ticks the server item and completes
        // a disconnect.
        EXPECT_EQ(pair.server.GetMode(), test.serverClosed ? CSerial_InterconnectServer::eeMode_Console
                                                           : CSerial_InterconnectServer::eeMode_Partner)
            << test.name;
        EXPECT_EQ(!pair.ServerOpen(), test.serverClosed) << test.name;
        if (test.serverClosed)
        {
            EXPECT_NE(serverWrote.find("101; Disconnecting\r\n"), std::string::npos) << test.name;
        }
        const std::string linkWrote = pair.LinkWrote();
        // Finding the text at position 0 makes this a test of the beginning. A link with a key
        // adds a nonce behind it, which the comparison leaves open.
        EXPECT_EQ(linkWrote.rfind("\nRequest Interconnect", 0), 0u) << test.name;
        if (test.linkPassed)
        {
            EXPECT_NE(linkWrote.find("\n300; \n"), std::string::npos) << test.name;
            // The server answers 300 only once the partner is authorised; no configuration here.
            EXPECT_EQ(serverWrote.find("322; No Configuration Loaded") != std::string::npos, test.authorised)
                << test.name;
        }
        else if (test.linkKey[0])
        {
            // The link checks the server's proof first and closes without sending 103, so a server
            // that cannot prove the key gets no proof from the link either.
            EXPECT_FALSE(pair.LinkOpen()) << test.name << ": a failed proof closes the link";
            EXPECT_EQ(linkWrote.find("103;"), std::string::npos) << test.name;
        }
    }
}

// The table covers a link that rejects the server; this is the opposite direction, with the test
// speaking in the link's place.
TEST_F(InterconnectHandshakeTest, ServerRefusesAWrongLinkProof)
{
    ScopedZone zone(m_Fabric, "server", Address(10, 0, 1, 2), CZoneKey("zone key"));
    LinkPair pair(zone.Get(), zone.Get(), &m_Bid);
    // Drops the banner, so that the answers compared below hold nothing else.
    pair.m_ServerTransport->Take();
    const std::string nonce(32, 'a');
    const std::string answer = pair.FromLink("\nRequest Interconnect " + nonce + "\n");
    // The blank at the end of the expected text shows that the server's proof follows it, as the
    // request brought a nonce.
    EXPECT_EQ(answer.rfind("102; Interconnect Enabled ", 0), 0u) << answer;
    // Before its 103 the partner is not authorised, so the request is passed over in silence and
    // the connection stays usable for the next line.
    EXPECT_EQ(pair.FromLink("300; \n"), "") << "before 103";
    // The proof has the right look, 32 hexadecimal digits, but was not computed from the key, so
    // it is the value that fails and not the form.
    EXPECT_EQ(pair.FromLink("103; intruder 00112233445566778899aabbccddeeff\n"), "101; Disconnecting\r\n");
    EXPECT_FALSE(pair.server.IsAuthorised());
    EXPECT_FALSE(pair.ServerOpen());
}

TEST_F(InterconnectHandshakeTest, ConsoleCommandsAndCrosspointEcho)
{
    ScopedZone zone(m_Fabric, "server", Address(10, 0, 1, 2), CZoneKey());
    LinkPair pair(zone.Get(), zone.Get(), &m_Bid);
    pair.m_ServerTransport->Take();
    EXPECT_TRUE(pair.server.SetCrosspoint(12, 34, 2));
    // A crosspoint change is echoed to a console without being asked for. The numbers are padded
    // to four, four and two digits: 12, 34 and 2 become 0012,0034,02.
    EXPECT_EQ(pair.m_ServerTransport->Take(), "200; 0012,0034,02\r\n\n");
    // Letters are not echoed. The backspace is answered with a blank and another backspace, which
    // wipes the character on a terminal and puts the cursor back on its place.
    EXPECT_EQ(pair.FromLink("ab\b"), " \b");
    EXPECT_EQ(pair.FromLink("help me\n"), "") << "no such command: no answer";
    // Upper case and further letters behind the word still count as the quit command.
    EXPECT_EQ(pair.FromLink("QUITTING\n"), "101; Disconnecting\r\n");
}

TEST_F(InterconnectHandshakeTest, ConsoleIsClosedAfterItsDeadline)
{
    ScopedZone zone(m_Fabric, "server", Address(10, 0, 1, 2), CZoneKey());
    LinkPair pair(zone.Get(), zone.Get(), &m_Bid);
    pair.m_ServerTransport->Take();
    // The checks stand at 19990 and 20010 on the fake clock, so the console's deadline is pinned
    // between them.
    m_Clock.Advance(19990);
    pair.server.OnTick(10);
    // Looks at the transport directly, because ServerOpen would add a tick of its own.
    EXPECT_TRUE(pair.m_ServerTransport->IsOpen());
    m_Clock.Advance(20);
    pair.server.OnTick(10);
    // The closing line is written on the tick that finds the deadline passed, and the connection
    // is still up then. Closing in the same tick could lose the line.
    EXPECT_EQ(pair.m_ServerTransport->Take(), "101; Disconnecting\r\n");
    EXPECT_TRUE(pair.server.IsClosing());
    EXPECT_FALSE(pair.ServerOpen()) << "closed on the next tick, the line being out";
}

TEST_F(InterconnectHandshakeTest, EngineBlocksGoOnlyToPassedPartners)
{
    ScopedZone zone(m_Fabric, "zone", Address(10, 0, 1, 2), CZoneKey(), {"10.0.0.1"});
    LinkPair pair(zone.Get(), zone.Get(), &m_Bid);
    const uint8_t bytes[] = {1, 2, 3};
    // The interface is counted, so the reference obtained here is given back with Release at the
    // end, while both items still exist.
    CInterface_Dispatch* linkDispatch = pair.link->QueryDispatchInterface();
    CInterface_Dispatch* serverDispatch = pair.server.QueryDispatchInterface();
    // Both sides are offered a block too early. It has to be dropped and not kept for later, which
    // is why the Pump below also looks for a 412 that arrives late.
    linkDispatch->Dispatch(412, bytes, 3);
    serverDispatch->Dispatch(412, bytes, 3);
    EXPECT_EQ(pair.LinkWrote(), "") << "before the hand-shake";
    EXPECT_EQ(pair.Pump().find("412,"), std::string::npos);
    // Clears the hand-shake's own output on both sides, so that the comparisons below can be
    // exact.
    pair.LinkWrote();
    pair.m_ServerTransport->Take();
    linkDispatch->Dispatch(412, bytes, 3);
    serverDispatch->Dispatch(412, bytes, 3);
    // The link's header carries no text, whereas the server adds "Dispatch". The block follows the
    // LF directly and has no terminator of its own.
    EXPECT_EQ(pair.LinkWrote(), std::string("412,3;\n\x01\x02\x03"));
    EXPECT_EQ(pair.m_ServerTransport->Take(), std::string("412,3; Dispatch\n\x01\x02\x03"));
    linkDispatch->Release();
    serverDispatch->Release();
}

// --- the bid through the link ------------------------------------------------------------------

TEST_F(InterconnectHandshakeTest, AcceptedOfferIsFetchedStoredAndLoaded)
{
    ScopedZone zone(m_Fabric, "zone", Address(10, 0, 1, 2), CZoneKey(), {"10.0.0.1"});
    LinkPair pair(zone.Get(), zone.Get(), &m_Bid);
    SConfigurationOffer offer;
    // Activated shortly before now and stored 1000 seconds before that. The two times differ, so a
    // mix-up of them would show in the file's header and in the recorded load.
    offer.activationTime = GetPreciseTime() - 5000;
    offer.storedTime = offer.activationTime - 1000 * kTicksPerSecond;
    offer.identity = platform::NewGuid();
    offer.origin = "studio-b";
    const std::vector<uint8_t> record = BuildConfigurationIdentifier(offer);
    // Builds the bytes of a message as the server would send them. An empty text becomes no text
    // at all, since the header of an offer ends right after its length.
    auto block = [](uint32_t number, const std::string& text, const std::string& bytes) {
        const std::vector<uint8_t> message = FormatBlockMessage(
            number, text.empty() ? std::nullopt : std::optional<std::string_view>(text),
            reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        return std::string(message.begin(), message.end());
    };

    // Before the hand-shake an offer is not looked at.
    pair.FromServer(block(322, "", std::string(record.begin(), record.end())));
    // The early offer is dropped and not remembered, so the same record has to be sent again after
    // the hand-shake.
    EXPECT_EQ(m_Bid.GetWinner(), nullptr);

    pair.Pump();
    ASSERT_TRUE(pair.link->HasPassedHandshake());
    pair.LinkWrote();
    pair.FromServer(block(322, "", std::string(record.begin(), record.end())));
    // The bid knows its winner by the link's address and nothing more.
    EXPECT_EQ(m_Bid.GetWinner(), pair.link.get());
    // The request waits for a countdown: nothing after 990 ms, sent by 1010 ms. During that wait a
    // better offer from another link could still win.
    pair.TickLink(990);
    EXPECT_EQ(pair.LinkWrote(), "");
    pair.TickLink(20);
    EXPECT_NE(pair.LinkWrote().find("323; "), std::string::npos) << "the file is asked for";
    pair.TickLink(2000);
    EXPECT_EQ(pair.LinkWrote().find("323; "), std::string::npos) << "once";

    char text[40];
    // The stored time comes first and the activation time second, each as 16 hexadecimal digits.
    // With the comma and the terminator that makes 34 characters, which the buffer of 40 holds.
    std::snprintf(text, sizeof text, "%016llx,%016llx", static_cast<unsigned long long>(offer.storedTime),
                  static_cast<unsigned long long>(offer.activationTime));
    // The content is no configuration at all; the bid stores it and passes it on without looking
    // inside. The length takes it well past a single small read.
    const std::string file(20000, 'Z');
    pair.FromServer(block(324, text, file));
    ASSERT_EQ(m_Host.loads.size(), 1u);
    // The received file gets a fixed name in the host's folder, whatever the origin calls its own.
    EXPECT_EQ(m_Host.loads[0].path, m_Folder.Path() / "MultiServer.zez");
    EXPECT_EQ(m_Host.loads[0].activationTime, offer.activationTime);
    EXPECT_EQ(m_Host.loads[0].origin, "studio-b");
    EXPECT_EQ(m_Host.loads[0].identity, offer.identity);
    std::string stored;
    // The call returns an error, so false means success. The limit of 1 MiB is far above the 20000
    // bytes expected.
    ASSERT_FALSE(platform::ReadFileBytes(m_Folder.Path() / "MultiServer.zez", stored, 1 << 20));
    EXPECT_EQ(stored, file);

    // The winning link goes: the bid starts over.
    pair.link.reset();
    // With the time back at 0 no earlier offer stands in the way, so another partner can win with
    // an activation time below the one just lost.
    EXPECT_EQ(m_Bid.GetBidTime(), 0u);
    EXPECT_EQ(m_Bid.GetWinner(), nullptr);
}

TEST_F(InterconnectHandshakeTest, OversizedBlockClosesTheLinkUnallocated)
{
    ScopedZone zone(m_Fabric, "zone", Address(10, 0, 1, 2), CZoneKey(), {"10.0.0.1"});
    LinkPair pair(zone.Get(), zone.Get(), &m_Bid);
    pair.Pump();
    ASSERT_TRUE(pair.link->HasPassedHandshake());
    // This is the largest signed 32-bit number: it parses correctly and fails on the 16 MiB cap
    // alone. No block bytes follow, so the header by itself must bring the close.
    pair.FromServer("412,2147483647;\n");
    EXPECT_FALSE(pair.LinkOpen());
    EXPECT_FALSE(pair.link->HasPassedHandshake());
    // A close for a fault waits the longer 10000 ms, not the 2000 ms that a tick sets while the
    // connection is open. A partner that keeps sending such headers is therefore not called again
    // at once.
    EXPECT_EQ(pair.link->GetCountdown(), CSerial_Interconnect::kConnectAttemptMs);
}

TEST_F(InterconnectHandshakeTest, ClosedLinkReconnectsOnItsCountdowns)
{
    ScopedZone zone(m_Fabric, "zone", Address(10, 0, 1, 2), CZoneKey(), {"10.0.0.1"});
    LinkPair pair(zone.Get(), zone.Get(), &m_Bid);
    EXPECT_EQ(pair.link->GetCountdown(), CSerial_Interconnect::kFirstConnectMs);
    // A tick on an open connection does not count down but sets the wait that would apply if the
    // connection were lost.
    pair.TickLink(10);
    EXPECT_EQ(pair.link->GetCountdown(), CSerial_Interconnect::kOpenMs) << "while open";
    pair.link->RestartConnection();
    EXPECT_FALSE(pair.LinkOpen());
    EXPECT_EQ(pair.link->GetCountdown(), CSerial_Interconnect::kRestartMs);
    // 200 - 150 leaves 50 ms, so the link is still waiting; the 60 ms that follow run it out and
    // open the connection.
    pair.TickLink(150);
    EXPECT_FALSE(pair.LinkOpen());
    pair.TickLink(60);
    EXPECT_TRUE(pair.LinkOpen()) << "opened again";
    // The longer countdown is set together with the attempt, so an attempt that never connects is
    // repeated after 10 seconds.
    EXPECT_EQ(pair.link->GetCountdown(), CSerial_Interconnect::kConnectAttemptMs);
}

// Engine records of the partner (412) are replayed once the hand-shake passed, except this
// server's own requests coming back and forwarded operations other than connects.
TEST_F(InterconnectHandshakeTest, EngineRecordsAreReplayedOnlyAfterTheHandshake)
{
    // The services are global to the process; the previous ones are kept and put back at the end.
    auto previousServices = SetDocumentServices(document_test::QuietServices());
    CMatrix_Document document(document_test::OptionsFor(m_Folder.Path() / "data"));
    ASSERT_NO_FATAL_FAILURE(OpenStudio(document));
    CMatrix& root = document.GetMatrix();
    CmSignal* target = nullptr;
    CmSignal* source = nullptr;
    for (int i = 0; i < root.GetSignals().GetSize(); ++i)
    {
        // The list is searched by name, and an entry that is not a CmSignal gives null and is
        // skipped.
        auto* signal = DynamicDowncast<CmSignal>(root.GetSignals().GetAt(i));
        if (!signal)
            continue;
        if (signal->GetName() == "Target 0")
            target = signal;
        if (signal->GetName() == "Source 1")
            source = signal;
    }
    ASSERT_TRUE(target && source);
    CSerial_Admin::OnConfigurationLoaded(&document, &root);
    // Manual starts no threads, so the queue moves only when the test runs a pass and its length
    // can be compared exactly.
    GetRequestQueueService().Start(CRequestQueueService::EThreads::Manual);
    {
        // The inner scope ends the link and its zone before the configuration is closed underneath
        // them.
        ScopedZone zone(m_Fabric, "zone", Address(10, 0, 1, 2), CZoneKey(), {"10.0.0.1"});
        LinkPair pair(zone.Get(), zone.Get(), &m_Bid);
        // The link was built by hand, after the configuration was loaded, so it has to be told of
        // the configuration before records can refer to its signals.
        CSerial_Admin::SyncItemConfiguration(*pair.link);
        auto connect = [&](const std::string& origin, int32_t operation) {
            SConnectRecord record;
            record.origin = origin;
            record.target = MakeComponentRef(target);
            record.source = MakeComponentRef(source);
            record.operation = operation;
            return record;
        };
        // One record of three may survive. "ZONE" is this zone's own name in other letter case, so
        // names must be compared without regard to case, and the last record is a disconnect from
        // a partner.
        const std::vector<uint8_t> block =
            WriteEngineBlock(root.GetConfigurationId(), {connect("studio-b", eeConnect), connect("ZONE", eeConnect),
                                                         connect("studio-b", eeDisconnect)});
        const std::vector<uint8_t> message = FormatBlockMessage(412, "Dispatch", block.data(), block.size());
        const std::string bytes(message.begin(), message.end());
        // A pass of the tick publishes the queue's length.
        auto queued = [] {
            GetRequestQueueService().RunRequestsPass(EQueueWake::Tick);
            return GetRequestQueueService().GetRequestsLength();
        };
        // Lengths are compared with this starting value, so requests already waiting do not
        // disturb the test.
        const int32_t before = queued();
        pair.FromServer(bytes);
        EXPECT_EQ(queued(), before) << "before the hand-shake";
        pair.Pump();
        ASSERT_TRUE(pair.link->HasPassedHandshake());
        pair.FromServer(bytes);
        EXPECT_EQ(queued(), before + 1) << "the partner's connect only";
        // The record is of the kind accepted above. Only the configuration id of the block
        // differs, and that is enough for the block to be dropped.
        const std::vector<uint8_t> other =
            WriteEngineBlock(platform::NewGuid(), {connect("studio-b", eeConnect)});
        const std::vector<uint8_t> otherMessage = FormatBlockMessage(412, "Dispatch", other.data(), other.size());
        pair.FromServer(std::string(otherMessage.begin(), otherMessage.end()));
        EXPECT_EQ(queued(), before + 1) << "another configuration's";
    }
    // Taken down in reverse: the queue first, so that no request still refers to a document that
    // is closing.
    GetRequestQueueService().StopRequests();
    CSerial_Admin::OnConfigurationClosed(&document);
    document.OnCloseDocument();
    SetDocumentServices(previousServices);
}

/// A user interface that keeps what is posted to it until the test runs or drops it.
class CHoldingUi final : public IUserInterface
{
public:
    // Nothing runs by itself here. A test calls an entry to play the user-interface thread, or
    // clears the list to play an interface that goes away.
    void Post(std::function<void()> call) override { posted.push_back(std::move(call)); }
    SUserAnswer Ask(const SUserMessage& message) override { return {message.defaultAnswer, false}; }
    void ShowMessage(const SUserMessage&) override {}
    // The test's own thread counts as the user-interface thread, so calls taken from the list may
    // touch the document directly.
    bool IsUserInterfaceThread() const override { return true; }

    std::vector<std::function<void()>> posted;
};

// A panel a partner distributed (411) is heard only after the hand-shake; it is taken on the
// user-interface thread, and at most kPendingLimit of them wait for it.
TEST_F(InterconnectHandshakeTest, DistributedPanelsAreHeardAfterTheHandshakeAndWaitBounded)
{
    CApplication app;
    CHoldingUi ui;
    app.SetUserInterface(&ui);
    CApplication* previousApp = SetApp(&app);
    auto previousServices = SetDocumentServices(document_test::QuietServices());
    CMatrix_Document document(document_test::OptionsFor(m_Folder.Path() / "data"));
    ASSERT_NO_FATAL_FAILURE(OpenStudio(document));
    CMatrix& root = document.GetMatrix();
    CSerial_Admin::OnConfigurationLoaded(&document, &root);
    // Puts the handler for 411 in place; it must be there before the link receives the message.
    panel_distribution::InstallPanelDistribution();
    // This panel serves to build the message and is not added to the configuration, so the test
    // owns it and destroys it before the panels are counted.
    std::unique_ptr<CPanel> sent(CPanel::CreateNew(&root.GetCommissioner()));
    sent->SetPanelNumber(CPanel::NextFreePanelNumber(&root));
    sent->SetName("Partner Desk");
    const std::vector<uint8_t> panel = sent->BuildDistributionMessage();
    const int32_t number = sent->GetPanelNumber();
    sent.reset();
    const std::vector<uint8_t> message = FormatBlockMessage(411, "Dispatch", panel.data(), panel.size());
    const std::string bytes(message.begin(), message.end());
    const size_t panelsBefore = GetPanels(root).size();
    {
        ScopedZone zone(m_Fabric, "zone", Address(10, 0, 1, 2), CZoneKey(), {"10.0.0.1"});
        LinkPair pair(zone.Get(), zone.Get(), &m_Bid);
        CSerial_Admin::SyncItemConfiguration(*pair.link);
        pair.FromServer(bytes);
        EXPECT_TRUE(ui.posted.empty()) << "before the hand-shake";
        pair.Pump();
        ASSERT_TRUE(pair.link->HasPassedHandshake());
        // Two more than may wait. The surplus ones are dropped on arrival and do not push out
        // those already waiting.
        for (size_t i = 0; i < panel_distribution::kPendingLimit + 2; ++i)
            pair.FromServer(bytes);
        EXPECT_EQ(ui.posted.size(), panel_distribution::kPendingLimit);
        EXPECT_EQ(panel_distribution::PendingDistributedPanels(), panel_distribution::kPendingLimit);
        ASSERT_FALSE(ui.posted.empty());
        // Runs the first call alone; the others stay pending and would otherwise take the same
        // panel again.
        ui.posted.front()();
        const std::vector<CPanel*> panels = GetPanels(root);
        ASSERT_EQ(panels.size(), panelsBefore + 1) << "the first one taken";
        EXPECT_EQ(panels.back()->GetName(), "Partner Desk");
        EXPECT_EQ(panels.back()->GetPanelNumber(), number);
        EXPECT_TRUE(document.IsModified());
        // These calls are destroyed without having run. The pending count has to fall even so, or
        // lost calls would use up the limit for good and block later panels.
        ui.posted.clear();
        EXPECT_EQ(panel_distribution::PendingDistributedPanels(), 0u) << "the dropped calls count no more";
    }
    CSerial_Admin::OnConfigurationClosed(&document);
    document.OnCloseDocument();
    SetDocumentServices(previousServices);
    // The interface was declared after the application and is destroyed before it, so the pointer
    // has to be withdrawn first.
    app.SetUserInterface(nullptr);
    SetApp(previousApp);
}

// A distributed panel is taken only into the configuration it arrived for: when another one is
// loaded before the user-interface thread takes it, it is dropped with one trace line and
// replaces nothing, not even the panel of its number.
TEST_F(InterconnectHandshakeTest, ADistributedPanelIsNotTakenIntoAConfigurationLoadedAfterItArrived)
{
    CApplication app;
    CHoldingUi ui;
    app.SetUserInterface(&ui);
    CApplication* previousApp = SetApp(&app);
    auto previousServices = SetDocumentServices(document_test::QuietServices());
    const std::filesystem::path dataRoot = m_Folder.Path() / "data";

    // The configuration loaded next owns the number the partner's panel carries.
    const std::filesystem::path other = m_Folder.Path() / "other.zez";
    int32_t number = 0;
    {
        // Builds the second configuration in a document of its own, saves it and lets it go before
        // the main document is opened.
        CMatrix_Document next(document_test::OptionsFor(dataRoot));
        document_test::BuildConfiguration(next, false);
        CMatrix& nextRoot = next.GetMatrix();
        CPanel* own = CPanel::CreateNew(&nextRoot.GetCommissioner());
        // The number is taken from the second configuration and later put on the partner's panel,
        // so a wrong acceptance would hit "Own Desk" and be noticed.
        number = CPanel::NextFreePanelNumber(&nextRoot);
        own->SetPanelNumber(number);
        own->SetName("Own Desk");
        nextRoot.GetPanels().AddTail(own);
        ASSERT_TRUE(next.SaveToFile(other));
    }

    CMatrix_Document document(document_test::OptionsFor(dataRoot));
    ASSERT_NO_FATAL_FAILURE(OpenStudio(document));
    CSerial_Admin::OnConfigurationLoaded(&document, &document.GetMatrix());
    panel_distribution::InstallPanelDistribution();
    std::unique_ptr<CPanel> sent(CPanel::CreateNew(&document.GetMatrix().GetCommissioner()));
    sent->SetPanelNumber(number);
    sent->SetName("Partner Desk");
    const std::vector<uint8_t> panel = sent->BuildDistributionMessage();
    sent.reset();
    const std::vector<uint8_t> message = FormatBlockMessage(411, "Dispatch", panel.data(), panel.size());
    {
        ScopedZone zone(m_Fabric, "zone", Address(10, 0, 1, 2), CZoneKey(), {"10.0.0.1"});
        LinkPair pair(zone.Get(), zone.Get(), &m_Bid);
        CSerial_Admin::SyncItemConfiguration(*pair.link);
        pair.Pump();
        ASSERT_TRUE(pair.link->HasPassedHandshake());
        pair.FromServer(std::string(message.begin(), message.end()));
        ASSERT_EQ(ui.posted.size(), 1u);

        // The other configuration comes in before the user-interface thread runs the call.
        CSerial_Admin::OnConfigurationClosed(&document);
        // The same document object is closed and opened again with the other file. Its address
        // stays the same, so comparing document pointers would not reveal the change.
        document.OnCloseDocument();
        ASSERT_TRUE(document.OnOpenDocument(other));
        CMatrix& root = document.GetMatrix();
        CSerial_Admin::OnConfigurationLoaded(&document, &root);
        // Counted after the change, so "Own Desk" is included and an added panel would raise the
        // number.
        const size_t panelsBefore = GetPanels(root).size();

        // Capturing starts just before the call runs, so the trace lines of loading do not enter
        // the count.
        test_support::TraceCapture trace;
        ui.posted.front()();
        ui.posted.clear();
        const std::string traced = trace.Text();
        EXPECT_EQ(test_support::CountOccurrences(traced, "dropped: it came for another configuration"), 1u) << traced;
        EXPECT_EQ(GetPanels(root).size(), panelsBefore);
        CPanel* owner = FindPanelOwningNumber(root, number);
        ASSERT_NE(owner, nullptr);
        EXPECT_EQ(owner->GetName(), "Own Desk") << "replaced by the partner's panel";
        // A dropped panel must not leave the document marked as changed, or the user would be
        // asked to save something that never happened.
        EXPECT_FALSE(document.IsModified());
        EXPECT_EQ(panel_distribution::PendingDistributedPanels(), 0u);
    }
    CSerial_Admin::OnConfigurationClosed(&document);
    document.OnCloseDocument();
    SetDocumentServices(previousServices);
    app.SetUserInterface(nullptr);
    SetApp(previousApp);
}

// The server item offers the activated configuration (322) to an authorised partner, unless
// "isolation" is set, and sends the stored copy of it on 323.
TEST_F(InterconnectHandshakeTest, ServerOffersItsActivatedConfigurationUnlessIsolated)
{
    // Declared before the application that is attached to it, so it is destroyed after it.
    platform::SettingsStore store(m_Folder.Path() / "app.settings");
    CApplication app;
    app.AttachSettingsStore(&store);
    app.SetRegistryKey(CApplication::kRegistryKey);
    CApplication* previousApp = SetApp(&app);
    auto previousServices = SetDocumentServices(document_test::QuietServices());
    CMatrix_Document document(document_test::OptionsFor(m_Folder.Path() / "data"));
    ASSERT_NO_FATAL_FAILURE(OpenStudio(document));
    ASSERT_TRUE(document.ActivateConfiguration("studio-a"));
    CSerial_Admin::OnConfigurationLoaded(&document, &document.GetMatrix());
    std::string remote;
    // The expected bytes are read once, before the loop, since both passes must send the same
    // stored copy.
    ASSERT_TRUE(document.ReadRemoteCopy(remote, size_t{1} << 30));

    // The upper-case spelling must switch isolation on as well.
    for (const char* isolation : {"false", "TRUE"})
    {
        app.WriteProfileString(CApplication::kSettings, "isolation", isolation);
        // A bid for each pass, so that a winner from the first one cannot pass for an offer in the
        // second.
        CConfigurationBid bid(&m_Host);
        ScopedZone zone(m_Fabric, std::string("zone-") + isolation, Address(10, 0, 1, 2), CZoneKey(), {"10.0.0.1"});
        LinkPair pair(zone.Get(), zone.Get(), &bid);
        // Here the server item is the one that needs the configuration, as it makes the offer.
        CSerial_Admin::SyncItemConfiguration(pair.server);
        const std::string wrote = pair.Pump();
        const bool isolated = isolation[0] == 'T';
        EXPECT_EQ(wrote.find("322,64;\n") != std::string::npos, !isolated) << isolation;
        EXPECT_EQ(bid.GetWinner() == pair.link.get(), !isolated) << isolation << ": the offer reached the bid";

        // Isolation holds back the unasked offer alone; an authorised partner that asks with 323
        // still gets the file.
        const std::string answer = pair.FromLink("323; zone\n");
        char header[64];
        // File time first, activation time second, the order the receiving bid expects. Even a
        // 20-digit length gives 60 characters plus the terminator, within the 64 of the buffer.
        std::snprintf(header, sizeof header, "324,%zu; %016llx,%016llx\n", remote.size(),
                      static_cast<unsigned long long>(document.GetMatrix().GetFileTime().GetValue()),
                      static_cast<unsigned long long>(document.GetMatrix().GetActivationTime().GetValue()));
        EXPECT_EQ(answer, header + remote) << isolation << ": the stored copy on request";
    }
    CSerial_Admin::OnConfigurationClosed(&document);
    document.OnCloseDocument();
    SetDocumentServices(previousServices);
    SetApp(previousApp);
}

// --- the bid itself ----------------------------------------------------------------------------

TEST(ConfigurationBidTest, OfferTable)
{
    ScopedFakeClock clock;
    test_support::TempFolder folder("bid");
    const platform::Guid local = platform::NewGuid();
    const platform::Guid other = platform::NewGuid();
    struct SCase
    {
        const char* name;
        std::optional<IConfigurationBidHost::SLoaded> loaded;
        uint64_t bidTime;  // 0: none; else set by an earlier accepted offer
        SConfigurationOffer offer;
        CConfigurationBid::EOffer result;
    };
    // An offer's first number is its activation time and its second the stored time. Equal
    // activation of the same configuration (500 and 500) means there is nothing to fetch, so
    // synchronisation may begin. A local 900 beats an offered 500. Against a bid standing at 700,
    // an offer of 600 loses and one of 800 wins.
    const std::vector<SCase> cases = {
        {"activation 0", std::nullopt, 0, {0, 1, other, 1, "b"}, CConfigurationBid::EOffer::eeIgnored},
        {"same configuration, same activation", IConfigurationBidHost::SLoaded{local, 500}, 0, {500, 1, local, 1, "b"},
         CConfigurationBid::EOffer::eeStartSync},
        {"local newer, another configuration", IConfigurationBidHost::SLoaded{local, 900}, 0,
         {500, 1, other, 1, "b"}, CConfigurationBid::EOffer::eeKeptLocal},
        {"offer newer, same configuration", IConfigurationBidHost::SLoaded{local, 500}, 0, {600, 1, local, 1, "b"},
         CConfigurationBid::EOffer::eeAccepted},
        {"offer newer, nothing loaded", std::nullopt, 0, {600, 1, other, 1, "b"}, CConfigurationBid::EOffer::eeAccepted},
        {"not newer than the bid", std::nullopt, 700, {600, 1, other, 1, "b"}, CConfigurationBid::EOffer::eeBidIgnored},
        {"newer than the bid", std::nullopt, 700, {800, 1, other, 1, "b"}, CConfigurationBid::EOffer::eeAccepted},
    };
    // Only its address is used, as the identity of a link.
    int link = 0;
    for (const SCase& test : cases)
    {
        FakeBidHost host(folder.Path());
        host.loaded = test.loaded;
        CConfigurationBid bid(&host);
        // The bid has no setter for its time, so an earlier offer is made to win first. With
        // nothing loaded it is accepted and leaves the bid at its activation time.
        if (test.bidTime)
        {
            const std::vector<uint8_t> earlier =
                BuildConfigurationIdentifier({test.bidTime, 1, other, 1, "a"});
            ASSERT_EQ(bid.OnOffer(&link, "earlier", earlier.data(), earlier.size()),
                      CConfigurationBid::EOffer::eeAccepted);
        }
        const std::vector<uint8_t> record = BuildConfigurationIdentifier(test.offer);
        EXPECT_EQ(bid.OnOffer(&link, "link", record.data(), record.size()), test.result) << test.name;
        // One byte short of the 64-byte record: it is refused for its length, before its content
        // can count.
        EXPECT_EQ(bid.OnOffer(&link, "link", record.data(), 63), CConfigurationBid::EOffer::eeIgnored) << test.name;
    }
}

TEST(ConfigurationBidTest, FilesOfOtherOffersAndFailedWritesLoadNothing)
{
    ScopedFakeClock clock;
    test_support::TempFolder folder("bid");
    // This folder does not exist yet. That lets the test put a file in its place later and make
    // storing fail.
    FakeBidHost host(folder.Path() / "Configurations");
    CConfigurationBid bid(&host);
    int link = 0;
    const platform::Guid identity = platform::NewGuid();
    const std::vector<uint8_t> record = BuildConfigurationIdentifier({5000, 4000, identity, 3, "studio-b-with-a-long-name"});
    // An origin longer than the record's field is cut, here to 15 characters, and the record
    // remains readable.
    ASSERT_EQ(ParseConfigurationIdentifier(record.data(), record.size())->origin, "studio-b-with-a");
    ASSERT_EQ(bid.OnOffer(&link, "link", record.data(), record.size()), CConfigurationBid::EOffer::eeAccepted);
    const uint8_t bytes[] = {1, 2, 3};
    // The text must name the accepted offer exactly: fa0 is the stored time 4000, but 1389 is 5001
    // where the offer was activated at 5000, which is 1388.
    EXPECT_EQ(bid.OnFile(&link, "0000000000000fa0,0000000000001389", bytes, 3), CConfigurationBid::EFile::eeIgnored)
        << "another activation";
    EXPECT_EQ(bid.OnFile(&link, "no numbers", bytes, 3), CConfigurationBid::EFile::eeIgnored);
    // Both numbers match this time, yet an empty file is not taken.
    EXPECT_EQ(bid.OnFile(&link, "0000000000000fa0,0000000000001388", nullptr, 0), CConfigurationBid::EFile::eeIgnored);

    // The folder is a file: nothing can be written, nothing loads.
    ASSERT_FALSE(platform::WriteFileAtomic(folder.Path() / "Configurations", "x"));
    // The offer is still waiting for its file after the ignored ones, so this attempt reaches the
    // disk. When storing fails, the host must not be told to load anything.
    EXPECT_EQ(bid.OnFile(&link, "0000000000000fa0,0000000000001388", bytes, 3), CConfigurationBid::EFile::eeStoreFailed);
    EXPECT_TRUE(host.loads.empty());

    // After a close, offers activated before it are not taken.
    bid.ResetBidTime();
    // One tick before now is already too old, because the reset sets the bid's time to the present
    // and the fake clock stands still. The first offer, activated at 5000, had won because no bid
    // time was set then.
    const std::vector<uint8_t> older = BuildConfigurationIdentifier({GetPreciseTime() - 1, 4000, identity, 3, "c"});
    EXPECT_EQ(bid.OnOffer(&link, "link", older.data(), older.size()), CConfigurationBid::EOffer::eeBidIgnored);
}

}  // namespace interconnect_link_test
