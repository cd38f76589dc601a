/*
 * Drives the sheet and its kind pages against a real document without a person: pages are filled
 * through their own methods, modal dialogs are answered by installed runners, and messages go to a
 * recording interface. The base fixture adds four GPIs to the example and records the sheet's
 * hints in order. Its Wizard and Edit helpers each replace the held sheet, so a page pointer lives
 * only until the next call of either. The usual path is to fill a page, call OkOrFinish, read the
 * module from the sheet and reopen it with Edit. A derived fixture adds views, gadget parameters
 * and the message recorder.
 */
#include "ui/dialogs/modules/module_sheet.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QLabel>
#include <QSpinBox>
#include <QTabBar>
#include <QTableWidget>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/editor/editor_document.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/floating_wnd.h"
#include "document/drag_components.h"
#include "document/matrix_document.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "app/user_interface.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "model/view_information.h"
#include "modules/advanced_ocp.h"
#include "modules/alarm.h"
#include "modules/apology.h"
#include "modules/audio_monitor.h"
#include "modules/auto_default.h"
#include "modules/ember_function.h"
#include "modules/multi_source_apology.h"
#include "modules/auto_fader.h"
#include "modules/camera_gain.h"
#include "modules/parameter_link.h"
#include "modules/resource_patching.h"
#include "modules/simple_ocp.h"
#include "modules/source_replacement.h"
#include "modules/summing_matrix_control.h"
#include "modules/switch_via_blind.h"
#include "modules/tag_modifier.h"
#include "modules/timer_base.h"
#include "modules/usage_indicator.h"
#include "modules/priority_stack.h"
#include "modules/toggle_logic.h"
#include "panels/button_bitmap.h"
#include "timing/gpi.h"
#include "ui/controls/component_drop.h"
#include "ui/controls/picture_buttons.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/modules/module_form_pages.h"
#include "ui/dialogs/modules/module_list_pages.h"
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
        // Remembers the windows that existed before the test, so the destructor complains only
        // about those the test itself left open.
        for (QWidget* widget : QApplication::topLevelWidgets())
            m_TopLevels.insert(widget);
        m_DoorContact = NewGpi(CGpi::kInput, 101, "Door");
        m_Smoke = NewGpi(CGpi::kInput, 102, "Smoke");
        m_Lamp = NewGpi(CGpi::kOutput, 201, "Lamp");
        m_Horn = NewGpi(CGpi::kOutput, 202, "Horn");
        // Keeps the three hints the sheet sends and drops other view updates, so the tests can
        // check exact counts and order. The lambda holds this fixture, which is why the destructor
        // removes it.
        SetViewUpdateObserver([this](int32_t hint, CObject* object) {
            if (hint == kHintModuleChanged || hint == kHintModulesAdded || hint == kHintModuleSheetClosed)
                m_Hints.push_back({hint, object});
        });
    }
    // The observer and the two dialog runners are shared by the whole process and may refer to
    // this test, so they are cleared before anything is torn down. Then the sheet goes, then the
    // frames. The window check comes last, after the drain: a window passes when it was there
    // before the test or is no longer visible.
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

    // Number and name are set before the GPI joins the root's list. The tests use the returned
    // pointer to compare and to drop, and don't delete it themselves.
    CGpi* NewGpi(int32_t direction, int32_t number, const std::string& name)
    {
        auto* gpi = new CGpi(&Root().GetCommissioner());
        gpi->SetNumberAndDirection(number, direction);
        gpi->SetName(name);
        Root().GetGpis().AddTail(gpi);
        return gpi;
    }
    CMatrix& Root() { return m_Document.GetMatrix(); }
    // The index is a position in the example's signal list. The tests go up to 5, so the example
    // has to hold at least six signals.
    CmSignal* Signal(int index) { return dynamic_cast<CmSignal*>(Root().GetSignals().GetAt(index)); }

    /// The wizard with the kind chosen and Next pressed: the kind page.
    CPropertyPage_Module* Wizard(const std::string& kind)
    {
        // A null module puts the sheet in wizard mode. The assignment destroys the sheet of an
        // earlier call together with its kind page, so page pointers from before are dead.
        // SelectKind triggers the selection change that enables Next, and Next creates, builds and
        // shows the page, so the caller gets one whose controls exist.
        m_Sheet = std::make_unique<CPropertySheet_Module>(nullptr, &m_Document, nullptr);
        EXPECT_TRUE(m_Sheet->SelectPage().SelectKind(kind)) << kind;
        EXPECT_TRUE(m_Sheet->NextButton()->isEnabled());
        EXPECT_TRUE(m_Sheet->Next());
        return m_Sheet->KindPage();
    }
    /// The edit sheet of `module`.
    CPropertyPage_Module* Edit(CModule* module)
    {
        // Replaces the held sheet as Wizard does. The modules are not touched by that: they live
        // in the document.
        m_Sheet = std::make_unique<CPropertySheet_Module>(nullptr, &m_Document, module);
        // The sheet's constructor has shown the page and thereby built it, so EnsureBuilt returns
        // at once. A module class without a page gives null here.
        if (CPropertyPage_Module* page = m_Sheet->KindPage())
            page->EnsureBuilt();
        return m_Sheet->KindPage();
    }
    /// The stored configuration's bytes.
    std::string Stored()
    {
        // Saves over the same file in the example's folder at each call and returns the whole
        // content. It is opened in binary mode, so two results can be compared byte for byte.
        const std::filesystem::path path = m_Example.Folder() / "stored.zez";
        EXPECT_TRUE(m_Document.SaveToFile(path));
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    size_t ModuleCount() { return Root().GetModules().GetCount(); }

    // Has to stay ahead of m_Document, which binds to the document inside it. Members are
    // destroyed in reverse order, so this one outlives the sheet and the pointers into the
    // document.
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
    // No kind is chosen in a fresh wizard, so UpdateButtons keeps Next disabled. Calling Next
    // directly fails too, because OnWizardNext answers -1 without a class. The tree already
    // exists, since the constructor shows the selection page and thus builds it.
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
    // Looks for the first kind without a page and stops there, as one is enough. Build took the
    // selectable flag from its item, so SelectKind returns false and the selection, and with it
    // Next, stays unchanged.
    for (const SModuleKindChoice& kind : ModuleKindChoices())
        if (!kind.hasPage)
        {
            EXPECT_FALSE(m_Sheet->SelectPage().SelectKind(kind.text)) << kind.text;
            EXPECT_FALSE(m_Sheet->NextButton()->isEnabled());
            break;
        }
    // Finish belongs to a kind page; while the selection page is shown it stays disabled, whatever
    // is chosen.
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
    // Back only switches the page shown. The alarm page is still held by the sheet at this point.
    EXPECT_TRUE(m_Sheet->Back());
    EXPECT_EQ(m_Sheet->CurrentPage(), &m_Sheet->SelectPage());
    // The next call of Next deletes the alarm page before it adds the new one, so first must not
    // be used below. One held page is then proof that the old one did not stay behind.
    ASSERT_TRUE(m_Sheet->SelectPage().SelectKind("PriorityStack"));
    ASSERT_TRUE(m_Sheet->Next());
    ASSERT_EQ(m_Sheet->KindPages().size(), 1u);
    EXPECT_NE(dynamic_cast<CPropertyPage_Module_PriorityStack*>(m_Sheet->KindPage()), nullptr);
    EXPECT_EQ(ModuleCount(), 0u) << "nothing is made before Finish";
    // This sheet was made directly and not through OpenModuleSheet, so it does not delete itself
    // when it ends; its result and address can still be read.
    m_Sheet->Cancel();
    EXPECT_EQ(m_Sheet->result(), kResultCancel);
    ASSERT_EQ(m_Hints.size(), 1u) << "Cancel sends 1000 only";
    EXPECT_EQ(m_Hints[0].first, kHintModuleSheetClosed);
    // The sheet derives from both QDialog and CObject, and the CObject part may sit at another
    // address, so the pointer is converted before it is compared.
    EXPECT_EQ(m_Hints[0].second, static_cast<CObject*>(m_Sheet.get()));
    EXPECT_EQ(ModuleCount(), 0u);
}

/// Each kind: made through the wizard it carries the page defaults; edited and OK'd without a
/// change the stored configuration stays byte for byte the same.
TEST_F(ModuleSheetTest, EachKindMadeByTheWizardCarriesThePageDefaultsAndAnUnchangedOkStoresNothing)
{
    // The text is the one shown in the selection tree; the function checks the module straight
    // after Finish. A failed ASSERT inside such a function leaves only that function, and the loop
    // continues with its remaining checks.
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
             // Every state starts without blinking. The page test further down turns blinking on
             // for the signalled state and gets the same two colours swapped as second pair.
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
             // Both lists of an untouched page hold their bottom row, so each is written with one
             // entry, without an input in the first list and without a picture in the second.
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
        {"ApologyMultiSource",
         [](CModule* module) {
             auto* apology = dynamic_cast<CModule_ApologyMultiSource*>(module);
             ASSERT_NE(apology, nullptr);
             const CModule_ApologyMultiSource::SSettings s = apology->GetSettings();
             // Values that differ between page and module are the telling ones: they prove that
             // Finish writes what the page shows and does not just create a module with its own
             // defaults.
             EXPECT_EQ(s.recoveryDelay, 30000u) << "the page's, not the module's 20000";
             EXPECT_EQ(s.suspendTime, 0u) << "the page's, not the module's 20000";
             EXPECT_TRUE(s.recoveryEnabled);
             EXPECT_EQ(s.defaultResponseTime, 10000);
             EXPECT_FALSE(s.recoverOnFirstSourceChange);
             EXPECT_EQ(apology->GetEntryCount(), 0) << "the blank entry is not written";
         }},
        {"AudioMonitor",
         [](CModule* module) {
             auto* monitor = dynamic_cast<CModule_AudioMonitor*>(module);
             ASSERT_NE(monitor, nullptr);
             const CModule_AudioMonitor::SSettings s = monitor->GetSettings();
             EXPECT_EQ(s.law, 0);
             EXPECT_EQ(s.range, 64);
             EXPECT_EQ(s.muteClip, -72);
             EXPECT_EQ(s.maximum, 0);
             EXPECT_EQ(s.muteLevel, -128);
             EXPECT_EQ(s.dim, 20);
             EXPECT_EQ(s.linearMaximum, 1024) << "the page's 1024";
             EXPECT_EQ(monitor->GetParameterCount(), 0);
         }},
        {"AdvancedOCP",
         [](CModule* module) {
             auto* ocp = dynamic_cast<CModule_AdvancedOCP*>(module);
             ASSERT_NE(ocp, nullptr);
             EXPECT_TRUE(ocp->GetWorkstations().empty());
             EXPECT_TRUE(ocp->GetSlots().empty());
         }},
        {"ConditionalSourceReplacement",
         [](CModule* module) {
             auto* replacement = dynamic_cast<CModule_ConditionalSourceReplacement*>(module);
             ASSERT_NE(replacement, nullptr);
             EXPECT_EQ(replacement->GetReplacementCount(), 0);
             EXPECT_EQ(replacement->GetSourceToReplace(), nullptr);
         }},
        {"EmberPlusFunction",
         [](CModule* module) {
             auto* ember = dynamic_cast<CModule_EmberPlusFunction*>(module);
             ASSERT_NE(ember, nullptr);
             EXPECT_EQ(ember->GetFunction(), nullptr);
             EXPECT_TRUE(ember->GetArguments().empty());
         }},
        {"SwitchViaBlind",
         [](CModule* module) {
             auto* blind = dynamic_cast<CModule_SwitchViaBlind*>(module);
             ASSERT_NE(blind, nullptr);
             EXPECT_EQ(blind->GetDelay(), 1000);
             EXPECT_EQ(blind->GetView(), nullptr);
         }},
        {"TagModifier",
         [](CModule* module) {
             auto* tag = dynamic_cast<CModule_TagModifier*>(module);
             ASSERT_NE(tag, nullptr);
             EXPECT_EQ(tag->GetName(), "") << "no signal: no name";
             EXPECT_EQ(tag->GetSignal(), nullptr);
         }},
        {"UsageIndicator",
         [](CModule* module) {
             auto* usage = dynamic_cast<CModule_UsageIndicator*>(module);
             ASSERT_NE(usage, nullptr);
             EXPECT_EQ(usage->GetThreshold(), 0.0) << "the page's empty threshold";
             EXPECT_EQ(usage->GetHighUsageGpi(), nullptr);
         }},
        {"AutoDefault",
         [](CModule* module) {
             auto* auto_ = dynamic_cast<CModule_AutoDefault*>(module);
             ASSERT_NE(auto_, nullptr);
             EXPECT_EQ(auto_->GetUsedDelay(), 100);
             EXPECT_EQ(auto_->GetFreeDelay(), 100);
             EXPECT_EQ(auto_->GetUsedAlias(), "");
         }},
        {"AutoFader",
         [](CModule* module) {
             auto* fader = dynamic_cast<CModule_AutoFader*>(module);
             ASSERT_NE(fader, nullptr);
             EXPECT_EQ(fader->GetFadeOutTime(), 1000u) << "the page's, not the module's 6000";
             EXPECT_EQ(fader->GetFadeInTime(), 1000u);
             EXPECT_EQ(fader->GetSyncTime(), 0u);
         }},
        {"SonyCameraGain",
         [](CModule* module) {
             auto* gain = dynamic_cast<CModule_SonyCameraGain*>(module);
             ASSERT_NE(gain, nullptr);
             EXPECT_EQ(gain->GetContact(4), nullptr);
         }},
        {"TimerBase",
         [](CModule* module) {
             auto* timer = dynamic_cast<CModule_TimerBase*>(module);
             ASSERT_NE(timer, nullptr);
             EXPECT_EQ(timer->GetOutput(0), nullptr);
         }},
        {"Mx33",
         [](CModule* module) {
             auto* mx = dynamic_cast<CModule_Mx33*>(module);
             ASSERT_NE(mx, nullptr);
             EXPECT_EQ(mx->GetPrefix(), "");
             EXPECT_EQ(mx->GetMonitoredView(), nullptr);
         }},
        {"Mx34",
         [](CModule* module) {
             auto* mx = dynamic_cast<CModule_Mx34*>(module);
             ASSERT_NE(mx, nullptr);
             EXPECT_EQ(mx->GetDisableGpi(), nullptr);
         }},
        {"SumMatrixControl",
         [](CModule* module) {
             auto* sum = dynamic_cast<CModule_SumMatrixControl*>(module);
             ASSERT_NE(sum, nullptr);
             // Empty slots count as well: the module keeps a fixed number of places, so that
             // clearing one later does not move the others.
             EXPECT_EQ(sum->GetSummingTargetCount(), 8) << "eight empty slots";
             EXPECT_EQ(sum->GetVirtualTarget(), nullptr);
         }},
        {"ParameterLink",
         [](CModule* module) {
             auto* link = dynamic_cast<CModule_ParameterLink*>(module);
             ASSERT_NE(link, nullptr);
             EXPECT_EQ(link->GetDirectionTime(), 250) << "the page's, not the module's 500";
             EXPECT_EQ(link->GetGateTime(), 0) << "the page's, not the module's 100";
             // The four rows of the page are written even when they are empty, so the module has
             // four links with empty references.
             EXPECT_EQ(link->GetLinks().size(), 4u);
         }},
        {"ParameterSplit",
         [](CModule* module) {
             auto* split = dynamic_cast<CModule_ParameterSplit*>(module);
             ASSERT_NE(split, nullptr);
             EXPECT_EQ(split->GetParameterCount(), 0);
         }},
        {"SimpleOCP",
         [](CModule* module) {
             auto* ocp = dynamic_cast<CModule_SimpleOCP*>(module);
             ASSERT_NE(ocp, nullptr);
             EXPECT_EQ(ocp->GetPrimaryTarget(), nullptr);
             EXPECT_EQ(ocp->GetJoystick(11), nullptr);
         }},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.kind);
        m_Hints.clear();
        // The modules of earlier rounds stay in the document, so the count is compared with the
        // one at the start of this round and not with a fixed number.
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
        // The count alone would not tell which module was added; this checks that the sheet's
        // module is the one in the root's list.
        EXPECT_NE(Root().GetModules().Find(made), Root().GetModules().end());
        EXPECT_TRUE(m_Document.IsModified());
        ASSERT_EQ(m_Hints.size(), 2u);
        // The order is that of OkOrFinish: the closing hint carries the sheet, the second hint
        // carries the module. The tree relies on the first to let go of the sheet before it
        // selects the new module.
        EXPECT_EQ(m_Hints[0].first, kHintModuleSheetClosed);  // 1000 first, then 57
        EXPECT_EQ(m_Hints[1], (std::pair<int32_t, CObject*>{kHintModulesAdded, made}));
        c.defaults(made);
        // The caption after Finish names the new module: its "M%08x" identifier.
        EXPECT_EQ(m_Sheet->windowTitle().toStdString(), "Module Edit - " + made->GetDisplayName());

        // Saved once after Finish and again after an OK without a change. Equal bytes mean that
        // reading the module into a page and writing it back loses nothing, rounds nothing and
        // leaves no extra component in the configuration.
        const std::string stored = Stored();
        m_Hints.clear();
        // Destroys the wizard's sheet and opens the same module for editing. The page now has to
        // show the module's values and not its own defaults.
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
    // The alarm gets no name, so its display name falls back to its identifier.
    auto* alarm = new CModule_Alarm(&Root().GetCommissioner());
    Root().GetModules().AddTail(alarm);
    Edit(alarm);
    const std::string identifier = alarm->GetRsnIdentifier();
    // The letter M followed by eight hexadecimal digits makes nine characters.
    ASSERT_EQ(identifier.size(), 9u);
    EXPECT_EQ(identifier[0], 'M');
    EXPECT_EQ(m_Sheet->windowTitle().toStdString(), "Module Edit - " + identifier);
    EXPECT_FALSE(m_Sheet->IsWizard());
    // The sheet is not shown in this test, so isVisible would be false for every button.
    // isVisibleTo asks whether the button would appear if the sheet did.
    EXPECT_TRUE(m_Sheet->OkButton()->isVisibleTo(m_Sheet.get()));
    EXPECT_FALSE(m_Sheet->FinishButton()->isVisibleTo(m_Sheet.get()));
    // A new name shows after OK and reaches the module collapsed.
    m_Sheet->KindPage()->findChild<QLineEdit*>("1007")->setText("  Studio   Door ");
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    // "  Studio   Door " loses its outer blanks and keeps one of the three between the words. The
    // caption shows this stored form, because the sheet updates it after Apply and not from the
    // text typed.
    EXPECT_EQ(alarm->GetName(), "Studio Door");
    EXPECT_EQ(m_Sheet->windowTitle(), "Module Edit - Studio Door");
}

TEST_F(ModuleSheetTest, ARefusedFinishOrOkKeepsTheSheetOpenAndWritesNothing)
{
    auto* page = dynamic_cast<CPropertyPage_Module_Apology*>(Wizard("Apology"));
    ASSERT_NE(page, nullptr);
    m_Sheet->show();
    // The text is put straight into the line edit inside the time control, since setValue takes a
    // number and could not pass an empty text.
    page->TimeEdit(0)->findChild<QLineEdit*>()->setText("");  // not a number
    // Setting up the fixture may have marked the document as modified. Cleared here, the flag
    // tells whether the refused Finish touched anything.
    m_Document.SetModifiedFlag(false);
    // Validate refuses before Apply and before the hints, so there is no module, no hint and no
    // change. The sheet has not ended either, which is why the same one can be finished below once
    // the number is corrected.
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
    // A valid change next to an invalid time. Since the page refuses as a whole, apologyMode stays
    // true, which shows that the valid part is not written on its own. Cancel afterwards must not
    // write it either.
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
    // Works on one page from its defaults to the stored module. The steps build on each other: the
    // colours set in the first half are expected in the module at the end.
    auto* page = dynamic_cast<CPropertyPage_Module_Alarm*>(Wizard("Alarm"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->PriorityList()->currentIndex(), -1) << "no priority selected";
    // A new alarm inherits its colours: the first two rows are locked until that is cleared.
    EXPECT_TRUE(page->InheritBox()->isChecked());
    EXPECT_FALSE(page->StateRow(1).PanelButton()->isEnabled());
    // Changing the box from code is followed by an explicit update, after which the row's buttons
    // are enabled again.
    page->InheritBox()->setChecked(false);
    page->UpdateColorControls();
    EXPECT_TRUE(page->StateRow(1).PanelButton()->isEnabled());
    // Blink on for black on red (the signalled state): red on black as blink pair.
    CStateColorControls& signalled = page->StateRow(1);
    EXPECT_FALSE(signalled.BlinkBox()->isChecked());
    EXPECT_FALSE(signalled.BlinkButton()->isEnabled());
    signalled.BlinkBox()->setChecked(true);
    signalled.OnBlinkClicked();
    // Turning blinking on fills the second pair with the first one swapped: black on 0x0000FF
    // becomes 0x0000FF on black.
    EXPECT_EQ(page->Record().signalled.Pair2(), (ColorPair{0x0000FF, kColorBlack}));
    EXPECT_TRUE(signalled.BlinkButton()->isEnabled());
    // The non-signalled background from green to red: the key colour follows it.
    CStateColorControls& idle = page->StateRow(0);
    // Changes only the background of the first state. Its key colour has not been set by hand, and
    // blinking is off, so both the key colour and the second pair are expected to follow.
    idle.PanelButton()->SetColors({kColorBlack, 0x0000FF});
    idle.OnPanelChosen();
    EXPECT_EQ(KeyColor(page->Record().nonSignalled), LookupPaletteColor(0x0000FF));
    // Key colours are stored as palette colours, hence the lookup. The mask leaves out the top
    // byte, so only the red, green and blue parts are compared.
    EXPECT_EQ(idle.KeyButton()->GetBkColor() & 0xFFFFFF, LookupPaletteColor(0x0000FF) & 0xFFFFFF);
    EXPECT_EQ(page->Record().nonSignalled.Pair2(), page->Record().nonSignalled.Pair1()) << "no blink: follows";
    // A key colour chosen by hand, then CPY: every state's key colour from its background.
    CStateColorControls& processing = page->StateRow(2);
    // Chosen by hand, the key colour parts from its background, which is still 0xC0C0C0. That
    // difference is what the copy button has to undo below.
    processing.KeyButton()->SetBkColor(0xFF0000);
    processing.OnKeyChosen();
    EXPECT_EQ(KeyColor(page->Record().processing), LookupPaletteColor(0xFF0000));
    page->OnCopy();
    // Back at the palette colour of the background 0xC0C0C0; the blue chosen by hand is gone.
    EXPECT_EQ(KeyColor(page->Record().processing), LookupPaletteColor(0xC0C0C0));

    // A GPI trigger dropped: "Inherit Colors" ticked, the first two rows locked, processing not.
    page->TriggerDrop()->SetComponent(m_DoorContact, 0);
    page->OnTriggerChanged();
    // The box was cleared earlier in this test, so finding it ticked again is the work of the
    // dropped GPI. The row of the processing state is not locked by it.
    EXPECT_TRUE(page->InheritBox()->isChecked());
    EXPECT_FALSE(idle.PanelButton()->isEnabled());
    EXPECT_FALSE(signalled.BlinkButton()->isEnabled());
    EXPECT_TRUE(processing.PanelButton()->isEnabled());
    // The fifth entry of the list. It is stored as kPriorityVeryLow and has to come back as the
    // text "Very Low" when the alarm is opened again.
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
    // The blink pair chosen before the trigger was dropped is stored although the box is ticked
    // and the row locked: locking hides nothing and resets nothing.
    EXPECT_EQ(alarm->GetSignalledColors().Pair2(), (ColorPair{0x0000FF, kColorBlack}));
    // Reopened: "Very Low" again.
    auto* again = dynamic_cast<CPropertyPage_Module_Alarm*>(Edit(alarm));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->PriorityList()->currentText(), "Very Low");
    EXPECT_TRUE(again->StateRow(1).BlinkBox()->isChecked());
}

TEST_F(ModuleSheetTest, AlarmStackRowsButtonsAndTheIdleColours)
{
    // Made directly and added to the root, because here the alarm only serves as something to
    // drop.
    auto* alarm = new CModule_Alarm(&Root().GetCommissioner());
    alarm->SetName("Door Alarm");
    Root().GetModules().AddTail(alarm);
    auto* page = dynamic_cast<CPropertyPage_Module_AlarmStack*>(Wizard("AlarmStack"));
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->List()->rowCount(), 1);
    EXPECT_EQ(page->List()->item(0, 0)->text(), "Idle");
    // DEL with no row selected does nothing (never every row).
    page->Remove();
    // The bottom row is still there, and nothing else could have been removed, as the list held
    // only that one.
    EXPECT_EQ(page->List()->rowCount(), 1);
    // Drops: on Idle an alarm goes above it; other components are ignored.
    EXPECT_FALSE(page->DropAlarms(0, {m_DoorContact}));
    EXPECT_TRUE(page->DropAlarms(0, {alarm}));
    // The list grows from Idle to Door Alarm, Idle and then to Door Alarm, Door Alarm, Idle: a
    // drop on the Idle row inserts above it, and the same alarm may stand in the stack twice.
    EXPECT_TRUE(page->DropAlarms(1, {alarm}));
    ASSERT_EQ(page->List()->rowCount(), 3);
    EXPECT_EQ(page->List()->item(0, 0)->text(), "Door Alarm");
    EXPECT_EQ(page->List()->item(2, 0)->text(), "Idle");
    // Row 2 is Idle. It has to remain the last row, so it can neither be deleted nor moved up.
    page->SelectRow(2);
    EXPECT_FALSE(page->DeleteButton()->isEnabled());
    EXPECT_FALSE(page->UpButton()->isEnabled());
    page->SelectRow(1);
    // Moving row 1 down would put it below Idle, so the button is disabled although a row follows.
    EXPECT_FALSE(page->DownButton()->isEnabled());
    EXPECT_TRUE(page->DeleteButton()->isEnabled());
    // The Idle row's colours through the entry dialog, answered here.
    CDialog_Module_PriorityStackEntry::Runner() = [](CDialog_Module_PriorityStackEntry& dialog) {
        // The alarm stack uses the priority stack's entry dialog under another object name. The
        // runner takes the place of the modal run, and returning true stands for OK.
        EXPECT_EQ(dialog.objectName(), "CDialog_Module_AlarmStackEntry");
        dialog.Controls().PanelButton()->SetColors({kColorWhite, 0xFF0000});
        dialog.Controls().OnPanelChosen();
        return true;
    };
    page->OnDoubleClick(0);  // an alarm row: nothing
    EXPECT_EQ(page->Record().rows.back().colors, PlainColors(kColorBlack, 0x00FF00));
    // Row 2 is Idle, the one row with colours of its own. The double click on an alarm row before
    // it did not run the dialog, so the colours were still the defaults.
    page->OnDoubleClick(2);
    EXPECT_EQ(page->Record().rows.back().colors.Pair1(), (ColorPair{kColorWhite, 0xFF0000}));
    m_Sheet->resize(520, 480);
    snapshot_test::Save(*m_Sheet, "module_sheet_alarm_stack_rows");
    page->findChild<QCheckBox*>("1253")->setChecked(true);
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    auto* stack = dynamic_cast<CModule_AlarmStack*>(m_Sheet->GetModule());
    ASSERT_NE(stack, nullptr);
    // The Idle row is written as a slot without an alarm at the end, so two alarms give three
    // entries.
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
    // The page holds two lists that grow independently. Index 0 in the calls below means the
    // colours and index 1 the pictures.
    ASSERT_EQ(page->ColourList()->rowCount(), 1);
    EXPECT_EQ(page->ColourList()->item(0, 0)->text(), "Idle");
    // Several inputs on the bottom row go above it in drag order; a signal has no state.
    EXPECT_TRUE(page->DropInputs(0, 0, kDropCopy, {m_DoorContact, Signal(0), m_Smoke}));
    // Two inputs inserted above the bottom row make three rows. The signal between them is skipped
    // without leaving a gap or stopping the drop.
    ASSERT_EQ(page->Record().colours.size(), 3u);
    EXPECT_EQ(page->Record().colours[0].input, m_DoorContact);
    EXPECT_EQ(page->Record().colours[1].input, m_Smoke);
    EXPECT_EQ(page->ColourList()->item(2, 0)->text(), "Idle");
    // On a middle row without the control key they replace that row's input and the next.
    EXPECT_TRUE(page->DropInputs(0, 0, kDropLink, {m_Smoke, m_DoorContact}));
    // Replacing starts at the row of the drop and runs downwards: rows 0 and 1 held the door and
    // the smoke contact and now hold them the other way round. No row is added.
    EXPECT_EQ(page->Record().colours[0].input, m_Smoke);
    EXPECT_EQ(page->Record().colours[1].input, m_DoorContact);
    EXPECT_EQ(page->Record().colours[2].input, nullptr) << "the bottom row keeps none";
    // The same contact may stand in both lists; this drop adds a row to the pictures and leaves
    // the colours at three.
    EXPECT_TRUE(page->DropInputs(1, 0, kDropCopy, {m_DoorContact}));
    ASSERT_EQ(page->Record().pictures.size(), 2u);

    // Pictures: 36 x 24 and 64 x 32 only; black pixels are lit.
    QImage wrong(40, 20, QImage::Format_RGB32);
    // 40 x 20 is neither of the two accepted sizes. The drop is refused and the row stays without
    // a picture; the image is not scaled to fit.
    wrong.fill(Qt::white);
    EXPECT_FALSE(page->DropBitmap(0, wrong));
    EXPECT_EQ(page->Record().pictures[0].picture, nullptr);
    QImage small(36, 24, QImage::Format_RGB32);
    small.fill(Qt::white);
    // One black pixel at x 3, y 4 on white, so the check below can see both which colour counts as
    // lit and how the axes are ordered.
    small.setPixel(3, 4, qRgb(0, 0, 0));
    ASSERT_TRUE(page->DropBitmap(0, small));
    QImage large(64, 32, QImage::Format_RGB32);
    large.fill(Qt::black);
    ASSERT_TRUE(page->DropBitmap(1, large));
    CAsset_ButtonBitmap* dropped = page->Record().pictures[0].picture;
    ASSERT_NE(dropped, nullptr);
    EXPECT_EQ(dropped->GetPixels(false)->kind, eeLcdPicture_36x24);
    // The pixel array is addressed by row first: x 3, y 4 of the image is found at [4][3].
    EXPECT_EQ(dropped->GetPixels(false)->pixels[4][3], 1);
    EXPECT_EQ(dropped->GetPixels(false)->pixels[0][0], 0);
    EXPECT_EQ(page->Record().pictures[1].picture->GetPixels(false)->kind, eeLcdPicture_64x32);

    // A double click on a picture row draws it in "Edit Image" at 64 x 32; Cancel keeps it.
    CDialog_EditBitmap::SetRunner([](CDialog_EditBitmap& dialog) {
        dialog.GetClearButton()->click();
        // Returning false stands for Cancel. The editor was cleared before that, so an unchanged
        // picture shows that the dialog works on its own copy.
        return false;
    });
    page->OnPictureDoubleClick(0);
    EXPECT_EQ(page->Record().pictures[0].picture, dropped);
    CDialog_EditBitmap::SetRunner([](CDialog_EditBitmap& dialog) {
        EXPECT_EQ(dialog.GetEditor()->Model().PictureWidth(), 64);
        dialog.show();
        dialog.GetClearButton()->click();
        // Cleared first, so that exactly these two neighbouring cells are lit. Cell x 10, y 5 is
        // read back as pixels[5][10].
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
    // Row 2 of the colour list is the bottom row, which has no input but does have colours, so the
    // dialog opens for it.
    page->SelectRow(0, 2);
    page->OnColourDoubleClick(2);
    // Still black on 0x00FF00 without blinking: the change made inside the cancelled dialog was
    // not taken over.
    EXPECT_EQ(page->Record().colours[2].colors, PlainColors(kColorBlack, 0x00FF00));
    CDialog_Module_PriorityStackEntry::Runner() = [](CDialog_Module_PriorityStackEntry& dialog) {
        dialog.Controls().BlinkBox()->setChecked(true);
        dialog.Controls().OnBlinkClicked();
        // The row is black on 0x00FF00, so the second pair is the same two colours swapped.
        EXPECT_EQ(dialog.StoreColors().Pair2(), (ColorPair{0x00FF00, kColorBlack})) << "green on black";
        return true;
    };
    page->OnColourDoubleClick(2);
    EXPECT_TRUE(Blinks(page->Record().colours[2].colors));
    // Buttons: the bottom row stays; the row above it cannot go down.
    page->SelectRow(0, 2);
    EXPECT_FALSE(page->DeleteButton()->isEnabled());
    page->SelectRow(0, 1);
    // Only the bottom row lies below row 1, and that one has to stay last.
    EXPECT_FALSE(page->DownButton()->isEnabled());
    EXPECT_TRUE(page->UpButton()->isEnabled());
    // Phase 1 shows the second pair. Its background is black, while in the first pair it was
    // 0x00FF00, so the cell's colour tells which pair is painted.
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
    // dropped belongs to the page's record. It can still be read, because the test holds the sheet
    // and the page lives as long as the sheet does.
    EXPECT_TRUE(stored->IsSameContent(dropped));
    // A reference owned by the test, needed to ask the pool for a picture. Interning a new picture
    // of equal content has to return the object the stack already uses, so the addresses are
    // compared and not the pixels.
    CComponentPointer<CAsset_ButtonBitmap> other{nullptr, eeComponentPointer_Plain};
    CAsset_LcdButtonBitmap* copy = CAsset_LcdButtonBitmap::Create(&Root().GetCommissioner(), eeLcdPicture_36x24);
    copy->SetPixels(*dropped->GetPixels(false));
    EXPECT_EQ(Root().InternButtonBitmap(other, copy, false, false), stored);
    // The drawn picture is stored interned as well.
    CAsset_ButtonBitmap* storedDrawn = stack->GetPictureEntry(1)->GetPicture();
    // The same check for the picture drawn in the editor, since it takes another way into the
    // record than a dropped image.
    ASSERT_NE(storedDrawn, nullptr);
    CAsset_LcdButtonBitmap* drawnCopy = CAsset_LcdButtonBitmap::Create(&Root().GetCommissioner(), eeLcdPicture_64x32);
    drawnCopy->SetPixels(*drawn->GetPixels(false));
    EXPECT_EQ(Root().InternButtonBitmap(other, drawnCopy, false, false), storedDrawn);
    // Gives up the pool reference while the document still exists.
    other.Reset();
}

TEST_F(ModuleSheetTest, StackLogicDropsAndARemovedEntryIsParked)
{
    auto* page = dynamic_cast<CPropertyPage_Module_PriorityStackLogic*>(Wizard("PriorityStackLogic"));
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->List()->rowCount(), 1);
    // Two inputs go above the empty bottom row, which gives three rows: door, smoke and the bottom
    // one.
    EXPECT_TRUE(page->DropComponents(0, 0, kDropCopy, {m_DoorContact, m_Smoke}));
    // A GPI on the output column sets the output; a signal there changes nothing.
    EXPECT_FALSE(page->DropComponents(0, 1, kDropLink, {Signal(0)}));
    // Dropped on row 0 of the output column, the two outputs spread downwards: the lamp goes to
    // row 0 and the horn to row 1. No row is added.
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
    // The two addresses are kept to tell later whether an entry was kept or was deleted and made
    // anew.
    CModule_PriorityStackLogicEntry* first = stack->GetEntry(0);
    CModule_PriorityStackLogicEntry* second = stack->GetEntry(1);

    page = dynamic_cast<CPropertyPage_Module_PriorityStackLogic*>(Edit(stack));
    ASSERT_NE(page, nullptr);
    page->SelectRow(0);
    // Takes the first row out of the page's record only. The module still has its three entries
    // until OK.
    page->Remove();
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    ASSERT_EQ(stack->GetEntryCount(), 2);
    // The remaining entry moves from index 1 to index 0 as the same object, so references to it
    // elsewhere stay valid.
    EXPECT_EQ(stack->GetEntry(0), second) << "a kept entry stays the same component";
    // The removed entry is only marked and not freed yet, which is why it can still be asked.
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
    // The helpers turn a pair of indices into a control number. The same pairs, 7 and 2 here and 3
    // and 1 below, are used to read the module back, so a mix-up of row and column would show.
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
    // Opens the right side step by step: a left target enables the right target, and only a right
    // target enables field 1599. The page is asked to update after each step, because the fields
    // are set from code.
    apology->Field(1571)->SetComponent(Signal(0), 0);
    apology->UpdateRightChannel();
    EXPECT_TRUE(apology->Field(1572)->isEnabled());
    EXPECT_FALSE(apology->Field(1599)->isEnabled());
    apology->Field(1572)->SetComponent(Signal(1), 0);
    apology->UpdateRightChannel();
    EXPECT_TRUE(apology->Field(1599)->isEnabled());
    // The page has the mode as two choices; backup is stored as apologyMode false and has to be
    // checked again when the module is reopened.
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
    // Uses the tree of the real modules window and not a sheet made by the fixture, so the hints,
    // the commands and the sheet that deletes itself work together here.
    ASSERT_TRUE(GetEditorDocument().OnCommand(kModulesWindow));
    CView_ModuleTree* tree = nullptr;
    // Keeps the first module tree among the document's views; once one is found the others are
    // passed over.
    for (CView* view : GetDocumentViews(&m_Document))
        tree = tree ? tree : dynamic_cast<CView_ModuleTree*>(view);
    ASSERT_NE(tree, nullptr);
    SCommandState state;
    ASSERT_TRUE(tree->OnUpdateCommand(module_tree_command::kCreate, state));
    EXPECT_TRUE(state.enabled);
    // The context menu offers it; its entry opens the wizard.
    std::unique_ptr<QMenu> menu(tree->BuildContextMenu(nullptr));
    // Without a module under the cursor the menu offers only the creation. For a module it has
    // three entries, as checked further down.
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->data().toUInt(), module_tree_command::kCreate);
    menu->actions()[0]->trigger();
    CPropertySheet_Module* sheet = tree->GetOpenSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    // The command is still handled, so the call returns true; what changes is the enabled flag in
    // state.
    EXPECT_TRUE(tree->OnUpdateCommand(module_tree_command::kCreate, state));
    EXPECT_FALSE(state.enabled) << "one sheet at a time";
    // A second request opens nothing, and the view refuses to close as long as the sheet is open.
    EXPECT_EQ(tree->OpenSheet(nullptr), nullptr);
    EXPECT_FALSE(tree->CanClose());
    ASSERT_TRUE(sheet->SelectPage().SelectKind("Alarm"));
    ASSERT_TRUE(sheet->Next());
    // The sheet ends here and deletes itself, so the pointer is not used again before it is set
    // anew further down.
    ASSERT_TRUE(sheet->OkOrFinish());
    // The closing hint arrives while OkOrFinish is still running, so the tree has let go of the
    // sheet as soon as the call returns.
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
    // Given to the frame and not to the view, which also checks that the frame passes the command
    // on to its tree.
    ASSERT_TRUE(tree->GetParentFrame()->OnCommand(module_tree_command::kProperties));
    sheet = tree->GetOpenSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->IsWizard());
    EXPECT_EQ(sheet->GetModule(), made);
    // Deleting the module now would leave the sheet with a pointer to a dead object.
    EXPECT_TRUE(tree->OnUpdateCommand(module_tree_command::kDelete, state));
    EXPECT_FALSE(state.enabled) << "not while the sheet holds the module";
    // Takes the way of the close box: closeEvent calls Cancel, which sends the closing hint, and
    // the tree lets go as it did after Finish.
    sheet->close();
    EXPECT_EQ(tree->GetOpenSheet(), nullptr);
    editor_test::Drain();
}

/// Records the messages the pages show.
class CMessageUi final : public IUserInterface
{
public:
    // Runs the call at once on the calling thread, so a test sees the effect without waiting.
    void Post(std::function<void()> call) override { call(); }
    // Notes the text and answers without stopping. With answer set, that value comes back, marked
    // as given by a person; otherwise it is the message's own default, marked as not given.
    SUserAnswer Ask(const SUserMessage& message) override
    {
        texts.push_back(message.text);
        return {answer.value_or(message.defaultAnswer), answer.has_value()};
    }
    void ShowMessage(const SUserMessage& message) override { texts.push_back(message.text); }
    bool IsUserInterfaceThread() const override { return true; }
    std::vector<std::string> texts;
    std::optional<EMessageAnswer> answer;  ///< a person's answer to questions; none: the default
};

/// The second set of pages: views and gadget parameters to drop besides signals and GPIs.
class ModuleFormPageTest : public ModuleSheetTest
{
protected:
    ModuleFormPageTest()
    {
        // The two views and three parameters complete the set of things to drop. They are added
        // before a page is opened and live in the document.
        for (int i = 0; i < 2; ++i)
        {
            auto* view = new CMatrix_ViewInformation(&Root().GetCommissioner());
            view->SetName(i == 0 ? "Studio" : "Pool");
            Root().GetViews().AddTail(view);
            m_Views[i] = view;
        }
        // Looks the gadget up by name and creates it when it is missing, so a later test asking
        // for "Desk" again gets the same one.
        CGadget* desk = FindOrCreateGadget(Root(), nullptr, "Desk");
        for (uint32_t n = 0; n < 3; ++n)
        {
            // Parameter numbers start at 1: index 0 of m_Parameters is number 1, "Fader 1".
            auto* parameter = new CGadget_Parameter(desk, n + 1, "Fader " + std::to_string(n + 1));
            desk->AddParameter(parameter);
            m_Parameters[n] = parameter;
        }
    }
    /// The wizard's page of `kind` as a form page, its messages recorded.
    template <class Page = CFormKindPage>
    Page* Form(const std::string& kind)
    {
        auto* page = dynamic_cast<Page*>(Wizard(kind));
        if (page)
        {
            // Next has already built the page, so this does nothing more. The recorder is set
            // afterwards; messages from building the page would not reach it.
            page->EnsureBuilt();
            page->SetUserInterface(&m_Ui);
        }
        return page;
    }
    // As Form, for an existing module. The result is null when the page is not of the wanted
    // class, so callers can check it with an assertion.
    template <class Page = CFormKindPage>
    Page* EditForm(CModule* module)
    {
        auto* page = dynamic_cast<Page*>(Edit(module));
        if (page)
            page->SetUserInterface(&m_Ui);
        return page;
    }

    CMessageUi m_Ui;
    CMatrix_ViewInformation* m_Views[2] = {};
    CGadget_Parameter* m_Parameters[3] = {};
};

TEST_F(ModuleFormPageTest, NumbersOutsideTheirRangeAreAnsweredAndRefuseTheFinish)
{
    // Each case names one edit field, the text a new page shows there, a text just outside its
    // range or empty, and the message expected for it. Limits are included: with 10 to 9999, both
    // 9 and 10000 are refused.
    struct SCase
    {
        const char* kind;
        int id;
        const char* shown;  // on a new page
        const char* bad;
        const char* message;
    };
    const SCase cases[] = {
        {"SwitchViaBlind", 1692, "1000", "9", "Enter an integer between 10 and 9999."},
        {"SwitchViaBlind", 1692, "1000", "10000", "Enter an integer between 10 and 9999."},
        {"AutoDefault", 1692, "100", "9", "Enter an integer between 10 and 9999."},
        {"AutoDefault", 1693, "100", "10000", "Enter an integer between 10 and 9999."},
        {"AutoFader", 1593, "1000", "99", "Enter an integer between 100 and 10000."},
        {"AutoFader", 1676, "1000", "10001", "Enter an integer between 100 and 10000."},
        {"AutoFader", 1681, "0", "1001", "Enter an integer between 0 and 1000."},
        {"ParameterLink", 1794, "250", "2001", "Enter an integer between 250 and 2000."},
        {"ParameterLink", 1794, "250", "249", "Enter an integer between 250 and 2000."},
        {"ParameterLink", 1795, "0", "", "Enter an integer between 0 and 1000."},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.id) + " " + c.bad);
        m_Ui.texts.clear();
        const size_t before = ModuleCount();
        CFormKindPage* page = Form(c.kind);
        ASSERT_NE(page, nullptr);
        ASSERT_NE(page->Edit(c.id), nullptr);
        EXPECT_EQ(page->Edit(c.id)->text().toStdString(), c.shown);
        // One field is spoiled and the rest stay at their defaults, so exactly one message is
        // expected and it has to name that field's range.
        page->Edit(c.id)->setText(c.bad);
        EXPECT_FALSE(m_Sheet->OkOrFinish());
        EXPECT_EQ(m_Ui.texts, std::vector<std::string>{c.message});
        EXPECT_EQ(ModuleCount(), before) << "nothing made";
        // The shown text is put back and the same sheet is finished: a refusal must not leave the
        // page or the sheet in a state that blocks a later try.
        page->Edit(c.id)->setText(c.shown);
        EXPECT_TRUE(m_Sheet->OkOrFinish());
        EXPECT_EQ(ModuleCount(), before + 1);
    }
}

TEST_F(ModuleFormPageTest, DropFieldsTakeTheirClassOnly)
{
    // The components are given as functions, so the table names which one to use and the component
    // is fetched when the case runs.
    struct SCase
    {
        const char* kind;
        int id;
        std::function<CMatrix_Component*()> accepted;
        std::function<CMatrix_Component*()> refused;
    };
    auto view = [this] { return m_Views[0]; };
    auto signal = [this] { return Signal(0); };
    auto input = [this] { return m_DoorContact; };
    auto output = [this] { return m_Lamp; };
    auto parameter = [this] { return m_Parameters[0]; };
    const SCase cases[] = {
        {"SwitchViaBlind", 1691, view, signal},   {"TagModifier", 1691, signal, view},
        {"UsageIndicator", 1691, view, input},    {"UsageIndicator", 1778, input, signal},
        {"AutoDefault", 1691, view, parameter},   {"AutoFader", 1571, signal, parameter},
        {"AutoFader", 1680, parameter, signal},   {"SonyCameraGain", 1650, output, signal},
        {"TimerBase", 1643, output, signal},      {"Mx33", 1711, view, input},
        {"Mx34", 1617, input, view},              {"Mx34", 1692, view, signal},
        {"SumMatrixControl", 1657, signal, input}, {"ParameterLink", 1545, parameter, signal},
        {"SimpleOCP", 1659, input, signal},       {"SimpleOCP", 1663, signal, input},
        {"ParameterSplit", 1553, parameter, signal},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.id));
        CFormKindPage* page = Form(c.kind);
        ASSERT_NE(page, nullptr);
        CControl_ComponentDrop* field = page->Field(c.id);
        ASSERT_NE(field, nullptr);
        // Only the acceptance test is asked; nothing is dropped, so the cases cannot influence
        // each other. Each pair holds a component the field takes and one of another class that it
        // must refuse.
        EXPECT_TRUE(field->IsAcceptable(c.accepted()));
        EXPECT_FALSE(field->IsAcceptable(c.refused()));
        m_Sheet->Cancel();
    }
}

TEST_F(ModuleFormPageTest, TagModifierAndUsageIndicatorNamesAndThreshold)
{
    // An empty name with a signal becomes "Tag: " and the signal's name.
    CFormKindPage* page = Form("TagModifier");
    ASSERT_NE(page, nullptr);
    // The name stays empty here, which is what makes the page form one from the signal.
    page->Field(1691)->SetComponent(Signal(1), 0);
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    auto* tag = dynamic_cast<CModule_TagModifier*>(m_Sheet->GetModule());
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->GetName(), "Tag: " + Signal(1)->GetName());
    EXPECT_EQ(tag->GetSignal(), Signal(1));
    // The name is stored as typed; an unnamed module shows its identifier.
    page = EditForm(tag);
    page->NameEdit()->setText(" Mic  Tags");
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    // Blanks stay where they were typed. The alarm page above handles its name differently and
    // reduces them.
    EXPECT_EQ(tag->GetName(), " Mic  Tags");
    tag->SetName("");
    page = EditForm(tag);
    // The edit shows the identifier as a substitute, although the stored name is empty.
    EXPECT_EQ(page->NameEdit()->text().toStdString(), tag->GetRsnIdentifier());

    // The threshold in percent: 75, 12.4 (shows 12 and stays 0.124 when left alone), 29.
    struct SCase
    {
        // What is typed in percent, the fraction the module has to store for it, and the text
        // shown when the page is opened again.
        const char* typed;
        double stored;
        const char* shown;
    };
    auto* usagePage = Form("UsageIndicator");
    ASSERT_NE(usagePage, nullptr);
    // The field is empty on a new page, although finishing it like that stores 0.0.
    EXPECT_EQ(usagePage->Edit(1780)->text(), "");
    usagePage->Field(1691)->SetComponent(m_Views[0], 0);
    usagePage->Field(1778)->SetComponent(m_Lamp, 0);
    usagePage->Field(1779)->SetComponent(m_Horn, 0);
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    auto* usage = dynamic_cast<CModule_UsageIndicator*>(m_Sheet->GetModule());
    ASSERT_NE(usage, nullptr);
    EXPECT_EQ(usage->GetView(), m_Views[0]);
    EXPECT_EQ(usage->GetHighUsageGpi(), m_Lamp);
    EXPECT_EQ(usage->GetAllUsedGpi(), m_Horn);
    // 12.4 percent is stored as 0.124 but shown as 12. If the second OK read the field again it
    // would store 0.12; the last check of the round makes sure that an untouched field leaves the
    // finer value alone.
    for (const SCase& c : {SCase{"75", 0.75, "75"}, SCase{"12.4", 0.124, "12"}, SCase{"29", 0.29, "29"}})
    {
        SCOPED_TRACE(c.typed);
        page = EditForm(usage);
        page->Edit(1780)->setText(c.typed);
        ASSERT_TRUE(m_Sheet->OkOrFinish());
        EXPECT_DOUBLE_EQ(usage->GetThreshold(), c.stored);
        page = EditForm(usage);
        EXPECT_EQ(page->Edit(1780)->text().toStdString(), c.shown);
        ASSERT_TRUE(m_Sheet->OkOrFinish());
        EXPECT_DOUBLE_EQ(usage->GetThreshold(), c.stored) << "left alone, the threshold stays";
    }
}

TEST_F(ModuleFormPageTest, SlotPagesStoreTheirFieldsInTheirSlots)
{
    // Simple OCP: rows 1 and 8 by their control numbers; an empty row stores empty references.
    CFormKindPage* page = Form("SimpleOCP");
    ASSERT_NE(page, nullptr);
    // Fills rows 1 and 8 and leaves those between them empty, so the check sees whether a value
    // lands in the row of its control or moves up to the first free one.
    page->Field(1641)->SetComponent(Signal(0), 0);
    page->Field(1644)->SetComponent(m_DoorContact, 0);
    page->Field(1645)->SetComponent(Signal(1), 0);
    page->Field(1659)->SetComponent(m_Smoke, 0);
    page->Field(1663)->SetComponent(Signal(2), 0);
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    auto* ocp = dynamic_cast<CModule_SimpleOCP*>(m_Sheet->GetModule());
    ASSERT_NE(ocp, nullptr);
    EXPECT_EQ(ocp->GetPrimaryTarget(), Signal(0));
    EXPECT_EQ(ocp->GetJoystick(1), m_DoorContact);
    EXPECT_EQ(ocp->GetJoystickSource(1), Signal(1));
    EXPECT_EQ(ocp->GetJoystick(8), m_Smoke);
    EXPECT_EQ(ocp->GetJoystickSource(8), Signal(2));
    // Row 2 was not filled; its two references are empty and row 8 has not moved into its place.
    EXPECT_EQ(ocp->GetJoystick(2), nullptr);
    EXPECT_EQ(ocp->GetJoystickSource(2), nullptr);

    // Summing matrix: an emptied slot stays in its place.
    page = Form("SumMatrixControl");
    ASSERT_NE(page, nullptr);
    // Three neighbouring slots are filled so that the middle one can be emptied below.
    for (int k = 0; k < 3; ++k)
        page->Field(SumTargetId(k))->SetComponent(Signal(k), 0);
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    auto* sum = dynamic_cast<CModule_SumMatrixControl*>(m_Sheet->GetModule());
    ASSERT_NE(sum, nullptr);
    page = EditForm(sum);
    // This control belongs to slot 1. After OK slot 0 and slot 2 have to keep their signals, so
    // the slot is emptied in place and not removed from a list.
    page->Field(1645)->SetComponent(nullptr, 0);
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    EXPECT_EQ(sum->GetSummingTarget(0), Signal(0));
    EXPECT_EQ(sum->GetSummingTarget(1), nullptr);
    EXPECT_EQ(sum->GetSummingTarget(2), Signal(2));

    // Timer base: slot 4 is 1650; an emptied field stores an empty reference.
    page = Form("TimerBase");
    // Two outputs in slots 4 and 2, set in that order. Emptying slot 4 afterwards must clear that
    // one alone.
    page->Field(1650)->SetComponent(m_Lamp, 0);
    page->Field(1646)->SetComponent(m_Horn, 0);
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    auto* timer = dynamic_cast<CModule_TimerBase*>(m_Sheet->GetModule());
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->GetOutput(4), m_Lamp);
    EXPECT_EQ(timer->GetOutput(2), m_Horn);
    page = EditForm(timer);
    page->Field(1650)->SetComponent(nullptr, 0);
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    EXPECT_EQ(timer->GetOutput(4), nullptr);
    EXPECT_EQ(timer->GetOutput(2), m_Horn);

    // Mx34: name and prefix trimmed with single blanks, the views and the disable GPI.
    page = Form("Mx34");
    // Both the name and the prefix are typed with surplus blanks: "  MX  34 " has to be stored as
    // "MX 34".
    page->NameEdit()->setText("  Pool   Watch ");
    page->Edit(1710)->setText("  MX  34 ");
    page->Field(1711)->SetComponent(m_Views[0], 0);
    page->Field(1692)->SetComponent(m_Views[1], 0);
    page->Field(1617)->SetComponent(m_DoorContact, 0);
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    auto* mx = dynamic_cast<CModule_Mx34*>(m_Sheet->GetModule());
    ASSERT_NE(mx, nullptr);
    EXPECT_EQ(mx->GetName(), "Pool Watch");
    EXPECT_EQ(mx->GetPrefix(), "MX 34");
    // Two fields take a view, so each gets a different one; swapped fields would show.
    EXPECT_EQ(mx->GetMonitoredView(), m_Views[0]);
    EXPECT_EQ(mx->GetResourcesView(), m_Views[1]);
    EXPECT_EQ(mx->GetDisableGpi(), m_DoorContact);
}

TEST_F(ModuleFormPageTest, AutoFaderRightChannelWaitsForTheLeftAndItsFieldsLand)
{
    auto* page = Form<CPropertyPage_Module_AutoFader>("AutoFader");
    ASSERT_NE(page, nullptr);
    // Only the right target depends on the left one. The right channel's parameter fields can be
    // filled at once.
    EXPECT_FALSE(page->Field(1572)->isEnabled());
    EXPECT_TRUE(page->Field(1673)->isEnabled()) << "the other right-channel fields stay enabled";
    page->Field(1571)->SetComponent(Signal(0), 0);
    page->UpdateRightChannel();
    EXPECT_TRUE(page->Field(1572)->isEnabled());
    page->Field(1572)->SetComponent(Signal(1), 0);
    // Three different parameters go to three of the fade fields, so the checks below can tell left
    // from right and fading out from fading in.
    page->Field(1672)->SetComponent(m_Parameters[0], 0);
    page->Field(1675)->SetComponent(m_Parameters[1], 0);
    page->Field(1679)->SetComponent(m_Parameters[2], 0);
    page->Edit(1676)->setText("2500");
    page->Edit(1681)->setText("40");
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    auto* fader = dynamic_cast<CModule_AutoFader*>(m_Sheet->GetModule());
    ASSERT_NE(fader, nullptr);
    EXPECT_EQ(fader->GetTarget(CModule_AutoFader::eeRight), Signal(1));
    EXPECT_EQ(fader->GetFadeOutParameter(CModule_AutoFader::eeLeft), m_Parameters[0]);
    EXPECT_EQ(fader->GetFadeInParameter(CModule_AutoFader::eeRight), m_Parameters[1]);
    EXPECT_EQ(fader->GetExternalFadeIn(CModule_AutoFader::eeLeft), m_Parameters[2]);
    EXPECT_EQ(fader->GetFadeOutTime(), 2500u);
    // Not edited, so the page's default is stored; the neighbouring fade-out time of 2500 did not
    // spill over.
    EXPECT_EQ(fader->GetFadeInTime(), 1000u);
    EXPECT_EQ(fader->GetSyncTime(), 40u);
    page = EditForm<CPropertyPage_Module_AutoFader>(fader);
    // A reopened page works out from the stored left target that the right one may be used; no
    // explicit update is needed.
    EXPECT_TRUE(page->Field(1572)->isEnabled());
}

TEST_F(ModuleFormPageTest, ParameterLinkKeepsTheTimersOfAModuleMadeElsewhereAndRewritesFourLinks)
{
    // Made without the wizard, so it has the module's own times, 500 and 100, where a new page
    // would offer 250 and 0. This lets the test tell whether the page reads the module or applies
    // its defaults.
    auto* made = new CModule_ParameterLink(&Root().GetCommissioner());
    Root().GetModules().AddTail(made);
    EXPECT_EQ(made->GetDirectionTime(), 500);
    CFormKindPage* page = EditForm(made);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Edit(1794)->text(), "500");
    EXPECT_EQ(page->Edit(1795)->text(), "100");
    // Fills source and target of the first link, but only the target of the last, to see that a
    // half-empty link keeps its place.
    page->Field(1538)->SetComponent(m_Parameters[0], 0);
    page->Field(1539)->SetComponent(m_Parameters[1], 0);
    page->Field(1545)->SetComponent(m_Parameters[2], 0);
    page->Box(1251)->setChecked(true);
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    // OK without touching the two times writes back 500 and 100.
    EXPECT_EQ(made->GetDirectionTime(), 500);
    EXPECT_EQ(made->GetGateTime(), 100);
    const auto links = made->GetLinks();
    // Rows that stayed empty are written as well, so the last row is found at index 3.
    ASSERT_EQ(links.size(), 4u);
    EXPECT_EQ(links[0]->source.Get(), m_Parameters[0]);
    EXPECT_EQ(links[0]->target.Get(), m_Parameters[1]);
    EXPECT_TRUE(links[0]->bidirectional);
    EXPECT_EQ(links[3]->source.Get(), nullptr) << "an empty source stores an empty reference";
    EXPECT_EQ(links[3]->target.Get(), m_Parameters[2]);
    EXPECT_FALSE(links[3]->bidirectional);
}

TEST_F(ModuleFormPageTest, ParameterSplitTabsKeepTheirSlotsAndSlot40GivesFortyElements)
{
    auto* page = Form<CPropertyPage_Module_ParameterSplit>("ParameterSplit");
    ASSERT_NE(page, nullptr);
    // Four tabs of sixteen slots cover 64 places. The tabs share one set of sixteen fields, shown
    // in two groups of eight, so the captions change with the tab.
    EXPECT_EQ(page->Tabs()->count(), 4);
    EXPECT_EQ(page->Tabs()->tabText(3), "49 - 64");
    EXPECT_EQ(page->Caption(0)->text(), "1-8");
    EXPECT_EQ(page->Caption(1)->text(), "9-16");
    page->Field(1538)->SetComponent(m_Parameters[1], 0);  // slot 1
    // The field that has just been filled for slot 1 stands for slot 49 on this tab and therefore
    // has to appear empty.
    page->OnTabChanged(3);
    EXPECT_EQ(page->Caption(0)->text(), "49-56");
    EXPECT_EQ(page->Caption(1)->text(), "57-64");
    EXPECT_EQ(page->Field(1538)->GetComponent(), nullptr);
    page->OnTabChanged(2);
    EXPECT_EQ(page->FirstShown(), 32);
    // The tab begins at index 32 and this is its eighth field: 32 + 7 = 39, which is slot 40.
    page->Field(1545)->SetComponent(m_Parameters[0], 0);  // the eighth field of "33 - 48": slot 40
    page->OnTabChanged(0);
    EXPECT_EQ(page->Field(1538)->GetComponent(), m_Parameters[1]) << "switching tabs keeps the slots";
    // Slot 1 is emptied again, so slot 40 is the only one in use and the 39 places before it are
    // all empty.
    page->Field(1538)->SetComponent(nullptr, 0);
    m_Sheet->resize(560, 520);
    snapshot_test::Save(*m_Sheet, "module_sheet_parameter_split_tabs");
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    auto* split = dynamic_cast<CModule_ParameterSplit*>(m_Sheet->GetModule());
    ASSERT_NE(split, nullptr);
    // The list ends with the last slot in use: 40 elements and not 64. The empty places before it
    // are kept, as the position of a parameter is its slot.
    ASSERT_EQ(split->GetParameterCount(), 40);
    EXPECT_EQ(split->GetParameter(39), m_Parameters[0]);
    for (int i = 0; i < 39; ++i)
        EXPECT_EQ(split->GetParameter(i), nullptr) << i;
    page = EditForm<CPropertyPage_Module_ParameterSplit>(split);
    page->OnTabChanged(2);
    EXPECT_EQ(page->Field(1545)->GetComponent(), m_Parameters[0]);
}

TEST_F(ModuleFormPageTest, MultiSourceApologyRowsFollowTheDropsAndResponseTimesAreClamped)
{
    auto* page = Form<CPropertyPage_Module_ApologyMultiSource>("ApologyMultiSource");
    ASSERT_NE(page, nullptr);
    using Rows = std::vector<SApologyRow>;
    // The page has a blank entry at its end. It shows a single row and no time until something is
    // dropped on it.
    EXPECT_EQ(page->ShownRows(), (Rows{{0, eeApologyPrimary}}));
    EXPECT_EQ(page->List()->item(0, 0)->text(), "<empty>");
    EXPECT_EQ(page->List()->item(0, 1)->text(), "<empty> ( via Tally )");
    EXPECT_EQ(page->List()->item(0, 3)->text(), "") << "the blank entry shows no time";
    // Signals go in "Sources" only, GPIs in "Silence Detection" only.
    EXPECT_FALSE(page->DropOnCell(0, kApologySourceColumn, m_DoorContact));
    EXPECT_FALSE(page->DropOnCell(0, kApologySilenceColumn, Signal(0)));
    // A signal on the blank entry: its backup row and a new blank entry.
    ASSERT_TRUE(page->DropOnCell(0, kApologySourceColumn, Signal(0)));
    // The drop turns entry 0 into a real one, which adds its backup row, and a new blank entry 1
    // appears below. Rows are therefore found by entry and kind, and their numbers shift with each
    // drop.
    EXPECT_EQ(page->ShownRows(), (Rows{{0, eeApologyPrimary}, {0, eeApologyBackup}, {1, eeApologyPrimary}}));
    EXPECT_EQ(page->List()->item(1, 0)->text(), "<empty> ( backup )");
    EXPECT_EQ(page->List()->item(0, 3)->text(), "< 10000 ms >");
    // A GPI on the primary's silence cell: its secondary row; a signal there has no cell.
    ASSERT_TRUE(page->DropOnCell(0, kApologySilenceColumn, m_DoorContact));
    // The secondary row is put between primary and backup, so the backup is now row 2. The drops
    // below use these new numbers.
    EXPECT_EQ(page->ShownRows()[1], (SApologyRow{0, eeApologyPrimarySecondary}));
    EXPECT_EQ(page->List()->item(1, 1)->text(), "<empty> (Secondary)");
    EXPECT_FALSE(page->DropOnCell(1, kApologySourceColumn, Signal(1)));
    ASSERT_TRUE(page->DropOnCell(1, kApologySilenceColumn, m_Smoke));
    ASSERT_TRUE(page->DropOnCell(2, kApologySourceColumn, Signal(1)));  // the backup
    ASSERT_TRUE(page->DropOnCell(2, kApologySilenceColumn, m_Lamp));
    // The rows now are primary, its secondary, backup, its secondary and the blank entry, which
    // makes the blank one row 4.
    EXPECT_EQ(page->ShownRows()[3], (SApologyRow{0, eeApologyBackupSecondary}));
    // The response times: 50 becomes 100; 0, negative or nothing the default.
    struct SCase
    {
        const char* typed;
        const char* shown;
    };
    for (const SCase& c : {SCase{"50", "100 ms"}, SCase{"2500", "2500 ms"}, SCase{"0", "< 10000 ms >"},
                           SCase{"-20", "< 10000 ms >"}, SCase{"", "< 10000 ms >"}, SCase{" 1 ", "100 ms"}})
    {
        SCOPED_TRACE(c.typed);
        // Typed 50 and " 1 " are raised to the minimum of 100 ms. Zero, a negative number and an
        // empty text return to the default, which is shown in angle brackets.
        ASSERT_TRUE(page->EditResponseTime(0, c.typed));
        EXPECT_EQ(page->List()->item(0, 3)->text().toStdString(), c.shown);
    }
    // The edit starts with the bare number, without the unit or the brackets of the cell.
    EXPECT_EQ(page->GetRecord().ResponseEditText(page->ShownRows()[0]), "100");
    ASSERT_TRUE(page->EditResponseTime(0, ""));
    EXPECT_EQ(page->GetRecord().ResponseEditText(page->ShownRows()[0]), "10000") << "the edit starts with the default";
    ASSERT_TRUE(page->EditResponseTime(0, "50"));
    // Row 2 is the backup, which has a time of its own. Rows 1 and 4 are refused: a secondary row
    // and the blank entry have none.
    ASSERT_TRUE(page->EditResponseTime(2, "50"));
    EXPECT_FALSE(page->EditResponseTime(1, "300")) << "a secondary row has no time";
    EXPECT_FALSE(page->EditResponseTime(4, "300")) << "nor the blank entry";
    // Clearing the silence GPI hides the secondary row; its GPI comes back with the row.
    page->SetHotCell(0, kApologySilenceColumn);
    ASSERT_TRUE(page->ClearCell(0, kApologySilenceColumn));
    // Without a GPI on the primary its secondary row is hidden, and the backup moves back to row
    // 1.
    EXPECT_EQ(page->ShownRows()[1], (SApologyRow{0, eeApologyBackup}));
    EXPECT_FALSE(page->ClearCell(0, 3)) << "a time has no cross";
    m_Sheet->resize(700, 560);
    snapshot_test::Save(*m_Sheet, "module_sheet_apology_multi_source_rows");
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    auto* apology = dynamic_cast<CModule_ApologyMultiSource*>(m_Sheet->GetModule());
    ASSERT_NE(apology, nullptr);
    ASSERT_EQ(apology->GetEntryCount(), 1) << "the blank entry is not written";
    const CModule_ApologyMultiSourceEntry* entry = apology->GetEntry(0);
    EXPECT_EQ(entry->Source().signal.Get(), Signal(0));
    // The cleared GPI is empty, yet the second one is still stored: hiding a row takes nothing out
    // of the record.
    EXPECT_EQ(entry->Source().gpi.Get(), nullptr);
    EXPECT_EQ(entry->Source().second.Get(), m_Smoke) << "kept while its row was hidden";
    EXPECT_EQ(entry->Source().responseTime, 100);
    EXPECT_EQ(entry->Backup().signal.Get(), Signal(1));
    EXPECT_EQ(entry->Backup().gpi.Get(), m_Lamp);
    EXPECT_EQ(entry->Backup().responseTime, 100);
}

TEST_F(ModuleFormPageTest, DropCellsAreHatchedAndTintedByTheComponentDraggedOverThePage)
{
    // The hatch lines on white: grey at rest, greenish for a fitting drag, reddish otherwise.
    const ColorValue rest = DropHatchColour(kColorWhite, EDropTint::None);
    const ColorValue fits = DropHatchColour(kColorWhite, EDropTint::Accept);
    const ColorValue misfits = DropHatchColour(kColorWhite, EDropTint::Reject);
    // Grey means three equal parts, and less than 255 means visibly darker than the white ground.
    // For the two tints it is enough that one part outweighs the others; the exact shades are left
    // open.
    EXPECT_TRUE(ColorRed(rest) == ColorGreen(rest) && ColorGreen(rest) == ColorBlue(rest) && ColorRed(rest) < 255);
    EXPECT_TRUE(ColorGreen(fits) > ColorRed(fits) && ColorGreen(fits) > ColorBlue(fits));
    EXPECT_TRUE(ColorRed(misfits) > ColorGreen(misfits) && ColorRed(misfits) > ColorBlue(misfits));

    struct SApologyCase
    {
        // A row kind, a column, the class of the dragged component and the tint expected. Accept
        // and Reject apply to cells that take components; a place without such a cell gives None,
        // whatever is dragged.
        EApologyRow kind;
        int column;
        bool gpi;  // else a signal is dragged
        EDropTint tint;
    };
    const SApologyCase apology[] = {
        {eeApologyPrimary, kApologySourceColumn, false, EDropTint::Accept},
        {eeApologyPrimary, kApologySourceColumn, true, EDropTint::Reject},
        {eeApologyBackup, kApologySourceColumn, false, EDropTint::Accept},
        {eeApologyPrimarySecondary, kApologySourceColumn, false, EDropTint::None},  // no cell there
        {eeApologyPrimary, kApologySilenceColumn, true, EDropTint::Accept},
        {eeApologyBackupSecondary, kApologySilenceColumn, false, EDropTint::Reject},
        {eeApologyPrimary, 2, false, EDropTint::None},
        {eeApologyPrimary, kApologyTimeColumn, true, EDropTint::None},
    };
    for (const SApologyCase& c : apology)
    {
        const SApologyRow row{0, c.kind};
        // The two branches have different pointer types, so one is cast to the common base to give
        // the expression a single type.
        CMatrix_Component* dragged = c.gpi ? static_cast<CMatrix_Component*>(m_DoorContact) : Signal(0);
        EXPECT_EQ(SApologyMultiSourcePage::CellTint(row, c.column, dragged), c.tint) << c.kind << "/" << c.column;
        // Without a drag no cell is tinted, not even one that would accept the component.
        EXPECT_EQ(SApologyMultiSourcePage::CellTint(row, c.column, nullptr), EDropTint::None) << "no drag";
    }
    struct SOcpCase
    {
        int list, column;
        EDropTint signalTint;
    };
    for (const SOcpCase& c : {SOcpCase{kOcpWorkstations, 2, EDropTint::Accept}, SOcpCase{kOcpWorkstations, 3, EDropTint::Accept},
                              SOcpCase{kOcpSlots, 2, EDropTint::Accept}, SOcpCase{kOcpSlots, 3, EDropTint::None},
                              SOcpCase{kOcpWorkstations, 1, EDropTint::None}})
    {
        // Signals are what both lists take. Where a signal is accepted a GPI must be rejected, and
        // where there is no drop cell both give None.
        EXPECT_EQ(SAdvancedOCPPage::CellTint(c.list, c.column, Signal(0)), c.signalTint) << c.list << "/" << c.column;
        EXPECT_EQ(SAdvancedOCPPage::CellTint(c.list, c.column, m_DoorContact),
                  c.signalTint == EDropTint::None ? EDropTint::None : EDropTint::Reject);
    }

    // On the page: a signal dragged over it tints the "Sources" cell green and the "Silence
    // Detection" cell red until the drag leaves.
    auto* page = Form<CPropertyPage_Module_ApologyMultiSource>("ApologyMultiSource");
    ASSERT_NE(page, nullptr);
    m_Sheet->resize(700, 560);
    m_Sheet->show();
    // The check below counts real pixels, so the sheet has to be shown and settled before the
    // first picture is taken.
    editor_test::Drain();
    QTableWidget* list = page->List();
    // Takes a picture of the list and counts, in the cell of row 0, the pixels that are clearly
    // green and clearly red. One part must exceed both others by more than 40, so white ground,
    // grey hatching and soft edges count as neither.
    auto tinted = [&](int column) {
        const QImage image = list->viewport()->grab().toImage();
        const QRect cell = list->visualRect(list->model()->index(0, column));
        int green = 0, red = 0;
        // Leaves a margin of two pixels at the edges, so grid lines and neighbouring cells stay
        // out of the count.
        for (int y = cell.top() + 2; y < cell.bottom() - 1; ++y)
            for (int x = cell.left() + 2; x < cell.right() - 1; ++x)
            {
                const QColor c = image.pixelColor(x, y);
                // Each comparison gives 0 or 1, so adding it counts the matching pixels.
                green += c.green() > c.red() + 40 && c.green() > c.blue() + 40;
                red += c.red() > c.green() + 40 && c.red() > c.blue() + 40;
            }
        return std::make_pair(green, red);
    };
    EXPECT_EQ(tinted(kApologySourceColumn), std::make_pair(0, 0)) << "at rest: grey lines";
    // The page learns what is dragged from the shared list of dragged components, which is why it
    // is filled before the enter event and no event data is passed.
    AddDragComponent(Signal(0), 0);
    page->OnDragEnter(nullptr, Qt::NoModifier, QPoint(0, 0));
    EXPECT_EQ(page->DraggedOver(), Signal(0));
    const auto [sourceGreen, sourceRed] = tinted(kApologySourceColumn);
    // A lower bound and not an exact number, because how many pixels the hatching covers depends
    // on the size of the cell.
    EXPECT_GT(sourceGreen, 20) << "a signal fits the sources";
    EXPECT_EQ(sourceRed, 0);
    const auto [silenceGreen, silenceRed] = tinted(kApologySilenceColumn);
    EXPECT_EQ(silenceGreen, 0);
    EXPECT_GT(silenceRed, 20) << "but not the silence detection";
    snapshot_test::Save(*m_Sheet, "module_sheet_apology_multi_source_drag_tint");
    page->OnDragLeave();
    // The leave event resets only the page. The shared list has to be emptied as well, or a later
    // test would find this signal in it.
    ClearDragComponents();
    EXPECT_EQ(page->DraggedOver(), nullptr);
    EXPECT_EQ(tinted(kApologySourceColumn), std::make_pair(0, 0));
    EXPECT_EQ(tinted(kApologySilenceColumn), std::make_pair(0, 0));
}

TEST_F(ModuleFormPageTest, MultiSourceApologyDeletesARemovedEntryAtOkOnlyAndCancelKeepsIt)
{
    // Made in code with one signal for each entry, so the test has the addresses of both entries
    // before a page sees them.
    auto* apology = new CModule_ApologyMultiSource(&Root().GetCommissioner());
    for (int i = 0; i < 2; ++i)
    {
        auto* entry = new CModule_ApologyMultiSourceEntry(&Root().GetCommissioner());
        entry->SetSource(Signal(i));
        apology->AddEntry(entry);
    }
    Root().GetModules().AddTail(apology);
    CModule_ApologyMultiSourceEntry* first = apology->GetEntry(0);
    CModule_ApologyMultiSourceEntry* second = apology->GetEntry(1);
    const CModule_ApologyMultiSource::SSettings before = apology->GetSettings();

    auto* page = EditForm<CPropertyPage_Module_ApologyMultiSource>(apology);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Edit(1603)->text().toStdString(), std::to_string(before.recoveryDelay)) << "the module's own";
    // Primary and backup row for each of the two entries, and one row for the blank entry.
    ASSERT_EQ(page->ShownRows().size(), 5u);
    ASSERT_TRUE(page->ClearCell(0, kApologySourceColumn));  // the first entry is empty now: gone
    // The first entry lost its only content and is dropped from the record, which leaves the
    // second and the blank one. The module itself still has both.
    EXPECT_EQ(page->GetRecord().entries.size(), 2u);
    m_Sheet->Cancel();
    // Cancel leaves the module alone: both entries are there, and the one removed on the page is
    // not marked for deletion.
    ASSERT_EQ(apology->GetEntryCount(), 2);
    EXPECT_FALSE(first->IsDeletePending()) << "Cancel keeps it";

    page = EditForm<CPropertyPage_Module_ApologyMultiSource>(apology);
    ASSERT_TRUE(page->ClearCell(0, kApologySourceColumn));
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    ASSERT_EQ(apology->GetEntryCount(), 1);
    // The same object as before at a new index. Entries are matched to the module's own and not
    // written as new ones.
    EXPECT_EQ(apology->GetEntry(0), second) << "a kept entry stays the same component";
    EXPECT_TRUE(first->IsDeletePending()) << "parked for the deferred deletion at OK";
    // The module's times were not edited on the page, so they come through the OK unchanged.
    EXPECT_EQ(apology->GetSettings().recoveryDelay, before.recoveryDelay);
    EXPECT_EQ(apology->GetSettings().suspendTime, before.suspendTime);

    // The time edits take unsigned numbers only.
    page = EditForm<CPropertyPage_Module_ApologyMultiSource>(apology);
    // An empty field is no number. The expected list holds one message, so the earlier OK in this
    // test must have shown none.
    page->Edit(1609)->setText("");
    EXPECT_FALSE(m_Sheet->OkOrFinish());
    EXPECT_EQ(m_Ui.texts, std::vector<std::string>{"Enter a positive integer."});
    m_Sheet->Cancel();
}

TEST_F(ModuleFormPageTest, AudioMonitorLevelsDependOnTheMuteClipAndOnlyGoodNumbersAreTaken)
{
    struct SCase
    {
        // The control number, the text typed into it and the message expected, where an empty
        // message means that the page accepts the text.
        int id;
        const char* typed;
        const char* message;  // "" accepted
    };
    // With the mute clip at -72: maximum -70..15, mute -999..-71.
    const SCase cases[] = {
        {1127, "-70", ""},
        {1127, "15", ""},
        {1127, "-71", "Enter an integer between -70 and 128."},
        {1127, "16", "Enter an integer between -72 and 15."},
        {1128, "-71", ""},
        {1128, "-999", ""},
        {1128, "-70", "Enter an integer between -999 and -71."},
        {1125, "-71", "Enter an integer between -128 and -72."},
        {1126, "71", "Enter an integer between 1 and 70."},
        {1126, "2.5", "Enter an integer."},
        {1895, "abc", "Enter a number."},
        {1896, "", "Enter a number."},
    };
    // The limits follow from the mute clip of -72: the maximum may not go below -72 + 2 = -70, and
    // the mute level not above -72 + 1 = -71. The values just on and just past these limits are
    // tried, and each case starts from a new page.
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.typed);
        m_Ui.texts.clear();
        CFormKindPage* page = Form("AudioMonitor");
        ASSERT_NE(page, nullptr);
        page->Edit(c.id)->setText(c.typed);
        const bool taken = m_Sheet->OkOrFinish();
        // Accepted exactly when the case names no message, so a wrongly accepted number fails as
        // well as a wrongly refused one.
        EXPECT_EQ(taken, std::string(c.message).empty());
        if (!taken)
        {
            EXPECT_EQ(m_Ui.texts, std::vector<std::string>{c.message});
            m_Sheet->Cancel();
        }
    }
    // A lower mute clip widens the maximum: read first, it bounds the others.
    CFormKindPage* page = Form("AudioMonitor");
    // With the clip at -100 the lowest maximum is -98 and the highest mute level is -99. A maximum
    // of -72 would have been refused under the old clip of -72, so it passes only if the new clip
    // is read first.
    page->Edit(1125)->setText("-100");
    page->Edit(1127)->setText("-72");
    page->Edit(1128)->setText("-99");
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    const CModule_AudioMonitor::SSettings s = dynamic_cast<CModule_AudioMonitor*>(m_Sheet->GetModule())->GetSettings();
    EXPECT_EQ(s.muteClip, -100);
    EXPECT_EQ(s.maximum, -72);
    EXPECT_EQ(s.muteLevel, -99);
}

TEST_F(ModuleFormPageTest, AudioMonitorSlotsScalesAndTheLinearValues)
{
    auto* page = Form<CPropertyPage_Module_AudioMonitor>("AudioMonitor");
    ASSERT_NE(page, nullptr);
    // The page has two scales of which one is shown at a time; the tab switches between them.
    EXPECT_TRUE(page->ScaleShown(0));
    EXPECT_FALSE(page->ScaleShown(1));
    EXPECT_EQ(page->ChannelCaption()->text(), "1-8");
    // "Get Min/Max" without a gadget changes nothing.
    page->OnScaleTabChanged(1);
    // Nothing has been dropped yet, so asking for the limits has no parameter to read and the
    // default of 1024 stays.
    EXPECT_TRUE(page->ScaleShown(1));
    EXPECT_FALSE(page->ScaleShown(0));
    page->OnGetMinMax();
    EXPECT_EQ(page->Edit(1895)->text(), "1024");
    // Slot 17 only: channel 9, right, on the second tab's first line.
    page->OnChannelTabChanged(1);
    // The second tab starts at index 16, two slots for each of the eight channels before it. The
    // field used below is its second one, which makes it index 17.
    EXPECT_EQ(page->ChannelCaption()->text(), "9-16");
    page->Field(1539)->SetComponent(m_Parameters[1], 0);
    // The range is set on the parameter after it was dropped; the page reads it only when asked
    // for the limits.
    m_Parameters[1]->SetRange(-20, 60);
    page->OnGetMinMax();
    EXPECT_EQ(page->Edit(1895)->text(), "60");
    EXPECT_EQ(page->Edit(1896)->text(), "-20");
    // The smallest value is also offered as the mute value, so two fields show -20.
    EXPECT_EQ(page->Edit(1897)->text(), "-20");
    // Decimals are accepted on the linear scale and cut off towards zero: 1023.9 is stored as 1023
    // and -0.5 as 0.
    page->Edit(1895)->setText("1023.9");
    page->Edit(1896)->setText("-0.5");
    page->findChild<QRadioButton*>("1697")->setChecked(true);
    m_Sheet->resize(560, 720);
    snapshot_test::Save(*m_Sheet, "module_sheet_audio_monitor_linear");
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    auto* monitor = dynamic_cast<CModule_AudioMonitor*>(m_Sheet->GetModule());
    ASSERT_NE(monitor, nullptr);
    // The list reaches up to index 17, so it has 18 elements, of which the first 17 are empty.
    ASSERT_EQ(monitor->GetParameterCount(), 18) << "17 empty places before slot 17";
    EXPECT_EQ(monitor->GetParameter(17), m_Parameters[1]);
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(monitor->GetParameter(i), nullptr) << i;
    const CModule_AudioMonitor::SSettings s = monitor->GetSettings();
    EXPECT_EQ(s.law, 1);
    EXPECT_EQ(s.range, 1024);
    EXPECT_EQ(s.linearMaximum, 1023);
    EXPECT_EQ(s.linearMinimum, 0);
    EXPECT_EQ(s.linearMute, -20);

    page = EditForm<CPropertyPage_Module_AudioMonitor>(monitor);
    EXPECT_TRUE(page->ScaleShown(1));
    // The scale tab is restored from the module, while the channel tab begins with the first
    // channels, so the test has to switch before it finds the parameter again.
    EXPECT_EQ(page->FirstShown(), 0) << "the channel tab starts on 01 - 08";
    page->OnChannelTabChanged(1);
    EXPECT_EQ(page->Field(1539)->GetComponent(), m_Parameters[1]);
    m_Sheet->Cancel();

    // A range that is neither 64 nor 1024 opens as an encoder and is stored as 64.
    CModule_AudioMonitor::SSettings odd = monitor->GetSettings();
    // Put into the module directly, because the page offers no such value. Opening and confirming
    // the page replaces it with 64.
    odd.range = 500;
    monitor->SetSettings(odd);
    page = EditForm<CPropertyPage_Module_AudioMonitor>(monitor);
    EXPECT_TRUE(page->findChild<QRadioButton*>("1696")->isChecked());
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    EXPECT_EQ(monitor->GetSettings().range, 64);
}

TEST_F(ModuleFormPageTest, AdvancedOcpRowsRenumberKeepTheirObjectsAndADeletedOneGoesAtOkOnly)
{
    auto* page = Form<CPropertyPage_Module_AdvancedOCP>("AdvancedOCP");
    ASSERT_NE(page, nullptr);
    for (int list : {kOcpWorkstations, kOcpSlots})
    {
        // In empty lists only ADD is enabled; the other three need a selected row.
        EXPECT_TRUE(page->AddButton(list)->isEnabled());
        EXPECT_FALSE(page->DeleteButton(list)->isEnabled()) << "nothing selected";
        EXPECT_FALSE(page->UpButton(list)->isEnabled());
        EXPECT_FALSE(page->DownButton(list)->isEnabled());
    }
    page->OnAdd(kOcpWorkstations);
    page->OnAdd(kOcpWorkstations);
    page->OnAdd(kOcpSlots);
    QTableWidget* workstations = page->List(kOcpWorkstations);
    ASSERT_EQ(workstations->rowCount(), 2);
    // The number shown counts from 1 with two digits, while rows in the calls and the module's own
    // numbers count from 0.
    EXPECT_EQ(workstations->item(1, 0)->text(), "02");
    EXPECT_EQ(workstations->item(1, 1)->text(), "Workstation 2") << "the grey placeholder";
    EXPECT_EQ(page->List(kOcpSlots)->item(0, 1)->text(), "Slot 1");
    EXPECT_EQ(page->SelectedRow(kOcpWorkstations), 1) << "ADD selects the new row";
    // The new row is the last of two, so it can move up but not down.
    EXPECT_TRUE(page->UpButton(kOcpWorkstations)->isEnabled());
    EXPECT_FALSE(page->DownButton(kOcpWorkstations)->isEnabled()) << "the last row";
    // Signals on the signal cells only.
    EXPECT_FALSE(page->DropOnCell(kOcpWorkstations, 0, 2, m_DoorContact)) << "a GPI on Monitor";
    EXPECT_FALSE(page->DropOnCell(kOcpWorkstations, 0, 0, Signal(0))) << "a signal on Number";
    EXPECT_FALSE(page->DropOnCell(kOcpWorkstations, 0, 1, Signal(0))) << "a signal on Description";
    EXPECT_FALSE(page->DropOnCell(kOcpSlots, 0, 3, Signal(0))) << "slots have no fourth column";
    // Workstations take signals in columns 2 and 3, slots in column 2 only. The refused drops
    // above left the rows as they were.
    ASSERT_TRUE(page->DropOnCell(kOcpWorkstations, 0, 2, Signal(0)));
    ASSERT_TRUE(page->DropOnCell(kOcpWorkstations, 0, 3, Signal(1)));
    ASSERT_TRUE(page->DropOnCell(kOcpSlots, 0, 2, Signal(2)));
    ASSERT_TRUE(page->EditDescription(kOcpWorkstations, 0, "  Camera   One "));
    // Surplus blanks are removed as soon as the edit is taken over, so the list already shows what
    // will be stored.
    EXPECT_EQ(workstations->item(0, 1)->text(), "Camera One");
    ASSERT_TRUE(page->ClearCell(kOcpWorkstations, 0, 3));
    // The second call returns false because the cell is empty by then. The signal is dropped again
    // below, as the stored module is checked for it.
    EXPECT_FALSE(page->ClearCell(kOcpWorkstations, 0, 3)) << "nothing left to clear";
    ASSERT_TRUE(page->DropOnCell(kOcpWorkstations, 0, 3, Signal(1)));
    m_Sheet->resize(640, 620);
    snapshot_test::Save(*m_Sheet, "module_sheet_advanced_ocp_rows");
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    auto* ocp = dynamic_cast<CModule_AdvancedOCP*>(m_Sheet->GetModule());
    ASSERT_NE(ocp, nullptr);
    std::vector<CModule_AdvancedOCP_Workstation*> stored = ocp->GetWorkstations();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]->GetName(), "Camera One");
    // The placeholder text only fills the cell. Storing it would fix the number 2 in the name,
    // which would be wrong after a move.
    EXPECT_EQ(stored[1]->GetName(), "") << "the placeholder is not stored";
    EXPECT_EQ(stored[0]->GetMonitor(), Signal(0));
    EXPECT_EQ(stored[0]->GetDefaultSource(), Signal(1));
    ASSERT_EQ(ocp->GetSlots().size(), 1u);
    EXPECT_EQ(ocp->GetSlots()[0]->GetSignal(), Signal(2));
    // The addresses are kept to follow each workstation through the move and the deletion below.
    CModule_AdvancedOCP_Workstation* camera = stored[0];
    CModule_AdvancedOCP_Workstation* second = stored[1];

    // DOWN renumbers; the module objects stay the same objects.
    page = EditForm<CPropertyPage_Module_AdvancedOCP>(ocp);
    page->SelectRow(kOcpWorkstations, 0);
    EXPECT_FALSE(page->UpButton(kOcpWorkstations)->isEnabled()) << "the first row";
    // Moves row 0 down by one, which swaps the two rows; the selection goes with the moved row.
    page->OnMove(kOcpWorkstations, 1);
    EXPECT_EQ(page->SelectedRow(kOcpWorkstations), 1) << "the moved row stays selected";
    EXPECT_EQ(page->List(kOcpWorkstations)->item(1, 1)->text(), "Camera One");
    // The unnamed row's placeholder follows its new position: it read "Workstation 2" before the
    // move.
    EXPECT_EQ(page->List(kOcpWorkstations)->item(0, 1)->text(), "Workstation 1");
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    stored = ocp->GetWorkstations();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1], camera);
    EXPECT_EQ(stored[0], second);
    // The stored numbers are rewritten to match the order, counted from 0.
    EXPECT_EQ(camera->GetNumber(), 1);
    EXPECT_EQ(second->GetNumber(), 0);

    // DEL then Cancel keeps the workstation; DEL then OK parks it for deletion.
    page = EditForm<CPropertyPage_Module_AdvancedOCP>(ocp);
    // The camera stands in row 1 since the move above.
    page->SelectRow(kOcpWorkstations, 1);
    page->OnDelete(kOcpWorkstations);
    EXPECT_EQ(page->List(kOcpWorkstations)->rowCount(), 1);
    EXPECT_EQ(page->SelectedRow(kOcpWorkstations), -1) << "no row selected after DEL";
    // The deletion happened only in the page's record, so Cancel leaves both workstations in the
    // module, neither marked for deletion.
    m_Sheet->Cancel();
    EXPECT_EQ(ocp->GetWorkstations().size(), 2u);
    EXPECT_FALSE(camera->IsDeletePending());
    page = EditForm<CPropertyPage_Module_AdvancedOCP>(ocp);
    page->SelectRow(kOcpWorkstations, 1);
    page->OnDelete(kOcpWorkstations);
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    ASSERT_EQ(ocp->GetWorkstations().size(), 1u);
    EXPECT_EQ(ocp->GetWorkstations()[0], second);
    // Only marked at this point and not freed, so it can still be asked.
    EXPECT_TRUE(camera->IsDeletePending()) << "parked at OK";
}

TEST_F(ModuleFormPageTest, SourceReplacementInsertsInDragOrderFansGpisOutAndKeepsTheListsParallel)
{
    auto* page = Form<CPropertyPage_Module_ConditionalSourceReplacement>("ConditionalSourceReplacement");
    ASSERT_NE(page, nullptr);
    // A reference to the page's live record, so the checks below see each change at once. It is
    // valid only as long as this sheet is held.
    const SConditionalSourceReplacementPage& record = page->GetRecord();
    // Signals below the rows copy; on a row they replace, or insert with Control; GPIs only on a
    // row's GPI columns.
    EXPECT_EQ(record.DropEffect(-1, 0, Signal(0), false), kDropCopy);
    // Row -1 means the space below the rows. A GPI needs an existing row to belong to, so it has
    // no effect there.
    EXPECT_EQ(record.DropEffect(-1, 1, m_DoorContact, false), kDropNone);
    ASSERT_TRUE(page->DropComponents(-1, 0, kDropCopy, {Signal(0), m_DoorContact, Signal(1), Signal(2)}));
    // The three signals are appended in drag order, giving signals 0, 1 and 2.
    ASSERT_EQ(page->List()->rowCount(), 3) << "the GPI is skipped";
    EXPECT_EQ(record.DropEffect(1, 0, Signal(0), false), kDropLink);
    EXPECT_EQ(record.DropEffect(1, 0, Signal(0), true), kDropCopy);
    // Column 1 belongs to the GPIs: the same contact that is refused in the source column is taken
    // here.
    EXPECT_EQ(record.DropEffect(1, 1, m_DoorContact, false), kDropLink);
    EXPECT_EQ(record.DropEffect(1, 0, m_DoorContact, false), kDropNone);
    ASSERT_TRUE(page->DropComponents(1, 0, kDropCopy, {Signal(3), Signal(4)}));  // Control on row 1
    // The two signals were inserted at row 1 in drag order, which pushed signals 1 and 2 down to
    // rows 3 and 4.
    std::vector<CmSignal*> sources;
    for (const SReplacementRow& row : record.rows)
        sources.push_back(row.source);
    EXPECT_EQ(sources, (std::vector<CmSignal*>{Signal(0), Signal(3), Signal(4), Signal(1), Signal(2)}));
    // Three GPIs on "Disable" of row 3: rows 3 and 4 only (the third is ignored).
    ASSERT_TRUE(page->DropComponents(3, 1, kDropLink, {m_DoorContact, m_Smoke, m_Lamp}));
    // The GPIs spread downwards from row 3. Row 4 is the last one, so the third GPI finds no row,
    // and none is added for it.
    EXPECT_EQ(record.rows[3].condition, m_DoorContact);
    EXPECT_EQ(record.rows[4].condition, m_Smoke);
    ASSERT_TRUE(page->DropComponents(0, 2, kDropLink, {m_Horn}));
    EXPECT_EQ(record.rows[0].reserve, m_Horn);
    // The horn went to the other GPI column, so this row still has a source but no condition.
    EXPECT_EQ(record.rows[0].condition, nullptr);
    // A source without a condition marks its "Disable" cell red.
    EXPECT_EQ(page->List()->item(0, 1)->background().color(), QColor(216, 0, 0));
    EXPECT_EQ(page->List()->item(0, 1)->text(), "< missing condition >");
    EXPECT_NE(page->List()->item(3, 1)->background().color(), QColor(216, 0, 0));
    m_Sheet->resize(640, 520);
    snapshot_test::Save(*m_Sheet, "module_sheet_source_replacement_rows");

    // DEL of the last row selects the one before it; UP and DOWN follow the selection.
    page->SelectRow(4);
    // Row 4 is the last of five. Deleting it leaves four rows with the selection on row 3, which
    // is signal 1 with the door contact.
    EXPECT_FALSE(page->DownButton()->isEnabled());
    page->OnDelete();
    EXPECT_EQ(page->SelectedRow(), 3);
    // Moves that row up by one; source and GPI travel together, and the selection stays on it.
    page->OnMove(-1);
    EXPECT_EQ(page->SelectedRow(), 2);
    EXPECT_EQ(record.rows[2].source, Signal(1));
    // A row whose source went missing is written as an empty element: the lists stay parallel.
    page->GetRecord().rows[1].source = nullptr;
    // The record was changed behind the list's back, so the list has to be filled again. Without a
    // source the missing condition is not marked.
    page->RefreshList();
    EXPECT_EQ(page->List()->item(1, 0)->text(), "< missing source >");
    EXPECT_NE(page->List()->item(1, 1)->background().color(), QColor(216, 0, 0)) << "no source, no mark";
    page->findChild<CControl_ComponentDrop*>("1803")->SetComponent(Signal(5), 0);
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    auto* module = dynamic_cast<CModule_ConditionalSourceReplacement*>(m_Sheet->GetModule());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->GetSourceToReplace(), Signal(5));
    // The rows are signal 0, the one without a source, signal 1 and signal 4. The second is
    // written as an empty element, because source and GPIs are matched by index: leaving it out
    // would give signal 1 another row's GPI.
    ASSERT_EQ(module->GetReplacementCount(), 4);
    EXPECT_EQ(module->GetReplacement(1), nullptr);
    EXPECT_EQ(module->GetReplacement(2), Signal(1));
    EXPECT_EQ(module->GetFirstGpi(2), m_DoorContact) << "the GPI moved with its row";
    EXPECT_EQ(module->GetFirstGpi(3), nullptr);
    EXPECT_EQ(module->GetSecondGpi(0), m_Horn);

    // Reopened, deleting the only rows one by one leaves no selection and no button enabled.
    page = EditForm<CPropertyPage_Module_ConditionalSourceReplacement>(module);
    ASSERT_EQ(page->List()->rowCount(), 3) << "the empty element shows no row";
    // The first row is deleted three times, until none is left to take over the selection.
    for (int left = 3; left > 0; --left)
    {
        page->SelectRow(0);
        page->OnDelete();
    }
    EXPECT_EQ(page->SelectedRow(), -1);
    EXPECT_FALSE(page->DeleteButton()->isEnabled());
    EXPECT_FALSE(page->UpButton()->isEnabled());
    EXPECT_FALSE(page->DownButton()->isEnabled());
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    // The module had four elements before; writing an empty page has to remove them all and not
    // just overwrite the first ones.
    EXPECT_EQ(module->GetReplacementCount(), 0) << "a shorter list leaves nothing behind";
}

TEST_F(ModuleFormPageTest, SourceReplacementMarksFollowADeletedGpiWithinHalfASecond)
{
    // A GPI of its own, because the test deletes it and the fixture's four are left alone.
    CGpi* talkback = NewGpi(CGpi::kInput, 103, "Talkback");
    auto* page = Form<CPropertyPage_Module_ConditionalSourceReplacement>("ConditionalSourceReplacement");
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->MarkTimer().isActive());
    EXPECT_EQ(page->MarkTimer().interval(), 50);
    page->MarkTimer().stop();  // the test's own clock from here on
    // Sets the starting point of the test's clock. From here the times passed in decide, and not
    // the running timer, so the result does not depend on the machine's speed.
    page->OnMarkTimer(0);
    ASSERT_TRUE(page->DropComponents(-1, 0, kDropCopy, {Signal(0)}));
    ASSERT_TRUE(page->DropComponents(0, 1, kDropLink, {talkback}));
    // Reads the mark from the cell's background colour at each call, since it is expected to
    // change while the page stays open.
    auto red = [page] { return page->List()->item(0, 1)->background().color() == QColor(216, 0, 0); };
    EXPECT_FALSE(red());
    EXPECT_EQ(page->List()->item(0, 1)->text().toStdString(), talkback->GetShortName());

    // The GPI is deleted while the page is open: its mark shows at the next half second.
    ASSERT_TRUE(m_Document.DeleteGpi(talkback, false, nullptr));
    EXPECT_FALSE(page->OnMarkTimer(499)) << "the same half second";
    EXPECT_FALSE(red());
    // Half seconds are counted in steps of 500: 499 still belongs to the first, 500 begins the
    // second, 999 is in the same one and 1000 begins the third. The call returns true only when a
    // new one begins.
    EXPECT_TRUE(page->OnMarkTimer(500));
    EXPECT_TRUE(red()) << "a source without a condition";
    EXPECT_FALSE(page->OnMarkTimer(999));
    EXPECT_TRUE(page->OnMarkTimer(1000)) << "twice a second";
    EXPECT_TRUE(red());
    page->RefreshList();
    // The timer only repaints the mark. The text still named the deleted GPI until the list was
    // filled again.
    EXPECT_EQ(page->List()->item(0, 1)->text(), "< missing condition >") << "the text at the next refresh";
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    auto* module = dynamic_cast<CModule_ConditionalSourceReplacement*>(m_Sheet->GetModule());
    ASSERT_NE(module, nullptr);
    // The row is still written, as its source exists; only its GPI is empty.
    ASSERT_EQ(module->GetReplacementCount(), 1);
    EXPECT_EQ(module->GetReplacement(0), Signal(0));
    EXPECT_EQ(module->GetFirstGpi(0), nullptr) << "the deleted GPI is not written";
}

TEST_F(ModuleFormPageTest, EmberFunctionTakesAFunctionAsksOnAnotherSignatureAndKeepsValuesPerArgument)
{
    // Makes a parameter that carries a function. Each argument is a pair of type number and name.
    auto function = [this](uint32_t number, const std::string& identifier, std::vector<SEmberPlus_TupleItem> arguments) {
        CGadget* desk = FindOrCreateGadget(Root(), nullptr, "Desk");
        // The added 100 keeps these clear of numbers 1 to 3, which the fixture has already used on
        // the same gadget.
        auto* parameter = new CGadget_Parameter(desk, 100 + number, identifier);
        desk->AddParameter(parameter);
        SEmberPlus_Function described;
        described.identifier = identifier;
        described.arguments = std::move(arguments);
        parameter->ApplyFunctionSignature(described);
        return parameter;
    };
    // "add" and "sum" have the same argument types under different names, while "label" has one
    // argument of another type. This gives one pair that matches and one that does not.
    CGadget_Parameter* add = function(1, "add", {{1, "a"}, {1, "b"}});
    CGadget_Parameter* sum = function(2, "sum", {{1, "x"}, {1, "y"}});
    CGadget_Parameter* label = function(3, "label", {{3, "text"}});

    auto* page = Form<CPropertyPage_Module_EmberPlusFunction>("EmberPlusFunction");
    ASSERT_NE(page, nullptr);
    // A parameter without a function is refused and the field shows the function it had.
    page->FunctionField()->SetComponent(m_Parameters[0], 0);
    // An ordinary parameter is refused with a message. The field returns to what it held before,
    // which on a new page is nothing.
    page->OnFunctionDropped();
    EXPECT_EQ(m_Ui.texts, std::vector<std::string>{kNotAFunctionMessage});
    EXPECT_EQ(page->FunctionField()->GetComponent(), nullptr);
    // On an empty page a function is taken without a question.
    m_Ui.texts.clear();
    page->FunctionField()->SetComponent(add, 0);
    page->OnFunctionDropped();
    EXPECT_TRUE(m_Ui.texts.empty()) << "no question on an empty page";
    // Taking a function also puts its identifier in the name field.
    EXPECT_EQ(page->NameEdit()->text(), "add");
    ASSERT_EQ(page->List()->rowCount(), 2);
    EXPECT_EQ(page->List()->item(1, 0)->text(), "b");
    EXPECT_FALSE(page->List()->item(0, 0)->flags() & Qt::ItemIsEditable) << "the name column starts no edit";
    // The flags belong to the cell, so the names stay fixed while the values in the next column
    // can be typed.
    ASSERT_TRUE(page->EditValue(0, "7"));
    ASSERT_TRUE(page->EditValue(1, "35"));
    EXPECT_FALSE(page->EditValue(2, "1")) << "no third argument";
    // The same signature: taken at once, the values reset and the module renamed.
    page->FunctionField()->SetComponent(sum, 0);
    page->OnFunctionDropped();
    EXPECT_TRUE(m_Ui.texts.empty());
    EXPECT_EQ(page->NameEdit()->text(), "sum");
    // Equal types are enough to take the function without a question, but the values typed for the
    // old one are cleared.
    EXPECT_EQ(page->GetRecord().values, (std::vector<std::string>{"", ""}));
    ASSERT_TRUE(page->EditValue(0, "7"));
    ASSERT_TRUE(page->EditValue(1, "35"));
    // Another signature asks; No keeps everything.
    page->FunctionField()->SetComponent(label, 0);
    // No answer is set in the recorder, so the question gets its default, which here keeps the old
    // function.
    page->OnFunctionDropped();
    EXPECT_EQ(m_Ui.texts, std::vector<std::string>{kMismatchQuestion});
    EXPECT_EQ(page->FunctionField()->GetComponent(), sum);
    // The values survive as well, so a refused change leaves no trace on the page.
    EXPECT_EQ(page->GetRecord().values, (std::vector<std::string>{"7", "35"}));
    m_Sheet->resize(560, 480);
    snapshot_test::Save(*m_Sheet, "module_sheet_ember_function_rows");
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    auto* ember = dynamic_cast<CModule_EmberPlusFunction*>(m_Sheet->GetModule());
    ASSERT_NE(ember, nullptr);
    EXPECT_EQ(ember->GetName(), "sum");
    EXPECT_EQ(ember->GetFunction(), sum);
    const std::vector<CModule_EmberPlusFunction::SArgument> arguments = ember->GetArguments();
    ASSERT_EQ(arguments.size(), 2u);
    EXPECT_EQ(arguments[0].name, "x");
    EXPECT_EQ(arguments[0].type, 1);
    EXPECT_EQ(arguments[1].value, "35");

    // Reopened: the function, its rows and values; Yes takes another signature.
    page = EditForm<CPropertyPage_Module_EmberPlusFunction>(ember);
    EXPECT_EQ(page->FunctionField()->GetComponent(), sum);
    ASSERT_EQ(page->List()->rowCount(), 2);
    EXPECT_EQ(page->List()->item(1, 1)->text(), "35");
    // From now on questions are answered with Yes, and the same drop that was turned down before
    // goes through.
    m_Ui.answer = EMessageAnswer::Yes;
    page->FunctionField()->SetComponent(label, 0);
    page->OnFunctionDropped();
    // One row for the single argument of "label"; the two rows of "sum" are gone.
    EXPECT_EQ(page->List()->rowCount(), 1);
    EXPECT_EQ(page->NameEdit()->text(), "label");
    // Clearing the field empties the name but keeps the rows; OK stores the name as typed.
    page->FunctionField()->SetComponent(nullptr, 0);
    // An empty field is not a new function. It takes away the name but neither the arguments nor,
    // as seen after OK, the module's function.
    page->OnFunctionDropped();
    EXPECT_EQ(page->NameEdit()->text(), "");
    EXPECT_EQ(page->List()->rowCount(), 1);
    page->NameEdit()->setText(" Label  Set");
    ASSERT_TRUE(m_Sheet->OkOrFinish());
    EXPECT_EQ(ember->GetName(), " Label  Set");
    EXPECT_EQ(ember->GetFunction(), label) << "the function stays when the field is cleared";
    // One argument of type 3 is the signature of "label", so function and signature were stored
    // together.
    EXPECT_EQ(ember->GetSignature().GetTypes(), (std::vector<int32_t>{3}));
}

}  // namespace module_sheet_test
