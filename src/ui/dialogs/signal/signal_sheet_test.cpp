#include "ui/dialogs/signal/signal_sheet.h"
#include "ui/dialogs/signal/signal_sheet_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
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
#include "model/layer.h"
#include "model/matrix.h"
#include "model/pool_tags.h"
#include "model/signal.h"
#include "panels/button_bitmap.h"
#include "timing/gpi.h"
#include "ui/controls/component_drop.h"
#include "ui/controls/select_ports.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/views/view_test_support.h"

namespace signal_sheet_test {

constexpr uint32_t kCreateSignalPath = 22773;

/// The example studio with its Video outputs 6 to 8 deleted (the new studio lines take them),
/// the signal sheet installed as the signals' properties operation.
class SignalSheetTest : public ::testing::Test
{
protected:
    SignalSheetTest()
    {
        RegisterSignalSheet();
        for (const char* name : {"Video Out 06", "Video Out 07", "Video Out 08"})
            if (CmSignal* out = document_test::SignalNamed(Root(), name))
                m_Example.Document().DeleteSignal(out, false, false, nullptr);
    }
    ~SignalSheetTest() override
    {
        CPropertySheet_Signal::SetSignalChooser(nullptr);
        UnregisterSignalSheet();
    }
    CMatrix& Root() { return m_Example.Document().GetMatrix(); }
    CmSignal* Named(const std::string& name) { return document_test::SignalNamed(Root(), name); }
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
    WhenOpen([videoRow](CPropertySheet_Signal& sheet) {
        EXPECT_TRUE(sheet.IsWizard());
        Child<QLineEdit>(sheet, "Description")->setText("Studio{1-3}");
        // Output 6 of the Video layer through the port picker, typed as a number.
        PickTarget(sheet, videoRow, "6");
        EXPECT_EQ(sheet.Model().targets[static_cast<size_t>(videoRow)], 5);
        EXPECT_FALSE(sheet.HasConflicts());
        sheet.ShowPage("36x24 Images");
        Child<QCheckBox>(sheet, "InputsShow", "36x24 Images")->setChecked(true);
        SnapshotPages(sheet, "signal_wizard");
        sheet.ShowPage("36x24 Images");
        auto* wizard = dynamic_cast<QWizard*>(&sheet.Dialog());
        ASSERT_NE(wizard, nullptr);
        ASSERT_TRUE(wizard->button(QWizard::FinishButton)->isEnabled());
        wizard->button(QWizard::FinishButton)->click();
    });
    ASSERT_TRUE(GetEditorDocument().OnCommand(kCreateSignalPath));
    EXPECT_EQ(Root().GetSignals().GetCount(), before + 3);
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
    const int before = Root().GetSignals().GetCount();
    WhenOpen([](CPropertySheet_Signal& sheet) {
        Child<QLineEdit>(sheet, "Description")->setText("Cancelled{1-4}");
        sheet.Dialog().reject();
    });
    EXPECT_TRUE(GetEditorDocument().OnCommand(kCreateSignalPath));
    EXPECT_EQ(Root().GetSignals().GetCount(), before);

    CmSignal* in = Named("Video In 01");
    ASSERT_NE(in, nullptr);
    const bool loopback = in->IsNoLoopback();
    bool refused = false;
    WhenOpen([this, &refused](CPropertySheet_Signal& sheet) {
        // While one sheet is open no other opens.
        refused = !Named("Video In 02")->ShowProperties() && CreateSignalsWithSheet(m_Example.Document()) == nullptr;
        Child<QLineEdit>(sheet, "Description")->setText("Renamed");
        sheet.ShowPage("Attributes");
        Child<QCheckBox>(sheet, "No loopback")->click();
        Press(sheet, "Cancel");
    });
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
    ASSERT_NE(in->GetUserSourcePicture(0), nullptr);
    WhenOpen([](CPropertySheet_Signal& sheet) {
        EXPECT_FALSE(sheet.IsWizard());
        SnapshotPages(sheet, "signal_properties");
        sheet.ShowPage("Information");
        Child<QLineEdit>(sheet, "Location")->setText("Rack 4");
        sheet.ShowPage("36x24 Images");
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
        const QPoint at = hardLock->geometry().center();
        for (CMatrix_Component* dragged : {static_cast<CMatrix_Component*>(Named("Video In 01")),
                                           static_cast<CMatrix_Component*>(gpi)})
        {
            ClearDragComponents();
            AddDragComponent(dragged, 0);
            DoDragComponents(CControl_ComponentDrop::kDropEffectLink, [&](uint32_t) {
                page->OnDragEnter(nullptr, {}, at);
                const uint32_t effect = page->OnDragOver(nullptr, {}, at);
                EXPECT_EQ(effect != 0, dragged == gpi);
                page->OnDrop(nullptr, effect, at);
                return effect;
            });
        }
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
    CPropertySheet_Signal::SetSignalChooser(
        [one](QWidget*, CMatrix_Document&, CmSignal* edited) { return std::vector<CmSignal*>{one, edited}; });
    WhenOpen([](CPropertySheet_Signal& sheet) {
        sheet.ShowPage("Sync");
        Press(sheet, "FollowsAdd");
        EXPECT_EQ(Child<QListWidget>(sheet, "Follows")->count(), 1);
        Press(sheet, "Cancel");
    });
    EXPECT_FALSE(two->ShowProperties());
    EXPECT_EQ(two->GetFollows().IndexOf(one), 0);
    EXPECT_GE(one->GetFollowedBy().IndexOf(two), 0);
    EXPECT_LT(two->GetFollows().IndexOf(two), 0);  // the edited signal never links to itself

    WhenOpen([](CPropertySheet_Signal& sheet) {
        sheet.ShowPage("Sync");
        auto* follows = Child<QListWidget>(sheet, "Follows");
        ASSERT_EQ(follows->count(), 1);
        follows->item(0)->setSelected(true);
        Press(sheet, "FollowsRemove");
        EXPECT_EQ(follows->count(), 0);
        Press(sheet, "Cancel");
    });
    EXPECT_FALSE(two->ShowProperties());
    EXPECT_LT(two->GetFollows().IndexOf(one), 0);
    EXPECT_LT(one->GetFollowedBy().IndexOf(two), 0);
}

TEST_F(SignalSheetTest, TheTagEditorGivesThreeSignalsExactlyTheCheckedTags)
{
    CMatrix_PoolTagGroup* group = Root().GetOrCreateTagGroup("Formats", true);
    CMatrix_PoolTagGroupEntry* hd = Root().GetOrCreateTag(group, "HD", true);
    CMatrix_PoolTagGroupEntry* uhd = Root().GetOrCreateTag(group, "UHD", true);
    std::vector<CmSignal*> signals = {Named("Video In 01"), Named("Video In 02"), Named("Video In 03")};
    signals[0]->GetTagEntries().Add(hd);
    signals[1]->SetRoutingCostLevel(5);
    QTimer::singleShot(0, [uhd] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->objectName(), "SignalTagEditor");
        auto* tree = dialog->findChild<QTreeWidget*>("AcceptedTags");
        ASSERT_NE(tree, nullptr);
        QTreeWidgetItem* formats = nullptr;
        for (int g = 0; g < tree->topLevelItemCount(); ++g)
        {
            QTreeWidgetItem* groupItem = tree->topLevelItem(g);
            for (int i = 0; i < groupItem->childCount(); ++i)
                EXPECT_EQ(groupItem->child(i)->checkState(0), Qt::Unchecked);  // several signals: none loaded
            if (groupItem->text(0) == "Formats")
                formats = groupItem;
        }
        ASSERT_NE(formats, nullptr);
        for (int i = 0; i < formats->childCount(); ++i)
            if (formats->child(i)->text(0) == QString::fromStdString(uhd->GetDisplayName()))
                formats->child(i)->setCheckState(0, Qt::Checked);
        snapshot_test::Save(*dialog, "signal_tag_editor");
        dialog->findChild<QPushButton*>("OK")->click();
    });
    document_test::CAnsweringUi yes(EMessageAnswer::Yes);
    EXPECT_TRUE(RunSignalTagEditor(m_Example.Document(), signals, &yes));
    EXPECT_EQ(yes.asked.size(), 1u);
    for (CmSignal* signal : signals)
    {
        ASSERT_EQ(signal->GetTagEntries().GetSize(), 1) << signal->GetName();
        EXPECT_EQ(signal->GetTagEntries().GetAt(0), uhd);
    }
    EXPECT_EQ(signals[1]->GetRoutingCostLevel(), 5);  // tags only
}

}  // namespace signal_sheet_test
