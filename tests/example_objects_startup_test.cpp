// The example studio's objects at work through the program's own start-up on a generated data
// root: a Quartz take on the stacked target switches the tally stack's GPOs (the daily log has
// the on-air GPO's change and its report text), the door contact raises its alarm, the
// scheduled event of the timeline channel fires once its rule is moved to a moment ahead, and
// the preset bin recalls its salvo onto the simulated router.

#include <gtest/gtest.h>

#include <string>

#include "core/precise_clock.h"
#include "core/read_write_lock.h"
#include "engine/queued_gpis.h"
#include "engine/request_queue.h"
#include "model/signal_pool.h"
#include "model/signal_state.h"
#include "modules/alarm.h"
#include "storage/storage_bin.h"
#include "storage/storage_folder.h"
#include "studio_test_support.h"
#include "timing/gpi.h"
#include "timing/timeline_event.h"
#include "timing/timeline_occurrence.h"
#include "timing/timeline_test_support.h"

namespace example_objects_startup_test {

using studio_test::ReadText;
using studio_test::StudioRun;
using studio_test::WaitFor;

class ExampleObjectsStartup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Options = app_test::FreePortExampleOptions();
        m_Options.tslPort = studio_test::FreeLoopbackPort();
        ASSERT_TRUE(m_Run.WriteExample(m_Options, m_Generated));
        ASSERT_TRUE(m_Run.Start()) << m_Run.StatusText();
        ASSERT_NE(m_Run.WaitForRouterOf(example_studio::DummyConnectionName()), nullptr)
            << "the simulated router is not bound";
    }

    bool Output(int32_t number)
    {
        const SGpioState* state = m_Run.Root().GetDocument()->LookupGpiState(eeGpiTable_Outputs, number);
        return state && state->IsSet() != 0;
    }
    /// Waits until the daily log holds every one of the texts; the log's text.
    std::string WaitForLog(const std::vector<std::string>& texts)
    {
        const std::filesystem::path log = studio_test::TodaysLog(m_Run.DataRoot());
        std::string text;
        WaitFor([&] {
            text = ReadText(log);
            for (const std::string& each : texts)
                if (text.find(each) == std::string::npos)
                    return false;
            return true;
        });
        return text;
    }
    template <class T, class List>
    static T* Named(List& list, const std::string& name)
    {
        for (CMatrix_Component* component : list)
            if (auto* typed = DynamicDowncast<T>(component); typed && typed->GetName() == name)
                return typed;
        return nullptr;
    }

    StudioRun m_Run;
    example_studio::SOptions m_Options;
    example_studio::SResult m_Generated;
};

TEST_F(ExampleObjectsStartup, AQuartzTakeOnTheStackedTargetPutsItsTallyOnAir)
{
    // After loading the stack's bottom entry wins: the idle GPO.
    EXPECT_TRUE(WaitFor([&] { return Output(example_studio::kIdleGpoNumber); })) << "the idle GPO after loading";
    EXPECT_FALSE(Output(example_studio::kOnAirGpoNumber));

    ASSERT_TRUE(studio_test::TakeOverQuartz(m_Options.quartzPort)) << "the Quartz take Out 03 <- In 07";
    EXPECT_TRUE(WaitFor([&] { return Output(example_studio::kOnAirGpoNumber) && !Output(example_studio::kIdleGpoNumber); }))
        << "the stacked crosspoint's entry wins";
    const std::string text = WaitForLog({"\"Video Out 03\" <- \"Video In 07\"", "' O:00602 \"Out 03 On Air\" = True",
                                         "' O:00602 \"Out 03 On Air\" > On Air"});
    const size_t take = text.find("\"Video Out 03\" <- \"Video In 07\"");
    const size_t onAir = text.find("' O:00602 \"Out 03 On Air\" = True");
    ASSERT_NE(take, std::string::npos) << text;
    ASSERT_NE(onAir, std::string::npos) << text;
    EXPECT_LT(take, onAir) << "the tally follows the take";
    EXPECT_NE(text.find("' O:00602 \"Out 03 On Air\" > On Air"), std::string::npos) << text;

    // Another source on the target: the stack falls back to its idle entry.
    CmSignal* out03 = m_Run.Signal("Video Out 03");
    ASSERT_NE(out03, nullptr);
    out03->RequestConnect(nullptr, m_Run.Signal("Video In 01"));
    EXPECT_TRUE(WaitFor([&] { return Output(example_studio::kIdleGpoNumber) && !Output(example_studio::kOnAirGpoNumber); }));
}

TEST_F(ExampleObjectsStartup, TheDoorContactRaisesTheStudioDoorAlarmAndLightsItsLamp)
{
    auto* alarm = Named<CModule_Alarm>(m_Run.Root().GetModules(), example_studio::kAlarmName);
    ASSERT_NE(alarm, nullptr);
    ASSERT_TRUE(QueueGpiChange(nullptr, eeGpiTable_Inputs, example_studio::kDoorGpiNumber, 1, "Test", 0));
    CmReportingEvent* entry = nullptr;
    EXPECT_TRUE(WaitFor([&] { return (entry = m_Run.Root().FindOpenReportingEvent(alarm)) != nullptr; }))
        << "the alarm opened an entry";
    EXPECT_TRUE(WaitFor([&] { return Output(example_studio::kDoorLampNumber); })) << "the lamp lights";
    const std::string text = WaitForLog({"' I:00501 \"Studio Door\" > Open"});
    EXPECT_NE(text.find("' I:00501 \"Studio Door\" > Open"), std::string::npos) << text;
}

TEST_F(ExampleObjectsStartup, TheScheduledEventOfTheChannelFiresWhenItsRuleComes)
{
    {
        CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
        auto* event = Named<CTimeline_Event>(m_Run.Root().GetTimelineEvents(), example_studio::kTimelineEventName);
        ASSERT_NE(event, nullptr) << "the event of the channel's state file";
        ASSERT_NE(event->GetChannel(), nullptr);
        EXPECT_EQ(event->GetChannel()->GetName(), example_studio::kTimelineChannelName);
        EXPECT_NE(event->GetPhaseDues().begin, 0u) << "scheduled when it was loaded";
        // The editor's change: the rule begins in a moment on the program's clock.
        ASSERT_NO_FATAL_FAILURE(timeline_test::BeginFirstRuleSoon(m_Run.Root(), *event));
    }
    const std::string text = WaitForLog({"Event: ", "\"Evening News\"", "} Begin"});
    EXPECT_NE(text.find("\"Evening News\""), std::string::npos) << text;
    EXPECT_NE(text.find("} Begin"), std::string::npos) << text;
}

TEST_F(ExampleObjectsStartup, ThePresetBinRecallsItsSalvoOntoTheRouter)
{
    CmSignal* out01 = m_Run.Signal("Video Out 01");
    CmSignal* out02 = m_Run.Signal("Video Out 02");
    ASSERT_TRUE(out01 && out02);
    CMatrix_StorageBin* bin = nullptr;
    for (CMatrix_Component* component : m_Run.Root().GetStorages())
        if (CMatrix_Storage* folder = AsStorageNode(component);
            folder && folder->IsFolder() && folder->GetName() == example_studio::kPresetFolderName)
            for (int i = 0; i < folder->GetChildren().GetSize(); ++i)
                if (auto* each = DynamicDowncast<CMatrix_StorageBin>(folder->GetChildren().GetAt(i)))
                    bin = each->GetName() == example_studio::kPresetBinName ? each : bin;
    ASSERT_NE(bin, nullptr);
    EXPECT_FALSE(bin->IsActive()) << "nothing is switched yet";

    bin->ExecuteCommand(nullptr, "Load", 0);
    EXPECT_TRUE(WaitFor([&] {
        return out01->GetUpstreamSource() == m_Run.Signal("Video In 02") &&
               out02->GetUpstreamSource() == m_Run.Signal("Video In 03");
    })) << "the salvo reached the router";
    EXPECT_TRUE(WaitFor([&] { return bin->IsActive() && !bin->IsRecallPending(); }));
    const std::string text = WaitForLog({"   - Load: ", "\"Video Out 02\" <- \"Video In 03\""});
    EXPECT_NE(text.find("   - Load: "), std::string::npos) << text;
    EXPECT_NE(text.find("\"Video Out 01\" <- \"Video In 02\""), std::string::npos) << text;
}

// "HD Feed 1" (1080i) onto "UHD Out 1" (2160p only): the take cannot be direct, so the UHD
// layer's pool order sends it through the first free up-converter: the simulated router feeds
// "Up-Converter 1" from the feed and the output from the converter, and the converter is no
// longer free. The feed onto "UHD Out 2" shares that converter. Once both outputs show another
// source, the feed's "Pool Prune" parks the converter on the black and it is free again.
TEST_F(ExampleObjectsStartup, AnHdFeedOnAUhdOutputTakesAFreeUpConverterThatThePruneFreesAgain)
{
    CSerial_XSwitch_Dummy* router = m_Run.WaitForRouterOf(example_studio::DummyConnectionName());
    ASSERT_NE(router, nullptr);
    CmLayer* uhd = m_Run.Layer(example_studio::kUhdLayerName);
    ASSERT_NE(uhd, nullptr);
    ASSERT_EQ(router->GetLayer(2), uhd) << "the simulated router serves the UHD layer";
    CmSignal* feed = m_Run.Signal(example_studio::kHdFeedName);
    CmSignal* output = m_Run.Signal(example_studio::UhdOutputName(1));
    CmSignal* converter = m_Run.Signal(example_studio::UpConverterName(1));
    CmSignal* spare = m_Run.Signal(example_studio::UpConverterName(2));
    ASSERT_TRUE(feed && output && converter && spare);
    auto* pool = dynamic_cast<CMatrix_SignalPool*>(converter->GetPool());
    ASSERT_NE(pool, nullptr);
    // The router's source index of a UHD target slot; -1 for none.
    const auto routed = [&](int target) {
        CSerial_XSwitchTargetEntry* entry = router->GetTargetEntry(2, target);
        return entry ? entry->GetRequestedSource() : -1;
    };
    const auto freeMember = [&] {
        CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockRead);
        CmSignal* member = nullptr;
        return pool->FindFreeMember(nullptr, nullptr, member) ? member : nullptr;
    };
    ASSERT_EQ(freeMember(), converter) << "the first member is free after loading";

    output->RequestConnect(nullptr, feed);
    EXPECT_TRUE(WaitFor([&] { return routed(2) == 0 && routed(0) == 2; }))
        << "Up-Converter 1 <- HD Feed 1 and UHD Out 1 <- Up-Converter 1 on the router\n"
        << ReadText(studio_test::TodaysLog(m_Run.DataRoot()));
    EXPECT_TRUE(WaitFor([&] { return output->GetOriginSource(false) == feed; })) << "the output's origin is the feed";
    EXPECT_TRUE(WaitFor([&] { return freeMember() == spare; })) << "the taken converter is in use";
    EXPECT_EQ(routed(3), -1) << "the spare converter stays unswitched";
    // The daily log shows the take and the converter it took, and both router steps.
    const std::string text = WaitForLog({"\"UHD Out 1\" <- \"HD Feed 1\"", "<- [Up-Converter 1]",
                                         "[Up-Converter 1] <- \"HD Feed 1\"", "\"UHD Out 1\" <- [Up-Converter 1]"});
    EXPECT_NE(text.find("[Up-Converter 1] <- \"HD Feed 1\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"UHD Out 1\" <- [Up-Converter 1]"), std::string::npos) << text;
    EXPECT_EQ(text.find("Up-Converter 2"), std::string::npos) << text;

    // The second output asks for the same feed: it shares the converter the feed's pool
    // handle already holds instead of taking the spare one.
    CmSignal* second = m_Run.Signal(example_studio::UhdOutputName(2));
    ASSERT_NE(second, nullptr);
    second->RequestConnect(nullptr, feed);
    EXPECT_TRUE(WaitFor([&] { return routed(1) == 2; })) << "UHD Out 2 <- Up-Converter 1 on the router\n"
                                                         << ReadText(studio_test::TodaysLog(m_Run.DataRoot()));
    EXPECT_EQ(routed(3), -1) << "the spare converter stays unswitched";
    EXPECT_EQ(freeMember(), spare);

    // Both outputs get a native 2160p source directly; the converter still holds its route
    // until the prune finds that nothing real is fed from it any more.
    CmSignal* native = m_Run.Signal(example_studio::kUhdFeedName);
    output->RequestConnect(nullptr, native);
    second->RequestConnect(nullptr, native);
    ASSERT_TRUE(WaitFor([&] { return routed(0) == 1 && routed(1) == 1; })) << "UHD Out 1 and 2 <- UHD Feed 1 directly";
    EXPECT_EQ(freeMember(), spare) << "only the prune frees the converter";
    {
        CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);  // as the editor runs a command
        feed->ExecuteCommand(nullptr, "Pool Prune", 0);
    }
    EXPECT_TRUE(WaitFor([&] { return freeMember() == converter; }))
        << "the prune released Up-Converter 1\n" << ReadText(studio_test::TodaysLog(m_Run.DataRoot()));
    EXPECT_TRUE(WaitFor([&] { return routed(2) == 4; })) << "Up-Converter 1 is parked on UHD Black";
}

}  // namespace example_objects_startup_test
