// Publishing modules through the real start-up and "Listener: Gadgets": a configuration with a
// tag modifier on "Video In 01" (a layer with pool information and the tag group "Format") and a
// usage indicator over a view of two tie-line sources loads; both sit under "Modules". A gadget
// client asks the tag modifier's directory, picks the tag "UHD" for the source and receives the
// republished value; the usage indicator answers its directory with the counts.
//
// A second configuration holds the mixer "Desk/mixer" with four stored parameters, a parameter
// link Gain -> Trim and a parameter split onto Level and Pan: a reported gain reaches the trim, and
// a client's value on the split's "Value" reaches both of its parameters.
//
// A third holds a camera gain module on the outputs 401..405 and a time base: a client's 40db
// on both channels sets the contacts MIC1, MIC2 and CONT1; the time base waits for the next half
// minute.
//
// A fourth holds an audio monitor on the mixer's OutL and OutR: a client lists the roots, finds
// "Modules", lists it, asks the monitor's directory and sets "Volume" to 32; both outputs are
// asked for -241 (-7.54 dB) and pyasn1 decodes what the client received.
//
// A fifth holds an advanced OCP module over the simulated Video router: a client assigns the slot
// of Video In 01 to the workstation of Video Out 01; the joystick (input 121, a "Joystick" meta
// entry of the camera) switches the monitor to the camera and, released, back to Video In 04.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/app_test_support.h"
#include "gadget_client_test_support.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "gadgets/gadget_test_support.h"
#include "gadgets/reflect_hub.h"
#include "core/precise_clock.h"
#include "model/pool_tags.h"
#include "model/signal_layer_info.h"
#include "model/view_information.h"
#include "engine/queued_gpis.h"
#include "model/meta_object.h"
#include "modules/advanced_ocp.h"
#include "modules/audio_monitor.h"
#include "modules/camera_gain.h"
#include "modules/parameter_link.h"
#include "modules/tag_modifier.h"
#include "modules/timer_base.h"
#include "modules/usage_indicator.h"
#include "studio_test_support.h"
#include "timing/gpi.h"

namespace published_modules_startup_test {

using gadget_client_test::CClient;
using gadget_client_test::Context;
using gadget_client_test::Directory;
using gadget_client_test::EncodeFrame;
using gadget_client_test::Value;
using studio_test::StudioRun;
using studio_test::WaitFor;

// Adds the tag modifier before the usage indicator. The test fetches them with GetHead and
// GetTail, so a module added before, between or after them breaks those casts.
void BuildModules(CMatrix& root)
{
    const example_studio::SPhysicalLayer video = example_studio::AddPhysicalLayer(root, "Video", 4);
    // The layer gets its pool information, and the group its two tags, before the modifier is
    // pointed at the source. The test looks the group and "UHD" up again by these names.
    video.layer->SetPoolInformation(root.FindPoolInformation("Studio Pool", true));
    CMatrix_PoolTagGroup* format = root.GetOrCreateTagGroup("Format", true);
    root.GetOrCreateTag(format, "HD", true);
    root.GetOrCreateTag(format, "UHD", true);
    CCommissioner* commissioner = &root.GetCommissioner();
    auto* tags = new CModule_TagModifier(commissioner);
    tags->SetName("Camera Tags");
    tags->SetSignal(video.sources[0]);
    root.GetModules().AddTail(tags);

    // The two flagged sources are the same two that go into the view. They account for the
    // monitored count of 2 after activation and for the ">2<" looked for in the client's answer.
    video.sources[2]->SetTieLine(true);
    video.sources[3]->SetTieLine(true);
    auto* view = new CMatrix_ViewInformation(video.layer, 2, 0);
    view->SetName("Tie Lines");
    view->SetSource(0, video.sources[2]);
    view->SetSource(1, video.sources[3]);
    root.GetViews().AddTail(view);
    auto* usage = new CModule_UsageIndicator(commissioner);
    usage->SetName("Tie Usage");
    usage->SetView(view);
    root.GetModules().AddTail(usage);
}

/// A gadget client of the running program's listener, counted by it; null when that fails.
std::unique_ptr<CClient> ConnectClient()
{
    // The port is asked of the running program, so a StudioRun must have been started first. No
    // port, a refused connection and a count that never reaches one all end in null, which the
    // tests turn into a failed assertion.
    const uint16_t port = gadget_client_test::GadgetListenerPort();
    if (port == 0)
        return nullptr;
    auto client = std::make_unique<CClient>(port);
    // The count must be exactly one, so this serves a test's first client only. With another
    // client still connected the wait would run out. Being connected is not enough, because the
    // server may take the connection in later than the client sees it.
    if (!client->IsConnected() || !WaitFor([] { return CSerial_GadgetServer_Inbound::GetClientCount() == 1; }))
        return nullptr;
    return client;
}

/// The request frame for the module's node under the root "Modules".
std::string Ask(CReflectTarget& module, std::vector<CEmber_Node*> children)
{
    // The path is built from the outside in: "Modules" is found by identifier, the module by the
    // node number it holds in the running program. Pass the module of the started configuration,
    // not one from the building step.
    auto* modules = new CGlow_Node(0);
    modules->AddIdentifier("Modules");
    modules->AddChild(Context(module.GetReflectNodeNumber(), std::move(children)));
    return EncodeFrame(modules);
}

// Works through one client in sequence: directory of the tag modifier, a tag pick, then the
// directory of the usage indicator. The model is checked as well as the frames, so a value that is
// echoed but not applied still fails.
TEST(PublishedModulesStartup, AClientChangesASourceTagAndReadsTheUsageCounts)
{
    // Declared before the run and so destroyed after it: the replaced ports stay in force until
    // the program has shut down.
    const app_test::ScopedSystemListenerPorts listenerPorts({0, 0, 0});
    StudioRun run;
    // The second callback writes no settings, so this run has no simulated router. Tags and counts
    // need no crosspoint to change.
    ASSERT_TRUE(run.Write(&BuildModules, [](platform::SettingsStore&, CMatrix&) {}));
    ASSERT_TRUE(run.Start());
    ASSERT_EQ(run.Root().GetModules().GetCount(), 2);
    auto* tags = DynamicDowncast<CModule_TagModifier>(run.Root().GetModules().GetHead());
    auto* usage = DynamicDowncast<CModule_UsageIndicator>(run.Root().GetModules().GetTail());
    ASSERT_NE(tags, nullptr);
    ASSERT_NE(usage, nullptr);
    // A line break separates the levels of a reflect path, here the root "Modules" and the
    // module's own identifier.
    EXPECT_EQ(tags->GetReflectPath(), "Modules\n" + tags->GetRsnIdentifier()) << "registered on activation";
    EXPECT_EQ(usage->GetReflectPath(), "Modules\n" + usage->GetRsnIdentifier());
    EXPECT_EQ(usage->GetMonitoredCount(), 2) << "counted on activation";

    const std::unique_ptr<CClient> connected = ConnectClient();
    ASSERT_NE(connected, nullptr) << "no client of \"Listener: Gadgets\"";
    CClient& client = *connected;

    ASSERT_TRUE(client.Send(Ask(*tags, {Directory()})));
    // WaitFrameWith gives the index of the matching frame, negative when none came. The assertion
    // must therefore stand before the index is used on Frames.
    const int directory = client.WaitFrameWith("Camera Tags");
    ASSERT_GE(directory, 0);
    const std::string& answer = client.Frames()[static_cast<size_t>(directory)];
    EXPECT_NE(answer.find("Source"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Format"), std::string::npos) << answer;

    // With false the group and tag are looked up, not created, so a tag lost in saving or loading
    // shows as a failure here.
    CMatrix_PoolTagGroup* format = run.Root().GetOrCreateTagGroup("Format", false);
    CMatrix_PoolTagGroupEntry* uhd = run.Root().GetOrCreateTag(format, "UHD", false);
    ASSERT_NE(uhd, nullptr);
    // The request numbers follow from the loaded bits: the parameter is the group's bit number
    // plus one, the value the tag's bit number plus four. A group on bit 0 is parameter 1, and a
    // tag on bit 1 is value 5.
    const uint32_t group = static_cast<uint32_t>(PoolTagBitNumber(format->GetGroupBit())) + 1;
    const int32_t pick = 4 + PoolTagBitNumber(uhd->GetTagBit());
    // Taken before sending, so that the later search skips the directory answer and finds only
    // frames that came after the pick.
    const size_t before = client.Frames().size();
    ASSERT_TRUE(client.Send(Ask(*tags, {Context(1, {Context(0, {Value(group, pick)})})})));
    CmSignal_LayerInfo* info = run.Signal("Video In 01")->GetLayerInfo(run.Layer("Video"));
    ASSERT_NE(info, nullptr);
    // Compares the whole override mask with the one bit, so "HD" or another tag set beside "UHD"
    // would fail too.
    EXPECT_TRUE(WaitFor([&] { return info->GetTagOverride().tags == uhd->GetTagBit(); }));
    // The angle brackets enclose the complete number: ">5<" does not match 15 or 50.
    EXPECT_GE(client.WaitFrameWith(">" + std::to_string(pick) + "<", before), 0) << "the refresh reached the client";

    ASSERT_TRUE(client.Send(Ask(*usage, {Directory()})));
    const int counts = client.WaitFrameWith("Total");
    ASSERT_GE(counts, 0);
    EXPECT_NE(client.Frames()[static_cast<size_t>(counts)].find(">2<"), std::string::npos)
        << client.Frames()[static_cast<size_t>(counts)];
}

// Parameters are used by position below: 0 and 1 are the link's source and target, 2 and 3 the
// split's pair. The split goes in last because the test takes it from the tail.
void BuildMixerModules(CMatrix& root)
{
    CGadget* mixer = FindOrCreateGadget(root, nullptr, "Desk")->FindOrCreateChild(1, "mixer");
    std::vector<CGadget_Parameter*> parameters;
    for (const char* name : {"Gain", "Trim", "Level", "Pan"})
    {
        // The number is the count so far plus one, which gives Gain 1, Trim 2, Level 3 and Pan 4.
        CGadget_Parameter* parameter = mixer->FindOrCreateParameter(static_cast<int32_t>(parameters.size() + 1), name);
        parameter->SetShortName(name);  // stored with the configuration
        parameters.push_back(parameter);
    }
    CCommissioner* commissioner = &root.GetCommissioner();
    auto* link = new CModule_ParameterLink(commissioner);
    link->SetName("Gain Link");
    link->SetLink(0, parameters[0], parameters[1], false);
    root.GetModules().AddTail(link);
    auto* split = new CModule_ParameterSplit(commissioner);
    split->SetName("Level Split");
    split->SetParameter(0, parameters[2]);
    split->SetParameter(1, parameters[3]);
    root.GetModules().AddTail(split);
}

// Drives the modules from both ends: a value reported from the device's side for the link, and a
// client's request for the split. The results are read as requested values, because the recording
// connector has no device behind it to report them back.
TEST(PublishedModulesStartup, ALinkCopiesAReportedGainAndASplitSetsAClientsValue)
{
    const app_test::ScopedSystemListenerPorts listenerPorts({0, 0, 0});
    gadget_test::CRecordingConnector connector;  // outlives the program's gadgets
    StudioRun run;
    ASSERT_TRUE(run.Write(&BuildMixerModules, [](platform::SettingsStore&, CMatrix&) {}));
    ASSERT_TRUE(run.Start());
    ASSERT_EQ(run.Root().GetModules().GetCount(), 2);
    auto* split = DynamicDowncast<CModule_ParameterSplit>(run.Root().GetModules().GetTail());
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(split->GetParameterCount(), 2);
    CGadget* desk = GetRootGadget(run.Root())->FindChildByIdentifier("Desk");
    ASSERT_NE(desk, nullptr);
    CGadget* mixer = desk->FindChildByIdentifier("mixer");
    ASSERT_NE(mixer, nullptr);
    // The device's side: a connector that records what is sent.
    desk->AddConnector(&connector);
    // The connector is attached to the desk alone, but the online state is set on each gadget, so
    // the mixer that owns the parameters needs its own call.
    desk->SetConnectorOnline(&connector, true);
    mixer->SetConnectorOnline(&connector, true);

    // A report, not a request: it stands for the device announcing a new gain, and the link
    // answers by requesting 12 on the trim.
    mixer->FindParameterByName("Gain")->ReportIntegerValue(12);
    EXPECT_TRUE(WaitFor([&] { return mixer->FindParameterByName("Trim")->GetRequestedValue() == 12.0; }));

    const std::unique_ptr<CClient> connected = ConnectClient();
    ASSERT_NE(connected, nullptr) << "no client of \"Listener: Gadgets\"";
    CClient& client = *connected;
    ASSERT_TRUE(client.Send(Ask(*split, {Value(1, 7)})));
    EXPECT_TRUE(WaitFor([&] {
        // Both parameters must hold 7 in the same poll, so a split that reaches only one of them
        // runs into the timeout.
        return mixer->FindParameterByName("Level")->GetRequestedValue() == 7.0 &&
               mixer->FindParameterByName("Pan")->GetRequestedValue() == 7.0;
    }));
    EXPECT_GE(client.WaitFrameWith(">7<"), 0) << "the split publishes the value";
    // Offline first, then detached, while gadgets and connector both exist. A failed assertion
    // above returns without these lines; the connector, declared before the run, then still
    // outlives the gadgets.
    desk->SetConnectorOnline(&connector, false);
    mixer->SetConnectorOnline(&connector, false);
    desk->RemoveConnector(&connector);
}

// Gives each module its own block of outputs: 401 + i for the gain contacts and 501 + i for the
// clock, so index 3 is 404 and 504. The clock's switching cannot disturb the contacts the test
// reads.
void BuildContactModules(CMatrix& root)
{
    CCommissioner* commissioner = &root.GetCommissioner();
    auto* gain = new CModule_SonyCameraGain(commissioner);
    gain->SetName("Cam 1 Mic");
    auto* clock = new CModule_TimerBase(commissioner);
    clock->SetName("Studio Clock");
    // The order is the contact index, and so the digit position in the test's string. The loop
    // runs to kContactCount, so the list needs at least that many names.
    const char* names[] = {"MIC1", "MIC2", "CONT0", "CONT1", "CONT2"};
    for (int i = 0; i < CModule_SonyCameraGain::kContactCount; ++i)
    {
        auto* contact = new CGpi(commissioner);
        contact->SetNumberAndDirection(401 + i, CGpi::kOutput);
        contact->SetName(names[i]);
        root.GetGpis().AddTail(contact);
        gain->SetContact(i, contact);
        auto* output = new CGpi(commissioner);
        output->SetNumberAndDirection(501 + i, CGpi::kOutput);
        output->SetName(std::string("Clock ") + std::to_string(i));
        root.GetGpis().AddTail(output);
        clock->SetOutput(i, output);
    }
    root.GetModules().AddTail(gain);
    root.GetModules().AddTail(clock);
}

TEST(PublishedModulesStartup, AClientSetsACameraGainOnItsContactsAndTheTimeBaseRuns)
{
    const app_test::ScopedSystemListenerPorts listenerPorts({0, 0, 0});
    StudioRun run;
    ASSERT_TRUE(run.Write(&BuildContactModules, [](platform::SettingsStore&, CMatrix&) {}));
    ASSERT_TRUE(run.Start());
    ASSERT_EQ(run.Root().GetModules().GetCount(), 2);
    auto* gain = DynamicDowncast<CModule_SonyCameraGain>(run.Root().GetModules().GetHead());
    auto* clock = DynamicDowncast<CModule_TimerBase>(run.Root().GetModules().GetTail());
    ASSERT_NE(gain, nullptr);
    ASSERT_NE(clock, nullptr);
    const uint64_t due = clock->GetNextDue();
    // One slot is taken off the current time, so a due time that passes between the two readings
    // does not fail the test. A clock that never started, with a due time of zero, does.
    EXPECT_GT(due, GetPreciseTime() - CModule_TimerBase::kSlotTicks) << "started on activation";
    // The due time must lie a whole number of slots after local midnight: 10:00:30 is 36030
    // seconds, or 1201 half minutes. Using due - 1 measures a due time of exactly midnight from
    // the day before.
    EXPECT_EQ((due - CModule_TimerBase::LocalMidnight(due - 1)) % CModule_TimerBase::kSlotTicks, 0u);

    const std::unique_ptr<CClient> connected = ConnectClient();
    ASSERT_NE(connected, nullptr) << "no client of \"Listener: Gadgets\"";
    CClient& client = *connected;
    // Both channels travel in one frame, as parameters 1 and 2 with the value 3.
    ASSERT_TRUE(client.Send(Ask(*gain, {Value(1, 3), Value(2, 3)})));
    // Reads the five outputs as a string in number order. An output with no state yet counts as 0,
    // so polling can start before the first change.
    const auto contacts = [&] {
        std::string levels;
        for (int32_t number = 401; number <= 405; ++number)
        {
            const SGpioState* state = run.Root().GetDocument()->LookupGpiState(eeGpiTable_Outputs, number);
            levels += state && state->IsSet() ? '1' : '0';
        }
        return levels;
    };
    // "11010" reads as 401 MIC1, 402 MIC2 and 404 CONT1 set, 403 CONT0 and 405 CONT2 clear.
    // Waiting on the whole string tolerates contacts that change one after another.
    EXPECT_TRUE(WaitFor([&] { return contacts() == "11010"; })) << contacts();
}

void BuildMonitor(CMatrix& root)
{
    CGadget* mixer = FindOrCreateGadget(root, nullptr, "Desk")->FindOrCreateChild(1, "mixer");
    auto* monitor = new CModule_AudioMonitor(&root.GetCommissioner());
    monitor->SetName("Control Room");
    for (const char* name : {"OutL", "OutR"})
    {
        // The monitor itself tells which turn it is: slot 0 is empty for "OutL" and taken for
        // "OutR". The parameter numbers become 1 and 2.
        const int slot = monitor->GetParameter(0) ? 1 : 0;
        CGadget_Parameter* parameter = mixer->FindOrCreateParameter(slot + 1, name);
        parameter->SetShortName(name);
        monitor->SetParameter(slot, parameter);
    }
    root.GetModules().AddTail(monitor);
}

// Walks down the tree as a browsing client would, each request sent only after the previous answer
// has arrived. The volume is then checked in the model, in the frames and by a separate decoder.
TEST(PublishedModulesStartup, AClientListsModulesAndSetsTheMonitorVolume)
{
    const app_test::ScopedSystemListenerPorts listenerPorts({0, 0, 0});
    gadget_test::CRecordingConnector connector;  // outlives the program's gadgets
    StudioRun run;
    ASSERT_TRUE(run.Write(&BuildMonitor, [](platform::SettingsStore&, CMatrix&) {}));
    ASSERT_TRUE(run.Start());
    auto* monitor = DynamicDowncast<CModule_AudioMonitor>(run.Root().GetModules().GetHead());
    ASSERT_NE(monitor, nullptr);
    CGadget* desk = GetRootGadget(run.Root())->FindChildByIdentifier("Desk");
    CGadget* mixer = desk ? desk->FindChildByIdentifier("mixer") : nullptr;
    ASSERT_NE(mixer, nullptr);
    desk->AddConnector(&connector);
    desk->SetConnectorOnline(&connector, true);
    mixer->SetConnectorOnline(&connector, true);

    const std::unique_ptr<CClient> connected = ConnectClient();
    ASSERT_NE(connected, nullptr) << "no client of \"Listener: Gadgets\"";
    CClient& client = *connected;
    ASSERT_TRUE(client.Send(gadget_client_test::kListRoots));
    ASSERT_GE(client.WaitFrameWith("Modules"), 0) << "the root listed after loading";
    // Built by hand because the directory request belongs to "Modules" itself, while Ask places
    // its children one level lower, under a module.
    auto* modules = new CGlow_Node(0);
    modules->AddIdentifier("Modules");
    modules->AddChild(Directory());
    ASSERT_TRUE(client.Send(EncodeFrame(modules)));
    ASSERT_GE(client.WaitFrameWith(monitor->GetRsnIdentifier()), 0) << "the monitor's node listed";
    ASSERT_TRUE(client.Send(Ask(*monitor, {Directory()})));
    ASSERT_GE(client.WaitFrameWith("Volume Right"), 0);

    const size_t before = client.Frames().size();
    ASSERT_TRUE(client.Send(Ask(*monitor, {Value(2, 32)})));
    EXPECT_TRUE(WaitFor([&] {
        // One volume must arrive at both outputs. Comparing doubles exactly works here because
        // -241 is a whole number.
        return mixer->FindParameterByName("OutL")->GetRequestedValue() == -241.0 &&
               mixer->FindParameterByName("OutR")->GetRequestedValue() == -241.0;
    }));
    ASSERT_GE(client.WaitFrameWith(">32<", before), 0) << "the volume published";

    int status = 0;
    // Decodes all the raw bytes the client received with an independent library, so an encoding
    // error that the test client's own reader shares with the program would still show.
    const std::string decoded = gadget_client_test::DecodeWithPyasn1(client.raw, "audio-monitor-interop", status);
    // The exit code means something only after a normal exit, hence the order of the two checks.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << decoded;
    // Parameter 2 is the volume the client set; parameter 1 carries the same -241 that the outputs
    // were asked for.
    EXPECT_NE(decoded.find("P2:set(A3:int:32)"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("P1:set(A3:int:-241)"), std::string::npos) << decoded;
    desk->SetConnectorOnline(&connector, false);
    mixer->SetConnectorOnline(&connector, false);
    desk->RemoveConnector(&connector);
}

// The list positions are one below the signal names: sources[0] is "Video In 01", sources[3] is
// "Video In 04" and targets[0] is "Video Out 01".
void BuildOcp(CMatrix& root)
{
    const example_studio::SPhysicalLayer video = example_studio::AddPhysicalLayer(root, "Video", 4);
    CCommissioner* commissioner = &root.GetCommissioner();
    auto* joystick = new CGpi(commissioner);
    joystick->SetNumberAndDirection(121, CGpi::kInput);
    joystick->SetName("Cam 1 Joystick");
    root.GetGpis().AddTail(joystick);
    // This entry on the camera signal is the only tie between the input and the slot: the module
    // is never handed the GPI. Without it the joystick check after start-up would find null.
    video.sources[0]->GetMeta(true)->AddEntry(joystick)->SetAlias("Joystick");
    auto* ocp = new CModule_AdvancedOCP(commissioner);
    ocp->SetName("Shading");
    // The last argument is the source the monitor returns to when the joystick is released.
    ocp->AddWorkstation("Desk A", video.targets[0], video.sources[3]);
    ocp->AddSlot("Cam 1", video.sources[0]);
    root.GetModules().AddTail(ocp);
}

TEST(PublishedModulesStartup, AClientAssignsASlotAndItsJoystickSwitchesTheMonitor)
{
    const app_test::ScopedSystemListenerPorts listenerPorts({0, 0, 0});
    StudioRun run;
    // Unlike the other runs here, this one writes a simulated router for the layer, since the test
    // watches real connects on the monitor's output.
    ASSERT_TRUE(run.Write(&BuildOcp, [](platform::SettingsStore& store, CMatrix& root) {
        StudioRun::WriteSimulatedRouter(store, {studio_test::LayerNamed(root, "Video")});
    }));
    ASSERT_TRUE(run.Start());
    ASSERT_NE(run.WaitForRouter(run.Layer("Video")), nullptr);
    auto* ocp = DynamicDowncast<CModule_AdvancedOCP>(run.Root().GetModules().GetHead());
    ASSERT_NE(ocp, nullptr);
    ASSERT_EQ(ocp->GetSlots().size(), 1u);
    EXPECT_NE(ocp->GetSlots()[0]->GetJoystick(), nullptr) << "searched on activation";

    const std::unique_ptr<CClient> connected = ConnectClient();
    ASSERT_NE(connected, nullptr) << "no client of \"Listener: Gadgets\"";
    CClient& client = *connected;
    // The path below the module is node 1000, node 1, then parameter 2000 with the value 1. The
    // answer is recognised by that parameter number.
    ASSERT_TRUE(client.Send(Ask(*ocp, {Context(1000, {Context(1, {Value(2000, 1)})})})));
    ASSERT_GE(client.WaitFrameWith("P-2000"), 0) << "the assignment answered";
    // The answer frame alone does not prove the model has changed. The joystick is moved only once
    // the slot counts as assigned.
    ASSERT_TRUE(WaitFor([&] { return ocp->GetWorkstations()[0]->IsSlotAssigned(0); }));

    CmSignal* monitor = run.Signal("Video Out 01");
    // The change is queued and takes effect later, so the source is polled. The release is queued
    // after that wait, so it starts from a monitor already showing the camera.
    ASSERT_TRUE(QueueGpiChange(nullptr, eeGpiTable_Inputs, 121, 1, "Test", 0));
    EXPECT_TRUE(WaitFor([&] { return monitor->GetUpstreamSource() == run.Signal("Video In 01"); }));
    ASSERT_TRUE(QueueGpiChange(nullptr, eeGpiTable_Inputs, 121, 0, "Test", 0));
    EXPECT_TRUE(WaitFor([&] { return monitor->GetUpstreamSource() == run.Signal("Video In 04"); }))
        << "back to the default source";
}

}  // namespace published_modules_startup_test
