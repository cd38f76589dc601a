// What the benchmark programs that run the request queues share: the process's request service
// with its daily log in a folder of its own, optionally the engine (its request sink and a
// configuration that counts as loaded), and the program's main.
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comm/admin_item.h"
#include "comm/communication_service.h"
#include "comm/dummy_transport.h"
#include "core/component.h"
#include "core/trace.h"
#include "drivers/routers/layer_binding_codec.h"
#include "document/matrix_document.h"
#include "engine/daily_log.h"
#include "engine/engine_hooks.h"
#include "engine/request_queue.h"
#include "engine/request_sink.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"

namespace bench {

/// A transport that only counts what is written to it.
class CountingTransport : public CSerial_ConnectionDummy
{
public:
    CountingTransport() : CSerial_ConnectionDummy("Virtual 1") {}
    bool Write(const uint8_t*, size_t length) override
    {
        bytes += length;
        ++writes;
        return true;
    }
    size_t bytes = 0;
    size_t writes = 0;
};

/// A driver ("bench") on a configuration root of its own, loaded for the scope, with driver
/// layer m bound to the root's layer m for the first `bound` layers and the settings given,
/// attached to an open transport. Its own settings are not read yet.
template <class Driver, class Transport = CountingTransport>
class DriverOnRoot
{
public:
    DriverOnRoot(std::unique_ptr<CMatrix> matrix, int bound,
                 const std::vector<std::pair<std::string, std::string>>& settings = {})
        : root(std::move(matrix))
    {
        CSerial_Admin::OnConfigurationLoaded(Document(), root.get());
        driver->SetDisplayName("bench");
        CSerial_AdminAccess::Configuration(*driver) = Document();
        CSerial_AdminAccess::ConfigurationRoot(*driver) = root.get();
        for (int m = 0; m < bound; ++m)
            driver->GetSettings().SetAttribute(layer_binding::AssociatedName(m, 0),
                                               root->GetLayerAt(m)->GetRsn().Format());
        for (const auto& [key, value] : settings)
            driver->GetSettings().SetAttribute(key, value);
        driver->AttachConnection(transport);
        transport->Open("");
    }
    ~DriverOnRoot()
    {
        driver.reset();
        CSerial_Admin::OnConfigurationClosed(Document());
    }
    DriverOnRoot(const DriverOnRoot&) = delete;
    DriverOnRoot& operator=(const DriverOnRoot&) = delete;

    CMatrix_Document* Document() { return reinterpret_cast<CMatrix_Document*>(&m_Marker); }

    std::unique_ptr<CMatrix> root;
    std::unique_ptr<Driver> driver = std::make_unique<Driver>();
    std::shared_ptr<Transport> transport = std::make_shared<Transport>();

private:
    int m_Marker = 0;
};

/// Appends layer "L<n>" (n: its index) with `perSide` sources and targets, its slots made.
inline CmLayer* AppendLayer(CMatrix& root, int perSide)
{
    const int index = root.GetLayerCount();
    auto* layer = new CmLayer(&root.GetCommissioner());
    layer->SetName("L" + std::to_string(index));
    layer->SetTargetCount(perSide);
    layer->SetSourceCount(perSide);
    layer->ResizeSlots();
    root.SetLayerCount(index + 1);
    root.GetLayers().SetAt(index, layer);
    return layer;
}

/// Signals "T<i>" and "S<i>" placed on every target and source slot of the layer.
inline void PlaceSignals(CMatrix& root, CmLayer* layer, std::vector<CmSignal*>& targets, std::vector<CmSignal*>& sources)
{
    for (int i = 0; i < layer->GetTargetCount(); ++i)
    {
        auto* target = new CmSignal(&root.GetCommissioner());
        target->SetName("T" + std::to_string(i));
        target->SetTargetLayer(layer, i);
        root.GetSignals().Add(target);
        targets.push_back(target);
    }
    for (int i = 0; i < layer->GetSourceCount(); ++i)
    {
        auto* source = new CmSignal(&root.GetCommissioner());
        source->SetName("S" + std::to_string(i));
        source->SetSourceIndex(layer, i);
        root.GetSignals().Add(source);
        sources.push_back(source);
    }
}

/// The value at `fraction` (0.5: the median) of latencies in 100-ns units, in microseconds.
inline double Percentile(std::vector<uint64_t> values, double fraction)
{
    if (values.empty())
        return 0.0;
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return static_cast<double>(values[at]) / 10.0;
}

class RequestServiceScope
{
public:
    enum class EEngine { Without, With };

    /// Prepares the daily log in "<temp>/<name>-<pid>"; with the engine, installs its request
    /// sink and a loaded configuration. Start() starts the queues (their threads, or none).
    RequestServiceScope(const std::string& name, EEngine engine)
        : m_Folder(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid())))
    {
        if (engine == EEngine::With)
        {
            SetDebugFlags(0);
            SEngineHooks hooks;
            hooks.acquireConfiguration = [](const CMatrix_Document*) { return true; };
            m_Hooks.emplace(hooks);
        }
        std::filesystem::create_directories(m_Folder);
        GetDailyLog().SetFolder(m_Folder);
        GetDailyLog().SetSharedReportBlockPath(m_Folder / "no-block");
        if (engine == EEngine::With)
            InstallEngineRequestSink();
    }
    ~RequestServiceScope()
    {
        Stop();
        CComponent::PurgeDeletedComponents(true);
        std::error_code ec;
        std::filesystem::remove_all(m_Folder, ec);
    }

    /// Manual: the queues take posts and hold them; nothing runs them.
    void Start(CRequestQueueService::EThreads threads = CRequestQueueService::EThreads::Real)
    {
        GetRequestQueueService().Start(threads);
        m_Started = true;
    }
    /// Stops the queues (before the caller takes away what requests use).
    void Stop()
    {
        if (!m_Started)
            return;
        StopRequestQueues();
        StopReportQueue();
        m_Started = false;
    }

private:
    std::filesystem::path m_Folder;
    std::optional<ScopedEngineHooks> m_Hooks;
    bool m_Started = false;
};

/// The request queues with their threads and a published configuration in a folder of its own.
class DocumentScope
{
public:
    DocumentScope() : m_Service("mv-document-bench", RequestServiceScope::EEngine::With)
    {
        SetRequestQueueHost(&m_Host);
        CMatrix_Document::SOptions options;
        options.dataRoot = std::filesystem::temp_directory_path() / ("mv-document-bench-" + std::to_string(::getpid()));
        m_DataRoot = options.dataRoot;
        m_Document = std::make_unique<CMatrix_Document>(options);
        m_Document->OnNewDocument();
        m_Service.Start();
        s_Scope = this;
    }
    ~DocumentScope()
    {
        s_Scope = nullptr;
        m_Service.Stop();
        m_Document.reset();
        SetRequestQueueHost(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(m_DataRoot, ec);
    }

    static DocumentScope& Get() { return *s_Scope; }
    CMatrix_Document& Document() { return *m_Document; }

private:
    class CHost : public IRequestQueueHost
    {
    public:
        void PostUpdateAllViews(int32_t, CObject*) override {}
        void PostUpdateSwitched() override {}
        bool IsConfigurationLoaded() override { return true; }
        void NotifyGpisChanged() override {}
    };

    static inline DocumentScope* s_Scope = nullptr;
    RequestServiceScope m_Service;
    CHost m_Host;
    std::filesystem::path m_DataRoot;
    std::unique_ptr<CMatrix_Document> m_Document;
};

/// CPU time in nanoseconds the process's threads named `name` ran so far (from the kernel's
/// schedule statistics; 0 when none is found). A burst's engine time is the difference.
inline uint64_t ThreadCpuNs(const std::string& name)
{
    uint64_t total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec))
    {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (!std::getline(comm, line) || line != name)
            continue;
        std::ifstream schedstat(task.path() / "schedstat");
        uint64_t onCpu = 0;
        if (schedstat >> onCpu)
            total += onCpu;
    }
    return total;
}

/// CPU time in nanoseconds of the calling thread so far.
inline uint64_t CallingThreadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

/// What a take benchmark's main keeps for the run: the request service with the engine (its
/// daily log named `Name`) and the benchmark's `Setup`, made before the queues start and gone
/// after they stop; Current() is the setup while the run lasts.
template <class Setup, const char* Name>
class EngineSetupScope
{
public:
    EngineSetupScope()
    {
        m_pSetup = std::make_unique<Setup>();
        s_pCurrent = m_pSetup.get();
        m_Service.Start();
    }
    ~EngineSetupScope()
    {
        m_Service.Stop();
        s_pCurrent = nullptr;
        m_pSetup.reset();
    }
    EngineSetupScope(const EngineSetupScope&) = delete;
    EngineSetupScope& operator=(const EngineSetupScope&) = delete;
    static Setup& Current() { return *s_pCurrent; }

private:
    RequestServiceScope m_Service{Name, RequestServiceScope::EEngine::With};
    std::unique_ptr<Setup> m_pSetup;
    static inline Setup* s_pCurrent = nullptr;
};

/// The program's main: `Scope` lives while the benchmarks run.
template <class Scope>
int RunBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Scope scope;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
