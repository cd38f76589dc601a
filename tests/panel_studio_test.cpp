// The example's panel "Studio A" in one process through the real start-up: its run-time context
// exists once the configuration has loaded, a target key, a source key and the TAKE key switch
// the simulated router, the engine's switched signals reach the panel on the user-interface
// thread (the scope shows the new source), the key presses are in the daily log, and a control key
// whose script connects the selection switches the router too.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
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

/// The example studio started through the real start-up, with Studio A's context, the Video
/// layer's Out 03 and In 07 and the simulated router bound to Video.
class PanelStudio : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const example_studio::SOptions options = app_test::FreePortExampleOptions();
        example_studio::SResult generated;
        ASSERT_TRUE(m_Run.WriteExample(options, generated));
        ASSERT_TRUE(m_Run.Start());
        m_Panel = FindPanelOwningNumber(m_Run.Root(), example_studio::kPanelNumber);
        ASSERT_NE(m_Panel, nullptr);
        m_Context = m_Panel->PeekContext();
        ASSERT_NE(m_Context, nullptr) << "the start-up gives every panel of a loaded configuration its context";
        auto* video = dynamic_cast<CmLayer*>(m_Run.Root().GetLayerAt(0));
        ASSERT_NE(video, nullptr);
        m_Out03 = video->GetTarget(2);
        m_In07 = video->GetSource(6);
        m_Router = m_Run.WaitForRouterOf(example_studio::DummyConnectionName());
        ASSERT_TRUE(m_Router && m_Router->GetLayer(0) == video) << "the simulated router is not bound to Video";
    }

    /// A press and release of a key slot, from the panel "Test 001/001".
    void Tap(int32_t slot)
    {
        m_Context->OnKeyEvent(static_cast<uint32_t>(slot), 0, false, "Test 001/001");
        m_Context->OnKeyEvent(static_cast<uint32_t>(slot), 1, false, "Test 001/001");
    }
    /// Waits while running the user-interface thread's calls (the switched signals' fan-out).
    bool WaitFor(const std::function<bool()>& condition)
    {
        return studio_test::WaitFor(condition, std::chrono::seconds(10), [&] { m_Run.Shell().Dispatcher().RunPending(); });
    }

    studio_test::StudioRun m_Run;
    CPanel* m_Panel = nullptr;
    CPanel_Context* m_Context = nullptr;
    CmSignal* m_Out03 = nullptr;
    CmSignal* m_In07 = nullptr;
    CSerial_XSwitch_Dummy* m_Router = nullptr;
};

TEST_F(PanelStudio, AKeyPressOnStudioASwitchesTheSimulatedRouterAndTheScopeShowsIt)
{
    Tap(example_studio::kPanelSourceKeys + 2);
    Tap(6);
    EXPECT_EQ(m_Context->GetTarget(0), m_Out03);
    EXPECT_TRUE(m_Context->IsTakeArmed(0)) << "Studio A shows a TAKE key: the source waits for it";
    Tap(example_studio::kPanelTakeSlot);

    EXPECT_TRUE(WaitFor([&] { return m_Router->GetTargetEntry(0, 2)->GetRequestedSource() == 6; }))
        << "the router did not take the panel's connect";
    EXPECT_TRUE(WaitFor([&] { return m_Out03->GetSource() == m_In07; }));
    EXPECT_TRUE(WaitFor([&] { return m_Context->GetSelectedSignal(0) == m_In07; }))
        << "the target change did not reach the panel's scope";
    EXPECT_EQ(m_Context->GetLastConnectResult(), eeConnect_Success);
    const std::filesystem::path log = studio_test::TodaysLog(m_Run.DataRoot());
    EXPECT_TRUE(WaitFor([&] {
        const std::string text = studio_test::ReadText(log);
        return text.find("Test 001/001 - {PanelButton: 1:\"Studio A\", Page 1, #16; Take} - Release") !=
                   std::string::npos &&
               text.find("\"Video Out 03\" <- \"Video In 07\"") != std::string::npos;
    })) << studio_test::ReadText(log);

    EXPECT_EQ(m_Run.Stop(), kExitClean);
    EXPECT_TRUE(CPanel_Context::GetAllContexts().empty()) << "the close deleted the contexts";
}

TEST_F(PanelStudio, AKeyWhoseScriptConnectsTheSelectionSwitchesTheSimulatedRouter)
{
    // The last source key becomes a control key whose script connects the selection.
    const int32_t scripted = example_studio::kPanelSourceKeys + 7;
    CPanel_Button* key = m_Panel->GetItem(scripted)->GetOrCreateKey(0);
    key->SetFunction(eeKey_Control);
    key->SetAttachedComponent(nullptr);
    key->SetScriptText("Target = SelectedTarget\nSource = SelectedSource");

    Tap(example_studio::kPanelSourceKeys + 2);
    Tap(6);
    ASSERT_EQ(m_Context->GetTarget(0), m_Out03);
    EXPECT_NE(m_Router->GetTargetEntry(0, 2)->GetRequestedSource(), 6) << "the source waits for TAKE";
    Tap(scripted);

    EXPECT_TRUE(WaitFor([&] { return m_Router->GetTargetEntry(0, 2)->GetRequestedSource() == 6; }))
        << "the scripted key's connect did not reach the router";
    EXPECT_TRUE(WaitFor([&] { return m_Out03->GetSource() == m_In07; }));
    EXPECT_EQ(m_Run.Stop(), kExitClean);
}

}  // namespace panel_studio_test
