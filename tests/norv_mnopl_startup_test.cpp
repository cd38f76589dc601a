// The Norv MNOPL audio router driver through the program's real start-up: a configuration with
// an "Audio" layer and two MNOPL connections of one link group ("Nova"), each on a free loopback
// port to one core of a scripted redundant router. Before the start Debian's crudini writes the
// hand-written sections of the mapping file ("GPI", "Silence Detect", "Devices: SDI"), which the
// driver applies at its device load; after it, crudini reads the "Targets" lines the driver
// wrote. An engine take leaves the active member as one 0xFE21 set, the router's notify comes
// back into the model, and the passive member takes nothing.
//
// A second configuration has one MNOPL connection with "Base-Inputs" 100 and the router's GPI 3 in
// the mapping: the scripted router reports it active and configuration GPI 103 is set. A gadget
// client of "Listener: Gadgets" (requests encoded by Debian's pyasn1) lists the driver's root, its
// three nodes and its sources; a gain it sets reaches the router as one 0xED23 set, and the
// router's report comes back to it as a publication, which pyasn1 decodes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/example_studio.h"
#include "app/app_test_support.h"
#include "document/gpio_state.h"
#include "document/matrix_document.h"
#include "gadget_client_test_support.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/link_group.h"
#include "comm/system_listeners.h"
#include "core/test_support.h"
#include "drivers/routers/layer_binding_codec.h"
#include "drivers/routers/norv_mnopl.h"
#include "engine/queued_connect.h"
#include "model/layer.h"
#include "model/signal.h"
#include "norv_scripted_router_test_support.h"
#include "platform/guid.h"
#include "studio_test_support.h"

namespace norv_mnopl_startup_test {

using norv_scripted_router::Bytes;
using norv_scripted_router::ScriptedCore;

constexpr const char* kCrudini = "/usr/bin/crudini";
constexpr const char* kActive = "X-Switch-Norv-Mnopl Core A";
constexpr const char* kPassive = "X-Switch-Norv-Mnopl Core B";

/// crudini with its arguments; its output, the status through `ok`.
std::string Crudini(const std::vector<std::string>& arguments, bool& ok)
{
    std::vector<std::string> command = {kCrudini};
    command.insert(command.end(), arguments.begin(), arguments.end());
    int status = 0;
    std::string output = test_support::RunProgram(command, status);
    ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

CSerial_XSwitch_Norv_Mnopl* Driver(const char* name)
{
    std::shared_ptr<CConnection> connection = CConnection::FindConnection(name);
    return connection ? dynamic_cast<CSerial_XSwitch_Norv_Mnopl*>(connection->GetItem()) : nullptr;
}

bool HasGet(const ScriptedCore& core, uint16_t code, uint32_t address)
{
    for (const Bytes& frame : core.Received(code, norv::eeNorvKind_Get))
        if (frame.size() == 12 && norv::ReadLong(frame.data() + 8) == address)
            return true;
    return false;
}

TEST(NorvMnoplStartup, TheActiveMemberTakesAppliesTheHandWrittenSectionsAndThePassiveTakesNothing)
{
    if (!std::filesystem::exists(kCrudini))
        GTEST_SKIP() << "crudini is not installed (scripts/install-deps.sh)";
    const std::vector<uint32_t> items = {0x80000001, 0x80000002, 0x80000003, 0x00000011,
                                         0x00000012, 0x00000013, 0x70000003, 0x15000001};
    ScriptedCore active(true, items);
    ScriptedCore passive(false, items);
    studio_test::StudioRun run;

    const std::filesystem::path file = run.DataRoot() / "Mapping" / "Norv-Nova73.ini";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "[Internal]\nVersion=4\n"
                           "[Targets]\n0001 = <*> 80000001, \"OUT 1\", \"?\"\n0002 = <*> 80000002, \"?\", \"?\"\n"
                           "0003 = <*> 80000003, \"?\", \"?\"\n"
                           "[Sources]\n0001 = <*> FFFFFFFF, \"?\", \"?\"\n0002 = <*> 00000011, \"?\", \"?\"\n"
                           "0003 = <*> 00000012, \"?\", \"?\"\n0004 = <*> 00000013, \"?\", \"?\"\n";
    bool ok = false;
    Crudini({"--set", file.string(), "GPI", "3", "70000003"}, ok);
    ASSERT_TRUE(ok);
    Crudini({"--set", file.string(), "Silence Detect", "7", "<1> 00000011"}, ok);
    ASSERT_TRUE(ok);
    Crudini({"--set", file.string(), "Devices: SDI", "15000001", "\"SDI A\""}, ok);
    ASSERT_TRUE(ok);

    ASSERT_TRUE(run.Write([](CMatrix& root) { example_studio::AddPhysicalLayer(root, "Audio", 4); },
                          [&](platform::SettingsStore& store, CMatrix& root) {
                              CmLayer* audio = studio_test::LayerNamed(root, "Audio");
                              for (const auto& [name, core] : {std::pair{kActive, &active}, std::pair{kPassive, &passive}})
                              {
                                  const std::string key = ConnectionKeyPath(name);
                                  example_studio::WriteConnection(store, key, name,
                                                                  "127.0.0.1:" + std::to_string(core->Port()) + " (TCP)",
                                                                  platform::ToString(platform::NewGuid(), true), false);
                                  example_studio::SetItemString(store, key, layer_binding::AssociatedName(0, 0),
                                                                audio->GetRsn().Format());
                                  example_studio::SetItemString(store, key, "Link", "Nova");
                              }
                          }));
    ASSERT_TRUE(run.Start()) << run.StatusText();
    const auto serve = [&] {
        active.Serve();
        passive.Serve();
    };

    // The active member logs on, gets the item list and loads its devices.
    ASSERT_TRUE(studio_test::WaitFor(
        [&] {
            return Driver(kActive) && Driver(kActive)->AcceptsRouting() && Driver(kPassive) &&
                   Driver(kPassive)->IsLoggedOn() && HasGet(active, 0x30B0, 0x15000001);
        },
        std::chrono::seconds(20), serve))
        << "the active member did not route and load its devices";
    CSerial_XSwitch_Norv_Mnopl* driver = Driver(kActive);
    EXPECT_FALSE(Driver(kPassive)->AcceptsRouting());
    ASSERT_NE(driver->GetLinkGroup(), nullptr);
    EXPECT_EQ(driver->GetLinkGroup()->GetPrimary(), driver);
    EXPECT_EQ(driver->GetLinkGroup()->GetStandby(), Driver(kPassive));
    EXPECT_TRUE(passive.Received(norv::kCodeItemList, norv::eeNorvKind_Get).empty());

    // What crudini wrote is applied: the GPI's and the device's types are asked for, the
    // silence input known; the driver is a target of the published tree.
    EXPECT_TRUE(HasGet(active, 0x30B0, 0x70000003));
    ASSERT_NE(driver->GetGpiItem(3), nullptr);
    EXPECT_EQ(driver->GetGpiItem(3)->GetAddress(), 0x70000003u);
    ASSERT_NE(driver->FindDevice(0x15000001), nullptr);
    EXPECT_EQ(driver->FindDevice(0x15000001)->GetName(), "SDI A");
    EXPECT_EQ(driver->GetSilenceQueryCount(), 1u);
    EXPECT_TRUE(driver->IsReflectAttached());
    EXPECT_EQ(driver->GetReflectPath(), driver->GetReflectIdentifier());

    // crudini reads the lines the driver wrote; the hand-written sections stayed.
    EXPECT_EQ(Crudini({"--get", file.string(), "Targets", "0001"}, ok),
              "<*> 80000001, \"OUT 1\",    \"?\",        ffffffff, \"INP:000:000:001\", \"Audio Out 01\"");
    EXPECT_TRUE(ok);
    EXPECT_EQ(Crudini({"--get", file.string(), "Sources", "0003"}, ok).substr(0, 13), "<*> 00000012,");
    EXPECT_EQ(Crudini({"--get", file.string(), "GPI", "3"}, ok), "70000003");
    EXPECT_EQ(Crudini({"--get", file.string(), "Internal", "Version"}, ok), "4");

    // An engine take leaves as one crosspoint set and the router's notify reaches the model.
    CmSignal* target = run.Signal("Audio Out 01");
    CmSignal* source = run.Signal("Audio In 03");
    ASSERT_TRUE(target && source);
    QueueConnectRequest(nullptr, target, source, nullptr);
    ASSERT_TRUE(studio_test::WaitFor([&] { return target->GetSource() == source; }, std::chrono::seconds(10), serve))
        << "the router's notify did not reach the model";
    const auto sets = active.Received(norv::kCodeCrosspoints, norv::eeNorvKind_Set);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0], (Bytes{0xFE, 0x21, 0x00, 0x00, 0x21, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00, 0x12, 0x80, 0x00,
                              0x00, 0x01}));
    EXPECT_TRUE(passive.Received(norv::kCodeCrosspoints, norv::eeNorvKind_Set).empty());

    EXPECT_EQ(run.Stop(), kExitClean);
}

bool EngineInput(uint32_t number)
{
    CDocRef document;
    return document.IsValid() && document->LookupGpiState(0, number)->IsSet() != 0;
}

/// The request frame for the driver's node (a root named by its identifier) with the children
/// (JSON elements of tests/interop/ember_pyasn1_request.py), encoded by Debian's pyasn1.
std::string AskDriver(const std::string& identifier, const std::string& children)
{
    test_support::TempFolder folder("norv-pyasn1-request");
    std::ofstream(folder / "request.json") << "[[\"C\",0,[[\"A\",1,\"" << identifier << "\"]," << children << "]]]";
    int status = -1;
    const std::string hex =
        test_support::RunPythonOracle("ember_pyasn1_request.py", (folder / "request.json").string(), status);
    EXPECT_EQ(status, 0) << "the pyasn1 encoder failed";
    return test_support::Bytes(hex);
}

TEST(NorvMnoplStartup, AGadgetClientBrowsesTheSubtreeSetsAGainAndARouterGpiReachesTheEngine)
{
    const app_test::ScopedSystemListenerPorts listenerPorts({0, 0, 0});
    ScriptedCore core(true, std::vector<uint32_t>{0x80000001, 0x00000011, 0x00000012, 0x70000003});
    core.Answer(0x30B0, 0x70000003, {0x00, 14});  // a GPI
    core.Answer(0x30A0, 0x70000003, {1});         // active
    core.Answer(0x30B0, 0x00000011, {0x00, 27});  // an AES/EBU input
    studio_test::StudioRun run;
    const std::filesystem::path file = run.DataRoot() / "Mapping" / "Norv-Nova73.ini";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "[Internal]\nVersion=4\n"
                           "[Targets]\n0001 = <*> 80000001, \"?\", \"?\"\n"
                           "[Sources]\n0001 = <*> FFFFFFFF, \"?\", \"?\"\n0002 = <*> 00000011, \"?\", \"?\"\n"
                           "0003 = <*> 00000012, \"?\", \"?\"\n"
                           "[GPI]\n3=70000003\n";
    ASSERT_TRUE(run.Write([](CMatrix& root) { example_studio::AddPhysicalLayer(root, "Audio", 4); },
                          [&](platform::SettingsStore& store, CMatrix& root) {
                              const std::string key = ConnectionKeyPath(kActive);
                              example_studio::WriteConnection(store, key, kActive,
                                                              "127.0.0.1:" + std::to_string(core.Port()) + " (TCP)",
                                                              platform::ToString(platform::NewGuid(), true), false);
                              example_studio::SetItemString(store, key, layer_binding::AssociatedName(0, 0),
                                                            studio_test::LayerNamed(root, "Audio")->GetRsn().Format());
                              example_studio::SetItemDword(store, key, "Base-Inputs", 100);
                          }));
    ASSERT_TRUE(run.Start()) << run.StatusText();
    const auto serve = [&] { core.Serve(); };

    // The router's GPI 3 reports active after its type: configuration GPI 103 is set.
    ASSERT_TRUE(studio_test::WaitFor([&] { return Driver(kActive) && Driver(kActive)->IsReflectAttached(); },
                                     std::chrono::seconds(20), serve));
    ASSERT_TRUE(studio_test::WaitFor([] { return EngineInput(103); }, std::chrono::seconds(10), serve))
        << "the router GPI did not reach the engine";
    CSerial_XSwitch_Norv_Mnopl* driver = Driver(kActive);

    const uint16_t port = gadget_client_test::GadgetListenerPort();
    ASSERT_NE(port, 0);
    gadget_client_test::CClient client(port);
    ASSERT_TRUE(client.IsConnected());
    const std::string identifier = driver->GetReflectIdentifier();
    ASSERT_TRUE(client.Send(gadget_client_test::kListRoots));
    EXPECT_GE(client.WaitFrameWith(identifier), 0) << "the driver's root is listed";

    // The subtree: the driver's three nodes, then the sources with their signal names.
    ASSERT_TRUE(client.Send(AskDriver(identifier, R"(["A",32,[]])")));
    EXPECT_GE(client.WaitFrameWith("Events"), 0);
    const size_t before = client.Frames().size();
    ASSERT_TRUE(client.Send(AskDriver(identifier, R"(["C",1,[["A",32,[]]]])")));
    const int sources = client.WaitFrameWith("ISD:000:000:017", before);
    ASSERT_GE(sources, 0);
    EXPECT_NE(client.Frames()[static_cast<size_t>(sources)].find("Audio In 02"), std::string::npos)
        << client.Frames()[static_cast<size_t>(sources)];
    EXPECT_EQ(client.Frames()[static_cast<size_t>(sources)].find("G0R"), std::string::npos);

    // A gain the client sets reaches the router as one 0xED23 set.
    ASSERT_TRUE(client.Send(AskDriver(identifier, R"(["C",1,[["C",17,[["P",1,[["A",3,100]]]]]]])")));
    ASSERT_TRUE(studio_test::WaitFor([&] { return !core.Received(0xED23, norv::eeNorvKind_Set).empty(); },
                                     std::chrono::seconds(10), serve));
    EXPECT_EQ(core.Received(0xED23, norv::eeNorvKind_Set).at(0),
              (Bytes{0xED, 0x23, 0x00, 0x00, 0x21, 0x02, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x11, 0x00, 0x64}));
    // The router's report is published to the client.
    Bytes report = norv::NewFrame(0xED23, norv::eeNorvKind_Notify, 0, 0, 6);
    norv::PutLong(report.data() + 8, 0x11);
    norv::PutWord(report.data() + 12, 100);
    core.SendFrame(report);
    const size_t published = client.Frames().size();
    EXPECT_GE(client.WaitFrameWith("100", published), 0) << "the reported gain is published";

    // Requests were encoded by pyasn1 (Debian's python3-pyasn1); what the client received
    // decodes with it.
    int status = -1;
    const std::string decoded = gadget_client_test::DecodeWithPyasn1(client.raw, "norv-pyasn1", status);
    EXPECT_EQ(status, 0) << decoded.substr(decoded.size() > 1500 ? decoded.size() - 1500 : 0);
    std::string hex = test_support::Hex("ISD:000:000:017");
    std::erase(hex, ' ');
    EXPECT_NE(decoded.find(hex), std::string::npos) << decoded.substr(0, 400);
    client.Close();
    EXPECT_EQ(run.Stop(), kExitClean);
}

}  // namespace norv_mnopl_startup_test
