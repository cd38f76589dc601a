// Connect scenarios end to end: a request is built as its producer builds it, executed as the
// "Requests" thread executes it, and judged by its steps (the connect list), the calls the
// fake router got and the lines of its report.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/connect_inbound.h"
#include "engine/connect_resolution.h"
#include "engine/connect_test_fixture.h"
#include "model/pseudo_device.h"
#include "model/signal_layer_info.h"
#include "model/signal_pool.h"
#include "model/signal_state.h"

namespace connect_scenarios_test {

using connect_test::ConnectFixture;
using connect_test::Pairs;
using connect_test::StepsOf;

class ConnectScenario;
using Builder = std::function<std::unique_ptr<CQueued_Connect>(ConnectScenario&)>;

struct Scenario
{
    const char* name;
    Builder build;
    int32_t result;                    // the request's result (outbound requests)
    Pairs steps;                       // the connect list
    Pairs connects;                    // the router's Connect calls, in order
    std::vector<std::string> report;   // the report after its first line
};

class ConnectScenario : public ConnectFixture, public ::testing::WithParamInterface<Scenario>
{
public:
    /// A video layer with a camera and a monitor, a second layer for routes.
    void SetUp() override
    {
        video = MakeLayer("Video");
        remote = MakeLayer("Remote");
        cam = MakeSource("Cam", video);
        other = MakeSource("Other", video);
        mon = MakeTarget("Mon", video);
    }

    std::unique_ptr<CQueued_Connect> Outbound(CmSignal* target, CmSignal* source, int32_t operation = eeConnect)
    {
        return MakeRequest(target, source, operation);
    }

    /// What a router driver raises for a reported crosspoint on a layer that does not enforce
    /// its state: the model takes the router's state.
    std::unique_ptr<CQueued_Connect> RouterReport(CmSignal* target, CmSignal* source)
    {
        auto request = std::make_unique<CQueued_ConnectInbound>();
        request->SetTarget(target);
        request->SetSource(source);
        request->SetFlags(kConnectFlagInbound);
        request->SetSlotMask(uint64_t{1} << target->GetLayer()->GetIndex());
        request->SetRequesterName("Router [Video]");
        request->SetRequestTime(GetPreciseTime());
        return request;
    }

    /// What the driver raises on a layer that enforces its state: an outbound connect on behalf
    /// of the layer, so that the model's rules run for the crosspoint.
    std::unique_ptr<CQueued_Connect> EnforcedReport(CmSignal* target, CmSignal* source)
    {
        auto request = MakeRequest(target, source);
        request->SetRequester(target->GetLayer());
        request->SetSlotMask(uint64_t{1} << target->GetLayer()->GetIndex());
        request->SetRequesterName("Router");
        return request;
    }

    CMatrix_PseudoDevice* MakeDevice(CmSignal* main, bool targetSide)
    {
        auto* device = new CMatrix_PseudoDevice(Commissioner());
        m_Root->GetPseudoDevices().AddTail(device);
        if (targetSide)
            device->SetTargetSlot(main, 0);
        else
            device->SetSourceSlot(main, 0);
        return device;
    }

    /// The camera's pool handle output ("Out", fed from "In", which carries the camera) takes
    /// the pool's one member "Conv1", reserved or not.
    std::unique_ptr<CQueued_Connect> PoolHandleTake(bool memberReserved)
    {
        auto* pool = new CMatrix_SignalPool(Commissioner(), "Conv");
        m_Root->GetSignalPools().AddTail(pool);
        CmSignal* member = MakeTarget("Conv1", video);
        PlaceSource(member, video);
        member->SetPool(pool);
        if (memberReserved)
            member->SetReservation(video);
        CmSignal_LayerInfoPoolHandle* handle = cam->GetLayerInfo(video)->GetPoolHandle(pool);
        CmSignal* input = handle->GetInputSignal();
        CmSignal* output = handle->GetOutputSignal();
        input->SetName("In");
        output->SetName("Out");
        Report(input, cam);
        return Outbound(output, member);
    }

    CmLayer* video = nullptr;
    CmLayer* remote = nullptr;
    CmSignal* cam = nullptr;
    CmSignal* other = nullptr;
    CmSignal* mon = nullptr;
};

/// The report's lines after the first (the first carries the stamp), without "\r\n".
std::vector<std::string> ReportTail(const std::string& report)
{
    std::vector<std::string> lines;
    size_t start = report.find("\r\n");
    while (start != std::string::npos && start + 2 < report.size())
    {
        const size_t end = report.find("\r\n", start + 2);
        lines.push_back(report.substr(start + 2, end == std::string::npos ? std::string::npos : end - start - 2));
        start = end;
    }
    return lines;
}

TEST_P(ConnectScenario, StepsSalvoAndReport)
{
    const Scenario& scenario = GetParam();
    std::unique_ptr<CQueued_Connect> request = scenario.build(*this);
    ASSERT_TRUE(request);
    request->Execute();

    if (!request->HasFlag(kConnectFlagInbound))
    {
        EXPECT_EQ(request->GetResult(), scenario.result) << GetConnectResultName(request->GetResult());
    }
    EXPECT_EQ(StepsOf(request->GetConnectList()), scenario.steps);
    EXPECT_EQ(RouterConnects(), scenario.connects);
    EXPECT_EQ(ReportTail(request->FormatReport()), scenario.report) << request->FormatReport();
    // Every Connect call sits inside one salvo.
    const auto& calls = m_Router.GetCalls();
    if (!calls.empty())
    {
        EXPECT_EQ(calls.front().kind, router_test::FakeRouter::Call::Begin);
        EXPECT_EQ(calls.back().kind, router_test::FakeRouter::Call::Execute);
    }
}

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

const Scenario kScenarios[] = {
    {"DirectConnect",
     [](ConnectScenario& s) { return s.Outbound(s.mon, s.cam); },
     eeConnect_Success,
     {{"Mon", "Cam"}},
     {{"Mon", "Cam"}},
     {"\t>> \"Mon\" <- \"Cam\""}},

    {"FollowAndSyncLists",
     [](ConnectScenario& s) {
         CmSignal* follower = s.MakeTarget("Follower", s.video);
         CmSignal* partner = s.MakeTarget("Partner", s.video);
         follower->AddFollows(s.mon);
         s.mon->AddSynchronous(partner);
         s.m_Clock.Advance(5);
         return s.Outbound(s.mon, s.cam);
     },
     eeConnect_Success,
     {{"Mon", "Cam"}, {"Follower", "Cam"}, {"Partner", "Cam"}},
     {{"Mon", "Cam"}, {"Follower", "Cam"}, {"Partner", "Cam"}},
     {"\t>> \"Mon\" <- \"Cam\"", "\t - \"Follower\" <- \"Cam\"", "\t - \"Partner\" <- \"Cam\""}},

    {"PseudoDeviceSlots",
     [](ConnectScenario& s) {
         CmSignal* monAudio = s.MakeTarget("MonAudio", s.video);
         CmSignal* camAudio = s.MakeSource("CamAudio", s.video);
         CmSignal* monTc = s.MakeTarget("MonTC", s.video);
         CmSignal* camTc = s.MakeSource("CamTC", s.video);
         CMatrix_PseudoDevice* monitor = s.MakeDevice(s.mon, true);
         CMatrix_PseudoDevice* camera = s.MakeDevice(s.cam, false);
         monitor->SetTargetSlot(monAudio, 1);
         camera->SetSourceSlot(camAudio, 1);
         monitor->SetTargetSlot(monTc, 2);
         camera->SetSourceSlot(camTc, 2);
         auto request = s.Outbound(s.mon, s.cam);
         request->SetSlotMask(~uint64_t{0} & ~(uint64_t{1} << 2));  // time code excluded
         return request;
     },
     eeConnect_Success,
     {{"Mon", "Cam"}, {"MonAudio", "CamAudio"}},
     {{"Mon", "Cam"}, {"MonAudio", "CamAudio"}},
     {"\t>> \"Mon\" <- \"Cam\"", "\t - \"MonAudio\" <- \"CamAudio\""}},

    {"PoolHandle",
     // A pool member taken into the output of a camera's pool handle: the member is fed from
     // the handle's input, which carries the camera.
     [](ConnectScenario& s) { return s.PoolHandleTake(false); },
     eeConnect_Success,
     {{"Out", "Conv1"}, {"Conv1", "In"}},
     {{"Conv1", "Cam"}},
     {"\t>> {{Out}} <- [Conv1]", "\t - [Conv1] <- {{In}}"}},

    {"PoolHandleWithoutAFreeMember",
     // The only member is reserved: the output keeps it, and it is still fed from the handle's
     // input (the take goes on with "source <= input").
     [](ConnectScenario& s) { return s.PoolHandleTake(true); },
     eeConnect_Success,
     {{"Out", "Conv1"}, {"Conv1", "In"}},
     {{"Conv1", "Cam"}},
     {"\t>> {{Out}} <- [Conv1]", "\t - [Conv1] <- {{In}}"}},

    {"CheapestTieLineRoute",
     [](ConnectScenario& s) {
         CmSignal* far = s.MakeTarget("Far", s.remote);
         s.MakeTieLine("Dear", s.video, s.remote, 5);
         s.MakeTieLine("Cheap", s.video, s.remote, 1);
         return s.Outbound(far, s.cam);
     },
     eeConnect_Success,
     {{"Far", "Cam"}},
     {{"Cheap", "Cam"}, {"Far", "Cheap"}},
     {"\t>> \"Far\" <- \"Cam\""}},

    {"LockedTargetFails",
     [](ConnectScenario& s) {
         s.mon->Lock(1, s.remote, false, false, false);
         return s.Outbound(s.mon, s.cam);
     },
     eeConnect_FailedLocked,
     {},
     {},
     {}},

    {"InboundStateTakenFromTheRouter",
     [](ConnectScenario& s) {
         CmSignal* follower = s.MakeTarget("Follower", s.video);
         follower->AddFollows(s.mon);
         s.m_Clock.Advance(5);
         return s.RouterReport(s.mon, s.cam);
     },
     0,
     {},
     {{"Follower", "Cam"}},
     {"\t<< \"Mon\" <- \"Cam\"", "\t = \"Mon\" <- \"Cam\""}},

    {"InboundStateEnforced",
     [](ConnectScenario& s) {
         CmSignal* follower = s.MakeTarget("Follower", s.video);
         follower->AddFollows(s.mon);
         s.Report(s.mon, s.other);
         s.m_Clock.Advance(5);
         return s.EnforcedReport(s.mon, s.cam);
     },
     eeConnect_Success,
     {{"Mon", "Cam"}, {"Follower", "Cam"}},
     {{"Mon", "Cam"}, {"Follower", "Cam"}},
     {"\t>> \"Mon\" <- \"Cam\"", "\t - \"Follower\" <- \"Cam\""}},
};

INSTANTIATE_TEST_SUITE_P(Connects, ConnectScenario, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
