/*
 * Checks the choice between a key's own picture and the shared one at three levels: the controller
 * alone, the panel's edit command with a prepared answer, and the real dialog driven through its
 * runner. Pictures are told apart by their pattern step: 5 is the shared Take picture, 3 and 7 are
 * own pictures, and 9 is what a case draws. The fixture sets up the shared picture, and the dialog
 * fixture adds the application and a count of top-level widgets.
 */
#include "ui/dialogs/pictures/console_edit_bitmap_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <cstring>

#include "app/editor/editor_test_support.h"
#include "panels/model/key_function.h"
#include "panels/model/panel_button.h"
#include "ui/controls/edit_bitmap.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/pictures/key_picture_test_support.h"
#include "ui/panel_editor/panel_layout_test_support.h"

namespace console_edit_bitmap_test {

using key_picture_test::Lit;
using key_picture_test::Pattern;
namespace pc = panel_command;

// Compares the whole buffer byte by byte, so a single differing pixel makes it false.
bool SamePixels(const LcdPixelBuffer& a, const LcdPixelBuffer& b)
{
    return std::memcmp(a.Data(), b.Data(), LcdPixelBuffer::kBytes) == 0;
}

// Gives null both for a component that is not a button bitmap and for a bitmap without pixels, so
// the cases can test for "no picture" with one check.
const LcdPixelBuffer* PixelsOf(CMatrix_Component* picture)
{
    auto* bitmap = DynamicDowncast<CAsset_ButtonBitmap>(picture);
    return bitmap ? bitmap->GetPixels(false) : nullptr;
}

/// A panel of three keys (a Take key, a generic key, a Mimic key) on one page; the panel's
/// default picture of Take and the pictures the cases give.
class ConsolePictureTest : public panel_layout_test_support::PanelLayoutTest
{
protected:
    void SetUp() override
    {
        m_Panel = MakePanel(3, 1);
        m_Layout.SetPage(0);
        const int32_t functions[] = {eeKey_Take, eeKey_Generic, eeKey_Mimic};
        for (int32_t i = 0; i < 3; ++i)
            m_Panel->GetItem(i)->SetFunction(0, functions[i]);
        // The panel's picture slots are indexed by the distance from eeKey_Blank, not by the
        // function value itself. SharedTake reads the same slot back.
        m_Panel->SetPicture(eeKey_Take - eeKey_Blank, Picture(1, 5));
    }
    CPanel_Button* Key(int32_t i) { return m_Panel->GetItem(i)->GetKey(0, true); }
    CAsset_LcdButtonBitmap* Picture(int32_t kind, int step)
    {
        CAsset_LcdButtonBitmap* picture = CAsset_LcdButtonBitmap::Create(&m_Root.GetCommissioner(), kind);
        picture->SetPixels(Pattern(kind, step));
        return picture;
    }
    CMatrix_Component* SharedTake() const { return m_Panel->GetPicture(eeKey_Take - eeKey_Blank); }

    CPanel* m_Panel = nullptr;
};

TEST_F(ConsolePictureTest, TheStartStateOfAKeyWithItsOwnPictureOnlyADefaultOneAndTheGenericKey)
{
    // Step 7 stays on the generic key until the last case removes it, so the order of the table
    // rows matters.
    Key(1)->SetOwnPicture(1, Picture(1, 7));
    const struct
    {
        const char* what;
        int32_t key;
        bool own;
        bool customShown;
        bool defaultAvailable;
        bool customAllowed;
        bool useDefaultEnabled;
        bool useDefaultChecked;
        int shownStep;  // the pattern the editor shows (0: blank)
    } cases[] = {
        {"own picture", 0, true, true, true, true, true, false, 3},
        {"only the default", 0, false, false, true, true, true, true, 5},
        {"generic key with its own", 1, true, true, false, false, false, false, 7},
        {"generic key without", 1, false, false, false, false, false, true, 0},
    };
    for (const auto& c : cases)
    {
        // Key 0 is set again for each of its rows: the first gives it step 3, the second takes the
        // picture away so that only the shared step 5 is left.
        if (c.key == 0)
            Key(0)->SetOwnPicture(1, c.own ? Picture(1, 3) : nullptr);
        if (c.key == 1 && !c.own)
            Key(1)->SetOwnPicture(1, nullptr);
        const SConsolePictureStart start = ConsolePictureStartOf(*Key(c.key), 1);
        EXPECT_EQ(start.custom.has_value(), c.own) << c.what;
        CLcdPictureEditorModel visible;
        CConsoleEditBitmapController rules(visible, start);
        EXPECT_TRUE(rules.IsLarge()) << c.what;
        EXPECT_EQ(rules.IsCustomShown(), c.customShown) << c.what;
        EXPECT_EQ(rules.IsDefaultAvailable(), c.defaultAvailable) << c.what;
        EXPECT_EQ(rules.IsCustomAllowed(), c.customAllowed) << c.what;
        EXPECT_EQ(rules.IsUseDefaultEnabled(), c.useDefaultEnabled) << c.what;
        EXPECT_EQ(rules.IsUseDefaultCheckedAtStart(), c.useDefaultChecked) << c.what;
        // Repeats the call the dialog makes when it opens. It must not swap anything: the box is
        // checked only when no own picture is shown, so neither branch of OnUseDefault applies.
        rules.OnUseDefault(rules.IsUseDefaultCheckedAtStart());
        EXPECT_EQ(rules.GetImageLabel(), std::string(c.useDefaultChecked ? "Image: Default" : "Image: User defined"))
            << c.what;
        EXPECT_EQ(rules.IsCopyDefaultShown(), !c.useDefaultChecked) << c.what;
        const LcdPixelBuffer shown = rules.GetPixels();
        // Step 0 stands for an empty editor, which is checked by counting lit pixels instead of
        // comparing with a pattern.
        if (c.shownStep)
        {
            EXPECT_TRUE(SamePixels(shown, Pattern(1, c.shownStep))) << c.what;
        }
        else
        {
            EXPECT_EQ(Lit(shown), 0) << c.what;
        }
    }
}

TEST_F(ConsolePictureTest, UseDefaultSwapsThePicturesAndCopyDefaultFillsTheCustomOne)
{
    // Without its own picture: the default shows; unticked, an empty custom picture; Copy fills it.
    CLcdPictureEditorModel visible;
    CConsoleEditBitmapController rules(visible, ConsolePictureStartOf(*Key(0), 1));
    // The default picture is already in the editor, so this call leaves the pixels alone. The next
    // one does the first real swap and brings in the custom copy, which is still blank.
    rules.OnUseDefault(true);
    EXPECT_TRUE(SamePixels(rules.GetPixels(), Pattern(1, 5)));
    rules.OnUseDefault(false);
    EXPECT_TRUE(rules.IsCustomShown());
    EXPECT_EQ(Lit(rules.GetPixels()), 0);
    rules.OnCopyDefault();
    EXPECT_TRUE(SamePixels(rules.GetPixels(), Pattern(1, 5)));
    // The copy must reach both the editor and the custom copy behind it, so both are compared with
    // step 5.
    EXPECT_TRUE(SamePixels(rules.GetCustomCopy().GetPixels(), Pattern(1, 5)));
    // A change of the custom picture is kept while the default one shows.
    rules.Clear();
    rules.OnUseDefault(true);
    EXPECT_TRUE(SamePixels(rules.GetPixels(), Pattern(1, 5)));
    rules.OnUseDefault(false);
    EXPECT_EQ(Lit(rules.GetPixels()), 0) << "the cleared custom picture comes back";
}

TEST_F(ConsolePictureTest, EditBitmapFollowsTheKeyAndItsOkChangesTheKeysOrTheSharedPicture)
{
    // Key 2 is the Mimic key and key 0 the Take key. Key 0 stays selected for every command
    // further down.
    m_Layout.Select(m_Panel->GetItem(2), false, false);
    EXPECT_FALSE(m_Layout.CommandState(pc::kEditBitmap64)->enabled) << "a Mimic key has no picture to edit";
    m_Layout.Select(m_Panel->GetItem(0), false, false);
    EXPECT_TRUE(m_Layout.CommandState(pc::kEditBitmap64)->enabled);
    EXPECT_TRUE(m_Layout.CommandState(pc::kEditBitmap36)->enabled);
    // The pointer is kept to show that a cancelled edit leaves the very same picture object in the
    // slot, not just equal pixels.
    CMatrix_Component* shared = SharedTake();

    // Cancel: nothing changes.
    EXPECT_FALSE(m_Layout.OnCommand(pc::kEditBitmap64));
    // The host records each request for the picture dialog, and the 64 command must ask for size
    // kind 1.
    ASSERT_EQ(m_Host.picturesAsked.size(), 1u);
    EXPECT_EQ(m_Host.picturesAsked[0].sizeKind, 1);
    EXPECT_EQ(Key(0)->GetOwnPicture(1), nullptr);
    EXPECT_EQ(SharedTake(), shared);

    enum EChoice
    {
        Pixels,
        Cleared,
        Shared
    };
    const struct
    {
        const char* what;
        EChoice choice;
        bool ownBefore;
        int ownStepAfter;     // 0: no own picture
        int sharedStepAfter;  // 0: none
    } cases[] = {
        {"OK with pixels", Pixels, false, 9, 5},
        {"OK after clear", Cleared, true, 0, 5},
        {"OK with change-shared", Shared, true, 0, 9},
    };
    for (const auto& c : cases)
    {
        // Both pictures are put back for each case, because the previous one has changed them
        // through the command.
        m_Panel->SetPicture(eeKey_Take - eeKey_Blank, Picture(1, 5));
        Key(0)->SetOwnPicture(1, c.ownBefore ? Picture(1, 3) : nullptr);
        CLcdPictureEditorModel visible;
        CConsoleEditBitmapController rules(visible, ConsolePictureStartOf(*Key(0), 1));
        rules.OnUseDefault(rules.IsUseDefaultCheckedAtStart());
        if (c.choice == Shared)
            rules.OnUseDefault(true);
        // This key starts without an own picture, so the box is checked. Unticking it makes the
        // edit go to the key and not to the shared picture.
        if (c.choice == Pixels)
            rules.OnUseDefault(false);
        rules.Clear();
        const LcdPixelBuffer drawn = Pattern(1, 9);
        // The pixels go straight into the model the controller was built on, so GetEdit sees them
        // as if they had been drawn. Without them the editor stays blank after Clear, and the edit
        // counts as cleared.
        if (c.choice != Cleared)
            visible.LoadFrom(&drawn);
        // The host hands this edit to the command as the dialog's answer, so no window is needed.
        m_Host.pictureEdit = rules.GetEdit();
        EXPECT_EQ(m_Host.pictureEdit->cleared, c.choice == Cleared) << c.what;
        EXPECT_EQ(m_Host.pictureEdit->changeShared, c.choice == Shared)
            << c.what;
        ASSERT_TRUE(m_Layout.OnCommand(pc::kEditBitmap64)) << c.what;
        const LcdPixelBuffer* own = PixelsOf(Key(0)->GetOwnPicture(1));
        EXPECT_EQ(own != nullptr, c.ownStepAfter != 0) << c.what;
        if (own && c.ownStepAfter)
        {
            EXPECT_TRUE(SamePixels(*own, Pattern(1, c.ownStepAfter))) << c.what;
        }
        const LcdPixelBuffer* sharedPixels = PixelsOf(SharedTake());
        EXPECT_EQ(sharedPixels != nullptr, c.sharedStepAfter != 0) << c.what;
        if (sharedPixels && c.sharedStepAfter)
        {
            EXPECT_TRUE(SamePixels(*sharedPixels, Pattern(1, c.sharedStepAfter))) << c.what;
        }
    }
    // A cleared shared picture leaves the slot empty.
    Key(0)->SetOwnPicture(1, nullptr);
    // With no own picture the editor starts on the shared one, so Clear blanks that picture and
    // the edit carries both changeShared and cleared.
    CLcdPictureEditorModel visible;
    CConsoleEditBitmapController rules(visible, ConsolePictureStartOf(*Key(0), 1));
    rules.OnUseDefault(true);
    rules.Clear();
    m_Host.pictureEdit = rules.GetEdit();
    ASSERT_TRUE(m_Host.pictureEdit->changeShared && m_Host.pictureEdit->cleared);
    ASSERT_TRUE(m_Layout.OnCommand(pc::kEditBitmap64));
    EXPECT_EQ(SharedTake(), nullptr);
}

class ConsoleEditBitmapDialogTest : public ConsolePictureTest
{
protected:
    // The application comes first because Qt needs one before any widget is built. The widgets are
    // counted before a case opens its dialog.
    void SetUp() override
    {
        editor_test::App();
        m_TopLevel = QApplication::topLevelWidgets().size();
        ConsolePictureTest::SetUp();
    }
    void TearDown() override
    {
        // The runner outlives the test and may hold references to its local variables, so it is
        // emptied even when a case stops early at an ASSERT.
        CDialog_ConsoleEditBitmap::SetRunner(nullptr);
        editor_test::Drain();
        // An equal count shows that no dialog was left behind.
        EXPECT_EQ(QApplication::topLevelWidgets().size(), m_TopLevel);
    }
    qsizetype m_TopLevel = 0;
};

TEST_F(ConsoleEditBitmapDialogTest, TheBoxAndTheCopyButtonSwapThePicturesTheLabelAndTheButton)
{
    bool shown = false;
    // Runs in place of a person while Run waits, and its return value decides the outcome: true
    // stands for OK.
    CDialog_ConsoleEditBitmap::SetRunner([&](CDialog_ConsoleEditBitmap& dialog) {
        shown = true;
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Edit Image");
        EXPECT_TRUE(dialog.GetUseDefault()->isEnabled());
        EXPECT_TRUE(dialog.GetUseDefault()->isChecked()) << "the key has no own picture";
        EXPECT_EQ(dialog.GetImageLabel()->text().toStdString(), "Image: Default");
        EXPECT_TRUE(dialog.GetCopyDefault()->isHidden());
        EXPECT_EQ(dialog.GetClearButton()->text().toStdString(), "Clear");
        dialog.show();
        // click() emits clicked as a user would, so the dialog's own handlers run. The box goes
        // from checked to unchecked and the blank custom picture appears.
        dialog.GetUseDefault()->click();
        EXPECT_EQ(dialog.GetImageLabel()->text().toStdString(), "Image: User defined");
        EXPECT_FALSE(dialog.GetCopyDefault()->isHidden());
        EXPECT_EQ(Lit(dialog.Controller().GetPixels()), 0);
        dialog.GetCopyDefault()->click();
        EXPECT_TRUE(SamePixels(dialog.Controller().GetPixels(), Pattern(1, 5)));
        key_picture_test::PaintCells(*dialog.GetEditor(), {{1, 10}, {2, 10}, {3, 10}});
        snapshot_test::Save(dialog, "CDialog_ConsoleEditBitmap-edited");
        return true;
    });
    const std::optional<SKeyPictureEdit> edit = CDialog_ConsoleEditBitmap::Run(ConsolePictureStartOf(*Key(0), 1));
    ASSERT_TRUE(shown);
    ASSERT_TRUE(edit.has_value());
    EXPECT_FALSE(edit->changeShared);
    EXPECT_FALSE(edit->cleared);
    EXPECT_EQ(edit->size, 1);
    // The edit holds the copied step 5 pattern plus the three painted cells, which shows that both
    // the copy and the drawing reached the result.
    EXPECT_EQ(Lit(edit->pixels), Lit(Pattern(1, 5)) + 3);
    CDialog_ConsoleEditBitmap::SetRunner(nullptr);
    EXPECT_FALSE(CDialog_ConsoleEditBitmap::Run(ConsolePictureStartOf(*Key(0), 0)).has_value())
        << "offscreen, nobody answers: Cancel";
}

}  // namespace console_edit_bitmap_test
