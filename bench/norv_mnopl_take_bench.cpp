// Norv MNOPL takes: from posting a connect request (QueueConnectRequest, as a panel key does)
// to the 0xFE21 set frame handed to the transport, through the "Requests" thread, the router
// interface and the driver (salvo begun, crosspoint offered, salvo executed). The driver is
// bound to a 1000 x 1000 layer, logged on as the active controller, with the router's item list
// applied. Its floor: the same post to a router interface that writes the 16 bytes itself in
// its Connect call (the request queue's round trip, without the driver).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "comm/communication_service.h"
#include "core/component.h"
#include "core/precise_clock.h"
#include "drivers/routers/layer_binding_codec.h"
#include "drivers/routers/norv_mnopl.h"
#include "drivers/routers/router_interface.h"
#include "engine/queued_connect.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"

#include "bench_support.h"
#include "norv_bench_support.h"
#include "quartz_bench_support.h"

namespace {

constexpr int kSlots = 1000;

using bench::CapturingTransport;

/// A router interface that writes a crosspoint frame for every offer: the floor.
class FloorRouter : public CInterface_XSwitch
{
public:
    void AddRef() override {}
    void Release() override {}
    bool Connect(CmSignal*, CmSignal*) override
    {
        std::vector<uint8_t> frame = norv::NewFrame(norv::kCodeCrosspoints, norv::eeNorvKind_Set, 0, 0, 8);
        norv::PutLong(frame.data() + 8, 1);
        norv::PutLong(frame.data() + 12, 0x80000001);
        transport.Write(frame.data(), frame.size());
        return true;
    }
    int32_t RouterFitFor(CmSignal*, CmSignal*) override { return kFitValid; }

    CapturingTransport transport;
};

struct Setup
{
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("norv-take-bench-" + std::to_string(::getpid()));
    std::unique_ptr<CMatrix> root = std::make_unique<CMatrix>();
    CmLayer* layer = nullptr;
    std::vector<CmSignal*> targets, sources;
    std::unique_ptr<bench::NorvOnRoot> driver;
    std::shared_ptr<CapturingTransport> transport = std::make_shared<CapturingTransport>();
    int documentMarker = 0;

    CMatrix_Document* Document() { return reinterpret_cast<CMatrix_Document*>(&documentMarker); }

    Setup()
    {
        std::filesystem::create_directories(folder);
        ::setenv("MORVANTIS_HOME", folder.string().c_str(), 1);
        layer = bench::AppendLayer(*root, kSlots);
        layer->SetName("Audio");
        NumberLayers(*root);
        bench::PlaceSignals(*root, layer, targets, sources);
        CSerial_Admin::OnConfigurationLoaded(Document(), root.get());
        driver = std::make_unique<bench::NorvOnRoot>(root.get());
        driver->SetDisplayName("Nova");
        CSerial_AdminAccess::Configuration(*driver) = Document();
        driver->GetSettings().SetAttribute(layer_binding::AssociatedName(0, 0), layer->GetRsn().Format());
        driver->LoadSettings();
        driver->AttachConnection(transport);
        transport->Open("");
        driver->Initialize();  // joins the router interface list

        std::vector<uint8_t> logOn = norv::NewFrame(norv::kCodeLogOn, norv::eeNorvKind_Notify, 0, 0, 48);
        logOn[46] = logOn[47] = 1;
        driver->OnFrame(logOn.data(), logOn.size());
        // Items in layer order: a new router's items are numbered as they are listed (the
        // mapping's default source takes source 0).
        std::vector<uint32_t> items;
        for (uint32_t i = 1; i <= kSlots; ++i)
        {
            items.push_back(0x80000000u | i);
            items.push_back(i);
        }
        std::vector<uint8_t> list = norv::NewFrame(norv::kCodeItemList, norv::eeNorvKind_Reply, 0, 1, items.size() * 4);
        for (size_t i = 0; i < items.size(); ++i)
            norv::PutLong(list.data() + 8 + 4 * i, items[i]);
        driver->OnFrame(list.data(), list.size());
    }
    ~Setup()
    {
        driver.reset();
        CSerial_Admin::OnConfigurationClosed(Document());
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

constexpr char kServiceName[] = "mv-norv-take-bench";
using ServiceScope = bench::EngineSetupScope<Setup, kServiceName>;

void BM_NorvTakeToFe21Bytes(benchmark::State& state)
{
    Setup& setup = ServiceScope::Current();
    if (!setup.driver->AcceptsRouting())
    {
        state.SkipWithError("the driver does not route");
        return;
    }
    bench::RunTakesToTransport(state, setup.targets, setup.sources, *setup.transport);
}
BENCHMARK(BM_NorvTakeToFe21Bytes)->UseRealTime();

void BM_NorvTakeToFe21BytesFloor(benchmark::State& state)
{
    // The driver steps aside: only the floor router takes offers.
    Setup& setup = ServiceScope::Current();
    FloorRouter floor;
    CSerial_Admin::UnregisterInterfaces(setup.driver.get());
    RegisterRouterInterface(&floor);
    bench::RunTakesToTransport(state, setup.targets, setup.sources, floor.transport);
    UnregisterRouterInterface(&floor);
    CSerial_Admin::RegisterInterfaces(setup.driver.get());
}
BENCHMARK(BM_NorvTakeToFe21BytesFloor)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks<ServiceScope>(argc, argv); }
