// The nVision router driver through the communication service, against two scripted router
// controllers on free loopback ports, one link group ("NV"): the active controller answers reads
// and takes, the other answers everything with "Not Active". The first becomes the group's
// primary and takes the engine's crosspoints; the router's answers come back into the model.
// The test is the "Timer" thread (fake milliseconds per tick) and the "Requests" thread.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "comm/link_group.h"
#include "core/test_support.h"
#include "drivers/routers/nvision.h"
#include "drivers/routers/router_loopback_test_support.h"
#include "engine/queued_connect.h"
#include "nvision_scripted_controller_test_support.h"
#include "studio_test_support.h"

namespace nvision_loopback_test {

using nvision_scripted::ScriptedController;
constexpr const char* kKey = "X-Switch-nVision-tcpip";

class NvisionLoopbackTest : public router_loopback_test::LoopbackFixture
{
protected:
    void SetUp() override
    {
        StartPair("mv-nvision-loop");
        std::map<std::string, std::string> settings = {{"Link", "NV"}};
        if (m_bBindLevel100)
            settings["Layer-100/Associated"] = router->GetRsn().Format();
        WriteConnection(std::string(kKey) + " A", "127.0.0.1:" + std::to_string(m_Active.Port()) + " (TCP)", router, settings);
        WriteConnection(std::string(kKey) + " B", "127.0.0.1:" + std::to_string(m_Standby.Port()) + " (TCP)", router, settings);
        for (const char* name : {" A", " B"})
        {
            auto connection = CConnection::Initialize_Entry(std::string(kKey) + name);
            ASSERT_NE(connection, nullptr);
            ASSERT_TRUE(CSerial_Admin::ItemStart(connection));
            m_Connections.push_back(connection);
        }
    }
    void TearDown() override { StopPair(); }

    CSerial_XSwitch_nVision* Driver(size_t n) { return dynamic_cast<CSerial_XSwitch_nVision*>(m_Connections[n]->GetItem()); }
    bool Serving(const std::function<bool()>& done)
    {
        return Pump(
            [&] {
                m_Active.Serve();
                m_Standby.Serve();
                return done();
            },
            100);
    }

    /// Binds router level 100 to the layer too (set by a test's constructor).
    bool m_bBindLevel100 = false;
    ScriptedController m_Active{true};
    ScriptedController m_Standby{false};
    std::vector<std::shared_ptr<CConnection>> m_Connections;
    test_support::TempFolder m_Folder{"nvision-loop"};
    app_test::ScopedEnv m_Home{"MORVANTIS_HOME", m_Folder.Path().string()};
};

TEST_F(NvisionLoopbackTest, TheAnsweringControllerBecomesPrimaryAndTakes)
{
    ASSERT_TRUE(Serving([&] {
        CSerial_XSwitch_nVision* a = Driver(0);
        CSerial_XSwitch_nVision* b = Driver(1);
        return a && b && a->GetLinkGroup() && a->GetLinkGroup()->GetPrimary() == a &&
               a->GetLinkGroup()->GetStandby() == b && a->IsItemOnline() && !a->IsStandby();
    })) << "the active controller's connection did not become the taking primary";
    EXPECT_TRUE(Driver(1)->IsStandby());
    EXPECT_EQ(Driver(0)->GetReflectPath(), "nVision 127.0.0.1:" + std::to_string(m_Active.Port()) + " (TCP)");

    m_Active.SetSource(4, 7);  // the router's own state, read by the poll
    ASSERT_TRUE(Serving([&] { return routerTargets[4]->GetSource() == routerSources[7]; })) << "the read did not report";

    QueueConnectRequest(nullptr, routerTargets[0], routerSources[3], nullptr);
    ASSERT_TRUE(Serving([&] { return routerTargets[0]->GetSource() == routerSources[3]; }))
        << "the take reply did not reach the model";
    // The fake clock runs faster than the loopback: the take may have been sent again (the same
    // message) before its answer came.
    ASSERT_FALSE(m_Active.Takes().empty());
    for (const std::vector<uint32_t>& take : m_Active.Takes())
        EXPECT_EQ(take, (std::vector<uint32_t>{1, 0, 0x1122, 3, 0})) << "count, then level, controller, source, destination";
    EXPECT_TRUE(m_Standby.Takes().empty());
}

class NvisionWideLevelTest : public NvisionLoopbackTest
{
protected:
    NvisionWideLevelTest() { m_bBindLevel100 = true; }
};

TEST_F(NvisionWideLevelTest, ALevelBeyondTheFirst64IsBoundAndTakes)
{
    ASSERT_TRUE(Serving([&] {
        CSerial_XSwitch_nVision* a = Driver(0);
        return a && a->GetLinkGroup() && a->GetLinkGroup()->GetPrimary() == a && a->IsItemOnline() && !a->IsStandby();
    })) << "the active controller's connection did not become the taking primary";
    EXPECT_EQ(Driver(0)->GetLayer(100), router);

    QueueConnectRequest(nullptr, routerTargets[0], routerSources[3], nullptr);
    ASSERT_TRUE(Serving([&] { return !m_Active.Takes().empty(); })) << "no take went out";
    for (const std::vector<uint32_t>& take : m_Active.Takes())
        EXPECT_EQ(take, (std::vector<uint32_t>{2, 0, 0x1122, 3, 0, 100, 0x1122, 3, 0}))
            << "levels 0 and 100 in one take";
}

}  // namespace nvision_loopback_test
