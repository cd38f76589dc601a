/*
 * Tests the application's startup and instance handling: program folders, server identity, startup
 * flags, the live server question, retention limits, the watchdog and instance lock, and the
 * opening of documents. The fixture gives each test an application on a settings store in a
 * temporary home; tests store settings as text or numbers, call the reading function and check
 * both the application's state and what was written back. Dialogs, child processes and document
 * loading are replaced through a user interface object and hooks that record their calls. Watchdog
 * tests use several applications on the fixture's store and release their locks before the next
 * one needs them. Debug flags and daily log limits live outside the application, so tests that
 * change them put the old values back.
 */
#include "app/application.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include "app/app_test_support.h"
#include "document/store_order.h"
#include "engine/daily_log.h"
#include "core/trace.h"

namespace application_test {

using ::testing::HasSubstr;

/// An application on a settings store in a private data root.
class ApplicationTest : public ::testing::Test
{
protected:
    ApplicationTest()
    {
        // The key and the store come first, because settings can be read and written only when
        // both are present.
        m_App.SetRegistryKey(CApplication::kRegistryKey);
        m_App.OpenSettingsStore();
        m_App.InitProgramFolder();
    }

    std::string Setting(const char* name) { return m_App.GetProfileString(CApplication::kSettings, name, "<none>"); }
    void SetSetting(const char* name, const char* text)
    {
        ASSERT_TRUE(m_App.WriteProfileString(CApplication::kSettings, name, text));
    }

    // Declared before the application, so the temporary home is in place before the constructor
    // opens the store and outlives the application.
    app_test::TempHome m_Home;
    CApplication m_App;
};

/// Answers every question as a person would, with a fixed answer.
class AnsweringUi final : public IUserInterface
{
public:
    explicit AnsweringUi(EMessageAnswer answer) : m_Answer(answer) {}
    // Runs the call at once on the calling thread, so tests need no message loop.
    void Post(std::function<void()> call) override { call(); }
    SUserAnswer Ask(const SUserMessage& message) override
    {
        m_Questions.push_back(message.text);
        return {m_Answer, true};
    }
    void ShowMessage(const SUserMessage& message) override { m_Messages.push_back(message.text); }
    bool IsUserInterfaceThread() const override { return true; }

    // Questions and plain notices are kept apart, so a test can prove that the user was told
    // something without being given a choice.
    std::vector<std::string> m_Questions;
    std::vector<std::string> m_Messages;

private:
    EMessageAnswer m_Answer;
};

TEST_F(ApplicationTest, ProgramFolderIsTheDataRootAndHoldsTheProgramFolders)
{
    // The program folder ends with a slash, so file names can be appended directly.
    EXPECT_EQ(m_App.GetProgramFolder(), m_Home.Home().string() + "/");
    m_App.CreateProgramFolders();
    for (const char* folder : {"Resources", "Resources/tqzPanel", "Resources/Pictures", "Configurations", "Mapping",
                               "Storage", "LogFiles", "LogFiles/Trace", "LogFiles/Dumps", "Firmware",
                               "Firmware/Panel Layouts", "Configurations/Remote"})
        EXPECT_TRUE(std::filesystem::is_directory(m_Home.Home() / folder)) << folder;
    m_App.CreateProgramFolders();  // existing folders stay as they are
}

TEST_F(ApplicationTest, BuildTagAndComputerName)
{
    m_App.InitBuildTag();
    EXPECT_TRUE(app_test::Matches(m_App.GetBuildTag(), "B" + app_test::Repeat(app_test::kDigit, 4))) << m_App.GetBuildTag();
    m_App.InitComputerName();
    const std::string& name = m_App.GetComputerName();
    EXPECT_FALSE(name.empty());
    EXPECT_LE(name.size(), 255u);
    // Only ASCII capitals are looked for; the name is expected in lower case.
    EXPECT_EQ(name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
}

TEST_F(ApplicationTest, ServerIdentityIsMadeOnceAndKept)
{
    m_App.LoadStartupSettings();
    const platform::Guid identity = m_App.GetServerIdentity();
    EXPECT_FALSE(identity.IsNull());

    // A second application on the same default file stands for the next start. It finds the same
    // identity only if the first LoadStartupSettings stored it.
    CApplication again;
    again.SetRegistryKey(CApplication::kRegistryKey);
    again.OpenSettingsStore();
    again.LoadStartupSettings();
    EXPECT_EQ(again.GetServerIdentity(), identity);

    // A value of any other size is replaced by a new identity.
    const std::vector<uint8_t> shortValue(15, 1);
    // 15 bytes is one short of the 16 of a GUID, so the value must not be used, not even in part.
    ASSERT_TRUE(m_App.WriteProfileBinary(CApplication::kSettings, "GUID", shortValue));
    m_App.LoadStartupSettings();
    EXPECT_NE(m_App.GetServerIdentity(), identity);
    std::vector<uint8_t> stored;
    ASSERT_TRUE(m_App.GetProfileBinary(CApplication::kSettings, "GUID", stored));
    // The replacement was written back as well, so the next start would keep it.
    EXPECT_EQ(stored.size(), 16u);
}

TEST_F(ApplicationTest, StartupSettingsFlagsAndDebugWord)
{
    // The debug word is global to the process; it is saved here and restored at the end for the
    // tests that follow.
    const uint32_t savedFlags = g_DebugFlags.load();
    SetSetting("AutoGenerate NORV Gains", "TRUE");
    // Only "true" in any case is shown to enable the fixup; "yes" is neither empty nor "true" and
    // must switch it off.
    SetSetting("Fixup VBits", "yes");
    ASSERT_TRUE(m_App.WriteProfileInt(CApplication::kSettings, "Startup Debug Flags", 0x43));
    m_App.LoadStartupSettings();
    // The request was stored as "TRUE" and is reset by the load, so a further start does not
    // repeat it.
    EXPECT_EQ(Setting("AutoGenerate NORV Gains"), "False");  // a one-shot request
    EXPECT_TRUE(m_App.SkipVBitsFixup());
    EXPECT_FALSE(IsVBitsFixupEnabled()) << "the loader still repairs vBits";
    EXPECT_EQ(g_DebugFlags.load(), 0x43u);

    SetSetting("Fixup VBits", "true");
    m_App.LoadStartupSettings();
    EXPECT_FALSE(m_App.SkipVBitsFixup());
    EXPECT_TRUE(IsVBitsFixupEnabled());
    SetDebugFlags(savedFlags);
}

TEST(SelfMonitoringMode, TextAndWatchdogChooseTheMode)
{
    struct Case
    {
        const char* text;
        bool watchdog;
        int mode;
    };
    // Letter case does not matter. "restart" gives mode 3 only under a watchdog, which can start
    // the program again; without one it falls back to 2, the mode of "dump". "none" stays 0 even
    // with a watchdog.
    const Case cases[] = {
        {"Report", false, 1}, {"dump", false, 2},    {"restart", true, 3},
        {"Restart", false, 2}, {"none", true, 0},    {"", false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CApplication::ParseSelfMonitoringMode(c.text, c.watchdog), c.mode) << c.text << c.watchdog;
}

TEST_F(ApplicationTest, SelfMonitoringModeDefaultsToReport)
{
    // Nothing was stored for this setting, so 1, the mode of "Report", is the default.
    EXPECT_EQ(m_App.ReadSelfMonitoringMode(), 1);
}

TEST_F(ApplicationTest, LiveServerStoredAnswerDecidesWithoutAsking)
{
    // The user interface would answer No, so the live state expected after "TRUE" can only come
    // from the setting.
    AnsweringUi ui(EMessageAnswer::No);
    m_App.SetUserInterface(&ui);
    SetSetting("Live Server", "TRUE");
    m_App.AskLiveServer();
    EXPECT_TRUE(m_App.IsLiveServer());
    SetSetting("Live Server", "false");
    m_App.AskLiveServer();
    EXPECT_FALSE(m_App.IsLiveServer());
    EXPECT_TRUE(ui.m_Questions.empty());
}

TEST_F(ApplicationTest, LiveServerAnswerOfAPersonIsStored)
{
    AnsweringUi ui(EMessageAnswer::No);
    m_App.SetUserInterface(&ui);
    // Starts as live, so the false expected below proves that the answer was applied and is not
    // just the initial state.
    m_App.SetLiveServer(true);
    m_App.AskLiveServer();
    ASSERT_EQ(ui.m_Questions.size(), 1u);
    EXPECT_THAT(ui.m_Questions[0], HasSubstr("live production environment"));
    EXPECT_FALSE(m_App.IsLiveServer());
    // The answer is stored as text, which by the previous test decides later calls without a
    // question.
    EXPECT_EQ(Setting("Live Server"), "false");
}

TEST_F(ApplicationTest, LiveServerUnansweredIsNotLiveForThisRunOnly)
{
    // This dispatcher has no person behind it, so the question stays without a real answer. The
    // empty output function keeps its text out of the test log.
    CHeadlessDispatcher ui;
    ui.SetMessageOutput([](std::string_view) {});
    m_App.SetUserInterface(&ui);
    // "maybe" is neither true nor false and so does not settle the question.
    SetSetting("Live Server", "maybe");
    m_App.SetLiveServer(true);
    m_App.AskLiveServer();
    EXPECT_FALSE(m_App.IsLiveServer());
    // The stored text is left alone, so a later start with a person present can still ask.
    EXPECT_EQ(Setting("Live Server"), "maybe");
}

TEST_F(ApplicationTest, RetentionLimitsComeFromSettingsWithDefaults)
{
    // Nothing is stored yet, so this reads the defaults: 999 days, 999 GB and 60 days.
    m_App.ReadRetentionLimits();
    EXPECT_EQ(m_App.GetLogRetentionDays(), 999);
    EXPECT_EQ(m_App.GetLogRetentionGb(), 999);
    EXPECT_EQ(m_App.GetReportingRetentionDays(), 60);

    ASSERT_TRUE(m_App.WriteProfileInt(CApplication::kSettings, "Retention limit for Log Files (Days)", 30));
    ASSERT_TRUE(m_App.WriteProfileInt(CApplication::kSettings, "Retention limit for Log Files (GB)", 12));
    ASSERT_TRUE(m_App.WriteProfileInt(CApplication::kSettings, "Retention limit for Reporting Events (Days)", 7));
    // 30, 12 and 7 are the lowest values allowed, and none of them is reported as a problem.
    EXPECT_TRUE(m_App.ReadRetentionLimits().empty());
    EXPECT_EQ(m_App.GetLogRetentionDays(), 30);
    EXPECT_EQ(m_App.GetLogRetentionGb(), 12);
    EXPECT_EQ(m_App.GetReportingRetentionDays(), 7);
}

// A stored 0 used to delete every older daily log at the next start.
TEST_F(ApplicationTest, StoredRetentionLimitsOutsideTheirRangesCountAsTheDefaultAndAreNamed)
{
    // The daily log is shared by the whole process; its limits are restored at the end of the
    // test.
    const SLogRetentionLimits before = GetDailyLog().GetRetentionLimits();
    struct SCase
    {
        int32_t days, gb, reporting;        // stored
        int32_t logDays, logGb, keepDays;   // used
        std::vector<std::string> problems;
    };
    // The rows are the lower bounds, the upper bound, zeros, one below each lower bound, and a
    // mix. In the mix 1000 and -1 fall back to 999 while 365 is kept, so each limit is judged on
    // its own.
    const std::vector<SCase> cases = {
        {30, 12, 7, 30, 12, 7, {}},
        {999, 999, 999, 999, 999, 999, {}},
        {0, 0, 0, 999, 999, 60,
         {"setting \"Retention limit for Log Files (Days)\" 0 is outside 30..999; the default 999 is used",
          "setting \"Retention limit for Log Files (GB)\" 0 is outside 12..999; the default 999 is used",
          "setting \"Retention limit for Reporting Events (Days)\" 0 is outside 7..999; the default 60 is used"}},
        {29, 11, 6, 999, 999, 60, {}},
        {1000, -1, 365, 999, 999, 365, {}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.days) + " " + std::to_string(c.gb) + " " + std::to_string(c.reporting));
        ASSERT_TRUE(m_App.WriteProfileInt(CApplication::kSettings, "Retention limit for Log Files (Days)", c.days));
        ASSERT_TRUE(m_App.WriteProfileInt(CApplication::kSettings, "Retention limit for Log Files (GB)", c.gb));
        ASSERT_TRUE(m_App.WriteProfileInt(CApplication::kSettings, "Retention limit for Reporting Events (Days)", c.reporting));
        const std::vector<std::string> problems = m_App.ReadRetentionLimits();
        // Only the row of zeros spells out the exact messages. For rows with an empty list, the
        // check below only tests whether there are problems at all.
        if (!c.problems.empty())
        {
            EXPECT_EQ(problems, c.problems);
        }
        // A stored value that is also the one used was in range. For {1000, -1, 365} the first
        // pair is 1000 and 999, so at least one problem is expected.
        const bool inRange = c.days == c.logDays && c.gb == c.logGb && c.reporting == c.keepDays;
        EXPECT_EQ(problems.empty(), inRange);
        EXPECT_EQ(m_App.GetLogRetentionDays(), c.logDays);
        EXPECT_EQ(m_App.GetLogRetentionGb(), c.logGb);
        EXPECT_EQ(m_App.GetReportingRetentionDays(), c.keepDays);
        // Reading the limits must also reach the log that is already running, not just the
        // application's own fields.
        EXPECT_EQ(GetDailyLog().GetRetentionLimits().days, static_cast<uint32_t>(c.logDays)) << "the running log";
        EXPECT_EQ(GetDailyLog().GetRetentionLimits().gib, static_cast<uint32_t>(c.logGb));
    }

    // The system settings change the running daily log's limits at once.
    m_App.SetRetentionLimits(45, 20, 30);
    EXPECT_EQ(GetDailyLog().GetRetentionLimits().days, 45u);
    EXPECT_EQ(GetDailyLog().GetRetentionLimits().gib, 20u);
    GetDailyLog().SetRetentionLimits(before);
}

TEST_F(ApplicationTest, MonitorSettingMakesTheFirstProcessTheWatchdogParent)
{
    struct Case
    {
        const char* monitor;
        bool parent;
    };
    // "yes" does not count as true, so that application runs on itself and starts no child.
    for (const Case c : {Case{"true", true}, Case{"yes", false}})
    {
        SetSetting("Monitor", c.monitor);
        CApplication app;
        app.SetRegistryKey(CApplication::kRegistryKey);
        app.AttachSettingsStore(m_App.GetSettingsStore());
        int starts = 0;
        CWatchdog::SHooks hooks;
        // A real but trivial child: the shell ends with 0, an orderly end, so the watchdog does
        // not start a second one.
        hooks.startChild = [&] {
            ++starts;
            std::error_code error;
            return SpawnProcess({"/bin/sh", {"sh", "-c", "exit 0"}}, error);
        };
        app.SetWatchdogHooks(hooks);
        // True means that this process was the watchdog parent and its work is done; false means
        // that the caller goes on as the program.
        EXPECT_EQ(app.RunWatchdog(false), c.parent) << c.monitor;
        EXPECT_EQ(starts, c.parent ? 1 : 0) << c.monitor;
        // Frees the locks for the application of the next round.
        app.ReleaseInstanceLocks();
    }
}

// With the editor's dialogs the watchdog announces each restart after a crash (Abort ends the
// parent) and a second instance waits for the first instead of ending at once.
TEST_F(ApplicationTest, TheInstanceDialogsAnnounceTheRestartAndLetASecondInstanceWait)
{
    SetSetting("Monitor", "true");
    {
        CApplication app;
        app.SetRegistryKey(CApplication::kRegistryKey);
        app.AttachSettingsStore(m_App.GetSettingsStore());
        int starts = 0;
        int announced = 0;
        CWatchdog::SHooks hooks;
        hooks.startChild = [&] {
            ++starts;
            std::error_code error;
            // The shell kills itself with SIGKILL, so the watchdog sees a crash and not an orderly
            // end.
            return SpawnProcess({"/bin/sh", {"sh", "-c", "kill -9 $$"}}, error);
        };
        // No waiting between the crash and the restart, to keep the test quick.
        hooks.pause = [](uint32_t) {};
        app.SetWatchdogHooks(hooks);
        CApplication::SInstanceDialogs dialogs;
        // The first call gives 1 < 2 and allows the restart, the second 2 < 2 and refuses it. That
        // makes two starts and two announcements.
        dialogs.announceRestart = [&] { return ++announced < 2; };  // "Start now", then "Abort"
        app.SetInstanceDialogs(dialogs);
        EXPECT_TRUE(app.RunWatchdog(false));
        EXPECT_EQ(starts, 2);
        EXPECT_EQ(announced, 2);
        app.ReleaseInstanceLocks();
    }
    SetSetting("Monitor", "false");
    CApplication first;
    first.SetRegistryKey(CApplication::kRegistryKey);
    first.AttachSettingsStore(m_App.GetSettingsStore());
    // With monitoring off the first application runs as the program itself and now holds the
    // instance lock.
    ASSERT_FALSE(first.RunWatchdog(true));

    AnsweringUi ui(EMessageAnswer::Ok);
    CApplication second;
    second.SetRegistryKey(CApplication::kRegistryKey);
    second.AttachSettingsStore(m_App.GetSettingsStore());
    second.SetUserInterface(&ui);
    CApplication::SInstanceDialogs dialogs;
    int tries = 0;
    // Plays the waiting dialog: the first try fails because the other application holds the lock,
    // then that lock is released and the second try succeeds. tries therefore ends at 1.
    dialogs.waitForInstanceLock = [&](const std::function<bool()>& tryLock) {
        if (tryLock())
            return true;
        ++tries;
        first.ReleaseInstanceLocks();  // the first instance ends meanwhile
        return tryLock();
    };
    second.SetInstanceDialogs(dialogs);
    EXPECT_FALSE(second.RunWatchdog(true)) << "runs once the lock came free";
    EXPECT_EQ(tries, 1);
    ASSERT_NE(second.GetInstanceControl(), nullptr);
    // The lock must really have passed to the second application, not merely have been seen as
    // free.
    EXPECT_TRUE(second.GetInstanceControl()->HoldsInstanceLock());
    EXPECT_TRUE(ui.m_Messages.empty()) << "no refusal notice";
    second.ReleaseInstanceLocks();
}

// A second engine on the same connections and state files never starts: the box has nothing to
// choose, and a person who would answer OK to everything changes nothing.
TEST_F(ApplicationTest, FurtherInstanceIsRefusedWithANoticeWhoeverIsThere)
{
    CApplication first;
    first.SetRegistryKey(CApplication::kRegistryKey);
    first.AttachSettingsStore(m_App.GetSettingsStore());
    ASSERT_FALSE(first.RunWatchdog(true));  // the working instance holds the lock

    // No instance dialogs are set here, unlike in the test before, so the second application
    // cannot wait and is turned away at once.
    AnsweringUi ui(EMessageAnswer::Ok);
    CApplication second;
    second.SetRegistryKey(CApplication::kRegistryKey);
    second.AttachSettingsStore(m_App.GetSettingsStore());
    second.SetUserInterface(&ui);
    EXPECT_TRUE(second.RunWatchdog(true));  // ends: nothing to answer, only a notice
    // An OK from this user interface would be recorded as a question; there must be none, only the
    // notice.
    EXPECT_TRUE(ui.m_Questions.empty());
    ASSERT_EQ(ui.m_Messages.size(), 1u);
    EXPECT_THAT(ui.m_Messages[0], HasSubstr("already running"));
    second.ReleaseInstanceLocks();
    first.ReleaseInstanceLocks();
}

TEST_F(ApplicationTest, OnlyOneConfigurationOpensAtATime)
{
    bool open = false;
    std::vector<std::string> loads;
    CApplication::SDocumentHooks hooks;
    // The hooks capture the local variables by reference, so the application may use them only
    // while this test runs.
    hooks.isDocumentOpen = [&] { return open; };
    hooks.openDocumentFile = [&](const std::string& path) {
        loads.push_back(path);
        // Set by the load itself, so the next OpenDocumentFile sees an open document and never
        // reaches this hook.
        open = true;
        return true;
    };
    m_App.SetDocumentHooks(hooks);
    EXPECT_TRUE(m_App.OpenDocumentFile("a.zez"));
    EXPECT_TRUE(m_App.OpenDocumentFile("b.zez"));  // the open one is returned, nothing loads
    // The second call returned true as well, so only this list shows that "b.zez" was not loaded.
    EXPECT_EQ(loads, std::vector<std::string>{"a.zez"});
    EXPECT_TRUE(m_App.IsConfigurationLoaded());
}

}  // namespace
