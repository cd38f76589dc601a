// A configuration whose panel key holds a script nested beyond the interpreter's bound, through
// the real start-up: the program starts, says "DAS: Compile Failed: ..." for that key, and the
// other keys of the panel still work.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/example_studio.h"
#include "app/startup.h"
#include "core/test_support.h"
#include "document/matrix_document.h"
#include "model/signal.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/runtime/panel_context.h"
#include "panels/script/das_lexer.h"
#include "studio_test_support.h"

namespace das_script_startup_test {

constexpr int32_t kScriptedSlot = example_studio::kPanelSourceKeys + 7;

/// Gives Studio A's last source key the script `script` in the saved configuration.
bool SetKeyScript(const std::filesystem::path& dataRoot, const std::filesystem::path& file, const std::string& script)
{
    CMatrix_Document::SOptions options;
    options.dataRoot = dataRoot;
    CMatrix_Document document(options);
    if (!document.OnOpenDocument(file))
        return false;
    CPanel* panel = FindPanelOwningNumber(document.GetMatrix(), example_studio::kPanelNumber);
    if (!panel || !panel->GetItem(kScriptedSlot))
        return false;
    CPanel_Button* key = panel->GetItem(kScriptedSlot)->GetOrCreateKey(0);
    key->SetFunction(eeKey_Control);
    key->SetAttachedComponent(nullptr);
    key->SetScriptText(script);
    const bool saved = document.SaveToFile(file);
    document.OnCloseDocument();
    return saved;
}

TEST(DasScriptStartup, AKeyScriptOf30000OpenParenthesesIsACompileFailureAndTheProgramRuns)
{
    studio_test::StudioRun run;
    example_studio::SResult generated;
    ASSERT_TRUE(run.WriteExample(app_test::FreePortExampleOptions(), generated));
    ASSERT_TRUE(SetKeyScript(run.DataRoot(), generated.configuration, std::string(30'000, '(')));

    test_support::TraceCapture trace;
    ASSERT_TRUE(run.Start()) << run.StatusText();
    CPanel* panel = FindPanelOwningNumber(run.Root(), example_studio::kPanelNumber);
    ASSERT_NE(panel, nullptr);
    CPanel_Context* context = panel->PeekContext();
    ASSERT_NE(context, nullptr);
    CPanel_Button* key = panel->GetItem(kScriptedSlot)->GetOrCreateKey(0);
    ASSERT_EQ(key->GetScriptText().size(), 30'000u) << "the script was saved with the configuration";

    // Shown keys ran their scripts at the start; a press runs it in any case.
    context->OnKeyEvent(static_cast<uint32_t>(kScriptedSlot), 0, false, "Test 001/001");
    context->OnKeyEvent(static_cast<uint32_t>(kScriptedSlot), 1, false, "Test 001/001");
    ASSERT_TRUE(studio_test::WaitFor([&] { return trace.Text().find("DAS: Compile Failed: ") != std::string::npos; }));
    EXPECT_NE(trace.Text().find("Expression nested too deeply!"), std::string::npos) << trace.Text().substr(0, 4000);
    ASSERT_NE(key->GetCompiledScript(), nullptr);
    EXPECT_TRUE(key->GetCompiledScript()->HasFailed());

    // The panel's other keys still select: a source key, then the target key of Out 03.
    for (const uint32_t slot : {static_cast<uint32_t>(example_studio::kPanelSourceKeys + 2), 6u})
    {
        context->OnKeyEvent(slot, 0, false, "Test 001/001");
        context->OnKeyEvent(slot, 1, false, "Test 001/001");
    }
    ASSERT_NE(context->GetTarget(0), nullptr) << "a target key still selects after the failed script";
    EXPECT_EQ(context->GetTarget(0)->GetName(), "Video Out 03");
    EXPECT_EQ(run.Stop(), kExitClean);
}

}  // namespace das_script_startup_test
