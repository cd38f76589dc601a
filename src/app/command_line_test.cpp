/*
 * Runs argument lists through ParseCommandLine and checks the flags, file names, written text and
 * files that result. The Parse helper builds a new CApplicationCommandLineInfo on each call, so no
 * parse state passes from one case to the next. The build-file tests prepare templates in a
 * temporary folder and compare the results byte for byte, line endings included. The trace test
 * also sets the trace folder outside the parsed object, and so has to reset it before it ends.
 */
#include "app/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/app_test_support.h"
#include "core/trace.h"

namespace command_line_test {

using Shell = CCommandLineInfo::EShellCommand;

CApplicationCommandLineInfo Parse(std::vector<std::string> arguments, std::string* output = nullptr,
                                  const std::filesystem::path& buildFolder = ".")
{
    // ParseCommandLine skips the first element as the program name; without it the first real
    // argument would be lost.
    arguments.insert(arguments.begin(), "morvantis");
    CApplicationCommandLineInfo info;
    // The returned object keeps this pointer in its writer, so `output` must outlive any further
    // parsing with that object. A null `output` discards the text.
    info.SetOutputWriter([output](std::string_view text) {
        if (output)
            *output += text;
    });
    // The writer and folder must be set before parsing, because the build switches do their work
    // inside ParseCommandLine.
    info.SetBuildFilesFolder(buildFolder);
    ParseCommandLine(info, arguments);
    return info;
}

std::string ReadText(const std::filesystem::path& file)
{
    // A file that cannot be opened reads as an empty string, so a missing result shows up as a
    // failed comparison.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(CommandLine, SwitchesAreCaseInsensitive)
{
    struct Case
    {
        const char* argument;
        // A pointer to member lets each row name the flag that its argument must set.
        bool CApplicationCommandLineInfo::*flag;
    };
    const Case cases[] = {
        {"-register", &CApplicationCommandLineInfo::m_bRegister},
        {"-CONNECT", &CApplicationCommandLineInfo::m_bConnect},
        {"--nomonitor", &CApplicationCommandLineInfo::m_bNoMonitor},
        {"-Headless", &CApplicationCommandLineInfo::m_bHeadless},
        {"-hEaDlEsS", &CApplicationCommandLineInfo::m_bHeadless},
        {"-trace", &CApplicationCommandLineInfo::m_bTraceMode},
    };
    for (const Case& c : cases)
    {
        const CApplicationCommandLineInfo info = Parse({c.argument});
        EXPECT_TRUE(info.*c.flag) << c.argument;
        EXPECT_FALSE(info.m_bEndAfterParsing) << c.argument;
        EXPECT_EQ(info.m_nShellCommand, Shell::FileNew) << c.argument;  // "Register" is ours, first match
    }
    const CApplicationCommandLineInfo none = Parse({});
    EXPECT_FALSE(none.m_bRegister || none.m_bConnect || none.m_bNoMonitor || none.m_bHeadless || none.m_bTraceMode);
}

TEST(CommandLine, PlainArgumentsAndClassLibrarySwitches)
{
    const CApplicationCommandLineInfo open = Parse({"-NoMonitor", "/configs/studio.zez"});
    EXPECT_EQ(open.m_nShellCommand, Shell::FileOpen);
    EXPECT_EQ(open.m_strFileName, "/configs/studio.zez");  // a slash starts no switch here

    const CApplicationCommandLineInfo automation = Parse({"-Automation"});
    EXPECT_TRUE(automation.m_bRunAutomated);
    EXPECT_FALSE(automation.m_bShowSplash);

    EXPECT_EQ(Parse({"-dde"}).m_nShellCommand, Shell::FileDDE);
    EXPECT_EQ(Parse({"-Unregserver"}).m_nShellCommand, Shell::AppUnregister);
    const CApplicationCommandLineInfo unknown = Parse({"-whatever"});
    EXPECT_EQ(unknown.m_nShellCommand, Shell::FileNew);
    EXPECT_TRUE(unknown.m_strFileName.empty());
}

TEST(CommandLine, BuildCopyAndWebCopyWriteTheBuildTextAndEnd)
{
    std::string output;
    EXPECT_TRUE(Parse({"-BuildCopy"}, &output).m_bEndAfterParsing);
    EXPECT_EQ(output, GetBuildText());
    // The number is padded to four digits, so build 37 reads "B0037"; a fifth digit would not
    // match this pattern.
    const std::string tag = "B" + app_test::Repeat(app_test::kDigit, 4);
    EXPECT_TRUE(app_test::Matches(output, tag + "-Release") || app_test::Matches(output, tag + "-Release Candidate"));

    output.clear();
    EXPECT_TRUE(Parse({"-webcopy"}, &output).m_bEndAfterParsing);
    EXPECT_TRUE(app_test::Matches(output, GetBuildText() + "-" + app_test::Repeat(app_test::kAlnum, 8))) << output;
}

TEST(CommandLine, RandomIdentifierTakesEachByteModulo62)
{
    // The values sit on the borders of the alphabet: 9 and 10 separate "9" from "A", 35 and 36 "Z"
    // from "a". 62 wraps to "0", and 255 is 4 * 62 + 7, which gives "7".
    EXPECT_EQ(RandomIdentifierFromBytes({0, 9, 10, 35, 36, 61, 62, 255}), "09AZaz07");
    EXPECT_NE(MakeRandomIdentifier(), MakeRandomIdentifier());
}

TEST(CommandLine, BuildInfoWritesBothBuildFiles)
{
    app_test::TempFolder folder;
    const auto batches = folder.Path() / "Batches";
    std::filesystem::create_directories(batches);
    {
        // The temporary stream closes at the end of the statement, so the template is complete
        // before Parse reads it. It mixes LF, CR LF and an unterminated last line, which must all
        // come out with CR LF.
        std::ofstream(batches / "Build.template.txt", std::ios::binary) << "set B=[BUILD]\nplain line\r\nid [RANDOM]";
        std::ofstream(batches / "Build.web.template.txt", std::ios::binary) << "[BUILD]/[RANDOM]/[BUILD]\n";
    }
    const CApplicationCommandLineInfo info = Parse({"-buildinfo"}, nullptr, folder.Path());
    EXPECT_TRUE(info.m_bEndAfterParsing);

    std::string build = GetBuildText();
    std::replace(build.begin(), build.end(), ' ', '-');
    const std::string first = ReadText(batches / "build.txt");
    const std::string head = "set B=" + build + "\r\nplain line\r\nid ";
    ASSERT_TRUE(app_test::Matches(first, head + app_test::Repeat(app_test::kAlnum, 8) + "\r\n")) << first;
    // The identifier is random, so it is taken from the first file and then expected in the
    // second: one run uses one identifier for both.
    const std::string identifier = first.substr(head.size(), 8);
    EXPECT_EQ(ReadText(batches / "build.web.txt"), build + "/" + identifier + "/" + build + "\r\n");
}

TEST(CommandLine, BuildInfoSkipsAMissingTemplate)
{
    app_test::TempFolder folder;
    const auto batches = folder.Path() / "Batches";
    std::filesystem::create_directories(batches);
    std::ofstream(batches / "Build.web.template.txt", std::ios::binary) << "web\n";
    EXPECT_TRUE(Parse({"-BuildInfo"}, nullptr, folder.Path()).m_bEndAfterParsing);
    EXPECT_FALSE(std::filesystem::exists(batches / "build.txt"));
    EXPECT_EQ(ReadText(batches / "build.web.txt"), "web\r\n");
}

TEST(CommandLine, TraceArgumentsNameTraceFiles)
{
    app_test::TempFolder folder;
    SetTraceFolder(folder.Path());
    // "first" has no extension and becomes "first.log", while "second.txt" keeps its own. The
    // later name is the current trace file.
    const CApplicationCommandLineInfo info = Parse({"-Trace", "first", "second.txt"});
    EXPECT_TRUE(info.m_strFileName.empty());  // not a configuration to open
    EXPECT_EQ(GetTraceFileName(), "second.txt");
    // Tracing must stop before the temporary folder goes away.
    StopTraceFile();
    SetTraceFolder({});
    EXPECT_TRUE(std::filesystem::exists(folder.Path() / "first.log"));
    EXPECT_TRUE(std::filesystem::exists(folder.Path() / "second.txt"));

    // Only plain arguments after "-Trace" name trace files; one before it is still the file to
    // open.
    const CApplicationCommandLineInfo last = Parse({"a.zez", "-Trace"});
    EXPECT_EQ(last.m_strFileName, "a.zez");
    EXPECT_EQ(last.m_nShellCommand, Shell::FileOpen);
}

}  // namespace
