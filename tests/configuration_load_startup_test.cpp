// What a configuration load leaves behind, through the real start-up on the example studio: the
// profile value "Last Loaded Configuration" names every configuration loaded and stays as it was
// when a load fails; a damaged "VirtualStates" file is said and kept aside before the next save
// replaces it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/example_studio.h"
#include "app/startup.h"
#include "document/state_files.h"
#include "platform/settings_store.h"
#include "studio_test_support.h"

namespace configuration_load_startup_test {

namespace fs = std::filesystem;
using studio_test::ReadText;
using studio_test::StudioRun;
using studio_test::TcpPeer;
using studio_test::WaitFor;

constexpr char kSettingsKey[] = "Stalmerund\\Morvantis\\Settings";

std::string LastLoaded(const fs::path& dataRoot)
{
    platform::SettingsStore store(dataRoot / CApplication::kSettingsFileName);
    return store.GetString(kSettingsKey, "Last Loaded Configuration", "<none>");
}

TEST(ConfigurationLoadStartup, EveryLoadNamesTheLastLoadedConfigurationAndAFailedOneLeavesIt)
{
    StudioRun run;
    example_studio::SResult generated;
    ASSERT_TRUE(run.WriteExample(app_test::FreePortExampleOptions(), generated));
    ASSERT_EQ(LastLoaded(run.DataRoot()), "<none>");

    ASSERT_TRUE(run.Start()) << run.StatusText();
    EXPECT_EQ(run.Stop(), kExitClean);
    EXPECT_EQ(fs::path(LastLoaded(run.DataRoot())), generated.configuration);

    // A configuration cut short does not load: the value still names the one loaded before.
    const fs::path broken = run.DataRoot() / "Configurations" / "Broken.zez";
    {
        const std::string bytes = ReadText(generated.configuration);
        std::ofstream(broken, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
        platform::SettingsStore store(run.DataRoot() / CApplication::kSettingsFileName);
        store.SetString(kSettingsKey, "Auto Load File", broken.string());
        ASSERT_FALSE(store.Flush());
    }
    ASSERT_TRUE(run.StartShell()) << run.StatusText();
    EXPECT_EQ(run.Shell().Document() ? run.Shell().Document()->GetPathName() : fs::path(), fs::path());
    EXPECT_NE(run.StatusText().find("running without a configuration"), std::string::npos) << run.StatusText();
    EXPECT_EQ(run.Stop(), kExitClean);
    EXPECT_EQ(fs::path(LastLoaded(run.DataRoot())), generated.configuration);
}

/// The files beside `file` named "<file name>.damaged-...".
std::vector<fs::path> KeptAside(const fs::path& file)
{
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().starts_with(file.filename().string() + ".damaged-"))
            kept.push_back(entry.path());
    return kept;
}

/// A Quartz take "Video Out 03" := `source` on the emulation, announced back.
void Take(uint16_t port, int source)
{
    std::unique_ptr<TcpPeer> client;
    ASSERT_TRUE(WaitFor([&] {
        client = TcpPeer::Connect(port);
        return client->IsConnected();
    }));
    ASSERT_TRUE(client->WaitForText(".P\r.P\r")) << client->Received();
    const std::string take = ".SV3," + std::to_string(source) + "\r";
    ASSERT_TRUE(client->Send(take));
    EXPECT_TRUE(client->WaitForText(".UV3," + std::to_string(source) + "\r")) << client->Received();
}

TEST(ConfigurationLoadStartup, ACutVirtualStatesFileIsSaidAndKeptAsideBeforeTheNextSave)
{
    StudioRun run;
    const example_studio::SOptions options = app_test::FreePortExampleOptions();
    example_studio::SResult generated;
    ASSERT_TRUE(run.WriteExample(options, generated));

    // A first run leaves a VirtualStates file with the take.
    ASSERT_TRUE(run.Start()) << run.StatusText();
    const fs::path file =
        CStateFileStore(run.DataRoot(), run.Root().GetConfigurationId()).StateFilePath(eeStateSave_VirtualStates, "dat");
    ASSERT_NE(run.WaitForRouterOf(example_studio::DummyConnectionName()), nullptr);
    ASSERT_NO_FATAL_FAILURE(Take(options.quartzPort, 7));
    EXPECT_EQ(run.Stop(), kExitClean);
    const std::string whole = ReadText(file);
    ASSERT_GT(whole.size(), 8u) << file;
    const std::string cut = whole.substr(0, whole.size() - 5);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << cut;

    ASSERT_TRUE(run.Start()) << run.StatusText();
    const fs::path log = studio_test::TodaysLog(run.DataRoot());
    EXPECT_TRUE(WaitFor([&] { return ReadText(log).find("Load Failed on \"" + file.string() + "\"") != std::string::npos; }))
        << ReadText(log);
    const std::vector<fs::path> kept = KeptAside(file);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(WaitFor([&] {
        return ReadText(log).find("\"" + file.string() + "\" kept as \"" + kept[0].filename().string() + "\"") !=
               std::string::npos;
    })) << ReadText(log);
    ASSERT_NE(run.WaitForRouterOf(example_studio::DummyConnectionName()), nullptr);
    ASSERT_NO_FATAL_FAILURE(Take(options.quartzPort, 5));
    EXPECT_EQ(run.Stop(), kExitClean);

    // The save wrote a new file; the cut one is still there as it was.
    EXPECT_TRUE(fs::exists(file));
    EXPECT_NE(ReadText(file), cut);
    EXPECT_EQ(ReadText(kept[0]), cut);
}

}  // namespace configuration_load_startup_test
