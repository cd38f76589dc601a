// Push-to-talk ports through the real start-up: a configuration with two stations on the
// simulated router loads its ports; a talk key (through the interface the panels use) connects
// the called station's listen signal to the caller's voice on the router, the listen GPO
// follows, the caller is recorded with its "Last Caller" picture, and the key's colour kinds
// follow the talk.

#include <gtest/gtest.h>

#include <string>

#include "app/example_studio.h"
#include "core/read_write_lock.h"
#include "engine/request_queue.h"
#include "model/node.h"
#include "model/signal_port.h"
#include "model/signal_state.h"
#include "studio_test_support.h"
#include "timing/gpi.h"

namespace signal_ports_startup_test {

using studio_test::StudioRun;
using studio_test::WaitFor;

// BuildStations and ServeVideo supply the configuration and the router settings, StudioRun starts
// the program on them, and the test then works on the loaded model in the same process. It looks
// signals up again by name and reaches the stations through them, since the objects built
// beforehand are not the loaded ones. A talk takes effect asynchronously, so the router, the
// connection and the GPO are polled before the caller's details are read.
constexpr int32_t kListenGpoNumber = 41;

// Adds nothing to its base: the test needs only an object whose address identifies the key in both
// BeginTalk and EndTalk.
class CTalkKey : public CMatrix_Component
{
public:
    CTalkKey() = default;
};

void BuildStations(CMatrix& root)
{
    // The layer comes first because the stations find their signals in it by name.
    example_studio::AddPhysicalLayer(root, "Video", 4);
    auto station = [&](const std::string& listen, const std::string& talk) {
        auto* port = new CmSignal_Port(&root.GetCommissioner());
        root.GetSignalPorts().AddTail(port);
        port->SetListenSignal(studio_test::SignalNamed(root, listen));
        port->SetTalkSignal(studio_test::SignalNamed(root, talk));
        return port;
    };
    // Only the desk gets a listen GPO, so the test calls this station and not the other.
    CmSignal_Port* desk = station("Video Out 01", "Video In 01");
    station("Video Out 02", "Video In 02");
    auto* gpo = new CGpi(&root.GetCommissioner());
    gpo->SetNumberAndDirection(kListenGpoNumber, CGpi::kOutput);
    gpo->SetName("Desk hears");
    root.GetGpis().AddTail(gpo);
    desk->SetListenGpo(gpo);
}

void ServeVideo(platform::SettingsStore& store, CMatrix& root)
{
    StudioRun::WriteSimulatedRouter(store, {studio_test::LayerNamed(root, "Video")});
}

// Gives -1 while the router or the target entry is missing, which matches no real source, so a
// polling caller simply tries again.
int32_t RouterSourceOf(CSerial_XSwitch_Dummy* router, int target)
{
    CSerial_XSwitchTargetEntry* entry = router ? router->GetTargetEntry(0, target) : nullptr;
    return entry ? entry->GetRequestedSource() : -1;
}

TEST(SignalPortsStartup, ATalkKeyConnectsTheCalledStationOnTheRouter)
{
    StudioRun run;
    ASSERT_TRUE(run.Write(&BuildStations, &ServeVideo));
    ASSERT_TRUE(run.Start());
    CSerial_XSwitch_Dummy* router = run.WaitForRouter(run.Layer("Video"));
    ASSERT_NE(router, nullptr);
    ASSERT_EQ(run.Root().GetSignalPorts().GetCount(), 2) << "the ports loaded";

    CmSignal* deskListen = run.Signal("Video Out 01");
    CmSignal* studioTalk = run.Signal("Video In 02");
    ITalkPort* desk = AsTalkPort(deskListen->GetFirstPort());
    ASSERT_NE(desk, nullptr) << "the listen signal knows its station after loading";
    // A station is the first port of its listen signal but the second port of its talk signal.
    CMatrix_Component* studio = studioTalk->GetSecondPort();
    ASSERT_NE(AsTalkPort(studio), nullptr);
    auto* deskPort = dynamic_cast<CmSignal_Port*>(deskListen->GetFirstPort());
    ASSERT_NE(deskPort->GetListenGpo(), nullptr);
    auto* gpo = dynamic_cast<CGpi*>(deskPort->GetListenGpo());
    ASSERT_NE(gpo, nullptr);

    CmNode* node = nullptr;
    {
        // The engine is already running, so the model is changed under the write lock. The block
        // releases it before the waits below, which need the engine to make progress.
        CxLockGuard change(&g_EngineLock, CxLockGuard::eLockWrite);  // as the editor adds a key's crosspoint
        node = run.Root().FindOrCreateNode(deskListen, studioTalk);
    }
    ASSERT_NE(node, nullptr);
    // Taken before the talk starts, as the idle colour against which the later talking kind is a
    // change.
    EXPECT_EQ(desk->GetTalkKeyColourCode(node, false),
              CmSignal_Port::PanelColourCode(run.Root().GetKindColors(CmSignal_Port::eeKind_Normal).palette));

    CTalkKey key;
    desk->BeginTalk(&key, studio);
    // Router numbers count from 0: target 0 is "Video Out 01", where the desk listens, and source
    // 1 is "Video In 02", the studio's voice.
    EXPECT_TRUE(WaitFor([&] { return RouterSourceOf(router, 0) == 1; }))
        << "the desk hears the studio\n" << studio_test::ReadText(studio_test::TodaysLog(run.DataRoot()));
    EXPECT_TRUE(WaitFor([&] { return deskListen->IsConnectedTo(studioTalk); }));
    EXPECT_TRUE(WaitFor([&] { return gpo->GetRawState(); })) << "the listen GPO lights";
    EXPECT_EQ(CmSignal_Port::GetTalkKeyKind(node, true), CmSignal_Port::eeKind_Talking);
    // The caller is remembered by its listen signal, not by the talk signal that was connected.
    EXPECT_EQ(deskPort->GetLastCallerTarget(), run.Signal("Video Out 02"));
    EXPECT_NE(desk->GetLastCallerPicture(1), nullptr);
    // Takes the same key and caller as BeginTalk, and runs while the key object still exists and
    // the program is still up.
    desk->EndTalk(&key, studio);
    EXPECT_EQ(run.Stop(), kExitClean);
}

}  // namespace signal_ports_startup_test
