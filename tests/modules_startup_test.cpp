// Logic modules through the real start-up: a configuration with a switch-via-blind module on a
// view of Video Out 01 (blind: Video In 04) and a priority stack driving two GPOs. It loads; a take
// on Video Out 01 is taken over by the module and reaches the simulated router as blind first,
// then as the requested source, in that order in the daily log; the stack switches the GPO of its
// winner after loading and follows its inputs.

#include <gtest/gtest.h>

#include <string>

#include "engine/queued_gpis.h"
#include "model/view_information.h"
#include "modules/priority_stack.h"
#include "modules/switch_via_blind.h"
#include "studio_test_support.h"
#include "timing/gpi.h"

namespace modules_startup_test {

using studio_test::StudioRun;
using studio_test::WaitFor;

constexpr int32_t kInputNumber = 101;
constexpr int32_t kFirstOutput = 201;
constexpr int32_t kSecondOutput = 202;

using example_studio::AddGpi;

void BuildModules(CMatrix& root)
{
    const example_studio::SPhysicalLayer video = example_studio::AddPhysicalLayer(root, "Video", 4);
    CmSignal* out1 = video.targets[0];
    out1->SetDisconnectSource(video.sources[3]);
    auto* view = new CMatrix_ViewInformation(video.layer, 0, 1);
    view->SetName("Blind Targets");
    view->SetTarget(0, out1);
    root.GetViews().AddTail(view);
    CCommissioner* commissioner = &root.GetCommissioner();
    auto* blind = new CModule_SwitchViaBlind(commissioner);
    blind->SetName("Studio Blind");
    blind->SetView(view);
    blind->SetDelay(200);
    root.GetModules().AddTail(blind);

    CGpi* input = AddGpi(root, CGpi::kInput, kInputNumber, "On Air");
    auto* stack = new CModule_PriorityStackLogic(commissioner);
    stack->SetName("Tally Stack");
    const auto entry = [&](CGpi* in, int32_t output, const std::string& name) {
        auto* made = new CModule_PriorityStackLogicEntry(commissioner);
        made->SetInput(in);
        made->SetOutput(AddGpi(root, CGpi::kOutput, output, name));
        stack->AddEntry(made);
    };
    entry(input, kFirstOutput, "Red");
    entry(nullptr, kSecondOutput, "Green");
    root.GetModules().AddTail(stack);
}

void ServeVideo(platform::SettingsStore& store, CMatrix& root)
{
    StudioRun::WriteSimulatedRouter(store, {studio_test::LayerNamed(root, "Video")});
}

bool Output(StudioRun& run, int32_t number)
{
    const SGpioState* state = run.Root().GetDocument()->LookupGpiState(eeGpiTable_Outputs, number);
    return state && state->IsSet() != 0;
}

TEST(ModulesStartup, ATakeOnABlindSwitchedTargetGoesThroughBlindAndAStackDrivesItsGpos)
{
    StudioRun run;
    ASSERT_TRUE(run.Write(&BuildModules, &ServeVideo));
    ASSERT_TRUE(run.Start());
    ASSERT_NE(run.WaitForRouter(run.Layer("Video")), nullptr);
    ASSERT_EQ(run.Root().GetModules().GetCount(), 2) << "the configuration with modules loaded";
    auto* blind = DynamicDowncast<CModule_SwitchViaBlind>(run.Root().GetModules().GetHead());
    ASSERT_NE(blind, nullptr);
    ASSERT_TRUE(WaitFor([&] { return blind->GetTargets().size() == 1; })) << "refreshed after loading";

    // The stack's first evaluation after loading: no input, the bottom entry's GPO.
    EXPECT_TRUE(WaitFor([&] { return Output(run, kSecondOutput) && !Output(run, kFirstOutput); }));
    ASSERT_TRUE(QueueGpiChange(nullptr, eeGpiTable_Inputs, kInputNumber, 1, "Test", 0));
    EXPECT_TRUE(WaitFor([&] { return Output(run, kFirstOutput) && !Output(run, kSecondOutput); }))
        << "the input's entry wins";

    CmSignal* out1 = run.Signal("Video Out 01");
    CmSignal* in2 = run.Signal("Video In 02");
    out1->RequestConnect(nullptr, in2);
    EXPECT_TRUE(WaitFor([&] { return out1->GetUpstreamSource() == run.Signal("Video In 04"); })) << "blind first";
    EXPECT_TRUE(WaitFor([&] { return out1->GetUpstreamSource() == in2; })) << "then the source";
    const std::filesystem::path log = studio_test::TodaysLog(run.DataRoot());
    std::string text;
    EXPECT_TRUE(WaitFor([&] {
        text = studio_test::ReadText(log);
        return text.find(">> \"Video Out 01\" <- \"Video In 02\"") != std::string::npos;
    })) << text;
    const size_t toBlind = text.find(">> \"Video Out 01\" <- \"Video In 04\"");
    const size_t toSource = text.find(">> \"Video Out 01\" <- \"Video In 02\"");
    ASSERT_NE(toBlind, std::string::npos) << text;
    EXPECT_LT(toBlind, toSource) << text;
}

}  // namespace modules_startup_test
