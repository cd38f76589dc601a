// An nVision router connection added to the example studio, through the program's real start-up:
// its driver layer 100 (beyond the first 64) is bound to the example's "Video" layer, and a
// scripted nVision controller on a free loopback port plays the router. A take on "Video" goes
// out to the router for level 100.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/example_studio.h"
#include "comm/configured_connections.h"
#include "drivers/routers/nvision.h"
#include "engine/queued_connect.h"
#include "model/signal.h"
#include "nvision_scripted_controller_test_support.h"
#include "studio_test_support.h"

namespace nvision_wide_level_startup_test {

constexpr char kConnection[] = "X-Switch-nVision-tcpip on Wide Router";
constexpr int kLevel = 100;

TEST(NvisionWideLevelStartup, ABindingOfLevel100ReachesTheDriverAndTakes)
{
    nvision_scripted::ScriptedController controller{true};
    ASSERT_NE(controller.Port(), 0);
    studio_test::StudioRun run;
    example_studio::SResult example;
    ASSERT_TRUE(run.WriteExample(app_test::FreePortExampleOptions(), example));
    // The example's simulated router drives "Video" on its layer 0: the nVision router joins it
    // there on its level 100.
    ASSERT_TRUE(studio_test::WriteExampleVideoRouter(example, kConnection,
                                                     "127.0.0.1:" + std::to_string(controller.Port()) + " (TCP)", kLevel));
    ASSERT_TRUE(run.Start()) << run.StatusText();

    auto until = [&](const std::function<bool()>& done) {
        return studio_test::WaitFor(done, std::chrono::seconds(30), [&] { controller.Serve(); });
    };
    CSerial_XSwitch_nVision* driver = nullptr;
    ASSERT_TRUE(until([&] {
        std::shared_ptr<CConnection> found = CConnection::FindConnection(kConnection);
        driver = found ? dynamic_cast<CSerial_XSwitch_nVision*>(found->GetItem()) : nullptr;
        return driver && driver->IsItemOnline() && !driver->IsStandby();
    })) << "the nVision connection did not come online";
    ASSERT_NE(driver->GetLayer(kLevel), nullptr) << "driver layer 100 is not bound";
    EXPECT_EQ(driver->GetLayer(kLevel), studio_test::LayerNamed(run.Root(), "Video"));

    QueueConnectRequest(nullptr, run.Signal("Video Out 02"), run.Signal("Video In 05"), nullptr);
    ASSERT_TRUE(until([&] { return !controller.Takes().empty(); })) << "no take went out to the nVision router";
    // Each take: the entry count, then level, controller, source and destination per entry.
    for (const std::vector<uint32_t>& take : controller.Takes())
        EXPECT_EQ(take, (std::vector<uint32_t>{1, kLevel, 0x1122, 4, 1})) << "the take for level 100";
    EXPECT_EQ(run.Stop(), kExitClean);
}

}  // namespace nvision_wide_level_startup_test
