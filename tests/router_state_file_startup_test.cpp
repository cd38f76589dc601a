// The simulated router's state file through the real start-up: a damaged file is said as "Load
// Failed" with its reason and kept aside, and the next save writes a new one beside it; a GUID
// that would lead out of the storage folder gets no file and a message.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/example_studio.h"
#include "app/startup.h"
#include "core/test_support.h"
#include "drivers/routers/xswitch_dummy.h"
#include "platform/settings_store.h"
#include "studio_test_support.h"

namespace router_state_file_startup_test {

namespace fs = std::filesystem;
using studio_test::ReadText;
using studio_test::StudioRun;
using studio_test::TcpPeer;
using studio_test::WaitFor;

/// The files beside `file` named "<file name>.damaged-...".
std::vector<fs::path> KeptAside(const fs::path& file)
{
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().starts_with(file.filename().string() + ".damaged-"))
            kept.push_back(entry.path());
    return kept;
}

/// A take on the emulation: Video Out 03 <- In 07, announced back.
void TakeThroughTheEmulation(uint16_t port)
{
    std::unique_ptr<TcpPeer> client;
    ASSERT_TRUE(WaitFor([&] {
        client = TcpPeer::Connect(port);
        return client->IsConnected();
    }));
    ASSERT_TRUE(client->WaitForText(".P\r.P\r")) << client->Received();
    ASSERT_TRUE(client->Send(".SV3,7\r"));
    EXPECT_TRUE(client->WaitForText(".UV3,7\r")) << client->Received();
}

TEST(RouterStateFileStartup, ACutStateFileIsSaidLoadFailedAndKeptAsideFromTheNextSave)
{
    StudioRun run;
    const example_studio::SOptions options = app_test::FreePortExampleOptions();
    example_studio::SResult generated;
    ASSERT_TRUE(run.WriteExample(options, generated));
    const std::string cut = std::string("\x02\x00\x01\x00\x10\x00\x06", 7);  // 16 entries promised, 1 byte there
    {
        std::ofstream out(generated.dummyStateFile, std::ios::binary | std::ios::trunc);
        out << cut;
    }

    ASSERT_TRUE(run.Start()) << run.StatusText();
    ASSERT_NE(run.WaitForRouterOf(example_studio::DummyConnectionName()), nullptr);
    const fs::path log = studio_test::TodaysLog(run.DataRoot());
    const std::string said = "Load Failed on \"" + generated.dummyStateFile.string() + "\" - the file ends within layer 0";
    EXPECT_TRUE(WaitFor([&] { return ReadText(log).find(said) != std::string::npos; })) << ReadText(log);
    const std::vector<fs::path> kept = KeptAside(generated.dummyStateFile);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadText(kept[0]), cut);

    TakeThroughTheEmulation(options.quartzPort);
    EXPECT_EQ(run.Stop(), kExitClean);
    // The shut-down saved the take into a new file; the damaged one is still there as it was.
    const std::string state = ReadText(generated.dummyStateFile);
    ASSERT_GE(state.size(), 6u + 2 * 3);
    EXPECT_EQ(static_cast<uint8_t>(state[6 + 2 * 2]), 6);
    EXPECT_EQ(ReadText(kept[0]), cut);
}

// A file cut short keeps what was read before the cut: the crosspoints stored ahead of it are
// reported into the model at the start, and the file is still said and kept aside.
TEST(RouterStateFileStartup, ACutStateFileAppliesTheCrosspointsReadBeforeTheCut)
{
    StudioRun run;
    const example_studio::SOptions options = app_test::FreePortExampleOptions();
    example_studio::SResult generated;
    ASSERT_TRUE(run.WriteExample(options, generated));
    // Version 2, 1 layer of 16 entries promised, 3 there: targets 0 and 1 none, target 2 <- 6.
    const std::string cut = std::string("\x02\x00\x01\x00\x10\x00\xFF\xFF\xFF\xFF\x06\x00", 12);
    {
        std::ofstream out(generated.dummyStateFile, std::ios::binary | std::ios::trunc);
        out << cut;
    }

    ASSERT_TRUE(run.Start()) << run.StatusText();
    CSerial_XSwitch_Dummy* router = run.WaitForRouterOf(example_studio::DummyConnectionName());
    ASSERT_NE(router, nullptr);
    EXPECT_TRUE(WaitFor([&] { return router->GetTargetEntry(0, 2)->GetRequestedSource() == 6; }));
    // Reported into the model once the restored event is delivered.
    EXPECT_TRUE(WaitFor([&] { return router->GetPendingCount() == 0; }));
    const fs::path log = studio_test::TodaysLog(run.DataRoot());
    const std::string said = "Load Failed on \"" + generated.dummyStateFile.string() + "\" - the file ends within layer 0";
    EXPECT_TRUE(WaitFor([&] { return ReadText(log).find(said) != std::string::npos; })) << ReadText(log);
    const std::vector<fs::path> kept = KeptAside(generated.dummyStateFile);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadText(kept[0]), cut);

    // A controller that asks sees the restored crosspoint: Video Out 03 <- Video In 07.
    std::unique_ptr<TcpPeer> client;
    ASSERT_TRUE(WaitFor([&] {
        client = TcpPeer::Connect(options.quartzPort);
        return client->IsConnected();
    }));
    ASSERT_TRUE(client->WaitForText(".P\r")) << client->Received();
    ASSERT_TRUE(client->Send(".LV3,1\r"));
    EXPECT_TRUE(client->WaitForText(".AV3,7\r")) << client->Received();
    EXPECT_EQ(run.Stop(), kExitClean);
}

TEST(RouterStateFileStartup, AGuidHoldingDotsGetsNoStateFileAndAMessage)
{
    StudioRun run;
    const example_studio::SOptions options = app_test::FreePortExampleOptions();
    example_studio::SResult generated;
    ASSERT_TRUE(run.WriteExample(options, generated));
    {
        platform::SettingsStore store(run.DataRoot() / CApplication::kSettingsFileName);
        ASSERT_FALSE(store.SetString(generated.dummyKey, "GUID", "../../Dummy"));
    }
    fs::remove(generated.dummyStateFile);

    ASSERT_TRUE(run.Start()) << run.StatusText();
    ASSERT_NE(run.WaitForRouterOf(example_studio::DummyConnectionName()), nullptr);
    TakeThroughTheEmulation(options.quartzPort);
    EXPECT_EQ(run.Stop(), kExitClean);

    const std::string text = ReadText(studio_test::TodaysLog(run.DataRoot()));
    EXPECT_EQ(test_support::CountOccurrences(
                  text, "\"GUID\" ../../Dummy holds \"..\" or a separator; its crosspoints are neither loaded nor saved"),
              1u)
        << text;
    EXPECT_FALSE(fs::exists(run.DataRoot().parent_path() / "Dummy.dat"));
    for (const auto& entry : fs::recursive_directory_iterator(run.DataRoot().parent_path()))
        EXPECT_EQ(entry.path().filename().string().find("Dummy.dat"), std::string::npos) << entry.path();
}

}  // namespace router_state_file_startup_test
