// Three router drivers in one configuration through the program's real start-up, each against
// scripted peers on free loopback ports:
//
//     SW-P-08x (Route6000)   a router that acknowledges every frame, answers the tally dump
//                            request and confirms each connect
//     nVision, link group    two controllers: one answers, one says "Not Active"; the answering
//                            one's connection becomes the primary and takes
//     PESA PERC2 physical    a router that reports a crosspoint and one audio board, which the
//                            driver publishes as a gadget
//
// Takes of the engine reach each router; the routers' reports come back into the model.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/example_studio.h"
#include "comm/communication_service.h"
#include "comm/configured_connections.h"
#include "comm/dle_frame.h"
#include "comm/link_group.h"
#include "comm/perc2_message.h"
#include "drivers/routers/layer_binding_codec.h"
#include "drivers/routers/nvision.h"
#include "drivers/routers/pesa_perc2_physical.h"
#include "drivers/routers/probel_p08x.h"
#include "engine/queued_connect.h"
#include "gadgets/reflect_test_support.h"
#include "model/layer.h"
#include "model/signal.h"
#include "nvision_scripted_controller_test_support.h"
#include "platform/guid.h"
#include "studio_test_support.h"

namespace router_mix_startup_test {

using studio_test::TcpPeer;
using studio_test::TcpServer;
using Bytes = std::vector<uint8_t>;

constexpr char kP08x[] = "X-Switch-probel-P08x on Route6000";
constexpr char kNvisionA[] = "X-Switch-nVision-tcpip on NV A";
constexpr char kNvisionB[] = "X-Switch-nVision-tcpip on NV B";
constexpr char kPerc2[] = "X-Switch-Pesa-Perc2-Physical on PESA";

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
std::string DleFrame(const Bytes& data) { return Text(dle_frame::Encode(data)); }

/// A scripted router on a free loopback port: the one connection, accepted when it comes.
class ScriptedTcpRouter
{
public:
    uint16_t Port() const { return m_Server.Port(); }

protected:
    /// The connection with what has arrived polled in; null while none came.
    TcpPeer* Polled()
    {
        if (!m_Peer && !(m_Peer = m_Server.Accept(std::chrono::milliseconds(1))))
            return nullptr;
        m_Peer->Poll();
        return m_Peer.get();
    }
    const TcpPeer* Peer() const { return m_Peer.get(); }

private:
    TcpServer m_Server;
    std::unique_ptr<TcpPeer> m_Peer;
};

/// The Route6000's side: every frame acknowledged; the card status request answered by the
/// active card, the tally dump request of matrix 0 by destination 2 from source 6, a connect by
/// the connected message of the same crosspoint.
class ScriptedRoute6000 : public ScriptedTcpRouter
{
public:
    void Serve()
    {
        TcpPeer* peer = Polled();
        if (!peer)
            return;
        std::string reply;
        for (; m_Done < peer->Received().size(); ++m_Done)
        {
            if (m_Decoder.Push(static_cast<uint8_t>(peer->Received()[m_Done])) != dle_frame::Decoder::Event::Frame)
                continue;
            const Bytes data(m_Decoder.Data().begin(), m_Decoder.Data().end());
            m_Frames.push_back(data);
            reply += "\x10\x06";
            if (data[0] == 0x08)
                reply += DleFrame({0x09, 0x02});  // the active card
            else if (data == Bytes{0x15, 0x00})
                reply += DleFrame({0x03, 0x00, 0x00, 2, 6});
            else if (data.size() == 5 && data[0] == 0x02)
                reply += DleFrame({0x04, data[1], data[2], data[3], data[4]});
        }
        if (!reply.empty())
            peer->Send(reply);
    }
    bool Heard(const Bytes& data) const { return std::find(m_Frames.begin(), m_Frames.end(), data) != m_Frames.end(); }

private:
    dle_frame::Decoder m_Decoder;
    size_t m_Done = 0;
    std::vector<Bytes> m_Frames;
};

/// The PESA router's side: after the registration and the board requests it reports audio board
/// 3 (an AES input board of 8 inputs) and target 3 from source 7.
class ScriptedPesa : public ScriptedTcpRouter
{
public:
    void Serve()
    {
        TcpPeer* peer = Polled();
        if (!peer)
            return;
        perc2::Reader reader;
        size_t boardRequests = 0;
        for (const char c : peer->Received())
            if (reader.Push(static_cast<uint8_t>(c)) == perc2::Reader::EEvent::Message && reader.Command() == 276)
                ++boardRequests;
        if (m_bReported || boardRequests < 16)
            return;
        Bytes board(20 + 2048, 0);
        board[1] = 3;   // board 3
        board[5] = 28;  // AES Input Board
        board[11] = 8;  // 8 inputs
        Bytes list = {0};
        perc2::AppendU16(list, 1);
        perc2::AppendU16(list, 3);  // target 3
        perc2::AppendU16(list, 7);  // from source 7
        std::string bytes;
        for (const Bytes& message : {perc2::Encode(277, board), perc2::Encode(227, list)})
            bytes += Text(message);
        m_bReported = peer->Send(bytes);
    }
    bool Heard(const Bytes& message) const { return Peer() && Peer()->Received().find(Text(message)) != std::string::npos; }

private:
    bool m_bReported = false;
};

template <class Driver>
Driver* DriverOf(const char* connection)
{
    std::shared_ptr<CConnection> found = CConnection::FindConnection(connection);
    return found ? dynamic_cast<Driver*>(found->GetItem()) : nullptr;
}

TEST(RouterMixStartup, P08xNvisionGroupAndPerc2PhysicalTakeAndReport)
{
    ScriptedRoute6000 route6000;
    nvision_scripted::ScriptedController active{true};
    nvision_scripted::ScriptedController standby{false};
    ScriptedPesa pesa;
    ASSERT_TRUE(route6000.Port() && active.Port() && standby.Port() && pesa.Port());
    studio_test::StudioRun run;
    ASSERT_TRUE(run.Write(
        [](CMatrix& root) {
            example_studio::AddPhysicalLayer(root, "Route6000", 8);
            example_studio::AddPhysicalLayer(root, "nVision", nvision_scripted::ScriptedController::kSize);
            example_studio::AddPhysicalLayer(root, "PESA", 16);
        },
        [&](platform::SettingsStore& store, CMatrix& root) {
            auto connect = [&](const char* name, uint16_t port, const char* layer) {
                const std::string key = ConnectionKeyPath(name);
                example_studio::WriteConnection(store, key, name, "127.0.0.1:" + std::to_string(port) + " (TCP)",
                                                platform::ToString(platform::NewGuid(), true), true);
                example_studio::SetItemString(store, key, layer_binding::AssociatedName(0, 0),
                                              studio_test::LayerNamed(root, layer)->GetRsn().Format());
                return key;
            };
            connect(kP08x, route6000.Port(), "Route6000");
            example_studio::SetItemString(store, connect(kNvisionA, active.Port(), "nVision"), "Link", "NV");
            example_studio::SetItemString(store, connect(kNvisionB, standby.Port(), "nVision"), "Link", "NV");
            connect(kPerc2, pesa.Port(), "PESA");
        }));
    ASSERT_TRUE(run.Start()) << run.StatusText();
    auto serve = [&] {
        route6000.Serve();
        active.Serve();
        standby.Serve();
        pesa.Serve();
    };
    auto until = [&](const std::function<bool()>& done) { return studio_test::WaitFor(done, std::chrono::seconds(20), serve); };

    // Reports: the tally dump, the nVision poll, the PESA list; the board as a gadget.
    active.SetSource(4, 7);
    ASSERT_TRUE(until([&] {
        return run.Signal("Route6000 Out 03")->GetSource() == run.Signal("Route6000 In 07") &&
               run.Signal("nVision Out 05")->GetSource() == run.Signal("nVision In 08") &&
               run.Signal("PESA Out 03")->GetSource() == run.Signal("PESA In 07");
    })) << "the routers' reports did not reach the model";
    auto* primary = DriverOf<CSerial_XSwitch_nVision>(kNvisionA);
    auto* second = DriverOf<CSerial_XSwitch_nVision>(kNvisionB);
    ASSERT_TRUE(primary && second && DriverOf<CSerial_XSwitch_probel_P08x>(kP08x));
    ASSERT_TRUE(until([&] {
        return primary->GetLinkGroup() && primary->GetLinkGroup()->GetPrimary() == primary && !primary->IsStandby() &&
               second->IsStandby();
    })) << "the answering controller's connection did not become the primary";
    // The Route6000 link runs once the active card has answered.
    ASSERT_TRUE(until([&] { return DriverOf<CSerial_XSwitch_probel_P08x>(kP08x)->IsRunning(); }))
        << "the Route6000 link did not run";
    auto* perc2Driver = DriverOf<CSerial_XSwitch_Pesa_Perc2Physical>(kPerc2);
    ASSERT_NE(perc2Driver, nullptr);
    EXPECT_EQ(reflect_test::Answer(*perc2Driver, {reflect_test::Directory()}), "C3{A1='AES Input Board'}");

    // Takes: each reaches its router, and the confirmations come back.
    QueueConnectRequest(nullptr, run.Signal("Route6000 Out 05"), run.Signal("Route6000 In 08"), nullptr);
    QueueConnectRequest(nullptr, run.Signal("nVision Out 01"), run.Signal("nVision In 04"), nullptr);
    QueueConnectRequest(nullptr, run.Signal("PESA Out 05"), run.Signal("PESA In 10"), nullptr);
    const Bytes pesaConnect = perc2::Encode(125, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 0, 0, 5, 0, 10});
    ASSERT_TRUE(until([&] {
        return route6000.Heard({0x02, 0x00, 0x00, 4, 7}) && pesa.Heard(pesaConnect) &&
               run.Signal("Route6000 Out 05")->GetSource() == run.Signal("Route6000 In 08") &&
               run.Signal("nVision Out 01")->GetSource() == run.Signal("nVision In 04");
    })) << "a take did not reach its router or its confirmation the model: P08x sent "
        << route6000.Heard({0x02, 0x00, 0x00, 4, 7}) << ", PERC2 sent " << pesa.Heard(pesaConnect) << ", P08x back "
        << (run.Signal("Route6000 Out 05")->GetSource() == run.Signal("Route6000 In 08")) << ", nVision back "
        << (run.Signal("nVision Out 01")->GetSource() == run.Signal("nVision In 04"));
    ASSERT_FALSE(active.Takes().empty());
    EXPECT_TRUE(standby.Takes().empty()) << "the standby's connection took";
    EXPECT_EQ(run.Stop(), kExitClean);
}

}  // namespace router_mix_startup_test
