#pragma once

// Test-only fixture of the display drivers (included only by *_test.cpp): the run-time
// fixture's published document and manual queues, the communication side told of the
// configuration, signals with labels, sources and tallies, and drivers made with their writes
// captured; a driver's tick is driven with the elapsed milliseconds the test chooses.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/admin_item.h"
#include "comm/communication_service.h"
#include "comm/transport_test_support.h"
#include "document/run_time_test_support.h"
#include "engine/queued_gpis.h"
#include "engine/queued_lock_label_timer.h"
#include "engine/ticket_connect.h"
#include "model/gpi_seam.h"
#include "model/signal.h"
#include "model/signal_state.h"

namespace umd_test {

using Bytes = std::vector<uint8_t>;
using Settings = std::map<std::string, std::string>;

inline Bytes B(std::initializer_list<int> values)
{
    Bytes bytes;
    for (int v : values)
        bytes.push_back(static_cast<uint8_t>(v));
    return bytes;
}
inline Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }
inline Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline std::string S(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

using transport_test::CaptureTransport;

class CDisplayFixture : public run_time_test::CRunTimeFixture
{
protected:
    void SetUp() override
    {
        CRunTimeFixture::SetUp();
        CSerial_Admin::OnConfigurationLoaded(&Document(), &Root());
    }
    void TearDown() override
    {
        m_Drivers.clear();
        CSerial_Admin::OnConfigurationClosed(&Document());
        CRunTimeFixture::TearDown();
    }

    /// A signal of the configuration named `name`, label 1 `label` when given.
    CmSignal* NewSignal(const std::string& name, const std::string& label = {})
    {
        auto* signal = new CmSignal(Commissioner());
        signal->SetName(name);
        Root().GetSignals().Add(signal);
        if (!label.empty())
            SetLabel(signal, 1, label);
        return signal;
    }
    /// A label change a moment after the last (labels take only newer stamps).
    void SetLabel(CmSignal* signal, int32_t index, const std::string& text)
    {
        m_Clock.Advance(1);
        signal->SetLabel(index, text);
    }
    void Switch(CmSignal* target, CmSignal* source)
    {
        m_Clock.Advance(1);
        CxTicket_Connect ticket(m_Clock.Now());
        target->GetState()->SetSource(&ticket, source);
    }
    /// The signal's tally mask becomes `bits`.
    void SetTally(CmSignal* signal, uint32_t bits)
    {
        m_Clock.Advance(1);
        signal->SetSourceItemTally(bits);
        CxTicket_Connect ticket(m_Clock.Now());
        signal->UpdateTally(&ticket);
    }
    static std::string Id(const CmSignal* signal) { return signal->GetRsn().Format(); }

    /// A driver named "UMD" attached to the configuration, with `settings` and its writes going
    /// to Transport(); it is not running until its first tick.
    template <class Driver>
    Driver& Make(const Settings& settings = {}, const std::string& portText = "ttyS9")
    {
        auto driver = std::make_unique<Driver>();
        driver->SetDisplayName("UMD");
        driver->SetPortText(portText);
        CSerial_AdminAccess::Configuration(*driver) = &Document();
        CSerial_AdminAccess::ConfigurationRoot(*driver) = &Root();
        for (const auto& [name, value] : settings)
            driver->GetSettings().SetAttribute(name, value);
        m_Transport = std::make_shared<CaptureTransport>();
        driver->AttachConnection(m_Transport);
        Driver& made = *driver;
        m_Drivers.push_back(std::move(driver));
        return made;
    }
    template <class Driver>
    static void Feed(Driver& driver, const Bytes& bytes)
    {
        for (const uint8_t byte : bytes)
            driver.ReceiveByte(byte);
    }
    /// `count` ticks of `ms` each.
    template <class Driver>
    static void Tick(Driver& driver, uint32_t ms, int count = 1)
    {
        for (int i = 0; i < count; ++i)
            driver.OnTick(ms);
    }
    CaptureTransport& Transport() { return *m_Transport; }
    /// The writes since the last call, each as a text.
    std::vector<std::string> Writes()
    {
        std::vector<std::string> writes;
        for (const Bytes& write : Transport().Take())
            writes.push_back(S(write));
        return writes;
    }
    /// Label `index` of `signal` after the queues ran.
    std::string LabelAfterQueues(CmSignal* signal, int32_t index)
    {
        RunQueues();
        return signal->GetLabel(index, false);
    }
    bool InputLevel(uint32_t number)
    {
        RunQueues();
        return Document().LookupGpiState(eeGpiTable_Inputs, number)->IsSet() != 0;
    }
    /// Sets output `number` as the "GPIs" thread would.
    void SetOutput(uint32_t number, bool on)
    {
        m_Clock.Advance(1);
        QueueGpiChange(nullptr, eeGpiTable_Outputs, number, on ? eeGpiValue_Set : eeGpiValue_Clear, "Test", 0);
        RunQueues();
    }

    std::shared_ptr<CaptureTransport> m_Transport;
    std::vector<std::unique_ptr<CSerial_AdminItem>> m_Drivers;
};

}  // namespace umd_test
