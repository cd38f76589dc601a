/*
 * Checks the text rules first as a table of inputs to CheckChangeText(), then through real dialogs
 * whose methods the test calls directly. CRecordingUi takes the place of the application's
 * interface and collects message texts, so a test can see which refusal was told. The dialog test
 * calls OnInitDialog() and OnOK() itself and looks at the edit, the stored text and the dialog
 * result.
 */
#include "ui/dialogs/objects/text_dialogs.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include <vector>

#include "app/editor/editor_test_support.h"
#include "app/user_interface.h"
#include "ui/controls/snapshot_test_support.h"

namespace text_dialogs_test {

TEST(ChangeText, BlanksCollapseAndLimitsRefuse)
{
    struct Case
    {
        const char* typed;
        int maximum;
        bool mustNotBeEmpty;
        bool accepted;
        bool nameMissing;
        const char* text;
    };
    // A refused text is still returned collapsed: "Studio" has six code points against five, so
    // accepted and nameMissing are both false.
    const Case cases[] = {
        {"  Group   A  ", 0, false, true, false, "Group A"},
        {"   ", 0, true, false, true, ""},
        {"", 0, false, true, false, ""},
        {"Studio", 5, false, false, false, "Studio"},
        {"Stüdi", 5, false, true, false, "Stüdi"},  // five code points, six bytes
    };
    for (const Case& c : cases)
    {
        const SChangeTextResult result = CheckChangeText(c.typed, c.maximum, c.mustNotBeEmpty);
        EXPECT_EQ(result.accepted, c.accepted) << c.typed;
        EXPECT_EQ(result.nameMissing, c.nameMissing) << c.typed;
        EXPECT_EQ(result.text, c.text) << c.typed;
    }
}

/// Records the messages it is shown.
class CRecordingUi final : public IUserInterface
{
public:
    // Runs the call at once, so nothing is left waiting for an event loop.
    void Post(std::function<void()> call) override { call(); }
    SUserAnswer Ask(const SUserMessage& message) override
    {
        shown.push_back(message.text);
        return {message.defaultAnswer, false};
    }
    void ShowMessage(const SUserMessage& message) override { shown.push_back(message.text); }
    bool IsUserInterfaceThread() const override { return true; }
    std::vector<std::string> shown;
};

TEST(TextDialogs, AnEmptyNameStaysOpenWithNameMissingAndEditStringNeedsAText)
{
    editor_test::App();
    CRecordingUi ui;
    CDialog_ModifyLayerName change;
    // Must come before OnOK(), or the refusal would go to the application's interface.
    change.SetUserInterface(&ui);
    change.m_Text = "  Box   1 ";
    change.m_MustNotBeEmpty = true;
    change.OnInitDialog();
    EXPECT_EQ(change.Edit()->text().toStdString(), "Box 1");
    change.Edit()->setText("   ");
    EXPECT_FALSE(change.OnOK());
    EXPECT_EQ(ui.shown, std::vector<std::string>{"Name missing."});
    change.Edit()->setText(" Box  2");
    EXPECT_TRUE(change.OnOK());
    EXPECT_EQ(change.m_Text, "Box 2");
    EXPECT_EQ(change.result(), QDialog::Accepted);

    CDialog_EditString edit("", "Tag Name");
    EXPECT_EQ(edit.windowTitle().toStdString(), "Tag Name");
    // An empty start text leaves OK off before anything is typed.
    EXPECT_FALSE(edit.OkButton()->isEnabled());
    edit.Edit()->setText("Red");
    EXPECT_TRUE(edit.OkButton()->isEnabled());
    edit.show();
    snapshot_test::Save(edit, "CDialog_EditString");
    EXPECT_EQ(edit.GetText(), "Red");
}

}  // namespace text_dialogs_test
