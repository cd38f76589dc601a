// The multiviewer splitters' units: load and save of their records, and the Sony dialog on the
// offscreen platform.

#include "ui/dialogs/comm/multiviewer_units.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>

#include <memory>
#include <string>

#include "app/editor/editor_test_support.h"
#include "app/example_studio.h"
#include "comm/connection_attributes.h"
#include "comm/protocol_table.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/comm/comm_modal.h"
#include "ui/dialogs/comm/multiviewer_units_dialog.h"
#include "ui/dialogs/objects/text_dialogs.h"

namespace multiviewer_units_test {

// Each test gets a fresh store and a matrix with one signal, so what one test stores does not
// reach the next.
class MultiviewerUnitsTest : public ::testing::Test
{
protected:
    MultiviewerUnitsTest() : m_Store("Splitter") { m_Camera = example_studio::AddSignal(m_Root, "Cam 1"); }
    // The modal runner is set outside the fixture's members; clearing it keeps one test's prepared
    // answer from the next.
    ~MultiviewerUnitsTest() override { SetCommModalRunner({}); }
    // "<missing>" tells an attribute that is not there from one that is empty, which is how a
    // cleared "Identifer" reads.
    std::string Text(const std::string& name) const
    {
        std::string text;
        return m_Store.GetAttribute(name, text) ? text : "<missing>";
    }

    CMatrix m_Root;
    CmSignal* m_Camera = nullptr;
    CNamedConnectionAttributes m_Store;
};

// Runs load, remove, add and save on one object and then reads the store itself. Units 3 and 7
// have an "Identifer"; unit 9 has just a signal, so Load passes it over.
TEST_F(MultiviewerUnitsTest, PresentUnitsLoadAndARemovedUnitOnlyLosesItsIdentifier)
{
    m_Store.SetAttributeInt("Unit 3/Identifer", 3, false);
    m_Store.SetAttributeRSN("Unit 3/PiP-01", m_Camera->GetRsn(), false);
    m_Store.SetAttribute("Unit 3/PiP-02 Text", "VT 1", false);
    m_Store.SetAttributeInt("Unit 3/Primary", 1, false);
    m_Store.SetAttributeInt("Unit 7/Identifer", 7, false);
    m_Store.SetAttributeInt("Unit 7/PiP-04 Input", 6, false);
    m_Store.SetAttributeRSN("Unit 9/PiP-00", m_Camera->GetRsn(), false);  // no unit 9: not read
    CMultiviewerUnits units(SMultiviewerUnit::kMaxInputs);
    units.Load(m_Store, &m_Root);
    EXPECT_EQ(units.PresentUnits(), (std::vector<int32_t>{3, 7}));
    EXPECT_EQ(units.current, 3);
    const SMultiviewerUnit& three = *units.Unit(3);
    EXPECT_EQ(CMultiviewerUnits::InputText(three, 1), "Cam 1");
    EXPECT_EQ(CMultiviewerUnits::InputText(three, 2), "\"VT 1\"");
    EXPECT_EQ(three.primary, 1);
    EXPECT_EQ(units.Unit(7)->pipInputs[4], 6);
    EXPECT_EQ(units.Unit(7)->pipInputs[5], 5) << "a missing window shows its own input";

    EXPECT_TRUE(units.Remove(3));
    EXPECT_EQ(units.current, 7) << "the first unit left becomes current";
    EXPECT_FALSE(units.Remove(3));
    // 255 is kNoUnit and lies one past the last slot.
    EXPECT_FALSE(units.Add(255));
    ASSERT_TRUE(units.Add(12));
    EXPECT_EQ(units.PresentUnits(), (std::vector<int32_t>{7, 12}));
    EXPECT_EQ(units.Unit(12)->primary, 2) << "Nine Way Split";
    EXPECT_TRUE(units.Unit(12)->samePicture);
    // A new unit starts with secondary 2; its nine-way primary makes Add turn that into -1.
    EXPECT_EQ(units.Unit(12)->secondary, -1);
    units.Save(m_Store);
    // Cleared, not erased: the attribute is still found but empty, and so no longer reads as a
    // number.
    EXPECT_EQ(Text("Unit 3/Identifer"), "");
    EXPECT_EQ(Text("Unit 3/PiP-02 Text"), "VT 1") << "a removed unit's other values stay";
    // Integers are stored as text with "#" in front, so the 6 loaded above comes back as "#6".
    EXPECT_EQ(Text("Unit 7/PiP-04 Input"), "#6");
    EXPECT_EQ(Text("Unit 12/Identifer"), "#12");
    EXPECT_EQ(Text("Unit 12/PiP-08 Input"), "#8");
    EXPECT_EQ(Text("Unit 12/Same Picture"), "True");
    EXPECT_EQ(Text("Unit 9/Identifer"), "<missing>") << "nothing written for a unit never present";
}

TEST_F(MultiviewerUnitsTest, TheDisplayRuleFollowsThePrimaryLayout)
{
    struct SCase
    {
        int32_t primary, secondary;
        bool same;
        int32_t secondaryAfter;
        bool sameAfter;
    };
    // In the second case secondary 0 becomes 1 through the same-picture flag alone; in the last, 5
    // is above 1 and takes the primary's 0.
    const SCase cases[] = {
        {2, 0, false, -1, true},  // nine way: the same picture, no secondary
        {1, 0, true, 1, true},    // quad split with the same picture: the secondary follows
        {0, 1, false, 1, false},  // full screen: the secondary stays
        {0, 5, false, 0, false},  // a secondary above quad split follows the primary
    };
    for (const SCase& c : cases)
    {
        SMultiviewerUnit unit;
        unit.primary = c.primary;
        unit.secondary = c.secondary;
        unit.samePicture = c.same;
        CMultiviewerUnits::ApplyDisplayRule(unit);
        EXPECT_EQ(unit.secondary, c.secondaryAfter) << c.primary << "/" << c.secondary;
        EXPECT_EQ(unit.samePicture, c.sameAfter) << c.primary << "/" << c.secondary;
    }
}

// Goes through the real widgets: from the store to the tabs, a typed unit number, a click on
// "Add", a fixed text, and back to the store.
TEST_F(MultiviewerUnitsTest, TheSonyDialogAddsUnitsAndSetsFixedTexts)
{
    // Qt needs its application object before the first widget is made, so this comes first.
    editor_test::App();
    RegisterCommPortsDialogs();
    m_Store.SetAttributeInt("Unit 1/Identifer", 1, false);
    m_Store.SetAttributeRSN("Unit 1/PiP-00", m_Camera->GetRsn(), false);
    std::unique_ptr<CDialog_CommPorts> made = CreateCommPortsDialog(FindProtocol("Sony-BKSI-9100"), &m_Root);
    // A failed cast gives null, so this also checks that the protocol leads to this dialog class.
    auto* dialog = dynamic_cast<CDialog_CommPorts_MultiviewerUnits*>(made.get());
    ASSERT_NE(dialog, nullptr);
    dialog->LoadAttributes(m_Store);
    dialog->resize(620, 460);
    dialog->show();
    ASSERT_EQ(dialog->Tabs()->count(), 1);
    EXPECT_EQ(dialog->Tabs()->tabText(0), "Unit 1");
    EXPECT_EQ(dialog->InputEdit(0)->text(), "Cam 1");
    // The unit edit starts with "1" and unit 1 was loaded, so only "Remove" can be used.
    EXPECT_FALSE(dialog->AddButton()->isEnabled()) << "unit 1 is there";
    EXPECT_TRUE(dialog->RemoveButton()->isEnabled());
    dialog->UnitEdit()->setText("300");
    EXPECT_TRUE(dialog->RemoveButton()->isEnabled()) << "300 leaves the buttons as they were";
    dialog->UnitEdit()->setText("4");
    EXPECT_TRUE(dialog->AddButton()->isEnabled());
    dialog->AddButton()->click();
    ASSERT_EQ(dialog->Tabs()->count(), 2);
    EXPECT_EQ(dialog->Tabs()->tabText(1), "Unit 4");
    EXPECT_EQ(dialog->PrimaryList()->currentText(), "Nine Way Split");
    EXPECT_TRUE(dialog->SamePictureBox()->isChecked());
    // Layout 2 forces the same picture, so FillControls disables both controls.
    EXPECT_FALSE(dialog->SamePictureBox()->isEnabled());
    EXPECT_FALSE(dialog->SecondaryList()->isEnabled());

    // Takes the user's place: it enters a text and accepts. A dialog of another type is rejected,
    // so it cannot pass for the text dialog.
    SetCommModalRunner([](QDialog& d) {
        auto* text = dynamic_cast<CDialog_ModifyLayerName*>(&d);
        if (!text)
            return int(QDialog::Rejected);
        text->m_Text = "Studio B";
        return int(QDialog::Accepted);
    });
    dialog->TextButton(2)->click();
    EXPECT_EQ(dialog->InputEdit(2)->text(), "\"Studio B\"");
    snapshot_test::Save(*dialog, "sony_bksi9100_units_dialog");
    // Moves the controls' values into the unit before the save; null is fine as the message
    // because this Validate does not use it.
    ASSERT_TRUE(dialog->Validate(nullptr));
    dialog->SaveAttributes(m_Store);
    EXPECT_EQ(Text("Unit 4/Identifer"), "#4");
    EXPECT_EQ(Text("Unit 4/PiP-02 Text"), "Studio B");
    // Unit 1 was left behind when unit 4 became current; its signal still has to be saved.
    EXPECT_EQ(Text("Unit 1/PiP-00"), m_Camera->GetRsn().Format());
    dialog->close();
}

}  // namespace multiviewer_units_test
