/*
 * Drives both in-place editors with simulated keys, clicks and focus changes over a visible owner
 * window. The signals of both end in one result list, so a test can check how an edit ended, what
 * the record holds and that nothing was reported twice. Results are queued by the editors, so the
 * list stays empty until Drain runs the event loop. The begin request is tested separately,
 * through an event filter on the owner.
 */
#include "ui/controls/auto_hide_edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QShortcut>
#include <QTest>

#include "app/editor/editor_test_support.h"

namespace auto_hide_edit_test {

/// An owner window with a second control to move the focus to, recording the results.
class AutoHideEditTest : public ::testing::Test
{
public:
    AutoHideEditTest()
    {
        editor_test::App();
        m_Owner.resize(400, 300);
        m_Other = new QPushButton("other", &m_Owner);
        m_Other->move(0, 250);
        m_Owner.show();
        // The focus checks need an active window, as a widget in an inactive one does not get the
        // keyboard focus.
        QApplication::setActiveWindow(&m_Owner);
        QObject::connect(&m_Edit, &CControl_AutoHideEdit::EndEditSubItem, &m_Owner,
                         [this](SEditRecord r, EEditEnd how) { m_Results.push_back({r, how}); });
        QObject::connect(&m_List, &CControl_AutoHideListBox::EndEditSubItem, &m_Owner,
                         [this](SEditRecord r, EEditEnd how) { m_Results.push_back({r, how}); });
    }
    // Item 4 and subitem 2 play no part in the edit itself; they are there to show that the record
    // comes back with them unchanged.
    void Begin(const std::string& text)
    {
        SEditRecord record;
        record.iItem = 4;
        record.iSubItem = 2;
        record.pszText = text;
        m_Edit.BeginEdit(QRect(10, 20, 120, 18), record);
    }
    void Drain()
    {
        // More than one round, so that events posted while handling others are delivered too.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    QApplication& m_App = editor_test::App();  // before any widget
    QWidget m_Owner;
    QPushButton* m_Other = nullptr;
    // Both editors are children of m_Owner but also members. Declared after it, they are destroyed
    // first and leave its child list; the other way round, the owner would delete them as
    // children.
    CControl_AutoHideEdit m_Edit{&m_Owner};
    CControl_AutoHideListBox m_List{&m_Owner};
    std::vector<std::pair<SEditRecord, EEditEnd>> m_Results;
};

TEST_F(AutoHideEditTest, EditFieldEndsEachWayOnce)
{
    struct Case
    {
        const char* name;
        const char* typed;
        std::function<void(AutoHideEditTest&)> end;
        bool reported;
        EEditEnd how;
        std::string text;
        int32_t number;
    };
    // The focus case types a number above the largest 32-bit value, 2,147,483,647, and expects it
    // to be clamped to that. For Esc the last three columns are not looked at, since no result
    // arrives.
    const Case cases[] = {
        {"Enter", "42abc", [](AutoHideEditTest& t) { QTest::keyClick(&t.m_Edit, Qt::Key_Return); }, true,
         EEditEnd::Enter, "42abc", 42},
        {"Tab", "-7", [](AutoHideEditTest& t) { QTest::keyClick(&t.m_Edit, Qt::Key_Tab); }, true, EEditEnd::Tab,
         "-7", -7},
        {"focus lost", "99999999999", [](AutoHideEditTest& t) { t.m_Other->setFocus(); }, true,
         EEditEnd::FocusLost, "99999999999", INT32_MAX},
        {"Esc", "5", [](AutoHideEditTest& t) { QTest::keyClick(&t.m_Edit, Qt::Key_Escape); }, false, EEditEnd::Enter,
         "", 0},
        {"empty", "", [](AutoHideEditTest& t) { QTest::keyClick(&t.m_Edit, Qt::Key_Enter); }, true, EEditEnd::Enter,
         "", 0},
    };
    for (const Case& c : cases)
    {
        m_Results.clear();
        Begin("old");
        ASSERT_TRUE(m_Edit.isVisible()) << c.name;
        EXPECT_EQ(m_Edit.geometry(), QRect(10, 20, 120, 18));
        EXPECT_EQ(m_Edit.selectedText(), "old") << "all text selected";
        EXPECT_TRUE(m_Edit.hasFocus()) << c.name;
        // Typing starts from an empty field, so "old" cannot turn up in any expected text.
        m_Edit.clear();
        QTest::keyClicks(&m_Edit, c.typed);
        c.end(*this);
        EXPECT_FALSE(m_Edit.isVisible()) << c.name;
        // The edit has ended but the event loop has not run, so a result here would mean that the
        // signal was emitted directly.
        EXPECT_TRUE(m_Results.empty()) << c.name << ": posted, not sent";
        m_Other->setFocus();  // a focus loss after the end reports nothing more
        Drain();
        ASSERT_EQ(m_Results.size(), c.reported ? 1u : 0u) << c.name;
        if (!c.reported)
            continue;
        const auto& [record, how] = m_Results[0];
        EXPECT_EQ(how, c.how) << c.name;
        // Fixes the numeric values as well as the names: 13 for Enter, 9 for Tab, 3 for a focus
        // loss.
        EXPECT_EQ(static_cast<int>(how), c.how == EEditEnd::Enter ? 13 : c.how == EEditEnd::Tab ? 9 : 3);
        EXPECT_EQ(record.pszText, c.text) << c.name;
        EXPECT_EQ(record.iImage, c.number) << c.name;
        EXPECT_EQ(record.iItem, 4);
        EXPECT_EQ(record.iSubItem, 2);
    }
}

TEST_F(AutoHideEditTest, AcceleratorsWaitWhileTheFieldIsOpen)
{
    int fired = 0;
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Delete), &m_Owner);
    QObject::connect(shortcut, &QShortcut::activated, [&fired] { ++fired; });
    Begin("abc");
    QTest::keyClick(&m_Edit, Qt::Key_Delete);
    EXPECT_EQ(fired, 0);
    QTest::keyClick(&m_Edit, Qt::Key_Escape);
    m_Other->setFocus();
    // The counterpart to the check above: with the field closed the same key does trigger the
    // shortcut, so the earlier zero was the field's doing and not a dead shortcut.
    QTest::keyClick(m_Other, Qt::Key_Delete);
    EXPECT_EQ(fired, 1);
}

/// Records the "ZEZ:BeginEditSubItem" events its watched window receives.
class CBeginRecorder final : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (const auto cell = BeginEditSubItemOf(event))
            begun.push_back(*cell);
        // Returning false lets the event go on to the owner; the filter only listens.
        return false;
    }
    std::vector<std::pair<int, int>> begun;
};

TEST_F(AutoHideEditTest, BeginIsPostedToTheOwner)
{
    CBeginRecorder recorder;
    m_Owner.installEventFilter(&recorder);
    PostBeginEditSubItem(&m_Owner, 3, 1);
    PostBeginEditSubItem(&m_Owner, -1, 258);  // an owner's own code passes through
    EXPECT_TRUE(recorder.begun.empty());
    Drain();
    // Both requests arrive in posting order, and the negative row survives its trip through an
    // unsigned parameter.
    EXPECT_EQ(recorder.begun, (std::vector<std::pair<int, int>>{{3, 1}, {-1, 258}}));
    QEvent other(QEvent::User);
    EXPECT_FALSE(BeginEditSubItemOf(&other).has_value());
    m_Owner.removeEventFilter(&recorder);
}

TEST_F(AutoHideEditTest, ListEndsWithTheChosenEntryOrNothing)
{
    // The data differs from the row by 100, so a result that gave the row instead of the data
    // would show.
    for (int i = 0; i < 10; ++i)
        m_List.AddEntry(QString("Entry %1").arg(i), 100 + i);
    struct Case
    {
        const char* name;
        std::function<void(AutoHideEditTest&)> end;
        bool reported;
        int32_t data;
    };
    const Case cases[] = {
        {"Enter", [](AutoHideEditTest& t) { QTest::keyClick(&t.m_List, Qt::Key_Return); }, true, 102},
        {"Tab", [](AutoHideEditTest& t) { QTest::keyClick(&t.m_List, Qt::Key_Tab); }, true, 102},
        {"Down, Enter",
         [](AutoHideEditTest& t) {
             QTest::keyClick(&t.m_List, Qt::Key_Down);
             QTest::keyClick(&t.m_List, Qt::Key_Return);
         },
         true, 103},
        {"click on entry 5",
         [](AutoHideEditTest& t) {
             // The item's rectangle is in viewport coordinates, so the click has to go to the
             // viewport and not to the list.
             const QRect r = t.m_List.visualItemRect(t.m_List.item(5));
             QTest::mouseClick(t.m_List.viewport(), Qt::LeftButton, {}, r.center());
         },
         true, 105},
        {"Esc", [](AutoHideEditTest& t) { QTest::keyClick(&t.m_List, Qt::Key_Escape); }, false, 0},
        {"closed from outside", [](AutoHideEditTest& t) { t.m_List.hide(); }, false, 0},
    };
    for (const Case& c : cases)
    {
        m_Results.clear();
        SEditRecord record;
        record.iItem = 7;
        record.iSubItem = 1;
        record.pszText = "Entry 2";
        // Row 2 is preselected, which is why Enter and Tab report 102 without any further key.
        record.iImage = 2;
        m_List.BeginEdit(QRect(20, 30, 200, 18), record);
        ASSERT_TRUE(m_List.isVisible()) << c.name;
        EXPECT_TRUE(m_List.IsEditing());
        EXPECT_EQ(m_List.currentRow(), 2);
        // Under the cell, 8 pixels left of it, to the cell's right edge.
        const QPoint cell = m_Owner.mapToGlobal(QPoint(20, 30));
        // The list starts 8 pixels left of the cell and ends at its right edge, making it 200 + 8
        // = 208 wide. Its top lies on the cell's last pixel row, 18 - 1 = 17 below the cell's top.
        EXPECT_EQ(m_List.geometry().left(), cell.x() - 8) << c.name;
        EXPECT_EQ(m_List.geometry().top(), cell.y() + 17) << c.name;
        EXPECT_EQ(m_List.geometry().right() + 1, cell.x() + 200) << c.name;
        // Ten rows plus the one-pixel frame above and below; all fit, so the height is not cut.
        EXPECT_EQ(m_List.height(), 10 * m_List.sizeHintForRow(0) + 2) << c.name;
        c.end(*this);
        EXPECT_FALSE(m_List.isVisible()) << c.name;
        EXPECT_FALSE(m_List.IsEditing()) << c.name;
        Drain();
        ASSERT_EQ(m_Results.size(), c.reported ? 1u : 0u) << c.name;
        if (!c.reported)
            continue;
        EXPECT_EQ(m_Results[0].second, EEditEnd::Enter) << c.name;
        // The record went in with the text "Entry 2"; a list result carries only the number.
        EXPECT_FALSE(m_Results[0].first.pszText.has_value());
        EXPECT_EQ(m_Results[0].first.iImage, c.data) << c.name;
        EXPECT_EQ(m_Results[0].first.iItem, 7);
    }
}

}  // namespace auto_hide_edit_test
