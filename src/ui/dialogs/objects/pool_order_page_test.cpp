/*
 * Checks the pool order rules on their own first, then the page inside the open settings sheet,
 * then the signal pool manager reached from it. The fixture supplies five pools and one order, and
 * the tests compare the model objects with what the page shows. Modal dialogs do not wait for a
 * user: SetSheetDialogRunner installs a lambda that fills in the dialog and returns its result, so
 * a runner must be in place before a page method that opens a dialog is called.
 */
#include "ui/dialogs/objects/pool_order_page.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <QTreeWidget>

#include "app/app_test_support.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_test_support.h"
#include "app/example_studio.h"
#include "document/document_test_support.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/model_services.h"
#include "model/pool_information.h"
#include "model/signal_pool.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/dialogs/objects/sheet_test_support.h"
#include "ui/dialogs/objects/signal_pool_dialogs.h"

namespace pool_order_page_test {

// Reduces a layout to its row texts, so that one comparison covers the order, the number of rows
// and the blanks.
std::vector<std::string> Texts(const SPoolOrderLayout& layout)
{
    std::vector<std::string> texts;
    for (const SPoolOrderRow& row : layout.rows)
        texts.push_back(row.text);
    return texts;
}

/// The example studio open in the editor, with five signal pools and the pool order "Studio".
class PoolOrderPageTest : public sheet_test::ExampleEditorTest
{
protected:
    // The creation order matters: the page lists pools in model order, so row 0 of the available
    // pools is m_Pools[0], "Conv". The counts expected below, five pools and one order, also rest
    // on the example bringing none of its own.
    PoolOrderPageTest()
    {
        for (const char* name : {"Conv", "Sync", "Delay", "Frame", "Mux"})
            m_Pools.push_back(Root().GetOrCreateSignalPool(name));
        m_Order = Root().FindPoolInformation("Studio", true);
    }
    /// The page opened from the settings command; `use` runs while the sheet is open.
    void OnPoolPage(const std::function<void(CPropertySheet_Matrix&, CPropertyPage_PoolInformation&)>& use)
    {
        OnSheetPage<CPropertyPage_PoolInformation>(EMatrixPage::PoolOrder, use);
    }
    /// Chooses the available pool and inserts it at the row.
    static void Insert(CPropertyPage_PoolInformation& page, int pool, int row)
    {
        // Choosing the pool goes through the list's signal, which sets the page's chosen pool. The
        // row has to be selected anew for each insert, because the page refills its order list
        // after a change.
        page.AvailablePools()->setCurrentRow(pool);
        page.SelectRow(row);
        page.OnInsert();
    }

    std::vector<CMatrix_SignalPool*> m_Pools;
    CMatrix_PoolInformation* m_Order = nullptr;
};

TEST_F(PoolOrderPageTest, RowsFollowTheEntriesAndTheLongLayoutTakesOverPastThreeTargetSidePools)
{
    using Rows = std::vector<std::string>;
    // Without an order the rows are fixed, and "Source to [Signal]" stands last, in row 10,
    // instead of above the signal.
    EXPECT_EQ(Texts(PoolOrderLayout(nullptr)),
              (Rows{"", "", "", "", "", "Signal", "------------------", "[Signal] to Target", "", "", "Source to [Signal]"}));
    m_Order->InsertSourceSideEntry(0, m_Pools[0], false);
    m_Order->InsertTargetSideEntry(0, m_Pools[1], false);
    m_Order->InsertTargetSideEntry(1, m_Pools[2], true);
    // The heading and "Conv" make two rows above the signal, so three blanks push Signal down to
    // row 5. "Delay" is the first lettered entry and gets the separator before it, in row 7; one
    // blank at the end completes the 11 rows.
    SPoolOrderLayout layout = PoolOrderLayout(m_Order);
    EXPECT_EQ(Texts(layout), (Rows{"", "", "", "Source to [Signal]", "Conv", "Signal", "Sync", "------------------", "Delay",
                                   "[Signal] to Target", ""}));
    EXPECT_EQ(layout.signalRow, 5);
    EXPECT_EQ(layout.separatorRow, 7);
    EXPECT_FALSE(layout.longLayout);
    m_Order->InsertTargetSideEntry(2, m_Pools[3], true);
    m_Order->InsertTargetSideEntry(3, m_Pools[4], true);
    // Four target-side pools exceed the limit of three, so the padding goes and the rows close up:
    // Signal is now row 2 and the separator row 4. The cases below use these numbers.
    layout = PoolOrderLayout(m_Order);
    EXPECT_TRUE(layout.longLayout);
    EXPECT_EQ(Texts(layout), (Rows{"Source to [Signal]", "Conv", "Signal", "Sync", "------------------", "Delay", "Frame",
                                   "Mux", "[Signal] to Target"}));

    // Where "<" inserts and what ">" removes, by the row chosen.
    struct Case
    {
        const char* name;
        int row;
        bool sourceSide;
        int index;
        bool lettered;
    };
    // Source side: 2 - 1 - row 1 gives index 0. Target side: row 2 - 2 gives 0, and from the
    // separator on one more is taken off for the separator itself, so row 4 gives 4 - 2 - 1 = 1
    // and row 6 gives 3.
    const Case inserts[] = {
        {"above the signal: the source side, nearest first", 1, true, 0, false},
        {"on Signal: the first target-side pool", 2, false, 0, false},
        {"on the separator: right below it, lettered", 4, false, 1, true},
        {"below the separator: below the row chosen", 6, false, 3, true},
    };
    for (const Case& c : inserts)
    {
        const SPoolInsert at = PoolInsertPosition(c.row, layout);
        EXPECT_EQ(at.sourceSide, c.sourceSide) << c.name;
        EXPECT_EQ(at.index, c.index) << c.name;
        EXPECT_EQ(at.lettered, c.lettered) << c.name;
    }
    bool sourceSide = false;
    int index = -1;
    EXPECT_FALSE(PoolRemovePosition(2, layout, sourceSide, index)) << "Signal";
    EXPECT_FALSE(PoolRemovePosition(4, layout, sourceSide, index)) << "the separator";
    // Row 6 shows "Frame", entry 2. Removing takes the entry shown, while inserting at the same
    // row gives 3, the place after it.
    ASSERT_TRUE(PoolRemovePosition(6, layout, sourceSide, index));
    EXPECT_FALSE(sourceSide);
    EXPECT_EQ(index, 2);
}

TEST_F(PoolOrderPageTest, ThePageChangesTheConfigurationAtOnceAndRefusesADuplicateName)
{
    CmLayer* video = GetLayerAt(Root(), 0);
    video->SetPoolInformation(m_Order);
    OnPoolPage([&](CPropertySheet_Matrix& sheet, CPropertyPage_PoolInformation& page) {
        // A failed ASSERT leaves just this lambda; the checks after the sheet has closed still
        // run.
        ASSERT_EQ(page.Current(), m_Order);
        EXPECT_EQ(page.Tabs()->count(), 1);
        // "<" on Signal makes the chosen pool the first target-side pool; on the separator it goes
        // right below it, lettered.
        Insert(page, 0, page.Shown().signalRow);
        // The separator row is read again because the first insert moved it from 6 to 7. Row 7
        // then gives index 7 - 5 - 1 = 1, behind "Conv".
        Insert(page, 1, page.Shown().separatorRow);
        ASSERT_EQ(m_Order->GetTargetSideEntries().GetCount(), 2);
        EXPECT_EQ(m_Order->GetTargetSideEntries().GetHead()->GetPool(), m_Pools[0]);
        EXPECT_FALSE(m_Order->GetTargetSideEntries().GetHead()->IsLettered());
        EXPECT_TRUE(m_Order->GetTargetSideEntries().GetTail()->IsLettered());
        EXPECT_EQ(page.OrderList()->topLevelItem(page.Shown().separatorRow + 1)->text(0).toStdString(), "Sync");
        // ">" on the separator does nothing.
        page.SelectRow(page.Shown().separatorRow);
        page.OnRemove();
        EXPECT_EQ(m_Order->GetTargetSideEntries().GetCount(), 2);
        snapshot_test::Save(sheet, "CPropertyPage_PoolInformation");

        // A second order named like the first in other case is refused; a new name is added.
        SetSheetDialogRunner([](QDialog& dialog) {
            // The cast to a reference throws if some other dialog is opened, so a wrong dialog
            // cannot pass unnoticed.
            dynamic_cast<CDialog_EditPoolInformation&>(dialog).Edit()->setText("STUDIO");
            return static_cast<int>(QDialog::Accepted);
        });
        page.OnAdd();
        EXPECT_EQ(m_Asked, std::vector<std::string>{"Pool Information with that name already exists"});
        EXPECT_EQ(Root().GetPoolInformations().GetCount(), 1);
        SetSheetDialogRunner([](QDialog& dialog) {
            dynamic_cast<CDialog_EditPoolInformation&>(dialog).Edit()->setText("Outside Broadcast");
            return static_cast<int>(QDialog::Accepted);
        });
        page.OnAdd();
        EXPECT_EQ(page.Tabs()->count(), 2);
        EXPECT_EQ(page.Current()->GetName(), "Outside Broadcast");
        // Renaming it to the first one's name is refused too.
        SetSheetDialogRunner([](QDialog& dialog) {
            dynamic_cast<CDialog_EditPoolInformation&>(dialog).Edit()->setText("studio");
            return static_cast<int>(QDialog::Accepted);
        });
        page.OnRename();
        EXPECT_EQ(page.Current()->GetName(), "Outside Broadcast");
        // Deleting the order the layer uses leaves the layer without one.
        page.Tabs()->setCurrentIndex(0);
        // Changing the tab fires the page's handler, which moves the current order from the new
        // one back to "Studio".
        ASSERT_EQ(page.Current(), m_Order);
        page.OnDelete();
        EXPECT_EQ(video->GetPoolInformation(), nullptr);
        EXPECT_EQ(page.Tabs()->count(), 1);
    });
    // Cancel undoes none of it.
    EXPECT_EQ(Root().GetPoolInformations().GetCount(), 1);
    // The lookup passes false, since with true, as in the fixture, it could create the order it is
    // meant to find.
    EXPECT_NE(Root().FindPoolInformation("Outside Broadcast", false), nullptr);
    EXPECT_TRUE(m_Document->IsModified());
}

TEST_F(PoolOrderPageTest, ManagePoolsAddsModifiesAndRemovesSignalPools)
{
    OnPoolPage([&](CPropertySheet_Matrix&, CPropertyPage_PoolInformation& page) {
        page.AvailablePools()->setCurrentRow(0);  // "Conv"
        // The manager opens its editor through the same runner, so the lambda is entered again
        // from within button->click(). Separate counters tell the manager's two openings from the
        // editor's two.
        int runs = 0;
        int edits = 0;
        SetSheetDialogRunner([&](QDialog& dialog) {
            if (auto* editor = dynamic_cast<CDialog_ModifySignalPool*>(&dialog))
            {
                // The first editor adds "CONV" (the existing "Conv" in other case), the second
                // one modifies the selected pool.
                editor->NameEdit()->setText(edits++ == 0 ? "CONV" : "Converters");
                // One character longer than what is kept: the short name is expected back as
                // "CNVR" below.
                editor->ShortEdit()->setText("CNVRT");
                editor->CommentEdit()->setPlainText(QString(257, 'x'));
                EXPECT_FALSE(editor->OnOK()) << "a comment over 256 characters";
                editor->CommentEdit()->setPlainText("rack 4");
                // OnOK accepts "CONV" too; the duplicate is turned down only after the editor,
                // which is why the list count is checked once Add has returned.
                EXPECT_TRUE(editor->OnOK());
                return editor->result();
            }
            auto* manager = dynamic_cast<CDialog_ManageSignalPool*>(&dialog);
            if (!manager)
                return int(QDialog::Rejected);
            ++runs;
            // This holds on the second opening as well: the pool was renamed in place, and the
            // page kept its choice by address.
            EXPECT_EQ(manager->m_Selected, m_Pools[0]) << "the chosen pool preselected";
            EXPECT_EQ(manager->List()->topLevelItemCount(), 5);
            if (runs == 1)
            {
                for (QPushButton* button : manager->findChildren<QPushButton*>())
                    if (button->text() == "Add")
                        button->click();
                EXPECT_EQ(manager->List()->topLevelItemCount(), 5) << "no second pool of that name";
                snapshot_test::Save(*manager, "CDialog_ManageSignalPool");
                manager->ModifyButton()->click();
            }
            else
                manager->RemoveButton()->click();
            return int(QDialog::Accepted);
        });
        page.OnManagePools();
        EXPECT_EQ(m_Pools[0]->GetName(), "Converters");
        EXPECT_EQ(m_Pools[0]->GetShortName(), "CNVR");
        EXPECT_EQ(m_Pools[0]->GetComment(), "rack 4");
        EXPECT_EQ(page.AvailablePools()->item(0)->text(), "Converters");
        // Removed in the manager, the chosen pool is no longer chosen.
        page.OnManagePools();
        // The count shows that the second opening took place, so the four pools below come from
        // the Remove click.
        EXPECT_EQ(runs, 2);
        EXPECT_EQ(page.AvailablePools()->count(), 4);
        EXPECT_EQ(page.AvailablePools()->currentItem(), nullptr);
        EXPECT_EQ(Root().GetSignalPools().GetCount(), 4);
    });
}

}  // namespace pool_order_page_test
