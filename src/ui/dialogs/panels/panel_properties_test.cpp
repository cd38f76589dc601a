/*
 * Checks the rules on plain values first, then the join on a bare CPanel, and last the dialog
 * itself on the example configuration. The dialog tests either call OnInitDialog and accept
 * directly, without a modal loop, or install a runner that answers the dialog opened by a document
 * command. The runner and the list of dragged components live outside the fixture, so its
 * destructor resets both.
 */
#include "ui/dialogs/panels/panel_properties_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include <string>
#include <vector>

#include "document/drag_components.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "panels/model/panel.h"
#include "timing/gpi.h"
#include "ui/controls/component_drop.h"
#include "ui/controls/picture_buttons.h"
#include "ui/dialogs/comm/comm_dialogs_test_support.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/views/gpi_view_test_support.h"
#include "ui/views/view_test_support.h"

namespace panel_properties_test {

using namespace panel_properties;

// Each case runs both directions: seconds to position as when loading, then position to seconds as
// when OK reads the combo.
TEST(PanelPropertiesRules, TimeoutsTakeTheLargestPositionNotAboveTheValue)
{
    struct SCase
    {
        // Selects the table: idle when true, dark when false.
        bool idle;
        uint32_t seconds;
        int32_t index;
        uint32_t saved;  // the seconds OK writes back
    };
    // The cases sit on and just below the steps: 5 reaches position 1 while 4 stays at 0, and 7199
    // stays at 3600 because the next step is 7200. Values beyond the end take the last position.
    const SCase cases[] = {
        {true, 0, 0, 0},      {true, 4, 0, 0},       {true, 5, 1, 5},       {true, 45, 4, 30},
        {true, 600, 8, 600},  {true, 100000, 8, 600}, {false, 29, 0, 0},    {false, 59, 1, 30},
        {false, 3600, 7, 3600}, {false, 7199, 7, 3600}, {false, 9000, 8, 7200},
    };
    for (const SCase& c : cases)
    {
        const std::span<const uint32_t> table = c.idle ? std::span<const uint32_t>(kIdleTimeouts)
                                                       : std::span<const uint32_t>(kDarkTimeouts);
        const int32_t index = TimeoutIndex(table, c.seconds);
        EXPECT_EQ(index, c.index) << c.idle << " " << c.seconds;
        EXPECT_EQ(TimeoutSeconds(table, index), c.saved) << c.idle << " " << c.seconds;
    }
    // A combo without a selection reports -1.
    EXPECT_EQ(TimeoutSeconds(kIdleTimeouts, -1), 0u);
    EXPECT_EQ(TimeoutSeconds(kIdleTimeouts, 9), 0u) << "past the table: Never";
}

TEST(PanelPropertiesRules, SelectionStyleIsTheListPositionMinusOne)
{
    // Stored -1, 0 and 1 cover the three list positions; 2 and -5 lie outside and show position 0.
    const std::pair<int32_t, int32_t> storedToIndex[] = {{-1, 0}, {0, 1}, {1, 2}, {2, 0}, {-5, 0}};
    for (const auto& [stored, index] : storedToIndex)
        EXPECT_EQ(SelectionStyleIndex(stored), index) << stored;
    for (int32_t index = 0; index < 3; ++index)
        EXPECT_EQ(SelectionStyleIndex(StoredSelectionStyle(index)), index);
    EXPECT_EQ(StoredSelectionStyle(7), -1) << "outside the list: Default";
}

TEST(PanelPropertiesRules, QuickLaunchGroupsAreOfferedOnceInListOrderWhateverTheirCase)
{
    // The two spellings with 0xC3 differ only in case, so the first one stands for both. "Sport "
    // with its trailing space remains a group of its own, because nothing is trimmed.
    const std::vector<std::string> groups = {"", "News", "Sport", "NEWS", "news", "\xC3\x84rger", "\xC3\xA4RGER", "Sport "};
    EXPECT_EQ(QuickLaunchGroups(groups), (std::vector<std::string>{"News", "Sport", "\xC3\x84rger", "Sport "}));
    EXPECT_TRUE(QuickLaunchGroups({"", ""}).empty());
}

TEST(PanelPropertiesRules, OkRefusesOutOfRangeNumbersAnEmptyNameAndALongGroup)
{
    // A set of values that passes; the cases below start from a copy of it and break one rule at a
    // time.
    SPanelProperties good;
    good.number = 12;
    good.name = "Studio B";
    struct SCase
    {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(SPanelProperties&);
        bool softwarePanel;
        ERefusal refusal;
    };
    // The 32 character case has 34 bytes, 30 plus two letters of two bytes, and so shows that
    // characters are counted. Number 10000 is tried as a software panel to show that the flag
    // moves the lower limit only. The two split cases differ in the join alone.
    const SCase cases[] = {
        {"as given", [](SPanelProperties&) {}, false, ERefusal::None},
        {"number 0", [](SPanelProperties& v) { v.number = 0; }, false, ERefusal::Number},
        {"number 0 kept by a software panel", [](SPanelProperties& v) { v.number = 0; }, true, ERefusal::None},
        {"number 9999", [](SPanelProperties& v) { v.number = 9999; }, false, ERefusal::None},
        {"number 10000", [](SPanelProperties& v) { v.number = 10000; }, true, ERefusal::Number},
        {"empty name", [](SPanelProperties& v) { v.name.clear(); }, false, ERefusal::Name},
        {"32 characters", [](SPanelProperties& v) { v.quickStartGroup = std::string(30, 'x') + "\xC3\xA4\xC3\xA4"; }, false, ERefusal::None},
        {"33 characters", [](SPanelProperties& v) { v.quickStartGroup = std::string(33, 'x'); }, false, ERefusal::Group},
        {"encoder 1000", [](SPanelProperties& v) { v.encoderOffset = 1000; }, false, ERefusal::EncoderOffset},
        {"encoder LED -1", [](SPanelProperties& v) { v.encoderLedOffset = -1; }, false, ERefusal::EncoderLedOffset},
        {"split 5000 not joined", [](SPanelProperties& v) { v.splitAfter = 5000; }, false, ERefusal::None},
        {"split 5000 joined", [](SPanelProperties& v) { v.splitAfter = 5000; v.joined = true; }, false, ERefusal::SplitAfter},
    };
    for (const SCase& c : cases)
    {
        SPanelProperties values = good;
        c.change(values);
        EXPECT_EQ(Check(values, c.softwarePanel), c.refusal) << c.what;
    }
    EXPECT_EQ(RefusalText(ERefusal::Name), "Please, specify a unique name.");
}

// Needs no document: the panel is made without a parent, and the values are written to it and read
// back directly.
TEST(PanelPropertiesModel, TheJoinIsSetClearedAndAFurtherJoinSurvivesAnUnchangedSplit)
{
    CPanel panel(nullptr, "QW-1548");
    panel.SetPanelNumber(20);
    SPanelProperties values = SPanelProperties::From(panel);
    EXPECT_FALSE(values.joined);
    values.joined = true;
    values.splitAfter = 17;
    values.ApplyTo(panel);
    // One join on panel 20 adds a second number, 21, which holds the split count of 17 and is also
    // the last number.
    ASSERT_EQ(panel.GetJoinCount(), 1);
    EXPECT_EQ(panel.GetJoinKeys(21), 17);
    EXPECT_EQ(panel.GetLastPanelNumber(), 21);
    // A fresh reading from the panel shows that the join is kept in the model and not just in
    // `values`.
    const SPanelProperties again = SPanelProperties::From(panel);
    EXPECT_TRUE(again.joined);
    EXPECT_EQ(again.splitAfter, 17);
    // splitAfter still holds 17 here, so the cleared flag alone must remove the join.
    values.joined = false;
    values.ApplyTo(panel);
    EXPECT_FALSE(panel.HasJoins());
}

/// The example configuration; a user interface that records the messages shown.
class PanelPropertiesDialogTest : public ::testing::Test
{
protected:
    // Runs even when an ASSERT has left the test early, so neither a runner with dangling
    // references nor a dragged component reaches the next test.
    ~PanelPropertiesDialogTest() override
    {
        SetSheetDialogRunner(nullptr);
        ClearDragComponents();
    }
    CMatrix& Root() { return m_Document.GetMatrix(); }
    // Null when the example has no panel of that name; the tests assert on it before use.
    CPanel* StudioA()
    {
        for (CPanel* panel : GetPanels(Root()))
            if (panel->GetName() == example_studio::kPanelName)
                return panel;
        return nullptr;
    }

    // Must stay declared ahead of m_Document, which is bound to the document inside it during
    // construction.
    view_test::CExampleDocument m_Example{4};
    CMatrix_Document& m_Document = m_Example.Document();
    comm_dialogs_test::CRecordingUi m_Ui;
};

TEST_F(PanelPropertiesDialogTest, AnIdleTimeoutOf45SecondsOpensAs30SecondsAndIsSavedAs30)
{
    SPanelProperties values;
    values.number = 7;
    values.name = "Desk";
    // Neither timeout is in its table: 45 lies between 30 and 60, and 100 between 60 and 120, so
    // both drop to the lower step. The stored style 0 is list position 1.
    values.idleAfter = 45;
    values.dimAfter = 100;
    values.selectionStyle = 0;
    values.quickStartGroup = "Sport";
    CDialog_PanelProperties dialog(&m_Document);
    dialog.SetValues(values);
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.IdleCombo()->currentText().toStdString(), "30 Seconds");
    EXPECT_EQ(dialog.DarkCombo()->currentText().toStdString(), "1 Minute");
    EXPECT_EQ(dialog.SelectionCombo()->currentText().toStdString(), "Rotating Black/White");
    EXPECT_EQ(dialog.GroupCombo()->currentText().toStdString(), "Sport");
    EXPECT_FALSE(dialog.SplitEdit()->isEnabled()) << "not joined";
    // Calling accept directly runs the same path as the OK button, through done and TakeValues.
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.GetValues().idleAfter, 30u);
    EXPECT_EQ(dialog.GetValues().dimAfter, 60u);
    EXPECT_EQ(dialog.GetValues().selectionStyle, 0);
    EXPECT_EQ(dialog.GetValues().name, "Desk");
}

TEST_F(PanelPropertiesDialogTest, AnEmptyNameIsRefusedWithItsMessageAndTheDialogStaysOpen)
{
    SPanelProperties values;
    values.number = 3;
    values.name = "Desk";
    CDialog_PanelProperties dialog(&m_Document);
    // Set before accept, so that the refusal lands in m_Ui.texts instead of reaching the
    // application's user interface.
    dialog.SetUserInterface(&m_Ui);
    dialog.SetValues(values);
    dialog.OnInitDialog();
    // The dialog has to be visible first, otherwise the later isVisible checks could not tell
    // staying open from closing.
    dialog.show();
    dialog.NameEdit()->clear();
    EXPECT_EQ(dialog.ColorButton()->text(), QString()) << "the button draws its preview itself";
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible()) << "still open";
    EXPECT_EQ(dialog.LastRefusal(), ERefusal::Name);
    ASSERT_EQ(m_Ui.texts.size(), 1u);
    EXPECT_EQ(m_Ui.texts[0], "Please, specify a unique name.");
    EXPECT_EQ(dialog.GetValues().name, "Desk") << "nothing taken";
    // The same dialog is accepted a second time, which shows that a refusal leaves it usable.
    dialog.NameEdit()->setText("Desk 2");
    dialog.accept();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.GetValues().name, "Desk 2");
}

// Two dialogs start from the same values with a count of 12, and both get 40 typed in; only the
// one with the box set may return 40.
TEST_F(PanelPropertiesDialogTest, TheSplitCountIsTakenOnlyForAJoinedPanel)
{
    SPanelProperties values;
    values.number = 3;
    values.name = "Desk";
    values.splitAfter = 12;
    CDialog_PanelProperties dialog(&m_Document);
    dialog.SetValues(values);
    dialog.OnInitDialog();
    // The spin box is disabled at this point, but setValue still works from code.
    dialog.SplitEdit()->setValue(40);
    dialog.accept();
    EXPECT_EQ(dialog.GetValues().splitAfter, 12) << "clear: the count is not looked at";
    EXPECT_FALSE(dialog.GetValues().joined);

    CDialog_PanelProperties joined(&m_Document);
    joined.SetValues(values);
    joined.OnInitDialog();
    // setChecked emits toggled, which enables the count through the connection made in the
    // constructor.
    joined.JoinedBox()->setChecked(true);
    EXPECT_TRUE(joined.SplitEdit()->isEnabled());
    joined.SplitEdit()->setValue(40);
    joined.accept();
    EXPECT_TRUE(joined.GetValues().joined);
    EXPECT_EQ(joined.GetValues().splitAfter, 40);
}

TEST_F(PanelPropertiesDialogTest, TheQuickLaunchListHoldsTheGroupsOfTheConfigurationsPanels)
{
    CPanel* studio = StudioA();
    ASSERT_NE(studio, nullptr);
    // Set on the model before the dialog is loaded, because OnInitDialog collects the groups at
    // that moment.
    studio->SetQuickStartGroup("Morning");
    CDialog_PanelProperties dialog(&m_Document);
    dialog.SetValues(SPanelProperties::From(*studio));
    dialog.OnInitDialog();
    ASSERT_GE(dialog.GroupCombo()->count(), 1);
    EXPECT_NE(dialog.GroupCombo()->findText("Morning"), -1);
    EXPECT_EQ(dialog.GroupCombo()->currentText().toStdString(), "Morning");
    EXPECT_EQ(dialog.GroupCombo()->lineEdit()->maxLength(), 32);
}

TEST_F(PanelPropertiesDialogTest, ScriptRegistersTakeASignalAndMimicEnableOnlyAGpi)
{
    // An empty signal list gives null here and stops the test at the assertion.
    CmSignal* signal = Root().GetSignals().GetCount() ? dynamic_cast<CmSignal*>(Root().GetSignals().GetAt(0)) : nullptr;
    ASSERT_NE(signal, nullptr);
    CGpi* gpi = gpi_view_test::AddGpi(Root(), CGpi::kInput, 5, "Door");
    SPanelProperties values;
    values.number = 3;
    values.name = "Desk";
    CDialog_PanelProperties dialog(&m_Document);
    dialog.SetValues(values);
    dialog.OnInitDialog();
    // Sizing and showing the dialog lets the layout place the drop controls; without that their
    // centres would not be usable as drop points.
    dialog.resize(dialog.sizeHint());
    dialog.show();
    // Plays a whole drag at the centre of one target and reports whether the target now holds the
    // component. The drag list is cleared before, so that exactly one component is offered, and
    // again afterwards. geometry is relative to the parent, and the targets are direct children,
    // so the point is in dialog coordinates.
    const auto dropOn = [&](int which, CMatrix_Component* component) {
        ClearDragComponents();
        AddDragComponent(component, 0);
        CControl_ComponentDrop* target = dialog.Attachment(which);
        const QPoint at = target->geometry().center();
        dialog.OnDragEnter(nullptr, {}, at);
        dialog.OnDragOver(nullptr, {}, at);
        dialog.OnDrop(nullptr, CControl_ComponentDrop::kDropEffectLink, at);
        ClearDragComponents();
        return target->GetComponent() == component;
    };
    EXPECT_TRUE(dropOn(0, signal));
    EXPECT_EQ(dialog.Attachment(0)->GetComponent(), signal);
    // The refused signal must leave the target empty; the GPI dropped next shows that the same
    // target does take its own class.
    EXPECT_FALSE(dropOn(3, signal)) << "Mimic Enable takes a GPI only";
    EXPECT_EQ(dialog.Attachment(3)->GetComponent(), nullptr);
    EXPECT_TRUE(dropOn(3, gpi));
    dialog.accept();
    EXPECT_EQ(dialog.GetValues().scriptRegisters[0], signal);
    EXPECT_EQ(dialog.GetValues().scriptRegisters[1], nullptr);
    EXPECT_EQ(dialog.GetValues().mimicEnable, gpi);
}

TEST_F(PanelPropertiesDialogTest, EditingStudioAWritesItAndCancelLeavesIt)
{
    CPanel* studio = StudioA();
    ASSERT_NE(studio, nullptr);
    const int32_t number = studio->GetPanelNumber();
    // Counts the runs so that one runner can serve both calls: the first is cancelled, the second
    // edits and accepts.
    int shown = 0;
    SetSheetDialogRunner([&](QDialog& dialog) {
        auto* properties = dynamic_cast<CDialog_PanelProperties*>(&dialog);
        if (!properties)
            return static_cast<int>(QDialog::Rejected);
        ++shown;
        if (shown == 1)
            return static_cast<int>(QDialog::Rejected);
        properties->NameEdit()->setText("Studio A2");
        properties->IdleCombo()->setCurrentIndex(5);
        properties->AutoOpenBox()->setChecked(true);
        properties->accept();
        return properties->result();
    });
    EXPECT_FALSE(EditPanelProperties(m_Document, *studio, nullptr));
    EXPECT_EQ(studio->GetName(), example_studio::kPanelName);
    // Cleared between the two calls, so that the flag checked at the end comes from the accepted
    // edit.
    m_Document.SetModifiedFlag(false);
    EXPECT_TRUE(EditPanelProperties(m_Document, *studio, nullptr));
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(studio->GetName(), "Studio A2");
    // Position 5 of the idle table is 60 seconds.
    EXPECT_EQ(studio->GetIdleAfter(), 60u);
    EXPECT_EQ(studio->GetAutoOpen(), "Auto");
    EXPECT_EQ(studio->GetPanelNumber(), number);
    EXPECT_TRUE(m_Document.IsModified());
}

TEST_F(PanelPropertiesDialogTest, ACopyTakesTheNextFreeNumberAndTheDialogsName)
{
    CPanel* studio = StudioA();
    ASSERT_NE(studio, nullptr);
    // The source opens automatically, so a clear box in the dialog shows that the copy command
    // dropped the setting and not that it was missing.
    studio->SetAutoOpen("Auto");
    const size_t before = GetPanels(Root()).size();
    // Taken before copying, because the copy itself uses this number up.
    const int32_t next = CPanel::NextFreePanelNumber(&Root());
    int32_t proposed = -1;
    // Starts as true, so the expectation of false holds only if the runner has read the box.
    bool autoOffered = true;
    SetSheetDialogRunner([&](QDialog& dialog) {
        auto* properties = dynamic_cast<CDialog_PanelProperties*>(&dialog);
        if (!properties)
            return static_cast<int>(QDialog::Rejected);
        proposed = properties->NumberEdit()->value();
        autoOffered = properties->AutoOpenBox()->isChecked();
        properties->NameEdit()->setText("Studio A copy");
        properties->accept();
        return properties->result();
    });
    CPanel* copy = CopyPanelWithDialog(m_Document, *studio, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(proposed, next);
    EXPECT_FALSE(autoOffered);
    EXPECT_EQ(GetPanels(Root()).size(), before + 1);
    EXPECT_EQ(copy->GetPanelNumber(), next);
    EXPECT_EQ(copy->GetName(), "Studio A copy");
    // The items come from the source panel, while number, name and automatic opening come from the
    // dialog.
    EXPECT_EQ(copy->GetItemCount(), studio->GetItemCount());
    EXPECT_EQ(copy->GetAutoOpen(), "");
    EXPECT_EQ(studio->GetName(), example_studio::kPanelName) << "the source keeps its values";
}

}  // namespace panel_properties_test
