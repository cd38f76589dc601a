/*
 * Exercises the GPI dialogs, the GPI property sheet and the rule functions behind them. The first
 * two tests call the rules directly and need no document; the rest share a fixture whose document
 * holds one input and one output. A dialog made by a test is driven without a modal loop: preset
 * its values, call OnInitDialog, edit its widgets, end it with done. Dialogs that a page opens
 * itself go to the callback given to SetSheetDialogRunner, which has to be installed before the
 * click that opens them. The checks read both the widgets and the document behind them.
 */
#include "ui/dialogs/objects/gpi_dialogs.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include <functional>
#include <string>
#include <vector>

#include "document/document_test_support.h"
#include "timing/gpi.h"
#include "timing/gpi_group.h"
#include "ui/dialogs/objects/gpi_dialog_rules.h"
#include "ui/dialogs/objects/gpi_sheet.h"
#include "ui/dialogs/objects/group_list_rules.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/views/gpi_view_test_support.h"
#include "ui/views/view_test_support.h"

namespace gpi_dialogs_test {

using gpi_dialog::ENumberStatus;

// Numbers from 1 to 65535 are allowed, and the last one needed is number + count - 1: 65526 with
// 10 names ends at 65535 and fits, while 65530 with 10 ends at 65539 and does not.
TEST(GpiDialogRulesTest, NumberCheckTellsRangeOverflowAndOverlap)
{
    // Only 5 is taken, so a row overlaps exactly when its numbers include 5: 3 with a count of 4
    // covers 3, 4, 5 and 6, while 10 to 12 misses it.
    const auto takenFive = [](int32_t n) { return n == 5; };
    struct SCase
    {
        int32_t number;
        int32_t count;
        ENumberStatus status;
        const char* text;
    };
    // A single number gets no "Range:" part, so its text is empty when it fits and the bare
    // complaint when it does not. With several numbers the range is shown in both cases and a
    // complaint follows the arrow.
    const SCase cases[] = {
        {65530, 10, ENumberStatus::OutOfRange, "Range: 65530-65539 <- Out of Range"},
        {65526, 10, ENumberStatus::Ok, "Range: 65526-65535"},
        {65535, 1, ENumberStatus::Ok, ""},
        {65536, 1, ENumberStatus::OutOfRange, "Out of Range"},
        {0, 1, ENumberStatus::OutOfRange, "Out of Range"},
        {5, 1, ENumberStatus::Overlaps, "Overlaps with existing"},
        {3, 4, ENumberStatus::Overlaps, "Range: 3-6 <- Overlaps with existing"},
        {6, 0, ENumberStatus::Ok, ""},  // no names count as one
        {10, 3, ENumberStatus::Ok, "Range: 10-12"},
    };
    for (const SCase& c : cases)
    {
        const gpi_dialog::SNumberCheck check = gpi_dialog::CheckNumbers(c.number, c.count, takenFive);
        // Number and count go into the message because the loop would otherwise not tell which row
        // failed.
        EXPECT_EQ(check.status, c.status) << c.number << "+" << c.count;
        EXPECT_EQ(check.text, c.text) << c.number << "+" << c.count;
    }
}

TEST(GpiDialogRulesTest, EnumerationQuotesNamesWithDotsAndStopsWhereTheNextDoesNotFit)
{
    // One unit per byte stands in for font metrics, which makes the limits below plain string
    // lengths. The middle dot counts as two, being two bytes in UTF-8.
    const auto width = [](const std::string& text) { return static_cast<int>(text.size()); };
    // The trailing space is dropped, the double space shrinks to one, and the space left is shown
    // as a middle dot. The literals are split after \xB7 because a hex escape swallows the hex
    // digits that follow, so the 1 or 2 would become part of it.
    EXPECT_EQ(gpi_dialog::EnumerationText({"Cam  1 ", "Cam 2"}, width, 100), "\"Cam\xC2\xB7" "1\", \"Cam\xC2\xB7" "2\"");
    // "A", "B" fit in 10 with ", ..." after them (8 + 5 > 10 for the second): the list stops.
    EXPECT_EQ(gpi_dialog::EnumerationText({"A", "B", "C"}, width, 10), "\"A\", ...");
    EXPECT_EQ(gpi_dialog::EnumerationText({}, width, 10), "");
    // Both ends of the braces are included, so {1-3} yields three names.
    EXPECT_EQ(gpi_dialog::ExpandNames("Out{1-3}"), (std::vector<std::string>{"Out1", "Out2", "Out3"}));
}

TEST(GroupListRulesTest, ButtonsAndTheRowSelectedAfterARefill)
{
    struct SCase
    {
        int row, count;
        bool modify, up, down;
    };
    // Up needs a row above and Down a row below, so the only row of a list can be modified but not
    // moved, and row -1 (no selection) turns everything off.
    const SCase cases[] = {{-1, 3, false, false, false}, {0, 3, true, false, true}, {1, 3, true, true, true},
                           {2, 3, true, true, false},   {0, 1, true, false, false}};
    for (const SCase& c : cases)
    {
        const group_list::SButtons buttons = group_list::Buttons(c.row, c.count);
        EXPECT_EQ(buttons.modify, c.modify) << c.row;
        // Remove has no column of its own in the table: it must follow Modify.
        EXPECT_EQ(buttons.remove, c.modify) << c.row;
        EXPECT_EQ(buttons.up, c.up) << c.row;
        EXPECT_EQ(buttons.down, c.down) << c.row;
    }
    // The arguments are the row where the selected group was found again (-1 if it is gone), the
    // row selected before, and the new row count. A found group wins over the old row: 2 is
    // returned here, not 0.
    EXPECT_EQ(group_list::RowAfterFill(2, 0, 3), 2) << "the selected group's row first";
    EXPECT_EQ(group_list::RowAfterFill(-1, 1, 2), 1) << "a removed middle row: its neighbour takes its place";
    // The old row 2 no longer exists among two rows, so it is pulled back to 2 - 1 = 1. With no
    // rows left the same step gives -1, which means no selection.
    EXPECT_EQ(group_list::RowAfterFill(-1, 2, 2), 1) << "a removed last row: the one above";
    EXPECT_EQ(group_list::RowAfterFill(-1, 0, 0), -1);
    EXPECT_EQ(group_list::ShowText(true), "Both");
    EXPECT_EQ(group_list::ShowText(false), "Group");
}

/// The example configuration with input 5 and output 7, and the sheet dialog runner reset after.
class GpiDialogsTest : public ::testing::Test
{
protected:
    // The document members are initialised before this body runs, so Root() can be used here.
    GpiDialogsTest()
    {
        m_Input5 = gpi_view_test::AddGpi(Root(), CGpi::kInput, 5, "Door");
        m_Output7 = gpi_view_test::AddGpi(Root(), CGpi::kOutput, 7, "Lamp");
    }
    // The destructor also runs when an ASSERT ends a test early, so a runner installed by one test
    // does not stay in place for the next.
    ~GpiDialogsTest() override { SetSheetDialogRunner(nullptr); }
    CMatrix& Root() { return m_Document.GetMatrix(); }
    // Selects the old text first so that the digits replace it rather than being inserted into it.
    // Key clicks send the value through the spin box's own input handling, as a user's typing
    // would.
    static void Type(QSpinBox* spin, int value)
    {
        spin->selectAll();
        QTest::keyClicks(spin, QString::number(value));
    }

    // Has to stay declared before m_Document, whose initialiser takes a reference from it; members
    // are initialised in order of declaration.
    view_test::CExampleDocument m_Example{4};
    CMatrix_Document& m_Document = m_Example.Document();
    CGpi* m_Input5 = nullptr;
    CGpi* m_Output7 = nullptr;
};

TEST_F(GpiDialogsTest, NewGpisShowTheirRangeInRedAndOkOnlyWhileItFits)
{
    // The flag selects the kind: true for inputs, false for outputs.
    CDialog_ModifyGpi dialog(&m_Document, true);
    dialog.SetNumber(65530);
    dialog.OnInitDialog();
    // The braces expand to ten names, so ten numbers are needed from 65530 on. The label is read
    // straight afterwards, so a change of the name alone has to repeat the check.
    dialog.NameEdit()->setText("Out{1-10}");
    EXPECT_EQ(dialog.RangeLabel()->text().toStdString(), "Range: 65530-65539 <- Out of Range");
    EXPECT_TRUE(dialog.IsErrorShown());
    EXPECT_TRUE(dialog.RangeLabel()->styleSheet().contains("#FF0000"));
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    EXPECT_TRUE(dialog.Enumeration()->text().startsWith("\"Out1\", \"Out2\""));
    // Calling done directly goes past the disabled OK button, so the dialog itself has to refuse
    // to be accepted.
    dialog.done(QDialog::Accepted);
    EXPECT_NE(dialog.result(), QDialog::Accepted) << "OK refused while the numbers do not fit";

    // One name needs one number, so from here on only the start number decides.
    dialog.NameEdit()->setText("Single");
    Type(dialog.NumberEdit(), 65535);
    EXPECT_EQ(dialog.RangeLabel()->text(), "");
    EXPECT_TRUE(dialog.OkButton()->isEnabled()) << "65535 is the last GPI number";
    // The number field has to accept 65536 for this to work: the range check reports the value,
    // not the limit of the spin box.
    Type(dialog.NumberEdit(), 65536);
    EXPECT_EQ(dialog.RangeLabel()->text(), "Out of Range");
    Type(dialog.NumberEdit(), 5);
    EXPECT_EQ(dialog.RangeLabel()->text(), "Overlaps with existing") << "input 5 exists";

    // Inputs and outputs are numbered separately, so 5 is free here although input 5 exists. The
    // three names of {6-8} then need 5, 6 and 7, and 7 is taken by the fixture's output.
    CDialog_ModifyGpi outputs(&m_Document, false);
    outputs.SetNumber(5);
    outputs.OnInitDialog();
    EXPECT_TRUE(outputs.OkButton()->isEnabled()) << "no output 5";
    outputs.NameEdit()->setText("Tally {6-8}");
    EXPECT_EQ(outputs.RangeLabel()->text(), "Range: 5-7 <- Overlaps with existing") << "output 7 exists";
}

TEST_F(GpiDialogsTest, AnExistingGpiKeepsItsNumberAndPersistentClearsSetOnStartup)
{
    // Set beforehand so that the persistent box has a start-up flag to clear.
    m_Output7->SetStartupFlag(true);
    m_Output7->SetComment("Studio door lamp");
    CDialog_ModifyGpi dialog(&m_Document, false);
    // Loading comes before OnInitDialog, so the widgets are filled from the existing GPI and its
    // number is locked.
    dialog.LoadFrom(*m_Output7);
    dialog.OnInitDialog();
    EXPECT_FALSE(dialog.NumberEdit()->isEnabled());
    EXPECT_EQ(dialog.RangeLabel()->text(), "") << "its own number is no overlap";
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    EXPECT_TRUE(dialog.StartupBox()->isChecked());
    EXPECT_TRUE(dialog.PersistentBox()->isEnabled()) << "an output with nothing bound";
    dialog.PersistentBox()->click();
    EXPECT_FALSE(dialog.StartupBox()->isEnabled());
    dialog.NameEdit()->setText("Door lamp");
    dialog.done(QDialog::Accepted);
    // An ASSERT, so that ApplyTo does not run with the values of a refused dialog.
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    dialog.ApplyTo(*m_Output7);
    EXPECT_EQ(m_Output7->GetNumber(), 7);
    EXPECT_EQ(m_Output7->GetName(), "Door lamp");
    // The test never touches the comment in the dialog, so it has to come through loading and
    // applying unchanged.
    EXPECT_EQ(m_Output7->GetComment(), "Studio door lamp");
    EXPECT_TRUE(m_Output7->GetPersistentFlag());
    EXPECT_FALSE(m_Output7->GetStartupFlag()) << "a persistent GPI is not also set at start-up";

    CDialog_ModifyGpi input(&m_Document, true);
    input.LoadFrom(*m_Input5);
    input.OnInitDialog();
    EXPECT_FALSE(input.PersistentBox()->isEnabled()) << "inputs are never persistent";
}

TEST_F(GpiDialogsTest, SuppressingTheDefaultLoggingIsAskedFirst)
{
    document_test::CAnsweringUi no(EMessageAnswer::No), yes(EMessageAnswer::Yes);
    CDialog_ModifyGpi dialog(&m_Document, true);
    dialog.OnInitDialog();
    dialog.SetUserInterface(&no);
    dialog.SuppressBox()->click();
    // The click ticks the box before the question comes up, so the answer No has to take the tick
    // back.
    EXPECT_FALSE(dialog.SuppressBox()->isChecked());
    ASSERT_EQ(no.asked.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this checks how the
    // question begins and leaves the rest of its wording open.
    EXPECT_EQ(no.asked[0].rfind("Are you sure that you want to disable the default logging?", 0), 0u);
    dialog.SetUserInterface(&yes);
    dialog.SuppressBox()->click();
    EXPECT_TRUE(dialog.SuppressBox()->isChecked());
    dialog.SuppressBox()->click();
    EXPECT_FALSE(dialog.SuppressBox()->isChecked()) << "clearing it asks nothing";
    // Still one question after two clicks: only the click that ticked the box asked.
    EXPECT_EQ(yes.asked.size(), 1u);
}

TEST_F(GpiDialogsTest, RangeDialogKeepsFromToAndAmountTogether)
{
    CDialog_GpiRanges dialog;
    // The preset amount fixes the first end: from 10 with 5 numbers gives 10 + 5 - 1 = 14.
    dialog.m_Amount = 5;
    dialog.OnInitDialog();
    Type(dialog.FromEdit(), 10);
    EXPECT_EQ(dialog.ToEdit()->value(), 14);
    // Changing the end recalculates the amount and leaves the start alone: 20 - 10 + 1 = 11.
    Type(dialog.ToEdit(), 20);
    EXPECT_EQ(dialog.AmountEdit()->value(), 11);
    dialog.done(QDialog::Accepted);
    EXPECT_EQ(dialog.m_From, 10);
    EXPECT_EQ(dialog.m_To, 20);
}

TEST_F(GpiDialogsTest, RangesPageBindsItsKindAndUnbindsWhatFallsOut)
{
    // Inputs 12 and 18 lie inside the range 10 to 20 used below, and the fixture's input 5 lies
    // outside. Output 12 shares its number with an input, to show that the kind matters too.
    CGpi* input12 = gpi_view_test::AddGpi(Root(), CGpi::kInput, 12, "Mic 12");
    CGpi* input18 = gpi_view_test::AddGpi(Root(), CGpi::kInput, 18, "Mic 18");
    CGpi* output12 = gpi_view_test::AddGpi(Root(), CGpi::kOutput, 12, "Lamp 12");
    CPropertySheet_GPIs sheet(&m_Document);
    CPropertyPage_GPIsRanges& page = *sheet.RangesPage();
    EXPECT_EQ(sheet.Tabs()->currentWidget(), sheet.GroupsPage()) << "the groups page is active";
    // Takes the place of the modal loop: the page's own dialog arrives here, gets filled in and
    // accepted, and its result goes back to the page as if a user had closed it.
    SetSheetDialogRunner([](QDialog& shown) {
        auto& dialog = dynamic_cast<CDialog_GpiRanges&>(shown);
        dialog.FromEdit()->setValue(10);
        dialog.ToEdit()->setValue(20);
        dialog.NameEdit()->setText("Mics");
        dialog.accept();
        return dialog.result();
    });
    page.AddButton(true)->click();
    ASSERT_EQ(page.InputList()->topLevelItemCount(), 1);
    // Each end is padded to four digits.
    EXPECT_EQ(page.InputList()->topLevelItem(0)->text(0), "0010 - 0020");
    EXPECT_EQ(page.OutputList()->topLevelItemCount(), 0);
    auto* range = dynamic_cast<CGpi_Range*>(Root().GetGpiRanges().GetAt(0));
    ASSERT_NE(range, nullptr);
    EXPECT_TRUE(range->IsInputRange());
    EXPECT_EQ(input12->GetRange(), range);
    EXPECT_EQ(input18->GetRange(), range);
    EXPECT_EQ(output12->GetRange(), nullptr) << "an input range binds inputs only";
    EXPECT_EQ(m_Input5->GetRange(), nullptr);

    // Selecting the item emits the list's signal, through which the page notes the range and
    // enables the buttons of that list only.
    page.InputList()->topLevelItem(0)->setSelected(true);
    EXPECT_EQ(page.SelectedRange(), range);
    EXPECT_TRUE(page.ModifyButton(true)->isEnabled());
    EXPECT_FALSE(page.ModifyButton(false)->isEnabled());
    // Replaces the first runner. It finds the stored start 10 in the dialog and changes only the
    // end, so 12 stays inside the range and 18 falls out.
    SetSheetDialogRunner([](QDialog& shown) {
        auto& dialog = dynamic_cast<CDialog_GpiRanges&>(shown);
        EXPECT_EQ(dialog.FromEdit()->value(), 10);
        dialog.ToEdit()->setValue(15);
        dialog.accept();
        return dialog.result();
    });
    page.ModifyButton(true)->click();
    EXPECT_EQ(input12->GetRange(), range);
    EXPECT_EQ(input18->GetRange(), nullptr) << "shrinking unbinds what falls out";

    document_test::CAnsweringUi yes(EMessageAnswer::Yes);
    page.SetUserInterface(&yes);
    // The change refilled the lists and dropped the selection, so the row has to be selected
    // again. Otherwise Remove would be disabled and its click would do nothing.
    page.InputList()->topLevelItem(0)->setSelected(true);
    page.RemoveButton(true)->click();
    EXPECT_EQ(Root().GetGpiRanges().GetSize(), 0);
    EXPECT_EQ(input12->GetRange(), nullptr) << "a removed range lets go of its GPIs";
    // Comparing the whole vector also proves that the question came just once.
    EXPECT_EQ(yes.asked, std::vector<std::string>{"Delete the selected Item?"});
    EXPECT_EQ(page.SelectedRange(), nullptr);
}

TEST_F(GpiDialogsTest, GroupsPageMovesRemovesAndShowsItsGroups)
{
    std::vector<CGpi_Group*> groups;
    for (const char* name : {"A", "B", "C"})
    {
        auto* group = new CGpi_Group(&Root().GetCommissioner());
        group->SetName(name);
        // Only B is left out of the second place, which gives the "Show" column one row of each
        // text.
        group->SetShownInGpiGroups(std::string(name) != "B");
        Root().GetGpiGroups().Add(group);
        groups.push_back(group);
    }
    m_Output7->SetGroup(groups[1]);
    CPropertySheet_GPIs sheet(&m_Document);
    CPropertyPage_GPIsGroups& page = *sheet.GroupsPage();
    QTreeWidget* list = page.List();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(0)->text(3), "Both");
    EXPECT_EQ(list->topLevelItem(1)->text(3), "Group");
    // Reads the order from the document, so the checks below prove that the groups moved there and
    // not just in the list.
    const auto order = [this] {
        std::string names;
        for (CMatrix_Component* group : Root().GetGpiGroups())
            names += static_cast<CGpi_Group*>(group)->GetName();
        return names;
    };
    page.SelectRows({0});
    EXPECT_FALSE(page.UpButton()->isEnabled());
    // Called directly because a click on the disabled button would not get through; the move
    // itself has to stop at the end of the list.
    page.OnUp();
    EXPECT_EQ(order(), "ABC") << "Up on the first changes nothing";
    page.SelectRows({2});
    EXPECT_FALSE(page.DownButton()->isEnabled());
    page.OnDown();
    EXPECT_EQ(order(), "ABC") << "Down on the last changes nothing";
    // Moving A down swaps it with B, so ABC becomes BAC and the selection follows A to row 1.
    page.SelectRows({0});
    page.DownButton()->click();
    EXPECT_EQ(order(), "BAC");
    EXPECT_EQ(page.SelectedRow(), 1) << "the moved group stays selected";
    EXPECT_EQ(page.SelectedGroup(), groups[0]);

    document_test::CAnsweringUi yes(EMessageAnswer::Yes);
    page.SetUserInterface(&yes);
    // Row 0 now holds B, the group of output 7. Once it is gone, A moves up to row 0 and takes
    // over the selection.
    page.SelectRows({0});
    page.RemoveButton()->click();
    EXPECT_EQ(order(), "AC");
    EXPECT_EQ(m_Output7->GetGroup(), nullptr) << "its GPI lets go of the removed group";
    EXPECT_EQ(page.SelectedGroup(), groups[0]) << "the neighbour that took its row is selected";
    // C is the last row here, so row 1 no longer exists afterwards and the selection falls back to
    // row 0.
    page.SelectRows({1});
    page.RemoveButton()->click();
    EXPECT_EQ(order(), "A");
    EXPECT_EQ(page.SelectedRow(), 0) << "after the last row the one above";

    SetSheetDialogRunner([](QDialog& shown) {
        auto& dialog = dynamic_cast<CDialog_GpiGroup&>(shown);
        // The text has 17 characters; the first twelve are exactly "Tally lights".
        dialog.NameEdit()->setText("Tally lights of A");
        dialog.ShowAlsoBox()->setChecked(false);
        dialog.accept();
        return dialog.result();
    });
    page.AddButton()->click();
    ASSERT_EQ(Root().GetGpiGroups().GetSize(), 2);
    auto* added = static_cast<CGpi_Group*>(Root().GetGpiGroups().GetAt(1));
    EXPECT_EQ(added->GetName(), "Tally lights") << "twelve characters at most";
    EXPECT_FALSE(added->IsShownInGpiGroups());
    // A new group is selected at once, although another row was selected before Add.
    EXPECT_EQ(page.SelectedGroup(), added);
    EXPECT_EQ(list->topLevelItem(1)->text(3), "Group");
    EXPECT_TRUE(m_Document.IsModified());
}

TEST_F(GpiDialogsTest, CopyAndDelayDialogsHandBackWhatWasTyped)
{
    CDialog_CopyGpi copy;
    copy.OnInitDialog();
    EXPECT_TRUE(copy.ChangeButton(0)->isChecked());
    // setValue clamps to the spin box's range, so 1000 ends up as 999.
    copy.CopiesEdit()->setValue(1000);
    EXPECT_EQ(copy.CopiesEdit()->value(), 999);
    // The index of the checked button is the value handed back, so button 2 gives 2.
    copy.ChangeButton(2)->setChecked(true);
    copy.done(QDialog::Accepted);
    EXPECT_EQ(copy.m_Copies, 999);
    EXPECT_EQ(copy.m_CrosspointChange, 2);

    // The two arguments are the position on the screen, not delays.
    CDialog_GpiItemDelay delay(40, 50);
    delay.m_HighEdgeDelay = 200;
    delay.OnInitDialog();
    EXPECT_EQ(delay.pos(), QPoint(40, 50));
    EXPECT_EQ(delay.HighEdit()->value(), 200);
    delay.LowEdit()->setValue(30);
    // The field already shows 30 at this point, so the check below proves that only an accepted
    // dialog copies its fields back.
    delay.done(QDialog::Rejected);
    EXPECT_EQ(delay.m_LowEdgeDelay, 0u) << "Cancel hands nothing back";
}

}  // namespace gpi_dialogs_test
