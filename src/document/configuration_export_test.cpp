#include "document/matrix_document.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/example_studio.h"
#include "core/test_support.h"
#include "document/document_messages.h"
#include "document/document_test_support.h"
#include "document/mail_program_test_support.h"
#include "model/model_test_support.h"

namespace configuration_export_test {
namespace {

// Shared by the whole program because the sink is a plain function; the fixture's constructor
// empties it, and a test that loops over cases has to clear it itself.
std::vector<std::string> g_Messages;
void CaptureMessage(const std::string& text, EDocumentMessageIcon) { g_Messages.push_back(text); }

/// The files in `folder`, by name.
std::vector<std::string> FilesIn(const std::filesystem::path& folder)
{
    // A folder that cannot be opened gives an empty list through the error code, so an empty
    // result alone does not prove that the folder exists. Directory order is unspecified, hence
    // the sort.
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

/// Standard output of the program (no shell) and its exit code (-1 when it did not exit).
std::pair<std::string, int> RunTool(const std::vector<std::string>& arguments)
{
    int status = -1;
    std::string output = test_support::RunProgram(arguments, status);
    // The -1 check comes first because WIFEXITED may only judge a real wait status, and -1 is the
    // value left when none was stored.
    return {output, status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

class ConfigurationExportTest : public ::testing::Test
{
protected:
    // m_PreviousSink is the last member, so the capture starts only after the folder, the
    // environment and the services are in place. The destructor's body puts the old sink back
    // before those members go.
    ConfigurationExportTest() : m_PreviousSink(SetDocumentMessageSink(&CaptureMessage))
    {
        g_Messages.clear();
        // TMPDIR already names this folder, but it must also exist: temp_directory_path fails on a
        // missing folder, the export would fall back to /tmp, and the leftover checks would look
        // in the wrong place.
        std::filesystem::create_directories(m_Folder / "tmp");
    }
    ~ConfigurationExportTest() override { SetDocumentMessageSink(m_PreviousSink); }

    /// A document loaded from `name` in the test's folder.
    std::unique_ptr<CMatrix_Document> Saved(const std::string& name)
    {
        // One document writes the file and a second one opens it, so the returned document takes
        // its title from a path and not from the unsaved default.
        CMatrix_Document writer(document_test::OptionsFor(m_Folder / "data"));
        example_studio::AddSignal(writer.GetMatrix(), "Cam 1");
        EXPECT_TRUE(writer.SaveToFile(m_Folder / name));
        auto document = std::make_unique<CMatrix_Document>(document_test::OptionsFor(m_Folder / "data"));
        EXPECT_TRUE(document->OnOpenDocument(m_Folder / name));
        return document;
    }

    // Must stay ahead of m_Temporary and m_Services, since members are built in declaration order
    // and m_Temporary's initializer reads this path.
    document_test::TempFolder m_Folder;
    test_support::ScopedEnv m_Temporary{"TMPDIR", (m_Folder / "tmp").string()};
    model_test::ScopedInstall<CMatrix_DocumentServices, &SetDocumentServices> m_Services{
        document_test::QuietServices()};
    DocumentMessageSink m_PreviousSink;
};

TEST_F(ConfigurationExportTest, TheArchiveIsNamedAfterTheConfiguration)
{
    struct Case
    {
        const char* file;  // null: never saved
        const char* title;
        const char* archive;
    };
    // Each ".zez" is replaced, so "Old.zez.zez" gives "Old.zip.zip"; "Studio.cfg" has none and
    // gets ".zip" appended. The unsaved document falls back to "Matrix1" plus the extension.
    const Case cases[] = {
        {"Studio.zez", "Studio.zez", "Studio.zip"},
        {nullptr, "Matrix1.zez", "Matrix1.zip"},
        {"Old.zez.zez", "Old.zez.zez", "Old.zip.zip"},
        {"Studio.cfg", "Studio.cfg", "Studio.cfg.zip"},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<CMatrix_Document> document =
            c.file ? Saved(c.file) : std::make_unique<CMatrix_Document>(document_test::OptionsFor(m_Folder / "data"));
        EXPECT_EQ(document->GetAttachmentTitle(), c.title);
        EXPECT_EQ(document->GetArchiveName(), c.archive);
        // "Exports" does not end in ".zip", so it is taken as a folder, and the first case also
        // has the export create it.
        const std::filesystem::path archive = document->OnSendConfiguration(m_Folder / "Exports");
        EXPECT_EQ(archive, m_Folder / "Exports" / c.archive) << c.title;
        EXPECT_TRUE(std::filesystem::is_regular_file(archive)) << c.title;
    }
    // A path that names a file takes the archive as it is.
    std::unique_ptr<CMatrix_Document> document = Saved("Studio.zez");
    EXPECT_EQ(document->OnSendConfiguration(m_Folder / "Elsewhere" / "mine.zip"), m_Folder / "Elsewhere" / "mine.zip");
    EXPECT_TRUE(FilesIn(m_Folder / "tmp").empty()) << "temporary files left";
}

TEST_F(ConfigurationExportTest, SendingKeepsTheRevisionAndTheModifiedFlag)
{
    std::unique_ptr<CMatrix_Document> document = Saved("Studio.zez");
    // Both values are needed: false catches a send that sets the flag, true catches one that
    // clears it the way a save may.
    for (const bool modified : {false, true})
    {
        document->SetModifiedFlag(modified);
        const uint32_t revision = document->GetRevision();
        ASSERT_FALSE(document->OnSendConfiguration(m_Folder / "Exports").empty());
        EXPECT_EQ(document->IsModified(), modified);
        EXPECT_EQ(document->GetRevision(), revision);
    }
}

TEST_F(ConfigurationExportTest, AFailedArchiveSaysSoAndLeavesNothingBehind)
{
    std::unique_ptr<CMatrix_Document> document = Saved("Studio.zez");
    document->SetModifiedFlag(true);
    // A file stands where the folder should be.
    ASSERT_FALSE(platform::WriteFileAtomic(m_Folder / "Blocked", "x"));
    // Creating the parent folder fails only after the configuration has been written to its
    // temporary file, so the empty "tmp" below proves the cleanup on this path, and the flag
    // checked there must have survived that write.
    EXPECT_TRUE(document->OnSendConfiguration(m_Folder / "Blocked" / "Studio.zip").empty());
    // Exactly one message: a failure must not be reported a second time on the way out.
    ASSERT_EQ(g_Messages.size(), 1u);
    EXPECT_NE(g_Messages[0].find("Failed to create zip archive"), std::string::npos);
    EXPECT_TRUE(document->IsModified());
    EXPECT_TRUE(FilesIn(m_Folder / "tmp").empty());
}

// Debian's unzip accepts the archive and gives back the saved configuration byte for byte.
TEST_F(ConfigurationExportTest, UnzipGivesBackTheSavedFile)
{
    if (!std::filesystem::exists("/usr/bin/unzip"))
        GTEST_SKIP() << "unzip is installed by scripts/install-deps.sh";
    std::unique_ptr<CMatrix_Document> document = Saved("Studio.zez");
    const std::filesystem::path archive = document->OnSendConfiguration(m_Folder / "Exports");
    ASSERT_FALSE(archive.empty());
    const auto [tested, testStatus] = RunTool({"/usr/bin/unzip", "-t", archive.string()});
    EXPECT_EQ(testStatus, 0) << tested;
    EXPECT_NE(tested.find("Studio.zez"), std::string::npos) << tested;
    const auto [listed, listStatus] = RunTool({"/usr/bin/unzip", "-Z1", archive.string()});
    // -Z1 prints one entry name per line, so equality also proves that the archive holds a single
    // file without a folder part.
    EXPECT_EQ(listed, "Studio.zez\n");

    // The reference is saved after the export, so the comparison relies on an unchanged document
    // giving the same bytes on each save.
    ASSERT_TRUE(document->SaveToFile(m_Folder / "again.zez"));
    const std::string saved = document_test::ReadAll(m_Folder / "again.zez");
    const auto [extracted, extractStatus] = RunTool({"/usr/bin/unzip", "-p", archive.string(), "Studio.zez"});
    EXPECT_EQ(extractStatus, 0);
    EXPECT_EQ(extracted.size(), saved.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print both files; the size check
    // above gives the first hint.
    EXPECT_TRUE(extracted == saved) << "the extracted file differs from the saved one";
}


/// Whether anything the hand-over made is left in the temporary folder (the stand-in's own
/// folder aside).
bool LeftBehind(const std::filesystem::path& folder)
{
    // These prefixes repeat the mkstemp and mkdtemp patterns of the export code and must change
    // together with them, or leftovers would go unnoticed.
    for (const std::string& name : FilesIn(folder))
        if (name.starts_with("afx") || name.starts_with("morvantis-mail-"))
            return true;
    return false;
}

// The mail program gets the archive's name as the subject and the archive as the attachment, as
// separate arguments; whatever it answers, the temporary archive goes and the configuration stays
// as it was, and a failure says "Send Mail error" with the reason.
TEST_F(ConfigurationExportTest, TheMailProgramGetsTheArchiveAndTheArchiveGoesAfterwards)
{
    const struct
    {
        int exitCode;
        bool sent;
    } cases[] = {{0, true}, {4, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.exitCode);
        g_Messages.clear();
        // The name holds spaces, quotes and a command substitution, so any shell on the way would
        // split it or create "pwned" in the working directory.
        auto document = Saved("Studio $(touch pwned) 'A'.zez");
        // Reusing c.sent covers both flag values over the two cases: modified when the mail
        // succeeds, unmodified when it fails.
        document->SetModifiedFlag(c.sent);
        mail_program_test::ScopedMailProgram mailer(c.exitCode);
        ASSERT_EQ(CMatrix_Document::FindMailProgram(), mailer.Program());
        EXPECT_EQ(document->SendConfigurationByMail(mailer.Program()), c.sent);
        ASSERT_EQ(mailer.Calls(), 1u);
        const std::vector<std::string> arguments = mailer.Arguments();
        // The export passes five entries, but the first is the program's own name, which is not
        // counted here.
        ASSERT_EQ(arguments.size(), 4u);
        EXPECT_EQ(arguments[0], "--subject");
        EXPECT_EQ(arguments[1], "Studio $(touch pwned) 'A'.zip");
        EXPECT_EQ(arguments[2], "--attach");
        EXPECT_EQ(std::filesystem::path(arguments[3]).filename(), arguments[1]);
        EXPECT_TRUE(std::filesystem::is_regular_file(mailer.Attachment())) << "the attachment existed during the call";
        EXPECT_FALSE(std::filesystem::exists(arguments[3])) << "the temporary archive is removed";
        EXPECT_FALSE(LeftBehind(m_Folder / "tmp"));
        EXPECT_FALSE(std::filesystem::exists("pwned")) << "a shell read the name";
        EXPECT_EQ(document->IsModified(), c.sent);
        const bool reported = std::any_of(g_Messages.begin(), g_Messages.end(), [](const std::string& text) {
            return text.starts_with("Send Mail error: ") && text.find("exit code 4") != std::string::npos;
        });
        // Checks both directions: exit code 4 must be reported with its reason, and a successful
        // hand-over must not produce that message.
        EXPECT_EQ(reported, !c.sent);
    }
}

// Only a program in an absolute folder of the search path counts; none leaves the save-as form.
TEST_F(ConfigurationExportTest, TheMailProgramIsLookedUpInAbsoluteFoldersOfThePath)
{
    mail_program_test::ScopedMailProgram mailer;
    const std::string folder = mailer.Program().parent_path().string();
    // An unusable folder ahead of the right one is skipped, while an empty path, a relative folder
    // and "." find nothing.
    const struct
    {
        std::string path;
        bool found;
    } cases[] = {{folder, true}, {"/nonexistent:" + folder, true}, {"", false}, {"/nonexistent", false},
                 {"relative/bin:.", false}};
    for (const auto& c : cases)
    {
        // Replaces the whole search path for one case, so a mail program installed on the machine
        // cannot be found instead.
        test_support::ScopedEnv path("PATH", c.path);
        EXPECT_EQ(CMatrix_Document::FindMailProgram().empty(), !c.found) << c.path;
    }
    // The file stays in place and only loses its execute permission, so the lookup has to check
    // more than existence.
    std::filesystem::permissions(mailer.Program(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    test_support::ScopedEnv path("PATH", folder);
    EXPECT_TRUE(CMatrix_Document::FindMailProgram().empty()) << "not executable";
}

}  // namespace
}  // namespace configuration_export_test
