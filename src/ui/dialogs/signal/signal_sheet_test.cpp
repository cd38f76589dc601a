/*
 * Drives the signal sheet end to end, as creation wizard and as properties dialog, and checks what
 * reaches the document after OK, Finish or Cancel. Because the dialogs run modally, a test first
 * queues a step on a zero timer and then makes the call that opens the dialog; the step runs
 * inside that call, works the controls and closes the dialog. The call then returns and the test
 * compares the model with the values it noted before. The fixture gives each test its own example
 * document, but the sheet registration, the signal chooser and the drag list are shared state that
 * has to be put back.
 */
#include "ui/dialogs/signal/signal_sheet.h"
#include "ui/dialogs/signal/signal_sheet_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWizard>

#include <functional>
#include <string>

#include "app/editor/editor_document.h"
#include "app/editor/editor_test_support.h"
#include "document/document_test_support.h"
#include "document/drag_components.h"
#include "model/family.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/pool_tags.h"
#include "model/signal.h"
#include "model/signal_pool.h"
#include "panels/button_bitmap.h"
#include "timing/gpi.h"
#include "ui/controls/component_drop.h"
#include "ui/controls/select_ports.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/objects/families_dialogs.h"
#include "ui/dialogs/objects/signal_pool_dialogs.h"
#include "ui/views/view_test_support.h"

namespace signal_sheet_test {

// Command number that the tests send to the editor document to open the sheet as a wizard.
constexpr uint32_t kCreateSignalPath = 22773;

/// The example studio with its Video outputs 6 to 8 deleted (the new studio lines take them),
/// the signal sheet installed as the signals' properties operation.
class SignalSheetTest : public ::testing::Test
{
protected:
    // The outputs are deleted so that zero-based targets 5, 6 and 7 of the Video layer are free;
    // otherwise a three-line range starting at 5 would collide with existing signals. A name the
    // example lacks is skipped.
    SignalSheetTest()
    {
        RegisterSignalSheet();
        for (const char* name : {"Video Out 06", "Video Out 07", "Video Out 08"})
            if (CmSignal* out = document_test::SignalNamed(Root(), name))
                m_Example.Document().DeleteSignal(out, false, false, nullptr);
    }
    // The chooser is static and one test installs a lambda holding a pointer to a signal of its
    // own document. This body runs before m_Example is destroyed, so neither the chooser nor the
    // registration outlasts the signals.
    ~SignalSheetTest() override
    {
        CPropertySheet_Signal::SetSignalChooser(nullptr);
        UnregisterSignalSheet();
    }
    CMatrix& Root() { return m_Example.Document().GetMatrix(); }
    CmSignal* Named(const std::string& name) { return document_test::SignalNamed(Root(), name); }
    // Searches the layers by name and returns null if none matches; the callers here dereference
    // the result directly.
    CmLayer* Video()
    {
        for (int j = 0; j < Root().GetLayerCount(); ++j)
            if (CmLayer* layer = static_cast<CmLayer*>(Root().GetLayerAt(j)); layer && layer->GetName() == "Video")
                return layer;
        return nullptr;
    }
    view_test::CExampleDocument m_Example{16};
};

TEST_F(SignalSheetTest, TheWizardCreatesStudioLinesOnTheNextOutputsWithTheirNumbers)
{
    const int before = Root().GetSignals().GetCount();
    const int videoRow = Video()->GetIndex();
    // Must be queued before OnCommand(), which blocks until the wizard closes. The row is captured
    // by value.
    WhenOpen([videoRow](CPropertySheet_Signal& sheet) {
        EXPECT_TRUE(sheet.IsWizard());
        // The braces are a range: one description yields Studio1, Studio2 and Studio3, which are
        // looked up by name below.
        Child<QLineEdit>(sheet, "Description")->setText("Studio{1-3}");
        // Output 6 of the Video layer through the port picker, typed as a number.
        PickTarget(sheet, videoRow, "6");
        // The picker takes a 1-based port while the model holds a zero-based target, so the typed
        // 6 is stored as 5. The other two lines follow on 6 and 7.
        EXPECT_EQ(sheet.Model().targets[static_cast<size_t>(videoRow)], 5);
        EXPECT_FALSE(sheet.HasConflicts());
        sheet.ShowPage("36x24 Images");
        Child<QCheckBox>(sheet, "InputsShow", "36x24 Images")->setChecked(true);
        SnapshotPages(sheet, "signal_wizard");
        // SnapshotPages leaves the last page it visited on show, so the test returns to the image
        // page before finishing.
        sheet.ShowPage("36x24 Images");
        auto* wizard = dynamic_cast<QWizard*>(&sheet.Dialog());
        ASSERT_NE(wizard, nullptr);
        ASSERT_TRUE(wizard->button(QWizard::FinishButton)->isEnabled());
        wizard->button(QWizard::FinishButton)->click();
    });
    ASSERT_TRUE(GetEditorDocument().OnCommand(kCreateSignalPath));
    EXPECT_EQ(Root().GetSignals().GetCount(), before + 3);
    // Each assignment is checked from both ends, the signal's own index and the layer's target
    // table. For k = 2 that means Studio3 on target 7, with "3" as its picture's number text.
    for (int k = 0; k < 3; ++k)
    {
        CmSignal* studio = Named("Studio" + std::to_string(k + 1));
        ASSERT_NE(studio, nullptr) << k;
        EXPECT_EQ(studio->GetLayer(), Video());
        EXPECT_EQ(studio->GetLayerIndex(), 5 + k);
        EXPECT_EQ(Video()->GetTarget(5 + k), studio);
        // The input picture carries the signal's own number text.
        EXPECT_TRUE(IsNumberPicture(Root(), studio->GetUserTargetPicture(0), std::to_string(k + 1))) << k;
    }
    EXPECT_TRUE(m_Example.Document().IsModified());
}

TEST_F(SignalSheetTest, CancelChangesNothingAndASecondSheetIsRefused)
{
    // Four signals would have been made here, so an unchanged count shows that the description was
    // discarded. OnCommand() still returns true: that result reports the command as handled, not
    // that signals were created.
    const int before = Root().GetSignals().GetCount();
    WhenOpen([](CPropertySheet_Signal& sheet) {
        Child<QLineEdit>(sheet, "Description")->setText("Cancelled{1-4}");
        sheet.Dialog().reject();
    });
    EXPECT_TRUE(GetEditorDocument().OnCommand(kCreateSignalPath));
    EXPECT_EQ(Root().GetSignals().GetCount(), before);

    CmSignal* in = Named("Video In 01");
    ASSERT_NE(in, nullptr);
    // Read before the sheet opens, since the step toggles the box with a click and the starting
    // state is not assumed.
    const bool loopback = in->IsNoLoopback();
    // Starts false, so the check below also fails if the step never runs.
    bool refused = false;
    WhenOpen([this, &refused](CPropertySheet_Signal& sheet) {
        // While one sheet is open no other opens.
        refused = !Named("Video In 02")->ShowProperties() && CreateSignalsWithSheet(m_Example.Document()) == nullptr;
        Child<QLineEdit>(sheet, "Description")->setText("Renamed");
        // Edits are made on two pages, so Cancel has to drop more than the page on show.
        sheet.ShowPage("Attributes");
        Child<QCheckBox>(sheet, "No loopback")->click();
        Press(sheet, "Cancel");
    });
    // ShowProperties() returns false after Cancel and true after OK; the later tests rely on the
    // same distinction.
    EXPECT_FALSE(in->ShowProperties());
    EXPECT_TRUE(refused);
    EXPECT_EQ(in->GetName(), "Video In 01");
    EXPECT_EQ(in->IsNoLoopback(), loopback);
}

TEST_F(SignalSheetTest, PropertiesOkStoresThePagesAndABlankPictureRemovesTheStoredOne)
{
    CmSignal* in = Named("Video In 01");
    CAsset_LcdButtonBitmap* stored = CAsset_LcdButtonBitmap::Create(&Root().GetCommissioner(), eeLcdPicture_36x24);
    CAsset_LcdButtonBitmap::FillRows(*stored->GetPixels(true), 2, 6);
    in->SetUserSourcePicture(0, stored);
    in->InternUserPictures();
    // Without a picture in place at this point, the null check after OK would pass without proving
    // that anything was removed. It is read back through the signal because interning comes
    // between.
    ASSERT_NE(in->GetUserSourcePicture(0), nullptr);
    WhenOpen([](CPropertySheet_Signal& sheet) {
        EXPECT_FALSE(sheet.IsWizard());
        SnapshotPages(sheet, "signal_properties");
        sheet.ShowPage("Information");
        Child<QLineEdit>(sheet, "Location")->setText("Rack 4");
        sheet.ShowPage("36x24 Images");
        // The "Outputs" side of the image page belongs to the signal's source picture, the
        // "Inputs" side to its target picture, which the wizard test uses.
        Press(sheet, "OutputsClear", "36x24 Images");
        Press(sheet, "OK");
    });
    EXPECT_TRUE(in->ShowProperties());
    EXPECT_EQ(in->GetUserSourcePicture(0), nullptr);
    EXPECT_EQ(in->GetLocation(), "Rack 4");
    EXPECT_EQ(in->GetName(), "Video In 01");
}

// A GPI dragged onto the Connections page lands on the drop button under the pointer; OK stores
// it as the signal's Hard Lock GPI. Another component is refused there.
TEST_F(SignalSheetTest, AGpiDroppedOnTheHardLockButtonIsStored)
{
    auto* gpi = new CGpi(&Root().GetCommissioner());
    Root().GetGpis().AddTail(gpi);
    ASSERT_TRUE(gpi->SetNumberAndDirection(3, CGpi::kInput));
    CmSignal* out = Named("Video Out 02");
    ASSERT_NE(out, nullptr);
    WhenOpen([this, gpi](CPropertySheet_Signal& sheet) {
        sheet.ShowPage("Connections");
        auto* page = dynamic_cast<CPropertyPage_Signal*>(sheet.FindPage("Connections"));
        auto* hardLock = Child<CControl_ComponentDrop>(sheet, "HardLockGpi", "Connections");
        ASSERT_TRUE(page && hardLock);
        ASSERT_TRUE(hardLock->isEnabled());
        // geometry() is relative to the button's parent, so this is a point in the parent's
        // coordinates, and it is passed unchanged to the page's drag handlers.
        const QPoint at = hardLock->geometry().center();
        // The signal goes first and has to be refused, then the GPI has to be accepted. The casts
        // give both list elements one common type, which the braced list needs.
        for (CMatrix_Component* dragged : {static_cast<CMatrix_Component*>(Named("Video In 01")),
                                           static_cast<CMatrix_Component*>(gpi)})
        {
            // The drag list is shared, so the component of the previous round has to go before the
            // next is added.
            ClearDragComponents();
            AddDragComponent(dragged, 0);
            // The callback plays the drop target: enter, over, then drop with the effect that
            // OnDragOver returned. That effect is zero for the signal and nonzero for the GPI.
            DoDragComponents(CControl_ComponentDrop::kDropEffectLink, [&](uint32_t) {
                page->OnDragEnter(nullptr, {}, at);
                const uint32_t effect = page->OnDragOver(nullptr, {}, at);
                EXPECT_EQ(effect != 0, dragged == gpi);
                page->OnDrop(nullptr, effect, at);
                return effect;
            });
        }
        // Empties the shared list so that nothing from this drag carries over.
        ClearDragComponents();
        EXPECT_EQ(hardLock->GetComponent(), gpi);
        Press(sheet, "OK");
    });
    EXPECT_TRUE(out->ShowProperties());
    EXPECT_EQ(out->GetHardLockGpi(), gpi);
}

TEST_F(SignalSheetTest, SyncAddAndRemoveSurviveCancel)
{
    CmSignal* one = Named("Video Out 01");
    CmSignal* two = Named("Video Out 02");
    // Stands in for the user's choice and deliberately offers the edited signal along with the
    // other one. It stays installed until the fixture's destructor resets it.
    CPropertySheet_Signal::SetSignalChooser(
        [one](QWidget*, CMatrix_Document&, CmSignal* edited) { return std::vector<CmSignal*>{one, edited}; });
    WhenOpen([](CPropertySheet_Signal& sheet) {
        sheet.ShowPage("Sync");
        Press(sheet, "FollowsAdd");
        // Two signals were offered but one row appears, because the edited signal is filtered out.
        EXPECT_EQ(Child<QListWidget>(sheet, "Follows")->count(), 1);
        Press(sheet, "Cancel");
    });
    // Cancel is reported as false, yet the link remains: Sync changes go to the model at once
    // instead of waiting for OK. The link is checked on both signals, as each keeps its own list.
    EXPECT_FALSE(two->ShowProperties());
    EXPECT_EQ(two->GetFollows().IndexOf(one), 0);
    EXPECT_GE(one->GetFollowedBy().IndexOf(two), 0);
    EXPECT_LT(two->GetFollows().IndexOf(two), 0);  // the edited signal never links to itself

    // A new sheet on the same signal starts with the link that the cancelled one left behind.
    WhenOpen([](CPropertySheet_Signal& sheet) {
        sheet.ShowPage("Sync");
        auto* follows = Child<QListWidget>(sheet, "Follows");
        ASSERT_EQ(follows->count(), 1);
        // Remove works on the selected rows, so the row has to be selected first.
        follows->item(0)->setSelected(true);
        Press(sheet, "FollowsRemove");
        EXPECT_EQ(follows->count(), 0);
        Press(sheet, "Cancel");
    });
    // The removal outlives Cancel just as the addition did; a negative index means not found, on
    // either side.
    EXPECT_FALSE(two->ShowProperties());
    EXPECT_LT(two->GetFollows().IndexOf(one), 0);
    EXPECT_LT(one->GetFollowedBy().IndexOf(two), 0);
}

TEST_F(SignalSheetTest, TheTagEditorGivesThreeSignalsExactlyTheCheckedTags)
{
    CMatrix_PoolTagGroup* group = Root().GetOrCreateTagGroup("Formats", true);
    CMatrix_PoolTagGroupEntry* hd = Root().GetOrCreateTag(group, "HD", true);
    CMatrix_PoolTagGroupEntry* uhd = Root().GetOrCreateTag(group, "UHD", true);
    // The three signals start out different: the first has a tag that will not be checked, the
    // second a routing cost, and the third gets no setup.
    std::vector<CmSignal*> signals = {Named("Video In 01"), Named("Video In 02"), Named("Video In 03")};
    signals[0]->GetTagEntries().Add(hd);
    signals[1]->SetRoutingCostLevel(5);
    // The tag editor is not a property sheet, so WhenOpen could not find it; the step takes the
    // active modal widget instead.
    QTimer::singleShot(0, [uhd] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->objectName(), "SignalTagEditor");
        auto* tree = dialog->findChild<QTreeWidget*>("AcceptedTags");
        ASSERT_NE(tree, nullptr);
        QTreeWidgetItem* formats = nullptr;
        // One pass does two jobs: it checks that no tag of any group is ticked and finds the
        // "Formats" group, whose position is not assumed.
        for (int g = 0; g < tree->topLevelItemCount(); ++g)
        {
            QTreeWidgetItem* groupItem = tree->topLevelItem(g);
            for (int i = 0; i < groupItem->childCount(); ++i)
                EXPECT_EQ(groupItem->child(i)->checkState(0), Qt::Unchecked);  // several signals: none loaded
            if (groupItem->text(0) == "Formats")
                formats = groupItem;
        }
        ASSERT_NE(formats, nullptr);
        auto* manage = dialog->findChild<QPushButton*>("ManagePools");
        ASSERT_NE(manage, nullptr);
        EXPECT_FALSE(manage->isEnabled()) << "tags only: no pool";
        // Rows are matched by the tag's display name, since that is the text the tree shows, and
        // only UHD gets ticked.
        for (int i = 0; i < formats->childCount(); ++i)
            if (formats->child(i)->text(0) == QString::fromStdString(uhd->GetDisplayName()))
                formats->child(i)->setCheckState(0, Qt::Checked);
        snapshot_test::Save(*dialog, "signal_tag_editor");
        dialog->findChild<QPushButton*>("OK")->click();
    });
    // Answers Yes and records the questions; a single one is expected for the whole selection, not
    // one per signal.
    document_test::CAnsweringUi yes(EMessageAnswer::Yes);
    EXPECT_TRUE(RunSignalTagEditor(m_Example.Document(), signals, &yes));
    EXPECT_EQ(yes.asked.size(), 1u);
    // The checked set replaces the old tags instead of adding to them. The first signal had HD and
    // must end with UHD alone, so its size is 1, not 2.
    for (CmSignal* signal : signals)
    {
        ASSERT_EQ(signal->GetTagEntries().GetSize(), 1) << signal->GetName();
        EXPECT_EQ(signal->GetTagEntries().GetAt(0), uhd);
    }
    EXPECT_EQ(signals[1]->GetRoutingCostLevel(), 5);  // tags only
}

// "Modify" opens the families list: the family chosen there becomes the signal's and the combo
// shows families made meanwhile; the tie-line list is rebuilt afterwards.
TEST_F(SignalSheetTest, FamilyModifyChoosesTheFamilyAndRefillsTheCombo)
{
    auto* cameras = new CmSignal_Family(&Root().GetCommissioner());
    cameras->SetName("Cameras");
    cameras->SetShort("CAM");
    Root().GetFamilies().Add(cameras);
    CmSignal* link = Named("Video Out 03");
    link->SetTieLine(true);
    // Leaves the tie-line list out of step on purpose: the signal is flagged as a tie line but
    // missing from the list. Only a rebuild can bring it back, which the last check of this test
    // looks for.
    Root().GetTieLineSignals().Remove(link);
    CmSignal* in = Named("Video In 02");
    ASSERT_EQ(in->GetFamily(), nullptr);
    // Capturing by reference works because the step runs inside ShowProperties() below, while
    // these locals still exist.
    WhenOpen([&](CPropertySheet_Signal& sheet) {
        sheet.ShowPage("Information");
        auto* combo = Child<QComboBox>(sheet, "Family");
        ASSERT_NE(combo, nullptr);
        // "Cameras" existed before the sheet opened and is already counted, so the later increase
        // of one is "Graphics" alone.
        const int before = combo->count();
        auto* made = new CmSignal_Family(&Root().GetCommissioner());
        made->SetName("Graphics");
        made->SetShort("GFX");
        // Returns once the inner dialog has closed, so the lines after it see the refilled combo.
        PressAndAnswer<CDialog_ModifyFamilies>(sheet, "ModifyFamilies", "Information", [&](CDialog_ModifyFamilies& families) {
            EXPECT_FALSE(families.RemoveButton()->isVisibleTo(&families)) << "no Remove from the signal page";
            Root().GetFamilies().Add(made);  // as "New Family" would
            for (int row = 0; row < families.List()->topLevelItemCount(); ++row)
                if (families.List()->topLevelItem(row)->text(0) == "Cameras")
                    families.SelectRow(row);
            EXPECT_EQ(families.Selected(), cameras);
            // The selected family is taken over even though the dialog ends with reject(); what
            // counts is the selection, not the result code.
            families.reject();  // "Close"
        });
        EXPECT_EQ(combo->count(), before + 1);
        EXPECT_EQ(combo->currentText(), "Cameras");
        snapshot_test::Save(sheet.Dialog(), "signal_properties_family_modified");
        // Closed with nothing chosen: the family stays.
        PressAndAnswer<CDialog_ModifyFamilies>(sheet, "ModifyFamilies", "Information",
                                               [](CDialog_ModifyFamilies& families) { families.reject(); });
        EXPECT_EQ(combo->currentText(), "Cameras");
        Press(sheet, "OK");
    });
    // The combo's choice reaches the signal through OK.
    EXPECT_TRUE(in->ShowProperties());
    EXPECT_EQ(in->GetFamily(), cameras);
    EXPECT_TRUE(Root().GetTieLineSignals().Contains(link));
}

// "Manage" opens the pool manager with the chosen pool preselected; afterwards the combo shows
// the pools again, and a pool removed there is no longer chosen.
TEST_F(SignalSheetTest, PoolManageRefillsThePoolsAndDropsARemovedOne)
{
    CMatrix_SignalPool* alpha = Root().GetOrCreateSignalPool("Alpha");
    CMatrix_SignalPool* beta = Root().GetOrCreateSignalPool("Beta");
    ASSERT_TRUE(alpha && beta);
    CmSignal* in = Named("Video In 02");
    ASSERT_EQ(in->GetPool(), nullptr);
    WhenOpen([&](CPropertySheet_Signal& sheet) {
        sheet.ShowPage("Tags / Cost / Pool");
        auto* combo = Child<QComboBox>(sheet, "Pool");
        ASSERT_NE(combo, nullptr);
        // The count includes the "<Not a pool member>" entry at index 0, so the real pools start
        // at index 1 and the first comparison is between items 1 and 2.
        const int pools = combo->count();
        for (int i = 2; i < pools; ++i)  // by name, after "<Not a pool member>"
            EXPECT_LT(combo->itemText(i - 1), combo->itemText(i));
        // Chosen in the combo but not yet stored; the manager must preselect from the page's
        // current state, not from the signal, which still has no pool.
        combo->setCurrentIndex(combo->findText("Beta"));
        PressAndAnswer<CDialog_ManageSignalPool>(sheet, "ManagePools", "Tags / Cost / Pool", [&](CDialog_ManageSignalPool& manager) {
            EXPECT_EQ(manager.m_Selected, beta) << "the chosen pool preselected";
            manager.RemoveButton()->click();
            manager.accept();
        });
        // With three entries before, two remain. The choice falls back to index 0 instead of
        // moving to a neighbouring pool.
        EXPECT_EQ(combo->count(), pools - 1);
        EXPECT_EQ(combo->findText("Beta"), -1);
        EXPECT_EQ(combo->currentIndex(), 0) << "the removed pool is no longer chosen";
        combo->setCurrentIndex(combo->findText("Alpha"));
        // The second visit changes nothing and is rejected, so the refill afterwards has to keep
        // Alpha chosen.
        PressAndAnswer<CDialog_ManageSignalPool>(sheet, "ManagePools", "Tags / Cost / Pool", [&](CDialog_ManageSignalPool& manager) {
            EXPECT_EQ(manager.m_Selected, alpha);
            manager.show();
            snapshot_test::Save(manager, "signal_pool_manage");
            manager.reject();
        });
        EXPECT_EQ(combo->currentText(), "Alpha");
        // With a pool chosen, both of its GPI controls must be usable.
        EXPECT_TRUE(Child<QWidget>(sheet, "PoolDisableGpi")->isEnabled());
        EXPECT_TRUE(Child<QWidget>(sheet, "PoolFailGpi")->isEnabled());
        snapshot_test::Save(sheet.Dialog(), "signal_properties_pool_managed");
        Press(sheet, "OK");
    });
    // The pool is stored on OK; Beta, chosen for a while and then removed, leaves no trace on the
    // signal.
    EXPECT_TRUE(in->ShowProperties());
    EXPECT_EQ(in->GetPool(), alpha);
}

}  // namespace signal_sheet_test
