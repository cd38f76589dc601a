/*
 * Checks the repeated-extension rule twice: on bare strings, and through DoModal with a runner
 * that stands in for the user by selecting a name and returning the answer.
 */
#include "app/editor/file_dialog.h"

#include <gtest/gtest.h>

#include "app/editor/editor_test_support.h"

namespace file_dialog_test {

TEST(ExtensionAwareFileDialog, RepeatedPresetExtensionIsRemoved)
{
    struct Case
    {
        const char* typed;
        const char* accepted;
    };
    // The last entries are the edges: a name made of nothing but extensions keeps one, and
    // "a.zqx.preset.zqx" has 16 characters, too few for two copies, so it stays whole.
    const Case cases[] = {
        {"Studio A.preset.zqx.preset.zqx", "Studio A.preset.zqx"},
        {"X.PRESET.ZQX.preset.zqx", "X.PRESET.ZQX"},
        {"Y.preset.zqx.preset.zqx.preset.zqx", "Y.preset.zqx"},
        {"Studio A.preset.zqx", "Studio A.preset.zqx"},
        {"tags.txt", "tags.txt"},
        {".preset.zqx.preset.zqx", ".preset.zqx"},
        {"a.zqx.preset.zqx", "a.zqx.preset.zqx"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CFileDialog_ExtentionAware::RemoveRepeatedPresetExtension(c.typed), c.accepted) << c.typed;
}

TEST(ExtensionAwareFileDialog, ConfirmedNameIsFixedCancelGivesTwoAndItRunsAgain)
{
    // Qt needs the application object before any widget is built.
    editor_test::App();
    test_support::TempFolder folder;
    std::string typed;
    bool confirm = true;
    // The locals are captured by reference, so changing typed or confirm steers the next run
    // without setting a new runner.
    CFileDialog_ExtentionAware::SetRunner([&](QFileDialog& dialog) {
        EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
        dialog.selectFile(QString::fromStdString((folder.Path() / typed).string()));
        return confirm;
    });
    CFileDialog_ExtentionAware dialog(false, "txt", "", "Text (*.txt)", nullptr);
    typed = "Studio A.preset.zqx.preset.zqx";
    ASSERT_EQ(dialog.DoModal(), CFileDialog_ExtentionAware::kOk);
    EXPECT_EQ(dialog.GetPathName(), (folder.Path() / "Studio A.preset.zqx").string());
    // The runner still selects a name, so the cancel result comes from its answer alone.
    confirm = false;
    EXPECT_EQ(dialog.DoModal(), CFileDialog_ExtentionAware::kCancel);
    confirm = true;
    typed = "tags.txt";
    EXPECT_EQ(dialog.DoModal(), CFileDialog_ExtentionAware::kOk);  // a second run works
    EXPECT_EQ(dialog.GetPathName(), (folder.Path() / "tags.txt").string());
    // The runner outlives this test in a static and refers to its locals, so it is cleared before
    // they go.
    CFileDialog_ExtentionAware::SetRunner(nullptr);
}

}  // namespace file_dialog_test
