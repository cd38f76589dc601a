// "Special Commands" in the running program: a key of Studio A in the example, the command from
// the key's context menu, the configuration saved and read back with the key's new text.

#include <gtest/gtest.h>

#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>

#include "panels/model/panel_button.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/panels/panel_dialogs_program_test_support.h"
#include "ui/dialogs/panels/key_extra_commands_dialog.h"
#include "ui/panel_editor/panel_layout.h"

namespace key_extra_commands_program_test {

using panel_dialogs_program_test::PanelDialogsProgramTest;

// Drives the command from mouse click to saved configuration. A key is given a known text, its
// context menu is opened with real clicks, and the menu entry is triggered while a runner answers
// the dialog in place of a user. The new text is then checked twice: on the live key, and on the
// key read back after the program has ended.
TEST_F(PanelDialogsProgramTest, AKeysSpecialCommandsAreEditedFromItsMenuAndTheSavedFileKeepsThem)
{
    CPanel* panel = m_Panel;
    CView_Panel* view = m_View;
    const int32_t page = view->GetLayout().GetPage();
    ASSERT_GE(page, 0);
    CPanel_Button* button = panel->GetItem(2)->GetOrCreateKey(page);
    button->SetSpecialCommands("before");
    const SPanelRect& r = panel->GetItem(2)->GetRect();
    const QPoint centre = view->ToViewport(r.left + r.Width() / 2, r.top + r.Height() / 2);
    QWidget* viewport = view->GetCanvas()->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, centre);
    QTest::mouseClick(viewport, Qt::RightButton, {}, centre);
    QMenu* menu = view->GetPopupMenu();
    ASSERT_NE(menu, nullptr);
    QAction* entry = nullptr;
    // The entry is found by its command number, which leaves its text to be checked separately. An
    // action without data would convert to 0, so validity is tested first.
    for (QAction* action : menu->findChildren<QAction*>())
        if (action->data().isValid() && action->data().toUInt() == panel_command::kSpecialCommands)
            entry = action;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text().toStdString(), "Special Commands");
    ASSERT_TRUE(entry->isEnabled());

    std::string shown;
    // The runner captures `shown` by reference, so it must be removed before that string goes out
    // of scope. A dialog of another type is rejected, which leaves `shown` empty and fails the
    // check below.
    SetSheetDialogRunner([&](QDialog& dialog) {
        auto* commands = dynamic_cast<CDialog_SpecialCommands*>(&dialog);
        if (!commands)
            return static_cast<int>(QDialog::Rejected);
        shown = commands->UpEdit()->toPlainText().toStdString();
        commands->show();
        commands->UpEdit()->setPlainText("Take\nLock");
        commands->DownEdit()->setPlainText("Preview");
        snapshot_test::Save(*commands, "program-special-commands");
        commands->accept();
        return commands->result();
    });
    entry->trigger();
    SetSheetDialogRunner(nullptr);
    EXPECT_EQ(shown, "before");
    EXPECT_EQ(button->GetSpecialCommands(), "Take\rLock\nPreview");
    EXPECT_TRUE(m_Document->IsModified());

    // This ends the program, so `button`, `panel` and `view` must not be used from here on; the
    // check takes only the page number along.
    SaveAndReload([&](CPanel& again) {
        CPanel_Button* saved = again.GetItem(2)->GetKey(page, true);
        ASSERT_NE(saved, nullptr);
        EXPECT_EQ(saved->GetSpecialCommands(), "Take\rLock\nPreview");
    });
}

}  // namespace key_extra_commands_program_test
