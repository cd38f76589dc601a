// Panel key scripts under mutated text: each compiles or fails with a compile error, runs in its
// panel's context without a crash or a sanitizer report, and the key takes a good script again
// afterwards.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "panels/script/das_test_support.h"

namespace das_script_fuzz_test {

class DasScriptFuzz : public das_test::ScriptFixture
{
};

TEST_F(DasScriptFuzz, KeyScriptsCompileOrFailAndRunWithoutACrash)
{
    std::vector<std::string> seeds = {
        "Target = SelectedTarget\nSource = SelectedSource",
        "if (SelectedTarget.Connected is Locked)\nr = SR1\nelseif (Not Attached == 5)\nr = SR2\nelse\nr = null\nendif\nr",
        "x = (SelectedSource and (SR1 or SR2)) == SelectedTarget\nSelectedTargets Contains SR1 >> SR2",
        "Attached.Pool(SR1 : 'Key').Bound // note\nxConnect = true\nVisibility = Attached >= 3.5E+1",
        "Target = SelectedTargets\nSource = Current.Follow = 0x1F\nActivate = Attached\nTrigger = 1",
        std::string(300, '(') + "SR1" + std::string(300, ')'),
        "a and b or c and d and e == f != g < 1 <= 2 > 3 >= 4 && h || i",
    };
    test_support::TraceCapture trace;  // keeps the scripts' traces out of the test's output
    fuzz::Run("das", seeds, fuzz::Iterations(4'000), 0xDA5, [&](const std::string& input) {
        CPanel_Button* key = SetKey(m_Panel, 5, eeKey_Control, m_Node);
        (void)Run(key, input);
        ASSERT_NE(key->GetCompiledScript(), nullptr);
        EXPECT_EQ(Show(Run(key, "SelectedTarget")), "Out 3") << "the key took no good script after the damage";
    });
}

}  // namespace das_script_fuzz_test
