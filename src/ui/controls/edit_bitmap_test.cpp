/*
 * Synthetic mouse events go into the pixel editor, and the tests then read its model, so most
 * checks concern cells and layers rather than screen pixels. Each test calls Create first, because
 * the cell sizes that turn a cell into a mouse position depend on the form chosen there. A stroke
 * is one press, a move for each further cell and one release. After strokes or text changes the
 * tests call Redraw before they ask whether the picture is blank.
 */
#include "ui/controls/edit_bitmap.h"

#include <gtest/gtest.h>

#include <QTest>

#include "app/editor/editor_test_support.h"
#include "model/matrix.h"
#include "panels/button_bitmap.h"
#include "ui/controls/snapshot_test_support.h"

namespace edit_bitmap_test {

class EditBitmapTest : public ::testing::Test
{
protected:
    EditBitmapTest()
    {
        editor_test::App();
        m_Dialog.resize(400, 300);
        m_Dialog.show();
    }
    /// The centre of cell (x, y).
    QPoint At(int x, int y) const
    {
        // The small form has cells of 6 x 6 pixels, so At(5, 10) is (5 * 6 + 3, 10 * 6 + 3) = (33,
        // 63). The large form has cells of 4 x 5, so At(40, 5) is (162, 27).
        const CLcdPictureEditorModel& m = m_Editor.Model();
        return QPoint(x * m.CellWidth() + m.CellWidth() / 2, y * m.CellHeight() + m.CellHeight() / 2);
    }
    // The list must hold at least one cell, since cells[0] is read unconditionally. A single cell
    // gives a plain click with no moves.
    void Stroke(const std::vector<std::pair<int, int>>& cells, Qt::MouseButton button,
                Qt::KeyboardModifiers keys = Qt::NoModifier)
    {
        QTest::mousePress(&m_Editor, button, keys, At(cells[0].first, cells[0].second));
        for (size_t i = 1; i < cells.size(); ++i)
        {
            // QTest::mouseMove takes neither held buttons nor modifiers, so the move is built by
            // hand: NoButton as the trigger and the stroke's button as the held one. sendEvent
            // delivers it before returning, so the cells are handled in order.
            QMouseEvent move(QEvent::MouseMove, At(cells[i].first, cells[i].second),
                             m_Editor.mapToGlobal(At(cells[i].first, cells[i].second)), Qt::NoButton, button, keys);
            QCoreApplication::sendEvent(&m_Editor, &move);
        }
        QTest::mouseRelease(&m_Editor, button, keys, At(cells.back().first, cells.back().second));
    }

    // Members are constructed in declaration order, and Qt aborts when a QWidget is built without
    // a QApplication, so this must stay above the two widgets.
    QApplication& m_App = editor_test::App();  // before any widget
    // The dialog must also stay above the editor, which Create puts inside it: destruction runs in
    // reverse, so the child leaves before a parent that would otherwise delete it.
    QWidget m_Dialog;
    CControl_EditBitmap m_Editor;
};

TEST_F(EditBitmapTest, SizesOfBothForms)
{
    ASSERT_TRUE(m_Editor.Create(&m_Dialog, 10, 10, false));
    // 36 cells x 6 + 1 = 217 and 24 cells x 6 + 1 = 145; the extra pixel is the 1 in "1 + cells x
    // pixels".
    EXPECT_EQ(m_Editor.size(), QSize(217, 145));
    // A second Create on the same widget switches the form: 64 x 4 + 1 = 257 and 32 x 5 + 1 = 161.
    ASSERT_TRUE(m_Editor.Create(&m_Dialog, 10, 10, true));
    EXPECT_EQ(m_Editor.size(), QSize(257, 161));
}

TEST_F(EditBitmapTest, LeftStrokesPaintOneValueRightStrokesInvertOnce)
{
    ASSERT_TRUE(m_Editor.Create(&m_Dialog, 10, 10, false));
    CLcdPictureEditorModel& m = m_Editor.Model();
    Stroke({{2, 3}, {3, 3}, {4, 3}}, Qt::LeftButton);  // started dark: lights them
    EXPECT_EQ(m.Drawn(2, 3) + m.Drawn(3, 3) + m.Drawn(4, 3), 3);
    // The value is fixed by the first cell. (3, 3) is lit, so the whole stroke writes 0, and (5,
    // 3), dark before, stays dark instead of being inverted. (2, 3) is not crossed and keeps its
    // pixel.
    Stroke({{3, 3}, {4, 3}, {5, 3}}, Qt::LeftButton);  // started lit: erases what it crosses
    EXPECT_EQ(m.Drawn(2, 3), 1);
    EXPECT_EQ(m.Drawn(3, 3) + m.Drawn(4, 3) + m.Drawn(5, 3), 0);
    // Alternating row 5, then a right stroke across it and back.
    for (int x = 0; x < 6; ++x)
        if (x % 2 == 0)
            Stroke({{x, 5}}, Qt::LeftButton);
    // Columns 0, 2 and 4 are lit here. The stroke passes columns 4 and 3 twice; inverting on every
    // visit would restore them, so the pattern is fully reversed only if each pixel changes once.
    Stroke({{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {4, 5}, {3, 5}}, Qt::RightButton);
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(m.Drawn(x, 5), x % 2 == 0 ? 0 : 1) << x;
    EXPECT_TRUE(m.IsModified());
}

TEST_F(EditBitmapTest, ShiftHoldsTheStrokeOnItsRow)
{
    ASSERT_TRUE(m_Editor.Create(&m_Dialog, 10, 10, false));
    CLcdPictureEditorModel& m = m_Editor.Model();
    // From cell (5, 10): 3 cells right and 1 pixel up (engaging the lock), then up and right.
    const QPoint start = At(5, 10);
    QTest::mousePress(&m_Editor, Qt::LeftButton, Qt::ShiftModifier, start);
    // From (33, 63) the pointer ends at (57, 48), which is cell (9, 8). Without the lock the
    // stroke would climb through row 9 into row 8; with it, columns 5 to 9 are painted on row 10.
    for (const QPoint d : {QPoint(1, 0), QPoint(6, -1), QPoint(12, -4), QPoint(18, -9), QPoint(24, -15)})
    {
        QMouseEvent move(QEvent::MouseMove, start + d, m_Editor.mapToGlobal(start + d), Qt::NoButton, Qt::LeftButton,
                         Qt::ShiftModifier);
        QCoreApplication::sendEvent(&m_Editor, &move);
    }
    QTest::mouseRelease(&m_Editor, Qt::LeftButton, Qt::ShiftModifier, start + QPoint(24, -15));
    for (int x = 5; x <= 9; ++x)
        EXPECT_EQ(m.Drawn(x, 10), 1) << x;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 36; ++x)
            EXPECT_EQ(m.Drawn(x, y), 0) << x << "," << y;
    // The application keeps the last mouse event's modifiers: let go of Shift (a plain release
    // away from the picture) for the tests after this one.
    QTest::mouseRelease(&m_Dialog, Qt::LeftButton, Qt::NoModifier, QPoint(m_Dialog.width() - 1, m_Dialog.height() - 1));
}

TEST_F(EditBitmapTest, BlankLooksAtTheWholePicture)
{
    ASSERT_TRUE(m_Editor.Create(&m_Dialog, 10, 10, true));
    CLcdPictureEditorModel& m = m_Editor.Model();
    m_Editor.Redraw();
    EXPECT_TRUE(m.IsBlank());
    // Columns 36 to 63 exist only in the large form, so a blank test limited to 36 x 24 cells
    // would miss this pixel.
    Stroke({{40, 5}}, Qt::LeftButton);  // right of column 35
    m_Editor.Redraw();
    EXPECT_FALSE(m.IsBlank());
    // This stroke starts on a lit cell and so erases it, which leaves the pixel in row 28 as the
    // only one that can make the next check pass.
    Stroke({{40, 5}}, Qt::LeftButton);
    Stroke({{10, 28}}, Qt::LeftButton);  // below row 23
    m_Editor.Redraw();
    EXPECT_FALSE(m.IsBlank());
}

TEST_F(EditBitmapTest, TextsLayoutClearAndStore)
{
    ASSERT_TRUE(m_Editor.Create(&m_Dialog, 10, 10, true));
    CLcdPictureEditorModel& m = m_Editor.Model();
    m.SetNumberShown(true);
    EXPECT_TRUE(m.SetTexts(std::string("CAM"), std::string("12")));
    EXPECT_FALSE(m.SetTexts(std::string("CAM"), std::string("12"))) << "the same texts: no new layout";
    // Kept to compare after Clear, which must not lay the texts out again.
    const CLcdPictureEditorModel::SOffset first = m.GetOffset(0);
    m_Editor.Redraw();
    ASSERT_FALSE(m.IsBlank()) << "fonts-liberation draws the texts";
    int textPixels = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            textPixels += (m.Composite(x, y) & 8) ? 1 : 0;
    EXPECT_GT(textPixels, 20);
    Stroke({{1, 1}, {2, 1}}, Qt::LeftButton);
    m_Editor.Redraw();
    snapshot_test::Save(m_Editor, "lcd_editor");

    // The picture goes into a key picture and back.
    CMatrix root;
    // The unique_ptr takes over the raw pointer from Create. The matrix is declared first and so
    // outlives the picture made with its commissioner.
    std::unique_ptr<CAsset_LcdButtonBitmap> picture(
        CAsset_LcdButtonBitmap::Create(&root.GetCommissioner(), eeLcdPicture_64x32));
    ASSERT_NE(picture, nullptr);
    m.StoreInto(picture.get());
    EXPECT_EQ(picture->Pixels().pixels[1][1], 1);
    CControl_EditBitmap other;
    ASSERT_TRUE(other.Create(&m_Dialog, 10, 200, true));
    other.Model().LoadFrom(&picture->Pixels());
    EXPECT_EQ(other.Model().Drawn(1, 1), 1);

    // Clear: the drawn pixels go, the text layers come back.
    m_Editor.Clear();
    EXPECT_EQ(m.Drawn(1, 1), 0);
    EXPECT_FALSE(m.IsBlank());
    EXPECT_EQ(m.GetOffset(0), first) << "no new layout";

    // A layer dragged far away shows nothing of itself.
    m_Editor.SetMode(CLcdPictureEditorModel::eeMoveFirstLine);
    // -800 is 200 widths of the 4-pixel cell, far beyond the 64 columns of the picture.
    m.DragBy(-4 * 200, 0);
    m.SetNumberShown(false);
    m.DragBy(0, 0);
    int shown = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            shown += m.Composite(x, y) & 2 ? 1 : 0;
    EXPECT_EQ(shown, 0);
}

TEST_F(EditBitmapTest, ACopyTakesTheTextsAndTheNumberWithItsPixels)
{
    ASSERT_TRUE(m_Editor.Create(&m_Dialog, 10, 10, false));
    CLcdPictureEditorModel& m = m_Editor.Model();
    m.SetNumberShown(true);
    m.SetTexts(std::string("CAM"), std::nullopt);
    m.SetNumberText("7");
    Stroke({{1, 1}}, Qt::LeftButton);
    m_Editor.Redraw();
    // Without this check, two empty pictures would also compare as equal below.
    ASSERT_FALSE(m.IsBlank());

    // The copy is a bare model without a widget or a Create call, so whatever it shows must have
    // come through CopyFrom.
    CLcdPictureEditorModel copy;
    copy.CopyFrom(m);
    int differing = 0;
    // Cells are compared as lit or unlit, not by the layer bits that light them.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 36; ++x)
            differing += (copy.Composite(x, y) != 0) != (m.Composite(x, y) != 0) ? 1 : 0;
    EXPECT_EQ(differing, 0) << "texts, number and drawn pixels all came over";
    EXPECT_EQ(copy.Drawn(1, 1), 1);
}

}  // namespace edit_bitmap_test
