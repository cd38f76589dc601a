// The key picture dialogs in the running program on the example studio: "Edit Bitmap 64x32" from
// a key's menu in the panel editor of "Studio A", and the document command "System &Bilder"
// with its one window; each edit saved and found again after a restart.
#include "ui/dialogs/pictures/console_edit_bitmap_dialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/app_test_support.h"
#include "app/editor/editor_commands.h"
#include "app/editor/editor_document.h"
#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/main_frame.h"
#include "app/example_studio.h"
#include "document/matrix_document.h"
#include "model/matrix.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "ui/controls/edit_bitmap.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/pictures/key_picture_test_support.h"
#include "ui/dialogs/pictures/system_pictures_dialog.h"
#include "ui/panel_editor/panel_view.h"
#include "ui/views/view.h"

namespace key_picture_program_test {

using Cells = std::vector<std::pair<int, int>>;

// Starts the program on the example studio for each test and records every message box. A box is
// answered with Yes, so a test controls the outcome by what it does and checks the questions in
// m_Asked afterwards.
class KeyPictureProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An ASSERT inside a helper only leaves that helper; the wrapper makes its failure end
        // SetUp too.
        ASSERT_NO_FATAL_FAILURE(editor_test::StartOnTheExample(m_Home, m_Shell));
        Editor().Ui().SetBoxRunner([this](const SUserMessage& message, QMessageBox&) {
            m_Asked.push_back(message.text);
            return EMessageAnswer::Yes;
        });
        // A fixed frame keeps the views at a known size, whatever the desktop offers.
        CFloatingWnd::SetDefaultFrameRect(QRect(0, 0, 1100, 420));
        // A saved start: every change after it marks the document.
        ASSERT_TRUE(Document().OnSaveDocument(Document().GetPathName()));
        ASSERT_FALSE(Document().IsModified());
    }
    void TearDown() override
    {
        // The runners refer to locals of the test and to this fixture, so they are taken out
        // before the program stops and could ask something more.
        CDialog_ConsoleEditBitmap::SetRunner(nullptr);
        CFloatingWnd::SetDefaultFrameRect(std::nullopt);
        // SetUp may have failed before there was a shell, and after SaveAndRestart the program
        // runs without the editor, so both are checked before Editor() is used.
        if (m_Shell && m_Shell->Editor())
            Editor().Ui().SetBoxRunner(nullptr);
        editor_test::StopProgram(m_Shell);
        editor_test::Drain();
    }
    // Only valid while the shell has an editor, so not after SaveAndRestart.
    CEditorShell& Editor() { return static_cast<CEditorShell&>(*m_Shell->Editor()); }
    CMatrix_Document& Document() { return *m_Shell->Document(); }

    static CPanel* StudioA(CMatrix& root)
    {
        for (CPanel* panel : GetPanels(root))
            if (panel->GetName() == example_studio::kPanelName)
                return panel;
        return nullptr;
    }
    /// Saved, stopped and started again without the editor.
    void SaveAndRestart()
    {
        // Every pointer taken from the document before this call belongs to the stopped program.
        // Callers must look up panels, keys and pictures again afterwards.
        ASSERT_TRUE(Document().OnSaveDocument(Document().GetPathName()));
        ASSERT_EQ(editor_test::StopProgram(m_Shell), kExitClean);
        m_Shell = editor_test::MakeProgramShell(false);
        ASSERT_TRUE(m_Shell->InitInstance());
        ASSERT_NE(m_Shell->Document(), nullptr);
    }
    static bool AllLit(const LcdPixelBuffer& pixels, const Cells& cells)
    {
        // Looks at the listed cells only and says nothing of extra lit pixels, so the tests pair
        // it with an exact Lit count. A cell is (x, y), while the record is indexed [y][x].
        for (const auto& [x, y] : cells)
            if (!pixels.pixels[y][x])
                return false;
        return true;
    }

    editor_test::ScopedProgramHome m_Home;
    std::unique_ptr<CApplicationShell> m_Shell;
    std::vector<std::string> m_Asked;
};

// Runs the menu command twice on the same key, first cancelled and then accepted, so the accepted
// run starts from a key proven unchanged.
TEST_F(KeyPictureProgramTest, EditBitmapFromAKeysMenuDrawsTheKeysOwnPictureAndCancelChangesNothing)
{
    CPanel* panel = StudioA(Document().GetMatrix());
    ASSERT_NE(panel, nullptr);
    const std::vector<CPanel*> panels = GetPanels(Document().GetMatrix());
    // The panel's position in the list is also its offset from kMenuItemFirst; panel 2 would be
    // the command kMenuItemFirst + 2. The panel mode has to be chosen first for the item to mean a
    // panel.
    const auto index = static_cast<uint32_t>(std::find(panels.begin(), panels.end(), panel) - panels.begin());
    ASSERT_TRUE(GetEditorDocument().OnCommand(editor_command::kMenuModePanels));
    ASSERT_TRUE(GetEditorDocument().OnCommand(editor_command::kMenuItemFirst + index));
    CView_Panel* view = nullptr;
    // The assignment in the condition leaves `view` null when the last view is no panel view, so
    // the check below covers a search without a match.
    for (CView* each : GetDocumentViews(&Document()))
        if ((view = dynamic_cast<CView_Panel*>(each)))
            break;
    ASSERT_NE(view, nullptr);
    // The frame is shown and the events handled before the key's position is worked out, as the
    // click needs the final layout.
    view->GetParentFrame()->show();
    editor_test::Drain();
    ASSERT_EQ(view->GetLayout().GetPage(), 0);
    CPanel_Item* key = panel->GetItem(0);
    const SPanelRect& r = key->GetRect();
    // The key's rectangle is in panel coordinates and the click in viewport pixels, so the centre
    // is converted between them.
    const QPoint centre = view->ToViewport(r.left + r.Width() / 2, r.top + r.Height() / 2);
    // Right-clicks the key and triggers the command as a user would. False means that there was no
    // menu, no such entry or a disabled one; the runner installed at that time answers the dialog.
    const auto runEditBitmap = [&] {
        QTest::mouseClick(view->GetCanvas()->viewport(), Qt::RightButton, {}, centre);
        QMenu* menu = view->GetPopupMenu();
        QAction* entry = nullptr;
        // The entry is found by its command number. isValid matters because an action without data
        // would read as 0, a number that could be mistaken for a command.
        for (QAction* action : menu ? menu->findChildren<QAction*>() : QList<QAction*>{})
            if (action->data().isValid() && action->data().toUInt() == panel_command::kEditBitmap64)
                entry = action;
        if (!entry || !entry->isEnabled())
            return false;
        EXPECT_EQ(entry->text().toStdString(), "&Edit Bitmap 64x32");
        entry->trigger();
        editor_test::Drain();
        return true;
    };

    // Cancel: the document stays as saved.
    bool opened = false;
    // The assignment yields true and the negation turns it into false, so the one expression notes
    // that the dialog opened and cancels it.
    CDialog_ConsoleEditBitmap::SetRunner([&](CDialog_ConsoleEditBitmap&) { return !(opened = true); });
    ASSERT_TRUE(runEditBitmap()) << "the key of a signal offers its picture";
    EXPECT_TRUE(opened);
    EXPECT_FALSE(Document().IsModified());
    CPanel_Button* button = key->GetKey(0, false);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GetOwnPicture(1), nullptr);

    // OK with a picture of the key's own: three pixels and a frame line.
    const Cells cells{{10, 4}, {11, 4}, {12, 4}, {30, 20}};
    CDialog_ConsoleEditBitmap::SetRunner([&](CDialog_ConsoleEditBitmap& dialog) {
        dialog.show();
        // A click toggles the box, so it is only clicked when checked; otherwise it would switch
        // the default image on.
        if (dialog.GetUseDefault()->isChecked())
            dialog.GetUseDefault()->click();
        // Clear comes before the painting, so the four cells are all that is lit and the counts
        // below can be exact.
        dialog.GetClearButton()->click();
        key_picture_test::PaintCells(*dialog.GetEditor(), cells);
        snapshot_test::Save(dialog, "program_console_edit_bitmap");
        return true;
    });
    ASSERT_TRUE(runEditBitmap());
    auto* own = DynamicDowncast<CAsset_ButtonBitmap>(button->GetOwnPicture(1));
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(AllLit(*own->GetPixels(false), cells));
    EXPECT_EQ(key_picture_test::Lit(*own->GetPixels(false)), static_cast<int>(cells.size()));
    EXPECT_EQ(button->GetKeyPicture(nullptr, 1, 0), own) << "the key shows it";
    EXPECT_TRUE(Document().IsModified());
    // repaint draws at once, unlike update, so the snapshot already has the new key face.
    view->GetCanvas()->viewport()->repaint();
    snapshot_test::Save(*view->GetParentFrame(), "program_key_face_after_edit_bitmap");

    ASSERT_NO_FATAL_FAILURE(SaveAndRestart());
    // Found again from the new document; `panel`, `button` and `own` belong to the program before
    // the restart.
    CPanel* reloaded = StudioA(Document().GetMatrix());
    ASSERT_NE(reloaded, nullptr);
    CPanel_Button* again = reloaded->GetItem(0)->GetKey(0, false);
    ASSERT_NE(again, nullptr);
    auto* kept = DynamicDowncast<CAsset_ButtonBitmap>(again->GetOwnPicture(1));
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(AllLit(*kept->GetPixels(false), cells));
    EXPECT_EQ(key_picture_test::Lit(*kept->GetPixels(false)), static_cast<int>(cells.size()));
    // The message is only evaluated when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(m_Asked.empty()) << m_Asked.front();
}

// Follows one window from the menu through an edit to the question on closing, then opens a second
// one and leaves it open over the restart.
TEST_F(KeyPictureProgramTest, SystemBilderOpensOneWindowWhoseSavedEditSurvivesARestart)
{
    QAction* entry = editor_test::FindMenuEntry(editor_command::kSystemPictures);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text().toStdString(), "System &Bilder");
    ASSERT_TRUE(entry->isEnabled());
    entry->trigger();
    editor_test::Drain();
    CDialog_SystemPictures* window = FindSystemPictures(Document());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle().toStdString(), "System Pictures");
    EXPECT_FALSE(window->isModal());
    entry->trigger();
    editor_test::Drain();
    EXPECT_EQ(FindSystemPictures(Document()), window) << "the second call shows the same window";
    int windows = 0;
    // FindSystemPictures can only ever name one window, so the widgets are counted to catch a
    // duplicate it would not know of.
    for (QWidget* widget : QApplication::topLevelWidgets())
        windows += dynamic_cast<CDialog_SystemPictures*>(widget) ? 1 : 0;
    EXPECT_EQ(windows, 1);

    EXPECT_FALSE(window->GetEditor(0)->isEnabled());
    ASSERT_EQ(window->GetList()->topLevelItemCount(), 1);
    EXPECT_EQ(window->GetList()->topLevelItem(0)->text(0).toStdString(), "Screen Blank Icons");
    // Selecting the item sends itemSelectionChanged, which leads to OnRowChanged and enables both
    // editors.
    window->GetList()->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(window->GetEditor(0)->isEnabled());
    const Cells cells{{3, 3}, {4, 3}, {20, 12}};
    key_picture_test::PaintCells(*window->GetEditor(0), cells);
    snapshot_test::Save(*window, "program_system_pictures");
    // Painting alone asks nothing; the question belongs to the close below.
    EXPECT_TRUE(m_Asked.empty());
    window->close();
    // The window deletes itself on close, but only once the event loop gets to it, so the events
    // are handled before the search for it.
    editor_test::Drain();
    ASSERT_EQ(m_Asked.size(), 1u);
    EXPECT_EQ(m_Asked[0], "Save Changes to Picture?");
    EXPECT_EQ(FindSystemPictures(Document()), nullptr) << "the document forgot the closed window";
    EXPECT_TRUE(Document().IsModified());
    CAsset_SystemPicture* saved = Document().GetMatrix().GetSystemPicture(300);
    ASSERT_NE(saved, nullptr);
    ASSERT_NE(saved->GetFirst(), nullptr);
    // Only the upper editor was painted, so only the first half of the system picture may exist.
    EXPECT_EQ(saved->GetSecond(), nullptr);

    // A new window after the old one went.
    entry->trigger();
    editor_test::Drain();
    EXPECT_NE(FindSystemPictures(Document()), nullptr);

    ASSERT_NO_FATAL_FAILURE(SaveAndRestart());
    CAsset_SystemPicture* kept = Document().GetMatrix().GetSystemPicture(300);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(kept->GetFirst(), nullptr);
    EXPECT_TRUE(AllLit(*kept->GetFirst()->GetPixels(false), cells));
    EXPECT_EQ(key_picture_test::Lit(*kept->GetFirst()->GetPixels(false)), static_cast<int>(cells.size()));
}

}  // namespace key_picture_program_test
