/*
 * Checks how the usage indicator module counts busy tie lines and reports them as two output
 * levels and as frames. The fixture builds four tie-line sources, two outputs and one module that
 * watches the sources through a view. After changing a source or the view, the tests advance the
 * clock before they read counts and levels, because the recount follows the change with a delay.
 * The last test saves the document, opens it again and examines the module found there.
 */
#include "modules/usage_indicator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gadgets/reflect_test_support.h"
#include "model/signal_state.h"
#include "modules/module_test_support.h"

namespace usage_indicator_test {

using Strings = std::vector<std::string>;
using SCounts = CModule_UsageIndicator::SCounts;

class UsageIndicator : public module_test::CModuleFixture
{
protected:
    void SetUp() override
    {
        CModuleFixture::SetUp();
        for (int i = 0; i < 4; ++i)
        {
            // The tie-line flag is what gets a source counted: the test with a plain source
            // expects a total of 0.
            m_Sources.push_back(Source("Line " + std::to_string(i + 1)));
            m_Sources.back()->SetTieLine(true);
        }
        m_High = NewOutput(301, "High Usage");
        m_All = NewOutput(302, "All Used");
        m_Module = AddModule<CModule_UsageIndicator>("Lines");
        m_Module->SetHighUsageGpi(m_High);
        m_Module->SetAllUsedGpi(m_All);
        m_Module->SetView(View(m_Sources, {}));
        // Lets the first count finish, so that each test starts from settled counts and a recorder
        // made later does not see these first frames.
        Advance(100);
    }
    void Hold(CmSignal* signal) { signal->GetState()->AddPoolUser(); }

    std::vector<CmSignal*> m_Sources;
    CGpi* m_High = nullptr;
    CGpi* m_All = nullptr;
    CModule_UsageIndicator* m_Module = nullptr;
};

TEST_F(UsageIndicator, OneHeldAndOneTallyOfFourIsHalfUsed)
{
    ASSERT_EQ(m_Module->GetMonitoredCount(), 4);
    EXPECT_EQ(m_Module->GetLastCounts(), (SCounts{0, 4, 0}));
    EXPECT_FALSE(Level(m_High));
    EXPECT_FALSE(Level(m_All));

    reflect_test::CFrameRecorder frames;
    // One held source and one with a tally are both busy: 4 - 1 - 1 = 2 free and 2 / 4 = 50 %
    // used. Only the second source is notified, yet both changes are counted, so a notification
    // leads to a recount of the whole list.
    Hold(m_Sources[0]);
    m_Sources[1]->SetSourceItemTally(1);
    m_Sources[1]->UpdateTally(nullptr);
    m_Module->OnReferenceNotify(m_Sources[1], 2);
    Advance(100);
    EXPECT_EQ(m_Module->GetLastCounts(), (SCounts{1, 4, 1}));
    EXPECT_TRUE(Level(m_High)) << "50 % reaches the threshold 0.5";
    EXPECT_FALSE(Level(m_All));
    const Strings shapes = frames.TakeShapes();
    ASSERT_EQ(shapes.size(), 6u);
    EXPECT_NE(shapes[0].find("P0{A1='0',A2='Total',A3=4}"), std::string::npos) << shapes[0];
    EXPECT_NE(shapes[2].find("P5{A1='5',A2='Shelved',A3=1}"), std::string::npos) << shapes[2];
    EXPECT_NE(shapes[3].find("P2{A1='2',A2='Free',A3=2}"), std::string::npos) << shapes[3];
    EXPECT_NE(shapes[5].find("P3{A1='3',A2='Used',A3=50,A7='%d %%'}"), std::string::npos) << shapes[5];

    // The periodic pass sends nothing while the counts stand.
    Advance(CModule_UsageIndicator::kPeriodMs);
    EXPECT_TRUE(frames.TakeShapes().empty());

    // Source 1 keeps its tally, so three held sources and one tally make 4 of 4, or 100 %.
    Hold(m_Sources[2]);
    Hold(m_Sources[3]);
    m_Module->OnReferenceNotify(m_Sources[3], 2);
    Advance(100);
    EXPECT_TRUE(Level(m_All)) << "every source busy";
    EXPECT_NE(frames.TakeShapes().back().find("A3=100,"), std::string::npos);
}

TEST_F(UsageIndicator, TheThresholdIsClampedAndForcesTheNextSend)
{
    reflect_test::CFrameRecorder frames;
    m_Module->SetThreshold(7.5);
    EXPECT_EQ(m_Module->GetThreshold(), 1.0);
    m_Module->SetThreshold(-2);
    EXPECT_EQ(m_Module->GetThreshold(), 0.0);
    // Both threshold changes fall before this one advance and give a single set of six frames, not
    // twelve.
    Advance(100);
    EXPECT_EQ(frames.TakeShapes().size(), 6u) << "unchanged counts sent again";
    EXPECT_TRUE(Level(m_High)) << "0 % reaches the threshold 0";
}

TEST_F(UsageIndicator, WithoutMonitoredSourcesTheAllUsedGpoStaysOff)
{
    // With a total of 0, "all used" would hold trivially as 0 = 0; the output must stay off all
    // the same.
    m_Module->SetView(View({Target("Monitor"), Source("Plain")}, {}));
    Advance(100);
    EXPECT_EQ(m_Module->GetLastCounts(), (SCounts{0, 0, 0})) << "a target and a plain source are not monitored";
    EXPECT_FALSE(Level(m_All));
    EXPECT_FALSE(Level(m_High));
}

TEST_F(UsageIndicator, ASignalOnBothEdgesCountsOnceAndClearingTheViewKeepsTheList)
{
    // The two edges name three entries but only two different sources, hence a count of 2.
    m_Module->SetView(View({m_Sources[0], m_Sources[1]}, {m_Sources[0]}));
    Advance(100);
    EXPECT_EQ(m_Module->GetMonitoredCount(), 2);
    m_Module->SetView(nullptr);
    Advance(100);
    EXPECT_EQ(m_Module->GetMonitoredCount(), 2);
}

TEST_F(UsageIndicator, ADirectoryRequestAnswersTheNameAndPublishesTheCounts)
{
    reflect_test::CFrameRecorder frames;
    EXPECT_EQ(reflect_test::Answer(*m_Module, {reflect_test::Directory()}), "A2='Lines'");
    EXPECT_EQ(frames.TakeShapes().size(), 6u);
}

TEST_F(UsageIndicator, StoredWithItsThresholdGposAndView)
{
    // Differs from the 0.5 in force by default, so reading 0.75 back shows that the value came
    // from the file.
    m_Module->SetThreshold(0.75);
    const std::filesystem::path path = m_Folder.Path() / "Usage.zez";
    ASSERT_TRUE(Document().SaveToFile(path));
    ASSERT_EQ(Document().OnCloseDocument(), CMatrix_Document::ECloseResult::Closed);
    ASSERT_TRUE(Document().OnOpenDocument(path));
    // m_Module belonged to the closed document, so the module has to be fetched from the new root.
    auto* module = DynamicDowncast<CModule_UsageIndicator>(Root().GetModules().GetHead());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->GetThreshold(), 0.75);
    ASSERT_NE(module->GetAllUsedGpi(), nullptr);
    EXPECT_EQ(module->GetAllUsedGpi()->GetName(), "All Used");
    EXPECT_EQ(module->GetHighUsageGpi()->GetName(), "High Usage");
    ASSERT_NE(module->GetView(), nullptr);
    EXPECT_EQ(module->GetMonitoredCount(), 4) << "counted on activation";
}

}  // namespace usage_indicator_test
