#include "ui/controls/tree_ctrl.h"

#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QMimeData>

#include "app/editor/editor_test_support.h"

namespace tree_ctrl_test {

TEST(TreeCtrlTest, SearchAndSort)
{
    editor_test::App();
    CTreeCtrlEx tree;
    QTreeWidgetItem* a = tree.InsertItem("TSL", 1);
    QTreeWidgetItem* b = tree.InsertItem("Serial", 2);
    QTreeWidgetItem* deep = tree.InsertItem("Port 3", 30, tree.InsertItem("Card", 3, tree.InsertItem("Box", 4, b)));
    tree.InsertItem("Zeta", 5, a);
    tree.InsertItem("alpha", 6, a);
    EXPECT_EQ(tree.FindItemByData(30), deep) << "three levels down in a collapsed chain";
    EXPECT_EQ(tree.FindItemByData(99), nullptr);
    EXPECT_EQ(tree.FindItemByData(2), b);
    EXPECT_EQ(tree.GetRootItem(), a);
    EXPECT_EQ(tree.GetNextSiblingItem(a), b);
    EXPECT_EQ(tree.GetNextSiblingItem(b), nullptr);
    tree.SortChildren(a);
    EXPECT_EQ(CTreeCtrlEx::GetChildItem(a)->text(0), "alpha");
    tree.SortChildrenCB(nullptr, [](const QTreeWidgetItem* x, const QTreeWidgetItem* y, CTreeCtrlEx&) {
        return CTreeCtrlEx::GetItemData(x) > CTreeCtrlEx::GetItemData(y);
    });
    EXPECT_EQ(tree.GetRootItem(), b);
}

TEST(TreeCtrlTest, ConnectionTreeExpandsWhereADragRestsAndAsksItsOwner)
{
    editor_test::App();
    CControl_ConnectionTreeCtrl tree;
    tree.resize(300, 300);
    QTreeWidgetItem* serial = tree.InsertItem("Serial", 1);
    tree.InsertItem("ttyS0", 10, serial);
    tree.InsertItem("Network", 2);
    tree.show();
    std::vector<QTreeWidgetItem*> asked;
    tree.dragOverItem = [&](QTreeWidgetItem* item) {
        asked.push_back(item);
        tree.SetDropHighlight(item);
        return 4u;
    };
    int drops = 0;
    tree.dropOnItem = [&](QTreeWidgetItem*, uint32_t) { return ++drops, true; };
    QMimeData data;
    data.setData("ZEZ-Direct", QByteArray());
    const QPoint onSerial = tree.visualItemRect(serial).center();
    QDragEnterEvent enter(onSerial, Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tree.viewport(), &enter);
    EXPECT_TRUE(tree.IsTimerActive());
    EXPECT_EQ(tree.TimerInterval(), 750);
    EXPECT_EQ(tree.OnDragOver(&data, {}, onSerial), 4u);
    EXPECT_EQ(tree.GetDropHighlight(), serial);
    EXPECT_FALSE(serial->isExpanded());
    tree.OnTimer();  // 750 ms resting
    EXPECT_TRUE(serial->isExpanded());
    // Empty space: no highlight, nothing asked, a drop there does nothing.
    const QPoint empty(150, 290);
    EXPECT_EQ(tree.OnDragOver(&data, {}, empty), 0u);
    EXPECT_EQ(tree.GetDropHighlight(), nullptr);
    EXPECT_FALSE(tree.OnDrop(&data, 4, empty));
    EXPECT_EQ(drops, 0);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_FALSE(tree.IsTimerActive());
    EXPECT_TRUE(tree.OnDrop(&data, 4, onSerial));
    EXPECT_EQ(drops, 1);
}

}  // namespace tree_ctrl_test
