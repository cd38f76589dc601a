#pragma once

// Test-only: a configuration for the connect engine's tests (a root on a fake clock with layers,
// signals and tie-lines it owns), a recording fake router, the engine's request sink and a trace
// capture with the engine's topics on. Included only by test files.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/precise_clock.h"
#include "core/test_support.h"
#include "core/trace.h"
#include "drivers/routers/fake_router_test_support.h"
#include "engine/engine_hooks.h"
#include "engine/queued_connect.h"
#include "engine/request_sink.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "model/signal_state.h"

namespace connect_test {

using Pair = std::pair<std::string, std::string>;
using Pairs = std::vector<Pair>;

/// Signal names of (target, source) pairs.
inline Pairs NamesOf(const std::vector<std::pair<CmSignal*, CmSignal*>>& pairs)
{
    Pairs names;
    for (const auto& [target, source] : pairs)
        names.emplace_back(target ? target->GetName() : "-", source ? source->GetName() : "-");
    return names;
}

/// The steps of a connect list as (target, source) names.
inline Pairs StepsOf(const CMatrix_SignalConnectCollection& list)
{
    Pairs names;
    for (const auto& record : list)
        names.emplace_back(record->m_pTarget ? record->m_pTarget->GetName() : "-",
                           record->m_pSource ? record->m_pSource->GetName() : "-");
    return names;
}

class ConnectFixture : public ::testing::Test
{
public:
    ConnectFixture()
        : m_Root(std::make_unique<CMatrix>()),
          m_PreviousSink(InstallEngineRequestSink()),
          m_Registration(&m_Router),
          m_Hooks(MakeHooks())
    {
        m_PreviousFlags = g_DebugFlags.load();
        SetDebugFlags(0x1 | 0x2 | 0x8 | 0x10 | 0x2000);
    }

    ~ConnectFixture() override
    {
        SetDebugFlags(m_PreviousFlags);
        m_Root.reset();
        SetRequestSink(m_PreviousSink);
    }

    CCommissioner* Commissioner() { return &m_Root->GetCommissioner(); }

    CmLayer* MakeLayer(const std::string& name, int32_t slots = 32)
    {
        auto* layer = new CmLayer(Commissioner());
        layer->SetName(name);
        layer->SetTargetCount(slots);
        layer->SetSourceCount(slots);
        layer->ResizeSlots();
        const int index = m_Root->GetLayerCount();
        m_Root->SetLayerCount(index + 1);
        m_Root->GetLayers().SetAt(index, layer);
        NumberLayers(*m_Root);
        m_NextTarget.push_back(0);
        m_NextSource.push_back(0);
        return layer;
    }

    CmSignal* MakeSignal(const std::string& name)
    {
        auto* signal = new CmSignal(Commissioner());
        signal->SetName(name);
        m_Root->GetSignals().Add(signal);
        return signal;
    }

    /// Places `signal` as the next target of `layer`.
    void PlaceTarget(CmSignal* signal, CmLayer* layer)
    {
        ASSERT_TRUE(signal->SetTargetLayer(layer, m_NextTarget.at(layer->GetIndex())++));
    }
    /// Places `signal` as the next source of `layer`.
    void PlaceSource(CmSignal* signal, CmLayer* layer)
    {
        ASSERT_TRUE(signal->SetSourceIndex(layer, m_NextSource.at(layer->GetIndex())++));
    }

    CmSignal* MakeTarget(const std::string& name, CmLayer* layer)
    {
        CmSignal* signal = MakeSignal(name);
        PlaceTarget(signal, layer);
        return signal;
    }
    CmSignal* MakeSource(const std::string& name, CmLayer* layer)
    {
        CmSignal* signal = MakeSignal(name);
        PlaceSource(signal, layer);
        return signal;
    }
    /// A tie-line fed on `from` (a target there) that is a source on `to`.
    CmSignal* MakeTieLine(const std::string& name, CmLayer* from, CmLayer* to, int32_t costLevel = 1)
    {
        CmSignal* signal = MakeTarget(name, from);
        PlaceSource(signal, to);
        signal->SetTieLine(true);
        signal->SetRoutingCostLevel(costLevel);
        // The layers learn which layers their tie-lines come from (the signal-side test).
        RebuildTielines(*m_Root);
        return signal;
    }

    /// An outbound request stamped now (not posted).
    std::unique_ptr<CQueued_ConnectOutbound> MakeRequest(CmSignal* target, CmSignal* source, int32_t operation = eeConnect)
    {
        auto request = std::make_unique<CQueued_ConnectOutbound>();
        request->SetTarget(target);
        request->SetSource(source);
        request->SetOperation(operation);
        request->SetRequestTime(GetPreciseTime());
        return request;
    }

    /// What the router did as (target, source) names, in order.
    Pairs RouterConnects() const { return NamesOf(m_Router.GetConnects()); }

    /// Switches `target` to `source` in the model, as a router report would.
    void Report(CmSignal* target, CmSignal* source)
    {
        CxTicket_Connect ticket(GetPreciseTime());
        target->GetState()->SetSource(&ticket, source);
    }

    static std::vector<CmSignal*>& PostedTargets()
    {
        static std::vector<CmSignal*> s_Posted;
        return s_Posted;
    }

    ScopedFakeClock m_Clock;
    test_support::TraceCapture m_Trace;
    std::unique_ptr<CMatrix> m_Root;
    IRequestSink* m_PreviousSink = nullptr;
    router_test::FakeRouter m_Router;
    router_test::ScopedRouterRegistration m_Registration;
    ScopedEngineHooks m_Hooks;
    uint32_t m_PreviousFlags = 0;
    std::vector<int32_t> m_NextTarget;
    std::vector<int32_t> m_NextSource;

private:
    static SEngineHooks MakeHooks()
    {
        PostedTargets().clear();
        SEngineHooks hooks;
        hooks.postTargetChanged = [](CmSignal* signal) { PostedTargets().push_back(signal); };
        hooks.acquireConfiguration = [](const CMatrix_Document*) { return true; };
        return hooks;
    }
};

}  // namespace connect_test
