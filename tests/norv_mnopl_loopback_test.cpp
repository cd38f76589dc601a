// The Norv MNOPL audio router driver through the communication service, against a scripted
// router on free loopback ports: two connections of one link group ("Nova"), one to the active
// core and one to the passive core of a redundant router. The active member logs on, loads the
// mapping file for the router's item list and takes crosspoints; the passive member takes
// nothing. The test is the "Timer" thread (fake milliseconds per tick) and the "Requests" thread.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comm/link_group.h"
#include "comm/transport_test_support.h"
#include "core/test_support.h"
#include "drivers/routers/norv_mnopl.h"
#include "drivers/routers/router_loopback_test_support.h"
#include "engine/queued_connect.h"
#include "norv_scripted_router_test_support.h"
#include "studio_test_support.h"

namespace norv_mnopl_loopback_test {

using Bytes = std::vector<uint8_t>;
using norv_scripted_router::ScriptedCore;
// Common prefix of the connection keys; the suffixes " A", " B" and " S" keep the entries apart.
constexpr const char* kKey = "X-Switch-Norv-Mnopl";

// Sets up both cores, the mapping file and the two linked connections before each test. The cores
// answer only while a test is inside Serving(), because it is the test's own loop that calls their
// Serve().
class NorvMnoplLoopbackTest : public router_loopback_test::LoopbackFixture
{
protected:
    void SetUp() override
    {
        // The mapping file has to exist before the connections start, in the folder that m_Home
        // has already published as MORVANTIS_HOME.
        std::filesystem::create_directories(m_Folder.Path() / "Mapping");
        // Each row ties a position to a router ID: routerTargets[0] is row 0001 with ID 80000001,
        // routerSources[1] is row 0002 with ID 00000012. The "?" texts are placeholders, and the
        // test checks that names from the router replace them.
        std::ofstream(m_Folder.Path() / "Mapping" / "Norv-Nova73.ini")
            << "[Internal]\nVersion=4\n"
               "[Targets]\n0001 = <*> 80000001, \"?\", \"?\"\n0002 = <*> 80000002, \"?\", \"?\"\n"
               "0003 = <*> 80000003, \"?\", \"?\"\n"
               "[Sources]\n0001 = <*> 00000011, \"?\", \"?\"\n0002 = <*> 00000012, \"?\", \"?\"\n"
               "0003 = <*> 00000013, \"?\", \"?\"\n"
               "[Labels]\n1=80000001\n";

        StartPair("mv-norv-loop");
        // Labels of different sources must differ, so that a pushed label shows which source was
        // connected.
        for (int i = 0; i < 3; ++i)
            routerSources[i]->SetLabel(1, "Mic " + std::to_string(i + 1));
        // Both connections get the same "Link" value and the same layer, which makes them members
        // of one group instead of two independent routers.
        const std::map<std::string, std::string> settings = {{"Link", "Nova"}};
        WriteConnection(std::string(kKey) + " A", "127.0.0.1:" + std::to_string(m_Active.Port()) + " (TCP)", router,
                        settings);
        WriteConnection(std::string(kKey) + " B", "127.0.0.1:" + std::to_string(m_Passive.Port()) + " (TCP)", router,
                        settings);
        // The order matters: Driver(0) is the connection to the active core and Driver(1) the one
        // to the passive core.
        for (const char* name : {" A", " B"})
        {
            auto connection = CConnection::Initialize_Entry(std::string(kKey) + name);
            ASSERT_NE(connection, nullptr);
            ASSERT_TRUE(CSerial_Admin::ItemStart(connection));
            m_Connections.push_back(connection);
        }
    }
    void TearDown() override
    {
        StopPair();
    }

    CSerial_XSwitch_Norv_Mnopl* Driver(size_t n)
    {
        // Gives null while the connection has no item of this driver type, so wait conditions test
        // the pointer before using it.
        return dynamic_cast<CSerial_XSwitch_Norv_Mnopl*>(m_Connections[n]->GetItem());
    }
    bool Serving(const std::function<bool()>& done)
    {
        return Pump(
            [&] {
                // Both cores are served before the condition is checked, so one round can already
                // see the effect of their answers.
                m_Active.Serve();
                m_Passive.Serve();
                return done();
            },
            100);
    }
    /// The label sets that reached the active core, as their eight characters.
    std::vector<std::string> PushedLabels()
    {
        std::vector<std::string> labels;
        // The label text starts at byte 12 of the frame and runs to its end, padding spaces
        // included.
        for (const Bytes& frame : m_Active.Received(norv::kCodeLabels, norv::eeNorvKind_Set))
            labels.emplace_back(frame.begin() + 12, frame.end());
        return labels;
    }

    // The cores are built with the fixture, so their ports are known when SetUp writes the
    // connections.
    ScriptedCore m_Active{true};
    ScriptedCore m_Passive{false};
    std::vector<std::shared_ptr<CConnection>> m_Connections;
    test_support::TempFolder m_Folder{"norv-loop"};
    // Must stay below m_Folder, whose path it takes on construction.
    app_test::ScopedEnv m_Home{"MORVANTIS_HOME", m_Folder.Path().string()};
};

TEST_F(NorvMnoplLoopbackTest, ActiveMemberTakesAndPushesTheLabelThePassiveMemberTakesNothing)
{
    // Waiting for the passive member's logon too gives the next check its meaning: it refuses
    // routing although it is logged on, not because it is still connecting.
    ASSERT_TRUE(Serving([&] { return Driver(0) && Driver(0)->AcceptsRouting() && Driver(1) && Driver(1)->IsLoggedOn(); }))
        << "the active member did not get its item list";
    EXPECT_FALSE(Driver(1)->AcceptsRouting());
    ASSERT_NE(Driver(0)->GetLinkGroup(), nullptr);
    EXPECT_EQ(Driver(0)->GetLinkGroup()->GetPrimary(), Driver(0));
    EXPECT_EQ(Driver(1)->GetLinkGroup()->GetStandby(), Driver(1));
    EXPECT_TRUE(m_Passive.Received(norv::kCodeItemList, norv::eeNorvKind_Get).empty());
    // The driver writes the names from the item list back into the file on disk.
    const std::string file = studio_test::ReadText(m_Folder.Path() / "Mapping" / "Norv-Nova73.ini");
    EXPECT_NE(file.find("\"INP:000:000:001\", \"RT1\""), std::string::npos) << file;

    QueueConnectRequest(nullptr, routerTargets[0], routerSources[1], nullptr);
    ASSERT_TRUE(Serving([&] { return routerTargets[0]->GetSource() == routerSources[1]; }))
        << "the router's notify did not reach the model";
    const auto sets = m_Active.Received(norv::kCodeCrosspoints, norv::eeNorvKind_Set);
    ASSERT_EQ(sets.size(), 1u);
    // The last eight bytes are the source ID and then the target ID, high byte first: 00000012 for
    // routerSources[1], 80000001 for routerTargets[0].
    EXPECT_EQ(sets[0], (Bytes{0xFE, 0x21, 0x00, 0x00, 0x21, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00, 0x12, 0x80, 0x00,
                              0x00, 0x01}));
    EXPECT_TRUE(m_Passive.Received(norv::kCodeCrosspoints, norv::eeNorvKind_Set).empty());

    // The target's label follows its new source: routerSources[1] is "Mic 2", filled up with three
    // spaces to eight characters.
    ASSERT_TRUE(Serving([&] {
        const auto labels = PushedLabels();
        return !labels.empty() && labels.back() == "Mic 2   ";
    })) << ::testing::PrintToString(PushedLabels());
    // Further rounds after the first push must leave the count as it is; a driver that resent the
    // label on every tick would raise it.
    const size_t pushed = PushedLabels().size();
    for (int i = 0; i < 20; ++i)
        Serving([] { return true; });
    EXPECT_EQ(PushedLabels().size(), pushed);  // once per change
}

// The same driver on a serial line (a pty pair, the protocol's "38400,N,8,1"): it logs on,
// takes the item list and switches.
class NorvMnoplSerialTest : public router_loopback_test::LoopbackFixture
{
protected:
    void SetUp() override
    {
        // A skip here still leads to TearDown, before StartPair has run; m_bStarted keeps StopPair
        // from being called then.
        if (!transport_test::SocatPair::IsInstalled())
            GTEST_SKIP() << "socat is not installed";
        m_Pair = std::make_unique<transport_test::SocatPair>();
        ASSERT_TRUE(m_Pair->Ready());
        // The scripted core takes one end of the pty pair and the driver's connection the other,
        // Device(0).
        m_Core.emplace(true, m_Pair->Device(1));
        ASSERT_TRUE(m_Core->IsOpen());
        StartPair("mv-norv-serial");
        WriteConnection(std::string(kKey) + " S", m_Pair->Device(0), router);
        m_Connection = CConnection::Initialize_Entry(std::string(kKey) + " S");
        ASSERT_NE(m_Connection, nullptr);
        ASSERT_TRUE(CSerial_Admin::ItemStart(m_Connection));
        m_bStarted = true;
    }
    void TearDown() override
    {
        if (m_bStarted)
            StopPair();
    }
    CSerial_XSwitch_Norv_Mnopl* Driver() { return dynamic_cast<CSerial_XSwitch_Norv_Mnopl*>(m_Connection->GetItem()); }

    // Declared before m_Core, so the pair outlives the core that has one of its devices open.
    std::unique_ptr<transport_test::SocatPair> m_Pair;
    std::optional<ScriptedCore> m_Core;
    std::shared_ptr<CConnection> m_Connection;
    test_support::TempFolder m_Folder{"norv-serial"};
    app_test::ScopedEnv m_Home{"MORVANTIS_HOME", m_Folder.Path().string()};
    bool m_bStarted = false;
};

TEST_F(NorvMnoplSerialTest, LogsOnAndSwitchesOverThePty)
{
    const auto serve = [&](const std::function<bool()>& done) {
        return Pump(
            [&] {
                m_Core->Serve();
                return done();
            },
            100);
    };
    ASSERT_TRUE(serve([&] { return Driver() && Driver()->AcceptsRouting(); }));
    QueueConnectRequest(nullptr, routerTargets[2], routerSources[3], nullptr);
    ASSERT_TRUE(serve([&] { return routerTargets[2]->GetSource() == routerSources[3]; }));
    const auto sets = m_Core->Received(norv::kCodeCrosspoints, norv::eeNorvKind_Set);
    ASSERT_EQ(sets.size(), 1u);
    // No mapping file is written for this fixture, so the IDs differ from the loopback test's
    // rows: routerSources[3] goes out as 00000013, which that file gives to row 0003, and
    // routerTargets[2] as 80000003.
    EXPECT_EQ(sets[0], (Bytes{0xFE, 0x21, 0x00, 0x00, 0x21, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00, 0x13, 0x80, 0x00,
                              0x00, 0x03}));
}

}  // namespace norv_mnopl_loopback_test
