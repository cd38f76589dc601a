// The VTS units: load and save of the unit bindings, and the dialog's tabs on the offscreen
// platform.

#include "ui/dialogs/comm/unit_id_bindings.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>

#include <memory>
#include <string>

#include "app/editor/editor_test_support.h"
#include "app/example_studio.h"
#include "comm/connection_attributes.h"
#include "comm/protocol_table.h"
#include "drivers/displays/display_setting_names.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "ui/controls/list_ctrl.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/comm/unit_ids_dialog.h"

namespace unit_id_bindings_test {

// Holds one signal in a root matrix and an attribute store for a "VTS" connection. GoogleTest
// makes a new fixture object for each test, so names stored by one test never reach the next.
class UnitIdBindingsTest : public ::testing::Test
{
protected:
    UnitIdBindingsTest() : m_Store("VTS") { m_Camera = example_studio::AddSignal(m_Root, "Cam 1"); }
    // Keeps two outcomes apart: a name the store doesn't know gives "<missing>", while a name
    // found with no text gives "". The checks after a removal expect the second.
    std::string Text(const std::string& name) const
    {
        std::string text;
        return m_Store.GetAttribute(name, text) ? text : "<missing>";
    }

    CMatrix m_Root;
    CmSignal* m_Camera = nullptr;
    CNamedConnectionAttributes m_Store;
};

// Formatting pads to three and four digits, but parsing is expected to be looser: letter case
// doesn't matter and "UNIT-7-2" gives unit 7, ID 2.
TEST_F(UnitIdBindingsTest, NamesParseAndFormatAsTheDriverReadsThem)
{
    EXPECT_EQ(display_names::UnitIdName(3, 12), "Unit-003, ID-0012");
    struct SCase
    {
        const char* name;
        bool parsed;
        int32_t unit, id;
    };
    // The rejected names each break the pattern in one place: no ID, a different word before the
    // dash, or no number at all.
    const SCase cases[] = {{"Unit-003, ID-0012", true, 3, 12}, {"UNIT-7-2", true, 7, 2}, {"unit-5", false, 0, 0},
                           {"units-1-2", false, 0, 0}, {"Unit-", false, 0, 0}};
    for (const SCase& c : cases)
    {
        int32_t unit = 0, id = 0;
        EXPECT_EQ(display_names::ParseUnitIdName(c.name, unit, id), c.parsed) << c.name;
        // The numbers are only compared for names that parse; what a failed parse leaves in them
        // is not part of this test.
        if (c.parsed)
        {
            EXPECT_EQ(unit, c.unit) << c.name;
            EXPECT_EQ(id, c.id) << c.name;
        }
    }
}

TEST_F(UnitIdBindingsTest, UnitsLoadTheOlderNameBecomesUnitOneAndARemovedUnitLosesItsNames)
{
    m_Store.SetAttributeRSN("Unit-003, ID-0001", m_Camera->GetRsn(), false);
    m_Store.SetAttributeRSN("Unit-007, ID-0015", m_Camera->GetRsn(), false);
    m_Store.SetAttributeRSN("Unit-007, ID-0016", m_Camera->GetRsn(), false);  // beyond the 16 IDs
    m_Store.SetAttributeRSN("ID-02", m_Camera->GetRsn(), false);
    m_Store.SetAttribute("unit-5", "#1", false);
    CUnitIdBindings units;
    // A count of 16 means IDs 0 to 15, so unit 7 keeps ID 15 as its last one and ID 16 falls
    // outside.
    units.Load(m_Store, 16, &m_Root);
    EXPECT_EQ(units.Units(), (std::vector<int32_t>{1, 3, 7}));
    EXPECT_EQ(units.Signal(1, 2), m_Camera);
    EXPECT_EQ(units.Signal(3, 1), m_Camera);
    // Units are 1, 3 and 7 here: 4 is not there and the next above is 7; above 8 there is none, so
    // the last below is taken.
    EXPECT_EQ(units.UnitToShow(4), 7);
    EXPECT_EQ(units.UnitToShow(8), 7);
    EXPECT_TRUE(units.RemoveUnit(3));
    EXPECT_TRUE(units.AddUnit(12));
    units.SetSignal(12, 0, m_Camera);
    EXPECT_EQ(units.Units(), (std::vector<int32_t>{1, 7, 12}));
    // Saving goes into the store that was loaded from, since only there can the test see old names
    // disappear and foreign ones stay.
    units.Save(m_Store);
    EXPECT_EQ(Text("ID-02"), "");
    EXPECT_EQ(Text("Unit-001, ID-0002"), m_Camera->GetRsn().Format());
    EXPECT_EQ(Text("Unit-003, ID-0001"), "") << "the removed unit's names go";
    EXPECT_EQ(Text("Unit-012, ID-0000"), m_Camera->GetRsn().Format());
    EXPECT_EQ(Text("Unit-007, ID-0016"), m_Camera->GetRsn().Format()) << "beyond the IDs: untouched";
    EXPECT_EQ(Text("unit-5"), "#1");
}

TEST_F(UnitIdBindingsTest, TheDialogShowsTheSmallestUnitAndThenTheNextWhenOneIsRemoved)
{
    editor_test::App();
    RegisterCommPortsDialogs();
    m_Store.SetAttributeRSN("Unit-003, ID-0001", m_Camera->GetRsn(), false);
    m_Store.SetAttributeRSN("Unit-007, ID-0004", m_Camera->GetRsn(), false);
    std::unique_ptr<CDialog_CommPorts> made = CreateCommPortsDialog(FindProtocol("VTS"), &m_Root);
    // The cast proves that the protocol leads to this dialog class; `made` remains the owner.
    auto* dialog = dynamic_cast<CDialog_CommPorts_Generic_UMDsWithUnits*>(made.get());
    ASSERT_NE(dialog, nullptr);
    dialog->LoadAttributes(m_Store);
    dialog->resize(420, 380);
    dialog->show();
    EXPECT_EQ(dialog->ShownUnit(), 3);
    ASSERT_EQ(dialog->Tabs()->count(), 2);
    ASSERT_EQ(dialog->List()->rowCount(), 16);
    EXPECT_EQ(dialog->List()->item(1, 1)->text(), "Cam 1");
    dialog->UnitEdit()->setText("12");
    dialog->AddButton()->click();
    EXPECT_EQ(dialog->ShownUnit(), 12);
    // The tabs follow number order, 3, 7, 12, so the new unit lands at index 2.
    EXPECT_EQ(dialog->Tabs()->tabText(2), "Unit 12");
    EXPECT_EQ(dialog->Tabs()->currentIndex(), 2);
    snapshot_test::Save(*dialog, "vts_units_dialog");
    // Removing the shown unit 12 falls back to 7, as nothing lies above. Removing 3 afterwards
    // must leave 7 on show, with its signal in the row of ID 4.
    dialog->UnitEdit()->setText("12");
    dialog->RemoveButton()->click();
    dialog->UnitEdit()->setText("3");
    dialog->RemoveButton()->click();
    EXPECT_EQ(dialog->ShownUnit(), 7);
    EXPECT_EQ(dialog->List()->item(4, 1)->text(), "Cam 1");
    // With the last unit gone there is nothing to show, so the tab bar is empty and the list is
    // disabled.
    dialog->UnitEdit()->setText("7");
    dialog->RemoveButton()->click();
    EXPECT_EQ(dialog->Tabs()->count(), 0);
    EXPECT_FALSE(dialog->List()->isEnabled());
    dialog->close();
}

}  // namespace unit_id_bindings_test
