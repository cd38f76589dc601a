/*
 * Drives the Norv serial driver through a recording transport: bytes are fed in as from the
 * router, time moves only by OnTick, and the written frames, crosspoint reports and state flags
 * are compared with expectations. The fixture puts mapping files in a temporary home folder before
 * the driver loads, so the tests share lists with a known gap and addresses. An ACK (0x06) has to
 * be fed after a driver frame before the next one can go out. Taking the sent frames clears them,
 * so a check covers only newer writes.
 */
#include "drivers/routers/norv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "comm/length_sum_frame.h"
#include "comm/protocol_table.h"
#include "core/test_support.h"
#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"
#include "model/signal.h"

namespace norv_test {

using Norv = router_driver_test::Recording<CSerial_XSwitch_Norv>;
using SReport = router_driver_test::SReport;
using Bytes = std::vector<uint8_t>;
using router_driver_test::SetModelSource;

// The sum covers the data bytes alone, not the start or length byte: data 0x01 goes out as 02 01
// 01 FF, where 0x01 + 0xFF is 0 modulo 256.
Bytes Frame(const Bytes& data) { return length_sum_frame::Encode(data, length_sum_frame::ESum::DataOnly); }

class NorvTest : public router_driver_test::DriverFixture<Norv>
{
protected:
    NorvTest()
    {
        std::filesystem::create_directories(Mapping());
        // Entries chosen for their edge cases: target 0002 is left out, 70000 lies past the
        // largest list number, and source 0002 has no blanks around the equals sign and text after
        // its name.
        std::ofstream(Mapping() / "Norv-01.ini") << "[Targets]\n0001 = 80000010, \"Desk 1\"\n0003 = 80000030, \"Desk 3\"\n"
                                                    "70000 = 8000ffff, \"Far\"\n[Sources]\n0001 = 00000100, \"Mic 1\"\n"
                                                    "0002=00000200, \"Mic 2\" trailing\n";
        // Holds a target unknown to the ini file next to one it already has (80000010), and an
        // unknown source; only 80000040 and 00000900 are expected to be added.
        std::ofstream(Mapping() / "Norv-01.txt") << "[Listing]\nshort line\nMonitor Wall   80000040      80000010\n"
                                                    "Mic 9          00000900\n";
        m_Layer = MakeLayer("Audio", 8);
        for (int i = 0; i < 4; ++i)
        {
            targets.push_back(MakeTarget("AT" + std::to_string(i), m_Layer));
            sources.push_back(MakeSource("AS" + std::to_string(i), m_Layer));
        }
        AttachDriver("Norv", {m_Layer}, {});
        driver->LoadSettings();
    }
    std::filesystem::path Mapping() const { return m_Home.Path() / "Mapping"; }
    std::vector<Bytes> Sent() { return transport->Take(); }
    /// Running, online, the full poll done: nothing pending.
    void Online()
    {
        driver->OnTick(1000);  // running, the keep-alive
        driver->Feed(Bytes{0x06});
        driver->Feed(Frame({0x02}));
        driver->ProcessFrame(Bytes{});
        Sent();
    }

    // Declared ahead of the variable that takes its path: members are built in this order, and
    // both exist before the constructor body writes files or attaches the driver.
    test_support::TempFolder m_Home{"mv-norv"};
    test_support::ScopedEnv m_Env{"MORVANTIS_HOME", m_Home.Path().string()};
    CmLayer* m_Layer;
    std::vector<CmSignal*> targets;
    std::vector<CmSignal*> sources;
};

TEST_F(NorvTest, MappingFilesAreReadAndRewritten)
{
    driver->OnTick(1);  // becomes running
    const CSerial_XSwitch_Norv::SList targetList = driver->GetTargets();
    EXPECT_EQ(targetList.identifiers, (std::vector<uint32_t>{0x80000010, 0, 0x80000030, 0x80000040}))
        << "a gap stays 0, list numbers past 65536 are skipped, the listing adds what is new";
    const CSerial_XSwitch_Norv::SList sourceList = driver->GetSources();
    // Not Connected (0xFFFFFFFF) follows the ini entries and comes before the listing's, so Mic 9
    // is fourth.
    EXPECT_EQ(sourceList.identifiers, (std::vector<uint32_t>{0x100, 0x200, 0xFFFFFFFF, 0x900}));
    EXPECT_EQ(sourceList.names[2], "Not Connected");
    EXPECT_EQ(targetList.names[3], "Monitor Wall");
    std::stringstream text;
    text << std::ifstream(Mapping() / "Norv-01.ini").rdbuf();
    // The third column is the model signal at the same position. The gap is written out as address
    // 0 with an empty name, and the text after Mic 2 is gone.
    EXPECT_EQ(text.str(),
              "[Targets]\n"
              "0001 = 80000010, \"Desk 1\", \"AT0\"\n"
              "0002 = 00000000, \"\", \"AT1\"\n"
              "0003 = 80000030, \"Desk 3\", \"AT2\"\n"
              "0004 = 80000040, \"Monitor Wall\", \"AT3\"\n"
              "[Sources]\n"
              "0001 = 00000100, \"Mic 1\", \"AS0\"\n"
              "0002 = 00000200, \"Mic 2\", \"AS1\"\n"
              "0003 = ffffffff, \"Not Connected\", \"AS2\"\n"
              "0004 = 00000900, \"Mic 9\", \"AS3\"\n");
}

// A mapping file that does not parse is said and kept aside before the rewrite; the rewritten
// file holds the entries that parsed.
TEST_F(NorvTest, ADamagedMappingFileIsKeptAsideBeforeTheRewrite)
{
    const struct
    {
        const char* what;
        std::string bytes;
        // The reason quotes the line without the blanks around the equals sign, so the expected
        // text differs from the bytes written.
        std::string reason;
    } cases[] = {
        {"cut mid-line", "[Targets]\n0001 = 80000010, \"Desk 1\"\n0003 = 80000030, \"Des",
         "line 3 is cut or garbled: \"0003=80000030, \"Des\""},
        {"a flipped header", "[Targets]\n0001 = 80000010, \"Desk 1\"\n[Sourcer]\n0001 = 00000100, \"Mic 1\"\n",
         "line 3 is no section of this file: \"[Sourcer]\""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::filesystem::path ini = Mapping() / "Norv-01.ini";
        // Without the listing, only the damaged ini file can supply entries.
        std::filesystem::remove(Mapping() / "Norv-01.txt");
        std::ofstream(ini, std::ios::binary | std::ios::trunc) << c.bytes;
        test_support::TraceCapture trace;
        driver->LoadMappingFiles(Mapping());
        const std::string said = trace.Text();
        EXPECT_NE(said.find("*** Load Failed on \"" + ini.string() + "\" - " + c.reason + "; kept as \"Norv-01.ini.damaged-"),
                  std::string::npos)
            << said;
        std::vector<std::filesystem::path> kept;
        for (const auto& entry : std::filesystem::directory_iterator(Mapping()))
            if (entry.path().filename().string().starts_with("Norv-01.ini.damaged-"))
                kept.push_back(entry.path());
        ASSERT_EQ(kept.size(), 1u);
        std::stringstream copy, rewritten;
        copy << std::ifstream(kept[0], std::ios::binary).rdbuf();
        EXPECT_EQ(copy.str(), c.bytes) << "kept as it was";
        rewritten << std::ifstream(ini, std::ios::binary).rdbuf();
        EXPECT_NE(rewritten.str().find("0001 = 80000010, \"Desk 1\""), std::string::npos) << rewritten.str();
        // The cut name had no closing quote; finding it with one would mean it was taken over as
        // an entry.
        EXPECT_EQ(rewritten.str().find("\"Des\""), std::string::npos) << "the cut entry is no name";
        EXPECT_EQ(driver->GetTargets().identifiers.front(), 0x80000010u);
        // Removed so that the next case again finds exactly one copy.
        std::filesystem::remove(kept[0]);
    }
}

TEST_F(NorvTest, KeepAliveAndSupervision)
{
    // 999 + 1 ms: the keep-alive is due at 1000 ms, not before.
    driver->OnTick(999);
    EXPECT_EQ(Sent(), std::vector<Bytes>{});
    driver->OnTick(1);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x02, 0x01, 0x01, 0xFF}})) << "the keep-alive frame";
    EXPECT_FALSE(driver->SetCrosspoint(0, 0, 0)) << "offline";
    driver->Feed(Bytes{0x06});
    driver->Feed(Frame({0x01}));
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x06}}));
    EXPECT_TRUE(driver->IsOnline());
    EXPECT_TRUE(driver->IsItemOnline());
    driver->Feed(Bytes{0x02, 0x01, 0x01, 0x00});
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x15}})) << "a bad checksum";
    // A frame without ACK or NAK for a supervision period: lost.
    EXPECT_TRUE(driver->SetCrosspoint(0, 1, 0));
    Sent();
    driver->OnTick(2000);
    EXPECT_FALSE(driver->IsOnline());
    EXPECT_TRUE(driver->HasCommProblem());
    EXPECT_TRUE(driver->IsFullPoll());
}

TEST_F(NorvTest, CrosspointsQueriesEventsAndThePoll)
{
    Online();
    struct SCase
    {
        const char* what;
        Bytes received;
        std::vector<SReport> reports;
    };
    // Data is the command, the source address, then the target address, both four bytes with the
    // high byte first. 0x200 is source index 1 and 0x80000030 target index 2, hence the report {2,
    // 1, 0} of target, source and layer. An address in no list gives no report, yet the frame is
    // still acknowledged.
    const SCase cases[] = {
        {"0x7C", Frame({0x7C, 0x00, 0x00, 0x02, 0x00, 0x80, 0x00, 0x00, 0x30}), {{2, 1, 0}}},
        {"0x7D alike", Frame({0x7D, 0x00, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x10}), {{0, 0, 0}}},
        {"an unknown target", Frame({0x7C, 0x00, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x99}), {}},
    };
    for (const SCase& c : cases)
    {
        driver->Feed(c.received);
        EXPECT_EQ(driver->TakeReports(), c.reports) << c.what;
        EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x06}})) << c.what;
    }
    // A query is answered with the target's connected source, else "Not Connected".
    SetModelSource(targets[2], sources[1]);
    driver->Feed(Frame({0x7E, 0x80, 0x00, 0x00, 0x30}));
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x06}, Frame({0x7D, 0x00, 0x00, 0x02, 0x00, 0x80, 0x00, 0x00, 0x30})}));
    driver->Feed(Bytes{0x06});
    driver->Feed(Frame({0x7E, 0x80, 0x00, 0x00, 0x10}));
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x06}, Frame({0x7D, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x10})}));
    driver->Feed(Bytes{0x06});
    // GPI control points: 0x72000000 | number.
    driver->OnControlEvent(1, 12, 1);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{Frame({0x50, 0x72, 0x00, 0x00, 0x0C, 0x01})}));
    driver->Feed(Bytes{0x06});
    // Neither is sent: 0x10000 does not fit the 16 bits for the number, and a first argument of 2
    // is not passed on.
    driver->OnControlEvent(1, 0x10000, 1);
    driver->OnControlEvent(2, 1, 1);
    EXPECT_EQ(Sent(), std::vector<Bytes>{});
    // A take of the engine.
    EXPECT_TRUE(driver->SetCrosspoint(3, 3, 0));
    EXPECT_EQ(Sent(), (std::vector<Bytes>{Frame({0x7C, 0x00, 0x00, 0x09, 0x00, 0x80, 0x00, 0x00, 0x40})}));
    EXPECT_FALSE(driver->SetCrosspoint(4, 0, 0));
}

TEST_F(NorvTest, TheFullPollSkipsEmptyPositions)
{
    Online();
    std::vector<uint32_t> polled;
    for (int i = 0; i < 4; ++i)
    {
        driver->OnTick(1);
        // Eight bytes are the start byte, the length, five of data and the sum, so frame[2] is the
        // command and frame[3] to frame[6] the target address.
        for (const Bytes& frame : Sent())
            if (frame.size() == 8 && frame[2] == 0x7E)
                polled.push_back((uint32_t{frame[3]} << 24) | (uint32_t{frame[4]} << 16) | (uint32_t{frame[5]} << 8) | frame[6]);
        driver->Feed(Bytes{0x06});
    }
    // Position 2 has address 0 and is passed over. With no answers the poll runs on past the end
    // and starts again with 0x80000010.
    EXPECT_EQ(polled, (std::vector<uint32_t>{0x80000010, 0x80000030, 0x80000040, 0x80000010}));
    // The poll ends when the target polled last, at the end of the list, answers.
    driver->OnTick(1);  // polls 0x80000030
    driver->OnTick(1);  // nothing: unacknowledged
    driver->Feed(Bytes{0x06});
    driver->Feed(Frame({0x7D, 0x00, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x30}));
    EXPECT_TRUE(driver->IsFullPoll()) << "not at the end of the list yet";
    driver->OnTick(1);  // polls 0x80000040, the last
    driver->Feed(Bytes{0x06});
    driver->Feed(Frame({0x7D, 0x00, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x40}));
    EXPECT_FALSE(driver->IsFullPoll());
}

}  // namespace norv_test
