// The real start-up on a generated data root fills every registered seam: a seam that start-up
// leaves empty would make its caller fall back on the "missing" answer in the running program.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "comm/protocol_table.h"
#include "core/seam_registry.h"
#include "gadgets/reflect_hub.h"
#include "gadgets/gadget_parameter.h"
#include "model/component_command.h"
#include "model/gadget_parameter.h"
#include "model/module_seam.h"
#include "model/signal_port.h"
#include "model/storage_seam.h"
#include "modules/alarm.h"
#include "storage/storage_bin.h"
#include "storage/storage_folder.h"
#include "studio_test_support.h"
#include "timing/timeline_channel.h"
#include "timing/timeline_event.h"

namespace {

std::string Joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += "\n  " + name;
    return text;
}

/// The example studio written and started on a data root of its own.
bool StartExample(studio_test::StudioRun& run)
{
    const example_studio::SOptions options = app_test::FreePortExampleOptions();
    example_studio::SResult generated;
    return run.WriteExample(options, generated) && run.Start();
}

bool Registered(const std::string& name)
{
    const std::vector<std::string> all = seams::All();
    return std::find(all.begin(), all.end(), name) != all.end();
}

TEST(StartupSeams, TheRealStartupLeavesNoSeamEmpty)
{
    // The registry knows the seams of every area, from the component base to the port items.
    for (const char* name : {"CmSignalServices.canReach", "CmSignalRequestServices.createTimer",
                             "CMatrix_VBitServices.releaseVBit", "CmSignalStateServices.vBitNumber",
                             "CMatrix_ComponentServices.componentModified", "CConnection::GpoStateQuery",
                             "CSerial_Admin::SHooks.rescanPanelLayouts", "SEngineHooks.acquireConfiguration",
                             "IZoneServices", "CZoneRegister (the process's zone)"})
        EXPECT_TRUE(Registered(name)) << name;

    studio_test::StudioRun run;
    ASSERT_TRUE(StartExample(run));

    const std::vector<std::string> empty = seams::Empty();
    EXPECT_TRUE(empty.empty()) << "seams start-up left empty:" << Joined(empty);
    // Scheduled events and channels are the timeline's own classes in the running program.
    EXPECT_EQ(GetTimelineServices().eventClass, CTimeline_Event::GetThisClass());
    EXPECT_EQ(GetTimelineServices().channelClass, CTimeline_Channel::GetThisClass());
}

// The shut-down puts every seam back as it was: nothing of the stopped application is reached
// through them, and whatever runs later in the process (here: the next test) finds them as
// before. A start-up that left them filled once made the Quartz loopback test's outcome depend
// on which test of the program ran first.
TEST(StartupSeams, TheShutDownPutsTheSeamsBackAsTheyWere)
{
    const std::vector<std::string> before = seams::Empty();
    ASSERT_FALSE(before.empty()) << "nothing to put back: this test runs in a program without start-up";
    {
        studio_test::StudioRun run;
        ASSERT_TRUE(StartExample(run));
        ASSERT_TRUE(seams::Empty().empty());
        EXPECT_EQ(run.Stop(), kExitClean);
    }
    EXPECT_EQ(seams::Empty(), before) << "after the shut-down:" << Joined(seams::Empty()) << "\nbefore:"
                                      << Joined(before);
}

// The interfaces the code casts to are answered by the real classes, not only by test fakes:
// a cast that only a fake answers leaves the feature silent in the running program.
TEST(StartupSeams, TheRealClassesAnswerTheInterfacesTheCodeCastsTo)
{
    CGadget_Parameter parameter;
    EXPECT_EQ(AsGadgetParameter(&parameter), static_cast<IGadgetParameterControl*>(&parameter));

    CMatrix_Storage folder;
    EXPECT_EQ(AsStorageFolder(&folder), static_cast<IStorageFolder*>(&folder));
    EXPECT_EQ(AsRecordingBin(&folder), nullptr) << "a folder is no bin";
    CMatrix_StorageBin bin;
    EXPECT_EQ(AsRecordingBin(&bin), static_cast<IRecordingBin*>(&bin));
    EXPECT_EQ(AsStorageBin(&bin), static_cast<IStorageBin*>(&bin));
    EXPECT_EQ(AsStorageFolder(&bin)->GetOrCreateRecordingBin(), AsRecordingBin(&bin)) << "a bin records into itself";

    CModule_Alarm alarm;
    EXPECT_EQ(AsAlarmModule(&alarm), static_cast<IAlarmModule*>(&alarm));
    EXPECT_EQ(AsAlarmAcknowledgement(&alarm), static_cast<IAlarmAcknowledgement*>(&alarm));
    CModule_AlarmStack stack;
    EXPECT_EQ(AsAlarmModule(&stack), nullptr) << "a stack raises no entries of its own";

    CTimeline_Event event;
    EXPECT_EQ(AsTimelineEvent(&event), static_cast<ITimelineEvent*>(&event));
    CTimeline_Channel channel;
    EXPECT_EQ(AsTimelineChannel(&channel), static_cast<ITimelineChannel*>(&channel));
    EXPECT_EQ(AsTimelineEvent(&channel), nullptr);

    // The audio router driver the connection's protocol key makes is a target of the published tree.
    const SSerialProtocolInfo* norv = FindProtocol("X-Switch-Norv-Mnopl");
    ASSERT_NE(norv, nullptr);
    std::unique_ptr<CSerial_AdminItem> driver(CreateDriver(*norv));
    EXPECT_NE(dynamic_cast<CReflectTarget*>(driver.get()), nullptr);

    CmSignal_Port port;
    EXPECT_EQ(AsTalkPort(&port), static_cast<ITalkPort*>(&port));

    // Panel files name the components of page items by reference records, which the copy into
    // a configuration resolves as placeholders.
    CMatrix_ComponentReference record;
    EXPECT_NE(dynamic_cast<IComponentPlaceholder*>(&record), nullptr);
}

}  // namespace
