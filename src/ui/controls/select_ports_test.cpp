/*
 * Drives the real picker widget with simulated keys, mouse and wheel events on a layer whose ports
 * 0 .. 19 belong to signals while 20 .. 39 are free. Open creates the picker on m_Value, the
 * variable a choice is stored in, and counts the change callback in m_Modified. The tests then
 * read the hot cell, the grid and the port states back from the picker. Closing shows in m_Picker,
 * which turns null once the widget is deleted, so it is checked after Drain.
 */
#include "ui/controls/select_ports.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>

#include "app/editor/editor_test_support.h"
#include "app/example_studio.h"
#include "document/document_test_support.h"
#include "document/matrix_document.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "core/test_support.h"
#include "ui/controls/snapshot_test_support.h"

namespace select_ports_test {

/// A layer of 40 ports whose first 20 sources and targets are placed ("Spare In nn", "Spare
/// Out nn"); the picker edits "Spare Out 03" or "Spare In 03".
class SelectPortsTest : public ::testing::Test
{
protected:
    SelectPortsTest()
    {
        SetDocumentServices(document_test::QuietServices());
        m_Document = std::make_unique<CMatrix_Document>(document_test::OptionsFor(m_Folder.Path()));
        m_Spare = example_studio::AddPhysicalLayer(m_Document->GetMatrix(), "Spare", 20);
        // The layer grows to 40 ports after 20 signals were placed on each side, which leaves the
        // upper half free to choose.
        m_Spare.layer->SetTargetCount(40);
        m_Spare.layer->SetSourceCount(40);
        m_Spare.layer->ResizeSlots();
        m_Owner.setGeometry(100, 100, 400, 300);
        m_Owner.show();
    }
    ~SelectPortsTest() override
    {
        // The picker was given the address of m_Value and a callback on this fixture, so one still
        // open is deleted before the members go.
        if (m_Picker)
            delete m_Picker;
        editor_test::Drain();
    }
    // Opens the picker for the signal at port index 2, matching the start value of m_Value. A
    // picker opened earlier must be closed first, because m_Picker follows only the newest one.
    CWnd_SelectPorts* Open(bool sources, bool virtualAllowed, int span = 1)
    {
        m_Picker = new CWnd_SelectPorts;
        CmSignal* edited = sources ? m_Spare.sources[2] : m_Spare.targets[2];
        // An EXPECT, because gtest's ASSERT macros return without a value and cannot stand in a
        // function that returns a pointer.
        EXPECT_TRUE(m_Picker->Create(&m_Owner, m_Document->GetMatrix(), edited, m_Spare.layer, sources,
                                     virtualAllowed, QRect(10, 10, 80, 18), &m_Value, span, [this] { ++m_Modified; }));
        return m_Picker;
    }
    /// The client centre of the cell showing `index`.
    static QPoint CellCentre(const CWnd_SelectPorts& picker, int index)
    {
        const select_ports::SGrid& grid = picker.GetGrid();
        // Valid only for a cell on the page now shown. In the target grid of 5 columns starting at
        // -1, cell 2 is the fourth shown: column 3 % 5 = 3, row 3 / 5 = 0.
        const int at = index - grid.firstIndex;
        const SScreenRect r = select_ports::CellRect(grid, at % grid.columns, at / grid.columns);
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }

    // Declared first so that the application exists before m_Owner, since Qt needs one before a
    // widget is made.
    QApplication& m_App = editor_test::App();
    test_support::TempFolder m_Folder;
    std::unique_ptr<CMatrix_Document> m_Document;
    example_studio::SPhysicalLayer m_Spare;
    QWidget m_Owner;
    // A QPointer, so a picker that deletes itself leaves null here and the destructor does not
    // delete it twice.
    QPointer<CWnd_SelectPorts> m_Picker;
    int32_t m_Value = 2;
    int m_Modified = 0;
};

// Indexes 19 and 20 are the border between the placed signals and the free ports.
TEST_F(SelectPortsTest, PortStatesMarkOtherSignalsAndTheEditedOne)
{
    CWnd_SelectPorts* picker = Open(false, false);
    const auto& ports = picker->GetPortStates();
    ASSERT_EQ(ports.size(), 40u);
    EXPECT_EQ(ports[0], select_ports::EPortState::Used);
    EXPECT_EQ(ports[2], select_ports::EPortState::Edited);
    EXPECT_EQ(ports[19], select_ports::EPortState::Used);
    EXPECT_EQ(ports[20], select_ports::EPortState::Free);
    EXPECT_EQ(picker->GetCurrent(), 2);
    EXPECT_EQ(picker->GetGrid().columns, 5);
    EXPECT_EQ(picker->width(), 5 * 28 + 4);
    snapshot_test::Save(*picker, "CWnd_SelectPorts-targets");
}

TEST_F(SelectPortsTest, TypedPortNumbersAndEnterChooseAFreePortOnly)
{
    CWnd_SelectPorts* picker = Open(false, false);
    // Port 12 belongs to another signal: Enter takes nothing.
    QTest::keyClicks(picker, "12");
    EXPECT_EQ(picker->GetHotIndex(), 11);
    QTest::keyClick(picker, Qt::Key_Return);
    EXPECT_TRUE(m_Picker) << "a used port is not taken";
    EXPECT_EQ(m_Modified, 0);
    // Typing on past the port count stops there: "45" of 40 ports stays 4.
    QTest::keyClick(picker, Qt::Key_Space);
    QTest::keyClicks(picker, "45");
    EXPECT_EQ(picker->GetHotIndex(), 3);
    QTest::keyClick(picker, Qt::Key_Space);
    // Port 32 is index 31, above the 20 placed signals and therefore free.
    QTest::keyClicks(picker, "32");
    QTest::keyClick(picker, Qt::Key_Return);
    EXPECT_EQ(m_Value, 31);
    EXPECT_EQ(m_Modified, 1) << "the owner hears of the change once";
    editor_test::Drain();
    EXPECT_FALSE(m_Picker) << "a choice closes the picker";
}

TEST_F(SelectPortsTest, SpecialCellsStoreTheirValues)
{
    const struct
    {
        bool virtualAllowed;
        int cell;
        int32_t value;
    } cases[] = {{true, -1, select_ports::kValueDisconnect},
                 {true, -2, select_ports::kValueVirtual},
                 {true, -3, select_ports::kValueNone},
                 {false, -2, select_ports::kValueNone},
                 {false, 25, 25}};
    for (const auto& c : cases)
    {
        // Reset for each case: the third and fourth both expect none, so the fourth would pass on
        // the value left by the third even if nothing was chosen.
        m_Value = 2;
        CWnd_SelectPorts* picker = Open(true, c.virtualAllowed);
        const QPoint at = CellCentre(*picker, c.cell);
        QTest::mouseMove(picker, at);
        QTest::mouseRelease(picker, Qt::LeftButton, {}, at);
        EXPECT_EQ(m_Value, c.value) << c.cell;
        editor_test::Drain();
        EXPECT_FALSE(m_Picker) << c.cell;
    }
    // A released press on a port another signal uses closes without a choice.
    m_Value = 2;
    CWnd_SelectPorts* picker = Open(true, true);
    // Cell 5 is a port of another placed signal; a choice would have changed m_Value from 2 to 5.
    const QPoint used = CellCentre(*picker, 5);
    QTest::mouseRelease(picker, Qt::LeftButton, {}, used);
    EXPECT_EQ(m_Value, 2);
    editor_test::Drain();
    EXPECT_FALSE(m_Picker);
}

// Pages are counted from the first cell, -3: the press goes to -3 + page, the timer tick to -3 + 2
// * page, and the wheel back to -3 + page. The page size depends on the screen, so it is read from
// the grid instead of being written as a number.
TEST_F(SelectPortsTest, StripsAndTheWheelPageAndRepeatOnTheirTimer)
{
    // 990 sources do not fit on the screen: the grid is cut and pages.
    m_Spare.layer->SetSourceCount(990);
    m_Spare.layer->ResizeSlots();
    CWnd_SelectPorts* picker = Open(true, true);
    // Kept as a reference, since the checks below expect to see the picker's own grid change.
    const select_ports::SGrid& grid = picker->GetGrid();
    ASSERT_LT(grid.visibleRows, grid.rows) << "the work area cuts the grid";
    const int page = grid.PageCells();
    EXPECT_EQ(grid.firstIndex, -3);
    // Four pixels above the lower edge is inside the bottom strip, which lies between the cells
    // and the 2-pixel frame.
    const QPoint downStrip(picker->width() / 2, picker->height() - 4);
    QTest::mousePress(picker, Qt::LeftButton, {}, downStrip);
    EXPECT_EQ(grid.firstIndex, -3 + page);
    EXPECT_TRUE(picker->IsRepeatPending());
    // The tick is called directly, so the test does not wait for the timer and exactly one repeat
    // happens.
    picker->OnTimer(CWnd_SelectPorts::kTimerRepeat);
    EXPECT_EQ(grid.firstIndex, -3 + 2 * page) << "the held strip pages on every tick";
    QTest::mouseRelease(picker, Qt::LeftButton, {}, downStrip);
    EXPECT_FALSE(picker->IsRepeatPending());
    EXPECT_TRUE(m_Picker) << "a strip release chooses nothing";
    // One wheel notch does nothing, two page up.
    const auto notch = [picker](int delta) {
        QWheelEvent wheel(QPointF(20, 20), picker->mapToGlobal(QPointF(20, 20)), {}, QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(picker, &wheel);
    };
    notch(120);
    EXPECT_EQ(grid.firstIndex, -3 + 2 * page);
    notch(120);
    EXPECT_EQ(grid.firstIndex, -3 + page);
    // Typing shows the typed port's page.
    QTest::keyClicks(picker, "900");
    EXPECT_EQ(picker->GetHotIndex(), 899);
    // Only the page's bounds are checked, firstIndex <= 899 < firstIndex + page, so the test holds
    // for different screen heights.
    EXPECT_LE(grid.firstIndex, 899);
    EXPECT_GT(grid.firstIndex + page, 899);
    snapshot_test::Save(*picker, "CWnd_SelectPorts-sources-paged");
}

// The lower window starts at x 600, clear of the owner, which ends at 500. The press is sent to
// the picker itself with a point outside its rectangle, so the count in the other window can rise
// only if the press is passed on.
TEST_F(SelectPortsTest, APressOutsideClosesThePickerAndReachesTheWindowBelow)
{
    struct CPressed final : QWidget
    {
        int presses = 0;
        void mousePressEvent(QMouseEvent*) override { ++presses; }
    } below;
    below.setGeometry(600, 100, 200, 200);
    below.show();
    CWnd_SelectPorts* picker = Open(false, false);
    const QPoint inBelow = picker->mapFromGlobal(below.mapToGlobal(QPoint(50, 50)));
    QTest::mousePress(picker, Qt::LeftButton, {}, inBelow);
    editor_test::Drain();
    EXPECT_FALSE(m_Picker) << "the outside press closes the picker";
    EXPECT_EQ(m_Value, 2) << "nothing chosen";
    EXPECT_EQ(below.presses, 1) << "the press reaches the window below";
}

}  // namespace select_ports_test
