#pragma once

// Test-only fixture parts of the storage tests: a root with signals on a fake clock, a request
// sink that records what recalls post, and components that record the commands they get.
// Included only by *_test.cpp.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/cx_archive.h"
#include "model/archive_round_trip_test_support.h"
#include "model/model_test_support.h"
#include "model/request_seam.h"
#include "model/transitory_storage.h"
#include "panels/model/panel_runtime_seam.h"
#include "storage/storage_bin.h"
#include "storage/storage_services.h"
#include "timing/gpi.h"

namespace storage_test {

/// One request a recall posted.
struct SPosted
{
    std::string op;  // "connect", "disconnect", "label"
    CMatrix_Component* requester = nullptr;
    CmSignal* target = nullptr;
    CmSignal* source = nullptr;
    int32_t a = 0;
    int32_t b = 0;
    uint32_t flags = 0;
    std::string text;

    friend bool operator==(const SPosted&, const SPosted&) = default;
};

class RecordingSink : public IRequestSink
{
public:
    void QueueConnectRequestEx(CMatrix_Component* r, CmSignal* t, CmSignal* s, CxTicket_Connect*, int32_t a, int32_t b,
                               uint32_t flags, const std::string&) override
    {
        std::lock_guard lock(m_Lock);
        posted.push_back({"connect", r, t, s, a, b, flags, {}});
    }
    void QueueDisconnectRequest(CMatrix_Component* r, CmSignal* t, CmSignal* s, CxTicket_Connect*, int32_t a,
                                int32_t b) override
    {
        std::lock_guard lock(m_Lock);
        posted.push_back({"disconnect", r, t, s, a, b, 0, {}});
    }
    void QueueModifyLabelStamped(CMatrix_Component* r, CmSignal* signal, int32_t index, const std::string& text,
                                 uint64_t) override
    {
        std::lock_guard lock(m_Lock);
        posted.push_back({"label", r, signal, nullptr, index, 0, 0, text});
    }
    void PostInformationLine(const std::string&) override {}

    std::vector<SPosted> posted;  // read when no recall runs

private:
    std::mutex m_Lock;
};

/// A command a component received.
struct SCommand
{
    CMatrix_Component* requester;
    std::string command;
    int32_t origin;
    friend bool operator==(const SCommand&, const SCommand&) = default;
};

/// A component (a stand-in for a device parameter) that records its commands.
class RecordingComponent : public CMatrix_Component
{
public:
    explicit RecordingComponent(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}
    void ExecuteCommand(CMatrix_Component* requester, const std::string& command, int32_t origin) override
    {
        commands.push_back({requester, command, origin});
    }
    std::string GetShortName() const override { return "Gain"; }
    std::vector<SCommand> commands;
};

/// An output GPI with a level of the test's and a record of its commands.
class RecordingGpi : public CGpi
{
public:
    explicit RecordingGpi(CCommissioner* commissioner) : CGpi(commissioner) {}
    void ExecuteCommand(CMatrix_Component* requester, const std::string& command, int32_t origin) override
    {
        commands.push_back({requester, command, origin});
    }
    bool GetRawState() const override { return level; }
    bool level = false;
    std::vector<SCommand> commands;
};

/// Damaged copies of `good` (cut by up to `cutUpTo` bytes, a few bytes changed at random) read
/// by `read` on a fresh loading archive each: how many gave the archive error. Any other
/// exception or a sanitizer report fails the test.
template <class Read>
int CountRefusedDamagedCopies(const std::string& good, const archive_test::ArchiveSetup& setup, int rounds,
                              size_t cutUpTo, Read read)
{
    uint32_t seed = 12345;
    int refused = 0;
    for (int round = 0; round < rounds; ++round)
    {
        std::string bytes = good.substr(0, good.size() - static_cast<size_t>(round) % (cutUpTo + 1));
        for (int flips = 0; flips < 3 && !bytes.empty(); ++flips)
        {
            seed = seed * 1103515245u + 12345u;
            bytes[(seed >> 8) % bytes.size()] = static_cast<char>(seed >> 24);
        }
        CMemFile file(bytes);
        CxArchive ar(&file, CArchive::load);
        archive_test::Configure(ar, setup);
        try
        {
            read(ar);
        }
        catch (const CArchiveException&)
        {
            ++refused;
        }
    }
    return refused;
}

/// A root with signals (targets on one layer), the storage model's services and a recording
/// request sink.
class StorageFixture : public model_test::SignalFixture<>
{
protected:
    StorageFixture()
    {
        m_Layer = new CmLayer(Commissioner());
        m_pPrevious = SetRequestSink(&m_Sink);
        m_Services = SetTransitoryStorageServices({});
        SetTransitoryStorageServices(m_Services);
        m_PanelServices = GetPanelStorageServices();
        InstallStorageServices();
    }
    ~StorageFixture() override
    {
        SetTransitoryStorageServices(m_Services);
        SetPanelStorageServices(m_PanelServices);
        SetRequestSink(m_pPrevious);
    }

    /// A folder named `name` under `parent` (null: top level), in the root's list of storages.
    CMatrix_Storage* MakeFolder(CMatrix_Storage* parent, const std::string& name)
    {
        auto* folder = parent ? new CMatrix_Storage(parent) : new CMatrix_Storage(Commissioner());
        folder->Rename(name);
        folder->RegisterInMatrix();
        return folder;
    }

    RecordingSink m_Sink;
    IRequestSink* m_pPrevious = nullptr;
    CTransitoryStorageServices m_Services;
    SPanelStorageServices m_PanelServices;
};

}  // namespace storage_test
