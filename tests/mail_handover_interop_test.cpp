// The archive the mail program is handed, read by Debian's unzip: the example studio's
// configuration (opened, not running, so that two saves give the same bytes) is sent to the
// "xdg-email" first on the search path (a stand-in that keeps a copy of the attachment);
// "unzip -t" accepts the copy and the file it holds is the configuration as the document saves
// it, byte for byte.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "app/example_studio.h"
#include "core/test_support.h"
#include "document/document_test_support.h"
#include "document/mail_program_test_support.h"
#include "document/matrix_document.h"

namespace mail_handover_interop_test {

TEST(MailHandoverInterop, UnzipReadsTheAttachedArchiveAsTheSavedConfiguration)
{
    if (!std::filesystem::exists("/usr/bin/unzip"))
        GTEST_SKIP() << "unzip is installed by scripts/install-deps.sh";
    document_test::TempFolder folder;
    example_studio::SResult generated;
    std::string error;
    ASSERT_TRUE(example_studio::BuildExampleStudio(folder / "data", example_studio::SOptions{}, generated, error)) << error;
    CMatrix_Document document(document_test::OptionsFor(folder / "data"));
    ASSERT_TRUE(document.OnOpenDocument(generated.configuration));

    mail_program_test::ScopedMailProgram mailer;
    const std::filesystem::path program = CMatrix_Document::FindMailProgram();
    ASSERT_EQ(program, mailer.Program());
    ASSERT_TRUE(document.SendConfigurationByMail(program));
    ASSERT_EQ(mailer.Calls(), 1u);
    const std::filesystem::path attachment = mailer.Attachment();
    ASSERT_TRUE(std::filesystem::is_regular_file(attachment));

    int status = -1;
    const std::string tested = test_support::RunProgram({"/usr/bin/unzip", "-t", attachment.string()}, status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tested;
    const std::string listed = test_support::RunProgram({"/usr/bin/unzip", "-Z1", attachment.string()}, status);
    EXPECT_EQ(listed, std::string(example_studio::kConfigurationFileName) + "\n");
    const std::string extracted = test_support::RunProgram(
        {"/usr/bin/unzip", "-p", attachment.string(), example_studio::kConfigurationFileName}, status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The same document saved again right away: the bytes the archive carries.
    ASSERT_TRUE(document.SaveToFile(folder / "again.zez"));
    const std::string saved = document_test::ReadAll(folder / "again.zez");
    EXPECT_EQ(extracted.size(), saved.size());
    EXPECT_TRUE(extracted == saved) << "the unpacked configuration differs from the saved one";
    document.OnCloseDocument();
}

}  // namespace mail_handover_interop_test
