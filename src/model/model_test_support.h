#pragma once

// Test-only fixture parts shared by the model tests; included only by *_test.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/precise_clock.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/signal_collection.h"
#include "model/signal_state.h"

namespace model_test {

/// Installs a set of services (through its setter, which returns the previous set) for its own
/// life and puts the previous set back when it ends.
template <class Services, auto Set>
class ScopedInstall
{
public:
    explicit ScopedInstall(const Services& services) : m_Previous(Set(services)) {}
    ~ScopedInstall() { Set(m_Previous); }
    ScopedInstall(const ScopedInstall&) = delete;
    ScopedInstall& operator=(const ScopedInstall&) = delete;

private:
    Services m_Previous;
};

/// A root on a fake clock and the signals and layers a test makes (signals of type SignalT);
/// m_Layer, when a fixture makes it, is the layer MakeTarget places targets on, slot by slot.
/// The destructor deletes the signals newest first, then the layers; a fixture whose signals
/// refer to its own members calls DeleteAll() from its own destructor.
template <class SignalT = CmSignal>
class SignalFixture : public ::testing::Test
{
protected:
    ~SignalFixture() override { DeleteAll(); }

    CCommissioner* Commissioner() { return &m_Root.GetCommissioner(); }

    SignalT* MakeSignal(const std::string& name)
    {
        auto* signal = new SignalT(Commissioner());
        signal->SetName(name);
        m_Signals.push_back(signal);
        return signal;
    }
    SignalT* MakeTieLine(const std::string& name)
    {
        SignalT* signal = MakeSignal(name);
        signal->SetTieLine(true);
        return signal;
    }
    SignalT* MakeTarget(const std::string& name)
    {
        SignalT* signal = MakeSignal(name);
        EXPECT_TRUE(signal->SetTargetLayer(m_Layer, m_NextSlot++));
        return signal;
    }
    void Destroy(CmSignal* signal)
    {
        std::erase(m_Signals, signal);
        delete signal;
    }

    // Switches `target` to `source` with a ticket stamped now; returns the ticket's touched set.
    std::vector<CmSignal*> Switch(CmSignal* target, CmSignal* source)
    {
        CxTicket_Connect ticket(m_Clock.Now());
        target->GetState()->SetSource(&ticket, source);
        std::vector<CmSignal*> touched;
        if (ticket.GetTouchedSignals())
            for (const auto& slot : *ticket.GetTouchedSignals())
                touched.push_back(slot.Get());
        return touched;
    }

    void DeleteAll()
    {
        DeleteSignals();
        DeleteLayers();
    }
    void DeleteSignals()
    {
        for (auto it = m_Signals.rbegin(); it != m_Signals.rend(); ++it)
            delete *it;
        m_Signals.clear();
    }
    void DeleteLayers()
    {
        delete m_Layer;
        m_Layer = nullptr;
        for (CmLayer* layer : m_Layers)
            delete layer;
        m_Layers.clear();
    }

    ScopedFakeClock m_Clock;
    CMatrix m_Root;
    std::vector<CmSignal*> m_Signals;
    std::vector<CmLayer*> m_Layers;
    CmLayer* m_Layer = nullptr;
    int m_NextSlot = 0;
};

} // namespace model_test
