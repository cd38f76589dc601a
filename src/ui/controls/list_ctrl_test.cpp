/*
 * Checks the Qt-free list rules with plain numbers, then runs the two list widgets on a live
 * application. The widget tests send a real mouse click, grab the drawn picture and pass a
 * callback that picks a menu action in place of a person, so no popup has to be answered. Sizes
 * that depend on font or style are read back from the widget and not written as constants.
 */
#include "ui/controls/list_ctrl.h"

#include <gtest/gtest.h>

#include <QTest>

#include "app/editor/editor_test_support.h"
#include "ui/controls/snapshot_test_support.h"

namespace list_ctrl_test {

TEST(ListRulesTest, WidthsFramesAndOrder)
{
    // 301 - 200 leaves 101, split into 50 and 51, so the odd pixel goes to the second column and
    // none is lost.
    EXPECT_EQ(FitTwoColumnWidths(301, 200, false, 17), (std::pair<int, int>{50, 51}));
    EXPECT_EQ(FitColumnWidth(300, 100, true, 17), 183);
    EXPECT_EQ(FitColumnWidth(100, 300, false, 17), -200) << "no lower bound";
    struct Case
    {
        bool selected, focused;
        int column, current;
        bool drawnSelected;
    };
    // The current cell loses its highlight only when the row is selected and focused and the
    // columns match. The fourth case has no current column (-1), so the whole row stays
    // highlighted.
    const Case cases[] = {{true, true, 2, 2, false}, {true, true, 1, 2, true}, {true, false, 2, 2, true},
                          {true, true, 2, -1, true}, {false, true, 2, 2, false}};
    for (const Case& c : cases)
        EXPECT_EQ(CellDrawnSelected(c.selected, c.focused, c.column, c.current), c.drawnSelected);
    EXPECT_EQ(FocusFrameKind(-1, false), EFocusFrame::Platform);
    EXPECT_EQ(FocusFrameKind(-1, true), EFocusFrame::Row);
    EXPECT_EQ(FocusFrameKind(2, false), EFocusFrame::Cell);
    // The edges are left, top, right, bottom. With grid lines the bottom drops from 40 to 39, and
    // the left moves from 100 to 101 unless the cell is in the first column.
    const SScreenRect row{0, 20, 300, 40}, cell{100, 20, 200, 40};
    EXPECT_EQ(FocusFrameRect(EFocusFrame::Row, row, cell, true, false, 1), (SScreenRect{0, 20, 300, 39}));
    EXPECT_EQ(FocusFrameRect(EFocusFrame::Cell, row, cell, true, false, 1), (SScreenRect{101, 20, 200, 39}));
    EXPECT_EQ(FocusFrameRect(EFocusFrame::Cell, row, cell, true, true, 1), (SScreenRect{100, 20, 200, 39}));
    EXPECT_EQ(FocusFrameRect(EFocusFrame::Cell, row, cell, false, false, 1), cell);
    EXPECT_EQ(KeyboardMenuPoint({10, 20, 30, 40}), (std::pair<int, int>{25, 36}));
    // Natural order compares the digits as numbers, 2 before 10; plain character order would put
    // "item10" first.
    EXPECT_LT(CompareFirstColumnText("item2", "item10"), 0);
    EXPECT_LT(CompareFirstColumnText("", "a"), 0);
}

/// A list view with a menu of two commands.
class CMenuList final : public CListViewEx
{
public:
    QMenu* GetContextMenu(QMenu& menu, int row) override
    {
        // Records the row of each request, so a test can check both which row was asked for and
        // how often.
        asked.push_back(row);
        menu.addAction("Properties")->setData(23585);
        menu.addAction("Delete")->setData(57635);
        return &menu;
    }
    std::vector<int> asked;
};

TEST(ListCtrlTest, OperationsOnRowsAndColumns)
{
    // Qt needs its application object before the first widget is constructed.
    editor_test::App();
    CListCtrlEx list;
    list.resize(400, 200);
    EXPECT_EQ(list.InsertColumnAutoWidth("Name", 0), 0);
    // Index 5 lies past the end of a list with one column, so the new column lands at index 1.
    EXPECT_EQ(list.InsertColumnAutoWidth("Label", 5), 1) << "appended";
    EXPECT_EQ(list.InsertColumnAutoWidth("Type", 2, Qt::AlignRight), 2);
    EXPECT_EQ(list.columnWidth(0), QFontMetrics(list.font()).horizontalAdvance("Name") + 15);
    for (const char* name : {"item10", "item2", "", "Item3"})
    {
        // rowCount() is read before the insertion, so the data runs from 1000 for "item10" to 1003
        // for "Item3".
        const int row = list.InsertItemWithData(list.rowCount(), name, 1000 + list.rowCount());
        list.SetSubItemText(row, 1, QString("L%1").arg(row));
    }
    EXPECT_EQ(list.FindItemByData(1002), 2);
    EXPECT_EQ(list.FindItemByData(7), -1);
    list.SortByFirstColumnText();
    std::vector<QString> order;
    for (int r = 0; r < list.rowCount(); ++r)
        order.push_back(list.item(r, 0)->text());
    // "Item3" sorts between "item2" and "item10", so case is ignored; by character code its
    // capital would come before both.
    EXPECT_EQ(order, (std::vector<QString>{"", "item2", "Item3", "item10"}));
    // "item10" was inserted as row 0 and labelled L0; finding that label in row 3 shows that the
    // sort moves whole rows.
    EXPECT_EQ(list.item(3, 1)->text(), "L0") << "rows keep their cells";
    list.SelectSingleItem(2);
    EXPECT_EQ(list.GetFirstSelectedItem(), 2);
    list.SelectSingleItem(-1);
    EXPECT_EQ(list.GetFirstSelectedItem(), -1);
    list.show();
    list.setColumnWidth(0, 100);
    list.setColumnWidth(1, 100);
    list.setColumnWidth(2, 100);
    const int client = list.viewport()->width();
    list.FitTwoColumnsToClient(1, 2, false);
    EXPECT_EQ(list.columnWidth(1) + list.columnWidth(2), client - 100);
    // The halves are rest / 2 and the remainder, so they differ by one pixel at most.
    EXPECT_LE(std::abs(list.columnWidth(1) - list.columnWidth(2)), 1);
    QRect r;
    EXPECT_TRUE(list.GetSubItemRect(0, 1, r));
    EXPECT_FALSE(list.GetSubItemRect(9, 1, r));
    list.DeleteAllColumns();
    EXPECT_EQ(list.columnCount(), 0);
}

TEST(ListCtrlTest, CurrentCellFrameAndContextMenu)
{
    editor_test::App();
    CMenuList list;
    list.resize(400, 200);
    for (const char* h : {"Name", "Label", "Type"})
        list.InsertColumnAutoWidth(h, list.columnCount());
    for (int i = 0; i < 4; ++i)
    {
        list.InsertItemWithData(i, QString("Signal %1").arg(i), i);
        list.SetSubItemText(i, 1, "Label");
        list.SetSubItemText(i, 2, "Video");
    }
    list.show();
    EXPECT_FALSE(list.FocusFrame(0).has_value()) << "no current column, no grid: the platform's focus";
    QRect cell;
    ASSERT_TRUE(list.GetSubItemRect(1, 2, cell));
    // One click has to set both halves of the current cell: the column kept by the list base and
    // Qt's current row.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(list.GetCurrentColumn(), 2);
    EXPECT_EQ(list.currentIndex().row(), 1);
    ASSERT_TRUE(list.FocusFrame(1).has_value());
    EXPECT_EQ(*list.FocusFrame(1), cell);
    const QImage shot = list.grab().toImage();
    snapshot_test::SaveImage(shot, "list_current_cell");
    // The grab covers the whole widget with header and frame, while the cell rectangle is in
    // viewport coordinates, hence the mapping. The 4 pixel inset keeps the sample off the black
    // frame.
    const QPoint inCell = list.viewport()->mapTo(&list, cell.topLeft() + QPoint(4, 4));
    const QPoint inRow = list.viewport()->mapTo(&list, QPoint(cell.left() - 10, cell.top() + 4));
    EXPECT_EQ(shot.pixelColor(inCell), list.palette().color(QPalette::Base)) << "the current cell is unselected";
    EXPECT_EQ(shot.pixelColor(inRow), list.palette().color(QPalette::Highlight)) << "the rest of the row is";
    list.SetGridLines(true);
    // Column 2 is not the first, so with grid lines the frame starts one border further right.
    EXPECT_EQ(list.FocusFrame(1)->left(), cell.left() + 1);

    // A right click on another row asks for that row's menu; the mark comes back afterwards.
    std::vector<uint32_t> commands;
    list.SetCommandHandler([&commands](uint32_t c) { commands.push_back(c); });
    QRect other;
    ASSERT_TRUE(list.GetSubItemRect(3, 0, other));
    QPoint shownAt;
    // This callback runs in place of the popup and picks the second action, "Delete", whose data
    // 57635 must reach the command handler.
    list.ShowContextMenu(list.viewport()->mapToGlobal(other.center()), [&](QMenu& menu, QPoint at) {
        shownAt = at;
        EXPECT_EQ(list.currentIndex().row(), 3) << "the mark is the clicked row during the menu";
        return menu.actions().at(1);
    });
    EXPECT_EQ(list.asked, std::vector<int>({3}));
    EXPECT_EQ(commands, std::vector<uint32_t>({57635}));
    // Row 3 was current only while the menu was open; the mark is back on row 1.
    EXPECT_EQ(list.currentIndex().row(), 1);
    // From the keyboard: at the mark's icon, 15 right and 4 above its bottom.
    QRect mark;
    ASSERT_TRUE(list.GetSubItemRect(1, 0, mark));
    // No point means the keyboard asked, and returning null means the menu was closed without a
    // choice.
    list.ShowContextMenu(std::nullopt, [&](QMenu&, QPoint at) {
        shownAt = at;
        return nullptr;
    });
    // QRect::bottom() is the last pixel inside, so 1 is added to get the edge below it before
    // going up 4.
    EXPECT_EQ(shownAt, list.viewport()->mapToGlobal(QPoint(mark.left() + 15, mark.bottom() + 1 - 4)));
    EXPECT_EQ(commands.size(), 1u) << "nothing chosen";
}

}  // namespace list_ctrl_test
