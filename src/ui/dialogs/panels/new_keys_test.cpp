/*
 * Checks the "New Buttons" dialog on its own, then the panel editor's command that uses its
 * answer. In the command tests the host replies through m_Host.newKeys, holding a delete flag and
 * a count, and logs the maximum and the delete permission it was offered. An empty panel and one
 * that already has keys are tested apart, since only the first gains a page and has all its keys
 * arranged by a preset.
 */
#include "ui/dialogs/panels/new_keys_dialog.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSpinBox>

#include "app/editor/editor_test_support.h"
#include "panels/model/panel.h"
#include "panels/model/panel_page.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/panel_editor/panel_arrangement.h"
#include "ui/panel_editor/panel_layout_test_support.h"

namespace new_keys_test {

using panel_layout_test_support::PanelLayoutTest;

TEST(NewKeysDialog, OffersOneToTheMaximumAndDeleteLastOnlyWithKeys)
{
    editor_test::App();
    {
        CDialog_NewConsoleControls dialog(4046, true);
        EXPECT_EQ(dialog.windowTitle(), "New Buttons");
        EXPECT_EQ(dialog.CountBox()->minimum(), 1);
        EXPECT_EQ(dialog.CountBox()->maximum(), 4046);
        EXPECT_TRUE(dialog.DeleteLastButton()->isEnabled());
        dialog.show();
        dialog.CountBox()->setValue(12);
        snapshot_test::Save(dialog, "new-buttons");
        EXPECT_EQ(dialog.GetCount(), 12);
        // The click itself closes the dialog, so its result can be read straight away.
        dialog.DeleteLastButton()->click();
        EXPECT_EQ(dialog.result(), CDialog_NewConsoleControls::kDeleteLast);
    }
    CDialog_NewConsoleControls empty(4048, false);
    EXPECT_FALSE(empty.DeleteLastButton()->isEnabled());
}

using NewKeysLayoutTest = PanelLayoutTest;

TEST_F(NewKeysLayoutTest, KeysForAnEmptyPanelAreArrangedByTheirCountAndGetAFirstPage)
{
    CPanel* panel = MakePanel(0, 0);
    m_Layout.SetPage(-1);
    ASSERT_TRUE(m_Layout.CommandState(panel_command::kToolNewKeys)->enabled);
    m_Host.newKeys = IPanelLayoutHost::SNewKeysChoice{false, 8};
    ASSERT_TRUE(m_Layout.OnCommand(panel_command::kToolNewKeys));
    ASSERT_EQ(m_Host.newKeysAsked.size(), 1u);
    // An empty panel is offered 4048 keys and no deletion. The next test, with two keys present,
    // expects 4046 and deletion allowed: the maximum falls by the keys already there.
    EXPECT_EQ(m_Host.newKeysAsked[0], (std::pair<int32_t, bool>{4048, false}));
    ASSERT_EQ(panel->GetItemCount(), 8);
    EXPECT_EQ(panel->GetPageCount(), 1);
    EXPECT_EQ(m_Layout.GetPage(), 0) << "the new first page is shown";

    // The same eight keys arranged by the count's preset lie where the command put them.
    CPanel* expected = MakePanel(8, 1);
    // Checked before use, so that the comparison rests on a real preset for eight keys.
    ASSERT_NE(panel_arrangement::AutoArrangeCommand(8), 0u);
    ASSERT_TRUE(panel_arrangement::ArrangeKeys(*expected, panel_arrangement::AutoArrangeCommand(8)));
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_EQ(panel->GetItem(i)->GetRect(), expected->GetItem(i)->GetRect()) << i;
}

TEST_F(NewKeysLayoutTest, KeysAddedToAPanelKeepTheOldOnesAndDeleteLastRemovesOne)
{
    CPanel* panel = MakePanel(2, 1);
    m_Layout.SetPage(0);
    // Page 0 is showing here; the command becomes available only after SetPage(-1) below.
    EXPECT_FALSE(m_Layout.CommandState(panel_command::kToolNewKeys)->enabled) << "layout mode only";
    EXPECT_FALSE(m_Layout.OnCommand(panel_command::kToolNewKeys));
    m_Layout.SetPage(-1);
    // Both rectangles are copied by value, so they still hold the old positions after the command
    // has run.
    const SPanelRect first = panel->GetItem(0)->GetRect();
    const SPanelRect second = panel->GetItem(1)->GetRect();

    m_Host.newKeys.reset();  // Cancel
    EXPECT_FALSE(m_Layout.OnCommand(panel_command::kToolNewKeys));
    EXPECT_EQ(panel->GetItemCount(), 2);

    m_Host.newKeys = IPanelLayoutHost::SNewKeysChoice{false, 3};
    ASSERT_TRUE(m_Layout.OnCommand(panel_command::kToolNewKeys));
    EXPECT_EQ(m_Host.newKeysAsked.back(), (std::pair<int32_t, bool>{4046, true}));
    ASSERT_EQ(panel->GetItemCount(), 5);
    EXPECT_EQ(panel->GetItem(0)->GetRect(), first);
    EXPECT_EQ(panel->GetItem(1)->GetRect(), second);
    EXPECT_EQ(panel->GetPageCount(), 1) << "no new page for a panel that had keys";
    // Starts at the first new key and compares it with every key of a lower number, which covers
    // new against old as well as new against new.
    for (int32_t i = 2; i < 5; ++i)
        for (int32_t j = 0; j < i; ++j)
        {
            const SPanelRect a = panel->GetItem(i)->GetRect();
            const SPanelRect b = panel->GetItem(j)->GetRect();
            // The comparisons are strict, so keys that merely share an edge pass: with a.right and
            // b.left both 100, b.left < a.right is false.
            const bool overlap = a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
            EXPECT_FALSE(overlap) << "new key " << i << " on key " << j;
        }

    // The flag asks for a deletion and the count plays no part: five keys become four.
    m_Host.newKeys = IPanelLayoutHost::SNewKeysChoice{true, 0};
    ASSERT_TRUE(m_Layout.OnCommand(panel_command::kToolNewKeys));
    EXPECT_EQ(panel->GetItemCount(), 4);
    EXPECT_TRUE(m_Layout.GetSelection().empty());
}

}  // namespace new_keys_test
