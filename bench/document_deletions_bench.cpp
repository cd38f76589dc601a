// The document's deletions of live components, timed on the calling thread (the list views call
// them on the user-interface thread; target: each call returns within 10 ms), on the example
// studio's configuration:
//
//   BM_DeletePanelBoundToLink   DeletePanel (asked, answered Yes) of "Studio A" while a panel
//                               link on a bus master without a line is bound to it: the link
//                               released under the engine lock, the panel out of the list
//   BM_DeleteGpi                DeleteGpi (asked, answered Yes) of one input GPI
//   BM_DeleteMonitorDisplay     DeleteMonitorDisplay (asked, answered Yes) of one display
//   BM_EngineLockFloor          the engine lock taken for writing and released, with the same
//                               paused set-up around it: what none of the deletions can skip
//
// Each iteration makes its component first (not timed) and purges the parked one afterwards (not
// timed). "worst ms" is the slowest single call of the run, "target ms" the bound it is held to.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/example_studio.h"
#include "app/user_interface.h"
#include "comm/dummy_transport.h"
#include "comm/s101/s101_bus_master.h"
#include "core/component.h"
#include "core/read_write_lock.h"
#include "document/matrix_document.h"
#include "document_bench_support.h"
#include "panel_bench_support.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "model/monitor_display.h"
#include "panels/link/panel_link.h"
#include "panels/model/panel.h"
#include "panels/model/panel_commands.h"
#include "panels/model/panel_runtime_seam.h"
#include "panels/model/panel_services.h"
#include "panels/model/panel_types.h"
#include "panels/runtime/panel_context.h"
#include "panels/runtime/panel_runtime_services.h"
#include "timing/gpi.h"

namespace {

constexpr double kTargetMs = 10.0;
constexpr uint8_t kLinkAddress = 7;
constexpr uint8_t kLinkKeys = 8;

/// Answers every question with Yes, as the user confirming the deletion.
class YesUi final : public IUserInterface
{
public:
    void Post(std::function<void()> call) override { call(); }
    SUserAnswer Ask(const SUserMessage&) override { return {EMessageAnswer::Yes, true}; }
    void ShowMessage(const SUserMessage&) override {}
    bool IsUserInterfaceThread() const override { return true; }
};

/// The example's configuration opened in a document, panel contexts made by the runtime.
class ExampleScope
{
public:
    ExampleScope()
    {
        SetDocumentServices(CMatrix_DocumentServices{});
        InstallPanelServices();
        m_PreviousContexts = SetPanelContextServices(PanelRuntimeContextServices());
        example_studio::SResult generated;
        std::string error;
        const std::filesystem::path dataRoot = bench::ScratchFolder() / "example";
        m_Opened = example_studio::BuildExampleStudio(dataRoot, example_studio::SOptions{}, generated, error);
        m_Document = std::make_unique<CMatrix_Document>(bench::DocumentOptions());
        m_Opened = m_Opened && m_Document->OnOpenDocument(generated.configuration);
    }
    ~ExampleScope()
    {
        m_Document->OnCloseDocument();
        CComponent::PurgeDeletedComponents(true);
        m_Document.reset();
        CPanel_Context::DeleteAllContexts();
        SetPanelContextServices(m_PreviousContexts);
    }
    ExampleScope(const ExampleScope&) = delete;
    ExampleScope& operator=(const ExampleScope&) = delete;

    bool Opened() const { return m_Opened; }
    CMatrix_Document& Document() { return *m_Document; }
    CMatrix& Root() { return m_Document->GetMatrix(); }

private:
    SPanelContextServices m_PreviousContexts;
    std::unique_ptr<CMatrix_Document> m_Document;
    bool m_Opened = false;
};

/// Times each call of `call` (the benchmark's timer and the worst single call) with `prepare`
/// run before and `after` after it, both outside the timed part.
template <class Prepare, class Call, class After>
void TimeCalls(benchmark::State& state, Prepare&& prepare, Call&& call, After&& after)
{
    double worstMs = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        if (!prepare())
        {
            state.SkipWithError("the component could not be made");
            break;
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const bool done = call();
        const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
        state.PauseTiming();
        worstMs = std::max(worstMs, spent.count());
        if (!done || !after())
        {
            state.SkipWithError("not deleted as expected");
            break;
        }
        CComponent::PurgeDeletedComponents(true);
        state.ResumeTiming();
    }
    state.counters["worst ms"] = worstMs;
    state.counters["target ms"] = kTargetMs;
}

void BM_DeletePanelBoundToLink(benchmark::State& state)
{
    ExampleScope scope;
    if (!scope.Opened())
    {
        state.SkipWithError("the example did not open");
        return;
    }
    CSerial_S101_BusMaster master;
    master.SetDisplayName("Bench");
    master.AttachConnection(std::make_shared<CSerial_ConnectionDummy>("bench"));
    std::unique_ptr<CSerial_S101_Slave_tqzPanel> link =
        bench::MakeStartedTqzPanel(master, scope.Document(), kLinkAddress, kLinkKeys, example_studio::kPanelNumber);

    YesUi yes;
    CPanel* panel = FindPanelOwningNumber(scope.Root(), example_studio::kPanelNumber);
    TimeCalls(
        state,
        [&] {
            if (!panel)
            {
                // "Studio A" again, for the link to bind as it bound the example's.
                SPanelProperties properties;
                properties.number = example_studio::kPanelNumber;
                properties.name = "Studio A";
                SPanelTypeChoice choice;
                choice.type = eePanelType_KRP8;
                panel = NewPanel(scope.Document(), properties, choice);
            }
            link->UpdateContext();
            master.ClearTransmitQueue();
            return panel && link->GetContext() && link->GetContext() == panel->PeekContext();
        },
        [&] { return DeletePanel(scope.Document(), panel, true, &yes); },
        [&] {
            const bool released = !link->GetContext();
            panel = nullptr;
            return released;
        });
    link.reset();
}
BENCHMARK(BM_DeletePanelBoundToLink)->Unit(benchmark::kMicrosecond);

void BM_DeleteGpi(benchmark::State& state)
{
    ExampleScope scope;
    if (!scope.Opened())
    {
        state.SkipWithError("the example did not open");
        return;
    }
    YesUi yes;
    CGpi* gpi = nullptr;
    TimeCalls(
        state,
        [&] {
            gpi = new CGpi(&scope.Root().GetCommissioner());
            gpi->SetNumberAndDirection(1, CGpi::kInput);
            gpi->SetName("Door");
            CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
            scope.Root().GetGpis().AddTail(gpi);
            return true;
        },
        [&] { return scope.Document().DeleteGpi(gpi, true, &yes); },
        [&] { return !scope.Root().GetGpis().Contains(gpi); });
}
BENCHMARK(BM_DeleteGpi)->Unit(benchmark::kMicrosecond);

void BM_DeleteMonitorDisplay(benchmark::State& state)
{
    ExampleScope scope;
    if (!scope.Opened())
    {
        state.SkipWithError("the example did not open");
        return;
    }
    YesUi yes;
    CMonitorDisplay* display = nullptr;
    TimeCalls(
        state,
        [&] {
            display = new CMonitorDisplay(&scope.Root().GetCommissioner());
            display->SetNumber(0x20);
            display->CreateItems(0, 1);
            (*display->GetLine(0))[0]->SetText("Studio");
            CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
            scope.Root().GetMonitorDisplays().AddTail(display);
            return true;
        },
        [&] { return scope.Document().DeleteMonitorDisplay(display, &yes); },
        [&] {
            for (CMonitorDisplay* listed : scope.Root().GetMonitorDisplays())
                if (listed == display)
                    return false;
            return true;
        });
}
BENCHMARK(BM_DeleteMonitorDisplay)->Unit(benchmark::kMicrosecond);

void BM_EngineLockFloor(benchmark::State& state)
{
    TimeCalls(
        state, [] { return true; },
        [] {
            CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
            return true;
        },
        [] { return true; });
}
BENCHMARK(BM_EngineLockFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
