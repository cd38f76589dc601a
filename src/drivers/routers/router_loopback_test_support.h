#pragma once

// Test-only: a router driver and its counterpart in one process. The controller side is bound
// to the layer "Router", the router side plays the router of the layer "House", so whatever one
// side learns shows in the other's layer. The communication service runs with its I/O threads;
// the test is the "Timer" thread (its ticks carry the elapsed milliseconds of a fake clock) and
// the "Requests" thread (Manual mode). Included only by test files.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_test_support.h"
#include "comm/communication_service.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/item_lifecycle.h"
#include "core/precise_clock.h"
#include "engine/daily_log.h"
#include "engine/engine_hooks.h"
#include "engine/engine_test_support.h"
#include "engine/request_queue.h"
#include "engine/request_sink.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/signal_state.h"

namespace router_loopback_test {

inline constexpr int kSlots = 24;

class LoopbackFixture : public comm_test::SettingsFixture
{
protected:
    /// The engine behind `sink` (null: the engine's own), the "Router" and "House" layers of
    /// kSlots targets and sources ("RT1", "RS1", "HT1", "HS1", ...) and the service started.
    void StartPair(const char* dailyLogName, IRequestSink* sink = nullptr)
    {
        m_DailyLog.emplace(dailyLogName);
        m_PreviousSink = sink ? SetRequestSink(sink) : InstallEngineRequestSink();
        m_PreviousHooks = GetEngineHooks();
        CSerial_Admin::InstallEngineHooks();  // target changes reach the port items
        SEngineHooks hooks = GetEngineHooks();
        hooks.acquireConfiguration = [](const CMatrix_Document*) { return true; };
        SetEngineHooks(hooks);
        GetRequestQueueService().Start(CRequestQueueService::EThreads::Manual);

        router = MakeLayer("Router");
        house = MakeLayer("House");
        for (int i = 0; i < kSlots; ++i)
        {
            routerTargets.push_back(Place(MakeSignal("RT" + std::to_string(i + 1)), router, i, true));
            routerSources.push_back(Place(MakeSignal("RS" + std::to_string(i + 1)), router, i, false));
            houseTargets.push_back(Place(MakeSignal("HT" + std::to_string(i + 1)), house, i, true));
            houseSources.push_back(Place(MakeSignal("HS" + std::to_string(i + 1)), house, i, false));
        }
        SSerial_AdminOptions options;
        options.ioThreads = 2;
        options.startTimerThread = false;
        options.startPortB = false;
        CSerial_Admin::Start(options);
        CSerial_Admin::OnConfigurationLoaded(Document(), m_Root.get());
    }

    /// Every item terminated and drained, the service stopped, everything put back.
    void StopPair()
    {
        // The connections first, so that no controller connects again (and no listener makes an
        // item for it) while the items go; then everything that is left, until nothing is.
        // An item still waiting for its activation (a test may end before a "Timer" tick lists
        // it) is activated first and terminated with the others: left out, it would outlive the
        // fixture, still published and holding its socket, into the next test.
        CConnection::shutdownConnections();
        for (int pass = 0; pass < 3 && (!CSerial_Admin::GetItems().empty() || CSerial_Admin::HasLifecycleWork() ||
                                        PendingActivations() != 0);
             ++pass)
        {
            ActivatePending();
            for (CSerial_AdminItem* item : CSerial_Admin::GetItems())
                CSerial_Admin::ItemTerminate(item);
            Drain();
        }
        EXPECT_EQ(PendingActivations(), 0u) << "an item was never activated, so never terminated";
        CSerial_Admin::Stop();
        CSerial_Admin::ResetForTesting();
        CSerial_Admin::OnConfigurationClosed(Document());
        GetRequestQueueService().StopRequests();
        GetRequestQueueService().StopReports();
        SetEngineHooks(m_PreviousHooks);
        SetRequestSink(m_PreviousSink);
        m_Root.reset();
        m_DailyLog.reset();
    }

    /// The loaded configuration (compared only); Reload attaches another one.
    CMatrix_Document* Document() { return reinterpret_cast<CMatrix_Document*>(&m_DocumentMarkers[m_Loaded]); }
    void Reload()
    {
        CSerial_Admin::OnConfigurationClosed(Document());
        m_Loaded ^= 1;
        CSerial_Admin::OnConfigurationLoaded(Document(), m_Root.get());
    }

    CmLayer* MakeLayer(const std::string& name)
    {
        auto* layer = new CmLayer(&m_Root->GetCommissioner());
        layer->SetName(name);
        layer->SetTargetCount(kSlots);
        layer->SetSourceCount(kSlots);
        layer->ResizeSlots();
        const int index = m_Root->GetLayerCount();
        m_Root->SetLayerCount(index + 1);
        m_Root->GetLayers().SetAt(index, layer);
        NumberLayers(*m_Root);
        return layer;
    }
    CmSignal* MakeSignal(const std::string& name)
    {
        auto* signal = new CmSignal(&m_Root->GetCommissioner());
        signal->SetName(name);
        m_Root->GetSignals().Add(signal);
        return signal;
    }
    static CmSignal* Place(CmSignal* signal, CmLayer* layer, int index, bool target)
    {
        EXPECT_TRUE(target ? signal->SetTargetLayer(layer, index) : signal->SetSourceIndex(layer, index));
        return signal;
    }

    /// A traced connection of `keyName` (its first word the protocol key) on the port text, layer
    /// 0 bound to `layer`; further settings by name, "Sub/Name" for a subkey value.
    void WriteConnection(const std::string& keyName, const std::string& portText, CmLayer* layer,
                         const std::map<std::string, std::string>& extra = {})
    {
        const std::string key = ConnectionKeyPath(keyName);
        Store().SetString(key, "Port", portText);
        Store().SetString(key, "Trace", "True");
        Store().SetString(key + "\\Layer-00", "Associated", layer->GetRsn().Format());
        for (const auto& [name, value] : extra)
        {
            const size_t slash = name.find('/');
            if (slash == std::string::npos)
                Store().SetString(key, name, value);
            else
                Store().SetString(key + "\\" + name.substr(0, slash), name.substr(slash + 1), value);
        }
    }

    /// Runs "Timer" ticks of `stepMs` and "Requests" passes until `done` holds; the I/O threads
    /// work meanwhile, so this polls, for at most `limit` of real time.
    static bool Pump(const std::function<bool()>& done, uint32_t stepMs = 0,
                     std::chrono::seconds limit = std::chrono::seconds(20))
    {
        return Pump(done, [stepMs] { return stepMs; }, limit);
    }
    /// Pump with each tick's milliseconds chosen just before the tick.
    static bool Pump(const std::function<bool()>& done, const std::function<uint32_t()>& nextStepMs,
                     std::chrono::seconds limit = std::chrono::seconds(20))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline)
        {
            CSerial_Admin::RestartSupervisor(nextStepMs());
            GetRequestQueueService().RunRequestsPass(EQueueWake::Event);
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    static size_t PendingActivations()
    {
        return CSerial_Admin::GetStateListCount(CSerial_AdminItem::eLifecycle_PendingActivation);
    }
    /// Whole "Timer" ticks until no item waits for its activation.
    static void ActivatePending()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (PendingActivations() != 0 && std::chrono::steady_clock::now() < deadline)
        {
            CSerial_Admin::RestartSupervisor(10);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    /// Whole "Timer" ticks until the terminations are carried out: the lifecycle steps wait
    /// while an item is starved, and only a tick that reaches the item releases it.
    static void Drain()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline)
        {
            CSerial_Admin::RestartSupervisor(10);
            if (!CSerial_Admin::HasLifecycleWork())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::string left;
        CSerial_Admin::ForEachItem([&](CSerial_AdminItem& item) {
            left += " " + item.GetPortText() + " (state " + std::to_string(item.GetLifecycleState()) + ", pending " +
                    std::to_string(item.GetPendingWriteCount()) + ")";
        });
        ADD_FAILURE() << "lifecycle work left, starved " << CSerial_Admin::GetStarvedCount() << ":" << left;
    }
    /// Puts the model's target on `source`, as a router report would.
    static void SetModelSource(CmSignal* target, CmSignal* source)
    {
        CxTicket_Connect ticket(GetPreciseTime());
        target->GetState()->SetSource(&ticket, source);
    }

    std::unique_ptr<CMatrix> m_Root = std::make_unique<CMatrix>();
    CmLayer* router = nullptr;
    CmLayer* house = nullptr;
    std::vector<CmSignal*> routerTargets, routerSources, houseTargets, houseSources;

private:
    int m_DocumentMarkers[2] = {0, 0};
    int m_Loaded = 0;
    std::optional<engine_test::ScopedDailyLogFolder> m_DailyLog;
    IRequestSink* m_PreviousSink = nullptr;
    SEngineHooks m_PreviousHooks;
};

}  // namespace router_loopback_test
