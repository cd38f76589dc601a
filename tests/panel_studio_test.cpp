// The example's panel "Studio A" in one process through the real start-up: its run-time context
// exists once the configuration has loaded, a target key, a source key and the TAKE key switch
// the simulated router, the engine's switched signals reach the panel on the user-interface
// thread (the scope shows the new source), and the key presses are in the daily log.

#include <gtest/gtest.h>

#include <string>

#include "app/example_studio.h"
#include "app/startup.h"
#include "drivers/routers/xswitch_dummy.h"
#include "model/layer.h"
#include "model/signal.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/runtime/panel_context.h"
#include "studio_test_support.h"

namespace panel_studio_test {

using studio_test::WaitFor;

TEST(PanelStudio, AKeyPressOnStudioASwitchesTheSimulatedRouterAndTheScopeShowsIt)
{
    studio_test::StudioRun run;
    example_studio::SOptions options;
    options.quartzPort = studio_test::FreeLoopbackPort();
    example_studio::SResult generated;
    ASSERT_TRUE(run.WriteExample(options, generated));
    ASSERT_TRUE(run.Start());
    CPanel* panel = FindPanelOwningNumber(run.Root(), example_studio::kPanelNumber);
    ASSERT_NE(panel, nullptr);
    CPanel_Context* context = panel->PeekContext();
    ASSERT_NE(context, nullptr) << "the start-up gives every panel of a loaded configuration its context";

    auto* video = dynamic_cast<CmLayer*>(run.Root().GetLayerAt(0));
    ASSERT_NE(video, nullptr);
    CmSignal* out03 = video->GetTarget(2);
    CmSignal* in07 = video->GetSource(6);
    CSerial_XSwitch_Dummy* router = run.WaitForRouterOf(example_studio::DummyConnectionName());
    ASSERT_TRUE(router && router->GetLayer(0) == video) << "the simulated router is not bound to Video";

    // The UI thread's calls (the switched signals' fan-out) run while the test waits.
    const auto pump = [&] { run.Shell().Dispatcher().RunPending(); };
    const std::string origin = "Test 001/001";
    context->OnKeyEvent(example_studio::kPanelSourceKeys + 2, 0, false, origin);
    context->OnKeyEvent(example_studio::kPanelSourceKeys + 2, 1, false, origin);
    context->OnKeyEvent(6, 0, false, origin);
    context->OnKeyEvent(6, 1, false, origin);
    EXPECT_EQ(context->GetTarget(0), out03);
    EXPECT_TRUE(context->IsTakeArmed(0)) << "Studio A shows a TAKE key: the source waits for it";
    context->OnKeyEvent(example_studio::kPanelTakeSlot, 0, false, origin);
    context->OnKeyEvent(example_studio::kPanelTakeSlot, 1, false, origin);

    EXPECT_TRUE(WaitFor([&] { return router->GetTargetEntry(0, 2)->GetRequestedSource() == 6; },
                        std::chrono::seconds(10), pump))
        << "the router did not take the panel's connect";
    EXPECT_TRUE(WaitFor([&] { return out03->GetSource() == in07; }, std::chrono::seconds(10), pump));
    EXPECT_TRUE(WaitFor([&] { return context->GetSelectedSignal(0) == in07; }, std::chrono::seconds(10), pump))
        << "the target change did not reach the panel's scope";
    EXPECT_EQ(context->GetLastConnectResult(), eeConnect_Success);
    const std::filesystem::path log = studio_test::TodaysLog(run.DataRoot());
    EXPECT_TRUE(WaitFor([&] {
        const std::string text = studio_test::ReadText(log);
        return text.find("Test 001/001 - {PanelButton: 1:\"Studio A\", Page 1, #16; Take} - Release") !=
                   std::string::npos &&
               text.find("\"Video Out 03\" <- \"Video In 07\"") != std::string::npos;
    }, std::chrono::seconds(10), pump)) << studio_test::ReadText(log);

    EXPECT_EQ(run.Stop(), kExitClean);
    EXPECT_TRUE(CPanel_Context::GetAllContexts().empty()) << "the close deleted the contexts";
}

TEST(PanelStudio, AKeyWhoseScriptConnectsTheSelectionSwitchesTheSimulatedRouter)
{
    studio_test::StudioRun run;
    example_studio::SOptions options;
    options.quartzPort = studio_test::FreeLoopbackPort();
    example_studio::SResult generated;
    ASSERT_TRUE(run.WriteExample(options, generated));
    ASSERT_TRUE(run.Start());
    CPanel* panel = FindPanelOwningNumber(run.Root(), example_studio::kPanelNumber);
    ASSERT_NE(panel, nullptr);
    CPanel_Context* context = panel->PeekContext();
    ASSERT_NE(context, nullptr);
    auto* video = dynamic_cast<CmLayer*>(run.Root().GetLayerAt(0));
    ASSERT_NE(video, nullptr);
    CmSignal* out03 = video->GetTarget(2);
    CmSignal* in07 = video->GetSource(6);
    CSerial_XSwitch_Dummy* router = run.WaitForRouterOf(example_studio::DummyConnectionName());
    ASSERT_TRUE(router && router->GetLayer(0) == video);

    // The last source key becomes a control key whose script connects the selection.
    const int32_t scripted = example_studio::kPanelSourceKeys + 7;
    CPanel_Button* key = panel->GetItem(scripted)->GetOrCreateKey(0);
    key->SetFunction(eeKey_Control);
    key->SetAttachedComponent(nullptr);
    key->SetScriptText("Target = SelectedTarget\nSource = SelectedSource");

    const auto pump = [&] { run.Shell().Dispatcher().RunPending(); };
    const std::string origin = "Test 001/001";
    context->OnKeyEvent(example_studio::kPanelSourceKeys + 2, 0, false, origin);
    context->OnKeyEvent(example_studio::kPanelSourceKeys + 2, 1, false, origin);
    context->OnKeyEvent(6, 0, false, origin);
    context->OnKeyEvent(6, 1, false, origin);
    ASSERT_EQ(context->GetTarget(0), out03);
    EXPECT_NE(router->GetTargetEntry(0, 2)->GetRequestedSource(), 6) << "the source waits for TAKE";
    context->OnKeyEvent(scripted, 0, false, origin);
    context->OnKeyEvent(scripted, 1, false, origin);

    EXPECT_TRUE(WaitFor([&] { return router->GetTargetEntry(0, 2)->GetRequestedSource() == 6; },
                        std::chrono::seconds(10), pump))
        << "the scripted key's connect did not reach the router";
    EXPECT_TRUE(WaitFor([&] { return out03->GetSource() == in07; }, std::chrono::seconds(10), pump));
    EXPECT_EQ(run.Stop(), kExitClean);
}

}  // namespace panel_studio_test
