#include "ui/dialogs/modules/module_sheet.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/editor/editor_document.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/floating_wnd.h"
#include "document/matrix_document.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "modules/alarm.h"
#include "modules/apology.h"
#include "modules/priority_stack.h"
#include "modules/toggle_logic.h"
#include "panels/button_bitmap.h"
#include "timing/gpi.h"
#include "ui/controls/component_drop.h"
#include "ui/controls/picture_buttons.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/modules/module_pages.h"
#include "ui/dialogs/pictures/edit_bitmap_dialog.h"
#include "ui/dialogs/pictures/key_picture_test_support.h"
#include "ui/controls/edit_bitmap.h"
#include "ui/views/module_tree_view.h"
#include "ui/views/view_test_support.h"

namespace module_sheet_test {

using namespace module_pages;

constexpr uint32_t kModulesWindow = 23851;

/// The example studio with two input GPIs and two output GPIs; the hints the sheet sends are
/// recorded in order.
class ModuleSheetTest : public ::testing::Test
{
protected:
    ModuleSheetTest()
    {
        RegisterModuleViews();
        for (QWidget* widget : QApplication::topLevelWidgets())
            m_TopLevels.insert(widget);
        m_DoorContact = NewGpi(CGpi::kInput, 101, "Door");
        m_Smoke = NewGpi(CGpi::kInput, 102, "Smoke");
        m_Lamp = NewGpi(CGpi::kOutput, 201, "Lamp");
        m_Horn = NewGpi(CGpi::kOutput, 202, "Horn");
        SetViewUpdateObserver([this](int32_t hint, CObject* object) {
            if (hint == kHintModuleChanged || hint == kHintModulesAdded || hint == kHintModuleSheetClosed)
                m_Hints.push_back({hint, object});
        });
    }
    ~ModuleSheetTest() override
    {
        SetViewUpdateObserver(nullptr);
        CDialog_Module_PriorityStackEntry::Runner() = nullptr;
        CDialog_EditBitmap::SetRunner(nullptr);
        m_Sheet.reset();
        GetEditorDocument().DestroyAllFrames();
        editor_test::Drain();
        for (QWidget* widget : QApplication::topLevelWidgets())
            EXPECT_TRUE(m_TopLevels.count(widget) || !widget->isVisible()) << "left open: " << widget->objectName().toStdString();
    }

    CGpi* NewGpi(int32_t direction, int32_t number, const std::string& name)
    {
        auto* gpi = new CGpi(&Root().GetCommissioner());
        gpi->SetNumberAndDirection(number, direction);
        gpi->SetName(name);
        Root().GetGpis().AddTail(gpi);
        return gpi;
    }
    CMatrix& Root() { return m_Document.GetMatrix(); }
    CmSignal* Signal(int index) { return dynamic_cast<CmSignal*>(Root().GetSignals().GetAt(index)); }

    /// The wizard with the kind chosen and Next pressed: the kind page.
    CPropertyPage_Module* Wizard(const std::string& kind)
    {
        m_Sheet = std::make_unique<CPropertySheet_Module>(nullptr, &m_Document, nullptr);
        EXPECT_TRUE(m_Sheet->SelectPage().SelectKind(kind)) << kind;
        EXPECT_TRUE(m_Sheet->NextButton()->isEnabled());
        EXPECT_TRUE(m_Sheet->Next());
        return m_Sheet->KindPage();
    }
    /// The edit sheet of `module`.
    CPropertyPage_Module* Edit(CModule* module)
    {
        m_Sheet = std::make_unique<CPropertySheet_Module>(nullptr, &m_Document, module);
        if (CPropertyPage_Module* page = m_Sheet->KindPage())
            page->EnsureBuilt();
        return m_Sheet->KindPage();
    }
    /// The stored configuration's bytes.
    std::string Stored()
    {
        const std::filesystem::path path = m_Example.Folder() / "stored.zez";
        EXPECT_TRUE(m_Document.SaveToFile(path));
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    size_t ModuleCount() { return Root().GetModules().GetCount(); }

    view_test::CExampleDocument m_Example{2};
    CMatrix_Document& m_Document = m_Example.Document();
    std::set<QWidget*> m_TopLevels;
    CGpi* m_DoorContact = nullptr;
    CGpi* m_Smoke = nullptr;
    CGpi* m_Lamp = nullptr;
    CGpi* m_Horn = nullptr;
    std::vector<std::pair<int32_t, CObject*>> m_Hints;
    std::unique_ptr<CPropertySheet_Module> m_Sheet;
};

TEST_F(ModuleSheetTest, TheKindSelectionListsTheKindsAndNextNeedsAKindWithAPage)
{
    m_Sheet = std::make_unique<CPropertySheet_Module>(nullptr, &m_Document, nullptr);
    EXPECT_TRUE(m_Sheet->IsWizard());
    EXPECT_EQ(m_Sheet->windowTitle(), "Signal Path Properties");
    QTreeWidget* tree = m_Sheet->SelectPage().Tree();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->topLevelItemCount(), static_cast<int>(ModuleKindChoices().size()));
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QString::fromStdString(ModuleKindChoices().front().text));
    // Nothing chosen: no Next, and Next stays; a kind without a page cannot be chosen.
    EXPECT_FALSE(m_Sheet->NextButton()->isEnabled());
    EXPECT_FALSE(m_Sheet->Next());
    EXPECT_FALSE(m_Sheet->SelectPage().SelectKind("TagModifier"));
    EXPECT_FALSE(m_Sheet->NextButton()->isEnabled());
    EXPECT_FALSE(m_Sheet->FinishButton()->isEnabled());
    EXPECT_TRUE(m_Sheet->SelectPage().SelectKind("Alarm"));
    EXPECT_TRUE(m_Sheet->NextButton()->isEnabled());
    m_Sheet->resize(420, 520);
    snapshot_test::Save(*m_Sheet, "module_sheet_kind_selection");
}

TEST_F(ModuleSheetTest, NextBackAnotherKindAndNextLeaveOneKindPage)
{
    CPropertyPage_Module* first = Wizard("Alarm");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(m_Sheet->CurrentPage(), first);
    EXPECT_TRUE(m_Sheet->FinishButton()->isEnabled());
    EXPECT_TRUE(m_Sheet->Back());
    EXPECT_EQ(m_Sheet->CurrentPage(), &m_Sheet->SelectPage());
    ASSERT_TRUE(m_Sheet->SelectPage().SelectKind("PriorityStack"));
    ASSERT_TRUE(m_Sheet->Next());
    ASSERT_EQ(m_Sheet->KindPages().size(), 1u);
    EXPECT_NE(dynamic_cast<CPropertyPage_Module_PriorityStack*>(m_Sheet->KindPage()), nullptr);
    EXPECT_EQ(ModuleCount(), 0u) << "nothing is made before Finish";
    m_Sheet->Cancel();
    EXPECT_EQ(m_Sheet->result(), kResultCancel);
    ASSERT_EQ(m_Hints.size(), 1u) << "Cancel sends 1000 only";
    EXPECT_EQ(m_Hints[0].first, kHintModuleSheetClosed);
    EXPECT_EQ(m_Hints[0].second, static_cast<CObject*>(m_Sheet.get()));
    EXPECT_EQ(ModuleCount(), 0u);
}

/// Each kind: made through the wizard it carries the page defaults; edited and OK'd without a
/// change the stored configuration stays byte for byte the same.
TEST_F(ModuleSheetTest, EachKindMadeByTheWizardCarriesThePageDefaultsAndAnUnchangedOkStoresNothing)
{
    struct SCase
    {
        const char* kind;
        std::function<void(CModule*)> defaults;
    };
    const SCase cases[] = {
        {"Alarm",
         [](CModule* module) {
             auto* alarm = dynamic_cast<CModule_Alarm*>(module);
             ASSERT_NE(alarm, nullptr);
             EXPECT_EQ(alarm->GetPriority(), CModule_Alarm::kPriorityNormal);
             EXPECT_EQ(alarm->GetNonSignalledColors(), PlainColors(kColorBlack, 0x00FF00));
             EXPECT_EQ(alarm->GetSignalledColors(), PlainColors(kColorBlack, 0x0000FF));
             EXPECT_EQ(alarm->GetProcessingColors(), PlainColors(kColorBlack, 0xC0C0C0));
             EXPECT_TRUE(alarm->GetInheritColors());
             EXPECT_TRUE(alarm->GetAcknowledgeRequired());
             EXPECT_FALSE(alarm->GetShowInStackAfterAcknowledge());
         }},
        {"AlarmStack",
         [](CModule* module) {
             auto* stack = dynamic_cast<CModule_AlarmStack*>(module);
             ASSERT_NE(stack, nullptr);
             EXPECT_EQ(stack->GetAlarmCount(), 1) << "the Idle row's empty slot";
             EXPECT_EQ(stack->GetAlarm(0), nullptr);
             EXPECT_EQ(stack->GetColors(), PlainColors(kColorBlack, 0x00FF00));
             EXPECT_FALSE(stack->GetDisplayAlarmNames());
             EXPECT_FALSE(stack->GetAllowNuisance());
         }},
        {"PriorityStack",
         [](CModule* module) {
             auto* stack = dynamic_cast<CModule_PriorityStack*>(module);
             ASSERT_NE(stack, nullptr);
             ASSERT_EQ(stack->GetColourEntryCount(), 1);
             ASSERT_EQ(stack->GetPictureEntryCount(), 1);
             EXPECT_EQ(stack->GetColourEntry(0)->GetInput(), nullptr);
             EXPECT_EQ(stack->GetColourEntry(0)->GetColors(), PlainColors(kColorBlack, 0x00FF00));
             EXPECT_EQ(stack->GetPictureEntry(0)->GetPicture(), nullptr);
         }},
        {"PriorityStackLogic",
         [](CModule* module) {
             auto* stack = dynamic_cast<CModule_PriorityStackLogic*>(module);
             ASSERT_NE(stack, nullptr);
             ASSERT_EQ(stack->GetEntryCount(), 1);
             EXPECT_EQ(stack->GetEntry(0)->GetInput(), nullptr);
             EXPECT_EQ(stack->GetEntry(0)->GetOutput(), nullptr);
         }},
        {"ToggleLogic",
         [](CModule* module) {
             auto* toggle = dynamic_cast<CModule_ToggleLogic*>(module);
             ASSERT_NE(toggle, nullptr);
             EXPECT_EQ(toggle->GetPrimaryTarget(), nullptr);
             EXPECT_EQ(toggle->GetTrigger(7), nullptr);
         }},
        {"Apology",
         [](CModule* module) {
             auto* apology = dynamic_cast<CModule_Apology*>(module);
             ASSERT_NE(apology, nullptr);
             const CModule_Apology::SSettings s = apology->GetSettings();
             EXPECT_EQ(s.responseTime[0], 10000u);
             EXPECT_EQ(s.responseTime[2], 10000u);
             EXPECT_EQ(s.recoverFromMonoDelay, 20000u);
             EXPECT_EQ(s.recoverFromApologyDelay, 30000u);
             EXPECT_EQ(s.detectSuspensionTime, 0u);
             EXPECT_FALSE(s.allowMono[0]);
             EXPECT_TRUE(s.apologyMode);
             EXPECT_TRUE(s.crossSourceRecovery && s.recoverFromApology && s.recoverFromMono);
             EXPECT_FALSE(s.detectSuspension || s.recoverOnSourceChange);
         }},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.kind);
        m_Hints.clear();
        const size_t before = ModuleCount();
        CPropertyPage_Module* page = Wizard(c.kind);
        ASSERT_NE(page, nullptr);
        m_Sheet->resize(640, 720);
        snapshot_test::Save(*m_Sheet, std::string("module_sheet_page_") + c.kind);
        ASSERT_TRUE(m_Sheet->OkOrFinish());
        EXPECT_EQ(m_Sheet->result(), kResultWizardFinish);
        CModule* made = m_Sheet->GetModule();
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(ModuleCount(), before + 1);
        EXPECT_NE(Root().GetModules().Find(made), Root().GetModules().end());
        EXPECT_TRUE(m_Document.IsModified());
        ASSERT_EQ(m_Hints.size(), 2u);
        EXPECT_EQ(m_Hints[0].first, kHintModuleSheetClosed);  // 1000 first, then 57
        EXPECT_EQ(m_Hints[1], (std::pair<int32_t, CObject*>{kHintModulesAdded, made}));
        c.defaults(made);
        // The caption after Finish names the new module: its "M%08x" identifier.
        EXPECT_EQ(m_Sheet->windowTitle().toStdString(), "Module Edit - " + made->GetDisplayName());

        const std::string stored = Stored();
        m_Hints.clear();
        ASSERT_NE(Edit(made), nullptr);
        ASSERT_TRUE(m_Sheet->OkOrFinish());
        EXPECT_EQ(m_Sheet->result(), kResultOk);
        ASSERT_EQ(m_Hints.size(), 2u);
        EXPECT_EQ(m_Hints[1], (std::pair<int32_t, CObject*>{kHintModuleChanged, made}));
        EXPECT_EQ(Stored(), stored) << "OK without changes stores the same bytes";
        EXPECT_EQ(ModuleCount(), before + 1);
    }
}

TEST_F(ModuleSheetTest, TheEditCaptionShowsTheNameOrTheRsnIdentifier)
{
    auto* alarm = new CModule_Alarm(&Root().GetCommissioner());
    Root().GetModules().AddTail(alarm);
    Edit(alarm);
    const std::string identifier = alarm->GetRsnIdentifier();
    ASSERT_EQ(identifier.size(), 9u);
    EXPECT_EQ(identifier[0], 'M');
    EXPECT_EQ(m_Sheet->windowTitle().toStdString(), "Module Edit - " + identifier);
    EXPECT_FALSE(m_Sheet->IsWizard());
    EXPECT_TRUE(m_Sheet->OkButton()->isVisibleTo(m_Sheet.get()));
    EXPECT_FALSE(m_Sheet->FinishButton()->isVisibleTo(m_Sheet.get()));
    // A new name shows after OK and reaches the module collapsed.
    m_Sheet->KindPage()->findChild<QLineEdit*>("1007")->setText("  Studio   Door ");
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    EXPECT_EQ(alarm->GetName(), "Studio Door");
    EXPECT_EQ(m_Sheet->windowTitle(), "Module Edit - Studio Door");
}

TEST_F(ModuleSheetTest, ARefusedFinishOrOkKeepsTheSheetOpenAndWritesNothing)
{
    auto* page = dynamic_cast<CPropertyPage_Module_Apology*>(Wizard("Apology"));
    ASSERT_NE(page, nullptr);
    m_Sheet->show();
    page->TimeEdit(0)->findChild<QLineEdit*>()->setText("");  // not a number
    m_Document.SetModifiedFlag(false);
    EXPECT_FALSE(m_Sheet->OkOrFinish());
    EXPECT_TRUE(m_Sheet->isVisible());
    EXPECT_TRUE(m_Hints.empty()) << "no hints";
    EXPECT_EQ(ModuleCount(), 0u) << "no module made";
    EXPECT_EQ(m_Sheet->GetModule(), nullptr);
    EXPECT_FALSE(m_Document.IsModified());
    // Corrected, Finish goes through.
    page->TimeEdit(0)->setValue(5000);
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    auto* made = dynamic_cast<CModule_Apology*>(m_Sheet->GetModule());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetSettings().responseTime[0], 5000u);

    // Edit mode: the refused OK leaves the module as it was.
    m_Hints.clear();
    page = dynamic_cast<CPropertyPage_Module_Apology*>(Edit(made));
    ASSERT_NE(page, nullptr);
    m_Sheet->show();
    page->BackupButton()->setChecked(true);
    page->TimeEdit(5)->findChild<QLineEdit*>()->setText("x");
    EXPECT_FALSE(m_Sheet->OkOrFinish());
    EXPECT_TRUE(made->GetSettings().apologyMode);
    EXPECT_TRUE(m_Hints.empty());
    m_Sheet->Cancel();
    EXPECT_FALSE(m_Sheet->isVisible());
    EXPECT_TRUE(made->GetSettings().apologyMode);
}

TEST_F(ModuleSheetTest, AlarmPageColourRulesAndInheritedColours)
{
    auto* page = dynamic_cast<CPropertyPage_Module_Alarm*>(Wizard("Alarm"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->PriorityList()->currentIndex(), -1) << "no priority selected";
    // A new alarm inherits its colours: the first two rows are locked until that is cleared.
    EXPECT_TRUE(page->InheritBox()->isChecked());
    EXPECT_FALSE(page->StateRow(1).PanelButton()->isEnabled());
    page->InheritBox()->setChecked(false);
    page->UpdateColorControls();
    EXPECT_TRUE(page->StateRow(1).PanelButton()->isEnabled());
    // Blink on for black on red (the signalled state): red on black as blink pair.
    CStateColorControls& signalled = page->StateRow(1);
    EXPECT_FALSE(signalled.BlinkBox()->isChecked());
    EXPECT_FALSE(signalled.BlinkButton()->isEnabled());
    signalled.BlinkBox()->setChecked(true);
    signalled.OnBlinkClicked();
    EXPECT_EQ(page->Record().signalled.Pair2(), (ColorPair{0x0000FF, kColorBlack}));
    EXPECT_TRUE(signalled.BlinkButton()->isEnabled());
    // The non-signalled background from green to red: the key colour follows it.
    CStateColorControls& idle = page->StateRow(0);
    idle.PanelButton()->SetColors({kColorBlack, 0x0000FF});
    idle.OnPanelChosen();
    EXPECT_EQ(KeyColor(page->Record().nonSignalled), LookupPaletteColor(0x0000FF));
    EXPECT_EQ(idle.KeyButton()->GetBkColor() & 0xFFFFFF, LookupPaletteColor(0x0000FF) & 0xFFFFFF);
    EXPECT_EQ(page->Record().nonSignalled.Pair2(), page->Record().nonSignalled.Pair1()) << "no blink: follows";
    // A key colour chosen by hand, then CPY: every state's key colour from its background.
    CStateColorControls& processing = page->StateRow(2);
    processing.KeyButton()->SetBkColor(0xFF0000);
    processing.OnKeyChosen();
    EXPECT_EQ(KeyColor(page->Record().processing), LookupPaletteColor(0xFF0000));
    page->OnCopy();
    EXPECT_EQ(KeyColor(page->Record().processing), LookupPaletteColor(0xC0C0C0));

    // A GPI trigger dropped: "Inherit Colors" ticked, the first two rows locked, processing not.
    page->TriggerDrop()->SetComponent(m_DoorContact, 0);
    page->OnTriggerChanged();
    EXPECT_TRUE(page->InheritBox()->isChecked());
    EXPECT_FALSE(idle.PanelButton()->isEnabled());
    EXPECT_FALSE(signalled.BlinkButton()->isEnabled());
    EXPECT_TRUE(processing.PanelButton()->isEnabled());
    page->PriorityList()->setCurrentIndex(4);
    page->findChild<CControl_ComponentDrop*>("1616")->SetComponent(m_Lamp, 0);
    m_Sheet->resize(640, 720);
    snapshot_test::Save(*m_Sheet, "module_sheet_alarm_edited");
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    auto* alarm = dynamic_cast<CModule_Alarm*>(m_Sheet->GetModule());
    ASSERT_NE(alarm, nullptr);
    EXPECT_EQ(alarm->GetPriority(), CModule_Alarm::kPriorityVeryLow);
    EXPECT_EQ(alarm->GetTrigger(), m_DoorContact);
    EXPECT_EQ(alarm->GetSignalledGpo(), m_Lamp);
    EXPECT_EQ(alarm->GetSignalledColors().Pair2(), (ColorPair{0x0000FF, kColorBlack}));
    // Reopened: "Very Low" again.
    auto* again = dynamic_cast<CPropertyPage_Module_Alarm*>(Edit(alarm));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->PriorityList()->currentText(), "Very Low");
    EXPECT_TRUE(again->StateRow(1).BlinkBox()->isChecked());
}

TEST_F(ModuleSheetTest, AlarmStackRowsButtonsAndTheIdleColours)
{
    auto* alarm = new CModule_Alarm(&Root().GetCommissioner());
    alarm->SetName("Door Alarm");
    Root().GetModules().AddTail(alarm);
    auto* page = dynamic_cast<CPropertyPage_Module_AlarmStack*>(Wizard("AlarmStack"));
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->List()->rowCount(), 1);
    EXPECT_EQ(page->List()->item(0, 0)->text(), "Idle");
    // DEL with no row selected does nothing (never every row).
    page->Remove();
    EXPECT_EQ(page->List()->rowCount(), 1);
    // Drops: on Idle an alarm goes above it; other components are ignored.
    EXPECT_FALSE(page->DropAlarms(0, {m_DoorContact}));
    EXPECT_TRUE(page->DropAlarms(0, {alarm}));
    EXPECT_TRUE(page->DropAlarms(1, {alarm}));
    ASSERT_EQ(page->List()->rowCount(), 3);
    EXPECT_EQ(page->List()->item(0, 0)->text(), "Door Alarm");
    EXPECT_EQ(page->List()->item(2, 0)->text(), "Idle");
    page->SelectRow(2);
    EXPECT_FALSE(page->DeleteButton()->isEnabled());
    EXPECT_FALSE(page->UpButton()->isEnabled());
    page->SelectRow(1);
    EXPECT_FALSE(page->DownButton()->isEnabled());
    EXPECT_TRUE(page->DeleteButton()->isEnabled());
    // The Idle row's colours through the entry dialog, answered here.
    CDialog_Module_PriorityStackEntry::Runner() = [](CDialog_Module_PriorityStackEntry& dialog) {
        EXPECT_EQ(dialog.objectName(), "CDialog_Module_AlarmStackEntry");
        dialog.Controls().PanelButton()->SetColors({kColorWhite, 0xFF0000});
        dialog.Controls().OnPanelChosen();
        return true;
    };
    page->OnDoubleClick(0);  // an alarm row: nothing
    EXPECT_EQ(page->Record().rows.back().colors, PlainColors(kColorBlack, 0x00FF00));
    page->OnDoubleClick(2);
    EXPECT_EQ(page->Record().rows.back().colors.Pair1(), (ColorPair{kColorWhite, 0xFF0000}));
    m_Sheet->resize(520, 480);
    snapshot_test::Save(*m_Sheet, "module_sheet_alarm_stack_rows");
    page->findChild<QCheckBox*>("1253")->setChecked(true);
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    auto* stack = dynamic_cast<CModule_AlarmStack*>(m_Sheet->GetModule());
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(stack->GetAlarmCount(), 3) << "two alarms and the empty slot";
    EXPECT_EQ(stack->GetAlarm(1), alarm);
    EXPECT_EQ(stack->GetAlarm(2), nullptr);
    EXPECT_EQ(stack->GetColors().Pair1(), (ColorPair{kColorWhite, 0xFF0000}));
    EXPECT_TRUE(stack->GetAllowNuisance());
    // "Allow nuisance" toggled resets the latch; OK without toggling leaves it.
    stack->SetNuisance(true);
    page = dynamic_cast<CPropertyPage_Module_AlarmStack*>(Edit(stack));
    page->findChild<QCheckBox*>("1251")->setChecked(true);
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    EXPECT_TRUE(stack->GetNuisance());
    page = dynamic_cast<CPropertyPage_Module_AlarmStack*>(Edit(stack));
    page->findChild<QCheckBox*>("1253")->setChecked(false);
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    EXPECT_FALSE(stack->GetNuisance());
}

TEST_F(ModuleSheetTest, PriorityStackDropsPicturesAndTheColourDialog)
{
    auto* page = dynamic_cast<CPropertyPage_Module_PriorityStack*>(Wizard("PriorityStack"));
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->ColourList()->rowCount(), 1);
    EXPECT_EQ(page->ColourList()->item(0, 0)->text(), "Idle");
    // Several inputs on the bottom row go above it in drag order; a signal has no state.
    EXPECT_TRUE(page->DropInputs(0, 0, kDropCopy, {m_DoorContact, Signal(0), m_Smoke}));
    ASSERT_EQ(page->Record().colours.size(), 3u);
    EXPECT_EQ(page->Record().colours[0].input, m_DoorContact);
    EXPECT_EQ(page->Record().colours[1].input, m_Smoke);
    EXPECT_EQ(page->ColourList()->item(2, 0)->text(), "Idle");
    // On a middle row without the control key they replace that row's input and the next.
    EXPECT_TRUE(page->DropInputs(0, 0, kDropLink, {m_Smoke, m_DoorContact}));
    EXPECT_EQ(page->Record().colours[0].input, m_Smoke);
    EXPECT_EQ(page->Record().colours[1].input, m_DoorContact);
    EXPECT_EQ(page->Record().colours[2].input, nullptr) << "the bottom row keeps none";
    EXPECT_TRUE(page->DropInputs(1, 0, kDropCopy, {m_DoorContact}));
    ASSERT_EQ(page->Record().pictures.size(), 2u);

    // Pictures: 36 x 24 and 64 x 32 only; black pixels are lit.
    QImage wrong(40, 20, QImage::Format_RGB32);
    wrong.fill(Qt::white);
    EXPECT_FALSE(page->DropBitmap(0, wrong));
    EXPECT_EQ(page->Record().pictures[0].picture, nullptr);
    QImage small(36, 24, QImage::Format_RGB32);
    small.fill(Qt::white);
    small.setPixel(3, 4, qRgb(0, 0, 0));
    ASSERT_TRUE(page->DropBitmap(0, small));
    QImage large(64, 32, QImage::Format_RGB32);
    large.fill(Qt::black);
    ASSERT_TRUE(page->DropBitmap(1, large));
    CAsset_ButtonBitmap* dropped = page->Record().pictures[0].picture;
    ASSERT_NE(dropped, nullptr);
    EXPECT_EQ(dropped->GetPixels(false)->kind, eeLcdPicture_36x24);
    EXPECT_EQ(dropped->GetPixels(false)->pixels[4][3], 1);
    EXPECT_EQ(dropped->GetPixels(false)->pixels[0][0], 0);
    EXPECT_EQ(page->Record().pictures[1].picture->GetPixels(false)->kind, eeLcdPicture_64x32);

    // A double click on a picture row draws it in "Edit Image" at 64 x 32; Cancel keeps it.
    CDialog_EditBitmap::SetRunner([](CDialog_EditBitmap& dialog) {
        dialog.GetClearButton()->click();
        return false;
    });
    page->OnPictureDoubleClick(0);
    EXPECT_EQ(page->Record().pictures[0].picture, dropped);
    CDialog_EditBitmap::SetRunner([](CDialog_EditBitmap& dialog) {
        EXPECT_EQ(dialog.GetEditor()->Model().PictureWidth(), 64);
        dialog.show();
        dialog.GetClearButton()->click();
        key_picture_test::PaintCells(*dialog.GetEditor(), {{10, 5}, {11, 5}});
        return true;
    });
    page->OnPictureDoubleClick(1);
    CAsset_ButtonBitmap* drawn = page->Record().pictures[1].picture;
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->GetPixels(false)->kind, eeLcdPicture_64x32);
    EXPECT_EQ(key_picture_test::Lit(*drawn->GetPixels(false)), 2);
    EXPECT_EQ(drawn->GetPixels(false)->pixels[5][10], 1);

    // The colour dialog: Cancel keeps the entry; OK stores the blink pair.
    CDialog_Module_PriorityStackEntry::Runner() = [](CDialog_Module_PriorityStackEntry& dialog) {
        EXPECT_FALSE(dialog.Controls().BlinkBox()->isChecked());
        EXPECT_FALSE(dialog.Controls().BlinkButton()->isEnabled());
        dialog.Controls().BlinkBox()->setChecked(true);
        dialog.Controls().OnBlinkClicked();
        return false;
    };
    page->SelectRow(0, 2);
    page->OnColourDoubleClick(2);
    EXPECT_EQ(page->Record().colours[2].colors, PlainColors(kColorBlack, 0x00FF00));
    CDialog_Module_PriorityStackEntry::Runner() = [](CDialog_Module_PriorityStackEntry& dialog) {
        dialog.Controls().BlinkBox()->setChecked(true);
        dialog.Controls().OnBlinkClicked();
        EXPECT_EQ(dialog.StoreColors().Pair2(), (ColorPair{0x00FF00, kColorBlack})) << "green on black";
        return true;
    };
    page->OnColourDoubleClick(2);
    EXPECT_TRUE(Blinks(page->Record().colours[2].colors));
    // Buttons: the bottom row stays; the row above it cannot go down.
    page->SelectRow(0, 2);
    EXPECT_FALSE(page->DeleteButton()->isEnabled());
    page->SelectRow(0, 1);
    EXPECT_FALSE(page->DownButton()->isEnabled());
    EXPECT_TRUE(page->UpButton()->isEnabled());
    page->SetBlinkPhase(1);
    EXPECT_EQ(page->ColourList()->item(2, 1)->background().color(), QColor(0, 0, 0)) << "the blink pair shows";
    m_Sheet->resize(640, 480);
    snapshot_test::Save(*m_Sheet, "module_sheet_priority_stack_rows");

    ASSERT_TRUE(m_Sheet->OkOrFinish());
    auto* stack = dynamic_cast<CModule_PriorityStack*>(m_Sheet->GetModule());
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(stack->GetColourEntryCount(), 3);
    EXPECT_EQ(stack->GetColourEntry(0)->GetInput(), m_Smoke);
    EXPECT_TRUE(stack->GetColourEntry(2)->GetColors().PairsDiffer());
    ASSERT_EQ(stack->GetPictureEntryCount(), 2);
    // The pictures are the pool's: interned, so an equal picture is the same object.
    CAsset_ButtonBitmap* stored = stack->GetPictureEntry(0)->GetPicture();
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(stored->IsSameContent(dropped));
    CComponentPointer<CAsset_ButtonBitmap> other{nullptr, eeComponentPointer_Plain};
    CAsset_LcdButtonBitmap* copy = CAsset_LcdButtonBitmap::Create(&Root().GetCommissioner(), eeLcdPicture_36x24);
    copy->SetPixels(*dropped->GetPixels(false));
    EXPECT_EQ(Root().InternButtonBitmap(other, copy, false, false), stored);
    // The drawn picture is stored interned as well.
    CAsset_ButtonBitmap* storedDrawn = stack->GetPictureEntry(1)->GetPicture();
    ASSERT_NE(storedDrawn, nullptr);
    CAsset_LcdButtonBitmap* drawnCopy = CAsset_LcdButtonBitmap::Create(&Root().GetCommissioner(), eeLcdPicture_64x32);
    drawnCopy->SetPixels(*drawn->GetPixels(false));
    EXPECT_EQ(Root().InternButtonBitmap(other, drawnCopy, false, false), storedDrawn);
    other.Reset();
}

TEST_F(ModuleSheetTest, StackLogicDropsAndARemovedEntryIsParked)
{
    auto* page = dynamic_cast<CPropertyPage_Module_PriorityStackLogic*>(Wizard("PriorityStackLogic"));
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->List()->rowCount(), 1);
    EXPECT_TRUE(page->DropComponents(0, 0, kDropCopy, {m_DoorContact, m_Smoke}));
    // A GPI on the output column sets the output; a signal there changes nothing.
    EXPECT_FALSE(page->DropComponents(0, 1, kDropLink, {Signal(0)}));
    EXPECT_TRUE(page->DropComponents(0, 1, kDropLink, {m_Lamp, m_Horn}));
    ASSERT_EQ(page->Record().rows.size(), 3u);
    EXPECT_EQ(page->Record().rows[0].output, m_Lamp);
    EXPECT_EQ(page->Record().rows[1].output, m_Horn);
    EXPECT_EQ(page->List()->item(1, 1)->text(), QString::fromStdString(m_Horn->GetShortName()));
    m_Sheet->resize(520, 400);
    snapshot_test::Save(*m_Sheet, "module_sheet_stack_logic_rows");
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    auto* stack = dynamic_cast<CModule_PriorityStackLogic*>(m_Sheet->GetModule());
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(stack->GetEntryCount(), 3);
    CModule_PriorityStackLogicEntry* first = stack->GetEntry(0);
    CModule_PriorityStackLogicEntry* second = stack->GetEntry(1);

    page = dynamic_cast<CPropertyPage_Module_PriorityStackLogic*>(Edit(stack));
    ASSERT_NE(page, nullptr);
    page->SelectRow(0);
    page->Remove();
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    ASSERT_EQ(stack->GetEntryCount(), 2);
    EXPECT_EQ(stack->GetEntry(0), second) << "a kept entry stays the same component";
    EXPECT_TRUE(first->IsDeletePending()) << "the removed entry waits for the deferred deletion";
}

TEST_F(ModuleSheetTest, ToggleAndApologyPagesStoreTheirFields)
{
    auto* toggle = dynamic_cast<CPropertyPage_Module_ToggleLogic*>(Wizard("ToggleLogic"));
    ASSERT_NE(toggle, nullptr);
    ASSERT_NE(toggle->Field(1643), nullptr);
    ASSERT_NE(toggle->Field(1656), nullptr);
    EXPECT_FALSE(toggle->Field(1643)->IsAcceptable(Signal(0))) << "a trigger takes GPIs only";
    EXPECT_FALSE(toggle->Field(1874)->IsAcceptable(m_DoorContact)) << "a source takes signals only";
    toggle->Field(1640)->SetComponent(Signal(0), 0);
    toggle->Field(1656)->SetComponent(m_Smoke, 0);
    toggle->Field(ToggleSourceId(7, 2))->SetComponent(Signal(1), 0);
    toggle->Field(ToggleTransitionId(3, 1))->SetComponent(m_DoorContact, 0);
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    auto* made = dynamic_cast<CModule_ToggleLogic*>(m_Sheet->GetModule());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetPrimaryTarget(), Signal(0));
    EXPECT_EQ(made->GetTrigger(7), m_Smoke);
    EXPECT_EQ(made->GetSource(7, 2), Signal(1));
    EXPECT_EQ(made->GetDirectInput(3, 1), m_DoorContact);

    auto* apology = dynamic_cast<CPropertyPage_Module_Apology*>(Wizard("Apology"));
    ASSERT_NE(apology, nullptr);
    // The right channel waits for the left.
    EXPECT_FALSE(apology->Field(1572)->isEnabled());
    EXPECT_FALSE(apology->Field(1577)->isEnabled());
    apology->Field(1571)->SetComponent(Signal(0), 0);
    apology->UpdateRightChannel();
    EXPECT_TRUE(apology->Field(1572)->isEnabled());
    EXPECT_FALSE(apology->Field(1599)->isEnabled());
    apology->Field(1572)->SetComponent(Signal(1), 0);
    apology->UpdateRightChannel();
    EXPECT_TRUE(apology->Field(1599)->isEnabled());
    apology->BackupButton()->setChecked(true);
    apology->Field(1608)->SetComponent(m_Lamp, 0);
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    auto* module = dynamic_cast<CModule_Apology*>(m_Sheet->GetModule());
    ASSERT_NE(module, nullptr);
    EXPECT_FALSE(module->GetSettings().apologyMode);
    EXPECT_EQ(module->GetRightTarget(), Signal(1));
    EXPECT_EQ(module->GetAllSilenceGpo(), m_Lamp);
    auto* reopened = dynamic_cast<CPropertyPage_Module_Apology*>(Edit(module));
    ASSERT_NE(reopened, nullptr);
    EXPECT_TRUE(reopened->BackupButton()->isChecked());
}

TEST_F(ModuleSheetTest, TheModuleTreeOpensOneSheetAndForgetsItWhenItCloses)
{
    ASSERT_TRUE(GetEditorDocument().OnCommand(kModulesWindow));
    CView_ModuleTree* tree = nullptr;
    for (CView* view : GetDocumentViews(&m_Document))
        tree = tree ? tree : dynamic_cast<CView_ModuleTree*>(view);
    ASSERT_NE(tree, nullptr);
    SCommandState state;
    ASSERT_TRUE(tree->OnUpdateCommand(module_tree_command::kCreate, state));
    EXPECT_TRUE(state.enabled);
    // The context menu offers it; its entry opens the wizard.
    std::unique_ptr<QMenu> menu(tree->BuildContextMenu(nullptr));
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->data().toUInt(), module_tree_command::kCreate);
    menu->actions()[0]->trigger();
    CPropertySheet_Module* sheet = tree->GetOpenSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(tree->OnUpdateCommand(module_tree_command::kCreate, state));
    EXPECT_FALSE(state.enabled) << "one sheet at a time";
    EXPECT_EQ(tree->OpenSheet(nullptr), nullptr);
    EXPECT_FALSE(tree->CanClose());
    ASSERT_TRUE(sheet->SelectPage().SelectKind("Alarm"));
    ASSERT_TRUE(sheet->Next());
    ASSERT_TRUE(sheet->OkOrFinish());
    EXPECT_EQ(tree->GetOpenSheet(), nullptr) << "hint 1000 let it go";
    CModule* made = tree->GetSelectedModule();
    ASSERT_NE(made, nullptr) << "hint 57 selected the new module";
    EXPECT_NE(dynamic_cast<CModule_Alarm*>(made), nullptr);
    editor_test::Drain();
    EXPECT_TRUE(tree->CanClose());

    // Properties of the selected module: the edit sheet; its close box sends 1000.
    menu.reset(tree->BuildContextMenu(made));
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_TRUE(menu->actions()[1]->isEnabled());
    menu.reset();
    ASSERT_TRUE(tree->GetParentFrame()->OnCommand(module_tree_command::kProperties));
    sheet = tree->GetOpenSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->IsWizard());
    EXPECT_EQ(sheet->GetModule(), made);
    EXPECT_TRUE(tree->OnUpdateCommand(module_tree_command::kDelete, state));
    EXPECT_FALSE(state.enabled) << "not while the sheet holds the module";
    sheet->close();
    EXPECT_EQ(tree->GetOpenSheet(), nullptr);
    editor_test::Drain();
}

}  // namespace module_sheet_test
