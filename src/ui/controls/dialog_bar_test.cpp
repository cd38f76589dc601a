/*
 * Checks the floating palette through its public interface: the grid and wrap states after a
 * column change, the commands sent by real mouse clicks, and the tips. Two palettes are built, one
 * with a handler and one with an empty one, and a snapshot of each is saved.
 */
#include "ui/controls/dialog_bar.h"

#include <gtest/gtest.h>

#include <QGridLayout>
#include <QTest>
#include <QToolButton>

#include "app/editor/editor_test_support.h"
#include "ui/controls/snapshot_test_support.h"

namespace dialog_bar_test {

TEST(PaletteBarTest, ButtonsCarryTheirCommandsPicturesAndTipsInTheGivenColumns)
{
    editor_test::App();
    // Declared before the palette, so it outlives the handler that refers to it.
    std::vector<uint32_t> clicked;
    CPaletteBar palette("Tools", kPaletteWallTools, [&clicked](uint32_t command) { clicked.push_back(command); },
                        nullptr);
    EXPECT_EQ(palette.GetColumns(), 2) << "two columns until the frame says";
    ASSERT_EQ(palette.GetButtonCount(), 6);
    const QMargins margins = palette.layout()->contentsMargins();
    EXPECT_EQ(margins, QMargins(5, 5, 5, 5));
    palette.SetColumns(3);
    // Six buttons in threes: the third and the sixth end their rows, which gives the two rows
    // checked below.
    EXPECT_EQ(palette.GetWrapStates(), std::vector<bool>({false, false, true, false, false, true}));
    auto* grid = static_cast<QGridLayout*>(palette.layout());
    EXPECT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(grid->columnCount(), 3);
    for (int i = 0; i < palette.GetButtonCount(); ++i)
    {
        QToolButton* button = palette.GetButton(i);
        EXPECT_FALSE(button->icon().isNull()) << i;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The buttons were clicked in index order, so this also fixes the order of the commands.
    EXPECT_EQ(clicked, std::vector<uint32_t>({22920, 22921, 22922, 22923, 22924, 22912}));
    EXPECT_EQ(palette.GetButton(5)->toolTip(), "Under Monitor Display");
    // The editor's tip shows it (escaped HTML, after its own 700 ms wait), not Qt's.
    EXPECT_EQ(palette.ToolTip().TipText(palette.GetButton(5)), "Under Monitor Display");
    EXPECT_EQ(palette.ToolTip().WaitInterval(), 700);
    palette.show();
    snapshot_test::Save(palette, "palette_wall_tools");

    CPaletteBar keys("Buttons", kPaletteButtons, {}, nullptr);
    keys.SetColumns(3);
    EXPECT_EQ(keys.GetButtonCount(), 57);
    // 57 buttons in three columns fill exactly 19 rows.
    EXPECT_EQ(static_cast<QGridLayout*>(keys.layout())->rowCount(), 19);
    keys.show();
    snapshot_test::Save(keys, "palette_buttons");
}

}  // namespace dialog_bar_test
