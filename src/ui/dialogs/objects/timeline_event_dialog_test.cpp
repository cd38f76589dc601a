/*
 * Drives the dialog with simulated clicks and checks both what it shows and what reaches the
 * event. The fixture fixes the time zone, builds an event with one command on each of three
 * targets and opens the dialog without running it modally. Clicks on the drop-down button and list
 * choices are followed by Drain(), because the dialog answers through posted events. The tests
 * call Actions().Apply() in place of the opener, which lets them compare the event before and
 * after. TearDown() counts the top-level widgets to find any left behind.
 */
#include "ui/dialogs/objects/timeline_event_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimeEdit>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

#include "app/editor/editor_test_support.h"
#include "core/component.h"
#include "core/matrix_component.h"
#include "model/component_command.h"
#include "timing/timeline_event.h"
#include "ui/controls/auto_hide_edit.h"
#include "ui/dialogs/objects/timeline_event_test_support.h"

namespace timeline_event_dialog_test {

using namespace timeline_event_dialog;
using timeline_event_test::ScopedTimeZone;

/// A component offering the four command lines of the dialog's example.
class CSwitchTarget final : public CMatrix_Component
{
public:
    explicit CSwitchTarget(std::string name) : m_Name(std::move(name)) {}
    std::string GetDisplayName() const override { return m_Name; }
    bool GetCommandNames(CMatrix_Component*, std::string& names) const override
    {
        names = "Disconnect\n~Hidden\n\nConnect";
        return true;
    }

private:
    std::string m_Name;
};

class TimelineEventDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor_test::App();
        // Taken before any dialog exists; TearDown() expects the same number again.
        m_Before = QApplication::topLevelWidgets().size();
    }
    void TearDown() override
    {
        // The dialog goes before the event, since it and its actions were loaded from that event.
        m_Dialog.reset();
        // The fixture owns the event through a plain pointer, and only tests that call
        // EventWithCommands() have one.
        if (m_Event)
        {
            delete m_Event;
            CComponent::PurgeDeletedComponents(true);
        }
        editor_test::Drain();
        EXPECT_EQ(QApplication::topLevelWidgets().size(), m_Before);
    }
    /// An event with one command on each of `targets`.
    CTimeline_Event& EventWithCommands()
    {
        m_Event = new CTimeline_Event;
        m_Event->SetName("News");
        // Commands follow the order of m_Targets, so index 1 is "Out 2" in the event as well as in
        // the list.
        for (CSwitchTarget& target : m_Targets)
            m_Event->CreateCommand(&target, "Disconnect");
        return *m_Event;
    }
    // Repeats the steps of DoModal() but shows the dialog instead of running it, so the test keeps
    // control. The values must be set before OnInitDialog() displays them.
    CDialog_TimelineEvent& Open(CTimeline_Event* event, uint64_t now)
    {
        m_Dialog = std::make_unique<CDialog_TimelineEvent>();
        if (event)
            m_Dialog->SetEvent(event, now);
        else
            m_Dialog->SetNewEvent(now);
        m_Dialog->OnInitDialog();
        m_Dialog->show();
        editor_test::Drain();
        return *m_Dialog;
    }
    // Joins each row as action, then target, matching the order on screen, although the action is
    // logical column 1.
    std::vector<std::string> Actions() const
    {
        std::vector<std::string> rows;
        QTreeWidget& list = *m_Dialog->ActionList();
        for (int row = 0; row < list.topLevelItemCount(); ++row)
            rows.push_back(list.topLevelItem(row)->text(1).toStdString() + " " + list.topLevelItem(row)->text(0).toStdString());
        return rows;
    }

    // Makes local times independent of the machine: one hour ahead of UTC, two in summer, so
    // 09:41:37 on 15 June is 07:41:37 UTC.
    ScopedTimeZone m_Zone{"CET-1CEST,M3.5.0,M10.5.0/3"};
    qsizetype m_Before = 0;
    CSwitchTarget m_Targets[3] = {CSwitchTarget("Out 1"), CSwitchTarget("Out 2"), CSwitchTarget("Out 3")};
    CTimeline_Event* m_Event = nullptr;
    std::unique_ptr<CDialog_TimelineEvent> m_Dialog;
};

TEST_F(TimelineEventDialogTest, ANewEventShowsTodayTheMinuteTenMinutesLaterAndDailyWithTheOffsetOff)
{
    // The 37 seconds are there to be dropped: the first occurrence becomes 09:41:00 and the end
    // 09:51:00.
    const uint64_t now = *LocalToUtc({2026, 6, 15, 9, 41, 37});
    CDialog_TimelineEvent& dialog = Open(nullptr, now);
    EXPECT_EQ(dialog.windowTitle(), "Timeline Event");
    EXPECT_EQ(dialog.FirstDate()->date(), QDate(2026, 6, 15));
    EXPECT_EQ(dialog.FirstTime()->time(), QTime(9, 41, 0));
    EXPECT_EQ(dialog.TillDate()->date(), QDate(2026, 6, 15));
    EXPECT_EQ(dialog.TillTime()->time(), QTime(9, 51, 0));
    EXPECT_TRUE(dialog.RepeatButton(eeRepeat_Daily)->isChecked());
    EXPECT_FALSE(dialog.OffsetTime()->isEnabled());
    EXPECT_EQ(dialog.OffsetTime()->time(), QTime(0, 0, 0));
    EXPECT_EQ(dialog.ActionList()->topLevelItemCount(), 0);
    EXPECT_FALSE(dialog.RemoveButton()->isEnabled());
    EXPECT_TRUE(dialog.OkButton()->isEnabled());

    // The fourth choice enables the offset; the three others disable it again.
    for (const int choice : {eeRepeat_Offset, eeRepeat_Never, eeRepeat_Offset, eeRepeat_Daily, eeRepeat_Offset, eeRepeat_Weekly})
    {
        QTest::mouseClick(dialog.RepeatButton(choice), Qt::LeftButton);
        // The offset choice comes before each of the others, so every switch-off starts from an
        // enabled field.
        EXPECT_EQ(dialog.OffsetTime()->isEnabled(), choice == eeRepeat_Offset) << choice;
    }
    // An offset of 00:00:00 cannot repeat; nor can an end before the begin.
    QTest::mouseClick(dialog.RepeatButton(eeRepeat_Offset), Qt::LeftButton);
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    dialog.OffsetTime()->setTime(QTime(0, 15, 0));
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    // One minute before the first occurrence at 09:41 on the same day.
    dialog.TillTime()->setTime(QTime(9, 40, 0));
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    EXPECT_EQ(dialog.findChild<QLabel*>("problem")->text(), "\"Till:\" lies before the first occurrence.");
    // Called directly, past the disabled button, to show that done() checks the times itself.
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible()) << "OK waits until the times fit";
    // Moving only the date is enough: 09:40 on the next day lies after the first occurrence.
    dialog.TillDate()->setDate(QDate(2026, 6, 16));
    dialog.NameEdit()->setText("Morning News");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Values().name, "Morning News");
    EXPECT_EQ(dialog.Values().repeat, eeRepeat_Offset);
    EXPECT_EQ(dialog.Values().till, (SLocalTime{2026, 6, 16, 9, 40, 0}));
    EXPECT_EQ(dialog.Values().offset.minute, 15);
}

TEST_F(TimelineEventDialogTest, TheCommandListSkipsHiddenAndEmptyLinesAndTheChoiceWaitsForOk)
{
    CTimeline_Event& event = EventWithCommands();
    CDialog_TimelineEvent& dialog = Open(&event, *LocalToUtc({2026, 6, 15, 9, 0, 0}));
    EXPECT_EQ(dialog.NameEdit()->text(), "News");
    EXPECT_FALSE(dialog.FirstDate()->isEnabled()) << "an existing event keeps its times";
    EXPECT_EQ(Actions(), (std::vector<std::string>{"Disconnect Out 1", "Disconnect Out 2", "Disconnect Out 3"}));
    QTreeWidget& list = *dialog.ActionList();
    list.topLevelItem(1)->setSelected(true);
    EXPECT_TRUE(dialog.RemoveButton()->isEnabled());
    // A click on the drop-down button at the end of the selected row's action drops the choices
    // down; elsewhere in the cell it does nothing.
    const QRect actionCell = list.visualRect(list.model()->index(1, 1));
    // Four pixels in from the right edge falls inside the painted square, whose side is the cell
    // height less two.
    const QPoint onButton(actionCell.x() + actionCell.width() - 4, actionCell.center().y());
    CControl_AutoHideListBox& choices = *dialog.CommandList();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, actionCell.center());
    // The click only posts the request, so the queue has to run before the list's visibility says
    // anything.
    editor_test::Drain();
    EXPECT_FALSE(choices.isVisible());
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, onButton);
    editor_test::Drain();
    ASSERT_TRUE(choices.isVisible());
    const QImage pressed = list.viewport()->grab().toImage();
    // The square starts one pixel below the cell's top, so this pixel lies on the frame drawn
    // while the list is down; an inner pixel would show the face colour or the picture.
    EXPECT_EQ(pressed.pixelColor(onButton.x(), actionCell.top() + 1), QColor(0x80, 0x80, 0x80)) << "pressed: grey frame";
    ASSERT_EQ(choices.count(), 2);
    EXPECT_EQ(choices.item(0)->text(), "Disconnect");
    EXPECT_EQ(choices.item(1)->text(), "Connect");
    EXPECT_EQ(choices.item(1)->data(Qt::UserRole).toInt(), 3);
    EXPECT_EQ(choices.currentRow(), 0) << "the command's own text is preselected";
    choices.setCurrentRow(1);
    // Ends the choice as a user would, which leads to EndEdit() and changes the row's text.
    choices.EndSelection();
    editor_test::Drain();
    EXPECT_EQ(Actions()[1], "Connect Out 2");
    EXPECT_EQ(event.GetCommandArray()->GetAt(1)->GetCommandText(), "Disconnect") << "nothing changes before OK";
    dialog.Actions().Apply();
    EXPECT_EQ(event.GetCommandArray()->GetAt(1)->GetCommandText(), "Connect");
}

TEST_F(TimelineEventDialogTest, RemovingAnActionLeavesTwoRowsAndDeletesItsCommandOnlyAtOk)
{
    CTimeline_Event& event = EventWithCommands();
    // Kept to search for by address later; after Apply() it is compared but not dereferenced.
    CMatrix_ComponentCommand* second = event.GetCommandArray()->GetAt(1);
    CDialog_TimelineEvent& dialog = Open(&event, *LocalToUtc({2026, 6, 15, 9, 0, 0}));
    dialog.ActionList()->topLevelItem(1)->setSelected(true);
    QTest::mouseClick(dialog.RemoveButton(), Qt::LeftButton);
    EXPECT_EQ(Actions(), (std::vector<std::string>{"Disconnect Out 1", "Disconnect Out 3"}));
    EXPECT_FALSE(dialog.RemoveButton()->isEnabled()) << "until a row is selected again";
    EXPECT_EQ(event.GetCommandArray()->GetCount(), 3) << "Cancel would keep it";
    // Removing cleared the selection, so a row has to be picked again before the button comes
    // back.
    dialog.ActionList()->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(dialog.RemoveButton()->isEnabled());
    dialog.Actions().Apply();
    EXPECT_EQ(event.GetCommandArray()->GetCount(), 2);
    EXPECT_EQ(event.GetCommandArray()->IndexOf(second), -1);
    // The third target has moved up to index 1, which shows that the middle command went and not
    // another.
    EXPECT_EQ(event.GetCommandArray()->GetAt(1)->GetObject(), &m_Targets[2]);
}

}  // namespace timeline_event_dialog_test
