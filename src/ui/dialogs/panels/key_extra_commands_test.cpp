/*
 * Checks the stored form of special commands from the text functions up to the panel editor's
 * command. The first two tests run tables through Split(), Join(), ShownLines() and StoredPart();
 * the third passes the same conversions through the dialog's fields. The last works on a panel
 * with a test host that supplies the answer in place of the dialog and records each text it was
 * shown.
 */
#include "ui/dialogs/panels/key_extra_commands_dialog.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>

#include "app/editor/editor_test_support.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/panels/key_extra_commands_rules.h"
#include "ui/panel_editor/panel_layout_test_support.h"

namespace key_extra_commands_test {

using namespace key_extra_commands;

TEST(SpecialCommandsRules, TheStoredTextSplitsAtItsFirstLineFeedAndJoinsBackWithoutAnEmptyDown)
{
    struct SCase
    {
        const char* stored;
        const char* up;
        const char* down;
        // Kept apart from `stored` because the round trip is not always exact: "up\n" comes back
        // as "up".
        const char* joined;  // what Join of the two parts gives
    };
    const SCase cases[] = {
        {"", "", "", ""},
        {"take\rlock", "take\rlock", "", "take\rlock"},
        {"up\ndown", "up", "down", "up\ndown"},
        {"\ndown", "", "down", "\ndown"},
        {"up\n", "up", "", "up"},  // an empty button-down part is stored without the line feed
        {"a\rb\nc\rd", "a\rb", "c\rd", "a\rb\nc\rd"},
    };
    for (const SCase& c : cases)
    {
        const SParts parts = Split(c.stored);
        EXPECT_EQ(parts.up, c.up) << c.stored;
        EXPECT_EQ(parts.down, c.down) << c.stored;
        EXPECT_EQ(Join(parts), c.joined) << c.stored;
    }
}

TEST(SpecialCommandsRules, CarriageReturnsAreShownAsLinesAndTypedLinesStoredAsCarriageReturns)
{
    // A lone carriage return becomes one line break, and so does a carriage return with its line
    // feed.
    const std::pair<const char*, const char*> shown[] = {
        {"a\rb\rc", "a\nb\nc"}, {"a\r\nb", "a\nb"}, {"\r", "\n"}, {"plain", "plain"}};
    for (const auto& [part, lines] : shown)
        EXPECT_EQ(ShownLines(part), lines) << part;
    // A trailing line break is kept, so "x\n" is stored as "x\r" and not shortened to "x".
    const std::pair<const char*, const char*> typed[] = {
        {"a\nb\nc", "a\rb\rc"}, {"a\r\nb", "a\rb"}, {"x\n", "x\r"}, {"plain", "plain"}};
    for (const auto& [lines, part] : typed)
        EXPECT_EQ(StoredPart(lines), part) << lines;
}

TEST(SpecialCommandsDialog, ShowsBothPartsLineByLineAndGivesBackTheStoredForm)
{
    editor_test::App();
    CDialog_SpecialCommands dialog;
    EXPECT_EQ(dialog.windowTitle(), "Special Commands");
    dialog.SetCommands("take\rlock\npress");
    EXPECT_EQ(dialog.UpEdit()->toPlainText().toStdString(), "take\nlock");
    EXPECT_EQ(dialog.DownEdit()->toPlainText().toStdString(), "press");
    dialog.show();
    snapshot_test::Save(dialog, "special-commands");
    dialog.UpEdit()->setPlainText("one\ntwo\nthree");
    // With this field empty, Join() returns the first part alone, so the result holds only the
    // carriage returns between the three lines.
    dialog.DownEdit()->clear();
    dialog.accept();
    EXPECT_EQ(dialog.GetCommands(), "one\rtwo\rthree") << "no line feed without button-down commands";
}

using SpecialCommandsLayoutTest = panel_layout_test_support::PanelLayoutTest;

TEST_F(SpecialCommandsLayoutTest, TheCommandEditsTheCurrentKeysButtonAndNeedsOne)
{
    CPanel* panel = MakePanel(2, 1);
    m_Layout.SetPage(0);
    m_Layout.ClearSelection();
    m_Layout.Select(panel->GetItem(0), false, true);
    // The panel item exists but has no button on page 0 until GetOrCreateKey() makes one. The
    // command depends on that button, so its state is read before and after.
    ASSERT_EQ(panel->GetItem(0)->GetKey(0, true), nullptr);
    EXPECT_FALSE(m_Layout.CommandState(panel_command::kSpecialCommands)->enabled) << "no button on the page";
    CPanel_Button* button = panel->GetItem(0)->GetOrCreateKey(0);
    button->SetSpecialCommands("old");
    ASSERT_TRUE(m_Layout.CommandState(panel_command::kSpecialCommands)->enabled);

    // An empty optional is the host's Cancel: the command returns false and the old text stays.
    m_Host.specialCommands.reset();  // Cancel
    EXPECT_FALSE(m_Layout.OnCommand(panel_command::kSpecialCommands));
    EXPECT_EQ(button->GetSpecialCommands(), "old");
    m_Host.specialCommands = "up\rtwo\ndown";
    EXPECT_TRUE(m_Layout.OnCommand(panel_command::kSpecialCommands));
    // Two entries, one for each run. Both are "old", because the cancelled run changed nothing and
    // the second run showed the text before replacing it.
    EXPECT_EQ(m_Host.specialCommandsShown, (std::vector<std::string>{"old", "old"}));
    EXPECT_EQ(button->GetSpecialCommands(), "up\rtwo\ndown");

    m_Layout.SetPage(-1);  // the layout: no page, no button
    m_Layout.Select(panel->GetItem(0), false, true);
    EXPECT_FALSE(m_Layout.CommandState(panel_command::kSpecialCommands)->enabled);
}

}  // namespace key_extra_commands_test
