#pragma once

// Test-only helpers for router driver tests: a transport that keeps every write, a driver
// wrapper that runs on a given configuration root and records its crosspoint reports, and the
// request queues run by hand. Included only by test files.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comm/dummy_transport.h"
#include "engine/ticket_connect.h"
#include "engine/engine_test_support.h"
#include "engine/request_queue.h"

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

private:
    std::mutex m_Lock;
    std::vector<Bytes> m_Writes;
};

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
