/*
 * Exercises the editor-facing side of CPanel_Button: property pages, trigger lists, commands,
 * context menus, option toggles and style copying. A test gives a key a function through KeyOf,
 * asks it for a list or applies a menu command, then reads the key's state back. Menu commands are
 * numbers from 28000 up, and several tests tie such a number to the selector it leaves behind.
 * GoogleTest builds a fresh fixture for each test, so changes to the panel do not carry over from
 * one to the next.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "panels/model/panel_button.h"
#include "panels/model/panel_test_support.h"

namespace {

using panel_test::PanelFixture;

class KeyEditorTest : public PanelFixture
{
protected:
    KeyEditorTest() : m_Panel(MakePanel(1, "P", 1, 2)) {}

    // Works on key 0 at every call, so a pointer from an earlier call sees the new function too.
    // Finish the checks on one function before asking for the next.
    CPanel_Button* KeyOf(int32_t function)
    {
        CPanel_Button* key = Key(m_Panel, 0);
        key->SetFunction(eeKey_Blank);
        key->SetFunction(function);
        return key;
    }
    // Collects the checked texts in menu order and looks at the top level only; a checked entry
    // inside a submenu is not found.
    static std::vector<std::string> Checked(const std::vector<SKeyMenuEntry>& menu)
    {
        std::vector<std::string> texts;
        for (const SKeyMenuEntry& entry : menu)
            if (entry.checked)
                texts.push_back(entry.text);
        return texts;
    }
    static const SKeyMenuEntry* Find(const std::vector<SKeyMenuEntry>& menu, const std::string& text)
    {
        for (const SKeyMenuEntry& entry : menu)
            if (entry.text == text)
                return &entry;
        return nullptr;
    }

    CPanel* m_Panel;
};

TEST_F(KeyEditorTest, PropertyPages)
{
    std::vector<std::string> pages;
    // A blank key answers false and must leave the list untouched.
    EXPECT_FALSE(KeyOf(eeKey_Blank)->GetPropertyPageNames(pages));
    EXPECT_TRUE(pages.empty());
    const auto has = [](const std::vector<std::string>& list, const char* page) {
        return std::find(list.begin(), list.end(), page) != list.end();
    };
    // The first page must match by position, while the two flags tell whether the Layers and Extra
    // pages occur anywhere in the list.
    const struct
    {
        int32_t function;
        const char* first;
        bool layers;
        bool extra;
    } cases[] = {
        {eeKey_Take, "CDialog_ObjectProperty_Take", true, true},
        {eeKey_Escape, "CDialog_ObjectProperty_Style", false, true},
        {eeKey_TargetOfSource, "CDialog_ObjectProperty_Style", true, false},
        {eeKey_ChangePanel, "CDialog_ObjectProperty_PanelLink", false, true},
        {eeKey_RotateSource, "CDialog_ObjectProperty_RotateSignal", true, false},
        {eeKey_LockTarget, "CDialog_ObjectProperty_Lock", true, true},
    };
    for (const auto& c : cases)
    {
        // Emptied for each case, so that front() and the searches cannot meet pages of the
        // function before.
        pages.clear();
        ASSERT_TRUE(KeyOf(c.function)->GetPropertyPageNames(pages)) << c.function;
        EXPECT_EQ(pages.front(), c.first) << c.function;
        EXPECT_EQ(has(pages, "CDialog_ObjectProperty_Layers"), c.layers) << c.function;
        EXPECT_EQ(has(pages, "CDialog_ObjectProperty_Extra"), c.extra) << c.function;
        EXPECT_TRUE(has(pages, "CDialog_ObjectProperty_Visibility")) << c.function;
    }
}

TEST_F(KeyEditorTest, TriggerLists)
{
    CPanel_Button* key = KeyOf(eeKey_Take);
    std::vector<STriggerType> types;
    ASSERT_TRUE(key->GetTriggerTypes(types));
    EXPECT_EQ(types, (std::vector<STriggerType>{{1, "Button"}, {2, "Record"}}));
    std::vector<STriggerEvent> events;
    ASSERT_TRUE(key->GetTriggerEvents(events));
    // Fatal on a wrong size, because the lines below index up to 12.
    ASSERT_EQ(events.size(), 13u);
    // The first number is the trigger type from the list above and the second the event within it,
    // so {2, 204} is an event of "Record".
    EXPECT_EQ(events[2], (STriggerEvent{1, 2, "Sync"}));
    EXPECT_EQ(events[8], (STriggerEvent{1, 500, "DAS Trigger"}));
    EXPECT_EQ(events[12], (STriggerEvent{2, 204, "Release"}));
}

TEST_F(KeyEditorTest, CreateCommand)
{
    CPanel* other = MakePanel(2, "Other");
    CPanel_Button* link = KeyOf(eeKey_ChangePanel);
    // Without an object no command is made; the array size of 2 at the end shows that this call
    // added nothing.
    EXPECT_EQ(link->CreateCommand(nullptr, "Escape"), nullptr);
    CMatrix_ComponentCommand* first = link->CreateCommand(other, "Escape");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetTriggerType(), 1);
    EXPECT_EQ(first->GetTriggerEvent(), 2);  // the first command of a panel-change key syncs
    EXPECT_EQ(first->GetParent(), link);
    EXPECT_EQ(first->GetObject(), other);
    CMatrix_ComponentCommand* second = link->CreateCommand(other, "Goto\xC2\xB0main");
    ASSERT_NE(second, nullptr);
    // A later command on the same key starts with event 0 instead of the 2 that the first one
    // gets.
    EXPECT_EQ(second->GetTriggerEvent(), 0);
    EXPECT_EQ(link->GetCommandArray()->GetSize(), 2);
}

TEST_F(KeyEditorTest, ContextMenus)
{
    CPanel_Button* tally = KeyOf(eeKey_AssignTallyToGpo);
    // 7 sets all three low bits, one for each tally colour, so the entry with all three colours is
    // the checked one.
    tally->SetSelector(7);
    EXPECT_EQ(Checked(tally->BuildContextMenu(false)), std::vector<std::string>{"Red + Green + Yellow"});

    CPanel_Button* source = KeyOf(eeKey_Source);  // selector -1: v = 0
    const std::vector<SKeyMenuEntry> menu = source->BuildContextMenu(false);
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].command, 28002);
    EXPECT_EQ(menu[0].text, "Display Source");
    EXPECT_EQ(menu[1].command, 28004);
    EXPECT_TRUE(Checked(menu).empty());
    // 28002 is 28000 + 2: v becomes 2 and the selector, which is v - 1, becomes 1.
    source->ApplyMenuCommand(28002);
    EXPECT_EQ(source->GetSelector(), 1);
    // The argument true switches the menu to its German texts; the same entry stays checked.
    EXPECT_EQ(Checked(source->BuildContextMenu(true)), std::vector<std::string>{"Quelle Anzeigen"});

    CPanel_Button* control = KeyOf(eeKey_Control);
    // On a control key 28008 sets a flag and leaves the selector at -1. The same command on the
    // target key below gives v = 8, so selector 7.
    control->ApplyMenuCommand(28008);
    EXPECT_TRUE(control->TestFlags(eeKeyFlag_SourceOnly));
    EXPECT_EQ(control->GetSelector(), -1);
    EXPECT_EQ(Checked(control->BuildContextMenu(false)), std::vector<std::string>{"Display Source Only"});
    CPanel_Button* target = KeyOf(eeKey_Target);
    target->ApplyMenuCommand(28008);
    EXPECT_EQ(target->GetSelector(), 7);

    CPanel_Button* display = KeyOf(eeKey_DisplaySource);
    display->SetSelector(0);  // v = 1: path picture, virtual connections
    EXPECT_EQ(Checked(display->BuildContextMenu(false)),
              (std::vector<std::string>{"Display Signal Path Picture", "Display Current (and Virtual) Connections"}));
    CPanel_Button* sourceOfTarget = KeyOf(eeKey_SourceOfTarget);
    sourceOfTarget->SetSelector(1);
    EXPECT_EQ(Checked(sourceOfTarget->BuildContextMenu(false)), std::vector<std::string>{"Display Previous"});
    EXPECT_TRUE(KeyOf(eeKey_Take)->BuildContextMenu(false).empty());
}

TEST_F(KeyEditorTest, ReferenceMenu)
{
    CmSignal* cam = MakeSource("Cam");
    m_Root.GetTargetRefs().Add(cam);
    // An empty reference still takes up a place in the list and gets its own menu entry, only
    // without a quoted name.
    m_Root.GetTargetRefs().Add(nullptr);
    CPanel_Button* key = KeyOf(eeKey_TargetReference);
    key->SetSelector(0);
    const std::vector<SKeyMenuEntry> menu = key->BuildContextMenu(false);
    ASSERT_EQ(menu.size(), 5u);  // two entries, a separator, new, clear
    EXPECT_EQ(menu[0].text, "Reference #1 - \"Cam\"");
    EXPECT_EQ(menu[0].command, 28001);
    EXPECT_TRUE(menu[0].checked);
    EXPECT_EQ(menu[1].text, "Reference #2");
    EXPECT_TRUE(menu[2].separator);
    EXPECT_EQ(menu[3].text, "Reference #3 <New>");
    // Commands are 28001 plus the list index, so the entry after the two existing ones is 28003.
    // 28000 stays free for clearing.
    EXPECT_EQ(menu[3].command, 28003);
    EXPECT_EQ(menu[4].command, 28000);
    key->ApplyMenuCommand(28003);  // the new entry grows the list
    EXPECT_EQ(m_Root.GetTargetRefs().GetSize(), 3);
    // Indexes count from 0, so the third reference is selector 2.
    EXPECT_EQ(key->GetSelector(), 2);
}

TEST_F(KeyEditorTest, PanelMenuSortsAndGroupsByHundreds)
{
    // Made in falling order while the fixture's panel 1 came first, so the menu must sort by
    // number to pass.
    for (int32_t number = 130; number >= 2; --number)
        MakePanel(number, "Panel " + std::to_string(number));
    // Taken by its place in the unsorted panel list, because the command checked below is built
    // from that index and not from the sorted menu position.
    CPanel* chosen = GetPanels(m_Root)[5];
    CPanel_Button* link = KeyOf(eeKey_ChangePanel);
    link->SetAttachedComponent(chosen);
    const std::vector<SKeyMenuEntry> menu = link->BuildContextMenu(false);
    ASSERT_EQ(menu.size(), 4u);  // no assignment, separator, two hundreds
    EXPECT_EQ(menu[0].text, "No Assignment");
    EXPECT_FALSE(menu[0].checked);  // a panel is chosen
    EXPECT_EQ(menu[2].text, "000 - 099");
    EXPECT_EQ(menu[3].text, "100 - 199");
    ASSERT_EQ(menu[2].submenu.size(), 99u);  // panels 1 .. 99
    EXPECT_EQ(menu[2].submenu[0].text, "0001 - P");
    EXPECT_EQ(menu[2].submenu[1].text, "0002 - Panel 2");
    // Entries 0 to 24 fill the first column, so the break falls on index 25.
    EXPECT_TRUE(menu[2].submenu[25].newColumn);
    EXPECT_FALSE(menu[2].submenu[24].newColumn);
    // Panels 100 to 130.
    EXPECT_EQ(menu[3].submenu.size(), 31u);
    const SKeyMenuEntry* checked = nullptr;
    for (const std::vector<SKeyMenuEntry>* sub : {&menu[2].submenu, &menu[3].submenu})
        for (const SKeyMenuEntry& entry : *sub)
            if (entry.checked)
                checked = &entry;
    ASSERT_NE(checked, nullptr);
    EXPECT_EQ(checked->command, 28001 + 5);
    // One leading zero fills the four digits only when the chosen panel has a three-digit number.
    EXPECT_EQ(checked->text, "0" + std::to_string(chosen->GetPanelNumber()) + " - " + chosen->GetName());
}

TEST_F(KeyEditorTest, ControlOptionsToggle)
{
    CPanel_Button* control = KeyOf(eeKey_Control);
    EXPECT_TRUE(control->ToggleControlOption(1));
    EXPECT_TRUE(control->TestFlags(eeKeyFlag_DisplayOnly));
    EXPECT_TRUE(control->ToggleControlOption(2));
    EXPECT_TRUE(control->TestParameter(0x8000));
    EXPECT_TRUE(control->ToggleControlOption(4));
    EXPECT_TRUE(control->TestFlags(eeKeyFlag_ActOnPageEntry));
    EXPECT_TRUE(control->ToggleControlOption(3));  // acts on nothing, still answered
    // A second call with the same option takes the flag away again.
    EXPECT_TRUE(control->ToggleControlOption(1));
    EXPECT_FALSE(control->TestFlags(eeKeyFlag_DisplayOnly));
    EXPECT_FALSE(KeyOf(eeKey_Take)->ToggleControlOption(1));
}

TEST_F(KeyEditorTest, CopyStyleOnlyWhereAllowed)
{
    // Key 1 is the pattern, since KeyOf keeps changing key 0.
    CPanel_Button* from = Key(m_Panel, 1);
    from->SetFunction(eeKey_Control);
    from->SetColours(0x111111, 0x222222);
    from->SetQwColours(3, 4);
    from->SetStyle(9);
    from->SetFlagBits(eeKeyFlag_InlineEditing);
    CPanel_Button* source = KeyOf(eeKey_Source);  // style groups 0x80000000
    const int32_t colours[] = {0, 1, 2, 3};
    // Groups 0 to 3 are refused for a source key: the result is false and the background keeps its
    // old value.
    EXPECT_FALSE(source->CopyStyleFrom(*from, colours));
    EXPECT_EQ(source->GetNormalBackground(), 0xFF800080u);
    const int32_t flags[] = {4, 5};
    EXPECT_TRUE(source->CopyStyleFrom(*from, flags));
    EXPECT_EQ(source->GetStyle(), 9);
    EXPECT_TRUE(source->TestFlags(eeKeyFlag_InlineEditing));
    CPanel_Button* queue = KeyOf(eeKey_QueueControl);  // 0x800000CF: colours and codes
    EXPECT_TRUE(queue->CopyStyleFrom(*from, colours));
    // The colours come back with the top byte set to 0xFF, so 0x222222 reads as 0xFF222222. The
    // first argument of SetColours is the text and the second the background.
    EXPECT_EQ(queue->GetNormalBackground(), 0xFF222222u);
    EXPECT_EQ(queue->GetActiveText(), 0xFF111111u);
    EXPECT_EQ(queue->GetNormalQwColour(), 3);
    EXPECT_EQ(queue->GetActiveQwColour(), 4);
    EXPECT_FALSE(queue->CopyStyleFrom(*from, colours));  // nothing left to change
}

}  // namespace
