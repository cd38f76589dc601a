// The two ways the program opens a configuration at start-up, through the real start-up on the
// example studio: named on the command line, or by "Auto Load File". Both run the same: a Quartz
// take is executed on the simulated router and announced, and nothing of it is delegated. A file
// that cannot be a configuration (0 bytes) is refused with its reason like a cut one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/application.h"
#include "drivers/routers/xswitch_dummy.h"
#include "platform/settings_store.h"
#include "studio_test_support.h"

namespace opening_ways_test {

using studio_test::StudioRun;
using studio_test::TcpPeer;
using studio_test::WaitFor;

/// Writes one text value into the application's settings of the run's settings file.
void SetApplicationSetting(StudioRun& run, const char* name, const std::string& value)
{
    platform::SettingsStore store(run.DataRoot() / CApplication::kSettingsFileName);
    CApplication application;
    application.SetRegistryKey(CApplication::kRegistryKey);
    application.AttachSettingsStore(&store);
    ASSERT_TRUE(application.WriteProfileString(CApplication::kSettings, name, value.c_str()));
    ASSERT_FALSE(store.Flush());
}

TEST(OpeningWays, AConfigurationNamedOnTheCommandLineRunsAsOneFromAutoLoadFile)
{
    for (const bool commandLine : {false, true})
    {
        SCOPED_TRACE(commandLine ? "named on the command line" : "by \"Auto Load File\"");
        StudioRun run;
        example_studio::SOptions options = app_test::FreePortExampleOptions();
        options.traceQuartz = false;
        example_studio::SResult generated;
        ASSERT_TRUE(run.WriteExample(options, generated));
        std::vector<std::string> arguments;
        if (commandLine)
        {
            SetApplicationSetting(run, "Auto Load File", "");
            arguments.push_back(generated.configuration.string());
        }
        ASSERT_TRUE(run.StartShell(arguments)) << run.StatusText();
        ASSERT_TRUE(run.Shell().GetConfigurationLoadedMs().has_value());
        CSerial_XSwitch_Dummy* router = run.WaitForRouterOf(example_studio::DummyConnectionName());
        ASSERT_NE(router, nullptr);

        std::unique_ptr<TcpPeer> peer;
        WaitFor([&] {
            peer = TcpPeer::Connect(options.quartzPort);
            return peer->IsConnected();
        });
        ASSERT_TRUE(peer->IsConnected());
        ASSERT_TRUE(peer->WaitForText(".P\r")) << peer->Received();
        ASSERT_TRUE(peer->Send(".SV3,7\r"));
        EXPECT_TRUE(peer->WaitForText(".UV3,7\r")) << peer->Received();
        EXPECT_TRUE(WaitFor([&] { return router->GetTargetEntry(0, 2)->GetRequestedSource() == 6; }))
            << "the take did not reach the simulated router";
        peer.reset();
        EXPECT_EQ(run.Stop(), kExitClean);
        const std::string log = studio_test::ReadText(studio_test::TodaysLog(run.DataRoot()));
        EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("delegated (")));
        EXPECT_THAT(log, ::testing::HasSubstr("Loaded \"" + generated.configuration.string() + "\""));
    }
}

TEST(OpeningWays, AnEmptyConfigurationFileIsRefusedWithItsReason)
{
    StudioRun run;
    example_studio::SResult generated;
    ASSERT_TRUE(run.WriteExample(app_test::FreePortExampleOptions(), generated));
    const std::filesystem::path empty = run.DataRoot() / "Configurations" / "Empty.zez";
    std::ofstream(empty, std::ios::binary).flush();
    ASSERT_TRUE(std::filesystem::exists(empty));
    EXPECT_FALSE(run.StartShell({empty.string()}));
    const std::string said = run.StatusText();
    EXPECT_THAT(said, ::testing::HasSubstr("configuration \"" + empty.string() + "\" not opened (Failed to open document"));
    EXPECT_THAT(said, ::testing::HasSubstr("); ending"));
    EXPECT_EQ(run.Shell().StartupExitCode(), kExitShellCommandFailed);
    run.Stop();
}

/// The lines of the text (without line ends) that contain `part`, with their positions.
std::vector<std::pair<size_t, std::string>> LinesWith(const std::string& text, const std::string& part)
{
    std::vector<std::pair<size_t, std::string>> found;
    size_t start = 0;
    for (size_t index = 0; start < text.size(); ++index)
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find(part) != std::string::npos)
            found.emplace_back(index, line);
        start = end + 1;
    }
    return found;
}

// An "Auto Load File" that cannot be opened is said once in the daily log: the failure with its
// reason as the header, then the one line that the program runs without a configuration.
TEST(OpeningWays, AnAutoLoadFileThatCannotBeOpenedIsSaidOnceInTheDailyLog)
{
    const struct
    {
        const char* what;
        std::optional<std::string> bytes;  // none: no file at all
        const char* reason;
    } cases[] = {
        {"a missing file", std::nullopt, "No such file or directory"},
        {"an empty file", std::string(), "unexpected end of file"},
        {"not a configuration", std::string("this is no configuration"), "unexpected end of file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        StudioRun run;
        example_studio::SResult generated;
        ASSERT_TRUE(run.WriteExample(app_test::FreePortExampleOptions(), generated));
        const std::filesystem::path named = run.DataRoot() / "Configurations" / "Unusable.zez";
        if (c.bytes)
            std::ofstream(named, std::ios::binary) << *c.bytes;
        SetApplicationSetting(run, "Auto Load File", named.string());
        ASSERT_TRUE(run.StartShell());
        EXPECT_FALSE(run.Shell().GetConfigurationLoadedMs().has_value());
        run.Stop();
        const std::string failure = "Load Failed on \"" + named.string() + "\" - " + c.reason;
        EXPECT_THAT(run.StatusText(), ::testing::HasSubstr(failure + "; running without a configuration"));

        const std::string log = studio_test::ReadText(studio_test::TodaysLog(run.DataRoot()));
        const auto naming = LinesWith(log, named.string());
        ASSERT_EQ(naming.size(), 1u) << log;
        const std::string& header = naming[0].second;
        EXPECT_EQ(header.rfind("=== ", 0), 0u) << header;
        EXPECT_THAT(header, ::testing::HasSubstr("========== " + failure));
        EXPECT_EQ(header.find("Failed to open document"), std::string::npos) << "the reason alone: " << header;
        const auto runningOn = LinesWith(log, "running without a configuration");
        ASSERT_EQ(runningOn.size(), 1u) << log;
        EXPECT_GT(runningOn[0].first, naming[0].first) << "after the header";
        EXPECT_EQ(runningOn[0].second.find(named.string()), std::string::npos);
    }
}

}  // namespace opening_ways_test
