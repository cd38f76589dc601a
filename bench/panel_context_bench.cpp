// Panel run-time contexts with 10,000 signals loaded (10 layers of 500 targets and 500 sources):
//
//   BM_KeyPressToRouterConnect  from the release of a source key (a target selected before, no
//                               TAKE key: the release takes) to the router interface's Connect
//                               on the "Requests" thread; median and 99th percentile
//   BM_IdleTickOf100Contexts    one tick of 100 idle contexts (TickAllContexts)
//   BM_RefreshKeyStates102Keys  the key states of a 102-key panel evaluated again
//   BM_Flush200Parameters       a subscription flush of a context watching 200 parameters

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/component.h"
#include "core/precise_clock.h"
#include "drivers/routers/router_interface.h"
#include "model/gadget_parameter.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_runtime_seam.h"
#include "panels/runtime/panel_context.h"
#include "panels/runtime/panel_runtime_services.h"

#include "bench_support.h"
#include "panel_bench_support.h"

namespace {

// Measures how fast panel contexts respond: a key release traced to a router's Connect, idle
// ticks, key state evaluation and subscription flushes. One Scope builds the matrix, the panels
// and the parameters, then publishes itself through g_Scope, which the benchmark bodies
// dereference without a check, so it has to exist before they run. For the key press the path
// crosses threads: Post stamps the time, the context turns the release into a request, and
// TimingRouter::Connect stores the latency and wakes Wait. The benchmarks share the same desk
// context, so each has to leave it usable for the next.
constexpr int kLayers = 10;
constexpr int kPerSide = 500;
constexpr int kKeys = 102;

/// A router that notes when the panel's connect arrives.
class TimingRouter : public CInterface_XSwitch
{
public:
    void AddRef() override {}
    void Release() override {}
    bool Connect(CmSignal*, CmSignal*) override
    {
        // Taking the stamp and zeroing it in one step gives one sample per Post. A Connect that
        // finds 0, because nobody posted or the stamp is already used, is accepted but not
        // recorded.
        const uint64_t posted = m_Posted.exchange(0, std::memory_order_acq_rel);
        if (posted != 0)
        {
            // The sample goes in before m_Done is set. The release store, paired with the acquire
            // in Wait, is what lets the benchmark thread read the vector without a lock.
            m_Latencies.push_back(GetPreciseTime() - posted);
            m_Done.store(true, std::memory_order_release);
            m_Done.notify_all();
        }
        return true;
    }
    int32_t RouterFitFor(CmSignal*, CmSignal*) override { return kFitValid; }

    void Post()
    {
        // m_Done is cleared before the stamp is set. The other way round, a Connect arriving
        // between the two stores would have its true overwritten, and Wait would block for good.
        m_Done.store(false, std::memory_order_release);
        m_Posted.store(GetPreciseTime(), std::memory_order_release);
    }
    // There is no timeout: if the key release leads to no Connect, the benchmark hangs here.
    void Wait() { m_Done.wait(false, std::memory_order_acquire); }
    std::vector<uint64_t>& Latencies() { return m_Latencies; }

private:
    std::atomic<uint64_t> m_Posted{0};
    std::atomic<bool> m_Done{false};
    std::vector<uint64_t> m_Latencies;  // written on the "Requests" thread, read after Wait
};

/// A device parameter that takes subscriptions and nothing else.
class BenchParameter : public CMatrix_Component, public IGadgetParameterControl
{
public:
    explicit BenchParameter(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}
    bool IsWritable() const override { return true; }
    bool IsTrigger() const override { return false; }
    bool GetEffectiveIntegerValue(int32_t& value) const override
    {
        value = 0;
        return true;
    }
    void SetIntegerValue(CMatrix_Component*, int32_t) override {}
    int32_t GetIntegerMinimum() const override { return 0; }
    int32_t GetIntegerMaximum() const override { return 100; }
    bool HasEnumeration() const override { return false; }
    std::vector<int32_t> GetEnumerationValues() const override { return {}; }
    void StepValue(CMatrix_Component*) override {}
    CMatrix_Component* GetKeyPicture(int32_t, bool, CMatrix_Component* base) override { return base; }
    // One slot is enough because a single context watches these parameters; a second subscriber
    // would replace the first.
    void Subscribe(IParameterSubscriber* subscriber) override { m_Subscriber = subscriber; }
    void Unsubscribe(IParameterSubscriber*) override { m_Subscriber = nullptr; }

private:
    IParameterSubscriber* m_Subscriber = nullptr;
};

/// The configuration: signals, a 102-key routing panel, 100 idle panels, 200 parameters.
class Scope
{
public:
    // Members are initialised in declaration order, so the document exists before the services are
    // swapped, and the services are in place before the body creates a panel.
    Scope() : m_PreviousContext(SetPanelContextServices(PanelRuntimeContextServices()))
    {
        CMatrix& root = m_Document.Document().GetMatrix();
        CCommissioner* commissioner = &root.GetCommissioner();
        for (int l = 0; l < kLayers; ++l)
        {
            auto* layer = new CmLayer(commissioner);
            layer->SetName("L" + std::to_string(l));
            layer->SetTargetCount(kPerSide);
            layer->SetSourceCount(kPerSide);
            layer->ResizeSlots();
            // The layer list grows by one before SetAt, so index l is there when the layer is put
            // in.
            root.SetLayerCount(l + 1);
            root.GetLayers().SetAt(l, layer);
            NumberLayers(root);
            for (int i = 0; i < kPerSide; ++i)
            {
                auto* target = new CmSignal(commissioner);
                target->SetName("T" + std::to_string(l) + "_" + std::to_string(i));
                target->SetTargetLayer(layer, i);
                root.GetSignals().Add(target);
                // Index l * 500 + i, so m_Targets[0] to m_Targets[499] are on layer 0. The desk
                // uses the first 51 of each side and therefore routes within one layer.
                m_Targets.push_back(target);
                auto* source = new CmSignal(commissioner);
                source->SetName("S" + std::to_string(l) + "_" + std::to_string(i));
                source->SetSourceIndex(layer, i);
                root.GetSignals().Add(source);
                m_Sources.push_back(source);
            }
        }
        // The routing panel: 51 source keys, 51 target keys; other functions for the states.
        m_Desk = MakePanel(root, kKeys, 1);
        // kKeys / 2 is 51: slots 0 to 50 become source keys and slots 51 to 101 target keys.
        // BM_KeyPressToRouterConnect computes its slots from the same split.
        for (int i = 0; i < kKeys / 2; ++i)
        {
            Key(m_Desk, i)->SetFunction(eeKey_Source);
            Key(m_Desk, i)->SetAttachedComponent(m_Sources[static_cast<size_t>(i)]);
            Key(m_Desk, kKeys / 2 + i)->SetFunction(eeKey_Target);
            Key(m_Desk, kKeys / 2 + i)->SetAttachedComponent(m_Targets[static_cast<size_t>(i)]);
        }
        m_Context = m_Desk->GetContext();
        // Numbers 10 to 109 keep clear of the desk's number 1.
        for (int i = 0; i < 100; ++i)
            MakePanel(root, 17, 10 + i)->GetContext();
        for (int i = 0; i < 200; ++i)
            m_Parameters.push_back(std::make_unique<BenchParameter>(commissioner));
        g_Scope = this;
        RegisterRouterInterface(&m_Router);
    }
    ~Scope()
    {
        // The router is taken out first, while it and its latency vector still exist.
        UnregisterRouterInterface(&m_Router);
        g_Scope = nullptr;
        // Cleared by hand so that the parameters go while the runtime services are still
        // installed; the document, declared first, is destroyed last.
        m_Parameters.clear();
        SetPanelContextServices(m_PreviousContext);
    }

    static CPanel* MakePanel(CMatrix& root, int32_t slots, int32_t number)
    {
        return bench::MakeBenchPanel(root, slots, number);
    }
    static CPanel_Button* Key(CPanel* panel, int32_t slot) { return panel->GetItem(slot)->GetOrCreateKey(0); }

    static inline Scope* g_Scope = nullptr;
    bench::DocumentScope m_Document;
    SPanelContextServices m_PreviousContext;
    std::vector<CmSignal*> m_Targets;
    std::vector<CmSignal*> m_Sources;
    CPanel* m_Desk = nullptr;
    CPanel_Context* m_Context = nullptr;
    std::vector<std::unique_ptr<BenchParameter>> m_Parameters;
    TimingRouter m_Router;
};

void BM_KeyPressToRouterConnect(benchmark::State& state)
{
    Scope& scope = *Scope::g_Scope;
    CPanel_Context* context = scope.m_Context;
    // The library may call this function several times with growing iteration counts; without the
    // clear, samples of earlier calls would mix into the percentiles.
    scope.m_Router.Latencies().clear();
    uint32_t next = 0;
    for (auto _ : state)
    {
        const uint32_t target = kKeys / 2 + next % (kKeys / 2);
        // Moves each target to another source on every round of 51, so a take is a real change.
        // With next = 0, slot 51 gets source 1; with next = 50, slot 101 gets source 0; with next
        // = 51, slot 51 comes round again and gets (1 + 51 + 1) % 51 = 2.
        const uint32_t source = (next / (kKeys / 2) + next + 1) % (kKeys / 2);
        ++next;
        state.PauseTiming();
        // The second argument is 0 for press and 1 for release. Selecting the target and pressing
        // the source stay outside the timing, which leaves the release that takes.
        context->OnKeyEvent(target, 0, false, "Bench");
        context->OnKeyEvent(target, 1, false, "Bench");
        context->OnKeyEvent(source, 0, false, "Bench");
        state.ResumeTiming();
        // Has to come before the release: Connect runs on another thread and may arrive before
        // OnKeyEvent returns.
        scope.m_Router.Post();
        context->OnKeyEvent(source, 1, false, "Bench");
        scope.m_Router.Wait();
    }
    state.counters["median_us"] = bench::Percentile(scope.m_Router.Latencies(), 0.5);
    state.counters["p99_us"] = bench::Percentile(scope.m_Router.Latencies(), 0.99);
}

void BM_IdleTickOf100Contexts(benchmark::State& state)
{
    // Let every context's refreshes run out first.
    for (int i = 0; i < 100; ++i)
        CPanel_Context::TickAllContexts(10);
    // The 100 ticks of 10 above lie outside this loop and are not timed.
    for (auto _ : state)
        CPanel_Context::TickAllContexts(1);
}

void BM_RefreshKeyStates102Keys(benchmark::State& state)
{
    CPanel_Context* context = Scope::g_Scope->m_Context;
    for (auto _ : state)
        context->RefreshKeyStates(nullptr);
}

void BM_Flush200Parameters(benchmark::State& state)
{
    Scope& scope = *Scope::g_Scope;
    CPanel_Context* context = scope.m_Context;
    // Watched once, before the loop, so the iterations flush the same 200 parameters.
    for (auto& parameter : scope.m_Parameters)
        context->Watch(parameter.get());
    for (auto _ : state)
    {
        context->FlushSubscriptions();
        // Delivering the notifications is kept out of the figure, which covers the flush alone.
        state.PauseTiming();
        context->OnTick(0);  // hands the flush's notifications out
        state.ResumeTiming();
    }
    // The context is shared and holds plain pointers to parameters that Scope owns. Unwatching and
    // flushing once more lets this function be called again and keeps the context from outliving
    // what it watches.
    for (auto& parameter : scope.m_Parameters)
        context->Unwatch(parameter.get());
    context->FlushSubscriptions();
}

// Wall time is needed because the work ends on another thread while this one sleeps in Wait; its
// CPU time would miss most of the path.
BENCHMARK(BM_KeyPressToRouterConnect)->UseRealTime();
BENCHMARK(BM_IdleTickOf100Contexts);
BENCHMARK(BM_RefreshKeyStates102Keys);
BENCHMARK(BM_Flush200Parameters);

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks<Scope>(argc, argv); }
