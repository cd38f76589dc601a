/*
 * Checks style copying at three levels: the mask functions alone, the dialog that edits the mask,
 * and the panel editor's command. The dialog test opens two dialogs in turn, because the choice
 * passes from one to the next only through the process-wide mask. The command test shows no
 * dialog: the test host answers in its place through m_Host.copyStyle, and records what it was
 * asked and told.
 */
#include "ui/dialogs/panels/copy_style_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>

#include "app/application.h"
#include "app/editor/editor_test_support.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/panel_editor/panel_layout_test_support.h"

namespace copy_style_test {

using panel_layout_test_support::PanelLayoutTest;

/// Restores the process-wide choice, so that the tests run in any order.
struct ScopedMask
{
    // Read when the object is constructed, so a ScopedMask must be declared before the test writes
    // the mask. The destructor puts the value back even when an ASSERT leaves the test early.
    uint64_t saved = copy_style::Mask();
    ~ScopedMask() { copy_style::Mask() = saved; }
};

TEST(CopyStyleRules, TheSelectedItemsAreTheSetBitsInOrderAndOtherBitsSurviveAChange)
{
    EXPECT_EQ(copy_style::SelectedItems(~uint64_t{0}), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // The literal has bits 9, 4 and 0 set (512 + 16 + 1), listed from the lowest up.
    EXPECT_EQ(copy_style::SelectedItems(0b1000010001), (std::vector<int32_t>{0, 4, 9}));
    EXPECT_TRUE(copy_style::SelectedItems(uint64_t{1} << 10).empty()) << "bit 10 is no group";
    const uint64_t all = ~uint64_t{0};
    EXPECT_EQ(copy_style::WithGroup(all, 3, false), all & ~uint64_t{8});
    EXPECT_EQ(copy_style::WithGroup(0, 9, true), uint64_t{1} << 9);
    EXPECT_EQ(copy_style::WithGroup(all, 12, false), all) << "not a group: unchanged";
}

TEST(CopyStyleDialog, StartsAllCheckedAndOffersTheLastChoiceAgainCancelKeepsIt)
{
    editor_test::App();
    ScopedMask restore;
    copy_style::Mask() = ~uint64_t{0};
    {
        CDialog_CopyButtonStyle dialog;
        EXPECT_EQ(dialog.windowTitle(), "Copy Style");
        for (int32_t group = 0; group < copy_style::kGroupCount; ++group)
            EXPECT_TRUE(dialog.Box(group)->isChecked()) << group;
        EXPECT_EQ(dialog.Box(9)->text(), "Preferred Label");
        dialog.show();
        snapshot_test::Save(dialog, "copy-style");
        // Unchecking everything first makes the result exactly groups 0 and 4, whatever the boxes
        // held before.
        dialog.findChild<QPushButton*>("checkNone")->click();
        dialog.Box(0)->setChecked(true);
        dialog.Box(4)->setChecked(true);
        dialog.accept();
        EXPECT_EQ(dialog.GetSelectedItems(), (std::vector<int32_t>{0, 4}));
    }
    {
        CDialog_CopyButtonStyle dialog;
        EXPECT_TRUE(dialog.Box(0)->isChecked());
        EXPECT_FALSE(dialog.Box(1)->isChecked());
        EXPECT_TRUE(dialog.Box(4)->isChecked());
        // Makes the boxes differ from the stored mask before the dialog is rejected; if Cancel
        // stored them, the last expectation would see all ten groups instead of 0 and 4.
        dialog.findChild<QPushButton*>("checkAll")->click();
        dialog.reject();
    }
    EXPECT_EQ(copy_style::SelectedItems(copy_style::Mask()), (std::vector<int32_t>{0, 4})) << "Cancel stores nothing";
}

using CopyStyleLayoutTest = PanelLayoutTest;

// Two selected keys and one not selected: the second takes exactly the chosen groups of the
// first; the unselected key and the other groups stay.
TEST_F(CopyStyleLayoutTest, TheSecondSelectedKeyTakesExactlyTheCheckedGroupsOfTheFirst)
{
    CPanel* panel = MakePanel(3, 1);
    m_Layout.SetPage(0);
    CPanel_Button* keys[3];
    for (int32_t i = 0; i < 3; ++i)
    {
        keys[i] = panel->GetItem(i)->GetOrCreateKey(0);
        keys[i]->SetFunction(eeKey_QueueControl);  // colours and codes allowed
        // All three keys start with the same colours and style, and only key 0 is changed below,
        // so a value of key 0 found on another key can only have been copied.
        keys[i]->SetColours(0x000001, 0x000002);
        keys[i]->SetActiveColours(0x000003, 0x000004);
        keys[i]->SetStyle(1);
    }
    keys[0]->SetColours(0x111111, 0x222222);
    keys[0]->SetActiveColours(0x333333, 0x444444);
    keys[0]->SetStyle(9);

    m_Layout.ClearSelection();
    m_Layout.Select(panel->GetItem(0), false, true);
    EXPECT_FALSE(m_Layout.CommandState(panel_command::kCopyStyle)->enabled) << "one key: nothing to copy to";
    m_Layout.Select(panel->GetItem(1), true, true);
    ASSERT_TRUE(m_Layout.CommandState(panel_command::kCopyStyle)->enabled);

    m_Host.copyStyle.reset();  // Cancel
    EXPECT_FALSE(m_Layout.OnCommand(panel_command::kCopyStyle));
    EXPECT_EQ(keys[1]->GetStyle(), 1);

    m_Host.copyStyle = std::vector<int32_t>{0, 4};  // normal colours and the style
    m_Host.told.clear();
    EXPECT_TRUE(m_Layout.OnCommand(panel_command::kCopyStyle));
    // Counts both runs: the cancelled one asked the host as well.
    EXPECT_EQ(m_Host.copyStyleAsked, 2);
    EXPECT_EQ(keys[1]->GetNormalBackground(), keys[0]->GetNormalBackground());
    EXPECT_EQ(keys[1]->GetNormalText(), keys[0]->GetNormalText());
    EXPECT_EQ(keys[1]->GetStyle(), 9);
    EXPECT_NE(keys[1]->GetActiveBackground(), keys[0]->GetActiveBackground()) << "group 2 not checked";
    EXPECT_EQ(keys[2]->GetStyle(), 1) << "not selected";
    EXPECT_NE(keys[2]->GetNormalBackground(), keys[0]->GetNormalBackground());
    // The list was emptied just before the command, so the single entry belongs to this copy and
    // names key 1, the one key that changed.
    ASSERT_EQ(m_Host.told.size(), 1u);
    EXPECT_EQ(m_Host.told[0].second, keys[1]);
    EXPECT_EQ(m_Host.told[0].first, static_cast<int32_t>(EViewUpdateHint::PanelPageLayout));
}

}  // namespace copy_style_test
