/*
 * Checks how modules are grouped into kinds and sorted, using no window, on a matrix that the
 * tests fill by hand. A test adds modules in a chosen order, lets CModuleTreeRows::Fill read the
 * matrix, and compares the result as text lines or by position. The list order matters throughout,
 * because it decides the order of kinds in one mode and the order of equal names in the other. The
 * last two tests cover the text comparison and the link answer to a drag on their own.
 */
#include "ui/views/module_tree_rows.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/matrix.h"
#include "model/node.h"
#include "model/signal.h"
#include "modules/alarm.h"
#include "modules/auto_default.h"
#include "modules/module.h"

namespace module_tree_rows_test {

/// Every kind as "Kind: first, second" in tree order.
std::vector<std::string> Lines(const CModuleTreeRows& rows)
{
    std::vector<std::string> lines;
    for (const SModuleKind& kind : rows.Kinds())
    {
        std::string line = kind.text + ":";
        for (size_t i = 0; i < kind.modules.size(); ++i)
            line += (i ? ", " : " ") + kind.modules[i]->GetShortName();
        lines.push_back(line);
    }
    return lines;
}

class ModuleTreeRowsTest : public ::testing::Test
{
protected:
    // AddTail appends, so the order of the Add calls is the list order that the expected results
    // rely on.
    template <class T>
    T* Add(const std::string& name)
    {
        auto* module = new T(&m_Root.GetCommissioner());
        module->SetName(name);
        m_Root.GetModules().AddTail(module);
        return module;
    }

    CMatrix m_Root;
};

TEST_F(ModuleTreeRowsTest, TheAlarmWindowSortsKindsAndModulesAlphabeticallyTheModulesWindowKeepsFirstSeen)
{
    Add<CModule_AlarmStack>("zeta");
    CModule* unnamed = Add<CModule_AlarmStack>("");
    Add<CModule_Alarm>("Door");
    Add<CModule_Alarm>("alarm 10");
    Add<CModule_AutoDefault>("Mic");
    Add<CModule_Alarm>("Alarm 9");
    // The digits of an unnamed module's text are not known in advance, so the expected lines are
    // built from what GetShortName returns: "M" and eight hex digits make nine characters.
    const std::string serial = unnamed->GetShortName();
    ASSERT_EQ(serial.size(), 9u) << "an unnamed module shows its \"M%08x\"";
    ASSERT_EQ(serial[0], 'M');

    struct Case
    {
        EModuleTreeOrder order;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        // Alphabetical, without regard to case: "alarm 10" before "Alarm 9" (no natural order).
        {EModuleTreeOrder::Alphabetical,
         {"Alarm: alarm 10, Alarm 9, Door", "AlarmStack: " + serial + ", zeta", "AutoDefault: Mic"}},
        // The modules window: kinds by first module, modules in natural order.
        {EModuleTreeOrder::FirstSeen,
         {"AlarmStack: " + serial + ", zeta", "Alarm: Alarm 9, alarm 10, Door", "AutoDefault: Mic"}},
    };
    for (const Case& c : cases)
    {
        CModuleTreeRows rows(c.order);
        rows.Fill(m_Root);
        EXPECT_EQ(Lines(rows), c.lines) << static_cast<int>(c.order);
    }
}

TEST_F(ModuleTreeRowsTest, EqualNamesKeepTheListOrderAndALeavingModuleIsLeftOut)
{
    CModule* first = Add<CModule_Alarm>("Door");
    CModule* stack = Add<CModule_AlarmStack>("Stack");
    // "Door" and "door" compare as 0, so only their list order separates them, even with another
    // kind's module added in between.
    CModule* second = Add<CModule_Alarm>("door");
    CModuleTreeRows rows(EModuleTreeOrder::Alphabetical);
    rows.Fill(m_Root);
    ASSERT_EQ(rows.Kinds().size(), 2u);
    EXPECT_EQ(rows.Kinds()[0].modules, (std::vector<CModule*>{first, second}));
    EXPECT_EQ(rows.Find(second), std::make_pair(0, 1));
    EXPECT_EQ(rows.Find(stack), std::make_pair(1, 0));
    EXPECT_TRUE(rows.Contains(stack));

    // The only module of its kind leaves: the kind's group goes with it.
    rows.Fill(m_Root, stack);
    EXPECT_EQ(Lines(rows), std::vector<std::string>{"Alarm: Door, door"});
    EXPECT_FALSE(rows.Contains(stack));
    EXPECT_EQ(rows.Find(stack), std::make_pair(-1, -1));

    // A configuration without modules: an empty tree.
    CMatrix empty;
    // The same rows object is filled again, so this also shows that Fill drops the kinds of the
    // previous run.
    rows.Fill(empty);
    EXPECT_TRUE(rows.Kinds().empty());
}

TEST(ModuleTreeRowsCompare, AlphabeticalIgnoresCaseAndPutsTheShorterFirst)
{
    struct Case
    {
        const char* a;
        const char* b;
        int sign;
    };
    // "Alarm 10" precedes "Alarm 9" because '1' (49) is below '9' (57). '_' is 95, below 'a' (97)
    // but above 'A' (65), so the last case would fail if letters were folded to upper case.
    const Case cases[] = {
        {"a", "B", -1},        {"B", "a", 1},   {"Alarm", "ALARM", 0}, {"ab", "abc", -1},
        {"", "a", -1},         {"Z", "a", 1},   {"Alarm 10", "Alarm 9", -1},
        {"Alarm_1", "AlarmA", -1},  // '_' before letters compared in lower case
    };
    for (const Case& c : cases)
    {
        const int got = CModuleTreeRows::CompareAlphabetical(c.a, c.b);
        // Only the sign of the result is promised, so it is reduced to -1, 0 or 1 first: 32
        // becomes 1. The swapped call must give the opposite sign, or sorting would have no
        // consistent order.
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " / " << c.b;
        const int back = CModuleTreeRows::CompareAlphabetical(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " / " << c.a;
    }
}

TEST(ModuleTreeRowsDrop, SignalsAndCrosspointsAreLinkedNothingElse)
{
    CMatrix root;
    CmSignal signal(&root.GetCommissioner());
    CmNode node(&root.GetCommissioner());
    CModule_Alarm alarm(&root.GetCommissioner());
    struct Case
    {
        std::vector<CMatrix_Component*> dragged;
        bool link;
    };
    // One node among other components is enough for a link, while a null entry counts as no match.
    const Case cases[] = {
        {{}, false},
        {{&alarm}, false},
        {{nullptr}, false},
        {{&signal}, true},
        {{&alarm, &node}, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(IsAlarmTreeLinkDrag(cases[i].dragged), cases[i].link) << i;
}

}  // namespace module_tree_rows_test
