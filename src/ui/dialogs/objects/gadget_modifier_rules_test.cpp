/*
 * Checks the modifier rules against a small Off/On enumeration, without any dialog. The first two
 * tests are table driven: one loads modifiers and looks at the resulting ticks and names, the
 * other edits rows, stores them and loads the result again. The last two cover names beginning
 * with "~" and values without a name. Helper functions turn entries and rows into plain pairs, so
 * that a failed comparison shows readable values.
 */
#include "ui/dialogs/objects/gadget_modifier_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace gadget_modifier_rules_test {

using namespace gadget_modifier_dialog;
using Entries = CGadget_ParameterEnumTable::Entries;
using Pairs = std::vector<std::pair<int32_t, std::string>>;

Entries Make(const Pairs& pairs)
{
    Entries entries;
    for (const auto& [value, text] : pairs)
        entries.push_back(CGadget_ParameterEnumTable::MakeEntry(value, text));
    return entries;
}

Pairs Texts(const Entries& entries)
{
    Pairs pairs;
    for (const auto& entry : entries)
        pairs.emplace_back(entry->value, entry->name);
    return pairs;
}

/// Row by row: the state picture (0 none, 1 hidden, 2 visible) and the modified name.
std::vector<std::pair<int, std::string>> Shown(const EnumRows& rows)
{
    std::vector<std::pair<int, std::string>> shown;
    for (const auto& row : rows)
        shown.emplace_back(StateImage(*row), row->modifiedName);
    return shown;
}

// Values and positions coincide, so in the tests using this table rows[0] is Off and rows[1] is
// On.
const Pairs kOffOn = {{0, "Off"}, {1, "On"}};

struct SCase
{
    const char* what;
    Pairs modifiers;
    std::vector<std::pair<int, std::string>> shown;
};

TEST(GadgetModifierRules, StoredModifiersShowAsTicksAndModifiedNames)
{
    const SCase cases[] = {
        {"no modifiers: all offered", {}, {{2, ""}, {2, ""}}},
        {"On hidden under its name", {{0, ""}, {1, "~"}}, {{2, ""}, {1, ""}}},
        {"Off renamed", {{0, "Mute"}, {1, ""}}, {{2, "Mute"}, {2, ""}}},
        {"a value without a modifier is hidden", {{0, "Mute"}}, {{2, "Mute"}, {1, ""}}},
        {"hidden and renamed", {{0, "~Quiet"}, {1, ""}}, {{1, "Quiet"}, {2, ""}}},
        {"a doubled ~ keeps a new name that begins with ~", {{0, "~~x"}, {1, ""}}, {{1, "~x"}, {2, ""}}},
        {"a modifier of an unknown value is ignored", {{7, "Seven"}}, {{2, ""}, {2, ""}}},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(Shown(LoadEnumRows(Make(kOffOn), Make(c.modifiers))), c.shown) << c.what;
}

TEST(GadgetModifierRules, RowsBecomeModifiersAndReadBackAsTheyWereLeft)
{
    struct SEdit
    {
        const char* what;
        Pairs before;
        // Toggles On rather than forcing it hidden: in the last case On starts hidden and the
        // toggle makes it visible again.
        bool hideOn;
        // The new name for Off; when empty, the row is left untouched.
        std::string offName;
        Pairs stored;
    };
    const SEdit edits[] = {
        {"unchanged: no modifiers", {}, false, "", {}},
        {"On unticked", {}, true, "", {{0, ""}, {1, "~"}}},
        {"Off renamed to Mute", {}, false, "Mute", {{0, "Mute"}, {1, ""}}},
        {"renamed to its own name: unchanged", {}, false, "Off", {}},
        {"the unknown value's modifier is not written back", {{7, "Seven"}}, true, "", {{0, ""}, {1, "~"}}},
        {"On ticked again, nothing else: modifiers go", {{0, ""}, {1, "~"}}, true, "", {}},
    };
    for (const SEdit& e : edits)
    {
        EnumRows rows = LoadEnumRows(Make(kOffOn), Make(e.before));
        if (e.hideOn)
            ToggleVisible(*rows[1]);
        if (!e.offName.empty())
            rows[0]->modifiedName = e.offName;
        // For "On unticked", On is hidden under its own name and becomes "~". Off is unchanged but
        // still gets an entry, since leaving it out would hide it on reading back.
        const Entries stored = StoreEnumRows(rows);
        EXPECT_EQ(Texts(stored), e.stored) << e.what;
        // Read back, the rows are as they were left.
        const EnumRows again = LoadEnumRows(Make(kOffOn), stored);
        for (size_t i = 0; i < rows.size(); ++i)
        {
            EXPECT_EQ(again[i]->visible, rows[i]->visible) << e.what << " row " << i;
            // A row renamed to its own name is skipped: "Off" is stored as no rename, so the name
            // read back is empty although nothing visible changed.
            if (rows[i]->modifiedName != rows[i]->name)
                EXPECT_EQ(again[i]->modifiedName, rows[i]->modifiedName) << e.what << " row " << i;
        }
    }
}

TEST(GadgetModifierRules, AHiddenNameBeginningWithTildeIsDoubledAndAVisibleOneIsRefused)
{
    EnumRows rows = LoadEnumRows(Make(kOffOn), {});
    rows[0]->modifiedName = "~x";
    ToggleVisible(*rows[0]);
    // The row is hidden by now, so its leading "~" is no problem.
    EXPECT_TRUE(StoreProblem(rows).empty());
    const Entries stored = StoreEnumRows(rows);
    // The hidden mark goes in front of "~x", giving "~~x"; loading strips one "~" and returns the
    // name as typed.
    EXPECT_EQ(Texts(stored), (Pairs{{0, "~~x"}, {1, ""}}));
    const EnumRows again = LoadEnumRows(Make(kOffOn), stored);
    EXPECT_FALSE(again[0]->visible);
    EXPECT_EQ(again[0]->modifiedName, "~x");

    // Visible, "~y" would be stored as it is and come back hidden as "y": OK stays off.
    ToggleVisible(*rows[0]);
    rows[0]->modifiedName = "~y";
    EXPECT_NE(StoreProblem(rows), "");
    // Dropping the "~" is enough to clear the problem; the row stays visible.
    rows[0]->modifiedName = "y";
    EXPECT_EQ(StoreProblem(rows), "");
}

TEST(GadgetModifierRules, AValueWithoutANameHasNoTickAndCannotBeToggled)
{
    // The middle value has neither a name nor a modifier, while its neighbours have both an
    // enumeration name and a modifier entry.
    EnumRows rows = LoadEnumRows(Make({{0, "Off"}, {1, ""}, {2, "On"}}), Make({{0, ""}, {2, ""}}));
    EXPECT_EQ(StateImage(*rows[1]), 0);
    EXPECT_FALSE(rows[1]->visible) << "no modifier: hidden like any other";
    // The toggle is ignored for a row without a name, so it stays hidden.
    ToggleVisible(*rows[1]);
    EXPECT_FALSE(rows[1]->visible);
    // The unnamed row is hidden, which counts as a difference, so the list is kept and value 1 is
    // written as "~".
    EXPECT_EQ(Texts(StoreEnumRows(rows)), (Pairs{{0, ""}, {1, "~"}, {2, ""}}));
}

}  // namespace gadget_modifier_rules_test
