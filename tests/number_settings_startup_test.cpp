// Stored numbers that would silence the program or delete what it keeps, through the real
// start-up: each is taken within its range, said once on standard error and in the daily log,
// and the program serves its peers and keeps its older daily logs.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/application.h"
#include "app/example_studio.h"
#include "app/startup.h"
#include "core/test_support.h"
#include "studio_test_support.h"

namespace number_settings_startup_test {

namespace fs = std::filesystem;
using studio_test::StudioRun;
using studio_test::TcpPeer;
using studio_test::WaitFor;

TEST(NumberSettingsStartup, ZeroesThatWouldSilenceTheProgramOrDeleteItsLogsAreSaidOnceAndNotObeyed)
{
    StudioRun run;
    const example_studio::SOptions options = app_test::FreePortExampleOptions();
    example_studio::SResult generated;
    ASSERT_TRUE(run.WriteExample(options, generated));
    studio_test::WriteApplicationSettings(run.DataRoot(), [](CApplication& application) {
        for (const char* name : {"IoThreads", "Inbound Item Limit", "Retention limit for Log Files (Days)",
                                 "Retention limit for Log Files (GB)"})
            EXPECT_TRUE(application.WriteProfileInt(CApplication::kSettings, name, 0));
    });
    // An older daily log: a limit of 0 days would delete it at the start.
    const fs::path older = run.DataRoot() / "LogFiles" / "Morvantis - 2020-01-01.log";
    fs::create_directories(older.parent_path());
    std::ofstream(older) << "an older day\r\n";

    ASSERT_TRUE(run.Start()) << run.StatusText();
    ASSERT_NE(run.WaitForRouterOf(example_studio::DummyConnectionName()), nullptr);
    // The emulation's listener runs on its one I/O thread and takes a peer.
    std::unique_ptr<TcpPeer> client;
    ASSERT_TRUE(WaitFor([&] {
        client = TcpPeer::Connect(options.quartzPort);
        return client->IsConnected();
    }));
    ASSERT_TRUE(client->WaitForText(".P\r.P\r")) << client->Received();
    ASSERT_TRUE(client->Send(".SV3,7\r"));
    EXPECT_TRUE(client->WaitForText(".UV3,7\r")) << client->Received();
    client.reset();
    EXPECT_EQ(run.Stop(), kExitClean);

    EXPECT_TRUE(fs::exists(older)) << "the older daily log was deleted";
    const std::string status = run.StatusText();
    const std::string log = studio_test::ReadText(studio_test::TodaysLog(run.DataRoot()));
    for (const char* line : {
             "setting \"IoThreads\" 0 is outside 1..16; 1 is used",
             "setting \"Inbound Item Limit\" 0 is outside 1..65535; 1 is used",
             "setting \"Retention limit for Log Files (Days)\" 0 is outside 30..999; the default 999 is used",
             "setting \"Retention limit for Log Files (GB)\" 0 is outside 12..999; the default 999 is used",
         })
    {
        EXPECT_EQ(test_support::CountOccurrences(status, std::string("Morvantis: ") + line), 1u) << line << "\n" << status;
        EXPECT_EQ(test_support::CountOccurrences(log, line), 1u) << line << "\n" << log;
    }
}

}  // namespace number_settings_startup_test
