// The gadget server through the real start-up: TCP clients of "Listener: Gadgets" list the roots
// of the reflection hub, ask a root, and see what the hub publishes; answers reach only their
// requester, a closed client leaves the broadcast, and peers outside "Gadget Clients" are
// rejected. Debian's pyasn1 decodes the frames a client received.

#include <gtest/gtest.h>

#include <poll.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "comm/item_lifecycle.h"
#include "comm/system_listeners.h"
#include "comm/tcp_listener.h"
#include "core/test_support.h"
#include "ember/ember_container.h"
#include "ember/ember_io.h"
#include "ember/ember_reader.h"
#include "gadgets/gadget_server.h"
#include "gadgets/reflect_hub.h"
#include "gadget_client_test_support.h"
#include "studio_test_support.h"

namespace gadget_server_startup_test {

using gadget_client_test::CClient;
using gadget_client_test::GadgetListenerPort;
using gadget_client_test::DecodeWithPyasn1;
using gadget_client_test::kListRoots;
using test_support::Bytes;
using test_support::Hex;

constexpr uint32_t kLevelParameter = 7;

// A published object under the root "Modules": it answers a directory with its one parameter.
class CModuleTarget final : public CReflectTarget
{
public:
    ~CModuleTarget() override { CReflectHub::UnregisterTarget(this); }
    void HandleReflectRequest(const CEmber_Container& request, CEmber_Container& answer) override
    {
        if (request.FindChild(kEmberClassApplication, eeEmberField_GetDirectory))
            answer.AddChild(new CGlow_Parameter(kLevelParameter, "Level"));
    }
};

// The frame of a directory request to root 1.
std::string AskRootOne()
{
    CEmber_Frame frame;
    auto* root = new CGlow_Node(1);
    root->AddChild(new CGlow_Special(eeEmberField_GetDirectory));
    frame.AddChild(root);
    CEmber_Output_Memory out;
    frame.Encode(out);
    return out.ToString();
}

TEST(GadgetServerStartup, ClientsListRootsAskThemAndSeeWhatIsPublished)
{
    const app_test::ScopedSystemListenerPorts listenerPorts({0, 0, 0});
    studio_test::StudioRun run;
    ASSERT_TRUE(run.Write([](CMatrix&) {}, [](platform::SettingsStore&, CMatrix&) {}));
    ASSERT_TRUE(run.Start());
    EXPECT_EQ(CReflectHub::GetBroadcaster(), &BroadcastToGadgetClients) << "the start-up installed the server";
    const uint16_t port = GadgetListenerPort();
    ASSERT_NE(port, 0) << "no \"Listener: Gadgets\"";
    ASSERT_EQ(CReflectHub::GetRootCount(), 0u) << "an empty configuration publishes nothing";
    CReflectHub::ResetNumbersForTesting();

    CClient first(port);
    ASSERT_TRUE(first.IsConnected());
    // No roots: the list holds only its end.
    ASSERT_TRUE(first.Send(kListRoots));
    ASSERT_TRUE(first.WaitFrames(1));
    EXPECT_EQ(Hex(first.raw), "7F 8F FF FE D9 5C 80 30 80 7E 03 02 01 00 00 00 00 00");

    CModuleTarget module;
    ASSERT_TRUE(CReflectHub::RegisterTarget(&module, "Modules"));
    ASSERT_EQ(module.GetReflectNodeNumber(), 1u);
    ASSERT_TRUE(first.WaitFrames(2)) << "the new root's announcement";
    EXPECT_NE(first.Frames()[1].find("Modules"), std::string::npos) << first.Frames()[1];

    // The root "Modules" (1) listed, byte for byte.
    first.raw.clear();
    ASSERT_TRUE(first.Send(kListRoots));
    ASSERT_TRUE(first.WaitFrames(3));
    EXPECT_EQ(Hex(first.raw), "7F 8F FF FE D9 5C 80 30 80 A1 0E 31 0C 61 0A 0C 08 4D 6F 64 75 6C 65 73 00 "
                              "7E 03 02 01 00 00 00 00 00");

    // A second client: both see a published value; only the requester sees its answer.
    CClient second(port);
    ASSERT_TRUE(second.IsConnected());
    ASSERT_TRUE(studio_test::WaitFor([] { return CSerial_GadgetServer_Inbound::GetClientCount() == 2; }));
    module.PublishInteger(kLevelParameter, 42);
    ASSERT_TRUE(first.WaitFrames(4));
    ASSERT_TRUE(second.WaitFrames(1));
    EXPECT_NE(first.Frames()[3].find("<A-3 type=\"Integer\">42</A-3>"), std::string::npos) << first.Frames()[3];
    EXPECT_EQ(second.Frames()[0], first.Frames()[3]);

    ASSERT_TRUE(first.Send(AskRootOne()));
    ASSERT_TRUE(first.WaitFrames(5));
    EXPECT_NE(first.Frames()[4].find("Level"), std::string::npos) << first.Frames()[4];
    module.PublishInteger(kLevelParameter, 43);
    ASSERT_TRUE(second.WaitFrames(2));
    EXPECT_NE(second.Frames()[1].find(">43<"), std::string::npos) << "the next frame is the value, not the answer:\n"
                                                                  << second.Frames()[1];

    // Two requests in one segment: both answered, in order.
    ASSERT_TRUE(second.Send(kListRoots + AskRootOne()));
    ASSERT_TRUE(second.WaitFrames(4));
    EXPECT_NE(second.Frames()[2].find("<A-30"), std::string::npos) << second.Frames()[2];
    EXPECT_NE(second.Frames()[3].find("Level"), std::string::npos) << second.Frames()[3];

    // pyasn1 decodes the frames the second client received.
    {
        int status = 0;
        const std::string decoded = DecodeWithPyasn1(second.raw, "gadget-server-interop", status);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << decoded;
        EXPECT_EQ(decoded,
                  "A4294946012:seq(C1:set(P7:set(A3:int:42)))\n"
                  "A4294946012:seq(C1:set(P7:set(A3:int:43)))\n"
                  "A4294946012:seq(C1:set(A1:text:4D6F64756C6573:z),A30:int:0)\n"
                  "A4294946012:seq(C1:set(P7:set(A2:text:4C6576656C:z),A1:text:4D6F64756C6573:z))\n");
    }

    // A closed client leaves the broadcast at once; the other still gets every frame.
    first.Close();
    ASSERT_TRUE(studio_test::WaitFor([] { return CSerial_GadgetServer_Inbound::GetClientCount() == 1; }));
    module.PublishInteger(kLevelParameter, 44);
    ASSERT_TRUE(second.WaitFrames(5));
    EXPECT_NE(second.Frames()[4].find(">44<"), std::string::npos);

    // Outside "Gadget Clients": rejected, never served.
    ASSERT_TRUE(GetApp()->WriteProfileString(CApplication::kSettings, CSerial_GadgetServer_Inbound::kClientsSetting,
                                             "10.1.2.3, 10.1.2.4"));
    {
        CClient outsider(port);
        ASSERT_TRUE(outsider.IsConnected());
        EXPECT_TRUE(studio_test::WaitFor([&] { return !outsider.Pump(20); })) << "the listener closes the socket";
        EXPECT_EQ(CSerial_GadgetServer_Inbound::GetClientCount(), 1u);
    }
    ASSERT_TRUE(GetApp()->WriteProfileString(CApplication::kSettings, CSerial_GadgetServer_Inbound::kClientsSetting,
                                             "127.0.0.1"));

    // A client that stops reading is closed once over 4 MiB wait unsent; memory does not grow.
    second.Close();
    ASSERT_TRUE(studio_test::WaitFor([] { return CSerial_GadgetServer_Inbound::GetClientCount() == 0; }));
    CClient stalled(port);
    ASSERT_TRUE(stalled.IsConnected());
    ASSERT_TRUE(studio_test::WaitFor([] { return CSerial_GadgetServer_Inbound::GetClientCount() == 1; }));
    const std::string block(64 * 1024, 'x');
    for (int i = 0; i < 400 && CSerial_GadgetServer_Inbound::GetClientCount() == 1; ++i)
    {
        auto parameter = std::make_unique<CGlow_Parameter>(kLevelParameter);
        parameter->AddStringValue(block);
        module.Publish(std::move(parameter));
    }
    EXPECT_TRUE(studio_test::WaitFor([] { return CSerial_GadgetServer_Inbound::GetClientCount() == 0; }))
        << "the stalled client is still served";

    EXPECT_EQ(run.Stop(), kExitClean);
    EXPECT_EQ(CSerial_GadgetServer_Inbound::GetClientCount(), 0u);
    EXPECT_EQ(CReflectHub::GetLiveRequestCount(), 0);
}

}  // namespace gadget_server_startup_test
