/*
 * Drives the real dialog through its widgets and checks the choice it hands back. The fixture's
 * Open gives a new dialog its inputs before OnInitDialog, which picks the first preset from them,
 * and then shows it. The tests click radio buttons and fill in fields, call OnOK directly in place
 * of the OK button, and read GetChoice and GetLayoutName. Messages land as text in a recording
 * interface, so a refused OK can be checked without a message box.
 */
#include "ui/panel_editor/panel_layout_dialog.h"

#include <gtest/gtest.h>

#include <QTest>

#include "app/editor/editor_test_support.h"
#include "app/user_interface.h"
#include "ui/controls/snapshot_test_support.h"

namespace panel_layout_dialog_test {

/// Records the messages the dialog shows.
class RecordingUi final : public IUserInterface
{
public:
    void Post(std::function<void()> call) override { call(); }
    // Answers at once with the message's own default, so that no test waits for a user.
    SUserAnswer Ask(const SUserMessage& message) override { return {message.defaultAnswer, false}; }
    void ShowMessage(const SUserMessage& message) override { messages.push_back(message.text); }
    bool IsUserInterfaceThread() const override { return true; }
    std::vector<std::string> messages;
};

class PanelLayoutDialogTest : public ::testing::Test
{
protected:
    PanelLayoutDialogTest() { editor_test::App(); }
    // A size of 0 by 0 opens the dialog for a new panel, any other size used here for an existing
    // one. A second call in the same test destroys the first dialog, but messages already recorded
    // in m_Ui stay.
    void Open(int32_t width, int32_t height, const std::string& name = {})
    {
        m_Dialog = std::make_unique<CDialog_PanelLayout>();
        m_Dialog->SetUserInterface(&m_Ui);
        m_Dialog->SetPanelSize(width, height);
        m_Dialog->SetLayoutName(name);
        m_Dialog->OnInitDialog();
        m_Dialog->show();
    }
    // Declared before m_Dialog and so destroyed after it: the dialog holds a plain pointer to this
    // object.
    RecordingUi m_Ui;
    std::unique_ptr<CDialog_PanelLayout> m_Dialog;
};

TEST_F(PanelLayoutDialogTest, ANewPanelChoosesAScreenSizeAndAKeyArrayWithinItsMaxima)
{
    Open(0, 0);
    EXPECT_EQ(m_Dialog->windowTitle().toStdString(), "Panel Layout");
    EXPECT_TRUE(m_Dialog->IsNewPanel());
    EXPECT_FALSE(m_Dialog->OkButton()->isEnabled()) << "nothing chosen yet";
    EXPECT_TRUE(m_Dialog->ColumnsSpin()->isVisible()) << "the key array of a new panel";
    QTest::mouseClick(m_Dialog->Radio(1935), Qt::LeftButton);
    EXPECT_TRUE(m_Dialog->OkButton()->isEnabled());
    EXPECT_FALSE(m_Dialog->WidthEdit()->isEnabled());
    EXPECT_TRUE(m_Dialog->ColumnsSpin()->isEnabled());
    EXPECT_EQ(m_Dialog->ColumnsMaximum()->text().toStdString(), "max. 11");
    EXPECT_EQ(m_Dialog->RowsSpin()->maximum(), 12);
    // Both values sit exactly on the maxima. A spin box clamps setValue to its range, so a smaller
    // maximum would show up as a smaller number in the choice below.
    m_Dialog->ColumnsSpin()->setValue(11);
    m_Dialog->RowsSpin()->setValue(12);
    snapshot_test::Save(*m_Dialog, "CDialog_PanelLayout-new");
    ASSERT_TRUE(m_Dialog->OnOK());
    const SPanelTypeChoice choice = m_Dialog->GetChoice();
    EXPECT_EQ(choice.type, eePanelType_PresetScreen);
    EXPECT_EQ(choice.width, 1024);
    EXPECT_EQ(choice.height, 768);
    EXPECT_EQ(choice.columns, 11);
    EXPECT_EQ(choice.rows, 12);
    EXPECT_TRUE(m_Ui.messages.empty());
}

TEST_F(PanelLayoutDialogTest, AUserSizeOutOfRangeKeepsTheDialogOpenWithTheRangeMessage)
{
    Open(1024, 768);
    EXPECT_FALSE(m_Dialog->IsNewPanel());
    EXPECT_TRUE(m_Dialog->Radio(1935)->isChecked()) << "the panel's size chooses its preset";
    EXPECT_TRUE(m_Dialog->OkButton()->isEnabled());
    EXPECT_FALSE(m_Dialog->ColumnsSpin()->isVisible()) << "no key array for a panel that exists";
    QTest::mouseClick(m_Dialog->Radio(1944), Qt::LeftButton);
    ASSERT_TRUE(m_Dialog->WidthEdit()->isEnabled());
    // Cleared first because typed keys are added to the text already there. 199 is one below the
    // lower limit of 200.
    m_Dialog->WidthEdit()->clear();
    QTest::keyClicks(m_Dialog->WidthEdit(), "199");
    EXPECT_FALSE(m_Dialog->OnOK());
    ASSERT_EQ(m_Ui.messages.size(), 1u);
    EXPECT_EQ(m_Ui.messages[0], "Please enter an integer between 200 and 3840.");
    m_Dialog->WidthEdit()->clear();
    QTest::keyClicks(m_Dialog->WidthEdit(), "640");
    ASSERT_TRUE(m_Dialog->OnOK());
    const SPanelTypeChoice choice = m_Dialog->GetChoice();
    EXPECT_EQ(choice.type, eePanelType_UserScreen);
    EXPECT_EQ(choice.width, 640);
    // Only the width was typed; the height still comes from the 768 given to Open.
    EXPECT_EQ(choice.height, 768);
    EXPECT_EQ(choice.columns, 0) << "no keys made for a panel that exists";
}

TEST_F(PanelLayoutDialogTest, AnOtherMakersLayoutNameIsKeptWhenNoKnownLayoutHasIt)
{
    // 600 by 300 matches no preset, yet the given name decides for the other-maker layout. The
    // list shows the two lines of the name joined by a dash, while GetLayoutName must return the
    // name unchanged, with both carriage returns.
    Open(600, 300, "Desk\rLeft\r");
    EXPECT_TRUE(m_Dialog->Radio(1945)->isChecked());
    EXPECT_TRUE(m_Dialog->LayoutList()->isEnabled());
    ASSERT_GE(m_Dialog->LayoutList()->currentIndex(), 0);
    EXPECT_EQ(m_Dialog->LayoutList()->currentText().toStdString(), "Desk - Left");
    EXPECT_TRUE(m_Dialog->OkButton()->isEnabled());
    ASSERT_TRUE(m_Dialog->OnOK());
    EXPECT_EQ(m_Dialog->GetChoice().type, eePanelType_LayoutFile);
    EXPECT_EQ(m_Dialog->GetLayoutName(), "Desk\rLeft\r");
    // A hardware layout has no size of its own and no layout name.
    Open(600, 300);
    EXPECT_TRUE(m_Dialog->Radio(1944)->isChecked()) << "a size of no preset: user defined";
    QTest::mouseClick(m_Dialog->Radio(1924), Qt::LeftButton);
    ASSERT_TRUE(m_Dialog->OnOK());
    EXPECT_EQ(m_Dialog->GetChoice().type, eePanelType_KRP17);
    EXPECT_TRUE(m_Dialog->GetLayoutName().empty());
}

}  // namespace panel_layout_dialog_test
