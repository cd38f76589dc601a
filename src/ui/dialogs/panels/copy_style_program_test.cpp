// "Copy Style" in the running program: Studio A of the example opened in the panel editor, two
// keys selected, the command from the keys' context menu, the configuration saved and read
// back with the change.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QMenu>
#include <QSpinBox>
#include <QTest>

#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/panels/copy_style_dialog.h"
#include "ui/dialogs/panels/new_keys_dialog.h"
#include "ui/dialogs/panels/panel_dialogs_program_test_support.h"
#include "ui/panel_editor/panel_layout.h"

namespace copy_style_program_test {

using panel_dialogs_program_test::PanelDialogsProgramTest;

// Key 0 is the source, key 1 the target and key 2 an unselected control. Only the style group is
// checked, so the test shows both that the style is copied and that the opacity is not.
TEST_F(PanelDialogsProgramTest, TwoKeysOfStudioATakeTheCheckedGroupOfCopyStyleAndTheSavedFileKeepsIt)
{
    // The dialog's choice is process-wide: the next test starts from the one before this.
    struct SRestoreMask
    {
        // The mask is saved when the object is built and put back by its destructor, so it is
        // restored even if an assertion leaves the test early.
        uint64_t saved = copy_style::Mask();
        ~SRestoreMask() { copy_style::Mask() = saved; }
    } restore;
    CPanel* panel = m_Panel;
    CView_Panel* view = m_View;
    const int32_t page = view->GetLayout().GetPage();
    ASSERT_GE(page, 0);

    CPanel_Button* keys[3];
    for (int32_t i = 0; i < 3; ++i)
        keys[i] = panel->GetItem(i)->GetOrCreateKey(page);
    keys[0]->SetStyle(9);
    keys[1]->SetStyle(1);
    keys[2]->SetStyle(1);
    // Source and target get different opacities, or an unwanted copy would go unnoticed.
    keys[0]->SetOpacities(40, 200);
    keys[1]->SetOpacities(255, 255);
    // Read back through the getter, so the later checks compare with what the key really holds.
    const int32_t opacityBefore = keys[1]->GetNormalOpacity();

    // The centre of a key in panel coordinates, converted to the viewport position that the mouse
    // events need.
    const auto centre = [&](int32_t i) {
        const SPanelRect& r = panel->GetItem(i)->GetRect();
        return view->ToViewport(r.left + r.Width() / 2, r.top + r.Height() / 2);
    };
    QWidget* viewport = view->GetCanvas()->viewport();
    // The order of the clicks matters: the first selected key is the source, and the Shift click
    // adds the second as the target.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, centre(0));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, centre(1));
    ASSERT_EQ(view->GetLayout().GetSelection().size(), 2u);
    // The right click lands on a key that is already selected, so the menu is opened for the pair.
    QTest::mouseClick(viewport, Qt::RightButton, {}, centre(1));
    QMenu* menu = view->GetPopupMenu();
    ASSERT_NE(menu, nullptr);
    QAction* copy = nullptr;
    // findChildren searches all levels below the menu, and the command id in the action's data
    // identifies the entry. Actions without data are skipped, as an invalid variant would convert
    // to 0.
    for (QAction* action : menu->findChildren<QAction*>())
        if (action->data().isValid() && action->data().toUInt() == panel_command::kCopyStyle)
            copy = action;
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(copy->isEnabled());

    // The user checks only "Button Style".
    bool shown = false;
    SetSheetDialogRunner([&](QDialog& dialog) {
        auto* style = dynamic_cast<CDialog_CopyButtonStyle*>(&dialog);
        if (!style)
            return static_cast<int>(QDialog::Rejected);
        shown = true;
        style->show();
        // Clearing all boxes first makes the result independent of the mask the dialog started
        // with.
        style->CheckAll(false);
        style->Box(4)->setChecked(true);
        snapshot_test::Save(*style, "program-copy-style");
        style->accept();
        return style->result();
    });
    copy->trigger();
    // The runner holds references to locals of this test, so it is removed as soon as the command
    // has run.
    SetSheetDialogRunner(nullptr);
    EXPECT_TRUE(shown);
    EXPECT_EQ(keys[1]->GetStyle(), 9);
    EXPECT_EQ(keys[1]->GetNormalOpacity(), opacityBefore) << "opacity not checked";
    EXPECT_EQ(keys[2]->GetStyle(), 1) << "not selected";
    EXPECT_TRUE(m_Document->IsModified());

    // The checks go through the panel read back from the file, not through the keys changed above,
    // so they prove what was saved.
    SaveAndReload([&](CPanel& again) {
        EXPECT_EQ(again.GetItem(1)->GetKey(page, true)->GetStyle(), 9);
        EXPECT_EQ(again.GetItem(2)->GetKey(page, true)->GetStyle(), 1);
        EXPECT_EQ(again.GetItem(1)->GetKey(page, true)->GetNormalOpacity(), opacityBefore);
    });
}

// Runs the new keys command with a count of 2 and checks the number and place of the added items,
// first in the open panel and then in the one read back.
TEST_F(PanelDialogsProgramTest, TheNewKeysToolAddsKeysToStudioAAndTheSavedFileHoldsThem)
{
    CPanel* panel = m_Panel;
    CView_Panel* view = m_View;
    CFloatingWnd* frame = view->GetParentFrame();
    view->SelectTab(0);  // the layout tab
    // Pending events are processed before the layout mode is checked.
    editor_test::Drain();
    ASSERT_TRUE(view->GetLayout().IsLayoutMode());
    const int32_t before = panel->GetItemCount();
    // New keys of a panel that has keys go below it, from where they are dragged into place.

    SCommandState state;
    // The command must be both known to the frame and enabled: the return value tells the first,
    // state the second.
    ASSERT_TRUE(frame->OnUpdateCommand(panel_command::kToolNewKeys, state));
    ASSERT_TRUE(state.enabled);
    bool shown = false;
    SetSheetDialogRunner([&](QDialog& dialog) {
        auto* keys = dynamic_cast<CDialog_NewConsoleControls*>(&dialog);
        if (!keys)
            return static_cast<int>(QDialog::Rejected);
        shown = true;
        keys->show();
        keys->CountBox()->setValue(2);
        snapshot_test::Save(*keys, "program-new-buttons");
        keys->accept();
        return keys->result();
    });
    // The dialog runs inside this call, so the two keys exist when it returns.
    EXPECT_TRUE(frame->OnCommand(panel_command::kToolNewKeys));
    SetSheetDialogRunner(nullptr);
    EXPECT_TRUE(shown);
    ASSERT_EQ(panel->GetItemCount(), before + 2);
    // New items are appended, so the old count is the index of the first one. The rectangle is
    // copied by value to be compared again after the reload.
    const SPanelRect added = panel->GetItem(before)->GetRect();
    EXPECT_GT(added.Width(), 0);
    EXPECT_GE(added.top, CPanelLayout::kOrigin + panel->GetHeight()) << "below the panel";
    snapshot_test::Save(*frame, "program-new-keys-studio-a");

    SaveAndReload([&](CPanel& again) {
        ASSERT_EQ(again.GetItemCount(), before + 2);
        EXPECT_EQ(again.GetItem(before)->GetRect(), added);
    });
}

}  // namespace copy_style_program_test
