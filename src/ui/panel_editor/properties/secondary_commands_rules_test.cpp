/*
 * Drives the controller behind the secondary command list without a window and checks both sides
 * of it: the rows and editors it offers, and the commands it changes. Fixture tests put commands
 * on a key or a signal, load them into rows, call the controller and read the same command objects
 * back. Change counters taken before a step tell a real store from one that left the command
 * alone. Rows are a picture taken at load time, so the tests load again before they rely on rows
 * after a change.
 */
#include "ui/panel_editor/properties/secondary_commands_rules.h"

#include <gtest/gtest.h>

#include "model/component_command.h"
#include "model/signal.h"
#include "panels/model/key_function.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_test_support.h"

namespace secondary_commands_rules_test {

using namespace secondary_commands;

/// A target offering a hidden, an empty and a valued command name, with a tip whose title
/// needs escaping.
class CNamedTarget final : public CMatrix_Component
{
public:
    // The names come as one text split by line breaks. Of the four entries "~Secret", "Pulse", ""
    // and "Level°50" the action list shows two, so "Level" is entry 3 here but position 1 in the
    // editor.
    bool GetCommandNames(CMatrix_Component*, std::string& names) const override
    {
        // The bytes C2 B0 are "°" in UTF-8. The literal is split after them because a hex escape
        // takes in all following hex digits and would swallow the "50".
        names = "~Secret\nPulse\n\nLevel\xC2\xB0" "50";
        return true;
    }
    std::string GetShortName() const override { return "Lamp"; }
    bool GetToolTip(std::string& title, std::string& body) const override
    {
        // The title holds characters that must be escaped, while the body holds markup that must
        // stay markup.
        title = "<Lamp & 1>";
        body = "State:<b>On</b> now";
        return true;
    }
};

/// Outlives the configuration root (a base listed first), so commands may aim at it.
struct TargetHolder
{
    CNamedTarget m_Named;
};

// C++ destroys bases in reverse order, so PanelFixture goes before TargetHolder. With the two
// swapped, m_Named would be dead while the fixture still tears down commands that aim at it.
class SecondaryCommandsTest : public TargetHolder, public panel_test::PanelFixture
{
protected:
    SecondaryCommandsTest()
    {
        m_Panel = MakePanel(1, "Desk", 1, 12);
        // Slot 0 serves the tests that use one key; the table of finished edits moves m_Key on to
        // slots 1 to 8 of the same panel.
        m_Key = Key(m_Panel, 0);
        m_Key->SetFunction(eeKey_Generic);
        m_Monitor = MakeTarget("Monitor 1");
    }
    // Works on whatever m_Key points at now. The command is filled first and joins the key's array
    // last; the returned pointer is for reading back what the controller stored, and must not be
    // followed once the command was deleted.
    CMatrix_ComponentCommand* Add(CMatrix_Component* target, const std::string& text, int32_t type, int32_t event,
                                  const std::string& alias = {})
    {
        auto* command = new CMatrix_ComponentCommand(m_Key, target);
        command->SetCommandText(text);
        command->SetTriggerType(type);
        command->SetTriggerEvent(event);
        command->SetAttachmentName(alias);
        m_Key->GetCommandArray()->Add(command);
        return command;
    }
    // Setting the object leaves the rows empty until the load, so both calls are needed in this
    // order. Commands added later have no row before the next load.
    void Load()
    {
        m_Controller.SetObject(m_Key);
        m_Controller.Load();
    }
    // Reduces an editor to its entry texts so that a list can be compared in one step; data and
    // preselection are checked apart.
    std::vector<std::string> Texts(const SEditor& editor) const
    {
        std::vector<std::string> texts;
        for (const SChoice& entry : editor.entries)
            texts.push_back(entry.text);
        return texts;
    }

    CPanel* m_Panel = nullptr;
    CPanel_Button* m_Key = nullptr;
    CmSignal* m_Monitor = nullptr;
    CController m_Controller;
};

TEST_F(SecondaryCommandsTest, RowsShowTheCommandsWithoutWritingAnything)
{
    // Inputs come first, the expected row last. "Set Label Override°3" splits into the action and
    // the value "3". Event 99 under application 2 is unknown and shows "<missing>", while 500
    // under application 1 shows "DAS Trigger". An alias without a target still gives a name, with
    // "<Template Missing>" in the brackets.
    const struct
    {
        const char* text;
        int32_t type;
        int32_t event;
        const char* alias;
        bool target;
        SRow want;
    } cases[] = {
        {"Set Label Override\xC2\xB0" "3", 1, 1, "", true,
         {nullptr, "Button", "Monitor 1", "Set Label Override", "Pressed", "3", true, 1, 1}},
        // No application yet: the first condition's application is shown, not stored.
        {"Disconnect", 0, 0, "", true, {nullptr, "Button", "Monitor 1", "Disconnect", "Released", "", false, 1, 0}},
        {"Master Lock", 2, 99, "Cam  1", true,
         {nullptr, "Record", "DAS: \"Cam  1\" [Monitor 1]", "Master Lock", "<missing>", "", false, 2, 99}},
        {"Previous", 7, 1, "", true, {nullptr, "<unknown>", "Monitor 1", "Previous", "<missing>", "", false, 7, 1}},
        // A marker as the first character is no value.
        {"\xC2\xB0" "x", 1, 500, "", true, {nullptr, "Button", "Monitor 1", "", "DAS Trigger", "", false, 1, 500}},
        {"Pulse", 1, 4, "Cam", false, {nullptr, "Button", "DAS: \"Cam\" [<Template Missing>]", "Pulse", "Held > 1000ms", "", false, 1, 4}},
    };
    std::vector<CMatrix_ComponentCommand*> commands;
    // Commands are added in table order, so row i, command i and case i belong together below.
    for (const auto& c : cases)
        commands.push_back(Add(c.target ? m_Monitor : nullptr, c.text, c.type, c.event, c.alias));
    // Taken after the setup, whose own changes must not count against the load.
    const uint32_t changes = m_Key->GetChangeCount();
    Load();
    ASSERT_EQ(m_Controller.Rows().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i].text);
        const SRow& row = m_Controller.Rows()[i];
        // The table is written before the commands exist, so the pointer is filled into a copy
        // here.
        SRow want = cases[i].want;
        want.command = commands[i];
        EXPECT_EQ(row.command, want.command);
        EXPECT_EQ(row.application, want.application);
        EXPECT_EQ(row.name, want.name);
        EXPECT_EQ(row.action, want.action);
        EXPECT_EQ(row.condition, want.condition);
        EXPECT_EQ(row.value, want.value);
        EXPECT_EQ(row.hasValue, want.hasValue);
        EXPECT_EQ(row.type, want.type);
        // The second case is the telling one: its row shows application 1 while the command must
        // still hold 0.
        EXPECT_EQ(commands[i]->GetTriggerType(), cases[i].type) << "loading stores nothing";
    }
    EXPECT_EQ(m_Key->GetChangeCount(), changes);
}

TEST_F(SecondaryCommandsTest, SignalsGpisAndTimersNameTheirOwnConditions)
{
    CmSignal* carrier = MakeSource("Camera 1");
    auto* command = new CMatrix_ComponentCommand(carrier, m_Monitor);
    command->SetCommandText("Disconnect");
    // Only the event is set, no application; the row still has to find "Signal" and the text for
    // 403.
    command->SetTriggerEvent(403);
    carrier->GetCommands().Add(command);
    auto* second = new CMatrix_ComponentCommand(carrier, m_Monitor);
    second->SetCommandText("Previous");
    carrier->GetCommands().Add(second);
    // The fixture's Load would select m_Key, so the signal is set by hand.
    m_Controller.SetObject(carrier);
    m_Controller.Load();
    ASSERT_EQ(m_Controller.Rows().size(), 2u);
    EXPECT_EQ(m_Controller.Rows()[0].application, "Signal");
    EXPECT_EQ(m_Controller.Rows()[0].condition, "Source Changed");
    EXPECT_EQ(m_Controller.EditorFor(0, eeColumn_Name).kind, SEditor::eeNone) << "aliases belong to keys";
    EXPECT_EQ(Texts(m_Controller.EditorFor(0, eeColumn_Condition)),
              (std::vector<std::string>{"Queue Empty", "Queue Not Empty", "Source Changed", "Source Update",
                                        "Source Change not Blind"}));
    // A signal keeps its commands in a list of its own: moves and deletes work there too.
    EXPECT_TRUE(m_Controller.Move(0, +1));
    EXPECT_EQ(carrier->GetCommands().GetAt(0), second);
    // After the move the order is second, command. Loading again makes row 0 stand for second, so
    // the delete takes that one and leaves command.
    m_Controller.Load();
    EXPECT_EQ(m_Controller.Delete({0}), 1);
    ASSERT_EQ(carrier->GetCommands().GetSize(), 1);
    EXPECT_EQ(carrier->GetCommands().GetAt(0), command);
}

TEST_F(SecondaryCommandsTest, EachCellOpensItsEditorWithTheCurrentEntryChosen)
{
    Add(m_Monitor, "Set Label Override\xC2\xB0" "3", 1, 5);
    // This text equals the target's offered name including its default "50", which is why its
    // entry is found below; the "3" in row 0 has no such match.
    Add(&m_Named, "Level\xC2\xB0" "50", 2, 202, "Cam");
    Load();
    const SEditor action = m_Controller.EditorFor(0, eeColumn_Action);
    EXPECT_EQ(action.kind, SEditor::eeList);
    EXPECT_EQ(Texts(action), (std::vector<std::string>{"Disconnect", "Disconnect & Flush Queue", "Previous",
                                                       "Set Label Override", "Master Lock", "Master Unlock"}));
    EXPECT_EQ(action.selected, -1) << "the stored value differs from the offered default";
    const SEditor named = m_Controller.EditorFor(1, eeColumn_Action);
    EXPECT_EQ(Texts(named), (std::vector<std::string>{"Pulse", "Level"})) << "hidden and empty names left out";
    EXPECT_EQ(named.selected, 1);
    // The editor's data is what Apply takes back as the chosen action, so it must count shown
    // names and not the target's full list.
    EXPECT_EQ(named.entries[1].data, 1) << "the position among the shown names";

    const SEditor condition = m_Controller.EditorFor(1, eeColumn_Condition);
    EXPECT_EQ(Texts(condition), (std::vector<std::string>{"Preroll", "Begin", "End", "Release"}));
    // Event 202 is "Begin", the second of the four conditions of application 2.
    EXPECT_EQ(condition.selected, 1);
    const SEditor application = m_Controller.EditorFor(0, eeColumn_Application);
    EXPECT_EQ(Texts(application), (std::vector<std::string>{"Button", "Record"}));
    EXPECT_EQ(application.selected, 0);

    const SEditor value = m_Controller.EditorFor(0, eeColumn_Value);
    EXPECT_EQ(value.kind, SEditor::eeEdit);
    EXPECT_EQ(value.text, "3");
    // Without an alias there is nothing to remove, so row 0 has one choice and row 1, with "Cam",
    // has two.
    EXPECT_EQ(Texts(m_Controller.EditorFor(0, eeColumn_Name)), std::vector<std::string>{"Assign DAS Alias"});
    EXPECT_EQ(Texts(m_Controller.EditorFor(1, eeColumn_Name)),
              (std::vector<std::string>{"Assign DAS Alias", "Remove DAS Alias"}));
    EXPECT_EQ(m_Controller.EditorFor(1, eeColumn_Alias).text, "Cam");
    EXPECT_EQ(m_Controller.EditorFor(0, eeColumn_Blank).kind, SEditor::eeNone);
    EXPECT_EQ(m_Controller.EditorFor(5, eeColumn_Action).kind, SEditor::eeNone) << "no such row";
}

TEST_F(SecondaryCommandsTest, FinishedEditsStoreIntoTheCommandAndMarkItModified)
{
    // Column, data and typed text are the input; the fields from text on are the command's full
    // state afterwards. Since all cases start from "Pulse", 0, 0 and "Cam", a field that differs
    // from these shows what the edit touched. Action 1 brings the default value along as
    // "Level°50", and action 2 is past the two shown names.
    const struct
    {
        const char* name;
        int column;
        int32_t data;
        const char* typed;
        EApplied result;
        const char* text;
        int32_t type;
        int32_t event;
        const char* alias;
    } cases[] = {
        {"the n-th shown action", eeColumn_Action, 1, "", EApplied::eeStored, "Level\xC2\xB0" "50", 0, 0, "Cam"},
        {"an action past the list", eeColumn_Action, 2, "", EApplied::eeNothing, "Pulse", 0, 0, "Cam"},
        // The application shown (the first condition's) is stored with the condition.
        {"a condition", eeColumn_Condition, 4, "", EApplied::eeStored, "Pulse", 1, 4, "Cam"},
        {"an application", eeColumn_Application, 2, "", EApplied::eeStored, "Pulse", 2, 0, "Cam"},
        {"a value without marker", eeColumn_Value, 0, "7", EApplied::eeNothing, "Pulse", 0, 0, "Cam"},
        {"assign opens the alias edit", eeColumn_Name, eeAlias_Assign, "", EApplied::eeOpenAlias, "Pulse", 0, 0, "Cam"},
        {"remove the alias", eeColumn_Name, eeAlias_Remove, "", EApplied::eeStored, "Pulse", 0, 0, ""},
        {"an alias typed with blanks", eeColumn_Alias, 0, "  Studio   Cam  2 ", EApplied::eeStored, "Pulse", 0, 0,
         "Studio Cam 2"},
    };
    int32_t slot = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The raised slot starts at 1. A fresh key keeps the case's command at row 0, whatever
        // earlier cases left behind.
        m_Key = Key(m_Panel, ++slot);  // a key of its own per case
        m_Key->SetFunction(eeKey_Generic);
        CMatrix_ComponentCommand* command = Add(&m_Named, "Pulse", 0, 0, "Cam");
        Load();
        const uint32_t changes = command->GetChangeCount();
        EXPECT_EQ(m_Controller.Apply(0, c.column, c.data, c.typed), c.result);
        EXPECT_EQ(command->GetCommandText(), c.text);
        EXPECT_EQ(command->GetTriggerType(), c.type);
        EXPECT_EQ(command->GetTriggerEvent(), c.event);
        EXPECT_EQ(command->GetAttachmentName(), c.alias);
        // The counter must move exactly when the result is eeStored, so opening the alias edit and
        // refused edits leave the command unmodified.
        EXPECT_EQ(command->GetChangeCount() != changes, c.result == EApplied::eeStored);
    }
}

TEST_F(SecondaryCommandsTest, AValueKeepsItsActionAndTakesTheTypedText)
{
    CMatrix_ComponentCommand* command = Add(m_Monitor, "Set Label Override\xC2\xB0" "3", 1, 0);
    Load();
    // Only the part after the marker is replaced: "3" becomes "12" and the action text before "°"
    // stays.
    EXPECT_EQ(m_Controller.Apply(0, eeColumn_Value, 0, "12"), EApplied::eeStored);
    EXPECT_EQ(command->GetCommandText(), "Set Label Override\xC2\xB0" "12");
    m_Controller.Load();
    EXPECT_EQ(m_Controller.Rows()[0].value, "12");
}

// The order runs a, b, c, then b, a, c after moving row 1 up, then b, c, a after moving row 1
// down.
TEST_F(SecondaryCommandsTest, MovesStopAtTheEndsAndDeletesTakeEverySelectedRow)
{
    CMatrix_ComponentCommand* a = Add(m_Monitor, "Disconnect", 1, 0);
    CMatrix_ComponentCommand* b = Add(m_Monitor, "Previous", 1, 0);
    CMatrix_ComponentCommand* c = Add(m_Monitor, "Master Lock", 1, 0);
    Load();
    EXPECT_FALSE(m_Controller.CanMove(0, -1));
    EXPECT_FALSE(m_Controller.Move(0, -1));
    EXPECT_FALSE(m_Controller.Move(2, +1));
    const uint32_t changes = m_Key->GetChangeCount();
    EXPECT_TRUE(m_Controller.Move(1, -1));
    EXPECT_NE(m_Key->GetChangeCount(), changes);
    // A reference, so the checks below see later moves and the delete without fetching it again.
    CMatrix_ComponentCommandArray& array = *m_Key->GetCommandArray();
    EXPECT_EQ(array.GetAt(0), b);
    EXPECT_EQ(array.GetAt(1), a);
    m_Controller.Load();
    EXPECT_TRUE(m_Controller.Move(1, +1));
    EXPECT_EQ(array.GetAt(1), c);
    EXPECT_EQ(array.GetAt(2), a);

    m_Controller.Load();
    // Rows 0 and 2 are b and a. The repeated 2 and the absent 9 count for nothing, so two go and c
    // remains.
    EXPECT_EQ(m_Controller.Delete({0, 2, 2, 9}), 2);
    ASSERT_EQ(array.GetSize(), 1);
    EXPECT_EQ(array.GetAt(0), c);
}

TEST_F(SecondaryCommandsTest, DropsNeedCommandNamesAndAddCommandsOnTheFirstCondition)
{
    CmSignal* idle = MakeSignal("Nowhere");  // neither source nor target: no command names
    Load();
    EXPECT_FALSE(m_Controller.AcceptsDrop({}));
    // One component without command names refuses the whole drag, even next to one that has them.
    EXPECT_FALSE(m_Controller.AcceptsDrop({m_Monitor, idle}));
    EXPECT_TRUE(m_Controller.AcceptsDrop({m_Monitor, &m_Named}));
    EXPECT_EQ(m_Controller.Drop({m_Monitor, &m_Named}), 2);
    CMatrix_ComponentCommandArray& array = *m_Key->GetCommandArray();
    ASSERT_EQ(array.GetSize(), 2);
    EXPECT_EQ(array.GetAt(0)->GetObject(), m_Monitor);
    EXPECT_EQ(array.GetAt(0)->GetCommandText(), "Disconnect");
    // A drop takes the unfiltered list, so the name hidden from the action editor is used here.
    EXPECT_EQ(array.GetAt(1)->GetCommandText(), "~Secret") << "the first name, as the target lists it";
    for (int i = 0; i < 2; ++i)
    {
        // Type 1 with event 0 is the key's first condition, shown as "Button" and "Released".
        EXPECT_EQ(array.GetAt(i)->GetTriggerType(), 1);
        EXPECT_EQ(array.GetAt(i)->GetTriggerEvent(), 0);
    }
    // A controller that was never given an object refuses the drag and adds nothing.
    CController none;
    EXPECT_FALSE(none.AcceptsDrop({m_Monitor}));
    EXPECT_EQ(none.Drop({m_Monitor}), 0);
}

TEST_F(SecondaryCommandsTest, OnlyNameCellsWithATargetHaveATipWithTheTitleEscaped)
{
    Add(&m_Named, "Pulse", 1, 0);
    Add(nullptr, "Pulse", 1, 0);
    Load();
    // The title's "<", ">" and "&" become entities while the body's bold tags survive; the blank
    // after the closing tag is expected inside it.
    EXPECT_EQ(m_Controller.ToolTip(0, eeColumn_Name),
              "This field contains a <b>&lt;Lamp &amp; 1&gt;</b>.<br><hr color=#000080><br>State:<b>On </b>now");
    EXPECT_EQ(m_Controller.ToolTip(0, eeColumn_Action), "");
    EXPECT_EQ(m_Controller.ToolTip(1, eeColumn_Name), "");
    EXPECT_EQ(m_Controller.ToolTip(-1, eeColumn_Name), "");
}

// These helpers work on plain texts, so no panel is set up.
TEST(SecondaryCommandsTexts, ValuesFollowTheFirstMarkerPastTheFirstCharacter)
{
    EXPECT_EQ(ValueOf("Set\xC2\xB0" "5"), "5");
    // An empty text is not the same as none: the action takes a value that is empty for now.
    EXPECT_EQ(ValueOf("Set\xC2\xB0"), "");
    // Later markers belong to the value.
    EXPECT_EQ(ValueOf("Set\xC2\xB0" "a\xC2\xB0" "b"), "a\xC2\xB0" "b");
    EXPECT_EQ(ValueOf("\xC2\xB0" "5"), std::nullopt);
    EXPECT_EQ(ValueOf("Set"), std::nullopt);
    EXPECT_EQ(FormatName("", nullptr), "");
}

}  // namespace secondary_commands_rules_test
