// The gadget parameter modifier dialogs in the running program: the start-up with the Qt editor
// on the example studio, the gadgets window's parameter list opens "Edit Modifier" for an
// enumerated parameter (values hidden and renamed) and for a plain one (its divider); both are
// in the configuration after saving and a fresh start.
#include "ui/views/gadget_parameter_list_view.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/main_frame.h"
#include "core/read_write_lock.h"
#include "document/matrix_document.h"
#include "ember/ember_plus_glow.h"
#include "engine/request_queue.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "gadgets/gadget_test_support.h"
#include "model/matrix.h"
#include "ui/controls/auto_hide_edit.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/objects/gadget_modifier_dialogs.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/views/gadget_tree_view.h"

namespace gadget_modifier_program_test {

constexpr uint32_t kGadgetsWindow = 23683;
using Pairs = std::vector<std::pair<int32_t, std::string>>;

// Flattens the table's entries into value and name pairs, so a whole table can be compared with a
// literal in one check. The entries keep their order, so a changed order fails the comparison too.
Pairs Texts(const CGadget_ParameterEnumTable::Entries& entries)
{
    Pairs pairs;
    for (const auto& entry : entries)
        pairs.emplace_back(entry->value, entry->name);
    return pairs;
}

// Starts the whole program on the example studio for a test and stops it afterwards, expecting a
// clean exit code. Members are destroyed in reverse order, so m_Home is still there while m_Shell
// goes.
class GadgetModifierProgramTest : public ::testing::Test
{
protected:
    // A fatal failure inside the helper would only leave the helper. The macro passes it on to
    // SetUp, and gtest then skips the test body, which could not run without a shell.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(editor_test::StartOnTheExample(m_Home, m_Shell)); }
    void TearDown() override
    {
        // The runners set by the test capture its locals by reference. A failed ASSERT can leave
        // the test with one still installed, so it is removed before the program's shutdown can
        // open a dialog.
        SetSheetDialogRunner(nullptr);
        EXPECT_EQ(editor_test::StopProgram(m_Shell), kExitClean);
        editor_test::Drain();
    }
    CEditorShell& Editor() { return static_cast<CEditorShell&>(*m_Shell->Editor()); }
    CMatrix_Document& Document() { return *m_Shell->Document(); }
    /// Selects the row of `parameter` and runs "Edit Modifier" from the row menu.
    static bool EditModifier(CView_GadgetParameterList& list, CGadget_Parameter* parameter)
    {
        // A parameter that is not listed leaves the former selection in place, which the check
        // after the loop turns into a false result.
        QTableWidget& table = *list.Table();
        for (int row = 0; row < table.rowCount(); ++row)
            if (list.Rows().Rows()[static_cast<size_t>(row)].parameter == parameter)
                table.selectRow(row);
        if (list.GetSelectedParameter() != parameter)
            return false;
        // The menu is built only to check that its first entry is "Edit Modifier" and enabled; it
        // is never shown. The command itself goes straight to OnCommand. value(0) gives null for
        // an empty menu instead of asserting.
        std::unique_ptr<QMenu> menu(list.BuildContextMenu());
        QAction* edit = menu->actions().value(0);
        if (!edit || edit->text() != "Edit Modifier" || !edit->isEnabled())
            return false;
        menu.reset();
        list.OnCommand(gadget_parameter_command::kEditModifier);
        editor_test::Drain();
        return true;
    }
    static std::string ModifierCell(const CView_GadgetParameterList& list, CGadget_Parameter* parameter)
    {
        // Reads the text in the table item, not the row data, so it also proves that the view
        // rewrote the row after the edit.
        for (int row = 0; row < list.Table()->rowCount(); ++row)
            if (list.Rows().Rows()[static_cast<size_t>(row)].parameter == parameter)
                return list.Table()->item(row, CParameterRows::kModifierColumn)->text().toStdString();
        return "(no row)";
    }

    editor_test::ScopedProgramHome m_Home;
    std::unique_ptr<CApplicationShell> m_Shell;
    gadget_test::CRecordingConnector m_Connector;
};

TEST_F(GadgetModifierProgramTest, EditModifierHidesAndRenamesValuesAndSetsTheDividerKeptInTheFile)
{
    CGadget* desk = FindOrCreateGadget(Document().GetMatrix(), nullptr, "Audio Desk");
    desk->AddConnector(&m_Connector);
    desk->SetConnectorOnline(&m_Connector, true);
    CGadget* mixer = desk->FindOrCreateChild(1, "Mixer");
    mixer->SetConnectorOnline(&m_Connector, true);
    // The enumMap gives this parameter an enumeration, and that is what makes "Edit Modifier"
    // choose the enumeration dialog.
    SEmberPlus_Parameter modes;
    modes.access = eeEmberPlusAccess_ReadWrite;
    modes.description = "Mute";
    modes.enumMap = std::vector<SEmberPlus_EnumEntry>{{"Off", 0}, {"On", 1}};
    modes.value = SEmberPlus_Value::Integer(0);
    CGadget_Parameter* mute = mixer->FindOrCreateParameter(1, "mute");
    mute->ApplyEmberParameter(modes);
    // No enumMap here, so the same command opens the divider dialog. The range of 0 to 1000 is the
    // base for the check of the divided maximum below.
    SEmberPlus_Parameter level;
    level.access = eeEmberPlusAccess_ReadWrite;
    level.description = "Level";
    level.minimum = SEmberPlus_Value::Integer(0);
    level.maximum = SEmberPlus_Value::Integer(1000);
    level.value = SEmberPlus_Value::Integer(500);
    CGadget_Parameter* gain = mixer->FindOrCreateParameter(2, "gain");
    gain->ApplyEmberParameter(level);

    ASSERT_TRUE(Editor().MainFrame()->OnCmdMsg(kGadgetsWindow));
    editor_test::Drain();
    auto* tree = editor_test::NewestView<CView_GadgetTree>(&Document());
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(tree->ItemOf(mixer), nullptr);
    // The list is never told directly: the tree's selection reaches it as a view hint, which it
    // accepts because both views sit in the same frame.
    tree->Tree()->setCurrentItem(tree->ItemOf(mixer));
    editor_test::Drain();
    auto* list = editor_test::NewestView<CView_GadgetParameterList>(&Document());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetGadget(), mixer) << "the tree's choice is listed";
    ASSERT_EQ(list->Table()->rowCount(), 2);

    // The enumerated parameter: "On" unticked, "Off" renamed "Silent" in place.
    int shown = 0;
    // The runner takes the place of the modal loop and its return value is the dialog's result.
    // The int() around Rejected is needed because both returns of the lambda must have the same
    // type.
    SetSheetDialogRunner([&](QDialog& shownDialog) {
        auto* dialog = dynamic_cast<CDialog_GadgetParameterEnums*>(&shownDialog);
        // An ASSERT cannot be used in a lambda that returns a value, hence the EXPECT followed by
        // an explicit return.
        EXPECT_NE(dialog, nullptr) << "an enumeration opens the enumeration dialog";
        if (!dialog)
            return int(QDialog::Rejected);
        ++shown;
        dialog->show();
        editor_test::Drain();
        QTreeWidget& rows = *dialog->List();
        EXPECT_EQ(rows.topLevelItemCount(), 2);
        EXPECT_EQ(rows.topLevelItem(0)->checkState(0), Qt::Checked);
        EXPECT_EQ(rows.topLevelItem(1)->checkState(0), Qt::Checked);
        rows.topLevelItem(1)->setCheckState(0, Qt::Unchecked);
        // The in-place editor opens on a real click into column 2. The dialog must be shown and
        // its events drained before this, otherwise visualRect has no final layout to give the
        // position from.
        QTest::mouseClick(rows.viewport(), Qt::LeftButton, {}, rows.visualRect(rows.model()->index(0, 2)).center());
        editor_test::Drain();
        EXPECT_TRUE(dialog->Editor()->isVisible());
        dialog->Editor()->setText("Silent");
        QTest::keyClick(dialog->Editor(), Qt::Key_Return);
        editor_test::Drain();
        EXPECT_EQ(rows.topLevelItem(0)->text(2), "Silent");
        snapshot_test::Save(*dialog, "program_gadget_parameter_enums");
        dialog->accept();
        return dialog->result();
    });
    ASSERT_TRUE(EditModifier(*list, mute));
    EXPECT_EQ(shown, 1);
    // The hidden value keeps its entry, with "~" in place of a name: unticking "On" gives {1,
    // "~"}, and the rename gives {0, "Silent"}.
    EXPECT_EQ(Texts(mute->GetEnumModifiers()), (Pairs{{0, "Silent"}, {1, "~"}}));
    EXPECT_EQ(mute->GetEnumerationValues(), std::vector<int32_t>{0}) << "On is no longer offered";
    EXPECT_EQ(ModifierCell(*list, mute), "Enums");

    // The plain parameter: a divider of 10.
    SetSheetDialogRunner([&](QDialog& shownDialog) {
        auto* dialog = dynamic_cast<CDialog_GadgetParameterModifier*>(&shownDialog);
        EXPECT_NE(dialog, nullptr) << "no enumeration: the divider dialog";
        if (!dialog)
            return int(QDialog::Rejected);
        ++shown;
        EXPECT_EQ(dialog->DividerEdit()->value(), 1);
        EXPECT_TRUE(dialog->SimpleDivider()->isChecked());
        dialog->DividerEdit()->setValue(10);
        dialog->show();
        editor_test::Drain();
        snapshot_test::Save(*dialog, "program_gadget_parameter_divider");
        dialog->accept();
        return dialog->result();
    });
    ASSERT_TRUE(EditModifier(*list, gain));
    // The counter runs across both runners, so 2 means that each of the two dialogs opened exactly
    // once.
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(gain->GetDivider(), 10);
    EXPECT_EQ(ModifierCell(*list, gain), "/ 10");
    // The divider applies to the range as well: 1000 / 10 = 100.
    EXPECT_EQ(gain->GetIntegerMaximum(), 100);
    list->GetParentFrame()->resize(1100, 260);
    editor_test::Drain();
    snapshot_test::Save(*list->GetParentFrame(), "program_gadget_parameter_modifiers");

    // Saved with the configuration: a fresh start has both.
    SetSheetDialogRunner(nullptr);
    // The restart replaces the running program, so the gadget, parameter and view pointers from
    // above must not be used after it. Everything below is looked up again by identifier and name.
    ASSERT_NO_FATAL_FAILURE(editor_test::SaveAndRestartHeadless(m_Shell));
    // The gadget tree is read under the engine's read lock. The guard ends with the test body, so
    // the lock is free again before TearDown stops the program.
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
    CGadget* top = GetRootGadget(m_Shell->Document()->GetMatrix())->FindChildByIdentifier("Audio Desk");
    ASSERT_NE(top, nullptr);
    CGadget* loaded = top->FindChildByIdentifier("Mixer");
    ASSERT_NE(loaded, nullptr);
    CGadget_Parameter* loadedMute = loaded->FindParameterByName("mute");
    CGadget_Parameter* loadedGain = loaded->FindParameterByName("gain");
    ASSERT_NE(loadedMute, nullptr);
    ASSERT_NE(loadedGain, nullptr);
    EXPECT_EQ(Texts(loadedMute->GetEnumModifiers()), (Pairs{{0, "Silent"}, {1, "~"}}));
    EXPECT_EQ(loadedGain->GetDivider(), 10);
}

}  // namespace gadget_modifier_program_test
