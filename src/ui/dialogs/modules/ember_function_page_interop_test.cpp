// The Ember+ function page in the running program against an outside Ember+ provider (the npm
// package node-emberplus run by tests/interop/ember_provider.js): the example studio with a
// "Gadget-Connector" connection to the provider, whose function Sum takes two integers. The
// connector discovers the function; the module tree's wizard makes an Ember+ function module,
// the function parameter dropped on its "Function" field lists one row per argument, values are
// typed into them, and the configuration is saved. The program restarted headless on that file
// invokes the module when a client of its own tree sets "invoke", and the provider receives the
// two values as integers.

#include "ui/dialogs/modules/module_list_pages.h"

#include <gtest/gtest.h>

#include <QTableWidget>

#include <deque>
#include <memory>
#include <string>

#include "app/editor/editor_document.h"
#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/floating_wnd.h"
#include "document/matrix_document.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "gadgets/reflect_test_support.h"
#include "model/matrix.h"
#include "modules/ember_function.h"
#include "ui/controls/component_drop.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/modules/module_sheet.h"
#include "ui/views/ember_provider_program_test_support.h"
#include "ui/views/module_tree_view.h"
#include "ui/views/view.h"

namespace ember_function_page_interop_test {

using editor_test::PumpUntil;
using ember_provider_program::WaitForLine;

constexpr uint32_t kModulesWindow = 23851;
constexpr char kConnectionName[] = "Provider";

CModule_EmberPlusFunction* FunctionModuleNamed(CMatrix& root, const std::string& name)
{
    for (CMatrix_Component* component : root.GetModules())
        if (auto* module = dynamic_cast<CModule_EmberPlusFunction*>(component); module && module->GetName() == name)
            return module;
    return nullptr;
}

class EmberFunctionPageInteropTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        editor_test::StopProgram(m_Shell);
        m_Provider.WriteLine("stop");
    }

    test_support::ChildProcess m_Provider = ember_provider_program::StartProvider();
    editor_test::ScopedProgramHome m_Home;
    std::unique_ptr<CApplicationShell> m_Shell;
};

TEST_F(EmberFunctionPageInteropTest, AProvidersFunctionDroppedOnThePageIsSavedAndInvokedWithTypedValues)
{
    ASSERT_TRUE(m_Provider.IsRunning());
    const std::string port = ember_provider_program::ProviderPort(m_Provider);
    ASSERT_FALSE(port.empty()) << "npm ci or node failed";
    ASSERT_NO_FATAL_FAILURE(
        ember_provider_program::StartOnTheExampleWithProvider(m_Home, m_Shell, kConnectionName, port));
    CMatrix_Document& document = *m_Shell->Document();
    CMatrix& root = document.GetMatrix();

    // The connector discovers the function: the node's directory, as expanding it asks for.
    CGadget* studio = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        CGadget* provider = GetRootGadget(root)->FindChildByIdentifier(kConnectionName);
        studio = provider ? provider->FindChildByIdentifier("Studio") : nullptr;
        return studio != nullptr;
    })) << "the provider's tree did not arrive";
    studio->RequestDirectory();
    CGadget_Parameter* sum = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        sum = studio->FindParameterByName("Sum");
        return sum && sum->GetFunctionDeclaration();
    })) << "the provider's function as a parameter";

    // The module tree's wizard, the Ember+ function's page, the function dropped on "Function".
    ASSERT_TRUE(GetEditorDocument().OnCommand(kModulesWindow));
    CView_ModuleTree* tree = editor_test::NewestView<CView_ModuleTree>(&document);
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(tree->GetParentFrame()->OnCommand(module_tree_command::kCreate));
    CPropertySheet_Module* sheet = tree->GetOpenSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->SelectPage().SelectKind("EmberPlusFunction"));
    ASSERT_TRUE(sheet->Next());
    auto* page = dynamic_cast<CPropertyPage_Module_EmberPlusFunction*>(sheet->KindPage());
    ASSERT_NE(page, nullptr);
    std::deque<SDraggedComponent> dragged{{sum, 0}};
    ASSERT_TRUE(page->FunctionField()->OnDrop(dragged));
    editor_test::Drain();  // the field reports the change from the event loop
    EXPECT_EQ(page->FunctionField()->GetComponent(), sum);
    EXPECT_EQ(page->NameEdit()->text(), "Sum") << "the module is named after the function";
    QTableWidget* rows = page->List();
    ASSERT_EQ(rows->rowCount(), 2) << "one row per argument";
    EXPECT_EQ(rows->item(0, 0)->text(), "Left");
    EXPECT_EQ(rows->item(1, 0)->text(), "Right");
    rows->item(0, 1)->setText("7");
    rows->item(1, 1)->setText("-3");
    sheet->resize(640, 520);
    editor_test::Drain();
    snapshot_test::Save(*sheet, "ember_function_page_provider");
    ASSERT_TRUE(sheet->OkOrFinish());
    editor_test::Drain();

    CModule_EmberPlusFunction* made = FunctionModuleNamed(root, "Sum");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetFunction(), sum);
    const std::vector<CModule_EmberPlusFunction::SArgument> arguments = made->GetArguments();
    ASSERT_EQ(arguments.size(), 2u);
    EXPECT_EQ(arguments[0].type, CModule_EmberPlusFunction::eeInteger);
    EXPECT_EQ(arguments[1].type, CModule_EmberPlusFunction::eeInteger);
    ASSERT_TRUE(document.OnSaveDocument(document.GetPathName()));
    ASSERT_EQ(editor_test::StopProgram(m_Shell), kExitClean);

    // The program restarted headless on the saved file: the module is back with its function and
    // values, and an invocation through the own tree reaches the provider as two integers.
    m_Shell = editor_test::MakeProgramShell(false);
    ASSERT_TRUE(m_Shell->InitInstance());
    ASSERT_NE(m_Shell->Document(), nullptr);
    CMatrix& loaded = m_Shell->Document()->GetMatrix();
    CModule_EmberPlusFunction* module = FunctionModuleNamed(loaded, "Sum");
    ASSERT_NE(module, nullptr) << "the saved module";
    ASSERT_NE(module->GetFunction(), nullptr) << "with its function";
    EXPECT_EQ(module->GetFunction()->GetName(), "Sum");
    ASSERT_TRUE(PumpUntil([&] { return module->GetFunction()->IsOnline(); })) << "the provider's function online again";
    reflect_test::InvokeModule(*module);
    EXPECT_EQ(WaitForLine(m_Provider, "sum"), "sum [7,-3]");
}

}  // namespace ember_function_page_interop_test
