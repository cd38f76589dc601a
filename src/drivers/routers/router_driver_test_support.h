#pragma once

// Test-only helpers for router driver tests: a transport that keeps every write, a driver
// wrapper that runs on a given configuration root and records its crosspoint reports, a fixture
// with a loaded configuration and the driver under test on it, and the request queues run by
// hand. Included only by test files.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comm/communication_service.h"
#include "comm/dummy_transport.h"
#include "drivers/routers/layer_binding_codec.h"
#include "engine/connect_test_fixture.h"
#include "engine/ticket_connect.h"
#include "engine/engine_test_support.h"
#include "engine/request_queue.h"
#include "core/precise_clock.h"
#include "model/layer.h"
#include "model/signal.h"
#include "model/signal_state.h"

class CMatrix;
class CmSignal;

namespace router_driver_test {

using Bytes = std::vector<uint8_t>;

/// A transport that keeps every write (one entry per write); writes may come from any thread.
class CaptureTransport : public CSerial_ConnectionDummy
{
public:
    CaptureTransport() : CSerial_ConnectionDummy("Virtual 1") {}
    bool Write(const uint8_t* data, size_t length) override
    {
        std::lock_guard hold(m_Lock);
        m_Writes.emplace_back(data, data + length);
        return true;
    }
    /// The writes since the last call.
    std::vector<Bytes> Take()
    {
        std::lock_guard hold(m_Lock);
        return std::exchange(m_Writes, {});
    }
    /// The writes since the last call as texts.
    std::vector<std::string> TakeText()
    {
        std::vector<std::string> texts;
        for (const Bytes& write : Take())
            texts.emplace_back(write.begin(), write.end());
        return texts;
    }

    /// The writes since the last call, each one line: its carriage return (expected) taken off.
    std::vector<std::string> TakeLines()
    {
        std::vector<std::string> lines = TakeText();
        for (std::string& line : lines)
        {
            EXPECT_TRUE(!line.empty() && line.back() == '\r') << line;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
        }
        return lines;
    }

private:
    std::mutex m_Lock;
    std::vector<Bytes> m_Writes;
};

/// One step of a timeline: text received (or, without it, a tick of `tickMs`) and what the
/// driver writes then.
struct STimelineStep
{
    const char* what;
    const char* received;
    uint32_t tickMs;
    std::vector<std::string> sent;
};

/// Runs the steps on the driver; `take` gives the writes since the last step.
template <class Driver, class Take, size_t N>
void RunTimeline(Driver& driver, const STimelineStep (&steps)[N], Take&& take)
{
    for (const STimelineStep& step : steps)
    {
        if (step.received)
            driver.Feed(step.received);
        else
            driver.OnTick(step.tickMs);
        EXPECT_EQ(take(), step.sent) << step.what;
    }
}

/// Puts the model's target on `source`, as a router report would.
inline void SetModelSource(CmSignal* target, CmSignal* source)
{
    CxTicket_Connect ticket(GetPreciseTime());
    target->GetState()->SetSource(&ticket, source);
}

/// One crosspoint a driver reported.
struct SReport
{
    int target = 0;
    int source = 0;
    int layer = 0;
    int flags = 0;
    bool clear = false;
    bool ticket = false;

    friend bool operator==(const SReport&, const SReport&) = default;
    friend std::ostream& operator<<(std::ostream& out, const SReport& r)
    {
        return out << "{T" << r.target << " S" << r.source << " L" << r.layer << " f" << r.flags
                   << (r.clear ? " clear" : "") << (r.ticket ? " ticket" : "") << "}";
    }
};

/// The driver on a given configuration root; its reports are recorded instead of queued, and the
/// tickets of the reports kept.
template <class Driver>
class Recording : public Driver
{
public:
    explicit Recording(CMatrix* root) : m_pRoot(root) {}
    CMatrix* GetDocumentMatrix(uint32_t) override { return m_pRoot; }
    void ReportCrosspoint(int target, int source, int layer, int flags, std::unique_ptr<CxTicket> ticket,
                          bool clear) override
    {
        std::lock_guard hold(m_ReportLock);
        m_Reports.push_back({target, source, layer, flags, clear, ticket != nullptr});
        m_Tickets.push_back(std::move(ticket));
    }
    void RequestRestart(const char* reason) override { restarts.emplace_back(reason); }

    std::vector<SReport> TakeReports()
    {
        std::lock_guard hold(m_ReportLock);
        return std::exchange(m_Reports, {});
    }
    std::vector<std::unique_ptr<CxTicket>> TakeTickets()
    {
        std::lock_guard hold(m_ReportLock);
        return std::exchange(m_Tickets, {});
    }
    void Feed(std::string_view bytes)
    {
        for (const char c : bytes)
            this->ReceiveByte(static_cast<uint8_t>(c));
    }
    void Feed(const Bytes& bytes)
    {
        for (const uint8_t b : bytes)
            this->ReceiveByte(b);
    }

    std::vector<std::string> restarts;

private:
    CMatrix* m_pRoot;
    std::mutex m_ReportLock;
    std::vector<SReport> m_Reports;
    std::vector<std::unique_ptr<CxTicket>> m_Tickets;
};

/// Item settings of a driver under test (name, value).
using Settings = std::map<std::string, std::string>;

/// The connect-engine fixture's configuration, loaded for the test's scope, and the driver under
/// test on it (a Recording<...>), attached to an open capturing transport.
template <class Driver>
class DriverFixture : public connect_test::ConnectFixture
{
protected:
    DriverFixture() { CSerial_Admin::OnConfigurationLoaded(Document(), m_Root.get()); }
    ~DriverFixture() override
    {
        driver.reset();
        CSerial_Admin::OnConfigurationClosed(Document());
    }
    CMatrix_Document* Document() { return reinterpret_cast<CMatrix_Document*>(&m_Marker); }

    /// A new driver named `name` with driver layer i bound to layers[i] (null: unbound) and the
    /// extra settings; its settings are not read yet. `portText` decides the transport kind the
    /// driver sees (a serial port unless given).
    Driver& AttachDriver(const std::string& name, const std::vector<CmLayer*>& layers, const Settings& extra,
                         const std::string& portText = {})
    {
        driver = std::make_unique<Driver>(m_Root.get());
        driver->SetDisplayName(name);
        if (!portText.empty())
            driver->SetPortText(portText);
        CSerial_AdminAccess::Configuration(*driver) = Document();
        CAttributes& settings = driver->GetSettings();
        for (size_t i = 0; i < layers.size(); ++i)
            if (layers[i])
                settings.SetAttribute(layer_binding::AssociatedName(static_cast<int>(i), 0),
                                      layers[i]->GetRsn().Format());
        for (const auto& [key, value] : extra)
            settings.SetAttribute(key, value);
        transport = std::make_shared<CaptureTransport>();
        driver->AttachConnection(transport);
        transport->Open("");
        return *driver;
    }

    std::unique_ptr<Driver> driver;
    std::shared_ptr<CaptureTransport> transport;

private:
    int m_Marker = 0;
};

/// The request queues run by hand (Manual mode) for the scope, with a daily log of their own:
/// the label requests a driver posts are executed by Run.
class RequestRunner
{
public:
    RequestRunner() : m_Log("mv-driver-requests") { GetRequestQueueService().Start(CRequestQueueService::EThreads::Manual); }
    ~RequestRunner()
    {
        GetRequestQueueService().StopRequests();
        GetRequestQueueService().StopReports();
    }
    RequestRunner(const RequestRunner&) = delete;
    RequestRunner& operator=(const RequestRunner&) = delete;

    void Run()
    {
        GetRequestQueueService().RunRequestsPass(EQueueWake::Event);
        GetRequestQueueService().RunReportsPass(EQueueWake::Event);
    }

private:
    engine_test::ScopedDailyLogFolder m_Log;
};

}  // namespace router_driver_test
