/*
 * Exercises item lookup and sorting on CTreeCtrlEx, drag expansion on CControl_ConnectionTreeCtrl,
 * and the period arithmetic of CDragRestPeriods by itself. The fixture's tree reads its clock from
 * m_Now, so a test sets m_Now first and then calls OnTimer by hand, without waiting in real time.
 * An enter event starts the timer, OnDragOver moves the drag between items, and OnDragLeave or
 * OnDrop ends it.
 */
#include "ui/controls/tree_ctrl.h"

#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QMimeData>
#include <QStandardItemModel>

#include "app/editor/editor_test_support.h"

namespace tree_ctrl_test {

TEST(TreeCtrlTest, SearchAndSort)
{
    editor_test::App();
    CTreeCtrlEx tree;
    QTreeWidgetItem* a = tree.InsertItem("TSL", 1);
    QTreeWidgetItem* b = tree.InsertItem("Serial", 2);
    // The innermost call runs first, so the chain is Serial (2), Box (4), Card (3), Port 3 (30),
    // with nothing expanded on the way.
    QTreeWidgetItem* deep = tree.InsertItem("Port 3", 30, tree.InsertItem("Card", 3, tree.InsertItem("Box", 4, b)));
    tree.InsertItem("Zeta", 5, a);
    tree.InsertItem("alpha", 6, a);
    EXPECT_EQ(tree.FindItemByData(30), deep) << "three levels down in a collapsed chain";
    EXPECT_EQ(tree.FindItemByData(99), nullptr);
    EXPECT_EQ(tree.FindItemByData(2), b);
    EXPECT_EQ(tree.GetRootItem(), a);
    EXPECT_EQ(tree.GetNextSiblingItem(a), b);
    EXPECT_EQ(tree.GetNextSiblingItem(b), nullptr);
    // Zeta was inserted before alpha, and by character code 'Z' also precedes 'a', so alpha coming
    // first shows that the sort ran and did not order by raw codes.
    tree.SortChildren(a);
    EXPECT_EQ(CTreeCtrlEx::GetChildItem(a)->text(0), "alpha");
    // The callback returns true when x belongs before y, so this sorts by descending data, and
    // nullptr stands for the top level: Serial (2) moves ahead of TSL (1).
    tree.SortChildrenCB(nullptr, [](const QTreeWidgetItem* x, const QTreeWidgetItem* y, CTreeCtrlEx&) {
        return CTreeCtrlEx::GetItemData(x) > CTreeCtrlEx::GetItemData(y);
    });
    EXPECT_EQ(tree.GetRootItem(), b);
}

/// A connection tree over a two-group model, shown, on a fake clock.
class ConnectionTreeCtrlTest : public ::testing::Test
{
protected:
    ConnectionTreeCtrlTest()
    {
        auto* serial = new QStandardItem("Serial");
        serial->appendRow(new QStandardItem("ttyS0"));
        auto* network = new QStandardItem("Network");
        network->appendRow(new QStandardItem("Port 9000"));
        m_Model.appendRow(serial);
        m_Model.appendRow(network);
        m_Tree.setModel(&m_Model);
        m_Tree.resize(300, 300);
        m_Tree.show();
        // The format name is present but carries no bytes.
        m_Data.setData("ZEZ-Direct", QByteArray());
    }
    ~ConnectionTreeCtrlTest() override { m_Tree.close(); }

    QModelIndex Serial() const { return m_Model.index(0, 0); }
    QModelIndex Network() const { return m_Model.index(1, 0); }
    // Gives viewport coordinates, which is why Enter sends its event to the viewport rather than
    // to the tree.
    QPoint On(const QModelIndex& index) const { return m_Tree.visualRect(index).center(); }
    void Enter(const QPoint& at)
    {
        QDragEnterEvent enter(at, Qt::LinkAction, &m_Data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_Tree.viewport(), &enter);
    }

    int64_t m_Now = 1000;
    // The application first: the tree below is a widget, made before the constructor's body.
    QApplication& m_App = editor_test::App();
    QStandardItemModel m_Model;
    // The lambda reads m_Now at each call, so changing the member is enough to move the tree's
    // clock. Being declared after m_Model, the tree is also destroyed before the model it shows.
    CControl_ConnectionTreeCtrl m_Tree{nullptr, [this] { return m_Now; }};
    QMimeData m_Data;
};

TEST_F(ConnectionTreeCtrlTest, ARestingDragExpandsOnTheClockItemAfterItem)
{
    Enter(On(Serial()));
    EXPECT_TRUE(m_Tree.IsTimerActive());
    EXPECT_EQ(m_Tree.TimerInterval(), 750);
    struct SStep
    {
        int64_t restedMs;  // since the enter
        bool serialExpanded;
    };
    // The enter happened at 1000, so 749 is the clock at 1749, one short of the period, and 750 is
    // 1750, the first moment the group may open.
    const SStep steps[] = {{0, false}, {500, false}, {749, false}, {750, true}};
    for (const SStep& step : steps)
    {
        SCOPED_TRACE(step.restedMs);
        m_Now = 1000 + step.restedMs;
        m_Tree.OnTimer();
        EXPECT_EQ(m_Tree.isExpanded(Serial()), step.serialExpanded);
    }
    // The drag rests on the next group: it opens one whole period after the first.
    EXPECT_EQ(m_Tree.OnDragOver(&m_Data, {}, On(Network())), 0u);
    // The second period counts from 1750, when Serial opened, not from the drag's arrival on
    // Network: 2499 is still too early and 2500 is due.
    m_Now = 1750 + 749;
    m_Tree.OnTimer();
    EXPECT_FALSE(m_Tree.isExpanded(Network()));
    m_Now = 1750 + 750;
    m_Tree.OnTimer();
    EXPECT_TRUE(m_Tree.isExpanded(Network()));
    // After the leave nothing more expands.
    m_Tree.collapse(Serial());
    m_Tree.OnDragLeave();
    EXPECT_FALSE(m_Tree.IsTimerActive());
    // Several whole periods pass, so a rest that was still running would reopen Serial, which was
    // collapsed above to make that visible.
    m_Now += 5000;
    m_Tree.OnTimer();
    EXPECT_FALSE(m_Tree.isExpanded(Serial()));
}

TEST_F(ConnectionTreeCtrlTest, EmptySpaceExpandsNothingAndTheOwnerDecidesOnItems)
{
    std::vector<QModelIndex> asked;
    // The callback sets the highlight itself and its return value is expected back from OnDragOver
    // unchanged.
    m_Tree.dragOverItem = [&](const QModelIndex& item, const QMimeData* data) {
        EXPECT_EQ(data, &m_Data);
        asked.push_back(item);
        m_Tree.SetDropHighlight(item);
        return 4u;
    };
    int drops = 0;
    m_Tree.dropOnItem = [&](const QModelIndex&, const QMimeData*, uint32_t) { return ++drops, true; };
    // Inside the 300 by 300 tree but below its two collapsed rows, so no item lies under the
    // point.
    const QPoint empty(150, 290);
    Enter(empty);
    EXPECT_EQ(m_Tree.OnDragOver(&m_Data, {}, On(Serial())), 4u);
    EXPECT_EQ(m_Tree.GetDropHighlight(), Serial());
    // Empty space: no highlight, nothing asked, resting there opens nothing, a drop does nothing.
    EXPECT_EQ(m_Tree.OnDragOver(&m_Data, {}, empty), 0u);
    EXPECT_FALSE(m_Tree.GetDropHighlight().isValid());
    m_Now += 750;
    m_Tree.OnTimer();
    EXPECT_FALSE(m_Tree.isExpanded(Serial()));
    EXPECT_FALSE(m_Tree.isExpanded(Network()));
    EXPECT_FALSE(m_Tree.OnDrop(&m_Data, 4, empty));
    EXPECT_EQ(drops, 0);
    // The one question came from the move over Serial; entering on, moving over and dropping on
    // empty space added none.
    EXPECT_EQ(asked.size(), 1u);
    // Even the refused drop ends the rest, and the next drop on Serial still reaches the callback
    // without a new enter.
    EXPECT_FALSE(m_Tree.IsTimerActive());
    EXPECT_TRUE(m_Tree.OnDrop(&m_Data, 4, On(Serial())));
    EXPECT_EQ(drops, 1);
}

TEST(DragRestPeriodsTest, DueOncePerPeriodAndTheRemainingTime)
{
    CDragRestPeriods rest(750);
    EXPECT_FALSE(rest.Due(5000)) << "not started";
    rest.Start(100);
    struct SCase
    {
        int64_t now;
        bool due;
        int remaining;
    };
    const SCase cases[] = {{100, false, 750}, {849, false, 1}, {850, true, 750}, {851, false, 749},
                           {1599, false, 1}, {1600, true, 750}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.now);
        // Due must come before Remaining: when a period is over, Due also starts the next one. At
        // 850 it returns true and Remaining then reads a fresh 750. The cases share one object, so
        // their order matters too: 1600 is due because the second period began at 850.
        EXPECT_EQ(rest.Due(c.now), c.due);
        EXPECT_EQ(rest.Remaining(c.now), c.remaining);
    }
    rest.Stop();
    EXPECT_FALSE(rest.Due(99999));
}

}  // namespace tree_ctrl_test
