/*
 * Runs the crash handler in child processes and lets the parent judge the result from three
 * things: the child's wait status, its captured error output and the report files left in a
 * temporary folder. Each child installs the handler first, then crashes or asks for a report. The
 * parent outlives the crash, so it can read what was left behind. The two file name tests need no
 * child, because they call the formatting functions directly with fixed input.
 */
#include "app/crash_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "app/app_test_support.h"

namespace crash_report_test {

using app_test::RunInChild;
using app_test::TempFolder;
using ::testing::HasSubstr;

// Directory order is unspecified, so the tests assert that there is exactly one entry before they
// use files[0].
std::vector<std::filesystem::path> Reports(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.push_back(entry.path());
    return files;
}

std::string ReadText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Writes into a page without access: a real fault, not one a sanitizer reports first.
[[noreturn]] void FaultOnProtectedPage()
{
    // PROT_NONE makes the page mapped but inaccessible, so the write raises SIGSEGV. The volatile
    // access keeps the store from being optimised away.
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
    // Keeps the noreturn promise if the write should not fault; the child would then end with
    // SIGABRT and fail the SIGSEGV check.
    std::abort();
}

// Uses up the stack. Each frame holds at least the 512-byte array, so an 8 MiB stack ends after at
// most 16384 levels.
__attribute__((noinline)) int Recurse(int depth)
{
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    if (depth < 0)  // never: depth only grows until the stack ends
        return 0;
    // Reading the volatile pad after the call keeps this frame in use, so the recursion cannot be
    // turned into a loop that needs no stack.
    return Recurse(depth + 1) + pad[0];
}

TEST(CrashReportName, FollowsTheDumpNameFormat)
{
    char name[256];
    const SCrashTime time{2024, 5, 6, 7, 8, 9, 123};
    ASSERT_TRUE(FormatCrashReportName(name, sizeof name, "/data/LogFiles/Dumps", time, "Abort 6 - 42", "B0007"));
    EXPECT_STREQ(name, "/data/LogFiles/Dumps/Morvantis - 2024-05-06 07-08-09.123 - Abort 6 - 42 (B0007).dmp");

    // The full name has 83 characters and needs 84 bytes with its terminator, so 40 bytes must
    // give false. The last byte must still be the terminator, which leaves the cut name a valid
    // string.
    char small[40];
    EXPECT_FALSE(FormatCrashReportName(small, sizeof small, "/data/LogFiles/Dumps", time, "Abort 6 - 42", "B0007"));
    EXPECT_EQ(small[sizeof small - 1], '\0');
}

TEST(CrashReportName, ExceptionAddressIsRelativeOnlyAboveTheModuleBase)
{
    struct Case
    {
        uintptr_t instruction;
        const char* expected;
    };
    // Above the base the offset is printed: 0x401234 - 0x400000 = 0x1234, padded to eight digits.
    // A larger offset keeps its further digits, as the second case shows with twelve. The
    // comparison is strict, so an address equal to the base is printed unchanged and not as zero.
    const uintptr_t base = 0x400000;
    const Case cases[] = {
        {0x401234, "Exception 0000000b @ 00001234"},      // inside the program
        {0x7f0000001000, "Exception 0000000b @ 7effffc01000"},  // in a module above it: offset too
        {0x400000, "Exception 0000000b @ 00400000"},      // at the base: absolute
        {0x1000, "Exception 0000000b @ 00001000"},        // below it: absolute
    };
    for (const Case& c : cases)
    {
        char reason[64];
        SCrashContext context;
        context.signal = SIGSEGV;
        context.instruction = c.instruction;
        FormatExceptionReason(reason, sizeof reason, context, base);
        EXPECT_STREQ(reason, c.expected);
    }
}

TEST(CrashReport, SegvInForkedChildLeavesNamedReport)
{
    TempFolder folder;
    // The return type is spelled out because the body ends in a noreturn call and has no return
    // statement to deduce int from.
    const app_test::ChildResult child = RunInChild([&]() -> int {
        InstallCrashHandler(folder.Path(), "B0042");
        SetCrashHandlerWatchdogMode(false);
        FaultOnProtectedPage();
    });
    // WTERMSIG has a meaning only when WIFSIGNALED holds. The child must die from the original
    // signal even though the handler ran; a plain exit would hide the crash from its parent.
    ASSERT_TRUE(WIFSIGNALED(child.status)) << child.errorOutput;
    EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);

    const auto files = Reports(folder.Path());
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    using app_test::Repeat;
    const std::string digit2 = Repeat(app_test::kDigit, 2);
    const std::string stamp = Repeat(app_test::kDigit, 4) + "-" + digit2 + "-" + digit2 + " " + digit2 + "-" + digit2 +
                              "-" + digit2 + "." + Repeat(app_test::kDigit, 3);
    // The address has at least eight hex digits; the star after them takes any further ones of a
    // wide offset.
    EXPECT_TRUE(app_test::Matches(name, "Morvantis - " + stamp + " - Exception 0000000b @ " + Repeat("[0-9a-f]", 8) +
                                            "* (B0042).dmp"))
        << name;
    const std::string text = ReadText(files[0]);
    EXPECT_THAT(text, HasSubstr("Signal: 11"));
    EXPECT_THAT(text, HasSubstr("  #0 0x"));
    EXPECT_THAT(text, HasSubstr("Memory map:"));
    EXPECT_THAT(child.errorOutput, HasSubstr("*** Dump: Done"));
    // Not watched: the notice goes to standard error.
    EXPECT_THAT(child.errorOutput, HasSubstr("Abnormal Program Termination"));
}

// With the normal stack used up, a handler can run only on an alternate signal stack. Without one
// the child would still die from SIGSEGV, so the report file is the real proof here, not the
// signal.
TEST(CrashReport, StackOverflowIsReportedFromTheAlternateStack)
{
    TempFolder folder;
    const app_test::ChildResult child = RunInChild([&] {
        InstallCrashHandler(folder.Path(), "B0042");
        // In this mode the termination notice must stay off standard error, the opposite of the
        // test above.
        SetCrashHandlerWatchdogMode(true);
        return Recurse(0);
    });
    ASSERT_TRUE(WIFSIGNALED(child.status)) << child.errorOutput;
    EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
    const auto files = Reports(folder.Path());
    ASSERT_EQ(files.size(), 1u) << child.errorOutput;
    EXPECT_THAT(ReadText(files[0]), HasSubstr("Signal: 11"));
    EXPECT_THAT(child.errorOutput, ::testing::Not(HasSubstr("Abnormal Program Termination")));
}

TEST(CrashReport, AbortIsNamedWithSignalAndThread)
{
    TempFolder folder;
    const app_test::ChildResult child = RunInChild([&] {
        InstallCrashHandler(folder.Path(), "B0001");
        // The return after this is never reached; it only gives the lambda its int result.
        std::abort();
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(child.status));
    EXPECT_EQ(WTERMSIG(child.status), SIGABRT);
    EXPECT_THAT(child.errorOutput, HasSubstr("Runtime Error Encountered... Writing Minidump..."));
    const auto files = Reports(folder.Path());
    ASSERT_EQ(files.size(), 1u);
    // The thread is the child's only one, so its id is the child's process id.
    EXPECT_TRUE(app_test::Matches(files[0].filename().string(), "* - Abort 6 - [0-9]* (B0001).dmp"))
        << files[0];
}

// The on-demand path installs handlers; it runs in a child so this test program keeps its own.
TEST(CrashReport, OnDemandReportAndItsReentryGuard)
{
    TempFolder folder;
    // Static, so that the hook lambda can set it without a capture. It starts as true: if the hook
    // never runs, the child ends with 3 instead of passing.
    static bool s_NestedResult = true;
    const app_test::ChildResult child = RunInChild([&] {
        if (WriteCrashDumpNow("Self Monitoring 00000001"))
            return 1;  // not installed yet: nothing written
        InstallCrashHandler(folder.Path(), "B0003");
        // The hook runs while report 3 is being written and asks for report 2 from inside it.
        SetCrashReportWriteHookForTesting([] { s_NestedResult = WriteCrashDumpNow("Self Monitoring 00000002"); });
        const bool written = WriteCrashDumpNow("Self Monitoring 00000003");
        SetCrashReportWriteHookForTesting(nullptr);
        if (!written)
            return 2;
        if (s_NestedResult)
            return 3;  // a request while a report was being written must be dropped
        // Installing again replaces the folder, here by one that does not exist, so the next
        // request must return false.
        InstallCrashHandler(folder.Path() / "missing", "B0003");
        if (WriteCrashDumpNow("Self Monitoring 00000004"))
            return 4;  // no folder: the file cannot be created
        return 0;
    });
    // The exit code tells which step failed, from 1 to 4; 0 means that all of them held.
    ASSERT_TRUE(WIFEXITED(child.status)) << child.errorOutput;
    EXPECT_EQ(WEXITSTATUS(child.status), 0);
    const auto files = Reports(folder.Path());
    // One file from four requests: those numbered 1, 2 and 4 must leave nothing behind.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_THAT(files[0].filename().string(), HasSubstr(" - Self Monitoring 00000003 (B0003).dmp"));
    const std::string text = ReadText(files[0]);
    EXPECT_THAT(text, HasSubstr("written on request"));
    EXPECT_THAT(text, HasSubstr("  #0 0x"));
}

}  // namespace
