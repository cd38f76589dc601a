// The module sheet in the running program: the start-up with the Qt editor on the example studio
// (with a door contact and a microphone contact wired as inputs and a lamp and a red light as
// outputs), the module tree's "Create Module" running the wizard for an alarm on the door contact
// and for a logic priority stack, the configuration saved, and the program restarted headless on
// that file: the door contact signals the alarm and lights its lamp, the microphone contact
// switches the stack's red light.

#include "ui/dialogs/modules/module_sheet.h"

#include <gtest/gtest.h>

#include <QLineEdit>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/editor/editor_document.h"
#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/floating_wnd.h"
#include "core/read_write_lock.h"
#include "document/matrix_document.h"
#include "engine/queued_gpis.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "modules/alarm.h"
#include "modules/module.h"
#include "modules/priority_stack.h"
#include "timing/gpi.h"
#include "ui/controls/component_drop.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/modules/module_pages.h"
#include "ui/dialogs/modules/module_sheet_test_support.h"
#include "ui/views/module_tree_view.h"
#include "ui/views/view.h"

namespace module_sheet_program_test {

using editor_test::PumpUntil;
using module_sheet_test::StartWizard;

constexpr uint32_t kModulesWindow = 23851;
constexpr int32_t kDoor = 111;
constexpr int32_t kMicLive = 112;
constexpr int32_t kLamp = 211;
constexpr int32_t kRedLight = 212;

// Number and name are set before the GPI joins the root's list. The insertion runs under the
// engine's write lock, because the shell is already running when the test calls this; the guard
// holds it until the function returns.
CGpi* AddGpi(CMatrix& root, int32_t direction, int32_t number, const std::string& name)
{
    auto* gpi = new CGpi(&root.GetCommissioner());
    gpi->SetNumberAndDirection(number, direction);
    gpi->SetName(name);
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
    root.GetGpis().AddTail(gpi);
    return gpi;
}

// Gives the first GPI of that name, or null. After the restart this is how the test finds its GPIs
// again.
CGpi* GpiNamed(CMatrix& root, const std::string& name)
{
    for (CMatrix_Component* component : root.GetGpis())
        if (auto* gpi = dynamic_cast<CGpi*>(component); gpi && gpi->GetName() == name)
            return gpi;
    return nullptr;
}

// The class takes part in the search: a module of the right name but another kind is passed over.
// With CModule as T, a module of whatever kind is found by name alone.
template <class T>
T* ModuleNamed(CMatrix& root, const std::string& name)
{
    for (CMatrix_Component* component : root.GetModules())
        if (auto* module = dynamic_cast<T*>(component); module && module->GetName() == name)
            return module;
    return nullptr;
}

// A number for which the document has no state counts as off.
bool Output(CMatrix_Document& document, int32_t number)
{
    const SGpioState* state = document.LookupGpiState(eeGpiTable_Outputs, static_cast<uint32_t>(number));
    return state && state->IsSet() != 0;
}

/// The module tree of the modules window opened by its command.
CView_ModuleTree* OpenModuleTree(CMatrix_Document& document)
{
    // The command opens the window; its tree is then found among the document's views by its
    // class. Null means that the command was refused or that no such view exists.
    if (!GetEditorDocument().OnCommand(kModulesWindow))
        return nullptr;
    for (CView* view : GetDocumentViews(&document))
        if (auto* tree = dynamic_cast<CView_ModuleTree*>(view))
            return tree;
    return nullptr;
}

TEST(ModuleSheetProgram, TheWizardsAlarmAndStackWorkAfterAHeadlessRestart)
{
    // Declared before the shell, so it is destroyed after it and the program's home outlives the
    // program.
    editor_test::ScopedProgramHome home;
    std::unique_ptr<CApplicationShell> shell;
    // A fatal failure inside the helper would only leave the helper; the macro ends the test here,
    // before the shell's document is dereferenced.
    ASSERT_NO_FATAL_FAILURE(editor_test::StartOnTheExample(home, shell));
    CMatrix_Document& document = *shell->Document();
    CMatrix& root = document.GetMatrix();
    CGpi* door = AddGpi(root, CGpi::kInput, kDoor, "Door");
    CGpi* mic = AddGpi(root, CGpi::kInput, kMicLive, "Mic Live");
    CGpi* lamp = AddGpi(root, CGpi::kOutput, kLamp, "Lamp");
    CGpi* red = AddGpi(root, CGpi::kOutput, kRedLight, "Red Light");
    // The example may bring modules of its own, so the test checks growth: the alarm and the stack
    // must make it this count plus two.
    const size_t modulesBefore = root.GetModules().GetCount();

    CView_ModuleTree* tree = OpenModuleTree(document);
    ASSERT_NE(tree, nullptr);
    auto* alarmPage = StartWizard<CPropertyPage_Module_Alarm>(*tree, "Alarm");
    ASSERT_NE(alarmPage, nullptr);
    alarmPage->NameEdit()->setText("Door Alarm");
    alarmPage->TriggerDrop()->SetComponent(door, 0);
    // The trigger was set from code and not by a drop, so the page's reaction is called as a step
    // of its own.
    alarmPage->OnTriggerChanged();
    alarmPage->findChild<CControl_ComponentDrop*>("1616")->SetComponent(lamp, 0);
    tree->GetOpenSheet()->resize(640, 720);
    snapshot_test::Save(*tree->GetOpenSheet(), "module_sheet_program_alarm");
    // Finish ends the sheet and the tree lets go of it, so alarmPage must not be used from here
    // on.
    ASSERT_TRUE(tree->GetOpenSheet()->OkOrFinish());
    EXPECT_EQ(tree->GetOpenSheet(), nullptr);
    EXPECT_NE(dynamic_cast<CModule_Alarm*>(tree->GetSelectedModule()), nullptr);
    editor_test::Drain();

    auto* stackPage = StartWizard<CPropertyPage_Module_PriorityStackLogic>(*tree, "PriorityStackLogic");
    ASSERT_NE(stackPage, nullptr);
    stackPage->NameEdit()->setText("On Air");
    // Column 0 takes the input and column 1 the output. The microphone contact lands above the
    // empty bottom row, which makes it row 0, so the red light dropped on row 0 joins the same
    // entry.
    ASSERT_TRUE(stackPage->DropComponents(0, 0, module_pages::kDropCopy, {mic}));
    ASSERT_TRUE(stackPage->DropComponents(0, 1, module_pages::kDropLink, {red}));
    tree->GetOpenSheet()->resize(520, 400);
    snapshot_test::Save(*tree->GetOpenSheet(), "module_sheet_program_stack_logic");
    ASSERT_TRUE(tree->GetOpenSheet()->OkOrFinish());
    editor_test::Drain();
    EXPECT_EQ(root.GetModules().GetCount(), modulesBefore + 2);
    EXPECT_TRUE(document.IsModified());
    ASSERT_TRUE(document.OnSaveDocument(document.GetPathName()));
    ASSERT_EQ(editor_test::StopProgram(shell), kExitClean);

    // The restarted program, headless, on the saved file.
    shell = editor_test::MakeProgramShell(false);
    ASSERT_TRUE(shell->InitInstance());
    ASSERT_NE(shell->Document(), nullptr);
    CMatrix_Document& running = *shell->Document();
    CMatrix& loaded = running.GetMatrix();
    // Looked up again by name, because the pointers taken above belonged to the first program's
    // document.
    auto* alarm = ModuleNamed<CModule_Alarm>(loaded, "Door Alarm");
    auto* stack = ModuleNamed<CModule_PriorityStackLogic>(loaded, "On Air");
    ASSERT_NE(alarm, nullptr);
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(alarm->GetTrigger(), GpiNamed(loaded, "Door"));
    // The microphone's entry and the bottom entry, which has no input.
    ASSERT_EQ(stack->GetEntryCount(), 2);

    // The change is queued, not carried out in place, so the effects are awaited with PumpUntil
    // instead of being read at once.
    ASSERT_TRUE(QueueGpiChange(nullptr, eeGpiTable_Inputs, kDoor, 1, "Test", 0));
    EXPECT_TRUE(PumpUntil([&] { return alarm->GetSignalledState() == 1; })) << "the door contact signals the alarm";
    EXPECT_TRUE(PumpUntil([&] { return Output(running, kLamp); })) << "the alarm lights its lamp";

    // Still off after the door contact, which shows that the stack ignores that input and gives
    // the next check its meaning.
    EXPECT_FALSE(Output(running, kRedLight));
    ASSERT_TRUE(QueueGpiChange(nullptr, eeGpiTable_Inputs, kMicLive, 1, "Test", 0));
    EXPECT_TRUE(PumpUntil([&] { return Output(running, kRedLight); })) << "the stack switches its red light";
    EXPECT_EQ(stack->GetCurrentGpo(), GpiNamed(loaded, "Red Light"));
    ASSERT_TRUE(QueueGpiChange(nullptr, eeGpiTable_Inputs, kMicLive, 0, "Test", 0));
    EXPECT_TRUE(PumpUntil([&] { return !Output(running, kRedLight); })) << "and off again";
    EXPECT_EQ(editor_test::StopProgram(shell), kExitClean);
}

/// Every kind with a page, made once through the module tree's wizard (a PNG of each page),
/// saved, and the saved file loaded by the restarted program: each module is back, of its kind.
TEST(ModuleSheetProgram, OneModuleOfEachKindFromTheWizardSavesAndReloads)
{
    editor_test::ScopedProgramHome home;
    std::unique_ptr<CApplicationShell> shell;
    ASSERT_NO_FATAL_FAILURE(editor_test::StartOnTheExample(home, shell));
    CMatrix_Document& document = *shell->Document();
    CMatrix& root = document.GetMatrix();
    const size_t modulesBefore = root.GetModules().GetCount();
    CView_ModuleTree* tree = OpenModuleTree(document);
    ASSERT_NE(tree, nullptr);

    // Name and class are kept instead of module pointers, which would not survive the restart. The
    // class pointers can be compared later because both shells run in this one process.
    std::vector<std::pair<std::string, const CRuntimeClass*>> made;
    for (const module_pages::SModuleKindChoice& kind : module_pages::ModuleKindChoices())
    {
        // A kind without a page cannot be selected, so the wizard could not get past its first
        // page.
        if (!kind.hasPage)
            continue;
        SCOPED_TRACE(kind.text);
        auto* page = StartWizard<CModuleKindPage>(*tree, kind.text);
        ASSERT_NE(page, nullptr);
        const std::string name = "Program " + kind.text;
        page->NameEdit()->setText(QString::fromStdString(name));
        tree->GetOpenSheet()->resize(700, 760);
        const std::string png = snapshot_test::Save(*tree->GetOpenSheet(), "module_sheet_program_page_" + kind.text);
        EXPECT_FALSE(png.empty());
        ASSERT_TRUE(tree->GetOpenSheet()->OkOrFinish());
        EXPECT_EQ(tree->GetOpenSheet(), nullptr);
        ASSERT_NE(tree->GetSelectedModule(), nullptr);
        EXPECT_EQ(tree->GetSelectedModule()->GetRuntimeClass(), kind.module) << "the tree selects the new module";
        editor_test::Drain();
        made.emplace_back(name, kind.module);
    }
    // Compares with the page table, so a kind that has a page but was skipped or left out of the
    // tree's choices is noticed.
    ASSERT_EQ(made.size(), module_pages::KindPages().size()) << "every kind of the table is offered";
    EXPECT_EQ(root.GetModules().GetCount(), modulesBefore + made.size());
    ASSERT_TRUE(document.OnSaveDocument(document.GetPathName()));
    ASSERT_EQ(editor_test::StopProgram(shell), kExitClean);

    shell = editor_test::MakeProgramShell(false);
    ASSERT_TRUE(shell->InitInstance());
    ASSERT_NE(shell->Document(), nullptr) << "the saved configuration loads";
    CMatrix& loaded = shell->Document()->GetMatrix();
    EXPECT_EQ(loaded.GetModules().GetCount(), modulesBefore + made.size());
    for (const auto& [name, cls] : made)
    {
        // Searched as the base class on purpose: a module that came back as the wrong kind is
        // still found by its name, and the class comparison below then reports it.
        const CModule* module = ModuleNamed<CModule>(loaded, name);
        ASSERT_NE(module, nullptr) << name;
        EXPECT_EQ(module->GetRuntimeClass(), cls) << name;
    }
    EXPECT_EQ(editor_test::StopProgram(shell), kExitClean);
}

}  // namespace module_sheet_program_test
