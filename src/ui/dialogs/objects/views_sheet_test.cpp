/*
 * Drives the "Views" page through its buttons and compares the list widget with the
 * configuration's group array after each step. Modal dialogs are replaced by a runner function
 * that fills in and closes the group dialog, and the removal question by a user interface with a
 * fixed answer. The fixture starts each test with the groups Cams, Mics and Lights, in that order,
 * and the row numbers in the tests rely on it.
 */
#include "ui/dialogs/objects/views_sheet.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <string>
#include <vector>

#include "app/editor/editor_test_support.h"
#include "document/document_test_support.h"
#include "document/matrix_document.h"
#include "model/matrix.h"
#include "timing/gpi_group.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/dialogs/objects/gpi_dialogs.h"

namespace views_sheet_test {

class ViewsSheetTest : public ::testing::Test
{
protected:
    ViewsSheetTest() : m_Document(document_test::OptionsFor(m_Folder.Path()))
    {
        // The application object has to exist before a test creates its first widget.
        editor_test::App();
        for (const char* name : {"Cams", "Mics", "Lights"})
        {
            auto* group = new CGpi_Group(&Root().GetCommissioner());
            group->SetName(name);
            group->SetUsage(std::string("for ") + name);
            // Only Mics is hidden from the general view, so the list has both texts to show:
            // "Group" for Mics and "Both" for the other two.
            group->SetShownInGpiGroups(std::string(name) != "Mics");
            Root().GetGpiGroups().Add(group);
        }
    }
    // The runner is set through a free function and outlives the fixture, so it is cleared here
    // even when an assertion ends a test early.
    ~ViewsSheetTest() override { SetSheetDialogRunner(nullptr); }

    CMatrix& Root() { return m_Document.GetMatrix(); }
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (CMatrix_Component* element : Root().GetGpiGroups())
            names.push_back(static_cast<CGpi_Group*>(element)->GetName());
        return names;
    }
    // Returns the texts of columns 1 to 3, name, usage and where the group is shown; column 0 is
    // left out. The row must exist, as topLevelItem gives null beyond the end.
    static std::vector<std::string> Row(QTreeWidget& list, int row)
    {
        std::vector<std::string> cells;
        for (int c = 1; c < 4; ++c)
            cells.push_back(list.topLevelItem(row)->text(c).toStdString());
        return cells;
    }
    // Replaces the selection, so rows chosen by an earlier step do not linger.
    static void Select(QTreeWidget& list, std::initializer_list<int> rows)
    {
        list.clearSelection();
        for (int row : rows)
            list.topLevelItem(row)->setSelected(true);
    }

    // Declared before the document, whose options are built from the folder's path: members are
    // constructed in this order and destroyed in reverse, so the folder outlasts the document.
    test_support::TempFolder m_Folder;
    CMatrix_Document m_Document;
};

// The "Views" sheet lists the GPI groups; Add and Modify go through the group dialog and change
// the configuration at once.
TEST_F(ViewsSheetTest, TheSheetListsAndEditsTheGpiGroups)
{
    CPropertySheet_Views sheet(&m_Document, 0);
    EXPECT_EQ(sheet.windowTitle().toStdString(), "Views");
    CPropertyPage_Views& page = *sheet.Page();
    QTreeWidget& list = *page.List();
    ASSERT_EQ(list.topLevelItemCount(), 3);
    EXPECT_EQ(Row(list, 1), (std::vector<std::string>{"Mics", "for Mics", "Group"}));
    EXPECT_EQ(Row(list, 0), (std::vector<std::string>{"Cams", "for Cams", "Both"}));
    for (QPushButton* button : {page.ModifyButton(), page.RemoveButton(), page.UpButton(), page.DownButton()})
        EXPECT_FALSE(button->isEnabled()) << "nothing selected";

    SetSheetDialogRunner([](QDialog& dialog) {
        auto* group = dynamic_cast<CDialog_GpiGroup*>(&dialog);
        if (!group)
            return static_cast<int>(QDialog::Rejected);
        EXPECT_TRUE(group->ShowAlsoBox()->isChecked()) << "a new group shows its GPIs in both";
        // 17 characters; the first 12 are "Talkback and", which is the name expected below.
        group->NameEdit()->setText("Talkback and more");
        group->UsageEdit()->setText("Studio");
        group->ShowAlsoBox()->setChecked(false);
        group->accept();
        return group->result();
    });
    page.AddButton()->click();
    // An assertion that stops the test, since the lines after it read row 3.
    ASSERT_EQ(Names(), (std::vector<std::string>{"Cams", "Mics", "Lights", "Talkback and"}))
        << "the name is cut to 12 characters";
    ASSERT_EQ(list.topLevelItemCount(), 4);
    EXPECT_EQ(Row(list, 3), (std::vector<std::string>{"Talkback and", "Studio", "Group"}));
    EXPECT_TRUE(list.topLevelItem(3)->isSelected()) << "the new group is selected";
    EXPECT_TRUE(m_Document.IsModified());

    // Modify loads the dialog with the group and writes it back; Cancel changes nothing.
    Select(list, {0});
    SetSheetDialogRunner([](QDialog& dialog) {
        auto* group = dynamic_cast<CDialog_GpiGroup*>(&dialog);
        if (!group)
            return static_cast<int>(QDialog::Rejected);
        EXPECT_EQ(group->NameEdit()->text().toStdString(), "Cams");
        EXPECT_EQ(group->UsageEdit()->text().toStdString(), "for Cams");
        group->UsageEdit()->setText("Cameras");
        group->accept();
        return group->result();
    });
    page.ModifyButton()->click();
    EXPECT_EQ(static_cast<CGpi_Group*>(Root().GetGpiGroups().GetAt(0))->GetUsage(), "Cameras");
    EXPECT_EQ(Row(list, 0)[1], "Cameras");
    // A runner that only rejects stands for Cancel, so the usage must still be the one written by
    // the previous Modify.
    SetSheetDialogRunner([](QDialog&) { return static_cast<int>(QDialog::Rejected); });
    page.ModifyButton()->click();
    EXPECT_EQ(static_cast<CGpi_Group*>(Root().GetGpiGroups().GetAt(0))->GetUsage(), "Cameras");
}

// Up and Down reorder the configuration's array with the moved group staying selected; Remove
// asks once for several rows and selects the row above the last one removed.
TEST_F(ViewsSheetTest, MovesReorderAndRemoveDeletesTheSelectedGroupsAfterOneQuestion)
{
    document_test::CAnsweringUi yes(EMessageAnswer::Yes);
    // The page is built without its sheet because the sheet passes a null user interface, and the
    // test needs its own to answer and record the question.
    CPropertyPage_Views page(&m_Document, &yes);
    QTreeWidget& list = *page.List();
    // Starts from Cams, Mics, Lights with Lights selected. Two moves up take it to row 0 and one
    // move down to row 1; no step selects it again, so the later clicks work only if the selection
    // moves along.
    Select(list, {2});
    EXPECT_TRUE(page.UpButton()->isEnabled());
    EXPECT_FALSE(page.DownButton()->isEnabled()) << "the last row";
    page.UpButton()->click();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Cams", "Lights", "Mics"}));
    EXPECT_TRUE(list.topLevelItem(1)->isSelected());
    page.UpButton()->click();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Lights", "Cams", "Mics"}));
    EXPECT_FALSE(page.UpButton()->isEnabled()) << "the first row";
    page.DownButton()->click();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Cams", "Lights", "Mics"}));

    Select(list, {1, 2});
    page.RemoveButton()->click();
    // Two rows are removed, yet the recorded list holds a single question.
    EXPECT_EQ(yes.asked, (std::vector<std::string>{"Delete the selected Item?"}));
    EXPECT_EQ(Names(), (std::vector<std::string>{"Cams"}));
    ASSERT_EQ(list.topLevelItemCount(), 1);
    EXPECT_TRUE(list.topLevelItem(0)->isSelected()) << "the row above";

    // A No keeps everything.
    document_test::CAnsweringUi no(EMessageAnswer::No);
    // A second page on the same document, so its list starts from the one group left.
    CPropertyPage_Views other(&m_Document, &no);
    Select(*other.List(), {0});
    other.RemoveButton()->click();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Cams"}));
}

}  // namespace views_sheet_test
