/*
 * Drives the module with three simulated joysticks and checks the connect requests, the trace text
 * and the active stack. The stack carries over from one step of a test to the next, so the order
 * of the Set calls is part of each scenario. Further cases overfill the stack by notifying the
 * module directly and reload the configuration from a saved document.
 */
#include "modules/simple_ocp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/test_support.h"
#include "modules/module_test_support.h"

namespace simple_ocp_test {

using module_test::Names;
using Strings = std::vector<std::string>;

class SimpleOcp : public module_test::CModuleFixture
{
protected:
    void SetUp() override
    {
        CModuleFixture::SetUp();
        m_Primary = Target("Primary");
        m_Secondary = Target("Secondary");
        m_Default = Source("Default");
        m_Module = AddModule<CModule_SimpleOCP>("Shader");
        m_Module->SetTargets(m_Primary, m_Secondary, m_Default);
        for (int i = 0; i < 3; ++i)
        {
            // Names count from 1 and indexes from 0: index 0 is "Joystick 1" with "Cam 1".
            m_Joysticks.push_back(NewInput(i + 1, "Joystick " + std::to_string(i + 1)));
            m_Cameras.push_back(Source("Cam " + std::to_string(i + 1)));
            m_Module->SetJoystick(i, m_Joysticks.back());
            m_Module->SetJoystickSource(i, m_Cameras.back());
        }
    }
    // Changes one joystick, lets the module react and returns the requests. Take empties the sink,
    // so the next call starts with none left over.
    Strings Set(int joystick, bool on)
    {
        Change(m_Joysticks[static_cast<size_t>(joystick)], on ? 1 : 0);
        Run();
        return Names(m_Sink.Take());
    }

    CmSignal* m_Primary = nullptr;
    CmSignal* m_Secondary = nullptr;
    CmSignal* m_Default = nullptr;
    std::vector<CGpi*> m_Joysticks;
    std::vector<CmSignal*> m_Cameras;
    CModule_SimpleOCP* m_Module = nullptr;
};

TEST_F(SimpleOcp, TheLastJoystickWinsAndItsReleaseHandsThePrimaryBack)
{
    test_support::TraceCapture trace;
    EXPECT_EQ(Set(0, true), (Strings{"Primary <- Cam 1", "Secondary <- Cam 1"}));
    EXPECT_EQ(Set(1, true), (Strings{"Primary <- Cam 2", "Secondary <- Cam 2"}));
    EXPECT_EQ(m_Module->GetActiveStack()[0], 1);
    EXPECT_EQ(m_Module->GetActiveStack()[1], 0);
    EXPECT_EQ(Set(1, false), (Strings{"Primary <- Cam 1"})) << "the secondary keeps Cam 2";
    // The number after "Next" is the index from the stack, hence 0 for the GPI named "Joystick 1".
    EXPECT_NE(trace.Text().find("\"Joystick 2\"}) - Next: 0, {GPI: I-00001 \"Joystick 1\"}"), std::string::npos) << trace.Text();
    // The stack is empty after this release, so there is no joystick to hand over to; the single
    // request comes from the return to the default and leaves the secondary alone.
    EXPECT_EQ(Set(0, false), (Strings{"Primary <- Default"}));
    EXPECT_NE(trace.Text().find("- Return to default"), std::string::npos);
}

TEST_F(SimpleOcp, ReleasingAJoystickBelowTheTopConnectsNothing)
{
    test_support::TraceCapture trace;
    Set(0, true);
    Set(1, true);
    // The stack goes from [1, 0] to [1]. Joystick 2 is still held and on top, so neither a
    // handover nor the default source is requested.
    EXPECT_TRUE(Set(0, false).empty());
    EXPECT_NE(trace.Text().find("\"Joystick 1\"}) - Next: -1, {null}"), std::string::npos) << trace.Text();
    EXPECT_EQ(m_Module->GetActiveStack()[0], 1);
    EXPECT_EQ(m_Module->GetActiveStack()[1], -1);
}

TEST_F(SimpleOcp, TheStackKeepsSixteenPlaces)
{
    // Index 1 goes in first and ends up below index 0. The one push by Set and fifteen direct ones
    // make sixteen zeros, which fill the stack; the last push moves index 1 out of the final
    // place.
    Set(1, true);
    Set(0, true);
    // Every notification of a held joystick pushes its index again.
    for (int i = 0; i < 15; ++i)
        m_Module->OnReferenceNotify(m_Joysticks[0], 2);
    // Each push also requested connects, which are of no interest here.
    m_Sink.Take();
    const auto stack = m_Module->GetActiveStack();
    EXPECT_EQ(std::count(stack.begin(), stack.end(), 0), 16);
    EXPECT_EQ(std::count(stack.begin(), stack.end(), 1), 0) << "the oldest fell off";
}

TEST_F(SimpleOcp, StoredWithItsJoysticksAndTargets)
{
    const std::filesystem::path path = m_Folder.Path() / "Ocp.zez";
    ASSERT_TRUE(Document().SaveToFile(path));
    ASSERT_EQ(Document().OnCloseDocument(), CMatrix_Document::ECloseResult::Closed);
    ASSERT_TRUE(Document().OnOpenDocument(path));
    // m_Module belonged to the closed document, so the reloaded module is fetched from the new
    // root.
    auto* module = DynamicDowncast<CModule_SimpleOCP>(Root().GetModules().GetHead());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->GetReflectPath(), "Modules\n" + module->GetRsnIdentifier());
    EXPECT_EQ(module->GetDefaultSource()->GetName(), "Default");
    EXPECT_EQ(module->GetSecondaryTarget()->GetName(), "Secondary");
    ASSERT_NE(module->GetJoystick(2), nullptr);
    EXPECT_EQ(module->GetJoystick(2)->GetName(), "Joystick 3");
    EXPECT_EQ(module->GetJoystickSource(2)->GetName(), "Cam 3");
    // Index 3 lies past the three stored joysticks and reads as null.
    EXPECT_EQ(module->GetJoystick(3), nullptr);
}

}  // namespace simple_ocp_test
