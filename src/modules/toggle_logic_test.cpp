/*
 * Steps a Toggle Logic module through input changes and passing time and checks which connect
 * requests reach the sink. Set changes an input and runs what is pending, Advance moves time on in
 * milliseconds, and m_Sink.Take hands over the requests gathered since the last call. Several
 * tests stop one millisecond short of a limit and then cross it, which pins the delay exactly.
 */
#include "modules/toggle_logic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_support.h"
#include "modules/module_test_support.h"

namespace toggle_logic_test {

using module_test::Names;
using Strings = std::vector<std::string>;

class ToggleLogic : public module_test::CModuleFixture
{
protected:
    void SetUp() override
    {
        CModuleFixture::SetUp();
        m_Out = Target("Out");
        for (const char* name : {"A1", "B1", "C1", "A2", "B2", "C2"})
            m_Sources.push_back(Source(name));
        m_Trigger1 = NewInput(1, "Row 1");
        m_Trigger2 = NewInput(2, "Row 2");
        m_Module = AddModule<CModule_ToggleLogic>("Desk");
        m_Module->SetPrimaryTarget(m_Out);
        m_Module->SetTrigger(0, m_Trigger1);
        m_Module->SetTrigger(1, m_Trigger2);
        // Row 0 gets A1, B1, C1 and row 1 gets A2, B2, C2; index 3 + 2 = 5, for example, is C2.
        for (int column = 0; column < 3; ++column)
        {
            m_Module->SetSource(0, column, m_Sources[static_cast<size_t>(column)]);
            m_Module->SetSource(1, column, m_Sources[static_cast<size_t>(3 + column)]);
        }
    }
    void Set(CGpi* gpi, bool on)
    {
        Change(gpi, on ? 1 : 0);
        Run();
    }
    /// A press of the trigger held until the connect is due, then released.
    std::vector<std::string> Press(CGpi* trigger, uint32_t holdMs = 60)
    {
        Set(trigger, true);
        // The default of 60 ms outlasts the 20 ms debounce and the master's 30 ms connect delay; a
        // shorter hold lets the release fall before one of them.
        Advance(holdMs);
        Set(trigger, false);
        Advance(60);
        return Names(m_Sink.Take());
    }
    CmSignal* S(const char* name) { return document_test::SignalNamed(Root(), name); }

    CmSignal* m_Out = nullptr;
    std::vector<CmSignal*> m_Sources;
    CGpi* m_Trigger1 = nullptr;
    CGpi* m_Trigger2 = nullptr;
    CModule_ToggleLogic* m_Module = nullptr;
};

TEST_F(ToggleLogic, APressIsDebouncedThenConnectedThirtyMillisecondsLaterOnTheMaster)
{
    test_support::TraceCapture trace;
    SetDebugFlag(28, true);
    Set(m_Trigger1, true);
    // 19 + 1 ms reaches the debounce, 29 + 1 ms more the connect, 50 ms after the press.
    Advance(19);
    EXPECT_EQ(trace.Text().find("queued"), std::string::npos);
    Advance(1);
    EXPECT_NE(trace.Text().find("ToggleLogic(Desk): queued: {Signal: Out} <- {Signal: A1} due to"), std::string::npos)
        << trace.Text();
    Advance(29);
    EXPECT_TRUE(m_Sink.Take().empty());
    Advance(1);
    const std::vector<module_test::SConnect> connects = m_Sink.Take();
    EXPECT_EQ(Names(connects), (Strings{"Out <- A1"}));
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].requester, m_Module);
    EXPECT_EQ(connects[0].flags, 0u) << "an ordinary request";
    EXPECT_NE(trace.Text().find("ToggleLogic(Desk): Connecting: {Signal: Out} <- {Signal: A1}"), std::string::npos);
    SetDebugFlag(28, false);
}

TEST_F(ToggleLogic, AwayFromTheMasterTheConnectWaitsFiftyMilliseconds)
{
    m_Zone.master = false;
    Set(m_Trigger1, true);
    Advance(69);
    EXPECT_TRUE(m_Sink.Take().empty());
    Advance(1);
    EXPECT_EQ(Names(m_Sink.Take()), (Strings{"Out <- A1"}));
}

TEST_F(ToggleLogic, EachPressStepsToTheRowsNextSourceSkippingEmptyColumns)
{
    // The source the target carries before the press, the row 0 source taken out of the table or
    // null, and the source the press should give.
    struct SCase
    {
        const char* on;
        const char* emptied;
        const char* next;
    };
    const SCase cases[] = {
        {"A1", nullptr, "B1"}, {"B1", nullptr, "C1"}, {"C1", nullptr, "A1"},
        {"A2", nullptr, "A1"},  // a source of another row
        {"B1", "C1", "A1"},     {"A1", "B1", "C1"},
    };
    for (const SCase& c : cases)
    {
        // Undoes what an earlier case emptied; column A is never emptied, so B and C are enough.
        m_Module->SetSource(0, 1, S("B1"));
        m_Module->SetSource(0, 2, S("C1"));
        if (c.emptied)
            m_Module->SetSource(0, c.emptied[0] - 'A', nullptr);
        Switch(m_Out, S(c.on));
        EXPECT_EQ(Press(m_Trigger1), (Strings{std::string("Out <- ") + c.next})) << c.on << " " << (c.emptied ? c.emptied : "");
    }
}

TEST_F(ToggleLogic, TwoTriggersOrAShortPressConnectNothing)
{
    Set(m_Trigger1, true);
    Advance(10);
    // The second trigger arrives 10 ms into the debounce and cancels it, as no single trigger is
    // on any more.
    Set(m_Trigger2, true);
    Advance(100);
    EXPECT_TRUE(m_Sink.Take().empty()) << "two triggers on";
    // Trigger 2 is now alone and starts a debounce, which its own release cancels before time
    // moves on.
    Set(m_Trigger1, false);
    Set(m_Trigger2, false);
    Advance(100);
    EXPECT_TRUE(Press(m_Trigger1, 15).empty()) << "released within the debounce";
}

TEST_F(ToggleLogic, AReleaseBetweenDebounceAndConnectIsIgnoredDueToStateChange)
{
    test_support::TraceCapture trace;
    SetDebugFlag(28, true);
    // 25 ms lies between the debounce at 20 and the connect at 50: a source is pending, but the
    // trigger is off when the choice is repeated.
    EXPECT_TRUE(Press(m_Trigger1, 25).empty());
    EXPECT_NE(trace.Text().find("ToggleLogic(Desk): Ignored due to state change"), std::string::npos);
    SetDebugFlag(28, false);
}

TEST_F(ToggleLogic, ADirectInputActsOncePerTruePhaseWhileTheTargetCarriesNoneOfItsRow)
{
    CGpi* directB2 = NewInput(5, "Direct B2");
    // Row 1, column 1 holds B2; A1 on the target belongs to row 0 and so doesn't block it.
    m_Module->SetDirectInput(1, 1, directB2);
    Switch(m_Out, S("A1"));
    Set(directB2, true);
    Advance(19);
    EXPECT_TRUE(m_Sink.Take().empty());
    Advance(1);
    EXPECT_EQ(Names(m_Sink.Take()), (Strings{"Out <- B2"}));
    // Press and release happen without time between, so the debounce never ends; the direct input
    // keeps its rise time and schedules nothing.
    Set(m_Trigger1, true);  // another notification while the input stays true
    Set(m_Trigger1, false);
    Advance(100);
    EXPECT_TRUE(m_Sink.Take().empty()) << "once per true phase";
    Set(directB2, false);
    // C2 shares row 1 with B2, which is enough to block the input although the column differs.
    Switch(m_Out, S("C2"));
    Set(directB2, true);
    Advance(30);
    EXPECT_TRUE(m_Sink.Take().empty()) << "the target carries a source of the row";
    Set(directB2, false);
    Switch(m_Out, S("C1"));
    Set(directB2, true);
    Advance(30);
    EXPECT_EQ(Names(m_Sink.Take()), (Strings{"Out <- B2"})) << "again after going false";
}

TEST_F(ToggleLogic, StoredWithItsTableAndDirectInputs)
{
    CGpi* direct = NewInput(7, "Direct");
    m_Module->SetDirectInput(0, 2, direct);
    const std::filesystem::path path = m_Folder.Path() / "Toggle.zez";
    ASSERT_TRUE(Document().SaveToFile(path));
    ASSERT_EQ(Document().OnCloseDocument(), CMatrix_Document::ECloseResult::Closed);
    ASSERT_TRUE(Document().OnOpenDocument(path));
    // Module and signals are looked up again after the reopen, since the old pointers belong to
    // the closed document.
    auto* module = DynamicDowncast<CModule_ToggleLogic>(Root().GetModules().GetHead());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->GetPrimaryTarget(), S("Out"));
    EXPECT_EQ(module->GetSource(1, 2), S("C2"));
    ASSERT_NE(module->GetTrigger(1), nullptr);
    EXPECT_EQ(module->GetTrigger(1)->GetName(), "Row 2");
    ASSERT_NE(module->GetDirectInput(0, 2), nullptr);
    EXPECT_EQ(module->GetDirectInput(0, 2)->GetName(), "Direct");
    EXPECT_EQ(module->GetSource(0, 3), nullptr) << "no fourth column";
}

}  // namespace toggle_logic_test
