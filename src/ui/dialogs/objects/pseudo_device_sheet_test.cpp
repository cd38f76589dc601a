/*
 * Tests the column rules with made-up orders and names, then both pages of the sheet on an example
 * document. The fixture makes that document's matrix the active one for the static slot functions
 * and adds a device that occupies slot 1. Dialogs are answered by a runner that fills in the
 * controls and calls OnOK, and questions by a user interface that says yes. Runner and active
 * matrix are shared static state, so the fixture's destructor resets both.
 */
#include "ui/dialogs/objects/pseudo_device_sheet.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <optional>
#include <string>
#include <vector>

#include "document/document_test_support.h"
#include "model/matrix.h"
#include "model/pseudo_device.h"
#include "model/signal.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/objects/find_group_rack_dialogs.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/dialogs/objects/text_dialogs.h"
#include "ui/views/view_test_support.h"

namespace pseudo_device_sheet_test {

using pseudo_device_columns::SRow;

TEST(PseudoDeviceColumnsRulesTest, RowsFollowTheOrderAndNeverShowSlot63OrUnnamedSlots)
{
    // Display order 5, 63, 2, 7, then the rest; slot 7 has no name.
    const std::vector<int> order = {5, 63, 2, 7, 0};
    // Positions past the five given ones answer -1, which Rows skips.
    const auto slotAt = [&](int p) { return p < static_cast<int>(order.size()) ? order[static_cast<size_t>(p)] : -1; };
    const auto name = [](int slot) -> std::optional<std::string> {
        return slot == 7 ? std::string() : "Slot " + std::to_string(slot);
    };
    pseudo_device_columns::InUse inUse{};
    inUse[2] = true;
    const std::vector<SRow> rows = pseudo_device_columns::Rows(slotAt, name, inUse);
    // Five positions give three rows: 63 lies above the last listed slot and 7 has an empty name,
    // which leaves 5, 2 and 0 in that order.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].slot, 5);
    EXPECT_EQ(rows[1].slot, 2);
    EXPECT_TRUE(rows[1].locked);
    EXPECT_EQ(rows[2].slot, 0);

    // Row 1 of three is in the middle, so Up and Down are both on and the lock alone turns Remove
    // off.
    const pseudo_device_columns::SButtons locked = pseudo_device_columns::Buttons(rows, 1, true);
    EXPECT_TRUE(locked.modify);
    EXPECT_FALSE(locked.remove) << "a slot in use is not removed";
    EXPECT_TRUE(locked.up);
    EXPECT_TRUE(locked.down);
    EXPECT_FALSE(pseudo_device_columns::Buttons(rows, 0, true).up);
    EXPECT_FALSE(pseudo_device_columns::Buttons(rows, 2, true).down);
    EXPECT_FALSE(pseudo_device_columns::Buttons(rows, -1, false).add);

    // Slots 0 to 6 have names here, so the search stops at 7, whose name is empty but present.
    EXPECT_EQ(pseudo_device_columns::FreeSlot(name), 7);
    EXPECT_EQ(pseudo_device_columns::FreeSlot([](int) { return std::optional<std::string>("x"); }), std::nullopt)
        << "slot 63 is never handed out";
}

/// The example configuration as the open one of the pseudo-device operations, with one device
/// whose source sits in slot 1.
class PseudoDeviceSheetTest : public ::testing::Test
{
protected:
    PseudoDeviceSheetTest()
    {
        // Must come before the slots are used, since the slot functions are static and need to be
        // told which matrix they work on.
        CMatrix_PseudoDevice::SetActiveMatrix(&Root());
        m_Device = new CMatrix_PseudoDevice(&Root().GetCommissioner());
        m_Device->SetNumber(1);
        Root().GetPseudoDevices().AddTail(m_Device);
        auto* signal = dynamic_cast<CmSignal*>(Root().GetSignals().GetAt(0));
        // EXPECT and not ASSERT, because the fatal form returns from the function and cannot be
        // used in a constructor.
        EXPECT_NE(signal, nullptr);
        m_Device->SetSourceSlot(signal, 1);  // the first signal becomes the main signal
        m_Device->SetSourceSlot(signal, 1);  // and now holds the slot
    }
    ~PseudoDeviceSheetTest() override
    {
        // This body runs before m_Example is destroyed, so the static matrix pointer never
        // outlives the document it points into.
        SetSheetDialogRunner(nullptr);
        CMatrix_PseudoDevice::SetActiveMatrix(nullptr);
    }
    CMatrix& Root() { return m_Document.GetMatrix(); }
    // Reads the page's rows, not the widget's items, so the order compared is the one the rules
    // produced.
    static std::vector<int> Slots(const CPropertyPage_PseudoDeviceColumns& page)
    {
        std::vector<int> slots;
        for (const SRow& row : page.Rows())
            slots.push_back(row.slot);
        return slots;
    }
    static bool Lists(const CPropertyPage_PseudoDeviceColumns& page, int slot)
    {
        const std::vector<int> slots = Slots(page);
        return std::find(slots.begin(), slots.end(), slot) != slots.end();
    }

    // Must stay declared before m_Document, which is bound to it: members are initialised in the
    // order of declaration.
    view_test::CExampleDocument m_Example{4};
    CMatrix_Document& m_Document = m_Example.Document();
    CMatrix_PseudoDevice* m_Device = nullptr;
};

// The steps build on each other: removing slot 0 makes it the lowest free slot, Add then takes it
// and leaves it selected, and the move acts on that selection.
TEST_F(PseudoDeviceSheetTest, ColumnsPageRemovesOnlyFreeSlotsAndAddTakesTheLowestFreeOne)
{
    ASSERT_NE(m_Device->GetSourceAt(1), nullptr);
    // Slot 63 gets a name so that its absence from the list can come only from the slot limit, not
    // from a missing name.
    CMatrix_PseudoDevice::SetSlotName(63, "Hidden");
    CPropertySheet_PseudoDevice sheet(&m_Document);
    EXPECT_EQ(sheet.windowTitle(), "Manage Pseudo Device View");
    EXPECT_EQ(sheet.Tabs()->currentWidget(), sheet.GroupsPage());
    CPropertyPage_PseudoDeviceColumns& page = *sheet.ColumnsPage();
    ASSERT_TRUE(Lists(page, 0));
    ASSERT_TRUE(Lists(page, 1));
    EXPECT_FALSE(Lists(page, 63)) << "slot 63 is never listed";

    document_test::CAnsweringUi yes(EMessageAnswer::Yes);
    page.SetUserInterface(&yes);
    page.SelectSlots({1});
    EXPECT_FALSE(page.RemoveButton()->isEnabled()) << "slot 1 holds a source";
    // One free and one used slot together: a single question covers both, and the used one is
    // passed over.
    page.SelectSlots({0, 1});
    page.OnRemove();
    EXPECT_EQ(yes.asked, std::vector<std::string>{"Delete the selected Item?"});
    EXPECT_FALSE(Lists(page, 0)) << "the free slot goes";
    EXPECT_TRUE(Lists(page, 1)) << "the used slot keeps its name";
    // A cleared name reads as an empty string; a missing value would show up as "?".
    EXPECT_EQ(CMatrix_PseudoDevice::GetSlotName(0).value_or("?"), "");

    SetSheetDialogRunner([](QDialog& shown) {
        // The reference cast throws if another dialog is shown, so a wrong dialog cannot pass
        // unnoticed.
        auto& dialog = dynamic_cast<CDialog_ModifyLayerName&>(shown);
        dialog.Edit()->setText("Intercom");
        return dialog.OnOK() ? int(QDialog::Accepted) : int(QDialog::Rejected);
    });
    page.OnAdd();
    EXPECT_EQ(CMatrix_PseudoDevice::GetSlotName(0).value_or("?"), "Intercom") << "the lowest free slot";
    EXPECT_EQ(page.SelectedSlot(), 0);
    EXPECT_TRUE(m_Document.IsModified());

    // Up and Down move the slot in the display order.
    const std::vector<int> before = Slots(page);
    const auto at = std::find(before.begin(), before.end(), 0) - before.begin();
    // Up needs a row above; without one the index `at - 1` below would be out of range.
    ASSERT_GT(at, 0);
    page.OnMove(true);
    EXPECT_EQ(Slots(page)[static_cast<size_t>(at - 1)], 0);
    sheet.Tabs()->setCurrentWidget(&page);
    sheet.show();
    snapshot_test::Save(sheet, "pseudo_device_columns_page");
}

TEST_F(PseudoDeviceSheetTest, GroupsPageShowsTheHideFlagAndKeepsTheColumnMaskOfTheDialog)
{
    CPropertySheet_PseudoDevice sheet(&m_Document);
    CPropertyPage_PseudoDeviceGroups& page = *sheet.GroupsPage();
    SetSheetDialogRunner([](QDialog& shown) {
        auto& dialog = dynamic_cast<CDialog_PseudoDeviceGroup&>(shown);
        EXPECT_TRUE(dialog.HideBox()->isChecked()) << "a new group hides its devices from Global";
        dialog.NameEdit()->setText("Desk");
        QTreeWidget* columns = dialog.Columns();
        for (int i = 0; i < columns->topLevelItemCount(); ++i)
        {
            const int slot = columns->topLevelItem(i)->data(0, Qt::UserRole).toInt();
            // Every column's check state is set, so the mask does not depend on what the dialog
            // ticks by default.
            columns->topLevelItem(i)->setCheckState(0, slot == 2 || slot == 4 ? Qt::Checked : Qt::Unchecked);
        }
        dialog.OnOK();
        return dialog.result();
    });
    page.AddButton()->click();
    // A size of 1 also shows that the example starts without pseudo-device groups.
    ASSERT_EQ(Root().GetPseudoDeviceGroups().GetSize(), 1);
    auto* group = dynamic_cast<CMatrix_PseudoDevice_Group*>(Root().GetPseudoDeviceGroups().GetAt(0));
    ASSERT_NE(group, nullptr);
    // Slot n is bit n of the mask, so slots 2 and 4 give 4 + 16 = 20.
    EXPECT_EQ(group->GetColumnMask(), (uint64_t{1} << 2) | (uint64_t{1} << 4));
    EXPECT_TRUE(group->IsHiddenFromGlobal());
    EXPECT_EQ(page.List()->topLevelItem(0)->text(3), "Group");

    // Modify loads the group's mask and flag back into the dialog.
    SetSheetDialogRunner([](QDialog& shown) {
        auto& dialog = dynamic_cast<CDialog_PseudoDeviceGroup&>(shown);
        EXPECT_EQ(dialog.NameEdit()->text(), "Desk");
        int checked = 0;
        for (int i = 0; i < dialog.Columns()->topLevelItemCount(); ++i)
            checked += dialog.Columns()->topLevelItem(i)->checkState(0) == Qt::Checked;
        // Counting over all columns also catches a box ticked for a slot outside the mask.
        EXPECT_EQ(checked, 2);
        dialog.HideBox()->setChecked(false);
        dialog.OnOK();
        return dialog.result();
    });
    page.SelectRows({0});
    page.ModifyButton()->click();
    // ModifyGroup changes the object in place, so the pointer fetched after Add still refers to
    // the listed group.
    EXPECT_FALSE(group->IsHiddenFromGlobal());
    EXPECT_EQ(group->GetColumnMask(), (uint64_t{1} << 2) | (uint64_t{1} << 4)) << "the round trip keeps the mask";
    EXPECT_EQ(page.List()->topLevelItem(0)->text(3), "Both");
}

}  // namespace pseudo_device_sheet_test
