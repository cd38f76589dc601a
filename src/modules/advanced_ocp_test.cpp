/*
 * Exercises the module from outside: joystick changes and tree requests go in, and the connects
 * caught by the sink or the text of the answer are compared. The fixture sets up two cameras with
 * a joystick each, two slots and two workstations, with no slot assigned. A test must therefore
 * assign slots before it can expect a connect.
 */
#include "modules/advanced_ocp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gadgets/reflect_test_support.h"
#include "model/meta_object.h"
#include "modules/module_test_support.h"

namespace advanced_ocp_test {

using module_test::Names;
using reflect_test::Node;
using reflect_test::Value;
using Strings = std::vector<std::string>;

class AdvancedOcp : public module_test::CModuleFixture
{
protected:
    void SetUp() override
    {
        CModuleFixture::SetUp();
        // The engine's answer whether a target can take a source (the program installs it).
        m_PreviousServices = GetSignalServices();
        // Copies the installed services and replaces just canConnect, so the others keep working.
        // TearDown puts the saved set back.
        CmSignalServices services = m_PreviousServices;
        services.canConnect = [](CMatrix* root, CmSignal* target, CmSignal* source) {
            return root && root->CanConnect(target, source);
        };
        SetSignalServices(services);
        m_Monitor = Target("Monitor");
        m_Default = Source("Default");
        for (int i = 0; i < 2; ++i)
        {
            m_Cameras.push_back(Source("Cam " + std::to_string(i + 1)));
            m_Joysticks.push_back(NewInput(i + 1, "Joystick " + std::to_string(i + 1)));
            AttachJoystick(m_Cameras.back(), m_Joysticks.back(), "Joystick");
        }
        m_Module = AddModule<CModule_AdvancedOCP>("Shading");
        m_Workstation = m_Module->AddWorkstation("Desk A", m_Monitor, m_Default);
        // The second workstation has neither name nor default source, which the directory test
        // uses to check that the description is left out.
        m_Module->AddWorkstation("", Target("Monitor B"), nullptr);
        m_Module->AddSlot("", m_Cameras[0]);
        m_Module->AddSlot("Cam 2 CCU", m_Cameras[1]);
        // AddSlot does not look for joysticks, so the search is started by hand. Without it a
        // joystick change would reach no slot.
        m_Module->RefreshSlots();
        Run();
        // Discards what the setup produced, so a test sees just its own connects.
        m_Sink.Take();
    }
    void TearDown() override
    {
        // The services are global, so they are restored before the fixture goes, or the next test
        // would inherit the replacement.
        SetSignalServices(m_PreviousServices);
        CModuleFixture::TearDown();
    }
    void AttachJoystick(CmSignal* signal, CGpi* joystick, const std::string& alias)
    {
        auto* meta = signal->GetMeta(true);
        meta->AddEntry(joystick)->SetAlias(alias);
    }
    // Takes the sink empty, so the result holds the connects since the previous take and calls can
    // be chained step by step.
    Strings Set(size_t joystick, bool on)
    {
        Change(m_Joysticks[joystick], on ? 1 : 0);
        Run();
        return Names(m_Sink.Take());
    }
    std::string Ask(std::vector<CEmber_Node*> children) { return reflect_test::Answer(*m_Module, std::move(children)); }

    CmSignalServices m_PreviousServices;
    CmSignal* m_Monitor = nullptr;
    CmSignal* m_Default = nullptr;
    std::vector<CmSignal*> m_Cameras;
    std::vector<CGpi*> m_Joysticks;
    CModule_AdvancedOCP* m_Module = nullptr;
    CModule_AdvancedOCP_Workstation* m_Workstation = nullptr;
};

// The active list runs through [1], [2, 1], [1] and empty. The third step proves that camera 1 was
// remembered while camera 2 was in front.
TEST_F(AdvancedOcp, TheLastActiveAssignedSlotWinsAndReleasingFallsBack)
{
    EXPECT_EQ(Ask({Node(1000, {Node(1, {Value(2000, 1), Value(2001, 1)})})}), "C1000{C1{P2000{A3=1},P2001{A3=1}}}");
    EXPECT_EQ(Set(0, true), (Strings{"Monitor <- Cam 1"}));
    EXPECT_EQ(Set(1, true), (Strings{"Monitor <- Cam 2"}));
    EXPECT_EQ(Set(1, false), (Strings{"Monitor <- Cam 1"}));
    EXPECT_EQ(Set(0, false), (Strings{"Monitor <- Default"}));
}

TEST_F(AdvancedOcp, AnUnassignedSlotNeverSwitchesAndAssigningItWaitsForItsNextChange)
{
    EXPECT_TRUE(Set(0, true).empty());
    Ask({Node(1000, {Node(1, {Value(2000, 1)})})});
    Run();
    EXPECT_TRUE(Names(m_Sink.Take()).empty()) << "no re-evaluation on assignment";
    // The release changes nothing, as the slot had not entered the active list while unassigned.
    // It is needed because a new notification requires a change of level.
    Set(0, false);
    EXPECT_EQ(Set(0, true), (Strings{"Monitor <- Cam 1"}));
}

TEST_F(AdvancedOcp, TheDirectoryListsWorkstationsAndTheirSlotAssignments)
{
    m_Workstation->SetSlotAssigned(1, true);
    const std::string answer = Ask({reflect_test::Directory()});
    EXPECT_NE(answer.find("A2='Shading'C1000{A1='WS01',A2='Desk A',C1{A1='Slot Assignment',"
                          "P2000{A1='S01',A2='Slot 01',A6=true,A8='Off\nOn',A3=0},"
                          "P2001{A1='S02',A2='Cam 2 CCU',A6=true,A8='Off\nOn',A3=1}}}"),
              std::string::npos)
        << answer;
    EXPECT_NE(answer.find("C1001{A1='WS02',C1{"), std::string::npos) << "no description without a name";
    // Both requests are one past the end: 1002 would be a third workstation and 2002 a third slot.
    // Neither may leave an empty node in the answer.
    EXPECT_EQ(Ask({Node(1002, {Node(1, {Value(2000, 1)})}), Node(1000, {Node(1, {Value(2002, 1)})})}), "")
        << "positions beyond the lists";
}

// Feed takes Line and Line takes Cam 3, so the search passes two signals without a joystick before
// it succeeds. The capitals show that the alias lookup ignores case.
TEST_F(AdvancedOcp, AJoystickTwoHopsUpstreamNamedInCapitalsIsFound)
{
    CmSignal* line = Target("Line");
    line->SetSourceIndex(m_Layer, 12);
    CmSignal* feed = Target("Feed");
    CmSignal* camera = Source("Cam 3");
    CGpi* joystick = NewInput(3, "Joystick 3");
    AttachJoystick(camera, joystick, "JOYSTICK");
    Switch(feed, line);
    Switch(line, camera);
    CModule_AdvancedOCP_Slot* slot = m_Module->AddSlot("Far", feed);
    slot->FindJoystick();
    EXPECT_EQ(slot->GetJoystick(), joystick);
    // The slot was added third, so its number is 2 and the flag list grows to three.
    m_Workstation->SetSlotAssigned(slot->GetNumber(), true);
    Change(joystick, 1);
    Run();
    // The walk for the monitor is separate from the joystick search and stops earlier: Feed is
    // refused, Line fits, and Cam 3 is not reached.
    EXPECT_EQ(Names(m_Sink.Take()), (Strings{"Monitor <- Line"})) << "the first source of the chain it can take";
}

// Sets an assignment first, so that its absence after the reload means something; without it the
// check below would pass trivially.
TEST_F(AdvancedOcp, StoredWithItsEntriesAndWithoutAssignments)
{
    m_Workstation->SetSlotAssigned(0, true);
    ASSERT_TRUE(Reload("Ocp.zez"));
    // Fetched anew from the root, because the checks must look at the loaded objects and not at
    // the fixture's earlier pointers.
    auto* module = DynamicDowncast<CModule_AdvancedOCP>(Root().GetModules().GetHead());
    ASSERT_NE(module, nullptr);
    const auto workstations = module->GetWorkstations();
    const auto slots = module->GetSlots();
    ASSERT_EQ(workstations.size(), 2u);
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(workstations[0]->GetName(), "Desk A");
    EXPECT_EQ(workstations[0]->GetMonitor()->GetName(), "Monitor");
    EXPECT_EQ(workstations[0]->GetDefaultSource()->GetName(), "Default");
    EXPECT_EQ(workstations[1]->GetNumber(), 1);
    EXPECT_EQ(slots[1]->GetName(), "Cam 2 CCU");
    EXPECT_EQ(slots[1]->GetSignal()->GetName(), "Cam 2");
    EXPECT_FALSE(workstations[0]->IsSlotAssigned(0)) << "assignments are not stored";
    // The joystick is not in the file, so finding one here shows that OnActivate ran the search.
    ASSERT_NE(slots[0]->GetJoystick(), nullptr) << "searched on activation";
    EXPECT_EQ(slots[0]->GetJoystick()->GetName(), "Joystick 1");
}

}  // namespace advanced_ocp_test
