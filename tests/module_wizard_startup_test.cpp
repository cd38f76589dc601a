// Modules made by the editor's module wizard, through the real headless start-up: the fixture
// "module-wizard-alarm-and-stack.zez" is the example studio as the editor saved it after its
// module tree's "Create Module" made an alarm "Door Alarm" (trigger: input 111 "Door", signalled
// GPO: output 211 "Lamp") and a logic priority stack "On Air" (input 112 "Mic Live" to output 212
// "Red Light", then the empty bottom row); the editor's program test
// ModuleSheetProgram.TheWizardsAlarmAndStackWorkAfterAHeadlessRestart makes the same file.
// Loaded here, the door contact signals the alarm and lights the lamp, and the microphone
// contact switches the stack's red light on and off.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/test_support.h"
#include "engine/queued_gpis.h"
#include "modules/alarm.h"
#include "modules/priority_stack.h"
#include "studio_test_support.h"
#include "timing/gpi.h"

namespace module_wizard_startup_test {

using studio_test::StudioRun;
using studio_test::WaitFor;

constexpr int32_t kDoor = 111;
constexpr int32_t kMicLive = 112;
constexpr int32_t kLamp = 211;
constexpr int32_t kRedLight = 212;

template <class T>
T* ModuleNamed(CMatrix& root, const std::string& name)
{
    for (CMatrix_Component* component : root.GetModules())
        if (auto* module = dynamic_cast<T*>(component); module && module->GetName() == name)
            return module;
    return nullptr;
}

bool Output(StudioRun& run, int32_t number)
{
    const SGpioState* state = run.Root().GetDocument()->LookupGpiState(eeGpiTable_Outputs, static_cast<uint32_t>(number));
    return state && state->IsSet() != 0;
}

TEST(ModuleWizardStartup, TheWizardsAlarmAndLogicStackRunFromTheSavedFile)
{
    StudioRun run;
    const std::filesystem::path fixture =
        std::filesystem::path(test_support::SourceDir()) / "tests" / "fixtures" / "module-wizard-alarm-and-stack.zez";
    ASSERT_TRUE(run.WriteCopyOf(fixture));
    ASSERT_TRUE(run.Start()) << run.StatusText();
    auto* alarm = ModuleNamed<CModule_Alarm>(run.Root(), "Door Alarm");
    auto* stack = ModuleNamed<CModule_PriorityStackLogic>(run.Root(), "On Air");
    ASSERT_NE(alarm, nullptr);
    ASSERT_NE(stack, nullptr);
    ASSERT_NE(alarm->GetTrigger(), nullptr);
    EXPECT_EQ(alarm->GetTrigger()->GetNumber(), kDoor);
    ASSERT_EQ(stack->GetEntryCount(), 2);
    EXPECT_EQ(stack->GetEntry(1)->GetInput(), nullptr) << "the bottom row";

    ASSERT_TRUE(QueueGpiChange(nullptr, eeGpiTable_Inputs, kDoor, 1, "Test", 0));
    EXPECT_TRUE(WaitFor([&] { return alarm->GetSignalledState() == 1; })) << "the door contact signals the alarm";
    EXPECT_TRUE(WaitFor([&] { return Output(run, kLamp); })) << "the alarm lights its lamp";

    EXPECT_FALSE(Output(run, kRedLight));
    ASSERT_TRUE(QueueGpiChange(nullptr, eeGpiTable_Inputs, kMicLive, 1, "Test", 0));
    EXPECT_TRUE(WaitFor([&] { return Output(run, kRedLight); })) << "the stack switches its red light on";
    ASSERT_TRUE(QueueGpiChange(nullptr, eeGpiTable_Inputs, kMicLive, 0, "Test", 0));
    EXPECT_TRUE(WaitFor([&] { return !Output(run, kRedLight); })) << "and off again";
    EXPECT_EQ(run.Stop(), kExitClean);
}

}  // namespace module_wizard_startup_test
