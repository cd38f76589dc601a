#include "drivers/routers/quartz_emulation.h"
#include "drivers/routers/router_driver_test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "comm/communication_service.h"
#include "comm/dummy_transport.h"
#include "comm/protocol_table.h"
#include "core/read_write_lock.h"
#include "engine/connect_test_fixture.h"
#include "engine/daily_log.h"
#include "engine/engine_test_support.h"
#include "engine/engine_hooks.h"
#include "engine/queued_connect.h"
#include "engine/request_queue.h"
#include "engine/ticket_connect.h"
#include "drivers/routers/layer_binding_codec.h"

namespace quartz_emulation_test {

namespace fs = std::filesystem;

using RecordingTransport = router_driver_test::CaptureTransport;

using Crosspoint = std::tuple<int, int, int, int, bool>;  // target, source, layer, flags, clear

class TestEmulation : public CSerial_XSwitch_Quartz_Native_Local
{
public:
    explicit TestEmulation(CMatrix* root) : m_pRoot(root) {}
    CMatrix* GetDocumentMatrix(uint32_t) override { return m_pRoot; }
    // Recorded, unless the test runs the engine behind the driver.
    void ReportCrosspoint(int target, int source, int layer, int flags, std::unique_ptr<CxTicket> ticket,
                          bool clear) override
    {
        if (passReports)
        {
            CSerial_XSwitch_Quartz_Native_Local::ReportCrosspoint(target, source, layer, flags, std::move(ticket),
                                                                 clear);
            return;
        }
        std::lock_guard hold(m_Lock);
        reports.emplace_back(target, source, layer, flags, clear);
    }
    void Feed(std::string_view bytes)
    {
        ReceiveBlock(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    std::vector<Crosspoint> TakeReports()
    {
        std::lock_guard hold(m_Lock);
        return std::exchange(reports, {});
    }

    bool passReports = false;

private:
    CMatrix* m_pRoot;
    std::mutex m_Lock;
    std::vector<Crosspoint> reports;
};

using Lines = std::vector<std::string>;

/// A configuration with a layer "Video" of 20 targets and sources and a layer "Other" whose sources Video lacks;
/// the driver runs attached to it with a recording transport.
class QuartzEmulationTest : public connect_test::ConnectFixture
{
protected:
    void SetUp() override
    {
        video = MakeLayer("Video", 24);  // 20 signals each; room for tie-lines
        other = MakeLayer("Other", 4);
        for (int i = 0; i < 20; ++i)
        {
            targets.push_back(MakeTarget("T" + std::to_string(i + 1), video));
            sources.push_back(MakeSource("S" + std::to_string(i + 1), video));
        }
        foreign = MakeSource("X", other);
        CSerial_Admin::OnConfigurationLoaded(Document(), m_Root.get());
    }
    void TearDown() override
    {
        driver.reset();
        CSerial_Admin::OnConfigurationClosed(Document());
    }
    CMatrix_Document* Document() { return reinterpret_cast<CMatrix_Document*>(&m_Marker); }

    /// The driver with each level of `levels` (a letter string) bound to `layer`.
    void MakeDriver(CmLayer* layer, std::string_view levels = "V")
    {
        driver = std::make_unique<TestEmulation>(m_Root.get());
        driver->SetDisplayName("Automation");
        CSerial_AdminAccess::Configuration(*driver) = Document();
        for (char letter : levels)
            driver->GetSettings().SetAttribute(layer_binding::AssociatedName(*quartz::LevelFromLetter(letter), 0),
                                               layer->GetRsn().Format());
        driver->LoadSettings();
        transport = std::make_shared<RecordingTransport>();
        driver->AttachConnection(transport);
        transport->Open("");
    }

    CmLayer* video = nullptr;
    CmLayer* other = nullptr;
    std::vector<CmSignal*> targets;
    std::vector<CmSignal*> sources;
    CmSignal* foreign = nullptr;
    std::unique_ptr<TestEmulation> driver;
    std::shared_ptr<RecordingTransport> transport;
    int m_Marker = 0;
};

TEST(QuartzEmulationRegistration, TheProtocolKeyCreatesTheDriverWithSixteenLevels)
{
    const SSerialProtocolInfo* protocol = FindProtocol("X-Switch-QuartzNative-Local");
    ASSERT_NE(protocol, nullptr);
    ASSERT_TRUE(IsDriverAvailable(*protocol));
    std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*protocol));
    auto* emulation = dynamic_cast<CSerial_XSwitch_Quartz_Native_Local*>(item.get());
    ASSERT_NE(emulation, nullptr);
    EXPECT_EQ(emulation->GetLayerCount(), 16);
    EXPECT_EQ(emulation->GetConnectionTimer(), 10000u);
}

TEST_F(QuartzEmulationTest, PollIsAnsweredAndReadyIsSentOnConnectAndAttach)
{
    MakeDriver(video);
    driver->Feed(".#01\r");
    EXPECT_EQ(transport->TakeText(), (Lines{".A\r"}));
    driver->OnConnected();
    EXPECT_EQ(transport->TakeText(), (Lines{".P\r"}));
    driver->OnDocumentAttached();
    EXPECT_EQ(transport->TakeText(), (Lines{".P\r"}));
    EXPECT_NE(driver->GetLayer(0), nullptr);  // the bindings were rebuilt
    transport->Close();
    driver->OnDocumentAttached();
    EXPECT_TRUE(transport->TakeText().empty());
}

// Two levels bound to the same layer both learn source index 2 of target 5 from the model; the
// interrogation of both is answered twice with both letters.
TEST_F(QuartzEmulationTest, InterrogationOfTwoLevelsSharingASourceAnswersOneLinePerLevel)
{
    MakeDriver(video, "VA");
    driver->Feed(".IVA5\r");
    EXPECT_TRUE(transport->TakeText().empty());  // nothing known yet: no answer
    Report(targets[4], sources[2]);
    driver->OnTargetChanged(targets[4]);
    EXPECT_EQ(transport->TakeText(), (Lines{".UV5,3\r", ".UA5,3\r"}));
    driver->Feed(".IVA5\r");
    EXPECT_EQ(transport->TakeText(), (Lines{".AVA5,3\r", ".AVA5,3\r"}));
    driver->Feed(".IB5\r");  // level B is not bound
    EXPECT_TRUE(transport->TakeText().empty());
}

// The list looks up the sources of targets not known yet through the target signals.
TEST_F(QuartzEmulationTest, ListAnswersEightEntriesPerLineFromTheModel)
{
    MakeDriver(video);
    auto wireSource = [](int target) { return (target + 3) % 20 + 1; };
    for (int i = 0; i < 20; ++i)
        Report(targets[i], sources[(i + 3) % 20]);
    auto expected = [&](int first, int last) {
        std::string line = ".A";
        for (int t = first; t <= last; ++t)
            line += "V" + std::to_string(t) + "," + std::to_string(wireSource(t - 1));
        return line + "\r";
    };
    driver->Feed(".LV1,-\r");
    EXPECT_EQ(transport->TakeText(), (Lines{expected(1, 8)}));
    EXPECT_EQ(driver->GetCurrentSource(0, 7), (7 + 3) % 20);
    EXPECT_EQ(driver->GetCurrentSource(0, 8), -1);
    driver->Feed(".LV9,20\r");
    EXPECT_EQ(transport->TakeText(), (Lines{expected(9, 16)}));
    driver->Feed(".LV17,-\r");  // ends at the layer's last target
    EXPECT_EQ(transport->TakeText(), (Lines{expected(17, 20)}));
    driver->Feed(".LC1,-\r");  // unbound level: no line at all
    EXPECT_TRUE(transport->TakeText().empty());
}

TEST_F(QuartzEmulationTest, SetReportsEveryNamedLevelAndClearsTheAnnouncedSource)
{
    SetDebugFlags(g_DebugFlags.load() | CSerial_XSwitch::kTraceInboundConnects);
    MakeDriver(video, "VA");
    driver->SetTrace(true);  // the connection's "Trace": its report lines are written
    Report(targets[2], sources[0]);
    driver->OnTargetChanged(targets[2]);
    transport->TakeText();
    ASSERT_EQ(driver->GetAnnouncedSource(0, 2), 0);

    driver->Feed(".SVA3,7\r");
    EXPECT_EQ(driver->TakeReports(), (std::vector<Crosspoint>{{2, 6, 0, 0, false}, {2, 6, 1, 0, false}}));
    EXPECT_EQ(driver->GetAnnouncedSource(0, 2), -1);
    EXPECT_EQ(driver->GetAnnouncedSource(1, 2), -1);
    EXPECT_TRUE(transport->TakeText().empty());  // a set command is not answered
    EXPECT_NE(m_Trace.Text().find("Automation: X-Switch: T:0002, S:0006, L: 1 - Quartz (RE)"), std::string::npos);
    // The model's state was announced before; after the set it is announced again.
    driver->OnTargetChanged(targets[2]);
    EXPECT_EQ(transport->TakeText(), (Lines{".UV3,1\r", ".UA3,1\r"}));
}

TEST_F(QuartzEmulationTest, OnlyChangesAreAnnouncedAndASourceOffTheLayerAsZero)
{
    MakeDriver(video);
    Report(targets[0], sources[1]);
    driver->OnTargetChanged(targets[0]);
    EXPECT_EQ(transport->TakeText(), (Lines{".UV1,2\r"}));
    driver->OnTargetChanged(targets[0]);  // unchanged
    EXPECT_TRUE(transport->TakeText().empty());

    Report(targets[0], foreign);  // had an announced source: announced as 0
    driver->OnTargetChanged(targets[0]);
    EXPECT_EQ(transport->TakeText(), (Lines{".UV1,0\r"}));
    Report(targets[1], foreign);  // never announced: nothing
    driver->OnTargetChanged(targets[1]);
    EXPECT_TRUE(transport->TakeText().empty());
    driver->OnTargetChanged(foreign);  // not a target of a bound level
    EXPECT_TRUE(transport->TakeText().empty());
    EXPECT_EQ(driver->GetCurrentSource(0, 0), -1);
}

struct BadLine
{
    const char* name;
    std::string bytes;
};

class QuartzEmulationBadLineTest : public QuartzEmulationTest, public ::testing::WithParamInterface<BadLine>
{
};

// Every refused line still counts as traffic, but is neither answered nor reported.
TEST_P(QuartzEmulationBadLineTest, IsIgnoredWithoutAnswer)
{
    MakeDriver(video, "VA");
    Report(targets[4], sources[2]);
    driver->OnTargetChanged(targets[4]);
    transport->TakeText();
    driver->Feed(GetParam().bytes);
    EXPECT_TRUE(transport->TakeText().empty());
    EXPECT_TRUE(driver->TakeReports().empty());
    // The line framing is intact afterwards.
    driver->Feed(".#01\r");
    EXPECT_EQ(transport->TakeText(), (Lines{".A\r"}));
}

void PrintTo(const BadLine& line, std::ostream* out) { *out << line.name; }

INSTANTIATE_TEST_SUITE_P(
    Refused, QuartzEmulationBadLineTest,
    ::testing::Values(BadLine{"UnknownCommand", ".X5\r"}, BadLine{"PollWithoutNumber", ".#\r"},
                      BadLine{"InterrogateWithoutLevels", ".I5\r"}, BadLine{"InterrogateUnknownLetter", ".IZ5\r"},
                      BadLine{"InterrogateTargetZero", ".IV0\r"}, BadLine{"InterrogateTargetTooHigh", ".IV4097\r"},
                      BadLine{"InterrogateHugeNumber", ".IV99999999999999999999\r"},
                      BadLine{"SetSourceZero", ".SV3,0\r"}, BadLine{"SetTargetZero", ".SV0,3\r"},
                      BadLine{"SetWithoutSource", ".SV3\r"}, BadLine{"SetSourceTooHigh", ".SV3,4097\r"},
                      BadLine{"ListWithoutCount", ".LV1\r"}, BadLine{"ListCountTooHigh", ".LV1,4097\r"},
                      BadLine{"GarbageWithoutStart", "SV3,7\rxyz"},
                      BadLine{"OverlongLine", "." + std::string(5000, 'S') + "V3,7\r"},
                      BadLine{"EmptyLine", ".\r"}),
    [](const ::testing::TestParamInfo<BadLine>& info) { return std::string(info.param.name); });

TEST_F(QuartzEmulationTest, SilenceOfTenSecondsReportsACommunicationProblem)
{
    MakeDriver(video);
    driver->Feed(".#01\r");
    EXPECT_TRUE(driver->IsItemOnline());
    driver->OnTick(6000);
    driver->Feed(".X\r");  // any line resets the timer
    EXPECT_EQ(driver->GetConnectionTimer(), 10000u);
    driver->OnTick(9999);
    EXPECT_TRUE(driver->IsItemOnline());
    driver->OnTick(1);
    EXPECT_TRUE(driver->HasCommProblem());
    EXPECT_EQ(driver->GetConnectionTimer(), 0u);
    driver->OnTick(5000);
    EXPECT_TRUE(driver->HasCommProblem());
    driver->Feed(".IV1\r");
    EXPECT_TRUE(driver->IsItemOnline());
    EXPECT_EQ(driver->GetConnectionTimer(), 10000u);
}

TEST_F(QuartzEmulationTest, TraceOptionTracesLinesBothWays)
{
    MakeDriver(video);
    driver->Feed(".LV1,-\r");  // nothing to answer
    driver->SetTrace(true);
    driver->Feed(".#01\r");
    const std::string text = m_Trace.Text();
    EXPECT_NE(text.find("Automation < Quartz (RE) ("), std::string::npos);
    EXPECT_NE(text.find("): .#01"), std::string::npos);
    EXPECT_NE(text.find("Automation > Quartz (RE) ("), std::string::npos);
    EXPECT_EQ(text.find(".LV1,-"), std::string::npos);  // before the option was on
}

// Model changes arrive on one thread without the item lock while lines are handled on another.
TEST_F(QuartzEmulationTest, ConcurrentAnnouncementsAndLinesKeepWholeLines)
{
    MakeDriver(video);
    Report(targets[0], sources[4]);
    std::atomic<bool> stop{false};
    std::thread announcer([&] {
        while (!stop.load())
            driver->OnTargetChanged(targets[0]);
    });
    for (int i = 0; i < 300; ++i)
    {
        CxLockGuard hold(&driver->GetItemLock(), CxLockGuard::eLockWrite);
        driver->Feed(".SV1,5\r.IV1\r.LV1,-\r");
    }
    stop = true;
    announcer.join();
    driver->OnTargetChanged(targets[0]);
    EXPECT_EQ(driver->GetCurrentSource(0, 0), 4);
    EXPECT_EQ(driver->GetAnnouncedSource(0, 0), 4);
    EXPECT_EQ(driver->TakeReports().size(), 300u);
    for (const std::string& line : transport->TakeText())
        EXPECT_TRUE(line == ".UV1,5\r" || line == ".AV1,5\r") << line;
}

// ---- through the engine ------------------------------------------------------------------------

class FakeZone : public IZoneServices
{
public:
    bool IsLocalServerMaster() override { return true; }
    void MarkMonitorLaneBusy(EMonitorLane) override {}
    void MarkMonitorLaneIdle(EMonitorLane) override {}
};

class FakeQueueHost : public IRequestQueueHost
{
public:
    void PostUpdateAllViews(int32_t, CObject*) override {}
    void PostUpdateSwitched() override {}
    bool IsConfigurationLoaded() override { return true; }
    void NotifyGpisChanged() override {}
};

/// The request queues in Manual mode and the communication service's broadcasts: an automation
/// level bound to a virtual layer whose slots refer to the router layer "Video".
class QuartzEmulationEngineTest : public QuartzEmulationTest
{
protected:
    void SetUp() override
    {
        QuartzEmulationTest::SetUp();
        m_DailyLog.emplace("mv-quartz-emulation");
        SetRequestQueueHost(&m_QueueHost);
        SetZoneServices(&m_Zone);
        CSerial_Admin::InstallEngineHooks();  // target changes reach the items' work queue
        GetRequestQueueService().Start(CRequestQueueService::EThreads::Manual);

        automation = MakeLayer("Automation", 8);
        automation->SetVirtual(true);
        automation->SetTargetSlot(2, targets[9]);
        automation->SetSourceSlot(6, sources[11]);
        automation->InvalidateIndexMaps();
        MakeDriver(automation);
        driver->passReports = true;
        CxLockGuard hold(&g_AdminItemsLock, CxLockGuard::eLockWrite);
        CSerial_Admin::AppendToItemList(driver.get());
    }
    void TearDown() override
    {
        {
            CxLockGuard hold(&g_AdminItemsLock, CxLockGuard::eLockWrite);
            CSerial_Admin::RemoveFromItemList(driver.get());
        }
        GetRequestQueueService().StopRequests();
        GetRequestQueueService().StopReports();
        CSerial_Admin::GetCommunicationWorkQueue().Clear();
        QuartzEmulationTest::TearDown();
        SetRequestQueueHost(nullptr);
        SetZoneServices(nullptr);
        m_DailyLog.reset();
    }
    void RunWorkQueue()
    {
        while (CSerial_Admin::RunOneQueuedCall(CSerial_Admin::GetCommunicationWorkQueue()))
        {
        }
    }

    ScopedEngineHooks m_KeepHooks{GetEngineHooks()};
    CmLayer* automation = nullptr;
    FakeZone m_Zone;
    FakeQueueHost m_QueueHost;
    std::optional<engine_test::ScopedDailyLogFolder> m_DailyLog;
};

// The automation's ".SV3,7" on the virtual layer is an outbound connect of the router's target
// to its source; once the router reports the switch, the change is announced back.
TEST_F(QuartzEmulationEngineTest, SetOnAVirtualLayerIsExecutedByTheEngineAndAnnounced)
{
    driver->Feed(".SV3,7\r");
    GetRequestQueueService().RunRequestsPass(EQueueWake::Event);
    EXPECT_EQ(RouterConnects(), (connect_test::Pairs{{"T10", "S12"}}));
    RunWorkQueue();
    EXPECT_TRUE(transport->TakeText().empty());  // the router has not switched yet

    // The router reports the crosspoint, as its driver does.
    QueueInboundConnectEx(targets[9], sources[11], nullptr, "Router [Video]",
                          uint64_t{1} << video->GetIndex(), 0);
    GetRequestQueueService().RunRequestsPass(EQueueWake::Event);
    ASSERT_EQ(targets[9]->GetSource(), sources[11]);
    RunWorkQueue();
    EXPECT_EQ(transport->TakeText(), (Lines{".UV3,7\r"}));
    driver->Feed(".IV3\r");
    EXPECT_EQ(transport->TakeText(), (Lines{".AV3,7\r"}));
}

// A virtual layer may hold a target in several slots and a source in several: every slot of the
// target is announced with the source's first slot, and the slots are followed as they change
// after announcements were made (placed, emptied).
TEST_F(QuartzEmulationEngineTest, EveryTargetSlotIsAnnouncedWithTheFirstSlotOfItsSource)
{
    Report(targets[9], sources[11]);
    driver->OnTargetChanged(targets[9]);
    EXPECT_EQ(transport->TakeText(), (Lines{".UV3,7\r"}));

    automation->SetTargetSlot(5, targets[9]);
    automation->SetSourceSlot(1, sources[11]);
    driver->OnTargetChanged(targets[9]);
    EXPECT_EQ(transport->TakeText(), (Lines{".UV3,2\r", ".UV6,2\r"}));

    automation->SetSourceSlot(1, nullptr);
    automation->SetTargetSlot(2, nullptr);
    driver->OnTargetChanged(targets[9]);
    EXPECT_EQ(transport->TakeText(), (Lines{".UV6,7\r"}));
}

// A list request on a virtual level finds a source the router reported (never announced) through
// the layer's own slots: the source signals have no layer infos for a virtual layer.
TEST_F(QuartzEmulationEngineTest, ListOnAVirtualLevelAnswersTheSourceOfTheLayersSlots)
{
    Report(targets[9], sources[11]);
    driver->Feed(".LV1,-\r");
    EXPECT_EQ(transport->TakeText(), (Lines{".AV3,7\r"}));
    EXPECT_EQ(driver->GetCurrentSource(0, 2), 6);
    driver->Feed(".IV3\r");
    EXPECT_EQ(transport->TakeText(), (Lines{".AV3,7\r"}));
}

// On a virtual level the automation sees the source a feed starts from, not the tie-line that
// brings it to the target, in list answers and announcements alike.
TEST_F(QuartzEmulationEngineTest, AVirtualLevelAnnouncesTheOriginOfTheFeed)
{
    CmLayer* remote = MakeLayer("Remote", 4);
    CmSignal* camera = MakeSource("Camera", remote);
    CmSignal* tieLine = MakeTieLine("Tie", remote, video);
    automation->SetSourceSlot(4, camera);
    automation->InvalidateIndexMaps();
    Report(tieLine, camera);
    Report(targets[9], tieLine);
    ASSERT_EQ(targets[9]->GetOriginSource(false), camera);
    driver->Feed(".LV3,1\r");
    EXPECT_EQ(transport->TakeText(), (Lines{".AV3,5\r"}));
    driver->OnTargetChanged(targets[9]);
    EXPECT_EQ(transport->TakeText(), (Lines{".UV3,5\r"}));
}

}  // namespace
