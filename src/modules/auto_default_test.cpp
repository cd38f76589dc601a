/*
 * Switches sources onto targets, advances the timeline past the inspection and checks the recorded
 * usage and the level of the aliased output. The fixture builds a view, its aliases and the
 * module; the tests then move Cam and Other between targets through Feed. Usage starts unknown and
 * depends on earlier feeds, so the order of the feeds decides which change a test exercises. The
 * last test sends the settings through a saved and reopened document instead.
 */
#include "modules/auto_default.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_support.h"
#include "model/meta_object.h"
#include "modules/module_test_support.h"

namespace auto_default_test {

// Outside is created next to the two view targets but left out of the view, so that a feed there
// must not count as use.
class AutoDefault : public module_test::CModuleFixture
{
protected:
    void SetUp() override
    {
        CModuleFixture::SetUp();
        m_Out1 = Target("Out 1");
        m_Out2 = Target("Out 2");
        m_Outside = Target("Outside");
        m_Cam = Source("Cam");
        m_Other = Source("Other");
        m_Tally = NewOutput(20, "Cam in use");
        m_Input = NewInput(21, "Some input");
        // Both aliases of Cam name the same output, so its level tells which action ran last.
        Alias(m_Cam, "Used", m_Tally);
        Alias(m_Cam, "Free", m_Tally);
        Alias(m_Other, "Used", m_Input);
        m_View = View({m_Cam, m_Other}, {m_Out1, m_Out2});
        m_Module = AddModule<CModule_AutoDefault>("Usage");
        m_Module->SetView(m_View);
        m_Module->SetAliases("Used", "Free");
        // Called directly, so the entries exist at once instead of after the 1000 ms that follow
        // SetView.
        m_Module->Refresh();
    }
    static void Alias(CmSignal* signal, const std::string& alias, CMatrix_Component* object)
    {
        CmAssociatedEntry* entry = signal->GetMeta(true)->AddEntry(object);
        entry->SetAlias(alias);
    }
    /// The target switched in the model, then the inspection's 10 ms.
    void Feed(CmSignal* target, CmSignal* source)
    {
        Switch(target, source);
        Advance(10);
    }

    CmSignal* m_Out1 = nullptr;
    CmSignal* m_Out2 = nullptr;
    CmSignal* m_Outside = nullptr;
    CmSignal* m_Cam = nullptr;
    CmSignal* m_Other = nullptr;
    CGpi* m_Tally = nullptr;
    CGpi* m_Input = nullptr;
    CMatrix_ViewInformation* m_View = nullptr;
    CModule_AutoDefault* m_Module = nullptr;
};

// Over the four feeds Cam serves 1, 2, 1 and 0 targets; only the first and last feed change its
// usage.
TEST_F(AutoDefault, UsedSetsTheGpoAndFreeAfterTheLastTargetClearsIt)
{
    test_support::TraceCapture trace;
    SetDebugFlag(28, true);
    EXPECT_EQ(m_Module->GetUsage(m_Cam), eeAutoDefault_Unknown);
    Feed(m_Out1, m_Cam);
    EXPECT_EQ(m_Module->GetUsage(m_Cam), eeAutoDefault_Used);
    EXPECT_TRUE(Level(m_Tally));
    EXPECT_NE(trace.Text().find("Cam} - ~CAUsed - (was Unknown)"), std::string::npos) << trace.Text();
    EXPECT_NE(trace.Text().find("AutoDefault: Execute: {Signal: Cam}:Used - "), std::string::npos);
    Feed(m_Out2, m_Cam);
    Feed(m_Out1, m_Other);
    EXPECT_TRUE(Level(m_Tally)) << "still feeding one target";
    EXPECT_EQ(m_Module->GetUsage(m_Cam), eeAutoDefault_Used);
    Feed(m_Out2, m_Other);
    EXPECT_EQ(m_Module->GetUsage(m_Cam), eeAutoDefault_Free);
    EXPECT_FALSE(Level(m_Tally));
    // The trace words the former used state as "Connected", unlike the enum.
    EXPECT_NE(trace.Text().find("Cam} - ~CBFree - (was Connected)"), std::string::npos);
    SetDebugFlag(28, false);
}

TEST_F(AutoDefault, ASourceFreeWhenFirstSeenOrFeedingOnlyOutsideTheViewDoesNothing)
{
    Feed(m_Outside, m_Cam);
    EXPECT_EQ(m_Module->GetUsage(m_Cam), eeAutoDefault_Free);
    EXPECT_FALSE(Level(m_Tally));
}

// Usage is tracked even when the aliased component is one the action leaves alone.
TEST_F(AutoDefault, AnAliasNamingAGpiInputChangesNothing)
{
    Feed(m_Out1, m_Other);
    EXPECT_EQ(m_Module->GetUsage(m_Other), eeAutoDefault_Used);
    EXPECT_FALSE(Level(m_Input));
}

TEST_F(AutoDefault, AViewChangeForgetsTheUsageAndTheNextChangeActsAgain)
{
    Feed(m_Out1, m_Cam);
    ASSERT_TRUE(Level(m_Tally));
    // With the output lowered by hand, the final check can only pass if the used action runs a
    // second time.
    Change(m_Tally, 0);
    Run();
    m_View->NotifyChanged(2);
    Advance(1000);
    EXPECT_EQ(m_Module->GetUsage(m_Cam), eeAutoDefault_Unknown);
    Feed(m_Out2, m_Cam);
    EXPECT_TRUE(Level(m_Tally)) << "used again from unknown";
}

TEST_F(AutoDefault, ARemovedSourceLosesItsEntryAndTheOthersGoOn)
{
    m_Other->DetachReferrers();  // what deleting the signal does to the pointers aimed at it
    Feed(m_Out1, m_Other);
    // Had its entry survived, Other would now be used; unknown is the answer for a signal without
    // entry.
    EXPECT_EQ(m_Module->GetUsage(m_Other), eeAutoDefault_Unknown);
    Feed(m_Out1, m_Cam);
    EXPECT_TRUE(Level(m_Tally));
}

TEST_F(AutoDefault, StoredWithViewAliasesAndDelays)
{
    // Two different values, neither of them the default 100, reveal a swapped or skipped field.
    m_Module->SetDelays(250, 500);
    const std::filesystem::path path = m_Folder.Path() / "Auto.zez";
    ASSERT_TRUE(Document().SaveToFile(path));
    ASSERT_EQ(Document().OnCloseDocument(), CMatrix_Document::ECloseResult::Closed);
    ASSERT_TRUE(Document().OnOpenDocument(path));
    // Looked up again because m_Module belonged to the closed document.
    auto* module = DynamicDowncast<CModule_AutoDefault>(Root().GetModules().GetHead());
    ASSERT_NE(module, nullptr);
    EXPECT_NE(module->GetView(), nullptr);
    EXPECT_EQ(module->GetUsedAlias(), "Used");
    EXPECT_EQ(module->GetFreeAlias(), "Free");
    EXPECT_EQ(module->GetUsedDelay(), 250);
    EXPECT_EQ(module->GetFreeDelay(), 500);
}

}  // namespace auto_default_test
