/*
 * Checks which entry of a priority stack wins, when that choice is made and who is told of it. A
 * test builds a stack, advances the time by 10 ms so that the first evaluation settles, changes
 * inputs and advances again before it looks at the winner. Logic entries tie an input to an
 * output, so the winner shows as the one output that is on; the visual module keeps a colour stack
 * and a picture stack that are judged separately. Changing an input decides nothing at once: the
 * evaluation follows 10 ms after the last change, or 100 ms after a document is loaded.
 */
#include "modules/priority_stack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/module_test_support.h"
#include "timing/timeline_timer.h"

namespace priority_stack_test {

/// Counts the notifications of the module it watches.
class CWatcher : public CComponent
{
public:
    explicit CWatcher(CComponent* watched) { m_Watched = watched; }
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override
    {
        // Only kind 2 with a source counts, which the tests read as one count for each stack whose
        // winner changed.
        if (source && kind == 2)
            ++count;
        return true;
    }
    int count = 0;

private:
    // The watcher names itself as the owner, so notifications of the watched module reach
    // OnReferenceNotify. The pointer starts empty and is set in the constructor body.
    CComponentPointer<CComponent> m_Watched{this, eeComponentPointer_Watch};
};

class PriorityStack : public module_test::CModuleFixture
{
protected:
    /// A logic stack of three entries on inputs 1..3 with outputs 11..13.
    CModule_PriorityStackLogic* MakeLogicStack()
    {
        auto* module = AddModule<CModule_PriorityStackLogic>("Tally");
        for (int i = 0; i < 3; ++i)
        {
            m_Inputs.push_back(NewInput(i + 1, "In " + std::to_string(i + 1)));
            m_Outputs.push_back(NewOutput(i + 11, "Out " + std::to_string(i + 1)));
            // Entries are added from the top down: index 0 has the highest priority and index 2 is
            // the fallback while no input is on. For i = 1 the entry joins input 2, "In 2", to
            // output 12, "Out 2".
            auto* entry = new CModule_PriorityStackLogicEntry(Commissioner());
            entry->SetInput(m_Inputs.back());
            entry->SetOutput(m_Outputs.back());
            module->AddEntry(entry);
        }
        return module;
    }
    std::vector<bool> Outputs()
    {
        std::vector<bool> levels;
        for (CGpi* gpi : m_Outputs)
            levels.push_back(Level(gpi));
        return levels;
    }
    void SetInput(int index, bool on)
    {
        // Run handles the change but does not cover the 10 ms wait, so a caller has to Advance
        // before a new winner can show.
        Change(m_Inputs[static_cast<size_t>(index)], on ? 1 : 0);
        Run();
    }

    std::vector<CGpi*> m_Inputs;
    std::vector<CGpi*> m_Outputs;
};

TEST_F(PriorityStack, TheFirstActiveEntryWinsAndItsGpoReplacesThePreviousOne)
{
    auto* module = MakeLogicStack();
    Advance(10);
    EXPECT_EQ(module->GetCurrentEntry(), module->GetEntry(2)) << "no input: the bottom entry";
    EXPECT_EQ(Outputs(), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(module->GetCurrentGpo(), m_Outputs[2]);

    struct SStep
    {
        int input;
        bool on;
        int winner;
        std::vector<bool> outputs;
    };
    // Each row builds on the inputs left by the rows before it. Input 1 is still on when input 0
    // goes off in the fourth row, so entry 1 wins again; in the last row entry 2 is left.
    const SStep steps[] = {
        {1, true, 1, {false, true, false}},
        {0, true, 0, {true, false, false}},  // nearer the top
        {2, true, 0, {true, false, false}},  // an active entry below the winner changes nothing
        {0, false, 1, {false, true, false}},
        {1, false, 2, {false, false, true}},
    };
    for (const SStep& step : steps)
    {
        // Taken before the input changes, so the check at 9 ms compares with the old winner. In
        // the third row the old and the new winner are the same entry.
        CModule_PriorityStackLogicEntry* before = module->GetCurrentEntry();
        SetInput(step.input, step.on);
        Advance(9);
        EXPECT_EQ(module->GetCurrentEntry(), before) << "10 ms after the change, not before";
        Advance(1);
        EXPECT_EQ(module->GetCurrentEntry(), module->GetEntry(step.winner)) << step.input << " " << step.on;
        EXPECT_EQ(Outputs(), step.outputs) << step.input << " " << step.on;
    }
    EXPECT_EQ(module->GetEntry(0)->GetOutput(), m_Outputs[0]);
    // In the daily log the GPO switched off comes before the one switched on.
    const std::string log = Log();
    // The first match of each text belongs to the first step, where the win passes from entry 2 to
    // entry 1.
    const size_t off = log.find("\"Out 3\" = False");
    const size_t on = log.find("\"Out 2\" = True");
    ASSERT_NE(off, std::string::npos) << log;
    EXPECT_LT(off, on) << log;
}

TEST_F(PriorityStack, AnUnchangedWinnerNeitherNotifiesNorRequestsAGpo)
{
    auto* module = MakeLogicStack();
    Advance(10);
    CWatcher watcher(module);
    const uint64_t steps = OutputSteps();
    (void)steps;
    SetInput(2, true);  // the bottom entry stays the winner
    Advance(20);
    EXPECT_EQ(watcher.count, 0);
    EXPECT_EQ(OutputSteps(), 0u);
    SetInput(0, true);
    Advance(10);
    EXPECT_EQ(watcher.count, 1);
}

TEST_F(PriorityStack, ABurstOfChangesGivesOneEvaluationAfterTheLast)
{
    auto* module = MakeLogicStack();
    Advance(10);
    CWatcher watcher(module);
    // Counted from here the changes fall at 0, 5 and 10 ms. Each one starts the wait again, so the
    // evaluation is due at 20 ms: nothing may have happened at 19 ms, and the three changes
    // together give one notification.
    SetInput(0, true);
    Advance(5);
    SetInput(0, false);
    Advance(5);
    SetInput(0, true);
    Advance(9);
    EXPECT_EQ(watcher.count, 0);
    Advance(1);
    EXPECT_EQ(watcher.count, 1);
    EXPECT_EQ(module->GetCurrentEntry(), module->GetEntry(0));
}

TEST_F(PriorityStack, TheVisualKindPicksAColourAndAPictureEntry)
{
    auto* module = AddModule<CModule_PriorityStack>("Keys");
    CGpi* red = NewInput(1, "Red");
    CGpi* blue = NewInput(2, "Blue");
    const auto entry = [this](CGpi* input) {
        auto* made = new CModule_PriorityStackEntry(Commissioner());
        made->SetInput(input);
        return made;
    };
    module->AddColourEntry(entry(red));
    // An entry without an input can still win as the bottom one, which is what the colour stack
    // shows while red is off.
    module->AddColourEntry(entry(nullptr));
    module->AddPictureEntry(entry(blue));
    module->AddPictureEntry(entry(red));
    CWatcher watcher(module);
    Advance(10);
    EXPECT_EQ(module->GetCurrentColourEntry(), module->GetColourEntry(1));
    EXPECT_EQ(module->GetCurrentPictureEntry(), module->GetPictureEntry(1));
    EXPECT_EQ(watcher.count, 2) << "two changed stacks, two notifications";
    Change(red, 1);
    Run();
    Advance(10);
    EXPECT_EQ(module->GetCurrentColourEntry(), module->GetColourEntry(0));
    // Red also feeds picture entry 1, but that entry had already won as the bottom one. Only the
    // colour stack changes its winner, so the count rises from 2 to 3.
    EXPECT_EQ(module->GetCurrentPictureEntry(), module->GetPictureEntry(1));
    EXPECT_EQ(watcher.count, 3);
}

TEST_F(PriorityStack, AStackIsStoredWithItsEntriesAndEvaluatedAfterLoading)
{
    const std::filesystem::path path = m_Folder.Path() / "Stack.zez";
    auto* module = MakeLogicStack();
    auto* visual = AddModule<CModule_PriorityStack>("Keys");
    auto* entry = new CModule_PriorityStackEntry(Commissioner());
    entry->SetInput(m_Inputs[0]);
    entry->SetFlag(false);
    ColorSet colors;
    colors.Pair1().first = ColorValue(0x112233);
    entry->SetColors(colors);
    visual->AddColourEntry(entry);
    Advance(10);
    ASSERT_TRUE(Document().SaveToFile(path));
    ASSERT_EQ(Document().OnCloseDocument(), CMatrix_Document::ECloseResult::Closed);
    ASSERT_TRUE(Document().OnOpenDocument(path));
    ASSERT_EQ(Root().GetModules().GetCount(), 2);
    // The objects now come from the file, so both modules are looked up again, by the order in
    // which they were added: the logic stack at the head, the visual one at the tail.
    module = DynamicDowncast<CModule_PriorityStackLogic>(Root().GetModules().GetHead());
    visual = DynamicDowncast<CModule_PriorityStack>(Root().GetModules().GetTail());
    ASSERT_NE(module, nullptr);
    ASSERT_NE(visual, nullptr);
    ASSERT_EQ(module->GetEntryCount(), 3);
    EXPECT_EQ(module->GetEntry(1)->GetInput()->GetShortName(), "In 2");
    EXPECT_EQ(module->GetEntry(1)->GetOutput()->GetName(), "Out 2");
    EXPECT_EQ(module->GetCurrentEntry(), nullptr) << "none until the first evaluation";
    ASSERT_EQ(visual->GetColourEntryCount(), 1);
    EXPECT_FALSE(visual->GetColourEntry(0)->GetFlag());
    EXPECT_EQ(visual->GetColourEntry(0)->GetColors(), colors);
    EXPECT_EQ(visual->GetPictureEntryCount(), 0);
    // Loading uses the longer wait of 100 ms, so the 10 ms that suffice after an input change must
    // not yet give a winner.
    Advance(99);
    EXPECT_EQ(module->GetCurrentEntry(), nullptr);
    Advance(1);
    EXPECT_EQ(module->GetCurrentEntry(), module->GetEntry(2)) << "the first evaluation 100 ms after loading";
}

}  // namespace priority_stack_test
