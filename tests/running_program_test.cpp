// Behaviours that depend on the seams start-up fills, run through the real start-up on a data root
// each test generates: the configuration loads from its file, the request queues, the
// communication service and the router drivers run as in the program, and the test acts as an
// operator, a panel or a router would.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/crash_report.h"
#include "core/component.h"
#include "core/read_write_lock.h"
#include "comm/communication_service.h"
#include "comm/connection_attributes.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/component_command.h"
#include "model/node.h"
#include "model/signal_layer_info.h"
#include "model/signal_collection.h"
#include "model/signal_lock.h"
#include "model/signal_pool.h"
#include "model/signal_state.h"
#include "model/vbit_information.h"
#include "platform/thread.h"
#include "studio_test_support.h"

// Named: in a unity batch an unnamed one would show its using-declarations to the files after it.
namespace running_program_test {

using studio_test::StudioRun;
using studio_test::WaitFor;

/// The source index the simulated router holds for a target of its layer 0; -1 for none.
int32_t RouterSourceOf(CSerial_XSwitch_Dummy* router, int target)
{
    CSerial_XSwitchTargetEntry* entry = router ? router->GetTargetEntry(0, target) : nullptr;
    return entry ? entry->GetRequestedSource() : -1;
}

/// What the editor holds while it changes the running configuration: the engine lock,
/// exclusively (no run-time pass overlaps it).
class EditorChange
{
public:
    EditorChange() : m_Hold(&g_EngineLock, CxLockGuard::eLockWrite) {}

private:
    CxLockGuard m_Hold;
};

/// A layer "Video" of `slots` sources ("In n") and targets ("Out n"), served by the simulated
/// router.
StudioRun::BuildConfiguration VideoLayer(int slots, const std::function<void(CMatrix&, CmLayer*)>& more = {})
{
    return [slots, more](CMatrix& root) {
        const example_studio::SPhysicalLayer video = example_studio::AddPhysicalLayer(root, "Video", slots);
        if (more)
            more(root, video.layer);
    };
}

void ServeVideo(platform::SettingsStore& store, CMatrix& root)
{
    StudioRun::WriteSimulatedRouter(store, {studio_test::LayerNamed(root, "Video")});
}

// --- a reserved pooled source --------------------------------------------------------------------

/// A layer "Video" of four slots with a pool "Conv" of two converters ("Conv 1", "Conv 2": targets
/// 0 and 1, sources 2 and 3); `place` adds the other signals.
StudioRun::BuildConfiguration ConverterStudio(const std::function<void(CMatrix&, CmLayer*)>& place)
{
    return [place](CMatrix& root) {
        CmLayer* video = example_studio::AddLayer(root, "Video", 4);
        auto* pool = new CMatrix_SignalPool(&root.GetCommissioner(), "Conv");
        root.GetSignalPools().AddTail(pool);
        place(root, video);
        for (int i = 0; i < 2; ++i)
        {
            CmSignal* converter = example_studio::AddSignal(root, "Conv " + std::to_string(i + 1));
            converter->SetTargetLayer(video, i);
            converter->SetSourceIndex(video, 2 + i);
            converter->SetPool(pool);
        }
    };
}

/// The input and output signals of the converter pool's handle of `camera`.
std::pair<CmSignal*, CmSignal*> ConverterHandle(StudioRun& run, const char* camera)
{
    EditorChange change;
    auto* pool = dynamic_cast<CMatrix_SignalPool*>(run.Signal("Conv 1")->GetPool());
    CmSignal_LayerInfoPoolHandle* handle =
        pool ? run.Signal(camera)->GetLayerInfo(run.Layer("Video"))->GetPoolHandle(pool) : nullptr;
    return handle ? std::pair{handle->GetInputSignal(), handle->GetOutputSignal()} : std::pair<CmSignal*, CmSignal*>{};
}

// Two cameras share a pool of two converters. Camera A's take of the first converter into its
// pool output feeds that converter from camera A and holds it; camera B's take of the same, now
// reserved, converter is given the free one, fed from camera B.
TEST(RunningProgram, ATakeOfAReservedPooledSourcePicksAFreeMember)
{
    StudioRun run;
    ASSERT_TRUE(run.Write(ConverterStudio([](CMatrix& root, CmLayer* video) {
                              example_studio::AddSignal(root, "Cam A")->SetSourceIndex(video, 0);
                              example_studio::AddSignal(root, "Cam B")->SetSourceIndex(video, 1);
                          }),
                          &ServeVideo));
    ASSERT_TRUE(run.Start());
    CmLayer* video = run.Layer("Video");
    CSerial_XSwitch_Dummy* router = run.WaitForRouter(video);
    ASSERT_NE(router, nullptr);
    CmSignal* conv1 = run.Signal("Conv 1");
    const auto [inA, outA] = ConverterHandle(run, "Cam A");
    const auto [inB, outB] = ConverterHandle(run, "Cam B");
    ASSERT_TRUE(inA && inB && outA && outB);
    // Each handle's input carries its camera.
    inA->RequestConnect(video, run.Signal("Cam A"));
    inB->RequestConnect(video, run.Signal("Cam B"));
    ASSERT_TRUE(WaitFor([&] {
        return inA->GetUpstreamSource() == run.Signal("Cam A") && inB->GetUpstreamSource() == run.Signal("Cam B");
    }));

    outA->RequestConnect(video, conv1);
    EXPECT_TRUE(WaitFor([&] { return RouterSourceOf(router, 0) == 0; }))
        << "Conv 1 is not fed from Cam A\n" << studio_test::ReadText(studio_test::TodaysLog(run.DataRoot()));
    ASSERT_TRUE(WaitFor([&] { return conv1->GetState()->HasPoolUsers(); })) << "Conv 1 is not in use by the pool output";

    outB->RequestConnect(video, conv1);
    EXPECT_TRUE(WaitFor([&] { return RouterSourceOf(router, 1) == 1; }))
        << "Conv 2 is not fed from Cam B\n" << studio_test::ReadText(studio_test::TodaysLog(run.DataRoot()));
    EXPECT_EQ(RouterSourceOf(router, 0), 0) << "Conv 1 was taken away from Cam A";
    EXPECT_TRUE(WaitFor([&] { return outB->GetUpstreamSource() == run.Signal("Conv 2"); }));
}

// A monitor asks directly for a converter that camera A's pool output already uses: the
// converter is not taken away; the free converter is connected when asked for next.
TEST(RunningProgram, ADirectConnectToAPoolEntryInUseIsRefused)
{
    StudioRun run;
    ASSERT_TRUE(run.Write(ConverterStudio([](CMatrix& root, CmLayer* video) {
                              example_studio::AddSignal(root, "Cam A")->SetSourceIndex(video, 0);
                              example_studio::AddSignal(root, "Mon")->SetTargetLayer(video, 2);
                              example_studio::AddSignal(root, "Mon 2")->SetTargetLayer(video, 3);
                          }),
                          &ServeVideo));
    ASSERT_TRUE(run.Start());
    CmLayer* video = run.Layer("Video");
    CSerial_XSwitch_Dummy* router = run.WaitForRouter(video);
    ASSERT_NE(router, nullptr);
    CmSignal* conv1 = run.Signal("Conv 1");
    CmSignal* mon = run.Signal("Mon");
    const auto [input, output] = ConverterHandle(run, "Cam A");
    ASSERT_TRUE(input && output);
    input->RequestConnect(video, run.Signal("Cam A"));
    ASSERT_TRUE(WaitFor([&] { return input->GetUpstreamSource() == run.Signal("Cam A"); }));
    output->RequestConnect(video, conv1);
    ASSERT_TRUE(WaitFor([&] { return conv1->GetState()->HasPoolUsers(); })) << "Conv 1 is not in use by the pool output";
    ASSERT_TRUE(WaitFor([&] { return RouterSourceOf(router, 0) == 0; }));

    // Requests run in order: once the second monitor has switched, the first has been judged.
    mon->RequestConnect(video, conv1);
    run.Signal("Mon 2")->RequestConnect(video, run.Signal("Cam A"));
    ASSERT_TRUE(WaitFor([&] { return RouterSourceOf(router, 3) == 0; }));
    EXPECT_EQ(RouterSourceOf(router, 2), -1) << "Conv 1 was connected to the monitor";
    EXPECT_NE(mon->GetUpstreamSource(), conv1);

    mon->RequestConnect(video, run.Signal("Conv 2"));
    EXPECT_TRUE(WaitFor([&] { return RouterSourceOf(router, 2) == 3; }))
        << "the free converter was not connected\n" << studio_test::ReadText(studio_test::TodaysLog(run.DataRoot()));
    EXPECT_TRUE(WaitFor([&] { return mon->GetUpstreamSource() == run.Signal("Conv 2"); }));
    EXPECT_EQ(RouterSourceOf(router, 0), 0) << "Conv 1 was taken away from Cam A";
    EXPECT_TRUE(conv1->GetState()->HasPoolUsers());
}

// --- a persistent source -------------------------------------------------------------------------

// A target with a persistent source is switched to it on the deferred-action timer; while the
// target is locked the connect is refused, and the retries connect it once the lock is gone.
TEST(RunningProgram, APersistentSourceIsRetriedAfterARefusedConnect)
{
    StudioRun run;
    ASSERT_TRUE(run.Write(VideoLayer(4), &ServeVideo));
    ASSERT_TRUE(run.Start());
    CmLayer* video = run.Layer("Video");
    CSerial_XSwitch_Dummy* router = run.WaitForRouter(video);
    ASSERT_NE(router, nullptr);
    CmSignal* out1 = run.Signal("Video Out 01");
    CmSignal* in3 = run.Signal("Video In 03");
    const std::filesystem::path log = studio_test::TodaysLog(run.DataRoot());
    {
        EditorChange change;
        ASSERT_TRUE(out1->Lock(CmSignal_Lock::eeTargetLock, video, false, false, false));
        out1->SetPersistentSource(in3);
    }
    // The first tries are refused: their reports name the target and no step.
    const auto tries = [&] {
        const std::string text = studio_test::ReadText(log);
        size_t count = 0;
        for (size_t at = 0; (at = text.find("{Signal: Video Out 01}", at)) != std::string::npos; ++at)
            ++count;
        return count;
    };
    ASSERT_TRUE(WaitFor([&] { return tries() >= 2; })) << studio_test::ReadText(log);
    EXPECT_EQ(RouterSourceOf(router, 0), -1);
    {
        EditorChange change;
        out1->Lock(CmSignal_Lock::eeUnlock, video, true, false, false);
        ASSERT_FALSE(out1->IsLocked());
    }
    EXPECT_TRUE(WaitFor([&] { return RouterSourceOf(router, 0) == 2; })) << "no retry connected the source";
    EXPECT_TRUE(WaitFor([&] { return out1->GetUpstreamSource() == in3; }));
}

// --- a lock reaches a router driver --------------------------------------------------------------

// A Quartz router (the test) is driven by a Quartz Native connection with "Lock Sync" 3: a lock
// on a target of its layer goes out as the protect ".BL<target>".
TEST(RunningProgram, ALockChangeReachesTheRouterDriver)
{
    studio_test::TcpServer quartzRouter;
    ASSERT_NE(quartzRouter.Port(), 0);
    StudioRun run;
    ASSERT_TRUE(run.Write(VideoLayer(8), [&](platform::SettingsStore& store, CMatrix& root) {
        const std::string key = ConnectionKeyPath("X-Switch-QuartzNative");
        example_studio::WriteConnection(store, key, "Quartz Router",
                                        "127.0.0.1:" + std::to_string(quartzRouter.Port()) + " (TCP)",
                                        platform::ToString(platform::NewGuid(), true), true);
        example_studio::SetItemString(store, key, layer_binding::AssociatedName(0, 0),
                                      studio_test::LayerNamed(root, "Video")->GetRsn().Format());
        store.SetDword(key, "Lock Sync", 3);
        store.SetString(key, "Honor Acknowledge", "False");  // the test router answers nothing
    }));
    ASSERT_TRUE(run.Start());
    std::unique_ptr<studio_test::TcpPeer> controller = quartzRouter.Accept();
    ASSERT_NE(controller, nullptr) << "the Quartz Native connection did not connect";
    // Ready, and the router's state of target 3 (source 5): a protect is only sent for a target
    // that has a source.
    ASSERT_TRUE(controller->Send(".P\r.UV3,5\r"));
    CmSignal* out3 = run.Signal("Video Out 03");
    ASSERT_TRUE(WaitFor([&] { return out3->GetUpstreamSource() == run.Signal("Video In 05"); }))
        << "the router's report did not reach the model";

    const size_t before = controller->Received().size();
    {
        EditorChange change;
        ASSERT_TRUE(out3->Lock(CmSignal_Lock::eeTargetLock, run.Layer("Video"), false, false, false));
    }
    EXPECT_TRUE(controller->WaitForText(".BL3\r", before)) << controller->Received();
}

// --- a component command -------------------------------------------------------------------------

// "Video Out 01" carries a command stored in the configuration: when its source changes it runs
// "Connect" on the crosspoint node of "Video Out 02" and "Video In 04".
TEST(RunningProgram, AComponentCommandFiresOnItsTrigger)
{
    StudioRun run;
    ASSERT_TRUE(run.Write(VideoLayer(4,
                                     [](CMatrix& root, CmLayer* video) {
                                         CmSignal* out1 = video->GetTarget(0);
                                         CmNode* node = root.FindOrCreateNode(video->GetTarget(1), video->GetSource(3));
                                         auto* command = new CMatrix_ComponentCommand(out1, node);
                                         command->SetTriggerType(eeTrigger_Signal);
                                         command->SetTriggerEvent(403);  // "Source Changed"
                                         command->SetCommandText("Connect");
                                         out1->GetCommands().Add(command);
                                     }),
                          &ServeVideo));
    ASSERT_TRUE(run.Start());
    CmLayer* video = run.Layer("Video");
    CSerial_XSwitch_Dummy* router = run.WaitForRouter(video);
    ASSERT_NE(router, nullptr);
    ASSERT_EQ(run.Signal("Video Out 01")->GetCommands().GetSize(), 1);

    run.Signal("Video Out 01")->RequestConnect(video, run.Signal("Video In 02"));
    EXPECT_TRUE(WaitFor([&] { return RouterSourceOf(router, 0) == 1; }));
    EXPECT_TRUE(WaitFor([&] { return RouterSourceOf(router, 1) == 3; })) << "the command did not connect Out 02";
}

// --- deleting a signal with a vBit ---------------------------------------------------------------

// The signal's vBit (assigned on first use after the load released the file's) is released
// from the root's array when the signal goes; the purge frees both and the close tears the
// configuration down without touching either again (ASan).
TEST(RunningProgram, DeletingASignalWithAVBitPurgingAndClosingIsClean)
{
    StudioRun run;
    ASSERT_TRUE(run.Write(VideoLayer(4,
                                     [](CMatrix& root, CmLayer* video) {
                                         CmSignal* out1 = video->GetTarget(0);
                                         auto* vbit = new CMatrix_VBitInformation(&root.GetCommissioner(), out1, 0);
                                         vbit->SetNumber(1);
                                         root.GetVBits().SetAtGrow(1, vbit);
                                         out1->GetVBitAssignments().SetAtGrow(0, vbit);
                                     }),
                          &ServeVideo));
    ASSERT_TRUE(run.Start());
    CMatrix& root = run.Root();
    // The file's vBit is released by the load; the signal's first use assigns it again.
    EXPECT_TRUE(root.GetVBits().IsEmpty());
    {
        EditorChange change;
        ASSERT_EQ(root.GetSignalVBit(run.Signal("Video Out 01"), 0), 1u);
    }
    ASSERT_EQ(root.GetVBits().GetSize(), 2);
    ASSERT_NE(root.GetVBits().GetAt(1), nullptr);
    {
        EditorChange change;
        CmSignal* out1 = run.Signal("Video Out 01");
        root.GetSignals().RemoveAt(root.GetSignals().IndexOf(out1));
        out1->Delete();
    }
    EXPECT_EQ(root.GetVBits().GetAt(1), nullptr) << "the vBit stays in the root's array";
    CComponent::PurgeDeletedComponents(true);
    EXPECT_EQ(run.Stop(), kExitClean);
}

// --- a close that times out ---------------------------------------------------------------------

// A close that cannot finish (references still held) keeps the configuration open; the
// communication service, told of the close first, attaches to it again, and the routers take
// the next take as before.
TEST(RunningProgram, ACloseThatTimesOutLeavesTheCommunicationAttached)
{
    StudioRun run;
    ASSERT_TRUE(run.Write(VideoLayer(4), &ServeVideo));
    ASSERT_TRUE(run.Start());
    CmLayer* video = run.Layer("Video");
    CSerial_XSwitch_Dummy* router = run.WaitForRouter(video);
    ASSERT_NE(router, nullptr);
    CMatrix_Document* document = run.Shell().Document();
    // The services the start-up installed, as the document calls them on such a close.
    const CMatrix_DocumentServices installed = SetDocumentServices({});
    SetDocumentServices(installed);
    ASSERT_NE(installed.onConfigurationKept, nullptr);
    installed.onConfigurationClosed(document);
    EXPECT_EQ(CSerial_Admin::GetCurrentConfiguration(), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the items tick detached
    installed.onConfigurationKept(document);
    EXPECT_EQ(CSerial_Admin::GetCurrentConfiguration(), document);
    EXPECT_EQ(CSerial_Admin::GetCurrentRoot(), &document->GetMatrix());
    // The router item attaches to the configuration again on its next tick; a take before that
    // finds it detached. The root is set before the item's attach step has run, so the take is
    // asked again until one arrives after it.
    ASSERT_TRUE(WaitFor([&] { return router->GetDocumentMatrix() == &document->GetMatrix(); }))
        << "the router did not attach to the kept configuration";
    EXPECT_TRUE(WaitFor([&] {
        if (RouterSourceOf(router, 0) == 1)
            return true;
        run.Signal("Video Out 01")->RequestConnect(video, run.Signal("Video In 02"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return RouterSourceOf(router, 0) == 1;
    })) << studio_test::ReadText(studio_test::TodaysLog(run.DataRoot()));
    EXPECT_EQ(run.Stop(), kExitClean);
}

// --- the switched signals of the headless program -------------------------------------------------

// Without the editor the batch of switched signals is dropped once it is announced; before,
// the collection kept every signal ever switched.
TEST(RunningProgram, TheHeadlessProgramDrainsTheSwitchedSignals)
{
    StudioRun run;
    ASSERT_TRUE(run.Write(VideoLayer(4), &ServeVideo));
    ASSERT_TRUE(run.Start());
    CmLayer* video = run.Layer("Video");
    CSerial_XSwitch_Dummy* router = run.WaitForRouter(video);
    ASSERT_NE(router, nullptr);
    run.Signal("Video Out 01")->RequestConnect(video, run.Signal("Video In 03"));
    ASSERT_TRUE(WaitFor([&] { return RouterSourceOf(router, 0) == 2; }));
    ASSERT_TRUE(WaitFor([&] { return run.Signal("Video Out 01")->GetUpstreamSource() == run.Signal("Video In 03"); }));
    // The announcement follows the switch after the collection's delay; the user-interface
    // thread then runs what was posted to it.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * CRequestQueueService::kSwitchedDelayMs));
    run.Shell().Dispatcher().RunPending();
    std::unique_ptr<CMatrix_SignalCollection> left;
    EXPECT_FALSE(TakeSwitchedSignals(left)) << "switched signals wait for a taker: " << (left ? left->GetSize() : 0);
    EXPECT_EQ(run.Stop(), kExitClean);
}

// --- settings of an earlier build ------------------------------------------------------------------

// A settings file of an earlier build has its connections at the top; the program moves them
// below the application's key once and runs them as before.
TEST(RunningProgram, ConnectionsAtTheOldPlaceAreMovedAndRun)
{
    StudioRun run;
    ASSERT_TRUE(run.Write(VideoLayer(2), [](platform::SettingsStore& store, CMatrix& root) {
        ServeVideo(store, root);
        for (const std::string& name : store.SubkeyNames(ConnectionsKeyPath()))
            CopySettingsKeyTree(store, ConnectionKeyPath(name), std::string(kConnectionsKeyName) + "\\" + name);
        store.DeleteKey(ConnectionsKeyPath());
    }));
    ASSERT_TRUE(run.Start());
    CmLayer* video = run.Layer("Video");
    CSerial_XSwitch_Dummy* router = run.WaitForRouter(video);
    ASSERT_NE(router, nullptr) << "the moved connection did not run";
    run.Signal("Video Out 01")->RequestConnect(video, run.Signal("Video In 02"));
    EXPECT_TRUE(WaitFor([&] { return RouterSourceOf(router, 0) == 1; }));
    EXPECT_EQ(run.Stop(), kExitClean);
    platform::SettingsStore settings(run.DataRoot() / CApplication::kSettingsFileName);
    EXPECT_FALSE(settings.KeyExists(kConnectionsKeyName)) << "the old place was kept";
    EXPECT_TRUE(settings.KeyExists(ConnectionKeyPath(StudioRun::kRouterConnection)));
}

// --- crash reports on every thread -----------------------------------------------------------------

// A thread the running program starts has its own alternate signal stack, so that a stack
// overflow on it is reported too (only the main thread had one).
TEST(RunningProgram, ThreadsOfTheRunningProgramHaveTheirCrashStack)
{
    StudioRun run;
    ASSERT_TRUE(run.Write(VideoLayer(2), &ServeVideo));
    ASSERT_TRUE(run.Start());
    stack_t stack{};
    bool read = false;
    {
        platform::NamedThread probe("probe", [&] { read = ::sigaltstack(nullptr, &stack) == 0; });
    }
    ASSERT_TRUE(read);
    EXPECT_FALSE(stack.ss_flags & SS_DISABLE);
    EXPECT_EQ(stack.ss_size, kCrashStackBytesPerThread);
    EXPECT_EQ(run.Stop(), kExitClean);
}

// --- the Quartz emulation's peers -----------------------------------------------------------------

/// The example studio running on a data root of its own, its emulation on a free port.
bool StartExample(StudioRun& run, uint16_t& port)
{
    const auto options = app_test::FreePortExampleOptions();
    port = options.quartzPort;
    example_studio::SResult generated;
    return run.WriteExample(options, generated) && run.Start();
}

// An automation system that sends its take at once on connecting hears the take's update on
// that very connection: the accepted connection's item is listed (for the model's changes)
// before it reads. Before, 5 to 17 of 100 such first takes lost their ".U".
TEST(RunningProgram, ATakeSentAtOnceOnConnectingIsAnnouncedToThatPeer)
{
    StudioRun run;
    uint16_t port = 0;
    ASSERT_TRUE(StartExample(run, port));
    ASSERT_NE(run.WaitForRouterOf(example_studio::DummyConnectionName()), nullptr)
        << studio_test::ReadText(studio_test::TodaysLog(run.DataRoot()));
    ASSERT_TRUE(WaitFor([&] { return studio_test::TcpPeer::Connect(port)->IsConnected(); }))
        << "nothing listens on port " << port;
    for (int i = 0; i < 30; ++i)
    {
        const std::string source = std::to_string(1 + i % 16);
        std::unique_ptr<studio_test::TcpPeer> peer = studio_test::TcpPeer::Connect(port);
        ASSERT_TRUE(peer->IsConnected());
        ASSERT_TRUE(peer->Send(".SV3," + source + "\r"));
        EXPECT_TRUE(peer->WaitForText(".UV3," + source + "\r")) << "take " << i << ": " << peer->Received();
    }
}

}  // namespace running_program_test
