/*
 * Pins the registration from three sides: the exact bytes built from a document string, what
 * reaches the disk below a data home, and what the application traces when that fails. The
 * building tests are pure string comparisons. The writing tests share a fixture whose data home
 * lies in a temporary folder and whose runner records command lines instead of starting a program,
 * so the real MIME database is not touched. Two application tests close the file, one of them
 * redirecting the data home through the environment.
 */
#include "app/shell_registration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "app/application.h"
#include "core/test_support.h"
#include "platform/file_util.h"

namespace shell_registration_test {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The main template's document string as the editor holds it.
constexpr char kDocumentString[] = "Morvantis\nMorvantis\nMorvantis\nMorvantis (*.zez)\n.zez\nMorvantis.Document\nMorvantis";

std::string ReadAll(const fs::path& file)
{
    std::string bytes;
    // A true result is an error. EXPECT rather than ASSERT, because a fatal assertion cannot be
    // used in a function that returns a value.
    EXPECT_FALSE(platform::ReadFileBytes(file, bytes, 1u << 20)) << file;
    return bytes;
}

// The names are spelled out here instead of taken from the header's constants, so a changed
// constant fails the tests.
fs::path PackageOf(const fs::path& home) { return home / "mime" / "packages" / "morvantis.xml"; }
fs::path EntryOf(const fs::path& home) { return home / "applications" / "morvantis.desktop"; }

TEST(ShellRegistrationFiles, TheTypeAndTheDesktopEntryComeFromTheDocumentString)
{
    const std::optional<shell_registration::SFiles> files =
        shell_registration::BuildFiles(kDocumentString, "Morvantis", "/opt/morvantis/bin/morvantis");
    ASSERT_TRUE(files);
    // Compared whole, since a single differing byte makes the next start rewrite the file. Part
    // five, ".zez", becomes the glob "*.zez" and part seven the comment; part six,
    // "Morvantis.Document", appears in neither file.
    EXPECT_EQ(files->mimePackage,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
              "  <mime-type type=\"application/x-morvantis-configuration\">\n"
              "    <comment>Morvantis</comment>\n"
              "    <glob pattern=\"*.zez\"/>\n"
              "  </mime-type>\n"
              "</mime-info>\n");
    EXPECT_EQ(files->desktopEntry,
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Morvantis\n"
              "Exec=/opt/morvantis/bin/morvantis %f\n"
              "MimeType=application/x-morvantis-configuration;\n"
              "Terminal=false\n");
}

TEST(ShellRegistrationFiles, NothingIsRegisteredWithoutAFileTypeIdentifier)
{
    // In turn: part six empty, only five parts, no text at all, and a title alone. A missing part
    // counts like an empty one.
    for (const char* documentString : {"Morvantis\nMorvantis\nMorvantis\nMorvantis (*.zez)\n.zez\n\nMorvantis",
                                       "Morvantis\nMorvantis\nMorvantis\nMorvantis (*.zez)\n.zez", "", "Morvantis"})
        EXPECT_FALSE(shell_registration::BuildFiles(documentString, "Morvantis", "/usr/bin/morvantis"))
            << documentString;
}

TEST(ShellRegistrationFiles, TheFileTypeNameIsEscapedInTheMimePackage)
{
    // The parts all differ here, so the comment can only have come from the seventh.
    const auto files = shell_registration::BuildFiles("T\nD\nN\nF\n.zez\nMy.Type\nA <b> & \"c\"", "Morvantis", "/m");
    ASSERT_TRUE(files);
    EXPECT_THAT(files->mimePackage, HasSubstr("<comment>A &lt;b&gt; &amp; &quot;c&quot;</comment>"));
}

TEST(ShellRegistrationFiles, TheProgramPathIsQuotedAsTheExecKeyWants)
{
    // Two escapes stack up: the single backslash in "/opt/a\b" becomes two inside the quotes, then
    // four through the key's string escape. A '%' is doubled but does not by itself call for
    // quotes.
    const struct
    {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/bin/morvantis", "/usr/bin/morvantis"},
        {"/opt/my tools/morvantis", "\"/opt/my tools/morvantis\""},
        {"/opt/100%/morvantis", "/opt/100%%/morvantis"},
        // A reserved '$' is escaped inside the quotes, and the key's string escape doubles the
        // backslash that does it.
        {"/opt/$x/morvantis", "\"/opt/\\\\$x/morvantis\""},
        {"/opt/a\"b/morvantis", "\"/opt/a\\\\\"b/morvantis\""},
        {"/opt/a\\b/morvantis", "\"/opt/a\\\\\\\\b/morvantis\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell_registration::ExecArgument(c.path), c.exec) << c.path;
}

class ShellRegistrationWrite : public ::testing::Test
{
protected:
    shell_registration::SResult Write()
    {
        // Dereferenced unchecked: kDocumentString has both an extension and an identifier, so
        // there is a value.
        return shell_registration::Write(*shell_registration::BuildFiles(kDocumentString, "Morvantis", "/usr/bin/morvantis"),
                                         m_Home, [this](const std::vector<std::string>& arguments) {
                                             // Runs add up over repeated writes in one test; the
                                             // answer is success each time.
                                             m_Runs.push_back(arguments);
                                             return std::error_code{};
                                         });
    }

    test_support::TempFolder m_Folder{"mv-shell"};
    // Initialised from m_Folder, which therefore has to be declared first. The folder is not
    // created here, so the first write has to make it.
    fs::path m_Home = m_Folder.Path() / "share";
    std::vector<std::vector<std::string>> m_Runs;
};

TEST_F(ShellRegistrationWrite, BothFilesAreWrittenOnceAndTheMimeDatabaseUpdatedAfterTheirChangeOnly)
{
    const shell_registration::SResult first = Write();
    EXPECT_TRUE(first.problems.empty());
    // The order counts: package first, then entry.
    EXPECT_EQ(first.written, (std::vector<fs::path>{PackageOf(m_Home), EntryOf(m_Home)}));
    ASSERT_EQ(m_Runs.size(), 1u);
    EXPECT_EQ(m_Runs[0], (std::vector<std::string>{"update-mime-database", (m_Home / "mime").string()}));
    EXPECT_THAT(ReadAll(EntryOf(m_Home)), HasSubstr("Exec=/usr/bin/morvantis %f\n"));

    // The same bytes: nothing written, nothing run, the files' times untouched.
    const auto old = std::chrono::system_clock::now() - std::chrono::hours(48);
    // Set back two days, because a rewrite within the same second would escape the comparison
    // below, which is made in whole seconds.
    ASSERT_FALSE(platform::SetFileModificationTime(PackageOf(m_Home), old));
    ASSERT_FALSE(platform::SetFileModificationTime(EntryOf(m_Home), old));
    const shell_registration::SResult second = Write();
    EXPECT_TRUE(second.written.empty());
    // Still the one run of the first write.
    EXPECT_EQ(m_Runs.size(), 1u);
    for (const fs::path& file : {PackageOf(m_Home), EntryOf(m_Home)})
    {
        std::chrono::system_clock::time_point at;
        ASSERT_FALSE(platform::GetFileModificationTime(file, at));
        EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(at), std::chrono::floor<std::chrono::seconds>(old)) << file;
    }

    // An entry changed by hand is written back; the type did not change, so no update runs.
    {
        // The temporary stream closes at the end of the statement, so the changed bytes are in the
        // file before the next write compares them.
        std::ofstream(EntryOf(m_Home)) << "[Desktop Entry]\nExec=/somewhere/else %f\n";
    }
    const shell_registration::SResult third = Write();
    EXPECT_EQ(third.written, std::vector<fs::path>{EntryOf(m_Home)});
    EXPECT_EQ(m_Runs.size(), 1u);
    EXPECT_THAT(ReadAll(EntryOf(m_Home)), HasSubstr("Exec=/usr/bin/morvantis %f\n"));
}

TEST_F(ShellRegistrationWrite, AFolderThatCannotBeMadeIsSaidPerFileAndNothingRuns)
{
    {
        // A plain file in the folder's place blocks both subfolders, even for root, whom
        // permission bits would not stop.
        std::ofstream(m_Home) << "a file where the data home should be";
    }
    const shell_registration::SResult result = Write();
    EXPECT_TRUE(result.written.empty());
    ASSERT_EQ(result.problems.size(), 2u);
    EXPECT_THAT(result.problems[0], HasSubstr(PackageOf(m_Home).string() + " not written ("));
    EXPECT_THAT(result.problems[1], HasSubstr(EntryOf(m_Home).string() + " not written ("));
    EXPECT_TRUE(m_Runs.empty());
}

TEST_F(ShellRegistrationWrite, AFailedMimeDatabaseUpdateIsSaid)
{
    // Calls the function directly, since the fixture's runner cannot fail. Both files still count
    // as written; the failed update only adds a problem.
    const shell_registration::SResult result = shell_registration::Write(
        *shell_registration::BuildFiles(kDocumentString, "Morvantis", "/usr/bin/morvantis"), m_Home,
        [](const std::vector<std::string>&) { return std::make_error_code(std::errc::no_such_file_or_directory); });
    EXPECT_EQ(result.written.size(), 2u);
    ASSERT_EQ(result.problems.size(), 1u);
    EXPECT_THAT(result.problems[0], HasSubstr("update-mime-database"));
}

TEST(ShellRegistrationApplication, AnUnwritableDataHomeIsTracedOncePerFileAndTheStartGoesOn)
{
    test_support::TempFolder folder{"mv-shell-app"};
    const fs::path notAFolder = folder.Path() / "share";
    {
        std::ofstream(notAFolder) << "x";
    }
    // Set before the registration runs, which takes its data home from this variable.
    test_support::ScopedEnv dataHome("XDG_DATA_HOME", notAFolder.string());
    test_support::TraceCapture trace;
    CApplication application;
    application.RegisterShellCommands(kDocumentString);
    const std::string text = trace.Text();
    for (const fs::path& file : {PackageOf(notAFolder), EntryOf(notAFolder)})
    {
        const std::string line = "Shell registration: " + file.string() + " not written (";
        const size_t at = text.find(line);
        EXPECT_NE(at, std::string::npos) << text;
        // If the line was not found, at + 1 wraps to 0 and this search finds nothing either, so
        // only the check above fails.
        EXPECT_EQ(text.find(line, at + 1), std::string::npos) << "said once: " << text;
    }
}

TEST(ShellRegistrationApplication, AFurtherInstanceSaysWhichFileItDidNotOpen)
{
    EXPECT_EQ(FurtherInstanceRefusedText(42, "/run/m.lock", "/srv/Studio.zez"),
              "Morvantis is already running as process 42 (instance lock /run/m.lock). A further instance would "
              "drive the same connections and state files, so this one ends; \"/srv/Studio.zez\" was not opened.");
    // Without a known holder or a file name, the text stops after "ends" and no file is mentioned.
    EXPECT_THAT(FurtherInstanceRefusedText(std::nullopt, "/run/m.lock"), ::testing::EndsWith("so this one ends."));
}

}  // namespace shell_registration_test
