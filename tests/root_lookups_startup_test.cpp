// The configuration root's look-ups on the example studio as the program loaded it: a signal is
// found by its name written in other letters, on the user-interface thread as the editor and the
// console ask, and on an engine thread inside its pass under the engine lock.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "app/app_test_support.h"
#include "app/example_studio.h"
#include "core/read_write_lock.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "studio_test_support.h"

namespace root_lookups_startup_test {

using studio_test::StudioRun;

TEST(RootLookupsStartup, TheLoadedStudioFindsItsSignalsByNameInOtherLetterCase)
{
    StudioRun run;
    example_studio::SResult generated;
    ASSERT_TRUE(run.WriteExample(app_test::FreePortExampleOptions(), generated));
    ASSERT_TRUE(run.Start());
    CmSignal* in07 = run.Signal("Video In 07");
    CmSignal* out03 = run.Signal("Video Out 03");
    ASSERT_NE(in07, nullptr);
    ASSERT_NE(out03, nullptr);
    CMatrix& root = run.Root();
    EXPECT_EQ(root.FindSignalByName("VIDEO IN 07"), in07);
    EXPECT_EQ(root.FindSignalByName("video out 03"), out03);
    EXPECT_EQ(root.FindSignalByName("Video In 99"), nullptr);

    // An engine thread asks inside its shared pass (the lock taken again, recursively).
    std::atomic<CmSignal*> found{nullptr};
    std::thread engine([&] {
        CxLockGuard pass(&g_EngineLock, CxLockGuard::eLockRead);
        found = root.FindSignalByName("vIdEo In 07");
    });
    engine.join();
    EXPECT_EQ(found.load(), in07);
}

}  // namespace root_lookups_startup_test
