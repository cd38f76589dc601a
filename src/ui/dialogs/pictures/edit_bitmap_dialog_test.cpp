/*
 * Checks the rules of "Edit Image" first on a bare editor model without widgets, then through the
 * real dialog. The dialog tests install a runner that plays the user: it clicks, paints and types,
 * and its return value stands for OK or Cancel. The pixels that come out are then stored twice to
 * show that the picture pool shares equal pictures.
 */
#include "ui/dialogs/pictures/edit_bitmap_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstring>

#include "app/editor/editor_test_support.h"
#include "document/matrix_document.h"
#include "model/matrix.h"
#include "ui/controls/edit_bitmap.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/pictures/key_picture_rules.h"
#include "ui/dialogs/pictures/key_picture_test_support.h"

namespace edit_bitmap_dialog_test {

using key_picture_test::Lit;
using key_picture_test::Pattern;

// Kinds 5 and -1 show that every kind except 1 ends in the 36 x 24 form rather than being refused.
TEST(EditBitmapControllerTest, TheSizeKindGivesTheFormAndThePictureIsLoaded)
{
    const struct
    {
        int32_t sizeKind;
        bool large;
        int width;
    } cases[] = {{1, true, 64}, {0, false, 36}, {5, false, 36}, {-1, false, 36}};
    for (const auto& c : cases)
    {
        // The start picture has the kind the form should get, 0 or 1, not the raw size kind; so
        // for 5 a kind 0 picture must come back unchanged.
        const LcdPixelBuffer start = Pattern(c.large ? 1 : 0, 3);
        CLcdPictureEditorModel editor;
        CEditBitmapController rules(editor, c.sizeKind, &start);
        EXPECT_EQ(rules.IsLarge(), c.large) << c.sizeKind;
        EXPECT_EQ(editor.PictureWidth(), c.width) << c.sizeKind;
        EXPECT_EQ(rules.GetEditTarget(), CEditBitmapController::eeTarget_Image) << c.sizeKind;
        const LcdPixelBuffer out = rules.GetPixels();
        EXPECT_EQ(out.kind, c.large ? 1 : 0) << c.sizeKind;
        EXPECT_EQ(Lit(out), Lit(start)) << c.sizeKind;
        // Equal counts could still hide moved pixels, so the whole record is compared as well.
        EXPECT_EQ(std::memcmp(out.Data(), start.Data(), LcdPixelBuffer::kBytes), 0) << c.sizeKind;
    }
    // No picture: a blank start.
    CLcdPictureEditorModel editor;
    CEditBitmapController rules(editor, 1, nullptr);
    EXPECT_EQ(Lit(rules.GetPixels()), 0);
}

TEST(EditBitmapControllerTest, EachTextLineAndRadioSetsItsEditTarget)
{
    CLcdPictureEditorModel editor;
    CEditBitmapController rules(editor, 1, nullptr);
    enum EAction
    {
        Radio,
        Line
    };
    const struct
    {
        EAction action;
        int which;
        const char* text;
        int target;
    } steps[] = {
        {Line, 1, "CAM", 1},  {Radio, 0, "", 0},   {Line, 2, "ONE", 2}, {Radio, 1, "", 1},
        {Radio, 2, "", 2},    {Radio, 3, "", 2},   {Radio, -1, "", 2},  {Line, 1, "CAM 2", 1},
        {Line, 3, "no", 1},
    };
    for (const auto& s : steps)
    {
        if (s.action == Radio)
            rules.SetEditTarget(s.which);
        else
            rules.OnLineEdited(s.which, s.text);
        EXPECT_EQ(rules.GetEditTarget(), s.target) << s.action << " " << s.which;
        // The target is kept in the editor's mode, not in the controller, so both must agree after
        // each step.
        EXPECT_EQ(editor.GetMode(), s.target) << s.action << " " << s.which;
    }
    EXPECT_EQ(rules.GetLine(1), "CAM 2");
    EXPECT_EQ(rules.GetLine(2), "ONE");
    EXPECT_GT(Lit(rules.GetPixels()), 20) << "the two lines are drawn into the picture";
}

TEST(EditBitmapControllerTest, ClearBlanksTheDrawnPicture)
{
    const LcdPixelBuffer start = Pattern(0, 2);
    CLcdPictureEditorModel editor;
    CEditBitmapController rules(editor, 0, &start);
    // Without lit pixels at the start the check after Clear would prove nothing. Pattern(0, 2)
    // lights every second of the 36 x 24 pixels, 432 of 864.
    ASSERT_GT(Lit(rules.GetPixels()), 0);
    rules.Clear();
    EXPECT_EQ(Lit(rules.GetPixels()), 0);
    EXPECT_TRUE(editor.IsBlank());
}

// Compares the number of top-level widgets before and after each test, so a dialog that is left
// behind fails the test that made it.
class EditBitmapDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor_test::App();
        m_TopLevel = QApplication::topLevelWidgets().size();
    }
    void TearDown() override
    {
        // The runner is static and its lambda refers to locals of the test, so it must not stay
        // installed after the test.
        CDialog_EditBitmap::SetRunner(nullptr);
        editor_test::Drain();
        EXPECT_EQ(QApplication::topLevelWidgets().size(), m_TopLevel);
    }
    qsizetype m_TopLevel = 0;
};

TEST_F(EditBitmapDialogTest, OkGivesTheDrawnPixelsCancelAndNobodyGiveNothing)
{
    editor_test::ScopedDocument document;
    CMatrix& root = document.Get().GetMatrix();
    CAsset_LcdButtonBitmap* start = CAsset_LcdButtonBitmap::Create(&root.GetCommissioner(), 1);
    start->SetPixels(Pattern(1, 4));
    // Pattern(1, 4) lights every fourth of the 64 x 32 pixels, 512 of 2048.
    const int startLit = Lit(start->Pixels());

    bool shown = false;
    CDialog_EditBitmap::SetRunner([&](CDialog_EditBitmap& dialog) {
        shown = true;
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Edit Image");
        EXPECT_TRUE(dialog.GetRadio(0)->isChecked());
        EXPECT_EQ(dialog.GetEditor()->Model().PictureWidth(), 64);
        EXPECT_EQ(dialog.GetClearButton()->text().toStdString(), "&Clear");
        dialog.show();
        // Cell (41, 20) is pixel 20 * 64 + 41 = 1321, which leaves 1 when divided by 4; the next
        // two leave 2 and 3. None is lit by the pattern, so each click adds a pixel.
        key_picture_test::PaintCells(*dialog.GetEditor(), {{41, 20}, {42, 20}, {43, 20}});  // dark in the start
        // Real key events are needed here, because the dialog listens to textEdited, which setText
        // does not send.
        QTest::keyClicks(dialog.GetLineEdit(2), "B");
        EXPECT_TRUE(dialog.GetRadio(2)->isChecked());
        EXPECT_EQ(dialog.GetEditor()->Model().GetMode(), 2);
        snapshot_test::Save(dialog, "CDialog_EditBitmap-edited");
        return true;
    });
    const std::optional<LcdPixelBuffer> edited = EditKeyBitmap(start, 1);
    ASSERT_TRUE(shown);
    ASSERT_TRUE(edited.has_value());
    EXPECT_EQ(edited->kind, 1);
    for (int x = 41; x <= 43; ++x)
        EXPECT_EQ(edited->pixels[20][x], 1) << x;
    // More than 515: the pattern's 512 and the three painted cells alone would not be enough, so
    // the "B" must have added pixels.
    EXPECT_GT(Lit(*edited), startLit + 3) << "the start, the three pixels and the line's text";

    // After OK the caller's holder takes it through the pool: an equal second picture is the same one.
    CAsset_SystemPicture holder(&root.GetCommissioner());
    CAsset_ButtonBitmap* stored = StoreEditedBitmap(root, &root.GetCommissioner(), holder.Second(), 1, *edited);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(holder.GetSecond(), stored);
    EXPECT_NE(DynamicDowncast<CAsset_LcdButtonBitmap_64x32>(stored), nullptr);
    // The same pixels go into the other half of the holder and must give the same pointer, not a
    // second equal picture.
    EXPECT_EQ(StoreEditedBitmap(root, &root.GetCommissioner(), holder.First(), 1, *edited), stored);
    holder.First() = nullptr;
    holder.Second() = nullptr;

    // The picture is changed before the Cancel, so this also shows that edits made in a cancelled
    // dialog do not come out.
    CDialog_EditBitmap::SetRunner([](CDialog_EditBitmap& dialog) {
        dialog.GetClearButton()->click();
        return false;
    });
    EXPECT_FALSE(EditKeyBitmap(start, 1).has_value());
    CDialog_EditBitmap::SetRunner(nullptr);
    EXPECT_FALSE(EditKeyBitmap(start, 0).has_value()) << "offscreen, nobody answers: Cancel";
}

}  // namespace edit_bitmap_dialog_test
