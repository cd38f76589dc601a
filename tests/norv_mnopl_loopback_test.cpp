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
#include "studio_test_support.h"

namespace norv_mnopl_loopback_test {

using Bytes = std::vector<uint8_t>;
constexpr const char* kKey = "X-Switch-Norv-Mnopl";

/// One core of the scripted router: answers the log-on with its activity flags, the item list
/// with three targets and three sources (OID 1), echoes crosspoint sets as notifies and keeps
/// every frame it received.
class ScriptedCore
{
public:
    explicit ScriptedCore(bool activeCore) : m_bActiveCore(activeCore) {}
    /// The core on a serial device (the far end of a pty pair) instead of a TCP port.
    ScriptedCore(bool activeCore, const std::string& device) : m_bActiveCore(activeCore)
    {
        m_Device = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        m_Fd = m_Device;
    }
    ~ScriptedCore()
    {
        if (m_Device >= 0)
            ::close(m_Device);
    }
    ScriptedCore(const ScriptedCore&) = delete;
    ScriptedCore& operator=(const ScriptedCore&) = delete;
    uint16_t Port() const { return m_Server.Port(); }
    bool IsOpen() const { return m_Device >= 0 || m_Peer; }

    void Serve()
    {
        if (m_Fd < 0)
        {
            m_Peer = m_Server.Accept(std::chrono::milliseconds(1));
            if (!m_Peer)
                return;
            m_Fd = m_Peer->Fd();
            ::fcntl(m_Fd, F_SETFL, ::fcntl(m_Fd, F_GETFL) | O_NONBLOCK);
        }
        char buffer[4096];
        for (ssize_t n; (n = ::read(m_Fd, buffer, sizeof buffer)) > 0;)
            m_In.append(buffer, static_cast<size_t>(n));
        const std::string& in = m_In;
        while (in.size() - m_Used >= 8)
        {
            const auto* p = reinterpret_cast<const uint8_t*>(in.data() + m_Used);
            const size_t length = norv::ReadWord(p + 6);
            if (length < 8 || in.size() - m_Used < length)
                break;
            Handle(Bytes(p, p + length));
            m_Used += length;
        }
    }

    /// Frames received of the code and kind.
    std::vector<Bytes> Received(uint16_t code, uint8_t kind) const
    {
        std::vector<Bytes> frames;
        for (const Bytes& frame : m_Frames)
            if (norv::ReadWord(frame.data()) == code && frame[5] == kind)
                frames.push_back(frame);
        return frames;
    }

private:
    void Send(const Bytes& frame)
    {
        size_t sent = 0;
        for (int spin = 0; sent < frame.size() && spin < 10000; ++spin)
        {
            const ssize_t n = ::write(m_Fd, frame.data() + sent, frame.size() - sent);
            if (n > 0)
                sent += static_cast<size_t>(n);
            else
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    void Handle(const Bytes& frame)
    {
        m_Frames.push_back(frame);
        const uint16_t code = norv::ReadWord(frame.data());
        if (code == norv::kCodeLogOn)
        {
            Bytes answer = norv::NewFrame(norv::kCodeLogOn, norv::eeNorvKind_Notify, 0, 0, 48);
            answer[45] = 0x21;
            answer[46] = 1;
            answer[47] = m_bActiveCore ? 1 : 0;
            Send(answer);
        }
        else if (code == norv::kCodeItemList && frame[5] == norv::eeNorvKind_Get)
        {
            const uint32_t items[] = {0x80000001, 0x80000002, 0x80000003, 0x00000011, 0x00000012, 0x00000013};
            Bytes answer = norv::NewFrame(norv::kCodeItemList, norv::eeNorvKind_Reply, 0, 1, sizeof items);
            for (size_t i = 0; i < std::size(items); ++i)
                norv::PutLong(answer.data() + 8 + 4 * i, items[i]);
            Send(answer);
        }
        else if (code == norv::kCodeCrosspoints && frame[5] == norv::eeNorvKind_Set)
        {
            Bytes notify = frame;
            notify[5] = norv::eeNorvKind_Notify;
            Send(notify);
        }
    }

    bool m_bActiveCore;
    studio_test::TcpServer m_Server;
    std::unique_ptr<studio_test::TcpPeer> m_Peer;
    int m_Device = -1;
    int m_Fd = -1;
    std::string m_In;
    size_t m_Used = 0;
    std::vector<Bytes> m_Frames;
};

class NorvMnoplLoopbackTest : public router_loopback_test::LoopbackFixture
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_Folder.Path() / "Mapping");
        std::ofstream(m_Folder.Path() / "Mapping" / "Norv-Nova73.ini")
            << "[Internal]\nVersion=4\n"
               "[Targets]\n0001 = <*> 80000001, \"?\", \"?\"\n0002 = <*> 80000002, \"?\", \"?\"\n"
               "0003 = <*> 80000003, \"?\", \"?\"\n"
               "[Sources]\n0001 = <*> 00000011, \"?\", \"?\"\n0002 = <*> 00000012, \"?\", \"?\"\n"
               "0003 = <*> 00000013, \"?\", \"?\"\n"
               "[Labels]\n1=80000001\n";

        StartPair("mv-norv-loop");
        for (int i = 0; i < 3; ++i)
            routerSources[i]->SetLabel(1, "Mic " + std::to_string(i + 1));
        const std::map<std::string, std::string> settings = {{"Link", "Nova"}};
        WriteConnection(std::string(kKey) + " A", "127.0.0.1:" + std::to_string(m_Active.Port()) + " (TCP)", router,
                        settings);
        WriteConnection(std::string(kKey) + " B", "127.0.0.1:" + std::to_string(m_Passive.Port()) + " (TCP)", router,
                        settings);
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
        return dynamic_cast<CSerial_XSwitch_Norv_Mnopl*>(m_Connections[n]->GetItem());
    }
    bool Serving(const std::function<bool()>& done)
    {
        return Pump(
            [&] {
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
        for (const Bytes& frame : m_Active.Received(norv::kCodeLabels, norv::eeNorvKind_Set))
            labels.emplace_back(frame.begin() + 12, frame.end());
        return labels;
    }

    ScriptedCore m_Active{true};
    ScriptedCore m_Passive{false};
    std::vector<std::shared_ptr<CConnection>> m_Connections;
    test_support::TempFolder m_Folder{"norv-loop"};
    app_test::ScopedEnv m_Home{"MORVANTIS_HOME", m_Folder.Path().string()};
};

TEST_F(NorvMnoplLoopbackTest, ActiveMemberTakesAndPushesTheLabelThePassiveMemberTakesNothing)
{
    ASSERT_TRUE(Serving([&] { return Driver(0) && Driver(0)->AcceptsRouting() && Driver(1) && Driver(1)->IsLoggedOn(); }))
        << "the active member did not get its item list";
    EXPECT_FALSE(Driver(1)->AcceptsRouting());
    ASSERT_NE(Driver(0)->GetLinkGroup(), nullptr);
    EXPECT_EQ(Driver(0)->GetLinkGroup()->GetPrimary(), Driver(0));
    EXPECT_EQ(Driver(1)->GetLinkGroup()->GetStandby(), Driver(1));
    EXPECT_TRUE(m_Passive.Received(norv::kCodeItemList, norv::eeNorvKind_Get).empty());
    const std::string file = studio_test::ReadText(m_Folder.Path() / "Mapping" / "Norv-Nova73.ini");
    EXPECT_NE(file.find("\"INP:000:000:001\", \"RT1\""), std::string::npos) << file;

    QueueConnectRequest(nullptr, routerTargets[0], routerSources[1], nullptr);
    ASSERT_TRUE(Serving([&] { return routerTargets[0]->GetSource() == routerSources[1]; }))
        << "the router's notify did not reach the model";
    const auto sets = m_Active.Received(norv::kCodeCrosspoints, norv::eeNorvKind_Set);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0], (Bytes{0xFE, 0x21, 0x00, 0x00, 0x21, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00, 0x12, 0x80, 0x00,
                              0x00, 0x01}));
    EXPECT_TRUE(m_Passive.Received(norv::kCodeCrosspoints, norv::eeNorvKind_Set).empty());

    ASSERT_TRUE(Serving([&] {
        const auto labels = PushedLabels();
        return !labels.empty() && labels.back() == "Mic 2   ";
    })) << ::testing::PrintToString(PushedLabels());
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
        if (!transport_test::SocatPair::IsInstalled())
            GTEST_SKIP() << "socat is not installed";
        m_Pair = std::make_unique<transport_test::SocatPair>();
        ASSERT_TRUE(m_Pair->Ready());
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
    EXPECT_EQ(sets[0], (Bytes{0xFE, 0x21, 0x00, 0x00, 0x21, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00, 0x13, 0x80, 0x00,
                              0x00, 0x03}));
}

}  // namespace norv_mnopl_loopback_test
